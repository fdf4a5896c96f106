#pragma once
// Which backend project, account and Vault this device's Vault belongs to. Written
// once when the Vault is first linked to the account and only ever replaced by a
// verified migration to another Vault of the same account; never deleted.
//
// Two bindings are the same when their encoded texts are equal.

#include <QCoroTask>
#include <QString>
#include <QStringView>
#include <memory>
#include <optional>

#include "app/vault/vault_secret_store.h"

namespace quorvel {

namespace vault {
// A backend user id as the account service gives it: a lower-case UUID
// (^[a-f0-9]{8}-[a-f0-9]{4}-[a-f0-9]{4}-[a-f0-9]{4}-[a-f0-9]{12}$).
bool isAccountUserId(QStringView text);
// Exactly `length` lower-case hex digits.
bool isLowerHex(QStringView text, qsizetype length);
}  // namespace vault

class QuorvelVaultBinding {
public:
    struct Fields {
        QString projectOrigin;
        QString ownerUserId;
        QString vaultId;
        bool allowLegacyMigration = false;
        bool allowFirstUploadFromPairedVault = false;
    };

    // FormatError "Invalid PDF QUORVEL Vault binding." unless the origin is an https
    // origin (host, optional port; no user information, path, query or fragment), the
    // owner a lower-case UUID and the Vault id 32 lower-case hex digits.
    explicit QuorvelVaultBinding(Fields fields);

    const QString& projectOrigin() const { return fields_.projectOrigin; }
    const QString& ownerUserId() const { return fields_.ownerUserId; }
    const QString& vaultId() const { return fields_.vaultId; }
    bool allowLegacyMigration() const { return fields_.allowLegacyMigration; }
    bool allowFirstUploadFromPairedVault() const { return fields_.allowFirstUploadFromPairedVault; }

    // All three equal exactly; the flags are not compared.
    bool matches(const QString& ownerUserId, const QString& projectOrigin, const QString& vaultId) const;

    // {"version":1,"projectOrigin","ownerUserId","vaultId","allowLegacyMigration",
    //  "allowFirstUploadFromPairedVault"} in this order, compact.
    QString encode() const;
    // JSON syntax errors pass as the parser's FormatError; every other fault is the
    // binding's FormatError. Extra keys are ignored.
    static QuorvelVaultBinding decode(QStringView text);

    bool operator==(const QuorvelVaultBinding& other) const { return encode() == other.encode(); }

private:
    Fields fields_;
};

// The binding's one entry in the secure credential storage. Storage failures are
// VaultStorageExceptions.
class KeychainQuorvelVaultBindingStore {
public:
    explicit KeychainQuorvelVaultBindingStore(std::shared_ptr<VaultSecretBackend> backend = platformVaultSecretBackend());

    // None when absent; a damaged entry fails with the decoder's error.
    QCoro::Task<std::optional<QuorvelVaultBinding>> load() const;
    // Writes the binding when none is stored (read back and compared: StateError "The
    // PDF QUORVEL Vault binding was not saved."); the same binding again is a no-op;
    // any other stored binding: StateError "This device already has a PDF QUORVEL
    // Vault binding.".
    QCoro::Task<void> bind(QuorvelVaultBinding binding) const;
    // Compare-and-swap from one Vault of the account to another (same origin and
    // owner, another Vault id), read back and compared.
    QCoro::Task<void> replaceAfterVerifiedMigration(QuorvelVaultBinding previous, QuorvelVaultBinding next) const;

private:
    KeychainVaultSecretStore store_;
};

}  // namespace quorvel
