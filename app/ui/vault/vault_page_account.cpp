// The Vault page's side of the account's Vault: which screen a locked page starts on
// (the PIN pad, possibly for a Vault just provisioned from the account, or the waiting
// screen), the link of an unlocked Vault with the account's directory entry, and the
// page's synchronisation runs with their status line.
//
// Every flow captures the session (and, for loads, the load and the library's access
// generation) and, after each wait, continues only while those still hold; branch
// secrets live in OwnedVaultBranch, zero-filled on every way out.

#include <QFile>
#include <QPointer>
#include <QTimer>
#include <QUrl>

#include "app/account/quorvel_account_errors.h"
#include "app/account/quorvel_account_service.h"
#include "app/core/errors.h"
#include "app/core/file_system.h"
#include "app/core/time_limit.h"
#include "app/data/document_repository.h"
#include "app/ui/vault/vault_page_controller.h"
#include "app/ui/vault/vault_pin_change_offer.h"
#include "app/vault/vault_exceptions.h"
#include "app/vault/vault_repository.h"
#include "app/vault_account/account_vault_directory.h"
#include "app/vault_account/account_vault_envelope.h"
#include "app/vault_account/account_vault_locked_pin_refresh.h"
#include "app/vault_account/account_vault_opening_branch.h"
#include "app/vault_account/account_vault_recovery.h"
#include "app/vault_sync/supabase_vault_realtime_signal.h"
#include "app/vault_sync/supabase_vault_snapshot_store.h"
#include "app/vault_sync/supabase_vault_sync_exception.h"
#include "app/vault_sync/supabase_vault_sync_service.h"

