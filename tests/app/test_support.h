#pragma once
// Helpers shared by the application-layer tests.

#include <QCoreApplication>
#include <QCoroTask>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QStringList>

#include <ostream>

#include "app/core/run_to_end.h"

// Readable QString values in failure messages.
inline void PrintTo(const QString& text, std::ostream* os) { *os << '"' << text.toStdString() << '"'; }

namespace quorvel::testing {

// Runs a task to completion on a nested event loop and returns its result; an
// exception the task throws is rethrown here.
template <typename T>
T runTask(QCoro::Task<T> task) {
    return runToEnd(std::move(task));
}

// Lets posted events (queued resumptions) run.
inline void drainEvents() {
    for (int i = 0; i < 10; ++i) QCoreApplication::processEvents(QEventLoop::AllEvents);
}

// Runs the event loop until `done()` holds or `timeoutMs` passed (work on worker
// threads included); returns `done()`.
template <typename Predicate>
bool waitUntil(Predicate done, int timeoutMs = 10000) {
    QElapsedTimer elapsed;
    elapsed.start();
    // `done` is asked once per round and its answer kept: some predicates probe a
    // process and may not answer the same twice in a row.
    for (;;) {
        if (done()) return true;
        if (elapsed.elapsed() >= timeoutMs) return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents | QEventLoop::WaitForMoreEvents, 20);
    }
}

}  // namespace quorvel::testing
