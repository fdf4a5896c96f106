// The start-up sequence: the library opens in the saved language, a library it cannot
// read ends in the error screen whose Retry starts over, and neither a broken language
// file nor unusable secure storage keeps the library from opening.
#include <gtest/gtest.h>

#include <QListWidget>
#include <QPointer>

#include "app/data/document_repository.h"
#include "app/l10n/app_strings.h"
#include "app/l10n/language_controller.h"
#include "app/ui/account/quorvel_account_scope.h"
#include "app/ui/library/library_page.h"
#include "app/ui/shell/navigator.h"
#include "app/ui/shell/quorvel_brand_app_bar.h"
#include "app/ui/shell/windows_default_pdf_prompt.h"
#include "startup_harness.h"

namespace quorvel {
namespace {

using testing::drainEvents;
using testing::StartupHarness;

QString text(const QWidget* root, const char* objectName) {
    auto* label = root->findChild<QLabel*>(QString::fromLatin1(objectName));
    return label ? label->text() : QStringLiteral("<missing %1>").arg(QString::fromLatin1(objectName));
}

TEST(StartupTest, OpensTheLibraryHomeInTheSavedLanguageWithoutAccounts) {
    StartupHarness h;
    h.writeData(QStringLiteral("language.json"), R"({"language":"pt"})");
    h.start();
    TovrinPdfApp* app = h.app();
    ASSERT_NE(app, nullptr);
    EXPECT_TRUE(h.window.isVisible()) << "the window appears with its first screen";
    EXPECT_EQ(h.window.windowTitle(), QStringLiteral("PDF QUORVEL"));
    EXPECT_EQ(h.window.size(), QSize(1280, 720));
    EXPECT_EQ(app->languageController().locale().language(), QLocale::Portuguese);

    // Home: the default-PDF prompt over the library page, with the brand bar.
    ASSERT_EQ(app->navigator().depth(), 1);
    auto* prompt = qobject_cast<WindowsDefaultPdfPrompt*>(app->navigator().current());
    ASSERT_NE(prompt, nullptr);
    auto* page = qobject_cast<LibraryPage*>(prompt->child());
    ASSERT_NE(page, nullptr);
    EXPECT_NE(page->findChild<QuorvelBrandStrip*>(), nullptr);
    EXPECT_EQ(text(page, "home.tagline"), QStringLiteral("Seus PDFs, mais simples."));

    // No account service in this build: the failure is kept for the account screens,
    // and the library is still configured as requiring an account.
    EXPECT_EQ(app->accountService(), nullptr);
    ASSERT_TRUE(app->accountSetupError());
    EXPECT_THROW(std::rethrow_exception(app->accountSetupError()), AccountsNotConfiguredError);
    auto* scope = QuorvelAccountScope::maybeOf(page);
    ASSERT_NE(scope, nullptr);
    EXPECT_TRUE(scope->accountsEnabled());
    EXPECT_EQ(scope->service(), nullptr);
}

TEST(StartupTest, NewerLibraryShowsTheErrorScreenAndRetryStartsOver) {
    StartupHarness h;
    h.writeData(QStringLiteral("library.json"), R"({"version":5,"documents":[],"folders":[]})");
    // Later runs wait on the test's clock at their first step, so the retrying state
    // can be seen.
    bool hold = false;
    h.environment.loadVaultIdleSettings = [&h, &hold](QString) -> QCoro::Task<void> {
        if (!hold) co_return;
        auto waiting = h.clock.sleep(std::chrono::seconds(1));
        co_await waiting;
    };
    h.start();
    hold = true;
    LibraryStartupError* error = h.error();
    ASSERT_NE(error, nullptr);
    EXPECT_TRUE(h.window.isVisible());
    const AppStrings english(QLocale(QLocale::English));
    EXPECT_EQ(text(error, "startup.libraryError"), english.t("startup.libraryError"));
    EXPECT_EQ(error->failureText()->text(), english.t("feedback.libraryNewer"));
    EXPECT_EQ(error->retryButton()->text(), english.t("common.retry"));

    // A retry that fails the same way shows a new error screen.
    error->retryButton()->click();
    EXPECT_FALSE(error->retryButton()->isEnabled());
    EXPECT_EQ(error->retryButton()->text(), english.t("common.retrying"));
    h.clock.advance(std::chrono::seconds(1));
    // The replaced screen may already be deleted when it is looked at.
    const QPointer<LibraryStartupError> replaced(error);
    ASSERT_TRUE(testing::waitUntil([&] { return !replaced || replaced->isHidden(); })) << "replaced by a new screen";
    ASSERT_NE(h.error(), nullptr);
    EXPECT_TRUE(h.error()->retryButton()->isEnabled());
    EXPECT_EQ(h.error()->failureText()->text(), english.t("feedback.libraryNewer"));

    // Once the index is readable a retry opens the library.
    QFile::remove(QDir(h.dataRoot).filePath(QStringLiteral("library.json")));
    h.error()->retryButton()->click();
    h.clock.advance(std::chrono::seconds(1));
    testing::waitUntil([&] { return h.app() != nullptr; });
    EXPECT_NE(h.app(), nullptr) << (h.error() ? h.error()->failureText()->text().toStdString() : "")
                                << QDir(h.dataRoot).entryList(QDir::AllEntries | QDir::Hidden).join(' ').toStdString();
}

TEST(StartupTest, BrokenLanguageFileAndUnusableSecureStorageStillOpenTheLibrary) {
    StartupHarness h;
    h.writeData(QStringLiteral("language.json"), "\xff not json");
    h.environment.readLibraryOwnerId = []() -> QCoro::Task<std::optional<QString>> {
        throw StateError(QStringLiteral("Secret Service no disponible"));
        co_return std::nullopt;
    };
    h.environment.buildAccountService = []() -> QCoro::Task<std::unique_ptr<AccountService>> {
        throw StateError(QStringLiteral("Secret Service no disponible"));
        co_return std::unique_ptr<AccountService>();
    };
    h.start();
    ASSERT_NE(h.app(), nullptr);
    EXPECT_EQ(h.app()->languageController().locale().language(), QLocale::English) << "the system's language";
    EXPECT_EQ(h.app()->accountService(), nullptr);
    EXPECT_NE(h.app()->findChild<LibraryPage*>(), nullptr);
}

// A test stand-in for an account service: publishes what the test says.
class FakeAccounts final : public AccountService {
public:
    std::optional<QuorvelAccount> current;
    std::optional<QuorvelAccount> currentAccount() const override { return current; }
    QCoro::Task<std::optional<QuorvelAccount>> loadCurrentAccount() override { co_return current; }
    void publish(std::optional<QuorvelAccount> account) {
        current = account;
        emit accountChanges(account);
    }
};

TEST(StartupTest, AccountChangesReachTheLibraryAndMakeOldFlowsStale) {
    StartupHarness h;
    FakeAccounts* accounts = nullptr;
    h.environment.readLibraryOwnerId = []() -> QCoro::Task<std::optional<QString>> {
        co_return QStringLiteral("owner-1");
    };
    h.environment.buildAccountService = [&accounts]() -> QCoro::Task<std::unique_ptr<AccountService>> {
        auto made = std::make_unique<FakeAccounts>();
        accounts = made.get();
        co_return std::unique_ptr<AccountService>(std::move(made));
    };
    h.start();
    ASSERT_NE(h.app(), nullptr);
    ASSERT_NE(accounts, nullptr);
    EXPECT_FALSE(h.app()->repository().isAccessible());
    auto* page = h.app()->findChild<LibraryPage*>();
    ContinuationGuard before = screenGuard(page, &h.app()->repository());

    accounts->publish(QuorvelAccount{QStringLiteral("owner-1"), QStringLiteral("a@b.c"), true, {}, {}});
    drainEvents();
    EXPECT_TRUE(h.app()->repository().isAccessible()) << "the owner signed in";
    EXPECT_FALSE(before.holds()) << "a flow started before the sign-in is stale";

    ContinuationGuard signedIn = screenGuard(page, &h.app()->repository());
    accounts->publish(QuorvelAccount{QStringLiteral("owner-1"), QStringLiteral("a@b.c"), true, {}, {}});
    drainEvents();
    EXPECT_TRUE(signedIn.holds()) << "the same account published again changes nothing";

    accounts->publish(std::nullopt);
    drainEvents();
    EXPECT_FALSE(h.app()->repository().isAccessible());
    EXPECT_FALSE(signedIn.holds());
}

}  // namespace
}  // namespace quorvel
