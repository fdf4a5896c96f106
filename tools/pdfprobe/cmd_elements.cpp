// pdfprobe elements FILE PAGE: the elements that the content interpreter finds on
// a page (numbered from 1), one per line in content order.
// pdfprobe text FILE: the text of every page, one line per text element, each
// page ended by a form feed line; the engine's own text extraction.
#include <iostream>
#include <string>

#include "commands.h"
#include "model_text.h"
#include "pdf_model/content_elements.h"
#include "pdf_objects/exceptions.h"

namespace pdfprobe {

namespace {

// "#3 text ops 5-6 font F1 size 12 bounds 100 697.6 127.336 712 text Hello". Built
// by appending: GCC 12 warns falsely about "literal" + string in optimised builds.
std::string elementLine(const pdf::PdfContentElement& e) {
    std::string line = "#";
    line.append(std::to_string(e.index)).append(" ").append(pdf::toString(e.kind));
    line.append(" ops ").append(std::to_string(e.firstOperation)).append("-").append(std::to_string(e.endOperation));
    if (e.resourceName) line.append(e.kind == pdf::PdfElementKind::text ? " font " : " name ").append(*e.resourceName);
    if (e.placement) line.append(" size ").append(numberText(e.placement->fontSize));
    line.append(" bounds ").append(e.bounds ? rectText(*e.bounds) : std::string("none"));
    if (e.text) line.append(" text ").append(lineText(*e.text));
    return line;
}

}  // namespace

int cmdElements(const Args& args) {
    constexpr const char* kUsage = "elements FILE PAGE";
    if (args.size() != 2) throw UsageError{kUsage};
    const std::optional<std::int64_t> pageNumber = pageNumberArgument(args[1]);
    if (!pageNumber) throw UsageError{kUsage};
    auto document = openModel(args[0]);
    const std::int64_t pageIndex = pageIndexIn(*document, *pageNumber, args[1]);
    const pdf::PdfPageElements page = pdf::PdfPageElements::of(*document, pageIndex);
    std::string out = "operations " + std::to_string(page.operations.size()) + "\n";
    for (const pdf::PdfContentElement& e : page.elements()) out += elementLine(e) + "\n";
    std::cout << out;
    if (!page.contentComplete()) {
        std::cout.flush();
        std::cerr << "error: page content incomplete: some content streams could not be decoded\n";
        return 1;
    }
    return 0;
}

int cmdText(const Args& args) {
    if (args.size() != 1) throw UsageError{"text FILE"};
    auto document = openModel(args[0]);
    const std::int64_t count = document->pageCount();
    int exitCode = 0;
    std::string out;
    for (std::int64_t i = 0; i < count; ++i) {
        // A damaged page is reported and skipped; the other pages still print.
        try {
            const pdf::PdfPageElements page = pdf::PdfPageElements::of(*document, i);
            for (const pdf::PdfContentElement& e : page.elements()) {
                if (e.kind != pdf::PdfElementKind::text) continue;
                out += lineText(*e.text);
                out += '\n';
            }
        } catch (const pdf::CosDataException& e) {
            std::cout << out;
            out.clear();
            std::cout.flush();
            std::cerr << "error: page " << i + 1 << ": " << e.what() << "\n";
            exitCode = 1;
        }
        out += "\f\n";
        if (out.size() > (1u << 20)) {
            std::cout << out;
            out.clear();
        }
    }
    std::cout << out;
    return exitCode;
}

}  // namespace pdfprobe
