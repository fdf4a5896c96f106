/*
 * Lays out cards in equal columns, using one routine both to measure and to place them. Height
 * queries run it without touching the cards; setting the geometry runs it again and moves them, so
 * both agree on columns and wrapping. Hidden cards take no cell. Changing the card height
 * invalidates the layout so that it is measured again.
 */
#include "app/ui/shell/card_grid_layout.h"

#include <QWidget>
#include <algorithm>
#include <cmath>

namespace quorvel {

CardGridLayout::CardGridLayout(QWidget* parent, int spacing, std::function<int(int)> columnsFor)
    : QLayout(parent), spacing_(spacing), columnsFor_(std::move(columnsFor)) {
    setContentsMargins(0, 0, 0, 0);
}

CardGridLayout::~CardGridLayout() {
    while (QLayoutItem* item = takeAt(0)) delete item;
}

void CardGridLayout::setCardHeight(int height) {
    cardHeight_ = height;
    invalidate();
}

double CardGridLayout::cardWidth(int width) const {
    const int columns = std::max(1, columnsFor_(width));
    return std::max(0.0, (width - (columns - 1) * double(spacing_)) / columns);
}

void CardGridLayout::addItem(QLayoutItem* item) { items_.append(item); }

QLayoutItem* CardGridLayout::itemAt(int index) const {
    return index >= 0 && index < items_.size() ? items_[index] : nullptr;
}

QLayoutItem* CardGridLayout::takeAt(int index) {
    return index >= 0 && index < items_.size() ? items_.takeAt(index) : nullptr;
}

int CardGridLayout::heightForWidth(int width) const { return arrange(QRect(0, 0, width, 0), false); }

QSize CardGridLayout::minimumSize() const {
    int height = cardHeight_;
    for (QLayoutItem* item : items_) height = std::max(height, item->minimumSize().height());
    return {0, height};
}

QSize CardGridLayout::sizeHint() const {
    // One column's worth: the real height comes from heightForWidth.
    int width = 0;
    for (QLayoutItem* item : items_) width = std::max(width, item->sizeHint().width());
    return {width, heightForWidth(std::max(width, 1))};
}

void CardGridLayout::setGeometry(const QRect& rect) {
    QLayout::setGeometry(rect);
    arrange(rect, true);
}

int CardGridLayout::arrange(const QRect& rect, bool apply) const {
    const int columns = std::max(1, columnsFor_(rect.width()));
    // Recorded only when cards are placed, so a height query for another width leaves columnCount
    // unchanged.
    if (apply) columns_ = columns;
    const double width = cardWidth(rect.width());
    QList<QLayoutItem*> visible;
    for (QLayoutItem* item : items_)
        if (!item->isEmpty()) visible.append(item);
    double y = rect.y();
    for (qsizetype row = 0; row * columns < visible.size(); ++row) {
        const qsizetype first = row * columns;
        const qsizetype last = std::min<qsizetype>(visible.size(), first + columns);
        int height = cardHeight_;
        // Rounded down, so a card is never measured wider than it is drawn.
        const int cardWidthPixels = int(std::floor(width));
        if (height == 0) {
            for (qsizetype i = first; i < last; ++i) {
                QLayoutItem* item = visible[i];
                const int own = item->hasHeightForWidth() ? item->heightForWidth(cardWidthPixels)
                                                          : item->sizeHint().height();
                height = std::max({height, own, item->minimumSize().height()});
            }
        }
        if (apply) {
            for (qsizetype i = first; i < last; ++i) {
                // Both edges are rounded, not the width, so errors do not add up. For 1000 wide, 3
                // columns and spacing 16, a card is 322.67 wide and the three are drawn 323, 322
                // and 323 wide, ending exactly at 1000.
                const double left = rect.x() + (i - first) * (width + spacing_);
                const int x = int(std::lround(left));
                const int right = int(std::lround(left + width));
                visible[i]->setGeometry(QRect(x, int(std::lround(y)), right - x, height));
            }
        }
        y += height + spacing_;
    }
    // The loop adds spacing after the last row too, and it is taken off here.
    return visible.isEmpty() ? 0 : int(std::lround(y - spacing_ - rect.y()));
}

}  // namespace quorvel
