/*
 * Checks when the automatic synchronisation runs, on a clock the tests move by hand and with a
 * sync that ends when told. The harness hands the coordinator a fake sync, a readiness check, a
 * state listener and a maker of change signals, and records what each is asked. A test reports an
 * event, advances the clock so that due timers fire, and lets the event loop resume the waiting
 * coroutines before it looks at run counts, states and answers. Between the event and the
 * expectation that advance is needed even for a delay of zero.
 */
#include "app/vault_sync/vault_auto_sync_coordinator.h"

#include <gtest/gtest.h>

#include <deque>
#include <memory>
#include <optional>
#include <stdexcept>
#include <vector>

#include "app/backend/coroutine_waiter.h"
#include "manual_clock.h"
#include "tests/app/test_support.h"

namespace quorvel {
namespace {

using namespace std::chrono_literals;
using testing::drainEvents;
using testing::ManualClock;
using State = VaultAutoSyncState;

// Runs that end when the test says so (or at once, with `autoResult`).
class FakeSync {
public:
    // Read as each run starts: a new value changes later runs, while a run already waiting still
    // needs finish().
    std::optional<bool> autoResult;
    int calls = 0;

    // The lambda is no coroutine itself; it passes the pointer to a static one, whose frame keeps
    // its own copy. The frame therefore does not depend on the lambda's captures, but this object
    // must outlive the function and its runs.
    VaultAutoSyncCoordinator::Sync function() {
        return [this] { return runOne(this); };
    }
    int inFlight() const { return static_cast<int>(pending_.size()); }
    // Ends the oldest waiting run. The entry leaves the queue before the wake, since resumed code
    // may ask for another run and append to the same queue; the local pointer keeps it alive
    // meanwhile. The result is set first because the run reads it as soon as it resumes.
    void finish(bool result) {
        ASSERT_FALSE(pending_.empty());
        std::shared_ptr<Pending> run = pending_.front();
        pending_.pop_front();
        run->result = result;
        run->waiter.wake();
        drainEvents();
    }

private:
    struct Pending {
        explicit Pending(QObject* context) : waiter(context) {}
        std::optional<bool> result;
        CoroutineWaiter waiter;
    };

    static QCoro::Task<bool> runOne(FakeSync* self) {
        ++self->calls;
        if (self->autoResult) co_return *self->autoResult;
        // Shared by the queue and this coroutine's frame, so the waiter survives its removal from
        // the queue until the run has read its result.
        auto run = std::make_shared<Pending>(&self->context_);
        self->pending_.push_back(run);
        co_await run->waiter.wait();
        co_return *run->result;
    }

    QObject context_;
    std::deque<std::shared_ptr<Pending>> pending_;
};

// Asks for a run and keeps its result once it comes.
QCoro::Task<void> recordSyncNow(VaultAutoSyncCoordinator* coordinator, std::optional<bool>* result) {
    // The result stays empty until the answer comes, which lets a test tell "not answered yet"
    // from "answered false". Both pointers must stay valid until then.
    auto running = coordinator->syncNow();
    *result = co_await running;
}

class FakeSignal final : public VaultRemoteChangeSignal {
public:
    void start(std::function<void()> onRemoteChange) override {
        ++starts;
        callback = std::move(onRemoteChange);
    }
    // Counts the call but keeps the callback, so that a test can still deliver an event from a
    // signal that was already stopped.
    void stop() override { ++stops; }

    std::function<void()> callback;
    int starts = 0;
    int stops = 0;
};

class Harness {
public:
    explicit Harness(std::optional<bool> autoResult = true) {
        sync.autoResult = autoResult;
        coordinator = std::make_unique<VaultAutoSyncCoordinator>(
            sync.function(),
            [this] {
                // Counted before the throw, so checks that fail by exception are included.
                ++readyChecks;
                if (readyThrows) throw std::runtime_error("no page");
                return ready;
            },
            [this](State state) { states.push_back(state); },
            [this]() -> std::shared_ptr<VaultRemoteChangeSignal> {
                auto signal = std::make_shared<FakeSignal>();
                // Kept here as well, so that a test can inspect a signal after the coordinator has
                // let go of it.
                madeSignals.push_back(signal);
                return signal;
            },
            VaultAutoSyncOptions{}, clock);
    }

