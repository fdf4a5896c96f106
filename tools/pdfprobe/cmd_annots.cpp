// pdfprobe annots FILE: every annotation, one per line, with its page, subtype,
// rectangle, flags and what the model reads of it (field name and type, action).
#include <iostream>

#include "commands.h"
#include "model_text.h"

namespace pdfprobe {

// Goes through the pages in document order. Both numbers are printed from 1, and the annotation
// number starts again on each page.
int cmdAnnots(const Args& args) {
    if (args.size() != 1) throw UsageError{"annots FILE"};
    auto document = openModel(args[0]);
    auto pages = document->pages();
    for (std::size_t i = 0; i < pages->size(); ++i) {
        auto annotations = (*pages)[i]->annotations();
        for (std::size_t j = 0; j < annotations->size(); ++j) {
            const pdf::PdfAnnotation& a = *(*annotations)[j];
            // A missing subtype is replaced by a fixed text, so the line keeps a visible entry in
            // that place.
            std::string line = "page " + std::to_string(i + 1) + " annot " + std::to_string(j + 1) + " " +
                               (a.subtype().empty() ? std::string("(no subtype)") : a.subtype()) + " rect " +
                               rectText(a.rect()) + " flags " + std::to_string(a.flags());
            // Only borrowed for this iteration; ownership stays with the smart pointer that get()
            // is called on. It remains null for an annotation that is neither link nor widget, and
            // the line then has no action part.
            const pdf::PdfAction* action = nullptr;
            if (auto link = dynamic_cast<const pdf::PdfLinkAnnotation*>(&a)) action = link->action().get();
            if (auto widget = dynamic_cast<const pdf::PdfWidgetAnnotation*>(&a)) {
                // Name and type are each optional and printed independently, so a widget line can
                // have one, both or neither.
                if (widget->fullName()) line += " field " + lineText(*widget->fullName());
                if (widget->fieldType()) line += " type " + *widget->fieldType();
                action = widget->action().get();
            }
            if (action) line += " action " + actionText(*action);
            std::cout << line << "\n";
        }
    }
    return 0;
}

}  // namespace pdfprobe
