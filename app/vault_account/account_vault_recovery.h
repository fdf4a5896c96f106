#pragma once
// Turns the account's Vault directory entry and a branch secret into the Vault's
// portable PIN record, and keeps the entry's envelopes usable when the account's
// password branch changes:
//  - opening: envelopes are tried from the last to the first;
//  - promotion: a Vault the account opens only through a device-pairing branch gets
//    an envelope sealed with the account's password branch;
//  - password change: before the account password changes, an envelope for the new
//    branch is added, so the Vault stays recoverable (the account service's
//    `prepareVaultBranch` step; when it fails the password is not changed).
// An entry holds at most 3 envelopes. Branch buffers loaded here are wiped on every
// exit; buffers handed in stay the caller's.

#include <QCoroTask>
#include <QPointer>
#include <QString>
#include <memory>

#include "app/account/quorvel_account_service.h"
#include "app/core/secret_bytes.h"
#include "app/vault_account/account_vault_directory.h"
#include "app/vault_account/account_vault_envelope.h"
#include "app/vault_account/vault_branch.h"

namespace quorvel {

class AccountVaultRecoveryCoordinator {
public:
    struct Options {
        // A codec of its own when none.
        std::shared_ptr<const AccountVaultEnvelopeCodec> codec;
        // Tests: sees every branch buffer loaded here once it is wiped.
        VaultBranchWipeHook branchWiped;
    };

    AccountVaultRecoveryCoordinator(QuorvelAccountService* accounts,
                                    std::shared_ptr<const SupabaseAccountVaultDirectory> directory,
                                    Options options = {});

    // The first envelope, from the last one back, that opens with the branch and holds
    // a portable record of the entry's Vault. The current account must be the
    // entry's owner (StateError "La cuenta de la Bóveda cambió."); none opens:
    // StateError "No se pudo abrir la Bóveda con esta contraseña. Conservá el
    // dispositivo original.".
    AccountVaultEnvelopePayload openPayload(const AccountVaultDirectoryEntry& entry, const SecretBytes& branch) const;
    QString openPortableRecord(const AccountVaultDirectoryEntry& entry, const SecretBytes& branch) const;
    bool canOpen(const AccountVaultDirectoryEntry& entry, const SecretBytes& branch) const;

    // Adds an account-password envelope to an entry that only a pairing branch opens;
    // the entry unchanged when there is nothing to add.
    QCoro::Task<AccountVaultDirectoryEntry> promotePairedVaultToPasswordRecovery(AccountVaultDirectoryEntry entry);
    // Completes once the account's Vault (if any) opens with `newBranch`.
    QCoro::Task<void> preparePasswordChange(SecretBytes newBranch);
    // `preparePasswordChange` as the account service's preparation step; the
    // coordinator stays alive while a step runs.
    static VaultBranchPreparation preparation(std::shared_ptr<AccountVaultRecoveryCoordinator> coordinator);

private:
    struct Context {
        QPointer<QuorvelAccountService> accounts;
        std::shared_ptr<const SupabaseAccountVaultDirectory> directory;
        std::shared_ptr<const AccountVaultEnvelopeCodec> codec;
        VaultBranchWipeHook branchWiped;
    };
    static AccountVaultEnvelopePayload openWith(const Context& context, const AccountVaultDirectoryEntry& entry,
                                                const SecretBytes& branch);
    static bool canOpenWith(const Context& context, const AccountVaultDirectoryEntry& entry, const SecretBytes& branch);
    static QCoro::Task<AccountVaultDirectoryEntry> promoteBody(Context context, AccountVaultDirectoryEntry entry);
    static QCoro::Task<void> prepareBody(Context context, SecretBytes newBranch);

    Context context_;
};

}  // namespace quorvel
