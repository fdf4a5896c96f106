// CCITTFaxDecode: images coded by libtiff (scripts/fixtures/make_ccitt.py) and
// hand-made codes for the edge cases.
#include <gtest/gtest.h>

#include <ostream>

#include <fstream>
#include <iterator>
#include <sstream>
#include <string>

#include "encoders.h"
#include "pdf_objects/exceptions.h"
#include "pdf_objects/filters/ccitt.h"

namespace pdf {
namespace {

// A missing fixture is recorded as a failure but does not stop the test, since the fatal ASSERT
// macros need a void function. The caller then gets empty Bytes.
Bytes readFixture(const std::string& name) {
    std::ifstream in(std::string(QUORVEL_SOURCE_DIR) + "/tests/fixtures/ccitt/" + name, std::ios::binary);
    EXPECT_TRUE(in) << name;
    return Bytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// Each row starts on a new byte, so it takes (width + 7) / 8 bytes, and 10 columns take 2.
struct Bitmap {
    std::int64_t width = 0, height = 0;
    Bytes rows;  // packed, 1 = black
};

// Reads a binary PBM: a text header with magic, width and height, then the packed rows. Header
// comments are not handled, so fixtures must not contain them.
Bitmap readPbm(const std::string& name) {
    const Bytes file = readFixture(name);
    std::string text(file.begin(), file.end());
    std::istringstream header(text);
    std::string magic;
    Bitmap b;
    header >> magic >> b.width >> b.height;
    EXPECT_EQ(magic, "P4");
    // Exactly one whitespace byte separates the height from the pixels. Skipping more could
    // swallow pixel bytes that look like whitespace. If the file was empty, tellg gives -1, start
    // wraps to 0 and rows stays empty.
    const auto start = static_cast<std::size_t>(header.tellg()) + 1;
    b.rows.assign(file.begin() + static_cast<std::ptrdiff_t>(start), file.end());
    EXPECT_EQ(b.rows.size(), static_cast<std::size_t>((b.width + 7) / 8 * b.height));
    return b;
}

// The tests fill this by position, as in {0, 10, std::nullopt, true}, so the field order is part
// of every case.
struct Params {
    std::optional<std::int64_t> k{}, columns{}, rows{};
    bool blackIs1 = false, encodedByteAlign = false;
};

// Only values that are set go into the dictionary. An empty optional or a false flag leaves its
// key out, so the filter's own default is tested as well.
Bytes decodeCcitt(const Bytes& data, const Params& p, FilterLimits limits = {}) {
    CosDictionary d;
    if (p.k) d.set("K", CosInteger{*p.k});
    if (p.columns) d.set("Columns", CosInteger{*p.columns});
    if (p.rows) d.set("Rows", CosInteger{*p.rows});
    if (p.blackIs1) d.set("BlackIs1", CosBoolean{true});
    if (p.encodedByteAlign) d.set("EncodedByteAlign", CosBoolean{true});
    return CcittFaxFilter().decode(data, &d, limits);
}

// White is 1 unless BlackIs1; the bits after the last column stay 0.
Bytes inverted(const Bitmap& b) {
    Bytes out = b.rows;
    // A width of 0 would make this 0 and the modulo below invalid; it is harmless only while rows
    // is empty too.
    const std::size_t rowBytes = static_cast<std::size_t>((b.width + 7) / 8);
    for (std::size_t i = 0; i < out.size(); ++i) {
        out[i] = static_cast<std::uint8_t>(~out[i]);
        // Clears the unused low bits in the last byte of each row. For width 10 the shift is 2,
        // 0xFF00 >> 2 is 0x3FC0, and its low byte 0xC0 keeps two columns. Widths divisible by 8
        // must skip this, because the mask would be 0 and erase eight real columns.
        if (i % rowBytes == rowBytes - 1 && b.width % 8) out[i] &= static_cast<std::uint8_t>(0xFF00u >> (b.width % 8));
    }
    return out;
}

TEST(CcittFaxDecode, ReproducesImagesCodedByLibtiff) {
    struct Coding {
        const char* suffix;
        std::int64_t k;
    };
    for (const char* image : {"shapes", "wide", "noise"}) {
        const Bitmap expected = readPbm(std::string(image) + ".pbm");
        for (const Coding& coding : {Coding{"g3-1d", 0}, Coding{"g3-2d", 1}, Coding{"g4", -1}}) {
            const std::string name = std::string(image) + "." + coding.suffix;
            const Bytes data = readFixture(name);
            // PBM stores black as 1, so with BlackIs1 the decoded bytes must equal the file's rows
            // unchanged.
            EXPECT_EQ(decodeCcitt(data, {coding.k, expected.width, expected.height, true}), expected.rows) << name;
            // The same without knowing the number of rows, and in the other polarity.
            EXPECT_EQ(decodeCcitt(data, {coding.k, expected.width, std::nullopt, false}), inverted(expected)) << name;
        }
    }
}

TEST(CcittFaxDecode, PositiveKOfAnySizeReadsTheTagBits) {
    const Bitmap expected = readPbm("shapes.pbm");
    const Bytes data = readFixture("shapes.g3-2d");
    // The data is the same that the test above decodes with K = 1, so the size of a positive K
    // must not affect the result.
    EXPECT_EQ(decodeCcitt(data, {4, expected.width, std::nullopt, true}), expected.rows);
    EXPECT_EQ(decodeCcitt(data, {1000, expected.width, std::nullopt, true}), expected.rows);
}

// Codes used below (ITU-T T.4): white runs 2 "0111", 3 "1000", 4 "1011",
// 10 "00111"; black runs 2 "11", 3 "10", 4 "011"; modes V0 "1", VR1 "011",
// horizontal "001"; EOL "000000000001".
struct BitsCase {
    const char* about;
    // Written as the codes themselves, with spaces only to set them apart.
    const char* bits;
    Params params;
    Bytes expected;
};

// Test listings name the row, not its bytes.
void PrintTo(const BitsCase& c, std::ostream* os) {
    *os << c.about;
}

class CcittBits : public ::testing::TestWithParam<BitsCase> {};

TEST_P(CcittBits, Decodes) {
    const BitsCase& c = GetParam();
    EXPECT_EQ(decodeCcitt(testenc::bitsToBytes(c.bits), c.params), c.expected) << c.about;
}

// "1000 011 1000" is white 3, black 4, white 3, so with white as 1 the row is 1110000111, or E1
// C0. In the tag row, VR1 moves the first change from column 3 to 4 and V0 keeps the one at 7,
// giving 1111000111, or F1 C0. A row cut short by an EOL is kept and filled with white, but one
// cut short by a bad code is dropped when Rows is not given. Rows added to reach Rows are whole
// 0xFF bytes, so their unused bits are 1, unlike in decoded rows.
INSTANTIATE_TEST_SUITE_P(
    EdgeCases, CcittBits,
    ::testing::Values(BitsCase{"an all-white row, white is 1", "00111", {0, 10}, {0xFF, 0xC0}},
                      BitsCase{"an all-white row, black is 1", "00111", {0, 10, std::nullopt, true}, {0x00, 0x00}},
                      BitsCase{"known rows pad with white",
                               "00111 1000 011 1000",
                               {0, 10, 5},
                               {0xFF, 0xC0, 0xE1, 0xC0, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF}},
                      BitsCase{"leading EOLs, fill bits and a tail of zeros are ignored",
                               "0000 000000000001 000000000001 00111 000 000000000001 00111 0000000000000000",
                               {0, 10},
                               {0xFF, 0xC0, 0xFF, 0xC0}},
                      BitsCase{"tag 1 picks one-dimensional and 0 two-dimensional coding",
                               "000000000001 1 1000 011 1000 000000000001 0 011 1 1",
                               {2, 10},
                               {0xE1, 0xC0, 0xF1, 0xC0}},
                      BitsCase{"an undecodable code in the third row keeps the first two",
                               "00111 1000 011 1000 0111 000000001111",
                               {0, 10},
                               {0xFF, 0xC0, 0xE1, 0xC0}},
                      BitsCase{"an EOL inside a two-dimensional row ends the row, white after it",
                               "001 1000 011 1 001 0111 11 000000000001",
                               {-1, 10},
                               {0xE1, 0xC0, 0xCF, 0xC0}},
                      BitsCase{"each row starts at a byte boundary with EncodedByteAlign",
                               "001 1000 011 1 00000 001 0111 11 1 0000000",
                               {-1, 10, std::nullopt, false, true},
                               {0xE1, 0xC0, 0xCF, 0xC0}},
                      BitsCase{"a negative row count gives nothing", "00111", {0, 10, -3}, {}},
                      BitsCase{"no decodable row and no row count give nothing", "000000001111", {0, 10}, {}}));

// Null parameters leave the width to the default: 1728 columns are 216 bytes, all 0xFF because
// white is 1.
TEST(CcittFaxDecode, ColumnsDefaultTo1728) {
    // White 1728 is make-up "010011011" plus terminating 0 "00110101".
    EXPECT_EQ(CcittFaxFilter().decode(testenc::bitsToBytes("010011011 00110101"), nullptr, {}), Bytes(216, 0xFF));
}

TEST(CcittFaxDecode, RejectsColumnsOutsideTheUsableRange) {
    // Covers zero, a negative width, the first value past the limit, and one where rounding up
    // with + 7 would overflow.
    for (std::int64_t columns : {std::int64_t{0}, std::int64_t{-8}, CcittFaxFilter::kMaxColumns + 1, INT64_MAX}) {
        EXPECT_THROW(decodeCcitt({0xFF}, {0, columns}), CosFormatException) << columns;
    }
    // The limit itself is allowed. Only the absence of an exception is checked, not the image.
    EXPECT_NO_THROW(decodeCcitt({0xFF}, {0, CcittFaxFilter::kMaxColumns}));
}

TEST(CcittFaxDecode, RejectsARowCountThatWouldPassTheOutputLimit) {
    // At 216 bytes a row, the product with INT64_MAX does not fit in 64 bits, so a check on a
    // wrapped product could miss it.
    EXPECT_THROW(decodeCcitt({0xFF}, {0, 1728, INT64_MAX}), CosFormatException);
    // 80 columns are 10 bytes a row, so 101 rows need 1010 bytes against a limit of 1000. The next
    // line asks for 100 rows, exactly 1000 bytes, which must pass; its empty input also shows that
    // missing rows are filled in.
    EXPECT_THROW(decodeCcitt({0xFF}, {0, 80, 101}, {1000}), CosFormatException);
    EXPECT_EQ(decodeCcitt({}, {0, 80, 100}, {1000}).size(), 1000u);
}

TEST(CcittFaxDecode, EndsOnRandomDataWithoutLooping) {
    for (unsigned seed = 0; seed < 40; ++seed) {
        const Bytes data = testenc::randomBytes(2000, seed, seed % 2 ? 256 : 3);
        // One K for each coding: negative for purely two-dimensional, zero for one-dimensional,
        // positive for mixed rows chosen by tag bits.
        for (std::int64_t k : {-1, 0, 3}) {
            const Bytes image = decodeCcitt(data, {k, 37 + seed});
            // Widths run from 37 to 76, so rows take 5 to 10 bytes. Noise has no known image, so
            // the check is only that the output holds whole rows, and none at all also passes. An
            // exception would fail the test.
            EXPECT_EQ(image.size() % ((37 + seed + 7) / 8), 0u);
        }
    }
}

}  // namespace
}  // namespace pdf
