#pragma once
// Writing a new output file: the one way the application writes a file it
// produces (a page tool's result, an edited copy, a conversion, a PDF made from
// images, a copy the user saves). Nothing that exists is ever written over.
//
// How a write goes:
//   1. The destination's parent directory is made, with missing ancestors.
//   2. The bytes go to a partial file beside the destination,
//          "<destination>.partial-<microseconds since the epoch>-<random 0..2^32-1>"
//      created exclusively (a clash, a link included, fails the write), so it lies
//      in the same directory and the final rename never crosses a volume.
//   3. The partial file is flushed to the disk.
//   4. Nothing may be at the destination (links are not followed).
//   5. The partial file is renamed to the destination with a rename that cannot
//      replace (renameat2 RENAME_NOREPLACE, or link + unlink where the file system
//      lacks it). A file that appeared since step 4 survives untouched.
// A destination found in step 4 or 5 fails with the caller's "already exists"
// message (a FileSystemError with the destination path and EEXIST). On any
// failure the partial file this call created is removed and the first error is
// raised; when that removal fails, its error is raised instead. Directories made
// in step 1 stay. The destination itself is touched only by the final rename.
//
// Every call is blocking: call it from a worker thread, never the event loop.
//
// A typical user checks the destination before its work, so an existing one is
// refused before anything is read, and writes at the end:
//     ensureNoEntryAt(outputPath, kExists);
//     ... read, edit ...
//     writeNewFile(outputPath, QByteArrayView(bytes.data(), qsizetype(bytes.size())), kExists);

#include <QByteArrayView>
#include <QString>
#include <cstdint>
#include <functional>

#include "app/core/file_system.h"

namespace quorvel {

// True when anything is at the path: a file, a directory, a link (dangling ones
// included; links are not followed). A path whose parent is missing or not a
// directory holds nothing. Other failures to look (no permission) are
// FileSystemErrors with the path and the error number.
bool entryExistsAt(const QString& path);

// Throws FileSystemError(existsMessage, path, EEXIST) when entryExistsAt(path).
void ensureNoEntryAt(const QString& path, const QString& existsMessage);

// The partial file name for a destination, with the current time and a fresh
// random number from the system's secure source.
QString partialFileName(const QString& destination);
QString partialFileName(const QString& destination, std::int64_t microsecondsSinceEpoch, std::uint32_t random);

// Writes `bytes` as a new file at `destination` by the steps above. The new file
// is readable and writable by its owner only. `fileSystem` is the disk; tests pass
// one that fails or races chosen steps.
void writeNewFile(const QString& destination, QByteArrayView bytes, const QString& existsMessage,
                  FileSystem& fileSystem = *localFileSystem());

// The same for a copy of the file at `source`, read in chunks (files of any size).
// A failure to read the source fails the write like any other step.
void copyAsNewFile(const QString& source, const QString& destination, const QString& existsMessage,
                   FileSystem& fileSystem = *localFileSystem());

// The same protocol for contents too large to hold at once: `produce` writes them
// piece by piece into the partial file. A failure it throws removes the partial
// file and passes on, as any other failure does.
void writeNewFileStreamed(const QString& destination, const QString& existsMessage,
                          const std::function<void(FileWriter&)>& produce, FileSystem& fileSystem = *localFileSystem());

// Copies `source` over `target`, a file the user chose to replace in a save dialog:
// the bytes go to a new partial sibling, are flushed and only then renamed over the
// target, so a failed copy leaves the old file as it was (never a truncated one). The
// replaced file keeps its permissions; a link is followed to the file it names, which
// gets the copy, and stays a link (a loop of links fails).
void copyReplacingChosenFile(const QString& source, const QString& target);

}  // namespace quorvel
