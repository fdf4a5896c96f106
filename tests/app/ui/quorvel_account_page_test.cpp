// The account page driven offscreen over a scripted account service: its texts in
// three languages, the choice of view, the account load and its time limit, the
// sign-in, sign-up, confirmation and recovery flows, the profile edits, the photo with
// its size rules and its account checks, the sign-out and the Vault settings. With
// $QUORVEL_SCREENSHOT_DIR set (scripts/screenshots/account.sh) the views are saved.
#include <gtest/gtest.h>

#include <QAccessible>
#include <QToolButton>

#include <QApplication>
#include <QBuffer>
#include <QComboBox>
#include <QCoroTimer>
#include <QFile>
#include <QImage>
#include <QLabel>
#include <QLineEdit>
#include <QPointer>
#include <QPushButton>
#include <QStackedWidget>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>
#include <QVBoxLayout>

#include "../test_support.h"
#include "app/core/fault_injecting_file_system.h"
#include "app/l10n/app_strings.h"
#include "app/l10n/language_controller.h"
#include "app/l10n/language_scope.h"
#include "app/ui/account/account_form_dialog.h"
#include "app/ui/account/quorvel_account_copy.h"
#include "app/ui/account/quorvel_account_page.h"
#include "app/ui/shell/navigator.h"
#include "app/ui/shell/platform_scope.h"
#include "app/ui/shell/snack_bar.h"
#include "app/ui/shell/theme.h"
#include "app/vault/vault_idle_settings.h"
#include "manual_clock.h"
#include "scripted_account_page_service.h"
#include "scripted_file_dialogs.h"

namespace quorvel {
namespace {

using Code = QuorvelAccountErrorCode;
using testing::drainEvents;
using testing::ManualClock;
using testing::ScriptedAccountPageService;
using testing::ScriptedFileDialogs;
using testing::waitUntil;

// Builds the signed-in account that the tests give to a scripted service behind the real page. The
// fixture puts a page on a navigator inside a host window, and a test then types, clicks and
// answers dialogs as a person would. What happened is read from three places: the service's list
// of calls, the page's state and its visible labels. Gates hold a service call open and the manual
// clock moves time, so a test can look at the page in the middle of an action. The page redraws
// from the event loop, which is why the helpers drain it before they look.
QuorvelAccount confirmedAccount(const QString& id = QStringLiteral("u1"), const QString& email = QStringLiteral("ana@example.test")) {
    return QuorvelAccount{id, email, true, QStringLiteral("Ana López"), std::nullopt};
}

// The expected text comes from the same table the page uses, so a check made with this tells which
// message is shown, not how it is worded.
QString es(const char* key) { return QuorvelAccountCopy::forLocale(QLocale(QLocale::Spanish), key); }

// Does nothing unless the folder variable is set, so ordinary runs write no pictures. The drain
// comes first so that the picture shows the redrawn page.
void saveScreenshot(QWidget& widget, const QString& name) {
    const QString folder = qEnvironmentVariable("QUORVEL_SCREENSHOT_DIR");
    if (folder.isEmpty()) return;
    drainEvents();
    widget.grab().save(folder + QLatin1Char('/') + name + QStringLiteral(".png"));
}

TEST(QuorvelAccountCopyTest, LanguageChoiceAndFallback) {
    // Pins the size of the table: adding or removing a key has to be matched here.
    EXPECT_EQ(QuorvelAccountCopy::keyCount(), 109);
    struct Case {
        QLocale locale;
        const char* key;
        QString expected;
    };
    // French, which has no texts of its own, falls back to Spanish. Both kinds of Portuguese share
    // one text, and an unknown key comes back as itself rather than as an empty string.
    const Case cases[] = {
        {QLocale(QLocale::Spanish), "signIn", QStringLiteral("Iniciar sesión")},
        {QLocale(QLocale::English), "signIn", QStringLiteral("Sign in")},
        {QLocale(QLocale::Portuguese, QLocale::Brazil), "signIn", QStringLiteral("Entrar")},
        {QLocale(QLocale::Portuguese, QLocale::Portugal), "signIn", QStringLiteral("Entrar")},
        {QLocale(QLocale::French), "signIn", QStringLiteral("Iniciar sesión")},
        {QLocale(QLocale::English), "forgotEmailHelp",
         QStringLiteral("On another device where you are still signed in, tap the account icon and open “My account” "
                        "to see the registered email. You can also search your mail for previous PDF QUORVEL "
                        "messages. For privacy, this screen does not reveal accounts previously used on this device.")},
        {QLocale(QLocale::Spanish), "vaultSecurity", QStringLiteral("Seguridad de la Bóveda")},
        {QLocale(QLocale::English), "noSuchKey", QStringLiteral("noSuchKey")},
        {QLocale(QLocale::Portuguese), "noSuchKey", QStringLiteral("noSuchKey")},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.key);
        EXPECT_EQ(QuorvelAccountCopy::forLocale(c.locale, c.key), c.expected);
    }
}

// Holds what a page needs around it: a host window with the platform and language scopes, a
// navigator filling it, and the scripted service, clock, disk and file dialogs. A test sets the
// service up first and then calls open(), because opening already starts the account load.
class AccountPageTest : public ::testing::Test {
protected:
    void SetUp() override {
        host.resize(760, 1000);
        host.setPalette(theme::palette());
        PlatformServices services;
        services.fileDialogs = dialogs;
        // Pages run on the manual clock, so a time limit of many seconds passes in one call to
        // advance.
        services.clock = &clock;
        // Both scopes are attached to the host before any page exists, so a page finds them from
        // its first moment.
        new PlatformScope(services, host);
        new LanguageScope(language, host);
        auto* layout = new QVBoxLayout(&host);
        // Without margins the page gets the whole host area, which keeps the saved pictures free
        // of a border.
        layout->setContentsMargins(0, 0, 0, 0);
        auto* stack = new QStackedWidget(&host);
        layout->addWidget(stack);
        navigator = new Navigator(stack);
    }
    void TearDown() override {
        // A call still held at a gate would leave its coroutine waiting. Opening the gates and
        // draining lets those finish while the service, the clock and the host are still alive.
        service.openAllGates();
        drainEvents();
    }

    // The page as the first route (or pushed over a home page), shown and started.
    QuorvelAccountPage& open(QuorvelAccountPage::Options options = {}, bool pushed = false, bool withService = true) {
        // Overrides whatever clock the caller's options carry, so every page opened here follows
        // the fixture's time.
        options.clock = &clock;
        auto* page = new QuorvelAccountPage(withService ? &service : nullptr, std::move(options));
        if (pushed) {
            navigator->setHome(new QWidget);
            navigator->push(page);
        } else {
            navigator->setHome(page);
        }
        host.show();
        // Runs the work queued by showing the page, so an ungated load has already been answered
        // when the test goes on.
        drainEvents();
        return *page;
    }

