// extract: chosen pages as a new file.
#include <iostream>

#include "commands.h"
#include "page_list.h"
#include "pdf_editing/pages/page_extraction.h"
#include "pdf_model/document.h"

namespace pdfprobe {

int cmdExtract(const Args& args) {
    constexpr const char* usage = "extract IN PAGES OUT";
    if (args.size() != 3) throw UsageError{usage};
    // The list is parsed before the input is read, so a malformed one fails without touching
    // either file.
    const std::vector<std::int64_t> indices = parsePageList(args[1], usage);
    auto document = pdf::PdfDocument::open(readFile(args[0]));
    const pdf::Bytes extracted = pdf::PdfPageExtraction::extractPages(*document, indices);
    writeFile(args[2], extracted);
    // Counts the entries of the parsed list, not the pages of the input. The output is already
    // written when this prints.
    std::cout << "pages: " << indices.size() << "\n";
    std::cout << "bytes: " << extracted.size() << "\n";
    return 0;
}

}  // namespace pdfprobe
