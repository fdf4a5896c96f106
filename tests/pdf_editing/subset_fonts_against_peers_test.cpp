// Files whose fonts the pass subset, judged by the Debian peers: qpdf checks the
// structure, pdffonts lists the fonts as subsets, pdftotext gives the same text
// and pdftoppm draws the same pixels.

#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <iterator>
#include <sstream>

#include "probe_runner.h"

namespace {

// expectSameDocument searches for the Greek word, so it has to stay in this text. The shell's
// special characters in the second line are why the text is passed through shellQuoted.
const char* const kText =
    "Lorem ipsum dolor sit amet, consectetur adipiscing elit, sed do eiusmod tempor.\n"
    "The quick brown fox jumps over the lazy dog. 0123456789 (fi, fl, ff) %&$@!?\n"
    "Grüße aus Köln · Ωμέγα Ελληνικά · ¿Qué tal? ação, coração — «fin» ‘quote’";

// Pixels of a rendered page may differ in at most this share of all pixels; a
// subset draws the very glyphs of the full program, so none is expected to.
constexpr double kPixelTolerance = 0.0001;

struct Gray {
    std::size_t width = 0, height = 0;
    std::string pixels;
};

// A file that cannot be read gives no pixels rather than an error; the caller has to check for
// that.
Gray readPgm(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::string magic;
    Gray g;
    int max = 0;
    in >> magic >> g.width >> g.height >> max;
    // Skips the single whitespace byte after the header; otherwise it would count as the first
    // pixel and shift all the others.
    in.get();
    g.pixels.assign(std::istreambuf_iterator<char>(in), {});
    return g;
}

// Opening at the end makes the position the size. The file must exist, since a failed tellg gives
// -1, which turns into a huge number here.
std::size_t fileSize(const std::string& path) {
    std::ifstream in(path, std::ios::binary | std::ios::ate);
    return static_cast<std::size_t>(in.tellg());
}

// Nothing is special to the shell inside single quotes except the quote itself, which is written
// by closing, escaping and reopening: it's becomes 'it'\''s'.
std::string shellQuoted(const std::string& s) {
    std::string out = "'";
    for (char c : s) out += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return out + "'";
}

// Checks a subset copy against its original with every peer.
void expectSameDocument(const std::string& original, const std::string& subset, std::size_t fonts) {
    ProbeRun check = runCommand("qpdf --check " + subset + " 2>&1");
    EXPECT_EQ(check.exitCode, 0) << check.output;

    ProbeRun list = runCommand("pdffonts " + subset + " 2>/dev/null");
    ASSERT_EQ(list.exitCode, 0);
    std::istringstream lines(list.output);
    std::string line;
    std::size_t subsetFonts = 0;
    while (std::getline(lines, line)) {
        // A subset's name starts with six letters and a plus sign, as in ABCDEF+DejaVuSans, so the
        // plus is at index 6. The two neighbouring yes columns say that the font is embedded and a
        // subset.
        if (line.size() > 7 && line[6] == '+' && line.find(" yes yes ") != std::string::npos) ++subsetFonts;
    }
    EXPECT_EQ(subsetFonts, fonts) << list.output;

    ProbeRun textBefore = runCommand("pdftotext -enc UTF-8 " + original + " - 2>/dev/null");
    ProbeRun textAfter = runCommand("pdftotext -enc UTF-8 " + subset + " - 2>/dev/null");
    EXPECT_EQ(textAfter.output, textBefore.output);
    // Equal texts prove little if both are empty or lack the Greek, so the original must contain
    // it.
    EXPECT_NE(textBefore.output.find("Ωμέγα"), std::string::npos);

    ASSERT_EQ(runCommand("pdftoppm -r 100 -gray " + original + " " + original + "-page 2>/dev/null").exitCode, 0);
    ASSERT_EQ(runCommand("pdftoppm -r 100 -gray " + subset + " " + subset + "-page 2>/dev/null").exitCode, 0);
    // The font count serves as the page count too: the documents checked here have one page for
    // each font.
    for (std::size_t page = 1; page <= fonts; ++page) {
        const std::string suffix = "-page-" + std::to_string(page) + ".pgm";
        Gray before = readPgm(original + suffix), after = readPgm(subset + suffix);
        // Must come before the loop, which indexes both pictures by the size of the first.
        ASSERT_EQ(before.pixels.size(), after.pixels.size());
        ASSERT_GT(before.pixels.size(), 0u);
        std::size_t differing = 0, inked = 0;
        for (std::size_t i = 0; i < before.pixels.size(); ++i) {
            differing += before.pixels[i] != after.pixels[i];
            // Counts pixels darker than mid grey. Without the cast, a signed char would make
            // bright values negative and count them as dark.
            inked += static_cast<unsigned char>(before.pixels[i]) < 128;
        }
        // For a page of 935,000 pixels the tolerance allows 93 to differ.
        EXPECT_LE(static_cast<double>(differing), kPixelTolerance * static_cast<double>(before.pixels.size()))
            << "page " << page;
        // Two blank pages would match perfectly, so the original must show a fair amount of ink.
        EXPECT_GT(inked, 1000u) << "page " << page << " shows text";
    }
}

struct FontCase {
    const char* name;
    const char* path;
};
// Covers TrueType outlines and, with the last font, CFF ones. The fonts must be installed at these
// paths, and the names become parts of file names.
const FontCase kFonts[] = {
    {"dejavu", "/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf"},
    {"liberation", "/usr/share/fonts/truetype/liberation/LiberationSerif-Regular.ttf"},
    {"nimbus_cff", "/usr/share/fonts/opentype/urw-base35/NimbusSans-Regular.otf"},
};

TEST(SubsetFontsAgainstPeers, EachEmbeddedFontComesOutSmallerAndTheSame) {
    for (const FontCase& font : kFonts) {
        SCOPED_TRACE(font.name);
        const std::string original = tempPath(std::string(font.name) + ".pdf");
        const std::string subset = tempPath(std::string(font.name) + "-subset.pdf");
        ASSERT_EQ(runProbe("embed-font " + std::string(font.path) + " " + shellQuoted(kText) + " " + original).exitCode,
                  0);
        ProbeRun run = runProbe("subset-fonts " + original + " " + subset);
        ASSERT_EQ(run.exitCode, 0) << run.output;
        // The sizes the probe reports are compared with the files on disk.
        EXPECT_NE(run.output.find("bytes before: " + std::to_string(fileSize(original)) + "\n"), std::string::npos)
            << run.output;
        EXPECT_NE(run.output.find("bytes after: " + std::to_string(fileSize(subset)) + "\n"), std::string::npos);
        EXPECT_NE(run.output.find("subset programs: 1\n"), std::string::npos) << run.output;
        // The subset must be less than half the size of the original.
        EXPECT_LT(fileSize(subset) * 2, fileSize(original));
        expectSameDocument(original, subset, 1);
    }
}

// Merges one single-font page per case, so that the pass has to cut three separate programs in one
// run and keep each page's font its own.
TEST(SubsetFontsAgainstPeers, ThreeFontsInOneDocument) {
    std::string pages;
    for (const FontCase& font : kFonts) {
        const std::string one = tempPath(std::string(font.name) + "-one.pdf");
        ASSERT_EQ(runProbe("embed-font " + std::string(font.path) + " " + shellQuoted(kText) + " " + one).exitCode, 0);
        // The leading space separates the paths on the qpdf command line, and their order sets the
        // page order.
        pages += " " + one;
    }
    const std::string original = tempPath("three.pdf"), subset = tempPath("three-subset.pdf");
    ASSERT_EQ(runCommand("qpdf --empty --pages" + pages + " -- " + original).exitCode, 0);
    ProbeRun run = runProbe("subset-fonts " + original + " " + subset);
    ASSERT_EQ(run.exitCode, 0) << run.output;
    EXPECT_NE(run.output.find("subset programs: 3\n"), std::string::npos) << run.output;
    EXPECT_LT(fileSize(subset) * 2, fileSize(original));
    expectSameDocument(original, subset, 3);
}

TEST(SubsetFontsAgainstPeers, DamagedInputGivesOneErrorLine) {
    const std::string path = tempPath("not-a-pdf.pdf");
    // The temporary stream closes at the end of this statement, so the text is on disk before the
    // probe reads it.
    std::ofstream(path) << "hello";
    ProbeRun run = runProbe("subset-fonts " + path + " " + tempPath("never.pdf") + " 2>&1");
    EXPECT_NE(run.exitCode, 0);
    // Error output is merged into the normal output, so exactly one line may appear on both
    // together.
    EXPECT_EQ(std::count(run.output.begin(), run.output.end(), '\n'), 1) << run.output;
}

}  // namespace
