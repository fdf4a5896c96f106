/*
 * Draws the tiles that offer a conversion from one file format to another, and the headings that
 * go with them. A tile lays out two page badges, an arrow and a caption that let mouse events
 * through, so the tile itself handles pointer and keys and runs the callback it was given.
 * isActive() decides how it reacts and looks; updateLook brings cursor, focus policy and fading in
 * line with it, at construction and whenever the enabled state changes.
 */
#include "app/ui/shell/pdf_conversion_action.h"

#include <QGraphicsOpacityEffect>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QVBoxLayout>
#include <algorithm>

#include "app/ui/shell/library_widgets.h"
#include "app/ui/shell/tool_icons.h"

namespace quorvel {

// The match is exact and case-sensitive: "pdf" gets the fallback colour.
QColor formatBadgeColour(const QString& badge) {
    if (badge == QLatin1String("PDF")) return QColor::fromRgba(0xFFB84643);
    if (badge == QLatin1String("W")) return QColor::fromRgba(0xFF3268B1);
    if (badge == QLatin1String("X")) return QColor::fromRgba(0xFF21805A);
    if (badge == QLatin1String("PPT")) return QColor::fromRgba(0xFFC6672F);
    return QColor::fromRgba(0xFFB08A27);
}

FormatPageBadge::FormatPageBadge(QString text, bool compact, QWidget* parent)
    : QWidget(parent), text_(std::move(text)), compact_(compact) {
    setFixedSize(compact ? 31 : 35, 36);
    setAttribute(Qt::WA_TransparentForMouseEvents);
}

int FormatPageBadge::textPixelSize() const {
    if (text_.size() == 1) return 15;
    return compact_ ? 9 : 10;
}

void FormatPageBadge::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    const qreal w = width();
    const qreal h = height();
    const QColor colour = this->colour();
    // At the full size of 35 by 36 the page runs from (2, 1) to (33, 35), and its top-right corner
    // is cut from (25, 1) to (33, 9). The inset leaves room for the 1.5 wide stroke; the quadTo
    // calls round the bottom corners by one pixel.
    QPainterPath outline;
    outline.moveTo(2, 1);
    outline.lineTo(w - 10, 1);
    outline.lineTo(w - 2, 9);
    outline.lineTo(w - 2, h - 2);
    outline.quadTo(w - 2, h - 1, w - 3, h - 1);
    outline.lineTo(3, h - 1);
    outline.quadTo(2, h - 1, 2, h - 2);
    outline.closeSubpath();
    // A copy, since the stroke below needs the colour at full strength.
    QColor fill = colour;
    fill.setAlphaF(0.09f);
    painter.fillPath(outline, fill);
    painter.setPen(QPen(colour, 1.5));
    painter.drawPath(outline);
    // The fold: down from (25, 1) to (25, 9), then across to (33, 9) at full size.
    painter.drawPolyline(QPolygonF({QPointF(w - 10, 1), QPointF(w - 10, 9), QPointF(w - 2, 9)}));
    QFont font = this->font();
    font.setPixelSize(textPixelSize());
    font.setWeight(QFont::ExtraBold);
    font.setLetterSpacing(QFont::AbsoluteSpacing, -0.5);
    painter.setFont(font);
    // Below the fold, 31 wide at full size and 27 when compact. ElideNone returns the text whole.
    const QRectF area(2, 8, w - 4, h - 8);
    painter.drawText(area, Qt::AlignHCenter | Qt::AlignTop,
                     QFontMetrics(font).elidedText(text_, Qt::ElideNone, int(area.width())));
}

// `fields` is moved from here, so the body must read fields_.
PdfConversionAction::PdfConversionAction(Fields fields, QWidget* parent) : QWidget(parent), fields_(std::move(fields)) {
    setObjectName(QStringLiteral("pdfConversion.") + fields_.label);
    setAttribute(Qt::WA_Hover);
    setToolTip(fields_.tooltip);
    setAccessibleName(fields_.tooltip);
    setMinimumHeight(63);
    setContentsMargins(0, 2, 0, 2);
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(4, 7, 4, 7);
    column->setSpacing(5);
    auto* row = new QHBoxLayout;
    row->setSpacing(2);
    // Equal stretches at both ends keep the badges and the arrow centred.
    row->addStretch(1);
    row->addWidget(new FormatPageBadge(fields_.sourceLabel, fields_.compact, this));
    auto* arrow = new QLabel(this);
    const int arrowSize = fields_.compact ? 16 : 18;
    arrow->setPixmap(toolIcon(ToolGlyph::arrowForward, QColor::fromRgba(0xFF6B7280)).pixmap(arrowSize, arrowSize));
    arrow->setAttribute(Qt::WA_TransparentForMouseEvents);
    row->addWidget(arrow);
    row->addWidget(new FormatPageBadge(fields_.targetLabel, fields_.compact, this));
    row->addStretch(1);
    column->addLayout(row);
    auto* caption = caption_ = new ElidedLabel(this);
    caption->setObjectName(QStringLiteral("pdfConversion.caption"));
    QFont font = caption->font();
    font.setPixelSize(fields_.compact ? 10 : 11);
    font.setWeight(QFont::DemiBold);
    caption->setFont(font);
    caption->setAlignment(Qt::AlignHCenter);
    caption->setAttribute(Qt::WA_TransparentForMouseEvents);
    caption->setFullText(fields_.label);
    caption->setAutoToolTip(false);
    column->addWidget(caption);
    // Never squeezed below what the badges and the caption need: a short rail
    // scrolls instead of laying the caption over the badges.
    setMinimumHeight(std::max(63, minimumSizeHint().height()));
    // Needed here because a tile built without a callback gets no EnabledChange event that would
    // fade it.
    updateLook();
}

