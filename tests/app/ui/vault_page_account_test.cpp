// The Vault page's account side without a backend: what each failure of a link shows,
// the status line painted from a key (translated when painted) or from a message (shown
// as it is), a page of a Vault kept on this device only, and an account page whose
// account service could not be set up (open failed, asked again every 15 seconds).
#include <gtest/gtest.h>

#include <QLabel>
#include <QPushButton>
#include <QStackedWidget>
#include <QTemporaryDir>

#include "app/account/quorvel_account_errors.h"
#include "app/core/errors.h"
#include "app/l10n/app_strings.h"
#include "app/l10n/language_controller.h"
#include "app/l10n/language_scope.h"
#include "app/ui/shell/navigator.h"
#include "app/ui/shell/platform_scope.h"
#include "app/ui/vault/vault_page.h"
#include "app/vault/vault_exceptions.h"
#include "app/vault_sync/supabase_vault_sync_exception.h"
#include "vault_page_test_support.h"

namespace quorvel {
namespace {

using testing::drainEvents;
using testing::VaultWorld;
using testing::waitUntil;
using namespace std::chrono_literals;

// Checks how an exception raised while linking becomes the key of a text, and how a real page
// shows its status line and a failed opening. The first needs no widgets, since failureKey hands
// the exception straight to a static function. For the second, the fixture shows a stack with a
// navigator, whose clock and life cycle come from the test world; push loads a page on it and
// press enters a PIN. Timed work runs off that clock, so a test advances it and drains events
// before checking what came of it.
template <typename Error>
QString failureKey(Error error) {
    // The template keeps the concrete type: make_exception_ptr stores the static type of its
    // argument, so a base class parameter would slice the exception.
    return VaultPageController::reconcileFailureStatus(std::make_exception_ptr(std::move(error))).value;
}

TEST(VaultPageAccountFailures, EachFailureOfALinkShowsItsOwnLine) {
    using Code = QuorvelAccountErrorCode;
    const std::vector<std::pair<Code, const char*>> codes{
        {Code::invalidCredentials, "vault.accountPasswordInvalid"},
        {Code::signedOut, "vault.quorvelSignInFirst"},
        {Code::emailVerificationRequired, "vault.quorvelSignInFirst"},
        {Code::network, "vault.accountConnectionFailed"},
        {Code::backendUnavailable, "vault.accountConnectionFailed"},
        {Code::legacyMigrationRequired, "vault.upgradeAccountPassword"},
        {Code::vaultMigrationRequired, "vault.upgradeAccountPassword"},
        {Code::vaultCredentialUnavailable, "vault.accountCredentialUnavailable"},
        {Code::rateLimited, "vault.accountVaultRetry"},
        {Code::differentLibraryOwner, "vault.accountVaultRetry"},
    };
    for (const auto& [code, key] : codes) {
        EXPECT_EQ(failureKey(QuorvelAccountException(code)), QString::fromLatin1(key)) << accountErrorCodeName(code).toStdString();
    }
    EXPECT_EQ(failureKey(VaultAccountMismatchException()), QStringLiteral("vault.accountVaultConflict"));
    // This case and the next use the same exception type and differ only in their message, so the
    // wording is what selects the key.
    EXPECT_EQ(failureKey(SupabaseVaultSyncException(QStringLiteral(
                  "La cuenta ya tiene una copia cifrada de otra Bóveda. Abrí primero la Bóveda original en ese dispositivo."))),
              QStringLiteral("vault.openOriginalFirst"));
    EXPECT_EQ(failureKey(SupabaseVaultSyncException(QStringLiteral("No se pudo conectar con la Bóveda cifrada."))),
              QStringLiteral("vault.accountVaultRetry"));
    EXPECT_EQ(failureKey(StateError(QStringLiteral("Falta la copia cifrada para recuperar la Bóveda."))),
              QStringLiteral("vault.accountVaultRetry"));
    EXPECT_EQ(failureKey(VaultStorageException()), QStringLiteral("vault.accountVaultRetry"));
    EXPECT_EQ(failureKey(std::runtime_error("anything")), QStringLiteral("vault.accountVaultRetry"));
}

class VaultPageAccountScreens : public ::testing::Test {
protected:
    void SetUp() override {
        stack = new QStackedWidget;
        PlatformServices services = PlatformServices::desktop();
        services.clock = &world.clock;
        services.lifecycle = &world.lifecycle;
        new PlatformScope(services, *stack);
        languages = std::make_unique<LanguageController>(languageRoot.path(), QLocale(QLocale::Spanish));
        new LanguageScope(*languages, *stack);
        navigator = new Navigator(stack);
        navigator->setHome(new QWidget);
        stack->resize(1000, 800);
        // isVisible is true only if the ancestors are shown too, so the label checks need the
        // stack on screen.
        stack->show();
    }
    void TearDown() override {
        // The page was given the library, clock and languages that the members hold, so the
        // widgets go first, and events left by their deletion run while those still exist.
        delete stack;
        drainEvents();
    }

    VaultPage* push(VaultPageEnvironment environment) {
        auto* page = new VaultPage(*world.library, {}, std::move(environment));
        route = navigator->push(page);
        // hasPin holding a value means the load finished, even when that value is false;
        // loadFailed covers the other outcome, so both kinds of page end this wait.
        waitUntil([&] { return page->controller().hasPin().has_value() || page->controller().loadFailed(); });
        drainEvents();
        return page;
    }
    // The last digit submits the PIN without a separate click, hence the wait for busy to end.
    // Each digit is looked up by object name: 1 becomes vault-pin-key-1.
    static void press(VaultPage* page, const QString& digits) {
        for (const QChar digit : digits) {
            page->findChild<QPushButton*>(QStringLiteral("vault-pin-key-") + digit)->click();
        }
        waitUntil([&] { return !page->controller().busy(); });
        drainEvents();
    }
    QLabel* statusLabel(VaultPage* page) const { return page->findChild<QLabel*>(QStringLiteral("vault-status-line")); }
    // Reads the locale at the time of the call, so the expected text follows a change of language.
    QString text(const char* key) const { return AppStrings(languages->locale()).t(key); }

