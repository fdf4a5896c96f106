/*
 * Provides widgets and a layout that do their own painting or measuring, with style sheets for the
 * buttons and menus. The card paints itself from a few flags that its event handlers set, each
 * change followed by update(). The label keeps the full text apart from what QLabel shows and cuts
 * it again on every resize. The layout uses a single routine both to measure and to place its
 * items, so the two cannot disagree. The busy indicator ties its timer to being shown.
 */
#include "app/ui/shell/library_widgets.h"

#include <QKeyEvent>
#include <QMenu>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QWidgetItem>

namespace quorvel {

namespace {

const QColor kBorder = QColor::fromRgba(0xFFD3DCE9);
const QColor kHover = QColor::fromRgba(0xFFF1F6FD);

const QString kOutlinedStyle = QStringLiteral(
    "QPushButton { background: white; border: 1px solid #C4CFDF; border-radius: 12px; padding: 0 12px;"
    " color: #1F4E8C; font-size: 14px; font-weight: 500; text-align: center; }"
    "QPushButton:hover { background: #F1F6FD; }"
    "QPushButton:pressed { background: #E3ECF9; }"
    "QPushButton:disabled { color: #9AA3AF; border-color: #DDE3EC; background: #FAFBFD; }"
    "QPushButton:focus { border-color: #2956A3; }");
// Border width, radius, padding and font match the outlined style, so switching between the two
// does not shift the label.
const QString kSelectedStyle = QStringLiteral(
    "QPushButton { background: #D9E4F7; border: 1px solid #2956A3; border-radius: 12px; padding: 0 12px;"
    " color: #0B2F66; font-size: 14px; font-weight: 500; }"
    "QPushButton:hover { background: #CCDBF4; }"
    "QPushButton:disabled { color: #9AA3AF; border-color: #DDE3EC; background: #EEF1F6; }");

}  // namespace

OutlinedCard::OutlinedCard(QWidget* parent, int radius) : QFrame(parent), radius_(radius) {
    // Makes Qt repaint the card when the mouse enters or leaves.
    setAttribute(Qt::WA_Hover);
}

// Only a clickable card takes focus, which keeps purely decorative ones out of the Tab order.
void OutlinedCard::setClickable(bool clickable) {
    clickable_ = clickable;
    setCursor(clickable ? Qt::PointingHandCursor : Qt::ArrowCursor);
    setFocusPolicy(clickable ? Qt::StrongFocus : Qt::NoFocus);
}

void OutlinedCard::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    QPainterPath shape;
    // A 1-pixel pen is centred on its path, so the path is inset by half a pixel. In a card 100
    // wide it runs from 0.5 to 99.5, and the border fills exactly the outer pixels.
    shape.addRoundedRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), radius_, radius_);
    // A card that is disabled or not clickable shows neither hover nor focus, whatever the flags
    // say.
    const bool active = clickable_ && isEnabled();
    painter.fillPath(shape, active && (hovered_ || pressed_) ? kHover : fill_);
    painter.setPen(QPen(active && hasFocus() ? QColor::fromRgba(0xFF2956A3) : kBorder, 1));
    painter.drawPath(shape);
}

void OutlinedCard::mousePressEvent(QMouseEvent* event) {
    if (clickable_ && isEnabled() && event->button() == Qt::LeftButton) {
        pressed_ = true;
        update();
        // Accepted here so that the press does not travel on to the parent, which could itself be
        // a clickable card.
        event->accept();
        return;
    }
    QFrame::mousePressEvent(event);
}

// The click counts only if it began on this card and the button is released inside it; dragging
// out before letting go cancels it. The flag is cleared in every case, so the card never stays
// drawn as pressed.
void OutlinedCard::mouseReleaseEvent(QMouseEvent* event) {
    const bool wasPressed = pressed_;
    pressed_ = false;
    update();
    if (wasPressed && clickable_ && isEnabled() && event->button() == Qt::LeftButton &&
        rect().contains(event->position().toPoint())) {
        event->accept();
        // Emitted last: a handler may change or delete the card, and no member is touched
        // afterwards.
        emit clicked();
        return;
    }
    QFrame::mouseReleaseEvent(event);
}

void OutlinedCard::keyPressEvent(QKeyEvent* event) {
    if (clickable_ && isEnabled() &&
        (event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter || event->key() == Qt::Key_Space)) {
        emit clicked();
        return;
    }
    // Other keys go to the base class, so that a parent can still act on them.
    QFrame::keyPressEvent(event);
}

void OutlinedCard::enterEvent(QEnterEvent* event) {
    hovered_ = true;
    update();
    QFrame::enterEvent(event);
}

void OutlinedCard::leaveEvent(QEvent* event) {
    hovered_ = false;
    update();
    QFrame::leaveEvent(event);
}

QPushButton* makeOutlinedButton(const QIcon& icon, const QString& text, QWidget* parent) {
    auto* button = new QPushButton(icon, text, parent);
    button->setFixedHeight(40);
    button->setIconSize(QSize(18, 18));
    button->setStyleSheet(kOutlinedStyle);
    button->setCursor(Qt::PointingHandCursor);
    return button;
}

void setOutlinedButtonSelected(QPushButton* button, bool selected) {
    button->setStyleSheet(selected ? kSelectedStyle : kOutlinedStyle);
}

QMenu* makeEntryMenu(QWidget* parent, const QString& objectName) {
    auto* menu = new QMenu(parent);
    menu->setObjectName(objectName);
    // The caller must not use the pointer once the menu has closed.
    menu->setAttribute(Qt::WA_DeleteOnClose);
    // The entry height comes from the padding: 15 above and below leave 18 of the 48 pixels for
    // the text line, so another font changes it.
    menu->setStyleSheet(QStringLiteral(
        "QMenu { background: white; border: 1px solid #C9D3E3; padding: 4px 0; }"
        "QMenu::item { padding: 15px 28px 15px 14px; color: #1B2838; }"
        "QMenu::item:selected { background: #EAF1FB; }"
        "QMenu::item:disabled { color: #9AA3AF; }"
        "QMenu::icon { padding-left: 14px; }"));
    return menu;
}

