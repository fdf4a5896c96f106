// The shared profile photo: one download per burst of account changes, late results
// dropped, one shared account load, nothing after the service is gone.
#include <QCoroTimer>
#include <QSignalSpy>
#include <gtest/gtest.h>

#include "app/account/profile_photo_cache.h"
#include "app/core/errors.h"
#include "tests/app/support/manual_clock.h"
#include "tests/app/test_support.h"

namespace quorvel {
namespace {

using testing::drainEvents;
using testing::runTask;
using testing::waitUntil;

// A service whose answers the test holds back and releases.
class ScriptedService final : public AccountService {
public:
    std::optional<QuorvelAccount> current;
    int photoLoads = 0;
    int accountLoads = 0;
    std::optional<QByteArray> photo;
    bool failLoad = false;
    bool holdPhoto = false;
    bool released = false;

    std::optional<QuorvelAccount> currentAccount() const override { return current; }
    QCoro::Task<std::optional<QuorvelAccount>> loadCurrentAccount() override {
        // Counted before the wait and before a possible throw, so the number covers failed loads
        // as well as finished ones.
        ++accountLoads;
        // The pause leaves the load pending long enough for a second caller to arrive.
        // AccountLoadsAreShared needs that overlap to show two callers on one load.
        co_await QCoro::sleepFor(std::chrono::milliseconds(5));
        if (failLoad) throw StateError(QStringLiteral("offline"));
        std::optional<QuorvelAccount> account = current;
        co_return account;
    }
    QCoro::Task<std::optional<QByteArray>> loadProfilePhoto(bool refreshAccount) override {
        // Fails the running test if the cache asks for an account refresh together with the photo.
        EXPECT_FALSE(refreshAccount);
        ++photoLoads;
        // The answer is taken before the hold, so changing `photo` while a call is held affects
        // later calls only.
        const std::optional<QByteArray> answer = photo;
        while (holdPhoto && !released) co_await QCoro::sleepFor(std::chrono::milliseconds(2));
        co_return answer;
    }
    void publish(std::optional<QuorvelAccount> account) {
        // Set before the signal, so a slot that calls currentAccount() sees the same account it
        // was just told about.
        current = account;
        emit accountChanges(account);
    }
};

// The photo path sits in a folder named after the user, so "ana" gives "ana/avatar.jpg". The cache
// accepts only a path under the account's own id, which the foreign account further down relies
// on.
QuorvelAccount withPhoto(const QString& id, const QString& extension = QStringLiteral("jpg")) {
    return QuorvelAccount{id, id + QStringLiteral("@x.test"), true, std::nullopt, id + QStringLiteral("/avatar.") + extension};
}

TEST(ProfilePhotoCache, OneCachePerServiceAndOneDownloadPerBurst) {
    ScriptedService service;
    service.current = withPhoto(QStringLiteral("ana"));
    service.photo = QByteArray("photo-1");
    ProfilePhotoCache* cache = ProfilePhotoCache::forService(&service);
    EXPECT_EQ(ProfilePhotoCache::forService(&service), cache);
    drainEvents();
    EXPECT_EQ(service.photoLoads, 0);  // creating a cache downloads nothing
    EXPECT_EQ(cache->bytes(), std::nullopt);

    QSignalSpy changes(cache, &ProfilePhotoCache::changed);
    // Three changes with no return to the event loop in between, which is what makes them one
    // burst: photoLoads must end at 1, not 3.
    for (int i = 0; i < 3; ++i) service.publish(withPhoto(QStringLiteral("ana")));
    ASSERT_TRUE(waitUntil([&] { return cache->bytes().has_value(); }));
    EXPECT_EQ(service.photoLoads, 1);
    EXPECT_EQ(cache->bytes(), QByteArray("photo-1"));

    // The same photo again: the bytes stay on screen while it downloads again; an
    // empty answer keeps them.
    service.photo = QByteArray();
    // `photo` now holds an empty array rather than no value, so this covers a download that
    // succeeds but brings no bytes.
    service.publish(withPhoto(QStringLiteral("ana")));
    EXPECT_EQ(cache->bytes(), QByteArray("photo-1"));
    ASSERT_TRUE(waitUntil([&] { return service.photoLoads == 2; }));
    drainEvents();
    EXPECT_EQ(cache->bytes(), QByteArray("photo-1"));

    // Another user: the old photo goes at once, before the new one arrives.
    service.photo = QByteArray("photo-2");
    changes.clear();
    service.publish(withPhoto(QStringLiteral("beto")));
    // Checked straight after publish() with no events run, so the cache has to clear the old bytes
    // inside the signal itself.
    EXPECT_EQ(cache->bytes(), std::nullopt);
    EXPECT_FALSE(changes.isEmpty());
    ASSERT_TRUE(waitUntil([&] { return cache->bytes() == QByteArray("photo-2"); }));

    // No photo of its own, or unconfirmed: nothing shown, nothing downloaded.
    const int loads = service.photoLoads;
    QuorvelAccount foreign = withPhoto(QStringLiteral("beto"));
    // The account is beto's but the path lies in ana's folder, so it does not count as a photo of
    // his own.
    foreign.avatarPath = QStringLiteral("ana/avatar.jpg");
    service.publish(foreign);
    QuorvelAccount unconfirmed = withPhoto(QStringLiteral("beto"));
    unconfirmed.emailConfirmed = false;
    service.publish(unconfirmed);
    drainEvents();
    EXPECT_EQ(cache->bytes(), std::nullopt);
    EXPECT_EQ(service.photoLoads, loads);
}

TEST(ProfilePhotoCache, ADownloadThatEndsAfterSignOutIsDropped) {
    ScriptedService service;
    ProfilePhotoCache* cache = ProfilePhotoCache::forService(&service);
    service.photo = QByteArray("late");
    service.holdPhoto = true;
    service.publish(withPhoto(QStringLiteral("ana")));
    // The sign-out must come after the download has started, otherwise there would be no late
    // result to drop.
    ASSERT_TRUE(waitUntil([&] { return service.photoLoads == 1; }));
    service.publish(std::nullopt);
    service.released = true;
    drainEvents();
    QCoreApplication::processEvents();
    // The condition cannot hold, so this runs the event loop for the whole time limit. The held
    // download polls every 2 ms and has ample time to deliver its bytes before the check.
    waitUntil([] { return false; }, 50);
    EXPECT_EQ(cache->bytes(), std::nullopt);
}

TEST(ProfilePhotoCache, AccountLoadsAreShared) {
    ScriptedService service;
    service.current = withPhoto(QStringLiteral("ana"));
    ProfilePhotoCache* cache = ProfilePhotoCache::forService(&service);
    // Both calls are started before either result is awaited, so the second one finds the first
    // still in its 5 ms pause and joins it.
    auto first = cache->loadAccount(false);
    auto second = cache->loadAccount(false);
    EXPECT_EQ(runTask(std::move(first))->id, QStringLiteral("ana"));
    EXPECT_EQ(runTask(std::move(second))->id, QStringLiteral("ana"));
    EXPECT_EQ(service.accountLoads, 1);
    EXPECT_EQ(runTask(cache->loadAccount(false))->id, QStringLiteral("ana"));
    EXPECT_EQ(service.accountLoads, 1);  // loaded once: answered locally
    // Passing true asks for a fresh load even though an account is already known, so the count
    // goes from 1 to 2.
    runTask(cache->loadAccount(true));
    EXPECT_EQ(service.accountLoads, 2);

    // A failure reaches every caller, and the next call starts anew.
    service.failLoad = true;
    auto failingA = cache->loadAccount(true);
    auto failingB = cache->loadAccount(true);
    EXPECT_THROW(runTask(std::move(failingA)), StateError);
    EXPECT_THROW(runTask(std::move(failingB)), StateError);
    // Two failing callers add a single load, 2 to 3. The retry below brings it to 4, which shows
    // that the failed load is not kept and handed out again.
    EXPECT_EQ(service.accountLoads, 3);
    service.failLoad = false;
    EXPECT_TRUE(runTask(cache->loadAccount(true)).has_value());
    EXPECT_EQ(service.accountLoads, 4);
}

TEST(ProfilePhotoCache, AHangingLoadEndsAfterFifteenSeconds) {
    testing::ManualClock clock;
    ScriptedService service;
    ProfilePhotoCache* cache = ProfilePhotoCache::forService(&service, clock);
    service.current = withPhoto(QStringLiteral("ana"));
    service.photo = QByteArray("slow");
    service.holdPhoto = true;
    service.publish(withPhoto(QStringLiteral("ana")));
    ASSERT_TRUE(waitUntil([&] { return service.photoLoads == 1; }));
    // Moves the manual clock by the whole limit, so the test does not wait in real time. The
    // service's own hold still polls on the real clock and goes on until `released` is set, which
    // is how the late answer comes about.
    clock.advance(ProfilePhotoCache::kTimeLimit);
    drainEvents();
    service.released = true;
    waitUntil([] { return false; }, 30);
    // The timed-out download is not taken, and a new change downloads again.
    EXPECT_EQ(cache->bytes(), std::nullopt);
    service.holdPhoto = false;
    service.photo = QByteArray("fresh");
    service.publish(withPhoto(QStringLiteral("ana")));
    ASSERT_TRUE(waitUntil([&] { return cache->bytes() == QByteArray("fresh"); }));
}

TEST(ProfilePhotoCache, ClosesWhenTheServiceGoesAway) {
    auto service = std::make_unique<ScriptedService>();
    ProfilePhotoCache* cache = ProfilePhotoCache::forService(service.get());
    int calls = 0;
    QObject::connect(cache, &ProfilePhotoCache::changed, [&calls] { ++calls; });
    QPointer<ProfilePhotoCache> watched(cache);
    service.reset();
    // Destroying the service must announce one last change and delete the cache before reset()
    // returns. No events are run here, so a deferred deletion would leave `watched` set and fail
    // the next check.
    EXPECT_EQ(calls, 1);
    EXPECT_FALSE(watched);
}

}  // namespace
}  // namespace quorvel
