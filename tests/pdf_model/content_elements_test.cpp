/*
 * Runs short content streams through PdfPageElements and checks the elements that come out: kind,
 * text, resource name, bounds and the range of operations behind them. The fixture builds an
 * in-memory document with two fonts, and interpret() reads a stream against the fixture's current
 * resources, so a test that needs another font or XObject must add it before that call. Operations
 * count from 0 and endOperation is one past the last. Expected text boxes start at the pen
 * position, are as wide as the advances, and reach from 0.2 of the font size below the baseline to
 * one full size above it.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "memory_document.h"
#include "one_page_pdf.h"
#include "pdf_model/content_elements.h"
#include "pdf_model/simple_font.h"
#include "pdf_model/type0_font.h"
#include "pdf_objects/exceptions.h"

namespace pdf {
namespace {

using test::arrayOf;
using test::dictOf;
using test::integer;
using test::MemoryDocument;
using test::nameOf;
using test::rawStream;

// Resources with F1 a simple Helvetica (standard widths, WinAnsiEncoding) and F2
// a composite font whose ToUnicode maps 0x0041 to A and 0x0042 to B, with widths
// 500 for CID 0x41, 700 for 0x42 and 1000 for everything else.
class Interpretation : public ::testing::Test {
protected:
    Interpretation() {
        CosDictionary helvetica = dictOf({{"Type", nameOf("Font")},
                                          {"Subtype", nameOf("Type1")},
                                          {"BaseFont", nameOf("Helvetica")},
                                          {"Encoding", nameOf("WinAnsiEncoding")}});
        // The codespace range makes every code two bytes long. Just two codes have text, so 0x0043
        // and 0x0044 can serve as codes that have a width but read as nothing.
        const std::string cmap =
            "/CIDInit /ProcSet findresource begin 12 dict begin begincmap\n"
            "1 begincodespacerange <0000> <FFFF> endcodespacerange\n"
            "2 beginbfchar <0041> <0041> <0042> <0042> endbfchar\n"
            "endcmap CMapName currentdict /CMap defineresource pop end end\n";
        // In /W a first CID is followed by the widths of consecutive CIDs, so 500 belongs to 0x41
        // and 700 to 0x42. There is no /DW, which leaves the PDF default of 1000 for the rest.
        // Identity-H makes the code and the CID the same number.
        CosDictionary descendant = dictOf({{"Type", nameOf("Font")},
                                           {"Subtype", nameOf("CIDFontType2")},
                                           {"BaseFont", nameOf("Test")},
                                           {"W", arrayOf({integer(0x41), arrayOf({integer(500), integer(700)})})}});
        CosDictionary composite = dictOf({{"Type", nameOf("Font")},
                                          {"Subtype", nameOf("Type0")},
                                          {"BaseFont", nameOf("Test")},
                                          {"Encoding", nameOf("Identity-H")},
                                          {"DescendantFonts", arrayOf({CosObject(doc.add(descendant))})},
                                          {"ToUnicode", CosObject(doc.add(rawStream(bytesOf(cmap))))}});
        // Tests add F3 through fonts after this point and expect interpret() to find it, so
        // resources must share this dictionary and not hold a separate copy.
        fonts = dictOf({{"F1", CosObject(doc.add(helvetica))}, {"F2", CosObject(doc.add(composite))}});
        resources = dictOf({{"Font", fonts}});
    }

    // Tests go on using the result after the temporary content string is gone, so nothing in the
    // result may refer to the bytes of this view.
    PdfPageElements interpret(const std::string& content) {
        return PdfPageElements::ofContent(doc, ByteView(content), resources);
    }
    // A wrong count is reported without ending the test, and at(0) then throws on an empty page.
    // The reference points into page, so a temporary page is good only within the same full
    // expression, as in only(interpret(c.content)).text.
    const PdfContentElement& only(const PdfPageElements& page) {
        EXPECT_EQ(page.elements().size(), 1u);
        return page.elements().at(0);
    }
    // Helvetica's width of a character in points at a size.
    static double helvetica(char16_t c, double size) {
        // Widths are in thousandths of the font size: H is 722, which at size 12 gives 8.664
        // points.
        return static_cast<double>(PdfStandardFont(PdfStandardFont::helvetica).widthOfUnit(c)) / 1000 * size;
    }

    MemoryDocument doc;
    CosDictionary fonts;
    CosDictionary resources;
};

TEST_F(Interpretation, EmptyContent) {
    const PdfPageElements page = interpret("");
    EXPECT_TRUE(page.elements().empty());
    EXPECT_TRUE(page.operations.empty());
    EXPECT_TRUE(page.serialize().empty());
    EXPECT_TRUE(page.contentComplete());
}

// The worked example: one text element with its range, text, name, size and box.
TEST_F(Interpretation, HelloExample) {
    // The operations are BT 0, Tf 1, Td 2, Tj 3 and ET 4, so the element covers the range from 3
    // up to but not including 4.
    const PdfPageElements page = interpret("BT /F1 12 Tf 100 700 Td (Hello) Tj ET");
    const PdfContentElement& e = only(page);
    EXPECT_EQ(e.index, 0);
    EXPECT_EQ(e.kind, PdfElementKind::text);
    EXPECT_EQ(e.firstOperation, 3);
    EXPECT_EQ(e.endOperation, 4);
    EXPECT_EQ(e.text, u"Hello");
    EXPECT_EQ(e.resourceName, "F1");
    ASSERT_TRUE(e.placement);
    EXPECT_EQ(e.placement->fontSize, 12);
    ASSERT_TRUE(e.bounds);
    // The widths of H, e, l, l and o add up to 2278, which is 27.336 points at size 12, so the
    // right edge lies at 127.336. The box hangs 0.2 * 12 = 2.4 below the baseline at 700.
    const double advance = (722.0 + 556 + 222 + 222 + 556) / 1000 * 12;
    EXPECT_EQ(e.bounds->left(), 100);
    EXPECT_EQ(e.bounds->bottom(), 697.6);
    EXPECT_EQ(e.bounds->right(), 100 + advance);
    EXPECT_EQ(e.bounds->top(), 712);
    EXPECT_EQ(e.toString(), "PdfContentElement#0(PdfElementKind.text \"Hello\" /F1 PdfRect(100.0, 697.6, " +
                                realToDiagnosticText(100 + advance) + ", 712.0))");
}

TEST_F(Interpretation, EmptyAndNonStringShows) {
    // An empty string still makes an element, with empty text and no width, while a number makes
    // none. The number's Tj still counts as operation 3, which is why (A) is operation 4.
    const PdfPageElements page = interpret("BT /F1 10 Tf () Tj 5 Tj (A) Tj ET");
    ASSERT_EQ(page.elements().size(), 2u) << "a Tj of a number shows nothing";
    const PdfContentElement& empty = page.elements()[0];
    EXPECT_EQ(empty.text, u"");
    EXPECT_EQ(empty.bounds->width(), 0);
    // The number's Tj left the text matrix alone: A starts at 0.
    EXPECT_EQ(page.elements()[1].bounds->left(), 0);
    EXPECT_EQ(page.elements()[1].firstOperation, 4);
}

TEST_F(Interpretation, TjArrayMovesByWidthsAndAdjustments) {
    // A number in a TJ array is subtracted in thousandths of the font size, so -1000 at size 10
    // moves the pen 10 points to the right. That move is part of the element's width and of the
    // start of the next one.
    const PdfPageElements page = interpret("BT /F1 10 Tf [(A) -1000 (B)] TJ (C) Tj ET");
    ASSERT_EQ(page.elements().size(), 2u);
    EXPECT_EQ(page.elements()[0].text, u"A B") << "a gap of a whole size reads as a word space";
    const double moved = helvetica('A', 10) + helvetica('B', 10) + 10;
    EXPECT_DOUBLE_EQ(page.elements()[0].bounds->right(), moved);
    EXPECT_DOUBLE_EQ(page.elements()[1].bounds->left(), moved);

    // The -500 moves the pen 5 points before (C). The last TJ holds a number and a name but no
    // string, so the count stays at one.
    const PdfPageElements numbers = interpret("BT /F1 10 Tf [-500] TJ (C) Tj [1 /x] TJ ET");
    ASSERT_EQ(numbers.elements().size(), 1u) << "a TJ without strings adds no element but still moves";
    EXPECT_DOUBLE_EQ(numbers.elements()[0].bounds->left(), 5);
}

// A glyph that reads as nothing (a name no list knows) sits where TeX put a
// ligature: the word gap before it still reads as a space before the next word.
TEST_F(Interpretation, AWordGapReadsAcrossAGlyphWithoutText) {
    // Code 1 gets the unknown glyph name, and the other codes keep their WinAnsiEncoding meaning,
    // so one string can mix readable letters with the silent glyph.
    CosDictionary encoding = dictOf({{"Type", nameOf("Encoding")},
                                     {"BaseEncoding", nameOf("WinAnsiEncoding")},
                                     {"Differences", arrayOf({integer(1), nameOf("g0815")})}});
    fonts.set("F3", CosObject(doc.add(dictOf({{"Type", nameOf("Font")},
                                              {"Subtype", nameOf("Type1")},
                                              {"BaseFont", nameOf("Helvetica")},
                                              {"Encoding", encoding}}))));
    // The first two cases put the gap before the silent glyph or on both sides of it. In the third
    // there is no gap, and the glyph's own width must not be taken for one. In the last the gap
    // comes before any text has been read, so no leading space appears.
    const struct {
        const char* content;
        std::u16string text;
    } cases[] = {
        {"BT /F3 10 Tf [(FIR) -333 <01> (lter)] TJ ET", u"FIR lter"},
        {"BT /F3 10 Tf [(FIR) -200 <01> -200 (lter)] TJ ET", u"FIR lter"},
        {"BT /F3 10 Tf [(FIR) <01> (lter)] TJ ET", u"FIRlter"},
        {"BT /F3 10 Tf [<01> -333 (lter)] TJ ET", u"lter"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.content);
        EXPECT_EQ(only(interpret(c.content)).text, c.text);
    }
}

TEST_F(Interpretation, ScaleAndRise) {
    const PdfPageElements plain = interpret("BT /F1 10 Tf (MM) Tj ET");
    // Tz 50 halves the horizontal advance alone. Ts 3 lifts the whole box by 3 points, so the
    // bottom moves while the height stays.
    const PdfPageElements scaled = interpret("BT /F1 10 Tf 50 Tz 3 Ts (MM) Tj ET");
    const PdfRect a = *plain.elements()[0].bounds, b = *scaled.elements()[0].bounds;
    EXPECT_DOUBLE_EQ(b.width(), a.width() / 2);
    EXPECT_DOUBLE_EQ(b.height(), a.height());
    EXPECT_DOUBLE_EQ(b.bottom(), a.bottom() + 3);
}

TEST_F(Interpretation, Spacing) {
    // Tc adds to every code, Tw only to code 32 of a simple font; both in text
    // space units, scaled like widths.
    const PdfPageElements page = interpret("BT /F1 10 Tf 1 Tc 2 Tw (a b) Tj ET");
    // Three codes take 1 point of character spacing each and the one space takes 2 more: 5.56 * 2
    // + 2.78 + 3 + 2 = 18.9.
    const double expected = helvetica('a', 10) * 2 + helvetica(' ', 10) + 3 * 1 + 2;
    EXPECT_DOUBLE_EQ(page.elements()[0].bounds->width(), expected);
    // In a composite font a two-byte code 0x0020 gets no word spacing.
    const PdfPageElements composite = interpret("BT /F2 10 Tf 1 Tc 2 Tw <0020> Tj ET");
    // CID 0x20 has the default width of 1000, thus 10 points, plus 1 of character spacing. Word
    // spacing would have made it 13.
    EXPECT_DOUBLE_EQ(composite.elements()[0].bounds->width(), 10 + 1);
    // A size of 0 drops the spacing term.
    const PdfPageElements zero = interpret("BT /F1 0 Tf 1 Tc (a) Tj ET");
    EXPECT_EQ(zero.elements()[0].bounds->width(), 0);
}

TEST_F(Interpretation, LineOperators) {
    const PdfPageElements page =
        interpret("BT /F1 10 Tf 14 TL 50 500 Td (a) Tj T* (b) Tj (c) ' 3 1 (d) \" 0 -20 TD (e) Tj T* (f) Tj ET");
    ASSERT_EQ(page.elements().size(), 6u);
    // At size 10 the box reaches 2 points below the baseline, so adding 2 gives back the baseline
    // itself.
    const auto bottom = [&](std::size_t i) { return page.elements()[i].bounds->bottom() + 2; };
    // The baselines follow from the leading: 500, then three steps of 14 for T*, ' and \" down to
    // 458, then TD moves 20 down to 438 and makes 20 the leading for the last T*.
    EXPECT_DOUBLE_EQ(bottom(0), 500);
    EXPECT_DOUBLE_EQ(bottom(1), 486);
    EXPECT_DOUBLE_EQ(bottom(2), 472) << "' moves to the next line first";
    EXPECT_DOUBLE_EQ(bottom(3), 458) << "\" too";
    EXPECT_DOUBLE_EQ(bottom(4), 438);
    EXPECT_DOUBLE_EQ(bottom(5), 418) << "TD set the leading to 20";
    EXPECT_EQ(page.elements()[3].text, u"d");
    // " set word spacing 3 and character spacing 1.
    EXPECT_DOUBLE_EQ(page.elements()[3].bounds->width(), helvetica('d', 10) + 1);
    // The spacing set by \" stays in force for later shows, so e is 1 point wider than its glyph
    // as well.
    EXPECT_DOUBLE_EQ(page.elements()[4].bounds->width(), helvetica('e', 10) + 1);
}

// Ghostscript writes a line as several show operations, each moved along the
// baseline by Td, and opens word gaps with character spacing: such a line is one
// element reading as the page does. A move off the baseline, a gap wider than the
// font size or another font ends it.
TEST_F(Interpretation, ShowOperationsAlongOneLineAreOneElement) {
    // Td moves from the start of the current line and not from where the last show ended. Each
    // case therefore writes the width of the previous text as its move, plus the gap it wants.
    const auto width = [](std::u16string_view text) {
        double sum = 0;
        for (char16_t c : text) sum += helvetica(c, 10);
        return sum;
    };
    const auto n = [](double value) { return realToDiagnosticText(value); };
    // In the character spacing case the move leaves a gap of 3 after \"with\", read as a space,
    // and Tc 2.5 opens another between the comma and p. The pen then stands 2 * 2.5 past the glyph
    // widths of \",p\", but the next Td goes only 2.5 past them, so \"rint\" joins p without a
    // space. The last case shows that two Tj with no move between them stay separate elements.
    const struct {
        const char* name;
        std::string line;
        std::vector<std::u16string> texts;
    } cases[] = {
        {"a word split between two operations",
         "(by def) Tj " + n(width(u"by def")) + " 0 Td (ault) Tj",
         {u"by default"}},
        {"a justified word space between them",
         "(by) Tj " + n(width(u"by") + 3) + " 0 Td 1.2 Tw (name) Tj",
         {u"by name"}},
        {"character spacing opens the word gap, the move goes on in the word",
         "(with) Tj 2.5 Tc " + n(width(u"with") + 3) + " 0 Td (,p) Tj 0 Tc " + n(width(u",p") + 2.5) +
             " 0 Td (rint it) Tj",
         {u"with , print it"}},
        {"a gap wider than the size: a column of its own",
         "(a) Tj " + n(width(u"a") + 10.5) + " 0 Td (b) Tj",
         {u"a", u"b"}},
        {"a move off the baseline", "(a) Tj " + n(width(u"a")) + " -12 Td (b) Tj", {u"a", u"b"}},
        {"another size", "(a) Tj /F1 12 Tf " + n(width(u"a")) + " 0 Td (b) Tj", {u"a", u"b"}},
        {"shown one right after the other", "(a) Tj (b) Tj", {u"a", u"b"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const PdfPageElements page = interpret("BT /F1 10 Tf 100 700 Td " + c.line + " ET");
        // An element with null text is listed as ?, so it can't pass for one with an empty string.
        std::vector<std::u16string> texts;
        for (const PdfContentElement& e : page.elements()) texts.push_back(e.text.value_or(u"?"));
        EXPECT_EQ(texts, c.texts);
    }

    // The element spans the operations of the line and the boxes of all of them.
    const PdfPageElements page = interpret("BT /F1 10 Tf 100 700 Td (by def) Tj 0.5 Tc " + n(width(u"by def")) +
                                           " 0 Td (ault) Tj 0 Tc ET (x) Tj");
    // The line runs from the Tj at operation 3 to the one at 6, with the Tc and Td between them
    // included. The text after ET is operation 9 and makes an element of its own.
    ASSERT_EQ(page.elements().size(), 2u);
    const PdfContentElement& line = page.elements()[0];
    EXPECT_EQ(line.firstOperation, 3);
    EXPECT_EQ(line.endOperation, 7);
    EXPECT_EQ(line.resourceName, "F1");
    EXPECT_DOUBLE_EQ(line.bounds->left(), 100);
    // Character spacing of 0.5 applies to the four letters of \"ault\", and the share of the last
    // letter counts towards the right edge.
    EXPECT_DOUBLE_EQ(line.bounds->right(), 100 + width(u"by default") + 4 * 0.5);
    EXPECT_EQ(page.elements()[1].firstOperation, 9);
}

// LibreOffice writes a line of a complex script in pieces, each placed by a Tm of
// its own along the baseline, with the font set again and the reordered clusters
// under ActualText: the pieces are one element reading the logical text, in
// either kind of font. A Tm off the baseline, another matrix, another font or
// size, or a gap wider than the size ends the line.
TEST_F(Interpretation, PiecesPlacedAlongOneLineByTmAreOneElement) {
    // The Tm positions come from the widths. AB is 5 + 7 = 12 wide, so the piece at 112 abuts,
    // ends at 124, and the one at 130 leaves a gap of 6 that reads as a space. In Helvetica ab
    // ends at 111.12 and cd at 121.68, so no spaces appear. In the last case A ends at 105 and the
    // next piece starts at 115.5, a gap of 10.5 against a size of 10.
    const struct {
        const char* name;
        std::string line;
        std::vector<std::u16string> texts;
    } cases[] = {
        {"composite pieces, one under ActualText",
         "/F2 10 Tf <00410042> Tj /Span <</ActualText (xy)>> BDC 1 0 0 1 112 700 Tm /F2 10 Tf <00420041> Tj EMC "
         "1 0 0 1 130 700 Tm /F2 10 Tf <0041> Tj",
         {u"ABxy A"}},
        {"simple pieces, one under ActualText",
         "/F1 10 Tf (ab) Tj /Span <</ActualText (q)>> BDC 1 0 0 1 111.12 700 Tm /F1 10 Tf (cd) Tj EMC "
         "1 0 0 1 121.68 700 Tm (e) Tj",
         {u"abqe"}},
        {"pieces split by marked content alone",
         "/F2 10 Tf <0041> Tj /Span <</ActualText (z)>> BDC <0042> Tj EMC <0041> Tj",
         {u"AzA"}},
        {"a Tm off the baseline", "/F2 10 Tf <0041> Tj 1 0 0 1 105 688 Tm <0042> Tj", {u"A", u"B"}},
        {"a Tm that scales", "/F2 10 Tf <0041> Tj 2 0 0 2 105 700 Tm <0042> Tj", {u"A", u"B"}},
        {"another size", "/F2 10 Tf <0041> Tj 1 0 0 1 105 700 Tm /F2 12 Tf <0042> Tj", {u"A", u"B"}},
        {"another font", "/F2 10 Tf <0041> Tj 1 0 0 1 105 700 Tm /F1 10 Tf (b) Tj", {u"A", u"b"}},
        {"a gap wider than the size", "/F2 10 Tf <0041> Tj 1 0 0 1 115.5 700 Tm <0042> Tj", {u"A", u"B"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const PdfPageElements page = interpret("BT 1 0 0 1 100 700 Tm " + c.line + " ET");
        std::vector<std::u16string> texts;
        for (const PdfContentElement& e : page.elements()) texts.push_back(e.text.value_or(u"?"));
        EXPECT_EQ(texts, c.texts);
    }

    // The element spans every piece, and the marked content between them.
    const PdfPageElements page = interpret(
        "BT 1 0 0 1 100 700 Tm /F2 10 Tf <00410042> Tj /Span <</ActualText (xy)>> BDC 1 0 0 1 112 700 Tm /F2 10 Tf "
        "<00420041> Tj EMC ET");
    // The shows are operations 3 and 7 with BDC, Tm and Tf between them. The closing EMC is
    // operation 8 and stays outside the range.
    const PdfContentElement& line = only(page);
    EXPECT_EQ(line.firstOperation, 3);
    EXPECT_EQ(line.endOperation, 8);
    EXPECT_DOUBLE_EQ(line.bounds->left(), 100);
    EXPECT_DOUBLE_EQ(line.bounds->right(), 124);
    // The element keeps the text matrix of its first piece, not that of the Tm at 112.
    EXPECT_EQ(line.placement->textMatrix, PdfMatrix(1, 0, 0, 1, 100, 700));
}

// A line our editor wrote switches to a font of its own (UniF…) for the words
// the line's font lacks, and back: the pieces that abut on the baseline are one
// element. Other fonts changing inside a line (another producer's bold word)
// still end it, and so does a gap wider than the size.
TEST_F(Interpretation, ALineOurEditorWroteInSeveralFontsIsOneElement) {
    // UniF1 and F2 are the same font object under two names, so the difference between the joined
    // and the split cases can come from the resource name alone. The replacement has to happen
    // before interpret() is called.
    resources = dictOf({{"Font", dictOf({{"F1", *fonts["F1"]}, {"F2", *fonts["F2"]}, {"UniF1", *fonts["F2"]}})}});
    // In the second case the -333 after A leaves 3.33 points, which read as the space before c. In
    // the last, 30 0 Td counts from the line start at 100 and lands at 130, while ab ended at
    // 111.12: a gap of 18.88 is wider than the size of 10.
    const struct {
        const char* name;
        std::string line;
        std::vector<std::u16string> texts;
    } cases[] = {
        {"a word in our font", "/F1 10 Tf (ab) Tj /UniF1 10 Tf <0041> Tj /F1 10 Tf (c) Tj", {u"abAc"}},
        {"a word gap after it", "/F1 10 Tf (ab ) Tj /UniF1 10 Tf [<0041> -333] TJ /F1 10 Tf (c) Tj", {u"ab A c"}},
        {"beginning in our font", "/UniF1 10 Tf <0041> Tj /F1 10 Tf (b) Tj", {u"Ab"}},
        {"two fonts of another producer", "/F1 10 Tf (ab) Tj /F2 10 Tf <0041> Tj", {u"ab", u"A"}},
        {"our font past a gap wider than the size", "/F1 10 Tf (ab) Tj /UniF1 10 Tf 30 0 Td <0041> Tj", {u"ab", u"A"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const PdfPageElements page = interpret("BT 1 0 0 1 100 700 Tm " + c.line + " ET");
        std::vector<std::u16string> texts;
        for (const PdfContentElement& e : page.elements()) texts.push_back(e.text.value_or(u"?"));
        EXPECT_EQ(texts, c.texts);
    }
}

// Marked content that gives its text: the glyphs inside read as that text once,
// in either kind of font; marked content without it changes nothing.
TEST_F(Interpretation, ActualTextReadsInPlaceOfTheGlyphsItCovers) {
    struct Case {
        const char* content;
        std::u16string text;
    };
    // The text may be a literal string or UTF-16 with a byte order mark, and replaces the glyph
    // text even where the font could give its own. With nested entries the outer one counts, so
    // the third case reads x and not q or both.
    const Case cases[] = {
        {"BT /F1 10 Tf /Span <</ActualText (xy)>> BDC (ab) Tj EMC ET", u"xy"},
        {"BT /F2 10 Tf /Span <</ActualText <feff0928093f>>> BDC <00420041> Tj EMC ET", u"\u0928\u093F"},
        {"BT /F1 10 Tf /Span <</ActualText (x) /Lang (en)>> BDC /Span <</ActualText (q)>> BDC (ab) Tj EMC EMC ET",
         u"x"},
        {"BT /F1 10 Tf /P <</MCID 0>> BDC (ab) Tj EMC /Artifact BMC (c) Tj EMC ET", u"ab"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.content);
        const PdfPageElements page = interpret(c.content);
        ASSERT_FALSE(page.elements().empty());
        // Just the first element is compared, because in the last case the (c) under /Artifact is
        // not part of the first element's text.
        EXPECT_EQ(page.elements().front().text, c.text);
    }
}

TEST_F(Interpretation, CompositeFontCodes) {
    const PdfPageElements page = interpret("BT /F2 10 Tf <0041004200430044FF> Tj ET");
    const PdfContentElement& e = only(page);
    EXPECT_EQ(e.text, u"AB") << "codes without ToUnicode text add nothing; the odd byte is ignored";
    // Codes that read as nothing still advance the pen: 5 + 7 + 10 + 10 = 32 points. The leftover
    // byte FF adds no width.
    EXPECT_DOUBLE_EQ(e.bounds->width(), (500 + 700 + 1000 + 1000) / 100.0);
}

TEST_F(Interpretation, FontsAndMissingResources) {
    // No /Font entry for F9: a simple font without a dictionary. No Tf at all: the
    // same, with a null name and size 0.
    const PdfPageElements page = interpret("BT (x) Tj /F9 10 Tf (x) Tj ET");
    // The show before the first Tf is kept as an element, not dropped, so the fallback font can be
    // checked in both states.
    ASSERT_EQ(page.elements().size(), 2u);
    EXPECT_FALSE(page.elements()[0].resourceName);
    EXPECT_EQ(page.elements()[0].placement->fontSize, 0);
    EXPECT_EQ(page.elements()[1].resourceName, "F9");
    EXPECT_GT(page.elements()[1].bounds->width(), 0);
    // A name operand that is not a name.
    const PdfPageElements numeric = interpret("BT 3 10 Tf (x) Tj ET");
    EXPECT_FALSE(numeric.elements()[0].resourceName);
}

TEST_F(Interpretation, ReferenceCycleInResourcesFails) {
    // Both references are reserved before either object exists, so that each can be set to point
    // at the other. Looking up F3 must then end in an exception and not follow the loop for ever.
    const CosReference a = doc.reserve(), b = doc.reserve();
    doc.set(a, CosObject(b));
    doc.set(b, CosObject(a));
    fonts.set("F3", CosObject(a));
    EXPECT_THROW(interpret("BT /F3 10 Tf (x) Tj ET"), CosParseException);
}

TEST_F(Interpretation, Paths) {
    // The range and the bounds are compared only for rows that expect an element, so the zeros in
    // the clip row are placeholders. An empty bounds means that the element must exist without a
    // box.
    struct Row {
        std::string content;
        bool hasElement;
        std::int64_t first, end;
        std::optional<PdfRect> bounds;
        const char* why;
    };
    // The last row turns the page by 45 degrees. The corner (0, 0) stays put and (10, 10) goes to
    // (0, 20 * s), about 14.14 up, so the box made of these two corners has no width.
    const double s = std::sqrt(0.5);
    // Coordinates are read in pairs and a leftover number is dropped: 3 4 5 6 7 c gives (3, 4) and
    // (5, 6), and with the starting point (1, 2) the box is 1 2 5 6. The range starts at the
    // operation that opened the path, so the m without operands counts as operation 0, while the
    // incomplete re opens nothing and the range starts at 1.
    const Row rows[] = {
        {"10 10 m 20 20 l S", true, 0, 3, PdfRect(10, 10, 20, 20), "line"},
        {"0 0 100 50 re W n", false, 0, 0, std::nullopt, "a clip path paints nothing"},
        {"h f", true, 0, 2, std::nullopt, "no points: no bounds"},
        {"1 2 m 0 0 0 RG 3 4 5 6 7 c f", true, 0, 4, PdfRect(1, 2, 5, 6), "colour operators keep the path open"},
        {"5 5 m 1 1 2 y 9 b*", true, 0, 3, PdfRect(1, 1, 5, 5), "incomplete pairs ignored"},
        {"m 3 4 l S", true, 0, 3, PdfRect(3, 4, 3, 4), "an m without operands still opens the path"},
        {"1 2 re 5 5 m 6 6 l S", true, 1, 4, PdfRect(5, 5, 6, 6), "re with too few operands is skipped"},
        {"q 2 0 0 2 0 0 cm Q 0 0 m 1 1 l S", true, 3, 6, PdfRect(0, 0, 1, 1), "Q restored the matrix"},
        {"0.7071067811865476 0.7071067811865476 -0.7071067811865476 0.7071067811865476 0 0 cm 0 0 10 10 re f", true, 1,
         3, PdfRect(0, 0, 0, 20 * s), "two corners of a rotated rectangle"},
    };
    for (const Row& row : rows) {
        const PdfPageElements page = interpret(row.content);
        ASSERT_EQ(page.elements().size(), row.hasElement ? 1u : 0u) << row.why;
        if (!row.hasElement) continue;
        const PdfContentElement& e = page.elements()[0];
        EXPECT_EQ(e.kind, PdfElementKind::path) << row.why;
        EXPECT_EQ(e.firstOperation, row.first) << row.why;
        EXPECT_EQ(e.endOperation, row.end) << row.why;
        EXPECT_FALSE(e.text);
        EXPECT_FALSE(e.resourceName);
        ASSERT_EQ(e.bounds.has_value(), row.bounds.has_value()) << row.why;
        if (!row.bounds) continue;
        // The rotated row goes through rounded sines, so the edges are compared with a tolerance.
        EXPECT_NEAR(e.bounds->left(), row.bounds->left(), 1e-12) << row.why;
        EXPECT_NEAR(e.bounds->bottom(), row.bounds->bottom(), 1e-12) << row.why;
        EXPECT_NEAR(e.bounds->right(), row.bounds->right(), 1e-12) << row.why;
        EXPECT_NEAR(e.bounds->top(), row.bounds->top(), 1e-12) << row.why;
    }
}

TEST_F(Interpretation, SavedStateKeepsTextMatrix) {
    // Tf and Tm both change inside q, but the text matrix is not part of the saved graphics state,
    // so Q brings back F1 at size 10 and leaves the pen at (300, 400). The two further Q have
    // nothing to restore and are ignored.
    const PdfPageElements page = interpret("BT /F1 10 Tf q /F2 20 Tf 1 0 0 1 300 400 Tm Q (A) Tj Q Q ET");
    const PdfContentElement& e = only(page);
    EXPECT_EQ(e.resourceName, "F1") << "the font came back";
    EXPECT_EQ(e.placement->fontSize, 10);
    EXPECT_EQ(e.bounds->left(), 300) << "the text matrix did not";
    EXPECT_EQ(e.bounds->bottom(), 398);
}

TEST_F(Interpretation, XObjectsInlineImagesAndShadings) {
    // A /Matrix that scales by 3 makes its use visible: with the page's scale of 2 and offset of
    // 10, the /BBox alone ends at 50 * 2 + 10 = 110, and with the matrix it would end at 310.
    CosDictionary form =
        dictOf({{"Type", nameOf("XObject")},
                {"Subtype", nameOf("Form")},
                {"BBox", arrayOf({integer(0), integer(0), integer(50), integer(50)})},
                {"Matrix", arrayOf({integer(3), integer(0), integer(0), integer(3), integer(0), integer(0)})}});
    CosDictionary noBox = dictOf({{"Subtype", nameOf("Form")}});
    CosDictionary image = dictOf({{"Subtype", nameOf("Image")}});
    // The space after \\x80 ends the escape; without it the E of EI would be read as another hex
    // digit. The inline image from BI to EI is a single operation.
    const std::string content =
        "/Im1 Do 2 0 0 2 10 10 cm /Fm1 Do /Fm2 Do /Im2 Do 7 Do BI /W 1 /H 1 /BPC 8 /CS /G ID \x80 EI /Sh1 sh";

    // This runs before /XObject is added below, so it covers resources without that entry. An
    // image fills the unit square, which the later cm turns into 10 10 12 12.
    const PdfPageElements bare = interpret("/Im1 Do");
    EXPECT_EQ(only(bare).kind, PdfElementKind::image) << "no /XObject resources";
    EXPECT_EQ(only(bare).resourceName, "Im1");
    EXPECT_EQ(only(bare).bounds, PdfRect(0, 0, 1, 1));

    resources.set("XObject", dictOf({{"Fm1", CosObject(doc.add(CosStream(form, SharedBytes())))},
                                     {"Fm2", CosObject(doc.add(CosStream(noBox, SharedBytes())))},
                                     {"Im2", CosObject(doc.add(CosStream(image, SharedBytes())))}}));
    const PdfPageElements page = interpret(content);
    ASSERT_EQ(page.elements().size(), 7u);
    const auto& e = page.elements();
    EXPECT_EQ(e[0].kind, PdfElementKind::image);
    EXPECT_EQ(e[0].resourceName, "Im1") << "a name missing from /XObject";
    EXPECT_EQ(e[0].bounds, PdfRect(0, 0, 1, 1));
    EXPECT_EQ(e[1].kind, PdfElementKind::form);
    EXPECT_EQ(e[1].resourceName, "Fm1");
    EXPECT_EQ(e[1].bounds, PdfRect(10, 10, 110, 110)) << "the form's /Matrix is not applied";
    EXPECT_EQ(e[2].kind, PdfElementKind::form);
    EXPECT_FALSE(e[2].bounds) << "a form without /BBox";
    EXPECT_EQ(e[3].kind, PdfElementKind::image);
    EXPECT_EQ(e[3].bounds, PdfRect(10, 10, 12, 12));
    EXPECT_EQ(e[4].kind, PdfElementKind::image);
    EXPECT_FALSE(e[4].resourceName) << "a name operand that is no name";
    EXPECT_EQ(e[5].kind, PdfElementKind::inlineImage);
    EXPECT_FALSE(e[5].resourceName);
    EXPECT_EQ(e[5].bounds, PdfRect(10, 10, 12, 12));
    EXPECT_EQ(e[6].kind, PdfElementKind::shading);
    EXPECT_FALSE(e[6].bounds);
    EXPECT_FALSE(e[6].resourceName);
    // Each element here comes from exactly one operation. The cm makes no element, so from the
    // second element on the index and the operation number differ.
    for (std::size_t i = 0; i < e.size(); ++i) {
        EXPECT_EQ(e[i].index, static_cast<std::int64_t>(i));
        EXPECT_EQ(e[i].endOperation, e[i].firstOperation + 1);
    }
    EXPECT_EQ(e[6].toString(), "PdfContentElement#6(PdfElementKind.shading)");
    EXPECT_EQ(e[1].toString(), "PdfContentElement#1(PdfElementKind.form /Fm1 PdfRect(10.0, 10.0, 110.0, 110.0))");
}

TEST_F(Interpretation, SerializeWritesTheCurrentOperations) {
    // The operations can be edited by the caller, and serialize() reads them as they are at that
    // moment, one per line with the operands before the operator. The elements were worked out
    // when the content was interpreted, so after an edit they describe the old content until it is
    // interpreted again.
    PdfPageElements page = interpret("BT /F1 12 Tf 100 700 Td (Hello) Tj ET");
    EXPECT_EQ(page.serialize(), bytesOf("BT\n/F1 12 Tf\n100 700 Td\n(Hello) Tj\nET\n"));
    page.operations.clear();
    page.operations.emplace_back("Tj", std::vector<CosObject>{CosString(bytesOf("Bye"))});
    EXPECT_EQ(page.serialize(), bytesOf("(Bye) Tj\n"));
    EXPECT_EQ(page.elements().size(), 1u);
    EXPECT_EQ(page.elements()[0].text, u"Hello") << "elements stay as they were";
}

TEST_F(Interpretation, UnbalancedStateAndSyntaxErrors) {
    // A Q without a matching q is ignored and a q left open at the end does no harm. A dictionary
    // that never closes is a syntax error and throws, so no partial page comes back.
    EXPECT_EQ(interpret("Q Q q q 0 0 m 1 1 l S").elements().size(), 1u);
    EXPECT_THROW(interpret("<< /A"), CosParseException);
}

}  // namespace
}  // namespace pdf
