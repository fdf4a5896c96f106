#include "app/backend/process_lock.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>
#include <QCoroTimer>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <cerrno>
#include <chrono>
#include <utility>

#include "app/core/date_time.h"
#include "app/core/descriptor.h"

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

bool ownRegularFile(const struct stat& entry) { return S_ISREG(entry.st_mode) && entry.st_uid == ::getuid(); }

// This user's own regular file `name` in `folder`, opened (and made when absent)
// without following a link; -1 when the entry there is anything else.
int openOwnFile(int folder, const QByteArray& name) {
    int fd = ::openat(folder, name.constData(), O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK, 0600);
    // A file of ours made read-only (a restored backup) still takes a lock when read.
    if (fd < 0 && errno == EACCES)
        fd = ::openat(folder, name.constData(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0) return -1;
    struct stat info {};
    if (::fstat(fd, &info) != 0 || !ownRegularFile(info)) {
        ::close(fd);
        return -1;
    }
    return fd;
}

}  // namespace

QCoro::Task<ProcessLock> takeProcessLock(QString path, int waitMs) {
    if (path.isEmpty()) co_return ProcessLock();
    const QFileInfo info(path);
    const QByteArray name = QFile::encodeName(info.fileName());
    const Descriptor folder(
        ::open(QFile::encodeName(info.absolutePath()).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (folder.get() < 0) co_return ProcessLock();
    QElapsedTimer waited;
    waited.start();
    for (;;) {
        int fd = openOwnFile(folder.get(), name);
        if (fd < 0) {
            // Something else at the lock's name (a folder, a link, a pipe, another user's
            // file) would turn the lock off for good: it is set aside, the link itself and
            // not what it points to, and a fresh file takes its place. Processes that find
            // it together take turns, and each looks again once its turn comes: the entry
            // it saw may be another one's fresh lock by then, and moving that aside would
            // give two processes a lock each. The turns are taken on a file beside the
            // lock (a network file system locks no folder), else on the folder; where
            // neither locks, nothing is moved and this process goes on as a lone one.
            const Descriptor turns(openOwnFile(folder.get(), name + ".turns"));
            const int turnOn = turns.get() >= 0 ? turns.get() : folder.get();
            while (::flock(turnOn, LOCK_EX | LOCK_NB) != 0) {
                if ((errno != EWOULDBLOCK && errno != EINTR) || waited.elapsed() >= waitMs) co_return ProcessLock();
                auto pausing = QCoro::sleepFor(std::chrono::milliseconds(5));
                co_await pausing;
            }
            struct stat entry {};
            if (::fstatat(folder.get(), name.constData(), &entry, AT_SYMLINK_NOFOLLOW) == 0 && !ownRegularFile(entry)) {
                const QByteArray aside =
                    name + ".corrupt-" + QByteArray::number(DateTime::nowMicrosecondsSinceEpoch());
                ::renameat(folder.get(), name.constData(), folder.get(), aside.constData());
            }
            fd = openOwnFile(folder.get(), name);
            ::flock(turnOn, LOCK_UN);
        }
        ProcessLock lock(fd);
        if (!lock.held()) co_return ProcessLock();
        while (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
            if ((errno != EWOULDBLOCK && errno != EINTR) || waited.elapsed() >= waitMs) co_return ProcessLock();
            auto pausing = QCoro::sleepFor(std::chrono::milliseconds(50));
            co_await pausing;
        }
        // The lock counts only on the file at the name now: one removed or replaced while
        // this process waited locks nobody else out, as the next process takes the new one.
        struct stat locked {};
        struct stat current {};
        if (::fstat(fd, &locked) == 0 &&
            ::fstatat(folder.get(), name.constData(), &current, AT_SYMLINK_NOFOLLOW) == 0 &&
            locked.st_dev == current.st_dev && locked.st_ino == current.st_ino) {
            co_return std::move(lock);
        }
        if (waited.elapsed() >= waitMs) co_return ProcessLock();
    }
}

}  // namespace quorvel
