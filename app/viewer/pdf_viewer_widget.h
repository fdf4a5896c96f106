#pragma once
// The PDF viewer component: a scroll area showing every page of one document in a
// column, drawn by the viewer's engine on its own thread. It zooms around a point
// (wheel with Ctrl, pinch, or the screens' buttons), scrolls and pans both ways,
// moves to pages, selects text with the mouse, paints search matches and other
// marks over pages, lays the screens' overlay widgets over pages, and reports taps
// with the page text under them. The screens reach it through a controller
// (pdf_viewer_controller.h); this header is for the controller and for tests.
//
// A scroll never waits for a drawing: a page shows as white paper (or as an image
// of it at another zoom) until its image arrives. Page images stay within the
// budget of the settings and are dropped as their pages leave the screen.

#include <QAbstractScrollArea>
#include <QCoroTask>
#include <QList>
#include <QPointer>
#include <QTimer>
#include <cstddef>
#include <map>
#include <optional>
#include <unordered_map>
#include <vector>

#include "app/viewer/pdf_document_source.h"
#include "app/viewer/pdf_page_geometry.h"
#include "app/viewer/pdf_page_image_cache.h"
#include "app/viewer/pdf_render_engine.h"
#include "app/viewer/pdf_viewer_types.h"

class QVariantAnimation;

namespace quorvel {

class PdfViewerWidget : public QAbstractScrollArea {
    Q_OBJECT

public:
    // Starts opening the document at once; `loadFinished` and `ready` follow.
    PdfViewerWidget(const PdfDocumentSource& source, PdfViewerParams params, QWidget* parent = nullptr);
    ~PdfViewerWidget() override;

    const PdfDocumentSource& source() const { return source_; }
    const PdfViewerParams& params() const { return params_; }

    // The document is laid out and the view has a size: the queries below answer.
    bool isReady() const { return ready_; }
    bool loadFailed() const { return failed_; }
    int pageCount() const { return static_cast<int>(pages_.size()); }
    // 1-based; precondition 1 <= number <= pageCount().
    PdfViewerPage page(int pageNumber) const;
    const PdfDocumentLayout& layout() const { return layout_; }
    bool documentAllowsCopy() const { return allowsCopy_; }

    // Logical pixels per point.
    double zoom() const { return zoom_; }
    // The fit scale of pdfViewerMinimumScale for the current view and page.
    double minimumScale() const;
    double maximumScale() const { return params_.maxZoom; }
    // The lowest zoom a gesture reaches: the fit scale or the settings' minimum.
    double gestureMinimumZoom() const;
    // The document point at the centre of the view.
    QPointF viewCenter() const;
    QRectF visibleDocumentRect() const;
    // The page taking most of the view's height; none before the view is ready.
    std::optional<int> currentPageNumber() const { return currentPage_; }
    QPointF toDocument(QPointF viewportPosition) const;
    QPointF toViewport(QPointF documentPosition) const;
    // A page's area in the viewport's coordinates (1-based).
    QRectF pageArea(int pageNumber) const;

    // Sets the zoom (clamped to [gesture minimum, maximum]) with the document point
    // at the centre of the view.
    QCoro::Task<void> setZoom(QPointF documentPosition, double zoom);
    // Moves to the page; completes when the movement has ended (at once without
    // duration). Pages outside the document are ignored.
    QCoro::Task<void> goToPage(int pageNumber, PdfPageAnchor anchor, int durationMs);
    // Brings a rectangle of a page (page space) into view, centred, unless it is in view.
    QCoro::Task<void> ensureVisible(int pageIndex, const PdfPointRect& rect, int durationMs);

    // The selected text, page by page in reading order; empty without a selection.
    const QList<PdfTextRange>& selection() const { return selection_; }
    bool hasSelection() const { return !selection_.isEmpty(); }
    // The pages' texts joined by line ends.
    QString selectedText() const;
    // Selects the text between two document points (refused when the document
    // forbids copying or selection is off); `selectionChanged` follows.
    void selectBetween(QPointF documentFrom, QPointF documentTo);
    void clearSelection();

