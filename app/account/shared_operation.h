#pragma once
// One asynchronous operation whose outcome several callers await: the first caller
// starts it, later callers join it, and each receives the same value or failure.
// Waiters resume from the event loop, never from inside the finishing operation.

#include <QCoreApplication>
#include <QCoroTask>
#include <coroutine>
#include <exception>
#include <memory>
#include <optional>
#include <type_traits>
#include <vector>

namespace quorvel {

// Lets the event loop run once before the awaiting coroutine goes on.
inline auto yieldToEventLoop() {
    struct Awaiter {
        bool await_ready() const noexcept { return false; }
        void await_suspend(std::coroutine_handle<> handle) {
            QMetaObject::invokeMethod(
                QCoreApplication::instance(), [handle] { handle.resume(); }, Qt::QueuedConnection);
        }
        void await_resume() const noexcept {}
    };
    return Awaiter{};
}

template <typename T>
class SharedOperation {
    using Stored = std::conditional_t<std::is_void_v<T>, bool, T>;
    struct State {
        bool done = false;
        std::optional<Stored> value;
        std::exception_ptr failure;
        std::vector<std::coroutine_handle<>> waiters;
    };

public:
    SharedOperation() = default;

    // Runs `task` to its end whoever waits for it.
    static SharedOperation start(QCoro::Task<T> task) {
        SharedOperation operation;
        operation.state_ = std::make_shared<State>();
        drive(operation.state_, std::move(task));
        return operation;
    }

    bool valid() const { return state_ != nullptr; }
    bool done() const { return state_ && state_->done; }
    // Two handles of the same operation.
    bool operator==(const SharedOperation& other) const { return state_ == other.state_; }

    // The operation's value, or its failure thrown.
    QCoro::Task<T> result() const {
        const std::shared_ptr<State> state = state_;
        // Holds a plain pointer: `state` above keeps it alive, and no temporary with a
        // destructor may sit in the co_await expression (see app/core/background.h).
        struct Awaiter {
            State* state;
            bool await_ready() const noexcept { return state->done; }
            void await_suspend(std::coroutine_handle<> handle) { state->waiters.push_back(handle); }
            void await_resume() const noexcept {}
        };
        Awaiter waiting{state.get()};
        co_await waiting;
        if (state->failure) std::rethrow_exception(state->failure);
        if constexpr (!std::is_void_v<T>) {
            T value = *state->value;
            co_return value;
        }
    }

private:
    static QCoro::Task<void> drive(std::shared_ptr<State> state, QCoro::Task<T> task) {
        try {
            if constexpr (std::is_void_v<T>) {
                co_await task;
                state->value.emplace(true);
            } else {
                state->value.emplace(co_await task);
            }
        } catch (...) {
            state->failure = std::current_exception();
        }
        state->done = true;
        for (const std::coroutine_handle<> handle : std::exchange(state->waiters, {})) {
            QMetaObject::invokeMethod(
                QCoreApplication::instance(), [handle] { handle.resume(); }, Qt::QueuedConnection);
        }
    }

    std::shared_ptr<State> state_;
};

}  // namespace quorvel
