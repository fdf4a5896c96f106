// rotate: one page turned by a multiple of 90 degrees, saved as an incremental update.
#include <iostream>

#include "commands.h"
#include "page_list.h"
#include "pdf_editing/editor.h"
#include "pdf_model/document.h"

namespace pdfprobe {

int cmdRotate(const Args& args) {
    constexpr const char* usage = "rotate IN PAGE DEG OUT";
    if (args.size() != 4) throw UsageError{usage};
    const std::int64_t page = parseInteger(args[1], usage);
    const std::int64_t degrees = parseInteger(args[2], usage);
    auto document = pdf::PdfDocument::open(readFile(args[0]));
    pdf::PdfEditor editor(*document);
    // The command line counts pages from 1 and the editor from 0, so page 1 is passed as index 0.
    // The same shift is needed when the page is read again below.
    editor.rotatePage(page - 1, degrees);
    const pdf::Bytes saved = editor.save();
    writeFile(args[3], saved);
    std::cout << "page: " << page << "\n";
    // Read back from the document after the edit, so it shows the rotation the page now has, not
    // the degrees that were asked for.
    std::cout << "rotation: " << document->page(page - 1)->rotation() << "\n";
    std::cout << "bytes loaded: " << document->cosDocument().bytes()->size() << "\n";
    std::cout << "bytes appended: " << saved.size() - document->cosDocument().bytes()->size() << "\n";
    return 0;
}

}  // namespace pdfprobe
