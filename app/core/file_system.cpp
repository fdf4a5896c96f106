/*
 * Provides path helpers, fallback versions of some FileSystem calls built on its other calls, and
 * the implementation for the local disk over POSIX calls. Folders come in two kinds: one goes by
 * path through a FileSystem, the other works relative to an open descriptor. System call failures
 * become FileSystemError with the errno value, except where absence is a normal answer. Opening is
 * separate from trusting: files are opened without waiting or, where stated, without following
 * links, and their kind is checked on the descriptor. Writing does not make data durable; that
 * takes flushFile for the bytes and a folder flush for the names.
 */
#include "app/core/file_system.h"

#include <QFile>
#include <algorithm>
#include <cerrno>
#include <cstring>
#include <cstdio>
#include <stdexcept>
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "app/core/descriptor.h"
#include "app/core/errors.h"
#include "app/core/secret_bytes.h"

namespace quorvel {

// "a" and "b" give "a/b", "/" and "b" give "/b", and an empty folder gives the bare name, which
// stays relative.
QString joinPath(const QString& directory, const QString& name) {
    if (directory.isEmpty()) return name;
    if (directory.endsWith(QLatin1Char('/'))) return directory + name;
    return directory + QLatin1Char('/') + name;
}

// Works on the text alone: "/a/b" gives "/a", "/a" gives "/", and "a" gives ".". The root is its
// own parent, which makeDirectories relies on to stop climbing.
QString parentPath(const QString& path) {
    const qsizetype slash = path.lastIndexOf(QLatin1Char('/'));
    if (slash < 0) return QStringLiteral(".");
    if (slash == 0) return QStringLiteral("/");
    return path.left(slash);
}

// Returns the bytes read, or `size + 1` when the file holds more than fits. With size 4 and chunks
// of 3 and 3 bytes, it copies 3, then 1, and returns 5. The rest of the file is still read, but
// dropped.
std::size_t FileSystem::readFileInto(const QString& path, std::uint8_t* buffer, std::size_t size) {
    std::size_t filled = 0;
    bool more = false;
    readFileChunks(path, [&](QByteArrayView chunk) {
        const std::size_t length = std::min(static_cast<std::size_t>(chunk.size()), size - filled);
        // Skips empty copies, so a null buffer with size 0 does not reach memcpy.
        if (length > 0) std::memcpy(buffer + filled, chunk.data(), length);
        filled += length;
        more = more || length < static_cast<std::size_t>(chunk.size());
    });
    return more ? size + 1 : filled;
}

// Fits a file system without links, where the entry and what it leads to are the same; one with
// links must override it.
std::optional<FileStatus> FileSystem::entryStatus(const QString& path) {
    return status(path);
}

QByteArray FileSystem::readStoredFile(const QString& path, std::size_t maxBytes) {
    const std::optional<FileStatus> found = status(path);
    if (!found) throw FileSystemError(QStringLiteral("No se pudo leer el archivo"), path, ENOENT);
    if (found->kind != DirectoryEntry::Kind::file)
        throw FileSystemError(QStringLiteral("No se pudo leer el archivo"), path, EINVAL);
    // Checked before the buffer is allocated: with a limit of 10, a file of 12 bytes is refused
    // without taking memory. A negative size would turn into a huge unsigned one and be refused
    // too.
    if (static_cast<std::uint64_t>(found->size) > maxBytes) {
        throw FileSystemError(QStringLiteral("No se pudo leer el archivo"), path, EFBIG);
    }
    QByteArray bytes(static_cast<qsizetype>(found->size), Qt::Uninitialized);
    const std::size_t read = readFileInto(path, reinterpret_cast<std::uint8_t*>(bytes.data()), bytes.size());
    // The file grew after its size was taken, which readFileInto reports as one more than the
    // buffer holds. A file that shrank is accepted and the buffer cut to what was read.
    if (read > static_cast<std::size_t>(bytes.size())) {
        throw FileSystemError(QStringLiteral("No se pudo leer el archivo"), path, EFBIG);
    }
    bytes.truncate(static_cast<qsizetype>(read));
    return bytes;
}

namespace {

// The same text as the literals in FileSystem::readStoredFile above; keep them alike, since the
// words of a message help decide what the user is told.
const QString kReadFailed = QStringLiteral("No se pudo leer el archivo");
const QString kWriteFailed = QStringLiteral("No se pudo escribir el archivo");
const QString kFlushFailed = QStringLiteral("No se pudo guardar el archivo en el disco");
const QString kRenameFailed = QStringLiteral("No se pudo mover el archivo");
const QString kRemoveFailed = QStringLiteral("No se pudo borrar el archivo");
const QString kCreateDirectoryFailed = QStringLiteral("No se pudo crear la carpeta");
const QString kListFailed = QStringLiteral("No se pudo leer la carpeta");

// The default argument reads errno at the place of the call, so call this straight after the
// failing function. Where cleanup comes in between, save errno first and pass it.
[[noreturn]] void fail(const QString& message, const QString& path, int error = errno) {
    throw FileSystemError(message, path, error);
}

// On failure returns a negative number with errno left for the caller. A signal that interrupts
// the open is no failure, so it tries again. O_CLOEXEC keeps the descriptor from programs this
// process starts.
int openRetrying(const QByteArray& path, int flags, mode_t mode = 0) {
    int fd;
    do {
        fd = ::open(path.constData(), flags | O_CLOEXEC, mode);
    } while (fd < 0 && errno == EINTR);
    return fd;
}

std::int64_t nanoseconds(const struct timespec& time) {
    // Widened before multiplying, so a 32-bit time_t could not overflow: 2 s and 5 ns give
    // 2'000'000'005.
    return std::int64_t{time.tv_sec} * 1'000'000'000 + time.tv_nsec;
}

// A link's kind depends on the call that filled the structure: stat describes what it leads to,
// while lstat describes the link, which becomes `other`.
FileStatus statusOf(const struct stat& status) {
    FileStatus result;
    result.kind = S_ISREG(status.st_mode)   ? DirectoryEntry::Kind::file
                  : S_ISDIR(status.st_mode) ? DirectoryEntry::Kind::directory
                                            : DirectoryEntry::Kind::other;
    result.size = status.st_size;
    result.modifiedNanoseconds = nanoseconds(status.st_mtim);
    result.statusChangedNanoseconds = nanoseconds(status.st_ctim);
    return result;
}

// Opens (the caller closes) for reading without waiting on a FIFO or a device (the check on the
// descriptor that follows refuses them), and, with `followLinks` false, without
// following a link.
int openForReading(const QString& path, bool followLinks) {
    const int flags = O_RDONLY | O_NONBLOCK | (followLinks ? 0 : O_NOFOLLOW);
    // Held by a Descriptor while the checks below can throw; release at the end hands it to the
    // caller.
    Descriptor fd(openRetrying(QFile::encodeName(path), flags));
    if (fd.get() < 0) fail(kReadFailed, path);
    struct stat status {};
    if (::fstat(fd.get(), &status) != 0) fail(kReadFailed, path);
    // A folder gets its own error number, apart from the EINVAL given for pipes, devices and the
    // like.
    if (S_ISDIR(status.st_mode)) fail(kReadFailed, path, EISDIR);
    if (!S_ISREG(status.st_mode)) fail(kReadFailed, path, EINVAL);
    return fd.release();
}

// Reads until `size` bytes are in or the file ends; the count read.
std::size_t readUpTo(int fd, std::uint8_t* buffer, std::size_t size, const QString& path) {
    // A read may return fewer bytes than asked, so it goes on until the buffer is full. A result
    // below `size` therefore means the end of the file, which the callers use to detect size
    // changes.
    std::size_t filled = 0;
    while (filled < size) {
        const ssize_t count = ::read(fd, buffer + filled, size - filled);
        if (count < 0) {
            // EAGAIN can come up because the files are opened with O_NONBLOCK; it is tried again
            // like an interruption.
            if (errno == EINTR || errno == EAGAIN) continue;
            fail(kReadFailed, path);
        }
        if (count == 0) break;
        filled += static_cast<std::size_t>(count);
    }
    return filled;
}

// A single entry inside a folder, never a path: nothing done by name leaves the folder.
QByteArray entryName(const QString& name) {
    // A wrong name is a mistake in the calling code, not a disk failure, hence an exception
    // outside AppError. "a/b", ".." and an empty name are refused.
    if (name.isEmpty() || name == QLatin1String(".") || name == QLatin1String("..") || name.contains(QLatin1Char('/'))) {
        throw std::invalid_argument("a folder's entry name is one name");
    }
    return QFile::encodeName(name);
}

// A folder of a file system without descriptors: each call goes through the file
// system's own path calls, after checking what is at the name.
class PathDirectory final : public Directory {
public:
    // Keeps a reference: the file system must outlive this folder and those opened from it.
    PathDirectory(FileSystem& fs, QString path) : fs_(fs), path_(std::move(path)) {}