// The object name keeps the label given at construction, so finding a tile by name does not depend
// on a later language change.
void PdfConversionAction::setTexts(const QString& label, const QString& tooltip) {
    if (label == fields_.label && tooltip == fields_.tooltip) return;
    fields_.label = label;
    fields_.tooltip = tooltip;
    caption_->setFullText(label);
    setToolTip(tooltip);
    setAccessibleName(tooltip);
}

void PdfConversionAction::updateLook() {
    if (isActive()) {
        setCursor(Qt::PointingHandCursor);
        setFocusPolicy(Qt::StrongFocus);
        // Removing the effect also deletes it, so the other branch creates a new one when the tile
        // turns inactive again.
        setGraphicsEffect(nullptr);
    } else {
        // An inactive tile keeps the effect it has. The effect applies to the whole widget, so
        // badges, arrow and caption fade along with the box.
        if (!graphicsEffect()) {
            auto* fade = new QGraphicsOpacityEffect(this);
            fade->setOpacity(0.42);
            setGraphicsEffect(fade);
        }
        setCursor(Qt::ArrowCursor);
        setFocusPolicy(Qt::NoFocus);
    }
    update();
}

void PdfConversionAction::changeEvent(QEvent* event) {
    QWidget::changeEvent(event);
    // The event also arrives when a parent is enabled or disabled, so the tile follows its
    // surroundings.
    if (event->type() == QEvent::EnabledChange) updateLook();
}

void PdfConversionAction::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    QPainterPath box;
    // The half pixels put the 1 wide stroke on pixel centres, and the other 2 match the vertical
    // contents margins: in a tile 63 high the box runs from 2.5 to 60.5.
    box.addRoundedRect(QRectF(rect()).adjusted(0.5, 2.5, -0.5, -2.5), 12, 12);
    painter.fillPath(box, isActive() && hovered_ ? QColor::fromRgba(0xFFEEF3FB) : QColor(Qt::white));
    painter.setPen(QPen(isActive() && hasFocus() ? QColor::fromRgba(0xFF2956A3) : QColor::fromRgba(0xFFD9E0EA), 1));
    painter.drawPath(box);
}

void PdfConversionAction::mouseReleaseEvent(QMouseEvent* event) {
    // Acts on release over the tile, so dragging off it first cancels the click. isActive() also
    // keeps an empty std::function from being called, which would throw.
    if (isActive() && event->button() == Qt::LeftButton && rect().contains(event->position().toPoint())) {
        fields_.onPressed();
        return;
    }
    QWidget::mouseReleaseEvent(event);
}

void PdfConversionAction::keyPressEvent(QKeyEvent* event) {
    if (isActive() && (event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter || event->key() == Qt::Key_Space)) {
        fields_.onPressed();
        return;
    }
    // The base class ignores keys it has no use for, which passes them on to the parent.
    QWidget::keyPressEvent(event);
}

void PdfConversionAction::enterEvent(QEnterEvent* event) {
    // Recorded for inactive tiles too, so one that is enabled under the pointer shows the hover
    // colour at the next paint.
    hovered_ = true;
    update();
    QWidget::enterEvent(event);
}

void PdfConversionAction::leaveEvent(QEvent* event) {
    hovered_ = false;
    update();
    QWidget::leaveEvent(event);
}

PdfConversionSectionLabel::PdfConversionSectionLabel(const QString& text, QWidget* parent) : QLabel(parent) {
    setObjectName(QStringLiteral("pdfConversion.section"));
    setAlignment(Qt::AlignCenter);
    setContentsMargins(8, 8, 8, 7);
    QFont font = this->font();
    font.setPixelSize(11);
    font.setWeight(QFont::Bold);
    font.setLetterSpacing(QFont::AbsoluteSpacing, 0.6);
    setFont(font);
    QPalette palette = this->palette();
    palette.setColor(QPalette::WindowText, QColor::fromRgba(0xFF6B7280));
    setPalette(palette);
    // The width hint is ignored, so a long title is cut to the width there is instead of widening
    // its container.
    setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
    // Comes last, as the eliding measures with the font and margins set above.
    setSectionText(text);
}

void PdfConversionSectionLabel::setSectionText(const QString& text) {
    // The full text is kept because the label's own text may be cut; eliding that again could not
    // bring letters back when the label grows.
    full_ = text.toUpper();
    // Before layout, or when very narrow, the margins can use up the width: 10 wide less 8 on each
    // side is -6, which becomes 1.
    setText(fontMetrics().elidedText(full_, Qt::ElideRight, std::max(1, contentsRect().width())));
}

void PdfConversionSectionLabel::resizeEvent(QResizeEvent* event) {
    QLabel::resizeEvent(event);
    setText(fontMetrics().elidedText(full_, Qt::ElideRight, std::max(1, contentsRect().width())));
}

}  // namespace quorvel
