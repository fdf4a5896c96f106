#pragma once
// The reader workspace: one tab per open document (library documents and view-only
// copies), only the selected one visible. The library home opens a workspace as a new
// route, or hands documents to a live one through the two static hand-overs. The
// workspace decides when it may be left (pending edits are asked about first), and
// empties and leaves itself when the library's access changes (another account, a
// sign-out), so one account's documents never stay on screen for another.
//
//     auto handing = ReaderPage::openInActiveWorkspace(repository, {document});
//     if (!co_await handing) navigator->push(new ReaderPage(repository, fields));

#include <QCoroTask>
#include <QHash>
#include <QList>
#include <QPointer>
#include <QString>
#include <QWidget>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

#include "app/data/library_document.h"
#include "app/platform/macos_document_open.h"
#include "app/ui/reader/reader_document_page.h"
#include "app/ui/shell/navigator.h"

class QHBoxLayout;
class QScrollArea;
class QStackedWidget;
class QToolButton;

namespace quorvel {

class DocumentRepository;
class QuorvelBrandAppBar;
class DesktopBrandHeader;
class AccountAction;
class ReaderTabButton;

// The record a view-only copy's tab shows: id and content hash = the preview's id,
// name = its display name, now as import and open time; never enters the library.
LibraryDocument previewPlaceholder(const MacOSPdfPreview& preview);

class ReaderPage : public QWidget, public RouteAware {
    Q_OBJECT

public:
    static constexpr int kTabStripHeight = 48;
    static constexpr int kTabWidth = 210;

    struct Fields {
        // Opened last and selected unless `selectedId` names another tab. For a
        // workspace of previews only, the placeholder of the last one.
        LibraryDocument document;
        std::optional<ReaderTool> initialTool;
        // Reopened before `document` (the tabs the library remembers).
        QList<LibraryDocument> documents;
        std::vector<std::shared_ptr<MacOSPdfPreview>> previews;
        std::optional<QString> selectedId;
        // The library documents of the open tabs and the selected id, after every change.
        std::function<void(QList<LibraryDocument> documents, std::optional<QString> selectedId)> onSessionChanged;
    };

    // The repository must outlive the workspace.
    ReaderPage(DocumentRepository& repository, Fields fields, QWidget* parent = nullptr);
    ~ReaderPage() override;

    // Hands library documents to the newest live workspace of this repository object
    // that is on top of its navigator; false when none qualifies (the caller then
    // opens a workspace itself). No tool starts.
    static QCoro::Task<bool> openInActiveWorkspace(DocumentRepository& repository, QList<LibraryDocument> documents);
    // The same for view-only copies; the tool applies to the last one. On false the
    // caller still owns the previews.
    static QCoro::Task<bool> openPreviewsInActiveWorkspace(DocumentRepository& repository,
                                                           std::vector<std::shared_ptr<MacOSPdfPreview>> previews,
                                                           std::optional<ReaderTool> initialTool = std::nullopt);
    // What the library home does with a document or with previews: a live workspace
    // takes them, else a new one is pushed on `context`'s navigator.
    static QCoro::Task<void> open(QWidget* context, DocumentRepository& repository, LibraryDocument document,
                                  std::optional<ReaderTool> initialTool = std::nullopt);
    static QCoro::Task<void> openPreviews(QWidget* context, DocumentRepository& repository,
                                          std::vector<std::shared_ptr<MacOSPdfPreview>> previews,
                                          std::optional<ReaderTool> initialTool = std::nullopt);

    // Leaving the program: every live workspace resolves its exit (pending edits are
    // asked about, newest workspace first). False as soon as one stays.
    static QCoro::Task<bool> resolveExitOfAllWorkspaces();
    // Some live workspace holds pending edits.
    static bool anyPendingEdits();
    // The commands of other parts given to workspaces created from now on.
    static void setExternalCommands(std::shared_ptr<const ReaderExternalCommands> commands);
    // Live workspaces, oldest first.
    static QList<ReaderPage*> workspaces();

    QCoro::Task<void> _openDocuments(QList<LibraryDocument> documents);
    QCoro::Task<void> _openPreviews(std::vector<std::shared_ptr<MacOSPdfPreview>> previews,
                                    std::optional<ReaderTool> initialTool = std::nullopt);
    QCoro::Task<void> _closeTab(QString documentId);
    // True when the workspace was left (or was already leaving).
    QCoro::Task<bool> _resolveExit(bool toHome = false);
    // The pending edits of every tab resolved, as an exit asks about them, for a screen
    // above whose way home closes this one: true when it may go (at once without any).
    QCoro::Task<bool> _resolveBeforeBeingLeft();
    QCoro::Task<LibraryDocument> _savePreviewToLibrary(std::shared_ptr<MacOSPdfPreview> preview,
                                                       std::optional<QString> folderId, std::optional<QString> name,
                                                       std::optional<QString> sourcePath);
    bool _hasPendingEdits() const;
    // Runs `action` on the selected tab when its document is shown and it is idle;
    // otherwise "reader.waitPdf".
    QCoro::Task<void> _withActiveDocument(std::function<QCoro::Task<void>(ReaderDocumentPage& page)> action);
    // The account menu's WhatsApp and e-mail entries: tells the user to pick
    // `destination` on the share screen, waits a moment, then shares the page's
    // document while the page is still the selected, idle tab of this workspace.
    QCoro::Task<void> _shareActiveOnIOS(ReaderDocumentPage& page, QString destination);

