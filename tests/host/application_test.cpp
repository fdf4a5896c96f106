// The program's application and the leak checker of the sanitizer build: what an
// application event filter ahead of the program's own drops for a key typed into a
// window (as Qt's accessibility bridge drops its copy of a key held back for a window
// deleted meanwhile) is passed over; a leak anywhere else is still found, the window's
// own handling of that key included.
#include <gtest/gtest.h>

#include <QKeyEvent>
#include <QMouseEvent>
#include <QTest>
#include <QWindow>
#include <cstdint>
#include <functional>
#include <optional>
#include <vector>

#include "app/core/leak_checker.h"
#include "app/core/own_filter_checked.h"
#include "host/application.h"

namespace quorvel::host {
namespace {

#if defined(QUORVEL_LEAK_CHECKER)

// What a case allocates and loses, kept where the leak checker cannot see it so that
// the case can free it after the check.
std::vector<std::uintptr_t> lost;
constexpr std::uintptr_t kHidden = 0x5a5a5a5a5a5a5a5a;

__attribute__((noinline)) void allocateAndLose() {
    auto* block = new std::uint64_t[11]{};
    lost.push_back(reinterpret_cast<std::uintptr_t>(block) ^ kHidden);
}

void freeLost() {
    for (const std::uintptr_t hidden : lost) delete[] reinterpret_cast<std::uint64_t*>(hidden ^ kHidden);
    lost.clear();
}

// Allocates and loses a block for the events `when` picks, ahead of the program's filter.
// One of the program's own filters checks itself in, as the program's do.
class LosingFilter : public QObject {
public:
    LosingFilter(std::function<bool(QObject*, QEvent*)> when, bool own) : when_(std::move(when)), own_(own) {}

protected:
    bool eventFilter(QObject* watched, QEvent* event) override {
        std::optional<OwnFilterChecked> checked;
        if (own_) checked.emplace();
        if (when_(watched, event)) allocateAndLose();
        return false;
    }

private:
    std::function<bool(QObject*, QEvent*)> when_;
    bool own_;
};

class LosingWindow : public QWindow {
public:
    bool losesOnKey = false;

protected:
    void keyPressEvent(QKeyEvent* event) override {
        if (losesOnKey) allocateAndLose();
        QWindow::keyPressEvent(event);
    }
};

bool isKey(QObject*, QEvent* event) {
    return event->type() == QEvent::KeyPress || event->type() == QEvent::KeyRelease;
}

bool isMousePress(QObject*, QEvent* event) {
    return event->type() == QEvent::MouseButtonPress;
}

struct Case {
    const char* name;
    // The filter ahead of the program's loses a block on these events (none: no filter).
    std::function<bool(QObject*, QEvent*)> filterLosesOn;
    bool windowLosesOnKey;
    std::function<void(QWindow&)> act;
    bool leakFound;
    // The filter ahead is one of the program's own.
    bool ownFilter;
};

void typeReturn(QWindow& window) {
    QTest::keyClick(&window, Qt::Key_Return);
}

void sendReturn(QWindow& window) {
    QKeyEvent press(QEvent::KeyPress, Qt::Key_Return, Qt::NoModifier, QStringLiteral("\r"));
    QCoreApplication::sendEvent(&window, &press);
}

void clickMouse(QWindow& window) {
    QTest::mouseClick(&window, Qt::LeftButton, {}, QPoint(5, 5));
}

TEST(ApplicationLeakChecker, PassesOverOnlyWhatFiltersAheadDropForATypedKey) {
    const std::vector<Case> cases = {
        {"a filter ahead drops a block for a typed key", isKey, false, typeReturn, false, false},
        {"the window drops a block handling a typed key", nullptr, true, typeReturn, true, false},
        {"a filter ahead drops a block for a key the program sends", isKey, false, sendReturn, true, false},
        {"a filter ahead drops a block for a mouse click", isMousePress, false, clickMouse, true, false},
        {"the program's own filter ahead drops a block for a typed key", isKey, false, typeReturn, true, true},
    };
    ASSERT_EQ(__lsan_do_recoverable_leak_check(), 0) << "a leak before the cases";
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        LosingWindow window;
        window.losesOnKey = c.windowLosesOnKey;
        window.resize(80, 60);
        window.show();
        LosingFilter filter(
            c.filterLosesOn ? c.filterLosesOn : [](QObject*, QEvent*) { return false; }, c.ownFilter);
        qApp->installEventFilter(&filter);
        c.act(window);
        qApp->removeEventFilter(&filter);
        EXPECT_FALSE(lost.empty()) << "nothing was dropped: the case did not run";
        EXPECT_EQ(__lsan_do_recoverable_leak_check() != 0, c.leakFound);
        freeLost();
        EXPECT_EQ(__lsan_do_recoverable_leak_check(), 0);
    }
}

#else

TEST(ApplicationLeakChecker, PassesOverOnlyWhatFiltersAheadDropForATypedKey) {
    GTEST_SKIP() << "no leak checker in this build";
}

#endif

}  // namespace
}  // namespace quorvel::host

int main(int argc, char** argv) {
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
    quorvel::host::Application app(argc, argv);
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
