#include "app/core/process_wait.h"

#include <QObject>
#include <QPointer>
#include <QTimer>
#include <coroutine>
#include <utility>

namespace quorvel {

namespace {

// Suspends until the process reaches `state`, is destroyed, or `limit` passes (a negative
// limit: no limit). It cannot be copied (its connections and timer point at it), so it
// lives as a named object in the coroutine and is awaited through its `Awaiter`, a
// pointer that can be copied: g++ 12 copies what is awaited even when given an lvalue.
class StateReached {
public:
    StateReached(QProcess& process, QProcess::ProcessState state, std::chrono::milliseconds limit)
        : process_(&process), state_(state), limit_(limit) {}
    StateReached(const StateReached&) = delete;
    StateReached& operator=(const StateReached&) = delete;

    struct Awaiter {
        StateReached* waited;
        bool await_ready() const { return waited->await_ready(); }
        void await_suspend(std::coroutine_handle<> waiting) { waited->await_suspend(waiting); }
        void await_resume() const {}
    };
    Awaiter operator co_await() { return Awaiter{this}; }

private:
    bool await_ready() const { return !process_ || reached(); }

    void await_suspend(std::coroutine_handle<> waiting) {
        waiting_ = waiting;
        // Queued, as QCoro resumes: the coroutine goes on once QProcess has finished
        // emitting, with the exit code and the last output in place.
        QObject::connect(
            process_.data(), &QProcess::stateChanged, &context_,
            [this] {
                if (!process_ || reached()) resume();
            },
            Qt::QueuedConnection);
        QObject::connect(
            process_.data(), &QObject::destroyed, &context_, [this] { resume(); }, Qt::QueuedConnection);
        if (limit_.count() < 0) return;
        timer_.setSingleShot(true);
        QObject::connect(&timer_, &QTimer::timeout, &context_, [this] { resume(); });
        timer_.start(limit_);
    }

    // Started counts once the process runs or has already ended.
    bool reached() const {
        const QProcess::ProcessState now = process_->state();
        return state_ == QProcess::Running ? now != QProcess::Starting : now == state_;
    }

    void resume() {
        if (!waiting_) return;
        timer_.stop();
        QObject::disconnect(&context_, nullptr, nullptr, nullptr);
        std::exchange(waiting_, {}).resume();
    }

    QPointer<QProcess> process_;
    QProcess::ProcessState state_;
    std::chrono::milliseconds limit_;
    std::coroutine_handle<> waiting_;
    QObject context_;
    QTimer timer_;
};

}  // namespace

QCoro::Task<bool> processStarted(QProcess& process, std::chrono::milliseconds limit) {
    QPointer<QProcess> watched(&process);
    StateReached started(process, QProcess::Running, limit);
    co_await started;
    if (!watched) co_return false;
    // A process that started and already ended has started all the same.
    co_return watched->state() == QProcess::Running ||
        (watched->state() == QProcess::NotRunning && watched->error() != QProcess::FailedToStart);
}

QCoro::Task<bool> processFinished(QProcess& process, std::chrono::milliseconds limit) {
    QPointer<QProcess> watched(&process);
    StateReached finished(process, QProcess::NotRunning, limit);
    co_await finished;
    co_return watched && watched->state() == QProcess::NotRunning;
}

}  // namespace quorvel
