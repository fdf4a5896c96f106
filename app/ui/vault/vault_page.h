#pragma once
// The Vault page: the screens over a VaultPageController (vault_page_controller.h),
// which holds the state and decides. The page draws the screen the controller names
// (PIN entry, browser, in-page reader, the waiting faces), asks the user through
// dialogs, covers the whole window while the application is away, and answers the
// route with what it moved in.
//
//     auto opening = Navigator::of(this)->push(new VaultPage(library, arguments));
//     const QVariant moved = co_await opening;    // the moved item's id, or invalid

#include <QCoroTask>
#include <QPointer>
#include <QWidget>

#include "app/ui/account/account_action.h"
#include "app/ui/vault/vault_page_controller.h"

class QComboBox;
class QLabel;
class QLineEdit;
class QProgressBar;
class QPushButton;
class QStackedWidget;
class QToolButton;
class QVBoxLayout;

namespace quorvel {

class PdfViewerWidget;
class VaultPdfActions;
class VaultReaderTitleBar;
class ZoomControls;

// What the Vault PDF editor gets when the reader's Edit opens it.
struct VaultEditorLaunch {
    // The Vault page; the editor's route goes over it.
    QWidget* page = nullptr;
    std::shared_ptr<VaultRepository> vault;
    VaultDocument document;
    // The editor's own copy of the open document; the editor wipes it.
    SecretBytes bytes;
    std::shared_ptr<const VaultPdfActions> pdfActions;
    // After the editor wrote into the Vault.
    std::function<void()> onChanged;
    std::function<void()> onActivity;
    std::function<void()> onHome;
    // For the editor's account button: it locks the Vault before leaving.
    AccountAction::Options accountOptions;
    std::function<QCoro::Task<bool>(VaultDocument)> onMove;
    // The Vault locked under the editor's unsaved changes.
    std::function<void()> onUnsavedDiscarded;
};
// Opens the editor over the page and ends when it closes, with the document it saved
// (a new one) or none.
using VaultEditorOpener = std::function<QCoro::Task<std::optional<VaultDocument>>(VaultEditorLaunch)>;

class VaultPage : public QWidget {
    Q_OBJECT

public:
    VaultPage(DocumentRepository& library, VaultPageArguments arguments = {}, VaultPageEnvironment environment = {},
              QWidget* parent = nullptr);
    ~VaultPage() override;

    VaultPageController& controller() const { return *controller_; }
    // The reader's viewer; none while no document is open.
    PdfViewerWidget* viewer() const;
    // The privacy cover over the window; none while the application is in front.
    QWidget* privacyCover() const { return cover_; }
    VaultReaderTitleBar* readerTitleBar() const { return readerBar_; }

    // The editor of every Vault page that has none of its own (the application sets
    // it once); none: the reader offers no Edit.
    static void setDefaultEditorOpener(VaultEditorOpener opener);
    void setEditorOpener(VaultEditorOpener opener);

