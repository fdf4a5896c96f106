// A scripted Vault session on a real X server, in a window of the size the program
// opens: a Vault created with a six-digit PIN, two PDFs imported and a scan from SANE's
// test device saved, a library folder moved in, a document opened and zoomed, its title
// bar at three widths with its share and more menus, the idle lock on a clock that
// stands still, a wrong then a right PIN (and the lock-out text after five wrong
// ones), and a document moved back to the library. The PIN screen, the browser, the
// reader, the scan's page count, the title bar's layouts and the privacy cover are saved in $QUORVEL_SCREENSHOT_DIR
// (scripts/screenshots/vault.sh) for people to look at; each capture waits until the
// expected widget is drawn.
#include <gtest/gtest.h>

#include <QApplication>
#include <QDeadlineTimer>
#include <QGuiApplication>
#include <QLabel>
#include <QMenu>
#include <QPushButton>
#include <QSpinBox>
#include <QScreen>
#include <QStackedWidget>
#include <QTest>
#include <QToolButton>

#include "app/ui/shell/library_dialogs.h"
#include "app/ui/shell/library_scan_dialogs.h"
#include "app/ui/shell/navigator.h"
#include "app/ui/shell/platform_scope.h"
#include "app/ui/shell/zoom_controls.h"
#include "app/ui/vault/vault_page.h"
#include "app/ui/vault/vault_reader_title_bar.h"
#include "app/viewer/pdf_viewer_widget.h"
#include "tests/app/main/on_screen_capture.h"
#include "tests/app/ui/vault_page_test_support.h"

namespace quorvel {
namespace {

using testing::areaOf;
using testing::capture;
using testing::drainEvents;
using testing::drawnOver;
using testing::runTask;
using testing::VaultWorld;
using testing::waitUntil;
using namespace std::chrono_literals;

// Some pixel of the area of the window's child `name` has this colour (within a small
// tolerance). Looked up at each grab: the page may rebuild its cards meanwhile.
auto shows(QWidget& window, const QString& name, QColor colour) {
    return [&window, name, colour](const QImage& image) {
        QWidget* widget = nullptr;
        for (QWidget* candidate : window.findChildren<QWidget*>(name)) {
            if (candidate->isVisible()) widget = candidate;
        }
        if (!widget) return false;
        const QRect area = areaOf(window, widget).intersected(image.rect());
        for (int y = area.top(); y <= area.bottom(); y += 2) {
            for (int x = area.left(); x <= area.right(); x += 2) {
                const QColor pixel = image.pixelColor(x, y);
                if (std::abs(pixel.red() - colour.red()) + std::abs(pixel.green() - colour.green()) +
                        std::abs(pixel.blue() - colour.blue()) <
                    24) {
                    return true;
                }
            }
        }
        return false;
    };
}

template <typename T>
T* waitForDialog(const QString& name) {
    T* found = nullptr;
    waitUntil([&] {
        for (QWidget* widget : QApplication::topLevelWidgets()) {
            if (widget->isVisible() && widget->objectName() == name) found = qobject_cast<T*>(widget);
        }
        return found != nullptr;
    });
    return found;
}

class VaultOnScreen : public ::testing::Test {
protected:
    void SetUp() override {
        if (QGuiApplication::platformName() != QLatin1String("xcb")) GTEST_SKIP() << "needs an X server";
        window = new QStackedWidget;
        auto* home = new QLabel(QStringLiteral("Biblioteca"));
        home->setAlignment(Qt::AlignCenter);
        navigator = world.showRoutes(*window, home, QSize(1100, 820));
    }
    void TearDown() override {
        delete window;
        drainEvents();
    }

    VaultPage* open(VaultPageArguments arguments = {}) {
        VaultPageEnvironment environment = world.environment();
        // SANE's test device through the real scan process.
        environment.scanner = [] {
            return WindowsWiaScanner(localScanProcessRunner(), saneScanCommand({QStringLiteral("test"), 25, {}}));
        };
        auto* page = new VaultPage(*world.library, std::move(arguments), std::move(environment));
        result = navigator->push(page);
        waitUntil([&] { return page->controller().hasPin().has_value(); });
        return page;
    }
    static void press(VaultPage* page, const QString& digits) {
        for (const QChar digit : digits) {
            page->findChild<QPushButton*>(QStringLiteral("vault-pin-key-") + digit)->click();
        }
        waitUntil([&] { return !page->controller().busy(); });
        drainEvents();
    }

