// The library page's document actions and tools driven offscreen over a real library
// on disk and real PDF files: merges from the library and from picked files (imported,
// opened, no working file left), the reader's tab memory, removal, viewing a picked PDF,
// images and Word documents to PDF as view-only previews, and the busy guard over the
// cards and the tools screen; scanning from the library over SANE's "test" device. The
// reader is a recording stand-in.
#include <gtest/gtest.h>

#include <QDir>
#include <QImage>
#include <QLabel>
#include <QLineEdit>
#include <QRegularExpression>
#include <QPushButton>
#include <QSpinBox>
#include <QListWidget>
#include <QStackedWidget>
#include <QTemporaryDir>
#include <QTest>

#include "../pdf/pdf_fixtures.h"
#include "../test_support.h"
#include "app/conversion/conversion_exceptions.h"
#include "app/conversion/office_document_backend.h"
#include "app/data/byte_source.h"
#include "app/data/document_repository.h"
#include "app/l10n/app_strings.h"
#include "app/l10n/language_controller.h"
#include "app/l10n/language_scope.h"
#include "app/ui/library/library_actions.h"
#include "app/ui/library/merge_dialog.h"
#include "app/ui/library/page_merge_dialog.h"
#include "app/ui/library/quick_action_cards.h"
#include "app/ui/library/tools_hub.h"
#include "app/ui/reader/reader_page.h"
#include "app/ui/shell/folder_picker_dialog.h"
#include "app/ui/shell/library_dialogs.h"
#include "app/ui/shell/library_scan_dialogs.h"
#include "app/ui/shell/navigator.h"
#include "app/ui/shell/platform_scope.h"
#include "app/ui/shell/snack_bar.h"
#include "app/ui/vault/vault_page.h"
#include "manual_clock.h"
#include "visible_snack_bar.h"
#include "recording_reader.h"
#include "recording_services.h"
#include "scripted_file_dialogs.h"

namespace quorvel {
namespace {

using testing::drainEvents;
using testing::runTask;
using testing::waitUntil;
using testing::RecordingReader;

// A Word back end that writes a small PDF (or fails with the given code).
class FakeWord final : public OfficeDocumentBackend {
public:
    // No value means that the conversion succeeds.
    explicit FakeWord(std::optional<WindowsWordErrorCode> failure) : failure_(failure) {}
    // The source is not read, so tests may pass an empty file. The throw happens inside a
    // coroutine and therefore reaches the caller when it awaits the task.
    QCoro::Task<QString> convertDocxToPdf(QString, QString destination) override {
        if (failure_) throw WindowsWordException(*failure_);
        testing::writeFixture(destination, testing::makePdf(testing::pdfWithPages(1)));
        co_return destination;
    }
    QCoro::Task<DocxOpened> openDocx(QString) override { co_return DocxOpened{}; }

private:
    std::optional<WindowsWordErrorCode> failure_;
};

// Holds a real repository in a temporary folder, with the clock, the file dialogs and the reader
// replaced by scripted ones. A test first fills the repository, then calls openPage, then acts
// through cards, dialogs or the actions' own methods, and reads the outcome from the repository
// and from what the reader recorded.
class LibraryActionsTest : public ::testing::Test {
protected:
    void SetUp() override {
        savedRuntime_ = qgetenv("XDG_RUNTIME_DIR");
        // Set before any action runs, so that working folders are made under runtime_, where
        // workingEntries looks for them.
        qputenv("XDG_RUNTIME_DIR", runtime_.path().toLocal8Bit());
        repository = std::make_unique<DocumentRepository>(dir_.filePath(QStringLiteral("library")),
                                                          [](QString) -> QCoro::Task<void> { co_return; });
        runTask(repository->load());
    }
    // The order matters: the previews are disposed while the clock still exists, and the widgets
    // go before the repository, which the page refers to. Draining the events lets deferred
    // deletions run while the temporary runtime folder is still set.
    void TearDown() override {
        for (auto& preview : reader->previews) runTask(preview->dispose(clock));
        reader->previews.clear();
        delete stack;
        drainEvents();
        qputenv("XDG_RUNTIME_DIR", savedRuntime_);
    }

    // Builds the window anew; a test may call it again after deleting the old stack. With
    // realReader the reader option stays unset, and the actions then open the real ReaderPage.
    void openPage(std::optional<WindowsWordErrorCode> wordFailure = std::nullopt, bool realReader = false) {
        stack = new QStackedWidget;
        // Starts from the desktop's services and replaces the clock and the file dialogs, so no
        // native picker opens and no real time is waited for.
        PlatformServices services = PlatformServices::desktop();
        services.clock = &clock;
        services.fileDialogs = dialogs;
        new PlatformScope(services, *stack);
        navigator = new Navigator(stack);
        LibraryActionsOptions options;
        // Conversions write below this root, which is why the Word test looks into the
        // "office-conversion" folder of dir_.
        options.dataRoot = dir_.path();
        if (!realReader) options.reader = reader;
        // A factory: each call makes a fresh back end with the same scripted outcome.
        options.officeBackend = [wordFailure] { return std::make_unique<FakeWord>(wordFailure); };
        // Runs after the defaults, so a test can override any of them, and before LibraryActions
        // receives the options, since later changes to this local would come too late.
        if (configureOptions) configureOptions(options);
        actions = std::make_shared<LibraryActions>(options);
        page = new LibraryPage(*repository, nullptr, actions->pageActions());
        navigator->setHome(page);
        // Given a size and shown so that the layouts place the widgets; click() aims at their
        // centres.
        stack->resize(1100, 800);
        stack->show();
        drainEvents();
    }

