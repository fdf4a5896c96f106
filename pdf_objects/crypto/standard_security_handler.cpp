/*
 * Derives the file key of an encrypted PDF from its /Encrypt dictionary by trying the empty
 * password, then decrypts and encrypts strings and stream payloads with it. fromEncrypt comes
 * first: it picks one cipher for strings and one for streams, authenticates, and fills the handler
 * that the other methods read. RC4 and AES-128 use a key per object, made from the file key and
 * cached for the last object; AES-256 uses the file key itself. decryptObjectGraph replaces
 * strings inside the given containers and leaves payloads to decryptStream, while
 * encryptObjectGraph builds a copy and handles both.
 */
#include "pdf_objects/crypto/standard_security_handler.h"

#include <openssl/evp.h>
#include <openssl/rand.h>

#include <algorithm>
#include <initializer_list>
#include <memory>
#include <stdexcept>
#include <unordered_map>
#include <unordered_set>
#include <utility>
#include <vector>

#include "pdf_objects/crypto/aes.h"
#include "pdf_objects/crypto/rc4.h"
#include "pdf_objects/exceptions.h"

namespace pdf {

namespace {

// The 32-byte padding string that completes every password below revision 5.
constexpr std::uint8_t kPadding[32] = {0x28, 0xBF, 0x4E, 0x5E, 0x4E, 0x75, 0x8A, 0x41, 0x64, 0x00, 0x4E,
                                       0x56, 0xFF, 0xFA, 0x01, 0x08, 0x2E, 0x2E, 0x00, 0xB6, 0xD0, 0x68,
                                       0x3E, 0x80, 0x2F, 0x0C, 0xA9, 0xFE, 0x64, 0x53, 0x69, 0x7A};
// An empty password is padded with the whole string, so this view also stands for the padded empty
// password.
const ByteView kPaddingView(kPadding, sizeof kPadding);

// The bytes that the PDF standard appends when deriving AES object keys ("sAlT").
constexpr std::uint8_t kAesSalt[4] = {0x73, 0x41, 0x6C, 0x54};

// Raised for failures of the platform's digest or random source: neither a data
// failure nor a caller's fault, so it must never be taken for damage.
[[noreturn]] void platformFailure(const char* what) {
    throw std::runtime_error(std::string("crypto platform failure: ") + what);
}

// Hashes the parts in order as if they were joined. The unique_ptr frees the context when
// platformFailure throws.
Bytes digest(const EVP_MD* md, std::initializer_list<ByteView> parts) {
    std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> ctx(EVP_MD_CTX_new(), EVP_MD_CTX_free);
    if (!ctx || EVP_DigestInit_ex(ctx.get(), md, nullptr) != 1) platformFailure("digest init");
    // Empty parts are skipped, so callers can pass an empty view for an optional part.
    for (ByteView part : parts)
        if (!part.empty() && EVP_DigestUpdate(ctx.get(), part.data(), part.size()) != 1) platformFailure("digest");
    // The buffer must have the full digest size beforehand, as EVP_DigestFinal_ex writes into it
    // directly.
    Bytes out(static_cast<std::size_t>(EVP_MD_get_size(md)));
    unsigned int length = 0;
    if (EVP_DigestFinal_ex(ctx.get(), out.data(), &length) != 1) platformFailure("digest final");
    out.resize(length);
    return out;
}

Bytes md5(std::initializer_list<ByteView> parts) {
    return digest(EVP_md5(), parts);
}

// A view shorter than length is returned whole.
ByteView prefix(ByteView bytes, std::size_t length) {
    return bytes.sub(0, std::min(length, bytes.size()));
}

// Gives the key variants for the repeated RC4 passes; the key itself stays unchanged.
Bytes xorEach(ByteView key, std::uint8_t value) {
    Bytes out(key.begin(), key.end());
    for (std::uint8_t& b : out) b ^= value;
    return out;
}

// ---- classic authentication (revisions below 5) --------------------------------

struct ClassicParameters {
    // The views do not own their bytes: the buffers behind o, u and fileId must outlive this
    // struct.
    ByteView o;
    ByteView u;
    std::int64_t p;
    std::int64_t r;
    // The length being tried, in bytes, which may differ from the declared one. It must not exceed
    // 16, the size of an MD5 digest.
    std::size_t keyLength;
    ByteView fileId;
    bool encryptMetadata;
};

// paddedPassword must already be padded to 32 bytes; nothing is added here.
Bytes computeClassicKey(const ClassicParameters& c, ByteView paddedPassword) {
    // Keeps the low 32 bits, so -4 and 4294967292 give the same key. The bytes go in lowest first:
    // FC FF FF FF.
    const auto p = static_cast<std::uint32_t>(c.p);
    const std::uint8_t pBytes[4] = {static_cast<std::uint8_t>(p), static_cast<std::uint8_t>(p >> 8),
                                    static_cast<std::uint8_t>(p >> 16), static_cast<std::uint8_t>(p >> 24)};
    static constexpr std::uint8_t kNoMetadata[4] = {0xFF, 0xFF, 0xFF, 0xFF};
    // The four 0xFF bytes are hashed only from revision 4 on and only when metadata is left
    // unencrypted; otherwise the part is empty and digest skips it.
    const bool skipMetadata = c.r >= 4 && !c.encryptMetadata;
    Bytes key = md5({paddedPassword, prefix(c.o, 32), ByteView(pBytes, 4), c.fileId,
                     skipMetadata ? ByteView(kNoMetadata, 4) : ByteView()});
    // The length feeds into each of the 50 extra rounds, so keys of different lengths are not
    // prefixes of one another. That is why fromEncrypt derives the key afresh for each length it
    // tries.
    if (c.r >= 3)
        for (int i = 0; i < 50; ++i) key = md5({prefix(key, c.keyLength)});
    key.resize(c.keyLength);
    return key;
}

bool checkUser(const ClassicParameters& c, const Bytes& key) {
    // In revision 2, /U is the padding string encrypted once with the file key, and all 32 bytes
    // are compared.
    if (c.r == 2) {
        if (c.u.size() < 32) return false;
        Bytes expected = rc4(key, kPaddingView);
        return std::equal(expected.begin(), expected.end(), c.u.begin());
    }
    if (c.u.size() < 16) return false;
    // From revision 3 on, /U starts with a 16-byte MD5 that went through 20 RC4 passes: first the
    // key itself, then the key XORed with 1 to 19.
    Bytes x = rc4(key, md5({kPaddingView, c.fileId}));
    for (std::uint8_t round = 1; round <= 19; ++round) x = rc4(xorEach(key, round), x);
    // Only the first 16 bytes of /U carry the check value; what follows them is not compared.
    return std::equal(x.begin(), x.begin() + 16, c.u.begin());
}

// The file key and whether it was the owner password that matched.
std::pair<Bytes, bool> classicAuthenticate(const ClassicParameters& c) {
    // The user password is tried first, so when both passwords would match, the result is reported
    // as a user match.
    Bytes userKey = computeClassicKey(c, kPaddingView);
    if (checkUser(c, userKey)) return {userKey, false};

    Bytes ownerDigest = md5({kPaddingView});
    // These rounds hash the full 16-byte digest and cut it only afterwards, unlike
    // computeClassicKey, which cuts before each round.
    if (c.r >= 3)
        for (int i = 0; i < 50; ++i) ownerDigest = md5({ownerDigest});
    ownerDigest.resize(c.keyLength);
    // /O holds the padded user password encrypted under the owner digest. Decrypting it gives a
    // password that can take the same path as the user one.
    Bytes userPassword = prefix(c.o, 32).toBytes();
    if (c.r == 2) {
        userPassword = rc4(ownerDigest, userPassword);
    } else {
        // Undoes the 20 passes in reverse order, ending with 0, which leaves the digest unchanged
        // as the key.
        for (int round = 19; round >= 0; --round)
            userPassword = rc4(xorEach(ownerDigest, static_cast<std::uint8_t>(round)), userPassword);
    }
    // The file key is derived from the recovered user password, so the final test is again
    // checkUser against /U.
    Bytes ownerKey = computeClassicKey(c, userPassword);
    if (checkUser(c, ownerKey)) return {ownerKey, true};
    throw CosPasswordException();
}

// ---- AES-256 authentication (revisions 5 and up) --------------------------------

Bytes hash2B(ByteView password, ByteView salt, ByteView extra) {
    // The initial hash has 32 bytes; inside the loop k can be 32, 48 or 64 bytes long, depending
    // on the digest chosen.
    Bytes k = digest(EVP_sha256(), {password, salt, extra});
    Bytes k1;
    for (int round = 0;; ++round) {
        k1.clear();
        // 64 repetitions make the length a multiple of 16 for a password of any size, which
        // cbcEncrypt requires. An empty password, a 32-byte k and a 48-byte extra give 64 x 80 =
        // 5120 bytes.
        for (int i = 0; i < 64; ++i) {
            k1.insert(k1.end(), password.begin(), password.end());
            k1.insert(k1.end(), k.begin(), k.end());
            k1.insert(k1.end(), extra.begin(), extra.end());
        }
        ByteView kv(k);
        // The first 16 bytes of k are the key and the next 16 the iv; the shortest digest provides
        // exactly that much.
        Bytes e = Aes(kv.sub(0, 16)).cbcEncrypt(kv.sub(16, 16), k1);
        // 256 leaves remainder 1 when divided by 3, so the byte sum has the same remainder as the
        // 16 bytes read as one big number.
        unsigned sum = 0;
        for (int i = 0; i < 16; ++i) sum += e[static_cast<std::size_t>(i)];
        const EVP_MD* next = sum % 3 == 0 ? EVP_sha256() : sum % 3 == 1 ? EVP_sha384() : EVP_sha512();
        k = digest(next, {e});
        // At least 64 rounds run. After round 64 the last byte of e must be at most 32, after
        // round 70 at most 38; the limit reaches 255 at round 287, so the loop ends.
        const int done = round + 1;
        if (done >= 64 && e.back() <= done - 32) break;
    }
    // A final SHA-384 or SHA-512 result is cut to the 32 bytes that the comparison and the AES-256
    // key need.
    k.resize(32);
    return k;
}

// Revision 5 is a single SHA-256; other revisions that get here use the iterated hash. extra is
// empty for the user password and the first 48 bytes of /U for the owner password.
Bytes hashR6(std::int64_t r, ByteView password, ByteView salt, ByteView extra) {
    if (r == 5) return digest(EVP_sha256(), {password, salt, extra});
    return hash2B(password, salt, extra);
}

// The wrapped key is two blocks without padding, so it goes through cbcDecrypt; decryptContent
// would take the first block for an iv and might strip key bytes. Callers check beforehand that
// wrapped has 32 bytes.
Bytes unwrapKey(ByteView intermediateKey, ByteView wrapped) {
    static constexpr std::uint8_t kZeroIv[16] = {};
    return Aes(intermediateKey).cbcDecrypt(ByteView(kZeroIv, 16), wrapped.sub(0, 32));
}

// The sizes are compared first because std::equal reads as many bytes from b as a has.
bool bytesEqual(ByteView a, ByteView b) {
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin());
}

// ---- reading the /Encrypt dictionary --------------------------------------------

class EncryptReader {
public:
    // Keeps references to both arguments, so a reader must not outlive the dictionary or the
    // resolver.
    EncryptReader(const CosDictionary& encrypt, const CosResolveFunction& resolve)
        : encrypt_(encrypt), resolve_(resolve) {}

