// The model against peer tools: pdfprobe pages against pdfinfo (boxes and
// rotation) and pdfprobe outline against mutool (titles, levels and target
// pages), on real files and on files written here with inherited boxes,
// rotations and wrong /Count entries.
#include <gtest/gtest.h>

#include <cmath>
#include <fstream>
#include <map>
#include <optional>
#include <sstream>

#include "../tools/probe_runner.h"
#include "model_fixture.h"

using modeltest::Object;

namespace {

struct PageFacts {
    double media[4];
    double crop[4];
    int rotation;
};

// "page N media a b c d crop a b c d rotate R annots K" lines.
std::map<int, PageFacts> probePages(const std::string& file) {
    ProbeRun run = runProbe("pages " + file);
    EXPECT_EQ(run.exitCode, 0) << file;
    std::map<int, PageFacts> pages;
    std::istringstream in(run.output);
    std::string line;
    while (std::getline(in, line)) {
        std::istringstream fields(line);
        std::string word;
        int number = 0;
        PageFacts facts{};
        std::size_t annots = 0;
        fields >> word >> number >> word;
        for (double& v : facts.media) fields >> v;
        fields >> word;
        for (double& v : facts.crop) fields >> v;
        fields >> word >> facts.rotation >> word >> annots;
        EXPECT_TRUE(fields) << line;
        pages[number] = facts;
    }
    return pages;
}

// pdfinfo -box for pages 1 to count: "Page N MediaBox: a b c d", "Page N rot: R".
std::map<int, PageFacts> pdfinfoPages(const std::string& file, std::size_t count) {
    ProbeRun run = runCommand("pdfinfo -box -f 1 -l " + std::to_string(count) + " " + file + " 2>/dev/null");
    EXPECT_EQ(run.exitCode, 0) << file;
    std::map<int, PageFacts> pages;
    std::istringstream in(run.output);
    std::string line;
    while (std::getline(in, line)) {
        std::istringstream fields(line);
        std::string word, what;
        int number = 0;
        if (!(fields >> word >> number >> what) || word != "Page") continue;
        PageFacts& facts = pages[number];
        if (what == "MediaBox:" || what == "CropBox:") {
            for (double& v : what == "MediaBox:" ? facts.media : facts.crop) fields >> v;
        } else if (what == "rot:") {
            fields >> facts.rotation;
        }
    }
    return pages;
}

// Every page pdfinfo lists is the page the model has at that number, with the
// same boxes (pdfinfo prints two decimals) and rotation. pdfinfo takes the page
// count from the root's /Count, so with a wrong count it lists fewer pages.
void expectSamePages(const std::string& file, std::optional<std::size_t> pdfinfoCount = std::nullopt) {
    SCOPED_TRACE(file);
    const std::map<int, PageFacts> ours = probePages(file);
    ASSERT_FALSE(ours.empty());
    const std::map<int, PageFacts> theirs = pdfinfoPages(file, ours.size());
    ASSERT_EQ(theirs.size(), pdfinfoCount.value_or(ours.size()));
    for (const auto& [number, facts] : theirs) {
        auto it = ours.find(number);
        ASSERT_NE(it, ours.end()) << "page " << number;
        for (int i = 0; i < 4; ++i) {
            EXPECT_NEAR(it->second.media[i], facts.media[i], 0.0051) << "page " << number << " media " << i;
            EXPECT_NEAR(it->second.crop[i], facts.crop[i], 0.0051) << "page " << number << " crop " << i;
        }
        EXPECT_EQ(it->second.rotation, facts.rotation) << "page " << number;
    }
}

std::string write(const std::string& name, const std::vector<Object>& objects) {
    const std::string path = tempPath(name);
    std::ofstream(path, std::ios::binary) << testpdf::classic(objects, "/Root 1 0 R").text;
    return path;
}

// A page with its own media box, told apart from its neighbours by the box.
std::string page(int width, const std::string& more = "") {
    return "<< /Type /Page /MediaBox [0 0 " + std::to_string(width) + " 100] " + more + " >>";
}

std::vector<std::string> realFiles() {
    return {"/usr/share/R/doc/manual/R-FAQ.pdf", "/usr/share/R/doc/manual/R-intro.pdf",
            "/usr/share/R/doc/manual/fullrefman.pdf", "/usr/share/doc/octave/liboctave.pdf",
            "/usr/share/doc/octave/refcard-a4.pdf", "/usr/share/doc/octave/octave.pdf"};
}

}  // namespace

