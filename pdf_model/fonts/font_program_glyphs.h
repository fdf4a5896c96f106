#pragma once
// What an embedded font program itself draws. A document's widths and ToUnicode
// map may list characters that the subset it embeds left out (a TeX subset keeps
// only the letters the document used); text written in such a font must be drawn
// only with glyphs the program holds. FreeType reads the program: Type 1, bare
// CFF, TrueType and OpenType alike.

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "pdf_objects/bytes.h"
#include "pdf_objects/objects.h"

struct FT_LibraryRec_;
struct FT_FaceRec_;

namespace pdf {

class CosDocument;
class SimpleFont;

class PdfFontProgramGlyphs {
public:
    // None when FreeType does not read the bytes as a font program.
    static std::unique_ptr<PdfFontProgramGlyphs> open(Bytes program);
    ~PdfFontProgramGlyphs();
    PdfFontProgramGlyphs(const PdfFontProgramGlyphs&) = delete;
    PdfFontProgramGlyphs& operator=(const PdfFontProgramGlyphs&) = delete;

    // True for TrueType and OpenType programs, false for Type 1 and bare CFF.
    bool isSfnt() const;
    // The glyph of a glyph name, 0 when the program has none by that name.
    std::uint32_t glyphNamed(const std::string& name) const;
    // The glyph of a one-byte code through the program's own encoding (the
    // built-in encoding of a Type 1 or CFF program; the symbol or Macintosh cmap
    // of a TrueType program), 0 when it maps none.
    std::uint32_t glyphForCode(std::uint8_t code) const;
    // The glyph of a character through the program's Unicode cmap, 0 when none.
    std::uint32_t glyphForCharacter(char32_t codePoint) const;
    // Whether the glyph has an outline: subsets that keep glyph numbers empty the
    // glyphs they leave out.
    bool hasOutline(std::uint32_t glyph) const;
    // A digest of the glyph's outline in font units (contours, points and their
    // kinds): two programs draw a glyph alike when the digests agree. None when
    // the glyph does not load.
    std::optional<std::uint64_t> outlineDigest(std::uint32_t glyph) const;
    // The glyph's name in the program, empty when it has none.
    std::string glyphName(std::uint32_t glyph) const;

private:
    PdfFontProgramGlyphs() = default;
    std::uint32_t glyphInCharmap(int encoding, std::uint32_t code) const;

    // FreeType reads the program in place: the bytes outlive the face.
    Bytes program_;
    FT_LibraryRec_* library_ = nullptr;
    FT_FaceRec_* face_ = nullptr;
};

// For each of the 256 codes of a simple font, whether the program it embeds draws
// it: the glyph that the font's encoding names for the code (or, without a name,
// the one the program's own encoding gives it) is in the program and has an
// outline (a blank character needs none). None when the font embeds no program:
// the encoding is then all there is to go by. A program that is embedded but does
// not read draws none of the codes.
std::optional<std::array<bool, 256>> pdfSimpleFontDrawnCodes(CosDocument& document, const CosDictionary& fontDictionary,
                                                             const SimpleFont& font);

// The glyph name that the built-in encoding of the Type 1 or CFF program a simple
// font embeds gives each of the 256 codes, empty where it names none. A font
// without an /Encoding shows its codes through that encoding: a TeX subset's code
// 12 is "fi" there, and nothing outside the program says so. None when the font
// embeds no such program or the program does not read. Each program is read
// once per document: the names are kept by the reference of its stream, for as
// long as that reference holds the same stream and data.
std::optional<std::array<std::string, 256>> pdfBuiltInGlyphNames(CosDocument& document,
                                                                 const CosDictionary& fontDictionary);
// How many font programs pdfBuiltInGlyphNames has read for the document so far.
std::size_t pdfFontProgramsRead(CosDocument& document);

// True for a character that shows as blank space: space separators and controls.
bool pdfIsBlankCharacter(char32_t codePoint);

}  // namespace pdf
