#include "host/menu_accessibility.h"

#include <QAbstractButton>
#include <QAccessible>
#include <QAccessibleObject>
#include <QAccessibleWidget>
#include <QApplication>
#include <QCheckBox>
#include <QEvent>
#include <QGuiApplication>
#include <QKeySequence>
#include <QList>
#include <QMenu>
#include <QPointer>
#include <QPushButton>
#include <QRadioButton>
#include <QStyle>
#include <QStyleOptionButton>
#include <QTimer>
#include <QToolButton>
#include <QWidgetAction>
#include <QWindow>

#include "app/core/own_filter_checked.h"

namespace quorvel::host {

namespace {

// The text a person reads: "&&" stands for "&", a single "&" marks the mnemonic.
QString withoutMnemonic(const QString& text) {
    QString out;
    out.reserve(text.size());
    for (qsizetype i = 0; i < text.size(); ++i) {
        // The "&" goes; what follows it stays, a second "&" included.
        if (text[i] == QLatin1Char('&') && ++i == text.size()) break;
        out += text[i];
    }
    return out;
}

// "Alt+F" for "&File"; nothing without a mnemonic.
QString mnemonicKey(const QString& text) {
    for (qsizetype i = 0; i + 1 < text.size(); ++i) {
        if (text[i] != QLatin1Char('&')) continue;
        if (text[i + 1] != QLatin1Char('&'))
            return QKeySequence(QKeyCombination(Qt::ALT, Qt::Key(text[i + 1].toUpper().unicode())))
                .toString(QKeySequence::NativeText);
        ++i;
    }
    return {};
}

// Set on a window while a modal dialog keeps input from it.
constexpr char kBlockedProperty[] = "quorvelBlockedByModal";

// Qt tells each window when a modal dialog starts and stops keeping input from it, by
// its own rules (the newest dialog in front, a window-modal one over its whole family);
// the window keeps what it was told.
class ModalBlockWatch final : public QObject {
public:
    using QObject::QObject;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override {
        const QEvent::Type type = event->type();
        if (type == QEvent::WindowBlocked || type == QEvent::WindowUnblocked) {
            // A dialog a typed key opens blocks its window inside that key's handling.
            const OwnFilterChecked checked;
            if (auto* window = qobject_cast<QWindow*>(watched))
                window->setProperty(kBlockedProperty, type == QEvent::WindowBlocked);
        }
        return false;
    }
};

// Whether a modal dialog keeps clicks from `widget`, as Qt keeps them: assistive
// technology still reaches a blocked window's controls, and acting there would run
// what a person cannot, under a dialog that waits in a loop of its own.
bool blockedByModal(const QWidget* widget) {
    if (!widget) return false;
    const QWindow* window = widget->window()->windowHandle();
    return window && window->property(kBlockedProperty).toBool();
}

// The open menus, in the order their windows were made.
QList<QObject*> openMenus() {
    QList<QObject*> menus;
    for (QWindow* window : QGuiApplication::topLevelWindows()) {
        if (window->type() != Qt::Popup || !window->isVisible()) continue;
        QAccessibleInterface* root = window->accessibleRoot();
        QObject* object = root ? root->object() : nullptr;
        if (auto* menu = qobject_cast<QMenu*>(object); menu && menu->isVisible()) menus << menu;
    }
    return menus;
}

// The application: its windows as Qt lists them, then its open menus.
class ApplicationWithMenus final : public QAccessibleApplication {
public:
    int childCount() const override { return QAccessibleApplication::childCount() + int(openMenus().size()); }

    QAccessibleInterface* child(int index) const override {
        if (index < 0) return nullptr;
        const int windows = QAccessibleApplication::childCount();
        if (index < windows) return QAccessibleApplication::child(index);
        const QList<QObject*> menus = openMenus();
        const qsizetype at = index - windows;
        return at < menus.size() ? QAccessible::queryAccessibleInterface(menus[at]) : nullptr;
    }

