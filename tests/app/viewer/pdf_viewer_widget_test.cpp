// The viewer widget on the offscreen platform: opening at its zoom, moving to
// pages and tracking the current one, zooming around a point, keys, overlays,
// search over the document, the image budget, and closing over borrowed bytes.
#include "app/viewer/pdf_viewer_widget.h"

#include <QLabel>
#include <QScrollBar>
#include <QStyle>
#include <QWheelEvent>
#include <gtest/gtest.h>

#include "app/viewer/pdf_viewer_controller.h"
#include "tests/app/test_support.h"
#include "tests/app/viewer/viewer_test_support.h"

namespace quorvel {
namespace {

using testing::runTask;
using testing::viewerFixture;
using testing::waitUntil;

// Each test drives a viewer over a fixture file with real layout, rendering and events, then reads
// its state back. showViewer builds the widget at a known size, shows it and waits until the
// document has either opened or failed, so a caller that needs a document must still check
// isReady(). After that, tests move with goToPage, setZoom, keys or the wheel and compare zoom,
// current page and page areas. Page images and search results arrive later, so those checks go
// through waitUntil. Page numbers count from 1, while layout and match indexes count from 0.
std::unique_ptr<PdfViewerWidget> showViewer(const PdfDocumentSource& source, PdfViewerParams params,
                                            QSize size = QSize(600, 400)) {
    auto viewer = std::make_unique<PdfViewerWidget>(source, std::move(params));
    viewer->resize(size);
    viewer->show();
    EXPECT_TRUE(waitUntil([&] { return viewer->isReady() || viewer->loadFailed(); }));
    return viewer;
}

PdfViewerParams zoomed(double zoom) {
    PdfViewerParams params;
    params.initialZoom = zoom;
    return params;
}

// The top-left check at (0, 0) means the view starts scrolled past the 8-point margin, on the
// page's own corner.
TEST(PdfViewerWidget, OpensAtItsZoomWithTheFirstPageAtTheTopLeft) {
    auto viewer = showViewer(PdfDocumentSource::file(viewerFixture("column.pdf")), zoomed(2.0));
    ASSERT_TRUE(viewer->isReady());
    EXPECT_EQ(viewer->pageCount(), 30);
    EXPECT_DOUBLE_EQ(viewer->zoom(), 2.0);
    EXPECT_EQ(viewer->currentPageNumber(), 1);
    EXPECT_EQ(viewer->pageArea(1).topLeft(), QPointF(0, 0));
    EXPECT_TRUE(waitUntil([&] { return viewer->isPageDrawn(1); }));

    // Without a zoom of its own the first page's width fills the view beside the
    // vertical bar that the 30 pages bring.
    auto fitted = showViewer(PdfDocumentSource::file(viewerFixture("column.pdf")), PdfViewerParams());
    const int bar = fitted->style()->pixelMetric(QStyle::PM_ScrollBarExtent, nullptr, fitted->verticalScrollBar());
    // 316 is the page's 300 points plus an 8-point margin on each side. With a 16-pixel bar, for
    // example, the zoom would be 584 / 316, about 1.85.
    EXPECT_NEAR(fitted->zoom(), (600 - bar) / 316.0, 1e-9);
    EXPECT_TRUE(waitUntil([&] { return fitted->viewport()->width() == 600 - bar; }));
}

TEST(PdfViewerWidget, ReportsAFileItCannotOpen) {
    bool finished = false;
    // Starts as true so that only a signal carrying false can satisfy the check below.
    bool success = true;
    auto viewer = std::make_unique<PdfViewerWidget>(PdfDocumentSource::file(viewerFixture("missing.pdf")),
                                                    PdfViewerParams());
    // Connected before show(), so a failure reported as soon as loading starts is not missed.
    QObject::connect(viewer.get(), &PdfViewerWidget::loadFinished, [&](bool ok) {
        finished = true;
        success = ok;
    });
    viewer->show();
    ASSERT_TRUE(waitUntil([&] { return finished; }));
    EXPECT_FALSE(success);
    EXPECT_TRUE(viewer->loadFailed());
    EXPECT_FALSE(viewer->isReady());
    // A move asked of a viewer without a document must still return.
    runTask(viewer->goToPage(1, PdfPageAnchor::topLeft, 0));
}

TEST(PdfViewerWidget, MovesToPagesAndFollowsTheCurrentOne) {
    // Before the viewer: closing it at the end still reports a page change.
    int changes = 0;
    auto viewer = showViewer(PdfDocumentSource::file(viewerFixture("column.pdf")), zoomed(1.0));
    QObject::connect(viewer.get(), &PdfViewerWidget::currentPageChanged, [&] { ++changes; });

    // The last page too comes to the top of the view.
    runTask(viewer->goToPage(30, PdfPageAnchor::topLeft, 0));
    EXPECT_EQ(viewer->currentPageNumber(), 30);
    EXPECT_NEAR(viewer->pageArea(30).top(), 0, 1);
    // From below this time, and with a different third argument: the page must end at the top of
    // the view all the same.
    runTask(viewer->goToPage(12, PdfPageAnchor::topLeft, 200));
    EXPECT_EQ(viewer->currentPageNumber(), 12);
    EXPECT_NEAR(viewer->pageArea(12).top(), 0, 1);
    // A lower bound, because pages passed on the way may be reported too. The two moves alone
    // change the page from 1 to 30 and from 30 to 12.
    EXPECT_GE(changes, 2);

    // The whole page: at 1.0 a 400-point page does not fit a 400-pixel view.
    runTask(viewer->goToPage(5, PdfPageAnchor::all, 0));
    EXPECT_TRUE(QRectF(viewer->viewport()->rect()).contains(viewer->pageArea(5)));
    EXPECT_LT(viewer->zoom(), 1.0);
    // 0 and 31 lie just outside the 30 pages. Such a move is ignored, not clamped to the first or
    // last page, so page 5 stays current.
    for (const int outside : {0, 31}) runTask(viewer->goToPage(outside, PdfPageAnchor::topLeft, 0));
    EXPECT_EQ(viewer->currentPageNumber(), 5);
}

TEST(PdfViewerWidget, ZoomsAroundAPointWithinItsLimits) {
    auto viewer = showViewer(PdfDocumentSource::file(viewerFixture("column.pdf")), zoomed(1.0));
    runTask(viewer->goToPage(10, PdfPageAnchor::topLeft, 0));
    // Index 9 is page 10. The target is in unscaled layout points, as viewCenter() is, so the two
    // compare directly at every zoom.
    const QPointF target = viewer->layout().pageRect(9).center();
    runTask(viewer->setZoom(target, 3.0));
    EXPECT_DOUBLE_EQ(viewer->zoom(), 3.0);
    EXPECT_NEAR(viewer->viewCenter().x(), target.x(), 0.5);
    EXPECT_NEAR(viewer->viewCenter().y(), target.y(), 0.5);

    runTask(viewer->setZoom(target, 100));
    EXPECT_DOUBLE_EQ(viewer->zoom(), 8.0);
    runTask(viewer->setZoom(target, 0.01));
    // The page with margins is 316 x 416 points, so its height decides: 400 / 416, about 0.96. The
    // whole column's larger ratio is its width's, above 1.8, and the smaller of the two fits wins.
    EXPECT_NEAR(viewer->zoom(), viewer->minimumScale(), 1e-12);
    // The fit scale: the whole current page with its margins fits the 400-pixel height.
    EXPECT_NEAR(viewer->minimumScale(), 400.0 / 416, 1e-9);

    // Ctrl and the wheel zoom in around the pointer: the point under it stays
    // (the pages are wider than the view, so nothing centres them).
    runTask(viewer->setZoom(target, 2.0));
    // Well off the view's centre, so that zooming around the centre instead of the pointer would
    // fail the checks.
    const QPointF pointer(150, 120);
    const QPointF under = viewer->toDocument(pointer);
    // An angle delta of 120 is one notch of an ordinary wheel, and that single notch must raise
    // the zoom by more than a tenth.
    QWheelEvent wheel(pointer, viewer->viewport()->mapToGlobal(pointer), QPoint(), QPoint(0, 120), Qt::NoButton,
                      Qt::ControlModifier, Qt::NoScrollPhase, false);
    QCoreApplication::sendEvent(viewer->viewport(), &wheel);
    EXPECT_GT(viewer->zoom(), 2.2);
    EXPECT_NEAR(viewer->toViewport(under).x(), pointer.x(), 0.5);
    EXPECT_NEAR(viewer->toViewport(under).y(), pointer.y(), 0.5);
}

TEST(PdfViewerWidget, LeavesKeysAloneWhileTheyAreDeclined) {
    bool declined = true;
    PdfViewerParams params = zoomed(1.0);
    // Captures the flag by reference, so flipping it later takes effect on the next key without
    // rebuilding the viewer.
    params.keysDeclined = [&] { return declined; };
    auto viewer = showViewer(PdfDocumentSource::file(viewerFixture("column.pdf")), params);
    QTest::keyClick(viewer.get(), Qt::Key_End);
    EXPECT_EQ(viewer->currentPageNumber(), 1);
    declined = false;
    QTest::keyClick(viewer.get(), Qt::Key_End);
    EXPECT_EQ(viewer->currentPageNumber(), 30);
    QTest::keyClick(viewer.get(), Qt::Key_Home);
    EXPECT_EQ(viewer->currentPageNumber(), 1);
    const int before = viewer->verticalScrollBar()->value();
    QTest::keyClick(viewer.get(), Qt::Key_PageDown);
    EXPECT_GT(viewer->verticalScrollBar()->value(), before);
}

TEST(PdfViewerWidget, LaysOverlaysOverTheirPagesWhileTheyAreOnScreen) {
    QString key = QStringLiteral("note-1");
    int built = 0;
    PdfViewerParams params = zoomed(1.0);
    // Offers a layer for page 2 alone. The key is read on each call, so changing the variable
    // changes the layer's identity at the next update, and the builder counts how often a widget
    // is really made.
    params.overlays = [&](const QRectF&, const PdfViewerPage& page) {
        std::vector<PdfPageOverlayLayer> layers;
        if (page.pageNumber() == 2) {
            layers.push_back({key, [&] {
                                  ++built;
                                  return new QLabel(QStringLiteral("overlay"));
                              }});
        }
        return layers;
    };
    auto viewer = showViewer(PdfDocumentSource::file(viewerFixture("column.pdf")), params);
    const auto overlay = [&] { return viewer->viewport()->findChild<QLabel*>(); };
    EXPECT_EQ(overlay(), nullptr);  // page 2 is below the view

    runTask(viewer->goToPage(2, PdfPageAnchor::topLeft, 0));
    // A QPointer turns null when its label is deleted, which tells a removed overlay from one
    // merely hidden.
    QPointer<QLabel> first = overlay();
    ASSERT_NE(first, nullptr);
    EXPECT_EQ(first->geometry(), viewer->pageArea(2).toAlignedRect());
    runTask(viewer->setZoom(viewer->viewCenter(), 1.5));
    EXPECT_EQ(first->geometry(), viewer->pageArea(2).toAlignedRect());  // scaled with its page
    EXPECT_EQ(built, 1);

    runTask(viewer->goToPage(10, PdfPageAnchor::topLeft, 0));
    EXPECT_TRUE(first.isNull());
    runTask(viewer->goToPage(2, PdfPageAnchor::topLeft, 0));
    // Scrolling away destroyed the label, so coming back has to build another.
    EXPECT_EQ(built, 2);
    QPointer<QLabel> second = overlay();
    viewer->updateOverlays();  // the same key keeps its widget
    EXPECT_EQ(overlay(), second.data());
    key = QStringLiteral("note-2");
    viewer->updateOverlays();  // a new key gets a fresh one
    EXPECT_TRUE(second.isNull());
    EXPECT_EQ(built, 3);
}

TEST(PdfViewerWidget, SearchesTheWholeDocumentAndStepsThroughMatches) {
    PdfViewerController controller;
    auto* widget = controller.createViewer(PdfDocumentSource::file(viewerFixture("column.pdf")), zoomed(1.0), nullptr);
    // Created without a parent, so the test owns the widget. Declared after the controller, it is
    // destroyed first.
    std::unique_ptr<QWidget> owner(widget);
    widget->resize(600, 400);
    widget->show();
    ASSERT_TRUE(waitUntil([&] { return controller.isReady(); }));
    auto searcher = controller.createSearcher();
    searcher->startTextSearch(QStringLiteral("page 2"));
    EXPECT_TRUE(searcher->isSearching());
    ASSERT_TRUE(waitUntil([&] { return !searcher->isSearching(); }));
    // "Page 2" and "Page 20" to "Page 29".
    ASSERT_EQ(searcher->matches().size(), 11);
    EXPECT_EQ(searcher->matches()[0].pageIndex, 1);
    EXPECT_EQ(searcher->matches()[10].pageIndex, 28);
    EXPECT_EQ(searcher->currentIndex(), 0);
    // Nothing asked for this move: finding the first match brings its page into view.
    ASSERT_TRUE(waitUntil([&] { return controller.currentPageNumber() == 2; }));

    runTask(searcher->goToPrevMatch());
    EXPECT_EQ(searcher->currentIndex(), 10);  // round to the last
    runTask(searcher->goToNextMatch());
    EXPECT_EQ(searcher->currentIndex(), 0);
    // A new search replaces the old matches, and with no hit the current index is empty, not 0.
    searcher->startTextSearch(QStringLiteral("nowhere"));
    ASSERT_TRUE(waitUntil([&] { return !searcher->isSearching(); }));
    EXPECT_TRUE(searcher->matches().isEmpty());
    EXPECT_EQ(searcher->currentIndex(), std::nullopt);
}

TEST(PdfViewerWidget, KeepsPageImagesWithinItsBudgetWhileScrollingThroughAllPages) {
    PdfViewerParams params = zoomed(2.0);
    // A page of 300 x 400 points at 2.0 takes 1.9 MB: room for about two.
    params.renderCacheBytes = 4u << 20;
    auto viewer = showViewer(PdfDocumentSource::file(viewerFixture("column.pdf")), params);
    // Visits ten pages, 1, 4 and so on to 28, whose images together would take about 19 MB, so
    // older ones must be dropped on the way.
    for (int page = 1; page <= 30; page += 3) {
        runTask(viewer->goToPage(page, PdfPageAnchor::topLeft, 0));
        ASSERT_TRUE(waitUntil([&] { return viewer->isPageDrawn(page); })) << page;
        EXPECT_LE(viewer->renderCacheBytes(), params.renderCacheBytes);
    }
    // The peak also covers moments between the checks in the loop. It must be above zero, or the
    // limit would hold simply because nothing was counted.
    EXPECT_LE(viewer->renderCachePeakBytes(), params.renderCacheBytes);
    EXPECT_GT(viewer->renderCachePeakBytes(), 0u);
}

TEST(PdfViewerWidget, ClosingReleasesBorrowedBytesBeforeTheyAreWiped) {
    const QByteArray source = testing::readFixture("column.pdf");
    // A heap buffer of the test's own, so that a read after delete[] can be caught by a memory
    // checker.
    auto* owned = new char[static_cast<std::size_t>(source.size())];
    std::memcpy(owned, source.constData(), static_cast<std::size_t>(source.size()));
    auto viewer = showViewer(PdfDocumentSource::borrowedBytes(owned, source.size(), QStringLiteral("vault-1")),
                             zoomed(2.0));
    ASSERT_TRUE(waitUntil([&] { return viewer->isPageDrawn(1); }));
    runTask(viewer->goToPage(20, PdfPageAnchor::topLeft, 0));  // images on their way
    // Must let go of the bytes before it returns, even with images still being drawn, since the
    // next lines wipe and free them.
    viewer->closeDocument();
    std::memset(owned, 0, static_cast<std::size_t>(source.size()));
    delete[] owned;
    // Gives a late image the chance to arrive, which must neither revive the viewer nor refill its
    // cache.
    QTest::qWait(50);
    EXPECT_FALSE(viewer->isReady());
    EXPECT_EQ(viewer->renderCacheBytes(), 0u);
    // Painting after the close has to manage without the document.
    viewer->repaint();
}

}  // namespace
}  // namespace quorvel