    // Starts a search over the whole document (an empty text stops it); matches
    // arrive with `searchProgress`, in page order.
    void startTextSearch(quint64 generation, const QString& text);

    // Asks the overlay builder again for every page on screen.
    void updateOverlays();
    // Repaints the pages (after a page painter's data changed).
    void repaintPages();

    // Stops every drawing and releases the document before returning; afterwards
    // nothing reads the source's bytes. The view then shows nothing.
    void closeDocument();

    // The page's image at the current zoom has arrived (for the part on screen).
    bool isPageDrawn(int pageNumber);

    std::size_t renderCacheBytes() const { return cache_.bytes(); }
    std::size_t renderCachePeakBytes() const { return cache_.peakBytes(); }
    std::size_t renderCacheBudget() const { return cache_.budget(); }

signals:
    void loadFinished(bool success);
    void ready();
    void currentPageChanged();
    // The zoom or the scroll position changed.
    void transformChanged();
    void selectionChanged();
    void searchProgress(quint64 generation, const QList<quorvel::PdfPageMatches>& pages, int searchedPages,
                        bool finished);

protected:
    bool viewportEvent(QEvent* event) override;
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void mouseDoubleClickEvent(QMouseEvent* event) override;
    void wheelEvent(QWheelEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    void scrollContentsBy(int dx, int dy) override;

private:
    enum class Drag { none, pending, select, pan };

    void onOpened(const PdfOpenedDocument& document);
    void onOpenFailed();
    void onRendered(const PdfRenderRequest& request, const QImage& image);
    void onTextBoxes(int pageIndex, const QList<PdfPointRect>& boxes);
    void onSelection(quint64 id, const QList<PdfTextRange>& ranges);
    void becomeReadyIfSized();

    QSizeF contentSize() const;
    QPointF contentOffset() const;
    QPointF maximumScroll() const;
    void setScroll(QPointF scroll);
    void applyZoom(double zoom, QPointF documentPoint, QPointF viewportPoint);
    void syncScrollBars();
    void viewChanged();
    void updateCurrentPage();
    void scheduleWork();
    void requestRenders();
    void placeOverlays(bool rebuild);
    QCoro::Task<void> scrollTo(QPointF target, int durationMs);

    // Page (0-based) under a document point, and that point in page space.
    std::optional<std::pair<int, QPointF>> pageSpacePoint(QPointF documentPoint, bool nearest) const;
    void deliverTap(PdfViewerTapKind kind, QPointF documentPosition);
    bool textUnder(int pageIndex, QPointF pageSpace) const;
    bool selectionAllowed() const { return params_.textSelection && allowsCopy_; }
    void requestSelection(QPointF documentFrom, QPointF documentTo);
    void copySelection() const;

    PdfDocumentSource source_;
    PdfViewerParams params_;
    PdfRenderEngine engine_;
    PdfPageImageCache cache_;
    std::vector<PdfPageGeometry> pages_;
    PdfDocumentLayout layout_;
    bool allowsCopy_ = false;
    bool opened_ = false;
    bool ready_ = false;
    bool failed_ = false;

    double zoom_ = 1;
    // The viewport's top-left corner in content pixels.
    QPointF scroll_;
    bool syncingScrollBars_ = false;
    std::optional<int> currentPage_;
    std::optional<std::pair<int, int>> keptPages_;
    QTimer workTimer_;
    QPointer<QVariantAnimation> scrollAnimation_;

    std::unordered_map<int, QList<PdfPointRect>> textBoxes_;
    struct PendingTap {
        PdfViewerTapKind kind;
        QPointF documentPosition;
        int pageIndex;
    };
    std::optional<PendingTap> pendingTap_;

    Drag drag_ = Drag::none;
    QPointF pressViewport_;
    QPointF pressDocument_;
    QPointF lastDragViewport_;
    QTimer longPressTimer_;
    bool suppressNextRelease_ = false;

    QList<PdfTextRange> selection_;
    quint64 selectionId_ = 0;

    struct Overlay {
        QString key;
        QPointer<QWidget> widget;
    };
    std::map<int, std::vector<Overlay>> overlays_;
};

}  // namespace quorvel
