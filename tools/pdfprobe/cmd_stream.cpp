// stream FILE OBJ: the decoded bytes of a stream object, raw.
#include <charconv>
#include <iostream>
#include <memory>
#include <string>

#include "commands.h"
#include "pdf_objects/document.h"

namespace pdfprobe {

namespace {

std::int64_t parseObjectNumber(const std::string& text) {
    std::int64_t value = -1;
    auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (ec != std::errc() || end != text.data() + text.size() || value < 0) throw UsageError{"stream FILE OBJ"};
    return value;
}

}  // namespace

int cmdStream(const Args& args) {
    if (args.size() != 2) throw UsageError{"stream FILE OBJ"};
    const std::int64_t objectNumber = parseObjectNumber(args[1]);
    auto doc = pdf::CosDocument::_open(std::make_shared<const pdf::Bytes>(readFile(args[0])));
    const pdf::CosXrefEntry* entry = doc->xrefEntry(objectNumber);
    if (!entry || entry->type == pdf::CosXrefEntryType::free) {
        throw std::runtime_error("object " + args[1] + " not found");
    }
    // Objects inside object streams have generation 0 whatever the entry holds.
    const std::int64_t generation = entry->type == pdf::CosXrefEntryType::inUse ? entry->generation : 0;
    std::optional<pdf::CosStream> stream = doc->getObject(objectNumber, generation).asStream();
    if (!stream) throw std::runtime_error("object " + args[1] + " is not a stream");
    // Through the document, so encrypted payloads are decrypted before decoding.
    const pdf::Bytes decoded = doc->decodeStreamData(*stream);
    std::cout.write(reinterpret_cast<const char*>(decoded.data()), static_cast<std::streamsize>(decoded.size()));
    std::cout.flush();
    return std::cout ? 0 : 1;
}

}  // namespace pdfprobe
