#pragma once
// The lower half of the library home: the library's folders and the documents of the
// place being viewed (the root, a folder, the favourites, or the results of a search),
// the walk through the folder tree, and the folder and document changes that stay in
// the library (create, rename, move, remove a folder; favourite and move a document).
// Everything that leaves the browser (open, remove, print, send, move to the Vault,
// showing an error) is a callback of the library page.

#include <QCoroTask>
#include <QHash>
#include <QList>
#include <QPointer>
#include <QString>
#include <QWidget>
#include <exception>
#include <functional>
#include <optional>

#include "app/data/library_document.h"
#include "app/data/library_folder.h"

class QBoxLayout;
class QLabel;
class QPushButton;
class QVBoxLayout;

namespace quorvel {

class DocumentRepository;
class FlowLayout;
class OutlinedCard;

// What the browser shows, derived anew from the library on every build.
struct FolderBrowserView {
    // The folder being viewed; none at the root (also when the viewed folder is gone).
    std::optional<LibraryFolder> current;
    // The viewed folder no longer exists: the view falls back to the root.
    bool folderGone = false;
    // A search text or the favourites filter is on.
    bool filtering = false;
    // PDFs per folder, subfolders included.
    QHash<QString, int> counts;
    // From the top-level ancestor down to the current folder; empty at the root.
    QList<LibraryFolder> path;
    // The top-level folder that contains the place being viewed (not listed again).
    std::optional<QString> hiddenTopLevel;
    QList<LibraryFolder> topLevel;
    QList<LibraryFolder> subfolders;
    QString queryKey;
    QList<LibraryDocument> documents;
};

FolderBrowserView deriveFolderBrowserView(const QList<LibraryFolder>& folders,
                                          const QList<LibraryDocument>& documents,
                                          const std::optional<QString>& folderId, const QString& query,
                                          bool favoritesOnly);

class FolderBrowser : public QWidget {
    Q_OBJECT

public:
    struct Callbacks {
        std::function<void(LibraryDocument)> onOpen;
        // None: the page cannot run this yet and the entry is shown disabled.
        std::function<void(LibraryDocument)> onRemove;
        std::function<void(std::exception_ptr)> onError;
        // None: the Vault is not offered as a destination.
        std::function<QCoro::Task<void>(LibraryDocument)> onMoveToVault;
        std::function<QCoro::Task<void>(LibraryFolder)> onMoveFolderToVault;
        std::function<void(LibraryDocument)> onPrint;
        std::function<void(LibraryDocument)> onShare;
        std::function<void(bool)> onFavoritesOnlyChanged;
        std::function<void()> onClearSearch;
        // Called once with the three header controls (the page lays them out with its own),
        // and its result placed first, above the panels.
        std::function<QWidget*(QPushButton* favoritesButton, QPushButton* newFolderButton,
                               QPushButton* navigationButton, bool atLibraryRoot)>
            headerBuilder;
        // Called on every build with the header and whether the library root is shown
        // without the favourites filter.
        std::function<void(QWidget* header, bool atLibraryRoot)> headerRefresh;
    };

    // The inputs the page hands over on each of its builds.
    struct Inputs {
        QString query;
        bool favoritesOnly = false;
        // Controls may act: the page is not busy and the library is accessible.
        bool enabled = true;
        // The library holds at least one document or folder.
        bool hasLibraryContent = false;
        bool operator==(const Inputs&) const = default;
    };

    static constexpr int kSideBySideWidth = 700;

    FolderBrowser(DocumentRepository& repository, Callbacks callbacks, QWidget* parent = nullptr);

    // Takes the page's inputs and builds again.
    void setInputs(const Inputs& inputs);
    // Builds again from the library at the next turn of the event loop.
    void scheduleRebuild();
    // Builds again now.
    void rebuild();

    const std::optional<QString>& folderId() const { return folderId_; }
    bool isBusy() const { return busy_; }
    // A control acts: enabled by the page and no change of the browser running.
    bool isActive() const { return inputs_.enabled && !busy_; }
    const FolderBrowserView& view() const { return view_; }
    bool isSideBySide() const { return sideBySide_; }

    QPushButton* favoritesButton() const { return favorites_; }
    QPushButton* newFolderButton() const { return newFolder_; }
    QPushButton* navigationButton() const { return navigation_; }

    // The flows, public so that keyboard shortcuts and tests reach them.
    void _browseFolder(std::optional<QString> folderId);
    void _toggleFavorites();
    QCoro::Task<void> _createFolder();
    QCoro::Task<void> _renameFolder(LibraryFolder folder);
    QCoro::Task<void> _moveFolder(LibraryFolder folder);
    QCoro::Task<void> _deleteFolder(LibraryFolder folder);
    QCoro::Task<void> _moveDocument(LibraryDocument document);
    // The one way the browser changes the library: at most one at a time, only while
    // active; a failure goes to `onError`.
    QCoro::Task<void> _change(std::function<QCoro::Task<void>()> action);

signals:
    // After each build (for tests and screenshots).
    void rebuilt();

protected:
    void resizeEvent(QResizeEvent* event) override;
    void changeEvent(QEvent* event) override;

private:
    QWidget* makeFolderCell(const LibraryFolder& folder, QWidget* parent);
    void openFolderMenu(const LibraryFolder& folder, QWidget* anchor);
    void clearPanel(QVBoxLayout* layout);
    void arrangePanels();
    void retranslateHeader(bool atLibraryRoot);

    DocumentRepository& repository_;
    Callbacks callbacks_;
    Inputs inputs_;
    std::optional<QString> folderId_;
    bool busy_ = false;
    bool rebuildScheduled_ = false;
    bool sideBySide_ = true;
    FolderBrowserView view_;

    QWidget* header_ = nullptr;
    QPushButton* favorites_;
    QPushButton* newFolder_;
    QPushButton* navigation_;
    QBoxLayout* panels_;
    QWidget* foldersPanel_;
    QVBoxLayout* foldersLayout_;
    QPushButton* rootEntry_;
    QWidget* documentsPanel_;
    QVBoxLayout* documentsLayout_;
    QLabel* heading_;
    QWidget* ancestors_;
    FlowLayout* ancestorsLayout_;
    // Folder cells, subfolder cells, rows and the empty card: made anew on every build.
    QWidget* folderList_;
    QVBoxLayout* folderListLayout_;
    QWidget* documentList_;
    QVBoxLayout* documentListLayout_;
};

}  // namespace quorvel
