#pragma once
// What moves between the library and the Vault carries: a snapshot of a folder's
// subtree, the access under which a document was saved, and the proof that a saved
// document is on disk and listed unchanged; and the failure every guard raises.

#include <QList>
#include <QString>
#include <cstdint>
#include <memory>

#include "app/core/errors.h"
#include "app/core/file_system.h"
#include "app/data/library_document.h"
#include "app/data/library_folder.h"

namespace quorvel {

// Raised by every library guard when the library, a folder or the account changed
// under an operation; the library itself is kept as it was.
class LibraryFolderTransferChangedException : public AppError {
public:
    LibraryFolderTransferChangedException();
};

// An object compared by identity: a repository, or one period of its account access.
using LibraryToken = std::shared_ptr<const int>;

struct LibraryFolderTransferSnapshot {
    QString folderId;
    QString folderName;
    std::int64_t accessGeneration = 0;
    LibraryToken repositoryToken;
    LibraryToken accessEpoch;
    // SHA-256 of the subtree's records, 64 lower-case hex digits.
    QString treeHash;
    // The captured folder first, then its subfolders depth first, the children of each
    // folder by id: every folder comes after its parent.
    QList<LibraryFolder> folders;
    // Every document in one of those folders, by id.
    QList<LibraryDocument> documents;
};

struct LibraryFolderTransferRemovalResult {
    // A parked file could not be deleted after the removal was committed (the next
    // load deletes it).
    bool cleanupFailed = false;
    // A change could not be handed to the journal.
    bool journalFailed = false;
};

struct LibraryDocumentTransferAccess {
    LibraryToken repository;
    LibraryToken accessEpoch;
};

struct LibrarySavedDocumentTransfer {
    LibraryDocument document;
    LibraryDocumentTransferAccess access;
    // The document file at verification: type, size, modification and status-change times.
    FileStatus fileStat;
};

}  // namespace quorvel
