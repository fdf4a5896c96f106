// pdfprobe end to end: a PDF made by qpdf and bytes that are no PDF.
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <algorithm>
#include <random>
#include <string>

#include "probe_runner.h"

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
    std::mt19937 rng(7);
    std::string bytes;
    for (int i = 0; i < 4096; ++i) bytes += static_cast<char>(rng() & 0xFF);
    std::string path = tempPath("random.bin");
    std::ofstream(path, std::ios::binary) << bytes;
    ProbeRun run = runProbe("tokens " + path + " 2>&1 >/dev/null");
    EXPECT_NE(run.exitCode, 0);
    EXPECT_EQ(run.output.rfind("error: CosParseException", 0), 0u) << run.output;
    EXPECT_EQ(std::count(run.output.begin(), run.output.end(), '\n'), 1);
}
