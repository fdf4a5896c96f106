#include "app/conversion/image_pdf_converter.h"

#include <QBuffer>
#include <QDateTime>
#include <QFile>
#include <QFileInfo>
#include <QImage>
#include <QImageReader>
#include <QImageWriter>
#include <QPdfDocument>
#include <QSet>
#include <QtEndian>
#include <QFuture>
#include <QtConcurrent/QtConcurrentRun>
#include <algorithm>
#include <cerrno>
#include <iterator>
#include <cmath>
#include <cstring>
#include <exception>
#include <functional>
#include <optional>
#include <vector>

#include "app/conversion/png_encoder.h"
#include "app/conversion/stored_zip_writer.h"
#include "app/conversion/zero_filled_on_exit.h"
#include "app/core/background.h"
#include "app/core/errors.h"
#include "app/core/file_system.h"
#include "app/core/new_file_write.h"
#include "app/pdf/pdf_failures.h"
#include "app/pdf/pdf_worker.h"
#include "pdf_editing/optimizer/jpeg_codec.h"
#include "pdf_model/image.h"
#include "pdf_model/image_pdf.h"

namespace quorvel {

namespace {

const QString kPathsRequired = QStringLiteral("Se requieren rutas de origen y destino");
const QString kDestinationExists = QStringLiteral("El archivo de destino ya existe; elige otro nombre");
const QString kMustBePositive = QStringLiteral("Debe ser mayor que cero");

// A rotated JPEG is written again at this quality: close to the original, which
// was compressed once already.
constexpr int kTurnedJpegQuality = 95;
constexpr int kPageJpegQuality = 90;

FormatError openFailure(QPdfDocument::Error error) {
    if (error == QPdfDocument::Error::IncorrectPassword || error == QPdfDocument::Error::UnsupportedSecurityScheme)
        return FormatError(QStringLiteral("El PDF está protegido con contraseña"));
    return FormatError(QStringLiteral("No se pudo abrir el PDF"));
}

// Pixels of one side: the points times the scale, halves away from zero, at least 1.
std::int64_t pixelsFor(double points, double scale) {
    const double pixels = std::round(points * scale);
    if (!(pixels < 1e15)) return std::int64_t(1e15);  // beyond every cap; also NaN
    return std::max<std::int64_t>(1, std::int64_t(pixels));
}

QByteArray entryName(int pageNumber, int pageCount, PdfRasterFormat format) {
    const int width = std::max(3, int(QString::number(pageCount).size()));
    return "pagina-" + QByteArray::number(pageNumber).rightJustified(width, '0') +
           (format == PdfRasterFormat::png ? ".png" : ".jpg");
}

// One BGRA pixel over white.
inline std::uint8_t overWhite(std::uint8_t value, std::uint8_t alpha) {
    return std::uint8_t((value * alpha + 255 * (255 - alpha) + 127) / 255);
}

QString renderZip(const ImagePdfConverter::PdfToImagesArguments& arguments, const ErasedObserver& erased) {
    if (!localFileSystem()->isFile(arguments.sourcePath))
        throw FileSystemError(QStringLiteral("No se encuentra el PDF"), arguments.sourcePath, ENOENT);
    ImagePdfConverter::_ensureNewDestination(arguments.outputPath);
    QPdfDocument document;
    const QPdfDocument::Error error = document.load(arguments.sourcePath);
    if (error != QPdfDocument::Error::None) throw openFailure(error);
    const int pages = document.pageCount();
    if (pages < 1) throw FormatError(QStringLiteral("El PDF no contiene páginas"));
    QPdfDocumentRenderOptions options;
    options.setRenderFlags(QPdfDocumentRenderOptions::RenderFlag::Annotations);
    const std::int64_t now = QDateTime::currentSecsSinceEpoch();

    writeNewFileStreamed(arguments.outputPath, kDestinationExists, [&](FileWriter& out) {
        StoredZipWriter zip(out);
        for (int index = 0; index < pages; ++index) {
            const int number = index + 1;
            const QSizeF points = document.pagePointSize(index);
            const std::int64_t width = pixelsFor(points.width(), arguments.scale);
            const std::int64_t height = pixelsFor(points.height(), arguments.scale);
            if (width > ImagePdfConverter::kMaxPageSide || height > ImagePdfConverter::kMaxPageSide ||
                width * height > ImagePdfConverter::kMaxPagePixels) {
                throw ArgumentError(QStringLiteral("scale"),
                                    QStringLiteral("La página %1 supera el tamaño máximo; reduce la resolución").arg(number),
                                    QString::number(arguments.scale));
            }
            QByteArray encoded;
            const ZeroFilledOnExit encodedErased{[&encoded] { return QByteArrayView(encoded); }, erased};
            {
                // The page's pixels live only while it is encoded.
                const QImage rendered = document.render(index, QSize(int(width), int(height)), options);
                if (rendered.isNull() || rendered.width() != width || rendered.height() != height)
                    throw FormatError(QStringLiteral("No se pudo renderizar la página %1").arg(number));
                encoded = ImagePdfConverter::_encodeRenderedPage(rendered, arguments.format);
            }
            zip.add(entryName(number, pages, arguments.format), encoded, now);
        }
        zip.finish();
    });
    return arguments.outputPath;
}

// ---- images to PDF ----

[[noreturn]] void imageFailure(const char* what, const QString& path) {
    throw FormatError(QString::fromUtf8(what) + path);
}

QByteArray readImageFile(const QString& path) {
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        throw FileSystemError(QStringLiteral("No se pudo leer la imagen"), path, file.exists() ? EACCES : ENOENT);
    if (file.size() > ImagePdfConverter::kMaxImageFileBytes) imageFailure("La imagen es demasiado grande: ", path);
    QByteArray bytes = file.readAll();
    if (file.error() != QFileDevice::NoError) throw FileSystemError(QStringLiteral("No se pudo leer la imagen"), path, EIO);
    return bytes;
}

void checkPixels(std::int64_t width, std::int64_t height, const QString& path) {
    if (width > 0 && height > 0 && width > ImagePdfConverter::kMaxImagePixels / height)
        imageFailure("La imagen es demasiado grande: ", path);
}

// A JPEG whose EXIF orientation asks for turning: decoded, turned and encoded
// again, in its own colour space.
pdf::PdfEmbeddableImage turnedJpeg(const QByteArray& data, const pdf::JpegHeader& header, const QString& path) {
    const pdf::ByteView view(reinterpret_cast<const std::uint8_t*>(data.constData()), std::size_t(data.size()));
    try {
        const int channels = int(header.components);
        pdf::RasterImage raster =
            pdf::decodeJpeg(view, header.width, header.height, channels, std::size_t(ImagePdfConverter::kMaxImagePixels));
        // CMYK is written with an Adobe segment, whose readers take the samples as
        // inverted; samples of a file without one are plain and are inverted here.
        if (channels == 4 && !pdf::readJpegInfo(view).adobe)
            for (std::uint8_t& sample : raster.pixels) sample = std::uint8_t(255 - sample);
        const pdf::Bytes encoded =
            pdf::encodeJpeg(pdf::uprightByExifOrientation(raster, *header.exifOrientation), kTurnedJpegQuality);
        return pdf::PdfEmbeddableImage::jpeg(pdf::ByteView(encoded));
    } catch (const std::exception&) {
        imageFailure("JPG inválido: ", path);
    }
}

// The file's chain of image directories read from its bytes alone, one entry per
// directory the chain names: whether the file holds all of it (its entries, its link,
// where its strips or tiles are and their data). The codec counts only the directories
// it can read, so a file cut after its second image looks like a whole file of two.
// Another tag's values stored apart count only where the file ends inside them or
// right before them, as a cut leaves it: values said to lie wholly beyond the end are
// a broken offset (a damaged white point), which the codec skips to read the image.
// The walk reads only inside the file, stops at a directory seen before (a loop names
// nothing new) and at the codec's own limit of directories.
std::vector<bool> tiffDirectoriesWhole(const QByteArray& data) {
    constexpr int kMaxDirectories = 65535;
    std::vector<bool> chain;
    const auto size = quint64(data.size());
    if (size < 8) return chain;
    const auto* bytes = reinterpret_cast<const uchar*>(data.constData());
    const bool little = bytes[0] == 'I';
    const auto read16 = [&](quint64 at) -> quint32 {
        return little ? qFromLittleEndian<quint16>(bytes + at) : qFromBigEndian<quint16>(bytes + at);
    };
    const auto read32 = [&](quint64 at) -> quint32 {
        return little ? qFromLittleEndian<quint32>(bytes + at) : qFromBigEndian<quint32>(bytes + at);
    };
    const auto fits = [size](quint64 at, quint64 length) { return at <= size && length <= size - at; };
    struct Entry {
        quint32 type = 0;
        quint64 count = 0;
        quint64 at = 0;  // where the values are: in the entry or apart
    };
    // Bytes per value of each field type (1 to 13); an unknown type, which the codec
    // skips, counts as none.
    static constexpr quint64 kValueSizes[] = {0, 1, 1, 2, 4, 8, 1, 1, 2, 4, 8, 4, 8, 4};
    const auto valueSize = [](quint32 type) { return type < std::size(kValueSizes) ? kValueSizes[type] : 0; };
    quint64 offset = read32(4);
    QSet<quint64> seen;
    while (offset != 0 && int(chain.size()) < kMaxDirectories && !seen.contains(offset)) {
        seen.insert(offset);
        // The entry count or the entries past the end: named, not there.
        if (!fits(offset, 2) || !fits(offset + 2, 12 * quint64(read16(offset)))) {
            chain.push_back(false);
            break;
        }
        const quint64 entries = read16(offset);
        bool whole = true;
        std::optional<Entry> pieceOffsets, pieceLengths;
        for (quint64 i = 0; i < entries; ++i) {
            const quint64 at = offset + 2 + 12 * i;
            Entry entry{read16(at + 2), read32(at + 4), at + 8};
            const quint64 length = valueSize(entry.type) * entry.count;
            if (length > 4) entry.at = read32(at + 8);
            const quint32 tag = read16(at);
            const bool offsets = tag == 273 || tag == 324;  // strips or tiles
            const bool lengths = tag == 279 || tag == 325;
            if (!fits(entry.at, length) && (offsets || lengths || entry.at <= size)) whole = false;
            if (offsets) pieceOffsets = entry;
            if (lengths) pieceLengths = entry;
        }
        // Every strip (or tile) of the image lies inside the file.
        const auto valueAt = [&](const Entry& entry, quint64 i) -> quint64 {
            return entry.type == 3 ? read16(entry.at + 2 * i) : read32(entry.at + 4 * i);
        };
        const auto readable = [&](const std::optional<Entry>& entry) {
            return entry && (entry->type == 3 || entry->type == 4) &&
                   fits(entry->at, valueSize(entry->type) * entry->count);
        };
        if (whole && readable(pieceOffsets) && readable(pieceLengths)) {
            const quint64 pieces = std::min(pieceOffsets->count, pieceLengths->count);
            for (quint64 i = 0; i < pieces && whole; ++i)
                whole = fits(valueAt(*pieceOffsets, i), valueAt(*pieceLengths, i));
        }
        chain.push_back(whole);
        // Without the link to the next directory the codec takes the chain as ended.
        const quint64 link = offset + 2 + 12 * entries;
        offset = fits(link, 4) ? read32(link) : 0;
    }
    return chain;
}

void appendTiffImages(const QByteArray& data, const QString& path, std::vector<pdf::PdfEmbeddableImage>& images) {
    QByteArray bytes = data;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::ReadOnly);
    QImageReader reader(&buffer, "tiff");
    reader.setAutoTransform(true);
    // A directory the codec cannot read at all (its first image has no size) is a
    // file that is no TIFF image, however its header looked.
    const int count = reader.canRead() ? reader.imageCount() : 0;
    if (count < 1 || !reader.jumpToImage(0) || !reader.size().isValid()) imageFailure("TIFF inválido: ", path);
    const std::vector<bool> chain = tiffDirectoriesWhole(data);
    for (int k = 1; k <= count; ++k) {
        const QString unreadable = QStringLiteral("No se pudo leer la página %1 del TIFF: ").arg(k) + path;
        // A cut image is refused, not drawn from what the codec could reach of it.
        if (std::size_t(k) <= chain.size() && !chain[std::size_t(k - 1)]) throw FormatError(unreadable);
        if (!reader.jumpToImage(k - 1)) throw FormatError(unreadable);
        const QSize size = reader.size();
        if (size.isValid()) checkPixels(size.width(), size.height(), path);
        const QImage image = reader.read();
        if (image.isNull()) throw FormatError(unreadable);
        const QByteArray png = encodePng(image);
        try {
            images.push_back(pdf::PdfEmbeddableImage::png(
                pdf::ByteView(reinterpret_cast<const std::uint8_t*>(png.constData()), std::size_t(png.size()))));
        } catch (const std::exception&) {
            throw FormatError(unreadable);
        }
    }
    // The codec stopped at a directory it could not read: the file was cut or damaged
    // there, and the image it names is missing.
    if (chain.size() > std::size_t(count))
        throw FormatError(QStringLiteral("No se pudo leer la página %1 del TIFF: ").arg(count + 1) + path);
}

}  // namespace

