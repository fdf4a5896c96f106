// Two devices of one account on a real X server with the local backend: the second
// device's Vault page waits for the account's Vault (in Spanish, Portuguese and
// English), the first device creates it, the waiting page provisions itself on its
// 15-second retry and opens with the PIN typed on the pad, its status line shows a
// change of its own waiting to go up, then the line is done and a change of the first
// device arrives. The waiting screen and the status line are saved in
// $QUORVEL_SCREENSHOT_DIR (scripts/screenshots/vault-account.sh) for people to look at.
// A page opened without a network says that changes of the device wait to be sent.
#include <gtest/gtest.h>

#include <QGuiApplication>
#include <QLabel>
#include <QPointer>
#include <QPushButton>
#include <QStackedWidget>
#include <QTemporaryDir>
#include <chrono>

#include "app/l10n/app_strings.h"
#include "app/l10n/language_controller.h"
#include "app/l10n/language_scope.h"
#include "app/ui/shell/navigator.h"
#include "app/ui/shell/platform_scope.h"
#include "app/backend/backend_auth_storage.h"
#include "app/core/exit_drain.h"
#include "app/core/file_system.h"
#include "app/ui/vault/vault_page.h"
#include "app/vault_sync/supabase_vault_sync_service.h"
#include "tests/app/main/on_screen_capture.h"
#include "tests/app/vault_screens/vault_page_account_fixture.h"

namespace quorvel::testing {
namespace {

using namespace std::chrono_literals;

class VaultAccountOnScreen : public VaultPageAccountTest {
protected:
    void SetUp() override {
        VaultPageAccountTest::SetUp();
        if (IsSkipped() || HasFatalFailure()) return;
        if (QGuiApplication::platformName() != QLatin1String("xcb")) GTEST_SKIP() << "needs an X server";
        window = new QStackedWidget;
        PlatformServices services = PlatformServices::desktop();
        services.clock = &second.world.clock;
        services.lifecycle = &second.world.lifecycle;
        new PlatformScope(services, *window);
        languages = std::make_unique<LanguageController>(languageRoot.path(), QLocale(QLocale::Spanish));
        new LanguageScope(*languages, *window);
        navigator = new Navigator(window);
        auto* home = new QLabel(QStringLiteral("Biblioteca"));
        home->setAlignment(Qt::AlignCenter);
        navigator->setHome(home);
        window->resize(1000, 760);
        window->show();
    }
    void TearDown() override {
        // A run cut off in the middle of a request would outlive the test.
        if (shown) {
            VaultPageController& controller = shown->controller();
            second.settle([&] { return !controller.syncing() && !controller.reconciling() &&
                                       controller.autoSync().state() != VaultAutoSyncState::syncing; },
                          30000);
        }
        // As the program's end does: a run still waiting for the stand-in (a slow
        // machine) ends before the page and the clients go.
        EXPECT_TRUE(ExitDrain::cancelAndWait(std::chrono::seconds(10)));
        delete window;
        drainEvents();
    }

    void setLanguage(QLocale::Language language) {
        runTask(languages->setLocale(QLocale(language)));
        drainEvents();
    }

    QLabel* visibleLabel(const char* name) const {
        for (QLabel* label : window->findChildren<QLabel*>(QString::fromLatin1(name))) {
            if (label->isVisible()) return label;
        }
        return nullptr;
    }

    // The label shows the key's text of the current language, drawn on the screen.
    void expectShown(const char* name, const char* key, const QString& shot) {
        QLabel* label = nullptr;
        ASSERT_TRUE(waitUntil([&] { return (label = visibleLabel(name)) != nullptr; })) << name;
        EXPECT_EQ(label->text(), AppStrings(languages->locale()).t(key)) << name;
        capture(*window, shot, drawn(*window, label));
    }

    static QString code(QLocale::Language language) {
        return language == QLocale::Spanish ? QStringLiteral("es")
                                            : language == QLocale::Portuguese ? QStringLiteral("pt") : QStringLiteral("en");
    }

