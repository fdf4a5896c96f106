// Scanning from the library, driven offscreen over a real library on disk and SANE's
// "test" device through the real scan process: saving into a chosen folder, the same
// scan twice, view only, a failing and a cancelled scan, dismissing the destination,
// and the wiping of every buffer that held the scan.
#include <gtest/gtest.h>

#include <QDir>
#include <QListWidget>
#include <QProgressBar>
#include <QPushButton>
#include <QSpinBox>
#include <QStackedWidget>
#include <QTemporaryDir>
#include <QTest>

#include "app/data/document_repository.h"
#include "app/l10n/app_strings.h"
#include "app/ui/folder_picker_dialog.h"
#include "app/ui/library_actions.h"
#include "app/ui/library_scan_dialogs.h"
#include "app/ui/navigator.h"
#include "app/ui/platform_scope.h"
#include "app/ui/quick_action_cards.h"
#include "app/ui/snack_bar.h"
#include "manual_clock.h"
#include "recording_reader.h"
#include "../pdf/pdf_fixtures.h"
#include "../test_support.h"

namespace quorvel {
namespace {

using testing::drainEvents;
using testing::runTask;
using testing::waitUntil;

// A process result fixed ahead, for the failures a real device does not give on call.
class RecordedRunner final : public ScanProcessRunner {
public:
    // The exit code is the one thing fixed here. The other fields of the result keep their
    // defaults, so a scan sees a process that ended with this code and reported nothing else.
    explicit RecordedRunner(int exitCode) : exitCode_(exitCode) {}
    QCoro::Task<ScanProcessResult> run(QString, QStringList, std::shared_ptr<ScanCancellation>, qint64,
                                       qint64) override {
        // The arguments are ignored and no process is started. The coroutine never suspends, so
        // the result is ready as soon as the scanner awaits it.
        ScanProcessResult result;
        result.exitCode = exitCode_;
        co_return result;
    }

private:
    int exitCode_;
};

// Each test gets its own library and runtime directories. SetUp fills `options` and openPage()
// builds the page from them, so a test that needs another scanner or its own folders sets these up
// between the two.
class LibraryScanTest : public ::testing::Test {
protected:
    void SetUp() override {
        savedRuntime_ = qgetenv("XDG_RUNTIME_DIR");
        // The scan's working folders are created under this directory. Pointing it at a temporary
        // one lets scanFolders() see the folders of this test and no others.
        qputenv("XDG_RUNTIME_DIR", runtime_.path().toLocal8Bit());
        repository = std::make_unique<DocumentRepository>(dir_.filePath(QStringLiteral("library")),
                                                          [](QString) -> QCoro::Task<void> { co_return; });
        // The library is loaded before a test creates folders or a page reads it. The callback
        // given above does nothing and completes at once.
        runTask(repository->load());
        options.reader = reader;
        // The page count typed in the dialog arrives here and goes into the scan command. The
        // runner starts a real process, so the path from device to PDF is exercised as a whole.
        options.scanner = [](int pages) {
            return WindowsWiaScanner(localScanProcessRunner(), saneScanCommand({QStringLiteral("test"), pages, {}}));
        };
        // Called with a view of a buffer after its wiping, so the bytes are examined during the
        // call. One non-zero byte turns allWipedZero off for the rest of the test. The counter is
        // needed beside it, because the flag starts true and would also hold if nothing were ever
        // wiped.
        options.scanWipeObserver = [this](QByteArrayView wiped) {
            ++wipedBuffers;
            if (std::any_of(wiped.begin(), wiped.end(), [](char c) { return c != 0; })) allWipedZero = false;
        };
    }
    void TearDown() override {
        // Previews opened by the recording reader are disposed while the stack and the page still
        // exist. The reader keeps no disposed preview, since the list is cleared right after.
        for (auto& preview : reader->previews) runTask(preview->dispose(clock));
        reader->previews.clear();
        // Deleting the stack takes the page with it. A test that never opened a page leaves the
        // pointer null, which delete accepts. Events are drained before the environment is
        // restored, so late clean-up still sees the temporary runtime directory.
        delete stack;
        drainEvents();
        qputenv("XDG_RUNTIME_DIR", savedRuntime_);
    }

    void openPage() {
        stack = new QStackedWidget;
        // The desktop services are used as they are except for the clock, which is the manual one.
        // The scope is attached to the stack before the navigator and the page are created on it.
        PlatformServices services = PlatformServices::desktop();
        services.clock = &clock;
        new PlatformScope(services, *stack);
        navigator = new Navigator(stack);
        options.dataRoot = dir_.path();
        actions = std::make_shared<LibraryActions>(options);
        page = new LibraryPage(*repository, nullptr, actions->pageActions());
        navigator->setHome(page);
        stack->resize(1100, 800);
        stack->show();
        drainEvents();
    }

