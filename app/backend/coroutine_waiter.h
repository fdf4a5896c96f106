#pragma once
// A point where one coroutine waits until something wakes it (a signal, a timer).
//
// The coroutine is resumed from the event loop, never from inside the code that
// woke it, and only while the context object lives: a waiter whose context went
// away never resumes its coroutine. Wakes before anyone waits are kept, so a wait
// after a wake returns at once. (QCoro's signal awaiter resumes once per queued
// emission, which breaks when a signal fires twice before the loop runs.)

#include <QMetaObject>
#include <QObject>
#include <QPointer>
#include <coroutine>
#include <utility>

namespace quorvel {

class CoroutineWaiter {
public:
    explicit CoroutineWaiter(QObject* context) : context_(context) {}
    CoroutineWaiter(const CoroutineWaiter&) = delete;
    CoroutineWaiter& operator=(const CoroutineWaiter&) = delete;

    void wake() {
        woken_ = true;
        if (!handle_ || posted_ || !context_) return;
        posted_ = true;
        QMetaObject::invokeMethod(
            context_.data(),
            [this] {
                posted_ = false;
                if (auto handle = std::exchange(handle_, {})) handle.resume();
            },
            Qt::QueuedConnection);
    }

    // co_await waiter.wait(): returns once woken (at once when woken already).
    auto wait() {
        struct Awaiter {
            CoroutineWaiter& waiter;
            bool await_ready() const noexcept { return waiter.woken_; }
            void await_suspend(std::coroutine_handle<> handle) noexcept { waiter.handle_ = handle; }
            void await_resume() noexcept { waiter.woken_ = false; }
        };
        return Awaiter{*this};
    }

private:
    QPointer<QObject> context_;
    std::coroutine_handle<> handle_;
    bool posted_ = false;
    bool woken_ = false;
};

}  // namespace quorvel
