/*
 * Prepares the private data folder and hands out the lock on it. The folder is created if missing,
 * opened once, then checked and corrected through that descriptor, so the owner check and the mode
 * change act on the same directory. The lock belongs to an open descriptor that DataRootLock owns:
 * moving the object moves the lock, and destroying it releases the lock.
 */
#include "app/platform/data_root.h"

#include <QDir>
#include <QFile>
#include <cerrno>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include "app/core/errors.h"

namespace quorvel {

QString applicationDataRoot() {
    QString base;
    const QByteArray data = qgetenv("XDG_DATA_HOME");
    // Only absolute paths count; a relative value is ignored as the XDG rules say.
    if (!data.isEmpty() && data.front() == '/') {
        base = QString::fromLocal8Bit(data);
    } else {
        base = QDir::homePath() + QStringLiteral("/.local/share");
    }
    const QString root = base + QStringLiteral("/pdf-quorvel");
    if (!QDir().mkpath(root)) throw FileSystemError(QStringLiteral("No se pudo crear la carpeta de datos"), root, errno);
    const QByteArray native = QFile::encodeName(root);
    // O_NOFOLLOW concerns only the last path component, so links among the parent folders are
    // still followed.
    const int fd = ::open(native.constData(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) throw FileSystemError(QStringLiteral("No se pudo abrir la carpeta de datos"), root, errno);
    struct stat info {};
    // Failures are collected here so that the descriptor is closed on one path before the throw,
    // and close() cannot overwrite the errno being reported.
    int error = 0;
    if (::fstat(fd, &info) != 0) {
        error = errno;
    } else if (info.st_uid != ::getuid()) {
        error = EPERM;
    } else if ((info.st_mode & 07777) != 0700 && ::fchmod(fd, 0700) != 0) {
        error = errno;
    }
    ::close(fd);
    if (error != 0) throw FileSystemError(QStringLiteral("No se pudo abrir la carpeta de datos"), root, error);
    return root;
}

std::optional<DataRootLock> DataRootLock::tryAcquire(const QString& root) {
    const QString path = root + QStringLiteral("/.lock");
    // O_CLOEXEC keeps programs started later from inheriting the descriptor, which would hold the
    // lock beyond this object's life.
    const int fd = ::open(QFile::encodeName(path).constData(), O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0) throw FileSystemError(QStringLiteral("No se pudo abrir la carpeta de datos"), path, errno);
    if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
        const int error = errno;
        ::close(fd);
        // With LOCK_NB this error means that the lock is held elsewhere, an expected answer and
        // not a failure.
        if (error == EWOULDBLOCK) return std::nullopt;
        throw FileSystemError(QStringLiteral("No se pudo abrir la carpeta de datos"), path, error);
    }
    return DataRootLock(fd);
}

// The value -1 marks the source as empty, so its destructor does not close the descriptor that now
// belongs here.
DataRootLock::DataRootLock(DataRootLock&& other) noexcept : fd_(other.fd_) { other.fd_ = -1; }

DataRootLock& DataRootLock::operator=(DataRootLock&& other) noexcept {
    if (this != &other) {
        // Closing the old descriptor gives up the lock this object held before it takes over the
        // other one.
        if (fd_ >= 0) ::close(fd_);
        fd_ = other.fd_;
        other.fd_ = -1;
    }
    return *this;
}

DataRootLock::~DataRootLock() {
    if (fd_ >= 0) ::close(fd_);
}

}  // namespace quorvel
