/*
 * Opens all the inputs, appends the pages of the later ones to the first through a single editor
 * and returns its saved bytes; the documents outlive the editor because they are declared before
 * it.
 */
#include "pdf_editing/pages/merger.h"

#include <memory>

#include "pdf_editing/editor.h"
#include "pdf_model/document.h"
#include "pdf_objects/exceptions.h"

namespace pdf {

Bytes PdfMerger::merge(std::vector<Bytes> pdfs) {
    if (pdfs.empty()) throw CosArgumentError("pdfs", "[]", "provide at least one PDF");
    std::vector<std::unique_ptr<PdfDocument>> documents;
    documents.reserve(pdfs.size());
    for (Bytes& pdf : pdfs) documents.push_back(PdfDocument::open(std::make_shared<const Bytes>(std::move(pdf))));
    PdfEditor editor(*documents.front());
    for (std::size_t i = 1; i < documents.size(); ++i) editor.appendPagesFrom(*documents[i]);
    if (editor.hasChanges()) return editor.save();
    return *documents.front()->cosDocument().bytes();
}

}  // namespace pdf
