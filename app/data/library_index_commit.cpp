#include "app/data/library_index_commit.h"

#include "app/core/background.h"
#include "app/core/date_time.h"

namespace quorvel {

// Tasks are made in statements of their own and awaited by name (see background.h).
QCoro::Task<void> commitLibraryIndex(std::shared_ptr<FileSystem> fileSystem, LibraryPaths paths, QByteArray text,
                                     IndexCommitHooks hooks) {
    const auto guard = [&hooks] {
        if (hooks.beforeCommit) hooks.beforeCommit();
    };
    // Raw pointer for the worker lambdas; `fileSystem` keeps it alive for the whole commit.
    FileSystem* fs = fileSystem.get();

    auto creating = inBackground([fs, paths] { fs->createDirectories(paths.root); });
    co_await creating;
    guard();
    auto writing = inBackground([fs, paths, text] {
        fs->writeFile(paths.nextIndexFile, text);
        fs->flushFile(paths.nextIndexFile);
    });
    co_await writing;
    guard();
    auto removingBackup = inBackground([fs, paths] {
        if (fs->isFile(paths.backupIndexFile)) fs->removeFile(paths.backupIndexFile);
    });
    co_await removingBackup;
    guard();

    std::exception_ptr failure;
    try {
        auto checking = inBackground([fs, paths] { return fs->isFile(paths.indexFile); });
        if (co_await checking) {
            guard();
            auto keeping = inBackground([fs, paths] { fs->rename(paths.indexFile, paths.backupIndexFile); });
            co_await keeping;
        }
        guard();
        auto committing = inBackground([fs, paths] { fs->rename(paths.nextIndexFile, paths.indexFile); });
        co_await committing;
        if (hooks.onCommitted) hooks.onCommitted();
        // The rename is the commit; until the directory is flushed a power cut may undo it.
        auto flushing = inBackground([fs, paths] { fs->flushDirectory(paths.root); });
        co_await flushing;
    } catch (...) {
        failure = std::current_exception();
    }
    if (!failure) co_return;

    // Put the previous index back when only its backup is left. A failure here is
    // secondary: the caller must see the original one.
    try {
        auto restoring = inBackground([fs, paths] {
            if (!fs->isFile(paths.indexFile) && fs->isFile(paths.backupIndexFile)) {
                fs->rename(paths.backupIndexFile, paths.indexFile);
            }
        });
        co_await restoring;
    } catch (...) {
    }
    std::rethrow_exception(failure);
}

void writeLibraryFileWhole(FileSystem& fs, const LibraryPaths& paths, const QString& file, QByteArrayView bytes) {
    const QString next = file + QStringLiteral(".next");
    const std::optional<FileStatus> standing = fs.entryStatus(next);
    if (standing && standing->kind != DirectoryEntry::Kind::file) {
        fs.rename(next, next + QStringLiteral(".corrupt-") + QString::number(DateTime::nowMicrosecondsSinceEpoch()));
    }
    fs.writeFile(next, bytes);
    fs.flushFile(next);
    fs.rename(next, file);
    fs.flushDirectory(paths.root);
}

}  // namespace quorvel
