#pragma once
// The Vault's cryptography over OpenSSL: sealed objects (AES-256-GCM bound to a
// purpose label), the secure random source, SHA-256 and PBKDF2-HMAC-SHA256.
//
// Sealed object: "PAV1" | 12-byte nonce | ciphertext | 16-byte tag; the associated
// data is the label. Ciphertext is not secret and travels in QByteArrays; keys and
// plaintext come and go in SecretBytes.

#include <QByteArray>
#include <QByteArrayView>
#include <QString>
#include <array>
#include <cstdint>
#include <functional>
#include <memory>

#include "app/core/secret_bytes.h"

namespace quorvel::vault {

// Bytes from OpenSSL's random generator; a failure of the generator throws a
// PlatformCallError rather than hand out weak bytes.
SecretBytes randomSecret(std::size_t size);
QByteArray randomBytes(std::size_t size);
// 16 random bytes as 32 lower-case hex digits: every Vault, folder, document and
// revision id.
QString randomHex();

// Seals under a fresh nonce. The plaintext is neither changed nor wiped.
QByteArray seal(QByteArrayView plaintext, const SecretBytes& key, QByteArrayView label);
// Seals under the given 12-byte nonce: for test vectors only, a nonce must never repeat.
QByteArray sealWithNonce(QByteArrayView plaintext, const SecretBytes& key, QByteArrayView label,
                         QByteArrayView nonce);

// One buffer for a document's plaintext and, once sealed, for its sealed object: room
// for the header before the plaintext and the tag after it, so sealing writes over the
// plaintext in place, and neither a second buffer nor a wipe of the plaintext is
// needed. Until it is sealed the buffer is wiped wherever it goes (failures included);
// once sealed it holds nothing secret.
class SealingBuffer {
public:
    // Room for at most `plaintextCapacity` bytes of plaintext, not yet written.
    explicit SealingBuffer(std::size_t plaintextCapacity);
    SealingBuffer(const SealingBuffer&) = delete;
    SealingBuffer& operator=(const SealingBuffer&) = delete;
    ~SealingBuffer();

    // Where the plaintext goes; `setPlaintextSize` tells how much of it was written.
    std::uint8_t* plaintext();
    std::size_t plaintextCapacity() const { return _capacity; }
    void setPlaintextSize(std::size_t size);
    QByteArrayView plaintextView() const;

    // Seals the plaintext in place under a fresh nonce (`sealWithNonce`: under the
    // given one, for test vectors only). On a failure the plaintext is wiped.
    void seal(const SecretBytes& key, QByteArrayView label);
    void sealWithNonce(const SecretBytes& key, QByteArrayView label, QByteArrayView nonce);
    // Seals in place like `seal`, part by part, handing each sealed part to `sink` as soon
    // as it is done (the header first, the tag last; at most `partBytes` of ciphertext a
    // part), so the parts can go to a file while the rest is sealed. The parts together
    // are the sealed object `seal` makes. When the cipher or the sink fails, the buffer is
    // wiped.
    using PartSink = std::function<void(QByteArrayView)>;
    void sealInParts(const SecretBytes& key, QByteArrayView label, std::size_t partBytes, const PartSink& sink);
    void sealInPartsWithNonce(const SecretBytes& key, QByteArrayView label, QByteArrayView nonce,
                              std::size_t partBytes, const PartSink& sink);
    // Seals `plaintext` from elsewhere into the buffer (which then holds no plaintext).
    void sealCopyOf(QByteArrayView plaintext, const SecretBytes& key, QByteArrayView label);

    bool isSealed() const { return _sealed; }
    // The sealed object; empty until sealed.
    QByteArrayView sealed() const;

private:
    // Holds the plaintext until it is sealed: kept out of swap and core dumps.
    SecretPages _bytes;
    std::size_t _capacity;
    std::size_t _size = 0;
    bool _sealed = false;
};

// Seals a document that arrives part by part (a file read through a small buffer), so
// that no buffer ever holds all of it: `header` first, then each part's ciphertext,
// then the tag from `finish`; together they are the sealed object `seal` makes of the
// whole. Under a fresh nonce.
class StreamSealer {
public:
    StreamSealer(const SecretBytes& key, QByteArrayView label);
    ~StreamSealer();
    StreamSealer(const StreamSealer&) = delete;
    StreamSealer& operator=(const StreamSealer&) = delete;

    // The magic and the nonce.
    QByteArray header() const { return _header; }
    // Seals `plaintext` into `out` (room for as many bytes); returns how many it wrote.
    std::size_t seal(QByteArrayView plaintext, std::uint8_t* out);
    // The tag, once every part is in.
    QByteArray finish();

private:
    struct Cipher;
    std::unique_ptr<Cipher> _cipher;
    QByteArray _header;
};

// Opens a sealed object into a buffer the caller owns. Too short, another magic, a
// failed authentication or a key the cipher refuses: VaultCorruptException.
SecretBytes open(QByteArrayView sealed, const SecretBytes& key, QByteArrayView label);

using Sha256Digest = std::array<std::uint8_t, 32>;
Sha256Digest sha256(QByteArrayView bytes);
// Lower-case hex digits of the bytes.
QString toHex(QByteArrayView bytes);

// PBKDF2 with HMAC-SHA256; blocking (run it on a worker thread).
SecretBytes pbkdf2Sha256(QByteArrayView password, QByteArrayView salt, int iterations, std::size_t length);

}  // namespace quorvel::vault
