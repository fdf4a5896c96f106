// The frames of the viewer: turning points between the displayed page and the
// PDF page frame, page areas on screen, the column layout and the fit scale.
#include "app/viewer/pdf_page_geometry.h"

#include <gtest/gtest.h>

namespace quorvel {
namespace {

constexpr double kA4Width = 595;
constexpr double kA4Height = 842;

PdfPageGeometry a4(int rotation, double left = 0, double bottom = 0) {
    return {left, bottom, kA4Width, kA4Height, rotation};
}

void expectPoint(QPointF actual, QPointF expected) {
    EXPECT_NEAR(actual.x(), expected.x(), 1e-9);
    EXPECT_NEAR(actual.y(), expected.y(), 1e-9);
}

TEST(PdfPageGeometry, DisplayedCornersMapToTheUnturnedPage) {
    // The displayed page's top-left corner (u = 0, v = displayed height) for each turn.
    struct Row {
        int rotation;
        QPointF topLeft;      // in the PDF page frame
        QPointF bottomRight;  // displayed bottom-right (u = displayed width, v = 0)
    };
    const Row rows[] = {
        {0, {0, kA4Height}, {kA4Width, 0}},
        {90, {0, 0}, {kA4Width, kA4Height}},  // the unturned bottom-left shows at the top-left
        {180, {kA4Width, 0}, {0, kA4Height}},
        {270, {kA4Width, kA4Height}, {0, 0}},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.rotation);
        const PdfPageGeometry page = a4(row.rotation);
        expectPoint(pdfPointFromDisplayed({0, page.displayedHeight()}, row.rotation, kA4Width, kA4Height), row.topLeft);
        expectPoint(pdfPointFromDisplayed({page.displayedWidth(), 0}, row.rotation, kA4Width, kA4Height),
                    row.bottomRight);
        // And back.
        const QPointF inside(123.25, 456.5);
        const QPointF shown = displayedFromPdfPoint(inside, row.rotation, kA4Width, kA4Height);
        expectPoint(pdfPointFromDisplayed(shown, row.rotation, kA4Width, kA4Height), inside);
    }
}

TEST(PdfPageGeometry, AreaPositionsScaleByTheHeightAndIgnoreTheCropOrigin) {
    // An A4 page shown 297.5 x 421 pixels (zoom 0.5), cropped at (36, 36).
    const PdfViewerPage page(1, a4(0, 36, 36));
    const QSizeF area(297.5, 421);
    expectPoint(page.toPdfPoint({0, 0}, area), {0, kA4Height});
    expectPoint(page.toPdfPoint({100, 200}, area), {200, kA4Height - 400});
    expectPoint(page.toAreaPosition({200, kA4Height - 400}, area), {100, 200});

    const PdfViewerPage turned(2, a4(90));
    const QSizeF turnedArea(421, 297.5);
    expectPoint(turned.toPdfPoint({0, 0}, turnedArea), {0, 0});
    expectPoint(turned.toAreaPosition({0, 0}, turnedArea), {0, 0});
    expectPoint(turned.toAreaPosition({kA4Width, kA4Height}, turnedArea), {421, 297.5});
}

TEST(PdfPageGeometry, RectanglesAreOrderedWithTopAboveBottom) {
    const QSizeF area(842, 595);
    for (const int rotation : {0, 90, 180, 270}) {
        SCOPED_TRACE(rotation);
        const PdfViewerPage page(1, a4(rotation));
        const QSizeF shownArea = rotation % 180 ? area : area.transposed();
        const PdfPointRect rect = page.toPdfRect(QRectF(10, 20, 30, 40), shownArea);
        EXPECT_LT(rect.left, rect.right);
        EXPECT_LT(rect.bottom, rect.top);
        EXPECT_NEAR(rect.right - rect.left + rect.top - rect.bottom, 70, 1e-9);
    }
}

TEST(PdfPageGeometry, PageSpaceRectanglesComeBackToTheirArea) {
    // A rectangle of the file's user space on a cropped, turned page lands in the
    // page's area where toPdfPoint would find it again.
    const PdfViewerPage page(4, PdfPageGeometry{36, 36, 464, 764, 270});
    const QSizeF area(764 * 1.5, 464 * 1.5);
    const PdfPointRect rect{100, 690, 220, 718};
    const QRectF shown = page.areaRectOfPageSpace(rect, area);
    const PdfPointRect back = page.toPdfRect(shown, area);
    EXPECT_NEAR(back.left + 36, rect.left, 1e-9);
    EXPECT_NEAR(back.bottom + 36, rect.bottom, 1e-9);
    EXPECT_NEAR(back.right + 36, rect.right, 1e-9);
    EXPECT_NEAR(back.top + 36, rect.top, 1e-9);
}

TEST(PdfPageGeometry, TextEngineFrameMeasuresFromTheDisplayedHeight) {
    const PdfViewerPage page(1, PdfPageGeometry{36, 36, 464, 764, 0});
    expectPoint(page.textEnginePoint({100, 700}), {100, 64});
    const PdfPointRect rect = page.pageSpaceFromTextEngine(QRectF(101.848, 46.768, 120.792, 17.568));
    EXPECT_NEAR(rect.top, 717.232, 1e-9);
    EXPECT_NEAR(rect.bottom, 699.664, 1e-9);
}

TEST(PdfDocumentLayout, PagesStackInOneCentredColumnWithMargins) {
    const PdfDocumentLayout layout({a4(0), a4(90), PdfPageGeometry{0, 0, 300, 400, 0}}, 8);
    EXPECT_EQ(layout.size(), QSizeF(842 + 16, 8 + 842 + 8 + 595 + 8 + 400 + 8));
    EXPECT_EQ(layout.pageRect(0), QRectF((858 - 595) / 2.0, 8, 595, 842));
    EXPECT_EQ(layout.pageRect(1), QRectF(8, 858, 842, 595));
    EXPECT_EQ(layout.pageRect(2), QRectF(279, 1461, 300, 400));

    struct Row {
        QPointF point;
        std::optional<int> page;
    };
    const QRectF first = layout.pageRect(0);
    const Row rows[] = {
        {first.topLeft(), 0},                                    // left and top edges are inside
        {first.bottomRight() - QPointF(0.001, 0.001), 0},
        {QPointF(first.right(), first.top() + 10), std::nullopt},  // right edge is outside
        {QPointF(first.left() + 10, first.bottom()), std::nullopt},  // bottom edge: the margin
        {QPointF(first.left() - 1, first.top() + 10), std::nullopt},
        {QPointF(20, 900), 1},
        {QPointF(300, 1500), 2},
        {QPointF(300, 5000), std::nullopt},
    };
    for (const Row& row : rows) EXPECT_EQ(layout.pageAt(row.point), row.page) << row.point.x() << "," << row.point.y();

    EXPECT_EQ(layout.pagesIn(QRectF(0, 0, 858, 10)), std::pair(0, 0));
    EXPECT_EQ(layout.pagesIn(QRectF(0, 840, 858, 700)), std::pair(0, 2));
    EXPECT_EQ(layout.pagesIn(QRectF(0, 850, 858, 8)), std::nullopt);  // only the margin between pages
}

TEST(PdfViewerMinimumScale, TakesTheSmallerOfPageFitAndLayoutFit) {
    // A tall view over a long layout: the page fit decides.
    EXPECT_DOUBLE_EQ(pdfViewerMinimumScale(QSizeF(800, 600), QSizeF(595, 842), QSizeF(611, 20000), 8), 600.0 / 858);
    // A small current page in a wide, long layout: the layout's larger ratio decides.
    EXPECT_DOUBLE_EQ(pdfViewerMinimumScale(QSizeF(800, 600), QSizeF(100, 100), QSizeF(2000, 2000), 8), 0.4);
    // No current page: the layout alone.
    EXPECT_DOUBLE_EQ(pdfViewerMinimumScale(QSizeF(800, 600), std::nullopt, QSizeF(1600, 6000), 8), 0.5);
}

}  // namespace
}  // namespace quorvel
