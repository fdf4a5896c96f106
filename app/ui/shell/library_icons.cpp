/*
 * Draws icons as vector shapes through a QIconEngine, so that a requested size is painted afresh
 * instead of being scaled from a bitmap. libraryIcon wraps a glyph in a closure over paintGlyph,
 * paintedIcon hands such a closure to a PaintedEngine, and the QIcon owns that engine. When Qt
 * wants the icon, the engine maps the 24-unit square onto the target, picks the ink for the mode
 * and runs the closure. The closure is copied with the engine and runs long after the icon was
 * made, so what it captures must outlive the icon.
 */
#include "app/ui/shell/library_icons.h"

#include <QIconEngine>
#include <QPainter>
#include <QPainterPath>
#include <QPixmap>
#include <cmath>

namespace quorvel {

namespace {

// Paints one glyph in a 24 × 24 design space.
void paintGlyph(QPainter& p, LibraryGlyph glyph, const QColor& colour) {
    // The width is in design units and grows with the painter's scale: 2 pixels in a 24-pixel
    // icon, 4 in a 48-pixel one.
    QPen pen(colour, 2.0, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin);
    p.setPen(pen);
    p.setBrush(Qt::NoBrush);
    // The body spans y 7 to 20, and the tab rises to 4.5 over its left part. Three glyphs share
    // this outline, so a change here moves what newFolder and move draw inside it.
    auto folderPath = [] {
        QPainterPath path;
        path.moveTo(3, 7);
        path.lineTo(3, 18);
        path.quadTo(3, 20, 5, 20);
        path.lineTo(19, 20);
        path.quadTo(21, 20, 21, 18);
        path.lineTo(21, 9);
        path.quadTo(21, 7, 19, 7);
        path.lineTo(11.5, 7);
        path.lineTo(9.5, 4.5);
        path.lineTo(5, 4.5);
        path.quadTo(3, 4.5, 3, 7);
        path.closeSubpath();
        return path;
    };
    auto starPath = [] {
        QPainterPath path;
        for (int i = 0; i < 10; ++i) {
            // Starts at -90 degrees, which is straight up as y grows downwards, and turns 36
            // degrees a step. Even steps are tips and odd ones notches: i = 0 gives (12, 3.1), i =
            // 1 about (14.5, 9.2).
            const double angle = -M_PI / 2 + i * M_PI / 5;
            const double radius = (i % 2 == 0) ? 9.5 : 4.2;
            // The centre is at 12.6 because a five-pointed star reaches less far down than up: its
            // lower tips end near y 20.3, which leaves similar room above and below.
            const QPointF point(12 + radius * std::cos(angle), 12.6 + radius * std::sin(angle));
            if (i == 0) {
                path.moveTo(point);
            } else {
                path.lineTo(point);
            }
        }
        path.closeSubpath();
        return path;
    };
    auto pagePath = [] {
        QPainterPath path;
        path.moveTo(6, 3);
        path.lineTo(14, 3);
        path.lineTo(19, 8);
        path.lineTo(19, 21);
        path.lineTo(6, 21);
        path.closeSubpath();
        return path;
    };
    switch (glyph) {
    case LibraryGlyph::lock:
        p.drawRoundedRect(QRectF(5, 10.5, 14, 10), 2, 2);
        // Qt counts arc angles in sixteenths of a degree, so this is the upper half of the
        // ellipse. It ends at y 10, and the two short lines below carry it down to the body at
        // 10.5.
        p.drawArc(QRectF(8, 4, 8, 12), 0, 180 * 16);
        p.drawLine(QPointF(8, 10), QPointF(8, 10.5));
        p.drawLine(QPointF(16, 10), QPointF(16, 10.5));
        // Shows as a round dot 2 units wide only because the pen has round caps.
        p.drawPoint(QPointF(12, 15.5));
        break;
    case LibraryGlyph::grid:
        for (double x : {4.0, 13.5})
            for (double y : {4.0, 13.5}) p.drawRoundedRect(QRectF(x, y, 6.5, 6.5), 1.5, 1.5);
        break;
    case LibraryGlyph::openFile: {
        QPainterPath path;
        path.moveTo(3, 19);
        path.lineTo(3, 6);
        path.quadTo(3, 4.5, 4.5, 4.5);
        path.lineTo(9, 4.5);
        path.lineTo(11, 7);
        path.lineTo(18, 7);
        path.quadTo(19.5, 7, 19.5, 8.5);
        path.lineTo(19.5, 10);
        p.drawPath(path);
        QPainterPath lid;
        lid.moveTo(3, 19);
        lid.lineTo(6.5, 11);
        lid.lineTo(22, 11);
        lid.lineTo(18.5, 19);
        lid.closeSubpath();
        p.drawPath(lid);
        break;
    }
    case LibraryGlyph::search:
        p.drawEllipse(QRectF(4, 4, 11, 11));
        // The ring has its centre at 9.5 and radius 5.5, so its lower right point is near 13.4 and
        // the handle starts right on it.
        p.drawLine(QPointF(13.5, 13.5), QPointF(20, 20));
        break;
    case LibraryGlyph::clear:
        p.drawLine(QPointF(6, 6), QPointF(18, 18));
        p.drawLine(QPointF(18, 6), QPointF(6, 18));
        break;
    case LibraryGlyph::folder:
        p.drawPath(folderPath());
        break;
    case LibraryGlyph::folderOpen: {
        QPainterPath back;
        back.moveTo(3, 19);
        back.lineTo(3, 6);
        back.quadTo(3, 4.5, 4.5, 4.5);
        back.lineTo(9, 4.5);
        back.lineTo(11, 7);
        back.lineTo(18, 7);
        back.quadTo(19.5, 7, 19.5, 8.5);
        back.lineTo(19.5, 10);
        // Must be drawn before the brush is set: drawPath also fills an open path, as if it were
        // closed.
        p.drawPath(back);
        QPainterPath front;
        front.moveTo(3, 19);
        front.lineTo(6.5, 11);
        front.lineTo(22, 11);
        front.lineTo(18.5, 19);
        front.closeSubpath();
        // The tint derives from the ink passed in, so it turns grey together with the outline when
        // the icon is disabled.
        QColor fill = colour;
        fill.setAlphaF(0.18);
        p.setBrush(fill);
        p.drawPath(front);
        break;
    }
    case LibraryGlyph::newFolder:
        p.drawPath(folderPath());
        p.drawLine(QPointF(12, 10.5), QPointF(12, 16.5));
        p.drawLine(QPointF(9, 13.5), QPointF(15, 13.5));
        break;
    case LibraryGlyph::star:
        p.drawPath(starPath());
        break;
    case LibraryGlyph::starFilled:
        // Fixed colours replace the ink here, so neither the caller's colour nor the disabled grey
        // affects this glyph.
        p.setPen(QPen(QColor::fromRgba(0xFFE0A100), 1.6, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
        p.setBrush(QColor::fromRgba(0xFFF4B400));
        p.drawPath(starPath());
        break;
    case LibraryGlyph::home: {
        QPainterPath path;
        path.moveTo(3.5, 11);
        path.lineTo(12, 4);
        path.lineTo(20.5, 11);
        p.drawPath(path);
        // The walls start at y 9.5, where the roof line stands at about 8.9, so the thick strokes
        // merge without a gap.
        p.drawPolyline(QPolygonF({QPointF(6, 9.5), QPointF(6, 20), QPointF(18, 20), QPointF(18, 9.5)}));
        p.drawRect(QRectF(10, 14, 4, 6));
        break;
    }
    case LibraryGlyph::chevronRight:
        p.drawPolyline(QPolygonF({QPointF(9.5, 6), QPointF(15.5, 12), QPointF(9.5, 18)}));
        break;
    case LibraryGlyph::more:
        p.setBrush(colour);
        // Without a pen the dots keep their radius of 1.9; the stroke would add another unit all
        // round.
        p.setPen(Qt::NoPen);
        for (double y : {5.5, 12.0, 18.5}) p.drawEllipse(QPointF(12, y), 1.9, 1.9);
        break;
    case LibraryGlyph::print:
        p.drawRect(QRectF(7, 3.5, 10, 5));
        p.drawRoundedRect(QRectF(3.5, 8.5, 17, 8.5), 2, 2);
        p.drawRect(QRectF(7, 13.5, 10, 7));
        break;
    case LibraryGlyph::share:
        p.drawEllipse(QPointF(17.5, 5.5), 2.5, 2.5);
        p.drawEllipse(QPointF(6.5, 12), 2.5, 2.5);
        p.drawEllipse(QPointF(17.5, 18.5), 2.5, 2.5);
        // The lines run from rim to rim, not from centre to centre: the circles are not filled, so
        // a longer line would show inside them.
        p.drawLine(QPointF(8.7, 10.7), QPointF(15.3, 6.8));
        p.drawLine(QPointF(8.7, 13.3), QPointF(15.3, 17.2));
        break;
    case LibraryGlyph::pdf: {
        p.drawPath(pagePath());
        p.drawPolyline(QPolygonF({QPointF(14, 3), QPointF(14, 8), QPointF(19, 8)}));
        QFont font;
        // Also in design units, so the letters scale with the page: 12 pixels high in a 48-pixel
        // icon.
        font.setPixelSize(6);
        font.setBold(true);
        p.setFont(font);
        p.drawText(QRectF(5, 11, 15, 8), Qt::AlignCenter, QStringLiteral("PDF"));
        break;
    }
    case LibraryGlyph::sun:
        p.drawEllipse(QPointF(12, 12), 4, 4);
        for (int i = 0; i < 8; ++i) {
            const double angle = i * M_PI / 4;
            p.drawLine(QPointF(12 + 7 * std::cos(angle), 12 + 7 * std::sin(angle)),
                       QPointF(12 + 9.5 * std::cos(angle), 12 + 9.5 * std::sin(angle)));
        }
        break;
    case LibraryGlyph::move:
        p.drawPath(folderPath());
        p.drawLine(QPointF(8, 13.5), QPointF(15.5, 13.5));
        p.drawPolyline(QPolygonF({QPointF(12.5, 10.5), QPointF(15.5, 13.5), QPointF(12.5, 16.5)}));
        break;
    case LibraryGlyph::remove:
        p.drawLine(QPointF(4, 6.5), QPointF(20, 6.5));
        p.drawPolyline(QPolygonF({QPointF(9, 6.5), QPointF(9, 4), QPointF(15, 4), QPointF(15, 6.5)}));
        p.drawPolyline(QPolygonF({QPointF(6, 6.5), QPointF(7, 20.5), QPointF(17, 20.5), QPointF(18, 6.5)}));
        break;
    }
}

class PaintedEngine final : public QIconEngine {
public:
    PaintedEngine(std::function<void(QPainter&, const QColor&)> paint, QColor colour)
        : paint_(std::move(paint)), colour_(colour) {}

    // The painter may belong to a widget in the middle of its own painting, and glyphs change pen,
    // brush and font, hence the save and restore. The on/off state is ignored.
    void paint(QPainter* painter, const QRect& rect, QIcon::Mode mode, QIcon::State) override {
        painter->save();
        painter->setRenderHint(QPainter::Antialiasing);
        // Moves before scaling, so that the offset stays in target pixels. For a 48 × 48 target at
        // (10, 0), the design point (12, 12) lands on (34, 24).
        painter->translate(rect.topLeft());
        // Each axis has its own factor, so a target that is not square stretches the glyph.
        painter->scale(rect.width() / 24.0, rect.height() / 24.0);
        paint_(*painter, mode == QIcon::Disabled ? QColor(0xA0, 0xA7, 0xB2) : colour_);
        painter->restore();
    }

    QPixmap pixmap(const QSize& size, QIcon::Mode mode, QIcon::State state) override {
        return scaledPixmap(size, mode, state, 1.0);
    }

    // Takes `size` as logical pixels: 24 × 24 at scale 2 gives a pixmap of 48 × 48 device pixels.
    // The ratio is set before the painter opens, so paint() still works in the logical 24 × 24.
    QPixmap scaledPixmap(const QSize& size, QIcon::Mode mode, QIcon::State state, qreal scale) override {
        QPixmap pixmap(size * scale);
        pixmap.setDevicePixelRatio(scale);
        // A new pixmap has undefined contents, so it has to be cleared before the strokes go on.
        pixmap.fill(Qt::transparent);
        QPainter painter(&pixmap);
        paint(&painter, QRect(QPoint(0, 0), size), mode, state);
        return pixmap;
    }

    QIconEngine* clone() const override { return new PaintedEngine(paint_, colour_); }

private:
    std::function<void(QPainter&, const QColor&)> paint_;
    QColor colour_;
};

}  // namespace

// QIcon takes ownership of the engine, so nothing else may delete it.
QIcon paintedIcon(std::function<void(QPainter&, const QColor&)> paint, QColor colour) {
    return QIcon(new PaintedEngine(std::move(paint), colour));
}

QIcon libraryIcon(LibraryGlyph glyph, QColor colour) {
    // The glyph is captured by value because the closure outlives this call.
    return paintedIcon([glyph](QPainter& painter, const QColor& ink) { paintGlyph(painter, glyph, ink); }, colour);
}

}  // namespace quorvel
