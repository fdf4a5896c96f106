#include <cstdint>
#include <map>

#include "pdf_model/type0_font.h"
#include "pdf_objects/exceptions.h"

// Parses a ToUnicode program; what it yields must write and read back unchanged
// (entries without text are not written).
// Small limits keep each run fast; the clipping paths are the same.
const pdf::ToUnicodeLimits kLimits{0x3FF, 1024};

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    try {
        pdf::ToUnicodeMap map = pdf::parseToUnicodeCmap(pdf::ByteView(data, size), kLimits);
        pdf::Bytes written = pdf::writeToUnicodeCmap(map);
        std::erase_if(map, [](const auto& entry) { return entry.second.empty(); });
        if (pdf::parseToUnicodeCmap(written) != map) __builtin_trap();
    } catch (const pdf::CosDataException&) {
    }
    return 0;
}
