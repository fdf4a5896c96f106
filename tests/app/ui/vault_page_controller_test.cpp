// The Vault page's state driven without widgets over a real Vault directory and a
// real library: PIN creation and unlock with the lock-out, what a lock resets, late
// results dropped by the session generation, the idle deadline and the away grace on
// a clock that stands still, the route hold within and after its deadline, the
// browser's level and the moves between the library and the Vault.
#include <gtest/gtest.h>

#include <QSignalSpy>
#include <cerrno>

#include "app/core/errors.h"
#include "app/ui/vault/vault_pin_change_offer.h"
#include "app/vault/vault_exceptions.h"
#include "vault_page_test_support.h"

namespace quorvel {
namespace {

using testing::drainEvents;
using testing::runTask;
using testing::VaultWorld;
using testing::waitUntil;
using Screen = VaultPageController::Screen;
using Stage = VaultPageController::PinStage;
using namespace std::chrono_literals;

bool allZero(const SecretBytes& bytes) {
    return std::all_of(bytes.data(), bytes.data() + bytes.size(), [](std::uint8_t b) { return b == 0; });
}

QStringList names(const QList<VaultDocument>& documents) {
    QStringList result;
    for (const VaultDocument& document : documents) result << document.name;
    return result;
}

TEST(VaultPageControllerTest, CreatesAVaultThenUnlocksItWithTheLockOutAfterFiveWrongPins) {
    VaultWorld world;
    {
        auto page = world.page();
        EXPECT_EQ(page->screen(), Screen::pin);
        EXPECT_EQ(page->pinStage(), Stage::create);
        EXPECT_EQ(page->pinFormat(), VaultPinFormat::digits6);
        VaultWorld::type(*page, QStringLiteral("111111"));
        EXPECT_EQ(page->pinStage(), Stage::confirm);
        EXPECT_EQ(page->pinLength(), 0);
        // A different repetition starts over, keeping the chosen format.
        VaultWorld::type(*page, QStringLiteral("222222"));
        EXPECT_EQ(page->pinStage(), Stage::create);
        EXPECT_EQ(page->pinErrorKey(), QStringLiteral("vault.pinMismatch"));
        VaultWorld::type(*page, QStringLiteral("123456"));
        VaultWorld::type(*page, QStringLiteral("123456"));
        EXPECT_TRUE(page->isUnlocked());
        EXPECT_EQ(page->screen(), Screen::browser);
        EXPECT_EQ(page->hasPin(), std::optional<bool>(true));
    }
    // The page's end locked it; a new page asks for the PIN.
    auto page = world.page();
    EXPECT_FALSE(page->isUnlocked());
    EXPECT_EQ(page->pinStage(), Stage::unlock);
    EXPECT_EQ(page->pinFormat(), VaultPinFormat::digits6);
    // Digits past the format's length are ignored; Backspace removes one.
    page->deleteDigit();
    for (int attempt = 1; attempt <= 5; ++attempt) {
        VaultWorld::type(*page, QStringLiteral("000000"));
        EXPECT_FALSE(page->isUnlocked());
        EXPECT_EQ(page->pinLength(), 0) << attempt;
        EXPECT_EQ(page->pinErrorKey(), attempt < 5 ? QStringLiteral("vault.wrongPin")
                                                   : QStringLiteral("vault.tooManyAttemptsRetry"))
            << attempt;
    }
    // Locked out: even the right PIN waits for the lock-out to pass; the page takes no
    // digit and counts the time down.
    VaultWorld::type(*page, QStringLiteral("123456"));
    EXPECT_FALSE(page->isUnlocked());
    EXPECT_EQ(page->pinLength(), 0);
    EXPECT_EQ(page->pinErrorKey(), QStringLiteral("vault.tooManyAttemptsRetry"));
    EXPECT_EQ(page->lockOutSecondsLeft(), std::optional<int>(30));
    world.vault.clock.advanceSeconds(31);
    world.clock.advance(std::chrono::seconds(31));
    drainEvents();
    EXPECT_FALSE(page->lockOutSecondsLeft());
    VaultWorld::type(*page, QStringLiteral("123456"));
    EXPECT_TRUE(page->isUnlocked());
    EXPECT_TRUE(page->pinErrorKey().isEmpty());
}

TEST(VaultPageControllerTest, EightCharacterPinsNeedMixedCaseAndADigitAndSubmitAtTheEighth) {
    VaultWorld world;
    auto page = world.page();
    page->selectPinFormat(VaultPinFormat::alphanumeric8);
    page->digit(QLatin1Char('1'));  // the pad is not for this format
    EXPECT_EQ(page->pinLength(), 0);
    page->setPinText(QStringLiteral("abcd123"));
    EXPECT_EQ(page->pinStage(), Stage::create);  // seven: nothing submitted
    page->setPinText(QStringLiteral("abcd1234"));
    EXPECT_EQ(page->pinErrorKey(), QStringLiteral("vault.pin8Requirements"));
    EXPECT_EQ(page->pinLength(), 8);  // kept for correction
    page->setPinText(QStringLiteral("Abcd1234"));
    EXPECT_EQ(page->pinStage(), Stage::confirm);
    page->setPinText(QStringLiteral("Abcd1234"));
    waitUntil([&] { return !page->busy(); });
    EXPECT_TRUE(page->isUnlocked());
}

TEST(VaultPinEntryTest, KeepsAtMostEightAsciiCharactersAndWipesWhatItDrops) {
    VaultPinEntry entry;
    entry.assign(QStringLiteral("123456789"));
    EXPECT_EQ(entry.text(), QStringLiteral("12345678"));
    EXPECT_FALSE(entry.append(QLatin1Char('9')));
    entry.removeLast();
    EXPECT_EQ(entry.text(), QStringLiteral("1234567"));
    EXPECT_FALSE(entry.append(QChar(0x0663)));  // an Arabic-Indic three is no PIN digit
    VaultPinEntry same;
    same.assign(QStringLiteral("1234567"));
    EXPECT_TRUE(entry == same);
    entry.clear();
    EXPECT_TRUE(entry.isEmpty());
    EXPECT_FALSE(entry == same);
}

// Everything an unlocked session holds, and what a lock leaves of it.
TEST(VaultPageControllerTest, LockResetsTheUnlockedStateAndWipesTheOpenBytes) {
    VaultWorld world;
    world.vault.clock.advanceSeconds(0);
    auto page = world.unlockedPage();
    runTask(page->importFile(world.writeFile(QStringLiteral("a.pdf"), testing::onePagePdf(QStringLiteral("A"))),
                             QStringLiteral("a.pdf")));
    runTask(page->newFolder(QStringLiteral("Taxes")));
    ASSERT_TRUE(page->currentFolderId());
    const VaultDocument document = page->vault().documents().first();
    runTask(page->openPdf(document));
    ASSERT_EQ(page->screen(), Screen::reader);
    std::shared_ptr<SecretBytes> shown = page->openBytesShared();
    ASSERT_TRUE(shown && !shown->empty());
    page->recordActivity();
    ASSERT_TRUE(page->idleDeadline());

    struct Case {
        const char* name;
        bool preserveSource;
        bool pendingScanKept;
    };
    for (const Case& c : {Case{"plain lock", false, false}, Case{"life-cycle lock", true, true}}) {
        SCOPED_TRACE(c.name);
        if (!page->isUnlocked()) VaultWorld::type(*page, QStringLiteral("123456"));
        page->setPendingScan(testing::pdfBytes(64), std::nullopt, QStringLiteral("scan"));
        page->digit(QLatin1Char('1'));  // ignored while unlocked
        const int generation = page->sessionGeneration();
        page->lockVault(c.preserveSource);
        EXPECT_FALSE(page->isUnlocked());
        EXPECT_GT(page->sessionGeneration(), generation);
        EXPECT_EQ(page->screen(), Screen::pin);
        EXPECT_EQ(page->pinStage(), Stage::unlock);
        EXPECT_EQ(page->pinLength(), 0);
        EXPECT_TRUE(page->pinErrorKey().isEmpty());
        EXPECT_FALSE(page->openDocument());
        EXPECT_EQ(page->openBytes(), nullptr);
        EXPECT_FALSE(page->currentFolderId());
        EXPECT_FALSE(page->idleDeadline());
        EXPECT_FALSE(page->busy());
        EXPECT_EQ(page->hasPendingScan(), c.pendingScanKept);
        page->clearPendingScan();
    }
    // The buffer the viewer was shown reads zeros once the document is gone.
    EXPECT_TRUE(allZero(*shown));
}

TEST(VaultPageControllerTest, ResultsArrivingAfterALockAreDropped) {
    VaultWorld world;
    auto page = world.unlockedPage();
    runTask(page->importFile(world.writeFile(QStringLiteral("a.pdf"), testing::onePagePdf(QStringLiteral("A"))),
                             QStringLiteral("a.pdf")));
    const VaultDocument document = page->vault().documents().first();
    QSignalSpy messages(page.get(), &VaultPageController::message);

    // An open whose decryption finishes after the lock shows nothing and says nothing.
    auto opening = page->openPdf(document);
    page->lockVault();
    runTask(std::move(opening));
    EXPECT_FALSE(page->openDocument());
    EXPECT_EQ(page->openBytes(), nullptr);
    EXPECT_EQ(messages.count(), 0);

    // A PIN submission running when the window is hidden: the page locks, the
    // submission's result is dropped, and the PIN screen shows on return.
    world.slowDerivation = true;
    const int recordWrites = world.vault.backend->writes;
    for (const QChar digit : QStringLiteral("12345")) page->digit(digit);
    page->digit(QLatin1Char('6'));
    ASSERT_TRUE(page->busy());
    page->digit(QLatin1Char('7'));  // typed while it runs: ignored
    world.lifecycle.setState(AppLifecycleState::hidden);
    EXPECT_FALSE(page->busy());
    world.clock.advance(1s);
    drainEvents();
    drainEvents();
    EXPECT_FALSE(page->isUnlocked());
    EXPECT_EQ(page->pinLength(), 0);
    world.lifecycle.setState(AppLifecycleState::resumed);
    EXPECT_EQ(page->screen(), Screen::pin);
    EXPECT_TRUE(page->pinErrorKey().isEmpty());

    // The dropped attempt still runs to its end in the store (a PIN tried is a PIN
    // counted), holding the device record's lock while its derivation waits on this
    // clock: it is let end, its record written, instead of holding that lock (shared by
    // the whole process) past this test, into the next one's unlock.
    ASSERT_TRUE(waitUntil([&] {
        world.clock.advance(1s);
        return world.vault.backend->writes > recordWrites;
    }));
    drainEvents();
    EXPECT_FALSE(page->isUnlocked());
}

TEST(VaultPageControllerTest, IdleDeadlineMovesWithActivityAndLocksWhenItPasses) {
    VaultWorld world;
    auto page = world.unlockedPage();
    QSignalSpy expired(page.get(), &VaultPageController::expired);
    // Default limit: 3 minutes from the last activity.
    world.clock.advance(2min);
    page->recordActivity();
    world.clock.advance(2min);
    drainEvents();
    EXPECT_TRUE(page->isUnlocked());
    world.clock.advance(1min);
    drainEvents();
    EXPECT_FALSE(page->isUnlocked());
    EXPECT_EQ(expired.count(), 1);

    // A shorter setting after more than its length of inactivity locks at once; a
    // longer one extends the running deadline from the last activity.
    VaultWorld::type(*page, QStringLiteral("123456"));
    page->recordActivity();
    runTask(world.idle.setMinutes(15));
    world.clock.advance(5min);
    drainEvents();
    EXPECT_TRUE(page->isUnlocked());
    runTask(world.idle.setMinutes(1));
    drainEvents();
    EXPECT_FALSE(page->isUnlocked());
    EXPECT_EQ(expired.count(), 2);
}

TEST(VaultPageControllerTest, AwayGraceCoversTheWindowAndLocksOnlyPastTheDeadline) {
    VaultWorld world;
    auto page = world.unlockedPage();
    page->recordActivity();
    // The application as a whole losing the focus (the user went to another program)
    // covers the Vault until the user comes back, whatever the window does meanwhile.
    world.lifecycle.setState(AppLifecycleState::inactive);
    EXPECT_TRUE(page->hasCover());
    EXPECT_FALSE(page->inForeground());
    EXPECT_EQ(page->screen(), Screen::away);
    world.clock.advance(1min);
    drainEvents();
    EXPECT_TRUE(page->hasCover());
    EXPECT_TRUE(page->isUnlocked());
    world.lifecycle.setState(AppLifecycleState::resumed);
    EXPECT_FALSE(page->hasCover());
    EXPECT_TRUE(page->inForeground());
    EXPECT_EQ(page->screen(), Screen::browser);
    // The idle deadline kept running while away: it passes 3 minutes after the last
    // activity, not after the return.
    world.clock.advance(2min);
    drainEvents();
    EXPECT_FALSE(page->isUnlocked());
    EXPECT_EQ(page->screen(), Screen::pin);
    VaultWorld::type(*page, QStringLiteral("123456"));
    ASSERT_TRUE(page->isUnlocked());
    page->recordActivity();

    world.lifecycle.setState(AppLifecycleState::hidden);
    EXPECT_TRUE(page->hasCover());
    EXPECT_EQ(page->screen(), Screen::away);
    world.clock.advance(2min);
    drainEvents();
    world.lifecycle.setState(AppLifecycleState::resumed);
    EXPECT_TRUE(page->isUnlocked());
    EXPECT_FALSE(page->hasCover());
    EXPECT_EQ(page->screen(), Screen::browser);

    // Away past the deadline: the away timer locks while hidden.
    world.lifecycle.setState(AppLifecycleState::hidden);
    world.clock.advance(2min);
    drainEvents();
    EXPECT_FALSE(page->isUnlocked());
    page->coverTapped();
    EXPECT_FALSE(page->hasCover());
    EXPECT_EQ(page->screen(), Screen::pin);
}

// The page drives its automatic synchronisation through the life cycle. The
// coordinator here is the real one with a run that always succeeds and an
// announcement channel that only counts, so that every pull shows as a run at a time
// of the clock that stands still.
class AutoSyncRecord {
public:
    class Signal : public VaultRemoteChangeSignal {
    public:
        explicit Signal(AutoSyncRecord& record) : record_(record) {}
        void start(std::function<void()>) override { ++record_.signalsStarted; }
        void stop() override { ++record_.signalsStopped; }

