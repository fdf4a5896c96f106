/*
 * Edits a PDF held in memory and hands the result back as a new secret buffer, leaving the
 * caller's bytes untouched. The changing operations, apart from compression, check their plain
 * arguments first and then pass a callback to one shared routine, which copies and parses the
 * document, refuses signed ones, applies the callback in an editor and saves. Placement needs the
 * parsed page, so it is checked inside the callback, before anything is added. Reading calls and
 * compression open the document themselves. No state survives between calls; each one parses the
 * bytes afresh.
 */
#include "app/vault/pdf/vault_pdf_editor.h"

#include <cmath>
#include <memory>

#include "app/core/errors.h"
#include "app/pdf/markup_documents.h"
#include "app/pdf/pdf_failures.h"
#include "app/pdf/pdf_overlay_layout.h"
#include "app/pdf/pdf_utility_operations.h"
#include "app/pdf/unicode_fonts.h"
#include "app/pdf/wiped_buffer.h"
#include "pdf_editing/annotations/annotation_editing.h"
#include "pdf_editing/editor.h"
#include "pdf_editing/optimizer/compressor.h"
#include "pdf_model/content_elements.h"
#include "pdf_model/document.h"
#include "pdf_model/image.h"
#include "pdf_model/page.h"
#include "pdf_model/png.h"

namespace quorvel {

namespace {

// User-facing texts for the errors thrown below. The position texts serve two checks: numbers that
// are not finite or too small, found before parsing, and boxes out of the page's reach, found
// after it.
const QString kNoPages = QStringLiteral("El PDF no contiene páginas.");
const QString kBadTextPosition = QStringLiteral("La posición del texto no es válida.");
const QString kBlankText = QStringLiteral("Escribí el texto que querés agregar.");
const QString kBadSignaturePosition = QStringLiteral("La posición de la firma no es válida.");
const QString kNoSignature = QStringLiteral("Dibujá o escribí una firma.");
const QString kBadImage = QStringLiteral("La imagen o su posición no son válidas.");
const QString kBadWatermark = QStringLiteral("La marca de agua debe tener entre 1 y 40 caracteres.");
const QString kBadRotation = QStringLiteral("Elegí un giro de 90, 180 o 270 grados.");

// The caller's plaintext copied for the engine (which owns what it parses) and the
// document opened over it. The copy is zero-filled once the document is gone,
// whichever way the operation ends.
class OpenedCopy {
public:
    // Takes its own copy, so the caller's buffer need not outlive the call.
    explicit OpenedCopy(QByteArrayView bytes)
        : bytes_(std::make_shared<pdf::Bytes>(reinterpret_cast<const std::uint8_t*>(bytes.data()),
                                              reinterpret_cast<const std::uint8_t*>(bytes.data()) + bytes.size())) {
        // A destructor does not run for an object whose constructor threw, so a failed parse or a
        // document without pages has to clean up here.
        try {
            document_ = markup::openDocument(bytes_);
            if (withAppFailures([&] { return document_->pageCount(); }) < 1) throw FormatError(kNoPages);
        } catch (...) {
            document_.reset();
            wipe(*bytes_);
            throw;
        }
    }
    // The document goes first because it was opened over these bytes; wiping them earlier would
    // change data it may still read.
    ~OpenedCopy() {
        document_.reset();
        wipe(*bytes_);
    }
    // Two holders of one buffer would break the wiping: the first to go would zero the bytes under
    // the other's document.
    OpenedCopy(const OpenedCopy&) = delete;
    OpenedCopy& operator=(const OpenedCopy&) = delete;

