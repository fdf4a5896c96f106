// pdfprobe end to end: a PDF made by qpdf and bytes that are no PDF.
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <algorithm>
#include <random>
#include <string>

#include "probe_runner.h"

// Runs the probe's tokens and obj commands as child processes and checks their exit codes and
// printed text. The token tests look for landmarks in a file qpdf has just made and for a single
// error line on random bytes. The obj test is a table of shell-quoted arguments with the exact
// output expected for each.
TEST(PdfprobeTokens, PrintsTheTokensOfAQpdfFile) {
    ProbeRun made = runCommand("qpdf --empty --object-streams=disable " + tempPath("empty.pdf"));
    ASSERT_EQ(made.exitCode, 0) << made.output;
    ProbeRun run = runProbe("tokens " + tempPath("empty.pdf"));
    ASSERT_EQ(run.exitCode, 0) << run.output;
    EXPECT_NE(run.output.find(" keyword obj\n"), std::string::npos);
    EXPECT_NE(run.output.find(" name /Catalog\n"), std::string::npos);
    EXPECT_NE(run.output.find(" keyword startxref\n"), std::string::npos);
    EXPECT_NE(run.output.rfind(" eof\n"), std::string::npos);
}

TEST(PdfprobeTokens, RandomBytesGiveOneErrorLine) {
    // The standard fixes this generator's sequence, so the seed gives the same bytes on every
    // platform.
    std::mt19937 rng(7);
    std::string bytes;
    for (int i = 0; i < 4096; ++i) bytes += static_cast<char>(rng() & 0xFF);
    std::string path = tempPath("random.bin");
    std::ofstream(path, std::ios::binary) << bytes;
    ProbeRun run = runProbe("tokens " + path + " 2>&1 >/dev/null");
    EXPECT_NE(run.exitCode, 0);
    // Searching backwards from position 0 can match only at the start, so this is a prefix test.
    EXPECT_EQ(run.output.rfind("error: CosParseException", 0), 0u) << run.output;
    EXPECT_EQ(std::count(run.output.begin(), run.output.end(), '\n'), 1);
}

TEST(PdfprobeObj, WritesOneObjectBack) {
    struct Row {
        std::string args;
        int exitCode;
        std::string output;  // stdout, or the error line on stderr
    };
    // 0.0078125 is exact in binary and lies halfway between two six-digit results, so its row pins
    // rounding away from zero. The printf row builds 600 opening brackets: 512 are accepted and
    // the next, at byte offset 512, is refused.
    const Row rows[] = {
        {"obj '<</Type/Page/Kids[1 0 R]/R 0.1234567/S (a\\(b)/H <ab>>>'", 0,
         "<< /Type /Page /Kids [1 0 R] /R 0.123457 /S (a\\(b) /H <AB> >>\n"},
        {"obj --exact '[0.1234567 -.0 1.5]'", 0, "[0.1234567 -0.0 1.5]\n"},
        {"obj '[0.0078125 -0.0000001 1000000000000000000000.0]'", 0, "[0.007813 -0 1000000000000000000000]\n"},
        {"obj '3 0 obj <</Length 3>>stream\nabc\nendstream endobj'", 0,
         "3 0 obj\n<< /Length 3 >>\nstream\nabc\nendstream\nendobj\n"},
        {"obj '[1 2' 2>&1", 1, "error: CosParseException at byte 4: unterminated array\n"},
        {"obj \"$(printf '%0600d' 0 | tr 0 '[')\" 2>&1", 1,
         "error: CosParseException at byte 512: nesting deeper than 512 levels\n"},
        {"obj 2>&1", 2, "usage: pdfprobe obj [--exact] TEXT\n"},
    };
    for (const Row& row : rows) {
        ProbeRun run = runProbe(row.args);
        EXPECT_EQ(run.exitCode, row.exitCode) << row.args;
        EXPECT_EQ(run.output, row.output) << row.args;
    }
}
