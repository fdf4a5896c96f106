/*
 * Checks the exact bytes a content stream writer produces, along with the WinAnsi encoding, text
 * direction and standard font width functions used for text. Drawing calls append operators to the
 * writer's buffer, textOf copies that buffer into a string, and the tests compare it with literal
 * PDF syntax. Operands come out in the number form pinned by the NumberForm table, so the expected
 * texts of the other tests rest on it. Several tests are tables whose last column is printed when
 * a row fails.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>

#include "pdf_model/content_writer.h"
#include "pdf_model/fonts/encodings.h"
#include "pdf_objects/content_parser.h"
#include "pdf_objects/exceptions.h"

namespace pdf {
namespace {

// Builds the string from the byte range and not from a C string, so a zero byte in the stream is
// kept. The ShowText table needs that for its row with a NUL.
std::string textOf(const ContentWriter& writer) {
    const Bytes bytes = writer.takeBytes();
    return std::string(bytes.begin(), bytes.end());
}

TEST(ContentWriter, NumberForm) {
    struct Row {
        double value;
        const char* text;
        const char* why;
    };
    // The ties use 0.0625 because it is exact in binary, so the result shows the rounding rule
    // itself; rounding half to even would give 0.062. From 2^52 upwards a double has no fraction
    // bits, so the rows around that limit check both the last value with a half and the first that
    // must be whole. Negative zero and a small negative value differ on purpose: -0.0 gives "0",
    // -0.0004 gives "-0".
    const Row rows[] = {
        {12.0, "12", "whole numbers without a point"},
        {-5.0, "-5", "negative whole number"},
        {-0.0, "0", "negative zero is a plain zero"},
        {0.0, "0", "zero"},
        {0.5, "0.5", "trailing zeros removed"},
        {1.0 / 3.0, "0.333", "three decimals"},
        {2.0 / 3.0, "0.667", "rounded, not cut"},
        {0.30000000000000004, "0.3", "noise below a thousandth disappears"},
        {1.2 * 12, "14.4", "1.2 x 12 is 14.399999999999999"},
        {595.28, "595.28", "A4 width"},
        {1234567890.5, "1234567890.5", "large with a fraction"},
        {1e9, "1000000000", "1e9 takes the decimal path and loses its point"},
        {-1e9, "-1000000000", "negative too"},
        {999999999.9996, "1000000000", "rounds up into the next integer"},
        {0.0004, "0", "rounds to zero"},
        {-0.0004, "-0", "a negative value rounding to zero keeps its sign"},
        {0.0625, "0.063", "an exact tie rounds away from zero"},
        {-0.0625, "-0.063", "on both sides"},
        {1e20, "100000000000000000000", "beyond 2^53 the exact digits"},
        {4503599627370496.0, "4503599627370496", "2^52: whole, with no bits below the point"},
        {-6e15, "-6000000000000000", "between 2^52 and 2^53"},
        {4503599627370495.5, "4503599627370495.5", "just below 2^52, the last half step"},
        {5e-324, "0", "the smallest subnormal"},
    };
    for (const Row& row : rows) EXPECT_EQ(ContentWriter::fmt(row.value), row.text) << row.why;
}

// PDF has no notation for NaN or infinity, so such a value must be refused before it reaches the
// stream. The check is made on the formatter alone and again through a drawing operator.
TEST(ContentWriter, NonFiniteNumbersAreArgumentErrors) {
    for (double v : {std::numeric_limits<double>::quiet_NaN(), std::numeric_limits<double>::infinity(),
                     -std::numeric_limits<double>::infinity()}) {
        EXPECT_THROW(ContentWriter::fmt(v), CosArgumentError);
        ContentWriter writer;
        EXPECT_THROW(writer.moveTo(v, 1), std::invalid_argument);
    }
}

// Each operator is written after its operands and ends its own line, so calls can follow one
// another without the caller adding separators. The calls without arguments show the defaults:
// extGState names GS0, charSpacing writes 0 and horizontalScale writes 100.
TEST(ContentWriter, OperationsAppendWholeLines) {
    ContentWriter w;
    w.op("Td", {10, 700.5});
    w.op("BT");
    w.save();
    w.concatMatrix(1, 0, 0, 1, 20.25, -3);
    w.rect(0, 0, 100, 50.5);
    w.moveTo(1, 2);
    w.lineTo(3, 4);
    w.curveTo(1, 2, 3, 4, 5, 6);
    w.closePath();
    w.fill();
    w.stroke();
    w.fillAndStroke();
    // One call writes two operators. W only marks the current path as the clip, and it takes
    // effect when the path is ended, which n does without painting.
    w.clip();
    w.lineWidth(0.75);
    w.roundLines();
    // Each byte of the colour is divided by 255 and then formatted: E8 is 232, 232 / 255 = 0.9098,
    // written as 0.91. C5 gives 0.773 and 47 gives 0.278.
    w.fillColor(0xE8C547);
    w.strokeColor(0x1F3760);
    w.extGState();
    w.beginText();
    w.font("Helv", 14.399999999999999);
    w.leading(12);
    w.charSpacing();
    w.horizontalScale();
    w.showGlyphHex("00410042");
    w.endText();
    w.drawXObject("Im0");
    w.raw("% raw text");
    w.restore();
    EXPECT_EQ(textOf(w),
              "10 700.5 Td\n"
              "BT\n"
              "q\n"
              "1 0 0 1 20.25 -3 cm\n"
              "0 0 100 50.5 re\n"
              "1 2 m\n"
              "3 4 l\n"
              "1 2 3 4 5 6 c\n"
              "h\n"
              "f\n"
              "S\n"
              "B\n"
              "W\n"
              "n\n"
              "0.75 w\n"
              "1 J\n"
              "1 j\n"
              "0.91 0.773 0.278 rg\n"
              "0.122 0.216 0.376 RG\n"
              "/GS0 gs\n"
              "BT\n"
              "/Helv 14.4 Tf\n"
              "12 TL\n"
              "0 Tc\n"
              "100 Tz\n"
              "<00410042> Tj\n"
              "ET\n"
              "/Im0 Do\n"
              "% raw text\n"
              "Q\n");
    // Reading the bytes does not empty the writer, whatever the name suggests: the second call has
    // to return the same content.
    EXPECT_EQ(w.takeBytes(), w.takeBytes());
}

// The bits above the lowest 24 are dropped, so a colour with an alpha byte in front gives the same
// components. Here FF is ignored, leaving red 00, green FF and blue 80, which is 128.
TEST(ContentWriter, ColourComponentsIgnoreHighBits) {
    const auto c = ContentWriter::rgbComponents(0xFF00FF80u);
    EXPECT_DOUBLE_EQ(c[0], 0.0);
    EXPECT_DOUBLE_EQ(c[1], 1.0);
    EXPECT_DOUBLE_EQ(c[2], 128.0 / 255.0);
}

TEST(ContentWriter, ShowTextEscapesAndEncodesWinAnsi) {
    struct Row {
        std::u16string text;
        std::string written;
        const char* why;
    };
    // The control row passes explicit lengths because a literal would otherwise end at its NUL;
    // the expected 8 bytes are the two brackets, tab, NUL, blank, T, j and newline. The euro
    // literal is split since "\x805" would be read as one hex escape. Text is taken per UTF-16
    // unit, so a surrogate pair leaves two blanks.
    const Row rows[] = {
        {u"a(b)c\\d", "(a\\(b\\)c\\\\d) Tj\n", "parentheses and backslash escaped"},
        {u"x\ny\rz", "(x\\ny\\rz) Tj\n", "line ends as escapes"},
        {std::u16string(u"\t\0", 2), std::string("(\t\0) Tj\n", 8), "other controls unescaped"},
        {u"caf\u00E9", "(caf\xE9) Tj\n", "Latin-1 as its byte"},
        {u"\u20AC5", "(\x80" "5) Tj\n", "the euro sign has a WinAnsi code"},
        {u"\u201Cq\u201D \u2013 \u2026 \u2122 \u0152\u0160",
         "(\x93q\x94 \x96 \x85 \x99 \x8C\x8A) Tj\n", "quotes, dashes, ellipsis and the rest of 128-159"},
        {u"\u4E2D", "( ) Tj\n", "what WinAnsi cannot show is a blank"},
        {u"\u0081", "( ) Tj\n", "a C1 control is not the character WinAnsi keeps at its code"},
        {u"\U0001F600", "(  ) Tj\n", "outside the BMP: two blanks"},
    };
    for (const Row& row : rows) {
        ContentWriter w;
        w.showText(row.text);
        EXPECT_EQ(textOf(w), row.written) << row.why;
    }
}

// The written string reads back, through the content parser, as the WinAnsi
// codes of the characters.
TEST(ContentWriter, ShownTextParsesBack) {
    ContentWriter w;
    w.showText(u"(nested) \\ \u20AC\n");
    const auto ops = ContentStreamParser::parse(ByteView(w.takeBytes()));
    ASSERT_EQ(ops.size(), 1u);
    EXPECT_EQ(ops[0].operatorName(), "Tj");
    // The escapes exist only in the written form: the parser turns \( back into a bracket and \n
    // into a real line feed, and the euro sign arrives as the single byte 0x80.
    EXPECT_EQ(ops[0].operands()[0].asString()->bytes(), bytesOf("(nested) \\ \x80\n"));
}

// The encoder and the glyph name tables must be inverses for codes 128 to 159, the range where
// WinAnsi departs from Latin-1. Code to name to character to code has to end where it began; codes
// without a glyph name are skipped.
TEST(WinAnsiCodes, HighCodesAgreeWithTheGlyphTables) {
    for (std::int64_t code = 128; code < 160; ++code) {
        const auto name = winAnsiGlyphName(code);
        if (!name) continue;
        const auto unicode = glyphNameUnicode(*name);
        ASSERT_TRUE(unicode) << *name;
        EXPECT_EQ(winAnsiCodeOf(*unicode), code) << *name;
    }
    EXPECT_EQ(winAnsiCodeOf(u'A'), 'A');
    EXPECT_EQ(winAnsiCodeOf(u'\u00FF'), 0xFF);
    // Code 0x80 belongs to the euro sign, so the control character U+0080 has no code of its own,
    // although U+00FF maps straight to 0xFF.
    EXPECT_FALSE(winAnsiCodeOf(u'\u0080'));
    EXPECT_FALSE(winAnsiCodeOf(u'\u0100'));
}

// The radius is 2 but at most half a side: a width of 3 limits it to 1.5, so the top and bottom
// edges shrink to lines of no length that are still written.
TEST(ContentWriter, RoundedRectangle) {
    ContentWriter w;
    w.roundedRect(0, 0, 3, 10);
    // k is how far a control point lies from the end of its straight edge towards the corner. With
    // r = 1.5 it is about 0.828, so 3 - r + k prints as 2.328, r - k as 0.672 and 10 - r + k as
    // 9.328.
    const double r = 1.5, k = 0.5522847498307936 * r;
    const std::string f = ContentWriter::fmt(3 - r + k);
    EXPECT_EQ(textOf(w), "1.5 0 m\n"
                         "1.5 0 l\n" +
                             f + " 0 3 " + ContentWriter::fmt(r - k) + " 3 1.5 c\n" +
                             "3 8.5 l\n"
                             "3 " + ContentWriter::fmt(10 - r + k) + " " + f + " 10 1.5 10 c\n" +
                             "1.5 10 l\n" + ContentWriter::fmt(r - k) + " 10 0 " + ContentWriter::fmt(10 - r + k) +
                             " 0 8.5 c\n" + "0 1.5 l\n" + "0 " + ContentWriter::fmt(r - k) + " " +
                             ContentWriter::fmt(r - k) + " 0 1.5 0 c\n" + "h\n");

    // An empty rectangle is accepted and writes the full sequence of operators with zero
    // coordinates; only negative sizes are refused.
    ContentWriter zero;
    zero.roundedRect(0, 0, 0, 0);
    EXPECT_EQ(textOf(zero), "0 0 m\n0 0 l\n0 0 0 0 0 0 c\n0 0 l\n0 0 0 0 0 0 c\n0 0 l\n0 0 0 0 0 0 c\n0 0 l\n"
                            "0 0 0 0 0 0 c\nh\n");

    ContentWriter big;
    big.roundedRect(10, 20, 100, 50);
    EXPECT_EQ(textOf(big).substr(0, 8), "12 20 m\n") << "radius 2 for a large rectangle";

    EXPECT_THROW(w.roundedRect(0, 0, -1, 5), std::invalid_argument);
    EXPECT_THROW(w.roundedRect(0, 0, 1, -5), std::invalid_argument);
}

// The first strongly directional character decides; digits and punctuation are passed over. Text
// with no such character counts as left-to-right, and auto_ must resolve to the same answer.
TEST(TextDirection, LooksRtl) {
    struct Row {
        std::u16string text;
        bool rtl;
        const char* why;
    };
    const Row rows[] = {
        {u"123 abc", false, "digits skipped, then Latin"},
        {u"123 \u0627", true, "digits skipped, then Arabic"},
        {u"", false, "empty"},
        {u"!? 42", false, "nothing strong"},
        {u"\u05D0bc", true, "Hebrew first"},
        {u"a\u05D0", false, "Latin first"},
        {u"\U00010900x", true, "a right-to-left character outside the BMP, read as one code point"},
        {u"\u00C9\u05D0", false, "Latin-1 letters are left-to-right"},
    };
    for (const Row& row : rows) {
        EXPECT_EQ(pdfTextLooksRtl(row.text), row.rtl) << row.why;
        EXPECT_EQ(PdfTextDirectionResolution::resolve(PdfTextDirection::auto_, row.text),
                  row.rtl ? PdfTextDirection::rtl : PdfTextDirection::ltr);
    }
    // An explicit direction wins over the content, even when the text points the other way.
    EXPECT_EQ(PdfTextDirectionResolution::resolve(PdfTextDirection::ltr, u"\u05D0"), PdfTextDirection::ltr);
    EXPECT_EQ(PdfTextDirectionResolution::resolve(PdfTextDirection::rtl, u"abc"), PdfTextDirection::rtl);
}

TEST(TextDirection, VisualOrder) {
    struct Row {
        std::u16string text;
        PdfTextDirection direction;
        std::u16string visual;
        const char* why;
    };
    // Input is in reading order, the expected text in the order the glyphs are drawn from left to
    // right. In the bracket row two effects cancel out: reversing the run swaps the brackets, and
    // mirroring each one restores the original look. Surrogate pairs must move as units, or the
    // result would not be valid UTF-16.
    const Row rows[] = {
        {u"abc \u05D0\u05D1\u05D2", PdfTextDirection::rtl, u"\u05D2\u05D1\u05D0 abc", "runs reversed, Hebrew reversed"},
        {u"\u05D0\u05D1\u05D2 123", PdfTextDirection::rtl, u"123 \u05D2\u05D1\u05D0", "digits keep their order"},
        {u"abc \u05D0\u05D1", PdfTextDirection::auto_, u"abc \u05D1\u05D0",
         "auto with a Latin start: the Hebrew word still reads right to left"},
        {u"\u05D0\u05D1 abc", PdfTextDirection::auto_, u"abc \u05D1\u05D0", "auto with a Hebrew start: reordered"},
        {u"\u05D0\u05D1", PdfTextDirection::ltr, u"\u05D1\u05D0", "a left-to-right paragraph still reverses Hebrew"},
        {u"abc def", PdfTextDirection::ltr, u"abc def", "left-to-right text is left as it is"},
        {u"\u05E9\u05DC\u05D5\u05DD Hello World", PdfTextDirection::auto_, u"Hello World \u05DD\u05D5\u05DC\u05E9",
         "the blank between two Latin words keeps them in one left-to-right run"},
        {u"(\u05D0)", PdfTextDirection::rtl, u"(\u05D0)", "brackets mirrored in a right-to-left run"},
        {u"\U00010900\U00010901", PdfTextDirection::rtl, u"\U00010901\U00010900", "pairs stay whole"},
        {u"", PdfTextDirection::rtl, u"", "empty"},
    };
    for (const Row& row : rows) EXPECT_EQ(pdfVisualText(row.text, row.direction), row.visual) << row.why;
}

TEST(StandardMeasure, HelveticaAndWinAnsi) {
    // Widths are in thousandths of the font size: A and B are 667 each, so 1334 * 10 / 1000 =
    // 13.34. In bold they are 722 each, giving 14.44.
    EXPECT_DOUBLE_EQ(measureHelvetica(u"AB", 10), 13.34);
    EXPECT_DOUBLE_EQ(measureHelvetica(u"AB", 10, {.bold = true}), 14.44);
    EXPECT_DOUBLE_EQ(measureHelvetica(u"\u4E2D", 10), 5.56) << "outside WinAnsi: 556";
    EXPECT_DOUBLE_EQ(measureHelvetica(u"", 10), 0.0);
    // The typographic quotes take the widths of codes 147 and 148 (333 each in
    // Helvetica), not the default width.
    EXPECT_DOUBLE_EQ(measureHelvetica(u"\u201C\u201D", 10), 6.66);
    EXPECT_DOUBLE_EQ(measureHelvetica(u"\u2014", 10), 10.0) << "em dash, code 151";
    EXPECT_DOUBLE_EQ(measureStandardText(u"\u2014", PdfStandardFont::courier, 10), 6.0) << "fixed pitch";
    // The expected value comes from the font's own table at code 147, where the left quote sits.
    // Dividing by 100 is the size 10 over 1000 units.
    EXPECT_DOUBLE_EQ(measureStandardText(u"\u201C", PdfStandardFont::times, 10),
                     PdfStandardFont(PdfStandardFont::times).widthOfUnit(147) / 100.0);
}

}  // namespace
}  // namespace pdf
