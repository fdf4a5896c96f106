// The page reader: characters with their facts, generated spaces and line ends,
// words, the page-object tree with forms and clips, and the page limits.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "../pdf_objects/test_pdf.h"
#include "pdf_model/content_elements.h"
#include "pdf_model/document.h"
#include "pdf_model/page_text.h"
#include "pdf_model/page_words.h"

namespace pdf {
namespace {

// There is no /Widths here, so advances come from the metrics of the standard font.
const std::string kHelvetica = "<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica /Encoding /WinAnsiEncoding >>";

// One page (object 3) with these resources and content (object 4); `more` from 5 on.
std::unique_ptr<PdfDocument> onePage(const std::string& resources, const std::string& content,
                                     const std::vector<testpdf::Object>& more = {}) {
    // The content is stored without a filter, so the operators in a test are the very bytes the
    // reader parses. Object numbers 1 to 4 are taken.
    std::vector<testpdf::Object> objects = {
        {1, "<< /Type /Catalog /Pages 2 0 R >>"},
        {2, "<< /Type /Pages /Kids [3 0 R] /Count 1 >>"},
        {3,
         "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] /Resources << " + resources + " >> /Contents 4 0 R >>"},
        {4, testpdf::stream("", content)},
    };
    objects.insert(objects.end(), more.begin(), more.end());
    return PdfDocument::open(testpdf::bytes(testpdf::classic(objects, "/Root 1 0 R").text));
}

PdfPageText readPage(PdfDocument& document, PdfPageTextLimits limits = {}) {
    PdfPageTextReader reader(document, limits);
    return reader.read(0);
}

// Generated spaces and line ends are part of the result, so comparisons with it check the layout
// decisions as well as the mapped characters.
std::u32string unicodeOf(const PdfPageText& text) {
    std::u32string out;
    for (const PdfPageChar& c : text.chars) out += c.unicode;
    return out;
}

TEST(PageText, CharactersCarryTheirFontPlacementColourAndObject) {
    auto document = onePage("/Font << /F1 5 0 R >> /ExtGState << /Half << /ca 0.5 >> >>",
                            "BT 1 0 0 rg /Half gs /F1 10 Tf 50 Tz 100 700 Td (AB) Tj 2 Tr (C) Tj ET",
                            {{5,
                              "<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica-Bold /Encoding /WinAnsiEncoding "
                              "/FontDescriptor 6 0 R >>"},
                             {6,
                              "<< /Type /FontDescriptor /FontName /Helvetica-Bold /Flags 262176 /FontWeight 700 "
                              "/Ascent 700 /Descent -200 >>"}});
    const PdfPageText text = readPage(*document);
    // The later checks index into chars, so a wrong length has to end the test here.
    ASSERT_EQ(unicodeOf(text), U"ABC");
    ASSERT_EQ(text.fonts.size(), 1u);
    EXPECT_EQ(text.fonts[0].name, "Helvetica-Bold");
    EXPECT_EQ(text.fonts[0].flags, 262176);
    EXPECT_EQ(text.fonts[0].weight, 700);

    const PdfPageChar& a = text.chars[0];
    EXPECT_FALSE(a.generated);
    EXPECT_EQ(a.fontSize, 10);
    // The colour is packed as alpha, red, green, blue. The fill opacity 0.5 gives 127.5 of 255,
    // rounded up to 0x80, and "1 0 0 rg" gives full red.
    EXPECT_EQ(a.fillColor, 0x80FF0000u);
    EXPECT_EQ(a.renderMode, 0);
    // The horizontal scaling of 50 percent is in the matrix as 0.5, but the font size is not: it
    // is reported apart as 10.
    EXPECT_EQ(a.matrix, PdfMatrix(0.5, 0, 0, 1, 100, 700));
    EXPECT_DOUBLE_EQ(a.origin.x, 100);
    EXPECT_DOUBLE_EQ(a.origin.y, 700);
    // Helvetica-Bold's A is 722 wide; Tz 50 halves it. The box runs from the
    // descriptor's descent to its ascent.
    EXPECT_NEAR(a.box.left(), 100, 1e-9);
    EXPECT_NEAR(a.box.right(), 100 + 7.22 * 0.5, 1e-9);
    // The descriptor's values are thousandths of the font size: 700 - 0.2 * 10 is 698 and 700 +
    // 0.7 * 10 is 707.
    EXPECT_NEAR(a.box.bottom(), 698, 1e-9);
    EXPECT_NEAR(a.box.top(), 707, 1e-9);
    EXPECT_NEAR(text.chars[1].origin.x, a.box.right(), 1e-9);

    // One text object per text-showing operation.
    EXPECT_EQ(text.chars[0].textObject, text.chars[1].textObject);
    // C has its own Tj, so it starts a new object even though font and baseline are unchanged.
    EXPECT_NE(text.chars[1].textObject, text.chars[2].textObject);
    EXPECT_EQ(text.chars[2].renderMode, 2);
    // textObject is an index into text.objects. The object points back with firstChar and
    // charCount, a range in text.chars, so the two directions have to agree.
    const PdfPageObject& first = text.objects[static_cast<std::size_t>(a.textObject)];
    EXPECT_EQ(first.kind, PdfPageObjectKind::text);
    EXPECT_EQ(first.resourceName, "F1");
    EXPECT_EQ(first.firstChar, 0);
    EXPECT_EQ(first.charCount, 2);
}

// The text of a show operation, as the editing tools find it, reads a TJ gap as a
// word space exactly where the page reader generates one: the same line of TeX
// output reads "Version 2022-09-08" in both.
TEST(PageText, ElementTextsReadWordGapsAsThePageReaderDoes) {
    struct Case {
        const char* content;
        const char16_t* text;
    };
    // The limit lies between 149 and 151 thousandths of the font size, measured after horizontal
    // scaling: -250 at 50 percent is a gap of 125 and joins, while -120 at 150 percent is 180 and
    // separates. Adjustments in a row add up, so -100 -100 counts as 200. A stored space on either
    // side of the gap keeps a second one from being made, and gaps before the first or after the
    // last string make none.
    const Case cases[] = {
        {"[(V) 83 (ersion) -333 (2022-09-08)] TJ", u"Version 2022-09-08"},
        {"[(a) -151 (b)] TJ", u"a b"},
        {"[(a) -149 (b)] TJ", u"ab"},
        {"[(a) -100 -100 (b)] TJ", u"a b"},
        {"[(a ) -400 (b)] TJ", u"a b"},
        {"[(a) -400 ( b)] TJ", u"a b"},
        {"50 Tz [(a) -250 (b)] TJ", u"ab"},
        {"150 Tz [(a) -120 (b)] TJ", u"a b"},
        {"[-500 (a) (b) -500] TJ", u"ab"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.content);
        auto document = onePage("/Font << /F1 5 0 R >>", std::string("BT /F1 10 Tf 72 700 Td ") + c.content + " ET",
                                {{5, kHelvetica}});
        const PdfPageElements elements = PdfPageElements::of(*document, 0);
        // One show operation is one element, so a TJ array with several strings must not be split.
        ASSERT_EQ(elements.elements().size(), 1u);
        EXPECT_EQ(elements.elements()[0].text, std::u16string(c.text));
        std::u16string read;
        // The page reader gives UTF-32 characters and the elements give UTF-16, so the former are
        // converted to allow the comparison.
        for (char32_t unit : unicodeOf(readPage(*document))) read += PdfPageText::utf16(unit);
        EXPECT_EQ(read, std::u16string(c.text));
    }
}

TEST(PageText, GeneratedSpacesAndLineEndsFollowTheLayout) {
    // At 10 points the -20 is a gap of 0.2 and the -400 one of 4. "(g h)" starts where "ef" ended,
    // so they form "efg". Td counts from the start of the line, which puts "next" at 72, 686.
    auto document = onePage("/Font << /F1 5 0 R >>",
                            "BT /F1 10 Tf 72 700 Td [(ab) -20 (cd) -400 (ef)] TJ (g h) Tj 0 -14 Td (next) Tj ET "
                            "BT /F1 10 Tf 72 600 Td (x) Tj ET",
                            {{5, kHelvetica}});
    const PdfPageText text = readPage(*document);
    // A small kerning gap joins, a large one makes a space; a stored space is kept
    // without a generated one beside it; each new line gets CR LF.
    EXPECT_EQ(unicodeOf(text), U"abcd efg h\r\nnext\r\nx");
    std::vector<bool> generated;
    for (const PdfPageChar& c : text.chars) generated.push_back(c.generated);
    // Positions in the expected text: 0 to 3 are "abcd", 4 the first space, 5 to 7 "efg", 8 the
    // second space, 9 "h", 10 and 11 the CR and LF.
    EXPECT_TRUE(generated[4]);   // the space from -400
    EXPECT_FALSE(generated[8]);  // the stored space
    EXPECT_TRUE(generated[10] && generated[11]);
    // A generated character was shown by no operation, so it has no text object; code that uses
    // textObject as an index must check for -1 first.
    EXPECT_EQ(text.chars[4].textObject, -1);

    const PdfPageWords words = PdfPageWords::of(text);
    std::vector<std::u16string> texts;
    for (const PdfTextFragment& f : words.fragments)
        if (!f.whiteSpace) texts.emplace_back(words.textOf(f));
    EXPECT_EQ(texts, (std::vector<std::u16string>{u"abcd", u"efg", u"h", u"next", u"x"}));
    EXPECT_EQ(words.text, u"abcd efg h\r\nnext\r\nx");
    // Fragments cover the whole text in order.
    std::size_t at = 0;
    for (const PdfTextFragment& f : words.fragments) {
        // Each fragment has to begin where the one before ended, white space and line ends
        // included. A gap or an overlap would make the offsets useless for finding a place in
        // words.text.
        EXPECT_EQ(f.start, at);
        at += f.length;
    }
    EXPECT_EQ(at, words.text.size());
}

TEST(PageText, GlyphsThatShowSeveralCharactersShareTheirAdvance) {
    // Code 1 shows "fi" through the ToUnicode map.
    const std::string cmap =
        "/CIDInit /ProcSet findresource begin 12 dict begin begincmap 1 begincodespacerange <00> <FF> "
        "endcodespacerange "
        "2 beginbfchar <01> <00660069> <41> <0041> endbfchar endcmap end end";
    // /Widths starts at /FirstChar 1, so the list needs 65 entries to reach code 65: 600 for code
    // 1, zeros for 2 to 64, and 700 for "A".
    std::string widths = "600 ";
    for (int code = 2; code < 65; ++code) widths += "0 ";
    widths += "700";
    auto document =
        onePage("/Font << /F1 5 0 R >>", "BT /F1 10 Tf 0 0 Td <0141> Tj ET",
                {{5, "<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica /FirstChar 1 /LastChar 65 /Widths [" +
                         widths + "] /ToUnicode 6 0 R >>"},
                 {6, testpdf::stream("", cmap)}});
    const PdfPageText text = readPage(*document);
    // Three characters come from two glyphs, since the map gives code 1 two UTF-16 units, 0066 and
    // 0069.
    ASSERT_EQ(unicodeOf(text), U"fiA");
    EXPECT_NEAR(text.chars[0].box.left(), 0, 1e-9);
    // The glyph advances 600 thousandths of 10 points, which is 6. Its two characters split that
    // evenly: "f" from 0 to 3 and "i" from 3 to 6.
    EXPECT_NEAR(text.chars[0].box.right(), 3, 1e-9);
    EXPECT_NEAR(text.chars[1].box.left(), 3, 1e-9);
    EXPECT_NEAR(text.chars[1].box.right(), 6, 1e-9);
    EXPECT_EQ(text.chars[0].textObject, text.chars[2].textObject);
    // The pen moves once for the whole glyph. Counting the advance for each of its characters
    // would put "A" at 12.
    EXPECT_NEAR(text.chars[2].origin.x, 6, 1e-9);
}

// Glyph names of the whole glyph list, their parts and their uni forms give their
// text; words spell a ligature out as its letters.
TEST(PageText, GlyphNamesGiveTheirTextAndWordsSpellLigaturesOut) {
    auto document =
        onePage("/Font << /F1 5 0 R >>", "BT /F1 10 Tf 72 700 Td <6469016572656E74 20 6502030405060708C8> Tj ET",
                {{5,
                  "<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica /Encoding << /BaseEncoding "
                  "/WinAnsiEncoding /Differences [1 /ff /ffi /ffl /f_f_i /uni00410042 /u1D400 /e.sc "
                  "/Gamma 200 /a] >> >>"}});
    const PdfPageText text = readPage(*document);
    // Codes 1 to 8 take the names in the order of /Differences, and the number 200 restarts the
    // count, so C8 is /a. /ff, /ffi and /ffl give single ligature characters, while /f_f_i is
    // split at its underscores into three letters. The uni name holds two characters of four
    // digits each, the u name one beyond 16 bits, and the ".sc" suffix is dropped.
    EXPECT_EQ(unicodeOf(text), U"di\uFB00erent e\uFB03\uFB04ffiAB\U0001D400e\u0393a");
    for (const PdfPageChar& c : text.chars) EXPECT_FALSE(c.unicodeMapError);
    const PdfPageWords words = PdfPageWords::of(text);
    std::vector<std::u16string> texts;
    for (const PdfTextFragment& f : words.fragments)
        if (!f.whiteSpace) texts.emplace_back(words.textOf(f));
    // Spelling out happens in the words and not in the page's characters, which still hold the
    // ligature code points checked above. U+1D400 stays as it is, as a surrogate pair.
    EXPECT_EQ(texts, (std::vector<std::u16string>{u"different", u"effifflffiAB\U0001D400e\u0393a"}));
    // The fragments are the first word, the space and the second word.
    ASSERT_EQ(words.fragments.size(), 3u);
    // The first word: eight characters, one of them the ligature, give nine code units.
    EXPECT_EQ(words.fragments[0].charCount, 8u);
    // Because of this difference, an offset in words.text cannot be used as an index into the
    // page's characters.
    EXPECT_EQ(words.fragments[0].length, 9u);
}

// A standard font without /Widths advances a glyph by the glyph's own width, not by
// what the table holds for its code: "office" whose "ffi" comes from another font
// run, each run shown at its place, reads as one word.
TEST(PageText, AStandardFontsGlyphNamedAwayFromItsPlaceAdvancesByItsOwnWidth) {
    // Codes 1 and 2 are not the usual places of these glyphs, so a width looked up by code would
    // be that of something else.
    const std::string times =
        "<< /Type /Font /Subtype /Type1 /BaseFont /Times-Roman /Encoding << /Differences [1 /ffi /a] >> >>";
    struct Case {
        const char* content;
        const char32_t* text;
        double right;  // of the second glyph
    };
    // Times: f 333, i 278, a 444; Helvetica o 556 (5.56 at 10 points).
    const Case cases[] = {
        {"BT /F1 10 Tf 72 700 Td (o) Tj ET BT /F2 10 Tf 77.56 700 Td <01> Tj ET BT /F1 10 Tf 85.89 700 Td (ce) Tj ET",
         U"o\uFB03ce", 77.56 + 9.44},
        {"BT /F1 10 Tf 72 700 Td (o) Tj /F2 10 Tf <01> Tj /F1 10 Tf (ce) Tj ET", U"o\uFB03ce", 77.56 + 9.44},
        {"BT /F1 10 Tf 72 700 Td (o) Tj /F2 10 Tf <02> Tj ET", U"oa", 77.56 + 4.44},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.content);
        auto document = onePage("/Font << /F1 5 0 R /F2 6 0 R >>", c.content, {{5, kHelvetica}, {6, times}});
        const PdfPageText text = readPage(*document);
        EXPECT_EQ(unicodeOf(text), std::u32string(c.text));
        // The second glyph's box is read next, so there must be one.
        ASSERT_GE(text.chars.size(), 2u);
        EXPECT_NEAR(text.chars[1].box.right(), c.right, 1e-9);
    }
    // Every glyph of Courier, its ligatures too, is 600 units wide.
    auto courier = onePage("/Font << /F1 5 0 R >>", "BT /F1 10 Tf 72 700 Td <0102> Tj ET",
                           {{5,
                             "<< /Type /Font /Subtype /Type1 /BaseFont /Courier /Encoding << /Differences [1 /ffi "
                             "/a] >> >>"}});
    const PdfPageText typed = readPage(*courier);
    ASSERT_EQ(unicodeOf(typed), U"\uFB03a");
    // The ligature takes one cell of 6 points, from 72 to 78. Adding up the widths of its three
    // letters, as for Times, would give 90.
    EXPECT_NEAR(typed.chars[0].box.right(), 78, 1e-9);
    EXPECT_NEAR(typed.chars[1].box.right(), 84, 1e-9);
}

TEST(PageText, DirectionsOfWordsFollowTheBaselineAndTheWritingMode) {
    // The first three words use the same horizontal font and differ in the text matrix: unturned,
    // a quarter turn and a half turn. The fourth is not turned at all, and its direction comes
    // from the font's Identity-V encoding.
    auto document = onePage("/Font << /F1 5 0 R /F2 6 0 R >>",
                            "BT /F1 10 Tf 100 700 Td (across) Tj ET "
                            "BT /F1 10 Tf 0 1 -1 0 300 300 Tm (up) Tj ET "
                            "BT /F1 10 Tf -1 0 0 -1 400 100 Tm (back) Tj ET "
                            "BT /F2 10 Tf 500 500 Td <00410042> Tj ET",
                            {{5, kHelvetica},
                             {6,
                              "<< /Type /Font /Subtype /Type0 /BaseFont /Cjk /Encoding /Identity-V "
                              "/DescendantFonts [7 0 R] >>"},
                             {7, "<< /Type /Font /Subtype /CIDFontType2 /BaseFont /Cjk /DW 1000 >>"}});
    const PdfPageText text = readPage(*document);
    const PdfPageWords words = PdfPageWords::of(text);
    // The fourth word has no known characters, yet it must count as a word and not as white space,
    // or there would be three entries here.
    std::vector<std::pair<std::u16string, PdfTextDirection>> found;
    for (const PdfTextFragment& f : words.fragments)
        if (!f.whiteSpace) found.emplace_back(words.textOf(f), f.direction);
    ASSERT_EQ(found.size(), 4u);
    EXPECT_EQ(found[0].second, PdfTextDirection::leftToRight);
    EXPECT_EQ(found[1].second, PdfTextDirection::vertical);
    EXPECT_EQ(found[2].second, PdfTextDirection::rightToLeft);
    EXPECT_EQ(found[3].second, PdfTextDirection::vertical);
    // The vertical font moves down one em per glyph (no ToUnicode: unmapped).
    const PdfPageChar& second = text.chars[text.chars.size() - 1];
    EXPECT_TRUE(second.unicodeMapError);
    EXPECT_NEAR(second.box.top(), 490, 1e-9);
    EXPECT_NEAR(second.box.bottom(), 480, 1e-9);
    // Fonts are listed as they are used, and the vertical one is shown last.
    EXPECT_TRUE(text.fonts.back().vertical);
}

TEST(PageText, FormsNestWithTheirMatricesAndClipsAreKeptAsSegments) {
    auto document =
        onePage("/Font << /F1 5 0 R >> /XObject << /Fm 6 0 R >>",
                "q 10 10 200 100 re W n 2 0 0 2 50 60 cm /Fm Do Q 0 0 m 10 0 l 10 10 l h S",
                {{5, kHelvetica},
                 {6, testpdf::stream("/Type /XObject /Subtype /Form /BBox [0 0 100 50] /Matrix [1 0 0 1 5 0] "
                                     "/Resources << /Font << /F1 5 0 R >> >>",
                                     "0 0 20 20 re W* n BT /F1 10 Tf 1 2 Td (in) Tj ET /Im Do")}});
    const PdfPageText text = readPage(*document);
    // pageObjects holds the top level: the form and the stroked path. What the form draws is
    // reached through its children, while objects holds all levels together.
    ASSERT_EQ(text.pageObjects.size(), 2u);
    const PdfPageObject& form = text.objects[static_cast<std::size_t>(text.pageObjects[0])];
    EXPECT_EQ(form.kind, PdfPageObjectKind::form);
    EXPECT_EQ(form.resourceName, "Fm");
    // The form's own matrix applies first and the page's cm after it: the shift of 5 is doubled
    // and added to 50, which gives 60 across; upwards it stays at 60.
    EXPECT_EQ(form.matrix, PdfMatrix(2, 0, 0, 2, 60, 60));
    ASSERT_TRUE(form.bounds);
    // This is the /BBox of 100 by 50, doubled and moved to 60, 60. It reaches past the page's
    // clip, which ends at 210, 110, so bounds do not take the clip into account.
    EXPECT_EQ(*form.bounds, PdfRect(60, 60, 260, 160));
    ASSERT_GE(form.clip, 0);
    const PdfClipSet& pageClip = text.clips[static_cast<std::size_t>(form.clip)];
    ASSERT_EQ(pageClip.paths.size(), 1u);
    // A rectangle becomes a move and three lines, with the closing marked on the last line instead
    // of in a fifth segment. Segment 2 is the corner opposite the start: 10 + 200 and 10 + 100.
    ASSERT_EQ(pageClip.paths[0].segments.size(), 4u);
    EXPECT_EQ(pageClip.paths[0].segments[0].kind, PdfPathSegmentKind::moveTo);
    EXPECT_EQ(pageClip.paths[0].segments[2].point, (PdfPoint{210, 110}));
    EXPECT_TRUE(pageClip.paths[0].segments[3].close);

    // The children are the text and the /Im drawing. The rectangle that ends in "n" paints nothing
    // and becomes a clip instead of an object.
    ASSERT_EQ(form.children.size(), 2u);
    const PdfPageObject& inner = text.objects[static_cast<std::size_t>(form.children[0])];
    EXPECT_EQ(inner.kind, PdfPageObjectKind::text);
    EXPECT_EQ(inner.parent, text.pageObjects[0]);
    EXPECT_EQ(inner.depth, 1);
    // Coordinates of the inner objects stay in the form's space, and toPage is what brings them to
    // the page.
    EXPECT_EQ(inner.toPage, form.matrix);
    // The clip inside the form is in the form's space and even-odd.
    ASSERT_GE(inner.clip, 0);
    EXPECT_TRUE(text.clips[static_cast<std::size_t>(inner.clip)].paths[0].evenOdd);
    // The corner is still 20, 20 here; on the page it would be 100, 100.
    EXPECT_EQ(text.clips[static_cast<std::size_t>(inner.clip)].paths[0].segments[2].point, (PdfPoint{20, 20}));
    // The characters are placed on the page through the form's matrix.
    ASSERT_FALSE(text.chars.empty());
    // The text position 1, 2 goes through the form's matrix: 2 * 1 + 60 is 62 and 2 * 2 + 60 is
    // 64.
    EXPECT_NEAR(text.chars[0].origin.x, 62, 1e-9);
    EXPECT_NEAR(text.chars[0].origin.y, 64, 1e-9);
    EXPECT_NEAR(text.chars[0].matrix.a(), 2, 1e-9);
    // The form's resources have no /XObject entry for /Im, but the drawing still leaves an object
    // in the tree.
    EXPECT_EQ(text.objects[static_cast<std::size_t>(form.children[1])].kind, PdfPageObjectKind::image);

    const PdfPageObject& path = text.objects[static_cast<std::size_t>(text.pageObjects[1])];
    EXPECT_EQ(path.kind, PdfPageObjectKind::path);
    EXPECT_EQ(path.clip, -1);  // Q ended the clip
    // The path object's bounds do hold a value, and they span its three corners.
    EXPECT_EQ(*path.bounds, PdfRect(0, 0, 10, 10));
}

// Forms nested `depth` deep: form k draws form k + 1.
std::unique_ptr<PdfDocument> nestedForms(int depth, bool recursive = false) {
    std::vector<testpdf::Object> more;
    for (int k = 0; k < depth; ++k) {
        const int number = 5 + k;
        // With recursive set, the last form names object 5, the first one, again: for a depth of 3
        // the chain is 5, 6, 7, 5.
        const int next = recursive && k == depth - 1 ? 5 : number + 1;
        // The innermost form paints a rectangle and needs no resources, which ends the chain.
        const bool last = k == depth - 1 && !recursive;
        more.push_back({number, testpdf::stream(
                                    "/Type /XObject /Subtype /Form /BBox [0 0 10 10]" +
                                        (last ? std::string()
                                              : " /Resources << /XObject << /F " + std::to_string(next) + " 0 R >> >>"),
                                    last ? std::string("0 0 1 1 re f") : std::string("/F Do"))});
    }
    return onePage("/XObject << /F 5 0 R >>", "/F Do", more);
}

TEST(PageText, LimitsFailThePageWithTheirMessages) {
    // 24 levels are the most that can be read; the next call checks that one more fails.
    EXPECT_NO_THROW(readPage(*nestedForms(24)));
    try {
        readPage(*nestedForms(25));
        FAIL() << "25 nested forms were read";
    } catch (const PdfPageContentException& e) {
        EXPECT_EQ(e.kind(), PdfPageContentException::Kind::invalidContent);
        EXPECT_STREQ(e.what(), "The PDF artwork has too many nested forms");
    }
    try {
        // Three forms are far below the nesting limit, so the distinct message shows that the loop
        // itself is recognised.
        readPage(*nestedForms(3, true));
        FAIL() << "a form that draws itself was read";
    } catch (const PdfPageContentException& e) {
        EXPECT_STREQ(e.what(), "The PDF artwork contains a recursive form");
    }
    // A form drawn twice side by side is no recursion.
    auto twice = onePage("/XObject << /F 5 0 R >>", "/F Do /F Do",
                         {{5, testpdf::stream("/Type /XObject /Subtype /Form /BBox [0 0 1 1]", "0 0 1 1 re f")}});
    // The second drawing is not merged with the first: two forms with one path each make four
    // objects. The check for recursion therefore looks at the forms being drawn at the moment, not
    // at those drawn before.
    EXPECT_EQ(readPage(*twice).objects.size(), 4u);

    std::string many;
    for (int i = 0; i < 11; ++i) many += "0 0 1 1 re f ";
    auto crowded = onePage("", many);
    PdfPageTextLimits limits;
    // The limit is the highest number allowed, not the first refused: eleven rectangles pass with
    // 11 and fail with 10.
    limits.maxObjects = 11;
    EXPECT_NO_THROW(readPage(*crowded, limits));
    limits.maxObjects = 10;
    EXPECT_THROW(readPage(*crowded, limits), PdfPageContentException);
}

TEST(PageText, ClipsBeyondTheirLimitsCarryTheFailure) {
    std::string content;
    // There is no q or Q, so each clip adds to the ones before, and the final rectangle is under
    // all 33.
    for (int i = 0; i < 33; ++i) content += "0 0 100 100 re W n ";
    content += "0 0 1 1 re f";
    const PdfPageText text = readPage(*onePage("", content));
    // The W n rectangles are not painted, so the last object is the filled one.
    const PdfPageObject& path = text.objects.back();
    ASSERT_GE(path.clip, 0);
    const PdfClipSet& clip = text.clips[static_cast<std::size_t>(path.clip)];
    // Too many clip paths do not fail the page. The set gives up its paths and carries a message,
    // so a user of the clip must look at failureMessage before taking an empty list to mean that
    // nothing is clipped.
    EXPECT_TRUE(clip.paths.empty());
    EXPECT_EQ(clip.failureMessage, std::optional<std::string>("The PDF clipping geometry could not be verified"));

    // 32 paths are kept; the segment budget counts over the page.
    std::string fits;
    for (int i = 0; i < 32; ++i) fits += "0 0 100 100 re W n ";
    fits += "0 0 1 1 re f";
    const PdfPageText kept = readPage(*onePage("", fits));
    EXPECT_EQ(kept.clips[static_cast<std::size_t>(kept.objects.back().clip)].paths.size(), 32u);
    PdfPageTextLimits limits;
    // At four segments a rectangle, ten rectangles use up this budget, while the content has 32
    // with 128 segments.
    limits.maxClipSegments = 40;
    const PdfPageText budget = readPage(*onePage("", fits), limits);
    EXPECT_TRUE(budget.clips[static_cast<std::size_t>(budget.objects.back().clip)].failureMessage);
}

TEST(PageText, DamagedContentNeverCrashes) {
    // Operators without operands, a missing font, a missing form, strings of the wrong kind.
    auto document =
        onePage("/Font << /F1 9 0 R >>",
                "BT Tf Tj TJ 5 Tz /F1 Tf (x) Tj /F9 12 Tf [1 (y) /z] TJ ET Do /Nope Do cm re W n sh gs", {});
    // /F1 leads to an object that does not exist and /F9 is not in the resources, yet the strings
    // must still give characters.
    const PdfPageText text = readPage(*document);
    EXPECT_FALSE(text.chars.empty());
    // With no usable font either outcome is accepted: the character is marked as unmapped, or its
    // code is read as "x".
    EXPECT_TRUE(text.chars[0].unicodeMapError || text.chars[0].unicode == U'x');
    // Page numbers start at 0, so 1 is just past the end of this document. A wrong page number
    // throws, while damaged content does not.
    EXPECT_THROW(PdfPageTextReader(*document).read(1), std::out_of_range);
}

}  // namespace
}  // namespace pdf
