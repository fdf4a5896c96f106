// The Vault PIN change dialog over a real Vault with a scripted account change: the
// fields and their rules, the texts of every failure in three languages, closing when
// the Vault locks, and the note when an earlier change was the one completed.
#include <gtest/gtest.h>

#include <QCoroSignal>
#include <QAction>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTest>
#include <QVBoxLayout>
#include <memory>

#include "app/core/errors.h"
#include "app/l10n/language_controller.h"
#include "app/l10n/language_scope.h"
#include "app/ui/shell/theme.h"
#include "app/ui/vault/vault_pin_change_copy.h"
#include "app/ui/vault/vault_pin_change_dialog.h"
#include "app/vault/vault_exceptions.h"
#include "app/vault/vault_repository.h"
#include "tests/app/test_support.h"
#include "tests/app/ui/screenshot.h"
#include "tests/app/vault/vault_test_support.h"

namespace quorvel {
namespace {

using testing::drainEvents;
using testing::screenshot;
using testing::runTask;
using testing::waitUntil;


// A change as the account coordinator would run it, scripted by the test.
struct ScriptedChange {
    // The two PINs one start of the change was given, kept so a test can compare them with what
    // was typed.
    struct Call {
        QString current;
        QString next;
    };
    QList<Call> calls;
    // The test of currency the dialog handed over with the latest call. It is empty until a call
    // has come in, so tests wait for a recorded call before asking it.
    std::function<bool()> isCurrent;
    // Thrown in place of an outcome when set; null lets the change finish. It is read after the
    // gate and can be rethrown any number of times.
    std::exception_ptr failure;
    AccountVaultPinChangeOutcome outcome = AccountVaultPinChangeOutcome::changed;
    bool hold = false;
    // A held change waits until the gate is triggered.
    QAction gate;
    // The signal is not remembered: a trigger that comes before the coroutine awaits the gate is
    // lost and the change would stay held. Wait until the call is recorded first.
    void release() { gate.trigger(); }

    // The coroutine reaches this object through the closure's captured pointer, not through a copy
    // in its own frame. Both the ScriptedChange and the callable returned here must therefore
    // outlive a change that is still held.
    VaultPinChange function() {
        return [this](QString current, std::function<bool()> test, QString next,
                      VaultRepository*) -> QCoro::Task<AccountVaultPinChangeOutcome> {
            // Recorded before the hold, with no suspension in between. Once a test sees
            // calls.size() == 1 on a held change, the coroutine is already waiting at the gate and
            // release() will reach it.
            calls.append({current, next});
            isCurrent = test;
            if (hold) {
                auto waiting = qCoro(&gate, &QAction::triggered);
                co_await waiting;
            }
            if (failure) std::rethrow_exception(failure);
            co_return outcome;
        };
    }
};

class VaultPinChangeDialogTest : public ::testing::Test {
protected:
    // The Vault gets a PIN of four digits, which is what the tests rely on when they type 1234 as
    // the current PIN and expect a current field of length 4.
    void SetUp() override {
        open(QLocale(QLocale::Spanish));
        vault = std::shared_ptr<VaultRepository>(harness.created(QStringLiteral("1234")));
    }

    // A screen in `locale` for the dialog to open over.
    void open(const QLocale& locale) {
        // The old screen goes before its controller is replaced, because the LanguageScope made
        // for it was given a reference to that controller.
        host.reset();
        language = std::make_unique<LanguageController>(languageRoot.path(), locale);
        host = std::make_unique<QWidget>();
        host->setPalette(theme::palette());
        new LanguageScope(*language, *host);
    }

