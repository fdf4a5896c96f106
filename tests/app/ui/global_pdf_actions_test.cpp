// Sending or printing a PDF picked from the computer (the file checks, the explanation
// before the share sheet, the print options, one action at a time, failures as
// messages) and the information dialog with the installed version, driven offscreen.
#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QLabel>
#include <QMenu>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTest>
#include <QWidget>
#include <deque>

#include "../pdf/pdf_fixtures.h"
#include "../test_support.h"
#include "app/core/errors.h"
#include "app/ui/account/account_action.h"
#include "app/ui/account/app_information_dialog.h"
#include "app/ui/account/global_pdf_actions.h"
#include "app/ui/shell/library_dialogs.h"
#include "app/ui/shell/pdf_print_layout_dialog.h"
#include "app/ui/shell/platform_scope.h"
#include "app/ui/shell/snack_bar.h"
#include "manual_clock.h"
#include "recording_services.h"
#include "scripted_file_dialogs.h"

namespace quorvel {
namespace {

using testing::drainEvents;
using testing::RecordingShareSheet;
using testing::waitUntil;

class RecordingPrinter final : public Printer {
public:
    std::vector<PrintRequest> requests;
    QCoro::Task<bool> print(QWidget*, PrintRequest request) override {
        requests.push_back(request);
        co_return true;
    }
};

// A chooser whose answer the test gives later; counts how often it was opened.
struct HeldChooser {
    int opened = 0;
    std::function<void(std::optional<PickedPdfFile>)> answer;
    // The coroutine reaches this object through the closure's captured pointer, also after it
    // resumes. Both the closure and this object must therefore live until the coroutine ends.
    GlobalPdfActions::Chooser chooser() {
        return [this](QWidget*) -> QCoro::Task<std::optional<PickedPdfFile>> {
            ++opened;
            std::optional<PickedPdfFile> picked;
            bool done = false;
            // The callback writes to locals of the suspended coroutine by reference, so it may be
            // called only while the loop below is waiting. It stores the file before setting the
            // flag, and the loop reads the file only once the flag is set.
            answer = [&](std::optional<PickedPdfFile> file) {
                picked = std::move(file);
                done = true;
            };
            while (!done) {
                // Sleeps on the system clock, not the fixture's manual one, so the wait goes on by
                // itself while the test pumps events.
                auto sleeping = systemClock().sleep(Milliseconds(5));
                co_await sleeping;
            }
            // Clearing the callback drops its references to locals about to disappear. It also
            // lets a test wait for a non-null answer to detect the next opening instead of seeing
            // the old one.
            answer = nullptr;
            co_return picked;
        };
    }
};

class GlobalPdfActionsTest : public ::testing::Test {
protected:
    // Starts from the desktop services and replaces only the clock, file dialogs, share sheet and
    // printer. The last three are shared pointers, so a test inspects the same objects the
    // services hold.
    void SetUp() override {
        savedRuntime_ = qgetenv("XDG_RUNTIME_DIR");
        qputenv("XDG_RUNTIME_DIR", runtime_.path().toLocal8Bit());
        screen = new QWidget;
        PlatformServices services = PlatformServices::desktop();
        services.clock = &clock;
        services.fileDialogs = dialogs;
        services.shareSheet = sheet;
        services.printer = printer;
        new PlatformScope(services, *screen);
        screen->resize(900, 700);
        screen->show();
        drainEvents();
        // The upper-case extension is deliberate: it lets the tests check that the name is
        // accepted in any case and what the printer makes of it.
        pdf = testing::writeFixture(dir_.filePath(QStringLiteral("INFORME.PDF")),
                                    testing::makePdf(testing::pdfWithPages(2)));
    }
    // The screen goes before the fixture's members because the services point at the clock without
    // owning it. Events are drained while the temporary runtime directory is still set, and only
    // then is the old value put back.
    void TearDown() override {
        delete screen;
        drainEvents();
        qputenv("XDG_RUNTIME_DIR", savedRuntime_);
    }

