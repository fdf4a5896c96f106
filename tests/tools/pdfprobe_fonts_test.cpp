// pdfprobe fonts: a page's fonts on a file written here and on an installed
// manual, against pdffonts (names, types and the embedded flag).
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <tuple>
#include <vector>

#include "../pdf_objects/test_pdf.h"
#include "probe_runner.h"

namespace {

// One page whose fonts are of every kind the listing tells apart: a composite
// font held directly in the resources, a TrueType font without a program whose
// encoding has differences, an embedded Type1 font without /Encoding, a Type3
// font without /BaseFont, and an entry that is no font.
std::string fontsSample() {
    return writeTestPdf("fonts-sample.pdf", {
        {1, "<< /Type /Catalog /Pages 2 0 R >>"},
        {2, "<< /Type /Pages /Kids [3 0 R] /Count 1 /Resources 4 0 R >>"},
        {3, "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 200 200] >>"},
        {4, "<< /Font << /F0 << /Type /Font /Subtype /Type0 /BaseFont /Sans#20Bold /Encoding /Identity-H"
            " /DescendantFonts [5 0 R] >> /TT 7 0 R /T1 8 0 R /T3 9 0 R /Bad 42 >> >>"},
        {5, "<< /Type /Font /Subtype /CIDFontType2 /BaseFont /Sans#20Bold /CIDSystemInfo << /Registry (Adobe)"
            " /Ordering (Identity) /Supplement 0 >> /FontDescriptor 6 0 R >>"},
        {6, "<< /Type /FontDescriptor /FontName /Sans#20Bold /Flags 32 /FontFile2 10 0 R >>"},
        {7, "<< /Type /Font /Subtype /TrueType /BaseFont /Arial /Encoding << /BaseEncoding /WinAnsiEncoding"
            " /Differences [65 /B] >> >>"},
        {8, "<< /Type /Font /Subtype /Type1 /BaseFont /ABCDEF+Serif /FontDescriptor 11 0 R >>"},
        {9, "<< /Type /Font /Subtype /Type3 /FontBBox [0 0 1 1] /FontMatrix [1 0 0 1 0 0] /CharProcs << >>"
            " /Encoding << /Differences [] >> /FirstChar 0 /LastChar 0 /Widths [0] >>"},
        {10, "<< /Length 4 >>\nstream\nxxxx\nendstream"},
        {11, "<< /Type /FontDescriptor /FontName /ABCDEF+Serif /Flags 32 /FontFile 10 0 R >>"},
    });
}

// (base font, subtype, embedded) the way both tools can say it: pdffonts' type
// column narrowed to the font dictionary's subtype, "[none]" as "-".
using FontFacts = std::tuple<std::string, std::string, bool>;

std::string trimmed(const std::string& text) {
    const auto first = text.find_first_not_of(' ');
    if (first == std::string::npos) return "";
    return text.substr(first, text.find_last_not_of(' ') - first + 1);
}

std::vector<FontFacts> pdffontsFacts(const std::string& path, int page) {
    const ProbeRun run = runCommand("pdffonts -f " + std::to_string(page) + " -l " + std::to_string(page) + " " + path + " 2>/dev/null");
    EXPECT_EQ(run.exitCode, 0) << run.output;
    std::vector<FontFacts> facts;
    std::istringstream lines(run.output);
    std::string line;
    for (int skipped = 0; skipped < 2 && std::getline(lines, line); ++skipped) {}
    while (std::getline(lines, line)) {
        // Fixed columns: name 36, type 17, encoding 16, then the three flags.
        if (line.size() < 76) continue;
        std::string name = trimmed(line.substr(0, 36));
        const std::string type = trimmed(line.substr(37, 17));
        std::string subtype = type.rfind("CID", 0) == 0        ? "Type0"
                              : type.rfind("TrueType", 0) == 0 ? "TrueType"
                              : type == "Type 3"               ? "Type3"
                              : type.rfind("Type 1", 0) == 0   ? "Type1"
                                                               : type;
        facts.emplace_back(name == "[none]" ? "-" : name, subtype, trimmed(line.substr(72, 3)) == "yes");
    }
    std::sort(facts.begin(), facts.end());
    return facts;
}

std::vector<FontFacts> probeFacts(const std::string& output) {
    std::vector<FontFacts> facts;
    std::istringstream lines(output);
    std::string resource, subtype, base, encoding, embedded;
    while (lines >> resource >> subtype) {
        if (subtype == "not-a-font") continue;
        lines >> base >> encoding >> embedded;
        // The name's #20 stands for the blank that pdffonts prints.
        for (std::size_t at; (at = base.find("#20")) != std::string::npos;) base.replace(at, 3, " ");
        facts.emplace_back(base, subtype.substr(0, subtype.find('/')), embedded == "embedded");
    }
    std::sort(facts.begin(), facts.end());
    return facts;
}

}  // namespace

TEST(PdfprobeFonts, ListsEveryKindOfFont) {
    const std::string path = fontsSample();
    const ProbeRun run = runProbe("fonts " + path + " 1");
    EXPECT_EQ(run.exitCode, 0);
    EXPECT_EQ(run.output,
              "F0 Type0/CIDFontType2 Sans#20Bold Identity-H embedded\n"
              "TT TrueType Arial custom/WinAnsiEncoding not-embedded\n"
              "T1 Type1 ABCDEF+Serif builtin embedded\n"
              "T3 Type3 - custom embedded\n"
              "Bad not-a-font\n");
    EXPECT_EQ(probeFacts(run.output), pdffontsFacts(path, 1));
}

TEST(PdfprobeFonts, InstalledManualAgreesWithPdffonts) {
    const std::string manual = "/usr/share/R/doc/manual/R-FAQ.pdf";
    if (!std::filesystem::exists(manual)) GTEST_SKIP() << manual << " is not installed (r-doc-pdf)";
    for (const int page : {1, 3, 12, 52}) {
        const ProbeRun run = runProbe("fonts " + manual + " " + std::to_string(page));
        EXPECT_EQ(run.exitCode, 0) << page;
        const std::vector<FontFacts> facts = probeFacts(run.output);
        EXPECT_FALSE(facts.empty()) << page;
        EXPECT_EQ(facts, pdffontsFacts(manual, page)) << "page " << page << "\n" << run.output;
    }
}

TEST(PdfprobeFonts, WrongPagesAndDamagedFilesGiveOneErrorLine) {
    const std::string path = fontsSample();
    const ProbeRun outside = runProbe("fonts " + path + " 2 2>&1");
    EXPECT_EQ(outside.exitCode, 1);
    EXPECT_EQ(outside.output, "error: page 2 out of range: document has 1 pages\n");
    EXPECT_EQ(runProbe("fonts " + path + " 0 2>&1").exitCode, 2) << "pages count from 1";

    const std::string noPages = writeTestPdf("fonts-no-pages.pdf", {{1, "<< /Type /Catalog >>"}});
    const ProbeRun damaged = runProbe("fonts " + noPages + " 1 2>&1");
    EXPECT_EQ(damaged.exitCode, 1);
    EXPECT_EQ(damaged.output, "error: CosParseException: catalog has no /Pages tree\n");
}