    QString path() const override { return path_; }

    std::vector<DirectoryEntry> list() override {
        std::vector<DirectoryEntry> entries = fs_.listDirectory(path_);
        for (DirectoryEntry& entry : entries) {
            // What is at the name itself: a link is neither a file nor a folder here.
            const std::optional<FileStatus> status = fs_.entryStatus(joinPath(path_, entry.name));
            // Replaces the kind from the listing, which may have followed links, as
            // LocalFileSystem's does. An entry that vanished in the meantime stays in the list as
            // `other`.
            entry.kind = status ? status->kind : DirectoryEntry::Kind::other;
        }
        return entries;
    }
    std::optional<FileStatus> entryStatus(const QString& name) override { return fs_.entryStatus(at(name)); }
    QByteArray readStoredFile(const QString& name, std::size_t maxBytes) override {
        return fs_.readStoredFile(at(name), maxBytes);
    }
    std::unique_ptr<FileWriter> createFile(const QString& name) override { return fs_.createFile(at(name)); }
    void flushFile(const QString& name) override { fs_.flushFile(at(name)); }
    void flush() override { fs_.flushDirectory(path_); }
    void rename(const QString& from, const QString& to) override { fs_.rename(at(from), at(to)); }
    void renameNoReplace(const QString& from, const QString& to) override { fs_.renameNoReplace(at(from), at(to)); }
    void removeFile(const QString& name) override { fs_.removeFile(at(name)); }
    std::unique_ptr<Directory> openDirectory(const QString& name, bool create) override {
        const QString inside = at(name);
        std::optional<FileStatus> status = fs_.entryStatus(inside);
        // Creates only when nothing has the name, then looks again, so the new folder passes the
        // same check as an existing one. A link there counts as existing and is refused in
        // `opened`.
        if (!status && create) {
            fs_.createPrivateDirectories(inside);
            status = fs_.entryStatus(inside);
        }
        return opened(fs_, inside, status);
    }

