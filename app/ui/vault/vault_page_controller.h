#pragma once
// The one state of a Vault page and every decision it takes: which screen shows, the
// PIN entry and its submission, locking, the idle deadline and the away grace, the
// hand-over to the route grace when the user leaves, the busy rules of the page's
// actions, the browser's current level, and the moves between the library and the
// Vault. The widgets (vault_page.h) only draw this state and ask the user; whatever
// the user answered comes back here, where the session is checked again.
//
// Every flow that waits copies the session generation first and, after each wait,
// applies its result only while the controller lives and the generation is unchanged.
// A lock, a route hold and the controller's end each move the generation, so nothing
// started before them can change the page after them. Decrypted bytes that a dropped
// result carries are wiped.
//
// Deadlines run on the monotonic Clock of the environment: a changed system time
// neither locks early nor keeps the Vault open.

#include <QCoroTask>
#include <QHash>
#include <QList>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QStringList>
#include <QVariant>
#include <chrono>
#include <functional>
#include <memory>
#include <optional>

#include "app/core/clock.h"
#include "app/core/secret_bytes.h"
#include "app/data/library_document.h"
#include "app/platform/app_lifecycle.h"
#include "app/scanning/windows_wia_scanner.h"
#include "app/vault/quorvel_vault_binding.h"
#include "app/vault/vault_pin.h"
#include "app/vault/vault_records.h"
#include "app/vault_account/vault_branch.h"
#include "app/vault_sync/vault_auto_sync_coordinator.h"

namespace quorvel {

class AccountVaultDirectoryEntry;
class AccountVaultRecoveryCoordinator;
class DocumentRepository;
class QuorvelAccountService;
class VaultIdleSettings;
class VaultPageController;
class VaultRepository;
class VaultRouteGrace;
class VaultSecretBackend;
struct VaultPinChangeOfferConditions;

// Why a device without a Vault waits for the account's (in this order of precedence).
enum class VaultAccountStart { signIn, upgradePassword, waitingSource, pairByEmail };

// The browser's status line: a text key translated when painted, or a message already
// worded (a synchronisation failure's own text), shown as it is.
struct VaultStatusLine {
    enum class Kind { key, message };
    Kind kind = Kind::key;
    QString value;

    static VaultStatusLine key(QString key) { return {Kind::key, std::move(key)}; }
    static VaultStatusLine message(QString text) { return {Kind::message, std::move(text)}; }
    bool isKey(QStringView key) const { return kind == Kind::key && value == key; }
    bool operator==(const VaultStatusLine&) const = default;
};

// What the page was opened for (at most one kind of item is given).
struct VaultPageArguments {
    bool openPinChange = false;
    std::optional<QString> libraryDocumentId;
    std::optional<QString> libraryFolderId;
    std::optional<QString> externalPath;
    std::optional<QString> externalName;
    std::optional<QString> externalPreviewId;
    // A scanned PDF to save in the Vault; the page owns it and wipes it at its end.
    SecretBytes scanBytes;
    std::optional<QString> scanName;

