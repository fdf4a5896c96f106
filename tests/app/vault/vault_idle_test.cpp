// The idle setting's file, its serial chain and the route grace that keeps an open
// Vault across a visit to another screen, on a clock the tests advance.

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <atomic>

#include "app/core/fault_injecting_file_system.h"
#include "app/vault/vault_idle_settings.h"
#include "manual_clock.h"
#include "tests/app/vault/vault_test_support.h"

namespace quorvel::testing {
namespace {

using namespace std::chrono_literals;

// The name is spelled out here instead of being taken from the settings class. Were the class to
// read another name, the valid rows below would fall back to 3 minutes and fail.
QString settingsFile(const QTemporaryDir& dir) { return dir.path() + QStringLiteral("/vault_idle_settings.json"); }

// ASSERT_TRUE returns from this helper alone, so a failed open marks the test as failed but lets
// its remaining steps run. Truncate matters because several steps write shorter or different text
// over a file that already exists.
void writeText(const QString& path, const QByteArray& bytes) {
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
    file.write(bytes);
}

// A missing file and an empty one both come back as empty bytes. The comparisons below expect some
// text, so either of them fails there.
QByteArray readText(const QString& path) {
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) return {};
    return file.readAll();
}

// Hidden entries are listed too, so a temporary folder left under a dot name would still be found.
// Sorting by name keeps the list comparable with a fixed one.
QStringList entriesOf(const QString& directory) {
    return QDir(directory).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot, QDir::Name);
}

// Each row gets its own folder and settings object, so no value carries over from the row before.
// Text that is refused is no error: load() finishes, the setting counts as loaded and the minutes
// are 3.
TEST(VaultIdleSettings, ReadsOnlyAValidSettingAndFallsBackToThreeMinutes) {
    struct Case {
        const char* what;
        QByteArray text;
        int minutes;
    };
    QByteArray oversized = QByteArrayLiteral("{\"version\":1,\"minutes\":10}");
    // The JSON takes 26 bytes and 4071 spaces fill it up to 4097. Trailing spaces keep it valid
    // JSON, and the first row reads 10 from the same 26 bytes, so the size alone is what makes
    // this row fall back to 3.
    oversized += QByteArray(4097 - oversized.size(), ' ');
    const Case cases[] = {
        {"valid", "{\"version\":1,\"minutes\":10}", 10},
        {"valid with spaces", " { \"minutes\" : 15 , \"version\" : 1 } ", 15},
        {"not an allowed value", "{\"version\":1,\"minutes\":4}", 3},
        {"minutes as text", "{\"version\":1,\"minutes\":\"5\"}", 3},
        {"minutes as a real", "{\"version\":1,\"minutes\":5.0}", 3},
        {"other version", "{\"version\":2,\"minutes\":5}", 3},
        {"no version", "{\"minutes\":5}", 3},
        {"not an object", "[1,5]", 3},
        {"syntax error", "{\"version\":1,\"minutes\":5", 3},
        {"not UTF-8", "{\"version\":1,\"minutes\":5,\"x\":\"\xff\"}", 3},
        {"empty", "", 3},
        {"4097 bytes, valid inside", oversized, 3},
    };
    EXPECT_EQ(oversized.size(), 4097);
    for (const Case& test : cases) {
        SCOPED_TRACE(test.what);
        QTemporaryDir dir;
        writeText(settingsFile(dir), test.text);
        VaultIdleSettings settings([path = dir.path()] { return path; });
        runTask(settings.load());
        EXPECT_TRUE(settings.isLoaded());
        EXPECT_EQ(settings.minutes(), test.minutes);
    }
    // No file at all, and a directory in its place.
    QTemporaryDir dir;
    // Both remaining cases share one folder, so the load without a file has to run before mkdir
    // puts a directory under that name.
    VaultIdleSettings missing([path = dir.path()] { return path; });
    runTask(missing.load());
    EXPECT_EQ(missing.minutes(), 3);
    ASSERT_TRUE(QDir(dir.path()).mkdir(QStringLiteral("vault_idle_settings.json")));
    VaultIdleSettings directory([path = dir.path()] { return path; });
    runTask(directory.load());
    // A directory under the file's name gives the default without an exception, unlike the
    // input/output error further down, which load() passes on to its caller.
    EXPECT_EQ(directory.minutes(), 3);
}

