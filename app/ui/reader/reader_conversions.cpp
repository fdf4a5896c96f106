/*
 * Runs a tab's conversions as coroutines: PDF to Excel, Word or page images, and Word files or
 * images to PDF. A command checks `mayStart`, marks the tab as exporting, and converts into a
 * temporary folder. The result then goes to a preview dialog that can save it, to Word, or through
 * `stageAndOpen` into a new preview tab. The page can close at any suspension, so a guard is
 * tested after waiting and before the object's members are used again. Working folders are removed
 * at the end of a command, except the one holding a document opened in Word.
 */
#include "app/ui/reader/reader_conversions.h"

#include <QDir>
#include <QFileInfo>
#include <QPointer>
#include <QCoroTimer>
#include <sys/stat.h>

#include "app/conversion/image_pdf_converter.h"
#include "app/conversion/pdf_to_docx.h"
#include "app/conversion/zip_file_reader.h"
#include "app/core/background.h"
#include "app/core/date_time.h"
#include "app/core/errors.h"
#include "app/core/liveness.h"
#include "app/core/new_file_write.h"
#include "app/core/safe_pdf_filename.h"
#include "app/l10n/app_strings.h"
#include "app/platform/dialog_wait.h"
#include "app/platform/temporary_directory.h"
#include "app/ui/reader/conversion_preview_dialogs.h"
#include "app/ui/shell/conversion_messages.h"
#include "app/ui/shell/platform_scope.h"

namespace quorvel {

namespace {

// An empty name means no folder was made, as after a cancelled picker. A failed removal is
// swallowed so that it does not replace the conversion's own outcome.
void removeWorkingFolder(const QString& folder) {
    if (folder.isEmpty()) return;
    try {
        removeTreeNoFollow(folder);
    } catch (const FileSystemError&) {
    }
}

// The safe name without its ".pdf".
QString withoutPdfExtension(const QString& safeName) { return safeName.chopped(4); }

// Removes the "preview-" folders (never links, never plain files) of `directory` last
// changed before `cutoff` (seconds since the epoch). A failure on one entry is skipped.
void pruneWordPreviews(const QString& directory, std::int64_t cutoff) {
    const QStringList names = QDir(directory).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden |
                                                        QDir::System);
    for (const QString& name : names) {
        if (!name.startsWith(QLatin1String("preview-"))) continue;
        // `lstat` describes a link itself and not its target, so a link to a folder fails the
        // directory test below and is left alone.
        struct stat status {};
        if (::lstat(QFile::encodeName(QDir(directory).filePath(name)).constData(), &status) != 0) continue;
        // The cutoff itself is kept: with a cutoff of 1000, a folder changed at 1000 stays and one
        // changed at 999 goes.
        if (!S_ISDIR(status.st_mode) || status.st_mtime >= cutoff) continue;
        try {
            removeTreeNoFollow(QDir(directory).filePath(name));
        } catch (const FileSystemError&) {
        }
    }
}

}  // namespace

// The page must already have a platform scope, because the clock is taken from it here. As parent,
// the page also owns this object.
ReaderConversions::ReaderConversions(QWidget* page, ReaderConversionHooks hooks)
    : QObject(page), page_(page), hooks_(std::move(hooks)), clock_(*PlatformScope::of(page).clock) {
    wordOpenTimer_ = new ClockTimer(clock_, this);
    connect(wordOpenTimer_, &ClockTimer::timeout, this, [this] {
        // Clears the status only while it is still the "opened" message; text set since by another
        // run is left standing.
        if (page_ && wordProgressMessage_ == wordOpenedMessage_) setWordProgress(std::nullopt);
    });
}

ReaderConversions::~ReaderConversions() = default;

// Replaces both the flag and the progress text, so passing `std::nullopt` erases the text even
// while `exporting` stays true. The Word message is kept.
void ReaderConversions::setState(bool exporting, std::optional<QString> progress) {
    exporting_ = exporting;
    progressMessage_ = std::move(progress);
    announce();
}

void ReaderConversions::setWordProgress(std::optional<QString> message) {
    wordProgressMessage_ = std::move(message);
    announce();
}

// Sends the three values together each time, so a caller may change several members first and
// announce once.
void ReaderConversions::announce() {
    if (hooks_.stateChanged) hooks_.stateChanged(exporting_, progressMessage_, wordProgressMessage_);
    emit changed();
}

