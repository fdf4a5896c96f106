#pragma once
// Rectangles of the document model, in PDF points with the origin at the lower
// left: page boxes, annotation rectangles, placements.

#include <cstddef>
#include <functional>
#include <optional>
#include <string>

#include "pdf_objects/document.h"
#include "pdf_objects/objects.h"

namespace pdf {

class PdfRect {
public:
    constexpr PdfRect(double left, double bottom, double right, double top)
        : left_(left), bottom_(bottom), right_(right), top_(top) {}

    // The rectangle spanned by two opposite corners, in any order.
    static PdfRect normalized(double x0, double y0, double x1, double y1);

    constexpr double left() const { return left_; }
    constexpr double bottom() const { return bottom_; }
    constexpr double right() const { return right_; }
    constexpr double top() const { return top_; }
    constexpr double width() const { return right_ - left_; }
    constexpr double height() const { return top_ - bottom_; }

    // The overlap of two rectangles; not normalized, so it may be empty or
    // inverted (test it with PdfPage::_hasArea).
    PdfRect intersect(const PdfRect& other) const;

    // All four values equal; a NaN value is never equal.
    friend bool operator==(const PdfRect& a, const PdfRect& b) {
        return a.left_ == b.left_ && a.bottom_ == b.bottom_ && a.right_ == b.right_ && a.top_ == b.top_;
    }
    std::size_t hash() const;
    // "PdfRect(0.0, 0.0, 612.0, 792.0)": each value in the shortest text that reads back.
    std::string toString() const;

private:
    double left_, bottom_, right_, top_;
};

// The rectangle of a PDF rectangle array (references followed through the
// document): the first four items must be numbers, read as two corners. Anything
// else gives none.
std::optional<PdfRect> pdfRectFrom(CosDocument& document, const CosObject& object);

}  // namespace pdf

template <>
struct std::hash<pdf::PdfRect> {
    std::size_t operator()(const pdf::PdfRect& r) const { return r.hash(); }
};
