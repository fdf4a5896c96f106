#include "host/scroll_area_accessibility.h"

#include <QAccessible>
#include <QAccessibleWidget>
#include <QString>
#include <QWidget>

namespace quorvel::host {

namespace {

// Asked for each class of an object's chain, most derived first, before Qt's own
// factory: the item views and text fields keep the interfaces Qt gives their classes.
QAccessibleInterface* scrollAreaInterface(const QString& className, QObject* object) {
    if (className != QLatin1String("QAbstractScrollArea") && className != QLatin1String("QScrollArea")) return nullptr;
    auto* widget = qobject_cast<QWidget*>(object);
    if (!widget) return nullptr;
    return new QAccessibleWidget(widget, QAccessible::Client);
}

}  // namespace

void installScrollAreaAccessibility() {
    static bool installed = false;
    if (installed) return;
    installed = true;
    QAccessible::installFactory(&scrollAreaInterface);
}

}  // namespace quorvel::host
