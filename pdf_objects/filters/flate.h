#pragma once
// FlateDecode: zlib inflate followed by the predictor of the parameters.

#include "pdf_objects/filters/filters.h"

namespace pdf {

class FlateFilter final : public CosFilter {
public:
    // Zlib data that ends before its last block and checksum is rejected: a
    // truncated stream gives a CosFormatException, not part of its content.
    Bytes decode(ByteView data, const CosDictionary* parameters, const FilterLimits& limits) const override;
};

}  // namespace pdf
