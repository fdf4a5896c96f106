// The print layout dialog: the card layout only for two pages, the choice returned
// on Continue, nothing on Cancel, Escape or when its screen closes; in each language.
// With $QUORVEL_SCREENSHOT_DIR set (scripts/screenshots/print_layout.sh) the dialog
// is saved as PNG files for people to look at.
#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QDialog>
#include <QLabel>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QTemporaryDir>
#include <QTest>

#include "../test_support.h"
#include "app/l10n/language_controller.h"
#include "app/l10n/language_scope.h"
#include "app/ui/shell/pdf_print_layout_dialog.h"

namespace quorvel {
namespace {

using testing::runTask;

// Finds the open print dialog among the host's children by its object name, or gives null when
// there is none. The tests start choosePdfPrintLayout and keep its task, find the dialog, which
// exists before the task is awaited, press its controls, and then run the task to read the choice.
// Between two choices on the same host they drain events, so that an answered dialog is gone
// before the next lookup.
QDialog* layoutDialog(QWidget& host) { return host.findChild<QDialog*>(QString::fromLatin1(kPrintLayoutDialog)); }

// A null dialog gives a null control instead of a crash. The default type covers options and push
// buttons alike; another type is named where a label or a push button is needed.
template <typename Widget = QAbstractButton>
Widget* control(QWidget* dialog, const char* name) {
    return dialog ? dialog->findChild<Widget*>(QString::fromLatin1(name)) : nullptr;
}

TEST(PdfPrintLayoutDialog, OffersTheCardLayoutForExactlyTwoPages) {
    for (int pages : {0, 1, 2, 3}) {
        SCOPED_TRACE(pages);
        QWidget host;
        // The task is kept while the test works on the dialog and is awaited after the click,
        // which is what supplies its result.
        auto choosing = choosePdfPrintLayout(&host, pages);
        QDialog* dialog = layoutDialog(host);
        ASSERT_NE(dialog, nullptr);
        EXPECT_TRUE(dialog->isVisible());
        EXPECT_EQ(dialog->width(), 390);
        ASSERT_NE(control(dialog, kPrintLayoutOriginal), nullptr);
        EXPECT_TRUE(control(dialog, kPrintLayoutOriginal)->isChecked());
        // Compares presence with the page count in one check: the card option must exist for 2 and
        // be missing for 0, 1 and 3.
        EXPECT_EQ(control(dialog, kPrintLayoutIdCard) != nullptr, pages == 2);
        EXPECT_TRUE(control(dialog, kPrintPortrait)->isChecked());
        control(dialog, kPrintLayoutContinue)->click();
        // Continue without touching anything returns the preselected values: the original layout,
        // with false standing for portrait.
        EXPECT_EQ(runTask(std::move(choosing)), (PdfPrintOptions{PdfPrintLayout::original, false}));
    }
}

TEST(PdfPrintLayoutDialog, ReturnsTheChoiceOrNothing) {
    QWidget host;
    {
        auto choosing = choosePdfPrintLayout(&host, 2);
        QDialog* dialog = layoutDialog(host);
        ASSERT_NE(dialog, nullptr);
        control(dialog, kPrintLayoutIdCard)->click();
        control(dialog, kPrintLandscape)->click();
        // Each option holds its own "check" label, so the lookup starts from the option and not
        // from the dialog, where two labels share that name.
        EXPECT_TRUE(control<QLabel>(control(dialog, kPrintLayoutIdCard), "check")->isVisibleTo(dialog));
        EXPECT_FALSE(control<QLabel>(control(dialog, kPrintLayoutOriginal), "check")->isVisibleTo(dialog));
        EXPECT_FALSE(control(dialog, kPrintLayoutOriginal)->isChecked()) << "one layout at a time";
        EXPECT_FALSE(control(dialog, kPrintPortrait)->isChecked());
        control(dialog, kPrintLayoutContinue)->click();
        // Both clicks come back together: the card layout, and true for landscape.
        EXPECT_EQ(runTask(std::move(choosing)), (PdfPrintOptions{PdfPrintLayout::idCardA4, true}));
    }
    testing::drainEvents();  // the answered dialog is gone
    EXPECT_EQ(layoutDialog(host), nullptr);
    {
        auto choosing = choosePdfPrintLayout(&host, 2);
        control(layoutDialog(host), kPrintLayoutIdCard)->click();
        // The card was already picked, yet Cancel drops it: the result is empty, not the last
        // choice.
        control(layoutDialog(host), kPrintLayoutCancel)->click();
        EXPECT_EQ(runTask(std::move(choosing)), std::nullopt);
    }
    testing::drainEvents();
    {
        // Escape dismisses; Return continues with the choice.
        auto choosing = choosePdfPrintLayout(&host, 1);
        QTest::keyClick(layoutDialog(host), Qt::Key_Escape);
        EXPECT_EQ(runTask(std::move(choosing)), std::nullopt);
        // Removes the dismissed dialog, so the next lookup finds the new one and Return does not
        // go to the old one.
        testing::drainEvents();
        auto continuing = choosePdfPrintLayout(&host, 1);
        QTest::keyClick(layoutDialog(host), Qt::Key_Return);
        EXPECT_EQ(runTask(std::move(continuing)), (PdfPrintOptions{PdfPrintLayout::original, false}));
    }
    {
        // The screen that asked closes while the dialog is open.
        auto owner = std::make_unique<QWidget>();
        auto choosing = choosePdfPrintLayout(owner.get(), 2);
        // Destroying the owner takes its child dialog along. The waiting task must still finish,
        // with an empty result, or runTask would have nothing to return.
        owner.reset();
        EXPECT_EQ(runTask(std::move(choosing)), std::nullopt);
    }
    EXPECT_EQ(pdfPrintLayoutName(PdfPrintLayout::original), QStringLiteral("PdfPrintLayout.original"));
    EXPECT_EQ(pdfPrintLayoutName(PdfPrintLayout::idCardA4), QStringLiteral("PdfPrintLayout.idCardA4"));
}

TEST(PdfPrintLayoutDialog, SpeaksTheScreensLanguageAndFitsItsWidth) {
    // An empty card or proceed text means that row does not check those two labels, as in the
    // Portuguese one.
    struct Case {
        QLocale locale;
        const char* tag;
        QString title, card, proceed, landscape;
    };
    const Case cases[] = {
        {QLocale(QLocale::Spanish), "es", QStringLiteral("Imprimir"), QStringLiteral("Documento de identidad"),
         QStringLiteral("Continuar"), QStringLiteral("Horizontal")},
        {QLocale(QLocale::English), "en", QStringLiteral("Print"), QStringLiteral("ID card"), QStringLiteral("Continue"),
         QStringLiteral("Landscape")},
        {QLocale(QLocale::Portuguese, QLocale::Brazil), "pt", QStringLiteral("Imprimir"), QString(), QString(),
         QStringLiteral("Paisagem")},
    };
    const QString folder = qEnvironmentVariable("QUORVEL_SCREENSHOT_DIR");
    for (const Case& c : cases) {
        SCOPED_TRACE(c.tag);
        // Each language gets a folder of its own, so nothing one controller stores can reach the
        // next case.
        QTemporaryDir dataRoot;
        LanguageController language(dataRoot.path(), c.locale);
        QWidget host;
        // The scope has to be on the host before the dialog is built, since the labels are checked
        // without any later language change. The host is declared after the controller and so is
        // destroyed before it.
        new LanguageScope(language, host);
        auto choosing = choosePdfPrintLayout(&host, 2);
        QDialog* dialog = layoutDialog(host);
        ASSERT_NE(dialog, nullptr);
        EXPECT_EQ(dialog->windowTitle(), c.title);
        EXPECT_EQ(control(dialog, kPrintLandscape)->text(), c.landscape);
        if (!c.proceed.isEmpty()) {
            EXPECT_EQ(control<QPushButton>(dialog, kPrintLayoutContinue)->text(), c.proceed);
            EXPECT_EQ(control(dialog, kPrintLayoutIdCard)->text(), c.card);
        }
        // Lets pending layout work finish, because the sizes are measured next.
        testing::drainEvents();
        // Nothing runs past the dialog's width: no sideways scrolling, every option whole.
        auto* scroll = dialog->findChild<QScrollArea*>();
        ASSERT_NE(scroll, nullptr);
        EXPECT_LE(scroll->widget()->width(), scroll->viewport()->width());
        EXPECT_FALSE(scroll->verticalScrollBar()->isVisible()) << "the dialog is as tall as what it shows";
        for (const char* name : {kPrintLayoutOriginal, kPrintLayoutIdCard}) {
            QWidget* option = control(dialog, name);
            // Maps the option's right edge into the coordinates of the scrolled content, so nested
            // margins are counted too.
            EXPECT_LE(option->mapTo(scroll->widget(), QPoint(option->width(), 0)).x(), scroll->widget()->width()) << name;
            // heightForWidth gives the height the wrapped text needs at the real width. A widget
            // without such a rule returns -1, and the check then holds by itself.
            EXPECT_GE(option->height(), option->heightForWidth(option->width())) << name << ": its text is not cut";
        }
        // The picture is taken with the card option selected, under a name such as
        // print-layout-es.png.
        if (!folder.isEmpty()) {
            control(dialog, kPrintLayoutIdCard)->click();
            EXPECT_TRUE(dialog->grab().save(folder + QStringLiteral("/print-layout-%1.png").arg(QLatin1String(c.tag))));
        }
        // Ends the choice before the host and the language controller go out of scope.
        control(dialog, kPrintLayoutCancel)->click();
        EXPECT_EQ(runTask(std::move(choosing)), std::nullopt);
    }
}

}  // namespace
}  // namespace quorvel
