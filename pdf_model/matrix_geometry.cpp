/*
 * Maps points and rectangles through affine matrices and finds the matrix that places a form in a
 * target rectangle. The fit first takes the form's bounds under its own matrix, so its result is
 * meant to be applied after that matrix.
 */
#include "pdf_model/matrix_geometry.h"

#include <limits>

namespace pdf {

PdfPoint mapPoint(const PdfMatrix& m, PdfPoint p) {
    return {m.a() * p.x + m.c() * p.y + m.e(), m.b() * p.x + m.d() * p.y + m.f()};
}

std::optional<PdfRect> boundsOfPoints(std::span<const PdfPoint> points) {
    if (points.empty()) return std::nullopt;
    constexpr double inf = std::numeric_limits<double>::infinity();
    // The reversed infinities let the first ordinary coordinate replace both the minimum and the
    // maximum.
    double minX = inf, minY = inf, maxX = -inf, maxY = -inf;
    // Comparisons with NaN are false, so NaN never replaces a bound.
    for (const PdfPoint& p : points) {
        if (p.x < minX) minX = p.x;
        if (p.x > maxX) maxX = p.x;
        if (p.y < minY) minY = p.y;
        if (p.y > maxY) maxY = p.y;
    }
    return PdfRect(minX, minY, maxX, maxY);
}

PdfRect boundsUnderMatrix(const PdfMatrix& matrix, const PdfRect& r) {
    // Rotation or skew can make any corner the outermost one, so two opposite corners would not be
    // enough.
    const PdfPoint corners[4] = {
        mapPoint(matrix, {r.left(), r.bottom()}),
        mapPoint(matrix, {r.right(), r.bottom()}),
        mapPoint(matrix, {r.right(), r.top()}),
        mapPoint(matrix, {r.left(), r.top()}),
    };
    return *boundsOfPoints(corners);
}

PdfMatrix fitFormToRect(const PdfRect& formBoundingBox, const PdfMatrix& formMatrix, const PdfRect& target) {
    const PdfRect bounds = boundsUnderMatrix(formMatrix, formBoundingBox);
    constexpr double kMinExtent = 1e-9;
    const double sx = bounds.width() > kMinExtent ? target.width() / bounds.width() : 1.0;
    const double sy = bounds.height() > kMinExtent ? target.height() / bounds.height() : 1.0;
    // The shift makes up for scaling about the origin: bounds 10 to 60 onto target 100 to 200 give
    // scale 2 and shift 100 - 10 * 2 = 80, so 10 lands on 100 and 60 on 200.
    return PdfMatrix(sx, 0, 0, sy, target.left() - bounds.left() * sx, target.bottom() - bounds.bottom() * sy);
}

}  // namespace pdf
