/*
 * Runs a Vault page from PIN entry to lock, holding the typed PIN, the repository, the timers and
 * the flags from which screen() derives what shows. Browser and reader actions go through run(),
 * which checks and sets the busy flags around them; unlocking, launch items and pending scans
 * manage the flags themselves. Code that waits captures sessionGeneration_ first, and lockVault
 * raises it, so a result from an ended session is dropped. An open Vault can pass from one page to
 * the next through a lease that holdForRouteReturn gives and the constructor takes.
 */
#include "app/ui/vault/vault_page_controller.h"

#include <QCoroSignal>
#include <QDate>
#include <QDebug>
#include <QPointer>
#include <QTimer>
#include <QWidget>
#include <algorithm>
#include <cerrno>

#include "app/account/quorvel_account_service.h"
#include "app/core/errors.h"
#include "app/core/rendering_library_memory.h"
#include "app/data/document_repository.h"
#include "app/l10n/app_strings.h"
#include "app/vault/vault_exceptions.h"
#include "app/vault/vault_folder_pdf_counts.h"
#include "app/vault/vault_idle_settings.h"
#include "app/vault/pdf/vault_pdf_actions.h"
#include "app/vault/vault_library_transfer.h"
#include "app/vault/vault_repository.h"

namespace quorvel {

// ---- the typed PIN --------------------------------------------------------------

bool VaultPinEntry::append(QChar character) {
    // Limited to ASCII so that one character is exactly one byte of the fixed buffer and text()
    // can read it back as Latin-1. False means either a full buffer or a refused character.
    if (length_ >= kCapacity || character.unicode() > 0x7F) return false;
    bytes_.data()[length_++] = static_cast<std::uint8_t>(character.unicode());
    return true;
}

void VaultPinEntry::removeLast() {
    if (length_ == 0) return;
    // The byte is zeroed as well as dropped from the length, so a deleted character does not stay
    // in the buffer.
    bytes_.data()[--length_] = 0;
}

void VaultPinEntry::clear() {
    wipeMemory(bytes_.data(), bytes_.size());
    length_ = 0;
}

void VaultPinEntry::assign(QStringView text) {
    clear();
    // Stops at the first character that append refuses, so the entry is a prefix of the text: a,
    // b, é, c leaves two characters.
    for (const QChar character : text) {
        if (!append(character)) break;
    }
}

QString VaultPinEntry::text() const {
    return QString::fromLatin1(reinterpret_cast<const char*>(bytes_.data()), length_);
}

bool VaultPinEntry::operator==(const VaultPinEntry& other) const {
    // The lengths are compared first, which keeps std::equal within the filled part of both
    // buffers.
    return length_ == other.length_ && std::equal(bytes_.data(), bytes_.data() + length_, other.bytes_.data());
}

// ---- notices for the next unlock ----------------------------------------------------

VaultUnlockNotices& VaultUnlockNotices::shared() {
    // One store for the process, so a notice outlives the page that added it and can reach a later
    // page on the same directory.
    static VaultUnlockNotices notices;
    return notices;
}

// A key is kept once per directory, in order of first arrival: adding a, b, a leaves a, b.
void VaultUnlockNotices::add(const QString& vaultDirectory, const QString& key) {
    QStringList& kept = notices_[vaultDirectory];
    if (!kept.contains(key)) kept.append(key);
}

// Removes the list while returning it, so a notice is told by one unlock. A directory without
// notices gives an empty list.
QStringList VaultUnlockNotices::take(const QString& vaultDirectory) { return notices_.take(vaultDirectory); }

// ---- set-up and end -----------------------------------------------------------------

namespace {

std::shared_ptr<VaultRepository> defaultRepository(const QString& directory) {
    return std::make_shared<VaultRepository>(directory);
}

}  // namespace

// The path is also the route token under which leases and unlock notices are matched, so two pages
// on one library must get the same string here.
QString VaultPageController::vaultDirectoryOf(const DocumentRepository& library) {
    return library.rootDirectory() + QStringLiteral("/vault");
}

// Wires timers, synchronisation and listeners, then obtains the repository, open from a lease or
// new and locked. The configuration load starts last, once the members it works on are in place.
// The timers are constructed on clock_, so that member must be declared before them.
VaultPageController::VaultPageController(DocumentRepository& library, VaultPageArguments arguments,
                                         VaultPageEnvironment environment, QObject* parent)
    : QObject(parent),
      library_(library),
      arguments_(std::move(arguments)),
      environment_(std::move(environment)),
      clock_(environment_.clock ? *environment_.clock : systemClock()),
      lifecycle_(environment_.lifecycle ? *environment_.lifecycle : AppLifecycle::instance()),
      idleSettings_(environment_.idleSettings ? *environment_.idleSettings : VaultIdleSettings::shared()),
      routeGrace_(environment_.routeGrace ? *environment_.routeGrace : VaultRouteGrace::shared()),
      routeToken_(vaultDirectoryOf(library)),
      lockOutTimer_(clock_),
      idleTimer_(clock_),
      awayTimer_(clock_),
      pendingScanRetry_(clock_),
      accountRetryTimer_(clock_) {
    bindingStore_ = environment_.bindingBackend
                        ? std::make_shared<KeychainQuorvelVaultBindingStore>(environment_.bindingBackend)
                        : std::make_shared<KeychainQuorvelVaultBindingStore>();
    connect(&accountRetryTimer_, &ClockTimer::timeout, this, [this] { onAccountRetry(); });
    // Repeats because each tick refreshes the countdown; onLockOutTick stops it when the time is
    // up.
    lockOutTimer_.setSingleShot(false);
    connect(&lockOutTimer_, &ClockTimer::timeout, this, [this] { onLockOutTick(); });
    {
        // The coordinator calls back later and from its own tasks, so its callbacks hold this
        // pointer and not `this`.
        QPointer<VaultPageController> self(this);
        auto make = environment_.makeAutoSync;
        if (!make) {
            make = [](VaultAutoSyncCoordinator::Sync sync, VaultAutoSyncCoordinator::IsReady ready,
                      VaultAutoSyncCoordinator::StateListener listener,
                      VaultAutoSyncCoordinator::CreateRemoteChanges remote, VaultAutoSyncOptions options, Clock& clock) {
                return std::make_unique<VaultAutoSyncCoordinator>(std::move(sync), std::move(ready), std::move(listener),
                                                                  std::move(remote), options, clock);
            };
        }
        autoSync_ = make(
            [self]() -> QCoro::Task<bool> {
                // Asked when a run starts, not when it was scheduled. An open PIN change or a
                // missing binding makes the run report false without touching the Vault.
                if (!self || self->pinChangeOpen_ || !self->quorvelBinding_) co_return false;
                auto running = self->syncQuorvelVault();
                const bool done = co_await running;
                co_return done;
            },
            [self] { return self && self->canSyncVault(); },
            [self](VaultAutoSyncState state) {
                if (self) self->onAutoSyncState(state);
            },
            [self]() -> std::shared_ptr<VaultRemoteChangeSignal> {
                return self ? self->makeRemoteChanges() : nullptr;
            },
            environment_.autoSync, clock_);
    }
    idleListener_ = idleSettings_.addListener([this] { onIdleTimeoutChanged(); });
    connect(&idleTimer_, &ClockTimer::timeout, this, [this] { expireIdleSession(); });
    connect(&awayTimer_, &ClockTimer::timeout, this, [this] {
        if (!inForeground_ && isUnlocked()) expireIdleSession();
    });
    connect(&pendingScanRetry_, &ClockTimer::timeout, this, [this] { savePendingScan(); });
    connect(&library_, &DocumentRepository::changed, this, [this] {
        // Losing the library (another account, sign-out) locks the Vault at once.
        if (!library_.isAccessible() && isUnlocked()) lockVault();
        emitChanged();
    });

    // Filled in only when the caller gave no lookup and both the account Vault and a service are
    // configured. Otherwise signedInAccountId() keeps answering none.
    if (!environment_.signedInAccountId && environment_.accountVaultConfigured && environment_.accountService) {
        // The user of the backend client's session; none when it has none.
        QPointer<QuorvelAccountService> service(environment_.accountService);
        environment_.signedInAccountId = [service]() -> std::optional<QString> {
            if (!service) return std::nullopt;
            const std::optional<BackendUser> user = service->client().currentUser();
            if (!user || user->id.isEmpty()) return std::nullopt;
            return user->id;
        };
    }
    // Stays the reference for this page: a route hold and a pending scan are both given up when
    // the current user differs from it. It has to be read before the lease, which is asked for by
    // this id.
    accountIdAtEntry_ = signedInAccountId();
    std::optional<VaultRouteLease> lease = routeGrace_.takeLease(accountIdAtEntry_, clock_.now(), routeToken_);
    if (lease) {
        // A lease brings an open repository, so a PIN is known to exist without waiting for the
        // configuration. The old deadline comes along so that recordActivity below locks the Vault
        // if it passed between the two pages; if not, a new idle period begins.
        vault_ = lease->repository;
        resumedFromLease_ = true;
        idleDeadline_ = lease->deadline;
        lastActivityAt_ = lease->start;
        hasPin_ = true;
    } else {
        auto make = environment_.makeRepository ? environment_.makeRepository : defaultRepository;
        vault_ = make(routeToken_);
        // Locked whatever state the factory returned it in: without a lease the user has to enter
        // the PIN.
        vault_->lock();
    }
    // Documents an unlock finds again are named in the page's language.
    vault_->setRecoveredDocumentName([page = QPointer<QWidget>(qobject_cast<QWidget*>(parent))](int number) {
        return trArgs(page.data(), "vault.recoveredDocument", {{QStringLiteral("number"), number}});
    });
    // Read before the listener is added, so that onVaultChanged can recognise the first change
    // from open to locked, also for a leased Vault that starts open.
    vaultWasOpen_ = vault_->isUnlocked();
    vaultListener_ = vault_->addListener([self = QPointer<VaultPageController>(this)] {
        if (!self) return;
        self->onVaultChanged();
        self->emitChanged();
    });
    connect(&lifecycle_, &AppLifecycle::stateChanged, this, &VaultPageController::onLifecycleChanged);
    if (lease) recordActivity();
    // Started here, awaited by nobody: its continuations check that the page lives.
    loadConfiguration();
}

// The listeners go first, so that locking the repository below does not call back into a page
// being destroyed. Plaintext and PINs are wiped next, and the Vault itself is dealt with last:
// handed to the route grace or locked.
VaultPageController::~VaultPageController() {
    idleSettings_.removeListener(idleListener_);
    vault_->removeListener(vaultListener_);
    arguments_.scanBytes.wipe();
    clearPendingScan();
    // QPointers to the page are not yet null while this body runs, so the raised generation is
    // what turns away a continuation resumed in the meantime.
    ++sessionGeneration_;
    disconnect(&lifecycle_, nullptr, this, nullptr);
    idleTimer_.stop();
    awayTimer_.stop();
    accountRetryTimer_.stop();
    autoSync_->dispose();
    if (openBytes_) openBytes_->wipe();
    openBytes_.reset();
    pinEntry_.clear();
    firstPin_.clear();
    // expireIdleSession clears routeLeft_, so a Vault that ran out of time is locked here and not
    // held.
    if (!routeHeld_ && routeLeft_) holdForRouteReturn();
    // A held repository must stay open for the next page. Otherwise the wipe of share copies is
    // done here by hand, since the listener that would have led to onVaultChanged has been
    // removed.
    if (!routeHeld_) {
        const bool wasOpen = vault_->isUnlocked();
        vault_->lock();
        if (wasOpen) VaultPdfActions::wipeStaleShareCopiesNow();
    }
}

// Acts on the step from open to locked by comparing with the state at the last notification; a
// second notice while already locked wipes nothing.
void VaultPageController::onVaultChanged() {
    const bool open = vault_->isUnlocked();
    // Whatever locked it (the lock button, an idle expiry, a lost library): a copy shared
    // while it was open must not outlive the session. A share still running keeps its own.
    if (vaultWasOpen_ && !open) VaultPdfActions::wipeStaleShareCopiesNow();
    vaultWasOpen_ = open;
}

// ---- what shows -----------------------------------------------------------------------

bool VaultPageController::isUnlocked() const { return vault_->isUnlocked(); }

// The order of the tests is their priority: a locked library hides everything, and being away
// hides the rest. hasPin_ has three states: empty while the answer is not known, false for no PIN
// and true for a PIN. The test for empty must stay above the line that dereferences it.
VaultPageController::Screen VaultPageController::screen() const {
    if (!library_.isAccessible()) return Screen::libraryLocked;
    if (!inForeground_) return Screen::away;
    // A failed load matters only while no PIN is known to exist; with one, the PIN or browser
    // screen can still be used.
    if (loadFailed_ && !hasPin_.value_or(false)) return Screen::openFailed;
    if (!hasPin_) return Screen::loading;
    if (!isShown() && !*hasPin_ && accountStart_ && !createNewConfirmed_) return Screen::accountWaiting;
    if (isShown() && openDocument_ && openBytes_) return Screen::reader;
    if (isShown()) return Screen::browser;
    return Screen::pin;
}

std::optional<QString> VaultPageController::signedInAccountId() const {
    return environment_.signedInAccountId ? environment_.signedInAccountId() : std::nullopt;
}

bool VaultPageController::libraryAccessible() const { return library_.isAccessible(); }

void VaultPageController::show(QString key, QList<std::pair<QString, QString>> arguments) {
    emit message(Message{std::move(key), std::move(arguments), {}});
}

void VaultPageController::setStatus(std::optional<VaultStatusLine> status) {
    status_ = std::move(status);
    emitChanged();
}

// ---- configuration ---------------------------------------------------------------------

// ---- PIN entry ------------------------------------------------------------------------

int VaultPageController::formatLength(VaultPinFormat format) {
    switch (format) {
        case VaultPinFormat::digits4: return 4;
        case VaultPinFormat::digits6: return 6;
        case VaultPinFormat::alphanumeric8: return 8;
    }
    // Reached only with a value outside the three enumerators.
    return 6;
}

// Adds one digit and submits without a further key once the format is full: with digits4 the
// fourth digit calls submitPin. The alphanumeric format is refused here because its text comes in
// whole through setPinText.
void VaultPageController::digit(QChar character) {
    if (busy_ || lockOutEnds_ || pinFormat_ == VaultPinFormat::alphanumeric8 || !hasPin_ || isUnlocked()) return;
    // The waiting screen has no PIN pad: a digit typed there starts nothing.
    if (!*hasPin_ && accountStart_ && !createNewConfirmed_) return;
    // isDigit also accepts digits of other scripts; the upper bound leaves 0 to 9.
    if (!character.isDigit() || character.unicode() > '9') return;
    if (pinEntry_.length() >= formatLength(pinFormat_)) return;
    pinEntry_.append(character);
    pinError_.clear();
    emitChanged();
    // The task is not awaited. A QCoro task starts at once, so submitPin runs to its first
    // suspension inside this call and then continues on its own.
    if (pinEntry_.length() == formatLength(pinFormat_)) submitPin();
}

void VaultPageController::deleteDigit() {
    if (busy_ || pinEntry_.isEmpty()) return;
    pinEntry_.removeLast();
    emitChanged();
}

// Replaces the whole entry with the field's text each time. Seven characters wait; the eighth
// submits.
void VaultPageController::setPinText(const QString& text) {
    if (busy_ || lockOutEnds_ || pinFormat_ != VaultPinFormat::alphanumeric8) return;
    pinEntry_.assign(text);
    pinError_.clear();
    emitChanged();
    if (pinEntry_.length() == formatLength(pinFormat_)) submitPin();
}

void VaultPageController::selectPinFormat(VaultPinFormat format) {
    // Allowed only while a first PIN is being chosen: a confirmation has to match the format of
    // the first entry, and an existing PIN already has its own.
    if (busy_ || pinStage_ != PinStage::create) return;
    pinFormat_ = format;
    pinEntry_.clear();
    firstPin_.clear();
    pinError_.clear();
    emitChanged();
}

// Handles three stages. Create checks the PIN, keeps it and asks for it again; confirm compares
// the two and creates the Vault; unlock puts the PIN to the repository. The last two suspend, and
// after each wait the page and the generation are checked before members are touched. A failure
// becomes a key in pinError_, and afterUnlock runs only for a Vault that opened in the foreground.
QCoro::Task<void> VaultPageController::submitPin() {
    if (busy_ || !hasPin_ || lockOutEnds_) co_return;
    const QString pin = pinEntry_.text();
    // An entry that does not fit the format returns without an error text and does not count as an
    // attempt.
    if (!vault::pinFormatAccepts(pinFormat_, pin)) co_return;
    if (pinStage_ == PinStage::create) {
        if (pinFormat_ == VaultPinFormat::alphanumeric8 && !VaultRepository::isValidNewPin(pin)) {
            pinError_ = QStringLiteral("vault.pin8Requirements");
            emitChanged();
            co_return;
        }
        // Moves the first PIN aside and leaves pinEntry_ empty for the second in one step.
        firstPin_ = std::exchange(pinEntry_, VaultPinEntry());
        pinStage_ = PinStage::confirm;
        emitChanged();
        co_return;
    }
    // On a mismatch both entries go and the user starts again at the first one, since either of
    // the two may hold the typing mistake.
    if (pinStage_ == PinStage::confirm && !(pinEntry_ == firstPin_)) {
        firstPin_.clear();
        pinEntry_.clear();
        pinStage_ = PinStage::create;
        pinError_ = QStringLiteral("vault.pinMismatch");
        emitChanged();
        co_return;
    }
    QPointer<VaultPageController> self(this);
    const int generation = sessionGeneration_;
    // A configuration load while the submission waits may move the stage: the
    // submission stays what it was when it started.
    const bool creating = pinStage_ == PinStage::confirm;
    // Set before the first await: digit(), setPinText() and another submitPin() test it, so the
    // entry cannot change and no second attempt can start until this one ends.
    busy_ = true;
    emitChanged();
    bool succeeded = false;
    try {
        if (creating && accountVaultConfigured()) {
            // A Vault made here becomes the account's: only after the user agreed to make
            // one, and only while the account still has none.
            if (!createNewConfirmed_) throw StateError(kAccountVaultNotVerified);
            if (!accountService()) throw StateError(QStringLiteral("La cuenta PDF QUORVEL no está disponible."));
            auto checking = accountStillWithoutVault();
            const bool stillWithout = co_await checking;
            if (!self || !current(generation)) co_return;
            // Asked again because the agreement may have been withdrawn while the account was
            // being checked.
            if (!createNewConfirmed_) throw StateError(kAccountVaultNotVerified);
            if (!stillWithout) throw StateError(kAccountVaultChanged);
        }
        if (creating) {
            auto creatingPin = vault_->createPin(pin);
            co_await creatingPin;
            if (self && current(generation)) {
                hasPin_ = true;
                // The user just chose this PIN: no PIN change to offer on this page.
                pinChangeOfferDone_ = true;
            }
        } else {
            auto unlocking = vault_->unlock(pin);
            const VaultUnlockResult result = co_await unlocking;
            // A wrong PIN and a lock-out arrive as a status, not as an exception. The catch below
            // is for failures that kept the PIN from being judged at all.
            if (self && current(generation) && result.status != VaultUnlockStatus::success) {
                pinError_ = result.status == VaultUnlockStatus::lockedUntil ? QStringLiteral("vault.tooManyAttemptsRetry")
                                                                             : QStringLiteral("vault.wrongPin");
                if (result.lockedUntil) startLockOut(*result.lockedUntil);
            }
        }
        if (self && current(generation) && isUnlocked()) {
            if (inForeground_) {
                // Set before the emitChanged below, so the first screen of the open Vault already
                // refuses edits while a restore is due.
                restorePending_ = vault_->needsRestore() || vault_->joinedFromPairing();
                succeeded = true;
            } else {
                // Unlocked while the window was away: closed again at once.
                vault_->lock();
            }
        }
    } catch (...) {
        if (self && current(generation)) {
            pinError_ = pinFailureKey(std::current_exception());
            firstPin_.clear();
            // A failed creation starts over with a new PIN, while a failed unlock goes on asking
            // for the existing one.
            pinStage_ = hasPin_.value_or(false) ? PinStage::unlock : PinStage::create;
            if (pinError_ == QLatin1String("vault.accountVaultChanged")) {
                // Back to the waiting screen, which says so; the account's Vault is
                // asked for again shortly.
                createNewConfirmed_ = false;
                scheduleAccountRetry(true);
            }
        }
    }
    // What the Vault's own files made it do (a link at its folder's name set aside) is
    // no secret of the Vault: told after any attempt, whatever the PIN, or a wrong one
    // would hide for ever where the old Vault went. Taken while still busy, so that the
    // attempt ends as one step.
    QList<vault::SetAsideEntry> setAside;
    if (self && current(generation) && inForeground_) {
        try {
            auto taking = vault_->takeSetAsideVaultFolders();
            setAside = co_await taking;
        } catch (...) {
        }
    }
    // If lockVault ended the session during the wait, it has already reset busy_ and both entries;
    // clearing them again could disturb an attempt started since.
    if (!self || !current(generation)) co_return;
    busy_ = false;
    pinEntry_.clear();
    firstPin_.clear();
    if (succeeded) pinStage_ = PinStage::unlock;
    emitChanged();
    if (isUnlocked() && inForeground_) startIdleTimer();
    // Asked again because a receiver of emitChanged may have locked the Vault in between.
    const bool opened = succeeded && isUnlocked();
    if (opened) {
        // What happened while it was locked, now that someone who can read it is back.
        VaultUnlockNotices& notices = environment_.unlockNotices ? *environment_.unlockNotices : VaultUnlockNotices::shared();
        for (const QString& key : notices.take(routeToken_)) show(key);
    }
    for (const vault::SetAsideEntry& aside : setAside) {
        show(aside.link ? QStringLiteral("vault.folderLinkSetAside") : QStringLiteral("vault.folderEntrySetAside"),
             {{QStringLiteral("path"), aside.path}});
    }
    if (opened) {
        if (vault_->manifestRepairWaitsForSpace()) show(QStringLiteral("vault.diskFullReadOnly"));
        afterUnlock(pin);
    }
}

void VaultPageController::startLockOut(const DateTime& lockedUntil) {
    // Measured against the Vault's own clock, which set the time, and then counted
    // down on the page's monotonic one. Never longer than the longest lock-out.
    constexpr std::int64_t kLongest = 3600 * 1000;
    // Microseconds divided down to milliseconds. A time 90 s ahead of the Vault's clock gives
    // 90000, so the lock-out ends 90 s from clock_.now(); two hours ahead is cut to 3600000, and a
    // time already past starts no lock-out.
    const std::int64_t left =
        (lockedUntil.microsecondsSinceEpoch() - vault_->currentTime().microsecondsSinceEpoch()) / 1000;
    if (left <= 0) return;
    lockOutEnds_ = clock_.now() + Milliseconds(std::min(left, kLongest));
    lockOutTimer_.start(std::chrono::seconds(1));
}

void VaultPageController::onLockOutTick() {
    if (!lockOutEnds_) {
        lockOutTimer_.stop();
        return;
    }
    if (clock_.now() >= *lockOutEnds_) {
        // Over: the PIN is taken again, and the text that held it back goes.
        lockOutEnds_.reset();
        lockOutTimer_.stop();
        // Removes the lock-out text alone; a different error set in the meantime stays.
        if (pinError_ == QLatin1String("vault.tooManyAttemptsRetry")) pinError_.clear();
    }
    // Sent on each tick, including the last, so that the seconds shown keep pace with
    // lockOutSecondsLeft().
    emitChanged();
}

std::optional<int> VaultPageController::lockOutSecondsLeft() const {
    if (!lockOutEnds_) return std::nullopt;
    const Milliseconds left = std::max(Milliseconds(0), *lockOutEnds_ - clock_.now());
    // Rounds up: 1 ms and 1000 ms both show 1, and 1001 ms shows 2. Zero therefore appears only
    // when the time is really over.
    return static_cast<int>((left.count() + 999) / 1000);
}

// Rethrows the failure to sort it by type. Two StateErrors are recognised by their exact message,
// so the constants thrown in submitPin must be the ones compared here. Other failures, including
// other StateErrors, end at the general retry text.
QString VaultPageController::pinFailureKey(std::exception_ptr failure) {
    try {
        std::rethrow_exception(failure);
    } catch (const StateError& error) {
        if (error.message() == kAccountVaultNotVerified) return QStringLiteral("vault.accountVaultNotVerified");
        if (error.message() == kAccountVaultChanged) return QStringLiteral("vault.accountVaultChanged");
    } catch (...) {
    }
    return QStringLiteral("vault.openRetry");
}

// ---- lock and navigation ---------------------------------------------------------------

void VaultPageController::lockVault(bool preserveSourceResume) {
    // Ends the session: old continuations are invalidated first, then the repository is locked,
    // the open document closed and the session's state reset. hasPin_ stays, because it describes
    // the Vault and not the session. A caller passing true keeps a pending scan, which can then be
    // saved after the next unlock.
    if (!preserveSourceResume) clearPendingScan();
    // Raised ahead of the steps that notify others, so work resumed by one of them already finds
    // its session ended.
    ++sessionGeneration_;
    idleTimer_.stop();
    idleDeadline_.reset();
    lastActivityAt_.reset();
    clearAwayGrace();
    vault_->lock();
    clearOpenDocument();
    pinEntry_.clear();
    firstPin_.clear();
    currentFolderId_.reset();
    restorePending_ = false;
    // Forced to false and not recomputed, because run() leaves busy_ alone when its generation is
    // no longer the current one.
    busy_ = false;
    syncSafeBusy_ = false;
    movingInitialFolder_ = false;
    status_.reset();
    // Every unlock starts unlinked.
    bindingChecked_ = false;
    autoSync_->onLocked();
    quorvelBinding_.reset();
    reconciling_ = false;
    accountLinked_ = false;
    accountRecoveryReady_ = false;
    awaitingOriginal_ = false;
    mergeCandidate_ = false;
    pendingChanges_ = false;
    accountWorkBusy_ = false;
    pinStage_ = hasPin_.value_or(false) ? PinStage::unlock : PinStage::create;
    pinError_.clear();
    emitChanged();
    // The reader's viewer closed after the repository locked: what the rendering
    // library freed of the document is wiped before the lock returns.
    wipeRenderingLibraryFreedMemory();
}

// Filed under routeToken_, the key by which submitPin takes notices, so a later page on the same
// directory can tell it.
void VaultPageController::noticeAfterUnlock(const QString& key) {
    (environment_.unlockNotices ? *environment_.unlockNotices : VaultUnlockNotices::shared()).add(routeToken_, key);
}

// Passes the open repository to the route grace in place of locking it. This needs an open Vault,
// a page in the foreground, an accessible library and the account the page was entered with; if
// one is missing nothing is held and the destructor locks.
void VaultPageController::holdForRouteReturn() {
    if (routeHeld_ || !isUnlocked() || !inForeground_ || !libraryAccessible() ||
        signedInAccountId() != accountIdAtEntry_) {
        return;
    }
    // From here the lease carries the deadline: the idle methods return early on this flag, so
    // this page can no longer extend or expire the session.
    routeHeld_ = true;
    ++sessionGeneration_;
    idleTimer_.stop();
    autoSync_->onLocked();
    routeGrace_.hold(vault_, accountIdAtEntry_, clock_.now(), idleDeadline_, lastActivityAt_, routeToken_);
}

// True means the step was dealt with here, false that the root is showing with nothing open and
// the caller may leave. An away page, or one busy with more than a synchronisation, answers true
// without moving, so going back cannot abandon work halfway.
bool VaultPageController::stepBack() {
    if (!inForeground_) return true;
    if (!(canStartLocalAction() || onlySyncing())) return true;
    if (openDocument_) {
        closePdf();
        return true;
    }
    if (!currentFolderId_) return false;
    std::optional<QString> parent;
    // If the folder is no longer listed, `parent` stays empty and the step leads to the root.
    for (const VaultFolder& folder : vault_->folders()) {
        if (folder.id == *currentFolderId_) parent = folder.parentId;
    }
    currentFolderId_ = parent;
    emitChanged();
    recordActivity();
    return true;
}

// ---- activity, idle and away -----------------------------------------------------------

std::chrono::milliseconds VaultPageController::idleLimit() const { return idleSettings_.timeout(); }

// Begins a new idle period, provided the old one has not run out. With a limit of 300 s and
// activity at 0 s, input at 299 s moves the deadline to 599 s, but input at 300 s locks: a timer
// that fires late must not let a touch revive the session.
void VaultPageController::recordActivity() {
    if (routeHeld_ || !isUnlocked() || !inForeground_) return;
    if (awayGraceExpired()) {
        expireIdleSession();
        return;
    }
    const Milliseconds now = clock_.now();
    lastActivityAt_ = now;
    idleDeadline_ = now + idleLimit();
    idleTimer_.start(idleLimit());
}

// Continues the present idle period instead of beginning a new one. With the last activity at 0 s
// and a limit of 300 s, a call at 200 s starts the timer for the remaining 100 s.
void VaultPageController::startIdleTimer() {
    if (routeHeld_ || !isUnlocked()) return;
    const Milliseconds now = clock_.now();
    if (!lastActivityAt_) lastActivityAt_ = now;
    if (!idleDeadline_) idleDeadline_ = *lastActivityAt_ + idleLimit();
    if (!inForeground_) return;
    idleTimer_.start(std::max(Milliseconds(0), *idleDeadline_ - now));
}

// Applies the new limit from the last activity, not from now. With activity at 0 s and the change
// made at 120 s, a limit of 60 s locks at once and a limit of 600 s leaves 480 s.
void VaultPageController::onIdleTimeoutChanged() {
    if (routeHeld_ || !isUnlocked()) return;
    // The old deadline is tested before it is replaced, so a longer limit cannot bring back a
    // session that has already run out.
    if (awayGraceExpired() || !lastActivityAt_) {
        expireIdleSession();
        return;
    }
    idleDeadline_ = *lastActivityAt_ + idleLimit();
    idleTimer_.stop();
    awayTimer_.stop();
    const Milliseconds now = clock_.now();
    if (*idleDeadline_ <= now) {
        expireIdleSession();
    } else if (inForeground_) {
        startIdleTimer();
    } else {
        awayTimer_.start(*idleDeadline_ - now);
    }
}

// Going away gives no extra time: the away timer runs for what is left of the idle deadline.
// awaySince_ makes a second call harmless when one non-resumed state follows another.
void VaultPageController::beginAwayGrace() {
    if (!isUnlocked() || awaySince_) return;
    const Milliseconds now = clock_.now();
    awaySince_ = now;
    if (!idleDeadline_) idleDeadline_ = now + idleLimit();
    idleTimer_.stop();
    awayTimer_.start(std::max(Milliseconds(0), *idleDeadline_ - now));
}

void VaultPageController::clearAwayGrace() {
    awayTimer_.stop();
    awaySince_.reset();
}

// The deadline itself already counts as expired; without a deadline nothing expires.
bool VaultPageController::awayGraceExpired() const { return idleDeadline_ && clock_.now() >= *idleDeadline_; }

void VaultPageController::expireIdleSession() {
    if (routeHeld_ || !isUnlocked()) return;
    routeLeft_ = false;  // an expired Vault is never offered to the route grace
    // Stays set while lockVault and `expired` notify their receivers. If one of these leads back
    // into onLifecycleChanged or coverTapped, the cover is left in place.
    expiryNavigationPending_ = true;
    lockVault();
    emit expired();
    // The window went back to its first route; when this page is that route it stays,
    // and the cover goes.
    expiryNavigationPending_ = false;
    cover_ = false;
    emitChanged();
}

void VaultPageController::onLifecycleChanged(AppLifecycleState state) {
    // Every state but resumed covers the Vault: inactive means the application as a
    // whole lost the focus (its own menus and dialogs keep it active), so the user went
    // to another program. Leaving stops the synchronisation's pulls until the return.
    if (state != AppLifecycleState::resumed) {
        cover_ = true;
        inForeground_ = false;
        // Read before beginAwayGrace sets awaySince_, so the synchronisation is stopped once per
        // absence and not on each further state.
        const bool wasAway = awaySince_.has_value();
        beginAwayGrace();
        if (!wasAway && isUnlocked()) autoSync_->onLocked();
        // A PIN attempt still running when the user leaves is dropped by raising the generation.
        // Passing true keeps a scan that waits for that unlock.
        if (state == AppLifecycleState::detached || (!isUnlocked() && busy_)) lockVault(true);
        emitChanged();
        return;
    }
    const bool expired = isUnlocked() && awayGraceExpired();
    const bool wasAway = awaySince_.has_value();
    clearAwayGrace();
    // Comes before inForeground_ is set, so screen() cannot answer with the browser for a Vault
    // whose time ran out while away.
    if (expired) expireIdleSession();
    if (!expiryNavigationPending_) cover_ = false;
    inForeground_ = true;
    emitChanged();
    if (!isUnlocked()) {
        // Asks again while it is not known whether a PIN exists, or while the account's Vault is
        // still awaited. A known PIN needs no new load.
        if (!hasPin_ || (!*hasPin_ && accountStart_)) loadConfiguration();
        return;
    }
    if (wasAway) {
        startIdleTimer();
        autoSync_->onUnlocked();
    }
    // A Vault taken from the route grace whose load was dropped while away still owes
    // its after-unlock sequence.
    if (resumedFromLease_) {
        loadConfiguration();
        return;
    }
    if (!accountLinked_) reconcileAccountVault(sessionGeneration_);
    // A scan that finished while the page was away could not be saved then, as saving requires the
    // foreground.
    savePendingScan();
}

// Performs the return by itself, without waiting for a resumed state. The expiry is checked first,
// so a tap cannot uncover a Vault whose time is up. A resumed state that follows finds awaySince_
// empty and does not restart the timer and the synchronisation a second time.
void VaultPageController::coverTapped() {
    if (isUnlocked() && awayGraceExpired()) expireIdleSession();
    const bool wasAway = awaySince_.has_value();
    clearAwayGrace();
    if (!expiryNavigationPending_) cover_ = false;
    inForeground_ = true;
    emitChanged();
    if (wasAway && isUnlocked()) {
        startIdleTimer();
        autoSync_->onUnlocked();
    }
}

// ---- busy rules and the action runner ----------------------------------------------------

bool VaultPageController::onlySyncing() const { return syncing_ && !localReadBusy_ && !syncSafeBusy_; }

// Allows an idle page, or one action beside a running synchronisation when the Vault is linked. It
// stays at one because that action raises its own flag in run(), after which onlySyncing() is
// false.
bool VaultPageController::canStartLocalAction() const {
    if (pinChangeOpen_ || movingInitialFolder_) return false;
    return !busy_ || (onlySyncing() && quorvelBinding_.has_value());
}

// Looser than canStartLocalAction: opening needs no binding during a synchronisation, and a
// pending restore blocks it only while the repository still needs one.
bool VaultPageController::canOpenCard() const {
    if (pinChangeOpen_ || movingInitialFolder_) return false;
    if (busy_ && !onlySyncing()) return false;
    return !(restorePending_ && vault_->needsRestore());
}

bool VaultPageController::canEdit() const { return canStartLocalAction() && !restorePending_; }

bool VaultPageController::canStartScan() const {
    return scanAvailable() && canStartLocalAction() && !scanning_ && !pendingScan_ && !restorePending_ &&
           !vault_->needsRestore();
}

// Derived from four sources, so the end of one does not hide another still running. Code that sets
// busy_ without raising one of them has to clear it itself, as submitPin and saveInitialItem do.
void VaultPageController::recomputeBusy() { busy_ = syncing_ || localReadBusy_ || syncSafeBusy_ || accountWorkBusy_; }

// Checks that an action may start, marks the page busy around it and turns its exceptions into
// messages. False means the action was not started; true means it ran, even if it failed. A caller
// that needs to know about success has to record it, as moveDocumentInVault does with `moved`.
QCoro::Task<bool> VaultPageController::run(std::function<QCoro::Task<void>()> action, RunOptions options) {
    // Both are false on an idle page, where the action runs with busy_ alone. During a
    // synchronisation one of them must be true, or the next test refuses the action.
    const bool localRead = options.allowLocalRead && onlySyncing();
    const bool syncSafe = options.allowDuringSync && onlySyncing() && quorvelBinding_.has_value();
    if (pinChangeOpen_ || (busy_ && !localRead && !syncSafe)) co_return false;
    if (!isUnlocked()) co_return false;
    // With a restore pending, changes are refused; a read is let through unless the repository
    // itself still needs restoring.
    if (restorePending_ && (!options.allowLocalRead || vault_->needsRestore())) co_return false;
    QPointer<VaultPageController> self(this);
    const int generation = sessionGeneration_;
    if (localRead) {
        localReadBusy_ = true;
    } else if (syncSafe) {
        syncSafeBusy_ = true;
    }
    busy_ = true;
    emitChanged();
    try {
        // `action` is a by-value parameter and lives in this coroutine's frame. That keeps the
        // captures of a lambda coroutine valid until it has finished.
        auto running = action();
        co_await running;
    } catch (const FileSystemError& failure) {
        // A full disk is said as such: the Vault refuses changes until there is space.
        if (self && current(generation)) {
            if (failure.osError() == ENOSPC || failure.osError() == EDQUOT) {
                show(QStringLiteral("feedback.storageFull"));
            } else {
                showError();
            }
        }
    } catch (...) {
        if (self && current(generation)) showError();
    }
    if (!self) co_return true;
    // Lowered even after the session ended, because lockVault does not reset localReadBusy_ and a
    // flag left up would keep later reads out of a synchronisation.
    if (localRead) localReadBusy_ = false;
    if (syncSafe) syncSafeBusy_ = false;
    if (current(generation)) {
        recomputeBusy();
        emitChanged();
        autoSync_->onReadinessChanged();
    }
    co_return true;
}

// ---- browser ---------------------------------------------------------------------------

std::optional<VaultFolder> VaultPageController::currentFolder() const {
    // Looked up anew on each call, so a folder that has been deleted gives none although
    // currentFolderId_ still holds its id.
    if (!currentFolderId_) return std::nullopt;
    for (const VaultFolder& folder : vault_->folders()) {
        if (folder.id == *currentFolderId_) return folder;
    }
    return std::nullopt;
}

void VaultPageController::openFolder(const QString& folderId) {
    if (!canOpenCard()) return;
    currentFolderId_ = folderId;
    emitChanged();
}

namespace {

template <typename Item>
void sortByName(QList<Item>& items) {
    // Ignores case, and the stable sort keeps names that differ only in case, such as Scan and
    // scan, in the repository's order.
    std::stable_sort(items.begin(), items.end(),
                     [](const Item& a, const Item& b) { return a.name.toLower() < b.name.toLower(); });
}

// The items directly in the folder shown (`shown`; none: the root), by name.
template <typename Item, typename Parent>
QList<Item> onLevel(const QList<Item>& items, const std::optional<VaultFolder>& shown, Parent parentOf) {
    // Compared as an optional, so the root needs no case of its own: an empty value matches the
    // items that have no parent.
    const std::optional<QString> parent = shown ? std::optional<QString>(shown->id) : std::nullopt;
    QList<Item> result;
    for (const Item& item : items) {
        if (parentOf(item) == parent) result.append(item);
    }
    sortByName(result);
    return result;
}

}  // namespace

bool VaultPageController::isDocumentUnavailable(const QString& documentId) const {
    return isUnlocked() && vault_->unavailableDocuments().contains(documentId);
}

// A folder that went away (deleted by a synchronisation) shows the root.
QList<VaultFolder> VaultPageController::levelFolders() const {
    return onLevel(vault_->folders(), currentFolder(), [](const VaultFolder& folder) { return folder.parentId; });
}

QList<VaultDocument> VaultPageController::levelDocuments() const {
    return onLevel(vault_->documents(), currentFolder(), [](const VaultDocument& document) { return document.folderId; });
}

int VaultPageController::folderPdfCount(const QString& folderId) const {
    for (const auto& [id, count] : vaultFolderPdfCounts(vault_->folders(), vault_->documents())) {
        if (id == folderId) return count;
    }
    return 0;
}

// Walks from the folder up to the root and puts each parent's name in front: 2024 inside Taxes
// gives Taxes / 2024. A parent that is not listed ends the path there, and `visited` ends it when
// the parents form a loop.
QString VaultPageController::folderPath(const VaultFolder& folder) const {
    const QList<VaultFolder> folders = vault_->folders();
    QStringList names{folder.name};
    QSet<QString> visited{folder.id};
    std::optional<QString> parent = folder.parentId;
    while (parent && !visited.contains(*parent)) {
        visited.insert(*parent);
        const auto found = std::find_if(folders.begin(), folders.end(),
                                        [&](const VaultFolder& candidate) { return candidate.id == *parent; });
        if (found == folders.end()) break;
        names.prepend(found->name);
        parent = found->parentId;
    }
    return names.join(QStringLiteral(" / "));
}

// The current folder as the store should see it: one that went away is the root, so a
// new folder or import lands at the top instead of failing.
namespace {
std::optional<QString> liveTarget(const std::optional<VaultFolder>& folder) {
    return folder ? std::optional<QString>(folder->id) : std::nullopt;
}
}  // namespace

QCoro::Task<void> VaultPageController::newFolder(QString name) {
    QPointer<VaultPageController> self(this);
    auto running = run(
        [self, name]() -> QCoro::Task<void> {
            // The action starts inside run() before anything suspends, so `self` is used untested
            // up to the first await and tested after it.
            const int generation = self->sessionGeneration_;
            auto creating = self->vault_->createFolder(name, liveTarget(self->currentFolder()));
            const VaultFolder created = co_await creating;
            if (!self || !self->current(generation)) co_return;
            if (self->isUnlocked()) self->currentFolderId_ = created.id;
            self->markLocalChange();
        },
        {.allowDuringSync = true});
    co_await running;
}

// Common course of a change to the store: await it, let `then` adjust the page, and mark the local
// change. An exception skips both later steps and is reported by run(); a session that ended
// during the wait skips them silently.
template <typename Change>
QCoro::Task<void> VaultPageController::changeStore(Change change, std::function<void()> then, RunOptions options) {
    QPointer<VaultPageController> self(this);
    auto running = run(
        [self, change = std::move(change), then = std::move(then)]() -> QCoro::Task<void> {
            const int generation = self->sessionGeneration_;
            auto changing = change();
            co_await changing;
            if (!self || !self->current(generation)) co_return;
            if (then) then();
            self->markLocalChange();
        },
        options);
    co_await running;
}

QCoro::Task<void> VaultPageController::renameDocument(VaultDocument document, QString name) {
    QPointer<VaultPageController> self(this);
    auto running = changeStore([self, document, name] { return self->vault_->renameDocument(document.id, name); },
                               [self, document] {
                                   // openDocument_ is a copy, so after a rename it is replaced
                                   // with the repository's new entry, but only if it is the
                                   // document being shown.
                                   if (!self->openDocument_ || self->openDocument_->id != document.id) return;
                                   for (const VaultDocument& renamed : self->vault_->documents()) {
                                       if (renamed.id == document.id) self->openDocument_ = renamed;
                                   }
                               },
                               {.allowDuringSync = true});
    co_await running;
}

QCoro::Task<void> VaultPageController::renameFolder(VaultFolder folder, QString name) {
    QPointer<VaultPageController> self(this);
    auto running = changeStore([self, folder, name] { return self->vault_->renameFolder(folder.id, name); }, {},
                               {.allowDuringSync = true});
    co_await running;
}

QCoro::Task<void> VaultPageController::deleteDocument(VaultDocument document) {
    QPointer<VaultPageController> self(this);
    auto running = changeStore([self, document] { return self->vault_->deleteDocument(document.id); },
                               [self, document] {
                                   // Otherwise the reader would go on showing a deleted document;
                                   // closing it also wipes its plaintext.
                                   if (self->openDocument_ && self->openDocument_->id == document.id) self->closePdf();
                               },
                               {});
    co_await running;
}

QCoro::Task<void> VaultPageController::deleteFolder(VaultFolder folder) {
    QPointer<VaultPageController> self(this);
    auto running = changeStore([self, folder] { return self->vault_->deleteFolder(folder.id); }, {}, {});
    co_await running;
}

QCoro::Task<void> VaultPageController::importFile(QString path, QString name) {
    if (!canStartLocalAction()) co_return;
    QPointer<VaultPageController> self(this);
    auto running = changeStore(
        [self, path, name] { return self->vault_->importPdf(path, liveTarget(self->currentFolder()), name); }, {},
        {.allowDuringSync = true});
    co_await running;
}

// Hands the action the page and the generation current at its start, the two things it has to
// check after its own waits. This is no coroutine itself: the lambda moves into run(), whose frame
// keeps it alive.
QCoro::Task<bool> VaultPageController::runInSession(SessionAction action, RunOptions options) {
    QPointer<VaultPageController> self(this);
    return run([self, action = std::move(action)] { return action(self, self->sessionGeneration_); }, options);
}

// A move between the stores depends on both, so the Vault's session and the library's access
// generation are captured together. If the library is lost and regained its generation may differ,
// and the test then fails although both stores are open.
std::function<bool()> VaultPageController::libraryMoveGuard() {
    QPointer<VaultPageController> self(this);
    const int generation = sessionGeneration_;
    const std::int64_t access = library_.accessGeneration();
    return [self, generation, access] {
        return self && self->current(generation) && self->isUnlocked() && self->libraryAccessible() &&
               self->library_.accessGeneration() == access;
    };
}

QCoro::Task<void> VaultPageController::moveFromLibrary(LibraryDocument document) {
    if (!isUnlocked()) co_return;
    auto running = runInSession(
        [document](QPointer<VaultPageController> self, int generation) -> QCoro::Task<void> {
            const QString path = self->library_.documentPath(document);
            auto importing = self->vault_->importPdf(path, liveTarget(self->currentFolder()), document.name());
            co_await importing;
            // If the session ended during the import, the library's document is left in place: two
            // copies are preferred to none.
            if (!self || !self->current(generation)) co_return;
            // Copy first, then remove: the Vault copy is committed before the library's goes.
            try {
                auto removing = self->library_.remove(document.id());
                co_await removing;
            } catch (...) {
                // Not passed on to run(): the Vault already has the document, so the user is told
                // that the library still shows it, and the change is marked as usual.
                if (self && self->current(generation)) self->show(QStringLiteral("vault.savedButLibraryVisible"));
            }
            if (self && self->current(generation)) self->markLocalChange();
        },
        {.allowDuringSync = true});
    co_await running;
}

QCoro::Task<bool> VaultPageController::moveDocumentInVault(VaultDocument document,
                                                          std::optional<QString> folderId) {
    if (!canStartLocalAction() || !isUnlocked()) co_return false;
    QPointer<VaultPageController> self(this);
    // Shared with the callback because the result of run() says only that the action started. It
    // turns true after the move succeeded within the same session.
    auto moved = std::make_shared<bool>(false);
    auto running = changeStore([self, document, folderId] { return self->vault_->moveDocument(document.id, folderId); },
                               [moved] { *moved = true; }, {.allowDuringSync = true});
    co_await running;
    co_return *moved && self && isUnlocked();
}

QCoro::Task<bool> VaultPageController::moveDocumentToLibrary(VaultDocument document,
                                                            std::optional<QString> libraryFolderId) {
    if (!canStartLocalAction() || !isUnlocked()) co_return false;
    QPointer<VaultPageController> self(this);
    const auto sessionCurrent = libraryMoveGuard();
    auto moved = std::make_shared<bool>(false);
    auto running = run(
        [self, document, libraryFolderId, sessionCurrent, moved]() -> QCoro::Task<void> {
            // Given to the transfer so that it can stop itself: the call throws once the session
            // or the library access differs from when the move began.
            const auto check = [sessionCurrent] {
                if (!sessionCurrent()) throw StateError(QStringLiteral("Document move session changed."));
            };
            auto transferring = VaultDocumentLibraryTransfer::transfer(check, libraryFolderId, document.id,
                                                                       self->library_, *self->vault_);
            const VaultDocumentLibraryTransferResult result = co_await transferring;
            if (!sessionCurrent()) co_return;
            if (result.moved) {
                if (self->openDocument_ && self->openDocument_->id == document.id) self->closePdf();
                self->markLocalChange();
                *moved = true;
                self->show(QStringLiteral("vault.movedToLibrary"));
            } else {
                self->show(QStringLiteral("vault.libraryCopyVaultRemains"));
            }
        },
        {.allowDuringSync = true});
    co_await running;
    co_return *moved && sessionCurrent();
}

// ---- reader ----------------------------------------------------------------------------

QCoro::Task<void> VaultPageController::openPdf(VaultDocument document) {
    if (!canOpenCard()) co_return;
    auto running = runInSession(
        [document](QPointer<VaultPageController> self, int generation) -> QCoro::Task<void> {
            SecretBytes bytes;
            std::exception_ptr failure;
            try {
                auto reading = self->vault_->readPdf(document.id);
                bytes = co_await reading;
            } catch (...) {
                failure = std::current_exception();
            }
            if (failure) {
                const QString key = openFailureKey(failure);
                // Anything else is the run's own retry message.
                if (key == u"vault.actionRetry") std::rethrow_exception(failure);
                if (self && self->current(generation)) self->show(key);
                co_return;
            }
            // A dropped result wipes its bytes (SecretBytes does on destruction).
            if (!self || !self->current(generation) || !self->isUnlocked()) co_return;
            // The previous document is closed first, so its viewer is told and its bytes are wiped
            // before the new ones take their place. The page is refreshed by run() when the action
            // ends.
            self->clearOpenDocument();
            self->openDocument_ = document;
            self->openBytes_ = std::make_shared<SecretBytes>(std::move(bytes));
            self->openZoomPercent_.reset();
        },
        {.allowLocalRead = true});
    co_await running;
}

void VaultPageController::closePdf() {
    clearOpenDocument();
    emitChanged();
    recordActivity();
}

void VaultPageController::clearOpenDocument() {
    // Moved out before the signal, so receivers of documentClosed find a page without an open
    // document while the bytes remain readable until they return.
    std::shared_ptr<SecretBytes> bytes = std::move(openBytes_);
    const bool hadDocument = openDocument_.has_value() || bytes;
    openDocument_.reset();
    openZoomPercent_.reset();
    // The viewer closes first, then the plaintext it showed is wiped.
    if (hadDocument) emit documentClosed();
    if (bytes) bytes->wipe();
}

void VaultPageController::leaveToRoot() {
    if (!openDocument_ && !currentFolderId_) return;
    clearOpenDocument();
    currentFolderId_.reset();
    emitChanged();
}

void VaultPageController::setOpenZoomPercent(std::optional<int> percent) {
    if (!openDocument_ || openZoomPercent_ == percent) return;
    openZoomPercent_ = percent;
    emitChanged();
}

// ---- the launch item ----------------------------------------------------------------------

bool VaultPageController::shouldOfferInitialMove() const {
    // Offered once per page. A failed save of the launch scan clears initialMoveOffered_, which
    // lets the offer appear again.
    return arguments_.hasInitialItem() && !initialMoveOffered_ && isShown() && !restorePending_ && !busy_ &&
           !vault_->needsRestore();
}

// The sources have a fixed order: library document, external file, scan. A library id that is no
// longer listed gives none and does not fall through to the others. An external path
// /a/b/report.pdf without a name of its own gives report.pdf.
std::optional<QString> VaultPageController::initialItemName() const {
    if (arguments_.libraryDocumentId) {
        for (const LibraryDocument& document : library_.documents()) {
            if (document.id() == *arguments_.libraryDocumentId) return document.name();
        }
        return std::nullopt;
    }
    if (arguments_.externalPath) return arguments_.externalName.value_or(arguments_.externalPath->section('/', -1));
    if (!arguments_.scanBytes.empty()) return arguments_.scanName.value_or(QStringLiteral("scan.pdf"));
    return std::nullopt;
}

// Stores the item the page was launched with: an optional new folder, the encrypted import,
// removal of the library's original, then a synchronisation and closeRequested. `imported`
// separates two kinds of failure. Before it is set the original is untouched and the page stays
// open; after it the document is in the Vault, so the page closes with a notice.
QCoro::Task<void> VaultPageController::saveInitialItem(std::optional<QString> folderId,
                                                       std::optional<QString> newFolderName) {
    QPointer<VaultPageController> self(this);
    if (!isShown()) co_return;
    std::optional<LibraryDocument> libraryDocument;
    if (arguments_.libraryDocumentId) {
        for (const LibraryDocument& document : library_.documents()) {
            if (document.id() == *arguments_.libraryDocumentId) libraryDocument = document;
        }
        if (!libraryDocument) {
            show(QStringLiteral("vault.pdfUnavailable"));
            co_return;
        }
    }
    const std::optional<QString> name = initialItemName();
    if (!name) {
        show(QStringLiteral("vault.pdfUnavailable"));
        co_return;
    }
    const bool isScan = !libraryDocument && !arguments_.externalPath;
    const int generation = sessionGeneration_;
    busy_ = true;
    emitChanged();
    bool imported = false;
    QString stage = QStringLiteral("createFolder");
    std::exception_ptr failure;
    try {
        std::optional<QString> target = folderId;
        // The new folder is made at the root and replaces `folderId` as the target.
        if (newFolderName) {
            auto creating = vault_->createFolder(*newFolderName, std::nullopt);
            const VaultFolder created = co_await creating;
            if (!self || !current(generation)) co_return;
            target = created.id;
            markLocalChange();
        }
        stage = QStringLiteral("encryptImport");
        if (libraryDocument) {
            auto importing = vault_->importPdf(library_.documentPath(*libraryDocument), target, *name);
            co_await importing;
        } else if (arguments_.externalPath) {
            auto importing = vault_->importPdf(*arguments_.externalPath, target, *name);
            co_await importing;
        } else {
            // A clone is imported so that the scan remains available for a retry if this throws;
            // the original is wiped once the import has succeeded.
            auto importing = vault_->importPdfBytes(arguments_.scanBytes.clone(), target, *name);
            co_await importing;
            if (self) arguments_.scanBytes.wipe();
        }
        imported = true;
        if (!self || !current(generation) || !isUnlocked()) co_return;
        markLocalChange();
        if (libraryDocument) {
            try {
                auto removing = library_.remove(libraryDocument->id());
                co_await removing;
            } catch (...) {
                if (!self || !current(generation)) co_return;
                // remove() can throw after the document has already left the list. If it is still
                // listed the page stays open and says so; if not, only a notice is shown and the
                // closing goes on.
                bool listed = false;
                for (const LibraryDocument& document : library_.documents()) {
                    listed = listed || document.id() == libraryDocument->id();
                }
                if (listed) {
                    busy_ = false;
                    emitChanged();
                    show(QStringLiteral("vault.encryptedSavedLibraryRemains"));
                    co_return;
                }
                show(QStringLiteral("vault.savedTempMayRemain"));
            }
            if (!self || !current(generation)) co_return;
        }
    } catch (...) {
        failure = std::current_exception();
    }
    if (!self || !current(generation)) co_return;
    busy_ = false;
    emitChanged();
    // Stays an invalid QVariant for a scan, and for an external file without a preview id.
    QVariant result;
    if (libraryDocument) {
        result = libraryDocument->id();
    } else if (arguments_.externalPath && arguments_.externalPreviewId) {
        result = *arguments_.externalPreviewId;
    }
    if (failure && !imported) {
        if (!isScan) {
            show(QStringLiteral("vault.saveFailedOriginalSafe"));
            co_return;
        }
        const QString key = scanSaveFailureKey(failure, isUnlocked());
        // The log gets the stage, the size and the category, but neither the name nor the content
        // of the scan.
        qDebug().noquote() << "Vault scan save failed: stage=" + stage +
                                  " bytes=" + QString::number(arguments_.scanBytes.size()) + " category=" + key;
        initialMoveOffered_ = false;  // a retry shows the whole offer again
        emit scanRetryRequested(key);
        co_return;
    }
    auto syncing = syncBeforeClose();
    const bool synced = co_await syncing;
    if (!self || !current(generation)) co_return;
    if (failure || !synced) show(QStringLiteral("vault.savedSyncPending"));
    emit closeRequested(result);
}

// Starts the synchronisation as a task of its own and waits for it no longer than kCloseSyncLimit.
// True means it reported success within that time; a failure and a timeout both give false.
// Reaching the limit does not cancel the run.
QCoro::Task<bool> VaultPageController::syncBeforeClose() {
    std::function<QCoro::Task<bool>()> run = environment_.syncBeforeClose;
    if (!run) {
        if (!accountVaultConfigured()) co_return true;
        QPointer<VaultPageController> self(this);
        // The clock is captured separately from the page, so the loop reads the time without going
        // through `self`.
        run = [self, &clock = clock_]() -> QCoro::Task<bool> {
            // Right after an unlock the Vault may still be linking with the account (its
            // binding read, the account's entry checked): the run waits for that, within
            // the page's limit, or the move would close the page unsynchronised.
            const Milliseconds until = clock.now() + kCloseSyncLimit;
            while (self && self->linkUnderWay() && clock.now() < until) {
                auto pausing = clock.sleep(Milliseconds(100));
                co_await pausing;
            }
            if (!self) co_return false;
            // No link: with nobody signed in the Vault is kept on this device only; with an
            // account signed in the link could not be made (offline) or is unfinished, and
            // what was saved has not reached the account.
            if (!self->quorvelBinding_) co_return !self->signedInAccountId().has_value();
            auto syncing = self->autoSync_->syncNow();
            const bool done = co_await syncing;
            co_return done;
        };
    }
    // Shared between waiter and runner, because the runner may write its result after this
    // coroutine has given up and returned.
    auto outcome = std::make_shared<std::optional<bool>>();
    QPointer<ClockTimer> wake = new ClockTimer(clock_, this);
    // Runs on by itself: the wait below may end first.
    const auto runner = [](std::function<QCoro::Task<bool>()> run, std::shared_ptr<std::optional<bool>> outcome,
                           QPointer<ClockTimer> wake) -> QCoro::Task<void> {
        bool done = false;
        try {
            auto running = run();
            done = co_await running;
        } catch (...) {
            done = false;
        }
        *outcome = done;
        // Sends the timer's own signal by hand. The waiter thus awaits one signal for both cases,
        // a finished run and the time limit.
        if (wake) emit wake->timeout();
    };
    // What the runner needs is passed as parameters, which are stored in its coroutine frame.
    // Captures would live in the closure, which is gone once this function returns while the run
    // may still be waiting.
    runner(std::move(run), outcome, wake);
    // The runner may finish inside the call above without suspending. Its signal has then already
    // passed, and waiting for it would last the full limit.
    if (!outcome->has_value() && wake) {
        wake->start(kCloseSyncLimit);
        co_await qCoro(wake.data(), &ClockTimer::timeout);
    }
    if (wake) wake->deleteLater();
    // No outcome means that the limit came first.
    co_return outcome->value_or(false);
}

QCoro::Task<void> VaultPageController::moveInitialFolder(std::optional<QString> vaultFolderId) {
    if (!arguments_.libraryFolderId || !isShown() || !libraryAccessible()) co_return;
    QPointer<VaultPageController> self(this);
    const int generation = sessionGeneration_;
    const auto sessionCurrent = libraryMoveGuard();
    const auto check = [sessionCurrent] {
        if (!sessionCurrent()) throw StateError(QStringLiteral("Folder move session changed."));
    };
    recordActivity();
    // Refuses new local actions and the opening of documents for the whole move, even where a
    // running synchronisation alone would have allowed them.
    movingInitialFolder_ = true;
    busy_ = true;
    QString folderName;
    for (const LibraryFolder& folder : library_.folders()) {
        if (folder.id() == *arguments_.libraryFolderId) folderName = folder.name();
    }
    status_ = VaultStatusLine::key(QStringLiteral("vault.movingFolder"));
    emitChanged();
    bool closing = false;
    try {
        check();
        auto transferring = LibraryFolderVaultTransfer::transfer(check, vaultFolderId, library_,
                                                                 *arguments_.libraryFolderId, *vault_);
        const LibraryFolderVaultTransferResult result = co_await transferring;
        if (!sessionCurrent()) co_return;
        markLocalChange();
        // An incomplete move keeps the page open with its status. A complete one may still have
        // left temporary files or an unsynchronised library; each is told separately, and neither
        // stops the closing.
        if (!result.moved) {
            status_ = VaultStatusLine::key(QStringLiteral("vault.folderSavedLibraryRemains"));
            show(status_->value);
        } else {
            if (result.cleanupFailed) show(QStringLiteral("vault.folderMovedTempMayRemain"));
            if (result.syncPending) show(QStringLiteral("vault.folderMoveLibrarySyncPending"));
            status_.reset();
            closing = true;
        }
    } catch (...) {
        if (!sessionCurrent()) co_return;
        status_ = VaultStatusLine::key(QStringLiteral("vault.folderMoveFailedOriginalSafe"));
        show(status_->value);
    }
    if (!self || !current(generation)) co_return;
    if (closing) {
        // The busy flags are lowered only after this, so nothing new can be started on a page that
        // is about to close.
        auto syncing = syncBeforeClose();
        const bool synced = co_await syncing;
        if (!self || !current(generation)) co_return;
        if (!synced) show(QStringLiteral("vault.savedSyncPending"));
    }
    movingInitialFolder_ = false;
    recomputeBusy();
    emitChanged();
    if (closing) emit closeRequested(*arguments_.libraryFolderId);
}

// ---- scanning ----------------------------------------------------------------------------

QString VaultPageController::scanSaveFailureKey(std::exception_ptr failure, bool vaultUnlocked) {
    // Sorted by exception type through a rethrow. The handlers are tried from top to bottom, so a
    // handler for a derived type has to stand above the one for its base.
    try {
        std::rethrow_exception(failure);
    } catch (const FormatError&) {
        return QStringLiteral("vault.scanSaveInvalidPdf");
    } catch (const FileSystemError&) {
        return QStringLiteral("vault.scanSaveStorageFailed");
    } catch (const VaultRestoreRequiredException&) {
        return QStringLiteral("vault.scanSaveRecoveryRequired");
    } catch (const VaultStorageException&) {
        return QStringLiteral("vault.scanSaveRecoveryRequired");
    } catch (const VaultCorruptException&) {
        return QStringLiteral("vault.scanSaveRecoveryRequired");
    } catch (const StateError&) {
        // A StateError does not say what was wrong, so the lock state at the time of the failure
        // chooses the text.
        return vaultUnlocked ? QStringLiteral("vault.scanSaveUnknownFailure") : QStringLiteral("vault.scanSaveVaultLocked");
    } catch (...) {
        return QStringLiteral("vault.scanSaveUnknownFailure");
    }
}

QString VaultPageController::openFailureKey(std::exception_ptr failure) {
    try {
        std::rethrow_exception(failure);
    } catch (const VaultDocumentUnavailableException&) {
        return QStringLiteral("vault.documentUnavailable");
    } catch (const VaultRestoreRequiredException&) {
        return QStringLiteral("vault.documentRestoreRequired");
    } catch (...) {
        // Also a signal to openPdf, which compares with this key and rethrows on a match. Changing
        // it here means changing it there.
        return QStringLiteral("vault.actionRetry");
    }
}

QCoro::Task<void> VaultPageController::scanFile() {
    if (!canStartScan() || !isUnlocked()) co_return;
    QPointer<VaultPageController> self(this);
    scanning_ = true;
    emitChanged();
    // Fixed before the scan starts, since a lock during scanning would reset the current folder.
    const std::optional<QString> folder = liveTarget(currentFolder());
    try {
        auto scanning = environment_.scan();
        std::optional<SecretBytes> bytes = co_await scanning;
        if (!self) co_return;
        // The session is deliberately not compared: a scan may outlast the idle limit, and its
        // pages are then kept as pending for a later unlock. What must be unchanged is the
        // account, and the library must be accessible.
        if (bytes && libraryAccessible() && signedInAccountId() == accountIdAtEntry_) {
            const QDate today = QDate::currentDate();
            // Day, month and year without padding: 5 March 2024 gives 5-3-2024.
            const QString date = QStringLiteral("%1-%2-%3").arg(today.day()).arg(today.month()).arg(today.year());
            setPendingScan(std::move(*bytes), folder,
                           environment_.scanFileName ? environment_.scanFileName(date) : date);
            if (!isUnlocked() && inForeground_) pinError_ = QStringLiteral("vault.scanUnlockToSave");
            auto saving = savePendingScan();
            co_await saving;
        }
    } catch (const WindowsWiaScanException& failure) {
        if (self) emit message(Message{{}, {}, failure.message()});
    } catch (...) {
        if (self) showError();
    }
    if (!self) co_return;
    scanning_ = false;
    emitChanged();
}

void VaultPageController::setPendingScan(SecretBytes bytes, std::optional<QString> folderId, QString name) {
    clearPendingScan();
    pendingScan_ = std::make_unique<PendingScan>(PendingScan{std::move(bytes), std::move(folderId), std::move(name)});
}

void VaultPageController::clearPendingScan() {
    pendingScanRetry_.stop();
    pendingScan_.reset();  // SecretBytes wipes on destruction
}

void VaultPageController::armPendingScanRetry() {
    // A timer already running is left alone, so repeated requests do not keep pushing the next try
    // further away.
    if (!pendingScanRetry_.isActive()) pendingScanRetry_.start(Milliseconds(1000));
}

// Saves the pending scan or decides its fate: a lost library or another account discards it, a
// locked or away Vault leaves it for later, and a busy page tries again after a second.
QCoro::Task<void> VaultPageController::savePendingScan() {
    if (!pendingScan_) co_return;
    if (!libraryAccessible() || signedInAccountId() != accountIdAtEntry_) {
        clearPendingScan();
        co_return;
    }
    if (!inForeground_ || !isUnlocked()) co_return;
    if (!canStartLocalAction() || restorePending_) {
        // No retry while the repository needs restoring: waiting a second would not change that.
        if (!vault_->needsRestore()) armPendingScanRetry();
        co_return;
    }
    QPointer<VaultPageController> self(this);
    pendingScanRetry_.stop();
    const int generation = sessionGeneration_;
    const bool syncSafe = onlySyncing() && quorvelBinding_.has_value();
    if (syncSafe) syncSafeBusy_ = true;
    busy_ = true;
    emitChanged();
    // The import gets a clone, so after a failure pendingScan_ still holds the pages for another
    // try.
    SecretBytes copy = pendingScan_->bytes.clone();
    const std::optional<QString> folder = pendingScan_->folderId;
    const QString name = pendingScan_->name;
    try {
        auto importing = vault_->importPdfBytes(std::move(copy), folder, name);
        co_await importing;
        if (!self) co_return;
        // Cleared even if the session has ended in the meantime: the document is already stored,
        // and keeping the scan would import it twice.
        clearPendingScan();
        if (current(generation)) markLocalChange();
    } catch (...) {
        if (self && current(generation)) {
            const QString key = scanSaveFailureKey(std::current_exception(), isUnlocked());
            qDebug().noquote() << "Vault scan save failed: stage=encryptImport bytes=" +
                                      QString::number(pendingScan_ ? pendingScan_->bytes.size() : 0) +
                                      " category=" + key;
            emit scanRetryRequested(key);
        }
    }
    if (!self || !current(generation)) co_return;
    if (syncSafe) syncSafeBusy_ = false;
    recomputeBusy();
    emitChanged();
}

void VaultPageController::answerScanRetry(bool retry) {
    // Tells which scan the answer concerns. It must be worked out first, because clearPendingScan
    // below would make a pending scan look like the launch scan.
    const bool launchScan = !arguments_.scanBytes.empty() && !pendingScan_;
    if (!retry) {
        clearPendingScan();
        arguments_.scanBytes.wipe();
        emitChanged();
        // The scan the page was opened for is gone: nothing is left to do here.
        if (launchScan) emit closeRequested(QVariant());
        return;
    }
    if (launchScan) {
        initialMoveOffered_ = false;  // the whole offer shows again
    } else if (pendingScan_) {
        // Goes through the timer and not straight to saving, so the usual checks for a busy,
        // locked or restoring Vault apply to the retry too.
        armPendingScanRetry();
    }
    emitChanged();
}

}  // namespace quorvel
