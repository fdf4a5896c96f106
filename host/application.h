#pragma once
// The program's QApplication. Qt's accessibility bridge (active while a screen reader or
// other assistive technology listens) holds back every key typed into a window, asks
// the desktop's accessibility registry whether a listener takes it, and then posts a
// copy of the key to the window. When the window is gone before the answer comes (a
// dialog that Return or Escape closed and that was deleted at once, with the key's
// release or the next keys still held back), Qt drops that copy without freeing it: a
// few bytes a key, inside Qt, beyond our reach. In the sanitizer build the leak checker
// passes over what the application's event filters allocate for a typed key before it
// reaches our own last filter (the bridge's copy of the key among them), and checks
// everything else, the windows' and widgets' own handling of the key and the program's
// own application filters (app/core/own_filter_checked.h) included.
#include <QApplication>

namespace quorvel::host {

class Application : public QApplication {
    Q_OBJECT

public:
    Application(int& argc, char** argv);
    ~Application() override;

    bool notify(QObject* receiver, QEvent* event) override;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    // Ends the pause of the leak checker that `event`'s filters run in, if it is on.
    void endPause(const QEvent* event);

    // The typed key whose filters run with the leak checker paused, while they do.
    const QEvent* pausedFor_ = nullptr;
};

}  // namespace quorvel::host
