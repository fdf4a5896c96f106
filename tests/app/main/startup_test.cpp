// The start-up sequence: the library opens in the saved language, a library it cannot
// read ends in the error screen whose Retry starts over, and neither a broken language
// file nor unusable secure storage keeps the library from opening.
#include <gtest/gtest.h>

#include <QListWidget>
#include <QPointer>

#include "app/data/document_repository.h"
#include "app/l10n/app_strings.h"
#include "app/l10n/language_controller.h"
#include "app/platform/data_root.h"
#include "app/ui/account/quorvel_account_scope.h"
#include "app/ui/library/library_page.h"
#include "app/ui/shell/navigator.h"
#include "app/ui/shell/quorvel_brand_app_bar.h"
#include "app/ui/shell/windows_default_pdf_prompt.h"
#include "app/ui/vault/vault_page.h"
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

    // No account settings in this build: the screens run without accounts.
    EXPECT_EQ(app->accountService(), nullptr);
    ASSERT_TRUE(app->accountSetupError());
    EXPECT_THROW(std::rethrow_exception(app->accountSetupError()), AccountsNotConfiguredError);
    auto* scope = QuorvelAccountScope::maybeOf(page);
    ASSERT_NE(scope, nullptr);
    EXPECT_FALSE(scope->accountsEnabled());
    EXPECT_EQ(scope->service(), nullptr);
}

// Without account settings the library is used as on a device without an account (even
// one an account once claimed) and the Vault is kept on this device; a configured
// account stack that fails to start keeps both behind the account.
TEST(StartupTest, OnlyABuildWithoutAccountSettingsRunsWithoutAccounts) {
    struct Case {
        const char* what;
        std::exception_ptr failure;
        bool accountsEnabled;
    };
    const Case cases[] = {
        {"no account settings", std::make_exception_ptr(AccountsNotConfiguredError()), false},
        {"the account stack failed", std::make_exception_ptr(StateError(QStringLiteral("Secret Service no disponible"))), true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        StartupHarness h;
        h.environment.readLibraryOwnerId = []() -> QCoro::Task<std::optional<QString>> {
            co_return QStringLiteral("owner-1");
        };
        h.environment.buildAccountService = [failure = c.failure]() -> QCoro::Task<std::unique_ptr<AccountService>> {
            std::rethrow_exception(failure);
            co_return std::unique_ptr<AccountService>();
        };
        h.start();
        ASSERT_NE(h.app(), nullptr);
        auto* page = h.app()->findChild<LibraryPage*>();
        ASSERT_NE(page, nullptr);
        auto* scope = QuorvelAccountScope::maybeOf(page);
        ASSERT_NE(scope, nullptr);
        EXPECT_EQ(scope->accountsEnabled(), c.accountsEnabled);
        EXPECT_EQ(h.app()->repository().isAccessible(), !c.accountsEnabled);
        VaultPageEnvironment vault;
        configureAccountVault(page, vault);
        EXPECT_EQ(vault.accountVaultConfigured, c.accountsEnabled);
    }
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
    const AppStrings english(QLocale{QLocale::English});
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

// A Word conversion's output lives in the data root until the converted PDF is shown;
// a run that ended in between left it there. The start that takes the root wipes
// those, and a link among them goes as a link.
TEST(StartupTest, TakingTheDataRootWipesInterruptedWordConversionsAndHoldsTheRoot) {
    StartupHarness h;
    QTemporaryDir outside;
    const QString kept = outside.filePath(QStringLiteral("mine.pdf"));
    {
        QFile file(kept);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write("%PDF-1.4 the user's own");
    }
    const QString folder = QDir(h.dataRoot).filePath(QStringLiteral("office-conversion"));
    ASSERT_TRUE(QDir().mkpath(folder));
    const QString left = folder + QStringLiteral("/convertido-1765000000000000.pdf");
    {
        QFile file(left);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write("%PDF-1.4 converted letter");
    }
    // Its bytes as the disk keeps them, seen after the name is gone.
    QFile witness(left);
    ASSERT_TRUE(witness.open(QIODevice::ReadOnly));
    ASSERT_TRUE(QFile::link(kept, folder + QStringLiteral("/convertido-2.pdf")));
    h.writeData(QStringLiteral("office-conversion/notes.txt"), "not a conversion");

    h.start();
    ASSERT_NE(h.app(), nullptr);
    EXPECT_EQ(QDir(folder).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::System),
              QStringList{QStringLiteral("notes.txt")});
    EXPECT_EQ(witness.readAll(), QByteArray(25, '\0'));
    QFile mine(kept);
    ASSERT_TRUE(mine.open(QIODevice::ReadOnly));
    EXPECT_EQ(mine.readAll(), QByteArray("%PDF-1.4 the user's own"));
    EXPECT_TRUE(h.startup->holdsDataRootLock());
    EXPECT_FALSE(DataRootLock::tryAcquire(h.dataRoot).has_value()) << "another process would stay out";
}

// A root another process holds is not opened: the error screen says so, with Retry.
TEST(StartupTest, ADataRootHeldElsewhereEndsInTheErrorScreen) {
    StartupHarness h;
    std::optional<DataRootLock> other = DataRootLock::tryAcquire(h.dataRoot);
    ASSERT_TRUE(other.has_value());
    h.start();
    ASSERT_NE(h.error(), nullptr);
    EXPECT_EQ(h.error()->failureText()->text(), AppStrings(QLocale(QLocale::English)).t("startup.alreadyRunning"));
    other.reset();
    h.error()->retryButton()->click();
    h.clock.advance(std::chrono::seconds(1));
    testing::waitUntil([&] { return h.app() != nullptr; });
    EXPECT_NE(h.app(), nullptr);
}

// A file stands where the program keeps a folder of its own (the data root, the
// library's documents): the error screen says so and where, not that a name the person
// chose is taken; moved away, Retry opens the library.
TEST(StartupTest, AFileWhereTheProgramKeepsAFolderIsNamedOnTheErrorScreen) {
    for (const char* blocked : {"", "documents"}) {
        SCOPED_TRACE(*blocked ? blocked : "the data root");
        StartupHarness h;
        const QString path = *blocked ? QDir(h.dataRoot).filePath(QString::fromLatin1(blocked)) : h.dataRoot;
        if (!*blocked) QDir(h.dataRoot).removeRecursively();
        {
            QFile file(path);
            ASSERT_TRUE(file.open(QIODevice::WriteOnly));
            file.write("not a folder");
        }
        h.start();
        ASSERT_NE(h.error(), nullptr);
        const AppStrings english(QLocale{QLocale::English});
        EXPECT_EQ(h.error()->failureText()->text(), english.format("startup.folderIsFile", {{QStringLiteral("path"), path}}));
        EXPECT_NE(h.error()->failureText()->text(), english.t("feedback.fileExists"));
        QFile::remove(path);
        QDir().mkpath(h.dataRoot);
        h.error()->retryButton()->click();
        h.clock.advance(std::chrono::seconds(1));
        EXPECT_TRUE(testing::waitUntil([&] { return h.app() != nullptr; }));
    }
}

}  // namespace
}  // namespace quorvel
