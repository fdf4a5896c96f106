#pragma once

#include <QCoroTask>
#include <QProcess>
#include <chrono>

namespace quorvel {

// Waits for a started process in the event loop, as QCoro's QProcess wrapper does. That
// wrapper's coroutines are compiled into the QCoro library; these are compiled with the
// program, so the program may be built by another compiler than the library was
// (coroutine frames are not shared across compilers).

// True once `process` runs; false when it failed to start, was destroyed, or is still
// starting after `limit` (negative: no limit). Called after QProcess::start.
QCoro::Task<bool> processStarted(QProcess& process, std::chrono::milliseconds limit = std::chrono::seconds(30));

// True once `process` is not running; false when it was destroyed, or still starts or runs
// after `limit` (negative: no limit).
QCoro::Task<bool> processFinished(QProcess& process, std::chrono::milliseconds limit = std::chrono::seconds(30));

}  // namespace quorvel
