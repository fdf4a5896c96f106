#pragma once
// The optimiser's image pass: raster images are brought down to a target
// resolution at the largest size any page draws them and re-encoded, and an
// image is replaced only when its new encoding is shorter. Images that the
// placement scan cannot account for, inline images and every image whose
// format is not plainly 8-bit gray or RGB in one DCT or Flate filter are left
// alone.

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "pdf_editing/optimizer/compressor_image_placement.h"
#include "pdf_model/document.h"
#include "pdf_objects/document.h"
#include "pdf_objects/objects.h"

namespace pdf {

struct PdfImageOptimizationStats {
    // Images replaced by a new encoding.
    std::int64_t replacedCount = 0;
    // One line per reason images were kept, then the note on inline images.
    std::vector<std::string> warnings;
};

// Runs the pass. Each replaced image's new stream takes the old one's reference
// in the document, so every reference finds it. A targetDpi that is not finite
// and above 0 is a CosArgumentError, a jpegQuality outside 1..100 is
// std::out_of_range.
PdfImageOptimizationStats optimizePdfImages(PdfDocument& document, int jpegQuality, double targetDpi);

namespace detail {

// Images with more pixels than this are never decoded.
constexpr std::int64_t kMaxImagePixels = 16000000;

// The new stream for one image, or none when it stays (skip names why, unless
// the new encoding was simply not shorter). Data failures while decoding or
// encoding propagate.
std::optional<CosStream> _optimizeImage(CosDocument& document, const CosStream& image,
                                        const ImagePlacement& placement, int jpegQuality,
                                        const std::function<void(const std::string&)>& skip, double targetDpi);

}  // namespace detail
}  // namespace pdf
