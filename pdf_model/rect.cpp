/*
 * Builds, intersects, hashes and prints rectangles, and reads them from PDF arrays whose corners
 * may come in any order.
 */
#include "pdf_model/rect.h"

#include <algorithm>

namespace pdf {

PdfRect PdfRect::normalized(double x0, double y0, double x1, double y1) {
    return PdfRect(std::min(x0, x1), std::min(y0, y1), std::max(x0, x1), std::max(y0, y1));
}

PdfRect PdfRect::intersect(const PdfRect& other) const {
    // Rectangles that do not overlap come out inverted: spans 0 to 10 and 20 to 30 give left 20
    // and right 10, a width of -10.
    return PdfRect(std::max(left_, other.left_), std::max(bottom_, other.bottom_), std::min(right_, other.right_),
                   std::min(top_, other.top_));
}

std::size_t PdfRect::hash() const {
    // std::hash<double> gives 0.0 and -0.0 the same hash, as equality needs.
    std::size_t h = 17;
    for (double v : {left_, bottom_, right_, top_}) h = h * 31 + std::hash<double>()(v);
    return h;
}

std::string PdfRect::toString() const {
    return "PdfRect(" + realToDiagnosticText(left_) + ", " + realToDiagnosticText(bottom_) + ", " +
           realToDiagnosticText(right_) + ", " + realToDiagnosticText(top_) + ")";
}

std::optional<PdfRect> pdfRectFrom(CosDocument& document, const CosObject& object) {
    std::optional<CosArray> array = document.resolve(object).asArray();
    if (!array || array->size() < 4) return std::nullopt;
    double v[4];
    for (std::size_t i = 0; i < 4; ++i) {
        // Each item may be a reference of its own, so resolving the array alone is not enough.
        std::optional<double> number = document.resolve((*array)[i]).asNumber();
        if (!number) return std::nullopt;
        v[i] = *number;
    }
    // Corners 612, 792, 0, 0 become 0, 0, 612, 792.
    return PdfRect::normalized(v[0], v[1], v[2], v[3]);
}

}  // namespace pdf
