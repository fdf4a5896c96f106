#pragma once
// Composite (Type0) fonts and the ToUnicode character maps that give their text.

#include <cstdint>
#include <map>
#include <string>

#include "pdf_objects/bytes.h"
#include "pdf_objects/objects.h"

namespace pdf {

// Character code to the text it shows (UTF-16; a character above U+FFFF is a
// surrogate pair). Codes are plain non-negative integers, not tied to a byte width.
using ToUnicodeMap = std::map<std::int64_t, std::u16string>;

// Reads the bfchar and bfrange sections of a ToUnicode CMap program; everything
// else in it is ignored, and malformed sections give no entries. A code that does
// not fit a signed 64-bit integer throws CosFormatException.
//
// Ranges expand only to codes that two-byte fonts can show (0 to 0xFFFF), and all
// ranges of one map share a budget (ToUnicodeLimits), so a small program cannot
// ask for millions of entries.
struct ToUnicodeLimits {
    // The highest code a range may assign.
    std::int64_t maxRangeCode = 0xFFFF;
    // UTF-16 units (at least one per code) that the ranges of one map may assign:
    // room for every two-byte code with a few units of text each.
    std::size_t rangeBudgetUnits = std::size_t{1} << 21;
};
ToUnicodeMap parseToUnicodeCmap(ByteView bytes, const ToUnicodeLimits& limits = {});

// The CMap program text that this system writes for its composite fonts: entries
// in ascending code order in bfchar blocks of at most 100; codes as lower-case hex
// of at least four digits, text as four hex digits per UTF-16 unit. Entries with
// an empty text are left out (a code without an entry shows no text either). A
// negative code is a caller error (std::invalid_argument).
Bytes writeToUnicodeCmap(const ToUnicodeMap& entries);
// The same program as an uncompressed stream whose dictionary holds only /Length.
CosStream toUnicodeCmapStream(const ToUnicodeMap& entries);

}  // namespace pdf
