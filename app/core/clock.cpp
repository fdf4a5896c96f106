#include "app/core/clock.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QTimer>
#include <algorithm>
#include <coroutine>
#include <unordered_map>

namespace quorvel {

namespace {

class SystemClock final : public Clock {
public:
    SystemClock() { elapsed_.start(); }

    Milliseconds now() const override { return Milliseconds(elapsed_.elapsed()); }

protected:
    void arm(ClockTimer* timer, Milliseconds deadline) override {
        disarm(timer);
        auto* qtTimer = new QTimer;
        qtTimer->setSingleShot(true);
        qtTimer->setTimerType(Qt::PreciseTimer);
        QObject::connect(qtTimer, &QTimer::timeout, timer, [this, timer] {
            disarm(timer);
            expire(timer);
        });
        qtTimer->start(static_cast<int>(std::clamp<qint64>((deadline - now()).count(), 0, INT32_MAX)));
        armed_[timer] = qtTimer;
    }

    void disarm(ClockTimer* timer) override {
        auto it = armed_.find(timer);
        if (it == armed_.end()) return;
        // Possibly inside this QTimer's own signal: let it finish first.
        it->second->stop();
        it->second->deleteLater();
        armed_.erase(it);
    }

private:
    QElapsedTimer elapsed_;
    std::unordered_map<ClockTimer*, QTimer*> armed_;
};

struct ClockSleep {
    ClockTimer& timer;
    Milliseconds delay;
    QMetaObject::Connection connection;

    bool await_ready() const noexcept { return false; }
    void await_suspend(std::coroutine_handle<> waiter) {
        // Resumed from the event loop: finishing the sleep destroys the timer, which
        // must not happen inside its own signal.
        connection = QObject::connect(&timer, &ClockTimer::timeout, [waiter] {
            QMetaObject::invokeMethod(
                QCoreApplication::instance(), [waiter] { waiter.resume(); }, Qt::QueuedConnection);
        });
        timer.start(delay);
    }
    void await_resume() { QObject::disconnect(connection); }
};

}  // namespace

Clock& systemClock() {
    static SystemClock clock;
    return clock;
}

void Clock::expire(ClockTimer* timer) { timer->expire(); }

QCoro::Task<void> Clock::sleep(Milliseconds delay) {
    ClockTimer timer(*this);
    ClockSleep waiting{timer, delay, {}};
    co_await waiting;
}

ClockTimer::ClockTimer(Clock& clock, QObject* parent) : QObject(parent), clock_(clock) {}

ClockTimer::~ClockTimer() {
    if (active_) clock_.disarm(this);
}

void ClockTimer::start(Milliseconds interval) {
    interval_ = interval;
    deadline_ = clock_.now() + std::max(interval, Milliseconds(0));
    active_ = true;
    clock_.arm(this, deadline_);
}

void ClockTimer::stop() {
    if (!active_) return;
    active_ = false;
    clock_.disarm(this);
}

Milliseconds ClockTimer::remaining() const {
    if (!active_) return Milliseconds(0);
    return std::max(deadline_ - clock_.now(), Milliseconds(0));
}

void ClockTimer::expire() {
    if (!active_) return;
    if (singleShot_) {
        active_ = false;
    } else {
        // From the deadline, not from now, so a late turn of the loop does not drift;
        // a loop late by more than an interval skips the missed turns.
        const Milliseconds step = std::max(interval_, Milliseconds(1));
        deadline_ += step;
        if (deadline_ < clock_.now()) deadline_ = clock_.now() + step;
        clock_.arm(this, deadline_);
    }
    emit timeout();  // last: a receiver may destroy the timer
}

}  // namespace quorvel
