// A reader's view of a real 2,400-page manual: page 1 at 200 %, the last page,
// zoomed out to the fit scale and back, a search and a selection, with the zoom
// control the Vault reader lays over its viewer; then a scroll through every
// page, during which the page images never pass the viewer's budget.
//
// Pictures go to $QUORVEL_SCREENSHOT_DIR when it is set.
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QScrollBar>
#include <QTest>
#include <gtest/gtest.h>

#include "app/pdf/pdf_reader_adapter.h"
#include "app/ui/shell/zoom_controls.h"
#include "app/viewer/pdf_viewer_widget.h"
#include "tests/app/test_support.h"

namespace quorvel {
namespace {

using testing::runTask;

const QString kManual = QStringLiteral("/usr/share/R/doc/manual/fullrefman.pdf");

bool waitUntil(const std::function<bool()>& condition, int timeoutMs = 60000) {
    return QTest::qWaitFor(condition, timeoutMs);
}

// The window: the viewer with the zoom control 12 pixels from its top-right corner.
struct Window {
    Window() {
        frame.resize(1280, 800);
        frame.setWindowTitle(QStringLiteral("PDF QUORVEL"));
        viewer = static_cast<PdfViewerWidget*>(
            adapter.viewer(kManual, [](const PdfPageTap&) { return false; }, {}, [] { return false; }, &frame));
        viewer->setGeometry(frame.rect());
        zoom = new ZoomControls(&frame);
        zoom->setOnZoomOut([this] { auto step = adapter.zoomOut(); });
        zoom->setOnZoomIn([this] { auto step = adapter.zoomIn(); });
        QObject::connect(&adapter, &PdfReaderAdapter::changed, [this] { placeZoom(); });
        placeZoom();
        frame.show();
    }
    void placeZoom() {
        zoom->setZoomPercent(adapter.zoomPercent());
        zoom->adjustSize();
        zoom->move(frame.width() - zoom->width() - 12 - viewer->verticalScrollBar()->width(), 12);
        zoom->raise();
    }
    bool drawn(int page) { return waitUntil([&] { return viewer->isPageDrawn(page); }); }
    void shoot(const char* name) {
        QCoreApplication::processEvents();
        placeZoom();
        const QImage picture = frame.grab().toImage();
        EXPECT_FALSE(picture.isNull());
        const QString folder = qEnvironmentVariable("QUORVEL_SCREENSHOT_DIR");
        if (!folder.isEmpty()) {
            QDir().mkpath(folder);
            EXPECT_TRUE(picture.save(QDir(folder).filePath(QString::fromLatin1(name))));
        }
    }

