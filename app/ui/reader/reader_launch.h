#pragma once
// What the library needs of the reader to open documents: the live workspaces that
// take more tabs, and a new reader screen. `readerPageLauncher` is the reader
// workspace's; tests put a recording one in its place.

#include <QCoroTask>
#include <QList>
#include <QString>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

#include "app/data/library_document.h"
#include "app/platform/macos_document_open.h"
#include "app/ui/reader/reader_controls.h"

class QWidget;

namespace quorvel {

class DocumentRepository;

using ReaderTabsChanged = std::function<void(QList<LibraryDocument> documents, std::optional<QString> selectedId)>;

struct ReaderScreenRequest {
    LibraryDocument document;
    std::optional<ReaderTool> initialTool;
    QList<LibraryDocument> documents;
    // The screen takes them.
    std::vector<std::shared_ptr<MacOSPdfPreview>> previews;
    std::optional<QString> selectedId;
    ReaderTabsChanged onTabsChanged;
};

class ReaderLauncher {
public:
    virtual ~ReaderLauncher() = default;
    // True when a live workspace on this store took the documents as tabs.
    virtual QCoro::Task<bool> openInActiveWorkspace(DocumentRepository& repository, QList<LibraryDocument> documents) = 0;
    // True when a live workspace took the previews (then `previews` is left empty); on
    // false the caller keeps them. The caller keeps `previews` alive until the task ends.
    virtual QCoro::Task<bool> openPreviewsInActiveWorkspace(DocumentRepository& repository,
                                                            std::vector<std::shared_ptr<MacOSPdfPreview>>& previews,
                                                            std::optional<ReaderTool> initialTool) = 0;
    // A new reader screen to push; none when there is no reader to show it.
    virtual QWidget* makeReaderScreen(DocumentRepository& repository, ReaderScreenRequest request) = 0;
};

// The reader workspace (`ReaderPage`): its live workspaces and new ones.
std::shared_ptr<ReaderLauncher> readerPageLauncher();

}  // namespace quorvel
