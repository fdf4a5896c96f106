/*
 * Fixes the order in which two transforms combine, how a matrix is read from a list of numbers,
 * and how matrices compare, hash and print.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <unordered_set>
#include <vector>

#include "pdf_objects/matrix.h"

using pdf::PdfMatrix;

TEST(PdfMatrix, ConcatAppliesThisFirst) {
    const PdfMatrix scale(2, 0, 0, 3, 0, 0);
    const PdfMatrix move(1, 0, 0, 1, 10, 20);
    // Scale then move: (1, 1) goes to (2, 3), then to (12, 23).
    EXPECT_EQ(scale.concat(move), PdfMatrix(2, 0, 0, 3, 10, 20));
    // Move then scale: the translation is scaled too.
    EXPECT_EQ(move.concat(scale), PdfMatrix(2, 0, 0, 3, 20, 60));
    const PdfMatrix m(1, 2, 3, 4, 5, 6);
    // Six different results catch any swapped term: the first is 1*7 + 2*9 = 25, and the fifth is
    // 5*7 + 6*9 + 11 = 100.
    EXPECT_EQ(m.concat(PdfMatrix(7, 8, 9, 10, 11, 12)), PdfMatrix(25, 28, 57, 64, 100, 112));
    EXPECT_EQ(PdfMatrix::identity.concat(m), m);
    EXPECT_EQ(m.concat(PdfMatrix::identity), m);
}

TEST(PdfMatrix, RowTakesTheFirstSix) {
    const std::vector<double> five = {1, 2, 3, 4, 5};
    const std::vector<double> seven = {1, 2, 3, 4, 5, 6, 7};
    // Fewer than six numbers give the identity, not a partly filled matrix; numbers after the
    // sixth are ignored.
    EXPECT_EQ(PdfMatrix::row(five), PdfMatrix::identity);
    EXPECT_EQ(PdfMatrix::row({}), PdfMatrix::identity);
    EXPECT_EQ(PdfMatrix::row(seven), PdfMatrix(1, 2, 3, 4, 5, 6));
}

TEST(PdfMatrix, EqualityHashAndText) {
    EXPECT_EQ(PdfMatrix(0, 1, 1, 0, 0, 0), PdfMatrix(-0.0, 1, 1, -0.0, 0, 0));
    // Since 0 and -0.0 compare equal, their hashes must match too, or equal matrices could both
    // sit in one unordered_set.
    EXPECT_EQ(std::hash<PdfMatrix>()(PdfMatrix(0, 1, 1, 0, 0, 0)),
              std::hash<PdfMatrix>()(PdfMatrix(-0.0, 1, 1, -0.0, 0, 0)));
    const PdfMatrix withNan(NAN, 0, 0, 1, 0, 0);
    // Equality follows floating-point rules, so a matrix holding NaN differs even from itself.
    EXPECT_NE(withNan, withNan);
    std::unordered_set<PdfMatrix> set = {PdfMatrix::identity, PdfMatrix(2, 0, 0, 2, 0, 0), PdfMatrix::identity};
    EXPECT_EQ(set.size(), 2u);
    EXPECT_EQ(PdfMatrix(1, 0, 0, 1, 0.5, -12.25).toString(), "PdfMatrix(1.0, 0.0, 0.0, 1.0, 0.5, -12.25)");
    // A matrix is a value: a whole new one may be assigned.
    PdfMatrix ctm = PdfMatrix::identity;
    ctm = ctm.concat(PdfMatrix(1, 0, 0, 1, 3, 4));
    EXPECT_EQ(ctm.e(), 3);
    EXPECT_EQ(ctm.f(), 4);
}
