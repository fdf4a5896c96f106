/*
 * Merges two inputs, Qt's application state and the main window's show, hide and minimise events,
 * into one state. Both lead to follow(), which works the state out afresh instead of trusting the
 * event, and setState() drops repeats before it signals. The aboutToQuit signal bypasses follow()
 * and sets the final state directly.
 */
#include "app/platform/app_lifecycle.h"

#include <QEvent>
#include <QGuiApplication>
#include <QPointer>
#include <QWidget>

namespace quorvel {

const char* appLifecycleStateName(AppLifecycleState state) {
    switch (state) {
    case AppLifecycleState::resumed: return "resumed";
    case AppLifecycleState::inactive: return "inactive";
    case AppLifecycleState::hidden: return "hidden";
    case AppLifecycleState::paused: return "paused";
    case AppLifecycleState::detached: return "detached";
    }
    return "resumed";
}

AppLifecycle::AppLifecycle(QObject* parent) : QObject(parent) {}

AppLifecycle& AppLifecycle::instance() {
    static AppLifecycle* source = [] {
        auto* created = new AppLifecycle(QCoreApplication::instance());
        created->attachToApplication();
        return created;
    }();
    return *source;
}

void AppLifecycle::setState(AppLifecycleState state) {
    if (state_ == state || state_ == AppLifecycleState::detached) return;
    state_ = state;
    emit stateChanged(state);
}

void AppLifecycle::attachToApplication() {
    auto* application = qobject_cast<QGuiApplication*>(QCoreApplication::instance());
    // The flag keeps a second call from connecting again, which would run each handler twice.
    if (attached_ || !application) return;
    attached_ = true;
    connect(application, &QGuiApplication::applicationStateChanged, this, [this] { follow(); });
    connect(application, &QCoreApplication::aboutToQuit, this, [this] { setState(AppLifecycleState::detached); });
}

void AppLifecycle::watchMainWindow(QWidget* window) {
    if (window_) window_->removeEventFilter(this);
    window_ = window;
    if (window_) {
        window_->installEventFilter(this);
        connect(window_, &QObject::destroyed, this, [this, window] {
            // This connection outlives a switch to another window, so the comparison keeps the old
            // window's destruction from clearing the pointer to the new one.
            if (window_ == window) window_ = nullptr;
        });
    }
}

bool AppLifecycle::eventFilter(QObject* watched, QEvent* event) {
    if (watched == window_) {
        switch (event->type()) {
        case QEvent::WindowStateChange:
        case QEvent::Hide:
        case QEvent::Show: follow(); break;
        default: break;
        }
    }
    // The events are only observed: they go on to the base class, and the window still handles
    // them.
    return QObject::eventFilter(watched, event);
}

void AppLifecycle::follow() {
    // The window is tested before the application's state: with the main window minimised, the
    // result is hidden even if another window keeps the application active.
    if (window_ && (window_->isMinimized() || !window_->isVisible())) {
        setState(AppLifecycleState::hidden);
        return;
    }
    auto* application = qobject_cast<QGuiApplication*>(QCoreApplication::instance());
    if (!application) return;
    switch (application->applicationState()) {
    case Qt::ApplicationActive: setState(AppLifecycleState::resumed); break;
    case Qt::ApplicationInactive: setState(AppLifecycleState::inactive); break;
    case Qt::ApplicationHidden: setState(AppLifecycleState::hidden); break;
    case Qt::ApplicationSuspended: setState(AppLifecycleState::paused); break;
    }
}

}  // namespace quorvel
