// Annotations as viewers draw them: every kind where it was placed and upright on
// pages turned by 0, 90, 180 and 270 degrees, qpdf finds the files clean, and
// flattening keeps the look while the annotations go.
//
// Poppler draws every Text (note) annotation as if it had the NoRotate flag, as
// Acrobat does: on a turned page it turns the note's appearance once more about
// the rectangle's top-left corner. The note's appearance is made upright for
// viewers that follow the annotation's flags (MuPDF, PDFium), so on turned pages
// the note is checked in MuPDF's rendering, and in poppler's once flattened.
#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <sstream>

#include "annotation_fixtures.h"
#include "pdf_editing/annotations/annotation_editing.h"
#include "pdf_editing/pages/vector_snapshot.h"
#include "pdf_objects/updater.h"
#include "probe_runner.h"

using namespace pdf;
using namespace annotfixture;
namespace edit = pdf::PdfAnnotationEditing;

namespace {

constexpr double kWidth = 200;
constexpr double kHeight = 300;
constexpr int kDpi = 144;
constexpr double kScale = kDpi / 72.0;

struct Raster {
    int width = 0;
    int height = 0;
    Bytes rgb;

    std::uint32_t at(int x, int y) const {
        if (x < 0 || y < 0 || x >= width || y >= height) return 0xFFFFFFFF;
        const std::size_t i = (static_cast<std::size_t>(y) * width + x) * 3;
        return (std::uint32_t{rgb[i]} << 16) | (std::uint32_t{rgb[i + 1]} << 8) | rgb[i + 2];
    }
};

enum class Renderer { poppler, mupdf };

Raster render(const std::string& pdf, Renderer renderer = Renderer::poppler) {
    std::string ppm;
    ProbeRun run;
    if (renderer == Renderer::poppler) {
        run = runCommand("pdftoppm -r " + std::to_string(kDpi) + " -f 1 -l 1 " + pdf + " " + pdf + "-poppler 2>&1");
        ppm = pdf + "-poppler-1.ppm";
    } else {
        ppm = pdf + "-mupdf.ppm";
        run = runCommand("mutool draw -q -r " + std::to_string(kDpi) + " -o " + ppm + " " + pdf + " 1 2>&1");
    }
    EXPECT_EQ(run.exitCode, 0) << run.output;
    std::ifstream in(ppm, std::ios::binary);
    const std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    std::istringstream head(bytes.substr(0, 64));
    std::string magic;
    int maxval = 0;
    Raster r;
    head >> magic >> r.width >> r.height >> maxval;
    const std::size_t start = static_cast<std::size_t>(head.tellg()) + 1;
    if (magic != "P6" || maxval != 255 || bytes.size() < start + std::size_t(r.width) * r.height * 3) return {};
    r.rgb.assign(bytes.begin() + static_cast<std::ptrdiff_t>(start), bytes.end());
    return r;
}

void expectQpdfClean(const std::string& pdf) {
    const ProbeRun check = runCommand("qpdf --check " + pdf + " 2>&1");
    EXPECT_EQ(check.exitCode, 0) << check.output;
    EXPECT_NE(check.output.find("No syntax or stream encoding errors found"), std::string::npos) << check.output;
}

Bytes readFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return Bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

// Writes the bytes as `name` in the test's folder; the file's path.
std::string writeFile(const std::string& name, const Bytes& bytes) {
    const std::string path = tempPath(name);
    std::ofstream(path, std::ios::binary)
        .write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    return path;
}

// A snapshot of `region` of the first page of the file at `source`, pasted into
// `into` on the first page of `target`: the target's saved bytes.
Bytes pasteSnapshot(const std::string& source, const PdfRect& region, PdfDocument& target, const PdfRect& into) {
    auto document = PdfDocument::open(readFile(source));
    PdfEditor capture(*document);
    const PdfVectorSnapshot snapshot = PdfVectorSnapshotEditing::captureVectorSnapshot(capture, 0, region);
    PdfEditor pasting(target);
    EXPECT_GT(PdfVectorSnapshotEditing::pasteVectorSnapshot(pasting, 0, into, snapshot), 0);
    return pasting.save();
}

// A point of the page's user space in the pixels of the turned page as shown.
struct Pixel {
    int x, y;
};
Pixel shown(int rotate, double x, double y) {
    double px = x, py = kHeight - y;
    if (rotate == 90) px = y, py = x;
    if (rotate == 180) px = kWidth - x, py = y;
    if (rotate == 270) px = kHeight - y, py = kWidth - x;
    return {static_cast<int>(px * kScale), static_cast<int>(py * kScale)};
}

bool near(std::uint32_t a, std::uint32_t b, int tolerance = 40) {
    for (int shift : {16, 8, 0}) {
        const int ca = static_cast<int>((a >> shift) & 0xFF), cb = static_cast<int>((b >> shift) & 0xFF);
        if (std::abs(ca - cb) > tolerance) return false;
    }
    return true;
}

bool isDark(std::uint32_t c) { return ((c >> 16) & 0xFF) + ((c >> 8) & 0xFF) + (c & 0xFF) < 3 * 120; }

// Dark pixels in the shown rectangle between two points given as fractions of
// its shown height from the top (0 = top edge).
int darkBetween(const Raster& r, int rotate, const PdfRect& rect, double fromTop, double toTop) {
    const Pixel a = shown(rotate, rect.left(), rect.bottom());
    const Pixel b = shown(rotate, rect.right(), rect.top());
    const int left = std::min(a.x, b.x), right = std::max(a.x, b.x);
    const int top = std::min(a.y, b.y), bottom = std::max(a.y, b.y);
    const int inset = 12;  // clear of the border
    int dark = 0;
    for (int y = top + static_cast<int>((bottom - top) * fromTop); y < top + static_cast<int>((bottom - top) * toTop);
         ++y)
        for (int x = left + inset; x < right - inset; ++x)
            if (y > top + inset && y < bottom - inset && isDark(r.at(x, y))) ++dark;
    return dark;
}

const PdfRect kText(20, 120, 180, 200);
const PdfRect kHighlight(20, 20, 100, 40);
const PdfRect kStamp(110, 50, 190, 110);

// Every kind the editor writes, on one page turned by `rotate`.
std::string annotatedFixture(int rotate) {
    auto document = onePage(rotate);
    PdfEditor editor(*document);
    PdfFreeTextOptions options;
    options.borderColor = 0x0000FF;
    edit::addFreeText(editor, 0, kText, u"MMMMMM", 0x000000, 3, 16, options);
    edit::addHighlight(editor, 0, {kHighlight});
    edit::addInk(editor, 0, {{{20, 260}, {100, 260}}});
    edit::addNote(editor, 0, u"note", 150, 290);
    PdfEmbeddableImage image;  // two pixels: red, then green
    image.width = 2;
    image.height = 1;
    image.colorKeys.set("ColorSpace", CosName("DeviceRGB"));
    image.colorKeys.set("BitsPerComponent", CosInteger{8});
    image.data = SharedBytes(Bytes{255, 0, 0, 0, 255, 0});
    edit::addImageStamp(editor, 0, kStamp, image);
    return writeFile("annotated-" + std::to_string(rotate) + ".pdf", editor.save());
}

void expectMarksWherePlaced(const Raster& r, int rotate, bool checkNote = true) {
    ASSERT_GT(r.width, 0);
    EXPECT_EQ(r.width, static_cast<int>((rotate % 180 ? kHeight : kWidth) * kScale));
    // Highlight: its yellow multiplied onto white.
    const Pixel h = shown(rotate, 60, 30);
    EXPECT_TRUE(near(r.at(h.x, h.y), 0xE8C547)) << std::hex << r.at(h.x, h.y);
    // Ink: the stroke's blue on its line, white away from it.
    const Pixel ink = shown(rotate, 60, 260);
    EXPECT_TRUE(near(r.at(ink.x, ink.y), 0x1F3760, 60)) << std::hex << r.at(ink.x, ink.y);
    const Pixel clear = shown(rotate, 60, 250);
    EXPECT_TRUE(near(r.at(clear.x, clear.y), 0xFFFFFF)) << std::hex << r.at(clear.x, clear.y);
    // Note: the icon's yellow in its lower part as shown (its lines run across the top).
    const Pixel noteCentre = shown(rotate, 160, 280);
    const Pixel noteLow{noteCentre.x, noteCentre.y + static_cast<int>(7 * kScale)};
    if (checkNote) {
        EXPECT_TRUE(near(r.at(noteLow.x, noteLow.y), 0xE8C547)) << std::hex << r.at(noteLow.x, noteLow.y);
    }
    // Image stamp: red on the left, green on the right, as shown.
    const Pixel stampCentre = shown(rotate, (kStamp.left() + kStamp.right()) / 2, (kStamp.bottom() + kStamp.top()) / 2);
    const int quarter = static_cast<int>((rotate % 180 ? kStamp.height() : kStamp.width()) * kScale / 4);
    EXPECT_TRUE(near(r.at(stampCentre.x - quarter, stampCentre.y), 0xFF0000))
        << std::hex << r.at(stampCentre.x - quarter, stampCentre.y);
    EXPECT_TRUE(near(r.at(stampCentre.x + quarter, stampCentre.y), 0x00FF00))
        << std::hex << r.at(stampCentre.x + quarter, stampCentre.y);
    // Free text: the blue border at the middle of the box's left side, and the
    // text hanging from the top of the box as shown.
    const Pixel textCentre = shown(rotate, 100, 160);
    const int halfWidth = static_cast<int>((rotate % 180 ? kText.height() : kText.width()) * kScale / 2);
    const Pixel border{textCentre.x - halfWidth + static_cast<int>(1.5 * kScale), textCentre.y};
    EXPECT_TRUE(near(r.at(border.x, border.y), 0x0000FF)) << std::hex << r.at(border.x, border.y);
    EXPECT_GT(darkBetween(r, rotate, kText, 0, 0.3), 50);
    EXPECT_EQ(darkBetween(r, rotate, kText, 0.6, 1), 0);
}

}  // namespace

