#include "app/backend/process_lock.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QThread>
#include <atomic>
#include <latch>
#include <memory>
#include <optional>
#include <vector>

#include "tests/app/test_support.h"

namespace quorvel {
namespace {

using testing::runTask;

// Several takers start at once on the lock's name, where an entry no process can lock
// may stand (a pipe, a folder, a link): each must end up holding the lock, and never
// two at the same time, whichever of them sets the odd entry aside. Separate opens of
// one file exclude each other under flock, so threads of this process stand in for
// separate processes.
TEST(ProcessLock, TakersStartingTogetherOnAnOddEntryHoldTheLockOneAtATime) {
    constexpr int kTakers = 8;
    constexpr int kRounds = 15;
    // "pipe beside": the file the takers use to take turns is a pipe too, so they take
    // them on the folder.
    for (const char* odd : {"none", "pipe", "folder", "link", "pipe beside"}) {
        SCOPED_TRACE(odd);
        QTemporaryDir work;
        ASSERT_TRUE(work.isValid());
        const QString lockPath = work.filePath(QStringLiteral("session.lock"));
        const QByteArray native = QFile::encodeName(lockPath);
        const QString elsewhere = work.filePath(QStringLiteral("elsewhere"));
        std::atomic<int> inside{0};
        std::atomic<int> overlaps{0};
        std::atomic<int> missed{0};
        for (int round = 0; round < kRounds; ++round) {
            QFile::remove(lockPath);
            QDir(lockPath).removeRecursively();
            if (QLatin1String(odd) == QLatin1String("pipe beside")) {
                ASSERT_EQ(::mkfifo(native.constData(), 0600), 0);
                if (round == 0) ASSERT_EQ(::mkfifo((native + ".turns").constData(), 0600), 0);
            } else if (QLatin1String(odd) == QLatin1String("pipe")) {
                ASSERT_EQ(::mkfifo(native.constData(), 0600), 0);
            } else if (QLatin1String(odd) == QLatin1String("folder")) {
                ASSERT_TRUE(QDir().mkdir(lockPath));
            } else if (QLatin1String(odd) == QLatin1String("link")) {
                QFile target(elsewhere);
                ASSERT_TRUE(target.open(QIODevice::WriteOnly | QIODevice::Truncate));
                target.write("kept");
                target.close();
                ASSERT_EQ(::symlink(QFile::encodeName(elsewhere).constData(), native.constData()), 0);
            }
            std::latch start(kTakers);
            std::vector<std::unique_ptr<QThread>> takers;
            for (int i = 0; i < kTakers; ++i) {
                takers.emplace_back(QThread::create([&] {
                    start.arrive_and_wait();
                    const ProcessLock lock = runTask(takeProcessLock(lockPath, 20000));
                    if (!lock.held()) {
                        ++missed;
                        return;
                    }
                    if (inside.fetch_add(1) != 0) ++overlaps;
                    QThread::msleep(2);
                    inside.fetch_sub(1);
                }));
                takers.back()->start();
            }
            for (const auto& taker : takers) ASSERT_TRUE(taker->wait(60000));
        }
        EXPECT_EQ(overlaps.load(), 0) << "two takers held the lock at once";
        EXPECT_EQ(missed.load(), 0) << "a taker went on without the lock";
        // A regular file stands at the name again, and a link's target is as it was.
        struct stat entry {};
        ASSERT_EQ(::lstat(native.constData(), &entry), 0);
        EXPECT_TRUE(S_ISREG(entry.st_mode));
        if (QLatin1String(odd) == QLatin1String("link")) {
            QFile target(elsewhere);
            ASSERT_TRUE(target.open(QIODevice::ReadOnly));
            EXPECT_EQ(target.readAll(), QByteArray("kept"));
        }
    }
}

// A taker waiting on the lock's file when that file is replaced (here by a pipe, set
// aside by the next taker) must not go on with the old file once its holder lets go:
// the newcomer holds the file at the name, and the waiter waits for that one.
TEST(ProcessLock, ATakerWaitingOnAFileReplacedMeanwhileWaitsForTheNewOne) {
    QTemporaryDir work;
    ASSERT_TRUE(work.isValid());
    const QString lockPath = work.filePath(QStringLiteral("session.lock"));
    std::optional<ProcessLock> first = runTask(takeProcessLock(lockPath, 1000));
    ASSERT_TRUE(first->held());

    std::atomic<bool> done{false};
    std::atomic<bool> held{false};
    std::atomic<bool> letGo{false};
    std::unique_ptr<QThread> waiter(QThread::create([&] {
        const ProcessLock lock = runTask(takeProcessLock(lockPath, 20000));
        held = lock.held();
        done = true;
        while (!letGo) QThread::msleep(10);
    }));
    waiter->start();
    QThread::msleep(1000);  // the waiter has opened the first file and waits on it
    ASSERT_FALSE(done.load());

    ASSERT_TRUE(QFile::remove(lockPath));
    ASSERT_EQ(::mkfifo(QFile::encodeName(lockPath).constData(), 0600), 0);
    std::optional<ProcessLock> newcomer = runTask(takeProcessLock(lockPath, 1000));
    ASSERT_TRUE(newcomer->held());

    first.reset();
    QThread::msleep(700);
    EXPECT_FALSE(done.load()) << "the waiter went on while the newcomer held the lock";

    newcomer.reset();
    for (int i = 0; i < 500 && !done; ++i) QThread::msleep(20);
    EXPECT_TRUE(done.load());
    EXPECT_TRUE(held.load());
    letGo = true;
    ASSERT_TRUE(waiter->wait(30000));
}

// The user's own lock file made read-only (a restored backup) still locks: a read-only
// descriptor takes an flock. Root opens such a file for writing anyway, so this runs
// as another user (the test's own entry starts it so).
TEST(ProcessLock, AnOwnLockFileMadeReadOnlyStillLocks) {
    if (::geteuid() == 0) GTEST_SKIP() << "root writes a read-only file; run as another user";
    QTemporaryDir work;
    ASSERT_TRUE(work.isValid());
    const QString lockPath = work.filePath(QStringLiteral("session.lock"));
    for (const QString& path : {lockPath, lockPath + QStringLiteral(".turns")}) {
        QFile file(path);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.close();
        ASSERT_EQ(::chmod(QFile::encodeName(path).constData(), 0400), 0);
    }
    ProcessLock first = runTask(takeProcessLock(lockPath, 1000));
    ASSERT_TRUE(first.held());
    EXPECT_FALSE(runTask(takeProcessLock(lockPath, 300)).held()) << "a second taker got the lock beside the first";
    first = ProcessLock();
    EXPECT_TRUE(runTask(takeProcessLock(lockPath, 1000)).held());
}

}  // namespace
}  // namespace quorvel
