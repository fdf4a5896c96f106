// The account page and the account menu over the real account service against the
// local backend (real PostgreSQL behind the stand-in): sign up, confirm with the code
// from the outbox, sign in, change the name and the photo (the menu's badge follows),
// change the password, sign out and sign in with the new password. With
// $QUORVEL_SCREENSHOT_DIR set (scripts/screenshots/account.sh) each view is saved.
#include <QBuffer>
#include <QImage>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QPushButton>
#include <QStackedWidget>
#include <QTemporaryDir>
#include <QToolButton>
#include <QVBoxLayout>

#include "app/account/quorvel_account_service.h"
#include "app/l10n/language_controller.h"
#include "app/l10n/language_scope.h"
#include "app/ui/account/account_action.h"
#include "app/ui/account/account_form_dialog.h"
#include "app/ui/account/quorvel_account_copy.h"
#include "app/ui/account/quorvel_account_page.h"
#include "app/ui/account/quorvel_account_scope.h"
#include "app/ui/shell/navigator.h"
#include "app/ui/shell/platform_scope.h"
#include "app/ui/shell/theme.h"
#include "tests/app/account/account_test_doubles.h"
#include "tests/app/backend/backend_fixture.h"
#include "tests/app/support/scripted_file_dialogs.h"

namespace quorvel {
namespace {

using testing::drainEvents;
using testing::runTask;
using testing::waitUntil;

constexpr int kSlow = 60000;  // a derivation under the sanitizers, a round trip to the stand-in

// The expected text comes from the copy table under its key, in the language the fixture sets. The
// banner checks thus pin which message appears, not its wording.
QString es(const char* key) { return QuorvelAccountCopy::forLocale(QLocale(QLocale::Spanish), key); }

// Puts the client, the service and a window with navigator, account menu and page together, and
// offers helpers that act on widgets by object name. The session, the vault branch and the owner
// record are kept in memory, so each test begins signed out and without a library owner.
class AccountScreensTest : public testing::BackendTest {
protected:
    void SetUp() override {
        testing::BackendTest::SetUp();
        // A skip or fatal failure in the base SetUp returns from that function only. Without this
        // check the code below would go on with an environment that was not set up.
        if (IsSkipped() || HasFatalFailure()) return;
        BackendClientOptions options;
        options.projectUrl = QUrl(environment_.url);
        options.publishableKey = environment_.key;
        options.sessionStore = storage;
        options.pkceStore = storage;
        client = std::make_shared<BackendClient>(options);
        // The client is initialized before the service is built on top of it.
        runTask(client->initialize());
        QuorvelAccountServiceOptions serviceOptions;
        serviceOptions.branchStore = std::make_shared<testing::MemoryBranchStore>();
        // The true lets the config accept a plain http origin on a loopback host; without it such
        // a URL is refused as not being HTTPS.
        service = std::make_unique<QuorvelAccountService>(
            client, QuorvelAccountConfig(environment_.url, environment_.key, true),
            std::make_shared<LibraryOwnerGuard>(std::make_shared<testing::MemoryOwnerRecord>()),
            std::move(serviceOptions));

        window = std::make_unique<QWidget>();
        window->resize(760, 1000);
        window->setPalette(theme::palette());
        PlatformServices services;
        // The fixture keeps its own pointer to the same object, so a test can queue the files that
        // the next file dialog will return.
        services.fileDialogs = dialogs;
        new PlatformScope(services, *window);
        new LanguageScope(language, *window);
        auto* layout = new QVBoxLayout(window.get());
        layout->setContentsMargins(0, 0, 0, 0);
        auto* stack = new QStackedWidget(window.get());
        layout->addWidget(stack);
        navigator = new Navigator(stack);
        auto* home = new QWidget;
        new QuorvelAccountScope(service.get(), nullptr, *home);
        auto* column = new QVBoxLayout(home);
        menu = new AccountAction({});
        column->addWidget(menu, 0, Qt::AlignRight | Qt::AlignTop);
        column->addStretch(1);
        navigator->setHome(home);
        window->show();
        drainEvents();
    }
    // The window goes first, while the service that its widgets use through a raw pointer is still
    // alive. Draining then handles what the destruction left in the event queue. After a skipped
    // SetUp the window is null and reset() does nothing.
    void TearDown() override {
        window.reset();
        drainEvents();
    }

