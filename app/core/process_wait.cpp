#include "app/core/process_wait.h"

#include <QObject>
#include <QPointer>
#include <QTimer>
#include <coroutine>
#include <utility>

namespace quorvel {

namespace {

// Suspends until the process is no longer in `state`, is destroyed, or `limit` passes.
class StateLeft {
public:
    StateLeft(QProcess& process, QProcess::ProcessState state, std::chrono::milliseconds limit)
        : process_(&process), state_(state), limit_(limit) {}
    StateLeft(const StateLeft&) = delete;
    StateLeft& operator=(const StateLeft&) = delete;

    bool await_ready() const { return !process_ || process_->state() != state_; }

    void await_suspend(std::coroutine_handle<> waiting) {
        waiting_ = waiting;
        // Queued, as QCoro resumes: the coroutine goes on once QProcess has finished
        // emitting, with the exit code and the last output in place.
        QObject::connect(
            process_.data(), &QProcess::stateChanged, &context_,
            [this] {
                if (!process_ || process_->state() != state_) resume();
            },
            Qt::QueuedConnection);
        QObject::connect(
            process_.data(), &QObject::destroyed, &context_, [this] { resume(); }, Qt::QueuedConnection);
        timer_.setSingleShot(true);
        QObject::connect(&timer_, &QTimer::timeout, &context_, [this] { resume(); });
        timer_.start(limit_);
    }

    void await_resume() const {}

private:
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
    co_await StateLeft(process, QProcess::Starting, limit);
    if (!watched) co_return false;
    // A process that started and already ended has started all the same.
    co_return watched->state() == QProcess::Running ||
        (watched->state() == QProcess::NotRunning && watched->error() != QProcess::FailedToStart);
}

QCoro::Task<bool> processFinished(QProcess& process, std::chrono::milliseconds limit) {
    QPointer<QProcess> watched(&process);
    co_await StateLeft(process, QProcess::Running, limit);
    co_return watched && watched->state() == QProcess::NotRunning;
}

}  // namespace quorvel
