#pragma once
// The fixed encodings of simple fonts: glyph names of the base encodings, the
// built-in encodings of Symbol and ZapfDingbats, and glyph name to Unicode.
// Every lookup gives nothing for a code or name the table lacks.

#include <cstdint>
#include <optional>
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
// 314 glyph names with one Unicode value each. Plain letters and the ASCII names
// that Latin-1 already gives (dollar, hyphen, at, ...) are not in the table, and
// there is no uniXXXX fallback.
std::optional<char16_t> glyphNameUnicode(std::string_view name);

}  // namespace pdf