    private:
        AutoSyncRecord& record_;
    };

    // Installs the recording coordinator into `environment`, on `clock`.
    void install(VaultPageEnvironment& environment, Clock& clock) {
        environment.makeAutoSync = [this, &clock](VaultAutoSyncCoordinator::Sync, VaultAutoSyncCoordinator::IsReady,
                                                  VaultAutoSyncCoordinator::StateListener listener,
                                                  VaultAutoSyncCoordinator::CreateRemoteChanges,
                                                  VaultAutoSyncOptions options, Clock& pageClock) {
            EXPECT_EQ(&pageClock, &clock);
            return std::make_unique<VaultAutoSyncCoordinator>(
                [this, &clock]() -> QCoro::Task<bool> {
                    runs.push_back(std::chrono::duration_cast<std::chrono::seconds>(clock.now()));
                    co_return true;
                },
                [] { return true; }, std::move(listener),
                [this]() -> std::shared_ptr<VaultRemoteChangeSignal> { return std::make_shared<Signal>(*this); },
                options, pageClock);
        };
    }
    int liveSignals() const { return signalsStarted - signalsStopped; }

    std::vector<std::chrono::seconds> runs;
    int signalsStarted = 0;
    int signalsStopped = 0;
};

TEST(VaultPageControllerTest, LeavingStopsTheAutomaticSynchronisationAndComingBackRestartsItsPulls) {
    VaultWorld world;
    runTask(world.idle.setMinutes(15));
    world.unlockedPage();  // the Vault, made on a page of this device only
    AutoSyncRecord record;
    VaultPageEnvironment environment = world.environment();
    environment.accountVaultConfigured = true;  // no account service: nothing is linked
    environment.bindingBackend = world.vault.backend;
    record.install(environment, world.clock);
    VaultPageController page(*world.library, {}, std::move(environment));
    waitUntil([&] { return page.hasPin().has_value(); });
    // Lets the runs that are due now and the coroutines they wake go.
    auto step = [&](std::chrono::milliseconds time) {
        world.clock.advance(time);
        drainEvents();
        world.clock.advance(0ms);
        drainEvents();
    };
    auto at = [](std::initializer_list<int> seconds) {
        std::vector<std::chrono::seconds> times;
        for (const int each : seconds) times.emplace_back(each);
        return times;
    };

    // Unlocking pulls at once, 15 and 30 seconds later, then no more.
    VaultWorld::type(page, QStringLiteral("123456"));
    ASSERT_TRUE(page.isUnlocked());
    ASSERT_TRUE(waitUntil([&] {
        world.clock.advance(0ms);
        return !record.runs.empty();
    }));
    EXPECT_EQ(record.runs, at({0}));
    EXPECT_EQ(record.liveSignals(), 1);
    step(15s);
    step(15s);
    step(15s);
    EXPECT_EQ(record.runs, at({0, 15, 30}));

    // Away in the middle of a window (after the pull at once, say): none of its pulls
    // while away, and the announcement channel is closed.
    page.recordActivity();
    world.lifecycle.setState(AppLifecycleState::inactive);
    world.lifecycle.setState(AppLifecycleState::resumed);  // t = 45 s
    step(0ms);
    EXPECT_EQ(record.runs, at({0, 15, 30, 45}));
    step(5s);
    world.lifecycle.setState(AppLifecycleState::inactive);  // t = 50 s
    EXPECT_EQ(page.autoSync().state(), VaultAutoSyncState::idle);
    EXPECT_EQ(record.liveSignals(), 0);
    step(60s);
    EXPECT_EQ(record.runs, at({0, 15, 30, 45}));
    // Coming back pulls at once and restarts the whole window.
    world.lifecycle.setState(AppLifecycleState::resumed);  // t = 110 s
    step(0ms);
    EXPECT_EQ(record.liveSignals(), 1);
    step(15s);
    step(15s);
    step(15s);
    EXPECT_EQ(record.runs, at({0, 15, 30, 45, 110, 125, 140}));

    // Away 5 seconds into a window, back by a tap on the cover: the same.
    world.lifecycle.setState(AppLifecycleState::hidden);
    world.lifecycle.setState(AppLifecycleState::resumed);  // t = 155 s
    step(5s);
    world.lifecycle.setState(AppLifecycleState::hidden);  // t = 160 s
    EXPECT_TRUE(page.hasCover());
    EXPECT_EQ(record.liveSignals(), 0);
    step(20s);
    EXPECT_EQ(record.runs, at({0, 15, 30, 45, 110, 125, 140, 155}));
    page.coverTapped();  // t = 180 s
    step(0ms);
    step(15s);
    step(15s);
    step(15s);
    EXPECT_EQ(record.runs, at({0, 15, 30, 45, 110, 125, 140, 155, 180, 195, 210}));
    EXPECT_TRUE(page.isUnlocked());

    // Handing the Vault to the route grace 5 seconds into a window stops it too.
    page.recordActivity();
    world.lifecycle.setState(AppLifecycleState::inactive);
    world.lifecycle.setState(AppLifecycleState::resumed);  // t = 225 s
    step(5s);
    EXPECT_EQ(record.runs.size(), 12u);
    page.holdForRouteReturn();
    ASSERT_TRUE(page.routeHeld());
    EXPECT_EQ(page.autoSync().state(), VaultAutoSyncState::idle);
    EXPECT_EQ(record.liveSignals(), 0);
    step(60s);
    EXPECT_EQ(record.runs.size(), 12u);
    world.grace.clear();
}

TEST(VaultPageControllerTest, RouteHoldKeepsTheVaultOpenOnlyForTheSameAccountWithinTheDeadline) {
    struct Case {
        const char* name;
        std::chrono::milliseconds away;
        std::optional<QString> accountOnReturn;
        bool unlockedOnReturn;
    };
    const Case cases[] = {
        {"back within the idle time", 2min + 59s, std::nullopt, true},
        {"back at the deadline", 3min, std::nullopt, false},
        {"back after the deadline", 10min, std::nullopt, false},
        {"another account signed in", 1min, QStringLiteral("other"), false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        VaultWorld world;
        {
            auto page = world.unlockedPage();
            page->recordActivity();
            page->markRouteLeft();
        }
        EXPECT_TRUE(world.grace.isHolding());
        // The timer of the grace locks when its deadline passes with nobody back.
        world.clock.advance(c.away);
        drainEvents();
        world.account = c.accountOnReturn;
        auto page = world.page();
        EXPECT_EQ(page->isUnlocked(), c.unlockedOnReturn);
        EXPECT_EQ(page->screen(), c.unlockedOnReturn ? Screen::browser : Screen::pin);
        EXPECT_FALSE(world.grace.isHolding());
        if (c.unlockedOnReturn) {
            // Coming back counts as activity: the idle time runs afresh from here.
            world.clock.advance(3min - 1ms);
            drainEvents();
            EXPECT_TRUE(page->isUnlocked());
            world.clock.advance(1ms);
            drainEvents();
            EXPECT_FALSE(page->isUnlocked());
        }
    }
}

TEST(VaultPageControllerTest, LeavingWithoutARouteChangeOrWhileAwayLocksTheRepository) {
    VaultWorld world;
    {
        auto page = world.unlockedPage();  // never left by a pop
    }
    EXPECT_FALSE(world.grace.isHolding());
    {
        auto page = world.unlockedPage();
        page->markRouteLeft();
        world.lifecycle.setState(AppLifecycleState::hidden);
    }
    EXPECT_FALSE(world.grace.isHolding());
}

TEST(VaultPageControllerTest, BrowserListsTheCurrentLevelByNameAndFallsBackToTheRootWhenItsFolderGoes) {
    VaultWorld world;
    auto page = world.unlockedPage();
    for (const char* name : {"b.pdf", "A.pdf", "c.pdf"}) {
        runTask(page->importFile(world.writeFile(QString::fromLatin1(name), testing::onePagePdf(QStringLiteral("x"))),
                                 QString::fromLatin1(name)));
    }
    EXPECT_EQ(names(page->levelDocuments()), (QStringList{"A.pdf", "b.pdf", "c.pdf"}));
    runTask(page->newFolder(QStringLiteral("Taxes")));
    const QString taxes = *page->currentFolderId();
    runTask(page->newFolder(QStringLiteral("2024")));
    const VaultFolder nested = *page->currentFolder();
    EXPECT_EQ(page->folderPath(nested), QStringLiteral("Taxes / 2024"));
    runTask(page->importFile(world.writeFile(QStringLiteral("r.pdf"), testing::onePagePdf(QStringLiteral("r"))),
                             QStringLiteral("r.pdf")));
    EXPECT_EQ(page->folderPdfCount(taxes), 1);
    EXPECT_TRUE(page->stepBack());
    EXPECT_EQ(page->currentFolderId(), std::optional<QString>(taxes));

    // The shown folder deleted behind the page's back: the root is listed and a new
    // import lands there instead of failing.
    runTask(page->vault().deleteFolder(taxes));
    EXPECT_EQ(page->levelDocuments().size(), 3);
    QSignalSpy messages(page.get(), &VaultPageController::message);
    runTask(page->importFile(world.writeFile(QStringLiteral("d.pdf"), testing::onePagePdf(QStringLiteral("d"))),
                             QStringLiteral("d.pdf")));
    EXPECT_EQ(messages.count(), 0);
    EXPECT_EQ(page->levelDocuments().size(), 4);

    // A file that is no PDF: the action fails with the retry text, nothing is added.
    runTask(page->importFile(world.writeFile(QStringLiteral("e.pdf"), "not a pdf"), QStringLiteral("e.pdf")));
    ASSERT_EQ(messages.count(), 1);
    EXPECT_EQ(messages.first().first().value<VaultPageController::Message>().key, QStringLiteral("vault.actionRetry"));
    EXPECT_EQ(page->levelDocuments().size(), 4);
    EXPECT_GT(page->localChangeCount(), 0);
}

TEST(VaultPageControllerTest, ActionsWaitTheirTurnAndALockedVaultRefusesThem) {
    VaultWorld world;
    auto page = world.unlockedPage();
    bool ran = false;
    auto first = page->run([&]() -> QCoro::Task<void> {
        auto sleeping = world.clock.sleep(1s);
        co_await sleeping;
    });
    EXPECT_TRUE(page->busy());
    EXPECT_FALSE(page->canStartLocalAction());
    const bool second = runTask(page->run([&]() -> QCoro::Task<void> {
        ran = true;
        co_return;
    }));
    EXPECT_FALSE(second);
    world.clock.advance(1s);
    EXPECT_TRUE(runTask(std::move(first)));
    EXPECT_FALSE(page->busy());
    EXPECT_FALSE(ran);
    page->lockVault();
    EXPECT_FALSE(runTask(page->run([&]() -> QCoro::Task<void> {
        ran = true;
        co_return;
    })));
    EXPECT_FALSE(ran);
}

TEST(VaultPageControllerTest, MovesFromTheLibraryCopyFirstThenRemoveAndCloseWithTheMovedId) {
    VaultWorld world;
    const LibraryDocument kept = world.importIntoLibrary(QStringLiteral("kept.pdf"), QStringLiteral("K"));
    const LibraryDocument picked = world.importIntoLibrary(QStringLiteral("picked.pdf"), QStringLiteral("P"));
    {
        // From the Add sheet: into the current folder, the library loses it.
        auto page = world.unlockedPage();
        runTask(page->moveFromLibrary(picked));
        EXPECT_EQ(names(page->levelDocuments()), QStringList{"picked.pdf"});
        EXPECT_EQ(world.library->documents().size(), 1);
        const SecretBytes bytes = runTask(page->vault().readPdf(page->levelDocuments().first().id));
        EXPECT_EQ(bytes.view(), testing::onePagePdf(QStringLiteral("P")));
    }
    {
        // Opened for one library document: saved into a new root folder, then closed
        // with the document's id.
        VaultPageArguments arguments;
        arguments.libraryDocumentId = kept.id();
        auto page = world.unlockedPage(std::move(arguments));
        EXPECT_TRUE(page->shouldOfferInitialMove());
        QSignalSpy closing(page.get(), &VaultPageController::closeRequested);
        runTask(page->saveInitialItem(std::nullopt, QStringLiteral("From library")));
        ASSERT_EQ(closing.count(), 1);
        EXPECT_EQ(closing.first().first().toString(), kept.id());
        EXPECT_TRUE(world.library->documents().isEmpty());
        ASSERT_EQ(page->vault().folders().size(), 1);
        EXPECT_EQ(page->vault().documents().size(), 2);
    }
    {
        // A library document deleted meanwhile: said so, nothing closes.
        VaultPageArguments arguments;
        arguments.libraryDocumentId = kept.id();
        auto page = world.unlockedPage(std::move(arguments));
        QSignalSpy messages(page.get(), &VaultPageController::message);
        QSignalSpy closing(page.get(), &VaultPageController::closeRequested);
        runTask(page->saveInitialItem(std::nullopt, std::nullopt));
        ASSERT_EQ(messages.count(), 1);
        EXPECT_EQ(messages.first().first().value<VaultPageController::Message>().key,
                  QStringLiteral("vault.pdfUnavailable"));
        EXPECT_EQ(closing.count(), 0);
    }
}

// Closing the page ends the automatic synchronisation and its debounce, so a move into
// the Vault synchronises at once and waits at most 4 seconds before the page closes.
TEST(VaultPageControllerTest, AMoveIntoTheVaultSynchronisesBeforeThePageCloses) {
    enum class Run { succeeds, fails, throws, hangs };
    struct Case {
        const char* what;
        Run run;
        bool folder;
    };
    const Case cases[] = {
        {"document, synchronised", Run::succeeds, false},
        {"document, refused", Run::fails, false},
        {"document, failed", Run::throws, false},
        {"document, too slow", Run::hangs, false},
        {"folder, synchronised", Run::succeeds, true},
        {"folder, too slow", Run::hangs, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        VaultWorld world;
        int runs = 0;
        world.syncBeforeClose = [&world, &runs, run = c.run]() -> QCoro::Task<bool> {
            ++runs;
            if (run == Run::throws) throw StateError(QStringLiteral("offline"));
            if (run == Run::hangs) {
                auto waiting = world.clock.sleep(std::chrono::seconds(10));
                co_await waiting;
            }
            co_return run == Run::succeeds;
        };
        VaultPageArguments arguments;
        if (c.folder) {
            const LibraryFolder folder = runTask(world.library->createFolder(QStringLiteral("Recibos")));
            world.importIntoLibrary(QStringLiteral("a.pdf"), QStringLiteral("A"), folder.id());
            arguments.libraryFolderId = folder.id();
        } else {
            arguments.libraryDocumentId = world.importIntoLibrary(QStringLiteral("a.pdf"), QStringLiteral("A")).id();
        }
        auto page = world.unlockedPage(std::move(arguments));
        QSignalSpy messages(page.get(), &VaultPageController::message);
        QSignalSpy closing(page.get(), &VaultPageController::closeRequested);
        auto saving = c.folder ? page->moveInitialFolder(std::nullopt) : page->saveInitialItem(std::nullopt, std::nullopt);
        waitUntil([&] { return runs == 1 || closing.count() == 1; });
        EXPECT_EQ(runs, 1);
        if (c.run == Run::hangs) {
            world.clock.advance(VaultPageController::kCloseSyncLimit - std::chrono::milliseconds(1));
            drainEvents();
            EXPECT_EQ(closing.count(), 0);
            world.clock.advance(std::chrono::milliseconds(1));
        }
        drainEvents();
        runTask(std::move(saving));
        ASSERT_EQ(closing.count(), 1);
        QStringList keys;
        for (const QList<QVariant>& shown : messages) keys << shown.first().value<VaultPageController::Message>().key;
        EXPECT_EQ(keys.contains(QStringLiteral("vault.savedSyncPending")), c.run != Run::succeeds) << keys.join(u',').toStdString();
        EXPECT_EQ(runs, 1);
        // The slow run ends by itself later; nothing happens then.
        world.clock.advance(std::chrono::seconds(10));
        drainEvents();
        EXPECT_EQ(closing.count(), 1);
    }
}

// The page's own run before it closes. A Vault of an account that is signed in but
// whose link with the account's storage could not be made here (no service, offline)
// has not sent the move: it is said to be pending. A Vault kept on this device (no
// account settings, or no one signed in) has nothing to send and says nothing.
TEST(VaultPageControllerTest, AMoveIntoAVaultTheAccountCouldNotLinkIsSaidToBePending) {
    struct Case {
        const char* what;
        bool accountSettings;
        std::optional<QString> signedIn;
        bool pending;
    };
    const Case cases[] = {
        {"signed in, link failed", true, QStringLiteral("user-1"), true},
        {"account settings, nobody signed in", true, std::nullopt, false},
        {"kept on this device", false, std::nullopt, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        VaultWorld world;
        world.unlockedPage();  // the Vault, made on a page of this device only
        world.account = c.signedIn;
        VaultPageArguments arguments;
        arguments.libraryDocumentId = world.importIntoLibrary(QStringLiteral("a.pdf"), QStringLiteral("A")).id();
        VaultPageEnvironment environment = world.environment();
        environment.accountVaultConfigured = c.accountSettings;  // no account service: the link fails
        environment.bindingBackend = world.vault.backend;
        VaultPageController page(*world.library, std::move(arguments), std::move(environment));
        waitUntil([&] { return page.hasPin().has_value(); });
        VaultWorld::type(page, QStringLiteral("123456"));
        ASSERT_TRUE(page.isUnlocked());
        waitUntil([&] {
            world.clock.advance(0ms);
            return !page.reconciling() && !page.busy();
        });
        QSignalSpy messages(&page, &VaultPageController::message);
        QSignalSpy closing(&page, &VaultPageController::closeRequested);
        runTask(page.saveInitialItem(std::nullopt, std::nullopt));
        ASSERT_EQ(closing.count(), 1);
        EXPECT_TRUE(world.library->documents().isEmpty());
        EXPECT_EQ(page.vault().documents().size(), 1);
        QStringList keys;
        for (const QList<QVariant>& shown : messages) keys << shown.first().value<VaultPageController::Message>().key;
        EXPECT_EQ(keys.contains(QStringLiteral("vault.savedSyncPending")), c.pending) << keys.join(u',').toStdString();
    }
}

TEST(VaultPageControllerTest, MovesALibraryFolderTreeAndADocumentBackToTheLibrary) {
    VaultWorld world;
    const LibraryFolder folder = runTask(world.library->createFolder(QStringLiteral("Receipts")));
    world.importIntoLibrary(QStringLiteral("one.pdf"), QStringLiteral("1"), folder.id());
    world.importIntoLibrary(QStringLiteral("two.pdf"), QStringLiteral("2"), folder.id());
    VaultPageArguments arguments;
    arguments.libraryFolderId = folder.id();
    auto page = world.unlockedPage(std::move(arguments));
    QSignalSpy closing(page.get(), &VaultPageController::closeRequested);
    runTask(page->moveInitialFolder(std::nullopt));
    ASSERT_EQ(closing.count(), 1);
    EXPECT_EQ(closing.first().first().toString(), folder.id());
    EXPECT_TRUE(world.library->folders().isEmpty());
    EXPECT_TRUE(world.library->documents().isEmpty());
    ASSERT_EQ(page->levelFolders().size(), 1);
    EXPECT_EQ(page->folderPdfCount(page->levelFolders().first().id), 2);

    // One document back out, to the library's root.
    page->openFolder(page->levelFolders().first().id);
    const VaultDocument document = page->levelDocuments().first();
    runTask(page->openPdf(document));
    std::shared_ptr<SecretBytes> shown = page->openBytesShared();
    EXPECT_TRUE(runTask(page->moveDocumentToLibrary(document, std::nullopt)));
    EXPECT_EQ(world.library->documents().size(), 1);
    EXPECT_EQ(page->levelDocuments().size(), 1);
    EXPECT_FALSE(page->openDocument());  // the reader closed on its moved document
    EXPECT_TRUE(allZero(*shown));
}

TEST(VaultPageControllerTest, PendingScanWaitsForTheUnlockAndRetriesWhileThePageIsBusy) {
    VaultWorld world;
    auto page = world.unlockedPage();
    page->lockVault();
    page->setPendingScan(testing::pdfBytes(128), std::nullopt, QStringLiteral("5-3-2026"));
    runTask(page->savePendingScan());
    EXPECT_TRUE(page->hasPendingScan());  // locked: kept
    VaultWorld::type(*page, QStringLiteral("123456"));
    waitUntil([&] { return !page->hasPendingScan(); });
    EXPECT_EQ(names(page->levelDocuments()), QStringList{"5-3-2026.pdf"});

    // Busy: retried a second later.
    auto holding = page->run([&]() -> QCoro::Task<void> {
        auto sleeping = world.clock.sleep(1500ms);
        co_await sleeping;
    });
    page->setPendingScan(testing::pdfBytes(128, 2), std::nullopt, QStringLiteral("second"));
    runTask(page->savePendingScan());
    EXPECT_TRUE(page->hasPendingScan());
    world.clock.advance(1s);
    drainEvents();
    EXPECT_TRUE(page->hasPendingScan());  // still busy at the first retry
    world.clock.advance(500ms);
    runTask(std::move(holding));
    world.clock.advance(1s);
    waitUntil([&] { return !page->hasPendingScan(); });
    EXPECT_EQ(page->levelDocuments().size(), 2);

    // Bytes that are no PDF: the retry question with the invalid-PDF text.
    QSignalSpy asked(page.get(), &VaultPageController::scanRetryRequested);
    page->setPendingScan(SecretBytes::copyOf("nope, no pdf"), std::nullopt, QStringLiteral("bad"));
    runTask(page->savePendingScan());
    ASSERT_EQ(asked.count(), 1);
    EXPECT_EQ(asked.first().first().toString(), QStringLiteral("vault.scanSaveInvalidPdf"));
    EXPECT_TRUE(page->hasPendingScan());
    page->answerScanRetry(false);
    EXPECT_FALSE(page->hasPendingScan());
}

TEST(VaultPageControllerTest, ScanSaveFailuresMapToTheirTexts) {
    const auto key = [](auto failure, bool unlocked) {
        return VaultPageController::scanSaveFailureKey(std::make_exception_ptr(failure), unlocked);
    };
    EXPECT_EQ(key(FormatError(QStringLiteral("x")), true), QStringLiteral("vault.scanSaveInvalidPdf"));
    EXPECT_EQ(key(VaultRestoreRequiredException(), true), QStringLiteral("vault.scanSaveRecoveryRequired"));
    EXPECT_EQ(key(VaultCorruptException(), true), QStringLiteral("vault.scanSaveRecoveryRequired"));
    EXPECT_EQ(key(StateError(QStringLiteral("x")), false), QStringLiteral("vault.scanSaveVaultLocked"));
    EXPECT_EQ(key(StateError(QStringLiteral("x")), true), QStringLiteral("vault.scanSaveUnknownFailure"));
    EXPECT_EQ(key(std::runtime_error("x"), true), QStringLiteral("vault.scanSaveUnknownFailure"));
}

TEST(VaultPageControllerTest, ThePinChangeOfferWaitsForAnUnlockedVaultLinkedToTheAccount) {
    VaultWorld world;
    world.unlockedPage();  // makes the Vault; its page's end locks it again
    int offers = 0;
    VaultPageEnvironment environment = world.environment();
    environment.offerPinChange = [&offers](VaultPageController&) -> QCoro::Task<void> {
        ++offers;
        co_return;
    };
    VaultPageArguments arguments;
    arguments.openPinChange = true;
    VaultPageController page(*world.library, std::move(arguments), std::move(environment));
    waitUntil([&] { return page.hasPin().has_value(); });

    // Locked: the store cannot be asked whether it needs a restore, and nothing is offered.
    ASSERT_FALSE(page.isUnlocked());
    VaultPinChangeOfferConditions locked;
    ASSERT_NO_THROW(locked = page.pinChangeOfferConditions());
    EXPECT_TRUE(locked.openPinChange);
    EXPECT_TRUE(locked.hasPin);
    EXPECT_FALSE(locked.unlocked);
    EXPECT_FALSE(locked.needsRestore);
    ASSERT_NO_THROW(page.maybeOfferInitialPinChange());

    // Unlocked and idle, but linked to no account: still nothing.
    VaultWorld::type(page, QStringLiteral("123456"));
    ASSERT_TRUE(page.isUnlocked());
    const VaultPinChangeOfferConditions open = page.pinChangeOfferConditions();
    EXPECT_TRUE(open.unlocked);
    EXPECT_TRUE(open.inForeground);
    EXPECT_FALSE(open.busy);
    EXPECT_FALSE(open.accountLinked);
    EXPECT_FALSE(open.accountMatchesVault);
    page.maybeOfferInitialPinChange();
    drainEvents();
    EXPECT_EQ(offers, 0);
    EXPECT_FALSE(page.pinChangeOfferDone());
}

// A link found at the Vault folder's name is set aside at the unlock, and the page says
// so once, with where it went; the next unlock says nothing of it.
TEST(VaultPageControllerTest, ALinkSetAsideAtTheUnlockIsToldOnce) {
    VaultWorld world;
    world.unlockedPage()->lockVault();
    const QString folder = VaultPageController::vaultDirectoryOf(*world.library);
    const QString elsewhere = world.outside.filePath(QStringLiteral("moved-vault"));
    ASSERT_TRUE(QDir().rename(folder, elsewhere));
    ASSERT_TRUE(QFile::link(elsewhere, folder));

    auto page = world.page();
    QSignalSpy messages(page.get(), &VaultPageController::message);
    VaultWorld::type(*page, QStringLiteral("123456"));
    ASSERT_TRUE(page->isUnlocked());
    const QStringList aside =
        QDir(world.data.path()).entryList({QStringLiteral("vault.corrupt-*")}, QDir::AllEntries | QDir::System);
    ASSERT_EQ(aside.size(), 1);
    ASSERT_EQ(messages.count(), 1);
    const auto message = messages.first().first().value<VaultPageController::Message>();
    EXPECT_EQ(message.key, QStringLiteral("vault.folderLinkSetAside"));
    EXPECT_EQ(message.arguments,
              (QList<std::pair<QString, QString>>{{QStringLiteral("path"), world.data.filePath(aside.front())}}));

    page->lockVault();
    messages.clear();
    VaultWorld::type(*page, QStringLiteral("123456"));
    ASSERT_TRUE(page->isUnlocked());
    EXPECT_EQ(messages.count(), 0);
}

// A link at the Vault folder's name set aside at an unlock whose PIN was wrong, on this
// page or by a program that then ended without a word: the page says where it went at
// that attempt or at its next one, wrong PIN or not, and never again. The PIN's own
// error stays what it was.
TEST(VaultPageControllerTest, ALinkSetAsideAtAWrongPinIsToldAtTheAttemptWhateverItsOutcomeAndOnce) {
    for (const bool byAnEndedProgram : {false, true}) {
        SCOPED_TRACE(byAnEndedProgram ? "set aside by a program that ended" : "set aside at this page's attempt");
        VaultWorld world;
        world.unlockedPage()->lockVault();
        const QString folder = VaultPageController::vaultDirectoryOf(*world.library);
        const QString elsewhere = world.outside.filePath(QStringLiteral("moved-vault"));
        ASSERT_TRUE(QDir().rename(folder, elsewhere));
        ASSERT_TRUE(QFile::link(elsewhere, folder));
        if (byAnEndedProgram) {
            const std::shared_ptr<VaultRepository> ended = world.environment().makeRepository(folder);
            EXPECT_EQ(runTask(ended->unlock(QStringLiteral("000000"))).status, VaultUnlockStatus::wrongPin);
        }

        auto page = world.page();
        QSignalSpy messages(page.get(), &VaultPageController::message);
        VaultWorld::type(*page, QStringLiteral("000000"));
        EXPECT_FALSE(page->isUnlocked());
        EXPECT_EQ(page->pinErrorKey(), QStringLiteral("vault.wrongPin"));
        const QStringList aside =
            QDir(world.data.path()).entryList({QStringLiteral("vault.corrupt-*")}, QDir::AllEntries | QDir::System);
        ASSERT_EQ(aside.size(), 1);
        ASSERT_EQ(messages.count(), 1);
        const auto message = messages.first().first().value<VaultPageController::Message>();
        EXPECT_EQ(message.key, QStringLiteral("vault.folderLinkSetAside"));
        EXPECT_EQ(message.arguments,
                  (QList<std::pair<QString, QString>>{{QStringLiteral("path"), world.data.filePath(aside.front())}}));

        VaultWorld::type(*page, QStringLiteral("000000"));
        VaultWorld::type(*page, QStringLiteral("123456"));
        EXPECT_TRUE(page->isUnlocked());
        EXPECT_EQ(messages.count(), 1);
        page.reset();
        auto later = world.page();
        QSignalSpy laterMessages(later.get(), &VaultPageController::message);
        VaultWorld::type(*later, QStringLiteral("123456"));
        EXPECT_TRUE(later->isUnlocked());
        EXPECT_EQ(laterMessages.count(), 0);
    }
}

// The current manifest damaged on a full disk: the page opens the Vault from what was
// read and says the disk is full; a change is refused with the full-disk text.
TEST(VaultPageControllerTest, AFullDiskUnderADamagedManifestIsSaidAtTheUnlockAndAtAChange) {
    VaultWorld world;
    {
        auto page = world.unlockedPage();
        for (const char* name : {"a.pdf", "b.pdf"}) {
            runTask(page->importFile(world.writeFile(QLatin1String(name), testing::onePagePdf(QLatin1String(name))),
                                     QLatin1String(name)));
        }
        page->lockVault();
    }
    const QString manifest =
        VaultPageController::vaultDirectoryOf(*world.library) + QStringLiteral("/manifest.v1.aead");
    QFile file(manifest);
    ASSERT_TRUE(file.open(QIODevice::ReadWrite));
    QByteArray bytes = file.readAll();
    bytes[40] = static_cast<char>(bytes[40] ^ 1);
    ASSERT_TRUE(file.seek(0));
    file.write(bytes);
    file.close();
    auto disk = std::make_shared<testing::HookedFileSystem>();
    disk->failWrite = [](const QString&) -> std::optional<int> { return ENOSPC; };
    world.fileSystem = disk;

    auto page = world.page();
    QSignalSpy messages(page.get(), &VaultPageController::message);
    VaultWorld::type(*page, QStringLiteral("123456"));
    ASSERT_TRUE(page->isUnlocked());
    EXPECT_EQ(page->vault().documents().size(), 1);
    ASSERT_EQ(messages.count(), 1);
    EXPECT_EQ(messages.first().first().value<VaultPageController::Message>().key,
              QStringLiteral("vault.diskFullReadOnly"));
    messages.clear();
    runTask(page->importFile(world.writeFile(QStringLiteral("c.pdf"), testing::onePagePdf(QStringLiteral("c"))),
                             QStringLiteral("c.pdf")));
    ASSERT_EQ(messages.count(), 1);
    EXPECT_EQ(messages.first().first().value<VaultPageController::Message>().key,
              QStringLiteral("feedback.storageFull"));
    EXPECT_EQ(page->vault().documents().size(), 1);
}

}  // namespace
}  // namespace quorvel
