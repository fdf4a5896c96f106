// Disabled controls look disabled: menu entries and labelled buttons draw their text in
// the theme's muted colour, also under the style sheets the screens give them.
#include <gtest/gtest.h>

#include <QMenu>
#include <QPushButton>
#include <QToolButton>
#include <QVBoxLayout>

#include "app/ui/shell/theme.h"
#include "screenshot.h"

namespace quorvel {
namespace {

// Pixels as dark as the theme's enabled text (its muted text is much lighter).
int darkPixels(const QImage& image, const QRect& area) {
    int count = 0;
    for (int y = area.top(); y <= area.bottom(); ++y)
        for (int x = area.left(); x <= area.right(); ++x)
            if (qGray(image.pixel(x, y)) < 110) ++count;
    return count;
}

TEST(Theme, DisabledTextIsMutedInEveryGroupThatIsNotDisabled) {
    const QPalette palette = theme::palette();
    for (const QPalette::ColorRole role : {QPalette::WindowText, QPalette::Text, QPalette::ButtonText}) {
        EXPECT_EQ(palette.color(QPalette::Disabled, role), theme::kDisabledText) << role;
        EXPECT_NE(palette.color(QPalette::Active, role), theme::kDisabledText) << role;
        EXPECT_NE(palette.color(QPalette::Inactive, role), theme::kDisabledText) << role;
    }
}

TEST(Theme, DisabledMenuEntriesAndButtonsLookDisabled) {
    QWidget host;
    host.setPalette(theme::palette());
    // The reader's toolbar rules, which leave the colours to the palette.
    host.setStyleSheet(QStringLiteral("QToolButton { padding: 2px 6px; border-radius: 8px; }"));
    auto* column = new QVBoxLayout(&host);
    QToolButton* sign[2];
    QPushButton* push[2];
    for (int i = 0; i < 2; ++i) {
        sign[i] = new QToolButton(&host);
        sign[i]->setText(QStringLiteral("Firmar"));
        sign[i]->setToolButtonStyle(Qt::ToolButtonTextBesideIcon);
        sign[i]->setEnabled(i == 0);
        column->addWidget(sign[i]);
        push[i] = new QPushButton(QStringLiteral("Guardar"), &host);
        push[i]->setEnabled(i == 0);
        column->addWidget(push[i]);
    }
    host.show();
    testing::drainEvents();
    for (QAbstractButton* const* pair : {reinterpret_cast<QAbstractButton* const*>(sign),
                                         reinterpret_cast<QAbstractButton* const*>(push)}) {
        const QImage enabled = pair[0]->grab().toImage();
        const QImage disabled = pair[1]->grab().toImage();
        EXPECT_GT(darkPixels(enabled, enabled.rect()), 20) << pair[0]->text().toStdString();
        EXPECT_EQ(darkPixels(disabled, disabled.rect()), 0) << pair[1]->text().toStdString();
    }

    // The reader's menus: an entry style sheet without colours.
    QMenu menu(&host);
    menu.setPalette(theme::palette());
    menu.setStyleSheet(QStringLiteral("QMenu::item { min-height: 36px; padding: 0 24px 0 12px; }"));
    QAction* save = menu.addAction(QStringLiteral("Guardar"));
    QAction* split = menu.addAction(QStringLiteral("Dividir PDF"));
    split->setEnabled(false);
    menu.popup(QPoint(0, 0));
    testing::drainEvents();
    const QImage picture = menu.grab().toImage();
    EXPECT_GT(darkPixels(picture, menu.actionGeometry(save)), 20);
    EXPECT_EQ(darkPixels(picture, menu.actionGeometry(split)), 0);
    testing::screenshot(host, QStringLiteral("theme-enabled-and-disabled-buttons"));
    testing::screenshot(menu, QStringLiteral("theme-menu-with-a-disabled-entry"));
    menu.close();
}

}  // namespace
}  // namespace quorvel
