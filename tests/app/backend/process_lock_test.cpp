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
    for (const char* odd : {"none", "pipe", "folder", "link"}) {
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
            if (QLatin1String(odd) == QLatin1String("pipe")) {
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

}  // namespace
}  // namespace quorvel
