/*
 * Turns a Vault's PIN record and rotation secret into a sealed JSON envelope and back. seal and
 * open mirror each other: both check the identities and the branch, derive the key from the branch
 * and the envelope's salt, and bind owner and Vault as associated data, so a change to one of
 * these steps must be made on both sides. Apart from the random source the codec holds no state,
 * and no call depends on an earlier one.
 */
#include "app/vault_account/account_vault_envelope.h"

#include "app/account/quorvel_password.h"
#include "app/core/errors.h"
#include "app/vault/quorvel_vault_binding.h"
#include "app/vault/vault_constants.h"
#include "app/vault/vault_crypto.h"
#include "app/vault/vault_records.h"

namespace quorvel {

namespace {

// sizeof counts the terminating NUL, hence the 1 taken off. The length alone is pinned here:
// another text of 33 characters would still compile.
static_assert(sizeof(AccountVaultEnvelopeCodec::kKeyInfoLabel) - 1 == 33);
static_assert(sizeof(AccountVaultEnvelopeCodec::kAssociatedDataLabel) - 1 == 30);

constexpr std::size_t kSaltBytes = 16;
constexpr std::size_t kIdBytes = 16;
constexpr std::size_t kSecretBytes = 32;
// At least one ciphertext byte must stand between nonce and tag: 12 + 16 + 1 = 29 bytes. The upper
// bound is 12 + 16 + 4096 = 4124 bytes, or 5500 base64 characters, which fits the 8192 allowed for
// a whole envelope.
constexpr qsizetype kMinimumSealedBytes = qsizetype(vault::kNonceBytes + vault::kTagBytes + 1);
constexpr qsizetype kMaximumSealedBytes =
    qsizetype(vault::kNonceBytes + vault::kTagBytes + AccountVaultEnvelopeCodec::kMaximumPayloadBytes);

[[noreturn]] void refuse(const char* message) { throw FormatError(QString::fromLatin1(message)); }

void checkIdentity(const QString& ownerUserId, const QString& vaultId) {
    if (!vault::isAccountUserId(ownerUserId) || !vault::isId(vaultId)) refuse("Invalid Vault identity.");
}

void checkBranch(const SecretBytes& branch) {
    if (branch.size() != kSecretBytes) refuse("Invalid Vault credential.");
}

bool isRotationSecret(const QString& secret) { return vault::isLowerHex(secret, 64); }

// Standard base64 with padding, any length; none for anything else.
std::optional<QByteArray> strictBase64(const QString& text) {
    // Padded base64 comes in groups of four: a 16-byte salt is 24 characters, and without its "=="
    // it has 22 and is refused. Empty text passes and decodes to no bytes, which the size limits
    // in open then refuse.
    if (text.size() % 4 != 0) return std::nullopt;
    for (const QChar c : text) {
        if (c.unicode() > 0x7F) return std::nullopt;
    }
    const auto decoded = QByteArray::fromBase64Encoding(
        text.toLatin1(), QByteArray::Base64Encoding | QByteArray::AbortOnBase64DecodingErrors);
    if (!decoded) return std::nullopt;
    return decoded.decoded;
}


}  // namespace

AccountVaultEnvelopeCodec::AccountVaultEnvelopeCodec()
    : random_([](std::size_t count) { return vault::randomBytes(count); }) {}

AccountVaultEnvelopeCodec::AccountVaultEnvelopeCodec(RandomSource random) : random_(std::move(random)) {}

// Checks nothing itself; seal and open run checkIdentity before they call it. With a 36-character
// UUID and a 32-digit Vault id the result is 30 + 36 + 1 + 32 = 99 bytes.
QByteArray AccountVaultEnvelopeCodec::associatedData(const QString& ownerUserId, const QString& vaultId) {
    return QByteArray(kAssociatedDataLabel) + ownerUserId.toUtf8() + ':' + vaultId.toUtf8();
}

SecretBytes AccountVaultEnvelopeCodec::deriveEnvelopeKey(const SecretBytes& branch, QByteArrayView salt) {
    // The NUL stays out of the HKDF info; counting it in would give other keys, and stored
    // envelopes would no longer open.
    return hkdfSha256(branch, salt, QByteArrayView(kKeyInfoLabel, qsizetype(sizeof(kKeyInfoLabel) - 1)),
                      vault::kKeyBytes);
}

JsonObject AccountVaultEnvelopeCodec::seal(const QString& ownerUserId, const QString& record,
                                           const QString& rotationSecret, const SecretBytes& branch,
                                           const QString& vaultId) const {
    checkIdentity(ownerUserId, vaultId);
    checkBranch(branch);
    if (!isRotationSecret(rotationSecret)) refuse("Invalid Vault rotation secret.");

    JsonObject payload;
    payload.append(QStringLiteral("version"), 1);
    payload.append(QStringLiteral("record"), record);
    payload.append(QStringLiteral("rotationSecret"), rotationSecret);
    QByteArray written = writeJson(payload);
    SecretBytes plaintext = SecretBytes::copyOf(written);
    // QByteArray frees its buffer without clearing it, so the JSON text holding the secret is
    // overwritten as soon as the copy exists.
    wipeMemory(written.data(), std::size_t(written.size()));
    // The limit covers the whole JSON, not just the record: written without spaces, the keys,
    // punctuation and secret take 109 bytes, and escaping the record's own quotes takes more.
    if (plaintext.empty() || plaintext.size() > kMaximumPayloadBytes) {
        plaintext.wipe();
        refuse("Invalid portable Vault record size.");
    }

    const QByteArray salt = random_(kSaltBytes);
    const QByteArray nonce = random_(vault::kNonceBytes);
    if (std::size_t(salt.size()) != kSaltBytes || std::size_t(nonce.size()) != vault::kNonceBytes) {
        throw StateError(QStringLiteral("No hay bytes aleatorios seguros"));
    }
    QByteArray sealed;
    {
        const SecretBytes key = deriveEnvelopeKey(branch, salt);
        // The Vault's sealed-object form is magic | nonce | ciphertext | tag; the
        // envelope keeps all but the magic.
        sealed = vault::sealWithNonce(plaintext.view(), key, associatedData(ownerUserId, vaultId), nonce)
                     .mid(qsizetype(vault::kMagicBytes));
    }
    plaintext.wipe();
    // The id enters neither the key nor the associated data, so it can be drawn after sealing.
    const QByteArray id = random_(kIdBytes);
    if (std::size_t(id.size()) != kIdBytes) throw StateError(QStringLiteral("No hay bytes aleatorios seguros"));

    JsonObject envelope;
    envelope.append(QStringLiteral("version"), 1);
    envelope.append(QStringLiteral("id"), vault::toHex(id));
    envelope.append(QStringLiteral("salt"), QString::fromLatin1(salt.toBase64()));
    envelope.append(QStringLiteral("ciphertext"), QString::fromLatin1(sealed.toBase64()));
    return envelope;
}

// Size, shape and decoded lengths are checked before any key is derived. Further keys in the
// envelope are tolerated, which lets a "recoveryMode" marker be added after sealing; the decrypted
// payload, by contrast, must have exactly its three keys.
AccountVaultEnvelopePayload AccountVaultEnvelopeCodec::open(const JsonObject& envelope, const QString& ownerUserId,
                                                           const SecretBytes& branch, const QString& vaultId) const {
    checkIdentity(ownerUserId, vaultId);
    checkBranch(branch);

    if (QString::fromUtf8(writeJson(envelope)).size() > kMaximumEnvelopeCharacters) refuse("Invalid Vault envelope.");
    const JsonValue* version = envelope.find(u"version");
    const JsonValue* id = envelope.find(u"id");
    const JsonValue* saltText = envelope.find(u"salt");
    const JsonValue* sealedText = envelope.find(u"ciphertext");
    if (!version || !version->isInteger() || version->asInteger() != 1 || !id || !id->isString() ||
        !vault::isId(id->asString()) || !saltText || !saltText->isString() || !sealedText || !sealedText->isString()) {
        refuse("Invalid Vault envelope.");
    }
    const std::optional<QByteArray> salt = strictBase64(saltText->asString());
    const std::optional<QByteArray> sealed = strictBase64(sealedText->asString());
    if (!salt || !sealed || std::size_t(salt->size()) != kSaltBytes || sealed->size() < kMinimumSealedBytes ||
        sealed->size() > kMaximumSealedBytes) {
        refuse("Invalid Vault envelope.");
    }

    SecretBytes plaintext;
    {
        const SecretBytes key = deriveEnvelopeKey(branch, *salt);
        // seal cut the magic off, so it is put back in front to give vault::open the complete
        // sealed-object form.
        plaintext = vault::open(QByteArray(vault::kSealMagic) + *sealed, key, associatedData(ownerUserId, vaultId));
    }
    // The plaintext is wiped when it goes out of scope, whatever the parse does.
    const JsonValue parsed = parseJson(plaintext.view());
    plaintext.wipe();
    if (!parsed.isObject()) refuse("Invalid Vault envelope payload.");
    const JsonObject& payload = parsed.asObject();
    const JsonValue* payloadVersion = payload.find(u"version");
    const JsonValue* record = payload.find(u"record");
    const JsonValue* secret = payload.find(u"rotationSecret");
    if (payload.size() != 3 || !payloadVersion || !payloadVersion->isInteger() || payloadVersion->asInteger() != 1 ||
        !record || !record->isString() || !secret || !secret->isString() || !isRotationSecret(secret->asString())) {
        refuse("Invalid Vault envelope payload.");
    }
    return AccountVaultEnvelopePayload{record->asString(), secret->asString()};
}

QString AccountVaultEnvelopeCodec::generateRotationSecret() const {
    QByteArray bytes = random_(kSecretBytes);
    if (std::size_t(bytes.size()) != kSecretBytes) throw StateError(QStringLiteral("No hay bytes aleatorios seguros"));
    QString secret = vault::toHex(bytes);
    wipeMemory(bytes.data(), std::size_t(bytes.size()));
    return secret;
}

QString AccountVaultEnvelopeCodec::rotationSecretHash(const QString& rotationSecret) {
    if (!isRotationSecret(rotationSecret)) refuse("Invalid Vault rotation secret.");
    SecretBytes bytes(kSecretBytes);
    for (std::size_t i = 0; i < kSecretBytes; ++i) {
        // Two digits make one byte: "0a" at the start gives 10, and the last round, i = 31, reads
        // digits 62 and 63. The check above leaves toUInt nothing it could fail on.
        bytes.data()[i] = std::uint8_t(rotationSecret.mid(qsizetype(2 * i), 2).toUInt(nullptr, 16));
    }
    const vault::Sha256Digest digest = vault::sha256(bytes.view());
    bytes.wipe();
    return vault::toHex(QByteArrayView(reinterpret_cast<const char*>(digest.data()), qsizetype(digest.size())));
}

}  // namespace quorvel