// ---- helpers ----

void ImagePdfConverter::_validatePaths(const QString& source, const QString& output) {
    if (source.trimmed().isEmpty() || output.trimmed().isEmpty()) throw ArgumentError(QString(), kPathsRequired);
}

void ImagePdfConverter::_ensureNewDestination(const QString& path) { ensureNoEntryAt(path, kDestinationExists); }

bool ImagePdfConverter::_isPng(QByteArrayView bytes) { return bytes.startsWith(QByteArrayView("\x89PNG\r\n\x1a\n", 8)); }

bool ImagePdfConverter::_isJpeg(QByteArrayView bytes) { return bytes.startsWith(QByteArrayView("\xFF\xD8\xFF", 3)); }

bool ImagePdfConverter::_isTiff(QByteArrayView bytes) {
    return bytes.startsWith(QByteArrayView("II\x2A\x00", 4)) || bytes.startsWith(QByteArrayView("MM\x00\x2A", 4));
}

QByteArray ImagePdfConverter::_encodeRenderedPage(const QImage& page, PdfRasterFormat format) {
    const QImage argb = page.format() == QImage::Format_ARGB32 ? page : page.convertToFormat(QImage::Format_ARGB32);
    const int width = argb.width();
    // Format_ARGB32 is 0xAARRGGBB in native order: blue, green, red, alpha in memory.
    auto rowOnWhite = [&](int y, std::uint8_t* out) {
        const auto* in = reinterpret_cast<const QRgb*>(argb.constScanLine(y));
        for (int x = 0; x < width; ++x) {
            const QRgb pixel = in[x];
            const auto alpha = std::uint8_t(qAlpha(pixel));
            out[3 * x] = overWhite(std::uint8_t(qRed(pixel)), alpha);
            out[3 * x + 1] = overWhite(std::uint8_t(qGreen(pixel)), alpha);
            out[3 * x + 2] = overWhite(std::uint8_t(qBlue(pixel)), alpha);
        }
    };
    if (format == PdfRasterFormat::png) return encodePng(width, argb.height(), 3, rowOnWhite);
    QImage rgb(argb.size(), QImage::Format_RGB888);
    for (int y = 0; y < argb.height(); ++y) rowOnWhite(y, rgb.scanLine(y));
    QByteArray jpeg;
    QBuffer buffer(&jpeg);
    buffer.open(QIODevice::WriteOnly);
    QImageWriter writer(&buffer, "jpeg");
    writer.setQuality(kPageJpegQuality);
    if (!writer.write(rgb)) throw FormatError(QStringLiteral("No se pudo codificar la imagen de la página"));
    return jpeg;
}

