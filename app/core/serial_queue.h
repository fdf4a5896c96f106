#pragma once
// Serial queue of asynchronous operations.
//
// The application has one event loop and no locks: operations that must not
// interleave take a turn of a SerialQueue and keep it across every co_await until
// they are done.
//
//     QCoro::Task<void> Store::rename(...) {
//         auto turn = co_await operations_.acquire();
//         ...                      // change, write, roll back: nobody else runs here
//     }                            // the turn ends with the scope; the next one starts
//
// Turns are granted in the order `acquire` was called. The next waiter resumes from
// the event loop, not from inside the finishing operation, so one operation's tail
// never runs nested in another's.

#include <coroutine>
#include <deque>
#include <memory>

#include "app/core/liveness.h"

namespace quorvel {

class SerialQueue {
    struct State;

public:
    // Held for as long as an operation runs; releasing it (destruction or `release`)
    // lets the next waiter in.
    class Turn {
    public:
        Turn() = default;
        Turn(Turn&& other) noexcept : state_(std::move(other.state_)) {}
        Turn& operator=(Turn&& other) noexcept;
        ~Turn() { release(); }
        void release();

    private:
        friend class SerialQueue;
        explicit Turn(std::shared_ptr<State> state) : state_(std::move(state)) {}
        std::shared_ptr<State> state_;
    };

    class Awaiter {
    public:
        // Movable only before it is awaited (coroutine machinery may move it into place).
        Awaiter(Awaiter&& other) noexcept : state_(std::move(other.state_)) {}
        Awaiter& operator=(Awaiter&&) = delete;
        // A coroutine destroyed while waiting leaves the line (and passes on a turn
        // it had been handed but had not taken yet).
        ~Awaiter();
        bool await_ready();
        void await_suspend(std::coroutine_handle<> handle);
        // Throws StateError when the queue was destroyed before this turn came.
        Turn await_resume();

    private:
        friend class SerialQueue;
        explicit Awaiter(std::shared_ptr<State> state) : state_(std::move(state)) {}
        std::shared_ptr<State> state_;
        std::coroutine_handle<> handle_;
        bool cancelled_ = false;
    };

    SerialQueue();
    // Waiters still queued are resumed and their `acquire` throws StateError, so no
    // coroutine frame is left suspended for ever.
    ~SerialQueue();
    SerialQueue(const SerialQueue&) = delete;
    SerialQueue& operator=(const SerialQueue&) = delete;

    // co_await to wait for this operation's turn.
    [[nodiscard]] Awaiter acquire() { return Awaiter(state_); }

    // True while some operation holds a turn or waits for one.
    bool busy() const;

private:
    std::shared_ptr<State> state_;
};

}  // namespace quorvel
