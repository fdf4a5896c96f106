// In-place text replacement: the run rewriter, the codecs and the driver, judged
// by pdftotext and qpdf on the saved files.
#include <gtest/gtest.h>

#include <fstream>
#include <functional>
#include <iterator>
#include <map>

#include "../pdf_model/one_page_pdf.h"
#include "page_fixtures.h"
#include "pdf_editing/editor.h"
#include "pdf_editing/text/run_codecs.h"
#include "pdf_editing/text/run_rewriter.h"
#include "pdf_model/font_embedder.h"
#include "pdf_model/page.h"
#include "pdf_model/page_text.h"
#include "pdf_model/page_words.h"
#include "pdf_objects/document.h"
#include "pdf_objects/exceptions.h"

using namespace pdf;
using pagefix::textElement;

namespace {

const std::string kDejaVu = "/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf";

Bytes readFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return Bytes(std::istreambuf_iterator<char>(in), {});
}

// Three lines in Helvetica: a plain Tj, a kerned TJ and a line shown by the
// single-quote operator.
Bytes simplePage() {
    return pagefix::onePage("/Font << /F1 5 0 R >>",
                            "BT /F1 12 Tf 72 700 Td (Hello World) Tj ET\n"
                            "BT /F1 12 Tf 72 660 Td [(Ke) 80 (rned) -200 ( line)] TJ ET\n"
                            "BT /F1 12 Tf 72 620 Td (Quoted) Tj 14 TL (text here) ' ET",
                            {{5, pagefix::kHelvetica}});
}

// The font set inside q ... Q is gone after Q. F2 swaps the text of e and x, so
// text read or encoded in the wrong font differs.
Bytes nestedPage() {
    return pagefix::onePage(
        "/Font << /F1 5 0 R /F2 6 0 R >>",
        "/F1 12 Tf\n"
        "BT 72 700 Td (Before) Tj ET\n"
        "q BT /F2 12 Tf 72 680 Td (Inside) Tj ET Q\n"
        "BT 72 660 Td (After text) Tj ET",
        {{5, pagefix::kHelvetica},
         {6, "<< /Type /Font /Subtype /Type1 /BaseFont /Courier /Encoding /WinAnsiEncoding /ToUnicode 7 0 R >>"},
         {7, testpdf::stream("",
                             "1 begincodespacerange <00> <FF> endcodespacerange\n"
                             "2 beginbfchar <65> <0078> <78> <0065> endbfchar")}});
}

// Two lines in DejaVu Sans embedded as an Identity-H composite font.
Bytes type0Page() {
    PdfEmbeddedFont font = PdfEmbeddedFont::parse(readFile(kDejaVu), "F1");
    std::string content = "BT\n/F1 12 Tf\n72 700 Td\n";
    content += "<" + font.encodeHex(u"Hello World") + "> Tj\n0 -20 Td\n";
    content += "<" + font.encodeHex(u"Second line") + "> Tj\nET\n";
    test::OnePagePdf pdf;
    const CosDictionary fonts = font.buildResource([&](const CosObject& o) { return pdf.add(o); });
    return pdf.write(fonts, content);
}

// One line in a font set as TeX sets Computer Modern: no encoding beyond its
// ToUnicode (hyphen, digits and letters), so no space glyph, and words kept apart
// by TJ gaps. Every glyph is 500 wide.
Bytes texPage(const std::string& line) {
    std::string widths;
    for (int code = 32; code <= 122; ++code) widths += "500 ";
    return pagefix::onePage(
        "/Font << /F1 5 0 R >>", "BT /F1 10 Tf 72 700 Td " + line + " ET",
        {{5, "<< /Type /Font /Subtype /Type1 /BaseFont /PZQDZF+CMR10 /FirstChar 32 /LastChar 122 /Widths [" + widths +
                 "] /ToUnicode 6 0 R >>"},
         {6, testpdf::stream("",
                             "1 begincodespacerange <00> <FF> endcodespacerange\n"
                             "4 beginbfrange <2D> <2D> <002D> <30> <39> <0030> <41> <5A> <0041> <61> <7A> <0061> "
                             "endbfrange")}});
}

// The program with its cmap table hidden (its tag renamed), as some producers
// (Qt's PDF writer among them) embed their subsets.
Bytes withoutCmap(Bytes program) {
    const std::size_t tables = (std::size_t{program[4]} << 8) | program[5];
    for (std::size_t i = 0; i < tables; ++i) {
        const std::size_t record = 12 + 16 * i;
        if (std::string(program.begin() + static_cast<std::ptrdiff_t>(record),
                        program.begin() + static_cast<std::ptrdiff_t>(record + 4)) == "cmap")
            program[record] = 'x';
    }
    return program;
}

// Two lines in DejaVu Sans as an Identity-H composite font whose embedded program
// has no cmap: its glyphs are known only through the ToUnicode map.
Bytes cmapLessType0Page() {
    PdfEmbeddedFont font = PdfEmbeddedFont::parse(readFile(kDejaVu), "F1");
    std::string content = "BT\n/F1 12 Tf\n72 700 Td\n";
    content += "<" + font.encodeHex(u"Hello World") + "> Tj\n0 -20 Td\n";
    content += "<" + font.encodeHex(u"Second line") + "> Tj\nET\n";
    test::OnePagePdf pdf;
    const Bytes stripped = withoutCmap(readFile(kDejaVu));
    CosDictionary file;
    file.set("Length", CosInteger{static_cast<std::int64_t>(stripped.size())});
    file.set("Length1", CosInteger{static_cast<std::int64_t>(stripped.size())});
    const CosReference fontFile = pdf.add(CosStream(file, SharedBytes(stripped)));
    const CosDictionary fonts = font.buildResource([&](const CosObject& o) { return pdf.add(o); }, fontFile);
    return pdf.write(fonts, content);
}

PdfEditor::UnicodeFontSource dejaVuProgram() {
    return [] { return PdfEditor::UnicodeFonts{{std::make_shared<const Bytes>(readFile(kDejaVu))}, {}}; };
}

PdfTextStyle styleOf(std::optional<double> size, std::optional<PdfStandardFontFamily> family,
                     std::optional<bool> bold) {
    PdfTextStyle style;
    style.size = size;
    style.family = family;
    style.bold = bold;
    return style;
}

// A font resource of page 0.
std::optional<CosDictionary> pageFont(PdfDocument& document, const std::string& name) {
    CosDocument& cos = document.cosDocument();
    const auto fonts = cos.resolve(document.page(0)->resources()["Font"]).asDictionary();
    return fonts ? cos.resolve((*fonts)[name]).asDictionary() : std::nullopt;
}

std::string operationsText(const ContentRun& run) {
    const Bytes bytes = ContentStreamSerializer::serialize(run);
    return std::string(bytes.begin(), bytes.end());
}

ContentRun parseRun(const std::string& text) {
    return ContentStreamParser::parse(ByteView(std::string_view(text)));
}

}  // namespace