    template <typename Dialog>
    Dialog* openDialog() {
        Dialog* found = nullptr;
        waitUntil([&] {
            for (Dialog* dialog : stack->findChildren<Dialog*>())
                if (dialog->isVisible()) found = dialog;
            return found != nullptr;
        });
        return found;
    }
    // Clicks the scan card and asks for `pages` pages.
    void startScan(int pages) {
        // A failed ASSERT leaves just this helper, not the test that called it. The test then goes
        // on and fails again at its next wait.
        auto* card = stack->findChild<QuickActionCard*>(QStringLiteral("home.scan"));
        ASSERT_NE(card, nullptr);
        QTest::mouseClick(card, Qt::LeftButton, {}, card->rect().center());
        auto* asking = openDialog<ScanPagesDialog>();
        ASSERT_NE(asking, nullptr);
        asking->pages()->setValue(pages);
        asking->scanButton()->click();
    }
    ScanDestinationDialog* destination() { return openDialog<ScanDestinationDialog>(); }
    void pickFolder(const std::optional<QString>& folderId) {
        auto* picker = openDialog<FolderPickerDialog>();
        ASSERT_NE(picker, nullptr);
        // Without a folder id the first entry of the list is taken; with one, the entry is looked
        // up by that id.
        QListWidgetItem* item = folderId ? picker->folderEntry(*folderId) : picker->entries()->item(0);
        ASSERT_NE(item, nullptr);
        // The signal is emitted directly, so the choice does not depend on where the row is laid
        // out or whether it is scrolled into view.
        emit picker->entries()->itemClicked(item);
    }
    // A runtime folder that was never created also gives an empty list, so an empty answer means
    // that no scan folder is there now, not that one was made and removed.
    QStringList scanFolders() const {
        return QDir(runtime_.filePath(QStringLiteral("pdf-quorvel"))).entryList({QStringLiteral("pdfquorvel-scan-*")});
    }
    // Reads the saved file with an outside tool, not with the program's own PDF code. From "Pages:
    // 2" the six characters of the label are skipped, the rest of the line is trimmed and 2 is
    // returned. Output without the label gives -1, which matches no expected count.
    int pdfPages(const LibraryDocument& document) const {
        const QString info = testing::toolOutput(QStringLiteral("pdfinfo"), {repository->documentPath(document)});
        const qsizetype at = info.indexOf(QStringLiteral("Pages:"));
        return at < 0 ? -1 : info.mid(at + 6).section(u'\n', 0, 0).trimmed().toInt();
    }
    // The reader can be opened, or a dialog closed, before the flow has finished its own clean-up.
    // Checks on wiped buffers and left-over folders therefore come after this wait.
    void settle() { ASSERT_TRUE(waitUntil([&] { return !page->isBusy(); })); }

