#pragma once
// JPEG files for the optimiser's image pass: a header scan that reads what must
// be known before any pixel is decoded (frame size and components, EXIF
// orientation, embedded ICC profile), decoding and baseline encoding through
// libjpeg, and the area-averaging resize between them.

#include <cstddef>
#include <cstdint>
#include <optional>

#include "pdf_objects/bytes.h"

namespace pdf {

struct JpegHeader {
    std::int64_t width = 0;
    std::int64_t height = 0;
    std::int64_t components = 0;
    std::int64_t bitsPerComponent = 0;
    // The orientation tag of the first EXIF image directory; none without EXIF
    // data or without the tag, 0 when EXIF data are present but cannot be read
    // (which callers treat like any orientation other than 1).
    std::optional<int> exifOrientation;
    // An APP2 "ICC_PROFILE" segment came before the first scan.
    bool iccProfile = false;
};

// Scans the markers from SOI to the first start of scan. None when the data do
// not start with SOI, a segment runs past the end, bytes between segments are
// not a marker, or no frame header comes before the first scan.
std::optional<JpegHeader> readJpegHeader(ByteView data);

// 8-bit samples, rows from the top, channels interleaved.
struct RasterImage {
    std::int64_t width = 0;
    std::int64_t height = 0;
    int channels = 0;
    Bytes pixels;
};

// Decodes a JPEG file to `channels` (1: gray, 3: RGB, 4: CMYK as stored, so an
// Adobe file's samples stay inverted) samples per pixel. A decoder error or
// warning (damaged data), a frame of other dimensions than expected or more than
// maxPixels pixels is the CosFormatException "JPEG decoder returned no image";
// decoding never starts for such a frame.
RasterImage decodeJpeg(ByteView data, std::int64_t expectedWidth, std::int64_t expectedHeight, int channels,
                       std::size_t maxPixels);

// A baseline JPEG file (optimised Huffman tables, 4:2:0 chroma) of a 1- or
// 3-channel image, without EXIF or other application segments beyond JFIF. A
// 4-channel image is CMYK written with an Adobe segment, so readers take its
// samples as inverted, as Adobe's writers store them. An image of more than 65500
// pixels a side is a CosFormatException.
Bytes encodeJpeg(const RasterImage& image, int quality);

// Decodes every scan of a JPEG file at an eighth of its size, as a check that its
// data decode, far cheaper than a full decode. Damage that the decoder can still
// show (its warnings) passes; an error, data that end before the scans do, a
// frame of more than maxPixels pixels or too many scans is a CosFormatException.
void checkJpegDecodes(ByteView data, std::size_t maxPixels);

// The image resampled to width × height (each from 1 up to the source's size)
// with area averaging: each new pixel is the mean of the source area it covers.
RasterImage resizeAreaAverage(const RasterImage& image, std::int64_t width, std::int64_t height);

// The samples turned upright by an EXIF orientation (2 to 8: mirrored, turned or
// both); any other value leaves them as they are.
RasterImage uprightByExifOrientation(const RasterImage& image, int orientation);

}  // namespace pdf
