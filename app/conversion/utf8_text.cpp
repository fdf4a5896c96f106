/*
 * Checks bytes for well-formed UTF-8 in one forward pass, without decoding them, and stops at the
 * first bad sequence; empty input passes.
 */
#include "app/conversion/utf8_text.h"

namespace quorvel {

bool isStrictUtf8(QByteArrayView bytes) {
    const auto* data = reinterpret_cast<const unsigned char*>(bytes.data());
    const qsizetype size = bytes.size();
    qsizetype i = 0;
    while (i < size) {
        const unsigned char lead = data[i];
        if (lead < 0x80) {
            ++i;
            continue;
        }
        qsizetype length = 0;
        // The range the second byte must lie in rules out overlong forms, surrogates
        // and code points above U+10FFFF.
        unsigned char low = 0x80, high = 0xBF;
        // C0 and C1 are left out because they could only begin overlong forms.
        if (lead >= 0xC2 && lead <= 0xDF) {
            length = 2;
        } else if (lead >= 0xE0 && lead <= 0xEF) {
            length = 3;
            // E0 80 80 fails here as an overlong form, and ED A0 80, the surrogate U+D800, fails
            // on the next line.
            if (lead == 0xE0) low = 0xA0;
            if (lead == 0xED) high = 0x9F;
        } else if (lead >= 0xF0 && lead <= 0xF4) {
            length = 4;
            if (lead == 0xF0) low = 0x90;
            if (lead == 0xF4) high = 0x8F;
        } else {
            return false;
        }
        // Has to come before the bytes after the lead are read.
        if (size - i < length) return false;
        if (data[i + 1] < low || data[i + 1] > high) return false;
        for (qsizetype k = 2; k < length; ++k)
            if (data[i + k] < 0x80 || data[i + k] > 0xBF) return false;
        i += length;
    }
    return true;
}

}  // namespace quorvel
