// The account button of the headers driven offscreen: the initials rule, the badge
// (photo, initials, icon), the bounded account load and its status line, the
// sign-out with its time limits, and the entries that open the account page and run
// the document actions. With $QUORVEL_SCREENSHOT_DIR set the open menu is saved.
#include <gtest/gtest.h>

#include <QBuffer>
#include <QImage>
#include <QLabel>
#include <QMenu>
#include <QPointer>
#include <QPushButton>
#include <QStackedWidget>
#include <QTemporaryDir>
#include <QToolButton>
#include <QVBoxLayout>

#include "../test_support.h"
#include "app/data/document_repository.h"
#include "app/l10n/language_controller.h"
#include "app/l10n/language_scope.h"
#include "app/ui/account/account_action.h"
#include "app/ui/account/quorvel_account_page.h"
#include "app/ui/account/quorvel_account_scope.h"
#include "app/ui/shell/library_dialogs.h"
#include "app/ui/shell/navigator.h"
#include "app/ui/shell/platform_scope.h"
#include "app/ui/shell/snack_bar.h"
#include "app/ui/shell/theme.h"
#include "app/ui/vault/vault_page.h"
#include "manual_clock.h"
#include "scripted_account_page_service.h"

namespace quorvel {
namespace {

using testing::drainEvents;
using testing::Gate;
using testing::ManualClock;
using testing::runTask;
using testing::waitUntil;

// The shell's view of an account service, answering from its members.
class ScriptedAccountService final : public AccountService {
public:
    // Answers currentAccount() at once and a load once its gate lets it through. A test may change
    // it while a load is held, and that load then returns the new value.
    std::optional<QuorvelAccount> current;
    std::optional<QByteArray> photo;
    // When set, a load throws this code even if `current` holds an account. The throw comes after
    // the count and the gate, so a failure can be held back like any other answer.
    std::optional<QuorvelAccountErrorCode> loadFailure;
    // Null means a load runs straight through. A test that wants the first load held must set the
    // gate before open(), because that call starts the load.
    std::shared_ptr<Gate> loadGate;
    std::shared_ptr<Gate> signOutGate;
    // Counted on entry, before the gate, so a load that is still waiting is already included.
    int loads = 0;
    // The sign-out test's beforeLeave callback appends to this same list, which is how the order
    // of the two calls can be compared.
    QStringList events;

