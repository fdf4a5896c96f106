#pragma once
// The device record (this device's key material for its Vault, the wrong-PIN counter
// and lock-out, the bound cloud account and the document store), its strict reader,
// the portable PIN record that travels to other devices, and the checks of a bound
// account's identity.
//
// Many writes are verified by comparing the text read back, so the same record
// always gives the same text: compact JSON with its members in a fixed order.

#include <QCoroTask>
#include <QString>
#include <QStringView>
#include <cstdint>
#include <optional>

#include "app/core/json.h"
#include "app/core/secret_bytes.h"
#include "app/vault/vault_pin.h"

namespace quorvel {

struct VaultDeviceRecord {
    QString vaultId;
    VaultPinFormat pinFormat = VaultPinFormat::digits4;
    QString salt;        // base64 of 16 bytes
    QString pepper;      // base64 of 32 bytes
    QString wrappedKey;  // base64 of the 64-byte sealed master key
    QString masterKeyDigest;
    std::int64_t failures = 0;
    bool joinedFromPairing = false;
    std::optional<QString> pairedInstanceUrl;  // normalised https URL
    std::optional<QString> pairedUserId;
    QString documentStore = QStringLiteral("documents");
    // No unlock is attempted before this instant (milliseconds since the epoch, UTC).
    std::optional<std::int64_t> lockedUntilMilliseconds;

    // Any deviation from the rules (length, version, patterns, ranges, the account
    // fields) is a VaultCorruptException; members not listed are ignored.
    static VaultDeviceRecord fromJson(QStringView text);
    QString toJson() const;

    // One more wrong PIN at `nowMilliseconds`, with the lock-out its count earns.
    VaultDeviceRecord withFailure(std::int64_t nowMilliseconds) const;
    VaultDeviceRecord withSuccessfulUnlock() const;
    // A lock-out ending further from `nowMilliseconds` than the longest one the
    // schedule gives was set by a clock that ran ahead: the copy whose lock-out ends
    // the longest lock-out from now, to be stored in its place. None when the stored
    // lock-out is one this clock could have set.
    std::optional<VaultDeviceRecord> withLockoutBoundedAt(std::int64_t nowMilliseconds) const;
    VaultDeviceRecord copyWith(QString newWrappedKey) const;

    bool operator==(const VaultDeviceRecord&) const = default;
};

// Seconds of lock-out after the given count of consecutive failures (0: none).
std::int64_t vaultLockoutSeconds(std::int64_t failures);

// All fields but the failure counter and the lock-out: what a crashed operation may
// already have written.
bool sameRecoveryIdentity(const VaultDeviceRecord& a, const VaultDeviceRecord& b);

// What another device needs to open this Vault with the same PIN. Two portable
// records are the same when their texts are equal.
struct VaultPortablePinRecord {
    QString vaultId;
    VaultPinFormat pinFormat = VaultPinFormat::digits4;
    QString salt;
    QString pepper;
    QString wrappedKey;
    QString masterKeyDigest;

    // At most 2048 characters, 6 or 7 members, read by the device record's rules.
    static VaultPortablePinRecord fromJson(QStringView text);
    QString toJson() const;
    // The members in order; a device record's text begins with them.
    JsonObject toJsonObject() const;
    static VaultPortablePinRecord fromDeviceRecord(const VaultDeviceRecord& record);
    // A joined record for the account, with no failures, the default store and no
    // lock-out.
    VaultDeviceRecord toDeviceRecord(QString instanceUrl, QString userId) const;

    bool operator==(const VaultPortablePinRecord&) const = default;
};

namespace vault {

// A user id that is not empty, neither "." nor "..", without "/", "\" and control
// characters; else a FormatError "Cuenta de Nextcloud no válida.".
QString checkedUserId(const QString& userId);
// An https URL without user information, query or fragment and without "." and ".."
// segments, with its empty path segments removed (so a trailing slash disappears);
// else a FormatError "Dirección de Nextcloud no válida.".
QString checkedInstanceUrl(const QString& url);

// A new record: the PIN's format, fresh salt and pepper, the key's digest and the key
// wrapped under the PIN key with the key label of the Vault id; no failures, no
// lock-out. The caller keeps the master key, which must stay unchanged until the
// task completes; the PIN key is wiped inside.
QCoro::Task<VaultDeviceRecord> newDeviceRecord(QString pin, QString vaultId, const SecretBytes& masterKey,
                                               bool joinedFromPairing, std::optional<QString> instanceUrl,
                                               std::optional<QString> userId, QString documentStore,
                                               VaultKeyDerivation derive);
// The PIN key for the record's salt and pepper.
QCoro::Task<SecretBytes> derivePinKey(QString pin, VaultDeviceRecord record, VaultKeyDerivation derive);
// The master key the record wraps, or none when the PIN does not open it. A key that
// opens but is not the record's (length, digest) is a VaultCorruptException.
QCoro::Task<std::optional<SecretBytes>> unwrapMasterKey(QString pin, VaultDeviceRecord record,
                                                        VaultKeyDerivation derive);

// Base64 (standard alphabet) of exactly `size` bytes; none for anything else.
std::optional<QByteArray> decodeBase64(QStringView text, std::size_t size);
QString encodeBase64(QByteArrayView bytes);

}  // namespace vault

}  // namespace quorvel
