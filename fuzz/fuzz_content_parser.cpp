// Content-stream parser: parse, write, parse again. What parsed once must read
// back as the same operations.

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>

#include "pdf_objects/content_parser.h"
#include "pdf_objects/exceptions.h"
#include "tests/support/content_compare.h"

namespace {

bool isDct(const pdf::CosObject& o) {
    return o.isName("DCTDecode") || o.isName("DCT");
}

// A JPEG inline image without an end marker: the reader looks for the marker in
// the content after the image, which writing changes (names get escaped), so
// such broken images may end elsewhere when read again.
bool hasJpegWithoutEnd(const std::vector<pdf::ContentOperation>& operations) {
    for (const pdf::ContentOperation& op : operations) {
        if (op.operatorName() != "BI") continue;
        const pdf::CosDictionary dictionary = *op.operands()[0].asDictionary();
        std::optional<pdf::CosObject> filter = dictionary["Filter"];
        if (!filter) filter = dictionary["F"];
        if (!filter) continue;
        bool dct = isDct(*filter);
        if (auto array = filter->asArray()) dct = dct || std::any_of(array->begin(), array->end(), isDct);
        if (!dct) continue;
        const pdf::Bytes& data = op.operands()[1].asString()->bytes();
        const std::uint8_t marker[] = {0xFF, 0xD9};
        if (std::search(data.begin(), data.end(), marker, marker + 2) == data.end()) return true;
    }
    return false;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    std::vector<pdf::ContentOperation> operations;
    try {
        operations = pdf::ContentStreamParser::parse(pdf::ByteView(data, size));
    } catch (const pdf::CosDataException&) {
        return 0;
    }
    for (const pdf::ContentOperation& op : operations) (void)op.toString();
    const pdf::Bytes written = pdf::ContentStreamSerializer::serialize(operations);
    if (hasJpegWithoutEnd(operations)) {
        try {
            (void)pdf::ContentStreamParser::parse(written);
        } catch (const pdf::CosDataException&) {
        }
        return 0;
    }
    // Otherwise what was read must be read back the same.
    const std::vector<pdf::ContentOperation> again = pdf::ContentStreamParser::parse(written);
    const std::string difference = pdftest::operationsDifference(operations, again);
    if (!difference.empty()) {
        std::fprintf(stderr, "round trip differs: %s\n", difference.c_str());
        std::abort();
    }
    return 0;
}
