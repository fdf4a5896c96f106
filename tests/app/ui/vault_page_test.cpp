// The Vault page's widgets driven offscreen in a route stack: the PIN pad and the
// keyboard, the browser's cards, the in-page reader with its zoom, the privacy cover,
// the idle expiry that returns to the first route, the route hold when the user goes
// back, and the offer for a library document the page was opened for.
#include <gtest/gtest.h>

#include <QApplication>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QStackedWidget>
#include <QTest>
#include <QToolButton>

#include "app/l10n/app_strings.h"
#include "app/ui/library_dialogs.h"
#include "app/ui/navigator.h"
#include "app/ui/platform_scope.h"
#include "app/ui/vault_page.h"
#include "app/ui/zoom_controls.h"
#include "app/viewer/pdf_viewer_widget.h"
#include "scripted_file_dialogs.h"
#include "vault_page_test_support.h"

namespace quorvel {
namespace {

using testing::drainEvents;
using testing::runTask;
using testing::VaultWorld;
using testing::waitUntil;
using namespace std::chrono_literals;

// A visible top-level widget of that object name and type; none when there is none.
template <typename T>
T* openDialog(const QString& name) {
    for (QWidget* widget : QApplication::topLevelWidgets()) {
        if (widget->isVisible() && widget->objectName() == name) {
            if (auto* typed = qobject_cast<T*>(widget)) return typed;
        }
    }
    return nullptr;
}

template <typename T>
T* waitForDialog(const QString& name) {
    T* found = nullptr;
    waitUntil([&] { return (found = openDialog<T>(name)) != nullptr; });
    return found;
}

class VaultPageTest : public ::testing::Test {
protected:
    void SetUp() override {
        stack = new QStackedWidget;
        PlatformServices services = PlatformServices::desktop();
        services.clock = &world.clock;
        services.lifecycle = &world.lifecycle;
        services.fileDialogs = dialogs;
        new PlatformScope(services, *stack);
        navigator = new Navigator(stack);
        home = new QWidget;
        navigator->setHome(home);
        stack->resize(1000, 800);
        stack->show();
    }
    void TearDown() override {
        delete stack;
        drainEvents();
    }

    VaultPage* push(VaultPageArguments arguments = {}) {
        auto* page = new VaultPage(*world.library, std::move(arguments), world.environment());
        result = navigator->push(page);
        waitUntil([&] { return page->controller().hasPin().has_value(); });
        drainEvents();
        return page;
    }
    template <typename T = QWidget>
    static T* child(QWidget* page, const char* name) {
        return page->findChild<T*>(QString::fromLatin1(name));
    }
    static QString text(const char* key) { return AppStrings::of(nullptr).t(key); }
    static void press(VaultPage* page, const QString& digits) {
        for (const QChar digit : digits) {
            child<QPushButton>(page, QStringLiteral("vault-pin-key-%1").arg(digit).toLatin1().constData())->click();
        }
        waitUntil([&] { return !page->controller().busy(); });
        drainEvents();
    }

