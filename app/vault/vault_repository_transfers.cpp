// The Vault's side of moves between the library and the Vault: a library folder tree
// imported as new Vault folders and documents, and a Vault document removed once the
// library holds its copy. The source is only ever removed after the target's commit,
// and every step re-checks that the Vault session and the moved items are unchanged.

#include <QSet>

#include "app/core/background.h"
#include "app/core/errors.h"
#include "app/data/content_hash.h"
#include "app/vault/vault_constants.h"
#include "app/vault/vault_crypto.h"
#include "app/vault/vault_exceptions.h"
#include "app/vault/vault_repository.h"

namespace quorvel {

// Tasks are made in statements of their own and awaited by name (see background.h).

namespace {

// Two records count as the same when their JSON texts match, so a field takes part in the
// comparison only as far as toJson writes it.
template <typename Record>
bool sameRecord(const Record& a, const Record& b) {
    return writeJson(JsonValue(a.toJson())) == writeJson(JsonValue(b.toJson()));
}

}  // namespace

// Works on copies of the folder and document records, seals and writes one document file after
// another, and hands both copies to a single _commit at the end. A failure before the commit is
// persisted removes the files written so far and is thrown again; one after that point still
// returns the receipt.
QCoro::Task<VaultLibraryFolderImport> VaultRepository::importLibraryFolder(
    LibraryFolderTransferSnapshot snapshot, std::function<void()> check, std::optional<QString> targetFolderId,
    std::function<QString(const LibraryDocument&)> documentPath) {
    auto waiting = _turn();
    auto turn = co_await waiting;
    _requireUnlocked();
    if (_restoreRequired) throw VaultRestoreRequiredException();
    _requireFolder(targetFolderId);

    const Liveness::Token alive = _liveness.token();
    const std::int64_t session = _session;
    const QString vaultId = *_vaultId;
    const QString store = _documentStore;
    // The liveness token is tested first because the other conditions read members through `this`,
    // which must not be touched once the repository is gone.
    const auto sessionCheck = [this, alive, session, vaultId, store] {
        if (!alive || _session != session || _masterKey.empty() || _vaultId != vaultId || _documentStore != store) {
            throw StateError(vault_messages::lockedDuringTransfer());
        }
    };
    // `check` is the caller's code and may itself end the session, so the session is tested again
    // after it.
    const std::function<void()> fullCheck = [sessionCheck, check] {
        sessionCheck();
        if (check) check();
        sessionCheck();
    };

    const std::shared_ptr<FileSystem> fileSystem = _fileSystem;
    FileSystem* fs = fileSystem.get();
    const VaultPaths paths = _paths;
    // For the clean-up of a refused import, which a lock meanwhile must not stop.
    auto cleanupKey = std::make_shared<const SecretBytes>(_masterKey.clone());
    const std::chrono::milliseconds patience = _deviceRecordLockWait;
    // Paths of the sealed files, for the clean-up after a failure.
    auto written = std::make_shared<QStringList>();
    // Set from inside the commit, so that after an exception it still tells whether the new
    // manifest was already persisted.
    auto committed = std::make_shared<bool>(false);
    VaultLibraryFolderImport receipt;
    std::exception_ptr failure;
    try {
        VaultFolderRecords folders = _folders;
        VaultDocumentRecords documents = _documents;
        // An id must be free among folders and documents alike. The working copies are searched,
        // so ids given out earlier in this import count too, provided each record is put before
        // the next id is made.
        const auto newId = [&folders, &documents] {
            QString id;
            do {
                id = vault::randomHex();
            } while (folders.contains(id) || documents.contains(id));
            return id;
        };
        fullCheck();

        // Folders, parents first: each library folder gets a new Vault folder.
        QHash<QString, QString> vaultIdOf;
        VaultFolderRecords created;
        // Example: the root R gets the new id r1 and goes under the target; its child A then looks
        // up R and gets r1 as its parent. A child listed ahead of its parent finds nothing and the
        // import is refused, as is a folder listed twice.
        for (const LibraryFolder& folder : snapshot.folders) {
            if (vaultIdOf.contains(folder.id())) throw LibraryFolderTransferChangedException();
            std::optional<QString> parent;
            if (folder.id() == snapshot.folderId) {
                parent = targetFolderId;
            } else {
                // A folder without a parent that is not the snapshot's root takes the same path as
                // an unknown parent: cend, and so refusal.
                const auto found = folder.parentId() ? vaultIdOf.constFind(*folder.parentId()) : vaultIdOf.cend();
                if (found == vaultIdOf.cend()) throw LibraryFolderTransferChangedException();
                parent = *found;
            }
            VaultFolderRecord record;
            record.id = newId();
            record.name = vault::safeName(folder.name());
            record.parentId = parent;
            record.revision = vault::randomHex();
            vaultIdOf.insert(folder.id(), record.id);
            folders.put(record);
            created.put(record);
        }
        // Reached without the root only when the folder list is empty, as any other first folder
        // has already failed the parent lookup.
        if (!vaultIdOf.contains(snapshot.folderId)) throw LibraryFolderTransferChangedException();
        fullCheck();

        VaultDocumentRecords createdDocuments;
        for (const LibraryDocument& document : snapshot.documents) {
            fullCheck();
            const auto folder = document.folderId() ? vaultIdOf.constFind(*document.folderId()) : vaultIdOf.cend();
            if (folder == vaultIdOf.cend()) throw LibraryFolderTransferChangedException();
            const QString path = documentPath(document);
            auto probing = inBackground([fs, path] { return fs->status(path); });
            const std::optional<FileStatus> status = co_await probing;
            fullCheck();
            // The size is tested before the read because the buffer is allocated from it.
            if (!status || status->kind != DirectoryEntry::Kind::file || status->size < vault::kMinimumPdfBytes ||
                status->size > vault::kMaximumPdfBytes) {
                throw FormatError(vault_messages::invalidOrTooLargePdf());
            }
            // Read straight into the buffer it is sealed in, hashed on the way.
            const auto expected = static_cast<std::size_t>(status->size);
            struct Read {
                std::shared_ptr<vault::SealingBuffer> buffer;
                QString hash;
                bool grew = false;
            };
            // The file may change after the status call. With 1000 bytes expected and 1200
            // reported by the read, `grew` is set and the plaintext size stays at 1000; with 800
            // read, the size becomes 800 and the hash covers just those.
            auto reading = inBackground([fs, path, expected] {
                Read read{std::make_shared<vault::SealingBuffer>(expected), {}, false};
                const std::size_t size = fs->readFileInto(path, read.buffer->plaintext(), expected);
                read.grew = size > expected;
                read.buffer->setPlaintextSize(std::min(size, expected));
                const QByteArrayView bytes = read.buffer->plaintextView();
                const vault::Sha256Digest digest = vault::sha256(bytes);
                read.hash = vault::toHex(QByteArrayView(reinterpret_cast<const char*>(digest.data()), digest.size()));
                return read;
            });
            Read read = co_await reading;
            fullCheck();
            const QByteArrayView bytes = read.buffer->plaintextView();
            // `grew` needs its own test: if bytes were only appended, the first `expected` ones
            // could still match the library's hash. That hash ties the bytes read to the document
            // named in the snapshot.
            if (read.grew || bytes.size() < vault::kMinimumPdfBytes || bytes.size() > vault::kMaximumPdfBytes ||
                !bytes.startsWith(QByteArrayView(vault::kPdfSignature)) || read.hash != document.contentHash()) {
                throw FormatError(vault_messages::originalPdfChanged());
            }
            VaultDocumentRecord record;
            record.id = newId();
            record.name = vault::documentName(document.name());
            record.folderId = *folder;
            record.createdAt = document.importedAt();
            record.revision = vault::randomHex();
            // The id must be final by now, since the file is sealed with associated data made from
            // the Vault id and the record id. `bytes` views this same buffer and is not to be used
            // as plaintext afterwards.
            read.buffer->seal(_masterKey, vault::documentAad(vaultId, record.id));
            fullCheck();
            // Noted before the write starts, so that a file left by a failed write is cleaned up
            // as well.
            written->append(paths.documentFileInStore(store, record.id));
            auto writing = _writeSealedDocument(std::move(read.buffer), record.id);
            co_await writing;
            fullCheck();
            documents.put(record);
            createdDocuments.put(record);
        }
        fullCheck();

        // Filled in before the commit, because it is also returned when the commit throws after
        // persisting.
        receipt.rootFolderId = vaultIdOf.value(snapshot.folderId);
        receipt.repository = this;
        receipt.session = session;
        receipt.vaultId = vaultId;
        receipt.documentStore = store;
        receipt.folders = created;
        receipt.documents = createdDocuments;

        CommitOptions options;
        // The last chance to refuse: a throw from here comes before the manifest is persisted, so
        // the import counts as not committed.
        options.beforePersist = fullCheck;
        options.onPersisted = [committed] { *committed = true; };
        auto committing = _commit(std::move(folders), std::move(documents), std::move(options));
        co_await committing;
    } catch (...) {
        // C++ allows no co_await inside a catch handler, so the exception is kept and the clean-up
        // runs below.
        failure = std::current_exception();
    }
    if (!failure || *committed) co_return receipt;

    // Not committed: nothing of it may stay, but for a file another program listed
    // meanwhile.
    try {
        // Errors of the clean-up are swallowed, so that the caller gets the failure that stopped
        // the import.
        auto discarding = _discardUnlisted(fileSystem, paths, vaultId, cleanupKey, *written, patience);
        co_await discarding;
    } catch (...) {
    }
    cleanupKey.reset();
    auto cleaning = inBackground([fs, paths] {
        try {
            if (fs->isFile(paths.nextManifest)) fs->removeFile(paths.nextManifest);
        } catch (const FileSystemError&) {
        }
    });
    try {
        co_await cleaning;
    } catch (...) {
    }
    std::rethrow_exception(failure);
}

// Passes only while the session is the receipt's own, each imported record is unchanged, and no
// live folder or document has been added inside the imported folders.
void VaultRepository::requireFolderTransferSession(const VaultLibraryFolderImport& receipt) const {
    if (receipt.repository != this || _masterKey.empty() || _session != receipt.session ||
        _vaultId != receipt.vaultId || _documentStore != receipt.documentStore) {
        throw StateError(vault_messages::lockedDuringTransfer());
    }
    const VaultFolderRecord* root = _folders.find(receipt.rootFolderId);
    if (!root || root->deleted) throw StateError(vault_messages::transferFolderChanged());
    for (const VaultFolderRecord& folder : receipt.folders) {
        const VaultFolderRecord* now = _folders.find(folder.id);
        if (!now || !sameRecord(*now, folder)) throw StateError(vault_messages::transferFolderChanged());
    }
    for (const VaultDocumentRecord& document : receipt.documents) {
        const VaultDocumentRecord* now = _documents.find(document.id);
        if (!now || !sameRecord(*now, document)) throw StateError(vault_messages::transferDocumentsChanged());
    }
    // Looking at direct parents is enough: with r1 and a1 imported, a new folder under a1 already
    // throws, so whatever lies deeper inside it needs no look. Records marked deleted do not count
    // as additions.
    for (const VaultFolderRecord& folder : _folders) {
        if (!folder.deleted && !receipt.folders.contains(folder.id) && folder.parentId &&
            receipt.folders.contains(*folder.parentId)) {
            throw StateError(vault_messages::transferContentsChanged());
        }
    }
    for (const VaultDocumentRecord& document : _documents) {
        if (!document.deleted && !receipt.documents.contains(document.id) && document.folderId &&
            receipt.folders.contains(*document.folderId)) {
            throw StateError(vault_messages::transferContentsChanged());
        }
    }
}

// Stores the session, Vault id and document store beside the record, so that
// requireDocumentTransfer can later tell a lock, a changed store and a changed record apart from
// an untouched state.
VaultDocumentTransferSnapshot VaultRepository::captureDocumentTransfer(const QString& documentId) const {
    _requireUnlocked();
    if (_restoreRequired) throw VaultRestoreRequiredException();
    const VaultDocumentRecord& record = _activeDocument(documentId);
    return {this, _session, *_vaultId, _documentStore, record};
}

// The session is compared before the record is looked up, so a lock in between is reported as such
// and not as a changed document.
void VaultRepository::requireDocumentTransfer(const VaultDocumentTransferSnapshot& snapshot) const {
    if (snapshot.repository != this || _masterKey.empty() || _session != snapshot.session ||
        _vaultId != snapshot.vaultId || _documentStore != snapshot.documentStore) {
        throw StateError(vault_messages::lockedDuringTransfer());
    }
    const VaultDocumentRecord* now = _documents.find(snapshot.record.id);
    if (!now || now->deleted || !sameRecord(*now, snapshot.record)) {
        throw StateError(vault_messages::transferDocumentChanged());
    }
}

// Commits the record as deleted first and removes the file second. In the other order, a refused
// commit would leave a listed document without its file.
QCoro::Task<VaultDocumentTransferRemovalResult> VaultRepository::removeTransferredDocument(
    VaultDocumentTransferSnapshot snapshot, std::function<void()> check) {
    auto waiting = _turn();
    auto turn = co_await waiting;
    const Liveness::Token alive = _liveness.token();
    // Runs once right after the wait for the turn and again just before the commit persists, as
    // the document may change between the two.
    const std::function<void()> guard = [this, alive, snapshot, check] {
        if (!alive) throw StateError(vault_messages::lockedDuringTransfer());
        requireDocumentTransfer(snapshot);
        if (check) check();
        requireDocumentTransfer(snapshot);
    };
    guard();
    VaultDocumentRecords documents = _documents;
    documents.put(snapshot.record.changed(VaultDocumentRecord::Change::deleting()));
    auto committed = std::make_shared<bool>(false);
    CommitOptions options;
    options.beforePersist = guard;
    options.onPersisted = [committed] { *committed = true; };
    try {
        auto committing = _commit(_folders, std::move(documents), std::move(options));
        co_await committing;
    } catch (...) {
        // Once persisted, the removal stands whatever the commit throws afterwards, so the file
        // still has to go.
        if (!*committed) throw;
    }
    VaultDocumentTransferRemovalResult result;
    try {
        auto deleting = _deleteFile(_fileSystem, _paths.documentFileInStore(snapshot.documentStore, snapshot.record.id));
        co_await deleting;
    } catch (const FileSystemError&) {
        // A file that cannot be deleted does not undo the removal; the caller learns of it through
        // this flag. Exceptions of other types still reach the caller.
        result.fileLeft = true;
    }
    co_return result;
}

}  // namespace quorvel
