#pragma once
// The file-system seam. Every write of the application's stores goes through a
// FileSystem, so tests can fail any single step or cut the power after it
// (FaultInjectingFileSystem).
//
// Calls are blocking and may run on a worker thread (one call at a time per store).
// Failures are FileSystemErrors carrying the path and the OS error number.

#include <QByteArray>
#include <QByteArrayView>
#include <QString>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

namespace quorvel {

struct DirectoryEntry {
    enum class Kind { file, directory, other };
    QString name;
    Kind kind = Kind::other;
};

// What `status` tells of a path (following links). Times in nanoseconds since the epoch.
struct FileStatus {
    DirectoryEntry::Kind kind = DirectoryEntry::Kind::other;
    std::int64_t size = 0;
    std::int64_t modifiedNanoseconds = 0;
    // The last change of the entry itself (contents, permissions, links, renames).
    std::int64_t statusChangedNanoseconds = 0;
    bool operator==(const FileStatus&) const = default;
};

// A file being written piece by piece, for contents too large to hold in memory.
// Used by one thread at a time.
class FileWriter {
public:
    virtual ~FileWriter() = default;
    virtual void write(QByteArrayView bytes) = 0;
    // Asks the system to start putting the bytes written so far on the disk, without
    // waiting: a large file written in parts then reaches the disk while the next parts
    // are made, and the flush that follows has less left to wait for. Promises nothing
    // (only a flush makes data durable), so it may do nothing.
    virtual void startWriteback() {}
    // Closes the file, reporting a write error that only shows at close. Nothing is
    // flushed. A writer dropped without `close` closes quietly.
    virtual void close() = 0;
};

// A folder opened once and then worked in by the names of its entries: what is done
// inside it stays inside it, even when a link or another folder takes its name
// meanwhile. Names are single entries, never paths. Used by one thread at a time.
class Directory {
public:
    virtual ~Directory() = default;
    // The path it was opened at, for messages.
    virtual QString path() const = 0;
    // Entries directly inside, without "." and ".."; a link, like anything but a
    // regular file or a folder, is `other`.
    virtual std::vector<DirectoryEntry> list() = 0;
    // What is at the name itself, without following a link; none when nothing is.
    virtual std::optional<FileStatus> entryStatus(const QString& name) = 0;
    // As FileSystem::readStoredFile.
    virtual QByteArray readStoredFile(const QString& name, std::size_t maxBytes) = 0;
    // As FileSystem::createFile.
    virtual std::unique_ptr<FileWriter> createFile(const QString& name) = 0;
    virtual void flushFile(const QString& name) = 0;
    // Makes this folder's entries (creations, renames, removals) durable.
    virtual void flush() = 0;
    virtual void rename(const QString& from, const QString& to) = 0;
    virtual void renameNoReplace(const QString& from, const QString& to) = 0;
    virtual void removeFile(const QString& name) = 0;
    // The folder at the name, opened without following a link (ENOTDIR or ELOOP when
    // something else is there, ENOENT when nothing is); with `create`, made first
    // (0700, as createPrivateDirectories) when nothing is there.
    virtual std::unique_ptr<Directory> openDirectory(const QString& name, bool create) = 0;
};

class FileSystem {
public:
    virtual ~FileSystem() = default;

    // ---- reading ----
    // True when the path names a regular file (following links).
    virtual bool isFile(const QString& path) = 0;
    virtual bool isDirectory(const QString& path) = 0;
    virtual QByteArray readFile(const QString& path) = 0;
    // Streams the file's bytes in chunks; for hashing files of any size.
    virtual void readFileChunks(const QString& path, const std::function<void(QByteArrayView)>& sink) = 0;
    // Reads the file straight into `buffer`, for large files of a known size that must
    // not be copied twice (and whose only copy the caller owns and wipes). Returns the
    // number of bytes read, or `size + 1` when the file holds more than `size` bytes.
    virtual std::size_t readFileInto(const QString& path, std::uint8_t* buffer, std::size_t size);
    // Entries directly inside the directory, without "." and "..", in no set order.
    virtual std::vector<DirectoryEntry> listDirectory(const QString& path) = 0;
    virtual std::int64_t lastModifiedMicrosecondsSinceEpoch(const QString& path) = 0;
    // None when nothing exists at the path.
    virtual std::optional<FileStatus> status(const QString& path) = 0;
    // What is at the path itself, without following a link: a link, a FIFO, a socket
    // or a device is `other`. None when nothing is there.
    virtual std::optional<FileStatus> entryStatus(const QString& path);
    // Reads a file the application keeps in its own folders, which it must not trust:
    // a link is never followed (ELOOP), a FIFO or device is never waited on, anything
    // but a regular file is refused on the opened descriptor (EINVAL), and a file of
    // more than `maxBytes` is refused before any of it is read (EFBIG). ENOENT when
    // nothing is there. Failures are FileSystemErrors with those error numbers.
    virtual QByteArray readStoredFile(const QString& path, std::size_t maxBytes);
    // The folder at the path, opened without following a link at its last part
    // (ENOTDIR or ELOOP when something else is there, ENOENT when nothing is), to work
    // inside it by entry names. A file system without descriptors works through its
    // own path calls, checking what is at each name first.
    virtual std::unique_ptr<Directory> openDirectory(const QString& path);

    // ---- writing: each call is one step that a crash can follow ----
    virtual void createDirectories(const QString& path) = 0;
    // The same for folders only their owner may enter: each one made is mode 0700,
    // whatever the process's umask.
    virtual void createPrivateDirectories(const QString& path) { createDirectories(path); }
    // Creates or truncates the file and writes the bytes; nothing is flushed. Never
    // writes through a link nor into anything but a regular file.
    virtual void writeFile(const QString& path, QByteArrayView bytes) = 0;
    // Creates a new file, readable and writable by its owner only (0600 whatever the
    // umask), failing (EEXIST) when anything, a link included, is at the path. The
    // whole write, up to `close`, is one step.
    virtual std::unique_ptr<FileWriter> createFile(const QString& path) = 0;
    // Makes the file's data durable.
    virtual void flushFile(const QString& path) = 0;
    // Makes the directory's entries (creations, renames, removals) durable.
    virtual void flushDirectory(const QString& path) = 0;
    // Renames, replacing an existing file at `to`.
    virtual void rename(const QString& from, const QString& to) = 0;
    // Renames, failing (EEXIST) when something exists at `to`; never replaces it, not
    // even when it appears between a check and the call.
    virtual void renameNoReplace(const QString& from, const QString& to) = 0;
    virtual void removeFile(const QString& path) = 0;
};

// The operating system's file system.
std::shared_ptr<FileSystem> localFileSystem();

// "a/b" joined with "c" as "a/b/c".
QString joinPath(const QString& directory, const QString& name);
// The directory part of a path ("." when it has none).
QString parentPath(const QString& path);

}  // namespace quorvel
