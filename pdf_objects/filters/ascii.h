#pragma once
// ASCIIHexDecode and ASCII85Decode. Both ignore their parameters.

#include "pdf_objects/filters/filters.h"

namespace pdf {

class AsciiHexFilter final : public CosFilter {
public:
    // Ends at ">" or at the end of the data; a lone last digit is the high half of
    // a byte. Throws CosParseException "invalid character in ASCIIHexDecode data".
    Bytes decode(ByteView data, const CosDictionary* parameters, const FilterLimits& limits) const override;
};

class Ascii85Filter final : public CosFilter {
public:
    // Ends at "~" or at the end of the data. Throws CosParseException "invalid
    // character in ASCII85Decode data" and "truncated ASCII85Decode data" (a
    // last group of one digit).
    Bytes decode(ByteView data, const CosDictionary* parameters, const FilterLimits& limits) const override;
};

}  // namespace pdf
