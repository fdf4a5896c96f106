/*
 * Shows a PDF document in a scroll area: it lays the pages out, asks the render engine for page
 * images, paints them, and turns mouse, wheel and key input into scrolling, zooming, taps and text
 * selection. The view is held by zoom_ and scroll_, and changes go through setScroll or applyZoom,
 * which clamp them, update the scroll bars and call viewChanged. That repaints, finds the current
 * page, places overlays and schedules render requests. The engine answers by signals, and late
 * answers are dropped by page range or by selection number. Input and moves do nothing until the
 * document is open and the view has a size.
 */
#include "app/viewer/pdf_viewer_widget.h"

#include <QApplication>
#include <QClipboard>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QNativeGestureEvent>
#include <QPainter>
#include <QRegion>
#include <QScrollBar>
#include <QStyle>
#include <QVariantAnimation>
#include <QWheelEvent>
#include <QtMath>
#include <algorithm>
#include <chrono>
#include <cmath>
#include <coroutine>

namespace quorvel {

namespace {

// A page drawn as one image up to this many device pixels; larger ones in tiles,
// only where they are on screen.
constexpr qint64 kWholePagePixels = 2048 * 2048;
constexpr int kTileSize = 1024;
// Pixels the pointer may move before a press becomes a drag.
constexpr int kLongPressMs = 500;
constexpr int kKeyScrollStep = 40;

const QColor kBackground(0xE4, 0xE4, 0xE7);
const QColor kPageEdge(0xC4, 0xC4, 0xCA);
const QColor kSelection(0x33, 0x7A, 0xE8, 0x60);

// Rounds each edge by itself instead of rounding position and size, so an edge shared by two
// rectangles lands on the same device pixel. At ratio 2, 10.3 becomes 21 / 2 = 10.5.
QRectF snapToDevicePixels(const QRectF& rect, double ratio) {
    const double left = std::round(rect.left() * ratio) / ratio;
    const double top = std::round(rect.top() * ratio) / ratio;
    const double right = std::round(rect.right() * ratio) / ratio;
    const double bottom = std::round(rect.bottom() * ratio) / ratio;
    return QRectF(QPointF(left, top), QPointF(right, bottom));
}

// Where an image of a page (or a tile of it) lies in the page's area.
QRectF targetOf(const PdfRenderRequest& request, const PdfPageGeometry& page, const QRectF& area) {
    const QSize full = PdfRenderSession::pagePixelSize(page, request.scale);
    if (request.clip.isNull()) return area;
    // Tiles are given in pixels of the full page image, so they are scaled to the area: with a
    // page 3000 pixels wide shown 1500 wide, a tile starting at 1024 lies 512 from the area's
    // left. The factor comes from the request's own scale, which lets images of another zoom land
    // in the right place too.
    const double fx = area.width() / full.width();
    const double fy = area.height() / full.height();
    return QRectF(area.left() + request.clip.left() * fx, area.top() + request.clip.top() * fy,
                  request.clip.width() * fx, request.clip.height() * fy);
}

}  // namespace

// cache_ takes its size from params_, because the parameter has been moved from by then; params_
// must therefore be declared before cache_. The engine's signals are connected before open() at
// the end, so that no answer is missed. The viewport is marked as painting opaquely, which obliges
// paintEvent to fill all of it.
PdfViewerWidget::PdfViewerWidget(const PdfDocumentSource& source, PdfViewerParams params, QWidget* parent)
    : QAbstractScrollArea(parent), source_(source), params_(std::move(params)), cache_(params_.renderCacheBytes) {
    setFocusPolicy(Qt::StrongFocus);
    setFrameShape(QFrame::NoFrame);
    setHorizontalScrollBarPolicy(params_.panning ? Qt::ScrollBarAsNeeded : Qt::ScrollBarAlwaysOff);
    viewport()->setMouseTracking(true);
    viewport()->setAutoFillBackground(false);
    viewport()->setAttribute(Qt::WA_OpaquePaintEvent);
    viewport()->setAttribute(Qt::WA_AcceptTouchEvents, false);

    // With an interval of 0 the timer fires once control is back in the event loop, so many view
    // changes in a row lead to one round of render requests.
    workTimer_.setSingleShot(true);
    workTimer_.setInterval(0);
    connect(&workTimer_, &QTimer::timeout, this, &PdfViewerWidget::requestRenders);
    longPressTimer_.setSingleShot(true);
    longPressTimer_.setInterval(kLongPressMs);
    connect(&longPressTimer_, &QTimer::timeout, this, [this] {
        // The press is still pending only if the pointer has neither moved far enough to drag nor
        // been released. Setting Drag::none keeps later moves from starting a drag, and the
        // release to come must not count as a plain tap.
        if (drag_ != Drag::pending) return;
        drag_ = Drag::none;
        suppressNextRelease_ = true;
        deliverTap(PdfViewerTapKind::longPress, pressDocument_);
    });

    const auto onScrollBar = [this](QScrollBar* bar, bool horizontal) {
        connect(bar, &QScrollBar::valueChanged, this, [this, horizontal](int value) {
            // Bars hold whole numbers. Without this guard, syncing a scroll of 300.4 would set the
            // bar to 300, and its signal would write 300 back into scroll_. Only changes made by
            // the user pass.
            if (syncingScrollBars_) return;
            QPointF scroll = scroll_;
            (horizontal ? scroll.rx() : scroll.ry()) = value;
            setScroll(scroll);
        });
    };
    onScrollBar(horizontalScrollBar(), true);
    onScrollBar(verticalScrollBar(), false);

    connect(&engine_, &PdfRenderEngine::opened, this, &PdfViewerWidget::onOpened);
    connect(&engine_, &PdfRenderEngine::openFailed, this, &PdfViewerWidget::onOpenFailed);
    connect(&engine_, &PdfRenderEngine::rendered, this, &PdfViewerWidget::onRendered);
    connect(&engine_, &PdfRenderEngine::textBoxesReady, this, &PdfViewerWidget::onTextBoxes);
    connect(&engine_, &PdfRenderEngine::selectionReady, this, &PdfViewerWidget::onSelection);
    connect(&engine_, &PdfRenderEngine::searchProgress, this, &PdfViewerWidget::searchProgress);
    engine_.open(source_);
}

PdfViewerWidget::~PdfViewerWidget() { closeDocument(); }

PdfViewerPage PdfViewerWidget::page(int pageNumber) const {
    return PdfViewerPage(pageNumber, pages_.at(static_cast<std::size_t>(pageNumber - 1)));
}

// ---- opening ---------------------------------------------------------------------

void PdfViewerWidget::onOpened(const PdfOpenedDocument& document) {
    pages_ = document.pages;
    allowsCopy_ = document.allowsCopy;
    layout_ = PdfDocumentLayout(pages_, params_.margin);
    // Set before the signal so that listeners already find the document open. Readiness comes
    // after loadFinished, either right here or, if the view has no size yet, from the first
    // resizeEvent that gives it one.
    opened_ = true;
    emit loadFinished(true);
    becomeReadyIfSized();
}

void PdfViewerWidget::onOpenFailed() {
    failed_ = true;
    engine_.close();
    viewport()->update();
    emit loadFinished(false);
}

void PdfViewerWidget::becomeReadyIfSized() {
    // Called both on opening and on resizing, in whichever order they happen; ready_ makes it take
    // effect once per opened document.
    if (!opened_ || ready_ || viewport()->width() <= 0 || viewport()->height() <= 0) return;
    const PdfPageGeometry& first = pages_.front();
    const double pageWidth = first.displayedWidth() + 2 * params_.margin;
    // Fitted to the view without bars, less the vertical bar a taller layout brings
    // (the bars follow the new ranges only at the next layout pass).
    const QSize unbarred = maximumViewportSize();
    double viewWidth = unbarred.width();
    // The bar is foreseen by the height the layout would have at fitted width. In a view of 800 by
    // 600, a single page of 600 by 800 with margin 8 gives 816 * 800 / 616, about 1060, which is
    // above 600. With a bar 16 wide the page is then fitted to 784, a zoom of about 1.27.
    if (verticalScrollBarPolicy() == Qt::ScrollBarAlwaysOn ||
        (verticalScrollBarPolicy() == Qt::ScrollBarAsNeeded &&
         layout_.size().height() * viewWidth / pageWidth > unbarred.height())) {
        viewWidth -= style()->pixelMetric(QStyle::PM_ScrollBarExtent, nullptr, verticalScrollBar());
    }
    const double fitWidth = viewWidth / pageWidth;
    // The first page is the current one for the zoom limits.
    currentPage_ = 1;
    zoom_ = std::clamp(params_.initialZoom.value_or(fitWidth), gestureMinimumZoom(), maximumScale());
    // Cleared again so that updateCurrentPage sees a change and announces the first current page.
    currentPage_.reset();
    // Must come before setScroll, since viewChanged does nothing while the widget is not ready.
    ready_ = true;
    syncScrollBars();
    setScroll(QPointF(layout_.pageRect(0).left() * zoom_, layout_.pageRect(0).top() * zoom_) - contentOffset());
    // setScroll skips viewChanged when the position stays the same, so the current page is worked
    // out here as well.
    updateCurrentPage();
    placeOverlays(true);
    emit ready();
}

void PdfViewerWidget::closeDocument() {
    // The engine goes first, then a running move is stopped, which also resumes whoever awaits it.
    // Only after that are the pages and the layout dropped.
    engine_.close();
    if (scrollAnimation_) scrollAnimation_->stop();
    cache_.clear();
    textBoxes_.clear();
    pendingTap_.reset();
    for (auto& [index, layers] : overlays_) {
        // The widget pointer may already be null if the layer was deleted elsewhere; deleting null
        // does nothing.
        for (Overlay& overlay : layers) delete overlay.widget.data();
    }
    overlays_.clear();
    if (!selection_.isEmpty()) {
        selection_.clear();
        ++selectionId_;
    }
    const bool wasReady = ready_;
    opened_ = false;
    ready_ = false;
    pages_.clear();
    layout_ = PdfDocumentLayout();
    currentPage_.reset();
    viewport()->update();
    // Emitted last, so that listeners asking back find the closed state.
    if (wasReady) emit currentPageChanged();
}

// ---- geometry of the view --------------------------------------------------------

double PdfViewerWidget::minimumScale() const {
    if (!opened_) return 0;
    std::optional<QSizeF> current;
    // Before a page is current, the scale is worked out without a page size. becomeReadyIfSized
    // sets currentPage_ to 1 for a moment for this reason.
    if (currentPage_) current = pages_[static_cast<std::size_t>(*currentPage_ - 1)].displayedSize();
    return pdfViewerMinimumScale(QSizeF(viewport()->size()), current, layout_.size(), params_.margin);
}

// The lower limit for zooming. A fit scale above maxZoom is cut to it, since std::clamp needs a
// lower bound no greater than the upper one; a fit scale of 0, as before opening, falls back to
// minZoom.
double PdfViewerWidget::gestureMinimumZoom() const {
    if (!params_.fitScaleAsMinimum) return std::min(params_.minZoom, params_.maxZoom);
    const double fit = minimumScale();
    return fit > 0 ? std::min(fit, params_.maxZoom) : params_.minZoom;
}

QSizeF PdfViewerWidget::contentSize() const {
    if (!opened_) return {};
    const QSizeF laid = layout_.size() * zoom_;
    double height = laid.height();
    // Example: a layout 1000 high at zoom 2 takes 2000 pixels. With the last page starting at 600
    // and a view 900 high, 1200 + 900 = 2100 is used instead, so the furthest scroll is 1200,
    // exactly the last page's top.
    if (params_.lastPageToTop) {
        // Room below the end so that the last page's top can reach the view's top.
        height = std::max(height, layout_.pageRect(layout_.pageCount() - 1).top() * zoom_ + viewport()->height());
    }
    return {laid.width(), height};
}

QPointF PdfViewerWidget::contentOffset() const {
    // A document narrower or shorter than the view sits in its middle.
    const QSizeF content = contentSize();
    return {std::max(0.0, (viewport()->width() - content.width()) / 2),
            std::max(0.0, (viewport()->height() - content.height()) / 2)};
}

// On each axis either this or contentOffset is zero. In a view 1000 wide, content of 800 has an
// offset of 100 and no scroll, while content of 1300 has no offset and scrolls up to 300.
QPointF PdfViewerWidget::maximumScroll() const {
    const QSizeF content = contentSize();
    return {std::max(0.0, content.width() - viewport()->width()), std::max(0.0, content.height() - viewport()->height())};
}

// The inverse of toViewport; the two must change together. At zoom 2 with scroll 300 and no
// offset, viewport 100 is document (100 + 300) / 2 = 200, and back 200 * 2 - 300 = 100. zoom_ must
// not be zero.
QPointF PdfViewerWidget::toDocument(QPointF viewportPosition) const {
    return (viewportPosition - contentOffset() + scroll_) / zoom_;
}

QPointF PdfViewerWidget::toViewport(QPointF documentPosition) const {
    return documentPosition * zoom_ - scroll_ + contentOffset();
}

QPointF PdfViewerWidget::viewCenter() const { return toDocument(QPointF(viewport()->width(), viewport()->height()) / 2); }

QRectF PdfViewerWidget::visibleDocumentRect() const {
    return QRectF(toDocument(QPointF(0, 0)), toDocument(QPointF(viewport()->width(), viewport()->height())));
}

// Painting, overlays and partial updates take a page's place from here, so they agree to the
// device pixel.
QRectF PdfViewerWidget::pageArea(int pageNumber) const {
    const QRectF& rect = layout_.pageRect(pageNumber - 1);
    return snapToDevicePixels(QRectF(toViewport(rect.topLeft()), toViewport(rect.bottomRight())),
                              viewport()->devicePixelRatioF());
}

void PdfViewerWidget::setScroll(QPointF scroll) {
    const QPointF limit = maximumScroll();
    scroll = QPointF(std::clamp(scroll.x(), 0.0, limit.x()), std::clamp(scroll.y(), 0.0, limit.y()));
    if (scroll == scroll_) {
        // The bars may be off although the position is not. With a limit of 300.4 the bar's range
        // ends at 301; dragged there, the scroll is clamped to 300.4, and this puts the bar back
        // at 300.
        syncScrollBars();
        return;
    }
    scroll_ = scroll;
    syncScrollBars();
    viewChanged();
}

// Zooms so that documentPoint lies under viewportPoint, as far as the scroll limits allow. Callers
// zooming at the pointer must work out the document point with the old zoom, before this call.
void PdfViewerWidget::applyZoom(double zoom, QPointF documentPoint, QPointF viewportPoint) {
    zoom = std::clamp(zoom, gestureMinimumZoom(), maximumScale());
    // std::clamp passes NaN through, so it has to be caught here before it reaches zoom_.
    if (!std::isfinite(zoom) || zoom <= 0) return;
    const bool changed = zoom != zoom_;
    // The limits and the offset below depend on the zoom, so the new one has to be in place first.
    zoom_ = zoom;
    const QPointF limit = maximumScroll();
    const QPointF wanted = documentPoint * zoom_ + contentOffset() - viewportPoint;
    const QPointF scroll(std::clamp(wanted.x(), 0.0, limit.x()), std::clamp(wanted.y(), 0.0, limit.y()));
    if (!changed && scroll == scroll_) return;
    scroll_ = scroll;
    syncScrollBars();
    viewChanged();
}

void PdfViewerWidget::syncScrollBars() {
    const QPointF limit = maximumScroll();
    // While set, the valueChanged handlers ignore the bars: changing a range can also move the
    // value, and either would otherwise come back as a scroll by the user.
    syncingScrollBars_ = true;
    horizontalScrollBar()->setRange(0, static_cast<int>(std::ceil(limit.x())));
    horizontalScrollBar()->setPageStep(viewport()->width());
    horizontalScrollBar()->setSingleStep(20);
    horizontalScrollBar()->setValue(static_cast<int>(std::round(scroll_.x())));
    verticalScrollBar()->setRange(0, static_cast<int>(std::ceil(limit.y())));
    verticalScrollBar()->setPageStep(viewport()->height());
    verticalScrollBar()->setSingleStep(20);
    verticalScrollBar()->setValue(static_cast<int>(std::round(scroll_.y())));
    syncingScrollBars_ = false;
}

void PdfViewerWidget::scrollContentsBy(int, int) {
    // Scrolling is ours (setScroll): the scroll bars only report.
}

void PdfViewerWidget::viewChanged() {
    // Keeps scrolls and zooms that happen before the document is ready from asking for pages.
    if (!ready_) return;
    viewport()->update();
    updateCurrentPage();
    placeOverlays(false);
    scheduleWork();
    // Emitted after the current page and the overlays have been updated, so listeners see them
    // matching the new view.
    emit transformChanged();
}

void PdfViewerWidget::updateCurrentPage() {
    std::optional<int> current;
    const QRectF visible = visibleDocumentRect();
    if (const auto range = layout_.pagesIn(visible)) {
        // The page showing the most height wins. Starting from -1 accepts the first page even if
        // it shows nothing, and on a tie the upper page stays: with 300 of page 1 and 690 of page
        // 2 in view, page 2 is current.
        double best = -1;
        for (int index = range->first; index <= range->second; ++index) {
            const double shown = layout_.pageRect(index).intersected(visible).height();
            if (shown > best) {
                best = shown;
                current = index + 1;
            }
        }
    } else if (opened_ && layout_.pageCount() > 0) {
        // Between pages (only the margin in view): the page above, else the first.
        const auto below = layout_.pagesIn(QRectF(visible.left(), visible.top(), 1, layout_.size().height()));
        // below->first counts from 0, so read as a page number it already means the page above. If
        // the next page down has index 2, the result is page 2; index 0 is raised to page 1. With
        // nothing further down, it is the last page.
        current = below ? std::max(1, below->first) : layout_.pageCount();
    }
    if (current != currentPage_) {
        currentPage_ = current;
        emit currentPageChanged();
    }
}

// ---- moving ----------------------------------------------------------------------

namespace {

// Waits until a running animation leaves that state, which it does exactly once: it
// finishes, is stopped, or is destroyed (an animation destroyed while it runs stops
// first). Nothing after the wait may touch the animation's owner.
struct AnimationStopped {
    QAbstractAnimation* animation;
    // Kept in the awaiter because the handler has to disconnect itself before it resumes the
    // coroutine.
    QMetaObject::Connection connection;

