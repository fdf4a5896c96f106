/*
 * Turns ASCIIHex and ASCII85 text back into bytes. Each decoder makes one pass, gathers digits
 * until a byte or a group of four bytes is complete, and hands it to a CappedOutput built with the
 * caller's output limit. Whitespace is skipped even inside a group, an end mark stops the pass,
 * and an unfinished last group is settled after the loop.
 */
#include "pdf_objects/filters/ascii.h"

#include "pdf_objects/exceptions.h"

namespace pdf {

namespace {

// NUL, TAB, LF, FF, CR and space: skipped anywhere in both encodings.
bool isSkipped(std::uint8_t c) {
    return c == 0 || c == '\t' || c == '\n' || c == '\f' || c == '\r' || c == ' ';
}

int hexValue(std::uint8_t c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    return -1;
}

}  // namespace

Bytes AsciiHexFilter::decode(ByteView data, const CosDictionary*, const FilterLimits& limits) const {
    CappedOutput out(limits.maxOutputBytes, "ASCIIHexDecode");
    // The first digit of a pair while it waits for the second, or -1 when none waits.
    int high = -1;
    for (std::uint8_t c : data) {
        if (isSkipped(c)) continue;
        if (c == '>') break;
        const int value = hexValue(c);
        if (value < 0) throw CosParseException("invalid character in ASCIIHexDecode data");
        if (high < 0) {
            high = value;
        } else {
            out.push(static_cast<std::uint8_t>(high << 4 | value));
            high = -1;
        }
    }
    if (high >= 0) out.push(static_cast<std::uint8_t>(high << 4));
    return out.take();
}

Bytes Ascii85Filter::decode(ByteView data, const CosDictionary*, const FilterLimits& limits) const {
    CappedOutput out(limits.maxOutputBytes, "ASCII85Decode");
    std::uint64_t group = 0;
    int digits = 0;
    auto emit = [&](std::uint64_t value, int count) {
        const std::uint8_t four[4] = {static_cast<std::uint8_t>(value >> 24), static_cast<std::uint8_t>(value >> 16),
                                      static_cast<std::uint8_t>(value >> 8), static_cast<std::uint8_t>(value)};
        out.append(four, static_cast<std::size_t>(count));
    };
    for (std::uint8_t c : data) {
        if (isSkipped(c)) continue;
        if (c == '~') break;
        // Inside a group, z falls through to the range check, which rejects it because it lies
        // above u.
        if (c == 'z' && digits == 0) {
            out.appendRepeated(0, 4);
            continue;
        }
        if (c < '!' || c > 'u') throw CosParseException("invalid character in ASCII85Decode data");
        group = group * 85 + (c - '!');
        if (++digits == 5) {
            // A group above 2^32 - 1 keeps its low 32 bits.
            emit(group, 4);
            group = 0;
            digits = 0;
        }
    }
    if (digits == 1) throw CosParseException("truncated ASCII85Decode data");
    if (digits > 1) {
        // Filling up with the highest digit, 84, keeps the leading bytes from coming out too low:
        // "5s" is digits 20 and 82, fills up to 1094984874, and its top byte is 65.
        for (int i = digits; i < 5; ++i) group = group * 85 + 84;
        emit(group, digits - 1);
    }
    return out.take();
}

}  // namespace pdf