TEST(AnnotationRendering, EveryKindShowsWherePlacedAndUprightOnTurnedPages) {
    for (int rotate : {0, 90, 180, 270}) {
        SCOPED_TRACE(rotate);
        const std::string path = annotatedFixture(rotate);
        expectQpdfClean(path);
        expectMarksWherePlaced(render(path), rotate, rotate == 0);
        expectMarksWherePlaced(render(path, Renderer::mupdf), rotate);
    }
}

TEST(AnnotationRendering, FlatteningKeepsTheLookAndRemovesTheAnnotations) {
    for (int rotate : {0, 90, 270}) {
        SCOPED_TRACE(rotate);
        const std::string path = annotatedFixture(rotate);
        const Raster before = render(path, Renderer::mupdf);
        auto document = PdfDocument::open(readFile(path));
        ASSERT_EQ(document->page(0)->annotations()->size(), 5u);
        PdfEditor editor(*document);
        edit::flattenAnnotations(editor, 0);
        const Bytes saved = editor.save();
        const std::string flat = writeFile("flat-" + std::to_string(rotate) + ".pdf", saved);
        expectQpdfClean(flat);
        EXPECT_TRUE(PdfDocument::open(saved)->page(0)->annotations()->empty());
        const Raster after = render(flat, Renderer::mupdf);
        ASSERT_EQ(after.width, before.width);
        ASSERT_EQ(after.height, before.height);
        int differing = 0;
        for (int y = 0; y < before.height; ++y)
            for (int x = 0; x < before.width; ++x)
                if (!near(before.at(x, y), after.at(x, y), 24)) ++differing;
        EXPECT_LT(differing, before.width * before.height / 500) << differing;
        expectMarksWherePlaced(render(flat), rotate);
    }
}

