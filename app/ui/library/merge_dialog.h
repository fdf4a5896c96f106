#pragma once
// The whole-document merge dialog of the library page: the user checks library
// documents in the order they should be merged, can move them up and down, names the
// new PDF and closes with a request (or with nothing when cancelled).

#include <QCoroTask>
#include <QDialog>
#include <QList>
#include <optional>

#include "app/data/library_document.h"

class QLabel;
class QLineEdit;
class QPushButton;
class QVBoxLayout;

namespace quorvel {

struct MergeRequest {
    // The chosen documents in their final order.
    QList<LibraryDocument> documents;
    // The name field's text exactly as typed (not trimmed).
    QString name;
};

class MergeDialog : public QDialog {
    Q_OBJECT

public:
    static constexpr int kBodyWidth = 570;
    static constexpr int kMinimumBodyHeight = 300;
    static constexpr int kMaximumBodyHeight = 540;

    MergeDialog(QList<LibraryDocument> documents, QWidget* parent);

    // Checking appends the document; unchecking removes every entry of its id.
    void _toggle(const LibraryDocument& document, bool chosen);
    // Moves the entry at `index` one place up (-1) or down (+1); outside: nothing.
    void _move(int index, int step);
    // Closes with the request when at least two documents are chosen and the name is
    // not blank; otherwise nothing.
    void _submit();

    const QList<LibraryDocument>& chosen() const { return chosen_; }
    const std::optional<MergeRequest>& request() const { return request_; }
    QLineEdit* nameField() const { return name_; }
    QPushButton* submitButton() const { return submit_; }
    QPushButton* cancelButton() const { return cancel_; }

private:
    void rebuild();
    bool canSubmit() const;

    QList<LibraryDocument> documents_;
    QList<LibraryDocument> chosen_;
    std::optional<MergeRequest> request_;
    QVBoxLayout* candidates_;
    QLabel* order_;
    QVBoxLayout* chosenRows_;
    QLineEdit* name_;
    QPushButton* submit_;
    QPushButton* cancel_;
};

// Shows the dialog over `parent`; nothing when cancelled, dismissed or when the parent
// went away.
QCoro::Task<std::optional<MergeRequest>> askMergeRequest(QWidget* parent, QList<LibraryDocument> documents);

// The height of a merge dialog's body: `fraction` of the window's height, kept
// between `minimum` and `maximum`.
int mergeDialogBodyHeight(const QWidget* parent, double fraction, int minimum, int maximum);

}  // namespace quorvel
