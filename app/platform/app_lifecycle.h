#pragma once
// The application's life-cycle state, from one source: the screens that must react
// when the user leaves (the Vault's privacy cover and away grace, synchronisation
// pauses) listen to `AppLifecycle::stateChanged`.
//
// On the desktop: the application is `resumed` while one of its windows is active,
// `inactive` when another program has the focus, `hidden` while its main window is
// minimised or hidden, `paused` when the platform suspends it, and `detached` once it
// is quitting (the window was closed). Tests call `setState` directly.

#include <QObject>

class QWidget;

namespace quorvel {

enum class AppLifecycleState { resumed, inactive, hidden, paused, detached };

const char* appLifecycleStateName(AppLifecycleState state);

class AppLifecycle : public QObject {
    Q_OBJECT

public:
    // Starts resumed; feeds on nothing until `attach` is called.
    explicit AppLifecycle(QObject* parent = nullptr);

    // The process's source, fed by the QGuiApplication (attached at first use when
    // one exists).
    static AppLifecycle& instance();

    AppLifecycleState state() const { return state_; }

    // Moves to `state`; `stateChanged` is sent only when it differs. `detached` is
    // final: later states are ignored.
    void setState(AppLifecycleState state);

    // Follows QGuiApplication::applicationStateChanged and aboutToQuit.
    void attachToApplication();
    // Also reports `hidden` while this window is minimised or hidden, and the
    // application's state again when it comes back.
    void watchMainWindow(QWidget* window);

signals:
    void stateChanged(quorvel::AppLifecycleState state);

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void follow();

    AppLifecycleState state_ = AppLifecycleState::resumed;
    bool attached_ = false;
    QWidget* window_ = nullptr;
};

}  // namespace quorvel
