#pragma once
// Taking every text object off a page for the Word layout's picture, after proving
// that the removal cannot change anything else the page shows and that the text
// boxes can show the text as it was: every visible text object must lie inside
// every clip that applies to it (each one a plain rectangle), with nothing but a
// positive scale along the axes between it and the page. Internal to the
// PDF-to-DOCX extraction.

#include <optional>
#include <string>
#include <vector>

#include "app/conversion/pdf_word_layout.h"
#include "pdf_model/page_text.h"
#include "pdf_objects/matrix.h"

namespace pdf {
class PdfEditor;
}

namespace quorvel::docx_layout {

// A container's space to page space.
struct ContainerMatrix {
    double a = 1, b = 0, c = 0, d = 1, e = 0, f = 0;

    static ContainerMatrix from(const pdf::PdfMatrix& matrix);
    // Finite, a and d positive, b and c (all but) zero.
    bool supported() const;
    // UnsupportedError when the matrix is not supported.
    PdfWordLayoutRect transform(const PdfWordLayoutRect& rect) const;
};

// The rectangles a clip comes to in page space, or the reason it does not come to
// rectangles; that reason fails only a visible text object checked against it.
struct ClipGeometry {
    std::vector<PdfWordLayoutRect> rects;
    std::optional<std::string> failureMessage;

    // UnsupportedError unless the rectangle lies inside every rectangle of the
    // clip, allowing 0.001 points.
    void verifyContains(const PdfWordLayoutRect& rect) const;
};

// The geometry of a clip set of the page (-1: none) seen through `toPage`.
ClipGeometry clipGeometry(const pdf::PdfPageText& page, std::int32_t clip, const ContainerMatrix& toPage);

// Checks every text object of the page against the page's box (page space) and
// the clips and transforms between it and the page, then records in the editor
// the page's content without its text objects. `page` must be the editor's
// document's reading of that page. Fails with UnsupportedError or FormatError and
// the extraction's messages; invisible text is taken out unchecked.
void removeTextObjects(pdf::PdfEditor& editor, const pdf::PdfPageText& page, const PdfWordLayoutRect& pageBox);

}  // namespace quorvel::docx_layout
