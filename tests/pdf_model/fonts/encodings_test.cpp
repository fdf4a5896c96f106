/*
 * Checks the lookups that turn one-byte font codes into glyph names or characters, and glyph names
 * into text, against tables written out by hand. The rows pick out the codes where one encoding
 * differs from another or leaves a gap, and the counts taken over 0 to 255 catch entries gained or
 * lost elsewhere. One test joins the two directions by feeding names from the base encodings into
 * the name lookup. A missing entry is expected as an empty optional, so "no glyph" can't be
 * mistaken for the character 0. The tests share constant tables only and can run in any order.
 */
#include "pdf_model/fonts/encodings.h"

#include <gtest/gtest.h>

#include <optional>
#include <set>
#include <string>
#include <string_view>

namespace pdf {
namespace {

// A code and the glyph name expected for it. An empty name means the lookup must report that the
// encoding has none.
struct NameRow {
    // Wider than a byte on purpose: the rows also pass -1 and 256, which have to come back without
    // a name rather than wrap round to 255 or 0.
    std::int64_t code;
    std::optional<std::string_view> name;
    const char* why;
};

// Two pairs of codes share a name here: 32 and 160 are both space, 45 and 173 both hyphen. Going
// from a name back to a code is therefore ambiguous.
TEST(Encodings, WinAnsiGlyphNames) {
    const NameRow rows[] = {
        {32, "space", "first printable code"},
        {39, "quotesingle", "not quoteright as in StandardEncoding"},
        {96, "grave", "not quoteleft"},
        {45, "hyphen", "ASCII hyphen"},
        {128, "Euro", "Euro sign"},
        {147, "quotedblleft", "upper-half punctuation"},
        {160, "space", "no-break space is named space"},
        {173, "hyphen", "soft hyphen is named hyphen"},
        {181, "mu", "micro sign"},
        {255, "ydieresis", "last code"},
        {31, std::nullopt, "control codes have no name"},
        {127, std::nullopt, "DEL has no glyph"},
        {129, std::nullopt, "undefined in WinAnsi"},
        {141, std::nullopt, "undefined in WinAnsi"},
        {143, std::nullopt, "undefined in WinAnsi"},
        {144, std::nullopt, "undefined in WinAnsi"},
        {157, std::nullopt, "undefined in WinAnsi"},
        {256, std::nullopt, "outside a byte"},
        {-1, std::nullopt, "negative"},
    };
    // EXPECT_EQ doesn't stop the loop, so one run reports every wrong row together with its code
    // and reason.
    for (const NameRow& row : rows) EXPECT_EQ(winAnsiGlyphName(row.code), row.name) << row.code << ": " << row.why;
}

// standardGlyphName leaves out the lower half: 65 has no name here although the encoding itself
// has an A there. A caller has to handle an empty result for plain ASCII codes.
TEST(Encodings, StandardGlyphNamesCoverOnlyTheUpperHalf) {
    const NameRow rows[] = {
        {161, "exclamdown", "first defined upper code"},
        {164, "fraction", "fraction slash, not currency"},
        {169, "quotesingle", "the StandardEncoding apostrophe"},
        {193, "grave", "accent row"},
        {225, "AE", "letters at the end"},
        {251, "germandbls", "last defined code"},
        {39, std::nullopt, "lower half reads as Latin-1"},
        {65, std::nullopt, "lower half reads as Latin-1"},
        {160, std::nullopt, "below the named range"},
        {252, std::nullopt, "above the named range"},
    };
    for (const NameRow& row : rows) EXPECT_EQ(standardGlyphName(row.code), row.name) << row.code << ": " << row.why;

    // The rows sample the table and the count covers the rest. has_value() adds 0 or 1 for each
    // code, so a name added or dropped anywhere changes the total of 54, though two swapped names
    // would not.
    int named = 0;
    for (int code = 0; code < 256; ++code) named += standardGlyphName(code).has_value();
    EXPECT_EQ(named, 54);
}

// Unlike standardGlyphName, this lookup also answers for ASCII codes: 0x27 gives quotesingle here
// and nothing there.
TEST(Encodings, MacRomanHasItsOwnNames) {
    const NameRow rows[] = {
        {0x8E, "eacute", "not the Latin-1 È"},
        {0x87, "aacute", "accented letters start at 0x80"},
        {0xA5, "bullet", "punctuation"},
        {0xCA, "space", "no-break space"},
        {0xDB, "currency", "the PDF MacRoman currency sign"},
        {0xDE, "fi", "ligature"},
        {0xF0, std::nullopt, "the Apple logo is not encoded"},
        {0x27, "quotesingle", "ASCII half"},
    };
    for (const NameRow& row : rows) EXPECT_EQ(macRomanGlyphName(row.code), row.name) << row.code << ": " << row.why;
}

// Expected character for a code of a symbolic font. One char16_t is enough because the values in
// these tables lie in the basic plane.
struct UnicodeRow {
    std::int64_t code;
    std::optional<char16_t> value;
};

// The Symbol font puts its own characters on ASCII codes: 65 is Greek Alpha (0x0391), not A, and
// 45 is the minus sign 0x2212, not the hyphen. Code 240 is a hole between defined neighbours, so a
// range check alone would not be enough. Code 96 maps to 0xF8E5, which is in the private use area.
TEST(Encodings, SymbolUnicode) {
    const UnicodeRow rows[] = {
        {32, u' '},     {34, 0x2200},   {36, 0x2203}, {39, 0x220B}, {42, 0x2217}, {45, 0x2212},
        {64, 0x2245},   {92, 0x2234},   {94, 0x22A5}, {96, 0xF8E5}, {126, 0x223C}, {65, 0x0391},
        {67, 0x03A7},   {74, 0x03D1},   {86, 0x03C2}, {87, 0x03A9}, {97, 0x03B1},  {109, 0x03BC},
        {118, 0x03D6},  {160, 0x20AC},  {183, 0x2022}, {229, 0x2211}, {239, 0x23AA}, {241, 0x232A},
        {254, 0x23AD},  {240, std::nullopt}, {127, std::nullopt}, {159, std::nullopt}, {255, std::nullopt},
        {31, std::nullopt},
    };
    for (const UnicodeRow& row : rows) EXPECT_EQ(symbolUnicode(row.code), row.value) << row.code;
    // As with the standard names, the total guards the codes that have no row of their own.
    int defined = 0;
    for (int code = 0; code < 256; ++code) defined += symbolUnicode(code).has_value();
    EXPECT_EQ(defined, 189);
}

// The ZapfDingbats table comes from the font's metrics and glyph list; these are
// the runs it must reproduce.
TEST(Encodings, ZapfDingbatsUnicodeRuns) {
    // Codes first to last, both included, which map to consecutive characters beginning at value.
    // A run of one code has first equal to last.
    struct Run {
        int first, last;
        char16_t value;
    };
    const Run runs[] = {
        {33, 36, 0x2701},   {37, 37, 0x260E},   {38, 41, 0x2706},   {42, 42, 0x261B},   {43, 43, 0x261E},
        {44, 71, 0x270C},   {72, 72, 0x2605},   {73, 107, 0x2729},  {108, 108, 0x25CF}, {109, 109, 0x274D},
        {110, 110, 0x25A0}, {111, 114, 0x274F}, {115, 115, 0x25B2}, {116, 116, 0x25BC}, {117, 117, 0x25C6},
        {118, 118, 0x2756}, {119, 119, 0x25D7}, {120, 126, 0x2758}, {128, 141, 0x2768}, {161, 167, 0x2761},
        {168, 168, 0x2663}, {169, 169, 0x2666}, {170, 170, 0x2665}, {171, 171, 0x2660}, {172, 181, 0x2460},
        {182, 212, 0x2776}, {213, 213, 0x2192}, {214, 215, 0x2194}, {216, 239, 0x2798}, {241, 254, 0x27B1},
    };
    // Optionals start out empty, so a code that no run covers, such as 32, 127, 142 to 160, 240 or
    // 255, is expected to have no character.
    std::optional<char16_t> expected[256];
    // Unrolls the runs: {33, 36, 0x2701} fills 33 with 0x2701 and 36 with 0x2704. The addition is
    // done in int, hence the cast back to char16_t.
    for (const Run& run : runs)
        for (int code = run.first; code <= run.last; ++code)
            expected[code] = static_cast<char16_t>(run.value + (code - run.first));
    int defined = 0;
    for (int code = 0; code < 256; ++code) {
        EXPECT_EQ(zapfDingbatsUnicode(code), expected[code]) << code;
        defined += expected[code].has_value();
    }
    // This counts the expected table, not the lookup, and so checks the runs themselves: 33 to 126
    // gives 94 codes, 128 to 141 gives 14, 161 to 239 gives 79 and 241 to 254 gives 14, together
    // 201. Two overlapping runs would make the total too small.
    EXPECT_EQ(defined, 201);
}

// A glyph name and its single UTF-16 code unit. The value is empty both for an unknown name and
// for a known one whose text needs more than one unit.
struct GlyphRow {
    std::string_view name;
    std::optional<char16_t> value;
};

// The Symbol font's names, with the values its codes show.
constexpr GlyphRow kSymbolNames[] = {
    {"exclam", 0x0021}, {"universal", 0x2200}, {"numbersign", 0x0023}, {"existential", 0x2203},
    {"percent", 0x0025}, {"ampersand", 0x0026}, {"suchthat", 0x220B}, {"parenleft", 0x0028},
    {"parenright", 0x0029}, {"asteriskmath", 0x2217}, {"plus", 0x002B}, {"comma", 0x002C}, {"period", 0x002E},
    {"slash", 0x002F}, {"zero", 0x0030}, {"one", 0x0031}, {"two", 0x0032}, {"three", 0x0033}, {"four", 0x0034},
    {"five", 0x0035}, {"six", 0x0036}, {"seven", 0x0037}, {"eight", 0x0038}, {"nine", 0x0039}, {"colon", 0x003A},
    {"semicolon", 0x003B}, {"less", 0x003C}, {"equal", 0x003D}, {"greater", 0x003E}, {"question", 0x003F},
    {"congruent", 0x2245}, {"Alpha", 0x0391}, {"Beta", 0x0392}, {"Chi", 0x03A7}, {"Delta", 0x0394},
    {"Epsilon", 0x0395}, {"Phi", 0x03A6}, {"Gamma", 0x0393}, {"Eta", 0x0397}, {"Iota", 0x0399},
    {"theta1", 0x03D1}, {"Kappa", 0x039A}, {"Lambda", 0x039B}, {"Mu", 0x039C}, {"Nu", 0x039D},
    {"Omicron", 0x039F}, {"Pi", 0x03A0}, {"Theta", 0x0398}, {"Rho", 0x03A1}, {"Sigma", 0x03A3}, {"Tau", 0x03A4},
    {"Upsilon", 0x03A5}, {"sigma1", 0x03C2}, {"Omega", 0x03A9}, {"Xi", 0x039E}, {"Psi", 0x03A8}, {"Zeta", 0x0396},
    {"bracketleft", 0x005B}, {"therefore", 0x2234}, {"bracketright", 0x005D}, {"perpendicular", 0x22A5},
    {"underscore", 0x005F}, {"radicalex", 0xF8E5}, {"alpha", 0x03B1}, {"beta", 0x03B2}, {"chi", 0x03C7},
    {"delta", 0x03B4}, {"epsilon", 0x03B5}, {"phi", 0x03C6}, {"gamma", 0x03B3}, {"eta", 0x03B7},
    {"iota", 0x03B9}, {"phi1", 0x03D5}, {"kappa", 0x03BA}, {"lambda", 0x03BB}, {"nu", 0x03BD},
    {"omicron", 0x03BF}, {"pi", 0x03C0}, {"theta", 0x03B8}, {"rho", 0x03C1}, {"sigma", 0x03C3}, {"tau", 0x03C4},
    {"upsilon", 0x03C5}, {"omega1", 0x03D6}, {"omega", 0x03C9}, {"xi", 0x03BE}, {"psi", 0x03C8}, {"zeta", 0x03B6},
    {"braceleft", 0x007B}, {"bar", 0x007C}, {"braceright", 0x007D}, {"similar", 0x223C}, {"Upsilon1", 0x03D2},
    {"minute", 0x2032}, {"lessequal", 0x2264}, {"infinity", 0x221E}, {"club", 0x2663}, {"diamond", 0x2666},
    {"heart", 0x2665}, {"spade", 0x2660}, {"arrowboth", 0x2194}, {"arrowleft", 0x2190}, {"arrowup", 0x2191},
    {"arrowright", 0x2192}, {"arrowdown", 0x2193}, {"second", 0x2033}, {"greaterequal", 0x2265},
    {"proportional", 0x221D}, {"partialdiff", 0x2202}, {"notequal", 0x2260}, {"equivalence", 0x2261},
    {"approxequal", 0x2248}, {"arrowvertex", 0xF8E6}, {"arrowhorizex", 0xF8E7}, {"carriagereturn", 0x21B5},
    {"aleph", 0x2135}, {"Ifraktur", 0x2111}, {"Rfraktur", 0x211C}, {"weierstrass", 0x2118},
    {"circlemultiply", 0x2297}, {"circleplus", 0x2295}, {"emptyset", 0x2205}, {"intersection", 0x2229},
    {"union", 0x222A}, {"propersuperset", 0x2283}, {"reflexsuperset", 0x2287}, {"notsubset", 0x2284},
    {"propersubset", 0x2282}, {"reflexsubset", 0x2286}, {"element", 0x2208}, {"notelement", 0x2209},
    {"angle", 0x2220}, {"gradient", 0x2207}, {"registerserif", 0xF6DA}, {"copyrightserif", 0xF6D9},
    {"trademarkserif", 0xF6DB}, {"product", 0x220F}, {"radical", 0x221A}, {"dotmath", 0x22C5},
    {"logicaland", 0x2227}, {"logicalor", 0x2228}, {"arrowdblboth", 0x21D4}, {"arrowdblleft", 0x21D0},
    {"arrowdblup", 0x21D1}, {"arrowdblright", 0x21D2}, {"arrowdbldown", 0x21D3}, {"lozenge", 0x25CA},
    {"angleleft", 0x2329}, {"registersans", 0x00AE}, {"copyrightsans", 0x00A9}, {"trademarksans", 0x2122},
    {"summation", 0x2211}, {"parenlefttp", 0x239B}, {"parenleftex", 0x239C}, {"parenleftbt", 0x239D},
    {"bracketlefttp", 0x23A1}, {"bracketleftex", 0x23A2}, {"bracketleftbt", 0x23A3}, {"bracelefttp", 0x23A7},
    {"braceleftmid", 0x23A8}, {"braceleftbt", 0x23A9}, {"braceex", 0x23AA}, {"angleright", 0x232A},
    {"integral", 0x222B}, {"integraltp", 0x2320}, {"integralex", 0x23AE}, {"integralbt", 0x2321},
    {"parenrighttp", 0x239E}, {"parenrightex", 0x239F}, {"parenrightbt", 0x23A0}, {"bracketrighttp", 0x23A4},
    {"bracketrightex", 0x23A5}, {"bracketrightbt", 0x23A6}, {"bracerighttp", 0x23AB}, {"bracerightmid", 0x23AC},
    {"bracerightbt", 0x23AD},
};

// Names from outside the Symbol font, and the limits of the computed forms. uni004 has too few
// digits, uni0061x has a stray character, uniD800 is half of a surrogate pair and u110000 lies
// beyond the last code point 10FFFF. Close names must stay apart: tilde is the accent 0x02DC while
// asciitilde is '~', and minus is 0x2212 while hyphen is '-'.
constexpr GlyphRow kOtherNames[] = {
    {"space", 0x0020}, {"quotedbl", 0x0022}, {"quotesingle", 0x0027}, {"grave", 0x0060},
    {"circumflex", 0x02C6}, {"tilde", 0x02DC}, {"breve", 0x02D8}, {"dotaccent", 0x02D9}, {"ring", 0x02DA},
    {"caron", 0x02C7}, {"hungarumlaut", 0x02DD}, {"ogonek", 0x02DB}, {"bullet", 0x2022}, {"dagger", 0x2020},
    {"daggerdbl", 0x2021}, {"ellipsis", 0x2026}, {"emdash", 0x2014}, {"endash", 0x2013}, {"florin", 0x0192},
    {"fraction", 0x2044}, {"guilsinglleft", 0x2039}, {"guilsinglright", 0x203A}, {"minus", 0x2212},
    {"perthousand", 0x2030}, {"quotedblbase", 0x201E}, {"quotedblleft", 0x201C}, {"quotedblright", 0x201D},
    {"quoteleft", 0x2018}, {"quoteright", 0x2019}, {"quotesinglbase", 0x201A}, {"trademark", 0x2122},
    {"fi", 0xFB01}, {"fl", 0xFB02}, {"Lslash", 0x0141}, {"OE", 0x0152}, {"Scaron", 0x0160},
    {"Ydieresis", 0x0178}, {"Zcaron", 0x017D}, {"dotlessi", 0x0131}, {"lslash", 0x0142}, {"oe", 0x0153},
    {"scaron", 0x0161}, {"zcaron", 0x017E}, {"Euro", 0x20AC},
    // WinAnsi names of the upper half stand for their code; mu is the micro sign.
    {"exclamdown", 0x00A1}, {"mu", 0x00B5}, {"eacute", 0x00E9}, {"ydieresis", 0x00FF}, {"degree", 0x00B0},
    {"logicalnot", 0x00AC}, {"multiply", 0x00D7},
    // Plain letters and the ASCII names read as the glyph list gives them, wherever
    // a font puts them; so do the uniXXXX and uXXXX forms of one code unit.
    {"A", u'A'}, {"a", u'a'}, {"dollar", u'$'}, {"asterisk", u'*'}, {"hyphen", u'-'}, {"at", u'@'},
    {"backslash", u'\\'}, {"asciicircum", u'^'}, {"asciitilde", u'~'}, {"uni0041", u'A'}, {"u00E9", 0x00E9},
    // The ligatures of the glyph list, and names the table does not know.
    {"ff", 0xFB00}, {"ffi", 0xFB03}, {"ffl", 0xFB04}, {"Ifraktur", 0x2111}, {"afii10017", 0x0410},
    {"g3", std::nullopt}, {"", std::nullopt}, {"uni004", std::nullopt}, {"uni0061x", std::nullopt},
    {"unid800", std::nullopt}, {"uniD800", std::nullopt}, {"u110000", std::nullopt},
    // Texts of more than one code unit have no single value.
    {"f_f_i", std::nullopt}, {"u1D400", std::nullopt}, {"dalethatafpatah", std::nullopt},
};

// Ifraktur stands in both tables with the same value; a change to it has to be made in both
// places.
TEST(Encodings, GlyphNameUnicode) {
    for (const GlyphRow& row : kSymbolNames) EXPECT_EQ(glyphNameUnicode(row.name), row.value) << row.name;
    for (const GlyphRow& row : kOtherNames) EXPECT_EQ(glyphNameUnicode(row.name), row.value) << row.name;
}

// Every name of the base encodings has a value: the Latin-1 fallback by code is
// only for names that no table knows.
TEST(Encodings, EveryBaseEncodingNameHasAValue) {
    for (int code = 0; code < 256; ++code) {
        // The braces form an initializer_list, which requires the three lookups to return the same
        // type. At code 39 WinAnsi and MacRoman give quotesingle while the standard lookup gives
        // nothing.
        for (auto n : {winAnsiGlyphName(code), macRomanGlyphName(code), standardGlyphName(code)}) {
            // A code without a name is no failure here. Only names that an encoding really hands
            // out must be known to glyphNameUnicode.
            if (n) {
                EXPECT_TRUE(glyphNameUnicode(*n).has_value()) << *n;
            }
        }
    }
}

// The text is a string because a name can stand for several code units. An empty optional means
// that no text could be found, which is different from an empty string.
struct TextRow {
    std::string_view name;
    std::optional<std::u16string> text;
    const char* why;
};

// The part from the period on is dropped, then the rest is split at underscores and the texts of
// the parts are joined. So f_f_i becomes the three letters f, f, i, while ffl stays the single
// ligature U+FB04. One unknown part, as in f_xx, leaves the whole name without text. u1D400 gives
// a surrogate pair here, where glyphNameUnicode gives nothing.
TEST(Encodings, GlyphNameText) {
    const TextRow rows[] = {
        {"ff", u"\uFB00", "glyph list ligature"},
        {"ffl", u"\uFB04", "glyph list ligature"},
        {"f_f_i", u"ffi", "ligature named by its parts"},
        {"f_f.alt", u"ff", "parts with a variant suffix"},
        {"a.sc", u"a", "variant of a letter"},
        {"one.oldstyle", u"1", "variant of a figure"},
        {"Omega", u"\u03A9", "the Symbol font's Omega, not the ohm sign"},
        {"uni00410042", u"AB", "uni with two groups"},
        {"uni20AC.sc", u"\u20AC", "uni form with a suffix"},
        {"u1D400", u"\U0001D400", "u form outside the basic plane"},
        {"dalethatafpatah", u"\u05D3\u05B2", "glyph list entry of two values"},
        {"f_xx", std::nullopt, "a part that no table knows"},
        {".notdef", std::nullopt, "nothing before the suffix"},
        {"uni00e9", std::nullopt, "lower-case hex"},
        {"u00410", u"\U00000410", "five digits"},
    };
    for (const TextRow& row : rows) EXPECT_EQ(glyphNameText(row.name), row.text) << row.name << ": " << row.why;
}

}  // namespace
}  // namespace pdf
