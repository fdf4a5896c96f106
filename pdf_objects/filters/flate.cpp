#include "pdf_objects/filters/flate.h"

#include "pdf_objects/exceptions.h"
#include "pdf_objects/filters/predictor.h"
#include "pdf_objects/filters/zlib_inflate_io.h"

namespace pdf {

Bytes FlateFilter::decode(ByteView data, const CosDictionary* parameters, const FilterLimits& limits) const {
    InflateResult inflated = inflateZlib(data, {limits.maxOutputBytes});
    if (!inflated.complete) throw CosFormatException("FlateDecode: truncated zlib data");
    return applyPredictor(std::move(inflated.data), parameters);
}

}  // namespace pdf