    bool hasInitialItem() const {
        return libraryDocumentId || libraryFolderId || externalPath || !scanBytes.empty();
    }
};

// What an unlock of a Vault says first, for each Vault folder: things that happened
// while it was locked and its page may have gone (the editor's unsaved changes dropped
// by a lock). One for the process; a page takes what is kept for its Vault after a
// successful unlock.
class VaultUnlockNotices {
public:
    static VaultUnlockNotices& shared();
    // Kept once: the same text key for the same Vault is not said twice.
    void add(const QString& vaultDirectory, const QString& key);
    QStringList take(const QString& vaultDirectory);

private:
    QHash<QString, QStringList> notices_;
};

// The services the page runs on; empty members take the process's own.
struct VaultPageEnvironment {
    // Where notices for the next unlock are kept; the process's own when none.
    VaultUnlockNotices* unlockNotices = nullptr;
    VaultIdleSettings* idleSettings = nullptr;
    VaultRouteGrace* routeGrace = nullptr;
    Clock* clock = nullptr;
    AppLifecycle* lifecycle = nullptr;
    // A new, locked repository over the Vault directory.
    std::function<std::shared_ptr<VaultRepository>(const QString& directory)> makeRepository;
    // The account signed in now (none without one). The account-bound start replaces it.
    std::function<std::optional<QString>()> signedInAccountId;
    // Told after every change the page wrote into the Vault (synchronisation hook).
    std::function<void()> onLocalChange;
    // The synchronisation run made before the page closes after moving an item into
    // the Vault; the automatic synchronisation's `syncNow` of an account-bound Vault
    // when not set.
    std::function<QCoro::Task<bool>()> syncBeforeClose;
    // The document name of a scan made on `date` ("5-3-2026"); the date alone when none.
    std::function<QString(const QString& date)> scanFileName;
    // Scans one PDF (none when cancelled). Not set: scanning is not offered, unless the
    // page makes it of `scanner`.
    std::function<QCoro::Task<std::optional<SecretBytes>>()> scan;
    // The scanner of one scan (SANE's default device here). The page shows the scan's
    // progress, asks after each page whether to scan another, and makes `scan` of it
    // when `scan` is not set; none: no scanning.
    std::function<WindowsWiaScanner()> scanner = [] {
        return WindowsWiaScanner(localScanProcessRunner(), saneScanCommand());
    };

    // ---- the account's Vault ----
    // The page belongs to the signed-in account: it provisions, waits for, links and
    // synchronises the account's Vault. Off: the Vault stays on this device only.
    bool accountVaultConfigured = false;
    // The account service (none: the account set-up failed at start-up). Must outlive
    // the page.
    QuorvelAccountService* accountService = nullptr;
    // The backend project's origin as bindings and device records name it; the
    // service's project URL when not set.
    std::function<QString()> projectOrigin;
    // Where the device's binding is kept; the platform's credential storage when none.
    std::shared_ptr<VaultSecretBackend> bindingBackend;
    // The announcements of another device's upload; the backend's realtime channel
    // when not set (returning none: no announcements).
    std::function<std::shared_ptr<VaultRemoteChangeSignal>(const QuorvelVaultBinding&)> remoteChanges;
    // The automatic synchronisation's delays (the page's own by default).
    VaultAutoSyncOptions autoSync;
    // Makes the automatic synchronisation from the page's run, readiness, state listener
    // and announcements, the delays above and the page's clock; a coordinator of exactly
    // those when not set.
    std::function<std::unique_ptr<VaultAutoSyncCoordinator>(
        VaultAutoSyncCoordinator::Sync, VaultAutoSyncCoordinator::IsReady, VaultAutoSyncCoordinator::StateListener,
        VaultAutoSyncCoordinator::CreateRemoteChanges, VaultAutoSyncOptions, Clock&)>
        makeAutoSync;
    // Questions to the user (the widgets set them): "create a new Vault for the
    // account?", "is this the original Vault?", and the account page, awaited until
    // it closes. Unset: the answer is no, and no account page opens.
    std::function<QCoro::Task<bool>()> confirmCreateNewVault;
    std::function<QCoro::Task<bool>()> confirmOriginalVault;
    std::function<QCoro::Task<void>()> openAccountPage;
    // Merges this device's own Vault into the account's after a conflict; `pin` is the
    // PIN typed for this unlock (none after a resume or a retry). Unset: the conflict
    // stays on the status line.
    std::function<QCoro::Task<void>(VaultPageController& page, std::optional<QString> pin)> mergeLocalVault;
    // Offers the PIN change once on a page opened for it (after the frame, when the
    // linked Vault is idle). The page sets `setPinChangeOpen` around the dialog.
    std::function<QCoro::Task<void>(VaultPageController& page)> offerPinChange;
};

// The PIN typed so far, in a buffer wiped when emptied or dropped. At most 8 ASCII
// characters (the longest PIN format).
class VaultPinEntry {
public:
    static constexpr int kCapacity = 8;
    VaultPinEntry() : bytes_(kCapacity) {}
    int length() const { return length_; }
    bool isEmpty() const { return length_ == 0; }
    bool append(QChar character);
    void removeLast();
    void clear();
    // Replaces the entry by `text` (characters beyond the capacity are dropped).
    void assign(QStringView text);
    QString text() const;
    bool operator==(const VaultPinEntry& other) const;

private:
    SecretBytes bytes_;
    int length_ = 0;
};

// Exceptions to the busy rule for one action of the page (see `VaultPageController::run`).
struct VaultRunOptions {
    // A write that may run beside a synchronisation of a bound Vault.
    bool allowDuringSync = false;
    // A read-only action (open, share, print, save a copy).
    bool allowLocalRead = false;
};

class VaultPageController : public QObject {
    Q_OBJECT

public:
    enum class PinStage { create, confirm, unlock };
    enum class Screen { libraryLocked, away, openFailed, loading, accountWaiting, reader, browser, pin };

