/*
 * Passes what screens ask of a PDF viewer on to the widget attached at the moment, and runs text
 * searches over it. The widget is held weakly; while it is missing or not ready, page and geometry
 * queries answer none or zero and moves do nothing. Page numbers count from 1 at this surface but
 * from 0 in the layout and in matches, so the conversions sit here. A search sends the widget its
 * text with a generation number; progress signals carrying that number add matches, which painting
 * and stepping then read by index.
 */
#include "app/viewer/pdf_viewer_controller.h"

#include <QPainter>
#include <algorithm>
#include <atomic>
#include <unordered_map>
#include <vector>

#include "app/viewer/pdf_viewer_widget.h"

namespace quorvel {

namespace {

const QColor kMatch(0xFF, 0xD0, 0x00, 0x70);
const QColor kCurrentMatch(0xFF, 0x7A, 0x00, 0xA0);
// Moving to a match takes as long as moving to a page.
constexpr int kMatchMoveMs = 200;

// Tells the searches of all viewers apart, so a report of a replaced one is dropped.
quint64 nextSearchGeneration() {
    // Counting starts at 1, so the 0 a new searcher holds belongs to no search. Being atomic, the
    // counter never gives two callers the same number.
    static std::atomic<quint64> counter{0};
    return ++counter;
}

// Gathers one search's matches from the widget's progress signals. While a search runs matches_ is
// only appended to, so the indexes kept in byPage_ and current_ stay valid; clearMatches has to
// drop all three together.
class PdfTextSearcher final : public IPdfTextSearcher {
public:
    explicit PdfTextSearcher(PdfViewerWidget* viewer) : viewer_(viewer) {
        if (viewer_) {
            connect(viewer_, &PdfViewerWidget::searchProgress, this, &PdfTextSearcher::onProgress);
            // A viewer closed or gone ends its search.
            connect(viewer_, &PdfViewerWidget::loadFinished, this, &PdfTextSearcher::stopped);
            connect(viewer_, &QObject::destroyed, this, &PdfTextSearcher::stopped);
        }
    }

    ~PdfTextSearcher() override {
        // A search still running is replaced by one with an empty text under a new number, since
        // nobody is left to take its reports.
        if (viewer_ && searching_) viewer_->startTextSearch(nextSearchGeneration(), QString());
        // repaintPages only schedules a paint, so the pages are redrawn after this destructor and
        // not from within it.
        if (viewer_ && !matches_.isEmpty()) viewer_->repaintPages();
    }

    void startTextSearch(const QString& text) override { start(text, std::nullopt); }

    void resumeTextSearch(const QString& text, int fromPage) override { start(text, std::max(0, fromPage - 1)); }

    void resetTextSearch() override {
        // The new number comes first, so reports of the old search still under way no longer
        // match. hadAny is read before the state is cleared, which keeps a reset of an idle
        // searcher from emitting changed().
        generation_ = nextSearchGeneration();
        const bool hadAny = searching_ || !matches_.isEmpty();
        if (viewer_ && searching_) viewer_->startTextSearch(generation_, QString());
        searching_ = false;
        clearMatches();
        if (hadAny) emit changed();
    }

    QCoro::Task<void> goToNextMatch() override {
        auto moving = moveBy(1);
        co_await moving;
    }

    QCoro::Task<void> goToPrevMatch() override {
        auto moving = moveBy(-1);
        co_await moving;
    }

    const QList<PdfTextMatch>& matches() const override { return matches_; }
    std::optional<int> currentIndex() const override { return current_; }
    bool isSearching() const override { return searching_; }
    int searchedPages() const override { return searchedPages_; }

    void paintPageMatches(QPainter& painter, const QRectF& pageArea, const PdfViewerPage& page) const override {
        const auto found = byPage_.find(page.pageNumber() - 1);
        if (found == byPage_.end()) return;
        for (int index : found->second) paintMatch(painter, pageArea, page, index);
    }

private:
    // `resumeFrom`: the 0-based page of a resumed search; none for a new one.
    void start(const QString& text, std::optional<int> resumeFrom) {
        if (text.isEmpty()) {
            resetTextSearch();
            return;
        }
        generation_ = nextSearchGeneration();
        clearMatches();
        resumeFrom_ = resumeFrom;
        searchedPages_ = 0;
        // All state is set before the widget is asked, so a report finds the new search in place.
        // Without a viewer the flag stays false, as no report would come to end it.
        searching_ = viewer_ != nullptr;
        if (viewer_) viewer_->startTextSearch(generation_, text);
        emit changed();
    }

    // Ends the waiting only: matches found so far and the current one are kept.
    void stopped() {
        if (!searching_) return;
        searching_ = false;
        emit changed();
    }

