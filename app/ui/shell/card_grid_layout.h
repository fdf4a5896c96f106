#pragma once
// Cards in equal columns: the column count follows the width the layout gets, every
// card of a row is (width − (columns − 1) × spacing) / columns wide, cards flow left to
// right and wrap, `spacing` apart in both directions. A row is as high as its highest
// card (the card's height for that width), or `cardHeight` when one is set.

#include <QLayout>
#include <functional>

namespace quorvel {

class CardGridLayout : public QLayout {
public:
    // `columnsFor` gives the column count for the available width (at least 1).
    CardGridLayout(QWidget* parent, int spacing, std::function<int(int width)> columnsFor);
    ~CardGridLayout() override;

    // All cards this high (0: each row from its cards' own heights).
    void setCardHeight(int height);
    int columnCount() const { return columns_; }
    // The width of one card for a layout `width` wide.
    double cardWidth(int width) const;

    void addItem(QLayoutItem* item) override;
    int count() const override { return static_cast<int>(items_.size()); }
    QLayoutItem* itemAt(int index) const override;
    QLayoutItem* takeAt(int index) override;
    Qt::Orientations expandingDirections() const override { return Qt::Horizontal; }
    bool hasHeightForWidth() const override { return true; }
    int heightForWidth(int width) const override;
    QSize minimumSize() const override;
    QSize sizeHint() const override;
    void setGeometry(const QRect& rect) override;

private:
    int arrange(const QRect& rect, bool apply) const;

    QList<QLayoutItem*> items_;
    int spacing_;
    std::function<int(int)> columnsFor_;
    int cardHeight_ = 0;
    mutable int columns_ = 1;
};

}  // namespace quorvel