    // Opens the page through the menu, as a user would, and returns it once its first load is
    // over. The page is picked up as the navigator's current widget after the events have run; it
    // is null if another widget is on top.
    QuorvelAccountPage* openPage() {
        auto opening = menu->openAccountPage(false);
        drainEvents();
        auto* page = qobject_cast<QuorvelAccountPage*>(navigator->current());
        // EXPECT and not ASSERT, because ASSERT needs a function that returns void. Hence the null
        // check below and the ASSERT_NE in the test after opening.
        EXPECT_NE(page, nullptr);
        if (page) {
            EXPECT_TRUE(waitUntil([page] { return !page->state().data().loading; }, kSlow));
        }
        drainEvents();
        return page;
    }
    // Pending events run first, since the page rebuilds its view after a state change and not
    // during it. For the same reason a widget found here should not be kept across a later step.
    // The result is null when there is no widget of that name and type.
    template <typename T = QPushButton>
    T* find(QWidget& page, const char* name) {
        drainEvents();
        return page.findChild<T*>(QString::fromLatin1(name));
    }
    void click(QWidget& page, const char* name) {
        QPushButton* button = find(page, name);
        ASSERT_NE(button, nullptr) << name;
        // QPushButton::click() does nothing on a disabled button, so without this check the test
        // would run into a later wait instead of failing here.
        ASSERT_TRUE(button->isEnabled()) << name;
        button->click();
        drainEvents();
    }
    void type(QWidget& page, const char* name, const QString& text) {
        auto* edit = find<QLineEdit>(page, name);
        ASSERT_NE(edit, nullptr) << name;
        edit->setText(text);
        // setText() emits textChanged but not textEdited, which Qt reserves for input by the user.
        // It is emitted by hand so that handlers of typed input run as well.
        emit edit->textEdited(text);
    }
    // Fills the open form dialog, with the values keyed by field name, and confirms it. An empty
    // map confirms without filling anything, which is how sign-out is answered.
    void answer(QWidget& page, const QHash<QString, QString>& values) {
        drainEvents();
        AccountFormDialog* open = nullptr;
        for (AccountFormDialog* dialog : page.findChildren<AccountFormDialog*>()) {
            // A dialog that was closed earlier may still be a child of the page, so visibility
            // decides which one is meant.
            if (dialog->isVisible()) open = dialog;
        }
        ASSERT_NE(open, nullptr);
        for (auto it = values.cbegin(); it != values.cend(); ++it) open->field(it.key())->setText(it.value());
        open->confirmButton()->click();
        drainEvents();
    }
    // The photo has its own busy flag, so both must be clear before a result is checked.
    bool idle(QuorvelAccountPage& page) const {
        return !page.state().data().busy && !page.state().data().photoBusy;
    }
    // Does nothing unless the variable is set. The folder has to exist already, as saving a pixmap
    // creates no directories.
    void screenshot(const QString& name) {
        const QString folder = qEnvironmentVariable("QUORVEL_SCREENSHOT_DIR");
        if (folder.isEmpty()) return;
        drainEvents();
        window->grab().save(folder + QLatin1Char('/') + name + QStringLiteral(".png"));
    }

