/*
 * Breaks text into lines that fit a width and writes such lines into a rectangle as PDF content
 * operators. pdfWrapText normalizes line endings, splits at them, and fills lines with the pieces
 * between ICU's line breaks, cutting between characters where a piece is too wide. writePdfTextBox
 * takes finished lines, computes the first baseline from the vertical alignment and moves from
 * line to line with relative offsets. Underlines are gathered on the way and drawn after the text
 * object ends. The functions keep no state between calls beyond what they write to the
 * ContentWriter.
 */
#include "pdf_model/text_box_appearance.h"

#include <unicode/ubrk.h>
#include <unicode/uchar.h>

#include <algorithm>
#include <cstdint>
#include <memory>

namespace pdf {

std::u16string pdfNormalizeLineEndings(std::u16string_view text) {
    std::u16string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] != u'\r') {
            out += text[i];
            continue;
        }
        out += u'\n';
        // Skips the second half of a CR LF pair, so "a\r\nb\rc" becomes "a\nb\nc" and not a text
        // with an extra empty line.
        if (i + 1 < text.size() && text[i + 1] == u'\n') ++i;
    }
    return out;
}

namespace {

struct BreakIteratorCloser {
    void operator()(UBreakIterator* iterator) const { ubrk_close(iterator); }
};

// The offsets (UTF-16 units, ascending, the text's end last) after which ICU's
// iterator of the kind allows a break: Unicode line breaking, or the ends of
// user-perceived characters. Without ICU's data the text is one piece.
std::vector<std::size_t> breaksOf(UBreakIteratorType kind, std::u16string_view text) {
    std::vector<std::size_t> breaks;
    UErrorCode status = U_ZERO_ERROR;
    const std::unique_ptr<UBreakIterator, BreakIteratorCloser> iterator(
        ubrk_open(kind, nullptr, text.data(), static_cast<std::int32_t>(text.size()), &status));
    if (iterator && U_SUCCESS(status))
        for (std::int32_t at = ubrk_next(iterator.get()); at != UBRK_DONE; at = ubrk_next(iterator.get()))
            if (at > 0) breaks.push_back(static_cast<std::size_t>(at));
    // The end is added when ICU gave nothing or stopped short, so the list is never empty; for
    // empty text it is the single offset 0. startLine depends on this when it takes ends.size() -
    // 1.
    if (breaks.empty() || breaks.back() != text.size()) breaks.push_back(text.size());
    return breaks;
}

// Controls (a tab from a pasted table) draw nothing a font has: inside a line they
// stand for a blank.
std::u16string controlsAsBlanks(std::u16string_view paragraph) {
    // Units are replaced one for one, so the length and all offsets stay the same.
    std::u16string out(paragraph);
    for (char16_t& unit : out)
        if (u_charType(unit) == U_CONTROL_CHAR) unit = u' ';
    return out;
}

std::u16string_view withoutTrailingBlanks(std::u16string_view text) {
    while (!text.empty() && text.back() == u' ') text.remove_suffix(1);
    return text;
}

}  // namespace

