// Page stamping: the q/Q bracketing of the page's content, image names, private
// resources, and what poppler draws.
#include <gtest/gtest.h>

#include <cmath>
#include <fstream>
#include <iterator>
#include <sstream>

#include "../pdf_model/png_builder.h"
#include "page_fixtures.h"
#include "pdf_editing/editor.h"
#include "pdf_editing/pages/page_stamping.h"
#include "pdf_model/image.h"
#include "pdf_model/page.h"
#include "pdf_objects/document.h"
#include "pdf_objects/exceptions.h"

using namespace pdf;

namespace {

// A PNG of one colour (RGB), or with alpha (RGBA) when alpha is given.
Bytes solidPng(std::uint32_t width, std::uint32_t height, std::array<std::uint8_t, 3> rgb,
               std::optional<std::uint8_t> alpha = std::nullopt) {
    // The same channel count sizes the pixels pushed below and the row length given to filterRows,
    // so the two must change together: a 2 by 2 image without alpha is 12 bytes in rows of 6.
    const std::size_t channels = alpha ? 4 : 3;
    Bytes rows;
    for (std::uint32_t i = 0; i < width * height; ++i) {
        rows.insert(rows.end(), rgb.begin(), rgb.end());
        if (alpha) rows.push_back(*alpha);
    }
    // PNG colour type 6 is RGB with alpha and 2 is plain RGB, so the type has to follow the
    // channel count.
    return pngtest::pngFile(pngtest::ihdr(width, height, 8, alpha ? 6 : 2),
                            pngtest::filterRows(rows, width * channels, channels, 0));
}

// Decoded on first use and shared by the tests. It is 2 by 2 pixels while the stamps are drawn
// much larger, so the size on the page comes from the placement alone.
const PdfEmbeddableImage& blue() {
    static const PdfEmbeddableImage image = PdfEmbeddableImage::decode(solidPng(2, 2, {0, 0, 255}));
    return image;
}

// The entry may be a reference or the object itself, but it must lead to a stream, since the
// result is used unchecked. Filters are undone first, so comparisons do not depend on how the
// stream is stored.
std::string decoded(PdfDocument& document, const CosObject& entry) {
    CosDocument& cos = document.cosDocument();
    const Bytes bytes = cos.decodeStreamData(*cos.resolve(entry).asStream());
    return std::string(bytes.begin(), bytes.end());
}

// Works only where Contents is an array, as it is after a stamp. Tests that expect a page to have
// kept its single stream check isStream instead.
CosArray contentsOf(PdfDocument& document, std::int64_t page = 0) {
    return *document.cosDocument().resolve(document.page(page)->dictionary()["Contents"]).asArray();
}

void stampBlue(PdfEditor& editor, double x = 10, double y = 10) {
    editor.stampPage([&](PdfStamp& stamp) { stamp.image(blue(), x, y, 20, 20); });
}

// Object numbers 1 to 4 are taken, so extra objects start at 5. The page gets a Contents entry
// only if pageEntries names one; otherwise object 4 is in the file but unused.
Bytes pageWith(const std::string& pageEntries, const std::vector<testpdf::Object>& more = {}) {
    std::vector<testpdf::Object> objects = {
        {1, "<< /Type /Catalog /Pages 2 0 R >>"},
        {2, "<< /Type /Pages /Kids [3 0 R] /Count 1 >>"},
        {3, "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] " + pageEntries + " >>"},
        {4, testpdf::stream("", "0 0 1 rg 0 0 10 10 re f")},
    };
    objects.insert(objects.end(), more.begin(), more.end());
    return testpdf::bytes(testpdf::classic(objects, "/Root 1 0 R").text);
}

// Pixels run row by row from the top, three bytes each, without padding. A default Raster, width
// 0, means that the picture could not be read.
struct Raster {
    int width = 0;
    int height = 0;
    Bytes rgb;
    std::array<int, 3> at(int x, int y) const {
        // No range check, so callers assert the size first. In a raster 612 wide, pixel (1, 2)
        // starts at byte (2 * 612 + 1) * 3 = 3675.
        const std::size_t i = (static_cast<std::size_t>(y) * static_cast<std::size_t>(width) + static_cast<std::size_t>(x)) * 3;
        return {rgb[i], rgb[i + 1], rgb[i + 2]};
    }
};

// Page 1 at 72 dpi, one pixel per point, through pdftoppm (a binary PPM).
Raster render(const std::string& pdf) {
    const std::string stem = pdf + "-render";
    const ProbeRun run = runCommand("pdftoppm -r 72 -f 1 -l 1 " + pdf + " " + stem + " 2>&1");
    EXPECT_EQ(run.exitCode, 0) << run.output;
    // pdftoppm adds the page number to the stem, padded to the digits of the page count, so the
    // bare 1 fits documents of fewer than ten pages.
    std::ifstream in(stem + "-1.ppm", std::ios::binary);
    const Bytes bytes((std::istreambuf_iterator<char>(in)), {});
    Raster r;
    // Only the first bytes go through the text parser, as the pixels after the header are binary;
    // the minimum keeps a shorter file within bounds.
    std::istringstream head(std::string(bytes.begin(), bytes.begin() + std::min<std::ptrdiff_t>(64, std::ssize(bytes))));
    std::string magic;
    int maxval = 0;
    head >> magic >> r.width >> r.height >> maxval;
    // One whitespace byte separates the header from the pixels. For "P6\n612 792\n255\n" the
    // parser stops at 14, so the pixels start at 15.
    const auto start = static_cast<std::size_t>(head.tellg()) + 1;
    if (magic != "P6" || bytes.size() < start + static_cast<std::size_t>(r.width * r.height * 3)) return {};
    r.rgb.assign(bytes.begin() + static_cast<std::ptrdiff_t>(start), bytes.end());
    return r;
}

}  // namespace

