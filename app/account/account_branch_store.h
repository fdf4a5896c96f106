#pragma once
// Where the account service keeps each account's 32-byte Vault branch secret on this
// device, and reads the pairing branch secrets of paired Vaults. The Vault's
// synchronisation owns these entries; the service only needs the operations below.

#include <QCoroTask>
#include <QString>
#include <optional>

#include "app/core/secret_bytes.h"
#include "app/platform/secure_storage.h"

namespace quorvel {

class AccountBranchStore {
public:
    virtual ~AccountBranchStore() = default;
    // The user's secret (a new buffer the caller owns), or none. Failures:
    // QuorvelVaultBranchStoreException.
    virtual QCoro::Task<std::optional<SecretBytes>> read(QString userId) = 0;
    // Replaces the user's secret; QuorvelVaultBranchStoreException on a failure or a
    // secret that is not 32 bytes.
    virtual QCoro::Task<void> write(QString userId, SecretBytes secret) = 0;
    // No error when absent.
    virtual QCoro::Task<void> remove(QString userId) = 0;
    // The pairing secret of `vaultId` for the user, or none. A malformed Vault id or
    // entry is a FormatError; storage failures pass unchanged.
    virtual QCoro::Task<std::optional<SecretBytes>> readPairing(QString userId, QString vaultId) = 0;
};

// The entries in the credential store, keyed per project origin:
// "pdf_quorvel.vault_account_branch.v1.<sha256 hex of the origin>.<user id>" holds the
// secret in standard base64; "pdf_quorvel.vault_pairing_branch.v1.<sha256 hex>.<user
// id>.<vault id>" the JSON {"v":1,"vaultId":...,"branch":...}.
class SecureAccountBranchStore final : public AccountBranchStore {
public:
    SecureAccountBranchStore(const QString& projectUrl, SecureStorage storage = SecureStorage());

    static QString accountPrefixFor(const QString& projectUrl);
    static QString pairingPrefixFor(const QString& projectUrl);

    QCoro::Task<std::optional<SecretBytes>> read(QString userId) override;
    QCoro::Task<void> write(QString userId, SecretBytes secret) override;
    QCoro::Task<void> remove(QString userId) override;
    QCoro::Task<std::optional<SecretBytes>> readPairing(QString userId, QString vaultId) override;

private:
    SecureStorage storage_;
    QString accountPrefix_;
    QString pairingPrefix_;
};

}  // namespace quorvel
