#include "pdf_editing/text/written_fonts.h"

#include <cstdint>
#include <memory>
#include <optional>
#include <stdexcept>

#include "pdf_editing/optimizer/compressor_font_program.h"
#include "pdf_objects/exceptions.h"

namespace pdf {

namespace {

// What decides the font's objects: its name, its program, its glyphs and their text.
std::string writtenFontKey(const PdfEmbeddedFont& font) {
    std::uint64_t hash = 14695981039346656037ull;
    for (std::uint8_t byte : font.program()) hash = (hash ^ byte) * 1099511628211ull;
    std::string key = font.resourceName() + '\0' + std::to_string(hash) + '\0' + std::to_string(font.program().size());
    for (const auto& [glyph, codePoint] : font.usage())
        key += '\0' + std::to_string(glyph) + ':' + std::to_string(static_cast<std::uint32_t>(codePoint));
    for (const auto& [glyph, text] : font.shapedTexts()) {
        key += '\0' + std::to_string(glyph) + '=';
        for (char16_t unit : text) key += std::to_string(unit) + ',';
    }
    return key;
}

}  // namespace

CosDictionary pdfEmbedWrittenFont(const PdfEmbeddedFont& font, const PdfAddObject& add,
                                  std::map<std::string, CosDictionary>* cache) {
    std::string key;
    if (cache) {
        key = writtenFontKey(font);
        if (auto found = cache->find(key); found != cache->end()) return found->second;
    }
    PdfEmbeddedFont::Embedding embedding;
    PdfGlyphSet glyphs{0};
    for (std::uint16_t glyph : font.usedGlyphs()) glyphs.insert(glyph);
    try {
        PdfSubsetFontProgram program = PdfSubsetFontProgram::parse(ByteView(font.program()));
        std::optional<Bytes> subset = program.subset(glyphs);
        // A cut that does not draw every glyph as the whole program does is not
        // used: the whole program is larger, but it shows the text.
        if (subset && PdfSubsetFontProgram::drawsAsWhole(font.program(), *subset, glyphs))
            embedding.subset = std::make_shared<const Bytes>(std::move(*subset));
    } catch (const CosDataException&) {
        // A program the subsetter will not cut down is embedded whole.
    }
    CosDictionary resource = font.buildResource(add, std::nullopt, embedding);
    if (cache) cache->emplace(std::move(key), resource);
    return resource;
}

}  // namespace pdf
