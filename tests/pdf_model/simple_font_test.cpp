/*
 * Checks how a simple font's one-byte codes turn into text, how text turns back into codes, and
 * which width a code gets. Most tests build a font dictionary in a memory document, decode it and
 * run rows of expected texts through a shared helper that tries both directions. Text comes from
 * an encoding, from its /Differences or from a /ToUnicode map; widths come from /Widths or,
 * without it, from the standard font tables chosen by name. Damaged text maps are tolerated,
 * whereas a reference cycle is an error.
 */
#include "pdf_model/simple_font.h"

#include <gtest/gtest.h>

#include "memory_document.h"
#include "pdf_model/type0_font.h"
#include "pdf_objects/exceptions.h"

namespace pdf {
namespace {

using namespace test;

SimpleFont decodeFont(MemoryDocument& source, const CosDictionary& font) { return SimpleFont::decode(source, font); }

// Without an encoding argument the dictionary has no /Encoding entry at all, so decoding has to
// pick the base from the font name.
CosDictionary type1(std::string_view baseFont, std::optional<CosObject> encoding = std::nullopt) {
    CosDictionary font = dictOf({{"Type", nameOf("Font")}, {"Subtype", nameOf("Type1")}, {"BaseFont", nameOf(baseFont)}});
    if (encoding) font.set("Encoding", *encoding);
    return font;
}

struct TextRow {
    std::int64_t code;
    std::u16string text;
    bool encodable;  // whether encoding the text gives back this code
};

// Tests reading first, then writing. A row with empty text stops after the reading half, since
// there is nothing to encode, so its encodable flag has no effect.
void expectTexts(const SimpleFont& font, std::initializer_list<TextRow> rows, const char* what) {
    for (const TextRow& row : rows) {
        EXPECT_EQ(font.textFor(row.code), row.text) << what << " code " << row.code;
        if (row.text.empty()) continue;
        std::optional<Bytes> codes = font.encode(row.text);
        if (row.encodable) {
            EXPECT_EQ(codes, (Bytes{static_cast<std::uint8_t>(row.code)})) << what << " code " << row.code;
        } else {
            // Passes both when the text cannot be encoded and when it is written with another
            // code.
            EXPECT_NE(codes, (Bytes{static_cast<std::uint8_t>(row.code)})) << what << " code " << row.code;
        }
    }
}

TEST(SimpleFont, NamedEncodings) {
    MemoryDocument source;
    // 0x7F and 0x81 show that reading and writing differ: they read as the control character of
    // the same number, but that text is not written back as these codes.
    expectTexts(decodeFont(source, type1("Helvetica", nameOf("WinAnsiEncoding"))),
                {{0x80, u"€", true},
                 {0x93, u"\u201C", true},
                 {0xAD, u"\u00AD", true},
                 {0x27, u"'", true},
                 {0x41, u"A", true},
                 {0x7F, u"\u007F", false},
                 {0x81, u"\u0081", false},
                 {0x1F, u"", false}},
                "WinAnsi");
    expectTexts(decodeFont(source, type1("Times-Roman", nameOf("StandardEncoding"))),
                {{0x27, u"'", true}, {0x60, u"`", true}, {0xA4, u"\u2044", true}, {0xE1, u"Æ", true},
                 {0xAE, u"\uFB01", true}},
                "Standard");
    // MacRoman has its own table: 0x8E is é, not the Latin-1 È.
    expectTexts(decodeFont(source, type1("Times-Roman", nameOf("MacRomanEncoding"))),
                {{0x8E, u"é", true}, {0xA5, u"•", true}, {0xDB, u"¤", true}, {0xD2, u"\u201C", true}},
                "MacRoman");
}

TEST(SimpleFont, DifferencesOverTheBase) {
    MemoryDocument source;
    // A number sets the current code and each name takes the next one: A is 65, g3 is 66 and the
    // referenced bullet 67. 200 then restarts the count for Euro.
    CosArray differences = arrayOf({integer(65), nameOf("A"), nameOf("g3"), ref(source.add(nameOf("bullet"))),
                                    real(1.0), integer(200), nameOf("Euro")});
    CosDictionary encoding = dictOf({{"Type", nameOf("Encoding")}, {"Differences", ref(source.add(differences))}});
    SimpleFont font = decodeFont(source, type1("Helvetica", encoding));
    // A has no table entry and g3 none at all: both fall back to Latin-1; the
    // bullet's name is known. A reference in the array is followed; the real is
    // skipped. Without /BaseEncoding the base is StandardEncoding, not named.
    expectTexts(font,
                {{65, u"A", true}, {66, u"B", true}, {67, u"\u2022", true}, {200, u"€", true},
                 {0xA4, u"\u2044", true}, {0x30, u"0", false}},
                "Differences");

    // The difference replaces the base entry, so 0x80 is Ž rather than the euro sign. Code 0x30 is
    // encodable here because the base is named, unlike in the font above.
    CosDictionary withBase = dictOf({{"BaseEncoding", nameOf("WinAnsiEncoding")},
                                     {"Differences", arrayOf({integer(0x80), nameOf("Zcaron")})}});
    expectTexts(decodeFont(source, type1("Helvetica", withBase)),
                {{0x80, u"Ž", true}, {0x30, u"0", true}, {0x93, u"\u201C", true}}, "BaseEncoding WinAnsi");
}

TEST(SimpleFont, SymbolicFontsByName) {
    MemoryDocument source;
    // The subset prefix before the plus sign must not hide the font name.
    expectTexts(decodeFont(source, type1("ABCDEF+Symbol")),
                {{0x61, u"α", true}, {0x22, u"∀", true}, {0xA0, u"€", true}}, "Symbol");
    // The name matches regardless of case.
    expectTexts(decodeFont(source, type1("zapfdingbats")), {{0x21, u"\u2701", true}, {0x6C, u"\u25CF", true}},
                "ZapfDingbats");
    // SymbolMT is not named Symbol: its codes read as Latin-1, and with no base
    // encoding step 8 makes every code with text encodable.
    expectTexts(decodeFont(source, type1("SymbolMT")), {{0x61, u"a", true}}, "SymbolMT");
}

TEST(SimpleFont, ToUnicodeReplacesTextAndMakesCodesEncodable) {
    MemoryDocument source;
    // Covers a code without a WinAnsi character (5), a code that yields two characters (0x41) and
    // a code that does not fit in a byte (300).
    CosStream cmap = toUnicodeCmapStream({{5, u"x"}, {0x41, u"fi"}, {0x42, u"f"}, {0x43, u"i"}, {300, u"Q"}});
    CosDictionary font = type1("Helvetica", nameOf("WinAnsiEncoding"));
    font.set("ToUnicode", ref(source.add(cmap)));
    SimpleFont decoded = decodeFont(source, font);
    EXPECT_EQ(decoded.textFor(5), u"x");
    EXPECT_EQ(decoded.encode(u"x"), Bytes{5});
    EXPECT_EQ(decoded.textFor(300), u"") << "codes beyond a byte are ignored";
    // Counted in UTF-16 units; "fi" is the longest entry. It bounds how far encoding has to look
    // ahead for a match.
    EXPECT_EQ(decoded.longestText(), 2);
    // The ligature's code wins over f and i for "fi"; the rest by single codes.
    EXPECT_EQ(decoded.encode(u"fif"), (Bytes{0x41, 0x42}));
    EXPECT_EQ(decoded.encode(u"if"), (Bytes{0x43, 0x42}));
    EXPECT_EQ(decoded.encode(u""), Bytes{});
    EXPECT_EQ(decoded.encode(u"f\u4E00"), std::nullopt) << "never a partial result";

    // A damaged ToUnicode counts as absent.
    CosDictionary damaged = type1("Helvetica", nameOf("WinAnsiEncoding"));
    // The source code is nine bytes long, more than a CMap code may have, so the text falls back
    // to WinAnsi.
    damaged.set("ToUnicode", rawStream(bytesOf("beginbfchar <FFFFFFFFFFFFFFFFFF> <0041> endbfchar")));
    EXPECT_EQ(decodeFont(source, damaged).textFor(0x41), u"A");
    CosDictionary unfiltered = type1("Helvetica", nameOf("WinAnsiEncoding"));
    // The filter name is unknown, so the stream cannot be decoded; font decoding must still
    // succeed and use the encoding.
    CosStream badFilter(dictOf({{"Filter", nameOf("JBIG9Decode")}}), SharedBytes(bytesOf("x")));
    unfiltered.set("ToUnicode", badFilter);
    EXPECT_EQ(decodeFont(source, unfiltered).textFor(0x80), u"€");
}

TEST(SimpleFont, SameTextWritesTheLowestCode) {
    MemoryDocument source;
    // Gives 33 to Euro and 34 to bullet, and then goes back to 1 for A, so three characters each
    // have a second, lower code beside their WinAnsi one.
    CosDictionary encoding = dictOf({{"BaseEncoding", nameOf("WinAnsiEncoding")},
                                     {"Differences", arrayOf({integer(33), nameOf("Euro"), nameOf("bullet"),
                                                              integer(1), nameOf("A")})}});
    SimpleFont font = decodeFont(source, type1("Helvetica", encoding));
    EXPECT_EQ(font.encode(u"€"), Bytes{33}) << "33 is lower than WinAnsi's 0x80";
    EXPECT_EQ(font.encode(u"\u2022"), Bytes{34});
    // A name of the glyph list reads as its text at any code, below 32 too, and
    // like every text shared by two codes it writes the lower one.
    EXPECT_EQ(font.textFor(1), u"A");
    EXPECT_EQ(font.encode(u"A"), Bytes{1});
}

TEST(SimpleFont, WithoutADictionaryEveryLatin1CodeWrites) {
    MemoryDocument source;
    // With no dictionary the codes read as Latin-1 and the widths are Helvetica's: 667 for A, and
    // the default 556 for code 10, which lies outside the table.
    SimpleFont font = SimpleFont::decode(source, std::nullopt);
    EXPECT_EQ(font.textFor(0xE9), u"é");
    EXPECT_EQ(font.encode(u"Aé"), (Bytes{0x41, 0xE9}));
    EXPECT_EQ(font.widthOf(65), 667);
    EXPECT_EQ(font.widthOf(10), 556);
}

TEST(SimpleFont, Widths) {
    MemoryDocument source;
    CosDictionary font = type1("Helvetica");
    // The width of a code is the element at code minus /FirstChar. With 32 as first code, 33 takes
    // element 1, which is 600.5, and 35 is past the end.
    font.set("Widths", ref(source.add(arrayOf({integer(500), real(600.5), nameOf("x")}))));
    font.set("FirstChar", integer(32));
    SimpleFont withWidths = decodeFont(source, font);
    EXPECT_EQ(withWidths.widthOf(32), 500);
    EXPECT_EQ(withWidths.widthOf(33), 600.5);
    EXPECT_EQ(withWidths.widthOf(34), 0) << "an element that is not a number";
    EXPECT_EQ(withWidths.widthOf(31), 0);
    EXPECT_EQ(withWidths.widthOf(35), 0);
    // Subtracting 32 from this code does not fit in 64 bits, yet the answer must be the same as
    // for other codes out of range.
    EXPECT_EQ(withWidths.widthOf(INT64_MIN), 0);

    // Codes outside the array now get 250 where they got 0 before.
    font.set("FontDescriptor", dictOf({{"MissingWidth", integer(250)}}));
    font.set("FirstChar", real(31.5));
    SimpleFont missing = decodeFont(source, font);
    EXPECT_EQ(missing.widthOf(32), 500) << "/FirstChar 31.5 counts as 32";
    EXPECT_EQ(missing.widthOf(31), 250);
    EXPECT_EQ(missing.widthOf(35), 250);

    struct Row {
        std::string_view baseFont;
        std::int64_t code;
        double width;
    };
    // These fonts have no /Widths, so the name alone selects the table. A name that matches no
    // standard family, such as Calibri, uses Helvetica's widths, and so do Symbol and
    // ZapfDingbats.
    const Row rows[] = {
        {"Arial,BoldItalic", 'A', 722},  // Helvetica-Bold
        {"Arial,BoldItalic", 'i', 278},
        {"MicrosoftSansSerif", 'a', 444},  // Times-Roman
        {"Calibri", 'i', 222},            // the Helvetica table
        {"CourierNew", 'i', 600},
        {"CourierNew", 300, 600},
        {"Symbol", 'a', 556},
        {"ZapfDingbats", ' ', 278},
        {"Times-Bold", 10, 500},  // outside 32..255: the default width
    };
    for (const Row& row : rows)
        EXPECT_EQ(decodeFont(source, type1(row.baseFont)).widthOf(row.code), row.width) << row.baseFont;
}

TEST(SimpleFont, ReferenceCyclePassesOn) {
    MemoryDocument source;
    CosReference a = source.reserve();
    // The two objects refer to each other: b is stored pointing to the reserved a, and a is then
    // filled with a reference to b.
    CosReference b = source.add(ref(a));
    source.set(a, ref(b));
    CosDictionary font = type1("Helvetica");
    font.set("BaseFont", ref(a));
    // Unlike a damaged /ToUnicode, this error is not swallowed but reaches the caller.
    EXPECT_THROW(decodeFont(source, font), CosParseException);
}

}  // namespace
}  // namespace pdf