    // The folder at the path, after what is there was looked at.
    static std::unique_ptr<Directory> opened(FileSystem& fs, const QString& path, const std::optional<FileStatus>& status) {
        if (!status) fail(kListFailed, path, ENOENT);
        if (status->kind != DirectoryEntry::Kind::directory) fail(kListFailed, path, ENOTDIR);
        return std::make_unique<PathDirectory>(fs, path);
    }

private:
    QString at(const QString& name) const {
        // Called for its exception alone; the encoded name is not used.
        entryName(name);
        return joinPath(path_, name);
    }

    FileSystem& fs_;
    QString path_;
};

class LocalFileWriter final : public FileWriter {
public:
    // Takes over the descriptor, which must be open for writing at the start of the file.
    LocalFileWriter(QString path, int fd) : path_(std::move(path)), fd_(fd) {}

    void write(QByteArrayView bytes) override {
        // Writing after close is reported as EBADF rather than passed to the system.
        if (fd_.get() < 0) fail(kWriteFailed, path_, EBADF);
        const char* data = bytes.data();
        qsizetype left = bytes.size();
        while (left > 0) {
            // The system may take part of the data: if 6 of 10 bytes are written, the next round
            // sends the other 4.
            const ssize_t count = ::write(fd_.get(), data, static_cast<size_t>(left));
            if (count < 0) {
                if (errno == EINTR) continue;
                fail(kWriteFailed, path_);
            }
            data += count;
            left -= count;
            written_ += static_cast<off_t>(count);
        }
    }

    void startWriteback() override {
        // Also avoids a range of length 0, which sync_file_range takes as "to the end of the
        // file".
        if (fd_.get() < 0 || written_ == started_) return;
        // A hint: a failure here shows again, and is reported, at the flush.
        if (::sync_file_range(fd_.get(), started_, written_ - started_, SYNC_FILE_RANGE_WRITE) == 0) {
            started_ = written_;
        }
    }

