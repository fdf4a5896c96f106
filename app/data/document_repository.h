#pragma once
// The document library: the records of documents and folders, their index file and
// document files under the library root, which account may open the library, the
// operations that change it, the guards of transfers to and from the Vault, and the
// announcement of every change.
//
// Everything runs on the event loop. Every mutation of the library holds one turn of
// `_operations` from its in-memory change through the index write (and the rollback
// of a failed write), so two operations never persist or undo each other's changes.
// It then hands its turn over to `_announcements`, which changes of journaled
// origins hold while the journal records them: they reach the journal in the order
// of their commits, and a journal that applies changes of the cloud through the
// repository meanwhile finds the operations open.
// Operations check access once when called, so that a closed library refuses them at
// once, and again when their turn comes.

#include <QList>
#include <QObject>
#include <QSet>
#include <QString>
#include <QCoroTask>
#include <functional>
#include <memory>
#include <optional>

#include "app/core/file_system.h"
#include "app/core/serial_queue.h"
#include "app/data/byte_source.h"
#include "app/data/library_change.h"
#include "app/data/library_document.h"
#include "app/data/library_folder.h"
#include "app/data/library_folder_transfer.h"
#include "app/data/library_paths.h"
#include "app/data/library_removal_intents.h"
#include "app/data/library_scan.h"

namespace quorvel {

struct LibraryImportOptions {
    // None: the top level of the library.
    std::optional<QString> folderId;
    // The caller's guard, run before each step that commits; throwing aborts the import.
    std::function<void()> beforeCommit;
    LibraryChangeOrigin origin = LibraryChangeOrigin::user;
    // An entry of its own even when the library holds the same content.
    bool createIndependentCopy = false;
};

// A copy downloaded from the account's cloud library.
struct LibraryCloudImportOptions {
    std::function<void()> beforeCommit;
    // The SHA-256 the bytes must have.
    QString expectedContentHash;
    std::optional<QString> folderId;
    std::optional<DateTime> importedAt;
    bool isFavorite = false;
    // The document id the copy has in the cloud, kept here.
    QString stableId;
};

struct LibraryRemoveOptions {
    LibraryChangeOrigin origin = LibraryChangeOrigin::user;
    // The caller's guard, run before the file is parked and again before the commit.
    std::function<void()> beforeCommit;
};

struct LibraryDocumentRemovalResult {
    // The removal was committed and announced, but its parked file could not be
    // deleted (the next load deletes it).
    bool cleanupFailed = false;
};

struct DocumentRepositoryOptions {
    // Every read and write of the library's files goes through it.
    std::shared_ptr<FileSystem> fileSystem = localFileSystem();
    // Makes the claim of an unowned library by an account durable (secure storage)
    // and fails when it could not. Without one, a claim fails closed.
    std::function<QCoro::Task<void>(QString ownerId)> persistOwnerClaim;
};

class DocumentRepository : public QObject {
    Q_OBJECT

public:
    // Given the path of a staged file: completes when it is a PDF that opens and has
    // at least one page, else fails with a FormatError.
    using PdfValidator = std::function<QCoro::Task<void>(QString path)>;
    // The cloud library's journal: completes once the change is durably recorded.
    using JournalHook = std::function<QCoro::Task<void>(LibraryChange change)>;
    using JournalErrorHandler = std::function<void(std::exception_ptr error)>;
    using Options = DocumentRepositoryOptions;

    // Touches no file.
    DocumentRepository(QString root, PdfValidator validatePdf, Options options = {}, QObject* parent = nullptr);
    ~DocumentRepository() override;

    // Reads the index (or the next file, or the backup), puts parked files back or
    // removes them, drops documents whose file is gone, adopts orphan files, rewrites
    // a repaired or old index, settles the record of removals against the index it
    // read, and leaves `recoveryNotice`. Called once, first.
    QCoro::Task<void> load();

