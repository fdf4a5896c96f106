/*
 * Checks the Aes class at two levels. The first group of tests drives cbcEncrypt and cbcDecrypt
 * with an explicit vector on whole blocks and compares the results with published values. The
 * AesContent tests use encryptContent and decryptContent, which add the vector and the padding,
 * and open their output again with cbcDecrypt to see the bytes underneath. Test data passes
 * through hex() and toHex(), so a failed comparison prints readable text.
 */
#include <gtest/gtest.h>

#include <stdexcept>
#include <string>

#include "pdf_objects/crypto/aes.h"

using namespace pdf;

namespace {
// Takes two digits per byte, so "0a1f" gives 0x0a, 0x1f. The condition i + 1 < size drops a single
// digit left at the end, and std::stoi throws when a pair does not start with a hexadecimal digit.
Bytes hex(std::string_view text) {
    Bytes out;
    for (std::size_t i = 0; i + 1 < text.size(); i += 2) out.push_back(static_cast<std::uint8_t>(std::stoi(std::string(text.substr(i, 2)), nullptr, 16)));
    return out;
}
// Writes the high four bits first and in lower case, the form of the literals in the tables below:
// 0x4c becomes "4c".
std::string toHex(const Bytes& bytes) {
    static const char* digits = "0123456789abcdef";
    std::string out;
    for (std::uint8_t b : bytes) {
        out += digits[b >> 4];
        out += digits[b & 15];
    }
    return out;
}
const Bytes kZeroIv(16, 0);
}  // namespace

// FIPS-197 appendix C: one block under each key size. With a zero IV, CBC of one
// block is the bare cipher.
TEST(Aes, EncryptsAndDecryptsTheStandardVectors) {
    struct Row {
        const char* key;
        const char* plain;
        const char* cipher;
        int rounds;
    };
    const Row rows[] = {
        {"000102030405060708090a0b0c0d0e0f", "00112233445566778899aabbccddeeff", "69c4e0d86a7b0430d8cdb78070b4c55a", 10},
        {"000102030405060708090a0b0c0d0e0f1011121314151617", "00112233445566778899aabbccddeeff",
         "dda97ca4864cdfe06eaf70a0ec0d7191", 12},
        {"000102030405060708090a0b0c0d0e0f101112131415161718191a1b1c1d1e1f", "00112233445566778899aabbccddeeff",
         "8ea2b7ca516745bfeafc49904b496089", 14},
        // Appendix B, the worked example.
        {"2b7e151628aed2a6abf7158809cf4f3c", "3243f6a8885a308d313198a2e0370734", "3925841d02dc09fbdc118597196a0b32", 10},
    };
    for (const Row& row : rows) {
        // The key's length selects the variant: 32 digits make 16 bytes and 10 rounds, 48 make 24
        // bytes and 12, 64 make 32 bytes and 14.
        Aes aes(hex(row.key));
        EXPECT_EQ(aes.rounds(), row.rounds) << row.key;
        EXPECT_EQ(toHex(aes.cbcEncrypt(kZeroIv, hex(row.plain))), row.cipher) << row.key;
        // Starts from the published cipher text, not from the line above, so an encryption and a
        // decryption that agree only with each other still fail.
        EXPECT_EQ(toHex(aes.cbcDecrypt(kZeroIv, hex(row.cipher))), row.plain) << row.key;
    }
}

// FIPS-197 appendix A: the first and last words of each expanded key.
TEST(Aes, ExpandsKeysAsTheStandardShows) {
    struct Row {
        const char* key;
        // Four words for each round key, and one round key more than there are rounds: 4 * (10 +
        // 1) = 44.
        std::size_t words;
        std::uint32_t firstDerived;
        std::uint32_t last;
    };
    const Row rows[] = {
        {"2b7e151628aed2a6abf7158809cf4f3c", 44, 0xa0fafe17, 0xb6630ca6},
        {"8e73b0f7da0e6452c810f32b809079e562f8ead2522c6b7b", 52, 0xfe0c91f7, 0x01002202},
        {"603deb1015ca71be2b73aef0857d77811f352c073b6108d72d9810a30914dff4", 60, 0x9ba35411, 0x706c631e},
    };
    for (const Row& row : rows) {
        Aes aes(hex(row.key));
        auto words = aes.encryptKeys();
        // ASSERT ends the test on a wrong size, so the index and back() below never run on a
        // schedule that is too short.
        ASSERT_EQ(words.size(), row.words) << row.key;
        // The schedule begins with the key itself, so the first derived word follows it: index 16
        // / 4 = 4 for a 16-byte key, 6 for 24 bytes and 8 for 32.
        EXPECT_EQ(words[hex(row.key).size() / 4], row.firstDerived) << row.key;
        EXPECT_EQ(words.back(), row.last) << row.key;
    }
}