    // ---- actions the page's controls run (public for the tests) ----
    QCoro::Task<void> showAddActions();
    QCoro::Task<void> importFile();
    QCoro::Task<void> chooseFromLibrary();
    QCoro::Task<void> askNewFolder();
    QCoro::Task<void> askRenameDocument(VaultDocument document);
    QCoro::Task<void> askRenameFolder(VaultFolder folder);
    QCoro::Task<void> askDeleteDocument(VaultDocument document);
    QCoro::Task<void> askDeleteFolder(VaultFolder folder);
    QCoro::Task<bool> askMoveDocument(VaultDocument document);
    QCoro::Task<void> offerInitialMove();
    // Zooms the open document by `delta` whole percent around the view's centre.
    QCoro::Task<void> zoomOpenPdf(int delta);
    QCoro::Task<void> shareOpenPdf();
    QCoro::Task<void> printOpenPdf();
    QCoro::Task<void> saveOpenPdfCopy();
    // Names `destination` in a passing message, then shares after the warning.
    QCoro::Task<void> shareOpenPdfVia(QString destination);
    QCoro::Task<void> editOpenPdf();
    // A title bar or menu choice: "move", "save-as", "print", "share", "mail", "whatsapp".
    void readerAction(const QString& value);
    void goHome();
    void returnToPreviousPage();

protected:
    void keyPressEvent(QKeyEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;
    void changeEvent(QEvent* event) override;
    void showEvent(QShowEvent* event) override;

private:
    QWidget* buildPinScreen();
    QWidget* buildAccountWaitingScreen();
    void refreshAccountWaiting();
    // The status line in the current language (a message is shown as it is).
    QString statusText(const std::optional<VaultStatusLine>& line) const;
    QWidget* buildBrowser();
    QWidget* buildReader();
    void refresh();
    void refreshPin();
    void refreshBrowser();
    void refreshReader();
    void placeZoom();
    void refreshCover();
    void showMessage(const VaultPageController::Message& message);
    void popRoute(const QVariant& result);
    // goHome once the screens it closes agreed.
    void leaveToFirstRoute();
    void onExpired();
    void scheduleInitialOffer();
    QCoro::Task<void> askScanRetry(QString failureKey);
    // Scans with `scanner` under the progress dialog, asking after each page whether to
    // scan another.
    QCoro::Task<std::optional<SecretBytes>> scanPages(std::function<WindowsWiaScanner()> scanner);
    QString text(const char* key) const;
    VaultPdfActions& pdfActions();
    // The account button's options; with `documentActions`, its print and share act on
    // the open document while one is shown.
    AccountAction::Options accountOptions(bool documentActions);

    VaultPageController* controller_;
    // Shared with an editor opened over the page.
    std::shared_ptr<VaultPdfActions> pdfActions_;
    QStackedWidget* body_ = nullptr;
    QToolButton* back_ = nullptr;
    QToolButton* home_ = nullptr;
    QToolButton* lock_ = nullptr;
    AccountAction* account_ = nullptr;
    QLabel* title_ = nullptr;
    // The faces of the body.
    QWidget* libraryLocked_ = nullptr;
    QWidget* away_ = nullptr;
    QWidget* openFailed_ = nullptr;
    QWidget* loading_ = nullptr;
    QWidget* pinScreen_ = nullptr;
    QWidget* accountWaiting_ = nullptr;
    QLabel* waitingTitle_ = nullptr;
    QLabel* waitingText_ = nullptr;
    QLabel* waitingError_ = nullptr;
    QPushButton* waitingPrimary_ = nullptr;
    QPushButton* waitingCreate_ = nullptr;
    QWidget* browser_ = nullptr;
    QWidget* reader_ = nullptr;
    // PIN screen.
    QLabel* pinTitle_ = nullptr;
    QLabel* pinBody_ = nullptr;
    QWidget* formatRow_ = nullptr;
    QComboBox* format_ = nullptr;
    QWidget* dots_ = nullptr;
    QLineEdit* pinField_ = nullptr;
    QLabel* pinError_ = nullptr;
    QProgressBar* pinProgress_ = nullptr;
    QWidget* pad_ = nullptr;
    // Browser.
    QPushButton* add_ = nullptr;
    QPushButton* scan_ = nullptr;
    QLabel* heading_ = nullptr;
    QWidget* statusRow_ = nullptr;
    QProgressBar* statusSpinner_ = nullptr;
    QLabel* statusIcon_ = nullptr;
    QLabel* status_ = nullptr;
    QLabel* noDocs_ = nullptr;
    // What a pending restore from the account's copy holds back.
    QLabel* restoreLine_ = nullptr;
    QProgressBar* browserProgress_ = nullptr;
    QVBoxLayout* cards_ = nullptr;
    // Reader.
    QStackedWidget* titleStack_ = nullptr;
    VaultReaderTitleBar* readerBar_ = nullptr;
    VaultEditorOpener editorOpener_;
    QVBoxLayout* readerLayout_ = nullptr;
    QPointer<PdfViewerWidget> viewer_;
    ZoomControls* zoom_ = nullptr;
    QProgressBar* readerProgress_ = nullptr;
    QPointer<QWidget> cover_;
    QLabel* coverText_ = nullptr;
    bool offerScheduled_ = false;
    bool refreshing_ = false;
};

// A page opened under the account scope of `context` belongs to the signed-in account:
// it waits for, provisions, links and synchronises the account's Vault.
void configureAccountVault(const QWidget* context, VaultPageEnvironment& environment);

// Lets the settings of an account menu over a library store open this page in its
// PIN-change mode (the menu's family is below this one and cannot make the page).
// Keeps a maker the options already have.
void offerVaultPinChange(AccountAction::Options& options);

}  // namespace quorvel
