/*
 * Builds a dialog from a description of texts, fields and buttons, and returns what was typed once
 * the form's check lets it through. Control runs through confirm(), which gathers values(), hands
 * them to the check, writes the messages under the fields and accepts when no failure came back.
 * ask() wraps this for coroutine callers and looks after the dialog's lifetime. The object name of
 * a field keys its typed text, its failure and its error label, so names must be unique within one
 * form.
 */
#include "app/ui/account/account_form_dialog.h"

#include <QDialogButtonBox>
#include <QLabel>
#include <QPointer>
#include <QPushButton>
#include <QVBoxLayout>

#include "app/platform/dialog_wait.h"
#include "app/ui/shell/library_dialogs.h"

namespace quorvel {

// The parameter is moved into form_ first, so the body must read form_; `form` is left in an
// unspecified state.
AccountFormDialog::AccountFormDialog(QWidget* parent, Form form) : QDialog(parent), form_(std::move(form)) {
    setObjectName(QStringLiteral("account.dialog"));
    styleLibraryDialog(this, form_.title);
    setMinimumWidth(440);
    setMaximumWidth(560);
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(24, 22, 24, 16);
    layout->setSpacing(10);
    layout->addWidget(libraryDialogTitle(form_.title, this));
    for (const QString& text : form_.texts) {
        auto* body = new QLabel(text, this);
        body->setObjectName(QStringLiteral("dialog.text"));
        body->setWordWrap(true);
        // Plain text shows markup characters literally, so a text containing "<b>" is not rendered
        // as rich text.
        body->setTextFormat(Qt::PlainText);
        layout->addWidget(body);
    }
    for (const Field& entry : form_.fields) {
        auto* label = new QLabel(entry.label, this);
        layout->addWidget(label);
        auto* edit = new QLineEdit(entry.initial, this);
        edit->setObjectName(entry.objectName);
        edit->setMinimumHeight(36);
        if (entry.hidden) edit->setEchoMode(QLineEdit::Password);
        label->setBuddy(edit);
        layout->addWidget(edit);
        fields_.push_back(edit);
        auto* error = new QLabel(this);
        error->setObjectName(entry.objectName + QStringLiteral(".error"));
        error->setWordWrap(true);
        error->setStyleSheet(QStringLiteral("color: #B3261E; font-size: 12px;"));
        error->hide();
        layout->addWidget(error);
        // The same key is looked up in the check's result. With a repeated object name, the later
        // label would replace the earlier one here.
        errors_.insert(entry.objectName, error);
        connect(edit, &QLineEdit::returnPressed, this, &AccountFormDialog::confirm);
    }
    auto* box = new QDialogButtonBox(this);
    if (!form_.cancelText.isEmpty()) {
        cancel_ = box->addButton(form_.cancelText, QDialogButtonBox::RejectRole);
        cancel_->setObjectName(QStringLiteral("dialog.cancel"));
        // A focused auto-default button takes over the Enter key in a QDialog; switching that off
        // leaves Enter with the confirm button.
        cancel_->setAutoDefault(false);
        connect(cancel_, &QPushButton::clicked, this, &QDialog::reject);
    }
    confirm_ = box->addButton(form_.confirmText, QDialogButtonBox::AcceptRole);
    confirm_->setObjectName(QStringLiteral("dialog.confirm"));
    confirm_->setDefault(true);
    confirm_->setMinimumHeight(36);
    confirm_->setStyleSheet(QStringLiteral("QPushButton { background: #2956A3; color: white; border-radius: 18px; "
                                           "padding: 0 18px; font-weight: 600; }"));
    connect(confirm_, &QPushButton::clicked, this, &AccountFormDialog::confirm);
    layout->addSpacing(6);
    layout->addWidget(box);
    if (!fields_.empty()) fields_.front()->setFocus();
}

QLineEdit* AccountFormDialog::field(const QString& objectName) const {
    for (QLineEdit* edit : fields_) {
        if (edit->objectName() == objectName) return edit;
    }
    // Callers must expect null for a name that the form did not declare.
    return nullptr;
}

QHash<QString, QString> AccountFormDialog::values() const {
    QHash<QString, QString> values;
    for (const QLineEdit* edit : fields_) values.insert(edit->objectName(), edit->text());
    return values;
}

QString AccountFormDialog::errorOf(const QString& objectName) const {
    const QLabel* label = errors_.value(objectName);
    // isHidden() asks whether the label itself was hidden, not whether it is on screen, so a
    // message can be read even while the dialog is not shown.
    return label && !label->isHidden() ? label->text() : QString();
}

void AccountFormDialog::confirm() {
    // A form without a check counts as having no failures and is accepted at once.
    const QHash<QString, QString> failures = form_.check ? form_.check(values()) : QHash<QString, QString>();
    // Walks all labels, not just the failing ones, so a message from an earlier attempt disappears
    // once its field passes.
    for (auto it = errors_.cbegin(); it != errors_.cend(); ++it) {
        const QString message = failures.value(it.key());
        it.value()->setText(message);
        it.value()->setVisible(!message.isEmpty());
    }
    // Acceptance depends on the map being empty, not on a message being visible: an entry with an
    // empty text, or with an unknown field name, still keeps the dialog open.
    if (failures.isEmpty()) accept();
}

QCoro::Task<std::optional<QHash<QString, QString>>> AccountFormDialog::ask(QWidget* parent, Form form) {
    // The parent may destroy the dialog during the wait; the QPointer then turns null and the
    // caller gets no values.
    QPointer<AccountFormDialog> dialog = new AccountFormDialog(parent, std::move(form));
    auto asking = awaitDialog(dialog);
    const int answer = co_await asking;
    std::optional<QHash<QString, QString>> result;
    if (dialog) {
        // The values must be copied out before the loop below clears the edits.
        if (answer == QDialog::Accepted) result = dialog->values();
        // Typed passwords do not stay in the dialog's widgets.
        for (QLineEdit* edit : dialog->fields_) edit->clear();
        dialog->deleteLater();
    }
    co_return result;
}

}  // namespace quorvel