    std::optional<QuorvelAccount> currentAccount() const override { return current; }
    QCoro::Task<std::optional<QuorvelAccount>> loadCurrentAccount() override {
        ++loads;
        // The local copy keeps the gate alive in the coroutine's frame for as long as it waits,
        // even if the test puts another gate in the member.
        if (std::shared_ptr<Gate> gate = loadGate) co_await gate->wait();
        if (loadFailure) throw QuorvelAccountException(*loadFailure);
        // Read after the wait, not before it: the timeout test sets `current` while the load is
        // held and relies on the late answer carrying that account.
        std::optional<QuorvelAccount> account = current;
        co_return account;
    }
    // The flag is ignored: either value yields the bytes the test last put in `photo`.
    QCoro::Task<std::optional<QByteArray>> loadProfilePhoto(bool) override {
        std::optional<QByteArray> bytes = photo;
        co_return bytes;
    }
    // Logs the call at once but ends the session only after the gate. While the gate is closed the
    // account still holds, which is the state the sign-out time limit is tested in.
    QCoro::Task<void> signOut() override {
        events << QStringLiteral("signOut");
        if (std::shared_ptr<Gate> gate = signOutGate) co_await gate->wait();
        // Cleared before the signal goes out, so a listener that asks currentAccount() from its
        // slot already finds nobody signed in.
        current.reset();
        emit accountChanges(std::nullopt);
    }
};

// Encodes a plain 40 by 40 picture in memory, giving the badge test bytes that decode, as the
// counterpart of its "not an image" bytes.
QByteArray pngBytes() {
    QImage image(40, 40, QImage::Format_RGB32);
    image.fill(QColor(200, 60, 60));
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "PNG");
    return bytes;
}

// The signed-in account shared by the tests. The badge test takes a copy and gives it an
// avatarPath to make an account with a photo.
QuorvelAccount ana() {
    return QuorvelAccount{QStringLiteral("u1"), QStringLiteral("ana@example.test"), true,
                          QStringLiteral("Ana María López"), std::nullopt};
}

// Two or more words give the first letters of the first and last word, and a single word gives its
// first two letters. A name without letters falls back to the email, and an email without letters
// gives an empty string.
TEST(AccountInitialsTest, NameThenEmailLettersOnly) {
    struct Case {
        std::optional<QString> name;
        QString email;
        QString expected;
    };
    // "Ana María López" gives A and L, skipping the middle word. "1234 5678" has no letters, so
    // juan.perez gives JP. An address without an @ is still split, so "maria_del-carmen+pdf" gives
    // M and P. Upper-casing can lengthen the result: the ß and t of "ßtraße" become SS and T,
    // three characters in all.
    const Case cases[] = {
        {QStringLiteral("Ana María López"), QStringLiteral("x@y.z"), QStringLiteral("AL")},
        {QStringLiteral("  josé  "), QStringLiteral("x@y.z"), QStringLiteral("JO")},
        {QStringLiteral("1234 5678"), QStringLiteral("juan.perez@example.test"), QStringLiteral("JP")},
        {std::nullopt, QStringLiteral(" juan.perez@example.test "), QStringLiteral("JP")},
        {std::nullopt, QStringLiteral("1234@example.test"), QString()},
        {QString(), QString(), QString()},
        {QStringLiteral("élodie"), QStringLiteral("x@y.z"), QStringLiteral("ÉL")},
        {QStringLiteral("O'Brien  de la Cruz"), QStringLiteral("x@y.z"), QStringLiteral("OC")},
        {std::nullopt, QStringLiteral("maria_del-carmen+pdf"), QStringLiteral("MP")},
        {QStringLiteral("a"), QStringLiteral("x@y.z"), QStringLiteral("A")},
        {QStringLiteral("ßtraße"), QStringLiteral("x@y.z"), QStringLiteral("SST")},
    };
    for (const Case& c : cases) {
        // The placeholder keeps a missing name apart from an empty one in the failure message,
        // since the table has both.
        SCOPED_TRACE(c.name.value_or(QStringLiteral("<none>")).toStdString() + " / " + c.email.toStdString());
        EXPECT_EQ(accountInitials(c.name, c.email), c.expected);
    }
}

class AccountActionTest : public ::testing::Test {
protected:
    void SetUp() override {
        host.resize(760, 700);
        host.setPalette(theme::palette());
        PlatformServices services;
        // The same manual clock goes into the platform services here and into the action's options
        // in open(), so a test crosses a time limit with advance() instead of waiting for it.
        services.clock = &clock;
        new PlatformScope(services, host);
        new LanguageScope(language, host);
        auto* layout = new QVBoxLayout(&host);
        layout->setContentsMargins(0, 0, 0, 0);
        auto* stack = new QStackedWidget(&host);
        layout->addWidget(stack);
        navigator = new Navigator(stack);
    }
    void TearDown() override {
        // A coroutine still suspended at a gate is let run to its end here, while the service, the
        // clock and the widgets it may touch are still alive. A gate the test has already opened
        // is simply opened again.
        for (const auto& gate : {service.loadGate, service.signOutGate}) {
            if (gate) gate->open();
        }
        drainEvents();
    }

