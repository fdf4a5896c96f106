// pdfprobe stream FILE OBJ: the decoded bytes of a stream object, raw.
#include <iostream>
#include <string>

#include "commands.h"
#include "pdf_objects/document.h"
#include "pdf_objects/exceptions.h"

namespace pdfprobe {

int cmdStream(const Args& args) {
    if (args.size() != 2) throw UsageError{"stream FILE OBJ"};
    std::int64_t number = 0;
    try {
        number = std::stoll(args[1]);
    } catch (const std::exception&) {
        // Text that is not a number and a number too large for stoll both end here, as the usage
        // error.
        throw UsageError{"stream FILE OBJ"};
    }
    auto doc = pdf::CosDocument::_open(readFile(args[0]));
    const std::optional<pdf::CosXrefEntry> entry = doc->xrefEntry(number);
    // An object has to be asked for with its generation, which the user does not give, so it is
    // taken from the cross-reference entry. If object 7 is in use with generation 2, that is 2;
    // without an in-use entry it is 0.
    const std::int64_t generation = entry && entry->type == pdf::CosXrefEntryType::inUse ? entry->generation : 0;
    auto stream = doc->getObject(number, generation).asStream();
    if (!stream) throw pdf::CosParseException("object " + std::to_string(number) + " is not a stream");
    const pdf::Bytes data = doc->decodeStreamData(*stream);
    // Written by length, with no newline added, because the data may hold null bytes and the
    // output should be just the stream.
    std::cout.write(reinterpret_cast<const char*>(data.data()), static_cast<std::streamsize>(data.size()));
    return 0;
}

}  // namespace pdfprobe
