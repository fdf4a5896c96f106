#pragma once
// The dialog that changes the PIN of an unlocked Vault bound to the account: the
// current PIN, the type and value of the new one and its repetition, then the
// account's two-phase change (the new PIN reaches every device of the account).
//
//     auto asking = showVaultPinChangeDialog(page, vaultPinChangeOf(coordinator), isCurrent, vault);
//     const bool changed = co_await asking;
//
// The dialog closes by itself (with false) when the Vault locks or `isCurrent` turns
// false while it waits; the typed PINs are cleared whenever it closes.

#include <QCoroTask>
#include <QDialog>
#include <QString>
#include <exception>
#include <functional>
#include <memory>

#include "app/vault/vault_pin.h"
#include "app/vault_account/account_vault_pin_change.h"

class QComboBox;
class QLabel;
class QLineEdit;
class QProgressBar;
class QPushButton;
class QWidget;

namespace quorvel {

class VaultRepository;

// Runs one change: current PIN, currency test, new PIN, the Vault. Fails with the
// Vault store's errors or AccountVaultPinChangeException.
using VaultPinChange = std::function<QCoro::Task<AccountVaultPinChangeOutcome>(
    QString currentPin, std::function<bool()> isCurrent, QString newPin, VaultRepository* vault)>;

// The change of the account's coordinator (which stays alive while a change runs);
// empty without one.
VaultPinChange vaultPinChangeOf(std::shared_ptr<AccountVaultPinChangeCoordinator> coordinator);

class VaultPinChangeDialog : public QDialog {
    Q_OBJECT

public:
    // `change` empty: the page has no account service; Save then only says so.
    VaultPinChangeDialog(QWidget* parent, VaultPinChange change, std::function<bool()> isCurrent,
                         std::shared_ptr<VaultRepository> vault, VaultPinFormat currentFormat);
    ~VaultPinChangeDialog() override;

    // The text key shown for a failed change.
    static const char* failureKey(std::exception_ptr failure);

    // Validates the fields and runs the change; ignored while busy or not active.
    QCoro::Task<void> save();
    void selectNewFormat(VaultPinFormat format);

    bool busy() const { return busy_; }
    bool closing() const { return closing_; }
    VaultPinFormat newFormat() const { return newFormat_; }
    QLineEdit* currentField() const { return current_; }
    QLineEdit* newField() const { return new_; }
    QLineEdit* repeatField() const { return repeat_; }
    QComboBox* formatSelector() const { return format_; }
    QPushButton* saveButton() const { return save_; }
    QPushButton* cancelButton() const { return cancel_; }
    // The last failure's text (hidden when none), and the finished note of a change
    // that completed an earlier one.
    QLabel* errorLabel() const { return error_; }
    QLabel* noticeLabel() const { return notice_; }
    // The text under a field when the last save refused it (hidden when none).
    QLabel* fieldError(const QLineEdit* field) const;
    QLabel* ruleLabel() const { return rule_; }
    QProgressBar* progress() const { return progress_; }

public slots:
    // Escape and the window's close: not while a change runs.
    void reject() override;

private:
    QString t(const char* key) const;
    bool active() const;
    bool validate();
    void shapeField(QLineEdit* field, VaultPinFormat format);
    void setBusy(bool busy);
    void setError(const QString& text);
    void closeForSessionChange();
    void showEarlierChangeCompleted();
    void clearFields();

    VaultPinChange change_;
    std::function<bool()> isCurrent_;
    std::shared_ptr<VaultRepository> vault_;
    VaultPinFormat currentFormat_;
    VaultPinFormat newFormat_ = VaultPinFormat::digits6;
    int listener_ = 0;
    bool busy_ = false;
    bool closing_ = false;
    bool finished_ = false;

    QLineEdit* current_ = nullptr;
    QLineEdit* new_ = nullptr;
    QLineEdit* repeat_ = nullptr;
    QLabel* currentError_ = nullptr;
    QLabel* newError_ = nullptr;
    QLabel* repeatError_ = nullptr;
    QComboBox* format_ = nullptr;
    QLabel* rule_ = nullptr;
    QLabel* error_ = nullptr;
    QLabel* notice_ = nullptr;
    QProgressBar* progress_ = nullptr;
    QLabel* saving_ = nullptr;
    QWidget* form_ = nullptr;
    QLabel* body_ = nullptr;
    QPushButton* save_ = nullptr;
    QPushButton* cancel_ = nullptr;
};

// Reads the Vault's PIN format (four digits when it names none) and, while `context`
// lives, the Vault is unlocked and `isCurrent` holds, shows the dialog modally and
// waits: true when a PIN was changed, false otherwise (also when nothing was shown).
// A failure reading the format is passed on.
QCoro::Task<bool> showVaultPinChangeDialog(QWidget* context, VaultPinChange change, std::function<bool()> isCurrent,
                                           std::shared_ptr<VaultRepository> vault);

}  // namespace quorvel
