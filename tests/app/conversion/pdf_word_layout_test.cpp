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
        {"half transparent", run("x", 12, 0x80FF0000), {"<w14:srgbClr w14:val=\"FF0000\"><w14:alpha w14:val=\"50196\"/>"}, {}},
        {"opaque has no text fill", run("x"), {"<w:color w:val=\"000000\"/>"}, {"w14:textFill"}},
        {"no scale written at 100", run("x"), {}, {"<w:w "}},
        {"scale 87", scaled, {"<w:w w:val=\"87\"/>"}, {}},
        {"interface font becomes Arial, bold, italic", styled,
         {"w:ascii=\"Arial\"", "<w:b/><w:bCs/><w:i/><w:iCs/><w:color w:val=\"102030\"/>"}, {"Rubik"}},
        {"tab between letters", run("a\tb"), {"<w:t xml:space=\"preserve\">a</w:t><w:tab/><w:t xml:space=\"preserve\">b</w:t>"}, {}},
        {"CR LF is one break", run("a\r\nb"), {"a</w:t><w:br/><w:t xml:space=\"preserve\">b"}, {"<w:br/><w:br/>"}},
        {"markup escaped, illegal characters dropped", run(QStringLiteral("<a & 'b'>\x01") + QChar(0xD800) + "\"c\""),
         {">&lt;a &amp; &apos;b&apos;&gt;&quot;c&quot;</w:t>"}, {}},
        {"surrogate pair kept whole", run(QString::fromUcs4(U"\U0001D400")), {"\xF0\x9D\x90\x80"}, {}},
    };
    for (const Case& c : cases) {
        const std::string document = documentOf({page({box({c.run})})});
        for (const std::string& part : c.present) EXPECT_TRUE(has(document, part)) << c.what << ": " << part;
        for (const std::string& part : c.absent) EXPECT_FALSE(has(document, part)) << c.what << ": " << part;
    }
}

TEST(PdfWordLayoutTest, LeavesOutTextThatCannotBeWritten) {
    // A transparent run, an empty box, a box past the right edge and a box without
    // area take no drawing id: the one written box is drawing 1.
    PdfWordLayoutText flat = box({run("flat")});
    flat.rect.upper = flat.rect.lower;
    PdfWordLayoutText outside = box({run("outside")}, 612);
    const std::string document = documentOf(
        {page({box({run("gone", 12, 0x00000000)}), box({run("")}), outside, flat, box({run("kept")})})});
    EXPECT_TRUE(has(document, "<wp:docPr id=\"1\" name=\"PDF Quorvel 1\"/>"));
    EXPECT_FALSE(has(document, "id=\"2\""));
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
    // The break stands before the second page only.
    const auto firstBreak = document.find("<w:pageBreakBefore/>");
    ASSERT_NE(firstBreak, std::string::npos);
    EXPECT_GT(firstBreak, document.find(">one<"));
    EXPECT_EQ(document.find("<w:pageBreakBefore/>", firstBreak + 1), std::string::npos);
    // Background 1, box 2, background 3, box 4; pictures behind, later text above.
    EXPECT_TRUE(has(document, "relativeHeight=\"1\" behindDoc=\"1\""));
    EXPECT_TRUE(has(document, "relativeHeight=\"4\" behindDoc=\"0\""));
    EXPECT_TRUE(has(document, "relativeHeight=\"6\" behindDoc=\"0\""));
    EXPECT_TRUE(has(document, "<a:blip r:embed=\"rIdQuorvelImage2\"/>"));
    EXPECT_TRUE(has(entry(package, "word/_rels/document.xml.rels"),
                    "Id=\"rIdQuorvelImage2\" Type=\"http://schemas.openxmlformats.org/officeDocument/2006/"
                    "relationships/image\" Target=\"media/pdf-background-2.png\""));
    EXPECT_EQ(ZipPackageReader(package).read(QStringLiteral("word/media/pdf-background-1.png"), 1 << 20), first.backgroundPng);

    // Largest size 12 at baseline 700 on a page 792 high: the box's top is 710.8,
    // 81.2 points below the top of the page; its height is max(12 + 4, 16.2).
    const std::string letter = documentOf({page({box({run("x", 12), run("y", 8)}, 72, 700)})});
    EXPECT_TRUE(has(letter, "<wp:positionV relativeFrom=\"page\"><wp:posOffset>1031240</wp:posOffset>"));
    EXPECT_TRUE(has(letter, "<wp:positionH relativeFrom=\"page\"><wp:posOffset>914400</wp:posOffset>"));
    EXPECT_TRUE(has(letter, "<wp:extent cx=\"1361440\" cy=\"205740\"/>"));  // 107.2 x 16.2 points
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
        // A run of one letter is about 190 bytes of XML: 200,000 of them, well within
        // the run and text limits, make a main part over 32 MiB.
        {"main part over 32 MiB",
         [](auto& p) { p[0].texts.assign(1000, box(std::vector<PdfWordLayoutRun>(200, run("x")))); },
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
                                 "_rels/.rels", "word/_rels/document.xml.rels", "word/fontTable.xml", "word/settings.xml"};
    ASSERT_EQ(zip_get_num_entries(archive, 0), 7);
    for (zip_uint64_t i = 0; i < 7; ++i) {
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