    // A short text for the library page when the load had to repair the library.
    const std::optional<QString>& recoveryNotice() const { return _recoveryNotice; }
    // The last load found the index unusable and took the backup copy, one write older,
    // or an earlier load did and its values were not settled since: what differs from
    // what was synced last may be older than the account. Kept on disk until forgotten.
    bool loadedFromBackup() const { return _loadedFromBackup; }
    // Sync has taken the account's values over the backup's and recorded that it did:
    // the mark on disk goes.
    QCoro::Task<void> forgetLoadedFromBackup();
    // The item still holds the values the load from the backup gave it: they may be
    // older than the account's. One changed since is the person's.
    bool holdsBackupValues(const LibraryDocument& document) const;
    bool holdsBackupValues(const LibraryFolder& folder) const;
    // Field by field (in the order of `backupDigests`), whether the item still holds
    // what that load gave it; empty when the mark does not hold the item.
    QList<bool> backupFieldsHeld(const LibraryDocument& document) const;
    QList<bool> backupFieldsHeld(const LibraryFolder& folder) const;
    // Sync settled every item but these: only theirs stay in the mark, which goes
    // when none is left.
    QCoro::Task<void> settleBackupValues(QSet<QString> keptDocuments, QSet<QString> keptFolders);

    // Removals of journaled changes committed here that sync may not have recorded: the
    // program may have stopped between the commit and the journal. Recorded before
    // each such removal's commit; a removal still committing is left out (it may yet
    // fail, and the item stay).
    LibraryRemovalIntents removalIntents() const;
    // Sync holds these removals durably (or had nothing to record for them): they
    // leave the record.
    QCoro::Task<void> forgetRemovalIntents(LibraryRemovalIntents held);

    // The folder that holds "library.json" (the data root: the Vault lives beside the
    // library in it).
    const QString& rootDirectory() const { return _paths.root; }

    // ---- account access ----
    void configureAccountAccess(bool requireAccount, std::optional<QString> ownerId, bool ownerUnavailable);
    // The first account to become active on an unowned library that requires an
    // account claims it; the claim counts only once it is durable: until then the
    // library is closed, and when it cannot be made durable the library stays closed
    // for the run and the failure is rethrown.
    QCoro::Task<void> setActiveAccountId(std::optional<QString> accountId);
    bool isAccessible() const;
    bool canSyncFor(const QString& accountId) const;
    // The account's claim of the library is being made durable: the library opens to
    // it (and `changed` is emitted) when the claim settles.
    bool isClaimingFor(const QString& accountId) const { return _pendingOwnerId == accountId; }
    // Grows by one with every change of the active account.
    std::int64_t accessGeneration() const { return _accessGeneration; }

    // ---- views ----
    // Newest opened first; empty while the library is closed.
    QList<LibraryDocument> documents() const;
    // In stored order; empty while the library is closed.
    QList<LibraryFolder> folders() const;
    // The document's file; fails with a StateError while the library is closed, and
    // with an ArgumentError on "document" for an id that is not 64 hex digits.
    QString documentPath(const LibraryDocument& document) const;

    // ---- imports ----
    // Streams the bytes into the library: refuses what is not a PDF (no "%PDF-" in the
    // first 1024 bytes, or refused by the validator), names it by its SHA-256, and
    // returns the existing entry when the library holds the content already (unless
    // an independent copy is asked for). A failed import leaves no file and no entry.
    QCoro::Task<LibraryDocument> importStream(std::shared_ptr<ByteSource> stream, QString displayName,
                                              LibraryImportOptions options = {});
    // A background import under the cloud's stable id; the bytes must hash to the
    // expected content hash.
    QCoro::Task<LibraryDocument> importCloudStream(std::shared_ptr<ByteSource> stream, QString displayName,
                                                   LibraryCloudImportOptions options);

    // ---- documents ----
    QCoro::Task<void> renameDocument(QString id, QString newName,
                                     LibraryChangeOrigin origin = LibraryChangeOrigin::user);
    // Sets the opening time; announces no change but notifies the listeners.
    QCoro::Task<void> markOpened(QString id);
    QCoro::Task<void> toggleFavorite(QString id);
    QCoro::Task<void> assignDocumentFolder(QString documentId, std::optional<QString> folderId);
    // Parks the file, commits the index without the entry, then deletes the parked file.
    QCoro::Task<LibraryDocumentRemovalResult> remove(QString id, LibraryRemoveOptions options = {});
    // Takes name, import time, favourite flag and folder from the cloud's record.
    QCoro::Task<void> applyCloudDocumentMetadata(LibraryDocument received);