    std::optional<CosObject> get(const CosDictionary& dictionary, std::string_view key) const {
        std::optional<CosObject> value = dictionary[key];
        if (!value) return std::nullopt;
        // Without a resolver the value is used as it stands.
        return resolve_ ? resolve_(*value) : *value;
    }
    std::optional<CosObject> get(std::string_view key) const { return get(encrypt_, key); }
    std::optional<std::int64_t> integer(std::string_view key) const {
        auto v = get(key);
        return v ? v->asInteger() : std::nullopt;
    }
    Bytes bytes(std::string_view key) const {
        auto v = get(key);
        // A missing entry and one of the wrong type both come back empty, and callers go by the
        // length.
        if (!v || !v->isString()) return {};
        return v->asString()->bytes();
    }

    // Goes from the entry to a filter name, from there to that name in /CF, and then to its /CFM.
    PdfCipher cipherFor(std::string_view entry) const {
        auto filterName = get(entry);
        // No filter named means that this kind of data is not encrypted.
        if (!filterName || !filterName->isName()) return PdfCipher::none;
        std::string name(filterName->asName()->name());
        if (name == "Identity") return PdfCipher::none;
        // Stays empty when a link in the chain is missing, which ends in the exception below
        // instead of passing the data off as unencrypted.
        std::string method;
        if (auto cf = get("CF"); cf && cf->isDictionary()) {
            if (auto filter = get(*cf->asDictionary(), name); filter && filter->isDictionary()) {
                if (auto cfm = get(*filter->asDictionary(), "CFM"); cfm && cfm->isName())
                    method = std::string(cfm->asName()->name());
            }
        }
        if (method == "V2") return PdfCipher::rc4;
        if (method == "AESV2") return PdfCipher::aes128;
        if (method == "AESV3") return PdfCipher::aes256;
        if (method == "None") return PdfCipher::none;
        throw UnsupportedEncryptionException("crypt filter " + method);
    }

private:
    const CosDictionary& encrypt_;
    const CosResolveFunction& resolve_;
};

bool usesCipher(PdfCipher a, PdfCipher b, PdfCipher wanted) {
    return a == wanted || b == wanted;
}

}  // namespace

