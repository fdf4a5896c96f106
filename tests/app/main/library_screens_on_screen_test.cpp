// The library home on a real X server with a prepared library (nested folders,
// favourites, accented names, a 300-character name), in each language: the home at the
// two header widths, a search, a folder, and the two destination dialogs. Each picture
// is checked by its widgets and pixels and saved in $QUORVEL_SCREENSHOT_DIR
// (scripts/screenshots/library.sh) for people to look at.
#include <gtest/gtest.h>

#include <QApplication>
#include <QBuffer>
#include <QDeadlineTimer>
#include <QDialog>
#include <QDir>
#include <QFile>
#include <QGuiApplication>
#include <QLabel>
#include <QLineEdit>
#include <QPainter>
#include <QPdfWriter>
#include <QPushButton>
#include <QScreen>
#include <QScrollArea>
#include <QScrollBar>
#include <QTest>
#include <QToolButton>
#include <QListWidget>
#include <QSpinBox>
#include <QTabWidget>
#include <QTemporaryDir>
#include <QTreeWidget>

#include "app/data/byte_source.h"
#include "app/data/document_repository.h"
#include "app/l10n/app_strings.h"
#include "app/l10n/language_controller.h"
#include "app/platform/host_bridge.h"
#include "app/scanning/windows_wia_scanner.h"
#include "app/ui/library/document_row.h"
#include "app/ui/library/folder_browser.h"
#include "app/ui/library/library_page.h"
#include "app/ui/library/quick_action_cards.h"
#include "app/ui/reader/reader_page.h"
#include "app/ui/shell/document_move_destination_dialog.h"
#include "app/ui/shell/folder_picker_dialog.h"
#include "app/ui/shell/library_scan_dialogs.h"
#include "app/ui/shell/navigator.h"
#include "app/ui/shell/windows_default_pdf_prompt.h"
#include "on_screen_capture.h"
#include "startup_harness.h"

namespace quorvel {
namespace {

using testing::runTask;
using testing::capture;
using testing::drawn;
using testing::StartupHarness;
using testing::waitUntil;

// Draws the text on a real PDF page, so the result can be opened in the reader as well as
// imported. The text decides the content, which keeps the seeded documents apart.
QByteArray pdfNamed(const QString& text) {
    QByteArray pdf;
    QBuffer buffer(&pdf);
    buffer.open(QIODevice::WriteOnly);
    QPdfWriter writer(&buffer);
    QPainter painter(&writer);
    QFont font = painter.font();
    font.setPointSize(28);
    painter.setFont(font);
    painter.drawText(QPoint(600, 1600), text);  // different content, different ids
    // Ending the painter finishes the document in the buffer; the bytes are not a complete PDF
    // before that.
    painter.end();
    return pdf;
}

// Starts the whole application on a seeded library. The tests drive it through the home page and
// leave it on the home route, with the folder browser back at the root, so that a further pass can
// start from the same place.
class LibraryOnScreen : public ::testing::Test {
protected:
    void SetUp() override {
        // Comes before the application starts. A skip in SetUp also keeps the test body from
        // running, so page is not used while null.
        if (QGuiApplication::platformName() != QLatin1String("xcb")) GTEST_SKIP() << "needs an X server";
        // The environment has to be filled in before start(), since the application comes up with
        // it.
        h.environment.systemLocale = QLocale(QLocale::Spanish);
        // No first-run offer over the home.
        h.writeData(QStringLiteral("windows-default-pdf-prompt.json"), R"({"handled":true})");
        h.start();
        ASSERT_NE(h.app(), nullptr);
        DocumentRepository& library = h.app()->repository();
        const LibraryFolder work = runTask(library.createFolder(QStringLiteral("Trabajo")));
        const LibraryFolder clients = runTask(library.createFolder(QStringLiteral("Clientes"), work.id()));
        runTask(library.createFolder(QString::fromUtf8("Año 2024"), clients.id()));
        runTask(library.createFolder(QString::fromUtf8("Ábaco")));
        const LibraryFolder home = runTask(library.createFolder(QStringLiteral("abeja")));
        // 20 characters, 270 times "x" and 10 more make the 300 that the next line confirms. The
        // recognisable start and end let a test see which part a shortened name has lost.
        longName_ = QStringLiteral("Acta de la asamblea ") + QString(270, QLatin1Char('x')) + QStringLiteral(" final.pdf");
        ASSERT_EQ(longName_.size(), 300);
        // An empty folder leaves the document outside any folder. The favourite mark cannot be
        // given to the import, so it is toggled afterwards on the id that the import returned.
        struct Seed {
            QString name;
            std::optional<QString> folder;
            bool favorite;
        };
        const Seed seeds[] = {
            {QString::fromUtf8("Café con amigos.pdf"), std::nullopt, false},
            {QString::fromUtf8("Presentación anual.pdf"), work.id(), true},
            {QStringLiteral("Factura marzo.pdf"), clients.id(), false},
            {longName_, std::nullopt, false},
            {QStringLiteral("Receta de abuela.pdf"), home.id(), false},
            {QStringLiteral("Informe 10.pdf"), std::nullopt, false},
            {QStringLiteral("Informe 9.pdf"), std::nullopt, true},
        };
        for (const Seed& seed : seeds) {
            LibraryImportOptions options;
            options.folderId = seed.folder;
            const LibraryDocument imported =
                runTask(library.importStream(ByteSource::bytes(pdfNamed(seed.name)), seed.name, options));
            if (seed.favorite) runTask(library.toggleFavorite(imported.id()));
        }
        // The page belongs to the application; this is a plain pointer that is good while h keeps
        // the application running.
        page = h.app()->findChild<LibraryPage*>();
        ASSERT_NE(page, nullptr);
        // The repository changes reach the browser later than the calls above return, so the tests
        // start once its view has settled.
        ASSERT_TRUE(waitUntil([this] { return page->folderBrowser()->view().documents.size() == 3; }));
    }

