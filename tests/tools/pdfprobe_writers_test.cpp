// pdfprobe set-title and compact end to end on a qpdf-made file, with their
// usage lines and their one error line for bytes that are no PDF.
#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <string>

#include "probe_runner.h"

namespace {

// Runs the two probe commands that write a new PDF and checks their reports against the files on
// disk. onePage makes the input, the probe writes a copy under the temp folder, and readText
// supplies the sizes to compare. pdfinfo and qpdf then read the results, so the probe is not the
// only judge of its own output.
std::string readText(const std::string& path) {
    std::ifstream file(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>());
}

// A one-page file without /Info, made by qpdf from its empty document.
std::string onePage() {
    const std::string path = tempPath("one-page.pdf");
    ProbeRun made = runCommand("qpdf --empty --pages /usr/share/R/doc/manual/R-FAQ.pdf 1 -- " + path + " 2>&1");
    // ASSERT_EQ cannot be used in a function that returns a value, so a failure is recorded here
    // and the test goes on.
    EXPECT_EQ(made.exitCode, 0) << made.output;
    return path;
}

}  // namespace

TEST(PdfprobeSetTitle, CreatesInfoAndThenUpdatesIt) {
    const std::string input = onePage();
    const std::string first = tempPath("titled-once.pdf");
    const std::string second = tempPath("titled-twice.pdf");
    ProbeRun run = runProbe("set-title " + input + " " + first + " 'Primero'");
    ASSERT_EQ(run.exitCode, 0) << run.output;
    const std::string loaded = std::to_string(readText(input).size());
    // The appended count must equal the growth from input to output.
    EXPECT_EQ(run.output, "info: created\nbytes loaded: " + loaded + "\nbytes appended: " +
                              std::to_string(readText(first).size() - readText(input).size()) + "\n");
    // The first output is the second input: its /Info now exists, so this run takes the update
    // path.
    run = runProbe("set-title " + first + " " + second + " 'Segundo'");
    ASSERT_EQ(run.exitCode, 0) << run.output;
    // "info: updated" and its newline are exactly 14 characters.
    EXPECT_EQ(run.output.substr(0, 14), "info: updated\n");
    EXPECT_EQ(runCommand("pdfinfo " + second + " | grep '^Title:'").output, "Title:           Segundo\n");
    EXPECT_EQ(runCommand("qpdf --check " + second + " >/dev/null 2>&1").exitCode, 0);
}

TEST(PdfprobeCompact, ReportsCountsAndWritesTheCopy) {
    const std::string input = onePage();
    const std::string output = tempPath("compacted.pdf");
    ProbeRun run = runProbe("compact " + input + " " + output + " --recompress");
    ASSERT_EQ(run.exitCode, 0) << run.output;
    EXPECT_EQ(run.output.rfind("objects before: ", 0), 0u) << run.output;
    EXPECT_NE(run.output.find("\nobjects copied: "), std::string::npos);
    EXPECT_NE(run.output.find("\nstreams recompressed: "), std::string::npos);
    // The newline after the number makes the match exact; without it, 123 would also match a
    // reported 1234.
    EXPECT_NE(run.output.find("\nbytes after: " + std::to_string(readText(output).size()) + "\n"), std::string::npos);
    EXPECT_EQ(runCommand("qpdf --show-npages " + output).output, "1\n");
}

TEST(PdfprobeWriters, UsageAndDamage) {
    const std::string junk = tempPath("junk.bin");
    std::ofstream(junk, std::ios::binary) << "no PDF here";
    struct Row {
        std::string args;
        int exitCode;
        std::string output;
    };
    // The first three rows name files this test never creates and still expect the usage line, so
    // arguments are checked before any file is opened. The junk rows have valid arguments and fail
    // on the content, with exit code 1.
    const Row rows[] = {
        {"set-title a b 2>&1", 2, "usage: pdfprobe set-title IN OUT TEXT\n"},
        {"compact a 2>&1", 2, "usage: pdfprobe compact IN OUT [--recompress]\n"},
        {"compact a b --fast 2>&1", 2, "usage: pdfprobe compact IN OUT [--recompress]\n"},
        {"set-title " + junk + " " + tempPath("never.pdf") + " T 2>&1", 1,
         "error: CosParseException: not a PDF: missing %PDF- header\n"},
        {"compact " + junk + " " + tempPath("never.pdf") + " 2>&1", 1,
         "error: CosParseException: not a PDF: missing %PDF- header\n"},
    };
    for (const Row& row : rows) {
        ProbeRun run = runProbe(row.args);
        EXPECT_EQ(run.exitCode, row.exitCode) << row.args;
        EXPECT_EQ(run.output, row.output) << row.args;
    }
}
