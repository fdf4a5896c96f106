#pragma once
// Every backend step of the library synchronisation for one account: listings,
// publishing (idempotent: what the backend holds in the same form is accepted, a
// tombstone or any difference is reported, never overwritten), metadata changes and
// deletions under a revision check, and downloads into new local files.
//
// The service is bound to one account for its whole life: before each request it
// checks that the backend client and the account service still stand for that
// account, and fails with `accountChanged` otherwise.
#include <QCoroTask>
#include <QList>
#include <QSet>
#include <QString>
#include <optional>

#include "app/core/json.h"
#include "app/core/liveness.h"
#include "app/data/library_folder.h"
#include "app/library_sync/cloud_library_records.h"
#include "app/library_sync/library_cloud_gateway.h"

namespace quorvel {

class BackendClient;
class DocumentRepository;
class QuorvelAccountService;

class QuorvelLibrarySyncService {
public:
    static inline const QString kBucket = QStringLiteral("pdf-quorvel-library");
    static inline const QString kDocumentColumns =
        QStringLiteral("id,name,folder_id,size_bytes,imported_at,is_favorite,revision,deleted_at,updated_at");
    static inline const QString kCopyColumns = kDocumentColumns + QStringLiteral(",content_hash");
    static inline const QString kFolderColumns = QStringLiteral("id,name,parent_id,revision,deleted_at,updated_at");
    // Rows per listing request, and live rows per listing at most.
    static constexpr int kPageSize = 200;
    static constexpr int kMaxLiveRows = 10000;
    // Rows of any kind read from one table at most, so that a listing stays bounded
    // however many tombstones the table holds.
    static constexpr int kMaxScannedRows = 50000;

    QuorvelLibrarySyncService(BackendClient& client, QuorvelAccountService& accounts, DocumentRepository& library,
                              QString ownerId);

    const QString& ownerId() const { return boundOwnerId_; }

    QCoro::Task<QList<CloudLibraryDocument>> listDocuments();
    QCoro::Task<QList<CloudLibraryFolder>> listFolders();
    QCoro::Task<CloudLibraryDocument> publishSavedDocument(QString documentId);
    QCoro::Task<CloudLibraryFolder> publishSavedFolder(QString folderId);
    QCoro::Task<CloudLibraryDocument> updateSavedDocumentMetadata(QString documentId, qint64 expectedRevision);
    QCoro::Task<CloudLibraryFolder> updateSavedFolderMetadata(QString folderId, qint64 expectedRevision);
    QCoro::Task<CloudLibraryDocument> markDocumentDeleted(QString documentId, qint64 expectedRevision);
    QCoro::Task<CloudLibraryFolder> markEmptyFolderDeleted(QString folderId, qint64 expectedRevision);
    QCoro::Task<CloudLibraryDocument> restoreDeletedDocument(QString documentId, qint64 expectedRevision);
    QCoro::Task<CloudLibraryFolder> restoreDeletedFolder(QString folderId, qint64 expectedRevision);
    QCoro::Task<CloudLibraryDocument> downloadPdfToFile(QString documentId, QString destination);

    // "<owner>/<document id>.pdf"
    static QString objectPath(const QString& ownerId, const QString& documentId);
    // The translation of backend, network and file failures into issues.
    [[noreturn]] static void rethrowTranslated(std::exception_ptr failure);

private:
    void assertOwner() const;
    QCoro::Task<QString> verifiedOwnerId();
    QCoro::Task<JsonArray> listRows(QString table, QString columns, QString ownerId);
    QCoro::Task<JsonArray> copyRows(QString ownerId);
    QCoro::Task<bool> hasLiveCopyIn(QString ownerId, QString folderId);
    QCoro::Task<std::optional<CloudLibraryDocument>> remoteDocument(QString ownerId, QString documentId);
    QCoro::Task<std::optional<CloudLibraryFolder>> remoteFolder(QString ownerId, QString folderId);
    QCoro::Task<JsonArray> updateLiveRow(QString table, QString columns, QString ownerId, QString id,
                                         qint64 expectedRevision, JsonObject values);
    // The same test for a deleted row: only that revision, and only while it is deleted.
    QCoro::Task<JsonArray> updateDeletedRow(QString table, QString columns, QString ownerId, QString id,
                                            qint64 expectedRevision, JsonObject values);
    LibraryDocument savedDocument(const QString& id) const;
    LibraryFolder savedFolder(const QString& id) const;
    // `exact`: the remote folder must have the local name and parent. Folders above
    // what is published only need to exist; their own changes go by revision.
    QCoro::Task<CloudLibraryFolder> publishFolderChain(QString ownerId, QString folderId, QSet<QString> visited,
                                                       bool exact);
    QCoro::Task<void> uploadOrVerifyBlob(QString ownerId, LibraryUploadCandidate candidate);