// Every paragraph yields at least one line: empty text gives one empty line, and "a\n" gives "a"
// and an empty line. Lines are filled greedily, each taking as many pieces as fit.
std::vector<std::u16string> pdfWrapText(std::u16string_view text,
                                        const std::function<double(std::u16string_view)>& measure, double maxWidth,
                                        PdfWrapOptions options) {
    const std::u16string normalized = pdfNormalizeLineEndings(text);
    const std::u16string_view all(normalized);
    // Blanks at a line's end hang past the width.
    const auto fits = [&](std::u16string_view line) {
        return measure(withoutTrailingBlanks(line)) <= maxWidth + options.tolerance;
    };
    std::vector<std::u16string> lines;
    std::size_t paragraphStart = 0;
    while (true) {
        const std::size_t paragraphEnd = std::min(all.find(u'\n', paragraphStart), all.size());
        std::u16string paragraph = controlsAsBlanks(all.substr(paragraphStart, paragraphEnd - paragraphStart));
        // Blanks at the start of a paragraph are dropped; one made only of blanks becomes empty.
        // This has to precede the views taken below, which point into the string.
        paragraph.erase(0, std::min(paragraph.find_first_not_of(u' '), paragraph.size()));
        const std::u16string_view words(paragraph);
        std::u16string current;
        // The line so far is full: the blank it broke at is dropped.
        const auto endLine = [&] {
            if (!current.empty() && current.back() == u' ') current.pop_back();
            lines.push_back(std::move(current));
            // A moved-from string has unspecified contents, and the code below tests current for
            // being empty.
            current.clear();
        };
        // A piece that starts a line: when it is wider than the width on its own,
        // it is broken between its characters, as many on each line as fit.
        const auto startLine = [&](std::u16string_view piece) {
            if (fits(piece)) {
                current.assign(piece);
                return;
            }
            const std::vector<std::size_t> ends = breaksOf(UBRK_CHARACTER, piece);
            std::size_t from = 0;
            std::size_t first = 0;  // the first character end past `from`
            while (true) {
                // The most characters that fit, at least one: widths grow with the
                // characters taken.
                std::size_t low = first;
                // Binary search over the character ends. low starts at the first character and is
                // not tested, so a character wider than the whole width still gets a line and the
                // loop moves on.
                std::size_t high = ends.size() - 1;
                while (low < high) {
                    // Rounded up so that the range shrinks: with low 3 and high 4, rounding down
                    // would test 3 again and again without end.
                    const std::size_t middle = (low + high + 1) / 2;
                    if (fits(piece.substr(from, ends[middle] - from)))
                        low = middle;
                    else
                        high = middle - 1;
                }
                current.assign(piece.substr(from, ends[low] - from));
                // The last part stays in current without ending the line, so the next piece may
                // still join it.
                if (low == ends.size() - 1) return;
                endLine();
                from = ends[low];
                first = low + 1;
            }
        };
        std::size_t pieceStart = 0;
        for (const std::size_t pieceEnd : breaksOf(UBRK_LINE, words)) {
            const std::u16string_view piece = words.substr(pieceStart, pieceEnd - pieceStart);
            pieceStart = pieceEnd;
            if (piece.empty()) continue;
            if (current.empty()) {
                startLine(piece);
                continue;
            }
            // The joined line is measured as a whole. Blanks that hung past the width at the end
            // of current now count, because a word follows them.
            std::u16string candidate = current;
            candidate += piece;
            if (fits(candidate)) {
                current = std::move(candidate);
                continue;
            }
            endLine();
            startLine(piece);
        }
        lines.push_back(std::move(current));
        // A final line break lies before the end of the text, so the loop runs once more and adds
        // the empty line after it.
        if (paragraphEnd == all.size()) break;
        paragraphStart = paragraphEnd + 1;
    }
    return lines;
}

