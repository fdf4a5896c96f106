// The form model over a whole document: every field with everything the model
// answers about it, its scripts and display; then the appearances of the first
// page drawn again after a turn, and the update saved.
#include <cstdint>
#include <stdexcept>

#include "pdf_model/document.h"
#include "pdf_model/form.h"
#include "pdf_model/form_editor.h"
#include "pdf_model/form_scripts.h"
#include "pdf_model/page.h"
#include "pdf_model/signature.h"
#include "pdf_objects/exceptions.h"
#include "pdf_objects/updater.h"

namespace {

pdf::CosDictionary helvetica(std::string_view name) {
    pdf::CosDictionary resources;
    resources.set(name, pdf::CosDictionary());
    return resources;
}

void readFields(pdf::PdfDocument& document) {
    auto form = pdf::PdfAcroForm::of(document);
    if (!form) return;
    (void)form->hasXfa();
    (void)form->defaultResources();
    for (const auto& field : form->fields()) {
        (void)field->type();
        (void)field->values();
        (void)field->selectedIndices();
        (void)field->topIndex();
        (void)field->isComb();
        (void)field->textVerticalAlignment();
        (void)field->onStates();
        for (std::size_t i = 0; i < field->widgets().size(); ++i) (void)field->widgetPageIndex(static_cast<std::int64_t>(i));
        (void)pdf::PdfFormFilling::_variableTextDisplay(*field, field->value().value_or(u""),
                                                        [] { return pdf::PdfLocalDateTime{2024, 2, 29, 12, 0, 0}; });
        (void)pdf::PdfFormFilling::_choiceDisplay(*field);
    }
    (void)pdf::PdfSignature::of(document);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    std::unique_ptr<pdf::PdfDocument> document;
    try {
        document = pdf::PdfDocument::open(pdf::Bytes(data, data + size));
        readFields(*document);
    } catch (const pdf::CosDataException&) {
        return 0;
    }
    try {
        if (document->pageCount() == 0) return 0;
        pdf::CosIncrementalUpdater updater(document->cosDocument());
        pdf::PdfFormFillingContext editor(*document, updater, helvetica,
                                          [] { return pdf::PdfLocalDateTime{2024, 2, 29, 12, 0, 0}; });
        pdf::CosDictionary page = document->page(0)->dictionary();
        page.set("Rotate", pdf::CosInteger{90});
        pdf::PdfFormFilling::_regenerateFormAppearancesOnPage(editor, 0);
        (void)updater.save();
    } catch (const pdf::CosDataException&) {
    } catch (const std::length_error&) {
        // The updater refuses to save a file whose offsets or generations do
        // not fit a cross-reference table.
    }
    return 0;
}
