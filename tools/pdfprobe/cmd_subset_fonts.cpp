// subset-fonts: the optimiser's font pass over a file, written out again compacted.
#include <iostream>

#include "commands.h"
#include "pdf_editing/optimizer/compressor_fonts.h"
#include "pdf_model/document.h"
#include "pdf_objects/compactor.h"

namespace pdfprobe {

// Reads IN whole into memory, lets the font pass change the open document, and then has the
// compactor write that changed document, so the order of these steps matters. Warnings are printed
// last and leave the exit code at 0.
int cmdSubsetFonts(const Args& args) {
    if (args.size() != 2) throw UsageError{"subset-fonts IN OUT"};
    pdf::Bytes input = readFile(args[0]);
    // Taken before the move below, which leaves the size of input unspecified.
    const std::size_t before = input.size();
    auto document = pdf::PdfDocument::open(std::move(input));
    pdf::PdfFontOptimizationStats stats = pdf::subsetPdfFonts(*document);
    pdf::Bytes output = pdf::CosCompactor(document->cosDocument()).run().bytes;
    writeFile(args[1], output);
    std::cout << "bytes before: " << before << "\n";
    std::cout << "bytes after: " << output.size() << "\n";
    std::cout << "subset programs: " << stats.subsetCount << "\n";
    for (const std::string& warning : stats.warnings) std::cout << "warning: " << warning << "\n";
    return 0;
}

}  // namespace pdfprobe
