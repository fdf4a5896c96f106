#include "host/main_window.h"

#include <QApplication>
#include <QCloseEvent>
#include <QCoroTask>
#include <QVBoxLayout>

#include "app/ui/reader/reader_page.h"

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
    // A question the window waits for stays in front of it: under the raised window it
    // could not be reached, and the window drops every click while the question is up.
    if (QWidget* modal = QApplication::activeModalWidget(); modal && modal != this && modal->isVisible()) {
        modal->raise();
        modal->activateWindow();
    }
}

void MainWindow::closeEvent(QCloseEvent* event) {
    if (closeApproved_ || !ReaderPage::anyPendingEdits()) {
        event->accept();
        return;
    }
    event->ignore();
    if (resolvingClose_) return;
    resolvingClose_ = true;
    [](QPointer<MainWindow> self) -> QCoro::Task<void> {
        bool left = false;
        try {
            auto resolving = ReaderPage::resolveExitOfAllWorkspaces();
            left = co_await resolving;
        } catch (...) {
            // A failed save keeps its tab, and so the program, open.
        }
        if (!self) co_return;
        self->resolvingClose_ = false;
        if (left) {
            self->closeApproved_ = true;
            self->close();
        }
    }(this);
}

}  // namespace quorvel::host
