// RunLengthDecode.
#include "filter_fuzz.h"
#include "pdf_objects/filters/run_length.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    // The null pointer passes no decode parameters; the whole input is encoded data.
    fuzz::decode(pdf::RunLengthFilter(), {data, size}, nullptr);
    return 0;
}