std::string toString(PdfCipher cipher) {
    // With no default label, compilers can warn when a new cipher is not handled; the return after
    // the switch covers values outside the enumerators.
    switch (cipher) {
        case PdfCipher::none:
            return "PdfCipher.none";
        case PdfCipher::rc4:
            return "PdfCipher.rc4";
        case PdfCipher::aes128:
            return "PdfCipher.aes128";
        case PdfCipher::aes256:
            return "PdfCipher.aes256";
    }
    return "PdfCipher.none";
}

// Throws UnsupportedEncryptionException for a scheme it cannot handle and CosPasswordException
// when the empty password opens the file neither as user nor as owner. The handler is returned
// only after authentication has succeeded.
StandardSecurityHandler StandardSecurityHandler::fromEncrypt(const CosDictionary& encrypt,
                                                             const std::optional<Bytes>& fileId,
                                                             const CosResolveFunction& resolve,
                                                             StandardSecurityHandlerOptions options) {
    EncryptReader in(encrypt, resolve);
    // A missing /Filter is taken as the standard handler; only a different name is refused.
    if (auto filter = in.get("Filter"); filter && filter->isName() && filter->asName()->name() != "Standard")
        throw UnsupportedEncryptionException("security handler " + std::string(filter->asName()->name()));

    const std::int64_t v = in.integer("V").value_or(0);
    const std::int64_t r = in.integer("R").value_or(v > 1 ? 3 : 2);
    const Bytes o = in.bytes("O");
    const Bytes u = in.bytes("U");
    const std::int64_t p = in.integer("P").value_or(-1);
    // /Length counts bits. /V 1 means 40 whatever the entry says, and 40 is also the default.
    const std::int64_t length = v == 1 ? 40 : in.integer("Length").value_or(40);
    bool encryptMetadata = true;
    if (auto em = in.get("EncryptMetadata"); em && em->isBoolean()) encryptMetadata = *em->asBoolean();

    StandardSecurityHandler handler;
    if (v == 1 || v == 2) {
        handler.stringCipher_ = handler.streamCipher_ = PdfCipher::rc4;
    } else if (v == 4 || v == 5) {
        // Strings and streams may name different crypt filters, so each cipher is looked up
        // separately.
        handler.stringCipher_ = in.cipherFor("StrF");
        handler.streamCipher_ = in.cipherFor("StmF");
    } else {
        // A missing /V was read as 0 and ends here, as does 3.
        throw UnsupportedEncryptionException("/V " + std::to_string(v));
    }

    if (r < 5) {
        // Below revision 5 the AES keys come from a file key of 5 to 16 bytes; a
        // shorter key would give keys AES cannot take, and padding them would be a
        // guess no other reader makes.
        auto aesCanTake = [&](std::size_t keyLength) {
            // AES-128 gets an object key of min(n + 5, 16) bytes, so the file key needs at least
            // 11. AES-256 hands the file key to Aes unchanged, and of the lengths tried here Aes
            // takes only 16.
            const bool aes128 = usesCipher(handler.stringCipher_, handler.streamCipher_, PdfCipher::aes128);
            const bool aes256 = usesCipher(handler.stringCipher_, handler.streamCipher_, PdfCipher::aes256);
            return !(aes128 && keyLength + 5 < 16) && !(aes256 && keyLength != 16);
        };
        // The declared /Length first. Writers get it wrong now and then (a length
        // in bytes, or none at all) while the key has a length the revision
        // allows: revision 2 keys are 5 bytes, later ones 5 to 16, most often 16.
        const std::size_t declared =
            r == 2 ? 5 : static_cast<std::size_t>(std::clamp<std::int64_t>(length / 8, 5, 16));
        // A /Length of 128 gives 16. A 16 that was meant as bytes gives 16 / 8 = 2, raised to 5,
        // and the other lengths below then find the key.
        std::vector<std::size_t> lengths{declared};
        if (r >= 3) {
            lengths.push_back(16);
            for (std::size_t n = 5; n < 16; ++n) lengths.push_back(n);
        }
        // Starts after the first element, so the declared length keeps its place at the front and
        // is not tried twice.
        lengths.erase(std::remove_if(lengths.begin() + 1, lengths.end(),
                                     [&](std::size_t n) { return n == declared; }),
                      lengths.end());
        lengths.erase(std::remove_if(lengths.begin(), lengths.end(), [&](std::size_t n) { return !aesCanTake(n); }),
                      lengths.end());
        // From revision 3 on, 16 is in the list and passes the filter, so only lower revisions can
        // end up with nothing to try.
        if (lengths.empty()) throw UnsupportedEncryptionException("AES key shorter than 16 bytes");
        bool authenticated = false;
        // The first length that authenticates wins. A password failure moves on to the next
        // length; other exceptions leave the function.
        for (std::size_t keyLength : lengths) {
            ClassicParameters c{o, u, p, r, keyLength, fileId ? ByteView(*fileId) : ByteView(), encryptMetadata};
            try {
                auto [key, owner] = classicAuthenticate(c);
                handler.fileKey_ = std::move(key);
                handler.ownerAuthenticated_ = owner;
                authenticated = true;
                break;
            } catch (const CosPasswordException&) {
            }
        }
        if (!authenticated) throw CosPasswordException();
    } else {
        // Both strings hold a 32-byte hash, an 8-byte salt for checking the password and an 8-byte
        // salt for the key. Bytes after the first 48 are ignored.
        if (o.size() < 48 || u.size() < 48) throw CosPasswordException();
        const ByteView password;  // the empty password in UTF-8
        const ByteView ov(o), uv(u);
        bool found = false;
        // The salt at 32 proves the password; the one at 40 then gives a different hash, which
        // unwraps the file key.
        if (bytesEqual(hashR6(r, password, uv.sub(32, 8), {}), uv.sub(0, 32))) {
            Bytes ue = in.bytes("UE");
            // A matching user password with a short /UE does not fail here but goes on to the
            // owner check.
            if (ue.size() >= 32) {
                handler.fileKey_ = unwrapKey(hashR6(r, password, uv.sub(40, 8), {}), ue);
                found = true;
            }
        }
        if (!found) {
            // The owner hashes also take in the first 48 bytes of /U, which ties /O to that
            // particular /U.
            if (!bytesEqual(hashR6(r, password, ov.sub(32, 8), uv.sub(0, 48)), ov.sub(0, 32)))
                throw CosPasswordException();
            Bytes oe = in.bytes("OE");
            if (oe.size() < 32) throw CosPasswordException();
            handler.fileKey_ = unwrapKey(hashR6(r, password, ov.sub(40, 8), uv.sub(0, 48)), oe);
            handler.ownerAuthenticated_ = true;
        }
        // /Perms is only reported: a mismatch means the permissions were tampered
        // with, which the application may want to know, but it does not stop
        // the file from opening.
        Bytes perms = in.bytes("Perms");
        bool verified = false;
        // Only the first block is used; a shorter /Perms leaves verified false.
        if (perms.size() >= 16) {
            static constexpr std::uint8_t kZeroIv[16] = {};
            // For a single block, CBC with a zero iv is the same as decrypting the bare block.
            Bytes plain = Aes(handler.fileKey_).cbcDecrypt(ByteView(kZeroIv, 16), ByteView(perms).sub(0, 16));
            const auto p32 = static_cast<std::uint32_t>(p);
            // Bytes 0 to 3 must repeat the low 32 bits of /P, lowest byte first, byte 8 the
            // metadata flag as T or F, and bytes 9 to 11 the letters adb. The other bytes are not
            // compared.
            verified = plain[9] == 'a' && plain[10] == 'd' && plain[11] == 'b' &&
                       plain[8] == (encryptMetadata ? 'T' : 'F') && plain[0] == (p32 & 0xFF) &&
                       plain[1] == ((p32 >> 8) & 0xFF) && plain[2] == ((p32 >> 16) & 0xFF) &&
                       plain[3] == ((p32 >> 24) & 0xFF);
        }
        handler.permsVerified_ = verified;
    }

    handler.encryptMetadata_ = encryptMetadata;
    handler.version_ = v;
    handler.revision_ = r;
    handler.permissions_ = p;
    // A source supplied by the caller replaces the random one for all later AES encryption by this
    // handler.
    handler.randomIv_ = options.randomIv ? std::move(options.randomIv) : AesIvSource(&_secureRandomIv);
    return handler;
}

