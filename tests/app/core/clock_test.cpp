// Timers and sleeps on the Clock seam: the manual clock fires what falls due in
// deadline order, restarts move deadlines, and the system clock really waits.
#include <gtest/gtest.h>

#include <time.h>
#include <QCoreApplication>
#include <QEvent>
#include <QSocketNotifier>
#include <QString>
#include <QTimer>
#include <vector>

#include "app/core/clock.h"
#include "app/core/liveness.h"
#include "manual_clock.h"
#include "../test_support.h"

using namespace std::chrono_literals;

namespace quorvel {
namespace {

using testing::ManualClock;

TEST(ClockTest, TimersFireAtTheirDeadlinesInOrder) {
    ManualClock clock;
    std::vector<QString> fired;
    ClockTimer late(clock), early(clock), sameAsEarly(clock);
    QObject::connect(&late, &ClockTimer::timeout, [&] { fired.push_back(QStringLiteral("late@%1").arg(clock.now().count())); });
    QObject::connect(&early, &ClockTimer::timeout, [&] { fired.push_back(QStringLiteral("early@%1").arg(clock.now().count())); });
    QObject::connect(&sameAsEarly, &ClockTimer::timeout, [&] { fired.push_back(QStringLiteral("same@%1").arg(clock.now().count())); });
    late.start(700ms);
    early.start(200ms);
    sameAsEarly.start(200ms);

    clock.advance(199ms);
    EXPECT_TRUE(fired.empty());
    EXPECT_EQ(early.remaining(), 1ms);
    clock.advance(1000ms);
    EXPECT_EQ(fired, (std::vector<QString>{"early@200", "same@200", "late@700"}));
    EXPECT_EQ(clock.now(), 1199ms);
    EXPECT_FALSE(late.isActive());
    EXPECT_EQ(clock.armedCount(), 0);
}

TEST(ClockTest, RestartMovesTheDeadlineAndStopCancels) {
    ManualClock clock;
    int fired = 0;
    ClockTimer idle(clock);
    QObject::connect(&idle, &ClockTimer::timeout, [&] { ++fired; });
    idle.start(3min);
    clock.advance(2min);
    idle.start(3min);  // activity: the deadline moves
    clock.advance(2min);
    EXPECT_EQ(fired, 0);
    clock.advance(1min);
    EXPECT_EQ(fired, 1);

    idle.start(1s);
    idle.stop();
    clock.advance(1h);
    EXPECT_EQ(fired, 1);
}

TEST(ClockTest, RepeatingTimerFiresEveryIntervalAndMayBeStoppedByItsReceiver) {
    ManualClock clock;
    std::vector<long long> at;
    ClockTimer poll(clock);
    poll.setSingleShot(false);
    QObject::connect(&poll, &ClockTimer::timeout, [&] {
        at.push_back(clock.now().count());
        if (at.size() == 3) poll.stop();
    });
    poll.start(500ms);
    clock.advance(10s);
    EXPECT_EQ(at, (std::vector<long long>{500, 1000, 1500}));
}

TEST(ClockTest, TimerDestroyedByItsOwnReceiverIsSafe) {
    ManualClock clock;
    auto* timer = new ClockTimer(clock);
    ClockTimer other(clock);
    bool otherFired = false;
    QObject::connect(timer, &ClockTimer::timeout, [timer] { delete timer; });
    QObject::connect(&other, &ClockTimer::timeout, [&] { otherFired = true; });
    timer->start(1s);
    other.start(2s);
    clock.advance(5s);
    EXPECT_TRUE(otherFired);
}

TEST(ClockTest, SleepResumesOnlyAfterTheClockPassedTheDelay) {
    ManualClock clock;
    bool woke = false;
    auto sleeper = [&]() -> QCoro::Task<void> {
        auto waiting = clock.sleep(600ms);
        co_await waiting;
        woke = true;
    };
    auto running = sleeper();
    clock.advance(599ms);
    testing::drainEvents();
    EXPECT_FALSE(woke);
    clock.advance(1ms);
    testing::drainEvents();
    EXPECT_TRUE(woke);
}

TEST(ClockTest, SystemClockIsMonotonicAndItsSleepWaits) {
    Clock& clock = systemClock();
    const Milliseconds before = clock.now();
    auto sleeping = clock.sleep(30ms);
    testing::runTask(std::move(sleeping));
    EXPECT_GE(clock.now() - before, 30ms);
}

// Deadlines count suspended time: the system clock reads the kernel's boot-time
// clock (which runs on through a suspend), not the monotonic one (which stops), so a
// Vault left open over a suspend is past its deadline when the machine wakes.
TEST(ClockTest, SystemClockCountsTheTimeTheMachineSpentSuspended) {
    auto boot = [] {
        struct timespec now {};
        ::clock_gettime(CLOCK_BOOTTIME, &now);
        return Milliseconds(std::int64_t{now.tv_sec} * 1000 + now.tv_nsec / 1'000'000);
    };
    const Milliseconds before = boot();
    const Milliseconds read = systemClock().now();
    const Milliseconds after = boot();
    EXPECT_GE(read, before);
    EXPECT_LE(read, after);
}

// A timer whose deadline has already passed (as after a long suspend) fires at the
// next turn of the loop, and one armed for later fires no earlier.
TEST(ClockTest, SystemTimersFireOnTheBootTimeClock) {
    Clock& clock = systemClock();
    ClockTimer late(clock);
    ClockTimer soon(clock);
    std::vector<QString> fired;
    QObject::connect(&late, &ClockTimer::timeout, [&] { fired.push_back(QStringLiteral("late")); });
    QObject::connect(&soon, &ClockTimer::timeout, [&] { fired.push_back(QStringLiteral("soon")); });
    const Milliseconds start = clock.now();
    soon.start(0ms);
    late.start(40ms);
    for (int turn = 0; turn < 200 && fired.size() < 2; ++turn) {
        testing::drainEvents();
        auto pausing = clock.sleep(5ms);
        testing::runTask(std::move(pausing));
    }
    ASSERT_EQ(fired, (std::vector<QString>{QStringLiteral("soon"), QStringLiteral("late")}));
    EXPECT_GE(clock.now() - start, 40ms);
    EXPECT_FALSE(late.isActive());
}

// A timer stopped or destroyed when no loop turn is coming (a window closed while a
// message still counted down) must not leave its notifier to a deferred delete that
// never runs; one that fires may still delete itself from its own receiver.
TEST(ClockTest, SystemTimersReleaseTheirNotifierWithoutWaitingForTheLoop) {
    struct DeferredDeletes : QObject {
        int count = 0;
        bool eventFilter(QObject* watched, QEvent* event) override {
            if (event->type() == QEvent::DeferredDelete &&
                (qobject_cast<QSocketNotifier*>(watched) || qobject_cast<QTimer*>(watched)))
                ++count;
            return false;
        }
    } deferred;
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    QCoreApplication::instance()->installEventFilter(&deferred);

    Clock& clock = systemClock();
    {
        ClockTimer destroyed(clock);
        destroyed.start(1h);
    }
    ClockTimer stopped(clock);
    stopped.start(1h);
    stopped.stop();
    stopped.start(1h);
    stopped.start(2h);  // a restart replaces the armed notifier
    stopped.stop();
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_EQ(deferred.count, 0);

    auto* selfDeleting = new ClockTimer(clock);
    bool fired = false;
    QObject::connect(selfDeleting, &ClockTimer::timeout, [&] {
        fired = true;
        delete selfDeleting;
    });
    selfDeleting->start(0ms);
    for (int turn = 0; turn < 200 && !fired; ++turn) {
        auto pausing = clock.sleep(5ms);
        testing::runTask(std::move(pausing));
    }
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    QCoreApplication::instance()->removeEventFilter(&deferred);
    EXPECT_TRUE(fired);
}

TEST(ContinuationGuardTest, HoldsWhileOwnerLivesAndGenerationsStay) {
    auto* screen = new QObject;
    GenerationCounter account;
    int access = 4;
    auto* library = new QObject;
    ContinuationGuard guard(screen);
    guard.watch(&account).watch(library, [&access] { return access; });
    EXPECT_TRUE(guard.holds());

    ContinuationGuard afterSignOut = guard;
    account.advance();
    EXPECT_FALSE(afterSignOut.holds());

    account.advance();
    ContinuationGuard fresh(screen);
    fresh.watch(&account).watch(library, [&access] { return access; });
    access = 5;  // the library changed hands
    EXPECT_FALSE(fresh.holds());

    ContinuationGuard third(screen);
    third.watch(library, [&access] { return access; });
    EXPECT_TRUE(third.holds());
    delete library;  // a source that is gone cannot vouch
    EXPECT_FALSE(third.holds());

    ContinuationGuard owned(screen);
    EXPECT_TRUE(owned);
    delete screen;
    EXPECT_FALSE(owned);
}

TEST(ContinuationGuardTest, LivenessTokenOwner) {
    auto owner = std::make_unique<Liveness>();
    ContinuationGuard guard(owner->token());
    EXPECT_TRUE(guard.holds());
    owner.reset();
    EXPECT_FALSE(guard.holds());
}

}  // namespace
}  // namespace quorvel