// NIST SP 800-38A F.2.1/F.2.2: four chained blocks.
TEST(Aes, ChainsBlocksInCbcMode) {
    Aes aes(hex("2b7e151628aed2a6abf7158809cf4f3c"));
    const Bytes iv = hex("000102030405060708090a0b0c0d0e0f");
    const std::string plain =
        "6bc1bee22e409f96e93d7e117393172aae2d8a571e03ac9c9eb76fac45af8e51"
        "30c81c46a35ce411e5fbc1191a0a52eff69f2445df4f9b17ad2b417be66c3710";
    const std::string cipher =
        "7649abac8119b246cee98e9b12e9197d5086cb9b507219ee95db113a917678b2"
        "73bed6b8e3c1743b7116e69e222295163ff1caa1681fac09120eca307586e1a7";
    // cbcEncrypt adds no padding: 64 bytes in give 64 bytes out, so the whole strings can be
    // compared.
    EXPECT_EQ(toHex(aes.cbcEncrypt(iv, hex(plain))), cipher);
    EXPECT_EQ(toHex(aes.cbcDecrypt(iv, hex(cipher))), plain);
}

TEST(Aes, RefusesWhatTheHandlerNeverPasses) {
    EXPECT_THROW(Aes(Bytes(15, 0)), std::invalid_argument);
    EXPECT_THROW(Aes(Bytes(20, 0)), std::invalid_argument);
    // A valid key, so that the two refusals below come from the vector's length and from data that
    // is not a multiple of 16.
    Aes aes(Bytes(16, 0));
    EXPECT_THROW(aes.cbcEncrypt(Bytes(15, 0), Bytes(16, 0)), std::invalid_argument);
    EXPECT_THROW(aes.cbcDecrypt(kZeroIv, Bytes(17, 0)), std::invalid_argument);
}

TEST(AesContent, PadsWithPkcs7AndPutsTheVectorInFront) {
    const Bytes key = hex("000102030405060708090a0b0c0d0e0f");
    const Bytes iv = hex("f0f1f2f3f4f5f6f7f8f9fafbfcfdfeff");
    // Lengths on both sides of a block edge, where the amount of padding jumps.
    for (std::size_t length : {0u, 1u, 15u, 16u, 17u, 100u}) {
        Bytes data(length);
        for (std::size_t i = 0; i < length; ++i) data[i] = static_cast<std::uint8_t>(i * 7);
        Bytes sealed = Aes::encryptContent(key, data, iv);
        // Ranges from 1 to 16 and is never 0: length 15 gets 1 byte, 16 gets a whole extra block,
        // 100 gets 12.
        const std::size_t padding = 16 - length % 16;
        ASSERT_EQ(sealed.size(), 16 + length + padding) << length;
        EXPECT_TRUE(std::equal(iv.begin(), iv.end(), sealed.begin())) << length;
        // cbcDecrypt leaves the padding in place, so its bytes can be checked here. sub(16) skips
        // the vector.
        Bytes opened = Aes(key).cbcDecrypt(iv, ByteView(sealed).sub(16));
        EXPECT_EQ(Bytes(opened.end() - static_cast<std::ptrdiff_t>(padding), opened.end()),
                  Bytes(padding, static_cast<std::uint8_t>(padding)))
            << length;
        EXPECT_EQ(Aes::decryptContent(key, sealed), data) << length;
    }
    // An empty list: one whole block of sixteen 16s.
    Bytes empty = Aes::encryptContent(key, {}, iv);
    // 16 bytes of vector and 16 of padding.
    EXPECT_EQ(empty.size(), 32u);
    EXPECT_EQ(Aes(key).cbcDecrypt(iv, ByteView(empty).sub(16)), Bytes(16, 16));
}

TEST(AesContent, DecryptsDamagedDataWithoutFailing) {
    const Bytes key(16, 0x11);
    const Bytes iv(16, 0x22);
    Aes aes(key);
    // Uses cbcEncrypt because encryptContent would add correct padding; this way each case chooses
    // the last byte itself.
    auto sealedBlock = [&](Bytes plain) {
        Bytes out = iv;
        Bytes c = aes.cbcEncrypt(iv, plain);
        out.insert(out.end(), c.begin(), c.end());
        return out;
    };
    // Too short to hold a vector and a block.
    EXPECT_TRUE(Aes::decryptContent(key, Bytes(31, 1)).empty());
    EXPECT_TRUE(Aes::decryptContent(key, {}).empty());
    // A trailing partial block is ignored.
    Bytes plain(16, 3);
    // Sixteen 3s read as 13 bytes of data and three bytes of padding, hence the 13 expected below.
    Bytes withTail = sealedBlock(plain);
    // 16 + 16 + 8 = 40 bytes: the last 8 do not fill a block.
    withTail.insert(withTail.end(), 8, 0xEE);
    EXPECT_EQ(withTail.size(), 40u);
    EXPECT_EQ(Aes::decryptContent(key, withTail), Bytes(13, 3));
    // A last byte of 0 or above 16 is no padding: every byte stays.
    for (std::uint8_t last : {std::uint8_t(0), std::uint8_t(17), std::uint8_t(0xFF)}) {
        Bytes block(16, 5);
        block.back() = last;
        EXPECT_EQ(Aes::decryptContent(key, sealedBlock(block)), block) << int(last);
    }
}
