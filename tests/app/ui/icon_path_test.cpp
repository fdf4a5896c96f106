// The icons' paths written as steps: each step draws what the path's own call draws.
#include "app/ui/shell/icon_path.h"

#include <QPainterPath>
#include <gtest/gtest.h>

namespace quorvel {
namespace {

// The count is asserted first because elementAt needs a valid index; a mismatch leaves the helper
// before the loop.
void expectSamePath(const QPainterPath& made, const QPainterPath& expected) {
    ASSERT_EQ(made.elementCount(), expected.elementCount());
    for (int i = 0; i < expected.elementCount(); ++i) {
        const QPainterPath::Element a = made.elementAt(i);
        const QPainterPath::Element b = expected.elementAt(i);
        EXPECT_EQ(a.type, b.type) << i;
        EXPECT_DOUBLE_EQ(a.x, b.x) << i;
        EXPECT_DOUBLE_EQ(a.y, b.y) << i;
    }
}

TEST(IconPath, EveryStepDrawsWhatThePathCallDraws) {
    QPainterPath expected;
    expected.moveTo(5, 4);
    expected.lineTo(19.5, 4);
    // Qt stores a quadratic curve as a cubic one, so the comparison covers the converted control
    // points too.
    expected.quadTo(21, 4, 21, 6.25);
    expected.cubicTo(7, 14.5, 17, 14.5, 18.2, 18.5);
    expected.closeSubpath();
    expected.moveTo(3, 19);
    expected.lineTo(6.5, 11);
    expectSamePath(iconPath("M 5 4 L 19.5 4 Q 21 4 21 6.25 C 7 14.5 17 14.5 18.2 18.5 Z M 3 19 L 6.5 11"), expected);
}

TEST(IconPath, NoStepsIsAnEmptyPath) {
    EXPECT_TRUE(iconPath("").isEmpty());
    // isEmpty() is also true for a path with a lone moveTo, so the element count is the stricter
    // check.
    EXPECT_EQ(iconPath("   ").elementCount(), 0);
}

}  // namespace
}  // namespace quorvel
