#pragma once
// The text lines of one page for the Word layout: the page's characters in content
// order, those that cannot be carried into Word faithfully refused, the rest
// grouped into lines of runs of one style. Internal to the PDF-to-DOCX extraction.

#include <QString>
#include <cstdint>
#include <optional>
#include <vector>

#include "app/conversion/pdf_word_layout.h"
#include "pdf_model/page_text.h"

namespace quorvel::docx_layout {

struct FontStyle {
    QString family;
    bool bold = false;
    bool italic = false;
    // How wide the written face must be drawn against its own width to take the PDF
    // face's room: below 1 where the written face stands in for a narrower one.
    double widthScale = 1.0;
    // Written as Courier New in place of another monospaced face: its width comes
    // from the advance the PDF gives that face's glyphs.
    bool monospaceStandIn = false;

    // The family without subset prefix and style ending, common PostScript names
    // turned into the Word names of the same faces; bold and italic from the weight,
    // the descriptor's flags and the name. A monospaced face the reader of the
    // document may not have (by its FixedPitch flag or its name) is written as
    // Courier New, so that the columns of a listing stay lined up.
    static FontStyle fromPdfName(const QString& name, std::int64_t flags, std::int64_t weight);
};

// What Word is given for one character: the Latin ligatures spelled out.
QString portableText(char32_t character);

// The line being built. Coordinates are relative to the page's lower-left corner.
class TextLine {
public:
    TextLine(double baselineY, std::int32_t textObject) : baselineY_(baselineY), textObject_(textObject) {}

    // Whether the next character, of effective size `size` with its origin at
    // (x, y), continues this line.
    bool accepts(int horizontalScale, std::int32_t textObject, const FontStyle& style, double x, double y,
                 double size) const;
    // A line longer than 2048 UTF-16 units fails with FormatError.
    void add(char32_t character, const PdfWordLayoutRect& box, int horizontalScale, const FontStyle& style,
             std::uint32_t color, double x, double size, std::int32_t textObject);
    // The line as written; a line holding right-to-left text comes in reading
    // order (the page shows it left to right) and is marked right to left.
    PdfWordLayoutText finish() const;

    bool hasText() const { return hasText_; }
    // Where the glyphs so far end on the line.
    double endX() const { return endX_; }
    double baselineY() const { return baselineY_; }

private:
    double baselineY_;
    std::int32_t textObject_;
    std::vector<PdfWordLayoutRun> runs_;
    std::optional<PdfWordLayoutRect> bounds_;
    std::optional<double> startX_;
    double lastX_ = 0;
    double endX_ = 0;
    double maxSize_ = 0;
    bool hasText_ = false;
    std::int64_t length_ = 0;
    // For each code point of the runs: it starts a glyph (a glyph such as an
    // Arabic lam-alef stands for more than one character, in reading order).
    std::vector<bool> glyphStarts_;
};

// For each object of the page: true for a text object every glyph of which lacks
// Unicode (a frame corner, a circle drawn round a letter). Such glyphs have no
// text to edit: they stay in the picture as artwork instead of refusing the page.
std::vector<bool> artworkTextObjects(const pdf::PdfPageText& page);

struct PageTextLines {
    std::vector<PdfWordLayoutText> texts;
    // Characters of the page, generated ones included.
    std::int64_t characterCount = 0;
};

// The lines of a page read by the page reader, with (originX, originY) as the
// origin of every coordinate. Fails with UnsupportedError or FormatError and the
// extraction's messages.
PageTextLines extractText(const pdf::PdfPageText& page, double originX, double originY);

}  // namespace quorvel::docx_layout
