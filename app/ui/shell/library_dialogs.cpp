/*
 * Builds the library's small dialogs from shared pieces and wraps two of them in coroutines.
 * `beginLibraryDialog` applies the style and title, the dialog classes add their content and
 * buttons below, and `askFolderName` and `askConfirmation` create a dialog, wait for its answer
 * and schedule its deletion. The buttons carry no accept or reject role, so each dialog connects
 * their clicks itself.
 */
#include "app/ui/shell/library_dialogs.h"

#include <QDialogButtonBox>
#include <QLabel>
#include <QLineEdit>
#include <QPointer>
#include <QPushButton>
#include <QVBoxLayout>

#include "app/l10n/app_strings.h"
#include "app/platform/dialog_wait.h"

namespace quorvel {

namespace {

// Focus thickens the border by one pixel and takes one off the padding, so the text stays put: 1 +
// 8 = 2 + 7 vertically and 1 + 10 = 2 + 9 horizontally.
const QString kDialogStyle = QStringLiteral(
    "QDialog { background: white; }"
    "QLineEdit { border: 1px solid #B9C6D8; border-radius: 8px; padding: 8px 10px; background: white; }"
    "QLineEdit:focus { border: 2px solid #2956A3; padding: 7px 9px; }");

}  // namespace

QLabel* libraryDialogTitle(const QString& text, QWidget* parent) {
    auto* title = new QLabel(text, parent);
    title->setObjectName(QStringLiteral("dialog.title"));
    QFont font = title->font();
    font.setPixelSize(20);
    font.setWeight(QFont::DemiBold);
    title->setFont(font);
    title->setWordWrap(true);
    // Shown literally: a title that contains markup characters is not interpreted as rich text.
    title->setTextFormat(Qt::PlainText);
    return title;
}

// `ActionRole` does not trigger the box's accepted or rejected signals, so a caller must connect
// `clicked` or the button does nothing. The key serves both as translation key and as object name.
QPushButton* addLibraryDialogAction(QDialogButtonBox* box, QWidget* context, const char* key, bool filled) {
    auto* button = box->addButton(quorvel::tr(context, key), QDialogButtonBox::ActionRole);
    button->setObjectName(QString::fromLatin1(key));
    // Keeps Enter from pressing whichever button Qt would otherwise pick as default; the name
    // field handles Enter through its own signal.
    button->setAutoDefault(false);
    button->setMinimumHeight(36);
    if (filled) {
        button->setStyleSheet(QStringLiteral("QPushButton { background: #2956A3; color: white; border: none;"
                                             " border-radius: 18px; padding: 0 18px; font-weight: 600; }"
                                             "QPushButton:hover { background: #234B8F; }"
                                             "QPushButton:disabled { background: #C9D3E3; color: #F4F6FA; }"));
    } else {
        button->setStyleSheet(QStringLiteral("QPushButton { background: transparent; color: #2956A3; border: none;"
                                             " border-radius: 18px; padding: 0 14px; font-weight: 600; }"
                                             "QPushButton:hover { background: #EEF3FB; }"
                                             "QPushButton:disabled { color: #9AA3AF; }"));
    }
    return button;
}

// Installs the dialog's layout, so call it once, on a dialog that has none yet. The dialog owns
// the returned layout.
QVBoxLayout* beginLibraryDialog(QDialog* dialog, const QString& title) {
    styleLibraryDialog(dialog, title);
    auto* layout = new QVBoxLayout(dialog);
    layout->setContentsMargins(24, 22, 24, 16);
    layout->setSpacing(14);
    layout->addWidget(libraryDialogTitle(title, dialog));
    return layout;
}

QLabel* libraryDialogText(const QString& text, QWidget* parent) {
    auto* label = new QLabel(text, parent);
    label->setObjectName(QStringLiteral("dialog.text"));
    label->setWordWrap(true);
    label->setTextFormat(Qt::PlainText);
    return label;
}

// The sheet set on the dialog also reaches its children, so line edits added later get their
// border and focus look without further calls.
void styleLibraryDialog(QDialog* dialog, const QString& title) {
    dialog->setWindowTitle(title);
    dialog->setAttribute(Qt::WA_StyledBackground);
    dialog->setStyleSheet(kDialogStyle);
}

// Nothing is validated here: an empty name is accepted like any other, and judging it is left to
// whoever asked.
FolderNameDialog::FolderNameDialog(QWidget* parent, const char* titleKey, const QString& initial,
                                   const char* confirmKey, const char* labelKey)
    : QDialog(parent) {
    setObjectName(QStringLiteral("folder.nameDialog"));
    const QString title = quorvel::tr(parent, titleKey);
    setMinimumWidth(420);
    QVBoxLayout* layout = beginLibraryDialog(this, title);
    auto* label = new QLabel(quorvel::tr(parent, labelKey), this);
    label->setObjectName(QStringLiteral("folder.nameLabel"));
    layout->addWidget(label);
    field_ = new QLineEdit(initial, this);
    field_->setObjectName(QStringLiteral("folder.name"));
    // Also cuts an initial text that is too long: 130 characters become 120.
    field_->setMaxLength(kMaximumLength);
    field_->setAccessibleName(label->text());
    label->setBuddy(field_);
    layout->addWidget(field_);
    auto* box = new QDialogButtonBox(this);
    cancel_ = addLibraryDialogAction(box, parent, "common.cancel", false);
    confirm_ = addLibraryDialogAction(box, parent, confirmKey, true);
    layout->addWidget(box);
    connect(cancel_, &QPushButton::clicked, this, &QDialog::reject);
    connect(confirm_, &QPushButton::clicked, this, &QDialog::accept);
    connect(field_, &QLineEdit::returnPressed, this, &QDialog::accept);
    field_->setFocus();
    // With the initial name selected, the first key typed replaces it.
    field_->selectAll();
}

// An empty string means the user confirmed a blank name, while nothing means cancelled or
// dismissed; callers must keep the two apart. The key pointers are read only while the dialog is
// built, before the first suspension.
QCoro::Task<std::optional<QString>> askFolderName(QWidget* parent, const char* titleKey, QString initial,
                                                  const char* confirmKey, const char* labelKey) {
    QPointer<FolderNameDialog> dialog = new FolderNameDialog(parent, titleKey, initial, confirmKey, labelKey);
    auto asking = awaitDialog(dialog);
    const int answer = co_await asking;
    std::optional<QString> name;
    // The parent may have destroyed the dialog during the wait, so the field is read only if it
    // still exists, and before deletion is scheduled.
    if (dialog) {
        if (answer == QDialog::Accepted) name = dialog->field()->text().trimmed();
        dialog->deleteLater();
    }
    co_return name;
}

// The width may range from 440 to 560, and a longer text wraps inside it.
ConfirmDialog::ConfirmDialog(QWidget* parent, const QString& title, const QString& text, const char* confirmKey)
    : QDialog(parent) {
    setObjectName(QStringLiteral("library.confirmDialog"));
    setMinimumWidth(440);
    setMaximumWidth(560);
    QVBoxLayout* layout = beginLibraryDialog(this, title);
    layout->addWidget(libraryDialogText(text, this));
    auto* box = new QDialogButtonBox(this);
    cancel_ = addLibraryDialogAction(box, parent, "common.cancel", false);
    confirm_ = addLibraryDialogAction(box, parent, confirmKey, true);
    layout->addWidget(box);
    connect(cancel_, &QPushButton::clicked, this, &QDialog::reject);
    connect(confirm_, &QPushButton::clicked, this, &QDialog::accept);
}

QCoro::Task<bool> askConfirmation(QWidget* parent, QString title, QString text, const char* confirmKey,
                                  const char* cancelName, const char* confirmName) {
    QPointer<ConfirmDialog> dialog = new ConfirmDialog(parent, title, text, confirmKey);
    // The buttons are already named by their keys; a given name replaces that before the dialog is
    // opened.
    if (cancelName) dialog->cancelButton()->setObjectName(QString::fromLatin1(cancelName));
    if (confirmName) dialog->confirmButton()->setObjectName(QString::fromLatin1(confirmName));
    auto asking = awaitDialog(dialog);
    const int answer = co_await asking;
    if (dialog) dialog->deleteLater();
    // The answer is a local copy, so it can be returned even when the dialog is gone. Any code
    // other than `Accepted` counts as no.
    co_return answer == QDialog::Accepted;
}

}  // namespace quorvel