namespace quorvel {

namespace {

// This delay spaces the page's account retries. A load that keeps finding no Vault arms the timer
// again when it ends, so a waiting screen asks the account again about 15 seconds after each
// answer.
constexpr Milliseconds kAccountRetryDelay{15000};
constexpr Milliseconds kConfigurationTimeLimit{15000};

// reconcileFailureStatus compares this text with the message of a sync exception, character for
// character. If the wording here and the thrown wording drift apart, that failure falls back to
// the general retry line instead of asking for the original Vault.
const QString kOtherVaultInAccount = QStringLiteral(
    "La cuenta ya tiene una copia cifrada de otra Bóveda. Abrí primero la Bóveda original en ese dispositivo.");

// A line built from a key can be recognised later by its name, as changesWaitingToSend does with
// isKey. Lines built with VaultStatusLine::message carry finished text instead.
VaultStatusLine key(const char* text) { return VaultStatusLine::key(QString::fromLatin1(text)); }

const char kDamagedVersion[] = "Una versión cifrada está dañada o no pertenece a esta Bóveda.";

}  // namespace

// Rethrows the stored exception so that the catch clauses can sort it by type; the pointer must
// therefore hold an exception. Every kind without a line of its own, including unlisted account
// codes, ends as vault.accountVaultRetry, so the caller gets a line for any failure.
VaultStatusLine VaultPageController::reconcileFailureStatus(std::exception_ptr failure) {
    try {
        std::rethrow_exception(failure);
    } catch (const VaultAccountMismatchException&) {
        return key("vault.accountVaultConflict");
    } catch (const QuorvelAccountException& error) {
        switch (error.code()) {
            case QuorvelAccountErrorCode::invalidCredentials: return key("vault.accountPasswordInvalid");
            case QuorvelAccountErrorCode::signedOut:
            case QuorvelAccountErrorCode::emailVerificationRequired: return key("vault.quorvelSignInFirst");
            case QuorvelAccountErrorCode::network:
            case QuorvelAccountErrorCode::backendUnavailable: return key("vault.accountConnectionFailed");
            case QuorvelAccountErrorCode::legacyMigrationRequired:
            case QuorvelAccountErrorCode::vaultMigrationRequired: return key("vault.upgradeAccountPassword");
            case QuorvelAccountErrorCode::vaultCredentialUnavailable: return key("vault.accountCredentialUnavailable");
            default: return key("vault.accountVaultRetry");
        }
    } catch (const SupabaseVaultSyncException& error) {
        // The exception is told apart by its text alone here, so only the exact "other Vault"
        // message leads to vault.openOriginalFirst.
        return error.message() == kOtherVaultInAccount ? key("vault.openOriginalFirst") : key("vault.accountVaultRetry");
    } catch (...) {
        return key("vault.accountVaultRetry");
    }
}

namespace {

// The directory gets the service as a plain pointer, so the service has to outlive every directory
// and coordinator built on it.
std::shared_ptr<const SupabaseAccountVaultDirectory> directoryFor(QuorvelAccountService& service) {
    return std::make_shared<const SupabaseAccountVaultDirectory>(service.sharedClient(), &service);
}

// An absent file is an ordinary answer (nullopt), while a file that exists but cannot be opened
// throws. afterUnlockBody relies on the difference: both leave the restore pending, but only the
// first lets it go on to try the next marker name.
std::optional<QString> readSmallFile(const QString& path) {
    QFile file(path);
    if (!file.exists()) return std::nullopt;
    if (!file.open(QIODevice::ReadOnly)) throw VaultStorageException();
    // A marker holds one binding's encoding: anything larger is not ours.
    const QByteArray bytes = file.read(65536);
    return QString::fromUtf8(bytes);
}

}  // namespace

// ---- account helpers ------------------------------------------------------------------------

QuorvelAccountService* VaultPageController::accountService() const {
    // Null stands both for a build without an account Vault and for a missing service, so callers
    // need one check before they use the pointer.
    return environment_.accountVaultConfigured ? environment_.accountService : nullptr;
}

// The origin is taken from the environment's override first, then from the running service's
// configuration, then from the process environment. Bindings are compared with this value, so it
// must come out the same for the whole life of a binding.
QString VaultPageController::projectOrigin() const {
    if (environment_.projectOrigin) return environment_.projectOrigin();
    if (QuorvelAccountService* service = accountService()) return vaultProjectOrigin(service->config().projectUrl());
    return vaultProjectOrigin(QuorvelAccountConfig::fromEnvironment().projectUrl());
}

QString VaultPageController::vaultProjectOrigin(const QString& projectUrl) {
    // Bindings and device records name their project by an https origin only. A project
    // served over plain http on the loopback address (a local backend) is named by its
    // host and port under https: the name is compared, never contacted.
    const QUrl url(projectUrl, QUrl::StrictMode);
    if (!url.isValid() || url.scheme() != QLatin1String("http") || !isLoopbackHost(url.host())) return projectUrl;
    QUrl named = url;
    named.setScheme(QStringLiteral("https"));
    return named.toString(QUrl::FullyEncoded);
}

std::shared_ptr<AccountVaultRecoveryCoordinator> VaultPageController::recoveryFor(QuorvelAccountService& service) const {
    return std::make_shared<AccountVaultRecoveryCoordinator>(&service, directoryFor(service));
}

QString VaultPageController::markerDirectory() const { return joinPath(library_.rootDirectory(), "vault-sync"); }

// The name holds both owner and Vault, so a restore finished under one account does not count for
// another account or another Vault on the same device.
QString VaultPageController::accountMarkerPath(const QuorvelVaultBinding& binding) const {
    return joinPath(markerDirectory(), QStringLiteral("quorvel-initial-recovery-") + binding.ownerUserId() +
                                           QLatin1Char('-') + binding.vaultId() + QStringLiteral(".done"));
}

// Finds the secret that opens the entry's envelope. The result may be empty without any exception,
// and both callers treat that as "this account cannot open it yet" and not as a failure.
QCoro::Task<OwnedVaultBranch> VaultPageController::openingBranchFor(
    std::shared_ptr<AccountVaultRecoveryCoordinator> recovery, AccountVaultDirectoryEntry entry) {
    QuorvelAccountService* service = accountService();
    if (!service) throw StateError(QStringLiteral("La cuenta PDF QUORVEL no está disponible."));
    auto finding = accountVaultOpeningBranch(*service, *recovery, std::move(entry));
    OwnedVaultBranch branch = co_await finding;
    co_return branch;
}

// ---- configuration load ------------------------------------------------------------------------

QCoro::Task<void> VaultPageController::loadConfiguration() {
    auto running = runConfigurationLoad();
    co_await running;
}

QCoro::Task<void> VaultPageController::runConfigurationLoad() {
    QPointer<VaultPageController> self(this);
    // Raising the counter makes every earlier load stale: its stillCurrent turns false at the next
    // check, so when two loads overlap only the newer one writes to the page.
    const int load = ++loadGeneration_;
    const int session = sessionGeneration_;
    const std::int64_t access = library_.accessGeneration();
    // A known "no Vault" keeps its waiting screen while the account is asked again.
    if (!resumedFromLease_ && hasPin_ != false) hasPin_.reset();
    loadFailed_ = false;
    emitChanged();
    // The page pointer is tested first because the other conditions read through it. A load also
    // ends when the page leaves the foreground, the library's access changes, or the signed-in
    // account is no longer the one the page was entered with.
    const std::function<bool()> stillCurrent = [self, load, session, access] {
        return self && self->loadGeneration_ == load && self->sessionGeneration_ == session && self->inForeground_ &&
               self->library_.accessGeneration() == access && self->libraryAccessible() &&
               self->signedInAccountId() == self->accountIdAtEntry_;
    };
    try {
        auto asking = withTimeLimit(vault_->isConfigured(), clock_, kConfigurationTimeLimit);
        const std::optional<bool> answer = co_await asking;
        // Staleness is checked before the missing answer, so a load that was replaced while it
        // waited ends silently instead of reporting a timeout for a screen that has moved on.
        if (!stillCurrent()) co_return;
        if (!answer) throw TimeoutError();
        bool configured = *answer;

        // Only a locked Vault that already exists here is refreshed. This runs before the PIN
        // format is read below, so if the refresh changes the format, the pad shows the new one.
        if (configured && !isUnlocked() && accountVaultAvailable()) {
            try {
                QuorvelAccountService& service = *accountService();
                AccountVaultLockedPinRefreshOptions options;
                options.clock = &clock_;
                AccountVaultLockedPinRefreshCoordinator refresher(&service, bindingStore_, directoryFor(service),
                                                                  projectOrigin(), options);
                auto refreshing = refresher.refresh(stillCurrent, vault_.get());
                co_await refreshing;
            } catch (...) {
                // The local record still opens the Vault.
            }
            if (!stillCurrent()) co_return;
        }
        // Without this throw, a device with no Vault would fall through to PinStage::create while
        // the account cannot be asked, and the user could start a second Vault beside the
        // account's own. The catch below shows the retry line and arms the timer instead.
        if (!configured && accountVaultConfigured() && !accountVaultAvailable()) {
            throw StateError(QStringLiteral("La cuenta PDF QUORVEL no está disponible."));
        }
        std::optional<VaultAccountStart> reason;
        // The reason comes back through a reference to this frame's local, which stays alive
        // because the call is awaited here. It is set only when the account gave an answer that
        // keeps the page waiting.
        if (!configured && accountVaultAvailable()) {
            auto starting = loadAccountStart(load, stillCurrent, reason);
            configured = co_await starting;
            if (!stillCurrent()) co_return;
        }
        std::optional<VaultPinFormat> stored;
        if (configured) {
            auto reading = vault_->configuredPinFormat();
            stored = co_await reading;
            if (!stillCurrent()) co_return;
        }
        hasPin_ = configured;
        loadFailed_ = false;
        pinError_.clear();
        accountStart_ = configured ? std::nullopt : reason;
        // Any finished load withdraws an earlier confirmation to create a new Vault. That is why
        // confirmCreateNewVault cancels the pending retry before it shows the pad.
        createNewConfirmed_ = false;
        if (!isUnlocked()) {
            // An existing Vault that reports no format is taken to have a four-digit PIN, while a
            // new one starts with six. An unlocked Vault keeps its format and stage, since the pad
            // is not what the user is looking at.
            pinFormat_ = configured ? stored.value_or(VaultPinFormat::digits4) : VaultPinFormat::digits6;
            pinStage_ = configured ? PinStage::unlock : PinStage::create;
        }
        emitChanged();
        if (configured) {
            cancelAccountRetry();
        } else {
            scheduleAccountRetry(true);
        }
        // The flag is read before it is cleared. A Vault that came back still unlocked has skipped
        // afterUnlock, and gets it only now that its store has confirmed it is configured.
        const bool owesAfterUnlock = configured && resumedFromLease_ && isUnlocked();
        resumedFromLease_ = false;
        if (owesAfterUnlock) {
            startIdleTimer();
            afterUnlock(std::nullopt);
        }
    } catch (...) {
        // A failure of a stale load is dropped without touching the page, because a newer load or
        // session owns the state by then.
        if (!stillCurrent()) co_return;
        // A Vault taken from the route grace whose store cannot be confirmed is closed.
        if (resumedFromLease_) {
            resumedFromLease_ = false;
            hasPin_.reset();
            lockVault();
        }
        // hasPin_ is not set to false here, since a failed question is not the answer "no Vault".
        // onAccountRetry uses loadFailed_ to ask again in this case.
        loadFailed_ = true;
        pinError_ = QStringLiteral("vault.openRetry");
        emitChanged();
        scheduleAccountRetry(true);
    }
}

// Answers true only once a local Vault has been provisioned from the account. False comes either
// with a reason for the waiting screen or, when the load went stale, without one; the caller
// checks stillCurrent before it looks at either.
QCoro::Task<bool> VaultPageController::loadAccountStart(int load, std::function<bool()> stillCurrent,
                                                        std::optional<VaultAccountStart>& reason) {
    Q_UNUSED(load);
    QuorvelAccountService& service = *accountService();
    auto loadingAccount = service.loadCurrentAccount();
    const std::optional<QuorvelAccount> account = co_await loadingAccount;
    if (!stillCurrent()) co_return false;
    if (!account) {
        reason = VaultAccountStart::signIn;
        co_return false;
    }
    std::shared_ptr<AccountVaultRecoveryCoordinator> recovery = recoveryFor(service);
    std::shared_ptr<const SupabaseAccountVaultDirectory> directory = directoryFor(service);
    auto loadingEntry = directory->load(account->id);
    std::optional<AccountVaultDirectoryEntry> entry = co_await loadingEntry;
    if (!stillCurrent()) co_return false;
    if (!entry) {
        auto readingBranch = service.loadVaultBranchForCurrentAccount();
        std::optional<SecretBytes> branchBytes = co_await readingBranch;
        OwnedVaultBranch branch(std::move(branchBytes), {});
        reason = VaultAccountStart::waitingSource;
        co_return false;
    }
    // From here on the entry returned by the promotion is used, not the one loaded above, because
    // the promotion may change whether device pairing is still required.
    auto promoting = recovery->promotePairedVaultToPasswordRecovery(*entry);
    AccountVaultDirectoryEntry promoted = co_await promoting;
    if (!stillCurrent()) co_return false;
    auto finding = openingBranchFor(recovery, promoted);
    OwnedVaultBranch branch = co_await finding;
    if (!stillCurrent()) co_return false;
    // No branch means the entry cannot be opened with what this sign-in offers. An entry that
    // still requires pairing sends the user to pairByEmail, any other to upgradePassword.
    if (!branch) {
        reason = promoted.requiresDevicePairing() ? VaultAccountStart::pairByEmail : VaultAccountStart::upgradePassword;
        co_return false;
    }
    const QString origin = projectOrigin();
    SupabaseVaultSnapshotStore store(service.client(), service, account->id, origin);
    auto verifying = store.verifyAccount();
    co_await verifying;
    if (!stillCurrent()) co_return false;
    auto listing = store.list(promoted.vaultId());
    const std::vector<VaultCloudSnapshot> snapshots = co_await listing;
    if (!stillCurrent()) co_return false;
    // Checked before provisioning, so that an entry without any encrypted copy leaves nothing
    // behind on the device: the load fails and is retried, rather than giving the user a Vault
    // with a PIN and no contents to fetch.
    if (snapshots.empty()) throw StateError(QStringLiteral("Falta la copia cifrada de la Bóveda."));
    const QString record = recovery->openPortableRecord(promoted, *branch);
    // The branch is needed only to open the record, so it is wiped before the next wait and not
    // held while the Vault is being provisioned.
    branch.release();
    auto provisioning = vault_->provisionFromAccountRecord(promoted.vaultId(), account->id, record, origin);
    co_await provisioning;
    co_return true;
}

// ---- account retry ----------------------------------------------------------------------------

void VaultPageController::scheduleAccountRetry(bool needsConfiguration) {
    // There is one timer and one flag, so the latest call decides what the retry does: a
    // configuration retry followed by a link retry ends as a link retry. Nothing is armed in the
    // background.
    if (!accountVaultConfigured() || !inForeground_) return;
    accountRetryNeedsConfiguration_ = needsConfiguration;
    accountRetryArmed_ = true;
    accountRetryTimer_.start(kAccountRetryDelay);
}

void VaultPageController::cancelAccountRetry() {
    accountRetryArmed_ = false;
    accountRetryTimer_.stop();
}

void VaultPageController::onAccountRetry() {
    // Cleared before the work starts, so that a load or reconciliation started below can arm the
    // next retry itself.
    accountRetryArmed_ = false;
    if (!inForeground_) return;
    if (accountRetryNeedsConfiguration_) {
        // A failed first load has no answer yet: it is asked again too.
        if (hasPin_ == false || (loadFailed_ && !isUnlocked())) loadConfiguration();
        return;
    }
    // A link that is only paired still counts as unfinished: it is tried again until both flags
    // are set. No PIN is passed along, as it is known only right after an unlock.
    if (isUnlocked() && !(accountLinked_ && accountRecoveryReady_)) reconcileAccountVault(sessionGeneration_);
}

// ---- waiting screen actions --------------------------------------------------------------------

QCoro::Task<void> VaultPageController::openQuorvelAccount() {
    QPointer<VaultPageController> self(this);
    // The Vault is locked before the account page opens, so it does not stay open behind a page
    // where the user may change accounts.
    lockVault();
    if (environment_.openAccountPage) {
        auto opening = environment_.openAccountPage();
        co_await opening;
    }
    // hasPin_ has three states, and this test also leaves when it is unknown (empty != false is
    // true). Only a page that knows it has no Vault adopts the new account and loads again.
    if (!self || self->hasPin_ != false) co_return;
    // The user may have signed in (or switched accounts) there on purpose: the locked
    // page without a Vault now belongs to that account.
    self->accountIdAtEntry_ = self->signedInAccountId();
    self->loadConfiguration();
}

// The user's yes is not enough by itself: the account is asked again, and the pad opens only if
// someone is signed in, the account yields a branch and its directory still has no entry. If one
// of these no longer holds, the page reloads and shows the screen that fits.
QCoro::Task<void> VaultPageController::confirmCreateNewVault() {
    QPointer<VaultPageController> self(this);
    if (!environment_.confirmCreateNewVault) co_return;
    auto asking = environment_.confirmCreateNewVault();
    const bool confirmed = co_await asking;
    if (!confirmed || !self || hasPin_ != false) co_return;
    try {
        QuorvelAccountService* service = accountService();
        if (!service) {
            loadConfiguration();
            co_return;
        }
        auto loadingAccount = service->loadCurrentAccount();
        const std::optional<QuorvelAccount> account = co_await loadingAccount;
        if (!self) co_return;
        if (!account) {
            loadConfiguration();
            co_return;
        }
        auto readingBranch = service->loadVaultBranchForCurrentAccount();
        std::optional<SecretBytes> branchBytes = co_await readingBranch;
        OwnedVaultBranch branch(std::move(branchBytes), {});
        if (!self) co_return;
        if (!branch) {
            loadConfiguration();
            co_return;
        }
        // Only the presence of the branch mattered, so it is wiped before the directory is asked.
        branch.release();
        std::shared_ptr<const SupabaseAccountVaultDirectory> directory = directoryFor(*service);
        auto loadingEntry = directory->load(account->id);
        const std::optional<AccountVaultDirectoryEntry> entry = co_await loadingEntry;
        if (!self) co_return;
        if (entry) {
            loadConfiguration();
            co_return;
        }
        createNewConfirmed_ = true;
        // The PIN pad for the new Vault stays until the user is done: no reload now.
        cancelAccountRetry();
        pinError_.clear();
        pinStage_ = PinStage::create;
        pinFormat_ = VaultPinFormat::digits6;
        emitChanged();
    } catch (...) {
        if (self) {
            pinError_ = QStringLiteral("vault.accountVaultRetry");
            emitChanged();
        }
    }
}

// True only when the directory itself answered that there is no entry. A missing service or a
// signed-out account gives false, and a failed request throws to the caller, so a lost connection
// cannot pass for an account without a Vault.
QCoro::Task<bool> VaultPageController::accountStillWithoutVault() {
    QuorvelAccountService* service = accountService();
    if (!service) co_return false;
    auto loadingAccount = service->loadCurrentAccount();
    const std::optional<QuorvelAccount> account = co_await loadingAccount;
    if (!account) co_return false;
    std::shared_ptr<const SupabaseAccountVaultDirectory> directory = directoryFor(*service);
    auto loadingEntry = directory->load(account->id);
    const std::optional<AccountVaultDirectoryEntry> entry = co_await loadingEntry;
    co_return !entry.has_value();
}

// ---- reconciliation ----------------------------------------------------------------------------

void VaultPageController::applyAccountLink(QuorvelVaultBinding binding, bool pairingOnly,
                                           std::optional<VaultPinFormat> format) {
    // An empty format leaves the current pad length as it is.
    if (format) pinFormat_ = *format;
    quorvelBinding_ = std::move(binding);
    accountLinked_ = true;
    // A link made by pairing alone lets the page sync but is not finished. With pairingOnly true,
    // accountRecoveryReady_ is false, the status becomes vault.autoUpdateFailed, and
    // finishReconcile keeps arming the retry.
    accountRecoveryReady_ = !pairingOnly;
    awaitingOriginal_ = pairingOnly;
    mergeCandidate_ = false;
    status_ = key(accountRecoveryReady_ ? "vault.pendingChanges" : "vault.autoUpdateFailed");
    emitChanged();
}

void VaultPageController::setAccountWorkBusy(bool busy) {
    accountWorkBusy_ = busy;
    recomputeBusy();
    emitChanged();
}

// Links the open Vault with the account's directory entry. It ends in one of four ways: linked to
// an entry for this Vault, first upload followed by that link, conflict with an entry for another
// Vault, or a status line saying what is missing. Runs do not overlap, because reconciling_ turns
// a second call away.
QCoro::Task<void> VaultPageController::reconcileAccountVault(int session, std::optional<QString> currentLocalPin) {
    if (!isUnlocked() || reconciling_ || pinChangeOpen_ || !accountVaultConfigured()) co_return;
    // Other work on the page is not interrupted; the link is put off to the retry timer instead.
    if (busy_) {
        scheduleAccountRetry();
        co_return;
    }
    QPointer<VaultPageController> self(this);
    if (!accountVaultAvailable()) {
        if (current(session)) setStatus(key("vault.accountServiceUnavailable"));
        co_return;
    }
    QuorvelAccountService& service = *accountService();
    const auto guarded = [self, session] { return self && self->pageCurrent(session); };
    reconciling_ = true;
    status_ = key("vault.accountVaultConnecting");
    emitChanged();

    const QString vaultId = vault_->vaultId();
    bool mergeFollows = false;
    std::optional<VaultStatusLine> outcome;
    OwnedVaultBranch branch;
    try {
        // The loop runs once and exists for its breaks: each leaves with an outcome and goes on to
        // the shared end, which wipes the branch and clears reconciling_. The plain co_return
        // lines are for a page or session that no longer holds, where nothing more may be written.
        do {
            auto loadingAccount = service.loadCurrentAccount();
            const std::optional<QuorvelAccount> account = co_await loadingAccount;
            if (!guarded()) co_return;
            if (!account) {
                outcome = key("vault.quorvelSignInFirst");
                break;
            }
            auto codec = std::make_shared<const AccountVaultEnvelopeCodec>();
            std::shared_ptr<const SupabaseAccountVaultDirectory> directory = directoryFor(service);
            AccountVaultRecoveryCoordinator::Options recoveryOptions;
            recoveryOptions.codec = codec;
            auto recovery = std::make_shared<AccountVaultRecoveryCoordinator>(&service, directory, recoveryOptions);
            const QString origin = projectOrigin();
            SupabaseVaultSnapshotStore store(service.client(), service, account->id, origin);
            // A device already bound to another project or user stops here, before the directory
            // is asked, so that an account switch cannot attach this Vault to the wrong owner.
            if (quorvelBinding_ &&
                (quorvelBinding_->projectOrigin() != origin || quorvelBinding_->ownerUserId() != account->id)) {
                outcome = key("vault.quorvelWrongAccount");
                break;
            }
            auto loadingEntry = directory->load(account->id);
            std::optional<AccountVaultDirectoryEntry> entry = co_await loadingEntry;
            if (!guarded()) co_return;
            if (entry) {
                auto promoting = recovery->promotePairedVaultToPasswordRecovery(*entry);
                AccountVaultDirectoryEntry promoted = co_await promoting;
                if (!guarded()) co_return;
                entry.emplace(std::move(promoted));
            }
            // A binding to a different Vault is tolerated only if the account's entry already
            // names the open one. With binding A and open Vault B, an entry for B continues and
            // the binding is replaced further down; an entry for A, or none, ends as the wrong
            // account.
            if (quorvelBinding_ && quorvelBinding_->vaultId() != vaultId && !(entry && entry->vaultId() == vaultId)) {
                outcome = key("vault.quorvelWrongAccount");
                break;
            }
            bool originalConfirmed = false;
            if (entry) {
                auto finding = openingBranchFor(recovery, *entry);
                OwnedVaultBranch found = co_await finding;
                branch = std::move(found);
                if (!guarded()) co_return;
            } else {
                // A Vault that still needs its own contents restored must not become the account's
                // first copy. The throw ends in the catch below, before anything is uploaded.
                if (vault_->needsRestore()) {
                    throw StateError(QStringLiteral("Falta la copia cifrada para recuperar la Bóveda."));
                }
                auto checking = store.hasOtherVaultSnapshots(vaultId);
                const bool others = co_await checking;
                if (!guarded()) co_return;
                // Copies of other Vaults exist although the directory has no entry. If this Vault
                // has no copy among them, the user is sent to the original; if it has one, only
                // the user can say whether it is the original, and without a confirmation callback
                // the answer counts as no.
                if (others) {
                    auto listing = store.list(vaultId);
                    const std::vector<VaultCloudSnapshot> own = co_await listing;
                    if (!guarded()) co_return;
                    if (own.empty()) {
                        outcome = key("vault.openOriginalFirst");
                        break;
                    }
                    bool confirmed = false;
                    if (environment_.confirmOriginalVault) {
                        auto asking = environment_.confirmOriginalVault();
                        confirmed = co_await asking;
                    }
                    if (!guarded()) co_return;
                    if (!confirmed) {
                        outcome = key("vault.chooseOriginalLater");
                        break;
                    }
                    originalConfirmed = true;
                }
                auto readingBranch = service.loadVaultBranchForCurrentAccount();
                std::optional<SecretBytes> branchBytes = co_await readingBranch;
                branch = OwnedVaultBranch(std::move(branchBytes), {});
                if (!guarded()) co_return;
                if (!branch) {
                    outcome = key("vault.accountCredentialUnavailable");
                    break;
                }
                setStatus(key("vault.accountPreparingEncrypted"));
                // Another device may have created the entry meanwhile.
                auto reloading = directory->load(account->id);
                std::optional<AccountVaultDirectoryEntry> again = co_await reloading;
                if (!guarded()) co_return;
                // If an entry has appeared, the first upload below is skipped and the run
                // continues as for any existing entry, including the check of which Vault it
                // names.
                entry = std::move(again);
            }
            // The entry is set whenever this is reached without a branch, because the path without
            // an entry has already left when its branch was missing. That is what makes the
            // dereference below valid.
            if (!branch) {
                const bool pairingOnly = entry->requiresDevicePairing();
                outcome = key(pairingOnly ? "vault.autoAwaitOriginal" : "vault.accountCredentialUnavailable");
                awaitingOriginal_ = pairingOnly;
                mergeCandidate_ = entry->vaultId() != vaultId;
                break;
            }
            if (entry && entry->requiresDevicePairing()) awaitingOriginal_ = true;
            // The order matters: the encrypted copy goes up first and the directory entry is
            // created last. An entry published earlier would let another device find it, list no
            // snapshots and fail in loadAccountStart.
            if (!entry) {
                // The first upload: this Vault becomes the account's.
                SupabaseVaultSyncOptions options;
                options.allowLegacyMigration = true;
                options.allowFirstUploadFromPairedVault = true;
                options.checkOtherVaults = true;
                // Carries the user's answer from above into the sync service, which is also told
                // to check for other Vaults itself. It stays false when no other copies were found
                // and nobody was asked.
                options.originalVaultConfirmed = originalConfirmed;
                SupabaseVaultSyncService syncService(*vault_, store, markerDirectory(), vaultId, account->id, options);
                auto uploading = syncService.sync();
                co_await uploading;
                if (!guarded()) co_return;
                auto exporting = vault_->exportPortablePinRecord();
                const QString record = co_await exporting;
                if (!guarded()) co_return;
                // The new secret is sealed inside the envelope, while the directory call receives
                // only its hash beside it.
                const QString secret = codec->generateRotationSecret();
                const JsonObject envelope = codec->seal(account->id, record, secret, *branch, vaultId);
                auto creating = directory->createIfAbsent(envelope, account->id,
                                                          AccountVaultEnvelopeCodec::rotationSecretHash(secret), vaultId);
                AccountVaultDirectoryEntry created = co_await creating;
                if (!guarded()) co_return;
                // The returned entry is used rather than assumed to be the one just sent. If it
                // names another Vault, the comparison below takes the conflict path instead of
                // linking.
                entry.emplace(std::move(created));
            }
            const bool pairingOnly = entry->requiresDevicePairing();
            if (entry->vaultId() == vaultId) {
                const QString record = recovery->openPortableRecord(*entry, *branch);
                // Wiped as soon as the record is open, ahead of the waits for the PIN record and
                // the binding.
                branch.release();
                auto adopting = vault_->adoptAccountPinRecord(record);
                co_await adopting;
                if (!guarded()) co_return;
                // Read only after the account's PIN record has been adopted, since that record may
                // use a different PIN length from the one this device had.
                auto reading = vault_->configuredPinFormat();
                const std::optional<VaultPinFormat> format = co_await reading;
                if (!guarded()) co_return;
                QuorvelVaultBinding next({origin, account->id, vaultId, true, false});
                auto loadingBinding = bindingStore_->load();
                const std::optional<QuorvelVaultBinding> stored = co_await loadingBinding;
                if (!guarded()) co_return;
                // A device without a binding gets one, and a binding to another Vault is replaced.
                // If the stored binding already names this Vault, the file is left alone and only
                // the page's copy is renewed.
                if (!stored) {
                    auto binding = bindingStore_->bind(next);
                    co_await binding;
                } else if (stored->vaultId() != vaultId) {
                    auto replacing = bindingStore_->replaceAfterVerifiedMigration(*stored, next);
                    co_await replacing;
                }
                if (!guarded()) co_return;
                applyAccountLink(next, pairingOnly, format);
                // The restore comes after applyAccountLink because syncQuorvelVault refuses to run
                // without quorvelBinding_. Its result is not needed here: a failed run sets its
                // own status line and leaves restorePending_ true. Automatic sync is told of the
                // account only afterwards.
                if (restorePending_) {
                    auto restoring = syncQuorvelVault();
                    co_await restoring;
                    if (!guarded()) co_return;
                }
                autoSync_->onAccountChanged();
            } else {
                awaitingOriginal_ = pairingOnly;
                // Merging is considered only if the device is unbound or bound to the Vault that
                // is open. It is started at most when lastMergeSession_ differs from this session,
                // so a retry within the same session shows the conflict without starting the merge
                // again.
                mergeCandidate_ = !quorvelBinding_ || quorvelBinding_->vaultId() == vaultId;
                outcome = key("vault.accountVaultConflict");
                mergeFollows = mergeCandidate_ && lastMergeSession_ != session;
            }
        } while (false);
    } catch (...) {
        // The branch is wiped before the check that may return, so a closed page does not keep it
        // until the frame is destroyed.
        branch.release();
        if (!guarded()) co_return;
        outcome = reconcileFailureStatus(std::current_exception());
    }
    branch.release();
    if (!guarded()) co_return;
    // An empty outcome means the link succeeded, and the line set by applyAccountLink or by the
    // restore run stays.
    if (outcome) status_ = *outcome;
    finishReconcile(session, mergeFollows, std::move(currentLocalPin));
}

void VaultPageController::finishReconcile(int session, bool mergeFollows, std::optional<QString> currentLocalPin) {
    // Cleared before the merge callback runs, because reconcileAccountVault returns at once while
    // this flag is set and the merge may need it.
    reconciling_ = false;
    emitChanged();
    if (mergeFollows && environment_.mergeLocalVault) {
        environment_.mergeLocalVault(*this, std::move(currentLocalPin));
        // With a merge under way no retry is armed or cancelled here; the timer is left as it
        // stands.
        return;
    }
    Q_UNUSED(session);
    if (accountLinked_ && accountRecoveryReady_) {
        cancelAccountRetry();
    } else {
        scheduleAccountRetry();
    }
}

// ---- synchronisation ----------------------------------------------------------------------------

bool VaultPageController::quorvelAccountMatchesVault() const {
    // Uses the account the service already holds, without a request, so it can be asked often.
    // Owner, project origin and Vault must all agree and the email must be confirmed; an exception
    // counts as no match, so a doubt stops the sync.
    try {
        if (!isUnlocked() || !quorvelBinding_) return false;
        QuorvelAccountService* service = accountService();
        if (!service) return false;
        const std::optional<QuorvelAccount> account = service->currentAccount();
        if (!account || !account->emailConfirmed) return false;
        return quorvelBinding_->matches(account->id, projectOrigin(), vault_->vaultId());
    } catch (...) {
        return false;
    }
}

// The gate is stricter than the one inside syncQuorvelVault: it also asks for the foreground and a
// finished link. The run itself does without them.
bool VaultPageController::canSyncVault() const {
    if (pinChangeOpen_ || busy_ || !inForeground_ || !isUnlocked()) return false;
    return quorvelBinding_ && accountLinked_ && quorvelAccountMatchesVault();
}

// Answers true if the run went through without an exception, even when the page was closed or
// locked meanwhile. False covers both a run that was refused at the start and one that failed.
QCoro::Task<bool> VaultPageController::syncQuorvelVault() {
    if (pinChangeOpen_ || busy_ || !isUnlocked() || !quorvelBinding_ || !accountService() ||
        !quorvelAccountMatchesVault()) {
        co_return false;
    }
    QPointer<VaultPageController> self(this);
    const int session = sessionGeneration_;
    // Remembered to notice edits made while the run waits. If the count is 7 now and 8 at the end,
    // the edit may have missed the upload, so the changes stay pending and another run is
    // requested.
    const int changesAtStart = localChangeCount_;
    // A copy, because the page's binding can be replaced or cleared during the wait, and the
    // marker must describe the Vault that was really synchronised.
    const QuorvelVaultBinding binding = *quorvelBinding_;
    QuorvelAccountService& service = *accountService();
    syncing_ = true;
    recomputeBusy();
    emitChanged();
    bool completed = false;
    try {
        SupabaseVaultSnapshotStore store(service.client(), service, binding.ownerUserId(), projectOrigin());
        SupabaseVaultSyncOptions options;
        options.allowLegacyMigration = binding.allowLegacyMigration();
        options.allowFirstUploadFromPairedVault = binding.allowFirstUploadFromPairedVault();
        SupabaseVaultSyncService syncService(*vault_, store, markerDirectory(), binding.vaultId(), binding.ownerUserId(),
                                             options);
        auto running = syncService.sync();
        const SupabaseVaultSyncReport report = co_await running;
        // The marker records that the first restore is complete, so it is written only after the
        // sync has returned, and file and directory are flushed before restorePending_ is cleared.
        // If writing fails, the catch below leaves the restore pending and the next run repeats
        // it.
        if (self && current(session) && restorePending_ && isUnlocked()) {
            const QString path = accountMarkerPath(binding);
            std::shared_ptr<FileSystem> files = localFileSystem();
            files->createDirectories(markerDirectory());
            files->writeFile(path, binding.encode().toUtf8());
            files->flushFile(path);
            files->flushDirectory(markerDirectory());
        }
        if (self && current(session) && isUnlocked()) {
            const bool stillPending = report.changedDuringSync || localChangeCount_ != changesAtStart;
            restorePending_ = false;
            pendingChanges_ = stillPending;
            // The first matching line wins: an unfinished link hides the rest, then damaged
            // versions, then changes still to send, and only then what this run did.
            if (!accountRecoveryReady_) {
                status_ = key("vault.autoUpdateFailed");
            } else if (report.damagedCount != 0) {
                // Said once; the runs after it leave those versions out without a word.
                status_ = VaultStatusLine::message(QString::fromUtf8(kDamagedVersion));
            } else if (stillPending) {
                status_ = key("vault.pendingChanges");
            } else if (report.downloadedCount != 0 || report.uploaded) {
                status_ = key("vault.encryptedSyncDone");
            } else {
                status_ = key("vault.encryptedUpToDate");
            }
            emitChanged();
            if (stillPending) autoSync_->localChange();
        }
        completed = true;
    } catch (const SupabaseVaultSyncException& error) {
        if (self && current(session) && isUnlocked()) status_ = VaultStatusLine::message(error.message());
    } catch (...) {
        if (self && current(session) && isUnlocked()) status_ = key("vault.syncRetry");
    }
    if (!self) co_return completed;
    // The page still exists, so the flag is cleared even when the session has changed. The
    // remaining updates belong to the session that started the run.
    syncing_ = false;
    if (current(session)) {
        recomputeBusy();
        emitChanged();
        autoSync_->onReadinessChanged();
    }
    co_return completed;
}

// Reports unsent changes only when the status line does not already mention them, so the page does
// not say the same thing twice.
bool VaultPageController::changesWaitingToSend() const {
    if (!pendingChanges_ || !isUnlocked() || !quorvelBinding_) return false;
    // Lines that already say so.
    return !(status_ && (status_->isKey(u"vault.pendingChanges") || status_->isKey(u"vault.changeSavedAutoSync")));
}

void VaultPageController::onAutoSyncState(VaultAutoSyncState state) {
    const bool pending = state == VaultAutoSyncState::pending && pendingChanges_;
    // Only two cases reach the status line: a retry, and a pending state with real local changes.
    // A pending state without changes is ignored.
    if (!pending && state != VaultAutoSyncState::retrying) return;
    if (!accountLinked_) return;
    if (!accountRecoveryReady_) {
        status_ = key("vault.autoUpdateFailed");
    } else if (pending) {
        // While retrying, an existing line is kept, for instance the error text of the failed run;
        // the offline line appears only if there is none.
        status_ = key("vault.pendingChanges");
    } else if (!status_) {
        status_ = key("vault.offlineRetry");
    }
    emitChanged();
}

// No signal is made until the Vault is bound and linked, since the subscription is built from the
// binding's owner and Vault. The environment's own factory, if given, takes the place of the
// realtime one.
std::shared_ptr<VaultRemoteChangeSignal> VaultPageController::makeRemoteChanges() {
    QuorvelAccountService* service = accountService();
    if (!quorvelBinding_ || !service || !accountLinked_) return nullptr;
    if (environment_.remoteChanges) return environment_.remoteChanges(*quorvelBinding_);
    return std::make_shared<SupabaseVaultRealtimeSignal>(*service, service->client(), quorvelBinding_->ownerUserId(),
                                                        quorvelBinding_->vaultId());
}

void VaultPageController::markLocalChange() {
    // Counted before the early return, so the counter covers every edit, even those made without
    // an account; a sync in progress compares it at its end.
    ++localChangeCount_;
    if (environment_.onLocalChange) environment_.onLocalChange();
    if (!accountVaultConfigured() || !isUnlocked()) return;
    pendingChanges_ = true;
    status_ = key("vault.changeSavedAutoSync");
    emitChanged();
    autoSync_->localChange();
}

QCoro::Task<void> VaultPageController::afterUnlock(std::optional<QString> currentLocalPin) {
    auto running = afterUnlockBody(std::move(currentLocalPin));
    co_await running;
}

// Loads the binding, settles whether the first restore is still owed, looks for unsent changes and
// only then starts the link. The order matters because reconcileAccountVault reads quorvelBinding_
// and restorePending_.
QCoro::Task<void> VaultPageController::afterUnlockBody(std::optional<QString> currentLocalPin) {
    startIdleTimer();
    if (!accountVaultConfigured()) {
        savePendingScan();
        co_return;
    }
    QPointer<VaultPageController> self(this);
    const int session = sessionGeneration_;
    try {
        auto loading = bindingStore_->load();
        std::optional<QuorvelVaultBinding> binding = co_await loading;
        if (!self || !pageCurrent(session)) co_return;
        quorvelBinding_ = std::move(binding);
        bindingChecked_ = true;
    } catch (...) {
        // A binding that cannot be read is not the same as having none. The flow stops here,
        // because reconciling with an empty binding would skip the wrong-account checks and could
        // link the Vault to another account.
        if (self && pageCurrent(session)) {
            quorvelBinding_.reset();
            bindingChecked_ = true;
            setStatus(key("vault.quorvelBindingUnavailable"));
        }
        co_return;
    }
    if (restorePending_) {
        try {
            bool matched = false;
            if (quorvelBinding_) {
                const std::optional<QString> marker = readSmallFile(accountMarkerPath(*quorvelBinding_));
                // The whole encoded binding must match, not just the file name, so a marker
                // written for another project origin does not end the restore.
                matched = marker && *marker == quorvelBinding_->encode();
            } else {
                const QString vaultId = vault_->vaultId();
                const std::optional<QString> device = readSmallFile(
                    joinPath(markerDirectory(), QStringLiteral("initial-recovery-") + vaultId + QStringLiteral(".done")));
                matched = device && *device == vaultId;
                if (!matched) {
                    // The last fallback is a marker whose name holds no Vault id. Its content must
                    // equal the open Vault's id, or it says nothing about this Vault.
                    const std::optional<QString> any =
                        readSmallFile(joinPath(markerDirectory(), QStringLiteral("initial-recovery.done")));
                    matched = any && *any == vaultId;
                }
            }
            // A matching marker is not enough by itself: if the store says it needs a restore, the
            // restore stays pending.
            if (matched && !vault_->needsRestore() && isUnlocked()) restorePending_ = false;
        } catch (...) {
            // An unreadable marker leaves the first restore pending.
        }
    }
    if (quorvelBinding_) {
        // Changes left unsent by an earlier session (the page closed before its run
        // could send them) go up once this page links; until then the line says so.
        const QuorvelVaultBinding binding = *quorvelBinding_;
        try {
            auto checking = SupabaseVaultSyncService::hasUnsentChanges(*vault_, markerDirectory(), binding.ownerUserId(),
                                                                       binding.vaultId());
            const bool unsent = co_await checking;
            if (!self || !pageCurrent(session)) co_return;
            if (unsent) pendingChanges_ = true;
        } catch (...) {
            // If the check fails, pendingChanges_ keeps its value and the link still goes ahead.
            if (!self || !pageCurrent(session)) co_return;
        }
    }
    if (!pageCurrent(session)) co_return;
    emitChanged();
    // Started without waiting for it, so automatic sync and a pending scan do not depend on how
    // long the account takes. This is the one place that hands over the PIN just entered, which a
    // merge may receive through finishReconcile.
    reconcileAccountVault(session, std::move(currentLocalPin));
    autoSync_->onUnlocked();
    savePendingScan();
}

// ---- PIN change offer ----------------------------------------------------------------------------

void VaultPageController::setPinChangeOpen(bool open) {
    // While the flag is set, reconciliation and sync runs refuse to start, so the PIN record is
    // not exchanged with the account in the middle of a change. Opening also stops the retry timer
    // and puts automatic sync in its locked state; closing only clears the flag.
    pinChangeOpen_ = open;
    if (open) {
        cancelAccountRetry();
        autoSync_->onLocked();
    }
    emitChanged();
}

void VaultPageController::setPinFormat(VaultPinFormat format) {
    pinFormat_ = format;
    emitChanged();
}

VaultPinChangeOfferConditions VaultPageController::pinChangeOfferConditions() const {
    VaultPinChangeOfferConditions c;
    c.openPinChange = arguments_.openPinChange;
    c.inForeground = inForeground_;
    c.unlocked = isUnlocked();
    c.hasPin = hasPin_ == true;
    c.busy = busy_;
    c.syncing = syncing_;
    c.reconciling = reconciling_;
    c.restorePending = restorePending_;
    // The store answers only while unlocked; a locked Vault is not idle anyway.
    c.needsRestore = c.unlocked && vault_->needsRestore();
    c.accountLinked = accountLinked_;
    c.accountRecoveryReady = accountRecoveryReady_;
    c.accountMatchesVault = quorvelAccountMatchesVault();
    return c;
}

void VaultPageController::maybeOfferInitialPinChange() {
    // Three flags keep the offer single: already made, already queued, or the change already open.
    if (!arguments_.openPinChange || pinChangeOfferDone_ || pinChangeOfferScheduled_ || pinChangeOpen_) return;
    if (!vaultPinChangeOfferAllowed(pinChangeOfferConditions()) || !environment_.offerPinChange) return;
    pinChangeOfferScheduled_ = true;
    // The offer waits for the next turn of the event loop, so it does not open from inside the
    // state change that triggered it. With the page as context object, Qt drops the call if the
    // page is destroyed first.
    QTimer::singleShot(0, this, [this] {
        pinChangeOfferScheduled_ = false;
        // The conditions are asked again because the page may have locked or become busy since.
        // The offer is marked as done only past this point, so one turned away here can be
        // scheduled again later.
        if (!vaultPinChangeOfferStillAllowed(pinChangeOfferConditions())) return;
        pinChangeOfferDone_ = true;
        environment_.offerPinChange(*this);
    });
}

}  // namespace quorvel