    // Waits until a visible child dialog of this type exists, and returns null if none appears in
    // time. The visibility check passes over closed dialogs that have not been deleted yet. The
    // name is needed when the type is as broad as QDialog; an empty name accepts any.
    template <typename Dialog>
    Dialog* openDialog(const QString& name = {}) {
        Dialog* found = nullptr;
        waitUntil([&] {
            for (Dialog* dialog : screen->findChildren<Dialog*>())
                if (dialog->isVisible() && (name.isEmpty() || dialog->objectName() == name)) found = dialog;
            return found != nullptr;
        });
        return found;
    }
    QString snackText() const { return SnackBarHost::of(screen).currentText(); }
    // Runs `action` to its end, answering nothing more.
    void finish(QCoro::Task<void>& task) { waitUntil([&] { return task.isReady(); }); }

    QTemporaryDir dir_;
    QTemporaryDir runtime_;
    QByteArray savedRuntime_;
    testing::ManualClock clock;
    std::shared_ptr<testing::ScriptedFileDialogs> dialogs = std::make_shared<testing::ScriptedFileDialogs>();
    std::shared_ptr<RecordingShareSheet> sheet = std::make_shared<RecordingShareSheet>();
    std::shared_ptr<RecordingPrinter> printer = std::make_shared<RecordingPrinter>();
    QWidget* screen = nullptr;
    QString pdf;
};

// The picked file must be named ".pdf" in any case and exist; otherwise the message
// shows and nothing is shared.
TEST_F(GlobalPdfActionsTest, OnlyAnExistingPdfNameReachesTheShareSheet) {
    const QString text = testing::writeFixture(dir_.filePath(QStringLiteral("informe.pdf.txt")),
                                               testing::makePdf(testing::pdfWithPages(1)));
    GlobalPdfActions actions;
    // The two names fail for different reasons: the first file exists and holds a real PDF but
    // ends in ".txt", the second ends in ".pdf" but was never written.
    for (const QString& refused : {text, dir_.filePath(QStringLiteral("borrado.pdf"))}) {
        dialogs->files.push_back({refused});
        auto task = actions.emailPickedPdf(screen);
        finish(task);
        EXPECT_EQ(snackText(), QStringLiteral("Elegí un archivo PDF disponible.")) << refused.toStdString();
        EXPECT_FALSE(GlobalPdfActions::isRunning());
        EXPECT_TRUE(sheet->shared.empty());
    }
    // Both refusals came after a dialog was shown, so two requests are recorded. The size is
    // asserted first because the next lines index into the list.
    ASSERT_EQ(dialogs->openRequests.size(), 2u);
    ASSERT_EQ(dialogs->openRequests[0].types.size(), 1u);
    EXPECT_EQ(dialogs->openRequests[0].types[0].label, QStringLiteral("PDF"));
    EXPECT_FALSE(dialogs->openRequests[0].allowMultiple);

    // INFORME.PDF passes: the explanation names the app, Continue shares the file.
    dialogs->files.push_back({pdf});
    // The task stays suspended at the explanation, so the test can find the dialog and click while
    // the action is in progress.
    auto task = actions.emailPickedPdf(screen);
    auto* explanation = openDialog<ConfirmDialog>();
    ASSERT_NE(explanation, nullptr);
    EXPECT_EQ(explanation->windowTitle(), QStringLiteral("Compartir con email"));
    bool explained = false;
    // The text is looked for among all labels, so the check does not depend on the label's object
    // name or position.
    for (QLabel* label : explanation->findChildren<QLabel*>())
        explained |= label->text() == QStringLiteral("Elegí email en la pantalla que se abre. PDF QUORVEL prepara el "
                                                     "archivo, pero no lo envía por vos.");
    EXPECT_TRUE(explained);
    EXPECT_EQ(explanation->confirmButton()->text(), QStringLiteral("Continuar"));
    explanation->confirmButton()->click();
    finish(task);
    ASSERT_EQ(sheet->shared.size(), 1u);
    QFile original(pdf);
    ASSERT_TRUE(original.open(QIODevice::ReadOnly));
    // Comparing whole contents shows that the share sheet gets the picked file's bytes unchanged.
    EXPECT_EQ(sheet->shared[0], original.readAll());
    EXPECT_FALSE(GlobalPdfActions::isRunning());
}

// Cancelling the file dialog, the explanation or the print options ends silently and
// the next action starts at once; a failing share sheet gives the failure message.
TEST_F(GlobalPdfActionsTest, CancellingEndsSilentlyAndFailuresBecomeAMessage) {
    GlobalPdfActions actions;
    // An empty list of files stands for a file dialog closed without a choice.
    dialogs->files.push_back({});
    auto cancelledPick = actions.whatsAppPickedPdf(screen);
    finish(cancelledPick);
    EXPECT_FALSE(GlobalPdfActions::isRunning());

    dialogs->files.push_back({pdf});
    auto cancelledExplanation = actions.whatsAppPickedPdf(screen);
    auto* explanation = openDialog<ConfirmDialog>();
    ASSERT_NE(explanation, nullptr);
    EXPECT_EQ(explanation->windowTitle(), QStringLiteral("Compartir con WhatsApp"));
    explanation->cancelButton()->click();
    finish(cancelledExplanation);

    dialogs->files.push_back({pdf});
    auto cancelledOptions = actions.printPickedPdf(screen);
    auto* options = openDialog<QDialog>(QString::fromLatin1(kPrintLayoutDialog));
    ASSERT_NE(options, nullptr);
    // The ID card layout is not offered when printing a file picked from the computer.
    EXPECT_EQ(options->findChild<QWidget*>(QString::fromLatin1(kPrintLayoutIdCard)), nullptr);
    options->findChild<QPushButton*>(QString::fromLatin1(kPrintLayoutCancel))->click();
    finish(cancelledOptions);
    EXPECT_TRUE(sheet->shared.empty());
    EXPECT_TRUE(printer->requests.empty());
    // Checked after all three cancellations, so a message from any of them that is still showing
    // would fail here.
    EXPECT_TRUE(snackText().isEmpty());

    // Set only now, because the earlier steps need a share sheet that would have worked: its list
    // stayed empty through cancelling, not through failure.
    sheet->fail = true;
    dialogs->files.push_back({pdf});
    auto failing = actions.emailPickedPdf(screen);
    openDialog<ConfirmDialog>()->confirmButton()->click();
    finish(failing);
    EXPECT_EQ(snackText(), QStringLiteral("No se pudo completar la acción con ese PDF."));
    EXPECT_FALSE(GlobalPdfActions::isRunning());
}

// Printing reads the file and hands it, prepared on A4, to the printer under its name.
TEST_F(GlobalPdfActionsTest, PrintingHandsThePickedFileToThePrinter) {
    GlobalPdfActions actions;
    dialogs->files.push_back({pdf});
    auto printing = actions.printPickedPdf(screen);
    auto* options = openDialog<QDialog>(QString::fromLatin1(kPrintLayoutDialog));
    ASSERT_NE(options, nullptr);
    options->findChild<QPushButton*>(QString::fromLatin1(kPrintLayoutContinue))->click();
    finish(printing);
    ASSERT_EQ(printer->requests.size(), 1u);
    // The print queue shows the printer's own PDF name of the file.
    EXPECT_EQ(printer->requests[0].documentName, QStringLiteral("INFORME.pdf"));
    EXPECT_TRUE(printer->requests[0].preparedSheets);
    EXPECT_TRUE(snackText().isEmpty());
}

// A second request while one runs — from any instance — opens no second dialog.
TEST_F(GlobalPdfActionsTest, OneActionAtATimeInTheWholeProcess) {
    // Declared before the two action objects, so it is destroyed after them; their choosers point
    // back to it.
    HeldChooser held;
    GlobalPdfActions first(held.chooser());
    GlobalPdfActions second(held.chooser());
    auto running = first.emailPickedPdf(screen);
    // A non-null answer means the chooser is open and suspended, which guarantees that the first
    // action is running before the others are tried.
    waitUntil([&] { return held.answer != nullptr; });
    auto ignored = first.emailPickedPdf(screen);
    auto alsoIgnored = second.printPickedPdf(screen);
    // No events are pumped between the calls and these checks, so a refused request must finish at
    // once instead of queueing behind the running one.
    EXPECT_TRUE(ignored.isReady());
    EXPECT_TRUE(alsoIgnored.isReady());
    EXPECT_EQ(held.opened, 1);
    EXPECT_TRUE(GlobalPdfActions::isRunning());
    // Answering without a file ends the action as a cancellation and frees the process for the
    // next one.
    held.answer(std::nullopt);
    finish(running);
    EXPECT_FALSE(GlobalPdfActions::isRunning());
    // Uses the instance that was refused before, showing that a refusal leaves nothing behind that
    // blocks it later.
    auto next = second.emailPickedPdf(screen);
    waitUntil([&] { return held.answer != nullptr; });
    EXPECT_EQ(held.opened, 2);
    held.answer(std::nullopt);
    finish(next);
}

// A request the test answers when it chooses.
struct HeldInformation {
    // The outer optional tells whether the test has answered, the inner one whether there is any
    // information. Empty outside means keep waiting; set outside but empty inside means the
    // request finished and found nothing.
    std::optional<std::optional<AppPackageInfo>> answer;
    bool fail = false;
    // The request has given its answer; it must not outlive this object.
    bool answered = false;
    // Polls until the test sets an answer or a failure, and a failure wins if both are set. As
    // with the chooser, the closure and this object must outlive the suspended coroutine.
    AppPackageInfoSource source() {
        return [this]() -> QCoro::Task<std::optional<AppPackageInfo>> {
            while (!answer && !fail) {
                auto sleeping = systemClock().sleep(Milliseconds(5));
                co_await sleeping;
            }
            // Set before the throw or the return so that both endings are recorded. Nothing
            // suspends after this point, so a test that sees the flag knows the coroutine no
            // longer needs this object.
            answered = true;
            if (fail) throw PlatformCallError(QStringLiteral("package_info"), QStringLiteral("unreadable"));
            co_return *answer;
        };
    }
};

// Saves the dialog for people to look at when $QUORVEL_SCREENSHOT_DIR is set
// (scripts/screenshots/tools.sh).
void screenshot(QWidget& widget, const QString& name) {
    const QString folder = qEnvironmentVariable("QUORVEL_SCREENSHOT_DIR");
    if (folder.isEmpty()) return;
    // Lets pending layout and paint events run first, so the picture shows the dialog's current
    // state.
    drainEvents();
    EXPECT_TRUE(widget.grab().save(folder + QLatin1Char('/') + name + QStringLiteral(".png")));
}

// Gives an empty string for a missing label as well as a hidden one, so comparing with an empty
// string means "not shown". isHidden() looks at the label's own state and does not depend on the
// dialog being visible.
QString labelText(QWidget* dialog, const char* name) {
    auto* label = dialog->findChild<QLabel*>(QString::fromLatin1(name));
    return label && !label->isHidden() ? label->text() : QString();
}

TEST_F(GlobalPdfActionsTest, InformationDialogShowsTheVersionTrimmedOrNotAvailable) {
    HeldInformation held;
    auto* dialog = new AppInformationDialog(screen, held.source(), &clock);
    dialog->show();
    EXPECT_EQ(dialog->objectName(), QStringLiteral("app_information_dialog"));
    EXPECT_EQ(dialog->windowTitle(), QStringLiteral("PDF QUORVEL"));
    EXPECT_EQ(labelText(dialog, "app_information_loading_text"), QStringLiteral("Consultando la versión instalada…"));
    // The build has blanks on both sides and the version is nothing but blanks. Trimming turns "
    // 42\n" into "42" and leaves the version empty, which is shown as not available.
    held.answer = AppPackageInfo{QStringLiteral("   "), QStringLiteral(" 42\n")};
    waitUntil([&] { return !labelText(dialog, "app_information_version").isEmpty(); });
    EXPECT_EQ(labelText(dialog, "app_information_version"), QStringLiteral("Versión instalada: No disponible"));
    EXPECT_EQ(labelText(dialog, "app_information_build"), QStringLiteral("Actualización N.º 42"));
    screenshot(*dialog, QStringLiteral("app-information"));
    // The deadline passing after the answer changes nothing.
    clock.advance(AppInformationDialog::kTimeout);
    drainEvents();
    EXPECT_EQ(labelText(dialog, "app_information_error"), QString());
    EXPECT_EQ(dialog->closeButton()->text(), QStringLiteral("Cerrar"));
    dialog->closeButton()->click();
    EXPECT_FALSE(dialog->isVisible());
    delete dialog;
}

// No information, a failure or ten seconds without an answer all give the error; a
// late answer does not replace it.
TEST_F(GlobalPdfActionsTest, InformationDialogReportsAFailedOrSlowRequest) {
    const QString error = QStringLiteral("No se pudo leer la información de esta instalación.");
    HeldInformation none;
    // Sets the outer optional with an empty inner one, so the request finishes at once without
    // information instead of waiting for ever.
    none.answer = std::optional<AppPackageInfo>();
    HeldInformation failing;
    failing.fail = true;
    for (HeldInformation* held : {&none, &failing}) {
        auto* dialog = new AppInformationDialog(screen, held->source(), &clock);
        dialog->show();
        EXPECT_TRUE(waitUntil([&] { return labelText(dialog, "app_information_error") == error; }));
        delete dialog;
    }

    HeldInformation slow;
    auto* dialog = new AppInformationDialog(screen, slow.source(), &clock);
    dialog->show();
    // Stops one millisecond short of the limit, where no error may show yet; the single
    // millisecond added next reaches it exactly. Together they fix the deadline from both sides.
    clock.advance(AppInformationDialog::kTimeout - Milliseconds(1));
    drainEvents();
    EXPECT_EQ(labelText(dialog, "app_information_error"), QString());
    clock.advance(Milliseconds(1));
    drainEvents();
    EXPECT_EQ(labelText(dialog, "app_information_error"), error);
    slow.answer = AppPackageInfo{QStringLiteral("2.0"), QStringLiteral("7")};
    // Waits until the late answer has really been given; otherwise the checks below could pass
    // merely because it had not arrived. It also makes sure the request is done with the local
    // object before that is destroyed.
    ASSERT_TRUE(waitUntil([&] { return slow.answered; }));
    drainEvents();
    EXPECT_EQ(labelText(dialog, "app_information_version"), QString());
    EXPECT_EQ(labelText(dialog, "app_information_error"), error);
    delete dialog;
}

// This build's own values reach the dialog shown the usual way.
TEST_F(GlobalPdfActionsTest, InformationDialogShowsThisBuildsVersion) {
    // No source or clock is passed here, so the dialog obtains the version by its normal route.
    auto showing = showAppInformationDialog(screen);
    auto* dialog = openDialog<AppInformationDialog>();
    ASSERT_NE(dialog, nullptr);
    waitUntil([&] { return !labelText(dialog, "app_information_version").isEmpty(); });
    // Only the leading "0." is compared, so a change in the later parts of the version does not
    // break the test.
    EXPECT_TRUE(labelText(dialog, "app_information_version").startsWith(QStringLiteral("Versión instalada: 0.")));
    dialog->closeButton()->click();
    finish(showing);
}

// The account menu's entries, given these actions, run them over their screen.
TEST_F(GlobalPdfActionsTest, AccountMenuEntriesRunTheActionsAndTheInformationDialog) {
    AccountAction::Options options;
    addComputerPdfActions(options);
    auto* account = new AccountAction(std::move(options), screen);
    account->show();  // the actions act over a screen that is shown
    // Finds a menu entry by object name, which does not change with the visible text.
    const auto entry = [&](const char* name) {
        return account->menu()->findChild<QAction*>(QString::fromLatin1(name));
    };
    for (const char* name : {"account_email", "account_whatsapp", "account_print", "account_information"}) {
        ASSERT_NE(entry(name), nullptr) << name;
        EXPECT_TRUE(entry(name)->isEnabled()) << name;
    }
    EXPECT_EQ(entry("account_print")->text(), QStringLiteral("Imprimir"));

    dialogs->files.push_back({pdf});
    entry("account_print")->trigger();
    auto* layout = openDialog<QDialog>(QString::fromLatin1(kPrintLayoutDialog));
    ASSERT_NE(layout, nullptr);
    layout->findChild<QPushButton*>(QString::fromLatin1(kPrintLayoutContinue))->click();
    // A menu entry returns no task to wait for, so the end is seen from outside. The request is
    // recorded before the action has finished, hence the second wait for the running state to
    // clear.
    EXPECT_TRUE(waitUntil([&] { return printer->requests.size() == 1; }));
    EXPECT_TRUE(waitUntil([&] { return !GlobalPdfActions::isRunning(); }));

    entry("account_information")->trigger();
    auto* information = openDialog<AppInformationDialog>();
    ASSERT_NE(information, nullptr);
    information->closeButton()->click();
    // Closing only hides the dialog at first; this waits until it is gone from the screen's
    // children, so none is left over when the test ends.
    EXPECT_TRUE(waitUntil([&] { return screen->findChildren<AppInformationDialog*>().isEmpty(); }));
    delete account;
}

}  // namespace
}  // namespace quorvel
