#pragma once
// The PNG files of scripts/fixtures/make_png_fixtures.sh: what each one must
// be, and the folder they are made into (once per test program).

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

#include "pdf_objects/bytes.h"
#include "probe_runner.h"
#include "shared_fixtures.h"

struct PngFixture {
    const char* name;
    int colorType;
    int depth;
    bool interlaced;
    // A tRNS chunk, or an alpha channel: the decoded image has an alpha plane.
    bool hasAlpha;
};

// clang-format off
inline constexpr PngFixture kPngFixtures[] = {
    {"grey1", 0, 1, false, false},        {"grey1-i", 0, 1, true, false},
    {"grey2", 0, 2, false, false},        {"grey2-i", 0, 2, true, false},
    {"grey4", 0, 4, false, false},        {"grey4-i", 0, 4, true, false},
    {"grey8", 0, 8, false, false},        {"grey8-i", 0, 8, true, false},
    {"grey16", 0, 16, false, false},      {"grey16-i", 0, 16, true, false},
    {"grey2-trns", 0, 2, false, true},    {"grey2-trns-i", 0, 2, true, true},
    {"grey4-trns", 0, 4, false, true},    {"grey4-trns-i", 0, 4, true, true},
    {"grey8-trns", 0, 8, false, true},    {"grey8-trns-i", 0, 8, true, true},
    {"grey16-trns", 0, 16, false, true},  {"grey16-trns-i", 0, 16, true, true},
    {"rgb8", 2, 8, false, false},         {"rgb8-i", 2, 8, true, false},
    {"rgb16", 2, 16, false, false},       {"rgb16-i", 2, 16, true, false},
    {"rgb8-trns", 2, 8, false, true},     {"rgb8-trns-i", 2, 8, true, true},
    {"rgb16-trns", 2, 16, false, true},   {"rgb16-trns-i", 2, 16, true, true},
    {"palette1", 3, 1, false, false},     {"palette1-i", 3, 1, true, false},
    {"palette2", 3, 2, false, false},     {"palette2-i", 3, 2, true, false},
    {"palette4", 3, 4, false, false},     {"palette4-i", 3, 4, true, false},
    {"palette8", 3, 8, false, false},     {"palette8-i", 3, 8, true, false},
    {"palette8-trns", 3, 8, false, true}, {"palette8-trns-i", 3, 8, true, true},
    {"palette8-binary-trns", 3, 8, false, true}, {"palette8-binary-trns-i", 3, 8, true, true},
    {"ga8", 4, 8, false, true},           {"ga8-i", 4, 8, true, true},
    {"ga16", 4, 16, false, true},         {"ga16-i", 4, 16, true, true},
    {"rgba8", 6, 8, false, true},         {"rgba8-i", 6, 8, true, true},
    {"rgba16", 6, 16, false, true},       {"rgba16-i", 6, 16, true, true},
    {"tiny-i", 2, 8, true, false},
};
// clang-format on

inline pdf::Bytes readBytes(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return pdf::Bytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// Made once per build by the committed script (about two seconds, far more under load).
inline const std::string& pngFixtureDir() {
    static const std::string dir = [] {
        try {
            return sharedFixtureDir("png", "scripts/fixtures/make_png_fixtures.sh");
        } catch (const std::exception& e) {
            ADD_FAILURE() << e.what();
            return std::string();
        }
    }();
    return dir;
}

// The file is what its row says: colour type, depth and interlacing in IHDR.
inline void expectHeader(const pdf::Bytes& file, const PngFixture& f) {
    ASSERT_GT(file.size(), 29u);
    EXPECT_EQ(file[24], f.depth);
    EXPECT_EQ(file[25], f.colorType);
    EXPECT_EQ(file[28], f.interlaced ? 1 : 0);
}
