/*
 * Runs the Vault's PIN change as a modal form: it reads the current PIN format, takes the current
 * PIN and a new one twice, and hands them to a change function supplied by the caller. A click on
 * save goes through local validation, then a wait during which the form is disabled, and ends in
 * closing, an error text or a notice. The flags busy_, finished_ and closing_ decide what a click,
 * Escape or a late answer may still do. Locking the Vault empties the fields and closes the dialog
 * from any of these states.
 */
#include "app/ui/vault/vault_pin_change_dialog.h"

#include <QComboBox>
#include <QDialogButtonBox>
#include <QLabel>
#include <QLineEdit>
#include <QPointer>
#include <QProgressBar>
#include <QPushButton>
#include <QRegularExpressionValidator>
#include <QScrollArea>
#include <QTimer>
#include <QVBoxLayout>
#include <algorithm>

#include "app/platform/dialog_wait.h"
#include "app/ui/shell/library_dialogs.h"
#include "app/ui/vault/vault_pin_change_copy.h"
#include "app/vault/vault_exceptions.h"
#include "app/vault/vault_repository.h"

namespace quorvel {

// Tasks are made in statements of their own and awaited by name (see background.h);
// after each wait the dialog is touched only through a QPointer that still holds.

namespace {

constexpr int kColumnWidth = 460;
const QString kErrorStyle = QStringLiteral("color: #B3261E;");

// The one source of the PIN lengths for the input fields: 4, 6 or 8 characters. The return after
// the switch only serves a value outside the enumeration, which a cast from an integer can
// produce.
int lengthOf(VaultPinFormat format) {
    switch (format) {
    case VaultPinFormat::digits4: return 4;
    case VaultPinFormat::digits6: return 6;
    case VaultPinFormat::alphanumeric8: return 8;
    }
    return 8;
}

QLabel* fieldErrorLabel(QWidget* parent, const QString& name) {
    auto* label = new QLabel(parent);
    label->setObjectName(name);
    label->setWordWrap(true);
    label->setStyleSheet(QStringLiteral("color: #B3261E; font-size: 12px;"));
    label->hide();
    return label;
}

// Text and visibility change together, so an empty text both clears the message and gives its
// space back to the form.
void showFieldError(QLabel* label, const QString& text) {
    label->setText(text);
    label->setVisible(!text.isEmpty());
}

}  // namespace

// Without a coordinator the result is an empty function, which save() recognises and answers with
// the text for "unavailable" instead of calling it.
VaultPinChange vaultPinChangeOf(std::shared_ptr<AccountVaultPinChangeCoordinator> coordinator) {
    if (!coordinator) return {};
    // The coordinator is captured by value and copied into each call, not moved, so the same
    // function can be called again when the user retries after a failure.
    return [coordinator](QString currentPin, std::function<bool()> isCurrent, QString newPin,
                         VaultRepository* vault) -> QCoro::Task<AccountVaultPinChangeOutcome> {
        // The lambda's captures die with the call; the coroutine keeps its own copy.
        return [](std::shared_ptr<AccountVaultPinChangeCoordinator> held, QString current,
                  std::function<bool()> test, QString next,
                  VaultRepository* repository) -> QCoro::Task<AccountVaultPinChangeOutcome> {
            auto changing = held->change(std::move(current), std::move(test), std::move(next), repository);
            const AccountVaultPinChangeOutcome outcome = co_await changing;
            co_return outcome;
        }(coordinator, std::move(currentPin), std::move(isCurrent), std::move(newPin), vault);
    };
}

// Builds the form, shapes the three fields, starts listening to the Vault and finally measures the
// height. The current PIN field follows the format the Vault already has, while the two new fields
// follow the chosen one, so a change from 4 digits to 8 characters is possible.
VaultPinChangeDialog::VaultPinChangeDialog(QWidget* parent, VaultPinChange change, std::function<bool()> isCurrent,
                                           std::shared_ptr<VaultRepository> vault, VaultPinFormat currentFormat)
    : QDialog(parent),
      change_(std::move(change)),
      isCurrent_(std::move(isCurrent)),
      vault_(std::move(vault)),
      currentFormat_(currentFormat) {
    setObjectName(QStringLiteral("vault-pin-change-dialog"));
    // Texts follow the language of the screen that opens the dialog.
    const QString title = VaultPinChangeCopy::of(parent, "title");
    QVBoxLayout* layout = beginLibraryDialog(this, title);

    auto* scroll = new QScrollArea(this);
    scroll->setFrameShape(QFrame::NoFrame);
    scroll->setWidgetResizable(true);
    scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    auto* column = new QWidget(scroll);
    column->setFixedWidth(kColumnWidth);
    auto* columnLayout = new QVBoxLayout(column);
    columnLayout->setContentsMargins(0, 0, 0, 0);
    columnLayout->setSpacing(8);

    body_ = libraryDialogText(t("body"), column);
    columnLayout->addWidget(body_);
    columnLayout->addSpacing(6);

    form_ = new QWidget(column);
    auto* formLayout = new QVBoxLayout(form_);
    formLayout->setContentsMargins(0, 0, 0, 0);
    formLayout->setSpacing(4);
    // Creates a label, an input and a hidden error line, and stores the last two through
    // references to the dialog's members. The members are usable only after this ran, so
    // shapeField and the size measurement must come later.
    auto addField = [&](const char* labelKey, const QString& name, QLineEdit*& field, QLabel*& error) {
        auto* label = new QLabel(t(labelKey), form_);
        field = new QLineEdit(form_);
        field->setObjectName(name);
        field->setAccessibleName(label->text());
        label->setBuddy(field);
        error = fieldErrorLabel(form_, name + QStringLiteral("-error"));
        formLayout->addWidget(label);
        formLayout->addWidget(field);
        formLayout->addWidget(error);
        formLayout->addSpacing(6);
    };
    addField("current", QStringLiteral("vault-pin-change-current"), current_, currentError_);

    auto* formatLabel = new QLabel(t("format"), form_);
    format_ = new QComboBox(form_);
    format_->setObjectName(QStringLiteral("vault-pin-change-format"));
    format_->setAccessibleName(formatLabel->text());
    format_->addItem(t("four"), int(VaultPinFormat::digits4));
    format_->addItem(t("six"), int(VaultPinFormat::digits6));
    format_->addItem(t("eight"), int(VaultPinFormat::alphanumeric8));
    // Selects the second entry, six digits. This does not run selectNewFormat, so newFormat_ must
    // already hold the same format when the new fields are shaped below.
    format_->setCurrentIndex(1);
    format_->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    formatLabel->setBuddy(format_);
    formLayout->addWidget(formatLabel);
    formLayout->addWidget(format_);
    rule_ = new QLabel(t("rule"), form_);
    rule_->setObjectName(QStringLiteral("vault-pin-change-rule"));
    rule_->setWordWrap(true);
    rule_->hide();
    formLayout->addWidget(rule_);
    formLayout->addSpacing(6);

    addField("new", QStringLiteral("vault-pin-change-new"), new_, newError_);
    addField("repeat", QStringLiteral("vault-pin-change-repeat"), repeat_, repeatError_);
    columnLayout->addWidget(form_);

    error_ = new QLabel(column);
    error_->setObjectName(QStringLiteral("vault-pin-change-error"));
    error_->setWordWrap(true);
    error_->setStyleSheet(kErrorStyle);
    error_->hide();
    columnLayout->addWidget(error_);
    notice_ = new QLabel(column);
    notice_->setObjectName(QStringLiteral("vault-pin-change-notice"));
    notice_->setWordWrap(true);
    QFont noticeFont = notice_->font();
    noticeFont.setPixelSize(15);
    noticeFont.setWeight(QFont::DemiBold);
    notice_->setFont(noticeFont);
    notice_->hide();
    columnLayout->addWidget(notice_);
    progress_ = new QProgressBar(column);
    progress_->setObjectName(QStringLiteral("vault-pin-change-progress"));
    // A range from 0 to 0 makes Qt draw a moving bar without a percentage, as the change reports
    // no progress.
    progress_->setRange(0, 0);
    progress_->setTextVisible(false);
    progress_->setMaximumHeight(4);
    progress_->hide();
    columnLayout->addWidget(progress_);
    saving_ = new QLabel(t("saving"), column);
    saving_->setObjectName(QStringLiteral("vault-pin-change-saving"));
    saving_->hide();
    columnLayout->addWidget(saving_);
    columnLayout->addStretch(1);
    scroll->setWidget(column);
    scroll->setMinimumWidth(kColumnWidth + 4);
    scroll->setStyleSheet(QStringLiteral("QScrollArea, QScrollArea > QWidget > QWidget { background: white; }"));
    layout->addWidget(scroll, 1);

    auto* box = new QDialogButtonBox(this);
    cancel_ = addLibraryDialogAction(box, this, "common.cancel", false);
    cancel_->setText(t("cancel"));
    cancel_->setObjectName(QStringLiteral("vault-pin-change-cancel"));
    save_ = addLibraryDialogAction(box, this, "common.cancel", true);
    save_->setText(t("save"));
    save_->setObjectName(QStringLiteral("vault-pin-change-save"));
    layout->addWidget(box);

    shapeField(current_, currentFormat_);
    shapeField(new_, newFormat_);
    shapeField(repeat_, newFormat_);
    // The activated signal comes only from the user's choice, not from setCurrentIndex, so
    // selectNewFormat can set the index itself without calling itself again.
    connect(format_, &QComboBox::activated, this,
            [this](int index) { selectNewFormat(VaultPinFormat(format_->itemData(index).toInt())); });
    connect(cancel_, &QPushButton::clicked, this, &VaultPinChangeDialog::reject);
    // The same button saves first and later closes: once finished_ is set it carries the close
    // text, and a click must accept instead of starting another change.
    connect(save_, &QPushButton::clicked, this, [this] {
        if (finished_) {
            accept();
            return;
        }
        save();
    });

    if (vault_) {
        // The repository may notify after the dialog is gone, so the listener holds a guarded
        // pointer. It acts only on a locked Vault; other notifications leave the form as it is.
        QPointer<VaultPinChangeDialog> self(this);
        listener_ = vault_->addListener([self] {
            if (self && self->vault_ && !self->vault_->isUnlocked()) self->closeForSessionChange();
        });
    }
    // Room for the form with its field errors and the rule; longer texts scroll.
    rule_->show();
    // Fills every error line and the rule for a moment so that the size hint includes them, then
    // hides them again. A form 480 pixels high gets a minimum of 480, one of 700 is held at 560
    // and scrolls. Measured without them, the form would need scrolling as soon as an error
    // appeared.
    for (QLabel* label : {currentError_, newError_, repeatError_}) {
        label->setText(QStringLiteral("-"));
        label->show();
    }
    scroll->setMinimumHeight(std::min(column->sizeHint().height(), 560));
    rule_->hide();
    for (QLabel* label : {currentError_, newError_, repeatError_}) showFieldError(label, {});
    resize(kColumnWidth + 56, sizeHint().height());
    current_->setFocus();
}

// Unregisters before the members go away, and empties the fields on every path, including a
// cancel, which does not clear them itself.
VaultPinChangeDialog::~VaultPinChangeDialog() {
    if (vault_ && listener_) vault_->removeListener(listener_);
    clearFields();
}

// Takes the language from the opening screen, as the title does, and falls back to the dialog
// itself when it has no parent.
QString VaultPinChangeDialog::t(const char* key) const {
    return VaultPinChangeCopy::of(parentWidget() ? parentWidget() : this, key);
}

QLabel* VaultPinChangeDialog::fieldError(const QLineEdit* field) const {
    if (field == current_) return currentError_;
    if (field == new_) return newError_;
    if (field == repeat_) return repeatError_;
    return nullptr;
}

// Turns a stored exception into a text key by throwing it again and letting the handlers sort it
// by type. The pointer must not be null; save() calls this only when no outcome was set, which
// means its catch block filled the pointer. Unknown types end as "failed".
const char* VaultPinChangeDialog::failureKey(std::exception_ptr failure) {
    try {
        std::rethrow_exception(failure);
    } catch (const VaultWrongPinException&) {
        return "wrong";
    } catch (const VaultPinLockedException&) {
        return "locked";
    } catch (const VaultPinChangePendingException&) {
        return "unconfirmed";
    } catch (const AccountVaultPinChangeException& error) {
        switch (error.failure()) {
        case AccountVaultPinChangeFailure::backendUnavailable: return "backend";
        case AccountVaultPinChangeFailure::credentialUnavailable: return "credential";
        case AccountVaultPinChangeFailure::changedElsewhere: return "elsewhere";
        case AccountVaultPinChangeFailure::unconfirmed: return "unconfirmed";
        case AccountVaultPinChangeFailure::signedOut:
        case AccountVaultPinChangeFailure::differentVault: return "failed";
        }
        return "failed";
    } catch (...) {
        return "failed";
    }
}

// The pattern allows zero up to the full length, for example [0-9]{0,6}, because a validator
// demanding six digits at once would get in the way of partial input. A PIN that is too short
// therefore passes here and is caught by validate().
void VaultPinChangeDialog::shapeField(QLineEdit* field, VaultPinFormat format) {
    const bool digits = format != VaultPinFormat::alphanumeric8;
    const int length = lengthOf(format);
    field->setEchoMode(QLineEdit::Password);
    field->setMaxLength(length);
    const QString pattern = (digits ? QStringLiteral("[0-9]{0,%1}") : QStringLiteral("[A-Za-z0-9]{0,%1}")).arg(length);
    field->setValidator(new QRegularExpressionValidator(QRegularExpression(pattern), field));
    Qt::InputMethodHints hints = Qt::ImhSensitiveData | Qt::ImhNoPredictiveText | Qt::ImhNoAutoUppercase | Qt::ImhHiddenText;
    hints |= digits ? Qt::ImhDigitsOnly : Qt::ImhPreferLatin;
    field->setInputMethodHints(hints);
}

void VaultPinChangeDialog::selectNewFormat(VaultPinFormat format) {
    if (busy_) return;
    newFormat_ = format;
    format_->setCurrentIndex(format_->findData(int(format)));
    // The typed text has to go before the new limits apply: shortening the limit from 6 to 4 would
    // otherwise cut 482915 to 4829 and leave a PIN the user never chose, hidden behind the
    // password dots.
    new_->clear();
    repeat_->clear();
    shapeField(new_, format);
    shapeField(repeat_, format);
    showFieldError(newError_, {});
    showFieldError(repeatError_, {});
    rule_->setVisible(format == VaultPinFormat::alphanumeric8);
    setError({});
}

// True while a change may start or go on. An absent isCurrent counts as agreement, but an absent
// or locked Vault does not. The closing_ flag comes first, so a dialog on its way out stays
// inactive even if the Vault is unlocked again.
bool VaultPinChangeDialog::active() const {
    return !closing_ && vault_ && vault_->isUnlocked() && (!isCurrent_ || isCurrent_());
}

// Works out all three messages before showing them, so the user sees every problem at once and old
// messages disappear. With 482915 as an otherwise accepted new PIN and 482951 repeated, only the
// mismatch appears. Two empty new fields are equal and give no mismatch.
bool VaultPinChangeDialog::validate() {
    const QString current = current_->text();
    const QString next = new_->text();
    QString currentError;
    if (!vault::pinFormatAccepts(currentFormat_, current)) currentError = t("invalidCurrent");
    QString newError;
    if (!vault::pinFormatAccepts(newFormat_, next) || !VaultRepository::isValidNewPin(next)) {
        newError = t("invalidNew");
    } else if (next == current) {
        newError = t("same");
    }
    QString repeatError;
    if (repeat_->text() != next) repeatError = t("mismatch");
    showFieldError(currentError_, currentError);
    showFieldError(newError_, newError);
    showFieldError(repeatError_, repeatError);
    return currentError.isEmpty() && newError.isEmpty() && repeatError.isEmpty();
}

// Besides disabling the controls, busy_ makes save(), selectNewFormat() and reject() return early,
// which also covers Escape and the window's close button.
void VaultPinChangeDialog::setBusy(bool busy) {
    busy_ = busy;
    for (QWidget* widget : {static_cast<QWidget*>(current_), static_cast<QWidget*>(new_),
                            static_cast<QWidget*>(repeat_), static_cast<QWidget*>(format_),
                            static_cast<QWidget*>(save_), static_cast<QWidget*>(cancel_)}) {
        widget->setEnabled(!busy);
    }
    progress_->setVisible(busy);
    saving_->setVisible(busy);
}

void VaultPinChangeDialog::setError(const QString& text) {
    error_->setText(text);
    error_->setVisible(!text.isEmpty());
}

QCoro::Task<void> VaultPinChangeDialog::save() {
    if (busy_ || finished_ || !active()) co_return;
    if (!validate()) co_return;
    if (!change_) {
        setError(t("unavailable"));
        co_return;
    }
    setBusy(true);
    setError({});
    QPointer<VaultPinChangeDialog> self(this);
    // The local copy lives in the coroutine, so the function being awaited survives even if the
    // dialog is destroyed during the wait.
    const VaultPinChange change = change_;
    // The running change can ask this at any point whether to go on; it turns false when the
    // dialog is gone, closing, locked or no longer current.
    std::function<bool()> isCurrent = [self] { return self && self->active(); };
    std::optional<AccountVaultPinChangeOutcome> outcome;
    std::exception_ptr failure;
    try {
        auto changing = change(current_->text(), std::move(isCurrent), new_->text(), vault_.get());
        outcome = co_await changing;
    } catch (...) {
        failure = std::current_exception();
    }
    // From here on members are reached only through self, because the wait may have outlived the
    // dialog.
    if (!self) co_return;
    if (outcome) {
        if (!self->active()) {
            self->closeForSessionChange();
        } else if (*outcome == AccountVaultPinChangeOutcome::earlierChangeCompleted) {
            // The controls must be enabled again first, since the save button becomes the only way
            // to close the notice and receives the focus.
            self->setBusy(false);
            self->showEarlierChangeCompleted();
        } else {
            self->clearFields();
            self->busy_ = false;
            self->accept();
        }
        co_return;
    }
    if (!self->active()) {
        self->closeForSessionChange();
    } else {
        // The fields keep their contents after an ordinary failure, so a mistyped PIN can be
        // corrected without filling in the whole form again.
        self->setError(self->t(failureKey(failure)));
    }
    if (!self->closing_) self->setBusy(false);
}

void VaultPinChangeDialog::showEarlierChangeCompleted() {
    // The PIN that opens the Vault now is the one of the earlier change: say so, and
    // let the user only close.
    finished_ = true;
    clearFields();
    form_->hide();
    body_->hide();
    setError({});
    notice_->setText(t("earlierChangeCompleted"));
    notice_->show();
    cancel_->hide();
    save_->setText(t("close"));
    save_->setFocus();
}

// Three cases: a running change cannot be dismissed, a finished one is accepted because the
// Vault's PIN did change, and anything else is an ordinary cancel.
void VaultPinChangeDialog::reject() {
    if (busy_ && !closing_) return;
    if (finished_ && !closing_) {
        accept();
        return;
    }
    QDialog::reject();
}

void VaultPinChangeDialog::clearFields() {
    for (QLineEdit* field : {current_, new_, repeat_}) {
        if (field) field->clear();
    }
}

// The PINs are cleared at once, only the closing waits for the event loop. Setting closing_ makes
// repeated calls harmless and active() false. The timer uses done() and not reject(), so the
// outcome is Rejected whatever the other flags say.
void VaultPinChangeDialog::closeForSessionChange() {
    if (closing_) return;
    clearFields();
    closing_ = true;
    // After the current event, so a listener or a change that is ending is not cut
    // off by the dialog going away under it.
    QPointer<VaultPinChangeDialog> self(this);
    QTimer::singleShot(0, this, [self] {
        if (self && self->closing_ && self->isVisible()) self->done(QDialog::Rejected);
    });
}

// Answers true when the dialog was accepted, which includes the case where an earlier pending
// change was completed, so the PIN now in force may not be the one just typed.
QCoro::Task<bool> showVaultPinChangeDialog(QWidget* context, VaultPinChange change, std::function<bool()> isCurrent,
                                           std::shared_ptr<VaultRepository> vault) {
    if (!vault) co_return false;
    QPointer<QWidget> screen(context);
    auto reading = vault->configuredPinFormat();
    const std::optional<VaultPinFormat> format = co_await reading;
    // Reading the format is a wait, so the screen, the lock and the session are checked again
    // before the dialog appears. The test of isCurrent must stay ahead of the next statement,
    // which moves it away.
    if (!screen || !vault->isUnlocked() || (isCurrent && !isCurrent())) co_return false;
    QPointer<VaultPinChangeDialog> dialog = new VaultPinChangeDialog(
        screen, std::move(change), std::move(isCurrent), vault, format.value_or(VaultPinFormat::digits4));
    auto asking = awaitDialog(dialog);
    const int answer = co_await asking;
    // The screen owns the dialog and may have deleted it while it was open; the guarded pointer is
    // then null and nothing is left to delete.
    if (dialog) dialog->deleteLater();
    co_return answer == QDialog::Accepted;
}

}  // namespace quorvel
