// The route stack: results reach the code that pushed, the first route stays, every
// waiting pusher is answered, and route-aware pages hear about covering and uncovering.
#include <gtest/gtest.h>

#include <QDialog>
#include <QLabel>
#include <QPointer>
#include <QStackedWidget>
#include <optional>

#include "../test_support.h"
#include "app/ui/shell/navigator.h"

namespace quorvel {
namespace {

using testing::drainEvents;

// Gives the navigator tests a stack whose home route is already in place under the name "/", so
// depth starts at 1. A test pushes pages through pushAndWait, which records what each route
// answered, then pops a route or deletes the navigator and checks both the stack and the recorded
// answers. Answers can arrive from the event loop, so a test drains events before it reads one,
// unless the point is that the answer is still absent or came without the loop.
struct Harness {
    QStackedWidget stack;
    // Members are initialised in declaration order, so the stack has to stand above the navigator
    // that receives its address.
    Navigator* navigator = new Navigator(&stack);
    QLabel* home = new QLabel(QStringLiteral("home"));
    Harness() { navigator->setHome(home, QStringLiteral("/")); }
};

// Pushers of popped routes resume from the event loop: drain it before the next test.
class NavigatorTest : public ::testing::Test {
protected:
    // The harness goes first, which ends the routes still open, and the drain then lets their
    // pushers resume while the fixture still exists. After the reset, h refers to a destroyed
    // object and must not be used.
    void TearDown() override {
        owned.reset();
        drainEvents();
    }
    std::unique_ptr<Harness> owned = std::make_unique<Harness>();
    // Bound from owned, so it has to stay below it in the class.
    Harness& h = *owned;
};

// Pushes and remembers the answer the route gave. The waiting coroutine shares the
// record, so it may outlive the test's handle on it.
struct Pushed {
    // Empty means the pusher is still waiting. An invalid QVariant inside means the route closed
    // with nothing to return, so tests check has_value() before isValid().
    std::optional<QVariant> answer;
};
// Starts the coroutine and drops its task. The body runs up to its first suspension at once, so
// the page is already on the stack when this returns, and the shared record is filled in later
// when the coroutine resumes.
std::shared_ptr<Pushed> pushAndWait(Navigator& navigator, QWidget* page, QString name = {}) {
    auto pushed = std::make_shared<Pushed>();
    // The lambda captures nothing on purpose. Captures live in the lambda object, which is gone
    // when pushAndWait returns, while parameters are kept in the coroutine frame across the wait.
    auto body = [](Navigator& nav, QWidget* p, QString n, std::shared_ptr<Pushed> into) -> QCoro::Task<void> {
        // The navigator is held by reference and used just before the wait, so this body does not
        // touch it after a test has deleted it.
        auto opening = nav.push(p, std::move(n));
        into->answer = co_await opening;
    };
    body(navigator, page, std::move(name), pushed);
    return pushed;
}

TEST_F(NavigatorTest, PushedPageAnswersWithItsResultAndLeaves) {
    auto* vault = new QLabel(QStringLiteral("vault"));
    // A QPointer turns null when its object is destroyed, which lets the last check look at the
    // page without touching freed memory.
    QPointer<QLabel> watched(vault);
    auto pushed = pushAndWait(*h.navigator, vault, QStringLiteral("vault"));
    EXPECT_EQ(h.stack.currentWidget(), vault);
    EXPECT_EQ(h.navigator->depth(), 2);
    EXPECT_EQ(h.navigator->currentName(), QStringLiteral("vault"));
    EXPECT_EQ(Navigator::of(vault), h.navigator);

    EXPECT_TRUE(h.navigator->pop(QStringLiteral("doc-1")));
    EXPECT_EQ(h.stack.currentWidget(), h.home);
    EXPECT_FALSE(pushed->answer.has_value()) << "the pusher resumes from the event loop";
    drainEvents();
    ASSERT_TRUE(pushed->answer.has_value());
    EXPECT_EQ(pushed->answer->toString(), QStringLiteral("doc-1"));
    // A page released with deleteLater goes away when its DeferredDelete event is delivered.
    // Sending that event type by hand makes the check below independent of what the drain
    // delivers.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_TRUE(watched.isNull()) << "a popped page is deleted";
}

TEST_F(NavigatorTest, FirstRouteIsNeverPoppedAndPopUntilFirstAnswersEveryRouteWithNothing) {
    EXPECT_FALSE(h.navigator->canPop());
    // At depth 1 a pop is refused and returns false, even with a result to hand over, and naming
    // the home page in popRoute is refused in the same way.
    EXPECT_FALSE(h.navigator->pop(1));
    EXPECT_FALSE(h.navigator->popRoute(h.home));

    auto reader = pushAndWait(*h.navigator, new QLabel);
    auto vault = pushAndWait(*h.navigator, new QLabel);
    // Takes the depth from 3 to 1. Both pushers get an answer, and it is an invalid QVariant
    // because no page supplied a result.
    h.navigator->popUntilFirst();
    drainEvents();
    EXPECT_EQ(h.navigator->depth(), 1);
    EXPECT_EQ(h.navigator->current(), h.home);
    ASSERT_TRUE(reader->answer && vault->answer);
    EXPECT_FALSE(reader->answer->isValid());
    EXPECT_FALSE(vault->answer->isValid());
}

TEST_F(NavigatorTest, CoveredRouteCanCloseItselfUnderAnother) {
    auto* reader = new QLabel;
    auto* dialogPage = new QLabel;
    auto first = pushAndWait(*h.navigator, reader);
    auto second = pushAndWait(*h.navigator, dialogPage);
    // The order is home, reader, dialogPage. Removing the middle route with 7 answers its own
    // pusher and leaves the top page current, and the second pusher goes on waiting.
    EXPECT_TRUE(h.navigator->popRoute(reader, 7));
    drainEvents();
    EXPECT_EQ(h.navigator->current(), dialogPage);
    ASSERT_TRUE(first->answer);
    EXPECT_EQ(first->answer->toInt(), 7);
    EXPECT_FALSE(second->answer);
}

TEST_F(NavigatorTest, DestroyedNavigatorAnswersWaitingPushers) {
    auto pushed = pushAndWait(*h.navigator, new QLabel);
    delete h.navigator;
    drainEvents();
    ASSERT_TRUE(pushed->answer);
    EXPECT_FALSE(pushed->answer->isValid());
}

// The main window is destroyed after the event loop has ended: nothing queued is ever
// delivered, yet every waiting pusher must finish (or its coroutine frame leaks).
TEST_F(NavigatorTest, DestroyedNavigatorEndsWaitingPushersWithoutTheEventLoop) {
    auto reader = pushAndWait(*h.navigator, new QLabel);
    auto vault = pushAndWait(*h.navigator, new QLabel);
    delete h.navigator;
    // Discards whatever was posted to the application object, so a resume queued there cannot be
    // what finishes the pushers. No drain follows, so the answers must have been set while the
    // navigator was being deleted.
    QCoreApplication::removePostedEvents(QCoreApplication::instance());
    ASSERT_TRUE(reader->answer.has_value()) << "the pusher finished in the destructor";
    ASSERT_TRUE(vault->answer.has_value());
    EXPECT_FALSE(reader->answer->isValid());
    EXPECT_FALSE(vault->answer->isValid());
}

// The way home from a page asks the routes it closes that guard their leaving, the
// newest first; the first refusal ends the asking; a route without a guard is not asked
// and a navigator without guards answers at once.
TEST_F(NavigatorTest, TheWayHomeAsksTheRoutesItClosesNewestFirst) {
    // One row gives what the two guards reply, the names expected in asking order, and the overall
    // answer.
    struct Case {
        const char* what;
        bool readerAgrees;
        bool editorAgrees;
        QStringList asked;
        bool may;
    };
    // The routes above home are reader, plain, editor and vault. Vault and plain have no guard, so
    // editor is asked first. If it refuses, reader is left out of the list; if it agrees, reader
    // decides.
    for (const Case& c : {Case{"both agree", true, true, {"editor", "reader"}, true},
                          Case{"the newest refuses", true, false, {"editor"}, false},
                          Case{"the oldest refuses", false, true, {"editor", "reader"}, false}}) {
        SCOPED_TRACE(c.what);
        // A fresh harness per row keeps routes and guards of one case out of the next, and gives
        // the depth of 5: home plus four pages.
        Harness harness;
        Navigator& navigator = *harness.navigator;
        auto* reader = new QLabel(QStringLiteral("reader"));
        auto* plain = new QLabel(QStringLiteral("plain"));
        auto* editor = new QLabel(QStringLiteral("editor"));
        auto* vault = new QLabel(QStringLiteral("vault"));
        for (QWidget* page : {static_cast<QWidget*>(reader), static_cast<QWidget*>(plain),
                              static_cast<QWidget*>(editor), static_cast<QWidget*>(vault)})
            pushAndWait(navigator, page);
        QStringList asked;
        // Builds a guard that notes its name before replying, so the list shows the order of
        // asking as well as who was asked.
        const auto guard = [&asked](QString name, bool agrees) {
            return [&asked, name, agrees]() -> QCoro::Task<bool> {
                asked << name;
                co_return agrees;
            };
        };
        navigator.setLeaveGuard(reader, guard(QStringLiteral("reader"), c.readerAgrees));
        navigator.setLeaveGuard(editor, guard(QStringLiteral("editor"), c.editorAgrees));
        EXPECT_EQ(testing::runTask(navigator.mayLeaveToFirst()), c.may);
        EXPECT_EQ(asked, c.asked);
        EXPECT_EQ(navigator.depth(), 5) << "asking pops nothing";
    }
    // No guard: the answer is there before the task is awaited.
    auto asking = h.navigator->mayLeaveToFirst();
    // Checked before any event is processed, so the task must have finished within the call
    // itself.
    EXPECT_TRUE(asking.isReady());
}

TEST_F(NavigatorTest, ModalDialogMeansTheRouteIsNotCurrent) {
    h.stack.show();
    EXPECT_TRUE(h.navigator->isCurrent(h.home));
    // Lives on the test's own stack frame, so it is destroyed before the widget that is its parent
    // and is not deleted twice.
    QDialog dialog(&h.stack);
    dialog.setModal(true);
    dialog.show();
    EXPECT_FALSE(h.navigator->isCurrent(h.home));
    dialog.hide();
    EXPECT_TRUE(h.navigator->isCurrent(h.home));
    auto* other = new QLabel;
    auto pushed = pushAndWait(*h.navigator, other);
    EXPECT_FALSE(h.navigator->isCurrent(h.home));
    EXPECT_TRUE(h.navigator->isCurrent(other));
}

// Writes down the callbacks in the order they arrive, so a test can compare the whole sequence and
// notice a missing or repeated one.
struct Recorder : RouteAware {
    QStringList events;
    void didPush() override { events << QStringLiteral("push"); }
    void didPop() override { events << QStringLiteral("pop"); }
    void didPushNext() override { events << QStringLiteral("pushNext"); }
    void didPopNext() override { events << QStringLiteral("popNext"); }
};

TEST_F(NavigatorTest, RouteObserverTellsPagesWhenCoveredAndUncovered) {
    Recorder home, reader;
    // Subscribing itself delivers didPush: both recorders subscribe after their page is on the
    // stack and still begin with "push".
    h.navigator->routeObserver().subscribe(&home, h.home);
    auto* readerPage = new QLabel;
    auto pushed = pushAndWait(*h.navigator, readerPage);
    h.navigator->routeObserver().subscribe(&reader, readerPage);
    auto vault = pushAndWait(*h.navigator, new QLabel);
    // The first pop removes the vault and uncovers the reader. The second removes the reader,
    // which hears "pop" while home hears "popNext". Home hears nothing of the vault, because the
    // reader lay between them.
    h.navigator->pop();
    h.navigator->pop();
    EXPECT_EQ(home.events, (QStringList{"push", "pushNext", "popNext"}));
    EXPECT_EQ(reader.events, (QStringList{"push", "pushNext", "popNext", "pop"}));
    drainEvents();
}

TEST_F(NavigatorTest, RouteAwareDestroyedInsideACallbackIsNotCalledAgain) {
    auto* readerPage = new QLabel;
    auto pushed = pushAndWait(*h.navigator, readerPage);
    // The counter lives outside the object, because the object no longer exists when the test
    // reads the count.
    struct SelfDeleting : RouteAware {
        int* calls;
        explicit SelfDeleting(int* c) : calls(c) {}
        // The count has to go up before the delete, since the pointer to it is a member.
        void didPushNext() override { ++*calls; delete this; }
    };
    int calls = 0;
    auto* first = new SelfDeleting(&calls);
    auto* second = new SelfDeleting(&calls);
    h.navigator->routeObserver().subscribe(first, readerPage);
    h.navigator->routeObserver().subscribe(second, readerPage);
    auto over = pushAndWait(*h.navigator, new QLabel);
    // One call for each of the two subscribers: deleting the first during the round neither skips
    // the second nor repeats a call.
    EXPECT_EQ(calls, 2);
    drainEvents();
}

}  // namespace
}  // namespace quorvel
