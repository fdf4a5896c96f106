#pragma once
// The geometry of pages in the viewer: each page's boxes and turn, the layout of
// all pages in one column, and the conversions between the frames the screens use.
//
// Frames, all in PDF points:
// - document coordinates: the laid-out column, origin at its top-left, y downwards;
//   one point per logical pixel at zoom 1.
// - displayed page: the page as shown (crop box, turn applied), y upwards from its
//   bottom-left corner.
// - PDF page frame: the unturned page, y upwards, origin at the crop box's
//   lower-left corner. Taps, placements and notes are given in it.
// - page space: the unturned page in the file's own user space (the crop box's
//   origin added). Text selections and search matches are given in it.
// - page area: a page's rectangle on screen, origin top-left, y downwards, in
//   logical pixels.

#include <QPointF>
#include <QRectF>
#include <QSizeF>
#include <optional>
#include <vector>

namespace quorvel {

// One page's boxes as the file gives them.
struct PdfPageGeometry {
    // The crop box (cut to the media box) in user space.
    double cropLeft = 0;
    double cropBottom = 0;
    double cropWidth = 612;
    double cropHeight = 792;
    // 0, 90, 180 or 270, clockwise.
    int rotation = 0;

    bool turnedSideways() const { return rotation == 90 || rotation == 270; }
    // The page as displayed: the crop box with the turn applied.
    double displayedWidth() const { return turnedSideways() ? cropHeight : cropWidth; }
    double displayedHeight() const { return turnedSideways() ? cropWidth : cropHeight; }
    QSizeF displayedSize() const { return {displayedWidth(), displayedHeight()}; }

    friend bool operator==(const PdfPageGeometry&, const PdfPageGeometry&) = default;
};

// A rectangle in PDF points, y upwards; top above bottom.
struct PdfPointRect {
    double left = 0;
    double bottom = 0;
    double right = 0;
    double top = 0;

    friend bool operator==(const PdfPointRect&, const PdfPointRect&) = default;
};

// A point of the displayed page (u, v) in the PDF page frame of a page turned by
// `rotation`, whose unturned size is width x height; and back.
QPointF pdfPointFromDisplayed(QPointF displayed, int rotation, double width, double height);
QPointF displayedFromPdfPoint(QPointF point, int rotation, double width, double height);

// One page of the viewer: its number and geometry, and the conversions between its
// area on screen and its PDF points. The scale between the two is the page's
// displayed height over the area's height, on both axes.
class PdfViewerPage {
public:
    PdfViewerPage() = default;
    PdfViewerPage(int pageNumber, PdfPageGeometry geometry) : pageNumber_(pageNumber), geometry_(geometry) {}

    // 1-based.
    int pageNumber() const { return pageNumber_; }
    const PdfPageGeometry& geometry() const { return geometry_; }
    int rotation() const { return geometry_.rotation; }
    // As displayed (turn applied).
    double width() const { return geometry_.displayedWidth(); }
    double height() const { return geometry_.displayedHeight(); }
    // The unturned page.
    double unrotatedWidth() const { return geometry_.cropWidth; }
    double unrotatedHeight() const { return geometry_.cropHeight; }

    // A position in the page's area (of the given size) as a point of the PDF page frame.
    QPointF toPdfPoint(QPointF areaPosition, QSizeF areaSize) const;
    // A point of the PDF page frame as a position in the page's area.
    QPointF toAreaPosition(QPointF pdfPoint, QSizeF areaSize) const;
    // A rectangle of the page's area as a rectangle of the PDF page frame: each
    // corner converted, then ordered.
    PdfPointRect toPdfRect(const QRectF& areaRect, QSizeF areaSize) const;
    // A rectangle of page space (selections, matches) as a rectangle of the page's area.
    QRectF areaRectOfPageSpace(const PdfPointRect& rect, QSizeF areaSize) const;

    // Between page space and the frame of the text engine, which measures y
    // downwards from the displayed height of the page (whatever its turn and crop).
    QPointF textEnginePoint(QPointF pageSpacePoint) const;
    PdfPointRect pageSpaceFromTextEngine(const QRectF& rect) const;

private:
    int pageNumber_ = 0;
    PdfPageGeometry geometry_;
};

// All pages in one column in document coordinates: each page centred across the
// widest page, a margin around every page.
class PdfDocumentLayout {
public:
    PdfDocumentLayout() = default;
    PdfDocumentLayout(const std::vector<PdfPageGeometry>& pages, double margin);

    double margin() const { return margin_; }
    QSizeF size() const { return size_; }
    int pageCount() const { return static_cast<int>(rects_.size()); }
    // 0-based index.
    const QRectF& pageRect(int index) const { return rects_.at(static_cast<std::size_t>(index)); }
    // The 0-based index of the page whose rectangle holds the point (left and top
    // edges inside, right and bottom outside), or none.
    std::optional<int> pageAt(QPointF documentPoint) const;
    // The 0-based indices of the pages that meet the rectangle, as a range [first, last].
    std::optional<std::pair<int, int>> pagesIn(const QRectF& documentRect) const;

private:
    double margin_ = 0;
    QSizeF size_;
    std::vector<QRectF> rects_;
};

// The smallest zoom the viewer allows: the smaller of the zoom at which the whole
// current page with its margins fits the view (left out without a current page)
// and the larger of the ratios of view to layout on each axis.
double pdfViewerMinimumScale(QSizeF viewSize, std::optional<QSizeF> currentPageSize, QSizeF layoutSize,
                             double margin);

}  // namespace quorvel
