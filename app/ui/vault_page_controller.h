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
#include <QList>
#include <QObject>
#include <QString>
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
#include "app/vault/vault_pin.h"
#include "app/vault/vault_records.h"

namespace quorvel {

class DocumentRepository;
class VaultIdleSettings;
class VaultRepository;
class VaultRouteGrace;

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

// The services the page runs on; empty members take the process's own.
struct VaultPageEnvironment {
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
    // The document name of a scan made on `date` ("5-3-2026"); the date alone when none.
    std::function<QString(const QString& date)> scanFileName;
    // Scans one PDF (none when cancelled). Not set: scanning is not offered, unless the
    // page makes it of `scanner`.
    std::function<QCoro::Task<std::optional<SecretBytes>>()> scan;
    // The scanner of a scan of up to `pages` pages (SANE's default device here). The
    // page asks for the page count, shows the scan's progress and makes `scan` of it
    // when `scan` is not set; none: no scanning.
    std::function<WindowsWiaScanner(int pages)> scanner = [](int pages) {
        return WindowsWiaScanner(localScanProcessRunner(), saneScanCommand({std::nullopt, pages, {}}));
    };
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
    enum class Screen { libraryLocked, away, openFailed, loading, reader, browser, pin };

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
    void digit(QChar character);
    void deleteDigit();
    void setPinText(const QString& text);
    void selectPinFormat(VaultPinFormat format);
    QCoro::Task<void> submitPin();

    // ---- lock and navigation ----
    void lockVault(bool preserveSourceResume = false);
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
    const std::optional<QString>& statusKey() const { return status_; }
    // After every change written into the Vault (synchronisation hook).
    void markLocalChange();
    // Shows "vault.actionRetry" in the snack bar.
    void showActionRetry() { showError(); }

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

private:
    struct PendingScan {
        SecretBytes bytes;
        std::optional<QString> folderId;
        QString name;
    };

    bool current(int generation) const { return generation == sessionGeneration_; }
    void emitChanged() { emit changed(); }
    void show(QString key, QList<std::pair<QString, QString>> arguments = {});
    void showError() { show(QStringLiteral("vault.actionRetry")); }
    std::optional<QString> signedInAccountId() const;
    bool libraryAccessible() const;
    bool onlySyncing() const;
    void recomputeBusy();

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
    bool hasBinding_ = false;

    PinStage pinStage_ = PinStage::unlock;
    VaultPinFormat pinFormat_ = VaultPinFormat::digits6;
    VaultPinEntry pinEntry_;
    VaultPinEntry firstPin_;
    QString pinError_;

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
    std::optional<QString> status_;
    int localChangeCount_ = 0;

public:
    // The open bytes as the viewer holds them (shared, wiped in place on close).
    std::shared_ptr<SecretBytes> openBytesShared() const { return openBytes_; }
    // The repository, for a page that must outlive no lock of it (the PDF editor).
    std::shared_ptr<VaultRepository> vaultShared() const { return vault_; }
    int localChangeCount() const { return localChangeCount_; }
};

}  // namespace quorvel

Q_DECLARE_METATYPE(quorvel::VaultPageController::Message)