std::array<std::uint8_t, 16> StandardSecurityHandler::_secureRandomIv() {
    std::array<std::uint8_t, 16> iv{};
    // Failure has to throw: returning would hand out the zero-filled array as an iv.
    if (RAND_bytes(iv.data(), static_cast<int>(iv.size())) != 1) platformFailure("secure random source");
    return iv;
}

// Returns a reference into the cache, which the next call for another object overwrites, so use it
// at once or copy it. Because this writes to the handler, concurrent calls on one handler need
// outside locking.
const Bytes& StandardSecurityHandler::_objectKey(std::int64_t objectNumber, std::int64_t generation, bool aes) {
    // The aes flag is part of the cache key because the salt gives the same object a different
    // key.
    if (cachedObjectNumber_ == objectNumber && cachedGeneration_ == generation && cachedAes_ == aes)
        return cachedObjectKey_;
    // The low three bytes of the object number and the low two of the generation, lowest first:
    // object 300, generation 0 gives 2C 01 00 00 00.
    const std::uint8_t suffix[5] = {
        static_cast<std::uint8_t>(objectNumber),      static_cast<std::uint8_t>(objectNumber >> 8),
        static_cast<std::uint8_t>(objectNumber >> 16), static_cast<std::uint8_t>(generation),
        static_cast<std::uint8_t>(generation >> 8)};
    Bytes key = md5({fileKey_, ByteView(suffix, 5), aes ? ByteView(kAesSalt, 4) : ByteView()});
    // A 5-byte file key gives a 10-byte object key; from 11 bytes on the result is the full 16.
    key.resize(std::min<std::size_t>(fileKey_.size() + 5, 16));
    cachedObjectNumber_ = objectNumber;
    cachedGeneration_ = generation;
    cachedAes_ = aes;
    cachedObjectKey_ = std::move(key);
    return cachedObjectKey_;
}