TEST(TextReplacement, ReplacesTextInPlaceAcrossFontKinds) {
    struct Case {
        const char* name;
        std::function<Bytes()> make;
        std::u16string element;
        std::u16string find;
        std::u16string replacement;
    };
    const Case cases[] = {
        {"simple, at the end of the run", simplePage, u"Hello World", u"World", u"Earth"},
        {"simple, glyphs follow", simplePage, u"Hello World", u"Hello", u"Jello"},
        {"kerned TJ", simplePage, u"Kerned line", u"Kerned", u"Spaced"},
        {"single-quote operator", simplePage, u"text here", u"here", u"there"},
        {"font restored by Q", nestedPage, u"After text", u"text", u"next"},
        {"composite Identity-H, new glyphs", type0Page, u"Hello World", u"Hello", u"Jelly"},
        {"composite, removed", type0Page, u"Second line", u"Second ", u""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const Bytes input = c.make();
        const std::string stem = pagefix::replaceAll(c.name, " ", "_");
        const std::string before = pagefix::pdftotext(pagefix::save(input, stem + "-in.pdf"));

        auto document = PdfDocument::open(input);
        PdfPageElements elements = PdfPageElements::of(*document, 0);
        const PdfContentElement* element = textElement(elements, c.element);
        ASSERT_TRUE(element);
        const PdfContentElement old = *element;
        PdfEditor editor(*document);
        EXPECT_EQ(editor.replaceElementText(elements, *element, c.find, c.replacement), 1);

        const std::string out = pagefix::save(editor.save(), stem + "-out.pdf");
        pagefix::expectQpdfClean(out);
        EXPECT_EQ(pagefix::pdftotext(out), pagefix::replaceAll(before, toUtf8(c.find), toUtf8(c.replacement)));

        // The text after a replacement keeps its place: the element ends where it did.
        auto reopened = PdfDocument::open(readFile(out));
        const PdfPageElements after = PdfPageElements::of(*reopened, 0);
        ASSERT_LT(old.index, static_cast<std::int64_t>(after.elements().size()));
        const PdfContentElement& changed = after.elements()[static_cast<std::size_t>(old.index)];
        ASSERT_TRUE(changed.text);
        EXPECT_EQ(toUtf8(*changed.text), pagefix::replaceAll(toUtf8(c.element), toUtf8(c.find), toUtf8(c.replacement)));
        if (c.find.size() < c.element.size() && !c.element.ends_with(c.find)) {
            EXPECT_NEAR(changed.bounds->right(), old.bounds->right(), 0.01);
        }
    }
}

TEST(TextReplacement, RefusesAPageWhoseContentDidNotDecodeAndLeavesItAlone) {
    const std::string good = "BT /F1 12 Tf 72 700 Td (Hello World) Tj ET";
    std::vector<testpdf::Object> objects = {
        {1, "<< /Type /Catalog /Pages 2 0 R >>"},
        {2, "<< /Type /Pages /Kids [3 0 R] /Count 1 >>"},
        {3,
         "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] /Resources << /Font << /F1 5 0 R >> >> "
         "/Contents [4 0 R 6 0 R] >>"},
        {4, testpdf::stream("", good)},
        {5, pagefix::kHelvetica},
        {6, testpdf::stream("/Filter /FlateDecode", "this is not deflate data")},
    };
    const Bytes input = testpdf::bytes(testpdf::classic(objects, "/Root 1 0 R").text);
    auto document = PdfDocument::open(input);
    PdfPageElements elements = PdfPageElements::of(*document, 0);
    ASSERT_FALSE(elements.contentComplete());
    const std::string operationsBefore = pagefix::contentText(elements);
    const CosObject contentsBefore = *document->page(0)->dictionary()["Contents"];

    PdfEditor editor(*document);
    EXPECT_EQ(editor.replaceElementText(elements, *textElement(elements, u"Hello World"), u"World", u"Earth"), 0);
    EXPECT_FALSE(editor.hasChanges());
    EXPECT_TRUE(editor._impactRecord().content().empty());
    EXPECT_EQ(pagefix::contentText(elements), operationsBefore);
    EXPECT_EQ(*document->page(0)->dictionary()["Contents"], contentsBefore);

    // The probe refuses too and writes nothing.
    const std::string in = pagefix::save(input, "undecodable-in.pdf");
    const std::string out = tempPath("undecodable-out.pdf");
    const ProbeRun run = runProbe("replace " + in + " 1 'Hello World' Earth " + out + " 2>&1");
    EXPECT_EQ(run.exitCode, 1) << run.output;
    EXPECT_NE(run.output.find("replaced: 0"), std::string::npos) << run.output;
    EXPECT_NE(run.output.find("cannot edit"), std::string::npos) << run.output;
    EXPECT_FALSE(std::ifstream(out).good());
}

TEST(TextReplacement, FindsTheElementAgainWhenTheSessionRewroteThePage) {
    auto document = PdfDocument::open(simplePage());
    PdfPageElements snapshot = PdfPageElements::of(*document, 0);
    const PdfContentElement kerned = *textElement(snapshot, u"Kerned line");
    PdfEditor editor(*document);
    ASSERT_EQ(editor.replaceElementText(snapshot, *textElement(snapshot, u"Hello World"), u"Hello", u"Jello"), 1);
    // Same index, kind, text and length in the page as it is now: replaced there.
    const PdfContentElement& stillThere = snapshot.elements()[static_cast<std::size_t>(kerned.index)];
    EXPECT_EQ(editor.replaceElementText(snapshot, stillThere, u"line", u"row"), 1);
    const std::string text = pagefix::pdftotext(pagefix::save(editor.save(), "stale-found.pdf"));
    EXPECT_NE(text.find("Jello World"), std::string::npos) << text;
    EXPECT_NE(text.find("Kerned row"), std::string::npos) << text;
}

TEST(TextReplacement, GivesUpWhenTheStaleElementNoLongerMatches) {
    auto document = PdfDocument::open(simplePage());
    PdfPageElements snapshot = PdfPageElements::of(*document, 0);
    const PdfContentElement* hello = textElement(snapshot, u"Hello World");
    const std::int64_t kernedIndex = textElement(snapshot, u"Kerned line")->index;
    PdfEditor editor(*document);
    // A styled replacement adds operations and elements: the old ranges are off.
    ASSERT_EQ(editor.replaceElementText(snapshot, *hello, u"World", u"Earth", styleOf({}, {}, true)), 1);
    const Bytes saved = editor.save();
    const PdfContentElement& stale = snapshot.elements()[static_cast<std::size_t>(kernedIndex)];
    EXPECT_EQ(editor.replaceElementText(snapshot, stale, u"line", u"row"), 0);
    EXPECT_EQ(editor.save(), saved);
}

// A snapshot taken before the pages moved named the title page's operations;
// written to the page now at its index, they overwrote the moved page.
TEST(TextReplacement, AChangeOfPageOrderMakesEarlierSnapshotsStale) {
    const std::string page =
        "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 300 300] /Resources << /Font << /F1 7 0 R >> >>";
    auto document = PdfDocument::open(
        testpdf::bytes(testpdf::classic({{1, "<< /Type /Catalog /Pages 2 0 R >>"},
                                         {2, "<< /Type /Pages /Kids [3 0 R 4 0 R] /Count 2 >>"},
                                         {3, page + " /Contents 5 0 R >>"},
                                         {4, page + " /Contents 6 0 R >>"},
                                         {5, testpdf::stream("", "BT /F1 12 Tf 72 200 Td (Title page) Tj ET")},
                                         {6, testpdf::stream("", "BT /F1 12 Tf 72 200 Td (Other words) Tj ET")},
                                         {7, pagefix::kHelvetica}},
                                        "/Root 1 0 R")
                           .text));
    PdfPageElements snapshot = PdfPageElements::of(*document, 0);
    PdfEditor editor(*document);
    editor.reorderPages({1, 0});
    EXPECT_EQ(editor.replaceElementText(snapshot, *textElement(snapshot, u"Title page"), u"Title", u"Cover"), 0);
    const std::string text = pagefix::pdftotext(pagefix::save(editor.save(), "stale-after-reorder.pdf"));
    EXPECT_NE(text.find("Other words"), std::string::npos) << text;
    EXPECT_NE(text.find("Title page"), std::string::npos) << text;
    EXPECT_LT(text.find("Other words"), text.find("Title page")) << text;
}

TEST(TextReplacement, CountsEveryOccurrenceInTheElement) {
    auto document = PdfDocument::open(pagefix::onePage(
        "/Font << /F1 5 0 R >>", "BT /F1 12 Tf 72 700 Td (an apple and a pear) Tj ET", {{5, pagefix::kHelvetica}}));
    PdfPageElements elements = PdfPageElements::of(*document, 0);
    PdfEditor editor(*document);
    // a and o are equally wide in Helvetica: no spacing is needed.
    EXPECT_EQ(editor.replaceElementText(elements, elements.elements()[0], u"a", u"o"), 5);
    EXPECT_NE(pagefix::contentText(elements).find("(on opple ond o peor) Tj"), std::string::npos)
        << pagefix::contentText(elements);
}

TEST(TextReplacement, NothingReplacedLeavesTheSessionUntouched) {
    auto document = PdfDocument::open(type0Page());
    PdfPageElements elements = PdfPageElements::of(*document, 0);
    PdfEditor editor(*document);
    const PdfContentElement& hello = *textElement(elements, u"Hello World");
    const std::string before = pagefix::contentText(elements);
    // Not there; no glyph for the character in the embedded program.
    EXPECT_EQ(editor.replaceElementText(elements, hello, u"Moon", u"Sun"), 0);
    EXPECT_EQ(editor.replaceElementText(elements, hello, u"World", u"\u4E16\u754C"), 0);
    EXPECT_FALSE(editor.hasChanges());
    EXPECT_TRUE(editor._impactRecord().content().empty());
    EXPECT_EQ(pagefix::contentText(elements), before);
}

TEST(TextReplacement, RejectsElementsOfOtherSnapshotsAndEmptyFind) {
    auto document = PdfDocument::open(simplePage());
    PdfPageElements elements = PdfPageElements::of(*document, 0);
    PdfEditor editor(*document);
    const PdfContentElement copy = elements.elements()[0];
    try {
        editor.replaceElementText(elements, copy, u"Hello", u"Hi");
        ADD_FAILURE() << "a copy of an element was accepted";
    } catch (const CosArgumentError& e) {
        EXPECT_EQ(e.name(), "element");
        EXPECT_EQ(e.message(), "is not a text element in this snapshot");
    }
    try {
        editor.replaceElementText(elements, elements.elements()[0], u"", u"Hi");
        ADD_FAILURE() << "an empty find was accepted";
    } catch (const CosArgumentError& e) {
        EXPECT_EQ(e.name(), "find");
        EXPECT_EQ(e.message(), "is empty");
    }
    EXPECT_FALSE(editor.hasChanges());
}

TEST(TextReplacement, StyledReplacementDrawsInAStandardFontAddedOncePerPage) {
    auto document = PdfDocument::open(simplePage());
    PdfEditor editor(*document);
    PdfPageElements first = PdfPageElements::of(*document, 0);
    const PdfTextStyle bold = styleOf({}, {}, true);
    ASSERT_EQ(editor.replaceElementText(first, *textElement(first, u"Hello World"), u"World", u"Earth", bold), 1);
    EXPECT_NE(pagefix::contentText(first).find("(Hello ) Tj\n/StF1 12 Tf\n(Earth) Tj\n/F1 12 Tf\n"), std::string::npos)
        << pagefix::contentText(first);

    // A second replacement with the same face reuses the resource.
    PdfPageElements second = PdfPageElements::of(*document, 0);
    ASSERT_EQ(editor.replaceElementText(second, *textElement(second, u"Kerned line"), u"line", u"row", bold), 1);
    const CosDictionary fonts = *document->cosDocument().resolve(document->page(0)->resources()["Font"]).asDictionary();
    EXPECT_EQ(fonts.size(), 2u);
    const CosDictionary added = *document->cosDocument().resolve(fonts["StF1"]).asDictionary();
    EXPECT_EQ(added["BaseFont"]->toString(), "/Helvetica-Bold");
    EXPECT_EQ(added["Encoding"]->toString(), "/WinAnsiEncoding");

    const std::string out = pagefix::save(editor.save(), "styled.pdf");
    pagefix::expectQpdfClean(out);
    const std::string text = pagefix::pdftotext(out);
    EXPECT_NE(text.find("Hello Earth"), std::string::npos) << text;
    EXPECT_NE(text.find("Kerned row"), std::string::npos) << text;
    const ProbeRun fontsList = runCommand("pdffonts " + out + " 2>&1");
    EXPECT_NE(fontsList.output.find("Helvetica-Bold"), std::string::npos) << fontsList.output;
}

TEST(TextReplacement, StyledSizeAloneKeepsTheFontAndCompensatesAtTheOldSize) {
    struct Case {
        double size;
        std::u16string find;
        std::u16string replacement;
        std::string expected;
    };
    const Case cases[] = {
        // Hello is 2278 wide; at 18 points it takes 1139 more of the 12-point run.
        {18, u"Hello", u"Hello", "/F1 18 Tf\n(Hello) Tj\n/F1 12 Tf\n[1139 ( World)] TJ\n"},
        {12, u"World", u"Earth", "(Hello ) Tj\n(Earth) Tj\nET"},
    };
    for (const Case& c : cases) {
        auto document = PdfDocument::open(simplePage());
        PdfPageElements elements = PdfPageElements::of(*document, 0);
        PdfEditor editor(*document);
        ASSERT_EQ(
            editor.replaceElementText(elements, elements.elements()[0], c.find, c.replacement, styleOf(c.size, {}, {})),
            1);
        EXPECT_NE(pagefix::contentText(elements).find(c.expected), std::string::npos) << pagefix::contentText(elements);
    }
}

TEST(TextReplacement, StylesOnCompositeFontsAreRefusedRatherThanDropped) {
    const PdfTextStyle styles[] = {
        styleOf(24, PdfStandardFontFamily::serif, true),
        styleOf({}, {}, true),
        styleOf(18, {}, {}),
        styleOf({}, PdfStandardFontFamily::mono, {}),
    };
    for (const PdfTextStyle& style : styles) {
        for (const std::u16string replacement : {u"Hello World", u"Jelly World"}) {
            auto document = PdfDocument::open(type0Page());
            PdfPageElements elements = PdfPageElements::of(*document, 0);
            const std::string before = pagefix::contentText(elements);
            PdfEditor editor(*document);
            EXPECT_EQ(editor.replaceElementText(elements, *textElement(elements, u"Hello World"), u"Hello World",
                                                replacement, style),
                      0);
            EXPECT_EQ(pagefix::contentText(elements), before);
        }
    }
    // Without a style the same line is still rewritten.
    auto document = PdfDocument::open(type0Page());
    PdfPageElements elements = PdfPageElements::of(*document, 0);
    PdfEditor editor(*document);
    EXPECT_EQ(
        editor.replaceElementText(elements, *textElement(elements, u"Hello World"), u"Hello", u"Jelly", PdfTextStyle{}),
        1);
}

TEST(TextReplacement, StandardFontReplacementsUseWinAnsiCodes) {
    auto document = PdfDocument::open(simplePage());
    PdfPageElements elements = PdfPageElements::of(*document, 0);
    PdfEditor editor(*document);
    const PdfTextStyle serif = styleOf({}, PdfStandardFontFamily::serif, {});
    EXPECT_EQ(editor.replaceElementText(elements, elements.elements()[0], u"World", u"\u03A9", serif), 0);
    ASSERT_EQ(editor.replaceElementText(elements, elements.elements()[0], u"World", u"\u20AC5 \u201Cok\u201D", serif),
              1);
    bool found = false;
    for (const ContentOperation& operation : elements.operations) {
        if (operation.operatorName() != "Tj") continue;
        const Bytes& bytes = operation.operands()[0].asString()->bytes();
        if (bytes == Bytes{0x80, '5', ' ', 0x93, 'o', 'k', 0x94}) found = true;
    }
    EXPECT_TRUE(found) << pagefix::contentText(elements);
    const std::string text = pagefix::pdftotext(pagefix::save(editor.save(), "winansi.pdf"));
    EXPECT_NE(text.find("Hello \u20AC5 \u201Cok\u201D"), std::string::npos) << text;
}

TEST(TextReplacement, ResourcesInheritedFromThePageTreeAreCopiedBeforeAFontIsAdded) {
    std::vector<testpdf::Object> objects = {
        {1, "<< /Type /Catalog /Pages 2 0 R >>"},
        {2, "<< /Type /Pages /Kids [3 0 R 6 0 R] /Count 2 /Resources << /Font << /F1 5 0 R >> >> >>"},
        {3, "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] /Contents 4 0 R >>"},
        {4, testpdf::stream("", "BT /F1 12 Tf 72 700 Td (Hello World) Tj ET")},
        {5, pagefix::kHelvetica},
        {6, "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] /Contents 4 0 R >>"},
    };
    const Bytes input = testpdf::bytes(testpdf::classic(objects, "/Root 1 0 R").text);
    auto document = PdfDocument::open(input);
    PdfPageElements elements = PdfPageElements::of(*document, 0);
    PdfEditor editor(*document);
    ASSERT_EQ(editor.replaceElementText(elements, elements.elements()[0], u"World", u"Earth", styleOf({}, {}, true)),
              1);
    CosDocument& cos = document->cosDocument();
    EXPECT_EQ(cos.resolve(document->page(0)->resources()["Font"]).asDictionary()->size(), 2u);
    EXPECT_EQ(cos.resolve(document->page(1)->resources()["Font"]).asDictionary()->size(), 1u);
    const std::string out = pagefix::save(editor.save(), "inherited.pdf");
    pagefix::expectQpdfClean(out);
    const std::string before = pagefix::pdftotext(pagefix::save(input, "inherited-in.pdf"));
    // Only the first page changed.
    ASSERT_EQ(before.rfind("Hello World", 0), 0u) << before;
    EXPECT_EQ(pagefix::pdftotext(out), "Hello Earth" + before.substr(11));
}

TEST(TextReplacement, TeXWordGapsReadAsSpacesAndOnlyTheChangedSpanIsRewritten) {
    struct Case {
        const char* name;
        std::string line;
        std::u16string text;
        std::u16string replacement;
        std::string content;
    };
    const Case cases[] = {
        {"a date: the gap and the kerning before it stay", "[(V) 83 (ersion) -333 (2022-09-08)] TJ",
         u"Version 2022-09-08", u"Version 2022-09-09", "[(V) 83 (ersion) -333 (2022-09-09)] TJ"},
        {"one letter inside a kerned word", "[(Hello) -333 (W) 30 (orld)] TJ", u"Hello World", u"Hello Wurld",
         "[(Hello) -333 (W) 30 (urld)] TJ"},
        {"a longer first word: the rest of the line moves with it", "[(Hello) -333 (W) 30 (orld)] TJ", u"Hello World",
         u"Goodbye World", "[(Goodbye) -333 (W) 30 (orld)] TJ"},
        {"a typed space becomes the gap the run uses", "[(Chapter) -400 (One)] TJ", u"Chapter One", u"Chapter Two B",
         "[(Chapter) -400 (Two) -400 (B)] TJ"},
        {"a typed space without a gap in the run", "(Chapter) Tj", u"Chapter", u"Chap ter", "[(Chap) -333 (ter)] TJ"},
        // Code 12, the fi ligature of Computer Modern, has no text here: the gap
        // before it still reads as a space, and the word retyped does not keep it.
        {"a glyph without text at the start of a word retyped", "[(FIR) -333 (\\014lter)] TJ", u"FIR lter",
         u"FIR filter", "[(FIR) -333 (filter)] TJ"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const Bytes input = texPage(c.line);
        auto document = PdfDocument::open(input);
        PdfPageElements elements = PdfPageElements::of(*document, 0);
        const PdfContentElement* element = textElement(elements, c.text);
        ASSERT_TRUE(element);
        const PdfRect before = *element->bounds;
        PdfEditor editor(*document);
        ASSERT_EQ(editor.replaceElementText(elements, *element, c.text, c.replacement), 1);
        EXPECT_NE(pagefix::contentText(elements).find(c.content), std::string::npos) << pagefix::contentText(elements);

        const std::string out = pagefix::save(editor.save(), pagefix::replaceAll(c.name, " ", "_") + ".pdf");
        pagefix::expectQpdfClean(out);
        EXPECT_EQ(pagefix::pdftotext(out), toUtf8(c.replacement) + "\n\n\f");
        auto reopened = PdfDocument::open(readFile(out));
        const PdfPageElements after = PdfPageElements::of(*reopened, 0);
        ASSERT_EQ(after.elements().size(), 1u);
        EXPECT_EQ(after.elements()[0].text, c.replacement);
        if (c.text.size() == c.replacement.size()) {
            // Glyphs of equal widths: the line ends where it did (flush right stays flush right).
            EXPECT_NEAR(after.elements()[0].bounds->right(), before.right(), 0.001);
        }
    }
}

// PostScript that Ghostscript writes as it writes a groff page: the first line in
// three show operations moved by Td, the second with a word gap opened by
// character spacing (ashow) and its word going on in the next operation; another
// font's word on that line and a line below, which an edit must leave in place.
std::string ghostscriptPdf(const std::string& name) {
    const std::string ps = tempPath(name + ".ps");
    std::ofstream(ps) << "%!PS\n"
                         "/Times-Roman findfont 10 scalefont setfont\n"
                         "72 700 moveto (List information about the files by def) show\n"
                         "0.3 0 (ault\\).) ashow\n"
                         "currentpoint pop 4 add 700 moveto 0 0 32 (Sort entries by name) widthshow\n"
                         "72 680 moveto (with) show\n"
                         "currentpoint pop 5 add 680 moveto 2.5 0 (,p) ashow\n"
                         "currentpoint pop 2.5 sub 680 moveto (rint the author of each file) show\n"
                         "72 660 moveto (next line) show\n"
                         "/Helvetica findfont 10 scalefont setfont 400 680 moveto (column) show\n"
                         "showpage\n";
    const std::string pdf = tempPath(name + ".pdf");
    const ProbeRun run = runCommand(
        "gs -q -dSAFER -dNOPAUSE -dBATCH -sDEVICE=pdfwrite -dPDFSETTINGS=/prepress "
        "-sOutputFile=" +
        pdf + " " + ps + " 2>&1");
    EXPECT_EQ(run.exitCode, 0) << run.output;
    return pdf;
}

TEST(TextReplacement, LinesGhostscriptWroteInSeveralShowOperationsAreEditedWhole) {
    const struct {
        const char* name;
        std::u16string line;
        std::u16string replacement;
        const char* gone;
    } cases[] = {
        {"a word split between two operations", u"List information about the files by default). Sort entries by name",
         u"List information about the files by detail). Sort entries by name", "default"},
        {"a word after a gap of character spacing", u"with , print the author of each file",
         u"with , list the author of each file", "print"},
        {"the end of a line", u"List information about the files by default). Sort entries by name",
         u"List information about the files by default). Sort files", "entries"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string source = ghostscriptPdf("gs-line");
        auto document = PdfDocument::open(readFile(source));
        PdfPageElements elements = PdfPageElements::of(*document, 0);
        const PdfContentElement* element = textElement(elements, c.line);
        ASSERT_TRUE(element);
        const PdfRect line = *element->bounds;
        std::vector<std::pair<std::u16string, PdfRect>> others;
        for (const PdfContentElement& e : elements.elements())
            if (&e != element && e.text) others.emplace_back(*e.text, *e.bounds);
        PdfEditor editor(*document);
        ASSERT_EQ(editor.replaceElementText(elements, *element, c.line, c.replacement), 1);

        const std::string out = pagefix::save(editor.save(), pagefix::replaceAll(c.name, " ", "_") + ".pdf");
        pagefix::expectQpdfClean(out);
        const std::string text = pagefix::pdftotext(out);
        EXPECT_NE(text.find(toUtf8(c.replacement)), std::string::npos) << text;
        EXPECT_EQ(text.find(c.gone), std::string::npos) << text;
        auto reopened = PdfDocument::open(readFile(out));
        const PdfPageElements after = PdfPageElements::of(*reopened, 0);
        const PdfContentElement* edited = textElement(after, c.replacement);
        ASSERT_TRUE(edited);
        EXPECT_NEAR(edited->bounds->left(), line.left(), 0.001);
        EXPECT_NEAR(edited->bounds->bottom(), line.bottom(), 0.001);
        // Everything else on the page reads and stands where it did.
        std::vector<std::pair<std::u16string, PdfRect>> still;
        for (const PdfContentElement& e : after.elements())
            if (&e != edited && e.text) still.emplace_back(*e.text, *e.bounds);
        ASSERT_EQ(still.size(), others.size());
        for (std::size_t i = 0; i < others.size(); ++i) {
            EXPECT_EQ(still[i].first, others[i].first);
            EXPECT_NEAR(still[i].second.left(), others[i].second.left(), 0.001) << toUtf8(others[i].first);
            EXPECT_NEAR(still[i].second.bottom(), others[i].second.bottom(), 0.001) << toUtf8(others[i].first);
            EXPECT_NEAR(still[i].second.right(), others[i].second.right(), 0.001) << toUtf8(others[i].first);
        }
    }
}

// A line in the shape LibreOffice writes it: pieces each placed by a Tm of its own
// along the baseline with the font set again, the middle one a cluster drawn in
// another order than it reads, under ActualText, all inside a paragraph's marked
// content; a line below. spansAtEnds: the first and the last piece are clusters
// under ActualText too, the first one drawn in another order than it reads, so
// that the line begins inside one span and ends inside another.
std::string piecesLine(const std::function<std::string(std::u16string_view)>& show,
                       const std::function<double(std::u16string_view)>& width, const std::string& font,
                       bool spansAtEnds = false) {
    const auto n = [](double value) { return std::to_string(value); };
    const double second = 72 + width(u"made "), third = second + width(u"ni");
    const std::string open = spansAtEnds ? "/Span <</ActualText (made )>> BDC " : "";
    const std::string openLast = spansAtEnds ? " /Span <</ActualText ( pieces)>> BDC" : "";
    const std::string close = spansAtEnds ? " EMC" : "";
    return "/P <</MCID 0>> BDC BT " + open + "1 0 0 1 72 700 Tm /" + font + " 10 Tf " +
           show(spansAtEnds ? u"amde " : u"made ") + close + " /Span <</ActualText (in)>> BDC 1 0 0 1 " + n(second) +
           " 700 Tm /" + font + " 10 Tf " + show(u"ni") + " EMC" + openLast + " 1 0 0 1 " + n(third) + " 700 Tm /" +
           font + " 10 Tf " + show(u" pieces") + close + " ET EMC\nBT /" + font + " 10 Tf 72 680 Td " + show(u"next") +
           " ET\n";
}

// The edit of such a line takes all of it, Tm pieces and marked content
// included: the old glyphs are gone, the new text is drawn once and reads back,
// the paragraph's marked content still encloses it, and the line below stays.
TEST(TextReplacement, LinesLibreOfficePlacedInPiecesAreEditedWhole) {
    const auto helveticaWidth = [](std::u16string_view text) {
        double sum = 0;
        for (char16_t c : text) sum += PdfStandardFont(PdfStandardFont::helvetica).widthOfUnit(c) / 100.0;
        return sum;
    };
    const Bytes simple = pagefix::onePage(
        "/Font << /F1 5 0 R >>",
        piecesLine([](std::u16string_view text) { return "(" + toUtf8(text) + ") Tj"; }, helveticaWidth, "F1"),
        {{5, pagefix::kHelvetica}});
    PdfEmbeddedFont dejaVu = PdfEmbeddedFont::parse(readFile(kDejaVu), "F2");
    const std::string composite =
        piecesLine([&](std::u16string_view text) { return "<" + dejaVu.encodeHex(text) + "> Tj"; },
                   [&](std::u16string_view text) { return dejaVu.measure(text, 10); }, "F2");
    const std::string spanned =
        piecesLine([&](std::u16string_view text) { return "<" + dejaVu.encodeHex(text) + "> Tj"; },
                   [&](std::u16string_view text) { return dejaVu.measure(text, 10); }, "F2", true);
    test::OnePagePdf pdf, spannedPdf;
    const Bytes type0 = pdf.write(dejaVu.buildResource([&](const CosObject& o) { return pdf.add(o); }), composite);
    const Bytes type0Spanned =
        spannedPdf.write(dejaVu.buildResource([&](const CosObject& o) { return spannedPdf.add(o); }), spanned);

    const struct {
        const char* name;
        const Bytes& input;
    } cases[] = {
        {"a simple font", simple}, {"a composite font", type0}, {"beginning and ending inside spans", type0Spanned}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto document = PdfDocument::open(c.input);
        PdfPageElements elements = PdfPageElements::of(*document, 0);
        ASSERT_EQ(elements.elements().size(), 2u);
        const PdfContentElement* element = textElement(elements, u"made in pieces");
        ASSERT_TRUE(element);
        const PdfRect line = *element->bounds, next = *elements.elements()[1].bounds;
        PdfEditor editor(*document);
        ASSERT_EQ(editor.replaceElementText(elements, *element, u"made in pieces", u"made of pieces"), 1);

        const std::string out = pagefix::save(editor.save(), pagefix::replaceAll(c.name, " ", "_") + "-pieces.pdf");
        pagefix::expectQpdfClean(out);
        const std::string text = pagefix::pdftotext(out);
        EXPECT_NE(text.find("made of pieces"), std::string::npos) << text;
        EXPECT_EQ(text.find("ni"), std::string::npos) << text;
        EXPECT_EQ(text.find("in"), std::string::npos) << text;
        EXPECT_EQ(text.find("amde"), std::string::npos) << text;
        auto reopened = PdfDocument::open(readFile(out));
        const PdfPageElements after = PdfPageElements::of(*reopened, 0);
        const std::string content = pagefix::contentText(after);
        // Drawn once: the line and the line below, nothing of the old pieces.
        ASSERT_EQ(after.elements().size(), 2u) << content;
        EXPECT_EQ(after.elements()[0].text, u"made of pieces");
        EXPECT_NEAR(after.elements()[0].bounds->left(), line.left(), 0.001);
        EXPECT_NEAR(after.elements()[0].bounds->bottom(), line.bottom(), 0.001);
        EXPECT_EQ(after.elements()[1].text, u"next");
        EXPECT_NEAR(after.elements()[1].bounds->left(), next.left(), 0.001);
        EXPECT_NEAR(after.elements()[1].bounds->bottom(), next.bottom(), 0.001);
        // The cluster's ActualText went with it; the paragraph's marked content
        // is kept and stays balanced.
        std::int64_t opened = 0, closed = 0;
        bool paragraph = false;
        for (const ContentOperation& operation : after.operations) {
            const std::string& name = operation.operatorName();
            if (name == "BDC" || name == "BMC") ++opened;
            if (name == "EMC") ++closed;
            if (name == "BDC") {
                EXPECT_FALSE(operation.operands().at(1).asDictionary()->containsKey("ActualText"));
                paragraph = paragraph || operation.operands().at(0).isName("P");
            }
        }
        EXPECT_EQ(opened, closed);
        EXPECT_TRUE(paragraph);
    }
}

// Width of Helvetica text at a size, as the standard font's metrics give it.
double helveticaWidth(std::u16string_view text, double size, bool bold = false) {
    const PdfStandardFont font(bold ? PdfStandardFont::helveticaBold : PdfStandardFont::helvetica);
    double sum = 0;
    for (char16_t c : text) sum += static_cast<double>(font.widthOfUnit(c));
    return sum * size / 1000;
}

// The words poppler finds on page 1, with where each starts and ends.
struct WordBox {
    std::string text;
    double left = 0;
    double right = 0;
};
std::vector<WordBox> popplerWords(const std::string& path) {
    const ProbeRun run = runCommand("pdftotext -q -bbox " + path + " -");
    EXPECT_EQ(run.exitCode, 0) << run.output;
    std::vector<WordBox> words;
    const std::string open = "<word xMin=\"";
    for (std::size_t at = run.output.find(open); at != std::string::npos; at = run.output.find(open, at + 1)) {
        WordBox word;
        word.left = std::stod(run.output.substr(at + open.size()));
        const std::size_t xMax = run.output.find("xMax=\"", at);
        word.right = std::stod(run.output.substr(xMax + 6));
        const std::size_t textStart = run.output.find('>', at) + 1;
        word.text = run.output.substr(textStart, run.output.find("</word>", textStart) - textStart);
        words.push_back(word);
    }
    return words;
}

const WordBox* wordReading(const std::vector<WordBox>& words, const std::string& text) {
    for (const WordBox& word : words)
        if (word.text == text) return &word;
    ADD_FAILURE() << "poppler finds no word " << text;
    return nullptr;
}

std::vector<double> horizontalScalings(const PdfPageElements& elements) {
    std::vector<double> scalings;
    for (const ContentOperation& operation : elements.operations)
        if (operation.operatorName() == "Tz") scalings.push_back(*operation.operands().at(0).asNumber());
    return scalings;
}

// A bold word or a change of language is a text element of its own on the
// line, placed where the line's layout put it. A longer text for the words before
// it is drawn condensed, so that it ends before that element instead of over
// it, and the scaling in effect is set back right after it.
TEST(TextReplacement, AWiderLineEndsBeforeTheNextTextOnItsBaseline) {
    constexpr double kGap = 2;
    const double plain = helveticaWidth(u"Written with", 12);
    const auto bold = [&](double lineWidth) {
        return "/F2 12 Tf 1 0 0 1 " + std::to_string(72 + lineWidth + kGap) + " 700 Tm (bold) Tj";
    };
    const std::string spacedMove = std::to_string(helveticaWidth(u"Written", 12) + 7 * 0.5);
    const struct {
        const char* name;
        std::string content;
        double horizontal;
        // Whether the new glyphs are all drawn at the font's widths alone.
        bool plainWidths;
        // From the end of the line's operations to the start of the bold word's.
        double elementGap;
    } cases[] = {
        {"a text object of its own", "BT /F1 12 Tf 72 700 Td (Written with) Tj ET q BT " + bold(plain) + " ET Q", 100,
         true, kGap},
        {"another font in the same text object", "BT /F1 12 Tf 72 700 Td (Written with) Tj " + bold(plain) + " ET", 100,
         true, kGap},
        {"a line folded with its character spacing",
         "BT 0.5 Tc /F1 12 Tf 72 700 Td (Written) Tj " + spacedMove + " 0 Td ( with) Tj 0 Tc " +
             bold(plain + 12 * 0.5) + " ET",
         100, false, kGap},
        {"a line already scaled", "BT 90 Tz /F1 12 Tf 72 700 Td (Written with) Tj 100 Tz " + bold(plain * 0.9) + " ET",
         90, true, kGap},
        // Narrowed by the document itself: kept so, and the line condensed from it.
        {"a line the document narrows",
         "BT /F1 12 Tf 72 700 Td 80 Tz (Written with) Tj 100 Tz " + bold(plain * 0.8) + " ET", 80, true, kGap},
        // As a word processor narrows letters: the text matrix scales the line
        // along its baseline by less than across it.
        {"a line its text matrix narrows",
         "BT /F1 1 Tf 9.6 0 0 12 72 700 Tm (Written with) Tj ET BT " + bold(plain * 0.8) + " ET", 100, false, kGap},
        // As TeX writes a change of font: drawn from where the line ended.
        {"another font going on from where the line ends",
         "BT /F1 12 Tf 72 700 Td (Written with) Tj /F2 12 Tf [-166.667 (bold)] TJ ET", 100, true, 0},
        {"another font going on from the end of a folded line",
         "BT 0.5 Tc /F1 12 Tf 72 700 Td (Written) Tj " + spacedMove +
             " 0 Td ( with) Tj 0 Tc /F2 12 Tf [-166.667 (bold)] TJ ET",
         100, false, 0},
    };
    // Each case on its own: a failed assertion ends only its case.
    const auto check = [&](const auto& c) {
        SCOPED_TRACE(c.name);
        const Bytes input = pagefix::onePage("/Font << /F1 5 0 R /F2 6 0 R >>", c.content,
                                             {{5, pagefix::kHelvetica},
                                              {6,
                                               "<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica-Bold "
                                               "/Encoding /WinAnsiEncoding >>"}});
        auto document = PdfDocument::open(input);
        PdfPageElements elements = PdfPageElements::of(*document, 0);
        const PdfContentElement* line = textElement(elements, u"Written with");
        const PdfContentElement* next = textElement(elements, u"bold");
        ASSERT_TRUE(line && next);
        const PdfRect before = *line->bounds, boldBefore = *next->bounds;
        const std::vector<WordBox> shown =
            popplerWords(pagefix::save(input, pagefix::replaceAll(c.name, " ", "_") + "-in.pdf"));
        const WordBox* boldShown = wordReading(shown, "bold");
        ASSERT_TRUE(boldShown);
        const double boldShownLeft = boldShown->left;
        PdfEditor editor(*document);
        ASSERT_EQ(editor.replaceElementText(elements, *line, u"Written with", u"Written out with"), 1);

        const std::string out = pagefix::save(editor.save(), pagefix::replaceAll(c.name, " ", "_") + "-fit.pdf");
        pagefix::expectQpdfClean(out);
        EXPECT_NE(pagefix::pdftotext(out).find("Written out with bold"), std::string::npos);
        auto reopened = PdfDocument::open(readFile(out));
        const PdfPageElements after = PdfPageElements::of(*reopened, 0);
        const PdfContentElement* edited = textElement(after, u"Written out with");
        const PdfContentElement* kept = textElement(after, u"bold");
        ASSERT_TRUE(edited && kept);
        // The line starts where it did and ends the old gap before the bold word,
        // which has not moved.
        EXPECT_NEAR(edited->bounds->left(), before.left(), 0.001);
        EXPECT_NEAR(edited->bounds->right(), boldBefore.left() - c.elementGap, 0.01);
        EXPECT_NEAR(kept->bounds->left(), boldBefore.left(), 0.001);
        EXPECT_NEAR(kept->bounds->right(), boldBefore.right(), 0.001);
        // Condensed just enough, and set back after the line.
        const double natural = helveticaWidth(u"Written out with", 12) * c.horizontal / 100;
        const double wanted = (boldBefore.left() - c.elementGap - before.left()) / natural * c.horizontal;
        const std::vector<double> scalings = horizontalScalings(after);
        const auto condensed = std::find_if(scalings.begin(), scalings.end(), [&](double tz) {
            return c.plainWidths ? std::abs(tz - wanted) < 0.01 : tz < c.horizontal && tz >= c.horizontal / 2;
        });
        ASSERT_NE(condensed, scalings.end()) << pagefix::contentText(after);
        ASSERT_NE(condensed + 1, scalings.end()) << pagefix::contentText(after);
        EXPECT_EQ(*(condensed + 1), c.horizontal);
        // Poppler places the words so too.
        const std::vector<WordBox> words = popplerWords(out);
        const WordBox* with = wordReading(words, "with");
        const WordBox* boldWord = wordReading(words, "bold");
        ASSERT_TRUE(with && boldWord);
        EXPECT_LE(with->right, boldWord->left - kGap + 0.05);
        EXPECT_NEAR(boldWord->left, boldShownLeft, 0.05);
    };
    for (const auto& c : cases) check(c);
}

// The edited line starts where it did and ends 2 points before "bold", which stays
// put, in our reading and in poppler's.
void expectEndsBeforeBold(const Bytes& saved, const char* name, const std::u16string& editedText, const char* lastWord,
                          const PdfRect& before, const PdfRect& boldBefore) {
    const std::string out = pagefix::save(saved, name);
    pagefix::expectQpdfClean(out);
    auto reopened = PdfDocument::open(readFile(out));
    const PdfPageElements after = PdfPageElements::of(*reopened, 0);
    const PdfContentElement* edited = textElement(after, editedText);
    const PdfContentElement* kept = textElement(after, u"bold");
    ASSERT_TRUE(edited && kept);
    EXPECT_NEAR(edited->bounds->left(), before.left(), 0.001);
    EXPECT_NEAR(edited->bounds->right(), boldBefore.left() - 2, 0.01);
    EXPECT_NEAR(kept->bounds->left(), boldBefore.left(), 0.001);
    const std::vector<WordBox> words = popplerWords(out);
    const WordBox* last = wordReading(words, lastWord);
    const WordBox* boldWord = wordReading(words, "bold");
    ASSERT_TRUE(last && boldWord);
    EXPECT_LE(last->right, boldWord->left - 2 + 0.05);
}

// Letters the line's composite font did not hold yet are added to it: the
// line is measured with their widths, and still ends before the next text.
TEST(TextReplacement, AWiderLineInACompositeFontEndsBeforeTheNextText) {
    PdfEmbeddedFont dejaVu = PdfEmbeddedFont::parse(readFile(kDejaVu), "F1");
    const double boldAt = 72 + dejaVu.measure(u"Written with", 12) + 2;
    const std::string content = "BT /F1 12 Tf 72 700 Td <" + dejaVu.encodeHex(u"Written with") +
                                "> Tj ET BT /F2 12 Tf " + std::to_string(boldAt) + " 700 Td (bold) Tj ET";
    test::OnePagePdf pdf;
    CosDictionary fonts = dejaVu.buildResource([&](const CosObject& o) { return pdf.add(o); });
    CosDictionary bold;
    bold.set("Type", CosName("Font"));
    bold.set("Subtype", CosName("Type1"));
    bold.set("BaseFont", CosName("Helvetica-Bold"));
    bold.set("Encoding", CosName("WinAnsiEncoding"));
    fonts.set("F2", pdf.add(bold));
    auto document = PdfDocument::open(pdf.write(fonts, content));
    PdfPageElements elements = PdfPageElements::of(*document, 0);
    const PdfContentElement* line = textElement(elements, u"Written with");
    const PdfContentElement* next = textElement(elements, u"bold");
    ASSERT_TRUE(line && next);
    const PdfRect before = *line->bounds, boldBefore = *next->bounds;
    PdfEditor editor(*document);
    ASSERT_EQ(editor.replaceElementText(elements, *line, u"Written with", u"Written out with"), 1);

    expectEndsBeforeBold(editor.save(), "composite-fit.pdf", u"Written out with", "with", before, boldBefore);
}

// Words the line's font lacks are drawn in the Unicode font given: the line is
// measured with that font's widths, and still ends before the next text.
TEST(TextReplacement, AWiderLineWithWordsInTheUnicodeFontEndsBeforeTheNextText) {
    const double boldAt = 72 + helveticaWidth(u"Hello World", 12) + 2;
    const Bytes input = pagefix::onePage(
        "/Font << /F1 5 0 R /F2 6 0 R >>",
        "BT /F1 12 Tf 72 700 Td (Hello World) Tj ET BT /F2 12 Tf " + std::to_string(boldAt) + " 700 Td (bold) Tj ET",
        {{5, pagefix::kHelvetica},
         {6, "<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica-Bold /Encoding /WinAnsiEncoding >>"}});
    auto document = PdfDocument::open(input);
    PdfPageElements elements = PdfPageElements::of(*document, 0);
    const PdfContentElement* line = textElement(elements, u"Hello World");
    const PdfContentElement* next = textElement(elements, u"bold");
    ASSERT_TRUE(line && next);
    const PdfRect before = *line->bounds, boldBefore = *next->bounds;
    PdfEditor editor(*document);
    ASSERT_EQ(editor.replaceElementText(elements, *line, u"Hello World", u"Hello \u041C\u0438\u0440 World",
                                        std::nullopt, dejaVuProgram()),
              1);
    EXPECT_NE(pagefix::contentText(elements).find("/UniF1 12 Tf"), std::string::npos);

    expectEndsBeforeBold(editor.save(), "unicode-font-fit.pdf", u"Hello \u041C\u0438\u0440 World", "World", before,
                         boldBefore);
}

// A line aligned at its end grows to the left: it is condensed to start after
// the text before it on the baseline, and its end stays where it was.
TEST(TextReplacement, AWiderEndAlignedLineStartsAfterTheTextBeforeIt) {
    const double amountAt = 72 + helveticaWidth(u"Total", 12) + 6;
    const Bytes input = pagefix::onePage(
        "/Font << /F1 5 0 R >>",
        "BT /F1 12 Tf 72 700 Td (Total) Tj ET BT /F1 12 Tf " + std::to_string(amountAt) + " 700 Td (12.50) Tj ET",
        {{5, pagefix::kHelvetica}});
    auto document = PdfDocument::open(input);
    PdfPageElements elements = PdfPageElements::of(*document, 0);
    const PdfContentElement* amount = textElement(elements, u"12.50");
    const PdfContentElement* label = textElement(elements, u"Total");
    ASSERT_TRUE(amount && label);
    const PdfRect before = *amount->bounds, labelBefore = *label->bounds;
    PdfEditor editor(*document);
    ASSERT_EQ(editor.replaceElementText(elements, *amount, u"12.50", u"1,012.50", std::nullopt, {}, PdfTextAnchor::end),
              1);

    const std::string out = pagefix::save(editor.save(), "end-aligned-fit.pdf");
    pagefix::expectQpdfClean(out);
    const std::vector<WordBox> words = popplerWords(out);
    const WordBox* total = wordReading(words, "Total");
    const WordBox* written = wordReading(words, "1,012.50");
    ASSERT_TRUE(total && written);
    // A word space of the size (3 points) after the label, which stays.
    EXPECT_NEAR(written->left, labelBefore.right() + 3, 0.05);
    EXPECT_NEAR(written->right, before.right(), 0.05);
    EXPECT_NEAR(total->left, labelBefore.left(), 0.05);
    EXPECT_NEAR(total->right, labelBefore.right(), 0.05);
    auto reopened = PdfDocument::open(readFile(out));
    const std::vector<double> scalings = horizontalScalings(PdfPageElements::of(*reopened, 0));
    ASSERT_EQ(scalings.size(), 2u);
    EXPECT_LT(scalings[0], 100);
    EXPECT_GE(scalings[0], 50);
    EXPECT_EQ(scalings[1], 100);
}

// Text that would need less than half its width to fit is not written, and the
// editor says why; so is a centred line that would reach the text beside it or
// the page's edge.
TEST(TextReplacement, TextTooWideToFitBeforeTheNextTextIsRefused) {
    const struct {
        const char* name;
        PdfTextAnchor anchor;
        std::u16string find;
        std::u16string replacement;
    } cases[] = {
        {"growing to the right", PdfTextAnchor::start, u"Written with",
         u"Written with a great many more words than could ever fit"},
        {"growing to the left", PdfTextAnchor::end, u"bold", u"a great many more words than could ever fit bold"},
        // A centred line grows both ways and is not condensed.
        {"growing both ways", PdfTextAnchor::centre, u"bold", u"bold and a few more words"},
        // The page's edge stops a line as text beside it does.
        {"growing past the page's edge", PdfTextAnchor::start, u"bold", u"bold " + std::u16string(200, u'm')},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const Bytes input =
            pagefix::onePage("/Font << /F1 5 0 R >>",
                             "BT /F1 12 Tf 72 700 Td (Written with) Tj ET BT /F1 12 Tf " +
                                 std::to_string(72 + helveticaWidth(u"Written with ", 12)) + " 700 Td (bold) Tj ET",
                             {{5, pagefix::kHelvetica}});
        auto document = PdfDocument::open(input);
        PdfPageElements elements = PdfPageElements::of(*document, 0);
        const std::string content = pagefix::contentText(elements);
        const PdfContentElement* element = textElement(elements, c.find);
        ASSERT_TRUE(element);
        PdfEditor editor(*document);
        EXPECT_EQ(editor.replaceElementText(elements, *element, c.find, c.replacement, std::nullopt, {}, c.anchor), 0);
        EXPECT_EQ(editor.lastTextRefusal(), PdfEditor::TextRefusal::doesNotFit);
        EXPECT_FALSE(editor.hasChanges());
        EXPECT_EQ(pagefix::contentText(elements), content);
        // The next edit starts afresh.
        EXPECT_EQ(editor.replaceElementText(elements, *element, c.find, c.find + u"s", std::nullopt, {}, c.anchor), 1);
        EXPECT_EQ(editor.lastTextRefusal(), PdfEditor::TextRefusal::none);
    }
}

// With nothing in the way (the line's end, text on other baselines, text on the
// side it does not grow to), a longer line just grows.
TEST(TextReplacement, AWiderLineWithNothingInItsWayJustGrows) {
    const Bytes input =
        pagefix::onePage("/Font << /F1 5 0 R >>",
                         "BT /F1 12 Tf 72 700 Td (Before) Tj ET BT /F1 12 Tf 120 700 Td (Written with) Tj ET "
                         "BT /F1 12 Tf 200 686 Td (below) Tj ET BT /F1 12 Tf 200 714 Td (above) Tj ET",
                         {{5, pagefix::kHelvetica}});
    auto document = PdfDocument::open(input);
    PdfPageElements elements = PdfPageElements::of(*document, 0);
    const PdfContentElement* line = textElement(elements, u"Written with");
    ASSERT_TRUE(line);
    PdfEditor editor(*document);
    ASSERT_EQ(editor.replaceElementText(elements, *line, u"Written with", u"Written out with care"), 1);
    const std::string out = pagefix::save(editor.save(), "nothing-in-the-way.pdf");
    pagefix::expectQpdfClean(out);
    auto reopened = PdfDocument::open(readFile(out));
    const PdfPageElements after = PdfPageElements::of(*reopened, 0);
    EXPECT_TRUE(horizontalScalings(after).empty()) << pagefix::contentText(after);
    const PdfContentElement* edited = textElement(after, u"Written out with care");
    ASSERT_TRUE(edited);
    EXPECT_NEAR(edited->bounds->right(), 120 + helveticaWidth(u"Written out with care", 12), 0.01);
}

// A line condensed by an earlier edit is edited again at its own width: a
// shorter text is drawn at full width, a longer one is condensed from that width
// (never below half of it) and ends the old gap before the next text, whatever
// fonts the earlier edit drew its words in.
TEST(TextReplacement, AnEarlierEditsCondensingIsNotKept) {
    constexpr double kGap = 2;
    const double boldAt = 72 + helveticaWidth(u"Written with", 12) + kGap;
    const Bytes input = pagefix::onePage(
        "/Font << /F1 5 0 R /F2 6 0 R >>",
        "BT /F1 12 Tf 72 700 Td (Written with) Tj ET BT /F2 12 Tf " + std::to_string(boldAt) + " 700 Td (bold) Tj ET",
        {{5, pagefix::kHelvetica},
         {6, "<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica-Bold /Encoding /WinAnsiEncoding >>"}});
    const std::u16string cyrillic = u"\u041C\u0438\u0440";
    const struct {
        const char* name;
        std::u16string first;
        std::u16string second;
        // The width the second text has at full width, none when it is refused.
        std::optional<double> natural;
    } cases[] = {
        {"shorter again", u"Written out with", u"Written", helveticaWidth(u"Written", 12)},
        {"longer again", u"Written out with", u"Written out and with", helveticaWidth(u"Written out and with", 12)},
        // Half the condensed line's width would do; half its own would not.
        {"too wide for half its own width", u"Written out with", u"Written on and on and out with", std::nullopt},
        {"longer again with words in the Unicode font", u"Written " + cyrillic + u" with",
         u"Written " + cyrillic + u" out with", std::nullopt},
    };
    ASSERT_GT(helveticaWidth(u"Written on and on and out with", 12), 2 * helveticaWidth(u"Written with", 12));
    ASSERT_LT(helveticaWidth(u"Written on and on and out with", 12), 2 * helveticaWidth(u"Written out with", 12));
    const auto check = [&](const auto& c) {
        SCOPED_TRACE(c.name);
        const std::string name = pagefix::replaceAll(c.name, " ", "_");
        auto document = PdfDocument::open(input);
        PdfPageElements elements = PdfPageElements::of(*document, 0);
        const PdfContentElement* line = textElement(elements, u"Written with");
        ASSERT_TRUE(line);
        PdfEditor editor(*document);
        ASSERT_EQ(editor.replaceElementText(elements, *line, u"Written with", c.first, std::nullopt, dejaVuProgram()),
                  1);
        const Bytes once = editor.save();
        ASSERT_EQ(horizontalScalings(PdfPageElements::of(*PdfDocument::open(once), 0)).size(), 2u);

        auto again = PdfDocument::open(once);
        PdfPageElements elementsAgain = PdfPageElements::of(*again, 0);
        const PdfContentElement* condensed = textElement(elementsAgain, c.first);
        ASSERT_TRUE(condensed);
        const std::string content = pagefix::contentText(elementsAgain);
        PdfEditor second(*again);
        const bool refused = c.second == u"Written on and on and out with";
        ASSERT_EQ(
            second.replaceElementText(elementsAgain, *condensed, c.first, c.second, std::nullopt, dejaVuProgram()),
            refused ? 0 : 1);
        if (refused) {
            EXPECT_EQ(second.lastTextRefusal(), PdfEditor::TextRefusal::doesNotFit);
            EXPECT_EQ(pagefix::contentText(elementsAgain), content);
            return;
        }
        const std::string out = pagefix::save(second.save(), name + "-again.pdf");
        pagefix::expectQpdfClean(out);
        auto reopened = PdfDocument::open(readFile(out));
        const PdfPageElements after = PdfPageElements::of(*reopened, 0);
        const PdfContentElement* edited = textElement(after, c.second);
        ASSERT_TRUE(edited);
        EXPECT_NEAR(edited->bounds->left(), 72, 0.001);
        const std::vector<double> scalings = horizontalScalings(after);
        const double room = boldAt - kGap - 72;
        if (c.natural && *c.natural <= room) {
            // Nothing condensed any more.
            EXPECT_TRUE(scalings.empty()) << pagefix::contentText(after);
            EXPECT_NEAR(edited->bounds->right(), 72 + *c.natural, 0.01);
            return;
        }
        // One condensing, from the line's own width, set back after it.
        ASSERT_EQ(scalings.size(), 2u) << pagefix::contentText(after);
        if (c.natural) EXPECT_NEAR(scalings[0], room / *c.natural * 100, 0.01);
        EXPECT_EQ(scalings[1], 100);
        // Its last letter ends the old gap before the bold word: not over it, not short of it.
        const std::vector<WordBox> words = popplerWords(out);
        const WordBox* with = wordReading(words, "with");
        const WordBox* boldWord = wordReading(words, "bold");
        ASSERT_TRUE(with && boldWord);
        EXPECT_LE(with->right, boldWord->left - kGap + 0.05);
        EXPECT_GE(with->right, boldWord->left - kGap - 0.5);
        EXPECT_NEAR(boldWord->left, boldAt, 0.05);
    };
    for (const auto& c : cases) check(c);
}

// A condensed line edited again as one kept at its end keeps the scaling it
// was placed for: its end stays where it was.
TEST(TextReplacement, ACondensedLineEditedAgainAtItsEndKeepsItsEnd) {
    const double boldAt = 72 + helveticaWidth(u"Written with", 12) + 2;
    const Bytes input = pagefix::onePage(
        "/Font << /F1 5 0 R /F2 6 0 R >>",
        "BT /F1 12 Tf 72 700 Td (Written with) Tj ET BT /F2 12 Tf " + std::to_string(boldAt) + " 700 Td (bold) Tj ET",
        {{5, pagefix::kHelvetica},
         {6, "<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica-Bold /Encoding /WinAnsiEncoding >>"}});
    auto document = PdfDocument::open(input);
    PdfPageElements elements = PdfPageElements::of(*document, 0);
    const PdfContentElement* line = textElement(elements, u"Written with");
    ASSERT_TRUE(line);
    PdfEditor editor(*document);
    ASSERT_EQ(editor.replaceElementText(elements, *line, u"Written with", u"Written out with"), 1);

    auto again = PdfDocument::open(editor.save());
    PdfPageElements elementsAgain = PdfPageElements::of(*again, 0);
    const PdfContentElement* condensed = textElement(elementsAgain, u"Written out with");
    ASSERT_TRUE(condensed);
    const PdfRect before = *condensed->bounds;
    PdfEditor second(*again);
    ASSERT_EQ(second.replaceElementText(elementsAgain, *condensed, u"Written out with", u"Written out and with",
                                        std::nullopt, {}, PdfTextAnchor::end),
              1);
    const std::string out = pagefix::save(second.save(), "condensed-again-at-its-end.pdf");
    pagefix::expectQpdfClean(out);
    auto reopened = PdfDocument::open(readFile(out));
    const PdfPageElements after = PdfPageElements::of(*reopened, 0);
    const PdfContentElement* edited = textElement(after, u"Written out and with");
    ASSERT_TRUE(edited);
    EXPECT_NEAR(edited->bounds->right(), before.right(), 0.01);
    const std::vector<WordBox> words = popplerWords(out);
    const WordBox* with = wordReading(words, "with");
    const WordBox* boldWord = wordReading(words, "bold");
    ASSERT_TRUE(with && boldWord);
    EXPECT_LE(with->right, boldWord->left - 2 + 0.05);
}

// A line an earlier edit drew partly in the Unicode font is edited again as if
// the original had been edited: whatever texts came between, each one ends up
// where one edit of the original puts it, started or ended where the line is
// aligned, condensed or refused alike, with no gap left from the letters the
// Unicode font drew before.
TEST(TextReplacement, ALineDrawnPartlyInTheUnicodeFontIsEditedAgainAsTheOriginal) {
    const std::u16string cyrillic = u"\u041C\u0438\u0440";
    const std::u16string hebrew = u"\u05E9\u05DC\u05D5\u05DD";
    // Gaps wider than a quarter of the size: the line keeps that much clear
    // however wide it was drawn last.
    const double lineAt = 72 + helveticaWidth(u"Total", 12) + 8;
    const double boldAt = 72 + helveticaWidth(u"Written with", 12) + 4;
    const struct {
        const char* name;
        std::string content;
        PdfTextAnchor anchor;
        std::vector<std::u16string> texts;
    } cases[] = {
        {"started at its start",
         "BT /F1 12 Tf 72 700 Td (Written with) Tj ET BT /F2 12 Tf " + std::to_string(boldAt) + " 700 Td (bold) Tj ET",
         PdfTextAnchor::start,
         {u"Written " + cyrillic + u" with", u"Written", u"Written out with"}},
        {"kept at its end",
         "BT /F2 12 Tf 72 700 Td (Total) Tj ET BT /F1 12 Tf " + std::to_string(lineAt) + " 700 Td (Written with) Tj ET",
         PdfTextAnchor::end,
         {u"Written " + cyrillic + u" with", u"Written", u"Written out with"}},
        {"right to left, kept at its end",
         "BT /F2 12 Tf 72 700 Td (Total) Tj ET BT /F1 12 Tf " + std::to_string(lineAt) + " 700 Td (Written with) Tj ET",
         PdfTextAnchor::end,
         {hebrew + u" " + hebrew + u" " + hebrew, hebrew, hebrew + u" " + hebrew + u" " + hebrew}},
    };
    const auto check = [&](const auto& c) {
        SCOPED_TRACE(c.name);
        const std::string name = pagefix::replaceAll(c.name, " ", "_");
        const Bytes input = pagefix::onePage(
            "/Font << /F1 5 0 R /F2 6 0 R >>", c.content,
            {{5, pagefix::kHelvetica},
             {6, "<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica-Bold /Encoding /WinAnsiEncoding >>"}});
        // One edit of the line, whole, on the given page: the file written, or
        // none when the text was refused.
        const auto edit = [&](const Bytes& page, const std::u16string& to) -> std::optional<Bytes> {
            auto document = PdfDocument::open(page);
            PdfPageElements elements = PdfPageElements::of(*document, 0);
            const auto line = std::find_if(elements.elements().begin(), elements.elements().end(), [](const auto& e) {
                return e.kind == PdfElementKind::text && e.text != u"Total" && e.text != u"bold";
            });
            EXPECT_NE(line, elements.elements().end()) << pagefix::contentText(elements);
            if (line == elements.elements().end()) return std::nullopt;
            PdfEditor editor(*document);
            if (editor.replaceElementText(elements, *line, *line->text, to, std::nullopt, dejaVuProgram(), c.anchor) !=
                1)
                return std::nullopt;
            return editor.save();
        };
        const auto wordsOf = [&](const Bytes& file, const std::string& as) {
            std::vector<std::pair<double, double>> boxes;
            for (const WordBox& word : popplerWords(pagefix::save(file, as))) boxes.emplace_back(word.left, word.right);
            return boxes;
        };
        Bytes current = input;
        for (std::size_t k = 0; k < c.texts.size(); ++k) {
            SCOPED_TRACE("edit " + std::to_string(k + 1));
            const std::optional<Bytes> once = edit(input, c.texts[k]);
            const std::optional<Bytes> again = edit(current, c.texts[k]);
            ASSERT_EQ(again.has_value(), once.has_value());
            if (!once) continue;
            const std::string stem = name + "-" + std::to_string(k + 1);
            const std::string out = pagefix::save(*again, stem + "-again.pdf");
            pagefix::expectQpdfClean(out);
            const std::vector<std::pair<double, double>> expected = wordsOf(*once, stem + "-once.pdf");
            const std::vector<std::pair<double, double>> got = wordsOf(*again, stem + "-again.pdf");
            ASSERT_EQ(got.size(), expected.size());
            for (std::size_t w = 0; w < got.size(); ++w) {
                EXPECT_NEAR(got[w].first, expected[w].first, 0.05) << "word " << w;
                EXPECT_NEAR(got[w].second, expected[w].second, 0.05) << "word " << w;
            }
            // Condensed alike, but for the rounding of the numbers that place it.
            const std::vector<double> scalings = horizontalScalings(PdfPageElements::of(*PdfDocument::open(*again), 0));
            const std::vector<double> wanted = horizontalScalings(PdfPageElements::of(*PdfDocument::open(*once), 0));
            ASSERT_EQ(scalings.size(), wanted.size());
            for (std::size_t t = 0; t < scalings.size(); ++t) EXPECT_NEAR(scalings[t], wanted[t], 0.02);
            current = *again;
        }
    };
    for (const auto& c : cases) check(c);
}
// In a font without a space glyph the typed spaces are gaps: a line that keeps
// its end moves its start by them too, so its end stays and the words stay
// apart; grown into the text before it, it is condensed from that end.
TEST(TextReplacement, AnEndAlignedLineWhoseSpacesAreGapsKeepsItsEnd) {
    // Every glyph 5 points wide at size 10; a word gap of a third of the size.
    const struct {
        const char* name;
        std::string before;
        std::u16string find;
        std::u16string replacement;
        // Where the text before the line ends, when there is some.
        std::optional<double> beforeEnds;
    } cases[] = {
        {"the whole line", "", u"Hello World", u"Hello big World", std::nullopt},
        {"the last word", "", u"World", u"big World", std::nullopt},
        {"grown into the text before it", "(Note) Tj ET BT /F1 10 Tf 100 700 Td ", u"Hello World", u"Hello big World",
         92},
    };
    const auto check = [&](const auto& c) {
        SCOPED_TRACE(c.name);
        const Bytes input = texPage(c.before + "[(Hello) -333 (World)] TJ");
        auto document = PdfDocument::open(input);
        PdfPageElements elements = PdfPageElements::of(*document, 0);
        const PdfContentElement* line = textElement(elements, u"Hello World");
        ASSERT_TRUE(line);
        const PdfRect before = *line->bounds;
        PdfEditor editor(*document);
        ASSERT_EQ(
            editor.replaceElementText(elements, *line, c.find, c.replacement, std::nullopt, {}, PdfTextAnchor::end), 1);
        const std::string out = pagefix::save(editor.save(), pagefix::replaceAll(c.name, " ", "_") + "-gaps-end.pdf");
        pagefix::expectQpdfClean(out);
        auto reopened = PdfDocument::open(readFile(out));
        const PdfPageElements after = PdfPageElements::of(*reopened, 0);
        const PdfContentElement* edited = textElement(after, u"Hello big World");
        ASSERT_TRUE(edited) << pagefix::contentText(after);
        EXPECT_NEAR(edited->bounds->right(), before.right(), 0.01);
        const std::vector<WordBox> words = popplerWords(out);
        const WordBox* hello = wordReading(words, "Hello");
        const WordBox* big = wordReading(words, "big");
        const WordBox* world = wordReading(words, "World");
        ASSERT_TRUE(hello && big && world);
        EXPECT_NEAR(world->right, before.right(), 0.05);
        const std::vector<double> scalings = horizontalScalings(after);
        if (!c.beforeEnds) {
            EXPECT_TRUE(scalings.empty()) << pagefix::contentText(after);
            // Natural widths: 13 letters and two gaps.
            EXPECT_NEAR(hello->left, before.right() - 13 * 5 - 2 * 3.33, 0.05);
            return;
        }
        // A quarter of the size after the text before it.
        ASSERT_EQ(scalings.size(), 2u) << pagefix::contentText(after);
        EXPECT_NEAR(hello->left, *c.beforeEnds + 2.5, 0.05);
        const WordBox* note = wordReading(words, "Note");
        ASSERT_TRUE(note);
        EXPECT_NEAR(note->right, *c.beforeEnds, 0.05);
    };
    for (const auto& c : cases) check(c);
}

// Text is in the way of a wider line where its box reaches into the band the
// line's letters stand in: a footnote mark raised or lowered, in a smaller size,
// as well as a word on the same baseline. The lines above and below, even set
// as tightly as their size, are not; nor is text drawn invisibly, as the words
// of a scan's OCR layer are.
TEST(TextReplacement, AWiderLineEndsBeforeVisibleTextBesideIt) {
    constexpr double kGap = 2;
    const double markAt = 72 + helveticaWidth(u"Written with", 12) + kGap;
    const std::string at = std::to_string(markAt);
    const struct {
        const char* name;
        std::string content;
        bool inTheWay;
    } cases[] = {
        {"a mark raised by the rise", "BT /F1 7 Tf 5 Ts " + at + " 700 Td (2) Tj 0 Ts ET", true},
        {"a smaller mark placed higher", "BT /F1 7 Tf " + at + " 704 Td (2) Tj ET", true},
        {"a smaller mark placed lower", "BT /F1 7 Tf " + at + " 697 Td (2) Tj ET", true},
        {"a word on the baseline", "BT /F1 12 Tf " + at + " 700 Td (next) Tj ET", true},
        {"invisible text on the baseline", "BT 3 Tr /F1 12 Tf " + at + " 700 Td (HIDDEN OCR WORDS) Tj ET", false},
        {"invisible text that clips", "q BT 7 Tr /F1 12 Tf " + at + " 700 Td (HIDDEN OCR WORDS) Tj ET Q", false},
        {"the line below as tight as the size", "BT /F1 12 Tf " + at + " 688 Td (below) Tj ET", false},
        {"the line above as tight as the size", "BT /F1 12 Tf " + at + " 712 Td (above) Tj ET", false},
    };
    // Each case on its own: a failed assertion ends only its case.
    const auto check = [&](const auto& c) {
        SCOPED_TRACE(c.name);
        const Bytes input =
            pagefix::onePage("/Font << /F1 5 0 R >>", "BT /F1 12 Tf 72 700 Td (Written with) Tj ET " + c.content,
                             {{5, pagefix::kHelvetica}});
        auto document = PdfDocument::open(input);
        PdfPageElements elements = PdfPageElements::of(*document, 0);
        const PdfContentElement* line = textElement(elements, u"Written with");
        ASSERT_TRUE(line);
        PdfEditor editor(*document);
        ASSERT_EQ(editor.replaceElementText(elements, *line, u"Written with", u"Written out with"), 1);
        const std::string out = pagefix::save(editor.save(), pagefix::replaceAll(c.name, " ", "_") + "-beside.pdf");
        pagefix::expectQpdfClean(out);
        auto reopened = PdfDocument::open(readFile(out));
        const PdfPageElements after = PdfPageElements::of(*reopened, 0);
        const PdfContentElement* edited = textElement(after, u"Written out with");
        ASSERT_TRUE(edited);
        const std::vector<double> scalings = horizontalScalings(after);
        const std::vector<WordBox> words = popplerWords(out);
        const WordBox* with = wordReading(words, "with");
        ASSERT_TRUE(with);
        if (c.inTheWay) {
            ASSERT_EQ(scalings.size(), 2u) << pagefix::contentText(after);
            EXPECT_NEAR(edited->bounds->right(), markAt - kGap, 0.01);
            EXPECT_LE(with->right, markAt - kGap + 0.05);
        } else {
            EXPECT_TRUE(scalings.empty()) << pagefix::contentText(after);
            EXPECT_NEAR(edited->bounds->right(), 72 + helveticaWidth(u"Written out with", 12), 0.01);
        }
    };
    for (const auto& c : cases) check(c);
}

// Character and word spacing become TJ numbers for the edited line and are set
// back after it: the glyphs of the line and the text after it stay where they were.
TEST(TextReplacement, SpacingOfAnEditedLineIsKeptForWhatFollows) {
    const struct {
        const char* name;
        std::string line;
        std::u16string text;
        std::u16string replacement;
    } cases[] = {
        {"a word gap of character spacing", "2.5 Tc (,p) Tj", u", p", u", q"},
        {"character spacing and TJ numbers", "2.5 Tc [(,) 10 (pa)] TJ", u", p a", u", q a"},
        {"spacing the double quote sets", "1 Tc 14 TL 0 2.5 (,p) \"", u", p", u", q"},
        {"word spacing the double quote sets over character spacing", "2 Tc 14 TL 3 0 (a b) \"", u"a b", u"e b"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const Bytes input =
            pagefix::onePage("/Font << /F1 5 0 R >>", "BT /F1 10 Tf 72 700 Td " + c.line + " 0 -20 Td (next) Tj ET",
                             {{5, pagefix::kHelvetica}});
        auto document = PdfDocument::open(input);
        PdfPageElements elements = PdfPageElements::of(*document, 0);
        // The line after it is drawn with the spacing too.
        ASSERT_EQ(elements.elements().size(), 2u);
        const PdfContentElement* element = textElement(elements, c.text);
        const PdfContentElement* next = &elements.elements()[1];
        ASSERT_TRUE(element);
        const PdfRect line = *element->bounds, following = *next->bounds;
        PdfEditor editor(*document);
        ASSERT_EQ(editor.replaceElementText(elements, *element, c.text, c.replacement), 1);

        const std::string out = pagefix::save(editor.save(), pagefix::replaceAll(c.name, " ", "_") + ".pdf");
        pagefix::expectQpdfClean(out);
        auto reopened = PdfDocument::open(readFile(out));
        const PdfPageElements after = PdfPageElements::of(*reopened, 0);
        ASSERT_EQ(after.elements().size(), 2u);
        const PdfContentElement* edited = textElement(after, c.replacement);
        const PdfContentElement* moved = &after.elements()[1];
        ASSERT_TRUE(edited);
        EXPECT_EQ(moved->text, next->text);
        // Glyphs of the same widths: the line spans what it did.
        EXPECT_NEAR(edited->bounds->left(), line.left(), 0.001);
        EXPECT_NEAR(edited->bounds->right(), line.right(), 0.001);
        EXPECT_NEAR(edited->bounds->bottom(), line.bottom(), 0.001);
        EXPECT_NEAR(moved->bounds->left(), following.left(), 0.001);
        EXPECT_NEAR(moved->bounds->right(), following.right(), 0.001);
        EXPECT_NEAR(moved->bounds->bottom(), following.bottom(), 0.001);
    }
}

TEST(TextReplacement, StyleOnlyChangesKeepTheWordsApart) {
    struct Case {
        const char* name;
        PdfTextStyle style;
        std::string content;
    };
    const Case cases[] = {
        {"bold: a standard face with its own spaces", styleOf({}, {}, true),
         "/StF1 10 Tf\n(Table of Contents) Tj\n/F1 10 Tf\n"},
        {"size alone: the same font and its gaps", styleOf(14, {}, {}),
         "/F1 14 Tf\n[(Table) -333 (of) -333 (Contents)] TJ\n/F1 10 Tf\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto document = PdfDocument::open(texPage("[(T) 83 (able) -333 (of) -333 (Con) 28 (ten) 28 (ts)] TJ"));
        PdfPageElements elements = PdfPageElements::of(*document, 0);
        const PdfContentElement* element = textElement(elements, u"Table of Contents");
        ASSERT_TRUE(element);
        PdfEditor editor(*document);
        ASSERT_EQ(editor.replaceElementText(elements, *element, u"Table of Contents", u"Table of Contents", c.style),
                  1);
        EXPECT_NE(pagefix::contentText(elements).find(c.content), std::string::npos) << pagefix::contentText(elements);
        const std::string out = pagefix::save(editor.save(), pagefix::replaceAll(c.name, " ", "_") + ".pdf");
        pagefix::expectQpdfClean(out);
        EXPECT_EQ(pagefix::pdftotext(out), "Table of Contents\n\n\f");
    }
}

TEST(TextReplacement, TextTheFontCannotShowIsDrawnInTheUnicodeFontGiven) {
    struct Case {
        const char* name;
        std::function<Bytes()> make;
        std::u16string text;
        std::u16string replacement;
        std::optional<PdfTextStyle> style;
        std::string tf;
        std::string shown;
    };
    const Case cases[] = {
        {"a letter a TeX font lacks", [] { return texPage("[(V) 83 (ersion) -333 (2022)] TJ"); }, u"Version 2022",
         u"Versi\u00F3n 2022", std::nullopt, "/UniF1 10 Tf", "Versi\u00F3n 2022"},
        {"Cyrillic after Helvetica", simplePage, u"Hello World", u"Hello \u041C\u0438\u0440", std::nullopt,
         "/UniF1 12 Tf", "Hello \u041C\u0438\u0440"},
        {"bold and larger, beyond WinAnsi", simplePage, u"Hello World", u"Hello \u041C\u0438\u0440",
         styleOf(18, {}, true), "/UniF1 18 Tf", "\u041C\u0438\u0440"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        {
            // Without a Unicode font nothing is replaced.
            auto document = PdfDocument::open(c.make());
            PdfPageElements elements = PdfPageElements::of(*document, 0);
            PdfEditor editor(*document);
            EXPECT_EQ(
                editor.replaceElementText(elements, *textElement(elements, c.text), c.text, c.replacement, c.style), 0);
        }
        auto document = PdfDocument::open(c.make());
        PdfPageElements elements = PdfPageElements::of(*document, 0);
        PdfEditor editor(*document);
        ASSERT_EQ(editor.replaceElementText(elements, *textElement(elements, c.text), c.text, c.replacement, c.style,
                                            dejaVuProgram()),
                  1);
        EXPECT_NE(pagefix::contentText(elements).find(c.tf), std::string::npos) << pagefix::contentText(elements);
        const std::string out = pagefix::save(editor.save(), pagefix::replaceAll(c.name, " ", "_") + ".pdf");
        pagefix::expectQpdfClean(out);
        const std::string text = pagefix::pdftotext(out);
        EXPECT_NE(text.find(c.shown), std::string::npos) << text;
        const ProbeRun fonts = runCommand("pdffonts " + out + " 2>&1");
        EXPECT_NE(fonts.output.find("DejaVuSans"), std::string::npos) << fonts.output;
        EXPECT_NE(fonts.output.find("CID TrueType      Identity-H       yes"), std::string::npos) << fonts.output;
    }
}

TEST(TextReplacement, RightToLeftReplacementsAreWrittenInDisplayOrder) {
    auto document = PdfDocument::open(simplePage());
    PdfPageElements elements = PdfPageElements::of(*document, 0);
    PdfEditor editor(*document);
    const std::u16string hebrew = u"\u05E9\u05DC\u05D5\u05DD";  // shalom
    ASSERT_EQ(editor.replaceElementText(elements, *textElement(elements, u"Hello World"), u"Hello World", hebrew,
                                        std::nullopt, dejaVuProgram()),
              1);
    // The last letter is drawn first, leftmost.
    PdfEmbeddedFont font = PdfEmbeddedFont::parse(readFile(kDejaVu), "X");
    const std::u16string reversed(hebrew.rbegin(), hebrew.rend());
    std::string hex = font.encodeHex(reversed);
    for (char& c : hex) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    EXPECT_NE(pagefix::contentText(elements).find("<" + hex + "> Tj"), std::string::npos)
        << pagefix::contentText(elements);
}

namespace {

PdfEditor::UnicodeFontSource installedFonts(std::vector<std::string> paths) {
    return [paths] {
        PdfEditor::UnicodeFonts fonts;
        for (const std::string& path : paths) fonts.programs.push_back(std::make_shared<const Bytes>(readFile(path)));
        return fonts;
    };
}

// The glyph ids the show operations after a Tf to a font draw, in order, up to
// the next Tf.
std::vector<std::uint16_t> glyphsShownIn(const PdfPageElements& elements, const std::string& fontName) {
    std::vector<std::uint16_t> glyphs;
    bool in = false;
    const auto take = [&](const CosObject& item) {
        if (!item.isString()) return;
        const Bytes& bytes = item.asString()->bytes();
        for (std::size_t i = 0; i + 1 < bytes.size(); i += 2)
            glyphs.push_back(static_cast<std::uint16_t>(bytes[i] << 8 | bytes[i + 1]));
    };
    for (const ContentOperation& operation : elements.operations) {
        if (operation.operatorName() == "Tf") in = operation.operands()[0].asName()->name() == fontName;
        if (!in || operation.operands().empty()) continue;
        if (operation.operatorName() == "Tj") take(operation.operands()[0]);
        if (operation.operatorName() == "TJ") {
            const CosArray items = *operation.operands()[0].asArray();
            for (const CosObject& item : items) take(item);
        }
    }
    return glyphs;
}

std::vector<std::uint16_t> nominalGlyphs(const PdfEmbeddedFont& font, std::u32string_view text) {
    std::vector<std::uint16_t> glyphs;
    for (char32_t c : text) glyphs.push_back(font.glyphForRune(c));
    return glyphs;
}

}  // namespace

TEST(TextReplacement, LettersTheLinesEmbeddedSubsetLacksAreDrawnInTheUnicodeFont) {
    // An index line of the Octave manual, set in a TeX subset of CMR9 whose
    // program lacks Z although its widths and ToUnicode map list it.
    const std::string manual = "/usr/share/doc/octave/octave.pdf";  // octave-doc
    const std::string serif = "/usr/share/fonts/truetype/dejavu/DejaVuSerif.ttf";
    const PdfEmbeddedFont dejaVuSerif = PdfEmbeddedFont::parse(readFile(serif), "X");
    struct Case {
        std::u16string replacement;
        // What is drawn in the Unicode font.
        std::u32string fallback;
    };
    const Case cases[] = {
        // The letters the subset has stay in it.
        {u"uitable rowmane", U""},
        // A word with a letter it lacks goes whole to the Unicode font, and the
        // blank between two such words with it.
        {u"ZZ QUIZ", U"ZZ QUIZ"},
        {u"uitable QUIZ", U"QUIZ"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(toUtf8(c.replacement));
        auto document = PdfDocument::open(readFile(manual));
        PdfPageElements elements = PdfPageElements::of(*document, 1157);
        const PdfContentElement* element = textElement(elements, u"uitable rowname");
        ASSERT_TRUE(element);
        PdfEditor editor(*document);
        ASSERT_EQ(editor.replaceElementText(elements, *element, u"uitable rowname", c.replacement, std::nullopt,
                                            installedFonts({serif})),
                  1);
        EXPECT_EQ(glyphsShownIn(elements, "UniF1"), nominalGlyphs(dejaVuSerif, c.fallback))
            << pagefix::contentText(elements);
    }
}

TEST(TextReplacement, AWordThatFallsBackIsDrawnWholeInTheUnicodeFont) {
    // The TeX font lacks ó: the whole word goes to the Unicode font, not its tail
    // after the letters the two texts share, so that no word changes font halfway.
    auto document = PdfDocument::open(texPage("[(V) 83 (ersion) -333 (2022)] TJ"));
    PdfPageElements elements = PdfPageElements::of(*document, 0);
    PdfEditor editor(*document);
    ASSERT_EQ(editor.replaceElementText(elements, *textElement(elements, u"Version 2022"), u"Version 2022",
                                        u"Versi\u00F3n 2022", std::nullopt, installedFonts({kDejaVu})),
              1);
    const PdfEmbeddedFont dejaVu = PdfEmbeddedFont::parse(readFile(kDejaVu), "X");
    EXPECT_EQ(glyphsShownIn(elements, "UniF1"), nominalGlyphs(dejaVu, U"Versi\u00F3n"))
        << pagefix::contentText(elements);
    EXPECT_NE(pagefix::contentText(elements).find("(2022)"), std::string::npos) << "the number stays in the TeX font";
}

TEST(TextReplacement, CompositeLettersWithoutAnOutlineAreDrawnInTheUnicodeFont) {
    // DejaVu Sans as a subset that kept the glyph numbers and the cmap but emptied
    // the glyph of Z, as some producers cut fonts down.
    Bytes program = readFile(kDejaVu);
    const PdfEmbeddedFont font = PdfEmbeddedFont::parse(program, "F1");
    const ByteView view(program);
    std::size_t head = 0;
    std::size_t loca = 0;
    for (std::size_t i = 0; i < view.be16(4); ++i) {
        const std::string tag(program.begin() + static_cast<std::ptrdiff_t>(12 + 16 * i),
                              program.begin() + static_cast<std::ptrdiff_t>(16 + 16 * i));
        if (tag == "head") head = view.be32(12 + 16 * i + 8);
        if (tag == "loca") loca = view.be32(12 + 16 * i + 8);
    }
    ASSERT_TRUE(head && loca);
    const std::size_t z = font.glyphForRune(U'Z');
    // The glyph starts where it ends: empty (the glyph before it takes its bytes).
    const std::size_t entry = view.be16(head + 50) == 0 ? 2 : 4;
    std::copy_n(program.begin() + static_cast<std::ptrdiff_t>(loca + entry * (z + 1)), entry,
                program.begin() + static_cast<std::ptrdiff_t>(loca + entry * z));
    PdfEmbeddedFont shown = PdfEmbeddedFont::parse(program, "F1");
    const std::string content = "BT\n/F1 12 Tf\n72 700 Td\n<" + shown.encodeHex(u"Hello World") + "> Tj\nET\n";
    test::OnePagePdf pdf;
    const CosDictionary fonts = shown.buildResource([&](const CosObject& o) { return pdf.add(o); });
    auto document = PdfDocument::open(pdf.write(fonts, content));
    PdfPageElements elements = PdfPageElements::of(*document, 0);
    PdfEditor editor(*document);
    ASSERT_EQ(editor.replaceElementText(elements, *textElement(elements, u"Hello World"), u"World", u"Zorld",
                                        std::nullopt, installedFonts({kDejaVu})),
              1);
    // The word is drawn in the Unicode font; Hello stays in the line's font.
    EXPECT_EQ(glyphsShownIn(elements, "UniF1"), nominalGlyphs(font, U"Zorld")) << pagefix::contentText(elements);
    EXPECT_EQ(glyphsShownIn(elements, "F1"), nominalGlyphs(font, U"Hello ")) << pagefix::contentText(elements);
}

TEST(TextReplacement, ReplacementsAreShapedAndOrderedWhateverTheLinesFont) {
    const PdfEmbeddedFont dejaVu = PdfEmbeddedFont::parse(readFile(kDejaVu), "X");
    const std::u32string arabic = U"\u0645\u0631\u062D\u0628\u0627";  // marhaba
    {
        // The line's composite font has every Arabic letter, but only one by one:
        // the word goes to the Unicode font, shaped, its letters joined.
        auto document = PdfDocument::open(type0Page());
        PdfPageElements elements = PdfPageElements::of(*document, 0);
        PdfEditor editor(*document);
        const std::u16string word = u"\u0645\u0631\u062D\u0628\u0627";
        ASSERT_EQ(editor.replaceElementText(elements, *textElement(elements, u"Hello World"), u"Hello World", word,
                                            std::nullopt, installedFonts({kDejaVu})),
                  1);
        const std::vector<std::uint16_t> glyphs = glyphsShownIn(elements, "UniF1");
        ASSERT_EQ(glyphs.size(), arabic.size()) << pagefix::contentText(elements);
        std::vector<std::uint16_t> isolated = nominalGlyphs(dejaVu, arabic);
        std::reverse(isolated.begin(), isolated.end());
        // Left to right the last letter comes first, and the joined forms are not
        // the isolated ones.
        EXPECT_NE(glyphs, isolated);
        std::size_t joined = 0;
        for (std::size_t i = 0; i < glyphs.size(); ++i) joined += glyphs[i] != isolated[i] ? 1 : 0;
        EXPECT_GE(joined, 3u) << "initial, medial and final forms";
        // Nothing else of the page is in the line's font but its other line.
        EXPECT_EQ(glyphsShownIn(elements, "F1"), nominalGlyphs(dejaVu, U"Second line"));
    }
    {
        // A Hebrew word before Latin ones: the paragraph reads right to left, the
        // Latin words stay in the line's font at its left, in their order.
        auto document = PdfDocument::open(simplePage());
        PdfPageElements elements = PdfPageElements::of(*document, 0);
        PdfEditor editor(*document);
        ASSERT_EQ(
            editor.replaceElementText(elements, *textElement(elements, u"Hello World"), u"Hello World",
                                      u"\u05E9\u05DC\u05D5\u05DD Hello World", std::nullopt, installedFonts({kDejaVu})),
            1);
        const std::string content = pagefix::contentText(elements);
        const std::size_t latin = content.find("(Hello World) Tj");
        const std::size_t hebrew = content.find("/UniF1 12 Tf");
        ASSERT_NE(latin, std::string::npos) << content;
        EXPECT_LT(latin, hebrew) << content;
        // The blank that follows the Hebrew word goes with it, at its left.
        EXPECT_EQ(glyphsShownIn(elements, "UniF1"), nominalGlyphs(dejaVu, U" \u05DD\u05D5\u05DC\u05E9")) << content;
    }
}

TEST(TextReplacement, ShapedClustersReadBackAsTheTextTyped) {
    // A vowel sign drawn before its consonant, a consonant with a mark above: the
    // glyphs of such a cluster stand in another order, or in another number, than
    // its letters, and the text must read back as typed all the same.
    const std::string noto = "/usr/share/fonts/truetype/noto/";  // fonts-noto-core
    struct Case {
        std::u16string text;
        std::string font;
        std::vector<std::u16string> words;
    };
    const Case cases[] = {
        {u"नमस्ते दुनिया", noto + "NotoSansDevanagari-Regular.ttf", {u"नमस्ते", u"दुनिया"}},
        {u"สวัสดี", noto + "NotoSansThai-Regular.ttf", {u"สวัสดี"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(toUtf8(c.text));
        auto document = PdfDocument::open(simplePage());
        PdfPageElements elements = PdfPageElements::of(*document, 0);
        PdfEditor editor(*document);
        ASSERT_EQ(editor.replaceElementText(elements, *textElement(elements, u"Hello World"), u"Hello World", c.text,
                                            std::nullopt, installedFonts({c.font})),
                  1);
        const Bytes saved = editor.save();
        auto reopened = PdfDocument::open(saved);
        PdfPageTextReader reader(*reopened);
        const PdfPageWords words = PdfPageWords::of(reader.read(0));
        std::vector<std::u16string> read;
        for (const PdfTextFragment& f : words.fragments)
            if (!f.whiteSpace) read.emplace_back(words.textOf(f));
        ASSERT_GE(read.size(), c.words.size());
        EXPECT_EQ(std::vector<std::u16string>(read.begin(), read.begin() + static_cast<std::ptrdiff_t>(c.words.size())),
                  c.words);
        const std::string text = pagefix::pdftotext(pagefix::save(saved, "clusters.pdf"));
        EXPECT_EQ(text.substr(0, text.find('\n')), toUtf8(c.text)) << text;
    }
}

// Per MCID of a page's content: whether its marked content draws something.
// named: the marked-content properties of the page's resources.
std::map<std::int64_t, bool> markedIds(const std::vector<ContentOperation>& operations,
                                       const std::optional<CosDictionary>& named = std::nullopt) {
    std::map<std::int64_t, bool> ids;
    std::vector<std::optional<std::int64_t>> open;
    for (const ContentOperation& operation : operations) {
        const std::string& name = operation.operatorName();
        if (name == "BMC") open.emplace_back();
        if (name == "BDC") {
            std::optional<std::int64_t> id;
            std::optional<CosDictionary> properties = operation.operands().at(1).asDictionary();
            if (const auto name = operation.operands().at(1).asName(); name && named)
                if (const auto given = (*named)[std::string(name->name())]) properties = given->asDictionary();
            if (properties)
                if (const auto mcid = (*properties)["MCID"]) id = mcid->asInteger();
            open.push_back(id);
            if (id) ids.emplace(*id, false);
        }
        if (name == "EMC" && !open.empty()) open.pop_back();
        if (name == "Tj" || name == "TJ")
            for (const auto& id : open)
                if (id) ids[*id] = true;
    }
    return ids;
}

// A cluster that LibreOffice places alone, one show operation under a span of
// its own that gives its text: the new text is drawn outside that span, which
// would make it read as the old cluster, and nothing of the cluster stays.
TEST(TextReplacement, AClusterUnderItsOwnSpanIsReplacedOutsideIt) {
    PdfEmbeddedFont dejaVu = PdfEmbeddedFont::parse(readFile(kDejaVu), "F1");
    const auto simpleShow = [](std::u16string_view text) { return "(" + toUtf8(text) + ") Tj"; };
    const auto compositeShow = [&](std::u16string_view text) { return "<" + dejaVu.encodeHex(text) + "> Tj"; };
    const auto page = [&](bool composite, std::u16string_view glyphs, bool paragraph) {
        const auto show = [&](std::u16string_view text) { return composite ? compositeShow(text) : simpleShow(text); };
        const std::string content =
            "BT /F1 10 Tf 72 720 Td " + show(u"Hello ") + " ET\n" + (paragraph ? "/P <</MCID 0>> BDC " : "") +
            "BT /Span <</ActualText (in)>> BDC 1 0 0 1 120 720 Tm /F1 10 Tf " + show(glyphs) + " EMC ET" +
            (paragraph ? " EMC" : "") + "\nBT /F1 10 Tf 72 680 Td " + show(u"next") + " ET\n";
        if (!composite) return pagefix::onePage("/Font << /F1 5 0 R >>", content, {{5, pagefix::kHelvetica}});
        test::OnePagePdf pdf;
        return pdf.write(dejaVu.buildResource([&](const CosObject& o) { return pdf.add(o); }), content);
    };
    const struct {
        const char* name;
        Bytes input;
        bool paragraph;
    } cases[] = {
        {"glyphs in reading order", page(false, u"in", false), false},
        {"glyphs in drawing order", page(false, u"ni", false), false},
        {"inside a paragraph", page(false, u"ni", true), true},
        {"a composite font", page(true, u"ni", true), true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto document = PdfDocument::open(c.input);
        PdfPageElements elements = PdfPageElements::of(*document, 0);
        const PdfContentElement* element = textElement(elements, u"in");
        ASSERT_TRUE(element) << pagefix::contentText(elements);
        PdfEditor editor(*document);
        ASSERT_EQ(editor.replaceElementText(elements, *element, u"in", u"on"), 1);

        const std::string out = pagefix::save(editor.save(), pagefix::replaceAll(c.name, " ", "_") + "-cluster.pdf");
        pagefix::expectQpdfClean(out);
        const std::string text = pagefix::pdftotext(out);
        EXPECT_NE(text.find("on"), std::string::npos) << text;
        EXPECT_EQ(text.find("in"), std::string::npos) << text;
        EXPECT_EQ(text.find("ni"), std::string::npos) << text;
        auto reopened = PdfDocument::open(readFile(out));
        const PdfPageElements after = PdfPageElements::of(*reopened, 0);
        const std::string content = pagefix::contentText(after);
        ASSERT_EQ(after.elements().size(), 3u) << content;
        EXPECT_EQ(after.elements()[1].text, u"on") << content;
        std::int64_t opened = 0, closed = 0;
        for (const ContentOperation& operation : after.operations) {
            const std::string& name = operation.operatorName();
            if (name == "BDC" || name == "BMC") ++opened;
            if (name == "EMC") ++closed;
            if (name == "BDC")
                EXPECT_FALSE(operation.operands().at(1).asDictionary()->containsKey("ActualText")) << content;
        }
        EXPECT_EQ(opened, closed) << content;
        EXPECT_EQ(markedIds(after.operations), markedIds(elements.operations)) << content;
    }
}

// The line our own writer drew for a replacement that holds a reordered cluster
// is edited again whole: nothing of the first replacement stays drawn.
TEST(TextReplacement, AClusterWeWroteIsReplacedAgainWithoutLeftovers) {
    const std::string noto = "/usr/share/fonts/truetype/noto/";  // fonts-noto-core
    const PdfEditor::UnicodeFontSource devanagari = installedFonts({noto + "NotoSansDevanagari-Regular.ttf"});
    auto document = PdfDocument::open(simplePage());
    Bytes once;
    {
        PdfPageElements elements = PdfPageElements::of(*document, 0);
        PdfEditor editor(*document);
        ASSERT_EQ(editor.replaceElementText(elements, *textElement(elements, u"Hello World"), u"Hello World", u"नि",
                                            std::nullopt, devanagari),
                  1);
        once = editor.save();
    }
    auto first = PdfDocument::open(once);
    PdfPageElements elements = PdfPageElements::of(*first, 0);
    const PdfContentElement* element = textElement(elements, u"नि");
    ASSERT_TRUE(element) << pagefix::contentText(elements);
    PdfEditor editor(*first);
    ASSERT_EQ(editor.replaceElementText(elements, *element, u"नि", u"नमस्ते दुनिया", std::nullopt, devanagari), 1);
    const std::string out = pagefix::save(editor.save(), "cluster-twice.pdf");
    pagefix::expectQpdfClean(out);
    const std::string text = pagefix::pdftotext(out);
    EXPECT_EQ(text.substr(0, text.find('\n')), "नमस्ते दुनिया") << text;
    auto reopened = PdfDocument::open(readFile(out));
    PdfPageTextReader reader(*reopened);
    const PdfPageWords words = PdfPageWords::of(reader.read(0));
    std::vector<std::u16string> read;
    for (const PdfTextFragment& f : words.fragments)
        if (!f.whiteSpace) read.emplace_back(words.textOf(f));
    ASSERT_GE(read.size(), 3u);
    EXPECT_EQ(read[0], u"नमस्ते");
    EXPECT_EQ(read[1], u"दुनिया");
    EXPECT_EQ(read[2], u"Kerned");
    const PdfPageElements after = PdfPageElements::of(*reopened, 0);
    // One element for the line, then the page's other lines (the last one in
    // two): no glyph of the old cluster drawn apart.
    std::string listed;
    for (const PdfContentElement& e : after.elements()) listed += e.toString() + "\n";
    ASSERT_EQ(after.elements().size(), 4u) << listed;
    EXPECT_EQ(after.elements()[0].text, u"नमस्ते दुनिया") << listed;
}

// Marked content with an MCID ties its glyphs to the document's structure: a
// line does not join across it, and an edit keeps every MCID with what it
// marks, whatever its tag, inline or named in the resources.
TEST(TextReplacement, MarkedContentOfTheStructureSurvivesAnEdit) {
    const struct {
        const char* name;
        std::string resources;
        std::string second;
    } cases[] = {
        {"spans", "", "/Span <</MCID 1>> BDC"},
        {"a span that gives its text too", "", "/Span <</MCID 1 /ActualText (world again)>> BDC"},
        {"a span named in the resources", " /Properties << /M1 << /MCID 1 >> >>", "/Span /M1 BDC"},
        {"another tag", "", "/Link <</MCID 1>> BDC"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const Bytes input = pagefix::onePage(
            "/Font << /F1 5 0 R >>" + c.resources,
            "BT /F1 12 Tf 72 700 Td /Span <</MCID 0>> BDC (Hello ) Tj EMC " + c.second + " (world again) Tj EMC ET\n",
            {{5, pagefix::kHelvetica}});
        auto document = PdfDocument::open(input);
        PdfPageElements elements = PdfPageElements::of(*document, 0);
        ASSERT_FALSE(elements.elements().empty());
        const PdfContentElement& element = elements.elements()[0];
        ASSERT_TRUE(element.text);
        PdfEditor editor(*document);
        ASSERT_EQ(editor.replaceElementText(elements, element, *element.text, u"Bye "), 1);
        const std::string out = pagefix::save(editor.save(), pagefix::replaceAll(c.name, " ", "_") + "-mcid.pdf");
        pagefix::expectQpdfClean(out);
        auto reopened = PdfDocument::open(readFile(out));
        const PdfPageElements after = PdfPageElements::of(*reopened, 0);
        const std::map<std::int64_t, bool> expected{{0, true}, {1, true}};
        std::optional<CosDictionary> named;
        if (const auto properties = reopened->page(0)->resources()["Properties"])
            named = reopened->cosDocument().resolve(*properties).asDictionary();
        EXPECT_EQ(markedIds(after.operations, named), expected) << pagefix::contentText(after);
        const std::string text = pagefix::pdftotext(out);
        EXPECT_EQ(text.substr(0, text.find('\n')), "Bye world again") << text;

        // The words of the second one edited: they read as typed, not as the
        // text the marked content gave the old words, and it still marks them.
        auto again = PdfDocument::open(input);
        PdfPageElements second = PdfPageElements::of(*again, 0);
        const PdfContentElement* words = textElement(second, u"world again");
        ASSERT_TRUE(words) << pagefix::contentText(second);
        PdfEditor secondEditor(*again);
        ASSERT_EQ(secondEditor.replaceElementText(second, *words, u"world again", u"there"), 1);
        const std::string secondOut =
            pagefix::save(secondEditor.save(), pagefix::replaceAll(c.name, " ", "_") + "-mcid-second.pdf");
        pagefix::expectQpdfClean(secondOut);
        const std::string secondText = pagefix::pdftotext(secondOut);
        EXPECT_EQ(secondText.substr(0, secondText.find('\n')), "Hello there") << secondText;
        auto secondReopened = PdfDocument::open(readFile(secondOut));
        EXPECT_EQ(markedIds(PdfPageElements::of(*secondReopened, 0).operations, named), expected);
    }
}

// A replacement whose words the line's font lacks is drawn partly in a font of
// our own; the next edit of that line takes all of it, whichever word is
// tapped: nothing of the first replacement stays drawn beside the second.
TEST(TextReplacement, ALineWeWroteInSeveralFontsIsEditedAgainWhole) {
    const std::string noto = "/usr/share/fonts/truetype/noto/";  // fonts-noto-core
    const struct {
        const char* name;
        Bytes input;
        std::u16string line;
        std::u16string first;
        std::vector<std::string> fonts;
    } cases[] = {
        {"Cyrillic in a Latin line", simplePage(), u"Hello World", u"Hello Привет World", {kDejaVu}},
        {"Thai in a Latin line",
         simplePage(),
         u"Hello World",
         u"Hello สวัสดี ภาษาไทย World",
         {noto + "NotoSansThai-Regular.ttf"}},
        {"Thai in a composite line font",
         type0Page(),
         u"Hello World",
         u"Hello น้ำใจ World",
         {noto + "NotoSansThai-Regular.ttf"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const PdfEditor::UnicodeFontSource fonts = installedFonts(c.fonts);
        auto document = PdfDocument::open(c.input);
        const std::size_t lines = PdfPageElements::of(*document, 0).elements().size();
        Bytes once;
        {
            PdfPageElements elements = PdfPageElements::of(*document, 0);
            PdfEditor editor(*document);
            ASSERT_EQ(editor.replaceElementText(elements, *textElement(elements, c.line), c.line, c.first, std::nullopt,
                                                fonts),
                      1);
            once = editor.save();
        }
        auto first = PdfDocument::open(once);
        PdfPageElements elements = PdfPageElements::of(*first, 0);
        // The tap finds the whole line, in every font it is drawn in.
        const PdfContentElement* element = textElement(elements, c.first);
        ASSERT_TRUE(element) << pagefix::contentText(elements);
        PdfEditor editor(*first);
        ASSERT_EQ(editor.replaceElementText(elements, *element, c.first, u"Second edit", std::nullopt, fonts), 1);
        const std::string out = pagefix::save(editor.save(), pagefix::replaceAll(c.name, " ", "_") + "-twice.pdf");
        pagefix::expectQpdfClean(out);
        const std::string text = pagefix::pdftotext(out);
        EXPECT_EQ(text.substr(0, text.find('\n')), "Second edit") << text;
        auto reopened = PdfDocument::open(readFile(out));
        PdfPageTextReader reader(*reopened);
        const PdfPageWords words = PdfPageWords::of(reader.read(0));
        std::vector<std::u16string> read;
        for (const PdfTextFragment& f : words.fragments)
            if (!f.whiteSpace) read.emplace_back(words.textOf(f));
        ASSERT_GE(read.size(), 2u);
        EXPECT_EQ(read[0], u"Second");
        EXPECT_EQ(read[1], u"edit");
        // Drawn once: the line and the page's other lines, no old word.
        const PdfPageElements after = PdfPageElements::of(*reopened, 0);
        std::string listed;
        for (const PdfContentElement& e : after.elements()) listed += e.toString() + "\n";
        ASSERT_EQ(after.elements().size(), lines) << listed;
        EXPECT_EQ(after.elements()[0].text, u"Second edit") << listed;
    }
}

TEST(TextReplacement, CompositeFontsWithoutACmapMapTextThroughToUnicode) {
    struct Case {
        std::u16string find;
        std::u16string replacement;
        std::int64_t count;
        std::string line;
    };
    const Case cases[] = {
        // Letters the line already shows.
        {u"Hello", u"Hole", 1, "Hole World"},
        {u"World", u"Wool", 1, "Hello Wool"},
        // J appears nowhere in the font's ToUnicode map.
        {u"Hello", u"Jello", 0, "Hello World"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(toUtf8(c.replacement));
        const Bytes input = cmapLessType0Page();
        auto document = PdfDocument::open(input);
        PdfPageElements elements = PdfPageElements::of(*document, 0);
        PdfEditor editor(*document);
        EXPECT_EQ(editor.replaceElementText(elements, *textElement(elements, u"Hello World"), c.find, c.replacement),
                  c.count);
        const std::string out = pagefix::save(c.count ? editor.save() : input, "cmapless.pdf");
        pagefix::expectQpdfClean(out);
        const std::string text = pagefix::pdftotext(out);
        EXPECT_EQ(text.substr(0, text.find('\n')), c.line) << text;
    }
}

TEST(TextRunRewriter, RewritesRunsOfASimpleFont) {
    struct Case {
        const char* comment;
        std::string run;
        std::u16string find;
        std::u16string replacement;
        std::string expected;
        std::int64_t count;
    };
    const Case cases[] = {
        {"match at the end: no spacing", "(Hello) Tj", u"lo", u"p", "(Help) Tj\n", 1},
        {"one hex Tj stays hex", "<48656C6C6F> Tj", u"He", u"Ha", "<48616C6C6F> Tj\n", 1},
        {"wider glyphs pushed back", "(Hello) Tj", u"H", u"W", "[(W) 222 (ello)] TJ\n", 1},
        {"kerns inside the match go with it; TJ of one string becomes Tj", "[(Hel) 5 (lo)] TJ", u"Hello", u"Bye",
         "(Bye) Tj\n", 1},
        {"two Tj become one show", "(Hello) Tj (World) Tj", u"World", u"Earth", "(HelloEarth) Tj\n", 1},
        // A and B are equally wide.
        {"spacing below 0.001 is dropped", "[(A) 0.0004 (B)] TJ", u"A", u"B", "[(B) (B)] TJ\n", 1},
        {"kerns between matches stay", "[(ab) -30 (ab)] TJ", u"b", u"b", "[(ab) -30 (ab)] TJ\n", 2},
        {"not found", "(Hello) Tj", u"xyz", u"a", "(Hello) Tj\n", 0},
        {"across a kern", "[(He) 120 (llo)] TJ", u"el", u"ip",
         // e + l - 120 = 658 old, i + p = 778 new.
         "[(Hip) 120 (lo)] TJ\n", 1},
    };
    auto document = PdfDocument::open(simplePage());
    const SimpleFont font = SimpleFont::decode(document->cosDocument(), pageFont(*document, "F1"));
    PdfEditor editor(*document);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.comment);
        const ContentRun run = parseRun(c.run);
        const RunRewrite result = editor._rewriteTextRun(run, std::nullopt, c.find, c.replacement, font);
        EXPECT_EQ(result.count, c.count);
        EXPECT_EQ(operationsText(result.operations), c.expected);
    }
}

TEST(TextRunRewriter, MatchesOnlyOnGlyphBoundaries) {
    // Code 1 is the fi ligature: two letters, one glyph.
    auto document = PdfDocument::open(pagefix::onePage(
        "/Font << /F1 5 0 R >>", "BT /F1 12 Tf (\\001x) Tj ET",
        {{5, "<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica /Encoding /WinAnsiEncoding /ToUnicode 6 0 R >>"},
         {6, testpdf::stream("",
                             "1 begincodespacerange <00> <FF> endcodespacerange\n"
                             "1 beginbfchar <01> <00660069> endbfchar")}}));
    const SimpleFont font = SimpleFont::decode(document->cosDocument(), pageFont(*document, "F1"));
    ASSERT_EQ(font.textFor(1), u"fi");
    detail::SimpleRunCodec codec(font);
    TextRunRewriter rewriter(codec);
    EXPECT_EQ(rewriter.rewrite(parseRun("(\001x) Tj"), u"ix", u"y").count, 0);
    const RunRewrite whole = rewriter.rewrite(parseRun("(\001x) Tj"), u"fix", u"y");
    EXPECT_EQ(whole.count, 1);
    EXPECT_EQ(operationsText(whole.operations), "(y) Tj\n");
}

TEST(TextRunRewriter, Type0RunsWithAnOddStringStayAsTheyAre) {
    auto document = PdfDocument::open(type0Page());
    PdfEditor editor(*document);
    auto runEditor =
        detail::Type0RunEditor::tryCreate(editor, "F1", *pageFont(*document, "F1"), document->page(0)->dictionary());
    ASSERT_TRUE(runEditor);
    const ContentRun odd = parseRun("<002B004800> Tj");
    EXPECT_EQ(runEditor->rewriteRun(odd, u"H", u"J").count, 0);
    EXPECT_FALSE(runEditor->font().isDirty());
}

TEST(PdfEditor, NumberObjectsRoundToThreeDecimals) {
    struct Case {
        double value;
        std::string text;
    };
    for (const Case& c : {Case{12.0004, "12"}, Case{12.5, "12.5"}, Case{-1139, "-1139"}, Case{0.0005, "0.001"},
                          Case{-0.0005, "-0.001"}, Case{1e10 + 0.25, "10000000000.25"}}) {
        const CosObject number = PdfEditor::_numberObject(c.value);
        EXPECT_EQ(realToDiagnosticText(*number.asNumber()), realToDiagnosticText(std::stod(c.text))) << c.value;
        EXPECT_EQ(number.isInteger(), c.text.find('.') == std::string::npos) << c.value;
    }
    EXPECT_EQ(operationsText({PdfEditor::_tfOp("StF1", 12.5)}), "/StF1 12.5 Tf\n");
}

TEST(PdfEditor, FindsAndReplacesBytePatterns) {
    EXPECT_EQ(PdfEditor::_findAll(bytesOf("aaaa"), bytesOf("aa")),
              (std::vector<std::pair<std::size_t, std::size_t>>{{0, 2}, {2, 4}}));
    EXPECT_EQ(PdfEditor::_replaceBytes(bytesOf("abcab"), bytesOf("ab"), bytesOf("x")), bytesOf("xcx"));
    EXPECT_FALSE(PdfEditor::_replaceBytes(bytesOf("abc"), bytesOf("z"), bytesOf("x")));
    EXPECT_TRUE(PdfEditor::_findAll(bytesOf("abc"), bytesOf("")).empty());
}

TEST(TextReplacement, ProbeReplacesTheFirstElementReadingTheText) {
    const std::string in = tempPath("probe-replace-in.pdf");
    const ProbeRun made =
        runProbe("embed-font " + kDejaVu + " 'Hello World\nSecond line\nHello World' " + in + " 2>&1");
    ASSERT_EQ(made.exitCode, 0) << made.output;
    const std::string out = tempPath("probe-replace-out.pdf");
    const ProbeRun run = runProbe("replace " + in + " 1 'Hello World' 'Größer Welt' " + out + " 2>&1");
    ASSERT_EQ(run.exitCode, 0) << run.output;
    EXPECT_NE(run.output.find("replaced: 1\n"), std::string::npos) << run.output;
    pagefix::expectQpdfClean(out);
    EXPECT_EQ(pagefix::pdftotext(out), "Größer Welt\nSecond line\nHello World\n\n\f");

    const ProbeRun missing = runProbe("replace " + in + " 1 'Nowhere' 'x' " + out + " 2>&1");
    EXPECT_EQ(missing.exitCode, 1) << missing.output;
}