// Has to be asked before the command sets `exporting_`, which would make it refuse its own run. A
// missing `busy` hook counts as not busy.
bool ReaderConversions::mayStart() const { return page_ && !exporting_ && !(hooks_.busy && hooks_.busy()); }

QString ReaderConversions::documentSafeName() const {
    // Dropping four characters relies on the safe name ending in ".pdf": "informe.pdf" gives
    // "informe".
    return withoutPdfExtension(safePdfFilename(hooks_.documentName()));
}

// Hands a finished PDF to the workspace as a preview. The preview rests on a staged copy because
// the callers delete their working folder as soon as this returns.
QCoro::Task<void> ReaderConversions::stageAndOpen(QString path, std::optional<QString> displayName) {
    // Both outlive this object: the clock is the platform's, the guard watches the tab.
    Clock& clock = clock_;
    ContinuationGuard shown(page_);
    auto staging = stageMacOSPdfPreview(path, displayName);
    std::shared_ptr<MacOSPdfPreview> preview = co_await staging;
    std::exception_ptr failure;
    if (!shown) {
        // The tab closed while the copy was staged: no tab takes it.
        auto disposing = preview->dispose(clock);
        co_await disposing;
        co_return;
    }
    try {
        // The hook's closure must outlive this tab while it runs.
        const auto open = hooks_.openPreviews;
        auto opening = open({preview});
        co_await opening;
    } catch (...) {
        // Kept for later because `co_await` is not allowed inside a catch handler, and disposing
        // of the preview has to wait. The failure is then rethrown for the command to show.
        failure = std::current_exception();
    }
    if (failure) {
        auto disposing = preview->dispose(clock);
        co_await disposing;
        std::rethrow_exception(failure);
    }
}

// ---- PDF to Excel ----

QCoro::Task<void> ReaderConversions::_exportOffice() {
    if (!mayStart()) co_return;
    ContinuationGuard shown(page_);
    setState(true, quorvel::tr(page_, "reader.convertingPdfExcel"));
    QString folder;
    try {
        folder = makeWorkingFolder(QStringLiteral("calvenore-convertir-"));
        PdfToXlsxConverter converter;
        auto converting =
            converter.convertWithPreview({hooks_.sourcePath(), QDir(folder).filePath(QStringLiteral("convertido.xlsx"))});
        PdfToXlsxResult result = co_await converting;
        if (shown) {
            // Drops the progress text but stays exporting while the preview is open, so `mayStart`
            // refuses a second conversion meanwhile.
            setState(true, std::nullopt);
            auto previewing = _showExcelPreview(std::move(result.tables), documentSafeName() + QStringLiteral(".xlsx"),
                                                result.file);
            const bool saved = co_await previewing;
            if (saved && shown) {
                // Lines of cells no table holds: the workbook is not the whole
                // document, and the user has to know before relying on it.
                const std::vector<int>& left = result.pagesWithWordsLeftOut;
                hooks_.showMessage(left.empty() ? quorvel::tr(page_, "reader.editableExcelSaved")
                                                : excelWordsLeftOutMessage(page_, left));
            }
        }
    } catch (...) {
        if (shown) hooks_.showError(std::current_exception());
    }
    // Must follow the preview, whose save copies from this folder. It uses only a local name, so
    // it also runs when the tab has closed.
    removeWorkingFolder(folder);
    if (!shown) co_return;
    // Reset directly, without an announcement, because `setState` on the next line reports the
    // Word message too.
    wordProgressMessage_.reset();
    setState(false, std::nullopt);
}

QCoro::Task<bool> ReaderConversions::_showExcelPreview(std::vector<PdfPageTable> tables, QString suggestedName,
                                                       QString convertedPath) {
    // Without tables there is no dialog, and the caller sees the same answer as for a cancel.
    if (tables.empty() || !page_) co_return false;
    QPointer<ReaderConversions> self(this);
    QPointer<ExcelPreviewDialog> dialog = new ExcelPreviewDialog(
        std::move(tables),
        [self, suggestedName, convertedPath]() -> QCoro::Task<bool> {
            // The dialog holds this callback, so it checks that the conversions object still
            // exists before using it.
            if (!self) co_return false;
            auto saving = self->_saveConvertedFile(QStringLiteral("xlsx"), suggestedName, convertedPath,
                                                   QStringLiteral("Excel"));
            const bool saved = co_await saving;
            co_return saved;
        },
        page_);
    auto asking = awaitDialog(dialog);
    const int answer = co_await asking;
    // The dialog is a child of the page and may have been destroyed with it during the wait; the
    // guarded pointer is then null.
    if (dialog) dialog->deleteLater();
    co_return answer == QDialog::Accepted;
}