    // Writes a PDF into dir_ and returns its path. Its pages carry the text "Page 1", "Page 2" and
    // so on, which the merge tests search for to find the order of the pages.
    QString pdfFile(const QString& name, int pages) {
        return testing::writeFixture(dir_.filePath(name), testing::makePdf(testing::pdfWithPages(pages)));
    }
    // Goes straight to the repository, so the document is there without the page's import action
    // or its busy state.
    LibraryDocument imported(const QString& name, int pages) {
        return runTask(repository->importStream(ByteSource::file(pdfFile(name, pages)), name));
    }
    // The colour makes the files differ in content, not just in name.
    QString pngFile(const QString& name, QColor colour) {
        QImage image(40, 30, QImage::Format_RGB32);
        image.fill(colour);
        const QString path = dir_.filePath(name);
        EXPECT_TRUE(image.save(path));
        return path;
    }
    // Working folders left in the private temporary directory.
    QStringList workingEntries() const {
        return QDir(runtime_.filePath(QStringLiteral("pdf-quorvel")))
            .entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden);
    }
    // Runs the event loop until a dialog of this type, and of this name if one is given, is
    // visible; returns null when the wait runs out. Hidden ones are skipped because a closed
    // dialog may still be a child of the stack. The name is needed for plain QDialog, since the
    // type alone also matches every derived dialog.
    template <typename Dialog>
    Dialog* openDialog(const QString& name = {}) {
        Dialog* found = nullptr;
        waitUntil([&] {
            for (Dialog* dialog : stack->findChildren<Dialog*>())
                if (dialog->isVisible() && (name.isEmpty() || dialog->objectName() == name)) found = dialog;
            return found != nullptr;
        });
        return found;
    }
    QuickActionCard* card(const char* key) {
        return stack->findChild<QuickActionCard*>(QString::fromLatin1(key));
    }
    // Sends a real mouse press and release to the centre, so the widget's own event handling and
    // its enabled state take part, unlike a direct call of click().
    void click(QWidget* widget) { QTest::mouseClick(widget, Qt::LeftButton, {}, widget->rect().center()); }
    QString snackText() const { return testing::visibleSnackText(page); }
    QStringList names() const {
        QStringList result;
        for (const LibraryDocument& d : repository->documents()) result << d.name();
        return result;
    }