TEST(VaultIdleSettings, ChangesAreWrittenThroughATemporaryFolderBeforeTheyTakeEffect) {
    QTemporaryDir dir;
    // Neither level of this path exists yet, so the first accepted change has to create both of
    // them.
    const QString folder = dir.path() + QStringLiteral("/data/root");
    int lookups = 0;
    VaultIdleSettings settings([&] {
        ++lookups;
        return folder;
    });
    std::vector<int> notified;
    // The listener reads minutes() at the moment it is called. The 10 it records shows that the
    // new value is already in effect when listeners hear of it.
    settings.addListener([&] { notified.push_back(settings.minutes()); });

    // A value outside the list fails at once and writes nothing.
    try {
        runTask(settings.setMinutes(4));
        FAIL() << "4 minutes accepted";
    } catch (const ArgumentError& error) {
        EXPECT_EQ(error.message(), QStringLiteral("Unsupported Vault idle time"));
    }
    // The refusal comes before any loading or folder creation: the setting is still unloaded and
    // the path still absent.
    EXPECT_FALSE(settings.isLoaded());
    EXPECT_FALSE(QFileInfo::exists(folder));

    // No load() was called before this, so a change has to work on a setting that is not loaded
    // yet.
    runTask(settings.setMinutes(10));
    EXPECT_EQ(settings.minutes(), 10);
    EXPECT_EQ(readText(folder + QStringLiteral("/vault_idle_settings.json")),
              QByteArrayLiteral("{\"version\":1,\"minutes\":10}"));
    // The temporary folder is gone again.
    EXPECT_EQ(entriesOf(folder), QStringList{QStringLiteral("vault_idle_settings.json")});
    EXPECT_EQ(notified, std::vector<int>{10});

    // The same value writes nothing and notifies nobody.
    writeText(folder + QStringLiteral("/vault_idle_settings.json"), "sentinel");
    runTask(settings.setMinutes(10));
    // The sentinel is not valid JSON. Had the file been read again it would have counted as 3
    // minutes, and 10 would have been written over it. Its survival shows that the new value is
    // compared with the one in memory.
    EXPECT_EQ(readText(folder + QStringLiteral("/vault_idle_settings.json")), QByteArrayLiteral("sentinel"));
    EXPECT_EQ(notified.size(), 1u);
    // A refused change, a written one and a repeated one have asked for the folder just once
    // between them.
    EXPECT_EQ(lookups, 1);

    // A new run reads the value back.
    runTask(settings.setMinutes(1));
    // The second object shares no memory with the first, and 1 differs from the default of 3, so
    // the value can come from nowhere but the file.
    VaultIdleSettings next([&] { return folder; });
    runTask(next.load());
    EXPECT_EQ(next.minutes(), 1);
}

TEST(VaultIdleSettings, AFailedWriteKeepsTheOldFileAndMinutesAndLaterChangesStillRun) {
    QTemporaryDir dir;
    writeText(settingsFile(dir), "{\"version\":1,\"minutes\":5}");
    // Both steps come before the new file is in place: one fails while the temporary copy is being
    // flushed, the other while it is moved over the old file. In either case the old file has to
    // stay whole.
    for (const auto step : {FaultInjectingFileSystem::Step::flushFile, FaultInjectingFileSystem::Step::rename}) {
        auto faults = std::make_shared<FaultInjectingFileSystem>(localFileSystem());
        VaultIdleSettings settings([path = dir.path()] { return path; }, faults);
        runTask(settings.load());
        ASSERT_EQ(settings.minutes(), 5);
        // Armed after load(), so the fault hits the first change. It covers the first such step
        // only, which lets the second change pass the same step.
        faults->failNth(step, 1, EIO);
        int notified = 0;
        settings.addListener([&] { ++notified; });
        // Two changes queued at once: the first fails, the second still runs.
        auto first = settings.setMinutes(15);
        // Created before the first change has been run to its end, so the error of the change to
        // 15 must neither reach this one nor block it.
        auto second = settings.setMinutes(2);
        EXPECT_THROW(runTask(std::move(first)), FileSystemError);
        // This has to be checked between the two changes, because the second one replaces the
        // file.
        EXPECT_EQ(readText(settingsFile(dir)), QByteArrayLiteral("{\"version\":1,\"minutes\":5}"));
        runTask(std::move(second));
        EXPECT_EQ(settings.minutes(), 2);
        // Two changes were asked for but one notification arrives: the failed one stays silent.
        EXPECT_EQ(notified, 1);
        EXPECT_EQ(entriesOf(dir.path()), QStringList{QStringLiteral("vault_idle_settings.json")});
        // Puts 5 back for the next round, which starts by asserting that it loads 5.
        writeText(settingsFile(dir), "{\"version\":1,\"minutes\":5}");
    }
}