    // The Vault directory and the route token of a library: its root + "/vault".
    static QString vaultDirectoryOf(const DocumentRepository& library);

    VaultPageController(DocumentRepository& library, VaultPageArguments arguments,
                        VaultPageEnvironment environment = {}, QObject* parent = nullptr);
    // The page's end: offers an unlocked Vault to the route grace when the route was
    // left, else locks it.
    ~VaultPageController() override;

    // ---- screen ----
    Screen screen() const;
    bool isUnlocked() const;
    // Unlocked and in the foreground.
    bool isShown() const { return isUnlocked() && inForeground_; }
    VaultRepository& vault() const { return *vault_; }
    DocumentRepository& library() const { return library_; }
    const VaultPageArguments& arguments() const { return arguments_; }

    // ---- configuration and PIN ----
    QCoro::Task<void> loadConfiguration();
    std::optional<bool> hasPin() const { return hasPin_; }
    bool loadFailed() const { return loadFailed_; }
    PinStage pinStage() const { return pinStage_; }
    VaultPinFormat pinFormat() const { return pinFormat_; }
    int pinLength() const { return pinEntry_.length(); }
    static int formatLength(VaultPinFormat format);
    // A text key, or empty.
    const QString& pinErrorKey() const { return pinError_; }
    // While too many wrong PINs lock the Vault out: the time left, in whole seconds
    // rounded up. The PIN is not taken meanwhile; when it is over, it is again.
    std::optional<int> lockOutSecondsLeft() const;
    void digit(QChar character);
    void deleteDigit();
    void setPinText(const QString& text);
    void selectPinFormat(VaultPinFormat format);
    QCoro::Task<void> submitPin();
    // Why a new Vault's PIN was not taken on a page of the account's Vault: the user has
    // not agreed to make one (or a reload took the agreement back), or the account is
    // gone or got its Vault meanwhile.
    static inline const QString kAccountVaultNotVerified = QStringLiteral("La Bóveda de la cuenta todavía no se verificó.");
    static inline const QString kAccountVaultChanged = QStringLiteral("La Bóveda de la cuenta cambió.");
    // The text key a failed PIN submission shows.
    static QString pinFailureKey(std::exception_ptr failure);

    // ---- lock and navigation ----
    void lockVault(bool preserveSourceResume = false);
    // Said after the next unlock of this Vault, on this page or a later one.
    void noticeAfterUnlock(const QString& key);
    // The route was left (pop, home): the end offers the Vault to the route grace.
    void markRouteLeft() { routeLeft_ = true; }
    void holdForRouteReturn();
    bool routeHeld() const { return routeHeld_; }
    int sessionGeneration() const { return sessionGeneration_; }
    // Back: closes the document, else goes up one folder; false when the route should
    // pop instead (nothing was open).
    bool stepBack();

    // ---- activity, idle, away ----
    void recordActivity();
    void startIdleTimer();
    void onLifecycleChanged(AppLifecycleState state);
    // The privacy cover was tapped.
    void coverTapped();
    bool inForeground() const { return inForeground_; }
    bool hasCover() const { return cover_; }
    std::optional<Milliseconds> idleDeadline() const { return idleDeadline_; }
    std::chrono::milliseconds idleLimit() const;