    // Members are destroyed in reverse order, so the world goes last, after the languages and the
    // route's task.
    VaultWorld world;
    QTemporaryDir languageRoot;
    std::unique_ptr<LanguageController> languages;
    QStackedWidget* stack = nullptr;
    Navigator* navigator = nullptr;
    std::optional<QCoro::Task<QVariant>> route;
};

TEST_F(VaultPageAccountScreens, StatusLineTranslatesAKeyWhenPaintedAndShowsAMessageAsItIs) {
    VaultPage* page = push(world.environment());
    // The new world has no PIN yet: the first six digits choose one, the second six confirm it and
    // unlock.
    press(page, QStringLiteral("123456"));
    press(page, QStringLiteral("123456"));
    VaultPageController& controller = page->controller();
    ASSERT_TRUE(controller.isUnlocked());
    QLabel* label = statusLabel(page);
    ASSERT_NE(label, nullptr);
    // A Vault kept on this device only: no account line, and a write says nothing of
    // synchronisation.
    EXPECT_FALSE(label->isVisible());
    testing::runTask(controller.newFolder(QStringLiteral("Recibos")));
    drainEvents();
    EXPECT_FALSE(controller.status().has_value());
    EXPECT_FALSE(label->isVisible());

    controller.setStatusKey("vault.syncRetry");
    drainEvents();
    EXPECT_TRUE(label->isVisible());
    EXPECT_EQ(label->text(), text("vault.syncRetry"));
    testing::runTask(languages->setLocale(QLocale(QLocale::English)));
    drainEvents();
    // The status was not set again, so the label must have been translated anew from the stored
    // key. The next check guards this one, which would prove nothing if English and Spanish had
    // the same text.
    EXPECT_EQ(label->text(), text("vault.syncRetry"));
    EXPECT_NE(text("vault.syncRetry"), AppStrings(QLocale(QLocale::Spanish)).t("vault.syncRetry"));

    // A message (a synchronisation failure's own text) stays as it is in every
    // language, even when it looks like a key.
    const QString own = QStringLiteral("No se pudo conectar con la Bóveda cifrada. Intentá de nuevo.");
    controller.setStatus(VaultStatusLine::message(own));
    drainEvents();
    EXPECT_EQ(label->text(), own);
    controller.setStatus(VaultStatusLine::message(QStringLiteral("vault.syncRetry")));
    drainEvents();
    EXPECT_EQ(label->text(), QStringLiteral("vault.syncRetry"));
    testing::runTask(languages->setLocale(QLocale(QLocale::Portuguese)));
    drainEvents();
    EXPECT_EQ(label->text(), QStringLiteral("vault.syncRetry"));

    // A lock clears the line.
    controller.lockVault();
    EXPECT_FALSE(controller.status().has_value());
}

TEST_F(VaultPageAccountScreens, AccountPageWithoutItsServiceFailsToOpenAndAsksAgainEvery15Seconds) {
    VaultPageEnvironment environment = world.environment();
    environment.accountVaultConfigured = true;
    environment.projectOrigin = [] { return QStringLiteral("https://project.example.com"); };
    environment.bindingBackend = world.vault.backend;
    VaultPage* page = push(std::move(environment));
    VaultPageController& controller = page->controller();
    EXPECT_TRUE(controller.loadFailed());
    EXPECT_EQ(controller.screen(), VaultPageController::Screen::openFailed);
    EXPECT_EQ(controller.pinErrorKey(), QStringLiteral("vault.openRetry"));
    EXPECT_TRUE(page->findChild<QPushButton*>(QStringLiteral("vault-open-retry"))->isVisible());
    ASSERT_TRUE(controller.accountRetryArmed());

    // Not before the 15 seconds; then the load runs again (and fails again, re-armed).
    int redraws = 0;
    QObject::connect(&controller, &VaultPageController::changed, [&redraws] { ++redraws; });
    // 14999 ms plus the 1 ms below lands exactly on 15 seconds, so a timer that fires even
    // slightly early is noticed.
    world.clock.advance(14999ms);
    drainEvents();
    EXPECT_EQ(redraws, 0);
    EXPECT_TRUE(controller.accountRetryArmed());
    world.clock.advance(1ms);
    // The retry was already armed before the clock moved, so its flag alone proves nothing; the
    // two signals show that a load ran in between.
    ASSERT_TRUE(waitUntil([&] { return redraws >= 2 && controller.accountRetryArmed(); }));
    EXPECT_EQ(controller.screen(), VaultPageController::Screen::openFailed);

    // Away from the window: the retry that comes due loads nothing and is not armed again.
    world.lifecycle.setState(AppLifecycleState::hidden);
    drainEvents();
    // Hiding the window may itself emit changed, so the count restarts here and covers the timer
    // alone.
    redraws = 0;
    world.clock.advance(15s);
    drainEvents();
    EXPECT_FALSE(controller.accountRetryArmed());
    EXPECT_EQ(redraws, 0);
    EXPECT_TRUE(controller.loadFailed());
}

}  // namespace
}  // namespace quorvel
