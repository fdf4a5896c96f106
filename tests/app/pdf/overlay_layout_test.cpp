/*
 * Checks the geometry for placing things on a PDF page: mapping between the page as displayed and
 * the unrotated page, and the boxes and sizes for text, typed signatures and images. Coordinates
 * have y upwards, so a box's top is its larger y. The tables pair a page size and a request with a
 * box worked out by hand, and the rectangle tests compare through one shared helper.
 */
#include <gtest/gtest.h>

#include <cmath>

#include "app/pdf/pdf_overlay_layout.h"
#include "app/pdf/pdf_page_frame.h"
#include "tests/app/test_support.h"

namespace quorvel {
namespace {

// Sides such as 700 - 40.6 are inexact in binary, so a side may differ by 1e-9 and rounding alone
// does not fail a case.
void expectRect(const PdfRect& actual, const PdfRect& expected) {
    EXPECT_NEAR(actual.left, expected.left, 1e-9);
    EXPECT_NEAR(actual.bottom, expected.bottom, 1e-9);
    EXPECT_NEAR(actual.right, expected.right, 1e-9);
    EXPECT_NEAR(actual.top, expected.top, 1e-9);
}

// A quarter turn swaps the displayed sides: at 90 the 595 x 842 page shows as 842 x 595, so its
// displayed top-left corner is (0, 595), which is the page's (0, 0).
TEST(PdfPageFrame, MapsDisplayedCornersOntoTheUnrotatedPage) {
    // A4 595 x 842 unrotated. The displayed top-left corner of each turn.
    struct Case {
        int rotation;
        PdfPoint displayedTopLeft;
        PdfPoint page;
    };
    for (const Case& c : {Case{0, {0, 842}, {0, 842}}, Case{90, {0, 595}, {0, 0}}, Case{180, {0, 842}, {595, 0}},
                          Case{270, {0, 595}, {595, 842}}}) {
        SCOPED_TRACE(c.rotation);
        const PdfPageFrame frame(595, 842, c.rotation);
        EXPECT_EQ(frame.toPage(c.displayedTopLeft), c.page);
        EXPECT_EQ(frame.toDisplayed(c.page), c.displayedTopLeft);
        // Starting from the displayed size has to undo that swap, giving 595 x 842 again at each
        // rotation.
        const PdfPageFrame fromShown = PdfPageFrame::fromDisplayedSize(frame.displayedWidth(), frame.displayedHeight(), c.rotation);
        EXPECT_EQ(fromShown.width(), 595);
        EXPECT_EQ(fromShown.height(), 842);
        // A rectangle goes there and back unchanged, normalised on the way.
        const PdfRect box{10, 20, 110, 70};
        expectRect(frame.toPage(frame.toDisplayed(box)), box);
        EXPECT_NEAR(frame.toDisplayed(box).width(), frame.isTurned() ? 50 : 100, 1e-9);
    }
    // -90 is the same turn as 270; 45 is not a multiple of 90 and counts as no rotation.
    EXPECT_EQ(PdfPageFrame(100, 200, -90).rotation(), 270);
    EXPECT_EQ(PdfPageFrame(100, 200, 45).rotation(), 0);
}

TEST(PdfOverlayLayout, TextBoxGrowsWithItsLinesAndStaysInsideThePage) {
    const QString line38(38, QLatin1Char('a'));
    const QString line39(39, QLatin1Char('a'));
    struct Case {
        const char* what;
        double pageWidth, pageHeight, size;
        QString text;
        double x, y;
        PdfRect expected;
    };
    // The heights follow (lines + 1) x 1.45 x size, so 2 x 20.3 = 40.6 at 14 points; the narrow
    // page would get 17.4 that way but is expected to be 32 high. The tap is the box's top-left
    // corner, and the box then shifts to stay 6 points from the edges: at x = 595 the right side
    // stops at 589 and the left is 589 - 309.4 = 279.6.
    const Case cases[] = {
        // W = 309.4 and 38 characters a line at 14 points: one line is 40.6 high.
        {"one full line", 595, 842, 14, line38, 100, 700, {100, 700 - 40.6, 409.4, 700}},
        {"one more character wraps", 595, 842, 14, line39, 100, 700, {100, 700 - 60.9, 409.4, 700}},
        // An empty middle line still counts: three lines at 10 points, 58 high.
        {"empty middle line", 595, 842, 10, QStringLiteral("a\n\nb"), 100, 700, {100, 642, 409.4, 700}},
        {"tap at the bottom lifts the box", 595, 842, 14, QStringLiteral("x"), 100, 0, {100, 6, 409.4, 46.6}},
        {"tap at the left edge moves it in", 595, 842, 14, QStringLiteral("x"), 0, 700, {6, 659.4, 315.4, 700}},
        {"tap at the right edge", 595, 842, 14, QStringLiteral("x"), 595, 700, {279.6, 659.4, 589, 700}},
        {"tap above the page", 595, 842, 14, QStringLiteral("x"), 100, 900, {100, 795.4, 409.4, 836}},
        // Below 92 points the box is the page less 12, narrower than 80.
        {"narrow page", 80, 200, 6, QStringLiteral("x"), 0, 200, {6, 162, 74, 194}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        expectRect(PdfOverlayLayout::textBox(c.pageWidth, c.pageHeight, c.size, c.text, c.x, c.y), c.expected);
    }
    EXPECT_EQ(PdfOverlayLayout::lineCount(QStringLiteral("a\n\nb"), 38), 3);
    // Code points, not UTF-16 units: 38 emoji fill one line of 38.
    QString emoji;
    // Each emoji takes two UTF-16 units, so counting units would see 76 and report two lines.
    for (int i = 0; i < 38; ++i) emoji += QString::fromUcs4(U"\U0001F600", 1);
    EXPECT_EQ(PdfOverlayLayout::lineCount(emoji, 38), 1);
}

// Width gives (width - 12) / (0.55 x characters): 188 / 11 for 20 letters in 200 points. Smaller
// results stop at 8, as with 138 / 22 = 6.3. In the 300 by 30 box the height decides instead, and
// 19.2 is 0.64 x 30.
TEST(PdfOverlayLayout, TypedSignatureSizeFollowsItsBox) {
    const QString twenty(20, QLatin1Char('n'));
    EXPECT_NEAR(PdfOverlayLayout::typedSignatureFontSize(twenty, 200, 60), 188.0 / 11, 1e-9);
    EXPECT_EQ(PdfOverlayLayout::typedSignatureFontSize(twenty, 20, 10), 8);
    EXPECT_NEAR(PdfOverlayLayout::typedSignatureFontSize(QString(10, QLatin1Char('n')), 150, 40), 138 / 5.5, 1e-9);
    EXPECT_EQ(PdfOverlayLayout::typedSignatureFontSize(QString(40, QLatin1Char('n')), 150, 40), 8);
    EXPECT_NEAR(PdfOverlayLayout::typedSignatureFontSize(QStringLiteral("Al"), 300, 30), 19.2, 1e-9);
}

TEST(PdfOverlayLayout, ImageFillsItsBoxWithItsProportionsOnThePage) {
    struct Case {
        const char* what;
        double pixelWidth, pixelHeight, left, top, boxWidth, boxHeight;
        PdfRect expected;
    };
    // The smaller box-to-pixel ratio is the scale: 1000 x 500 in 100 x 100 gives 0.1, hence 100 x
    // 50. Unlike text, an image may touch the page edge: 580 + 50 passes 595, so left becomes 545.
    // The oversized box is limited by the page width, so a 2:1 image is 595 x 297.5.
    const Case cases[] = {
        {"wide image in a square box", 1000, 500, 100, 700, 100, 100, {100, 650, 200, 700}},
        {"a small image grows", 10, 20, 100, 700, 100, 100, {100, 600, 150, 700}},
        {"pushed back from the right edge", 100, 100, 580, 700, 50, 50, {545, 650, 595, 700}},
        {"pushed up from the bottom", 100, 100, 0, 10, 50, 50, {0, 0, 50, 50}},
        {"a box larger than the page", 200, 100, 0, 842, 5000, 5000, {0, 842 - 297.5, 595, 842}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        expectRect(PdfOverlayLayout::imageBox(595, 842, c.pixelWidth, c.pixelHeight, c.left, c.top, c.boxWidth, c.boxHeight),
                   c.expected);
    }
}

}  // namespace
}  // namespace quorvel