    void close() override {
        // Closing twice is allowed and does nothing the second time.
        if (fd_.get() < 0) return;
        // A write error may show up first at close, so the result is checked; success still does
        // not mean the bytes are on the disk.
        if (fd_.close() != 0) fail(kWriteFailed, path_);
    }

private:
    QString path_;
    Descriptor fd_;
    off_t written_ = 0;  // the writer writes from the start of a new file
    off_t started_ = 0;
};

int openAtRetrying(int directory, const QByteArray& name, int flags, mode_t mode = 0) {
    int fd;
    do {
        fd = ::openat(directory, name.constData(), flags | O_CLOEXEC, mode);
    } while (fd < 0 && errno == EINTR);
    return fd;
}

void fsyncRetrying(int fd, const QString& path) {
    int result;
    do {
        result = ::fsync(fd);
    } while (result != 0 && errno == EINTR);
    if (result != 0) fail(kFlushFailed, path);
}

// A folder held by its descriptor: every call works relative to it, so a link or
// another folder put at its name afterwards changes nothing of what it reaches.
class LocalDirectory final : public Directory {
public:
    // Takes over the descriptor. The path serves error messages and the names given to children;
    // no system call in this class uses it.
    LocalDirectory(QString path, int fd) : path_(std::move(path)), fd_(fd) {}

    QString path() const override { return path_; }

    std::vector<DirectoryEntry> list() override {
        // A new open instead of a duplicate: duplicates share one read position, so a second
        // listing would start where the first ended. fdopendir takes this descriptor over and
        // closedir closes it.
        const int copy = openAtRetrying(fd_.get(), ".", O_RDONLY | O_DIRECTORY);
        if (copy < 0) fail(kListFailed, path_);
        DIR* directory = ::fdopendir(copy);
        if (!directory) {
            const int error = errno;
            ::close(copy);
            fail(kListFailed, path_, error);
        }
        std::vector<DirectoryEntry> entries;
        // readdir returns null both at the end and on failure, and errno alone tells them apart.
        // It is cleared again after an entry, because the work in the loop may set it.
        errno = 0;
        while (const dirent* entry = ::readdir(directory)) {
            const std::string_view name(entry->d_name);
            if (name == "." || name == "..") continue;
            unsigned char type = entry->d_type;
            // Some file systems leave the type out of the listing, so it is asked for here. Links
            // are not followed: they come out as `other`, as does an entry that has vanished.
            if (type == DT_UNKNOWN) {
                struct stat status {};
                type = ::fstatat(fd_.get(), entry->d_name, &status, AT_SYMLINK_NOFOLLOW) != 0 ? DT_UNKNOWN
                       : S_ISREG(status.st_mode)                                               ? DT_REG
                       : S_ISDIR(status.st_mode)                                               ? DT_DIR
                                                                                               : DT_UNKNOWN;
            }
            DirectoryEntry result;
            result.name = QFile::decodeName(entry->d_name);
            result.kind = type == DT_REG   ? DirectoryEntry::Kind::file
                          : type == DT_DIR ? DirectoryEntry::Kind::directory
                                           : DirectoryEntry::Kind::other;
            entries.push_back(std::move(result));
            errno = 0;
        }
        // Saved before closedir can change it.
        const int error = errno;
        ::closedir(directory);
        if (error != 0) fail(kListFailed, path_, error);
        return entries;
    }

    std::optional<FileStatus> entryStatus(const QString& name) override {
        struct stat status {};
        if (::fstatat(fd_.get(), entryName(name).constData(), &status, AT_SYMLINK_NOFOLLOW) != 0) {
            // Absence is an answer, not an error; other failures, such as missing permission, must
            // not pass for it, so they throw.
            if (errno == ENOENT || errno == ENOTDIR) return std::nullopt;
            fail(kReadFailed, at(name));
        }
        return statusOf(status);
    }

