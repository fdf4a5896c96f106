#pragma once
// What the library needs of the reader to open documents: the live workspaces that
// take more tabs, and a new reader screen. The reader workspace implements it; until
// then previews open in the view-only preview screen and library documents have no
// screen to open in.

#include <QList>
#include <QString>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

#include "app/data/library_document.h"
#include "app/platform/macos_document_open.h"

class QWidget;

namespace quorvel {

class DocumentRepository;

// The tool the reader runs on the first tab when it opens.
enum class ReaderTool { pdfToWord, pdfToExcel, pdfToJpg, pdfToPng, split, edit, compress, watermark, rotate, sign };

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
    virtual bool openInActiveWorkspace(DocumentRepository& repository, const QList<LibraryDocument>& documents) = 0;
    // True when a live workspace took the previews (then `previews` is left empty).
    virtual bool openPreviewsInActiveWorkspace(DocumentRepository& repository,
                                               std::vector<std::shared_ptr<MacOSPdfPreview>>& previews,
                                               std::optional<ReaderTool> initialTool) = 0;
    // A new reader screen to push; none when there is no reader to show it.
    virtual QWidget* makeReaderScreen(DocumentRepository& repository, ReaderScreenRequest request) = 0;
};

// Previews in the view-only preview screen (the live one on top takes them);
// library documents are not opened.
std::shared_ptr<ReaderLauncher> viewOnlyPreviewLauncher();

}  // namespace quorvel
