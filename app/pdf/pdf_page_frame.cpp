/*
 * Maps points and rectangles between an unrotated PDF page and the same page as displayed, turned
 * clockwise. The point overloads are exact inverses of each other, and the rectangle overloads
 * carry two opposite corners through them.
 */
#include "app/pdf/pdf_page_frame.h"

#include <algorithm>

namespace quorvel {

namespace {

// The second modulo brings negative angles into range: -90 gives 270 and 450 gives 90, while 45
// falls back to 0.
int normalizedRotation(int rotation) {
    const int r = ((rotation % 360) + 360) % 360;
    return r == 90 || r == 180 || r == 270 ? r : 0;
}

PdfRect spanned(PdfPoint a, PdfPoint b) {
    return {std::min(a.x, b.x), std::min(a.y, b.y), std::max(a.x, b.x), std::max(a.y, b.y)};
}

}  // namespace

PdfPageFrame::PdfPageFrame(double width, double height, int rotation)
    : width_(width), height_(height), rotation_(normalizedRotation(rotation)) {}

PdfPageFrame PdfPageFrame::fromDisplayedSize(double displayedWidth, double displayedHeight, int rotation) {
    // Built first so that the rotation is normalised before isTurned() reads it. Displayed 800 x
    // 600 at 90 becomes a page 600 wide and 800 high.
    const PdfPageFrame upright(displayedWidth, displayedHeight, rotation);
    return upright.isTurned() ? PdfPageFrame(displayedHeight, displayedWidth, rotation) : upright;
}

PdfPoint PdfPageFrame::toPage(PdfPoint displayed) const {
    const double u = displayed.x;
    const double v = displayed.y;
    switch (rotation_) {
    // On a 600 x 800 page, the displayed top-left (0, 600) gives (0, 0).
    case 90: return {width_ - v, u};
    case 180: return {width_ - u, height_ - v};
    case 270: return {v, height_ - u};
    default: return {u, v};
    }
}

PdfPoint PdfPageFrame::toDisplayed(PdfPoint page) const {
    const double x = page.x;
    const double y = page.y;
    switch (rotation_) {
    case 90: return {y, width_ - x};
    case 180: return {width_ - x, height_ - y};
    case 270: return {height_ - y, x};
    default: return {x, y};
    }
}

PdfRect PdfPageFrame::toPage(const PdfRect& displayed) const {
    return spanned(toPage(PdfPoint{displayed.left, displayed.bottom}), toPage(PdfPoint{displayed.right, displayed.top}));
}

PdfRect PdfPageFrame::toDisplayed(const PdfRect& page) const {
    return spanned(toDisplayed(PdfPoint{page.left, page.bottom}), toDisplayed(PdfPoint{page.right, page.top}));
}

}  // namespace quorvel