    // ---- busy rules ----
    bool busy() const { return busy_; }
    bool canStartLocalAction() const;
    bool canOpenCard() const;
    bool canEdit() const;
    bool canStartScan() const;
    bool scanAvailable() const { return bool(environment_.scan); }
    bool movingInitialFolder() const { return movingInitialFolder_; }
    using RunOptions = VaultRunOptions;
    // Runs one action under the page's busy rules; its failure shows "vault.actionRetry"
    // while the session is the same. Returns false when the action was refused.
    QCoro::Task<bool> run(std::function<QCoro::Task<void>()> action, RunOptions options = {});

    // ---- browser ----
    const std::optional<QString>& currentFolderId() const { return currentFolderId_; }
    // The live folder shown; none at the root or when it went away.
    std::optional<VaultFolder> currentFolder() const;
    void openFolder(const QString& folderId);
    QList<VaultFolder> levelFolders() const;
    QList<VaultDocument> levelDocuments() const;
    // The document's sealed file is missing or damaged on this device: it is listed, but
    // opening it says so.
    bool isDocumentUnavailable(const QString& documentId) const;
    int folderPdfCount(const QString& folderId) const;
    // "A / B / C" from the root down to the folder.
    QString folderPath(const VaultFolder& folder) const;

    QCoro::Task<void> newFolder(QString name);
    QCoro::Task<void> renameDocument(VaultDocument document, QString name);
    QCoro::Task<void> renameFolder(VaultFolder folder, QString name);
    QCoro::Task<void> deleteDocument(VaultDocument document);
    QCoro::Task<void> deleteFolder(VaultFolder folder);
    QCoro::Task<void> importFile(QString path, QString name);
    QCoro::Task<void> moveFromLibrary(LibraryDocument document);
    // Moves a Vault document to another Vault folder (none: the root). True when moved.
    QCoro::Task<bool> moveDocumentInVault(VaultDocument document, std::optional<QString> folderId);
    // Moves a Vault document into a library folder (none: the library's root).
    QCoro::Task<bool> moveDocumentToLibrary(VaultDocument document, std::optional<QString> libraryFolderId);

    // ---- reader ----
    QCoro::Task<void> openPdf(VaultDocument document);
    const std::optional<VaultDocument>& openDocument() const { return openDocument_; }
    // The open document's bytes; null when none is open.
    const SecretBytes* openBytes() const { return openBytes_ ? openBytes_.get() : nullptr; }
    void closePdf();
    void clearOpenDocument();
    // Home: closes the open document and folder.
    void leaveToRoot();
    std::optional<int> openZoomPercent() const { return openZoomPercent_; }
    void setOpenZoomPercent(std::optional<int> percent);

    // ---- initial move of the item the page was opened for ----
    // True once the page should show the offer (unlocked, in front, idle, not shown yet).
    bool shouldOfferInitialMove() const;
    void markInitialMoveOffered() { initialMoveOffered_ = true; }
    // The name of the launch item (library document, external file or scan); none when
    // the library document is gone.
    std::optional<QString> initialItemName() const;
    // Saves the launch document, external file or scan into `folderId`, or into a new
    // root folder named `newFolderName`. Emits `closeRequested` with the page's result
    // when done; shows what went wrong otherwise.
    QCoro::Task<void> saveInitialItem(std::optional<QString> folderId, std::optional<QString> newFolderName);
    QCoro::Task<void> moveInitialFolder(std::optional<QString> vaultFolderId);
    // How long the page waits, before it closes, for what it just moved in to reach the
    // account's other devices.
    static constexpr Milliseconds kCloseSyncLimit{4000};

    // ---- scanning ----
    QCoro::Task<void> scanFile();
    bool hasPendingScan() const { return pendingScan_ != nullptr; }
    bool scanning() const { return scanning_; }
    // Only the page's own scans and the launch scan become pending; exposed for the
    // scanner's owner: the bytes are taken over and wiped when dropped.
    void setPendingScan(SecretBytes bytes, std::optional<QString> folderId, QString name);
    QCoro::Task<void> savePendingScan();
    void clearPendingScan();