    int indexOfChild(const QAccessibleInterface* child) const override {
        if (!child) return -1;
        const int index = QAccessibleApplication::indexOfChild(child);
        if (index >= 0) return index;
        const qsizetype at = openMenus().indexOf(child->object());
        return at < 0 ? -1 : QAccessibleApplication::childCount() + int(at);
    }
};

// The menu that shows `action`: the open one among those holding it, else the first.
QMenu* ownerOf(QAction* action) {
    QMenu* first = nullptr;
    for (QObject* object : action->associatedObjects()) {
        auto* menu = qobject_cast<QMenu*>(object);
        if (!menu) continue;
        if (menu->isVisible()) return menu;
        if (!first) first = menu;
    }
    return first;
}

// Whether a modal dialog keeps clicks from the entries of `menu`: an open menu takes
// them itself; a closed one's entries act for what it was opened from, past any closed
// menus above it. A closed menu of no window belongs to none, so any modal dialog
// keeps them.
bool entriesBlocked(QMenu* menu) {
    QWidget* from = menu;
    while (auto* closed = qobject_cast<QMenu*>(from)) {
        if (closed->isVisible()) return false;
        from = closed->parentWidget();
    }
    return from ? blockedByModal(from) : QGuiApplication::modalWindow() != nullptr;
}

// One entry of a menu, as Qt's own entry answers, except that choosing it closes the
// menus first, as a click does; an entry that holds a widget (a menu's header) lists it.
class MenuEntry final : public QAccessibleInterface, public QAccessibleActionInterface {
public:
    explicit MenuEntry(QAction* action) : action_(action) {}

    bool isValid() const override { return action_ && owner(); }
    QObject* object() const override { return action_; }

    QWindow* window() const override {
        QMenu* menu = owner();
        if (!menu) return nullptr;
        if (QWindow* own = menu->windowHandle()) return own;
        const QWidget* native = menu->nativeParentWidget();
        return native ? native->windowHandle() : nullptr;
    }

    QAccessibleInterface* childAt(int, int) const override { return nullptr; }
    QAccessibleInterface* parent() const override { return QAccessible::queryAccessibleInterface(owner()); }
    int childCount() const override { return inner() ? 1 : 0; }
    QAccessibleInterface* child(int index) const override {
        QObject* held = inner();
        return index == 0 && held ? QAccessible::queryAccessibleInterface(held) : nullptr;
    }
    int indexOfChild(const QAccessibleInterface* child) const override {
        return child && inner() && child->object() == inner() ? 0 : -1;
    }

    QString text(QAccessible::Text t) const override {
        if (!action_) return {};
        if (t == QAccessible::Name) return withoutMnemonic(action_->text());
        if (t == QAccessible::Accelerator) {
            const QKeySequence shortcut = action_->shortcut();
            return shortcut.isEmpty() ? mnemonicKey(action_->text()) : shortcut.toString(QKeySequence::NativeText);
        }
        return {};
    }
    void setText(QAccessible::Text, const QString&) override {}

    QRect rect() const override {
        QMenu* menu = owner();
        if (!menu || !action_) return {};
        return menu->actionGeometry(action_).translated(menu->mapToGlobal(QPoint(0, 0)));
    }

    QAccessible::Role role() const override {
        if (action_ && action_->isSeparator()) return QAccessible::Separator;
        if (qobject_cast<QWidgetAction*>(action_)) return QAccessible::Grouping;
        return QAccessible::MenuItem;
    }

    QAccessible::State state() const override {
        QAccessible::State s;
        QMenu* menu = owner();
        if (!action_ || !menu) {
            s.invalid = true;
            return s;
        }
        if (!menu->testAttribute(Qt::WA_WState_Visible) || !action_->isVisible()) s.invisible = true;
        if (menu->activeAction() == action_) s.focused = true;
        if (menu->style()->styleHint(QStyle::SH_Menu_MouseTracking, nullptr, menu)) s.hotTracked = true;
        if (action_->isSeparator() || !action_->isEnabled()) {
            s.disabled = true;
        } else {
            s.focusable = true;
        }
        if (action_->isCheckable()) s.checkable = true;
        if (action_->isChecked()) s.checked = true;
        if (action_->menu()) s.hasPopup = true;
        return s;
    }

