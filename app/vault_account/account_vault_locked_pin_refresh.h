#pragma once
// Before the PIN pad shows, fetches the account's current portable PIN record and
// hands it to the locked Vault store, which adopts it when it is of the same Vault
// and key: after a PIN change on another device, this device then accepts the PIN
// that is current for the account. The caller ignores the result and any failure.
//
// The refresh stays current while no account event arrived since it started, the
// same confirmed account is signed in, the Vault is locked and the caller's
// predicate holds; at each checkpoint a refresh that is no longer current fails with
// StateError "Vault PIN refresh was cancelled.".

#include <QCoroTask>
#include <QPointer>
#include <QString>
#include <chrono>
#include <functional>
#include <memory>

#include "app/account/quorvel_account_service.h"
#include "app/core/clock.h"
#include "app/vault/quorvel_vault_binding.h"
#include "app/vault_account/account_vault_directory.h"
#include "app/vault_account/account_vault_envelope.h"
#include "app/vault_account/vault_branch.h"

namespace quorvel {

class VaultRepository;

struct AccountVaultLockedPinRefreshOptions {
    // The account and the directory entry each get this long.
    Milliseconds stepLimit = Milliseconds(12000);
    // The process's monotonic clock when none.
    Clock* clock = nullptr;
    std::shared_ptr<const AccountVaultEnvelopeCodec> codec;
    // Tests: sees every branch buffer loaded here once it is wiped.
    VaultBranchWipeHook branchWiped;
};

class AccountVaultLockedPinRefreshCoordinator {
public:
    using Options = AccountVaultLockedPinRefreshOptions;

    AccountVaultLockedPinRefreshCoordinator(QuorvelAccountService* accounts,
                                            std::shared_ptr<const KeychainQuorvelVaultBindingStore> bindings,
                                            std::shared_ptr<const SupabaseAccountVaultDirectory> directory,
                                            QString projectOrigin, Options options = {});

    // True when the account's record was handed to the Vault store and the refresh
    // was still current afterwards; false when there was nothing to do. A step that
    // runs out of time is a TimeoutError; other failures are the steps' own.
    QCoro::Task<bool> refresh(std::function<bool()> isCurrent, VaultRepository* repository);

private:
    struct Context {
        QPointer<QuorvelAccountService> accounts;
        std::shared_ptr<const KeychainQuorvelVaultBindingStore> bindings;
        std::shared_ptr<const SupabaseAccountVaultDirectory> directory;
        QString projectOrigin;
        Milliseconds stepLimit;
        Clock* clock;
        std::shared_ptr<const AccountVaultEnvelopeCodec> codec;
        VaultBranchWipeHook branchWiped;
    };
    static QCoro::Task<bool> refreshBody(Context context, std::function<bool()> isCurrent, VaultRepository* repository);

    Context context_;
};

}  // namespace quorvel
