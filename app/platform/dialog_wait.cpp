/*
 * Turns a dialog's answer into something a coroutine can await, and puts off deleting a widget
 * while a question box under it is open. For the wait, signal handlers and awaiter share one
 * DialogAnswer, which the first of finished and destroyed settles. For the deletion, the widget's
 * visible question dialogs are collected and the check is repeated as each one goes.
 */
#include "app/platform/dialog_wait.h"

#include <QCoreApplication>
#include <QDialog>
#include <QTimer>
#include <coroutine>
#include <memory>

namespace quorvel {

namespace {

struct DialogAnswer {
    bool done = false;
    int result = QDialog::Rejected;
    std::coroutine_handle<> waiter;
    QMetaObject::Connection finished;
    QMetaObject::Connection destroyed;

    void complete(int code) {
        // The first answer wins, so a dialog destroyed after it was accepted does not turn into a
        // rejected one.
        if (done) return;
        done = true;
        result = code;
        QObject::disconnect(finished);
        QObject::disconnect(destroyed);
        // Without a waiter the dialog answered before the co_await; await_ready() then finds done
        // set and the coroutine goes on without suspending.
        if (waiter) {
            // From the event loop: the dialog's own signal is still on the stack.
            const auto handle = waiter;
            QMetaObject::invokeMethod(
                QCoreApplication::instance(), [handle] { handle.resume(); }, Qt::QueuedConnection);
        }
    }
};

struct DialogAwaiter {
    std::shared_ptr<DialogAnswer> answer;

    bool await_ready() const noexcept { return answer->done; }
    void await_suspend(std::coroutine_handle<> handle) noexcept { answer->waiter = handle; }
    int await_resume() const noexcept { return answer->result; }
};

}  // namespace

void deleteDialogLater(QDialog* dialog) {
    deleteOnceQuestionsClosed(dialog);
}

void deleteOnceQuestionsClosed(QWidget* widget) {
    if (!widget) return;
    // A question is a dialog shown by a dialog at or under `widget`.
    const auto asksFromADialog = [widget](const QWidget* question) {
        // The walk starts at the parent, so a dialog does not count as its own asker, and it stops
        // at widget, so dialogs above that are ignored. A message box under a file dialog counts;
        // a file dialog directly on a plain screen does not. The cast comes before the stop
        // because widget may itself be the asking dialog.
        for (const QWidget* asker = question->parentWidget(); asker; asker = asker->parentWidget()) {
            if (qobject_cast<const QDialog*>(asker)) return true;
            if (asker == widget) break;
        }
        return false;
    };
    QList<QDialog*> asking;
    for (QDialog* child : widget->findChildren<QDialog*>()) {
        if (child->isVisible() && asksFromADialog(child)) asking.push_back(child);
    }
    if (asking.isEmpty()) {
        widget->deleteLater();
        return;
    }
    // With two questions open, the first to go triggers a check that finds the other and waits
    // again. The widget is the context of both the connection and the timer, so neither runs after
    // its destruction.
    for (QDialog* question : asking) {
        // Looked at again from the event loop, once the question's frame is gone.
        QObject::connect(question, &QObject::destroyed, widget,
                         [widget] { QTimer::singleShot(0, widget, [widget] { deleteOnceQuestionsClosed(widget); }); });
    }
}

QCoro::Task<int> awaitDialog(QDialog* dialog) {
    auto answer = std::make_shared<DialogAnswer>();
    // Both signals are connected before open(), so an answer cannot slip by unheard.
    answer->finished = QObject::connect(dialog, &QDialog::finished, [answer](int code) { answer->complete(code); });
    answer->destroyed =
        QObject::connect(dialog, &QObject::destroyed, [answer] { answer->complete(QDialog::Rejected); });
    dialog->setWindowModality(dialog->parentWidget() ? Qt::WindowModal : Qt::ApplicationModal);
    dialog->open();
    DialogAwaiter waiting{answer};
    co_return co_await waiting;
}

}  // namespace quorvel