    void* interface_cast(QAccessible::InterfaceType type) override {
        return type == QAccessible::ActionInterface ? static_cast<QAccessibleActionInterface*>(this) : nullptr;
    }

    QStringList actionNames() const override {
        if (!action_ || action_->isSeparator() || qobject_cast<QWidgetAction*>(action_)) return {};
        return {action_->menu() ? showMenuAction() : pressAction()};
    }

    void doAction(const QString& name) override {
        if (!action_ || !action_->isEnabled()) return;
        QMenu* owning = owner();
        if (!owning || entriesBlocked(owning)) return;
        if (name == showMenuAction() && action_->menu()) {
            if (QMenu* menu = owner(); menu && menu->isVisible()) menu->setActiveAction(action_);
            return;
        }
        if (name != pressAction() || action_->menu()) return;
        // The menus close before the entry runs, as they do for a click: an entry that
        // opens a dialog would otherwise leave an open menu holding the keyboard and
        // mouse above it.
        QList<QPointer<QMenu>> open;
        for (QWidget* widget = owner(); auto* menu = qobject_cast<QMenu*>(widget); widget = menu->parentWidget()) {
            if (menu->isVisible()) open << menu;
        }
        for (const QPointer<QMenu>& menu : open)
            if (menu) menu->hide();
        // From the event loop: the bus has its answer at once, also when the entry
        // opens a dialog that waits for the person.
        QTimer::singleShot(0, action_, [action = action_] {
            if (action && action->isEnabled()) action->trigger();
        });
    }

    QStringList keyBindingsForAction(const QString&) const override { return {}; }

private:
    QMenu* owner() const { return action_ ? ownerOf(action_) : nullptr; }

    // A submenu, or the widget an entry holds.
    QObject* inner() const {
        if (!action_) return nullptr;
        if (QMenu* submenu = action_->menu<QMenu*>()) return submenu;
        if (auto* widgetAction = qobject_cast<QWidgetAction*>(action_)) return widgetAction->defaultWidget();
        return nullptr;
    }

    QPointer<QAction> action_;
};

// What every kind of button answers as Qt's own interfaces do: its name and mnemonic,
// what it sets off, its key, and the states all buttons share.
class AnyButton : public QAccessibleWidget {
public:
    explicit AnyButton(QAbstractButton* button) : QAccessibleWidget(button, QAccessible::PushButton) {
        addControllingSignal(button->isCheckable() ? QStringLiteral("toggled(bool)") : QStringLiteral("clicked()"));
    }

    QString text(QAccessible::Text t) const override {
        QString text;
        if (t == QAccessible::Name) {
            text = widget()->accessibleName();
            if (text.isEmpty()) text = withoutMnemonic(button()->text());
        } else if (t == QAccessible::Accelerator) {
            auto* push = qobject_cast<QPushButton*>(button());
            text = push && push->isDefault() ? QKeySequence(Qt::Key_Enter).toString(QKeySequence::NativeText)
                                             : mnemonicKey(button()->text());
        }
        return text.isEmpty() ? QAccessibleWidget::text(t) : text;
    }

    QAccessible::State state() const override {
        QAccessible::State s = QAccessibleWidget::state();
        QAbstractButton* b = button();
        if (b->isCheckable()) s.checkable = true;
        if (b->isChecked()) s.checked = true;
        if (b->isDown()) s.pressed = true;
        return s;
    }

