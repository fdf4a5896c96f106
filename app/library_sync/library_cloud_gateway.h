#pragma once
// The backend operations the library synchronisation needs, as an interface so that
// the synchronisation never talks to the backend itself.
#include <QCoroTask>
#include <QList>
#include <QString>

#include "app/library_sync/cloud_library_records.h"

namespace quorvel {

class LibraryCloudGateway {
public:
    virtual ~LibraryCloudGateway() = default;
    // Every remote row of the owner, live and deleted.
    virtual QCoro::Task<QList<CloudLibraryDocument>> listDocuments() = 0;
    virtual QCoro::Task<QList<CloudLibraryFolder>> listFolders() = 0;
    // File and row of a local document (its folders first); the remote row.
    virtual QCoro::Task<CloudLibraryDocument> publishSavedDocument(QString documentId) = 0;
    virtual QCoro::Task<CloudLibraryFolder> publishSavedFolder(QString folderId) = 0;
    // Compare-and-set on the revision last seen: a lost race is a conflict.
    virtual QCoro::Task<CloudLibraryDocument> updateSavedDocumentMetadata(QString documentId, qint64 revision) = 0;
    virtual QCoro::Task<CloudLibraryFolder> updateSavedFolderMetadata(QString folderId, qint64 revision) = 0;
    virtual QCoro::Task<CloudLibraryDocument> markDocumentDeleted(QString documentId, qint64 revision) = 0;
    virtual QCoro::Task<CloudLibraryFolder> markEmptyFolderDeleted(QString folderId, qint64 revision) = 0;
    // Brings a document's deleted row back with the local name, folder and favourite
    // flag, under the same revision test (the revision is the deleted row's).
    virtual QCoro::Task<CloudLibraryDocument> restoreDeletedDocument(QString documentId, qint64 revision) = 0;
    // Brings a folder's deleted row back with the local name and parent, the same way.
    virtual QCoro::Task<CloudLibraryFolder> restoreDeletedFolder(QString folderId, qint64 revision) = 0;
    // Writes the remote file, checked by size and hash, to a destination that must
    // not exist yet; the remote row.
    virtual QCoro::Task<CloudLibraryDocument> downloadPdfToFile(QString documentId, QString destination) = 0;
};

}  // namespace quorvel
