#pragma once
// When a gap on a line reads as a space between words. The page reader inserts
// its generated spaces by this rule, and the text of a show operation (the content
// elements, the text hit test and the in-place text replacement) reads the numbers
// of a TJ array by it, so that a line typeset with gaps instead of space glyphs
// reads "Version 2022-09-08" everywhere and not "Version2022-09-08".

#include <string>
#include <string_view>

namespace pdf {

// A gap along the line wider than 0.15 of the font size, both in the same units.
inline bool isWordGap(double gap, double size) {
    return gap > 0.15 * size;
}

// The same for a sum of TJ numbers (thousandths of the size; positive moves the
// next glyph to the left) under a horizontal scale (1 for 100 %).
inline bool isWordGapKern(double thousandths, double horizontalScale) {
    return isWordGap(-thousandths / 1000 * horizontalScale, 1.0);
}

// White space that already separates words: no gap is read as another space next to it.
inline bool isSpaceLike(char32_t c) {
    return c == 0x20 || c == 0x09 || c == 0x0A || c == 0x0D || c == 0xA0 || c == 0x3000 || (c >= 0x2000 && c <= 0x200B);
}

// The text of one show operation, built glyph by glyph: a space goes in before a
// glyph when the TJ numbers since the glyph before it open a word gap and neither
// side of the gap is white space already.
class PdfShownText {
public:
    explicit PdfShownText(double horizontalScale = 1) : horizontalScale_(horizontalScale) {}

    // Appends a glyph's text (may be empty); true when a space went in before it.
    // A glyph without text (one no encoding or map names) leaves the gap before it
    // pending: the next glyph that reads is the one after the gap.
    bool glyph(std::u16string_view text) {
        if (text.empty()) return false;
        const bool spaced = hasGlyph_ && !text.empty() && !text_.empty() && isWordGapKern(pending_, horizontalScale_) &&
                            !isSpaceLike(text_.back()) && !isSpaceLike(text.front());
        if (spaced) text_ += u' ';
        text_ += text;
        pending_ = 0;
        hasGlyph_ = true;
        return spaced;
    }
    // A TJ number between glyphs; numbers in a row add up.
    void kern(double thousandths) { pending_ += thousandths; }

    const std::u16string& text() const { return text_; }
    std::u16string take() { return std::move(text_); }

private:
    double horizontalScale_;
    std::u16string text_;
    double pending_ = 0;
    bool hasGlyph_ = false;
};

}  // namespace pdf
