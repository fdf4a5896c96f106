#pragma once
// A page's text as words: the full text of its characters (generated spaces and
// line ends included) cut into fragments, each a word or a run of white space,
// with the rectangle that bounds its characters and its writing direction.

#include <cstdint>
#include <string>
#include <vector>

#include "pdf_model/page_text.h"
#include "pdf_model/rect.h"

namespace pdf {

enum class PdfTextDirection : std::uint8_t { leftToRight, rightToLeft, vertical };

// "ltr", "rtl", "vertical"
std::string_view toString(PdfTextDirection direction);

struct PdfTextFragment {
    // The slice of PdfPageWords::text, in UTF-16 code units.
    std::size_t start = 0;
    std::size_t length = 0;
    // The characters' first index in PdfPageText::chars and their count.
    std::size_t firstChar = 0;
    std::size_t charCount = 0;
    // Bounds of the characters' boxes, page space.
    PdfRect rect{0, 0, 0, 0};
    // Vertical: a vertical font, or a baseline turned more than 45 degrees from the
    // page's x axis; right to left: a baseline that points the other way.
    PdfTextDirection direction = PdfTextDirection::leftToRight;
    bool whiteSpace = false;
};

struct PdfPageWords {
    std::u16string text;
    // In character order; together they cover the whole text.
    std::vector<PdfTextFragment> fragments;

    static PdfPageWords of(const PdfPageText& page);
    std::u16string_view textOf(const PdfTextFragment& fragment) const {
        return std::u16string_view(text).substr(fragment.start, fragment.length);
    }
};

// White space as words and lines see it: blanks, tabs, line ends and the Unicode spaces.
bool isPdfTextSpace(char32_t c);

// A character's text as words read it: a Latin ligature spelled out as its letters,
// so that words and searches find "office" whether its "ffi" was drawn as one glyph
// or three; any other character as it is.
std::u16string spelledOut(char32_t c);

// The writing direction of one character.
PdfTextDirection directionOf(const PdfPageText& page, const PdfPageChar& c);

}  // namespace pdf
