#pragma once
// The PIN change of a Vault bound to the account, in two phases: the Vault store
// stages the new record, every envelope of the account's entry is replaced in one
// call, the backend's row is read back and verified, and only then is the staged
// record committed. An interrupted change is finished or undone by the next attempt.
//
// The change stays current while no account event for another account (or none)
// arrived, the same account is signed in, the Vault is open with the same id and the
// caller's predicate holds; at each checkpoint a change that is no longer current
// fails with `signedOut`.

#include <QCoroTask>
#include <QPointer>
#include <QString>
#include <functional>
#include <memory>

#include "app/account/quorvel_account_service.h"
#include "app/core/errors.h"
#include "app/vault_account/account_vault_directory.h"
#include "app/vault_account/account_vault_envelope.h"
#include "app/vault_account/vault_branch.h"

namespace quorvel {

class VaultRepository;

enum class AccountVaultPinChangeFailure {
    signedOut,
    backendUnavailable,
    credentialUnavailable,
    changedElsewhere,
    unconfirmed,
    differentVault,
};

enum class AccountVaultPinChangeOutcome {
    // The PIN typed as the new one opens the Vault from now on.
    changed,
    // An earlier, interrupted change was found already stored in the account and was
    // completed: the PIN chosen then opens the Vault, not the one typed now.
    earlierChangeCompleted,
};

// Without text: the dialog maps the failure to its own words.
class AccountVaultPinChangeException : public AppError {
public:
    explicit AccountVaultPinChangeException(AccountVaultPinChangeFailure failure);
    AccountVaultPinChangeFailure failure() const { return failure_; }

private:
    AccountVaultPinChangeFailure failure_;
};

struct AccountVaultPinChangeOptions {
    std::shared_ptr<const AccountVaultEnvelopeCodec> codec;
    // Tests: sees every branch buffer loaded here once it is wiped.
    VaultBranchWipeHook branchWiped;
};

class AccountVaultPinChangeCoordinator {
public:
    using Options = AccountVaultPinChangeOptions;

    AccountVaultPinChangeCoordinator(QuorvelAccountService* accounts,
                                     std::shared_ptr<const SupabaseAccountVaultDirectory> directory,
                                     Options options = {});

    // Completes when a PIN changed on the backend and locally (which one: the
    // outcome); otherwise an
    // AccountVaultPinChangeException or the Vault store's own error (wrong current
    // PIN, lock-out, staged change pending, invalid new PIN, storage).
    QCoro::Task<AccountVaultPinChangeOutcome> change(QString currentPin, std::function<bool()> isCurrent, QString newPin,
                             VaultRepository* repository);

    // Same length, and position by position the stored envelope equals the written
    // one key by key.
    static bool sameEnvelopeSet(const std::vector<JsonObject>& stored, const JsonArray& written);

private:
    struct Context {
        QPointer<QuorvelAccountService> accounts;
        std::shared_ptr<const SupabaseAccountVaultDirectory> directory;
        std::shared_ptr<const AccountVaultEnvelopeCodec> codec;
        VaultBranchWipeHook branchWiped;
    };
    static QCoro::Task<AccountVaultPinChangeOutcome> changeBody(Context context, QString currentPin, std::function<bool()> isCurrent,
                                        QString newPin, VaultRepository* repository);

    Context context_;
};

}  // namespace quorvel
