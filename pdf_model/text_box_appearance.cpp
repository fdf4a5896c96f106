#include "pdf_model/text_box_appearance.h"

#include <algorithm>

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
        if (i + 1 < text.size() && text[i + 1] == u'\n') ++i;
    }
    return out;
}

std::vector<std::u16string> pdfWrapText(std::u16string_view text,
                                        const std::function<double(std::u16string_view)>& measure, double maxWidth,
                                        PdfWrapOptions options) {
    const std::u16string normalized = pdfNormalizeLineEndings(text);
    const std::u16string_view all(normalized);
    std::vector<std::u16string> lines;
    std::size_t paragraphStart = 0;
    while (true) {
        const std::size_t paragraphEnd = std::min(all.find(u'\n', paragraphStart), all.size());
        const std::u16string_view paragraph = all.substr(paragraphStart, paragraphEnd - paragraphStart);
        std::u16string current;
        std::size_t wordStart = 0;
        while (true) {
            const std::size_t wordEnd = std::min(paragraph.find(u' ', wordStart), paragraph.size());
            const std::u16string_view word = paragraph.substr(wordStart, wordEnd - wordStart);
            if (current.empty()) {
                current.assign(word);
            } else {
                std::u16string candidate = current;
                candidate += u' ';
                candidate += word;
                if (measure(candidate) > maxWidth + options.tolerance) {
                    lines.push_back(std::move(current));
                    current.assign(word);
                } else {
                    current = std::move(candidate);
                }
            }
            if (wordEnd == paragraph.size()) break;
            wordStart = wordEnd + 1;
        }
        lines.push_back(std::move(current));
        if (paragraphEnd == all.size()) break;
        paragraphStart = paragraphEnd + 1;
    }
    return lines;
}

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
    const double topBaseline = rect.top() - margin - ascent;
    double y0 = topBaseline;
    switch (options.vAlign) {
        case PdfTextBoxVAlign::top:
            break;
        case PdfTextBoxVAlign::centerBlock: {
            // Half the extra line spacing lies above the first line's glyphs.
            const double gap = std::max((lineHeight - fontSize) / 2, 0.0);
            y0 = rect.bottom() + (height + lineCount * lineHeight) / 2 - gap - ascent;
            break;
        }
        case PdfTextBoxVAlign::bottomBlock:
            y0 = rect.bottom() + margin + (lineCount - 1) * lineHeight + fontSize - ascent;
            break;
        case PdfTextBoxVAlign::centerLine:
            y0 = rect.bottom() + std::max((height - ascent) / 2, margin);
            break;
    }
    if (options.clampVerticalAlign &&
        (options.vAlign == PdfTextBoxVAlign::centerBlock || options.vAlign == PdfTextBoxVAlign::bottomBlock) &&
        y0 > topBaseline)
        y0 = topBaseline;

    std::vector<PdfTextUnderline> underlines;
    double previousX = 0, previousY = 0;
    for (std::size_t i = 0; i < lines.size(); ++i) {
        const std::u16string& line = lines[i];
        const double w = measureLine(line);
        const PdfTextAlign lineAlign = i < options.lineAlignments.size() ? options.lineAlignments[i] : align;
        double x = rect.left() + margin;
        if (lineAlign == PdfTextAlign::center) x = rect.left() + (rect.width() - w) / 2;
        if (lineAlign == PdfTextAlign::right) x = rect.right() - margin - w;
        if (options.clampAlign && lineAlign != PdfTextAlign::left) x = std::max(x, rect.left() + margin);
        const double y = y0 - static_cast<double>(i) * lineHeight;
        writer.op("Td", {x - previousX, y - previousY});
        showLine(writer, line);
        if (options.underlineColor && !line.empty()) underlines.push_back({x, y, w, fontSize, *options.underlineColor});
        previousX = x;
        previousY = y;
    }
    writer.endText();
    if (!underlines.empty()) pdfDrawUnderlines(writer, underlines);
}

void pdfDrawUnderlines(ContentWriter& writer, std::span<const PdfTextUnderline> underlines) {
    for (const PdfTextUnderline& u : underlines) {
        const double thickness = std::max(0.06 * u.fontSize, 0.5);
        writer.op("rg", ContentWriter::rgbComponents(u.color));
        writer.op("re", {u.x, u.y - 0.12 * u.fontSize, u.width, thickness});
        writer.op("f");
    }
}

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
