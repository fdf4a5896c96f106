#pragma once
// Saves a widget for people to look at when $QUORVEL_SCREENSHOT_DIR is set (the
// scripts under scripts/screenshots/ set it); otherwise does nothing.

#include <gtest/gtest.h>

#include <QString>
#include <QWidget>

#include "tests/app/test_support.h"

namespace quorvel::testing {

inline void screenshot(QWidget& widget, const QString& name) {
    const QString folder = qEnvironmentVariable("QUORVEL_SCREENSHOT_DIR");
    if (folder.isEmpty()) return;
    drainEvents();
    EXPECT_TRUE(widget.grab().save(folder + QLatin1Char('/') + name + QStringLiteral(".png")));
}

}  // namespace quorvel::testing
