#pragma once
// Runs a task to its end on a nested event loop. QCoro::waitFor never returns when
// the awaited task throws, so the failure is caught inside a coroutine and thrown
// again here.
#include <QCoroTask>
#include <exception>

namespace quorvel::test_support {

struct Outcome {
    std::exception_ptr failure;
};

inline QCoro::Task<Outcome> catching(QCoro::Task<> task) {
    try {
        co_await task;
    } catch (...) {
        co_return Outcome{std::current_exception()};
    }
    co_return Outcome{};
}

inline void run(QCoro::Task<> task) {
    if (const Outcome outcome = QCoro::waitFor(catching(std::move(task))); outcome.failure)
        std::rethrow_exception(outcome.failure);
}

}  // namespace quorvel::test_support
