#pragma once
// The page merge dialog of the library page: the user picks a source document, types a
// page list ("1,3-5") and adds those pages, repeats with other documents, orders the
// chosen pages, names the new PDF and closes with a request (or with nothing). It
// counts the pages of the source it shows in a background worker; nothing else reads
// or writes files.

#include <QCoroTask>
#include <QDialog>
#include <QHash>
#include <QList>
#include <exception>
#include <functional>
#include <optional>

#include "app/data/library_document.h"
#include "app/pdf/pdf_page_operations.h"

class QComboBox;
class QLabel;
class QLineEdit;
class QProgressBar;
class QPushButton;
class QVBoxLayout;

namespace quorvel {

struct PageMergeRequest {
    // One per chosen page, in the final order.
    QList<PdfPageSelection> selections;
    // The name field's text without blanks at either end.
    QString name;
};

// The text shown for a failure of the page-list parser on a source of `pageCount` pages.
QString pageInputError(const QWidget* context, const std::exception_ptr& error, int pageCount);

class PageMergeDialog : public QDialog {
    Q_OBJECT

public:
    static constexpr int kBodyWidth = 630;
    static constexpr int kMinimumBodyHeight = 360;
    static constexpr int kMaximumBodyHeight = 620;

    using DocumentPath = std::function<QString(const LibraryDocument&)>;
    using CountPages = std::function<QCoro::Task<int>(QString path)>;

    // `countPages` defaults to the reader's page count in a background worker.
    PageMergeDialog(QList<LibraryDocument> documents, DocumentPath documentPath, QWidget* parent,
                    CountPages countPages = {});

    void _selectSource(const LibraryDocument& document);
    void _addPages();
    void _move(int index, int step);
    void _removeAt(int index);
    void _submit();

    struct ChosenPage {
        LibraryDocument document;
        int pageIndex = 0;
    };
    const QList<ChosenPage>& chosen() const { return chosen_; }
    const std::optional<PageMergeRequest>& request() const { return request_; }
    std::optional<int> sourcePageCount() const;
    bool isLoading() const { return loading_; }

    QComboBox* sourceBox() const { return source_; }
    QLineEdit* pagesField() const { return pages_; }
    QLabel* pagesError() const { return pagesError_; }
    QLabel* loadError() const { return loadError_; }
    QLabel* pageCountLabel() const { return pageCount_; }
    QPushButton* addButton() const { return add_; }
    QLineEdit* nameField() const { return name_; }
    QPushButton* submitButton() const { return submit_; }
    QPushButton* cancelButton() const { return cancel_; }

signals:
    // After each change of what the dialog shows (for tests).
    void refreshed();

private:
    QCoro::Task<void> _loadPageCount();
    void refresh();
    void rebuildChosen();
    bool canSubmit() const;

    QList<LibraryDocument> documents_;
    DocumentPath documentPath_;
    CountPages countPages_;
    QHash<QString, int> pageCounts_;
    QList<ChosenPage> chosen_;
    int sourceIndex_ = -1;
    bool loading_ = false;
    QString loadErrorText_;
    QString pageListError_;
    std::optional<PageMergeRequest> request_;

    QComboBox* source_;
    QProgressBar* progress_;
    QLabel* loadError_;
    QLabel* pageCount_;
    QLineEdit* pages_;
    QLabel* pagesHelper_;
    QLabel* pagesError_;
    QPushButton* add_;
    QLabel* finalOrder_;
    QVBoxLayout* chosenRows_;
    QLineEdit* name_;
    QPushButton* submit_;
    QPushButton* cancel_;
};

QCoro::Task<std::optional<PageMergeRequest>> askPageMergeRequest(QWidget* parent, QList<LibraryDocument> documents,
                                                                 PageMergeDialog::DocumentPath documentPath);

}  // namespace quorvel
