#include "pdf_model/simple_font.h"

#include <algorithm>

#include "pdf_model/fonts/font_tables.h"

namespace pdf {
namespace {

struct StandardFontInfo {
    std::string_view postScriptName;
    std::string_view resourceName;
    std::int64_t ascent;
    int widthTable;  // index into kStandardWidths, -1 for none
    std::int64_t defaultWidth;
    PdfStandardFontFamily family;
    bool bold;
    bool italic;
};

using F = PdfStandardFontFamily;
constexpr StandardFontInfo kStandardFonts[PdfStandardFont::count] = {
    {"Helvetica", "Helv", 718, 0, 556, F::sans, false, false},
    {"Helvetica-Bold", "HelvBold", 718, 1, 556, F::sans, true, false},
    {"Helvetica-Oblique", "HelvObl", 718, 0, 556, F::sans, false, true},
    {"Helvetica-BoldOblique", "HelvBoldObl", 718, 1, 556, F::sans, true, true},
    {"Times-Roman", "TiRo", 683, 2, 500, F::serif, false, false},
    {"Times-Bold", "TimesBold", 683, 3, 500, F::serif, true, false},
    {"Times-Italic", "TimesItalic", 683, 4, 500, F::serif, false, true},
    {"Times-BoldItalic", "TimesBoldItalic", 683, 5, 500, F::serif, true, true},
    {"Courier", "Cour", 629, -1, 600, F::mono, false, false},
    {"Courier-Bold", "CourBold", 629, -1, 600, F::mono, true, false},
    {"Courier-Oblique", "CourObl", 629, -1, 600, F::mono, false, true},
    {"Courier-BoldOblique", "CourBoldObl", 629, -1, 600, F::mono, true, true},
};

const StandardFontInfo& infoOf(PdfStandardFont::Value v) {
    return kStandardFonts[static_cast<std::size_t>(v)];
}

// ASCII lower-casing: names are bytes and the locale must not matter.
std::string asciiLower(std::string_view s) {
    std::string out(s);
    for (char& c : out)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return out;
}

bool containsAny(std::string_view haystack, std::initializer_list<std::string_view> needles) {
    for (std::string_view n : needles)
        if (haystack.find(n) != std::string_view::npos) return true;
    return false;
}

}  // namespace

const std::array<PdfStandardFont, PdfStandardFont::count>& PdfStandardFont::values() {
    static const std::array<PdfStandardFont, count> all = {
        helvetica, helveticaBold, helveticaOblique, helveticaBoldOblique, times,       timesBold,
        timesItalic, timesBoldItalic, courier,   courierBold,     courierOblique, courierBoldOblique,
    };
    return all;
}

std::string_view PdfStandardFont::postScriptName() const { return infoOf(value_).postScriptName; }
std::string PdfStandardFont::resourceName() const { return std::string(infoOf(value_).resourceName); }
std::int64_t PdfStandardFont::ascent() const { return infoOf(value_).ascent; }
std::int64_t PdfStandardFont::defaultWidth() const { return infoOf(value_).defaultWidth; }
PdfStandardFontFamily PdfStandardFont::family() const { return infoOf(value_).family; }
bool PdfStandardFont::bold() const { return infoOf(value_).bold; }
bool PdfStandardFont::italic() const { return infoOf(value_).italic; }

std::vector<std::int64_t> PdfStandardFont::widths() const {
    const StandardFontInfo& info = infoOf(value_);
    if (info.widthTable < 0) return std::vector<std::int64_t>(224, info.defaultWidth);
    const auto& table = font_tables::kStandardWidths[static_cast<std::size_t>(info.widthTable)];
    return std::vector<std::int64_t>(table.begin(), table.end());
}

std::int64_t PdfStandardFont::widthOfUnit(char16_t unit) const {
    const StandardFontInfo& info = infoOf(value_);
    if (info.widthTable < 0 || unit < 32 || unit > 255) return info.defaultWidth;
    return font_tables::kStandardWidths[static_cast<std::size_t>(info.widthTable)][unit - 32];
}

double PdfStandardFont::measure(std::u16string_view text, double size) const {
    std::int64_t total = 0;
    for (char16_t unit : text) total += widthOfUnit(unit);
    return static_cast<double>(total) * size / 1000.0;
}

std::optional<PdfStandardFont> PdfStandardFont::tryFromName(std::string_view name) {
    std::string lower = asciiLower(name);
    PdfStandardFontFamily family;
    if (containsAny(lower, {"tiro", "times", "serif"}))
        family = PdfStandardFontFamily::serif;
    else if (containsAny(lower, {"cour", "mono"}))
        family = PdfStandardFontFamily::mono;
    else if (containsAny(lower, {"helv", "arial", "sans"}))
        family = PdfStandardFontFamily::sans;
    else
        return std::nullopt;
    bool bold = lower.find("bold") != std::string::npos;
    // "ital" and "obl" cover "italic" and "oblique" too.
    bool italic = containsAny(lower, {"ital", "obl"});
    return styled(family, bold, italic);
}

PdfStandardFont PdfStandardFont::styled(PdfStandardFontFamily family, bool bold, bool italic) {
    for (PdfStandardFont f : values()) {
        const StandardFontInfo& info = infoOf(f.value_);
        if (info.family == family && info.bold == bold && info.italic == italic) return f;
    }
    return helvetica;
}

std::size_t PdfTextStyle::hash() const {
    std::size_t h = size ? std::hash<double>()(*size) : 0x9e37;
    h = h * 31u + (family ? static_cast<std::size_t>(*family) + 1 : 0);
    h = h * 31u + (bold ? (*bold ? 2u : 1u) : 0u);
    return h;
}

}  // namespace pdf
