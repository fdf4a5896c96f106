// The reader's viewer adapter over a fake viewer: initial zoom, zoom steps and
// their limits, view restore, tap mapping, selection and search records, and
// when listeners hear of changes.
#include "app/pdf/pdf_reader_adapter.h"

#include <gtest/gtest.h>

#include "tests/app/pdf/fake_pdf_viewer.h"
#include "tests/app/test_support.h"

namespace quorvel {
namespace {

using testing::FakePdfViewer;
using testing::drainEvents;
using testing::runTask;

// Fields are the origin's x and y, the width, the height and the turn in degrees. The size is that
// of the unturned page, so kA4Turned also says 595 by 842 although it is shown 842 wide and 595
// high.
constexpr PdfPageGeometry kA4{0, 0, 595, 842, 0};
constexpr PdfPageGeometry kA4Turned{0, 0, 595, 842, 90};
// The origin of 36, 36 is not zero on purpose: a mapping that added it to a tap would give x 36
// instead of 0 at the left edge.
constexpr PdfPageGeometry kCropped{36, 36, 464, 764, 0};
constexpr PdfPageGeometry kCroppedTurned{36, 36, 464, 764, 270};

// Builds the adapter around a fake viewer and records what comes out of it. The callbacks capture
// this, so a Reader must stay where it was constructed; moving it would leave them pointing at the
// old object.
struct Reader {
    explicit Reader(PdfReaderAdapterOptions options = {}) {
        auto fake = std::make_unique<FakePdfViewer>();
        // The plain pointer is taken before ownership moves to the adapter, because fake is empty
        // after the move. It stays usable as long as the adapter keeps the viewer.
        viewer = fake.get();
        adapter = std::make_unique<PdfReaderAdapter>(options, std::move(fake));
        QObject::connect(adapter.get(), &PdfReaderAdapter::changed, [this] { ++notifications; });
        // The handler stores the tap before answering, so a test can tell a tap that was declined
        // from one that never reached the handler.
        adapter->viewer(QStringLiteral("/docs/a.pdf"), [this](const PdfPageTap& tap) {
            taps.push_back(tap);
            return consumeTaps;
        }, {}, [] { return false; });
    }
    // Ready at a zoom of 2.0 already, so no initial zoom step is taken.
    void ready(std::vector<PdfPageGeometry> pages = {kA4, kA4Turned, kCropped, kCroppedTurned}, int current = 1) {
        // Must be set before becomeReady, since the adapter compares the viewer's zoom with the
        // wanted one when the viewer becomes ready.
        viewer->zoomValue = 2.0;
        viewer->becomeReady(std::move(pages), current);
        // Change notifications are posted, so they are delivered here; counts a test takes
        // afterwards start from a settled state.
        drainEvents();
    }
    // Calls the tap callback the adapter gave the viewer and returns its answer. The offset is
    // measured in the layout, from the top-left corner of the page as shown, that is, after its
    // turn.
    std::optional<bool> tap(int pageNumber, QPointF offset, PdfViewerTapKind kind = PdfViewerTapKind::plain,
                            bool onText = false) {
        // Page numbers start at 1 and layout indexes at 0, so page 1 reads rectangle 0.
        const QRectF rect = viewer->layout.pageRect(pageNumber - 1);
        return viewer->params.onTap(PdfViewerTap{kind, rect.topLeft() + offset, onText});
    }