    // Valid only while this object lives, so editors made over it must be gone first.
    pdf::PdfDocument& document() { return *document_; }

private:
    // Shared with the document at opening; the pointer kept here is what lets the buffer be wiped
    // after the document is gone.
    std::shared_ptr<pdf::Bytes> bytes_;
    std::unique_ptr<pdf::PdfDocument> document_;
};

// The engine's output handed over as the caller's secret; the engine's buffer is
// zero-filled.
SecretBytes handOver(pdf::Bytes& bytes) {
    // Callers run this inside their try block, so if the copy cannot be made their handler still
    // wipes the engine's buffer.
    SecretBytes result = SecretBytes::copyOf(markup::viewOf(bytes));
    wipe(bytes);
    return result;
}

// Opens, checks the page when given, refuses signed documents, runs `apply` in a
// fresh editor and returns the saved file.
template <typename Apply>
SecretBytes edit(QByteArrayView bytes, std::optional<int> pageIndex, Apply apply) {
    // Declared before the page, the output and the editor, so it is destroyed after them and the
    // document stays alive while they use it.
    OpenedCopy opened(bytes);
    pdf::PdfDocument& document = opened.document();
    std::shared_ptr<pdf::PdfPage> page;
    // An invalid page index is therefore reported ahead of a signature. Without an index the
    // callback receives a null page and must not use it.
    if (pageIndex) page = markup::pageAt(document, *pageIndex);
    markup::rejectSigned(document);
    // Lives outside the try block so that the handler can reach it. When the callback throws it is
    // still empty; when the hand-over fails it holds the whole saved file.
    pdf::Bytes saved;
    try {
        saved = withAppFailures([&] {
            pdf::PdfEditor editor(document);
            apply(document, editor, page.get());
            return editor.save();
        });
        return handOver(saved);
    } catch (...) {
        wipe(saved);
        throw;
    }
}

// Both ends are included: 6 and 72 pass, 5.9 and 72.1 do not.
bool isSizeInRange(double size) {
    return std::isfinite(size) && size >= 6 && size <= 72;
}

// A rectangle relative to the crop box, in page space.
pdf::PdfRect onPage(const PdfRect& rect, const pdf::PdfPage& page) {
    // With a crop origin of (20, 30), a box from (10, 40) to (110, 90) becomes (30, 70) to (130,
    // 120). Only the position shifts; the size stays.
    const PdfPoint origin = markup::cropOrigin(page);
    return pdf::PdfRect(rect.left + origin.x, rect.bottom + origin.y, rect.right + origin.x, rect.top + origin.y);
}

}  // namespace

const VaultPdfEditor& VaultPdfEditor::instance() {
    // Built on the first call, and the language guarantees that happens once even if several
    // threads arrive together.
    static const VaultPdfEditor editor;
    return editor;
}

int VaultPdfEditor::pageCount(QByteArrayView bytes) const {
    // Opening already refuses a document without pages, so the count returned is at least 1.
    // Signed documents are accepted, since nothing is written.
    OpenedCopy opened(bytes);
    return static_cast<int>(withAppFailures([&] { return opened.document().pageCount(); }));
}

std::optional<PdfInlineTextHit> VaultPdfEditor::findTextAt(QByteArrayView bytes, int pageIndex, double x,
                                                           double y) const {
    // Checked before the copy and the parse, so a bad coordinate costs neither.
    if (!std::isfinite(x) || !std::isfinite(y)) throw ArgumentError(QStringLiteral("position"), kBadTextPosition);
    OpenedCopy opened(bytes);
    return PdfTextHitTest::search(opened.document(), pageIndex, x, y, /*onContent=*/false).hit;
}

SecretBytes VaultPdfEditor::replaceTextElement(QByteArrayView bytes, int pageIndex, int elementIndex,
                                               const QString& currentText, const QString& newText,
                                               const TextStyleChoice& style) const {
    const markup::TextReplacement replacement{pageIndex,  elementIndex,   currentText, newText,
                                              style.font, style.fontSize, style.bold};
    // Runs before the document is opened; the page index is then looked up by the shared routine,
    // and the replacement is carried out against the parsed document.
    markup::checkTextReplacement(replacement);
    return edit(bytes, pageIndex, [&](pdf::PdfDocument& document, pdf::PdfEditor& editor, pdf::PdfPage*) {
        markup::replaceTextElement(document, editor, replacement);
    });
}

SecretBytes VaultPdfEditor::addText(QByteArrayView bytes, const PdfOverlayText& text, int pageIndex, double pageWidth,
                                    double pageHeight, double x, double y) const {
    const QString trimmed = text.text.trimmed();
    if (trimmed.isEmpty()) throw ArgumentError(QStringLiteral("text"), kBlankText);
    if (!isSizeInRange(text.size))
        throw ArgumentError(QStringLiteral("size"), markup::kFontSizeOutOfRange, QString::number(text.size));
    // The finite test comes first because comparisons with NaN are false, so NaN would slip past
    // "<= 12". A width of 12 is refused and 12.5 goes on.
    if (!std::isfinite(pageWidth) || !std::isfinite(pageHeight) || !std::isfinite(x) || !std::isfinite(y) ||
        pageWidth <= 12 || pageHeight <= 12)
        throw ArgumentError(QStringLiteral("position"), kBadTextPosition);

    return edit(bytes, pageIndex, [&](pdf::PdfDocument&, pdf::PdfEditor& editor, pdf::PdfPage* page) {
        pdf::PdfFreeTextOptions options;
        options.font = markup::standardFontOf(text.font, text.bold);
        // Fonts must be settled before the lines are counted, because the count and the final
        // drawing share these options. Fonts changed in between could break the text into more
        // lines than the box was sized for.
        markup::provideUnicodeFonts(options, trimmed);
        options.underline = text.underline;
        if (text.frame) options.borderColor = kInkColor;
        // As tall as the lines the text breaks into in its fonts.
        const std::size_t lines = pdf::PdfAnnotationEditing::freeTextLineCount(
            trimmed.toStdU16String(), PdfOverlayLayout::textBoxWidth(pageWidth), text.size, options);
        // Lines the box cannot hold would be cut off: the text is not written.
        if (!PdfOverlayLayout::linesFitPage(pageHeight, text.size, lines))
            throw ArgumentError(QStringLiteral("text"), markup::kTextTallerThanPage);
        // The layout works from the page size the caller passed and gives a box relative to the
        // crop box. The reach test that follows uses the real page, so a size that does not match
        // it cannot by itself let a box through.
        const PdfRect box = PdfOverlayLayout::textBoxOfLines(pageWidth, pageHeight, text.size, lines, x, y);
        const pdf::PdfRect placed = onPage(box, *page);
        if (!markup::withinReach(*page, placed)) throw ArgumentError(QStringLiteral("position"), kBadTextPosition);
        pdf::PdfAnnotationEditing::addFreeText(editor, pageIndex, placed, trimmed.toStdU16String(), kInkColor,
                                               text.frame ? kFrameWidth : 0, text.size, options);
    });
}

SecretBytes VaultPdfEditor::addVisualSignature(QByteArrayView bytes, int pageIndex, const std::vector<Stroke>& strokes,
                                               const std::optional<QString>& typedText, double left, double bottom,
                                               double width, double height) const {
    if (!std::isfinite(left) || !std::isfinite(bottom) || !std::isfinite(width) || !std::isfinite(height) ||
        width <= 0 || height <= 0)
        throw ArgumentError(QStringLiteral("signature"), kBadSignaturePosition);
    const QString typed = typedText ? typedText->trimmed() : QString();
    // One empty stroke or one non-finite point spoils the whole drawing instead of being skipped.
    // That matters only when there is no typed text, because typed text is used in place of the
    // strokes.
    bool drawn = !strokes.empty();
    for (const Stroke& stroke : strokes) {
        if (stroke.empty()) drawn = false;
        for (const PdfPoint& point : stroke)
            if (!std::isfinite(point.x) || !std::isfinite(point.y)) drawn = false;
    }
    if (typed.isEmpty() && !drawn) throw ArgumentError(QStringLiteral("signature"), kNoSignature);

    return edit(bytes, pageIndex, [&](pdf::PdfDocument&, pdf::PdfEditor& editor, pdf::PdfPage* page) {
        // The box is given by its lower-left corner: left 50, bottom 40, width 200 and height 60
        // span (50, 40) to (250, 100). It must be within reach even for a drawn signature, whose
        // points are placed on their own.
        const pdf::PdfRect placed = onPage(PdfRect{left, bottom, left + width, bottom + height}, *page);
        if (!markup::withinReach(*page, placed))
            throw ArgumentError(QStringLiteral("signature"), kBadSignaturePosition);
        if (!typed.isEmpty()) {
            pdf::PdfFreeTextOptions options;
            options.font = pdf::PdfStandardFont::timesItalic;
            markup::provideUnicodeFonts(options, typed);
            // Smaller where the text as shaped is wider than the rule allows for.
            const double size = pdf::PdfAnnotationEditing::freeTextSizeOnOneLine(
                typed.toStdU16String(), width, height, PdfOverlayLayout::typedSignatureFontSize(typed, width, height), options);
            pdf::PdfAnnotationEditing::addFreeText(editor, pageIndex, placed, typed.toStdU16String(), kInkColor, 0,
                                                   size, options);
            // Ends the callback so that strokes passed along with typed text are not drawn as
            // well.
            return;
        }
        const PdfPoint origin = markup::cropOrigin(*page);
        std::vector<pdf::PdfInkStroke> ink;
        ink.reserve(strokes.size());
        for (const Stroke& stroke : strokes) {
            pdf::PdfInkStroke& points = ink.emplace_back();
            points.reserve(stroke.size());
            for (const PdfPoint& point : stroke) {
                // Points are relative to the crop box, like the signature box, and are moved but
                // not scaled to fit that box.
                const pdf::PdfPoint at{point.x + origin.x, point.y + origin.y};
                // A rectangle of no size tests a single point. One point out of reach refuses the
                // signature, and as the ink is added only after the loop, no partial drawing is
                // left in the editor.
                if (!markup::withinReach(*page, pdf::PdfRect(at.x, at.y, at.x, at.y)))
                    throw ArgumentError(QStringLiteral("signature"), kBadSignaturePosition);
                points.push_back(at);
            }
        }
        pdf::PdfAnnotationEditing::addInk(editor, pageIndex, ink);
    });
}

SecretBytes VaultPdfEditor::addImageStamp(QByteArrayView bytes, QByteArrayView imageBytes, int pageIndex, double left,
                                          double top, double width, double height) const {
    if (!std::isfinite(left) || !std::isfinite(top) || !std::isfinite(width) || !std::isfinite(height) || width <= 0 ||
        height <= 0 || imageBytes.isEmpty())
        throw ArgumentError(QStringLiteral("image"), kBadImage);

    return edit(bytes, pageIndex, [&](pdf::PdfDocument&, pdf::PdfEditor& editor, pdf::PdfPage* page) {
        pdf::Bytes copy(reinterpret_cast<const std::uint8_t*>(imageBytes.data()),
                        reinterpret_cast<const std::uint8_t*>(imageBytes.data()) + imageBytes.size());
        // Set up before decoding so the copied image bytes are zero-filled even if the decoder
        // throws. It must follow the copy's declaration: locals are destroyed in reverse, so the
        // wipe comes before the buffer is freed.
        const WipeOnExit<pdf::Bytes> wiping(copy);
        // Bounds on pixels and decoded bytes, shared with the overlay editor, because a small
        // compressed file can expand into a very large image.
        pdf::PngLimits limits;
        limits.maxPixels = static_cast<std::uint64_t>(PdfOverlayEditor::kMaxImagePixels);
        limits.maxDecodedBytes = static_cast<std::uint64_t>(PdfOverlayEditor::kMaxImageDecodedBytes);
        const pdf::PdfEmbeddableImage image = pdf::PdfEmbeddableImage::decode(pdf::ByteView(copy), limits);
        // Fitted on the page as shown, so that on a turned page the image keeps its
        // proportions upright and the box's top-left corner is the one the user sees.
        const PdfPageFrame frame = markup::frameOf(*page);
        // Here the vertical position is the upper edge: top 700 with height 100 gives a bottom of
        // 600.
        const PdfRect requested{left, top - height, left + width, top};
        if (!markup::withinReach(*page, onPage(requested, *page)))
            throw ArgumentError(QStringLiteral("image"), kBadImage);
        const PdfRect shown = frame.toDisplayed(requested);
        const PdfRect drawn = PdfOverlayLayout::imageBox(
            frame.displayedWidth(), frame.displayedHeight(), static_cast<double>(image.width),
            static_cast<double>(image.height), shown.left, shown.top, shown.width(), shown.height());
        // Turned back from the displayed orientation to the page's own, then shifted by the crop
        // origin. Reach is tested again because fitting can give a box other than the one
        // requested.
        const pdf::PdfRect stamp = onPage(frame.toPage(drawn), *page);
        // A box the page cannot hold any of leaves no area to draw in.
        if (!markup::withinReach(*page, stamp) || !(stamp.width() > 0) || !(stamp.height() > 0))
            throw ArgumentError(QStringLiteral("image"), kBadImage);
        pdf::PdfAnnotationEditing::addImageStamp(editor, pageIndex, stamp, image);
    });
}

SecretBytes VaultPdfEditor::watermark(QByteArrayView bytes, const QString& text) const {
    const QString trimmed = text.trimmed();
    // Counted this way rather than with QString::size(), which counts UTF-16 units: 40 emoji
    // outside the basic plane have a size of 80. Trimming has already dropped line breaks at the
    // ends, so only inner ones are refused.
    const int codePoints = PdfUtilityOperations::_codePoints(trimmed);
    if (codePoints < 1 || codePoints > 40 || trimmed.contains(QLatin1Char('\n')) || trimmed.contains(QLatin1Char('\r')))
        throw ArgumentError(QStringLiteral("text"), kBadWatermark, trimmed);

    // No page is named, so the callback gets a null page and leaves it unused.
    return edit(bytes, std::nullopt, [&](pdf::PdfDocument& document, pdf::PdfEditor& editor, pdf::PdfPage*) {
        PdfUtilityOperations::_stampWatermark(document, editor, trimmed);
    });
}

SecretBytes VaultPdfEditor::rotate(QByteArrayView bytes, int degrees, int pageIndex) const {
    // Only these three values pass: 0, 360 and negative turns such as -90 are refused before the
    // document is opened.
    if (degrees != 90 && degrees != 180 && degrees != 270)
        throw ArgumentError(QStringLiteral("degrees"), kBadRotation, QString::number(degrees));

    return edit(bytes, pageIndex, [&](pdf::PdfDocument&, pdf::PdfEditor& editor, pdf::PdfPage*) {
        editor.rotatePage(pageIndex, degrees);
    });
}

SecretBytes VaultPdfEditor::compress(QByteArrayView bytes) const {
    // Does not go through the shared routine because the output comes from the compressor rather
    // than from a save. The same order is repeated by hand: open, refuse signed documents,
    // produce, hand over, and wipe on failure.
    OpenedCopy opened(bytes);
    markup::rejectSigned(opened.document());
    pdf::Bytes compressed;
    try {
        compressed = withAppFailures([&] {
            pdf::PdfEditor editor(opened.document());
            return editor.compress(pdf::PdfCompressionOptions::light()).bytes;
        });
        return handOver(compressed);
    } catch (...) {
        wipe(compressed);
        throw;
    }
}

}  // namespace quorvel