    // A home page with the account button in it, under an account scope.
    AccountAction& open(AccountAction::Options options = {}, bool withService = true) {
        // The options came by value, so the clock is set on this call's copy and the caller's
        // object stays as it was.
        options.clock = &clock;
        auto* home = new QWidget;
        // The scope belongs to this home page and not to the host, so one test can open a page
        // with the service and then another without it.
        new QuorvelAccountScope(withService ? &service : nullptr, nullptr, *home);
        auto* column = new QVBoxLayout(home);
        auto* action = new AccountAction(std::move(options));
        column->addWidget(action, 0, Qt::AlignRight | Qt::AlignTop);
        column->addStretch(1);
        navigator->setHome(home);
        host.show();
        // With no load gate set, the first load has ended when this returns, so tests read the
        // status right after open(). With a closed gate it is still running.
        drainEvents();
        return *action;
    }
    // The confirmation on screen (answered ones wait for their deletion).
    ConfirmDialog* confirmation() {
        for (ConfirmDialog* dialog : host.findChildren<ConfirmDialog*>()) {
            if (dialog->isVisible()) return dialog;
        }
        // Also the answer while the dialog has not come up yet, so callers drain events after
        // signOut() before they ask.
        return nullptr;
    }
    // Null means the menu in its present state has no such entry, and the tests use that as a
    // check of the state. The entry is looked up again at each use instead of being kept across
    // state changes.
    QAction* entry(AccountAction& action, const char* name) {
        return action.menu()->findChild<QAction*>(QString::fromLatin1(name));
    }