    // Text keys with their arguments, for messages and titles.
    struct Message {
        QString key;
        QList<std::pair<QString, QString>> arguments;
        // A text of its own, shown as it is in place of the key's (the scanner's
        // messages, already in the user's language).
        QString text;
    };
    const std::optional<VaultStatusLine>& status() const { return status_; }
    void setStatus(std::optional<VaultStatusLine> status);
    void setStatusKey(const char* key) { setStatus(VaultStatusLine::key(QString::fromLatin1(key))); }
    // After every change written into the Vault: counted, shown, and synchronised soon.
    void markLocalChange();
    // Synchronises at once and waits at most `kCloseSyncLimit`: closing the page ends
    // the automatic synchronisation, and with it the debounced run the change armed.
    // False on failure or when the time ran out; true at once for a Vault kept on this
    // device only.
    QCoro::Task<bool> syncBeforeClose();

    // ---- the account's Vault: start ----
    bool accountVaultConfigured() const { return environment_.accountVaultConfigured; }
    bool accountVaultAvailable() const { return accountVaultConfigured() && accountService() != nullptr; }
    QuorvelAccountService* accountService() const;
    QString projectOrigin() const;
    // The origin that names the account's project in bindings and device records.
    static QString vaultProjectOrigin(const QString& projectUrl);
    const std::optional<VaultAccountStart>& accountStart() const { return accountStart_; }
    bool createNewConfirmed() const { return createNewConfirmed_; }
    // Arms the one 15-second account retry: a configuration load, else a reconciliation.
    void scheduleAccountRetry(bool needsConfiguration = false);
    void cancelAccountRetry();
    bool accountRetryArmed() const { return accountRetryArmed_; }
    QCoro::Task<void> openQuorvelAccount();
    QCoro::Task<void> confirmCreateNewVault();
    // The directory coordinator over the process's client for `service`.
    std::shared_ptr<AccountVaultRecoveryCoordinator> recoveryFor(QuorvelAccountService& service) const;
    // The branch (account or pairing) that opens the entry's record; empty when none
    // does and every envelope needs device pairing. StateError when a branch that
    // should open it does not.
    QCoro::Task<OwnedVaultBranch> openingBranchFor(std::shared_ptr<AccountVaultRecoveryCoordinator> recovery,
                                                   AccountVaultDirectoryEntry entry);
    KeychainQuorvelVaultBindingStore& bindingStore() { return *bindingStore_; }

    // ---- the account's Vault: link ----
    QCoro::Task<void> reconcileAccountVault(int session, std::optional<QString> currentLocalPin = std::nullopt);
    bool reconciling() const { return reconciling_; }
    const std::optional<QuorvelVaultBinding>& quorvelBinding() const { return quorvelBinding_; }
    bool accountLinked() const { return accountLinked_; }
    bool accountRecoveryReady() const { return accountRecoveryReady_; }
    bool awaitingOriginal() const { return awaitingOriginal_; }
    bool mergeCandidate() const { return mergeCandidate_; }
    const std::optional<int>& lastMergeSession() const { return lastMergeSession_; }
    void setLastMergeSession(int session) { lastMergeSession_ = session; }
    // The state after a successful link or merge: `binding` is stored, `pairingOnly`
    // says every envelope of the entry needs device pairing.
    void applyAccountLink(QuorvelVaultBinding binding, bool pairingOnly, std::optional<VaultPinFormat> format);
    // A long account step (a merge) holds the page's actions.
    void setAccountWorkBusy(bool busy);
    // The binding, the signed-in account and the unlocked Vault agree.
    bool quorvelAccountMatchesVault() const;
    // What a failed link shows on the status line.
    static VaultStatusLine reconcileFailureStatus(std::exception_ptr failure);

    // ---- the account's Vault: synchronisation ----
    QCoro::Task<void> afterUnlock(std::optional<QString> currentLocalPin = std::nullopt);
    QCoro::Task<bool> syncQuorvelVault();
    bool canSyncVault() const;
    bool syncing() const { return syncing_; }
    bool restorePending() const { return restorePending_; }
    bool pendingChanges() const { return pendingChanges_; }
    // The status line also says that changes of this device wait to be sent: they do,
    // and the line tells of something else.
    bool changesWaitingToSend() const;
    VaultAutoSyncCoordinator& autoSync() { return *autoSync_; }
    // The first-restore marker of a binding under the library's "vault-sync" folder.
    QString accountMarkerPath(const QuorvelVaultBinding& binding) const;

