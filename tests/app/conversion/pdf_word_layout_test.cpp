#include "app/conversion/pdf_word_layout.h"

#include <QImage>
#include <gtest/gtest.h>
#include <zip.h>

#include <functional>
#include <string>
#include <vector>

#include "app/conversion/page_png.h"
#include "app/conversion/pdf_to_docx_steps.h"
#include "app/conversion/zip_package.h"
#include "app/core/errors.h"
#include "tests/app/test_support.h"

namespace quorvel {
namespace {

PdfWordLayoutRun run(QString text, double size = 12, std::uint32_t color = 0xFF000000, QString font = "Arial") {
    PdfWordLayoutRun r;
    r.text = std::move(text);
    r.fontName = std::move(font);
    r.fontSize = size;
    r.color = color;
    return r;
}

PdfWordLayoutText box(std::vector<PdfWordLayoutRun> runs, double x = 72, double y = 700) {
    PdfWordLayoutText text;
    text.rect = {x, y - 3, x + 100, y + 9};
    text.runs = std::move(runs);
    text.lineX = x;
    text.lineY = y;
    return text;
}

PdfWordLayoutPage page(std::vector<PdfWordLayoutText> texts, double width = 612, double height = 792) {
    PdfWordLayoutPage p;
    p.width = width;
    p.height = height;
    p.texts = std::move(texts);
    return p;
}

QByteArray smallPng(int width = 4, int height = 3) {
    QImage image(width, height, QImage::Format_ARGB32);
    image.fill(Qt::white);
    return PagePngEncoder().encode(image);
}

std::string entry(const QByteArray& package, const char* name) {
    const QByteArray bytes = ZipPackageReader(package).read(QString::fromLatin1(name), 1 << 26);
    return bytes.toStdString();
}

std::string documentOf(const std::vector<PdfWordLayoutPage>& pages) {
    return entry(buildPdfWordLayoutDocx(pages), "word/document.xml");
}

bool has(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

std::size_t count(const std::string& text, const std::string& part) {
    std::size_t n = 0;
    for (auto at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++n;
    return n;
}

QString refusal(const std::vector<PdfWordLayoutPage>& pages) {
    try {
        buildPdfWordLayoutDocx(pages);
    } catch (const FormatError& error) {
        return error.message();
    }
    return {};
}

TEST(PdfWordLayoutTest, WritesSizesColoursScalesAndFontsOfRuns) {
    struct Case {
        const char* what;
        PdfWordLayoutRun run;
        std::vector<std::string> present;
        std::vector<std::string> absent;
    };
    PdfWordLayoutRun scaled = run("x");
    scaled.horizontalScale = 87;
    PdfWordLayoutRun styled = run("x", 12, 0xFF102030, "Rubik Bold");
    styled.bold = true;
    styled.italic = true;
    const Case cases[] = {
        {"size rounds half up", run("x", 10.25), {"<w:sz w:val=\"21\"/><w:szCs w:val=\"21\"/>"}, {}},
        {"size clamped below, then doubled", run("x", 0.5), {"<w:sz w:val=\"2\"/>"}, {}},
        {"size clamped above, then doubled", run("x", 250), {"<w:sz w:val=\"400\"/>"}, {}},
        {"half transparent", run("x", 12, 0x80FF0000), {"<w14:srgbClr w14:val=\"FF0000\"><w14:alpha w14:val=\"49804\"/>"}, {}},
        {"a quarter opaque", run("x", 12, 0x40000000), {"<w14:srgbClr w14:val=\"000000\"><w14:alpha w14:val=\"74902\"/>"}, {}},
        {"opaque has no text fill", run("x"), {"<w:color w:val=\"000000\"/>"}, {"w14:textFill"}},
        {"no scale written at 100", run("x"), {}, {"<w:w "}},
        {"scale 87", scaled, {"<w:w w:val=\"87\"/>"}, {}},
        {"interface font becomes Arial, bold, italic", styled,
         {"w:ascii=\"Arial\"", "<w:b/><w:bCs/><w:i/><w:iCs/><w:color w:val=\"102030\"/>"}, {"Rubik"}},
        {"tab between letters", run("a\tb"), {"<w:t>a</w:t><w:tab/><w:t>b</w:t>"}, {}},
        {"CR LF is one break", run("a\r\nb"), {"a</w:t><w:br/><w:t>b"}, {"<w:br/><w:br/>"}},
        {"outer and doubled spaces are preserved", run(" a  b "), {"<w:t xml:space=\"preserve\"> a  b </w:t>"}, {}},
        {"markup escaped, illegal characters dropped", run(QStringLiteral("<a & 'b'>\x01") + QChar(0xD800) + "\"c\""),
         {">&lt;a &amp; &apos;b&apos;&gt;&quot;c&quot;</w:t>"}, {}},
        {"surrogate pair kept whole", run(QString::fromUcs4(U"\U0001D400")), {"\xF0\x9D\x90\x80"}, {}},
    };
    // A run's properties are in the styles part (the lone run's style is the
    // document's default), its text in the document.
    for (const Case& c : cases) {
        const QByteArray package = buildPdfWordLayoutDocx({page({box({c.run})})});
        const std::string written = entry(package, "word/document.xml") + entry(package, "word/styles.xml");
        for (const std::string& part : c.present) EXPECT_TRUE(has(written, part)) << c.what << ": " << part;
        for (const std::string& part : c.absent) EXPECT_FALSE(has(written, part)) << c.what << ": " << part;
    }
}

// The commonest style is the document's default and its runs carry no
// properties; every other style is written once as a character style that its
// runs name, with only what differs from the default.
TEST(PdfWordLayoutTest, RunsShareTheirPropertiesThroughStyles) {
    PdfWordLayoutRun bold = run("b", 12);
    bold.bold = true;
    std::vector<PdfWordLayoutText> boxes;
    for (int i = 0; i < 5; ++i) boxes.push_back(box({run("plain")}, 72, 700 - 20 * i));
    boxes.push_back(box({bold, run("big", 20), run("plain")}, 72, 500));
    boxes.push_back(box({run("big", 20)}, 72, 480));
    const QByteArray package = buildPdfWordLayoutDocx({page(boxes)});
    const std::string document = entry(package, "word/document.xml");
    const std::string styles = entry(package, "word/styles.xml");
    EXPECT_TRUE(has(styles, "<w:docDefaults><w:rPrDefault><w:rPr><w:rFonts w:ascii=\"Arial\" w:hAnsi=\"Arial\" "
                            "w:eastAsia=\"Arial\" w:cs=\"Arial\"/><w:color w:val=\"000000\"/><w:sz w:val=\"24\"/>"
                            "<w:szCs w:val=\"24\"/></w:rPr></w:rPrDefault><w:pPrDefault><w:pPr><w:spacing "
                            "w:before=\"0\" w:after=\"0\"/></w:pPr></w:pPrDefault></w:docDefaults>"));
    // Size 20 is used twice, bold once: Q1 and Q2.
    EXPECT_TRUE(has(styles, "<w:style w:type=\"character\" w:styleId=\"Q1\"><w:name w:val=\"Q1\"/><w:rPr>"
                            "<w:sz w:val=\"40\"/><w:szCs w:val=\"40\"/></w:rPr></w:style>"));
    EXPECT_TRUE(has(styles, "<w:style w:type=\"character\" w:styleId=\"Q2\"><w:name w:val=\"Q2\"/><w:rPr>"
                            "<w:b/><w:bCs/></w:rPr></w:style>"));
    EXPECT_EQ(count(styles, "<w:style "), 2u);
    EXPECT_EQ(count(document, "<w:rStyle w:val=\"Q1\"/>"), 2u);
    EXPECT_EQ(count(document, "<w:rStyle w:val=\"Q2\"/>"), 1u);
    EXPECT_EQ(count(document, "<w:r><w:t>plain</w:t></w:r>"), 6u);
    for (const char* repeated : {"w:rFonts", "<w:sz ", "<w:color ", "<w:spacing w:before"})
        EXPECT_FALSE(has(document, repeated)) << repeated;
    // A translucent commonest style is not the default: its fill stays in its style.
    const std::string translucent =
        entry(buildPdfWordLayoutDocx({page({box({run("a", 12, 0x80000000)}), box({run("a", 12, 0x80000000)}, 72, 600),
                                            box({run("b")}, 72, 500)})}),
              "word/styles.xml");
    EXPECT_TRUE(has(translucent, "w:styleId=\"Q1\"><w:name w:val=\"Q1\"/><w:rPr><w14:textFill>"));
    EXPECT_FALSE(has(translucent.substr(0, translucent.find("<w:style ")), "w14:textFill"));
}

// Boxes that follow each other on one baseline share one frame, each after the
// first at a tab stop at its own place; a box on another baseline, one that
// starts before the one before it ends, one with tabs or line breaks of its own,
// and the 65th box of a line start a new frame.
TEST(PdfWordLayoutTest, BoxesOfOneLineShareAFrameWithATabStopEach) {
    PdfWordLayoutText second = box({run("two")}, 200, 700);
    second.rect.right = 250;
    const std::string joined =
        documentOf({page({box({run("one")}, 72, 700), second, box({run("three"), run("3", 8)}, 260.5, 700)})});
    EXPECT_EQ(count(joined, "<w:framePr "), 1u);
    // 128 and 188.5 points after the first box's origin.
    EXPECT_TRUE(has(joined, "<w:tabs><w:tab w:val=\"left\" w:pos=\"2560\"/><w:tab w:val=\"left\" w:pos=\"3770\"/>"
                            "</w:tabs></w:pPr><w:r><w:t>one</w:t></w:r><w:r><w:tab/><w:t>two</w:t></w:r><w:r><w:tab/>"
                            "<w:t>three</w:t></w:r><w:r><w:rPr><w:rStyle w:val=\"Q1\"/></w:rPr><w:t>3</w:t></w:r></w:p>"));

    struct Case {
        const char* what;
        std::vector<PdfWordLayoutText> boxes;
        std::size_t frames;
    };
    std::vector<PdfWordLayoutText> long_line;
    for (int i = 0; i < 65; ++i) {
        PdfWordLayoutText b = box({run("w")}, 10 + 8 * i, 700);
        b.rect.right = b.rect.left + 5;
        long_line.push_back(b);
    }
    const Case cases[] = {
        {"another baseline", {box({run("a")}, 72, 700), box({run("b")}, 300, 690)}, 2},
        {"starts inside the box before", {box({run("a")}, 72, 700), box({run("b")}, 150, 700)}, 2},
        // The box before (100 wide) could grow into the next one's stop in a wider font.
        {"too little room after the box before", {box({run("a")}, 72, 700), box({run("b")}, 191, 700)}, 2},
        {"room for the box before to grow", {box({run("a")}, 72, 700), box({run("b")}, 193, 700)}, 1},
        {"a tab of its own", {box({run("a")}, 72, 700), box({run("b\tc")}, 300, 700)}, 2},
        {"a line break of its own", {box({run("a\nd")}, 72, 700), box({run("b")}, 300, 700)}, 2},
        {"65 boxes", long_line, 2},
        {"64 boxes", std::vector<PdfWordLayoutText>(long_line.begin(), long_line.begin() + 64), 1},
    };
    for (const Case& c : cases) EXPECT_EQ(count(documentOf({page(c.boxes)}), "<w:framePr "), c.frames) << c.what;
}

// A line read right to left is a right-to-left paragraph of its own, its Hebrew run
// marked right to left and its number not; it shares no frame with the boxes
// beside it, whose tab stops would count from the other edge.
TEST(PdfWordLayoutTest, ARightToLeftLineIsARightToLeftParagraphOfItsOwn) {
    PdfWordLayoutRun hebrew = run(QString::fromStdU32String(U"שנת "));
    hebrew.rightToLeft = true;
    PdfWordLayoutText rightToLeft = box({hebrew, run("2026")}, 200, 700);
    rightToLeft.rightToLeft = true;
    rightToLeft.rect.right = 240;
    const std::string written =
        documentOf({page({box({run("one")}, 72, 700), rightToLeft, box({run("two")}, 300, 700)})});
    EXPECT_EQ(count(written, "<w:framePr "), 3u);
    EXPECT_EQ(count(written, "<w:bidi/>"), 1u);
    EXPECT_TRUE(has(written,
                    "<w:bidi/></w:pPr><w:r><w:rPr><w:rtl/></w:rPr><w:t xml:space=\"preserve\">\xD7\xA9\xD7\xA0\xD7\xAA "
                    "</w:t></w:r><w:r><w:t>2026</w:t></w:r></w:p>"))
        << written;
    // Without the mark the same boxes share one frame.
    rightToLeft.rightToLeft = false;
    hebrew.rightToLeft = false;
    rightToLeft.runs = {hebrew, run("2026")};
    const std::string plain =
        documentOf({page({box({run("one")}, 72, 700), rightToLeft, box({run("two")}, 300, 700)})});
    EXPECT_EQ(count(plain, "<w:framePr "), 1u);
    EXPECT_FALSE(has(plain, "<w:bidi/>"));
    EXPECT_FALSE(has(plain, "<w:rtl/>"));
}

// A box the PDF set right after the one before it (a bracket, a colon in another
// font) follows that box's text in the frame, without a tab stop: in a substitute
// font of another width a stop at its own place would open a gap inside the word
// or overlap it. A box further off keeps its tab stop, and the boxes after an
// adjacent one measure their room from the last tab stop.
TEST(PdfWordLayoutTest, ABoxSetWithoutAGapFollowsTheBoxBeforeIt) {
    struct Case {
        const char* what;
        double at;
        bool adjacent;
    };
    // The first box ends at 172; the size is 12, so up to 1.8 points of gap and 1.2
    // of overlap count as none.
    const Case cases[] = {
        {"touching", 172, true},
        {"1.7 points after", 173.7, true},
        {"1.1 points over", 170.9, true},
        {"1.9 points after", 173.9, false},
        {"1.3 points over", 170.7, false},
    };
    for (const Case& c : cases) {
        PdfWordLayoutText colon = box({run(":", 12, 0xFF000000, "Times New Roman")}, c.at, 700);
        colon.rect.right = c.at + 3;
        const std::string document = documentOf({page({box({run("(name")}, 72, 700), colon})});
        EXPECT_EQ(count(document, "<w:framePr "), c.adjacent ? 1u : 2u) << c.what;
        EXPECT_EQ(has(document, "<w:t>(name</w:t></w:r><w:r><w:rPr><w:rStyle w:val=\"Q1\"/></w:rPr><w:t>:</w:t>"),
                  c.adjacent)
            << c.what;
        if (c.adjacent) {
            EXPECT_FALSE(has(document, "<w:tab")) << c.what;
        }
    }

    // "(name" 72..172, ":" right after it to 175, then a word: at 195 its 20 points of
    // room are less than a fifth of the 103 points since the stop at 72, at 196 not.
    for (const auto& [at, frames] : {std::pair{195.0, 2u}, std::pair{196.0, 1u}}) {
        PdfWordLayoutText colon = box({run(":", 12, 0xFF000000, "Times New Roman")}, 172, 700);
        colon.rect.right = 175;
        const std::string document =
            documentOf({page({box({run("(name")}, 72, 700), colon, box({run("value")}, at, 700)})});
        EXPECT_EQ(count(document, "<w:framePr "), frames) << at;
        if (frames == 1u) {
            EXPECT_TRUE(has(document, "<w:tabs><w:tab w:val=\"left\" w:pos=\"2480\"/></w:tabs>")) << document;
        }
    }
}

// The densest layout the limits allow, one word a box and no two boxes on a line,
// fits the document part.
TEST(PdfWordLayoutTest, ALayoutOfAHundredThousandWordBoxesFits) {
    std::vector<PdfWordLayoutPage> pages;
    for (int p = 0; p < 125; ++p) {
        std::vector<PdfWordLayoutText> boxes;
        for (int i = 0; i < 800; ++i) {
            PdfWordLayoutRun word = run("palabra", 9 + i % 3, 0xFF000000 | static_cast<std::uint32_t>(i % 5),
                                        i % 2 ? "Times New Roman" : "Courier New");
            word.italic = i % 7 == 0;
            boxes.push_back(box({word}, 20 + (i % 8) * 70, 780 - (i / 8) * 7.5 - (i % 8) * 0.1));
        }
        pages.push_back(page(std::move(boxes)));
    }
    const QByteArray package = buildPdfWordLayoutDocx(pages);
    const auto size = ZipPackageReader(package).entrySize(QStringLiteral("word/document.xml"));
    ASSERT_TRUE(size);
    EXPECT_LT(*size, kMaxWordDocumentPartBytes * 3 / 4);
    EXPECT_NO_THROW(pdf_to_docx::validateDocx(package));
    // What the pages' text takes at least is a floor, and a close one.
    std::int64_t least = 0;
    for (const PdfWordLayoutPage& p : pages) least += pdfWordLayoutTextBytesAtLeast(p);
    EXPECT_LE(least, static_cast<std::int64_t>(*size));
    EXPECT_GE(least, static_cast<std::int64_t>(*size) * 3 / 4);
}

// Within every other limit, a box of five runs of changing styles on each line
// passes the document part's: refused for its size, before the part is written.
TEST(PdfWordLayoutTest, ALayoutWhoseTextPassesThePartsLimitIsRefusedForItsSize) {
    std::vector<PdfWordLayoutPage> pages;
    std::int64_t least = 0;
    for (int p = 0; p < 125; ++p) {
        std::vector<PdfWordLayoutText> boxes;
        for (int i = 0; i < 800; ++i) {
            std::vector<PdfWordLayoutRun> runs;
            for (int r = 0; r < 5; ++r) {
                PdfWordLayoutRun piece = run("a&b&c&d", 9 + r, 0xFF000000 | static_cast<std::uint32_t>(r));
                piece.bold = r % 2 == 1;
                runs.push_back(piece);
            }
            boxes.push_back(box(std::move(runs), 20, 780 - i * 0.9));
        }
        pages.push_back(page(std::move(boxes)));
        least += pdfWordLayoutTextBytesAtLeast(pages.back());
    }
    EXPECT_GT(least, kMaxWordDocumentPartBytes);
    EXPECT_EQ(refusal(pages), QString::fromLatin1(word_layout_messages::kDocumentPartSize));
}

TEST(PdfWordLayoutTest, LeavesOutTextThatCannotBeWritten) {
    // A transparent run, an empty box, a box past the right edge and a box without
    // area are not written: one frame for the one box left.
    PdfWordLayoutText flat = box({run("flat")});
    flat.rect.upper = flat.rect.lower;
    PdfWordLayoutText outside = box({run("outside")}, 612);
    const std::string document = documentOf(
        {page({box({run("gone", 12, 0x00000000)}), box({run("")}), outside, flat, box({run("kept")})})});
    EXPECT_EQ(count(document, "<w:framePr "), 1u);
    EXPECT_FALSE(has(document, "<wp:docPr"));
    EXPECT_TRUE(has(document, ">kept<"));
    for (const char* gone : {">gone<", ">flat<", ">outside<"}) EXPECT_FALSE(has(document, gone)) << gone;
    // No background: no picture, no image relationship.
    const QByteArray package = buildPdfWordLayoutDocx({page({box({run("kept")})})});
    EXPECT_FALSE(ZipPackageReader(package).entrySize(QStringLiteral("word/media/pdf-background-1.png")));
    EXPECT_FALSE(has(entry(package, "word/_rels/document.xml.rels"), "rIdQuorvelImage"));
}

TEST(PdfWordLayoutTest, PlacesTextBoxesAndBackgroundsOnPagesOfTheFirstPagesSize) {
    PdfWordLayoutPage first = page({box({run("one", 12)}, 72, 700)}, 595.28, 841.89);
    first.backgroundPng = smallPng();
    PdfWordLayoutPage second = page({box({run("two", 12)}, 72, 700)}, 595.28, 841.89);
    second.backgroundPng = smallPng();
    const QByteArray package = buildPdfWordLayoutDocx({first, second});
    const std::string document = entry(package, "word/document.xml");
    EXPECT_TRUE(has(document, "<w:pgSz w:w=\"11906\" w:h=\"16838\"/>"));
    // Each page: its frames, then its paragraph with its picture; one break, at the
    // end of the first page's paragraph.
    const auto pageBreak = document.find("<w:br w:type=\"page\"/>");
    ASSERT_NE(pageBreak, std::string::npos);
    EXPECT_EQ(count(document, "<w:br w:type=\"page\"/>"), 1u);
    EXPECT_LT(document.find(">one<"), document.find("rIdQuorvelImage1\""));
    EXPECT_LT(document.find("rIdQuorvelImage1\""), pageBreak);
    EXPECT_LT(pageBreak, document.find(">two<"));
    EXPECT_LT(document.find(">two<"), document.find("rIdQuorvelImage2\""));
    EXPECT_FALSE(has(document, "pageBreakBefore"));
    // Pictures behind the text, drawings 1 and 2.
    EXPECT_EQ(count(document, "relativeHeight=\"1\" behindDoc=\"1\""), 2u);
    EXPECT_TRUE(has(document, "<wp:docPr id=\"2\" name=\"PDF Quorvel 2\"/>"));
    EXPECT_TRUE(has(document, "<a:blip r:embed=\"rIdQuorvelImage2\"/>"));
    EXPECT_TRUE(has(entry(package, "word/_rels/document.xml.rels"),
                    "Id=\"rIdQuorvelImage2\" Type=\"http://schemas.openxmlformats.org/officeDocument/2006/"
                    "relationships/image\" Target=\"media/pdf-background-2.png\""));
    EXPECT_EQ(ZipPackageReader(package).read(QStringLiteral("word/media/pdf-background-1.png"), 1 << 20), first.backgroundPng);

    // Largest size 12 at baseline 700 on a page 792 high: the frame's top is 710.8,
    // 81.2 points below the top of the page; it is at least max(12 + 4, 16.2) high,
    // in twips. It has no width of its own (a wider font widens it instead of
    // breaking its words) and lets no other text flow around it.
    const std::string letter = documentOf({page({box({run("x", 12), run("y", 8)}, 72, 700)})});
    EXPECT_TRUE(has(letter, "<w:framePr w:h=\"324\" w:hRule=\"atLeast\" w:wrap=\"none\" "
                            "w:hAnchor=\"page\" w:vAnchor=\"page\" w:x=\"1440\" w:y=\"1624\"/>"));
}

// A page's picture with ink in the cells of the given rectangles (points, y up).
PdfWordLayoutPage inked(std::vector<PdfWordLayoutText> texts, const std::vector<PdfWordLayoutRect>& ink) {
    PdfWordLayoutPage p = page(std::move(texts));
    p.backgroundPng = smallPng();
    p.ink = PdfWordLayoutInk::blank(p.width, p.height);
    for (const PdfWordLayoutRect& rect : ink)
        for (double x = rect.left; x <= rect.right; x += 0.5)
            for (double y = rect.lower; y <= rect.upper; y += 0.5) p.ink.mark(x, p.height - y);
    return p;
}

// LibreOffice paints paper behind a frame: a line standing over anything the
// page's picture draws (a table's rule, a tinted band) is a text box with neither
// fill nor outline instead, in front of the picture, with the frame's paragraph,
// place and height; a line over blank paper stays a frame.
TEST(PdfWordLayoutTest, ALineOverThePicturesDrawingIsATextBoxWithoutFill) {
    // "one" at 72 and "two" at 200 share a line, 100 points wide each.
    const auto line = [] { return std::vector<PdfWordLayoutText>{box({run("one")}, 72, 700), box({run("two")}, 200, 700)}; };
    struct Case {
        const char* what;
        std::vector<PdfWordLayoutRect> ink;
        bool textBox;
    };
    const Case cases[] = {
        {"no ink", {}, false},
        {"a rule down through the first box", {{100, 600, 100.5, 750}}, true},
        // The frame spans the tab between the boxes.
        {"a rule down between the boxes", {{186, 600, 186.5, 750}}, true},
        {"a rule along the line's top", {{60, 710, 400, 710.5}}, true},
        // Where a wider substitute font could take the second box's text.
        {"a rule just past the last box", {{310, 690, 310.5, 720}}, true},
        {"a rule above the line", {{60, 716, 400, 716.5}}, false},
        {"a rule below the line", {{60, 690, 400, 690.5}}, false},
        {"a rule far to the right", {{420, 600, 420.5, 750}}, false},
    };
    for (const Case& c : cases) {
        const QByteArray package = buildPdfWordLayoutDocx({inked(line(), c.ink)});
        const std::string document = entry(package, "word/document.xml");
        EXPECT_EQ(count(document, "<w:framePr "), c.textBox ? 0u : 1u) << c.what;
        EXPECT_EQ(count(document, "<wps:txbx>"), c.textBox ? 1u : 0u) << c.what;
        EXPECT_TRUE(has(document, "<w:tab w:val=\"left\" w:pos=\"2560\"/></w:tabs></w:pPr><w:r><w:t>one</w:t></w:r>"
                                  "<w:r><w:tab/><w:t>two</w:t></w:r></w:p>"))
            << c.what;
        EXPECT_NO_THROW(pdf_to_docx::validateDocx(package)) << c.what;
    }

    // Largest size 12 at baseline 700 on a page 792 high: the box's top is 81.2
    // points below the page's, its height 16.2 points; it reaches the page's right
    // edge, since LibreOffice wraps text at a text box's edge. In front of the
    // picture (drawing 2, behind), no fill, no outline, no insets.
    const std::string document =
        documentOf({inked({box({run("x", 12), run("y", 8)}, 72, 700)}, {{80, 705, 80.5, 706}})});
    EXPECT_TRUE(has(document, "xmlns:wps=\"http://schemas.microsoft.com/office/word/2010/wordprocessingShape\""));
    EXPECT_TRUE(has(document, "relativeHeight=\"3\" behindDoc=\"0\" locked=\"0\" layoutInCell=\"0\" allowOverlap=\"1\">"
                              "<wp:simplePos x=\"0\" y=\"0\"/><wp:positionH relativeFrom=\"page\"><wp:posOffset>914400"
                              "</wp:posOffset></wp:positionH><wp:positionV relativeFrom=\"page\"><wp:posOffset>1031240"
                              "</wp:posOffset></wp:positionV><wp:extent cx=\"6858000\" cy=\"205740\"/>"))
        << document;
    EXPECT_TRUE(has(document, "<wp:docPr id=\"1\" name=\"PDF Quorvel 1\"/>"));
    EXPECT_TRUE(has(document, "<wp:docPr id=\"2\" name=\"PDF Quorvel 2\"/>"));
    EXPECT_TRUE(has(document, "relativeHeight=\"1\" behindDoc=\"1\""));
    EXPECT_TRUE(has(document, "<a:noFill/><a:ln><a:noFill/></a:ln></wps:spPr><wps:txbx><w:txbxContent><w:p><w:pPr>"
                              "</w:pPr><w:r>"));
    EXPECT_TRUE(has(document, "<w:t>x</w:t></w:r><w:r>"));
    EXPECT_TRUE(has(document, "<wps:bodyPr rot=\"0\" vertOverflow=\"overflow\" wrap=\"none\" lIns=\"0\" tIns=\"0\" "
                              "rIns=\"0\" bIns=\"0\" anchor=\"t\"><a:noAutofit/></wps:bodyPr>"));
    // In the page's paragraph, before its picture.
    EXPECT_LT(document.find("<w:spacing w:line=\"1\" w:lineRule=\"exact\"/>"), document.find("<wps:txbx>"));
    EXPECT_LT(document.find("<wps:txbx>"), document.find("rIdQuorvelImage1\""));

    // A right-to-left line ends where the PDF's does: its box runs from the page's
    // left edge to the line's right.
    PdfWordLayoutRun hebrew = run(QString::fromStdU32String(U"שנת"));
    hebrew.rightToLeft = true;
    PdfWordLayoutText rightToLeft = box({hebrew}, 200, 700);
    rightToLeft.rightToLeft = true;
    rightToLeft.rect.right = 240;
    const std::string rtl = documentOf({inked({rightToLeft}, {{220, 690, 220.5, 720}})});
    EXPECT_TRUE(has(rtl, "<wp:posOffset>0</wp:posOffset></wp:positionH>")) << rtl;
    EXPECT_TRUE(has(rtl, "<wp:extent cx=\"3048000\" ")) << rtl;
    EXPECT_TRUE(has(rtl, "<w:bidi/></w:pPr>"));
}

// LibreOffice takes a character style's font, size, weight, slant and scale inside
// a text box but not its colour: there a run names its style and repeats the
// style's colour (and a translucent colour's fill) beside it. A run of the
// document's default style, and of a style of the default's colour, carries no
// colour; a frame's runs name their style only, as before.
TEST(PdfWordLayoutTest, ARunInATextBoxCarriesItsColourBesideItsStyle) {
    PdfWordLayoutRun red = run("rojo", 12, 0xFFCC0000);
    PdfWordLayoutRun bold = run("negrita");
    bold.bold = true;
    PdfWordLayoutRun blue = run("azul", 12, 0x800000CC);
    PdfWordLayoutRun redRightToLeft = run(QString::fromStdU32String(U"אדום"), 12, 0xFFCC0000);
    redRightToLeft.rightToLeft = true;
    // Four plain runs (the default), three red (Q1), two bold (Q2), one
    // translucent blue (Q3).
    const auto lines = [&] {
        return std::vector<PdfWordLayoutText>{box({run("plain"), red, bold, blue, redRightToLeft}, 72, 700),
                                              box({run("plain"), run("plain"), run("plain"), red, bold}, 72, 600)};
    };
    const std::string fill = "<w14:textFill><w14:solidFill><w14:srgbClr w14:val=\"0000CC\"><w14:alpha "
                             "w14:val=\"49804\"/></w14:srgbClr></w14:solidFill></w14:textFill>";
    struct Case {
        const char* what;
        PdfWordLayoutPage page;
        std::vector<std::string> present;
        std::size_t colours;
    };
    const Case cases[] = {
        {"text boxes over a band",
         inked(lines(), {{60, 590, 400, 720}}),
         {"<w:r><w:rPr><w:rStyle w:val=\"Q1\"/><w:color w:val=\"CC0000\"/></w:rPr><w:t>rojo</w:t></w:r>",
          "<w:r><w:rPr><w:rStyle w:val=\"Q2\"/></w:rPr><w:t>negrita</w:t></w:r>",
          "<w:r><w:rPr><w:rStyle w:val=\"Q3\"/><w:color w:val=\"0000CC\"/>" + fill + "</w:rPr><w:t>azul</w:t></w:r>",
          "<w:r><w:rPr><w:rStyle w:val=\"Q1\"/><w:color w:val=\"CC0000\"/><w:rtl/></w:rPr><w:t>\xD7\x90",
          "<w:r><w:t>plain</w:t></w:r>"},
         4},
        {"frames over blank paper",
         page(lines()),
         {"<w:r><w:rPr><w:rStyle w:val=\"Q1\"/></w:rPr><w:t>rojo</w:t></w:r>",
          "<w:r><w:rPr><w:rStyle w:val=\"Q2\"/></w:rPr><w:t>negrita</w:t></w:r>",
          "<w:r><w:rPr><w:rStyle w:val=\"Q3\"/></w:rPr><w:t>azul</w:t></w:r>",
          "<w:r><w:rPr><w:rStyle w:val=\"Q1\"/><w:rtl/></w:rPr><w:t>\xD7\x90", "<w:r><w:t>plain</w:t></w:r>"},
         0},
    };
    for (const Case& c : cases) {
        const QByteArray package = buildPdfWordLayoutDocx({c.page});
        const std::string document = entry(package, "word/document.xml");
        EXPECT_EQ(count(document, "<wps:txbx>"), c.colours ? 2u : 0u) << c.what;
        for (const std::string& part : c.present) EXPECT_TRUE(has(document, part)) << c.what << ": " << part;
        EXPECT_EQ(count(document, "<w:color "), c.colours) << c.what;
        EXPECT_EQ(count(document, "<w14:textFill>"), c.colours ? 1u : 0u) << c.what;
        // The styles themselves are the same either way.
        const std::string styles = entry(package, "word/styles.xml");
        EXPECT_TRUE(has(styles, "w:styleId=\"Q1\"><w:name w:val=\"Q1\"/><w:rPr><w:color w:val=\"CC0000\"/></w:rPr>"))
            << c.what;
        EXPECT_TRUE(has(styles, "w:styleId=\"Q3\"><w:name w:val=\"Q3\"/><w:rPr><w:color w:val=\"0000CC\"/>" + fill))
            << c.what;
        EXPECT_NO_THROW(pdf_to_docx::validateDocx(package)) << c.what;
        // The floor of the page's text stays below what is written.
        const auto size = ZipPackageReader(package).entrySize(QStringLiteral("word/document.xml"));
        ASSERT_TRUE(size) << c.what;
        EXPECT_LE(pdfWordLayoutTextBytesAtLeast(c.page), static_cast<std::int64_t>(*size)) << c.what;
    }
}

// The page's ink map: cells of 2 points from the top-left corner.
TEST(PdfWordLayoutTest, AnInkMapFindsWhatIsMarkedUnderARectangle) {
    PdfWordLayoutInk ink = PdfWordLayoutInk::blank(612, 792);
    EXPECT_EQ(ink.columns, 306);
    EXPECT_EQ(ink.rows, 396);
    EXPECT_FALSE(ink.anyIn({0, 0, 612, 792}, 792));
    // 100 points from the left, 92 down: y 700 from the bottom.
    ink.mark(101, 93);
    ink.mark(-1, 5);
    ink.mark(700, 5);
    ink.mark(5, 800);
    EXPECT_TRUE(ink.anyIn({0, 0, 612, 792}, 792));
    EXPECT_TRUE(ink.anyIn({100.5, 699.5, 101.5, 700.5}, 792));
    EXPECT_TRUE(ink.anyIn({90, 698.5, 100.1, 699}, 792));
    EXPECT_FALSE(ink.anyIn({103, 690, 200, 710}, 792));
    EXPECT_FALSE(ink.anyIn({0, 701, 612, 792}, 792));
    EXPECT_FALSE(ink.anyIn({-50, -50, -1, -1}, 792));
    EXPECT_FALSE(ink.anyIn({700, 0, 800, 792}, 792));
    // Only the one cell was marked.
    int marked = 0;
    for (std::uint8_t byte : ink.bits) marked += __builtin_popcount(byte);
    EXPECT_EQ(marked, 1);
    EXPECT_FALSE(PdfWordLayoutInk().anyIn({0, 0, 612, 792}, 792));
}

TEST(PdfWordLayoutTest, ListsEachFontOnceWithItsFamily) {
    const std::string fonts = entry(buildPdfWordLayoutDocx({page({box({run("a", 12, 0xFF000000, "Consolas-Regular"),
                                                                         run("b", 12, 0xFF000000, "Georgia"),
                                                                         run("c", 12, 0xFF000000, "Rubik Bold"),
                                                                         run("d", 12, 0xFF000000, "Arial")})})}),
                                    "word/fontTable.xml");
    EXPECT_TRUE(has(fonts, "<w:font w:name=\"Arial\"><w:altName w:val=\"Arial\"/><w:family w:val=\"swiss\"/>"
                           "<w:pitch w:val=\"variable\"/></w:font><w:font w:name=\"Consolas-Regular\"><w:altName "
                           "w:val=\"Courier New\"/><w:family w:val=\"modern\"/><w:pitch w:val=\"fixed\"/></w:font>"
                           "<w:font w:name=\"Georgia\"><w:altName w:val=\"Times New Roman\"/><w:family w:val=\"roman\"/>"));
    EXPECT_EQ(fonts.find("w:name=\"Arial\""), fonts.rfind("w:name=\"Arial\""));
}

TEST(PdfWordLayoutTest, RefusesLayoutsOutsideItsLimits) {
    namespace msg = word_layout_messages;
    struct Case {
        const char* what;
        std::function<void(std::vector<PdfWordLayoutPage>&)> change;
        const char* message;
    };
    const Case cases[] = {
        {"no page", [](auto& p) { p.clear(); }, msg::kPageCount},
        {"257 pages", [](auto& p) { p.assign(257, page({})); }, msg::kPageCount},
        {"page too wide", [](auto& p) { p[0].width = 1584.5; }, msg::kPageDimensions},
        {"page of NaN height", [](auto& p) { p[0].height = std::nan(""); }, msg::kPageDimensions},
        {"second page half a point wider", [](auto& p) { p.push_back(page({}, 612.5)); }, msg::kEqualPageSizes},
        {"not a PNG", [](auto& p) { p[0].backgroundPng = QByteArray(40, 'x'); }, msg::kNotPng},
        {"picture 15001 wide", [](auto& p) {
             p[0].backgroundPng = smallPng();
             p[0].backgroundPng[16] = 0, p[0].backgroundPng[17] = 0, p[0].backgroundPng[18] = 0x3A,
             p[0].backgroundPng[19] = static_cast<char>(0x99);
         }, msg::kBackgroundDimensions},
        {"coordinate beyond 3168", [](auto& p) { p[0].texts[0].lineX = 3169; }, msg::kTextCoordinates},
        {"infinite size", [](auto& p) { p[0].texts[0].runs[0].fontSize = INFINITY; }, msg::kFontSize},
        {"scale 601", [](auto& p) { p[0].texts[0].runs[0].horizontalScale = 601; }, msg::kHorizontalScale},
        {"scale 0", [](auto& p) { p[0].texts[0].runs[0].horizontalScale = 0; }, msg::kHorizontalScale},
        {"100001 boxes", [](auto& p) { p[0].texts.assign(100001, box({})); }, msg::kTooManyTextBoxes},
        {"500001 runs", [](auto& p) { p[0].texts[0].runs.assign(500001, run("")); }, msg::kTooManyRuns},
        {"8 Mi units of text", [](auto& p) { p[0].texts[0].runs[0].text = QString(8388608, 'x'); }, msg::kTextMemory},
        // Seven million ampersands, within the text limit, are 35 MB of XML.
        {"main part over 32 MiB", [](auto& p) { p[0].texts[0].runs[0].text = QString(7000000, '&'); },
         msg::kDocumentPartSize},
    };
    for (const Case& c : cases) {
        std::vector<PdfWordLayoutPage> pages{page({box({run("text")})})};
        c.change(pages);
        EXPECT_EQ(refusal(pages), QString::fromLatin1(c.message)) << c.what;
    }
    // Sizes within half a point of the first page's are equal.
    EXPECT_EQ(refusal({page({box({run("a")})}, 595), page({}, 595.4)}), QString());
}

TEST(PdfWordLayoutTest, WritesAPackageThatPassesTheConversionsCheck) {
    PdfWordLayoutPage first = page({box({run("hello")})});
    first.backgroundPng = smallPng(30, 20);
    const QByteArray package = buildPdfWordLayoutDocx({first});
    EXPECT_NO_THROW(pdf_to_docx::validateDocx(package));

    // Entries in their order, pictures stored, XML deflated, mode 0644.
    zip_error_t error;
    zip_error_init(&error);
    zip_source_t* source = zip_source_buffer_create(package.constData(), static_cast<zip_uint64_t>(package.size()), 0, &error);
    zip_t* archive = zip_open_from_source(source, ZIP_RDONLY, &error);
    ASSERT_NE(archive, nullptr);
    const char* const names[] = {"word/media/pdf-background-1.png", "word/document.xml", "[Content_Types].xml",
                                 "_rels/.rels", "word/_rels/document.xml.rels", "word/fontTable.xml", "word/styles.xml",
                                 "word/settings.xml"};
    ASSERT_EQ(zip_get_num_entries(archive, 0), 8);
    for (zip_uint64_t i = 0; i < 8; ++i) {
        EXPECT_STREQ(zip_get_name(archive, i, 0), names[i]);
        zip_stat_t status;
        zip_stat_index(archive, i, 0, &status);
        EXPECT_EQ(status.comp_method, i == 0 ? ZIP_CM_STORE : ZIP_CM_DEFLATE) << names[i];
        zip_uint8_t system = 0;
        zip_uint32_t attributes = 0;
        zip_file_get_external_attributes(archive, i, 0, &system, &attributes);
        EXPECT_EQ(attributes >> 16, 0100644u) << names[i];
    }
    zip_discard(archive);
    zip_error_fini(&error);

    const QImage picture = QImage::fromData(
        ZipPackageReader(package).read(QStringLiteral("word/media/pdf-background-1.png"), 1 << 20), "PNG");
    ASSERT_FALSE(picture.isNull());
    EXPECT_EQ(picture.size(), QSize(30, 20));
    EXPECT_EQ(picture.pixel(10, 10), qRgb(255, 255, 255));
}

}  // namespace
}  // namespace quorvel