    // Members are destroyed in reverse order, so the folders, declared first, are deleted after
    // the repository that works in them.
    QTemporaryDir dir_;
    QTemporaryDir runtime_;
    QByteArray savedRuntime_;
    std::unique_ptr<DocumentRepository> repository;
    testing::ManualClock clock;
    std::shared_ptr<testing::ScriptedFileDialogs> dialogs = std::make_shared<testing::ScriptedFileDialogs>();
    std::shared_ptr<RecordingReader> reader = std::make_shared<RecordingReader>();
    // Changes the actions' options before the page is made.
    std::function<void(LibraryActionsOptions&)> configureOptions;
    std::shared_ptr<LibraryActions> actions;
    // A plain pointer that TearDown deletes. A test that deletes the stack midway sets it to null,
    // or it could be deleted twice; deleting null does nothing.
    QStackedWidget* stack = nullptr;
    Navigator* navigator = nullptr;
    LibraryPage* page = nullptr;
};

TEST_F(LibraryActionsTest, MergesSavedDocumentsIntoANewOneThatOpensAndLeavesNoWorkingFile) {
    const LibraryDocument first = imported("Uno.pdf", 2);
    const LibraryDocument second = imported("Dos.pdf", 3);
    openPage();
    // Each step opens the next: the card asks for the source, the source dialog leads to the merge
    // dialog, and submitting that closes the chain with the reader.
    click(card("home.mergePdf"));
    auto* source = openDialog<QDialog>(QStringLiteral("home.mergeSourceDialog"));
    ASSERT_NE(source, nullptr);
    source->findChild<QPushButton*>(QStringLiteral("home.mergeSaved"))->click();
    auto* merge = openDialog<MergeDialog>();
    ASSERT_NE(merge, nullptr);
    EXPECT_TRUE(page->isBusy());
    // Ticked in the reverse of the library's order, to show that the merge follows the order of
    // ticking.
    merge->_toggle(second, true);
    merge->_toggle(first, true);
    merge->nameField()->setText(QStringLiteral("Informe: final"));
    merge->_submit();
    ASSERT_TRUE(waitUntil([&] { return !reader->screens.empty(); }));
    ASSERT_EQ(repository->documents().size(), 3);
    const auto& screen = reader->screens.back();
    // The colon is replaced by an underscore and the extension is added: "Informe: final" becomes
    // "Informe_ final.pdf".
    EXPECT_EQ(screen.documentName, QStringLiteral("Informe_ final.pdf"));
    const QList<LibraryDocument> all = repository->documents();
    // Found by the id that the reader was given, which also proves that the opened document is one
    // of the library.
    const LibraryDocument merged =
        *std::find_if(all.begin(), all.end(), [&](const LibraryDocument& d) { return d.id() == screen.documentId; });
    const QString text = testing::toolOutput(QStringLiteral("pdftotext"), {repository->documentPath(merged), "-"});
    // Dos.pdf has pages 1 to 3 and Uno.pdf 1 and 2, so the text reads 1, 2, 3, 1, 2 and "Page 3"
    // stands before the last "Page 1". In the other order, 1, 2, 1, 2, 3, it would stand after it.
    EXPECT_LT(text.indexOf("Page 3"), text.lastIndexOf("Page 1")) << "Dos.pdf first, then Uno.pdf";
    EXPECT_EQ(text.count(QStringLiteral("Page ")), 5);
    EXPECT_EQ(screen.tabs, QStringList{merged.id()});
    EXPECT_EQ(screen.selectedId, merged.id());
    EXPECT_EQ(navigator->currentName(), QStringLiteral("reader"));
    // The reader opens before the action has ended, so the check for leftovers has to wait until
    // the page is no longer busy.
    ASSERT_TRUE(waitUntil([&] { return !page->isBusy(); }));
    EXPECT_EQ(workingEntries(), QStringList()) << "the working folder is gone";
}

TEST_F(LibraryActionsTest, MergingPagesOfPickedFilesImportsThemFirstAndKeepsThemWhenCancelled) {
    const QString five = pdfFile("cinco.pdf", 5);
    const QString two = pdfFile("dos.pdf", 2);
    openPage();
    // From the tools screen: the page merge from files.
    click(page->findChild<QAbstractButton*>(QStringLiteral("home.tools")));
    auto* tools = qobject_cast<ToolsHub*>(navigator->current());
    ASSERT_NE(tools, nullptr);
    // The picker's answer has to be queued before the click that asks for it. cinco.pdf is listed
    // twice to show that it is imported once.
    dialogs->files.push_back({five, two, five});
    click(tools->findChild<ToolCard*>(QStringLiteral("tools.mergePdf")));
    auto* merge = openDialog<PageMergeDialog>();
    ASSERT_NE(merge, nullptr);
    EXPECT_EQ(names(), (QStringList{"cinco.pdf", "dos.pdf"})) << "each file once, imported before the dialog";
    EXPECT_EQ(dialogs->openRequests.back().types.front().extensions, QStringList{"pdf"});
    EXPECT_TRUE(dialogs->openRequests.back().allowMultiple);
    // The page count arrives after the dialog has opened; it tells that the source is loaded and
    // that pages can be added.
    ASSERT_TRUE(waitUntil([&] { return merge->sourcePageCount() == 5; }));
    // The order typed is the order kept: page 5 comes before page 1.
    merge->pagesField()->setText(QStringLiteral("5,1"));
    merge->_addPages();
    merge->_selectSource(repository->documents()[1]);
    ASSERT_TRUE(waitUntil([&] { return merge->sourcePageCount() == 2; }));
    merge->pagesField()->setText(QStringLiteral("2"));
    merge->_addPages();
    // The spaces around the name are trimmed before the extension is added.
    merge->nameField()->setText(QStringLiteral(" Elegidas "));
    merge->_submit();
    ASSERT_TRUE(waitUntil([&] { return !reader->screens.empty(); }));
    EXPECT_EQ(reader->screens.back().documentName, QStringLiteral("Elegidas.pdf"));
    ASSERT_EQ(repository->documents().size(), 3);
    const QString text = testing::toolOutput(
        QStringLiteral("pdftotext"), {repository->documentPath(repository->documents().last()), "-"});
    // The result holds pages 5 and 1 of cinco.pdf and then page 2 of dos.pdf, so the three texts
    // must appear in the order 5, 1, 2.
    EXPECT_LT(text.indexOf("Page 5"), text.indexOf("Page 1"));
    EXPECT_LT(text.indexOf("Page 1"), text.indexOf("Page 2"));
    ASSERT_TRUE(waitUntil([&] { return !page->isBusy(); }));
    EXPECT_EQ(workingEntries(), QStringList());

    // Cancelling the dialog after picking keeps the imported files and makes nothing.
    navigator->popUntilFirst();
    drainEvents();
    const QString other = pdfFile("otro.pdf", 1);
    dialogs->files.push_back({other});
    click(card("home.mergePages"));
    auto* source = openDialog<QDialog>(QStringLiteral("home.mergeSourceDialog"));
    source->findChild<QPushButton*>(QStringLiteral("home.chooseFiles"))->click();
    merge = openDialog<PageMergeDialog>();
    ASSERT_NE(merge, nullptr);
    merge->cancelButton()->click();
    // Waits for the dialog to be gone as well as for the busy state to end, so the counts below
    // are read after the whole action.
    ASSERT_TRUE(waitUntil([&] { return !page->isBusy() && !stack->findChild<PageMergeDialog*>(); }));
    // Three documents from the first part and otro.pdf make four: the import is not undone when
    // the dialog is cancelled.
    EXPECT_EQ(repository->documents().size(), 4);
    // Still the one screen of the first merge.
    EXPECT_EQ(reader->screens.size(), 1u);
}

TEST_F(LibraryActionsTest, AWholeMergeNeedsTwoDistinctFilesAndTheSavedOptionsFollowTheLibrary) {
    const QString one = pdfFile("uno.pdf", 1);
    openPage();
    // An empty library: neither saved option.
    click(card("home.mergePdf"));
    auto* source = openDialog<QDialog>(QStringLiteral("home.mergeSourceDialog"));
    EXPECT_FALSE(source->findChild<QPushButton*>(QStringLiteral("home.mergeSaved"))->isEnabled());
    EXPECT_TRUE(source->findChild<QPushButton*>(QStringLiteral("home.chooseFiles"))->isEnabled());
    // The same file twice counts once.
    dialogs->files.push_back({one, one});
    source->findChild<QPushButton*>(QStringLiteral("home.chooseFiles"))->click();
    // The notice and the end of the busy state are awaited together, because the next click needs
    // an idle page.
    ASSERT_TRUE(waitUntil([&] { return !snackText().isEmpty() && !page->isBusy(); }));
    EXPECT_EQ(snackText(), QStringLiteral("Elegí al menos dos PDF distintos para unir."));
    EXPECT_EQ(stack->findChild<MergeDialog*>(), nullptr);
    // The picked file was imported before the check for two distinct files, and it stays in the
    // library.
    EXPECT_EQ(names(), QStringList{"uno.pdf"});
    // One document: whole documents not from the library, pages yes.
    click(card("home.mergePdf"));
    source = openDialog<QDialog>(QStringLiteral("home.mergeSourceDialog"));
    // Merging whole documents needs two saved ones. Merging pages needs just one, since pages of a
    // single document can be put together, so its button is enabled below.
    EXPECT_FALSE(source->findChild<QPushButton*>(QStringLiteral("home.mergeSaved"))->isEnabled());
    source->reject();
    drainEvents();
    click(card("home.mergePages"));
    source = openDialog<QDialog>(QStringLiteral("home.mergeSourceDialog"));
    EXPECT_TRUE(source->findChild<QPushButton*>(QStringLiteral("home.mergePagesSaved"))->isEnabled());
    source->reject();
    drainEvents();
    EXPECT_FALSE(page->isBusy());
}

TEST_F(LibraryActionsTest, RemembersReaderTabsAndForgetsRemovedDocuments) {
    const LibraryDocument a = imported("A.pdf", 1);
    const LibraryDocument b = imported("B.pdf", 2);
    openPage();
    // The actions are called directly here, without the cards, so each step can be awaited by
    // itself.
    runTask(actions->_openMany(*page, {a, b}));
    // A is already among the remembered tabs: it becomes the selected one and the list keeps its
    // order and length.
    runTask(actions->_open(*page, a));
    EXPECT_EQ(reader->screens.size(), 2u);
    EXPECT_EQ(reader->screens.back().tabs, (QStringList{a.id(), b.id()})) << "a known document is not added twice";
    EXPECT_EQ(actions->readerSelectedId(), a.id());
    // The reader reports its tabs back.
    reader->lastTabsChanged({b, a}, b.id());
    EXPECT_EQ(actions->readerSelectedId(), b.id());
    // With a live workspace the documents go there and the memory stays.
    reader->workspaceLive = true;
    runTask(actions->_open(*page, a));
    EXPECT_EQ(reader->workspaceDocuments, QList<QStringList>{QStringList{a.id()}});
    EXPECT_EQ(reader->screens.size(), 2u);
    navigator->popUntilFirst();
    drainEvents();

    // Cancelling the removal keeps everything; confirming prunes the memory.
    auto removing = actions->_remove(*page, b);
    auto* confirm = openDialog<ConfirmDialog>();
    ASSERT_NE(confirm, nullptr);
    EXPECT_NE(confirm->findChild<QLabel*>(QStringLiteral("dialog.text"))->text().indexOf(QStringLiteral("“B.pdf”")), -1);
    confirm->cancelButton()->click();
    runTask(std::move(removing));
    EXPECT_EQ(repository->documents().size(), 2);
    removing = actions->_remove(*page, b);
    openDialog<ConfirmDialog>()->confirmButton()->click();
    runTask(std::move(removing));
    EXPECT_EQ(names(), QStringList{"A.pdf"});
    // B was the selected tab. Removing it takes it out of the memory and moves the selection to
    // what remains.
    EXPECT_EQ(actions->readerSelectedId(), a.id()) << "the last remaining remembered document";
    removing = actions->_remove(*page, a);
    openDialog<ConfirmDialog>()->confirmButton()->click();
    runTask(std::move(removing));
    // With the last document gone, the memory is empty and the selection has no value, rather than
    // an id that no longer exists.
    EXPECT_TRUE(actions->readerDocuments().isEmpty());
    EXPECT_EQ(actions->readerSelectedId(), std::nullopt);
}

TEST_F(LibraryActionsTest, OpensPickedFilesAsPreviewsWithoutAddingThemToTheLibrary) {
    const LibraryDocument saved = imported("Guardado.pdf", 1);
    openPage();
    // Cancelling the picker ends silently.
    click(card("home.openPdf"));
    ASSERT_TRUE(waitUntil([&] { return !page->isBusy(); }));
    EXPECT_TRUE(reader->screens.empty());
    EXPECT_TRUE(snackText().isEmpty());
    // The same content as a library document still opens as a preview only.
    dialogs->files.push_back({repository->documentPath(saved)});
    click(card("home.openPdf"));
    ASSERT_TRUE(waitUntil([&] { return reader->screens.size() == 1; }));
    EXPECT_EQ(repository->documents().size(), 1);
    EXPECT_EQ(reader->screens.back().previewNames.size(), 1);
    EXPECT_EQ(reader->screens.back().selectedId, reader->screens.back().documentId);
    EXPECT_EQ(reader->screens.back().tool, std::nullopt);

    // A tool of the tools screen opens its preview with the tool chosen.
    ASSERT_TRUE(waitUntil([&] { return !page->isBusy(); }));
    // Queued after the wait above, because a tool clicked while the page is still busy would do
    // nothing.
    dialogs->files.push_back({pdfFile("otro.pdf", 1)});
    actions->_openTools(*page);
    auto* tools = qobject_cast<ToolsHub*>(navigator->current());
    click(tools->findChild<ToolCard*>(QStringLiteral("tools.pdfToExcel")));
    ASSERT_TRUE(waitUntil([&] { return reader->screens.size() == 2; }));
    // The tool card uses the same preview path as the plain open action; the difference is the
    // tool handed to the reader.
    EXPECT_EQ(reader->screens.back().tool, ReaderTool::pdfToExcel);
    EXPECT_EQ(reader->screens.back().previewNames, QStringList{"otro.pdf"});
}

TEST_F(LibraryActionsTest, ImagesBecomeOnePreviewNamedAfterASingleImage) {
    openPage();
    struct Case {
        QStringList images;
        QString name;
    };
    // One image gives its base name to the PDF, "foto.png" to "foto.pdf"; several share a fixed
    // name in the screen's language.
    const Case cases[] = {
        {{pngFile("foto.png", Qt::red)}, "foto.pdf"},
        {{pngFile("a.png", Qt::green), pngFile("b.png", Qt::blue)}, "Imágenes unidas.pdf"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name.toStdString());
        // The recorded screens pile up over the cases, so each case is measured against the count
        // before it.
        const std::size_t before = reader->screens.size();
        dialogs->files.push_back(c.images);
        // busyCallback wraps the action in the busy guard and returns a callable, which is called
        // on the spot. It returns while the action is still running, hence the wait below.
        actions->busyCallback(*page, [](LibraryActions& self, LibraryPage& on) {
            return self._importImagesAsPdf(on, {QStringLiteral("png")});
        })();
        ASSERT_TRUE(waitUntil([&] { return !page->isBusy(); }));
        ASSERT_EQ(reader->screens.size(), before + 1) << snackText().toStdString();
        EXPECT_EQ(reader->screens.back().previewNames, QStringList{c.name});
        const QString path = reader->previews.back()->path();
        // Each image becomes one page, so the page count has to equal the number of images.
        EXPECT_EQ(testing::toolOutput(QStringLiteral("pdfinfo"), {path}).contains(
                      QRegularExpression(QStringLiteral("Pages:\\s+%1").arg(c.images.size()))),
                  true);
        EXPECT_EQ(dialogs->openRequests.back().types.front().label, QStringLiteral("Imágenes"));
        EXPECT_TRUE(repository->documents().isEmpty());
        // Only the preview's own folder is left.
        EXPECT_EQ(workingEntries().filter(QStringLiteral("calvenore-imagen-a-pdf-")), QStringList());
    }
}

TEST_F(LibraryActionsTest, WordDocumentsConvertToAPreviewAndFailuresShowTheConversionDialog) {
    const QString docx = dir_.filePath(QStringLiteral("informe final.docx"));
    // Creates an empty file; the fake back end does not read it, so it need not be a real Word
    // document.
    QFile(docx).open(QIODevice::WriteOnly);
    openPage();
    dialogs->files.push_back({docx});
    actions->busyCallback(*page, [](LibraryActions& self, LibraryPage& on) { return self._convertOfficeAsPdf(on); })();
    ASSERT_TRUE(waitUntil([&] { return !page->isBusy(); }));
    ASSERT_EQ(reader->screens.size(), 1u);
    EXPECT_EQ(reader->screens.back().previewNames, QStringList{"informe final.pdf"});
    // The converted PDF is an intermediate file. It must be gone while the preview stays open, so
    // the preview cannot depend on it.
    EXPECT_EQ(QDir(dir_.filePath("office-conversion")).entryList(QDir::Files), QStringList()) << "the output is removed";

    // The back end's outcome is fixed when the page is built, so the failing case needs a new
    // window. The pointer is cleared because the old stack no longer exists.
    delete stack;
    stack = nullptr;
    openPage(WindowsWordErrorCode::wordMissing);
    dialogs->files.push_back({docx});
    actions->busyCallback(*page, [](LibraryActions& self, LibraryPage& on) { return self._convertOfficeAsPdf(on); })();
    auto* failure = openDialog<QDialog>(QStringLiteral("home.conversionErrorDialog"));
    ASSERT_NE(failure, nullptr);
    EXPECT_EQ(failure->windowTitle(), QStringLiteral("No se pudo convertir a PDF"));
    auto* message = failure->findChild<QLabel*>(QStringLiteral("home.conversionErrorMessage"));
    EXPECT_FALSE(message->text().isEmpty());
    // Selectable text lets the person copy the message.
    EXPECT_TRUE(message->textInteractionFlags() & Qt::TextSelectableByMouse);
    EXPECT_TRUE(page->isBusy()) << "the dialog is part of the action";
    // Closing the dialog lets the action end; until then the page stays busy.
    failure->findChild<QPushButton*>(QStringLiteral("common.close"))->click();
    ASSERT_TRUE(waitUntil([&] { return !page->isBusy(); }));
    EXPECT_TRUE(snackText().isEmpty()) << "not the busy guard's snack bar";
    EXPECT_EQ(QDir(dir_.filePath("office-conversion")).entryList(QDir::Files), QStringList());
}

TEST_F(LibraryActionsTest, WhileAnActionRunsTheCardsAndToolsDoNothing) {
    openPage();
    // Shows first that the tools screen opens from an idle page, then goes back to start an action
    // from the library.
    actions->_openTools(*page);
    auto* tools = qobject_cast<ToolsHub*>(navigator->current());
    ASSERT_NE(tools, nullptr);
    navigator->popUntilFirst();
    drainEvents();
    // A merge dialog keeps the page busy.
    imported("x.pdf", 1);
    click(card("home.mergePages"));
    openDialog<QDialog>(QStringLiteral("home.mergeSourceDialog"))
        ->findChild<QPushButton*>(QStringLiteral("home.mergePagesSaved"))->click();
    auto* merge = openDialog<PageMergeDialog>();
    ASSERT_NE(merge, nullptr);
    ASSERT_TRUE(page->isBusy());
    // The guard works in two ways: the cards are disabled, while the tools screen can still be
    // opened but its tools ask for no file.
    for (const char* key : {"home.openPdf", "home.convertFiles", "home.mergePdf", "home.mergePages"})
        EXPECT_FALSE(card(key)->isEnabled()) << key;
    // Counted before the tool is clicked, so that a picker opened in spite of the guard would
    // show.
    const std::size_t requests = dialogs->openRequests.size();
    actions->_openTools(*page);
    auto* hub = qobject_cast<ToolsHub*>(navigator->current());
    ASSERT_NE(hub, nullptr);
    click(hub->findChild<ToolCard*>(QStringLiteral("tools.pdfToWord")));
    drainEvents();
    EXPECT_EQ(dialogs->openRequests.size(), requests) << "no picker while busy";
    // Cancelling ends the action, and the cards have to come back with it.
    merge->cancelButton()->click();
    ASSERT_TRUE(waitUntil([&] { return !page->isBusy(); }));
    EXPECT_TRUE(card("home.openPdf")->isEnabled());
}

TEST_F(LibraryActionsTest, TheSampleGuideIsImportedOnceAndOpened) {
    openPage();
    auto* tryExample = page->findChild<QPushButton*>(QStringLiteral("home.tryExample"));
    ASSERT_NE(tryExample, nullptr);
    ASSERT_TRUE(tryExample->isEnabled());
    tryExample->click();
    // Waits for both conditions: the reader opens before the action ends, and the second run below
    // needs an idle page.
    ASSERT_TRUE(waitUntil([&] { return reader->screens.size() == 1 && !page->isBusy(); }));
    ASSERT_EQ(names(), QStringList{"Guía de ejemplo.pdf"});
    const QString text = testing::toolOutput(QStringLiteral("pdftotext"),
                                             {repository->documentPath(repository->documents().first()), "-"});
    EXPECT_TRUE(text.contains(QStringLiteral("Guía de ejemplo"))) << text.toStdString();
    EXPECT_TRUE(text.contains(QStringLiteral("Bóveda")));
    EXPECT_EQ(reader->screens.back().documentName, QStringLiteral("Guía de ejemplo.pdf"));
    // Again: the same content is the same document.
    runTask(actions->_openExample(*page));
    EXPECT_EQ(repository->documents().size(), 1);
}

TEST_F(LibraryActionsTest, OpensDocumentsAndPreviewsInTheReaderWorkspace) {
    const LibraryDocument a = imported("A.pdf", 1);
    const LibraryDocument b = imported("B.pdf", 2);
    // Uses the real ReaderPage, so this test covers the way documents join a live workspace, which
    // the recording reader merely notes down.
    openPage(std::nullopt, true);
    runTask(actions->_open(*page, a));
    auto* workspace = qobject_cast<ReaderPage*>(navigator->current());
    ASSERT_NE(workspace, nullptr);
    EXPECT_EQ(workspace->tabIds(), QStringList{a.id()});
    // The live workspace takes the next document: no second route.
    runTask(actions->_open(*page, b));
    EXPECT_EQ(navigator->current(), workspace);
    // Two routes: the library page and the reader. A second reader route would make three.
    EXPECT_EQ(navigator->depth(), 2);
    EXPECT_EQ(workspace->tabIds(), (QStringList{a.id(), b.id()}));
    // A picked PDF joins it as a view-only tab.
    dialogs->files.push_back({pdfFile("visto.pdf", 3)});
    // Without a tool the picked file is opened just for viewing.
    runTask(actions->_choosePdfForTool(*page, std::nullopt));
    ASSERT_EQ(workspace->tabIds().size(), 3);
    EXPECT_EQ(workspace->selectedPage()->tabName(), QStringLiteral("visto.pdf"));
    EXPECT_EQ(repository->documents().size(), 2) << "a preview is not imported";
}

// Scanning from the library, over SANE's "test" device through the real scan process
// unless a test puts another scanner in place; every buffer wiped is checked for zeros.
class LibraryScanTest : public LibraryActionsTest {
protected:
    // The base fixture comes first. The options are changed through configureOptions, which
    // openPage calls later, so a test can still replace the scanner after this.
    void SetUp() override {
        LibraryActionsTest::SetUp();
        scanner = [] { return WindowsWiaScanner(localScanProcessRunner(), saneScanCommand({QStringLiteral("test"), 25, {}})); };
        configureOptions = [this](LibraryActionsOptions& options) {
            // Through the fixture: a test may change its scanner between scans.
            options.scanner = [this] { return scanner(); };
            // Called with each buffer after it has been wiped. A single byte that is not zero
            // clears allWipedZero for the rest of the test, so one check at the end covers all
            // buffers.
            options.scanWipeObserver = [this](QByteArrayView wiped) {
                ++wipedBuffers;
                if (std::any_of(wiped.begin(), wiped.end(), [](char c) { return c != 0; })) allWipedZero = false;
            };
        };
    }

