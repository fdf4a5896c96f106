/*
 * Reads the annotations of a PDF and rewrites one of them at a time into a new file. Listing walks
 * the pages and records each annotation's page and position; a later move, removal or note edit
 * finds its target again by those two numbers. The three edits share one path: open the source,
 * check both indices, let a small step test and alter the annotation, save in memory, reopen the
 * result to compare page counts, then write. No state is kept between calls, so each edit reads
 * its source anew.
 */
#include "app/pdf/annotation_manager.h"

#include <cmath>
#include <functional>

#include "app/core/errors.h"
#include "app/pdf/markup_documents.h"
#include "app/pdf/pdf_failures.h"
#include "app/pdf/pdf_worker.h"
#include "app/pdf/pdf_page_operations.h"
#include "pdf_editing/annotations/annotation_editing.h"
#include "pdf_editing/editor.h"
#include "pdf_model/annotation.h"
#include "pdf_model/document.h"
#include "pdf_model/page.h"

namespace quorvel {

namespace {

using ApplyStep = std::function<void(pdf::PdfEditor&, pdf::PdfPage&, const std::shared_ptr<pdf::PdfAnnotation>&)>;

QString subtypeOf(const pdf::PdfAnnotation& annotation) { return QString::fromStdString(annotation.subtype()); }

// Copies the values out of the annotation, so an entry stays usable after the document it came
// from is closed.
PdfAnnotationInfo infoOf(pdf::PdfDocument& document, int pageIndex, int annotationIndex,
                         const pdf::PdfAnnotation& annotation) {
    PdfAnnotationInfo info;
    info.pageIndex = pageIndex;
    info.annotationIndex = annotationIndex;
    info.subtype = subtypeOf(annotation);
    // The entry may be an indirect reference, so it is resolved before its type is tested.
    // Anything but a string leaves `contents` unset, which stays distinct from a note whose text
    // is empty.
    const std::optional<pdf::CosString> contents =
        document.cosDocument().resolve(annotation.dictionary()["Contents"]).asString();
    if (contents) info.contents = QString::fromStdU16String(contents->text());
    const pdf::PdfRect& r = annotation.rect();
    info.rect = PdfRect{r.left(), r.bottom(), r.right(), r.top()};
    // The bits are independent: flags of 0x280 set `locked` (0x80) and `lockedContents` (0x200)
    // but not `readOnly` (0x40).
    const std::int64_t flags = annotation.flags();
    info.readOnly = (flags & PdfAnnotationInfo::kReadOnly) != 0;
    info.locked = (flags & PdfAnnotationInfo::kLocked) != 0;
    info.lockedContents = (flags & PdfAnnotationInfo::kLockedContents) != 0;
    return info;
}

bool isSupportedSubtype(const QString& subtype) {
    return subtype == QLatin1String("Highlight") || subtype == QLatin1String("Text") || subtype == QLatin1String("Ink");
}

// Throws unless the change is allowed. `action` is both part of the message and the switch for the
// lock bit: only the exact words "edit contents" select the contents lock, so rewording them at
// the caller would make a note edit test the wrong bit. The kind is tested first, so an
// unsupported annotation is reported as such even when it is locked.
void requireEditable(const pdf::PdfAnnotation& annotation, const QString& action) {
    const QString subtype = subtypeOf(annotation);
    if (!isSupportedSubtype(subtype))
        throw UnsupportedError(QStringLiteral("Cannot ") + action + QLatin1Char(' ') + subtype +
                               QStringLiteral(" annotations"));
    const std::int64_t flags = annotation.flags();
    // Moving and re-wording are locked separately: with flags 0x80 a note can change its text but
    // not its place, with 0x200 the reverse. The read-only bit stops both.
    const std::int64_t lock =
        action == QLatin1String("edit contents") ? PdfAnnotationInfo::kLockedContents : PdfAnnotationInfo::kLocked;
    if ((flags & PdfAnnotationInfo::kReadOnly) != 0 || (flags & lock) != 0)
        throw StateError(QStringLiteral("This annotation is locked for ") + action);
}

// One change into a new file: destination, source, indices, the change, the page
// count of the result, the write.
QString editCopy(const QString& sourcePath, const QString& outputPath, int pageIndex, int annotationIndex,
                 const ApplyStep& apply) {
    // The destination is settled before the source is read, so an output path refused here costs
    // no parsing.
    const QString destination = PdfPageOperations::_destination(outputPath);
    PdfPageOperations::_ensureNewDestination(destination);
    std::unique_ptr<pdf::PdfDocument> document = PdfPageOperations::_openWithPages(PdfPageOperations::_readPdf(sourcePath));
    // Used twice: as the bound for `pageIndex` (with 3 pages, 2 passes and 3 throws) and as the
    // count the saved file must still have.
    const std::int64_t pageCount = document->pageCount();
    if (pageIndex < 0 || pageIndex >= pageCount)
        throw RangeError(QStringLiteral("pageIndex"), QStringLiteral("Not in inclusive range 0..%1").arg(pageCount - 1),
                         QString::number(pageIndex));
    const pdf::Bytes bytes = withAppFailures([&] {
        const std::shared_ptr<pdf::PdfPage> page = document->page(pageIndex);
        const std::shared_ptr<const pdf::PdfAnnotationList> annotations = page->annotations();
        const auto count = static_cast<int>(annotations->size());
        // On a page without annotations the count is 0, so every index is refused before an editor
        // exists.
        if (annotationIndex < 0 || annotationIndex >= count)
            throw RangeError(QStringLiteral("annotationIndex"),
                             QStringLiteral("Not in inclusive range 0..%1").arg(count - 1),
                             QString::number(annotationIndex));
        // The step may throw to refuse the change; `save` is then skipped and the edit ends
        // without output.
        pdf::PdfEditor editor(*document);
        apply(editor, *page, (*annotations)[static_cast<std::size_t>(annotationIndex)]);
        return editor.save();
    });
    // Opening takes shared ownership of the bytes, while `bytes` itself is still needed for the
    // write. Reopening shows that the result parses, and since no step here adds or drops pages, a
    // different count means the save went wrong.
    auto saved = std::make_shared<const pdf::Bytes>(bytes);
    if (PdfPageOperations::_openWithPages(saved)->pageCount() != pageCount)
        throw FormatError(QStringLiteral("Saved PDF has a different page count"));
    return PdfPageOperations::_saveNewFile(destination, bytes);
}

}  // namespace

// Uses the same test as the edits, so the kinds a listing offers are the kinds `requireEditable`
// accepts.
bool PdfAnnotationInfo::isSupported() const { return isSupportedSubtype(subtype); }

QCoro::Task<QList<PdfAnnotationInfo>> PdfAnnotationManager::list(QString sourcePath) const {
    auto listing = inPdfWorker([sourcePath] {
        std::unique_ptr<pdf::PdfDocument> document =
            PdfPageOperations::_openWithPages(PdfPageOperations::_readPdf(sourcePath));
        // A failure on any page ends the whole listing; a partial list is never returned.
        return withAppFailures([&] {
            QList<PdfAnnotationInfo> infos;
            const auto pageCount = static_cast<int>(document->pageCount());
            for (int pageIndex = 0; pageIndex < pageCount; ++pageIndex) {
                // `i` below counts in the same page list that `editCopy` indexes, which is what
                // makes a listed position valid for an edit of the same file.
                const std::shared_ptr<const pdf::PdfAnnotationList> annotations = document->page(pageIndex)->annotations();
                for (std::size_t i = 0; i < annotations->size(); ++i)
                    infos.append(infoOf(*document, pageIndex, static_cast<int>(i), *(*annotations)[i]));
            }
            return infos;
        });
    });
    co_return co_await listing;
}

QCoro::Task<QString> PdfAnnotationManager::move(MoveArguments arguments) const {
    // A NaN must be stopped here: every comparison in the crop box test below is false for it, so
    // it would pass as a valid position.
    if (!std::isfinite(arguments.x) || !std::isfinite(arguments.y))
        throw ArgumentError(QString(), QStringLiteral("x and y must be finite PDF coordinates"));
    auto writing = inPdfWorker([arguments] {
        return editCopy(arguments.sourcePath, arguments.outputPath, arguments.pageIndex, arguments.annotationIndex,
                        [&](pdf::PdfEditor& editor, pdf::PdfPage& page,
                            const std::shared_ptr<pdf::PdfAnnotation>& annotation) {
                            requireEditable(*annotation, QStringLiteral("move"));
                            // With the crop box's corner at (20, 30), a tap at (100, 700) becomes
                            // (120, 730) in page space.
                            const PdfPoint offset = arguments.offsetByCropBox ? markup::cropOrigin(page) : PdfPoint{};
                            const double x = arguments.x + offset.x;
                            const double y = arguments.y + offset.y;
                            const pdf::PdfRect rect = annotation->rect();
                            const pdf::PdfRect crop = page.cropBox();
                            // (x, y) is the top-left corner, so the rectangle reaches right by its
                            // width and down by its height; touching an edge is allowed. A 40 by
                            // 20 mark in a crop box of 0 0 595 842 may have x from 0 to 555 and y
                            // from 20 to 842.
                            if (x < crop.left() || x + rect.width() > crop.right() || y > crop.top() ||
                                y - rect.height() < crop.bottom())
                                throw RangeError(QString(), QStringLiteral("Annotation must stay inside the page crop box"));
                            // The engine takes a displacement, not a position: from a top-left of
                            // (100, 500) to (120, 480) it gets (20, -20).
                            pdf::PdfAnnotationEditing::moveAnnotation(editor, arguments.pageIndex, *annotation,
                                                                      x - rect.left(), y - rect.top());
                        });
    });
    co_return co_await writing;
}

QCoro::Task<QString> PdfAnnotationManager::remove(QString sourcePath, QString outputPath, int pageIndex,
                                                  int annotationIndex) const {
    auto writing = inPdfWorker([sourcePath, outputPath, pageIndex, annotationIndex] {
        return editCopy(sourcePath, outputPath, pageIndex, annotationIndex,
                        [&](pdf::PdfEditor& editor, pdf::PdfPage&, const std::shared_ptr<pdf::PdfAnnotation>& annotation) {
                            // Positions listed from the source should not be reused on the output,
                            // since annotations behind the removed one can move up; list the new
                            // file again.
                            requireEditable(*annotation, QStringLiteral("remove"));
                            pdf::PdfAnnotationEditing::removeAnnotation(editor, pageIndex, annotation);
                        });
    });
    co_return co_await writing;
}

QCoro::Task<QString> PdfAnnotationManager::updateNote(QString sourcePath, QString outputPath, int pageIndex,
                                                      int annotationIndex, QString text) const {
    // Trimming serves only this test; the text is stored with its outer spaces.
    if (text.trimmed().isEmpty()) throw ArgumentError(QStringLiteral("text"), QStringLiteral("must not be empty"));
    auto writing = inPdfWorker([sourcePath, outputPath, pageIndex, annotationIndex, text] {
        return editCopy(sourcePath, outputPath, pageIndex, annotationIndex,
                        [&](pdf::PdfEditor& editor, pdf::PdfPage&, const std::shared_ptr<pdf::PdfAnnotation>& annotation) {
                            // `requireEditable` alone would let highlights and ink through, so the
                            // kind is narrowed first.
                            if (subtypeOf(*annotation) != QLatin1String("Text"))
                                throw UnsupportedError(QStringLiteral("Only Text notes can change their contents"));
                            requireEditable(*annotation, QStringLiteral("edit contents"));
                            pdf::PdfAnnotationEditing::setAnnotationContents(editor, pageIndex, *annotation,
                                                                             text.toStdU16String());
                        });
    });
    co_return co_await writing;
}

}  // namespace quorvel
