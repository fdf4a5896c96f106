// compact: a new file of the reachable objects, in object streams.
#include <iostream>

#include "commands.h"
#include "pdf_objects/compactor.h"
#include "pdf_objects/document.h"

namespace pdfprobe {

int cmdCompact(const Args& args) {
    // An unknown third argument leaves this false, and the check below then rejects the call,
    // since it allows no third argument other than the flag.
    const bool recompress = args.size() == 3 && args[2] == "--recompress";
    if (args.size() != 2 && !recompress) throw UsageError{"compact IN OUT [--recompress]"};
    const pdf::Bytes input = readFile(args[0]);
    const std::size_t inputSize = input.size();
    auto doc = pdf::CosDocument::_open(std::make_shared<const pdf::Bytes>(std::move(input)));
    // The result holds the finished file in memory together with its counts, so nothing is written
    // if the run throws. Unreachable objects are left out, so fewer objects may be copied than
    // there were before.
    pdf::CosCompactionResult result = pdf::CosCompactor(*doc, {recompress}).run();
    writeFile(args[1], result.bytes);
    std::cout << "objects before: " << result.originalObjectCount << "\n";
    std::cout << "objects copied: " << result.copiedObjectCount << "\n";
    std::cout << "streams recompressed: " << result.recompressedStreamCount << "\n";
    std::cout << "bytes before: " << inputSize << "\n";
    std::cout << "bytes after: " << result.bytes.size() << "\n";
    return 0;
}

}  // namespace pdfprobe
