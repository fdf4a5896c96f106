/*
 * Builds content-stream text by appending to one string buffer, with every double put into text by
 * fmt. Nothing tracks the graphics state, so the caller must order its calls as PDF needs: a path
 * before clip, a font before text is shown. Text that may run right to left goes through
 * pdfVisualText, which reorders whole code points, and then showText, which turns each UTF-16 unit
 * into one byte of the font's encoding. Measuring goes straight to the standard font's widths and
 * leaves the buffer alone.
 */
#include "pdf_model/content_writer.h"

#include <fribidi.h>

#include <algorithm>
#include <charconv>
#include <cmath>
#include <string>
#include <vector>

#include "pdf_model/font_embedder.h"
#include "pdf_model/fonts/encodings.h"
#include "pdf_model/text_layout.h"
#include "pdf_objects/exact_decimal.h"
#include "pdf_objects/exceptions.h"

namespace pdf {

namespace {

// Above U+FFFF a code point needs a surrogate pair: its offset from 0x10000 is split into two
// halves of ten bits. U+1F600 has the offset 0xF600 and gives 0xD83D, 0xDE00.
void appendUtf16(std::u16string& out, char32_t c) {
    if (c > 0xFFFF) {
        c -= 0x10000;
        out += static_cast<char16_t>(0xD800 + (c >> 10));
        out += static_cast<char16_t>(0xDC00 + (c & 0x3FF));
    } else {
        out += static_cast<char16_t>(c);
    }
}

void appendNumber(std::string& out, double value) {
    out += ContentWriter::fmt(value);
    out += ' ';
}

}  // namespace

// ---- ContentWriter -----------------------------------------------------------------

std::string ContentWriter::fmt(double value) {
    if (!std::isfinite(value)) throw CosArgumentError("value", realToDiagnosticText(value), "must be finite");
    const double magnitude = std::fabs(value);
    // The limit keeps the cast to a 64-bit integer in range. Larger whole numbers take the paths
    // below and still come out without a point.
    if (magnitude < 1e9 && value == std::trunc(value)) {
        char buffer[24];
        // Adding 0 turns -0.0 into 0.
        const auto end = std::to_chars(buffer, buffer + sizeof buffer, static_cast<std::int64_t>(value + 0.0)).ptr;
        return std::string(buffer, end);
    }
    // The steps below work on the magnitude, so the sign is written first. This is why -0.0004
    // becomes "-0".
    std::string out = std::signbit(value) ? "-" : "";
    if (magnitude >= 9007199254740992.0) {
        // At 2^53 and above every double is whole: its exact digits are the text.
        char buffer[320];
        // The largest double has 309 digits before the point, so the buffer holds any of them.
        const auto end = std::to_chars(buffer, buffer + sizeof buffer, magnitude, std::chars_format::fixed, 0).ptr;
        return out.append(buffer, end);
    }
    // |value| in thousandths, rounded half away from zero from its exact binary value.
    const auto [mantissa, exponent] = exact_decimal::binaryOf(magnitude);
    // 1.0625 is exactly 1062.5 thousandths and rounds to 1063, which is written as "1" and then
    // ".063".
    const unsigned __int128 rounded = exact_decimal::scaledRounded(mantissa, 1000u, -exponent);
    out += exact_decimal::digits(rounded / 1000);
    auto fraction = static_cast<unsigned>(rounded % 1000);
    if (fraction != 0) {
        // All three digits are written first, because leading zeros count: 50 thousandths is
        // "050", trimmed to "05". The fraction is not 0 here, so the trimming stops before the
        // text is empty.
        char digits[4] = {static_cast<char>('0' + fraction / 100), static_cast<char>('0' + fraction / 10 % 10),
                          static_cast<char>('0' + fraction % 10), '\0'};
        std::string_view text(digits, 3);
        while (text.back() == '0') text.remove_suffix(1);
        out += '.';
        out += text;
    }
    return out;
}

std::array<double, 3> ContentWriter::rgbComponents(std::uint32_t color) {
    return {static_cast<double>((color >> 16) & 0xFF) / 255.0, static_cast<double>((color >> 8) & 0xFF) / 255.0,
            static_cast<double>(color & 0xFF) / 255.0};
}

// Operands come before their operator in a content stream: "m" with 1.5 and 2 gives "1.5 2 m".
void ContentWriter::op(std::string_view operatorName, std::span<const double> operands) {
    for (double operand : operands) appendNumber(buffer_, operand);
    buffer_ += operatorName;
    buffer_ += '\n';
}

// W only marks the path for clipping. The clip takes effect with the path-painting operator after
// it, so n must follow at once.
void ContentWriter::clip() {
    op("W");
    op("n");
}

// Style 1 is the round one for both caps and joins.
void ContentWriter::roundLines() {
    lineCap();
    lineJoin();
}

// 0xFF8000 writes "1 0.502 0 rg", since 128 / 255 is rounded by fmt.
void ContentWriter::fillColor(std::uint32_t color) {
    const auto c = rgbComponents(color);
    op("rg", c);
}

void ContentWriter::strokeColor(std::uint32_t color) {
    const auto c = rgbComponents(color);
    op("RG", c);
}

// The name is written as it stands after the slash, so it must already be in the form a PDF name
// has in a content stream.
void ContentWriter::font(std::string_view resourceName, double size) {
    buffer_ += '/';
    buffer_ += resourceName;
    buffer_ += ' ';
    buffer_ += fmt(size);
    buffer_ += " Tf\n";
}

// Escaped units use continue to skip the encoding step below the switch. Without the escapes a
// lone parenthesis would upset the string's nesting, and a bare CR would be read back as LF. A
// character outside the Basic Multilingual Plane is two units and so leaves two blanks.
void ContentWriter::showText(std::u16string_view text) {
    buffer_ += '(';
    for (char16_t unit : text) {
        switch (unit) {
            case u'\n':
                buffer_ += "\\n";
                continue;
            case u'\r':
                buffer_ += "\\r";
                continue;
            case u'(':
            case u')':
            case u'\\':
                buffer_ += '\\';
                buffer_ += static_cast<char>(unit);
                continue;
            default:
                break;
        }
        const std::optional<std::uint8_t> code = winAnsiCodeOf(unit);
        buffer_ += code ? static_cast<char>(*code) : ' ';
    }
    buffer_ += ") Tj\n";
}

void ContentWriter::showGlyphHex(std::string_view hexDigits) {
    buffer_ += '<';
    buffer_ += hexDigits;
    buffer_ += "> Tj\n";
}

void ContentWriter::drawXObject(std::string_view resourceName) {
    buffer_ += '/';
    buffer_ += resourceName;
    buffer_ += " Do\n";
}

void ContentWriter::raw(std::string_view text) {
    buffer_ += text;
    buffer_ += '\n';
}

// Both sizes are checked before anything is written, so a negative one leaves no partial path in
// the buffer.
void ContentWriter::roundedRect(double x, double y, double w, double h) {
    if (w < 0) throw CosArgumentError("width", realToDiagnosticText(w), "must not be negative");
    if (h < 0) throw CosArgumentError("height", realToDiagnosticText(h), "must not be negative");
    // Half of each side limits the radius, so that neighbouring corners cannot overlap. A width of
    // 3 and a height of 10 give 1.5, and the top and bottom lines then have no length.
    double r = 2;
    if (w / 2 < r) r = w / 2;
    if (h / 2 < r) r = h / 2;
    // The control distance that makes a cubic curve a close quarter circle.
    const double k = 0.5522847498307936 * r;
    // The path starts after the lower left corner and runs along the bottom, right, top and left
    // sides. Each curve's control points lie on the two sides, r - k from the corner.
    moveTo(x + r, y);
    lineTo(x + w - r, y);
    curveTo(x + w - r + k, y, x + w, y + r - k, x + w, y + r);
    lineTo(x + w, y + h - r);
    curveTo(x + w, y + h - r + k, x + w - r + k, y + h, x + w - r, y + h);
    lineTo(x + r, y + h);
    curveTo(x + r - k, y + h, x, y + h - r + k, x, y + h - r);
    lineTo(x, y + r);
    curveTo(x, y + r - k, x + r - k, y, x + r, y);
    closePath();
}

// ---- direction ---------------------------------------------------------------------

bool pdfTextLooksRtl(std::u16string_view text) { return PdfTextLayout::isRightToLeft(text); }

PdfTextDirection PdfTextDirectionResolution::resolve(PdfTextDirection direction, std::u16string_view text) {
    if (direction != PdfTextDirection::auto_) return direction;
    return pdfTextLooksRtl(text) ? PdfTextDirection::rtl : PdfTextDirection::ltr;
}

// Working on code points keeps surrogate pairs together when a run is reversed. If FriBidi reports
// failure by returning 0, the text comes back in storage order.
std::u16string pdfVisualText(std::u16string_view text, PdfTextDirection direction) {
    const std::u32string points = codePointsOf(text);
    if (points.empty()) return std::u16string(text);
    const std::vector<FriBidiChar> chars(points.begin(), points.end());
    const auto count = static_cast<FriBidiStrIndex>(chars.size());
    std::vector<FriBidiCharType> types(chars.size());
    std::vector<FriBidiBracketType> brackets(chars.size());
    std::vector<FriBidiLevel> levels(chars.size(), 0);
    std::vector<FriBidiStrIndex> map(chars.size());
    fribidi_get_bidi_types(chars.data(), count, types.data());
    fribidi_get_bracket_types(chars.data(), count, types.data(), brackets.data());
    // With FRIBIDI_PAR_ON the library takes the direction from the text. It stores the direction
    // it settled on in base, which the reordering below needs.
    FriBidiParType base = direction == PdfTextDirection::rtl   ? FRIBIDI_PAR_RTL
                          : direction == PdfTextDirection::ltr ? FRIBIDI_PAR_LTR
                                                               : FRIBIDI_PAR_ON;
    if (fribidi_get_par_embedding_levels_ex(types.data(), brackets.data(), count, &base, levels.data()) == 0)
        return std::u16string(text);
    // The reordering permutes the map it is given, so the map must start as 0, 1, 2 and so on.
    // Afterwards each place, from left to right, holds the index of the character shown there: a
    // right-to-left run of three becomes 2, 1, 0.
    for (std::size_t i = 0; i < map.size(); ++i) map[i] = static_cast<FriBidiStrIndex>(i);
    if (fribidi_reorder_line(FRIBIDI_FLAGS_DEFAULT, types.data(), count, 0, base, levels.data(), nullptr, map.data()) ==
        0)
        return std::u16string(text);
    std::u16string out;
    out.reserve(text.size());
    for (FriBidiStrIndex logical : map) {
        FriBidiChar c = chars[static_cast<std::size_t>(logical)];
        FriBidiChar mirrored = c;
        // Odd levels are right-to-left. There "(" is replaced by ")", so that the bracket still
        // faces the text it encloses.
        if (levels[static_cast<std::size_t>(logical)] % 2 != 0 && fribidi_get_mirror_char(c, &mirrored)) c = mirrored;
        appendUtf16(out, c);
    }
    return out;
}

// ---- measuring ---------------------------------------------------------------------

double measureHelvetica(std::u16string_view text, double size, MeasureHelveticaOptions options) {
    return measureStandardText(text, options.bold ? PdfStandardFont::helveticaBold : PdfStandardFont::helvetica,
                               size);
}

double measureStandardText(std::u16string_view text, PdfStandardFont font, double size) {
    return font.measure(text, size);
}

}  // namespace pdf
