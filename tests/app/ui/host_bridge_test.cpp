// The host's queue of opened files with its limits and signals, the default-PDF query
// with its time limit, the record of the first-run question, and the client that hands
// the queued files to the library page.
#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>

#include "app/core/errors.h"
#include "app/platform/host_bridge.h"
#include "app/platform/macos_document_open.h"
#include "app/platform/temporary_directory.h"
#include "app/platform/windows_default_pdf.h"
#include "manual_clock.h"
#include "../test_support.h"

using namespace std::chrono_literals;

namespace quorvel {
namespace {

using testing::drainEvents;
using testing::runTask;

// Checks the hand-over protocol: until takePendingPaths has been called once, a queued path is
// kept without a signal, because nobody is there to hear it. After that first pull each non-empty
// message is announced. A listener must therefore pull once on start-up and again after each
// announcement.
TEST(HostBridgeTest, PathsWaitForTheFirstPullAndAnnouncementsFollowIt) {
    HostBridge bridge;
    int announced = 0;
    // Connected before anything is queued, so a signal sent too early would show up in the count.
    QObject::connect(&bridge, &HostBridge::filesAvailable, [&] { ++announced; });
    EXPECT_TRUE(bridge.enqueuePendingPaths({"/a/uno.pdf"}));
    EXPECT_EQ(announced, 0) << "nobody pulled yet";
    EXPECT_EQ(bridge.takePendingPaths(), QStringList{"/a/uno.pdf"});
    EXPECT_TRUE(bridge.appReady());
    EXPECT_TRUE(bridge.takePendingPaths().isEmpty()) << "a second pull finds nothing";

    // An empty list is accepted, so the result is true, yet it adds nothing to pull and sends no
    // filesAvailable.
    EXPECT_TRUE(bridge.enqueuePendingPaths({}));
    EXPECT_EQ(announced, 0) << "an empty list only brings the window forward";
    // Two paths in one message raise the count by one: the signal stands for the message, and a
    // single pull returns both paths in order.
    EXPECT_TRUE(bridge.enqueuePendingPaths({"/a/dos.pdf", "/a/tres.pdf"}));
    EXPECT_EQ(announced, 1);
    EXPECT_EQ(bridge.takePendingPaths(), (QStringList{"/a/dos.pdf", "/a/tres.pdf"}));
}

// A message that would break the count limit or the size limit is refused as a whole. No part of
// it is queued, and what was waiting before stays.
TEST(HostBridgeTest, QueueLimitsRefuseWholeMessages) {
    // Builds paths of exactly the given length: a slash and the index padded with zeros to length
    // - 1 digits, so index 7 at length 10 gives "/000000007". Numbering starts at 0 on each call,
    // so the second batch repeats paths of the first, and the expected sizes hold only if
    // duplicates are kept and counted.
    auto paths = [](int count, int length) {
        QStringList list;
        for (int i = 0; i < count; ++i) list << QStringLiteral("/%1").arg(i, length - 1, 10, QLatin1Char('0'));
        return list;
    };
    struct Case {
        const char* what;
        int queued;
        int added;
        // Characters in each path, slash included. The size formula in the table counts one more
        // for each path, so a length of 1309 enters it as 1310.
        int length;
        bool accepted;
    };
    const std::vector<Case> cases = {
        {"120 queued and 8 more is 128", 120, 8, 10, true},
        {"120 queued and 9 more is 129", 120, 9, 10, false},
        // 2 × (1 + 100 × 1310) = 262,002 bytes fits; 2 × (1 + 100 × 1311) = 262,202 does not.
        {"just under 256 KiB", 90, 10, 1309, true},
        {"just over 256 KiB", 90, 10, 1310, false},
    };
    for (const Case& c : cases) {
        HostBridge bridge;
        // The first batch has to fit by itself, or the second call would prove nothing. The
        // largest, 90 paths of 1310 characters, comes to 2 × (1 + 90 × 1311) = 235,982 bytes,
        // below the 262,144 of 256 KiB.
        ASSERT_TRUE(bridge.enqueuePendingPaths(paths(c.queued, c.length))) << c.what;
        EXPECT_EQ(bridge.enqueuePendingPaths(paths(c.added, c.length)), c.accepted) << c.what;
        // After a refusal the size is the queued count alone: 120 + 9 leaves 120, not 128 filled
        // up to the limit.
        EXPECT_EQ(bridge.pendingPaths().size(), c.accepted ? c.queued + c.added : c.queued) << c.what;
    }
}

// Makes a query that answers at once with the given desktop file. The coroutine reads the string
// from the lambda's capture, not from its own frame, so the query object must live until the task
// has ended. Passed to a HostBridge, it lasts as long as the bridge.
HostBridge::DefaultPdfQuery answering(QString desktopFile) {
    return [desktopFile]() -> QCoro::Task<QString> { co_return desktopFile; };
}

TEST(HostBridgeTest, DefaultPdfAnswerComesFromTheDesktopsAssociation) {
    // The temporary bridge lives to the end of the full expression, so it outlasts runTask and the
    // query it holds.
    EXPECT_TRUE(runTask(HostBridge(answering("tovrin_pdf.desktop")).isDefaultPdfApp()));
    EXPECT_FALSE(runTask(HostBridge(answering("org.gnome.Evince.desktop")).isDefaultPdfApp()));
    EXPECT_FALSE(runTask(HostBridge(answering("")).isDefaultPdfApp())) << "no association is no error";
    // The co_return after the throw is not reached, but it makes the lambda a coroutine. The
    // exception is thus stored in the task and comes out where the task is awaited, not at the
    // call.
    HostBridge broken([]() -> QCoro::Task<QString> {
        throw StateError(QStringLiteral("xdg-mime falló"));
        co_return QString();
    });
    // Caught by hand because the code and the message are both checked. The query's own text is
    // replaced by a fixed one, so callers can rely on the code.
    try {
        runTask(broken.isDefaultPdfApp());
        FAIL();
    } catch (const PlatformCallError& error) {
        EXPECT_EQ(error.code(), QStringLiteral("default_pdf_query_failed"));
        EXPECT_EQ(error.platformMessage(), QStringLiteral("Windows could not read the current PDF association."));
    }
    EXPECT_FALSE(HostBridge(answering("")).openDefaultPdfSettings());
}

// The limit is measured on the manual clock, so the test takes no real seconds and can stop one
// millisecond before it.
TEST(WindowsDefaultPdfTest, NoAnswerWithinFiveSecondsIsUnknown) {
    testing::ManualClock clock;
    HostBridge slow([&clock]() -> QCoro::Task<QString> {
        auto waiting = clock.sleep(60s);
        co_await waiting;
        co_return QStringLiteral("tovrin_pdf.desktop");
    });
    WindowsDefaultPdf client(&slow, clock);
    // Two levels of optional: the outer one is empty until isDefault has finished, the inner one
    // is empty when the answer is unknown. Without the outer level, "still waiting" and "unknown"
    // would look alike.
    std::optional<std::optional<bool>> answer;
    // A named lambda: its captures must outlive the coroutine.
    auto ask = [&]() -> QCoro::Task<void> {
        auto query = client.isDefault();
        answer = co_await query;
    };
    // A QCoro task runs at once up to its first suspension, so the waiting has begun before the
    // clock is moved.
    auto asking = ask();
    clock.advance(4999ms);
    drainEvents();
    EXPECT_FALSE(answer.has_value());
    // 4999 ms + 1 ms is exactly 5000 ms, so the limit itself already counts as expired.
    clock.advance(1ms);
    drainEvents();
    ASSERT_TRUE(answer.has_value());
    EXPECT_EQ(*answer, std::nullopt);
    clock.advance(60s);  // the query finishes late; its answer is dropped
    drainEvents();

    HostBridge failing([]() -> QCoro::Task<QString> {
        throw StateError(QStringLiteral("x"));
        co_return QString();
    });
    // A failed query and a missing bridge both give "unknown" rather than false, and neither lets
    // an exception out.
    EXPECT_EQ(runTask(WindowsDefaultPdf(&failing, clock).isDefault()), std::nullopt);
    EXPECT_EQ(runTask(WindowsDefaultPdf(nullptr, clock).isDefault()), std::nullopt);
    HostBridge quick(answering("tovrin_pdf.desktop"));
    // The desktop's association cannot be set here (and the user's own is never touched).
    quick.setDefaultPdfSetter([]() -> QCoro::Task<bool> {
        throw StateError(QStringLiteral("xdg-mime falló"));
        co_return false;
    });
    EXPECT_EQ(runTask(WindowsDefaultPdf(&quick, clock).isDefault()), std::optional<bool>(true));
    // openSettings turns the setter's exception into false.
    EXPECT_FALSE(runTask(WindowsDefaultPdf(&quick, clock).openSettings()));
}

// Setting the desktop's association takes seconds on a loaded machine: an action that
// succeeds after 5 s is a success, not a failure reported while the association is set
// behind it; one that has not ended after 60 s is a failure.
TEST(WindowsDefaultPdfTest, TheDesktopsActionIsGivenTheTimeXdgMimeTakes) {
    testing::ManualClock clock;
    // The same clock serves both rounds. One round advances it by 5 + 4 + 56 + 60 = 125 s, so the
    // second starts at 125 s and its waits count from there.
    for (const auto& [takes, expected] : {std::pair{8s, true}, std::pair{61s, false}}) {
        SCOPED_TRACE(takes.count());
        HostBridge bridge(answering("org.gnome.Evince.desktop"));
        // The init-capture gives the closure its own copy of the structured binding, which it
        // reads when the bridge calls the setter later.
        bridge.setDefaultPdfSetter([&clock, takes = takes]() -> QCoro::Task<bool> {
            auto waiting = clock.sleep(takes);
            co_await waiting;
            co_return true;
        });
        WindowsDefaultPdf client(&bridge, clock, DefaultPdfAction::setDesktopDefault);
        std::optional<bool> made;
        // A named lambda: its captures must outlive the coroutine.
        auto act = [&]() -> QCoro::Task<void> {
            auto opening = client.openSettings();
            made = co_await opening;
        };
        auto acting = act();
        clock.advance(5s);
        drainEvents();
        EXPECT_FALSE(made.has_value()) << "still waiting at 5 s";
        clock.advance(4s);
        drainEvents();
        // 9 s have passed: the action of 8 s has ended, the one of 61 s has not. Comparing
        // has_value() with expected covers both rounds.
        EXPECT_EQ(made.has_value(), expected) << "done at 8 s";
        // This brings the total to 65 s, past the limit of 60 s and also past the action's end at
        // 61 s. The result must still be the failure, since the limit came first.
        clock.advance(56s);
        drainEvents();
        ASSERT_TRUE(made.has_value());
        EXPECT_EQ(*made, expected);
        clock.advance(60s);  // a late end is dropped
        drainEvents();
    }
}

// Reading is strict and quiet: a missing file, broken content or a value of another type means
// "not handled", without an exception. Only writing reports a failure.
TEST(WindowsDefaultPdfPreferenceTest, OnlyAnObjectWithHandledTrueCounts) {
    QTemporaryDir dir;
    WindowsDefaultPdfPreference preference(dir.path());
    EXPECT_EQ(preference.filePath(), dir.filePath(QStringLiteral("windows-default-pdf-prompt.json")));
    EXPECT_FALSE(runTask(preference.wasHandled())) << "missing";
    const std::vector<std::pair<QByteArray, bool>> cases = {
        {R"({"handled":true})", true},  {R"({"handled":false})", false}, {R"([true])", false},
        {R"({"handled":"true"})", false}, {"\xff\xfe", false},           {"", false},
    };
    for (const auto& [content, expected] : cases) {
        // Truncating matters because the same file is rewritten for each case: the rest of a
        // longer earlier content would spoil a shorter one.
        QFile file(preference.filePath());
        ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
        file.write(content);
        file.close();
        EXPECT_EQ(runTask(preference.wasHandled()), expected) << content.toStdString();
    }
    // Removed so that markHandled has to create the file itself.
    QFile::remove(preference.filePath());
    runTask(preference.markHandled());
    QFile written(preference.filePath());
    ASSERT_TRUE(written.open(QIODevice::ReadOnly));
    EXPECT_EQ(written.readAll(), QByteArray(R"({"handled":true})"));
    // Hidden files are listed too, so a leftover temporary file with a leading dot would be
    // counted.
    EXPECT_EQ(QDir(dir.path()).entryList(QDir::Files | QDir::Hidden).size(), 1) << "no temporary sibling left";

    // No folder can be created under /proc, not even by root, so the write fails whoever runs the
    // tests.
    WindowsDefaultPdfPreference unwritable(QStringLiteral("/proc/1/no-such-folder"));
    EXPECT_THROW(runTask(unwritable.markHandled()), FileSystemError);
}

// Points XDG_RUNTIME_DIR at a folder of the test's own, so the stale-preview clean-up works there
// and not on the user's real temporary files.
class DocumentOpenTest : public ::testing::Test {
protected:
    void SetUp() override {
        saved_ = qgetenv("XDG_RUNTIME_DIR");
        qputenv("XDG_RUNTIME_DIR", runtime_.path().toLocal8Bit());
    }
    // The environment belongs to the whole process; left as it was, later tests would use a folder
    // that runtime_ has deleted.
    void TearDown() override { qputenv("XDG_RUNTIME_DIR", saved_); }
    QTemporaryDir runtime_;
    QByteArray saved_;
};

TEST_F(DocumentOpenTest, HandsOverQueuedPathsOnceInOrderAfterTheCleanUp) {
    HostBridge bridge;
    bridge.enqueuePendingPaths({"/x/first.pdf", "/x/second.pdf"});
    // An abandoned preview of an earlier run: gone before the first path arrives.
    const QString stale = getAppTemporaryDirectory() + QStringLiteral("/pdfquorvel-solo-ver-old");
    QDir().mkpath(stale);
    // Opening creates the empty file, and the temporary QFile closes it at the end of the
    // statement, so nothing holds it when the clean-up runs.
    QFile(stale + QStringLiteral("/.owner.lock")).open(QIODevice::WriteOnly);
    MacOSDocumentOpen client(&bridge);
    QStringList received;
    // Stays false once any path has arrived while the stale folder still existed.
    bool cleanedFirst = true;
    QObject::connect(&client, &MacOSDocumentOpen::pathReceived, [&](const QString& path) {
        cleanedFirst = cleanedFirst && !QFileInfo::exists(stale);
        received << path;
        // Two announcements during a pull lead to exactly one further pull.
        if (path == QLatin1String("/x/first.pdf")) {
            // Queued from inside the handler, while second.pdf of the same pull is still to be
            // delivered. The expected order shows that the running pull is finished before the new
            // paths are taken.
            bridge.enqueuePendingPaths({"/x/third.pdf"});
            bridge.enqueuePendingPaths({"/x/fourth.pdf"});
        }
    });
    client.start();
    ASSERT_TRUE(testing::waitUntil([&] { return received.size() == 4; }));
    EXPECT_TRUE(cleanedFirst) << "no path before the stale-preview clean-up finished";
    EXPECT_EQ(received, (QStringList{"/x/first.pdf", "/x/second.pdf", "/x/third.pdf", "/x/fourth.pdf"}));

    client.dispose();
    bridge.enqueuePendingPaths({"/x/late.pdf"});
    drainEvents();
    EXPECT_EQ(received.size(), 4) << "paths after the client closed are not taken";
    // A disposed client leaves the path in the host's queue, where a later client can still take
    // it.
    EXPECT_EQ(bridge.pendingPaths(), QStringList{"/x/late.pdf"});
}

TEST_F(DocumentOpenTest, HandsNothingOverBeforeTheEventLoopRunsEvenWhenTheCleanUpIsAlreadyDone) {
    // The clean-up's worker may end before the clean-up is awaited (a busy machine): it
    // then completes inside start(), as this one does. The listener that called start()
    // is still being built into its window then; the paths wait for the event loop.
    HostBridge bridge;
    bridge.enqueuePendingPaths({"/x/given-at-start.pdf"});
    int cleanups = 0;
    // This clean-up never suspends, so awaiting it continues at once. Only a deliberate return to
    // the event loop can then hold the paths back until start() has returned.
    MacOSDocumentOpen client(&bridge, nullptr, [&cleanups]() -> QCoro::Task<int> {
        ++cleanups;
        co_return 0;
    });
    QStringList received;
    QObject::connect(&client, &MacOSDocumentOpen::pathReceived, [&](const QString& path) { received << path; });
    client.start();
    EXPECT_EQ(cleanups, 1);
    EXPECT_TRUE(received.isEmpty()) << "a path was handed over inside start()";
    EXPECT_EQ(bridge.pendingPaths(), QStringList{"/x/given-at-start.pdf"}) << "taken from the host inside start()";
    ASSERT_TRUE(testing::waitUntil([&] { return !received.isEmpty(); }));
    EXPECT_EQ(received, QStringList{"/x/given-at-start.pdf"});
}

TEST_F(DocumentOpenTest, AClientClosedBeforeTheEventLoopRunsTakesNothing) {
    HostBridge bridge;
    bridge.enqueuePendingPaths({"/x/uno.pdf"});
    MacOSDocumentOpen client(&bridge, nullptr, []() -> QCoro::Task<int> { co_return 0; });
    int received = 0;
    QObject::connect(&client, &MacOSDocumentOpen::pathReceived, [&] { ++received; });
    client.start();
    // start() has left the hand-over waiting for the event loop; dispose() must call it off before
    // drainEvents gives it the chance to run.
    client.dispose();
    drainEvents();
    EXPECT_EQ(received, 0);
    EXPECT_EQ(bridge.pendingPaths(), QStringList{"/x/uno.pdf"}) << "the host keeps what nobody took";
}

TEST_F(DocumentOpenTest, WithoutAHostNothingArrives) {
    MacOSDocumentOpen client(nullptr);
    int received = 0;
    QObject::connect(&client, &MacOSDocumentOpen::pathReceived, [&] { ++received; });
    client.start();
    // The predicate is never true, so this runs the event loop for the full time limit, long
    // enough for a stray path to show itself.
    testing::waitUntil([] { return false; }, 200);
    EXPECT_EQ(received, 0);
}

}  // namespace
}  // namespace quorvel
