// A menu behind a tool button, as the reader's "Archivo" and "Editar" are, used only
// through the interfaces assistive technology sees: the button opens it, the open menu
// hangs under the application, its entries (a submenu's too) are there by name, and an
// entry chosen there runs after its menus closed, as a click on it does.
#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QAccessible>
#include <QApplication>
#include <QCheckBox>
#include <QDialog>
#include <QLabel>
#include <QMenu>
#include <QPushButton>
#include <QRadioButton>
#include <QTimer>
#include <QToolButton>
#include <QVBoxLayout>
#include <QWidgetAction>
#include <functional>
#include <initializer_list>
#include <memory>

#include "host/menu_accessibility.h"
#include "tests/app/test_support.h"

namespace quorvel::host {
namespace {

// Qt gives the application object an interface of its own, the root of the accessible tree. It is
// asked for again on each call, so a search sees the children as they are at that moment.
QAccessibleInterface* applicationNode() {
    return QAccessible::queryAccessibleInterface(qApp);
}

// The node of `object` among the application's children, or none.
QAccessibleInterface* topLevelNodeOf(QObject* object) {
    // The search matches on the object behind a child, not on its name, so the two menus cannot be
    // confused. Null children are passed over.
    QAccessibleInterface* app = applicationNode();
    for (int i = 0; i < app->childCount(); ++i) {
        QAccessibleInterface* child = app->child(i);
        if (child && child->object() == object) {
            // child() and indexOfChild() have to agree: a client that walks back up from a menu
            // finds its place through the index.
            EXPECT_EQ(app->indexOfChild(child), i);
            return child;
        }
    }
    return nullptr;
}

// The first node under `node` (itself included) with that role and name.
QAccessibleInterface* findNode(QAccessibleInterface* node, QAccessible::Role role, const QString& name, int depth = 0) {
    // Depth starts at 0, so the node itself and six levels beneath it are looked at; the limit
    // also ends the recursion should the tree loop. A null node counts as not found.
    if (!node || depth > 6) return nullptr;
    // Names are compared as the interface gives them, without the mnemonic mark: an entry whose
    // text is "Guardar &como…" is found as "Guardar como…".
    if (node->role() == role && node->text(QAccessible::Name) == name) return node;
    for (int i = 0; i < node->childCount(); ++i)
        if (QAccessibleInterface* found = findNode(node->child(i), role, name, depth + 1)) return found;
    return nullptr;
}

// A null node and a node without an action interface both give an empty list, so callers can pass
// the result of a query or a search unchecked.
QStringList actionsOf(QAccessibleInterface* node) {
    QAccessibleActionInterface* actions = node ? node->actionInterface() : nullptr;
    return actions ? actions->actionNames() : QStringList();
}

// Runs the action `name` on `node` when the node offers it, as the bus does.
bool runAction(QAccessibleInterface* node, const QString& name) {
    // This test also guards the next line: a name can be in the list only when the node and its
    // action interface exist. True means that the action was offered and asked for, not that it
    // had an effect, so the tests check the effect separately.
    if (!actionsOf(node).contains(name)) return false;
    node->actionInterface()->doAction(name);
    return true;
}

// A button of the program's own kind: drawn by itself, straight from QAbstractButton.
class OwnButton final : public QAbstractButton {
public:
    using QAbstractButton::QAbstractButton;

protected:
    // paintEvent is pure virtual in QAbstractButton, so the class needs a body here to be created
    // at all; what is drawn does not matter to these tests.
    void paintEvent(QPaintEvent*) override {}
};

// The fixture builds one window with a button, its menu and a submenu, and records what the two
// wired entries do. withMenuOpen() drives the button's menu and hands control to the test while it
// is open; tests about other controls add their own widgets to the same window.
class MenuAccessibility : public ::testing::Test {
protected:
    void SetUp() override {
        // Qt keeps the interface it first made for an object, so the installation comes before the
        // widgets exist. It runs once per test, so it has to bear being repeated in one process.
        installMenuAccessibility();
        auto* column = new QVBoxLayout(&window_);
        button_ = new QToolButton(&window_);
        button_->setText(QStringLiteral("&Archivo"));
        // With InstantPopup a press opens the menu at once and the button's own action is not
        // triggered.
        button_->setPopupMode(QToolButton::InstantPopup);
        column->addWidget(button_);
        // The menu belongs to the button, the submenu to the menu and the button to window_, so
        // the fixture's raw pointers own nothing and window_ deletes them all.
        menu_ = new QMenu(button_);
        auto* header = new QWidgetAction(menu_);
        auto* box = new QWidget(menu_);
        (new QVBoxLayout(box))->addWidget(new QLabel(QStringLiteral("Sesión iniciada"), box));
        // The action takes ownership of the box. This gives the menu an item that is a widget with
        // a label inside, not a plain entry, so its text must be reached through the widget's
        // children.
        header->setDefaultWidget(box);
        menu_->addAction(header);
        menu_->addAction(QStringLiteral("Abrir PDF"));
        saveAs_ = menu_->addAction(QStringLiteral("Guardar &como…"));
        menu_->addSeparator();
        submenu_ = menu_->addMenu(QStringLiteral("Organizar páginas"));
        rotate_ = submenu_->addAction(QStringLiteral("Girar páginas"));
        button_->setMenu(menu_);
        // Only these two entries are recorded; "Abrir PDF" is there just to be found by name. The
        // pointer is captured by value because the loop variable is gone by the time an entry
        // runs.
        for (QAction* entry : {saveAs_, rotate_}) {
            QObject::connect(entry, &QAction::triggered, &window_, [this, entry] {
                ran_ << entry->text();
                // Both menus are looked at in the instant the entry runs: 0 if both have closed, 1
                // if one is still showing, 2 if both are. The sum builds up over a test's entries,
                // so a single early run leaves it above 0.
                menusOpenWhenRun_ += int(menu_->isVisible()) + int(submenu_->isVisible());
            });
        }
        window_.show();
        testing::drainEvents();
    }

