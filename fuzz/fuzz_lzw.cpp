// LZWDecode. Header: EarlyChange byte, then 4 predictor bytes.
#include "filter_fuzz.h"
#include "pdf_objects/filters/lzw.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    fuzz::Input in(data, size);
    // The remainder gives 0, 1 or the undefined value 2, so a byte of 5 yields 2. This byte must
    // be read before the predictor bytes.
    const std::int64_t earlyChange = in.byte() % 3;
    pdf::CosDictionary parameters = fuzz::predictorParameters(in);
    parameters.set("EarlyChange", pdf::CosInteger{earlyChange});
    fuzz::decode(pdf::LzwFilter(), in.rest(), &parameters);
    return 0;
}