    QCoro::Task<QList<CloudLibraryDocument>> listDocumentsBody();
    QCoro::Task<QList<CloudLibraryFolder>> listFoldersBody();
    QCoro::Task<CloudLibraryDocument> publishDocumentBody(QString documentId);
    QCoro::Task<CloudLibraryDocument> updateDocumentBody(QString documentId, qint64 expectedRevision);
    QCoro::Task<CloudLibraryFolder> updateFolderBody(QString folderId, qint64 expectedRevision);
    QCoro::Task<CloudLibraryDocument> deleteDocumentBody(QString documentId, qint64 expectedRevision);
    QCoro::Task<CloudLibraryFolder> deleteFolderBody(QString folderId, qint64 expectedRevision);
    QCoro::Task<CloudLibraryDocument> restoreDocumentBody(QString documentId, qint64 expectedRevision);
    QCoro::Task<CloudLibraryFolder> restoreFolderBody(QString folderId, qint64 expectedRevision);
    QCoro::Task<CloudLibraryDocument> downloadBody(QString documentId, QString destination);

    BackendClient& client_;
    QuorvelAccountService& accounts_;
    DocumentRepository& library_;
    const QString boundOwnerId_;
};

// Forwards each operation to the service, unchanged.
class QuorvelLibraryCloudGateway final : public LibraryCloudGateway {
public:
    explicit QuorvelLibraryCloudGateway(QuorvelLibrarySyncService& service) : service_(service) {}
    QCoro::Task<QList<CloudLibraryDocument>> listDocuments() override { return service_.listDocuments(); }
    QCoro::Task<QList<CloudLibraryFolder>> listFolders() override { return service_.listFolders(); }
    QCoro::Task<CloudLibraryDocument> publishSavedDocument(QString id) override {
        return service_.publishSavedDocument(std::move(id));
    }
    QCoro::Task<CloudLibraryFolder> publishSavedFolder(QString id) override {
        return service_.publishSavedFolder(std::move(id));
    }
    QCoro::Task<CloudLibraryDocument> updateSavedDocumentMetadata(QString id, qint64 revision) override {
        return service_.updateSavedDocumentMetadata(std::move(id), revision);
    }
    QCoro::Task<CloudLibraryFolder> updateSavedFolderMetadata(QString id, qint64 revision) override {
        return service_.updateSavedFolderMetadata(std::move(id), revision);
    }
    QCoro::Task<CloudLibraryDocument> markDocumentDeleted(QString id, qint64 revision) override {
        return service_.markDocumentDeleted(std::move(id), revision);
    }
    QCoro::Task<CloudLibraryFolder> markEmptyFolderDeleted(QString id, qint64 revision) override {
        return service_.markEmptyFolderDeleted(std::move(id), revision);
    }
    QCoro::Task<CloudLibraryDocument> restoreDeletedDocument(QString id, qint64 revision) override {
        return service_.restoreDeletedDocument(std::move(id), revision);
    }
    QCoro::Task<CloudLibraryFolder> restoreDeletedFolder(QString id, qint64 revision) override {
        return service_.restoreDeletedFolder(std::move(id), revision);
    }
    QCoro::Task<CloudLibraryDocument> downloadPdfToFile(QString id, QString destination) override {
        return service_.downloadPdfToFile(std::move(id), std::move(destination));
    }

private:
    QuorvelLibrarySyncService& service_;
};

}  // namespace quorvel
