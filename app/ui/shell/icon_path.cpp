/*
 * Turns a text of space-separated steps into a painter path, reading words from left to right with
 * one shared position that both the loop and `point` advance.
 */
#include "app/ui/shell/icon_path.h"

#include <QPointF>
#include <QStringList>

namespace quorvel {

QPainterPath iconPath(const char* steps) {
    const QStringList words = QString::fromLatin1(steps).split(QLatin1Char(' '), Qt::SkipEmptyParts);
    qsizetype at = 0;
    // Words past the end read as 0 instead of failing.
    const auto point = [&] {
        const qreal x = words.value(at++).toDouble();
        const qreal y = words.value(at++).toDouble();
        return QPointF(x, y);
    };
    QPainterPath path;
    while (at < words.size()) {
        const QString step = words.value(at++);
        if (step == QLatin1String("M")) {
            path.moveTo(point());
        } else if (step == QLatin1String("L")) {
            path.lineTo(point());
        } else if (step == QLatin1String("Q")) {
            // Read in its own statement, because C++ leaves the order of evaluating two arguments
            // open and the points could swap.
            const QPointF control = point();
            path.quadTo(control, point());
        } else if (step == QLatin1String("C")) {
            const QPointF first = point();
            const QPointF second = point();
            path.cubicTo(first, second, point());
        } else if (step == QLatin1String("Z")) {
            path.closeSubpath();
        }
    }
    return path;
}

}  // namespace quorvel