    // Looks a widget up by object name after a drain, and gives null when it is missing. A redraw
    // may replace widgets, so look a widget up again after an action instead of keeping the
    // pointer.
    template <typename T = QPushButton>
    T* find(QWidget& page, const char* name) {
        drainEvents();  // the page redraws from the event loop
        return page.findChild<T*>(QString::fromLatin1(name));
    }
    // A failed ASSERT leaves this helper but not the test that called it, so later failures in the
    // same test may just be its consequences.
    void click(QWidget& page, const char* name) {
        drainEvents();
        QPushButton* button = find(page, name);
        ASSERT_NE(button, nullptr) << name;
        // QPushButton::click does nothing on a disabled button, so without this check a click that
        // had no effect would pass unnoticed.
        ASSERT_TRUE(button->isEnabled()) << name;
        button->click();
        drainEvents();
    }
    void type(QWidget& page, const char* name, const QString& text) {
        auto* edit = find<QLineEdit>(page, name);
        ASSERT_NE(edit, nullptr) << name;
        edit->setText(text);
        // setText does not emit textEdited, which Qt keeps for changes made by the user. Sending
        // it by hand makes the page react as it does to typing.
        emit edit->textEdited(text);
    }
    // The open dialog of the page (after the click that opened it).
    AccountFormDialog* dialog(QWidget& page) {
        drainEvents();
        const auto dialogs = page.findChildren<AccountFormDialog*>();
        return dialogs.isEmpty() ? nullptr : dialogs.back();
    }
    // Fills in the named fields and confirms. Fields not named keep their content, so a test can
    // correct one wrong entry, and an empty map simply confirms what is there.
    void answer(QWidget& page, const QHash<QString, QString>& values) {
        AccountFormDialog* open = dialog(page);
        ASSERT_NE(open, nullptr);
        for (auto it = values.cbegin(); it != values.cend(); ++it) {
            ASSERT_NE(open->field(it.key()), nullptr) << it.key().toStdString();
            open->field(it.key())->setText(it.value());
        }
        open->confirmButton()->click();
        drainEvents();
    }
    // A missing label and an empty one both give an empty string. Where the difference matters,
    // use find and compare with null.
    QString label(QWidget& page, const char* name) {
        auto* found = find<QLabel>(page, name);
        return found ? found->text() : QString();
    }

