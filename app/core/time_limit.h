#pragma once
// A time limit on an asynchronous operation, on a Clock (so tests can run it out).
//
//     auto asking = bridge.isDefaultPdfApp();
//     auto limited = withTimeLimit(std::move(asking), clock, 5s);
//     const std::optional<bool> answer = co_await limited;   // none: no answer in 5 s
//
// The operation is not cancelled when the limit passes: it runs on and its result is
// dropped. A failure before the limit is rethrown to the caller.

#include <QCoreApplication>
#include <QCoroTask>
#include <coroutine>
#include <exception>
#include <memory>
#include <optional>

#include "app/core/clock.h"

namespace quorvel {

namespace detail {

template <typename T>
struct TimeLimitState {
    bool done = false;
    bool timedOut = false;
    std::optional<T> value;
    std::exception_ptr failure;
    std::coroutine_handle<> waiter;

    void finish() {
        done = true;
        if (waiter) {
            const auto handle = waiter;
            QMetaObject::invokeMethod(
                QCoreApplication::instance(), [handle] { handle.resume(); }, Qt::QueuedConnection);
        }
    }
};

template <typename T>
QCoro::Task<void> runToState(QCoro::Task<T> task, std::shared_ptr<TimeLimitState<T>> state) {
    try {
        T value = co_await task;
        if (!state->done) state->value.emplace(std::move(value));
    } catch (...) {
        if (!state->done) state->failure = std::current_exception();
    }
    if (!state->done) state->finish();
}

template <typename T>
struct TimeLimitAwaiter {
    std::shared_ptr<TimeLimitState<T>> state;
    bool await_ready() const noexcept { return state->done; }
    void await_suspend(std::coroutine_handle<> handle) noexcept { state->waiter = handle; }
    void await_resume() const noexcept {}
};

}  // namespace detail

template <typename T>
QCoro::Task<std::optional<T>> withTimeLimit(QCoro::Task<T> task, Clock& clock, Milliseconds limit) {
    auto state = std::make_shared<detail::TimeLimitState<T>>();
    ClockTimer timer(clock);
    QObject::connect(&timer, &ClockTimer::timeout, [state] {
        if (state->done) return;
        state->timedOut = true;
        state->finish();
    });
    timer.start(limit);
    detail::runToState(std::move(task), state);
    detail::TimeLimitAwaiter<T> waiting{state};
    co_await waiting;
    if (state->timedOut) co_return std::nullopt;
    if (state->failure) std::rethrow_exception(state->failure);
    co_return std::move(state->value);
}

}  // namespace quorvel
