#pragma once
// Merging this device's own Vault into the account's Vault (created on another
// device): the Vault store seals the local folders and documents again as the
// account's Vault and takes over the account's PIN record, the device is bound to
// the account's Vault, and the next synchronisation brings the account's documents
// in. When the local PIN does not open the account's record, the user is asked once
// for the account Vault's PIN.
//
// The page owns its account fields (`VaultAccountLinkState`) and hands them in with
// hooks; the merge touches them only while the page lives and its session generation
// is the one it started in.

#include <QCoroTask>
#include <QString>
#include <functional>
#include <memory>
#include <optional>

#include "app/account/quorvel_account_service.h"
#include "app/core/liveness.h"
#include "app/vault/quorvel_vault_binding.h"
#include "app/vault/vault_pin.h"
#include "app/vault_account/account_vault_directory.h"
#include "app/vault_account/account_vault_recovery.h"
#include "app/vault_account/vault_branch.h"

namespace quorvel {

class VaultRepository;

// The Vault page's fields about the account's Vault.
struct VaultAccountLinkState {
    // The account has another Vault and this one may be merged into it.
    bool mergeCandidate = false;
    bool busy = false;
    // The session generation in which the user was asked for the account Vault's PIN.
    std::optional<int> lastMergeSession;
    std::optional<QuorvelVaultBinding> binding;
    bool accountLinked = false;
    bool accountRecoveryReady = false;
    bool awaitingOriginal = false;
    VaultPinFormat pinFormat = VaultPinFormat::digits4;
    // The status line's text key; empty when none.
    QString statusKey;
};

// What the merge needs of the page.
struct VaultAccountMergePage {
    VaultAccountLinkState* state = nullptr;
    // Holds while the page, and so `state`, lives.
    Liveness::Token alive;
    std::function<int()> sessionGeneration;
    // After every change of `state`: redraw.
    std::function<void()> changed;
    // Asks the PIN of the account's Vault; none when cancelled.
    std::function<QCoro::Task<std::optional<QString>>()> askOriginalPin;
    // Arms the page's 15-second account retry.
    std::function<void()> armAccountRetry;
    // The merge succeeded: the synchronisation should pull at once.
    std::function<void()> merged;
};

struct VaultAccountMergeServices {
    QuorvelAccountService* accounts = nullptr;
    std::shared_ptr<VaultRepository> vault;
    KeychainQuorvelVaultBindingStore bindings;
    std::shared_ptr<const SupabaseAccountVaultDirectory> directory;
    std::shared_ptr<const AccountVaultRecoveryCoordinator> recovery;
    // The backend project's origin (https), kept in the binding and the device record.
    QString projectOrigin;
    // Tests: sees every branch buffer loaded here once it is wiped.
    VaultBranchWipeHook branchWiped;
};

// Runs one merge; never throws. `localPin` is the PIN typed for this unlock, none
// after a resume or a retry (the account Vault's PIN is then always asked).
QCoro::Task<void> mergeLocalVaultIntoAccount(VaultAccountMergePage page, VaultAccountMergeServices services,
                                             std::optional<QString> localPin);

}  // namespace quorvel
