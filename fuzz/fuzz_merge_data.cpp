// A document appended to itself: its pages, form fields (every top-level name
// clashes), default resources, named destinations, optional content and outline
// merged into a second copy of it, the outline recounted, and the update saved
// and read back.
#include <cstdint>
#include <stdexcept>

#include "pdf_editing/editor.h"
#include "pdf_model/document.h"
#include "pdf_model/form.h"
#include "pdf_model/outline.h"
#include "pdf_objects/exceptions.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    std::unique_ptr<pdf::PdfDocument> target;
    std::unique_ptr<pdf::PdfDocument> source;
    try {
        target = pdf::PdfDocument::open(pdf::Bytes(data, data + size));
        source = pdf::PdfDocument::open(pdf::Bytes(data, data + size));
    } catch (const pdf::CosDataException&) {
        return 0;
    }
    try {
        pdf::PdfEditor editor(*target);
        editor.appendPagesFrom(*source);
        const pdf::Bytes saved = editor.save();
        auto merged = pdf::PdfDocument::open(saved);
        (void)pdf::PdfOutline::of(*merged);
        if (auto form = pdf::PdfAcroForm::of(*merged)) (void)form->fields();
    } catch (const pdf::CosDataException&) {
    } catch (const std::length_error&) {
        // The updater refuses to save a file whose offsets or generations do
        // not fit a cross-reference table.
    }
    return 0;
}
