/*
 * Runs one font program through parsing, text measuring, encoding and resource building, where a
 * refusal at one step skips the later ones and ends the run normally.
 */
#include <cstdint>
#include <stdexcept>
#include <string>

#include "pdf_model/font_embedder.h"
#include "pdf_objects/exceptions.h"

// Parses a font program, maps and measures some text through it and builds its
// resource.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    try {
        pdf::PdfEmbeddedFont font = pdf::PdfEmbeddedFont::parse(pdf::Bytes(data, data + size), "F1");
        std::u16string text = u"Aé Ω\U0001F600\xD800 ";
        // Keeps the low 16 bits of the size, so input length varies the last unit: 65537 bytes
        // append U+0001.
        text.push_back(static_cast<char16_t>(size));
        (void)font.measure(text, 12);
        (void)font.encodeHex(text);
        for (char32_t c : {char32_t{0}, char32_t{0xFFFF}, char32_t{0x10FFFF}}) (void)font.glyphForRune(c);
        // Stands in for a document's object numbering: references 1, 2, 3 and so on.
        std::int64_t next = 1;
        (void)font.buildResource([&](const pdf::CosObject&) { return pdf::CosReference{next++, 0}; });
    } catch (const pdf::CosDataException&) {
    } catch (const std::invalid_argument&) {
    }
    return 0;
}
