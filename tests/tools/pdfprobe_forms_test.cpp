// Forms end to end through pdfprobe: the fields agree with qpdf's view of the
// form, display texts follow the format scripts, and after a page rotation the
// redrawn fields render upright with their values in poppler and in Qt PDF.
// The documents come from scripts/fixtures/make_form_fixtures.py.
#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <iterator>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "probe_runner.h"

namespace {

std::string fixtureDir() {
    static const std::string dir = [] {
        const std::string out = tempPath("forms");
        const ProbeRun run = runCommand("python3 " + std::string(QUORVEL_SOURCE_DIR) +
                                        "/scripts/fixtures/make_form_fixtures.py " + out + " 2>&1");
        EXPECT_EQ(run.exitCode, 0) << run.output;
        return out;
    }();
    return dir;
}

std::string fixture(const std::string& name) { return fixtureDir() + "/" + name; }

// Lines of a block listing ("field: NAME" then its facts) by field name.
std::map<std::string, std::vector<std::string>> fieldBlocks(const std::string& listing) {
    std::map<std::string, std::vector<std::string>> blocks;
    std::istringstream in(listing);
    std::string line;
    std::string current;
    while (std::getline(in, line)) {
        if (line.rfind("field: ", 0) == 0) {
            current = line.substr(7);
            blocks[current];
        } else if (!current.empty()) {
            blocks[current].push_back(line);
        }
    }
    return blocks;
}

std::string readText(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

void writeText(const std::string& path, const std::string& text) {
    std::ofstream out(path, std::ios::binary);
    out << text;
}

struct Raster {
    int width = 0;
    int height = 0;
    std::string rgb;
};

// A binary PPM (P6, maxval 255).
Raster readPpm(const std::string& path) {
    const std::string bytes = readText(path);
    std::istringstream in(bytes);
    std::string magic;
    int maxval = 0;
    Raster r;
    in >> magic >> r.width >> r.height >> maxval;
    const auto start = static_cast<std::size_t>(in.tellg()) + 1;
    if (magic != "P6" || maxval != 255 || bytes.size() < start + std::size_t(r.width) * r.height * 3) return {};
    r.rgb = bytes.substr(start, std::size_t(r.width) * r.height * 3);
    return r;
}

// Pixels where some channel differs by more than a quarter of the range.
std::size_t differingPixels(const Raster& a, const Raster& b) {
    std::size_t count = 0;
    for (std::size_t i = 0; i + 2 < a.rgb.size(); i += 3) {
        int worst = 0;
        for (int c = 0; c < 3; ++c)
            worst = std::max(worst, std::abs(static_cast<unsigned char>(a.rgb[i + c]) -
                                             static_cast<unsigned char>(b.rgb[i + c])));
        if (worst > 64) ++count;
    }
    return count;
}

std::size_t darkPixels(const Raster& r) {
    std::size_t count = 0;
    for (std::size_t i = 0; i + 2 < r.rgb.size(); i += 3) {
        const int sum = static_cast<unsigned char>(r.rgb[i]) + static_cast<unsigned char>(r.rgb[i + 1]) +
                        static_cast<unsigned char>(r.rgb[i + 2]);
        if (sum < 3 * 100) ++count;
    }
    return count;
}

Raster renderPoppler(const std::string& pdf) {
    const std::string stem = pdf + ".poppler";
    const ProbeRun run = runCommand("pdftoppm -r 100 -f 1 -l 1 " + pdf + " " + stem + " 2>&1");
    EXPECT_EQ(run.exitCode, 0) << run.output;
    return readPpm(stem + "-1.ppm");
}

}  // namespace

TEST(PdfprobeForms, FieldsAgreeWithQpdf) {
    const std::string pdf = fixture("forms.pdf");
    const ProbeRun ours = runProbe("fields " + pdf);
    ASSERT_EQ(ours.exitCode, 0) << ours.output;
    const ProbeRun theirs = runCommand("qpdf --json --json-key=acroform " + pdf + " | python3 " +
                                       std::string(QUORVEL_SOURCE_DIR) + "/tests/tools/qpdf_form_fields.py");
    ASSERT_EQ(theirs.exitCode, 0) << theirs.output;

    const auto ourFields = fieldBlocks(ours.output);
    const auto qpdfFields = fieldBlocks(theirs.output);
    std::vector<std::string> ourNames, qpdfNames;
    for (const auto& [name, lines] : ourFields) ourNames.push_back(name);
    for (const auto& [name, lines] : qpdfFields) qpdfNames.push_back(name);
    EXPECT_EQ(ourNames, qpdfNames);
    for (const auto& [name, lines] : qpdfFields) {
        const auto found = ourFields.find(name);
        if (found == ourFields.end()) continue;
        for (const std::string& line : lines) {
            EXPECT_NE(std::find(found->second.begin(), found->second.end(), line), found->second.end())
                << name << ": qpdf says " << line;
        }
    }
    // What qpdf does not report: pairs of options, selections, combs, states.
    const auto& color = ourFields.at("\"color\"");
    EXPECT_NE(std::find(color.begin(), color.end(), R"(options: [["r", "Red"], ["g", "Green"], ["b", "Blue"]])"),
              color.end());
    const auto& fruits = ourFields.at("\"fruits\"");
    EXPECT_NE(std::find(fruits.begin(), fruits.end(), "selected: [1, 3]"), fruits.end());
    const auto& zip = ourFields.at("\"zip\"");
    EXPECT_NE(std::find(zip.begin(), zip.end(), "comb: yes"), zip.end());
    const auto& size = ourFields.at("\"size\"");
    EXPECT_NE(std::find(size.begin(), size.end(), R"(states: ["S", "M", "L"])"), size.end());
    const auto& sig = ourFields.at("\"sig\"");
    EXPECT_NE(std::find(sig.begin(), sig.end(), "type: signature"), sig.end());
}

TEST(PdfprobeForms, DisplayTextsFollowTheFormatScripts) {
    const ProbeRun run = runProbe("display " + fixture("forms.pdf"));
    ASSERT_EQ(run.exitCode, 0) << run.output;
    const std::string expected = R"x("name" "Hello"
"notes" "First line\nsecond line that wraps"
"zip" "123"
"pin" "***"
"color" "Green"
"fruits" "Banana, Date"
"agree" "Yes"
"size" "M"
"sig" ""
"amount" "($1,234.50)" #ff0000
"address.street" "Main St 1"
"address.city" "Springfield"
"when" "03/05/2024"
"phone" "(555) 123-4567"
"share" "12.5%"
)x";
    EXPECT_EQ(run.output, expected);
}

