// The reader's adapter over the real viewer, checked against the pixels the
// library draws: a click on the drawn square or text of a turned or cropped page
// gives the tap the reader's frame says, and dragging across the drawn text
// selects it (unless the author withheld copying).
#include <QApplication>
#include <gtest/gtest.h>
#include <queue>

#include "app/pdf/pdf_reader_adapter.h"
#include "app/viewer/pdf_viewer_widget.h"
#include "tests/app/test_support.h"
#include "tests/app/viewer/viewer_test_support.h"

namespace quorvel {
namespace {

using testing::isInk;
using testing::runTask;
using testing::viewerFixture;
using testing::waitUntil;

// What the page shows: the drawn square and the drawn text, found in the pixels.
struct Drawn {
    QRect square;
    QRect text;
};

// Splits the ink inside `area` into connected pieces: the one that fills its box
// is the square, the rest is text.
Drawn findDrawn(const QImage& image, const QRect& area) {
    Drawn drawn;
    const QRect box = area.intersected(image.rect());
    std::vector<bool> seen(static_cast<std::size_t>(image.width()) * image.height());
    const auto index = [&](int x, int y) { return static_cast<std::size_t>(y) * image.width() + x; };
    for (int y = box.top(); y <= box.bottom(); ++y) {
        for (int x = box.left(); x <= box.right(); ++x) {
            if (seen[index(x, y)] || !isInk(image.pixel(x, y))) continue;
            QRect piece;
            int count = 0;
            std::queue<QPoint> work;
            work.push({x, y});
            seen[index(x, y)] = true;
            while (!work.empty()) {
                const QPoint p = work.front();
                work.pop();
                piece = piece.united(QRect(p, QSize(1, 1)));
                ++count;
                for (const QPoint step : {QPoint(1, 0), QPoint(-1, 0), QPoint(0, 1), QPoint(0, -1)}) {
                    const QPoint next = p + step;
                    if (!box.contains(next) || seen[index(next.x(), next.y())] || !isInk(image.pixel(next))) continue;
                    seen[index(next.x(), next.y())] = true;
                    work.push(next);
                }
            }
            // Strokes of letters can be filled bars; only the square is filled and square.
            const bool filled = piece.width() >= 15 && std::abs(piece.width() - piece.height()) <= 3 &&
                                count >= piece.width() * piece.height() * 9 / 10;
            (filled ? drawn.square : drawn.text) |= piece;
        }
    }
    return drawn;
}

struct RealReader {
    explicit RealReader(const char* fixture) {
        widget.reset(adapter.viewer(viewerFixture(fixture), [this](const PdfPageTap& tap) {
            taps.push_back(tap);
            return false;
        }, {}, [] { return false; }));
        widget->resize(1300, 1000);
        widget->show();
        EXPECT_TRUE(waitUntil([&] { return adapter.isLoaded() && adapter.zoomPercent() == 200.0; }));
        // Down to the fit scale, so a whole page shows.
        runTask(adapter.controller().setZoom(adapter.controller().viewCenter(), 0.1));
        EXPECT_LT(adapter.controller().zoom(), 1.2);
    }
    PdfViewerWidget& viewer() { return *static_cast<PdfViewerWidget*>(widget.get()); }
    QWidget* viewport() { return viewer().viewport(); }
    Drawn show(int page) {
        runTask(adapter.controller().goToPage(page, PdfPageAnchor::topLeft, 0));
        EXPECT_TRUE(waitUntil([&] { return viewer().isPageDrawn(page); }));
        const QImage shot = viewport()->grab().toImage();
        EXPECT_EQ(shot.size(), viewport()->size());  // one image pixel per logical pixel
        return findDrawn(shot, viewer().pageArea(page).toAlignedRect());
    }
    const PdfPageTap& click(QPoint at) {
        const std::size_t before = taps.size();
        QTest::mouseClick(viewport(), Qt::LeftButton, Qt::NoModifier, at);
        EXPECT_TRUE(waitUntil([&] { return taps.size() > before; }));
        return taps.back();
    }
    void drag(QPoint from, QPoint to) {
        QTest::mousePress(viewport(), Qt::LeftButton, Qt::NoModifier, from);
        for (int step = 1; step <= 8; ++step) {
            QTest::mouseMove(viewport(), from + (to - from) * step / 8);
        }
        QTest::mouseRelease(viewport(), Qt::LeftButton, Qt::NoModifier, to);
    }

