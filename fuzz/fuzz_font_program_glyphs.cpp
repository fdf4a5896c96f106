/*
 * Opens the input as a font program and, if that succeeds, looks up glyphs by code, name and
 * character; nothing is caught here, so an escaping exception ends the run as a crash.
 */
#include <cstdint>

#include "pdf_model/fonts/font_program_glyphs.h"

// The font program an embedded simple font carries, asked which glyphs it draws.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (auto glyphs = pdf::PdfFontProgramGlyphs::open(pdf::Bytes(data, data + size))) {
        // An int counter, since a std::uint8_t would wrap from 255 to 0 and never end the loop.
        for (int code = 0; code < 256; ++code) {
            const std::uint32_t glyph = glyphs->glyphForCode(static_cast<std::uint8_t>(code));
            if (glyph != 0) {
                (void)glyphs->hasOutline(glyph);
                (void)glyphs->outlineDigest(glyph);
                (void)glyphs->glyphName(glyph);
            }
        }
        for (const char* name : {"A", "Z", "space", ".notdef", "uni0416"}) (void)glyphs->glyphNamed(name);
        (void)glyphs->glyphForCharacter(U'A');
    }
    return 0;
}