    // ---- folders ----
    QCoro::Task<LibraryFolder> createFolder(QString name, std::optional<QString> parentId = std::nullopt);
    QCoro::Task<void> renameFolder(QString id, QString newName, LibraryChangeOrigin origin = LibraryChangeOrigin::user);
    QCoro::Task<void> moveFolder(QString id, std::optional<QString> newParentId,
                                 LibraryChangeOrigin origin = LibraryChangeOrigin::user);
    // Removes the folder only; its subfolders and documents move up one level.
    QCoro::Task<void> deleteFolder(QString id, LibraryChangeOrigin origin = LibraryChangeOrigin::user);
    QCoro::Task<void> importCloudFolder(LibraryFolder folder);

    // ---- transfers with the Vault ----
    LibraryFolderTransferSnapshot captureFolderTransfer(const QString& folderId) const;
    // Fails with LibraryFolderTransferChangedException when the account, the
    // repository or anything in the captured subtree changed.
    void validateFolderTransfer(const LibraryFolderTransferSnapshot& snapshot) const;
    // Removes exactly the captured subtree, or nothing. `check` (required) is the
    // caller's guard, run between the snapshot's validations before every step.
    QCoro::Task<LibraryFolderTransferRemovalResult> removeTransferredFolder(LibraryFolderTransferSnapshot snapshot,
                                                                            std::function<void()> check);
    LibraryDocumentTransferAccess captureDocumentTransferAccess() const;
    void requireDocumentTransferAccess(const LibraryDocumentTransferAccess& access,
                                       const std::optional<QString>& folderId) const;
    // Proves that the document is listed in that folder, that its file hashes to its
    // content hash, and that the index on disk lists it as it is in memory.
    QCoro::Task<LibrarySavedDocumentTransfer> verifySavedDocumentTransfer(QString documentId,
                                                                          LibraryDocumentTransferAccess access,
                                                                          std::optional<QString> folderId);
    // The saved document is still listed unchanged and its file has the same size,
    // modification time and status-change time.
    void requireSavedDocumentTransfer(const LibrarySavedDocumentTransfer& saved) const;

    // Installed by the cloud library when it starts; called with each journaled change.
    JournalHook journalHook;

signals:
    // After the load, every change of account access and every announced change.
    void changed();

private:
    // An object compared by identity.
    using Token = LibraryToken;
    static Token newToken() { return std::make_shared<const int>(0); }

    struct ImportRequest {
        std::function<void()> beforeCommit;
        std::optional<QString> folderId;
        LibraryChangeOrigin origin = LibraryChangeOrigin::user;
        bool background = false;
        bool createIndependentCopy = false;
        std::optional<QString> expectedContentHash;
        std::optional<DateTime> importedAt;
        bool isFavorite = false;
        std::optional<QString> stableId;
    };
    QCoro::Task<LibraryDocument> _importStream(std::shared_ptr<ByteSource> stream, QString displayName,
                                               ImportRequest request);
    // 64 hex digits from the secure random source.
    static QString _randomPdfId();
    // markOpened for an operation that holds the turn already.
    QCoro::Task<void> _markOpenedInTurn(QString id);

    // Writes the lists as they are now. When the write fails before the new index is
    // in place, the lists are put back as they were before the change and the failure
    // is rethrown; once the index is in place the change stands.
    QCoro::Task<void> _writeOrRestore(QList<LibraryDocument> documentsBefore, QList<LibraryFolder> foldersBefore,
                                      std::function<void()> beforeCommit);
    // Fails with a StateError when the repository was destroyed during a wait.
    static void _requireAlive(const Liveness::Token& alive);
    // The operations' turn, with account access checked before the wait and again
    // after it.
    QCoro::Task<SerialQueue::Turn> _accessTurn(Liveness::Token alive);
    // _writeOrRestore without a guard, then, while the repository lives, the
    // handover of the operation's turn and the change to the journal and the
    // listeners.
    QCoro::Task<void> _writeAndAnnounce(QList<LibraryDocument> documentsBefore, QList<LibraryFolder> foldersBefore,
                                        Liveness::Token alive, LibraryChangeKind kind, QString id,
                                        LibraryChangeOrigin origin, JournalHook journal,
                                        SerialQueue::Turn& operationTurn);
    // Ends the operation's turn and, for changes the journal records, takes the
    // next turn of the announcements in the same step (so their order is the order
    // of the commits). Called once the operation's commit is done, before its
    // announcements; the returned turn is held until they are made.
    QCoro::Task<SerialQueue::Turn> _announcementTurn(SerialQueue::Turn& operationTurn, LibraryChangeOrigin origin,
                                                     const JournalHook& journal);

