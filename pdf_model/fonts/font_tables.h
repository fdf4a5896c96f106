#pragma once
// Constant font tables written by scripts/generate/font_tables.py. Internal to the
// document model: callers use the lookups of encodings.h and PdfStandardFont.

#include <array>
#include <cstdint>
#include <string_view>

namespace pdf::font_tables {

struct GlyphListEntry {
    std::string_view name;
    std::u16string_view text;
};

// Glyph names by code; "" where the encoding has no glyph.
extern const std::array<std::string_view, 256> kWinAnsiNames;
// StandardEncoding, codes 161 to 251 only (the lower half reads as Latin-1).
extern const std::array<std::string_view, 256> kStandardNames;
extern const std::array<std::string_view, 256> kMacRomanNames;
// The Symbol font's built-in encoding by glyph name.
extern const std::array<std::string_view, 256> kSymbolNames;
// The ZapfDingbats font's built-in encoding; 0 where it has no glyph.
extern const std::array<char16_t, 256> kZapfDingbatsUnicode;
// Widths of codes 32 to 255 in WinAnsiEncoding order, in thousandths: Helvetica,
// Helvetica-Bold, Times-Roman, Times-Bold, Times-Italic, Times-BoldItalic.
extern const std::array<std::array<std::uint16_t, 224>, 6> kStandardWidths;
// Every name of the Adobe Glyph List with its text (one or two code units, all in
// the basic plane), sorted by name in byte order for binary search.
extern const std::array<GlyphListEntry, 4281> kGlyphList;

}  // namespace pdf::font_tables
