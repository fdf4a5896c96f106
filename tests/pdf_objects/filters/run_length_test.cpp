// RunLengthDecode.
#include <gtest/gtest.h>

#include <ostream>

#include "encoders.h"
#include "pdf_objects/filters/run_length.h"

namespace pdf {
namespace {

// Runs the run-length filter over a table of small hand-made inputs, then over generated data
// packed by the test encoder. Each row pairs an input with its expected bytes and a label used in
// listings and failure messages.
struct RunCase {
    const char* about;
    Bytes input;
    Bytes expected;
};

// Test listings name the row, not its bytes.
void PrintTo(const RunCase& c, std::ostream* os) {
    *os << c.about;
}

class RunLengthDecode : public ::testing::TestWithParam<RunCase> {};

TEST_P(RunLengthDecode, Decodes) {
    const RunCase& c = GetParam();
    EXPECT_EQ(RunLengthFilter().decode(c.input, nullptr, {}), c.expected) << c.about;
}

// A length byte below 0x80 copies that many bytes plus one; above 0x80 it repeats the next byte
// 257 minus length times. So 0xFE gives 3 copies and 0x81 gives 128.
INSTANTIATE_TEST_SUITE_P(
    Cases, RunLengthDecode,
    ::testing::Values(RunCase{"a literal, a run and the end byte",
                              {0x02, 0x61, 0x62, 0x63, 0xFE, 0x78, 0x80},
                              {0x61, 0x62, 0x63, 0x78, 0x78, 0x78}},
                      RunCase{"a final run length with nothing after it", {0x00, 0x41, 0x81}, {0x41}},
                      RunCase{"a literal cut off by the end", {0x04, 0x41, 0x42}, {0x41, 0x42}},
                      RunCase{"nothing after the end byte is read", {0x80, 0x00, 0x41}, {}},
                      RunCase{"the end of data without an end byte", {0x00, 0x41}, {0x41}},
                      RunCase{"the longest run", {0x81, 0x07}, Bytes(128, 0x07)}, RunCase{"empty data", {}, {}}));

TEST(RunLengthDecodeRoundTrip, ReadsWhatTheEncoderWrites) {
    Bytes data = testenc::randomBytes(5000, 11, 3);  // a small alphabet makes runs
    // At 128 bytes a run at most, 700 equal bytes need at least six runs.
    data.insert(data.end(), 700, 0x55);
    EXPECT_EQ(RunLengthFilter().decode(testenc::runLengthEncode(data), nullptr, {}), data);
}

}  // namespace
}  // namespace pdf
