/*
 * Ties a LanguageController to a widget tree: a scope turns the controller's localeChanged into a
 * LanguageChange event for its host, and lookups climb from a widget through its parents to the
 * first scope.
 */
#include "app/l10n/language_scope.h"

#include <QCoreApplication>
#include <QEvent>
#include <QWidget>

#include "app/l10n/language_controller.h"

namespace quorvel {

LanguageScope::LanguageScope(LanguageController& controller, QWidget& host)
    : QObject(&host), controller_(&controller) {
    QWidget* target = &host;
    // QWidget passes a LanguageChange event on to all its children.
    connect(&controller, &LanguageController::localeChanged, this, [target] {
        QEvent event(QEvent::LanguageChange);
        QCoreApplication::sendEvent(target, &event);
    });
}

LanguageController* LanguageScope::controller() const { return controller_; }

LanguageController* LanguageScope::maybeOf(const QWidget* context) {
    for (const QWidget* widget = context; widget != nullptr; widget = widget->parentWidget()) {
        // Only direct children count, so a scope on a sibling or deeper down is not picked up.
        if (const auto* scope = widget->findChild<LanguageScope*>(QString(), Qt::FindDirectChildrenOnly))
            return scope->controller();
    }
    return nullptr;
}

}  // namespace quorvel