TEST(PdfprobeForms, DamagedInputGivesOneErrorLine) {
    const std::string damaged = tempPath("damaged-form.pdf");
    // No cross-reference table, and /Fields leads into a cycle of references.
    writeText(damaged,
              "%PDF-1.7\n1 0 obj << /Type /Catalog /Pages 2 0 R /AcroForm << /Fields 3 0 R >> >> endobj\n"
              "2 0 obj << /Type /Pages /Kids [] /Count 0 >> endobj\n3 0 obj 4 0 R endobj\n4 0 obj 3 0 R endobj\n"
              "trailer << /Root 1 0 R >>\n");
    for (const char* command : {"fields ", "display "}) {
        const ProbeRun run = runCommand(std::string(QUORVEL_PDFPROBE) + " " + command + damaged + " 2>&1");
        EXPECT_NE(run.exitCode, 0) << command;
        EXPECT_EQ(std::count(run.output.begin(), run.output.end(), '\n'), 1) << run.output;
        EXPECT_EQ(run.output.rfind("error: ", 0), 0u) << run.output;
    }
    const ProbeRun none = runProbe("regen " + fixture("forms.pdf") + " 9 90 " + tempPath("none.pdf"));
    EXPECT_NE(none.exitCode, 0);
}

// After the page is turned, every field must look as it does on a page that is
// laid out turned without a rotation (forms-view-R.pdf), drawn there upright by
// the same code without any turning. The renders may differ where a turned
// edge falls on another pixel row: at most 0.5% of the pixels.
TEST(PdfprobeForms, RegeneratedFieldsRenderUprightAfterRotation) {
    for (int rotation : {90, 180, 270}) {
        SCOPED_TRACE("rotation " + std::to_string(rotation));
        const std::string turned = tempPath("turned-" + std::to_string(rotation) + ".pdf");
        const std::string reference = tempPath("reference-" + std::to_string(rotation) + ".pdf");
        const ProbeRun regen = runProbe("regen " + fixture("forms.pdf") + " 1 " + std::to_string(rotation) + " " + turned);
        ASSERT_EQ(regen.exitCode, 0) << regen.output;
        EXPECT_NE(regen.output.find("rotation: " + std::to_string(rotation)), std::string::npos) << regen.output;
        const ProbeRun upright = runProbe("regen " + fixture("forms-view-" + std::to_string(rotation) + ".pdf") +
                                          " 1 0 " + reference);
        ASSERT_EQ(upright.exitCode, 0) << upright.output;

        const ProbeRun check = runCommand("qpdf --check " + turned + " 2>&1");
        EXPECT_EQ(check.exitCode, 0) << check.output;
        EXPECT_NE(check.output.find("No syntax or stream encoding errors"), std::string::npos) << check.output;

        const Raster ours = renderPoppler(turned);
        const Raster expected = renderPoppler(reference);
        ASSERT_GT(ours.width, 0);
        ASSERT_EQ(ours.width, expected.width);
        ASSERT_EQ(ours.height, expected.height);
        const std::size_t pixels = std::size_t(ours.width) * ours.height;
        EXPECT_LE(differingPixels(ours, expected), pixels / 200);
        // Borders and values are drawn: some 3,000 dark pixels at this resolution.
        EXPECT_GT(darkPixels(ours), 2000u);

#ifdef QUORVEL_QT_PDF_RENDER
        // Qt PDF draws no widget annotations at all; as other annotations it
        // draws their appearance streams, which are what is tested here. The
        // subtype names have the same length, so no offset moves.
        const auto asSquares = [](const std::string& path) {
            std::string bytes = readText(path);
            for (std::size_t at = 0; (at = bytes.find("/Subtype /Widget", at)) != std::string::npos;)
                bytes.replace(at, 16, "/Subtype /Square");
            writeText(path + ".squares.pdf", bytes);
            return path + ".squares.pdf";
        };
        const auto renderQt = [](const std::string& pdf) {
            const ProbeRun run = runCommand(std::string(QUORVEL_QT_PDF_RENDER) + " " + pdf + " 0 100 " + pdf +
                                            ".qt.ppm annotations 2>&1");
            EXPECT_EQ(run.exitCode, 0) << run.output;
            return readPpm(pdf + ".qt.ppm");
        };
        const Raster qtOurs = renderQt(asSquares(turned));
        const Raster qtExpected = renderQt(asSquares(reference));
        ASSERT_GT(qtOurs.width, 0);
        ASSERT_EQ(qtOurs.width, qtExpected.width);
        ASSERT_EQ(qtOurs.height, qtExpected.height);
        EXPECT_LE(differingPixels(qtOurs, qtExpected), std::size_t(qtOurs.width) * qtOurs.height / 200);
        EXPECT_GT(darkPixels(qtOurs), 2000u);
#endif
    }
}

