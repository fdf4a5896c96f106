#pragma once
// The document library: the records of documents and folders, their index file and
// document files under the library root, which account may open the library, and
// the announcement of every change.
//
// Everything runs on the event loop. Every mutation of the library holds one turn of
// `_operations` from its in-memory change through the index write to the rollback
// of a failed write, so two operations never persist or undo each other's changes.

#include <QList>
#include <QObject>
#include <QString>
#include <QCoroTask>
#include <functional>
#include <memory>
#include <optional>

#include "app/core/file_system.h"
#include "app/core/serial_queue.h"
#include "app/data/library_change.h"
#include "app/data/library_document.h"
#include "app/data/library_folder.h"
#include "app/data/library_paths.h"

namespace quorvel {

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
    // a repaired or old index and leaves `recoveryNotice`. Called once, first.
    QCoro::Task<void> load();

    // A short text for the library page when the load had to repair the library.
    const std::optional<QString>& recoveryNotice() const { return _recoveryNotice; }

    // ---- account access ----
    void configureAccountAccess(bool requireAccount, std::optional<QString> ownerId, bool ownerUnavailable);
    // The first account to become active on an unowned library that requires an
    // account claims it; the claim counts only once it is durable: until then the
    // library is closed, and when it cannot be made durable the library stays closed
    // for the run and the failure is rethrown.
    QCoro::Task<void> setActiveAccountId(std::optional<QString> accountId);
    bool isAccessible() const;
    bool canSyncFor(const QString& accountId) const;
    // Grows by one with every change of the active account.
    std::int64_t accessGeneration() const { return _accessGeneration; }

    // ---- views ----
    // Newest opened first; empty while the library is closed.
    QList<LibraryDocument> documents() const;
    // In stored order; empty while the library is closed.
    QList<LibraryFolder> folders() const;
    // The document's file; fails with a StateError while the library is closed.
    QString documentPath(const LibraryDocument& document) const;

    // Installed by the cloud library when it starts; called with each journaled change.
    JournalHook journalHook;

signals:
    // After the load, every change of account access and every announced change.
    void changed();

private:
    // An object compared by identity.
    using Token = std::shared_ptr<const int>;
    static Token newToken() { return std::make_shared<const int>(0); }

    // Serialises the lists now and writes them after every earlier write.
    QCoro::Task<void> _save(std::function<void()> beforeCommit, std::function<void()> onCommitted);
    // Without guard or notice. (Default arguments would be temporaries at each call
    // site, which a co_await expression must not hold; see background.h.)
    QCoro::Task<void> _save() { return _save(std::function<void()>(), std::function<void()>()); }
    QCoro::Task<void> _writeIndex(QByteArray text, std::function<void()> beforeCommit,
                                  std::function<void()> onCommitted);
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

    bool _requireAccount = false;
    bool _ownerUnavailable = false;
    bool _folderTransferFinishing = false;
    std::optional<QString> _ownerId;
    // The account whose claim is being made durable; the library is closed meanwhile.
    std::optional<QString> _pendingOwnerId;
    std::optional<QString> _activeAccountId;
    std::int64_t _accessGeneration = 0;
    Token _accessEpoch = newToken();
    const Token _repositoryToken = newToken();

    // Whole mutations, end to end.
    SerialQueue _operations;
    // Index writes, in the order `_save` was called.
    SerialQueue _writeQueue;
    // Declared last so it dies first: continuations see the repository gone before
    // any of its state is torn down.
    Liveness _liveness;
};

}  // namespace quorvel
