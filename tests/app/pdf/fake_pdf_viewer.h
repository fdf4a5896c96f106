/*
 * Stands in for the PDF viewer and its text searcher, so that code using them can be tested
 * without a real viewer. Calls made on the fakes are stored in public lists and counters for a
 * test to inspect. In the other direction, becomeReady(), moveTo() and select() first change the
 * reported state and then emit the matching signals. Page numbers are one-based at the interface,
 * while the page list and the layout count from zero.
 */
#pragma once
// A viewer component that does nothing but remember: the adapter's rules run
// against it, and a test sets what the viewer would report.

#include <QList>
#include <utility>
#include <vector>

#include "app/viewer/pdf_viewer_controller.h"

namespace quorvel::testing {

class FakeTextSearcher final : public IPdfTextSearcher {
public:
    void startTextSearch(const QString& text) override {
        started.push_back(text);
        searching = true;
    }
    void resumeTextSearch(const QString& text, int fromPage) override {
        resumed.push_back({text, fromPage});
        searching = true;
    }
    // Clears the results but keeps the recorded calls and counters, so a test can still see what
    // was searched before the reset.
    void resetTextSearch() override {
        ++resets;
        found.clear();
        current.reset();
        searching = false;
    }
    // Counts the call and finishes without suspending. The current match doesn't move; a test sets
    // it when it needs to.
    QCoro::Task<void> goToNextMatch() override {
        ++nexts;
        co_return;
    }
    QCoro::Task<void> goToPrevMatch() override {
        ++previous;
        co_return;
    }
    const QList<PdfTextMatch>& matches() const override { return found; }
    std::optional<int> currentIndex() const override { return current; }
    bool isSearching() const override { return searching; }
    int searchedPages() const override { return searched; }

    QStringList started;
    std::vector<std::pair<QString, int>> resumed;
    int searched = 0;
    int resets = 0;
    int nexts = 0;
    int previous = 0;
    QList<PdfTextMatch> found;
    std::optional<int> current;
    bool searching = false;
};

class FakePdfViewer final : public IPdfViewer {
public:
    struct ZoomCall {
        QPointF position;
        double zoom;
    };
    struct PageCall {
        int pageNumber;
        PdfPageAnchor anchor;
        int durationMs;
    };

    // Keeps the source and parameters for inspection and creates no widget, so callers get a null
    // pointer.
    QWidget* createViewer(const PdfDocumentSource& source, PdfViewerParams params, QWidget*) override {
        this->source = source;
        this->params = std::move(params);
        return nullptr;
    }

    // Lays out the pages as the real viewer does and reports readiness.
    void becomeReady(std::vector<PdfPageGeometry> geometry, int current = 1) {
        pages = std::move(geometry);
        // Must use the stored pages, since the argument has just been moved from.
        layout = PdfDocumentLayout(pages, 8);
        currentPage = current;
        ready_ = true;
        // The signals come last because directly connected slots run inside the emit and may ask
        // for the page count, layout or readiness at once.
        emit loadFinished(true);
        emit ready();
    }

    bool isReady() const override { return ready_; }
    bool loadFailed() const override { return false; }
    int pageCount() const override { return static_cast<int>(pages.size()); }
    std::optional<PdfViewerPage> page(int number) const override {
        // Numbers run from 1 to pageCount(). Without this check, 0 would become -1 and wrap to a
        // huge index in the cast.
        if (number < 1 || number > pageCount()) return std::nullopt;
        return PdfViewerPage(number, pages[static_cast<std::size_t>(number - 1)]);
    }
    std::optional<QRectF> pageRect(int number) const override {
        if (number < 1 || number > pageCount()) return std::nullopt;
        return layout.pageRect(number - 1);
    }
    std::optional<int> pageAt(QPointF position) const override {
        const auto index = layout.pageAt(position);
        // The layout's index 0 is page 1; a position on no page stays empty.
        return index ? std::optional<int>(*index + 1) : std::nullopt;
    }
    std::optional<int> currentPageNumber() const override { return currentPage; }
    double zoom() const override { return zoomValue; }
    double minimumScale() const override { return minimum; }
    double maximumScale() const override { return 8.0; }
    QPointF viewCenter() const override { return center; }
    QCoro::Task<void> setZoom(QPointF position, double value) override {
        zoomCalls.push_back({position, value});
        // Stored before the signal so that a listener reading zoom() gets the new value. The value
        // isn't clamped to the minimum or maximum, and the view centre stays put.
        zoomValue = value;
        emit transformChanged();
        co_return;
    }
    // Only records the request: the current page stays as it was and no signal follows. A test
    // calls moveTo() to play the viewer's arrival.
    QCoro::Task<void> goToPage(int number, PdfPageAnchor anchor, int durationMs) override {
        pageCalls.push_back({number, anchor, durationMs});
        co_return;
    }
    bool documentAllowsCopy() const override { return allowsCopy; }
    QList<PdfTextRange> selectionRanges() const override { return selection; }
    QCoro::Task<QString> selectedText() override {
        QStringList texts;
        for (const PdfTextRange& range : selection) texts.push_back(range.text);
        // Ranges "a" and "b" give "a", a line break, then "b"; no selection gives an empty string.
        co_return texts.join(QLatin1Char('\n'));
    }
    std::unique_ptr<IPdfTextSearcher> createSearcher() override {
        auto searcher = std::make_unique<FakeTextSearcher>();
        // The raw pointer is noted before ownership passes to the caller, and is valid only as
        // long as the caller keeps the searcher.
        searchers.push_back(searcher.get());
        return searcher;
    }

    void fail() { emit loadFinished(false); }
    void moveTo(int number) {
        currentPage = number;
        emit currentPageChanged();
    }
    void select(QList<PdfTextRange> ranges) {
        selection = std::move(ranges);
        emit selectionChanged();
    }

    PdfDocumentSource source;
    PdfViewerParams params;
    std::vector<PdfPageGeometry> pages;
    PdfDocumentLayout layout;
    // Empty until becomeReady() or moveTo() sets it, as for a viewer with no page shown yet.
    std::optional<int> currentPage;
    double zoomValue = 1.0;
    double minimum = 0.25;
    QPointF center{300, 400};
    bool allowsCopy = true;
    QList<PdfTextRange> selection;
    std::vector<ZoomCall> zoomCalls;
    std::vector<PageCall> pageCalls;
    // Every searcher made, in order; owned by the adapter.
    std::vector<FakeTextSearcher*> searchers;

private:
    bool ready_ = false;
};

}  // namespace quorvel::testing
