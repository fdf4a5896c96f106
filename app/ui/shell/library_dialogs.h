#pragma once
// The small modal dialogs of the library screens: asking a folder name and asking a
// yes or no. Both open without a nested event loop and complete with nothing when
// cancelled or dismissed (also when their parent screen goes away).

#include <QCoroTask>
#include <QDialog>
#include <QString>
#include <optional>

class QDialogButtonBox;
class QLabel;
class QLineEdit;
class QPushButton;
class QVBoxLayout;

namespace quorvel {

// A dialog titled `titleKey` with one field labelled `labelKey` ("folder.name": "Nombre
// de la carpeta"), filled with `initial`, focused at once, at most 120 characters, and the
// actions "common.cancel" and `confirmKey`; Enter in the field confirms.
class FolderNameDialog : public QDialog {
    Q_OBJECT

public:
    static constexpr int kMaximumLength = 120;

    FolderNameDialog(QWidget* parent, const char* titleKey, const QString& initial, const char* confirmKey,
                     const char* labelKey = "folder.name");

    QLineEdit* field() const { return field_; }
    QPushButton* confirmButton() const { return confirm_; }
    QPushButton* cancelButton() const { return cancel_; }

private:
    QLineEdit* field_;
    QPushButton* confirm_;
    QPushButton* cancel_;
};

// The typed name with surrounding white space removed (possibly empty), or nothing.
QCoro::Task<std::optional<QString>> askFolderName(QWidget* parent, const char* titleKey, QString initial,
                                                  const char* confirmKey, const char* labelKey = "folder.name");

// A dialog with a title, a text, "common.cancel" (no) and the filled `confirmKey` (yes).
class ConfirmDialog : public QDialog {
    Q_OBJECT

public:
    ConfirmDialog(QWidget* parent, const QString& title, const QString& text, const char* confirmKey);

    QPushButton* confirmButton() const { return confirm_; }
    QPushButton* cancelButton() const { return cancel_; }

private:
    QPushButton* confirm_;
    QPushButton* cancel_;
};

// True for yes; false for no, cancel or dismissal. `cancelName` and `confirmName`, when
// given, are the buttons' object names (the keys tests and the accessibility layer find).
QCoro::Task<bool> askConfirmation(QWidget* parent, QString title, QString text, const char* confirmKey,
                                  const char* cancelName = nullptr, const char* confirmName = nullptr);

// The white card look of the library's dialogs, with a title line.
void styleLibraryDialog(QDialog* dialog, const QString& title);
// The title line of a library dialog (20 pixels, semi-bold, wrapping).
QLabel* libraryDialogTitle(const QString& text, QWidget* parent);
// The look, the margins and the title line of a library dialog: its layout, to add to.
QVBoxLayout* beginLibraryDialog(QDialog* dialog, const QString& title);
// A plain, wrapping text of a library dialog ("dialog.text").
QLabel* libraryDialogText(const QString& text, QWidget* parent);
// An action of a library dialog, named by its key: filled (the main one) or flat.
QPushButton* addLibraryDialogAction(QDialogButtonBox* box, QWidget* context, const char* key, bool filled);

}  // namespace quorvel
