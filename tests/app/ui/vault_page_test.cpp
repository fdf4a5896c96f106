// The Vault page's widgets driven offscreen in a route stack: the PIN pad and the
// keyboard, the browser's cards, the in-page reader with its zoom, the privacy cover,
// the idle expiry that returns to the first route, the route hold when the user goes
// back, and the offer for a library document the page was opened for.
#include <gtest/gtest.h>

#include <QApplication>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QStackedWidget>
#include <QTest>
#include <QToolButton>

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QMenu>
#include <QSpinBox>
#include <QTemporaryDir>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/wait.h>
#include <unistd.h>
#include <csignal>

#include "app/l10n/app_strings.h"
#include "app/platform/temporary_directory.h"
#include "app/platform/printer.h"
#include "app/platform/share_sheet.h"
#include "app/ui/account/account_action.h"
#include "app/ui/account/quorvel_account_page.h"
#include "app/ui/shell/library_dialogs.h"
#include "app/ui/shell/library_scan_dialogs.h"
#include "app/ui/shell/navigator.h"
#include "app/ui/shell/pdf_print_layout_dialog.h"
#include "app/ui/shell/platform_scope.h"
#include "app/ui/shell/snack_bar.h"
#include "app/ui/shell/zoom_controls.h"
#include "app/ui/vault/vault_page.h"
#include "app/ui/vault/vault_reader_title_bar.h"
#include "app/vault/pdf/vault_pdf_actions.h"
#include "app/vault/vault_device_record.h"
#include "app/vault/vault_device_record_lock.h"
#include "app/vault/vault_exceptions.h"
#include "app/vault/vault_repository.h"
#include "app/viewer/pdf_viewer_widget.h"
#include "tests/app/scanning/scan_test_support.h"
#include "tests/app/ui/screenshot.h"
#include "recording_services.h"
#include "screenshot.h"
#include "scripted_file_dialogs.h"
#include "vault_page_test_support.h"
#include "visible_snack_bar.h"

namespace quorvel {
namespace {

using testing::drainEvents;
using testing::RecordingPrinter;
using testing::runTask;
using testing::screenshot;
using testing::VaultWorld;
using testing::waitUntil;
using namespace std::chrono_literals;

// A visible top-level widget of that object name and type; none when there is none.
template <typename T>
T* openDialog(const QString& name) {
    // Both the object name and the type have to match, and hidden widgets are skipped, so a dialog
    // that is already closed but not yet deleted does not count as open. When several match, the
    // first one in Qt's list is returned.
    for (QWidget* widget : QApplication::topLevelWidgets()) {
        if (widget->isVisible() && widget->objectName() == name) {
            if (auto* typed = qobject_cast<T*>(widget)) return typed;
        }
    }
    return nullptr;
}

// Polls openDialog through waitUntil, which keeps looking while a dialog is still on its way. The
// assignment inside the condition keeps the pointer of the successful look. If the wait ends
// without a match the result is null, so callers check it before use.
template <typename T>
T* waitForDialog(const QString& name) {
    T* found = nullptr;
    waitUntil([&] { return (found = openDialog<T>(name)) != nullptr; });
    return found;
}

// Each test gets its own VaultWorld, a shown route stack with a plain home widget at depth 1, and
// recording fakes for dialogs, sharing and printing. Tests push a VaultPage over home and drive it
// by object names. Timers move when a test advances world.clock, so events have to be drained
// before widgets are checked.
class VaultPageTest : public ::testing::Test {
protected:
    // The runtime directory is redirected before anything is built, so code that looks the
    // variable up finds a temporary directory and not the user's own. The platform services are in
    // place before the navigator and before any page is pushed.
    void SetUp() override {
        savedRuntime = qgetenv("XDG_RUNTIME_DIR");
        qputenv("XDG_RUNTIME_DIR", runtime.path().toLocal8Bit());
        stack = new QStackedWidget;
        // Starts from the desktop services and replaces five of them. The fakes are shared
        // pointers that the fixture also keeps, which lets a test inspect what the page asked for
        // after the action ends.
        PlatformServices services = PlatformServices::desktop();
        services.clock = &world.clock;
        services.lifecycle = &world.lifecycle;
        services.fileDialogs = dialogs;
        services.shareSheet = shareSheet;
        services.printer = printer;
        new PlatformScope(services, *stack);
        navigator = new Navigator(stack);
        home = new QWidget;
        navigator->setHome(home);
        stack->resize(1000, 800);
        stack->show();
    }
    // The stack goes first, while the world, the clock and the fakes that its pages use still
    // exist; draining then runs the deletions they left queued. The default editor opener is
    // static, so it would outlive the test together with references to that test's locals if it
    // were not cleared here.
    void TearDown() override {
        delete stack;
        drainEvents();
        VaultPage::setDefaultEditorOpener({});
        qputenv("XDG_RUNTIME_DIR", savedRuntime);
    }

    // Builds a page from the current state of the world, so a test sets the scanner or changes the
    // world before calling this. It returns once the page knows whether a PIN exists; before that
    // hasPin() holds no value and the PIN screen has not settled between creating and entering.
    VaultPage* push(VaultPageArguments arguments = {}) {
        VaultPageEnvironment environment = world.environment();
        if (scanner) environment.scanner = scanner;
        auto* page = new VaultPage(*world.library, std::move(arguments), std::move(environment));
        // Holds the task that gives the route's answer. A second push in the same test replaces
        // the task of the first, so a test reads the answer of its latest page.
        result = navigator->push(page);
        waitUntil([&] { return page->controller().hasPin().has_value(); });
        drainEvents();
        return page;
    }
    // Searches the whole tree under the page and gives null when the name or the type does not
    // match. Tests use the result directly where the widget has to exist.
    template <typename T = QWidget>
    static T* child(QWidget* page, const char* name) {
        return page->findChild<T*>(QString::fromLatin1(name));
    }
    static QString text(const char* key) { return AppStrings::of(nullptr).t(key); }
    // Clicks one pad key per character, so the string may hold digits only: "12" clicks
    // vault-pin-key-1 and then vault-pin-key-2. The digit that completes a PIN starts work in the
    // controller, and the wait lets that work end before the caller looks at the result.
    static void press(VaultPage* page, const QString& digits) {
        for (const QChar digit : digits) {
            child<QPushButton>(page, QStringLiteral("vault-pin-key-%1").arg(digit).toLatin1().constData())->click();
        }
        waitUntil([&] { return !page->controller().busy(); });
        drainEvents();
    }

    // An unlocked page showing "Informe.pdf" in the reader, its viewer ready.
    VaultPage* openReader() {
        // A new Vault asks for its PIN twice, so the first press creates it and the second repeats
        // it and unlocks. A test that calls this must not have set a PIN before, since the second
        // press would then land on an open Vault.
        VaultPage* page = push();
        press(page, QStringLiteral("123456"));
        press(page, QStringLiteral("123456"));
        runTask(page->controller().importFile(world.writeFile(QStringLiteral("Informe.pdf"), informe()),
                                              QStringLiteral("Informe.pdf")));
        runTask(page->controller().openPdf(page->controller().levelDocuments().first()));
        drainEvents();
        // The viewer appears first and loads afterwards, so both its presence and its readiness
        // are awaited. Zoom and print work on a loaded document.
        waitUntil([&] { return page->viewer() && page->viewer()->isReady(); });
        return page;
    }
    // Tests compare shared, saved and edited bytes with a fresh call of this function, which
    // relies on the same title giving the same bytes each time.
    static QByteArray informe() { return testing::onePagePdf(QStringLiteral("Informe")); }
    // Chooses the original layout in the open print layout dialog and waits for the print.
    bool printOriginal(VaultPage* page) {
        // The caller starts the print, and this answers its dialog. It returns false if no dialog
        // appears or if nothing is printed within 30 seconds. The wait looks for a non-empty
        // request list that is not cleared here, so it marks the end of the first print in a test.
        auto* layout = waitForDialog<QDialog>(QString::fromLatin1(kPrintLayoutDialog));
        if (!layout) return false;
        layout->findChild<QAbstractButton*>(QString::fromLatin1(kPrintLayoutOriginal))->click();
        layout->findChild<QAbstractButton*>(QString::fromLatin1(kPrintLayoutContinue))->click();
        return waitUntil([&] { return !printer->requests.empty() && !page->controller().busy(); }, 30000);
    }
    // Reads the message from the route that is now on top. After a pop or a push this is a
    // different page's host.
    QString snack() const { return SnackBarHost::of(stack->currentWidget()).currentText(); }
    // Lets the messages shown so far pass (the next one shows at once).
    void passMessages() {
        // Ten seconds on the simulated clock outlast a message without any real waiting. The same
        // clock times the 600 ms pause before a share's warning, so a share that is still pending
        // moves on as well.
        world.clock.advance(10s);
        drainEvents();
    }
    // Presses the confirm or the cancel button of the open confirmation.
    static bool answerConfirmation(bool confirm) {
        // Gives false when no confirmation turns up, which lets a test assert that the question
        // was asked at all. Draining after the click lets the waiting action resume, but longer
        // work such as encryption still has to be awaited by the caller.
        auto* dialog = waitForDialog<ConfirmDialog>(QStringLiteral("library.confirmDialog"));
        if (!dialog) return false;
        (confirm ? dialog->confirmButton() : dialog->cancelButton())->click();
        drainEvents();
        return true;
    }

