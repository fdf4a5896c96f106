#pragma once
// The question for the PIN of the account's Vault when this device's own Vault is
// merged into it and the local PIN does not open the account's: one hidden field of
// at most 8 ASCII letters and digits; Continue answers only with a PIN of one of the
// three formats (4 digits, 6 digits, 8 letters or digits).

#include <QCoroTask>
#include <QDialog>
#include <QString>
#include <optional>

class QLineEdit;
class QPushButton;

namespace quorvel {

class VaultOriginalPinDialog : public QDialog {
    Q_OBJECT

public:
    explicit VaultOriginalPinDialog(QWidget* parent);
    ~VaultOriginalPinDialog() override;

    QLineEdit* field() const { return field_; }
    QPushButton* continueButton() const { return continue_; }
    QPushButton* cancelButton() const { return cancel_; }
    // The typed PIN, kept once Continue accepted it.
    const QString& answer() const { return answer_; }

private:
    void tryContinue();

    QLineEdit* field_;
    QPushButton* continue_;
    QPushButton* cancel_;
    QString answer_;
};

// The PIN as typed, or none when cancelled or when `parent` went away. The field is
// cleared once the dialog closes.
QCoro::Task<std::optional<QString>> askOriginalAccountPin(QWidget* parent);

}  // namespace quorvel
