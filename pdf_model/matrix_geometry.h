#pragma once
// Geometry under affine matrices: points mapped, axis-aligned bounds, and the
// matrix that draws a form XObject into a target rectangle.

#include <optional>
#include <span>

#include "pdf_model/rect.h"
#include "pdf_objects/matrix.h"

namespace pdf {

struct PdfPoint {
    double x;
    double y;
    friend bool operator==(const PdfPoint&, const PdfPoint&) = default;
};

// (a·x + c·y + e, b·x + d·y + f)
PdfPoint mapPoint(const PdfMatrix& matrix, PdfPoint point);

// The smallest and largest x and y; none for no points. A NaN coordinate never
// becomes a minimum or a maximum.
std::optional<PdfRect> boundsOfPoints(std::span<const PdfPoint> points);

// The bounds of the rectangle's four corners mapped by the matrix.
PdfRect boundsUnderMatrix(const PdfMatrix& matrix, const PdfRect& rect);

// Scales and moves the form's bounds (its bounding box under its matrix) onto the
// target, each direction on its own: the aspect ratio is not kept. A direction in
// which the bounds have no extent keeps scale 1 and is only moved.
PdfMatrix fitFormToRect(const PdfRect& formBoundingBox, const PdfMatrix& formMatrix, const PdfRect& target);

}  // namespace pdf
