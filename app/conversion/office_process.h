#pragma once
// Child processes of the Office conversions (PowerShell driving Word, LibreOffice):
// started from an argument vector (never through a shell), with a time limit after
// which the process and every helper it started are killed.
//
// The runner is a seam: the Word automation's tests put a stand-in script in place
// of PowerShell while keeping the real process handling.

#include <QByteArray>
#include <QCoroTask>
#include <QProcessEnvironment>
#include <QString>
#include <QStringList>
#include <chrono>
#include <memory>

namespace quorvel {

struct OfficeProcessRun {
    enum class Status { finished, timedOut, failedToStart };
    Status status = Status::failedToStart;
    // The exit code of a process that exited by itself; -1 when it crashed.
    int exitCode = -1;
    QByteArray standardOutput;
    QByteArray standardError;
};

class OfficeProcessRunner {
public:
    virtual ~OfficeProcessRunner() = default;
    // Starts `program` with `arguments` in `environment`, standard input empty, and
    // collects both outputs until it exits or `limit` passes. On time-out the
    // process's whole group is killed and waited for at most 5 seconds more.
    virtual QCoro::Task<OfficeProcessRun> run(QString program, QStringList arguments, std::chrono::milliseconds limit,
                                              QProcessEnvironment environment) = 0;
};

// Real processes, each in a session of its own so that a kill reaches its helpers.
std::shared_ptr<OfficeProcessRunner> localOfficeProcessRunner();

}  // namespace quorvel
