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

#include "app/core/date_time.h"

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

namespace {

// This user's own regular file at `native`, opened (and made when absent) without
// following a link; -1 when the entry there is anything else.
int openOwnFile(const QByteArray& native) {
    const int fd = ::open(native.constData(), O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK, 0600);
    if (fd < 0) return -1;
    struct stat info {};
    if (::fstat(fd, &info) != 0 || !S_ISREG(info.st_mode) || info.st_uid != ::getuid()) {
        ::close(fd);
        return -1;
    }
    return fd;
}

}  // namespace

QCoro::Task<ProcessLock> takeProcessLock(QString path, int waitMs) {
    if (path.isEmpty()) co_return ProcessLock();
    const QByteArray native = QFile::encodeName(path);
    int fd = openOwnFile(native);
    if (fd < 0) {
        // Something else at the lock's name (a folder, a link, a pipe, another user's
        // file) would turn the lock off for good: it is set aside, the link itself and
        // not what it points to, and a fresh file takes its place. A regular file of
        // this user there now is another process's fresh lock and stays.
        struct stat entry {};
        if (::lstat(native.constData(), &entry) == 0 && (!S_ISREG(entry.st_mode) || entry.st_uid != ::getuid())) {
            const QByteArray aside = native + ".corrupt-" + QByteArray::number(DateTime::nowMicrosecondsSinceEpoch());
            ::rename(native.constData(), aside.constData());
        }
        fd = openOwnFile(native);
    }
    ProcessLock lock(fd);
    if (!lock.held()) co_return ProcessLock();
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