    LibraryFolderTransferSnapshot _captureFolderTransfer(const QString& folderId) const;
    void _validateFolderTransfer(const LibraryFolderTransferSnapshot& snapshot) const;

    // Serialises the lists now and writes them after every earlier write.
    QCoro::Task<void> _save(std::function<void()> beforeCommit, std::function<void()> onCommitted);
    // Without guard or notice. (Default arguments would be temporaries at each call
    // site, which a co_await expression must not hold; see background.h.)
    QCoro::Task<void> _save() { return _save(std::function<void()>(), std::function<void()>()); }
    QCoro::Task<void> _writeIndex(QByteArray text, std::function<void()> beforeCommit,
                                  std::function<void()> onCommitted);
    // Adds the items of a removal about to be committed to the record, durably, and
    // leaves them out of `removalIntents` until `_endRemovalIntent`. A failed write
    // takes them out again and is rethrown: the removal must not go on.
    QCoro::Task<void> _beginRemovalIntent(QStringList documents, QStringList folders);
    // The removal's commit is over: committed, its entries stand; otherwise they go, from
    // the record on disk too (as far as it can be written; a load drops them anyway).
    QCoro::Task<void> _endRemovalIntent(QStringList documents, QStringList folders, bool committed);
    // Writes the record as `_removalIntents` less `leaving` holds it at its turn.
    QCoro::Task<void> _writeRemovalIntents(LibraryRemovalIntents leaving);
    // Hands a change to the journal (origins `user` and `nextcloud` only) and then
    // notifies the listeners. A failing journal never fails the change.
    QCoro::Task<void> _changed(LibraryChangeKind kind, QString id, LibraryChangeOrigin origin, JournalHook journal,
                               JournalErrorHandler onJournalError);
    void _requireAccountAccess() const;
    void _requireFolder(const std::optional<QString>& folderId) const;

    LibraryPaths _paths;
    PdfValidator _validatePdf;
    std::shared_ptr<FileSystem> _fileSystem;
    std::function<QCoro::Task<void>(QString)> _persistOwnerClaim;

    QList<LibraryDocument> _documents;
    QList<LibraryFolder> _folders;
    std::optional<QString> _recoveryNotice;
    bool _loadedFromBackup = false;
    BackupValues _backupValues;
    // As on disk (or about to be).
    LibraryRemovalIntents _removalIntents;
    // Ids of removals whose commit is not over.
    QSet<QString> _removalsInFlight;

    bool _requireAccount = false;
    bool _ownerUnavailable = false;
    bool _folderTransferFinishing = false;
    std::optional<QString> _ownerId;
    // The account whose claim is being made durable; the library is closed meanwhile.
    std::optional<QString> _pendingOwnerId;
    std::optional<QString> _activeAccountId;
    std::int64_t _accessGeneration = 0;
    // Grows when the removal of a transferred folder starts; a document removal in
    // progress then gives up.
    std::int64_t _removalEpoch = 0;
    Token _accessEpoch = newToken();
    const Token _repositoryToken = newToken();

    // Whole mutations, end to end.
    SerialQueue _operations;
    // Index writes, in the order `_save` was called.
    SerialQueue _writeQueue;
    // Journaled announcements, in the order of their commits.
    SerialQueue _announcements;
    // Writes of the removal record, one at a time.
    SerialQueue _removalIntentWrites;
    // Declared last so it dies first: continuations see the repository gone before
    // any of its state is torn down.
    Liveness _liveness;
};

}  // namespace quorvel