    // ---- PIN change offer ----
    bool pinChangeOpen() const { return pinChangeOpen_; }
    // The dialog opened or closed: synchronisation and reconciliation stand still
    // while it is open.
    void setPinChangeOpen(bool open);
    bool pinChangeOfferDone() const { return pinChangeOfferDone_; }
    // Every build of the unlocked Vault asks; the offer runs after the frame.
    void maybeOfferInitialPinChange();
    // The page as the PIN change offer's readiness checks see it.
    VaultPinChangeOfferConditions pinChangeOfferConditions() const;
    // Shows "vault.actionRetry" in the snack bar.
    void showActionRetry() { showError(); }
    // The Vault's PIN format after a PIN change: the PIN pad asks for it at the next unlock.
    void setPinFormat(VaultPinFormat format);

signals:
    // The state changed: the page redraws.
    void changed();
    // A passing message for the snack bar.
    void message(const quorvel::VaultPageController::Message& message);
    // An idle or away expiry: the window returns to its first route.
    void expired();
    // The page's work is done: close the route with `result` (invalid: nothing moved).
    void closeRequested(const QVariant& result);
    // The open document was closed (its bytes are already wiped): drop viewers.
    void documentClosed();
    // A failed save of scanned bytes: the page asks "retry or discard" and answers
    // `answerScanRetry`.
    void scanRetryRequested(const QString& failureKey);

public:
    void answerScanRetry(bool retry);
    static QString scanSaveFailureKey(std::exception_ptr failure, bool vaultUnlocked);
    // The message for a PDF that could not be opened: its own for a document whose sealed
    // file is missing or damaged, "vault.actionRetry" for anything else.
    static QString openFailureKey(std::exception_ptr failure);

private:
    struct PendingScan {
        SecretBytes bytes;
        std::optional<QString> folderId;
        QString name;
    };

    bool current(int generation) const { return generation == sessionGeneration_; }
    // `run` for an action that checks, after each wait, that the page (`self`) and the
    // Vault session it started in (`generation`) are still there.
    using SessionAction = std::function<QCoro::Task<void>(QPointer<VaultPageController> self, int generation)>;
    QCoro::Task<bool> runInSession(SessionAction action, RunOptions options);
    // Holds while the page, the Vault session and the library's account access stay as
    // they were when it was made: a move between the Vault and the library goes on only
    // then.
    std::function<bool()> libraryMoveGuard();
    // Runs `change` (a call of the Vault's store) as one action; when the session that
    // started it is still current afterwards, `then` brings the page up to date and the
    // change is marked for the next sync.
    template <typename Change>
    QCoro::Task<void> changeStore(Change change, std::function<void()> then, RunOptions options);
    void emitChanged() { emit changed(); }
    void show(QString key, QList<std::pair<QString, QString>> arguments = {});
    void showError() { show(QStringLiteral("vault.actionRetry")); }
    std::optional<QString> signedInAccountId() const;
    bool libraryAccessible() const;
    bool onlySyncing() const;
    void recomputeBusy();

    void onVaultChanged();
    void expireIdleSession();
    void beginAwayGrace();
    void clearAwayGrace();
    bool awayGraceExpired() const;
    void onIdleTimeoutChanged();
    void armPendingScanRetry();

    DocumentRepository& library_;
    VaultPageArguments arguments_;
    VaultPageEnvironment environment_;
    Clock& clock_;
    AppLifecycle& lifecycle_;
    VaultIdleSettings& idleSettings_;
    VaultRouteGrace& routeGrace_;
    std::shared_ptr<VaultRepository> vault_;
    QString routeToken_;
    std::optional<QString> accountIdAtEntry_;
    int idleListener_ = 0;
    int vaultListener_ = 0;
    // The Vault was open when its listener last heard from it: going locked then wipes
    // the plaintext copies handed to other programs.
    bool vaultWasOpen_ = false;