    QTemporaryDir dir_;
    QTemporaryDir runtime_;
    QByteArray savedRuntime_;
    std::unique_ptr<DocumentRepository> repository;
    testing::ManualClock clock;
    std::shared_ptr<testing::RecordingReader> reader = std::make_shared<testing::RecordingReader>();
    LibraryActionsOptions options;
    std::shared_ptr<LibraryActions> actions;
    QStackedWidget* stack = nullptr;
    Navigator* navigator = nullptr;
    LibraryPage* page = nullptr;
    // Both are written by the wipe observer in SetUp and describe the test so far, across several
    // scans if there are several.
    int wipedBuffers = 0;
    bool allWipedZero = true;
};

// The order is day, month, year in both languages: 5 March gives 5-3-2026 and 15 December gives
// 15-12-2026. Only the word in front changes with the locale.
TEST(ScanFileNameTest, DayMonthYearWithoutLeadingZeros) {
    EXPECT_EQ(scanFileName(AppStrings(), QDate(2026, 3, 5)), QStringLiteral("Escaneo 5-3-2026.pdf"));
    EXPECT_EQ(scanFileName(AppStrings(QLocale(QLocale::English)), QDate(2026, 12, 15)),
              QStringLiteral("Scan 15-12-2026.pdf"));
}

TEST_F(LibraryScanTest, ATestDeviceScanIsSavedIntoTheChosenFolderAndOpened) {
    const LibraryFolder folder = runTask(repository->createFolder(QStringLiteral("Facturas")));
    openPage();
    startScan(2);
    auto* asking = destination();
    ASSERT_NE(asking, nullptr);
    const QString name = scanFileName(AppStrings(), QDate::currentDate());
    EXPECT_EQ(asking->windowTitle(), name);
    EXPECT_TRUE(asking->viewOnlyButton()->isEnabled());
    EXPECT_TRUE(asking->saveLibraryButton()->isEnabled());
    EXPECT_FALSE(asking->saveVaultButton()->isEnabled()) << "no Vault to save into here";
    asking->saveLibraryButton()->click();
    pickFolder(folder.id());
    // The opening of the reader is the last visible step of a saved scan, but the page may still
    // be busy then, hence the second wait.
    ASSERT_TRUE(waitUntil([&] { return !reader->screens.empty(); }));
    settle();
    ASSERT_EQ(repository->documents().size(), 1);
    const LibraryDocument saved = repository->documents().first();
    EXPECT_EQ(saved.name(), name);
    EXPECT_EQ(saved.folderId(), folder.id());
    EXPECT_EQ(pdfPages(saved), 2);
    // The reader got the id of the library document, so it opened the saved file and not a
    // temporary preview.
    EXPECT_EQ(reader->screens.back().documentId, saved.id());
    EXPECT_TRUE(scanFolders().isEmpty());
    EXPECT_GE(wipedBuffers, 4) << "the process output, the pages, the built PDF and the flow's copy";
    EXPECT_TRUE(allWipedZero);
}

TEST_F(LibraryScanTest, TheSameScanTwiceStaysInItsFolderWithANoticeAndOpens) {
    const LibraryFolder first = runTask(repository->createFolder(QStringLiteral("Primera")));
    const LibraryFolder second = runTask(repository->createFolder(QStringLiteral("Segunda")));
    openPage();
    startScan(1);
    destination()->saveLibraryButton()->click();
    pickFolder(first.id());
    ASSERT_TRUE(waitUntil([&] { return reader->screens.size() == 1; }));
    settle();
    // Goes back to the library page, where the scan card can be clicked again for the second scan.
    navigator->popUntilFirst();
    drainEvents();

    startScan(1);
    destination()->saveLibraryButton()->click();
    pickFolder(second.id());
    // The reader keeps its record of the first opening, so the second scan is recognised by a
    // count of two and not by a non-empty list.
    ASSERT_TRUE(waitUntil([&] { return reader->screens.size() == 2; }));
    settle();
    // The test device gives the same page both times, so the second scan adds no document. The
    // folder picked the second time is ignored: the document stays in the first one.
    ASSERT_EQ(repository->documents().size(), 1);
    EXPECT_EQ(repository->documents().first().folderId(), first.id());
    EXPECT_EQ(SnackBarHost::of(page).currentText(), quorvel::tr(page, "home.alreadySaved"));
    EXPECT_TRUE(allWipedZero);
}

TEST_F(LibraryScanTest, ViewOnlyOpensAStagedCopyAndKeepsNoFileOfTheScan) {
    openPage();
    startScan(1);
    destination()->viewOnlyButton()->click();
    ASSERT_TRUE(waitUntil([&] { return !reader->screens.empty(); }));
    settle();
    // View only hands the reader a named preview instead of a document id, and the name is the one
    // the scan would have had in the library.
    EXPECT_EQ(reader->screens.back().previewNames, QStringList{scanFileName(AppStrings(), QDate::currentDate())});
    EXPECT_TRUE(repository->documents().isEmpty());
    EXPECT_TRUE(scanFolders().isEmpty());
    EXPECT_TRUE(allWipedZero);
}

TEST_F(LibraryScanTest, DismissingTheDestinationDiscardsTheScan) {
    openPage();
    startScan(1);
    auto* asking = destination();
    ASSERT_NE(asking, nullptr);
    asking->reject();
    settle();
    EXPECT_TRUE(repository->documents().isEmpty());
    EXPECT_TRUE(reader->screens.empty());
    // Discarding must wipe too. At least one wiped buffer is required, or the zero check below
    // would pass without any wiping.
    EXPECT_GE(wipedBuffers, 1);
    EXPECT_TRUE(allWipedZero);
}

TEST_F(LibraryScanTest, AFailedScanShowsTheGenericErrorAndNoDestination) {
    // Replaces the scanner from SetUp before openPage() reads the options. The recorded runner
    // answers for the process, so no device is used.
    options.scanner = [](int) {
        return WindowsWiaScanner(std::make_shared<RecordedRunner>(10), saneScanCommand());
    };
    openPage();
    startScan(1);
    settle();
    EXPECT_EQ(SnackBarHost::of(page).currentText(),
              quorvel::trArgs(page, "common.error",
                              {{QStringLiteral("message"), quorvel::tr(page, "feedback.actionFailed")}}));
    // The search also finds hidden children, so this shows that no destination dialog is left
    // under the stack, not merely that none is on screen.
    EXPECT_EQ(stack->findChildren<ScanDestinationDialog*>().size(), 0);
}

TEST_F(LibraryScanTest, CancellingTheScanStopsTheProcessAndEndsQuietly) {
    // A scan process that would wait a minute.
    options.scanner = [](int) {
        // Both arguments are ignored, so this command writes no page. It just keeps the process
        // alive long enough for the cancel button to be reached.
        return WindowsWiaScanner(localScanProcessRunner(), [](const QString&, const QString&) {
            return ScanCommand{QStringLiteral("/bin/sh"), {QStringLiteral("-c"), QStringLiteral("sleep 60")}};
        });
    };
    openPage();
    startScan(1);
    auto* progress = openDialog<ScanProgressDialog>();
    ASSERT_NE(progress, nullptr);
    // The page is still busy here, so the click below cancels a scan in progress and not one that
    // had already ended.
    EXPECT_TRUE(page->isBusy());
    progress->cancelButton()->click();
    settle();
    EXPECT_EQ(stack->findChildren<ScanDestinationDialog*>().size(), 0);
    // A cancelled scan is kept apart from a failed one: the failure test expects an error in this
    // same place, while here the text stays empty.
    EXPECT_TRUE(SnackBarHost::of(page).currentText().isEmpty());
    EXPECT_TRUE(scanFolders().isEmpty());
}

}  // namespace
}  // namespace quorvel
