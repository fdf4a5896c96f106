/*
 * Seals and opens Vault objects with AES-256-GCM through OpenSSL, and supplies random bytes,
 * SHA-256 digests and PBKDF2 keys. sealInto writes a whole object and serves both sealWithNonce
 * and SealingBuffer, which can encrypt its plaintext where it lies. StreamSealer yields the same
 * layout in pieces: its header first, then the output of the seal calls in order, then the tag
 * from finish. open reverses this with the same key and label; the label is authenticated but not
 * stored in the object, so the caller must rebuild it byte for byte.
 */
#include "app/vault/vault_crypto.h"

#include <algorithm>
#include <climits>
#include <cstring>
#include <memory>
#include <stdexcept>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/rand.h>

#include "app/core/errors.h"
#include "app/vault/vault_constants.h"
#include "app/vault/vault_exceptions.h"

namespace quorvel::vault {

namespace {

using CipherContext = std::unique_ptr<EVP_CIPHER_CTX, decltype(&EVP_CIPHER_CTX_free)>;

// Reports a failure of the library itself, while corrupt below reports a bad object. Both empty
// OpenSSL's per-thread error queue, so old entries do not surface in a later, unrelated call.
[[noreturn]] void cipherFailed(const char* what) {
    ERR_clear_error();
    throw PlatformCallError(QStringLiteral("aes-256-gcm"), QString::fromLatin1(what));
}

[[noreturn]] void corrupt() {
    ERR_clear_error();
    throw VaultCorruptException();
}

CipherContext newContext() {
    // The smart pointer frees the context on the throwing paths too.
    CipherContext context(EVP_CIPHER_CTX_new(), EVP_CIPHER_CTX_free);
    if (!context) cipherFailed("no cipher context");
    return context;
}

// OpenSSL counts in int; a document is far below the limit, but the loops do not
// rely on that.
constexpr std::size_t kChunk = std::size_t{1} << 30;

const unsigned char* bytesOf(QByteArrayView view) { return reinterpret_cast<const unsigned char*>(view.data()); }

}  // namespace

SecretBytes randomSecret(std::size_t size) {
    SecretBytes bytes(size);
    // A result other than 1 means that no secure bytes were delivered, so the buffer is dropped
    // and never returned as a key.
    if (size > 0 && RAND_bytes(bytes.data(), static_cast<int>(size)) != 1) {
        ERR_clear_error();
        throw PlatformCallError(QStringLiteral("random"), QStringLiteral("No hay bytes aleatorios seguros"));
    }
    return bytes;
}

QByteArray randomBytes(std::size_t size) {
    QByteArray bytes(static_cast<qsizetype>(size), '\0');
    if (size > 0 && RAND_bytes(reinterpret_cast<unsigned char*>(bytes.data()), static_cast<int>(size)) != 1) {
        ERR_clear_error();
        throw PlatformCallError(QStringLiteral("random"), QStringLiteral("No hay bytes aleatorios seguros"));
    }
    return bytes;
}

// 16 random bytes become 32 lower-case hex digits.
QString randomHex() { return toHex(randomBytes(16)); }

QString toHex(QByteArrayView bytes) {
    static constexpr char kHex[] = "0123456789abcdef";
    QString text(bytes.size() * 2, Qt::Uninitialized);
    for (qsizetype i = 0; i < bytes.size(); ++i) {
        // char may be signed, so without the cast a byte such as 0xA7 could give a negative index.
        // With it, 0xA7 gives "a" from the high half and "7" from the low half.
        const auto byte = static_cast<std::uint8_t>(bytes[i]);
        text[2 * i] = QLatin1Char(kHex[byte >> 4]);
        text[2 * i + 1] = QLatin1Char(kHex[byte & 0x0F]);
    }
    return text;
}

QByteArray seal(QByteArrayView plaintext, const SecretBytes& key, QByteArrayView label) {
    // Each seal draws a fresh nonce, because repeating one under the same key breaks GCM's secrecy
    // and its authentication. Sealing equal plaintexts therefore gives different objects.
    const QByteArray nonce = randomBytes(kNonceBytes);
    return sealWithNonce(plaintext, key, label, nonce);
}

namespace {

// Writes the sealed object of `plaintext` to `object` (room for the plaintext and the
// overhead). `plaintext` may be `object`'s own plaintext part (sealing in place, which
// the cipher supports when input and output start at the same byte), or lie elsewhere.
// With a `sink`, each part is handed to it once sealed: the header, then at most
// `partBytes` of ciphertext at a time, then the tag.
void sealInto(const unsigned char* plaintext, std::size_t length, unsigned char* object, const SecretBytes& key,
              QByteArrayView label, QByteArrayView nonce, std::size_t partBytes = kChunk,
              const SealingBuffer::PartSink* sink = nullptr) {
    // Checked before the first write, so a refusal leaves the object's bytes as they were.
    if (key.size() != kKeyBytes || static_cast<std::size_t>(nonce.size()) != kNonceBytes) {
        throw std::invalid_argument("a Vault seal needs a 32-byte key and a 12-byte nonce");
    }
    // Copies the four letters without the terminating zero. For 100 bytes of plaintext the nonce
    // starts at 4, the ciphertext at 16 and the tag at 116, and the object ends at 132.
    std::memcpy(object, kSealMagic, kMagicBytes);
    std::memcpy(object + kMagicBytes, nonce.data(), kNonceBytes);
    unsigned char* cipher = object + kMagicBytes + kNonceBytes;
    // Empty parts are not passed on, so the sink does not see the zero bytes of the final step.
    const auto hand = [sink](const unsigned char* part, std::size_t size) {
        if (sink && size > 0) (*sink)(QByteArrayView(reinterpret_cast<const char*>(part), static_cast<qsizetype>(size)));
    };
    CipherContext context = newContext();
    // The order matters: the cipher is chosen first, then the nonce length, and only then are the
    // key and the nonce given.
    if (EVP_EncryptInit_ex(context.get(), EVP_aes_256_gcm(), nullptr, nullptr, nullptr) != 1 ||
        EVP_CIPHER_CTX_ctrl(context.get(), EVP_CTRL_GCM_SET_IVLEN, static_cast<int>(kNonceBytes), nullptr) != 1 ||
        EVP_EncryptInit_ex(context.get(), nullptr, nullptr, key.data(), bytesOf(nonce)) != 1) {
        cipherFailed("init");
    }
    int written = 0;
    for (qsizetype done = 0; done < label.size();) {
        const int part = static_cast<int>(std::min<std::size_t>(kChunk, static_cast<std::size_t>(label.size() - done)));
        // A null output pointer marks the input as associated data, which must all be supplied
        // before the first plaintext. An empty label skips the loop.
        if (EVP_EncryptUpdate(context.get(), nullptr, &written, bytesOf(label) + done, part) != 1) cipherFailed("aad");
        done += part;
    }
    // From here on the sink receives parts of an unfinished object. If a later step throws, it has
    // already been given the earlier parts, so its receiver must not treat them as complete before
    // the tag arrives.
    hand(object, kMagicBytes + kNonceBytes);
    // A part size of 0 becomes 1, since the loop would otherwise never advance, and the upper
    // bound keeps each part within int. With 2500 bytes and parts of 1000, the loop encrypts 1000,
    // 1000 and 500.
    const std::size_t step = std::clamp<std::size_t>(partBytes, 1, kChunk);
    std::size_t produced = 0;
    for (std::size_t done = 0; done < length;) {
        const int part = static_cast<int>(std::min(step, length - done));
        // When sealing in place, the output position equals the input position at each step, so no
        // plaintext is overwritten before it has been read.
        if (EVP_EncryptUpdate(context.get(), cipher + produced, &written, plaintext + done, part) != 1) {
            cipherFailed("encrypt");
        }
        // GCM is a stream: each part's ciphertext is out as soon as its plaintext is in.
        hand(cipher + produced, static_cast<std::size_t>(written));
        produced += static_cast<std::size_t>(written);
        done += static_cast<std::size_t>(part);
    }
    // The final step completes the authentication, so the tag can be fetched only after it.
    if (EVP_EncryptFinal_ex(context.get(), cipher + produced, &written) != 1) cipherFailed("final");
    hand(cipher + produced, static_cast<std::size_t>(written));
    produced += static_cast<std::size_t>(written);
    // The tag is written right after the produced bytes, so a differing count would put it at the
    // wrong offset.
    if (produced != length) cipherFailed("length");
    if (EVP_CIPHER_CTX_ctrl(context.get(), EVP_CTRL_GCM_GET_TAG, static_cast<int>(kTagBytes), cipher + produced) != 1) {
        cipherFailed("tag");
    }
    hand(cipher + produced, kTagBytes);
}

// 16 bytes. SealingBuffer keeps its plaintext at this offset, exactly where the ciphertext
// belongs, which is what makes sealing in place possible.
constexpr std::size_t kHeaderBytes = kMagicBytes + kNonceBytes;

}  // namespace

QByteArray sealWithNonce(QByteArrayView plaintext, const SecretBytes& key, QByteArrayView label,
                         QByteArrayView nonce) {
    // The buffer can start uninitialised because sealInto writes each byte of it or throws.
    QByteArray sealed(plaintext.size() + static_cast<qsizetype>(kSealOverhead), Qt::Uninitialized);
    sealInto(bytesOf(plaintext), static_cast<std::size_t>(plaintext.size()),
             reinterpret_cast<unsigned char*>(sealed.data()), key, label, nonce);
    return sealed;
}

// One allocation has room for the plaintext and the seal around it, so sealing needs no second
// buffer.
SealingBuffer::SealingBuffer(std::size_t plaintextCapacity)
    : _bytes(plaintextCapacity + kSealOverhead), _capacity(plaintextCapacity) {}

SealingBuffer::~SealingBuffer() {
    // Wipes the whole capacity, not just the declared size, because a caller can write through
    // plaintext() before it calls setPlaintextSize.
    if (!_sealed) wipeMemory(_bytes.get() + kHeaderBytes, _capacity);
}

// The caller may fill up to the capacity here and must then declare the length with
// setPlaintextSize, as only that many bytes are sealed.
std::uint8_t* SealingBuffer::plaintext() { return _bytes.get() + kHeaderBytes; }

void SealingBuffer::setPlaintextSize(std::size_t size) {
    // After sealing, the tag's position depends on the size, so the size may no longer change.
    if (size > _capacity || _sealed) throw std::logic_error("plaintext past the sealing buffer");
    _size = size;
}

QByteArrayView SealingBuffer::plaintextView() const {
    // Once sealed, this area holds ciphertext, so the view is empty rather than misleading.
    if (_sealed) return {};
    return QByteArrayView(reinterpret_cast<const char*>(_bytes.get() + kHeaderBytes), static_cast<qsizetype>(_size));
}

void SealingBuffer::seal(const SecretBytes& key, QByteArrayView label) {
    const QByteArray nonce = randomBytes(kNonceBytes);
    sealWithNonce(key, label, nonce);
}

void SealingBuffer::sealWithNonce(const SecretBytes& key, QByteArrayView label, QByteArrayView nonce) {
    // The empty sink is turned into a null pointer further on, so nothing is handed out and the
    // object is only built in the buffer.
    sealInPartsWithNonce(key, label, nonce, kChunk, {});
}

void SealingBuffer::sealInParts(const SecretBytes& key, QByteArrayView label, std::size_t partBytes,
                                const PartSink& sink) {
    const QByteArray nonce = randomBytes(kNonceBytes);
    sealInPartsWithNonce(key, label, nonce, partBytes, sink);
}

// Under the given nonce: for test vectors only, a nonce must never repeat.
void SealingBuffer::sealInPartsWithNonce(const SecretBytes& key, QByteArrayView label, QByteArrayView nonce,
                                         std::size_t partBytes, const PartSink& sink) {
    // A second pass would encrypt the ciphertext and overwrite the header.
    if (_sealed) throw std::logic_error("sealed twice");
    // A failure, including an exception from the sink, can leave ciphertext and plaintext mixed.
    // The whole area is wiped and the size reset, so the buffer then reads as empty and unsealed.
    try {
        sealInto(plaintext(), _size, _bytes.get(), key, label, nonce, partBytes, sink ? &sink : nullptr);
    } catch (...) {
        wipeMemory(plaintext(), _capacity);
        _size = 0;
        throw;
    }
    // Set only after success: this flag switches plaintextView off and sealed on, and tells the
    // destructor that there is no plaintext left to wipe.
    _sealed = true;
}

void SealingBuffer::sealCopyOf(QByteArrayView source, const SecretBytes& key, QByteArrayView label) {
    if (_sealed || static_cast<std::size_t>(source.size()) > _capacity) {
        throw std::logic_error("plaintext past the sealing buffer");
    }
    _size = static_cast<std::size_t>(source.size());
    const QByteArray nonce = randomBytes(kNonceBytes);
    try {
        // Encrypts straight from the source into the buffer, so no plaintext copy is made here.
        // The source remains the caller's to wipe.
        sealInto(bytesOf(source), _size, _bytes.get(), key, label, nonce);
    } catch (...) {
        wipeMemory(plaintext(), _capacity);
        _size = 0;
        throw;
    }
    _sealed = true;
}

QByteArrayView SealingBuffer::sealed() const {
    // Before a successful seal there is no object to show. Afterwards the view covers the
    // plaintext size plus 32 bytes, so an empty plaintext gives 32.
    if (!_sealed) return {};
    return QByteArrayView(reinterpret_cast<const char*>(_bytes.get()), static_cast<qsizetype>(_size + kSealOverhead));
}

SecretBytes open(QByteArrayView sealed, const SecretBytes& key, QByteArrayView label) {
    // The length test comes first: it keeps the comparison inside the input and the subtraction
    // below from wrapping. An object of exactly 32 bytes passes and holds an empty plaintext.
    if (static_cast<std::size_t>(sealed.size()) < kSealOverhead ||
        std::memcmp(sealed.data(), kSealMagic, kMagicBytes) != 0) {
        corrupt();
    }
    // A key of the wrong size is reported in the same way as a wrong key or a damaged object.
    if (key.size() != kKeyBytes) corrupt();
    const auto* in = bytesOf(sealed);
    const unsigned char* nonce = in + kMagicBytes;
    const unsigned char* cipher = nonce + kNonceBytes;
    // An object of 132 bytes holds 100 bytes of ciphertext, with the tag directly after them.
    const std::size_t length = static_cast<std::size_t>(sealed.size()) - kSealOverhead;
    // The tag is handed to OpenSSL through a non-const pointer; it reads it only.
    unsigned char tag[kTagBytes];
    std::memcpy(tag, cipher + length, kTagBytes);

    CipherContext context = newContext();
    if (EVP_DecryptInit_ex(context.get(), EVP_aes_256_gcm(), nullptr, nullptr, nullptr) != 1 ||
        EVP_CIPHER_CTX_ctrl(context.get(), EVP_CTRL_GCM_SET_IVLEN, static_cast<int>(kNonceBytes), nullptr) != 1) {
        cipherFailed("init");
    }
    if (EVP_DecryptInit_ex(context.get(), nullptr, nullptr, key.data(), nonce) != 1) corrupt();
    int written = 0;
    for (qsizetype done = 0; done < label.size();) {
        const int part = static_cast<int>(std::min<std::size_t>(kChunk, static_cast<std::size_t>(label.size() - done)));
        // A label that differs from the one used for sealing causes no error here; it shows up in
        // the final step.
        if (EVP_DecryptUpdate(context.get(), nullptr, &written, bytesOf(label) + done, part) != 1) cipherFailed("aad");
        done += part;
    }
    // What the loop writes here is not yet authenticated, so it must not leave this function
    // before the final step succeeds.
    SecretBytes plaintext = SecretBytes::uninitialized(length);
    std::size_t produced = 0;
    for (std::size_t done = 0; done < length;) {
        const int part = static_cast<int>(std::min(kChunk, length - done));
        if (EVP_DecryptUpdate(context.get(), plaintext.data() + produced, &written, cipher + done, part) != 1) {
            cipherFailed("decrypt");
        }
        produced += static_cast<std::size_t>(written);
        done += static_cast<std::size_t>(part);
    }
    // The expected tag must be set before the final step, which compares it with the computed one.
    if (EVP_CIPHER_CTX_ctrl(context.get(), EVP_CTRL_GCM_SET_TAG, static_cast<int>(kTagBytes), tag) != 1) {
        cipherFailed("tag");
    }
    // A failed final step is a failed authentication: the plaintext is discarded
    // (and wiped) unseen.
    if (EVP_DecryptFinal_ex(context.get(), plaintext.data() + produced, &written) != 1) corrupt();
    produced += static_cast<std::size_t>(written);
    if (produced != length) cipherFailed("length");
    return plaintext;
}

struct StreamSealer::Cipher {
    CipherContext context = newContext();
};

StreamSealer::StreamSealer(const SecretBytes& key, QByteArrayView label) : _cipher(std::make_unique<Cipher>()) {
    if (key.size() != kKeyBytes) throw std::invalid_argument("a Vault seal needs a 32-byte key");
    // The nonce is drawn once per object of this class, so each StreamSealer may produce a single
    // sealed object.
    const QByteArray nonce = randomBytes(kNonceBytes);
    EVP_CIPHER_CTX* context = _cipher->context.get();
    if (EVP_EncryptInit_ex(context, EVP_aes_256_gcm(), nullptr, nullptr, nullptr) != 1 ||
        EVP_CIPHER_CTX_ctrl(context, EVP_CTRL_GCM_SET_IVLEN, static_cast<int>(kNonceBytes), nullptr) != 1 ||
        EVP_EncryptInit_ex(context, nullptr, nullptr, key.data(), bytesOf(nonce)) != 1) {
        cipherFailed("init");
    }
    int written = 0;
    for (qsizetype done = 0; done < label.size();) {
        const int part = static_cast<int>(std::min<std::size_t>(kChunk, static_cast<std::size_t>(label.size() - done)));
        if (EVP_EncryptUpdate(context, nullptr, &written, bytesOf(label) + done, part) != 1) cipherFailed("aad");
        done += part;
    }
    // The caller must place this header before the ciphertext, because open reads the nonce from
    // it.
    _header = QByteArray(reinterpret_cast<const char*>(kSealMagic), static_cast<qsizetype>(kMagicBytes)) + nonce;
}

// Defined here, where Cipher is a complete type and can be destroyed.
StreamSealer::~StreamSealer() = default;

// The caller's buffer needs room for as many bytes as the plaintext has. Successive calls continue
// one stream, so where the plaintext is split does not change the result: 10 and then 20 bytes
// give the same ciphertext as 30 at once.
std::size_t StreamSealer::seal(QByteArrayView plaintext, std::uint8_t* out) {
    std::size_t produced = 0;
    int written = 0;
    for (qsizetype done = 0; done < plaintext.size();) {
        const int part =
            static_cast<int>(std::min<std::size_t>(kChunk, static_cast<std::size_t>(plaintext.size() - done)));
        if (EVP_EncryptUpdate(_cipher->context.get(), out + produced, &written, bytesOf(plaintext) + done, part) != 1) {
            cipherFailed("encrypt");
        }
        produced += static_cast<std::size_t>(written);
        done += part;
    }
    return produced;
}

QByteArray StreamSealer::finish() {
    // Room for one cipher block, although a successful final step leaves it unused.
    unsigned char rest[16];
    int written = 0;
    // GCM is a stream: nothing is held back, so the final step yields no bytes.
    if (EVP_EncryptFinal_ex(_cipher->context.get(), rest, &written) != 1 || written != 0) cipherFailed("final");
    QByteArray tag(static_cast<qsizetype>(kTagBytes), Qt::Uninitialized);
    // Available only after the final step, which also ends the stream, so no seal call may follow.
    // Without this tag at its end, open refuses the object.
    if (EVP_CIPHER_CTX_ctrl(_cipher->context.get(), EVP_CTRL_GCM_GET_TAG, static_cast<int>(kTagBytes),
                            reinterpret_cast<unsigned char*>(tag.data())) != 1) {
        cipherFailed("tag");
    }
    return tag;
}

Sha256Digest sha256(QByteArrayView bytes) {
    Sha256Digest digest{};
    unsigned int length = 0;
    // The reported length is compared as well, so a digest that did not fill the array is not
    // returned.
    if (EVP_Digest(bytes.data(), static_cast<std::size_t>(bytes.size()), digest.data(), &length, EVP_sha256(),
                   nullptr) != 1 ||
        length != digest.size()) {
        ERR_clear_error();
        throw PlatformCallError(QStringLiteral("sha256"), QStringLiteral("No se pudo calcular el resumen SHA-256"));
    }
    return digest;
}

SecretBytes pbkdf2Sha256(QByteArrayView password, QByteArrayView salt, int iterations, std::size_t length) {
    SecretBytes key(length);
    // Both lengths are passed explicitly, so zero bytes inside the password or the salt count. The
    // same password, salt, iteration count and length give the same key again, and a change to the
    // password, the salt or the count gives another one.
    if (PKCS5_PBKDF2_HMAC(password.data(), static_cast<int>(password.size()), bytesOf(salt),
                          static_cast<int>(salt.size()), iterations, EVP_sha256(), static_cast<int>(length),
                          key.data()) != 1) {
        ERR_clear_error();
        throw PlatformCallError(QStringLiteral("pbkdf2"), QStringLiteral("No se pudo derivar la clave"));
    }
    return key;
}

}  // namespace quorvel::vault
