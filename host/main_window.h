#pragma once
// The program's only window: titled "PDF QUORVEL", 1280 × 720 logical pixels at
// (10, 10), holding the current root screen (the application, or the start-up error
// screen). It is shown once the first root screen is in place, so the user never
// sees an empty frame.

#include <QPointer>
#include <QWidget>

#include "app/main/app_startup.h"

class QVBoxLayout;

namespace quorvel::host {

class MainWindow : public QWidget, public RootHost {
    Q_OBJECT

public:
    static constexpr QPoint kOrigin{10, 10};
    static constexpr QSize kSize{1280, 720};

    MainWindow();

    void setRootScreen(QWidget* screen) override;
    QWidget* rootScreen() const override { return screen_; }

    // Brings the window to the front, restoring it when minimised (forwarded files), and
    // the question it waits for (a modal dialog) in front of it.
    void bringToFront();

protected:
    // Closing the window (and so quitting) first resolves the exit of every reader
    // workspace: pending edits are asked about, and a cancel keeps the program open.
    void closeEvent(QCloseEvent* event) override;

private:
    bool closeApproved_ = false;
    bool resolvingClose_ = false;
    QVBoxLayout* layout_;
    QPointer<QWidget> screen_;
    bool shownOnce_ = false;
};

}  // namespace quorvel::host
