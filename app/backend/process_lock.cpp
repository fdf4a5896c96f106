#include "app/backend/process_lock.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>
#include <QCoroTimer>
#include <QElapsedTimer>
#include <QFile>
#include <cerrno>
#include <chrono>
#include <utility>

namespace quorvel {

ProcessLock::ProcessLock(ProcessLock&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}

ProcessLock& ProcessLock::operator=(ProcessLock&& other) noexcept {
    if (this != &other) {
        if (fd_ >= 0) ::close(fd_);
        fd_ = std::exchange(other.fd_, -1);
    }
    return *this;
}

ProcessLock::~ProcessLock() {
    if (fd_ >= 0) ::close(fd_);
}

QCoro::Task<ProcessLock> takeProcessLock(QString path, int waitMs) {
    if (path.isEmpty()) co_return ProcessLock();
    const QByteArray native = QFile::encodeName(path);
    const int fd = ::open(native.constData(), O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0600);
    ProcessLock lock(fd);
    struct stat info {};
    if (!lock.held() || ::fstat(fd, &info) != 0 || !S_ISREG(info.st_mode) || info.st_uid != ::getuid()) {
        co_return ProcessLock();
    }
    QElapsedTimer waited;
    waited.start();
    while (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
        if ((errno != EWOULDBLOCK && errno != EINTR) || waited.elapsed() >= waitMs) co_return ProcessLock();
        auto pausing = QCoro::sleepFor(std::chrono::milliseconds(50));
        co_await pausing;
    }
    co_return std::move(lock);
}

}  // namespace quorvel