    std::shared_ptr<MemoryBackendAuthStorage> storage = std::make_shared<MemoryBackendAuthStorage>();
    std::shared_ptr<BackendClient> client;
    std::unique_ptr<QuorvelAccountService> service;
    std::shared_ptr<testing::ScriptedFileDialogs> dialogs = std::make_shared<testing::ScriptedFileDialogs>();
    // Declared before language, whose initializer asks for the path: members are built in the
    // order of their declaration.
    QTemporaryDir languageRoot;
    LanguageController language{languageRoot.path(), QLocale(QLocale::Spanish)};
    std::unique_ptr<QWidget> window;
    // Raw pointers that SetUp fills in. They are valid only as long as the window's widgets exist,
    // so TearDown does not touch them.
    Navigator* navigator = nullptr;
    AccountAction* menu = nullptr;
};

TEST_F(AccountScreensTest, SignUpConfirmSignInEditTheProfileChangeThePasswordAndSignOut) {
    // A fresh address for each run, so that an account left in the database by an earlier run does
    // not turn the sign-up into "already registered".
    const QString email = testing::uniqueEmail("screens");
    const QString password = QStringLiteral("Contraseña12");
    const QString newPassword = QStringLiteral("Nueva-Clave34");

    QuorvelAccountPage* page = openPage();
    ASSERT_NE(page, nullptr);
    ASSERT_EQ(page->state().view(), AccountPageView::credentials);
    click(*page, "account.modeSwitch");
    type(*page, "quorvel_name", QStringLiteral("Ana López"));
    // Typed in capitals and with blanks around it; the confirmation view must show the plain
    // address, which proves that it was normalized on the way.
    type(*page, "quorvel_email", QStringLiteral(" ") + email.toUpper() + QStringLiteral(" "));
    type(*page, "quorvel_password", password);
    type(*page, "quorvel_password_repeat", password);
    click(*page, "quorvel_submit");
    ASSERT_TRUE(waitUntil([page] { return page->state().view() == AccountPageView::confirmation; }, kSlow))
        << page->bannerText().toStdString();
    // The view is rebuilt once the state has settled, not within the change itself.
    auto* pendingEmail = find<QLabel>(*page, "account.pendingEmail");
    ASSERT_NE(pendingEmail, nullptr);
    EXPECT_EQ(pendingEmail->text(), email);
    screenshot(QStringLiteral("account-e2e-1-confirmation-es"));

    // The address is confirmed with the mailed code, on another device.
    {
        // The code is redeemed by a separate client, which then signs out. The page under test
        // gets no session from this and still has to sign in by itself.
        Device other = device();
        runTask(other.client->verifyOtp(email, lastCode(email, QStringLiteral("signup")), BackendOtpType::signup));
        runTask(other.client->signOut());
    }
    click(*page, "account.backToSignIn");
    // Only the password is typed: the address is still in the form from the sign-up.
    type(*page, "quorvel_password", password);
    click(*page, "quorvel_submit");
    // A page pushed from the menu returns to the library home after the sign-in.
    ASSERT_TRUE(waitUntil([this] { return navigator->depth() == 1; }, kSlow))
        << page->bannerText().toStdString() << " view " << static_cast<int>(page->state().view()) << " busy "
        << page->state().data().busy << " field errors " << page->state().data().fieldErrors.keys().join(QLatin1Char(',')).toStdString()
        << " account " << service->currentAccount().has_value();
    // The menu loads the account by itself after the page has closed, so both the account and the
    // end of loading are awaited before its badge is checked.
    ASSERT_TRUE(waitUntil([this] { return menu->account().has_value() && !menu->isLoading(); }, kSlow));
    EXPECT_EQ(menu->badge(), AccountAction::Badge::initials);
    EXPECT_EQ(menu->statusText(), QStringLiteral("Conectado como Ana López"));

    // The first page left the navigator after the sign-in, so the pointer is replaced by the newly
    // opened one. With a session, the page starts on the profile.
    page = openPage();
    ASSERT_NE(page, nullptr);
    ASSERT_EQ(page->state().view(), AccountPageView::profile);
    screenshot(QStringLiteral("account-e2e-2-profile-es"));
    click(*page, "account.editName");
    answer(*page, {{QStringLiteral("quorvel_edit_name"), QStringLiteral("Ana María López")}});
    ASSERT_TRUE(waitUntil([&] { return idle(*page); }, kSlow));
    EXPECT_EQ(page->bannerText(), es("nameDone"));
    EXPECT_EQ(service->currentAccount()->displayName, QStringLiteral("Ana María López"));

    QTemporaryDir folder;
    const QString photoPath = folder.filePath(QStringLiteral("photo.png"));
    QImage photo(900, 600, QImage::Format_RGB32);
    photo.fill(QColor(30, 140, 90));
    ASSERT_TRUE(photo.save(photoPath, "PNG"));
    // Queued before the click, because the button is what asks for the file.
    dialogs->files.push_back({photoPath});
    click(*page, "account.editPhoto");
    // Being idle is not enough, since the page is also idle before the upload has begun; the
    // notice marks its end.
    ASSERT_TRUE(waitUntil([&] { return idle(*page) && page->state().data().noticeMessage; }, kSlow));
    EXPECT_EQ(page->bannerText(), es("photoDone"));
    ASSERT_TRUE(service->currentAccount()->avatarPath.has_value());
    screenshot(QStringLiteral("account-e2e-3-photo-es"));
    // The menu's badge shows the uploaded photo.
    EXPECT_TRUE(waitUntil([this] { return menu->badge() == AccountAction::Badge::photo; }, kSlow));

    click(*page, "account.changePassword");
    answer(*page, {{QStringLiteral("quorvel_current_password"), password},
                   {QStringLiteral("quorvel_new_password"), newPassword},
                   {QStringLiteral("quorvel_new_password_repeat"), newPassword}});
    ASSERT_TRUE(waitUntil([&] { return idle(*page); }, kSlow));
    EXPECT_EQ(page->bannerText(), es("changePasswordDone"));

    click(*page, "account.signOut");
    // The sign-out dialog only asks for confirmation and has no fields to fill.
    answer(*page, {});
    ASSERT_TRUE(waitUntil([&] { return page->state().view() == AccountPageView::credentials; }, kSlow));
    EXPECT_EQ(page->bannerText(), es("signedOut"));
    EXPECT_FALSE(service->currentAccount().has_value());
    screenshot(QStringLiteral("account-e2e-4-signed-out-es"));

    // The old password is refused; the new one opens the account.
    type(*page, "quorvel_email", email);
    type(*page, "quorvel_password", password);
    click(*page, "quorvel_submit");
    ASSERT_TRUE(waitUntil([&] { return idle(*page); }, kSlow));
    EXPECT_EQ(page->bannerText(), es("invalidCredentials"));
    // The address stays in the form after the refusal, so the new password is all that has to be
    // typed.
    type(*page, "quorvel_password", newPassword);
    click(*page, "quorvel_submit");
    ASSERT_TRUE(waitUntil([this] { return navigator->depth() == 1; }, kSlow));
    EXPECT_EQ(service->currentAccount()->email, email);
    // The menu reloads the account once the page closed.
    ASSERT_TRUE(waitUntil([this] { return menu->account().has_value() && !menu->isLoading(); }, kSlow));
    // The name and the photo were set before the sign-out, so seeing them again shows that they
    // were saved with the account and not merely held by the page.
    EXPECT_EQ(menu->statusText(), QStringLiteral("Conectado como Ana María López"));
    EXPECT_TRUE(waitUntil([this] { return menu->badge() == AccountAction::Badge::photo; }, kSlow));
    screenshot(QStringLiteral("account-e2e-5-home-badge-es"));
    menu->toggleMenu();
    ASSERT_TRUE(waitUntil([this] { return !menu->isLoading(); }, kSlow));
    // The open menu is a window of its own and would be missing from a grab of the main window, so
    // it is grabbed separately.
    const QString pictures = qEnvironmentVariable("QUORVEL_SCREENSHOT_DIR");
    if (!pictures.isEmpty()) menu->menu()->grab().save(pictures + QStringLiteral("/account-e2e-6-menu-es.png"));
    // Closed here so that no popup is still open when TearDown destroys the window.
    menu->menu()->close();
}

}  // namespace
}  // namespace quorvel
