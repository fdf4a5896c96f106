// Operations on one document: rename, opening time, favourite, folder, removal, and
// the metadata the cloud library sends.

#include <algorithm>

#include "app/core/background.h"
#include "app/core/date_time.h"
#include "app/core/errors.h"
#include "app/data/document_repository.h"
#include "app/data/library_index.h"
#include "app/data/library_messages.h"

namespace quorvel {

namespace {

// A negative result means the id is not listed; each caller decides whether that is an error or
// nothing to do.
qsizetype indexOfDocument(const QList<LibraryDocument>& documents, const QString& id) {
    return library_index::indexOfId(documents, id);
}

}  // namespace

// Waits for its turn, swaps the one entry in memory, and leaves the index write, the rollback and
// the announcement to `_writeAndAnnounce`. An unknown id is an error here, whereas
// `toggleFavorite` and `markOpened` ignore it.
QCoro::Task<void> DocumentRepository::renameDocument(QString id, QString newName, LibraryChangeOrigin origin) {
    const Liveness::Token alive = _liveness.token();
    auto turning = _accessTurn(alive);
    SerialQueue::Turn turn = co_await turning;
    // Copied before the commit's waits, so the change goes to the hook installed at this point
    // even if the member is replaced meanwhile.
    const JournalHook journal = journalHook;
    const QString name = library_index::normalizedDocumentName(newName);
    const qsizetype at = indexOfDocument(_documents, id);
    if (at < 0) throw ArgumentError(QStringLiteral("id"), library_messages::documentNotFound(), id);
    // The comparison uses the normalized name, so input that normalizes to the present name causes
    // no index write and no announcement.
    if (_documents[at].name() == name) co_return;
    // The list as it was, for the rollback. QList shares its data until the next line writes to
    // the member, so this copy stays unchanged.
    const QList<LibraryDocument> before = _documents;
    _documents[at] = before[at].copyWith({.name = name, .lastOpenedAt = {}, .isFavorite = {}});
    auto committing =
        _writeAndAnnounce(before, _folders, alive, LibraryChangeKind::documentChanged, id, origin, journal, turn);
    co_await committing;
}

// Takes the turn itself, so an operation already holding one must call `_markOpenedInTurn`
// instead: it would otherwise wait for a turn that only its own end releases.
QCoro::Task<void> DocumentRepository::markOpened(QString id) {
    const Liveness::Token alive = _liveness.token();
    _requireAccountAccess();
    auto turn = co_await _operations.acquire();
    _requireAlive(alive);
    auto opening = _markOpenedInTurn(std::move(id));
    co_await opening;
}

// Uses `_writeOrRestore` rather than `_writeAndAnnounce`, so the journal is not told of the
// opening time. The caller's turn is still held when `changed` is emitted.
QCoro::Task<void> DocumentRepository::_markOpenedInTurn(QString id) {
    const Liveness::Token alive = _liveness.token();
    _requireAccountAccess();
    const qsizetype at = indexOfDocument(_documents, id);
    if (at < 0) co_return;
    const QList<LibraryDocument> before = _documents;
    _documents[at] = before[at].copyWith({.name = {}, .lastOpenedAt = DateTime::now(), .isFavorite = {}});
    auto writing = _writeOrRestore(before, _folders, {});
    co_await writing;
    _requireAlive(alive);
    emit changed();
}

QCoro::Task<void> DocumentRepository::toggleFavorite(QString id) {
    const Liveness::Token alive = _liveness.token();
    auto turning = _accessTurn(alive);
    SerialQueue::Turn turn = co_await turning;
    const JournalHook journal = journalHook;
    const qsizetype at = indexOfDocument(_documents, id);
    if (at < 0) co_return;
    const QList<LibraryDocument> before = _documents;
    // Inverts the value found once the turn has come, not the one seen at the call: two toggles
    // queued on a document that is not a favourite set it to true, then back to false.
    _documents[at] = before[at].copyWith({.name = {}, .lastOpenedAt = {}, .isFavorite = !before[at].isFavorite()});
    auto committing = _writeAndAnnounce(before, _folders, alive, LibraryChangeKind::documentChanged, id,
                                        LibraryChangeOrigin::user, journal, turn);
    co_await committing;
}

QCoro::Task<void> DocumentRepository::assignDocumentFolder(QString documentId, std::optional<QString> folderId) {
    const Liveness::Token alive = _liveness.token();
    _requireFolder(folderId);
    auto turn = co_await _operations.acquire();
    _requireAlive(alive);
    // Checked again because an operation ahead in the queue may have deleted the folder during the
    // wait.
    _requireFolder(folderId);
    const JournalHook journal = journalHook;
    const qsizetype at = indexOfDocument(_documents, documentId);
    if (at < 0) throw ArgumentError(QStringLiteral("documentId"), library_messages::documentNotFound(), documentId);
    // Two empty folder ids compare equal, so moving a top-level document to the top level writes
    // nothing.
    if (_documents[at].folderId() == folderId) co_return;
    const QList<LibraryDocument> before = _documents;
    _documents[at] = before[at].withFolderId(folderId);
    auto committing = _writeAndAnnounce(before, _folders, alive, LibraryChangeKind::documentChanged, documentId,
                                        LibraryChangeOrigin::user, journal, turn);
    co_await committing;
}

QCoro::Task<LibraryDocumentRemovalResult> DocumentRepository::remove(QString id, LibraryRemoveOptions options) {
    const Liveness::Token alive = _liveness.token();
    auto turning = _accessTurn(alive);
    SerialQueue::Turn turn = co_await turning;
    // Taken once the turn is held; `removalCheck` compares it with the member after later waits to
    // notice that a folder transfer's removal has started.
    const std::int64_t removalEpoch = _removalEpoch;
    const JournalHook journal = journalHook;
    LibraryDocumentRemovalResult result;
    // Removing an unlisted document succeeds with `cleanupFailed` false and announces nothing, so
    // a repeated removal is harmless.
    if (indexOfDocument(_documents, id) < 0) co_return result;

    const std::shared_ptr<FileSystem> fs = _fileSystem;
    const QString file = _paths.documentFile(id);
    const QString parked = _paths.parkedFile(id);
    const QString directory = _paths.documentDirectory;
    const auto removalCheck = [this, alive, removalEpoch, beforeCommit = options.beforeCommit] {
        // Must come first: the checks below read members, which are gone once the repository is
        // destroyed.
        _requireAlive(alive);
        _requireAccountAccess();
        if (_removalEpoch != removalEpoch) throw LibraryFolderTransferChangedException();
        if (beforeCommit) beforeCommit();
    };
    // Puts a parked file back under its name; the original failure matters more than
    // one of this.
    const auto unpark = [fs, file, parked]() -> QCoro::Task<void> {
        try {
            auto restoring = inBackground([fs, file, parked] {
                // Does nothing when no file was parked, so it can run after a failure at any step.
                // It captures only local values and therefore works even after the repository is
                // gone.
                if (fs->isFile(parked)) fs->rename(parked, file);
            });
            co_await restoring;
        } catch (...) {
        }
    };

    // A document whose file is already missing can still be removed: parking is skipped and only
    // its entry goes.
    auto probing = inBackground([fs, file] { return fs->isFile(file); });
    const bool fileExists = co_await probing;
    _requireAlive(alive);
    removalCheck();

    // Recorded before the commit for the journal's sake: a program stopped between the
    // commit and the journal leaves a removal that sync would otherwise never learn of.
    const bool recordsIntent = journal && isJournaledOrigin(options.origin);
    const QStringList intentDocuments{id};
    bool intentBegun = false;
    bool committed = false;
    // C++ does not allow co_await inside a catch handler, so the failure is kept here and the
    // cleanup that has to wait runs after the block.
    std::exception_ptr failure;
    try {
        if (recordsIntent) {
            auto recording = _beginRemovalIntent(intentDocuments, {});
            co_await recording;
            // Set only after the record is written; a failed `_beginRemovalIntent` has already
            // taken its entries out again.
            intentBegun = true;
            removalCheck();
        }
        if (fileExists) {
            // Parked before the commit, so that a crash in between is repaired by the load:
            // the file comes back while the index still lists the document.
            auto parking = inBackground([fs, file, parked, directory] {
                fs->rename(file, parked);
                // Flushed before the index write starts, so that the rename is on disk ahead of
                // the commit that relies on it.
                fs->flushDirectory(directory);
            });
            co_await parking;
        }
        // The last run of the caller's guard, since the write below is given none.
        removalCheck();
        const QList<LibraryDocument> before = _documents;
        _documents.removeIf([&id](const LibraryDocument& d) { return d.id() == id; });
        auto writing = _writeOrRestore(before, _folders, {});
        co_await writing;
        committed = true;
    } catch (...) {
        failure = std::current_exception();
    }
    // Skipped once the repository is gone, because the call works on its members.
    if (intentBegun && alive) {
        auto ending = _endRemovalIntent(intentDocuments, {}, committed);
        co_await ending;
    }
    if (failure) {
        // `_writeOrRestore` has already put the lists back if the write failed; only the file
        // remains to be restored before the failure is passed on.
        auto restoring = unpark();
        co_await restoring;
        std::rethrow_exception(failure);
    }
    _requireAlive(alive);

    // The removal is committed: it is announced (and journaled) whatever happens to
    // the parked file, or the cloud library would bring the document back.
    try {
        auto deleting = inBackground([fs, parked] {
            if (fs->isFile(parked)) fs->removeFile(parked);
        });
        co_await deleting;
    } catch (const FileSystemError&) {
        result.cleanupFailed = true;
    }
    _requireAlive(alive);
    // Ends the operation's turn, so other operations may change the lists from here on; nothing
    // below may rely on them.
    auto handing = _announcementTurn(turn, options.origin, journal);
    SerialQueue::Turn announcementTurn = co_await handing;
    _requireAlive(alive);
    auto announcing = _changed(LibraryChangeKind::documentRemoved, id, options.origin, journal, {});
    co_await announcing;
    co_return result;
}

// Checks the whole record before touching the list, so a refused one leaves the entry as it was. A
// record equal to the entry is still written and announced.
QCoro::Task<void> DocumentRepository::applyCloudDocumentMetadata(LibraryDocument received) {
    const Liveness::Token alive = _liveness.token();
    auto turning = _accessTurn(alive);
    SerialQueue::Turn turn = co_await turning;

    const qsizetype at = indexOfDocument(_documents, received.id());
    if (at < 0) throw FormatError(library_messages::remoteDocumentInvalid());
    // A name the rule refuses fails with the rule's error; one the rule would change
    // is not the cloud's to give.
    if (library_index::normalizedDocumentName(received.name()) != received.name()) {
        throw FormatError(library_messages::remoteDocumentInvalid());
    }
    _requireFolder(received.folderId());
    const LibraryDocument listed = _documents[at];
    // Metadata may not change which content an id stands for, as the stored file is not replaced
    // here.
    if (received.contentHash() != listed.contentHash()) throw FormatError(library_messages::remoteDocumentInvalid());

    const QList<LibraryDocument> before = _documents;
    // The opening time stays the local one; the cloud's value is ignored.
    _documents[at] = LibraryDocument(listed.id(), listed.contentHash(), received.name(), received.importedAt(),
                                     listed.lastOpenedAt(), received.isFavorite(), received.folderId(), true);
    // The empty hook and the cloud origin keep the change out of the journal, so it is not sent
    // back to where it came from.
    auto committing = _writeAndAnnounce(before, _folders, alive, LibraryChangeKind::documentChanged, received.id(),
                                        LibraryChangeOrigin::quorvelCloud, {}, turn);
    co_await committing;
}

}  // namespace quorvel
