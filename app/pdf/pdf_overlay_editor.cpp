#include "app/pdf/pdf_overlay_editor.h"

#include <QFileInfo>

#include <zlib.h>

#include <cmath>

#include "app/core/errors.h"
#include "app/core/file_system.h"
#include "app/pdf/markup_documents.h"
#include "app/pdf/pdf_failures.h"
#include "app/pdf/pdf_overlay_layout.h"
#include "app/pdf/pdf_worker.h"
#include "app/pdf/unicode_fonts.h"
#include "pdf_editing/annotations/annotation_editing.h"
#include "pdf_editing/optimizer/compressor_font_program.h"
#include "pdf_editing/optimizer/jpeg_codec.h"
#include "pdf_model/document.h"
#include "pdf_model/font_embedder.h"
#include "pdf_model/image.h"
#include "pdf_model/page.h"
#include "pdf_model/png.h"
#include "pdf_objects/exceptions.h"

namespace quorvel {

namespace {

const QString kBlankText = QStringLiteral("Escribí el texto que querés agregar.");
const QString kBadSignature = QStringLiteral("La firma escrita o su posición no son válidas.");
const QString kBadImageBox = QStringLiteral("El tamaño de la imagen debe ser mayor que cero.");
const QString kImageTooLarge = QStringLiteral("La imagen es demasiado grande para insertarla.");
const QString kImageTooMuchData = QStringLiteral("La imagen ocupa demasiado al descomprimirla para insertarla.");

// The caps of the overlay's pictures, for every PNG decode on the way to the page.
pdf::PngLimits stampPngLimits() {
    pdf::PngLimits limits;
    limits.maxPixels = static_cast<std::uint64_t>(PdfOverlayEditor::kMaxImagePixels);
    limits.maxDecodedBytes = static_cast<std::uint64_t>(PdfOverlayEditor::kMaxImageDecodedBytes);
    return limits;
}

pdf::PdfRect toPageSpace(const PdfRect& rect, PdfPoint origin) {
    return pdf::PdfRect(rect.left + origin.x, rect.bottom + origin.y, rect.right + origin.x, rect.top + origin.y);
}

// Re-encoding quality of a photo turned upright: close to the camera's own.
constexpr int kUprightJpegQuality = 95;

// Every chunk of a PNG file whole, with its checksum, up to IEND. The decoder
// itself shows what a damaged file still holds (missing rows black), which is
// right for pages already in a document but not for a picture being added.
void checkPngWhole(pdf::ByteView data) {
    std::size_t pos = 8;
    while (true) {
        if (data.size() - pos < 12) throw pdf::CosFormatException("PNG data end before the image does");
        const std::uint32_t length = data.be32(pos);
        if (std::uint64_t{length} + 12 > data.size() - pos)
            throw pdf::CosFormatException("PNG data end before the image does");
        const pdf::ByteView chunk = data.sub(pos + 4, std::size_t{length} + 4);
        const uLong crc = crc32(crc32(0L, Z_NULL, 0), chunk.data(), static_cast<uInt>(chunk.size()));
        if (crc != data.be32(pos + 8 + length)) throw pdf::CosFormatException("PNG chunk damaged (checksum mismatch)");
        if (chunk.startsWith("IEND")) return;
        pos += std::size_t{length} + 12;
    }
}

// The image decoded whole before it is placed: damaged or cut-off data are the
// decoder's failure, not a picture with grey or black rows. A JPEG whose EXIF
// orientation turns or mirrors it is written again upright, so the placement, the
// stamp and every reader show it as the camera did.
pdf::Bytes wholeImage(pdf::Bytes bytes) {
    const pdf::ByteView view(bytes);
    if (pdf::PngImage::isPng(view)) {
        checkPngWhole(view);
        (void)pdf::PngImage::decode(view, stampPngLimits());
        return bytes;
    }
    const std::optional<pdf::JpegHeader> header = pdf::readJpegHeader(view);
    if (!header) throw pdf::CosFormatException("JPEG header damaged");
    const int channels = static_cast<int>(header->components);
    pdf::RasterImage raster = pdf::decodeJpeg(view, header->width, header->height, channels,
                                              static_cast<std::size_t>(PdfOverlayEditor::kMaxImagePixels));
    const int orientation = header->exifOrientation.value_or(1);
    if (orientation < 2 || orientation > 8) return bytes;
    // CMYK is written with an Adobe segment, whose readers take the samples as
    // inverted; samples of a file without one are plain and are inverted here.
    if (channels == 4 && !pdf::readJpegInfo(view).adobe)
        for (std::uint8_t& sample : raster.pixels) sample = static_cast<std::uint8_t>(255 - sample);
    return pdf::encodeJpeg(pdf::uprightByExifOrientation(raster, orientation), kUprightJpegQuality);
}

// The image file's bytes, refused above the size and pixel caps before anything
// decodes them.
pdf::Bytes readImage(const QString& imagePath) {
    const QFileInfo info(imagePath);
    if (!info.isFile()) throw FileSystemError(QStringLiteral("No se encuentra la imagen"), imagePath, ENOENT);
    if (info.size() > PdfOverlayEditor::kMaxImageFileBytes)
        throw ArgumentError(QStringLiteral("imagePath"), kImageTooLarge, imagePath);
    const QByteArray read = localFileSystem()->readFile(imagePath);
    if (read.size() > PdfOverlayEditor::kMaxImageFileBytes)
        throw ArgumentError(QStringLiteral("imagePath"), kImageTooLarge, imagePath);
    pdf::Bytes bytes(read.begin(), read.end());

    std::int64_t width = 0;
    std::int64_t height = 0;
    // Decoded bytes per row, with the filter byte; 0 when unknown (JPEG).
    std::int64_t rowBytes = 0;
    const pdf::ByteView view(bytes);
    if (pdf::PngImage::isPng(view)) {
        // The first chunk of a PNG is its header: length, "IHDR", width, height.
        if (bytes.size() >= 24 && std::string_view(reinterpret_cast<const char*>(bytes.data()) + 12, 4) == "IHDR") {
            const auto be32 = [&](std::size_t at) {
                return std::int64_t{bytes[at]} << 24 | std::int64_t{bytes[at + 1]} << 16 |
                       std::int64_t{bytes[at + 2]} << 8 | std::int64_t{bytes[at + 3]};
            };
            width = be32(16);
            height = be32(20);
            if (bytes.size() >= 26) {
                const int depth = bytes[24];
                int samples = 0;
                switch (bytes[25]) {
                    case 0:
                    case 3: samples = 1; break;
                    case 4: samples = 2; break;
                    case 2: samples = 3; break;
                    case 6: samples = 4; break;
                    default: break;
                }
                if (width > 0 && width <= INT32_MAX) rowBytes = 1 + (width * samples * depth + 7) / 8;
            }
        }
    } else if (bytes.size() >= 2 && bytes[0] == 0xFF && bytes[1] == 0xD8) {
        const pdf::JpegInfo jpeg = withAppFailures([&] { return pdf::readJpegInfo(view); });
        width = jpeg.width;
        height = jpeg.height;
    } else {
        throw ArgumentError(QStringLiteral("bytes"),
                            QStringLiteral("unrecognized image format (expected JPEG or PNG)"));
    }
    if (width > 0 && height > 0 && width * height > PdfOverlayEditor::kMaxImagePixels)
        throw ArgumentError(QStringLiteral("imagePath"), kImageTooLarge, imagePath);
    // Within the pixel cap, so the product stays far inside 64 bits.
    if (rowBytes > 0 && height > 0 && rowBytes * height > PdfOverlayEditor::kMaxImageDecodedBytes)
        throw ArgumentError(QStringLiteral("imagePath"), kImageTooMuchData, imagePath);
    return withAppFailures([&] { return wholeImage(std::move(bytes)); });
}

}  // namespace

pdf::Bytes PdfOverlayEditor::readStampImage(const QString& imagePath) {
    return readImage(imagePath);
}

QCoro::Task<pdf::Bytes> PdfOverlayEditor::loadStampImage(QString imagePath) {
    auto reading = inPdfWorker([imagePath] { return readImage(imagePath); });
    co_return co_await reading;
}

namespace {

bool isPositiveSize(double value) {
    return std::isfinite(value) && value > 0;
}

}  // namespace

QString toString(PdfOverlayFont font) {
    switch (font) {
        case PdfOverlayFont::times: return QStringLiteral("PdfOverlayFont.times");
        case PdfOverlayFont::courier: return QStringLiteral("PdfOverlayFont.courier");
        case PdfOverlayFont::helvetica: break;
    }
    return QStringLiteral("PdfOverlayFont.helvetica");
}

QCoro::Task<QString> PdfOverlayEditor::addText(AddTextArguments arguments) const {
    const QString text = arguments.text.text.trimmed();
    if (text.isEmpty()) throw ArgumentError(QStringLiteral("text"), kBlankText);
    const double size = arguments.text.size;
    if (!std::isfinite(size) || size < 6 || size > 72)
        throw ArgumentError(QStringLiteral("size"), markup::kFontSizeOutOfRange, QString::number(size));

    auto writing = inPdfWorker([arguments, text, size] {
        markup::refuseExistingOutput(arguments.outputPath);
        return markup::editIntoNewFile(
            arguments.sourcePath, arguments.outputPath, [&](pdf::PdfDocument& document, pdf::PdfEditor& editor) {
                const std::shared_ptr<pdf::PdfPage> page = markup::pageAt(document, arguments.pageIndex);
                const PdfPageFrame frame =
                    PdfPageFrame::fromDisplayedSize(arguments.pageWidth, arguments.pageHeight, page->rotation());
                const PdfPoint corner = frame.toDisplayed(PdfPoint{arguments.x, arguments.y});
                const PdfOverlayText& style = arguments.text;
                pdf::PdfFreeTextOptions options;
                options.font = markup::standardFontOf(style.font, style.bold);
                markup::provideUnicodeFonts(options, text);
                options.underline = style.underline;
                if (style.frame) options.borderColor = kInkColor;
                // As tall as the lines the text breaks into in its fonts.
                const std::size_t lines = pdf::PdfAnnotationEditing::freeTextLineCount(
                    text.toStdU16String(), PdfOverlayLayout::textBoxWidth(arguments.pageWidth), size, options);
                // Lines the box cannot hold would be cut off: the text is not written.
                if (!PdfOverlayLayout::linesFitPage(arguments.pageHeight, size, lines))
                    throw ArgumentError(QStringLiteral("text"), markup::kTextTallerThanPage);
                const PdfRect box = PdfOverlayLayout::textBoxOfLines(arguments.pageWidth, arguments.pageHeight, size,
                                                                     lines, corner.x, corner.y);
                const pdf::PdfRect placed = toPageSpace(frame.toPage(box), markup::cropOrigin(*page));
                if (!markup::withinReach(*page, placed) || !isPositiveSize(placed.width()) ||
                    !isPositiveSize(placed.height()))
                    throw ArgumentError(QStringLiteral("position"), markup::kPlacementOutOfReach);
                pdf::PdfAnnotationEditing::addFreeText(editor, arguments.pageIndex, placed, text.toStdU16String(),
                                                       kInkColor, style.frame ? kFrameWidth : 0, size, options);
            });
    });
    co_return co_await writing;
}

QCoro::Task<QString> PdfOverlayEditor::addTypedSignature(AddTypedSignatureArguments arguments) const {
    const QString text = arguments.text.trimmed();
    if (text.isEmpty() || !std::isfinite(arguments.left) || !std::isfinite(arguments.bottom) ||
        !isPositiveSize(arguments.width) || !isPositiveSize(arguments.height))
        throw ArgumentError(QStringLiteral("signature"), kBadSignature);

    auto writing = inPdfWorker([arguments, text] {
        markup::refuseExistingOutput(arguments.outputPath);
        return markup::editIntoNewFile(
            arguments.sourcePath, arguments.outputPath, [&](pdf::PdfDocument& document, pdf::PdfEditor& editor) {
                const std::shared_ptr<pdf::PdfPage> page = markup::pageAt(document, arguments.pageIndex);
                const PdfRect placed{arguments.left, arguments.bottom, arguments.left + arguments.width,
                                     arguments.bottom + arguments.height};
                const pdf::PdfRect written = toPageSpace(placed, markup::cropOrigin(*page));
                if (!markup::withinReach(*page, written))
                    throw ArgumentError(QStringLiteral("signature"), kBadSignature);
                // The text runs along the box as displayed: on a turned page that is
                // the box's height in the viewer's page frame.
                const PdfRect shown = markup::frameOf(*page).toDisplayed(placed);
                pdf::PdfFreeTextOptions options;
                options.font = pdf::PdfStandardFont::timesItalic;
                markup::provideUnicodeFonts(options, text);
                // Smaller where the text as shaped is wider than the rule allows for.
                const double size = pdf::PdfAnnotationEditing::freeTextSizeOnOneLine(
                    text.toStdU16String(), shown.width(), shown.height(),
                    PdfOverlayLayout::typedSignatureFontSize(text, shown.width(), shown.height()), options);
                pdf::PdfAnnotationEditing::addFreeText(editor, arguments.pageIndex, written, text.toStdU16String(),
                                                       kInkColor, 0, size, options);
            });
    });
    co_return co_await writing;
}

QCoro::Task<QString> PdfOverlayEditor::addImage(AddImageArguments arguments) const {
    if (!isPositiveSize(arguments.boxWidth) || !isPositiveSize(arguments.boxHeight))
        throw ArgumentError(QStringLiteral("box"), kBadImageBox);

    auto writing = inPdfWorker([arguments] {
        markup::refuseExistingOutput(arguments.outputPath);
        const pdf::Bytes imageBytes = readImage(arguments.imagePath);
        return markup::editIntoNewFile(
            arguments.sourcePath, arguments.outputPath, [&](pdf::PdfDocument& document, pdf::PdfEditor& editor) {
                const std::shared_ptr<pdf::PdfPage> page = markup::pageAt(document, arguments.pageIndex);
                const pdf::PdfEmbeddableImage image =
                    pdf::PdfEmbeddableImage::decode(pdf::ByteView(imageBytes), stampPngLimits());
                const PdfPageFrame frame =
                    PdfPageFrame::fromDisplayedSize(arguments.pageWidth, arguments.pageHeight, page->rotation());
                const PdfRect requested{arguments.x, arguments.y - arguments.boxHeight,
                                        arguments.x + arguments.boxWidth, arguments.y};
                const pdf::PdfRect asked = toPageSpace(requested, markup::cropOrigin(*page));
                if (!markup::withinReach(*page, asked))
                    throw ArgumentError(QStringLiteral("box"), markup::kPlacementOutOfReach);
                const PdfRect shown = frame.toDisplayed(requested);
                const PdfRect drawn = PdfOverlayLayout::imageBox(
                    arguments.pageWidth, arguments.pageHeight, static_cast<double>(image.width),
                    static_cast<double>(image.height), shown.left, shown.top, shown.width(), shown.height());
                const pdf::PdfRect stamp = toPageSpace(frame.toPage(drawn), markup::cropOrigin(*page));
                // A box the page cannot hold any of leaves no area to draw in.
                if (!markup::withinReach(*page, stamp) || !isPositiveSize(stamp.width()) ||
                    !isPositiveSize(stamp.height()))
                    throw ArgumentError(QStringLiteral("box"), markup::kPlacementOutOfReach);
                pdf::PdfAnnotationEditing::addImageStamp(editor, arguments.pageIndex, stamp, image);
            });
    });
    co_return co_await writing;
}

}  // namespace quorvel