    PdfReaderAdapter adapter;
    std::unique_ptr<QWidget> widget;
    std::vector<PdfPageTap> taps;
};

TEST(ReaderAdapterOnTheViewer, TapsOnTurnedAndCroppedPagesLandOnWhatIsDrawnThere) {
    RealReader reader("turned.pdf");
    struct Row {
        int page;
        double cropLeft;
        double cropBottom;
        double width;
        double height;
    };
    const Row rows[] = {{1, 0, 0, 595, 842}, {2, 0, 0, 595, 842}, {3, 36, 36, 464, 764}, {4, 36, 36, 464, 764}};
    for (const Row& row : rows) {
        SCOPED_TRACE(row.page);
        const Drawn drawn = reader.show(row.page);
        ASSERT_FALSE(drawn.square.isNull());
        ASSERT_FALSE(drawn.text.isNull());

        // The square spans 400..420 x 100..120 of the file's user space. A click
        // lands on a whole pixel and the drawn edges are smoothed: within 3 points
        // (an error of the turn or the crop would be hundreds, or 36).
        const PdfPageTap square = reader.click(drawn.square.center());
        EXPECT_EQ(square.pageIndex, row.page - 1);
        EXPECT_NEAR(square.x, 410 - row.cropLeft, 3);
        EXPECT_NEAR(square.y, 110 - row.cropBottom, 3);
        EXPECT_EQ(square.pageWidth, row.width);
        EXPECT_EQ(square.pageHeight, row.height);
        EXPECT_FALSE(square.onContent);

        // The text's box is about 101.8..222.6 x 699.7..717.2.
        const PdfPageTap text = reader.click(drawn.text.center());
        EXPECT_TRUE(text.onContent);
        EXPECT_GT(text.x, 101 - row.cropLeft);
        EXPECT_LT(text.x, 223 - row.cropLeft);
        EXPECT_GT(text.y, 699 - row.cropBottom);
        EXPECT_LT(text.y, 718 - row.cropBottom);
    }
}

TEST(ReaderAdapterOnTheViewer, DraggingAcrossTheDrawnTextSelectsIt) {
    RealReader reader("turned.pdf");
    for (const int page : {1, 2}) {
        SCOPED_TRACE(page);
        const Drawn drawn = reader.show(page);
        // Along the line of text, whichever way the page turns it.
        const bool across = drawn.text.width() > drawn.text.height();
        const QPoint from = across ? QPoint(drawn.text.left() + 3, drawn.text.center().y())
                                   : QPoint(drawn.text.center().x(), drawn.text.top() + 3);
        const QPoint to = across ? QPoint(drawn.text.right() - 3, drawn.text.center().y())
                                 : QPoint(drawn.text.center().x(), drawn.text.bottom() - 3);
        reader.drag(from, to);
        ASSERT_TRUE(waitUntil([&] { return reader.adapter.hasSelectedText(); }));
        EXPECT_TRUE(runTask(reader.adapter.selectedText()).startsWith(QStringLiteral("Hello Worl")));
        const QList<PdfHighlightTarget> targets = runTask(reader.adapter.selectedHighlightTargets());
        ASSERT_EQ(targets.size(), 1);
        EXPECT_EQ(targets[0].pageIndex, page - 1);
        ASSERT_FALSE(targets[0].rects.isEmpty());
        EXPECT_NEAR(targets[0].rects[0].left, 101.8, 1);
        EXPECT_NEAR(targets[0].rects[0].bottom, 699.7, 1);
        EXPECT_NEAR(targets[0].rects[0].top, 717.2, 1);

        // A plain tap that no handler consumes clears it.
        reader.click(drawn.square.center());
        EXPECT_TRUE(waitUntil([&] { return !reader.adapter.hasSelectedText(); }));
    }
}

TEST(ReaderAdapterOnTheViewer, ACopyProtectedFileRefusesSelection) {
    RealReader reader("locked.pdf");
    const Drawn drawn = reader.show(1);
    ASSERT_FALSE(drawn.text.isNull());
    reader.viewer().selectBetween(reader.viewer().toDocument(drawn.text.topLeft()),
                                  reader.viewer().toDocument(drawn.text.bottomRight()));
    reader.drag(QPoint(drawn.text.left() + 3, drawn.text.center().y()),
                QPoint(drawn.text.right() - 3, drawn.text.center().y()));
    QTest::qWait(100);
    EXPECT_FALSE(reader.viewer().hasSelection());
    EXPECT_FALSE(reader.adapter.hasSelectedText());
    EXPECT_TRUE(runTask(reader.adapter.selectedHighlightTargets()).isEmpty());
}

}  // namespace
}  // namespace quorvel
