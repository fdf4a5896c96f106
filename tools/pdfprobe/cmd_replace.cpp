// pdfprobe replace IN PAGE OLD NEW OUT: replaces OLD by NEW in the first text
// element of PAGE (from 1) whose text is OLD, in the page's own content, and saves
// an incremental update. Nothing is written when nothing was replaced.
#include <iostream>

#include "commands.h"
#include "model_text.h"
#include "pdf_editing/editor.h"
#include "pdf_model/content_elements.h"

namespace pdfprobe {

int cmdReplace(const Args& args) {
    constexpr const char* kUsage = "replace IN PAGE OLD NEW OUT   (PAGE counts from 1)";
    if (args.size() != 5) throw UsageError{kUsage};
    const std::optional<std::int64_t> pageNumber = pageNumberArgument(args[1]);
    if (!pageNumber) throw UsageError{kUsage};
    const std::u16string find = pdf::fromUtf8(args[2]);
    const std::u16string replacement = pdf::fromUtf8(args[3]);
    if (find.empty()) throw UsageError{kUsage};

    auto document = openModel(args[0]);
    const std::int64_t pageIndex = pageIndexIn(*document, *pageNumber, args[1]);
    pdf::PdfPageElements elements = pdf::PdfPageElements::of(*document, pageIndex);
    const pdf::PdfContentElement* element = nullptr;
    for (const pdf::PdfContentElement& e : elements.elements()) {
        if (e.kind == pdf::PdfElementKind::text && e.text == find) {
            element = &e;
            break;
        }
    }
    if (!element) throw std::runtime_error("no text element on page " + args[1] + " reads " + args[2]);

    pdf::PdfEditor editor(*document);
    const std::int64_t count = editor.replaceElementText(elements, *element, find, replacement);
    std::cout << "replaced: " << count << "\n";
    if (count == 0) {
        std::cout.flush();
        std::cerr << (elements.contentComplete()
                          ? "error: nothing replaced: the text cannot be written in its font\n"
                          : "error: cannot edit: some content streams of the page could not be decoded\n");
        return 1;
    }
    const pdf::Bytes saved = editor.save();
    writeFile(args[4], saved);
    std::cout << "bytes: " << saved.size() << "\n";
    return 0;
}

}  // namespace pdfprobe