    QByteArray readStoredFile(const QString& name, std::size_t maxBytes) override {
        const QString path = at(name);
        // O_NONBLOCK keeps the open from waiting on a FIFO, and O_NOFOLLOW makes it fail on a
        // link. The checks then use the descriptor, so the file examined is the file read even if
        // the name changes hands.
        Descriptor fd(openAtRetrying(fd_.get(), entryName(name), O_RDONLY | O_NONBLOCK | O_NOFOLLOW));
        if (fd.get() < 0) fail(kReadFailed, path);
        struct stat status {};
        if (::fstat(fd.get(), &status) != 0) fail(kReadFailed, path);
        if (S_ISDIR(status.st_mode)) fail(kReadFailed, path, EISDIR);
        if (!S_ISREG(status.st_mode)) fail(kReadFailed, path, EINVAL);
        const auto size = static_cast<std::uint64_t>(std::max<off_t>(status.st_size, 0));
        // Refused before memory is taken for the contents.
        if (size > maxBytes) fail(kReadFailed, path, EFBIG);
        QByteArray bytes(static_cast<qsizetype>(size), Qt::Uninitialized);
        auto* data = reinterpret_cast<std::uint8_t*>(bytes.data());
        const std::size_t filled = readUpTo(fd.get(), data, static_cast<std::size_t>(size), path);
        std::uint8_t probe;
        // With a size of 100, reading 100 bytes and then one more means the file grew, and it is
        // refused. Reading just 80 means it shrank, and those 80 are returned.
        if (filled == size && readUpTo(fd.get(), &probe, 1, path) != 0) fail(kReadFailed, path, EFBIG);
        bytes.truncate(static_cast<qsizetype>(filled));
        return bytes;
    }

    std::unique_ptr<FileWriter> createFile(const QString& name) override {
        // O_EXCL makes an existing name fail with EEXIST, so a file already there is not opened or
        // changed.
        const int fd = openAtRetrying(fd_.get(), entryName(name), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW, 0600);
        if (fd < 0) fail(kWriteFailed, at(name));
        ::fchmod(fd, 0600);
        return std::make_unique<LocalFileWriter>(at(name), fd);
    }

    void flushFile(const QString& name) override {
        // Read access is enough: fsync acts on the file, including bytes written through another
        // descriptor.
        Descriptor fd(openAtRetrying(fd_.get(), entryName(name), O_RDONLY | O_NONBLOCK | O_NOFOLLOW));
        if (fd.get() < 0) fail(kFlushFailed, at(name));
        fsyncRetrying(fd.get(), at(name));
    }

    // Makes the folder's names durable, that is, files created, renamed or removed in it; the
    // contents of files need flushFile.
    void flush() override { fsyncRetrying(fd_.get(), path_); }

    void rename(const QString& from, const QString& to) override {
        // An existing target is replaced in one step, so its name is not missing in between. The
        // encoded names are temporaries that last until the call returns.
        if (::renameat(fd_.get(), entryName(from).constData(), fd_.get(), entryName(to).constData()) != 0) {
            fail(kRenameFailed, at(from));
        }
    }

    void renameNoReplace(const QString& from, const QString& to) override {
        const QByteArray source = entryName(from);
        const QByteArray target = entryName(to);
        // The kernel checks and renames in one operation, failing with EEXIST if the target
        // exists; a separate check beforehand would leave a gap for another process.
        if (::renameat2(fd_.get(), source.constData(), fd_.get(), target.constData(), RENAME_NOREPLACE) == 0) return;
        // These two mean that the flag or the call is not supported, so the hard link below is
        // tried. Others, EEXIST among them, are final.
        if (errno != EINVAL && errno != ENOSYS) fail(kRenameFailed, at(from));
        if (::linkat(fd_.get(), source.constData(), fd_.get(), target.constData(), 0) != 0) fail(kRenameFailed, at(from));
        // Between link and unlink the file has both names. If the source cannot be removed, the
        // new name is taken away again, leaving things as before, and the first error is reported.
        if (::unlinkat(fd_.get(), source.constData(), 0) != 0) {
            const int error = errno;
            ::unlinkat(fd_.get(), target.constData(), 0);
            fail(kRenameFailed, at(from), error);
        }
    }

    void removeFile(const QString& name) override {
        // With flags 0 this refuses folders.
        if (::unlinkat(fd_.get(), entryName(name).constData(), 0) != 0) fail(kRemoveFailed, at(name));
    }

    std::unique_ptr<Directory> openDirectory(const QString& name, bool create) override {
        const QByteArray encoded = entryName(name);
        bool made = false;
        if (create) {
            // EEXIST is accepted whatever has the name, because the open that follows demands a
            // real folder. `made` limits the mode change to a new folder; an existing one keeps
            // its mode.
            if (::mkdirat(fd_.get(), encoded.constData(), 0700) == 0) {
                made = true;
            } else if (errno != EEXIST) {
                fail(kCreateDirectoryFailed, at(name));
            }
        }
        // Fails on a link or a file, so the folder returned is the entry itself.
        const int fd = openAtRetrying(fd_.get(), encoded, O_RDONLY | O_DIRECTORY | O_NOFOLLOW);
        if (fd < 0) fail(kListFailed, at(name));
        // Made here, so this process's own: the umask neither widens nor narrows it.
        if (made && ::fchmod(fd, 0700) != 0) {
            const int error = errno;
            ::close(fd);
            fail(kCreateDirectoryFailed, at(name), error);
        }
        return std::make_unique<LocalDirectory>(at(name), fd);
    }

private:
    QString at(const QString& name) const { return joinPath(path_, name); }