TEST(AnnotationRendering, PastedSnapshotDrawsTheTurnedSourceUpright) {
    // The source page, turned by 90, shows the stamp's red left of its green;
    // the snapshot of the whole page pasted on an unturned page shows the same.
    const std::string source = annotatedFixture(90);
    auto target = PdfDocument::open(testpdf::bytes(onePageText(0, "", {}, kHeight, kWidth)));
    const std::string pasted = writeFile(
        "pasted.pdf", pasteSnapshot(source, PdfRect(0, 0, kWidth, kHeight), *target, PdfRect(0, 0, kHeight, kWidth)));
    expectQpdfClean(pasted);
    const Raster expected = render(source, Renderer::mupdf);
    const Raster got = render(pasted, Renderer::mupdf);
    expectMarksWherePlaced(render(pasted), 90);
    ASSERT_EQ(got.width, expected.width);
    ASSERT_EQ(got.height, expected.height);
    int differing = 0;
    for (int y = 0; y < got.height; ++y)
        for (int x = 0; x < got.width; ++x)
            if (!near(expected.at(x, y), got.at(x, y), 24)) ++differing;
    EXPECT_LT(differing, got.width * got.height / 500) << differing;
}

TEST(AnnotationRendering, SnapshotOfAnEncryptedFileNeedsNoKeyInItsTarget) {
    const std::string plain = annotatedFixture(0);
    const std::string encrypted = tempPath("annotated-aes.pdf");
    const ProbeRun made =
        runCommand("qpdf --encrypt '' owner 256 -- " + plain + " " + encrypted + " 2>&1");
    ASSERT_EQ(made.exitCode, 0) << made.output;
    ASSERT_TRUE(CosDocument::_open(readFile(encrypted))->securityHandler());
    auto target = onePage(0);
    const PdfRect page(0, 0, kWidth, kHeight);
    const std::string pasted = writeFile("pasted-from-aes.pdf", pasteSnapshot(encrypted, page, *target, page));
    expectQpdfClean(pasted);
    expectMarksWherePlaced(render(pasted), 0);
}

