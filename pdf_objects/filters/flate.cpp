#include "pdf_objects/filters/flate.h"

#include "pdf_objects/exceptions.h"
#include "pdf_objects/filters/predictor.h"
#include "pdf_objects/filters/zlib_inflate_io.h"

namespace pdf {

Bytes FlateFilter::decode(ByteView data, const CosDictionary* parameters, const FilterLimits& limits) const {
    InflateResult inflated = inflateZlib(data, {limits.maxOutputBytes});
    // Data whose body inflated to its end is taken even when its checksum is
    // missing or wrong: other readers show such streams, and what they hold is
    // all there is. The compactor and the optimiser, which rewrite stored data,
    // still leave such streams as they are (InflateResult::complete).
    if (!inflated.bodyEnded) throw CosFormatException("FlateDecode: truncated zlib data");
    return applyPredictor(std::move(inflated.data), parameters);
}

}  // namespace pdf