TEST(VaultIdleSettings, AFileThatCannotBeReadLeavesTheSettingUnloadedForALaterTry) {
    QTemporaryDir dir;
    writeText(settingsFile(dir), "{\"version\":1,\"minutes\":15}");
    auto disk = std::make_shared<HookedFileSystem>();
    // fetch_sub returns the value before the subtraction: the first read sees 1 and throws, the
    // second sees 0 and goes through. The counter is shared because the hook holds its own pointer
    // to it.
    auto failures = std::make_shared<std::atomic<int>>(1);
    disk->beforeRead = [failures, path = settingsFile(dir)] {
        if (failures->fetch_sub(1) > 0) throw FileSystemError(QStringLiteral("Input/output error"), path, EIO);
    };
    VaultIdleSettings settings([path = dir.path()] { return path; }, disk);
    EXPECT_THROW(runTask(settings.load()), FileSystemError);
    EXPECT_FALSE(settings.isLoaded());
    // The minutes are 3 here just as for a file with bad content. What tells the two apart is
    // isLoaded(), which stays false after a read error so that the next load() tries again and
    // finds 15.
    EXPECT_EQ(settings.minutes(), 3);
    runTask(settings.load());
    EXPECT_EQ(settings.minutes(), 15);
}

// ---- route grace --------------------------------------------------------------------

class VaultRouteGraceTest : public ::testing::Test {
protected:
    // The settings folder is empty, so the timeout is the default 3 minutes, from which the 180 s
    // deadlines below follow. The harness hands over a Vault that is already unlocked, so a test
    // can hold it straight away.
    void SetUp() override {
        settings = std::make_unique<VaultIdleSettings>([path = settingsDir.path()] { return path; });
        runTask(settings->load());
        grace = std::make_unique<VaultRouteGrace>(*settings, clock, lifecycle);
        repository = std::shared_ptr<VaultRepository>(harness.created().release());
    }
    // Ends the hold while the clock, the lifecycle, the settings and the Vault that the grace was
    // given are all still alive.
    void TearDown() override { grace.reset(); }

    // Without a deadline the grace counts the idle setting from now, and without a start it takes
    // now as the last activity. The lease checks below rely on both.
    void holdNow(std::optional<Milliseconds> deadline = std::nullopt, std::optional<Milliseconds> start = std::nullopt) {
        grace->hold(repository, account, clock.now(), deadline, start, token);
    }

    VaultHarness harness;
    QTemporaryDir settingsDir;
    ManualClock clock;
    AppLifecycle lifecycle;
    std::unique_ptr<VaultIdleSettings> settings;
    std::unique_ptr<VaultRouteGrace> grace;
    std::shared_ptr<VaultRepository> repository;
    std::optional<QString> account = QStringLiteral("user-1");
    QString token = QStringLiteral("/data/vault");
};