    // Runs left waiting end, so that no coroutine outlives the test.
    ~Harness() {
        while (sync.inFlight() > 0) sync.finish(true);
    }

    // The clock moves first, then the event loop runs what the timers set going; without the
    // second step a resumed coroutine might not have reached its next wait.
    void advance(Milliseconds step) {
        clock.advance(step);
        drainEvents();
    }

    ManualClock clock;
    FakeSync sync;
    bool ready = true;
    bool readyThrows = false;
    int readyChecks = 0;
    std::vector<State> states;
    std::vector<std::shared_ptr<FakeSignal>> madeSignals;
    // Declared last and so destroyed first, while the clock, the fake sync and the records its
    // callbacks refer to still exist.
    std::unique_ptr<VaultAutoSyncCoordinator> coordinator;
};

// Changes fall at 0, 300 and 600 ms and each restarts the wait. The loop ends at 900 ms, so 399 ms
// more is 1299 and still too early; the run comes at 1300, which is 600 + 700.
TEST(VaultAutoSync, LocalChangesRunOnce700MillisecondsAfterTheLast) {
    Harness h;
    for (int i = 0; i < 3; ++i) {
        h.coordinator->localChange();
        h.advance(300ms);
    }
    EXPECT_EQ(h.coordinator->state(), State::pending);
    h.advance(399ms);  // 699 ms after the last change
    EXPECT_EQ(h.sync.calls, 0);
    h.advance(1ms);
    EXPECT_EQ(h.sync.calls, 1);
    EXPECT_EQ(h.coordinator->state(), State::synced);
    // Three changes give one pending entry: the listener hears of a state when it changes, not for
    // each request.
    EXPECT_EQ(h.states, (std::vector<State>{State::pending, State::syncing, State::synced}));
    h.advance(60s);
    EXPECT_EQ(h.sync.calls, 1);
}

TEST(VaultAutoSync, CallersShareTheRunInFlightAndAnotherRunFollowsIt) {
    Harness h(std::nullopt);
    std::optional<bool> first;
    std::optional<bool> second;
    auto firstTask = recordSyncNow(h.coordinator.get(), &first);
    drainEvents();
    ASSERT_EQ(h.sync.inFlight(), 1);
    EXPECT_EQ(h.coordinator->state(), State::syncing);

    h.coordinator->localChange();  // during the run
    EXPECT_EQ(h.coordinator->state(), State::pending);
    auto secondTask = recordSyncNow(h.coordinator.get(), &second);
    drainEvents();
    EXPECT_EQ(h.sync.calls, 1);  // joined, not started

    // A failure answers both callers at once, even the second, who asked after the local change.
    // The state becomes retrying although that change is still waiting.
    h.sync.finish(false);
    EXPECT_EQ(first, std::optional<bool>(false));
    EXPECT_EQ(second, std::optional<bool>(false));
    EXPECT_EQ(h.coordinator->state(), State::retrying);
    h.advance(5s);
    EXPECT_EQ(h.sync.calls, 2);
    h.sync.finish(true);
    EXPECT_EQ(h.coordinator->state(), State::synced);
}

// A page closing after a move asks for a run while the pull its unlock started is still
// going: that pull began before the move, so the answer waits for a run that carries it.
TEST(VaultAutoSync, ARunAskedForAfterALocalChangeIsNotAnsweredByARunThatBeganBeforeIt) {
    Harness h(std::nullopt);
    h.coordinator->onUnlocked();
    h.advance(0ms);
    ASSERT_EQ(h.sync.inFlight(), 1);

    h.coordinator->localChange();
    std::optional<bool> closing;
    auto closingTask = recordSyncNow(h.coordinator.get(), &closing);
    drainEvents();
    EXPECT_EQ(h.sync.calls, 1);
    // The pull succeeds, yet the caller stays unanswered because the change came after the pull
    // began. The second run starts without the 700 ms wait, and its end gives the answer.
    h.sync.finish(true);
    h.advance(0ms);
    EXPECT_FALSE(closing.has_value());
    ASSERT_EQ(h.sync.calls, 2);
    ASSERT_EQ(h.sync.inFlight(), 1);
    h.sync.finish(true);
    EXPECT_EQ(closing, std::optional<bool>(true));
    EXPECT_EQ(h.coordinator->state(), State::synced);

    // Without a change since the run in flight began, that run is the answer.
    std::optional<bool> pulled;
    h.coordinator->onRemoteChange();
    h.advance(0ms);
    ASSERT_EQ(h.sync.inFlight(), 1);
    auto pullTask = recordSyncNow(h.coordinator.get(), &pulled);
    drainEvents();
    h.sync.finish(true);
    EXPECT_EQ(pulled, std::optional<bool>(true));
    EXPECT_EQ(h.sync.calls, 3);
}

TEST(VaultAutoSync, NewRequestsDuringASuccessfulRunStartAnotherRunAtOnce) {
    Harness h(std::nullopt);
    h.coordinator->localChange();
    h.advance(700ms);
    ASSERT_EQ(h.sync.inFlight(), 1);
    h.coordinator->localChange();
    h.sync.finish(true);
    EXPECT_EQ(h.coordinator->state(), State::pending);
    h.advance(0ms);
    EXPECT_EQ(h.sync.calls, 2);
}

TEST(VaultAutoSync, FailuresWaitLongerUpToTwoMinutesAndOneSuccessResets) {
    Harness h(false);
    auto first = h.coordinator->syncNow();
    drainEvents();
    ASSERT_EQ(h.sync.calls, 1);
    // The wait doubles from 5 s; after 80 s the next would be 160 s, so the limit of 120 s applies
    // and then repeats.
    const std::vector<Milliseconds> waits{5s, 10s, 20s, 40s, 80s, 120s, 120s};
    for (Milliseconds wait : waits) {
        const int before = h.sync.calls;
        h.advance(wait - 1ms);
        EXPECT_EQ(h.sync.calls, before) << wait.count();
        h.advance(1ms);
        EXPECT_EQ(h.sync.calls, before + 1) << wait.count();
        EXPECT_EQ(h.coordinator->state(), State::retrying);
    }
    // The eighth failure has just happened and its wait is again 120 s. The run after it succeeds,
    // so the next failure must be retried after 5 s, not 120 s.
    h.sync.autoResult = true;
    h.advance(120s);
    EXPECT_EQ(h.coordinator->state(), State::synced);
    h.sync.autoResult = false;
    h.coordinator->localChange();
    h.advance(700ms);
    const int before = h.sync.calls;
    h.advance(5s);
    EXPECT_EQ(h.sync.calls, before + 1);
}

TEST(VaultAutoSync, UnlockPullsAtZeroFifteenAndThirtySeconds) {
    Harness h;
    h.coordinator->onUnlocked();
    h.advance(0ms);
    EXPECT_EQ(h.sync.calls, 1);
    h.advance(15s);
    EXPECT_EQ(h.sync.calls, 2);
    h.advance(15s);
    EXPECT_EQ(h.sync.calls, 3);
    h.advance(60s);
    EXPECT_EQ(h.sync.calls, 3);
    // The signal was created and started once while ready.
    ASSERT_EQ(h.madeSignals.size(), 1u);
    EXPECT_EQ(h.madeSignals[0]->starts, 1);
}

TEST(VaultAutoSync, UnlockWhileNotReadyWaitsForReadiness) {
    Harness h;
    h.ready = false;
    h.coordinator->onUnlocked();
    // Long enough to pass the pulls due at 0, 15 and 30 seconds. The pull is not lost: it runs
    // once readiness is announced.
    h.advance(40s);
    EXPECT_EQ(h.sync.calls, 0);
    EXPECT_TRUE(h.madeSignals.empty());
    h.ready = true;
    h.coordinator->onReadinessChanged();
    h.advance(0ms);
    EXPECT_EQ(h.sync.calls, 1);
    EXPECT_EQ(h.madeSignals.size(), 1u);
}

TEST(VaultAutoSync, LocalChangesWhileNotReadyAreRetestedEvery500Milliseconds) {
    // A readiness check that throws must count as "not ready" and must not end the retesting.
    for (const bool throws : {false, true}) {
        Harness h;
        h.ready = false;
        h.readyThrows = throws;
        h.coordinator->localChange();
        h.advance(2s);
        EXPECT_EQ(h.sync.calls, 0);
        EXPECT_EQ(h.coordinator->state(), State::pending);
        h.ready = true;
        h.readyThrows = false;
        h.advance(500ms);  // no readiness event needed
        EXPECT_EQ(h.sync.calls, 1) << throws;
        EXPECT_EQ(h.coordinator->state(), State::synced);
    }
}

TEST(VaultAutoSync, RemoteChangesPullOnlyThroughTheHeldSignal) {
    Harness h;
    h.coordinator->onReadinessChanged();
    ASSERT_EQ(h.madeSignals.size(), 1u);
    std::function<void()> firstCallback = h.madeSignals[0]->callback;
    firstCallback();
    h.advance(0ms);
    EXPECT_EQ(h.sync.calls, 1);

    h.coordinator->onAccountChanged();  // drops the signal, takes a new one
    h.advance(0ms);
    EXPECT_EQ(h.sync.calls, 2);
    EXPECT_EQ(h.madeSignals[0]->stops, 1);
    ASSERT_EQ(h.madeSignals.size(), 2u);
    // Must be ignored though its callback still works: an event counts while its own signal is the
    // one held, so a late one from the former account starts no pull.
    firstCallback();  // the old signal's late event
    h.advance(0ms);
    EXPECT_EQ(h.sync.calls, 2);
    h.madeSignals[1]->callback();
    h.advance(0ms);
    EXPECT_EQ(h.sync.calls, 3);
}

TEST(VaultAutoSync, LockingDuringARunDropsItsResultAndKeepsItsLocalChanges) {
    Harness h(std::nullopt);
    h.coordinator->localChange();
    h.advance(700ms);
    ASSERT_EQ(h.sync.inFlight(), 1);
    std::optional<bool> shared;
    auto joining = recordSyncNow(h.coordinator.get(), &shared);
    h.coordinator->onLocked();
    EXPECT_EQ(h.coordinator->state(), State::idle);
    EXPECT_EQ(h.madeSignals.front()->stops, 1);
    h.ready = false;  // the page is locked
    // The run itself succeeds, but the lock came first: the joined caller gets false and the state
    // stays idle instead of turning synced.
    h.sync.finish(true);
    EXPECT_EQ(shared, std::optional<bool>(false));
    EXPECT_EQ(h.coordinator->state(), State::idle);

    // The change made before the lock still waits: unlocked but not ready yet, the
    // page's readiness is polled for it (a pull alone would wait for an event).
    const int checks = h.readyChecks;
    h.coordinator->onUnlocked();
    h.advance(2s);
    // Two seconds at one check every 500 ms make at least four.
    EXPECT_GE(h.readyChecks, checks + 4);
    EXPECT_EQ(h.sync.calls, 1);
    h.ready = true;
    h.advance(500ms);
    EXPECT_EQ(h.sync.calls, 2);
}

TEST(VaultAutoSync, LockingWithoutLocalChangesLeavesNothingToPoll) {
    Harness h;
    h.coordinator->onUnlocked();
    h.advance(0ms);
    h.coordinator->onLocked();
    h.ready = false;
    h.coordinator->onUnlocked();
    // Taken after the unlock, so that a check made by the unlock itself is not mistaken for
    // polling.
    const int checks = h.readyChecks;
    h.advance(10s);  // before the pull window's first tick
    EXPECT_EQ(h.readyChecks, checks);
    // Passes the ticks at 15 and 30 seconds; with the page still not ready, neither starts a run.
    h.advance(50s);
    EXPECT_EQ(h.sync.calls, 1);
}

TEST(VaultAutoSync, DisposeStopsEverything) {
    Harness h(std::nullopt);
    h.coordinator->onUnlocked();
    h.advance(0ms);
    ASSERT_EQ(h.sync.inFlight(), 1);
    h.coordinator->localChange();
    // Counted before dispose(), so the final comparison also shows that disposing reports no
    // state, nor does the end of the run still in flight.
    const std::size_t statesBefore = h.states.size();
    h.coordinator->dispose();
    EXPECT_EQ(h.madeSignals.front()->stops, 1);
    h.sync.finish(true);
    std::optional<bool> afterDispose;
    auto asking = recordSyncNow(h.coordinator.get(), &afterDispose);
    EXPECT_EQ(afterDispose, std::optional<bool>(false));  // at once, without the loop
    h.coordinator->localChange();
    h.coordinator->onRemoteChange();
    h.advance(60s);
    EXPECT_EQ(h.sync.calls, 1);
    EXPECT_EQ(h.states.size(), statesBefore);
}

}  // namespace
}  // namespace quorvel