    QStringList keyBindingsForAction(const QString& name) const override {
        if (name == pressAction()) return {button()->shortcut().toString()};
        return {};
    }

protected:
    QAbstractButton* button() const { return static_cast<QAbstractButton*>(widget()); }
};

// A tool button as Qt's own answers for it, except that one whose menu opens at once
// opens it for "Press" and "ShowMenu" (Qt's offers only the latter, and ignores it).
// Every tool button gets this interface, whatever it holds when it is first asked
// about: a screen asks before it gives the button its menu.
class ToolButton final : public AnyButton {
public:
    explicit ToolButton(QToolButton* button) : AnyButton(button) {}

    QAccessible::Role role() const override {
        QToolButton* b = button();
        if (!menu()) return b->isCheckable() ? QAccessible::CheckBox : QAccessible::PushButton;
        if (b->popupMode() == QToolButton::DelayedPopup) return QAccessible::ButtonDropDown;
        return QAccessible::ButtonMenu;
    }

    QAccessible::State state() const override {
        QAccessible::State s = AnyButton::state();
        if (button()->autoRaise()) s.hotTracked = true;
        if (menu()) s.hasPopup = true;
        return s;
    }

    // A split button lists its menu, as Qt's does.
    int childCount() const override { return splitMenu() ? 1 : 0; }
    QAccessibleInterface* child(int index) const override {
        QMenu* split = splitMenu();
        return index == 0 && split ? QAccessible::queryAccessibleInterface(split) : nullptr;
    }
    int indexOfChild(const QAccessibleInterface* child) const override {
        QMenu* split = splitMenu();
        return child && split && child->object() == split ? 0 : -1;
    }

    QStringList actionNames() const override {
        QStringList names;
        if (widget()->isEnabled()) {
            if (menu()) names << showMenuAction();
            names << (button()->isCheckable() ? toggleAction() : pressAction());
        }
        return names << QAccessibleWidget::actionNames();
    }

    void doAction(const QString& name) override {
        if (!widget()->isEnabled() || blockedByModal(widget())) return;
        QToolButton* b = button();
        const bool opensAtOnce = menu() && b->popupMode() == QToolButton::InstantPopup;
        if ((name == showMenuAction() && menu()) || (name == pressAction() && opensAtOnce)) {
            // From the event loop: showing a menu returns only when it closes, and the
            // bus would wait for its answer until then.
            QTimer::singleShot(0, b, [b, down = !opensAtOnce] {
                if (!b->isEnabled() || blockedByModal(b)) return;
                if (down) b->setDown(true);
                b->showMenu();
            });
        } else if (name == pressAction()) {
            b->click();
        } else if (name == toggleAction()) {
            b->toggle();
        } else {
            QAccessibleWidget::doAction(name);
        }
    }

private:
    QToolButton* button() const { return static_cast<QToolButton*>(widget()); }
    QMenu* menu() const {
        if (QMenu* own = button()->menu()) return own;
        QAction* action = button()->defaultAction();
        return action ? action->menu<QMenu*>() : nullptr;
    }
    QMenu* splitMenu() const { return button()->popupMode() == QToolButton::MenuButtonPopup ? menu() : nullptr; }
};

// Any other button (a push button, check box, radio button, or one of the program's own
// kinds) as Qt's own interface answers for it, except that it does nothing under a
// modal dialog, and a push button's menu opens from the event loop (Qt's opens it
// inside the call, and the bus waits until it closes).
class Button final : public AnyButton {
public:
    using AnyButton::AnyButton;

    QAccessible::Role role() const override {
        if (menu()) return QAccessible::ButtonMenu;
        if (button()->isCheckable())
            return button()->autoExclusive() ? QAccessible::RadioButton : QAccessible::CheckBox;
        return QAccessible::PushButton;
    }

    QAccessible::State state() const override {
        QAccessible::State s = AnyButton::state();
        QAbstractButton* b = button();
        if (auto* box = qobject_cast<QCheckBox*>(b); box && box->checkState() == Qt::PartiallyChecked)
            s.checkStateMixed = true;
        if (auto* push = qobject_cast<QPushButton*>(b)) {
            if (push->isDefault()) s.defaultButton = true;
            if (push->menu()) s.hasPopup = true;
        }
        return s;
    }

