#pragma once
// The system's own PNG decoder: every colour type and bit depth, palettes,
// tRNS transparency and Adam7 interlacing, down to 8-bit samples and an
// optional 8-bit opacity plane.

#include <cstdint>
#include <optional>

#include "pdf_objects/bytes.h"

namespace pdf {

struct PngLimits {
    // 2^28 pixels is a 16384 x 16384 picture, far beyond any page image; a
    // larger IHDR is a decompression bomb or a damaged header, not a photo.
    static constexpr std::uint64_t kDefaultMaxPixels = std::uint64_t{1} << 28;
    // Width times height above this is an argument error.
    std::uint64_t maxPixels = kDefaultMaxPixels;
    // The image data inflated (every row with its filter byte) above this is an
    // argument error too: at the same pixel count, 16-bit samples with alpha take
    // eight times the bytes of a grey picture, and the time to match.
    std::uint64_t maxDecodedBytes = UINT64_MAX;
    // A file taken in as a picture of its own must be whole: image data shorter
    // than the image needs, a zlib stream without its end, a chunk cut by the end
    // of the file, no IEND chunk, a row filter PNG does not define or an indexed
    // image without its palette are then errors instead of zero samples, and so
    // are a chunk whose checksum does not match, a header method PNG does not
    // define, and a palette or transparency chunk that the image type forbids,
    // of a size it cannot have or out of its place.
    bool requireComplete = false;
};

class PngImage {
public:
    std::int64_t width = 0;
    std::int64_t height = 0;
    // 1 (grey) or 3 (RGB).
    int channels = 1;
    // width * height * channels samples, rows top to bottom, no padding.
    Bytes pixels;
    // width * height opacities (0 transparent, 255 opaque); none when the
    // image is fully opaque or carries no transparency.
    std::optional<Bytes> alpha;

    // True when data is longer than 8 bytes and starts with 89 50 4E 47.
    static bool isPng(ByteView data);

    // Rejections of the header are std::invalid_argument; damaged compressed
    // data fails with the inflater's CosDataException. Truncated chunks and
    // rows, unknown row filters and a missing palette are not errors unless the
    // limits require a complete file (then std::invalid_argument): missing
    // samples are 0.
    static PngImage decode(ByteView data, const PngLimits& limits = {});
};

}  // namespace pdf
