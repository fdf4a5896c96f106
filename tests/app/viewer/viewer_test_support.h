#pragma once
// Fixtures and waits shared by the viewer's tests.

#include <gtest/gtest.h>
#include <QDir>
#include <QFile>
#include <QImage>
#include <QTest>
#include <functional>

namespace quorvel::testing {

// The folder of fixtures made at build time: turned.pdf, column.pdf, locked.pdf,
// lines.pdf, ligature.pdf and arabic.pdf (scripts/fixtures/make_viewer_fixtures.py) and forms.pdf
// (make_form_fixtures.py).
inline QString viewerFixtures() {
    return QStringLiteral(QUORVEL_VIEWER_FIXTURES);
}

inline QString viewerFixture(const char* name) {
    return QDir(viewerFixtures()).filePath(QString::fromLatin1(name));
}

inline QByteArray readFixture(const char* name) {
    QFile file(viewerFixture(name));
    EXPECT_TRUE(file.open(QIODevice::ReadOnly));
    return file.readAll();
}

// Runs the event loop until the condition holds (or 20 s pass).
inline bool waitUntil(const std::function<bool()>& condition, int timeoutMs = 20000) {
    return QTest::qWaitFor(condition, timeoutMs);
}

inline bool isInk(QRgb pixel) {
    return qGray(pixel) < 128;
}

// The bounding box of dark pixels inside `within`, or a null rectangle.
inline QRect inkBox(const QImage& image, const QRect& within) {
    QRect box;
    const QRect area = within.intersected(image.rect());
    for (int y = area.top(); y <= area.bottom(); ++y) {
        for (int x = area.left(); x <= area.right(); ++x) {
            if (isInk(image.pixel(x, y))) box = box.united(QRect(x, y, 1, 1));
        }
    }
    return box;
}

}  // namespace quorvel::testing