    // A check box or radio button answers with the part a click toggles, as Qt's does.
    QRect rect() const override {
        QAbstractButton* b = button();
        const bool box = qobject_cast<QCheckBox*>(b) != nullptr;
        if (!b->isVisible() || (!box && !qobject_cast<QRadioButton*>(b))) return QAccessibleWidget::rect();
        QStyleOptionButton option;
        option.initFrom(b);
        option.text = b->text();
        option.icon = b->icon();
        option.iconSize = b->iconSize();
        const QStyle::SubElement part = box ? QStyle::SE_CheckBoxClickRect : QStyle::SE_RadioButtonClickRect;
        return b->style()->subElementRect(part, &option, b).translated(b->mapToGlobal(QPoint(0, 0)));
    }

    QStringList actionNames() const override {
        QStringList names;
        if (widget()->isEnabled()) {
            if (menu()) {
                names << showMenuAction();
            } else {
                names << (button()->isCheckable() ? toggleAction() : pressAction());
            }
        }
        return names << QAccessibleWidget::actionNames();
    }

    void doAction(const QString& name) override {
        if (!widget()->isEnabled() || blockedByModal(widget())) return;
        QAbstractButton* b = button();
        if (name == pressAction() || name == showMenuAction()) {
            if (!menu()) {
                b->animateClick();
                return;
            }
            QTimer::singleShot(0, b, [b] {
                if (auto* push = qobject_cast<QPushButton*>(b); push && push->isEnabled() && !blockedByModal(push))
                    push->showMenu();
            });
        } else if (name == toggleAction()) {
            b->toggle();
        } else {
            QAccessibleWidget::doAction(name);
        }
    }

private:
    QMenu* menu() const {
        auto* push = qobject_cast<QPushButton*>(button());
        return push ? push->menu() : nullptr;
    }
};

// Asked for each class of an object's chain, most derived first, before Qt's own.
QAccessibleInterface* menuInterface(const QString& className, QObject* object) {
    if (object == nullptr) return nullptr;
    if (object == QCoreApplication::instance()) {
        return className == QLatin1String("QApplication") ? new ApplicationWithMenus : nullptr;
    }
    if (className == QLatin1String("QToolButton")) {
        auto* button = qobject_cast<QToolButton*>(object);
        return button ? new ToolButton(button) : nullptr;
    }
    // Every other button, the program's own kinds included (a tool button was answered
    // above, at its more derived class).
    if (className == QLatin1String("QPushButton") || className == QLatin1String("QCheckBox") ||
        className == QLatin1String("QRadioButton") || className == QLatin1String("QAbstractButton")) {
        auto* button = qobject_cast<QAbstractButton*>(object);
        return button ? new Button(button) : nullptr;
    }
    if (className == QLatin1String("QAction") || className == QLatin1String("QWidgetAction")) {
        auto* action = qobject_cast<QAction*>(object);
        return action && ownerOf(action) ? new MenuEntry(action) : nullptr;
    }
    return nullptr;
}

}  // namespace

void installMenuAccessibility() {
    static bool installed = false;
    if (installed) return;
    installed = true;
    QAccessible::installFactory(&menuInterface);
    if (QCoreApplication* application = QCoreApplication::instance()) {
        application->installEventFilter(new ModalBlockWatch(application));
        // Qt may have made the application's interface already (the bridge asks for it
        // at start): it is made again from the factory at the next question.
        QAccessibleInterface* existing = QAccessible::queryAccessibleInterface(application);
        if (existing && !dynamic_cast<ApplicationWithMenus*>(existing)) {
            QAccessible::deleteAccessibleInterface(QAccessible::uniqueId(existing));
        }
    }
}

}  // namespace quorvel::host
