/*
 * Turns a PDF held in memory into a list of layout pages, each with its editable text lines, a PNG
 * of what remains without that text, and a map of where the picture has ink. For each page a
 * worker reads the text, removes the text objects, has Qt's PDF engine draw the rest, and hands
 * back a PageOutcome instead of throwing. extract unwraps the outcome, adds the page to the totals
 * for the whole document and has the picture encoded. Pages go strictly one after another, so the
 * raw pixels of one page are cleared before the next is drawn.
 */
#include "app/conversion/pdf_to_docx_layout_converter.h"

#include <QBuffer>
#include <QImage>
#include <QPainter>
#include <QPdfDocument>
#include <QPdfDocumentRenderOptions>
#include <algorithm>
#include <cmath>
#include <cstring>
#include <optional>
#include <stdexcept>

#include "app/conversion/page_png.h"
#include "app/conversion/pdf_to_docx_text_lines.h"
#include "app/conversion/pdf_to_docx_text_removal.h"
#include "app/conversion/zip_package.h"
#include "app/core/errors.h"
#include "app/pdf/pdf_worker.h"
#include "app/pdf/qt_pdf_loading.h"
#include "pdf_editing/editor.h"
#include "pdf_model/document.h"
#include "pdf_model/page_text.h"
#include "pdf_objects/exceptions.h"

namespace quorvel {

namespace {

namespace msg = docx_layout_messages;

[[noreturn]] void unsupported(const char* message) {
    throw UnsupportedError(QString::fromLatin1(message));
}
[[noreturn]] void invalid(const char* message) {
    throw FormatError(QString::fromLatin1(message));
}

// In points: at 72 to the inch, 22 inches.
constexpr double kMaxPageSide = 1584;

void eraseImage(QImage& image) {
    if (image.isNull()) return;
    // constBits() does not detach: the pixels are cleared for every holder.
    explicit_bzero(const_cast<uchar*>(image.constBits()), static_cast<std::size_t>(image.sizeInBytes()));
}

void eraseVector(pdf::Bytes& bytes) {
    if (!bytes.empty()) explicit_bzero(bytes.data(), bytes.size());
}

// One page as the engine's worker hands it back.
struct ExtractedPage {
    // Width and height are in points and describe the visible box, not the pixels.
    double width = 0;
    double height = 0;
    std::vector<PdfWordLayoutText> texts;
    std::int64_t characterCount = 0;
    // Opaque, Format_ARGB32: blue, green, red, alpha in memory.
    QImage pixels;
    // What of the pixels is not blank paper.
    PdfWordLayoutInk ink;
};

// The kind decides which exception unwrap throws, and through it the code the user's screen gets.
enum class ExtractionFailure { invalidContent, nativeFailure, unsupported };

// Holds either a failure with its message or a page; extractOwnedPageSafely builds no other
// combination.
struct PageOutcome {
    std::optional<ExtractionFailure> failure;
    std::optional<ExtractedPage> page;
    QString message;