    QString path_;
    Descriptor fd_;
};

class LocalFileSystem final : public FileSystem {
public:
    bool isFile(const QString& path) override {
        struct stat status {};
        // Follows links. A failure of stat, whatever its cause, also gives false; use status to
        // tell a missing file from an unreadable one.
        return ::stat(QFile::encodeName(path).constData(), &status) == 0 && S_ISREG(status.st_mode);
    }

    bool isDirectory(const QString& path) override {
        struct stat status {};
        return ::stat(QFile::encodeName(path).constData(), &status) == 0 && S_ISDIR(status.st_mode);
    }

    QByteArray readFile(const QString& path) override {
        QByteArray bytes;
        readFileChunks(path, [&bytes](QByteArrayView chunk) { bytes.append(chunk); });
        return bytes;
    }

    void readFileChunks(const QString& path, const std::function<void(QByteArrayView)>& sink) override {
        Descriptor fd(openForReading(path, true));
        // The chunks may be a document on its way into the Vault: they pass through
        // memory kept out of swap and core dumps, wiped when the read ends.
        SecretBytes buffer = SecretBytes::uninitialized(std::size_t{1} << 18);
        while (true) {
            const ssize_t count = ::read(fd.get(), buffer.data(), buffer.size());
            if (count < 0) {
                if (errno == EINTR) continue;
                fail(kReadFailed, path);
            }
            if (count == 0) return;
            // The view points into the reused buffer, so the sink must copy what it wants to keep
            // after it returns.
            sink(QByteArrayView(reinterpret_cast<const char*>(buffer.data()), count));
        }
    }

    std::size_t readFileInto(const QString& path, std::uint8_t* buffer, std::size_t size) override {
        Descriptor fd(openForReading(path, true));
        const std::size_t filled = readUpTo(fd.get(), buffer, size, path);
        // A short count means the file ended, so no further check is needed.
        if (filled < size) return filled;
        // Full: one more byte tells a file that holds more from one that ends here.
        std::uint8_t probe;
        return readUpTo(fd.get(), &probe, 1, path) == 0 ? filled : size + 1;
    }

    QByteArray readStoredFile(const QString& path, std::size_t maxBytes) override {
        // A link as the last part of the path is refused, unlike in readFile and readFileInto.
        Descriptor fd(openForReading(path, false));
        struct stat status {};
        if (::fstat(fd.get(), &status) != 0) fail(kReadFailed, path);
        // The size on the descriptor bounds the buffer, so a huge (or sparse) file
        // costs nothing before it is refused.
        const auto size = static_cast<std::uint64_t>(std::max<off_t>(status.st_size, 0));
        if (size > maxBytes) fail(kReadFailed, path, EFBIG);
        QByteArray bytes(static_cast<qsizetype>(size), Qt::Uninitialized);
        auto* data = reinterpret_cast<std::uint8_t*>(bytes.data());
        const std::size_t filled = readUpTo(fd.get(), data, static_cast<std::size_t>(size), path);
        std::uint8_t probe;
        // A file that grew since its size was taken is no longer the file that was checked.
        if (filled == size && readUpTo(fd.get(), &probe, 1, path) != 0) fail(kReadFailed, path, EFBIG);
        // The file may have shrunk since its size was taken; this drops the uninitialised tail.
        bytes.truncate(static_cast<qsizetype>(filled));
        return bytes;
    }

