/*
 * Runs a dialog as an awaitable question. The constructor lays out the heading, an empty body and
 * a button row, which the caller fills before awaiting ask(). A pressed button goes through
 * finish(), where the validator may refuse it, and done() then closes the dialog with the code
 * that ask() returns.
 */
#include "app/ui/shell/reader_dialogs.h"

#include <coroutine>
#include <QHBoxLayout>
#include <QTimer>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

#include "app/l10n/app_strings.h"
#include "app/platform/dialog_wait.h"
#include "app/ui/shell/library_dialogs.h"

namespace quorvel {

namespace {
// Resumes the waiting coroutine from a zero timer.
struct NextFrame {
    bool await_ready() const noexcept { return false; }
    // A zero timer fires once the events already queued have been handled. It is tied to no
    // object, so the coroutine resumes even if a widget it uses has gone; callers have to check
    // their own pointers afterwards.
    void await_suspend(std::coroutine_handle<> waiting) const { QTimer::singleShot(0, [waiting] { waiting.resume(); }); }
    void await_resume() const noexcept {}
};
}  // namespace

QCoro::Task<void> endOfFrame() {
    co_await NextFrame{};
}

// The parent is the context's window, while context_ keeps the widget itself for looking up button
// texts. It is a plain pointer, so buttons have to be added while the context lives.
ReaderDialog::ReaderDialog(QWidget* context, const QString& title, int width)
    : QDialog(context ? context->window() : nullptr), context_(context) {
    setObjectName(QStringLiteral("reader-dialog"));
    styleLibraryDialog(this, title);
    if (width > 0) setFixedWidth(width);
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(24, 22, 24, 16);
    layout->setSpacing(14);
    auto* heading = new QLabel(title, this);
    heading->setObjectName(QStringLiteral("dialog.title"));
    QFont font = heading->font();
    font.setPixelSize(20);
    font.setWeight(QFont::DemiBold);
    heading->setFont(font);
    heading->setWordWrap(true);
    heading->setTextFormat(Qt::PlainText);
    layout->addWidget(heading);
    body_ = new QVBoxLayout;
    body_->setSpacing(10);
    layout->addLayout(body_);
    buttons_ = new QHBoxLayout;
    buttons_->setSpacing(8);
    // The leading stretch pushes the buttons to the right, in the order they are added.
    buttons_->addStretch(1);
    layout->addLayout(buttons_);
}

QPushButton* ReaderDialog::addButton(const char* key, int code, ButtonStyle style) {
    auto* button = new QPushButton(quorvel::tr(context_, key), this);
    button->setObjectName(QString::fromLatin1(key));
    // Push buttons in a dialog are auto-default unless told otherwise, and Enter could then press
    // a plain one.
    button->setAutoDefault(false);
    button->setMinimumHeight(36);
    if (style == filled) {
        button->setDefault(true);
        button->setStyleSheet(QStringLiteral("QPushButton { background: #2956A3; color: white; border: none;"
                                             " border-radius: 18px; padding: 0 18px; font-weight: 600; }"
                                             "QPushButton:hover { background: #234B8F; }"
                                             "QPushButton:disabled { background: #B9C6D8; }"));
    } else {
        button->setStyleSheet(QStringLiteral("QPushButton { background: transparent; color: #2956A3; border: none;"
                                             " border-radius: 18px; padding: 0 14px; font-weight: 600; }"
                                             "QPushButton:hover { background: #EEF3FB; }"));
    }
    connect(button, &QPushButton::clicked, this, [this, code] { finish(code); });
    buttons_->addWidget(button);
    return button;
}

void ReaderDialog::finish(int code) {
    // The validator sees every button's code, a cancel button's 0 included, so it has to let that
    // one pass. Escape goes through reject() and does not come here.
    if (validator_ && !validator_(code)) return;
    done(code);
}

QCoro::Task<int> ReaderDialog::ask() {
    // The dialog can be destroyed with its parent during the wait, so no member is touched after
    // it without this check.
    QPointer<ReaderDialog> self(this);
    auto waiting = awaitDialog(this);
    const int answer = co_await waiting;
    if (self) self->deleteLater();
    // A negative answer becomes 0, the same as a cancel button's code, so callers test one value.
    co_return answer < 0 ? 0 : answer;
}

}  // namespace quorvel
