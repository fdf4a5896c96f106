/*
 * Checks that rc4() gives the published cipher texts, undoes itself when run again with the same
 * key, and refuses keys that are empty or longer than 256 bytes.
 */
#include <gtest/gtest.h>

#include <stdexcept>
#include <string>

#include "pdf_objects/crypto/rc4.h"

using namespace pdf;

namespace {
std::string toHex(const Bytes& bytes) {
    static const char* digits = "0123456789abcdef";
    std::string out;
    for (std::uint8_t b : bytes) {
        out += digits[b >> 4];
        out += digits[b & 15];
    }
    return out;
}
}  // namespace

TEST(Rc4, MatchesPublishedVectors) {
    struct Row {
        Bytes key;
        Bytes data;
        const char* expected;
    };
    // Cipher text is data XOR key stream, so a row whose data is all zero bytes shows the key
    // stream itself.
    const Row rows[] = {
        {bytesOf("Key"), bytesOf("Plaintext"), "bbf316e8d940af0ad3"},
        {bytesOf("Wiki"), bytesOf("pedia"), "1021bf0420"},
        {bytesOf("Secret"), bytesOf("Attack at dawn"), "4543cb48deea40ac797757fb1333"},
        // RFC 6229, 40-bit key, key stream from offset 0.
        {Bytes{1, 2, 3, 4, 5}, Bytes(16, 0), "b2396305f03dc027ccc3524a0a1118a8"},
    };
    for (const Row& row : rows) EXPECT_EQ(toHex(rc4(row.key, row.data)), row.expected) << row.expected;
}

TEST(Rc4, TwiceGivesTheInputBack) {
    Bytes key(16);
    Bytes data(1000);
    // The cast keeps the low byte: i = 8 gives 255 and i = 9 gives 286 - 256 = 30.
    for (std::size_t i = 0; i < key.size(); ++i) key[i] = static_cast<std::uint8_t>(i * 31 + 7);
    for (std::size_t i = 0; i < data.size(); ++i) data[i] = static_cast<std::uint8_t>(i);
    Bytes once = rc4(key, data);
    // Without this, a function that returned its input unchanged would pass the next check.
    EXPECT_NE(once, data);
    EXPECT_EQ(rc4(key, once), data);
    EXPECT_TRUE(rc4(key, {}).empty());
}

TEST(Rc4, RefusesKeysOutsideOneTo256Bytes) {
    EXPECT_THROW(rc4({}, Bytes(3, 0)), std::invalid_argument);
    EXPECT_THROW(rc4(Bytes(257, 1), Bytes(3, 0)), std::invalid_argument);
    EXPECT_NO_THROW(rc4(Bytes(256, 1), Bytes(3, 0)));
}
