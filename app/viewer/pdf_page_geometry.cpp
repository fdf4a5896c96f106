/*
 * Converts points and rectangles between a page's area on screen and its PDF frames, and lays out
 * pages in a column that can be searched by position. Area conversions go through the displayed
 * page: scale and flip y, then undo the turn, or the same steps backwards. The layout is computed
 * once in the constructor, and its lookups depend on the rectangles being ordered from top to
 * bottom.
 */
#include "app/viewer/pdf_page_geometry.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace quorvel {

// `width` and `height` are those of the unturned page. On a 612 x 792 page turned by 90, the
// displayed bottom-left corner (0, 0) is (612, 0), the unturned bottom-right. A rotation other
// than 90, 180 or 270 counts as no turn.
QPointF pdfPointFromDisplayed(QPointF displayed, int rotation, double width, double height) {
    const double u = displayed.x();
    const double v = displayed.y();
    switch (rotation) {
        case 90: return {width - v, u};
        case 180: return {width - u, height - v};
        case 270: return {v, height - u};
        default: return {u, v};
    }
}

// The exact inverse, so the two switches must change together: at 90 on a 612 x 792 page, (100,
// 200) becomes (200, 512), and the other function returns it to (100, 200).
QPointF displayedFromPdfPoint(QPointF point, int rotation, double width, double height) {
    const double x = point.x();
    const double y = point.y();
    switch (rotation) {
        case 90: return {y, width - x};
        case 180: return {width - x, height - y};
        case 270: return {height - y, x};
        default: return {x, y};
    }
}

namespace {

// Points of the displayed page per pixel of an area of this height.
double pointsPerPixel(const PdfViewerPage& page, QSizeF areaSize) {
    // An area without height gives 0 instead of a division by zero; `toPdfPoint` then yields the
    // displayed top-left corner, and `toAreaPosition` tests for it before dividing.
    return areaSize.height() > 0 ? page.height() / areaSize.height() : 0;
}

}  // namespace

QPointF PdfViewerPage::toPdfPoint(QPointF areaPosition, QSizeF areaSize) const {
    const double s = pointsPerPixel(*this, areaSize);
    // With a displayed height of 792 and an area 1584 high, the scale is 0.5 and position (200,
    // 100) becomes (100, 742).
    const QPointF displayed(areaPosition.x() * s, height() - areaPosition.y() * s);
    return pdfPointFromDisplayed(displayed, rotation(), unrotatedWidth(), unrotatedHeight());
}

QPointF PdfViewerPage::toAreaPosition(QPointF pdfPoint, QSizeF areaSize) const {
    const double s = pointsPerPixel(*this, areaSize);
    if (s <= 0) return {};
    const QPointF displayed = displayedFromPdfPoint(pdfPoint, rotation(), unrotatedWidth(), unrotatedHeight());
    return {displayed.x() / s, (height() - displayed.y()) / s};
}

PdfPointRect PdfViewerPage::toPdfRect(const QRectF& areaRect, QSizeF areaSize) const {
    const QPointF a = toPdfPoint(areaRect.topLeft(), areaSize);
    const QPointF b = toPdfPoint(areaRect.bottomRight(), areaSize);
    // The y flip and the turn can swap which corner is lower or further left, hence the minimum
    // and maximum on each axis.
    return {std::min(a.x(), b.x()), std::min(a.y(), b.y()), std::max(a.x(), b.x()), std::max(a.y(), b.y())};
}

QRectF PdfViewerPage::areaRectOfPageSpace(const PdfPointRect& rect, QSizeF areaSize) const {
    // Page space includes the crop box's origin and `toAreaPosition` expects it removed: with a
    // crop origin of (50, 20), (150, 120) becomes (100, 100).
    const QPointF origin(geometry_.cropLeft, geometry_.cropBottom);
    const QPointF a = toAreaPosition(QPointF(rect.left, rect.bottom) - origin, areaSize);
    const QPointF b = toAreaPosition(QPointF(rect.right, rect.top) - origin, areaSize);
    return QRectF(a, b).normalized();
}

QPointF PdfViewerPage::textEnginePoint(QPointF pageSpacePoint) const {
    return {pageSpacePoint.x(), height() - pageSpacePoint.y()};
}

// With a displayed height of 792, a rectangle at y 100 and 20 high spans 672 to 692.
PdfPointRect PdfViewerPage::pageSpaceFromTextEngine(const QRectF& rect) const {
    const double top = height() - rect.top();
    return {rect.left(), top - rect.height(), rect.right(), top};
}

PdfDocumentLayout::PdfDocumentLayout(const std::vector<PdfPageGeometry>& pages, double margin) : margin_(margin) {
    double widest = 0;
    for (const PdfPageGeometry& page : pages) widest = std::max(widest, page.displayedWidth());
    const double width = widest + 2 * margin;
    rects_.reserve(pages.size());
    double y = margin;
    for (const PdfPageGeometry& page : pages) {
        // With margin 10, pages of 600 x 800 and 400 x 500 land at (10, 10) and (110, 820), in a
        // layout of 620 x 1330.
        rects_.emplace_back((width - page.displayedWidth()) / 2, y, page.displayedWidth(), page.displayedHeight());
        y += page.displayedHeight() + margin;
    }
    size_ = QSizeF(width, pages.empty() ? 0 : y);
}

std::optional<int> PdfDocumentLayout::pageAt(QPointF point) const {
    // The first page whose bottom lies below the point; pages are in order down the column.
    const auto found = std::upper_bound(rects_.begin(), rects_.end(), point.y(),
                                        [](double y, const QRectF& rect) { return y < rect.bottom(); });
    if (found == rects_.end()) return std::nullopt;
    const QRectF& rect = *found;
    // The search looks at bottoms alone, so a point in the gap above the found page or beside it
    // still has to be ruled out.
    if (point.x() >= rect.left() && point.x() < rect.right() && point.y() >= rect.top() && point.y() < rect.bottom()) {
        return static_cast<int>(found - rects_.begin());
    }
    return std::nullopt;
}

// Compares heights only, so an area beside the column still matches. An area lying wholly in a gap
// makes both searches stop at the same page, which gives none.
std::optional<std::pair<int, int>> PdfDocumentLayout::pagesIn(const QRectF& area) const {
    const auto first = std::upper_bound(rects_.begin(), rects_.end(), area.top(),
                                        [](double y, const QRectF& rect) { return y < rect.bottom(); });
    const auto end = std::lower_bound(rects_.begin(), rects_.end(), area.bottom(),
                                      [](const QRectF& rect, double y) { return rect.top() < y; });
    if (first >= end) return std::nullopt;
    return std::pair(static_cast<int>(first - rects_.begin()), static_cast<int>(end - rects_.begin()) - 1);
}

double pdfViewerMinimumScale(QSizeF view, std::optional<QSizeF> currentPage, QSizeF layout, double margin) {
    // Infinity stands for no limit yet; if neither the page nor the layout sets one, the result is
    // 0.
    double scale = std::numeric_limits<double>::infinity();
    if (currentPage) {
        scale = std::min(view.width() / (currentPage->width() + 2 * margin),
                         view.height() / (currentPage->height() + 2 * margin));
    }
    if (layout.width() > 0 && layout.height() > 0) {
        scale = std::min(scale, std::max(view.width() / layout.width(), view.height() / layout.height()));
    }
    return std::isfinite(scale) ? scale : 0;
}

}  // namespace quorvel
