/*
 * Gives one turn at a time to coroutines, in the order they began to wait. An awaiter takes a free
 * turn at once, or else suspends in the list; releasing a Turn posts the resumption of the front
 * waiter. The held flag stays set during that handover, so a newcomer cannot slip in between.
 * Destroying the queue closes the shared state and resumes whoever still waits, and their await
 * then throws.
 */
#include "app/core/serial_queue.h"

#include <QCoreApplication>
#include <QMetaObject>
#include <algorithm>
#include <functional>
#include <vector>

#include "app/core/errors.h"

namespace quorvel {

struct SerialQueue::State {
    bool open = true;
    bool held = false;
    std::deque<Awaiter*> waiters;
    // The waiter handed the turn whose resumption is still posted on the event loop.
    Awaiter* granted = nullptr;
};

namespace {
// Resumes from the event loop rather than from the releasing operation's stack.
void post(const std::shared_ptr<void>& keepAlive, std::function<void()> work) {
    QMetaObject::invokeMethod(
        QCoreApplication::instance(), [keepAlive, work = std::move(work)] { work(); }, Qt::QueuedConnection);
}
}  // namespace

SerialQueue::Turn& SerialQueue::Turn::operator=(Turn&& other) noexcept {
    if (this != &other) {
        release();
        state_ = std::move(other.state_);
    }
    return *this;
}

void SerialQueue::Turn::release() {
    // Emptying the member first makes a second release do nothing.
    auto state = std::move(state_);
    if (!state || !state->open) return;
    if (state->waiters.empty()) {
        state->held = false;
        return;
    }
    Awaiter* next = state->waiters.front();
    state->waiters.pop_front();
    state->granted = next;
    std::weak_ptr<State> weak = state;
    // The awaiter may be destroyed before this runs, so its pointer is compared with the granted
    // one before it is followed.
    post(state, [weak, next] {
        auto current = weak.lock();
        if (!current || current->granted != next) return;  // cancelled meanwhile
        current->granted = nullptr;
        next->handle_.resume();
    });
}

SerialQueue::Awaiter::~Awaiter() {
    if (!state_ || !handle_) return;
    auto& waiters = state_->waiters;
    waiters.erase(std::remove(waiters.begin(), waiters.end(), this), waiters.end());
    // Destroyed between being granted the turn and resuming: a temporary Turn passes it on, or
    // later waiters would stay suspended.
    if (state_->granted == this) {
        state_->granted = nullptr;
        Turn(state_).release();
    }
}

bool SerialQueue::Awaiter::await_ready() {
    if (!state_->open) {
        cancelled_ = true;
        return true;
    }
    if (!state_->held) {
        state_->held = true;
        return true;
    }
    return false;
}

void SerialQueue::Awaiter::await_suspend(std::coroutine_handle<> handle) {
    handle_ = handle;
    state_->waiters.push_back(this);
}

SerialQueue::Turn SerialQueue::Awaiter::await_resume() {
    if (cancelled_) throw StateError(QStringLiteral("La operación se canceló"));
    return Turn(state_);
}

SerialQueue::SerialQueue() : state_(std::make_shared<State>()) {}

SerialQueue::~SerialQueue() {
    state_->open = false;
    // Resumed coroutines destroy their awaiters, whose destructors edit the list, so the loop
    // walks a copy.
    std::vector<Awaiter*> pending(state_->waiters.begin(), state_->waiters.end());
    if (state_->granted) pending.insert(pending.begin(), state_->granted);
    state_->waiters.clear();
    state_->granted = nullptr;
    for (Awaiter* waiter : pending) {
        waiter->cancelled_ = true;
        waiter->handle_.resume();
    }
}

bool SerialQueue::busy() const { return state_->held || !state_->waiters.empty() || state_->granted; }

}  // namespace quorvel
