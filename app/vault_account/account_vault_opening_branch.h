#pragma once
// The branch secret of this device that opens the account's Vault directory entry:
// the account password branch when it opens the entry, else the pairing branch of the
// entry's Vault when that one does. Branches that do not open it are wiped at once.

#include <QCoroTask>

#include "app/account/quorvel_account_service.h"
#include "app/vault_account/account_vault_directory.h"
#include "app/vault_account/account_vault_recovery.h"
#include "app/vault_account/vault_branch.h"

namespace quorvel {

// The opening branch, or an empty one when this device holds none that opens the
// entry and nothing says one should (no account branch, or every envelope needs
// device pairing). StateError "The account Vault key did not open its envelope."
// when a branch of this device was meant to open it and does not.
QCoro::Task<OwnedVaultBranch> accountVaultOpeningBranch(QuorvelAccountService& accounts,
                                                        const AccountVaultRecoveryCoordinator& recovery,
                                                        AccountVaultDirectoryEntry entry,
                                                        VaultBranchWipeHook branchWiped = {});

}  // namespace quorvel
