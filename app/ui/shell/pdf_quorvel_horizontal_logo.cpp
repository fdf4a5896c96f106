/*
 * Draws the logo from vector paths in a fixed 340 × 96 space and maps that space onto whatever
 * rectangle it is given. A repaint goes from paintEvent to paintLogo, which asks placement for the
 * target, moves and scales the painter there, paints the picture and then sets the words over it.
 * The picture is painted back to front, so the order of the calls in paintPaper is the stacking
 * order. paintLogo restores the painter's state, so another widget can draw the logo with a
 * painter of its own.
 */
#include "app/ui/shell/pdf_quorvel_horizontal_logo.h"

#include <QFont>
#include <QLinearGradient>
#include <QPainter>
#include <QPainterPath>
#include <cmath>

namespace quorvel {

namespace {

// A soft shadow under a shape: the shape repeated below itself, fading out, a few
// design pixels deep according to its elevation.
void castShadow(QPainter& painter, const QPainterPath& shape, QColor colour, double elevation) {
    if (elevation <= 0) return;
    painter.save();
    painter.setPen(Qt::NoPen);
    const int layers = 4;
    // The deepest copy goes first. With elevation 3 the copies lie 2.25, 1.69, 1.13 and 0.56 below
    // the shape; where all four overlap, their 10% opacities add up to about 34%, which makes the
    // edge fade.
    for (int layer = layers; layer >= 1; --layer) {
        const double offset = elevation * layer / layers;
        colour.setAlphaF(0.10);
        painter.setBrush(colour);
        painter.drawPath(shape.translated(0, offset * 0.75));
    }
    painter.restore();
}

void fill(QPainter& painter, const QPainterPath& shape, const QBrush& brush) {
    painter.setPen(Qt::NoPen);
    painter.setBrush(brush);
    painter.drawPath(shape);
}

QLinearGradient gradient(QPointF from, QPointF to, std::initializer_list<std::pair<double, QRgb>> stops) {
    QLinearGradient result(from, to);
    // fromRgba keeps the top byte as alpha; the QColor constructor that takes a QRgb would ignore
    // it.
    for (const auto& [at, colour] : stops) result.setColorAt(at, QColor::fromRgba(colour));
    return result;
}

// The picture under the words, in the 340 × 96 design space.
void paintPaper(QPainter& painter) {
    painter.setRenderHint(QPainter::Antialiasing);

    QPainterPath card;
    card.addRoundedRect(QRectF(QPointF(1.5, 1.5), QPointF(338.5, 94.5)), 20, 20);
    castShadow(painter, card, QColor::fromRgba(0xFF0073BF), 3);
    fill(painter, card, gradient({0, 0}, {340, 96}, {{0, 0xFF74DCF5}, {0.48, 0xFF24B9EE}, {1, 0xFF087ACB}}));

    painter.save();
    painter.translate(34, 19);
    // QPainter takes degrees, so the angle in radians is converted: about 2 degrees
    // counter-clockwise. The turn comes after the translation and so pivots on the sheet's own top
    // left corner.
    painter.rotate(-0.035 * 180.0 / M_PI);
    QPainterPath sheet;
    sheet.addRoundedRect(QRectF(0, 0, 261, 68), 11, 11);
    castShadow(painter, sheet, QColor::fromRgba(0xFF07538B), 3);
    fill(painter, sheet, gradient({0, 0}, {261, 0}, {{0, 0xFFFFFFFF}, {1, 0xFFD9F1FB}}));
    painter.restore();

    // The outline runs clockwise, with the top right corner cut off between (285, 10) and (318,
    // 43). The folded corner below reuses these two points, so both paths have to change together.
    QPainterPath paper;
    paper.moveTo(53, 10);
    paper.lineTo(285, 10);
    paper.lineTo(318, 43);
    paper.lineTo(318, 77);
    paper.quadTo(318, 86, 309, 86);
    paper.lineTo(53, 86);
    paper.quadTo(43, 86, 43, 76);
    paper.lineTo(43, 20);
    paper.quadTo(43, 10, 53, 10);
    paper.closeSubpath();
    castShadow(painter, paper, QColor::fromRgba(0xFF064B83), 5);
    fill(painter, paper, gradient({43, 10}, {318, 86}, {{0, 0xFFFFFFFF}, {0.5, 0xFFF9FCFF}, {1, 0xFFE8F4FA}}));

    QPainterPath corner;
    corner.moveTo(285, 10);
    corner.lineTo(285, 35);
    corner.quadTo(285, 43, 293, 43);
    corner.lineTo(318, 43);
    corner.closeSubpath();
    castShadow(painter, corner, QColor::fromRgba(0xFF247BA9), 2);
    fill(painter, corner, gradient({285, 10}, {318, 10}, {{0, 0xFFE6F9FF}, {1, 0xFF8CD8F4}}));

    QPen ray(QColor::fromRgba(0xFFE6A219), 2.2, Qt::SolidLine, Qt::RoundCap);
    painter.setPen(ray);
    // Eight strokes 45 degrees apart, from radius 8 to 11 around (297, 69); the first runs from
    // (305, 69) to (308, 69). The disc of radius 5.6 leaves a gap inside them.
    for (int i = 0; i < 8; ++i) {
        const double a = i * M_PI / 4;
        painter.drawLine(QPointF(297 + 8 * std::cos(a), 69 + 8 * std::sin(a)),
                         QPointF(297 + 11 * std::cos(a), 69 + 11 * std::sin(a)));
    }
    QPainterPath centre;
    centre.addEllipse(QPointF(297, 69), 5.6, 5.6);
    // fill() also clears the pen, which would otherwise outline the disc with the ray colour.
    fill(painter, centre, gradient({291.4, 69}, {302.6, 69}, {{0, 0xFFFFDA70}, {1, 0xFFF0AD1F}}));
}

}  // namespace

PdfQuorvelHorizontalLogo::PdfQuorvelHorizontalLogo(QWidget* parent) : QWidget(parent) {
    setAccessibleName(QStringLiteral("PDF QUORVEL"));
    setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Preferred);
    setAttribute(Qt::WA_TranslucentBackground);
}

