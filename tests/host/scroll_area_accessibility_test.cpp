// Assistive technology may ask a scroll area for a part that has just gone (a scroll
// bar hidden between its count and its question) or for one past its parts: the parts
// counted still answer and the index past them answers none, never a read past the list.
#include <gtest/gtest.h>

#include <QAbstractScrollArea>
#include <QAccessible>
#include <QLabel>
#include <QScrollArea>
#include <QScrollBar>

#include "host/scroll_area_accessibility.h"
#include "tests/app/test_support.h"

namespace quorvel::host {
namespace {

// A scroll area of this program's own kind (the page viewer is one).
class Pane final : public QAbstractScrollArea {};

// Whether some part under `node` is a scroll bar.
bool holdsScrollBar(QAccessibleInterface* node, int depth = 0) {
    if (!node || depth > 4) return false;
    if (node->role() == QAccessible::ScrollBar) return true;
    for (int i = 0; i < node->childCount(); ++i)
        if (holdsScrollBar(node->child(i), depth + 1)) return true;
    return false;
}

TEST(ScrollAreaAccessibility, APartPastTheListIsNoneAndThePartsAreThere) {
    installScrollAreaAccessibility();
    QScrollArea scroll;
    scroll.setWidget(new QLabel(QStringLiteral("Informe trimestral de ventas")));
    Pane pane;
    for (QAbstractScrollArea* area : {static_cast<QAbstractScrollArea*>(&scroll), static_cast<QAbstractScrollArea*>(&pane)}) {
        SCOPED_TRACE(area->metaObject()->className());
        area->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
        area->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
        area->resize(300, 200);
        area->show();
        testing::drainEvents();
        QAccessibleInterface* node = QAccessible::queryAccessibleInterface(area);
        ASSERT_NE(node, nullptr);
        const int count = node->childCount();
        ASSERT_GE(count, 3) << "the viewport and both scroll bars";
        for (int i = 0; i < count; ++i) EXPECT_NE(node->child(i), nullptr) << i;
        EXPECT_TRUE(holdsScrollBar(node));
        // A scroll bar goes between the question for the count and the one for a part:
        // every part counted still answers (hidden parts are listed as such), and an
        // index past the list answers none.
        area->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
        testing::drainEvents();
        for (int i = 0; i < count; ++i) EXPECT_NE(node->child(i), nullptr) << i;
        for (int index : {node->childCount(), count + 1000, -1}) EXPECT_EQ(node->child(index), nullptr) << index;
        area->hide();
    }
}

}  // namespace
}  // namespace quorvel::host
