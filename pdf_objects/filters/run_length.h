#pragma once
// RunLengthDecode. Ignores its parameters.

#include "pdf_objects/filters/filters.h"

namespace pdf {

class RunLengthFilter final : public CosFilter {
public:
    // Ends at the length byte 128 or at the end of the data; a run cut off by the
    // end gives what remains of it.
    Bytes decode(ByteView data, const CosDictionary* parameters, const FilterLimits& limits) const override;
};

}  // namespace pdf