int PdfQuorvelHorizontalLogo::heightForWidth(int width) const {
    return static_cast<int>(std::lround(width * kDesignSize.height() / kDesignSize.width()));
}

QRectF PdfQuorvelHorizontalLogo::placement(const QRectF& area) {
    // The smaller ratio wins, so the design never overflows. An area of 300 × 88 gives 0.882 and
    // 0.917; 0.882 makes the logo 300 × 84.7, with about 1.65 left above and below.
    const double scale = std::min(area.width() / kDesignSize.width(), area.height() / kDesignSize.height());
    const QSizeF size = kDesignSize * scale;
    return QRectF(QPointF(area.left(), area.top() + (area.height() - size.height()) / 2), size);
}

void PdfQuorvelHorizontalLogo::paintLogo(QPainter& painter, const QRectF& area) {
    const QRectF target = placement(area);
    // An area without width or height would make the scale zero, so nothing is drawn.
    if (target.isEmpty()) return;
    painter.save();
    painter.translate(target.topLeft());
    painter.scale(target.width() / kDesignSize.width(), target.height() / kDesignSize.height());
    paintPaper(painter);
    QFont font(QStringLiteral("Liberation Sans"));
    // The size is in design units and grows with the painter's scale, as the text rectangle does.
    font.setPixelSize(26);
    font.setWeight(QFont::Black);
    font.setLetterSpacing(QFont::AbsoluteSpacing, -0.7);
    painter.setFont(font);
    painter.setPen(QColor::fromRgba(0xFF073A70));
    painter.drawText(QRectF(58, 34, 222, 26), Qt::AlignLeft | Qt::AlignTop | Qt::TextSingleLine,
                     QStringLiteral("PDF QUORVEL"));
    painter.restore();
}

void PdfQuorvelHorizontalLogo::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    paintLogo(painter, QRectF(rect()));
}

}  // namespace quorvel
