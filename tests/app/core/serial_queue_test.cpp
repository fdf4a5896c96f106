/*
 * Checks that a queue hands out one turn at a time, in the order it was asked, to coroutines on a
 * single event loop. A coroutine awaits acquire, holds the returned turn while it works, and
 * passes it on by releasing or destroying it. QCoro tasks begin running when they are called, so
 * the order in which the tests create tasks is the order in which they queue. The last test covers
 * tokens that report whether their owner still exists.
 */
#include "app/core/serial_queue.h"

#include <QCoroTimer>
#include <QTimer>
#include <gtest/gtest.h>

#include <chrono>

#include "app/core/errors.h"
#include "tests/app/test_support.h"

namespace quorvel {
namespace {

using namespace std::chrono_literals;

// The timer lives in the coroutine frame, so it stays alive while the coroutine is suspended on
// it.
QCoro::Task<void> sleep(std::chrono::milliseconds duration) {
    QTimer timer;
    timer.setSingleShot(true);
    timer.start(duration);
    co_await timer;
}

// Each operation logs its start and end around a wait; serial operations never overlap.
QCoro::Task<void> operation(SerialQueue& queue, std::vector<QString>& log, QString name,
                            std::chrono::milliseconds wait) {
    // The turn is held until the coroutine's locals are destroyed, so both log entries and the
    // wait between them fall inside it.
    auto turn = co_await queue.acquire();
    log.push_back(name + QStringLiteral(" start"));
    co_await sleep(wait);
    log.push_back(name + QStringLiteral(" end"));
}

QCoro::Task<void> all(std::vector<QCoro::Task<void>> tasks) {
    // The tasks are already running; this just waits for each to end and does not set their order.
    for (auto& task : tasks) co_await task;
}

TEST(SerialQueue, RunsOperationsOneAtATimeInCallOrder) {
    SerialQueue queue;
    std::vector<QString> log;
    std::vector<QCoro::Task<void>> tasks;
    // The first operation waits longest, so overlapping runs would log "b end" before "a end".
    tasks.push_back(operation(queue, log, QStringLiteral("a"), 20ms));
    tasks.push_back(operation(queue, log, QStringLiteral("b"), 1ms));
    tasks.push_back(operation(queue, log, QStringLiteral("c"), 5ms));
    testing::runTask(all(std::move(tasks)));
    const std::vector<QString> expected = {QStringLiteral("a start"), QStringLiteral("a end"),
                                           QStringLiteral("b start"), QStringLiteral("b end"),
                                           QStringLiteral("c start"), QStringLiteral("c end")};
    EXPECT_EQ(log, expected);
    EXPECT_FALSE(queue.busy());
}

QCoro::Task<void> failing(SerialQueue& queue) {
    auto turn = co_await queue.acquire();
    co_await sleep(1ms);
    // Unwinding destroys the turn, which is what lets the next operation in.
    throw StateError(QStringLiteral("falla"));
}

TEST(SerialQueue, AFailedOperationStillLetsTheNextOneRun) {
    SerialQueue queue;
    std::vector<QString> log;
    auto first = failing(queue);
    auto second = operation(queue, log, QStringLiteral("b"), 1ms);
    EXPECT_THROW(testing::runTask(std::move(first)), StateError);
    testing::runTask(std::move(second));
    EXPECT_EQ(log.size(), 2u);
}

TEST(SerialQueue, TheNextTurnStartsFromTheEventLoopNotInsideTheReleasingOperation) {
    SerialQueue queue;
    std::vector<QString> log;
    // A named lambda: the coroutine refers to its captures, which must outlive it.
    auto firstBody = [&]() -> QCoro::Task<void> {
        auto turn = co_await queue.acquire();
        co_await sleep(1ms);
        // Releases early, with code still to run. If the waiter were resumed inside this call, "b
        // start" would be logged before the next line.
        turn.release();
        log.push_back(QStringLiteral("first after release"));
    };
    auto first = firstBody();
    auto second = operation(queue, log, QStringLiteral("b"), 0ms);
    testing::runTask(std::move(first));
    testing::runTask(std::move(second));
    ASSERT_EQ(log.size(), 3u);
    EXPECT_EQ(log[0], QStringLiteral("first after release"));
}

TEST(SerialQueue, DestroyingTheQueueCancelsWaitersInsteadOfLeavingThemSuspended) {
    // Held by pointer so that the test can destroy the queue while one coroutine has the turn and
    // another waits.
    auto queue = std::make_unique<SerialQueue>();
    bool cancelled = false;
    auto holderBody = [&]() -> QCoro::Task<void> {
        auto turn = co_await queue->acquire();
        co_await sleep(5ms);
    };
    auto waiterBody = [&]() -> QCoro::Task<void> {
        try {
            auto turn = co_await queue->acquire();
        } catch (const StateError&) {
            cancelled = true;
        }
    };
    auto holder = holderBody();
    auto waiter = waiterBody();
    queue.reset();
    // No event loop has run since the reset, so the waiter must have received its StateError
    // during the queue's destruction.
    EXPECT_TRUE(cancelled);
    testing::runTask(std::move(holder));  // its turn outlives the queue harmlessly
}

TEST(Liveness, TokensDieWithTheirOwner) {
    auto owner = std::make_unique<Liveness>();
    const Liveness::Token token = owner->token();
    EXPECT_TRUE(token.alive());
    owner.reset();
    EXPECT_FALSE(token.alive());
    // A token made without an owner counts as dead, so it can serve as an empty starting value.
    EXPECT_FALSE(Liveness::Token().alive());
}

}  // namespace
}  // namespace quorvel
