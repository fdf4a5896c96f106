#pragma once
// FlateDecode: zlib inflate followed by the predictor of the parameters.

#include "pdf_objects/filters/filters.h"

namespace pdf {

class FlateFilter final : public CosFilter {
public:
    // Zlib data that ends before the end of its last block is rejected: a
    // truncated stream gives a CosFormatException, not part of its content. A
    // missing or wrong checksum after a whole body is accepted.
    Bytes decode(ByteView data, const CosDictionary* parameters, const FilterLimits& limits) const override;
    Bytes decodeIn(ByteView data, const CosDictionary* parameters, const FilterLimits& limits,
                   InflateWorkspace& workspace) const override;
    std::optional<SharedBytes> decodeOwn(ByteView data, const CosDictionary* parameters, const FilterLimits& limits,
                                         InflateWorkspace* workspace) const override;
};

}  // namespace pdf