TEST_F(VaultRouteGraceTest, TakingTheLeaseBackRequiresTheSameVaultPageAccountAndTime) {
    struct Case {
        const char* what;
        std::optional<QString> account;
        QString token;
        // Offset from the moment of the hold, handed to takeLease() as its current time. The
        // manual clock itself stands still, so the timer cannot fire and the comparison of times
        // decides alone.
        Milliseconds after;
        bool leased;
    };
    // The first and last rows are one millisecond apart. The deadline is 180 s after the hold, so
    // 179,999 ms is still in time while 180,000 ms is already too late.
    const Case cases[] = {
        {"same page and account in time", QStringLiteral("user-1"), QStringLiteral("/data/vault"), 179'999ms, true},
        {"another page", QStringLiteral("user-1"), QStringLiteral("/other/vault"), 1s, false},
        {"another account", QStringLiteral("user-2"), QStringLiteral("/data/vault"), 1s, false},
        {"signed out meanwhile", std::nullopt, QStringLiteral("/data/vault"), 1s, false},
        {"at the deadline (timer not yet run)", QStringLiteral("user-1"), QStringLiteral("/data/vault"), 180s, false},
    };
    for (const Case& test : cases) {
        SCOPED_TRACE(test.what);
        // A refused row leaves the Vault locked, and a locked Vault is not held, so it has to be
        // opened again before the next row.
        if (!repository->isUnlocked()) runTask(repository->unlock(QStringLiteral("1234")));
        const Milliseconds entered = clock.now();
        holdNow();
        ASSERT_TRUE(grace->isHolding());
        // Ask at the given moment without letting the timer run first.
        const auto lease = grace->takeLease(test.account, entered + test.after, test.token);
        EXPECT_EQ(lease.has_value(), test.leased);
        // A refused take is not neutral: it locks the Vault and ends the hold. A granted take ends
        // the hold too but leaves the Vault open for the page that takes it over.
        EXPECT_EQ(repository->isUnlocked(), test.leased);
        EXPECT_FALSE(grace->isHolding());
        if (lease) {
            EXPECT_EQ(lease->repository, repository);
            EXPECT_EQ(lease->deadline, entered + 180s);
            EXPECT_EQ(lease->start, entered);
        }
        // Nothing is held any more: the timer is gone and a second take gives nothing.
        EXPECT_EQ(clock.armedCount(), 0);
        // The time passed is the moment of the hold, well before the deadline. For the first row,
        // where page and account match as well, an empty result can therefore only mean that the
        // hold is gone.
        EXPECT_FALSE(grace->takeLease(test.account, entered, test.token));
    }
}

TEST_F(VaultRouteGraceTest, LocksAtTheDeadlineOnDetachOnALateResumeAndOnANewHold) {
    // The timer.
    holdNow();
    // 179 s leave one second of the 180, and the next step lands exactly on the deadline, where
    // the timer is due.
    clock.advance(179s);
    EXPECT_TRUE(repository->isUnlocked());
    clock.advance(1s);
    EXPECT_FALSE(repository->isUnlocked());
    EXPECT_FALSE(grace->isHolding());

    // A deadline already passed locks at once.
    runTask(repository->unlock(QStringLiteral("1234")));
    // A deadline equal to now already counts as passed, so hold() locks the Vault itself and arms
    // no timer.
    holdNow(clock.now(), std::nullopt);
    EXPECT_FALSE(repository->isUnlocked());
    EXPECT_EQ(clock.armedCount(), 0);

    // Detached.
    runTask(repository->unlock(QStringLiteral("1234")));
    holdNow();
    lifecycle.setState(AppLifecycleState::hidden);
    lifecycle.setState(AppLifecycleState::inactive);
    EXPECT_TRUE(repository->isUnlocked());
    lifecycle.setState(AppLifecycleState::detached);
    EXPECT_FALSE(repository->isUnlocked());

    // Resumed after the deadline before the timer ran (the process was suspended):
    // the grace asks the clock, not the timer. A resume in time keeps it.
    AppLifecycle second;
    // The fixture's lifecycle was left detached by the step above, so this part brings its own.
    // The clock is still the shared one.
    VaultRouteGrace suspended(*settings, clock, second);
    runTask(repository->unlock(QStringLiteral("1234")));
    suspended.hold(repository, account, clock.now(), clock.now() + 60s, std::nullopt, token);
    second.setState(AppLifecycleState::paused);
    second.setState(AppLifecycleState::resumed);
    EXPECT_TRUE(repository->isUnlocked());
    second.setState(AppLifecycleState::paused);
    // The monotonic time moved on while the timer could not fire.
    suspended.didChangeAppLifecycleState(AppLifecycleState::resumed);
    // The manual clock has not advanced since the hold, so the full 60 s remain and this resume
    // leaves the Vault open.
    EXPECT_TRUE(repository->isUnlocked());
    // arm() and disarm() do nothing, so no timer can fire on this clock. The Vault can then be
    // locked only through the comparison with now() that the resume makes.
    struct LateClock final : Clock {
        Milliseconds value;
        Milliseconds now() const override { return value; }
        void arm(ClockTimer*, Milliseconds) override {}
        void disarm(ClockTimer*) override {}
    } late;
    late.value = clock.now();
    AppLifecycle third;
    VaultRouteGrace frozenTimer(*settings, late, third);
    frozenTimer.hold(repository, account, late.value, std::nullopt, std::nullopt, token);
    EXPECT_TRUE(suspended.isHolding());  // another grace holds the same Vault
    // No deadline was given to this hold, so it ends after the 180 s of the setting, and 181 s is
    // past it.
    late.value += 181s;
    third.setState(AppLifecycleState::paused);
    third.setState(AppLifecycleState::resumed);
    EXPECT_FALSE(repository->isUnlocked());
    EXPECT_FALSE(frozenTimer.isHolding());
    // This grace keeps its timer on the shared clock, so its hold has to end before the count of
    // armed timers is checked at the end.
    suspended.clear();

    // A new hold locks the Vault held before.
    auto other = std::shared_ptr<VaultRepository>(harness.make().release());
    runTask(other->unlock(QStringLiteral("1234")));
    runTask(repository->unlock(QStringLiteral("1234")));
    holdNow();
    // Without the lock on replacement the first Vault would stay open with no timer left to close
    // it. clear() below locks as well, unlike a granted take.
    grace->hold(other, account, clock.now(), std::nullopt, std::nullopt, token);
    EXPECT_FALSE(repository->isUnlocked());
    EXPECT_TRUE(other->isUnlocked());
    grace->clear();
    EXPECT_FALSE(other->isUnlocked());

    // A locked Vault is not held at all.
    grace->hold(other, account, clock.now(), std::nullopt, std::nullopt, token);
    EXPECT_FALSE(grace->isHolding());
    EXPECT_EQ(clock.armedCount(), 0);
}

TEST_F(VaultRouteGraceTest, AChangedTimeoutMovesTheDeadlineFromTheLastActivityOrLocksAtOnce) {
    runTask(settings->setMinutes(15));
    // Activity three minutes ago; held now.
    const Milliseconds start = clock.now();
    clock.advance(3min);
    // With the last activity at minute 0, it is now minute 3 and the deadline is minute 15. A
    // timeout of 1 counts from that activity and gives minute 1, which is two minutes back, so the
    // Vault locks during the change, without the clock moving.
    holdNow(start + 15min, start);
    runTask(settings->setMinutes(1));
    EXPECT_FALSE(repository->isUnlocked());
    EXPECT_FALSE(grace->isHolding());

    runTask(repository->unlock(QStringLiteral("1234")));
    const Milliseconds entered = clock.now();
    holdNow();  // one minute from now
    runTask(settings->setMinutes(15));
    // 14 minutes is past the old deadline of 1 minute and short of the new one at 15, so an old
    // timer left running would have locked the Vault here.
    clock.advance(14min);
    EXPECT_TRUE(repository->isUnlocked());
    const auto lease = grace->takeLease(account, clock.now(), token);
    ASSERT_TRUE(lease);
    EXPECT_EQ(lease->deadline, entered + 15min);
    EXPECT_EQ(lease->start, entered);

    // Shorter, still in time: the timer moves earlier.
    holdNow(clock.now() + 15min, clock.now());
    runTask(settings->setMinutes(5));
    // The deadline moves from 15 to 5 minutes after the hold. One millisecond before it the Vault
    // is still open, and the next step reaches it exactly.
    clock.advance(5min - 1ms);
    EXPECT_TRUE(repository->isUnlocked());
    clock.advance(1ms);
    EXPECT_FALSE(repository->isUnlocked());

    // No listener is left behind by a hold that ended.
    runTask(settings->setMinutes(10));
    EXPECT_EQ(clock.armedCount(), 0);
}

}  // namespace
}  // namespace quorvel::testing
