#pragma once
// The home screen: the brand header with the main actions, the welcome banner, the
// place of the quick actions, the locked-library notice, the library controls and the
// folder browser, and the empty-library card. Every long operation the page starts runs
// under one busy guard (`_withBusy`): at most one at a time, its failure shown as a
// snack bar. PDF files handed over by the desktop are queued and opened, as view-only
// previews, whenever no other operation runs.

#include <QCoroTask>
#include <QPointer>
#include <QStringList>
#include <QWidget>
#include <deque>
#include <exception>
#include <functional>
#include <memory>
#include <vector>

#include "app/data/library_document.h"
#include "app/data/library_folder.h"
#include "app/platform/macos_document_open.h"

class QLabel;
class QLineEdit;
class QPushButton;
class QScrollArea;
class QToolButton;

namespace quorvel {

class BusyIndicator;
class DocumentRepository;
class FolderBrowser;
class HostBridge;
class LibraryHomeToolbar;
class LibraryPage;
class LibrarySyncBinding;
class LibrarySyncStatus;
class OutlinedCard;
class QuorvelBrandStrip;
class WelcomeBanner;

// The operations of the page that other screens provide (the reader, the Vault, the
// tools, the document actions). An empty one leaves its control disabled (or its menu
// entry unavailable); `open` and `openPreviews` default to the reader workspace.
struct LibraryPageActions {
    // Opens staged previews in the reader: all at once, the last one selected. The
    // callee takes the previews; when it fails it must not have kept any.
    std::function<QCoro::Task<void>(LibraryPage& page, std::vector<std::shared_ptr<MacOSPdfPreview>> previews)>
        openPreviews;
    std::function<void(LibraryPage& page, LibraryDocument document)> open;
    std::function<void(LibraryPage& page, LibraryDocument document)> remove;
    std::function<void(LibraryPage& page)> openVault;
    std::function<void(LibraryPage& page)> openTools;
    // Run under the busy guard.
    std::function<QCoro::Task<void>(LibraryPage& page)> importPdf;
    std::function<QCoro::Task<void>(LibraryPage& page)> openExample;
    std::function<QCoro::Task<void>(LibraryPage& page)> importOfficeAsPdf;
    std::function<QCoro::Task<void>(LibraryPage& page, LibraryDocument document)> moveToVault;
    std::function<QCoro::Task<void>(LibraryPage& page, LibraryFolder folder)> moveFolderToVault;
    std::function<QCoro::Task<void>(LibraryPage& page, LibraryDocument document)> print;
    std::function<QCoro::Task<void>(LibraryPage& page, LibraryDocument document)> share;
    // The quick action cards; none: the place stays empty.
    std::function<QWidget*(LibraryPage& page)> quickActions;
};

class LibraryPage : public QWidget {
    Q_OBJECT

public:
    // Below this window width the header is compact (the tools action as an icon).
    static constexpr int kCompactHeaderBelow = 820;
    static constexpr int kBodyMaximumWidth = 1120;
    static constexpr int kRecoveryNoticeMilliseconds = 8000;

    // The repository must outlive the page; `bridge` (may be none) is the host's.
    LibraryPage(DocumentRepository& repository, HostBridge* bridge, LibraryPageActions actions = {},
                QWidget* parent = nullptr);
    ~LibraryPage() override;

    // Runs `action` under the busy guard: nothing when busy (the request is not kept);
    // otherwise busy until it ends, its failure shown, then queued shell paths drained.
    QCoro::Task<void> _withBusy(std::function<QCoro::Task<void>()> action);
    // "common.error" with the localized message, as a snack bar.
    void _showError(std::exception_ptr error);
    void _clearLibrarySearch();
    // Queues a path handed over by the desktop and starts a drain.
    void enqueueFinderPath(const QString& path);
    QCoro::Task<void> _drainFinderPaths();

    DocumentRepository& repository() const { return repository_; }
    bool isBusy() const { return busy_; }
    bool isDrainingFinderPaths() const { return drainingFinderPaths_; }
    QStringList pendingFinderPaths() const { return {pendingFinderPaths_.begin(), pendingFinderPaths_.end()}; }
    const QString& searchQuery() const { return searchQuery_; }
    bool favoritesOnly() const { return favoritesOnly_; }
    bool isCompactHeader() const { return compactHeader_; }

    FolderBrowser* folderBrowser() const { return browser_; }
    QLineEdit* searchField() const { return search_; }
    QToolButton* searchClearButton() const { return searchClear_; }
    QWidget* emptyLibraryCard() const;
    QWidget* lockedNotice() const;
    LibrarySyncBinding* syncBinding() const { return syncBinding_; }
    LibrarySyncStatus* syncStatus() const { return syncStatus_; }
    QScrollArea* scrollArea() const { return scroll_; }

signals:
    // After each rebuild of the page (for tests and screenshots).
    void refreshed();

protected:
    void changeEvent(QEvent* event) override;
    void showEvent(QShowEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void _refresh();
    void retranslate();
    void updateHeader();
    QWidget* libraryControls(QPushButton* favorites, QPushButton* newFolder, QPushButton* navigation,
                             bool atLibraryRoot);
    void startBusy(const std::function<QCoro::Task<void>(LibraryPage&)>& action);
    QCoro::Task<void> drainOnce();
    QCoro::Task<void> openPreviews(std::vector<std::shared_ptr<MacOSPdfPreview>> previews);

    DocumentRepository& repository_;
    LibraryPageActions actions_;
    MacOSDocumentOpen* documentOpen_ = nullptr;
    std::deque<QString> pendingFinderPaths_;
    bool drainingFinderPaths_ = false;
    bool busy_ = false;
    bool favoritesOnly_ = false;
    QString searchQuery_;
    bool compactHeader_ = false;
    bool recoveryNoticeDue_ = false;

    QuorvelBrandStrip* strip_;
    QToolButton* vaultButton_;
    QToolButton* toolsIcon_;
    QPushButton* toolsButton_;
    BusyIndicator* busyIndicator_;
    QToolButton* openPdfButton_;
    QScrollArea* scroll_;
    WelcomeBanner* banner_;
    QLabel* whatDo_;
    OutlinedCard* locked_;
    LibrarySyncBinding* syncBinding_;
    LibrarySyncStatus* syncStatus_;
    QLabel* lockedText_;
    QPushButton* vaultShortcut_;
    QLineEdit* search_;
    QToolButton* searchClear_;
    QAction* searchIcon_ = nullptr;
    LibraryHomeToolbar* toolbar_ = nullptr;
    FolderBrowser* browser_;
    OutlinedCard* emptyCard_;
    QLabel* emptyTitle_;
    QLabel* emptyHint_;
    QPushButton* tryExample_;
    QPushButton* convertOffice_;
};

}  // namespace quorvel
