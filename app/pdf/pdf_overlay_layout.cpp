/*
 * Turns page sizes and requested corners into rectangles with y pointing up, so a box hangs down
 * from its top edge. `textBox` estimates the line count from code points and leaves the geometry
 * to `textBoxOfLines`, which also takes a count measured elsewhere. That function caps the height
 * without complaint, so `linesFitPage` has to be asked separately. No state is kept between calls.
 */
#include "app/pdf/pdf_overlay_layout.h"

#include <QStringList>
#include <algorithm>
#include <cmath>

namespace quorvel::PdfOverlayLayout {

namespace {

// If `low` exceeds `high` the result is `high`, so callers raise the upper bound to at least the
// lower one.
double clampTo(double value, double low, double high) { return std::min(std::max(value, low), high); }

qsizetype codePoints(const QString& text) { return text.toUcs4().size(); }

}  // namespace

int lineCount(const QString& text, int charactersPerLine) {
    const qsizetype perLine = std::max(1, charactersPerLine);
    int lines = 0;
    for (const QString& piece : text.split(QLatin1Char('\n'))) {
        const qsizetype n = codePoints(piece);
        // Rounds up: 81 code points at 40 per line give (81 + 39) / 40 = 3. An empty piece still
        // takes one line.
        lines += static_cast<int>(std::max<qsizetype>(1, (n + perLine - 1) / perLine));
    }
    return lines;
}

double textBoxWidth(double pageWidth) {
    // The page margin beats the 80-point minimum: a page 80 wide gives 68.
    return std::min(std::max(0.52 * pageWidth, 80.0), pageWidth - 12);
}

PdfRect textBox(double pageWidth, double pageHeight, double size, const QString& text, double x, double y) {
    const double boxWidth = textBoxWidth(pageWidth);
    // Bounded before the cast: a tiny size would give more characters than an int holds.
    const int perLine = static_cast<int>(std::clamp(std::floor((boxWidth - 6) / (0.56 * size)), 8.0, 1e6));
    return textBoxOfLines(pageWidth, pageHeight, size, static_cast<std::size_t>(lineCount(text, perLine)), x, y);
}

PdfRect textBoxOfLines(double pageWidth, double pageHeight, double size, std::size_t lines, double x, double y) {
    const double boxWidth = textBoxWidth(pageWidth);
    const double boxHeight = std::min(std::max(1.45 * size * (static_cast<double>(lines) + 1), 32.0), pageHeight - 12);
    const double left = clampTo(x, 6, std::max(6.0, pageWidth - boxWidth - 6));
    const double top = clampTo(y, boxHeight + 6, std::max(boxHeight + 6, pageHeight - 6));
    return {left, top - boxHeight, left + boxWidth, top};
}

bool linesFitPage(double pageHeight, double size, std::size_t lines) {
    // Lines 1.2 sizes apart inside a margin of 3 on each side; the first
    // baseline lies the font's ascender below the top (more than a size in some
    // fonts), and the last line's letters reach below its baseline.
    const double needed = 6 + (1.2 * static_cast<double>(lines) + 0.5) * size;
    // At size 10 on a page 100 high, 6 lines need 83 of the 88 available; 7 need 95 and fail.
    return needed <= pageHeight - 12;
}

double typedSignatureFontSize(const QString& trimmedText, double width, double height) {
    const double n = static_cast<double>(std::max<qsizetype>(1, codePoints(trimmedText)));
    // The floor of 8 wins even when the text then overflows the box.
    return std::max(8.0, std::min(0.64 * height, (width - 12) / (n * 0.55)));
}

PdfRect imageBox(double pageWidth, double pageHeight, double pixelWidth, double pixelHeight, double left, double top,
                 double boxWidth, double boxHeight) {
    const double usableWidth = std::min(std::max(pageWidth, 1.0), boxWidth);
    const double usableHeight = std::min(std::max(pageHeight, 1.0), boxHeight);
    // The tighter side decides: 400 by 200 pixels in a 100 by 100 box scale by 0.25 to 100 by 50.
    const double scale = std::min(usableWidth / pixelWidth, usableHeight / pixelHeight);
    const double width = pixelWidth * scale;
    const double height = pixelHeight * scale;
    const double x = clampTo(left, 0, std::max(0.0, pageWidth - width));
    const double y = clampTo(top, height, std::max(height, pageHeight));
    return {x, y - height, x + width, y};
}

}  // namespace quorvel::PdfOverlayLayout
