#include <cstdint>

#include "pdf_editing/optimizer/compressor_font_program.h"
#include "pdf_objects/exceptions.h"

// Parses a font program (sfnt or bare CFF), subsets it to a glyph set that the
// input's size picks, and reads the result back the same way.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    pdf::PdfGlyphSet glyphs;
    for (std::uint32_t g = 0; g < 600; ++g)
        if (((g * 2654435761u + size) >> 29) % 3 == 0) glyphs.insert(g);
    try {
        pdf::PdfSubsetFontProgram program = pdf::PdfSubsetFontProgram::parse(pdf::ByteView(data, size));
        if (program.hasCffOutlines()) {
            for (std::uint32_t cid : {0u, 1u, 34u, 600u, 65535u}) glyphs.insert(program.cffGlyphForCid(cid));
        }
        std::optional<pdf::Bytes> subset = program.subset(glyphs);
        if (subset) {
            (void)pdf::PdfSubsetFontProgram::drawsAsWhole(pdf::Bytes(data, data + size), *subset, glyphs);
            (void)pdf::PdfSubsetFontProgram::parse(pdf::ByteView(*subset)).subset(glyphs);
        }
    } catch (const pdf::CosDataException&) {
    }
    return 0;
}
