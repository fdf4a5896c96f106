#pragma once
// An exclusive lock that processes of one user share through a file: the backend
// client holds it while it exchanges the stored session's refresh token, and the
// account stack while it probes the credential store, so that processes started
// together do not undo each other's work.

#include <QCoroTask>
#include <QString>

namespace quorvel {

// A flock on a file, held while this object lives.
class ProcessLock {
public:
    ProcessLock() = default;
    explicit ProcessLock(int fd) : fd_(fd) {}
    ProcessLock(ProcessLock&& other) noexcept;
    ProcessLock& operator=(ProcessLock&& other) noexcept;
    ProcessLock(const ProcessLock&) = delete;
    ProcessLock& operator=(const ProcessLock&) = delete;
    ~ProcessLock();

    bool held() const { return fd_ >= 0; }

private:
    int fd_ = -1;
};

// The lock on `path`, waited for at most `waitMs` without holding up the event loop.
// An entry there that is not this user's own regular file is set aside (renamed to
// the name followed by ".corrupt-" and a timestamp; a link is never followed) for a
// fresh file, one process at a time (they take turns on the file named followed by
// ".turns"). A lock taken on a file no longer at the name is let go and taken again.
// None when there is no path, when no such file can be had, or when another process
// keeps it longer: the caller then goes on as a lone process would.
QCoro::Task<ProcessLock> takeProcessLock(QString path, int waitMs);

}  // namespace quorvel
