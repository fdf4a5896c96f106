// Merge of another device's snapshot, capture of this Vault's sealed objects, and the
// fingerprints the synchronisation compares. Nothing here decrypts more than it must
// verify, and every plaintext is wiped once checked.

#include <QHash>
#include <QSet>
#include <algorithm>
#include <cerrno>
#include <tuple>
#include <cstring>

#include "app/core/background.h"
#include "app/core/errors.h"
#include "app/vault/vault_constants.h"
#include "app/vault/vault_crypto.h"
#include "app/vault/vault_exceptions.h"
#include "app/vault/vault_repository.h"

namespace quorvel {

// Tasks are made in statements of their own and awaited by name (see background.h).

namespace {

bool isPdf(const SecretBytes& plaintext) {
    return plaintext.size() >= static_cast<std::size_t>(vault::kMinimumPdfBytes) &&
           std::memcmp(plaintext.data(), vault::kPdfSignature, 5) == 0;
}

// Opens a document object under its id and checks that it holds a PDF; corrupt otherwise.
SecretBytes openDocument(QByteArrayView sealed, const SecretBytes& key, const QString& vaultId, const QString& id) {
    SecretBytes plaintext = vault::open(sealed, key, vault::documentAad(vaultId, id));
    if (!isPdf(plaintext)) throw VaultCorruptException();
    return plaintext;
}

// The plaintext of a local sealed file, or none when it does not open or is no PDF:
// a damaged file is as good as a lost one.
std::optional<SecretBytes> openIntact(QByteArrayView sealed, const SecretBytes& key, const QString& vaultId,
                                      const QString& id) {
    try {
        return openDocument(sealed, key, vaultId, id);
    } catch (const VaultCorruptException&) {
        return std::nullopt;
    }
}

// Blocking: writes and flushes each sealed file into the document store.
void writeDocumentFiles(FileSystem& fs, const VaultPaths& paths, const QString& documentStore,
                        const std::vector<std::pair<QString, QByteArray>>& files) {
    // Inside the store opened without following a link, never through one.
    const std::unique_ptr<Directory> store = vault::openDocumentStore(fs, paths, documentStore, true);
    for (const auto& [file, bytes] : files) {
        const QString name = file.section(QLatin1Char('/'), -1);
        // No manifest lists it (a copy left by an interrupted merge), it is a damaged
        // copy being replaced, or it is not a file the Vault wrote: replace it, never
        // writing through it.
        if (store->entryStatus(name)) store->removeFile(name);
        std::unique_ptr<FileWriter> writer = store->createFile(name);
        writer->write(bytes);
        writer->close();
        store->flushFile(name);
    }
    if (!files.empty()) store->flush();
}

// Blocking, best effort.
void removeFilesQuietly(FileSystem& fs, const QStringList& files) {
    for (const QString& file : files) {
        try {
            vault::removeDocumentFile(fs, file);
        } catch (const FileSystemError&) {
        }
    }
}

bool sameBytes(const SecretBytes& a, const SecretBytes& b) {
    return a.size() == b.size() && (a.size() == 0 || std::memcmp(a.data(), b.data(), a.size()) == 0);
}

}  // namespace

void VaultRepository::_requireSession(const Liveness::Token& alive, std::int64_t session,
                                      const QString& message) const {
    if (!alive || _session != session || _masterKey.empty()) throw StateError(message);
}

VaultManifest VaultRepository::_openManifestObject(QByteArrayView sealed) const {
    SecretBytes plaintext = vault::open(sealed, _masterKey, vault::manifestAad(*_vaultId));
    return vault::parseManifest(std::move(plaintext), *_vaultId);
}

QCoro::Task<std::optional<QByteArray>> VaultRepository::_readSealedDocument(QString documentId) {
    const std::shared_ptr<FileSystem> fileSystem = _fileSystem;
    const QString file = _documentFile(documentId);
    auto reading = inBackground([fileSystem, file]() -> std::optional<QByteArray> {
        try {
            return vault::readDocumentFile(*fileSystem, file, vault::kMaximumSealedDocumentBytes);
        } catch (const FileSystemError& failure) {
            if (failure.osError() == ENOENT || vault::isDamagedEntryError(failure.osError())) return std::nullopt;
            throw;
        }
    });
    co_return co_await reading;
}

// ---- merge ------------------------------------------------------------------------

QCoro::Task<void> VaultRepository::mergeEncryptedObjects(VaultObjectMap objects) {
    auto merging = mergeEncryptedObjectsWithReport(std::move(objects));
    co_await merging;
}

QCoro::Task<VaultMergeResult> VaultRepository::mergeEncryptedObjectsWithReport(VaultObjectMap objects) {
    auto waiting = _turn();
    auto turn = co_await waiting;
    auto merging = _merge(std::move(objects));
    co_return co_await merging;
}

QCoro::Task<VaultRepository::ResolvedDocumentConflict> VaultRepository::_resolveDocumentConflict(
    VaultDocumentRecord local, VaultDocumentRecord remote, std::shared_ptr<const ObjectIndex> objects) {
    const Liveness::Token alive = _liveness.token();
    const std::int64_t session = _session;
    const QString& id = local.id;
    const auto [revA, revB] = local.revision < remote.revision ? std::pair(local.revision, remote.revision)
                                                               : std::pair(remote.revision, local.revision);
    const QString conflictKey = id + u':' + revA + u':' + revB;
    const bool localIsBase = local.deleted == remote.deleted ? local.revision < remote.revision : local.deleted;
    const VaultDocumentRecord& base = localIsBase ? local : remote;
    const VaultDocumentRecord& other = localIsBase ? remote : local;
    ResolvedDocumentConflict outcome{base.resolvedWith(other), std::nullopt, {}};
    if (local.deleted && remote.deleted) co_return outcome;

    const auto remoteObject = objects->constFind(vault::documentObjectName(id));
    const bool hasRemote = remoteObject != objects->cend();
    const QString vaultId = *_vaultId;
    // The local version's plaintext, none when its file is lost or damaged.
    std::optional<SecretBytes> mine;
    if (!local.deleted) {
        auto reading = _readSealedDocument(id);
        const std::optional<QByteArray> localSealed = co_await reading;
        _requireSession(alive, session, vault_messages::locked());
        if (localSealed) mine = openIntact(*localSealed, _masterKey, vaultId, id);
    }
    // A live remote version without its object comes from a device that lost the file.
    std::optional<SecretBytes> theirs;
    if (hasRemote) theirs = openDocument(*remoteObject, _masterKey, vaultId, id);

    // A document's content never changes under one id, so either side's bytes serve
    // for the copy; a local file that went missing is replaced by the remote object
    // (the walk over the live documents writes it back).
    if (mine && theirs && !sameBytes(*mine, *theirs)) throw VaultConflictException();
    const bool sourceIsLocal = !localIsBase;
    const VaultDocumentRecord& source = sourceIsLocal ? local : remote;
    std::optional<SecretBytes>& preferred = sourceIsLocal ? mine : theirs;
    std::optional<SecretBytes>& fallback = sourceIsLocal ? theirs : mine;
    std::optional<SecretBytes>& content = preferred ? preferred : fallback;
    VaultDocumentRecord copy;
    copy.id = vault::deterministicId(QStringLiteral("copy-id:") + conflictKey);
    copy.name = vault::conflictName(source.name, source.revision);
    // Next to the version kept, so that both stay side by side.
    copy.folderId = outcome.merged.folderId;
    copy.createdAt = source.createdAt;
    copy.deleted = false;
    copy.revision = vault::deterministicId(QStringLiteral("copy-revision:") + conflictKey);
    // Neither side holds the bytes here: the copy is listed all the same (every device
    // makes the same records) and stays unavailable until a snapshot brings its file.
    if (content) outcome.copySealed = vault::seal(content->view(), _masterKey, vault::documentAad(vaultId, copy.id));
    outcome.copy = std::move(copy);
    co_return outcome;
}

QCoro::Task<VaultMergeResult> VaultRepository::_merge(VaultObjectMap objectList) {
    _requireUnlocked();
    const Liveness::Token alive = _liveness.token();
    const std::int64_t session = _session;
    const QString vaultId = *_vaultId;

    auto objects = std::make_shared<ObjectIndex>();
    for (auto& [name, bytes] : objectList) {
        if (objects->contains(name)) throw VaultCorruptException();
        objects->insert(name, std::move(bytes));
    }
    objectList.clear();

    // 1. The remote manifest.
    const auto manifestObject = objects->constFind(vault::manifestObjectName());
    if (manifestObject == objects->cend()) throw VaultCorruptException();
    const VaultManifest remote = _openManifestObject(*manifestObject);

    // 2. Every live remote document's object opens under its id and is a PDF. One
    // without its object comes from a device that lost that file: its record is
    // merged all the same, and its bytes come from here or from a later snapshot.
    // A damaged object costs its own document only, as if the sender had lost it:
    // the rest of the snapshot is taken in.
    QSet<QString> expected{vault::manifestObjectName()};
    QSet<QString> damaged;
    for (const VaultDocumentRecord& document : remote.documents) {
        if (document.deleted) continue;
        const QString name = vault::documentObjectName(document.id);
        const auto object = objects->constFind(name);
        if (object == objects->cend()) continue;
        expected.insert(name);
        if (std::optional<SecretBytes> plaintext = openIntact(*object, _masterKey, vaultId, document.id)) {
            plaintext->wipe();
        } else {
            damaged.insert(name);
        }
    }
    // 3. Nothing else: an object of a deleted document counts as a stranger.
    for (auto it = objects->cbegin(); it != objects->cend(); ++it) {
        if (!expected.contains(it.key())) throw VaultCorruptException();
    }
    for (const QString& name : damaged) objects->remove(name);

    // 4. Folders: local order, then the ids only the remote side has.
    VaultFolderRecords folders;
    auto mergeFolder = [&](const VaultFolderRecord* local, const VaultFolderRecord* theirs) {
        try {
            folders.put(vault::resolveRecord(local, theirs));
        } catch (const VaultConflictException&) {
            if (!local || !theirs || local->revision == theirs->revision) throw;
            // Diverged: the live side wins over a deletion, else the lower revision.
            const bool localIsBase =
                local->deleted == theirs->deleted ? local->revision < theirs->revision : !local->deleted;
            folders.put(localIsBase ? local->resolvedWith(*theirs) : theirs->resolvedWith(*local));
        }
    };
    for (const VaultFolderRecord& local : _folders) mergeFolder(&local, remote.folders.find(local.id));
    for (const VaultFolderRecord& theirs : remote.folders) {
        if (!_folders.contains(theirs.id)) mergeFolder(nullptr, &theirs);
    }

    // 5. Documents; diverged ones keep both versions.
    VaultDocumentRecords documents;
    std::vector<std::pair<QString, QByteArray>> toWrite;
    QSet<QString> copies;
    // Live documents with no intact file here and none in the snapshot: listed, unavailable.
    QSet<QString> missing;
    std::vector<QString> ids;
    for (const VaultDocumentRecord& local : _documents) ids.push_back(local.id);
    for (const VaultDocumentRecord& theirs : remote.documents) {
        if (!_documents.contains(theirs.id)) ids.push_back(theirs.id);
    }
    // Local records are copied: the Vault may lock (and forget them) while this waits.
    const VaultDocumentRecords localDocuments = _documents;
    const VaultFolderRecords localFolders = _folders;
    for (const QString& id : ids) {
        const VaultDocumentRecord* local = localDocuments.find(id);
        const VaultDocumentRecord* theirs = remote.documents.find(id);
        std::optional<VaultDocumentRecord> merged;
        try {
            merged = vault::resolveRecord(local, theirs);
        } catch (const VaultConflictException&) {
            if (!local || !theirs || local->revision == theirs->revision) throw;
        }
        if (merged) {
            documents.put(std::move(*merged));
            continue;
        }
        auto resolving = _resolveDocumentConflict(*local, *theirs, objects);
        ResolvedDocumentConflict resolved = co_await resolving;
        _requireSession(alive, session, vault_messages::locked());
        documents.put(std::move(resolved.merged));
        if (resolved.copy) {
            copies.insert(resolved.copy->id);
            if (resolved.copySealed.isEmpty()) {
                missing.insert(resolved.copy->id);
            } else {
                toWrite.emplace_back(resolved.copy->id, std::move(resolved.copySealed));
            }
            documents.put(std::move(*resolved.copy));
        }
    }

    // 5b. Documents new on each side under one name in one folder (both devices
    // replaced the same document): every one but the first by creation and id takes
    // the conflict name. Each device renames the same ones the same way, so the
    // renamed records are equal wherever they are made.
    {
        QHash<QString, std::vector<const VaultDocumentRecord*>> byPlace;
        for (const VaultDocumentRecord& document : documents) {
            if (document.deleted) continue;
            byPlace[document.folderId.value_or(QString()) + u'/' + document.name].push_back(&document);
        }
        std::vector<VaultDocumentRecord> renamed;
        for (auto& group : byPlace) {
            if (group.size() < 2) continue;
            auto isNew = [&](const VaultDocumentRecord* document) {
                return localDocuments.contains(document->id) != remote.documents.contains(document->id);
            };
            const bool fromLocal = std::any_of(group.begin(), group.end(), [&](const VaultDocumentRecord* document) {
                return isNew(document) && localDocuments.contains(document->id);
            });
            const bool fromRemote = std::any_of(group.begin(), group.end(), [&](const VaultDocumentRecord* document) {
                return isNew(document) && remote.documents.contains(document->id);
            });
            if (!fromLocal || !fromRemote) continue;
            std::sort(group.begin(), group.end(), [](const VaultDocumentRecord* a, const VaultDocumentRecord* b) {
                return std::tie(a->createdAt, a->id) < std::tie(b->createdAt, b->id);
            });
            for (std::size_t i = 1; i < group.size(); ++i) {
                const VaultDocumentRecord& twin = *group[i];
                if (!isNew(&twin)) continue;
                VaultDocumentRecord next =
                    twin.changed(VaultDocumentRecord::Change::renaming(vault::conflictName(twin.name, twin.revision)));
                next.revision = vault::deterministicId(QStringLiteral("twin-revision:") + twin.id + u':' + twin.revision);
                renamed.push_back(std::move(next));
            }
        }
        for (VaultDocumentRecord& record : renamed) documents.put(std::move(record));
    }

    // 6. Folders that live items still lie in come back; then the usual reference rules.
    vault::preserveFoldersReferencedByLiveItems(folders, documents);
    vault::validateReferences(folders, documents);

    // 7. Every live document's sealed file: the local one, or the snapshot's object
    // when there is none here or the local one is known damaged (that is how a lost
    // file comes back); without either the document stays listed, unavailable.
    const QSet<QString> damagedHere = _unavailableDocuments;
    for (const VaultDocumentRecord& document : documents) {
        if (document.deleted || copies.contains(document.id)) continue;
        auto reading = _readSealedDocument(document.id);
        const std::optional<QByteArray> file = co_await reading;
        _requireSession(alive, session, vault_messages::locked());
        const auto object = objects->constFind(vault::documentObjectName(document.id));
        const bool hasRemote = object != objects->cend();
        if (!file || damagedHere.contains(document.id)) {
            if (hasRemote) {
                toWrite.emplace_back(document.id, *object);
            } else {
                missing.insert(document.id);
            }
            continue;
        }
        const VaultDocumentRecord* local = localDocuments.find(document.id);
        if (hasRemote && local && !local->deleted && local->revision == document.revision && *file != *object) {
            const std::optional<SecretBytes> mine = openIntact(*file, _masterKey, vaultId, document.id);
            SecretBytes theirs = openDocument(*object, _masterKey, vaultId, document.id);
            if (!mine) {
                // Damaged here, found only now: the verified object replaces it.
                toWrite.emplace_back(document.id, *object);
                continue;
            }
            if (!sameBytes(*mine, theirs)) throw VaultConflictException();
        }
    }

    // The sealed files to write: lost ones put back, new conflict copies.
    const std::shared_ptr<FileSystem> fileSystem = _fileSystem;
    FileSystem* fs = fileSystem.get();
    const VaultPaths paths = _paths;
    const QString store = _documentStore;
    std::vector<std::pair<QString, QByteArray>> files;
    QStringList written;
    QSet<QString> restored;
    for (auto& [id, bytes] : toWrite) {
        restored.insert(id);
        written.append(_documentFile(id));
        files.emplace_back(written.back(), std::move(bytes));
    }
    toWrite.clear();
    // After the files are in place: what this device now has and lacks.
    auto settleAvailability = [this, alive, session, &restored, &missing] {
        if (!alive || _session != session) return;
        bool changed = false;
        for (const QString& id : restored) changed = _unavailableDocuments.remove(id) || changed;
        for (const QString& id : missing) {
            if (_unavailableDocuments.contains(id)) continue;
            _unavailableDocuments.insert(id);
            changed = true;
        }
        if (changed) _notify();
    };

    // 8. Nothing new and no restore pending: no commit. Lost files that the snapshot
    // holds are put back all the same, as the manifest already lists them.
    if (!_restoreRequired && vault::recordsEqual(localFolders, folders) &&
        vault::recordsEqual(localDocuments, documents)) {
        if (!files.empty()) {
            std::exception_ptr failure;
            try {
                auto writing = inBackground([fs, paths, store, files] {
                    writeDocumentFiles(*fs, paths, store, files);
                });
                co_await writing;
            } catch (...) {
                failure = std::current_exception();
            }
            if (failure) {
                auto cleaning = inBackground([fs, written] { removeFilesQuietly(*fs, written); });
                co_await cleaning;
                std::rethrow_exception(failure);
            }
            _requireSession(alive, session, vault_messages::locked());
        }
        settleAvailability();
        co_return VaultMergeResult{false};
    }

    // 9. The sealed files first, then the manifest that lists them.
    std::vector<QString> removed;
    for (const VaultDocumentRecord& document : documents) {
        if (document.deleted) removed.push_back(_documentFile(document.id));
    }
    std::exception_ptr failure;
    try {
        auto writing = inBackground([fs, paths, store, files] {
            writeDocumentFiles(*fs, paths, store, files);
        });
        co_await writing;
        _requireSession(alive, session, vault_messages::locked());
        CommitOptions options;
        options.fromCloudRestore = true;
        auto committing = _commit(std::move(folders), std::move(documents), std::move(options));
        co_await committing;
        // The account's copy brought lost files back.
        settleAvailability();
    } catch (...) {
        failure = std::current_exception();
    }
    if (failure) {
        // Not committed: the files written for it are listed by no manifest, or were
        // missing or damaged before, or are new copies.
        auto cleaning = inBackground([fs, written] { removeFilesQuietly(*fs, written); });
        co_await cleaning;
        std::rethrow_exception(failure);
    }

    // 10. Files of deleted documents; the commit stands whatever happens here.
    auto deleting = inBackground([fs, removed] {
        for (const QString& file : removed) {
            try {
                vault::removeDocumentFile(*fs, file);
            } catch (const FileSystemError&) {
            }
        }
    });
    co_await deleting;
    co_return VaultMergeResult{true};
}

// ---- capture and fingerprints ---------------------------------------------------------

QCoro::Task<VaultEncryptedSyncCapture> VaultRepository::captureEncryptedSyncState() {
    auto waiting = _turn();
    auto turn = co_await waiting;
    _requireUnlocked();
    if (_restoreRequired) throw VaultRestoreRequiredException();
    const Liveness::Token alive = _liveness.token();
    const std::int64_t session = _session;
    const QString lockedMessage = vault_messages::lockedDuringExport();
    // A document known to be lost or damaged here is left out: its record travels in
    // the manifest as it is, and another device that holds its file keeps it (and
    // sends it back).
    std::vector<QString> ids;
    for (const VaultDocumentRecord& document : _documents) {
        if (!document.deleted && !_unavailableDocuments.contains(document.id)) ids.push_back(document.id);
    }
    const std::shared_ptr<FileSystem> fileSystem = _fileSystem;
    const QString manifestFile = _paths.manifestFile;
    auto readingManifest = inBackground([fileSystem, manifestFile] {
        return vault::readWholeFile(*fileSystem, manifestFile, vault::kMaximumSealedManifestBytes);
    });
    QByteArray manifest = co_await readingManifest;
    _requireSession(alive, session, lockedMessage);

    VaultEncryptedSyncCapture capture;
    capture.objects.emplace_back(vault::manifestObjectName(), std::move(manifest));
    bool lost = false;
    // A sealed file leaves the device only once it has opened here, at every capture:
    // one damaged on disk since it last opened (even with its tag and size unchanged)
    // would otherwise supersede the account's good copy. Opening costs less than
    // hashing the same bytes would; the job opens with its own copy of the key.
    std::shared_ptr<const SecretBytes> key;
    for (const QString& id : ids) {
        _requireSession(alive, session, lockedMessage);
        auto reading = _readSealedDocument(id);
        std::optional<QByteArray> sealed = co_await reading;
        _requireSession(alive, session, lockedMessage);
        if (sealed) {
            if (!key) key = std::make_shared<const SecretBytes>(_masterKey.clone());
            auto opening = inBackground([key, bytes = *sealed, vaultId = *_vaultId, id] {
                return openIntact(bytes, *key, vaultId, id).has_value();
            });
            const bool intact = co_await opening;
            _requireSession(alive, session, lockedMessage);
            if (!intact) sealed.reset();
        }
        if (!sealed) {
            // Lost or damaged since the unlock: this document only.
            _unavailableDocuments.insert(id);
            lost = true;
            continue;
        }
        capture.objects.emplace_back(vault::documentObjectName(id), std::move(*sealed));
    }
    _requireSession(alive, session, lockedMessage);
    capture.fingerprint = vault::syncFingerprint(_folders, _documents);
    if (lost) _notify();
    co_return capture;
}

QCoro::Task<QString> VaultRepository::currentSyncStateFingerprint() {
    auto waiting = _turn();
    auto turn = co_await waiting;
    _requireUnlocked();
    co_return vault::syncFingerprint(_folders, _documents);
}

QCoro::Task<QString> VaultRepository::encryptedManifestFingerprint(QByteArray sealedManifest) {
    auto waiting = _turn();
    auto turn = co_await waiting;
    _requireUnlocked();
    const VaultManifest manifest = _openManifestObject(sealedManifest);
    co_return vault::syncFingerprint(manifest.folders, manifest.documents);
}

QCoro::Task<bool> VaultRepository::containsEncryptedManifest(QByteArray sealedManifest) {
    auto waiting = _turn();
    auto turn = co_await waiting;
    _requireUnlocked();
    if (_restoreRequired) co_return false;
    const Liveness::Token alive = _liveness.token();
    const std::int64_t session = _session;
    const VaultManifest manifest = _openManifestObject(sealedManifest);
    // Covered: every record is here at its revision or one that descends from it.
    auto covers = [](const auto* local, const auto& theirs) {
        if (!local) return false;
        try {
            return vault::resolveRecord(local, &theirs) == *local;
        } catch (const VaultConflictException&) {
            return false;
        }
    };
    for (const VaultFolderRecord& theirs : manifest.folders) {
        if (!covers(_folders.find(theirs.id), theirs)) co_return false;
    }
    const VaultDocumentRecords localDocuments = _documents;
    for (const VaultDocumentRecord& theirs : manifest.documents) {
        const VaultDocumentRecord* local = localDocuments.find(theirs.id);
        if (!covers(local, theirs)) co_return false;
        if (local->deleted) continue;
        // A damaged file here is as good as none: the snapshot may bring it back.
        if (_unavailableDocuments.contains(local->id)) co_return false;
        auto reading = inBackground([fileSystem = _fileSystem, file = _documentFile(local->id)] {
            return vault::holdsDocumentFile(*fileSystem, file);
        });
        const bool present = co_await reading;
        _requireSession(alive, session, vault_messages::locked());
        if (!present) co_return false;
    }
    co_return true;
}

}  // namespace quorvel