    // Drains the events after the change so that queued updates of the widgets are done before a
    // test reads their texts.
    void setLanguage(QLocale::Language language) {
        runTask(h.app()->languageController().setLocale(QLocale(language)));
        testing::drainEvents();
    }

    QString shotName(const char* what) const {
        return QStringLiteral("%1-%2.png").arg(QLocale().name().left(2), QString::fromLatin1(what));
    }

    StartupHarness h;
    LibraryPage* page = nullptr;
    QString longName_;
};

// One application goes through all three languages, so a pass has to undo what it opened: the
// search is cleared, the browser returns to the root, the dialogs are closed and the reader is
// popped. A step that leaves something behind would disturb the next language.
TEST_F(LibraryOnScreen, HomeSearchAndDialogsInEveryLanguage) {
    // In this test the value decides just the message at the end.
    const QString folder = qEnvironmentVariable("QUORVEL_SCREENSHOT_DIR");
    for (const auto& [language, code] : {std::pair{QLocale::Spanish, "es"}, std::pair{QLocale::Portuguese, "pt"},
                                         std::pair{QLocale::English, "en"}}) {
        SCOPED_TRACE(code);
        setLanguage(language);
        // The expected texts are built from the language itself, apart from the application's own
        // setting, so a widget that missed the change shows up as a difference.
        const AppStrings strings{QLocale(language)};
        // The copy in the capture is needed because a structured binding cannot be captured by
        // name before C++20.
        auto name = [code = code](const char* what) {
            return QStringLiteral("%1-%2.png").arg(QString::fromLatin1(code), QString::fromLatin1(what));
        };

        // The home at the two header widths.
        for (int width : {820, 819}) {
            // The limit is tested from both sides: 820 is the smallest width with the full header
            // and 819 the largest with the compact one. The wait is there because a resize is laid
            // out later, not inside the call.
            h.window.resize(width, 900);
            ASSERT_TRUE(waitUntil([&] { return page->isCompactHeader() == (width < 820); }));
            auto* tools = page->findChild<QPushButton*>(QStringLiteral("home.tools"));
            ASSERT_NE(tools, nullptr);
            EXPECT_EQ(tools->isVisible(), width >= 820);
            // The button with text and the icon take each other's place, so exactly one of them is
            // visible at a given width.
            EXPECT_EQ(page->findChild<QToolButton*>(QStringLiteral("home.toolsIcon"))->isVisible(), width < 820);
            EXPECT_EQ(tools->text(), strings.t("home.tools"));
            // Scrolled to the library controls.
            page->scrollArea()->ensureWidgetVisible(page->folderBrowser(), 0, 0);
            // Sets the position exactly, 8 pixels above the browser, so the pictures start at the
            // same place in each language; merely making the browser visible would not fix where
            // it lands.
            page->scrollArea()->verticalScrollBar()->setValue(page->folderBrowser()->y() - 8);
            capture(h.window, name(width >= 820 ? "home-820" : "home-819"), drawn(h.window, page->folderBrowser()));
        }

        // Narrow: the library controls on three lines, the panels stacked.
        h.window.resize(600, 900);
        // Waits for the browser's own width and arrangement, since the window reaches 600 before
        // its contents follow.
        ASSERT_TRUE(waitUntil([&] { return page->folderBrowser()->width() < 600 && !page->folderBrowser()->isSideBySide(); }));
        testing::drainEvents();
        page->scrollArea()->verticalScrollBar()->setValue(page->folderBrowser()->y() - 8);
        capture(h.window, name("home-600"), drawn(h.window, page->folderBrowser()));

        // The long name is shortened in the middle, its end kept.
        h.window.resize(1280, 900);
        ASSERT_TRUE(waitUntil([&] { return page->folderBrowser()->width() > 900; }));
        // Found again in each pass, because rows may have been rebuilt by the language change or
        // the resize.
        DocumentRow* longRow = nullptr;
        ASSERT_TRUE(waitUntil([&] {
            for (auto* row : page->findChildren<DocumentRow*>())
                if (row->document().name() == longName_ && row->isVisible()) longRow = row;
            // A row can exist before it has its final width. Over 100 pixels the label has been
            // laid out and its shortened text is worth comparing.
            return longRow && longRow->nameLabel()->width() > 100;
        }));
        const QString shown = longRow->nameLabel()->text();
        // U+2026 is the ellipsis. After it come the last 12 characters of the name, two "x" and
        // the 10 of " final.pdf", so the extension stays readable.
        EXPECT_TRUE(shown.endsWith(QString(QChar(0x2026)) + QStringLiteral("xx final.pdf"))) << shown.toStdString();
        EXPECT_TRUE(shown.startsWith(QStringLiteral("Acta de la asamblea x")));
        // Computed again with the label's own font and inner width, so the comparison does not
        // depend on which fonts the machine has.
        EXPECT_EQ(shown, compactFilename(longName_, longRow->nameLabel()->font(), longRow->nameLabel()->contentsRect().width()));
        page->scrollArea()->verticalScrollBar()->setValue(page->folderBrowser()->y() - 8);
        capture(h.window, name("home-wide"), drawn(h.window, page->folderBrowser()));

        // The search "cafe" finds "Café con amigos.pdf".
        page->searchField()->setFocus();
        // Typed without the accent, as real key presses to the focused field, so the field's own
        // signals start the search.
        QTest::keyClicks(page->searchField(), QStringLiteral("cafe"));
        ASSERT_TRUE(waitUntil([&] { return page->folderBrowser()->view().documents.size() == 1; }));
        EXPECT_EQ(page->folderBrowser()->view().documents.front().name(), QString::fromUtf8("Café con amigos.pdf"));
        EXPECT_TRUE(page->searchClearButton()->isVisible());
        capture(h.window, name("search-cafe"), drawn(h.window, page->searchClearButton()));
        // Also needed for what follows: the folder steps below should start from the unfiltered
        // library.
        page->searchClearButton()->click();
        EXPECT_TRUE(page->searchField()->text().isEmpty());

        // Inside Clientes (under Trabajo): the ancestors row and the heading.
        const QList<LibraryFolder> folders = h.app()->repository().folders();
        // Points into the local list, which is const and lives until the end of the pass, so the
        // iterator stays good while the repository changes.
        const auto clients = std::find_if(folders.begin(), folders.end(),
                                          [](const LibraryFolder& f) { return f.name() == QStringLiteral("Clientes"); });
        ASSERT_NE(clients, folders.end());
        page->folderBrowser()->_browseFolder(clients->id());
        // The view has a current folder only when it is inside one, which tells the opened folder
        // from the root.
        ASSERT_TRUE(waitUntil([&] { return page->folderBrowser()->view().current.has_value(); }));
        testing::drainEvents();
        capture(h.window, name("folder-clientes"), drawn(h.window, page->folderBrowser()));
        page->folderBrowser()->_browseFolder(std::nullopt);
        testing::drainEvents();

        // The document move dialog, library group open, with Vault folders.
        const QList<MoveDialogFolder> vault{{QStringLiteral("v1"), QStringLiteral("Privado"), std::nullopt},
                                            {QStringLiteral("v2"), QString::fromUtf8("Médico"), QStringLiteral("v1")}};
        // The two Vault folders are nested, v2 under v1, to show the indentation. The dialog is
        // made on the heap because it deletes itself when closed; do not touch the pointer after
        // close().
        auto* move = new DocumentMoveDestinationDialog(folders, vault, QStringLiteral("v2"), page);
        move->setAttribute(Qt::WA_DeleteOnClose);
        move->show();
        // Opens the collapsed branches, so the nested folders appear in the picture.
        move->destinations()->expandAll();
        EXPECT_EQ(move->windowTitle(), strings.t("folder.moveTo"));
        capture(*move, name("move-dialog"), drawn(*move, move->destinations()));
        move->close();

        // The folder picker of a folder move.
        FolderPickerOptions options;
        options.folders = folders;
        options.title = strings.t("folder.moveEntireTo");
        options.rootLabel = strings.t("folder.library");
        // Offers the Vault beside the library folders, so the picture covers that entry too.
        options.allowVault = true;
        auto* picker = new FolderPickerDialog(options, page);
        picker->setAttribute(Qt::WA_DeleteOnClose);
        picker->show();
        capture(*picker, name("folder-picker"), drawn(*picker, picker->entries()));
        picker->close();
        testing::drainEvents();

        // A file handed over by the desktop opens as a view-only tab.
        const QString handed = h.dir.filePath(QStringLiteral("Informe anual.pdf"));
        {
            // The inner block closes the file, and so writes out its contents, before the page is
            // given the path.
            QFile file(handed);
            ASSERT_TRUE(file.open(QIODevice::WriteOnly));
            file.write(pdfNamed(QStringLiteral("Informe anual")));
        }
        // This just queues the path; opening goes on in the event loop, hence the wait for both
        // the new route and the end of the page's work.
        page->enqueueFinderPath(handed);
        ASSERT_TRUE(waitUntil([&] { return h.app()->navigator().depth() == 2 && !page->isBusy(); }));
        // The cast gives null if the top route is some other page, which the next line turns into
        // a clear failure.
        auto* previews = qobject_cast<ReaderPage*>(h.app()->navigator().current());
        ASSERT_NE(previews, nullptr);
        ASSERT_EQ(previews->tabButtons().size(), 1);
        EXPECT_EQ(previews->tabButtons()[0]->name(), QStringLiteral("Informe anual.pdf"));
        capture(h.window, name("view-only-tab"), drawn(h.window, previews->selectedPage()->previewBanner()));
        h.app()->navigator().pop();
        ASSERT_TRUE(waitUntil([&] { return h.app()->navigator().depth() == 1; }));
        // The page's push resumes from the event loop once its route is gone.
        testing::drainEvents();
    }
    // Without the folder the widget checks have still run, so this is information and not a
    // failure.
    if (folder.isEmpty()) GTEST_LOG_(INFO) << "set QUORVEL_SCREENSHOT_DIR to keep the pictures";
}

// Scanning from the library with SANE's test device: the question after a page, the
// scan under way and the destination in every language, then a two-page flatbed scan
// (yes after the first page, no after the second) saved into "Trabajo", opened in the
// reader and listed in that folder.
TEST_F(LibraryOnScreen, ScanSavedIntoAChosenFolderIsALibraryDocument) {
    // Has to be set before the card is clicked below, so that the scan finds the test device and
    // not a real one.
    qputenv("SANE_DEFAULT_DEVICE", "test");
    h.window.resize(1100, 860);
    // Spanish is last on purpose: the full scan after the loop runs in the language the loop
    // leaves, and its pictures are named "es-".
    for (const auto& [language, code] : {std::pair{QLocale::Portuguese, "pt"}, std::pair{QLocale::English, "en"},
                                         std::pair{QLocale::Spanish, "es"}}) {
        SCOPED_TRACE(code);
        setLanguage(language);
        const AppStrings strings{QLocale(language)};
        auto name = [code = code](const char* what) {
            return QStringLiteral("%1-%2.png").arg(QString::fromLatin1(code), QString::fromLatin1(what));
        };
        // The dialogs in this loop are shown by hand with no scan behind them, to check their
        // texts and pictures. The question's wording is looked up by language code.
        auto* question =
            new ScanAnotherPageDialog(page, WindowsWiaScanner::anotherPagePrompt(QString::fromLatin1(code)));
        question->setAttribute(Qt::WA_DeleteOnClose);
        question->show();
        EXPECT_EQ(question->windowTitle(), QStringLiteral("PDF QUORVEL"));
        EXPECT_EQ(question->yesButton()->text(), strings.t("common.yes"));
        EXPECT_EQ(question->noButton()->text(), strings.t("common.no"));
        capture(*question, name("scan-another-page"), drawn(*question, question->noButton()));
        question->close();
        // Gets a cancellation of its own that no scan listens to. finish() then closes the dialog
        // as a completed scan would, without going through cancel.
        auto* progress = new ScanProgressDialog(page, std::make_shared<ScanCancellation>());
        progress->setAttribute(Qt::WA_DeleteOnClose);
        progress->show();
        capture(*progress, name("scan-progress"), drawn(*progress, progress->cancelButton()));
        progress->finish();
        // The name contains text of the current language and depends on the date, so it is
        // computed and not written out.
        const QString scanName = scanFileName(strings, QDate::currentDate());
        auto* where = new ScanDestinationDialog(page, scanName, true, false);
        where->setAttribute(Qt::WA_DeleteOnClose);
        where->show();
        EXPECT_EQ(where->windowTitle(), scanName);
        capture(*where, name("scan-destination"), drawn(*where, where->saveLibraryButton()));
        where->close();
        testing::drainEvents();
    }

    // The whole flow in Spanish.
    DocumentRepository& library = h.app()->repository();
    // A copy, so that the iterator to "Trabajo" stays good after the scan has added a document.
    const QList<LibraryFolder> folders = library.folders();
    const auto work = std::find_if(folders.begin(), folders.end(),
                                   [](const LibraryFolder& f) { return f.name() == QStringLiteral("Trabajo"); });
    ASSERT_NE(work, folders.end());
    // Compared at the end: the two scanned pages have to make one document, not two.
    const qsizetype before = library.documents().size();
    auto* card = page->findChild<QuickActionCard*>(QStringLiteral("home.scan"));
    ASSERT_NE(card, nullptr);
    // A disabled card would ignore the click, and the test would then fail only after the long
    // wait for the question.
    ASSERT_TRUE(card->isEnabled());
    QTest::mouseClick(card, Qt::LeftButton, {}, card->rect().center());
    // The test device's flatbed: a page, yes, a page, no.
    for (const bool another : {true, false}) {
        // Looked up anew for each page, since answering the first question ends that dialog and a
        // second one follows.
        ScanAnotherPageDialog* question = nullptr;
        ASSERT_TRUE(waitUntil(
            [&] {
                // Cleared on each poll, so a dialog seen earlier is not kept after it has gone.
                // Just visible ones count, which rules out a question that is already closed.
                question = nullptr;
                for (auto* dialog : page->findChildren<ScanAnotherPageDialog*>())
                    if (dialog->isVisible()) question = dialog;
                return question != nullptr;
            },
            60000));
        if (another) {
            // Over the library, in place of the scan's progress.
            capture(h.window, QStringLiteral("es-scan-another-page-in-window.png"),
                    testing::drawnOver(h.window, question->yesButton()));
        }
        (another ? question->yesButton() : question->noButton())->click();
    }
    ScanDestinationDialog* where = nullptr;
    // The pointer is assigned inside the condition and tested for null before isVisible() is
    // called on it. The longer limit leaves room for the scan to finish.
    ASSERT_TRUE(waitUntil([&] { return (where = page->findChild<ScanDestinationDialog*>()) && where->isVisible(); },
                          60000));
    where->saveLibraryButton()->click();
    FolderPickerDialog* picker = nullptr;
    ASSERT_TRUE(waitUntil([&] { return (picker = page->findChild<FolderPickerDialog*>()) && picker->isVisible(); }));
    capture(*picker, QStringLiteral("es-scan-folder-picker.png"), drawn(*picker, picker->entries()));
    QListWidgetItem* entry = picker->folderEntry(work->id());
    ASSERT_NE(entry, nullptr);
    // Sends the list's own signal instead of a mouse click, so the choice does not depend on where
    // the entry is or whether it is scrolled into view.
    emit picker->entries()->itemClicked(entry);

    // Opened in the reader.
    ASSERT_TRUE(waitUntil([&] { return h.app()->navigator().depth() == 2 && !page->isBusy(); }, 60000));
    auto* reader = qobject_cast<ReaderPage*>(h.app()->navigator().current());
    ASSERT_NE(reader, nullptr);
    ASSERT_EQ(reader->tabButtons().size(), 1);
    // The default AppStrings follow the current language, Spanish here, so this is the name the
    // application should have given the scan.
    const QString scanName = scanFileName(AppStrings(), QDate::currentDate());
    EXPECT_EQ(reader->tabButtons()[0]->name(), scanName);
    capture(h.window, QStringLiteral("es-scan-reader.png"), drawn(h.window, reader->tabButtons()[0]));
    h.app()->navigator().pop();
    ASSERT_TRUE(waitUntil([&] { return h.app()->navigator().depth() == 1; }));
    testing::drainEvents();

    // Listed in Trabajo as a library document.
    ASSERT_EQ(library.documents().size(), before + 1);
    page->folderBrowser()->_browseFolder(work->id());
    DocumentRow* row = nullptr;
    // The name alone is not enough: the row also has to be visible, which means it is shown in the
    // folder now open.
    ASSERT_TRUE(waitUntil([&] {
        for (auto* candidate : page->findChildren<DocumentRow*>())
            if (candidate->isVisible() && candidate->document().name() == scanName) row = candidate;
        return row != nullptr;
    }));
    // Checks the stored folder and not just the row's appearance in the list.
    EXPECT_EQ(row->document().folderId(), work->id());
    page->scrollArea()->verticalScrollBar()->setValue(page->folderBrowser()->y() - 8);
    capture(h.window, QStringLiteral("es-scan-in-folder.png"), drawn(h.window, row));
    page->folderBrowser()->_browseFolder(std::nullopt);
    testing::drainEvents();
    // The variable belongs to the process, so it is removed for the tests that run after this one.
    qunsetenv("SANE_DEFAULT_DEVICE");
}

// The first-run offer to become the default PDF reader, as this desktop shows it in
// every language: its own texts (no Windows settings page), then the failure when the
// association cannot be set.
TEST_F(LibraryOnScreen, TheDefaultReaderOfferShowsTheDesktopsTexts) {
    // Pushes a prompt built by hand over the running application. The fixture marks the
    // application's own offer as handled, so the one seen here comes from this test alone.
    h.window.resize(1100, 860);
    for (const auto& [language, code] : {std::pair{QLocale::Portuguese, "pt"}, std::pair{QLocale::English, "en"},
                                         std::pair{QLocale::Spanish, "es"}}) {
        SCOPED_TRACE(code);
        setLanguage(language);
        const AppStrings strings{QLocale(language)};
        auto name = [code = code](const char* what) {
            return QStringLiteral("%1-%2.png").arg(QString::fromLatin1(code), QString::fromLatin1(what));
        };
        // A new folder in each pass. The answer is stored on disk, and with a shared folder the
        // second language would find it already given.
        QTemporaryDir dataRoot;
        // Reports another application as the default reader, so there is a reason to make the
        // offer.
        HostBridge bridge([]() -> QCoro::Task<QString> { co_return QStringLiteral("org.gnome.Evince.desktop"); });
        // Setting the default always fails here, which leads from the offer to the failure dialog
        // without changing the desktop's settings.
        bridge.setDefaultPdfSetter([]() -> QCoro::Task<bool> { co_return false; });
        auto* prompt = new WindowsDefaultPdfPrompt(
            WindowsDefaultPdfPreference(dataRoot.path()), WindowsDefaultPdf(&bridge),
            [](QWidget* parent) { return new QLabel(QStringLiteral("Biblioteca"), parent); });
        bool finished = false;
        QObject::connect(prompt, &WindowsDefaultPdfPrompt::offerFinished, [&finished] { finished = true; });
        // Kept but not waited for: the push ends when its route is gone, so waiting here would
        // block before the offer could be answered.
        auto pushing = h.app()->navigator().push(prompt);
        // Searches the top-level widgets because the dialogs are windows of their own. Returns
        // null until a visible one has the name, which lets it serve as a condition to wait on.
        const auto shown = [](const char* objectName) -> QDialog* {
            for (QWidget* widget : QApplication::topLevelWidgets())
                if (widget->isVisible() && widget->objectName() == QLatin1String(objectName))
                    return qobject_cast<QDialog*>(widget);
            return nullptr;
        };
        QDialog* offer = nullptr;
        ASSERT_TRUE(waitUntil([&] { return (offer = shown(WindowsDefaultPdfPrompt::kOfferDialog)) != nullptr; }));
        EXPECT_EQ(offer->findChild<QLabel*>(QStringLiteral("text"))->text(), strings.t("defaultPdf.desktopCopy"));
        auto* configure =
            offer->findChild<QPushButton*>(QString::fromLatin1(WindowsDefaultPdfPrompt::kConfigureButton));
        capture(*offer, name("default-reader-offer"), drawn(*offer, configure));
        // Accepting calls the setter above, which answers false, so the failure dialog comes next.
        configure->click();
        QDialog* failure = nullptr;
        ASSERT_TRUE(waitUntil([&] { return (failure = shown(WindowsDefaultPdfPrompt::kFailureDialog)) != nullptr; }));
        EXPECT_EQ(failure->findChild<QLabel*>(QStringLiteral("text"))->text(), strings.t("defaultPdf.desktopFailure"));
        auto* close = failure->findChild<QPushButton*>(QString::fromLatin1(WindowsDefaultPdfPrompt::kCloseButton));
        capture(*failure, name("default-reader-failure"), drawn(*failure, close));
        close->click();
        // The offer counts as finished after the failure has been closed, not already when the
        // button was pressed.
        ASSERT_TRUE(waitUntil([&] { return finished; }));
        // The answer is remembered even though the association could not be set.
        EXPECT_TRUE(QFile::exists(QDir(dataRoot.path()).filePath(WindowsDefaultPdfPreference::kFileName)))
            << "answered: not offered again";
        h.app()->navigator().pop();
        ASSERT_TRUE(waitUntil([&] { return h.app()->navigator().depth() == 1; }));
        // Lets the push resume before this pass ends, while bridge and finished, which the prompt
        // and its connection refer to, still exist.
        testing::drainEvents();
    }
}

}  // namespace
}  // namespace quorvel
