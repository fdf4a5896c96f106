#pragma once
// LZWDecode with /EarlyChange, followed by the predictor of the parameters.

#include "pdf_objects/filters/filters.h"

namespace pdf {

class LzwFilter final : public CosFilter {
public:
    // Truncated data gives the bytes decoded so far. Throws CosParseException
    // "LZWDecode: code referenced before it was defined" for a code that is not
    // yet in the table.
    Bytes decode(ByteView data, const CosDictionary* parameters, const FilterLimits& limits) const override;
};

}  // namespace pdf
