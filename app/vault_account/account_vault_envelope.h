#pragma once
// Sealed envelopes of a Vault's portable PIN record for the account's Vault directory.
//
// An envelope carries the record with the Vault's rotation secret, encrypted with
// AES-256-GCM under a key derived (HKDF-SHA256) from a 32-byte branch secret and a
// fresh salt, and bound by its associated data to the owning account and the Vault:
//
//   {"version":1,"id":<32 hex>,"salt":<base64 of 16 bytes>,
//    "ciphertext":<base64 of nonce(12) | ciphertext | tag(16)>}
//   plaintext: {"version":1,"record":<portable record JSON>,"rotationSecret":<64 hex>}
//
// The two labels below are shared by every device of every account: changing a byte
// makes every stored envelope unreadable. The test vectors pin them.
//
// No storage or network; refusals are FormatErrors with fixed texts, nothing is
// logged. The branch secret stays the caller's; the derived key and the plaintext are
// wiped on every path.

#include <QByteArray>
#include <QString>
#include <cstddef>
#include <functional>

#include "app/core/json.h"
#include "app/core/secret_bytes.h"

namespace quorvel {

struct AccountVaultEnvelopePayload {
    QString record;
    QString rotationSecret;
};

class AccountVaultEnvelopeCodec {
public:
    // 33 characters: HKDF info of envelope keys.
    static constexpr char kKeyInfoLabel[] = "pdf-quorvel:vault-envelope-key:v1";
    // 30 characters, followed by the owner id, ":" and the Vault id.
    static constexpr char kAssociatedDataLabel[] = "pdf-quorvel:vault-envelope:v1:";
    // The marker of an envelope sealed with a device-pairing branch.
    static constexpr char kDevicePairingMode[] = "device-pairing-v1";

    static constexpr std::size_t kMaximumPayloadBytes = 4096;
    static constexpr qsizetype kMaximumEnvelopeCharacters = 8192;

    // `count` random bytes; the platform's secure source by default.
    using RandomSource = std::function<QByteArray(std::size_t count)>;

    AccountVaultEnvelopeCodec();
    // For test vectors only: envelopes must never share a salt or a nonce.
    explicit AccountVaultEnvelopeCodec(RandomSource random);

    JsonObject seal(const QString& ownerUserId, const QString& record, const QString& rotationSecret,
                    const SecretBytes& branch, const QString& vaultId) const;
    // Proves the envelope belongs to this owner and Vault and was sealed with this
    // branch. A wrong branch, owner or Vault, or altered bytes fail authentication
    // (VaultCorruptException); other refusals are FormatErrors. Whether the record is
    // a portable record of the Vault is the caller's check.
    AccountVaultEnvelopePayload open(const JsonObject& envelope, const QString& ownerUserId, const SecretBytes& branch,
                                     const QString& vaultId) const;

    // 64 lower-case hex digits of 32 fresh random bytes.
    QString generateRotationSecret() const;
    // Lower-case hex SHA-256 of the 32 bytes the secret spells (not of its text).
    static QString rotationSecretHash(const QString& rotationSecret);

    // The associated data of an envelope and the key of a branch and salt: exposed for
    // the test vectors.
    static QByteArray associatedData(const QString& ownerUserId, const QString& vaultId);
    static SecretBytes deriveEnvelopeKey(const SecretBytes& branch, QByteArrayView salt);

private:
    RandomSource random_;
};

}  // namespace quorvel
