#pragma once
// The message the user sees: the snack bar shown in the window of a screen, as long as
// nothing covers it (a message drawn on a screen that another one covers is not seen).

#include <QLabel>
#include <QWidget>

#include "app/ui/shell/snack_bar.h"

namespace quorvel::testing {

inline QString visibleSnackText(QWidget* screen) {
    QFrame* bar = SnackBarHost::of(screen).bar();
    if (!bar || !bar->isVisibleTo(screen->window())) return {};
    auto* text = bar->findChild<QLabel*>(QStringLiteral("snackBar.text"));
    return text ? text->text() : QString();
}

}  // namespace quorvel::testing