// RC4 keeps the length of the data, while AES drops the iv and the padding. The object numbers
// have no effect for AES-256.
Bytes StandardSecurityHandler::_decrypt(PdfCipher cipher, ByteView data, std::int64_t objectNumber,
                                        std::int64_t generation) {
    switch (cipher) {
        case PdfCipher::none:
            return data.toBytes();
        case PdfCipher::rc4:
            return rc4(_objectKey(objectNumber, generation, false), data);
        case PdfCipher::aes128:
            return Aes::decryptContent(_objectKey(objectNumber, generation, true), data);
        case PdfCipher::aes256:
            return Aes::decryptContent(fileKey_, data);
    }
    return data.toBytes();
}

Bytes StandardSecurityHandler::_encrypt(PdfCipher cipher, ByteView data, std::int64_t objectNumber,
                                        std::int64_t generation) {
    switch (cipher) {
        case PdfCipher::none:
            return data.toBytes();
        case PdfCipher::rc4:
            // RC4 XORs with a key stream, so encrypting is the same call as in _decrypt.
            return rc4(_objectKey(objectNumber, generation, false), data);
        case PdfCipher::aes128: {
            // A new iv is drawn for each string or payload and stored in front of the result: 20
            // bytes become 16 + 32 = 48.
            const std::array<std::uint8_t, 16> iv = randomIv_();
            return Aes::encryptContent(_objectKey(objectNumber, generation, true), data, ByteView(iv.data(), 16));
        }
        case PdfCipher::aes256: {
            const std::array<std::uint8_t, 16> iv = randomIv_();
            return Aes::encryptContent(fileKey_, data, ByteView(iv.data(), 16));
        }
    }
    return data.toBytes();
}

