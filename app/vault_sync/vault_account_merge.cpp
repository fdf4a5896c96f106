/*
 * Moves an unlocked local Vault over to the Vault already registered for the signed-in account,
 * then binds the device to it. A quiet first phase checks account, binding and directory entry and
 * ends without a failure message unless the binding belongs to another account. The second phase
 * marks the page busy, reads those facts again, opens the account's record through a branch,
 * migrates with the local PIN or an asked one, and writes the binding. Failures there become a
 * status key, and one common ending clears the busy flag and either reports the merge or arms a
 * retry.
 */
#include "app/vault_sync/vault_account_merge.h"

#include <QPointer>

#include "app/account/quorvel_account_errors.h"
#include "app/core/errors.h"
#include "app/vault/vault_exceptions.h"
#include "app/vault/vault_repository.h"
#include "app/vault_account/account_vault_opening_branch.h"
#include "app/vault_sync/supabase_vault_snapshot_store.h"

namespace quorvel {

// Tasks are made in statements of their own and awaited by name (see background.h).
// After each wait the page's state is touched only while the page lives and its
// session generation is the captured one.

namespace {

// The page went away, was locked or held: nothing more is shown.
struct Stopped {};

const QString kWorking = QStringLiteral("vault.accountMergeWorking");

}  // namespace

QCoro::Task<void> mergeLocalVaultIntoAccount(VaultAccountMergePage page, VaultAccountMergeServices services,
                                             std::optional<QString> localPin) {
    VaultAccountLinkState* const state = page.state;
    const std::shared_ptr<VaultRepository> vault = services.vault;
    if (!page.alive || !state || !vault || !state->mergeCandidate || state->busy || !vault->isUnlocked()) co_return;
    const int generation = page.sessionGeneration();
    if (!services.accounts || !services.directory || !services.recovery) co_return;
    // The service can be destroyed during a wait; the QPointer then turns null and current()
    // becomes false, so it is dereferenced only after a check.
    const QPointer<QuorvelAccountService> accounts(services.accounts);
    const QString origin = services.projectOrigin;
    const auto current = [&] {
        return page.alive && page.sessionGeneration() == generation && vault->isUnlocked() && accounts;
    };

    // The account, the device's binding and the account's entry; failures end the
    // merge without a trace.
    QString owner;
    std::optional<AccountVaultDirectoryEntry> entry;
    try {
        auto loadingAccount = accounts->loadCurrentAccount();
        const std::optional<QuorvelAccount> account = co_await loadingAccount;
        if (!account || !account->emailConfirmed || !current()) co_return;
        owner = account->id;
        auto loadingBinding = services.bindings.load();
        const std::optional<QuorvelVaultBinding> binding = co_await loadingBinding;
        if (!current()) co_return;
        // A device with no binding passes. One bound to another project or owner stops here,
        // before the busy flag is set, and stays a merge candidate.
        if (binding && (binding->projectOrigin() != origin || binding->ownerUserId() != owner)) {
            state->statusKey = QStringLiteral("vault.quorvelWrongAccount");
            if (page.changed) page.changed();
            co_return;
        }
        auto loadingEntry = services.directory->load(owner);
        entry = co_await loadingEntry;
        // An entry that names the local Vault's own id leaves nothing to merge.
        if (!current() || !entry || entry->vaultId() == vault->vaultId()) co_return;
    } catch (...) {
        co_return;
    }
    // The first test of these flags was made before several waits, so a second call may have
    // passed it too. No wait lies between this test and setting busy, so only one run gets
    // through.
    if (state->busy || !state->mergeCandidate) co_return;
    state->busy = true;
    state->statusKey = kWorking;
    if (page.changed) page.changed();

    const QString accountVaultId = entry->vaultId();
    // Declared outside the try block so that the ending can release it whichever step threw.
    OwnedVaultBranch branch;
    bool succeeded = false;
    bool cancelled = false;
    bool stopped = false;
    std::optional<QString> failureKey;
    try {
        const auto check = [&] {
            if (!current()) throw Stopped();
        };
        // The entry is read again now that the run is marked busy. If it named Vault A before and
        // names B or nothing now, the run fails with the retry text instead of merging into the
        // wrong Vault.
        auto reloading = services.directory->load(owner);
        const std::optional<AccountVaultDirectoryEntry> again = co_await reloading;
        check();
        if (!again || again->vaultId() != accountVaultId) throw StateError(QStringLiteral("Vault descriptor changed"));

        const SupabaseVaultSnapshotStore store(*accounts->sharedClient(), *accounts, owner, origin);
        auto verifying = store.verifyAccount();
        co_await verifying;
        check();
        auto listing = store.list(accountVaultId);
        const std::vector<VaultCloudSnapshot> snapshots = co_await listing;
        check();
        // An account Vault without a single listed snapshot is not merged into; the local Vault
        // stays as it is.
        if (snapshots.empty()) throw StateError(QStringLiteral("Canonical encrypted snapshot unavailable"));

        auto rereadingBinding = services.bindings.load();
        const std::optional<QuorvelVaultBinding> binding = co_await rereadingBinding;
        check();
        const std::optional<QuorvelAccount> signedIn = accounts->currentAccount();
        if (!signedIn || signedIn->id != owner ||
            (binding && (binding->projectOrigin() != origin || binding->ownerUserId() != owner))) {
            throw StateError(QStringLiteral("Account or local Vault binding changed."));
        }

        auto finding = accountVaultOpeningBranch(*accounts, *services.recovery, *entry, services.branchWiped);
        branch = co_await finding;
        check();
        // Finding no branch is not an exception: the key is set, the Vault is untouched and
        // mergeCandidate stays true, so a later attempt is possible.
        if (!branch) {
            failureKey = QStringLiteral("vault.autoAwaitOriginal");
        } else {
            // The record is all that is needed from the branch, which is released before the PIN
            // question so that it is not held while the user types.
            const QString record = services.recovery->openPortableRecord(*entry, *branch);
            branch.release();

            // The account Vault's PIN: the local one when it opens the record, else asked once.
            const auto ask = [&]() -> QCoro::Task<std::optional<QString>> {
                // Marks this session as having asked, which keeps the ending from arming a retry
                // that would ask again.
                state->lastMergeSession = generation;
                auto asking = page.askOriginalPin();
                std::optional<QString> typed = co_await asking;
                if (!typed) {
                    // No answer counts as a cancellation only while the page is still current; a
                    // page that was locked or closed also ends in Stopped, but without the
                    // conflict text.
                    cancelled = current();
                    throw Stopped();
                }
                check();
                co_return typed;
            };
            if (!localPin) {
                auto asking = ask();
                const std::optional<QString> typed = co_await asking;
                auto migrating =
                    vault->migrateUnlockedLocalVaultFromAccountRecord(accountVaultId, *typed, owner, record, origin);
                co_await migrating;
            } else {
                // A co_await is not allowed inside a catch handler, so the handler only sets this
                // flag and the question follows after it.
                bool otherPin = false;
                try {
                    // The local PIN is tried for both the local Vault and the account's record. In
                    // the second attempt only the PIN for the record changes.
                    auto migrating = vault->migrateLocalVaultFromAccountRecord(*localPin, accountVaultId, *localPin,
                                                                               owner, record, origin);
                    co_await migrating;
                } catch (const VaultWrongPinException&) {
                    otherPin = true;
                }
                if (otherPin) {
                    check();
                    auto asking = ask();
                    const std::optional<QString> typed = co_await asking;
                    auto migrating = vault->migrateLocalVaultFromAccountRecord(*localPin, accountVaultId, *typed,
                                                                               owner, record, origin);
                    co_await migrating;
                }
            }
            // The Vault is the account's now: it is bound whatever happened to the
            // page meanwhile, or it could never synchronise.
            auto readingFormat = vault->configuredPinFormat();
            const std::optional<VaultPinFormat> format = co_await readingFormat;
            const QuorvelVaultBinding next({origin, owner, accountVaultId, true, false});
            if (!binding) {
                auto writing = services.bindings.bind(next);
                co_await writing;
            } else {
                // The binding read earlier in this run is passed along as the one being replaced.
                auto replacing = services.bindings.replaceAfterVerifiedMigration(*binding, next);
                co_await replacing;
            }
            // From here on only page state is written. Stopping at this point leaves the Vault
            // migrated and bound.
            check();
            const bool pairingOnly = entry->requiresDevicePairing();
            state->pinFormat = format.value_or(state->pinFormat);
            state->binding = next;
            state->accountLinked = true;
            state->accountRecoveryReady = !pairingOnly;
            state->awaitingOriginal = pairingOnly;
            state->mergeCandidate = false;
            state->statusKey = pairingOnly ? QStringLiteral("vault.autoUpdateFailed") : QStringLiteral("vault.pendingChanges");
            if (page.changed) page.changed();
            succeeded = true;
        }
    } catch (const Stopped&) {
        stopped = true;
    } catch (const VaultWrongPinException&) {
        // A wrong local PIN in the first attempt was handled above, so this comes from an attempt
        // made with an asked PIN.
        failureKey = QStringLiteral("vault.accountMergeWrongPin");
    } catch (const QuorvelAccountException& error) {
        failureKey = error.code() == QuorvelAccountErrorCode::invalidCredentials
                         ? QStringLiteral("vault.accountPasswordInvalid")
                         : QStringLiteral("vault.accountMergeRetry");
    } catch (...) {
        failureKey = QStringLiteral("vault.accountMergeRetry");
    }

    // The ending.
    branch.release();
    // A page in a later session is left alone, busy flag included, since that flag may now belong
    // to another run.
    if (!page.alive || page.sessionGeneration() != generation) co_return;
    if (cancelled) {
        // Nothing was merged: the page is back in the conflict it was in.
        state->statusKey = QStringLiteral("vault.accountVaultConflict");
    } else if (failureKey && !stopped) {
        state->statusKey = *failureKey;
    }
    // Cleared before the callbacks, so that work they start does not find the page busy.
    state->busy = false;
    if (page.changed) page.changed();
    if (succeeded) {
        if (page.merged) page.merged();
    } else if (state->lastMergeSession != generation && page.armAccountRetry) {
        // With generation 7, a run that failed before asking for a PIN still has an older
        // lastMergeSession and arms the retry; one that asked has 7 there and does not.
        page.armAccountRetry();
    }
}

}  // namespace quorvel
