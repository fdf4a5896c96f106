#pragma once
// The disk half of loading the library: choosing the index among the candidates,
// putting back or dropping parked files, dropping documents whose file is gone and
// adopting orphan files. Blocking; runs on a worker thread.

#include <QList>
#include <QStringList>

#include "app/core/file_system.h"
#include "app/data/library_document.h"
#include "app/data/library_folder.h"
#include "app/data/library_paths.h"

namespace quorvel {

struct LibraryScan {
    enum class Source { none, index, next, backup };
    Source source = Source::none;
    int sourceVersion = 0;
    QList<LibraryDocument> documents;
    QList<LibraryFolder> folders;
    // Index files that failed to parse, to be set aside under a ".corrupt-" name.
    QStringList setAside;
    // Something had to be repaired: a notice is due.
    bool recovered = false;
    // The index must be written again.
    bool rewrite = false;
    // The values come from the backup copy, at this load or at an earlier one whose
    // mark is still on disk.
    bool fromBackup = false;
    // The mark of an earlier load from the backup is on disk.
    bool fromBackupMarked = false;
};

// Creates "documents" when missing, then runs the load's steps up to the rewrite.
// An unsupported index version, a read failure (other than damaged content), or a
// failure to list, hash, move or delete ends it with that failure.
LibraryScan scanLibrary(FileSystem& fileSystem, const LibraryPaths& paths);

}  // namespace quorvel