    std::vector<DirectoryEntry> listDirectory(const QString& path) override {
        const QByteArray encoded = QFile::encodeName(path);
        DIR* directory = ::opendir(encoded.constData());
        if (!directory) fail(kListFailed, path);
        std::vector<DirectoryEntry> entries;
        errno = 0;
        while (const dirent* entry = ::readdir(directory)) {
            const std::string_view name(entry->d_name);
            if (name == "." || name == "..") continue;
            DirectoryEntry result;
            result.name = QFile::decodeName(entry->d_name);
            unsigned char type = entry->d_type;
            // Links are resolved here, in contrast to LocalDirectory::list: one to a file is
            // listed as a file, and a dangling one as `other`.
            if (type == DT_UNKNOWN || type == DT_LNK) {
                struct stat status {};
                // Built from the raw bytes of the name, so an entry whose name does not survive
                // decoding is still found.
                const QByteArray full = encoded + '/' + entry->d_name;
                type = ::stat(full.constData(), &status) != 0 ? DT_UNKNOWN
                       : S_ISREG(status.st_mode)             ? DT_REG
                       : S_ISDIR(status.st_mode)             ? DT_DIR
                                                             : DT_UNKNOWN;
            }
            result.kind = type == DT_REG   ? DirectoryEntry::Kind::file
                          : type == DT_DIR ? DirectoryEntry::Kind::directory
                                           : DirectoryEntry::Kind::other;
            entries.push_back(std::move(result));
            errno = 0;
        }
        const int error = errno;
        ::closedir(directory);
        if (error != 0) fail(kListFailed, path, error);
        return entries;
    }

    std::int64_t lastModifiedMicrosecondsSinceEpoch(const QString& path) override {
        struct stat status {};
        if (::stat(QFile::encodeName(path).constData(), &status) != 0) fail(kReadFailed, path);
        // Whole microseconds, the rest cut off: 3 s and 4567 ns give 3'000'004.
        return std::int64_t{status.st_mtim.tv_sec} * 1'000'000 + status.st_mtim.tv_nsec / 1000;
    }

    std::optional<FileStatus> status(const QString& path) override {
        struct stat status {};
        if (::stat(QFile::encodeName(path).constData(), &status) != 0) {
            // ENOTDIR means that a part of the path before the last is no folder, so nothing can
            // be there either.
            if (errno == ENOENT || errno == ENOTDIR) return std::nullopt;
            fail(kReadFailed, path);
        }
        return statusOf(status);
    }

    std::optional<FileStatus> entryStatus(const QString& path) override {
        struct stat status {};
        // Describes a link itself, which statusOf reports as `other`; status follows it.
        if (::lstat(QFile::encodeName(path).constData(), &status) != 0) {
            if (errno == ENOENT || errno == ENOTDIR) return std::nullopt;
            fail(kReadFailed, path);
        }
        return statusOf(status);
    }

    // The umask reduces these permissions as usual, while the private variant below sets its mode
    // exactly.
    void createDirectories(const QString& path) override { makeDirectories(path, 0777, false); }

    void createPrivateDirectories(const QString& path) override { makeDirectories(path, 0700, true); }

    void writeFile(const QString& path, QByteArrayView bytes) override {
        // No link is followed and no FIFO waited on; truncation waits until the
        // descriptor shows a regular file.
        Descriptor fd(openRetrying(QFile::encodeName(path), O_WRONLY | O_CREAT | O_NOFOLLOW | O_NONBLOCK, 0666));
        // A link in the last place fails here.
        if (fd.get() < 0) fail(kWriteFailed, path);
        struct stat status {};
        if (::fstat(fd.get(), &status) != 0) fail(kWriteFailed, path);
        if (!S_ISREG(status.st_mode)) fail(kWriteFailed, path, EINVAL);
        // The old contents go at this point, so a failure further down leaves an empty or partial
        // file.
        if (::ftruncate(fd.get(), 0) != 0) fail(kWriteFailed, path);
        const char* data = bytes.data();
        qsizetype left = bytes.size();
        while (left > 0) {
            const ssize_t count = ::write(fd.get(), data, static_cast<size_t>(left));
            if (count < 0) {
                if (errno == EINTR) continue;
                fail(kWriteFailed, path);
            }
            data += count;
            left -= count;
        }
        if (fd.close() != 0) fail(kWriteFailed, path);
    }

    std::unique_ptr<FileWriter> createFile(const QString& path) override {
        // The name must be new; an existing file or link gives EEXIST.
        const int fd = openRetrying(QFile::encodeName(path), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW, 0600);
        if (fd < 0) fail(kWriteFailed, path);
        // The umask may have taken bits away; the owner keeps reading and writing.
        ::fchmod(fd, 0600);
        return std::make_unique<LocalFileWriter>(path, fd);
    }