    // Presses the button through its node and runs `inside` while its menu is open (the
    // press returns when the menu closes); what is still open afterwards is closed.
    void withMenuOpen(const std::function<void()>& inside) {
        QAccessibleInterface* button = QAccessible::queryAccessibleInterface(button_);
        // A failed ASSERT leaves only this function, not the test that called it, so the caller's
        // own checks still run afterwards.
        ASSERT_NE(button, nullptr);
        EXPECT_EQ(button->text(QAccessible::Name), QStringLiteral("Archivo"));
        EXPECT_EQ(button->role(), QAccessible::ButtonMenu);
        EXPECT_TRUE(button->state().hasPopup);
        // Runs inside the menu's own event loop, once it shows.
        bool ranInside = false;
        // The slot must disconnect itself, but its connection exists only after connect() returns.
        // The shared pointer is captured first and filled afterwards, and the copy in the lambda
        // sees the value.
        auto opened = std::make_shared<QMetaObject::Connection>();
        *opened = QObject::connect(menu_, &QMenu::aboutToShow, &window_, [&, opened] {
            // Disconnecting first makes this a one-time hook, so another showing of the menu
            // cannot run the test's steps again.
            QObject::disconnect(*opened);
            // aboutToShow is emitted before the menu is visible, so calling inside() here would
            // find no open menu. The zero timer puts it off until events are handled again.
            QTimer::singleShot(0, &window_, [&] {
                ranInside = true;
                inside();
                // A failed ASSERT in inside() leaves only that lambda, so these two lines still
                // run and a failing test does not leave a popup open. The submenu goes first, then
                // the menu it hangs from.
                submenu_->hide();
                menu_->hide();
            });
        });
        EXPECT_EQ(topLevelNodeOf(menu_), nullptr) << "a closed menu is not listed";
        EXPECT_TRUE(runAction(button, QAccessibleActionInterface::pressAction()))
            << actionsOf(button).join(u',').toStdString();
        // doAction() has returned, yet the timer above has not fired: the opening must be queued
        // and not done within the call, or the caller would be held for as long as the menu stays
        // open.
        EXPECT_FALSE(ranInside) << "the bus has its answer before the menu shows";
        EXPECT_TRUE(testing::waitUntil([&] { return ranInside; }, 5000)) << "the press opened the menu";
        // If the wait ran out, the hook is still connected and refers to locals of this function,
        // so it has to go before they do. After a normal run this second disconnect does nothing.
        QObject::disconnect(*opened);
        testing::drainEvents();
        EXPECT_FALSE(menu_->isVisible());
        EXPECT_EQ(topLevelNodeOf(menu_), nullptr) << "a closed menu leaves the list";
    }

