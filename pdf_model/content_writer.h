#pragma once
// ContentWriter: an append-only writer of content-stream text (page content,
// appearance streams), one operation per line with numbers in a short fixed form;
// and the text helpers that writers of appearance text need: right-to-left
// detection, reordering into showing order, and measuring with the standard fonts.

#include <array>
#include <cstdint>
#include <initializer_list>
#include <span>
#include <string>
#include <string_view>

#include "pdf_model/simple_font.h"
#include "pdf_objects/bytes.h"

namespace pdf {

class ContentWriter {
public:
    ContentWriter() = default;

    // Whole numbers below 1e9 as integers ("-5", "0" for -0.0); anything else
    // rounded to three decimals (half away from zero, from the double's exact
    // value) without trailing zeros or point. A value that rounds to zero keeps
    // its sign ("-0"). A non-finite value is an argument error (CosArgumentError):
    // it has no form in a content stream.
    static std::string fmt(double value);
    // The red, green and blue components (0 to 1) of a 0xRRGGBB colour; bits above
    // 23 are ignored.
    static std::array<double, 3> rgbComponents(std::uint32_t color);

    // Each operand in fmt form followed by a blank, then the operator and LF.
    void op(std::string_view operatorName, std::span<const double> operands = {});
    void op(std::string_view operatorName, std::initializer_list<double> operands) {
        op(operatorName, std::span<const double>(operands.begin(), operands.size()));
    }

    void save() { op("q"); }
    void restore() { op("Q"); }
    void concatMatrix(double a, double b, double c, double d, double e, double f) { op("cm", {a, b, c, d, e, f}); }
    void rect(double x, double y, double width, double height) { op("re", {x, y, width, height}); }
    void moveTo(double x, double y) { op("m", {x, y}); }
    void lineTo(double x, double y) { op("l", {x, y}); }
    void curveTo(double x1, double y1, double x2, double y2, double x3, double y3) {
        op("c", {x1, y1, x2, y2, x3, y3});
    }
    void closePath() { op("h"); }
    void fill() { op("f"); }
    void stroke() { op("S"); }
    void fillAndStroke() { op("B"); }
    // "W" and "n" on two lines: clip to the current path without painting it.
    void clip();
    void lineWidth(double width) { op("w", {width}); }
    void lineCap() { op("J", {1}); }
    void lineJoin() { op("j", {1}); }
    void roundLines();
    void fillColor(std::uint32_t color);
    void strokeColor(std::uint32_t color);
    // The graphics-state resource is always named GS0.
    void extGState() { raw("/GS0 gs"); }
    void beginText() { op("BT"); }
    void endText() { op("ET"); }
    void font(std::string_view resourceName, double size);
    void leading(double distance) { op("TL", {distance}); }
    void charSpacing() { op("Tc", {0}); }
    void horizontalScale() { op("Tz", {100}); }
    // A literal string in WinAnsiEncoding, then " Tj". LF, CR, parentheses and
    // backslash are escaped; a character WinAnsiEncoding cannot show (above all, a
    // unit of a character outside the Basic Multilingual Plane) becomes a blank.
    // The text is shown in storage order: pass it through pdfVisualText first when
    // it may hold right-to-left text.
    void showText(std::u16string_view text);
    // "<", the digits unchanged, "> Tj".
    void showGlyphHex(std::string_view hexDigits);
    void drawXObject(std::string_view resourceName);
    // The text unchanged, then LF.
    void raw(std::string_view text);
    // A closed path of four lines and four quarter-circle curves of radius 2 (less
    // for a small rectangle); it does not paint. A negative width or height is an
    // argument error.
    void roundedRect(double x, double y, double width, double height);

    // The buffer as bytes, one per character; the buffer is kept.
    Bytes takeBytes() const { return Bytes(buffer_.begin(), buffer_.end()); }

private:
    std::string buffer_;
};

enum class PdfTextDirection : std::uint8_t {
    ltr,
    rtl,
    // The text decides (`auto` is a keyword in C++).
    auto_,
};

// True when the first strongly directional character of the text is right-to-left
// (the Unicode Bidirectional Algorithm's paragraph direction).
bool pdfTextLooksRtl(std::u16string_view text);

namespace PdfTextDirectionResolution {
// auto_ gives rtl when pdfTextLooksRtl(text), else ltr; ltr and rtl stay.
PdfTextDirection resolve(PdfTextDirection direction, std::u16string_view text);
}  // namespace PdfTextDirectionResolution

// The text in the order its characters are to be shown from left to right, by the
// Unicode Bidirectional Algorithm (GNU FriBidi) in a paragraph of the direction
// given (auto_: the text's own), characters mirrored where a right-to-left run
// asks. Text without right-to-left characters in a left-to-right paragraph is
// returned unchanged. Characters are not shaped: this is for fonts shown one
// character at a time.
std::u16string pdfVisualText(std::u16string_view text, PdfTextDirection direction);

struct MeasureHelveticaOptions {
    bool bold = false;
};
// The advance of the text in Helvetica (or Helvetica-Bold) at the size, in the
// size's unit: measureStandardText with that font.
double measureHelvetica(std::u16string_view text, double size, MeasureHelveticaOptions options = {});
// The advance of the text in a standard font: the widths of the WinAnsiEncoding
// codes that write it, the font's default width for a unit without a code.
double measureStandardText(std::u16string_view text, PdfStandardFont font, double size);

}  // namespace pdf