// Has three outcomes: true once the copy is complete, false when the picker is cancelled or the
// tab closes, and an exception for a wrong extension or a failed copy, which the dialog displays
// while staying open.
QCoro::Task<bool> ReaderConversions::_saveConvertedFile(QString extension, QString suggestedName, QString convertedPath,
                                                        QString typeLabel) {
    if (!page_) co_return false;
    const PlatformServices services = PlatformScope::of(page_);
    ContinuationGuard shown(page_);
    SaveFileOptions options;
    options.suggestedName = suggestedName;
    options.types = {FileTypeGroup{typeLabel, {extension}, {}, {}}};
    auto picking = services.fileDialogs->pickSaveLocation(page_, options);
    const std::optional<QString> chosen = co_await picking;
    if (!chosen || !shown) co_return false;
    // Only the chosen name is lowercased, so `extension` must be passed in lower case. For "xlsx",
    // "Informe.XLSX" passes and "Informe.xls" is refused.
    if (!chosen->toLower().endsWith(QLatin1Char('.') + extension))
        throw FormatError(trArgs(page_, "reader.excelNameExtension", {{QStringLiteral("extension"), extension}}));
    // The user agreed to replace what is there: a complete copy is renamed over it.
    const QString source = convertedPath;
    const QString target = *chosen;
    // The paths are captured by value, so the background work touches neither this object nor the
    // page.
    auto copying = inBackground([source, target] { copyReplacingChosenFile(source, target); });
    co_await copying;
    co_return true;
}

// ---- PDF to Word ----

QCoro::Task<void> ReaderConversions::_openPdfInWord() {
    if (!mayStart()) co_return;
    // A repeat soon after a successful opening only shows the last message again, without a new
    // conversion. The timer from that opening is still running and will clear it.
    if (lastWordOpenAt_ && clock_.now() - *lastWordOpenAt_ < kWordRepeatWindow) {
        setWordProgress(wordOpenedMessage_);
        co_return;
    }
    wordOpenTimer_->stop();
    ContinuationGuard shown(page_);
    // Set directly so that the `setWordProgress` call below announces the busy flag and the text
    // together.
    exporting_ = true;
    setWordProgress(quorvel::tr(page_, "reader.convertingPdfWord"));
    const QString source = hooks_.sourcePath();
    bool opened = false;
    try {
        setWordProgress(quorvel::tr(page_, "reader.creatingWord"));
        auto preparing = _prepareWordPreview(source);
        const QString docx = co_await preparing;
        // Leaves without resetting the flags, since the tab that would show them is gone.
        if (!shown) co_return;
        setWordProgress(quorvel::tr(page_, kOpeningWordStep));
        // Let the status show before the desktop's handler starts.
        auto yielding = QCoro::sleepFor(std::chrono::milliseconds(0));
        co_await yielding;
        if (!shown) co_return;
        auto opening = openDocxInWord(docx, hooks_.officeBackend);
        const DocxOpened by = co_await opening;
        // The desktop may take its time: the tab may have closed meanwhile.
        if (!shown) co_return;
        opened = true;
        // Recorded only after a successful opening, so a failed attempt can be repeated at once.
        lastWordOpenAt_ = clock_.now();
        // Handed to the desktop, the document opens in a program of its own, maybe
        // much later: the page says where it went.
        if (!by.byDesktop) {
            wordOpenedMessage_ = quorvel::tr(page_, "reader.wordAlreadyOpening");
        } else if (by.program.isEmpty()) {
            wordOpenedMessage_ = quorvel::tr(page_, "reader.wordHandedToDesktop");
        } else {
            wordOpenedMessage_ = trArgs(page_, "reader.wordHandedTo", {{QStringLiteral("program"), by.program}});
        }
    } catch (...) {
        if (shown) hooks_.showError(std::current_exception());
    }
    if (!shown) co_return;
    exporting_ = false;
    if (opened) {
        setWordProgress(wordOpenedMessage_);
        // The message stays as long as repeats are held back; after a failure it is cleared at
        // once instead.
        wordOpenTimer_->start(kWordRepeatWindow);
    } else {
        setWordProgress(std::nullopt);
    }
}

