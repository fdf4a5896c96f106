#include "app/vault/vault_manifest_files.h"

#include <ftw.h>
#include <QFile>
#include <QFileInfo>
#include <algorithm>
#include <cerrno>
#include <cstring>

#include "app/core/background.h"
#include "app/core/date_time.h"
#include "app/core/errors.h"
#include "app/vault/vault_constants.h"
#include "app/vault/vault_crypto.h"
#include "app/vault/vault_exceptions.h"

namespace quorvel {

VaultPaths::VaultPaths(QString directory)
    : directory(std::move(directory)),
      manifestFile(joinPath(this->directory, QLatin1String(vault::kManifestFileName))),
      nextManifest(manifestFile + QLatin1String(vault::kNextSuffix)),
      backupManifest(manifestFile + QLatin1String(vault::kBackupSuffix)) {}

QString VaultPaths::sourceManifest(const QString& vaultId) const {
    return manifestFile + QLatin1String(vault::kSourceSuffix) + vaultId;
}

QString VaultPaths::corruptManifest(std::int64_t microsecondsSinceEpoch) const {
    return manifestFile + QLatin1String(vault::kCorruptSuffix) + QString::number(microsecondsSinceEpoch);
}

QString VaultPaths::documentsDirectoryFor(const QString& store) const {
    return joinPath(directory, store);
}

QString VaultPaths::documentFileInStore(const QString& store, const QString& documentId) const {
    return joinPath(documentsDirectoryFor(store), documentId + QLatin1String(vault::kDocumentFileSuffix));
}

namespace vault {

// Tasks are made in statements of their own and awaited by name (see background.h).

namespace {

// The name a repair writes its copy of an older manifest under before it moves it
// into place; never a load candidate.
constexpr char kRepairSuffix[] = ".repair";

// The file steps of a manifest write, in order.
enum class WriteStep { createDirectory, writeNext, removeBackup, keepCurrent, commit };
constexpr WriteStep kWriteSteps[] = {WriteStep::createDirectory, WriteStep::writeNext, WriteStep::removeBackup,
                                     WriteStep::keepCurrent, WriteStep::commit};

bool isRegularFile(FileSystem& fs, const QString& path) {
    const std::optional<FileStatus> entry = fs.entryStatus(path);
    return entry && entry->kind == DirectoryEntry::Kind::file;
}

// Blocking: moves whatever is at a Vault name out of the way under the damaged-copy
// name, without opening or following it. Returns that name.
QString setAside(FileSystem& fs, const QString& path) {
    const QString aside = path + QLatin1String(kCorruptSuffix) + QString::number(DateTime::nowMicrosecondsSinceEpoch());
    fs.renameNoReplace(path, aside);
    return aside;
}

// The note left beside what was set aside at the Vault folder's name, until told.
constexpr char kNoticeSuffix[] = ".notice-";
constexpr char kLinkNote[] = "link\n";
constexpr char kEntryNote[] = "entry\n";
constexpr std::size_t kMaximumNoteBytes = 64;

// Blocking: the note of `aside`, under the set-aside's own timestamp. Made new, never
// through a link; a note that cannot be written is no note (a half-written one goes).
void leaveSetAsideNote(FileSystem& fs, const QString& directory, const SetAsideEntry& aside) {
    const QString stamp = aside.path.mid(directory.size() + static_cast<qsizetype>(std::strlen(kCorruptSuffix)));
    const QString note = directory + QLatin1String(kNoticeSuffix) + stamp;
    try {
        std::unique_ptr<FileWriter> writer = fs.createFile(note);
        writer->write(QByteArrayView(aside.link ? kLinkNote : kEntryNote));
        writer->close();
        fs.flushFile(note);
    } catch (const FileSystemError&) {
        try {
            if (isRegularFile(fs, note)) fs.removeFile(note);
        } catch (const FileSystemError&) {
        }
    }
}

// Blocking: clears a Vault name for a new file. A leftover regular file goes; a link
// or anything else found there was not made by the Vault and is kept aside.
void clearName(FileSystem& fs, const QString& path) {
    const std::optional<FileStatus> entry = fs.entryStatus(path);
    if (!entry) return;
    if (entry->kind == DirectoryEntry::Kind::file) {
        fs.removeFile(path);
    } else {
        setAside(fs, path);
    }
}

// Blocking: writes a new file at a Vault name, created exclusively without
// following a link, and flushes it.
void writeNewVaultFile(FileSystem& fs, const QString& path, QByteArrayView bytes) {
    clearName(fs, path);
    std::unique_ptr<FileWriter> writer = fs.createFile(path);
    writer->write(bytes);
    writer->close();
    fs.flushFile(path);
}

// Blocking: one step. `keepCurrent` does nothing when there is no current manifest.
void runWriteStep(FileSystem& fs, const VaultPaths& paths, const QByteArray& sealed, WriteStep step) {
    switch (step) {
        case WriteStep::createDirectory:
            setAsideUnlessFolder(fs, paths.directory);
            fs.createPrivateDirectories(paths.directory);
            break;
        case WriteStep::writeNext: writeNewVaultFile(fs, paths.nextManifest, sealed); break;
        case WriteStep::removeBackup: clearName(fs, paths.backupManifest); break;
        case WriteStep::keepCurrent: {
            const std::optional<FileStatus> current = fs.entryStatus(paths.manifestFile);
            if (!current) break;
            // Only a real manifest becomes the backup; a link or the like is set aside.
            if (current->kind == DirectoryEntry::Kind::file) {
                fs.rename(paths.manifestFile, paths.backupManifest);
            } else {
                setAside(fs, paths.manifestFile);
            }
            break;
        }
        case WriteStep::commit: fs.rename(paths.nextManifest, paths.manifestFile); break;
    }
}

// Blocking: after a failure from `keepCurrent` on, puts the previous manifest back
// when only its backup is left. Its own failure is secondary: the caller reports the
// original one.
void rollBackWrite(FileSystem& fs, const VaultPaths& paths) noexcept {
    try {
        if (!fs.entryStatus(paths.manifestFile) && isRegularFile(fs, paths.backupManifest)) {
            fs.rename(paths.backupManifest, paths.manifestFile);
        }
    } catch (...) {
    }
}

// Blocking: once the rename is done the commit stands. Until the directory is
// flushed a power cut may undo the renames, which gives back the previous state
// whole; a failed flush is no reason to call the commit failed, and the next commit
// flushes again.
void flushAfterCommit(FileSystem& fs, const VaultPaths& paths) {
    try {
        fs.flushDirectory(paths.directory);
    } catch (const FileSystemError&) {
    }
}

}  // namespace

QCoro::Task<void> writeManifest(std::shared_ptr<FileSystem> fileSystem, VaultPaths paths, QByteArray sealed,
                                ManifestWriteHooks hooks) {
    // Raw pointer for the workers; `fileSystem` keeps it alive for the whole write.
    FileSystem* fs = fileSystem.get();
    if (!hooks.beforeCommit) {
        // Nothing to check between the steps: the whole write is one job, so a commit
        // costs one trip to a worker thread rather than one per step.
        auto writing = inBackground([fs, paths, sealed] {
            for (const WriteStep step : kWriteSteps) {
                try {
                    runWriteStep(*fs, paths, sealed, step);
                } catch (...) {
                    if (step == WriteStep::keepCurrent || step == WriteStep::commit) rollBackWrite(*fs, paths);
                    throw;
                }
            }
            flushAfterCommit(*fs, paths);
        });
        co_await writing;
    } else {
        hooks.beforeCommit();
        for (const WriteStep step : kWriteSteps) {
            std::exception_ptr failure;
            try {
                if (step != WriteStep::createDirectory) hooks.beforeCommit();
                auto stepping = inBackground([fs, paths, sealed, step] { runWriteStep(*fs, paths, sealed, step); });
                co_await stepping;
            } catch (...) {
                failure = std::current_exception();
            }
            if (failure) {
                if (step == WriteStep::keepCurrent || step == WriteStep::commit) {
                    auto restoring = inBackground([fs, paths] { rollBackWrite(*fs, paths); });
                    co_await restoring;
                }
                std::rethrow_exception(failure);
            }
        }
        auto flushing = inBackground([fs, paths] { flushAfterCommit(*fs, paths); });
        co_await flushing;
    }
    // The rename is the commit: from here on nothing may fail it, or a caller would
    // undo work (delete a sealed document) that the new manifest already lists.
    if (hooks.onCommitted) {
        try {
            hooks.onCommitted();
        } catch (...) {
        }
    }
}

namespace {

enum class Candidate { current, next, backup, source };

struct CandidateFile {
    Candidate kind;
    QString path;
};

// A candidate as found on disk: nothing there, damage already set aside, or its bytes.
struct Examined {
    bool present = false;
    std::optional<QByteArray> sealed;
    std::int64_t modifiedNanoseconds = 0;
};

// Blocking: reads a manifest candidate. Anything but a regular file of a manifest's
// size is set aside unopened; a FIFO, a link or a huge sparse file costs nothing.
Examined examineCandidate(FileSystem& fs, const QString& path) {
    Examined result;
    const std::optional<FileStatus> entry = fs.entryStatus(path);
    if (!entry) return result;
    result.present = true;
    result.modifiedNanoseconds = entry->modifiedNanoseconds;
    if (entry->kind != DirectoryEntry::Kind::file || entry->size > kMaximumSealedManifestBytes) {
        setAside(fs, path);
        return result;
    }
    try {
        result.sealed = readWholeFile(fs, path, kMaximumSealedManifestBytes);
    } catch (const FileSystemError& failure) {
        // Swapped for something else since it was looked at.
        if (!isDamagedEntryError(failure.osError())) throw;
        setAside(fs, path);
    }
    return result;
}

// Blocking: the live documents whose sealed file cannot be what the manifest says.
// An entry that is not a regular file is set aside, never opened; so is anything but
// a real folder at the store's name, which makes every document unavailable.
QSet<QString> unavailableDocuments(FileSystem& fs, const VaultPaths& paths, const QString& documentStore,
                                   const QStringList& ids) {
    QSet<QString> unavailable;
    const std::unique_ptr<Directory> store = openDocumentStore(fs, paths, documentStore, false);
    for (const QString& id : ids) {
        const QString name = id + QLatin1String(kDocumentFileSuffix);
        const std::optional<FileStatus> entry = store ? store->entryStatus(name) : std::nullopt;
        if (!entry) {
            unavailable.insert(id);
        } else if (entry->kind != DirectoryEntry::Kind::file) {
            store->renameNoReplace(
                name, name + QLatin1String(kCorruptSuffix) + QString::number(DateTime::nowMicrosecondsSinceEpoch()));
            unavailable.insert(id);
        } else if (entry->size < kMinimumSealedDocumentBytes || entry->size > kMaximumSealedDocumentBytes) {
            unavailable.insert(id);
        }
    }
    return unavailable;
}

bool isSealedDocumentName(const QString& name, QString* id) {
    const QLatin1String suffix(kDocumentFileSuffix);
    if (!name.endsWith(suffix)) return false;
    const QString stem = name.chopped(suffix.size());
    if (stem.size() != 32) return false;
    for (const QChar c : stem) {
        if (!((c >= u'0' && c <= u'9') || (c >= u'a' && c <= u'f'))) return false;
    }
    *id = stem;
    return true;
}

// Blocking: whether a manifest was ever set aside as damaged in the Vault directory.
bool holdsSetAsideManifest(FileSystem& fs, const VaultPaths& paths) {
    const QString prefix = QLatin1String(kManifestFileName) + QLatin1String(kCorruptSuffix);
    for (const DirectoryEntry& entry : fs.listDirectory(paths.directory)) {
        if (entry.name.startsWith(prefix)) return true;
    }
    return false;
}

}  // namespace

std::optional<SetAsideEntry> setAsideUnlessFolder(FileSystem& fs, const QString& directory) {
    const std::optional<FileStatus> entry = fs.entryStatus(directory);
    if (!entry || entry->kind == DirectoryEntry::Kind::directory) return std::nullopt;
    SetAsideEntry aside;
    aside.path = setAside(fs, directory);
    // Told apart for the notice only; the entry itself is never opened.
    aside.link = QFileInfo(aside.path).isSymLink();
    leaveSetAsideNote(fs, directory, aside);
    fs.flushDirectory(parentPath(directory));
    return aside;
}

std::vector<SetAsideEntry> takeSetAsideNotes(FileSystem& fs, const QString& directory) {
    const QString parent = parentPath(directory);
    const QString prefix = QFileInfo(directory).fileName() + QLatin1String(kNoticeSuffix);
    std::vector<DirectoryEntry> entries;
    try {
        entries = fs.listDirectory(parent);
    } catch (const FileSystemError&) {
        return {};
    }
    std::vector<std::pair<std::int64_t, SetAsideEntry>> found;
    for (const DirectoryEntry& entry : entries) {
        if (entry.kind != DirectoryEntry::Kind::file || !entry.name.startsWith(prefix)) continue;
        const QString stamp = entry.name.mid(prefix.size());
        bool number = false;
        const std::int64_t time = stamp.toLongLong(&number);
        if (!number || stamp.isEmpty() || !std::all_of(stamp.begin(), stamp.end(), [](QChar c) { return c.isDigit(); }))
            continue;
        const QString note = joinPath(parent, entry.name);
        SetAsideEntry aside;
        try {
            if (!isRegularFile(fs, note)) continue;
            aside.link = fs.readStoredFile(note, kMaximumNoteBytes) == QByteArrayView(kLinkNote);
            fs.removeFile(note);
        } catch (const FileSystemError&) {
            continue;
        }
        aside.path = directory + QLatin1String(kCorruptSuffix) + stamp;
        found.emplace_back(time, std::move(aside));
    }
    std::stable_sort(found.begin(), found.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
    std::vector<SetAsideEntry> result;
    for (auto& [time, aside] : found) result.push_back(std::move(aside));
    return result;
}

bool isDamagedEntryError(std::optional<int> osError) {
    return osError == ELOOP || osError == EINVAL || osError == EFBIG || osError == EISDIR || osError == ENXIO;
}

QByteArray readWholeFile(FileSystem& fs, const QString& path, std::int64_t maxBytes) {
    return fs.readStoredFile(path, static_cast<std::size_t>(maxBytes));
}

QCoro::Task<std::optional<ManifestLoad>> loadManifest(std::shared_ptr<FileSystem> fileSystem, VaultPaths paths,
                                                      QString vaultId, const SecretBytes& key, QString documentStore,
                                                      bool cloudCopyMayExist) {
    FileSystem* fs = fileSystem.get();
    const std::vector<CandidateFile> candidates = {{Candidate::current, paths.manifestFile},
                                                   {Candidate::next, paths.nextManifest},
                                                   {Candidate::backup, paths.backupManifest},
                                                   {Candidate::source, paths.sourceManifest(vaultId)}};
    const QByteArray label = manifestAad(vaultId);
    auto checkingFolder = inBackground([fs, directory = paths.directory] { setAsideUnlessFolder(*fs, directory); });
    co_await checkingFolder;
    bool damageSeen = false;
    bool currentDamaged = false;

    for (std::size_t index = 0; index < candidates.size(); ++index) {
        const CandidateFile& candidate = candidates[index];
        const QString path = candidate.path;
        auto reading = inBackground([fs, path] { return examineCandidate(*fs, path); });
        const Examined examined = co_await reading;
        if (!examined.present) continue;
        std::optional<VaultManifest> manifest;
        if (examined.sealed) {
            try {
                manifest = parseManifest(open(*examined.sealed, key, label), vaultId);
            } catch (const VaultCorruptException&) {
                if (candidate.kind == Candidate::current) currentDamaged = true;
            }
        }
        if (!manifest) {
            damageSeen = true;
            continue;
        }

        ManifestLoad load;
        // A lost or damaged document file costs that document only: the newest
        // manifest that opens is used whatever its files, so no later change is lost
        // to an older manifest.
        QStringList live;
        for (const VaultDocumentRecord& document : manifest->documents) {
            if (!document.deleted) live.append(document.id);
        }
        auto checking = inBackground(
            [fs, paths, documentStore, live] { return unavailableDocuments(*fs, paths, documentStore, live); });
        load.unavailableDocuments = co_await checking;

        // What every manifest that opens says of the documents: a sealed file that
        // none of them lists is no document the Vault knows of.
        // A document live in an older manifest only (the backup, the source) was
        // deleted since; one live in a next manifest may be about to be listed again.
        const auto note = [&load](const VaultManifest& listing, bool newer) {
            for (const VaultDocumentRecord& document : listing.documents) {
                load.listedDocuments.insert(document.id);
                if (newer && !document.deleted) load.liveDocuments.insert(document.id);
            }
        };
        note(*manifest, true);
        bool othersOpened = true;
        for (std::size_t other = index + 1; other < candidates.size(); ++other) {
            const QString otherPath = candidates[other].path;
            auto examining = inBackground([fs, otherPath] { return examineCandidate(*fs, otherPath); });
            const Examined found = co_await examining;
            if (!found.present) continue;
            try {
                if (!found.sealed) throw VaultCorruptException();
                note(parseManifest(open(*found.sealed, key, label), vaultId),
                     candidates[other].kind == Candidate::next);
            } catch (const VaultCorruptException&) {
                othersOpened = false;
            }
        }
        // A manifest set aside as damaged, now or at an earlier unlock, may have listed
        // anything.
        auto lookingAside = inBackground([fs, paths] { return holdsSetAsideManifest(*fs, paths); });
        const bool setAsideSeen = co_await lookingAside;
        load.complete = candidate.kind == Candidate::current && !damageSeen && othersOpened && !setAsideSeen;

        if (candidate.kind != Candidate::current) {
            const QByteArray chosen = *examined.sealed;
            const bool dropNext =
                candidate.kind == Candidate::next && documentStore != QLatin1String(kDefaultDocumentStore);
            const bool moveDamagedAside = currentDamaged;
            // The candidate stays where it is until the current file is whole again, so
            // a crash during the repair leaves it for the next load.
            auto repairing = inBackground([fs, paths, chosen, dropNext, moveDamagedAside] {
                repairCurrentManifest(*fs, paths, chosen, moveDamagedAside);
                if (dropNext) fs->removeFile(paths.nextManifest);
            });
            try {
                co_await repairing;
            } catch (const FileSystemError& failure) {
                // What was read is whole: the Vault opens from it, and its changes wait
                // until the repair can be written (the repository tries again first).
                load.pendingRepair = chosen;
                load.repairError = failure.osError();
                load.complete = false;
            }
        }
        // An older manifest may be behind the account's cloud copy, which is then
        // restored first. A Vault kept on this device only has no other copy: the
        // newest manifest found is its state, and waiting for a restore would refuse
        // every change for ever.
        switch (candidate.kind) {
            case Candidate::current: manifest->restoreRequired = false; break;
            case Candidate::next:
                manifest->restoreRequired = cloudCopyMayExist && documentStore == QLatin1String(kDefaultDocumentStore);
                break;
            case Candidate::backup:
            case Candidate::source: manifest->restoreRequired = cloudCopyMayExist; break;
        }
        load.manifest = std::move(*manifest);
        co_return load;
    }
    if (damageSeen) throw VaultCorruptException();
    if (cloudCopyMayExist) co_return std::nullopt;

    // No manifest of any kind and no account to restore from: the creation stopped
    // between the device record and its first manifest, or every manifest was lost.
    // An empty one is written; the sealed documents still in the store come back as
    // recovered ones.
    auto writing = writeManifest(fileSystem, paths, encodeManifest(vaultId, key, {}, {}), {});
    co_await writing;
    co_return ManifestLoad();
}

void repairCurrentManifest(FileSystem& fs, const VaultPaths& paths, const QByteArray& sealed, bool setAsideCurrent) {
    const QString copy = paths.manifestFile + QLatin1String(kRepairSuffix);
    try {
        writeNewVaultFile(fs, copy, sealed);
    } catch (...) {
        try {
            if (isRegularFile(fs, copy)) fs.removeFile(copy);
        } catch (...) {
        }
        throw;
    }
    if (setAsideCurrent && fs.entryStatus(paths.manifestFile)) setAside(fs, paths.manifestFile);
    fs.rename(copy, paths.manifestFile);
    fs.flushDirectory(paths.directory);
}

std::optional<QSet<QString>> documentsListedOnDisk(FileSystem& fs, const VaultPaths& paths, const QString& vaultId,
                                                   const SecretBytes& key) {
    QSet<QString> listed;
    std::unique_ptr<Directory> folder;
    try {
        folder = fs.openDirectory(paths.directory);
    } catch (const FileSystemError& failure) {
        if (failure.osError() == ENOENT) return listed;
        return std::nullopt;
    }
    const QString current = QLatin1String(kManifestFileName);
    for (const QString& name :
         {current, current + QLatin1String(kNextSuffix), current + QLatin1String(kBackupSuffix)}) {
        try {
            const QByteArray sealed =
                folder->readStoredFile(name, static_cast<std::size_t>(kMaximumSealedManifestBytes));
            const VaultManifest manifest = parseManifest(open(sealed, key, manifestAad(vaultId)), vaultId);
            for (const VaultDocumentRecord& document : manifest.documents) listed.insert(document.id);
            // A whole current manifest is what every load uses: a next one beside it is
            // a commit that did not happen (one refused just now, say), a backup the
            // state before.
            if (name == current) return listed;
        } catch (const FileSystemError& failure) {
            if (failure.osError() == ENOENT) continue;
            // The current manifest unread may list anything. Without one, a next or
            // backup manifest that cannot be read is none a load uses.
            if (name == current) return std::nullopt;
        } catch (const VaultCorruptException&) {
            // A damaged current manifest may have listed anything (and the file is then
            // what an unlock finds again).
            if (name == current) return std::nullopt;
        }
    }
    return listed;
}

DocumentStoreSweep sweepDocumentStore(FileSystem& fs, const VaultPaths& paths, const QString& documentStore,
                                      const QString& vaultId, const SecretBytes& key, const ManifestLoad& load,
                                      std::int64_t startedNanoseconds) {
    DocumentStoreSweep sweep;
    try {
        // Only inside the store this opened itself: a link at its name was set aside.
        const std::unique_ptr<Directory> store = openDocumentStore(fs, paths, documentStore, false);
        if (!store) return sweep;
        // What the manifest on disk says now, read once before the first removal: the
        // load may be old by then (a run stopped between the two while another program
        // committed), and a file goes only while the Vault still has it deleted.
        std::optional<std::optional<VaultManifest>> now;
        const auto stillDeleted = [&](const QString& id) {
            if (!now) {
                now.emplace();
                try {
                    const std::unique_ptr<Directory> folder = fs.openDirectory(paths.directory);
                    const QByteArray sealed = folder->readStoredFile(
                        QLatin1String(kManifestFileName), static_cast<std::size_t>(kMaximumSealedManifestBytes));
                    now->emplace(parseManifest(open(sealed, key, manifestAad(vaultId)), vaultId));
                } catch (const FileSystemError&) {
                } catch (const VaultCorruptException&) {
                }
            }
            const VaultDocumentRecord* record = *now ? (*now)->documents.find(id) : nullptr;
            return record && record->deleted;
        };
        for (const DirectoryEntry& entry : store->list()) {
            QString id;
            if (!isSealedDocumentName(entry.name, &id) || load.liveDocuments.contains(id)) continue;
            const std::optional<FileStatus> status = store->entryStatus(entry.name);
            if (!status || status->kind != DirectoryEntry::Kind::file) continue;
            if (load.listedDocuments.contains(id)) {
                // Deleted (or replaced) while its file outlived the unlink. It goes only
                // when what was read is the whole story: the newest manifest says so and
                // no manifest that could say otherwise was lost.
                const VaultDocumentRecord* record = load.manifest.documents.find(id);
                if (load.complete && record && record->deleted && stillDeleted(id)) {
                    try {
                        store->removeFile(entry.name);
                        ++sweep.removed;
                    } catch (const FileSystemError&) {
                    }
                }
                continue;
            }
            // A file written since the unlock began may belong to work under way.
            if (status->size < kMinimumSealedDocumentBytes || status->size > kMaximumSealedDocumentBytes ||
                status->modifiedNanoseconds >= startedNanoseconds) {
                continue;
            }
            QByteArray sealed;
            try {
                sealed = store->readStoredFile(entry.name, static_cast<std::size_t>(kMaximumSealedDocumentBytes));
            } catch (const FileSystemError&) {
                continue;
            }
            try {
                SecretBytes plaintext = open(sealed, key, documentAad(vaultId, id));
                const bool pdf = plaintext.size() >= static_cast<std::size_t>(kMinimumPdfBytes) &&
                                 std::memcmp(plaintext.data(), kPdfSignature, 5) == 0;
                plaintext.wipe();
                if (pdf) sweep.recoverable.emplace_back(id, status->modifiedNanoseconds);
            } catch (const VaultCorruptException&) {
                // Damaged, or another Vault's: kept as it is.
            }
        }
    } catch (const FileSystemError&) {
    }
    std::sort(sweep.recoverable.begin(), sweep.recoverable.end(), [](const auto& a, const auto& b) {
        return a.second < b.second || (a.second == b.second && a.first < b.first);
    });
    return sweep;
}

std::unique_ptr<Directory> openDocumentStore(FileSystem& fs, const VaultPaths& paths, const QString& store,
                                             bool create) {
    std::unique_ptr<Directory> vault;
    try {
        vault = fs.openDirectory(paths.directory);
    } catch (const FileSystemError& failure) {
        if (failure.osError() != ENOENT) throw;
        if (!create) return nullptr;
        fs.createPrivateDirectories(paths.directory);
        vault = fs.openDirectory(paths.directory);
    }
    std::optional<FileStatus> entry = vault->entryStatus(store);
    if (entry && entry->kind != DirectoryEntry::Kind::directory) {
        // Not the Vault's: a link would lead every read, write and removal elsewhere.
        vault->renameNoReplace(
            store, store + QLatin1String(kCorruptSuffix) + QString::number(DateTime::nowMicrosecondsSinceEpoch()));
        vault->flush();
        entry.reset();
    }
    if (!entry && !create) return nullptr;
    std::unique_ptr<Directory> opened = vault->openDirectory(store, create);
    if (!entry) vault->flush();
    return opened;
}

DocumentFile DocumentFile::of(const QString& path) {
    const QString storePath = parentPath(path);
    return {VaultPaths(parentPath(storePath)), storePath.section(QLatin1Char('/'), -1),
            path.section(QLatin1Char('/'), -1)};
}

QByteArray readDocumentFile(FileSystem& fs, const QString& documentFile, std::int64_t maxBytes) {
    const DocumentFile file = DocumentFile::of(documentFile);
    const std::unique_ptr<Directory> store = openDocumentStore(fs, file.paths, file.store, false);
    if (!store) throw FileSystemError(QStringLiteral("No se pudo leer el archivo"), documentFile, ENOENT);
    return store->readStoredFile(file.name, static_cast<std::size_t>(maxBytes));
}

bool holdsDocumentFile(FileSystem& fs, const QString& documentFile) {
    const DocumentFile file = DocumentFile::of(documentFile);
    const std::unique_ptr<Directory> store = openDocumentStore(fs, file.paths, file.store, false);
    if (!store) return false;
    const std::optional<FileStatus> entry = store->entryStatus(file.name);
    return entry && entry->kind == DirectoryEntry::Kind::file;
}

void removeDocumentFile(FileSystem& fs, const QString& documentFile) {
    const DocumentFile file = DocumentFile::of(documentFile);
    const std::unique_ptr<Directory> store = openDocumentStore(fs, file.paths, file.store, false);
    if (!store) return;
    const std::optional<FileStatus> entry = store->entryStatus(file.name);
    if (entry && entry->kind == DirectoryEntry::Kind::file) store->removeFile(file.name);
}

namespace {
int stopAtFirstFile(const char*, const struct stat*, int type, struct FTW*) {
    // Directories are walked into; anything else (files, links, sockets, entries
    // that could not be examined) means the directory is not empty of files.
    return type == FTW_D || type == FTW_DP ? 0 : 1;
}
}  // namespace

bool hasLocalVaultFiles(const QString& directory) {
    const QByteArray path = QFile::encodeName(directory);
    struct stat info {};
    if (::lstat(path.constData(), &info) != 0) return false;
    if (!S_ISDIR(info.st_mode)) return true;
    return ::nftw(path.constData(), stopAtFirstFile, 16, FTW_PHYS) == 1;
}

}  // namespace vault

}  // namespace quorvel
