/*
 * Cuts a page's characters into words and runs of white space in one pass. Each character is
 * classed as blank or not and given a direction from its font and matrix; it then either extends
 * the open fragment or closes it and opens a new one. Text and fragments grow together, so an
 * offset into the text is final as soon as it is taken.
 */
#include "pdf_model/page_words.h"

#include <algorithm>
#include <cmath>

namespace pdf {

std::string_view toString(PdfTextDirection direction) {
    switch (direction) {
        case PdfTextDirection::leftToRight: return "ltr";
        case PdfTextDirection::rightToLeft: return "rtl";
        case PdfTextDirection::vertical: return "vertical";
    }
    return "ltr";
}

bool isPdfTextSpace(char32_t c) {
    return c == 0x20 || c == 0x09 || c == 0x0A || c == 0x0B || c == 0x0C || c == 0x0D || c == 0xA0 || c == 0x1680 ||
           (c >= 0x2000 && c <= 0x200B) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F || c == 0x3000;
}

PdfTextDirection directionOf(const PdfPageText& page, const PdfPageChar& c) {
    // A font index below zero or past the table skips this test, and the matrix alone decides.
    if (c.font >= 0 && static_cast<std::size_t>(c.font) < page.fonts.size() &&
        page.fonts[static_cast<std::size_t>(c.font)].vertical)
        return PdfTextDirection::vertical;
    const double x = c.matrix.a(), y = c.matrix.b();
    // The comparison is strict, so a baseline at exactly 45 degrees (a = b) stays horizontal, as
    // does a matrix with both values 0.
    if (std::abs(y) > std::abs(x)) return PdfTextDirection::vertical;
    return x < 0 ? PdfTextDirection::rightToLeft : PdfTextDirection::leftToRight;
}

std::u16string spelledOut(char32_t c) {
    switch (c) {
        case 0xFB00: return u"ff";
        case 0xFB01: return u"fi";
        case 0xFB02: return u"fl";
        case 0xFB03: return u"ffi";
        case 0xFB04: return u"ffl";
        case 0xFB05:
        case 0xFB06: return u"st";
        default: return PdfPageText::utf16(c);
    }
}

PdfPageWords PdfPageWords::of(const PdfPageText& page) {
    PdfPageWords words;
    words.text.reserve(page.chars.size());
    const auto close = [&](PdfTextFragment& fragment) {
        // The count is 0 only before the first character, so a page without characters yields no
        // fragment.
        if (fragment.charCount > 0) words.fragments.push_back(fragment);
    };
    PdfTextFragment current;
    for (std::size_t i = 0; i < page.chars.size(); ++i) {
        const PdfPageChar& c = page.chars[i];
        const bool space = isPdfTextSpace(c.unicode);
        const PdfTextDirection direction = directionOf(page, c);
        // A CR followed by an LF therefore gives two fragments of one character each.
        const bool lineEnd = c.unicode == 0x0A || c.unicode == 0x0D;
        // A word ends at white space or where the direction changes; a run of white
        // space ends where a word starts. Each line end stands alone, so a line
        // change never joins two lines' blanks.
        const bool startNew = current.charCount == 0 || current.whiteSpace != space ||
                              (!space && current.direction != direction) || lineEnd ||
                              (current.whiteSpace && current.charCount > 0 &&
                               (page.chars[i - 1].unicode == 0x0A || page.chars[i - 1].unicode == 0x0D));
        const std::u16string units = spelledOut(c.unicode);
        if (startNew) {
            close(current);
            current = PdfTextFragment{};
            current.start = words.text.size();
            current.firstChar = i;
            current.whiteSpace = space;
            // Blanks do not split on a change of direction, so a run of them keeps the direction
            // of its first character.
            current.direction = direction;
            current.rect = c.box;
        } else {
            current.rect =
                PdfRect(std::min(current.rect.left(), c.box.left()), std::min(current.rect.bottom(), c.box.bottom()),
                        std::max(current.rect.right(), c.box.right()), std::max(current.rect.top(), c.box.top()));
        }
        words.text += units;
        // Length and charCount can differ: U+FB03 adds 3 units here but counts as one character
        // below.
        current.length += units.size();
        ++current.charCount;
    }
    close(current);
    return words;
}

}  // namespace pdf
