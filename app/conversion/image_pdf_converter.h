#pragma once
// Conversions between PDF pages and images.
//
// pdfToImagesZip: every page rendered by the viewer's engine (Qt PDF) on white and
// encoded as PNG or JPEG, streamed page by page into a ZIP of stored entries
// "pagina-001.png" ...; only one page's pixels and encoded bytes are held at a time.
//
// imagesToPdf: one page per image (JPEG, PNG, every image of a TIFF), each page the
// size of its image at the given resolution. Upright JPEGs go into the PDF byte for
// byte (CMYK ones stay CMYK); a JPEG whose EXIF orientation is not 1 is turned
// upright and encoded again; TIFF images are turned by their orientation and
// stored as PNG. Every image is checked against a file-size and a pixel cap before
// anything of it is decoded.
//
// Both write through the new-file protocol (app/core/new_file_write.h): a partial
// sibling of the target renamed into place without replacing anything, so no
// partial file is ever left at the target.

#include <QByteArray>
#include <QCoroTask>
#include <QList>
#include <QString>
#include <QByteArrayView>
#include <cstdint>
#include <functional>

#include "pdf_objects/bytes.h"

class QImage;

namespace quorvel {

enum class PdfRasterFormat { png, jpeg };

class ImagePdfConverter {
public:
    // `erased` is shown each buffer of document content the conversions held (the
    // image files read, the PDF built, the pictures of the pages) right after it was
    // zero-filled, on every path (on a worker thread); lets a test see them. May be
    // empty.
    explicit ImagePdfConverter(std::function<void(QByteArrayView)> erased = {}) : erased_(std::move(erased)) {}

    // Pages per side and in all, after scaling.
    static constexpr int kMaxPageSide = 15000;
    static constexpr std::int64_t kMaxPagePixels = 25'000'000;
    // Image inputs: bytes of one file, and pixels of one image (a 100-megapixel
    // camera's picture passes).
    static constexpr std::int64_t kMaxImageFileBytes = 512LL << 20;
    static constexpr std::int64_t kMaxImagePixels = 120'000'000;

    struct PdfToImagesArguments {
        QString sourcePath;
        QString outputPath;
        PdfRasterFormat format = PdfRasterFormat::png;
        double scale = 2;  // pixels per point: 2 is 144 pixels per inch
    };
    // Failures: blank paths (ArgumentError "Se requieren rutas de origen y destino"),
    // a scale not finite and above 0 (ArgumentError "scale" "Debe ser mayor que
    // cero"), no source (FileSystemError "No se encuentra el PDF"), a target that
    // exists before or after the work (FileSystemError "El archivo de destino ya
    // existe; elige otro nombre"), a PDF the engine cannot open (FormatError), no
    // pages (FormatError "El PDF no contiene páginas"), a page too large
    // (ArgumentError "scale" "La página N supera el tamaño máximo; reduce la
    // resolución"), a page that does not render (FormatError "No se pudo renderizar
    // la página N"), encoding or writing failures.
    QCoro::Task<QString> pdfToImagesZip(PdfToImagesArguments arguments) const;

    struct ImagesToPdfArguments {
        QList<QString> imagePaths;
        QString outputPath;
        double dpi = 150;
    };
    // Failures: no images or a blank path (ArgumentError "imagePaths" "Selecciona
    // imágenes"), a blank output (ArgumentError "outputPath" "Selecciona un
    // destino"), a bad dpi (ArgumentError "dpi" "Debe ser mayor que cero"), a missing
    // image (FileSystemError "No se encuentra la imagen"), an existing target, and
    // the format errors of _writeImagesPdf. The first failing image stops everything.
    QCoro::Task<QString> imagesToPdf(ImagesToPdfArguments arguments) const;

    // ---- the steps, blocking, for workers and tests ----

    // Throws ArgumentError "Se requieren rutas de origen y destino" when either is blank.
    static void _validatePaths(const QString& source, const QString& output);
    // Throws FileSystemError "El archivo de destino ya existe; elige otro nombre"
    // when anything is at the path (links not followed).
    static void _ensureNewDestination(const QString& path);
    // A rendered page (any format; transparent parts on white) encoded as PNG, or as
    // JPEG at quality 90.
    static QByteArray _encodeRenderedPage(const QImage& page, PdfRasterFormat format);
    // The PDF bytes of the images, read, checked and normalised in list order:
    // "PNG inválido: P", "JPG inválido: P", "TIFF inválido: P", "No se pudo leer la
    // página K del TIFF: P", "Solo se admiten imágenes JPG, PNG o TIFF: P", "La imagen
    // es demasiado grande: P", "No se encontraron imágenes" (FormatErrors).
    static pdf::Bytes _writeImagesPdf(const QList<QString>& imagePaths, double dpi,
                                      const std::function<void(QByteArrayView)>& erased = {});

    static bool _isPng(QByteArrayView bytes);
    static bool _isJpeg(QByteArrayView bytes);
    static bool _isTiff(QByteArrayView bytes);

private:
    std::function<void(QByteArrayView)> erased_;
};

}  // namespace quorvel
