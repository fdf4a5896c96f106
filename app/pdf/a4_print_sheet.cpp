/*
 * Rebuilds a PDF as A4 sheets, one per source page, each page centred within the margins and
 * shrunk when it is too large. build() computes the margins and hands the bytes to a PDF worker,
 * where _assembleA4() captures each page from the source and pastes it into a blank document of
 * equal page count. The source bytes are wiped on success and on failure, and any assembly failure
 * surfaces as one FormatError.
 */
#include "app/pdf/a4_print_sheet.h"

#include <algorithm>
#include <cmath>
#include <memory>
#include <stdexcept>

#include "app/pdf/pdf_worker.h"
#include "app/core/errors.h"
#include "app/pdf/wiped_buffer.h"
#include "pdf_editing/annotations/annotation_editing.h"
#include "pdf_editing/editor.h"
#include "pdf_editing/pages/vector_snapshot.h"
#include "pdf_model/document.h"

namespace quorvel {

namespace {

// In PDF points, 72 to the inch: 10 / 25.4 * 72.
constexpr double kTenMillimetres = 28.34645669291339;
// The largest /UserUnit a page may declare.
constexpr double kMaximumUserUnit = 75000;

const QString kCannotPrepare = QStringLiteral("No se pudo preparar el PDF para imprimir en A4.");

// A failure inside the assembly; only its fact matters, as every one becomes the
// same message.
struct SheetFailure : std::runtime_error {
    using std::runtime_error::runtime_error;
};

// The page's own /UserUnit, resolved: 1 when missing, else a number above 0 and
// at most 75000.
double userUnit(pdf::PdfDocument& document, const pdf::PdfPage& page) {
    const auto stored = page.dictionary()["UserUnit"];
    if (!stored) return 1;
    // The entry may be an indirect reference, so it is resolved before being read as a number.
    const std::optional<double> unit = document.cosDocument().resolve(*stored).asNumber();
    if (!unit || !std::isfinite(*unit) || *unit <= 0 || *unit > kMaximumUserUnit) throw SheetFailure("bad /UserUnit");
    return *unit;
}

}  // namespace

pdf::PdfPageSize A4PrintSheet::_pageSize(bool landscape) {
    constexpr pdf::PdfPageSize a4{595.28, 841.89};
    return landscape ? pdf::PdfPageSize{a4.height, a4.width} : a4;
}

// Ten millimetres, but at most a quarter of the side: 595.28 gives 28.35, while 80 would give 20.
// The inner max keeps the upper bound from falling below 0, which std::clamp requires.
double A4PrintSheet::_safeMargin(double side) { return std::clamp(kTenMillimetres, 0.0, std::max(0.0, side / 4)); }

pdf::Bytes A4PrintSheet::_assembleA4(pdf::Bytes source, const Margins& margins, bool landscape) {
    auto shared = std::make_shared<pdf::Bytes>(std::move(source));
    try {
        // Declared outside the block so that the documents and editors reading the shared bytes
        // are destroyed before the wipe.
        pdf::Bytes result;
        {
            auto document = pdf::PdfDocument::open(std::shared_ptr<const pdf::Bytes>(shared));
            const std::int64_t count = document->pageCount();
            if (count < 1) throw SheetFailure("no pages");
            pdf::PdfEditor reader(*document);
            const pdf::PdfPageSize sheet = _pageSize(landscape);
            pdf::PdfBlankDocument::Options options;
            options.pageCount = count;
            auto sheets = pdf::PdfDocument::open(pdf::PdfBlankDocument::create(sheet, options));
            pdf::PdfEditor writer(*sheets);
            // One copy of each font, image and form however many pages use it.
            pdf::PdfVectorSnapshotEditing::PdfVectorSnapshotBatch batch(reader, writer);
            const double areaWidth = sheet.width - margins.left - margins.right;
            const double areaHeight = sheet.height - margins.top - margins.bottom;
            for (std::int64_t i = 0; i < count; ++i) {
                const auto page = document->page(i);
                // The crop box cut to the media box when that leaves an area, else the media box.
                const pdf::PdfRect box = page->cropBox();
                const pdf::PdfVectorSnapshot snapshot = batch.capture(i, box);
                const double unit = userUnit(*document, *page);
                const double width = snapshot.width * unit;
                const double height = snapshot.height * unit;
                // Checked before the divisions below, where a zero side would give an infinite
                // ratio.
                if (!std::isfinite(width) || !std::isfinite(height) || width <= 0 || height <= 0)
                    throw SheetFailure("page without area");
                // The tighter side decides, and 1.0 prevents enlargement. A page of 841.89 x
                // 1190.55 on a portrait sheet gives 538.59 / 841.89 = 0.640 against 785.20 /
                // 1190.55 = 0.660, so 0.640 is used.
                const double scale = std::min({areaWidth / width, areaHeight / height, 1.0});
                const double x0 = margins.left + (areaWidth - width * scale) / 2;
                // PDF coordinates rise from the bottom edge, hence the bottom margin. In that
                // example the page becomes about 761.6 high, and half of the spare 23.6 puts y0
                // near 40.1.
                const double y0 = margins.bottom + (areaHeight - height * scale) / 2;
                const pdf::PdfRect target(x0, y0, x0 + width * scale, y0 + height * scale);
                batch.paste(i, target, snapshot);
                // Runs after the paste, so that annotations on the finished sheet become page
                // content.
                pdf::PdfAnnotationEditing::flattenAnnotations(writer, i);
            }
            result = writer.save();
        }
        wipe(*shared);
        return result;
    } catch (...) {
        wipe(*shared);
        throw FormatError(kCannotPrepare);
    }
}

QCoro::Task<pdf::Bytes> A4PrintSheet::build(pdf::Bytes bytes, bool landscape) const {
    const pdf::PdfPageSize sheet = _pageSize(landscape);
    Margins margins;
    margins.left = margins.right = _safeMargin(sheet.width);
    margins.top = margins.bottom = _safeMargin(sheet.height);
    // The worker owns the copy from here and wipes it on every path.
    auto source = std::make_shared<pdf::Bytes>(std::move(bytes));
    // Capturing the shared pointer keeps the lambda copyable without duplicating the bytes. They
    // are moved out when it runs, so it is good for one run only.
    auto assembling = inPdfWorker([source, margins, landscape] {
        return _assembleA4(std::move(*source), margins, landscape);
    });
    co_return co_await assembling;
}

}  // namespace quorvel
