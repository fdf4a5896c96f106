// info and walk: what loading makes of a file.
#include <iostream>
#include <map>

#include "commands.h"
#include "pdf_model/document.h"
#include "pdf_objects/crypto/standard_security_handler.h"
#include "pdf_objects/document.h"
#include "pdf_objects/exceptions.h"

namespace pdfprobe {

namespace {
// Opens the object layer alone. cmdWalk uses it as it is, while cmdInfo wraps it in a PdfDocument
// to reach the page tree as well.
std::unique_ptr<pdf::CosDocument> openFile(const std::string& path) {
    return pdf::CosDocument::_open(mapFile(path));
}

std::string describeEncryption(const pdf::StandardSecurityHandler& handler) {
    std::string algorithm;
    switch (handler.streamCipher()) {
        case pdf::PdfCipher::none: algorithm = "none"; break;
        case pdf::PdfCipher::rc4: algorithm = "RC4"; break;
        case pdf::PdfCipher::aes128: algorithm = "AES-128"; break;
        case pdf::PdfCipher::aes256: algorithm = "AES-256"; break;
    }
    // The key is held in bytes and reported in bits: 16 bytes print as 128.
    return "revision " + std::to_string(handler.revision()) + ", " + algorithm + ", key length " +
           std::to_string(handler.fileKey().size() * 8) + " bits";
}

// The number of pages the page-tree walk finds.
std::string walkedPages(pdf::PdfDocument& document) {
    // Counting pages depends on a readable page tree. Catching the failure here lets the rest of
    // the info output appear for a damaged file.
    try {
        return std::to_string(document.pageCount());
    } catch (const pdf::CosDataException&) {
        return "none";
    }
}
}  // namespace

// Prints facts from the cross-reference table first, then those that need the catalog and the page
// tree, where damaged data is reported as "none" and does not end the command.
int cmdInfo(const Args& args) {
    if (args.size() != 1) throw UsageError{"info FILE"};
    // The model takes over the object document, and `doc` below is a plain pointer into it, so the
    // model must live as long as `doc` is used.
    pdf::PdfDocument& model = keepUntilExit(std::make_unique<pdf::PdfDocument>(openFile(args[0])));
    pdf::CosDocument* doc = &model.cosDocument();
    std::map<pdf::CosXrefEntryType, std::size_t> byType;
    // operator[] starts a missing counter at 0, both here and in the output below, so an entry
    // type that does not occur prints as 0.
    for (const auto& [number, entry] : doc->xrefEntries().inOrder()) ++byType[entry.type];
    std::cout << "version: " << doc->version() << "\n";
    std::cout << "xref free: " << byType[pdf::CosXrefEntryType::free] << "\n";
    std::cout << "xref in use: " << byType[pdf::CosXrefEntryType::inUse] << "\n";
    std::cout << "xref compressed: " << byType[pdf::CosXrefEntryType::compressed] << "\n";
    std::cout << "recovered: " << (doc->recovered() ? "yes" : "no") << "\n";
    // A null handler means the file is not encrypted.
    if (const pdf::StandardSecurityHandler* handler = doc->securityHandler()) {
        std::cout << "encryption: " << describeEncryption(*handler) << "\n";
    } else {
        std::cout << "encryption: none\n";
    }
    // Stays "none" in two cases: the catalog has no type, or reading it throws.
    std::string rootType = "none";
    try {
        if (auto type = doc->catalog().typeName()) rootType = *type;
    } catch (const pdf::CosDataException&) {
    }
    std::cout << "root type: " << rootType << "\n";
    std::cout << "pages: " << walkedPages(model) << "\n";
    return 0;
}

// Loads each object that the cross-reference table lists and decodes each stream, counting
// failures without stopping at them, so one damaged object does not hide the state of the others.
int cmdWalk(const Args& args) {
    if (args.size() != 1) throw UsageError{"walk FILE"};
    pdf::CosDocument* const doc = &keepUntilExit(openFile(args[0]));
    std::size_t objects = 0, streams = 0, failures = 0, imageCodecs = 0;
    const auto entries = doc->xrefEntries().inOrder();
    for (const auto& [number, entry] : entries) {
        if (entry.type == pdf::CosXrefEntryType::free) continue;
        pdf::CosObject object;
        try {
            // Objects inside object streams have generation 0 by definition, so the entry's own
            // generation is used only for objects stored directly in the file.
            object = doc->getObject(number, entry.type == pdf::CosXrefEntryType::inUse ? entry.generation : 0);
        } catch (const pdf::CosDataException&) {
            // Objects that cannot be loaded share this counter with streams that cannot be
            // decoded.
            ++failures;
            continue;
        }
        // A null object counts neither as an object nor as a failure.
        if (object.isNull()) continue;
        ++objects;
        auto stream = object.asStream();
        if (!stream) continue;
        ++streams;
        try {
            // The decoded data is dropped; only whether decoding throws matters.
            doc->decodeStreamData(*stream);
        } catch (const pdf::UnsupportedFilterException& e) {
            // Image codecs are decoded by their consumers, not by the object layer.
            const std::string& f = e.filter();
            // Streams in these image filters are tallied apart from failures. Another unsupported
            // filter counts as a failure.
            if (f == "DCTDecode" || f == "DCT" || f == "JPXDecode" || f == "JBIG2Decode") ++imageCodecs;
            else ++failures;
        } catch (const pdf::CosDataException&) {
            ++failures;
        }
    }
    std::cout << "objects: " << objects << "\n";
    std::cout << "streams: " << streams << "\n";
    std::cout << "streams in image codecs: " << imageCodecs << "\n";
    std::cout << "stream failures: " << failures << "\n";
    return 0;
}

}  // namespace pdfprobe