    // The question after a page, once it is shown (a page of the test device takes a
    // while on a busy machine).
    ScanAnotherPageDialog* anotherPageQuestion() {
        ScanAnotherPageDialog* found = nullptr;
        waitUntil(
            [&] {
                // Earlier questions may still be children of the stack after they were answered;
                // looking for a visible one keeps the test from answering an old one.
                for (auto* dialog : stack->findChildren<ScanAnotherPageDialog*>())
                    if (dialog->isVisible()) found = dialog;
                return found != nullptr;
            },
            60000);
        return found;
    }
    // Clicks the scan card and scans `pages` pages of the flatbed: yes to the question
    // after each page but the last, then no.
    void startScan(int pages) {
        click(card("home.scan"));
        // With pages = 2 the first question gets yes and the second gets no, so the number of
        // questions equals the number of pages.
        for (int scanned = 1; scanned <= pages; ++scanned) {
            ScanAnotherPageDialog* question = anotherPageQuestion();
            // A failed assertion leaves this helper but not the test that called it, so the test
            // goes on to its own checks.
            ASSERT_NE(question, nullptr) << "after page " << scanned;
            (scanned < pages ? question->yesButton() : question->noButton())->click();
        }
    }
    ScanDestinationDialog* destination() { return openDialog<ScanDestinationDialog>(); }
    // With no folder id the first entry of the list is taken.
    void pickFolder(const std::optional<QString>& folderId) {
        auto* picker = openDialog<FolderPickerDialog>();
        ASSERT_NE(picker, nullptr);
        QListWidgetItem* item = folderId ? picker->folderEntry(*folderId) : picker->entries()->item(0);
        ASSERT_NE(item, nullptr);
        // Emits the list's signal directly, so an entry that is scrolled out of view can be chosen
        // too.
        emit picker->entries()->itemClicked(item);
    }
    QStringList scanFolders() const { return workingEntries().filter(QStringLiteral("pdfquorvel-scan-")); }
    // Reads the number after "Pages:" in pdfinfo's output, up to the end of that line, so "Pages:
    // 2" gives 2. Without such a line the result is -1, which no expected count equals.
    int pdfPages(const LibraryDocument& document) const {
        const QString info = testing::toolOutput(QStringLiteral("pdfinfo"), {repository->documentPath(document)});
        const qsizetype at = info.indexOf(QStringLiteral("Pages:"));
        return at < 0 ? -1 : info.mid(at + 6).section(u'\n', 0, 0).trimmed().toInt();
    }
    // Waits for the action to end. Wiping and removing folders belong to it, so the checks on
    // leftovers come after this.
    void settle() { ASSERT_TRUE(waitUntil([&] { return !page->isBusy(); })); }

