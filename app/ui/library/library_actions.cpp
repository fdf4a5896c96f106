/*
 * Carries out the library page's actions: opening documents and previews, importing, converting,
 * merging, printing, sharing, removing, and pushing the tools and Vault pages. pageActions packs
 * them as closures that share one LibraryActions, which must be owned by a shared_ptr because its
 * coroutines and callbacks take shared or weak references to themselves. Picked and converted PDFs
 * pass through stageAndOpen to _openPreviews, while merged files and the sample are imported into
 * the repository and pass through _open to _openMany. Both paths end in a reader screen unless the
 * active workspace takes the files. The reader's tab list and selection persist here between
 * openings, fed back through tabsChanged. Flows that touch the page after a suspension test a
 * guard first.
 */
#include "app/ui/library/library_actions.h"
#include "app/ui/vault/vault_page.h"

#include <QDialog>
#include <QDialogButtonBox>
#include <QDir>
#include <QFileInfo>
#include <QLabel>
#include <QPointer>
#include <QPushButton>
#include <QSet>
#include <QVBoxLayout>

#include "app/conversion/image_pdf_converter.h"
#include "app/core/background.h"
#include "app/core/date_time.h"
#include "app/core/errors.h"
#include "app/core/file_system.h"
#include "app/core/liveness.h"
#include "app/core/safe_pdf_filename.h"
#include "app/data/byte_source.h"
#include "app/data/document_repository.h"
#include "app/data/library_folder_transfer.h"
#include "app/l10n/app_strings.h"
#include "app/l10n/localized_error.h"
#include "app/pdf/pdf_exporter.h"
#include "app/pdf/pdf_page_operations.h"
#include "app/pdf/pdf_printer.h"
#include "app/pdf/sample_pdf.h"
#include "app/platform/dialog_wait.h"
#include "app/platform/temporary_directory.h"
#include "app/ui/account/quorvel_account_scope.h"
#include "app/ui/library/merge_dialog.h"
#include "app/ui/library/page_merge_dialog.h"
#include "app/ui/library/quick_action_cards.h"
#include "app/ui/library/tools_hub.h"
#include "app/ui/shell/library_dialogs.h"
#include "app/ui/shell/navigator.h"
#include "app/ui/shell/pdf_print_layout_dialog.h"
#include "app/ui/shell/platform_scope.h"
#include "app/ui/shell/snack_bar.h"