pdf::Bytes ImagePdfConverter::_writeImagesPdf(const QList<QString>& imagePaths, double dpi,
                                              const std::function<void(QByteArrayView)>& erased) {
    std::vector<pdf::PdfEmbeddableImage> images;
    // Upright JPEGs go into the PDF as they are; their test decodes, the slow part
    // with camera pictures, start as each file is read and run beside the rest of the
    // work (reading, building the PDF) on the worker pool.
    struct PendingCheck {
        QFuture<bool> decodes;
        qsizetype pathIndex = 0;
    };
    std::vector<PendingCheck> checks;
    std::exception_ptr walkFailure;
    for (qsizetype i = 0; i < imagePaths.size() && !walkFailure; ++i) {
        const QString& path = imagePaths[i];
        try {
            QByteArray data;
            // The images keep copies of their own; the file's bytes go at the end of this turn.
            const ZeroFilledOnExit dataErased{[&data] { return QByteArrayView(data); }, erased};
            data = readImageFile(path);
            const pdf::ByteView view(reinterpret_cast<const std::uint8_t*>(data.constData()), std::size_t(data.size()));
            if (_isPng(data)) {
                // The header chunk holds the size: the cap applies before decoding.
                if (data.size() >= 24 && data.mid(12, 4) == "IHDR")
                    checkPixels(std::int64_t(view.be32(16)), std::int64_t(view.be32(20)), path);
                try {
                    // A picture of its own must be whole: no rows of zeros for missing data.
                    pdf::PngLimits limits;
                    limits.maxPixels = std::uint64_t(kMaxImagePixels);
                    limits.requireComplete = true;
                    images.push_back(pdf::PdfEmbeddableImage::png(view, limits));
                } catch (const std::exception&) {
                    imageFailure("PNG inválido: ", path);
                }
            } else if (_isJpeg(data)) {
                const std::optional<pdf::JpegHeader> header = pdf::readJpegHeader(view);
                if (!header) imageFailure("JPG inválido: ", path);
                checkPixels(header->width, header->height, path);
                if (header->exifOrientation && *header->exifOrientation != 1) {
                    images.push_back(turnedJpeg(data, *header, path));
                } else {
                    try {
                        images.push_back(pdf::PdfEmbeddableImage::jpeg(view));
                    } catch (const std::exception&) {
                        imageFailure("JPG inválido: ", path);
                    }
                    // The task shares the image's copy of the bytes; the file's buffer
                    // goes at the end of this turn.
                    checks.push_back(PendingCheck{QtConcurrent::run([shared = images.back().data] {
                                                      try {
                                                          pdf::checkJpegDecodes(shared.view(), std::size_t(kMaxImagePixels));
                                                          return true;
                                                      } catch (const std::exception&) {
                                                          return false;
                                                      }
                                                  }),
                                                  i});
                }
            } else if (_isTiff(data)) {
                appendTiffImages(data, path, images);
            } else {
                imageFailure("Solo se admiten imágenes JPG, PNG o TIFF: ", path);
            }
        } catch (...) {
            walkFailure = std::current_exception();
        }
    }
    std::optional<pdf::Bytes> pdf;
    std::exception_ptr buildFailure;
    if (!walkFailure && !images.empty()) {
        try {
            pdf = withAppFailures([&] { return pdf::PdfImageDocument::fromImages(images, dpi); });
        } catch (...) {
            buildFailure = std::current_exception();
        }
    }
    // Every check is waited for; the checked images all come before a failing one of
    // the walk, so the first failure in list order is a check's when there is one.
    std::optional<qsizetype> badJpeg;
    for (PendingCheck& check : checks)
        if (!check.decodes.result() && !badJpeg) badJpeg = check.pathIndex;
    if (badJpeg) imageFailure("JPG inválido: ", imagePaths[*badJpeg]);
    if (walkFailure) std::rethrow_exception(walkFailure);
    if (images.empty()) throw FormatError(QStringLiteral("No se encontraron imágenes"));
    if (buildFailure) std::rethrow_exception(buildFailure);
    return std::move(*pdf);
}