Bytes StandardSecurityHandler::decryptStream(ByteView data, std::int64_t objectNumber, std::int64_t generation) {
    return _decrypt(streamCipher_, data, objectNumber, generation);
}

Bytes StandardSecurityHandler::encryptString(ByteView data, std::int64_t objectNumber, std::int64_t generation) {
    return _encrypt(stringCipher_, data, objectNumber, generation);
}

Bytes StandardSecurityHandler::encryptStream(ByteView data, std::int64_t objectNumber, std::int64_t generation) {
    return _encrypt(streamCipher_, data, objectNumber, generation);
}

// The /Contents of a signature is kept out of string encryption, so both graph walks ask here
// before touching a string.
bool StandardSecurityHandler::isSignatureContents(const CosDictionary& dictionary, std::string_view key) {
    if (key != "Contents") return false;
    if (auto type = dictionary["Type"]; type && (type->isName("Sig") || type->isName("DocTimeStamp"))) return true;
    // Recognises a signature dictionary whose /Type is missing or different.
    return dictionary.containsKey("ByteRange");
}

// Strings are replaced inside the containers passed in, so run this once per object: a second pass
// would decrypt plain strings again.
CosObject StandardSecurityHandler::decryptObjectGraph(const CosObject& object, std::int64_t objectNumber,
                                                      std::int64_t generation) {
    auto decryptString = [&](const CosString& s) {
        return CosString(_decrypt(stringCipher_, s.bytes(), objectNumber, generation), s.isHex());
    };
    // A bare string has no container to be changed in, so the caller has to use the returned
    // value.
    if (object.isString()) return decryptString(*object.asString());

    // An explicit work list, so that deep nesting cannot exhaust the stack; the
    // visited set makes shared or cyclic containers (possible in memory, never in
    // parsed text) be walked once.
    std::vector<CosObject> work{object};
    std::unordered_set<const void*> visited;
    auto isContainer = [](const CosObject& v) { return v.isArray() || v.isDictionary() || v.isStream(); };
    while (!work.empty()) {
        CosObject current = std::move(work.back());
        work.pop_back();
        // Only the dictionary of a stream is walked; its payload stays as it is.
        if (current.isStream()) current = current.asStream()->dictionary();
        // Without the visited check a cycle would not end, and strings in a shared container would
        // be decrypted twice.
        if (!current.identity() || !visited.insert(current.identity()).second) continue;
        if (current.isArray()) {
            // The copy is a handle on the same items, so assigning through it changes the original
            // array.
            CosArray array = *current.asArray();
            for (CosObject& item : array.mutableItems()) {
                if (item.isString())
                    item = decryptString(*item.asString());
                else if (isContainer(item))
                    work.push_back(item);
            }
        } else if (current.isDictionary()) {
            CosDictionary dictionary = *current.asDictionary();
            // Replacements are collected first and set after the loop, so the dictionary is not
            // modified while it is being iterated.
            std::vector<std::pair<std::string, CosObject>> decrypted;
            for (const auto& [key, value] : dictionary) {
                if (value.isString()) {
                    if (!isSignatureContents(dictionary, key.name()))
                        decrypted.emplace_back(std::string(key.name()), decryptString(*value.asString()));
                } else if (isContainer(value)) {
                    work.push_back(value);
                }
            }
            for (auto& [key, value] : decrypted) dictionary.set(key, std::move(value));
        }
    }
    return object;
}