    // Declared before the world, so it is destroyed after it: the temporary runtime directory is
    // still there while the world's objects go away.
    QTemporaryDir runtime;
    QByteArray savedRuntime;
    VaultWorld world;
    std::shared_ptr<testing::RecordingShareSheet> shareSheet = std::make_shared<testing::RecordingShareSheet>();
    std::shared_ptr<RecordingPrinter> printer = std::make_shared<RecordingPrinter>();
    // Left empty, the page uses the scanner of the world's environment. A test that scans sets it
    // before push, because push copies it into the page's environment.
    std::function<WindowsWiaScanner()> scanner;
    std::shared_ptr<testing::ScriptedFileDialogs> dialogs = std::make_shared<testing::ScriptedFileDialogs>();
    QStackedWidget* stack = nullptr;
    Navigator* navigator = nullptr;
    QWidget* home = nullptr;
    // Optional because there is no task before the first push. It is moved out when a test waits
    // for the answer, so it can be read once.
    std::optional<QCoro::Task<QVariant>> result;
};

// Follows a new Vault through its whole PIN cycle on one page: create, repeat, unlocked, locked,
// wrong PIN, right PIN. Since the page is never rebuilt, the test also shows that the same title
// label changes with the stage.
TEST_F(VaultPageTest, PinPadAndKeyboardCreateAndUnlockTheVaultAndTheLockButtonLocksIt) {
    VaultPage* page = push();
    auto* title = child<QLabel>(page, "vault-pin-title");
    EXPECT_EQ(title->text(), text("vault.createPin"));
    auto* format = child<QComboBox>(page, "vault-pin-format");
    EXPECT_TRUE(format->isVisible());
    EXPECT_EQ(format->currentIndex(), 1);  // six digits for a new Vault
    EXPECT_FALSE(child<QToolButton>(page, "vault-lock-now")->isVisible());

    // Three digits are too few to submit, so they stay in the pad and can be counted. Deleting one
    // leaves "12", which the keyboard then completes.
    press(page, QStringLiteral("123"));
    EXPECT_EQ(page->controller().pinLength(), 3);
    child<QPushButton>(page, "vault-pin-delete")->click();
    EXPECT_EQ(page->controller().pinLength(), 2);
    // The hardware keyboard types into the pad too.
    page->setFocus();
    // The pad still holds "12", so these four keys make 123456. The sixth digit ends the first
    // entry without any confirm button, and the page moves on to the repeat.
    QTest::keyClicks(page, QStringLiteral("3456"));
    drainEvents();
    EXPECT_EQ(title->text(), text("vault.repeatPin"));
    // The format is settled by the first entry. If it could still change here, the repeated PIN
    // could no longer be compared with the first one.
    EXPECT_FALSE(format->isVisible());
    press(page, QStringLiteral("123456"));
    EXPECT_TRUE(page->controller().isUnlocked());
    EXPECT_TRUE(child(page, "vault-content-list")->isVisible());
    EXPECT_EQ(child<QLabel>(page, "vault-private-documents-heading")->text(), text("vault.yourPrivateDocs"));
    EXPECT_TRUE(child(page, "vault-no-docs")->isVisible());
    EXPECT_TRUE(child(page, "vault-folder-empty")->isVisible());

    child<QToolButton>(page, "vault-lock-now")->click();
    drainEvents();
    EXPECT_FALSE(page->controller().isUnlocked());
    EXPECT_EQ(title->text(), text("vault.enterPin"));
    // A wrong PIN of full length is submitted like a right one and shows the error. The pad is
    // emptied by it, as the next six digits count as a complete new PIN.
    press(page, QStringLiteral("000000"));
    EXPECT_EQ(child<QLabel>(page, "vault-pin-error")->text(), text("vault.wrongPin"));
    press(page, QStringLiteral("123456"));
    EXPECT_TRUE(page->controller().isUnlocked());
}

// Another program took the device record's lock and was stopped: the PIN screen
// waits a bounded time, then shows the retry text with nothing counted, and takes the
// PIN once the holder is gone.
TEST_F(VaultPageTest, AStuckHolderOfTheDeviceRecordGivesTheRetryTextAfterABoundedWait) {
    VaultPage* page = push();
    press(page, QStringLiteral("123456"));
    press(page, QStringLiteral("123456"));
    child<QToolButton>(page, "vault-lock-now")->click();
    drainEvents();
    // The wait is read when push builds the environment, so it has to change before the second
    // push. The page already open keeps the repository it was made with, which is why it is
    // popped.
    world.deviceRecordLockWait = std::chrono::milliseconds(800);
    page->controller().vault().lock();
    // A fresh page makes its repository with the shorter wait.
    navigator->popRoute(page);
    drainEvents();
    page = push();

    // Asks the product's own function for the path, so that the test and the repository contend
    // for the same file. This has to come after SetUp has redirected the runtime directory.
    const QByteArray lockFile = QFile::encodeName(vault::defaultDeviceRecordLockFile());
    ASSERT_FALSE(lockFile.isEmpty());
    // The child is a copy of a running Qt process, so it uses plain system calls and leaves
    // through _exit, which skips the destructors and exit handlers it inherited. It needs to be a
    // process of its own so that it can be stopped while it holds the lock.
    const pid_t holder = ::fork();
    ASSERT_GE(holder, 0);
    if (holder == 0) {
        const int fd = ::open(lockFile.constData(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
        // A child that cannot take the lock exits with 1 and does not stop, which the parent sees
        // as WIFSTOPPED being false. The test then ends there and does not go on without a held
        // lock.
        if (fd < 0 || ::flock(fd, LOCK_EX) != 0) ::_exit(1);
        ::raise(SIGSTOP);
        ::_exit(0);
    }
    int status = 0;
    // WUNTRACED makes waitpid return when the child stops, not just when it ends. The child stops
    // itself after flock succeeds, so from here on the lock is known to be held.
    ASSERT_EQ(::waitpid(holder, &status, WUNTRACED), holder);
    ASSERT_TRUE(WIFSTOPPED(status));

    press(page, QStringLiteral("123456"));
    auto* error = child<QLabel>(page, "vault-pin-error");
    // The limit of 15 seconds is far above the 800 ms the repository waits for the lock, so a slow
    // machine does not fail the test while a wait without end still does.
    waitUntil([&] { return !error->text().isEmpty(); }, 15000);
    EXPECT_EQ(error->text(), text("vault.openRetry"));
    EXPECT_FALSE(page->controller().isUnlocked());
    // Reads the stored record itself, not what the page shows. A try that never got to check the
    // PIN must leave the failure count at 0, or a stuck program could push the user towards a
    // lock-out.
    EXPECT_EQ(VaultDeviceRecord::fromJson(world.vault.backend->entries.at(QStringLiteral("pdf_quorvel.vault.device.v1")))
                  .failures,
              0);

    // SIGKILL ends a stopped process as well, and the kernel drops its flock when the descriptor
    // closes. Reaping it with waitpid makes sure that it is gone before the PIN is tried again.
    ASSERT_EQ(::kill(holder, SIGKILL), 0);
    ASSERT_EQ(::waitpid(holder, &status, 0), holder);
    press(page, QStringLiteral("123456"));
    waitUntil([&] { return page->controller().isUnlocked(); });
    EXPECT_TRUE(page->controller().isUnlocked());
}

// The fifth wrong PIN locks the Vault out for 30 seconds: the PIN screen says how long
// is left, counts down, takes no digit meanwhile, and takes the PIN again when the
// time is over.
TEST_F(VaultPageTest, ALockOutShowsTheTimeLeftAndTakesThePinAgainWhenItIsOver) {
    VaultPage* page = push();
    press(page, QStringLiteral("123456"));
    press(page, QStringLiteral("123456"));
    child<QToolButton>(page, "vault-lock-now")->click();
    drainEvents();
    auto* error = child<QLabel>(page, "vault-pin-error");
    // Attempts one to four give the ordinary wrong PIN text. The fifth, made after the loop, is
    // the one that starts the lock-out and has a text of its own.
    for (int attempt = 1; attempt <= 4; ++attempt) {
        press(page, QStringLiteral("000000"));
        waitUntil([&] { return !page->controller().busy(); });
        EXPECT_EQ(error->text(), text("vault.wrongPin"));
    }
    press(page, QStringLiteral("000000"));
    waitUntil([&] { return !page->controller().busy(); });
    // Builds the expected text from the same string key with the time filled in, such as "0:30",
    // so the test does not depend on the wording.
    const auto waitText = [&](const char* left) {
        return AppStrings::of(nullptr).format("vault.tooManyAttemptsWait", {{QStringLiteral("time"), QString::fromLatin1(left)}});
    };
    EXPECT_EQ(error->text(), waitText("0:30"));
    EXPECT_TRUE(error->isVisible());
    // Digits can come from the pad and from the keyboard. The disabled key covers the first way
    // and the unchanged pin length covers the second, as a key press on the page does not pass
    // through the button.
    auto* key = child<QPushButton>(page, "vault-pin-key-1");
    EXPECT_FALSE(key->isEnabled());
    QTest::keyClick(page, Qt::Key_1);
    EXPECT_EQ(page->controller().pinLength(), 0);

    // The label reads 0:20 although the Vault's own clock has not moved, so the countdown shown
    // runs on the page's clock.
    world.clock.advance(std::chrono::seconds(10));
    drainEvents();
    EXPECT_EQ(error->text(), waitText("0:20"));
    // Two clocks take part and both have to pass the 30 seconds: the page's goes 10 + 21 = 31, and
    // the Vault's goes 31 in one step. With the Vault's clock left behind, the PIN below could
    // still be refused after the label had cleared.
    world.clock.advance(std::chrono::seconds(21));
    world.vault.clock.advanceSeconds(31);
    drainEvents();
    EXPECT_FALSE(page->controller().lockOutSecondsLeft());
    EXPECT_TRUE(error->text().isEmpty());
    EXPECT_FALSE(error->isVisible());
    EXPECT_TRUE(key->isEnabled());
    press(page, QStringLiteral("123456"));
    waitUntil([&] { return page->controller().isUnlocked(); });
    EXPECT_TRUE(page->controller().isUnlocked());
}

TEST_F(VaultPageTest, EightCharacterFieldEchoesAsAPasswordAndKeepsNothingToUndo) {
    VaultPage* page = push();
    auto* format = child<QComboBox>(page, "vault-pin-format");
    // Changing the index from code does not make Qt send activated, which it keeps for a choice
    // made by the user. The signal is therefore sent by hand, as the page would see it from a real
    // choice.
    format->setCurrentIndex(2);
    emit format->activated(2);
    drainEvents();
    auto* field = child<QLineEdit>(page, "vault-pin-text");
    ASSERT_TRUE(field->isVisible());
    EXPECT_EQ(field->echoMode(), QLineEdit::Password);
    EXPECT_EQ(field->contextMenuPolicy(), Qt::NoContextMenu);
    // Four characters are short of the eight needed, so the text stays in the field. Ctrl+Z must
    // leave it as it is, because an undo history would keep parts of the PIN in memory.
    QTest::keyClicks(field, QStringLiteral("Abc1"));
    QTest::keyClick(field, Qt::Key_Z, Qt::ControlModifier);
    EXPECT_EQ(field->text(), QStringLiteral("Abc1"));
    // With "!" dropped the field holds "Abc12345", which is eight characters, so the entry is
    // complete and the stage moves to the repeat. Had the refused character counted, the entry
    // would have ended one key earlier.
    QTest::keyClicks(field, QStringLiteral("23!45"));  // "!" is refused by the field
    drainEvents();
    EXPECT_EQ(page->controller().pinStage(), VaultPageController::PinStage::confirm);
    // The first entry must not be visible or recoverable while the repeat is typed, so the field
    // is both emptied and left without undo.
    EXPECT_TRUE(field->text().isEmpty());
    EXPECT_FALSE(field->isUndoAvailable());
}

TEST_F(VaultPageTest, CardsOpenTheReaderWhichZoomsAndClosesBack) {
    VaultPage* page = push();
    press(page, QStringLiteral("123456"));
    press(page, QStringLiteral("123456"));
    runTask(page->controller().importFile(
        world.writeFile(QStringLiteral("Informe.pdf"), testing::onePagePdf(QStringLiteral("Informe"))),
        QStringLiteral("Informe.pdf")));
    // Creating a folder also enters it, so the page has to go back up before the document and the
    // folder are listed together at the root.
    runTask(page->controller().newFolder(QStringLiteral("Taxes")));
    page->returnToPreviousPage();  // up to the root
    drainEvents();
    const VaultFolder folder = page->controller().levelFolders().first();
    const VaultDocument document = page->controller().levelDocuments().first();
    ASSERT_TRUE(child(page, ("vault-folder-cell-" + folder.id).toLatin1().constData()));
    QWidget* card = child(page, ("vault-document-cell-" + document.id).toLatin1().constData());
    ASSERT_TRUE(card);
    // A real mouse click goes through the card's own event handling, unlike the direct openPdf
    // call that openReader uses.
    QTest::mouseClick(card, Qt::LeftButton);
    waitUntil([&] { return page->viewer() && page->viewer()->isReady(); });
    ASSERT_TRUE(page->viewer());
    EXPECT_EQ(child<QLabel>(page, "vault-reader-name")->text(), QStringLiteral("Informe.pdf"));
    auto* zoom = child<ZoomControls>(page, "vault-reader-zoom");
    // The control has no percentage until it has a value from the viewer, so reading it at once
    // could dereference an empty optional.
    waitUntil([&] { return zoom->shownPercent().has_value(); });
    const int before = *zoom->shownPercent();
    EXPECT_EQ(before, static_cast<int>(std::lround(page->viewer()->zoom() * 100)));
    // The argument is a step in percentage points, not a target: a document shown at 80 goes to
    // 90. The control follows the viewer a little later, hence the wait.
    runTask(page->zoomOpenPdf(10));
    waitUntil([&] { return zoom->shownPercent() == before + 10; });
    EXPECT_EQ(zoom->shownPercent(), std::optional<int>(before + 10));

    // Holding a share of the buffer keeps its memory alive after the reader drops its own, so the
    // test can look at the bytes and see that they were overwritten with zeros and not just
    // released.
    std::shared_ptr<SecretBytes> bytes = page->controller().openBytesShared();
    child<QToolButton>(page, "vault-reader-back")->click();
    drainEvents();
    EXPECT_FALSE(page->viewer());
    EXPECT_TRUE(std::all_of(bytes->data(), bytes->data() + bytes->size(), [](std::uint8_t b) { return b == 0; }));
    EXPECT_TRUE(child(page, "vault-content-list")->isVisible());
}

TEST_F(VaultPageTest, ADocumentOpensAgainAfterBackAndThenAnotherOneWithItsZoomOnTheNewViewer) {
    VaultPage* page = push();
    press(page, QStringLiteral("123456"));
    press(page, QStringLiteral("123456"));
    for (const QString& name : {QStringLiteral("Uno.pdf"), QStringLiteral("Dos.pdf")}) {
        runTask(page->controller().importFile(world.writeFile(name, testing::onePagePdf(name)), name));
    }
    drainEvents();
    // Looks the document up by name and its card by id on each call, since the list is built again
    // when the reader closes. A failed ASSERT in here leaves the lambda but not the test, so later
    // steps would still run.
    const auto openCard = [&](const QString& name) {
        const QList<VaultDocument> documents = page->controller().levelDocuments();
        const auto found = std::find_if(documents.begin(), documents.end(),
                                        [&](const VaultDocument& each) { return each.name == name; });
        ASSERT_NE(found, documents.end());
        QWidget* card = child(page, ("vault-document-cell-" + found->id).toLatin1().constData());
        ASSERT_TRUE(card);
        QTest::mouseClick(card, Qt::LeftButton);
        waitUntil([&] { return page->viewer() && page->viewer()->isReady(); });
        ASSERT_TRUE(page->viewer());
        // The object name carries the document's id, which shows that the viewer belongs to the
        // card just clicked and is not one left from the document before.
        EXPECT_EQ(page->viewer()->objectName(), QStringLiteral("vault-reader-pdf-") + found->id);
        EXPECT_EQ(child<QLabel>(page, "vault-reader-name")->text(), name);
        // The zoom control is there and works on this viewer.
        auto* zoom = child<ZoomControls>(page, "vault-reader-zoom");
        ASSERT_TRUE(zoom);
        waitUntil([&] { return zoom->isVisible() && zoom->shownPercent().has_value(); });
        EXPECT_TRUE(zoom->isVisible());
        // Read again for each viewer, because a new viewer starts with its own zoom. A control
        // still tied to the earlier viewer would not reach this value plus 10.
        const std::optional<int> before = zoom->shownPercent();
        ASSERT_TRUE(before);
        runTask(page->zoomOpenPdf(10));
        waitUntil([&] { return zoom->shownPercent() == *before + 10; });
        EXPECT_EQ(zoom->shownPercent(), std::optional<int>(*before + 10));
    };
    const auto back = [&] {
        child<QToolButton>(page, "vault-reader-back")->click();
        drainEvents();
        EXPECT_FALSE(page->viewer());
        EXPECT_TRUE(child(page, "vault-content-list")->isVisible());
    };
    // The same document twice covers opening again after its viewer was destroyed, and then
    // another document covers a change of id. The last one stays open so that locking has a viewer
    // to close.
    openCard(QStringLiteral("Uno.pdf"));
    back();
    openCard(QStringLiteral("Uno.pdf"));
    back();
    openCard(QStringLiteral("Dos.pdf"));
    child<QToolButton>(page, "vault-lock-now")->click();
    drainEvents();
    EXPECT_FALSE(page->controller().isUnlocked());
    EXPECT_FALSE(page->viewer());
}

// A commit cut between its two renames leaves the Vault on its next manifest. Kept on
// this device only, that is its state: "Añadir" opens its sheet at once. Bound to an
// account, whose copy may be newer, the page says what waits for the restore, and
// "Añadir" says it too instead of doing nothing.
TEST_F(VaultPageTest, ACommitCutBetweenItsRenamesHoldsBackOnlyAVaultWithACloudCopyAndSaysSo) {
    VaultPage* page = push();
    press(page, QStringLiteral("123456"));
    press(page, QStringLiteral("123456"));
    for (const QString& name : {QStringLiteral("Uno.pdf"), QStringLiteral("Dos.pdf")}) {
        runTask(page->controller().importFile(world.writeFile(name, testing::onePagePdf(name)), name));
    }
    const QString vault = world.data.path() + QStringLiteral("/vault/");
    // The order matters: nothing undoes the binding, so the round without an account has to run
    // first.
    for (const bool bound : {false, true}) {
        SCOPED_TRACE(bound ? "bound to an account" : "kept on this device only");
        child<QToolButton>(page, "vault-lock-now")->click();
        drainEvents();
        ASSERT_FALSE(page->controller().isUnlocked());
        // QFile::rename does not replace an existing file, so any leftover next manifest goes
        // first. The rename then leaves just the state of a cut commit. In the second round it can
        // succeed only if the first round put manifest.v1.aead back in its place.
        QFile::remove(vault + QStringLiteral("manifest.v1.aead.next"));
        ASSERT_TRUE(QFile::rename(vault + QStringLiteral("manifest.v1.aead"), vault + QStringLiteral("manifest.v1.aead.next")));
        // Done while the Vault is locked, so that the unlock below is what finds both the binding
        // and the manifest still waiting.
        if (bound) world.vault.bindToAccount();
        press(page, QStringLiteral("123456"));
        waitUntil([&] { return page->controller().isUnlocked() && !page->controller().busy(); });
        ASSERT_TRUE(page->controller().isUnlocked());
        // In both rounds the documents are read from the next manifest and stay listed. The
        // binding decides whether adding is held back, not whether the contents can be seen.
        EXPECT_EQ(page->controller().levelDocuments().size(), 2);
        auto* line = child<QLabel>(page, "vault-restore-pending");
        EXPECT_EQ(line->isVisible(), bound);
        if (bound) {
            EXPECT_EQ(line->text(), text("vault.restoreBeforeAddOrScan"));
        }
        child<QPushButton>(page, "vault-add-cell")->click();
        if (bound) {
            waitUntil([&] { return !testing::visibleSnackText(page).isEmpty(); });
            EXPECT_EQ(testing::visibleSnackText(page), text("vault.restoreBeforeAdd"));
            EXPECT_FALSE(openDialog<QDialog>(QStringLiteral("vault-add-sheet")));
        } else {
            auto* sheet = waitForDialog<QDialog>(QStringLiteral("vault-add-sheet"));
            ASSERT_TRUE(sheet);
            // Closes the sheet so that the waiting "Añadir" action ends. Left open, it would still
            // be there when the second round checks that no sheet is shown.
            sheet->reject();
            drainEvents();
            EXPECT_FALSE(page->controller().vault().needsRestore());
        }
    }
}

TEST_F(VaultPageTest, PrivacyCoverHidesTheWindowWhileAwayAndATapBringsTheVaultBack) {
    VaultPage* page = push();
    press(page, QStringLiteral("123456"));
    press(page, QStringLiteral("123456"));
    world.lifecycle.setState(AppLifecycleState::hidden);
    drainEvents();
    QWidget* cover = page->privacyCover();
    ASSERT_TRUE(cover);
    // The cover is a child of the window and fills it, so the parts around the page, such as the
    // title area, are hidden too.
    EXPECT_EQ(cover->parentWidget(), page->window());
    EXPECT_EQ(cover->geometry(), page->window()->rect());
    EXPECT_EQ(cover->findChild<QLabel*>()->text(), text("vault.hiddenTapContinue"));
    // The lifecycle is still hidden at this point, so it is the tap itself that takes the cover
    // off. The Vault was not locked and asks for no PIN.
    QTest::mouseClick(cover, Qt::LeftButton);
    drainEvents();
    EXPECT_FALSE(page->privacyCover());
    EXPECT_TRUE(child(page, "vault-content-list")->isVisible());
    EXPECT_TRUE(page->controller().isUnlocked());

    // Away past the idle time: locked, back to the first route, cover gone with the page.
    world.lifecycle.setState(AppLifecycleState::hidden);
    // Four minutes are past the idle time. The grace must not hold the Vault afterwards, or the
    // next page would open it without a PIN.
    world.clock.advance(4min);
    drainEvents();
    EXPECT_EQ(navigator->depth(), 1);
    EXPECT_FALSE(world.grace.isHolding());
    // The cover is searched for in the whole stack, because the page that made it may be gone. One
    // waiting for its deletion is accepted as long as it is not visible.
    for (QWidget* cover : stack->findChildren<QWidget*>(QStringLiteral("vault-privacy-cover"))) {
        EXPECT_FALSE(cover->isVisible());
    }
}

TEST_F(VaultPageTest, IdleExpiryReturnsToTheFirstRouteAndBackThenForwardNeedsNoPinWithinTheDeadline) {
    VaultPage* page = push();
    press(page, QStringLiteral("123456"));
    press(page, QStringLiteral("123456"));
    // Back at the top level pops the route and hands the Vault to the route grace.
    child<QToolButton>(page, "vault-reader-back")->click();
    drainEvents();
    EXPECT_EQ(navigator->depth(), 1);
    EXPECT_TRUE(world.grace.isHolding());
    // One minute away is still within the deadline. The new page takes the unlocked Vault over
    // from the grace and shows its content without the PIN pad.
    world.clock.advance(1min);
    page = push();
    EXPECT_TRUE(page->controller().isUnlocked());
    EXPECT_TRUE(child(page, "vault-content-list")->isVisible());

    // With these three minutes, four have passed since the user went back and nothing was touched
    // in between. The Vault locks, the page leaves, and the grace has nothing to give to the next
    // page.
    world.clock.advance(3min);
    drainEvents();
    EXPECT_EQ(navigator->depth(), 1);
    EXPECT_FALSE(world.grace.isHolding());
    page = push();
    EXPECT_FALSE(page->controller().isUnlocked());
}

// The Vault opened over a reader (from its account menu): the idle lock takes the
// Vault off the screen at once and uncovers the reader, whose tabs (and their unsaved
// changes) stay; nothing is asked, as the lock waits for no answer.
TEST_F(VaultPageTest, IdleExpiryOverAReaderUncoversTheReaderAndKeepsIt) {
    auto* reader = new QWidget;
    navigator->push(reader, QStringLiteral("/reader"));
    int asked = 0;
    // This guard would refuse to let the reader go and counts how often it is asked. The outer
    // lambda is no coroutine: it counts at once and returns the task of an inner lambda that
    // captures nothing, so the task does not depend on a closure that may be gone.
    navigator->setLeaveGuard(reader, [&asked]() -> QCoro::Task<bool> {
        ++asked;
        return []() -> QCoro::Task<bool> { co_return false; }();
    });
    VaultPage* page = push();
    press(page, QStringLiteral("123456"));
    press(page, QStringLiteral("123456"));
    ASSERT_TRUE(page->controller().isUnlocked());
    // The page may already be deleted or may still wait for its deletion after the expiry. A
    // QPointer turns null in the first case, and the route check covers the second.
    QPointer<VaultPage> vault(page);
    world.lifecycle.setState(AppLifecycleState::hidden);
    world.clock.advance(4min);
    drainEvents();
    EXPECT_FALSE(vault && navigator->hasRoute(vault)) << "the Vault's content left the screen";
    // Home and the reader make two. A return to the first route, as happens when the Vault is
    // opened from home, would give 1 and lose the reader's tabs.
    EXPECT_EQ(navigator->depth(), 2);
    EXPECT_EQ(navigator->current(), reader);
    EXPECT_EQ(stack->currentWidget(), reader);
    EXPECT_EQ(asked, 0);
    EXPECT_FALSE(world.grace.isHolding());
    world.lifecycle.setState(AppLifecycleState::resumed);
    drainEvents();
    page = push();
    EXPECT_FALSE(page->controller().isUnlocked()) << "locked: the PIN is asked again";
}

TEST_F(VaultPageTest, OpenedForALibraryDocumentOffersTheMoveAndAnswersWithItsId) {
    const LibraryDocument document = world.importIntoLibrary(QStringLiteral("Contrato.pdf"), QStringLiteral("C"));
    VaultPageArguments arguments;
    // The id is handed over when the page is made, and the offer waits until the Vault is open.
    // This is why the dialogs below appear without any click after the second PIN entry.
    arguments.libraryDocumentId = document.id();
    VaultPage* page = push(std::move(arguments));
    press(page, QStringLiteral("123456"));
    press(page, QStringLiteral("123456"));
    auto* choose = waitForDialog<QDialog>(QStringLiteral("vault-choose-folder"));
    ASSERT_TRUE(choose);
    choose->findChild<QPushButton*>(QStringLiteral("vault-choose-root"))->click();
    auto* confirm = waitForDialog<ConfirmDialog>(QStringLiteral("library.confirmDialog"));
    ASSERT_TRUE(confirm);
    confirm->confirmButton()->click();
    // The page pops itself when the move is done, so depth 1 marks the end of the move. The
    // route's answer is complete by then or soon after.
    waitUntil([&] { return navigator->depth() == 1; });
    // The answer tells the opener which document left the library. The library being empty shows
    // that this was a move and not a copy.
    EXPECT_EQ(runTask(std::move(*result)).toString(), document.id());
    EXPECT_TRUE(world.library->documents().isEmpty());
}

TEST(VaultReaderTitleBarTest, LaysItselfOutByItsWidth) {
    VaultReaderTitleBar bar;
    bar.setDocumentName(QStringLiteral("Informe.pdf"));
    bar.show();
    using Layout = VaultReaderTitleBar::Layout;
    // The widths sit on both sides of each limit: 679 still gives the menu and 680 the icons, 919
    // still the icons and 920 the labels. The outer pairs, 520 and 1072, check that the layouts
    // hold away from the limits.
    const struct {
        int width;
        Layout layout;
    } cases[] = {{520, Layout::menu}, {679, Layout::menu}, {680, Layout::icons}, {919, Layout::icons},
                 {920, Layout::labels}, {1072, Layout::labels}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.width);
        bar.resize(c.width, 48);
        drainEvents();
        EXPECT_EQ(bar.currentLayout(), c.layout);
        const bool menu = c.layout == Layout::menu;
        const bool labels = c.layout == Layout::labels;
        EXPECT_EQ(bar.moreButton()->isVisible(), menu);
        // In the menu layout these four actions are reached through the More button, so they and
        // that button are never visible together at the widths tested.
        for (QToolButton* button : {bar.moveButton(), bar.saveAsButton(), bar.printButton(), bar.shareButton()}) {
            EXPECT_EQ(button->isVisible(), !menu) << button->objectName().toStdString();
        }
        EXPECT_TRUE(bar.renameButton()->isVisible());
        EXPECT_TRUE(bar.editButton()->isVisible());
        EXPECT_EQ(bar.editButton()->toolButtonStyle(),
                  labels ? Qt::ToolButtonTextBesideIcon : Qt::ToolButtonIconOnly);
        // The share menu's face: its icon and label are found by their keys.
        auto* shareIcon = bar.findChild<QLabel*>(QStringLiteral("vault-reader-share-icon"));
        auto* shareLabel = bar.findChild<QLabel*>(QStringLiteral("vault-reader-share-label"));
        ASSERT_NE(shareIcon, nullptr);
        ASSERT_NE(shareLabel, nullptr);
        EXPECT_EQ(shareIcon->isVisible(), !menu);
        EXPECT_FALSE(shareIcon->pixmap().isNull());
        EXPECT_EQ(shareLabel->isVisible(), labels);
        EXPECT_EQ(shareLabel->text(), AppStrings().t("reader.share"));
        // Maps the top left corner of the label, or of the icon when the label is hidden, into the
        // bar's coordinates and checks that this one pixel lies within the share button. It would
        // fail if the face were drawn beside the button that takes the click.
        if (!menu) {
            EXPECT_TRUE(bar.shareButton()->geometry().contains(
                QRect(shareLabel->isVisible() ? shareLabel->mapTo(&bar, QPoint(0, 0)) : shareIcon->mapTo(&bar, QPoint(0, 0)),
                      QSize(1, 1))));
        }
        screenshot(bar, QStringLiteral("vault-reader-title-bar-%1").arg(c.width));
    }
    bar.setEnabledStates(false, false);
    screenshot(bar, QStringLiteral("vault-reader-title-bar-disabled"));
    bar.setEnabledStates(true, true);
    // Taking editing away hides the button, whereas the states above enable or disable controls
    // that stay in place.
    bar.setEditAvailable(false);
    EXPECT_FALSE(bar.editButton()->isVisible());
    EXPECT_EQ(bar.printButton()->toolTip(),
              AppStrings().format("vault.printNamed", {{QStringLiteral("name"), QStringLiteral("Informe.pdf")}}));
}

TEST_F(VaultPageTest, TitleBarMenusCarryTheirEntriesAndFollowTheBusyRules) {
    VaultPage* page = openReader();
    VaultReaderTitleBar* bar = page->readerTitleBar();
    ASSERT_TRUE(bar->isVisible()) << "the reader's title bar takes the app bar's title";
    EXPECT_FALSE(bar->editButton()->isVisible()) << "no editor to open";
    QStringList chosen;
    QObject::connect(bar, &VaultReaderTitleBar::actionChosen, bar, [&](const QString& value) { chosen << value; });

    // Turns a menu into the list of its action values with "|" for a separator, so one comparison
    // checks entries, order and grouping together.
    const auto entries = [](QMenu* menu) {
        QStringList values;
        for (QAction* action : menu->actions()) values << (action->isSeparator() ? QStringLiteral("|") : action->data().toString());
        return values;
    };
    QMenu* share = bar->openShareMenu();
    ASSERT_TRUE(share);
    EXPECT_EQ(entries(share), (QStringList{"mail", "whatsapp", "share"}));
    share->close();
    // Triggering an entry may close and delete the menu, so the pointer is guarded and checked
    // again before it is closed below.
    QPointer<QMenu> more = bar->openMoreMenu();
    ASSERT_TRUE(more);
    EXPECT_EQ(entries(more), (QStringList{"move", "save-as", "print", "|", "mail", "whatsapp", "share"}));
    // Position 1 is "save-as" in the list just checked. Triggering it sends the signal and also
    // starts the real action, so its confirmation has to be cancelled or the page would not be
    // idle for the rename.
    more->actions().at(1)->trigger();
    EXPECT_EQ(chosen, QStringList{"save-as"});
    ASSERT_TRUE(answerConfirmation(false)) << "save as asks first";
    if (more) more->close();
    drainEvents();

    // Rename: the Vault's own name dialog, filled with the name; the reader follows.
    bar->renameButton()->click();
    auto* naming = waitForDialog<FolderNameDialog>(QStringLiteral("folder.nameDialog"));
    ASSERT_TRUE(naming);
    EXPECT_EQ(naming->findChild<QLabel*>(QStringLiteral("folder.nameLabel"))->text(), text("vault.name"));
    EXPECT_EQ(naming->field()->text(), QStringLiteral("Informe.pdf"));
    // The blanks around the name are there to be trimmed: "  Informe 2026.pdf " must be stored as
    // "Informe 2026.pdf" in the Vault and shown that way in the reader.
    naming->field()->setText(QStringLiteral("  Informe 2026.pdf "));
    naming->confirmButton()->click();
    waitUntil([&] { return page->controller().openDocument()->name == QStringLiteral("Informe 2026.pdf"); });
    drainEvents();
    EXPECT_EQ(page->controller().vault().documents().first().name, QStringLiteral("Informe 2026.pdf"));
    EXPECT_EQ(child<QLabel>(page, "vault-reader-name")->text(), QStringLiteral("Informe 2026.pdf"));

    // While a read-only action runs, every control but the name is disabled.
    bool release = false;
    // Keeps the controller busy for as long as the test wants. The loop sleeps on the system
    // clock, as the simulated one would not move by itself. The task refers to the local release
    // flag, so it is run to its end before the test returns.
    auto running = page->controller().run(
        [&]() -> QCoro::Task<void> {
            while (!release) {
                auto waiting = systemClock().sleep(Milliseconds(5));
                co_await waiting;
            }
        },
        {.allowLocalRead = true});
    drainEvents();
    for (QToolButton* button : {bar->renameButton(), bar->moveButton(), bar->saveAsButton(), bar->printButton(),
                                bar->shareButton(), bar->moreButton()}) {
        EXPECT_FALSE(button->isEnabled()) << button->objectName().toStdString();
    }
    // The disabled buttons do not cover a call made directly, so the menu function refuses by
    // itself and gives null while an action runs.
    EXPECT_EQ(bar->openShareMenu(), nullptr);
    release = true;
    runTask(std::move(running));
    drainEvents();
    EXPECT_TRUE(bar->shareButton()->isEnabled());
    EXPECT_TRUE(bar->renameButton()->isEnabled());
}

TEST_F(VaultPageTest, ShareAsksFirstAndSharesTheDecryptedDocument) {
    VaultPage* page = openReader();
    page->readerAction(QStringLiteral("share"));
    // The warning comes before the share sheet is used. Cancelling it leaves the recorded list
    // empty, so the next share is the first one recorded.
    ASSERT_TRUE(answerConfirmation(false));
    EXPECT_TRUE(shareSheet->shared.empty()) << "cancelling the warning shares nothing";

    page->readerAction(QStringLiteral("share"));
    ASSERT_TRUE(answerConfirmation(true));
    waitUntil([&] { return !shareSheet->shared.empty() && !page->controller().busy(); });
    ASSERT_EQ(shareSheet->shared.size(), 1u);
    EXPECT_EQ(shareSheet->shared[0], informe());

    // WhatsApp: a hint naming it, then, 600 ms on the clock later, the same warning.
    page->readerAction(QStringLiteral("whatsapp"));
    drainEvents();
    EXPECT_EQ(snack(), trArgs(page, "vault.chooseShareDestination", {{QStringLiteral("destination"), QStringLiteral("WhatsApp")}}));
    EXPECT_FALSE(openDialog<ConfirmDialog>(QStringLiteral("library.confirmDialog")));
    // 599 ms and then 1 ms more place the check on both sides of the 600 ms limit: no warning just
    // before it, and the warning as soon as it is reached.
    world.clock.advance(599ms);
    drainEvents();
    EXPECT_FALSE(openDialog<ConfirmDialog>(QStringLiteral("library.confirmDialog")));
    world.clock.advance(1ms);
    ASSERT_TRUE(answerConfirmation(true));
    waitUntil([&] { return shareSheet->shared.size() == 2 && !page->controller().busy(); });
    EXPECT_EQ(shareSheet->shared.size(), 2u);

    // The e-mail entry names itself; a lock before the 600 ms pass drops the share.
    passMessages();
    page->readerAction(QStringLiteral("mail"));
    drainEvents();
    EXPECT_EQ(snack(), trArgs(page, "vault.chooseShareDestination",
                              {{QStringLiteral("destination"), tr(page, "reader.emailViaApps")}}));
    // The lock comes while the pause is still running. When the 600 ms are over, the share has to
    // notice that its session has ended, so no warning opens over the PIN pad and the count stays
    // at 2.
    page->controller().lockVault();
    world.clock.advance(600ms);
    drainEvents();
    EXPECT_FALSE(openDialog<ConfirmDialog>(QStringLiteral("library.confirmDialog")));
    EXPECT_EQ(shareSheet->shared.size(), 2u);
}

// The copy a share left for the receiving program goes when the Vault locks.
TEST_F(VaultPageTest, LockingWipesTheCopiesSharedWhileTheVaultWasOpen) {
    VaultPage* page = openReader();
    // Lists the folders in the app's temporary directory that start with the share prefix. The
    // check for exactly one below expects that no earlier run left such a folder behind.
    const auto shareFolders = [] {
        return QDir(getAppTemporaryDirectory())
            .entryList({QString::fromLatin1(VaultPdfActions::kSharePrefix) + QLatin1Char('*')},
                       QDir::Dirs | QDir::NoDotAndDotDot | QDir::Hidden);
    };
    page->readerAction(QStringLiteral("share"));
    ASSERT_TRUE(answerConfirmation(true));
    waitUntil([&] { return !shareSheet->shared.empty() && !page->controller().busy(); });
    ASSERT_EQ(shareSheet->shared.size(), 1u);
    // The copy outlives the share action itself because the receiving program may read it later.
    // Removing it as soon as the sheet returned could take the file away from that program.
    ASSERT_EQ(shareFolders().size(), 1) << "the receiving program's copy stays while the Vault is open";

    page->controller().lockVault();
    drainEvents();
    EXPECT_FALSE(page->controller().isUnlocked());
    EXPECT_TRUE(shareFolders().isEmpty());
}

// A document whose sealed file is lost stays listed: its card says so, and opening it
// gives its own message instead of the general retry.
TEST_F(VaultPageTest, ADocumentWhoseSealedFileIsLostIsMarkedAndSaysSoWhenOpened) {
    VaultPage* page = push();
    press(page, QStringLiteral("123456"));
    press(page, QStringLiteral("123456"));
    for (const QString& name : {QStringLiteral("Informe.pdf"), QStringLiteral("Recibo.pdf")}) {
        runTask(page->controller().importFile(world.writeFile(name, testing::onePagePdf(name)), name));
    }
    drainEvents();
    ASSERT_EQ(page->controller().levelDocuments().size(), 2);
    const VaultDocument lost = page->controller().levelDocuments().first();
    const VaultDocument kept = page->controller().levelDocuments().last();
    QStringList sealed;
    // Finds the sealed file by its name, which starts with the document's id, wherever it lies
    // under the vault folder. Exactly one match is required, so the test removes this document's
    // file and nothing else.
    for (QDirIterator files(world.data.path() + QStringLiteral("/vault"), QDir::Files, QDirIterator::Subdirectories);
         files.hasNext();) {
        const QString path = files.next();
        if (path.section(QLatin1Char('/'), -1).startsWith(lost.id)) sealed << path;
    }
    ASSERT_EQ(sealed.size(), 1);
    ASSERT_TRUE(QFile::remove(sealed.first()));

    // The card is looked up again at each use, since the list can be rebuilt after an action or an
    // unlock and an older pointer would then be stale.
    const auto card = [&](const VaultDocument& document) {
        return child(page, ("vault-document-cell-" + document.id).toLatin1().constData());
    };
    const auto marker = [&](const VaultDocument& document) {
        return card(document)->findChild<QLabel*>(QStringLiteral("vault-document-unavailable"));
    };
    ASSERT_TRUE(card(lost));
    EXPECT_FALSE(marker(lost)) << "nothing told of the loss yet";
    // The messages from the two imports pass first, so the one read next belongs to the opening.
    passMessages();
    QTest::mouseClick(card(lost), Qt::LeftButton);
    waitUntil([&] { return snack() == text("vault.documentUnavailable") && !page->controller().busy(); });
    drainEvents();
    EXPECT_FALSE(page->controller().openDocument().has_value());
    EXPECT_EQ(snack(), text("vault.documentUnavailable"));
    ASSERT_TRUE(marker(lost));
    EXPECT_TRUE(marker(lost)->isVisible());
    EXPECT_EQ(marker(lost)->text(), text("vault.documentUnavailable"));
    // The mark is kept per document: losing one file must not make the other look lost.
    EXPECT_FALSE(marker(kept));
    testing::screenshot(*stack, QStringLiteral("vault-document-unavailable"));

    // Known from the unlock as well, before anything is opened; the other one still opens.
    page->controller().lockVault();
    passMessages();
    press(page, QStringLiteral("123456"));
    ASSERT_TRUE(page->controller().isUnlocked());
    ASSERT_TRUE(marker(lost));
    EXPECT_FALSE(marker(kept));
    QTest::mouseClick(card(kept), Qt::LeftButton);
    waitUntil([&] { return page->viewer() && page->viewer()->isReady(); });
    EXPECT_TRUE(page->viewer());
}

// Which message a failed opening shows.
TEST(VaultPageOpenFailure, EachFailureHasItsMessage) {
    // A lost file and a pending restore have texts of their own, because the user can learn
    // something from them. A corrupt Vault and a wrong state share the general retry text.
    const std::vector<std::pair<std::exception_ptr, QString>> cases = {
        {std::make_exception_ptr(VaultDocumentUnavailableException()), QStringLiteral("vault.documentUnavailable")},
        {std::make_exception_ptr(VaultRestoreRequiredException()), QStringLiteral("vault.documentRestoreRequired")},
        {std::make_exception_ptr(VaultCorruptException()), QStringLiteral("vault.actionRetry")},
        {std::make_exception_ptr(StateError(QStringLiteral("locked"))), QStringLiteral("vault.actionRetry")},
    };
    for (const auto& [failure, key] : cases) EXPECT_EQ(VaultPageController::openFailureKey(failure), key);
}

TEST_F(VaultPageTest, PrintSendsTheDocumentAndSaveACopyWritesItOnlyWhileTheSessionHolds) {
    VaultPage* page = openReader();
    page->readerAction(QStringLiteral("print"));
    auto* layout = waitForDialog<QDialog>(QString::fromLatin1(kPrintLayoutDialog));
    ASSERT_TRUE(layout);
    // Cancelling the layout dialog must send nothing. It also keeps the request list empty, on
    // which the wait in printOriginal depends.
    layout->findChild<QAbstractButton*>(QString::fromLatin1(kPrintLayoutCancel))->click();
    drainEvents();
    EXPECT_TRUE(printer->requests.empty());
    page->readerAction(QStringLiteral("print"));
    ASSERT_TRUE(printOriginal(page));
    ASSERT_EQ(printer->requests.size(), 1u);
    EXPECT_EQ(printer->requests[0].documentName, QStringLiteral("Informe.pdf"));
    EXPECT_TRUE(printer->printed[0].startsWith("%PDF-"));

    // Save a copy: confirmed, written where the user chose, byte for byte.
    const QString target = world.outside.filePath(QStringLiteral("copia.pdf"));
    // The place is queued before the action starts, and the fake dialog takes it when it is asked.
    // An empty queue together with an idle controller therefore means that the dialog was answered
    // and the work has ended.
    dialogs->saveLocations.push_back(target);
    page->readerAction(QStringLiteral("save-as"));
    ASSERT_TRUE(answerConfirmation(true));
    waitUntil([&] { return !page->controller().busy() && dialogs->saveLocations.empty(); });
    drainEvents();
    QFile saved(target);
    ASSERT_TRUE(saved.open(QIODevice::ReadOnly));
    EXPECT_EQ(saved.readAll(), informe());
    EXPECT_EQ(snack(), tr(page, "vault.copyOutsideSaved"));

    // The same place again: nothing is overwritten.
    passMessages();
    dialogs->saveLocations.push_back(target);
    page->readerAction(QStringLiteral("save-as"));
    ASSERT_TRUE(answerConfirmation(true));
    waitUntil([&] { return !page->controller().busy() && dialogs->saveLocations.empty(); });
    drainEvents();
    EXPECT_EQ(snack(), tr(page, "vault.duplicateName"));

    // Locked while the confirmation is open: confirming afterwards asks for no place.
    const std::size_t asked = dialogs->saveRequests.size();
    page->readerAction(QStringLiteral("save-as"));
    auto* confirm = waitForDialog<ConfirmDialog>(QStringLiteral("library.confirmDialog"));
    ASSERT_TRUE(confirm);
    // The lock falls between the question and its answer. The action has to check the session
    // again after the confirmation, or a late click would go on with a document that is no longer
    // open.
    page->controller().lockVault();
    confirm->confirmButton()->click();
    drainEvents();
    EXPECT_EQ(dialogs->saveRequests.size(), asked);
}

TEST_F(VaultPageTest, TheAccountButtonStandsLastPrintsTheOpenDocumentAndLocksBeforeLeaving) {
    VaultPage* page = push();
    auto* account = page->findChild<AccountAction*>();
    ASSERT_NE(account, nullptr);
    EXPECT_TRUE(account->isVisible()) << "shown on the PIN screen too";
    EXPECT_FALSE(child(page, "vault-lock-now")->isVisible());
    // Opens the menu so that its entries are there for the present state, picks one by object name
    // and closes the menu again. It gives null for an unknown name. The action can still be
    // triggered after the menu has closed.
    const auto entry = [account](const char* name) {
        account->toggleMenu();
        QAction* found = account->menu()->findChild<QAction*>(QString::fromLatin1(name));
        account->menu()->close();
        return found;
    };

    // In the browser the menu's print asks for a PDF on the computer.
    press(page, QStringLiteral("123456"));
    press(page, QStringLiteral("123456"));
    ASSERT_TRUE(page->controller().isUnlocked());
    QWidget* lock = child(page, "vault-lock-now");
    // Both positions are mapped into the page's coordinates, because the two buttons need not
    // share a parent. A larger x means further to the right.
    EXPECT_GT(account->mapTo(page, QPoint()).x(), lock->mapTo(page, QPoint()).x()) << "the account button stands last";
    ASSERT_NE(entry("account_print"), nullptr);
    entry("account_print")->trigger();
    waitUntil([&] { return !dialogs->openRequests.empty(); });
    EXPECT_EQ(dialogs->openRequests.size(), 1u);
    drainEvents();
    EXPECT_TRUE(printer->requests.empty());

    // With a document open it prints that document.
    runTask(page->controller().importFile(world.writeFile(QStringLiteral("Informe.pdf"), informe()),
                                          QStringLiteral("Informe.pdf")));
    runTask(page->controller().openPdf(page->controller().levelDocuments().first()));
    waitUntil([&] { return page->viewer() && page->viewer()->isReady(); });
    entry("account_print")->trigger();
    ASSERT_TRUE(printOriginal(page));
    ASSERT_EQ(printer->requests.size(), 1u);
    EXPECT_EQ(printer->requests[0].documentName, QStringLiteral("Informe.pdf"));
    // The count is still the one from the browser, so this print took the open document and asked
    // for no file.
    EXPECT_EQ(dialogs->openRequests.size(), 1u);

    // Its WhatsApp entry names the destination, as the reader's own entry does.
    entry("account_whatsapp")->trigger();
    drainEvents();
    EXPECT_EQ(snack(), trArgs(page, "vault.chooseShareDestination", {{QStringLiteral("destination"), QStringLiteral("WhatsApp")}}));
    passMessages();

    // The account page opens only after the Vault is locked and its document wiped.
    std::shared_ptr<SecretBytes> shown = page->controller().openBytesShared();
    // (The opening ends when the account page closes.)
    auto opening = account->openAccountPage();
    ASSERT_TRUE(waitUntil([&] { return qobject_cast<QuorvelAccountPage*>(navigator->current()) != nullptr; }));
    EXPECT_FALSE(page->controller().isUnlocked());
    EXPECT_FALSE(page->controller().openDocument());
    EXPECT_TRUE(std::all_of(shown->data(), shown->data() + shown->size(), [](std::uint8_t b) { return b == 0; }));
    // Closing the account page is what lets the opening task end. Waiting for the task before this
    // pop would never finish.
    navigator->pop();
    runTask(std::move(opening));
}

TEST_F(VaultPageTest, EditHandsTheEditorACopyAndTheReaderClosesWhenItReturns) {
    std::optional<VaultEditorLaunch> launched;
    std::optional<VaultDocument> answer;
    bool fail = false;
    // Set before the page is made, as the reader shows its edit button when there is an editor to
    // open. The lambda is a coroutine, so its throw is stored in the task and reaches the page
    // when it awaits the opener, like an editor that fails to start.
    VaultPage::setDefaultEditorOpener([&](VaultEditorLaunch launch) -> QCoro::Task<std::optional<VaultDocument>> {
        if (fail) throw StateError(QStringLiteral("no editor"));
        launched = std::move(launch);
        co_return answer;
    });
    VaultPage* page = openReader();
    VaultReaderTitleBar* bar = page->readerTitleBar();
    ASSERT_TRUE(bar->editButton()->isVisible());
    const VaultDocument document = *page->controller().openDocument();

    // The failed start has to leave the document open and its bytes unwiped, since the user is
    // still reading it. The second try below works on that same document.
    fail = true;
    runTask(page->editOpenPdf());
    drainEvents();
    EXPECT_TRUE(page->controller().openDocument()) << "a failed start leaves the reader open";
    EXPECT_EQ(snack(), tr(page, "vault.actionRetry"));
    passMessages();

    fail = false;
    // A returned document means that the editor saved, which gives the "saved" message after the
    // reader closes.
    answer = document;
    std::shared_ptr<SecretBytes> shown = page->controller().openBytesShared();
    bar->editButton()->click();
    waitUntil([&] { return !page->controller().openDocument(); });
    ASSERT_TRUE(launched);
    EXPECT_EQ(launched->document.id, document.id);
    EXPECT_EQ(launched->page, page);
    EXPECT_EQ(launched->vault.get(), &page->controller().vault());
    // The launch owns bytes in a separate buffer. Closing the reader overwrites its own buffer
    // with zeros, as checked below, and a shared one would have left the editor with an empty
    // document.
    EXPECT_EQ(launched->bytes.view(), QByteArrayView(informe())) << "the editor's own copy survives the reader";
    EXPECT_NE(launched->bytes.data(), shown->data());
    EXPECT_TRUE(std::all_of(shown->data(), shown->data() + shown->size(), [](std::uint8_t b) { return b == 0; }));
    EXPECT_TRUE(child(page, "vault-content-list")->isVisible());
    EXPECT_EQ(snack(), tr(page, "vault.editorSaved"));
    const int changes = page->controller().localChangeCount();
    // The editor reports its changes through this callback, and each call raises the page's count
    // of local changes by one.
    launched->onChanged();
    EXPECT_EQ(page->controller().localChangeCount(), changes + 1);
    // The editor's account button has no print or share of its own and locks before
    // it leaves.
    EXPECT_FALSE(launched->accountOptions.onPrint || launched->accountOptions.onWhatsApp ||
                 launched->accountOptions.onEmail);
    EXPECT_TRUE(launched->accountOptions.printPickedPdf);
    EXPECT_EQ(launched->accountOptions.repository, world.library.get());
    ASSERT_TRUE(launched->accountOptions.beforeLeave);
    // Leaving the editor for the account page has to lock the Vault first, in the same way as the
    // page's own account button does.
    runTask(launched->accountOptions.beforeLeave());
    EXPECT_FALSE(page->controller().isUnlocked());
}

// A flatbed scan of two pages (yes after the first, no after the second) and a
// document feeder's batch (its 10 sheets at once, then no), each saved into the folder
// shown. No page count is asked before.
TEST_F(VaultPageTest, ScanButtonScansIntoTheCurrentFolderWithTheTestDevice) {
    struct Case {
        const char* what;
        QString source;
        QList<bool> answers;
        int pages;
    };
    // The pages follow from the answers. On the flatbed each round gives one page, so yes and then
    // no make 2. The feeder gives its 10 sheets in the first round, and the no after it adds
    // nothing.
    const Case cases[] = {
        {"flatbed: yes, then no", QStringLiteral("Flatbed"), {true, false}, 2},
        {"document feeder: no after its batch", QStringLiteral("Automatic Document Feeder"), {false}, 10},
    };
    // The factory holds a reference to this variable and reads it when it makes a scanner.
    // Changing it between the rounds switches the source while the page stays the same.
    QString source;
    scanner = [&source] {
        return WindowsWiaScanner(localScanProcessRunner(), saneScanCommand({QStringLiteral("test"), 25, {}, source}));
    };
    VaultPage* page = push();
    press(page, QStringLiteral("123456"));
    press(page, QStringLiteral("123456"));
    runTask(page->controller().newFolder(QStringLiteral("Recibos")));
    drainEvents();
    const std::optional<QString> folder = page->controller().currentFolderId();
    ASSERT_TRUE(folder);
    auto* scan = child<QPushButton>(page, "vault-scan-cell");
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        source = c.source;
        // Keeps the ids from before the scan. The new document is the one whose id is not among
        // them, which does not depend on its name or its place in the list.
        QSet<QString> before;
        for (const VaultDocument& document : page->controller().vault().documents()) before.insert(document.id);
        ASSERT_TRUE(scan->isEnabled());
        scan->click();
        for (const bool another : c.answers) {
            // Cleared for each answer so that a wait that runs out is seen as null. The 60 seconds
            // leave room for the real scan process, which the simulated clock does not speed up.
            ScanAnotherPageDialog* question = nullptr;
            waitUntil(
                [&] {
                    question = openDialog<ScanAnotherPageDialog>(QStringLiteral("home.scanAnotherPageDialog"));
                    return question != nullptr;
                },
                60000);
            ASSERT_TRUE(question) << "asked after each round";
            EXPECT_EQ(question->findChild<QLabel*>(QStringLiteral("home.scanAnotherPage"))->text(),
                      QStringLiteral("¿Escanear otra página para este PDF?"));
            EXPECT_TRUE(page->controller().scanning());
            (another ? question->yesButton() : question->noButton())->click();
        }
        waitUntil([&] { return !page->controller().scanning() && !page->controller().busy(); }, 60000);
        const QList<VaultDocument> documents = page->controller().vault().documents();
        ASSERT_EQ(documents.size(), before.size() + 1);
        const VaultDocument saved = *std::find_if(documents.begin(), documents.end(),
                                                  [&](const VaultDocument& d) { return !before.contains(d.id); });
        EXPECT_EQ(saved.folderId, folder);
        const QDate today = QDate::currentDate();
        // The date is written without leading zeros, so 5 March 2026 gives 5-3-2026. The last four
        // characters of the expected name are left off and just the start is compared, which
        // leaves room for a different ending when two scans fall on the same day.
        EXPECT_TRUE(saved.name.startsWith(
            trArgs(page, "vault.scanFileName",
                   {{QStringLiteral("date"),
                     QStringLiteral("%1-%2-%3").arg(today.day()).arg(today.month()).arg(today.year())}})
                .chopped(4)))
            << saved.name.toStdString();
        // Reads the document back from the Vault and counts its pages, so the check covers what
        // was stored and not what the scanner delivered.
        const SecretBytes pdf = runTask(page->controller().vault().readPdf(saved.id));
        EXPECT_EQ(testing::pdfPageSizes(pdf.view().toByteArray()).size(), std::size_t(c.pages));
        EXPECT_FALSE(page->controller().hasPendingScan());
        EXPECT_TRUE(scan->isEnabled());
    }
}

// "Bloquear ahora" while the scan asks for another page: the question goes with the
// documents (it does not stay over the PIN pad), the scan ends as a "No" ends it, and
// its page is saved once the Vault is opened again.
TEST_F(VaultPageTest, ALockTakesTheScansQuestionAwayAndEndsTheScan) {
    scanner = [] {
        return WindowsWiaScanner(localScanProcessRunner(),
                                 saneScanCommand({QStringLiteral("test"), 25, {}, QStringLiteral("Flatbed")}));
    };
    VaultPage* page = push();
    press(page, QStringLiteral("123456"));
    press(page, QStringLiteral("123456"));
    // One flatbed page is already scanned when the question appears. This page is what has to
    // survive the lock.
    child<QPushButton>(page, "vault-scan-cell")->click();
    ScanAnotherPageDialog* question = nullptr;
    waitUntil(
        [&] {
            question = openDialog<ScanAnotherPageDialog>(QStringLiteral("home.scanAnotherPageDialog"));
            return question != nullptr;
        },
        60000);
    ASSERT_TRUE(question);
    child<QAbstractButton>(page, "vault-lock-now")->click();
    drainEvents();
    EXPECT_FALSE(page->controller().isUnlocked());
    EXPECT_FALSE(openDialog<ScanAnotherPageDialog>(QStringLiteral("home.scanAnotherPageDialog")))
        << "the question stays over the PIN pad";
    // Nobody answers the question, so the scan can end only because the lock closed it. The page
    // cannot be stored in a locked Vault and stays behind as a pending scan.
    ASSERT_TRUE(waitUntil([&] { return !page->controller().scanning(); }, 60000));
    EXPECT_TRUE(page->controller().hasPendingScan());
    // The unlock alone stores the pending scan. No button is pressed, and the pending mark goes
    // once the document is in the Vault.
    press(page, QStringLiteral("123456"));
    ASSERT_TRUE(waitUntil([&] { return !page->controller().hasPendingScan() && !page->controller().busy(); }, 60000));
    const QList<VaultDocument> documents = page->controller().vault().documents();
    ASSERT_EQ(documents.size(), 1);
    const SecretBytes pdf = runTask(page->controller().vault().readPdf(documents.first().id));
    EXPECT_EQ(testing::pdfPageSizes(pdf.view().toByteArray()).size(), std::size_t(1));
}

TEST_F(VaultPageTest, AScannerFailureShowsTheScannersOwnMessage) {
    scanner = [] { return WindowsWiaScanner(std::make_shared<testing::RecordedRunner>(10), saneScanCommand()); };
    // What the scanner itself says, in the screen's language.
    QString expected;
    // Runs a scanner from the same factory directly and takes the text of its exception as the
    // expected one. If nothing were thrown, the text would stay empty and the assertion after it
    // would stop the test.
    try {
        runTask(scanner().scanToPdfBytes(QStringLiteral("es")));
    } catch (const WindowsWiaScanException& failure) {
        expected = failure.message();
    }
    ASSERT_FALSE(expected.isEmpty());
    VaultPage* page = push();
    press(page, QStringLiteral("123456"));
    press(page, QStringLiteral("123456"));
    child<QPushButton>(page, "vault-scan-cell")->click();
    waitUntil([&] { return !page->controller().scanning(); });
    drainEvents();
    EXPECT_EQ(snack(), expected);
    // Makes sure the comparison means something: if the scanner's text were the same as the
    // general retry text, the check above could not tell them apart.
    EXPECT_NE(expected, tr(page, "vault.actionRetry"));
    // A scan that failed without a page leaves nothing to store later, no document in the Vault,
    // and the button ready for another try.
    EXPECT_FALSE(page->controller().hasPendingScan());
    EXPECT_TRUE(page->controller().vault().documents().isEmpty());
    EXPECT_TRUE(child<QPushButton>(page, "vault-scan-cell")->isEnabled());
}

}  // namespace
}  // namespace quorvel