    Handset first;
    Handset second;
    QTemporaryDir languageRoot;
    std::unique_ptr<LanguageController> languages;
    QStackedWidget* window = nullptr;
    Navigator* navigator = nullptr;
    QPointer<VaultPage> shown;
    std::optional<QCoro::Task<QVariant>> route;
};

TEST_F(VaultAccountOnScreen, SecondDeviceWaitsOpensWithThePinAndFollowsTheFirst) {
    first.phone = signedUpPhone("vault-screen");
    second.phone = sameAccount(*first.phone);

    auto* page = new VaultPage(*second.world.library, {}, second.environment());
    route = navigator->push(page);
    shown = page;
    VaultPageController& waiting = page->controller();
    ASSERT_TRUE(second.settle([&] { return waiting.hasPin().has_value(); }));
    ASSERT_EQ(waiting.screen(), VaultPageController::Screen::accountWaiting);
    for (const QLocale::Language language : {QLocale::Spanish, QLocale::Portuguese, QLocale::English}) {
        setLanguage(language);
        expectShown("vault-account-waiting-text", "vault.accountVaultWaitingSource",
                    QStringLiteral("vault-account-waiting-%1.png").arg(code(language)));
        auto* retry = window->findChild<QPushButton*>(QStringLiteral("vault-account-waiting-primary"));
        ASSERT_NE(retry, nullptr);
        EXPECT_EQ(retry->text(), AppStrings(languages->locale()).t("common.retry"));
        auto* create = window->findChild<QPushButton*>(QStringLiteral("vault-account-waiting-create"));
        ASSERT_NE(create, nullptr);
        EXPECT_TRUE(create->isVisible());
    }
    setLanguage(QLocale::Spanish);

    // The first device creates the account's Vault with a folder in it.
    auto creator = first.page();
    runTask(creator->confirmCreateNewVault());
    type(first, *creator, QStringLiteral("123456"));
    type(first, *creator, QStringLiteral("123456"));
    ASSERT_TRUE(first.settle([&] { return creator->accountLinked() && syncedUpToDate(*creator); }));
    runTask(creator->newFolder(QStringLiteral("Recibos")));
    first.world.clock.advance(700ms);
    ASSERT_TRUE(first.settle([&] { return statusIs(*creator, "vault.encryptedSyncDone"); }));

    // The waiting page asks again 15 seconds later and shows the PIN pad.
    second.world.clock.advance(15s);
    ASSERT_TRUE(second.settle([&] { return waiting.screen() == VaultPageController::Screen::pin; }));
    for (const QChar digit : QStringLiteral("123456")) {
        window->findChild<QPushButton*>(QStringLiteral("vault-pin-key-") + digit)->click();
    }
    ASSERT_TRUE(second.settle([&] { return waiting.isUnlocked(); }));
    ASSERT_TRUE(second.settle([&] { return waiting.accountLinked() && syncedUpToDate(waiting) && !waiting.restorePending(); }));
    EXPECT_TRUE(hasFolder(waiting, QStringLiteral("Recibos")));

    // A change of its own: the line says it will go up shortly (the clock stands still).
    runTask(waiting.newFolder(QStringLiteral("Salud")));
    waiting.leaveToRoot();
    for (const QLocale::Language language : {QLocale::Spanish, QLocale::Portuguese, QLocale::English}) {
        setLanguage(language);
        expectShown("vault-status-line", "vault.pendingChanges",
                    QStringLiteral("vault-status-pending-%1.png").arg(code(language)));
    }
    setLanguage(QLocale::Spanish);

    // The run goes up: the line is done and hides.
    second.world.clock.advance(700ms);
    ASSERT_TRUE(second.settle([&] { return statusIs(waiting, "vault.encryptedSyncDone"); }));
    ASSERT_TRUE(waitUntil([&] { return visibleLabel("vault-status-line") == nullptr; }));

    // A change on the first device arrives on the next pull.
    creator->leaveToRoot();
    runTask(creator->newFolder(QStringLiteral("Impuestos")));
    first.world.clock.advance(700ms);
    ASSERT_TRUE(first.settle([&] { return statusIs(*creator, "vault.encryptedSyncDone") && !creator->pendingChanges(); }));
    second.world.clock.advance(15s);
    ASSERT_TRUE(second.settle([&] { return hasFolder(waiting, QStringLiteral("Impuestos")); }));
    ASSERT_TRUE(second.settle([&] { return statusIs(waiting, "vault.encryptedSyncDone"); }));
    QString folderId;
    for (const VaultFolder& folder : waiting.vault().folders()) {
        if (folder.name == QStringLiteral("Impuestos")) folderId = folder.id;
    }
    // The cards are made again on every change (the old ones go later): looked up at
    // each grab.
    const QString cardName = QStringLiteral("vault-folder-cell-") + folderId;
    capture(*window, QStringLiteral("vault-status-done-es.png"), [&](const QImage& image) {
        for (QWidget* each : window->findChildren<QWidget*>(cardName)) {
            if (each->isVisible()) return drawn(*window, each)(image);
        }
        return false;
    });
}

// The user agreed to make the account's Vault, but another device made it first: the
// PINs typed on the pad go and the waiting screen says why.
TEST_F(VaultAccountOnScreen, APinForANewVaultAfterAnotherDeviceMadeTheAccountsVaultSaysItChanged) {
    first.phone = signedUpPhone("vault-screen-changed");
    second.phone = sameAccount(*first.phone);
    auto* page = new VaultPage(*second.world.library, {}, second.environment());
    route = navigator->push(page);
    shown = page;
    VaultPageController& waiting = page->controller();
    ASSERT_TRUE(second.settle([&] { return waiting.hasPin().has_value(); }));
    runTask(waiting.confirmCreateNewVault());
    ASSERT_TRUE(waitUntil([&] { return visibleLabel("vault-pin-error") == nullptr && waiting.screen() == VaultPageController::Screen::pin; }));

    auto creator = first.page();
    runTask(creator->confirmCreateNewVault());
    type(first, *creator, QStringLiteral("654321"));
    type(first, *creator, QStringLiteral("654321"));
    ASSERT_TRUE(first.settle([&] { return creator->accountLinked() && syncedUpToDate(*creator); }));

    for (int round = 0; round < 2; ++round) {
        for (const QChar digit : QStringLiteral("123456")) {
            window->findChild<QPushButton*>(QStringLiteral("vault-pin-key-") + digit)->click();
        }
        ASSERT_TRUE(second.settle([&] { return !waiting.busy(); }));
    }
    ASSERT_EQ(waiting.screen(), VaultPageController::Screen::accountWaiting);
    for (const QLocale::Language language : {QLocale::Spanish, QLocale::Portuguese, QLocale::English}) {
        setLanguage(language);
        expectShown("vault-account-waiting-error", "vault.accountVaultChanged",
                    QStringLiteral("vault-account-changed-%1.png").arg(code(language)));
    }
    EXPECT_FALSE(waiting.isUnlocked());
}

// A change made while the page was open goes unsent when the page goes before its run;
// the page opened later on a device without a network says, under its own line, that
// changes of this device wait to be sent (in Spanish, Portuguese and English), and a
// page that reaches the account sends them.
TEST_F(VaultAccountOnScreen, ChangesLeftUnsentAreSaidOnTheLineUntilAPageSendsThem) {
    second.phone = signedUpPhone("vault-unsent");
    const QString email = second.phone->account.email;
    auto maker = second.page();
    runTask(maker->confirmCreateNewVault());
    type(second, *maker, QStringLiteral("123456"));
    type(second, *maker, QStringLiteral("123456"));
    ASSERT_TRUE(second.settle([&] { return maker->accountLinked() && syncedUpToDate(*maker); }));
    // The change is saved, and the page goes before its run (the clock stands still).
    runTask(maker->newFolder(QStringLiteral("Viaje")));
    maker->lockVault();

    // The same account on this device, its backend out of reach: a session signed in
    // for it, kept by a client whose address nothing answers.
    auto sessions = std::make_shared<MemoryBackendAuthStorage>();
    std::unique_ptr<Phone> original = std::move(second.phone);
    auto online = std::make_unique<Phone>();
    online->client = startedClient(sessions, sessions);
    QuorvelAccountServiceOptions onlineOptions;
    onlineOptions.branchStore = online->branches;
    online->service = accountService(online->client, std::make_shared<MemoryOwnerRecord>(), std::move(onlineOptions));
    runTask(online->service->signIn(email, kPassword));
    auto offline = std::make_unique<Phone>();
    offline->branches = original->branches;
    BackendClientOptions unreachable;
    unreachable.projectUrl = QUrl(QStringLiteral("http://127.0.0.1:1"));
    unreachable.publishableKey = environment_.key;
    unreachable.sessionStore = sessions;
    unreachable.pkceStore = sessions;
    offline->client = std::make_shared<BackendClient>(unreachable);
    runTask(offline->client->initialize());
    QuorvelAccountServiceOptions offlineOptions;
    offlineOptions.branchStore = offline->branches;
    offline->service = accountService(offline->client, std::make_shared<MemoryOwnerRecord>(), std::move(offlineOptions));
    offline->account = original->account;
    second.phone = std::move(offline);

    auto* page = new VaultPage(*second.world.library, {}, second.environment());
    route = navigator->push(page);
    shown = page;
    VaultPageController& controller = page->controller();
    ASSERT_TRUE(second.settle([&] { return controller.screen() == VaultPageController::Screen::pin; }));
    for (const QChar digit : QStringLiteral("123456")) {
        window->findChild<QPushButton*>(QStringLiteral("vault-pin-key-") + digit)->click();
    }
    ASSERT_TRUE(second.settle([&] { return controller.isUnlocked() && !controller.reconciling() && controller.status(); }));
    EXPECT_FALSE(controller.accountLinked());
    EXPECT_TRUE(controller.pendingChanges());
    ASSERT_TRUE(controller.changesWaitingToSend());
    ASSERT_EQ(controller.status()->kind, VaultStatusLine::Kind::key);
    const QString reason = controller.status()->value;
    for (const QLocale::Language language : {QLocale::Spanish, QLocale::Portuguese, QLocale::English}) {
        setLanguage(language);
        const AppStrings strings(languages->locale());
        QLabel* label = nullptr;
        ASSERT_TRUE(waitUntil([&] { return (label = visibleLabel("vault-status-line")) != nullptr; }));
        EXPECT_EQ(label->text(), strings.t(reason) + QLatin1Char('\n') +
                                     strings.t("vault.changesWaitingToSend"));
        capture(*window, QStringLiteral("vault-status-unsent-%1.png").arg(code(language)), drawn(*window, label));
    }
    setLanguage(QLocale::Spanish);
    controller.lockVault();

    // With the network back, a page links, sends the change, and says nothing more.
    second.phone = std::move(original);
    auto sender = second.page();
    type(second, *sender, QStringLiteral("123456"));
    ASSERT_TRUE(second.settle([&] { return sender->accountLinked() && syncedUpToDate(*sender); }));
    EXPECT_TRUE(statusIs(*sender, "vault.encryptedSyncDone"));
    EXPECT_FALSE(sender->pendingChanges());
    EXPECT_FALSE(sender->changesWaitingToSend());
    EXPECT_FALSE(runTask(SupabaseVaultSyncService::hasUnsentChanges(
        sender->vault(), joinPath(second.world.library->rootDirectory(), "vault-sync"),
        second.phone->account.id, sender->vault().vaultId())));
}

}  // namespace
}  // namespace quorvel::testing