    QWidget frame;
    PdfReaderAdapter adapter;
    PdfViewerWidget* viewer = nullptr;
    ZoomControls* zoom = nullptr;
};

TEST(ManualInTheViewer, OpensZoomsAndScrollsAWholeManual) {
    if (!QFileInfo::exists(kManual)) GTEST_SKIP() << "scripts/setup.sh installs r-doc-pdf";
    QElapsedTimer clock;
    clock.start();
    Window window;
    ASSERT_TRUE(waitUntil([&] { return window.adapter.zoomPercent() == 200.0; }));
    EXPECT_EQ(window.adapter.pageCount(), 2415);
    EXPECT_EQ(window.adapter.currentPageNumber(), 1);
    ASSERT_TRUE(window.drawn(1));
    window.viewer->repaint();
    std::printf("first page painted after %lld ms\n", static_cast<long long>(clock.elapsed()));
    EXPECT_EQ(window.zoom->shownPercent(), 200);
    window.shoot("viewer-01-first-page-200.png");

    runTask(window.adapter.goToPage(2415));
    ASSERT_TRUE(waitUntil([&] { return window.adapter.currentPageNumber() == 2415; }));
    ASSERT_TRUE(window.drawn(2415));
    window.shoot("viewer-02-last-page.png");

    // Out to the fit scale: the steps stop there.
    std::optional<double> before;
    for (int step = 0; step < 40 && window.adapter.zoomPercent() != before; ++step) {
        before = window.adapter.zoomPercent();
        runTask(window.adapter.zoomOut());
    }
    EXPECT_NEAR(window.viewer->zoom(), window.viewer->minimumScale(), 1e-9);
    ASSERT_TRUE(window.drawn(*window.adapter.currentPageNumber()));
    window.shoot("viewer-03-fit-scale.png");

    while (window.adapter.zoomPercent().value_or(0) < 195) runTask(window.adapter.zoomIn());
    EXPECT_NEAR(*window.adapter.zoomPercent(), 200, 10);
    ASSERT_TRUE(window.drawn(*window.adapter.currentPageNumber()));
    window.shoot("viewer-04-back-in.png");

    // A search from the first page: every match painted, the current one marked.
    runTask(window.adapter.goToPage(12));
    window.adapter.search(QStringLiteral("  data  "));
    ASSERT_TRUE(waitUntil([&] { return window.adapter.matchCount() > 0; }));
    const PdfHighlightTarget first = *window.adapter.currentHighlightTarget();
    ASSERT_TRUE(waitUntil([&] { return window.adapter.currentPageNumber() == first.pageIndex + 1; }));
    EXPECT_EQ(first.pageIndex, 1);
    // The next match is on the contents' next page, beside two more; the view
    // glides there.
    ASSERT_TRUE(waitUntil([&] { return window.adapter.matchCount() >= 4; }));
    runTask(window.adapter.nextMatch());
    EXPECT_EQ(window.adapter.currentMatchNumber(), 2);
    ASSERT_TRUE(waitUntil([&] { return window.adapter.currentPageNumber() == 3; }));
    ASSERT_TRUE(window.drawn(3));
    window.shoot("viewer-05-search.png");
    window.adapter.search(QString());

    // A selection over the page in view.
    const QRectF page = window.viewer->layout().pageRect(*window.adapter.currentPageNumber() - 1);
    window.viewer->selectBetween(page.topLeft() + QPointF(60, 120), page.topLeft() + QPointF(500, 300));
    ASSERT_TRUE(waitUntil([&] { return window.adapter.hasSelectedText(); }));
    EXPECT_FALSE(runTask(window.adapter.selectedText()).isEmpty());
    window.shoot("viewer-06-selection.png");
}

TEST(ManualInTheViewer, PageImagesStayWithinTheBudgetThroughEveryPage) {
    if (!QFileInfo::exists(kManual)) GTEST_SKIP() << "scripts/setup.sh installs r-doc-pdf";
    Window window;
    ASSERT_TRUE(waitUntil([&] { return window.adapter.zoomPercent() == 200.0; }));
    // At 100 % a page of the manual and its margin take about one view's height.
    runTask(window.viewer->setZoom(window.viewer->viewCenter(), 1.0));
    QScrollBar* bar = window.viewer->verticalScrollBar();
    const int step = bar->pageStep();
    int stops = 0;
    for (int value = 0; value <= bar->maximum(); value += step) {
        bar->setValue(value);
        // A short pause, as a quick scroll gives; every sixtieth step the reader
        // stops until the page in view is drawn.
        QTest::qWait(1);
        if (++stops % 60 == 0) {
            ASSERT_TRUE(window.drawn(*window.adapter.currentPageNumber()));
        }
        ASSERT_LE(window.viewer->renderCacheBytes(), window.viewer->renderCacheBudget());
    }
    EXPECT_EQ(window.adapter.currentPageNumber(), 2415);
    ASSERT_TRUE(window.drawn(2415));
    EXPECT_LE(window.viewer->renderCachePeakBytes(), window.viewer->renderCacheBudget());
    std::printf("peak of page images: %.1f MiB of %.1f MiB\n", window.viewer->renderCachePeakBytes() / 1048576.0,
                window.viewer->renderCacheBudget() / 1048576.0);
}

}  // namespace
}  // namespace quorvel
