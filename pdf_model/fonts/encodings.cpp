#include "pdf_model/fonts/encodings.h"

#include <algorithm>
#include <array>
#include <string>
#include <unordered_map>

#include "pdf_model/fonts/font_tables.h"

namespace pdf {
namespace {

std::optional<std::string_view> nameAt(const std::array<std::string_view, 256>& table, std::int64_t code) {
    if (code < 0 || code > 255) return std::nullopt;
    std::string_view name = table[static_cast<std::size_t>(code)];
    if (name.empty()) return std::nullopt;
    return name;
}

// The Symbol font's codes as Unicode. Its code/glyph pairs come from the font's
// metrics; the values are the ones text extraction should give, so the Greek
// capitals map to Greek (not to the ohm or increment signs) and the bracket
// pieces to the Unicode bracket pieces.
struct SymbolPair {
    std::uint8_t code;
    char16_t value;
};
constexpr SymbolPair kSymbolExceptions[] = {
    {34, 0x2200}, {36, 0x2203}, {39, 0x220B}, {42, 0x2217}, {45, 0x2212},
    {64, 0x2245}, {92, 0x2234}, {94, 0x22A5}, {96, 0xF8E5}, {126, 0x223C},
};
constexpr char16_t kSymbolCapitals[26] = {
    0x0391, 0x0392, 0x03A7, 0x0394, 0x0395, 0x03A6, 0x0393, 0x0397, 0x0399, 0x03D1, 0x039A, 0x039B, 0x039C,
    0x039D, 0x039F, 0x03A0, 0x0398, 0x03A1, 0x03A3, 0x03A4, 0x03A5, 0x03C2, 0x03A9, 0x039E, 0x03A8, 0x0396,
};
constexpr char16_t kSymbolSmall[26] = {
    0x03B1, 0x03B2, 0x03C7, 0x03B4, 0x03B5, 0x03C6, 0x03B3, 0x03B7, 0x03B9, 0x03D5, 0x03BA, 0x03BB, 0x03BC,
    0x03BD, 0x03BF, 0x03C0, 0x03B8, 0x03C1, 0x03C3, 0x03C4, 0x03C5, 0x03D6, 0x03C9, 0x03BE, 0x03C8, 0x03B6,
};
// Codes 160 to 254; 0 marks 240, which has no glyph.
constexpr char16_t kSymbolUpper[95] = {
    0x20AC, 0x03D2, 0x2032, 0x2264, 0x2044, 0x221E, 0x0192, 0x2663, 0x2666, 0x2665, 0x2660, 0x2194,
    0x2190, 0x2191, 0x2192, 0x2193, 0x00B0, 0x00B1, 0x2033, 0x2265, 0x00D7, 0x221D, 0x2202, 0x2022,
    0x00F7, 0x2260, 0x2261, 0x2248, 0x2026, 0xF8E6, 0xF8E7, 0x21B5, 0x2135, 0x2111, 0x211C, 0x2118,
    0x2297, 0x2295, 0x2205, 0x2229, 0x222A, 0x2283, 0x2287, 0x2284, 0x2282, 0x2286, 0x2208, 0x2209,
    0x2220, 0x2207, 0xF6DA, 0xF6D9, 0xF6DB, 0x220F, 0x221A, 0x22C5, 0x00AC, 0x2227, 0x2228, 0x21D4,
    0x21D0, 0x21D1, 0x21D2, 0x21D3, 0x25CA, 0x2329, 0x00AE, 0x00A9, 0x2122, 0x2211, 0x239B, 0x239C,
    0x239D, 0x23A1, 0x23A2, 0x23A3, 0x23A7, 0x23A8, 0x23A9, 0x23AA, 0x0000, 0x232A, 0x222B, 0x2320,
    0x23AE, 0x2321, 0x239E, 0x239F, 0x23A0, 0x23A4, 0x23A5, 0x23A6, 0x23AB, 0x23AC, 0x23AD,
};

constexpr std::array<char16_t, 256> buildSymbolTable() {
    std::array<char16_t, 256> table{};
    for (int c = 32; c <= 126; ++c) table[c] = static_cast<char16_t>(c);
    for (const SymbolPair& p : kSymbolExceptions) table[p.code] = p.value;
    for (int i = 0; i < 26; ++i) {
        table[65 + i] = kSymbolCapitals[i];
        table[97 + i] = kSymbolSmall[i];
    }
    for (int i = 0; i < 95; ++i) table[160 + i] = kSymbolUpper[i];
    return table;
}
constexpr std::array<char16_t, 256> kSymbolUnicode = buildSymbolTable();

struct NamedValue {
    std::string_view name;
    char16_t value;
};
// Accents and quotes that the Latin-1 rule would get wrong.
constexpr NamedValue kAccentNames[] = {
    {"space", 0x0020},     {"quotedbl", 0x0022}, {"quotesingle", 0x0027}, {"grave", 0x0060},
    {"circumflex", 0x02C6}, {"tilde", 0x02DC},    {"breve", 0x02D8},       {"dotaccent", 0x02D9},
    {"ring", 0x02DA},      {"caron", 0x02C7},    {"hungarumlaut", 0x02DD}, {"ogonek", 0x02DB},
};
// Punctuation, ligatures and the Latin letters outside Latin-1 of WinAnsi and
// StandardEncoding.
constexpr NamedValue kPunctuationNames[] = {
    {"bullet", 0x2022},         {"dagger", 0x2020},        {"daggerdbl", 0x2021},      {"ellipsis", 0x2026},
    {"emdash", 0x2014},         {"endash", 0x2013},        {"florin", 0x0192},         {"fraction", 0x2044},
    {"guilsinglleft", 0x2039},  {"guilsinglright", 0x203A}, {"minus", 0x2212},         {"perthousand", 0x2030},
    {"quotedblbase", 0x201E},   {"quotedblleft", 0x201C},  {"quotedblright", 0x201D},  {"quoteleft", 0x2018},
    {"quoteright", 0x2019},     {"quotesinglbase", 0x201A}, {"trademark", 0x2122},     {"fi", 0xFB01},
    {"fl", 0xFB02},             {"Lslash", 0x0141},        {"OE", 0x0152},             {"Scaron", 0x0160},
    {"Ydieresis", 0x0178},      {"Zcaron", 0x017D},        {"dotlessi", 0x0131},       {"lslash", 0x0142},
    {"oe", 0x0153},             {"scaron", 0x0161},        {"zcaron", 0x017E},         {"Euro", 0x20AC},
};

using NameTable = std::unordered_map<std::string_view, char16_t>;

NameTable buildGlyphNameTable() {
    NameTable table;
    // The WinAnsi names of the upper half stand for their own Latin-1 value (mu is
    // the micro sign here, although the Symbol font's mu is Greek).
    for (int code = 161; code <= 255; ++code) {
        std::string_view name = font_tables::kWinAnsiNames[static_cast<std::size_t>(code)];
        if (!name.empty() && name != "hyphen") table.emplace(name, static_cast<char16_t>(code));
    }
    for (const NamedValue& n : kAccentNames) table.emplace(n.name, n.value);
    for (const NamedValue& n : kPunctuationNames) table.emplace(n.name, n.value);
    // Then the Symbol font's names with the values of their codes; names already
    // present keep their value. Letters and the ASCII names that Latin-1 gives stay
    // out, so that a font that names them reads them as Latin-1.
    for (int code = 32; code <= 255; ++code) {
        std::string_view name = font_tables::kSymbolNames[static_cast<std::size_t>(code)];
        char16_t value = kSymbolUnicode[static_cast<std::size_t>(code)];
        if (name.empty() || value == 0) continue;
        bool plainLetter = name.size() == 1 && ((name[0] >= 'a' && name[0] <= 'z') || (name[0] >= 'A' && name[0] <= 'Z'));
        if (plainLetter) continue;
        table.emplace(name, value);
    }
    return table;
}

}  // namespace

std::optional<std::string_view> winAnsiGlyphName(std::int64_t code) {
    return nameAt(font_tables::kWinAnsiNames, code);
}

std::optional<std::uint8_t> winAnsiCodeOf(char16_t unit) {
    if (unit < 0x80 || (unit >= 0xA0 && unit <= 0xFF)) return static_cast<std::uint8_t>(unit);
    // The characters of codes 128 to 159, by code; 0 where the code has none.
    static constexpr char16_t kHigh[32] = {
        0x20AC, 0,      0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021,  // 128
        0x02C6, 0x2030, 0x0160, 0x2039, 0x0152, 0,      0x017D, 0,       // 136
        0,      0x2018, 0x2019, 0x201C, 0x201D, 0x2022, 0x2013, 0x2014,  // 144
        0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0,      0x017E, 0x0178,  // 152
    };
    for (std::size_t i = 0; i < 32; ++i)
        if (kHigh[i] != 0 && kHigh[i] == unit) return static_cast<std::uint8_t>(0x80 + i);
    return std::nullopt;
}

std::optional<std::string_view> standardGlyphName(std::int64_t code) {
    if (code < 161 || code > 251) return std::nullopt;
    return nameAt(font_tables::kStandardNames, code);
}

std::optional<std::string_view> macRomanGlyphName(std::int64_t code) {
    return nameAt(font_tables::kMacRomanNames, code);
}

std::optional<char16_t> symbolUnicode(std::int64_t code) {
    if (code < 0 || code > 255) return std::nullopt;
    char16_t v = kSymbolUnicode[static_cast<std::size_t>(code)];
    if (v == 0) return std::nullopt;
    return v;
}

std::optional<char16_t> zapfDingbatsUnicode(std::int64_t code) {
    if (code < 0 || code > 255) return std::nullopt;
    char16_t v = font_tables::kZapfDingbatsUnicode[static_cast<std::size_t>(code)];
    if (v == 0) return std::nullopt;
    return v;
}

namespace {

const NameTable& glyphNameTable() {
    static const NameTable table = buildGlyphNameTable();
    return table;
}

std::optional<std::u16string_view> glyphListText(std::string_view name) {
    const auto& list = font_tables::kGlyphList;
    auto it = std::lower_bound(list.begin(), list.end(), name,
                               [](const font_tables::GlyphListEntry& e, std::string_view n) { return e.name < n; });
    if (it == list.end() || it->name != name) return std::nullopt;
    return it->text;
}

std::optional<char32_t> upperHex(std::string_view digits) {
    char32_t value = 0;
    for (char c : digits) {
        const int d = c >= '0' && c <= '9' ? c - '0' : c >= 'A' && c <= 'F' ? c - 'A' + 10 : -1;
        if (d < 0) return std::nullopt;
        value = value * 16 + static_cast<char32_t>(d);
    }
    return value;
}

void appendUtf16(std::u16string& out, char32_t c) {
    if (c >= 0x10000) {
        out += static_cast<char16_t>(0xD800 + ((c - 0x10000) >> 10));
        out += static_cast<char16_t>(0xDC00 + ((c - 0x10000) & 0x3FF));
    } else {
        out += static_cast<char16_t>(c);
    }
}

// One component of a glyph name: the names this system fixes, the glyph list, then
// "uni" with groups of four upper-case hex digits (basic plane, no surrogates) and
// "u" with four to six (up to U+10FFFF, no surrogates).
std::optional<std::u16string> componentText(std::string_view name) {
    const NameTable& table = glyphNameTable();
    if (auto it = table.find(name); it != table.end()) return std::u16string(1, it->second);
    if (auto text = glyphListText(name)) return std::u16string(*text);
    const auto usable = [](char32_t c) { return c <= 0x10FFFF && (c < 0xD800 || c > 0xDFFF); };
    if (name.size() >= 7 && name.substr(0, 3) == "uni" && (name.size() - 3) % 4 == 0) {
        std::u16string text;
        for (std::size_t at = 3; at < name.size(); at += 4) {
            auto value = upperHex(name.substr(at, 4));
            if (!value || !usable(*value)) return std::nullopt;
            appendUtf16(text, *value);
        }
        return text;
    }
    if (name.size() >= 5 && name.size() <= 7 && name[0] == 'u') {
        auto value = upperHex(name.substr(1));
        if (!value || !usable(*value)) return std::nullopt;
        std::u16string text;
        appendUtf16(text, *value);
        return text;
    }
    return std::nullopt;
}

}  // namespace

std::optional<std::u16string> glyphNameText(std::string_view name) {
    if (auto text = componentText(name)) return text;
    // A variant ("a.sc", "one.oldstyle") reads as its base name; a ligature named by
    // its parts ("f_f_i") reads as the parts' texts in order. Every part must be known.
    std::string_view base = name.substr(0, name.find('.'));
    if (base.empty()) return std::nullopt;
    if (base != name)
        if (auto text = componentText(base)) return text;
    if (base.find('_') == std::string_view::npos) return std::nullopt;
    std::u16string text;
    while (true) {
        const std::size_t cut = base.find('_');
        auto part = componentText(base.substr(0, cut));
        if (!part) return std::nullopt;
        text += *part;
        if (cut == std::string_view::npos) break;
        base.remove_prefix(cut + 1);
    }
    return text;
}

std::optional<char16_t> glyphNameUnicode(std::string_view name) {
    auto text = glyphNameText(name);
    if (!text || text->size() != 1) return std::nullopt;
    return (*text)[0];
}

}  // namespace pdf
