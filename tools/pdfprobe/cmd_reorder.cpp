// reorder: every page in a new order, saved as an incremental update.
#include <iostream>

#include "commands.h"
#include "page_list.h"
#include "pdf_editing/editor.h"
#include "pdf_model/document.h"

namespace pdfprobe {

int cmdReorder(const Args& args) {
    constexpr const char* usage = "reorder IN ORDER OUT";
    if (args.size() != 3) throw UsageError{usage};
    // The order is parsed before the file is opened, so a malformed list ends in the usage error
    // without reading the input.
    const std::vector<std::int64_t> order = parsePageList(args[1], usage);
    auto document = pdf::PdfDocument::open(readFile(args[0]));
    pdf::PdfEditor editor(*document);
    editor.reorderPages(order);
    const pdf::Bytes saved = editor.save();
    writeFile(args[2], saved);
    std::cout << "pages: " << document->pageCount() << "\n";
    std::cout << "bytes loaded: " << document->cosDocument().bytes()->size() << "\n";
    // An incremental update keeps the loaded bytes and adds to them, so the difference is the
    // update itself: 1000 bytes loaded and 1200 saved print 200.
    std::cout << "bytes appended: " << saved.size() - document->cosDocument().bytes()->size() << "\n";
    return 0;
}

}  // namespace pdfprobe
