#include "pdf_objects/filters/flate.h"

#include "pdf_objects/exceptions.h"
#include "pdf_objects/filters/predictor.h"
#include "pdf_objects/filters/zlib_inflate_io.h"

namespace pdf {

namespace {
Bytes inflateAndPredict(ByteView data, const CosDictionary* parameters, const InflateOptions& options) {
    InflateResult inflated = inflateZlib(data, options);
    // Data whose body inflated to its end is taken even when its checksum is
    // missing or wrong: other readers show such streams, and what they hold is
    // all there is. The compactor and the optimiser, which rewrite stored data,
    // still leave such streams as they are (InflateResult::complete).
    if (!inflated.bodyEnded) throw CosFormatException("FlateDecode: truncated zlib data");
    return applyPredictor(std::move(inflated.data), parameters);
}

InflateOptions inflateOptions(const CosDictionary* parameters, const FilterLimits& limits) {
    InflateOptions options{limits.maxOutputBytes};
    if (limits.expectedOutputBytes > 0)
        options.expectedBytes = sizeBeforePredictor(limits.expectedOutputBytes, parameters);
    return options;
}
}  // namespace

Bytes FlateFilter::decode(ByteView data, const CosDictionary* parameters, const FilterLimits& limits) const {
    return inflateAndPredict(data, parameters, inflateOptions(parameters, limits));
}

Bytes FlateFilter::decodeIn(ByteView data, const CosDictionary* parameters, const FilterLimits& limits,
                            InflateWorkspace& workspace) const {
    InflateOptions options = inflateOptions(parameters, limits);
    options.workspace = &workspace;
    return inflateAndPredict(data, parameters, options);
}

std::optional<SharedBytes> FlateFilter::decodeOwn(ByteView data, const CosDictionary* parameters,
                                                  const FilterLimits& limits, InflateWorkspace* workspace) const {
    // A predictor rewrites the rows in place, which this memory is not for.
    if (intParam(parameters, "Predictor", 1) > 1) return std::nullopt;
    InflateOptions options = inflateOptions(parameters, limits);
    options.workspace = workspace;
    if (std::optional<SharedBytes> whole = inflateZlibWhole(data, options)) return whole;
    options.fastPassTried = true;
    return SharedBytes(inflateAndPredict(data, parameters, options));
}

}  // namespace pdf
