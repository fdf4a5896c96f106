#pragma once
// Shows a dialog without blocking the event loop and waits for its answer.
//
//     auto asking = awaitDialog(dialog);       // dialog: a QDialog the caller made
//     const int answer = co_await asking;      // QDialog::Accepted, Rejected or done(n)
//     if (!current) co_return;                 // then check the flow's guard
//
// No nested event loop runs (unlike exec()), so other flows go on while it is open.

#include <QCoroTask>

class QDialog;
class QWidget;

namespace quorvel {

// Opens `dialog` window-modal over its parent (application-modal without one) and
// completes with the code it finished with. A dialog destroyed before it finished
// (its parent screen was closed) completes with QDialog::Rejected. The caller owns
// the dialog; it is still alive when the wait completes unless it was destroyed.
QCoro::Task<int> awaitDialog(QDialog* dialog);

// Deletes a dialog that answered, from the event loop, once no question it asked in a
// loop of its own is still open: Qt's file and print dialogs ask about a missing or an
// existing file with a message box that lives on their accept()'s stack, and a dialog
// that answered meanwhile (cancelled past the question, as assistive technology can)
// must not be deleted from inside that question's loop, which would delete the box
// from under it.
void deleteDialogLater(QDialog* dialog);

// The same for a screen whose dialogs may be asking such a question: a screen closed
// meanwhile (a saved copy replaced its tab) waits for the question to go, then goes
// with its dialogs.
void deleteOnceQuestionsClosed(QWidget* widget);

}  // namespace quorvel
