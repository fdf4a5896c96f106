#pragma once
// Pictures of windows as the X server shows them, for the on-screen tests.

#include <QDeadlineTimer>
#include <QImage>
#include <QPointer>
#include <QScreen>
#include <QTest>
#include <QWidget>
#include <gtest/gtest.h>

namespace quorvel::testing {

// The window as the server shows it once `ready` holds of it (a slow machine may need a
// few frames before the last paint lands), saved under `name` in
// $QUORVEL_SCREENSHOT_DIR when that is set.
template <typename Ready>
QImage capture(QWidget& window, const QString& name, Ready ready) {
    EXPECT_TRUE(QTest::qWaitForWindowExposed(&window));
    QImage image;
    QDeadlineTimer deadline(15000);
    do {
        QTest::qWait(100);
        image = window.screen()->grabWindow(window.winId()).toImage();
    } while (!ready(image) && !deadline.hasExpired());
    EXPECT_TRUE(ready(image)) << name.toStdString();
    const QString folder = qEnvironmentVariable("QUORVEL_SCREENSHOT_DIR");
    if (!folder.isEmpty()) {
        EXPECT_TRUE(image.save(folder + QLatin1Char('/') + name));
    }
    return image;
}

// Where `widget` is in a picture of `window`.
inline QRect areaOf(QWidget& window, QWidget* widget) {
    const qreal ratio = window.devicePixelRatio();
    return QRect(widget->mapTo(&window, QPoint(0, 0)) * ratio, widget->size() * ratio);
}

// Text or icons drawn in the widget's area: it holds dark pixels.
inline auto drawn(QWidget& window, QWidget* widget) {
    return [&window, widget](const QImage& image) {
        const QRect inside = areaOf(window, widget).intersected(image.rect());
        for (int y = inside.top(); y <= inside.bottom(); y += 2)
            for (int x = inside.left(); x <= inside.right(); x += 2)
                if (image.pixelColor(x, y).lightness() < 110) return true;
        return false;
    };
}

// `widget`, a window of its own over `window` (a dialog, a menu), is drawn in a picture
// of `window`: its area holds dark pixels (text, a filled button) where the page under
// it is light.
inline auto drawnOver(QWidget& window, QPointer<QWidget> widget) {
    return [&window, widget](const QImage& image) {
        if (!widget || !widget->isVisible()) return false;
        const qreal ratio = window.devicePixelRatio();
        const QPoint at = widget->mapToGlobal(QPoint(0, 0)) - window.mapToGlobal(QPoint(0, 0));
        const QRect area = QRect(at * ratio, widget->size() * ratio).intersected(image.rect());
        for (int y = area.top(); y <= area.bottom(); y += 2) {
            for (int x = area.left(); x <= area.right(); x += 2) {
                if (image.pixelColor(x, y).lightness() < 110) return true;
            }
        }
        return false;
    };
}

}  // namespace quorvel::testing
