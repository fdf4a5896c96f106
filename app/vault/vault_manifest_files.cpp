#include "app/vault/vault_manifest_files.h"

#include <QFile>
#include <ftw.h>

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

QString VaultPaths::documentsDirectoryFor(const QString& store) const { return joinPath(directory, store); }

QString VaultPaths::documentFileInStore(const QString& store, const QString& documentId) const {
    return joinPath(documentsDirectoryFor(store), documentId + QLatin1String(vault::kDocumentFileSuffix));
}

namespace vault {

// Tasks are made in statements of their own and awaited by name (see background.h).

namespace {

// The file steps of a manifest write, in order.
enum class WriteStep { createDirectory, writeNext, removeBackup, keepCurrent, commit };
constexpr WriteStep kWriteSteps[] = {WriteStep::createDirectory, WriteStep::writeNext, WriteStep::removeBackup,
                                     WriteStep::keepCurrent, WriteStep::commit};

// Blocking: one step. `keepCurrent` does nothing when there is no current manifest.
void runWriteStep(FileSystem& fs, const VaultPaths& paths, const QByteArray& sealed, WriteStep step) {
    switch (step) {
        case WriteStep::createDirectory: fs.createDirectories(paths.directory); break;
        case WriteStep::writeNext:
            fs.writeFile(paths.nextManifest, sealed);
            fs.flushFile(paths.nextManifest);
            break;
        case WriteStep::removeBackup:
            if (fs.isFile(paths.backupManifest)) fs.removeFile(paths.backupManifest);
            break;
        case WriteStep::keepCurrent:
            if (fs.isFile(paths.manifestFile)) fs.rename(paths.manifestFile, paths.backupManifest);
            break;
        case WriteStep::commit: fs.rename(paths.nextManifest, paths.manifestFile); break;
    }
}

// Blocking: after a failure from `keepCurrent` on, puts the previous manifest back
// when only its backup is left. Its own failure is secondary: the caller reports the
// original one.
void rollBackWrite(FileSystem& fs, const VaultPaths& paths) noexcept {
    try {
        if (!fs.isFile(paths.manifestFile) && fs.isFile(paths.backupManifest)) {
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

// None when the file does not exist; a file that exists but cannot be read fails.
std::optional<QByteArray> readIfPresent(FileSystem& fs, const QString& path) {
    if (!fs.isFile(path)) return std::nullopt;
    return readWholeFile(fs, path);
}

}  // namespace

QByteArray readWholeFile(FileSystem& fs, const QString& path) {
    const std::optional<FileStatus> status = fs.status(path);
    const auto expected = static_cast<std::size_t>(status ? std::max<std::int64_t>(status->size, 0) : 0);
    QByteArray bytes(static_cast<qsizetype>(expected), Qt::Uninitialized);
    const std::size_t read = fs.readFileInto(path, reinterpret_cast<std::uint8_t*>(bytes.data()), expected);
    if (read <= expected) {
        bytes.truncate(static_cast<qsizetype>(read));
        return bytes;
    }
    // It grew since its status was taken: read it as it is now.
    bytes.clear();
    fs.readFileChunks(path, [&bytes](QByteArrayView chunk) { bytes.append(chunk); });
    return bytes;
}

QCoro::Task<std::optional<VaultManifest>> loadManifest(std::shared_ptr<FileSystem> fileSystem, VaultPaths paths,
                                                       QString vaultId, const SecretBytes& key,
                                                       QString documentStore) {
    FileSystem* fs = fileSystem.get();
    const std::vector<CandidateFile> candidates = {{Candidate::current, paths.manifestFile},
                                                   {Candidate::next, paths.nextManifest},
                                                   {Candidate::backup, paths.backupManifest},
                                                   {Candidate::source, paths.sourceManifest(vaultId)}};
    const QByteArray label = manifestAad(vaultId);
    bool damageSeen = false;
    std::optional<QByteArray> currentBytes;

    for (const CandidateFile& candidate : candidates) {
        const QString path = candidate.path;
        auto reading = inBackground([fs, path] { return readIfPresent(*fs, path); });
        std::optional<QByteArray> sealed = co_await reading;
        if (!sealed) continue;
        if (candidate.kind == Candidate::current) currentBytes = sealed;

        std::optional<VaultManifest> manifest;
        try {
            manifest = parseManifest(open(*sealed, key, label), vaultId);
        } catch (const VaultCorruptException&) {
            damageSeen = true;
            continue;
        }
        // A live record whose sealed file is gone is damage too: an older manifest
        // may still have all of its documents.
        std::vector<QString> files;
        for (const VaultDocumentRecord& document : manifest->documents) {
            if (!document.deleted) files.push_back(paths.documentFileInStore(documentStore, document.id));
        }
        auto checking = inBackground([fs, files] {
            for (const QString& file : files) {
                if (!fs->isFile(file)) return false;
            }
            return true;
        });
        if (!co_await checking) {
            damageSeen = true;
            continue;
        }

        if (candidate.kind != Candidate::current) {
            const QString aside = paths.corruptManifest(DateTime::nowMicrosecondsSinceEpoch());
            const QByteArray chosen = *sealed;
            const std::optional<QByteArray> damaged = currentBytes;
            const bool dropNext = candidate.kind == Candidate::next &&
                                  documentStore != QLatin1String(kDefaultDocumentStore);
            // The candidate stays where it is until the current file is whole again, so
            // a crash during the repair leaves it for the next load.
            auto repairing = inBackground([fs, paths, aside, chosen, damaged, dropNext] {
                if (damaged) {
                    fs->writeFile(aside, *damaged);
                    fs->flushFile(aside);
                }
                fs->writeFile(paths.manifestFile, chosen);
                fs->flushFile(paths.manifestFile);
                fs->flushDirectory(paths.directory);
                if (dropNext) fs->removeFile(paths.nextManifest);
            });
            co_await repairing;
        }
        switch (candidate.kind) {
            case Candidate::current: manifest->restoreRequired = false; break;
            case Candidate::next:
                manifest->restoreRequired = documentStore == QLatin1String(kDefaultDocumentStore);
                break;
            case Candidate::backup:
            case Candidate::source: manifest->restoreRequired = true; break;
        }
        co_return manifest;
    }
    if (damageSeen) throw VaultCorruptException();
    co_return std::nullopt;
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
