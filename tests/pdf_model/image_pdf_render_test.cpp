// Image-only documents end to end through pdfprobe: qpdf finds them clean,
// pdfimages lists what they hold, and poppler draws the source pixels.
#include <gtest/gtest.h>

#include <map>
#include <sstream>
#include <string>

#include "png_fixtures.h"

namespace {

// Pixels run row by row from the top, three bytes each. readPpm returns a default Raster, with
// zero sizes and no bytes, for a file it refuses, so a caller has to check the dimensions before
// it indexes rgb.
struct Raster {
    int width = 0;
    int height = 0;
    pdf::Bytes rgb;
};

// A binary PPM (P6, maxval 255) as pdftoppm writes it.
Raster readPpm(const std::string& path) {
    const pdf::Bytes bytes = readBytes(path);
    Raster r;
    // Only the first 64 bytes go through the text parser, or fewer if the file is shorter. The
    // binary pixels are copied from bytes further down.
    std::string head(bytes.begin(), bytes.begin() + static_cast<std::ptrdiff_t>(std::min<std::size_t>(bytes.size(), 64)));
    std::istringstream in(head);
    std::string magic;
    int maxval = 0;
    in >> magic >> r.width >> r.height >> maxval;
    // Parsing stops right behind maxval, and the + 1 steps over the single whitespace byte that
    // ends the header. For "P6\n320 80\n255\n" tellg gives 13 and the pixels start at 14.
    const std::size_t start = static_cast<std::size_t>(in.tellg()) + 1;
    // A header that fails to parse leaves maxval at something other than 255 and is refused here,
    // as is a file with fewer pixel bytes than its header promises. The size_t factor comes first
    // so that the product isn't computed in int.
    if (magic != "P6" || maxval != 255 || bytes.size() < start + std::size_t(r.width) * r.height * 3) return {};
    r.rgb.assign(bytes.begin() + static_cast<std::ptrdiff_t>(start), bytes.end());
    return r;
}

// 720 dpi on a page of one point per pixel: each image pixel becomes a 10 x 10
// block, and its centre is drawn without the smoothing poppler gives to small
// scale factors.
constexpr int kScale = 10;

// Draws page 1 and nothing else. pdftoppm pads page numbers to the digits of the page count, so
// the fixed "-1.ppm" suffix fits documents of up to nine pages.
Raster render(const std::string& pdf, const std::string& stem) {
    // The resolution has to agree with kScale: 720 / 72 gives 10 raster pixels per point.
    const ProbeRun run = runCommand("pdftoppm -r 720 -f 1 -l 1 " + pdf + " " + stem + " 2>&1");
    // ASSERT_EQ returns without a value, which a function with a result can't do, so a failed run
    // is recorded and the function carries on.
    EXPECT_EQ(run.exitCode, 0) << run.output;
    return readPpm(stem + "-1.ppm");
}

// The pdfimages -list rows after the two header lines, split into words.
std::vector<std::vector<std::string>> imageRows(const std::string& pdf) {
    const ProbeRun run = runCommand("pdfimages -list " + pdf + " 2>&1");
    EXPECT_EQ(run.exitCode, 0) << run.output;
    std::vector<std::vector<std::string>> rows;
    std::istringstream lines(run.output);
    std::string line;
    for (int i = 0; std::getline(lines, line); ++i) {
        if (i < 2) continue;
        std::istringstream words(line);
        std::vector<std::string> row;
        // Splitting on whitespace gives fixed positions: 0 is the page, 2 the type, 3 and 4 the
        // size, 5 the colour, 6 the components, 7 the bits and 8 the encoding. A blank line would
        // give an empty row.
        for (std::string w; words >> w;) row.push_back(w);
        rows.push_back(row);
    }
    return rows;
}

// The checks are non-fatal, so a caller goes on to its own checks after a complaint from qpdf.
void expectQpdfClean(const std::string& pdf) {
    const ProbeRun check = runCommand("qpdf --check " + pdf + " 2>&1");
    EXPECT_EQ(check.exitCode, 0) << check.output;
    EXPECT_NE(check.output.find("No syntax or stream encoding errors found"), std::string::npos) << check.output;
}

}  // namespace

