/*
 * A tool button whose menu switches the language through the controller of the nearest
 * LanguageScope. Attaching finds that controller, follows its signal and shows or hides the
 * button; refreshing redraws the code, the tooltip and the check marks from the controller's
 * locale. A menu choice goes to the controller, whose localeChanged signal brings the button up to
 * date before the save has ended.
 */
#include "app/l10n/language_selector.h"

#include <QActionGroup>
#include <QEvent>
#include <QMenu>

#include "app/l10n/app_strings.h"
#include "app/l10n/language_controller.h"
#include "app/l10n/language_scope.h"

namespace quorvel {

LanguageSelector::LanguageSelector(QWidget* parent) : QToolButton(parent) {
    setFixedSize(44, 44);
    setPopupMode(QToolButton::InstantPopup);
    setToolButtonStyle(Qt::ToolButtonTextOnly);
    QFont bold = font();
    bold.setWeight(QFont::ExtraBold);
    setFont(bold);

    auto* menu = new QMenu(this);
    menu->setStyleSheet(QStringLiteral("QMenu::item { min-height: 48px; }"));
    group_ = new QActionGroup(this);
    group_->setExclusive(true);
    const auto addChoice = [&](const QLocale& locale) {
        QAction* action = menu->addAction(QString());
        action->setCheckable(true);
        group_->addAction(action);
        // Connected to triggered, which setChecked does not emit, so the check marks set in
        // refresh never start another choice.
        connect(action, &QAction::triggered, this, [this, locale] { choose(locale); });
        return action;
    };
    spanish_ = addChoice(QLocale(QLocale::Spanish));
    english_ = addChoice(QLocale(QLocale::English));
    portuguese_ = addChoice(QLocale(QLocale::Portuguese, QLocale::Brazil));
    setMenu(menu);
    attach();
}

bool LanguageSelector::event(QEvent* event) {
    const bool handled = QToolButton::event(event);
    // A new parent can mean another scope or none, so the controller is looked up again once the
    // base class has handled the event.
    if (event->type() == QEvent::ParentChange) attach();
    if (event->type() == QEvent::LanguageChange) refresh();
    return handled;
}

void LanguageSelector::attach() {
    LanguageController* controller = LanguageScope::maybeOf(this);
    if (controller != controller_) {
        // Without this, the controller left behind would go on refreshing the button.
        disconnect(changed_);
        controller_ = controller;
        if (controller != nullptr)
            changed_ = connect(controller, &LanguageController::localeChanged, this, &LanguageSelector::refresh);
    }
    // A hidden widget takes no space in its layout.
    setVisible(controller != nullptr);
    refresh();
}

void LanguageSelector::refresh() {
    // Empty when no scope was found or the controller has been destroyed; the texts then stay as
    // they were.
    if (!controller_) return;
    const AppStrings strings(controller_->locale());
    const QLocale::Language language = controller_->locale().language();
    setText(language == QLocale::English      ? QStringLiteral("EN")
            : language == QLocale::Portuguese ? QStringLiteral("PT")
                                              : QStringLiteral("ES"));
    setToolTip(strings.t("language.choose"));
    spanish_->setText(QStringLiteral("ES · ") + strings.t("language.spanish"));
    english_->setText(QStringLiteral("EN · ") + strings.t("language.english"));
    portuguese_->setText(QStringLiteral("PT · ") + strings.t("language.portuguese"));
    // Checked for whatever is neither English nor Portuguese, matching the "ES" fallback of the
    // button text.
    spanish_->setChecked(language != QLocale::English && language != QLocale::Portuguese);
    english_->setChecked(language == QLocale::English);
    portuguese_->setChecked(language == QLocale::Portuguese);
}

QCoro::Task<> LanguageSelector::choose(QLocale locale) {
    // The selector may be gone when the save ends; only `self` is used after it.
    QPointer<LanguageSelector> self(this);
    QPointer<LanguageController> controller = controller_;
    if (!controller) co_return;
    try {
        auto saving = controller->setLocale(locale);
        co_await saving;
    } catch (...) {
        // By now the new language is in effect even though saving failed, so the message is looked
        // up in the language just chosen if the scope still has that controller.
        if (self && self->isVisible()) emit self->saveFailed(AppStrings::of(self).t("language.saveError"));
    }
}

}  // namespace quorvel
