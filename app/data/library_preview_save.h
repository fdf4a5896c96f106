#pragma once
// Saving a file the reader holds outside the library into it, as an independent copy:
// an edited copy of a library document, or a view-only preview. Both are guarded so
// that nothing is saved when the account changed or the destination folder vanished.

#include <QCoroTask>
#include <QString>
#include <optional>

#include "app/data/document_repository.h"

namespace quorvel {

struct LibraryEditCopyRequest {
    // Whether the user chose a destination; without one the copy goes where the
    // edited document is.
    bool destinationChosen = false;
    std::optional<QString> chosenFolderId;
    QString name;
    // The library document that was edited.
    QString editedDocumentId;
    // The edited file (the reader's draft).
    QString editedFilePath;
};

// Fails with LibraryFolderTransferChangedException when the edited document is no
// longer listed, and with the import's failures otherwise. The repository must
// outlive the returned task.
QCoro::Task<LibraryDocument> saveLibraryEditCopy(DocumentRepository& repository, LibraryEditCopyRequest request);

// `name` already ends with ".pdf". The repository must outlive the returned task.
QCoro::Task<LibraryDocument> saveLibraryPreview(DocumentRepository& repository, std::optional<QString> folderId,
                                                QString name, QString previewPath);

}  // namespace quorvel