    // Read each time the actions ask for a scanner, so a test can change it while the page stays
    // open.
    std::function<WindowsWiaScanner()> scanner;
    int wipedBuffers = 0;
    bool allWipedZero = true;
};

// Opening the Vault and moving a document or a folder into it push the Vault page over
// the library, opened for what was chosen, and it can scan.
TEST_F(LibraryActionsTest, TheVaultActionsPushTheVaultPageForWhatTheyName) {
    const LibraryDocument document = imported("Contrato.pdf", 1);
    const LibraryFolder folder = runTask(repository->createFolder(QStringLiteral("Privado")));
    openPage();
    // The callbacks that the page itself is given, called here without its menus.
    const LibraryPageActions pageActions = actions->pageActions();
    // Waits until a Vault page is on top and returns it, or null if none comes.
    const auto pushed = [&]() -> VaultPage* {
        VaultPage* vault = nullptr;
        waitUntil([&] { return (vault = qobject_cast<VaultPage*>(navigator->current())) != nullptr; });
        return vault;
    };

    pageActions.openVault(*page);
    VaultPage* vault = pushed();
    ASSERT_NE(vault, nullptr);
    // Opened on its own, the Vault gets no item to take in; the two moves below set exactly one of
    // the document and folder ids.
    EXPECT_FALSE(vault->controller().arguments().hasInitialItem());
    EXPECT_TRUE(vault->controller().scanAvailable());
    navigator->popUntilFirst();
    drainEvents();

    // runTask returns while the Vault page is still on top and the document is still in the
    // library: the task pushes the page and does not wait for the move itself.
    runTask(pageActions.moveToVault(*page, document));
    vault = pushed();
    ASSERT_NE(vault, nullptr);
    EXPECT_EQ(vault->controller().arguments().libraryDocumentId, document.id());
    EXPECT_FALSE(vault->controller().arguments().libraryFolderId);
    navigator->popUntilFirst();
    drainEvents();

    runTask(pageActions.moveFolderToVault(*page, folder));
    vault = pushed();
    ASSERT_NE(vault, nullptr);
    EXPECT_EQ(vault->controller().arguments().libraryFolderId, folder.id());
    EXPECT_FALSE(vault->controller().arguments().libraryDocumentId);
    // The library page and one Vault page: each earlier one was popped before the next was pushed.
    EXPECT_EQ(navigator->depth(), 2);
    navigator->popUntilFirst();
    drainEvents();
    EXPECT_EQ(repository->documents().size(), 1) << "nothing moves before the Vault is open";
}

TEST(ScanFileNameTest, DayMonthYearWithoutLeadingZeros) {
    // The order is day, month, year in both languages; just the word in front changes. 5 March
    // gives "5-3", without zeros.
    EXPECT_EQ(scanFileName(AppStrings(), QDate(2026, 3, 5)), QStringLiteral("Escaneo 5-3-2026.pdf"));
    EXPECT_EQ(scanFileName(AppStrings(QLocale(QLocale::English)), QDate(2026, 12, 15)),
              QStringLiteral("Scan 15-12-2026.pdf"));
}

TEST_F(LibraryScanTest, ATestDeviceScanIsSavedIntoTheChosenFolderAndOpened) {
    // Made before the page is built, so the folder picker can offer it.
    const LibraryFolder folder = runTask(repository->createFolder(QStringLiteral("Facturas")));
    openPage();
    startScan(2);
    auto* asking = destination();
    ASSERT_NE(asking, nullptr);
    const QString name = scanFileName(AppStrings(), QDate::currentDate());
    EXPECT_EQ(asking->windowTitle(), name);
    EXPECT_TRUE(asking->viewOnlyButton()->isEnabled());
    EXPECT_TRUE(asking->saveLibraryButton()->isEnabled());
    // No saveScanToVault has been set in the options, and that keeps the button disabled.
    EXPECT_FALSE(asking->saveVaultButton()->isEnabled()) << "no Vault to save into here";
    asking->saveLibraryButton()->click();
    pickFolder(folder.id());
    ASSERT_TRUE(waitUntil([&] { return !reader->screens.empty(); }));
    settle();
    ASSERT_EQ(repository->documents().size(), 1);
    const LibraryDocument saved = repository->documents().first();
    EXPECT_EQ(saved.name(), name);
    EXPECT_EQ(saved.folderId(), folder.id());
    EXPECT_EQ(pdfPages(saved), 2);
    EXPECT_EQ(reader->screens.back().documentId, saved.id());
    EXPECT_TRUE(scanFolders().isEmpty());
    // A lower bound, since the number of buffers depends on how the scan's output is split up; the
    // content is checked for every one of them.
    EXPECT_GE(wipedBuffers, 4) << "the process output, the pages, the built PDF and the flow's copy";
    EXPECT_TRUE(allWipedZero);
}

// "Guardar en Bóveda" opens the Vault page with the scan waiting to be saved there; the
// flow's own copy is wiped all the same.
TEST_F(LibraryScanTest, AScanSavedInTheVaultOpensTheVaultPageWithIt) {
    // The capture copies the fixture's function before the assignment replaces it. Without calling
    // that copy, the test device and the wipe observer would be lost.
    configureOptions = [previous = configureOptions](LibraryActionsOptions& options) {
        previous(options);
        // Setting this function is what enables the Vault button.
        options.saveScanToVault = saveScanInVault;
    };
    openPage();
    startScan(1);
    auto* asking = destination();
    ASSERT_NE(asking, nullptr);
    ASSERT_TRUE(asking->saveVaultButton()->isEnabled());
    asking->saveVaultButton()->click();
    VaultPage* vault = nullptr;
    ASSERT_TRUE(waitUntil([&] { return (vault = qobject_cast<VaultPage*>(navigator->current())) != nullptr; }));
    const VaultPageArguments& arguments = vault->controller().arguments();
    EXPECT_EQ(arguments.scanName, scanFileName(AppStrings(), QDate::currentDate()));
    // The page holds bytes of its own: they are still a readable PDF after the flow has wiped its
    // copy, so the wiping must not reach what was handed over.
    ASSERT_FALSE(arguments.scanBytes.empty());
    EXPECT_TRUE(arguments.scanBytes.view().startsWith("%PDF-"));
    settle();
    EXPECT_TRUE(repository->documents().isEmpty()) << "nothing goes into the library";
    EXPECT_TRUE(allWipedZero);
}

// The test device gives the same picture each time, so both scans make the same PDF and the
// library recognises the second as one it already has.
TEST_F(LibraryScanTest, TheSameScanTwiceStaysInItsFolderWithANoticeAndOpens) {
    const LibraryFolder first = runTask(repository->createFolder(QStringLiteral("Primera")));
    const LibraryFolder second = runTask(repository->createFolder(QStringLiteral("Segunda")));
    openPage();
    startScan(1);
    destination()->saveLibraryButton()->click();
    pickFolder(first.id());
    ASSERT_TRUE(waitUntil([&] { return reader->screens.size() == 1; }));
    settle();
    // Returns to the library page, since the scan card is clicked again.
    navigator->popUntilFirst();
    drainEvents();

    startScan(1);
    destination()->saveLibraryButton()->click();
    pickFolder(second.id());
    ASSERT_TRUE(waitUntil([&] { return reader->screens.size() == 2; }));
    settle();
    ASSERT_EQ(repository->documents().size(), 1);
    // The second choice of folder does not move the document; the notice tells the person why it
    // is not where they asked.
    EXPECT_EQ(repository->documents().first().folderId(), first.id());
    // Seen over the reader the scan opened.
    EXPECT_EQ(snackText(), quorvel::tr(page, "home.alreadySaved"));
    EXPECT_TRUE(allWipedZero);
}

TEST_F(LibraryScanTest, ViewOnlyOpensAStagedCopyAndKeepsNoFileOfTheScan) {
    openPage();
    startScan(1);
    destination()->viewOnlyButton()->click();
    ASSERT_TRUE(waitUntil([&] { return !reader->screens.empty(); }));
    settle();
    // The preview carries the name the scan would have had in the library.
    EXPECT_EQ(reader->screens.back().previewNames, QStringList{scanFileName(AppStrings(), QDate::currentDate())});
    EXPECT_TRUE(repository->documents().isEmpty());
    // The preview shows a copy of its own, so the scan's folder can go while the document is still
    // open.
    EXPECT_TRUE(scanFolders().isEmpty());
    EXPECT_TRUE(allWipedZero);
}

TEST_F(LibraryScanTest, DismissingTheDestinationDiscardsTheScan) {
    openPage();
    startScan(1);
    auto* asking = destination();
    ASSERT_NE(asking, nullptr);
    // Rejecting is what closing the dialog or pressing Escape does. It counts as "discard", so
    // nothing is saved or opened, but the buffers are still wiped.
    asking->reject();
    settle();
    EXPECT_TRUE(repository->documents().isEmpty());
    EXPECT_TRUE(reader->screens.empty());
    EXPECT_GE(wipedBuffers, 1);
    EXPECT_TRUE(allWipedZero);
}

// The scanner's own words reach the person: the general text of an unknown failure
// inside "common.error" said "No se pudo completar la acción" twice and nothing else.
TEST_F(LibraryScanTest, AFailedScanShowsTheScannersWordsAndNoDestination) {
    // A recorded runner takes the place of the scan process, so the failure is the same on every
    // machine.
    scanner = [] { return WindowsWiaScanner(std::make_shared<testing::RecordedRunner>(10), saneScanCommand()); };
    openPage();
    click(card("home.scan"));
    settle();
    const QString shown = SnackBarHost::of(page).currentText();
    EXPECT_EQ(shown, QStringLiteral("No se encontró un escáner. Conéctalo, enciéndelo y comprueba que el sistema lo "
                                    "reconozca."));
    // The general failure text must not be mixed in, since it would hide what the person can do
    // about it.
    EXPECT_FALSE(shown.contains(quorvel::tr(page, "feedback.actionFailed")));
    EXPECT_EQ(stack->findChildren<ScanDestinationDialog*>().size(), 0);
}

TEST_F(LibraryScanTest, CancellingTheScanStopsTheProcessAndEndsQuietly) {
    // A scan process that would wait a minute.
    scanner = [] {
        // The command builder ignores its two arguments and starts a shell that just sleeps, so
        // the scan is certain to be under way when it is cancelled.
        return WindowsWiaScanner(localScanProcessRunner(), [](const QString&, const QString&) {
            return ScanCommand{QStringLiteral("/bin/sh"), {QStringLiteral("-c"), QStringLiteral("sleep 60")}};
        });
    };
    openPage();
    click(card("home.scan"));
    auto* progress = openDialog<ScanProgressDialog>();
    ASSERT_NE(progress, nullptr);
    EXPECT_TRUE(page->isBusy());
    progress->cancelButton()->click();
    // The page becomes idle only once the cancelled scan has ended, so a cancel that left the
    // process to finish would keep it busy for the minute.
    settle();
    EXPECT_EQ(stack->findChildren<ScanDestinationDialog*>().size(), 0);
    // Cancelling is the person's own choice and not a failure, so no notice appears.
    EXPECT_TRUE(SnackBarHost::of(page).currentText().isEmpty());
    EXPECT_TRUE(scanFolders().isEmpty());
}

// The scan card scans at once (no page count first). A flatbed scans one sheet a
// round and asks after each whether to scan another page into this PDF: yes scans the
// next, no finishes the PDF. A document feeder scans its batch (the test device's holds
// 10 sheets) at once and asks after it. The question, its caption and its buttons are
// the screen's language's.
TEST_F(LibraryScanTest, TheFlatbedAsksAfterEachPageAndTheFeederScansItsBatch) {
    struct Case {
        const char* what;
        std::optional<QString> source;
        QList<bool> answers;  // to the question, in turn
        int pages;
    };
    // For the flatbed the number of answers is the number of pages: yes, yes, no gives 3. The
    // feeder has 10 pages after a single answer, because its whole batch comes before the first
    // question.
    const Case cases[] = {
        {"flatbed: yes, yes, no", QStringLiteral("Flatbed"), {true, true, false}, 3},
        {"flatbed: no after the first page", QStringLiteral("Flatbed"), {false}, 1},
        {"document feeder: no after its batch", QStringLiteral("Automatic Document Feeder"), {false}, 10},
    };
    openPage();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // The scanner changes while the same page stays open; this works because the options ask
        // the fixture for it at each scan.
        scanner = [source = c.source] {
            return WindowsWiaScanner(localScanProcessRunner(),
                                     saneScanCommand({QStringLiteral("test"), 25, {}, source}));
        };
        // The library grows from case to case, so the ids known before the scan are kept to pick
        // out the new document afterwards.
        QSet<QString> before;
        for (const LibraryDocument& document : repository->documents()) before.insert(document.id());
        click(card("home.scan"));
        EXPECT_EQ(stack->findChildren<QDialog*>(QStringLiteral("home.scanPagesDialog")).size(), 0)
            << "no page count is asked";
        // One round for each question, and after a no the flow must go on to the destination.
        for (const bool another : c.answers) {
            ScanAnotherPageDialog* question = anotherPageQuestion();
            ASSERT_NE(question, nullptr);
            EXPECT_EQ(question->windowTitle(), QStringLiteral("PDF QUORVEL"));
            EXPECT_EQ(question->findChild<QLabel*>(QStringLiteral("home.scanAnotherPage"))->text(),
                      QStringLiteral("¿Escanear otra página para este PDF?"));
            EXPECT_EQ(question->yesButton()->text(), QStringLiteral("Sí"));
            EXPECT_EQ(question->noButton()->text(), QStringLiteral("No"));
            EXPECT_TRUE(page->isBusy()) << "the scan is still under way";
            // The question stands in place of the scan's progress, which comes back for
            // the next page.
            const auto progressShown = [&] {
                for (auto* progress : stack->findChildren<ScanProgressDialog*>())
                    if (progress->isVisible()) return true;
                return false;
            };
            EXPECT_FALSE(progressShown());
            (another ? question->yesButton() : question->noButton())->click();
            if (another) {
                // The progress does not return within the click itself, so it has to be waited
                // for.
                EXPECT_TRUE(waitUntil(progressShown)) << "the next page is under way";
            }
        }
        auto* asking = destination();
        ASSERT_NE(asking, nullptr);
        // The last question may be deleted already or just hidden; both count as gone.
        EXPECT_TRUE(stack->findChildren<ScanAnotherPageDialog*>().isEmpty() ||
                    !stack->findChildren<ScanAnotherPageDialog*>().first()->isVisible())
            << "no question after the last answer";
        asking->saveLibraryButton()->click();
        pickFolder(std::nullopt);
        // The cases make PDFs of 3, 1 and 10 pages, so none is taken for a document already in the
        // library and the count rises by one each time.
        ASSERT_TRUE(waitUntil([&] { return repository->documents().size() == before.size() + 1; }, 30000))
            << snackText().toStdString();
        settle();
        // Closes the reader that the saved scan opened, so the next case starts from the library
        // page.
        navigator->popUntilFirst();
        drainEvents();
        for (const LibraryDocument& document : repository->documents()) {
            if (before.contains(document.id())) continue;
            EXPECT_EQ(pdfPages(document), c.pages);
        }
    }
    EXPECT_TRUE(scanFolders().isEmpty());
    EXPECT_TRUE(allWipedZero);
}