// Returns the path of the new document and leaves its folder in place, because the program opening
// the file still needs it. Old folders are pruned at the start of a later call; only a failed
// conversion removes its own.
QCoro::Task<QString> ReaderConversions::_prepareWordPreview(QString sourcePath) {
    const QString directory = QDir(getAppTemporaryDirectory()).filePath(QStringLiteral("word-previews"));
    if (!QDir().mkpath(directory)) throw FileSystemError(QStringLiteral("No se pudo crear la carpeta temporal"), directory);
    // File times are in seconds, so the microseconds are divided first: 1,700,000,000,000,000
    // becomes 1,700,000,000.
    pruneWordPreviews(directory, DateTime::nowMicrosecondsSinceEpoch() / 1'000'000 - kWordPreviewMaximumAgeSeconds);
    // The last part of this prefix has to stay "preview-", the start `pruneWordPreviews` looks
    // for; under another name the folders would pile up.
    const QString folder = makeWorkingFolder(QStringLiteral("word-previews/preview-"));
    const QString output = QDir(folder).filePath(documentSafeName() + QStringLiteral(".docx"));
    QPointer<QWidget> page = page_;
    std::exception_ptr failure;
    try {
        PdfToDocxConverter converter;
        PdfToDocxConverter::ConvertArguments arguments;
        // Lets the converter ask whether the page still exists. It captures a guarded pointer and
        // not `this`, which may be gone by then.
        arguments.canContinue = [page] { return !page.isNull(); };
        arguments.outputPath = output;
        arguments.sourcePath = sourcePath;
        auto converting = converter.convert(arguments);
        co_await converting;
    } catch (...) {
        failure = std::current_exception();
    }
    if (failure) {
        removeWorkingFolder(folder);
        std::rethrow_exception(failure);
    }
    co_return output;
}

// ---- Word to PDF ----

QCoro::Task<void> ReaderConversions::_convertOfficeInput(QString format) {
    if (format != QLatin1String("docx") || !mayStart()) co_return;
    const PlatformServices services = PlatformScope::of(page_);
    ContinuationGuard shown(page_);
    // Marked as exporting before the picker opens, so no other conversion can start while the user
    // is choosing.
    setState(true, std::nullopt);
    QString folder;
    try {
        OpenFileOptions options;
        options.types = {FileTypeGroup{format.toUpper(), {format}, {}, {}}};
        auto picking = services.fileDialogs->pickFiles(page_, options);
        const QStringList files = co_await picking;
        if (!shown) co_return;
        if (!files.isEmpty()) {
            setState(true, trArgs(page_, "reader.convertingToPdf", {{QStringLiteral("source"), QStringLiteral("Word")}}));
            folder = makeWorkingFolder(QStringLiteral("pdf-quorvel-office-a-pdf-"));
            // Only the last suffix is dropped: "acta.final.docx" passes "acta.final" on to become
            // the PDF's name.
            const QString output = QDir(folder).filePath(safePdfFilename(QFileInfo(files.first()).completeBaseName()));
            OfficeToPdfConverter converter(hooks_.officeBackend);
            auto converting = converter.convert({files.first(), output});
            co_await converting;
            // When the tab closed during the conversion, the PDF is not staged and goes away with
            // the folder below.
            if (shown) {
                auto opening = stageAndOpen(output, std::nullopt);
                co_await opening;
            }
        }
    } catch (...) {
        if (shown) hooks_.showError(std::current_exception());
    }
    removeWorkingFolder(folder);
    if (shown) setState(false, std::nullopt);
}

// ---- page images ----

