#include "app/vault/vault_device_record_lock.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>
#include <QFile>
#include <cerrno>
#include <chrono>

#include "app/core/clock.h"
#include "app/core/errors.h"
#include "app/core/file_system.h"
#include "app/platform/temporary_directory.h"
#include "app/vault/vault_exceptions.h"

namespace quorvel::vault {

namespace {

// Short against a key derivation, long enough that waiting costs nothing.
constexpr std::chrono::milliseconds kPollInterval{10};

// The lock file opened for locking, or -1. A link, a FIFO or anything but a regular
// file at the name is not used.
int openLockFile(const QString& path) {
    if (path.isEmpty()) return -1;
    int fd;
    do {
        fd = ::open(QFile::encodeName(path).constData(), O_RDWR | O_CREAT | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC, 0600);
    } while (fd < 0 && errno == EINTR);
    if (fd < 0) return -1;
    struct stat status {};
    if (::fstat(fd, &status) != 0 || !S_ISREG(status.st_mode) || status.st_uid != ::geteuid()) {
        ::close(fd);
        return -1;
    }
    return fd;
}

int openFolder(const QString& path) {
    int fd;
    do {
        fd = ::open(QFile::encodeName(path).constData(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    } while (fd < 0 && errno == EINTR);
    return fd;
}

// Polls for the exclusive lock on `fd` until `patience` has passed. A lock the file
// system does not support is done without, unless `required`: then it refuses.
QCoro::Task<void> waitForLock(int fd, std::chrono::milliseconds patience, bool required = false, QString path = {}) {
    const auto deadline = std::chrono::steady_clock::now() + patience;
    while (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
        if (errno != EWOULDBLOCK && errno != EINTR) {
            if (!required) co_return;
            throw FileSystemError(QStringLiteral("No se pudo bloquear la carpeta de la Bóveda"), path, errno);
        }
        if (std::chrono::steady_clock::now() >= deadline) throw StateError(vault_messages::deviceRecordBusy());
        auto waiting = systemClock().sleep(kPollInterval);
        co_await waiting;
    }
}

}  // namespace

QCoro::Task<std::unique_ptr<DeviceRecordLock>> DeviceRecordLock::acquire(QString vaultDirectory, QString lockFile,
                                                                         std::chrono::milliseconds patience) {
    std::unique_ptr<DeviceRecordLock> lock(new DeviceRecordLock());
    lock->folder_ = openFolder(vaultDirectory);
    if (lock->folder_ < 0) {
        throw FileSystemError(QStringLiteral("No se pudo abrir la carpeta de la Bóveda"), vaultDirectory, errno);
    }
    auto waitingForFolder = waitForLock(lock->folder_, patience, true, vaultDirectory);
    co_await waitingForFolder;
    lock->file_ = openLockFile(lockFile);
    if (lock->file_ < 0) co_return lock;
    auto waitingForFile = waitForLock(lock->file_, patience);
    co_await waitingForFile;
    co_return lock;
}

QCoro::Task<std::unique_ptr<FolderCommitLock>> FolderCommitLock::acquire(QString directory,
                                                                         std::chrono::milliseconds patience) {
    const int fd = openFolder(directory);
    std::unique_ptr<FolderCommitLock> lock(new FolderCommitLock(fd));
    if (fd < 0) co_return lock;
    auto waiting = waitForLock(fd, patience);
    co_await waiting;
    co_return lock;
}

FolderCommitLock::~FolderCommitLock() {
    if (fd_ >= 0) ::close(fd_);
}

DeviceRecordLock::~DeviceRecordLock() {
    // Closing the only descriptor of an open file releases its lock.
    if (file_ >= 0) ::close(file_);
    if (folder_ >= 0) ::close(folder_);
}

QString defaultDeviceRecordLockFile() {
    try {
        return joinPath(getAppTemporaryDirectory(), QStringLiteral("vault-device-record.lock"));
    } catch (...) {
        return {};
    }
}

}  // namespace quorvel::vault
