// A menu behind a tool button, as the reader's "Archivo" and "Editar" are, used only
// through the interfaces assistive technology sees: the button opens it, the open menu
// hangs under the application, its entries (a submenu's too) are there by name, and an
// entry chosen there runs after its menus closed, as a click on it does.
#include <gtest/gtest.h>

#include <QAccessible>
#include <QApplication>
#include <QDialog>
#include <QLabel>
#include <QMenu>
#include <QTimer>
#include <QToolButton>
#include <QVBoxLayout>
#include <QWidgetAction>
#include <functional>
#include <memory>

#include "host/menu_accessibility.h"
#include "tests/app/test_support.h"

namespace quorvel::host {
namespace {

QAccessibleInterface* applicationNode() {
    return QAccessible::queryAccessibleInterface(qApp);
}

// The node of `object` among the application's children, or none.
QAccessibleInterface* topLevelNodeOf(QObject* object) {
    QAccessibleInterface* app = applicationNode();
    for (int i = 0; i < app->childCount(); ++i) {
        QAccessibleInterface* child = app->child(i);
        if (child && child->object() == object) {
            EXPECT_EQ(app->indexOfChild(child), i);
            return child;
        }
    }
    return nullptr;
}

// The first node under `node` (itself included) with that role and name.
QAccessibleInterface* findNode(QAccessibleInterface* node, QAccessible::Role role, const QString& name, int depth = 0) {
    if (!node || depth > 6) return nullptr;
    if (node->role() == role && node->text(QAccessible::Name) == name) return node;
    for (int i = 0; i < node->childCount(); ++i)
        if (QAccessibleInterface* found = findNode(node->child(i), role, name, depth + 1)) return found;
    return nullptr;
}

QStringList actionsOf(QAccessibleInterface* node) {
    QAccessibleActionInterface* actions = node ? node->actionInterface() : nullptr;
    return actions ? actions->actionNames() : QStringList();
}

// Runs the action `name` on `node` when the node offers it, as the bus does.
bool runAction(QAccessibleInterface* node, const QString& name) {
    if (!actionsOf(node).contains(name)) return false;
    node->actionInterface()->doAction(name);
    return true;
}

class MenuAccessibility : public ::testing::Test {
protected:
    void SetUp() override {
        installMenuAccessibility();
        auto* column = new QVBoxLayout(&window_);
        button_ = new QToolButton(&window_);
        button_->setText(QStringLiteral("&Archivo"));
        button_->setPopupMode(QToolButton::InstantPopup);
        column->addWidget(button_);
        menu_ = new QMenu(button_);
        auto* header = new QWidgetAction(menu_);
        auto* box = new QWidget(menu_);
        (new QVBoxLayout(box))->addWidget(new QLabel(QStringLiteral("Sesión iniciada"), box));
        header->setDefaultWidget(box);
        menu_->addAction(header);
        menu_->addAction(QStringLiteral("Abrir PDF"));
        saveAs_ = menu_->addAction(QStringLiteral("Guardar &como…"));
        menu_->addSeparator();
        submenu_ = menu_->addMenu(QStringLiteral("Organizar páginas"));
        rotate_ = submenu_->addAction(QStringLiteral("Girar páginas"));
        button_->setMenu(menu_);
        for (QAction* entry : {saveAs_, rotate_}) {
            QObject::connect(entry, &QAction::triggered, &window_, [this, entry] {
                ran_ << entry->text();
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
        ASSERT_NE(button, nullptr);
        EXPECT_EQ(button->text(QAccessible::Name), QStringLiteral("Archivo"));
        EXPECT_EQ(button->role(), QAccessible::ButtonMenu);
        EXPECT_TRUE(button->state().hasPopup);
        // Runs inside the menu's own event loop, once it shows.
        bool ranInside = false;
        auto opened = std::make_shared<QMetaObject::Connection>();
        *opened = QObject::connect(menu_, &QMenu::aboutToShow, &window_, [&, opened] {
            QObject::disconnect(*opened);
            QTimer::singleShot(0, &window_, [&] {
                ranInside = true;
                inside();
                submenu_->hide();
                menu_->hide();
            });
        });
        EXPECT_EQ(topLevelNodeOf(menu_), nullptr) << "a closed menu is not listed";
        EXPECT_TRUE(runAction(button, QAccessibleActionInterface::pressAction()))
            << actionsOf(button).join(u',').toStdString();
        EXPECT_FALSE(ranInside) << "the bus has its answer before the menu shows";
        EXPECT_TRUE(testing::waitUntil([&] { return ranInside; }, 5000)) << "the press opened the menu";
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
        EXPECT_EQ(saveAs->parent()->object(), menu_);
        EXPECT_TRUE(runAction(saveAs, QAccessibleActionInterface::pressAction()));
    });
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
        testing::waitUntil([this] { return submenu_->isVisible(); }, 5000);
        QAccessibleInterface* submenu = topLevelNodeOf(submenu_);
        ASSERT_NE(submenu, nullptr) << "the open submenu hangs under the application too";
        QAccessibleInterface* rotate = findNode(submenu, QAccessible::MenuItem, QStringLiteral("Girar páginas"));
        ASSERT_NE(rotate, nullptr);
        EXPECT_TRUE(runAction(rotate, QAccessibleActionInterface::pressAction()));
    });
    EXPECT_EQ(ran_, QStringList{QStringLiteral("Girar páginas")});
    EXPECT_EQ(menusOpenWhenRun_, 0);
    EXPECT_FALSE(submenu_->isVisible());
}

// A plain tool button keeps what Qt's own interface offers.
TEST_F(MenuAccessibility, AButtonWithoutAMenuIsPressedAndToggledAsBefore) {
    struct Case {
        bool checkable;
        QAccessible::Role role;
        QString action;
    };
    for (const Case& row : {Case{false, QAccessible::PushButton, QAccessibleActionInterface::pressAction()},
                            Case{true, QAccessible::CheckBox, QAccessibleActionInterface::toggleAction()}}) {
        QToolButton plain(&window_);
        plain.setText(QStringLiteral("Favorito"));
        plain.setCheckable(row.checkable);
        plain.show();
        int clicks = 0;
        QObject::connect(&plain, &QToolButton::clicked, &window_, [&clicks] { ++clicks; });
        QAccessibleInterface* node = QAccessible::queryAccessibleInterface(&plain);
        ASSERT_NE(node, nullptr);
        EXPECT_EQ(node->role(), row.role);
        EXPECT_EQ(node->text(QAccessible::Name), QStringLiteral("Favorito"));
        EXPECT_TRUE(runAction(node, row.action)) << actionsOf(node).join(u',').toStdString();
        EXPECT_EQ(clicks, row.checkable ? 0 : 1);
        EXPECT_EQ(plain.isChecked(), row.checkable);
    }
}

// A window under a modal dialog takes no clicks; its buttons and menu entries take
// none from the bus either, while the dialog's own buttons still do.
TEST_F(MenuAccessibility, ControlsUnderAModalDialogDoNothingOnTheBus) {
    for (const bool overItsWindow : {true, false}) {
        QToolButton plain(&window_);
        plain.setText(QStringLiteral("Guardar"));
        plain.show();
        int clicks = 0;
        QObject::connect(&plain, &QToolButton::clicked, &window_, [&clicks] { ++clicks; });
        QDialog dialog(overItsWindow ? &window_ : nullptr);
        dialog.setWindowModality(overItsWindow ? Qt::WindowModal : Qt::ApplicationModal);
        auto* inside = new QToolButton(&dialog);
        inside->setText(QStringLiteral("Cancelar"));
        int insideClicks = 0;
        QObject::connect(inside, &QToolButton::clicked, &window_, [&insideClicks] { ++insideClicks; });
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
        QObject::connect(menu_, &QMenu::aboutToShow, &dialog, [this, &menuShown] {
            menuShown = true;
            QTimer::singleShot(0, menu_, [this] { menu_->hide(); });
        });
        const QString press = QAccessibleActionInterface::pressAction();
        runAction(QAccessible::queryAccessibleInterface(&plain), press);
        runAction(QAccessible::queryAccessibleInterface(button_), press);
        runAction(QAccessible::queryAccessibleInterface(saveAs_), press);
        testing::drainEvents();
        EXPECT_EQ(clicks, 0) << "window-modal: " << overItsWindow;
        EXPECT_FALSE(menuShown) << "window-modal: " << overItsWindow;
        EXPECT_TRUE(ran_.isEmpty()) << ran_.join(u',').toStdString();
        EXPECT_TRUE(runAction(QAccessible::queryAccessibleInterface(inside), press));
        EXPECT_EQ(insideClicks, 1) << "window-modal: " << overItsWindow;
        dialog.reject();
        testing::drainEvents();
        // Once the dialog is gone the window's controls act again.
        runAction(QAccessible::queryAccessibleInterface(&plain), press);
        EXPECT_EQ(clicks, 1) << "window-modal: " << overItsWindow;
    }
}

}  // namespace
}  // namespace quorvel::host
