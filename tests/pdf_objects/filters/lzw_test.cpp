// LZWDecode.
#include <gtest/gtest.h>

#include "encoders.h"
#include "pdf_objects/exceptions.h"
#include "pdf_objects/filters/lzw.h"

namespace pdf {
namespace {

// Feeds hand-packed and encoder-made code streams through the LZW filter and compares the bytes,
// or the error, that come out. Hand-packed streams pin down code values and widths; generated ones
// are long enough to widen codes and fill the table. This helper always passes a dictionary, empty
// unless an EarlyChange value is given, so the default can be tested too.
Bytes decodeLzw(const Bytes& data, std::optional<CosObject> earlyChange = std::nullopt) {
    CosDictionary parameters;
    if (earlyChange) parameters.set("EarlyChange", *earlyChange);
    return LzwFilter().decode(data, &parameters, {});
}

TEST(LzwDecode, DecodesTheNineBitExample) {
    testenc::BitWriter w;
    // The first 258 arrives before its entry exists, so it means the previous string plus its own
    // first byte: 45 45. Then 259 is 45 45 45, the entry added by the second 258.
    for (unsigned code : {256, 45, 258, 258, 65, 259, 66, 257}) w.put(code, 9);
    EXPECT_EQ(decodeLzw(w.bytes()), (Bytes{45, 45, 45, 45, 45, 65, 45, 45, 45, 66}));
}

// After a clear, codes 1 to 254 are literals read with 9 bits; the table gains
// the entry for code 510 with the 254th code. Early change reads the 255th code
// with 10 bits, late change the 256th.
TEST(LzwDecode, SwitchesToTenBitsEarlyOrLate) {
    for (int early : {1, 0}) {
        const int nineBitCodes = early ? 254 : 255;
        testenc::BitWriter w;
        w.put(256, 9);
        for (int i = 0; i < nineBitCodes; ++i) w.put('A' + i % 3, 9);
        // Had the decoder changed width one code too soon or too late, this code would be read
        // from the wrong bits.
        w.put('Z', 10);
        w.put(257, 10);
        Bytes expected;
        for (int i = 0; i < nineBitCodes; ++i) expected.push_back(static_cast<std::uint8_t>('A' + i % 3));
        expected.push_back('Z');
        EXPECT_EQ(decodeLzw(w.bytes(), CosInteger{early}), expected) << "EarlyChange " << early;
    }
}

TEST(LzwDecode, EarlyChangeIsZeroOnlyForTheDirectIntegerZero) {
    // The data must need codes wider than nine bits, or the early and late encodings would not
    // differ.
    const Bytes data = testenc::randomBytes(20000, 5, 16);
    const Bytes early = testenc::lzwEncode(data, true);
    const Bytes late = testenc::lzwEncode(data, false);
    EXPECT_EQ(decodeLzw(late, CosInteger{0}), data);
    EXPECT_EQ(decodeLzw(early), data);
    EXPECT_EQ(decodeLzw(early, CosInteger{7}), data);
    EXPECT_EQ(decodeLzw(early, CosReal{0.0}), data);
    EXPECT_EQ(decodeLzw(early, CosReference{3, 0}), data);
}

TEST(LzwDecode, KeepsAFullTableOrStartsOverAfterAClear) {
    // Enough varied data to fill the table several times.
    const Bytes data = testenc::randomBytes(60000, 9, 40);
    EXPECT_EQ(decodeLzw(testenc::lzwEncode(data, true, true)), data);
    EXPECT_EQ(decodeLzw(testenc::lzwEncode(data, true, false)), data);
    EXPECT_EQ(decodeLzw(testenc::lzwEncode(data, false, false), CosInteger{0}), data);
}

TEST(LzwDecode, TruncatedDataGivesTheBytesDecodedSoFar) {
    const Bytes data = testenc::randomBytes(3000, 2, 4);
    Bytes encoded = testenc::lzwEncode(data);
    encoded.resize(encoded.size() / 2);
    Bytes decoded = decodeLzw(encoded);
    // The bounds keep the comparison below honest: an empty result would match trivially, and a
    // result longer than the data would make std::equal read past its end.
    ASSERT_GT(decoded.size(), 100u);
    ASSERT_LT(decoded.size(), data.size());
    EXPECT_TRUE(std::equal(decoded.begin(), decoded.end(), data.begin()));
}

TEST(LzwDecode, RejectsACodeNotYetDefined) {
    struct Codes {
        const char* about;
        std::vector<unsigned> codes;
    };
    // In the second row 65 adds no entry and 66 adds 258, so 259 is the next entry and 260 lies
    // one beyond it.
    for (const Codes& c : {Codes{"an entry code right after a clear", {256, 258}},
                           Codes{"a code past the next entry", {256, 65, 66, 260}},
                           Codes{"the next entry before any previous entry", {258}}}) {
        testenc::BitWriter w;
        for (unsigned code : c.codes) w.put(code, 9);
        try {
            decodeLzw(w.bytes());
            ADD_FAILURE() << c.about << ": no error";
        } catch (const CosParseException& e) {
            EXPECT_EQ(e.message(), "LZWDecode: code referenced before it was defined") << c.about;
        }
    }
}

TEST(LzwDecode, AppliesThePredictorOfItsParameters) {
    const Bytes image = testenc::randomBytes(4 * 30, 8);
    CosDictionary parameters;
    parameters.set("Predictor", CosInteger{15});
    parameters.set("Columns", CosInteger{4});
    const Bytes encoded = testenc::lzwEncode(testenc::pngPredict(image, 4, 1, -1));
    EXPECT_EQ(LzwFilter().decode(encoded, &parameters, {}), image);
}

}  // namespace
}  // namespace pdf
