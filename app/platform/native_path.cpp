/*
 * Converts file names between raw bytes and QString text so that the bytes survive the round trip.
 * Decoding steps through the input with validSequence and turns a byte that starts no valid
 * sequence into one escape unit. Encoding turns such units back into raw bytes and sends other
 * text through appendUtf8. The display form replaces the escapes for good, so a name that held any
 * can't be turned back into its bytes.
 */
#include "app/platform/native_path.h"

namespace quorvel {

namespace {

constexpr char16_t kEscapeBase = 0xDC00;

// Escapes start at 0x80 because validSequence accepts every ASCII byte: byte 0xE9 becomes U+DCE9.
bool isEscapedByte(char16_t unit) { return unit >= kEscapeBase + 0x80 && unit <= kEscapeBase + 0xFF; }

// The length of the valid UTF-8 sequence at `at` (overlong forms, surrogates and code
// points past U+10FFFF are not valid), or 0.
qsizetype validSequence(QByteArrayView bytes, qsizetype at, char32_t& codePoint) {
    const auto byte = [&](qsizetype i) { return static_cast<unsigned char>(bytes[i]); };
    const unsigned char lead = byte(at);
    qsizetype length = 0;
    char32_t value = 0;
    char32_t minimum = 0;
    if (lead < 0x80) {
        codePoint = lead;
        return 1;
    } else if ((lead & 0xE0) == 0xC0) {
        length = 2, value = lead & 0x1F, minimum = 0x80;
    } else if ((lead & 0xF0) == 0xE0) {
        length = 3, value = lead & 0x0F, minimum = 0x800;
    } else if ((lead & 0xF8) == 0xF0) {
        length = 4, value = lead & 0x07, minimum = 0x10000;
    } else {
        return 0;
    }
    // Must come before the loop, which would otherwise read past the end on a truncated sequence.
    if (at + length > bytes.size()) return 0;
    for (qsizetype i = 1; i < length; ++i) {
        if ((byte(at + i) & 0xC0) != 0x80) return 0;
        value = (value << 6) | (byte(at + i) & 0x3F);
    }
    // C0 AF gives 0x2F, below the two-byte minimum 0x80, so it is overlong. Accepting surrogates
    // would break the round trip: ED B3 A9 would decode to U+DCE9 and encode back as the single
    // byte E9.
    if (value < minimum || value > 0x10FFFF || (value >= 0xD800 && value <= 0xDFFF)) return 0;
    codePoint = value;
    return length;
}

void appendUtf8(QByteArray& out, char32_t c) {
    if (c < 0x80) {
        out.append(char(c));
    } else if (c < 0x800) {
        out.append(char(0xC0 | (c >> 6)));
        out.append(char(0x80 | (c & 0x3F)));
    } else if (c < 0x10000) {
        out.append(char(0xE0 | (c >> 12)));
        out.append(char(0x80 | ((c >> 6) & 0x3F)));
        out.append(char(0x80 | (c & 0x3F)));
    } else {
        out.append(char(0xF0 | (c >> 18)));
        out.append(char(0x80 | ((c >> 12) & 0x3F)));
        out.append(char(0x80 | ((c >> 6) & 0x3F)));
        out.append(char(0x80 | (c & 0x3F)));
    }
}

}  // namespace

QString decodeNativePath(QByteArrayView bytes) {
    QString out;
    out.reserve(bytes.size());
    for (qsizetype at = 0; at < bytes.size();) {
        char32_t c = 0;
        const qsizetype length = validSequence(bytes, at, c);
        if (length == 0) {
            out.append(QChar(char16_t(kEscapeBase + static_cast<unsigned char>(bytes[at]))));
            ++at;
            continue;
        }
        if (c >= 0x10000) {
            // U+1F600 leaves 0xF600, which splits into D83D and DE00.
            const char32_t offset = c - 0x10000;
            out.append(QChar(char16_t(0xD800 + (offset >> 10))));
            out.append(QChar(char16_t(0xDC00 + (offset & 0x3FF))));
        } else {
            out.append(QChar(char16_t(c)));
        }
        at += length;
    }
    return out;
}

QByteArray encodeNativePath(QStringView path) {
    QByteArray out;
    out.reserve(path.size());
    for (qsizetype at = 0; at < path.size(); ++at) {
        const char16_t unit = path[at].unicode();
        // Pairs are tested before escapes because a low half can fall in the escape range: U+1F480
        // is D83D DC80.
        if (QChar::isHighSurrogate(unit) && at + 1 < path.size() && QChar::isLowSurrogate(path[at + 1].unicode())) {
            appendUtf8(out, QChar::surrogateToUcs4(unit, path[at + 1].unicode()));
            ++at;
        } else if (isEscapedByte(unit)) {
            out.append(char(unit - kEscapeBase));
        } else if (QChar::isSurrogate(unit)) {
            appendUtf8(out, 0xFFFD);
        } else {
            appendUtf8(out, unit);
        }
    }
    return out;
}

QString displayableNativeName(QStringView name) {
    QString out = name.toString();
    for (qsizetype at = 0; at < out.size(); ++at) {
        const char16_t unit = out[at].unicode();
        if (QChar::isHighSurrogate(unit) && at + 1 < out.size() && out[at + 1].isLowSurrogate()) {
            ++at;
        } else if (QChar::isSurrogate(unit)) {
            // One unit replaces one unit, so the length and index stay valid.
            out[at] = QChar(0xFFFD);
        }
    }
    return out;
}

}  // namespace quorvel
