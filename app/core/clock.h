#pragma once
// Monotonic time and timers behind one seam, so that deadlines (idle lock, away
// grace, route grace, time limits, retries) can be driven by tests.
//
// Deadlines use `Clock::now()`, never the wall clock: a changed system time neither
// fires nor postpones them. Wall-clock time is only for what is stored or shown
// (DateTime). Production code takes a `Clock&` (default `systemClock()`); tests pass a
// ManualClock and advance it.
//
//     ClockTimer idle(clock);                 // stopped, single-shot
//     connect(&idle, &ClockTimer::timeout, this, &Page::lockNow);
//     idle.start(std::chrono::minutes(3));     // restarting moves the deadline
//
//     auto waiting = clock.sleep(600ms);       // in a coroutine
//     co_await waiting;

#include <QCoroTask>
#include <QObject>
#include <chrono>

namespace quorvel {

using Milliseconds = std::chrono::milliseconds;

class ClockTimer;

class Clock {
public:
    virtual ~Clock() = default;

    // Time since an arbitrary start of this clock; never goes back.
    virtual Milliseconds now() const = 0;

    // Completes once `delay` has passed on this clock. The waiting coroutine resumes
    // from the event loop after the clock fired (a test drains events after advancing).
    // The clock must outlive the wait.
    QCoro::Task<void> sleep(Milliseconds delay);

protected:
    friend class ClockTimer;
    // Makes `timer` fire at `deadline` (this clock's time), replacing an earlier arming.
    virtual void arm(ClockTimer* timer, Milliseconds deadline) = 0;
    // Forgets the timer's arming, if any. Called from the timer's destructor.
    virtual void disarm(ClockTimer* timer) = 0;
    // For implementations: runs the timer's expiry (re-arms a repeating timer, then
    // emits `timeout`). The timer may be destroyed by the signal's receivers.
    static void expire(ClockTimer* timer);
};

// The machine's boot-time clock (monotonic, and counting the time spent suspended,
// so a deadline that passed during a suspend fires on waking), with timers on the
// Qt event loop. `now` is the time since the machine started.
Clock& systemClock();

// A timer on a Clock, like a QTimer but driven by the clock it was made with.
class ClockTimer : public QObject {
    Q_OBJECT

public:
    // Stopped, single-shot. The clock must outlive the timer.
    explicit ClockTimer(Clock& clock, QObject* parent = nullptr);
    ~ClockTimer() override;

    // Repeating timers fire every `interval` until stopped.
    void setSingleShot(bool singleShot) { singleShot_ = singleShot; }
    bool isSingleShot() const { return singleShot_; }

    // Starts, or restarts from now: fires `interval` later (at the earliest chance for
    // zero or less).
    void start(Milliseconds interval);
    void stop();
    bool isActive() const { return active_; }
    Milliseconds interval() const { return interval_; }
    // Until the deadline; zero when stopped or due.
    Milliseconds remaining() const;
    Clock& clock() const { return clock_; }

signals:
    void timeout();

private:
    friend class Clock;
    void expire();

    Clock& clock_;
    bool singleShot_ = true;
    bool active_ = false;
    Milliseconds interval_{0};
    Milliseconds deadline_{0};
};

}  // namespace quorvel
