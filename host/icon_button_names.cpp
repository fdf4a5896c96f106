#include "host/icon_button_names.h"

#include <QAbstractButton>
#include <QApplication>
#include <QEvent>
#include <QVariant>

#include "app/core/own_filter_checked.h"

namespace quorvel::host {
namespace {

// The name this filter gave, so that it may change with the tooltip while a name set by
// the screen itself is never touched.
constexpr const char* kNamedFromToolTip = "quorvelNamedFromToolTip";

// No word on the button: nothing, or a glyph drawn as text ("✎", "←", "+") that stands
// for an action as an icon does, and that a screen reader would read out as a symbol.
bool showsOnlySymbols(const QString& text) {
    for (const QChar c : text)
        if (c.isLetterOrNumber()) return false;
    return true;
}

}  // namespace

void IconButtonNames::install() {
    qApp->installEventFilter(this);
}

void IconButtonNames::nameFromToolTip(QObject* object) {
    auto* button = qobject_cast<QAbstractButton*>(object);
    if (!button || !showsOnlySymbols(button->text())) return;
    // Ours while the name is still the one this filter gave.
    const QVariant given = button->property(kNamedFromToolTip);
    const bool ours = given.isValid() && given.toString() == button->accessibleName();
    if (!ours && !button->accessibleName().isEmpty()) return;
    const QString tip = button->toolTip().trimmed();
    if (tip == button->accessibleName()) return;
    button->setAccessibleName(tip);
    button->setProperty(kNamedFromToolTip, tip);
}

bool IconButtonNames::eventFilter(QObject* watched, QEvent* event) {
    const OwnFilterChecked checked;
    // A tooltip set before the button is shown arrives as a change too; Polish covers a
    // button whose tooltip came with its construction.
    if (event->type() == QEvent::ToolTipChange || event->type() == QEvent::Polish) nameFromToolTip(watched);
    return QObject::eventFilter(watched, event);
}

}  // namespace quorvel::host
