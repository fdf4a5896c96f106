#pragma once
// Passing messages at the bottom of a window or dialog: one at a time, each for its
// duration on the clock of the nearest PlatformScope, later ones queued behind it.
// There is one host per window, drawn above the screens in it, so a message from a
// screen the user no longer looks at (the library under a reader) is still seen.
//
//     SnackBarHost::of(this).show(text);                   // 4 s
//     SnackBarHost::of(this).show(notice, std::chrono::seconds(8));
//
// With QUORVEL_LOG_SHOWN_MESSAGES=1 in the environment (the whole-program tests set it),
// each message is also written to standard error as it appears, one line each:
//     quorvel-shown-message: <text, with "\" and line breaks written as \\ and \n>
// so a test that waits for a message reads the program's own record of it as well as
// the screen. Off by default.

#include <QFrame>
#include <QPointer>
#include <QString>
#include <deque>

#include "app/core/clock.h"

class QLabel;

namespace quorvel {

class SnackBarHost : public QObject {
    Q_OBJECT

public:
    static constexpr Milliseconds kDefaultDuration{4000};
    // Long enough to read `text` at an unhurried pace (two seconds to notice it, then
    // about 14 characters a second), never less than the default nor more than 15 s.
    static Milliseconds readingTime(const QString& text);

    // The host of the window (or dialog) that shows `screen`, made (as the window's
    // child) at first use.
    static SnackBarHost& of(QWidget* screen);

    void show(const QString& text, Milliseconds duration = kDefaultDuration);
    // Takes the message on screen away at once; the next queued one follows.
    void hideCurrent() { dismiss(); }

    // The message on screen now; empty when none.
    QString currentText() const;
    bool isShowing() const { return bar_ != nullptr; }
    int queuedCount() const { return static_cast<int>(queue_.size()); }
    // The bar being shown (for screenshots and tests); none when nothing is shown.
    QFrame* bar() const { return bar_; }

signals:
    // A message appeared.
    void shown(const QString& text);

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    SnackBarHost(QWidget& window, Clock& clock);
    void showNext();
    void place();
    void dismiss();

    struct Message {
        QString text;
        Milliseconds duration;
    };
    QWidget& screen_;
    std::deque<Message> queue_;
    QPointer<QFrame> bar_;
    QLabel* label_ = nullptr;
    ClockTimer* timer_;
};

}  // namespace quorvel
