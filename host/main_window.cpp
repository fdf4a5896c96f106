#include "host/main_window.h"

#include <QVBoxLayout>

namespace quorvel::host {

MainWindow::MainWindow() {
    setObjectName(QStringLiteral("mainWindow"));
    setWindowTitle(QStringLiteral("PDF QUORVEL"));
    move(kOrigin);
    resize(kSize);
    layout_ = new QVBoxLayout(this);
    layout_->setContentsMargins(0, 0, 0, 0);
}

void MainWindow::setRootScreen(QWidget* screen) {
    if (screen_) {
        // Later: the old screen may be the one whose button started this replacement.
        screen_->hide();
        layout_->removeWidget(screen_);
        screen_->deleteLater();
    }
    screen_ = screen;
    layout_->addWidget(screen);
    screen->show();
    if (!shownOnce_) {
        shownOnce_ = true;
        show();
    }
}

void MainWindow::bringToFront() {
    if (isMinimized()) {
        showNormal();
    } else {
        show();
    }
    raise();
    activateWindow();
}

}  // namespace quorvel::host
