// A text box written with the content writer, added through the incremental
// updater to a blank page made by hand: poppler and Qt PDF draw its wrapped lines
// where the layout put them, and pdftotext and our own interpreter read them back.
#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "../pdf_objects/test_pdf.h"
#include "pdf_model/content_elements.h"
#include "pdf_model/content_writer.h"
#include "pdf_model/document.h"
#include "pdf_model/text_box_appearance.h"
#include "pdf_objects/updater.h"
#include "probe_runner.h"

namespace pdf {
namespace {

// Must match the MediaBox in blankPage, since expectLinesDrawn derives the expected image size and
// pixel rows from these.
constexpr double kPageWidth = 300, kPageHeight = 200;
constexpr double kFontSize = 12, kLineHeight = 1.2 * kFontSize, kMargin = 3;
// Left, bottom, right, top: 200 wide, which leaves 194 for text between the margins.
const PdfRect kBox(40, 40, 240, 180);
const PdfStandardFont kFont = PdfStandardFont::helvetica;

// The layout of the box: its lines and the baseline of each.
struct Layout {
    std::vector<std::u16string> lines;
    std::vector<double> baselines;
};

// The one source of the expected lines: the file is written from it, and the text and pixel checks
// compare against it. Wrapping and writing must use the same font, size and margin, or the lines
// would no longer fit the box they were wrapped for.
Layout layout() {
    // The curly quotes, the euro sign and the dash lie outside Latin-1 but inside WinAnsiEncoding,
    // so they test the encoding declared for the font. The LF forces the last line.
    const std::u16string text =
        u"The quick brown fox jumps over the lazy dog. Pack my box with five dozen liquor jugs, "
        u"\u201Cquoted\u201D for \u20AC5 \u2013 and a second paragraph:\nWrapped here.";
    Layout l;
    l.lines = pdfWrapText(
        text, [](std::u16string_view line) { return kFont.measure(line, kFontSize); }, kBox.width() - 2 * kMargin,
        {.tolerance = 0.000001});
    // Worked out here rather than read from the written content, so a wrong placement by the
    // writer shows up in the pixels. It is the top placement: top edge, less margin, less ascent.
    const double first = kBox.top() - kMargin - static_cast<double>(kFont.ascent()) * kFontSize / 1000;
    for (std::size_t i = 0; i < l.lines.size(); ++i) l.baselines.push_back(first - static_cast<double>(i) * kLineHeight);
    return l;
}

// One page of 300 x 200 points without content or resources.
std::string blankPage() {
    return testpdf::classic({{1, "<< /Type /Catalog /Pages 2 0 R >>"},
                             {2, "<< /Type /Pages /Kids [3 0 R] /Count 1 >>"},
                             {3, "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 300 200] >>"}},
                            "/Root 1 0 R")
        .text;
}

// The blank page with the box as its content, saved as an incremental update.
std::string writeTextBoxFile() {
    const std::string blank = blankPage();
    auto document = PdfDocument::open(Bytes(blank.begin(), blank.end()));
    CosIncrementalUpdater updater(document->cosDocument());

    // One of the standard 14 fonts, so no font program or widths are given; readers supply their
    // own.
    CosDictionary font;
    font.set("Type", CosName("Font"));
    font.set("Subtype", CosName("Type1"));
    font.set("BaseFont", CosName(kFont.postScriptName()));
    font.set("Encoding", CosName("WinAnsiEncoding"));
    CosDictionary fonts;
    // The key has to be the name that the box writes in its Tf operator, or readers would not find
    // the font.
    fonts.set(kFont.resourceName(), updater.addObject(font));
    CosDictionary resources;
    resources.set("Font", fonts);

    const Layout l = layout();
    ContentWriter writer;
    // Saving here and restoring after the box confines its clip and fill colour to the box.
    writer.save();
    writePdfTextBox(
        writer, kBox, l.lines, PdfTextAlign::left, [](ContentWriter& w, std::u16string_view line) { w.showText(line); },
        kFont, kFontSize, kLineHeight, kMargin, [](std::u16string_view line) { return kFont.measure(line, kFontSize); },
        [](ContentWriter& w) { w.fillColor(0x1F3760); }, {.leading = true});
    writer.restore();
    const Bytes content = writer.takeBytes();
    CosDictionary contentDictionary;
    // Counted from the finished bytes, after the last operator has been written.
    contentDictionary.set("Length", CosInteger{static_cast<std::int64_t>(content.size())});

    CosDictionary page = document->page(0)->dictionary();
    page.set("Contents", updater.addObject(CosStream(contentDictionary, SharedBytes(content))));
    page.set("Resources", resources);
    // The font and the content stream are new objects, but the page is already in the file, so it
    // has to be reported as changed, with its new entries set, before saving.
    updater.markChanged(page);
    const Bytes saved = updater.save();

    const std::string path = tempPath("text_box.pdf");
    // The temporary stream closes at the end of this statement, so the file is complete on disk
    // before any other program opens the returned path.
    std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(saved.data()),
                                                static_cast<std::streamsize>(saved.size()));
    return path;
}

std::vector<std::string> nonEmptyLines(const std::string& text) {
    std::vector<std::string> lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) {
        // pdftotext ends each page with a form feed, which would otherwise stay as a line of its
        // own.
        line.erase(std::remove(line.begin(), line.end(), '\f'), line.end());
        if (!line.empty()) lines.push_back(line);
    }
    return lines;
}

