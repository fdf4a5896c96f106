/*
 * Prints the file key of an encrypted PDF as one line of lowercase hex, taken from the document's
 * security handler. A file without a handler is reported as an error, not as an empty line.
 */
#include <iostream>

#include "commands.h"
#include "pdf_objects/crypto/standard_security_handler.h"
#include "pdf_objects/document.h"
#include "pdf_objects/exceptions.h"

namespace pdfprobe {

int cmdKey(const Args& args) {
    if (args.size() != 1) throw UsageError{"key FILE"};
    auto doc = pdf::CosDocument::_open(readFile(args[0]));
    const pdf::StandardSecurityHandler* handler = doc->securityHandler();
    if (!handler) throw pdf::CosParseException("the file is not encrypted");
    static const char* hex = "0123456789abcdef";
    std::string line;
    for (std::uint8_t b : handler->fileKey()) {
        // High half first, so byte 0xA7 becomes "a7" and a small byte keeps its leading zero.
        line += hex[b >> 4];
        line += hex[b & 15];
    }
    std::cout << line << "\n";
    return 0;
}

}  // namespace pdfprobe
