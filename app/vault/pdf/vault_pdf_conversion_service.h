#pragma once
// Conversions for the Vault editor page: a decrypted Vault PDF into Word, Excel or
// page-image bytes for a preview, a Word file back into a PDF preview, a previewed
// result saved where the user says, and Word files or images into PDF bytes that
// the page then stores in the Vault.
//
// The converters work on files, so every conversion gets its own private folder
// "pdf-quorvel-vault-conversion-…" in the application's temporary directory (made
// with mkdtemp, files created exclusively, 0600). The folder is wiped and removed
// when the conversion ends, on every path; folders an interrupted conversion left
// are removed before the next conversion and when the Vault page opens (never one a
// running conversion of this process uses, never another user's, never through a
// link). Every plaintext buffer the service holds is zero-filled before it lets go.
//
// `isStillAllowed` is asked between any two steps (and by the DOCX converter
// between its own); once it answers false the conversion cleans up and gives none.
// Returned bytes belong to the caller. The bytes given are never changed.
//
// Calls run on the event loop; the converters and the file work run in workers or
// in the office process. A task copies what it needs when it starts.

#include <QByteArrayView>
#include <QCoroTask>
#include <QList>
#include <QSet>
#include <QString>
#include <QStringList>
#include <functional>
#include <optional>
#include <vector>

#include "app/conversion/image_pdf_converter.h"
#include "app/conversion/pdf_to_xlsx.h"
#include "app/core/errors.h"
#include "app/core/secret_bytes.h"

namespace quorvel {

// What a PDF is converted into, each with its file extension.
enum class VaultConversionFormat { pdfToWord, pdfToExcel, pdfToJpg, pdfToPng };
// "docx", "xlsx", "zip", "zip".
QString vaultConversionExtension(VaultConversionFormat format);

// What is converted into a PDF, each with its accepted extensions (lower case,
// without the dot). The three office kinds take exactly one file, the images one
// or more.
enum class VaultInputConversionFormat { wordToPdf, excelToPdf, pptToPdf, jpgToPdf, pngToPdf, tiffToPdf };
// [docx], [xlsx], [pptx], [jpg, jpeg], [png], [tif, tiff].
QStringList vaultInputConversionExtensions(VaultInputConversionFormat format);

// A conversion folder could not be removed; its text names the folder.
class VaultConversionCleanupException : public AppError {
public:
    explicit VaultConversionCleanupException(QString path);
    const QString& path() const { return path_; }

private:
    QString path_;
};

class VaultPdfConversionService {
public:
    using StillAllowed = std::function<bool()>;

    // The converters, each from a source path to a new output file.
    struct Converters {
        std::function<QCoro::Task<QString>(QString source, QString output, StillAllowed canContinue)> pdfToDocx;
        // The workbook's file and the pages with words it left out (its tables unused).
        std::function<QCoro::Task<PdfToXlsxResult>(QString source, QString output)> pdfToXlsx;
        std::function<QCoro::Task<QString>(QString source, QString output, PdfRasterFormat format)> pdfToImagesZip;
        // A DOCX rendered as a PDF for a preview.
        std::function<QCoro::Task<QString>(QString source, QString output)> wordPreview;
        // An office document converted for keeps.
        std::function<QCoro::Task<QString>(QString source, QString output)> officeToPdf;
        std::function<QCoro::Task<QString>(QList<QString> images, QString output)> imagesToPdf;
        std::function<QString()> temporaryDirectory;
    };
    // The application's converters (scale 2 for page images, 150 dpi for images),
    // and its private temporary directory.
    static Converters defaultConverters();

    VaultPdfConversionService() : VaultPdfConversionService(defaultConverters()) {}
    explicit VaultPdfConversionService(Converters converters);

    // The converted bytes, and from PDF to Excel the pages (from 1, ascending) with
    // lines of words the workbook's tables left out.
    struct Converted {
        SecretBytes bytes;
        std::vector<int> pagesWithWordsLeftOut;
    };

    // The conversion. Missing or empty output: FileSystemError "No se pudo generar el
    // archivo convertido" with its path.
    QCoro::Task<std::optional<Converted>> convertForPreview(QByteArrayView bytes, StillAllowed isStillAllowed,
                                                            VaultConversionFormat format) const;

    // The PDF of a DOCX. Output that is no PDF: FormatError "No se pudo generar la
    // vista previa PDF.".
    QCoro::Task<std::optional<SecretBytes>> renderWordPreview(QByteArrayView docxBytes,
                                                              StillAllowed isStillAllowed) const;

    // Writes the bytes as a new file at `targetPath`. A name without the format's
    // extension: FormatError "Elegí un nombre terminado en .<ext>."; anything at the
    // path: FileSystemError "El archivo de destino ya existe; elegí otro nombre".
    QCoro::Task<std::optional<QString>> savePreview(QByteArrayView bytes, StillAllowed isStillAllowed,
                                                    VaultConversionFormat format, QString targetPath) const;

    // The PDF of the input files. Files of another kind, none, or more than one for an
    // office kind: FormatError "Selecciona archivos del formato indicado.". Missing
    // or empty output: FileSystemError "No se pudo generar el PDF".
    QCoro::Task<std::optional<SecretBytes>> convertInputToPdf(StillAllowed isStillAllowed,
                                                              VaultInputConversionFormat format,
                                                              QList<QString> inputPaths) const;

    // Removes the conversion folders an interrupted conversion left. One that cannot
    // be removed: VaultConversionCleanupException.
    QCoro::Task<void> cleanupStaleConversions() const;

    // The conversion folders in use by this process, which no clean-up removes.
    static const QSet<QString>& _activeDirectories();

    static inline const char* const kFolderPrefix = "pdf-quorvel-vault-conversion-";

private:
    Converters converters_;
};

}  // namespace quorvel