    VaultWorld world;
    QStackedWidget* window = nullptr;
    Navigator* navigator = nullptr;
    std::optional<QCoro::Task<QVariant>> result;
};

TEST_F(VaultOnScreen, ScriptedSessionFromANewVaultToAMoveBackToTheLibrary) {
    const QColor brandBlue = QColor::fromRgba(0xFF1F4E8C);
    const LibraryFolder receipts = runTask(world.library->createFolder(QStringLiteral("Recibos")));
    world.importIntoLibrary(QStringLiteral("Luz marzo.pdf"), QStringLiteral("Luz"), receipts.id());
    world.importIntoLibrary(QStringLiteral("Agua marzo.pdf"), QStringLiteral("Agua"), receipts.id());

    VaultPage* page = open();
    press(page, QStringLiteral("123"));
    capture(*window, QStringLiteral("vault-pin-create.png"),
            shows(*window, QStringLiteral("vault-pin-dots"), brandBlue));
    press(page, QStringLiteral("456"));
    press(page, QStringLiteral("123456"));
    ASSERT_TRUE(page->controller().isUnlocked());

    // Two PDFs and a scan.
    runTask(page->controller().importFile(
        world.writeFile(QStringLiteral("Pasaporte.pdf"), testing::onePagePdf(QStringLiteral("Pasaporte"))),
        QStringLiteral("Pasaporte.pdf")));
    runTask(page->controller().importFile(
        world.writeFile(QStringLiteral("Historia clinica.pdf"), testing::onePagePdf(QStringLiteral("Historia"))),
        QStringLiteral("Historia clinica.pdf")));
    page->findChild<QPushButton*>(QStringLiteral("vault-scan-cell"))->click();
    // The test device's flatbed: a page, yes, a page, no.
    for (const bool another : {true, false}) {
        ScanAnotherPageDialog* question = nullptr;
        waitUntil(
            [&] {
                question = nullptr;
                for (auto* dialog : page->findChildren<ScanAnotherPageDialog*>())
                    if (dialog->isVisible()) question = dialog;
                return question != nullptr;
            },
            60000);
        ASSERT_TRUE(question);
        if (another) {
            capture(*window, QStringLiteral("vault-scan-another-page.png"), drawnOver(*window, question->yesButton()));
        }
        (another ? question->yesButton() : question->noButton())->click();
    }
    waitUntil([&] { return page->controller().levelDocuments().size() == 3 && !page->controller().scanning(); },
              60000);
    ASSERT_EQ(page->controller().levelDocuments().size(), 3);
    // Back to the library: the open Vault waits in the route grace.
    page->returnToPreviousPage();
    drainEvents();
    ASSERT_EQ(navigator->depth(), 1);
    EXPECT_TRUE(world.grace.isHolding());

    // A library folder moved in through the page opened for it.
    VaultPageArguments arguments;
    arguments.libraryFolderId = receipts.id();
    page = open(std::move(arguments));
    ASSERT_TRUE(page->controller().isUnlocked());  // within the idle time: no PIN
    auto* choose = waitForDialog<QDialog>(QStringLiteral("vault-choose-folder"));
    ASSERT_TRUE(choose);
    choose->findChild<QPushButton*>(QStringLiteral("vault-choose-root"))->click();
    auto* confirm = waitForDialog<ConfirmDialog>(QStringLiteral("library.confirmDialog"));
    ASSERT_TRUE(confirm);
    confirm->confirmButton()->click();
    waitUntil([&] { return navigator->depth() == 1; });
    EXPECT_EQ(runTask(std::move(*result)).toString(), receipts.id());
    EXPECT_TRUE(world.library->folders().isEmpty());

    page = open();
    ASSERT_TRUE(page->controller().isUnlocked());
    const QString folderCard = QStringLiteral("vault-folder-cell-") + page->controller().levelFolders().first().id;
    capture(*window, QStringLiteral("vault-browser.png"), shows(*window, folderCard, QColor(0xE8, 0xF0, 0xFB)));

    // Open and zoom.
    const auto named = [&](const QString& name) {
        for (const VaultDocument& document : page->controller().levelDocuments()) {
            if (document.name == name) return document;
        }
        ADD_FAILURE() << name.toStdString();
        return VaultDocument{};
    };
    const VaultDocument passport = named(QStringLiteral("Pasaporte.pdf"));
    QTest::mouseClick(page->findChild<QWidget*>(QStringLiteral("vault-document-cell-") + passport.id), Qt::LeftButton);
    waitUntil([&] { return page->viewer() && page->viewer()->isReady(); });
    ASSERT_TRUE(page->viewer());
    auto* zoom = page->findChild<ZoomControls*>(QStringLiteral("vault-reader-zoom"));
    waitUntil([&] { return zoom->shownPercent().has_value(); });
    const int before = *zoom->shownPercent();
    runTask(page->zoomOpenPdf(20));
    waitUntil([&] { return zoom->shownPercent() == before + 20; });
    EXPECT_EQ(zoom->shownPercent(), std::optional<int>(before + 20));
    waitUntil([&] { return page->viewer()->isPageDrawn(1); });
    capture(*window, QStringLiteral("vault-reader.png"), shows(*window, page->viewer()->objectName(), QColor(Qt::white)));

    // The title bar by width, with an editor to open (Edit shows) and its menus.
    page->setEditorOpener([](VaultEditorLaunch) -> QCoro::Task<std::optional<VaultDocument>> { co_return std::nullopt; });
    VaultReaderTitleBar* bar = page->readerTitleBar();
    QPointer<QMenu> menu = bar->openShareMenu();
    ASSERT_TRUE(menu);
    capture(*window, QStringLiteral("vault-reader-share-menu.png"), drawnOver(*window, menu.data()));
    if (menu) menu->close();
    window->resize(800, 820);
    waitUntil([&] { return bar->currentLayout() == VaultReaderTitleBar::Layout::icons; });
    EXPECT_EQ(bar->currentLayout(), VaultReaderTitleBar::Layout::icons);
    capture(*window, QStringLiteral("vault-reader-title-icons.png"),
            shows(*window, QStringLiteral("vault-reader-edit"), brandBlue));
    window->resize(620, 820);
    waitUntil([&] { return bar->currentLayout() == VaultReaderTitleBar::Layout::menu; });
    EXPECT_EQ(bar->currentLayout(), VaultReaderTitleBar::Layout::menu);
    menu = bar->openMoreMenu();
    ASSERT_TRUE(menu);
    capture(*window, QStringLiteral("vault-reader-title-menu.png"), drawnOver(*window, menu.data()));
    if (menu) menu->close();
    window->resize(1100, 820);
    waitUntil([&] { return bar->currentLayout() == VaultReaderTitleBar::Layout::labels; });

    // Away: the cover hides the window.
    world.lifecycle.setState(AppLifecycleState::hidden);
    drainEvents();
    capture(*window, QStringLiteral("vault-privacy-cover.png"),
            shows(*window, QStringLiteral("vault-privacy-cover"), QColor::fromRgba(0xFF172233)));
    world.lifecycle.setState(AppLifecycleState::resumed);
    drainEvents();
    EXPECT_TRUE(page->controller().isUnlocked());

    // Idle: three minutes without activity lock and return to the first route.
    world.clock.advance(3min);
    drainEvents();
    EXPECT_EQ(navigator->depth(), 1);
    page = open();
    EXPECT_FALSE(page->controller().isUnlocked());
    press(page, QStringLiteral("000000"));
    EXPECT_EQ(page->controller().pinErrorKey(), QStringLiteral("vault.wrongPin"));
    capture(*window, QStringLiteral("vault-pin-wrong.png"),
            shows(*window, QStringLiteral("vault-pin-error"), QColor(0xB3, 0x26, 0x1E)));
    for (int attempt = 2; attempt <= 5; ++attempt) press(page, QStringLiteral("000000"));
    EXPECT_EQ(page->controller().pinErrorKey(), QStringLiteral("vault.tooManyAttemptsRetry"));
    capture(*window, QStringLiteral("vault-pin-locked-out.png"),
            shows(*window, QStringLiteral("vault-pin-error"), QColor(0xB3, 0x26, 0x1E)));
    // The PIN is taken again once the lock-out's time is over.
    world.vault.clock.advanceSeconds(31);
    world.clock.advance(std::chrono::seconds(31));
    drainEvents();
    press(page, QStringLiteral("123456"));
    ASSERT_TRUE(page->controller().isUnlocked());

    // A document back to the library.
    const VaultDocument history = named(QStringLiteral("Historia clinica.pdf"));
    EXPECT_TRUE(runTask(page->controller().moveDocumentToLibrary(history, std::nullopt)));
    ASSERT_EQ(world.library->documents().size(), 1);
    EXPECT_EQ(world.library->documents().first().name(), history.name);
    EXPECT_EQ(page->controller().levelDocuments().size(), 2);
}

}  // namespace
}  // namespace quorvel
