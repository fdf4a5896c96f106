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
#include <vector>

namespace quorvel {

struct DirectoryEntry {
    enum class Kind { file, directory, other };
    QString name;
    Kind kind = Kind::other;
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
    // Entries directly inside the directory, without "." and "..", in no set order.
    virtual std::vector<DirectoryEntry> listDirectory(const QString& path) = 0;
    virtual std::int64_t lastModifiedMicrosecondsSinceEpoch(const QString& path) = 0;

    // ---- writing: each call is one step that a crash can follow ----
    virtual void createDirectories(const QString& path) = 0;
    // Creates or truncates the file and writes the bytes; nothing is flushed.
    virtual void writeFile(const QString& path, QByteArrayView bytes) = 0;
    // Makes the file's data durable.
    virtual void flushFile(const QString& path) = 0;
    // Makes the directory's entries (creations, renames, removals) durable.
    virtual void flushDirectory(const QString& path) = 0;
    // Renames, replacing an existing file at `to`.
    virtual void rename(const QString& from, const QString& to) = 0;
    virtual void removeFile(const QString& path) = 0;
};

// The operating system's file system.
std::shared_ptr<FileSystem> localFileSystem();

// "a/b" joined with "c" as "a/b/c".
QString joinPath(const QString& directory, const QString& name);
// The directory part of a path ("." when it has none).
QString parentPath(const QString& path);

}  // namespace quorvel
