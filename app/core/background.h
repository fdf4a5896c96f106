#pragma once
// Runs blocking work (file I/O, hashing, parsing) on a worker thread and resumes the
// awaiting coroutine on the event loop with its result. The work receives only what
// it captured by value; an exception it throws is rethrown to the awaiting coroutine.
//
// GCC 12 destroys the temporaries of a co_await expression twice when the coroutine
// later leaves by an exception. So no temporary with a destructor may appear inside
// a co_await expression besides the awaited object itself: make the task in a
// statement of its own and await it by name,
//     auto scanning = inBackground([paths] { ... });
//     co_await scanning;
// never `co_await inBackground([paths] { ... })`. The same holds for every coroutine
// called with temporary arguments.

#include <QtConcurrent/QtConcurrentRun>
#include <QCoroFuture>
#include <QCoroTask>
#include <exception>
#include <optional>
#include <type_traits>
#include <utility>

namespace quorvel {

// Frees the calling thread's OpenSSL state (OpenSSL makes it again when needed). Work
// of many kinds reaches OpenSSL (digests, the PDF engine), and the workers of Qt's
// thread pool outlive the work, and a test's end, by far: every job gives it back.
void releaseWorkerThreadState();

template <typename Work>
QCoro::Task<std::invoke_result_t<Work>> inBackground(Work work) {
    using Result = std::invoke_result_t<Work>;
    struct Release {
        ~Release() { releaseWorkerThreadState(); }
    };
    if constexpr (std::is_void_v<Result>) {
        auto job = [work = std::move(work)]() mutable {
            Release release;
            try { work(); return std::exception_ptr(); } catch (...) { return std::current_exception(); }
        };
        QFuture<std::exception_ptr> future = QtConcurrent::run(std::move(job));
        std::exception_ptr failure = co_await future;
        if (failure) std::rethrow_exception(failure);
    } else {
        struct Outcome { std::optional<Result> value; std::exception_ptr failure; };
        auto job = [work = std::move(work)]() mutable {
            Release release;
            Outcome result;
            try { result.value.emplace(work()); } catch (...) { result.failure = std::current_exception(); }
            return result;
        };
        QFuture<Outcome> future = QtConcurrent::run(std::move(job));
        Outcome outcome = co_await future;
        if (outcome.failure) std::rethrow_exception(outcome.failure);
        co_return std::move(*outcome.value);
    }
}

}  // namespace quorvel