bool StandardSecurityHandler::streamPayloadIsEncrypted(const CosStream& stream,
                                                       const CosResolveFunction& resolve) const {
    const CosDictionary& dictionary = stream.dictionary();
    auto get = [&](std::string_view key) -> std::optional<CosObject> {
        std::optional<CosObject> value = dictionary[key];
        if (!value) return std::nullopt;
        return resolve ? resolve(*value) : *value;
    };
    auto type = get("Type");
    // Cross-reference streams are stored in the clear, since a reader needs them before it can
    // find the encryption dictionary.
    if (type && type->isName("XRef")) return false;
    if (type && type->isName("Metadata") && !encryptMetadata_) return false;

    auto filter = get("Filter");
    std::optional<std::size_t> cryptPosition;
    if (filter && filter->isName("Crypt")) {
        cryptPosition = 0;
    } else if (filter && filter->isArray()) {
        const auto& items = filter->asArray()->items();
        for (std::size_t i = 0; i < items.size(); ++i) {
            if (items[i].isName("Crypt")) {
                cryptPosition = i;
                break;
            }
        }
    }
    // Without a Crypt filter the payload follows the handler's stream cipher.
    if (!cryptPosition) return true;

    std::optional<CosObject> parameters = get("DecodeParms");
    // When both entries are arrays they run in parallel: for /Filter [/FlateDecode /Crypt] the
    // parameters are item 1 of /DecodeParms. A shorter array counts as no parameters.
    if (parameters && parameters->isArray() && filter->isArray()) {
        const auto& items = parameters->asArray()->items();
        if (*cryptPosition < items.size())
            parameters = resolve ? resolve(items[*cryptPosition]) : items[*cryptPosition];
        else
            parameters.reset();
    }
    // A Crypt filter without parameters, or without a /Name, stands for Identity, so the payload
    // is not encrypted.
    if (!parameters || !parameters->isDictionary()) return false;
    std::optional<CosObject> name = (*parameters->asDictionary())["Name"];
    if (name && resolve) name = resolve(*name);
    return name && name->isName() && !name->isName("Identity");
}

