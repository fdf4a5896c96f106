/*
 * Packs a master key into one printable text and gets it back out. One direction seals the key
 * under a fresh random key, then writes the marker, that random key and the sealed bytes into a
 * single buffer of exact length. The other cuts the text at the same fixed offsets, decodes both
 * parts and opens the seal, which needs the same Vault id as at sealing. Faults found in a code
 * end in one FormatError, so the caller cannot tell which check failed.
 */
#include "app/vault/vault_pairing_code.h"

#include <cstring>

#include "app/core/errors.h"
#include "app/vault/vault_crypto.h"
#include "app/vault/vault_pin.h"

namespace quorvel::vault {

namespace {

constexpr char kMarker[] = "PAVPAIR1";
constexpr std::size_t kMarkerLength = sizeof kMarker - 1;
constexpr std::size_t kKeySize = 32;
constexpr std::size_t kSealedSize = 64;
// Unpadded lengths: 32 bytes are ten groups of three (40 characters) plus two bytes (3 more), so
// 43; 64 bytes are 21 groups (84) plus one byte (2 more), so 86.
constexpr std::size_t kKeyText = 43;
constexpr std::size_t kSealedText = 86;
constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_";

[[noreturn]] void refuse() { throw FormatError(QStringLiteral("Código de emparejamiento no válido.")); }

// Written straight into the code's buffer, so that no copy of the key text is left
// in memory that nobody wipes.
std::size_t encodeInto(const std::uint8_t* bytes, std::size_t size, std::uint8_t* out) {
    std::size_t written = 0;
    std::size_t i = 0;
    for (; i + 3 <= size; i += 3) {
        const std::uint32_t group = (bytes[i] << 16) | (bytes[i + 1] << 8) | bytes[i + 2];
        for (int shift = 18; shift >= 0; shift -= 6) out[written++] = kAlphabet[(group >> shift) & 63];
    }
    const std::size_t rest = size - i;
    if (rest == 1) {
        const std::uint32_t group = bytes[i] << 16;
        out[written++] = kAlphabet[(group >> 18) & 63];
        out[written++] = kAlphabet[(group >> 12) & 63];
    } else if (rest == 2) {
        const std::uint32_t group = (bytes[i] << 16) | (bytes[i + 1] << 8);
        out[written++] = kAlphabet[(group >> 18) & 63];
        out[written++] = kAlphabet[(group >> 12) & 63];
        out[written++] = kAlphabet[(group >> 6) & 63];
    }
    return written;
}

// The inverse of kAlphabet: 'a' gives 26 and '0' gives 52. Anything else, the padding sign '='
// included, gives -1.
int sextet(char c) {
    if (c >= 'A' && c <= 'Z') return c - 'A';
    if (c >= 'a' && c <= 'z') return c - 'a' + 26;
    if (c >= '0' && c <= '9') return c - '0' + 52;
    if (c == '-') return 62;
    if (c == '_') return 63;
    return -1;
}

// Decodes unpadded base64url text of exactly the length that gives `size` bytes.
SecretBytes decode(QByteArrayView text, std::size_t size) {
    SecretBytes bytes(size);
    std::uint32_t buffer = 0;
    int bits = 0;
    std::size_t written = 0;
    for (char c : text) {
        const int value = sextet(c);
        if (value < 0) refuse();
        // At most 12 low bits still matter here, so older ones may fall off the top of the
        // unsigned buffer. Two characters bring 12 bits: one byte goes out and 4 bits wait for the
        // next character.
        buffer = (buffer << 6) | static_cast<std::uint32_t>(value);
        bits += 6;
        if (bits >= 8) {
            bits -= 8;
            if (written >= size) refuse();
            bytes.data()[written++] = static_cast<std::uint8_t>((buffer >> bits) & 0xff);
        }
    }
    buffer = 0;
    if (written != size) refuse();
    return bytes;
}

}  // namespace

SecretBytes makePairingCode(const SecretBytes& masterKey, const QString& vaultId) {
    const SecretBytes pairingKey = randomSecret(kKeySize);
    const QByteArray sealed = seal(masterKey.view(), pairingKey, pairingAad(vaultId));
    SecretBytes code(kMarkerLength + 1 + kKeyText + 1 + kSealedText);
    std::uint8_t* out = code.data();
    std::memcpy(out, kMarker, kMarkerLength);
    std::size_t at = kMarkerLength;
    out[at++] = '.';
    at += encodeInto(pairingKey.data(), pairingKey.size(), out + at);
    out[at++] = '.';
    at += encodeInto(reinterpret_cast<const std::uint8_t*>(sealed.constData()), static_cast<std::size_t>(sealed.size()),
                     out + at);
    if (at != code.size()) throw std::logic_error("pairing code length");
    return code;
}

SecretBytes decodePairingSecret(QByteArrayView code, const QString& vaultId) {
    // The length is checked first because the cuts below rely on it: dots at offsets 8 and 52, key
    // text from 9, sealed text from 53 to 138.
    if (code.size() != static_cast<qsizetype>(kPairingCodeLength)) refuse();
    const QByteArrayView marker = code.first(kMarkerLength);
    if (marker != QByteArrayView(kMarker) || code.at(kMarkerLength) != '.' ||
        code.at(kMarkerLength + 1 + kKeyText) != '.') {
        refuse();
    }
    const QByteArrayView keyText = code.sliced(kMarkerLength + 1, kKeyText);
    const QByteArrayView sealedText = code.sliced(kMarkerLength + 1 + kKeyText + 1, kSealedText);
    const SecretBytes pairingKey = decode(keyText, kKeySize);
    const SecretBytes sealed = decode(sealedText, kSealedSize);
    SecretBytes opened;
    // Whatever `open` throws is replaced, so a key that does not fit or another Vault's id reads
    // the same as a malformed text.
    try {
        opened = open(sealed.view(), pairingKey, pairingAad(vaultId));
    } catch (...) {
        refuse();
    }
    if (opened.size() != kKeySize) refuse();
    return opened;
}

}  // namespace quorvel::vault
