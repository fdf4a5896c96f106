// Operations on folders: create, rename, move, delete, and folders from the cloud.

#include <QHash>
#include <QRandomGenerator>
#include <QSet>
#include <algorithm>

#include "app/core/errors.h"
#include "app/data/document_repository.h"
#include "app/data/library_index.h"
#include "app/data/library_messages.h"

namespace quorvel {

namespace {

// Gives a negative result for an unknown id, which callers test before using the position.
qsizetype indexOfFolder(const QList<LibraryFolder>& folders, const QString& id) {
    return library_index::indexOfId(folders, id);
}

ArgumentError folderNotFound(const QString& id) {
    return ArgumentError(QStringLiteral("id"), library_messages::folderNotFound(), id);
}

// 32 hex digits from 16 secure random bytes.
QString randomFolderId() {
    // Each word supplies eight digits, lowest four bits first. Digit 10, for example, comes from
    // word 1 shifted right by 8, that is, its bits 8 to 11.
    quint32 words[4];
    QRandomGenerator::system()->fillRange(words);
    static constexpr char kHex[] = "0123456789abcdef";
    QString id(32, Qt::Uninitialized);
    for (int i = 0; i < 32; ++i) id[i] = QLatin1Char(kHex[(words[i / 8] >> (4 * (i % 8))) & 0x0F]);
    return id;
}

}  // namespace

// The parent is checked before queueing, so a bad one fails without waiting, and again once the
// turn is held, because other operations may have changed the folders meanwhile.
QCoro::Task<LibraryFolder> DocumentRepository::createFolder(QString name, std::optional<QString> parentId) {
    // Taken before the first wait, while the repository still exists; after a wait it is tested
    // before members are used again.
    const Liveness::Token alive = _liveness.token();
    const QString trimmed = library_index::normalizedFolderName(name);
    _requireFolder(parentId);
    auto turn = co_await _operations.acquire();
    _requireAlive(alive);
    _requireFolder(parentId);
    // Copied so that the whole operation uses one hook, even if the member is replaced during a
    // later wait.
    const JournalHook journal = journalHook;

    QSet<QString> taken;
    for (const LibraryFolder& folder : _folders) taken.insert(folder.id());
    QString id = randomFolderId();
    while (taken.contains(id)) id = randomFolderId();

    const LibraryFolder folder(id, trimmed, parentId);
    // The list as it was before the change, handed on together with the documents, which this
    // operation leaves as they are.
    const QList<LibraryFolder> before = _folders;
    _folders.push_back(folder);
    auto committing = _writeAndAnnounce(_documents, before, alive, LibraryChangeKind::folderCreated, id,
                                        LibraryChangeOrigin::user, journal, turn);
    co_await committing;
    co_return folder;
}

QCoro::Task<void> DocumentRepository::renameFolder(QString id, QString newName, LibraryChangeOrigin origin) {
    const Liveness::Token alive = _liveness.token();
    auto turning = _accessTurn(alive);
    SerialQueue::Turn turn = co_await turning;
    const JournalHook journal = journalHook;
    // Normalized before the comparison below, so a name that differs only in what normalization
    // changes causes neither a write nor an announcement.
    const QString name = library_index::normalizedFolderName(newName);
    // Looked up only once the turn is held; no wait lies between here and the assignment, so the
    // position stays valid.
    const qsizetype at = indexOfFolder(_folders, id);
    if (at < 0) throw folderNotFound(id);
    if (_folders[at].name() == name) co_return;
    const QList<LibraryFolder> before = _folders;
    _folders[at] = before[at].copyWith(name);
    auto committing =
        _writeAndAnnounce(_documents, before, alive, LibraryChangeKind::folderChanged, id, origin, journal, turn);
    co_await committing;
}

// An empty newParentId means the top level. Only this folder's entry changes: its children refer
// to it by id, so the whole subtree moves along.
QCoro::Task<void> DocumentRepository::moveFolder(QString id, std::optional<QString> newParentId,
                                                 LibraryChangeOrigin origin) {
    const Liveness::Token alive = _liveness.token();
    auto turning = _accessTurn(alive);
    SerialQueue::Turn turn = co_await turning;
    const JournalHook journal = journalHook;
    const qsizetype at = indexOfFolder(_folders, id);
    if (at < 0) throw folderNotFound(id);
    _requireFolder(newParentId);
    // The walk below would also catch this at its first step, but would report it as a cycle
    // instead of with this message.
    if (newParentId == id) {
        throw ArgumentError(QStringLiteral("parentId"), library_messages::folderContainsItself(), id);
    }
    if (_folders[at].parentId() == newParentId) co_return;

    // Up from the new parent to the top level; meeting the folder itself would close a
    // cycle. The index guarantees the chain ends, the visited set makes sure of it.
    QHash<QString, std::optional<QString>> parentOf;
    for (const LibraryFolder& folder : _folders) parentOf.insert(folder.id(), folder.parentId());
    QSet<QString> visited;
    // With C inside B inside A, moving A into C visits C, B, then A and is refused; moving C into
    // A visits only A and passes. An id missing from the map yields an empty parent, which also
    // ends the walk.
    for (std::optional<QString> current = newParentId; current && !visited.contains(*current);
         current = parentOf.value(*current)) {
        if (*current == id) {
            throw ArgumentError(QStringLiteral("parentId"), library_messages::folderCycle(), *newParentId);
        }
        visited.insert(*current);
    }

    const QList<LibraryFolder> before = _folders;
    _folders[at] = before[at].withParentId(newParentId);
    auto committing =
        _writeAndAnnounce(_documents, before, alive, LibraryChangeKind::folderChanged, id, origin, journal, turn);
    co_await committing;
}

// Deletes the folder but keeps its contents, which move up one level. If B lies in A and holds
// folder C and document d, deleting B puts C and d into A; if B is at the top level, they land
// there too.
QCoro::Task<void> DocumentRepository::deleteFolder(QString id, LibraryChangeOrigin origin) {
    const Liveness::Token alive = _liveness.token();
    auto turning = _accessTurn(alive);
    SerialQueue::Turn turn = co_await turning;
    const JournalHook journal = journalHook;
    // Checked before the intent is recorded, so an unknown id leaves no intent behind.
    if (indexOfFolder(_folders, id) < 0) throw folderNotFound(id);

    // Recorded before the commit for the journal's sake: a program stopped between the
    // commit and the journal leaves a removal that sync would otherwise never learn of.
    const bool recordsIntent = journal && isJournaledOrigin(origin);
    const QStringList intentFolders{id};
    if (recordsIntent) {
        auto recording = _beginRemovalIntent({}, intentFolders);
        co_await recording;
    }
    QStringList movedFolders;
    QStringList movedDocuments;
    bool committed = false;
    std::exception_ptr failure;
    try {
        // Recording the intent was a wait, so liveness, access and the folder's position are
        // established afresh. This happens inside the try so that a failure here still reaches the
        // code that ends the intent.
        _requireAlive(alive);
        _requireAccountAccess();
        const qsizetype at = indexOfFolder(_folders, id);
        if (at < 0) throw folderNotFound(id);
        // Copied out because removing the entry below destroys the original.
        const std::optional<QString> parent = _folders[at].parentId();

        const QList<LibraryDocument> documentsBefore = _documents;
        const QList<LibraryFolder> foldersBefore = _folders;
        _folders.removeAt(at);
        for (LibraryFolder& folder : _folders) {
            // Matches direct children only; deeper folders keep their parent ids and follow along.
            if (folder.parentId() != id) continue;
            folder = folder.withParentId(parent);
            movedFolders.push_back(folder.id());
        }
        for (LibraryDocument& document : _documents) {
            if (document.folderId() != id) continue;
            document = document.withFolderId(parent);
            movedDocuments.push_back(document.id());
        }
        auto writing = _writeOrRestore(documentsBefore, foldersBefore, {});
        co_await writing;
        // Reached only when the write succeeded; any exception leaves it false, and the intent is
        // then ended as not committed.
        committed = true;
    } catch (...) {
        // Kept for later because a catch handler cannot contain co_await, and ending the intent
        // has to wait.
        failure = std::current_exception();
    }
    // Tests liveness without throwing, so a failure stored above is still the one rethrown below.
    if (recordsIntent && alive) {
        auto ending = _endRemovalIntent({}, intentFolders, committed);
        co_await ending;
    }
    if (failure) std::rethrow_exception(failure);
    _requireAlive(alive);
    auto handing = _announcementTurn(turn, origin, journal);
    // This turn stays in scope until the coroutine ends, so it covers the whole series of
    // announcements below.
    SerialQueue::Turn announcementTurn = co_await handing;
    _requireAlive(alive);

    // The removal is announced first, then each moved folder, then each moved document: for the
    // example above, B, C, d.
    auto removed = _changed(LibraryChangeKind::folderRemoved, id, origin, journal, {});
    co_await removed;
    for (const QString& folderId : movedFolders) {
        // Each announcement is a wait, so liveness is tested again before the next member call.
        _requireAlive(alive);
        auto announcing = _changed(LibraryChangeKind::folderChanged, folderId, origin, journal, {});
        co_await announcing;
    }
    for (const QString& documentId : movedDocuments) {
        _requireAlive(alive);
        auto announcing = _changed(LibraryChangeKind::documentChanged, documentId, origin, journal, {});
        co_await announcing;
    }
}

// Keeps the id the folder arrives with instead of drawing one, so an id already in the list is
// refused, not merged.
QCoro::Task<void> DocumentRepository::importCloudFolder(LibraryFolder folder) {
    const Liveness::Token alive = _liveness.token();
    // Capturing the folder by reference is sound across the wait, since the parameter lives in the
    // coroutine's own frame.
    const auto validate = [this, &folder] {
        if (!library_index::isFolderId(folder.id()) || !library_index::isValidFolderName(folder.name()) ||
            std::any_of(_folders.cbegin(), _folders.cend(),
                        [&](const LibraryFolder& f) { return f.id() == folder.id(); })) {
            throw FormatError(library_messages::remoteFolderInvalid());
        }
        _requireFolder(folder.parentId());
    };
    validate();
    auto turn = co_await _operations.acquire();
    _requireAlive(alive);
    // Run again because, while this waited for its turn, another operation may have added the same
    // id or altered the parent.
    validate();
    const QList<LibraryFolder> before = _folders;
    _folders.push_back(folder);
    auto committing = _writeAndAnnounce(_documents, before, alive, LibraryChangeKind::folderCreated, folder.id(),
                                        LibraryChangeOrigin::quorvelCloud, {}, turn);
    co_await committing;
}

}  // namespace quorvel