std::vector<std::string> expectedLines() {
    std::vector<std::string> lines;
    // The sample text yields no empty line, so this list can be compared with the output of
    // nonEmptyLines.
    for (const std::u16string& line : layout().lines) lines.push_back(toUtf8(line));
    return lines;
}

struct Raster {
    int width = 0, height = 0;
    // Three bytes per pixel, row after row from the top of the image.
    std::vector<std::uint8_t> rgb;
    bool ink(int x, int y) const {
        const std::size_t i = (static_cast<std::size_t>(y) * static_cast<std::size_t>(width) + static_cast<std::size_t>(x)) * 3;
        // The text colour 1F3760 has channels 31, 55 and 96, all below 160; faint pixels at the
        // smoothed edges of glyphs do not count as ink. The coordinates are not checked and must
        // lie inside the image.
        return rgb[i] < 160 || rgb[i + 1] < 160 || rgb[i + 2] < 160;
    }
};

Raster readPpm(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::string magic;
    int maxval = 0;
    Raster r;
    in >> magic >> r.width >> r.height >> maxval;
    // Exactly one whitespace byte parts the header from the pixels. Skipping more could swallow
    // pixel bytes that happen to look like whitespace.
    in.get();
    // An unopened file or a broken header also ends here, as magic or maxval then lacks its value.
    // The empty raster returned has width 0, which fails the size check in expectLinesDrawn.
    if (magic != "P6" || maxval != 255) return {};
    r.rgb.resize(static_cast<std::size_t>(r.width) * static_cast<std::size_t>(r.height) * 3);
    in.read(reinterpret_cast<char*>(r.rgb.data()), static_cast<std::streamsize>(r.rgb.size()));
    return in ? r : Raster{};
}