    // Starts the dialog the way the page does and returns it once it shows.
    VaultPinChangeDialog* show(VaultPinChange change, std::function<bool()> isCurrent = [] { return true; }) {
        // Emptied first, or the answer of an earlier dialog in the same test would end the waits
        // below and in the test at once.
        result.reset();
        // The lambda captures nothing and takes everything as parameters. Parameters are kept in
        // the coroutine's frame, while captures would live in the closure, a temporary that is
        // gone once this statement ends, long before the dialog answers. The task sits in a member
        // because show() returns while the coroutine is still suspended.
        asking = std::make_unique<QCoro::Task<void>>(
            [](VaultPinChangeDialogTest* test, VaultPinChange change, std::function<bool()> isCurrent) -> QCoro::Task<void> {
                auto showing = showVaultPinChangeDialog(test->host.get(), std::move(change), std::move(isCurrent), test->vault);
                // Set only when the dialog has given its answer, so an empty result means that it
                // is still open or was not yet refused.
                test->result = co_await showing;
            }(this, std::move(change), std::move(isCurrent)));
        VaultPinChangeDialog* dialog = nullptr;
        // Waits for either ending. Over a locked Vault no dialog appears and only the result
        // arrives; without that second condition the wait would run to its time limit.
        waitUntil([&] {
            dialog = host->findChild<VaultPinChangeDialog*>();
            return (dialog && dialog->isVisible()) || result.has_value();
        });
        // An earlier dialog, closed and waiting for its deferred delete, is not one shown
        // by this call.
        return dialog && dialog->isVisible() ? dialog : nullptr;
    }

    // setText does not ask a validator, so this can put in texts that typing would not produce. It
    // still cuts to maxLength, so the format has to be chosen before the fields are filled.
    static void fill(VaultPinChangeDialog& dialog, const QString& current, const QString& next, const QString& repeat) {
        dialog.currentField()->setText(current);
        dialog.newField()->setText(next);
        dialog.repeatField()->setText(repeat);
    }

    // Expected texts come from the same table the dialog is meant to use, so a comparison with
    // es() checks which key was chosen and not the wording.
    QString es(const char* key) const { return VaultPinChangeCopy::forLocale(QLocale(QLocale::Spanish), key); }

