// optimize: the optimiser over a file with the light or the strong option set.
#include <iostream>

#include "commands.h"
#include "pdf_editing/optimizer/compressor.h"
#include "pdf_model/document.h"

namespace pdfprobe {

int cmdOptimize(const Args& args) {
    constexpr const char* kUsage = "optimize IN OUT --light|--strong";
    // The option set has to be named, as there is no default, and a wrong word is refused before
    // any file is read or written.
    if (args.size() != 3 || (args[2] != "--light" && args[2] != "--strong")) throw UsageError{kUsage};
    // The check above leaves only two words, so whatever is not --strong is --light here.
    const pdf::PdfCompressionOptions options =
        args[2] == "--strong" ? pdf::PdfCompressionOptions::strong() : pdf::PdfCompressionOptions::light();
    auto document = pdf::PdfDocument::open(readFile(args[0]));
    const pdf::PdfCompressionResult result = pdf::PdfCompressor::optimize(*document, options);
    writeFile(args[1], result.bytes);
    // Both sizes come from the optimiser's own result, not from measuring the files.
    std::cout << "bytes before: " << result.originalSize << "\n";
    std::cout << "bytes after: " << result.optimizedSize << "\n";
    return 0;
}

}  // namespace pdfprobe
