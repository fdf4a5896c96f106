/*
 * Turns pages, stamps a text on every page or compresses a PDF, always from one file on disk into
 * another. Each public coroutine tests what its arguments alone can show, then gives inPdfWorker a
 * lambda holding copies of them, so the work needs neither the object nor state shared between
 * calls. In the worker, bytes go from _read through openDocument into a document, a PdfEditor
 * built over that document makes the change, and the resulting bytes go to _save. Nothing reaches
 * the disk before that last step, so a failed check or edit leaves no output.
 */
#include "app/pdf/pdf_utility_operations.h"

#include <QSet>
#include <algorithm>
#include <cerrno>
#include <vector>

#include "app/pdf/pdf_worker.h"
#include "app/core/errors.h"
#include "app/core/file_system.h"
#include "app/core/new_file_write.h"
#include "app/pdf/markup_documents.h"
#include "app/pdf/pdf_failures.h"
#include "app/pdf/pdf_page_operations.h"
#include "app/pdf/unicode_fonts.h"
#include "pdf_editing/annotations/annotation_editing.h"
#include "pdf_editing/optimizer/compressor.h"
#include "pdf_editing/editor.h"
#include "pdf_model/document.h"
#include "pdf_model/signature.h"

namespace quorvel {

namespace {

const QString kRotationRefused = QStringLiteral("Elegí páginas y un giro de 90, 180 o 270 grados.");
const QString kWatermarkRefused = QStringLiteral("La marca de agua debe tener entre 1 y 40 caracteres en una línea.");
const QString kNewDestinationNeeded = QStringLiteral("Elegí un archivo de destino nuevo");
const QString kDestinationExists = QStringLiteral("El destino ya existe");

// The watermark's look: a dark grey-blue at 22 % opacity, signed by the program.
constexpr std::uint32_t kWatermarkColor = 0x4A5060;
constexpr double kWatermarkOpacity = 0.22;
const char16_t kWatermarkAuthor[] = u"PDF QUORVEL";

// The remainder as mathematics defines it, never negative: -90 is a multiple of 90.
int floorMod(int value, int divisor) { return ((value % divisor) + divisor) % divisor; }

// Takes the pointer by value and moves it on, so compress can pass a copy of its own pointer and
// still read the source's size afterwards.
std::unique_ptr<pdf::PdfDocument> openDocument(std::shared_ptr<const pdf::Bytes> bytes) {
    return withAppFailures([&] { return pdf::PdfDocument::open(std::move(bytes)); });
}

// Zero-based indices in page order: three pages give 0, 1, 2. A document without pages gives an
// empty list, which _checkPages then refuses.
std::vector<int> allPages(pdf::PdfDocument& document) {
    std::vector<int> pages(static_cast<std::size_t>(document.pageCount()));
    for (std::size_t i = 0; i < pages.size(); ++i) pages[i] = static_cast<int>(i);
    return pages;
}

}  // namespace

// ---- helpers ----

std::shared_ptr<pdf::Bytes> PdfUtilityOperations::_read(const QString& sourcePath) {
    // Trimming serves only the blank test; the path is looked up and read exactly as given. A
    // directory fails here too, with the same ENOENT.
    if (sourcePath.trimmed().isEmpty() || !localFileSystem()->isFile(sourcePath))
        throw FileSystemError(QStringLiteral("No se encuentra el PDF"), sourcePath, ENOENT);
    return PdfPageOperations::_readPdf(sourcePath);
}

void PdfUtilityOperations::_checkPages(pdf::PdfDocument& document, const QList<int>& pageIndices) {
    const std::int64_t count = withAppFailures([&] { return document.pageCount(); });
    // Tested before the loop, which would let an empty list through without complaint.
    if (count == 0 || pageIndices.isEmpty())
        throw ArgumentError(QString(), QStringLiteral("El PDF no contiene las páginas seleccionadas."));
    for (int index : pageIndices) {
        // With 5 pages, 0 to 4 pass and 5 is refused. Indices are zero-based, so the count itself
        // is already outside.
        if (index < 0 || index >= count)
            throw RangeError(QStringLiteral("pageIndices"),
                             QStringLiteral("Índice fuera de rango; el PDF tiene %1 páginas").arg(count),
                             QString::number(index));
    }
}

void PdfUtilityOperations::_rejectSigned(pdf::PdfDocument& document) {
    // One signature is enough to refuse. The name ends in an underscore because signed is a C++
    // keyword.
    const bool signed_ = withAppFailures([&] { return !pdf::PdfSignature::of(document).empty(); });
    if (signed_) throw UnsupportedError(QStringLiteral("Este PDF tiene una firma digital. Modificarlo podría invalidarla."));
}

QString PdfUtilityOperations::_save(const QString& outputPath, const pdf::Bytes& bytes) {
    if (outputPath.trimmed().isEmpty()) throw FileSystemError(kNewDestinationNeeded, outputPath);
    // An entry can still appear between this check and the write, so writeNewFile gets a refusal
    // message of its own.
    ensureNoEntryAt(outputPath, kNewDestinationNeeded);
    // The view borrows the buffer without copying it, so bytes must stay alive and unchanged
    // during the call.
    writeNewFile(outputPath, QByteArrayView(bytes.data(), static_cast<qsizetype>(bytes.size())), kDestinationExists);
    return outputPath;
}

int PdfUtilityOperations::_codePoints(const QString& text) {
    int count = 0;
    for (qsizetype i = 0; i < text.size(); ++i) {
        // The bounds test comes before the read of the next unit, so a high surrogate at the very
        // end is not read past. A surrogate without its partner counts as one: "a" plus a pair is
        // three units and gives 2.
        if (text[i].isHighSurrogate() && i + 1 < text.size() && text[i + 1].isLowSurrogate()) ++i;
        ++count;
    }
    return count;
}

void PdfUtilityOperations::_stampWatermark(pdf::PdfDocument& document, pdf::PdfEditor& editor, const QString& text) {
    const int codePoints = _codePoints(text);
    pdf::PdfFreeTextOptions options;
    options.align = pdf::PdfTextAlign::center;
    options.author = std::u16string(kWatermarkAuthor);
    options.opacity = kWatermarkOpacity;
    // Done once before the loop: all pages share these options, and text that no installed font
    // can draw throws before the first page is stamped.
    markup::provideUnicodeFonts(options, text);
    const std::u16string watermark = text.toStdU16String();
    const std::int64_t pages = document.pageCount();
    for (std::int64_t index = 0; index < pages; ++index) {
        const std::shared_ptr<pdf::PdfPage> page = document.page(index);
        // Laid out on the page as shown: on a turned page the line runs across the
        // shown width, as the text is drawn upright.
        const PdfPageFrame frame = markup::frameOf(*page);
        // Added to the mapped box below; without it the text would be misplaced on pages whose
        // crop box does not start at 0,0.
        const PdfPoint origin = markup::cropOrigin(*page);
        const double width = frame.displayedWidth();
        const double height = frame.displayedHeight();
        const double boxWidth = 0.8 * width;
        const double boxHeight = std::min(0.25 * height, 120.0);
        // On a shown page of 600 by 800 the box is 480 by 120, since a quarter of the height, 200,
        // exceeds the cap. Forty code points give 480 / 40 * 1.5 = 18; ten give 72, cut to 42. The
        // inner max keeps an empty text from dividing by zero.
        const double fontSize = std::clamp(boxWidth / std::max(codePoints, 1) * 1.5, 8.0, 42.0);
        const double x0 = (width - boxWidth) / 2;
        const double y0 = (height - boxHeight) / 2;
        const PdfRect box = frame.toPage(PdfRect{x0, y0, x0 + boxWidth, y0 + boxHeight});
        pdf::PdfAnnotationEditing::addFreeText(
            editor, index,
            pdf::PdfRect(box.left + origin.x, box.bottom + origin.y, box.right + origin.x, box.top + origin.y),
            watermark, kWatermarkColor, 0, fontSize, options);
    }
}

// ---- operations ----

QCoro::Task<QString> PdfUtilityOperations::rotate(RotateArguments arguments) const {
    // For -90 the second remainder is 270, so it passes; 0 and 720 leave 0 and are refused, as
    // they would change nothing.
    if (arguments.pageIndices.isEmpty() || floorMod(arguments.degrees, 90) != 0 || floorMod(arguments.degrees, 360) == 0)
        throw ArgumentError(QString(), kRotationRefused, QString::number(arguments.degrees));
    auto rotating = inPdfWorker([arguments] {
        auto document = openDocument(_read(arguments.sourcePath));
        _checkPages(*document, arguments.pageIndices);
        _rejectSigned(*document);
        const pdf::Bytes rotated = withAppFailures([&] {
            pdf::PdfEditor editor(*document);
            // Rotation adds up, so without this set the list 2, 2 with 90 degrees would turn that
            // page by 180.
            QSet<int> done;
            for (int index : arguments.pageIndices) {
                if (done.contains(index)) continue;
                done.insert(index);
                editor.rotatePage(index, arguments.degrees);
            }
            return editor.save();
        });
        return _save(arguments.outputPath, rotated);
    });
    co_return co_await rotating;
}

QCoro::Task<QString> PdfUtilityOperations::watermark(WatermarkArguments arguments) const {
    const QString text = arguments.text.trimmed();
    const int codePoints = _codePoints(text);
    // Trimming has already removed line breaks at the ends, so only an inner one is refused here.
    if (codePoints < 1 || codePoints > 40 || text.contains(QLatin1Char('\n')) || text.contains(QLatin1Char('\r')))
        throw ArgumentError(QString(), kWatermarkRefused, text);
    auto stamping = inPdfWorker([arguments, text] {
        auto document = openDocument(_read(arguments.sourcePath));
        const std::vector<int> pages = allPages(*document);
        // These indices come from the document itself, so the check can fail only when there are
        // no pages.
        _checkPages(*document, QList<int>(pages.begin(), pages.end()));
        _rejectSigned(*document);
        const pdf::Bytes stamped = withAppFailures([&] {
            pdf::PdfEditor editor(*document);
            _stampWatermark(*document, editor, text);
            return editor.save();
        });
        return _save(arguments.outputPath, stamped);
    });
    co_return co_await stamping;
}

QCoro::Task<PdfCompressionCopy> PdfUtilityOperations::compress(CompressArguments arguments) const {
    auto compressing = inPdfWorker([arguments] {
        const auto source = _read(arguments.sourcePath);
        auto document = openDocument(source);
        // No pages were selected by the caller, so an empty document is reported as a format error
        // and not through _checkPages.
        if (withAppFailures([&] { return document->pageCount(); }) == 0)
            throw FormatError(QStringLiteral("El PDF no contiene páginas."));
        const pdf::PdfCompressionResult result = withAppFailures([&] {
            pdf::PdfEditor editor(*document);
            return editor.compress(arguments.reduceImages ? pdf::PdfCompressionOptions::strong()
                                                          : pdf::PdfCompressionOptions::light());
        });
        // Written before the sizes are returned, so a caller that receives them knows the copy
        // exists.
        _save(arguments.outputPath, result.bytes);
        return PdfCompressionCopy{static_cast<std::int64_t>(source->size()), static_cast<std::int64_t>(result.bytes.size())};
    });
    co_return co_await compressing;
}

}  // namespace quorvel
