#include "host/application.h"

#include <QEvent>

#include "app/core/leak_checker.h"
#include "app/core/own_filter_checked.h"

namespace quorvel::host {

#if defined(QUORVEL_LEAK_CHECKER)
namespace {

// A key from the keyboard, on its way to the window it was typed into: what the
// accessibility bridge's filter holds back.
bool typedKey(const QObject* receiver, const QEvent* event) {
    return event->spontaneous() && (event->type() == QEvent::KeyPress || event->type() == QEvent::KeyRelease) &&
           receiver->isWindowType();
}

}  // namespace
#endif

Application::Application(int& argc, char** argv) : QApplication(argc, argv) {
#if defined(QUORVEL_LEAK_CHECKER)
    // The first application filter installed is the last one run: every filter installed
    // later (the accessibility bridge's, when assistive technology starts listening) runs
    // before this one.
    installEventFilter(this);
#endif
}

Application::~Application() {
    removeEventFilter(this);
}

bool Application::notify(QObject* receiver, QEvent* event) {
#if defined(QUORVEL_LEAK_CHECKER)
    if (pausedFor_ == nullptr && receiver != nullptr && typedKey(receiver, event)) {
        pausedFor_ = event;
        __lsan_disable();
        setForeignFilterPause(true);
        // When a filter ahead of ours took the key (or the delivery threw), the pause
        // ends here.
        struct PauseEnd {
            Application* application;
            const QEvent* event;
            ~PauseEnd() { application->endPause(event); }
        } pauseEnd{this, event};
        return QApplication::notify(receiver, event);
    }
#endif
    return QApplication::notify(receiver, event);
}

bool Application::eventFilter(QObject* watched, QEvent* event) {
    // The filters ahead are done: the window and its widgets handle the key checked.
    endPause(event);
    return QApplication::eventFilter(watched, event);
}

void Application::endPause(const QEvent* event) {
    if (pausedFor_ == nullptr || pausedFor_ != event) return;
    pausedFor_ = nullptr;
#if defined(QUORVEL_LEAK_CHECKER)
    setForeignFilterPause(false);
    __lsan_enable();
#endif
}

}  // namespace quorvel::host
