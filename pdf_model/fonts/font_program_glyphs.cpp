#include "pdf_model/fonts/font_program_glyphs.h"

#include <ft2build.h>
#include FT_FREETYPE_H
#include <hb.h>

#include <unordered_map>

#include "pdf_model/font_embedder.h"
#include "pdf_model/simple_font.h"
#include "pdf_objects/document.h"
#include "pdf_objects/exceptions.h"

namespace pdf {

std::unique_ptr<PdfFontProgramGlyphs> PdfFontProgramGlyphs::open(Bytes program) {
    std::unique_ptr<PdfFontProgramGlyphs> glyphs(new PdfFontProgramGlyphs());
    glyphs->program_ = std::move(program);
    if (glyphs->program_.empty() || FT_Init_FreeType(&glyphs->library_) != 0) return nullptr;
    if (FT_New_Memory_Face(glyphs->library_, glyphs->program_.data(), static_cast<FT_Long>(glyphs->program_.size()), 0,
                           &glyphs->face_) != 0) {
        glyphs->face_ = nullptr;
        return nullptr;
    }
    return glyphs;
}

PdfFontProgramGlyphs::~PdfFontProgramGlyphs() {
    if (face_) FT_Done_Face(face_);
    if (library_) FT_Done_FreeType(library_);
}

bool PdfFontProgramGlyphs::isSfnt() const {
    return FT_IS_SFNT(face_);
}

std::uint32_t PdfFontProgramGlyphs::glyphNamed(const std::string& name) const {
    if (name.empty() || name == ".notdef" || !FT_HAS_GLYPH_NAMES(face_)) return 0;
    return FT_Get_Name_Index(face_, name.c_str());
}

std::uint32_t PdfFontProgramGlyphs::glyphInCharmap(int encoding, std::uint32_t code) const {
    for (FT_Int i = 0; i < face_->num_charmaps; ++i) {
        FT_CharMap charmap = face_->charmaps[i];
        if (static_cast<int>(charmap->encoding) != encoding) continue;
        if (FT_Set_Charmap(face_, charmap) != 0) continue;
        if (const FT_UInt glyph = FT_Get_Char_Index(face_, code)) return glyph;
    }
    return 0;
}

std::uint32_t PdfFontProgramGlyphs::glyphForCode(std::uint8_t code) const {
    for (const int builtIn :
         {FT_ENCODING_ADOBE_CUSTOM, FT_ENCODING_ADOBE_STANDARD, FT_ENCODING_ADOBE_EXPERT, FT_ENCODING_ADOBE_LATIN_1})
        if (const std::uint32_t glyph = glyphInCharmap(builtIn, code)) return glyph;
    // A symbolic TrueType program maps its codes at 0xF000 and up, or as they are.
    if (const std::uint32_t glyph = glyphInCharmap(FT_ENCODING_MS_SYMBOL, 0xF000u + code)) return glyph;
    if (const std::uint32_t glyph = glyphInCharmap(FT_ENCODING_MS_SYMBOL, code)) return glyph;
    return glyphInCharmap(FT_ENCODING_APPLE_ROMAN, code);
}

std::uint32_t PdfFontProgramGlyphs::glyphForCharacter(char32_t codePoint) const {
    return glyphInCharmap(FT_ENCODING_UNICODE, codePoint);
}

bool PdfFontProgramGlyphs::hasOutline(std::uint32_t glyph) const {
    if (glyph == 0 || glyph >= static_cast<std::uint32_t>(face_->num_glyphs)) return false;
    if (FT_Load_Glyph(face_, glyph, FT_LOAD_NO_SCALE | FT_LOAD_NO_HINTING | FT_LOAD_NO_BITMAP) != 0) return false;
    return face_->glyph->format == FT_GLYPH_FORMAT_OUTLINE && face_->glyph->outline.n_points > 0;
}

std::optional<std::uint64_t> PdfFontProgramGlyphs::outlineDigest(std::uint32_t glyph) const {
    if (glyph >= static_cast<std::uint32_t>(face_->num_glyphs)) return std::nullopt;
    if (FT_Load_Glyph(face_, glyph, FT_LOAD_NO_SCALE | FT_LOAD_NO_HINTING | FT_LOAD_NO_BITMAP) != 0)
        return std::nullopt;
    std::uint64_t digest = 14695981039346656037ull;
    const auto mix = [&](std::int64_t value) {
        digest = (digest ^ static_cast<std::uint64_t>(value)) * 1099511628211ull;
    };
    const FT_GlyphSlot slot = face_->glyph;
    mix(slot->format);
    mix(slot->metrics.horiAdvance);
    if (slot->format != FT_GLYPH_FORMAT_OUTLINE) return digest;
    const FT_Outline& outline = slot->outline;
    mix(outline.n_contours);
    mix(outline.n_points);
    for (int i = 0; i < outline.n_contours; ++i) mix(outline.contours[i]);
    for (int i = 0; i < outline.n_points; ++i) {
        mix(outline.points[i].x);
        mix(outline.points[i].y);
        mix(outline.tags[i] & 3);
    }
    return digest;
}

std::string PdfFontProgramGlyphs::glyphName(std::uint32_t glyph) const {
    if (glyph >= static_cast<std::uint32_t>(face_->num_glyphs) || !FT_HAS_GLYPH_NAMES(face_)) return {};
    char name[128] = {};
    if (FT_Get_Glyph_Name(face_, glyph, name, sizeof name) != 0) return {};
    return name;
}

namespace {

// The decoded font program that a simple font's descriptor embeds under one of the
// keys, or none when there is none or it does not decode.
std::optional<Bytes> embeddedProgram(CosDocument& document, const CosDictionary& fontDictionary,
                                     std::initializer_list<const char*> keys) {
    const std::optional<CosDictionary> descriptor = document.resolve(fontDictionary["FontDescriptor"]).asDictionary();
    if (!descriptor) return std::nullopt;
    std::optional<CosStream> stream;
    for (const char* key : keys)
        if (!stream) stream = document.resolve((*descriptor)[key]).asStream();
    if (!stream) return std::nullopt;
    try {
        return document.decodeStreamData(*stream);
    } catch (const CosDataException&) {
        // A program that does not decode tells nothing; the encoding stands.
        return std::nullopt;
    }
}

bool embedsProgram(CosDocument& document, const CosDictionary& fontDictionary) {
    const std::optional<CosDictionary> descriptor = document.resolve(fontDictionary["FontDescriptor"]).asDictionary();
    if (!descriptor) return false;
    for (const char* key : {"FontFile", "FontFile2", "FontFile3"})
        if (descriptor->containsKey(key) && !document.resolve((*descriptor)[key]).isNull()) return true;
    return false;
}

}  // namespace

namespace {

// The built-in glyph names of the Type 1 and CFF programs read so far, by the
// reference of the program's stream: the fonts of every page share a few
// programs, and FreeType takes far longer to read one than a page takes to read.
struct BuiltInNamesCache {
    struct Entry {
        // The stream read, held so that its node stays the one named here, and the
        // payload it had: a stream replaced or given new data is read afresh.
        CosStream stream;
        const std::uint8_t* data = nullptr;
        std::size_t size = 0;
        std::optional<std::array<std::string, 256>> names;
    };
    std::unordered_map<CosReference, Entry> byProgram;
    std::size_t programsRead = 0;
};

std::optional<std::array<std::string, 256>> readBuiltInGlyphNames(CosDocument& document, const CosStream& stream) {
    std::optional<Bytes> program;
    try {
        program = document.decodeStreamData(stream);
    } catch (const CosDataException&) {
        // A program that does not decode tells nothing; the encoding stands.
        return std::nullopt;
    }
    const std::unique_ptr<PdfFontProgramGlyphs> glyphs = PdfFontProgramGlyphs::open(std::move(*program));
    // A TrueType program has no encoding of glyph names of its own.
    if (!glyphs || glyphs->isSfnt()) return std::nullopt;
    std::array<std::string, 256> names;
    for (int code = 0; code < 256; ++code)
        if (const std::uint32_t glyph = glyphs->glyphForCode(static_cast<std::uint8_t>(code)))
            names[static_cast<std::size_t>(code)] = glyphs->glyphName(glyph);
    return names;
}

}  // namespace

std::optional<std::array<std::string, 256>> pdfBuiltInGlyphNames(CosDocument& document,
                                                                 const CosDictionary& fontDictionary) {
    const std::optional<CosDictionary> descriptor = document.resolve(fontDictionary["FontDescriptor"]).asDictionary();
    if (!descriptor) return std::nullopt;
    // A TrueType program (/FontFile2) has no encoding of glyph names of its own.
    std::optional<CosStream> stream;
    std::optional<CosObject> entry;
    for (const char* key : {"FontFile", "FontFile3"}) {
        if (stream) break;
        entry = (*descriptor)[key];
        stream = document.resolve(entry).asStream();
    }
    if (!stream) return std::nullopt;

    BuiltInNamesCache& cache = document._derived<BuiltInNamesCache>();
    const std::optional<CosReference> reference = entry ? entry->asReference() : std::nullopt;
    if (reference)
        if (auto hit = cache.byProgram.find(*reference); hit != cache.byProgram.end()) {
            const BuiltInNamesCache::Entry& known = hit->second;
            if (known.stream.identity() == stream->identity() && known.data == stream->data().data() &&
                known.size == stream->data().size())
                return known.names;
        }
    ++cache.programsRead;
    std::optional<std::array<std::string, 256>> names = readBuiltInGlyphNames(document, *stream);
    if (reference)
        cache.byProgram.insert_or_assign(
            *reference, BuiltInNamesCache::Entry{*stream, stream->data().data(), stream->data().size(), names});
    return names;
}

std::size_t pdfFontProgramsRead(CosDocument& document) {
    return document._derived<BuiltInNamesCache>().programsRead;
}

bool pdfIsBlankCharacter(char32_t codePoint) {
    switch (hb_unicode_general_category(hb_unicode_funcs_get_default(), codePoint)) {
        case HB_UNICODE_GENERAL_CATEGORY_SPACE_SEPARATOR:
        case HB_UNICODE_GENERAL_CATEGORY_LINE_SEPARATOR:
        case HB_UNICODE_GENERAL_CATEGORY_PARAGRAPH_SEPARATOR:
        case HB_UNICODE_GENERAL_CATEGORY_CONTROL:
        case HB_UNICODE_GENERAL_CATEGORY_FORMAT: return true;
        default: return false;
    }
}

std::optional<std::array<bool, 256>> pdfSimpleFontDrawnCodes(CosDocument& document, const CosDictionary& fontDictionary,
                                                             const SimpleFont& font) {
    std::array<bool, 256> drawn{};
    std::optional<Bytes> program = embeddedProgram(document, fontDictionary, {"FontFile", "FontFile2", "FontFile3"});
    const std::unique_ptr<PdfFontProgramGlyphs> glyphs =
        program ? PdfFontProgramGlyphs::open(std::move(*program)) : nullptr;
    if (!glyphs) {
        // An embedded program that does not read draws no letter we could vouch
        // for: viewers put a stand-in of their own in its place, with the widths
        // the document lists (0 for letters it never used).
        if (embedsProgram(document, fontDictionary)) return drawn;
        return std::nullopt;
    }

    for (int code = 0; code < 256; ++code) {
        const auto byte = static_cast<std::uint8_t>(code);
        const std::u16string text = font.textFor(code);
        const std::string& name = font.glyphNameOf(byte);
        std::uint32_t glyph = glyphs->glyphNamed(name);
        if (glyph == 0 && glyphs->isSfnt()) {
            // A TrueType program is reached through its cmap: the character the code
            // shows, else the code itself.
            const std::u32string points = codePointsOf(text);
            if (points.size() == 1) glyph = glyphs->glyphForCharacter(points[0]);
            if (glyph == 0) glyph = glyphs->glyphForCode(byte);
        } else if (glyph == 0 && name.empty()) {
            // No name from the font's encoding: the program's own encoding decides.
            glyph = glyphs->glyphForCode(byte);
        }
        bool blank = !text.empty();
        for (char32_t c : codePointsOf(text)) blank = blank && pdfIsBlankCharacter(c);
        drawn[static_cast<std::size_t>(code)] = glyph != 0 && (blank || glyphs->hasOutline(glyph));
    }
    return drawn;
}

}  // namespace pdf
