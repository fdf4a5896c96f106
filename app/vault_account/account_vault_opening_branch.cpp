/*
 * Looks for the device's branch that opens a directory entry, password branch first, and hands its
 * ownership to the caller. The entry is held by value across the waits, but the recovery
 * coordinator is a reference and must live until the task ends.
 */
#include "app/vault_account/account_vault_opening_branch.h"

#include <QPointer>

#include "app/core/errors.h"

namespace quorvel {

// Tasks are made in statements of their own and awaited by name (see background.h);
// the account service is touched after a wait only while it lives.

QCoro::Task<OwnedVaultBranch> accountVaultOpeningBranch(QuorvelAccountService& accounts,
                                                        const AccountVaultRecoveryCoordinator& recovery,
                                                        AccountVaultDirectoryEntry entry,
                                                        VaultBranchWipeHook branchWiped) {
    QPointer<QuorvelAccountService> service(&accounts);
    auto loadingAccount = accounts.loadVaultBranchForCurrentAccount();
    OwnedVaultBranch account(co_await loadingAccount, branchWiped);
    bool accountFailed = false;
    if (account) {
        if (recovery.canOpen(entry, *account)) co_return account;
        // Let go before the pairing branch is loaded, so it is not held through that wait.
        account.release();
        accountFailed = true;
    }
    if (!service) throw StateError(QStringLiteral("La cuenta de la Bóveda cambió."));
    auto loadingPairing = service->loadPairingVaultBranchForCurrentAccount(entry.vaultId());
    OwnedVaultBranch pairing(co_await loadingPairing, branchWiped);
    if (pairing) {
        if (recovery.canOpen(entry, *pairing)) co_return pairing;
        pairing.release();
    } else if (!accountFailed) {
        co_return OwnedVaultBranch();
    }
    // Reached when a loaded branch failed: for example, a password branch that opens nothing and
    // no pairing branch gives an empty result if every envelope needs pairing, otherwise the
    // error.
    if (entry.requiresDevicePairing()) co_return OwnedVaultBranch();
    throw StateError(QStringLiteral("The account Vault key did not open its envelope."));
}

}  // namespace quorvel