// The brackets are streams of their own, so the page's stream is kept as it was. A second stamp
// has to find them in place and add just its own stream: five entries, with one q and one Q around
// the old content.
TEST(PageStamping, BracketsThePageContentOnceAndEachStampByItself) {
    struct Case {
        const char* name;
        std::string pageEntries;
        int stamps;
        std::vector<std::string> contents;  // "old" stands for the page's own stream
    };
    const Case cases[] = {
        {"one stream", "/Contents 4 0 R", 1, {"q\n", "old", "Q\n", "stamp"}},
        {"stamped twice", "/Contents 4 0 R", 2, {"q\n", "old", "Q\n", "stamp", "stamp"}},
        {"array of one stream", "/Contents [4 0 R]", 1, {"q\n", "old", "Q\n", "stamp"}},
        {"no content", "", 1, {"q\n", "Q\n", "stamp"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto document = PdfDocument::open(pageWith(c.pageEntries));
        PdfEditor editor(*document);
        for (int i = 0; i < c.stamps; ++i) stampBlue(editor);
        const CosArray contents = contentsOf(*document);
        ASSERT_EQ(contents.size(), c.contents.size());
        for (std::size_t i = 0; i < contents.size(); ++i) {
            const std::string data = decoded(*document, contents[i]);
            if (c.contents[i] == "old") {
                EXPECT_EQ(data, "0 0 1 rg 0 0 10 10 re f");
            } else if (c.contents[i] == "stamp") {
                EXPECT_EQ(data.substr(0, 4), "q\nq\n") << data;
                EXPECT_EQ(data.substr(data.size() - 4), "Q\nQ\n") << data;
                // The matrix maps the image's unit square to 20 by 20 points with its lower left
                // corner at (10, 10), the defaults of stampBlue.
                EXPECT_NE(data.find("20 0 0 20 10 10 cm\n/Im"), std::string::npos) << data;
            } else {
                EXPECT_EQ(data, c.contents[i]);
            }
        }
        // Pages are counted from 0 here. A stamp counts as a change of the page's content and of
        // its look.
        EXPECT_TRUE(editor._impactRecord().content().contains(0));
        EXPECT_TRUE(editor._impactRecord().visual().contains(0));
        // The file is named after the first letter of the case, so cases need different initials
        // to keep their files apart.
        pagefix::expectQpdfClean(pagefix::save(editor.save(), std::string("stamp-") + c.name[0] + ".pdf"));
    }
}

// A name is taken whatever kind of XObject holds it: with a form at Im1 the images become Im2 and
// Im3. Stamping the same image twice still gives two names.
TEST(PageStamping, NamesImagesAfterTheFirstFreeImNumber) {
    struct Case {
        std::string resources;
        std::vector<std::string> expected;
    };
    const Case cases[] = {
        {"", {"Im1", "Im2"}},
        {"/Resources << /XObject << /Im1 5 0 R >> >>", {"Im2", "Im3"}},
    };
    for (const Case& c : cases) {
        auto document = PdfDocument::open(pageWith("/Contents 4 0 R " + c.resources,
                                                   {{5, testpdf::stream("/Type /XObject /Subtype /Form /BBox [0 0 1 1]", "")}}));
        PdfEditor editor(*document);
        editor.stampPage([&](PdfStamp& stamp) {
            stamp.image(blue(), 0, 0, 10, 10);
            stamp.image(blue(), 20, 0, 10, 10);
        });
        const CosDictionary xobjects = *document->page(0)->resources()["XObject"]->asDictionary();
        for (const std::string& name : c.expected) {
            const auto image = document->cosDocument().resolve(xobjects[name]).asStream();
            ASSERT_TRUE(image) << name;
            EXPECT_EQ(image->dictionary()["Subtype"]->toString(), "/Image");
        }
        // Two new images, plus the form where the page already had one, which must not be lost.
        EXPECT_EQ(xobjects.size(), c.resources.empty() ? 2u : 3u);
    }
}

// Both pages share the resource dictionary and, one level down, the XObject dictionary. Each level
// must be copied before the image is added, or it would appear on the second page too.
TEST(PageStamping, SharedResourcesStayUnchangedForOtherPages) {
    std::vector<testpdf::Object> objects = {
        {1, "<< /Type /Catalog /Pages 2 0 R >>"},
        {2, "<< /Type /Pages /Kids [3 0 R 5 0 R] /Count 2 >>"},
        {3, "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] /Resources 6 0 R /Contents 4 0 R >>"},
        {4, testpdf::stream("", "0 0 1 rg 0 0 10 10 re f")},
        {5, "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] /Resources 6 0 R /Contents 4 0 R >>"},
        {6, "<< /XObject 7 0 R >>"},
        {7, "<< /Im1 8 0 R >>"},
        {8, testpdf::stream("/Type /XObject /Subtype /Form /BBox [0 0 1 1]", "")},
    };
    auto document = PdfDocument::open(testpdf::bytes(testpdf::classic(objects, "/Root 1 0 R").text));
    PdfEditor editor(*document);
    stampBlue(editor);
    CosDocument& cos = document->cosDocument();
    // The stamped page has the old form and the new image; the other page still has the form
    // alone.
    EXPECT_EQ(cos.resolve(document->page(0)->resources()["XObject"]).asDictionary()->size(), 2u);
    EXPECT_EQ(cos.resolve(document->page(1)->resources()["XObject"]).asDictionary()->size(), 1u);
    EXPECT_EQ(document->page(1)->dictionary()["Resources"]->toString(), "6 0 R");
    EXPECT_EQ(contentsOf(*document, 0).size(), 4u);
    EXPECT_TRUE(document->cosDocument().resolve(document->page(1)->dictionary()["Contents"]).isStream());
}

TEST(PageStamping, ImageWithAlphaBringsItsSoftMask) {
    auto document = PdfDocument::open(pageWith("/Contents 4 0 R"));
    PdfEditor editor(*document);
    const PdfEmbeddableImage translucent = PdfEmbeddableImage::decode(solidPng(2, 2, {255, 0, 0}, 128));
    editor.stampPage([&](PdfStamp& stamp) { stamp.image(translucent, 0, 0, 10, 10); });
    CosDocument& cos = document->cosDocument();
    const auto image = cos.resolve((*document->page(0)->resources()["XObject"]->asDictionary())["Im1"]).asStream();
    ASSERT_TRUE(image);
    const auto mask = cos.resolve(image->dictionary()["SMask"]).asStream();
    ASSERT_TRUE(mask);
    // A PDF stream has to be an indirect object, so the mask can only be referred to, not written
    // inside the image's dictionary.
    EXPECT_TRUE(image->dictionary()["SMask"]->isReference());
    EXPECT_EQ(mask->dictionary()["ColorSpace"]->toString(), "/DeviceGray");
}

TEST(PageStamping, StampIsDrawnWhereItWasPlacedWhateverStateTheContentLeaves) {
    // The page's content leaves a half scale and a red fill colour behind.
    auto document = PdfDocument::open(pageWith(
        "/Contents 5 0 R", {{5, testpdf::stream("", "1 0 0 rg 0.5 0 0 0.5 0 0 cm 0 0 200 200 re f")}}));
    PdfEditor editor(*document);
    // Under the content's half scale this image would cover 150 to 200 instead of 300 to 400,
    // which puts its centre at (175, 175), the point checked for white below.
    editor.stampPage([&](PdfStamp& stamp) { stamp.image(blue(), 300, 300, 100, 100); });
    const std::string out = pagefix::save(editor.save(), "stamp-render.pdf");
    pagefix::expectQpdfClean(out);
    const Raster r = render(out);
    ASSERT_EQ(r.width, 612);
    ASSERT_EQ(r.height, 792);
    // PDF counts y upwards from the bottom and the raster counts rows from the top, so y 350 is
    // row 441.
    const auto pixel = [&](int x, int y) { return r.at(x, 792 - 1 - y); };
    EXPECT_EQ(pixel(350, 350), (std::array<int, 3>{0, 0, 255}));      // the image, unscaled
    EXPECT_EQ(pixel(175, 175), (std::array<int, 3>{255, 255, 255}));  // not half-scaled
    // The content's square of 200 is halved by its own matrix and covers 0 to 100, so this point
    // lies inside it.
    EXPECT_EQ(pixel(50, 50), (std::array<int, 3>{255, 0, 0}));         // the page's own drawing
}

// Replacing text writes the content back as one stream, and the array with the separate q and Q
// entries goes with it. The next stamp must notice this and not rely on the page having been
// bracketed before.
TEST(PageStamping, ReplacedContentIsBracketedAgain) {
    auto document = PdfDocument::open(
        pagefix::onePage("/Font << /F1 5 0 R >>", "BT /F1 12 Tf 72 700 Td (Hello World) Tj ET", {{5, pagefix::kHelvetica}}));
    PdfEditor editor(*document);
    stampBlue(editor);
    // Read after the first stamp, so that the snapshot matches the content being rewritten.
    PdfPageElements elements = PdfPageElements::of(*document, 0);
    ASSERT_EQ(editor.replaceElementText(elements, elements.elements()[0], u"World", u"Earth"), 1);
    EXPECT_TRUE(document->cosDocument().resolve(document->page(0)->dictionary()["Contents"]).isStream());
    stampBlue(editor, 40, 40);
    const CosArray contents = contentsOf(*document);
    // Four entries, not five: the rewritten stream is bracketed as one piece, followed by the new
    // stamp.
    ASSERT_EQ(contents.size(), 4u);
    EXPECT_EQ(decoded(*document, contents[0]), "q\n");
    EXPECT_EQ(decoded(*document, contents[2]), "Q\n");
    const std::string out = pagefix::save(editor.save(), "stamp-after-replace.pdf");
    pagefix::expectQpdfClean(out);
    EXPECT_NE(pagefix::pdftotext(out).find("Hello Earth"), std::string::npos);
}

TEST(PageStamping, FailuresComeBeforeAnythingIsDrawn) {
    auto empty = PdfDocument::open(testpdf::bytes(testpdf::classic(testpdf::minimalObjects(), "/Root 1 0 R").text));
    PdfEditor emptyEditor(*empty);
    bool drawn = false;
    EXPECT_THROW(emptyEditor.stampPage([&](PdfStamp&) { drawn = true; }), std::out_of_range);
    // The flag shows whether the callback ran: a page that cannot be stamped has to be reported
    // before any drawing code is called.
    EXPECT_FALSE(drawn);
    EXPECT_FALSE(emptyEditor.hasChanges());

    auto document = PdfDocument::open(pageWith("/Contents 4 0 R"));
    PdfEditor editor(*document);
    // Here the callback does run and the bad width is found inside it, so the page has to stay as
    // it was although stamping had begun.
    EXPECT_THROW(editor.stampPage([&](PdfStamp& stamp) { stamp.image(blue(), 0, 0, std::nan(""), 10); }),
                 CosArgumentError);
    // Nothing was appended and no image was added.
    EXPECT_TRUE(document->cosDocument().resolve(document->page(0)->dictionary()["Contents"]).isStream());
    EXPECT_FALSE(document->page(0)->resources()["XObject"]);
}

TEST(PageStamping, ProbeStampsTheFirstPageOnly) {
    const std::string in = pagefix::save(pageWith("/Contents 4 0 R"), "probe-stamp-in.pdf");
    const std::string png = pagefix::save(solidPng(4, 2, {0, 0, 255}), "probe-stamp.png");
    const std::string out = tempPath("probe-stamp-out.pdf");
    // Asks for page 2, which the probe has to refuse with a message.
    const ProbeRun refused = runProbe("stamp " + in + " " + png + " 2 " + out + " 2>&1");
    EXPECT_EQ(refused.exitCode, 1) << refused.output;
    EXPECT_NE(refused.output.find("page 1 only"), std::string::npos) << refused.output;

    const ProbeRun run = runProbe("stamp " + in + " " + png + " 1 " + out + " 2>&1");
    ASSERT_EQ(run.exitCode, 0) << run.output;
    // The 4 by 2 pixel image is drawn at one point per pixel in the middle of the page: (612 - 4)
    // / 2 = 304 and (792 - 2) / 2 = 395, up to 308 and 397.
    EXPECT_NE(run.output.find("rect: 304 395 308 397"), std::string::npos) << run.output;
    pagefix::expectQpdfClean(out);
    const Raster r = render(out);
    ASSERT_EQ(r.width, 612);
    // Row 396 covers y from 395 to 396, inside the stamp's two points of height.
    EXPECT_EQ(r.at(306, 792 - 396), (std::array<int, 3>{0, 0, 255}));
}