TEST(PdfprobeForms, MergedFormsKeepEveryFieldUnderADistinctName) {
    // The same form twice: every top-level name clashes.
    const std::string pdf = fixture("forms.pdf");
    const std::string merged = tempPath("forms-merged.pdf");
    const ProbeRun merge = runProbe("merge " + merged + " " + pdf + " " + pdf);
    ASSERT_EQ(merge.exitCode, 0) << merge.output;
    const ProbeRun check = runCommand("qpdf --check " + merged + " 2>&1");
    EXPECT_EQ(check.exitCode, 0) << check.output;

    const auto single = fieldBlocks(runProbe("fields " + pdf).output);
    const ProbeRun ours = runProbe("fields " + merged);
    ASSERT_EQ(ours.exitCode, 0) << ours.output;
    const auto fields = fieldBlocks(ours.output);
    ASSERT_EQ(fields.size(), 2 * single.size());
    for (const auto& [quoted, lines] : single) {
        // "a.b" of the second file is "a_2.b"; its widgets lie on that file's pages.
        const std::string name = quoted.substr(1, quoted.size() - 2);
        const std::size_t dot = name.find('.');
        const std::string renamed = "\"" + (dot == std::string::npos ? name + "_2" : name.substr(0, dot) + "_2" + name.substr(dot)) + "\"";
        ASSERT_TRUE(fields.count(quoted)) << quoted;
        ASSERT_TRUE(fields.count(renamed)) << renamed;
        for (const std::string& line : lines) {
            if (line.rfind("pages: ", 0) == 0) continue;
            EXPECT_NE(std::find(fields.at(renamed).begin(), fields.at(renamed).end(), line), fields.at(renamed).end())
                << renamed << " lost " << line;
        }
    }
    // qpdf reads the same names from the merged form.
    const ProbeRun theirs = runCommand("qpdf --json --json-key=acroform " + merged + " | python3 " +
                                       std::string(QUORVEL_SOURCE_DIR) + "/tests/tools/qpdf_form_fields.py");
    ASSERT_EQ(theirs.exitCode, 0) << theirs.output;
    std::vector<std::string> ourNames, qpdfNames;
    for (const auto& [name, lines] : fields) ourNames.push_back(name);
    for (const auto& [name, lines] : fieldBlocks(theirs.output)) qpdfNames.push_back(name);
    EXPECT_EQ(ourNames, qpdfNames);
}