    // Before the host: pages opened as settings keep listening to it until they close.
    QTemporaryDir settingsRoot;
    // Wraps the real file system, so settings are truly written to disk until a test asks one step
    // to fail.
    std::shared_ptr<FaultInjectingFileSystem> disk = std::make_shared<FaultInjectingFileSystem>(localFileSystem());
    // The folder path is copied into the callback, which therefore does not depend on the
    // QTemporaryDir object to answer.
    VaultIdleSettings settings{[path = settingsRoot.path()] { return path; }, disk};
    ManualClock clock;
    QTemporaryDir languageRoot;
    // Tests start in Spanish, which is why expected texts are read through es(). Declared before
    // the host, so that the controller outlives the scope attached there.
    LanguageController language{languageRoot.path(), QLocale(QLocale::Spanish)};
    QWidget host;
    Navigator* navigator = nullptr;
    std::shared_ptr<ScriptedFileDialogs> dialogs = std::make_shared<ScriptedFileDialogs>();
    ScriptedAccountPageService service;
};

TEST_F(AccountPageTest, ErrorCodesGiveTheirTextInEachLanguage) {
    // The key often equals the name of the code but need not: network gives "networkError" and
    // backendUnavailable gives "genericError". Each pair is therefore written out.
    const std::pair<Code, const char*> table[] = {
        {Code::signedOut, "signedOutError"},
        {Code::emailVerificationRequired, "verificationRequired"},
        {Code::invalidCredentials, "invalidCredentials"},
        {Code::invalidRecoveryCode, "invalidRecoveryCode"},
        {Code::passwordChangeUnconfirmed, "passwordChangeUnconfirmed"},
        {Code::weakPassword, "weakPassword"},
        {Code::alreadyRegistered, "alreadyRegistered"},
        {Code::rateLimited, "rateLimited"},
        {Code::invalidInput, "invalidInput"},
        {Code::network, "networkError"},
        {Code::backendUnavailable, "genericError"},
        {Code::differentLibraryOwner, "differentLibraryOwner"},
        {Code::libraryOwnerUnavailable, "libraryOwnerUnavailable"},
        {Code::vaultCredentialUnavailable, "vaultCredentialUnavailable"},
        {Code::legacyMigrationRequired, "legacyMigrationRequired"},
        {Code::vaultMigrationRequired, "vaultMigrationRequired"},
    };
    QTemporaryDir root;
    for (const QLocale& locale : {QLocale(QLocale::Spanish), QLocale(QLocale::English), QLocale(QLocale::Portuguese)}) {
        SCOPED_TRACE(locale.name().toStdString());
        LanguageController language(root.path(), locale);
        QWidget window;
        new LanguageScope(language, window);
        // This page is not shown or put on a navigator. The test just asks its state to turn
        // exceptions into text in the window's language.
        auto* page = new QuorvelAccountPage(&service, {}, &window);
        for (const auto& [code, key] : table) {
            SCOPED_TRACE(key);
            EXPECT_EQ(page->state().messageFor(std::make_exception_ptr(QuorvelAccountException(code))),
                      QuorvelAccountCopy::forLocale(locale, key));
        }
        // An exception of a type the page does not know must still give a readable message, and
        // not the text carried by the exception.
        EXPECT_EQ(page->state().messageFor(std::make_exception_ptr(std::runtime_error("x"))),
                  QuorvelAccountCopy::forLocale(locale, "genericError"));
    }
    // The texts themselves, once per language.
    EXPECT_EQ(es("networkError"), QStringLiteral("No hay conexión. Revisá Internet e intentá de nuevo."));
    EXPECT_EQ(QuorvelAccountCopy::forLocale(QLocale(QLocale::English), "invalidCredentials"),
              QStringLiteral("The email or password is incorrect."));
    EXPECT_EQ(QuorvelAccountCopy::forLocale(QLocale(QLocale::Portuguese), "rateLimited"),
              QStringLiteral("Muitas tentativas. Aguarde um pouco e tente novamente."));
}

TEST_F(AccountPageTest, WithoutAServiceOnlyTheUnavailableCardShows) {
    QuorvelAccountPage& page = open({}, false, false);
    EXPECT_EQ(page.state().view(), AccountPageView::unavailable);
    EXPECT_NE(find<QWidget>(page, "account_unavailable"), nullptr);
    EXPECT_EQ(find<QWidget>(page, "account_credentials"), nullptr);
    EXPECT_EQ(find<QWidget>(page, "quorvel_vault_settings"), nullptr);
    // The service exists in the fixture but was not handed to the page, so any recorded call would
    // mean it was reached some other way.
    EXPECT_TRUE(service.calls.isEmpty());
    // Opened as settings, the Vault settings card shows above it.
    QuorvelAccountPage::Options options;
    options.showSettings = true;
    options.idleSettings = &settings;
    QuorvelAccountPage& asSettings = open(options, false, false);
    EXPECT_NE(find<QWidget>(asSettings, "account_unavailable"), nullptr);
    EXPECT_NE(find<QWidget>(asSettings, "quorvel_vault_settings"), nullptr);
    saveScreenshot(asSettings, QStringLiteral("account-unavailable-settings-es"));
}

TEST_F(AccountPageTest, ALoadWithoutAnswerWithinTwentySecondsShowsTheFailedView) {
    // The gate has to be closed before open(), which starts the load.
    service.gate(QStringLiteral("loadCurrentAccount"));
    QuorvelAccountPage& page = open();
    EXPECT_EQ(page.state().view(), AccountPageView::loading);
    EXPECT_EQ(label(page, "account.cardText"), es("loading"));
    saveScreenshot(host, QStringLiteral("account-loading-es"));
    // One millisecond short of the limit the page still waits, and the next step reaches exactly
    // 20000 ms and gives up. Together the two steps pin the limit from both sides.
    clock.advance(std::chrono::milliseconds(19999));
    drainEvents();
    EXPECT_EQ(page.state().view(), AccountPageView::loading);
    clock.advance(std::chrono::milliseconds(1));
    drainEvents();
    EXPECT_EQ(page.state().view(), AccountPageView::loadFailed);
    EXPECT_NE(find(page, "account.retry"), nullptr);
    saveScreenshot(host, QStringLiteral("account-load-failed-es"));
    // Without an account the failed view offers the sign-in, which calls nothing.
    const int callsBefore = service.calls.size();
    click(page, "account.signIn");
    EXPECT_EQ(page.state().view(), AccountPageView::credentials);
    EXPECT_EQ(service.calls.size(), callsBefore);
    // The late answer changes nothing that the user did since.
    service.current = confirmedAccount();
    service.openAllGates();
    drainEvents();
    EXPECT_EQ(page.state().data().loading, false);
}

TEST_F(AccountPageTest, LoadOutcomesChooseTheView) {
    // A failure is thrown by the load, while a reason is supplied by the service next to a load
    // that succeeds without an account. A null message means that no banner may show.
    struct Case {
        const char* name;
        std::optional<Code> failure;
        std::optional<Code> reason;
        AccountPageView view;
        const char* message;
    };
    const Case cases[] = {
        {"owner", Code::differentLibraryOwner, std::nullopt, AccountPageView::credentials, "differentLibraryOwner"},
        {"owner unknown", Code::libraryOwnerUnavailable, std::nullopt, AccountPageView::credentials,
         "libraryOwnerUnavailable"},
        {"signed out", Code::signedOut, std::nullopt, AccountPageView::credentials, "signedOutError"},
        {"network", Code::network, std::nullopt, AccountPageView::loadFailed, nullptr},
        {"revoked", std::nullopt, Code::signedOut, AccountPageView::credentials, "signedOutError"},
        {"nobody", std::nullopt, std::nullopt, AccountPageView::credentials, nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The service is shared by all rows, so the failure scripted for one row has to be removed
        // before the next.
        service.failures.clear();
        if (c.failure) service.failures.insert(QStringLiteral("loadCurrentAccount"), *c.failure);
        service.reason = c.reason;
        QuorvelAccountPage& page = open();
        EXPECT_EQ(page.state().view(), c.view);
        // The network row shows the failed view without a banner, so the expected text there is
        // empty and not an error text.
        EXPECT_EQ(page.bannerText(), c.message ? es(c.message) : QString());
    }
}

TEST_F(AccountPageTest, SignInChecksItsFieldsOffersTheOlderMethodAndOpensTheProfile) {
    QuorvelAccountPage& page = open();
    ASSERT_EQ(page.state().view(), AccountPageView::credentials);
    // The older sign-in is not offered until a sign-in has been refused.
    EXPECT_EQ(find(page, "account.legacySwitch"), nullptr);
    // An address without a dot after the "@" fails under its field and calls nothing.
    type(page, "quorvel_email", QStringLiteral("ana@example"));
    // The spaces around the password are deliberate. They have to reach the service unchanged,
    // while those around the address are cut.
    type(page, "quorvel_password", QStringLiteral(" x "));
    click(page, "quorvel_submit");
    EXPECT_EQ(label(page, "quorvel_email.error"), es("emailRequired"));
    EXPECT_TRUE(service.calls.filter(QStringLiteral("signIn")).isEmpty());

    // A refusal offers the older sign-in; in that mode a refusal changes only the message.
    service.failures.insert(QStringLiteral("signIn"), Code::invalidCredentials);
    type(page, "quorvel_email", QStringLiteral("  ana@example.test "));
    click(page, "quorvel_submit");
    // The record shows all three rules at once: the address is trimmed, the password is still " x
    // ", and the usual method is tried first.
    EXPECT_EQ(service.calls.last(), QStringLiteral("signIn ana@example.test| x |derived"));
    EXPECT_EQ(page.bannerText(), es("invalidCredentials"));
    saveScreenshot(host, QStringLiteral("account-sign-in-refused-es"));
    click(page, "account.legacySwitch");
    EXPECT_EQ(label(page, "account.legacyDetail"), es("legacySignInDetail"));
    // Changing the method clears the refusal, which belonged to the attempt made before.
    EXPECT_TRUE(page.bannerText().isEmpty());
    click(page, "quorvel_submit");
    EXPECT_EQ(service.calls.last(), QStringLiteral("signIn ana@example.test| x |legacy"));
    EXPECT_TRUE(page.state().data().legacySignInMode);

    // Success on the first route: the page stays and shows the profile.
    service.failures.clear();
    // The same button leads back, so the attempt that succeeds uses the usual method again.
    click(page, "account.legacySwitch");
    click(page, "quorvel_submit");
    EXPECT_EQ(page.state().view(), AccountPageView::profile);
    // The password must not stay in the page's fields once the sign-in has succeeded.
    EXPECT_TRUE(page.state().fields().password.isEmpty());
    EXPECT_EQ(label(page, "account.emailValue"), QStringLiteral("ana@example.test"));
    // The first route cannot be popped, so instead of leaving, the page changes its own view.
    EXPECT_EQ(navigator->current(), &page);
}

// While a sign-in runs the fields give up the keyboard focus and the button keeps its
// label, its icon turning as a ring; the ring stops when the answer came.
// The fields of signing in and up are named by their labels for assistive technology
// (the labels above them are not tied to them), and the eye in the password field says
// what it does.
TEST_F(AccountPageTest, TheSignInAndSignUpFieldsHaveNames) {
    QuorvelAccountPage& page = open();
    const auto nameOf = [&page](const char* objectName) {
        QObject* object = page.findChild<QObject*>(QString::fromLatin1(objectName));
        return object ? QAccessible::queryAccessibleInterface(object)->text(QAccessible::Name) : QStringLiteral("<none>");
    };
    EXPECT_EQ(nameOf("quorvel_email"), es("email"));
    EXPECT_EQ(nameOf("quorvel_password"), es("password"));
    QStringList eye;
    // The eye is a tool button inside the line edit. All such buttons are collected, so the
    // comparison also fails if there is none or more than one.
    for (QToolButton* button : find<QLineEdit>(page, "quorvel_password")->findChildren<QToolButton*>())
        eye << QAccessible::queryAccessibleInterface(button)->text(QAccessible::Name);
    EXPECT_EQ(eye, QStringList{quorvel::tr(&page, "account.showPassword")});
    click(page, "account.modeSwitch");
    ASSERT_TRUE(page.state().data().signUpMode);
    // The sign-up form adds the name and the repeated password. The two shared fields are checked
    // again, because they too must be named in this mode.
    EXPECT_EQ(nameOf("quorvel_name"), es("name"));
    EXPECT_EQ(nameOf("quorvel_email"), es("email"));
    EXPECT_EQ(nameOf("quorvel_password"), es("password"));
    EXPECT_EQ(nameOf("quorvel_password_repeat"), es("repeatPassword"));
}

TEST_F(AccountPageTest, WhileSigningInTheButtonTurnsARingAndTheFieldsLoseTheFocus) {
    QuorvelAccountPage& page = open();
    // Keyboard focus belongs to the active window, so without this the focus check below could
    // fail before the sign-in starts.
    host.activateWindow();
    type(page, "quorvel_email", QStringLiteral("ana@example.test"));
    type(page, "quorvel_password", QStringLiteral("una clave"));
    find<QLineEdit>(page, "quorvel_password")->setFocus();
    // Makes sure the page really holds the focus first. Otherwise the later check that it gave the
    // focus up would prove nothing.
    ASSERT_TRUE(page.isAncestorOf(QApplication::focusWidget()));
    EXPECT_EQ(find<QTimer>(page, "account.busyRing"), nullptr);
    // Taken while idle, to show later that the busy icon is a different picture.
    const QImage idleIcon = find(page, "quorvel_submit")->icon().pixmap(QSize(18, 18)).toImage();
    EXPECT_FALSE(idleIcon.isNull());
    // Holds the sign-in open, so the busy state lasts for as long as the test looks at it.
    service.gate(QStringLiteral("signIn"));
    click(page, "quorvel_submit");
    ASSERT_TRUE(page.state().data().busy);
    // Looked up again after the click, since the redraw may have replaced the button.
    QPushButton* submit = find(page, "quorvel_submit");
    ASSERT_NE(submit, nullptr);
    EXPECT_FALSE(submit->isEnabled());
    EXPECT_EQ(submit->text(), es("signIn"));
    auto* ring = submit->findChild<QTimer*>(QStringLiteral("account.busyRing"));
    ASSERT_NE(ring, nullptr);
    EXPECT_TRUE(ring->isActive());
    // The ring turns: the icon differs from one step to the next.
    const QImage before = submit->icon().pixmap(QSize(18, 18), QIcon::Disabled).toImage();
    EXPECT_NE(before, idleIcon);
    // The ring is driven by a QTimer, which runs on real time and not on the manual clock, so the
    // test waits for up to three seconds for the next step.
    EXPECT_TRUE(waitUntil(
        [&] { return submit->icon().pixmap(QSize(18, 18), QIcon::Disabled).toImage() != before; }, 3000));
    // This also holds when no widget has the focus at all, since isAncestorOf returns false for
    // null.
    EXPECT_FALSE(page.isAncestorOf(QApplication::focusWidget()));
    saveScreenshot(host, QStringLiteral("account-sign-in-busy-es"));
    service.openAllGates();
    drainEvents();
    EXPECT_FALSE(page.state().data().busy);
    // Searches the whole page and not just the button, so a timer left behind anywhere is found.
    EXPECT_EQ(find<QTimer>(page, "account.busyRing"), nullptr);
}

TEST_F(AccountPageTest, SignInOnAPushedPageReturnsToTheLibraryHome) {
    QuorvelAccountPage& page = open({}, true);
    ASSERT_EQ(navigator->depth(), 2);
    type(page, "quorvel_email", QStringLiteral("ana@example.test"));
    type(page, "quorvel_password", QStringLiteral("Secreta123"));
    click(page, "quorvel_submit");
    // From here the page may already be gone, so the navigator is asked and not the page.
    EXPECT_EQ(navigator->depth(), 1);
}

// The answer a screen under the page gives when home would close it, at once or after
// a question the person answers later; each question counted.
QCoro::Task<bool> leaveAnswer(int* asked, bool agree, bool later) {
    // Counted before any wait, so a question still open is included.
    ++*asked;
    if (later) co_await QCoro::sleepFor(std::chrono::milliseconds(20));
    co_return agree;
}

// Signing in on a page opened over a reader goes home, which closes the reader: the
// screen under it is asked first (unsaved changes). A cancel keeps it and the page then
// shows the account signed in to; an agreement goes home.
TEST_F(AccountPageTest, SignInOverAScreenWithUnsavedWorkAsksBeforeGoingHome) {
    // Both replies are tried at once and after a delay, because an immediate answer and a resumed
    // one take different paths through the waiting code.
    const struct {
        bool agree;
        bool later;
    } cases[] = {{false, false}, {false, true}, {true, false}, {true, true}};
    for (const auto& c : cases) {
        SCOPED_TRACE(::testing::Message() << "agree " << c.agree << " later " << c.later);
        // The previous row signed in on the shared service. Without this reset the page would open
        // on the profile and have no sign-in form.
        service.current.reset();
        navigator->setHome(new QWidget);
        auto* under = new QWidget;
        // The routes are now home and this screen, and the account page becomes the third. Going
        // home from there has to close both.
        navigator->push(under);
        int asked = 0;
        // The row is captured by copy and the counter by reference. The guard itself does not
        // wait; it hands both to leaveAnswer, so no capture has to survive a suspension.
        navigator->setLeaveGuard(under, [&asked, c] { return leaveAnswer(&asked, c.agree, c.later); });
        QuorvelAccountPage::Options options;
        options.clock = &clock;
        auto* page = new QuorvelAccountPage(&service, std::move(options));
        // When the guard agrees the page is closed and may be deleted, so whether it still exists
        // is asked through this pointer.
        QPointer<QuorvelAccountPage> alive(page);
        navigator->push(page);
        host.show();
        drainEvents();
        ASSERT_EQ(page->state().view(), AccountPageView::credentials);
        type(*page, "quorvel_email", QStringLiteral("ana@example.test"));
        type(*page, "quorvel_password", QStringLiteral("Secreta123"));
        click(*page, "quorvel_submit");
        if (c.agree) {
            // The agreement may come 20 ms later, so the test waits for the depth instead of
            // reading it at once.
            EXPECT_TRUE(waitUntil([&] { return navigator->depth() == 1; }));
        } else {
            // Well beyond the 20 ms of a late refusal, so a page that went home in spite of it
            // would have done so by now.
            QTest::qWait(60);
            drainEvents();
            EXPECT_EQ(navigator->depth(), 3) << "the screen under the page stays";
            EXPECT_TRUE(navigator->hasRoute(under));
            ASSERT_TRUE(alive);
            EXPECT_EQ(navigator->current(), page);
            EXPECT_EQ(page->state().view(), AccountPageView::profile) << "signed in all the same";
        }
        // One question in each of the four cases: neither a late reply nor a refusal makes the
        // page ask again.
        EXPECT_EQ(asked, 1);
    }
}

TEST_F(AccountPageTest, SignUpChecksUnderTheFieldsThenAsksToConfirmTheAddress) {
    QuorvelAccountPage& page = open();
    click(page, "account.modeSwitch");
    ASSERT_TRUE(page.state().data().signUpMode);
    type(page, "quorvel_name", QStringLiteral("   "));
    type(page, "quorvel_email", QStringLiteral("ana@example.test"));
    // The password lacks what the rules ask for, and the repeat is one letter short. Both errors
    // must show at once, together with the blank name, instead of one per attempt.
    type(page, "quorvel_password", QStringLiteral("weakpass"));
    type(page, "quorvel_password_repeat", QStringLiteral("weakpas"));
    click(page, "quorvel_submit");
    EXPECT_EQ(label(page, "quorvel_name.error"), es("nameRequired"));
    EXPECT_EQ(label(page, "quorvel_password.error"), es("passwordRequired"));
    EXPECT_EQ(label(page, "quorvel_password_repeat.error"), es("passwordMismatch"));
    saveScreenshot(host, QStringLiteral("account-sign-up-checks-es"));
    EXPECT_TRUE(service.calls.filter(QStringLiteral("signUp")).isEmpty());

    // Switching modes empties both passwords and keeps the address.
    click(page, "account.modeSwitch");
    // Two clicks go to the sign-in form and back again, so the same form is looked at with its
    // passwords emptied.
    click(page, "account.modeSwitch");
    EXPECT_TRUE(page.state().fields().password.isEmpty());
    EXPECT_TRUE(page.state().fields().passwordRepeat.isEmpty());
    EXPECT_EQ(find<QLineEdit>(page, "quorvel_email")->text(), QStringLiteral("ana@example.test"));

    // The service reports that the address must be confirmed first, so the page shows the
    // confirmation view instead of a profile.
    service.signUpResult = {QuorvelSignUpStatus::checkEmail, QStringLiteral("ana@example.test")};
    type(page, "quorvel_name", QStringLiteral(" Ana López "));
    // The space at the end is part of the password. The recorded call keeps it, while the name
    // loses the spaces around it.
    type(page, "quorvel_password", QStringLiteral("Secreta123 "));
    type(page, "quorvel_password_repeat", QStringLiteral("Secreta123 "));
    click(page, "quorvel_submit");
    EXPECT_EQ(service.calls.last(), QStringLiteral("signUp Ana López|ana@example.test|Secreta123 "));
    EXPECT_EQ(page.state().view(), AccountPageView::confirmation);
    EXPECT_EQ(label(page, "account.pendingEmail"), QStringLiteral("ana@example.test"));
    saveScreenshot(host, QStringLiteral("account-confirmation-es"));
    click(page, "account.resend");
    // The address comes from the pending sign-up; nothing is typed again in this view.
    EXPECT_EQ(service.calls.last(), QStringLiteral("resendConfirmation ana@example.test"));
    EXPECT_EQ(page.bannerText(), es("resendDone"));
    click(page, "account.backToSignIn");
    EXPECT_EQ(page.state().view(), AccountPageView::credentials);
    EXPECT_EQ(label(page, "account.formHeading"), es("signIn"));
}

TEST_F(AccountPageTest, RecoveryByCodeChecksTheCodeAndTheNewPassword) {
    QuorvelAccountPage& page = open();
    type(page, "quorvel_email", QStringLiteral("  ana@example.test  "));
    click(page, "quorvel_forgot_password");
    AccountFormDialog* asking = dialog(page);
    ASSERT_NE(asking, nullptr);
    // The dialog starts with the address already typed on the page, trimmed.
    EXPECT_EQ(asking->field(QStringLiteral("quorvel_reset_email"))->text(), QStringLiteral("ana@example.test"));
    saveScreenshot(*asking, QStringLiteral("account-reset-dialog-es"));
    // Confirms the prefilled address as it stands.
    answer(page, {});
    EXPECT_EQ(service.calls.last(), QStringLiteral("requestPasswordReset ana@example.test"));
    ASSERT_EQ(page.state().view(), AccountPageView::recovery);
    EXPECT_EQ(page.bannerText(), es("resetSent"));
    saveScreenshot(host, QStringLiteral("account-recovery-code-es"));

    const int callsBefore = service.calls.size();
    // One digit short, one too many, a letter among eight characters, and nothing: each breaks the
    // rule of exactly eight digits in a different way.
    for (const char* code : {"1234567", "123456789", "1234a678", ""}) {
        SCOPED_TRACE(code);
        type(page, "quorvel_recovery_code", QString::fromLatin1(code));
        page.state().fields().recoveryCode = QString::fromLatin1(code);  // past the field's length limit
        click(page, "quorvel_recovery_verify");
        EXPECT_EQ(page.bannerText(), es("recoveryCodeRequired"));
    }
    // Codes of the wrong shape are refused on the page itself, without a call to the service.
    EXPECT_EQ(service.calls.size(), callsBefore);
    // Spaces around a correct code are cut before it is checked and sent.
    type(page, "quorvel_recovery_code", QStringLiteral(" 12345678 "));
    click(page, "quorvel_recovery_verify");
    EXPECT_EQ(service.calls.last(), QStringLiteral("verifyPasswordRecoveryCode 12345678|ana@example.test"));
    ASSERT_TRUE(page.state().data().recoveryCodeVerified);

    type(page, "quorvel_recovery_password", QStringLiteral("Nueva1234"));
    // Both passwords are strong enough but differ by one digit, so the mismatch is what gets
    // reported.
    type(page, "quorvel_recovery_repeat", QStringLiteral("Nueva12345"));
    click(page, "quorvel_recovery_submit");
    EXPECT_EQ(page.bannerText(), es("passwordMismatch"));
    // Now the two agree and the strength rule is what refuses them. Neither attempt reaches the
    // service.
    type(page, "quorvel_recovery_password", QStringLiteral("weakweak"));
    type(page, "quorvel_recovery_repeat", QStringLiteral("weakweak"));
    click(page, "quorvel_recovery_submit");
    EXPECT_EQ(page.bannerText(), es("weakPassword"));
    EXPECT_TRUE(service.calls.filter(QStringLiteral("completePasswordRecovery")).isEmpty());
    // A Vault that must move first, while the code is verified, says the password did not change.
    service.failures.insert(QStringLiteral("completePasswordRecovery"), Code::vaultMigrationRequired);
    type(page, "quorvel_recovery_password", QStringLiteral("Nueva1234"));
    type(page, "quorvel_recovery_repeat", QStringLiteral("Nueva1234"));
    click(page, "quorvel_recovery_submit");
    // The same error code has a general text elsewhere. In this view the page picks a more exact
    // one.
    EXPECT_EQ(page.bannerText(), es("recoveryVaultMustMigrate"));
    saveScreenshot(host, QStringLiteral("account-recovery-new-password-es"));
    EXPECT_EQ(page.state().view(), AccountPageView::recovery);

    // Cancelling keeps the account the code opened.
    click(page, "account.leaveRecovery");
    // Checking the code had already signed the account in, so leaving the recovery leads to the
    // profile and not back to the sign-in form.
    EXPECT_EQ(page.state().view(), AccountPageView::profile);
}

TEST_F(AccountPageTest, ProfileEditsNamePasswordAndSignsOut) {
    service.current = confirmedAccount();
    QuorvelAccountPage& page = open();
    ASSERT_EQ(page.state().view(), AccountPageView::profile);
    EXPECT_EQ(label(page, "account.displayName"), QStringLiteral("Ana López"));

    click(page, "account.editName");
    AccountFormDialog* naming = dialog(page);
    ASSERT_NE(naming, nullptr);
    naming->field(QStringLiteral("quorvel_edit_name"))->setText(QStringLiteral("  "));
    // Pressed directly instead of through answer(), because the dialog must stay open with its
    // error and is then completed below.
    naming->confirmButton()->click();
    EXPECT_EQ(naming->errorOf(QStringLiteral("quorvel_edit_name")), es("nameRequired"));
    answer(page, {{QStringLiteral("quorvel_edit_name"), QStringLiteral(" Ana María López ")}});
    // The trimmed name goes to the service, and the label checked next shows the same form.
    EXPECT_EQ(service.calls.last(), QStringLiteral("updateDisplayName Ana María López"));
    EXPECT_EQ(label(page, "account.displayName"), QStringLiteral("Ana María López"));
    EXPECT_EQ(page.bannerText(), es("nameDone"));

    // The new password must differ from the current one; the dialog says so and calls nothing.
    click(page, "account.changePassword");
    AccountFormDialog* changing = dialog(page);
    ASSERT_NE(changing, nullptr);
    changing->field(QStringLiteral("quorvel_current_password"))->setText(QStringLiteral("Secreta123"));
    changing->field(QStringLiteral("quorvel_new_password"))->setText(QStringLiteral("Secreta123"));
    changing->field(QStringLiteral("quorvel_new_password_repeat"))->setText(QStringLiteral("Secreta123"));
    changing->confirmButton()->click();
    EXPECT_EQ(changing->errorOf(QStringLiteral("quorvel_new_password")), es("passwordMustChange"));
    saveScreenshot(*changing, QStringLiteral("account-change-password-dialog-es"));
    EXPECT_TRUE(service.calls.filter(QStringLiteral("changePassword")).isEmpty());
    // Replaces just the two new entries. The current password typed before stays in its field, as
    // the recorded call shows.
    answer(page, {{QStringLiteral("quorvel_new_password"), QStringLiteral("Distinta456")},
                  {QStringLiteral("quorvel_new_password_repeat"), QStringLiteral("Distinta456")}});
    // The last word tells an ordinary change ("keep") from the one that upgrades an older account
    // ("migrate").
    EXPECT_EQ(service.calls.last(), QStringLiteral("changePassword Secreta123|Distinta456|keep"));
    EXPECT_EQ(page.bannerText(), es("changePasswordDone"));

    // Cancelling the sign-out question changes nothing; confirming signs out.
    click(page, "account.signOut");
    ASSERT_NE(dialog(page), nullptr);
    // Cancelling must leave the profile in place, so the same question can be opened again below.
    dialog(page)->cancelButton()->click();
    drainEvents();
    EXPECT_EQ(page.state().view(), AccountPageView::profile);
    click(page, "account.signOut");
    // The question has no fields, so an empty map is enough to confirm it.
    answer(page, {});
    EXPECT_EQ(page.state().view(), AccountPageView::credentials);
    EXPECT_EQ(page.bannerText(), es("signedOut"));
}

TEST_F(AccountPageTest, ASignOutPastItsTimeLimitDependsOnWhetherTheAccountIsGone) {
    for (const bool accountGone : {false, true}) {
        SCOPED_TRACE(accountGone);
        // Set again for each round, because the round before ends with its sign-out released or
        // its account removed.
        service.current = confirmedAccount();
        service.gates.clear();
        // The sign-out is held, so the time limit is what ends it and not an answer from the
        // service.
        service.gate(QStringLiteral("signOut"));
        QuorvelAccountPage& page = open();
        click(page, "account.signOut");
        answer(page, {});
        EXPECT_EQ(page.state().view(), AccountPageView::signingOut);
        // A second action while it runs does nothing.
        EXPECT_TRUE(page.state().data().busy);
        // Called on the state directly, because this tests the guard in the state itself rather
        // than a disabled button.
        auto again = page.state().signOut();
        auto naming = page.state().editName(QStringLiteral("Otra"));
        // Still the one call from the dialog: the second sign-out was ignored, as was the change
        // of name.
        EXPECT_EQ(service.calls.filter(QStringLiteral("signOut")).size(), 1);
        EXPECT_TRUE(service.calls.filter(QStringLiteral("updateDisplayName")).isEmpty());
        // Stands for a sign-out that took effect although its answer has not come.
        if (accountGone) service.current.reset();
        // At the limit the page looks at whether an account is still there. If it is gone, the
        // sign-out counts as done; if not, the profile returns with the time-out message.
        clock.advance(QuorvelAccountPageState::kSignOutLimit);
        drainEvents();
        if (accountGone) {
            EXPECT_EQ(page.state().view(), AccountPageView::credentials);
            EXPECT_EQ(page.bannerText(), es("signedOut"));
        } else {
            EXPECT_EQ(page.state().view(), AccountPageView::profile);
            EXPECT_EQ(page.bannerText(), es("signOutTimeout"));
            saveScreenshot(host, QStringLiteral("account-sign-out-timeout-es"));
        }
        // Releases the held sign-out before the next round opens its page, so its late answer
        // cannot fall into that round.
        service.openAllGates();
        drainEvents();
        // The calls are counted per round, and the filter above expects exactly one.
        service.calls.clear();
    }
}

TEST_F(AccountPageTest, ALanguageChangeRelabelsThePageAndKeepsTheShownMessage) {
    service.failures.insert(QStringLiteral("signIn"), Code::invalidCredentials);
    QuorvelAccountPage& page = open();
    type(page, "quorvel_email", QStringLiteral("ana@example.test"));
    type(page, "quorvel_password", QStringLiteral("x"));
    click(page, "quorvel_submit");
    ASSERT_EQ(page.bannerText(), es("invalidCredentials"));
    struct Case {
        QLocale locale;
        const char* picture;
    };
    for (const Case& c : {Case{QLocale(QLocale::Portuguese, QLocale::Brazil), "account-sign-in-pt"},
                          Case{QLocale(QLocale::English), "account-sign-in-en"}}) {
        // The task is kept in a variable while the drain lets the switch and the relabelling
        // happen.
        auto switching = language.setLocale(c.locale);
        drainEvents();
        EXPECT_EQ(find(page, "quorvel_submit")->text(), QuorvelAccountCopy::forLocale(c.locale, "signIn"));
        EXPECT_EQ(label(page, "account.title"), QuorvelAccountCopy::forLocale(c.locale, "title"));
        // The banner holds finished text and not a key, so it stays in Spanish while the labels
        // around it change.
        EXPECT_EQ(page.bannerText(), es("invalidCredentials"));
        saveScreenshot(host, QString::fromLatin1(c.picture));
    }
    // The next message is resolved in the new language.
    click(page, "quorvel_submit");
    EXPECT_EQ(page.bannerText(), QStringLiteral("The email or password is incorrect."));
}

TEST_F(AccountPageTest, LegacyAccountsVerifyThenChangeThePasswordOnce) {
    service.current = confirmedAccount();
    service.legacy = true;
    // Makes the password check report the older kind, which is what moves the page on to its
    // upgrade stage.
    service.verification = QuorvelVaultPasswordVerification::legacy;
    QuorvelAccountPage& page = open();
    // Such an account must not find the ordinary password change, since it has to go through the
    // upgrade card.
    EXPECT_EQ(find(page, "account.changePassword"), nullptr);
    click(page, "quorvel_vault_credential_action");
    answer(page, {{QStringLiteral("quorvel_vault_account_password"), QStringLiteral("old pass")}});
    // The first stage just checks the password. Nothing has been changed when the banner asks for
    // the next step.
    EXPECT_EQ(service.calls.last(), QStringLiteral("reverify old pass"));
    EXPECT_TRUE(page.state().data().upgradeStage);
    EXPECT_EQ(page.bannerText(), es("vaultPasswordUpgradeVerified"));
    saveScreenshot(host, QStringLiteral("account-legacy-upgrade-es"));
    // The same button now opens the second stage, because the state remembers that the password
    // was verified.
    click(page, "quorvel_vault_credential_action");
    AccountFormDialog* changing = dialog(page);
    ASSERT_NE(changing, nullptr);
    EXPECT_NE(changing->findChild<QLabel*>(QStringLiteral("dialog.text")), nullptr);
    EXPECT_EQ(changing->findChild<QLabel*>(QStringLiteral("dialog.text"))->text(), es("vaultPasswordUpgradeDetail"));
    answer(page, {{QStringLiteral("quorvel_current_password"), QStringLiteral("old pass")},
                  {QStringLiteral("quorvel_new_password"), QStringLiteral("Nueva1234")},
                  {QStringLiteral("quorvel_new_password_repeat"), QStringLiteral("Nueva1234")}});
    // Here the change is sent as a migration, in contrast to the "keep" of an ordinary account.
    EXPECT_EQ(service.calls.last(), QStringLiteral("changePassword old pass|Nueva1234|migrate"));
    // Once upgraded, the card is gone and the ordinary change is offered, so the upgrade cannot be
    // started twice.
    EXPECT_EQ(find<QWidget>(page, "account_vault_credential"), nullptr);
    EXPECT_NE(find(page, "account.changePassword"), nullptr);
}

// A small PNG of the given size, written to `path`.
QByteArray pngBytes(int width, int height) {
    QImage image(width, height, QImage::Format_RGB32);
    image.fill(QColor(40, 120, 200));
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "PNG");
    return bytes;
}

TEST_F(AccountPageTest, PhotoSizeRulesAndUpload) {
    QTemporaryDir folder;
    // Writes one test file and returns its path. The file is closed when the lambda ends, so its
    // bytes are on disk before the page reads them.
    const auto file = [&folder](const char* name, const QByteArray& bytes) {
        const QString path = folder.filePath(QString::fromLatin1(name));
        QFile out(path);
        // EXPECT and not ASSERT, because ASSERT returns without a value and so cannot be used in a
        // function that returns one.
        EXPECT_TRUE(out.open(QIODevice::WriteOnly));
        out.write(bytes);
        return path;
    };
    service.current = confirmedAccount();
    QuorvelAccountPage& page = open();
    // Taken from the page's own constant, so the files at the limit and one byte past it follow
    // when the limit changes.
    constexpr qint64 kLimit = QuorvelAccountPageState::kMaximumPhotoFileBytes;
    struct Case {
        const char* name;
        QString path;
        const char* message;
    };
    const Case cases[] = {
        {"empty", file("empty.png", {}), "photoInvalid"},
        {"one byte too many", file("big.png", QByteArray(kLimit + 1, 'x')), "photoInvalid"},
        // Exactly the limit passes the size checks and fails only as an image.
        {"at the limit", file("limit.png", QByteArray(kLimit, 'x')), "photoInvalid"},
        {"missing", folder.filePath(QStringLiteral("none.png")), "photoPickerError"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Queues the answer of the next file dialog, so each click on the photo button takes the
        // path of its own row.
        dialogs->files.push_back({c.path});
        click(page, "account.editPhoto");
        // The file is handled in the background, so the test waits for the busy flag to clear
        // before it reads the message.
        ASSERT_TRUE(waitUntil([&page] { return !page.state().data().photoBusy; }));
        EXPECT_EQ(page.bannerText(), es(c.message));
        EXPECT_TRUE(service.calls.filter(QStringLiteral("uploadProfilePhoto")).isEmpty());
    }
    dialogs->files.push_back({file("photo.png", pngBytes(800, 600))});
    click(page, "account.editPhoto");
    ASSERT_TRUE(waitUntil([&page] { return !page.state().data().photoBusy; }));
    EXPECT_EQ(page.bannerText(), es("photoDone"));
    ASSERT_FALSE(service.uploaded.isEmpty());
    QImage uploaded;
    ASSERT_TRUE(uploaded.loadFromData(service.uploaded, "JPEG"));
    // The longer side is brought down to 512 and the other follows: 600 * 512 / 800 = 384.
    EXPECT_EQ(uploaded.size(), QSize(512, 384));
    // The page shows the very bytes it uploaded, without loading them back from the service.
    EXPECT_EQ(page.state().data().avatar, service.uploaded);
    EXPECT_TRUE(find<QLabel>(page, "account.photo")->property("hasPhoto").toBool());
    saveScreenshot(host, QStringLiteral("account-profile-photo-es"));
}

TEST_F(AccountPageTest, APhotoChosenForOneAccountNeverReachesAnother) {
    QTemporaryDir folder;
    const QString path = folder.filePath(QStringLiteral("photo.png"));
    QFile out(path);
    ASSERT_TRUE(out.open(QIODevice::WriteOnly));
    out.write(pngBytes(64, 64));
    // Closed by hand because the QFile lives until the end of the test, and its buffered bytes
    // might otherwise not be on disk when the page reads the file.
    out.close();
    service.current = confirmedAccount();
    QuorvelAccountPage& page = open();
    // The account changes while the chooser is open.
    auto pick = std::make_shared<testing::Gate>();
    // A file chooser that stays open until the test opens its gate, which leaves room to change
    // the account in between. The two other pickers answer as if they were cancelled.
    struct WaitingDialogs final : FileDialogs {
        std::shared_ptr<testing::Gate> gate;
        QString path;
        QCoro::Task<QStringList> pickFiles(QWidget*, OpenFileOptions) override {
            co_await gate->wait();
            co_return QStringList{path};
        }
        QCoro::Task<std::optional<QString>> pickSaveLocation(QWidget*, SaveFileOptions) override { co_return std::nullopt; }
        QCoro::Task<std::optional<QString>> pickDirectory(QWidget*, QString, QString) override { co_return std::nullopt; }
    };
    auto waiting = std::make_shared<WaitingDialogs>();
    waiting->gate = pick;
    waiting->path = path;
    PlatformServices services;
    services.fileDialogs = waiting;
    services.clock = &clock;
    // Placed on the page itself, nearer than the scope on the host, so that this page uses the
    // waiting chooser.
    new PlatformScope(services, page);
    click(page, "account.editPhoto");
    // Shows that the chooser is open and the action has begun for the first account.
    ASSERT_TRUE(page.state().data().photoBusy);
    // Uses setCurrent instead of assigning the member, so that the page hears of the new account
    // while it waits.
    service.setCurrent(confirmedAccount(QStringLiteral("u2"), QStringLiteral("otro@example.test")));
    pick->open();
    ASSERT_TRUE(waitUntil([&page] { return !page.state().data().photoBusy; }));
    EXPECT_TRUE(service.calls.filter(QStringLiteral("uploadProfilePhoto")).isEmpty());
    // The abandoned photo ends silently: no success message and no error, as the account now shown
    // did not ask for it.
    EXPECT_TRUE(page.bannerText().isEmpty());
}

TEST_F(AccountPageTest, OnlyTheNewestAvatarLoadSetsThePhotoAndAnotherUserDropsIt) {
    QuorvelAccount account = confirmedAccount();
    // The path makes the page load a photo when it opens, which is the first of the two loads.
    account.avatarPath = QStringLiteral("u1/avatar.jpg");
    service.current = account;
    service.photo = pngBytes(10, 10);
    // Both loads are held at this gate, so they overlap.
    service.gate(QStringLiteral("loadProfilePhoto"));
    QuorvelAccountPage& page = open();
    // A second load starts while the first one waits; the first one's answer is dropped.
    auto second = page.state().loadAvatar(account);
    // A different size gives different bytes, so the comparison can tell this photo from the
    // earlier one.
    const QByteArray newest = pngBytes(20, 20);
    service.photo = newest;
    service.openAllGates();
    drainEvents();
    EXPECT_EQ(page.state().data().avatar, newest);
    // An event for the same user and confirmation keeps it; another user drops it.
    service.setCurrent(account);
    drainEvents();
    EXPECT_EQ(page.state().data().avatar, newest);
    // The new account has no avatar path, so nothing is loaded in place of the dropped photo.
    service.setCurrent(confirmedAccount(QStringLiteral("u2")));
    drainEvents();
    EXPECT_FALSE(page.state().data().avatar.has_value());
}

TEST_F(AccountPageTest, VaultSettingsKeepTheStoredMinutes) {
    int pinRequests = 0;
    QuorvelAccountPage::Options options;
    options.showSettings = true;
    options.idleSettings = &settings;
    options.onChangeVaultPin = [&pinRequests]() -> QCoro::Task<void> {
        ++pinRequests;
        throw std::runtime_error("no Vault");
        // Not reached, but it makes the lambda a coroutine, so the exception travels in the
        // returned task and appears when the page awaits it, instead of leaving the call directly.
        co_return;
    };
    QuorvelAccountPage& page = open(options);
    // The stored minutes are read in the background, and until that ends the choice does not yet
    // show them.
    ASSERT_TRUE(waitUntil([&page] { return !page.state().data().idleSettingsLoading; }));
    drainEvents();
    EXPECT_EQ(label(page, "account.title"), es("settings"));
    // The object name carries the minutes shown: 3 before anything was stored and 10 after the
    // save. Finding the box by name therefore also checks its value.
    auto* minutes = find<QComboBox>(page, "quorvel_vault_timeout_3_false");
    ASSERT_NE(minutes, nullptr);
    ASSERT_EQ(minutes->count(), 6);
    EXPECT_EQ(minutes->itemText(0), QStringLiteral("1 minuto"));
    EXPECT_EQ(minutes->itemText(5), QStringLiteral("15 minutos"));
    EXPECT_TRUE(minutes->isEnabled());
    auto saving = page.state().setIdleMinutes(10);
    // The write runs in the background too. The settings and the labels are compared once the
    // saving flag has cleared.
    ASSERT_TRUE(waitUntil([&page] { return !page.state().data().idleSettingsSaving; }));
    drainEvents();
    EXPECT_EQ(settings.minutes(), 10);
    EXPECT_NE(find<QComboBox>(page, "quorvel_vault_timeout_10_false"), nullptr);
    EXPECT_EQ(label(page, "quorvel_vault_settings_saved"), es("vaultTimeoutSaved"));
    // Choosing the stored value does nothing; a save that cannot be written keeps it.
    auto same = page.state().setIdleMinutes(10);
    // Checked right after the call, without draining: a real save would have raised the flag by
    // now, as the next one does.
    EXPECT_FALSE(page.state().data().idleSettingsSaving);
    // Failures are counted from the first rename of the whole test, so the renames so far plus one
    // picks the rename made by the next save.
    disk->failNth(FaultInjectingFileSystem::Step::rename, disk->calls(FaultInjectingFileSystem::Step::rename) + 1, 28);
    auto failing = page.state().setIdleMinutes(2);
    ASSERT_TRUE(waitUntil([&page] { return !page.state().data().idleSettingsSaving; }));
    drainEvents();
    // The failed save changes neither the stored value nor the box, which still carries 10 in its
    // name.
    EXPECT_EQ(settings.minutes(), 10);
    EXPECT_EQ(label(page, "quorvel_vault_settings_error"), es("vaultTimeoutSaveFailed"));
    EXPECT_NE(find<QComboBox>(page, "quorvel_vault_timeout_10_false"), nullptr);
    saveScreenshot(host, QStringLiteral("account-settings-es"));
    click(page, "quorvel_change_vault_pin");
    // The callback ran once and threw. The page turns that into a short notice at the bottom, and
    // the settings stay open.
    EXPECT_EQ(pinRequests, 1);
    EXPECT_EQ(SnackBarHost::of(&page).currentText(), es("vaultPinOpenFailed"));
}

TEST_F(AccountPageTest, SettingsWithoutAPinCallbackShowNoPinButton) {
    QuorvelAccountPage::Options options;
    options.showSettings = true;
    options.idleSettings = &settings;
    QuorvelAccountPage& page = open(options);
    EXPECT_NE(find<QWidget>(page, "quorvel_vault_settings"), nullptr);
    // The callback was left unset in the options, and without it the page leaves the button out
    // rather than showing one that does nothing.
    EXPECT_EQ(find(page, "quorvel_change_vault_pin"), nullptr);
}

}  // namespace
}  // namespace quorvel