TEST(ModelPeers, PagesAgreeWithPdfinfoOnRealFiles) {
    for (const std::string& file : realFiles()) expectSamePages(file);
}

TEST(ModelPeers, PagesAgreeWithPdfinfoOnInheritedBoxesAndRotations) {
    expectSamePages(write("inherited.pdf", {
        {1, "<< /Type /Catalog /Pages 2 0 R >>"},
        {2, "<< /Type /Pages /Kids [3 0 R 4 0 R] /Count 6 /MediaBox [0 0 595 842] /Rotate 90 >>"},
        {3, "<< /Type /Pages /Kids [5 0 R 6 0 R 7 0 R] /Count 3 /CropBox [10 20 300 400] /Rotate -90 >>"},
        {4, "<< /Type /Pages /Kids [8 0 R 9 0 R 10 0 R] /Count 3 /MediaBox 11 0 R >>"},
        {5, "<< /Type /Page >>"},
        {6, "<< /Type /Page /Rotate 450 /MediaBox [612 792 0 0] >>"},
        {7, "<< /Type /Page /Rotate 180 /CropBox [-50 -50 1000 1000] >>"},
        {8, "<< /Type /Page >>"},
        {9, "<< /Type /Page /Rotate 0 /CropBox [0 0 100.5 200.25] >>"},
        {10, "<< /Type /Page /Rotate 270 /MediaBox [0 0 200 300] /CropBox [50 50 150 150] >>"},
        {11, "[0 0 12 0 R 500]"},
        {12, "400"},
    }));
}

TEST(ModelPeers, PagesAgreeWithPdfinfoOnWrongCounts) {
    // Each page has its own width, so a page given twice or out of place shows.
    // The first subtree claims two pages and has three: a descent by /Count
    // would give the fourth page for the third index. pdfinfo lists the first
    // four pages (the root's /Count); the fifth is the model's alone.
    expectSamePages(write("count-too-small.pdf", {
        {1, "<< /Type /Catalog /Pages 2 0 R >>"},
        {2, "<< /Type /Pages /Kids [3 0 R 4 0 R] /Count 4 >>"},
        {3, "<< /Type /Pages /Kids [10 0 R 11 0 R 12 0 R] /Count 2 >>"},
        {4, "<< /Type /Pages /Kids [13 0 R 14 0 R] /Count 2 >>"},
        {10, page(110)}, {11, page(111)}, {12, page(112)}, {13, page(113)}, {14, page(114)},
    }), 4);
    expectSamePages(write("count-too-large.pdf", {
        {1, "<< /Type /Catalog /Pages 2 0 R >>"},
        {2, "<< /Type /Pages /Kids [3 0 R 4 0 R] /Count 9 >>"},
        {3, "<< /Type /Pages /Kids [10 0 R] /Count 5 >>"},
        {4, "<< /Type /Pages /Kids [11 0 R 12 0 R] /Count 2 >>"},
        {10, page(110)}, {11, page(111)}, {12, page(112)},
    }));
    expectSamePages(write("count-missing-below-root.pdf", {
        {1, "<< /Type /Catalog /Pages 2 0 R >>"},
        {2, "<< /Type /Pages /Kids [3 0 R 12 0 R] /Count 3 >>"},
        {3, "<< /Type /Pages /Kids [10 0 R 11 0 R] >>"},
        {10, page(110)}, {11, page(111)}, {12, page(112)},
    }));
}

