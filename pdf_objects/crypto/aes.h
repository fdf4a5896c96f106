#pragma once
// The AES block cipher (FIPS-197) in CBC mode, and the form in which PDF files
// store an AES-encrypted string or stream payload: a 16-byte initialisation
// vector followed by the CBC encryption of the PKCS#7-padded data.

#include <array>
#include <cstdint>
#include <span>

#include "pdf_objects/bytes.h"

namespace pdf {

class Aes {
public:
    // A key of 16, 24 or 32 bytes; any other length is a caller's fault
    // (std::invalid_argument).
    explicit Aes(ByteView key);

    // Nr: 10, 12 or 14.
    int rounds() const { return _rounds; }
    // The expanded key, 4 x (Nr + 1) words.
    std::span<const std::uint32_t> encryptKeys() const {
        return {_encryptKeys.data(), static_cast<std::size_t>(4 * (_rounds + 1))};
    }

    // CBC over whole 16-byte blocks; no padding is added or removed. An iv that is
    // not 16 bytes, or data that is not whole blocks, is std::invalid_argument.
    Bytes cbcEncrypt(ByteView iv, ByteView data) const;
    // Not const: the decryption round keys are computed on first use and kept.
    Bytes cbcDecrypt(ByteView iv, ByteView data);

    // iv followed by the CBC encryption of data padded with PKCS#7.
    static Bytes encryptContent(ByteView key, ByteView data, ByteView iv);
    // The plaintext of iv + CBC data. Never fails on bad data: fewer than 32 bytes
    // give an empty list, a trailing partial block is ignored, and a last byte
    // outside 1..16 leaves the plaintext whole.
    static Bytes decryptContent(ByteView key, ByteView data);

private:
    using RoundKeys = std::array<std::uint32_t, 60>;
    struct Tables;
    static const Tables& tables();
    static void _buildSbox(std::array<std::uint8_t, 256>& sbox);
    static std::array<std::uint32_t, 256> _roundTable(const std::array<std::uint8_t, 256>& box, std::uint8_t a,
                                                      std::uint8_t b, std::uint8_t c, std::uint8_t d);
    static std::uint32_t _subWord(std::uint32_t word);
    static std::uint32_t _ivWord(const std::uint8_t* bytes);
    void _expandKey(ByteView key);
    void _equivalentInverseKeys();
    void encryptBlock(std::uint32_t state[4]) const;
    void decryptBlock(std::uint32_t state[4]) const;

    int _rounds = 0;
    RoundKeys _encryptKeys{};
    RoundKeys _decryptKeys{};
    bool _haveDecryptKeys = false;
};

}  // namespace pdf
