#pragma once
// Inflate of zlib-format data (RFC 1950 header, deflate body, Adler-32 trailer).

#include <cstddef>

#include "pdf_objects/bytes.h"
#include "pdf_objects/filters/filters.h"

namespace pdf {

struct InflateResult {
    Bytes data;
    // True when the deflate body reached its last block and the Adler-32 trailer
    // matched. False when the input ran out first; data then holds what was
    // inflated. Callers that replace stored data (recompression) must only do so
    // for complete results.
    bool complete = false;
};

struct InflateOptions {
    std::size_t maxOutputBytes = FilterLimits::kDefaultMaxOutputBytes;
};

// Throws CosFormatException when zlib rejects the data (bad header, bad code,
// wrong checksum, a preset dictionary) and when the output would pass
// options.maxOutputBytes. Bytes after the end of the zlib stream are ignored.
InflateResult inflateZlib(ByteView data, const InflateOptions& options = {});

}  // namespace pdf
