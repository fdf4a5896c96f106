/*
 * Brings the account's portable PIN record to a Vault store that is still locked. One coroutine
 * loads the account, compares the device's binding with the configured Vault, loads the directory
 * entry, opens it with the password branch or else the pairing branch, and passes the record to
 * the repository. Conditions that leave nothing to do end it with false; once the event watch
 * runs, a lost condition raises the cancellation error instead. Because every wait can let the
 * account, the repository or the lock state change, the checks are repeated after the waits.
 */
#include "app/vault_account/account_vault_locked_pin_refresh.h"

#include <QCoreApplication>
#include <coroutine>

#include "app/core/errors.h"
#include "app/core/time_limit.h"
#include "app/vault/vault_repository.h"
#include "app/vault_account/account_vault_recovery.h"

namespace quorvel {

namespace {

// Any account event after the start supersedes the refresh; the subscription ends
// with the refresh.
class AccountEventWatch {
public:
    // The lambda shares ownership of the flag, so it never writes to a dead coroutine frame. With
    // the service as context object, Qt also drops the connection when the service is destroyed.
    AccountEventWatch(QuorvelAccountService* accounts, std::shared_ptr<bool> superseded) {
        connection_ = QObject::connect(accounts, &AccountService::accountChanges, accounts,
                                       [superseded](const std::optional<QuorvelAccount>&) { *superseded = true; });
    }
    ~AccountEventWatch() { QObject::disconnect(connection_); }
    // A copy's destructor would end the subscription while the original still relies on it.
    AccountEventWatch(const AccountEventWatch&) = delete;
    AccountEventWatch& operator=(const AccountEventWatch&) = delete;

private:
    QMetaObject::Connection connection_;
};

// Resumes after the events already posted: the account service publishes the account
// it loaded through a queued call, which must not count as a later account event.
struct AfterPostedEvents {
    bool await_ready() const noexcept { return false; }
    // Qt delivers events of equal priority posted to one thread in the order of posting, so a
    // resume queued now runs behind those already waiting there.
    void await_suspend(std::coroutine_handle<> handle) const {
        QMetaObject::invokeMethod(
            QCoreApplication::instance(), [handle] { handle.resume(); }, Qt::QueuedConnection);
    }
    void await_resume() const noexcept {}
};

}  // namespace

// The clock is held as a plain pointer and copied into each refresh, so a clock passed in must
// outlive the refreshes that are running.
AccountVaultLockedPinRefreshCoordinator::AccountVaultLockedPinRefreshCoordinator(
    QuorvelAccountService* accounts, std::shared_ptr<const KeychainQuorvelVaultBindingStore> bindings,
    std::shared_ptr<const SupabaseAccountVaultDirectory> directory, QString projectOrigin, Options options)
    : context_{accounts,
               std::move(bindings),
               std::move(directory),
               std::move(projectOrigin),
               options.stepLimit,
               options.clock ? options.clock : &systemClock(),
               options.codec ? std::move(options.codec) : std::make_shared<const AccountVaultEnvelopeCodec>(),
               std::move(options.branchWiped)} {}

QCoro::Task<bool> AccountVaultLockedPinRefreshCoordinator::refresh(std::function<bool()> isCurrent,
                                                                  VaultRepository* repository) {
    // The body is static and gets its own copy of the context, so a running refresh does not
    // depend on this coordinator staying alive.
    return refreshBody(context_, std::move(isCurrent), repository);
}

// Tasks are made in statements of their own and awaited by name (see background.h).

QCoro::Task<bool> AccountVaultLockedPinRefreshCoordinator::refreshBody(Context context,
                                                                       std::function<bool()> isCurrent,
                                                                       VaultRepository* repository) {
    if (!repository || !isCurrent || !isCurrent() || repository->isUnlocked() || !context.accounts) co_return false;
    // Taken before the first wait: from here on the raw repository pointer is used after a wait
    // only once this token says it still lives.
    const Liveness::Token repositoryAlive = repository->livenessToken();

    auto loading = context.accounts->loadCurrentAccount();
    auto limitedAccount = withTimeLimit(std::move(loading), *context.clock, context.stepLimit);
    const std::optional<std::optional<QuorvelAccount>> loaded = co_await limitedAccount;
    // An empty outer optional means the time ran out; an empty inner one means nobody is signed
    // in, which ends in false below.
    if (!loaded) throw TimeoutError();
    co_await AfterPostedEvents();
    if (!repositoryAlive || !isCurrent() || repository->isUnlocked() || !context.accounts || !*loaded ||
        !(*loaded)->emailConfirmed) {
        co_return false;
    }
    const QString owner = (*loaded)->id;
    auto superseded = std::make_shared<bool>(false);
    const AccountEventWatch watch(context.accounts.data(), superseded);

    // Captures by copy, so the predicate stays usable wherever it is handed on. The token is
    // tested before the repository is touched, and the service pointer before currentAccount().
    const std::function<bool()> current = [=] {
        if (*superseded || !context.accounts || !repositoryAlive || repository->isUnlocked() || !isCurrent()) {
            return false;
        }
        const std::optional<QuorvelAccount> account = context.accounts->currentAccount();
        return account && account->id == owner && account->emailConfirmed;
    };
    const auto check = [&current] {
        if (!current()) throw StateError(QStringLiteral("Vault PIN refresh was cancelled."));
    };

    check();
    auto loadingBinding = context.bindings->load();
    const std::optional<QuorvelVaultBinding> binding = co_await loadingBinding;
    check();
    auto readingVaultId = repository->configuredVaultId();
    const std::optional<QString> vaultId = co_await readingVaultId;
    check();
    // Without a binding that matches account, project origin and Vault id alike, the directory is
    // not even asked.
    if (!binding || !vaultId || !binding->matches(owner, context.projectOrigin, *vaultId)) co_return false;

    auto loadingEntry = context.directory->load(owner);
    auto limitedEntry = withTimeLimit(std::move(loadingEntry), *context.clock, context.stepLimit);
    const std::optional<std::optional<AccountVaultDirectoryEntry>> entry = co_await limitedEntry;
    if (!entry) throw TimeoutError();
    check();
    if (!*entry || (*entry)->ownerId() != owner || (*entry)->vaultId() != *vaultId) co_return false;

    const AccountVaultRecoveryCoordinator recovery(
        context.accounts.data(), context.directory,
        AccountVaultRecoveryCoordinator::Options{context.codec, context.branchWiped});
    std::optional<QString> record;
    {
        auto loadingBranch = context.accounts->loadVaultBranchForCurrentAccount();
        OwnedVaultBranch branch(co_await loadingBranch, context.branchWiped);
        // Stands outside the try below, so that a cancellation is not mistaken for a branch that
        // does not open the entry.
        check();
        if (branch) {
            try {
                record = recovery.openPortableRecord(**entry, *branch);
            } catch (const std::exception&) {
                // The pairing branch is tried instead.
            }
        }
    }
    check();
    if (!record) {
        auto loadingPairing = context.accounts->loadPairingVaultBranchForCurrentAccount(*vaultId);
        OwnedVaultBranch pairing(co_await loadingPairing, context.branchWiped);
        check();
        if (!pairing) co_return false;
        // No branch is left to try after this one, so a failure to open passes to the caller.
        record = recovery.openPortableRecord(**entry, *pairing);
        check();
    }

    auto refreshing =
        repository->refreshAccountPinRecordWhileLocked(*binding, current, owner, *record, context.projectOrigin);
    co_await refreshing;
    // A change noticed here is reported after the store has finished its step; the error does not
    // mean the record was not handed over.
    check();
    co_return true;
}

}  // namespace quorvel