// A stream behind the Identity crypt filter is stored in the clear inside an
// encrypted file. Its snapshot copy must lose the filter: the target defines no
// crypt filters, so the entry would name one that does not exist there.
TEST(AnnotationRendering, SnapshotCopyOfAnIdentityCryptStreamLosesTheFilter) {
    const std::string square = "0 0 1 rg 20 20 80 80 re f";
    const std::string plain = writeFile(
        "identity-plain.pdf",
        testpdf::bytes(onePageText(0, "/Resources << /XObject << /Fx 4 0 R >> >> /Contents 5 0 R",
                                   {{4, testpdf::stream("/Type /XObject /Subtype /Form /BBox [0 0 200 300]", "")},
                                    {5, testpdf::stream("", "/Fx Do")}})));
    const std::string encrypted = tempPath("identity-aes.pdf");
    const ProbeRun made = runCommand("qpdf --encrypt '' owner 256 -- " + plain + " " + encrypted + " 2>&1");
    ASSERT_EQ(made.exitCode, 0) << made.output;

    // The form is replaced by one whose payload is stored in the clear.
    std::string identity;
    {
        auto cos = CosDocument::_open(readFile(encrypted));
        ASSERT_TRUE(cos->securityHandler());
        const CosArray kids =
            cos->resolve(cos->resolve(cos->catalog()["Pages"]).asDictionary().value()["Kids"]).asArray().value();
        const CosDictionary page = cos->resolve(kids[0]).asDictionary().value();
        const CosDictionary resources = cos->resolve(page["Resources"]).asDictionary().value();
        const CosReference form =
            cos->resolve(resources["XObject"]).asDictionary().value()["Fx"].value().asReference().value();
        CosDictionary dict;
        dict.set("Type", CosName("XObject"));
        dict.set("Subtype", CosName("Form"));
        dict.set("BBox", CosArray({CosInteger{0}, CosInteger{0}, CosInteger{200}, CosInteger{300}}));
        dict.set("Filter", CosName("Crypt"));
        CosDictionary parameters;
        parameters.set("Name", CosName("Identity"));
        dict.set("DecodeParms", parameters);
        CosIncrementalUpdater updater(*cos);
        updater.replaceObject(form.objectNumber, CosStream(dict, SharedBytes(Bytes(square.begin(), square.end()))));
        const Bytes saved = updater.save();
        ASSERT_NE(text(saved).find(square), std::string::npos) << "the payload is not in the clear";
        identity = writeFile("identity-update.pdf", saved);
    }
    expectQpdfClean(identity);
    const Pixel inside = shown(0, 60, 60);
    ASSERT_TRUE(near(render(identity).at(inside.x, inside.y), 0x0000FF)) << "the source does not draw the square";

    auto target = onePage(0);
    const PdfRect page(0, 0, kWidth, kHeight);
    const Bytes saved = pasteSnapshot(identity, page, *target, page);
    EXPECT_EQ(text(saved).find("/Crypt"), std::string::npos);
    const std::string pasted = writeFile("pasted-identity.pdf", saved);
    expectQpdfClean(pasted);
    EXPECT_TRUE(near(render(pasted).at(inside.x, inside.y), 0x0000FF));
}
