// FlateDecode: inflate and the predictors. Header: 4 predictor bytes.
#include "filter_fuzz.h"
#include "pdf_objects/filters/flate.h"
#include "pdf_objects/filters/zlib_inflate_io.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    fuzz::Input in(data, size);
    const pdf::CosDictionary parameters = fuzz::predictorParameters(in);
    // The parameters must be read first: that takes the header off in, so rest() holds only the
    // compressed data.
    fuzz::decode(pdf::FlateFilter(), in.rest(), &parameters);
    try {
        pdf::InflateResult result = pdf::inflateZlib(in.rest(), {fuzz::limits().maxOutputBytes});
        // Only a result marked complete is held to the output limit; a larger incomplete one does
        // not trap.
        if (result.complete && result.data.size() > fuzz::limits().maxOutputBytes) __builtin_trap();
    } catch (const pdf::CosDataException&) {
    }
    return 0;
}