    // The order of these members matters: they are destroyed from last to first, so the host and
    // its widgets go before the service, the language controller and the clock that they point to.
    ManualClock clock;
    QTemporaryDir languageRoot;
    // Reads the path of languageRoot, which therefore has to be declared before it. The Spanish
    // locale is what the literal texts in the tests rely on.
    LanguageController language{languageRoot.path(), QLocale(QLocale::Spanish)};
    ScriptedAccountService service;
    QWidget host;
    Navigator* navigator = nullptr;
};

TEST_F(AccountActionTest, BadgeShowsPhotoElseInitialsElseIcon) {
    service.current = ana();
    AccountAction& action = open();
    EXPECT_EQ(action.badge(), AccountAction::Badge::initials);
    EXPECT_EQ(action.statusText(), QStringLiteral("Conectado como Ana María López"));
    EXPECT_EQ(action.badgeButton()->toolTip(), QStringLiteral("Mi cuenta"));

    // The account's own photo replaces the initials; undecodable bytes leave them.
    QuorvelAccount withPhoto = ana();
    // The initials must hold through a photo that arrives but cannot be decoded, so the first
    // bytes given for this path are not a picture.
    withPhoto.avatarPath = QStringLiteral("u1/avatar.jpg");
    service.photo = QByteArray("not an image");
    service.current = withPhoto;
    emit service.accountChanges(withPhoto);
    drainEvents();
    EXPECT_EQ(action.badge(), AccountAction::Badge::initials);
    service.photo = pngBytes();
    // The account and its path are the same as before and only the bytes differ. Going through
    // signed-out first makes the next signal a real change of account instead of a repeat.
    emit service.accountChanges(std::nullopt);
    emit service.accountChanges(withPhoto);
    // The photo may need several turns of the event loop, so this polls for up to 3000 ms instead
    // of counting on a single drain.
    ASSERT_TRUE(waitUntil([&action] { return action.badge() == AccountAction::Badge::photo; }, 3000));

    // The member is cleared as well as the signal sent, so a load started by the signal would
    // agree with it.
    service.current.reset();
    emit service.accountChanges(std::nullopt);
    drainEvents();
    EXPECT_EQ(action.badge(), AccountAction::Badge::icon);
    EXPECT_EQ(action.statusText(), QStringLiteral("Sin iniciar sesión"));
}

TEST_F(AccountActionTest, ALoadPastFifteenSecondsOffersRetryAndItsLateAnswerIsIgnored) {
    // Set before open(), which starts the first load. From here the load has been counted but
    // cannot answer until the gate opens.
    service.loadGate = std::make_shared<Gate>();
    AccountAction& action = open();
    EXPECT_TRUE(action.isLoading());
    EXPECT_EQ(action.statusText(), QStringLiteral("Comprobando sesión…"));
    EXPECT_NE(entry(action, "account_loading"), nullptr);
    // Opening the menu while the first load runs starts no second one.
    action.toggleMenu();
    drainEvents();
    EXPECT_EQ(service.loads, 1);
    // Advancing by exactly the limit is enough: the load counts as timed out at the limit itself,
    // not one tick after it.
    clock.advance(AccountAction::kLoadLimit);
    drainEvents();
    EXPECT_FALSE(action.isLoading());
    EXPECT_TRUE(action.checkFailed());
    EXPECT_EQ(action.statusText(), QStringLiteral("No se pudo comprobar la sesión"));
    ASSERT_NE(entry(action, "account_retry"), nullptr);
    // The late answer of the timed-out load changes nothing.
    service.current = ana();
    // `current` was set just before, so the held load now returns a real account. If the action
    // still listened to it, account() would hold a value below.
    service.loadGate->open();
    drainEvents();
    EXPECT_TRUE(action.checkFailed());
    EXPECT_FALSE(action.account().has_value());
    // Retry loads again.
    entry(action, "account_retry")->trigger();
    // The gate is still set but already open, so the second load passes it and answers with the
    // account.
    ASSERT_TRUE(waitUntil([&action] { return action.account().has_value(); }, 3000));
    EXPECT_FALSE(action.checkFailed());
}

TEST_F(AccountActionTest, LoadOutcomes) {
    // A revoked session counts as signed out, without an error.
    service.loadFailure = QuorvelAccountErrorCode::signedOut;
    // This reference is used only until the next open(), which puts another home page in the place
    // of the one holding this button.
    AccountAction& signedOut = open();
    EXPECT_FALSE(signedOut.checkFailed());
    EXPECT_EQ(signedOut.statusText(), QStringLiteral("Sin iniciar sesión"));
    EXPECT_NE(entry(signedOut, "account_sign_in"), nullptr);
    // Without a service every load ends in the failed check.
    AccountAction& without = open({}, false);
    without.toggleMenu();
    EXPECT_EQ(without.statusText(), QStringLiteral("No se pudo comprobar la sesión"));
    // Closes the popup opened above, so that it is not still on screen when the fixture is torn
    // down.
    without.menu()->close();
}

TEST_F(AccountActionTest, SignOutAsksLeavesFirstAndReportsItsOutcome) {
    service.current = ana();
    QStringList& events = service.events;
    AccountAction::Options options;
    // A coroutine lambda reads its captures through the closure object, so the closure has to
    // outlive the call; the action keeps its own copy in its options. The captured list belongs to
    // the fixture and outlives both.
    options.beforeLeave = [&events]() -> QCoro::Task<void> {
        events << QStringLiteral("beforeLeave");
        co_return;
    };
    AccountAction& action = open(options);
    ASSERT_TRUE(action.account().has_value());
    ASSERT_NE(entry(action, "account_sign_out"), nullptr);

    // Cancelled: nothing happens.
    auto cancelled = action.signOut();
    // The task is kept in a variable and not run to its end, because it waits for an answer that
    // this same thread gives further down.
    drainEvents();
    ConfirmDialog* asking = confirmation();
    ASSERT_NE(asking, nullptr);
    asking->cancelButton()->click();
    drainEvents();
    EXPECT_TRUE(events.isEmpty());
    EXPECT_TRUE(action.account().has_value());

    // A second sign-out on the same action: the cancelled one must leave nothing behind that
    // blocks it.
    auto confirmed = action.signOut();
    drainEvents();
    asking = confirmation();
    ASSERT_NE(asking, nullptr);
    EXPECT_EQ(asking->findChild<QLabel*>(QStringLiteral("dialog.text"))->text(),
              QStringLiteral("Se cerrará tu sesión de PDF QUORVEL en este dispositivo. Los PDF que ya están en tu "
                             "biblioteca local seguirán allí."));
    asking->confirmButton()->click();
    // The service logs "signOut" on entry, before it clears the account, so two events alone do
    // not mean the work is done. Waiting for isBusy() to end as well covers the rest.
    ASSERT_TRUE(waitUntil([&] { return events.size() == 2 && !action.isBusy(); }, 3000));
    EXPECT_EQ(events, (QStringList{QStringLiteral("beforeLeave"), QStringLiteral("signOut")}));
    EXPECT_FALSE(action.account().has_value());
    EXPECT_EQ(SnackBarHost::of(action.window()).currentText(), QStringLiteral("Sesión cerrada en este dispositivo."));
}

TEST_F(AccountActionTest, ASignOutPastTwentySecondsWhileTheAccountHoldsSaysSo) {
    service.current = ana();
    service.signOutGate = std::make_shared<Gate>();
    AccountAction& action = open();
    auto signingOut = action.signOut();
    drainEvents();
    ASSERT_NE(confirmation(), nullptr);
    confirmation()->confirmButton()->click();
    drainEvents();
    EXPECT_TRUE(action.isBusy());
    // While a sign-out runs the settings entry stays in the menu but is disabled, so the account
    // page cannot be opened halfway through.
    EXPECT_FALSE(entry(action, "account_settings")->isEnabled());
    // The limit ends the action's wait and not the service's call, which stays suspended at its
    // gate with the account still held.
    clock.advance(AccountAction::kSignOutLimit);
    drainEvents();
    EXPECT_FALSE(action.isBusy());
    EXPECT_EQ(SnackBarHost::of(action.window()).currentText(),
              QStringLiteral("El cierre de sesión está tardando. Podés volver a intentarlo."));
    // The sign-out completes later: the menu shows the signed-out state.
    service.signOutGate->open();
    // The service's coroutine resumes, clears the account and emits accountChanges, so the news
    // can still reach the menu although the wait was given up at the limit.
    drainEvents();
    EXPECT_FALSE(action.account().has_value());
    EXPECT_EQ(action.statusText(), QStringLiteral("Sin iniciar sesión"));
}

TEST_F(AccountActionTest, EntriesOpenTheAccountPageAndRunDocumentActions) {
    service.current = ana();
    AccountAction::Options options;
    options.onPrint = []() -> QCoro::Task<void> {
        throw std::runtime_error("printer gone");
        // Not reached, but its presence makes the lambda a coroutine: the exception is then stored
        // in the task and rethrown to whoever awaits it, instead of leaving the call itself.
        co_return;
    };
    AccountAction& action = open(options);
    action.toggleMenu();
    drainEvents();
    const QString folder = qEnvironmentVariable("QUORVEL_SCREENSHOT_DIR");
    if (!folder.isEmpty()) {
        action.menu()->grab().save(folder + QStringLiteral("/account-menu-es.png"));
        host.grab().save(folder + QStringLiteral("/account-badge-es.png"));
    }
    // The sign-out entry's words are in the error colour; the other entries are not.
    const QImage shown = action.menu()->grab().toImage();
    // Counts the red pixels of one entry's words. The geometry is in the menu's own coordinates,
    // so it matches the grabbed picture as long as a logical pixel is one image pixel. The result
    // is cut to the picture so that pixelColor() is not asked for a point outside it.
    const auto reddish = [this, &shown, &action](const char* name) {
        // The words only: past the icon column at the start of the entry.
        const QRect words = action.menu()->actionGeometry(entry(action, name)).adjusted(36, 0, 0, 0) & shown.rect();
        int count = 0;
        for (int y = words.top(); y <= words.bottom(); ++y)
            for (int x = words.left(); x <= words.right(); ++x) {
                const QColor colour = shown.pixelColor(x, y);
                // Red must be strong and both other channels weak: (200, 60, 60) counts, while
                // black fails on red and white fails on green and blue.
                if (colour.red() > 130 && colour.green() < 100 && colour.blue() < 100) ++count;
            }
        return count;
    };
    // The threshold leaves room for antialiased glyph edges, many of which are too pale to count.
    EXPECT_GT(reddish("account_sign_out"), 15);
    EXPECT_EQ(reddish("account_settings"), 0);
    EXPECT_EQ(reddish("account_print"), 0);
    // The options supply only onPrint; the WhatsApp entry is still listed but cannot be chosen.
    EXPECT_FALSE(entry(action, "account_whatsapp")->isEnabled());
    entry(action, "account_print")->trigger();
    drainEvents();
    // The user sees a general message, and the exception's own text, "printer gone", does not
    // appear in it.
    EXPECT_EQ(SnackBarHost::of(action.window()).currentText(),
              QStringLiteral("No se pudo completar la acción con este PDF."));

    entry(action, "account_settings")->trigger();
    drainEvents();
    auto* page = qobject_cast<QuorvelAccountPage*>(navigator->current());
    ASSERT_NE(page, nullptr);
    EXPECT_TRUE(page->state().showsSettings());
    // The options did not go through offerVaultPinChange(), so even the settings offer no PIN
    // change. The next test covers the other case.
    EXPECT_FALSE(page->state().offersPinChange());
    // Closing the page reloads the account.
    const int loadsBefore = service.loads;
    navigator->pop();
    ASSERT_TRUE(waitUntil([&] { return service.loads > loadsBefore && !action.isLoading(); }, 3000));
}

// The settings' PIN entry gives the account page's place to the Vault page, which the
// menu makes itself over its library, in its PIN-change mode and with nothing to move.
TEST_F(AccountActionTest, TheSettingsPinEntryOpensTheVaultPageForAPinChange) {
    QTemporaryDir runtime;
    // The environment is shared by the whole test process, so the earlier value is kept and put
    // back in the last step.
    const QByteArray savedRuntime = qgetenv("XDG_RUNTIME_DIR");
    qputenv("XDG_RUNTIME_DIR", runtime.path().toLocal8Bit());
    QTemporaryDir data;
    // A local of the test body, so it is destroyed before the fixture's host. A page that works
    // over it must therefore be deleted before the body ends, which the last steps see to.
    DocumentRepository library(data.filePath(QStringLiteral("library")), [](QString) -> QCoro::Task<void> { co_return; });
    runTask(library.load());
    service.current = ana();
    AccountAction::Options options;
    options.repository = &library;
    // Changes the options in place, after the repository is set and before open() copies them into
    // the action.
    offerVaultPinChange(options);
    AccountAction& action = open(options);

    // The account page (not the settings) offers no PIN change.
    entry(action, "account_page")->trigger();
    drainEvents();
    auto* page = qobject_cast<QuorvelAccountPage*>(navigator->current());
    ASSERT_NE(page, nullptr);
    EXPECT_FALSE(page->state().offersPinChange());
    // Back to the home page, so that the depth check further down counts from a single page.
    navigator->pop();
    drainEvents();

    entry(action, "account_settings")->trigger();
    drainEvents();
    // Looked up again, because the page found before was popped and may already be deleted.
    page = qobject_cast<QuorvelAccountPage*>(navigator->current());
    ASSERT_NE(page, nullptr);
    ASSERT_TRUE(page->state().offersPinChange());
    auto* pin = page->findChild<QPushButton*>(QStringLiteral("quorvel_change_vault_pin"));
    ASSERT_NE(pin, nullptr);
    ASSERT_TRUE(pin->isVisible());
    const QString folder = qEnvironmentVariable("QUORVEL_SCREENSHOT_DIR");
    if (!folder.isEmpty()) host.grab().save(folder + QStringLiteral("/account-settings-pin-es.png"));
    pin->click();
    VaultPage* vault = nullptr;
    // The condition also stores the page it finds, so `vault` is valid once the wait succeeds. It
    // stays null as long as another kind of page is on top.
    ASSERT_TRUE(waitUntil([&] { return (vault = qobject_cast<VaultPage*>(navigator->current())) != nullptr; }, 5000));
    EXPECT_TRUE(vault->controller().arguments().openPinChange);
    EXPECT_FALSE(vault->controller().arguments().hasInitialItem());
    // The home page and the Vault page make two. With the account page still underneath there
    // would be three.
    EXPECT_EQ(navigator->depth(), 2) << "the account page left before the Vault page came";
    EXPECT_EQ(navigator->currentName(), QStringLiteral("/vault"));

    // The Vault page works over this test's library and may still be loading: it must
    // be gone before the library is (popped pages are only deleted later).
    const QPointer<VaultPage> made(vault);
    navigator->popUntilFirst();
    ASSERT_TRUE(waitUntil([&] {
        // Qt holds back deleteLater() until control returns to a suitable event loop. Sending the
        // deferred deletions by hand makes the page go during the wait, and the QPointer then
        // turns null.
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        return made.isNull();
    }));
    drainEvents();
    qputenv("XDG_RUNTIME_DIR", savedRuntime);
}

}  // namespace
}  // namespace quorvel
