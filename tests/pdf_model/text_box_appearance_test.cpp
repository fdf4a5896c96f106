/*
 * Pins the text box code from splitting a string into lines to the operators written for them.
 * Some tests feed strings to the normalizer and the wrapper and compare the lines returned. The
 * others hand ready lines to writePdfTextBox with a box, a font and callbacks, then compare the
 * written bytes, or only the Td operands parsed back out of them. Widths are mostly 10 per UTF-16
 * unit, so expected numbers can be worked out by hand. Each case writes into a fresh
 * ContentWriter, so no output carries over.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "pdf_model/content_writer.h"
#include "pdf_model/text_box_appearance.h"
#include "pdf_objects/content_parser.h"

namespace pdf {
namespace {

std::string textOf(const ContentWriter& writer) {
    const Bytes bytes = writer.takeBytes();
    return std::string(bytes.begin(), bytes.end());
}

// A font whose every character is 10 units wide at any size, with a set ascent.
class FixedFont final : public PdfTextFont {
public:
    explicit FixedFont(std::int64_t ascent) : ascent_(ascent) {}
    std::string resourceName() const override { return "F1"; }
    // In thousandths of the font size: 718 at size 10 puts the first baseline 7.18 below the top
    // margin.
    std::int64_t ascent() const override { return ascent_; }
    double measure(std::u16string_view text, double) const override { return 10.0 * static_cast<double>(text.size()); }

private:
    std::int64_t ascent_;
};

// Counts UTF-16 units, not visible characters, so a combining accent or a Thai vowel sign adds 10
// of its own.
double tenPerUnit(std::u16string_view text) { return 10.0 * static_cast<double>(text.size()); }

void showPlain(ContentWriter& w, std::u16string_view line) { w.showText(line); }
void black(ContentWriter& w) { w.op("g", {0}); }

// The Td operands of the written content, in order.
std::vector<std::pair<double, double>> tdOperands(const ContentWriter& w) {
    std::vector<std::pair<double, double>> out;
    for (const ContentOperation& op : ContentStreamParser::parse(ByteView(w.takeBytes()))) {
        // Td moves from the start of the previous line, so only the first pair after BT is a
        // position in the box's coordinates; later pairs are steps such as 0 -12.
        if (op.operatorName() != "Td") continue;
        out.emplace_back(*op.operands()[0].asNumber(), *op.operands()[1].asNumber());
    }
    return out;
}

TEST(TextBox, NormalizesLineEndings) {
    EXPECT_EQ(pdfNormalizeLineEndings(u"a\r\nb\rc"), u"a\nb\nc");
    // A lone CR, a CRLF pair and a lone LF: four characters but three line ends. Turning each CR
    // into an LF without looking at the next character would give four.
    EXPECT_EQ(pdfNormalizeLineEndings(u"\r\r\n\n"), u"\n\n\n");
    EXPECT_EQ(pdfNormalizeLineEndings(u""), u"");
}

TEST(TextBox, WrapsWords) {
    struct Row {
        std::u16string text;
        double width;
        std::vector<std::u16string> lines;
        const char* why;
    };
    // Widths are units times 10. The 12 letters of "verylongword" need 120, so at width 50 they
    // break after every fifth; the rest, "rd", is an open line that still takes " x" (40). Each
    // half of the Thai text has six units and fills its 60 exactly. A letter with its accent
    // measures 20, so only one pair fits in 25.
    const Row rows[] = {
        {u"", 100, {u""}, "the empty text is one empty line"},
        {u"ab\n", 100, {u"ab", u""}, "a final LF gives an empty last line"},
        {u"  word", 100, {u"word"}, "blanks at the start are dropped"},
        {u"aaa bbb", 50, {u"aaa", u"bbb"}, "two words that do not fit together"},
        {u"aaa bbb", 70, {u"aaa bbb"}, "exactly the width still fits"},
        {u"aa  bb", 100, {u"aa  bb"}, "blanks inside a line stay"},
        {u"aa ", 100, {u"aa "}, "blanks at the end stay"},
        {u"verylongword x", 50, {u"veryl", u"ongwo", u"rd x"}, "only a word wider than the width is broken inside"},
        {u"ab verylongword", 50, {u"ab", u"veryl", u"ongwo", u"rd"}, "an overlong word starts a line of its own"},
        {u"\u6625\u7720\u4e0d\u899a\u6681",
         30,
         {u"\u6625\u7720\u4e0d", u"\u899a\u6681"},
         "Chinese breaks between ideographs"},
        {u"\u0e2a\u0e27\u0e31\u0e2a\u0e14\u0e35\u0e0a\u0e32\u0e27\u0e42\u0e25\u0e01",
         60,
         {u"\u0e2a\u0e27\u0e31\u0e2a\u0e14\u0e35", u"\u0e0a\u0e32\u0e27\u0e42\u0e25\u0e01"},
         "Thai breaks between its words, found in ICU's dictionary"},
        {u"e\u0301e\u0301e\u0301",
         25,
         {u"e\u0301", u"e\u0301", u"e\u0301"},
         "a letter and its accent are never parted"},
        {u"Hola\tmundo aqu\u00ed", 100, {u"Hola mundo", u"aqu\u00ed"}, "a tab stands for a blank"},
        {u"a\r\n\rb", 100, {u"a", u"", u"b"}, "line endings normalized before splitting"},
        {u"aa bb cc dd", 50, {u"aa bb", u"cc dd"}, "greedy filling"},
    };
    for (const Row& row : rows) EXPECT_EQ(pdfWrapText(row.text, tenPerUnit, row.width), row.lines) << row.why;
}

// Fixes the number and order of the measuring calls, not the lines: an extra or a saved call fails
// here even if the wrapping stays the same.
TEST(TextBox, WrapMeasuresEachLineAsItGrows) {
    std::vector<std::u16string> measured;
    const auto measure = [&](std::u16string_view t) {
        measured.emplace_back(t);
        return tenPerUnit(t);
    };
    pdfWrapText(u"aaa bbb ccc", measure, 50);
    // A word that opens a line is measured alone (is it wider than the width?),
    // each following one with the line before it, the blank at the end not counted.
    EXPECT_EQ(measured, (std::vector<std::u16string>{u"aaa", u"aaa bbb", u"bbb", u"bbb ccc", u"ccc"}));
}

TEST(TextBox, WrapTolerance) {
    // The three units of "a b" come out 0.0000005 over the width of 30. A tolerance of 0.000001
    // absorbs that and keeps one line; the default does not, so the text splits in two.
    const auto measure = [](std::u16string_view t) { return t.size() == 3 ? 30.0000005 : 10.0; };
    EXPECT_EQ(pdfWrapText(u"a b", measure, 30, {.tolerance = 0.000001}).size(), 1u);
    EXPECT_EQ(pdfWrapText(u"a b", measure, 30).size(), 2u);
}

TEST(TextBox, WritesLinesTopLeft) {
    const FixedFont font(718);
    ContentWriter w;
    const std::vector<std::u16string> lines = {u"one", u"", u"three"};
    writePdfTextBox(w, PdfRect(0, 0, 100, 50), lines, PdfTextAlign::left, showPlain, font, 10, 12, 2, tenPerUnit,
                    black);
    // The first baseline is 50 - 2 - 7.18 = 40.82, and each Td then goes down one line height. The
    // empty line still gets its Td and an empty string. The clip stands before BT, and no q or Q
    // is written, so clip and colour stay in force until the caller restores the graphics state.
    EXPECT_EQ(textOf(w),
              "0 0 100 50 re\n"
              "W\n"
              "n\n"
              "BT\n"
              "/F1 10 Tf\n"
              "0 g\n"
              "2 40.82 Td\n"
              "(one) Tj\n"
              "0 -12 Td\n"
              "() Tj\n"
              "0 -12 Td\n"
              "(three) Tj\n"
              "ET\n");
}

TEST(TextBox, OptionsLeadingNoClipUnderlines) {
    const FixedFont font(718);
    ContentWriter w;
    // The second line is empty and must leave no underline: the output below holds a single
    // rectangle, 20 wide for the two letters of "ab". It follows ET because PDF allows no path
    // operators inside a text object.
    const std::vector<std::u16string> lines = {u"ab", u""};
    writePdfTextBox(w, PdfRect(10, 20, 110, 70), lines, PdfTextAlign::left, showPlain, font, 5, 6, 3, tenPerUnit,
                    black, {.clip = false, .leading = true, .underlineColor = 0xFF0000});
    // Baseline 70 - 3 - 3.59 = 63.41; underline at size 5: 0.5 thick (not 0.3), 0.6 below.
    EXPECT_EQ(textOf(w),
              "BT\n"
              "/F1 5 Tf\n"
              "6 TL\n"
              "0 g\n"
              "13 63.41 Td\n"
              "(ab) Tj\n"
              "0 -6 Td\n"
              "() Tj\n"
              "ET\n"
              "1 0 0 rg\n"
              "13 62.81 20 0.5 re\n"
              "f\n");
}

TEST(TextBox, EmptyLineList) {
    const FixedFont font(718);
    ContentWriter w;
    // With no lines there is no Td and no Tj, yet font, leading and colour are still set and BT is
    // still closed by ET.
    writePdfTextBox(w, PdfRect(0, 0, 10, 10), {}, PdfTextAlign::left, showPlain, font, 10, 12, 2, tenPerUnit, black,
                    {.clip = false, .leading = true});
    EXPECT_EQ(textOf(w), "BT\n/F1 10 Tf\n12 TL\n0 g\nET\n");
}

TEST(TextBox, HorizontalAlignment) {
    const FixedFont font(700);
    struct Row {
        PdfTextAlign align;
        bool clamp;
        std::u16string line;
        double x;
        const char* why;
    };
    // The box is 100 wide with margin 2, and "abc" measures 30: centred (100 - 30) / 2 = 35, right
    // 100 - 2 - 30 = 68. Twelve letters measure 120, giving 100 - 2 - 120 = -22 on the right and
    // -10 centred; clamping raises both to the margin, 2.
    const Row rows[] = {
        {PdfTextAlign::left, false, u"abc", 2, "left margin"},
        {PdfTextAlign::center, false, u"abc", 35, "centred, margin not used"},
        {PdfTextAlign::right, false, u"abc", 68, "right margin"},
        {PdfTextAlign::right, false, u"abcdefghijkl", -22, "overlong: starts left of the box"},
        {PdfTextAlign::right, true, u"abcdefghijkl", 2, "clamped to the left margin"},
        {PdfTextAlign::center, true, u"abcdefghijkl", 2, "centred and clamped"},
    };
    for (const Row& row : rows) {
        ContentWriter w;
        const std::vector<std::u16string> lines = {row.line};
        writePdfTextBox(w, PdfRect(0, 0, 100, 50), lines, row.align, showPlain, font, 10, 12, 2, tenPerUnit, black,
                        {.clampAlign = row.clamp});
        const auto td = tdOperands(w);
        ASSERT_EQ(td.size(), 1u);
        EXPECT_DOUBLE_EQ(td[0].first, row.x) << row.why;
    }
    // The numbers are those PDF defines for the /Q entry of form fields and free text annotations.
    EXPECT_EQ(quadding(PdfTextAlign::left), 0);
    EXPECT_EQ(quadding(PdfTextAlign::center), 1);
    EXPECT_EQ(quadding(PdfTextAlign::right), 2);
}

TEST(TextBox, VerticalPlacement) {
    const FixedFont font(718);  // 7.18 at size 10
    struct Row {
        PdfTextBoxVAlign vAlign;
        bool clamp;
        PdfRect rect;
        std::size_t lineCount;
        double y0;
        const char* why;
    };
    // Size 10, line height 12. On the bottom, the last line's 10 units rest on the margin and each
    // line before it adds 12: two lines start at 2 + 12 + 10 - 7.18 = 16.82. Four lines in a
    // height of 20 would start at 40.82, above the box, so clamping brings them down to the top
    // placement, 10.82. centerLine centres the first line whatever the count; in a height of 5
    // that gives -1.09, which is raised to the margin.
    const Row rows[] = {
        {PdfTextBoxVAlign::top, false, PdfRect(0, 0, 100, 50), 2, 50 - 2 - 7.18, "hangs from the top"},
        // bottom + (H + n*lh)/2 - g - a with g = (12 - 10)/2.
        {PdfTextBoxVAlign::centerBlock, false, PdfRect(0, 0, 100, 50), 2, (50 + 24) / 2.0 - 1 - 7.18, "centred block"},
        {PdfTextBoxVAlign::bottomBlock, false, PdfRect(0, 0, 100, 50), 2, 2 + 12 + 10 - 7.18, "block on the bottom"},
        {PdfTextBoxVAlign::centerLine, false, PdfRect(0, 0, 100, 50), 3, (50 - 7.18) / 2, "one line centred"},
        {PdfTextBoxVAlign::centerLine, false, PdfRect(0, 0, 100, 5), 1, 1 + 0.0, "at least the margin"},
        {PdfTextBoxVAlign::bottomBlock, false, PdfRect(0, 0, 100, 20), 4, 2 + 36 + 10 - 7.18, "too tall: above"},
        {PdfTextBoxVAlign::bottomBlock, true, PdfRect(0, 0, 100, 20), 4, 20 - 2 - 7.18, "clamped to the top start"},
        {PdfTextBoxVAlign::centerBlock, true, PdfRect(0, 0, 100, 50), 2, (50 + 24) / 2.0 - 1 - 7.18,
         "a block that fits is not moved"},
    };
    for (const Row& row : rows) {
        ContentWriter w;
        // The margin differs for centerLine so that its low row expects 1, the margin itself.
        const double margin = row.vAlign == PdfTextBoxVAlign::centerLine ? 1 : 2;
        std::vector<std::u16string> lines(row.lineCount, u"x");
        writePdfTextBox(w, row.rect, lines, PdfTextAlign::left, showPlain, font, 10, 12, margin, tenPerUnit, black,
                        {.clampVerticalAlign = row.clamp, .vAlign = row.vAlign});
        const auto td = tdOperands(w);
        // One Td per line, also when the block is taller than the box: no line is dropped.
        ASSERT_EQ(td.size(), row.lineCount);
        // Written with three decimals.
        EXPECT_NEAR(td[0].second, row.y0, 0.0005) << row.why;
    }
}

TEST(TextBox, CallsTheCallersFunctionsPerLine) {
    const FixedFont font(718);
    std::vector<std::u16string> measured, shown;
    ContentWriter w;
    const std::vector<std::u16string> lines = {u"a", u"", u"c"};
    writePdfTextBox(
        w, PdfRect(0, 0, 100, 50), lines, PdfTextAlign::left,
        [&](ContentWriter& writer, std::u16string_view line) {
            shown.emplace_back(line);
            // Stands in for the usual Tj of a string: how a line is shown is left to the callback,
            // which gets the writer itself.
            writer.showGlyphHex("0041");
        },
        font, 10, 12, 2,
        [&](std::u16string_view line) {
            measured.emplace_back(line);
            return 0.0;
        },
        black);
    EXPECT_EQ(measured, lines) << "every line measured, even left-aligned and empty ones";
    EXPECT_EQ(shown, lines);
}

TEST(TextBox, CounterRotation) {
    struct Row {
        std::int64_t rotation;
        std::string written;
    };
    // Each matrix turns about the point (50, 20) and leaves it in place. For 90, x' = -y + 70 = 50
    // and y' = x - 30 = 20. Full turns and angles that are not multiples of 90 write nothing.
    const Row rows[] = {
        {90, "0 1 -1 0 70 -30 cm\n"},
        {180, "-1 0 0 -1 100 40 cm\n"},
        {270, "0 -1 1 0 30 70 cm\n"},
        {0, ""},
        {360, ""},
        {45, ""},
    };
    for (const Row& row : rows) {
        ContentWriter w;
        writePdfCounterRotation(w, row.rotation, 50, 20);
        EXPECT_EQ(textOf(w), row.written) << row.rotation;
    }
}

TEST(TextBox, UnderlinesEachWithItsColour) {
    ContentWriter w;
    // The values are left edge, baseline, width, font size and colour. The line is 0.06 of the
    // size thick and starts 0.12 of it below the baseline: at size 20, 1.2 thick at 10 - 2.4 =
    // 7.6.
    const PdfTextUnderline underlines[] = {{1, 10, 20, 20, 0x0000FF}, {1, 0, 5, 10, 0x00FF00}};
    pdfDrawUnderlines(w, underlines);
    EXPECT_EQ(textOf(w),
              "0 0 1 rg\n"
              "1 7.6 20 1.2 re\n"
              "f\n"
              "0 1 0 rg\n"
              "1 -1.2 5 0.6 re\n"
              "f\n");
}

}  // namespace
}  // namespace pdf
