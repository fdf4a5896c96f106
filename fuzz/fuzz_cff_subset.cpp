#include <cstdint>

#include "pdf_editing/optimizer/compressor_font_cff.h"
#include "pdf_objects/exceptions.h"

// Reads a bare CFF program, maps CIDs to glyphs, subsets it to a glyph set that
// the input's size picks, and reads the result back.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    pdf::PdfGlyphSet glyphs;
    for (std::uint32_t g = 0; g < 600; ++g)
        if (((g * 2654435761u + size) >> 29) % 3 == 0) glyphs.insert(g);
    try {
        pdf::detail::Cff cff(pdf::Bytes(data, data + size));
        for (std::uint32_t cid : {0u, 1u, 34u, 600u, 65535u}) glyphs.insert(cff.glyphForCid(cid));
        std::optional<pdf::detail::CffSubset> subset = cff.subset(glyphs);
        if (subset) (void)pdf::detail::Cff(subset->bytes).subset(glyphs);
    } catch (const pdf::CosDataException&) {
    }
    return 0;
}
