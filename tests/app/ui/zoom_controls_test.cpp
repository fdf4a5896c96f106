// The zoom control: what it shows for a percent or none, and which buttons act.
#include "app/ui/shell/zoom_controls.h"

#include <QLabel>
#include <QToolButton>
#include <gtest/gtest.h>

namespace quorvel {
namespace {

// A zoom control with both actions counted, so that a test can tell which button ran and how
// often. The callbacks hold this object's address, so it must stay where it is once wire() has
// run.
struct Controls {
    ZoomControls widget;
    int outs = 0;
    int ins = 0;

    QToolButton* button(const char* name) { return widget.findChild<QToolButton*>(QString::fromLatin1(name)); }
    QString text() { return widget.findChild<QLabel*>(QStringLiteral("zoom-percent"))->text(); }
    void wire() {
        widget.setOnZoomOut([this] { ++outs; });
        widget.setOnZoomIn([this] { ++ins; });
    }
};

TEST(ZoomControls, WithoutAPercentShowsADashAndDisablesBothButtons) {
    Controls controls;
    // Both actions are set, so the disabled buttons below come from the missing percent alone.
    controls.wire();
    EXPECT_EQ(controls.text(), QStringLiteral("— %"));
    EXPECT_FALSE(controls.button("zoom-out")->isEnabled());
    EXPECT_FALSE(controls.button("zoom-in")->isEnabled());
    // Zero, a negative number, NaN and infinity must each read as no percent at all, instead of
    // being rounded or shown.
    for (const double bad : {0.0, -5.0, std::numeric_limits<double>::quiet_NaN(), std::numeric_limits<double>::infinity()}) {
        controls.widget.setZoomPercent(bad);
        EXPECT_EQ(controls.text(), QStringLiteral("— %")) << bad;
        EXPECT_FALSE(controls.button("zoom-in")->isEnabled());
    }
    EXPECT_EQ(controls.widget.findChild<QLabel*>(QStringLiteral("zoom-percent"))->accessibleDescription(),
              QStringLiteral("Zoom no disponible"));
}

TEST(ZoomControls, ShowsTheRoundedPercentAndRunsItsActions) {
    Controls controls;
    controls.wire();
    // The half rounds up: 123.5 is shown as 124, and shownPercent() gives that same whole number.
    controls.widget.setZoomPercent(123.5);
    EXPECT_EQ(controls.text(), QStringLiteral("124 %"));
    EXPECT_EQ(controls.widget.shownPercent(), 124);
    EXPECT_EQ(controls.widget.findChild<QLabel*>(QStringLiteral("zoom-percent"))->accessibleDescription(),
              QStringLiteral("124 %"));
    EXPECT_EQ(controls.button("zoom-out")->toolTip(), QStringLiteral("Alejar"));
    EXPECT_EQ(controls.button("zoom-in")->toolTip(), QStringLiteral("Acercar"));
    EXPECT_EQ(controls.button("zoom-in")->size(), QSize(36, 36));
    // One click out and two in: unequal counts, so swapped actions would show.
    controls.button("zoom-out")->click();
    controls.button("zoom-in")->click();
    controls.button("zoom-in")->click();
    EXPECT_EQ(controls.outs, 1);
    EXPECT_EQ(controls.ins, 2);
}

TEST(ZoomControls, AnAbsentActionLeavesItsButtonDisabled) {
    ZoomControls widget;
    widget.setZoomPercent(100);
    // The percent is usable and only zooming in has an action, so the action alone decides between
    // the two buttons.
    widget.setOnZoomIn([] {});
    EXPECT_FALSE(widget.findChild<QToolButton*>(QStringLiteral("zoom-out"))->isEnabled());
    EXPECT_TRUE(widget.findChild<QToolButton*>(QStringLiteral("zoom-in"))->isEnabled());
}

}  // namespace
}  // namespace quorvel
