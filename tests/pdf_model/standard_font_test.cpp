/*
 * Pins the built-in data of the standard fonts: names, metrics, style flags and width tables, and
 * the lookups that lead to a font from a name or from a family with style flags. The width tables
 * cover codes 32 to 255 and are indexed by code minus 32; measuring adds up their entries per
 * UTF-16 unit and scales by the font size over 1000. The last test covers the text style value,
 * whose fields may each be unset.
 */
#include <gtest/gtest.h>

#include <unordered_set>

#include "pdf_model/simple_font.h"

namespace pdf {
namespace {

using Family = PdfStandardFontFamily;

TEST(StandardFont, TableOfTheTwelveFonts) {
    struct Row {
        PdfStandardFont font;
        std::string_view postScript;
        std::string resource;
        std::int64_t ascent, defaultWidth;
        Family family;
        bool bold, italic;
    };
    // The rows stand in the order of PdfStandardFont::values(), since the loop compares both by
    // index. The resource names follow no single pattern (Helv, TiRo, Cour), so each is spelled
    // out.
    const Row rows[] = {
        {PdfStandardFont::helvetica, "Helvetica", "Helv", 718, 556, Family::sans, false, false},
        {PdfStandardFont::helveticaBold, "Helvetica-Bold", "HelvBold", 718, 556, Family::sans, true, false},
        {PdfStandardFont::helveticaOblique, "Helvetica-Oblique", "HelvObl", 718, 556, Family::sans, false, true},
        {PdfStandardFont::helveticaBoldOblique, "Helvetica-BoldOblique", "HelvBoldObl", 718, 556, Family::sans, true,
         true},
        {PdfStandardFont::times, "Times-Roman", "TiRo", 683, 500, Family::serif, false, false},
        {PdfStandardFont::timesBold, "Times-Bold", "TimesBold", 683, 500, Family::serif, true, false},
        {PdfStandardFont::timesItalic, "Times-Italic", "TimesItalic", 683, 500, Family::serif, false, true},
        {PdfStandardFont::timesBoldItalic, "Times-BoldItalic", "TimesBoldItalic", 683, 500, Family::serif, true, true},
        {PdfStandardFont::courier, "Courier", "Cour", 629, 600, Family::mono, false, false},
        {PdfStandardFont::courierBold, "Courier-Bold", "CourBold", 629, 600, Family::mono, true, false},
        {PdfStandardFont::courierOblique, "Courier-Oblique", "CourObl", 629, 600, Family::mono, false, true},
        {PdfStandardFont::courierBoldOblique, "Courier-BoldOblique", "CourBoldObl", 629, 600, Family::mono, true,
         true},
    };
    // Has to stop the test on a mismatch, because the loop would otherwise index past the end of
    // values().
    ASSERT_EQ(std::size(rows), PdfStandardFont::values().size());
    for (std::size_t i = 0; i < std::size(rows); ++i) {
        const Row& row = rows[i];
        EXPECT_EQ(PdfStandardFont::values()[i], row.font);
        EXPECT_EQ(row.font.postScriptName(), row.postScript);
        EXPECT_EQ(row.font.resourceName(), row.resource);
        EXPECT_EQ(row.font.ascent(), row.ascent);
        EXPECT_EQ(row.font.defaultWidth(), row.defaultWidth);
        EXPECT_EQ(row.font.family(), row.family);
        EXPECT_EQ(row.font.bold(), row.bold);
        EXPECT_EQ(row.font.italic(), row.italic);
        // Checks the way back: family, bold and italic together identify exactly one font, so
        // styled must return the row's own.
        EXPECT_EQ(PdfStandardFont::styled(row.family, row.bold, row.italic), row.font);
    }
}

// The rows of the width tables that tell one face from another (code: width).
TEST(StandardFont, WidthTablesTellingRows) {
    // The nine widths in each row below belong to these codes by position. Code 39, for instance,
    // separates Helvetica (191) from its bold face (238).
    const int codes[] = {32, 39, 65, 96, 97, 128, 160, 173, 255};
    struct Row {
        PdfStandardFont font;
        std::int64_t widths[9];
    };
    const Row rows[] = {
        {PdfStandardFont::helvetica, {278, 191, 667, 333, 556, 556, 278, 333, 500}},
        {PdfStandardFont::helveticaBold, {278, 238, 722, 333, 556, 556, 278, 333, 556}},
        {PdfStandardFont::times, {250, 333, 722, 333, 444, 500, 250, 333, 500}},
        {PdfStandardFont::timesBold, {250, 278, 722, 333, 500, 500, 250, 333, 500}},
        {PdfStandardFont::timesItalic, {250, 333, 611, 333, 500, 500, 250, 333, 444}},
        {PdfStandardFont::timesBoldItalic, {250, 278, 667, 333, 500, 500, 250, 333, 444}},
        {PdfStandardFont::helveticaOblique, {278, 191, 667, 333, 556, 556, 278, 333, 500}},
        {PdfStandardFont::courierBold, {600, 600, 600, 600, 600, 600, 600, 600, 600}},
    };
    for (const Row& row : rows) {
        std::vector<std::int64_t> widths = row.font.widths();
        // 224 entries are the codes 32 to 255. The check must be fatal, as the lookups below index
        // up to 255 - 32 = 223.
        ASSERT_EQ(widths.size(), 224u);
        for (std::size_t i = 0; i < std::size(codes); ++i) {
            EXPECT_EQ(widths[static_cast<std::size_t>(codes[i] - 32)], row.widths[i])
                << row.font.postScriptName() << " code " << codes[i];
        }
        // Courier is left out because its entries are 600 for every code, including unassigned
        // ones.
        if (row.font.family() != Family::mono) {
            // WinAnsiEncoding assigns no character of its own to these codes; the tables give them
            // 350, the width of the bullet in these fonts.
            for (int code : {127, 129, 141, 143, 144, 157})
                EXPECT_EQ(widths[static_cast<std::size_t>(code - 32)], 350) << row.font.postScriptName() << " " << code;
        }
    }
    // Codes 32 to 43, that is the space through the plus sign; a table shifted by one entry would
    // fail here.
    const std::vector<std::int64_t> helveticaStart = {278, 278, 355, 556, 556, 889, 667, 191, 333, 333, 389, 584};
    std::vector<std::int64_t> helvetica = PdfStandardFont(PdfStandardFont::helvetica).widths();
    EXPECT_EQ(std::vector<std::int64_t>(helvetica.begin(), helvetica.begin() + 12), helveticaStart);
    // Samples that measuring with Helvetica and Helvetica-Bold relies on.
    PdfStandardFont bold = PdfStandardFont::helveticaBold;
    // These go through the lookup by character instead of the raw table. The letter i tells the
    // faces apart: 278 in bold against 222 in regular.
    EXPECT_EQ(bold.widthOfUnit(u'!'), 333);
    EXPECT_EQ(bold.widthOfUnit(u'"'), 474);
    EXPECT_EQ(bold.widthOfUnit(u'i'), 278);
    EXPECT_EQ(bold.widthOfUnit(u'µ'), 611);
    EXPECT_EQ(PdfStandardFont(PdfStandardFont::helvetica).widthOfUnit(u'i'), 222);
}

TEST(StandardFont, MeasuresCodeUnits) {
    PdfStandardFont helvetica = PdfStandardFont::helvetica;
    // A and B are both 667 wide, so 1334 / 1000 * 10 = 13.34; in bold they are 722 each, which
    // gives 14.44.
    EXPECT_DOUBLE_EQ(helvetica.measure(u"AB", 10), 13.34);
    EXPECT_DOUBLE_EQ(PdfStandardFont(PdfStandardFont::helveticaBold).measure(u"AB", 10), 14.44);
    // Ω is a single unit above 255, so it counts as 556 and measures 5.56 instead of failing.
    EXPECT_DOUBLE_EQ(helvetica.measure(u"Ω", 10), 5.56) << "units above 255 take the default width";
    EXPECT_DOUBLE_EQ(helvetica.measure(u"", 10), 0.0);
    // Both letters are 600 wide in Courier: 1200 / 1000 * 10 = 12.
    EXPECT_DOUBLE_EQ(PdfStandardFont(PdfStandardFont::courier).measure(u"iW", 10), 12.0);
}

TEST(StandardFont, FromName) {
    struct Row {
        std::string_view name;
        std::optional<PdfStandardFont> font;
    };
    // The rows cover subset prefixes, style words after a comma or hyphen, and upper case. Two
    // names contain words for more than one family: MicrosoftSansSerif counts as serif and
    // DejaVuSansMono as mono, so "Sans" must not decide first. Names without a known family, the
    // two symbol fonts and the empty name give nullopt, which leaves the fallback to the caller.
    const Row rows[] = {
        {"Helvetica", PdfStandardFont::helvetica},
        {"Arial,BoldItalic", PdfStandardFont::helveticaBoldOblique},
        {"ABCDEF+Arial-BoldMT", PdfStandardFont::helveticaBold},
        {"TimesNewRomanPS-BoldItalicMT", PdfStandardFont::timesBoldItalic},
        {"Times-Roman", PdfStandardFont::times},
        {"MicrosoftSansSerif", PdfStandardFont::times},
        {"CourierNewPSMT", PdfStandardFont::courier},
        {"DejaVuSansMono-Oblique", PdfStandardFont::courierOblique},
        {"LiberationSans", PdfStandardFont::helvetica},
        {"HELVETICA-OBLIQUE", PdfStandardFont::helveticaOblique},
        {"Calibri", std::nullopt},
        {"Symbol", std::nullopt},
        {"ZapfDingbats", std::nullopt},
        {"", std::nullopt},
    };
    for (const Row& row : rows) EXPECT_EQ(PdfStandardFont::tryFromName(row.name), row.font) << row.name;
    EXPECT_EQ(PdfStandardFont::styled(Family::mono, true, true), PdfStandardFont::courierBoldOblique);
}

TEST(TextStyle, EmptinessAndEquality) {
    EXPECT_TRUE(PdfTextStyle{}.isEmpty());
    // A single field that is set is enough to make the style not empty.
    EXPECT_FALSE((PdfTextStyle{std::nullopt, std::nullopt, true}).isEmpty());
    PdfTextStyle a{12.0, std::nullopt, std::nullopt};
    PdfTextStyle b{12.0, std::nullopt, std::nullopt};
    EXPECT_EQ(a, b);
    EXPECT_EQ(a.hash(), b.hash());
    // A field that is set differs from one that is unset, even when the other fields agree.
    EXPECT_NE(a, (PdfTextStyle{12.0, Family::sans, std::nullopt}));
    // The set uses hash and equality together: a and b collapse into one element and the empty
    // style is the second.
    std::unordered_set<PdfTextStyle> set = {a, b, PdfTextStyle{}};
    EXPECT_EQ(set.size(), 2u);
}

}  // namespace
}  // namespace pdf