// Does not save or restore the graphics state itself: the clip and the colour set here last until
// the caller restores it.
void writePdfTextBox(ContentWriter& writer, const PdfRect& rect, std::span<const std::u16string> lines,
                     PdfTextAlign align, const std::function<void(ContentWriter&, std::u16string_view)>& showLine,
                     const PdfTextFont& font, double fontSize, double lineHeight, double margin,
                     const std::function<double(std::u16string_view)>& measureLine,
                     const std::function<void(ContentWriter&)>& applyColor, const PdfTextBoxOptions& options) {
    if (options.clip) {
        writer.rect(rect.left(), rect.bottom(), rect.width(), rect.height());
        writer.clip();
    }
    writer.beginText();
    writer.font(font.resourceName(), fontSize);
    if (options.leading) writer.leading(lineHeight);
    applyColor(writer);

    const double ascent = static_cast<double>(font.ascent()) * fontSize / 1000.0;
    const double height = rect.top() - rect.bottom();
    const auto lineCount = static_cast<double>(lines.size());
    // Baseline that puts the ascent of the first line at the top margin: with top 100, margin 2
    // and Helvetica at 12, 100 - 2 - 8.616 = 89.384.
    const double topBaseline = rect.top() - margin - ascent;
    double y0 = topBaseline;
    switch (options.vAlign) {
        case PdfTextBoxVAlign::top:
            break;
        case PdfTextBoxVAlign::centerBlock: {
            // Half the extra line spacing lies above the first line's glyphs.
            const double gap = std::max((lineHeight - fontSize) / 2, 0.0);
            // For bottom 0, height 100 and two lines of height 14 at size 12 in Helvetica, the
            // block reaches up to (100 + 28) / 2 = 64; less the gap of 1 and the ascent of 8.616,
            // the baseline is 54.384.
            y0 = rect.bottom() + (height + lineCount * lineHeight) / 2 - gap - ascent;
            break;
        }
        case PdfTextBoxVAlign::bottomBlock:
            // Counts up from the bottom margin: the last line gets a height of fontSize, and the
            // lines above it one lineHeight each.
            y0 = rect.bottom() + margin + (lineCount - 1) * lineHeight + fontSize - ascent;
            break;
        case PdfTextBoxVAlign::centerLine:
            // Centres the first line's ascent; further lines follow below it. The margin is the
            // least distance from the bottom in a low box.
            y0 = rect.bottom() + std::max((height - ascent) / 2, margin);
            break;
    }
    // A block taller than the box would start above its top edge. Clamped, it starts at the top
    // margin and runs over at the bottom instead.
    if (options.clampVerticalAlign &&
        (options.vAlign == PdfTextBoxVAlign::centerBlock || options.vAlign == PdfTextBoxVAlign::bottomBlock) &&
        y0 > topBaseline)
        y0 = topBaseline;

    std::vector<PdfTextUnderline> underlines;
    double previousX = 0, previousY = 0;
    for (std::size_t i = 0; i < lines.size(); ++i) {
        const std::u16string& line = lines[i];
        const double w = measureLine(line);
        // Lines past the end of lineAlignments fall back to the common alignment.
        const PdfTextAlign lineAlign = i < options.lineAlignments.size() ? options.lineAlignments[i] : align;
        double x = rect.left() + margin;
        if (lineAlign == PdfTextAlign::center) x = rect.left() + (rect.width() - w) / 2;
        if (lineAlign == PdfTextAlign::right) x = rect.right() - margin - w;
        // A line wider than the box would start left of it: 120 wide, centred in 100, it begins 10
        // before the left edge. The clamp moves its start to the left margin.
        if (options.clampAlign && lineAlign != PdfTextAlign::left) x = std::max(x, rect.left() + margin);
        const double y = y0 - static_cast<double>(i) * lineHeight;
        // Td moves relative to the start of the previous line, so the first move, from 0, 0, is
        // absolute and later ones are differences. showLine must not move the line start itself,
        // or the following lines shift with it.
        writer.op("Td", {x - previousX, y - previousY});
        showLine(writer, line);
        if (options.underlineColor && !line.empty()) underlines.push_back({x, y, w, fontSize, *options.underlineColor});
        previousX = x;
        previousY = y;
    }
    writer.endText();
    // Path operators are not allowed inside a text object, so this has to come after endText.
    if (!underlines.empty()) pdfDrawUnderlines(writer, underlines);
}

void pdfDrawUnderlines(ContentWriter& writer, std::span<const PdfTextUnderline> underlines) {
    for (const PdfTextUnderline& u : underlines) {
        // At size 12 the line is 0.72 thick; at size 8 the computed 0.48 is raised to 0.5.
        const double thickness = std::max(0.06 * u.fontSize, 0.5);
        writer.op("rg", ContentWriter::rgbComponents(u.color));
        // The rectangle grows upward from its lower edge: at size 12 it runs from 1.44 to 0.72
        // below the baseline.
        writer.op("re", {u.x, u.y - 0.12 * u.fontSize, u.width, thickness});
        writer.op("f");
    }
}

// Turns what follows about the point cx, cy, which each matrix maps to itself. For 90 the turn is
// counterclockwise: the point 10 to the right of the centre lands 10 above it. Values other than
// 90, 180 and 270, negative ones included, write nothing.
void writePdfCounterRotation(ContentWriter& writer, std::int64_t rotation, double cx, double cy) {
    switch (rotation) {
        case 90:
            writer.concatMatrix(0, 1, -1, 0, cx + cy, cy - cx);
            break;
        case 180:
            writer.concatMatrix(-1, 0, 0, -1, 2 * cx, 2 * cy);
            break;
        case 270:
            writer.concatMatrix(0, -1, 1, 0, cx - cy, cx + cy);
            break;
        default:
            break;
    }
}

}  // namespace pdf
