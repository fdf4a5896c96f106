#pragma once
// The fixed encodings of simple fonts: glyph names of the base encodings, the
// built-in encodings of Symbol and ZapfDingbats, and glyph name to Unicode.
// Every lookup gives nothing for a code or name the table lacks.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace pdf {

// WinAnsiEncoding: codes 32 to 126 and 128 to 255 (127, 129, 141, 143, 144 and 157
// have no glyph).
std::optional<std::string_view> winAnsiGlyphName(std::int64_t code);
// The WinAnsiEncoding code that shows a UTF-16 code unit: the unit itself for
// 0 to 127 and 160 to 255, the code in 128 to 159 for the characters that
// WinAnsiEncoding keeps there (U+20AC gives 128, U+201C gives 147); none for
// everything else, the C1 controls U+0080 to U+009F included.
std::optional<std::uint8_t> winAnsiCodeOf(char16_t unit);
// StandardEncoding for codes 161 to 251 only; lower codes read as Latin-1.
std::optional<std::string_view> standardGlyphName(std::int64_t code);
// MacRomanEncoding, codes 32 to 255.
std::optional<std::string_view> macRomanGlyphName(std::int64_t code);
// The Symbol font's built-in encoding as Unicode (189 codes).
std::optional<char16_t> symbolUnicode(std::int64_t code);
// The ZapfDingbats font's built-in encoding as Unicode (201 codes).
std::optional<char16_t> zapfDingbatsUnicode(std::int64_t code);
// The text of a glyph name: first the values this system fixes (the Symbol font's
// names with their Symbol values, the WinAnsi upper half, accents and punctuation),
// then the whole Adobe Glyph List (the ligatures ff, ffi, ffl are U+FB00, U+FB03,
// U+FB04), then "uniXXXX[XXXX...]" and "uXXXX[XX]". A variant suffix ("a.sc") reads
// as its base name and a name made of parts ("f_f_i") as its parts in order.
// None for a name none of these gives.
std::optional<std::u16string> glyphNameText(std::string_view name);
// glyphNameText when it is one UTF-16 code unit, else none.
std::optional<char16_t> glyphNameUnicode(std::string_view name);

}  // namespace pdf
