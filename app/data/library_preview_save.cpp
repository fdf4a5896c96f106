/*
 * Both entry points capture the transfer access first and hand it to one guarded import, which
 * checks it again whenever the repository calls beforeCommit. An edited copy also looks up its
 * source document, to settle the folder; a preview takes the folder it is given.
 */
#include "app/data/library_preview_save.h"

#include <algorithm>

namespace quorvel {

namespace {

// An independent copy whose commit is guarded by the access captured at the start.
QCoro::Task<LibraryDocument> importGuarded(DocumentRepository& repository, LibraryDocumentTransferAccess access,
                                           std::optional<QString> folderId, QString name, QString path) {
    LibraryImportOptions options;
    options.folderId = folderId;
    options.createIndependentCopy = true;
    // The repository calls its guards itself, so it lives whenever this runs.
    options.beforeCommit = [&repository, access, folderId] {
        // A throw here stops the import before its commit, so the copy is not listed.
        repository.requireDocumentTransferAccess(access, folderId);
    };
    auto importing = repository.importStream(ByteSource::file(std::move(path)), std::move(name), std::move(options));
    co_return co_await importing;
}

}  // namespace

QCoro::Task<LibraryDocument> saveLibraryEditCopy(DocumentRepository& repository, LibraryEditCopyRequest request) {
    const LibraryDocumentTransferAccess access = repository.captureDocumentTransferAccess();
    // The named list keeps `edited` valid until its folder has been read below.
    const QList<LibraryDocument> documents = repository.documents();
    const auto edited = std::find_if(documents.cbegin(), documents.cend(), [&request](const LibraryDocument& d) {
        return d.id() == request.editedDocumentId;
    });
    if (edited == documents.cend()) throw LibraryFolderTransferChangedException();
    // The flag is needed because an empty chosenFolderId is itself a choice: chosen and empty
    // gives no folder, while not chosen gives the edited document's folder.
    const std::optional<QString> destination = request.destinationChosen ? request.chosenFolderId : edited->folderId();
    auto saving =
        importGuarded(repository, access, destination, std::move(request.name), std::move(request.editedFilePath));
    co_return co_await saving;
}

QCoro::Task<LibraryDocument> saveLibraryPreview(DocumentRepository& repository, std::optional<QString> folderId,
                                                QString name, QString previewPath) {
    const LibraryDocumentTransferAccess access = repository.captureDocumentTransferAccess();
    auto saving = importGuarded(repository, access, std::move(folderId), std::move(name), std::move(previewPath));
    co_return co_await saving;
}

}  // namespace quorvel