    // Members are destroyed from the last to the first: the task, then the Vault pointer, the
    // host, the controller it refers to, and the folder that controller was given.
    QTemporaryDir languageRoot;
    testing::VaultHarness harness;
    std::unique_ptr<LanguageController> language;
    std::unique_ptr<QWidget> host;
    std::shared_ptr<VaultRepository> vault;
    // Empty while a dialog is open, false when it was refused, cancelled or closed by a lock, true
    // when a change was completed.
    std::optional<bool> result;
    std::unique_ptr<QCoro::Task<void>> asking;
};

TEST_F(VaultPinChangeDialogTest, TheFieldsFollowTheCurrentAndTheChosenFormat) {
    ScriptedChange change;
    VaultPinChangeDialog* dialog = show(change.function());
    ASSERT_NE(dialog, nullptr);
    EXPECT_EQ(dialog->windowTitle(), es("title"));
    screenshot(*dialog, QStringLiteral("vault_pin_change_es_form"));

    // The current field is shaped for the Vault's 4 digits; the new type starts at 6.
    EXPECT_EQ(dialog->currentField()->maxLength(), 4);
    EXPECT_EQ(dialog->currentField()->echoMode(), QLineEdit::Password);
    EXPECT_EQ(dialog->newFormat(), VaultPinFormat::digits6);
    EXPECT_EQ(dialog->formatSelector()->currentText(), es("six"));
    EXPECT_EQ(dialog->newField()->maxLength(), 6);
    EXPECT_TRUE(dialog->ruleLabel()->isHidden());
    // Typed key by key, so each letter is refused on its own and the digits around it stay: five
    // digits, one short of the six allowed.
    QTest::keyClicks(dialog->newField(), QStringLiteral("1a2b3c4d5"));
    EXPECT_EQ(dialog->newField()->text(), QStringLiteral("12345"));

    // Eight letters and digits: the rule shows, new and repeat are emptied and take letters.
    dialog->repeatField()->setText(QStringLiteral("12345"));
    dialog->formatSelector()->setCurrentIndex(2);
    // setCurrentIndex alone does not send activated, which Qt keeps for a choice made by the user,
    // so the test sends it to act as one.
    emit dialog->formatSelector()->activated(2);
    EXPECT_EQ(dialog->newFormat(), VaultPinFormat::alphanumeric8);
    EXPECT_FALSE(dialog->ruleLabel()->isHidden());
    EXPECT_TRUE(dialog->newField()->text().isEmpty());
    EXPECT_TRUE(dialog->repeatField()->text().isEmpty());
    // The hyphen and the underscore are refused, which leaves Ab1cD2eF3. That is nine characters,
    // and the last 3 no longer fits into eight.
    QTest::keyClicks(dialog->newField(), QStringLiteral("Ab-1_cD2eF3"));
    EXPECT_EQ(dialog->newField()->text(), QStringLiteral("Ab1cD2eF"));
    // The current field still takes digits only, although the new type now takes letters: it
    // follows the Vault's PIN, not the selector. The x is refused and the 5 is over the length of
    // four.
    QTest::keyClicks(dialog->currentField(), QStringLiteral("12x345"));
    EXPECT_EQ(dialog->currentField()->text(), QStringLiteral("1234"));
    screenshot(*dialog, QStringLiteral("vault_pin_change_es_eight"));

    dialog->cancelButton()->click();
    ASSERT_TRUE(waitUntil([&] { return result.has_value(); }));
    EXPECT_FALSE(*result);
    EXPECT_TRUE(change.calls.isEmpty());
}

TEST_F(VaultPinChangeDialogTest, SaveRefusesFieldsThatBreakTheRules) {
    ScriptedChange change;
    VaultPinChangeDialog* dialog = show(change.function());
    ASSERT_NE(dialog, nullptr);
    struct Case {
        VaultPinFormat format;
        const char* current;
        const char* next;
        const char* repeat;
        const char* currentError;
        const char* newError;
        const char* repeatError;
    };
    // A null key means that field must show no error. The three refused eight-character PINs each
    // lack one thing: a capital, a small letter, a digit. The last row expects two errors at once,
    // so the check does not stop at the first bad field.
    const Case cases[] = {
        {VaultPinFormat::digits6, "12", "246810", "246810", "invalidCurrent", nullptr, nullptr},
        {VaultPinFormat::digits6, "1234", "24681", "24681", nullptr, "invalidNew", nullptr},
        {VaultPinFormat::digits6, "1234", "246810", "246811", nullptr, nullptr, "mismatch"},
        {VaultPinFormat::digits4, "1234", "1234", "1234", nullptr, "same", nullptr},
        {VaultPinFormat::alphanumeric8, "1234", "abcd1234", "abcd1234", nullptr, "invalidNew", nullptr},
        {VaultPinFormat::alphanumeric8, "1234", "ABCD1234", "ABCD1234", nullptr, "invalidNew", nullptr},
        {VaultPinFormat::alphanumeric8, "1234", "Abcdefgh", "Abcdefgh", nullptr, "invalidNew", nullptr},
        {VaultPinFormat::alphanumeric8, "", "Abcd1234", "", "invalidCurrent", nullptr, "mismatch"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.current) + " / " + c.next + " / " + c.repeat);
        // The format comes first because it sets the length of the new fields: with six digits
        // still chosen, abcd1234 would be cut to abcd12 on filling.
        dialog->selectNewFormat(c.format);
        fill(*dialog, QString::fromLatin1(c.current), QString::fromLatin1(c.next), QString::fromLatin1(c.repeat));
        // Awaiting save() directly means the labels are settled when they are read. A click on the
        // button only starts it, which is why the end of this test has to wait.
        runTask(dialog->save());
        const auto expectError = [&](QLineEdit* field, const char* key) {
            QLabel* label = dialog->fieldError(field);
            // The same dialog serves every case, so this also shows that an error from the case
            // before is hidden again: invalidCurrent from the first row must be gone in the
            // second.
            EXPECT_EQ(label->isVisible(), key != nullptr);
            if (key) {
                EXPECT_EQ(label->text(), es(key));
            }
        };
        expectError(dialog->currentField(), c.currentError);
        expectError(dialog->newField(), c.newError);
        expectError(dialog->repeatField(), c.repeatError);
    }
    screenshot(*dialog, QStringLiteral("vault_pin_change_es_refused"));
    // None of the eight refused cases may have reached the account change.
    EXPECT_TRUE(change.calls.isEmpty());