    VaultWorld world;
    std::shared_ptr<testing::ScriptedFileDialogs> dialogs = std::make_shared<testing::ScriptedFileDialogs>();
    QStackedWidget* stack = nullptr;
    Navigator* navigator = nullptr;
    QWidget* home = nullptr;
    std::optional<QCoro::Task<QVariant>> result;
};

TEST_F(VaultPageTest, PinPadAndKeyboardCreateAndUnlockTheVaultAndTheLockButtonLocksIt) {
    VaultPage* page = push();
    auto* title = child<QLabel>(page, "vault-pin-title");
    EXPECT_EQ(title->text(), text("vault.createPin"));
    auto* format = child<QComboBox>(page, "vault-pin-format");
    EXPECT_TRUE(format->isVisible());
    EXPECT_EQ(format->currentIndex(), 1);  // six digits for a new Vault
    EXPECT_FALSE(child<QToolButton>(page, "vault-lock-now")->isVisible());

    press(page, QStringLiteral("123"));
    EXPECT_EQ(page->controller().pinLength(), 3);
    child<QPushButton>(page, "vault-pin-delete")->click();
    EXPECT_EQ(page->controller().pinLength(), 2);
    // The hardware keyboard types into the pad too.
    page->setFocus();
    QTest::keyClicks(page, QStringLiteral("3456"));
    drainEvents();
    EXPECT_EQ(title->text(), text("vault.repeatPin"));
    EXPECT_FALSE(format->isVisible());
    press(page, QStringLiteral("123456"));
    EXPECT_TRUE(page->controller().isUnlocked());
    EXPECT_TRUE(child(page, "vault-content-list")->isVisible());
    EXPECT_EQ(child<QLabel>(page, "vault-private-documents-heading")->text(), text("vault.yourPrivateDocs"));
    EXPECT_TRUE(child(page, "vault-no-docs")->isVisible());
    EXPECT_TRUE(child(page, "vault-folder-empty")->isVisible());

    child<QToolButton>(page, "vault-lock-now")->click();
    drainEvents();
    EXPECT_FALSE(page->controller().isUnlocked());
    EXPECT_EQ(title->text(), text("vault.enterPin"));
    press(page, QStringLiteral("000000"));
    EXPECT_EQ(child<QLabel>(page, "vault-pin-error")->text(), text("vault.wrongPin"));
    press(page, QStringLiteral("123456"));
    EXPECT_TRUE(page->controller().isUnlocked());
}

TEST_F(VaultPageTest, EightCharacterFieldEchoesAsAPasswordAndKeepsNothingToUndo) {
    VaultPage* page = push();
    auto* format = child<QComboBox>(page, "vault-pin-format");
    format->setCurrentIndex(2);
    emit format->activated(2);
    drainEvents();
    auto* field = child<QLineEdit>(page, "vault-pin-text");
    ASSERT_TRUE(field->isVisible());
    EXPECT_EQ(field->echoMode(), QLineEdit::Password);
    EXPECT_EQ(field->contextMenuPolicy(), Qt::NoContextMenu);
    QTest::keyClicks(field, QStringLiteral("Abc1"));
    QTest::keyClick(field, Qt::Key_Z, Qt::ControlModifier);
    EXPECT_EQ(field->text(), QStringLiteral("Abc1"));
    QTest::keyClicks(field, QStringLiteral("23!45"));  // "!" is refused by the field
    drainEvents();
    EXPECT_EQ(page->controller().pinStage(), VaultPageController::PinStage::confirm);
    EXPECT_TRUE(field->text().isEmpty());
    EXPECT_FALSE(field->isUndoAvailable());
}

TEST_F(VaultPageTest, CardsOpenTheReaderWhichZoomsAndClosesBack) {
    VaultPage* page = push();
    press(page, QStringLiteral("123456"));
    press(page, QStringLiteral("123456"));
    runTask(page->controller().importFile(
        world.writeFile(QStringLiteral("Informe.pdf"), testing::onePagePdf(QStringLiteral("Informe"))),
        QStringLiteral("Informe.pdf")));
    runTask(page->controller().newFolder(QStringLiteral("Taxes")));
    page->returnToPreviousPage();  // up to the root
    drainEvents();
    const VaultFolder folder = page->controller().levelFolders().first();
    const VaultDocument document = page->controller().levelDocuments().first();
    ASSERT_TRUE(child(page, ("vault-folder-cell-" + folder.id).toLatin1().constData()));
    QWidget* card = child(page, ("vault-document-cell-" + document.id).toLatin1().constData());
    ASSERT_TRUE(card);
    QTest::mouseClick(card, Qt::LeftButton);
    waitUntil([&] { return page->viewer() && page->viewer()->isReady(); });
    ASSERT_TRUE(page->viewer());
    EXPECT_EQ(child<QLabel>(page, "vault-reader-name")->text(), QStringLiteral("Informe.pdf"));
    auto* zoom = child<ZoomControls>(page, "vault-reader-zoom");
    waitUntil([&] { return zoom->shownPercent().has_value(); });
    const int before = *zoom->shownPercent();
    EXPECT_EQ(before, static_cast<int>(std::lround(page->viewer()->zoom() * 100)));
    runTask(page->zoomOpenPdf(10));
    waitUntil([&] { return zoom->shownPercent() == before + 10; });
    EXPECT_EQ(zoom->shownPercent(), std::optional<int>(before + 10));

    std::shared_ptr<SecretBytes> bytes = page->controller().openBytesShared();
    child<QToolButton>(page, "vault-reader-back")->click();
    drainEvents();
    EXPECT_FALSE(page->viewer());
    EXPECT_TRUE(std::all_of(bytes->data(), bytes->data() + bytes->size(), [](std::uint8_t b) { return b == 0; }));
    EXPECT_TRUE(child(page, "vault-content-list")->isVisible());
}

TEST_F(VaultPageTest, PrivacyCoverHidesTheWindowWhileAwayAndATapBringsTheVaultBack) {
    VaultPage* page = push();
    press(page, QStringLiteral("123456"));
    press(page, QStringLiteral("123456"));
    world.lifecycle.setState(AppLifecycleState::hidden);
    drainEvents();
    QWidget* cover = page->privacyCover();
    ASSERT_TRUE(cover);
    EXPECT_EQ(cover->parentWidget(), page->window());
    EXPECT_EQ(cover->geometry(), page->window()->rect());
    EXPECT_EQ(cover->findChild<QLabel*>()->text(), text("vault.hiddenTapContinue"));
    QTest::mouseClick(cover, Qt::LeftButton);
    drainEvents();
    EXPECT_FALSE(page->privacyCover());
    EXPECT_TRUE(child(page, "vault-content-list")->isVisible());
    EXPECT_TRUE(page->controller().isUnlocked());

    // Away past the idle time: locked, back to the first route, cover gone with the page.
    world.lifecycle.setState(AppLifecycleState::hidden);
    world.clock.advance(4min);
    drainEvents();
    EXPECT_EQ(navigator->depth(), 1);
    EXPECT_FALSE(world.grace.isHolding());
    for (QWidget* cover : stack->findChildren<QWidget*>(QStringLiteral("vault-privacy-cover"))) {
        EXPECT_FALSE(cover->isVisible());
    }
}

TEST_F(VaultPageTest, IdleExpiryReturnsToTheFirstRouteAndBackThenForwardNeedsNoPinWithinTheDeadline) {
    VaultPage* page = push();
    press(page, QStringLiteral("123456"));
    press(page, QStringLiteral("123456"));
    // Back at the top level pops the route and hands the Vault to the route grace.
    child<QToolButton>(page, "vault-reader-back")->click();
    drainEvents();
    EXPECT_EQ(navigator->depth(), 1);
    EXPECT_TRUE(world.grace.isHolding());
    world.clock.advance(1min);
    page = push();
    EXPECT_TRUE(page->controller().isUnlocked());
    EXPECT_TRUE(child(page, "vault-content-list")->isVisible());

    world.clock.advance(3min);
    drainEvents();
    EXPECT_EQ(navigator->depth(), 1);
    EXPECT_FALSE(world.grace.isHolding());
    page = push();
    EXPECT_FALSE(page->controller().isUnlocked());
}

TEST_F(VaultPageTest, OpenedForALibraryDocumentOffersTheMoveAndAnswersWithItsId) {
    const LibraryDocument document = world.importIntoLibrary(QStringLiteral("Contrato.pdf"), QStringLiteral("C"));
    VaultPageArguments arguments;
    arguments.libraryDocumentId = document.id();
    VaultPage* page = push(std::move(arguments));
    press(page, QStringLiteral("123456"));
    press(page, QStringLiteral("123456"));
    auto* choose = waitForDialog<QDialog>(QStringLiteral("vault-choose-folder"));
    ASSERT_TRUE(choose);
    choose->findChild<QPushButton*>(QStringLiteral("vault-choose-root"))->click();
    auto* confirm = waitForDialog<ConfirmDialog>(QStringLiteral("library.confirmDialog"));
    ASSERT_TRUE(confirm);
    confirm->confirmButton()->click();
    waitUntil([&] { return navigator->depth() == 1; });
    EXPECT_EQ(runTask(std::move(*result)).toString(), document.id());
    EXPECT_TRUE(world.library->documents().isEmpty());
}

}  // namespace
}  // namespace quorvel