namespace {

struct OutlineLine {
    std::size_t depth;
    std::string title;
    std::string page;  // the target page number, "" when there is none
    friend bool operator==(const OutlineLine&, const OutlineLine&) = default;
};

std::ostream& operator<<(std::ostream& out, const OutlineLine& line) {
    return out << line.depth << " [" << line.title << "] " << line.page;
}

// pdfprobe outline: two spaces per level, the title, a tab, "page N FIT ...".
std::vector<OutlineLine> probeOutline(const std::string& file) {
    ProbeRun run = runProbe("outline " + file);
    EXPECT_EQ(run.exitCode, 0) << file;
    std::vector<OutlineLine> lines;
    std::istringstream in(run.output);
    std::string line;
    while (std::getline(in, line)) {
        const std::size_t indent = line.find_first_not_of(' ');
        const std::size_t tab = line.find('\t');
        OutlineLine entry{indent / 2, line.substr(indent, tab - indent), ""};
        if (tab != std::string::npos) {
            std::istringstream dest(line.substr(tab + 1));
            std::string word;
            dest >> word >> entry.page;
        }
        lines.push_back(entry);
    }
    return lines;
}

// mutool show FILE outline: a marker, one tab per level, the title in quotes
// (with \" inside), a tab and "#page=N&...".
std::vector<OutlineLine> mutoolOutline(const std::string& file) {
    ProbeRun run = runCommand("mutool show " + file + " outline 2>/dev/null");
    EXPECT_EQ(run.exitCode, 0) << file;
    std::vector<OutlineLine> lines;
    std::istringstream in(run.output);
    std::string line;
    while (std::getline(in, line)) {
        const std::size_t open = line.find('"');
        const std::size_t close = line.rfind("\"\t");
        if (open == std::string::npos || close == std::string::npos || close <= open) {
            ADD_FAILURE() << "unexpected mutool line: " << line;
            continue;
        }
        const std::size_t tabs = static_cast<std::size_t>(std::count(line.begin(), line.begin() + open, '\t'));
        std::string title;
        for (std::size_t i = open + 1; i < close; ++i) {
            if (line[i] == '\\' && i + 1 < close && line[i + 1] == '"') ++i;
            title += line[i];
        }
        std::string page;
        const std::size_t at = line.find("#page=", close);
        if (at != std::string::npos) {
            const std::size_t end = line.find_first_not_of("0123456789", at + 6);
            page = line.substr(at + 6, end == std::string::npos ? std::string::npos : end - at - 6);
        }
        lines.push_back({tabs - 1, title, page});
    }
    return lines;
}

}  // namespace

TEST(ModelPeers, OutlineAgreesWithMutoolOnRealFiles) {
    for (const std::string& file : realFiles()) {
        SCOPED_TRACE(file);
        const std::vector<OutlineLine> ours = probeOutline(file);
        const std::vector<OutlineLine> theirs = mutoolOutline(file);
        ASSERT_EQ(ours.size(), theirs.size());
        for (std::size_t i = 0; i < ours.size(); ++i) ASSERT_EQ(ours[i], theirs[i]) << "item " << i;
    }
}

TEST(ModelPeers, OutlineAgreesWithMutoolOnWrittenFiles) {
    // Titles in UTF-16 and PDFDocEncoding with quotes, items without a
    // destination, a destination through a GoTo action, and named destinations.
    const std::string file = write("outline.pdf", {
        {1, "<< /Type /Catalog /Pages 2 0 R /Outlines 10 0 R /Names << /Dests 30 0 R >> >>"},
        {2, "<< /Type /Pages /Kids [3 0 R 4 0 R] /Count 2 >>"},
        {3, "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 100 100] >>"},
        {4, "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 100 100] >>"},
        {10, "<< /Type /Outlines /First 11 0 R /Last 12 0 R /Count 3 >>"},
        {11, "<< /Title (Say \\(\"hi\"\\)) /Parent 10 0 R /Dest [4 0 R /Fit] /Next 12 0 R /First 13 0 R "
             "/Last 13 0 R /Count 1 >>"},
        {12, "<< /Title <FEFF00E9004B> /Parent 10 0 R /Prev 11 0 R /A << /S /GoTo /D (second) >> >>"},
        {13, "<< /Title (caf\xE9) /Parent 11 0 R /Dest (first) >>"},
        {30, "<< /Names [(first) [3 0 R /Fit] (second) << /D [4 0 R /XYZ 0 0 0] >>] >>"},
    });
    EXPECT_EQ(probeOutline(file), mutoolOutline(file));
    EXPECT_EQ(probeOutline(file).size(), 3u);
}