    void clearMatches() {
        const bool hadMatches = !matches_.isEmpty();
        matches_.clear();
        byPage_.clear();
        current_.reset();
        if (hadMatches && viewer_) viewer_->repaintPages();
    }

    void onProgress(quint64 generation, const QList<PdfPageMatches>& pages, int searchedPages, bool finished) {
        // Equality is needed, not order: the numbers are shared by all searchers, so another one's
        // search over the same viewer arrives here too.
        if (generation != generation_) return;
        const int before = static_cast<int>(matches_.size());
        for (const PdfPageMatches& page : pages) {
            for (const QList<PdfPointRect>& rects : page.matches) {
                // The index is taken before the push, so with 3 matches held, two more on page 7
                // are entered for it as 3 and 4.
                byPage_[page.pageIndex].push_back(static_cast<int>(matches_.size()));
                matches_.push_back({page.pageIndex, rects});
            }
        }
        searchedPages_ = searchedPages;
        if (finished) searching_ = false;
        bool show = false;
        // A resumed search looks only at the matches this report added, as earlier ones were
        // already passed over. Resumed from page 5 (index 4), matches on indexes 1 and 2 leave
        // none current and one on index 6 is taken; if the search ends without such a match, the
        // first of all becomes current. In no case is show set, so the view stays put.
        if (!current_ && resumeFrom_) {
            // A resumed search: the first match from the page shown on, the view kept.
            for (int index = before; index < matches_.size() && !current_; ++index) {
                if (matches_[index].pageIndex >= *resumeFrom_) current_ = index;
            }
            if (!current_ && finished && !matches_.isEmpty()) current_ = 0;
        } else if (!current_ && !matches_.isEmpty()) {
            current_ = 0;
            show = true;
        }
        if (viewer_ && !pages.isEmpty()) viewer_->repaintPages();
        emit changed();
        // Comes after changed(), whose listeners may reset the search; showCurrent checks current_
        // again.
        if (show) showCurrent();
    }

    void showCurrent() {
        if (!viewer_ || !current_) return;
        const PdfTextMatch& match = matches_[*current_];
        if (match.rects.isEmpty()) return;
        // A match may have several pieces, so the view is moved to the box around all of them.
        // Page space has y upwards: the lowest bottom and the highest top bound it.
        PdfPointRect bounds = match.rects.first();
        for (const PdfPointRect& rect : match.rects) {
            bounds = {std::min(bounds.left, rect.left), std::min(bounds.bottom, rect.bottom),
                      std::max(bounds.right, rect.right), std::max(bounds.top, rect.top)};
        }
        // QCoro tasks start at once, so the move goes on without anyone awaiting it.
        auto moving = viewer_->ensureVisible(match.pageIndex, bounds, kMatchMoveMs);
    }

    QCoro::Task<void> moveBy(int step) {
        if (matches_.isEmpty()) co_return;
        const int count = static_cast<int>(matches_.size());
        // Adding count before the second remainder keeps a step back from going negative: from 0
        // of 5, -1 % 5 is -1, then 4. Forward from 4 gives 0. With matches but none current, as in
        // a resumed search, next takes the first and previous the last.
        current_ = current_ ? ((*current_ + step) % count + count) % count : (step > 0 ? 0 : count - 1);
        if (viewer_) viewer_->repaintPages();
        emit changed();
        showCurrent();
        // The move itself runs on; the step is done when the match is current.
        co_return;
    }

