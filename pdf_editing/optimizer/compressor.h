#pragma once
// The optimiser: makes a PDF file smaller without changing what its pages show.
// It compacts the document (only reachable objects, object streams, Flate data
// deflated again at level 9), then runs its passes - unused-resource pruning,
// font subsetting, image re-encoding (only with a target resolution) and
// duplicate merging - each on a document opened from the best bytes so far. A
// pass is kept only when the compacted result is strictly shorter; the result
// is never longer than the input, which comes back unchanged when nothing
// smaller was found.

#include <cstdint>
#include <optional>

#include "pdf_model/document.h"
#include "pdf_objects/bytes.h"

namespace pdf {

struct PdfCompressionOptions {
    bool pruneResources = true;
    bool subsetFonts = true;
    bool optimizeImages = true;
    bool deduplicateResources = true;
    // Pixels per inch at an image's largest placement that images are brought
    // down to; none leaves images untouched.
    std::optional<double> targetDpi;
    // Of re-encoded colour images, 1 to 100.
    int jpegQuality = 85;
    // The deflate level of the compactions; the compactor writes level 9 only.
    int compactionLevel = 9;
    // Lets a signed document be rewritten, which invalidates its signatures.
    bool allowInvalidateSignatures = false;

    // Lossless: images keep their bytes.
    static constexpr PdfCompressionOptions light() { return {}; }
    // Images reduced to 150 dpi, colour ones re-encoded at JPEG quality 75.
    static constexpr PdfCompressionOptions strong() {
        PdfCompressionOptions options;
        options.targetDpi = 150.0;
        options.jpegQuality = 75;
        return options;
    }
};

struct PdfCompressionResult {
    // The optimised file, or a copy of the input when nothing smaller was found.
    Bytes bytes;
    std::int64_t originalSize = 0;
    std::int64_t optimizedSize = 0;
};

// The passes, as the driver names them when one finishes.
enum class PdfCompressionKind { resources, fonts, images, duplicates };

class PdfCompressor {
public:
    PdfCompressor() = delete;

    // Optimises the file the document was loaded from; the document itself is
    // not changed. Refusals: jpegQuality outside 1..100 (std::out_of_range),
    // targetDpi not in (0, 2400] or a compactionLevel other than 9
    // (CosArgumentError), an encrypted document, a signed one without
    // allowInvalidateSignatures (std::invalid_argument). A pass that changed the
    // page count is std::logic_error "Optimisation changed the page count.".
    static PdfCompressionResult optimize(PdfDocument& document, const PdfCompressionOptions& options);
};

}  // namespace pdf