// In English and Portuguese the question and its buttons are in that language.
TEST_F(LibraryScanTest, TheQuestionSpeaksTheScreensLanguage) {
    struct Case {
        QLocale::Language language;
        const char* question;
        const char* yes;
        const char* no;
    };
    const Case cases[] = {
        {QLocale::English, "Scan another page for this PDF?", "Yes", "No"},
        {QLocale::Portuguese, "Digitalizar outra página para este PDF?", "Sim", "Não"},
    };
    openPage();
    // Starts in Spanish, so both cases need a real change of language on a page that is already
    // open.
    LanguageController languages(dir_.path(), QLocale(QLocale::Spanish));
    new LanguageScope(languages, *stack);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.question);
        runTask(languages.setLocale(QLocale(c.language)));
        // Lets the widgets take in the new language before the scan starts.
        drainEvents();
        click(card("home.scan"));
        ScanAnotherPageDialog* question = anotherPageQuestion();
        ASSERT_NE(question, nullptr);
        EXPECT_EQ(question->findChild<QLabel*>(QStringLiteral("home.scanAnotherPage"))->text(),
                  QString::fromUtf8(c.question));
        EXPECT_EQ(question->yesButton()->text(), QString::fromUtf8(c.yes));
        EXPECT_EQ(question->noButton()->text(), QString::fromUtf8(c.no));
        // Escape answers no: the one page goes on to its destination.
        question->reject();
        auto* asking = destination();
        ASSERT_NE(asking, nullptr);
        // Discards the scan, so the library stays empty through both languages.
        asking->reject();
        // The next round clicks the scan card again, which does nothing while the page is busy.
        settle();
    }
    EXPECT_TRUE(repository->documents().isEmpty());
    EXPECT_TRUE(allWipedZero);
}

}  // namespace
}  // namespace quorvel
