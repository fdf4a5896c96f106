/*
 * Drives one viewer component for the reader. viewer() gives it settings and callbacks, and the
 * signals connected in the constructor come back into handlers that refresh cached facts and end
 * in _notify, which posts `changed`. The ready signal is the turning point: it brings the searcher
 * and the page count, starts the zoom or the restored view, and runs a query typed earlier; until
 * then the zoom, page and match calls have nothing to answer. Disposal sets a flag that handlers,
 * queries and viewer callbacks test, and the zoom and restore coroutines test it again after their
 * first await.
 */
#include "app/pdf/pdf_reader_adapter.h"

#include <QTimer>
#include <algorithm>
#include <cmath>

#include "app/viewer/pdf_document_source.h"

namespace quorvel {

// Keeps the order of the input. The strict comparisons drop a rectangle with left 10 and right 10,
// and one with a NaN edge too, so the result can be empty and callers must check for that.
QList<PdfMarkRect> pdfMarkRects(const QList<PdfPointRect>& rects) {
    QList<PdfMarkRect> marks;
    for (const PdfPointRect& rect : rects) {
        if (rect.right > rect.left && rect.top > rect.bottom) marks.push_back({rect.left, rect.bottom, rect.right, rect.top});
    }
    return marks;
}

PdfReaderAdapter::PdfReaderAdapter(PdfReaderAdapterOptions options, std::unique_ptr<IPdfViewer> controller,
                                   QObject* parent)
    : QObject(parent),
      controller_(controller ? std::move(controller) : std::make_unique<PdfViewerController>()),
      restoreView_(options.restoreView),
      fitPageOnRestore_(options.fitPageOnRestore) {
    connect(controller_.get(), &IPdfViewer::loadFinished, this, &PdfReaderAdapter::_onLoadFinished);
    connect(controller_.get(), &IPdfViewer::ready, this, &PdfReaderAdapter::_onViewerReady);
    connect(controller_.get(), &IPdfViewer::currentPageChanged, this, &PdfReaderAdapter::_onPageChanged);
    // The selection is not cached here: listeners are told, then read it from the controller
    // through hasSelectedText and its companions.
    connect(controller_.get(), &IPdfViewer::selectionChanged, this, &PdfReaderAdapter::_notify);
    connect(controller_.get(), &IPdfViewer::transformChanged, this, &PdfReaderAdapter::_onTransformChanged);
}

// Releases the searcher while its controller still exists; does nothing if the owner has disposed
// the adapter already.
PdfReaderAdapter::~PdfReaderAdapter() { dispose(); }

QWidget* PdfReaderAdapter::viewer(const QString& path, TapHandler onTap, PdfPageOverlaysBuilder overlays,
                                  std::function<bool()> textMode, QWidget* parent) {
    // The viewer may outlive the adapter by a frame (the document page disposes a
    // replaced adapter after the next frame): its callbacks check the adapter first.
    QPointer<PdfReaderAdapter> self(this);
    PdfViewerParams params;
    params.margin = 8;
    params.minZoom = 0.1;
    params.maxZoom = kMaximumZoom;
    params.fitScaleAsMinimum = true;
    params.initialZoom = kInitialZoom;
    params.lastPageToTop = true;
    params.textSelection = true;
    params.panning = true;
    // A dead or disposed adapter answers false, so the tap counts as not consumed.
    params.onTap = [self, onTap = std::move(onTap)](const PdfViewerTap& tap) {
        return self && !self->disposed_ && self->_handleTap(tap, onTap);
    };
    params.overlays = std::move(overlays);
    // searcher_ is looked up at each painting, not captured, because _onViewerReady replaces it
    // and a kept pointer would dangle.
    params.pagePainters.push_back([self](QPainter& painter, const QRectF& area, const PdfViewerPage& page) {
        if (self && !self->disposed_ && self->searcher_) self->searcher_->paintPageMatches(painter, area, page);
    });
    params.keysDeclined = std::move(textMode);
    return controller_->createViewer(PdfDocumentSource::file(path), std::move(params), parent);
}

// ---- viewer events ---------------------------------------------------------------

void PdfReaderAdapter::_notify() {
    if (disposed_) return;
    // With `this` as context, Qt drops the call if the adapter is destroyed first; the second test
    // of disposed_ covers a dispose between posting and delivery.
    QTimer::singleShot(0, this, [this] {
        if (!disposed_) emit changed();
    });
}

void PdfReaderAdapter::_onLoadFinished(bool success) {
    // Success needs no work here, since the facts are read when the viewer is ready. A failure
    // makes isLoaded false even if a page count from before remains.
    if (disposed_ || success) return;
    loadFailed_ = true;
    _notify();
}

void PdfReaderAdapter::_onViewerReady() {
    if (disposed_) return;
    // Ready can come more than once; the previous searcher is disconnected and dropped before a
    // new one is made.
    if (searcher_) {
        disconnect(searcher_.get(), nullptr, this, nullptr);
        searcher_.reset();
    }
    searcher_ = controller_->createSearcher();
    connect(searcher_.get(), &IPdfTextSearcher::changed, this, &PdfReaderAdapter::_notify);

    // These facts come before the zoom work: _restorePreviousView clamps to pageCount_, and
    // _roundedZoomPercent gives none unless isLoaded is true.
    loadFailed_ = false;
    pageCount_ = controller_->pageCount();
    currentPageNumber_ = controller_->currentPageNumber();
    if (restoreView_) {
        // The coroutine starts running at once, and dropping its task does not cancel it; _stale
        // guards what is left after a suspension.
        auto restoring = _restorePreviousView();
    } else {
        auto zooming = _ensureDesktopInitialZoom();
    }
    // The baseline against which _onTransformChanged compares.
    lastZoomPercent_ = _roundedZoomPercent();
    if (!searchQuery_.isEmpty()) {
        // Over a reloaded file the search goes on from the page restored, which stays
        // in view: a reload (a turned page, an edit) keeps the page and zoom.
        if (restoreView_) {
            // A file that shrank from 12 pages to 9 turns a saved page 12 into 9. The inner max
            // keeps the upper bound at 1 or more, as std::clamp needs low <= high.
            const int page = std::clamp(restoreView_->pageNumber, 1, std::max(1, *pageCount_));
            searcher_->resumeTextSearch(searchQuery_, page);
        } else {
            searcher_->startTextSearch(searchQuery_);
        }
    }
    _notify();
}

void PdfReaderAdapter::_onPageChanged() {
    if (disposed_) return;
    currentPageNumber_ = controller_->currentPageNumber();
    _notify();
}

void PdfReaderAdapter::_onTransformChanged() {
    if (disposed_) return;
    const std::optional<int> percent = _roundedZoomPercent();
    // Only a change of the whole percent is announced: from zoom 1.502 to 1.504 both round to 150
    // and stay silent, while 1.506 gives 151 and notifies.
    if (percent == lastZoomPercent_) return;
    lastZoomPercent_ = percent;
    _notify();
}

// Static because `this` may be gone after an await. The pointer is tested first, before any member
// is read, so callers run this before touching members again.
bool PdfReaderAdapter::_stale(const QPointer<PdfReaderAdapter>& self) {
    return !self || self->disposed_ || !self->controller_->isReady();
}

// ---- zoom ------------------------------------------------------------------------

std::optional<double> PdfReaderAdapter::zoomPercent() const {
    if (disposed_ || !isLoaded() || !controller_->isReady()) return std::nullopt;
    const double zoom = controller_->zoom();
    // Also protects _roundedZoomPercent, where casting a NaN or an infinity to int would be
    // undefined.
    if (!std::isfinite(zoom) || zoom <= 0) return std::nullopt;
    return zoom * 100;
}

std::optional<int> PdfReaderAdapter::_roundedZoomPercent() const {
    const std::optional<double> percent = zoomPercent();
    // std::round takes halves away from zero.
    return percent ? std::optional<int>(static_cast<int>(std::round(*percent))) : std::nullopt;
}

QCoro::Task<void> PdfReaderAdapter::_ensureDesktopInitialZoom() {
    QPointer<PdfReaderAdapter> self(this);
    if (_stale(self)) co_return;
    // A zoom within 0.001 of the initial one, such as 2.0005, is left alone, and the view is not
    // moved either.
    if (std::abs(controller_->zoom() - kInitialZoom) < 0.001) co_return;
    auto zooming = controller_->setZoom(controller_->viewCenter(), kInitialZoom);
    co_await zooming;
    if (_stale(self)) co_return;
    // Asked again after the await, because zooming about the view's centre can change which page
    // is current.
    const int page = controller_->currentPageNumber().value_or(1);
    auto moving = controller_->goToPage(page, PdfPageAnchor::topLeft, 0);
    co_await moving;
}

QCoro::Task<void> PdfReaderAdapter::_restorePreviousView() {
    QPointer<PdfReaderAdapter> self(this);
    if (_stale(self) || !restoreView_) co_return;
    // The copy lives in the coroutine's frame, so the page used after the suspension is the one
    // saved with this zoom.
    const PdfReaderViewState saved = *restoreView_;
    // A saved zoom of 9.5 comes back as 8; the lower bound is the viewer's current minimum scale.
    const double zoom = std::clamp(saved.zoom, controller_->minimumScale(), kMaximumZoom);
    auto zooming = controller_->setZoom(controller_->viewCenter(), zoom);
    co_await zooming;
    if (_stale(self)) co_return;
    // The page comes after the zoom, which pivots on the view's centre and would shift a page
    // already placed.
    const int page = std::clamp(saved.pageNumber, 1, std::max(1, pageCount_.value_or(1)));
    auto moving =
        controller_->goToPage(page, fitPageOnRestore_ ? PdfPageAnchor::all : PdfPageAnchor::topLeft, 0);
    co_await moving;
}

QCoro::Task<void> PdfReaderAdapter::zoomIn() {
    auto zooming = _zoomByPercentagePoints(kZoomStepPercent);
    co_await zooming;
}

QCoro::Task<void> PdfReaderAdapter::zoomOut() {
    auto zooming = _zoomByPercentagePoints(-kZoomStepPercent);
    co_await zooming;
}

QCoro::Task<void> PdfReaderAdapter::_zoomByPercentagePoints(int step) {
    // None here also covers a disposed adapter, a failed load and a viewer that is not ready, so
    // no other guard is needed.
    const std::optional<int> percent = _roundedZoomPercent();
    if (!percent) co_return;
    // Steps start from the rounded percent: zoom 1.333 reads as 133 and one step in gives 1.43.
    // Near the limit, 795 + 10 gives 8.05, clamped to 8.
    const double target = std::clamp((*percent + step) / 100.0, controller_->minimumScale(), kMaximumZoom);
    // At a limit the clamped target equals the present zoom, so the viewer is not asked to move.
    if (std::abs(target - controller_->zoom()) < 0.0001) co_return;
    auto zooming = controller_->setZoom(controller_->viewCenter(), target);
    co_await zooming;
}

// ---- view and pages --------------------------------------------------------------

std::optional<PdfReaderViewState> PdfReaderAdapter::viewState() const {
    if (disposed_ || !isLoaded() || !controller_->isReady()) return std::nullopt;
    // Read from the controller, not from the cached currentPageNumber_, so page and zoom belong to
    // the same moment.
    const std::optional<int> page = controller_->currentPageNumber();
    const double zoom = controller_->zoom();
    if (!page || !std::isfinite(zoom) || zoom <= 0) return std::nullopt;
    return PdfReaderViewState{*page, zoom};
}

std::optional<QSizeF> PdfReaderAdapter::currentPageSize() const {
    // isLoaded guarantees that pageCount_ has a value for the range test below.
    if (disposed_ || !isLoaded() || !currentPageNumber_) return std::nullopt;
    if (*currentPageNumber_ < 1 || *currentPageNumber_ > *pageCount_) return std::nullopt;
    const std::optional<PdfViewerPage> page = controller_->page(*currentPageNumber_);
    if (!page) return std::nullopt;
    return QSizeF(page->width(), page->height());
}

QCoro::Task<void> PdfReaderAdapter::goToPage(int pageNumber) {
    // A page out of range is ignored, not clamped as in a restore: page 13 of 12 does nothing.
    if (disposed_ || !isLoaded() || pageNumber < 1 || pageNumber > *pageCount_) co_return;
    auto moving = controller_->goToPage(pageNumber, PdfPageAnchor::topLeft, kPageMoveMs);
    co_await moving;
}

bool PdfReaderAdapter::_handleTap(const PdfViewerTap& tap, const TapHandler& handler) {
    if (tap.kind != PdfViewerTapKind::plain || !handler) return false;
    const std::optional<PdfViewerHit> hit = controller_->hitTest(tap.documentPosition);
    // A tap that meets no page is left unconsumed.
    if (!hit) return false;
    // Viewer pages count from 1 and the record from 0, so page 3 becomes index 2. The unrotated
    // size goes with the point, which is in the unturned page's frame.
    return handler(PdfPageTap{hit->page.pageNumber() - 1, hit->pdfPoint.x(), hit->pdfPoint.y(),
                              hit->page.unrotatedWidth(), hit->page.unrotatedHeight(), tap.onText});
}

// ---- search ----------------------------------------------------------------------

void PdfReaderAdapter::search(const QString& text) {
    if (disposed_) return;
    // Kept even without a searcher, so that _onViewerReady can start it later. Text of blanks only
    // becomes empty and clears the search.
    searchQuery_ = text.trimmed();
    if (searcher_) {
        if (searchQuery_.isEmpty()) {
            searcher_->resetTextSearch();
        } else {
            searcher_->startTextSearch(searchQuery_);
        }
    }
    _notify();
}

bool PdfReaderAdapter::isSearching() const { return !disposed_ && searcher_ && searcher_->isSearching(); }

// isSearching has already ruled out a null searcher.
int PdfReaderAdapter::searchedPages() const { return isSearching() ? searcher_->searchedPages() : 0; }

int PdfReaderAdapter::matchCount() const {
    return disposed_ || !searcher_ ? 0 : static_cast<int>(searcher_->matches().size());
}

std::optional<int> PdfReaderAdapter::currentMatchNumber() const {
    if (disposed_ || !searcher_) return std::nullopt;
    const std::optional<int> index = searcher_->currentIndex();
    // From a 0-based index to the number shown: the first match is 1.
    return index ? std::optional<int>(*index + 1) : std::nullopt;
}

std::optional<PdfHighlightTarget> PdfReaderAdapter::currentHighlightTarget() const {
    if (disposed_ || !searcher_) return std::nullopt;
    const std::optional<int> index = searcher_->currentIndex();
    // An index outside the present match list gives no target instead of a read past its end.
    if (!index || *index < 0 || *index >= searcher_->matches().size()) return std::nullopt;
    const PdfTextMatch& match = searcher_->matches()[*index];
    QList<PdfMarkRect> rects = pdfMarkRects(match.rects);
    // Keeps the rule that a target's rects are never empty.
    if (rects.isEmpty()) return std::nullopt;
    return PdfHighlightTarget{match.pageIndex, std::move(rects)};
}

QCoro::Task<void> PdfReaderAdapter::nextMatch() {
    if (disposed_ || !searcher_) co_return;
    auto moving = searcher_->goToNextMatch();
    co_await moving;
}

QCoro::Task<void> PdfReaderAdapter::previousMatch() {
    if (disposed_ || !searcher_) co_return;
    auto moving = searcher_->goToPrevMatch();
    co_await moving;
}

// ---- selection -------------------------------------------------------------------

bool PdfReaderAdapter::hasSelectedText() const {
    // selectedText and selectedHighlightTargets both pass through this test, so a document that
    // forbids copying yields no highlight targets either.
    return !disposed_ && isLoaded() && controller_->documentAllowsCopy() && !controller_->selectionRanges().isEmpty();
}

QCoro::Task<QString> PdfReaderAdapter::selectedText() {
    if (!hasSelectedText()) co_return QString();
    auto composing = controller_->selectedText();
    co_return co_await composing;
}

QCoro::Task<QList<PdfHighlightTarget>> PdfReaderAdapter::selectedHighlightTargets() {
    QList<PdfHighlightTarget> targets;
    if (!hasSelectedText()) co_return targets;
    for (const PdfTextRange& range : controller_->selectionRanges()) {
        QList<PdfMarkRect> rects = pdfMarkRects(range.rects);
        // One target per range, so two ranges on one page stay separate; a range with no rectangle
        // left is skipped.
        if (!rects.isEmpty()) targets.push_back({range.pageIndex, std::move(rects)});
    }
    co_return targets;
}

// ---- end -------------------------------------------------------------------------

void PdfReaderAdapter::dispose() {
    if (disposed_) return;
    // Set before the teardown, so a call that arrives during it returns early.
    disposed_ = true;
    // Cuts the controller's signals to this adapter, but the controller itself stays until
    // destruction, since its widget may live a little longer.
    disconnect(controller_.get(), nullptr, this, nullptr);
    if (searcher_) {
        disconnect(searcher_.get(), nullptr, this, nullptr);
        searcher_.reset();
    }
    disconnect(this, &PdfReaderAdapter::changed, nullptr, nullptr);
}

}  // namespace quorvel
