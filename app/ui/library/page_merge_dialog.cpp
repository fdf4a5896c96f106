/*
 * Lets the user pick single pages from several PDFs and put them in one order for a new file. A
 * chosen source first has its pages counted asynchronously; the counts are kept by document id,
 * and until one is known the page field stays disabled. Typed page lists are parsed against that
 * count and appended to chosen_. Changes to chosen_ are followed by rebuildChosen for the rows and
 * then refresh for the rest of the state, while changes to the source or to an error need refresh
 * alone.
 */
#include "app/ui/library/page_merge_dialog.h"

#include <QComboBox>
#include <QDialogButtonBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPointer>
#include <QProgressBar>
#include <QPushButton>
#include <QRegularExpression>
#include <QScrollArea>
#include <QVBoxLayout>

#include "app/core/errors.h"
#include "app/core/liveness.h"
#include "app/l10n/app_strings.h"
#include "app/pdf/page_range_parser.h"
#include "app/platform/dialog_wait.h"
#include "app/ui/library/merge_dialog.h"
#include "app/ui/library/merge_dialog_parts.h"
#include "app/ui/shell/library_dialogs.h"
#include "app/ui/shell/tool_icons.h"

namespace quorvel {

// Finds the translated text by comparing how the error's Spanish message begins, so those
// beginnings must stay equal to the messages thrown; a reworded one falls through to the last
// return. An exception that is not an AppError leaves the message empty and ends there too. The
// error must not be null.
QString pageInputError(const QWidget* context, const std::exception_ptr& error, int pageCount) {
    QString message;
    try {
        std::rethrow_exception(error);
    } catch (const AppError& failure) {
        message = failure.message();
    } catch (...) {
    }
    if (message.startsWith(QStringLiteral("Escribe al menos"))) return quorvel::tr(context, "merge.enterPage");
    if (message.startsWith(QStringLiteral("Usa números"))) return quorvel::tr(context, "merge.useNumbers");
    if (message.startsWith(QStringLiteral("Elige páginas")))
        return trArgs(context, "merge.rangeError", {{QStringLiteral("count"), QString::number(pageCount)}});
    // The page number is taken out of the message itself: one beginning with "La página 4" puts 4
    // into the translated text.
    static const QRegularExpression duplicate(QStringLiteral("^La página (\\d+)"));
    if (const QRegularExpressionMatch match = duplicate.match(message); match.hasMatch())
        return trArgs(context, "merge.duplicatePage", {{QStringLiteral("page"), match.captured(1)}});
    return quorvel::tr(context, "merge.useNumbers");
}

PageMergeDialog::PageMergeDialog(QList<LibraryDocument> documents, DocumentPath documentPath, QWidget* parent,
                                 CountPages countPages)
    : QDialog(parent),
      documents_(std::move(documents)),
      documentPath_(std::move(documentPath)),
      countPages_(std::move(countPages)) {
    if (!countPages_) {
        // The default counter is a coroutine. Its path is taken by value and `operations` is a
        // local, so both live in the coroutine's frame until the count is done.
        countPages_ = [](QString path) -> QCoro::Task<int> {
            PdfPageOperations operations;
            auto counting = operations.pageCount(path);
            const int count = co_await counting;
            co_return count;
        };
    }
    setObjectName(QStringLiteral("merge.dialog"));
    const QString title = quorvel::tr(parent, "merge.title");
    styleLibraryDialog(this, title);
    auto* outer = new QVBoxLayout(this);
    outer->setContentsMargins(24, 22, 24, 16);
    outer->setSpacing(12);
    outer->addWidget(libraryDialogTitle(title, this));

    const int bodyHeight = mergeDialogBodyHeight(parent, 0.72, kMinimumBodyHeight, kMaximumBodyHeight);
    QScrollArea* scroll = mergeparts::bodyScrollArea(QStringLiteral("merge.body"), QSize(kBodyWidth, bodyHeight), this);
    auto* body = new QWidget;
    auto* column = new QVBoxLayout(body);
    column->setContentsMargins(0, 0, 8, 0);
    column->setSpacing(8);
    column->addWidget(mergeparts::wrappedText(quorvel::tr(parent, "merge.description"),
                                             QStringLiteral("merge.description"), body));
    auto* sourceLabel = new QLabel(quorvel::tr(parent, "merge.sourcePdf"), body);
    column->addWidget(sourceLabel);
    source_ = new QComboBox(body);
    source_->setObjectName(QStringLiteral("merge.sourcePdf"));
    source_->setAccessibleName(sourceLabel->text());
    // Items are added in the order of documents_, so an index in the box is also an index in that
    // list; the activated handler and _selectSource rely on this. The visible name is shortened to
    // the body's width less 60, and the tooltip keeps it whole.
    for (const LibraryDocument& document : documents_) {
        const QString name = source_->fontMetrics().elidedText(document.name(), Qt::ElideRight, kBodyWidth - 60);
        source_->addItem(name, document.id());
        source_->setItemData(source_->count() - 1, document.name(), Qt::ToolTipRole);
    }
    sourceLabel->setBuddy(source_);
    column->addWidget(source_);
    progress_ = new QProgressBar(body);
    progress_->setObjectName(QStringLiteral("merge.loading"));
    // Equal limits of 0 make QProgressBar show activity without a percentage, as the length of the
    // count is not known.
    progress_->setRange(0, 0);
    progress_->setTextVisible(false);
    progress_->setFixedHeight(4);
    column->addWidget(progress_);
    loadError_ = new QLabel(body);
    loadError_->setObjectName(QStringLiteral("merge.readPagesFailed"));
    loadError_->setStyleSheet(QStringLiteral("color: #B3261E;"));
    loadError_->setWordWrap(true);
    column->addWidget(loadError_);
    pageCount_ = new QLabel(body);
    pageCount_->setObjectName(QStringLiteral("merge.pageCount"));
    column->addWidget(pageCount_);
    auto* pagesLabel = new QLabel(quorvel::tr(parent, "merge.pagesOfPdf"), body);
    column->addWidget(pagesLabel);
    auto* pagesRow = new QHBoxLayout;
    pages_ = new QLineEdit(body);
    pages_->setObjectName(QStringLiteral("merge.pagesOfPdf"));
    pages_->setPlaceholderText(QStringLiteral("1,3-5"));
    pages_->setAccessibleName(pagesLabel->text());
    pagesLabel->setBuddy(pages_);
    pagesRow->addWidget(pages_, 1);
    add_ = new QPushButton(toolIcon(ToolGlyph::plus, QColor::fromRgba(0xFF2956A3)), quorvel::tr(parent, "merge.add"),
                           body);
    add_->setObjectName(QStringLiteral("merge.add"));
    add_->setMinimumHeight(38);
    pagesRow->addWidget(add_);
    column->addLayout(pagesRow);
    pagesError_ = new QLabel(body);
    pagesError_->setObjectName(QStringLiteral("merge.pagesError"));
    pagesError_->setStyleSheet(QStringLiteral("color: #B3261E; font-size: 12px;"));
    pagesError_->setWordWrap(true);
    column->addWidget(pagesError_);
    pagesHelper_ = new QLabel(quorvel::tr(parent, "merge.rangeHint"), body);
    pagesHelper_->setObjectName(QStringLiteral("merge.rangeHint"));
    pagesHelper_->setStyleSheet(QStringLiteral("color: #6B7280; font-size: 12px;"));
    column->addWidget(pagesHelper_);
    finalOrder_ = mergeparts::sectionLabel(QStringLiteral("merge.finalOrder"), body);
    column->addWidget(finalOrder_);
    chosenRows_ = new QVBoxLayout;
    chosenRows_->setSpacing(2);
    column->addLayout(chosenRows_);
    auto* nameLabel = new QLabel(quorvel::tr(parent, "merge.newPdfName"), body);
    column->addWidget(nameLabel);
    name_ = new QLineEdit(quorvel::tr(parent, "merge.defaultFilename"), body);
    name_->setObjectName(QStringLiteral("merge.newPdfName"));
    name_->setAccessibleName(nameLabel->text());
    nameLabel->setBuddy(name_);
    column->addWidget(name_);
    column->addWidget(mergeparts::wrappedText(quorvel::tr(parent, "merge.originalsKept"),
                                             QStringLiteral("merge.originalsKept"), body));
    column->addStretch(1);
    scroll->setWidget(body);
    outer->addWidget(scroll);
    auto* box = new QDialogButtonBox(this);
    cancel_ = addLibraryDialogAction(box, parent, "common.cancel", false);
    submit_ = addLibraryDialogAction(box, parent, "merge.createAndOpen", true);
    outer->addWidget(box);

    connect(cancel_, &QPushButton::clicked, this, &QDialog::reject);
    connect(submit_, &QPushButton::clicked, this, &PageMergeDialog::_submit);
    connect(name_, &QLineEdit::textChanged, this, [this] { submit_->setEnabled(canSubmit()); });
    connect(name_, &QLineEdit::returnPressed, this, &PageMergeDialog::_submit);
    // textEdited is sent for the user's typing and not for clear(), so emptying the field in code
    // does not come through here. The first edit after a failed list removes the error.
    connect(pages_, &QLineEdit::textEdited, this, [this] {
        if (pageListError_.isEmpty()) return;
        pageListError_.clear();
        refresh();
    });
    connect(pages_, &QLineEdit::returnPressed, this, &PageMergeDialog::_addPages);
    connect(add_, &QPushButton::clicked, this, &PageMergeDialog::_addPages);
    // activated is sent for a choice by the user. The setCurrentIndex call in _selectSource does
    // not send it, so the two do not call each other in a circle.
    connect(source_, &QComboBox::activated, this, [this](int index) {
        if (index >= 0 && index < documents_.size()) _selectSource(documents_[index]);
    });

    // Starts after all widgets exist, because _loadPageCount calls refresh before it waits, and
    // refresh touches nearly all of them. An empty document list starts no count.
    if (!documents_.isEmpty()) {
        sourceIndex_ = 0;
        source_->setCurrentIndex(0);
        _loadPageCount();
    }
    rebuildChosen();
    refresh();
}

// Empty both when no source is selected and when its pages have not been counted. refresh and
// _addPages take that as the sign that no pages can be entered yet.
std::optional<int> PageMergeDialog::sourcePageCount() const {
    if (sourceIndex_ < 0) return std::nullopt;
    const auto found = pageCounts_.constFind(documents_[sourceIndex_].id());
    if (found == pageCounts_.constEnd()) return std::nullopt;
    return *found;
}

QCoro::Task<void> PageMergeDialog::_loadPageCount() {
    if (sourceIndex_ < 0) co_return;
    // Copied into the coroutine's frame, so the id can still be compared after the wait, whatever
    // has been selected in the meantime.
    const LibraryDocument document = documents_[sourceIndex_];
    if (pageCounts_.contains(document.id())) co_return;
    loading_ = true;
    loadErrorText_.clear();
    refresh();
    // Watches the dialog across the wait. When it has been destroyed, the test after the wait ends
    // the coroutine before a member is touched.
    ContinuationGuard open(this);
    // The counter's closure must outlive the dialog while it runs: a copy in this frame.
    const CountPages counter = countPages_;
    int count = 0;
    bool failed = false;
    try {
        // Finding the path is inside the try block as well, so a failure there is reported like a
        // failed count.
        auto counting = counter(documentPath_(document));
        count = co_await counting;
    } catch (...) {
        failed = true;
    }
    if (!open) co_return;
    // The user may have changed the source during the wait. If A is being counted and B is
    // selected, A's result of 12 pages is still stored for later, but loading_ is left alone
    // because it now describes B. A failure of A is dropped without a message, and as nothing is
    // stored, selecting A again starts a new count.
    const bool stillSource = sourceIndex_ >= 0 && documents_[sourceIndex_].id() == document.id();
    if (failed) {
        if (!stillSource) co_return;
        loading_ = false;
        loadErrorText_ = quorvel::tr(parentWidget(), "merge.readPagesFailed");
    } else {
        pageCounts_.insert(document.id(), count);
        if (stillSource) loading_ = false;
    }
    refresh();
}

void PageMergeDialog::_selectSource(const LibraryDocument& document) {
    int found = -1;
    for (int i = 0; i < documents_.size(); ++i)
        if (documents_[i].id() == document.id()) found = i;
    if (found < 0) return;
    sourceIndex_ = found;
    source_->setCurrentIndex(found);
    // The typed list and both error texts belonged to the previous document, so they are dropped
    // with it.
    pages_->clear();
    loadErrorText_.clear();
    pageListError_.clear();
    // Must be set here, since _loadPageCount returns at once for a known document and would not
    // reset it. Going back to a counted A while B is still loading therefore hides the progress
    // bar.
    loading_ = !pageCounts_.contains(document.id());
    refresh();
    // The task is not awaited: it puts its result into the dialog itself and calls refresh.
    _loadPageCount();
}

void PageMergeDialog::_addPages() {
    const std::optional<int> count = sourcePageCount();
    // Without a count there is no upper limit to check the page numbers against.
    if (!count) return;
    QList<int> indices;
    try {
        // The whole list is parsed before a page is appended, so a faulty entry adds nothing and
        // the text stays in the field to be corrected.
        indices = parsePageNumbers(pages_->text(), *count);
    } catch (const FormatError&) {
        pageListError_ = pageInputError(parentWidget(), std::current_exception(), *count);
        refresh();
        return;
    }
    const LibraryDocument& source = documents_[sourceIndex_];
    // Pages are appended in the order the parser returns them, behind those already chosen. They
    // are not compared with earlier entries, so adding the same page in a second step lists it
    // twice.
    for (int index : indices) chosen_.append({source, index});
    pages_->clear();
    pageListError_.clear();
    rebuildChosen();
    refresh();
}

void PageMergeDialog::_move(int index, int step) {
    const int target = index + step;
    // The buttons call this through the event queue, so the index is checked against the list as
    // it is when the call arrives.
    if (index < 0 || index >= chosen_.size() || target < 0 || target >= chosen_.size()) return;
    chosen_.move(index, target);
    rebuildChosen();
    refresh();
}

void PageMergeDialog::_removeAt(int index) {
    // removeAt needs a valid position; an index outside the list is ignored.
    if (index < 0 || index >= chosen_.size()) return;
    chosen_.removeAt(index);
    rebuildChosen();
    refresh();
}

// One page is enough here, unlike the whole-document dialog, which asks for two documents.
bool PageMergeDialog::canSubmit() const { return !chosen_.isEmpty() && !name_->text().trimmed().isEmpty(); }

void PageMergeDialog::_submit() {
    if (!canSubmit()) return;
    PageMergeRequest request;
    // Paths are looked up now, one for each chosen page, and the selections keep the order of
    // chosen_. Several pages of one document give several entries with their own page index.
    for (const ChosenPage& page : chosen_) request.selections.append({documentPath_(page.document), page.pageIndex});
    request.name = name_->text().trimmed();
    // Has to be in place before accept, because askPageMergeRequest reads it after the dialog
    // closes.
    request_ = std::move(request);
    accept();
}

void PageMergeDialog::rebuildChosen() {
    QWidget* context = parentWidget();
    mergeparts::clearLayout(chosenRows_);
    if (chosen_.isEmpty()) {
        auto* none = new QLabel(quorvel::tr(context, "merge.noneChosen"));
        none->setObjectName(QStringLiteral("merge.noneChosen"));
        none->setStyleSheet(QStringLiteral("color: #6B7280;"));
        chosenRows_->addWidget(none);
    }
    for (int index = 0; index < chosen_.size(); ++index) {
        // Two different numbers are in play: the button tips name the place in the list, the row
        // text names the page in its PDF. Page index 7 in the third row gives tips for 3 and a
        // text with page 8.
        const StringArgs place{{QStringLiteral("page"), QString::number(index + 1)}};
        const QString text = trArgs(context, "merge.chosenPage",
                                    {{QStringLiteral("name"), chosen_[index].document.name()},
                                     {QStringLiteral("page"), QString::number(chosen_[index].pageIndex + 1)}});
        auto row = mergeparts::orderRow(index, chosen_.size(), text, trArgs(context, "merge.moveUp", place),
                                        trArgs(context, "merge.moveDown", place),
                                        trArgs(context, "merge.removePage", place));
        row.widget->setObjectName(QStringLiteral("merge.chosen.%1").arg(index));
        // Queued: the rebuild deletes the row whose button was pressed.
        connect(row.up, &QToolButton::clicked, this, [this, index] {
            QMetaObject::invokeMethod(this, [this, index] { _move(index, -1); }, Qt::QueuedConnection);
        });
        connect(row.down, &QToolButton::clicked, this, [this, index] {
            QMetaObject::invokeMethod(this, [this, index] { _move(index, +1); }, Qt::QueuedConnection);
        });
        connect(row.remove, &QToolButton::clicked, this, [this, index] {
            QMetaObject::invokeMethod(this, [this, index] { _removeAt(index); }, Qt::QueuedConnection);
        });
        chosenRows_->addWidget(row.widget);
    }
}

// Brings all widgets except the chosen rows in line with the members. It can be called repeatedly,
// as it reads the state and changes none of it. An empty error text hides its label, and a missing
// count disables both the page field and the add button.
void PageMergeDialog::refresh() {
    QWidget* context = parentWidget();
    const std::optional<int> count = sourcePageCount();
    progress_->setVisible(loading_);
    loadError_->setVisible(!loadErrorText_.isEmpty());
    loadError_->setText(loadErrorText_);
    pageCount_->setVisible(count.has_value());
    if (count)
        pageCount_->setText(trArgs(context, *count == 1 ? "merge.pageCountOne" : "merge.pageCountMany",
                                   {{QStringLiteral("count"), QString::number(*count)}}));
    pages_->setEnabled(count.has_value());
    add_->setEnabled(count.has_value());
    pagesError_->setVisible(!pageListError_.isEmpty());
    pagesError_->setText(pageListError_);
    pages_->setStyleSheet(pageListError_.isEmpty() ? QString()
                                                   : QStringLiteral("QLineEdit { border: 2px solid #B3261E; }"));
    finalOrder_->setText(trArgs(context, chosen_.size() == 1 ? "merge.finalOrderOne" : "merge.finalOrderMany",
                                {{QStringLiteral("count"), QString::number(chosen_.size())}}));
    submit_->setEnabled(canSubmit());
    // Sent last, so a listener finds the widgets already updated.
    emit refreshed();
}

QCoro::Task<std::optional<PageMergeRequest>> askPageMergeRequest(QWidget* parent, QList<LibraryDocument> documents,
                                                                 PageMergeDialog::DocumentPath documentPath) {
    // The QPointer notices when the parent is destroyed together with the dialog during the wait;
    // the result is then empty, as it is after a cancel.
    QPointer<PageMergeDialog> dialog = new PageMergeDialog(std::move(documents), std::move(documentPath), parent);
    auto asking = awaitDialog(dialog);
    const int answer = co_await asking;
    std::optional<PageMergeRequest> request;
    if (dialog) {
        // The request is copied before deleteLater is called, so the returned value does not
        // depend on the dialog.
        if (answer == QDialog::Accepted) request = dialog->request();
        dialog->deleteLater();
    }
    co_return request;
}

}  // namespace quorvel
