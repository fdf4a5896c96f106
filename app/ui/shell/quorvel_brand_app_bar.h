#pragma once
// The header every screen wears: a band in the brand's blue gradient with the logo on
// the left (pressing it goes home) and the screen's actions on the right
// (`QuorvelBrandStrip`), and the application bar built on it with an optional title
// row (`QuorvelBrandAppBar`). Sizes are logical pixels.

#include <QAbstractButton>
#include <QList>
#include <QPointer>
#include <QWidget>
#include <functional>

class QBoxLayout;
class QHBoxLayout;
class QLabel;
class QToolButton;

namespace quorvel {

// The pressable logo cell: at most 300 × 88, rounded corners, tooltip "vault.goHome".
class BrandLogoButton : public QAbstractButton {
    Q_OBJECT

public:
    explicit BrandLogoButton(QWidget* parent = nullptr);
    QSize sizeHint() const override { return {300, 88}; }
    QSize maximumSizeHint() const { return {300, 88}; }

protected:
    void paintEvent(QPaintEvent* event) override;
    void changeEvent(QEvent* event) override;
    void showEvent(QShowEvent* event) override;
};

class QuorvelBrandStrip : public QWidget {
    Q_OBJECT

public:
    static constexpr int kHeight = 126;
    static constexpr int kContentMaximumWidth = 1120;
    static constexpr int kStackedBelowWidth = 600;

    // `actions` are shown at the right in the given order (the strip takes them; may be
    // empty). Without `onHome`, pressing the logo closes routes until the first one.
    explicit QuorvelBrandStrip(QList<QWidget*> actions = {}, std::function<void()> onHome = {},
                               QWidget* parent = nullptr);

    BrandLogoButton* logo() const { return logo_; }
    // The box around the actions; none when there are no actions.
    QWidget* actionsCell() const { return actionsCell_; }
    // True while the logo sits above the actions (content narrower than 600).
    bool isStacked() const { return stacked_; }

protected:
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

private:
    void goHome();
    void arrange();

    std::function<void()> onHome_;
    BrandLogoButton* logo_;
    QWidget* actionsCell_ = nullptr;
    QWidget* content_;
    QBoxLayout* contentLayout_;
    bool stacked_ = false;
};

class QuorvelBrandAppBar : public QWidget {
    Q_OBJECT

public:
    static constexpr int kToolbarHeight = 138;
    static constexpr int kTitleRowMaximumWidth = 1072;

    struct Options {
        // Shown in the title row; the bar takes it. May be none.
        QWidget* title = nullptr;
        QList<QWidget*> actions;
        // A back control; none: the standard back button, only when the navigator can
        // go back.
        QWidget* leading = nullptr;
        bool showTitleRow = false;
        int titleRowHeight = 40;
        std::function<void()> onHome;
    };

    explicit QuorvelBrandAppBar(Options options, QWidget* parent = nullptr);

    // 138, plus the title row's height when it is shown.
    int preferredHeight() const;
    QSize sizeHint() const override;

    QuorvelBrandStrip* strip() const { return strip_; }
    // The standard back button; none when `leading` was given or no title row is shown.
    QToolButton* backButton() const { return back_; }

    // A title text in the theme's large title style, one line, cut with an ellipsis.
    static QLabel* titleLabel(const QString& text);

protected:
    void showEvent(QShowEvent* event) override;
    void changeEvent(QEvent* event) override;

private:
    void refreshBack();

    Options options_;
    QuorvelBrandStrip* strip_;
    QToolButton* back_ = nullptr;
};

}  // namespace quorvel
