// merge: files merged into the first, as one incremental update of it.
#include <iostream>

#include "commands.h"
#include "pdf_editing/pages/merger.h"

namespace pdfprobe {

int cmdMerge(const Args& args) {
    if (args.size() < 2) throw UsageError{"merge OUT IN..."};
    std::vector<pdf::Bytes> inputs;
    for (std::size_t i = 1; i < args.size(); ++i) inputs.push_back(readFile(args[i]));
    const std::size_t firstSize = inputs.front().size();
    const pdf::Bytes merged = pdf::PdfMerger::merge(std::move(inputs));
    writeFile(args[0], merged);
    std::cout << "inputs: " << args.size() - 1 << "\n";
    std::cout << "bytes loaded: " << firstSize << "\n";
    std::cout << "bytes appended: " << merged.size() - firstSize << "\n";
    return 0;
}

}  // namespace pdfprobe