namespace quorvel {

namespace {

// Flows take this guard before their first co_await and test it on resuming, because they hold the
// page as a plain reference that says nothing about whether the page is still there.
ContinuationGuard pageGuard(LibraryPage& page) { return screenGuard(&page, &page.repository()); }

// The vector is taken by value so that the coroutine frame owns the previews while each disposal
// is awaited in turn; the clock is a bare pointer and has to outlive the whole loop.
QCoro::Task<void> disposeAll(std::vector<std::shared_ptr<MacOSPdfPreview>> previews, Clock* clock) {
    for (auto& preview : previews) {
        auto disposing = preview->dispose(*clock);
        co_await disposing;
    }
}

// The transient record of a preview shown as the reader's document.
LibraryDocument previewRecord(const MacOSPdfPreview& preview) {
    // One reading of the clock fills both dates, so they are equal. The preview's id fills both
    // leading arguments, and _openPreviews uses that same id as the selected tab.
    const DateTime now = DateTime::now();
    return LibraryDocument(preview.id(), preview.id(), preview.displayName(), now, now, false, std::nullopt, true);
}

// Deletes a working folder; a failure to delete is not the user's concern.
void removeWorkingFolder(const QString& folder) {
    // Swallows FileSystemError alone; another kind of exception still reaches the caller. Callers
    // store their own failure before coming here, so a folder that cannot be deleted does not
    // replace the error they are about to rethrow.
    try {
        removeTreeNoFollow(folder);
    } catch (const FileSystemError&) {
    }
}

// A derived copy enters the library only under the account access the action began with.
std::function<void()> sameAccessAs(DocumentRepository& repository) {
    // The generation is copied now and compared when the returned check runs. A repository
    // destroyed in between turns the QPointer null and counts as a change, so the check throws
    // instead of reading through a dangling pointer.
    QPointer<DocumentRepository> held(&repository);
    const std::int64_t generation = repository.accessGeneration();
    return [held, generation] {
        if (!held || held->accessGeneration() != generation) throw LibraryFolderTransferChangedException();
    };
}

QCoro::Task<std::shared_ptr<MacOSPdfPreview>> stagePreview(QString path, std::optional<QString> displayName) {
    auto staging = stageMacOSPdfPreview(path, displayName);
    std::shared_ptr<MacOSPdfPreview> preview = co_await staging;
    co_return preview;
}

}  // namespace

LibraryActions::LibraryActions(LibraryActionsOptions options) : options_(std::move(options)) {
    // The opening flows call the launcher without testing it for null, so a missing one is
    // replaced here, once, before any flow can run.
    if (!options_.reader) options_.reader = readerPageLauncher();
}

// The page is looked up again when the work begins, since _withBusy receives it as a callback. The
// lambda is a coroutine whose captures, including action, live in the closure and not in the
// coroutine frame, so the closure has to stay alive until the task finishes.
void LibraryActions::busy(LibraryPage& page, std::function<QCoro::Task<void>(LibraryPage&)> action) {
    QPointer<LibraryPage> held(&page);
    page._withBusy([held, action]() -> QCoro::Task<void> {
        if (!held) co_return;
        auto running = action(*held);
        co_await running;
    });
}

// Makes a plain callback for widgets to store. It holds the actions and the page weakly, so a
// button neither prolongs their lives nor acts after either is gone.
std::function<void()> LibraryActions::busyCallback(LibraryPage& page, PageAction action) {
    std::weak_ptr<LibraryActions> weak = weak_from_this();
    QPointer<LibraryPage> held(&page);
    return [weak, held, action] {
        auto self = weak.lock();
        if (!self || !held) return;
        self->busy(*held, [weak, action](LibraryPage& on) -> QCoro::Task<void> {
            // The outer strong reference ends when the callback returns, which can be before the
            // action finishes. Locking again inside the coroutine puts a reference in its own
            // frame, and that one lasts for the whole action.
            auto self = weak.lock();
            if (!self) co_return;
            auto running = action(*self, on);
            co_await running;
        });
    };
}

// The reader reports its complete tab list and selection, which replace the stored ones instead of
// being merged into them. The next reader screen is then built from what the user left open. The
// weak reference lets a reader screen outlive this object.
ReaderTabsChanged LibraryActions::tabsChanged() {
    std::weak_ptr<LibraryActions> weak = weak_from_this();
    return [weak](QList<LibraryDocument> documents, std::optional<QString> selectedId) {
        if (auto self = weak.lock()) {
            self->readerDocuments_ = std::move(documents);
            self->readerSelectedId_ = std::move(selectedId);
        }
    };
}

// Tabs are removed first, so that the replacement selection is taken from the survivors. With tabs
// A, B, C and B selected, pruning B leaves A, C and selects C; pruning A instead leaves B
// selected. When no tab survives, the selection becomes empty.
void LibraryActions::_pruneTabs(const QSet<QString>& ids) {
    readerDocuments_.removeIf([&](const LibraryDocument& document) { return ids.contains(document.id()); });
    if (readerSelectedId_ && ids.contains(*readerSelectedId_)) {
        readerSelectedId_ = readerDocuments_.isEmpty() ? std::nullopt
                                                       : std::optional<QString>(readerDocuments_.last().id());
    }
}

QCoro::Task<void> LibraryActions::_open(LibraryPage& page, LibraryDocument document, std::optional<ReaderTool> tool) {
    auto opening = _openMany(page, {std::move(document)}, tool);
    co_await opening;
}

QCoro::Task<void> LibraryActions::_openMany(LibraryPage& page, QList<LibraryDocument> documents,
                                            std::optional<ReaderTool> tool) {
    // An empty list has to stop here, because the code below calls last() on it.
    if (documents.isEmpty()) co_return;
    // Keeps this object alive across the suspensions: the code after them still uses
    // readerDocuments_ and tabsChanged, and the other owners may have let go by then.
    auto self = shared_from_this();
    DocumentRepository& repository = page.repository();
    ContinuationGuard current = pageGuard(page);
    const std::shared_ptr<ReaderLauncher> reader = options_.reader;
    auto handing = reader->openInActiveWorkspace(repository, documents);
    // A true result means the active workspace has taken the documents, so this flow neither marks
    // them as opened nor changes the stored tabs.
    if (co_await handing) co_return;
    if (!current) co_return;
    for (const LibraryDocument& document : documents) {
        auto marking = repository.markOpened(document.id());
        co_await marking;
        if (!current) co_return;
        // Tabs are matched by id and an existing one keeps its place. Opening B and C while A and
        // B are in the list gives A, B, C, with C selected below as the last document asked for.
        const bool known = std::any_of(readerDocuments_.begin(), readerDocuments_.end(),
                                       [&](const LibraryDocument& entry) { return entry.id() == document.id(); });
        if (!known) readerDocuments_.append(document);
    }
    readerSelectedId_ = documents.last().id();
    ReaderScreenRequest request{documents.last(), tool, readerDocuments_, {}, readerSelectedId_, tabsChanged()};
    QWidget* screen = reader->makeReaderScreen(repository, std::move(request));
    Navigator* navigator = Navigator::of(&page);
    // Until it is pushed the screen has no owner, so it is deleted when there is no navigator. If
    // the screen itself is the missing one, deleting a null pointer does nothing.
    if (!screen || !navigator) {
        delete screen;
        co_return;
    }
    navigator->push(screen, QStringLiteral("reader"));
}

QCoro::Task<void> LibraryActions::_openPreviews(LibraryPage& page, std::vector<std::shared_ptr<MacOSPdfPreview>> previews,
                                                std::optional<ReaderTool> tool) {
    if (previews.empty()) co_return;
    auto self = shared_from_this();
    DocumentRepository& repository = page.repository();
    ContinuationGuard current = pageGuard(page);
    const std::shared_ptr<ReaderLauncher> reader = options_.reader;
    auto handing = reader->openPreviewsInActiveWorkspace(repository, previews, tool);
    // Once the workspace has taken the previews they must stay usable, so this path gives up its
    // references without disposing them.
    if (co_await handing) co_return;
    // A page that has gone and a page without a navigator become the same null, and both lead to
    // disposal. The system clock is used there because the page, through which the platform's
    // clock would be reached, may no longer exist.
    Navigator* navigator = current ? Navigator::of(&page) : nullptr;
    if (!navigator) {
        auto disposing = disposeAll(std::move(previews), &systemClock());
        co_await disposing;
        co_return;
    }
    // The record is built before the vector is moved into the request; afterwards back() would be
    // called on a moved-from vector. The last preview is the one shown. Unlike documents in
    // _openMany, previews are not added to readerDocuments_ here.
    const LibraryDocument shown = previewRecord(*previews.back());
    const QString selected = shown.id();
    ReaderScreenRequest request{shown, tool, readerDocuments_, std::move(previews), selected, tabsChanged()};
    if (QWidget* screen = reader->makeReaderScreen(repository, std::move(request)))
        navigator->push(screen, QStringLiteral("reader"));
}

// Asks first, then removes. Failures are shown on the page instead of being thrown, because the
// closure in pageActions drops the returned task and nobody would receive the exception.
QCoro::Task<void> LibraryActions::_remove(LibraryPage& page, LibraryDocument document) {
    if (page.isBusy()) co_return;
    auto self = shared_from_this();
    ContinuationGuard current = pageGuard(page);
    auto asking = askConfirmation(&page, quorvel::tr(&page, "home.removeTitle"),
                                  trArgs(&page, "home.removePromptMac", {{QStringLiteral("name"), document.name()}}),
                                  "home.remove");
    const bool yes = co_await asking;
    if (!yes || !current) co_return;
    try {
        auto removing = page.repository().remove(document.id());
        co_await removing;
    } catch (...) {
        if (current) page._showError(std::current_exception());
        co_return;
    }
    // Reached only after the removal succeeded, so a document that could not be removed keeps its
    // tab. The page is not touched here, which is why the guard is not tested again.
    _pruneTabs({document.id()});
}

QCoro::Task<void> LibraryActions::_shareDocument(LibraryPage& page, LibraryDocument document) {
    const PlatformServices services = PlatformScope::of(&page);
    PdfExporter exporter(PdfExporter::defaultCollaborators(&page, services.fileDialogs, services.shareSheet));
    const QWidget* window = page.window();
    // The share sheet is anchored to a one-pixel rectangle at the window's centre, in global
    // coordinates. For a window of 1200 by 800 whose content starts at (100, 50), the local point
    // (600, 400) becomes (700, 450).
    const QRect anchor(window->mapToGlobal(QPoint(window->width() / 2, window->height() / 2)), QSize(1, 1));
    auto sharing = exporter.sharePdf(anchor, page.repository().documentPath(document), document.name());
    co_await sharing;
}

QCoro::Task<void> LibraryActions::_printDocument(LibraryPage& page, LibraryDocument document) {
    const PlatformServices services = PlatformScope::of(&page);
    ContinuationGuard current = pageGuard(page);
    // Page count 0: the identity-card layout is never offered here.
    auto choosing = choosePdfPrintLayout(&page, 0);
    const std::optional<PdfPrintOptions> options = co_await choosing;
    // No options means the layout dialog was dismissed. The guard is tested in the same step
    // because the next line asks the page for its repository.
    if (!options || !current) co_return;
    const QString path = page.repository().documentPath(document);
    // The background work captures only a copy of the path, so it touches neither the page nor the
    // repository while the file is being read.
    auto reading = inBackground([path] {
        const QByteArray content = localFileSystem()->readFile(path);
        return pdf::Bytes(content.begin(), content.end());
    });
    pdf::Bytes bytes = co_await reading;
    if (!current) co_return;
    PdfPrinter printer(services.printer);
    auto printing = printer.print(&page, bytes, options->landscape, document.name());
    co_await printing;
}

// Stages the file as a preview and opens it. When this returns or throws, the caller may delete
// the file at path, as the conversions do.
QCoro::Task<void> LibraryActions::stageAndOpen(LibraryPage& page, QString path, std::optional<QString> displayName,
                                               std::optional<ReaderTool> tool) {
    // Fetched before the first suspension, because the staged preview still has to be disposed
    // when the page has gone and can no longer be asked for it.
    Clock* clock = PlatformScope::of(&page).clock;
    ContinuationGuard current = pageGuard(page);
    auto staging = stagePreview(path, displayName);
    std::shared_ptr<MacOSPdfPreview> preview = co_await staging;
    // C++ does not allow co_await inside a catch handler, and disposing a preview has to be
    // awaited. The handler therefore only stores the exception, and the cleanup and the rethrow
    // follow after it. The conversion and merge flows below use the same pattern.
    std::exception_ptr failure;
    if (!current) {
        // The page left while the copy was staged: nothing opens it.
        auto disposing = preview->dispose(*clock);
        co_await disposing;
        co_return;
    }
    try {
        auto opening = _openPreviews(page, {preview}, tool);
        co_await opening;
    } catch (...) {
        failure = std::current_exception();
    }
    // Covers a failed opening. Disposal comes first, since the rethrow leaves the function, and
    // the caller then receives the original error.
    if (failure) {
        auto disposing = preview->dispose(*clock);
        co_await disposing;
        std::rethrow_exception(failure);
    }
}

QCoro::Task<QStringList> LibraryActions::pickFiles(LibraryPage& page, FileTypeGroup types, bool multiple) {
    const PlatformServices services = PlatformScope::of(&page);
    auto picking = services.fileDialogs->pickFiles(&page, OpenFileOptions{{}, {std::move(types)}, {}, multiple});
    const QStringList files = co_await picking;
    co_return files;
}

QCoro::Task<void> LibraryActions::_importPdf(LibraryPage& page) {
    auto choosing = _choosePdfForTool(page, std::nullopt);
    co_await choosing;
}

QCoro::Task<void> LibraryActions::_choosePdfForTool(LibraryPage& page, std::optional<ReaderTool> tool) {
    auto self = shared_from_this();
    ContinuationGuard current = pageGuard(page);
    auto picking = pickFiles(page, pdfFileTypeGroup(), false);
    const QStringList files = co_await picking;
    if (files.isEmpty() || !current) co_return;
    // The chosen file is staged as a preview and not imported, so picking a PDF adds nothing to
    // the library here. Without a tool this is the plain open that _importPdf asks for.
    auto opening = stageAndOpen(page, files.first(), std::nullopt, tool);
    co_await opening;
}

QCoro::Task<void> LibraryActions::_importImagesAsPdf(LibraryPage& page, QStringList extensions) {
    auto self = shared_from_this();
    ContinuationGuard current = pageGuard(page);
    // Translated before the picker opens, while the page is certain to exist, since the name is
    // worked out after two suspensions and before the guard is tested.
    const QString defaultName = quorvel::tr(&page, "home.mergedImagesFilename");
    auto picking = pickFiles(page, FileTypeGroup{quorvel::tr(&page, "home.images"), extensions, {}, {}}, true);
    const QStringList files = co_await picking;
    if (files.isEmpty() || !current) co_return;
    // Made only after files were chosen, so cancelling the picker leaves no folder behind.
    const QString folder = makeWorkingFolder(QStringLiteral("calvenore-imagen-a-pdf-"));
    std::exception_ptr failure;
    try {
        const QString output = QDir(folder).filePath(QStringLiteral("imagenes.pdf"));
        ImagePdfConverter converter;
        auto converting = converter.imagesToPdf({files, output});
        co_await converting;
        // A single image lends its name to the PDF, losing only the last suffix: "plan.v2.png"
        // becomes "plan.v2.pdf". Several images share the translated default name.
        const QString name =
            files.size() == 1 ? QFileInfo(files.first()).completeBaseName() + QStringLiteral(".pdf") : defaultName;
        if (current) {
            auto opening = stageAndOpen(page, output, safePdfFilename(name), std::nullopt);
            co_await opening;
        }
    } catch (...) {
        failure = std::current_exception();
    }
    // Runs on success, on failure and when the page has gone. It has to wait for stageAndOpen,
    // which reads the output from this folder.
    removeWorkingFolder(folder);
    if (failure) std::rethrow_exception(failure);
}

// Converts one chosen docx file and opens the result as a preview. Errors of the conversion or the
// opening are shown in a dialog of their own instead of being rethrown as in the image conversion.
QCoro::Task<void> LibraryActions::_convertOfficeAsPdf(LibraryPage& page) {
    auto self = shared_from_this();
    ContinuationGuard current = pageGuard(page);
    auto picking = pickFiles(
        page, FileTypeGroup{quorvel::tr(&page, "home.officeDocument"), {QStringLiteral("docx")}, {}, {}}, false);
    const QStringList files = co_await picking;
    if (files.isEmpty() || !current) co_return;
    const QString source = files.first();
    const QString directory = QDir(options_.dataRoot).filePath(QStringLiteral("office-conversion"));
    // This stands outside the try block, so failing to create the directory goes to the caller and
    // not to the conversion dialog.
    if (!QDir().mkpath(directory)) throw FileSystemError(QStringLiteral("No se pudo crear la carpeta"), directory);
    // The directory is shared by all conversions, so the time in microseconds gives each output a
    // name of its own.
    const QString output = QDir(directory).filePath(
        QStringLiteral("convertido-%1.pdf").arg(DateTime::nowMicrosecondsSinceEpoch()));
    std::exception_ptr failure;
    try {
        OfficeToPdfConverter converter(options_.officeBackend);
        auto converting = converter.convert({source, output});
        co_await converting;
        if (current) {
            auto opening = stageAndOpen(page, output, safePdfFilename(QFileInfo(source).completeBaseName()), std::nullopt);
            co_await opening;
        }
    } catch (...) {
        failure = std::current_exception();
    }
    // Only this output is deleted, once staging has finished with it; the directory stays for the
    // next conversion.
    QFile::remove(output);
    if (failure && current) {
        auto showing = _showConversionError(page, failure);
        co_await showing;
    }
}

QCoro::Task<void> LibraryActions::_showConversionError(LibraryPage& page, std::exception_ptr error) {
    // The dialog is a child of the page, so it is destroyed with the page even while it is being
    // awaited. The QPointer then reads null, and the test before deleteLater avoids a dangling
    // pointer.
    QPointer<QDialog> dialog = new QDialog(&page);
    dialog->setObjectName(QStringLiteral("home.conversionErrorDialog"));
    const QString title = quorvel::tr(&page, "home.conversionErrorTitle");
    styleLibraryDialog(dialog, title);
    dialog->setMinimumWidth(420);
    dialog->setMaximumWidth(560);
    auto* column = new QVBoxLayout(dialog);
    column->setContentsMargins(24, 22, 24, 16);
    column->setSpacing(14);
    column->addWidget(libraryDialogTitle(title, dialog));
    auto* message = new QLabel(localizedOperationError(AppStrings::of(&page), error), dialog);
    message->setObjectName(QStringLiteral("home.conversionErrorMessage"));
    message->setWordWrap(true);
    // The text may carry file names or details with angle brackets; as plain text they appear
    // literally instead of being read as markup.
    message->setTextFormat(Qt::PlainText);
    message->setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
    column->addWidget(message);
    auto* box = new QDialogButtonBox(dialog);
    QPushButton* close = addLibraryDialogAction(box, &page, "common.close", true);
    QObject::connect(close, &QPushButton::clicked, dialog, &QDialog::accept);
    column->addWidget(box);
    auto showing = awaitDialog(dialog);
    co_await showing;
    if (dialog) dialog->deleteLater();
}

QCoro::Task<void> LibraryActions::_openExample(LibraryPage& page) {
    auto self = shared_from_this();
    ContinuationGuard current = pageGuard(page);
    // The sample is built off the page's thread and copied into a QByteArray, because the buffer
    // it was built in ends with the lambda.
    auto building = inBackground([] {
        const pdf::Bytes bytes = buildSamplePdf();
        return QByteArray(reinterpret_cast<const char*>(bytes.data()), static_cast<qsizetype>(bytes.size()));
    });
    const QByteArray sample = co_await building;
    if (!current) co_return;
    LibraryImportOptions options;
    options.origin = LibraryChangeOrigin::tool;
    // Unlike a picked PDF, the sample becomes a library document first, so it opens through _open
    // and joins the stored reader tabs.
    auto importing =
        page.repository().importStream(ByteSource::bytes(sample), quorvel::tr(&page, "home.exampleFilename"), options);
    const LibraryDocument document = co_await importing;
    if (!current) co_return;
    auto opening = _open(page, document);
    co_await opening;
}

void LibraryActions::_openTools(LibraryPage& page) {
    Navigator* navigator = Navigator::of(&page);
    if (!navigator) return;
    // Each tool runs on the library page, under its busy guard.
    const auto run = [this, &page](PageAction action) { return busyCallback(page, std::move(action)); };
    // These helpers capture by reference and are used only while this function runs. The callbacks
    // they return come from busyCallback, which holds weak references, and carry their own copy of
    // the chosen tool or extensions.
    const auto tool = [&run](ReaderTool chosen) {
        return run([chosen](LibraryActions& self, LibraryPage& page) {
            return self._choosePdfForTool(page, std::optional<ReaderTool>(chosen));
        });
    };
    const auto images = [&run](QStringList extensions) {
        return run([extensions](LibraryActions& self, LibraryPage& page) {
            return self._importImagesAsPdf(page, extensions);
        });
    };
    ToolsHubActions actions;
    actions.pdfToWord = tool(ReaderTool::pdfToWord);
    actions.pdfToExcel = tool(ReaderTool::pdfToExcel);
    actions.wordToPdf = run([](LibraryActions& self, LibraryPage& page) { return self._convertOfficeAsPdf(page); });
    actions.pdfToJpg = tool(ReaderTool::pdfToJpg);
    // Each image tool narrows the file picker to its own extensions; the conversion behind them is
    // the same.
    actions.jpgToPdf = images({QStringLiteral("jpg"), QStringLiteral("jpeg")});
    actions.pdfToPng = tool(ReaderTool::pdfToPng);
    actions.pngToPdf = images({QStringLiteral("png")});
    actions.tiffToPdf = images({QStringLiteral("tif"), QStringLiteral("tiff")});
    actions.splitPdf = tool(ReaderTool::split);
    // From the tools page a merge goes straight to the file picker and then to choosing pages. The
    // question about saved documents or files is asked only through _chooseMergeSource.
    actions.mergePdf = run([](LibraryActions& self, LibraryPage& page) { return self._mergeFromFiles(page); });
    actions.compressPdf = tool(ReaderTool::compress);
    actions.editPdf = tool(ReaderTool::edit);
    actions.watermarkPdf = tool(ReaderTool::watermark);
    actions.rotatePdf = tool(ReaderTool::rotate);
    actions.signPdf = tool(ReaderTool::sign);
    navigator->push(new ToolsHub(page.repository(), std::move(actions)), QStringLiteral("tools"));
}

// ---- merges ----

namespace {

enum class MergeSource { saved, files };

// The two-option source dialog; nothing when dismissed.
QCoro::Task<std::optional<MergeSource>> askMergeSource(LibraryPage& page, bool pages) {
    QPointer<QDialog> dialog = new QDialog(&page);
    dialog->setObjectName(QStringLiteral("home.mergeSourceDialog"));
    const QString title = quorvel::tr(&page, pages ? "home.mergePages" : "home.mergePdf");
    styleLibraryDialog(dialog, title);
    dialog->setMinimumWidth(360);
    auto* column = new QVBoxLayout(dialog);
    column->setContentsMargins(24, 22, 24, 18);
    column->setSpacing(6);
    column->addWidget(libraryDialogTitle(title, dialog));
    const int documents = static_cast<int>(page.repository().documents().size());
    // The helper captures by reference, so it must be used before the co_await below. The click
    // handler outlives it and therefore copies the dialog pointer and the answer.
    const auto option = [&](const char* key, bool enabled, int answer) {
        auto* button = new QPushButton(quorvel::tr(&page, key), dialog);
        button->setObjectName(QString::fromLatin1(key));
        button->setEnabled(enabled);
        button->setMinimumHeight(44);
        button->setStyleSheet(QStringLiteral("QPushButton { text-align: left; padding: 0 12px; border: none;"
                                             " border-radius: 8px; font-size: 14px; }"
                                             "QPushButton:hover { background: #EEF3FB; }"
                                             "QPushButton:disabled { color: #9AA3AF; }"));
        QObject::connect(button, &QPushButton::clicked, dialog, [dialog, answer] { dialog->done(answer); });
        column->addWidget(button);
    };
    // Merging whole documents needs two of them, while merging pages can work within one: with a
    // single saved document, this option is enabled for pages and disabled for whole files. The
    // answers 2 and 3 stay clear of QDialog's own results, 0 for rejected and 1 for accepted.
    option(pages ? "home.mergePagesSaved" : "home.mergeSaved", documents >= (pages ? 1 : 2), 2);
    option("home.chooseFiles", true, 3);
    auto asking = awaitDialog(dialog);
    const int answer = co_await asking;
    if (dialog) dialog->deleteLater();
    if (answer == 2) co_return MergeSource::saved;
    if (answer == 3) co_return MergeSource::files;
    // A dismissed dialog, or one destroyed along with the page, ends here as no choice.
    co_return std::nullopt;
}

}  // namespace

// The question is asked outside the busy guard, so a busy page is refused at the start, and the
// chosen merge enters the guard only after the answer.
QCoro::Task<void> LibraryActions::_chooseMergeSource(LibraryPage& page, bool pages) {
    if (page.isBusy()) co_return;
    auto self = shared_from_this();
    ContinuationGuard current = pageGuard(page);
    auto asking = askMergeSource(page, pages);
    const std::optional<MergeSource> source = co_await asking;
    if (!source || !current) co_return;
    if (*source == MergeSource::saved) {
        busy(page, [self, pages](LibraryPage& on) {
            // The documents are read when the merge starts, not when the dialog opened, so changes
            // made in the meantime are included.
            QList<LibraryDocument> all = on.repository().documents();
            return pages ? self->_mergeSelectedPagesUsing(on, std::move(all)) : self->_mergeWholeUsing(on, std::move(all));
        });
    } else {
        busy(page, [self, pages](LibraryPage& on) { return pages ? self->_mergeFromFiles(on) : self->_mergeWholeFiles(on); });
    }
}

// Imports the picked PDFs one after another and returns their documents in the order picked. The
// list is empty when the picker was cancelled and also when the page has gone, so callers have to
// test their own guard to tell the two apart.
QCoro::Task<QList<LibraryDocument>> LibraryActions::importPickedFiles(LibraryPage& page) {
    ContinuationGuard current = pageGuard(page);
    auto picking = pickFiles(page, FileTypeGroup{QStringLiteral("PDF"), {QStringLiteral("pdf")}, {}, {}}, true);
    const QStringList files = co_await picking;
    QList<LibraryDocument> documents;
    if (!current) co_return documents;
    DocumentRepository& repository = page.repository();
    for (const QString& path : files) {
        LibraryImportOptions options;
        options.origin = LibraryChangeOrigin::tool;
        auto importing = repository.importStream(ByteSource::file(path), QFileInfo(path).fileName(), options);
        const LibraryDocument document = co_await importing;
        // The returned list is emptied so that no merge goes on without a page; files already
        // imported are not taken out of the library.
        if (!current) co_return QList<LibraryDocument>{};
        // An import may return a document that is already in the list, and it is then kept once.
        // Two picks that end in the same id count as one document for the merge.
        const bool known = std::any_of(documents.begin(), documents.end(),
                                       [&](const LibraryDocument& entry) { return entry.id() == document.id(); });
        if (!known) documents.append(document);
    }
    co_return documents;
}

QCoro::Task<void> LibraryActions::_mergeWholeFiles(LibraryPage& page) {
    auto self = shared_from_this();
    ContinuationGuard current = pageGuard(page);
    auto importing = importPickedFiles(page);
    const QList<LibraryDocument> documents = co_await importing;
    if (!current || documents.isEmpty()) co_return;
    // Counts distinct documents, not picked files. None ends silently above, one shows the notice
    // that two are needed, and two or more go on to the merge.
    if (documents.size() >= 2) {
        auto merging = _mergeWholeUsing(page, documents);
        co_await merging;
    } else {
        SnackBarHost::of(&page).show(quorvel::tr(&page, "home.mergeNeedTwo"));
    }
}

QCoro::Task<void> LibraryActions::_mergeFromFiles(LibraryPage& page) {
    auto self = shared_from_this();
    ContinuationGuard current = pageGuard(page);
    auto importing = importPickedFiles(page);
    const QList<LibraryDocument> documents = co_await importing;
    if (!current) co_return;
    // An empty list needs no test here, because the callee returns on it at once. One document is
    // enough, since its pages can be chosen separately.
    auto merging = _mergeSelectedPagesUsing(page, documents);
    co_await merging;
}

QCoro::Task<void> LibraryActions::importAndOpen(LibraryPage& page, QString workingFolder, QString output, QString name) {
    // Runs after the merge wrote `output`; the folder goes whatever happens.
    ContinuationGuard current = pageGuard(page);
    std::exception_ptr failure;
    std::optional<LibraryDocument> merged;
    try {
        LibraryImportOptions options;
        options.origin = LibraryChangeOrigin::user;
        // The check is handed to the import to run before it commits. If it throws, the error is
        // caught below like any other import failure, the working folder is removed and the error
        // is rethrown.
        options.beforeCommit = sameAccessAs(page.repository());
        auto importing = page.repository().importStream(ByteSource::file(output), safePdfFilename(name), options);
        merged = co_await importing;
    } catch (...) {
        failure = std::current_exception();
    }
    // The import has finished reading the merged file by now. Deleting before the rethrow covers
    // the failing path with the same call.
    removeWorkingFolder(workingFolder);
    if (failure) std::rethrow_exception(failure);
    // When the page has gone the merged document stays in the library and simply is not opened.
    // Past the rethrow above, merged is certain to hold a value.
    if (!current) co_return;
    auto opening = _open(page, *merged);
    co_await opening;
}

QCoro::Task<void> LibraryActions::_mergeWholeUsing(LibraryPage& page, QList<LibraryDocument> documents) {
    if (documents.size() < 2) co_return;
    auto self = shared_from_this();
    ContinuationGuard current = pageGuard(page);
    auto asking = askMergeRequest(&page, documents);
    const std::optional<MergeRequest> request = co_await asking;
    if (!request || !current) co_return;
    // Created after the dialog, so a cancelled merge leaves nothing on disk.
    const QString folder = makeWorkingFolder(QStringLiteral("calvenore-unir-"));
    const QString output = QDir(folder).filePath(QStringLiteral("unido.pdf"));
    QList<QString> paths;
    // The paths follow the list in the request, not the one passed in, so the order and selection
    // returned by the dialog decide the merged file. They are resolved before the merge suspends,
    // while the page can still be used.
    for (const LibraryDocument& document : request->documents) paths.append(page.repository().documentPath(document));
    std::exception_ptr failure;
    try {
        PdfPageOperations operations;
        auto merging = operations.merge({output, paths});
        co_await merging;
    } catch (...) {
        failure = std::current_exception();
    }
    // Exactly one place removes the folder: this branch on a failed merge or a departed page,
    // otherwise importAndOpen, which takes the folder over.
    if (failure || !current) {
        removeWorkingFolder(folder);
        if (failure) std::rethrow_exception(failure);
        co_return;
    }
    auto importing = importAndOpen(page, folder, output, request->name);
    co_await importing;
}

QCoro::Task<void> LibraryActions::_mergeSelectedPagesUsing(LibraryPage& page, QList<LibraryDocument> documents) {
    if (documents.isEmpty()) co_return;
    auto self = shared_from_this();
    ContinuationGuard current = pageGuard(page);
    // The dialog keeps the path lookup and calls it while the flow is suspended, so the repository
    // is held weakly; once it has gone, the lookup returns an empty path.
    QPointer<DocumentRepository> repository(&page.repository());
    auto asking = askPageMergeRequest(&page, documents, [repository](const LibraryDocument& document) {
        return repository ? repository->documentPath(document) : QString();
    });
    const std::optional<PageMergeRequest> request = co_await asking;
    if (!request || !current) co_return;
    const QString folder = makeWorkingFolder(QStringLiteral("calvenore-paginas-"));
    const QString output = QDir(folder).filePath(QStringLiteral("paginas-unidas.pdf"));
    std::exception_ptr failure;
    try {
        PdfPageOperations operations;
        auto merging = operations.mergeSelectedPages({output, request->selections});
        co_await merging;
    } catch (...) {
        failure = std::current_exception();
    }
    // Same handover as in _mergeWholeUsing: the folder is removed here unless importAndOpen
    // receives it.
    if (failure || !current) {
        removeWorkingFolder(folder);
        if (failure) std::rethrow_exception(failure);
        co_return;
    }
    auto importing = importAndOpen(page, folder, output, request->name);
    co_await importing;
}

// ---- the page's record ----

QWidget* makeQuickActionCards(LibraryPage& page, std::shared_ptr<LibraryActions> actions) {
    // The cards hold the actions weakly, so a card still on screen does not keep LibraryActions
    // alive.
    std::weak_ptr<LibraryActions> weak = actions;
    QPointer<LibraryPage> held(&page);
    // Captures references, which is sound only because it is called while the cards are being
    // built; the callbacks it produces hold weak references.
    const auto busyAction = [&actions, &page](LibraryActions::PageAction action) {
        return actions->busyCallback(page, std::move(action));
    };
    const auto merge = [weak, held](bool pages) {
        return [weak, held, pages] {
            // The merge cards do not go through busyCallback, because _chooseMergeSource tests for
            // a busy page itself and enters the guard after its dialog. The returned task is
            // dropped; a QCoro task starts at once and runs on without its handle.
            if (auto self = weak.lock(); self && held) self->_chooseMergeSource(*held, pages);
        };
    };
    std::vector<QuickActionCards::Card> cards{
        {"home.openPdf", "home.openDescription", ToolGlyph::openFile, QColor::fromRgba(0xFF2956A3),
         busyAction([](LibraryActions& self, LibraryPage& on) { return self._importPdf(on); })},
        {"home.scan", "home.scanDescription", ToolGlyph::scanner, QColor::fromRgba(0xFF0F8A7E),
         busyAction([](LibraryActions& self, LibraryPage& on) { return self._scanPdf(on); })},
        {"home.convertFiles", "home.convertDescription", ToolGlyph::swapArrows, QColor::fromRgba(0xFFC6672F),
         [weak, held] {
             if (auto self = weak.lock(); self && held) self->_openTools(*held);
         }},
        {"home.mergePdf", "home.mergeDescription", ToolGlyph::merge, QColor::fromRgba(0xFF7A4DC2), merge(false)},
        {"home.mergePages", "home.mergePagesDescription", ToolGlyph::addToLibrary, QColor::fromRgba(0xFFB84643),
         merge(true)},
    };
    auto* widget = new QuickActionCards(std::move(cards));
    // The widget is the connection's context object, so Qt ends the connection when the cards are
    // destroyed, even if the page lives on.
    QObject::connect(&page, &LibraryPage::refreshed, widget, [widget, held] {
        if (held) widget->setCardsEnabled(!held->isBusy());
    });
    return widget;
}

void openVaultPage(LibraryPage& page, VaultPageArguments arguments, VaultPageEnvironment environment) {
    Navigator* navigator = Navigator::of(&page);
    if (!navigator) return;
    // Has to come before the push, which moves the environment into the new page.
    configureAccountVault(&page, environment);
    // The moved item left the library inside the Vault's own flow; the page's result
    // is for callers that keep a copy of their own (the reader's tabs).
    auto pushing = navigator->push(new VaultPage(page.repository(), std::move(arguments), std::move(environment)),
                                   QStringLiteral("/vault"));
    Q_UNUSED(pushing);
}

QCoro::Task<void> saveScanInVault(LibraryPage& page, QByteArrayView scannedPdf, QString scanName) {
    VaultPageArguments arguments;
    // The parameter is only a view of someone else's buffer, so the bytes go into an owning object
    // before the Vault page, which can outlive that buffer, receives them. The task completes when
    // the page has been pushed, not when the scan has been saved.
    arguments.scanBytes = SecretBytes::copyOf(scannedPdf);
    arguments.scanName = std::move(scanName);
    openVaultPage(page, std::move(arguments));
    co_return;
}

// Each closure that needs the actions holds them strongly, so the returned record and its copies
// are what keep this object alive. The object does not store the record, which avoids a reference
// cycle.
LibraryPageActions LibraryActions::pageActions() {
    std::shared_ptr<LibraryActions> self = shared_from_this();
    LibraryPageActions actions;
    actions.openPreviews = [self](LibraryPage& page, std::vector<std::shared_ptr<MacOSPdfPreview>> previews) {
        return self->_openPreviews(page, std::move(previews));
    };
    actions.open = [self](LibraryPage& page, LibraryDocument document) {
        QPointer<LibraryPage> held(&page);
        // The lambda captures nothing and takes its data as parameters, which a coroutine copies
        // into its frame; captures would die with the temporary closure at the first suspension.
        // The returned task is dropped, so errors are shown here instead of being thrown.
        [](std::shared_ptr<LibraryActions> self, QPointer<LibraryPage> held, LibraryDocument document) -> QCoro::Task<void> {
            if (!held) co_return;
            try {
                auto opening = self->_open(*held, std::move(document));
                co_await opening;
            } catch (...) {
                if (held) held->_showError(std::current_exception());
            }
        }(self, held, std::move(document));
    };
    actions.remove = [self](LibraryPage& page, LibraryDocument document) { self->_remove(page, std::move(document)); };
    // The Vault page scans with the library's scanner.
    const auto vaultEnvironment = [self] {
        // A new environment is made for each opening, because openVaultPage moves it into the
        // page.
        VaultPageEnvironment environment;
        environment.scanner = self->options_.scanner;
        return environment;
    };
    actions.openVault = [vaultEnvironment](LibraryPage& page) { openVaultPage(page, {}, vaultEnvironment()); };
    actions.moveToVault = [vaultEnvironment](LibraryPage& page, LibraryDocument document) -> QCoro::Task<void> {
        VaultPageArguments arguments;
        // Only the id travels to the Vault page, which carries out the move. The task ends once
        // the page is pushed, so its completion does not mean that the document has left the
        // library.
        arguments.libraryDocumentId = document.id();
        openVaultPage(page, std::move(arguments), vaultEnvironment());
        co_return;
    };
    actions.moveFolderToVault = [vaultEnvironment](LibraryPage& page, LibraryFolder folder) -> QCoro::Task<void> {
        VaultPageArguments arguments;
        // As with a document, only the folder's id is passed on and completion means that the page
        // was opened.
        arguments.libraryFolderId = folder.id();
        openVaultPage(page, std::move(arguments), vaultEnvironment());
        co_return;
    };
    actions.openTools = [self](LibraryPage& page) { self->_openTools(page); };
    actions.importPdf = [self](LibraryPage& page) { return self->_importPdf(page); };
    actions.importOfficeAsPdf = [self](LibraryPage& page) { return self->_convertOfficeAsPdf(page); };
    actions.openExample = [self](LibraryPage& page) { return self->_openExample(page); };
    actions.print = [self](LibraryPage& page, LibraryDocument document) {
        return self->_printDocument(page, std::move(document));
    };
    actions.share = [self](LibraryPage& page, LibraryDocument document) {
        return self->_shareDocument(page, std::move(document));
    };
    actions.quickActions = [self](LibraryPage& page) { return makeQuickActionCards(page, self); };
    return actions;
}

LibraryPageActions makeLibraryPageActions(LibraryActionsOptions options) {
    // The object must belong to a shared_ptr before pageActions is called, since shared_from_this
    // throws otherwise. This temporary pointer ends with the statement, and the closures carry the
    // ownership on.
    return std::make_shared<LibraryActions>(std::move(options))->pageActions();
}

}  // namespace quorvel
