/*
 * Adds a list of marks as annotations to a copy of a PDF. The calls for a single highlight, note
 * or ink drawing each wrap one mark and go through `createCopy`, which takes the marks in order,
 * finds each one's page and coordinate offset and picks the matching write step. Those steps check
 * the shifted coordinates against the page's widened media box before the engine sees them. All
 * marks share one editor and are saved once, so a bad last mark leaves no file even though the
 * earlier ones were already added in memory.
 */
#include "app/pdf/annotation_writer.h"

#include <algorithm>
#include <cmath>

#include "app/core/errors.h"
#include "app/core/file_system.h"
#include "app/pdf/markup_documents.h"
#include "app/pdf/pdf_failures.h"
#include "app/pdf/pdf_page_operations.h"
#include "app/pdf/pdf_worker.h"
#include "pdf_editing/annotations/annotation_editing.h"
#include "pdf_editing/editor.h"
#include "pdf_model/document.h"
#include "pdf_model/page.h"

namespace quorvel {

namespace {

// The side of the note icon the engine draws, in points.
constexpr double kNoteIcon = 20;

// A point of a mark: finite and within reach of the page.
struct PageReach {
    static constexpr double kReachBeyondPage = markup::kReachBeyondPage;
    double left, bottom, right, top;
    explicit PageReach(const pdf::PdfPage& page) {
        const pdf::PdfRect media = page.mediaBox();
        // The sides are sorted first, so a media box given with swapped corners still yields left
        // below right and bottom below top.
        left = std::min(media.left(), media.right()) - kReachBeyondPage;
        right = std::max(media.left(), media.right()) + kReachBeyondPage;
        bottom = std::min(media.bottom(), media.top()) - kReachBeyondPage;
        top = std::max(media.bottom(), media.top()) + kReachBeyondPage;
    }
    // Expects page space coordinates, with the offset already added. Points exactly on a limit
    // count as inside.
    bool holds(double x, double y) const {
        return std::isfinite(x) && std::isfinite(y) && x >= left && x <= right && y >= bottom && y <= top;
    }
};

void writeHighlight(pdf::PdfEditor& editor, const PageReach& reach, const PdfHighlightMark& mark, PdfPoint offset) {
    std::vector<pdf::PdfRect> quads;
    for (const PdfRect& q : mark.quads) {
        // Two opposite corners are enough, because the reach is itself an upright rectangle. The
        // size tests are negated so that a NaN fails them as well; a quad from x 10 to x 10 has no
        // width and is refused.
        if (!reach.holds(q.left + offset.x, q.bottom + offset.y) ||
            !reach.holds(q.right + offset.x, q.top + offset.y) || !(q.width() > 0) || !(q.height() > 0))
            throw ArgumentError(QStringLiteral("quads"), QStringLiteral("must be rectangles of finite, positive size"));
        quads.emplace_back(q.left + offset.x, q.bottom + offset.y, q.right + offset.x, q.top + offset.y);
    }
    // An empty list passes through the loop unchecked, so it is caught here.
    if (quads.empty()) throw ArgumentError(QStringLiteral("quads"), QStringLiteral("must not be empty"));
    pdf::PdfAnnotationEditing::addHighlight(editor, mark.pageIndex, quads, mark.contents.toStdU16String());
}

void writeNote(pdf::PdfEditor& editor, const pdf::PdfPage& page, const PdfNoteMark& mark, PdfPoint offset) {
    if (!PageReach(page).holds(mark.x + offset.x, mark.y + offset.y) || mark.text.trimmed().isEmpty())
        throw ArgumentError(QStringLiteral("note"), QStringLiteral("needs a finite position and a text"));
    // The icon hangs down and to the right of the point as the page is displayed:
    // on a turned page that is another corner of the icon in page space.
    const PdfPageFrame frame = markup::frameOf(page);
    // The frame counts from the crop box's corner, so that corner is taken off here and put back
    // at the end. `offset` cannot stand in for it, being zero when marks come in page space.
    const PdfPoint origin = markup::cropOrigin(page);
    const PdfPoint shown = frame.toDisplayed(PdfPoint{mark.x + offset.x - origin.x, mark.y + offset.y - origin.y});
    // y grows upwards, so the icon spans from the point down. On an unturned page with the crop
    // corner at (20, 30), a mark shifted to (120, 730) is shown at (100, 700), its icon covers 100
    // to 120 by 680 to 700, and the engine gets (120, 730) again.
    const PdfRect icon = frame.toPage(PdfRect{shown.x, shown.y - kNoteIcon, shown.x + kNoteIcon, shown.y});
    pdf::PdfAnnotationEditing::addNote(editor, mark.pageIndex, mark.text.toStdU16String(), icon.left + origin.x,
                                       icon.top + origin.y);
}

// Every stroke is checked and converted before the editor is touched. A stroke of a single point
// is accepted.
void writeInk(pdf::PdfEditor& editor, const PageReach& reach, const PdfVisualSignatureMark& mark, PdfPoint offset) {
    const QString bad = QStringLiteral("needs strokes of points with finite coordinates");
    if (mark.strokes.isEmpty()) throw ArgumentError(QStringLiteral("signature"), bad);
    std::vector<pdf::PdfInkStroke> strokes;
    for (const QList<PdfPoint>& stroke : mark.strokes) {
        if (stroke.isEmpty()) throw ArgumentError(QStringLiteral("signature"), bad);
        pdf::PdfInkStroke points;
        for (const PdfPoint& p : stroke) {
            if (!reach.holds(p.x + offset.x, p.y + offset.y)) throw ArgumentError(QStringLiteral("signature"), bad);
            points.push_back(pdf::PdfPoint{p.x + offset.x, p.y + offset.y});
        }
        strokes.push_back(std::move(points));
    }
    pdf::PdfAnnotationEditing::addInk(editor, mark.pageIndex, strokes);
}

}  // namespace

QCoro::Task<QString> PdfAnnotationWriter::createCopy(CreateCopyArguments arguments) const {
    // Without this check an empty list would yield a copy with nothing added.
    if (arguments.marks.isEmpty()) throw ArgumentError(QStringLiteral("marks"), QStringLiteral("must not be empty"));

    auto writing = inPdfWorker([arguments] {
        if (!localFileSystem()->isFile(arguments.sourcePath))
            throw FileSystemError(QStringLiteral("PDF source not found"), arguments.sourcePath, ENOENT);
        PdfPageOperations::_ensureNewDestination(arguments.outputPath);
        std::unique_ptr<pdf::PdfDocument> document =
            markup::openDocument(PdfPageOperations::_readPdf(arguments.sourcePath));
        const pdf::Bytes bytes = withAppFailures([&] {
            pdf::PdfEditor editor(*document);
            for (const PdfAnnotationMark& mark : arguments.marks) {
                // Each kind of mark must have a `pageIndex` member for this visitor to compile. A
                // new kind also needs its own branch below: without one it would compile and be
                // skipped silently.
                const int pageIndex = std::visit([](const auto& m) { return m.pageIndex; }, mark);
                const std::shared_ptr<pdf::PdfPage> page = markup::pageAt(*document, pageIndex);
                // Worked out per mark, since crop boxes can differ from page to page.
                const PdfPoint offset = arguments.offsetByCropBox ? markup::cropOrigin(*page) : PdfPoint{};
                if (const auto* highlight = std::get_if<PdfHighlightMark>(&mark))
                    writeHighlight(editor, PageReach(*page), *highlight, offset);
                if (const auto* note = std::get_if<PdfNoteMark>(&mark)) writeNote(editor, *page, *note, offset);
                if (const auto* ink = std::get_if<PdfVisualSignatureMark>(&mark))
                    writeInk(editor, PageReach(*page), *ink, offset);
            }
            return editor.save();
        });
        return PdfPageOperations::_saveNewFile(arguments.outputPath, bytes);
    });
    co_return co_await writing;
}

QCoro::Task<QString> PdfAnnotationWriter::addHighlight(QString sourcePath, QString outputPath, int pageIndex,
                                                       QList<PdfRect> quads, QString contents) const {
    // The rectangles are already in page space; adding the crop corner would shift them off their
    // text.
    CreateCopyArguments arguments{sourcePath, outputPath, {PdfHighlightMark{pageIndex, quads, contents}}, false};
    auto writing = createCopy(std::move(arguments));
    co_return co_await writing;
}

QCoro::Task<QString> PdfAnnotationWriter::addNote(QString sourcePath, QString outputPath, int pageIndex, QString text,
                                                  double x, double y) const {
    // The point comes from the viewer's frame: with a crop corner at x = 20, a note at x = 100
    // lands at 120, while a highlight there stays at 100.
    CreateCopyArguments arguments{sourcePath, outputPath, {PdfNoteMark{pageIndex, x, y, text}}, true};
    auto writing = createCopy(std::move(arguments));
    co_return co_await writing;
}

QCoro::Task<QString> PdfAnnotationWriter::addInk(QString sourcePath, QString outputPath, int pageIndex,
                                                 QList<QList<PdfPoint>> strokes) const {
    // The strokes travel as one mark, so they become one annotation on one page.
    CreateCopyArguments arguments{sourcePath, outputPath, {PdfVisualSignatureMark{pageIndex, strokes}}, true};
    auto writing = createCopy(std::move(arguments));
    co_return co_await writing;
}

}  // namespace quorvel
