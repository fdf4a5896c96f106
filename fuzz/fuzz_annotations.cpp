// Annotation editing over a whole document: a snapshot of each of the first pages
// (resources, annotation appearances), moving and removing its first annotation,
// flattening the rest, pasting the snapshot back, and the update saved.
#include <cstdint>
#include <stdexcept>

#include "pdf_editing/annotations/annotation_editing.h"
#include "pdf_editing/editor.h"
#include "pdf_editing/pages/vector_snapshot.h"
#include "pdf_model/document.h"
#include "pdf_model/page.h"
#include "pdf_objects/exceptions.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    std::unique_ptr<pdf::PdfDocument> document;
    try {
        document = pdf::PdfDocument::open(pdf::Bytes(data, data + size));
        pdf::PdfEditor editor(*document);
        namespace edit = pdf::PdfAnnotationEditing;
        const std::int64_t pages = std::min<std::int64_t>(document->pageCount(), 3);
        for (std::int64_t i = 0; i < pages; ++i) {
            const auto page = document->page(i);
            std::optional<pdf::PdfVectorSnapshot> snapshot;
            try {
                snapshot = pdf::PdfVectorSnapshotEditing::captureVectorSnapshot(editor, i, page->cropBox());
            } catch (const pdf::CosFormatException&) {
                // A page whose content does not decode gives no snapshot.
            }
            const auto annotations = page->annotations();
            if (!annotations->empty()) {
                edit::moveAnnotation(editor, i, *annotations->front(), 3, -2);
                edit::setAnnotationContents(editor, i, *annotations->front(), u"fuzz");
                edit::removeAnnotation(editor, i, annotations->front());
            }
            edit::flattenAnnotations(editor, i);
            if (snapshot) pdf::PdfVectorSnapshotEditing::pasteVectorSnapshot(editor, i, pdf::PdfRect(0, 0, 50, 50), *snapshot);
        }
        (void)editor.save();
    } catch (const pdf::CosDataException&) {
    } catch (const std::length_error&) {
        // The updater refuses to save a file whose offsets or generations do
        // not fit a cross-reference table.
    }
    return 0;
}