    // An animation already stopped would send no further change of state, so waiting for one would
    // not end.
    bool await_ready() const { return animation->state() == QAbstractAnimation::Stopped; }
    void await_suspend(std::coroutine_handle<> handle) {
        connection = QObject::connect(animation, &QAbstractAnimation::stateChanged,
                                      [this, handle](QAbstractAnimation::State state) {
                                          if (state != QAbstractAnimation::Stopped) return;
                                          // The awaiter lives in the frame that the resume may end.
                                          QObject::disconnect(connection);
                                          handle.resume();
                                      });
    }
    void await_resume() const {}
};

}  // namespace


QCoro::Task<void> PdfViewerWidget::setZoom(QPointF documentPosition, double zoom) {
    // Done in one step without animation; the task is finished when it is returned.
    if (ready_) {
        applyZoom(zoom, documentPosition, QPointF(viewport()->width(), viewport()->height()) / 2);
    }
    co_return;
}

QCoro::Task<void> PdfViewerWidget::scrollTo(QPointF target, int durationMs) {
    // Stopping the earlier move resumes its waiting coroutine within this call, before the new
    // move begins. Two animations must not both drive setScroll.
    if (scrollAnimation_) scrollAnimation_->stop();
    if (durationMs <= 0) {
        setScroll(target);
        co_return;
    }
    auto* animation = new QVariantAnimation(this);
    scrollAnimation_ = animation;
    animation->setStartValue(scroll_);
    // The target may lie outside the scroll range; setScroll clamps each value on the way.
    animation->setEndValue(target);
    animation->setDuration(durationMs);
    animation->setEasingCurve(QEasingCurve::OutCubic);
    connect(animation, &QVariantAnimation::valueChanged, this,
            [this](const QVariant& value) { setScroll(value.toPointF()); });
    // The animation deletes itself once stopped, so nothing here frees it.
    animation->start(QAbstractAnimation::DeleteWhenStopped);
    // Completes when the movement has ended: when the animation reaches its end
    // (having set its end value), when another movement stops it, or when it goes
    // with the viewer. The caller resumes right there, not from a queued event, so
    // no movement is left suspended when no event loop runs after the viewer.
    co_await AnimationStopped{animation, {}};
}

QCoro::Task<void> PdfViewerWidget::goToPage(int pageNumber, PdfPageAnchor anchor, int durationMs) {
    if (!ready_ || pageNumber < 1 || pageNumber > pageCount()) co_return;
    const QRectF rect = layout_.pageRect(pageNumber - 1);
    QPointF target = scroll_;
    switch (anchor) {
        // contentOffset is added because toViewport adds it: this is the scroll at which the
        // corner maps to viewport 0, 0.
        case PdfPageAnchor::topLeft: target = rect.topLeft() * zoom_ + contentOffset(); break;
        case PdfPageAnchor::top: target.setY(rect.top() * zoom_ + contentOffset().y()); break;
        case PdfPageAnchor::all: {
            const QSizeF view(viewport()->size());
            // Example: for a page of 600 by 800 with margin 8 in a view of 800 by 600, the ratios
            // are 800 / 616 = 1.30 and 600 / 816 = 0.74, so 0.74 fits. A zoom of 1 goes down to
            // it, a zoom of 0.5 stays.
            const double fit = std::min(view.width() / (rect.width() + 2 * params_.margin),
                                        view.height() / (rect.height() + 2 * params_.margin));
            if (fit < zoom_) applyZoom(fit, rect.center(), QPointF(view.width(), view.height()) / 2);
            // Worked out after applyZoom, as both the zoom and the offset may have changed. The
            // zoom itself jumps; only the scroll is animated.
            target = rect.center() * zoom_ + contentOffset() - QPointF(view.width(), view.height()) / 2;
            break;
        }
    }
    auto moving = scrollTo(target, durationMs);
    co_await moving;
}

// Takes a 0-based page and a rectangle in page space. If the whole rectangle is already in view
// nothing moves; otherwise its centre is brought to the view's centre, or as near as the scroll
// limits let it.
QCoro::Task<void> PdfViewerWidget::ensureVisible(int pageIndex, const PdfPointRect& rect, int durationMs) {
    if (!ready_ || pageIndex < 0 || pageIndex >= pageCount()) co_return;
    const QRectF pageRect = layout_.pageRect(pageIndex);
    const QRectF inPage = page(pageIndex + 1).areaRectOfPageSpace(rect, pageRect.size());
    const QRectF documentRect = inPage.translated(pageRect.topLeft());
    if (visibleDocumentRect().contains(documentRect)) co_return;
    const QPointF target =
        documentRect.center() * zoom_ + contentOffset() - QPointF(viewport()->width(), viewport()->height()) / 2;
    auto moving = scrollTo(target, durationMs);
    co_await moving;
}

// ---- images ----------------------------------------------------------------------

void PdfViewerWidget::scheduleWork() {
    if (!workTimer_.isActive()) workTimer_.start();
}

void PdfViewerWidget::requestRenders() {
    if (!ready_) return;
    const QRectF visible = visibleDocumentRect();
    const auto range = layout_.pagesIn(visible);
    if (!range) {
        engine_.setRenderRequests({});
        return;
    }
    // One page beyond the visible ones on each side is kept as well, since those neighbours are
    // requested too.
    const int first = std::max(0, range->first - 1);
    const int last = std::min(pageCount() - 1, range->second + 1);
    if (keptPages_ != std::pair(first, last)) {
        cache_.keepPages(first, last);
        keptPages_ = std::pair(first, last);
        // Text of far pages is not needed for taps any more.
        std::erase_if(textBoxes_, [&](const auto& item) { return item.first < first - 4 || item.first > last + 4; });
    }

    const double scale = zoom_ * viewport()->devicePixelRatioF();
    std::vector<int> order;
    for (int index = range->first; index <= range->second; ++index) order.push_back(index);
    const QPointF centre = visible.center();
    // The page whose middle is nearest the middle of the view is asked for first; the stable sort
    // leaves equal distances in page order.
    std::stable_sort(order.begin(), order.end(), [&](int a, int b) {
        return std::abs(layout_.pageRect(a).center().y() - centre.y()) <
               std::abs(layout_.pageRect(b).center().y() - centre.y());
    });

    std::vector<PdfRenderRequest> requests;
    const auto want = [&](const PdfRenderRequest& request) {
        // Images already cached are left out, so a view that only scrolled a little asks for
        // little.
        if (!cache_.contains(request)) requests.push_back(request);
    };
    const auto wantPage = [&](int index, bool visibleOnly) {
        const PdfPageGeometry& geometry = pages_[static_cast<std::size_t>(index)];
        const QSize full = PdfRenderSession::pagePixelSize(geometry, scale);
        // The product is taken in 64 bits, as at high zoom it can pass the range of int.
        if (qint64(full.width()) * full.height() <= kWholePagePixels) {
            want({index, scale, QRect()});
            return;
        }
        // Neighbours come here with visibleOnly false: too large for a single image and with no
        // part on screen, they get no tiles.
        if (!visibleOnly) return;
        // Tiles of the part on screen, in the page's pixels.
        const QRectF rect = layout_.pageRect(index);
        const QRectF shown = rect.intersected(visible).translated(-rect.topLeft());
        const double px = full.width() / rect.width();
        const double py = full.height() / rect.height();
        const int x0 = std::max(0, int(shown.left() * px) / kTileSize);
        // The cap keeps a right edge that falls exactly on a tile boundary from naming an empty
        // tile. For a page 2048 pixels wide, 2048 / 1024 gives 2, but the last column is 2047 /
        // 1024 = 1.
        const int x1 = std::min((full.width() - 1) / kTileSize, int(shown.right() * px) / kTileSize);
        const int y0 = std::max(0, int(shown.top() * py) / kTileSize);
        const int y1 = std::min((full.height() - 1) / kTileSize, int(shown.bottom() * py) / kTileSize);
        for (int ty = y0; ty <= y1; ++ty) {
            for (int tx = x0; tx <= x1; ++tx) {
                // Tiles at the right and bottom edges are cut to the page: at 3000 pixels wide the
                // third one covers 2048 to 2999, 952 pixels. Tiles start at multiples of kTileSize
                // and not at the view's edge, so scrolling asks for the same ones and finds them
                // cached.
                want({index, scale, QRect(tx * kTileSize, ty * kTileSize, kTileSize, kTileSize)
                                        .intersected(QRect(QPoint(0, 0), full))});
            }
        }
    };
    for (int index : order) wantPage(index, true);
    // The neighbours next, so that a short scroll finds them drawn.
    if (range->second + 1 < pageCount()) wantPage(range->second + 1, false);
    if (range->first - 1 >= 0) wantPage(range->first - 1, false);
    engine_.setRenderRequests(std::move(requests));
}

void PdfViewerWidget::onRendered(const PdfRenderRequest& request, const QImage& image) {
    if (!ready_ || image.isNull()) return;
    // Only pages still near the screen are kept.
    if (keptPages_ && (request.pageIndex < keptPages_->first || request.pageIndex > keptPages_->second)) return;
    cache_.insert(request, image);
    // One pixel more on each side takes in the page edge line painted around the area.
    viewport()->update(pageArea(request.pageIndex + 1).toAlignedRect().adjusted(-1, -1, 1, 1));
}

void PdfViewerWidget::repaintPages() { viewport()->update(); }

bool PdfViewerWidget::isPageDrawn(int pageNumber) {
    if (!ready_ || pageNumber < 1 || pageNumber > pageCount()) return false;
    const double scale = zoom_ * viewport()->devicePixelRatioF();
    const QRectF area = pageArea(pageNumber).intersected(QRectF(viewport()->rect()));
    if (area.isEmpty()) return false;
    // Every part of the page on screen is covered by an image of this zoom.
    QRegion missing(area.toAlignedRect());
    const QRectF full = pageArea(pageNumber);
    for (const auto* entry : cache_.imagesOf(pageNumber - 1)) {
        // Scales are compared exactly. This works because requests carry the result of the same
        // product of zoom and pixel ratio.
        if (entry->request.scale != scale) continue;
        missing -= targetOf(entry->request, pages_[static_cast<std::size_t>(pageNumber - 1)], full).toAlignedRect();
    }
    return missing.isEmpty();
}

// ---- painting --------------------------------------------------------------------

void PdfViewerWidget::paintEvent(QPaintEvent*) {
    QPainter painter(viewport());
    // Fills the whole viewport even before the document is ready, as WA_OpaquePaintEvent makes Qt
    // skip clearing it.
    painter.fillRect(viewport()->rect(), kBackground);
    if (!ready_) return;
    const auto range = layout_.pagesIn(visibleDocumentRect());
    if (!range) return;
    const double scale = zoom_ * viewport()->devicePixelRatioF();
    for (int index = range->first; index <= range->second; ++index) {
        const PdfViewerPage shown = page(index + 1);
        const QRectF area = pageArea(index + 1);
        // Drawn before the clip is set, because the line lies one pixel outside the page's area.
        painter.fillRect(area.adjusted(-1, -1, 1, 1), kPageEdge);
        painter.fillRect(area, Qt::white);
        painter.save();
        painter.setClipRect(area);
        const std::vector<const PdfPageImageCache::Entry*> images = cache_.imagesOf(index);
        // Images of another zoom stand in, stretched, until this zoom's arrive.
        painter.setRenderHint(QPainter::SmoothPixmapTransform, true);
        // Images of other zooms go first, so that the sharp ones of this zoom, drawn in the second
        // pass, cover them wherever they have arrived.
        for (const auto* entry : images) {
            if (entry->request.scale != scale) {
                painter.drawImage(targetOf(entry->request, shown.geometry(), area), entry->image);
            }
        }
        painter.setRenderHint(QPainter::SmoothPixmapTransform, false);
        for (const auto* entry : images) {
            if (entry->request.scale == scale) {
                painter.drawImage(targetOf(entry->request, shown.geometry(), area), entry->image);
            }
        }
        for (const PdfPagePainter& paint : params_.pagePainters) {
            if (paint) paint(painter, area, shown);
        }
        // Selection goes over what the page painters drew. Its colour is translucent, so the text
        // stays readable.
        for (const PdfTextRange& range : selection_) {
            if (range.pageIndex != index) continue;
            for (const PdfPointRect& rect : range.rects) {
                painter.fillRect(shown.areaRectOfPageSpace(rect, area.size()).translated(area.topLeft()), kSelection);
            }
        }
        painter.restore();
    }
}

// ---- overlays --------------------------------------------------------------------

void PdfViewerWidget::updateOverlays() { placeOverlays(true); }

void PdfViewerWidget::placeOverlays(bool rebuild) {
    // With rebuild false, pages that already have an entry only get their layers moved; the
    // builder is asked just for pages new on screen. With rebuild true it is asked for every
    // visible page, and widgets whose key it still names are kept.
    if (!ready_ || !params_.overlays) return;
    const auto range = layout_.pagesIn(visibleDocumentRect());
    // Pages that left the screen lose their layers.
    for (auto it = overlays_.begin(); it != overlays_.end();) {
        if (!range || it->first < range->first || it->first > range->second) {
            for (Overlay& overlay : it->second) delete overlay.widget.data();
            it = overlays_.erase(it);
        } else {
            ++it;
        }
    }
    if (!range) return;
    for (int index = range->first; index <= range->second; ++index) {
        const QRectF area = pageArea(index + 1);
        const auto existing = overlays_.find(index);
        if (rebuild || existing == overlays_.end()) {
            std::vector<Overlay> previous;
            if (existing != overlays_.end()) previous = std::move(existing->second);
            std::vector<Overlay> layers;
            for (PdfPageOverlayLayer& layer : params_.overlays(area, page(index + 1))) {
                const auto kept = std::find_if(previous.begin(), previous.end(), [&](const Overlay& overlay) {
                    return overlay.key == layer.key && overlay.widget;
                });
                if (kept != previous.end()) {
                    layers.push_back(std::move(*kept));
                    // Taken out of the old list so that the loop below does not delete a widget
                    // that is still in use.
                    previous.erase(kept);
                } else if (layer.create) {
                    QWidget* widget = layer.create();
                    if (!widget) continue;
                    widget->setParent(viewport());
                    widget->show();
                    layers.push_back({layer.key, widget});
                }
            }
            for (Overlay& overlay : previous) delete overlay.widget.data();
            // Stored even when empty, so a page without layers is not put to the builder again at
            // each scroll.
            overlays_[index] = std::move(layers);
        }
        for (Overlay& overlay : overlays_[index]) {
            if (!overlay.widget) continue;
            overlay.widget->setGeometry(area.toAlignedRect());
            // Raising them in the builder's order leaves the last layer on top.
            overlay.widget->raise();
        }
    }
}

// ---- text under points -----------------------------------------------------------

std::optional<std::pair<int, QPointF>> PdfViewerWidget::pageSpacePoint(QPointF documentPoint, bool nearest) const {
    // Gives the 0-based page and the point in page space. With nearest, a point off the pages is
    // taken to a nearby one and clamped to its edge; without it, such a point gives none.
    if (!opened_ || layout_.pageCount() == 0) return std::nullopt;
    std::optional<int> index = layout_.pageAt(documentPoint);
    if (!index && nearest) {
        // The page whose column span is closest, for a drag that left the pages.
        const auto below = layout_.pagesIn(QRectF(-1e9, documentPoint.y(), 2e9, layout_.size().height()));
        index = below ? below->first : layout_.pageCount() - 1;
        // The point may lie in the gap between two pages. With one ending at 100 and the next
        // starting at 108, y 102 is 2 from the upper and 6 from the lower, so the upper is taken.
        // Beside a page the right-hand side is negative or zero, and that page stays chosen.
        if (below && below->first > 0 && documentPoint.y() - layout_.pageRect(below->first - 1).bottom() <
                                              layout_.pageRect(below->first).top() - documentPoint.y()) {
            index = below->first - 1;
        }
    }
    if (!index) return std::nullopt;
    const QRectF rect = layout_.pageRect(*index);
    const QPointF local(std::clamp(documentPoint.x() - rect.left(), 0.0, rect.width()),
                        std::clamp(documentPoint.y() - rect.top(), 0.0, rect.height()));
    const PdfViewerPage shown = page(*index + 1);
    const QPointF cropRelative = shown.toPdfPoint(local, rect.size());
    // toPdfPoint counts from the crop box's corner, while text boxes and selection points are in
    // page space, so the corner is added back.
    return std::pair(*index, cropRelative + QPointF(shown.geometry().cropLeft, shown.geometry().cropBottom));
}

bool PdfViewerWidget::textUnder(int pageIndex, QPointF pageSpace) const {
    const auto found = textBoxes_.find(pageIndex);
    // Text not yet fetched counts as no text; deliverTap therefore waits for the boxes before it
    // asks.
    if (found == textBoxes_.end()) return false;
    return std::any_of(found->second.begin(), found->second.end(), [&](const PdfPointRect& box) {
        return pageSpace.x() >= box.left && pageSpace.x() <= box.right && pageSpace.y() >= box.bottom &&
               pageSpace.y() <= box.top;
    });
}

void PdfViewerWidget::onTextBoxes(int pageIndex, const QList<PdfPointRect>& boxes) {
    if (!ready_) return;
    // Stored before the waiting tap is delivered, or deliverTap would find no entry and ask for
    // the text again. An empty list is stored too, so a page without text counts as answered.
    textBoxes_[pageIndex] = boxes;
    if (pendingTap_ && pendingTap_->pageIndex == pageIndex) {
        const PendingTap tap = *pendingTap_;
        pendingTap_.reset();
        deliverTap(tap.kind, tap.documentPosition);
    }
}

void PdfViewerWidget::deliverTap(PdfViewerTapKind kind, QPointF documentPosition) {
    if (!ready_) return;
    PdfViewerTap tap{kind, documentPosition, false};
    if (const auto hit = pageSpacePoint(documentPosition, false)) {
        // Waiting makes sense only with a handler that can read onText. There is room for one
        // waiting tap: a later one that also has to wait replaces it.
        if (params_.onTap && !textBoxes_.count(hit->first)) {
            // The page's text is asked for once; the tap follows when it comes.
            pendingTap_ = PendingTap{kind, documentPosition, hit->first};
            engine_.requestTextBoxes(hit->first);
            return;
        }
        tap.onText = textUnder(hit->first, hit->second);
    }
    // Without a handler no tap is consumed, so a plain tap clears the selection.
    const bool consumed = params_.onTap && params_.onTap(tap);
    if (!consumed && kind == PdfViewerTapKind::plain) clearSelection();
}

// ---- selection -------------------------------------------------------------------

void PdfViewerWidget::selectBetween(QPointF documentFrom, QPointF documentTo) {
    if (!ready_ || !selectionAllowed()) return;
    requestSelection(documentFrom, documentTo);
}

void PdfViewerWidget::requestSelection(QPointF documentFrom, QPointF documentTo) {
    auto from = pageSpacePoint(documentFrom, true);
    auto to = pageSpacePoint(documentTo, true);
    if (!from || !to) return;
    // Puts the pages in document order for a drag upwards. Both ends on the same page keep the
    // order of the drag.
    if (from->first > to->first) std::swap(from, to);
    std::vector<PdfSelectionSpan> spans;
    if (from->first == to->first) {
        spans.push_back({from->first, from->second, to->second});
    } else {
        // An end left empty marks the side on which the selection goes on past the page. From page
        // index 2 to 4 this gives 2 from the start point on, 3 with both ends open, and 4 up to
        // the end point.
        spans.push_back({from->first, from->second, std::nullopt});
        for (int index = from->first + 1; index < to->first; ++index) spans.push_back({index, std::nullopt, std::nullopt});
        spans.push_back({to->first, std::nullopt, to->second});
    }
    // The number is raised with each request, so during a drag only the answer to the latest one
    // is taken by onSelection.
    engine_.requestSelection(++selectionId_, std::move(spans));
}

void PdfViewerWidget::onSelection(quint64 id, const QList<PdfTextRange>& ranges) {
    // A later request or a clearing won.
    if (id != selectionId_ || !ready_) return;
    if (ranges.isEmpty() && selection_.isEmpty()) return;
    selection_ = ranges;
    viewport()->update();
    emit selectionChanged();
}

void PdfViewerWidget::clearSelection() {
    // Raised even when nothing is selected, since an answer still on its way would otherwise bring
    // a selection back after the clearing.
    ++selectionId_;
    if (selection_.isEmpty()) return;
    selection_.clear();
    viewport()->update();
    emit selectionChanged();
}

QString PdfViewerWidget::selectedText() const {
    QStringList texts;
    for (const PdfTextRange& range : selection_) texts.push_back(range.text);
    return texts.join(QLatin1Char('\n'));
}

void PdfViewerWidget::copySelection() const {
    if (!allowsCopy_ || selection_.isEmpty()) return;
    QApplication::clipboard()->setText(selectedText());
}

void PdfViewerWidget::startTextSearch(quint64 generation, const QString& text) {
    engine_.startSearch(generation, text);
}

// ---- input -----------------------------------------------------------------------

bool PdfViewerWidget::viewportEvent(QEvent* event) {
    if (event->type() == QEvent::NativeGesture && ready_) {
        auto* gesture = static_cast<QNativeGestureEvent*>(event);
        if (gesture->gestureType() == Qt::ZoomNativeGesture) {
            const QPointF at = gesture->position();
            // The gesture's value is a relative change: 0.05 zooms in by 5 percent. The document
            // point is worked out with the old zoom, as applyZoom needs it.
            applyZoom(zoom_ * (1 + gesture->value()), toDocument(at), at);
            return true;
        }
    }
    return QAbstractScrollArea::viewportEvent(event);
}

void PdfViewerWidget::resizeEvent(QResizeEvent* event) {
    QAbstractScrollArea::resizeEvent(event);
    if (!ready_) {
        becomeReadyIfSized();
        return;
    }
    syncScrollBars();
    // Clamps the old position to the new limits. It does nothing further if the position still
    // holds, so viewChanged is called explicitly: a resize shows other parts of the document and
    // may shift contentOffset even then.
    setScroll(scroll_);
    viewChanged();
}

void PdfViewerWidget::mousePressEvent(QMouseEvent* event) {
    if (!ready_) return;
    setFocus(Qt::MouseFocusReason);
    suppressNextRelease_ = false;
    pressViewport_ = event->position();
    lastDragViewport_ = pressViewport_;
    // Kept in document coordinates, so a selection stays anchored to its text while the view
    // scrolls under the pointer.
    pressDocument_ = toDocument(pressViewport_);
    if (event->button() == Qt::RightButton) {
        drag_ = Drag::none;
        deliverTap(PdfViewerTapKind::secondary, pressDocument_);
        return;
    }
    if (event->button() == Qt::MiddleButton) {
        drag_ = params_.panning ? Drag::pan : Drag::none;
        if (drag_ == Drag::pan) viewport()->setCursor(Qt::ClosedHandCursor);
        return;
    }
    if (event->button() != Qt::LeftButton) return;
    drag_ = Drag::pending;
    longPressTimer_.start();
}

void PdfViewerWidget::mouseMoveEvent(QMouseEvent* event) {
    if (!ready_) return;
    const QPointF at = event->position();
    // Below Qt's drag distance the press stays pending and can still become a tap or a long press.
    // Past it, a press on a page selects if that is allowed; otherwise the drag pans, or does
    // nothing when panning is off.
    if (drag_ == Drag::pending && (at - pressViewport_).manhattanLength() >= QApplication::startDragDistance()) {
        longPressTimer_.stop();
        if (selectionAllowed() && layout_.pageAt(pressDocument_)) {
            drag_ = Drag::select;
        } else if (params_.panning) {
            drag_ = Drag::pan;
            viewport()->setCursor(Qt::ClosedHandCursor);
        } else {
            drag_ = Drag::none;
        }
    }
    if (drag_ == Drag::pan) {
        // Moved by the step since the last event: the pointer going 10 right lowers the scroll by
        // 10, so the page follows the hand.
        setScroll(scroll_ - (at - lastDragViewport_));
    } else if (drag_ == Drag::select) {
        // Near the edges the view follows the pointer.
        const double dy = at.y() < 0 ? at.y() : std::max(0.0, at.y() - viewport()->height());
        if (dy != 0) setScroll(scroll_ + QPointF(0, dy));
        requestSelection(pressDocument_, toDocument(at));
    } else if (drag_ == Drag::none && event->buttons() == Qt::NoButton && selectionAllowed()) {
        const auto hit = pageSpacePoint(toDocument(at), false);
        // The text boxes come later by signal; until then textUnder says no and the arrow is
        // shown.
        if (hit && !textBoxes_.count(hit->first)) engine_.requestTextBoxes(hit->first);
        viewport()->setCursor(hit && textUnder(hit->first, hit->second) ? Qt::IBeamCursor : Qt::ArrowCursor);
    }
    lastDragViewport_ = at;
}

void PdfViewerWidget::mouseReleaseEvent(QMouseEvent* event) {
    if (!ready_) return;
    longPressTimer_.stop();
    // Reset before a tap is delivered, so the handler runs with no drag in progress.
    const Drag drag = drag_;
    drag_ = Drag::none;
    if (drag == Drag::pan) viewport()->setCursor(Qt::ArrowCursor);
    if (suppressNextRelease_) {
        suppressNextRelease_ = false;
        return;
    }
    if (drag == Drag::pending && event->button() == Qt::LeftButton) deliverTap(PdfViewerTapKind::plain, pressDocument_);
}

void PdfViewerWidget::mouseDoubleClickEvent(QMouseEvent* event) {
    if (!ready_ || event->button() != Qt::LeftButton) return;
    // The second press of a double click is no plain tap of its own.
    drag_ = Drag::none;
    // Qt sends this event in place of the second press, so the release that follows must be
    // swallowed here. The first press and release have already gone out as a plain tap.
    suppressNextRelease_ = true;
    deliverTap(PdfViewerTapKind::doubleTap, toDocument(event->position()));
}

void PdfViewerWidget::wheelEvent(QWheelEvent* event) {
    if (!ready_) return;
    const QPoint angle = event->angleDelta();
    if (event->modifiers() & Qt::ControlModifier) {
        // One notch of the wheel zooms by about a fifth.
        const double factor = std::pow(2.0, angle.y() / (120.0 * 4));
        // An angle of 120 gives 2 to the power 0.25, about 1.19, and -120 about 0.84, so a notch
        // forth and one back cancel out and four notches double the zoom.
        const QPointF at = event->position();
        applyZoom(zoom_ * factor, toDocument(at), at);
        event->accept();
        return;
    }
    // Exact pixel distances are used where the device gives them. Otherwise a notch of 120 becomes
    // 120 / 120 * 3 * 20 = 60 pixels, three single steps of the scroll bars.
    QPointF delta = event->pixelDelta().isNull() ? QPointF(angle) / 120.0 * 3 * 20 : QPointF(event->pixelDelta());
    if (event->modifiers() & Qt::ShiftModifier) delta = QPointF(delta.y(), delta.x());
    if (!params_.panning) delta.setX(0);
    setScroll(scroll_ - delta);
    event->accept();
}

void PdfViewerWidget::keyPressEvent(QKeyEvent* event) {
    if (params_.keysDeclined && params_.keysDeclined()) {
        // An ignored key event goes on to the parent widget, where it can still be handled.
        event->ignore();
        return;
    }
    if (!ready_) {
        QAbstractScrollArea::keyPressEvent(event);
        return;
    }
    if (event->matches(QKeySequence::Copy)) {
        copySelection();
        return;
    }
    // A page step leaves two key steps of the old view visible: 720 in a view 800 high. The lower
    // bound of 1 keeps a very low view moving the right way.
    const double page = std::max(1.0, viewport()->height() - 2.0 * kKeyScrollStep);
    switch (event->key()) {
        case Qt::Key_Down: setScroll(scroll_ + QPointF(0, kKeyScrollStep)); return;
        case Qt::Key_Up: setScroll(scroll_ - QPointF(0, kKeyScrollStep)); return;
        case Qt::Key_Right: setScroll(scroll_ + QPointF(kKeyScrollStep, 0)); return;
        case Qt::Key_Left: setScroll(scroll_ - QPointF(kKeyScrollStep, 0)); return;
        case Qt::Key_PageDown: setScroll(scroll_ + QPointF(0, page)); return;
        case Qt::Key_PageUp: setScroll(scroll_ - QPointF(0, page)); return;
        case Qt::Key_Space:
            setScroll(scroll_ + QPointF(0, event->modifiers() & Qt::ShiftModifier ? -page : page));
            return;
        case Qt::Key_Home: {
            // With a duration of 0 the move is complete before goToPage returns, so the task needs
            // no awaiting.
            auto moving = goToPage(1, PdfPageAnchor::topLeft, 0);
            return;
        }
        case Qt::Key_End: {
            auto moving = goToPage(pageCount(), PdfPageAnchor::topLeft, 0);
            return;
        }
        default: QAbstractScrollArea::keyPressEvent(event);
    }
}

}  // namespace quorvel
