// The guards of transfers between the library and the Vault: a folder's subtree
// captured, validated and removed as a whole; a document saved under an access token
// and proven to be on disk and in the index unchanged.

#include "app/data/library_folder_transfer.h"

#include <QHash>
#include <QSet>
#include <algorithm>
#include <stdexcept>

#include "app/core/background.h"
#include "app/core/json.h"
#include "app/data/content_hash.h"
#include "app/data/document_repository.h"
#include "app/data/library_index.h"

namespace quorvel {

LibraryFolderTransferChangedException::LibraryFolderTransferChangedException()
    : AppError(QStringLiteral("La carpeta o la cuenta cambió durante el traslado. La Biblioteca se conserva."),
               "LibraryFolderTransferChangedException") {}

namespace {

// Hashes the records' JSON in list order, so the same subtree gives the same hash only if both
// lists arrive sorted the same way. A change to any stored field, such as a document's
// lastOpenedAt, gives another hash.
QString treeHashOf(const QList<LibraryFolder>& folders, const QList<LibraryDocument>& documents) {
    JsonArray folderArray;
    folderArray.reserve(static_cast<std::size_t>(folders.size()));
    for (const LibraryFolder& folder : folders) folderArray.emplace_back(folder.toJson());
    JsonArray documentArray;
    documentArray.reserve(static_cast<std::size_t>(documents.size()));
    for (const LibraryDocument& document : documents) documentArray.emplace_back(document.toJson());
    JsonObject tree;
    tree.append(QStringLiteral("folders"), std::move(folderArray));
    tree.append(QStringLiteral("documents"), std::move(documentArray));
    ContentHasher hasher;
    hasher.add(writeJson(tree));
    return hasher.finishHex();
}

}  // namespace

// ---- folders moving into the Vault -------------------------------------------

LibraryFolderTransferSnapshot DocumentRepository::captureFolderTransfer(const QString& folderId) const {
    // The access check lives in this wrapper because validation during a removal needs the capture
    // without it.
    _requireAccountAccess();
    return _captureFolderTransfer(folderId);
}

// Collects the folder, its subtree and their documents from the lists in memory, in an order that
// does not depend on how those lists are ordered. It never suspends, so the pointers it keeps into
// _folders stay valid throughout.
LibraryFolderTransferSnapshot DocumentRepository::_captureFolderTransfer(const QString& folderId) const {
    const auto root = std::find_if(_folders.cbegin(), _folders.cend(),
                                   [&folderId](const LibraryFolder& f) { return f.id() == folderId; });
    if (root == _folders.cend()) throw LibraryFolderTransferChangedException();

    QHash<QString, QList<const LibraryFolder*>> children;
    for (const LibraryFolder& folder : _folders) {
        if (folder.parentId()) children[*folder.parentId()].push_back(&folder);
    }
    // Sorting by id keeps a mere reordering of _folders from changing the tree hash.
    for (auto& list : children) {
        std::sort(list.begin(), list.end(),
                  [](const LibraryFolder* a, const LibraryFolder* b) { return a->id() < b->id(); });
    }

    // Depth first with an explicit stack: a folder, then each of its children (by id)
    // with its own subtree. A folder met twice means the links changed under us.
    LibraryFolderTransferSnapshot snapshot;
    QSet<QString> collected;
    std::vector<const LibraryFolder*> stack{&*root};
    while (!stack.empty()) {
        const LibraryFolder* folder = stack.back();
        stack.pop_back();
        if (collected.contains(folder->id())) throw LibraryFolderTransferChangedException();
        collected.insert(folder->id());
        snapshot.folders.push_back(*folder);
        const auto found = children.constFind(folder->id());
        if (found == children.cend()) continue;
        // Pushed in reverse because the stack pops the last one first: children a, b, c go in as
        // c, b, a and come out as a, b, c.
        for (auto child = found->crbegin(); child != found->crend(); ++child) stack.push_back(*child);
    }
    for (const LibraryDocument& document : _documents) {
        if (document.folderId() && collected.contains(*document.folderId())) snapshot.documents.push_back(document);
    }
    std::sort(snapshot.documents.begin(), snapshot.documents.end(),
              [](const LibraryDocument& a, const LibraryDocument& b) { return a.id() < b.id(); });

    snapshot.folderId = folderId;
    snapshot.folderName = root->name();
    // These three values tie the snapshot to this repository and this period of access; validation
    // compares them before it looks at the tree.
    snapshot.accessGeneration = _accessGeneration;
    snapshot.repositoryToken = _repositoryToken;
    snapshot.accessEpoch = _accessEpoch;
    snapshot.treeHash = treeHashOf(snapshot.folders, snapshot.documents);
    return snapshot;
}

void DocumentRepository::validateFolderTransfer(const LibraryFolderTransferSnapshot& snapshot) const {
    _requireAccountAccess();
    _validateFolderTransfer(snapshot);
}

// Passes only if the snapshot belongs to the present repository and access, and a new capture of
// the same folder hashes the same. If the folder itself is gone, the capture throws the same
// exception.
void DocumentRepository::_validateFolderTransfer(const LibraryFolderTransferSnapshot& snapshot) const {
    // Deliberately not `_requireAccountAccess`: the removal validates while it is the
    // transfer that is finishing.
    if (!isAccessible() || snapshot.repositoryToken != _repositoryToken || snapshot.accessEpoch != _accessEpoch ||
        snapshot.accessGeneration != _accessGeneration) {
        throw LibraryFolderTransferChangedException();
    }
    if (_captureFolderTransfer(snapshot.folderId).treeHash != snapshot.treeHash) {
        throw LibraryFolderTransferChangedException();
    }
}

// Removes the subtree in stages: each document file is renamed to its parked name, an index
// without the subtree is written, the lists in memory are replaced, the parked files are deleted
// and the removals announced. A failure before the index is committed puts the files back and is
// rethrown; after the commit the removal stands, and trouble with deleting or the journal is
// reported in the result.
QCoro::Task<LibraryFolderTransferRemovalResult> DocumentRepository::removeTransferredFolder(
    LibraryFolderTransferSnapshot snapshot, std::function<void()> check) {
    if (!check) throw std::invalid_argument("removeTransferredFolder needs the caller's check");
    // Taken before the first suspension: the repository may be destroyed during any co_await, so
    // members may be touched afterwards only once this token has been checked.
    const Liveness::Token alive = _liveness.token();
    _requireAccountAccess();
    _validateFolderTransfer(snapshot);

    const JournalHook journal = journalHook;
    // From here every other operation and index write fails at once, and a document
    // removal in progress gives up at its next check.
    _folderTransferFinishing = true;
    ++_removalEpoch;

    // Validates on both sides of the caller's check, since that callback can itself change the
    // library or the access. The snapshot is captured by reference, which holds because the
    // coroutine owns its copy until it ends.
    const std::function<void()> removalCheck = [this, alive, &snapshot, check] {
        _requireAlive(alive);
        _validateFolderTransfer(snapshot);
        check();
        _validateFolderTransfer(snapshot);
    };
    // Background work uses these copies instead of members, so it can finish, and files can be
    // restored, even after the repository is gone.
    const std::shared_ptr<FileSystem> fs = _fileSystem;
    const LibraryPaths paths = _paths;

    SerialQueue::Turn turn;
    // Set by the callback given to _writeIndex. From then on this flag, not the presence of an
    // exception, decides between restoring and completing.
    auto committed = std::make_shared<bool>(false);
    std::vector<std::pair<QString, QString>> parked;  // (document file, parked file)
    QList<LibraryDocument> remainingDocuments;
    QList<LibraryFolder> remainingFolders;
    QStringList intentDocuments;
    QStringList intentFolders;
    bool intentBegun = false;
    std::exception_ptr failure;
    try {
        // The turn comes once every operation in flight (with its index write) is done.
        turn = co_await _operations.acquire();
        _requireAlive(alive);
        removalCheck();

        for (const LibraryDocument& document : snapshot.documents) {
            const QString file = paths.documentFile(document.id());
            const QString parkedName = paths.parkedFile(document.id());
            // The parked name must be free as well, or the rename could collide with a file
            // already there.
            auto probing = inBackground([fs, file, parkedName] { return fs->isFile(file) && !fs->isFile(parkedName); });
            const bool ready = co_await probing;
            if (!ready) throw LibraryFolderTransferChangedException();
            removalCheck();
            auto hashing = inBackground([fs, file] { return sha256OfFile(*fs, file); });
            const QString hash = co_await hashing;
            removalCheck();
            // The file is compared with contentHash and not with the id, because an independent
            // copy has an id that differs from its hash. Only bytes that match the record are
            // parked.
            if (hash != document.contentHash()) throw LibraryFolderTransferChangedException();
            auto parking = inBackground([fs, file, parkedName] { fs->rename(file, parkedName); });
            co_await parking;
            // Noted straight after the rename and before the next check, so that if the check
            // throws, this file is among those restored.
            parked.emplace_back(file, parkedName);
            removalCheck();
        }
        if (!parked.empty()) {
            // The parked names must be durable before the index stops listing them.
            auto flushing = inBackground([fs, paths] { fs->flushDirectory(paths.documentDirectory); });
            co_await flushing;
        }

        QSet<QString> folderIds;
        for (const LibraryFolder& folder : snapshot.folders) folderIds.insert(folder.id());
        QSet<QString> documentIds;
        for (const LibraryDocument& document : snapshot.documents) documentIds.insert(document.id());
        // Both lists are filtered into new ones; the lists in memory stay whole until the commit,
        // so a failure up to then has nothing to undo there.
        for (const LibraryFolder& folder : _folders) {
            if (!folderIds.contains(folder.id())) remainingFolders.push_back(folder);
        }
        for (const LibraryDocument& document : _documents) {
            if (!documentIds.contains(document.id())) remainingDocuments.push_back(document);
        }
        QByteArray text = library_index::serialize(remainingDocuments, remainingFolders);
        removalCheck();
        // Recorded before the commit for the journal's sake: a program stopped between
        // the commit and the journal leaves removals sync would otherwise never learn of.
        if (journal) {
            for (const LibraryDocument& document : snapshot.documents) intentDocuments.push_back(document.id());
            for (const LibraryFolder& folder : snapshot.folders) intentFolders.push_back(folder.id());
            auto recording = _beginRemovalIntent(intentDocuments, intentFolders);
            co_await recording;
            // Set only once the intent is recorded, so the closing step below runs only for an
            // intent that was begun.
            intentBegun = true;
            removalCheck();
        }
        // The check goes along with the write, so the snapshot can be validated again while the
        // index is being written.
        auto writing = _writeIndex(std::move(text), removalCheck, [committed] { *committed = true; });
        co_await writing;
    } catch (...) {
        // A co_await is not allowed inside a catch handler, so the exception is kept and the
        // cleanup that has to wait runs after the block.
        failure = std::current_exception();
    }

    // Runs on success and on failure alike; the flag tells whether the recorded removals really
    // took place.
    if (intentBegun && alive) {
        auto ending = _endRemovalIntent(intentDocuments, intentFolders, *committed);
        co_await ending;
    }
    if (failure && !*committed) {
        // Nothing left the library: every parked file goes back, last parked first.
        try {
            auto restoring = inBackground([fs, paths, parked] {
                for (auto pair = parked.crbegin(); pair != parked.crend(); ++pair) {
                    // Restores only where the parked file exists and the original name is free, so
                    // a file that has since taken that name is not overwritten.
                    if (fs->isFile(pair->second) && !fs->isFile(pair->first)) fs->rename(pair->second, pair->first);
                }
                // A leftover next index file is removed if possible. Errors here are swallowed so
                // that the caller gets the failure that stopped the removal.
                try {
                    if (fs->isFile(paths.nextIndexFile)) fs->removeFile(paths.nextIndexFile);
                } catch (const FileSystemError&) {
                }
            });
            co_await restoring;
        } catch (...) {
        }
        // Cleared only after the attempt to restore the files, so other operations stay shut out
        // while names are still moving.
        if (alive) _folderTransferFinishing = false;
        std::rethrow_exception(failure);
    }

    // Committed (a failure after the commit, flushing the directory, does not undo it).
    LibraryFolderTransferRemovalResult result;
    // With the repository gone there are no lists to update or changes to announce. The committed
    // index stands, and the parked files are left in place.
    if (!alive) co_return result;
    // The lists follow the commit and never run ahead of it: memory drops the subtree only once
    // the index has dropped it.
    _documents = std::move(remainingDocuments);
    _folders = std::move(remainingFolders);
    _folderTransferFinishing = false;

    // The parked files go while the operation's turn is held: a later operation
    // may park a file of the same name.
    for (const auto& pair : parked) {
        // Each file has its own try, so one that cannot be deleted sets the flag and the loop goes
        // on to the rest.
        try {
            const QString parkedName = pair.second;
            auto deleting = inBackground([fs, parkedName] {
                if (fs->isFile(parkedName)) fs->removeFile(parkedName);
            });
            co_await deleting;
        } catch (const FileSystemError&) {
            result.cleanupFailed = true;
        }
        if (!alive) co_return result;
    }

    auto handing = _announcementTurn(turn, LibraryChangeOrigin::user, journal);
    // Nothing reads this variable; it is there to hold the turn until the coroutine returns, while
    // the changes below are announced one after another.
    SerialQueue::Turn announcementTurn = co_await handing;
    if (!alive) co_return result;
    // A journal failure becomes a flag in the result, so the remaining changes are still
    // announced.
    const auto journalFailed = [&result](std::exception_ptr) { result.journalFailed = true; };
    for (const LibraryDocument& document : snapshot.documents) {
        auto announcing = _changed(LibraryChangeKind::documentRemoved, document.id(), LibraryChangeOrigin::user,
                                   journal, journalFailed);
        co_await announcing;
        if (!alive) co_return result;
    }
    // Documents have been announced first, and folders now go in reverse capture order, so a
    // subfolder comes before its parent: captured as A, A's child B, B's child C, they are
    // announced as C, B, A.
    for (auto folder = snapshot.folders.crbegin(); folder != snapshot.folders.crend(); ++folder) {
        auto announcing =
            _changed(LibraryChangeKind::folderRemoved, folder->id(), LibraryChangeOrigin::user, journal, journalFailed);
        co_await announcing;
        if (!alive) co_return result;
    }
    co_return result;
}

// ---- documents moving into the library ---------------------------------------

LibraryDocumentTransferAccess DocumentRepository::captureDocumentTransferAccess() const {
    _requireAccountAccess();
    // The caller keeps these two tokens while it saves a document and hands them back, so that a
    // change of repository or access in between is noticed.
    return {_repositoryToken, _accessEpoch};
}

void DocumentRepository::requireDocumentTransferAccess(const LibraryDocumentTransferAccess& access,
                                                       const std::optional<QString>& folderId) const {
    // The tokens are shared pointers compared by address, so an equal number in another object
    // does not match. The target folder is checked last, on each call, as it may have been removed
    // since.
    _requireAccountAccess();
    if (access.repository != _repositoryToken || access.accessEpoch != _accessEpoch) {
        throw LibraryFolderTransferChangedException();
    }
    _requireFolder(folderId);
}

// Proves a saved document in three places: the list in memory, the bytes of its file and the index
// on disk. The access and folder are checked again after each suspension, because either may
// change while the coroutine waits.
QCoro::Task<LibrarySavedDocumentTransfer> DocumentRepository::verifySavedDocumentTransfer(
    QString documentId, LibraryDocumentTransferAccess access, std::optional<QString> folderId) {
    const Liveness::Token alive = _liveness.token();
    // Fails early instead of queuing for nothing; the same check follows once the turn is held,
    // since the wait may have been long.
    requireDocumentTransferAccess(access, folderId);
    // Held to the end: no index write runs meanwhile, so "library.json" is there to read.
    auto turn = co_await _operations.acquire();
    _requireAlive(alive);
    requireDocumentTransferAccess(access, folderId);

    const auto listed = std::find_if(_documents.cbegin(), _documents.cend(),
                                     [&documentId](const LibraryDocument& d) { return d.id() == documentId; });
    if (listed == _documents.cend() || listed->folderId() != folderId) throw LibraryFolderTransferChangedException();
    // Copied because the iterator into _documents must not be relied on across the suspensions
    // below.
    const LibraryDocument document = *listed;

    const std::shared_ptr<FileSystem> fs = _fileSystem;
    const QString file = _paths.documentFile(documentId);
    const QString indexFile = _paths.indexFile;
    struct OnDisk {
        std::optional<FileStatus> status;
        QString hash;
    };
    auto reading = inBackground([fs, file] {
        OnDisk onDisk;
        // The status is read before the hash. If the file is written during hashing, its size or
        // times no longer match this status, and the final check below refuses it.
        onDisk.status = fs->status(file);
        if (onDisk.status) onDisk.hash = sha256OfFile(*fs, file);
        return onDisk;
    });
    const OnDisk onDisk = co_await reading;
    _requireAlive(alive);
    requireDocumentTransferAccess(access, folderId);
    if (!onDisk.status || onDisk.hash != document.contentHash()) throw LibraryFolderTransferChangedException();

    // The index is read back from disk, since the list in memory does not show what was stored.
    // Comparing the JSON covers every stored field.
    auto parsing = inBackground([fs, indexFile] { return library_index::parse(fs->readFile(indexFile)); });
    const LibraryIndex index = co_await parsing;
    _requireAlive(alive);
    const auto stored = std::find_if(index.documents.cbegin(), index.documents.cend(),
                                     [&documentId](const LibraryDocument& d) { return d.id() == documentId; });
    if (stored == index.documents.cend() || stored->toJson() != document.toJson()) {
        throw LibraryFolderTransferChangedException();
    }

    LibrarySavedDocumentTransfer saved{document, access, *onDisk.status};
    // Compares the file's present status with the one taken before hashing, so the proof is
    // returned only if it still holds at the end.
    requireSavedDocumentTransfer(saved);
    co_return saved;
}

// Checks an earlier proof again without suspending or hashing the file, so a caller can run it
// immediately before a step that depends on it.
void DocumentRepository::requireSavedDocumentTransfer(const LibrarySavedDocumentTransfer& saved) const {
    requireDocumentTransferAccess(saved.access, saved.document.folderId());
    const auto listed = std::find_if(_documents.cbegin(), _documents.cend(),
                                     [&saved](const LibraryDocument& d) { return d.id() == saved.document.id(); });
    if (listed == _documents.cend() || listed->toJson() != saved.document.toJson()) {
        throw LibraryFolderTransferChangedException();
    }
    const std::optional<FileStatus> now = _fileSystem->status(_paths.documentFile(saved.document.id()));
    // Size and both times stand in for the content here. The status-change time also catches a
    // rewrite whose modification time was set back afterwards.
    if (!now || now->kind != DirectoryEntry::Kind::file || now->size != saved.fileStat.size ||
        now->modifiedNanoseconds != saved.fileStat.modifiedNanoseconds ||
        now->statusChangedNanoseconds != saved.fileStat.statusChangedNanoseconds) {
        throw LibraryFolderTransferChangedException();
    }
}

}  // namespace quorvel
