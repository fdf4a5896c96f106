#include "app/core/clock.h"

#include <sys/timerfd.h>
#include <time.h>
#include <unistd.h>
#include <QCoreApplication>
#include <QSocketNotifier>
#include <QTimer>
#include <algorithm>
#include <coroutine>
#include <unordered_map>

#include "app/core/shifted_clock.h"

namespace quorvel {

namespace {

// Deadlines must count the time the machine spends suspended: a laptop closed
// overnight with the Vault open must find it locked when it wakes. CLOCK_MONOTONIC
// (QElapsedTimer, QTimer) stops during suspend; CLOCK_BOOTTIME does not, and a
// timerfd on it whose time passed during a suspend fires as soon as the machine
// wakes.
std::int64_t bootTimeNanoseconds() {
    struct timespec now {};
    ::clock_gettime(CLOCK_BOOTTIME, &now);
    return std::int64_t{now.tv_sec} * 1'000'000'000 + now.tv_nsec;
}

class SystemClock final : public Clock {
public:
    explicit SystemClock(std::int64_t offsetNanoseconds = 0) : offset_(offsetNanoseconds) {}

    // Milliseconds since the machine started, suspended time included.
    Milliseconds now() const override { return Milliseconds((bootTimeNanoseconds() + offset_) / 1'000'000); }

protected:
    void arm(ClockTimer* timer, Milliseconds deadline) override {
        disarm(timer);
        const int fd = ::timerfd_create(CLOCK_BOOTTIME, TFD_NONBLOCK | TFD_CLOEXEC);
        if (fd < 0) {
            armWithQtTimer(timer, deadline);
            return;
        }
        struct itimerspec when {};
        // Armed for the time left, not for the deadline: the kernel's clock may read
        // otherwise than this process's (its clocks shifted a day back or ahead), and
        // an absolute deadline would then fire at once or a day late. Zero would
        // disarm: a deadline already passed fires at the next nanosecond.
        const std::int64_t in = std::max<std::int64_t>((deadline - now()).count(), 0) * 1'000'000;
        when.it_value.tv_sec = in / 1'000'000'000;
        when.it_value.tv_nsec = in % 1'000'000'000;
        if (in == 0) when.it_value.tv_nsec = 1;
        if (::timerfd_settime(fd, 0, &when, nullptr) != 0) {
            ::close(fd);
            armWithQtTimer(timer, deadline);
            return;
        }
        auto* notifier = new QSocketNotifier(fd, QSocketNotifier::Read);
        QObject::connect(notifier, &QSocketNotifier::activated, timer,
                         [this, timer, notifier] { fire(timer, notifier); });
        armed_[timer] = Armed{notifier, nullptr, fd};
    }

    void disarm(ClockTimer* timer) override {
        auto it = armed_.find(timer);
        if (it == armed_.end()) return;
        if (it->second.notifier) {
            it->second.notifier->setEnabled(false);
            dispose(it->second.notifier);
        }
        if (it->second.qtTimer) {
            it->second.qtTimer->stop();
            dispose(it->second.qtTimer);
        }
        if (it->second.fd >= 0) ::close(it->second.fd);
        armed_.erase(it);
    }

private:
    struct Armed {
        QSocketNotifier* notifier = nullptr;
        QTimer* qtTimer = nullptr;
        int fd = -1;
    };

    void fire(ClockTimer* timer, QObject* source) {
        firing_ = source;
        disarm(timer);
        firing_ = nullptr;
        expire(timer);
    }

    // Only the notifier or timer whose own signal is running waits for the event
    // loop; any other goes at once, as a timer stopped after the loop ended (a
    // window closed while a message was shown) would never be deleted.
    void dispose(QObject* source) {
        if (source == firing_) {
            source->deleteLater();
        } else {
            delete source;
        }
    }

    // Without a timerfd: a Qt timer, which a suspend delays.
    void armWithQtTimer(ClockTimer* timer, Milliseconds deadline) {
        auto* qtTimer = new QTimer;
        qtTimer->setSingleShot(true);
        qtTimer->setTimerType(Qt::PreciseTimer);
        QObject::connect(qtTimer, &QTimer::timeout, timer, [this, timer, qtTimer] { fire(timer, qtTimer); });
        qtTimer->start(static_cast<int>(std::clamp<qint64>((deadline - now()).count(), 0, INT32_MAX)));
        armed_[timer] = Armed{nullptr, qtTimer, -1};
    }

    const std::int64_t offset_;
    std::unordered_map<ClockTimer*, Armed> armed_;
    QObject* firing_ = nullptr;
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

std::unique_ptr<Clock> shiftedSystemClock(Milliseconds offset) {
    return std::make_unique<SystemClock>(offset.count() * 1'000'000);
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
