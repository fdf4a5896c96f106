#pragma once
// Multi-line text in a rectangle of a content stream: wrapping into lines that fit
// a width, writing the lines with horizontal and vertical alignment, optional clip,
// leading and underlines, and the counter-rotation of an appearance on a rotated
// page. The caller supplies the font, the measuring and the showing of a line, so
// one layout serves standard, Unicode and embedded fonts.

#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "pdf_model/content_writer.h"
#include "pdf_model/rect.h"
#include "pdf_model/simple_font.h"

namespace pdf {

enum class PdfTextAlign : std::uint8_t { left, center, right };

// The /Q number of the alignment: 0, 1, 2.
constexpr std::int64_t quadding(PdfTextAlign align) { return static_cast<std::int64_t>(align); }

enum class PdfTextBoxVAlign : std::uint8_t {
    // The first line hangs from the top edge.
    top,
    // The block of all lines is centred vertically.
    centerBlock,
    // The block of all lines sits on the bottom edge.
    bottomBlock,
    // One line is centred vertically on its ascent.
    centerLine,
};

// One underline, drawn after the text.
struct PdfTextUnderline {
    double x;         // the line's start
    double y;         // the line's baseline
    double width;     // the line's measured width
    double fontSize;
    std::uint32_t color;  // 0xRRGGBB
};

// Every CR LF pair and every lone CR becomes LF.
std::u16string pdfNormalizeLineEndings(std::u16string_view text);

struct PdfWrapOptions {
    double tolerance = 0;
};
// Lines that fit maxWidth (+ tolerance): paragraphs split at LF, lines broken
// where Unicode line breaking allows (after a blank, between ideographs, between
// Thai words), the blank at a break dropped and blanks at a line's end not
// counted. Only a word wider than the width on its own is broken inside, between
// its characters. Controls other than LF (a tab) become blanks. Blanks that open
// a paragraph are dropped; every paragraph gives at least one line (the empty
// text gives one empty line).
std::vector<std::u16string> pdfWrapText(std::u16string_view text,
                                        const std::function<double(std::u16string_view)>& measure, double maxWidth,
                                        PdfWrapOptions options = {});

struct PdfTextBoxOptions {
    // Move a centred or right-aligned line that would start left of the margin to
    // the margin.
    bool clampAlign = false;
    // Lower a centred or bottom block whose first baseline would lie above where
    // `top` puts it to that baseline.
    bool clampVerticalAlign = false;
    bool clip = true;
    // Write the line height as the text leading (TL).
    bool leading = false;
    // Underline every non-empty line in this colour.
    std::optional<std::uint32_t> underlineColor = std::nullopt;
    PdfTextBoxVAlign vAlign = PdfTextBoxVAlign::top;
    // An alignment of its own for each line, in place of the box's: the lines of
    // a right-to-left paragraph align right beside those of a left-to-right one.
    std::vector<PdfTextAlign> lineAlignments = {};
};

// Writes the lines into the rectangle: optional clip, BT, the font, optional
// leading, applyColor, one Td and showLine per line, ET, then any underlines. The
// graphics state is neither saved nor restored. Failures of the caller's functions
// pass through.
void writePdfTextBox(ContentWriter& writer, const PdfRect& rect, std::span<const std::u16string> lines,
                     PdfTextAlign align, const std::function<void(ContentWriter&, std::u16string_view)>& showLine,
                     const PdfTextFont& font, double fontSize, double lineHeight, double margin,
                     const std::function<double(std::u16string_view)>& measureLine,
                     const std::function<void(ContentWriter&)>& applyColor, const PdfTextBoxOptions& options = {});

// For each underline: its colour (rg), a rectangle 0.12 of the size below the
// baseline, 0.06 of the size thick but at least 0.5 (re), and f.
void pdfDrawUnderlines(ContentWriter& writer, std::span<const PdfTextUnderline> underlines);

// One cm that turns what follows counter-clockwise by 90, 180 or 270 degrees about
// (cx, cy); nothing for any other rotation.
void writePdfCounterRotation(ContentWriter& writer, std::int64_t rotation, double cx, double cy);

}  // namespace pdf
