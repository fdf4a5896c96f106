#include "app/data/library_index_commit.h"

#include "app/core/background.h"

namespace quorvel {

QCoro::Task<void> commitLibraryIndex(std::shared_ptr<FileSystem> fileSystem, LibraryPaths paths, QByteArray text,
                                     IndexCommitHooks hooks) {
    const auto guard = [&hooks] {
        if (hooks.beforeCommit) hooks.beforeCommit();
    };
    // Raw pointer for the worker lambdas; `fileSystem` keeps it alive for the whole commit.
    FileSystem* fs = fileSystem.get();

    co_await inBackground([fs, paths] { fs->createDirectories(paths.root); });
    guard();
    co_await inBackground([fs, paths, text] {
        fs->writeFile(paths.nextIndexFile, text);
        fs->flushFile(paths.nextIndexFile);
    });
    guard();
    co_await inBackground([fs, paths] {
        if (fs->isFile(paths.backupIndexFile)) fs->removeFile(paths.backupIndexFile);
    });
    guard();

    std::exception_ptr failure;
    try {
        const bool indexExists = co_await inBackground([fs, paths] { return fs->isFile(paths.indexFile); });
        if (indexExists) {
            guard();
            co_await inBackground([fs, paths] { fs->rename(paths.indexFile, paths.backupIndexFile); });
        }
        guard();
        co_await inBackground([fs, paths] { fs->rename(paths.nextIndexFile, paths.indexFile); });
        if (hooks.onCommitted) hooks.onCommitted();
        // The rename is the commit; until the directory is flushed a power cut may undo it.
        co_await inBackground([fs, paths] { fs->flushDirectory(paths.root); });
    } catch (...) {
        failure = std::current_exception();
    }
    if (!failure) co_return;

    // Put the previous index back when only its backup is left. A failure here is
    // secondary: the caller must see the original one.
    try {
        co_await inBackground([fs, paths] {
            if (!fs->isFile(paths.indexFile) && fs->isFile(paths.backupIndexFile)) {
                fs->rename(paths.backupIndexFile, paths.indexFile);
            }
        });
    } catch (...) {
    }
    std::rethrow_exception(failure);
}

}  // namespace quorvel
