#pragma once
// The settings and callbacks of the PDF viewer component, and the values it hands
// to the screens built on it.

#include <QList>
#include <QPointF>
#include <QRectF>
#include <QString>
#include <cstddef>
#include <functional>
#include <optional>
#include <vector>

#include "app/viewer/pdf_page_geometry.h"
#include "app/viewer/pdf_render_session.h"

class QPainter;
class QWidget;

namespace quorvel {

// Where a page goes when the viewer moves to it.
enum class PdfPageAnchor {
    // The page's top-left corner at the view's top-left corner.
    topLeft,
    // The page's top edge at the view's top; across, the view stays where it is.
    top,
    // The whole page in the view, centred; the zoom goes down when the page does
    // not fit at the current one.
    all,
};

enum class PdfViewerTapKind { plain, doubleTap, longPress, secondary };

// A tap on the viewer.
struct PdfViewerTap {
    PdfViewerTapKind kind = PdfViewerTapKind::plain;
    // In document coordinates (see pdf_page_geometry.h).
    QPointF documentPosition;
    // Page text lies under the tap.
    bool onText = false;
};

// One layer laid over a page. The viewer makes the widget once per key while the
// page is on screen and the builder keeps naming the key, places it over the
// page's area (its size is the page's size on screen), scales it with the page,
// and deletes it when the page leaves the screen or the builder stops naming it.
struct PdfPageOverlayLayer {
    // Names the thing the layer shows; a new key makes a fresh widget.
    QString key;
    std::function<QWidget*()> create;
};

// The layers over one page, bottom first, given the page's area on screen (in the
// viewer's coordinates) and the page.
using PdfPageOverlaysBuilder =
    std::function<std::vector<PdfPageOverlayLayer>(const QRectF& pageArea, const PdfViewerPage& page)>;

// Paints over a page after its image, clipped to the page's area.
using PdfPagePainter = std::function<void(QPainter& painter, const QRectF& pageArea, const PdfViewerPage& page)>;

// Answers whether the tap was consumed; a plain tap that is not consumed clears
// the text selection.
using PdfViewerTapHandler = std::function<bool(const PdfViewerTap& tap)>;

struct PdfViewerParams {
    // Around every page, in points.
    double margin = 8;
    double minZoom = 0.1;
    double maxZoom = 8.0;
    // Zooming by gesture stops at the fit scale (pdfViewerMinimumScale) instead of minZoom.
    bool fitScaleAsMinimum = true;
    // None: the first page's width fills the view.
    std::optional<double> initialZoom;
    // The last page can be brought to the top of the view (else the end of the
    // document stops at the bottom of the view).
    bool lastPageToTop = true;
    bool textSelection = true;
    // Dragging the pages moves them (both ways); with text selection on, the
    // middle button drags and the left one selects.
    bool panning = true;
    // Rendered page images kept in memory at most.
    std::size_t renderCacheBytes = std::size_t{100} << 20;

    PdfViewerTapHandler onTap;
    PdfPageOverlaysBuilder overlays;
    std::vector<PdfPagePainter> pagePainters;
    // While it answers true the viewer handles no keys (an editor over a page has them).
    std::function<bool()> keysDeclined;
};

// A search match: the page (0-based) and its pieces in page space.
struct PdfTextMatch {
    int pageIndex = 0;
    QList<PdfPointRect> rects;
};

}  // namespace quorvel
