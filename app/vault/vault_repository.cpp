#include "app/vault/vault_repository.h"

#include <algorithm>
#include <optional>
#include <type_traits>
#include <utility>

#include "app/core/background.h"
#include "app/core/errors.h"
#include "app/core/rendering_library_memory.h"
#include "app/vault/vault_constants.h"
#include "app/vault/vault_device_record_lock.h"
#include "app/vault/vault_exceptions.h"

namespace quorvel {

VaultRepository::VaultRepository(QString directory, Options options)
    : _paths(std::move(directory)),
      _fileSystem(options.fileSystem ? std::move(options.fileSystem) : localFileSystem()),
      _secretStore(options.secretBackend ? std::move(options.secretBackend) : platformVaultSecretBackend()),
      _now(options.now ? std::move(options.now) : std::function<DateTime()>(&DateTime::now)),
      _keyDerivation(options.keyDerivation ? std::move(options.keyDerivation) : vault::pbkdf2KeyDerivation()),
      _deviceRecordLockFile(options.deviceRecordLockFile.isEmpty() ? vault::defaultDeviceRecordLockFile()
                                                                   : std::move(options.deviceRecordLockFile)),
      _deviceRecordLockWait(options.deviceRecordLockWait),
      _documentStore(QString::fromLatin1(vault::kDefaultDocumentStore)) {}

VaultRepository::~VaultRepository() = default;

// ---- listeners --------------------------------------------------------------

int VaultRepository::addListener(Listener listener) {
    const int id = _nextListenerId++;
    _listeners.emplace_back(id, std::move(listener));
    return id;
}

void VaultRepository::removeListener(int id) {
    std::erase_if(_listeners, [id](const auto& entry) { return entry.first == id; });
}

void VaultRepository::_notify() {
    // A listener may add or remove listeners: call the ones registered now that are
    // still registered when their turn comes.
    std::vector<int> ids;
    ids.reserve(_listeners.size());
    for (const auto& entry : _listeners) ids.push_back(entry.first);
    const Liveness::Token alive = _liveness.token();
    for (const int id : ids) {
        if (!alive) return;
        const auto found =
            std::find_if(_listeners.begin(), _listeners.end(), [id](const auto& entry) { return entry.first == id; });
        if (found == _listeners.end()) continue;
        const Listener listener = found->second;
        try {
            listener();
        } catch (...) {
            // The change has happened; a listener's failure is its own.
        }
    }
}

// ---- state ------------------------------------------------------------------

void VaultRepository::lock() {
    ++_session;
    _masterKey.wipe();
    _vaultId.reset();
    _pairedInstanceUrl.reset();
    _pairedUserId.reset();
    _joinedFromPairing = false;
    _restoreRequired = false;
    _documentStore = QString::fromLatin1(vault::kDefaultDocumentStore);
    _folders.clear();
    _documents.clear();
    _unavailableDocuments.clear();
    _pendingManifestRepair.reset();
    _pendingRepairWantsSpace = false;
    _notify();
    // The listeners closed what showed Vault documents; what the rendering library
    // freed of them is wiped before the lock returns.
    wipeRenderingLibraryFreedMemory();
}

void VaultRepository::_requireUnlocked() const {
    if (_masterKey.empty()) throw StateError(vault_messages::locked());
}

QList<VaultFolder> VaultRepository::folders() const {
    _requireUnlocked();
    QList<VaultFolder> result;
    for (const VaultFolderRecord& record : _folders) {
        if (!record.deleted) result.append(record.toFolder());
    }
    std::stable_sort(result.begin(), result.end(),
                     [](const VaultFolder& a, const VaultFolder& b) { return a.name < b.name; });
    return result;
}

QList<VaultDocument> VaultRepository::documents() const {
    _requireUnlocked();
    QList<VaultDocument> result;
    for (const VaultDocumentRecord& record : _documents) {
        if (!record.deleted) result.append(record.toDocument());
    }
    std::stable_sort(result.begin(), result.end(),
                     [](const VaultDocument& a, const VaultDocument& b) { return a.createdAt > b.createdAt; });
    return result;
}

bool VaultRepository::needsRestore() const {
    _requireUnlocked();
    return _restoreRequired;
}

QString VaultRepository::vaultId() const {
    _requireUnlocked();
    return *_vaultId;
}

bool VaultRepository::joinedFromPairing() const {
    _requireUnlocked();
    return _joinedFromPairing;
}

std::optional<QString> VaultRepository::pairedUserId() const {
    _requireUnlocked();
    return _pairedUserId;
}

std::optional<QString> VaultRepository::pairedInstanceUrl() const {
    _requireUnlocked();
    return _pairedInstanceUrl;
}

QSet<QString> VaultRepository::unavailableDocuments() const {
    _requireUnlocked();
    QSet<QString> result;
    for (const QString& id : _unavailableDocuments) {
        const VaultDocumentRecord* found = _documents.find(id);
        if (found && !found->deleted) result.insert(id);
    }
    return result;
}

bool VaultRepository::manifestRepairPending() const {
    _requireUnlocked();
    return _pendingManifestRepair.has_value();
}

bool VaultRepository::manifestRepairWaitsForSpace() const {
    _requireUnlocked();
    return _pendingManifestRepair.has_value() && _pendingRepairWantsSpace;
}

QCoro::Task<QList<vault::SetAsideEntry>> VaultRepository::takeSetAsideVaultFolders() {
    // The one noted here stands in for a note the disk would not take.
    const std::optional<vault::SetAsideEntry> noted = std::exchange(_setAsideVaultFolder, std::nullopt);
    const std::shared_ptr<FileSystem> fileSystem = _fileSystem;
    auto taking = inBackground(
        [fileSystem, directory = _paths.directory] { return vault::takeSetAsideNotes(*fileSystem, directory); });
    const std::vector<vault::SetAsideEntry> notes = co_await taking;
    QList<vault::SetAsideEntry> result(notes.begin(), notes.end());
    if (noted && std::none_of(result.begin(), result.end(), [&](const auto& each) { return each.path == noted->path; }))
        result.append(*noted);
    co_return result;
}

QCoro::Task<void> VaultRepository::_prepareVaultFolder(bool create) {
    const Liveness::Token alive = _liveness.token();
    const std::shared_ptr<FileSystem> fileSystem = _fileSystem;
    FileSystem* fs = fileSystem.get();
    const QString directory = _paths.directory;
    auto preparing = inBackground([fs, directory, create] {
        std::optional<vault::SetAsideEntry> aside = vault::setAsideUnlessFolder(*fs, directory);
        if (create && !fs->isDirectory(directory)) {
            fs->createPrivateDirectories(directory);
            fs->flushDirectory(parentPath(directory));
        }
        return aside;
    });
    std::optional<vault::SetAsideEntry> aside = co_await preparing;
    if (aside && alive) _setAsideVaultFolder = std::move(aside);
}

void VaultRepository::_activate(QString vaultId, SecretBytes masterKey, VaultFolderRecords folders,
                                VaultDocumentRecords documents, bool joinedFromPairing, bool restoreRequired,
                                std::optional<QString> pairedInstanceUrl, std::optional<QString> pairedUserId,
                                QString documentStore) {
    // Move-assignment wipes the key held before.
    _masterKey = std::move(masterKey);
    _vaultId = std::move(vaultId);
    _folders = std::move(folders);
    _documents = std::move(documents);
    _joinedFromPairing = joinedFromPairing;
    _restoreRequired = restoreRequired;
    _pairedInstanceUrl = std::move(pairedInstanceUrl);
    _pairedUserId = std::move(pairedUserId);
    _documentStore = std::move(documentStore);
    _unavailableDocuments.clear();
    _pendingManifestRepair.reset();
    _pendingRepairWantsSpace = false;
    _notify();
}

std::int64_t VaultRepository::_nowMilliseconds() const {
    const std::int64_t microseconds = _now().microsecondsSinceEpoch();
    // Whole milliseconds, rounded towards the past like the stored times.
    return microseconds >= 0 ? microseconds / 1000 : -((-microseconds + 999) / 1000);
}

// ---- the serial queue ---------------------------------------------------------

QCoro::Task<SerialQueue::Turn> VaultRepository::_turn() {
    const Liveness::Token alive = _liveness.token();
    SerialQueue::Turn turn = co_await _serial.acquire();
    if (!alive) throw StateError(vault_messages::locked());
    co_return turn;
}

// ---- commit -------------------------------------------------------------------

namespace {

// What another program committed to the Vault folder since this one read it.
struct ForeignChanges {
    bool any = false;
    // A record this commit changes was changed there too.
    bool conflict = false;
};

// Takes the records of the manifest on disk that `known` (what this program read or
// wrote last) does not hold at their revision or a later one into `known` and into
// `next` (the state being committed, which descends from `known`).
template <typename Records>
void takeInForeign(const Records& onDisk, Records& known, Records& next, ForeignChanges& found) {
    for (const auto& theirs : onDisk) {
        std::optional<std::decay_t<decltype(theirs)>> read;
        if (const auto* record = known.find(theirs.id)) read = *record;
        if (read) {
            try {
                if (vault::resolveRecord(&*read, &theirs) == *read) continue;
            } catch (const VaultConflictException&) {
            }
        }
        found.any = true;
        try {
            known.put(vault::resolveRecord(read ? &*read : nullptr, &theirs));
        } catch (const VaultConflictException&) {
            // What is on disk now is what there is to build on.
            known.put(theirs);
        }
        try {
            next.put(vault::resolveRecord(next.find(theirs.id), &theirs));
        } catch (const VaultConflictException&) {
            found.conflict = true;
        }
    }
}

}  // namespace

QCoro::Task<void> VaultRepository::_commit(VaultFolderRecords folders, VaultDocumentRecords documents,
                                           CommitOptions options) {
    _requireUnlocked();
    if (_restoreRequired && !options.fromCloudRestore) throw VaultRestoreRequiredException();
    const std::int64_t session = _session;
    const Liveness::Token open = _liveness.token();

    // Another program with this Vault open (ignoring the data folder's lock) may have
    // committed since this one read the manifest: writing this program's records over
    // its manifest would drop what it added. Under the folder's commit lock the
    // manifest on disk is read again and what it holds that this program has not seen
    // is taken in; a record both changed refuses this change once, the other's shown.
    // The lock is taken on a real folder: a link put at its name is set aside first.
    auto preparing = _prepareVaultFolder(true);
    co_await preparing;
    _requireSession(open, session, vault_messages::locked());
    auto locking = vault::FolderCommitLock::acquire(_paths.directory, _deviceRecordLockWait);
    const std::unique_ptr<vault::FolderCommitLock> commitLock = co_await locking;
    _requireSession(open, session, vault_messages::locked());
    auto reading = inBackground([fileSystem = _fileSystem, paths = _paths]() -> std::optional<QByteArray> {
        try {
            // Through the folder opened without following a link: what a link leads to
            // is no manifest of this Vault.
            const std::unique_ptr<Directory> folder = fileSystem->openDirectory(paths.directory);
            return folder->readStoredFile(QString::fromLatin1(vault::kManifestFileName),
                                          static_cast<std::size_t>(vault::kMaximumSealedManifestBytes));
        } catch (const FileSystemError&) {
            // Missing or unreadable: nothing there that could be kept (the load sets a
            // damaged one aside).
            return std::nullopt;
        }
    });
    const std::optional<QByteArray> onDisk = co_await reading;
    _requireSession(open, session, vault_messages::locked());
    std::optional<VaultManifest> theirs;
    if (onDisk) {
        try {
            theirs = _openManifestObject(*onDisk);
        } catch (const AppError&) {
            // Not a manifest of this Vault under this key: nothing in it to keep.
        }
    }
    if (_pendingManifestRepair) {
        // The unlock could not write the manifest it opened over the damaged one. A
        // commit now would keep that damaged file as the backup in place of the good
        // one: the repair comes first, and while it cannot be written the change is
        // refused. A manifest that opens there now was put back by another program.
        if (!theirs) {
            const std::shared_ptr<FileSystem> fileSystem = _fileSystem;
            auto repairing = inBackground([fileSystem, paths = _paths, sealed = *_pendingManifestRepair] {
                vault::repairCurrentManifest(*fileSystem, paths, sealed, true);
            });
            co_await repairing;
            _requireSession(open, session, vault_messages::locked());
        }
        _pendingManifestRepair.reset();
        _pendingRepairWantsSpace = false;
    }
    if (theirs) {
        ForeignChanges found;
        VaultFolderRecords knownFolders = _folders;
        VaultDocumentRecords knownDocuments = _documents;
        takeInForeign(theirs->folders, knownFolders, folders, found);
        takeInForeign(theirs->documents, knownDocuments, documents, found);
        if (found.any) {
            try {
                vault::preserveFoldersReferencedByLiveItems(knownFolders, knownDocuments);
                vault::preserveFoldersReferencedByLiveItems(folders, documents);
            } catch (const VaultConflictException&) {
                found.conflict = true;
            }
            _folders = std::move(knownFolders);
            _documents = std::move(knownDocuments);
            if (found.conflict) {
                _notify();
                throw StateError(vault_messages::deviceRecordBusy());
            }
        }
    }
    vault::validateReferences(folders, documents);
    if (options.beforePersist) options.beforePersist();
    QByteArray sealed = vault::encodeManifest(*_vaultId, _masterKey, folders, documents);

    auto committed = std::make_shared<bool>(false);
    vault::ManifestWriteHooks hooks;
    hooks.beforeCommit = options.beforePersist;
    hooks.onCommitted = [committed, onPersisted = std::move(options.onPersisted)] {
        *committed = true;
        if (onPersisted) onPersisted();
    };
    const Liveness::Token alive = _liveness.token();
    try {
        auto writing = vault::writeManifest(_fileSystem, _paths, std::move(sealed), std::move(hooks));
        co_await writing;
    } catch (...) {
        // After the rename the new manifest is the Vault: the commit stands.
        if (!*committed) throw;
    }
    // Locked (or gone) meanwhile: the new manifest is on disk, memory stays empty.
    if (!alive || _session != session) co_return;
    _restoreRequired = false;
    _folders = std::move(folders);
    _documents = std::move(documents);
    _notify();
}

// ---- lookups ------------------------------------------------------------------

const VaultFolderRecord& VaultRepository::_activeFolder(const QString& id) const {
    const VaultFolderRecord* record = _folders.find(id);
    if (!record || record->deleted)
        throw ArgumentError(QStringLiteral("folderId"), vault_messages::folderNotFound(), id);
    return *record;
}

void VaultRepository::_requireFolder(const std::optional<QString>& id) const {
    if (id) _activeFolder(*id);
}

const VaultDocumentRecord& VaultRepository::_activeDocument(const QString& id) const {
    const VaultDocumentRecord* record = _documents.find(id);
    if (!record || record->deleted) {
        throw ArgumentError(QStringLiteral("documentId"), vault_messages::documentNotFound(), id);
    }
    return *record;
}

}  // namespace quorvel
