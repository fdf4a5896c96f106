#pragma once
// Building blocks the library screens share: the outlined card and button with 12-pixel
// corners, a one-line label cut with an ellipsis, a wrapping row and the small busy
// indicator of the header.

#include <QFrame>
#include <QLabel>
#include <QLayout>
#include <QPushButton>
#include <QTimer>

class QMenu;

namespace quorvel {

// A white card with a 1-pixel border and rounded corners. When clickable it reacts to
// the mouse (and to Enter/Space while focused) with `clicked`, only while enabled.
class OutlinedCard : public QFrame {
    Q_OBJECT

public:
    explicit OutlinedCard(QWidget* parent = nullptr, int radius = 12);

    void setClickable(bool clickable);
    void setFill(QColor fill) { fill_ = fill; update(); }

signals:
    void clicked();

protected:
    void paintEvent(QPaintEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    void enterEvent(QEnterEvent* event) override;
    void leaveEvent(QEvent* event) override;

private:
    int radius_;
    bool clickable_ = false;
    bool pressed_ = false;
    bool hovered_ = false;
    QColor fill_ = Qt::white;
};

// A 40-pixel high outlined button with 12-pixel corners, an optional icon and a label.
QPushButton* makeOutlinedButton(const QIcon& icon, const QString& text, QWidget* parent = nullptr);
// The style of a selected (filled) outlined button, e.g. the favourites filter while on.
void setOutlinedButtonSelected(QPushButton* button, bool selected);

// A pop-up menu whose entries are 48 pixels high. It deletes itself once closed.
QMenu* makeEntryMenu(QWidget* parent, const QString& objectName);

// One line of text, cut at the end with an ellipsis when it does not fit; the full text
// is its tooltip only when it was cut.
class ElidedLabel : public QLabel {
    Q_OBJECT

public:
    explicit ElidedLabel(QWidget* parent = nullptr);
    void setFullText(const QString& text);
    const QString& fullText() const { return full_; }
    // Off: the tooltip is the caller's, not the full text.
    void setAutoToolTip(bool on) { autoToolTip_ = on; }
    QSize minimumSizeHint() const override;
    QSize sizeHint() const override;

protected:
    void resizeEvent(QResizeEvent* event) override;

private:
    void elide();
    QString full_;
    bool autoToolTip_ = true;
};

// Lays its items out left to right and wraps them onto further lines.
class FlowLayout : public QLayout {
public:
    FlowLayout(QWidget* parent, int horizontalSpacing, int verticalSpacing);
    ~FlowLayout() override;

    void addItem(QLayoutItem* item) override;
    int count() const override { return static_cast<int>(items_.size()); }
    QLayoutItem* itemAt(int index) const override;
    QLayoutItem* takeAt(int index) override;
    Qt::Orientations expandingDirections() const override { return {}; }
    bool hasHeightForWidth() const override { return true; }
    int heightForWidth(int width) const override;
    QSize minimumSize() const override;
    QSize sizeHint() const override;
    void setGeometry(const QRect& rect) override;

private:
    int arrange(const QRect& rect, bool apply) const;

    QList<QLayoutItem*> items_;
    int horizontal_;
    int vertical_;
};

// A small circular progress indicator (18 × 18, stroke 2) that turns while shown.
class BusyIndicator : public QWidget {
    Q_OBJECT

public:
    explicit BusyIndicator(QWidget* parent = nullptr);

protected:
    void paintEvent(QPaintEvent* event) override;
    void showEvent(QShowEvent* event) override;
    void hideEvent(QHideEvent* event) override;

private:
    QTimer turn_;
    int angle_ = 0;
};

}  // namespace quorvel
