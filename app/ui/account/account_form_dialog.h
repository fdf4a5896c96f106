#pragma once
// The small dialogs of the account page: a title, optional lines of text, text fields
// checked when the user confirms (a failed check shows its message under the field),
// and a cancel and a confirm action. Without fields it asks a yes or no, or, without a
// cancel action, only informs.
#include <QCoroTask>
#include <QDialog>
#include <QHash>
#include <QLineEdit>
#include <QString>
#include <QStringList>
#include <functional>
#include <optional>
#include <vector>

class QLabel;
class QPushButton;

namespace quorvel {

class AccountFormDialog : public QDialog {
    Q_OBJECT

public:
    struct Field {
        QString objectName;
        QString label;
        QString initial;
        bool hidden = false;
    };
    struct Form {
        QString title;
        QStringList texts;
        std::vector<Field> fields;
        // Empty: no cancel action.
        QString cancelText;
        QString confirmText;
        // By field object name, the message of every field that fails; empty: accepted.
        std::function<QHash<QString, QString>(const QHash<QString, QString>& values)> check;
    };

    AccountFormDialog(QWidget* parent, Form form);

    QLineEdit* field(const QString& objectName) const;
    QPushButton* confirmButton() const { return confirm_; }
    QPushButton* cancelButton() const { return cancel_; }
    // The texts of the fields as typed, by object name.
    QHash<QString, QString> values() const;
    // The message shown under a field; empty when none.
    QString errorOf(const QString& objectName) const;

    // Shows the dialog and completes with the typed values when confirmed, none when
    // cancelled or dismissed. The field texts are wiped from the dialog either way.
    static QCoro::Task<std::optional<QHash<QString, QString>>> ask(QWidget* parent, Form form);

private:
    void confirm();

    Form form_;
    std::vector<QLineEdit*> fields_;
    QHash<QString, QLabel*> errors_;
    QPushButton* confirm_ = nullptr;
    QPushButton* cancel_ = nullptr;
};

}  // namespace quorvel