ElidedLabel::ElidedLabel(QWidget* parent) : QLabel(parent) {
    setTextFormat(Qt::PlainText);
    setWordWrap(false);
    // Ignored lets a layout make the label narrower than its text, without which there would be
    // nothing to cut.
    setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
}

void ElidedLabel::setFullText(const QString& text) {
    full_ = text;
    elide();
}

QSize ElidedLabel::minimumSizeHint() const { return {0, fontMetrics().height()}; }

// Measured on the full text, since a hint taken from the shown text would shrink with each cut.
QSize ElidedLabel::sizeHint() const { return {fontMetrics().horizontalAdvance(full_), fontMetrics().height()}; }

void ElidedLabel::resizeEvent(QResizeEvent* event) {
    QLabel::resizeEvent(event);
    elide();
}

void ElidedLabel::elide() {
    const QString shown = fontMetrics().elidedText(full_, Qt::ElideRight, std::max(0, contentsRect().width()));
    // setText asks the layout for a new pass, which can resize the label and lead back here, so an
    // unchanged text is not set again.
    if (shown != text()) setText(shown);
    // With the automatic tooltip off, the current one is left alone, not cleared.
    if (autoToolTip_) setToolTip(shown == full_ ? QString() : full_);
}

FlowLayout::FlowLayout(QWidget* parent, int horizontalSpacing, int verticalSpacing)
    : QLayout(parent), horizontal_(horizontalSpacing), vertical_(verticalSpacing) {
    // arrange() and minimumSize() do not read the margins, so they have to be zero.
    setContentsMargins(0, 0, 0, 0);
}

// The layout owns its items, but deleting an item does not delete its widget, which belongs to its
// parent widget. An item given out by takeAt becomes the caller's to delete.
FlowLayout::~FlowLayout() {
    while (QLayoutItem* item = takeAt(0)) delete item;
}

void FlowLayout::addItem(QLayoutItem* item) { items_.append(item); }

QLayoutItem* FlowLayout::itemAt(int index) const { return index >= 0 && index < items_.size() ? items_[index] : nullptr; }

QLayoutItem* FlowLayout::takeAt(int index) {
    return index >= 0 && index < items_.size() ? items_.takeAt(index) : nullptr;
}

int FlowLayout::heightForWidth(int width) const { return arrange(QRect(0, 0, width, 0), false); }

// The largest minimum among the items, enough for a single line; the height of the wrapped lines
// is reported by heightForWidth.
QSize FlowLayout::minimumSize() const {
    QSize size;
    for (QLayoutItem* item : items_) size = size.expandedTo(item->minimumSize());
    return size;
}

QSize FlowLayout::sizeHint() const { return minimumSize(); }

void FlowLayout::setGeometry(const QRect& rect) {
    QLayout::setGeometry(rect);
    arrange(rect, true);
}

// Returns the height used and moves items only when `apply` is set. With width 100, spacings 10
// and 5 and items of 40 × 20, 40 × 20 and 40 × 30, the first two sit at x 0 and 50. The third
// would end at 140, so it wraps to y 25, and the result is 55. No items give 0.
int FlowLayout::arrange(const QRect& rect, bool apply) const {
    int x = rect.x();
    int y = rect.y();
    int lineHeight = 0;
    for (QLayoutItem* item : items_) {
        // Hidden widgets are skipped altogether, so they leave no double spacing behind.
        if (item->isEmpty()) continue;
        const QSize hint = item->sizeHint();
        // An item wider than the whole row is narrowed to it instead of running over the edge.
        const int width = std::min(hint.width(), rect.width());
        // QRect::right() is the last column inside, hence the + 1: an item that ends exactly at
        // the edge still fits.
        if (x > rect.x() && x + width > rect.right() + 1) {
            x = rect.x();
            y += lineHeight + vertical_;
            lineHeight = 0;
        }
        if (apply) item->setGeometry(QRect(QPoint(x, y), QSize(width, hint.height())));
        x += width + horizontal_;
        lineHeight = std::max(lineHeight, hint.height());
    }
    return y + lineHeight - rect.y();
}

BusyIndicator::BusyIndicator(QWidget* parent) : QWidget(parent) {
    setObjectName(QStringLiteral("home.busy"));
    setFixedSize(18, 18);
    turn_.setInterval(40);
    connect(&turn_, &QTimer::timeout, this, [this] {
        // 24 degrees every 40 ms makes a full turn in 15 steps, or 0.6 seconds.
        angle_ = (angle_ + 24) % 360;
        update();
    });
}

void BusyIndicator::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(QPen(QColor::fromRgba(0xFF2956A3), 2, Qt::SolidLine, Qt::RoundCap));
    // Qt's angles are in sixteenths of a degree and grow anticlockwise, so the minus sign makes it
    // turn clockwise. The arc covers 270 degrees, and the inset of 1 keeps the 2-pixel stroke
    // within the 18 pixels.
    painter.drawArc(QRectF(1, 1, 16, 16), -angle_ * 16, 270 * 16);
}

void BusyIndicator::showEvent(QShowEvent* event) {
    turn_.start();
    QWidget::showEvent(event);
}

void BusyIndicator::hideEvent(QHideEvent* event) {
    // Without this the timer would go on waking the event loop for an indicator nobody sees.
    turn_.stop();
    QWidget::hideEvent(event);
}

}  // namespace quorvel
