// ASCII85Decode.
#include "filter_fuzz.h"
#include "pdf_objects/filters/ascii.h"

// The filter gets no parameters, so the whole input is encoded data.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    fuzz::decode(pdf::Ascii85Filter(), {data, size}, nullptr);
    return 0;
}