    // Not owned: the adapter received the fake in the constructor.
    FakePdfViewer* viewer;
    std::unique_ptr<PdfReaderAdapter> adapter;
    int notifications = 0;
    std::vector<PdfPageTap> taps;
    // What the tap handler answers; false means the tap is left to the viewer.
    bool consumeTaps = true;
};

// The settings are complete once the viewer is built, so nothing here waits for it to become
// ready.
TEST(PdfReaderAdapter, BuildsTheViewerWithTheReadersSettings) {
    Reader reader;
    const PdfViewerParams& params = reader.viewer->params;
    EXPECT_EQ(reader.viewer->source.path(), QStringLiteral("/docs/a.pdf"));
    EXPECT_EQ(params.margin, 8);
    // The same ceiling shows up in the zoom step and restore tests as 800 %.
    EXPECT_EQ(params.maxZoom, 8.0);
    EXPECT_EQ(params.minZoom, 0.1);
    EXPECT_TRUE(params.fitScaleAsMinimum);
    EXPECT_EQ(params.initialZoom, 2.0);
    EXPECT_TRUE(params.textSelection);
    EXPECT_TRUE(params.panning);
    EXPECT_TRUE(params.lastPageToTop);
    EXPECT_EQ(params.pagePainters.size(), 1u);
    EXPECT_FALSE(params.keysDeclined());
}

// With no saved view, a viewer at another zoom gets one zoom call about its centre and one jump to
// the top-left of the current page, without animation. Before the viewer is ready there is no
// percent to report.
TEST(PdfReaderAdapter, OpensEveryDocumentAtTwoHundredPercent) {
    Reader reader;
    EXPECT_EQ(reader.adapter->zoomPercent(), std::nullopt);
    reader.viewer->zoomValue = 0.75;
    reader.viewer->becomeReady({kA4, kA4}, 1);
    drainEvents();
    ASSERT_EQ(reader.viewer->zoomCalls.size(), 1u);
    EXPECT_EQ(reader.viewer->zoomCalls[0].zoom, 2.0);
    EXPECT_EQ(reader.viewer->zoomCalls[0].position, reader.viewer->center);
    ASSERT_EQ(reader.viewer->pageCalls.size(), 1u);
    EXPECT_EQ(reader.viewer->pageCalls[0].pageNumber, 1);
    EXPECT_EQ(reader.viewer->pageCalls[0].anchor, PdfPageAnchor::topLeft);
    EXPECT_EQ(reader.viewer->pageCalls[0].durationMs, 0);
    EXPECT_EQ(reader.adapter->zoomPercent(), 200.0);
    EXPECT_EQ(reader.adapter->pageCount(), 2);
    EXPECT_TRUE(reader.adapter->isLoaded());

    // A viewer already at 2.0 is left as it is.
    Reader second;
    second.ready();
    EXPECT_TRUE(second.viewer->zoomCalls.empty());
    EXPECT_TRUE(second.viewer->pageCalls.empty());
}

// A step is ten points, taken from the percent after rounding. 1.374 becomes 137, so in gives 147
// and out gives 127; 1.235 is 123.5, rounds to 124 and gives 134. The result is then held between
// the viewer's minimum and 8.0: 0.52 out would be 42 %, but stops at 0.5.
TEST(PdfReaderAdapter, ZoomStepsStartFromTheRoundedPercentAndStopAtTheLimits) {
    struct Row {
        const char* what;
        double zoom;
        double minimum;
        bool in;
        std::optional<double> target;  // none: the viewer is not asked
    };
    const Row rows[] = {
        {"137.4 % in", 1.374, 0.25, true, 1.47},
        {"137.4 % out", 1.374, 0.25, false, 1.27},
        {"123.5 % rounds half away from zero", 1.235, 0.25, true, 1.34},
        {"795 % in stops at 800 %", 7.95, 0.25, true, 8.0},
        {"at 800 % in does nothing", 8.0, 0.25, true, std::nullopt},
        {"near the fit scale out stops there", 0.52, 0.5, false, 0.5},
        {"at the fit scale out does nothing", 0.5, 0.5, false, std::nullopt},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        Reader reader;
        reader.ready();
        // Changed after ready() so that the initial zoom is not triggered. No signal is sent, so
        // the adapter has to read zoom and minimum from the viewer when the step is taken.
        reader.viewer->zoomValue = row.zoom;
        reader.viewer->minimum = row.minimum;
        runTask(row.in ? reader.adapter->zoomIn() : reader.adapter->zoomOut());
        if (!row.target) {
            // At a limit the clamped target equals the present zoom, and the viewer gets no call
            // at all.
            EXPECT_TRUE(reader.viewer->zoomCalls.empty());
            continue;
        }
        ASSERT_EQ(reader.viewer->zoomCalls.size(), 1u);
        // The target comes from a whole percent turned back into a factor, so it is compared with
        // a tolerance.
        EXPECT_NEAR(reader.viewer->zoomCalls[0].zoom, *row.target, 1e-12);
        EXPECT_EQ(reader.viewer->zoomCalls[0].position, reader.viewer->center);
    }
}

// Steps and page moves need a loaded document. Before that, and after a failure, they finish
// without calling the viewer, and the state queries return no value.
TEST(PdfReaderAdapter, ZoomStepsAreIgnoredBeforeTheViewerIsReadyAndAfterAFailure) {
    Reader reader;
    runTask(reader.adapter->zoomIn());
    EXPECT_TRUE(reader.viewer->zoomCalls.empty());
    reader.viewer->fail();
    drainEvents();
    EXPECT_TRUE(reader.adapter->loadFailed());
    EXPECT_FALSE(reader.adapter->isLoaded());
    EXPECT_EQ(reader.adapter->viewState(), std::nullopt);
    EXPECT_EQ(reader.adapter->currentPageSize(), std::nullopt);
    // Page 1 would be valid in a loaded document, so it is the failed load that stops the move.
    runTask(reader.adapter->goToPage(1));
    EXPECT_TRUE(reader.viewer->pageCalls.empty());
    // The exact number of notifications for a failure is left open; listeners must hear at least
    // once.
    EXPECT_GE(reader.notifications, 1);
}

// A saved view is clamped to the document and the zoom limits before use. It replaces the initial
// 200 %, and fitPage changes the anchor from the top-left corner to the whole page.
TEST(PdfReaderAdapter, RestoresTheSavedPageAndZoomWithinTheDocument) {
    struct Row {
        const char* what;
        PdfReaderViewState saved;
        bool fitPage;
        double zoom;
        int page;
        PdfPageAnchor anchor;
    };
    // The lower limit of 0.25 is the fake viewer's own minimum, which this test leaves alone. It
    // wins over the minZoom of 0.1 in the settings, so a saved 0.05 becomes 0.25 and not 0.1.
    const Row rows[] = {
        {"page 12 of 10 shows page 10", {12, 1.5}, false, 1.5, 10, PdfPageAnchor::topLeft},
        {"page 0 shows page 1", {0, 1.0}, false, 1.0, 1, PdfPageAnchor::topLeft},
        {"below the fit scale", {3, 0.05}, false, 0.25, 3, PdfPageAnchor::topLeft},
        {"above the maximum", {3, 20}, false, 8.0, 3, PdfPageAnchor::topLeft},
        {"the whole page", {4, 1.2}, true, 1.2, 4, PdfPageAnchor::all},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        Reader reader(PdfReaderAdapterOptions{row.saved, row.fitPage});
        // Ten pages make 12 out of range. ready() sets the zoom to 2.0, which differs from the
        // target in these rows, so one zoom call is expected per row.
        reader.ready(std::vector<PdfPageGeometry>(10, kA4));
        ASSERT_EQ(reader.viewer->zoomCalls.size(), 1u);
        EXPECT_DOUBLE_EQ(reader.viewer->zoomCalls[0].zoom, row.zoom);
        ASSERT_EQ(reader.viewer->pageCalls.size(), 1u);
        EXPECT_EQ(reader.viewer->pageCalls[0].pageNumber, row.page);
        EXPECT_EQ(reader.viewer->pageCalls[0].anchor, row.anchor);
        EXPECT_EQ(reader.viewer->pageCalls[0].durationMs, 0);
    }
}

TEST(PdfReaderAdapter, ReportsTheViewAndTheCurrentPageSize) {
    Reader reader;
    // The second page is turned by 90 degrees so that its reported size must have width and height
    // swapped.
    reader.ready({kA4, kA4Turned}, 1);
    EXPECT_EQ(reader.adapter->viewState(), (PdfReaderViewState{1, 2.0}));
    EXPECT_EQ(reader.adapter->currentPageSize(), QSizeF(595, 842));
    const int before = reader.notifications;
    reader.viewer->moveTo(2);
    EXPECT_EQ(reader.notifications, before);  // posted, not sent from inside the viewer
    drainEvents();
    EXPECT_EQ(reader.notifications, before + 1);
    EXPECT_EQ(reader.adapter->currentPageNumber(), 2);
    EXPECT_EQ(reader.adapter->currentPageSize(), QSizeF(842, 595));
    // Page 3 does not exist in this document of two pages; the size query must return no value
    // instead of reading past the list.
    reader.viewer->moveTo(3);
    drainEvents();
    EXPECT_EQ(reader.adapter->currentPageSize(), std::nullopt);
}

// ready() loads four pages, so 0, 5 and -1 fall outside and are ignored. They are not clamped,
// unlike a saved page number.
TEST(PdfReaderAdapter, MovesToPagesInsideTheDocumentOnly) {
    Reader reader;
    reader.ready();
    for (const int page : {0, 5, -1}) runTask(reader.adapter->goToPage(page));
    EXPECT_TRUE(reader.viewer->pageCalls.empty());
    runTask(reader.adapter->goToPage(4));
    ASSERT_EQ(reader.viewer->pageCalls.size(), 1u);
    EXPECT_EQ(reader.viewer->pageCalls[0].pageNumber, 4);
    EXPECT_EQ(reader.viewer->pageCalls[0].anchor, PdfPageAnchor::topLeft);
    // A move the user asks for is animated, while restoring a view uses a duration of 0.
    EXPECT_EQ(reader.viewer->pageCalls[0].durationMs, 200);
}

// Layout y grows downwards and PDF y upwards. Unturned, (100, 142) gives y = 842 - 142 = 700.
// Turned 90, the axes swap: (142, 100) gives x 100, y 142. Turned 270, both swap and flip: (64,
// 100) on the cropped page gives x = 464 - 100 = 364 and y = 764 - 64 = 700.
TEST(PdfReaderAdapter, MapsTapsToThePdfFrameOfTheUnturnedPage) {
    struct Row {
        const char* what;
        int page;
        QPointF offset;  // from the page's top-left corner in the layout
        PdfPageTap expected;
    };
    const Row rows[] = {
        {"A4 top-left", 1, {0, 0}, {0, 0, 842, 595, 842, false}},
        {"A4 inside", 1, {100, 142}, {0, 100, 700, 595, 842, false}},
        {"A4 turned 90: top-left is the unturned bottom-left", 2, {0, 0}, {1, 0, 0, 595, 842, false}},
        {"A4 turned 90 inside", 2, {142, 100}, {1, 100, 142, 595, 842, false}},
        {"cropped: the crop origin is not added", 3, {0, 0}, {2, 0, 764, 464, 764, false}},
        {"cropped and turned 270", 4, {0, 0}, {3, 464, 764, 464, 764, false}},
        {"cropped and turned 270 inside", 4, {64, 100}, {3, 364, 700, 464, 764, false}},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        Reader reader;
        reader.ready();
        EXPECT_EQ(reader.tap(row.page, row.offset), true);
        ASSERT_EQ(reader.taps.size(), 1u);
        const PdfPageTap& tap = reader.taps[0];
        EXPECT_EQ(tap.pageIndex, row.expected.pageIndex);
        EXPECT_NEAR(tap.x, row.expected.x, 1e-9);
        EXPECT_NEAR(tap.y, row.expected.y, 1e-9);
        // The size handed to the handler is that of the unturned page, the same frame x and y are
        // in, even when the page is shown turned.
        EXPECT_EQ(tap.pageWidth, row.expected.pageWidth);
        EXPECT_EQ(tap.pageHeight, row.expected.pageHeight);
    }
}

TEST(PdfReaderAdapter, LeavesTapsOffPagesAndOtherGesturesToTheViewer) {
    Reader reader;
    reader.ready();
    // In the margin between pages 1 and 2.
    EXPECT_EQ(reader.viewer->params.onTap(PdfViewerTap{PdfViewerTapKind::plain, QPointF(300, 852), false}), false);
    // These gestures are refused before the handler is asked, which is why the list of taps is
    // still empty after the loop.
    for (const PdfViewerTapKind kind : {PdfViewerTapKind::doubleTap, PdfViewerTapKind::longPress,
                                        PdfViewerTapKind::secondary}) {
        EXPECT_EQ(reader.tap(1, {50, 50}, kind), false);
    }
    EXPECT_TRUE(reader.taps.empty());
    // The handler's answer is the answer; the text flag passes through.
    reader.consumeTaps = false;
    // The answer is false here too, but the tap was recorded: the refusal came from the handler.
    EXPECT_EQ(reader.tap(1, {50, 50}, PdfViewerTapKind::plain, true), false);
    ASSERT_EQ(reader.taps.size(), 1u);
    EXPECT_TRUE(reader.taps[0].onContent);
    // A disposed adapter consumes nothing.
    reader.adapter->dispose();
    // The viewer still holds the callback after dispose(), so it must remain callable, answer
    // false and leave the handler alone. The count stays at the one tap from before.
    EXPECT_EQ(reader.tap(1, {50, 50}), false);
    EXPECT_EQ(reader.taps.size(), 1u);
}

// Mark rectangles are left, bottom, right, top. Those without a positive width are dropped, and a
// page left with none gives no target.
TEST(PdfReaderAdapter, SelectionBecomesOneTargetPerPageOfMarkRectangles) {
    Reader reader;
    reader.ready();
    EXPECT_FALSE(reader.adapter->hasSelectedText());
    EXPECT_TRUE(runTask(reader.adapter->selectedHighlightTargets()).isEmpty());

    // Page indexes start at 0. In the first entry the second rectangle runs from 100 to 90, so its
    // right edge lies left of its left edge.
    reader.viewer->select({
        {0, {{100, 700, 220, 718}, {100, 680, 90, 690}}, QStringLiteral("Hello")},  // the second has no width
        {1, {{10, 20, 10, 30}}, QStringLiteral("")},                              // nothing left: no target
        {2, {{50, 60, 70, 80}}, QStringLiteral("World")},
    });
    EXPECT_TRUE(reader.adapter->hasSelectedText());
    const QList<PdfHighlightTarget> targets = runTask(reader.adapter->selectedHighlightTargets());
    ASSERT_EQ(targets.size(), 2);
    EXPECT_EQ(targets[0], (PdfHighlightTarget{0, {PdfMarkRect{100, 700, 220, 718}}}));
    EXPECT_EQ(targets[1], (PdfHighlightTarget{2, {PdfMarkRect{50, 60, 70, 80}}}));
    // Page texts are joined with a line break, including the empty text of the middle page, hence
    // two breaks in a row. That page counts here although it gave no target.
    EXPECT_EQ(runTask(reader.adapter->selectedText()), QStringLiteral("Hello\n\nWorld"));

    // A document that forbids copying has no selected text.
    reader.viewer->allowsCopy = false;
    // The selection itself is still in the viewer; the permission is checked when the adapter is
    // asked, so the answers change without a new selection.
    EXPECT_FALSE(reader.adapter->hasSelectedText());
    EXPECT_TRUE(runTask(reader.adapter->selectedHighlightTargets()).isEmpty());
    EXPECT_EQ(runTask(reader.adapter->selectedText()), QString());
}

TEST(PdfReaderAdapter, SearchesForTheTrimmedTextAndReportsTheCurrentMatch) {
    Reader reader;
    reader.ready();
    // The adapter obtains its searcher when the viewer becomes ready, so the list is filled only
    // after ready().
    auto* searcher = reader.viewer->searchers.back();
    EXPECT_EQ(reader.adapter->matchCount(), 0);
    EXPECT_EQ(reader.adapter->currentMatchNumber(), std::nullopt);

    const int before = reader.notifications;
    reader.adapter->search(QStringLiteral("  Hello  "));
    drainEvents();
    EXPECT_EQ(reader.notifications, before + 1);
    EXPECT_EQ(searcher->started, QStringList{QStringLiteral("Hello")});
    EXPECT_EQ(reader.adapter->searchQuery(), QStringLiteral("Hello"));
    EXPECT_TRUE(reader.adapter->isSearching());

    // Three matches: one usable, one whose single rectangle has no width (5 to 5), and one where
    // the first rectangle is usable and the second is not (40 to 40).
    searcher->found = {{0, {{100, 700, 160, 718}}}, {3, {{5, 5, 5, 9}}}, {3, {{10, 10, 40, 20}, {40, 10, 40, 30}}}};
    searcher->current = 0;
    searcher->searching = false;
    // The fields above were set directly, so the signal is sent by hand, after them, to let the
    // adapter see a finished search.
    emit searcher->changed();
    drainEvents();
    // A match without a usable rectangle still counts; it just has no target. The searcher's index
    // starts at 0 and the reported match number at 1.
    EXPECT_EQ(reader.adapter->matchCount(), 3);
    EXPECT_EQ(reader.adapter->currentMatchNumber(), 1);
    EXPECT_EQ(reader.adapter->currentHighlightTarget(), (PdfHighlightTarget{0, {PdfMarkRect{100, 700, 160, 718}}}));
    // No signal follows this change: the target is worked out from the searcher's current index at
    // the time of the call.
    searcher->current = 1;  // every rectangle without area: no target
    EXPECT_EQ(reader.adapter->currentHighlightTarget(), std::nullopt);
    searcher->current = 2;
    EXPECT_EQ(reader.adapter->currentHighlightTarget(), (PdfHighlightTarget{3, {PdfMarkRect{10, 10, 40, 20}}}));

    runTask(reader.adapter->nextMatch());
    runTask(reader.adapter->previousMatch());
    EXPECT_EQ(searcher->nexts, 1);
    EXPECT_EQ(searcher->previous, 1);

    // Text that is blank after trimming resets the searcher instead of starting a search for
    // nothing, and the query, match number and count go back to their empty state.
    reader.adapter->search(QStringLiteral("   "));
    EXPECT_EQ(searcher->resets, 1);
    EXPECT_EQ(reader.adapter->searchQuery(), QString());
    EXPECT_EQ(reader.adapter->currentMatchNumber(), std::nullopt);
    EXPECT_EQ(reader.adapter->matchCount(), 0);
}

// The adapter keeps the query itself, so a search asked for before there is a searcher starts once
// the viewer is ready.
TEST(PdfReaderAdapter, ANewViewerGetsANewSearcherThatSearchesAgain) {
    Reader reader;
    reader.adapter->search(QStringLiteral("Hello"));
    reader.ready();
    ASSERT_EQ(reader.viewer->searchers.size(), 1u);
    EXPECT_EQ(reader.viewer->searchers[0]->started, QStringList{QStringLiteral("Hello")});
    // A second ready signal stands for a new viewer state: another searcher is made and given the
    // remembered query, without search() being called again.
    emit reader.viewer->ready();
    ASSERT_EQ(reader.viewer->searchers.size(), 2u);
    EXPECT_EQ(reader.viewer->searchers[1]->started, QStringList{QStringLiteral("Hello")});
}

// A viewer rebuilt over the same file (a reload) restores its page and zoom; the
// search goes on from that page without moving the view, and the searcher reports
// its progress through the adapter.
TEST(PdfReaderAdapter, AReloadedViewerResumesTheSearchFromTheRestoredPage) {
    PdfReaderAdapterOptions options;
    options.restoreView = PdfReaderViewState{3, 1.5};
    Reader reader(options);
    // Asked for before ready(), so both the saved view and the query are waiting when the viewer
    // becomes ready.
    reader.adapter->search(QStringLiteral("Hello"));
    reader.ready();
    ASSERT_EQ(reader.viewer->searchers.size(), 1u);
    auto* searcher = reader.viewer->searchers[0];
    // With a restored view the searcher must be resumed, with the page to go on from, and not
    // started.
    EXPECT_TRUE(searcher->started.isEmpty());
    EXPECT_EQ(searcher->resumed, (std::vector<std::pair<QString, int>>{{QStringLiteral("Hello"), 3}}));
    ASSERT_FALSE(reader.viewer->pageCalls.empty());
    // The last page move is still the restored one, so the search has not taken the view
    // elsewhere.
    EXPECT_EQ(reader.viewer->pageCalls.back().pageNumber, 3);
    searcher->searched = 2;
    EXPECT_EQ(reader.adapter->searchedPages(), 2);
    // The searcher's own count is still 2; the adapter reports 0 because progress has meaning only
    // while a search runs.
    searcher->searching = false;
    EXPECT_EQ(reader.adapter->searchedPages(), 0) << "no search runs";
}

TEST(PdfReaderAdapter, NotifiesOnlyWhenTheRoundedPercentChangesAndNeverAfterDisposal) {
    Reader reader;
    reader.ready();
    int before = reader.notifications;
    // 200.2 rounds to 200, so listeners have nothing new to show; 2.006 gives 200.6, which rounds
    // to 201 and is announced once.
    reader.viewer->zoomValue = 2.002;  // still 200 %
    emit reader.viewer->transformChanged();
    drainEvents();
    EXPECT_EQ(reader.notifications, before);
    reader.viewer->zoomValue = 2.006;  // 201 %
    emit reader.viewer->transformChanged();
    drainEvents();
    EXPECT_EQ(reader.notifications, before + 1);

    before = reader.notifications;
    // There is no drain between this selection and dispose(), so a notification still waiting at
    // that point must not arrive either.
    reader.viewer->select({{0, {{1, 1, 2, 2}}, QStringLiteral("x")}});
    reader.adapter->dispose();
    reader.viewer->moveTo(2);
    // Signals from the viewer after disposal must have no effect: no notification, and the queries
    // below answer as if no document were open.
    emit reader.viewer->ready();
    drainEvents();
    EXPECT_EQ(reader.notifications, before);
    EXPECT_EQ(reader.adapter->zoomPercent(), std::nullopt);
    EXPECT_FALSE(reader.adapter->hasSelectedText());
}

}  // namespace
}  // namespace quorvel