// One document of every fixture, a page each: the tools run once over all of them.
TEST(ImagePdfRendering, PngPagesDrawTheSourcePixels) {
    const std::string dir = pngFixtureDir();
    std::string pngs;
    // Fixture order becomes page order, which the loop over pages relies on when it pairs page
    // with kPngFixtures[page - 1]. The trailing space also separates the last PNG from the PDF
    // path.
    for (const PngFixture& f : kPngFixtures) pngs += dir + "/" + f.name + ".png ";
    const std::string pdf = tempPath("png-pages.pdf");
    const ProbeRun made = runProbe("img2pdf 72 " + pngs + pdf + " 2>&1");
    ASSERT_EQ(made.exitCode, 0) << made.output;
    expectQpdfClean(pdf);

    // page num type width height color comp bpc enc ..., grouped by page.
    std::map<int, std::vector<std::vector<std::string>>> imagesOfPage;
    for (auto& row : imageRows(pdf)) {
        // The highest column read below is 7, so eight words are enough.
        ASSERT_GE(row.size(), 8u);
        // std::move is only a cast, so row[0] is still intact when stoi reads it; push_back does
        // the moving. Rows keep their listed order within a page.
        imagesOfPage[std::stoi(row[0])].push_back(std::move(row));
    }
    const std::string stem = tempPath("png-pages");
    const ProbeRun drawn = runCommand("pdftoppm -r 720 " + pdf + " " + stem + " 2>&1");
    ASSERT_EQ(drawn.exitCode, 0) << drawn.output;
    const int pages = static_cast<int>(std::size(kPngFixtures));
    const int digits = static_cast<int>(std::to_string(pages).size());

    for (int page = 1; page <= pages; ++page) {
        const PngFixture& f = kPngFixtures[page - 1];
        SCOPED_TRACE(f.name);
        const std::string png = dir + "/" + f.name + ".png";
        const bool grey = f.colorType == 0 || f.colorType == 4;
        // For a page without images, operator[] creates an empty list, and the size check below
        // then fails before rows[0] is touched.
        const auto& rows = imagesOfPage[page];
        ASSERT_EQ(rows.size(), f.hasAlpha ? 2u : 1u);
        EXPECT_EQ(rows[0][2], "image");
        const pdf::Bytes file = readBytes(png);
        // The PNG signature takes 8 bytes and the IHDR length and type another 8, so the width is
        // at byte 16 and the height at byte 20.
        EXPECT_EQ(rows[0][3], std::to_string(pdf::ByteView(file).be32(16)));
        EXPECT_EQ(rows[0][4], std::to_string(pdf::ByteView(file).be32(20)));
        EXPECT_EQ(rows[0][5], grey ? "gray" : "rgb");
        EXPECT_EQ(rows[0][7], "8");
        if (f.hasAlpha) {
            EXPECT_EQ(rows[1][2], "smask");
            EXPECT_EQ(rows[1][5], "gray");
        }

        const pdf::Bytes rgba = readBytes(dir + "/" + f.name + ".rgba");
        std::string number = std::to_string(page);
        // With 12 pages, digits is 2: page 3 becomes "03" and page 12 stays as it is. The
        // subtraction can't wrap because page never exceeds pages.
        number.insert(0, static_cast<std::size_t>(digits) - number.size(), '0');
        const Raster raster = readPpm(stem + "-" + number + ".ppm");
        const int width = raster.width / kScale;
        // A refused raster gives 0 here and fails against the fixture's size, so the loop below
        // never divides by a zero width.
        ASSERT_EQ(static_cast<std::size_t>(width * (raster.height / kScale) * 4), rgba.size());
        // Mismatches are counted so that a bad page gives one failure, not one for each channel of
        // each pixel.
        std::size_t wrong = 0;
        for (std::size_t p = 0; p < rgba.size() / 4; ++p) {
            const std::size_t x = p % static_cast<std::size_t>(width), y = p / static_cast<std::size_t>(width);
            // This is the centre of the pixel's block. In a raster 40 wide, x = 2 and y = 1 give
            // column 25 of row 15, so at is (15 * 40 + 25) * 3 = 1875.
            const std::size_t at = ((y * kScale + kScale / 2) * static_cast<std::size_t>(raster.width) + x * kScale + kScale / 2) * 3;
            const int alpha = rgba[4 * p + 3];
            for (int c = 0; c < 3; ++c) {
                // Over the white page; partial opacity may round either way.
                const double want = (rgba[4 * p + static_cast<std::size_t>(c)] * alpha + 255.0 * (255 - alpha)) / 255.0;
                // Value 100 at alpha 128 wants about 177.2, so 177 and 178 pass and 179 doesn't.
                // At alpha 0 or 255 want is a whole number and only an exact match passes.
                if (std::abs(raster.rgb[at + static_cast<std::size_t>(c)] - want) >= 1.0) ++wrong;
            }
        }
        EXPECT_EQ(wrong, 0u);
    }
}

