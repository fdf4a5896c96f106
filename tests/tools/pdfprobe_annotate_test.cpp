// pdfprobe annotate and flatten end to end: each kind the editor writes lands on
// the page as the probe reports it, qpdf finds every step clean, flatten takes the
// annotations into the content, and bad input gives one error line.
#include <gtest/gtest.h>

#include <string>

#include "probe_runner.h"

namespace {

// Builds a PDF step by step through the probe's command line. The first test starts from a
// one-page 200x300 blank and feeds each annotate run the file the previous run wrote, so the
// annotations pile up on one page until flatten takes them all. The second test starts from a junk
// file or a fresh blank and expects each command to fail. Results are judged by exit code and
// printed text, with qpdf as a second reader of the files written.
std::string blankPage() {
    const std::string path = tempPath("annotate-blank.pdf");
    const ProbeRun made = runProbe("blank 200x300 1 " + path + " 2>&1");
    EXPECT_EQ(made.exitCode, 0) << made.output;
    return path;
}

// qpdf exits nonzero for warnings as well as errors, so a file it merely had to repair fails here
// too. The check is non-fatal and the calling test goes on.
void expectQpdfClean(const std::string& pdf) {
    const ProbeRun check = runCommand("qpdf --check " + pdf + " 2>&1");
    EXPECT_EQ(check.exitCode, 0) << check.output;
}

}  // namespace

TEST(PdfprobeAnnotate, AddsEveryKindAndFlattensThem) {
    const std::string image = tempPath("annotate-image.png");
    ASSERT_EQ(runCommand("convert -size 2x1 xc:red " + image + " 2>&1").exitCode, 0);
    struct Step {
        std::string args;
        std::string subtype;
        std::string rect;
    };
    // Rects that differ from the arguments: the single ink point 10,10 grows by 2.15 on each side,
    // the note's point is the top left corner of a 20x20 box, and the highlight's two boxes are
    // joined into 10,10 to 50,35.
    const std::vector<Step> steps = {
        {"freetext 1 20 200 180 280 'Hello there' --border 2 FF0000 --opacity 0.5 --align center", "FreeText",
         "PdfRect(20.0, 200.0, 180.0, 280.0)"},
        {"ink 1 '10,10'", "Ink", "PdfRect(7.85, 7.85, 12.15, 12.15)"},
        {"note 1 100 290 'A note'", "Text", "PdfRect(100.0, 270.0, 120.0, 290.0)"},
        {"highlight 1 10 10 50 20 10 25 30 35 --contents why", "Highlight", "PdfRect(10.0, 10.0, 50.0, 35.0)"},
        {"image 1 120 20 180 60 " + image, "Stamp", "PdfRect(120.0, 20.0, 180.0, 60.0)"},
        {"snapshot 1 0 0 50 75 1 0 0 200 300", "Stamp", "PdfRect(0.0, 0.0, 50.0, 75.0)"},
    };
    std::string current = blankPage();
    for (std::size_t i = 0; i < steps.size(); ++i) {
        SCOPED_TRACE(steps[i].args);
        const std::string next = tempPath("annotate-step-" + std::to_string(i) + ".pdf");
        const std::string kind = steps[i].args.substr(0, steps[i].args.find(' '));
        const std::string rest = steps[i].args.substr(kind.size() + 1);
        const ProbeRun run = runProbe("annotate " + current + " " + next + " " + kind + " " + rest + " 2>&1");
        // Fatal, because the next step reads the file this run writes.
        ASSERT_EQ(run.exitCode, 0) << run.output;
        // The count is i + 1 since earlier annotations must survive each run; the newline keeps 1
        // from matching 10.
        EXPECT_NE(run.output.find("annotations on page: " + std::to_string(i + 1) + "\n"), std::string::npos)
            << run.output;
        EXPECT_NE(run.output.find("last subtype: " + steps[i].subtype + "\n"), std::string::npos) << run.output;
        EXPECT_NE(run.output.find("last rect: " + steps[i].rect + "\n"), std::string::npos) << run.output;
        expectQpdfClean(next);
        current = next;
    }
    const std::string flat = tempPath("annotate-flat.pdf");
    const ProbeRun flattened = runProbe("flatten " + current + " " + flat + " 2>&1");
    ASSERT_EQ(flattened.exitCode, 0) << flattened.output;
    // The 6 must follow the number of entries in steps.
    EXPECT_NE(flattened.output.find("page 1: flattened 6, kept 0\n"), std::string::npos) << flattened.output;
    expectQpdfClean(flat);
    EXPECT_NE(runProbe("pages " + flat).output.find("annots 0"), std::string::npos) << runProbe("pages " + flat).output;
}

TEST(PdfprobeAnnotate, BadInputGivesOneErrorLine) {
    const std::string junk = tempPath("annotate-junk.pdf");
    ASSERT_EQ(runCommand("printf 'not a pdf' > " + junk).exitCode, 0);
    const std::string blank = blankPage();
    struct Case {
        std::string args;
        int exitCode;
    };
    // Exit code 2 is for the unknown kind, whose output is not checked.
    for (const Case& c : {Case{"annotate " + junk + " /dev/null note 1 1 1 x", 1},
                          Case{"flatten " + junk + " /dev/null", 1},
                          Case{"annotate " + blank + " /dev/null note 2 1 1 x", 1},
                          Case{"annotate " + blank + " /dev/null note 1 nan 1 x", 1},
                          Case{"annotate " + blank + " /dev/null ink 1", 1},
                          Case{"annotate " + blank + " /dev/null circle 1", 2}}) {
        SCOPED_TRACE(c.args);
        const ProbeRun run = runProbe(c.args + " 2>&1");
        EXPECT_EQ(run.exitCode, c.exitCode) << run.output;
        if (c.exitCode == 1) {
            EXPECT_EQ(run.output.rfind("error: ", 0), 0u) << run.output;
            // The first newline must be the last character. Empty output would pass here, as
            // size() - 1 wraps to npos, but fails the prefix check above.
            EXPECT_EQ(run.output.find('\n'), run.output.size() - 1) << run.output;
        }
    }
}