    int sessionGeneration_ = 0;
    int loadGeneration_ = 0;
    std::optional<bool> hasPin_;
    bool loadFailed_ = false;
    bool resumedFromLease_ = false;
    bool inForeground_ = true;
    bool busy_ = false;
    bool syncing_ = false;
    bool localReadBusy_ = false;
    bool syncSafeBusy_ = false;
    bool restorePending_ = false;
    bool pinChangeOpen_ = false;

    PinStage pinStage_ = PinStage::unlock;
    VaultPinFormat pinFormat_ = VaultPinFormat::digits6;
    VaultPinEntry pinEntry_;
    VaultPinEntry firstPin_;
    QString pinError_;
    // When the running lock-out ends, on `clock_`; the timer ticks every second until.
    std::optional<Milliseconds> lockOutEnds_;
    ClockTimer lockOutTimer_;
    void startLockOut(const DateTime& lockedUntil);
    void onLockOutTick();

    std::optional<Milliseconds> lastActivityAt_;
    std::optional<Milliseconds> idleDeadline_;
    std::optional<Milliseconds> awaySince_;
    ClockTimer idleTimer_;
    ClockTimer awayTimer_;
    bool cover_ = false;
    bool expiryNavigationPending_ = false;

    bool routeLeft_ = false;
    bool routeHeld_ = false;

    std::optional<QString> currentFolderId_;
    std::optional<VaultDocument> openDocument_;
    // Shared with the viewer while it shows them; wiped in place on close.
    std::shared_ptr<SecretBytes> openBytes_;
    std::optional<int> openZoomPercent_;

    bool scanning_ = false;
    bool movingInitialFolder_ = false;
    bool initialMoveOffered_ = false;
    std::unique_ptr<PendingScan> pendingScan_;
    ClockTimer pendingScanRetry_;
    std::optional<VaultStatusLine> status_;
    int localChangeCount_ = 0;

    // Account's Vault.
    QCoro::Task<bool> loadAccountStart(int load, std::function<bool()> stillCurrent,
                                       std::optional<VaultAccountStart>& reason);
    QCoro::Task<void> runConfigurationLoad();
    QCoro::Task<bool> accountStillWithoutVault();
    void onAccountRetry();
    void finishReconcile(int session, bool mergeFollows, std::optional<QString> currentLocalPin);
    QCoro::Task<void> afterUnlockBody(std::optional<QString> currentLocalPin);
    void onAutoSyncState(VaultAutoSyncState state);
    std::shared_ptr<VaultRemoteChangeSignal> makeRemoteChanges();
    bool pageCurrent(int session) const { return current(session) && isUnlocked(); }
    // The unlocked Vault's binding is still being read, or its link with the account made.
    bool linkUnderWay() const { return isUnlocked() && (!bindingChecked_ || reconciling_); }
    QString markerDirectory() const;

    std::optional<VaultAccountStart> accountStart_;
    bool createNewConfirmed_ = false;
    ClockTimer accountRetryTimer_;
    bool accountRetryArmed_ = false;
    bool accountRetryNeedsConfiguration_ = false;
    std::shared_ptr<KeychainQuorvelVaultBindingStore> bindingStore_;
    std::optional<QuorvelVaultBinding> quorvelBinding_;
    // The binding was read after this unlock (whether or not there is one).
    bool bindingChecked_ = false;
    bool reconciling_ = false;
    bool accountLinked_ = false;
    bool accountRecoveryReady_ = false;
    bool awaitingOriginal_ = false;
    bool mergeCandidate_ = false;
    std::optional<int> lastMergeSession_;
    bool pendingChanges_ = false;
    bool accountWorkBusy_ = false;
    bool pinChangeOfferDone_ = false;
    bool pinChangeOfferScheduled_ = false;
    std::unique_ptr<VaultAutoSyncCoordinator> autoSync_;

public:
    // The open bytes as the viewer holds them (shared, wiped in place on close).
    std::shared_ptr<SecretBytes> openBytesShared() const { return openBytes_; }
    // The repository, for a page that must outlive no lock of it (the PDF editor).
    std::shared_ptr<VaultRepository> vaultShared() const { return vault_; }
    int localChangeCount() const { return localChangeCount_; }
};

}  // namespace quorvel

Q_DECLARE_METATYPE(quorvel::VaultPageController::Message)