// Two pixels per point. Every line of the layout must have ink between 0.2 of
// the size below its baseline and its ascent above it, starting near the left
// margin; rows of pixels between the lines' glyphs, and everything outside the
// box, stay blank.
void expectLinesDrawn(const Raster& r, const char* renderer) {
    constexpr double kScale = 2;
    ASSERT_EQ(r.width, static_cast<int>(kPageWidth * kScale)) << renderer;
    ASSERT_EQ(r.height, static_cast<int>(kPageHeight * kScale)) << renderer;
    const Layout l = layout();
    // PDF counts y up from the bottom, the image counts rows down from the top: y = 180 is row
    // (200 - 180) * 2 = 40.
    const auto row = [&](double y) { return static_cast<int>((kPageHeight - y) * kScale); };
    const auto column = [&](double x) { return static_cast<int>(x * kScale); };
    std::vector<bool> expectedInk(static_cast<std::size_t>(r.height), false);
    for (std::size_t i = 0; i < l.lines.size(); ++i) {
        // The band reaches 9 points above the baseline and 3 below. Lines are 14.4 apart, so about
        // 2.4 points between neighbouring bands must stay blank.
        const int top = row(l.baselines[i] + kFontSize * 0.75), bottom = row(l.baselines[i] - kFontSize * 0.25);
        for (int y = std::max(top, 0); y <= std::min(bottom, r.height - 1); ++y) expectedInk[static_cast<std::size_t>(y)] = true;
        // Starts past the last column, so a line without any ink fails the upper limit below.
        int firstInk = r.width;
        for (int y = top; y <= bottom; ++y)
            for (int x = 0; x < r.width; ++x)
                if (r.ink(x, y)) firstInk = std::min(firstInk, x);
        // The text starts at x = 43, column 86. One column of smoothing is allowed to the left,
        // and up to column 90 on the right for the blank at the side of the first glyph.
        EXPECT_GE(firstInk, column(kBox.left() + kMargin) - 1) << renderer << " line " << i;
        EXPECT_LE(firstInk, column(kBox.left() + kMargin + 2)) << renderer << " line " << i;
    }
    for (int y = 0; y < r.height; ++y) {
        if (expectedInk[static_cast<std::size_t>(y)]) continue;
        int inked = 0;
        for (int x = 0; x < r.width; ++x) inked += r.ink(x, y) ? 1 : 0;
        EXPECT_EQ(inked, 0) << renderer << ": ink in pixel row " << y << ", outside every line";
    }
}

TEST(TextBoxFile, WrapsIntoSeveralLines) {
    const Layout l = layout();
    // Fewer lines would make the checks on wrapping weak, and the assertion also guards the call
    // to back().
    ASSERT_GE(l.lines.size(), 4u);
    EXPECT_EQ(l.lines.back(), u"Wrapped here.");
    for (const std::u16string& line : l.lines) EXPECT_LE(kFont.measure(line, kFontSize), kBox.width() - 2 * kMargin);
}

TEST(TextBoxFile, QpdfFindsTheUpdateClean) {
    // qpdf exits with 0 only if it has neither errors nor warnings; its messages are merged into
    // the output to explain a failure.
    const ProbeRun run = runCommand("qpdf --check " + writeTextBoxFile() + " 2>&1");
    EXPECT_EQ(run.exitCode, 0) << run.output;
}

TEST(TextBoxFile, PdftotextAndOurInterpreterReadTheLines) {
    const std::string path = writeTextBoxFile();
    // The raw option keeps the order of the content stream. Error output is not merged in here,
    // because the output itself is compared.
    const ProbeRun poppler = runCommand("pdftotext -raw " + path + " -");
    ASSERT_EQ(poppler.exitCode, 0);
    EXPECT_EQ(nonEmptyLines(poppler.output), expectedLines());
    const ProbeRun ours = runProbe("text " + path);
    ASSERT_EQ(ours.exitCode, 0);
    EXPECT_EQ(nonEmptyLines(ours.output), expectedLines());
}

TEST(TextBoxFile, PopplerDrawsTheLines) {
    const std::string path = writeTextBoxFile();
    const std::string stem = tempPath("text_box_poppler");
    // 144 dots per inch is two pixels per point, the scale expectLinesDrawn assumes. pdftoppm adds
    // the page number to the stem, hence "-1.ppm".
    const ProbeRun run = runCommand("pdftoppm -r 144 " + path + " " + stem + " 2>&1");
    ASSERT_EQ(run.exitCode, 0) << run.output;
    expectLinesDrawn(readPpm(stem + "-1.ppm"), "pdftoppm");
}

TEST(TextBoxFile, QtPdfDrawsTheLines) {
#ifdef QUORVEL_QT_PDF_RENDER
    const std::string path = writeTextBoxFile();
    const std::string image = tempPath("text_box_qt.ppm");
    // Draws at the same 144 as pdftoppm, so both images pass through the same checks.
    const ProbeRun run = runCommand(std::string(QUORVEL_QT_PDF_RENDER) + " " + path + " 0 144 " + image + " 2>&1");
    ASSERT_EQ(run.exitCode, 0) << run.output;
    expectLinesDrawn(readPpm(image), "Qt PDF");
#else
    GTEST_SKIP() << "built without the application, so without Qt PDF";
#endif
}

}  // namespace
}  // namespace pdf
