#pragma once
// The commit protocol of the index: a crash at any moment leaves "library.json",
// or a complete and flushed "library.json.next", or "library.json.bak".

#include <QByteArray>
#include <QByteArrayView>
#include <QCoroTask>
#include <QString>
#include <functional>
#include <memory>

#include "app/core/file_system.h"
#include "app/data/library_paths.h"

namespace quorvel {

struct IndexCommitHooks {
    // Called between the steps on the event loop; throwing aborts the write with
    // that exception.
    std::function<void()> beforeCommit;
    // Called once the new index is in place.
    std::function<void()> onCommitted;
};

// Writes `text` as the new index:
//   1. create the root; 2. guard; 3. write and flush "library.json.next"; 4. guard;
//   5. delete "library.json.bak"; 6. guard; 7. guard, rename "library.json" to
//   "library.json.bak" when it exists; 8. guard, rename the next file to
//   "library.json" and flush the directory; 9. onCommitted.
// When a step from 7 on fails and only the backup is left, it is renamed back.
// File steps run on a worker thread; the guards on the calling (event-loop) thread.
QCoro::Task<void> commitLibraryIndex(std::shared_ptr<FileSystem> fileSystem, LibraryPaths paths, QByteArray text,
                                     IndexCommitHooks hooks);

// One of the library's small files, written whole: beside it as "<file>.next", flushed,
// renamed over it, the root flushed; a crash leaves it whole or as it was. Whatever else
// stands at the next file's name (a folder, a FIFO, a link) is moved aside as it is,
// never followed. Blocking.
void writeLibraryFileWhole(FileSystem& fs, const LibraryPaths& paths, const QString& file, QByteArrayView bytes);

}  // namespace quorvel
