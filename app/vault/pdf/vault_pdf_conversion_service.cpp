/*
 * Converts documents inside a private temporary folder and returns the result as bytes in memory.
 * The public methods choose a converter, wrap it in a common Convert function and start bytesSteps
 * or inputSteps; these prepare the folder, convert and read the output back. finishConversion
 * waits for the steps and cleans up after them through the ConversionState both share. Permission
 * is asked again after the waits, and a refusal ends as an empty result, not an exception.
 * savePreview stands apart: it writes bytes to a path chosen by the caller.
 */
#include "app/vault/pdf/vault_pdf_conversion_service.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <cerrno>
#include <exception>
#include <memory>
#include <sys/stat.h>

#include "app/conversion/conversion_exceptions.h"
#include "app/conversion/office_to_pdf.h"
#include "app/conversion/pdf_to_docx.h"
#include "app/conversion/pdf_to_xlsx.h"
#include "app/core/background.h"
#include "app/platform/temporary_directory.h"
#include "app/vault/pdf/vault_plaintext_files.h"

namespace quorvel {

namespace {

using StillAllowed = VaultPdfConversionService::StillAllowed;
using Convert = std::function<QCoro::Task<QString>(QString source, QString output)>;

const QString kWrongInput = QStringLiteral("Selecciona archivos del formato indicado.");
const QString kNoConvertedFile = QStringLiteral("No se pudo generar el archivo convertido");
const QString kNoPdf = QStringLiteral("No se pudo generar el PDF");
const QString kNoPreview = QStringLiteral("No se pudo generar la vista previa PDF.");
const QString kTargetExists = QStringLiteral("El archivo de destino ya existe; elegí otro nombre");

// Shared by every service object in the process: prepareFolder adds, finishConversion removes, and
// removeStaleConversions reads it to leave running conversions alone.
QSet<QString>& activeFolders() {
    // Touched on the event loop only.
    static QSet<QString> folders;
    return folders;
}

QString folderPrefix() { return QString::fromLatin1(VaultPdfConversionService::kFolderPrefix); }

// These formats take exactly one input file and go to the office converter; the remaining ones
// take a list of images.
bool isOfficeFormat(VaultInputConversionFormat format) {
    return format == VaultInputConversionFormat::wordToPdf || format == VaultInputConversionFormat::excelToPdf ||
           format == VaultInputConversionFormat::pptToPdf;
}

// Removes the stale folders one by one, each only if no conversion took it up
// meanwhile.
QCoro::Task<void> removeStaleConversions(QString directory) {
    // Lists without the in-use set, which a worker must not read. The loop checks each folder on
    // the event loop just before its removal, when the answer is current.
    auto listing = inBackground([directory] { return vault_plaintext::staleFolders(directory, folderPrefix(), {}); });
    const QStringList candidates = co_await listing;
    for (const QString& folder : candidates) {
        if (activeFolders().contains(folder)) continue;
        auto removing = inBackground([folder] { return vault_plaintext::wipeAndRemoveFolder(folder); });
        const bool removed = co_await removing;
        // The first folder that cannot be removed ends the sweep. As prepareFolder sweeps before
        // it makes its own folder, this also fails the conversion that was about to start.
        if (!removed) throw VaultConversionCleanupException(folder);
    }
}

// What one conversion holds that must be cleaned up however it ends.
struct ConversionState {
    // Asked again after waits. Once it answers false the steps return none, and finishConversion
    // does the cleaning up.
    StillAllowed allowed;
    // Set once made; in the set of folders in use while set.
    QString folder;
    // The copy of the caller's bytes, for conversions of bytes.
    std::shared_ptr<SecretBytes> input;
};

// The converter's output, read whole; missing, not a regular file or empty:
// FileSystemError `missing` with its path and no system error, for the conversion
// failed: no file the user chose went missing.
std::shared_ptr<SecretBytes> readOutput(const QString& output, const QString& missing) {
    struct stat info {};
    // lstat does not follow links, so a symbolic link left at the output path counts as no regular
    // file and is refused.
    if (::lstat(QFile::encodeName(output).constData(), &info) != 0 || !S_ISREG(info.st_mode) || info.st_size == 0)
        throw FileSystemError(missing, output);
    auto bytes = std::make_shared<SecretBytes>(vault_plaintext::readFile(output));
    // Repeats the check on the bytes actually read, as the file could have been emptied since
    // lstat looked at it.
    if (bytes->empty()) throw FileSystemError(missing, output);
    return bytes;
}

// Runs the steps, then wipes the input copy and removes the folder on every path. A
// folder that cannot be removed replaces the result or the earlier failure.
QCoro::Task<std::optional<SecretBytes>> finishConversion(std::shared_ptr<ConversionState> state,
                                                         QCoro::Task<std::optional<SecretBytes>> steps) {
    std::optional<SecretBytes> result;
    std::exception_ptr failure;
    try {
        // A QCoro task starts running when it is called, so the steps may already be under way or
        // finished here. Owning the task in this frame keeps their outcome until it is collected,
        // and an exception from them surfaces at this line.
        result = co_await steps;
    } catch (...) {
        failure = std::current_exception();
    }
    // Absent for conversions that read the user's files in place. Wiping has to wait until the
    // steps have ended, because their worker reads this same buffer.
    if (state->input) state->input->wipe();
    // Still empty when the steps stopped or failed before making a folder.
    if (!state->folder.isEmpty()) {
        const QString folder = state->folder;
        auto removing = inBackground([folder] { return vault_plaintext::wipeAndRemoveFolder(folder); });
        const bool removed = co_await removing;
        // Also done when the removal failed: a folder left in the set would be skipped by later
        // sweeps, and they are what tries again.
        activeFolders().remove(folder);
        if (!removed) {
            // The converted document is plaintext too, and the exception means nobody will receive
            // it.
            if (result) result->wipe();
            throw VaultConversionCleanupException(folder);
        }
    }
    if (failure) std::rethrow_exception(failure);
    co_return result;
}

// Cleans up stale folders, then makes this conversion's folder. False when the
// caller stopped allowing it on the way.
QCoro::Task<bool> prepareFolder(std::shared_ptr<ConversionState> state, std::function<QString()> temporaryDirectory) {
    // The directory function is called once for the sweep and again after the wait, with
    // permission asked in between and after.
    auto cleaning = removeStaleConversions(temporaryDirectory());
    co_await cleaning;
    if (!state->allowed()) co_return false;
    const QString directory = temporaryDirectory();
    if (!state->allowed()) co_return false;
    // No wait may come between making the folder and registering it; a sweep from another
    // conversion could otherwise remove it as stale.
    state->folder = vault_plaintext::makeFolder(directory, folderPrefix());
    activeFolders().insert(state->folder);
    // False can be returned with the folder already made. It is recorded in the state, so
    // finishConversion still removes it.
    co_return state->allowed();
}

// Writes the input to the folder, converts it there and reads the output back, asking for
// permission between these stages. It never cleans the folder itself: returning or throwing is
// enough, as finishConversion handles both.
QCoro::Task<std::optional<SecretBytes>> bytesSteps(std::shared_ptr<ConversionState> state,
                                                   std::function<QString()> temporaryDirectory, QString inputExtension,
                                                   QString outputExtension, Convert convert, bool wordPreview) {
    auto preparing = prepareFolder(state, temporaryDirectory);
    if (!co_await preparing) co_return std::nullopt;

    // For a PDF turned into Word the pair is "source.pdf" and "converted.docx". The fixed names
    // keep the document's own name off the disk.
    const QString source = state->folder + QStringLiteral("/source.") + inputExtension;
    // Creation and writing are separate jobs so that permission can be asked between them; if it
    // is withdrawn there, the file is still empty.
    auto creating = inBackground([source] { return vault_plaintext::createFile(source); });
    const std::shared_ptr<Descriptor> file = co_await creating;
    if (!state->allowed()) co_return std::nullopt;
    auto writing = inBackground([file, input = state->input, source] {
        vault_plaintext::writeFlushed(*file, input->view(), source);
        // Closed before the converter opens the file by its path.
        file->close();
    });
    co_await writing;
    if (!state->allowed()) co_return std::nullopt;

    const QString output = state->folder + QStringLiteral("/converted.") + outputExtension;
    bool stopped = false;
    try {
        auto converting = convert(source, output);
        // The path the converter returns is not used; readOutput checks the one it was given.
        co_await converting;
    } catch (const PdfToDocxConversionException& error) {
        // The DOCX converter asks the same question between its steps.
        if (error.code() != PdfToDocxErrorCode::cancelled || state->allowed()) throw;
        // Reached only when the converter reports cancellation and permission is indeed gone. A
        // cancellation while still allowed, or another error code, has been rethrown as a real
        // failure.
        stopped = true;
    }
    // stopped is tested on its own so that an abandoned output is not read even if permission were
    // to answer true again.
    if (stopped || !state->allowed()) co_return std::nullopt;

    auto reading = inBackground([output] { return readOutput(output, kNoConvertedFile); });
    const std::shared_ptr<SecretBytes> read = co_await reading;
    if (!state->allowed()) {
        // Withdrawn after the read: the bytes are wiped here, as finishConversion sees only the
        // returned result.
        read->wipe();
        co_return std::nullopt;
    }
    // "%PDF-" is five bytes, so a four-byte "%PDF" fails on size and a ZIP file, which starts with
    // "PK", fails on content. Other conversions skip this test.
    if (wordPreview && (read->size() < 5 || !read->view().startsWith("%PDF-"))) {
        read->wipe();
        throw FormatError(kNoPreview);
    }
    std::optional<SecretBytes> result(std::move(*read));
    co_return result;
}

// The variant for files the user picked: no source is written to the folder, and the converter
// reads the originals. The empty source argument below is ignored by both functions
// convertInputToPdf builds.
QCoro::Task<std::optional<SecretBytes>> inputSteps(std::shared_ptr<ConversionState> state,
                                                   std::function<QString()> temporaryDirectory, Convert convert) {
    // The first time permission is asked on this path, since convertInputToPdf only validates its
    // arguments. A refusal here leaves no folder to remove.
    if (!state->allowed()) co_return std::nullopt;
    auto preparing = prepareFolder(state, temporaryDirectory);
    if (!co_await preparing) co_return std::nullopt;

    const QString output = state->folder + QStringLiteral("/converted.pdf");
    auto converting = convert(QString(), output);
    co_await converting;
    if (!state->allowed()) co_return std::nullopt;

    auto reading = inBackground([output] { return readOutput(output, kNoPdf); });
    const std::shared_ptr<SecretBytes> read = co_await reading;
    if (!state->allowed()) {
        // Wiped for the same reason as in bytesSteps: an empty result gives finishConversion
        // nothing to wipe.
        read->wipe();
        co_return std::nullopt;
    }
    std::optional<SecretBytes> result(std::move(*read));
    co_return result;
}

// ---- the application's converters: each owns its converter while it runs ----

QCoro::Task<QString> convertToDocx(QString source, QString output, StillAllowed canContinue) {
    const PdfToDocxConverter converter;
    PdfToDocxConverter::ConvertArguments arguments;
    // Lets the converter stop partway. Its cancelled error is what bytesSteps turns into an empty
    // result.
    arguments.canContinue = canContinue;
    arguments.outputPath = output;
    arguments.sourcePath = source;
    auto converting = converter.convert(arguments);
    co_return co_await converting;
}

QCoro::Task<PdfToXlsxResult> convertToXlsx(QString source, QString output) {
    const PdfToXlsxConverter converter;
    PdfToXlsxConverter::Arguments arguments;
    arguments.sourcePath = source;
    arguments.outputPath = output;
    auto converting = converter.convertWithPreview(arguments);
    co_return co_await converting;
}

// The workbook's file, its pages with words left out kept aside for the caller.
QCoro::Task<QString> xlsxFile(std::function<QCoro::Task<PdfToXlsxResult>(QString, QString)> xlsx, QString source,
                              QString output, std::shared_ptr<std::vector<int>> wordsLeftOut) {
    // Fits the Excel converter to the Convert signature, which returns just a path. The page list
    // leaves through the shared vector, which convertForPreview reads once the conversion has
    // finished.
    auto converting = xlsx(source, output);
    PdfToXlsxResult result = co_await converting;
    *wordsLeftOut = std::move(result.pagesWithWordsLeftOut);
    co_return result.file;
}

QCoro::Task<QString> convertToImagesZip(QString source, QString output, PdfRasterFormat format) {
    const ImagePdfConverter converter;
    ImagePdfConverter::PdfToImagesArguments arguments;
    arguments.sourcePath = source;
    arguments.outputPath = output;
    arguments.format = format;
    arguments.scale = 2.0;
    auto converting = converter.pdfToImagesZip(arguments);
    co_return co_await converting;
}

QCoro::Task<QString> renderDocxPreview(QString source, QString output) {
    const OfficeToPdfConverter converter;
    OfficeToPdfConverter::Arguments arguments;
    arguments.sourcePath = source;
    arguments.outputPath = output;
    auto converting = converter.renderPreview(arguments);
    co_return co_await converting;
}

QCoro::Task<QString> convertOfficeDocument(QString source, QString output) {
    const OfficeToPdfConverter converter;
    auto converting = converter._convert(source, output, false);
    co_return co_await converting;
}

QCoro::Task<QString> convertImages(QList<QString> images, QString output) {
    const ImagePdfConverter converter;
    ImagePdfConverter::ImagesToPdfArguments arguments;
    arguments.imagePaths = images;
    arguments.outputPath = output;
    arguments.dpi = 150;
    auto converting = converter.imagesToPdf(arguments);
    co_return co_await converting;
}

}  // namespace

// Both image formats leave the switch and share "zip", as their pages travel in one archive. A new
// format would also end up as "zip" unless it gets its own case.
QString vaultConversionExtension(VaultConversionFormat format) {
    switch (format) {
    case VaultConversionFormat::pdfToWord: return QStringLiteral("docx");
    case VaultConversionFormat::pdfToExcel: return QStringLiteral("xlsx");
    case VaultConversionFormat::pdfToJpg:
    case VaultConversionFormat::pdfToPng: break;
    }
    return QStringLiteral("zip");
}

// Lower case and without the dot, the form convertInputToPdf compares against QFileInfo::suffix.
// JPEG and TIFF have two accepted spellings each.
QStringList vaultInputConversionExtensions(VaultInputConversionFormat format) {
    switch (format) {
    case VaultInputConversionFormat::wordToPdf: return {QStringLiteral("docx")};
    case VaultInputConversionFormat::excelToPdf: return {QStringLiteral("xlsx")};
    case VaultInputConversionFormat::pptToPdf: return {QStringLiteral("pptx")};
    case VaultInputConversionFormat::jpgToPdf: return {QStringLiteral("jpg"), QStringLiteral("jpeg")};
    case VaultInputConversionFormat::pngToPdf: return {QStringLiteral("png")};
    case VaultInputConversionFormat::tiffToPdf: break;
    }
    return {QStringLiteral("tif"), QStringLiteral("tiff")};
}

// The base class is initialised before path_, so the message is built from path before it is moved
// away.
VaultConversionCleanupException::VaultConversionCleanupException(QString path)
    : AppError(QStringLiteral("No se pudo borrar la copia temporal de la conversión: ") + path,
               "VaultConversionCleanupException"),
      path_(std::move(path)) {}

VaultPdfConversionService::Converters VaultPdfConversionService::defaultConverters() {
    Converters converters;
    converters.pdfToDocx = &convertToDocx;
    converters.pdfToXlsx = &convertToXlsx;
    converters.pdfToImagesZip = &convertToImagesZip;
    converters.wordPreview = &renderDocxPreview;
    converters.officeToPdf = &convertOfficeDocument;
    converters.imagesToPdf = &convertImages;
    converters.temporaryDirectory = &getAppTemporaryDirectory;
    return converters;
}

VaultPdfConversionService::VaultPdfConversionService(Converters converters) : converters_(std::move(converters)) {}

const QSet<QString>& VaultPdfConversionService::_activeDirectories() { return activeFolders(); }

QCoro::Task<void> VaultPdfConversionService::cleanupStaleConversions() const {
    // Fetched before the wait, so the task does not need the service object afterwards.
    const QString directory = converters_.temporaryDirectory();
    auto removing = removeStaleConversions(directory);
    co_await removing;
}

// Picks the converter for the format and runs it through bytesSteps and finishConversion. The
// result pairs the converted bytes with the pages whose words were left out, a list that stays
// empty for formats other than Excel.
QCoro::Task<std::optional<VaultPdfConversionService::Converted>> VaultPdfConversionService::convertForPreview(
    QByteArrayView bytes, StillAllowed isStillAllowed, VaultConversionFormat format) const {
    // Asked before copying, so a refused call makes no second copy of the plaintext.
    if (!isStillAllowed()) co_return std::nullopt;
    auto state = std::make_shared<ConversionState>();
    state->allowed = isStillAllowed;
    // The view belongs to the caller and is not used after the first wait; later steps read this
    // copy.
    state->input = std::make_shared<SecretBytes>(SecretBytes::copyOf(bytes));
    const Converters converters = converters_;
    // Shared, because the Excel function fills it inside a coroutine while this one waits.
    auto wordsLeftOut = std::make_shared<std::vector<int>>();
    Convert convert;
    switch (format) {
    case VaultConversionFormat::pdfToWord:
        // Binds the permission question here, as Convert has room only for the two paths.
        convert = [docx = converters.pdfToDocx, isStillAllowed](QString source, QString output) {
            return docx(source, output, isStillAllowed);
        };
        break;
    case VaultConversionFormat::pdfToExcel:
        convert = [xlsx = converters.pdfToXlsx, wordsLeftOut](QString source, QString output) {
            return xlsxFile(xlsx, source, output, wordsLeftOut);
        };
        break;
    case VaultConversionFormat::pdfToJpg:
    case VaultConversionFormat::pdfToPng:
        convert = [images = converters.pdfToImagesZip, format](QString source, QString output) {
            return images(source, output,
                          format == VaultConversionFormat::pdfToJpg ? PdfRasterFormat::jpeg : PdfRasterFormat::png);
        };
        break;
    }
    auto steps = bytesSteps(state, converters.temporaryDirectory, QStringLiteral("pdf"), vaultConversionExtension(format),
                            convert, false);
    auto finishing = finishConversion(state, std::move(steps));
    std::optional<SecretBytes> converted = co_await finishing;
    if (!converted) co_return std::nullopt;
    // The page list is taken after the wait, when the converter has finished filling it.
    std::optional<Converted> result(Converted{std::move(*converted), std::move(*wordsLeftOut)});
    co_return result;
}

QCoro::Task<std::optional<SecretBytes>> VaultPdfConversionService::renderWordPreview(QByteArrayView docxBytes,
                                                                                    StillAllowed isStillAllowed) const {
    if (!isStillAllowed()) co_return std::nullopt;
    auto state = std::make_shared<ConversionState>();
    state->allowed = isStillAllowed;
    state->input = std::make_shared<SecretBytes>(SecretBytes::copyOf(docxBytes));
    const Converters converters = converters_;
    // The final true turns on the "%PDF-" test, so output that is not a PDF gives a FormatError
    // instead of bytes a viewer could not open.
    auto steps = bytesSteps(state, converters.temporaryDirectory, QStringLiteral("docx"), QStringLiteral("pdf"),
                            converters.wordPreview, true);
    auto finishing = finishConversion(state, std::move(steps));
    co_return co_await finishing;
}

QCoro::Task<std::optional<SecretBytes>> VaultPdfConversionService::convertInputToPdf(
    StillAllowed isStillAllowed, VaultInputConversionFormat format, QList<QString> inputPaths) const {
    const QStringList accepted = vaultInputConversionExtensions(format);
    // An empty list is refused, and so are two files for an office format. One bad extension
    // refuses the whole list: "a.jpg" with "b.JPEG" passes for JPEG, "a.jpg" with "b.png" does
    // not.
    bool valid = !inputPaths.isEmpty() && (!isOfficeFormat(format) || inputPaths.size() == 1);
    for (const QString& path : inputPaths)
        if (!accepted.contains(QFileInfo(path).suffix().toLower())) valid = false;
    // Comes before permission is asked and before a folder is made, so wrong input is reported
    // with nothing to clean up.
    if (!valid) throw FormatError(kWrongInput);

    auto state = std::make_shared<ConversionState>();
    state->allowed = isStillAllowed;
    const Converters converters = converters_;
    Convert convert;
    if (isOfficeFormat(format)) {
        // The path is captured by value, because the function is called after inputSteps has
        // waited and perhaps long after the caller's list is gone.
        convert = [office = converters.officeToPdf, source = inputPaths.front()](QString, QString output) {
            return office(source, output);
        };
    } else {
        convert = [images = converters.imagesToPdf, inputPaths](QString, QString output) {
            return images(inputPaths, output);
        };
    }
    auto steps = inputSteps(state, converters.temporaryDirectory, convert);
    auto finishing = finishConversion(state, std::move(steps));
    co_return co_await finishing;
}

// Writes a finished conversion to a new file and never over an existing one. A file this call
// created is deleted again unless permission still holds after the write; created being non-null
// is the mark that it must go.
QCoro::Task<std::optional<QString>> VaultPdfConversionService::savePreview(QByteArrayView bytes,
                                                                         StillAllowed isStillAllowed,
                                                                         VaultConversionFormat format,
                                                                         QString targetPath) const {
    const QString extension = vaultConversionExtension(format);
    // Only the last path component is tested, in lower case: for Word "Informe.DOCX" passes, while
    // "informe" in a folder called "a.docx" does not.
    if (targetPath.trimmed().isEmpty() ||
        !QFileInfo(targetPath).fileName().toLower().endsWith(QLatin1Char('.') + extension))
        throw FormatError(QStringLiteral("Elegí un nombre terminado en .") + extension + QStringLiteral("."));
    if (!isStillAllowed()) co_return std::nullopt;
    auto copy = std::make_shared<SecretBytes>(SecretBytes::copyOf(bytes));
    // Made absolute now, so that a later change of working directory cannot make creation and
    // removal act on different files.
    const QString path = QFileInfo(targetPath).absoluteFilePath();

    std::shared_ptr<Descriptor> created;
    std::optional<QString> saved;
    std::exception_ptr failure;
    try {
        if (isStillAllowed()) {
            auto checking = inBackground([path] { return vault_plaintext::existsNoFollow(path); });
            const bool exists = co_await checking;
            // Carries EEXIST, the same error as the creation step below, so callers see one
            // failure whether the file was there already or appeared after this check.
            if (exists) throw FileSystemError(kTargetExists, path, EEXIST);
            if (isStillAllowed()) {
                auto creating = inBackground([path] {
                    try {
                        return vault_plaintext::createFile(path);
                    } catch (const FileSystemError& error) {
                        // Covers a file that appeared between the check and the creation. It is
                        // not this call's file, so created stays null and it is left alone.
                        if (error.osError() == EEXIST) throw FileSystemError(kTargetExists, path, EEXIST);
                        throw;
                    }
                });
                created = co_await creating;
                // Asked before writing, so that a withdrawal during creation leaves an empty file
                // to delete and no plaintext on disk.
                if (isStillAllowed()) {
                    auto writing = inBackground([file = created, copy, path] {
                        vault_plaintext::writeFlushed(*file, copy->view(), path);
                    });
                    co_await writing;
                    if (isStillAllowed()) {
                        created->close();
                        // If close throws, created is still set and saved still empty, so the file
                        // is removed below and the failure reported.
                        created.reset();
                        saved = path;
                    }
                }
            }
        }
    } catch (...) {
        failure = std::current_exception();
    }
    copy->wipe();
    if (created) {
        auto removing = inBackground([created, path] {
            // Closed after the removal, as discardCreatedFile takes the descriptor along with the
            // path.
            vault_plaintext::discardCreatedFile(*created, path);
            created->close();
        });
        co_await removing;
    }
    // Thrown only now, after the copy is wiped and the file removed. An empty result without an
    // exception means permission was withdrawn.
    if (failure) std::rethrow_exception(failure);
    co_return saved;
}

}  // namespace quorvel
