// The TIFF and PNG predictors over raw rows. Header: 4 predictor bytes.
#include "filter_fuzz.h"
#include "pdf_objects/filters/predictor.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    fuzz::Input in(data, size);
    const pdf::CosDictionary parameters = fuzz::predictorParameters(in);
    try {
        const pdf::Bytes out = pdf::applyPredictor(in.rest().toBytes(), &parameters);
        if (out.size() > in.rest().size()) __builtin_trap();
    } catch (const pdf::CosDataException&) {
    }
    return 0;
}