    QPointer<PdfViewerWidget> viewer_;
    quint64 generation_ = 0;
    bool searching_ = false;
    int searchedPages_ = 0;
    std::optional<int> resumeFrom_;
    QList<PdfTextMatch> matches_;
    std::unordered_map<int, std::vector<int>> byPage_;
    std::optional<int> current_;
};

}  // namespace

void IPdfTextSearcher::paintMatch(QPainter& painter, const QRectF& pageArea, const PdfViewerPage& page,
                                  int index) const {
    const std::optional<int> current = currentIndex();
    const bool isCurrent = current && *current == index;
    for (const PdfPointRect& rect : matches()[index].rects) {
        // The piece is scaled to the page's size on screen first and then moved to the page's
        // place in the view.
        const QRectF area = page.areaRectOfPageSpace(rect, pageArea.size()).translated(pageArea.topLeft());
        painter.fillRect(area, isCurrent ? kCurrentMatch : kMatch);
    }
}

// Scans all matches, which suits any implementation; PdfTextSearcher overrides it with a lookup by
// page.
void IPdfTextSearcher::paintPageMatches(QPainter& painter, const QRectF& pageArea, const PdfViewerPage& page) const {
    for (int index = 0; index < matches().size(); ++index) {
        if (matches()[index].pageIndex == page.pageNumber() - 1) paintMatch(painter, pageArea, page, index);
    }
}

// ---- the controller --------------------------------------------------------------

std::optional<PdfViewerHit> IPdfViewer::hitTest(QPointF documentPosition) const {
    const std::optional<int> number = pageAt(documentPosition);
    if (!number) return std::nullopt;
    const std::optional<QRectF> rect = pageRect(*number);
    const std::optional<PdfViewerPage> shown = page(*number);
    // A page without height has no scale to convert the point by.
    if (!rect || !shown || rect->height() <= 0) return std::nullopt;
    return PdfViewerHit{*shown, shown->toPdfPoint(documentPosition - rect->topLeft(), rect->size())};
}

QWidget* PdfViewerController::createViewer(const PdfDocumentSource& source, PdfViewerParams params, QWidget* parent) {
    auto* viewer = new PdfViewerWidget(source, std::move(params), parent);
    attach(viewer);
    return viewer;
}

void PdfViewerController::attach(PdfViewerWidget* viewer) {
    // The old widget is only disconnected, not deleted; its parent still owns it. Without this its
    // signals would go on being passed to the screens as if they were the new viewer's.
    if (viewer_) disconnect(viewer_, nullptr, this, nullptr);
    viewer_ = viewer;
    connect(viewer, &PdfViewerWidget::loadFinished, this, &IPdfViewer::loadFinished);
    connect(viewer, &PdfViewerWidget::ready, this, &IPdfViewer::ready);
    connect(viewer, &PdfViewerWidget::currentPageChanged, this, &IPdfViewer::currentPageChanged);
    connect(viewer, &PdfViewerWidget::selectionChanged, this, &IPdfViewer::selectionChanged);
    connect(viewer, &PdfViewerWidget::transformChanged, this, &IPdfViewer::transformChanged);
}

bool PdfViewerController::isReady() const { return viewer_ && viewer_->isReady(); }

bool PdfViewerController::loadFailed() const { return viewer_ && viewer_->loadFailed(); }

int PdfViewerController::pageCount() const { return isReady() ? viewer_->pageCount() : 0; }

std::optional<PdfViewerPage> PdfViewerController::page(int pageNumber) const {
    if (!isReady() || pageNumber < 1 || pageNumber > viewer_->pageCount()) return std::nullopt;
    return viewer_->page(pageNumber);
}

std::optional<QRectF> PdfViewerController::pageRect(int pageNumber) const {
    if (!isReady() || pageNumber < 1 || pageNumber > viewer_->pageCount()) return std::nullopt;
    return viewer_->layout().pageRect(pageNumber - 1);
}

std::optional<int> PdfViewerController::pageAt(QPointF documentPosition) const {
    if (!isReady()) return std::nullopt;
    const std::optional<int> index = viewer_->layout().pageAt(documentPosition);
    return index ? std::optional<int>(*index + 1) : std::nullopt;
}

std::optional<int> PdfViewerController::currentPageNumber() const {
    return isReady() ? viewer_->currentPageNumber() : std::nullopt;
}

double PdfViewerController::zoom() const { return isReady() ? viewer_->zoom() : 0; }

double PdfViewerController::minimumScale() const { return isReady() ? viewer_->minimumScale() : 0; }

// Needs no ready document, unlike the minimum. Without a viewer it answers the default maxZoom of
// PdfViewerParams.
double PdfViewerController::maximumScale() const { return viewer_ ? viewer_->maximumScale() : 8.0; }

QPointF PdfViewerController::viewCenter() const { return isReady() ? viewer_->viewCenter() : QPointF(); }

QCoro::Task<void> PdfViewerController::setZoom(QPointF documentPosition, double zoom) {
    if (!isReady()) co_return;
    auto zooming = viewer_->setZoom(documentPosition, zoom);
    co_await zooming;
}

QCoro::Task<void> PdfViewerController::goToPage(int pageNumber, PdfPageAnchor anchor, int durationMs) {
    if (!isReady()) co_return;
    auto moving = viewer_->goToPage(pageNumber, anchor, durationMs);
    co_await moving;
}

bool PdfViewerController::documentAllowsCopy() const { return isReady() && viewer_->documentAllowsCopy(); }

QList<PdfTextRange> PdfViewerController::selectionRanges() const {
    return isReady() ? viewer_->selection() : QList<PdfTextRange>();
}

QCoro::Task<QString> PdfViewerController::selectedText() {
    co_return isReady() ? viewer_->selectedText() : QString();
}

std::unique_ptr<IPdfTextSearcher> PdfViewerController::createSearcher() {
    // The searcher is tied to the viewer attached now; after createViewer makes another one, a new
    // searcher is needed.
    return std::make_unique<PdfTextSearcher>(viewer_.data());
}

}  // namespace quorvel
