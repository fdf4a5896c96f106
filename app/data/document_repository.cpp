#include "app/data/document_repository.h"

#include <algorithm>

#include "app/core/background.h"
#include "app/core/date_time.h"
#include "app/core/errors.h"
#include "app/data/library_change_journal.h"
#include "app/data/library_index.h"
#include "app/data/library_index_commit.h"
#include "app/data/library_messages.h"
#include "app/data/library_scan.h"

namespace quorvel {

namespace {
// Both notices keep their beginnings: the library page chooses its message by them.
const QString kNoticeAfterCrash =
    QStringLiteral("Se recuperó la biblioteca tras un cierre inesperado. Revisa los documentos y sus nombres.");
const QString kNoticePendingDocuments = QStringLiteral("Se recuperaron documentos pendientes. Revisa la biblioteca.");

// Whole or absent; never written through whatever else stands at its next file's name,
// or the library could never record its mark and stay closed.
void writeMarkFile(FileSystem& fs, const LibraryPaths& paths, const QByteArray& mark) {
    writeLibraryFileWhole(fs, paths, paths.fromBackupMarkFile, mark);
}
}  // namespace

DocumentRepository::DocumentRepository(QString root, PdfValidator validatePdf, Options options, QObject* parent)
    : QObject(parent),
      _paths(std::move(root)),
      _validatePdf(std::move(validatePdf)),
      _fileSystem(options.fileSystem ? std::move(options.fileSystem) : localFileSystem()),
      _persistOwnerClaim(std::move(options.persistOwnerClaim)) {}

DocumentRepository::~DocumentRepository() = default;

// ---- load -------------------------------------------------------------------

QCoro::Task<void> DocumentRepository::load() {
    const Liveness::Token alive = _liveness.token();
    auto turn = co_await _operations.acquire();
    _recoveryNotice.reset();

    const std::shared_ptr<FileSystem> fs = _fileSystem;
    const LibraryPaths paths = _paths;
    // Tasks are made in statements of their own and awaited by name (see background.h).
    auto scanning = inBackground([fs, paths] { return scanLibrary(*fs, paths); });
    LibraryScan scan = co_await scanning;
    if (!alive) co_return;

    _documents = std::move(scan.documents);
    _folders = std::move(scan.folders);
    // A load from the backup records what it produced, item by item, kept with what an
    // earlier such load recorded and sync has not settled yet.
    const bool writeMark = scan.source == LibraryScan::Source::backup;
    if (writeMark) {
        BackupValues produced;
        for (const LibraryDocument& document : _documents) {
            const auto earlier = scan.backupValues.documents.constFind(document.id());
            produced.documents.insert(
                document.id(), earlier != scan.backupValues.documents.constEnd() ? *earlier : backupDigests(document));
        }
        for (const LibraryFolder& folder : _folders) {
            const auto earlier = scan.backupValues.folders.constFind(folder.id());
            produced.folders.insert(folder.id(),
                                    earlier != scan.backupValues.folders.constEnd() ? *earlier : backupDigests(folder));
        }
        _backupValues = std::move(produced);
    } else {
        _backupValues = std::move(scan.backupValues);
    }
    _loadedFromBackup = !_backupValues.isEmpty();
    _removalIntents = std::move(scan.removalIntents);
    _removalsInFlight.clear();

    // The record of removals never keeps the library closed: a record that cannot be
    // set aside or rewritten now (a full disk) is rewritten by the next removal, and
    // until then its void entries name items that are listed, which sync leaves alone.
    if (scan.removalIntentsForeign || scan.removalIntentsVoided) {
        const QString stamp = QString::number(DateTime::nowMicrosecondsSinceEpoch());
        const bool foreign = scan.removalIntentsForeign;
        const bool rewriteIntents = scan.removalIntentsVoided;
        auto settling = inBackground([fs, paths, stamp, foreign, rewriteIntents, intents = _removalIntents] {
            try {
                // Moved away as it is, a link included, never read through.
                if (foreign && fs->entryStatus(paths.removalIntentsFile)) {
                    fs->rename(paths.removalIntentsFile,
                               paths.removalIntentsFile + QStringLiteral(".corrupt-") + stamp);
                    fs->flushDirectory(paths.root);
                }
                if (rewriteIntents) library_removal_intents::write(*fs, paths, intents);
            } catch (const FileSystemError&) {
            }
        });
        co_await settling;
        if (!alive) co_return;
    }

    if (scan.rewrite || scan.fromBackupMarkForeign) {
        const QString stamp = QString::number(DateTime::nowMicrosecondsSinceEpoch());
        const bool promoteNext = scan.source == LibraryScan::Source::next;
        const bool foreignMark = scan.fromBackupMarkForeign;
        const QByteArray mark = writeMark && _loadedFromBackup ? serializeBackupMark(_backupValues) : QByteArray();
        auto settingAside = inBackground([fs, paths, files = scan.setAside, stamp, promoteNext, foreignMark, mark] {
            // Moved away as it is, a link included, never read through.
            if (foreignMark && fs->entryStatus(paths.fromBackupMarkFile)) {
                fs->rename(paths.fromBackupMarkFile, paths.fromBackupMarkFile + QStringLiteral(".corrupt-") + stamp);
                fs->flushDirectory(paths.root);
            }
            // The rewritten index looks healthy: a program stopped before sync took the
            // account's values (or never signed in to run it) would otherwise send this
            // older copy's values as changes made here. The mark is on disk, whole,
            // before the index that hides the backup load.
            if (!mark.isEmpty()) writeMarkFile(*fs, paths, mark);
            for (const QString& file : files) {
                if (fs->isFile(file)) fs->rename(file, file + QStringLiteral(".corrupt-") + stamp);
            }
            // The rewrite starts by overwriting the next file; when that file is the only
            // complete copy of the library, a crash in the middle of that write would
            // lose it. Make it the index first.
            if (promoteNext) {
                fs->rename(paths.nextIndexFile, paths.indexFile);
                fs->flushDirectory(paths.root);
            }
        });
        co_await settingAside;
        if (!alive) co_return;
    }
    if (scan.rewrite) {
        auto saving = _save();
        co_await saving;
        if (!alive) co_return;
        if (scan.recovered) {
            _recoveryNotice = !scan.setAside.isEmpty() || scan.source != LibraryScan::Source::index
                                  ? kNoticeAfterCrash
                                  : kNoticePendingDocuments;
        }
    }
    emit changed();
}

QCoro::Task<void> DocumentRepository::forgetLoadedFromBackup() {
    if (!_loadedFromBackup) co_return;
    const Liveness::Token alive = _liveness.token();
    const std::shared_ptr<FileSystem> fs = _fileSystem;
    const LibraryPaths paths = _paths;
    auto removing = inBackground([fs, paths] {
        if (!fs->entryStatus(paths.fromBackupMarkFile)) return;
        fs->removeFile(paths.fromBackupMarkFile);
        fs->flushDirectory(paths.root);
    });
    co_await removing;
    if (!alive) co_return;
    _loadedFromBackup = false;
    _backupValues = {};
}

bool DocumentRepository::holdsBackupValues(const LibraryDocument& document) const {
    const QList<bool> held = backupFieldsHeld(document);
    return !held.isEmpty() && !held.contains(false);
}

bool DocumentRepository::holdsBackupValues(const LibraryFolder& folder) const {
    const QList<bool> held = backupFieldsHeld(folder);
    return !held.isEmpty() && !held.contains(false);
}

QList<bool> DocumentRepository::backupFieldsHeld(const LibraryDocument& document) const {
    const auto recorded = _backupValues.documents.constFind(document.id());
    if (recorded == _backupValues.documents.constEnd()) return {};
    return quorvel::backupFieldsHeld(*recorded, backupDigests(document), backupDigest(document));
}

QList<bool> DocumentRepository::backupFieldsHeld(const LibraryFolder& folder) const {
    const auto recorded = _backupValues.folders.constFind(folder.id());
    if (recorded == _backupValues.folders.constEnd()) return {};
    return quorvel::backupFieldsHeld(*recorded, backupDigests(folder), backupDigest(folder));
}

QCoro::Task<void> DocumentRepository::settleBackupValues(QSet<QString> keptDocuments, QSet<QString> keptFolders) {
    if (!_loadedFromBackup) co_return;
    BackupValues left;
    for (auto it = _backupValues.documents.constBegin(); it != _backupValues.documents.constEnd(); ++it) {
        if (keptDocuments.contains(it.key())) left.documents.insert(it.key(), it.value());
    }
    for (auto it = _backupValues.folders.constBegin(); it != _backupValues.folders.constEnd(); ++it) {
        if (keptFolders.contains(it.key())) left.folders.insert(it.key(), it.value());
    }
    if (left.isEmpty()) {
        auto forgetting = forgetLoadedFromBackup();
        co_await forgetting;
        co_return;
    }
    if (left.documents.size() == _backupValues.documents.size() && left.folders.size() == _backupValues.folders.size())
        co_return;
    const Liveness::Token alive = _liveness.token();
    const std::shared_ptr<FileSystem> fs = _fileSystem;
    const LibraryPaths paths = _paths;
    auto writing = inBackground([fs, paths, mark = serializeBackupMark(left)] { writeMarkFile(*fs, paths, mark); });
    co_await writing;
    if (alive) _backupValues = std::move(left);
}

// ---- removals in progress --------------------------------------------------------

LibraryRemovalIntents DocumentRepository::removalIntents() const {
    if (_removalsInFlight.isEmpty()) return _removalIntents;
    LibraryRemovalIntents settled = _removalIntents;
    settled.remove(_removalsInFlight, _removalsInFlight);
    return settled;
}

QCoro::Task<void> DocumentRepository::forgetRemovalIntents(LibraryRemovalIntents held) {
    // Never one still committing: what sync was offered was not in flight.
    QSet<QString> documents(held.documents.cbegin(), held.documents.cend());
    QSet<QString> folders(held.folders.cbegin(), held.folders.cend());
    documents.subtract(_removalsInFlight);
    folders.subtract(_removalsInFlight);
    const Liveness::Token alive = _liveness.token();
    LibraryRemovalIntents leaving;
    leaving.documents = QStringList(documents.cbegin(), documents.cend());
    leaving.folders = QStringList(folders.cbegin(), folders.cend());
    auto writing = _writeRemovalIntents(leaving);
    co_await writing;
    if (alive) _removalIntents.remove(documents, folders);
}

QCoro::Task<void> DocumentRepository::_beginRemovalIntent(QStringList documents, QStringList folders) {
    const Liveness::Token alive = _liveness.token();
    QSet<QString> added;
    for (const QString& id : documents) {
        if (!_removalIntents.documents.contains(id)) added.insert(id);
    }
    for (const QString& id : folders) {
        if (!_removalIntents.folders.contains(id)) added.insert(id);
    }
    for (const QString& id : documents) _removalsInFlight.insert(id);
    for (const QString& id : folders) _removalsInFlight.insert(id);
    _removalIntents.add(documents, folders);
    std::exception_ptr failure;
    try {
        auto writing = _writeRemovalIntents({});
        co_await writing;
    } catch (...) {
        failure = std::current_exception();
    }
    if (!failure) co_return;
    if (alive) {
        _removalIntents.remove(added, added);
        for (const QString& id : documents) _removalsInFlight.remove(id);
        for (const QString& id : folders) _removalsInFlight.remove(id);
    }
    std::rethrow_exception(failure);
}

QCoro::Task<void> DocumentRepository::_endRemovalIntent(QStringList documents, QStringList folders, bool committed) {
    for (const QString& id : documents) _removalsInFlight.remove(id);
    for (const QString& id : folders) _removalsInFlight.remove(id);
    if (committed) co_return;
    // The items stay listed. Their entries leave the disk at once: one left there would
    // turn a later loss of the item here (its file gone) into a removal everywhere.
    _removalIntents.remove(QSet<QString>(documents.cbegin(), documents.cend()),
                           QSet<QString>(folders.cbegin(), folders.cend()));
    try {
        auto writing = _writeRemovalIntents({});
        co_await writing;
    } catch (const FileSystemError&) {
        // A full disk: the next load drops them, as the index still lists their items.
    } catch (const StateError&) {
    }
}

QCoro::Task<void> DocumentRepository::_writeRemovalIntents(LibraryRemovalIntents leaving) {
    const Liveness::Token alive = _liveness.token();
    SerialQueue::Turn turn = co_await _removalIntentWrites.acquire();
    _requireAlive(alive);
    // What the record holds at this write's turn: writes made in any order leave the
    // last one's view, which is the newest.
    LibraryRemovalIntents intents = _removalIntents;
    intents.remove(QSet<QString>(leaving.documents.cbegin(), leaving.documents.cend()),
                   QSet<QString>(leaving.folders.cbegin(), leaving.folders.cend()));
    const std::shared_ptr<FileSystem> fs = _fileSystem;
    const LibraryPaths paths = _paths;
    auto writing = inBackground([fs, paths, intents] { library_removal_intents::write(*fs, paths, intents); });
    co_await writing;
}

// ---- index writes -----------------------------------------------------------

QCoro::Task<void> DocumentRepository::_save(std::function<void()> beforeCommit,
                                            std::function<void()> onCommitted) {
    if (_folderTransferFinishing) throw StateError(library_messages::transferFinishing());
    const Liveness::Token alive = _liveness.token();
    // The lists as they are now; copies share their data, so this is cheap, and the
    // text itself is made on a worker thread.
    const QList<LibraryDocument> documents = _documents;
    const QList<LibraryFolder> folders = _folders;
    auto serializing = inBackground([documents, folders] { return library_index::serialize(documents, folders); });
    QByteArray text = co_await serializing;
    _requireAlive(alive);
    auto writing = _writeIndex(std::move(text), std::move(beforeCommit), std::move(onCommitted));
    co_await writing;
}

QCoro::Task<void> DocumentRepository::_writeIndex(QByteArray text, std::function<void()> beforeCommit,
                                                  std::function<void()> onCommitted) {
    // Waiting here keeps the writes in the order of their `_save` calls; a failed
    // write releases the turn like a successful one.
    auto turn = co_await _writeQueue.acquire();
    auto committing = commitLibraryIndex(_fileSystem, _paths, std::move(text),
                                         IndexCommitHooks{std::move(beforeCommit), std::move(onCommitted)});
    co_await committing;
}

QCoro::Task<void> DocumentRepository::_writeOrRestore(QList<LibraryDocument> documentsBefore,
                                                      QList<LibraryFolder> foldersBefore,
                                                      std::function<void()> beforeCommit) {
    const Liveness::Token alive = _liveness.token();
    auto committed = std::make_shared<bool>(false);
    std::exception_ptr failure;
    try {
        auto saving = _save(std::move(beforeCommit), [committed] { *committed = true; });
        co_await saving;
    } catch (...) {
        failure = std::current_exception();
    }
    // After the rename that commits, only the flush of the directory can fail; the
    // new index is in place and the next commit flushes again, so the change stands.
    if (!failure || *committed) co_return;
    if (alive) {
        _documents = std::move(documentsBefore);
        _folders = std::move(foldersBefore);
    }
    std::rethrow_exception(failure);
}

void DocumentRepository::_requireAlive(const Liveness::Token& alive) {
    if (!alive) throw StateError(library_messages::repositoryClosed());
}

QCoro::Task<SerialQueue::Turn> DocumentRepository::_accessTurn(Liveness::Token alive) {
    _requireAccountAccess();
    SerialQueue::Turn turn = co_await _operations.acquire();
    _requireAlive(alive);
    _requireAccountAccess();
    co_return turn;
}

QCoro::Task<void> DocumentRepository::_writeAndAnnounce(QList<LibraryDocument> documentsBefore,
                                                        QList<LibraryFolder> foldersBefore, Liveness::Token alive,
                                                        LibraryChangeKind kind, QString id, LibraryChangeOrigin origin,
                                                        JournalHook journal, SerialQueue::Turn& operationTurn) {
    auto writing = _writeOrRestore(std::move(documentsBefore), std::move(foldersBefore), {});
    co_await writing;
    _requireAlive(alive);
    auto handing = _announcementTurn(operationTurn, origin, journal);
    SerialQueue::Turn announcementTurn = co_await handing;
    _requireAlive(alive);
    auto announcing = _changed(kind, std::move(id), origin, std::move(journal), {});
    co_await announcing;
}

QCoro::Task<SerialQueue::Turn> DocumentRepository::_announcementTurn(SerialQueue::Turn& operationTurn,
                                                                     LibraryChangeOrigin origin,
                                                                     const JournalHook& journal) {
    // The journal hook may wait for work that goes through the repository (sync
    // start-up applying the cloud's changes): it must never wait for this turn.
    operationTurn.release();
    if (!journal || !isJournaledOrigin(origin)) co_return SerialQueue::Turn();
    // Releasing resumes the next operation from the event loop, not from here, so
    // this place in line comes before any later commit's.
    SerialQueue::Turn turn = co_await _announcements.acquire();
    co_return turn;
}

// ---- change events ----------------------------------------------------------

QCoro::Task<void> DocumentRepository::_changed(LibraryChangeKind kind, QString id, LibraryChangeOrigin origin,
                                               JournalHook journal, JournalErrorHandler onJournalError) {
    const Liveness::Token alive = _liveness.token();
    auto journaling = journalLibraryChange(LibraryChange(kind, std::move(id), origin), std::move(journal),
                                           std::move(onJournalError));
    co_await journaling;
    if (!alive) co_return;
    emit changed();
}

// ---- account access ---------------------------------------------------------

void DocumentRepository::configureAccountAccess(bool requireAccount, std::optional<QString> ownerId,
                                                bool ownerUnavailable) {
    if (requireAccount == _requireAccount && ownerId == _ownerId && ownerUnavailable == _ownerUnavailable) return;
    _requireAccount = requireAccount;
    _ownerId = std::move(ownerId);
    _ownerUnavailable = ownerUnavailable;
    _accessEpoch = newToken();
    emit changed();
}

QCoro::Task<void> DocumentRepository::setActiveAccountId(std::optional<QString> accountId) {
    if (accountId == _activeAccountId) co_return;
    const bool claims = _requireAccount && !_ownerUnavailable && !_ownerId && !_pendingOwnerId && accountId;
    if (claims) _pendingOwnerId = accountId;
    _activeAccountId = std::move(accountId);
    ++_accessGeneration;
    _accessEpoch = newToken();
    emit changed();
    if (!claims) co_return;

    // The claim holds only once it is durable; a claim that cannot be stored closes
    // the library rather than leave it open to whoever signs in after a restart.
    const Liveness::Token alive = _liveness.token();
    const QString claimant = *_pendingOwnerId;
    std::exception_ptr failure;
    try {
        // A copy: the writer may be a coroutine lambda whose captures must outlive the
        // wait even if the repository does not.
        const auto persistOwnerClaim = _persistOwnerClaim;
        if (!persistOwnerClaim) {
            throw StateError(QStringLiteral("No se puede guardar el dueño de la biblioteca"));
        }
        auto persisting = persistOwnerClaim(claimant);
        co_await persisting;
    } catch (...) {
        failure = std::current_exception();
    }
    if (!alive) co_return;
    _pendingOwnerId.reset();
    if (failure) {
        _ownerUnavailable = true;
    } else {
        _ownerId = claimant;
    }
    _accessEpoch = newToken();
    emit changed();
    if (failure) std::rethrow_exception(failure);
}

bool DocumentRepository::isAccessible() const {
    if (!_requireAccount) return true;
    if (_ownerUnavailable || _pendingOwnerId) return false;
    if (!_ownerId) return true;
    return _activeAccountId == _ownerId;
}

bool DocumentRepository::canSyncFor(const QString& accountId) const {
    if (!isAccessible()) return false;
    if (!_requireAccount) return true;
    return _ownerId == accountId && _activeAccountId == accountId;
}

void DocumentRepository::_requireAccountAccess() const {
    if (!isAccessible()) throw StateError(library_messages::signInRequired());
    if (_folderTransferFinishing) throw StateError(library_messages::transferFinishing());
}

void DocumentRepository::_requireFolder(const std::optional<QString>& folderId) const {
    _requireAccountAccess();
    if (!folderId) return;
    const bool found = std::any_of(_folders.begin(), _folders.end(),
                                   [&folderId](const LibraryFolder& folder) { return folder.id() == *folderId; });
    if (!found) throw ArgumentError(QStringLiteral("folderId"), QStringLiteral("Carpeta no encontrada"), *folderId);
}

// ---- views ------------------------------------------------------------------

QList<LibraryDocument> DocumentRepository::documents() const {
    if (!isAccessible()) return {};
    // Instants computed once per document, not once per comparison.
    std::vector<std::pair<std::int64_t, qsizetype>> order;
    order.reserve(static_cast<std::size_t>(_documents.size()));
    for (qsizetype i = 0; i < _documents.size(); ++i) {
        order.emplace_back(_documents[i].lastOpenedAt().microsecondsSinceEpoch(), i);
    }
    std::sort(order.begin(), order.end(), [](const auto& a, const auto& b) { return a.first > b.first; });
    QList<LibraryDocument> sorted;
    sorted.reserve(_documents.size());
    for (const auto& entry : order) sorted.push_back(_documents[entry.second]);
    return sorted;
}

QList<LibraryFolder> DocumentRepository::folders() const {
    if (!isAccessible()) return {};
    return _folders;
}

QString DocumentRepository::documentPath(const LibraryDocument& document) const {
    _requireAccountAccess();
    // Every id the library lists is 64 hex digits; anything else ("../../outside",
    // a separator) would name a file outside "documents".
    if (!library_index::isPdfId(document.id())) {
        throw ArgumentError(QStringLiteral("document"), library_messages::documentNotFound(), document.id());
    }
    return _paths.documentFile(document.id());
}

}  // namespace quorvel
