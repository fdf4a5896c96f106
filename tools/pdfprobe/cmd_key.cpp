#include <iostream>

#include "commands.h"
#include "encryption_scan.h"
#include "pdf_objects/crypto/standard_security_handler.h"
#include "pdf_objects/exceptions.h"

namespace pdfprobe {

int cmdKey(const Args& args) {
    if (args.size() != 1) throw UsageError{"key FILE"};
    const pdf::Bytes bytes = readFile(args[0]);
    const pdf::ByteView file(bytes);
    // Until the document loader exists, the /Encrypt dictionary and /ID come from
    // a byte scan of the file (encryption_scan.h).
    std::optional<ScannedEncryption> scan = scanEncryption(file);
    if (!scan) throw pdf::CosParseException("the file is not encrypted");
    auto resolve = [&](const pdf::CosObject& value) { return scanResolve(file, value); };
    pdf::StandardSecurityHandler handler =
        pdf::StandardSecurityHandler::fromEncrypt(scan->encrypt, scan->fileId, resolve);
    static const char* hex = "0123456789abcdef";
    std::string line;
    for (std::uint8_t b : handler.fileKey()) {
        line += hex[b >> 4];
        line += hex[b & 15];
    }
    std::cout << line << "\n";
    return 0;
}

}  // namespace pdfprobe