// ---- operations ----

QCoro::Task<QString> ImagePdfConverter::pdfToImagesZip(PdfToImagesArguments arguments) const {
    _validatePaths(arguments.sourcePath, arguments.outputPath);
    if (!std::isfinite(arguments.scale) || !(arguments.scale > 0))
        throw ArgumentError(QStringLiteral("scale"), kMustBePositive, QString::number(arguments.scale));
    auto converting = inBackground([arguments, erased = erased_] { return renderZip(arguments, erased); });
    co_return co_await converting;
}

QCoro::Task<QString> ImagePdfConverter::imagesToPdf(ImagesToPdfArguments arguments) const {
    const bool blank = std::any_of(arguments.imagePaths.begin(), arguments.imagePaths.end(),
                                   [](const QString& path) { return path.trimmed().isEmpty(); });
    if (arguments.imagePaths.isEmpty() || blank)
        throw ArgumentError(QStringLiteral("imagePaths"), QStringLiteral("Selecciona imágenes"),
                            arguments.imagePaths.join(QLatin1Char('\n')));
    if (arguments.outputPath.trimmed().isEmpty())
        throw ArgumentError(QStringLiteral("outputPath"), QStringLiteral("Selecciona un destino"), arguments.outputPath);
    if (!std::isfinite(arguments.dpi) || !(arguments.dpi > 0))
        throw ArgumentError(QStringLiteral("dpi"), kMustBePositive, QString::number(arguments.dpi));
    // The engine's digests leave OpenSSL state in the pool thread; the PDF worker
    // releases it.
    auto converting = inPdfWorker([arguments, erased = erased_] {
        for (const QString& path : arguments.imagePaths)
            if (!localFileSystem()->isFile(path))
                throw FileSystemError(QStringLiteral("No se encuentra la imagen"), path, ENOENT);
        _ensureNewDestination(arguments.outputPath);
        pdf::Bytes bytes;
        const ZeroFilledOnExit pdfErased{[&bytes] { return QByteArrayView(bytes.data(), qsizetype(bytes.size())); },
                                         erased};
        bytes = _writeImagesPdf(arguments.imagePaths, arguments.dpi, erased);
        writeNewFile(arguments.outputPath, QByteArrayView(bytes.data(), qsizetype(bytes.size())), kDestinationExists);
        return arguments.outputPath;
    });
    co_return co_await converting;
}

}  // namespace quorvel
