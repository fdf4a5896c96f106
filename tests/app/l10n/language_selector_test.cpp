/*
 * Checks a language button and its menu from outside, through the text, tooltip, menu items and
 * signals that a user or a parent widget would see. The switching tests build a controller over a
 * temporary directory and a Spanish locale, set a scope on a root widget, and place the selector
 * below that root. Triggering a menu action then changes the controller's locale at once, while
 * the choice may reach language.json later, so the tests read the widgets directly but wait for
 * the file or for the failure signal.
 */
#include "app/l10n/language_selector.h"

#include <gtest/gtest.h>

#include <QAction>
#include <QEvent>
#include <QFile>
#include <QHBoxLayout>
#include <QMenu>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <QWidget>

#include "app/l10n/language_controller.h"
#include "app/l10n/language_scope.h"
#include "tests/app/test_support.h"

namespace quorvel {
namespace {

QStringList itemTexts(const LanguageSelector& selector) {
    QStringList texts;
    for (const QAction* action : selector.menu()->actions()) texts << action->text();
    return texts;
}

QString checkedItem(const LanguageSelector& selector) {
    for (const QAction* action : selector.menu()->actions())
        if (action->isChecked()) return action->text();
    return {};
}

// Counts the language changes a widget is told about.
class Listener : public QWidget {
public:
    using QWidget::QWidget;
    int changes = 0;

protected:
    void changeEvent(QEvent* event) override {
        if (event->type() == QEvent::LanguageChange) ++changes;
        QWidget::changeEvent(event);
    }
};

// Waits until the save that a menu choice started has ended.
void waitForSave(const QString& file, const QByteArray& content) {
    // The whole content is compared, so a missing or half-written file just means another try
    // until qWaitFor gives up after its default five seconds. A file left by an earlier switch
    // holds another language and cannot end the wait.
    EXPECT_TRUE(QTest::qWaitFor([&] {
        QFile f(file);
        return f.open(QIODevice::ReadOnly) && f.readAll() == content;
    }));
}

TEST(LanguageSelector, ShowsNothingWithoutAScope) {
    QWidget header;
    auto* layout = new QHBoxLayout(&header);
    auto* selector = new LanguageSelector(&header);
    layout->addWidget(selector);
    // isVisible() is false for a child of a hidden window, so the header must be shown first for
    // the check to say something about the selector.
    header.show();
    EXPECT_FALSE(selector->isVisible());
}

TEST(LanguageSelector, ShowsTheLanguageAndSwitchesIt) {
    QTemporaryDir dir;
    // Declared before root, so root and the widgets under it are destroyed first, while the
    // controller still exists.
    LanguageController controller(dir.path(), QLocale(QLocale::Spanish));
    QWidget root;
    new LanguageScope(controller, root);
    auto* header = new QWidget(&root);
    auto* selector = new LanguageSelector(header);
    auto* sibling = new Listener(header);
    root.show();

    ASSERT_TRUE(selector->isVisible());
    EXPECT_EQ(selector->size(), QSize(44, 44));
    EXPECT_EQ(selector->text(), QStringLiteral("ES"));
    EXPECT_EQ(selector->toolTip(), QStringLiteral("Idioma"));
    EXPECT_EQ(itemTexts(*selector), (QStringList{QStringLiteral("ES · Español"), QStringLiteral("EN · English"),
                                                 QStringLiteral("PT · Português (Brasil)")}));
    EXPECT_EQ(checkedItem(*selector), QStringLiteral("ES · Español"));

    selector->menu()->actions().at(1)->trigger();
    EXPECT_EQ(controller.locale(), QLocale(QLocale::English));
    EXPECT_EQ(selector->text(), QStringLiteral("EN"));
    EXPECT_EQ(selector->toolTip(), QStringLiteral("Language"));
    EXPECT_EQ(checkedItem(*selector), QStringLiteral("EN · English"));
    EXPECT_EQ(sibling->changes, 1);  // the screens below the scope are told at once
    waitForSave(dir.filePath(QStringLiteral("language.json")), R"({"language":"en"})");

    // Portuguese shares the tooltip "Idioma" with Spanish, so the button text is what tells the
    // two apart.
    selector->menu()->actions().at(2)->trigger();
    EXPECT_EQ(selector->text(), QStringLiteral("PT"));
    EXPECT_EQ(selector->toolTip(), QStringLiteral("Idioma"));
    waitForSave(dir.filePath(QStringLiteral("language.json")), R"({"language":"pt"})");
}

TEST(LanguageSelector, ReportsAFailedSaveInTheNewLanguage) {
    QTemporaryDir dir;
    QFile plain(dir.filePath(QStringLiteral("plain")));
    ASSERT_TRUE(plain.open(QIODevice::WriteOnly));
    plain.close();
    // No data root can be made below a regular file.
    LanguageController controller(dir.filePath(QStringLiteral("plain/data")), QLocale(QLocale::Spanish));
    QWidget root;
    new LanguageScope(controller, root);
    auto* selector = new LanguageSelector(&root);
    root.show();
    // The spy must exist before the trigger, since it records only what is emitted after it was
    // attached.
    QSignalSpy failures(selector, &LanguageSelector::saveFailed);

    selector->menu()->actions().at(1)->trigger();
    // A quick worker may fail the save before trigger() returns; the signal then
    // came already, and a wait would only see a second one.
    ASSERT_TRUE(testing::waitUntil([&] { return !failures.isEmpty(); }, 10000));
    EXPECT_EQ(failures.at(0).at(0).toString(), QStringLiteral("Could not save your language choice."));
    // A failed save does not undo the switch: English stays in use.
    EXPECT_EQ(controller.locale(), QLocale(QLocale::English));
}

}  // namespace
}  // namespace quorvel