    // Valid fields start the change with the typed PINs.
    dialog->selectNewFormat(VaultPinFormat::alphanumeric8);
    fill(*dialog, QStringLiteral("1234"), QStringLiteral("Abcd1234"), QStringLiteral("Abcd1234"));
    dialog->saveButton()->click();
    ASSERT_TRUE(waitUntil([&] { return result.has_value(); }));
    EXPECT_TRUE(*result);
    ASSERT_EQ(change.calls.size(), 1);
    EXPECT_EQ(change.calls[0].current, QStringLiteral("1234"));
    EXPECT_EQ(change.calls[0].next, QStringLiteral("Abcd1234"));
}

TEST_F(VaultPinChangeDialogTest, EveryFailureHasItsTextInEachLanguageAndTheDialogStaysOpen) {
    using F = AccountVaultPinChangeFailure;
    // Exception pointers let unrelated types share one table. Several failures share a text on
    // purpose of the check: a pending change reads as unconfirmed, and whatever has no text of its
    // own, even a plain runtime_error, reads as failed.
    const std::pair<std::exception_ptr, const char*> table[] = {
        {std::make_exception_ptr(VaultWrongPinException()), "wrong"},
        {std::make_exception_ptr(VaultPinLockedException()), "locked"},
        {std::make_exception_ptr(VaultPinChangePendingException()), "unconfirmed"},
        {std::make_exception_ptr(AccountVaultPinChangeException(F::backendUnavailable)), "backend"},
        {std::make_exception_ptr(AccountVaultPinChangeException(F::credentialUnavailable)), "credential"},
        {std::make_exception_ptr(AccountVaultPinChangeException(F::changedElsewhere)), "elsewhere"},
        {std::make_exception_ptr(AccountVaultPinChangeException(F::unconfirmed)), "unconfirmed"},
        {std::make_exception_ptr(AccountVaultPinChangeException(F::signedOut)), "failed"},
        {std::make_exception_ptr(AccountVaultPinChangeException(F::differentVault)), "failed"},
        {std::make_exception_ptr(VaultStorageException()), "failed"},
        {std::make_exception_ptr(std::runtime_error("x")), "failed"},
    };
    for (const char* name : {"es", "en", "pt"}) {
        const QLocale locale{QString::fromLatin1(name)};
        SCOPED_TRACE(name);
        // Each language gets a fresh screen, so the dialog is built in that language from the
        // start instead of being switched while open.
        open(locale);
        ScriptedChange change;
        VaultPinChangeDialog* dialog = show(change.function());
        ASSERT_NE(dialog, nullptr);
        EXPECT_EQ(dialog->windowTitle(), VaultPinChangeCopy::forLocale(locale, "title"));
        EXPECT_EQ(dialog->saveButton()->text(), VaultPinChangeCopy::forLocale(locale, "save"));
        screenshot(*dialog, QStringLiteral("vault_pin_change_%1_form").arg(QString::fromLatin1(name)));
        for (const auto& [failure, key] : table) {
            SCOPED_TRACE(key);
            change.failure = failure;
            // Filled again each round, so that save() passes the field rules whatever the failure
            // before left in the fields.
            fill(*dialog, QStringLiteral("1234"), QStringLiteral("246810"), QStringLiteral("246810"));
            runTask(dialog->save());
            EXPECT_TRUE(dialog->errorLabel()->isVisible());
            EXPECT_EQ(dialog->errorLabel()->text(), VaultPinChangeCopy::forLocale(locale, key));
            // Back to idle after the failure; a dialog still busy would turn away the next round's
            // save.
            EXPECT_FALSE(dialog->busy());
            EXPECT_TRUE(dialog->saveButton()->isEnabled());
            EXPECT_TRUE(dialog->isVisible());
        }
        screenshot(*dialog, QStringLiteral("vault_pin_change_%1_failed").arg(QString::fromLatin1(name)));
        // One call per row, eleven in all: no failure keeps the next attempt from being made.
        EXPECT_EQ(change.calls.size(), qsizetype(std::size(table)));
        dialog->reject();
        // The dialog has to end within this round, because the ScriptedChange behind its callable
        // goes out of scope with it.
        ASSERT_TRUE(waitUntil([&] { return result.has_value(); }));
        EXPECT_FALSE(*result);
    }
    // The texts themselves, once per language; any other language reads Spanish.
    EXPECT_EQ(es("wrong"), QStringLiteral("El PIN actual no es correcto."));
    EXPECT_EQ(VaultPinChangeCopy::forLocale(QLocale(QLocale::English), "elsewhere"),
              QStringLiteral("The PIN changed on another device. Reopen the Vault and use the current PIN."));
    EXPECT_EQ(VaultPinChangeCopy::forLocale(QLocale(QLocale::Portuguese, QLocale::Portugal), "title"),
              QStringLiteral("Alterar PIN do Cofre"));
    EXPECT_EQ(VaultPinChangeCopy::forLocale(QLocale(QLocale::French), "saving"), QStringLiteral("Confirmando el cambio…"));
    // An unknown key comes back unchanged, so a text that is absent shows as its key and not as a
    // blank.
    EXPECT_EQ(VaultPinChangeCopy::forLocale(QLocale(QLocale::English), "noSuchKey"), QStringLiteral("noSuchKey"));
}

TEST_F(VaultPinChangeDialogTest, WhileAChangeRunsNothingElseStartsAndEscapeDoesNothing) {
    ScriptedChange change;
    change.hold = true;
    VaultPinChangeDialog* dialog = show(change.function());
    ASSERT_NE(dialog, nullptr);
    fill(*dialog, QStringLiteral("1234"), QStringLiteral("246810"), QStringLiteral("246810"));
    dialog->saveButton()->click();
    // From here the change is waiting at the gate, so the busy state can be inspected for as long
    // as needed and release() is not lost.
    ASSERT_TRUE(waitUntil([&] { return change.calls.size() == 1; }));
    EXPECT_TRUE(dialog->busy());
    EXPECT_TRUE(dialog->progress()->isVisible());
    EXPECT_FALSE(dialog->saveButton()->isEnabled());
    EXPECT_FALSE(dialog->cancelButton()->isEnabled());
    EXPECT_FALSE(dialog->formatSelector()->isEnabled());
    EXPECT_TRUE(change.isCurrent());
    screenshot(*dialog, QStringLiteral("vault_pin_change_es_busy"));
    // QDialog turns Escape into reject() by default; during a change that must not close the
    // dialog.
    QTest::keyClick(dialog, Qt::Key_Escape);
    // This second save has to return by itself while the first is still held; if it joined or
    // queued behind the first, runTask would have nothing to end it.
    runTask(dialog->save());
    // Lets a close or a second start that was only queued come through before the checks that
    // neither happened.
    drainEvents();
    EXPECT_TRUE(dialog->isVisible());
    EXPECT_EQ(change.calls.size(), 1);
    change.release();
    ASSERT_TRUE(waitUntil([&] { return result.has_value(); }));
    EXPECT_TRUE(*result);
}

TEST_F(VaultPinChangeDialogTest, LockingTheVaultClosesTheDialogAndClearsThePins) {
    for (const bool duringChange : {false, true}) {
        SCOPED_TRACE(duringChange ? "during a change" : "while open");
        // The first round leaves the Vault locked, and over a locked Vault the dialog would not
        // show, so the second round unlocks it again.
        if (!vault->isUnlocked()) {
            ASSERT_EQ(runTask(vault->unlock(QStringLiteral("1234"))).status, VaultUnlockStatus::success);
        }
        ScriptedChange change;
        change.hold = duringChange;
        VaultPinChangeDialog* dialog = show(change.function());
        ASSERT_NE(dialog, nullptr);
        // A guarded pointer, since the lock may already delete the dialog and its fields. A field
        // that is gone counts as cleared.
        QPointer<QLineEdit> current = dialog->currentField();
        fill(*dialog, QStringLiteral("1234"), QStringLiteral("246810"), QStringLiteral("246810"));
        if (duringChange) {
            dialog->saveButton()->click();
            ASSERT_TRUE(waitUntil([&] { return change.calls.size() == 1; }));
        }
        // No events run between the lock and the check below, so the PINs must be gone by the time
        // lock() returns.
        vault->lock();
        EXPECT_TRUE(!current || current->text().isEmpty());
        if (duringChange) {
            // The running change can see at once that it is out of date, before the dialog's own
            // answer arrives.
            EXPECT_FALSE(change.isCurrent());
            change.release();
        }
        ASSERT_TRUE(waitUntil([&] { return result.has_value(); }));
        // In the second round the released change still returns changed, yet the answer is false:
        // the lock decides, not the late outcome.
        EXPECT_FALSE(*result);
    }
}

TEST_F(VaultPinChangeDialogTest, AnEarlierCompletedChangeIsToldApartFromTheTypedOne) {
    for (const char* name : {"es", "en", "pt"}) {
        const QLocale locale{QString::fromLatin1(name)};
        SCOPED_TRACE(name);
        open(locale);
        ScriptedChange change;
        change.outcome = AccountVaultPinChangeOutcome::earlierChangeCompleted;
        VaultPinChangeDialog* dialog = show(change.function());
        ASSERT_NE(dialog, nullptr);
        fill(*dialog, QStringLiteral("1234"), QStringLiteral("246810"), QStringLiteral("246810"));
        // save() ends here without closing the dialog, unlike a change of the typed PIN, so that
        // the note can be read.
        runTask(dialog->save());
        // Still open, the typed PINs gone, the note said, only Close left.
        EXPECT_TRUE(dialog->isVisible());
        EXPECT_TRUE(dialog->noticeLabel()->isVisible());
        EXPECT_EQ(dialog->noticeLabel()->text(), VaultPinChangeCopy::forLocale(locale, "earlierChangeCompleted"));
        EXPECT_TRUE(dialog->currentField()->text().isEmpty());
        EXPECT_TRUE(dialog->newField()->text().isEmpty());
        EXPECT_FALSE(dialog->cancelButton()->isVisible());
        EXPECT_EQ(dialog->saveButton()->text(), VaultPinChangeCopy::forLocale(locale, "close"));
        screenshot(*dialog, QStringLiteral("vault_pin_change_%1_earlier").arg(QString::fromLatin1(name)));
        // The same button that saved now closes. If it started another save, the emptied fields
        // would be refused and the wait below would fail.
        dialog->saveButton()->click();
        ASSERT_TRUE(waitUntil([&] { return result.has_value(); }));
        // True, as for an ordinary completed change; the caller's answer does not tell the two
        // apart, only the note does.
        EXPECT_TRUE(*result);
    }
}

TEST_F(VaultPinChangeDialogTest, WithoutAnAccountOrAnOpenVaultNothingChanges) {
    // No account service: Save says so and starts nothing.
    VaultPinChangeDialog* dialog = show({});
    ASSERT_NE(dialog, nullptr);
    fill(*dialog, QStringLiteral("1234"), QStringLiteral("246810"), QStringLiteral("246810"));
    // An empty callable is noticed before it is called: the dialog shows a text of its own for
    // this and does not go busy.
    runTask(dialog->save());
    EXPECT_EQ(dialog->errorLabel()->text(), es("unavailable"));
    EXPECT_FALSE(dialog->busy());
    dialog->reject();
    ASSERT_TRUE(waitUntil([&] { return result.has_value(); }));

    // Not shown at all over a locked Vault or a caller that is no longer current.
    ScriptedChange change;
    EXPECT_EQ(show(change.function(), [] { return false; }), nullptr);
    // False and not empty, which shows that the call ended with a refusal and is not still waiting
    // to show something.
    EXPECT_EQ(result, std::optional<bool>(false));
    vault->lock();
    EXPECT_EQ(show(change.function()), nullptr);
    EXPECT_EQ(result, std::optional<bool>(false));

    // A Vault of six digits shapes the current field for six.
    testing::VaultHarness six;
    // Replaces the fixture's locked Vault, so the next show() has an open one with a longer PIN to
    // read the length from.
    vault = std::shared_ptr<VaultRepository>(six.created(QStringLiteral("123456")));
    dialog = show(change.function());
    ASSERT_NE(dialog, nullptr);
    EXPECT_EQ(dialog->currentField()->maxLength(), 6);
    dialog->reject();
    ASSERT_TRUE(waitUntil([&] { return result.has_value(); }));
}

}  // namespace
}  // namespace quorvel