    // The flags refuse a link as the last part here; the folder version below follows one but
    // demands a folder.
    void flushFile(const QString& path) override { flush(path, O_RDONLY | O_NONBLOCK | O_NOFOLLOW, kFlushFailed); }

    void flushDirectory(const QString& path) override { flush(path, O_RDONLY | O_DIRECTORY, kFlushFailed); }

    void rename(const QString& from, const QString& to) override {
        if (::rename(QFile::encodeName(from).constData(), QFile::encodeName(to).constData()) != 0) {
            fail(kRenameFailed, from);
        }
    }

    void renameNoReplace(const QString& from, const QString& to) override {
        const QByteArray source = QFile::encodeName(from);
        const QByteArray target = QFile::encodeName(to);
        // As in LocalDirectory::renameNoReplace, with AT_FDCWD so that relative paths start from
        // the working directory.
        if (::renameat2(AT_FDCWD, source.constData(), AT_FDCWD, target.constData(), RENAME_NOREPLACE) == 0) return;
        if (errno != EINVAL && errno != ENOSYS) fail(kRenameFailed, from);
        // A file system without the flag: a hard link is just as exclusive.
        if (::link(source.constData(), target.constData()) != 0) fail(kRenameFailed, from);
        // The file has two names at this moment; if the old one cannot be removed, the new one is
        // withdrawn so that the source alone remains.
        if (::unlink(source.constData()) != 0) {
            const int error = errno;
            ::unlink(target.constData());
            fail(kRenameFailed, from, error);
        }
    }

    void removeFile(const QString& path) override {
        if (::unlink(QFile::encodeName(path).constData()) != 0) fail(kRemoveFailed, path);
    }

    std::unique_ptr<Directory> openDirectory(const QString& path) override {
        // O_NOFOLLOW concerns the last part of the path; links further up are still followed.
        // After this, the folder is reached by descriptor.
        const int fd = openRetrying(QFile::encodeName(path), O_RDONLY | O_DIRECTORY | O_NOFOLLOW);
        if (fd < 0) fail(kListFailed, path);
        return std::make_unique<LocalDirectory>(path, fd);
    }

private:
    void makeDirectories(const QString& path, mode_t mode, bool exactMode) {
        // An existing folder is accepted as it is, with its permissions unchanged.
        if (isDirectory(path)) return;
        const QString parent = parentPath(path);
        // Parents come first. For "/a/b/c" with "/a" present, it climbs to "/a", returns, makes
        // "/a/b" and then "c". The root and "." end the climb. New parents get the same mode as
        // the last folder.
        if (parent != path && !parent.isEmpty() && parent != QStringLiteral(".")) {
            makeDirectories(parent, mode, exactMode);
        }
        const QByteArray encoded = QFile::encodeName(path);
        if (::mkdir(encoded.constData(), mode) != 0) {
            const int error = errno;
            // Another process may have made the folder since the check above, which is fine if it
            // is one. The error was saved because isDirectory can change errno.
            if (error == EEXIST && isDirectory(path)) return;
            fail(kCreateDirectoryFailed, path, error);
        }
        // A directory just made is this process's own; the umask must not widen nor
        // narrow what its owner alone may do.
        if (exactMode && ::chmod(encoded.constData(), mode) != 0) fail(kCreateDirectoryFailed, path);
    }

    // Opens the path anew, so the writer need not be open still; fsync covers what it wrote.
    static void flush(const QString& path, int flags, const QString& message) {
        Descriptor fd(openRetrying(QFile::encodeName(path), flags));
        if (fd.get() < 0) fail(message, path);
        int result;
        do {
            result = ::fsync(fd.get());
        } while (result != 0 && errno == EINTR);
        if (result != 0) fail(message, path);
    }
};

}  // namespace

// The fallback for a file system without descriptors. entryStatus does not follow links where it
// is overridden, so a link is then refused with ENOTDIR. The result refers to this object, which
// must outlive it.
std::unique_ptr<Directory> FileSystem::openDirectory(const QString& path) {
    return PathDirectory::opened(*this, path, entryStatus(path));
}

std::shared_ptr<FileSystem> localFileSystem() {
    // Built at the first call and shared from then on; the class has no fields, so its users share
    // no state through it.
    static const std::shared_ptr<FileSystem> instance = std::make_shared<LocalFileSystem>();
    return instance;
}

}  // namespace quorvel
