/*
 * Draws the line icons by hand with QPainter. toolIcon() wraps paintGlyph() in a callback and
 * hands it to paintedIcon(), which makes the QIcon; paintGlyph() sets one pen for the whole glyph
 * and then picks the strokes by a switch over ToolGlyph. Coordinates are in a 24 × 24 square with
 * y growing downwards, and shapes stay unfilled. pageOutline() and mountains() hold the parts that
 * several glyphs share.
 */
#include "app/ui/shell/tool_icons.h"

#include <QPainter>
#include <QPainterPath>

#include "app/ui/shell/library_icons.h"

namespace quorvel {

namespace {

// A page with its top right corner cut off by 5 units each way: with the defaults the cut runs
// from (14, 3) to (19, 8).
QPainterPath pageOutline(double left = 5, double top = 3, double right = 19, double bottom = 21) {
    QPainterPath path;
    path.moveTo(left, top);
    path.lineTo(right - 5, top);
    path.lineTo(right, top + 5);
    path.lineTo(right, bottom);
    path.lineTo(left, bottom);
    path.closeSubpath();
    return path;
}

// A ridge with two peaks, placed by fractions of `frame` so that it fits pictures of different
// sizes. For the image glyph's frame (3.5, 8, 17 × 11.5) it starts at (4.5, 18.5), peaks near (10,
// 13.2), dips to about (13.7, 16) and peaks again near (16.3, 14.3). The 1-unit inset keeps its
// ends off the border when the frame shares the picture's bottom edge, as the callers arrange.
void mountains(QPainter& p, const QRectF& frame) {
    p.drawPolyline(QPolygonF({QPointF(frame.left() + 1, frame.bottom() - 1),
                              QPointF(frame.left() + frame.width() * 0.38, frame.top() + frame.height() * 0.45),
                              QPointF(frame.left() + frame.width() * 0.6, frame.top() + frame.height() * 0.7),
                              QPointF(frame.left() + frame.width() * 0.75, frame.top() + frame.height() * 0.55),
                              QPointF(frame.right() - 1, frame.bottom() - 1)}));
}

// Paints one glyph in a 24 × 24 design space.
void paintGlyph(QPainter& p, ToolGlyph glyph, const QColor& colour) {
    // The round cap also matters for the info glyph, whose dot is a single point.
    p.setPen(QPen(colour, 2.0, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
    p.setBrush(Qt::NoBrush);
    // There is no default case: a new ToolGlyph needs its own case here, or its icon stays blank.
    switch (glyph) {
    case ToolGlyph::document:
        p.drawPath(pageOutline());
        // Three lines of text, the last (y = 17) ending at 13 instead of 15.5 like the end of a
        // paragraph.
        for (double y : {10.0, 13.5, 17.0}) p.drawLine(QPointF(8.5, y), QPointF(y > 16 ? 13 : 15.5, y));
        break;
    case ToolGlyph::pdfFile: {
        p.drawPath(pageOutline());
        QFont font;
        // In design units, like the coordinates, so the letters scale with the glyph.
        font.setPixelSize(6);
        font.setBold(true);
        p.setFont(font);
        p.drawText(QRectF(5, 10, 14, 9), Qt::AlignCenter, QStringLiteral("PDF"));
        break;
    }
    case ToolGlyph::table:
        p.drawRoundedRect(QRectF(3.5, 4.5, 17, 15), 2, 2);
        p.drawLine(QPointF(3.5, 9.5), QPointF(20.5, 9.5));
        p.drawLine(QPointF(3.5, 14.5), QPointF(20.5, 14.5));
        p.drawLine(QPointF(10, 4.5), QPointF(10, 19.5));
        break;
    case ToolGlyph::image:
        p.drawRoundedRect(QRectF(3.5, 4.5, 17, 15), 2, 2);
        // The frame ends at y = 19.5, the picture's own bottom edge, and starts below its top to
        // leave room for the sun.
        mountains(p, QRectF(3.5, 8, 17, 11.5));
        p.drawEllipse(QPointF(15.5, 8.5), 1.3, 1.3);
        break;
    case ToolGlyph::addPhoto:
        p.drawRoundedRect(QRectF(3, 7, 14, 13), 2, 2);
        mountains(p, QRectF(3, 11, 14, 9));
        // The plus is centred on (19, 5.5), clear of the picture, whose right edge is at 17 and
        // top at 7.
        p.drawLine(QPointF(19, 2.5), QPointF(19, 8.5));
        p.drawLine(QPointF(16, 5.5), QPointF(22, 5.5));
        break;
    case ToolGlyph::photo:
        p.drawRoundedRect(QRectF(3.5, 3.5, 17, 17), 2, 2);
        mountains(p, QRectF(3.5, 9, 17, 11.5));
        p.drawEllipse(QPointF(9, 8.5), 1.5, 1.5);
        break;
    case ToolGlyph::collection:
        p.drawRoundedRect(QRectF(7.5, 3.5, 13, 13), 2, 2);
        mountains(p, QRectF(7.5, 8, 13, 8.5));
        // Just the left and bottom edges of a second picture, which looks as if it lay behind the
        // first.
        p.drawPolyline(QPolygonF({QPointF(3.5, 7.5), QPointF(3.5, 20.5), QPointF(16.5, 20.5)}));
        break;
    case ToolGlyph::layers:
        p.drawPolygon(QPolygonF({QPointF(12, 3.5), QPointF(21, 8.5), QPointF(12, 13.5), QPointF(3, 8.5)}));
        // The lower sheets show their front edges alone, each 4 units below the one above, as the
        // top sheet hides the rest.
        p.drawPolyline(QPolygonF({QPointF(3, 12.5), QPointF(12, 17.5), QPointF(21, 12.5)}));
        p.drawPolyline(QPolygonF({QPointF(3, 16.5), QPointF(12, 21.5), QPointF(21, 16.5)}));
        break;
    case ToolGlyph::slideShow:
        p.drawRoundedRect(QRectF(3, 4.5, 18, 13), 2, 2);
        p.drawLine(QPointF(12, 17.5), QPointF(12, 21));
        p.drawLine(QPointF(8, 21), QPointF(16, 21));
        p.drawPolygon(QPolygonF({QPointF(10, 8), QPointF(15, 11), QPointF(10, 14)}));
        break;
    case ToolGlyph::tableChart:
        p.drawRoundedRect(QRectF(3.5, 3.5, 17, 17), 2, 2);
        // Three bars on a common baseline at y = 16.5, with heights 4.5, 8.5 and 6.
        p.drawLine(QPointF(8, 16.5), QPointF(8, 12));
        p.drawLine(QPointF(12, 16.5), QPointF(12, 8));
        p.drawLine(QPointF(16, 16.5), QPointF(16, 10.5));
        break;
    case ToolGlyph::split:
        // A stem that forks at (12, 12) into two arms, each ending in a corner-shaped arrowhead.
        p.drawLine(QPointF(12, 21), QPointF(12, 12));
        p.drawPolyline(QPolygonF({QPointF(12, 12), QPointF(5.5, 5.5)}));
        p.drawPolyline(QPolygonF({QPointF(12, 12), QPointF(18.5, 5.5)}));
        p.drawPolyline(QPolygonF({QPointF(5, 10), QPointF(5, 5), QPointF(10, 5)}));
        p.drawPolyline(QPolygonF({QPointF(14, 5), QPointF(19, 5), QPointF(19, 10)}));
        break;
    case ToolGlyph::merge:
        // The reverse of split: two legs join at (12, 12) and leave by one arrow at the top.
        p.drawLine(QPointF(12, 3), QPointF(12, 12));
        p.drawPolyline(QPolygonF({QPointF(12, 12), QPointF(5.5, 19)}));
        p.drawPolyline(QPolygonF({QPointF(12, 12), QPointF(18.5, 19)}));
        p.drawPolyline(QPolygonF({QPointF(8, 6.5), QPointF(12, 2.5), QPointF(16, 6.5)}));
        break;
    case ToolGlyph::compress:
        // Two arrows, with tips at y = 7 and y = 17, press towards the pair of lines at 10 and 14.
        p.drawPolyline(QPolygonF({QPointF(8, 3), QPointF(12, 7), QPointF(16, 3)}));
        p.drawLine(QPointF(12, 7), QPointF(12, 2));
        p.drawPolyline(QPolygonF({QPointF(8, 21), QPointF(12, 17), QPointF(16, 21)}));
        p.drawLine(QPointF(12, 17), QPointF(12, 22));
        p.drawLine(QPointF(4, 10), QPointF(20, 10));
        p.drawLine(QPointF(4, 14), QPointF(20, 14));
        break;
    case ToolGlyph::pencil: {
        QPainterPath path;
        path.moveTo(4, 20);
        path.lineTo(5, 15.5);
        path.lineTo(15.5, 5);
        path.lineTo(19, 8.5);
        path.lineTo(8.5, 19);
        path.closeSubpath();
        p.drawPath(path);
        // Parallel to the pencil's blunt end, marking off the part behind the shaft.
        p.drawLine(QPointF(13, 7.5), QPointF(16.5, 11));
        break;
    }
    case ToolGlyph::waterDrop: {
        QPainterPath path;
        path.moveTo(12, 3);
        // The first control point equals the start, so the curve leaves the tip slanting towards
        // (5, 11). The last segment mirrors this, which makes the tip pointed instead of round.
        path.cubicTo(12, 3, 5, 11, 5, 15);
        path.cubicTo(5, 19, 8.2, 21.5, 12, 21.5);
        path.cubicTo(15.8, 21.5, 19, 19, 19, 15);
        path.cubicTo(19, 11, 12, 3, 12, 3);
        p.drawPath(path);
        break;
    }
    case ToolGlyph::rotateRight:
        // Qt counts arc angles in sixteenths of a degree, anticlockwise from three o'clock. This
        // one runs from twelve o'clock through nine and six to three, leaving the upper right
        // quarter open.
        p.drawArc(QRectF(4.5, 5.5, 15, 15), 90 * 16, 270 * 16);
        // The arrowhead sits at the arc's upper end and points right, so the turn reads as
        // clockwise.
        p.drawPolyline(QPolygonF({QPointF(12, 2.5), QPointF(15, 5.5), QPointF(12, 8.5)}));
        break;
    case ToolGlyph::drawingPen: {
        QPainterPath path;
        path.moveTo(3, 19);
        // A wavy stroke above a baseline; the pen is a slanted line with a short bar across its
        // upper end.
        path.cubicTo(6, 13, 8, 21, 11, 16);
        path.cubicTo(13, 13, 15, 18, 17, 17);
        p.drawPath(path);
        p.drawLine(QPointF(14, 12), QPointF(20, 6));
        p.drawLine(QPointF(18, 4), QPointF(22, 8));
        p.drawLine(QPointF(3, 21.5), QPointF(21, 21.5));
        break;
    }
    case ToolGlyph::openFile: {
        QPainterPath path;
        // The folder's back is left open and stops at y = 10.5, just above the front flap, which
        // is drawn next as a closed slanted shape.
        path.moveTo(3, 19);
        path.lineTo(3, 6);
        path.lineTo(9, 6);
        path.lineTo(11, 8);
        path.lineTo(19, 8);
        path.lineTo(19, 10.5);
        p.drawPath(path);
        p.drawPolygon(QPolygonF({QPointF(3, 19), QPointF(6, 11), QPointF(21.5, 11), QPointF(18.5, 19)}));
        break;
    }
    case ToolGlyph::scanner:
        p.drawRoundedRect(QRectF(3, 12, 18, 8), 2, 2);
        // The raised lid, hinged at the body's left end.
        p.drawLine(QPointF(3, 12), QPointF(17, 4.5));
        p.drawLine(QPointF(6.5, 16), QPointF(9, 16));
        break;
    case ToolGlyph::swapArrows:
        // The upper arrow points right and the lower one left; each shaft ends exactly at the tip
        // of its head.
        p.drawLine(QPointF(4, 8), QPointF(19, 8));
        p.drawPolyline(QPolygonF({QPointF(15.5, 4.5), QPointF(19, 8), QPointF(15.5, 11.5)}));
        p.drawLine(QPointF(20, 16), QPointF(5, 16));
        p.drawPolyline(QPolygonF({QPointF(8.5, 12.5), QPointF(5, 16), QPointF(8.5, 19.5)}));
        break;
    case ToolGlyph::addToLibrary:
        // The same stacked frames as in collection, with a plus in place of the mountains.
        p.drawRoundedRect(QRectF(7.5, 3.5, 13, 13), 2, 2);
        p.drawLine(QPointF(14, 6.5), QPointF(14, 13.5));
        p.drawLine(QPointF(10.5, 10), QPointF(17.5, 10));
        p.drawPolyline(QPolygonF({QPointF(3.5, 7.5), QPointF(3.5, 20.5), QPointF(16.5, 20.5)}));
        break;
    case ToolGlyph::chevronLeft:
        p.drawPolyline(QPolygonF({QPointF(15, 5), QPointF(8, 12), QPointF(15, 19)}));
        break;
    case ToolGlyph::chevronRight:
        p.drawPolyline(QPolygonF({QPointF(9, 5), QPointF(16, 12), QPointF(9, 19)}));
        break;
    case ToolGlyph::arrowForward:
        p.drawLine(QPointF(4, 12), QPointF(19.5, 12));
        p.drawPolyline(QPolygonF({QPointF(13.5, 6), QPointF(19.5, 12), QPointF(13.5, 18)}));
        break;
    case ToolGlyph::arrowUp:
        p.drawLine(QPointF(12, 20), QPointF(12, 4.5));
        p.drawPolyline(QPolygonF({QPointF(6, 10.5), QPointF(12, 4.5), QPointF(18, 10.5)}));
        break;
    case ToolGlyph::arrowDown:
        p.drawLine(QPointF(12, 4), QPointF(12, 19.5));
        p.drawPolyline(QPolygonF({QPointF(6, 13.5), QPointF(12, 19.5), QPointF(18, 13.5)}));
        break;
    case ToolGlyph::close:
        p.drawLine(QPointF(6, 6), QPointF(18, 18));
        p.drawLine(QPointF(18, 6), QPointF(6, 18));
        break;
    case ToolGlyph::plus:
        p.drawLine(QPointF(12, 5), QPointF(12, 19));
        p.drawLine(QPointF(5, 12), QPointF(19, 12));
        break;
    case ToolGlyph::info:
        p.drawEllipse(QPointF(12, 12), 9, 9);
        p.drawLine(QPointF(12, 11), QPointF(12, 16.5));
        // A point drawn with a round-capped pen 2 units wide comes out as a dot of that diameter.
        p.drawPoint(QPointF(12, 7.5));
        break;
    }
}

}  // namespace

QIcon toolIcon(ToolGlyph glyph, QColor colour) {
    // The glyph is captured by value, so the callback does not depend on this call's arguments. It
    // draws in the ink it is handed, not in `colour`, which lets paintedIcon() choose another ink
    // for a disabled icon.
    return paintedIcon([glyph](QPainter& painter, const QColor& ink) { paintGlyph(painter, glyph, ink); }, colour);
}

}  // namespace quorvel