    // Turns the outcome back into a page or an exception on the caller's side. Callable only on an
    // expiring outcome, because it moves the page out. An engine failure always gets the fixed
    // kEngineFailed text.
    ExtractedPage unwrap() && {
        if (failure == ExtractionFailure::unsupported) throw UnsupportedError(message);
        if (failure == ExtractionFailure::invalidContent) throw FormatError(message);
        if (failure || !page) throw StateError(QString::fromLatin1(msg::kEngineFailed));
        return std::move(*page);
    }
};

// The page drawn by the viewer's engine from the changed bytes, over white, at
// about 240 pixels per inch and 12 million pixels at most.
QImage renderPage(const pdf::Bytes& bytes, std::int64_t index, std::int64_t pageCount, double width, double height) {
    // The smallest bound wins. An A4 page of 595 by 842 points takes 10/3 and becomes 1983 by 2806
    // pixels. A square page of 1584 points would pass 12 million pixels that way, so the square
    // root, about 2.19, brings it to 3464 by 3464.
    const double scale = std::min({10.0 / 3.0, std::sqrt(12000000.0 / (width * height)), 7000 / width, 7000 / height});
    // Rounding down keeps the picture within the pixel limit; the lower bound of 1 keeps a very
    // thin page from getting a side of zero.
    const int pixelWidth = std::max(1, static_cast<int>(std::floor(width * scale)));
    const int pixelHeight = std::max(1, static_cast<int>(std::floor(height * scale)));

    // Wraps the bytes without copying, so they must outlive the buffer and the document. Both are
    // locals declared later and are gone before this function returns.
    QByteArray data =
        QByteArray::fromRawData(reinterpret_cast<const char*>(bytes.data()), static_cast<qsizetype>(bytes.size()));
    QBuffer buffer(&data);
    buffer.open(QIODevice::ReadOnly);
    QPdfDocument document;
    loadPdfAndWait(document, &buffer);
    // Both engines must see the same pages, else the text would land on another
    // page's picture.
    if (document.status() != QPdfDocument::Status::Ready || document.pageCount() != pageCount)
        throw std::runtime_error("the viewer's engine reads another document");
    const QSizeF points = document.pagePointSize(static_cast<int>(index));
    // Half a point leaves room for rounding between the two engines. The comparisons are negated
    // so that a size that is not a number is refused as well.
    if (!(std::abs(points.width() - width) <= 0.5) || !(std::abs(points.height() - height) <= 0.5))
        throw std::runtime_error("the viewer's engine reads another page size");

    QPdfDocumentRenderOptions options;
    // Without this flag the page's annotations would be missing from the picture.
    options.setRenderFlags(QPdfDocumentRenderOptions::RenderFlag::Annotations);
    QImage drawn = document.render(static_cast<int>(index), QSize(pixelWidth, pixelHeight), options);
    document.close();
    if (drawn.isNull() || drawn.size() != QSize(pixelWidth, pixelHeight)) {
        eraseImage(drawn);
        invalid(msg::kArtworkNotRendered);
    }
    if (drawn.format() != QImage::Format_ARGB32) {
        QImage converted = drawn.convertToFormat(QImage::Format_ARGB32);
        // The conversion made a second set of pixels, so the first is cleared before it is let go.
        eraseImage(drawn);
        drawn = std::move(converted);
        if (drawn.isNull()) invalid(msg::kArtworkNotInitialized);
    }
    // Over white paper, in place: the engine draws on a transparent bitmap.
    for (int y = 0; y < pixelHeight; ++y) {
        auto* row = reinterpret_cast<QRgb*>(drawn.scanLine(y));
        for (int x = 0; x < pixelWidth; ++x) {
            const QRgb p = row[x];
            const int alpha = qAlpha(p);
            if (alpha == 255) continue;
            // Mixes the channel with white and rounds to the nearest value: black at alpha 128
            // gives (0 + 32385 + 127) / 255 = 127, and alpha 0 gives 255 whatever the colour was.
            const auto over = [alpha](int channel) { return (channel * alpha + 255 * (255 - alpha) + 127) / 255; };
            row[x] = qRgba(over(qRed(p)), over(qGreen(p)), over(qBlue(p)), 255);
        }
    }
    return drawn;
}

// The cells of the page where its picture is not white paper. Pale anti-aliasing
// a pixel wide still counts: a rule as light as that is still seen.
PdfWordLayoutInk inkOf(const QImage& pixels, double width, double height) {
    PdfWordLayoutInk ink = PdfWordLayoutInk::blank(width, height);
    const double pointsPerPixelX = width / pixels.width(), pointsPerPixelY = height / pixels.height();
    for (int y = 0; y < pixels.height(); ++y) {
        const auto* row = reinterpret_cast<const QRgb*>(pixels.constScanLine(y));
        for (int x = 0; x < pixels.width(); ++x) {
            const QRgb p = row[x];
            // All three channels must be near white to count as paper: 250, 250, 250 is skipped,
            // while 249, 255, 255 is marked.
            if (qRed(p) >= 250 && qGreen(p) >= 250 && qBlue(p) >= 250) continue;
            // Marks the centre of the pixel, in points from the picture's top left, so no mark
            // falls on the page's edge. At 1983 pixels over 595 points the first centre lies at
            // about 0.15.
            ink.mark((x + 0.5) * pointsPerPixelX, (y + 0.5) * pointsPerPixelY);
        }
    }
    return ink;
}

// Does all the work on one page with a document opened just for it, so the text removed here does
// not affect other pages. The order matters: the text is read first, then that same reading guides
// the removal, and only then is the page drawn.
ExtractedPage extractOwnedPage(const std::shared_ptr<const pdf::Bytes>& source, std::int64_t index) {
    std::unique_ptr<pdf::PdfDocument> document = pdf::PdfDocument::open(source);
    const std::int64_t pageCount = document->pageCount();
    std::shared_ptr<pdf::PdfPage> page;
    try {
        page = document->page(index);
    } catch (const pdf::CosDataException&) {
        invalid(msg::kPageNotOpened);
    }
    // The text is placed by the box's left and bottom edges alone, with no turning, so a rotated
    // page is refused.
    if (page->rotation() != 0) unsupported(msg::kRotatedPage);
    // The crop box cut to the media box: the area a viewer shows.
    const pdf::PdfRect box = page->cropBox();
    const double width = box.width();
    const double height = box.height();
    // The sides are divisors in renderPage, so zero, negative and non-finite values must stop
    // here.
    const auto sideOk = [](double side) { return std::isfinite(side) && side > 0 && side <= kMaxPageSide; };
    if (!sideOk(width) || !sideOk(height)) invalid(msg::kPageSize);

    pdf::PdfPageTextLimits limits;
    limits.maxCharacters = kMaxDocxPageCharacters;
    pdf::PdfPageTextReader reader(*document, limits);
    const pdf::PdfPageText text = reader.read(index);
    docx_layout::PageTextLines lines = docx_layout::extractText(text, box.left(), box.bottom());

    pdf::PdfEditor editor(*document);
    docx_layout::removeTextObjects(editor, text, PdfWordLayoutRect{box.left(), box.bottom(), box.right(), box.top()});
    // When nothing was removed, the buffer stays empty and the page is drawn from the source
    // bytes.
    pdf::Bytes changed = editor.hasChanges() ? editor.save() : pdf::Bytes();
    QImage pixels;
    try {
        pixels = renderPage(editor.hasChanges() ? changed : *source, index, pageCount, width, height);
    } catch (...) {
        // The changed copy holds the document's content, so it is wiped before the failure travels
        // on.
        eraseVector(changed);
        throw;
    }
    eraseVector(changed);
    PdfWordLayoutInk ink = inkOf(pixels, width, height);
    return ExtractedPage{width, height, std::move(lines.texts), lines.characterCount, std::move(pixels),
                         std::move(ink)};
}

// Only the messages listed here reach the caller as they are; any other reason for an unsupported
// page becomes kUnrepresentable. A new message that should be shown has to be added to this list.
bool passedOn(const QString& message) {
    static constexpr const char* kPassedOn[] = {msg::kRotatedPage,     msg::kOutlinedText,    msg::kNoUnicode,
                                                msg::kTransformedText, msg::kTextSize,        msg::kFontUnidentified,
                                                msg::kClippingText,    msg::kClipNotVerified, msg::kNonRectangularClip,
                                                msg::kOutsideClip,     msg::kClipTransform};
    return std::any_of(std::begin(kPassedOn), std::end(kPassedOn),
                       [&](const char* text) { return message == QLatin1String(text); });
}

// Never throws: what the page's work raises becomes the outcome.
PageOutcome extractOwnedPageSafely(const std::shared_ptr<const pdf::Bytes>& source, std::int64_t index) {
    const auto failure = [](ExtractionFailure kind, QString message) {
        return PageOutcome{kind, std::nullopt, std::move(message)};
    };
    const auto unsupportedOutcome = [&](const QString& message) {
        return failure(ExtractionFailure::unsupported,
                       passedOn(message) ? message : QString::fromLatin1(msg::kUnrepresentable));
    };
    try {
        return PageOutcome{std::nullopt, extractOwnedPage(source, index), {}};
    } catch (const UnsupportedError& error) {
        return unsupportedOutcome(error.message());
    } catch (const FormatError&) {
        return failure(ExtractionFailure::invalidContent, QString::fromLatin1(msg::kNotExtracted));
    } catch (const pdf::PdfPageContentException& error) {
        // Unsupported content found by the text reader goes through the same message filter as
        // UnsupportedError; its other kinds count as unreadable content.
        if (error.kind() == pdf::PdfPageContentException::Kind::unsupportedContent)
            return unsupportedOutcome(QString::fromUtf8(error.what()));
        return failure(ExtractionFailure::invalidContent, QString::fromLatin1(msg::kNotExtracted));
    } catch (const pdf::CosDataException&) {
        // Damaged data inside the page: content that cannot be read.
        return failure(ExtractionFailure::invalidContent, QString::fromLatin1(msg::kNotExtracted));
    } catch (...) {
        // Takes in the runtime errors of renderPage, when the two engines disagree about the
        // document, and running out of memory. unwrap makes a StateError of them.
        return failure(ExtractionFailure::nativeFailure, QString::fromLatin1(msg::kEngineFailed));
    }
}

QByteArray encodeBackground(PagePngEncoder& encoder, const QImage& image) {
    return encoder.encode(image);
}

// Cancelling is a StateError with the kCancelled text, which safeFailure recognises and turns into
// its own code.
void checkContinue(const std::function<bool()>& canContinue) {
    if (canContinue && !canContinue()) throw StateError(QString::fromLatin1(msg::kCancelled));
}

void erasePages(std::vector<PdfWordLayoutPage>& pages) {
    for (PdfWordLayoutPage& page : pages) {
        eraseBytes(page.backgroundPng);
        if (!page.ink.bits.empty()) explicit_bzero(page.ink.bits.data(), page.ink.bits.size());
    }
}

}  // namespace

// Returns the pages in document order, or throws after wiping those gathered so far. Each worker
// task holds its own share of the source bytes, so they last as long as a task needs them.
QCoro::Task<std::vector<PdfWordLayoutPage>> PdfToDocxLayoutConverter::extract(
    std::shared_ptr<const pdf::Bytes> sourceBytes, std::function<bool()> canContinue) const {
    if (!sourceBytes || sourceBytes->empty() || sourceBytes->size() > static_cast<std::size_t>(kMaxDocxSourceBytes))
        invalid(msg::kSourceLimit);
    checkContinue(canContinue);

    // Opens the document just to learn its page count; each page later opens it again for itself.
    auto opening = inPdfWorker([sourceBytes] {
        try {
            return pdf::PdfDocument::open(sourceBytes)->pageCount();
        } catch (const std::bad_alloc&) {
            // Passed on unchanged, so that the last handler does not report a lack of memory as an
            // engine failure.
            throw;
        } catch (const pdf::CosPasswordException&) {
            throw StateError(QString::fromLatin1(msg::kPasswordProtected));
        } catch (...) {
            throw StateError(QString::fromLatin1(msg::kEngineFailed));
        }
    });
    const std::int64_t pageCount = co_await opening;
    // Refused before the first page is drawn, so a document that is too long costs only the
    // opening.
    if (pageCount < 1 || pageCount > kMaxDocxPages) invalid(msg::kPageCount);

    std::vector<PdfWordLayoutPage> pages;
    // One encoder for every page of this call, used by one worker at a time.
    const auto encoder = std::make_shared<PagePngEncoder>();
    try {
        std::int64_t characters = 0;
        std::int64_t textBytes = 0;
        qint64 artworkBytes = 0;
        for (std::int64_t index = 0; index < pageCount; ++index) {
            checkContinue(canContinue);
            auto extracting = inPdfWorker([sourceBytes, index] { return extractOwnedPageSafely(sourceBytes, index); });
            PageOutcome outcome = co_await extracting;
            // A failed page throws here, inside the try block, so the pages before it are wiped
            // below.
            ExtractedPage page = std::move(outcome).unwrap();
            // The raw pixels are cleared however this page ends.
            struct PixelsErased {
                QImage& image;
                ~PixelsErased() { eraseImage(image); }
            } pixelsErased{page.pixels};

            characters += page.characterCount;
            if (characters > kMaxDocxCharacters) invalid(msg::kTooMuchText);
            // The text and the ink move on to the result, while the pixels stay behind in page for
            // the encoder.
            PdfWordLayoutPage layoutPage{page.width, page.height, std::move(page.texts), {}, std::move(page.ink)};
            // A document whose text alone would pass the Word part's limit is refused
            // now, not after every page was drawn and the package built.
            textBytes += pdfWordLayoutTextBytesAtLeast(layoutPage);
            if (textBytes > kMaxWordDocumentPartBytes)
                throw FormatError(QString::fromLatin1(word_layout_messages::kDocumentPartSize));
            checkContinue(canContinue);
            // The copied QImage shares its pixels with page, so nothing large is duplicated. The
            // task also holds the encoder, which keeps it alive for as long as the encoding runs.
            auto encoding = inBackground([encoder, image = page.pixels] { return encodeBackground(*encoder, image); });
            QByteArray png = co_await encoding;
            eraseImage(page.pixels);
            artworkBytes += png.size();
            if (artworkBytes > kMaxDocxArtworkBytes) {
                // This picture is not yet in pages, so the wiping in the catch block would miss
                // it.
                eraseBytes(png);
                invalid(msg::kArtworkLimit);
            }
            layoutPage.backgroundPng = std::move(png);
            pages.push_back(std::move(layoutPage));
        }
        checkContinue(canContinue);
        // One page with text is enough: a scanned page beside it is kept as a picture with no text
        // boxes. Only a document without text on any page is refused, and that is known only after
        // the last one.
        if (std::none_of(pages.begin(), pages.end(), [](const PdfWordLayoutPage& page) { return !page.texts.empty(); }))
            unsupported(msg::kNoEditableText);
    } catch (...) {
        erasePages(pages);
        throw;
    }
    co_return pages;
}

}  // namespace quorvel