    QWidget window_;
    QToolButton* button_ = nullptr;
    QMenu* menu_ = nullptr;
    QMenu* submenu_ = nullptr;
    QAction* saveAs_ = nullptr;
    QAction* rotate_ = nullptr;
    // Texts of the wired entries in the order they ran, with the mnemonic mark kept as in the
    // action's text.
    QStringList ran_;
    int menusOpenWhenRun_ = 0;
};

TEST_F(MenuAccessibility, AnEntryChosenOnTheBusRunsAfterItsMenuClosed) {
    withMenuOpen([this] {
        QAccessibleInterface* menu = topLevelNodeOf(menu_);
        ASSERT_NE(menu, nullptr) << "the open menu hangs under the application";
        EXPECT_NE(findNode(menu, QAccessible::MenuItem, QStringLiteral("Abrir PDF")), nullptr);
        EXPECT_NE(findNode(menu, QAccessible::StaticText, QStringLiteral("Sesión iniciada")), nullptr)
            << "a menu's header is read too";
        QAccessibleInterface* saveAs = findNode(menu, QAccessible::MenuItem, QStringLiteral("Guardar como…"));
        ASSERT_NE(saveAs, nullptr);
        EXPECT_FALSE(saveAs->state().invisible);
        EXPECT_FALSE(saveAs->state().disabled);
        // The entry's parent must be the menu itself, so a client can climb from an entry back to
        // its menu.
        EXPECT_EQ(saveAs->parent()->object(), menu_);
        EXPECT_TRUE(runAction(saveAs, QAccessibleActionInterface::pressAction()));
    });
    // This is checked after withMenuOpen() returns, as the entry may run only once its menu has
    // closed. The list must hold exactly one text, so an entry run twice fails too.
    EXPECT_EQ(ran_, QStringList{QStringLiteral("Guardar &como…")});
    EXPECT_EQ(menusOpenWhenRun_, 0) << "the menu closed before the entry ran";
}

TEST_F(MenuAccessibility, ASubmenuOpensOnTheBusAndItsEntryClosesEveryMenu) {
    withMenuOpen([this] {
        QAccessibleInterface* menu = topLevelNodeOf(menu_);
        ASSERT_NE(menu, nullptr);
        QAccessibleInterface* organize = findNode(menu, QAccessible::MenuItem, QStringLiteral("Organizar páginas"));
        ASSERT_NE(organize, nullptr);
        EXPECT_TRUE(runAction(organize, QAccessibleActionInterface::showMenuAction()));
        // The result is not used here: if the submenu did not open, it is missing from the
        // application's children and the ASSERT below reports it.
        testing::waitUntil([this] { return submenu_->isVisible(); }, 5000);
        // An open submenu is looked for beside its parent menu at the top level, not beneath the
        // entry that opened it.
        QAccessibleInterface* submenu = topLevelNodeOf(submenu_);
        ASSERT_NE(submenu, nullptr) << "the open submenu hangs under the application too";
        QAccessibleInterface* rotate = findNode(submenu, QAccessible::MenuItem, QStringLiteral("Girar páginas"));
        ASSERT_NE(rotate, nullptr);
        EXPECT_TRUE(runAction(rotate, QAccessibleActionInterface::pressAction()));
    });
    EXPECT_EQ(ran_, QStringList{QStringLiteral("Girar páginas")});
    // Two menus were open when the entry was pressed, so a value of 1 would mean that one of them
    // was still showing when it ran.
    EXPECT_EQ(menusOpenWhenRun_, 0);
    EXPECT_FALSE(submenu_->isVisible());
}

// A plain tool button keeps what Qt's own interface offers.
TEST_F(MenuAccessibility, AButtonWithoutAMenuIsPressedAndToggledAsBefore) {
    // One row per kind of button. A checkable tool button reports itself as a check box and offers
    // a toggle where the plain one offers a press.
    struct Case {
        bool checkable;
        QAccessible::Role role;
        QString action;
    };
    for (const Case& row : {Case{false, QAccessible::PushButton, QAccessibleActionInterface::pressAction()},
                            Case{true, QAccessible::CheckBox, QAccessibleActionInterface::toggleAction()}}) {
        // The button is made anew in each round and taken out of window_ by its own destructor, so
        // the rounds do not share check state or connections.
        QToolButton plain(&window_);
        plain.setText(QStringLiteral("Favorito"));
        plain.setCheckable(row.checkable);
        SCOPED_TRACE(row.checkable ? "checkable" : "plain");
        plain.setShortcut(QKeySequence(Qt::CTRL | Qt::Key_D));
        plain.show();
        int clicks = 0;
        QObject::connect(&plain, &QToolButton::clicked, &window_, [&clicks] { ++clicks; });
        QAccessibleInterface* node = QAccessible::queryAccessibleInterface(&plain);
        ASSERT_NE(node, nullptr);
        EXPECT_EQ(node->role(), row.role);
        EXPECT_EQ(node->text(QAccessible::Name), QStringLiteral("Favorito"));
        if (!row.checkable) {
            // What Qt's interface names as controlled: the receivers of a click.
            const auto controlled = node->relations(QAccessible::Controlled);
            // The click has one connection, made above with window_ as its context object, and Qt
            // counts that object as the receiver: one relation, pointing at window_.
            ASSERT_EQ(controlled.size(), 1);
            EXPECT_EQ(controlled.first().first->object(), &window_);
        }
        // The key is asked for under the press action in both rounds, also for the checkable
        // button, whose main action is the toggle.
        EXPECT_EQ(node->actionInterface()->keyBindingsForAction(QAccessibleActionInterface::pressAction()),
                  QStringList{QKeySequence(Qt::CTRL | Qt::Key_D).toString()});
        EXPECT_TRUE(runAction(node, row.action)) << actionsOf(node).join(u',').toStdString();
        // Toggling changes the check state without emitting clicked, so the checkable round ends
        // with 0 clicks and a checked button, the plain one with 1 click and an unchecked button.
        EXPECT_EQ(clicks, row.checkable ? 0 : 1);
        EXPECT_EQ(plain.isChecked(), row.checkable);
    }
}

// Push buttons, check boxes and radio buttons answer the bus as Qt's own interfaces do.
TEST_F(MenuAccessibility, PushButtonsCheckBoxesAndRadioButtonsAnswerAsBefore) {
    // These widgets live on the stack although window_ is their parent. They are destroyed when
    // the test body ends, before the fixture's window, so the window does not delete them itself.
    QPushButton push(QStringLiteral("&Guardar"), &window_);
    QPushButton fallback(QStringLiteral("Aceptar"), &window_);
    // This text has no mnemonic, so the accelerator expected in the table, Enter, comes from the
    // button being the default one.
    fallback.setDefault(true);
    QCheckBox box(QStringLiteral("Recordar"), &window_);
    QCheckBox some(QStringLiteral("Todas"), &window_);
    some.setTristate(true);
    some.setCheckState(Qt::PartiallyChecked);
    QRadioButton radio(QStringLiteral("Horizontal"), &window_);
    OwnButton own(&window_);
    own.setText(QStringLiteral("Inicio"));
    own.resize(80, 24);
    QPushButton more(QStringLiteral("Más"), &window_);
    // Declared after its parent button, so it is destroyed first; the other way round, the button
    // would delete a menu that lives on the stack.
    QMenu moreMenu(&more);
    moreMenu.addAction(QStringLiteral("Detalles"));
    more.setMenu(&moreMenu);
    for (QWidget* widget : std::initializer_list<QWidget*>{&push, &fallback, &box, &some, &radio, &own, &more})
        widget->show();
    testing::drainEvents();
    int pushed = 0;
    QObject::connect(&push, &QPushButton::clicked, &window_, [&pushed] { ++pushed; });
    int ownPushed = 0;
    QObject::connect(&own, &QAbstractButton::clicked, &window_, [&ownPushed] { ++ownPushed; });
    bool menuShown = false;
    QObject::connect(&moreMenu, &QMenu::aboutToShow, &window_, [&] {
        menuShown = true;
        // Hiding the menu right in this slot would come too early, as it is not visible yet; the
        // timer closes it once it shows.
        QTimer::singleShot(0, &moreMenu, [&moreMenu] { moreMenu.hide(); });
    });

    struct Case {
        QAbstractButton* button;
        QAccessible::Role role;
        QString name;
        QString accelerator;
        QString action;
    };
    const QString press = QAccessibleActionInterface::pressAction();
    const QString toggle = QAccessibleActionInterface::toggleAction();
    // "&Guardar" makes Alt+G its shortcut. The text is built in the platform's native form,
    // because the accelerator is compared as the user would read it.
    const QString alt = QKeySequence(QKeyCombination(Qt::ALT, Qt::Key_G)).toString(QKeySequence::NativeText);
    const QString enter = QKeySequence(Qt::Key_Enter).toString(QKeySequence::NativeText);
    for (const Case& row : {Case{&push, QAccessible::PushButton, QStringLiteral("Guardar"), alt, press},
                            Case{&fallback, QAccessible::PushButton, QStringLiteral("Aceptar"), enter, press},
                            Case{&box, QAccessible::CheckBox, QStringLiteral("Recordar"), {}, toggle},
                            Case{&radio, QAccessible::RadioButton, QStringLiteral("Horizontal"), {}, toggle},
                            Case{&own, QAccessible::PushButton, QStringLiteral("Inicio"), {}, press},
                            Case{&more, QAccessible::ButtonMenu, QStringLiteral("Más"), {},
                                 QAccessibleActionInterface::showMenuAction()}}) {
        QAccessibleInterface* node = QAccessible::queryAccessibleInterface(row.button);
        ASSERT_NE(node, nullptr);
        EXPECT_EQ(node->role(), row.role) << row.name.toStdString();
        EXPECT_EQ(node->text(QAccessible::Name), row.name);
        EXPECT_EQ(node->text(QAccessible::Accelerator), row.accelerator) << row.name.toStdString();
        // first() on an empty list is not allowed, so an empty one stops the test here.
        ASSERT_FALSE(actionsOf(node).isEmpty());
        EXPECT_EQ(actionsOf(node).first(), row.action) << row.name.toStdString();
        EXPECT_TRUE(node->rect().isValid()) << row.name.toStdString();
        // Both rectangles are in screen coordinates. The node's must lie within the widget's but
        // need not fill it, which leaves room for a style whose active part is smaller.
        EXPECT_TRUE(QRect(row.button->mapToGlobal(QPoint(0, 0)), row.button->size()).contains(node->rect()))
            << row.name.toStdString();
    }
    EXPECT_TRUE(QAccessible::queryAccessibleInterface(&fallback)->state().defaultButton);
    EXPECT_TRUE(QAccessible::queryAccessibleInterface(&more)->state().hasPopup);
    EXPECT_TRUE(QAccessible::queryAccessibleInterface(&some)->state().checkStateMixed);
    // What a press sets off, and its key.
    push.setShortcut(QKeySequence(Qt::CTRL | Qt::Key_S));
    QAccessibleInterface* pushNode = QAccessible::queryAccessibleInterface(&push);
    const auto controlled = pushNode->relations(QAccessible::Controlled);
    ASSERT_EQ(controlled.size(), 1);
    EXPECT_EQ(controlled.first().first->object(), &window_);
    EXPECT_EQ(pushNode->actionInterface()->keyBindingsForAction(press),
              QStringList{QKeySequence(Qt::CTRL | Qt::Key_S).toString()});
    // A check box sets off what it toggles.
    QWidget receiver;
    // The slot is empty because only the connection counts. A receiver other than window_ makes it
    // plain which connection the relation was taken from.
    QObject::connect(&box, &QCheckBox::toggled, &receiver, [] {});
    const auto boxControls = QAccessible::queryAccessibleInterface(&box)->relations(QAccessible::Controlled);
    ASSERT_EQ(boxControls.size(), 1);
    EXPECT_EQ(boxControls.first().first->object(), &receiver);
    runAction(QAccessible::queryAccessibleInterface(&own), press);
    // The click is waited for rather than checked at once, since a press may land after doAction()
    // has returned. The ignored result of runAction() hides nothing: a press not offered would let
    // this wait run out.
    EXPECT_TRUE(testing::waitUntil([&] { return ownPushed == 1; }, 5000));

    runAction(QAccessible::queryAccessibleInterface(&push), press);
    EXPECT_TRUE(testing::waitUntil([&] { return pushed == 1; }, 5000));
    for (QAbstractButton* checkable : std::initializer_list<QAbstractButton*>{&box, &radio}) {
        runAction(QAccessible::queryAccessibleInterface(checkable), toggle);
        // Toggles are checked without a wait: both boxes start unchecked, and the state must have
        // changed by the time the action returns.
        EXPECT_TRUE(checkable->isChecked()) << checkable->text().toStdString();
        EXPECT_TRUE(QAccessible::queryAccessibleInterface(checkable)->state().checked);
    }
    runAction(QAccessible::queryAccessibleInterface(&more), QAccessibleActionInterface::showMenuAction());
    EXPECT_FALSE(menuShown) << "the bus has its answer before the menu shows";
    EXPECT_TRUE(testing::waitUntil([&] { return menuShown; }, 5000));
    testing::drainEvents();
}

// A window under a modal dialog takes no clicks; its buttons, check boxes and menu
// entries (a closed submenu's too), the windows it shows and the entries of a menu of
// no window take none from the bus either, while the dialog's own buttons still do.
TEST_F(MenuAccessibility, ControlsUnderAModalDialogDoNothingOnTheBus) {
    // Both kinds of modality are tried on a fresh set of controls, with the same counts expected
    // in each round.
    for (const bool overItsWindow : {true, false}) {
        SCOPED_TRACE(overItsWindow ? "window-modal" : "application-modal");
        int clicks = 0;
        const auto count = [&clicks] { ++clicks; };
        QToolButton plain(&window_);
        plain.setText(QStringLiteral("Guardar"));
        QPushButton push(QStringLiteral("Guardar cambios"), &window_);
        QCheckBox box(QStringLiteral("Recordar"), &window_);
        OwnButton own(&window_);
        own.setText(QStringLiteral("Inicio"));
        // A window of its own because of the flag, yet still a child of window_, so it stands for
        // the windows that a blocked window shows.
        QWidget shown(&window_, Qt::Window);
        auto* shownButton = new QPushButton(QStringLiteral("Aplicar"), &shown);
        // This menu has no parent and is not shown, so there is no window above it from which its
        // entry could learn that it is blocked.
        QMenu loose;
        QAction* looseEntry = loose.addAction(QStringLiteral("Suelta"));
        for (QWidget* widget : std::initializer_list<QWidget*>{&plain, &push, &box, &own, &shown}) widget->show();
        QObject::connect(&plain, &QToolButton::clicked, &window_, count);
        QObject::connect(&push, &QPushButton::clicked, &window_, count);
        QObject::connect(&box, &QCheckBox::toggled, &window_, count);
        QObject::connect(&own, &QAbstractButton::clicked, &window_, count);
        QObject::connect(shownButton, &QPushButton::clicked, &window_, count);
        QObject::connect(looseEntry, &QAction::triggered, &window_, count);

        // A window-modal dialog needs a parent to know which window it blocks; the
        // application-modal one goes without.
        QDialog dialog(overItsWindow ? &window_ : nullptr);
        // Modality takes effect when the dialog is shown, so it is set before that.
        dialog.setWindowModality(overItsWindow ? Qt::WindowModal : Qt::ApplicationModal);
        auto* inside = new QPushButton(QStringLiteral("Cancelar"), &dialog);
        int insideClicks = 0;
        QObject::connect(inside, &QPushButton::clicked, &window_, [&insideClicks] { ++insideClicks; });
        // open() makes any dialog window-modal; an application-modal one is shown.
        if (overItsWindow) {
            dialog.open();
        } else {
            dialog.show();
        }
        testing::drainEvents();
        ASSERT_TRUE(dialog.isVisible());
        // A menu that opens anyway is closed from its own loop, for the test to go on.
        bool menuShown = false;
        // The dialog is the context because menu_ outlives the round: the connection ends with the
        // dialog and does not stay behind with a reference to this round's menuShown.
        QObject::connect(menu_, &QMenu::aboutToShow, &dialog, [this, &menuShown] {
            menuShown = true;
            QTimer::singleShot(0, menu_, [this] { menu_->hide(); });
        });
        const QString press = QAccessibleActionInterface::pressAction();
        const QString toggle = QAccessibleActionInterface::toggleAction();
        // Results are ignored on purpose: a blocked control may still offer its action, and only
        // the effect is judged. The last three calls query the actions themselves, so no menu has
        // to be open.
        const auto pressAll = [&] {
            runAction(QAccessible::queryAccessibleInterface(&plain), press);
            runAction(QAccessible::queryAccessibleInterface(&push), press);
            runAction(QAccessible::queryAccessibleInterface(&box), toggle);
            runAction(QAccessible::queryAccessibleInterface(&own), press);
            runAction(QAccessible::queryAccessibleInterface(shownButton), press);
            runAction(QAccessible::queryAccessibleInterface(looseEntry), press);
            runAction(QAccessible::queryAccessibleInterface(saveAs_), press);
            runAction(QAccessible::queryAccessibleInterface(rotate_), press);
        };
        pressAll();
        // The menu button is pressed only in the blocked pass and is left out of pressAll, since
        // pressing it after the dialog has gone would open its menu.
        runAction(QAccessible::queryAccessibleInterface(button_), press);
        // A push button's press lands a moment later, as a click's would.
        testing::waitUntil([] { return false; }, 300);
        EXPECT_EQ(clicks, 0);
        EXPECT_FALSE(menuShown);
        EXPECT_TRUE(ran_.isEmpty()) << ran_.join(u',').toStdString();
        // The same action on the dialog's own button must work, which shows that the zeros above
        // come from the blocking and not from presses that do nothing anywhere.
        EXPECT_TRUE(runAction(QAccessible::queryAccessibleInterface(inside), press));
        EXPECT_TRUE(testing::waitUntil([&] { return insideClicks == 1; }, 5000));
        dialog.reject();
        testing::drainEvents();
        // Once the dialog is gone the window's controls act again.
        pressAll();
        // Six sources feed this counter: the tool button, the push button, the check box, the own
        // button, the button in the second window and the loose entry. Nothing was counted while
        // blocked, so one press each gives 6.
        EXPECT_TRUE(testing::waitUntil([&] { return clicks == 6; }, 5000)) << clicks;
        // The entries of the menu and its submenu record in ran_ instead, one text each, hence 2.
        EXPECT_EQ(ran_.size(), 2) << ran_.join(u',').toStdString();
        // ran_ belongs to the fixture and outlives the round; left filled, it would fail the next
        // round's check that nothing ran.
        ran_.clear();
    }
}

// A modal dialog shown while another is open is the one in front, as Qt has it: its
// buttons act, the older dialog's do nothing until it goes.
TEST_F(MenuAccessibility, TheNewestModalDialogsButtonsActAndTheOlderOnesDoNot) {
    struct Case {
        const char* what;
        Qt::WindowModality first;
        Qt::WindowModality second;
        // Whether window_ is the second dialog's parent. In the last row both dialogs are children
        // of window_ and neither is the other's parent, so only the order in which they were shown
        // tells which is in front.
        bool secondFromTheWindow;
    };
    for (const Case& row : {Case{"application-modal over application-modal", Qt::ApplicationModal,
                                 Qt::ApplicationModal, false},
                            Case{"application-modal over window-modal", Qt::WindowModal, Qt::ApplicationModal, true},
                            Case{"window-modal over window-modal", Qt::WindowModal, Qt::WindowModal, true}}) {
        SCOPED_TRACE(row.what);
        QDialog first(row.first == Qt::WindowModal ? &window_ : nullptr);
        first.setWindowModality(row.first);
        auto* older = new QPushButton(QStringLiteral("Cancelar"), &first);
        // show() keeps the modality set above, where open() would make the dialog window-modal.
        // The older dialog has to be shown before the second one is, as that order is what the
        // test is about.
        first.show();
        QDialog second(row.secondFromTheWindow ? &window_ : nullptr);
        second.setWindowModality(row.second);
        auto* newer = new QPushButton(QStringLiteral("Aceptar"), &second);
        second.show();
        testing::drainEvents();
        int olderClicks = 0;
        int newerClicks = 0;
        QObject::connect(older, &QPushButton::clicked, &window_, [&olderClicks] { ++olderClicks; });
        QObject::connect(newer, &QPushButton::clicked, &window_, [&newerClicks] { ++newerClicks; });
        const QString press = QAccessibleActionInterface::pressAction();
        // The older button is pressed first, so by the time the newer one's click has arrived, a
        // click wrongly let through here would have had at least as long to land.
        runAction(QAccessible::queryAccessibleInterface(older), press);
        runAction(QAccessible::queryAccessibleInterface(newer), press);
        EXPECT_TRUE(testing::waitUntil([&] { return newerClicks == 1; }, 5000));
        EXPECT_EQ(olderClicks, 0);
        // Hiding is enough to end the second dialog's modality; the object itself lives on until
        // the round ends. The older dialog's counter is still 0, so the 1 awaited below comes from
        // the new press.
        second.hide();
        testing::drainEvents();
        runAction(QAccessible::queryAccessibleInterface(older), press);
        EXPECT_TRUE(testing::waitUntil([&] { return olderClicks == 1; }, 5000));
        first.hide();
        testing::drainEvents();
    }
}

}  // namespace
}  // namespace quorvel::host
