#pragma once
// Images made ready for an image XObject: JPEG data embedded unchanged with
// the DCT filter, PNG data decoded by our own decoder and compressed again
// with Flate, transparency split off into a soft-mask image.

#include <cstdint>
#include <functional>
#include <optional>

#include "pdf_model/png.h"
#include "pdf_objects/bytes.h"
#include "pdf_objects/objects.h"

namespace pdf {

// The frame header of a JPEG file, and whether an Adobe APP14 segment came
// before it (Adobe writers store CMYK samples inverted).
struct JpegInfo {
    std::int64_t width = 0;
    std::int64_t height = 0;
    std::int64_t components = 0;
    std::int64_t bitsPerComponent = 0;
    bool adobe = false;
};

// Scans the markers up to the first start-of-frame. Throws std::invalid_argument
// without an SOI marker or when no frame header is found.
JpegInfo readJpegInfo(ByteView data);

// Stores an object in the target document and returns its reference.
using CosObjectAdder = std::function<CosReference(const CosObject&)>;

class PdfEmbeddableImage {
public:
    std::int64_t width = 0;
    std::int64_t height = 0;
    // /ColorSpace, /BitsPerComponent, /Filter and, for inverted CMYK, /Decode.
    CosDictionary colorKeys;
    // The encoded image data, shared with the XObject made from it (camera
    // pictures are large; they are not copied again for the document).
    SharedBytes data;
    // A complete soft-mask image stream, for PNGs with transparency.
    std::optional<CosStream> softMask;

    // A PNG or a JPEG by their signatures; anything else is std::invalid_argument.
    static PdfEmbeddableImage decode(ByteView bytes, const PngLimits& limits = {});
    static PdfEmbeddableImage jpeg(ByteView bytes);
    static PdfEmbeddableImage png(ByteView bytes, const PngLimits& limits = {});

    // The image XObject stream. The soft mask, when there is one, is handed to
    // `add` first and referenced as /SMask.
    CosStream toXObject(const CosObjectAdder& add) const;
};

}  // namespace pdf
