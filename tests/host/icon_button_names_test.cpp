// Icon-only buttons (and buttons showing only a glyph) take their tooltip as accessible
// name; buttons with words or with a name of their own keep theirs.
#include <gtest/gtest.h>

#include <QPushButton>
#include <QToolButton>

#include "host/icon_button_names.h"

namespace quorvel::host {
namespace {

TEST(IconButtonNames, AnIconOnlyButtonIsNamedByItsTooltip) {
    IconButtonNames names;
    names.install();
    struct Case {
        const char* text;
        const char* ownName;
        const char* tip;
        const char* expected;
    };
    const Case cases[] = {
        {"", "", "Mi cuenta", "Mi cuenta"},
        {"", "Cerrar informe.pdf", "Cerrar", "Cerrar informe.pdf"},  // its own name stays
        {"Guardar", "", "Guardar una copia", ""},                     // the text names it already
        {"", "", "", ""},
        // A glyph drawn as text stands for its action as an icon does.
        {"✎", "", "Renombrar privado.pdf", "Renombrar privado.pdf"},
        {"←", "", "Volver", "Volver"},
        {"1", "", "Uno", ""},  // a digit is read as it is
        {"+", "", "", ""},     // without a tooltip the glyph is all there is
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.tip);
        QToolButton button;
        button.setText(QString::fromUtf8(c.text));
        button.setAccessibleName(QString::fromUtf8(c.ownName));
        button.setToolTip(QString::fromUtf8(c.tip));
        const QString expected = *c.ownName ? QString::fromUtf8(c.ownName) : QString::fromUtf8(c.expected);
        EXPECT_EQ(button.accessibleName(), expected);
    }
}

TEST(IconButtonNames, TheNameFollowsTheTooltipItCameFrom) {
    IconButtonNames names;
    names.install();
    QPushButton star;
    star.setToolTip(QStringLiteral("Marcar como favorito"));
    EXPECT_EQ(star.accessibleName(), QStringLiteral("Marcar como favorito"));
    star.setToolTip(QStringLiteral("Quitar de favoritos"));
    EXPECT_EQ(star.accessibleName(), QStringLiteral("Quitar de favoritos"));
    // A name the screen sets later wins and is kept.
    star.setAccessibleName(QStringLiteral("Favorito"));
    star.setToolTip(QStringLiteral("Marcar como favorito"));
    EXPECT_EQ(star.accessibleName(), QStringLiteral("Favorito"));
    QPushButton other;
    other.setAccessibleName(QStringLiteral("Página siguiente"));
    other.setToolTip(QStringLiteral("Siguiente"));
    EXPECT_EQ(other.accessibleName(), QStringLiteral("Página siguiente"));
}

}  // namespace
}  // namespace quorvel::host
