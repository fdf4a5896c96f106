/*
 * Draws a row with a zoom-out button, a percent label and a zoom-in button, and keeps them in step
 * with one stored percent and two callbacks. The three setters store their value and then call
 * refresh(), which works out the texts, tooltips and enabled states from that state. A click runs
 * the callback of its button and leaves percent_ alone, so the owner has to pass the new zoom back
 * through setZoomPercent().
 */
#include "app/ui/shell/zoom_controls.h"

#include <QEvent>
#include <QHBoxLayout>
#include <QIcon>
#include <QLabel>
#include <QPainter>
#include <QPainterPath>
#include <QToolButton>
#include <cmath>

#include "app/l10n/app_strings.h"

namespace quorvel {

namespace {

constexpr int kButtonSize = 36;
constexpr int kIconSize = 20;
constexpr int kCornerRadius = 12;

// A magnifying glass with a minus or a plus, drawn in the text colour.
QIcon magnifierIcon(bool plus, const QColor& color) {
    QIcon icon;
    for (const QIcon::Mode mode : {QIcon::Normal, QIcon::Disabled}) {
        // The pixmap is 40 by 40 device pixels at a ratio of 2, so the drawing below works in 20
        // by 20 logical units and stays sharp on dense screens.
        QPixmap pixmap(kIconSize * 2, kIconSize * 2);
        pixmap.setDevicePixelRatio(2);
        pixmap.fill(Qt::transparent);
        QPainter painter(&pixmap);
        painter.setRenderHint(QPainter::Antialiasing);
        QColor ink = color;
        // The disabled picture is the same drawing at 38 % opacity, added for its own mode so that
        // Qt need not derive one from the normal icon.
        if (mode == QIcon::Disabled) ink.setAlphaF(0.38f);
        QPen pen(ink, 2, Qt::SolidLine, Qt::RoundCap);
        painter.setPen(pen);
        painter.drawEllipse(QPointF(8.5, 8.5), 5.5, 5.5);
        painter.drawLine(QPointF(12.5, 12.5), QPointF(17, 17));
        pen.setWidthF(1.6);
        painter.setPen(pen);
        painter.drawLine(QPointF(6, 8.5), QPointF(11, 8.5));
        if (plus) painter.drawLine(QPointF(8.5, 6), QPointF(8.5, 11));
        painter.end();
        icon.addPixmap(pixmap, mode);
    }
    return icon;
}

}  // namespace

ZoomControls::ZoomControls(QWidget* parent)
    : QFrame(parent), zoomOut_(new QToolButton(this)), label_(new QLabel(this)), zoomIn_(new QToolButton(this)) {
    setObjectName(QStringLiteral("zoom-controls"));
    setAttribute(Qt::WA_StyledBackground);
    setStyleSheet(QStringLiteral("#zoom-controls { background: palette(base); border: 1px solid palette(mid);"
                                 " border-radius: %1px; }")
                      .arg(kCornerRadius));
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(4, 2, 4, 2);
    row->setSpacing(2);
    for (QToolButton* button : {zoomOut_, zoomIn_}) {
        button->setFixedSize(kButtonSize, kButtonSize);
        button->setIconSize(QSize(kIconSize, kIconSize));
        button->setAutoRaise(true);
    }
    zoomOut_->setObjectName(QStringLiteral("zoom-out"));
    zoomIn_->setObjectName(QStringLiteral("zoom-in"));
    zoomOut_->setIcon(magnifierIcon(false, palette().color(QPalette::ButtonText)));
    zoomIn_->setIcon(magnifierIcon(true, palette().color(QPalette::ButtonText)));
    label_->setObjectName(QStringLiteral("zoom-percent"));
    QFont font = label_->font();
    font.setBold(true);
    font.setPointSize(12);
    label_->setFont(font);
    label_->setAlignment(Qt::AlignCenter);
    label_->setWordWrap(false);
    row->addWidget(zoomOut_);
    row->addWidget(label_);
    row->addWidget(zoomIn_);
    // Calling an empty std::function would throw, so the handler checks the callback itself and
    // does not lean on the enabled state set by refresh().
    connect(zoomOut_, &QToolButton::clicked, this, [this] {
        if (percent_ && onZoomOut_) onZoomOut_();
    });
    connect(zoomIn_, &QToolButton::clicked, this, [this] {
        if (percent_ && onZoomIn_) onZoomIn_();
    });
    refresh();
}

void ZoomControls::setZoomPercent(std::optional<double> percent) {
    // Clearing first means that none, NaN, an infinity, zero or a negative number leaves no
    // percent behind. A valid 99.6 is stored as 100.
    percent_.reset();
    if (percent && std::isfinite(*percent) && *percent > 0) percent_ = static_cast<int>(std::round(*percent));
    refresh();
}

void ZoomControls::setOnZoomOut(std::function<void()> action) {
    onZoomOut_ = std::move(action);
    refresh();
}

void ZoomControls::setOnZoomIn(std::function<void()> action) {
    onZoomIn_ = std::move(action);
    refresh();
}

void ZoomControls::changeEvent(QEvent* event) {
    QFrame::changeEvent(event);
    if (event->type() == QEvent::LanguageChange) refresh();
}

void ZoomControls::refresh() {
    zoomOut_->setToolTip(quorvel::tr(this, "zoom.out"));
    zoomIn_->setToolTip(quorvel::tr(this, "zoom.in"));
    // A button needs both a known percent and an action. With a percent of 100 and just onZoomIn_
    // set, zoom in is enabled and zoom out stays disabled.
    zoomOut_->setEnabled(percent_.has_value() && onZoomOut_ != nullptr);
    zoomIn_->setEnabled(percent_.has_value() && onZoomIn_ != nullptr);
    label_->setText(percent_ ? QString::number(*percent_) + QStringLiteral(" %") : QStringLiteral("— %"));
    label_->setAccessibleName(quorvel::tr(this, "zoom.current"));
    label_->setAccessibleDescription(percent_ ? quorvel::trArgs(this, "zoom.percent", {{QStringLiteral("percent"), *percent_}})
                                              : quorvel::tr(this, "zoom.unavailable"));
}

}  // namespace quorvel
