/*
 * Creates, lists, reads and destroys plaintext files in private temporary folders. makeFolder
 * gives a folder, createFile a descriptor for a new file in it, and writeFlushed fills the file
 * through that descriptor; discardCreatedFile later uses the same descriptor to tell whether the
 * path still names that file. staleFolders finds folders left under a prefix, as full paths that
 * wipeAndRemoveFolder can take. Nothing is remembered between calls, so the caller must keep the
 * set of folders in use. Most failures throw with errno, while the two removal functions answer
 * with a bool.
 */
#include "app/vault/pdf/vault_plaintext_files.h"

#include <QFile>
#include <cerrno>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "app/core/errors.h"
#include "app/platform/temporary_directory.h"

namespace quorvel::vault_plaintext {

namespace {

// Takes the error number as an argument, so that a caller can save errno before a cleanup call
// overwrites it.
[[noreturn]] void fail(const QString& message, const QString& path, int error) {
    throw FileSystemError(message, path, error);
}

}  // namespace

QString makeFolder(const QString& directory, const QString& prefix) {
    // mkdtemp replaces the six X characters in this buffer, so the pattern must be writable and is
    // also the result: prefix "edit-" may come back as "edit-a1B2c3".
    QByteArray pattern = QFile::encodeName(directory + QLatin1Char('/') + prefix + QStringLiteral("XXXXXX"));
    if (!::mkdtemp(pattern.data()))
        fail(QStringLiteral("No se pudo crear la carpeta temporal"), QFile::decodeName(pattern), errno);
    return QFile::decodeName(pattern);
}

QStringList staleFolders(const QString& directory, const QString& prefix, const QSet<QString>& inUse) {
    const QByteArray native = QFile::encodeName(directory);
    const int fd = ::open(native.constData(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) {
        // Only a missing directory counts as empty. A link or a plain file at the path fails the
        // open and is reported.
        if (errno == ENOENT) return {};
        fail(QStringLiteral("No se pudo leer la carpeta temporal"), directory, errno);
    }
    DIR* dir = ::fdopendir(fd);
    if (!dir) {
        // A failed fdopendir leaves the descriptor to this function; after success the stream owns
        // it and closedir closes both.
        const int error = errno;
        ::close(fd);
        fail(QStringLiteral("No se pudo leer la carpeta temporal"), directory, error);
    }
    QStringList found;
    for (;;) {
        // readdir returns null both at the end and on an error. Only an errno cleared beforehand
        // tells the two apart.
        errno = 0;
        dirent* entry = ::readdir(dir);
        if (!entry) {
            const int error = errno;
            if (error != 0) {
                ::closedir(dir);
                fail(QStringLiteral("No se pudo leer la carpeta temporal"), directory, error);
            }
            break;
        }
        const QString name = QFile::decodeName(entry->d_name);
        if (!name.startsWith(prefix)) continue;
        struct stat info {};
        // Looks the entry up relative to the open directory, so the check concerns the directory
        // being listed. An entry that has vanished since is skipped.
        if (::fstatat(fd, entry->d_name, &info, AT_SYMLINK_NOFOLLOW) != 0) continue;
        // Another user's folder, or a link, is never ours to delete (and in a
        // private directory there should be none).
        if (!S_ISDIR(info.st_mode) || info.st_uid != ::getuid()) continue;
        const QString path = directory + QLatin1Char('/') + name;
        // The comparison is by text, so inUse must hold paths built from the same spelling of the
        // directory.
        if (!inUse.contains(path)) found.append(path);
    }
    ::closedir(dir);
    found.sort();
    return found;
}

std::shared_ptr<Descriptor> createFile(const QString& path) { return std::make_shared<Descriptor>(createExclusiveFile(path)); }

void writeFlushed(const Descriptor& file, QByteArrayView bytes, const QString& path) {
    writeAll(file.get(), bytes.data(), bytes.size(), path);
    if (::fsync(file.get()) != 0) fail(QStringLiteral("No se pudo escribir el archivo"), path, errno);
}

SecretBytes readFile(const QString& path) {
    const QByteArray native = QFile::encodeName(path);
    // O_NONBLOCK keeps the open from waiting for a writer when the path is a FIFO; the file type
    // check below then refuses it.
    Descriptor file(::open(native.constData(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
    if (file.get() < 0) fail(QStringLiteral("No se pudo leer el archivo"), path, errno);
    struct stat info {};
    if (::fstat(file.get(), &info) != 0) fail(QStringLiteral("No se pudo leer el archivo"), path, errno);
    if (!S_ISREG(info.st_mode)) fail(QStringLiteral("No se pudo leer el archivo"), path, EINVAL);
    // The size seen here is the upper limit: bytes appended later are not read, and an empty file
    // gives an empty buffer.
    SecretBytes bytes = SecretBytes::uninitialized(static_cast<std::size_t>(info.st_size));
    std::size_t done = 0;
    while (done < bytes.size()) {
        const ssize_t read = ::read(file.get(), bytes.data() + done, bytes.size() - done);
        if (read < 0) {
            if (errno == EINTR) continue;
            fail(QStringLiteral("No se pudo leer el archivo"), path, errno);
        }
        if (read == 0) break;
        done += static_cast<std::size_t>(read);
    }
    // A file that shrank meanwhile is read as far as it goes.
    bytes.truncate(done);
    return bytes;
}

bool existsNoFollow(const QString& path) {
    struct stat info {};
    // Errors other than ENOENT count as something being there, so a path that cannot be examined
    // is not taken for a free one.
    return ::lstat(QFile::encodeName(path).constData(), &info) == 0 || errno != ENOENT;
}

bool discardCreatedFile(const Descriptor& file, const QString& path) {
    const QByteArray native = QFile::encodeName(path);
    struct stat opened {};
    struct stat named {};
    if (file.get() < 0 || ::fstat(file.get(), &opened) != 0) return false;
    if (::lstat(native.constData(), &named) != 0) return errno == ENOENT;
    // Device and inode together identify a file. A mismatch means the name now belongs to another
    // file, which is left alone and reported as success.
    if (named.st_dev != opened.st_dev || named.st_ino != opened.st_ino) return true;
    zeroFillOpenFile(file.get());
    return ::unlink(native.constData()) == 0 || errno == ENOENT;
}

bool wipeAndRemoveFolder(const QString& path) { return wipeAndRemoveTreeNoFollow(path); }

}  // namespace quorvel::vault_plaintext
