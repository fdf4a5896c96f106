#pragma once
// The standard security handler: opens files encrypted with RC4 (40 to 128-bit
// keys), AES-128 or AES-256 (revisions 2 to 6) using the empty password, decrypts
// their strings and stream payloads, and encrypts the objects written back into
// them. Nothing here asks for a password or enforces permissions; the /P bits are
// exposed so that the application can honour them.

#include <array>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "pdf_objects/bytes.h"
#include "pdf_objects/objects.h"

namespace pdf {

enum class PdfCipher { none, rc4, aes128, aes256 };

// "PdfCipher.none", "PdfCipher.rc4", ...
std::string toString(PdfCipher cipher);

// Gives the 16 bytes of a new AES initialisation vector.
using AesIvSource = std::function<std::array<std::uint8_t, 16>()>;

struct StandardSecurityHandlerOptions {
    // Where AES initialisation vectors come from when encrypting; empty means the
    // platform's secure random source. Tests pass a fixed source to get
    // reproducible ciphertext.
    AesIvSource randomIv;
};

class StandardSecurityHandler {
public:
    // Authenticates with the empty user password, then the empty owner password,
    // and derives the file key. Every entry of `encrypt` is read through resolve.
    // Throws UnsupportedEncryptionException or CosPasswordException.
    static StandardSecurityHandler fromEncrypt(const CosDictionary& encrypt, const std::optional<Bytes>& fileId,
                                               const CosResolveFunction& resolve,
                                               StandardSecurityHandlerOptions options = {});

    // 5 to 16 bytes below revision 5, 32 bytes from revision 5 on.
    const Bytes& fileKey() const { return fileKey_; }
    PdfCipher stringCipher() const { return stringCipher_; }
    PdfCipher streamCipher() const { return streamCipher_; }
    bool encryptMetadata() const { return encryptMetadata_; }

    // What the application needs to honour the author's restrictions later; none
    // of it changes what this handler does.
    std::int64_t version() const { return version_; }
    std::int64_t revision() const { return revision_; }
    // /P (-1, every permission, when missing).
    std::int64_t permissions() const { return permissions_; }
    // True when the empty password matched as the owner password, so the file's
    // restrictions bind nobody.
    bool ownerAuthenticated() const { return ownerAuthenticated_; }
    // From revision 5 on: whether /Perms decrypts to the /P and /EncryptMetadata
    // the dictionary states. No value below revision 5.
    std::optional<bool> permsVerified() const { return permsVerified_; }

    // Decrypts the strings of a freshly parsed indirect object in place (arrays,
    // dictionaries and stream dictionaries are changed; references are not
    // followed). Returns the object: the same handle, or for an object that is
    // itself a string, the decrypted string.
    CosObject decryptObjectGraph(const CosObject& object, std::int64_t objectNumber, std::int64_t generation);

    // Whether the stored payload of this stream is encrypted (not for /XRef
    // streams, unencrypted metadata, or an Identity crypt filter).
    bool streamPayloadIsEncrypted(const CosStream& stream, const CosResolveFunction& resolve) const;

    Bytes decryptStream(ByteView data, std::int64_t objectNumber, std::int64_t generation);
    Bytes encryptString(ByteView data, std::int64_t objectNumber, std::int64_t generation);
    Bytes encryptStream(ByteView data, std::int64_t objectNumber, std::int64_t generation);

    // An encrypted copy of the object for writing; the object itself is not changed.
    // A stream for which keepPayload is true (one loaded from the file, whose stored
    // payload is still encrypted) keeps its payload as stored.
    CosObject encryptObjectGraph(const CosObject& object, std::int64_t objectNumber, std::int64_t generation,
                                 const std::function<bool(const CosStream&)>& keepPayload,
                                 const CosResolveFunction& resolve);

    // True for the /Contents of a signature dictionary (/Type /Sig or /DocTimeStamp,
    // or any dictionary with /ByteRange): its bytes are stored in the clear.
    static bool isSignatureContents(const CosDictionary& dictionary, std::string_view key);

private:
    StandardSecurityHandler() = default;

    const Bytes& _objectKey(std::int64_t objectNumber, std::int64_t generation, bool aes);
    Bytes _decrypt(PdfCipher cipher, ByteView data, std::int64_t objectNumber, std::int64_t generation);
    Bytes _encrypt(PdfCipher cipher, ByteView data, std::int64_t objectNumber, std::int64_t generation);
    static std::array<std::uint8_t, 16> _secureRandomIv();

    Bytes fileKey_;
    PdfCipher stringCipher_ = PdfCipher::none;
    PdfCipher streamCipher_ = PdfCipher::none;
    bool encryptMetadata_ = true;
    std::int64_t version_ = 0;
    std::int64_t revision_ = 0;
    std::int64_t permissions_ = -1;
    bool ownerAuthenticated_ = false;
    std::optional<bool> permsVerified_;
    AesIvSource randomIv_;

    // One entry: consecutive strings and streams of one object share its key,
    // which spares an MD5 for each of them.
    std::optional<std::int64_t> cachedObjectNumber_;
    std::int64_t cachedGeneration_ = 0;
    bool cachedAes_ = false;
    Bytes cachedObjectKey_;
};

}  // namespace pdf