TEST(ImagePdfRendering, JpegPagesKeepTheirColourSpace) {
    // Left half white, right half cyan: Adobe's inverted CMYK drawn without its
    // decode array would come out dark on both sides.
    struct Row {
        const char* name;
        const char* make;
        const char* color;
        int comps;
    } rows[] = {
        {"grey.jpg", "-size 16x8 xc:white xc:gray20 +append -colorspace Gray", "gray", 1},
        {"rgb.jpg", "-size 16x8 xc:white xc:cyan +append", "rgb", 3},
        {"cmyk.jpg", "-size 16x8 xc:white xc:cyan +append -colorspace CMYK", "cmyk", 4},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        const std::string jpeg = tempPath(row.name);
        // The +append option joins the two 16x8 tiles side by side, hence the width of 32 expected
        // below. Quality 100 keeps the coding loss small enough for the colour limits.
        ASSERT_EQ(runCommand(std::string("convert ") + row.make + " -quality 100 " + jpeg).exitCode, 0);
        const std::string pdf = jpeg + ".pdf";
        // The same JPEG is passed twice, so the document has two pages with one image on each.
        const ProbeRun made = runProbe("img2pdf 72 " + jpeg + " " + jpeg + " " + pdf + " 2>&1");
        ASSERT_EQ(made.exitCode, 0) << made.output;
        expectQpdfClean(pdf);
        const auto images = imageRows(pdf);
        ASSERT_EQ(images.size(), 2u);
        EXPECT_EQ(images[1][0], "2");
        for (const auto& image : images) {
            EXPECT_EQ(image[3], "32");
            EXPECT_EQ(image[5], row.color);
            EXPECT_EQ(image[6], std::to_string(row.comps));
            EXPECT_EQ(image[8], "jpeg");
        }
        const Raster raster = render(pdf, jpeg);
        // This also stops a refused raster before the pixel lambda indexes its empty rgb.
        ASSERT_EQ(raster.width, 32 * kScale);
        const auto pixel = [&](int x, int y, int c) {
            // Reads the top left corner of a block, not its centre, which is enough because the
            // sampled points lie well inside flat colour: pixel(27, 4, c) is column 270 of row 40,
            // far from the seam at column 160.
            return raster.rgb[(static_cast<std::size_t>(y * kScale) * static_cast<std::size_t>(raster.width) + static_cast<std::size_t>(x * kScale)) * 3 + static_cast<std::size_t>(c)];
        };
        for (int c = 0; c < 3; ++c) EXPECT_GE(pixel(3, 4, c), 245) << "white side, channel " << c;
        if (row.comps == 1) {
            // gray20 is 20 % of 255, about 51, so the limit leaves some room for coding loss.
            EXPECT_LE(pixel(27, 4, 0), 70);
        } else {
            EXPECT_LE(pixel(27, 4, 0), 40) << "cyan has no red";
            EXPECT_GE(pixel(27, 4, 2), 200) << "cyan is blue";
        }
    }
}

