// ASCIIHexDecode and ASCII85Decode.
#include <gtest/gtest.h>

#include <ostream>

#include <optional>
#include <string>

#include "encoders.h"
#include "pdf_objects/exceptions.h"
#include "pdf_objects/filters/ascii.h"

namespace pdf {
namespace {

// Describes one decode call and its outcome. Rows leave error out when decoding must succeed. Rows
// that must fail pass an empty expected only to reach the error field by position.
struct AsciiCase {
    const char* about;
    // Held by reference, so the filter must outlive the test run. The namespace-scope constants
    // below do, but a temporary would leave this dangling.
    const CosFilter& filter;
    std::string input;
    Bytes expected;  // ignored when error is set
    const char* error = nullptr;
};

// Test listings name the row, not its bytes.
void PrintTo(const AsciiCase& c, std::ostream* os) {
    *os << c.about;
}

class AsciiDecode : public ::testing::TestWithParam<AsciiCase> {};

const AsciiHexFilter kHex;
const Ascii85Filter k85;

TEST_P(AsciiDecode, DecodesOrRejects) {
    const AsciiCase& c = GetParam();
    ByteView input(c.input);
    if (c.error) {
        try {
            c.filter.decode(input, nullptr, {});
            // Reached only if decode returned. FAIL leaves the test body at once, and an exception
            // of another type passes the catch and still fails the row.
            FAIL() << c.about << ": no error";
        } catch (const CosParseException& e) {
            EXPECT_EQ(e.message(), c.error) << c.about;
        }
    } else {
        EXPECT_EQ(c.filter.decode(input, nullptr, {}), c.expected) << c.about;
    }
}

// "9jqo^" has the digits 24, 73, 80, 78, 61, which make 0x4D616E20, or "Man ". Without the last
// digit, padding with u (84) gives 0x4D616E37, whose top three bytes are still "Man". "uuuuu" is
// 85^5 - 1 = 4437053124, and less 2^32 that is 0x08780EC4. A single leftover digit is an error
// because 85 values cannot fill a byte. The NUL is appended separately because a plain literal
// converted to std::string would end there.
INSTANTIATE_TEST_SUITE_P(
    Cases, AsciiDecode,
    ::testing::Values(AsciiCase{"whitespace between the digits of a byte", kHex, "4 1>", {0x41}},
                      AsciiCase{"a lone last digit is the high half", kHex, "7>", {0x70}},
                      AsciiCase{"empty data", kHex, "", {}},
                      AsciiCase{"end of data without >", kHex, "aBcD", {0xAB, 0xCD}},
                      AsciiCase{"all six whitespace characters",
                                kHex,
                                std::string("1\t2\n\f\r 3", 8) + std::string(1, '\0') + "4",
                                {0x12, 0x34}},
                      AsciiCase{"nothing after > is read", kHex, "01>zz", {0x01}},
                      AsciiCase{"a G among the digits", kHex, "4G", {}, "invalid character in ASCIIHexDecode data"},
                      AsciiCase{"a lone z", k85, "z", {0, 0, 0, 0}},
                      AsciiCase{"two digits give one byte", k85, "!!", {0}}, AsciiCase{"~> alone", k85, "~>", {}},
                      AsciiCase{"a known group", k85, "9jqo^", {'M', 'a', 'n', ' '}},
                      AsciiCase{"a partial group of four digits", k85, "9jqo~>", {'M', 'a', 'n'}},
                      AsciiCase{"whitespace inside a group", k85, "9j\nq o^", {'M', 'a', 'n', ' '}},
                      AsciiCase{"a group above 2^32 - 1 keeps its low bits", k85, "uuuuu", {0x08, 0x78, 0x0E, 0xC4}},
                      AsciiCase{"z inside a group", k85, "!!!!z", {}, "invalid character in ASCII85Decode data"},
                      AsciiCase{"a character past u", k85, "!!v", {}, "invalid character in ASCII85Decode data"},
                      AsciiCase{"one pending digit at the end", k85, "9jqo^!", {}, "truncated ASCII85Decode data"}));

TEST(Ascii85Decode, ReadsWhatTheEncoderWritesForEveryTailLength) {
    // Sizes 0 to 11 give each tail length from 0 to 3 after zero, one and two full groups.
    for (std::size_t size = 0; size < 12; ++size) {
        Bytes data = testenc::randomBytes(size, static_cast<unsigned>(size));
        // Bytes 4 to 7 are the second group, which is complete only from size 8 on. Sizes 8 to 11
        // then put each tail length right after the zero group.
        if (size >= 8) data[4] = data[5] = data[6] = data[7] = 0;  // a z group
        std::string text = testenc::ascii85Encode(data);
        EXPECT_EQ(k85.decode(ByteView(text), nullptr, {}), data) << text;
    }
}

// A round trip cannot show a mistake that encoder and decoder share, so the literal rows above are
// still needed.
TEST(AsciiHexDecode, ReadsWhatTheEncoderWrites) {
    Bytes data = testenc::randomBytes(300, 3);
    std::string text = testenc::hexEncode(data);
    EXPECT_EQ(kHex.decode(ByteView(text), nullptr, {}), data);
}

}  // namespace
}  // namespace pdf
