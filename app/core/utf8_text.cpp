/*
 * Validates UTF-8 one sequence at a time: the lead byte fixes the length and the range of the
 * second byte, and the whole-text check advances by those lengths until the end or a 0.
 */
#include "app/core/utf8_text.h"

namespace quorvel {

qsizetype strictUtf8SequenceLength(QByteArrayView bytes, qsizetype at) {
    const auto byte = [&](qsizetype i) { return static_cast<unsigned char>(bytes[i]); };
    const unsigned char lead = byte(at);
    if (lead < 0x80) return 1;
    qsizetype length = 0;
    // The range the second byte must lie in rules out overlong forms, surrogates
    // and code points above U+10FFFF.
    unsigned char low = 0x80, high = 0xBF;
    // C0 and C1 could only begin overlong forms of ASCII, so they reach the refusal below, as do
    // stray continuation bytes.
    if (lead >= 0xC2 && lead <= 0xDF) {
        length = 2;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
        length = 3;
        if (lead == 0xE0) low = 0xA0;
        if (lead == 0xED) high = 0x9F;
    } else if (lead >= 0xF0 && lead <= 0xF4) {
        length = 4;
        if (lead == 0xF0) low = 0x90;
        if (lead == 0xF4) high = 0x8F;
    } else {
        return 0;
    }
    // Keeps the reads below inside the view: E2 82 at the end leaves 2 bytes where 3 are needed,
    // giving 0.
    if (bytes.size() - at < length) return 0;
    const unsigned char second = byte(at + 1);
    if (second < low || second > high) return 0;
    for (qsizetype i = 2; i < length; ++i) {
        const unsigned char next = byte(at + i);
        if (next < 0x80 || next > 0xBF) return 0;
    }
    return length;
}

bool isStrictUtf8(QByteArrayView bytes) {
    for (qsizetype i = 0; i < bytes.size();) {
        const qsizetype length = strictUtf8SequenceLength(bytes, i);
        if (length == 0) return false;
        i += length;
    }
    return true;
}

}  // namespace quorvel
