// The question for the account Vault's PIN during a merge: what the field lets
// through, which answers Continue takes, cancelling, and its texts in three languages.
#include <gtest/gtest.h>

#include <QApplication>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTest>

#include "app/l10n/app_strings.h"
#include "app/l10n/language_controller.h"
#include "app/l10n/language_scope.h"
#include "app/ui/shell/theme.h"
#include "app/ui/vault/vault_original_pin_dialog.h"
#include "tests/app/test_support.h"
#include "tests/app/ui/screenshot.h"

namespace quorvel {
namespace {

using testing::drainEvents;
using testing::screenshot;
using testing::waitUntil;


// Each test starts the PIN question through ask, which runs askOriginalAccountPin in a stored
// coroutine and waits until its dialog is on screen. The test then types, clicks or presses Enter
// in that dialog, and the coroutine writes the result into the Asked it was given. The Asked and
// the host widget are passed by address, so both must outlive an unanswered question.
struct Asked {
    // The outer optional is empty while the question is open; once it is answered, the inner one
    // holds the PIN, or nothing after a cancel.
    std::optional<std::optional<QString>> answer;
    std::unique_ptr<QCoro::Task<void>> task;
    VaultOriginalPinDialog* dialog = nullptr;
};

void ask(QWidget& host, Asked& asked) {
    asked.answer.reset();
    // The lambda captures nothing and takes pointers, because a coroutine copies its parameters
    // into its frame, while captures would die with this temporary lambda at the end of the
    // statement.
    asked.task = std::make_unique<QCoro::Task<void>>([](QWidget* parent, Asked* into) -> QCoro::Task<void> {
        auto asking = askOriginalAccountPin(parent);
        into->answer = co_await asking;
    }(&host, &asked));
    waitUntil([&] {
        asked.dialog = host.findChild<VaultOriginalPinDialog*>();
        return asked.dialog && asked.dialog->isVisible();
    });
}

TEST(VaultOriginalPinDialogTest, ContinueTakesOnlyAPinOfOneOfTheThreeFormats) {
    QTemporaryDir root;
    LanguageController language(root.path(), QLocale(QLocale::Spanish));
    QWidget host;
    new LanguageScope(language, host);
    Asked asked;
    ask(host, asked);
    ASSERT_NE(asked.dialog, nullptr);
    QLineEdit* field = asked.dialog->field();
    EXPECT_EQ(field->echoMode(), QLineEdit::Password);
    EXPECT_TRUE(field->hasFocus() || QApplication::focusWidget() == field || !asked.dialog->isActiveWindow());
    // Only ASCII letters and digits, at most eight.
    QTest::keyClicks(field, QStringLiteral("ab-1 2.3C4d5e6"));
    // The hyphen, the space and the dot take up no room: a, b, 1, 2, 3, C, 4 and d make eight, so
    // 5, e and 6 are ignored.
    EXPECT_EQ(field->text(), QStringLiteral("ab123C4d"));

    // Lengths 3, 5 and 7 fall between the accepted 4, 6 and 8; abcd has a fitting length, but a
    // PIN of four must be digits.
    for (const char* refused : {"123", "12345", "1234567", "abcd", "Abcd123"}) {
        SCOPED_TRACE(refused);
        field->setText(QString::fromLatin1(refused));
        asked.dialog->continueButton()->click();
        drainEvents();
        EXPECT_FALSE(asked.answer.has_value());
        EXPECT_TRUE(asked.dialog->isVisible());
    }
    field->setText(QStringLiteral("246810"));
    screenshot(*asked.dialog, QStringLiteral("vault_original_pin_es"));
    asked.dialog->continueButton()->click();
    ASSERT_TRUE(waitUntil([&] { return asked.answer.has_value(); }));
    EXPECT_EQ(*asked.answer, std::optional<QString>(QStringLiteral("246810")));

    // Eight letters and digits, by Enter; then a cancelled question.
    for (const char* accepted : {"abcd1234", "4321"}) {
        ask(host, asked);
        QTest::keyClicks(asked.dialog->field(), QString::fromLatin1(accepted));
        QTest::keyClick(asked.dialog->field(), Qt::Key_Return);
        ASSERT_TRUE(waitUntil([&] { return asked.answer.has_value(); }));
        EXPECT_EQ(*asked.answer, std::optional<QString>(QString::fromLatin1(accepted)));
    }
    ask(host, asked);
    // QPointer turns null if the field is deleted with its dialog, so the last check accepts
    // either a destroyed field or an emptied one.
    QPointer<QLineEdit> typed = asked.dialog->field();
    typed->setText(QStringLiteral("1234"));
    asked.dialog->cancelButton()->click();
    ASSERT_TRUE(waitUntil([&] { return asked.answer.has_value(); }));
    EXPECT_EQ(*asked.answer, std::nullopt);
    EXPECT_TRUE(!typed || typed->text().isEmpty());
}

TEST(VaultOriginalPinDialogTest, SpeaksTheScreensLanguage) {
    QTemporaryDir root;
    for (const char* name : {"es", "en", "pt"}) {
        SCOPED_TRACE(name);
        LanguageController language(root.path(), QLocale(QString::fromLatin1(name)));
        QWidget host;
        host.setPalette(theme::palette());
        new LanguageScope(language, host);
        Asked asked;
        ask(host, asked);
        ASSERT_NE(asked.dialog, nullptr);
        EXPECT_EQ(asked.dialog->windowTitle(), quorvel::tr(&host, "vault.accountMergeTitle"));
        EXPECT_EQ(asked.dialog->continueButton()->text(), quorvel::tr(&host, "vault.continue"));
        EXPECT_EQ(asked.dialog->field()->accessibleName(), quorvel::tr(&host, "vault.accountMergeOriginalPin"));
        asked.dialog->field()->setText(QStringLiteral("1234"));
        screenshot(*asked.dialog, QStringLiteral("vault_original_pin_%1").arg(QString::fromLatin1(name)));
        // Ends the question before this round's Asked and host are destroyed, since the coroutine
        // still has to write its answer.
        asked.dialog->reject();
        ASSERT_TRUE(waitUntil([&] { return asked.answer.has_value(); }));
    }
    // The checks above compare with a lookup of the same key and would also hold if both sides
    // gave a wrong text; this literal pins one real translation.
    EXPECT_EQ(AppStrings(QLocale(QLocale::English)).t("vault.accountMergeTitle"),
              QStringLiteral("Merge with your account's Vault"));
}

}  // namespace
}  // namespace quorvel
