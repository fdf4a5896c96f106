/*
 * Asks for a PIN in a modal dialog and hands it back through a coroutine. Typing is limited by the
 * field's validator, and tryContinue() accepts the dialog once the text has a known PIN format.
 * askOriginalAccountPin() waits for the answer, copies it out, clears the field and schedules the
 * dialog for deletion.
 */
#include "app/ui/vault/vault_original_pin_dialog.h"

#include <QDialogButtonBox>
#include <QLabel>
#include <QLineEdit>
#include <QPointer>
#include <QPushButton>
#include <QRegularExpressionValidator>
#include <QVBoxLayout>

#include "app/l10n/app_strings.h"
#include "app/platform/dialog_wait.h"
#include "app/ui/shell/library_dialogs.h"
#include "app/vault/vault_pin.h"

namespace quorvel {

VaultOriginalPinDialog::VaultOriginalPinDialog(QWidget* parent) : QDialog(parent) {
    setObjectName(QStringLiteral("vault.accountMergeDialog"));
    const QString title = quorvel::tr(parent, "vault.accountMergeTitle");
    setMinimumWidth(440);
    setMaximumWidth(560);
    QVBoxLayout* layout = beginLibraryDialog(this, title);
    layout->addWidget(libraryDialogText(quorvel::tr(parent, "vault.originalPinForMerge"), this));
    auto* label = new QLabel(quorvel::tr(parent, "vault.accountMergeOriginalPin"), this);
    field_ = new QLineEdit(this);
    field_->setObjectName(QStringLiteral("vault.accountMergeOriginalPin"));
    field_->setAccessibleName(label->text());
    label->setBuddy(field_);
    field_->setEchoMode(QLineEdit::Password);
    // The bullet, whatever the style would draw.
    field_->setStyleSheet(QStringLiteral("lineedit-password-character: 8226;"));
    field_->setMaxLength(8);
    // The pattern allows 0 to 8 characters, since a validator must let an unfinished PIN through;
    // whether it is complete is decided in tryContinue().
    field_->setValidator(new QRegularExpressionValidator(QRegularExpression(QStringLiteral("[A-Za-z0-9]{0,8}")), field_));
    field_->setInputMethodHints(Qt::ImhSensitiveData | Qt::ImhNoPredictiveText | Qt::ImhNoAutoUppercase |
                                Qt::ImhHiddenText | Qt::ImhPreferLatin);
    layout->addWidget(label);
    layout->addWidget(field_);
    auto* box = new QDialogButtonBox(this);
    cancel_ = addLibraryDialogAction(box, parent, "common.cancel", false);
    continue_ = addLibraryDialogAction(box, parent, "vault.continue", true);
    layout->addWidget(box);
    connect(cancel_, &QPushButton::clicked, this, &QDialog::reject);
    connect(continue_, &QPushButton::clicked, this, &VaultOriginalPinDialog::tryContinue);
    connect(field_, &QLineEdit::returnPressed, this, &VaultOriginalPinDialog::tryContinue);
    field_->setFocus();
}

VaultOriginalPinDialog::~VaultOriginalPinDialog() { field_->clear(); }

void VaultOriginalPinDialog::tryContinue() {
    const QString typed = field_->text();
    // A text of no known format, such as the five digits "12345", leaves the dialog open with the
    // text still in the field.
    if (!vault::pinFormatOf(typed)) return;
    answer_ = typed;
    accept();
}

QCoro::Task<std::optional<QString>> askOriginalAccountPin(QWidget* parent) {
    // Deleting the parent during the wait deletes the dialog too. The guarded pointer then reads
    // null and the function returns none.
    QPointer<VaultOriginalPinDialog> dialog = new VaultOriginalPinDialog(parent);
    auto asking = awaitDialog(dialog);
    const int answer = co_await asking;
    std::optional<QString> pin;
    if (dialog) {
        // The answer is copied before the dialog is scheduled for deletion, because answer()
        // returns a reference into it.
        if (answer == QDialog::Accepted) pin = dialog->answer();
        dialog->field()->clear();
        dialog->deleteLater();
    }
    co_return pin;
}

}  // namespace quorvel
