#include "pdf_model/signature.h"

#include "pdf_model/document.h"
#include "pdf_model/form.h"

namespace pdf {

std::vector<PdfSignature> PdfSignature::of(PdfDocument& document) {
    std::vector<PdfSignature> signatures;
    const auto form = PdfAcroForm::of(document);
    if (!form) return signatures;
    CosDocument& cos = document.cosDocument();
    for (const auto& field : form->fields()) {
        if (field->type() != PdfFieldType::signature) continue;
        // The field's own /V: a signature value is never inherited.
        if (cos.resolve(field->dictionary()["V"]).isDictionary()) signatures.emplace_back();
    }
    return signatures;
}

}  // namespace pdf
