// Page tools of a reader tab (each result becomes a new library document beside the
// shown one, which is never changed), rotating the current page as a staged edit,
// printing, save as and share.
#include <QComboBox>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QSet>
#include <QToolButton>
#include <QVBoxLayout>

#include "app/core/background.h"
#include "app/core/date_time.h"
#include "app/core/errors.h"
#include "app/data/byte_source.h"
#include "app/data/document_repository.h"
#include "app/l10n/app_strings.h"
#include "app/l10n/localized_error.h"
#include "app/pdf/id_card_print_sheet.h"
#include "app/pdf/page_range_parser.h"
#include "app/pdf/pdf_exporter.h"
#include "app/pdf/pdf_page_operations.h"
#include "app/pdf/pdf_printer.h"
#include "app/pdf/pdf_reader_adapter.h"
#include "app/pdf/pdf_utility_operations.h"
#include "app/pdf/wiped_buffer.h"
#include "app/platform/temporary_directory.h"
#include "app/ui/reader/reader_document_page.h"
#include "app/ui/shell/pdf_print_layout_dialog.h"
#include "app/ui/shell/platform_scope.h"
#include "app/ui/shell/reader_dialogs.h"

namespace quorvel {

namespace {

// Joins a name onto the app's temporary directory without creating anything. Uniqueness is up to
// the callers, which put a microsecond stamp into the name.
QString temporaryPath(const QString& name) {
    return QDir(getAppTemporaryDirectory()).filePath(name);
}

// Picks the progress text from the same suffix that ends up in the copy's name, so these literals
// must match the ones the dialogs pass to _createPageCopy. A suffix not listed, such as "unido"
// from combining, gets the general saving text.
const char* progressKeyFor(const QString& suffix) {
    if (suffix == QLatin1String("comprimido")) return "reader.compressingPdf";
    if (suffix == QLatin1String("marca-de-agua")) return "reader.addingWatermark";
    if (suffix == QLatin1String("girado")) return "reader.rotatingPages";
    if (suffix == QLatin1String("ordenado")) return "reader.reorderingPages";
    return "reader.savingPdfCopy";
}

// The derived copy belongs to the library and the tab it started in: a later account
// (or a closed tab) must not receive it.
std::function<void()> importGuard(QPointer<ReaderDocumentPage> page, const DocumentRepository* repository,
                                  std::int64_t generation) {
    // Refusal works by throwing, which lands in the caller's catch block and so still runs its
    // cleanup. The QPointer turns null when the page is destroyed, so it has to be tested before
    // onScreen() is called. The generation is the one read before the work began, and a different
    // value now means that access to the library has changed since.
    return [page, repository, generation] {
        if (!page || !page->onScreen() || repository->accessGeneration() != generation)
            throw StateError(QStringLiteral("La biblioteca cambió mientras se preparaba la copia."));
    };
}

// Stacks caption, field and optional hint in the dialog body, in that order; an empty hint adds no
// label. The dialog is the parent of all three widgets, so the returned pointer is valid no longer
// than the dialog. Callers therefore watch it through a QPointer while they wait for an answer.
QLineEdit* labelledField(ReaderDialog* dialog, const QString& label, const QString& hint, const QString& value,
                         const QString& name) {
    auto* caption = new QLabel(label, dialog);
    dialog->body()->addWidget(caption);
    auto* field = new QLineEdit(value, dialog);
    field->setObjectName(name);
    field->setAccessibleName(label);
    dialog->body()->addWidget(field);
    if (!hint.isEmpty()) {
        auto* help = new QLabel(hint, dialog);
        help->setWordWrap(true);
        help->setStyleSheet(QStringLiteral("color: #5B6778;"));
        dialog->body()->addWidget(help);
    }
    return field;
}

}  // namespace

// Shared path for the tools that yield one new document: the action writes a PDF to a temporary
// path, that file is imported into the library, and the result is opened in the tab's window if
// the page is still on screen. With a base name of "informe" and the suffix "girado" the document
// is called "informe-girado.pdf". The result is true when no step threw; a call made while another
// file operation runs returns false without a message.
QCoro::Task<bool> ReaderDocumentPage::_createPageCopy(QString suffix, PageCopyAction action) {
    if (state_.fileOperationRunning) co_return false;
    // The page can be destroyed during any co_await below, so every later use of its members
    // depends on this pointer being non-null.
    QPointer<ReaderDocumentPage> self(this);
    state_.fileOperationRunning = true;
    state_.progressMessage = quorvel::tr(this, progressKeyFor(suffix));
    redraw();
    const QString output =
        temporaryPath(QStringLiteral("calvenore-page-%1.pdf").arg(DateTime::nowMicrosecondsSinceEpoch()));
    // Read before the first suspension, so that a library change during the writing is noticed by
    // the guard at import time.
    const std::int64_t generation = repository_.accessGeneration();
    const QString name = baseName() + QLatin1Char('-') + suffix + QStringLiteral(".pdf");
    // Held as a local so that the code after a suspension reaches the repository without going
    // through the page, which may be gone by then.
    DocumentRepository* repository = &repository_;
    std::exception_ptr failure;
    try {
        const QString source = _sourcePath();
        // The actions are lambdas that are coroutines themselves and read their captures through
        // the closure object. Taking action by value keeps that object in this coroutine's frame
        // until the writing has finished.
        auto writing = action(source, output);
        co_await writing;
        LibraryImportOptions options;
        options.beforeCommit = importGuard(self, repository, generation);
        auto importing = repository->importStream(ByteSource::file(output), name, options);
        const LibraryDocument imported = co_await importing;
        if (self && self->onScreen() && self->callbacks_.onOpenDocuments) {
            auto opening = self->callbacks_.onOpenDocuments({imported});
            co_await opening;
        }
    } catch (...) {
        // The exception is kept rather than handled here, so that success and failure share the
        // same cleanup below.
        failure = std::current_exception();
    }
    // Runs on success and failure alike, and before the page check, because the temporary file
    // must go even when the tab has closed.
    QFile::remove(output);
    if (!self) co_return false;
    if (failure) _showError(failure);
    state_.fileOperationRunning = false;
    state_.progressMessage.reset();
    redraw();
    co_return !failure;
}

// Asks for the last page of the first part, writes both parts to temporary files and imports them
// one after the other. The two imports count as one result: if the second fails, a first part that
// was newly added is removed again.
QCoro::Task<void> ReaderDocumentPage::_splitPdf() {
    const std::optional<int> pages = reader_->pageCount();
    if (!pages || *pages < 2 || state_.fileOperationRunning) co_return;
    QPointer<ReaderDocumentPage> self(this);
    // Splitting after the last page would leave the second part empty, so a 10-page document
    // accepts 1 to 9.
    const int maximum = *pages - 1;
    // Proposes the current page, limited to the allowed range: page 10 of 10 becomes 9, and an
    // unknown page becomes 1. The check for at least two pages above keeps the upper bound from
    // falling below 1, which std::clamp requires.
    const int suggested = std::clamp(reader_->currentPageNumber().value_or(1), 1, maximum);
    auto* dialog = new ReaderDialog(this, quorvel::tr(this, "reader.splitPdf"), 390);
    dialog->setObjectName(QStringLiteral("reader-split-dialog"));
    auto* hint = new QLabel(trArgs(this, "reader.splitHint", {{QStringLiteral("count"), *pages}}), dialog);
    hint->setWordWrap(true);
    dialog->body()->addWidget(hint);
    QLineEdit* field = labelledField(dialog, quorvel::tr(this, "reader.splitAfter"),
                                     trArgs(this, "reader.rangeHint", {{QStringLiteral("max"), maximum}}),
                                     QString::number(suggested), QStringLiteral("reader-split-field"));
    field->setInputMethodHints(Qt::ImhDigitsOnly);
    field->setFocus();
    field->selectAll();
    dialog->addButton("reader.cancel", 0);
    dialog->addButton("reader.createTwoCopies", 2, ReaderDialog::filled);
    // Enter gives the same answer as the filled button, so both go through the same validation
    // after the dialog.
    QObject::connect(field, &QLineEdit::returnPressed, dialog, [dialog] { dialog->finish(2); });
    QPointer<QLineEdit> entered(field);
    auto asking = dialog->ask();
    const int answer = co_await asking;
    if (!self || removed_ || answer != 2 || !entered) co_return;
    const QString text = entered->text().trimmed();
    bool isNumber = false;
    const int after = text.toInt(&isNumber);
    // Empty or non-numeric text, or a number too large for an int, ends the operation silently; a
    // number outside the range gets a message instead.
    if (!isNumber) co_return;
    if (after < 1 || after > maximum) {
        _showError(std::make_exception_ptr(
            ReaderNotice(trArgs(this, "reader.rangeError", {{QStringLiteral("max"), maximum}}))));
        co_return;
    }
    // Checked a second time because another file operation may have started while the dialog was
    // open.
    if (state_.fileOperationRunning) co_return;
    state_.fileOperationRunning = true;
    state_.progressMessage = quorvel::tr(this, "reader.splittingPdf");
    redraw();
    // Records which documents existed beforehand. An import can return a document that is already
    // in the library, and undoing the split must not delete that one.
    QSet<QString> before;
    for (const LibraryDocument& document : repository_.documents()) before.insert(document.id());
    const qint64 stamp = DateTime::nowMicrosecondsSinceEpoch();
    const QString first = temporaryPath(QStringLiteral("calvenore-split-%1-1.pdf").arg(stamp));
    const QString second = temporaryPath(QStringLiteral("calvenore-split-%1-2.pdf").arg(stamp));
    const QString base = baseName();
    const std::int64_t generation = repository_.accessGeneration();
    DocumentRepository* repository = &repository_;
    std::exception_ptr failure;
    std::optional<LibraryDocument> firstPart;
    std::optional<QString> partialFailure;
    try {
        const QString source = _sourcePath();
        QList<int> head;
        QList<int> tail;
        // Page indices are zero-based while the entered number counts from 1. With 5 pages and a
        // split after 3, head gets 0, 1, 2 and tail gets 3, 4.
        for (int i = 0; i < *pages; ++i) (i < after ? head : tail).push_back(i);
        PdfPageOperations operations;
        auto extractingFirst = operations.extract({first, head, source});
        co_await extractingFirst;
        // Both parts are extracted before either is imported, so a failed extraction leaves the
        // library unchanged.
        auto extractingSecond = operations.extract({second, tail, source});
        co_await extractingSecond;
        LibraryImportOptions options;
        options.beforeCommit = importGuard(self, repository, generation);
        auto importingFirst = repository->importStream(ByteSource::file(first), base + "-parte-1.pdf", options);
        firstPart = co_await importingFirst;
        auto importingSecond = repository->importStream(ByteSource::file(second), base + "-parte-2.pdf", options);
        const LibraryDocument secondPart = co_await importingSecond;
        // Equal ids mean that both imports ended at the same library document, so the message must
        // not promise two separate parts.
        if (self && self->onScreen())
            showMessage(quorvel::tr(this, firstPart->id() == secondPart.id() ? "reader.identicalParts"
                                                                              : "reader.bothPartsSaved"));
    } catch (...) {
        failure = std::current_exception();
    }
    // Applies when the second import, or a step after it, failed with the first part already
    // stored. It sits outside the catch block above because C++ does not allow co_await inside a
    // handler.
    if (failure && firstPart && !before.contains(firstPart->id())) {
        // The first part alone must not stay behind.
        try {
            auto removing = repository->remove(firstPart->id());
            co_await removing;
        } catch (...) {
            if (self) {
                // Says that the undo itself failed and quotes that error. It takes precedence over
                // the original failure below, since the first part may still be in the library.
                partialFailure = trArgs(this, "reader.splitPartialFailure",
                                        {{QStringLiteral("error"),
                                          localizedOperationError(AppStrings::of(this), std::current_exception())}});
            }
        }
    }
    // Either file may be missing if extraction stopped early; QFile::remove then just returns
    // false.
    QFile::remove(first);
    QFile::remove(second);
    if (!self) co_return;
    if (partialFailure) {
        showMessage(*partialFailure);
    } else if (failure) {
        _showError(failure);
    }
    state_.fileOperationRunning = false;
    state_.progressMessage.reset();
    redraw();
}

// Collects a page range and an angle, then leaves the writing and importing to _createPageCopy.
// The range is prefilled with the whole document, for example "1-12" for 12 pages.
QCoro::Task<void> ReaderDocumentPage::_rotatePdf() {
    const std::optional<int> pages = reader_->pageCount();
    if (state_.fileOperationRunning || !pages || *pages == 0) co_return;
    QPointer<ReaderDocumentPage> self(this);
    auto* dialog = new ReaderDialog(this, quorvel::tr(this, "reader.rotatePages"), 390);
    dialog->setObjectName(QStringLiteral("reader-rotate-dialog"));
    QLineEdit* field = labelledField(dialog, quorvel::tr(this, "reader.pages"),
                                     trArgs(this, "reader.pageRangeHint", {{QStringLiteral("count"), *pages}}),
                                     QStringLiteral("1-%1").arg(*pages), QStringLiteral("reader-rotate-pages"));
    dialog->body()->addWidget(new QLabel(quorvel::tr(this, "reader.rotation"), dialog));
    auto* angle = new QComboBox(dialog);
    angle->setObjectName(QStringLiteral("reader-rotate-angle"));
    // Each entry carries its angle in degrees as item data, so the code below does not depend on
    // the translated label. A quarter turn to the left is expressed as 270.
    angle->addItem(quorvel::tr(this, "reader.rotateRight"), 90);
    angle->addItem(QStringLiteral("180°"), 180);
    angle->addItem(quorvel::tr(this, "reader.rotateLeft"), 270);
    dialog->body()->addWidget(angle);
    dialog->addButton("reader.cancel", 0);
    dialog->addButton("reader.saveCopy", 2, ReaderDialog::filled);
    QPointer<QLineEdit> entered(field);
    QPointer<QComboBox> chosen(angle);
    auto asking = dialog->ask();
    const int answer = co_await asking;
    if (!self || removed_ || answer != 2 || !entered || !chosen) co_return;
    const QString text = entered->text();
    const int degrees = chosen->currentData().toInt();
    QList<int> indices;
    try {
        // Bad range text surfaces as an exception and is shown to the user before any file
        // operation begins.
        indices = parsePageNumbers(text, *pages);
    } catch (...) {
        _showError(std::current_exception());
        co_return;
    }
    // The busy flag is not tested again here, because _createPageCopy tests it before doing
    // anything. The lambda captures values rather than widgets or the page, as it runs after the
    // dialog has been answered.
    auto copying = _createPageCopy(QStringLiteral("girado"),
                                   [degrees, indices](QString source, QString output) -> QCoro::Task<void> {
                                       PdfUtilityOperations operations;
                                       auto rotating = operations.rotate({degrees, output, indices, source});
                                       co_await rotating;
                                   });
    co_await copying;
}

QCoro::Task<void> ReaderDocumentPage::_watermarkPdf() {
    if (state_.fileOperationRunning || !reader_->pageCount() || reader_->loadFailed()) co_return;
    QPointer<ReaderDocumentPage> self(this);
    auto* dialog = new ReaderDialog(this, quorvel::tr(this, "reader.watermark"), 390);
    dialog->setObjectName(QStringLiteral("reader-watermark-dialog"));
    QLineEdit* field = labelledField(dialog, quorvel::tr(this, "reader.watermarkAllPages"), QString(), QString(),
                                     QStringLiteral("reader-watermark-text"));
    field->setPlaceholderText(quorvel::tr(this, "reader.watermarkExample"));
    // The limit and the counter both count UTF-16 units, so they agree; a character outside the
    // basic plane, such as many emoji, uses two of the 40.
    field->setMaxLength(40);
    auto* counter = new QLabel(QStringLiteral("0/40"), dialog);
    counter->setAlignment(Qt::AlignRight);
    dialog->body()->addWidget(counter);
    QObject::connect(field, &QLineEdit::textChanged, dialog,
                     [counter](const QString& text) { counter->setText(QStringLiteral("%1/40").arg(text.size())); });
    field->setFocus();
    dialog->addButton("reader.cancel", 0);
    dialog->addButton("reader.saveCopy", 2, ReaderDialog::filled);
    QObject::connect(field, &QLineEdit::returnPressed, dialog, [dialog] { dialog->finish(2); });
    QPointer<QLineEdit> entered(field);
    auto asking = dialog->ask();
    const int answer = co_await asking;
    if (!self || removed_ || answer != 2 || !entered) co_return;
    const QString text = entered->text().trimmed();
    // Text made up of spaces alone is empty after trimming and ends the operation without a copy.
    if (text.isEmpty()) co_return;
    auto copying = _createPageCopy(QStringLiteral("marca-de-agua"),
                                   [text](QString source, QString output) -> QCoro::Task<void> {
                                       PdfUtilityOperations operations;
                                       auto stamping = operations.watermark({output, source, text});
                                       co_await stamping;
                                   });
    co_await copying;
}

QCoro::Task<void> ReaderDocumentPage::_compressPdf() {
    if (state_.fileOperationRunning || !reader_->pageCount() || reader_->loadFailed()) co_return;
    QPointer<ReaderDocumentPage> self(this);
    auto* dialog = new ReaderDialog(this, quorvel::tr(this, "reader.compressPdf"), 420);
    dialog->setObjectName(QStringLiteral("reader-compress-dialog"));
    auto* hint = new QLabel(quorvel::tr(this, "reader.compressHint"), dialog);
    hint->setWordWrap(true);
    dialog->body()->addWidget(hint);
    dialog->addButton("reader.cancel", 0);
    dialog->addButton("reader.lossless", 2);
    dialog->addButton("reader.reduceImages", 3, ReaderDialog::filled);
    auto asking = dialog->ask();
    const int answer = co_await asking;
    // Cancel answers 0, lossless 2 and reduced images 3, so anything below 2 means no copy.
    if (!self || removed_ || answer < 2) co_return;
    const bool reduceImages = answer == 3;
    // Translated now, while the page is known to exist; the lambda can then raise the notice
    // without touching the page.
    const QString optimized = quorvel::tr(this, "reader.alreadyOptimized");
    auto copying = _createPageCopy(
        QStringLiteral("comprimido"),
        [reduceImages, optimized](QString source, QString output) -> QCoro::Task<void> {
            PdfUtilityOperations operations;
            auto compressing = operations.compress({output, reduceImages, source});
            const PdfCompressionCopy sizes = co_await compressing;
            // A copy that is not smaller is refused by throwing: 1000 bytes compressed to 1000
            // saves 0 and stops here, while 990 passes. _createPageCopy then shows the notice,
            // deletes the output and imports nothing.
            if (sizes.originalBytes - sizes.compressedBytes <= 0) throw ReaderNotice(optimized);
        });
    co_await copying;
}

// Lets the user drag page rows into a new order and writes a copy in that order. The same order as
// before produces no copy.
QCoro::Task<void> ReaderDocumentPage::_reorderPages() {
    const std::optional<int> pages = reader_->pageCount();
    if (!pages || *pages < 2 || state_.fileOperationRunning) co_return;
    QPointer<ReaderDocumentPage> self(this);
    auto* dialog = new ReaderDialog(this, quorvel::tr(this, "reader.reorderPages"), 390 + 48);
    dialog->setObjectName(QStringLiteral("reader-reorder-dialog"));
    auto* list = new QListWidget(dialog);
    list->setObjectName(QStringLiteral("reader-reorder-list"));
    list->setDragDropMode(QAbstractItemView::InternalMove);
    list->setDefaultDropAction(Qt::MoveAction);
    list->setSelectionMode(QAbstractItemView::SingleSelection);
    const int windowHeight = window() ? window()->height() : 720;
    // Takes 60 percent of the window height but at most 500 pixels: a height of 720 gives 432,
    // while 900 would give 540 and is cut to 500.
    list->setFixedHeight(std::min(500, static_cast<int>(windowHeight * 0.6)));
    for (int i = 0; i < *pages; ++i) {
        auto* item = new QListWidgetItem(QStringLiteral("≡  ") +
                                         trArgs(this, "reader.pageNumber", {{QStringLiteral("page"), i + 1}}));
        // The original zero-based index travels with the row when it is dragged, so reading the
        // rows from top to bottom yields the new order.
        item->setData(Qt::UserRole, i);
        list->addItem(item);
    }
    dialog->body()->addWidget(list);
    dialog->addButton("reader.cancel", 0);
    dialog->addButton("reader.saveCopy", 2, ReaderDialog::filled);
    auto orderHolder = std::make_shared<QList<int>>();
    // The order is read when the dialog finishes, while the list still exists. The shared holder
    // keeps it for the coroutine, which resumes later and does not touch the list again.
    QObject::connect(dialog, &QDialog::finished, list, [list, orderHolder] {
        for (int i = 0; i < list->count(); ++i) orderHolder->push_back(list->item(i)->data(Qt::UserRole).toInt());
    });
    auto asking = dialog->ask();
    const int answer = co_await asking;
    if (!self || removed_ || answer != 2) co_return;
    const QList<int> chosen = *orderHolder;
    bool unchanged = true;
    // The order is unchanged when every position holds its own index: 0, 1, 2 stops here, while 1,
    // 0, 2 goes on. An empty list also counts as unchanged.
    for (int i = 0; i < chosen.size(); ++i) unchanged = unchanged && chosen[i] == i;
    if (unchanged) co_return;
    auto copying = _createPageCopy(QStringLiteral("ordenado"),
                                   [chosen](QString source, QString output) -> QCoro::Task<void> {
                                       PdfPageOperations operations;
                                       auto reordering = operations.reorder({output, chosen, source});
                                       co_await reordering;
                                   });
    co_await copying;
}

QCoro::Task<void> ReaderDocumentPage::_combineWithOtherPdfs() {
    if (!reader_->pageCount() || reader_->loadFailed() || _fileBusy()) co_return;
    QPointer<ReaderDocumentPage> self(this);
    OpenFileOptions options;
    options.title = quorvel::tr(this, "reader.combineFiles");
    options.types = {pdfFileTypeGroup()};
    options.allowMultiple = true;
    QStringList files;
    try {
        auto picking = PlatformScope::of(this).fileDialogs->pickFiles(this, options);
        files = co_await picking;
    } catch (...) {
        if (self) _showError(std::current_exception());
        co_return;
    }
    if (!self || removed_ || files.isEmpty()) co_return;
    // The shown document comes first, followed by the picked files in the order the file dialog
    // returned them.
    auto copying = _createPageCopy(QStringLiteral("unido"), [files](QString source, QString output) -> QCoro::Task<void> {
        QList<QString> sources{source};
        sources.append(files);
        PdfPageOperations operations;
        auto merging = operations.merge({output, sources});
        co_await merging;
    });
    co_await copying;
}

// Unlike _rotatePdf, this adds no library document: the turned page is written to a draft through
// _stageMobileEdit. It turns one page by a fixed 90 degrees and asks nothing.
QCoro::Task<void> ReaderDocumentPage::_rotateCurrentPage() {
    if (!reader_->pageCount() || reader_->loadFailed() || _fileBusy() || !reader_->currentPageNumber()) co_return;
    // The reader counts pages from 1 and the operation from 0, so page 3 becomes index 2. The
    // check above guarantees that there is a current page.
    const int index = *reader_->currentPageNumber() - 1;
    StageOptions options;
    options.fitPageAfterEdit = true;
    auto staging = _stageMobileEdit(
        [index](QString source, QString draft) -> QCoro::Task<void> {
            PdfUtilityOperations operations;
            auto rotating = operations.rotate({90, draft, {index}, source});
            co_await rotating;
        },
        baseName() + QStringLiteral("-girado.pdf"), options);
    co_await staging;
}

// Asks for a layout, loads the PDF off the UI thread, builds a card sheet if that layout was
// chosen, and hands the bytes to the printer. It is guarded by its own printing flag, which is set
// before the layout dialog opens so that a second call cannot open another one.
QCoro::Task<void> ReaderDocumentPage::_print() {
    if (state_.printing) co_return;
    QPointer<ReaderDocumentPage> self(this);
    state_.printing = true;
    redraw();
    std::exception_ptr failure;
    try {
        auto choosing = choosePdfPrintLayout(this, reader_->pageCount().value_or(0));
        const std::optional<PdfPrintOptions> options = co_await choosing;
        // A cancelled layout dialog gives no options; control then falls through to the reset at
        // the end, which clears the printing flag.
        if (self && !self->removed_ && options) {
            state_.progressMessage = quorvel::tr(this, "reader.preparingPrint");
            redraw();
            const QString source = _sourcePath();
            const QString name = _document().name();
            // The background task gets its own copy of the path, so it never reads the page's
            // state from another thread.
            auto reading = inBackground([source] {
                QFile file(source);
                if (!file.open(QIODevice::ReadOnly))
                    throw FileSystemError(QStringLiteral("No se encuentra el PDF"), source);
                const QByteArray read = file.readAll();
                pdf::Bytes bytes(read.begin(), read.end());
                return bytes;
            });
            pdf::Bytes bytes = co_await reading;
            WipeOnExit wipeBytes(bytes);
            const bool card = options->layout == PdfPrintLayout::idCardA4;
            if (card) {
                IdCardPrintSheet sheet;
                auto building = sheet.build(bytes, options->landscape);
                pdf::Bytes built = co_await building;
                // The original PDF is wiped before the assignment, because afterwards its buffer
                // can no longer be reached through bytes.
                wipe(bytes);
                bytes = std::move(built);
            }
            // Building the sheet may have suspended for a while, so the page is checked again
            // before it is used as the parent for printing.
            if (self && !self->removed_) {
                PdfPrinter printer(PlatformScope::of(this).printer);
                auto printing = printer.print(this, bytes, options->landscape, name, {card});
                co_await printing;
            }
        }
    } catch (...) {
        failure = std::current_exception();
    }
    if (!self) co_return;
    if (failure) _showError(failure);
    state_.printing = false;
    state_.progressMessage.reset();
    redraw();
}

// Gives the screen rectangle of the more button as the anchor for export and share, or nothing
// when the button is missing or hidden.
std::optional<QRect> ReaderDocumentPage::shareOrigin() const {
    if (!moreButton_ || !moreButton_->isVisible()) return std::nullopt;
    return QRect(moreButton_->mapToGlobal(QPoint(0, 0)), moreButton_->size());
}

// Saves a copy of the PDF to a place outside the library. If the tab had a pending draft, the
// saved file then takes its place: it is staged as a preview, the draft is discarded and the
// preview is opened.
QCoro::Task<void> ReaderDocumentPage::_exportPdf() {
    if (state_.exporting || _saveBlocked()) co_return;
    QPointer<ReaderDocumentPage> self(this);
    state_.exporting = true;
    state_.progressMessage = quorvel::tr(this, "reader.savingPdfCopy");
    redraw();
    const PlatformServices& platform = PlatformScope::of(this);
    std::exception_ptr failure;
    std::shared_ptr<MacOSPdfPreview> staged;
    // Copied out early because the staged preview may have to be disposed of after the page is
    // gone.
    Clock* clock = platform.clock;
    try {
        PdfExporter exporter(PdfExporter::defaultCollaborators(this, platform.fileDialogs, platform.shareSheet));
        auto exporting = exporter.exportPdf(shareOrigin(), _sourcePath(), _document().name());
        const PdfExportResult result = co_await exporting;
        if (!self || self->removed_) co_return;
        if (result.status == PdfExportStatus::saved) {
            // Staging happens before the draft is discarded, so a failure here leaves the pending
            // edits in place.
            if (state_.pendingDraft && result.savedPath) {
                auto staging = stageMacOSPdfPreview(*result.savedPath);
                staged = co_await staging;
                if (!self || self->removed_) {
                    // Nobody is left to take over the staged preview, so it is released here
                    // before returning.
                    auto releasing = staged->dispose(*clock);
                    co_await releasing;
                    co_return;
                }
            }
            showMessage(quorvel::tr(this, "reader.pdfCopyExported"));
        }
    } catch (...) {
        failure = std::current_exception();
    }
    if (!self) co_return;
    if (failure) _showError(failure);
    // The flags are cleared before the draft is discarded and the preview opened, so the page is
    // no longer marked as exporting during those steps.
    state_.exporting = false;
    state_.progressMessage.reset();
    redraw();
    if (staged) {
        auto discarding = _discardPendingEdits();
        co_await discarding;
        std::exception_ptr openFailure;
        try {
            // Discarding the edits suspends, and the page may disappear meanwhile. Throwing leads
            // to the release below, and the error is then not shown because there is no page to
            // show it on.
            if (!self || self->removed_) throw StateError();
            auto opening = callbacks_.onOpenPreviews({staged});
            co_await opening;
            // Dropping the pointer marks the preview as handed over; if it is still set after the
            // try block, opening failed and the preview must be disposed of.
            staged.reset();
        } catch (...) {
            openFailure = std::current_exception();
        }
        if (staged) {
            auto releasing = staged->dispose(*clock);
            co_await releasing;
        }
        if (openFailure && self && !self->removed_) _showError(openFailure);
    }
}

// Uses the same exporting flag as _exportPdf, which therefore returns at once while a share is
// running. A pending draft is left as it is.
QCoro::Task<void> ReaderDocumentPage::_sharePdf() {
    if (_fileBusy()) co_return;
    QPointer<ReaderDocumentPage> self(this);
    state_.exporting = true;
    state_.progressMessage = quorvel::tr(this, "reader.preparingShare");
    redraw();
    const PlatformServices& platform = PlatformScope::of(this);
    std::exception_ptr failure;
    try {
        PdfExporter exporter(PdfExporter::defaultCollaborators(this, platform.fileDialogs, platform.shareSheet));
        auto sharing = exporter.sharePdf(shareOrigin(), _sourcePath(), _document().name());
        co_await sharing;
    } catch (...) {
        failure = std::current_exception();
    }
    if (!self) co_return;
    if (failure) _showError(failure);
    state_.exporting = false;
    state_.progressMessage.reset();
    redraw();
}

}  // namespace quorvel
