#pragma once
// Checks that a reader banner shows its text and buttons whole at the width it has:
// everything inside the banner, the banner inside the window, every line of the text
// shown, every button at least as wide as its text needs, and the buttons beside the
// text or under it as `beside` says.

#include <gtest/gtest.h>

#include <QLabel>
#include <QPushButton>
#include <QWidget>

namespace quorvel::testing {

inline void expectWholeBanner(const QWidget* window, const QWidget* banner, const QLabel* text,
                              const QList<QPushButton*>& buttons, bool beside) {
    ASSERT_TRUE(banner->isVisible());
    EXPECT_LE(banner->mapTo(window, QPoint(banner->width(), 0)).x(), window->width()) << "the banner fits the window";
    const QRect inside = banner->rect();
    const QRect lines = text->geometry();
    EXPECT_TRUE(inside.contains(lines)) << "the text is inside the banner";
    EXPECT_GE(lines.height(), text->heightForWidth(lines.width())) << "every line of the text shows";
    for (const QPushButton* button : buttons) {
        SCOPED_TRACE(button->objectName().toStdString());
        EXPECT_TRUE(button->isVisible());
        EXPECT_TRUE(inside.contains(button->geometry())) << "the button is inside the banner";
        EXPECT_GE(button->width(), button->sizeHint().width()) << "its text is whole";
        const int middle = button->geometry().center().y();
        if (beside) {
            EXPECT_TRUE(middle >= lines.top() - 16 && middle <= lines.bottom() + 16) << "beside the text";
        } else {
            EXPECT_GT(button->geometry().top(), lines.bottom()) << "under the text";
        }
    }
}

}  // namespace quorvel::testing
