// Rectangles, bounds under matrices and form placement.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <unordered_set>

#include "model_fixture.h"
#include "pdf_model/matrix_geometry.h"
#include "pdf_model/page.h"

using namespace pdf;

namespace {
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
}

TEST(PdfRect, NormalizedIntersectAndArea) {
    EXPECT_EQ(PdfRect::normalized(612, 0, 0, 792), PdfRect(0, 0, 612, 792));
    EXPECT_EQ(PdfRect::normalized(5, 9, 1, -3), PdfRect(1, -3, 5, 9));
    // Not normalized: disjoint rectangles give an inverted one, which has no area.
    const PdfRect cut = PdfRect(0, 0, 10, 10).intersect(PdfRect(20, 5, 30, 8));
    // The intersection takes the larger of the low edges and the smaller of the high ones: left is
    // max(0, 20) = 20 and right is min(10, 30) = 10, so right ends up before left.
    EXPECT_EQ(cut, PdfRect(20, 5, 10, 8));
    EXPECT_FALSE(PdfPage::_hasArea(cut));
    EXPECT_TRUE(PdfPage::_hasArea(PdfRect(0, 0, 10, 10).intersect(PdfRect(5, 5, 30, 8))));
    EXPECT_FALSE(PdfPage::_hasArea(std::nullopt));
    EXPECT_FALSE(PdfPage::_hasArea(PdfRect(0, 0, 0, 10)));
    // A NaN edge must count as no area; a check that only rejected right <= left would let it
    // through, because that comparison is false for NaN.
    EXPECT_FALSE(PdfPage::_hasArea(PdfRect(0, 0, kNaN, 10)));
}

TEST(PdfRect, EqualityHashAndText) {
    EXPECT_EQ(PdfRect(0, 0, 612, 792).toString(), "PdfRect(0.0, 0.0, 612.0, 792.0)");
    EXPECT_EQ(PdfRect(-0.5, 0.1, 1e21, 1e-7).toString(), "PdfRect(-0.5, 0.1, 1e+21, 1e-7)");
    EXPECT_NE(PdfRect(kNaN, 0, 1, 1), PdfRect(kNaN, 0, 1, 1));
    EXPECT_EQ(PdfRect(0.0, 0, 1, 1), PdfRect(-0.0, 0, 1, 1));
    // 0.0 and -0.0 compare equal but differ in their bits, so a hash of the raw bits would break
    // the rule that equal rectangles hash alike.
    EXPECT_EQ(PdfRect(0.0, 0, 1, 1).hash(), PdfRect(-0.0, 0, 1, 1).hash());
    // The constructor keeps corners as given, so the inverted (1, 0, 0, 1) stays distinct from (0,
    // 0, 1, 1) and the set holds two.
    std::unordered_set<PdfRect> set{PdfRect(0, 0, 1, 1), PdfRect(0, 0, 1, 1), PdfRect(1, 0, 0, 1)};
    EXPECT_EQ(set.size(), 2u);
}

TEST(PdfRect, FromArrays) {
    auto document = modeltest::open({{1, "<< /Type /Catalog /Pages 2 0 R >>"},
                                     {2, "<< /Type /Pages /Kids [] >>"},
                                     {3, "[10 0 R 4 5 6]"},
                                     {4, "[1 2 (3) 4]"},
                                     {10, "7.5"}});
    CosDocument& cos = document->cosDocument();
    // The first element is a reference that resolves to 7.5; normalizing 7.5, 4, 5, 6 then swaps
    // the x values.
    EXPECT_EQ(pdfRectFrom(cos, CosReference{3, 0}), PdfRect(5, 4, 7.5, 6));
    // One element that is not a number, here the string (3), rejects the whole array.
    EXPECT_EQ(pdfRectFrom(cos, CosReference{4, 0}), std::nullopt);
    EXPECT_EQ(pdfRectFrom(cos, CosInteger{3}), std::nullopt);
}

TEST(MatrixGeometry, BoundsOfPoints) {
    EXPECT_EQ(boundsOfPoints({}), std::nullopt);
    // NaN is skipped per coordinate, not per point: {kNaN, -1} still supplies the lowest y and
    // {-2, kNaN} the lowest x.
    const PdfPoint points[] = {{3, 4}, {kNaN, -1}, {-2, kNaN}, {1, 9}};
    EXPECT_EQ(boundsOfPoints(points), PdfRect(-2, -1, 3, 9));
}

TEST(MatrixGeometry, BoundsUnderMatrix) {
    struct Row {
        PdfMatrix matrix;
        PdfRect rect;
        PdfRect bounds;
    };
    // In the second row x becomes 2x + 10 and y becomes 3y + 20, so (1, 2) goes to (12, 26) and
    // (3, 4) to (16, 32). The last two rows need the corners sorted again after mapping.
    const Row rows[] = {
        {PdfMatrix::identity, {1, 2, 3, 4}, {1, 2, 3, 4}},
        {{2, 0, 0, 3, 10, 20}, {1, 2, 3, 4}, {12, 26, 16, 32}},
        {{0, 1, -1, 0, 0, 0}, {0, 0, 100, 50}, {-50, 0, 0, 100}},  // a quarter turn
        {{1, 0, 0, -1, 0, 792}, {0, 0, 612, 792}, {0, 0, 612, 792}},
    };
    for (const Row& row : rows) EXPECT_EQ(boundsUnderMatrix(row.matrix, row.rect), row.bounds) << row.matrix.toString();
}

TEST(MatrixGeometry, FitFormToRect) {
    struct Row {
        const char* what;
        PdfRect box;
        PdfMatrix matrix;
        PdfRect target;
        PdfMatrix fit;
    };
    // The scale is target size over the size of the transformed box, and the shift is target
    // origin minus scaled box origin. Second row: 40/20 = 2 and 40/10 = 4, then 0 - 2*10 = -20 and
    // 0 - 4*10 = -40. A zero width keeps scale 1, which avoids a division by zero.
    const Row rows[] = {
        {"stretched in each direction on its own", {0, 0, 100, 50}, PdfMatrix::identity, {10, 20, 60, 120},
         {0.5, 0, 0, 2, 10, 20}},
        {"bounds off the origin", {10, 10, 30, 20}, PdfMatrix::identity, {0, 0, 40, 40}, {2, 0, 0, 4, -20, -40}},
        {"a zero-width box is only moved sideways", {5, 0, 5, 10}, PdfMatrix::identity, {100, 0, 200, 20},
         {1, 0, 0, 2, 95, 0}},
        {"the form matrix turns the box first", {0, 0, 100, 50}, {0, 1, -1, 0, 0, 0}, {0, 0, 100, 200},
         {2, 0, 0, 2, 100, 0}},
    };
    for (const Row& row : rows) {
        EXPECT_EQ(fitFormToRect(row.box, row.matrix, row.target), row.fit)
            << row.what << ": " << fitFormToRect(row.box, row.matrix, row.target).toString();
    }
}
