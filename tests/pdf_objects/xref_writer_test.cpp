/*
 * Pins the exact bytes that a PDF cross-reference section is written as, in both of its forms. The
 * table tests hand a writer an output buffer, call it and compare everything appended there, so
 * the trailer and then the epilogue must be written in file order. The stream tests encode rows
 * into fixed-width big-endian fields, on which the predictor then works.
 */
#include <gtest/gtest.h>

#include <stdexcept>
#include <string>

#include "pdf_objects/xref_writer.h"

using namespace pdf;

namespace {

std::string text(const Bytes& bytes) {
    return std::string(bytes.begin(), bytes.end());
}

}  // namespace

TEST(CosXrefTableWriterTest, RunsOfAscendingNumbers) {
    struct Row {
        std::vector<std::int64_t> numbers;
        std::vector<CosXrefRun> runs;
    };
    // Each run is a first number and a count, and a gap starts a new one: 3, 4, 5, 9 gives {3, 3}
    // and {9, 1}. No numbers give no runs.
    const Row rows[] = {
        {{}, {}},
        {{7}, {{7, 1}}},
        {{3, 4, 5, 9}, {{3, 3}, {9, 1}}},
        {{0, 1, 2, 4, 6, 7}, {{0, 3}, {4, 1}, {6, 2}}},
    };
    for (const Row& row : rows) EXPECT_EQ(CosXrefTableWriter::runsOf(row.numbers), row.runs);
}

TEST(CosXrefTableWriterTest, WritesSubsectionsOfTwentyByteEntries) {
    Bytes out;
    CosXrefTableWriter writer(out);
    // The callback supplies the generation by object number, so only object 4 gets 00007.
    // 9999999999 is the largest offset that ten digits hold.
    writer.writeTable({{3, 15}, {4, 120}, {5, 9999999999}, {9, 0}},
                      [](std::int64_t n) { return n == 4 ? std::int64_t{7} : std::int64_t{0}; });
    EXPECT_EQ(text(out),
              "xref\n"
              "3 3\n"
              "0000000015 00000 n \n"
              "0000000120 00007 n \n"
              "9999999999 00000 n \n"
              "9 1\n"
              "0000000000 00000 n \n");
}

TEST(CosXrefTableWriterTest, FreeHeadStartsTheFirstSubsection) {
    Bytes out;
    CosXrefTableWriter writer(out);
    // The last argument adds the free entry of object 0, which joins objects 1 and 2 in one
    // subsection, "0 3".
    writer.writeTable({{1, 15}, {2, 60}}, [](std::int64_t) { return std::int64_t{0}; }, true);
    EXPECT_EQ(text(out),
              "xref\n0 3\n0000000000 65535 f \n0000000015 00000 n \n0000000060 00000 n \n");

    Bytes empty;
    // The free head is written even when there are no entries.
    CosXrefTableWriter(empty).writeTable({}, [](std::int64_t) { return std::int64_t{0}; }, true);
    EXPECT_EQ(text(empty), "xref\n0 1\n0000000000 65535 f \n");
}

TEST(CosXrefTableWriterTest, RefusesWhatDoesNotFitAnEntry) {
    const auto zero = [](std::int64_t) { return std::int64_t{0}; };
    Bytes out;
    // One past the limit in each field: an eleven-digit offset, then a six-digit generation. A
    // negative offset is refused with the same exception.
    EXPECT_THROW(CosXrefTableWriter(out).writeTable({{1, 10000000000}}, zero), std::length_error);
    EXPECT_THROW(CosXrefTableWriter(out).writeTable({{1, 5}}, [](std::int64_t) { return std::int64_t{100000}; }),
                 std::length_error);
    EXPECT_THROW(CosXrefTableWriter(out).writeTable({{1, -1}}, zero), std::length_error);
}

TEST(CosXrefTableWriterTest, TrailerAndEpilogue) {
    Bytes out;
    CosXrefTableWriter writer(out);
    CosDictionary trailer;
    trailer.set("Size", CosInteger{3});
    trailer.set("Root", CosReference{1, 0});
    trailer.set("Scale", CosReal{0.1234567});
    writer.writeTrailer(trailer);
    // The startxref value is the caller's number, not a position taken from the buffer.
    writer.writeEpilogue(1234);
    EXPECT_EQ(text(out), "trailer\n<< /Size 3 /Root 1 0 R /Scale 0.123457 >>\nstartxref\n1234\n%%EOF\n");
}

TEST(CosXrefStreamRowsTest, FieldsWidenForValuesThatNeedMoreBytes) {
    struct Row {
        std::vector<CosXrefRow> rows;
        std::array<int, 3> widths;
        std::string data;
    };
    // Widths of 1, 4 and 2 are minimums: 0x0102 would fit two bytes but still fills four. The
    // explicit string lengths keep the zero bytes, at which a plain literal would end.
    const Row rows[] = {
        {{{0, 0, 65535}, {1, 0x0102, 0}, {2, 7, 3}},
         {1, 4, 2},
         std::string("\x00\x00\x00\x00\x00\xFF\xFF"
                     "\x01\x00\x00\x01\x02\x00\x00"
                     "\x02\x00\x00\x00\x07\x00\x03",
                     21)},
        // Offsets from 4 GiB on take a fifth byte rather than losing their top.
        {{{1, 0x100000005, 1}}, {1, 5, 2}, std::string("\x01\x01\x00\x00\x00\x05\x00\x01", 8)},
        // Generations past 65535 take a third byte.
        {{{1, 9, 0x10000}}, {1, 4, 3}, std::string("\x01\x00\x00\x00\x09\x01\x00\x00", 8)},
    };
    for (const Row& row : rows) {
        CosXrefStreamRows encoded = CosXrefStreamRows::encode(row.rows);
        EXPECT_EQ(encoded.widths, row.widths);
        EXPECT_EQ(text(encoded.data), row.data);
    }
    EXPECT_THROW(CosXrefStreamRows::encode({{1, -5, 0}}), std::invalid_argument);
}

TEST(CosXrefStreamRowsTest, PngUpPredictorStoresDifferencesToTheRowAbove) {
    // Each row gains a leading tag byte 2, which rowWidth() leaves out. The first row is compared
    // with zeros; in the second, 0x05 - 0x10 wraps modulo 256 to 0xF5.
    CosXrefStreamRows encoded = CosXrefStreamRows::encode({{1, 0x0110, 0}, {1, 0x0205, 0}});
    EXPECT_EQ(encoded.rowWidth(), 7);
    EXPECT_EQ(text(encoded.withPngUpPredictor()),
              std::string("\x02\x01\x00\x00\x01\x10\x00\x00"
                          "\x02\x00\x00\x00\x01\xF5\x00\x00",
                          16));
}