QCoro::Task<void> ReaderConversions::_exportImages(QString format) {
    if (!mayStart()) co_return;
    ContinuationGuard shown(page_);
    const QString label = format.toUpper();
    setState(true, trArgs(page_, "reader.convertingPdfFormat", {{QStringLiteral("format"), label}}));
    QString folder;
    try {
        folder = makeWorkingFolder(QStringLiteral("calvenore-imagenes-"));
        ImagePdfConverter converter;
        ImagePdfConverter::PdfToImagesArguments arguments;
        arguments.sourcePath = hooks_.sourcePath();
        arguments.outputPath = QDir(folder).filePath(QStringLiteral("paginas.zip"));
        // Exactly "jpg" selects JPEG and other text falls to PNG, while the label and the file
        // name repeat `format` as given.
        arguments.format = format == QLatin1String("jpg") ? PdfRasterFormat::jpeg : PdfRasterFormat::png;
        auto converting = converter.pdfToImagesZip(arguments);
        const QString zip = co_await converting;
        if (shown) {
            setState(true, std::nullopt);
            // For a document "informe" and format "jpg" this suggests "informe-jpg.zip".
            const QString suggested = documentSafeName() + QLatin1Char('-') + format + QStringLiteral(".zip");
            auto previewing = _showImagePreview(zip, label, suggested);
            const bool saved = co_await previewing;
            if (saved && shown)
                hooks_.showMessage(trArgs(page_, "reader.pagesSavedZip", {{QStringLiteral("format"), label}}));
        }
    } catch (...) {
        if (shown) hooks_.showError(std::current_exception());
    }
    removeWorkingFolder(folder);
    if (shown) setState(false, std::nullopt);
}

QCoro::Task<bool> ReaderConversions::_showImagePreview(QString zipPath, QString formatLabel, QString suggestedName) {
    // Open for as long as the dialog shows; closed when this command ends.
    auto archive = std::make_shared<ZipFileReader>(zipPath);
    // Thrown before a dialog exists, so it reaches the catch in `_exportImages` and is shown on
    // the page.
    if (archive->fileEntries().isEmpty()) throw FormatError(QStringLiteral("La conversión no produjo imágenes"));
    if (!page_) co_return false;
    QPointer<ReaderConversions> self(this);
    QPointer<ImagePreviewDialog> dialog = new ImagePreviewDialog(
        archive, formatLabel,
        [self, suggestedName, zipPath]() -> QCoro::Task<bool> {
            // The page is checked as well because the translated type label below is looked up
            // through it.
            if (!self || !self->page_) co_return false;
            auto saving = self->_saveConvertedFile(QStringLiteral("zip"), suggestedName, zipPath,
                                                   quorvel::tr(self->page_, "reader.imagesZip"));
            const bool saved = co_await saving;
            co_return saved;
        },
        page_);
    auto asking = awaitDialog(dialog);
    const int answer = co_await asking;
    if (dialog) dialog->deleteLater();
    co_return answer == QDialog::Accepted;
}

// ---- images to PDF ----

QCoro::Task<void> ReaderConversions::_convertImagesInput(QStringList extensions) {
    // The list must not be empty: its first entry names the source format in the progress text.
    if (extensions.isEmpty() || !mayStart()) co_return;
    const PlatformServices services = PlatformScope::of(page_);
    ContinuationGuard shown(page_);
    const QString defaultName = quorvel::tr(page_, "reader.mergedImagesName");
    setState(true, std::nullopt);
    QString folder;
    try {
        OpenFileOptions options;
        options.types = {FileTypeGroup{quorvel::tr(page_, "reader.images"), extensions, {}, {}}};
        options.allowMultiple = true;
        auto picking = services.fileDialogs->pickFiles(page_, options);
        const QStringList files = co_await picking;
        if (!shown) co_return;
        if (!files.isEmpty()) {
            // Only the first extension counts: "tif" shows as "TIFF", while "png" is simply
            // uppercased to "PNG".
            const QString source =
                extensions.first() == QLatin1String("tif") ? QStringLiteral("TIFF") : extensions.first().toUpper();
            setState(true, trArgs(page_, "reader.convertingToPdf", {{QStringLiteral("source"), source}}));
            folder = makeWorkingFolder(QStringLiteral("pdf-quorvel-imagen-a-pdf-"));
            // A single "foto.png" becomes "foto.pdf"; two or more images take the translated
            // default name, as no single file name fits.
            const QString name =
                files.size() == 1 ? QFileInfo(files.first()).completeBaseName() + QStringLiteral(".pdf") : defaultName;
            const QString output = QDir(folder).filePath(safePdfFilename(name));
            ImagePdfConverter converter;
            auto converting = converter.imagesToPdf({files, output});
            co_await converting;
            if (shown) {
                auto opening = stageAndOpen(output, std::nullopt);
                co_await opening;
            }
        }
    } catch (...) {
        if (shown) hooks_.showError(std::current_exception());
    }
    // Comes after `stageAndOpen` has finished, since staging reads the PDF from this folder.
    removeWorkingFolder(folder);
    if (shown) setState(false, std::nullopt);
}

}  // namespace quorvel