TEST(PdfprobeBlank, WritesCleanFilesOfEmptyPages) {
    const std::string pdf = tempPath("blank.pdf");
    const ProbeRun run = runProbe("blank a4-landscape 2 " + pdf);
    ASSERT_EQ(run.exitCode, 0) << run.output;
    // With position 0, rfind can match only at the very start, so this checks a prefix and lets
    // the tool print more after it.
    EXPECT_EQ(run.output.rfind("size PdfPageSize(841.89, 595.28)\npages 2\n", 0), 0u) << run.output;
    expectQpdfClean(pdf);
    const ProbeRun info = runCommand("pdfinfo " + pdf + " 2>&1");
    EXPECT_NE(info.output.find("Pages:           2"), std::string::npos) << info.output;
    EXPECT_NE(info.output.find("Page size:       841.89 x 595.28 pts"), std::string::npos) << info.output;

    const ProbeRun bad = runProbe("blank 100x0 1 " + pdf + " 2>&1");
    EXPECT_NE(bad.exitCode, 0);
    // The whole output is compared, with stderr merged in, so an additional line would fail the
    // test too.
    EXPECT_EQ(bad.output, "error: Invalid argument (pageSize): dimensions must be finite and positive: PdfPageSize(100.0, 0.0)\n");
}

TEST(PdfprobeImg2pdf, DamagedImageGivesOneErrorLine) {
    const std::string gif = tempPath("x.gif");
    // The GIF itself is well formed; it is refused for its format, not for broken content.
    ASSERT_EQ(runCommand("convert -size 4x4 xc:red " + gif).exitCode, 0);
    const ProbeRun run = runProbe("img2pdf 72 " + gif + " " + tempPath("x.pdf") + " 2>&1");
    EXPECT_NE(run.exitCode, 0);
    EXPECT_EQ(run.output, "error: unrecognized image format (expected JPEG or PNG)\n");
}

TEST(PdfprobeImg2pdf, OwnReaderOpensTheFilesWithoutRepair) {
    const std::string dir = pngFixtureDir();
    const std::string jpeg = tempPath("walk.jpg");
    ASSERT_EQ(runCommand("convert -size 5x4 xc:orange " + jpeg).exitCode, 0);
    const std::string images = tempPath("walk-images.pdf");
    const std::string blank = tempPath("walk-blank.pdf");
    ASSERT_EQ(runProbe("img2pdf 150 " + dir + "/rgba8-i.png " + jpeg + " " + dir + "/palette1.png " + images).exitCode, 0);
    ASSERT_EQ(runProbe("blank a4 4 " + blank).exitCode, 0);
    for (const auto& [pdf, pages] : {std::pair{images, 3}, std::pair{blank, 4}}) {
        const ProbeRun info = runProbe("info " + pdf + " 2>&1");
        EXPECT_EQ(info.exitCode, 0) << info.output;
        EXPECT_NE(info.output.find("recovered: no\n"), std::string::npos) << info.output;
        // The newline in the searched text keeps "pages: 3" from matching a count such as 30.
        EXPECT_NE(info.output.find("pages: " + std::to_string(pages) + "\n"), std::string::npos) << info.output;
        const ProbeRun walk = runProbe("walk " + pdf + " 2>&1");
        EXPECT_EQ(walk.exitCode, 0) << walk.output;
        EXPECT_NE(walk.output.find("stream failures: 0\n"), std::string::npos) << walk.output;
    }
}
