/*
 * Runs real short-lived programs to check the two awaitable waits on a QProcess, one for its start
 * and one for its end. Both give true when the event happened and false when it did not, whether
 * through a failed start, a passed limit or the process object going away. Giving up on a wait
 * leaves the program running, so ending it is up to the caller.
 */
#include "app/core/process_wait.h"

#include <gtest/gtest.h>

#include <QElapsedTimer>
#include <QTimer>
#include <memory>

#include "tests/app/test_support.h"

namespace quorvel {
namespace {

using namespace std::chrono_literals;
using testing::runTask;

// Holds the process by reference across suspensions, so the caller must keep it alive. A failed
// start returns at once without waiting for an end.
QCoro::Task<bool> startedThenFinished(QProcess& process, std::chrono::milliseconds limit) {
    if (!co_await processStarted(process)) co_return false;
    co_return co_await processFinished(process, limit);
}

TEST(ProcessWait, StartsAndFinishesWithTheExitCodeAndOutputInPlace) {
    QProcess process;
    process.start(QStringLiteral("/bin/sh"), {QStringLiteral("-c"), QStringLiteral("echo out; exit 3")});
    EXPECT_TRUE(runTask(startedThenFinished(process, 10s)));
    EXPECT_EQ(process.state(), QProcess::NotRunning);
    EXPECT_EQ(process.exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(process.exitCode(), 3);
    // Waiting does not consume the output; it is still buffered after the exit.
    EXPECT_EQ(process.readAllStandardOutput(), QByteArray("out\n"));
    // Already ended: nothing left to wait for.
    EXPECT_TRUE(runTask(processFinished(process, 10s)));
}

TEST(ProcessWait, AProgramThatCannotStartIsNotStarted) {
    QProcess process;
    process.start(QStringLiteral("/nonexistent/program"), {});
    EXPECT_FALSE(runTask(processStarted(process, 10s)));
}

TEST(ProcessWait, AProcessStillRunningAtTheLimitIsNotFinished) {
    QProcess process;
    process.start(QStringLiteral("/bin/sleep"), {QStringLiteral("30")});
    ASSERT_TRUE(runTask(processStarted(process)));
    QElapsedTimer clock;
    clock.start();
    EXPECT_FALSE(runTask(processFinished(process, 200ms)));
    EXPECT_LT(clock.elapsed(), 10000);
    EXPECT_EQ(process.state(), QProcess::Running);
    process.kill();
    // kill only sends the signal, so this waits for the actual end before the QProcess is
    // destroyed.
    EXPECT_TRUE(runTask(processFinished(process, 10s)));
}

TEST(ProcessWait, AProcessDestroyedWhileAwaitedEndsTheWaitAtOnce) {
    auto* process = new QProcess;
    process->start(QStringLiteral("/bin/sleep"), {QStringLiteral("30")});
    ASSERT_TRUE(runTask(processStarted(*process)));
    // Deleted from the event loop while the wait below is suspended. The wait must then return
    // false without touching the object, after about 100 ms instead of 20 s.
    QTimer::singleShot(100ms, [process] { delete process; });
    QElapsedTimer clock;
    clock.start();
    EXPECT_FALSE(runTask(processFinished(*process, 20s)));
    EXPECT_LT(clock.elapsed(), 10000);
}

TEST(ProcessWait, FinishingWaitsThroughTheStartAndANegativeLimitIsNone) {
    QProcess process;
    process.start(QStringLiteral("/bin/sh"), {QStringLiteral("-c"), QStringLiteral("sleep 0.3; exit 5")});
    // The event loop has not run since start, so the wait begins before the program counts as
    // running.
    ASSERT_EQ(process.state(), QProcess::Starting);
    EXPECT_TRUE(runTask(processFinished(process, -1ms)));
    EXPECT_EQ(process.exitCode(), 5);
}

}  // namespace
}  // namespace quorvel