    DocumentRepository& repository() const { return repository_; }
    bool isClosing() const { return closing_; }
    bool isCovered() const { return covered_; }
    bool isExiting() const { return exiting_; }
    bool onScreen() const { return !left_; }
    QStringList tabIds() const;
    std::optional<QString> selectedId() const { return selectedId_; }
    ReaderDocumentPage* page(const QString& documentId) const;
    ReaderDocumentPage* selectedPage() const;
    QList<ReaderTabButton*> tabButtons() const;
    QToolButton* backButton() const { return back_; }
    // The account button of the header.
    AccountAction* accountAction() const { return account_; }

    // RouteAware.
    void didPush() override;
    void didPop() override;
    void didPushNext() override;
    void didPopNext() override;

signals:
    // After every change of tabs or selection.
    void tabsChanged();

protected:
    void changeEvent(QEvent* event) override;
    void showEvent(QShowEvent* event) override;
    void hideEvent(QHideEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;

private:
    struct ReaderTab {
        LibraryDocument document;
        std::optional<ReaderTool> initialTool;
        std::shared_ptr<MacOSPdfPreview> preview;
    };
    bool qualifies() const;
    void addTab(ReaderTab tab);
    int indexOf(const QString& id) const;
    void select(const QString& id, bool report = true);
    void _notifySession();
    void _refreshDocumentMetadata();
    void _returnToLibraryWhenVisible();
    void subscribeRoute();
    void rebuildTabStrip();
    void redraw();
    // Each page's pending edits resolved, in the order the pages were first shown;
    // false as soon as one stays, or when the workspace left meanwhile.
    QCoro::Task<bool> _resolvePages();
    void removePage(const QString& id);
    // Removes a tab whose pending edits were resolved, and its page; its preview goes
    // after the frame. Selects a neighbour when it was the selected one. No report.
    void removeResolvedTab(const QString& id);
    void releasePreviewLater(std::shared_ptr<MacOSPdfPreview> preview);
    ReaderDocumentPage* ensurePage(const ReaderTab& tab);

    DocumentRepository& repository_;
    Fields fields_;
    std::shared_ptr<const ReaderExternalCommands> commands_;
    QList<ReaderTab> tabs_;
    std::optional<QString> selectedId_;
    // Document id -> its page, in the order the pages were first made.
    QList<QPair<QString, QPointer<ReaderDocumentPage>>> pages_;
    std::int64_t sessionGeneration_ = 0;
    QPointer<Navigator> navigator_;
    bool covered_ = false;
    bool exiting_ = false;
    // The tabs of documents handed over (by the library page, from the desktop) while an
    // exit asks about pending edits: the answers are for the tabs shown before, and
    // these stay open.
    QStringList handedOverWhileExiting_;
    bool closing_ = false;
    bool left_ = false;

    QWidget* normalView_ = nullptr;
    QuorvelBrandAppBar* closingBar_ = nullptr;
    DesktopBrandHeader* header_ = nullptr;
    AccountAction* account_ = nullptr;
    QToolButton* back_ = nullptr;
    QScrollArea* tabScroll_ = nullptr;
    QWidget* tabRow_ = nullptr;
    QHBoxLayout* tabRowLayout_ = nullptr;
    QStackedWidget* pageStack_ = nullptr;
    QWidget* emptyPage_ = nullptr;
};

// One tab of the strip: PDF icon, the name (bold when selected, full name as
// tooltip) and a close control.
class ReaderTabButton : public QWidget {
    Q_OBJECT

public:
    ReaderTabButton(QString id, QWidget* parent = nullptr);
    void set(const QString& name, bool selected, const QString& closeTip);
    const QString& id() const { return id_; }
    const QString& name() const { return name_; }
    bool isSelected() const { return selected_; }
    QToolButton* closeButton() const { return close_; }

signals:
    void pressed();
    void closeRequested();

protected:
    void mousePressEvent(QMouseEvent* event) override;
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

private:
    void elide();
    QString id_;
    QString name_;
    bool selected_ = false;
    class QLabel* label_;
    QToolButton* close_;
};

}  // namespace quorvel
