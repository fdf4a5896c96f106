/*
 * Makes, checks, wipes and deletes the private folders and files the application works in. The two
 * directory getters build a path from the XDG variables, create it and check it before handing it
 * out, and the default working folder and stale clean-up calls go through them, so the check runs
 * again each time. Wiping is a separate pass before removal: one walk overwrites file contents,
 * then a second deletes from the deepest level up. Creating and writing throw FileSystemError,
 * while the removal walk reports through its return value.
 */
#include "app/platform/temporary_directory.h"

#include <QByteArray>
#include <QDir>
#include <QFile>
#include <algorithm>
#include <cerrno>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "app/core/errors.h"

namespace quorvel {

namespace {

[[noreturn]] void fail(const QString& message, const QString& path, int error) {
    throw FileSystemError(message, path, error);
}

QString environmentPath(const char* name) {
    const QByteArray value = qgetenv(name);
    // Only absolute paths count; a relative value is ignored as the XDG rules say.
    if (value.isEmpty() || value.front() != '/') return {};
    return QString::fromLocal8Bit(value);
}

// Makes the folder and any missing parents; the last one 0700.
void makeDirectories(const QString& path) {
    if (!QDir().mkpath(path)) fail(QStringLiteral("No se pudo crear la carpeta temporal"), path, errno);
}

// The folder must be a real directory of the current user, not a link; its mode is
// made 0700 so nobody else can list or enter it.
void checkPrivateFolder(const QString& path) {
    const QByteArray native = QFile::encodeName(path);
    // O_NOFOLLOW makes the open fail when the last part of the path is a link, and O_DIRECTORY
    // when it is anything but a directory. Owner and mode are then read and changed through this
    // descriptor, so both apply to the folder that was opened even if the path is renamed
    // meanwhile.
    const int fd = ::open(native.constData(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) fail(QStringLiteral("No se pudo abrir la carpeta temporal"), path, errno);
    struct stat info {};
    const bool ok = ::fstat(fd, &info) == 0;
    // Kept before close, which may overwrite errno.
    const int statError = errno;
    if (!ok) {
        ::close(fd);
        fail(QStringLiteral("No se pudo abrir la carpeta temporal"), path, statError);
    }
    if (info.st_uid != ::getuid()) {
        ::close(fd);
        fail(QStringLiteral("La carpeta temporal pertenece a otro usuario"), path, EPERM);
    }
    // The mask includes the setuid, setgid and sticky bits: 0700 needs no change, while 0755 and
    // 02700 are both reset.
    if ((info.st_mode & 07777) != 0700 && ::fchmod(fd, 0700) != 0) {
        const int error = errno;
        ::close(fd);
        fail(QStringLiteral("No se pudo proteger la carpeta temporal"), path, error);
    }
    ::close(fd);
}

bool ownedByUser(const struct stat& info) { return info.st_uid == ::getuid(); }

// Working folders are shallow; a deeper tree is left in place rather than walked
// without bound.
constexpr int kMaximumDepth = 64;

// Empties the directory open at `fd` (which this call closes) without following links.
// Returns false when an entry stayed.
bool emptyDirectory(int fd, int depth) {
    // On success the stream owns `fd` and closedir closes it; until then `fd` still serves the *at
    // calls below. On failure it stays ours and must be closed here.
    DIR* dir = ::fdopendir(fd);
    if (!dir) {
        ::close(fd);
        return false;
    }
    bool complete = true;
    for (;;) {
        // readdir returns null both at the end and on an error, and only errno tells them apart,
        // so it is cleared before each call.
        errno = 0;
        dirent* entry = ::readdir(dir);
        if (!entry) {
            if (errno != 0) complete = false;
            break;
        }
        const char* name = entry->d_name;
        if (std::strcmp(name, ".") == 0 || std::strcmp(name, "..") == 0) continue;
        struct stat info {};
        if (::fstatat(fd, name, &info, AT_SYMLINK_NOFOLLOW) != 0) {
            // An entry that vanished since it was listed is as good as removed.
            if (errno != ENOENT) complete = false;
            continue;
        }
        // The false result travels up through every caller, so no folder above this entry is
        // removed either.
        if (!ownedByUser(info)) {
            complete = false;
            continue;
        }
        if (S_ISDIR(info.st_mode)) {
            // The top folder is depth 0, so a folder at depth 64 still loses its files, but its
            // sub-folders are not opened and the result is false. The recursive call closes
            // `child`.
            const int child = depth < kMaximumDepth ? ::openat(fd, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC) : -1;
            if (child < 0 || !emptyDirectory(child, depth + 1)) {
                complete = false;
                continue;
            }
            // AT_REMOVEDIR takes only an empty directory, so this must follow the recursive call.
            if (::unlinkat(fd, name, AT_REMOVEDIR) != 0 && errno != ENOENT) complete = false;
        } else if (::unlinkat(fd, name, 0) != 0 && errno != ENOENT) {
            complete = false;
        }
    }
    ::closedir(dir);
    return complete;
}

// Zero-fills the regular files of the current user in the directory open at `fd`
// (closed by this call) and in its sub-folders, never following links.
void zeroFillDirectory(int fd, int depth) {
    DIR* dir = ::fdopendir(fd);
    if (!dir) {
        ::close(fd);
        return;
    }
    while (dirent* entry = ::readdir(dir)) {
        const char* name = entry->d_name;
        if (std::strcmp(name, ".") == 0 || std::strcmp(name, "..") == 0) continue;
        struct stat info {};
        if (::fstatat(fd, name, &info, AT_SYMLINK_NOFOLLOW) != 0 || !ownedByUser(info)) continue;
        if (S_ISDIR(info.st_mode)) {
            if (depth >= kMaximumDepth) continue;
            const int child = ::openat(fd, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
            if (child >= 0) zeroFillDirectory(child, depth + 1);
        } else if (S_ISREG(info.st_mode) && info.st_size > 0) {
            // O_NONBLOCK keeps the open from hanging if the name has become a FIFO since fstatat
            // looked at it.
            const int file = ::openat(fd, name, O_WRONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
            if (file < 0) continue;
            struct stat opened {};
            // A different inode number means the name was given to another file between the two
            // calls; that file is not overwritten.
            if (::fstat(file, &opened) == 0 && opened.st_ino == info.st_ino) zeroFillOpenFile(file);
            ::close(file);
        }
    }
    ::closedir(dir);
}

}  // namespace

void zeroFillOpenFile(int fd) {
    struct stat info {};
    if (::fstat(fd, &info) != 0 || !S_ISREG(info.st_mode)) return;
    // A file with other names (a hard link made for a preview) is still in use under
    // them: only this name goes.
    if (info.st_nlink > 1) return;
    static const char zeros[64 * 1024] = {};
    off_t done = 0;
    while (done < info.st_size) {
        // A file of 150000 bytes takes writes of 65536, 65536 and 18928 bytes. A short write only
        // moves `done` by what was written, and the next round goes on from there.
        const size_t chunk = static_cast<size_t>(std::min<off_t>(info.st_size - done, off_t{sizeof zeros}));
        const ssize_t written = ::pwrite(fd, zeros, chunk, done);
        if (written < 0) {
            if (errno == EINTR) continue;
            return;
        }
        done += written;
    }
    ::fdatasync(fd);
}

bool wipeAndRemoveTreeNoFollow(const QString& path) {
    const QByteArray native = QFile::encodeName(path);
    struct stat info {};
    if (::lstat(native.constData(), &info) != 0) return errno == ENOENT;
    // A link is neither a directory nor a regular file to lstat, so it skips both branches and is
    // only unlinked below.
    if (S_ISDIR(info.st_mode) && ownedByUser(info)) {
        const int fd = ::open(native.constData(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
        if (fd >= 0) zeroFillDirectory(fd, 0);
    } else if (S_ISREG(info.st_mode) && ownedByUser(info)) {
        const int fd = ::open(native.constData(), O_WRONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
        if (fd >= 0) {
            zeroFillOpenFile(fd);
            ::close(fd);
        }
    }
    // Removal goes ahead even when the overwriting failed or stopped early, and it alone decides
    // the result.
    return removeTreeNoFollow(path);
}

static QString cacheFolder() {
    QString cache = environmentPath("XDG_CACHE_HOME");
    // Unset, empty and relative values all arrive here as an empty string, so XDG_CACHE_HOME=cache
    // also gives the default under the home folder.
    if (cache.isEmpty()) cache = QDir::homePath() + QStringLiteral("/.cache");
    return cache + QStringLiteral("/pdf-quorvel");
}

QString getAppTemporaryDirectory() {
    QString folder;
    if (const QString runtime = environmentPath("XDG_RUNTIME_DIR"); !runtime.isEmpty()) {
        folder = runtime + QStringLiteral("/pdf-quorvel");
    } else {
        folder = cacheFolder() + QStringLiteral("/tmp");
    }
    makeDirectories(folder);
    // mkpath succeeds without changes on a folder that already exists, so its owner and mode are
    // settled only by this check.
    checkPrivateFolder(folder);
    return folder;
}

QString getAppStagingDirectory() {
    const QString folder = cacheFolder() + QStringLiteral("/staging");
    makeDirectories(folder);
    checkPrivateFolder(folder);
    return folder;
}

QString makeWorkingFolder(const QString& prefix) { return makeWorkingFolderIn(getAppTemporaryDirectory(), prefix); }

QString makeWorkingFolderIn(const QString& parent, const QString& prefix) {
    QByteArray pattern = QFile::encodeName(parent + QLatin1Char('/') + prefix + QStringLiteral("XXXXXX"));
    // mkdtemp replaces the six X characters inside the buffer itself, so `pattern` must be
    // writable and afterwards holds the real name: "calvenore-page-XXXXXX" may become
    // "calvenore-page-a1B2c3".
    if (!::mkdtemp(pattern.data())) fail(QStringLiteral("No se pudo crear la carpeta temporal"), QFile::decodeName(pattern), errno);
    return QFile::decodeName(pattern);
}

int createExclusiveFile(const QString& path) {
    const QByteArray native = QFile::encodeName(path);
    // O_EXCL makes creation fail if the name is already taken, so an existing file is never
    // truncated. The caller owns the returned descriptor and must close it.
    const int fd = ::open(native.constData(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0) fail(QStringLiteral("No se pudo crear el archivo"), path, errno);
    return fd;
}

void writeAll(int fd, const char* data, qint64 size, const QString& pathForErrors) {
    while (size > 0) {
        const ssize_t written = ::write(fd, data, static_cast<size_t>(size));
        if (written < 0) {
            if (errno == EINTR) continue;
            fail(QStringLiteral("No se pudo escribir el archivo"), pathForErrors, errno);
        }
        // If write takes 4 of 10 bytes, the next round sends the remaining 6 starting at the
        // fifth.
        data += written;
        size -= written;
    }
}

bool removeTreeNoFollow(const QString& path) {
    const QByteArray native = QFile::encodeName(path);
    struct stat info {};
    if (::lstat(native.constData(), &info) != 0) return errno == ENOENT;
    if (!ownedByUser(info)) return false;
    // unlink acts on the name, so a link goes and its target stays.
    if (!S_ISDIR(info.st_mode)) return ::unlink(native.constData()) == 0 || errno == ENOENT;
    const int fd = ::open(native.constData(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) return errno == ENOENT;
    // With an entry left inside, rmdir could not succeed, so the folder is given up here.
    if (!emptyDirectory(fd, 0)) return false;
    return ::rmdir(native.constData()) == 0 || errno == ENOENT;
}

int clearStaleWorkingEntries(const QStringList& prefixes, const std::function<bool(const QString&)>& isHeld) {
    return clearStaleWorkingEntriesIn(getAppTemporaryDirectory(), prefixes, isHeld);
}

int clearStaleWorkingEntriesIn(const QString& folder, const QStringList& prefixes,
                               const std::function<bool(const QString&)>& isHeld) {
    const QByteArray native = QFile::encodeName(folder);
    DIR* dir = ::opendir(native.constData());
    if (!dir) return 0;
    // Names are gathered first and removed after closedir, because deleting entries during a
    // readdir walk can change what the walk returns. The break keeps a name that matches two
    // prefixes from being listed twice.
    QStringList candidates;
    while (dirent* entry = ::readdir(dir)) {
        const QString name = QFile::decodeName(entry->d_name);
        for (const QString& prefix : prefixes) {
            if (name.startsWith(prefix)) {
                candidates.append(name);
                break;
            }
        }
    }
    ::closedir(dir);
    int removed = 0;
    for (const QString& name : candidates) {
        const QString path = folder + QLatin1Char('/') + name;
        // Without an `isHeld` function nothing counts as held, and every matching entry of the
        // user is removed.
        if (isHeld && isHeld(path)) continue;
        struct stat info {};
        if (::lstat(QFile::encodeName(path).constData(), &info) != 0 || !ownedByUser(info)) continue;
        // A folder that was only partly emptied is not counted.
        if (removeTreeNoFollow(path)) ++removed;
    }
    return removed;
}

}  // namespace quorvel
