#pragma once
// The library page's quick action cards: an icon square in the card's tint, a title on
// one line with an arrow, and a description of at most two lines. All cards share one
// width and one height, computed from the width available (see `QuickActionCards`).

#include <QWidget>
#include <functional>
#include <utility>
#include <vector>

#include "app/ui/shell/library_widgets.h"
#include "app/ui/shell/tool_icons.h"

class QLabel;

namespace quorvel {

class CardGridLayout;

class QuickActionCard : public OutlinedCard {
    Q_OBJECT

public:
    QuickActionCard(const char* titleKey, const char* descriptionKey, ToolGlyph icon, QColor tint,
                    std::function<void()> action, QWidget* parent = nullptr);
    void retranslate();
    // Sets the sizes of the title and description rows.
    void setRowHeights(int titleHeight, int descriptionHeight);
    void setActionEnabled(bool enabled);
    const char* titleKey() const { return titleKey_; }
    const char* descriptionKey() const { return descriptionKey_; }
    QLabel* descriptionLabel() const { return description_; }

private:
    const char* titleKey_;
    const char* descriptionKey_;
    std::function<void()> action_;
    QLabel* title_;
    QLabel* description_;
    QWidget* titleRow_;
};

class QuickActionCards : public QWidget {
    Q_OBJECT

public:
    struct Card {
        const char* titleKey;
        const char* descriptionKey;
        ToolGlyph icon;
        QColor tint;
        std::function<void()> action;
    };

    static constexpr int kSpacing = 12;

    explicit QuickActionCards(std::vector<Card> cards, QWidget* parent = nullptr);

    // 5 from 1000 logical pixels, 3 from 700, 2 from 520, else 1.
    static int columnsFor(int width);
    void setCardsEnabled(bool enabled);
    const std::vector<QuickActionCard*>& cards() const { return cards_; }
    int columnCount() const;
    // 16 + title height + 6 + description height for a layout `width` wide.
    int cardHeightFor(int width) const;

protected:
    void changeEvent(QEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void showEvent(QShowEvent* event) override;

private:
    void retranslate();
    void updateHeights();
    // The title and description row heights of the cards for a layout `width` wide.
    std::pair<int, int> rowHeights(int width) const;

    CardGridLayout* grid_;
    std::vector<QuickActionCard*> cards_;
    int lastWidth_ = -1;
};

}  // namespace quorvel
