#pragma once
// CCITTFaxDecode: Group 3 one-dimensional, Group 3 two-dimensional and Group 4
// fax coding into packed rows of one bit per pixel.

#include <cstdint>

#include "pdf_objects/filters/filters.h"

namespace pdf {

class CcittFaxFilter final : public CosFilter {
public:
    // Wider than any scanner makes (an A0 sheet at 1200 dpi is about 40,000
    // pixels); beyond it a row is taken as garbage.
    static constexpr std::int64_t kMaxColumns = std::int64_t{1} << 18;

    // Reads /K, /Columns, /Rows, /BlackIs1 and /EncodedByteAlign (direct values
    // only). Lenient: damaged coding ends the image at the last whole row (padded
    // with white rows up to /Rows when that is known). Throws CosFormatException
    // for Columns below 1 or above kMaxColumns, and when the image would pass the
    // output limit.
    Bytes decode(ByteView data, const CosDictionary* parameters, const FilterLimits& limits) const override;
};

}  // namespace pdf
