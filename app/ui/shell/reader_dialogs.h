#pragma once
// The small dialogs of the reader's commands: a title, a body the caller fills, and a
// row of buttons each finishing the dialog with its own code. Shown window-modal
// without a nested event loop; the dialog is deleted once answered.
//
//     auto* dialog = new ReaderDialog(this, tr(this, "reader.splitPdf"));
//     dialog->body()->addWidget(field);
//     dialog->addButton("reader.cancel", 0);
//     dialog->addButton("reader.createTwoCopies", 1, ReaderDialog::filled);
//     auto asking = dialog->ask();
//     const int answer = co_await asking;     // 0 also when dismissed

#include <QCoroTask>
#include <QDialog>
#include <QPointer>
#include <functional>

class QHBoxLayout;
class QPushButton;
class QVBoxLayout;

namespace quorvel {

// Resumes from the event loop once the events queued now (the current frame) ran.
QCoro::Task<void> endOfFrame();

class ReaderDialog : public QDialog {
    Q_OBJECT

public:
    enum ButtonStyle { text, filled };

    // `width` 0 leaves the width to the content.
    ReaderDialog(QWidget* context, const QString& title, int width = 0);

    QVBoxLayout* body() const { return body_; }
    // A button labelled with the text key that finishes the dialog with `code`;
    // its object name is the key.
    QPushButton* addButton(const char* key, int code, ButtonStyle style = text);
    // Runs before a button's code is accepted; false keeps the dialog open.
    void setValidator(std::function<bool(int code)> validator) { validator_ = std::move(validator); }
    // Finishes with `code` when the validator allows it.
    void finish(int code);

    // Shows the dialog and answers the code of the pressed button; 0 when it was
    // dismissed or its parent went away. The dialog is deleted afterwards.
    QCoro::Task<int> ask();

private:
    QWidget* context_;
    QVBoxLayout* body_;
    QHBoxLayout* buttons_;
    std::function<bool(int code)> validator_;
};

}  // namespace quorvel