// Returns a new graph and leaves the source unchanged, so the plain objects stay usable after
// writing.
CosObject StandardSecurityHandler::encryptObjectGraph(const CosObject& object, std::int64_t objectNumber,
                                                      std::int64_t generation,
                                                      const std::function<bool(const CosStream&)>& keepPayload,
                                                      const CosResolveFunction& resolve) {
    auto encryptedString = [&](const CosString& s) {
        return CosString(encryptString(s.bytes(), objectNumber, generation), s.isHex());
    };
    if (object.isString()) return encryptedString(*object.asString());
    // Numbers, names and other simple values hold nothing to encrypt and are returned as they are.
    if (!object.isArray() && !object.isDictionary() && !object.isStream()) return object;

    // Copies are made breadth-first from an explicit work list: each container gets
    // an empty copy when first met, filled when its turn comes. The map keeps a
    // container reached twice (or through a cycle) one copy.
    std::vector<std::pair<CosObject, CosObject>> work;
    std::unordered_map<const void*, CosObject> copies;
    // Gives the one copy that belongs to a source container, creating and queuing it on first
    // sight.
    auto shellFor = [&](const CosObject& source) -> CosObject {
        auto found = copies.find(source.identity());
        if (found != copies.end()) return found->second;
        CosObject shell;
        if (source.isArray())
            shell = CosArray();
        else if (source.isDictionary())
            shell = CosDictionary();
        else
            shell = CosStream(CosDictionary(), SharedBytes());
        // Registered while still empty, so a cycle that leads back here finds this copy. The map,
        // the work list and the parent hold handles to the same container, and filling it later
        // shows through all of them.
        copies.emplace(source.identity(), shell);
        work.emplace_back(source, shell);
        return shell;
    };
    auto copyValue = [&](const CosObject& value) -> CosObject {
        if (value.isString()) return encryptedString(*value.asString());
        if (value.isArray() || value.isDictionary() || value.isStream()) return shellFor(value);
        return value;
    };
    // target is taken by value but is a handle on the copy, so entries set here arrive in the new
    // graph.
    auto copyEntries = [&](const CosDictionary& source, CosDictionary target) {
        for (const auto& [key, value] : source) {
            // Signature contents go over unchanged, matching what decryptObjectGraph leaves alone.
            if (value.isString() && isSignatureContents(source, key.name()))
                target.set(key.name(), value);
            else
                target.set(key.name(), copyValue(value));
        }
    };

    CosObject result = shellFor(object);
    // Goes by index because copyValue appends to work during the loop; the end is reached once no
    // new containers turn up.
    for (std::size_t next = 0; next < work.size(); ++next) {
        // Copied out: shellFor may grow the vector while this entry is handled.
        const CosObject source = work[next].first;
        const CosObject target = work[next].second;
        if (source.isArray()) {
            const CosArray sourceArray = *source.asArray();
            CosArray targetArray = *target.asArray();
            for (const CosObject& item : sourceArray) targetArray.push(copyValue(item));
        } else if (source.isDictionary()) {
            copyEntries(*source.asDictionary(), *target.asDictionary());
        } else {
            const CosStream sourceStream = *source.asStream();
            CosStream targetStream = *target.asStream();
            copyEntries(sourceStream.dictionary(), targetStream.dictionary());
            // keepPayload may be empty and is asked first. Both tests look at the source stream,
            // whose entries are still unencrypted.
            if ((keepPayload && keepPayload(sourceStream)) || !streamPayloadIsEncrypted(sourceStream, resolve)) {
                targetStream.setData(sourceStream.data());
            } else {
                Bytes payload = encryptStream(sourceStream.data().view(), objectNumber, generation);
                CosDictionary targetDictionary = targetStream.dictionary();
                // AES output is longer than its input, so /Length has to be set again. This must
                // follow copyEntries, which would otherwise put the old length back.
                targetDictionary.set("Length", CosInteger{static_cast<std::int64_t>(payload.size())});
                targetStream.setData(SharedBytes(std::move(payload)));
            }
        }
    }
    return result;
}

}  // namespace pdf
