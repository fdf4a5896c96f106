// The reader workspace and its tabs driven offscreen over a real library on disk and
// real PDF files: enabling rules as tables over page states, which workspace takes
// handed-over documents, tab opening and closing, an access change, search, the page
// tools writing new library documents, and pending drafts asked about on leaving.
#include <gtest/gtest.h>

#include <QAccessible>

#include <QBuffer>
#include <QAbstractButton>
#include <QComboBox>
#include <QDialog>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QMenu>
#include <QPainter>
#include <QRegularExpression>
#include <QPdfWriter>
#include <QPointer>
#include <QPushButton>
#include <QStackedWidget>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>
#include <QToolButton>

#include "../test_support.h"
#include "app/account/account_service.h"
#include "app/core/errors.h"
#include "app/data/byte_source.h"
#include "app/data/document_repository.h"
#include "app/l10n/app_strings.h"
#include "app/l10n/language_controller.h"
#include "app/l10n/language_scope.h"
#include "app/l10n/language_selector.h"
#include "app/pdf/pdf_page_operations.h"
#include "app/pdf/pdf_reader_adapter.h"
#include "app/platform/share_sheet.h"
#include "app/platform/temporary_directory.h"
#include "app/ui/account/account_action.h"
#include "app/ui/account/quorvel_account_scope.h"
#include "app/ui/reader/reader_page.h"
#include "app/ui/shell/folder_picker_dialog.h"
#include "app/ui/shell/navigator.h"
#include "app/ui/shell/pdf_print_layout_dialog.h"
#include "app/ui/shell/platform_scope.h"
#include "app/ui/shell/reader_dialogs.h"
#include "app/ui/shell/snack_bar.h"
#include "app/ui/vault/vault_page.h"
#include "app/ui/vault/vault_page_controller.h"
#include "manual_clock.h"
#include "scripted_account_page_service.h"
#include "scripted_file_dialogs.h"

namespace quorvel {
namespace {

using testing::drainEvents;
using testing::ManualClock;
using testing::runTask;
using testing::waitUntil;

// A PDF of `pages` pages, each with a line naming the file and the page, and the word
// "quorvel" once per page.
QByteArray pdfWithText(const QString& title, int pages) {
    // Text is drawn through QPainter onto a QPdfWriter, so the words in the file are real text
    // that a search can find, not an image. The search tests rely on the exact counts: with 3
    // pages "quorvel" has 3 matches, and a title such as "Alfa" has 3 as well, one in the first
    // line of each page.
    QByteArray pdf;
    QBuffer buffer(&pdf);
    buffer.open(QIODevice::WriteOnly);
    QPdfWriter writer(&buffer);
    // At 72 dots per inch one painter unit is one point, so the positions below, (60, 80) and (60,
    // 140), and the 18-pixel font land as normal-sized text near the top of the page. The writer's
    // default resolution is far higher and would shrink them into a corner.
    writer.setResolution(72);
    QPainter painter(&writer);
    QFont font = painter.font();
    font.setPixelSize(18);
    painter.setFont(font);
    for (int page = 1; page <= pages; ++page) {
        // The writer starts with its first page already open, so a break is needed just between
        // pages: 3 pages take 2 calls. Calling it for page 1 too would leave a blank page in front
        // and shift the page counts the tests compare.
        if (page > 1) writer.newPage();
        painter.drawText(QPoint(60, 80), QStringLiteral("%1 page %2").arg(title).arg(page));
        painter.drawText(QPoint(60, 140), QStringLiteral("the quorvel word"));
    }
    // Ending the painter makes the writer finish the file. It has to happen before the bytes are
    // returned, because a PDF without its closing part may not open.
    painter.end();
    return pdf;
}

// A page state with a label, so that a mismatch in the table names the column it came from.
struct Conditions {
    const char* name;
    ReaderConditions conditions;
};

// A document that has loaded and shows its first page. The states below start from it and change
// one flag each, so a column of the table shows the effect of that flag alone.
ReaderConditions ready(int pages) {
    ReaderConditions c;
    c.pageCount = pages;
    c.currentPageNumber = 1;
    return c;
}

TEST(ReaderControlRules, FollowThePageState) {
    // Left as constructed: no page count set and no failure, which is how the page stands before
    // its file has loaded.
    ReaderConditions loading;
    ReaderConditions failed;
    failed.loadFailed = true;
    // The failed state has a page count on purpose. Save as, print and split are still expected to
    // be off in its column, although the same 3 pages without a failure allow them, so the failure
    // has to win over the count.
    failed.pageCount = 3;
    ReaderConditions busy = ready(3);
    busy.fileOperationRunning = true;
    ReaderConditions textMode = ready(3);
    textMode.textEditMode = true;
    ReaderConditions placement = ready(3);
    placement.placementOpen = true;
    ReaderConditions preview = ready(3);
    preview.isPreview = true;
    ReaderConditions moving = ready(3);
    moving.movingDocument = true;
    ReaderConditions locked = ready(3);
    locked.libraryAccessible = false;
    ReaderConditions printing = ready(3);
    printing.printing = true;
    // The order here is the order of the columns in the table below. A state added or moved here
    // needs its column added or moved in each row.
    const std::vector<Conditions> states = {
        {"loading", loading},   {"failed", failed},       {"one page", ready(1)}, {"three pages", ready(3)},
        {"busy", busy},         {"text mode", textMode},  {"placement", placement}, {"preview", preview},
        {"moving", moving},     {"locked", locked},       {"printing", printing},
    };
    // One column per state above: 1 enabled, 0 disabled.
    struct Row {
        // One control with its expected answers in the order of the states. The digits stay a
        // string so that the table can be read by eye under its header line.
        ReaderControl control;
        const char* name;
        const char* expected;
    };
    // To read a row, take reorderPages: off for one page, on for three, off while busy, in text
    // mode, during a placement and while printing, on for a preview. Its twin moreReorderPages
    // differs in text mode and placement, where the menu entry stays on. A control of the toolbar
    // and its counterpart in the menu therefore need separate rows.
    const std::vector<Row> rows = {
        //                                                     lo fa 1p 3p bu tm pl pv mv lk pr
        {ReaderControl::openPdf, "openPdf",                    "1  1  1  1  0  0  0  1  1  1  0"},
        {ReaderControl::save, "save",                          "1  1  1  1  0  1  0  1  1  1  0"},
        {ReaderControl::saveAs, "saveAs",                      "0  0  1  1  0  1  0  1  1  1  0"},
        {ReaderControl::print, "print",                        "0  0  1  1  0  0  0  1  1  1  0"},
        {ReaderControl::close, "close",                        "1  1  1  1  0  0  0  1  1  1  0"},
        {ReaderControl::watermark, "watermark",                "0  0  1  1  0  0  0  1  1  1  0"},
        {ReaderControl::reorderPages, "reorderPages",          "0  0  0  1  0  0  0  1  1  1  0"},
        {ReaderControl::splitPdf, "splitPdf",                  "0  0  0  1  0  0  0  1  1  1  0"},
        {ReaderControl::rotateCurrentPage, "rotateCurrent",    "0  0  1  1  0  0  0  1  1  1  0"},
        {ReaderControl::moveTo, "moveTo",                      "1  1  1  1  0  0  0  1  0  0  0"},
        {ReaderControl::searchField, "searchField",            "0  0  1  1  1  1  1  1  1  1  1"},
        {ReaderControl::zoom, "zoom",                          "0  0  1  1  1  1  1  1  1  1  1"},
        {ReaderControl::favorite, "favorite",                  "1  1  1  1  1  1  1  0  1  1  1"},
        {ReaderControl::moreActions, "moreActions",            "0  0  1  1  0  1  1  1  1  1  0"},
        {ReaderControl::moreReorderPages, "moreReorder",       "0  0  0  1  0  1  1  1  1  1  0"},
        {ReaderControl::railPdfToWord, "railPdfToWord",        "1  1  1  1  0  1  1  1  1  1  0"},
        {ReaderControl::railConversion, "railConversion",      "0  0  1  1  0  1  1  1  1  1  0"},
        {ReaderControl::previewToLibrary, "previewToLibrary",  "0  0  0  0  0  0  0  1  0  0  0"},
        {ReaderControl::previousPage, "previousPage",          "0  0  0  0  0  0  0  0  0  0  0"},
        {ReaderControl::nextPage, "nextPage",                  "0  0  0  1  1  1  1  1  1  1  1"},
    };
    for (const Row& row : rows) {
        // Skipping empty parts lets the columns be spaced with two blanks; otherwise the gaps
        // would count as values.
        const QStringList expected = QString::fromLatin1(row.expected).split(QLatin1Char(' '), Qt::SkipEmptyParts);
        // Stops at a row with too few or too many digits before the loop indexes it, since a
        // missing digit would read past the end of the list.
        ASSERT_EQ(expected.size(), static_cast<int>(states.size())) << row.name;
        for (std::size_t i = 0; i < states.size(); ++i) {
            EXPECT_EQ(readerControlAllowed(row.control, states[i].conditions), expected[int(i)] == QLatin1String("1"))
                << row.name << " in state " << states[i].name;
        }
    }
    // Search steps need matches; highlighting needs a target and no edit being written.
    ReaderConditions matches = ready(3);
    // The same object is changed step by step from here: no matches, then 2 matches, then a
    // highlight target, then an edit being saved. Each check depends on the flags set before it.
    EXPECT_FALSE(readerControlAllowed(ReaderControl::stepMatches, matches));
    matches.matchCount = 2;
    EXPECT_TRUE(readerControlAllowed(ReaderControl::stepMatches, matches));
    matches.hasHighlightTarget = true;
    EXPECT_TRUE(readerControlAllowed(ReaderControl::highlightMatch, matches));
    matches.savingEdit = true;
    EXPECT_FALSE(readerControlAllowed(ReaderControl::highlightMatch, matches));
    // Saving is blocked by text mode only while text is being started or committed.
    ReaderConditions committing = textMode;
    // A copy of the text mode state with one more flag, so the two checks below differ in
    // committingText alone.
    committing.committingText = true;
    EXPECT_TRUE(committing.saveBlocked());
    EXPECT_FALSE(textMode.saveBlocked());
    EXPECT_EQ(readerToolName(ReaderTool::pdfToWord), QStringLiteral("ReaderTool.pdfToWord"));
}

TEST(ReaderNames, ValidationFollowsTheLibraryRule) {
    // A missing value stands for no name at all, and a missing error means the name is accepted.
    struct Case {
        std::optional<QString> value;
        std::optional<QString> error;
    };
    const QString required = QStringLiteral("reader.nameRequired");
    const QString invalid = QStringLiteral("reader.invalidName");
    // A name that is empty once blanks, dots or the extension are set aside is reported as
    // required; one with text but a forbidden form is reported as invalid. The pair of long names
    // marks the boundary: 116 characters pass and 117 do not. The extension is accepted in
    // capitals, and blanks around a name do no harm.
    const std::vector<Case> cases = {
        {std::nullopt, required},
        {QStringLiteral("  "), required},
        {QStringLiteral("."), required},
        {QStringLiteral(".."), required},
        {QStringLiteral(".pdf"), required},
        {QStringLiteral(".PDF"), required},
        {QStringLiteral("a."), invalid},
        {QStringLiteral("a/b"), invalid},
        {QStringLiteral("a:b"), invalid},
        {QStringLiteral("a\tb"), invalid},
        {QString(117, QLatin1Char('x')), invalid},
        {QString(116, QLatin1Char('x')), std::nullopt},
        {QStringLiteral("informe.PDF"), std::nullopt},
        {QStringLiteral(" informe "), std::nullopt},
    };
    for (const Case& c : cases)
        EXPECT_EQ(ReaderDocumentPage::_validatePdfName(c.value), c.error) << (c.value ? c.value->toStdString() : "none");
}

// Keeps a copy of every file handed to it, as the system dialog would print it.
class RecordingPrinter final : public Printer {
public:
    // The folder has to exist and outlive the printer's use; the fixture passes its own temporary
    // directory.
    explicit RecordingPrinter(QString folder) : folder_(std::move(folder)) {}
    QCoro::Task<bool> print(QWidget*, PrintRequest request) override {
        // The number is taken before the request is stored, so the first copy is printed-0.pdf,
        // and copies[i] belongs to requests[i].
        const QString copy = QDir(folder_).filePath(QStringLiteral("printed-%1.pdf").arg(requests.size()));
        // The copy is made while the call runs, so a test can open it later whatever has become of
        // the file named in the request.
        QFile::copy(request.pdfPath, copy);
        requests.push_back(request);
        copies << copy;
        // Reports the job as printed, so the page's command goes on along its successful path.
        co_return true;
    }
    std::vector<PrintRequest> requests;
    QStringList copies;

private:
    QString folder_;
};

// Keeps every share request; the user always picks a receiver.
class RecordingShareSheet final : public ShareSheet {
public:
    // Keeps the request with its paths, not the files behind them. A test that opens a shared file
    // therefore also checks that it is still there after the share call has returned.
    QCoro::Task<ShareResult> share(QWidget*, ShareRequest request) override {
        requests.push_back(request);
        co_return ShareResult::shared;
    }
    std::vector<ShareRequest> requests;
};

// Someone signed in, as the account menu sees it.
class SignedInAccountService final : public AccountService {
public:
    std::optional<QuorvelAccount> currentAccount() const override {
        return QuorvelAccount{QStringLiteral("u1"), QStringLiteral("ana@example.test"), true,
                              QStringLiteral("Ana María López"), std::nullopt};
    }
    // Finishes without suspending and gives the same account as the direct call, so the two ways
    // of asking cannot disagree.
    QCoro::Task<std::optional<QuorvelAccount>> loadCurrentAccount() override {
        std::optional<QuorvelAccount> account = currentAccount();
        co_return account;
    }
};

// Gives each test its own directories, library and window, with the home screen at the bottom of
// the navigator. Depth 1 therefore means that just the home screen is left, and a reader pushed on
// it makes depth 2. The dialogs, printer, share sheet and clock are replaced by ones the test
// controls.
class ReaderPageTest : public ::testing::Test {
protected:
    void SetUp() override {
        // The variable belongs to the whole process, so its value is kept here and put back in
        // TearDown; otherwise later tests would see a directory that has been removed.
        savedRuntime_ = qgetenv("XDG_RUNTIME_DIR");
        qputenv("XDG_RUNTIME_DIR", runtime_.path().toLocal8Bit());
        repository = makeRepository(QStringLiteral("library"));
        dialogs = std::make_shared<testing::ScriptedFileDialogs>();
        stack = new QStackedWidget;
        PlatformServices services = PlatformServices::desktop();
        // With this clock, time that the page takes from its services stands still until a test
        // advances it. A notice therefore stays up as long as the test needs, and the next one in
        // the queue waits behind it.
        services.clock = &clock;
        services.fileDialogs = dialogs;
        printer = std::make_shared<RecordingPrinter>(dir_.path());
        services.printer = printer;
        services.shareSheet = shares;
        // The services have to be complete before the scope is built from them, and the scope has
        // to be on the stack before a reader page is pushed into it.
        new PlatformScope(services, *stack);
        navigator = new Navigator(stack);
        home = new QWidget;
        navigator->setHome(home);
        // At 1100 pixels the page has its widest toolbar layout, which starts at 900, so the
        // desktop buttons the tests look up by name are shown.
        stack->resize(1100, 800);
        stack->show();
        drainEvents();
    }
    void TearDown() override {
        // Answer any question left open so no flow waits for ever.
        for (auto* dialog : QApplication::topLevelWidgets())
            if (auto* open = qobject_cast<ReaderDialog*>(dialog)) open->reject();
        // The flows behind the rejected dialogs resume here, while their pages still exist; the
        // stack is deleted after that.
        drainEvents();
        // Deleted by hand because the fixture's members, the repository and the clock among them,
        // are destroyed after TearDown. The pages use both and have to go first.
        delete stack;
        drainEvents();
        qputenv("XDG_RUNTIME_DIR", savedRuntime_);
    }

    std::unique_ptr<DocumentRepository> makeRepository(const QString& name) {
        // The name becomes a folder inside the test's directory, so two names give two separate
        // libraries. The callback passed along does nothing.
        auto made = std::make_unique<DocumentRepository>(dir_.filePath(name),
                                                         [](QString) -> QCoro::Task<void> { co_return; });
        // The library is loaded to the end before it is handed out, so a test can add documents
        // straight away.
        runTask(made->load());
        return made;
    }
    LibraryDocument add(const QString& title, int pages, DocumentRepository* into = nullptr) {
        // Without a target the document goes into the fixture's library.
        DocumentRepository& target = into ? *into : *repository;
        // Waits for the import to finish and adds the extension: add("Alfa", 2) gives a two-page
        // document named Alfa.pdf.
        return runTask(target.importStream(ByteSource::bytes(pdfWithText(title, pages)), title + ".pdf"));
    }
    ReaderPage* push(DocumentRepository& store, LibraryDocument document, QList<LibraryDocument> more = {}) {
        // The fields are filled by position: the selected document, the initial tool, the further
        // library documents, the previews, an optional value left out here, and the callback that
        // reports the open tabs. A field added in the middle of the struct would shift them.
        ReaderPage::Fields fields{std::move(document), std::nullopt, std::move(more), {}, std::nullopt,
                                  [this](QList<LibraryDocument> documents, std::optional<QString> selected) {
                                      // Each report is kept as the number of library documents
                                      // open and the selected id, with an empty string when no
                                      // library document is selected. Tests compare the last
                                      // entry.
                                      sessions.push_back({documents.size(), selected.value_or(QString())});
                                  }};
        auto* page = new ReaderPage(store, std::move(fields));
        navigator->push(page, QStringLiteral("reader"));
        drainEvents();
        return page;
    }
    // "Recibo.pdf" from outside the library, chosen in the workspace's open dialog: it
    // opens as a view-only tab.
    void openOutsidePdf(ReaderPage* workspace, int pages) {
        // An ASSERT in a void helper leaves just the helper, so callers wrap this in
        // ASSERT_NO_FATAL_FAILURE to stop the test as well.
        const QString outside = dir_.filePath(QStringLiteral("Recibo.pdf"));
        {
            // The inner block closes the file, which writes out what is still buffered, before the
            // workspace opens it by path.
            QFile file(outside);
            ASSERT_TRUE(file.open(QIODevice::WriteOnly));
            file.write(pdfWithText(QStringLiteral("Recibo"), pages));
        }
        // The answer is queued before the command runs, because the scripted dialog has nobody to
        // ask once it is opened.
        dialogs->files.push_back({outside});
        runTask(workspace->selectedPage()->_importPdf());
    }
    static bool loaded(ReaderPage* workspace) {
        // A workspace whose tabs have gone has no selected page, and that counts as not loaded.
        ReaderDocumentPage* shown = workspace->selectedPage();
        return shown && shown->reader().isLoaded();
    }
    template <typename Dialog = ReaderDialog>
    Dialog* openDialog(const QString& name = {}) {
        // Polls the top-level windows, since a dialog appears some time after the command that
        // asks for it has started. An empty name accepts any visible dialog of the type, and a
        // null result means that the wait ran out, so callers assert on it. The type has to be
        // given for dialogs that are not a ReaderDialog, such as the print layout and the folder
        // picker.
        Dialog* found = nullptr;
        waitUntil([&] {
            for (QWidget* widget : QApplication::topLevelWidgets())
                if (auto* dialog = qobject_cast<Dialog*>(widget);
                    dialog && dialog->isVisible() && (name.isEmpty() || dialog->objectName() == name))
                    found = dialog;
            return found != nullptr;
        });
        return found;
    }
    // A reader dialog open right now, or none.
    static ReaderDialog* openDialogNow() {
        // Looks once and does not wait, so a test that expects no dialog has to drain the events
        // first; otherwise it would pass before a late dialog had a chance to open.
        for (QWidget* widget : QApplication::topLevelWidgets())
            if (auto* dialog = qobject_cast<ReaderDialog*>(widget); dialog && dialog->isVisible()) return dialog;
        return nullptr;
    }
    void press(QWidget* dialog, const QString& button) {
        auto* found = dialog->findChild<QPushButton*>(button);
        ASSERT_NE(found, nullptr) << button.toStdString();
        found->click();
        // Events run before this returns, so the dialog may have closed and gone by then. Use its
        // pointer afterwards only where the press is expected to keep it open.
        drainEvents();
    }
    // Starts a command of the page; `done` turns true when it ended.
    template <typename Command>
    void start(Command command, bool& done) {
        // Reset before the command starts, because a coroutine runs at once up to its first
        // suspension and may already have finished when start returns.
        done = false;
        // The lambda captures nothing and takes the command and the flag as parameters. Parameters
        // are moved or copied into the coroutine's frame and live as long as it does, while
        // captures would belong to a temporary that is gone after this statement. The flag is held
        // by pointer, so the caller's variable has to outlive the command.
        [](Command run, bool* finished) -> QCoro::Task<void> {
            // The task is kept in a local of the coroutine, so it exists for the whole time it is
            // awaited.
            auto running = run();
            co_await running;
            *finished = true;
        }(std::move(command), &done);
    }
    QStringList libraryNames() const {
        QStringList names;
        for (const LibraryDocument& document : repository->documents()) names << document.name();
        // Sorted, so comparisons do not depend on the order the repository keeps. The order is by
        // character code: "Alfa-girado.pdf" comes before "Alfa.pdf" because the hyphen sorts
        // before the dot.
        names.sort();
        return names;
    }
    QStringList draftsLeft() const {
        // Working files are recognised by their prefix in the app's temporary directory. An empty
        // list means that the page tools have cleaned up after themselves.
        return QDir(getAppTemporaryDirectory()).entryList({QStringLiteral("calvenore-*")}, QDir::Files);
    }

    // Declared before the repository and therefore destroyed after it, so the library's files are
    // not removed while the repository still exists.
    QTemporaryDir dir_;
    QTemporaryDir runtime_;
    QByteArray savedRuntime_;
    ManualClock clock;
    std::unique_ptr<DocumentRepository> repository;
    std::shared_ptr<testing::ScriptedFileDialogs> dialogs;
    std::shared_ptr<RecordingPrinter> printer;
    std::shared_ptr<RecordingShareSheet> shares = std::make_shared<RecordingShareSheet>();
    // TearDown deletes the stack. The navigator and the home widget are plain pointers into it and
    // must not be used after that.
    QStackedWidget* stack = nullptr;
    Navigator* navigator = nullptr;
    QWidget* home = nullptr;
    // One entry for each report of open tabs, in the order they came; see push for what the two
    // values mean.
    QList<QPair<qsizetype, QString>> sessions;
};

TEST_F(ReaderPageTest, TabsOpenSelectAndCloseInTheirPlaces) {
    const LibraryDocument a = add("Alfa", 1);
    const LibraryDocument b = add("Beta", 1);
    const LibraryDocument c = add("Gamma", 1);
    ReaderPage* workspace = push(*repository, a);
    // The result says whether a workspace took the documents. With several handed over, the last
    // one ends up selected, here Gamma.
    ASSERT_TRUE(runTask(ReaderPage::openInActiveWorkspace(*repository, {b, c})));
    EXPECT_EQ(workspace->tabIds(), (QStringList{a.id(), b.id(), c.id()}));
    EXPECT_EQ(workspace->selectedId(), c.id());
    // Already open: selected, nothing added.
    ASSERT_TRUE(runTask(ReaderPage::openInActiveWorkspace(*repository, {b})));
    EXPECT_EQ(workspace->tabIds().size(), 3);
    EXPECT_EQ(workspace->selectedId(), b.id());
    // Selecting a tab that is already open is reported too, with the count unchanged at 3.
    EXPECT_EQ(sessions.back(), (QPair<qsizetype, QString>{3, b.id()}));
    const QList<ReaderTabButton*> buttons = workspace->tabButtons();
    ASSERT_EQ(buttons.size(), 3);
    // Tab names carry the extension although the documents were added by title.
    EXPECT_EQ(buttons[1]->name(), QStringLiteral("Beta.pdf"));
    EXPECT_TRUE(buttons[1]->isSelected());
    EXPECT_EQ(buttons[1]->closeButton()->toolTip(), QStringLiteral("Cerrar Beta.pdf"));

    // The selected middle tab closes: the one that moved into its place is selected.
    runTask(workspace->_closeTab(b.id()));
    // Beta stood at index 1 of 3. With it gone Gamma moves to index 1, so the selection stays at
    // the same place in the row.
    EXPECT_EQ(workspace->tabIds(), (QStringList{a.id(), c.id()}));
    EXPECT_EQ(workspace->selectedId(), c.id());
    EXPECT_EQ(workspace->page(b.id()), nullptr);
    // The selected last tab closes: the new last one is selected.
    runTask(workspace->_closeTab(c.id()));
    EXPECT_EQ(workspace->selectedId(), a.id());
    // A rename shows on the tab.
    runTask(repository->renameDocument(a.id(), QStringLiteral("Renombrado")));
    // The tab learns of the new name through the repository's notification, so events are run
    // before the button is read.
    drainEvents();
    EXPECT_EQ(workspace->tabButtons()[0]->name(), QStringLiteral("Renombrado.pdf"));
    // The only tab closes: no open tabs are reported and the workspace leaves.
    runTask(workspace->_closeTab(a.id()));
    EXPECT_EQ(sessions.back(), (QPair<qsizetype, QString>{0, QString()}));
    // Leaving finishes through the event loop, so the depth is waited for. At depth 1 just the
    // home screen is left.
    ASSERT_TRUE(waitUntil([&] { return navigator->depth() == 1; }));
}

TEST_F(ReaderPageTest, HandOversGoToTheNewestUncoveredWorkspaceOfTheSameRepository) {
    const LibraryDocument a = add("Alfa", 1);
    const LibraryDocument b = add("Beta", 1);
    // A local of the test, destroyed before TearDown deletes the stack. The workspace using it
    // therefore has to be popped inside the test, as happens below.
    auto other = makeRepository(QStringLiteral("other"));
    // No workspace yet.
    EXPECT_FALSE(runTask(ReaderPage::openInActiveWorkspace(*repository, {b})));
    ReaderPage* older = push(*repository, a);
    // A workspace of another repository object lies above the older one, for the
    // same kind of library: it never takes this repository's documents, and it
    // covers the older one.
    const LibraryDocument foreign = add("Foreign", 1, other.get());
    ReaderPage* foreignWorkspace = push(*other, foreign);
    EXPECT_TRUE(older->isCovered());
    EXPECT_FALSE(runTask(ReaderPage::openInActiveWorkspace(*repository, {b})));
    EXPECT_EQ(foreignWorkspace->tabIds(), QStringList{foreign.id()});
    navigator->pop();
    // A pop does not uncover the screen below at once, and the next hand-over depends on that
    // state, so it is waited for.
    ASSERT_TRUE(waitUntil([&] { return !older->isCovered(); }));
    // The same document is now open in both workspaces. The hand-over goes by which one is
    // uncovered, not by which one already shows the document.
    ReaderPage* newer = push(*repository, a);
    EXPECT_TRUE(older->isCovered());
    ASSERT_TRUE(runTask(ReaderPage::openInActiveWorkspace(*repository, {b})));
    EXPECT_EQ(newer->tabIds(), (QStringList{a.id(), b.id()}));
    EXPECT_EQ(older->tabIds(), QStringList{a.id()});
    // A screen over the newer one: nobody qualifies (the older one is covered too).
    auto* vault = new QWidget;
    // A plain widget is enough to cover the workspace, as covering follows from the position in
    // the navigator and not from the kind of screen.
    navigator->push(vault, QStringLiteral("vault"));
    drainEvents();
    EXPECT_FALSE(runTask(ReaderPage::openInActiveWorkspace(*repository, {b})));
    navigator->pop();
    drainEvents();
    // Newer gone: the older one takes them again.
    navigator->pop();
    // The hand-over below has to come after this; while the older workspace still counts as
    // covered it would be refused, as it was above.
    ASSERT_TRUE(waitUntil([&] { return !older->isCovered(); }));
    ASSERT_TRUE(runTask(ReaderPage::openInActiveWorkspace(*repository, {b})));
    EXPECT_EQ(older->tabIds(), (QStringList{a.id(), b.id()}));
}

TEST_F(ReaderPageTest, AnAccessChangeEmptiesTheWorkspaceAndDropsDrafts) {
    // Sets the starting access, so that the later change of account is a change from a known
    // state.
    repository->configureAccountAccess(false, std::nullopt, false);
    const LibraryDocument a = add("Alfa", 2);
    ReaderPage* workspace = push(*repository, a);
    ASSERT_TRUE(waitUntil([&] { return loaded(workspace); }));
    runTask(workspace->selectedPage()->_rotateCurrentPage());
    ASSERT_TRUE(workspace->selectedPage()->state().pendingDraft);
    // The path is copied out now because the tab and its page go away with the access change, and
    // the file is looked up after that.
    const QString draft = *workspace->selectedPage()->state().pendingDraft;
    EXPECT_TRUE(QFileInfo::exists(draft));
    // Covered by another screen (the Vault, say) while the account changes.
    navigator->push(new QWidget, QStringLiteral("vault"));
    drainEvents();
    runTask(repository->setActiveAccountId(QStringLiteral("someone")));
    drainEvents();
    EXPECT_TRUE(workspace->isClosing());
    EXPECT_TRUE(workspace->tabIds().isEmpty());
    // The report of no open tabs comes while the workspace is still under the covering screen, not
    // when it finally leaves.
    EXPECT_EQ(sessions.back(), (QPair<qsizetype, QString>{0, QString()}));
    EXPECT_FALSE(QFileInfo::exists(draft));
    EXPECT_FALSE(runTask(ReaderPage::openInActiveWorkspace(*repository, {a})));
    // It waits under the covering screen, and leaves once that one is gone.
    EXPECT_EQ(navigator->depth(), 3);
    // The depth of 3 is home, the emptied reader and the covering screen. One pop takes away the
    // covering screen, and the workspace then leaves by itself, so the depth goes from 3 to 1.
    navigator->pop();
    ASSERT_TRUE(waitUntil([&] { return navigator->depth() == 1; }));
}

TEST_F(ReaderPageTest, LeavingWithAPendingDraftAsksAndCancelKeepsEverything) {
    const LibraryDocument a = add("Alfa", 2);
    const LibraryDocument b = add("Beta", 1);
    // Alfa is the selected document and Beta a further tab. Beta takes the first place in the row,
    // which is why the button of Alfa is looked up at index 1 below.
    ReaderPage* workspace = push(*repository, a, {b});
    ASSERT_TRUE(waitUntil([&] { return loaded(workspace); }));
    ReaderDocumentPage* page = workspace->selectedPage();
    EXPECT_EQ(page->tab().document.id(), a.id());
    // Turning a page does not write to the library. It leaves a working file behind as the pending
    // draft, and that draft is what the exit question is about.
    runTask(page->_rotateCurrentPage());
    ASSERT_TRUE(page->state().pendingDraft);
    EXPECT_TRUE(page->unsavedBanner()->isVisible());
    // While a draft is pending the tab shows the name the new document would get, the old name
    // with "-girado" added.
    EXPECT_EQ(page->tabName(), QStringLiteral("Alfa-girado.pdf"));
    EXPECT_EQ(workspace->tabButtons()[1]->name(), QStringLiteral("Alfa-girado.pdf"));
    EXPECT_TRUE(workspace->_hasPendingEdits());
    EXPECT_TRUE(ReaderPage::anyPendingEdits());
    // The draft holds the turned page; the library copy is unchanged.
    ASSERT_TRUE(waitUntil([&] { return page->reader().isLoaded(); }));
    // Copied because the draft is cleared from the state, and the page itself deleted, before the
    // file is looked up for the last time.
    const QString draft = *page->state().pendingDraft;

    // Quitting asks; cancel keeps the workspace and its draft.
    auto quitting = ReaderPage::resolveExitOfAllWorkspaces();
    // The answer starts as true, so the false expected later has to come from the task and not
    // from the initial value.
    bool quitDone = false;
    bool quitAnswer = true;
    // The task is started without waiting for its end, because it stays suspended on the question
    // until the test presses a button below. It is passed by value, so the coroutine's frame owns
    // it meanwhile.
    [](QCoro::Task<bool> task, bool* done, bool* answer) -> QCoro::Task<void> {
        *answer = co_await task;
        *done = true;
    }(std::move(quitting), &quitDone, &quitAnswer);
    ReaderDialog* question = openDialog(QStringLiteral("reader-pending-decision"));
    ASSERT_NE(question, nullptr);
    press(question, QStringLiteral("reader.cancel"));
    ASSERT_TRUE(waitUntil([&] { return quitDone; }));
    EXPECT_FALSE(quitAnswer);
    EXPECT_EQ(navigator->depth(), 2);
    EXPECT_TRUE(QFileInfo::exists(draft));
    // A cancelled exit has to clear this state, or the second attempt below would start from a
    // workspace that believes it is already leaving.
    EXPECT_FALSE(workspace->isExiting());

    // Leaving again, "discard": the draft goes and so does the workspace.
    bool exitDone = false;
    // A new exit is started for the second answer; the first task ended with the cancel.
    [](ReaderPage* leaving, bool* done) -> QCoro::Task<void> {
        auto exiting = leaving->_resolveExit();
        co_await exiting;
        *done = true;
    }(workspace, &exitDone);
    question = openDialog(QStringLiteral("reader-pending-decision"));
    ASSERT_NE(question, nullptr);
    press(question, QStringLiteral("reader.discardChanges"));
    ASSERT_TRUE(waitUntil([&] { return exitDone && navigator->depth() == 1; }));
    // The file is removed after the answer has been handled, possibly later than the workspace
    // leaves, so its disappearance is waited for separately.
    ASSERT_TRUE(waitUntil([&] { return !QFileInfo::exists(draft); }));
    EXPECT_FALSE(ReaderPage::anyPendingEdits());
    // Discarding adds nothing to the library and takes nothing from it.
    EXPECT_EQ(libraryNames(), (QStringList{"Alfa.pdf", "Beta.pdf"}));
}

// Closing a tab in text mode first ends its text session; a tab that goes while that
// runs is left alone, and the close goes no further.
TEST_F(ReaderPageTest, ATabThatGoesWhileItsTextSessionEndsIsLeftAlone) {
    const LibraryDocument a = add("Alfa", 1);
    // Shared between the test and the command below, so the gate outlives the workspace that is
    // deleted while the command waits on it.
    auto gate = std::make_shared<testing::Gate>();
    bool ending = false;
    auto commands = std::make_shared<ReaderExternalCommands>();
    // Stands in for the code that ends a text session. It notes that it was reached and then stays
    // suspended until the test opens the gate, which gives the test a moment in which to delete
    // the workspace.
    commands->discardTextSession = [gate, &ending](ReaderDocumentPage&) -> QCoro::Task<void> {
        ending = true;
        auto waiting = gate->wait();
        co_await waiting;
    };
    // The commands are set for the whole class, not for one workspace, so they are put in place
    // before the page is made and taken away at the end. The lambda refers to a local of this test
    // and must not be called after it.
    ReaderPage::setExternalCommands(commands);
    ReaderPage* workspace = push(*repository, a);
    ASSERT_TRUE(waitUntil([&] { return loaded(workspace); }));
    ReaderDocumentPage* page = workspace->selectedPage();
    // Set directly in the page's state, without going through the tool, so that closing takes the
    // path that ends a text session.
    page->_markupState().textEditMode = true;
    bool done = false;
    // Starts as true so that the false checked below can only come from the page.
    bool mayClose = true;
    [](QCoro::Task<bool> task, bool* finished, bool* answer) -> QCoro::Task<void> {
        *answer = co_await task;
        *finished = true;
    }(page->_resolvePendingOnClose(), &done, &mayClose);
    // True as soon as the call above returns: the coroutine ran without a break up to the gate. No
    // events are needed in between.
    ASSERT_TRUE(ending);
    // Deletes the page while its own coroutine is suspended. When the gate opens, the coroutine
    // resumes without a page and has to answer false without touching it. The local page pointer
    // is dangling from here on.
    delete workspace;
    gate->open();
    ASSERT_TRUE(waitUntil([&] { return done; }));
    EXPECT_FALSE(mayClose);
    ReaderPage::setExternalCommands(nullptr);
}

// A file handed over from the desktop while the pending-edit question of an exit is up
// opens as a tab; the answer, given for the tabs shown before, closes those and leaves
// the new one open (and the program with it), whichever way the exit was asked for.
TEST_F(ReaderPageTest, AFileHandedOverWhileAnExitAsksStaysOpen) {
    const QString outside = dir_.filePath(QStringLiteral("Recibo.pdf"));
    {
        // Written once for both rounds; each round stages its own preview of it.
        QFile file(outside);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(pdfWithText(QStringLiteral("Recibo"), 1));
    }
    // The two ways share what is tested and differ in the call that starts the exit: quitting asks
    // all workspaces, while going home asks this one.
    enum class Way { quit, home };
    for (const Way way : {Way::quit, Way::home}) {
        SCOPED_TRACE(way == Way::quit ? "quitting" : "going home");
        // The library is kept between the rounds, so the second one uses other titles and its
        // names do not meet those of the first.
        const LibraryDocument a = add(way == Way::quit ? "Alfa" : "Delta", 2);
        const LibraryDocument b = add(way == Way::quit ? "Beta" : "Epsilon", 1);
        ReaderPage* workspace = push(*repository, a, {b});
        ASSERT_TRUE(waitUntil([&] { return loaded(workspace); }));
        ReaderDocumentPage* page = workspace->selectedPage();
        runTask(page->_rotateCurrentPage());
        ASSERT_TRUE(page->state().pendingDraft);
        const QString draft = *page->state().pendingDraft;

        bool done = false;
        // Starts as true, so the false expected below has to come from the exit.
        bool left = true;
        auto exiting = way == Way::quit ? ReaderPage::resolveExitOfAllWorkspaces() : workspace->_resolveExit(true);
        [](QCoro::Task<bool> task, bool* finished, bool* answer) -> QCoro::Task<void> {
            *answer = co_await task;
            *finished = true;
        }(std::move(exiting), &done, &left);
        ReaderDialog* question = openDialog(QStringLiteral("reader-pending-decision"));
        ASSERT_NE(question, nullptr);
        // The hand-over happens while the exit is suspended on its question. The tabs it asked
        // about are Alfa and Beta, and the preview is the third, which the question did not cover.
        auto preview = runTask(stageMacOSPdfPreview(outside));
        ASSERT_TRUE(runTask(ReaderPage::openPreviewsInActiveWorkspace(*repository, {preview})));
        ASSERT_EQ(workspace->tabIds().size(), 3);
        press(question, QStringLiteral("reader.discardChanges"));
        ASSERT_TRUE(waitUntil([&] { return done; }));
        drainEvents();
        EXPECT_FALSE(left) << "the workspace stays for the file that came";
        EXPECT_EQ(navigator->depth(), 2);
        // Beta had no changes but was among the tabs the question stood for, so it closes with
        // Alfa and the preview is left alone.
        EXPECT_EQ(workspace->tabIds(), QStringList{preview->id()});
        EXPECT_EQ(workspace->selectedId(), preview->id());
        EXPECT_FALSE(workspace->isExiting());
        EXPECT_FALSE(workspace->_hasPendingEdits());
        ASSERT_TRUE(waitUntil([&] { return !QFileInfo::exists(draft); })) << "the answer took effect";
        EXPECT_TRUE(QFileInfo::exists(preview->path()));
        // The callback counts library documents. A preview is not one, so the report is zero
        // although a tab is open.
        EXPECT_EQ(sessions.back(), (QPair<qsizetype, QString>{0, QString()})) << "no library document is open";

        // Leaving again, with nothing left to ask, leaves.
        ASSERT_TRUE(runTask(workspace->_resolveExit(true)));
        // This exit could be run straight to its end because a preview without edits raises no
        // question. The round has to end at the home screen, so the next one starts from there.
        ASSERT_TRUE(waitUntil([&] { return navigator->depth() == 1; }));
    }
}

// A screen pushed over the reader (the Vault, opened from the account settings) takes
// the way home, which closes the reader too: the tab's unsaved changes are asked about
// first, and a cancel keeps everything.
TEST_F(ReaderPageTest, TheWayHomeFromAScreenAboveAsksAboutUnsavedChanges) {
    // Two pages are loaded first without a change, so the first call below shows that the way home
    // is free when nothing is pending.
    const LibraryDocument a = add("Alfa", 2);
    ReaderPage* workspace = push(*repository, a);
    ASSERT_TRUE(waitUntil([&] { return loaded(workspace); }));
    ReaderDocumentPage* page = workspace->selectedPage();
    auto* above = new QWidget;
    navigator->push(above, QStringLiteral("/vault"));
    drainEvents();
    // The navigator is asked, not the workspace: the question has to reach the reader although
    // another screen lies above it.
    EXPECT_TRUE(runTask(navigator->mayLeaveToFirst())) << "nothing unsaved: nothing to ask";
    EXPECT_EQ(openDialogNow(), nullptr);

    runTask(page->_rotateCurrentPage());
    ASSERT_TRUE(page->state().pendingDraft);
    const QString draft = *page->state().pendingDraft;
    // The order matters. A cancel leaves the draft in place for the second round, while a discard
    // removes it and would leave nothing to ask about.
    for (const QString& answer : {QStringLiteral("reader.cancel"), QStringLiteral("reader.discardChanges")}) {
        SCOPED_TRACE(answer.toStdString());
        bool done = false;
        bool may = false;
        [](QCoro::Task<bool> task, bool* finished, bool* result) -> QCoro::Task<void> {
            *result = co_await task;
            *finished = true;
        }(navigator->mayLeaveToFirst(), &done, &may);
        ReaderDialog* question = openDialog(QStringLiteral("reader-pending-decision"));
        ASSERT_NE(question, nullptr);
        press(question, answer);
        ASSERT_TRUE(waitUntil([&] { return done; }));
        // The call gives permission and leaves the popping to its caller, so home, reader and the
        // screen above are still there after either answer.
        EXPECT_EQ(navigator->depth(), 3) << "asking pops nothing";
        EXPECT_FALSE(workspace->isExiting());
        if (answer == QStringLiteral("reader.cancel")) {
            EXPECT_FALSE(may);
            EXPECT_TRUE(QFileInfo::exists(draft));
            EXPECT_TRUE(workspace->_hasPendingEdits());
        } else {
            EXPECT_TRUE(may);
            ASSERT_TRUE(waitUntil([&] { return !QFileInfo::exists(draft); }));
            // The tab stays open after a discard and shows the document without its changes; the
            // draft alone has gone.
            EXPECT_FALSE(workspace->_hasPendingEdits());
        }
    }
}

// What assistive technology reads of a view-only tab's toolbar: the star says what it
// does (it sounded like a second "Guardar en biblioteca"), the search field and each of
// its buttons have names, and an open menu carries the name of its button.
TEST_F(ReaderPageTest, TheToolbarControlsSayWhatTheyDo) {
    const LibraryDocument a = add("Alfa", 1);
    ReaderPage* workspace = push(*repository, a);
    ASSERT_TRUE(waitUntil([&] { return loaded(workspace); }));
    ASSERT_NO_FATAL_FAILURE(openOutsidePdf(workspace, 1));
    ReaderDocumentPage* preview = workspace->selectedPage();
    ASSERT_NE(preview->tab().preview, nullptr);
    ASSERT_TRUE(waitUntil([&] { return preview->reader().isLoaded(); }));
    // Reads the name through the accessibility interface, which is what a screen reader is given,
    // and not through the widget's text or tooltip.
    const auto nameOf = [](QObject* object) { return QAccessible::queryAccessibleInterface(object)->text(QAccessible::Name); };

    auto* star = preview->findChild<QToolButton*>(QStringLiteral("reader-desktop-favorite-button"));
    EXPECT_EQ(nameOf(star), quorvel::tr(preview, "reader.favorite"));
    EXPECT_NE(nameOf(star), quorvel::tr(preview, "reader.toLibrary"));
    EXPECT_EQ(QAccessible::queryAccessibleInterface(star)->text(QAccessible::Description),
              quorvel::tr(preview, "reader.saveLibrary"))
        << "the tooltip still says how a view-only copy becomes a favourite";

    QLineEdit* search = preview->searchField();
    EXPECT_EQ(nameOf(search), quorvel::tr(preview, "reader.searchHere"));
    // The clear button appears only with text in the field, so the field is filled before the
    // buttons are listed.
    search->setText(QStringLiteral("Recibo"));
    drainEvents();
    QStringList names;
    // The field's buttons include hidden ones, and a hidden button is not read out, so just the
    // visible ones count.
    for (QToolButton* button : search->findChildren<QToolButton*>())
        if (button->isVisible()) names << nameOf(button);
    // Sorted by the translated texts, so the expected list has to be in that order too and not in
    // the order on screen.
    names.sort();
    EXPECT_EQ(names, (QStringList{quorvel::tr(preview, "reader.clearSearch"), quorvel::tr(preview, "reader.search")}));

    EXPECT_EQ(nameOf(preview->fileMenu()), quorvel::tr(preview, "reader.fileMenu"));
    EXPECT_EQ(nameOf(preview->editMenu()), quorvel::tr(preview, "reader.edit"));
}

TEST_F(ReaderPageTest, SavingADraftImportsANewDocumentInANewTab) {
    const LibraryDocument a = add("Alfa", 2);
    ReaderPage* workspace = push(*repository, a);
    ASSERT_TRUE(waitUntil([&] { return loaded(workspace); }));
    ReaderDocumentPage* page = workspace->selectedPage();
    runTask(page->_rotateCurrentPage());
    ASSERT_TRUE(page->state().pendingDraft);
    // Saving clears the pending draft from the state, so its path is copied while it is still
    // there.
    const QString draft = *page->state().pendingDraft;
    // Unlike the exit tests this can run straight through, as saving here asks no question.
    ASSERT_TRUE(runTask(page->_savePendingEdits()));
    EXPECT_FALSE(page->state().pendingDraft);
    EXPECT_EQ(libraryNames(), (QStringList{"Alfa-girado.pdf", "Alfa.pdf"}));
    // The original keeps its tab and the new document gets a second one, which becomes the
    // selected one.
    ASSERT_EQ(workspace->tabIds().size(), 2);
    EXPECT_EQ(workspace->selectedPage()->_document().name(), QStringLiteral("Alfa-girado.pdf"));
    ASSERT_TRUE(waitUntil([&] { return !QFileInfo::exists(draft); }));
}

TEST_F(ReaderPageTest, SearchShowsTheBarCountsAndStepsThroughMatches) {
    const LibraryDocument a = add("Alfa", 3);
    ReaderPage* workspace = push(*repository, a);
    ASSERT_TRUE(waitUntil([&] { return loaded(workspace); }));
    ReaderDocumentPage* page = workspace->selectedPage();
    EXPECT_FALSE(page->searchBar()->isVisible());
    // Blanks alone do not count as a search.
    page->searchField()->setText(QStringLiteral("   "));
    drainEvents();
    EXPECT_FALSE(page->searchBar()->isVisible());
    page->searchField()->setText(QStringLiteral("quorvel"));
    // The bar appears with the text itself, before a match is found, so no events are run in
    // between; the counter needs a wait.
    EXPECT_TRUE(page->searchBar()->isVisible());
    ASSERT_TRUE(waitUntil([&] { return page->matchCounter()->text() == QStringLiteral("1/3"); }))
        << page->matchCounter()->text().toStdString();
    auto* next = page->findChild<QToolButton*>(QStringLiteral("reader.nextResult"));
    ASSERT_TRUE(next->isEnabled());
    next->click();
    ASSERT_TRUE(waitUntil([&] { return page->matchCounter()->text() == QStringLiteral("2/3"); }));
    // Two steps back from match 2 go to 1 and then around the start to 3, the last one.
    page->findChild<QToolButton*>(QStringLiteral("reader.previousResult"))->click();
    page->findChild<QToolButton*>(QStringLiteral("reader.previousResult"))->click();
    ASSERT_TRUE(waitUntil([&] { return page->matchCounter()->text() == QStringLiteral("3/3"); }));
    page->searchField()->setText(QStringLiteral("absent"));
    // With no match the counter reads 0/0 and the step buttons go off, which agrees with the
    // stepMatches rule in the table test.
    ASSERT_TRUE(waitUntil([&] { return page->matchCounter()->text() == QStringLiteral("0/0"); }));
    EXPECT_FALSE(next->isEnabled());
    // Escape in the field clears the search; Ctrl+F brings the focus back to it.
    QApplication::setActiveWindow(stack);
    // A widget gets the keyboard focus only in an active window, so the stack was made active
    // first.
    page->searchField()->setFocus();
    QTest::keyClick(page->searchField(), Qt::Key_Escape);
    EXPECT_FALSE(page->searchBar()->isVisible());
    EXPECT_EQ(page->reader().searchQuery(), QString());
    EXPECT_TRUE(page->searchField()->text().isEmpty());
    // The focus is moved away from the field, so the check after the shortcut shows that it came
    // back.
    page->viewerWidget()->setFocus();
    QTest::keyClick(page->viewerWidget(), Qt::Key_F, Qt::ControlModifier);
    EXPECT_TRUE(page->searchField()->hasFocus());
}

TEST_F(ReaderPageTest, EnterInTheSearchFieldGoesToTheNextMatch) {
    const LibraryDocument a = add("Alfa", 3);
    ReaderPage* workspace = push(*repository, a);
    ASSERT_TRUE(waitUntil([&] { return loaded(workspace); }));
    ReaderDocumentPage* page = workspace->selectedPage();
    page->searchField()->setText(QStringLiteral("quorvel"));
    ASSERT_TRUE(waitUntil([&] { return page->matchCounter()->text() == QStringLiteral("1/3"); }))
        << page->matchCounter()->text().toStdString();
    // Return is the key of the main block and Enter the one of the keypad. Qt reports them as
    // different keys, so both are tried.
    QTest::keyClick(page->searchField(), Qt::Key_Return);
    ASSERT_TRUE(waitUntil([&] { return page->matchCounter()->text() == QStringLiteral("2/3"); }))
        << page->matchCounter()->text().toStdString();
    QTest::keyClick(page->searchField(), Qt::Key_Enter);
    ASSERT_TRUE(waitUntil([&] { return page->matchCounter()->text() == QStringLiteral("3/3"); }));
    // Stepping to a match also brings its page into view: the third match lies on page 3, as there
    // is one on each page.
    ASSERT_TRUE(waitUntil([&] { return page->reader().currentPageNumber() == 3; }));
}

// Each search reads the whole document: typing starts none until it pauses, then one
// for the whole text; Enter starts it at once (and does not step past its first match);
// emptying the field stops the search at once.
TEST_F(ReaderPageTest, TypingSearchesOnceItPausesAndEnterSearchesAtOnce) {
    const LibraryDocument a = add("Alfa", 3);
    ReaderPage* workspace = push(*repository, a);
    ASSERT_TRUE(waitUntil([&] { return loaded(workspace); }));
    ReaderDocumentPage* page = workspace->selectedPage();
    QApplication::setActiveWindow(stack);
    page->searchField()->setFocus();
    // The pause is a quarter of a second. On a loaded machine a wait can outlast it, and
    // then a round shows nothing about it: the field is emptied and the round tried again.
    constexpr qint64 kWellWithinThePauseMs = 200;
    // Up to 6 rounds are tried and one without delays is enough. If none is, the check after the
    // loop fails with that reason rather than with a wrong claim about the search.
    bool shown = false;
    for (int round = 0; round < 6 && !shown; ++round) {
        // Emptying the field also drops a search that a slow round may have started, so each round
        // begins without a query.
        page->searchField()->clear();
        QElapsedTimer sinceKey;
        QTest::keyClicks(page->searchField(), QStringLiteral("quor"));
        // Started after the keys, so it measures slightly less than the time since the last one.
        // The limit of 200 ms leaves 50 ms below the pause of 250 ms for that.
        sinceKey.start();
        EXPECT_TRUE(page->searchBar()->isVisible());
        EXPECT_EQ(page->reader().searchQuery(), QString()) << "no search while typing";
        QTest::qWait(100);
        if (sinceKey.elapsed() >= kWellWithinThePauseMs) continue;
        // These keys come about 100 ms after the first ones, and 150 ms more are waited. That is
        // 250 ms since "quor", so a pause that was not started anew would be over by now.
        QTest::keyClicks(page->searchField(), QStringLiteral("vel"));
        sinceKey.restart();
        QTest::qWait(150);
        // Read before the time is checked. If the time is still within the limit, the value was
        // certainly read within it too.
        const QString query = page->reader().searchQuery();
        if (sinceKey.elapsed() >= kWellWithinThePauseMs) continue;
        EXPECT_EQ(query, QString()) << "each key starts the pause anew";
        shown = true;
    }
    EXPECT_TRUE(shown) << "every round's waits outlasted the pause";
    // Once typing stops, the search starts by itself and takes the whole word, not the part typed
    // first.
    ASSERT_TRUE(waitUntil([&] { return page->reader().searchQuery() == QStringLiteral("quorvel"); }));
    ASSERT_TRUE(waitUntil([&] { return page->matchCounter()->text() == QStringLiteral("1/3"); }));

    // With the old text selected, typing replaces it, so the field holds "alfa" and not both
    // words.
    page->searchField()->selectAll();
    QTest::keyClicks(page->searchField(), QStringLiteral("alfa"));
    // The field already shows the new text while the reader still has the old query. This is the
    // state in which Enter has to start the search at once.
    EXPECT_EQ(page->reader().searchQuery(), QStringLiteral("quorvel"));
    QTest::keyClick(page->searchField(), Qt::Key_Return);
    EXPECT_EQ(page->reader().searchQuery(), QStringLiteral("alfa")) << "Enter does not wait";
    // The title line "Alfa page 1" and its like give one match on each of the 3 pages; the capital
    // makes no difference.
    ASSERT_TRUE(waitUntil([&] { return page->reader().matchCount() == 3 && !page->reader().isSearching(); }));
    // Enter has started a search here and not stepped, so the current match is the first.
    EXPECT_EQ(page->reader().currentMatchNumber(), 1);

    page->searchField()->clear();
    EXPECT_EQ(page->reader().searchQuery(), QString()) << "an emptied field stops at once";
}

// A reload of the file shown (a page turned, an edit committed) keeps the page and the
// zoom with a search on, as it does without one; the search goes on from that page.
TEST_F(ReaderPageTest, AReloadKeepsThePageAndZoomWhileASearchIsOn) {
    const LibraryDocument a = add("Alfa", 6);
    ReaderPage* workspace = push(*repository, a);
    ASSERT_TRUE(waitUntil([&] { return loaded(workspace); }));
    ReaderDocumentPage* page = workspace->selectedPage();
    page->searchField()->setText(QStringLiteral("quorvel"));
    ASSERT_TRUE(waitUntil([&] { return page->matchCounter()->text() == QStringLiteral("1/6"); }));
    runTask(page->reader().zoomOut());
    // The page is changed without a step in the search, so the page shown and the match counted
    // first are different ones before the reload.
    runTask(page->reader().goToPage(5));
    ASSERT_TRUE(waitUntil([&] { return page->reader().currentPageNumber() == 5; }));
    const std::optional<double> zoom = page->reader().zoomPercent();
    ASSERT_EQ(zoom, 190.0);

    page->_reloadViewer();
    // Loading, searching and the count are waited for together. The reload starts the search
    // again, so a loaded file alone does not mean that its matches are in.
    ASSERT_TRUE(waitUntil([&] {
        return page->reader().isLoaded() && !page->reader().isSearching() && page->reader().matchCount() == 6;
    }));
    drainEvents();
    EXPECT_EQ(page->reader().currentPageNumber(), 5);
    EXPECT_EQ(page->reader().zoomPercent(), zoom);
    // There is one match on each page, so the match on page 5 is number 5 of 6. A search begun
    // anew from the front would read 1/6.
    EXPECT_EQ(page->matchCounter()->text(), QStringLiteral("5/6")) << "the page's match is the current one";

    // Turning the page shows it whole, where it was.
    runTask(page->_rotateCurrentPage());
    // From here the viewer shows the draft, which is another file. The page has to survive that as
    // well; the zoom is not compared, because the turned page is fitted again.
    ASSERT_TRUE(page->state().pendingDraft);
    ASSERT_TRUE(waitUntil([&] {
        return page->reader().isLoaded() && !page->reader().isSearching() && page->reader().matchCount() == 6;
    }));
    drainEvents();
    EXPECT_EQ(page->reader().currentPageNumber(), 5);
    EXPECT_EQ(page->matchCounter()->text(), QStringLiteral("5/6"));
}

// Searching a 2,415-page manual takes a while: the bar says how far it is, and the
// matches found so far count (the first one shown) before the last page is read.
TEST_F(ReaderPageTest, ALongSearchShowsItsProgressAndTheMatchesFoundSoFar) {
    // The document comes from the machine and not from this test. Without it the test fails rather
    // than being skipped.
    QFile manual(QStringLiteral("/usr/share/R/doc/manual/fullrefman.pdf"));
    ASSERT_TRUE(manual.open(QIODevice::ReadOnly)) << "R's reference manual (r-doc-pdf) is installed by the setup";
    const LibraryDocument document =
        runTask(repository->importStream(ByteSource::bytes(manual.readAll()), QStringLiteral("fullrefman.pdf")));
    ReaderPage* workspace = push(*repository, document);
    // The waits in this test that depend on the size of the file are given 120,000 ms, two
    // minutes, in place of the default.
    ASSERT_TRUE(waitUntil([&] { return loaded(workspace); }, 120000));
    ReaderDocumentPage* page = workspace->selectedPage();
    ASSERT_EQ(page->reader().pageCount(), 2415);
    // An absent label and a hidden one both give an empty string, so a single comparison tells
    // whether progress is shown.
    const auto searchProgress = [&] {
        auto* label = page->findChild<QLabel*>(QStringLiteral("reader-search-progress"));
        return label && label->isVisible() ? label->text() : QString();
    };
    page->searchField()->setText(QStringLiteral("regression"));
    // The ellipsis after the total marks a count that is still growing. The final text checked at
    // the end has none.
    const QRegularExpression counting(QStringLiteral("^1/\\d+…$"));
    const QRegularExpression progress(QStringLiteral("^Buscando: (\\d+) de 2415 páginas$"));
    // The first match is on page 492: found, counted and shown while the search runs on.
    ASSERT_TRUE(waitUntil([&] {
        return counting.match(page->matchCounter()->text()).hasMatch() && !searchProgress().isEmpty();
    }, 120000)) << page->matchCounter()->text().toStdString();
    const QRegularExpressionMatch shown = progress.match(searchProgress());
    ASSERT_TRUE(shown.hasMatch()) << searchProgress().toStdString();
    // The pages are read in order, so with the match on page 492 found, at least 492 pages have
    // been read. Fewer than 2,415 shows that the search was still running.
    EXPECT_GE(shown.captured(1).toInt(), 492);
    EXPECT_LT(shown.captured(1).toInt(), 2415);
    ASSERT_TRUE(waitUntil([&] { return page->reader().currentPageNumber() == 492; }));
    // Enter steps on while it runs, once a second match is in.
    ASSERT_TRUE(waitUntil([&] { return page->reader().matchCount() >= 2; }, 120000));
    // Pressed only once a second match is in, as there would be nothing to step to before. The
    // step is checked without a wait, since it does not depend on the search finishing.
    QTest::keyClick(page->searchField(), Qt::Key_Return);
    EXPECT_EQ(page->reader().currentMatchNumber(), 2);
    ASSERT_TRUE(waitUntil([&] { return !page->reader().isSearching(); }, 120000));
    drainEvents();
    EXPECT_EQ(searchProgress(), QString());
    // The end of the search keeps the user's place: the current match is still number 2, and only
    // the total is final now.
    EXPECT_EQ(page->matchCounter()->text(), QStringLiteral("2/%1").arg(page->reader().matchCount()));
    // A lower bound and not an exact number, because two readers of the same file may divide its
    // text differently.
    EXPECT_GE(page->reader().matchCount(), 138) << "pdftotext reads 141 in its text";
}

TEST_F(ReaderPageTest, SplitImportsTwoPartsAndRefusesAnOutOfRangePage) {
    const LibraryDocument a = add("Informe", 3);
    ReaderPage* workspace = push(*repository, a);
    ASSERT_TRUE(waitUntil([&] { return loaded(workspace); }));
    ReaderDocumentPage* page = workspace->selectedPage();

    // The page count (3) is not a page to split after.
    bool done = false;
    // Starts the split command without waiting for its end, since it stops at its dialog. It is
    // used twice, so the flag is reset each time before the start.
    auto run = [&] {
        done = false;
        [](ReaderDocumentPage* on, bool* finished) -> QCoro::Task<void> {
            auto splitting = on->_splitPdf();
            co_await splitting;
            *finished = true;
        }(page, &done);
    };
    run();
    ReaderDialog* dialog = openDialog(QStringLiteral("reader-split-dialog"));
    ASSERT_NE(dialog, nullptr);
    auto* field = dialog->findChild<QLineEdit*>(QStringLiteral("reader-split-field"));
    // The field is filled in with page 1, which is a valid place to split for a document of two
    // pages or more.
    EXPECT_EQ(field->text(), QStringLiteral("1"));
    // Splitting after page 3 of 3 would leave the second part empty, so valid answers go from 1 to
    // one less than the page count, here 2.
    field->setText(QStringLiteral("3"));
    press(dialog, QStringLiteral("reader.createTwoCopies"));
    ASSERT_TRUE(waitUntil([&] { return done; }));
    EXPECT_TRUE(SnackBarHost::of(workspace).currentText().contains(QStringLiteral("Elegí un número entre 1 y 2.")))
        << SnackBarHost::of(workspace).currentText().toStdString();
    EXPECT_EQ(libraryNames(), QStringList{"Informe.pdf"});

    run();
    dialog = openDialog(QStringLiteral("reader-split-dialog"));
    ASSERT_NE(dialog, nullptr);
    // Splitting after page 1 gives a part with page 1 and a part with pages 2 and 3, so the page
    // counts expected below are 1 and 2, with 3 for the untouched original.
    dialog->findChild<QLineEdit*>(QStringLiteral("reader-split-field"))->setText(QStringLiteral("1"));
    press(dialog, QStringLiteral("reader.createTwoCopies"));
    ASSERT_TRUE(waitUntil([&] { return done; }, 30000));
    EXPECT_EQ(libraryNames(), (QStringList{"Informe-parte-1.pdf", "Informe-parte-2.pdf", "Informe.pdf"}));
    // The pages are counted in the stored files, so the check covers what was written and not just
    // the names in the library.
    PdfPageOperations operations;
    for (const LibraryDocument& document : repository->documents()) {
        const int expected = document.name() == "Informe-parte-1.pdf" ? 1 : document.name() == "Informe-parte-2.pdf" ? 2 : 3;
        EXPECT_EQ(runTask(operations.pageCount(repository->documentPath(document))), expected) << document.name().toStdString();
    }
    // Neither part opens; no working file is left.
    EXPECT_EQ(workspace->tabIds().size(), 1);
    EXPECT_TRUE(draftsLeft().isEmpty()) << draftsLeft().join(' ').toStdString();
}

// A mistake in the page list is the user's to mend: its own words reach the notice,
// never the damaged-file text, and nothing is written.
TEST_F(ReaderPageTest, RotateDialogSaysWhatIsWrongWithThePageList) {
    const LibraryDocument a = add("Informe", 3);
    ReaderPage* workspace = push(*repository, a);
    ASSERT_TRUE(waitUntil([&] { return loaded(workspace); }));
    ReaderDocumentPage* page = workspace->selectedPage();
    struct Case {
        QString typed;
        QString shown;
    };
    // The first two are numbers too large for an integer, alone and as the end of a range. The
    // third is a proper number beyond the 3 pages, and the last uses a separator that is not
    // accepted. They need different words, because the user has to mend different things.
    const Case cases[] = {
        {QStringLiteral("12345678901234567890"), QStringLiteral("El número de página es demasiado grande.")},
        {QStringLiteral("1-99999999999999999999"), QStringLiteral("El número de página es demasiado grande.")},
        {QStringLiteral("4"), QStringLiteral("Elegí páginas entre 1 y 3, en orden ascendente dentro de cada rango.")},
        {QStringLiteral("1;2"), QStringLiteral("Usá números separados por comas, por ejemplo 1,3-5.")},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.typed.toStdString());
        bool done = false;
        start([page] { return page->_rotatePdf(); }, done);
        ReaderDialog* dialog = openDialog(QStringLiteral("reader-rotate-dialog"));
        ASSERT_NE(dialog, nullptr);
        auto* field = dialog->findChild<QLineEdit*>(QStringLiteral("reader-rotate-pages"));
        ASSERT_NE(field, nullptr);
        // The field starts with the whole document as a range, so the text typed by the case
        // replaces it.
        EXPECT_EQ(field->text(), QStringLiteral("1-3"));
        field->setText(c.typed);
        press(dialog, QStringLiteral("reader.saveCopy"));
        ASSERT_TRUE(waitUntil([&] { return done; }));
        const QString notice = SnackBarHost::of(workspace).currentText();
        EXPECT_TRUE(notice.contains(c.shown)) << notice.toStdString();
        EXPECT_FALSE(notice.contains(QStringLiteral("no es un PDF válido"))) << notice.toStdString();
        EXPECT_EQ(libraryNames(), QStringList{"Informe.pdf"});
        // The notice is taken away before the next round. The first two cases expect the same
        // words, so a notice left over would let the second pass without showing its own.
        SnackBarHost::of(workspace).hideCurrent();
        drainEvents();
    }
}

TEST_F(ReaderPageTest, ADerivedCopyIsNotImportedAfterAnAccessChange) {
    repository->configureAccountAccess(false, std::nullopt, false);
    const LibraryDocument a = add("Alfa", 2);
    ReaderPage* workspace = push(*repository, a);
    ASSERT_TRUE(waitUntil([&] { return loaded(workspace); }));
    ReaderDocumentPage* page = workspace->selectedPage();
    QString written;
    bool changed = false;
    // The writer passed in gets the source path and the path to write to. It suspends the command
    // in the middle of its work, which is where the account has to change.
    auto copying = page->_createPageCopy(QStringLiteral("girado"),
                                         [&](QString source, QString output) -> QCoro::Task<void> {
                                             // A real file is written first, so there is something
                                             // that the command has to clean up when it gives up.
                                             QFile::copy(source, output);
                                             written = output;
                                             // Another account signs in while the copy is made.
                                             auto switching = repository->setActiveAccountId(QStringLiteral("b"));
                                             co_await switching;
                                             changed = true;
                                         });
    // The command returns false and not an error. The lambda refers to locals of the test, which
    // is fine because this call waits for its end.
    EXPECT_FALSE(runTask(std::move(copying)));
    EXPECT_TRUE(changed);
    EXPECT_FALSE(written.isEmpty());
    // The working file is removed even though it was written successfully and nobody imported it.
    EXPECT_FALSE(QFileInfo::exists(written));
    EXPECT_EQ(libraryNames(), QStringList{"Alfa.pdf"});
    // Nothing named after the copy reached any library.
    runTask(repository->setActiveAccountId(std::nullopt));
    // Checked again after returning to the state without an account, because the copy could have
    // ended up in the other library.
    for (const LibraryDocument& document : repository->documents())
        EXPECT_NE(document.name(), QStringLiteral("Alfa-girado.pdf"));
}

TEST_F(ReaderPageTest, ToolbarLayoutsFollowTheWidth) {
    const LibraryDocument a = add("Alfa", 1);
    ReaderPage* workspace = push(*repository, a);
    ASSERT_TRUE(waitUntil([&] { return loaded(workspace); }));
    ReaderDocumentPage* page = workspace->selectedPage();
    // Pairs of window width and expected rail width, with 0 for a hidden rail. They sit on either
    // side of the limits: 559 and 560, then 899 and 900.
    const std::vector<std::pair<int, int>> widths = {{559, 0}, {560, 116}, {899, 116}, {900, 144}};
    for (const auto& [width, rail] : widths) {
        stack->resize(width, 700);
        drainEvents();
        // The limits apply to the page's width, so the page has to fill the window exactly. If it
        // did not, the widths below would test another limit than the one written.
        ASSERT_EQ(page->width(), width);
        EXPECT_EQ(!page->toolRail()->isHidden(), rail > 0) << width;
        if (rail > 0) {
            EXPECT_EQ(page->toolRail()->width(), rail) << width;
        }
    }
    // A one-page document: split and reorder disabled in the edit menu; reorder
    // absent from the more-actions menu, split present.
    EXPECT_FALSE(page->menuAction(QStringLiteral("reader.splitPdf"))->isEnabled());
    // Too few pages are shown in two ways: the edit menu keeps an entry and disables it, while the
    // more-actions menu leaves reordering out. Rotating works on a single page, so it stays on.
    EXPECT_FALSE(page->menuAction(QStringLiteral("reader.reorderPages"))->isEnabled());
    EXPECT_TRUE(page->menuAction(QStringLiteral("reader.rotatePages"))->isEnabled());
    QMenu* more = page->buildMoreActionsMenu();
    QStringList keys;
    // Separators are actions of the menu too and have no command behind them, so they are skipped.
    for (QAction* action : more->actions())
        if (!action->isSeparator()) keys << action->objectName();
    EXPECT_TRUE(keys.contains(QStringLiteral("reader.splitPdf")));
    EXPECT_FALSE(keys.contains(QStringLiteral("reader.reorderPages")));
    EXPECT_FALSE(keys.contains(QStringLiteral("reader.saveLibrary")));
    // Markup and conversion entries nobody provides yet stay disabled.
    EXPECT_FALSE(page->menuAction(QStringLiteral("reader.editText"))->isEnabled());
    EXPECT_FALSE(page->menuAction(QStringLiteral("reader.pdfToWord"))->isEnabled());
    // Signing has no command behind it in this test, while moving works through the repository and
    // is therefore enabled.
    EXPECT_FALSE(page->findChild<QToolButton*>(QStringLiteral("reader-desktop-sign-button"))->isEnabled());
    EXPECT_TRUE(page->findChild<QToolButton*>(QStringLiteral("reader-desktop-move-button"))->isEnabled());
    // The page bar shows 1 / 1.
    EXPECT_EQ(page->pageCounter()->text(), QStringLiteral("1 / 1"));
}

TEST_F(ReaderPageTest, AnotherFileOpensAsAViewOnlyTabAndIsSavedIntoTheLibrary) {
    const LibraryDocument a = add("Alfa", 1);
    ReaderPage* workspace = push(*repository, a);
    ASSERT_TRUE(waitUntil([&] { return loaded(workspace); }));
    ASSERT_NO_FATAL_FAILURE(openOutsidePdf(workspace, 2));
    ASSERT_EQ(workspace->tabIds().size(), 2);
    ReaderDocumentPage* preview = workspace->selectedPage();
    ASSERT_NE(preview->tab().preview, nullptr);
    // The path is copied now because the tab gives up its preview when it is saved, and the folder
    // is looked up after that.
    const QString folder = preview->tab().preview->directory();
    EXPECT_EQ(libraryNames(), QStringList{"Alfa.pdf"});
    ASSERT_TRUE(waitUntil([&] { return preview->reader().isLoaded(); }));
    EXPECT_TRUE(preview->previewBanner()->isVisible());
    auto* star = preview->findChild<QToolButton*>(QStringLiteral("reader-desktop-favorite-button"));
    // A view-only copy is not in the library and cannot be a favourite, so the star is off and its
    // tooltip tells how to get there.
    EXPECT_FALSE(star->isEnabled());
    EXPECT_EQ(star->toolTip(), AppStrings().t("reader.saveLibrary"));
    QStringList keys;
    for (QAction* action : preview->buildMoreActionsMenu()->actions()) keys << action->objectName();
    // This entry is missing for a library document, as the toolbar layout test checks.
    EXPECT_TRUE(keys.contains(QStringLiteral("reader.saveLibrary")));

    // Saved into the library (no folders: the root, without asking): the tab turns
    // into the library document and the private copy goes.
    runTask(preview->_savePreviewToLibrary());
    EXPECT_EQ(libraryNames(), (QStringList{"Alfa.pdf", "Recibo.pdf"}));
    // The count stays at 2: the library document takes the place of the preview and does not come
    // as a third tab.
    ASSERT_EQ(workspace->tabIds().size(), 2);
    // Asked of the workspace again, because the page behind the old pointer is replaced by the
    // save and may be gone.
    EXPECT_EQ(workspace->selectedPage()->tab().preview, nullptr);
    EXPECT_EQ(workspace->selectedPage()->_document().name(), QStringLiteral("Recibo.pdf"));
    EXPECT_TRUE(SnackBarHost::of(workspace).currentText().contains(QStringLiteral("Recibo.pdf")));
    ASSERT_TRUE(waitUntil([&] { return !QFileInfo::exists(folder); }));
}

// A file dialog of the tab asks its own question (an existing file) in a loop of its
// own, with the box on its stack; a save that replaces the tab meanwhile (from the bus,
// say) keeps the tab's page until the question is gone: deleting it would delete the
// box under that loop.
TEST_F(ReaderPageTest, ATabReplacedWhileItsFileDialogAsksGoesAfterTheQuestion) {
    const LibraryDocument a = add("Alfa", 1);
    ReaderPage* workspace = push(*repository, a);
    ASSERT_TRUE(waitUntil([&] { return loaded(workspace); }));
    ASSERT_NO_FATAL_FAILURE(openOutsidePdf(workspace, 2));
    ReaderDocumentPage* preview = workspace->selectedPage();
    ASSERT_NE(preview->tab().preview, nullptr);
    ASSERT_TRUE(waitUntil([&] { return preview->reader().isLoaded(); }));
    // A guarded pointer turns null when its object is deleted, so the test can ask whether the
    // page is still there without touching it.
    QPointer<ReaderDocumentPage> page(preview);
    // The dialog is a child of the page, so deleting the page deletes it and the question below
    // it. That is the danger this test sets up.
    auto* fileDialog = new QDialog(preview);
    // Shown without a loop of its own, so the test goes on; the nested loop comes from the
    // question.
    fileDialog->open();
    QPointer<QDialog> dialogGuard(fileDialog);
    bool asked = false;
    bool pageKeptWhileAsking = false;
    bool dialogKeptWhileAsking = false;
    // Runs when the wait below starts to process events, so the question is opened from within the
    // event loop, as it would be by a real file dialog.
    QTimer::singleShot(0, workspace, [&] {
        QPointer<QDialog> question(new QDialog(fileDialog));
        // Fires inside the loop of the question, once exec below has started it. The save
        // therefore runs while that frame is still on the stack.
        QTimer::singleShot(0, workspace, [&] {
            runTask(preview->_savePreviewToLibrary());
            // Gives a deletion that was put off the chance to happen too early. If the page or the
            // dialog were going to vanish under the question, it would show in the next two lines.
            drainEvents();
            pageKeptWhileAsking = !page.isNull();
            dialogKeptWhileAsking = !dialogGuard.isNull();
            asked = true;
            // Ends the loop of the question, which lets exec return. Without it the test would
            // hang there.
            if (question) question->reject();
        });
        question->exec();
        // Qt's box goes with the frame that asked.
        delete question.data();
    });
    ASSERT_TRUE(waitUntil([&] { return asked; }));
    EXPECT_TRUE(pageKeptWhileAsking);
    EXPECT_TRUE(dialogKeptWhileAsking);
    // The page was only kept back, not kept for good: with the question closed, it and the dialog
    // below it go.
    EXPECT_TRUE(waitUntil([&] { return page.isNull() && dialogGuard.isNull(); })) << "the page goes afterwards";
    EXPECT_EQ(workspace->selectedPage()->_document().name(), QStringLiteral("Recibo.pdf"));
    EXPECT_EQ(libraryNames(), (QStringList{"Alfa.pdf", "Recibo.pdf"}));
}

TEST_F(ReaderPageTest, RenameAndMoveChangeTheLibraryThroughTheRepository) {
    const LibraryDocument a = add("Alfa", 1);
    // The library needs a folder other than the root for the move below to have somewhere to go.
    const LibraryFolder work = runTask(repository->createFolder(QStringLiteral("Trabajo")));
    ReaderPage* workspace = push(*repository, a);
    ASSERT_TRUE(waitUntil([&] { return loaded(workspace); }));
    ReaderDocumentPage* page = workspace->selectedPage();

    bool done = false;
    start([page] { return page->_renamePdf(); }, done);
    ReaderDialog* rename = openDialog(QStringLiteral("reader-rename-dialog"));
    ASSERT_NE(rename, nullptr);
    auto* field = rename->findChild<QLineEdit*>(QStringLiteral("reader-rename-field"));
    // The field shows the name without its extension.
    EXPECT_EQ(field->text(), QStringLiteral("Alfa"));
    // An invalid name keeps the dialog open with the reason.
    field->setText(QStringLiteral("a:b"));
    press(rename, QStringLiteral("reader.rename"));
    // The pointer may still be used after the press because the refused name keeps the dialog
    // open.
    EXPECT_TRUE(rename->isVisible());
    EXPECT_EQ(rename->findChild<QLabel*>(QStringLiteral("reader-rename-error"))->text(),
              AppStrings().t("reader.invalidName"));
    // An extension typed by the user is kept as it is, capitals included: the result is
    // informe.PDF, with no second extension added.
    field->setText(QStringLiteral("informe.PDF"));
    press(rename, QStringLiteral("reader.rename"));
    ASSERT_TRUE(waitUntil([&] { return done; }));
    EXPECT_EQ(libraryNames(), QStringList{"informe.PDF"});
    EXPECT_EQ(workspace->tabButtons()[0]->name(), QStringLiteral("informe.PDF"));

    // Move: the destination dialog, then the folder picker.
    start([page] { return page->_chooseMoveDestination(); }, done);
    // start has reset the flag, so the wait for the end of the move cannot be satisfied by the
    // rename before it.
    ReaderDialog* destination = openDialog(QStringLiteral("reader-move-destination-dialog"));
    ASSERT_NE(destination, nullptr);
    // The Vault page opens from here.
    EXPECT_TRUE(destination->findChild<QToolButton*>(QStringLiteral("reader-move-vault"))->isEnabled());
    // The move button is off while its own command waits on a dialog, which is the "moving" column
    // of the table test.
    EXPECT_FALSE(page->findChild<QToolButton*>(QStringLiteral("reader-desktop-move-button"))->isEnabled());
    destination->findChild<QToolButton*>(QStringLiteral("reader-move-library"))->click();
    FolderPickerDialog* picker = openDialog<FolderPickerDialog>();
    ASSERT_NE(picker, nullptr);
    // Sends the list's own signal for the folder's entry, so the click does not depend on where
    // the entry is drawn.
    emit picker->entries()->itemClicked(picker->folderEntry(work.id()));
    ASSERT_TRUE(waitUntil([&] { return done; }));
    EXPECT_EQ(repository->documents().front().folderId(), work.id());
    // The notice of the rename is still up, because the clock has not moved. The one about the
    // move waits behind it until 5 seconds are advanced, and a further 5 seconds clear that one
    // too. The notice checked at the end can then be shown at once.
    EXPECT_EQ(SnackBarHost::of(workspace).currentText(), AppStrings().t("reader.nameUpdated"));
    clock.advance(std::chrono::seconds(5));
    EXPECT_EQ(SnackBarHost::of(workspace).currentText(), AppStrings().t("reader.movedLibrary"));
    clock.advance(std::chrono::seconds(5));
    EXPECT_TRUE(page->findChild<QToolButton*>(QStringLiteral("reader-desktop-move-button"))->isEnabled());

    // The same folder again: nothing changes.
    start([page] { return page->_chooseMoveDestination(); }, done);
    destination = openDialog(QStringLiteral("reader-move-destination-dialog"));
    ASSERT_NE(destination, nullptr);
    destination->findChild<QToolButton*>(QStringLiteral("reader-move-library"))->click();
    picker = openDialog<FolderPickerDialog>();
    ASSERT_NE(picker, nullptr);
    emit picker->entries()->itemClicked(picker->folderEntry(work.id()));
    ASSERT_TRUE(waitUntil([&] { return done; }));
    // The document is still where the first move put it, and the notice says so instead of
    // reporting a move.
    EXPECT_EQ(repository->documents().front().folderId(), work.id());
    EXPECT_EQ(SnackBarHost::of(workspace).currentText(), AppStrings().t("reader.alreadyInFolder"));
    EXPECT_EQ(_libraryLocation(page, *repository, work.id()), QStringLiteral("Biblioteca / Trabajo"));
}

// "Mover a… ▸ Bóveda" opens the account's Vault, as home's Vault button does: with
// account settings its page synchronises the move before it closes.
TEST_F(ReaderPageTest, TheVaultOpenedForAMoveIsTheAccountsVault) {
    for (const bool accountsEnabled : {true, false}) {
        SCOPED_TRACE(accountsEnabled);
        // Made without a service and with an error in its place, so the pages meet an account area
        // that could not start. Only the last argument changes between the rounds. It has to exist
        // before the reader looks for it.
        auto* scope = new QuorvelAccountScope(
            nullptr, std::make_exception_ptr(StateError(QStringLiteral("sin servicio"))), *stack, accountsEnabled);
        // The library is kept between the rounds, so each uses its own title.
        const LibraryDocument a = add(accountsEnabled ? "Alfa" : "Beta", 1);
        ReaderPage* workspace = push(*repository, a);
        ASSERT_TRUE(waitUntil([&] { return loaded(workspace); }));
        ReaderDocumentPage* page = workspace->selectedPage();
        bool done = false;
        start([page] { return page->_chooseMoveDestination(); }, done);
        ReaderDialog* destination = openDialog(QStringLiteral("reader-move-destination-dialog"));
        ASSERT_NE(destination, nullptr);
        destination->findChild<QToolButton*>(QStringLiteral("reader-move-vault"))->click();
        VaultPage* vault = nullptr;
        // The pointer is assigned inside the wait, so it is set as soon as the Vault page is the
        // current screen.
        ASSERT_TRUE(waitUntil([&] { return (vault = qobject_cast<VaultPage*>(navigator->current())) != nullptr; }));
        // The Vault is told which document is being moved, so it does not open as an empty visit.
        EXPECT_EQ(vault->controller().arguments().libraryDocumentId, a.id());
        EXPECT_EQ(vault->controller().accountVaultConfigured(), accountsEnabled);
        navigator->popUntilFirst();
        // The move command waits for the Vault to close, so popping back to the home screen has to
        // let it end.
        ASSERT_TRUE(waitUntil([&] { return done; }));
        drainEvents();
        // Deleted after the events have run, when the screens that use the scope are gone, and
        // before the next round puts up its own.
        delete scope;
    }
}

TEST_F(ReaderPageTest, PrintingFitsThePagesOrMakesTheCardSheet) {
    const LibraryDocument a = add("Carnet", 2);
    ReaderPage* workspace = push(*repository, a);
    ASSERT_TRUE(waitUntil([&] { return loaded(workspace); }));
    ReaderDocumentPage* page = workspace->selectedPage();
    PdfPageOperations operations;
    // The order of the layouts fixes the order of the requests: index 0 is the original layout and
    // index 1 the card.
    for (const char* layout : {kPrintLayoutOriginal, kPrintLayoutIdCard}) {
        SCOPED_TRACE(layout);
        bool done = false;
        start([page] { return page->_print(); }, done);
        // The type is given because the layout dialog is not a ReaderDialog, which openDialog
        // would look for by default.
        QDialog* dialog = openDialog<QDialog>(QString::fromLatin1(kPrintLayoutDialog));
        ASSERT_NE(dialog, nullptr);
        EXPECT_TRUE(page->state().printing);
        // Printing cannot be started a second time while its dialog is open.
        EXPECT_FALSE(page->menuAction(QStringLiteral("reader.print"))->isEnabled());
        auto* option = dialog->findChild<QAbstractButton*>(QString::fromLatin1(layout));
        ASSERT_NE(option, nullptr);
        option->click();
        dialog->findChild<QAbstractButton*>(QString::fromLatin1(kPrintLayoutContinue))->click();
        ASSERT_TRUE(waitUntil([&] { return done; }, 30000));
        // Both the flag and the overlay have to be cleared at the end, or the second round would
        // find printing disabled.
        EXPECT_FALSE(page->state().printing);
        EXPECT_FALSE(page->progressOverlay()->isVisible());
    }
    ASSERT_EQ(printer->requests.size(), 2u);
    // The pages as they are, each on an A4 sheet; the card: both faces on one sheet.
    // Both reach the printer as sheets already made for A4.
    EXPECT_TRUE(printer->requests[0].preparedSheets);
    // Read from the printer's own copies, as the file in the request may have been removed after
    // printing. Two pages stay 2 sheets in the original layout, and the same two become 1 as a
    // card.
    EXPECT_EQ(runTask(operations.pageCount(printer->copies[0])), 2);
    EXPECT_TRUE(printer->requests[1].preparedSheets);
    EXPECT_EQ(runTask(operations.pageCount(printer->copies[1])), 1);
    EXPECT_EQ(printer->requests[0].documentName, QStringLiteral("Carnet.pdf"));
}

// The account menu of the header acts on the selected document: print asks for the
// layout; WhatsApp first tells where to pick it and then hands the document's file to
// the share screen; while the document is busy the entries only ask to wait.
TEST_F(ReaderPageTest, TheHeaderAccountMenuPrintsAndSharesTheSelectedDocument) {
    // The window's language and account, as the program's root screen gives them.
    QTemporaryDir languageRoot;
    // The language and the accounts are locals here, while the scopes that refer to them hang on
    // the stack, which lives until TearDown. The scopes are therefore deleted by hand at the end
    // of the test.
    LanguageController language{languageRoot.path(), QLocale(QLocale::Spanish)};
    SignedInAccountService accounts;
    // Both scopes have to be in place before the workspace is pushed, so its header finds a
    // language and an account.
    auto* languageScope = new LanguageScope(language, *stack);
    auto* accountScope = new QuorvelAccountScope(&accounts, nullptr, *stack);
    const LibraryDocument a = add("Alfa", 2);
    ReaderPage* workspace = push(*repository, a);
    ASSERT_TRUE(waitUntil([&] { return loaded(workspace); }));
    AccountAction* account = workspace->accountAction();
    ASSERT_NE(account, nullptr);
    ASSERT_TRUE(account->isVisible()) << "the header carries the account button";
    // Looks an entry up by its object name, so the test does not depend on the translated text.
    const auto entry = [account](const char* name) {
        QAction* found = account->menu()->findChild<QAction*>(QString::fromLatin1(name));
        EXPECT_NE(found, nullptr) << name;
        return found;
    };
    account->toggleMenu();
    drainEvents();
    const QString folder = qEnvironmentVariable("QUORVEL_SCREENSHOT_DIR");
    // The account is loaded by a task, so the status line is waited for and not read right after
    // the menu opens.
    ASSERT_TRUE(waitUntil([account] { return account->statusText().startsWith(QStringLiteral("Conectado")); }));
    EXPECT_TRUE(account->languageSelector()->isVisible());
    // Pictures are written just when the variable names a folder; an ordinary run skips this and
    // checks the same things.
    if (!folder.isEmpty()) {
        stack->grab(QRect(0, 0, stack->width(), 260)).save(folder + QStringLiteral("/reader-account-header-es.png"));
        account->menu()->grab().save(folder + QStringLiteral("/reader-account-menu-es.png"));
    }
    for (const char* name : {"account_print", "account_whatsapp", "account_email", "account_information"})
        EXPECT_TRUE(entry(name)->isEnabled()) << name;

    ReaderDocumentPage* page = workspace->selectedPage();
    entry("account_print")->trigger();
    QDialog* layout = openDialog<QDialog>(QString::fromLatin1(kPrintLayoutDialog));
    ASSERT_NE(layout, nullptr);
    // The open layout dialog counts as busy. The sharing below is tried in that state.
    EXPECT_TRUE(page->state().printing);
    // Busy printing: sharing waits.
    entry("account_whatsapp")->trigger();
    drainEvents();
    EXPECT_EQ(SnackBarHost::of(workspace).currentText(), quorvel::tr(workspace, "reader.waitPdf"));
    // Lets the notice run out, so the one expected after the next click is not held up behind it.
    clock.advance(SnackBarHost::kDefaultDuration);
    drainEvents();
    EXPECT_TRUE(shares->requests.empty());
    EXPECT_FALSE(SnackBarHost::of(workspace).isShowing());
    // Cancelling the layout ends the printing without a request reaching the printer.
    layout->reject();
    ASSERT_TRUE(waitUntil([&] { return !page->state().printing; }));
    EXPECT_TRUE(printer->requests.empty());

    entry("account_whatsapp")->trigger();
    drainEvents();
    EXPECT_EQ(SnackBarHost::of(workspace).currentText(),
              trArgs(workspace, "reader.chooseShareDestination", {{QStringLiteral("destination"), QStringLiteral("WhatsApp")}}));
    EXPECT_TRUE(shares->requests.empty()) << "the share screen comes after a moment";
    // The pause before sharing runs on the manual clock, so nothing is shared until the test
    // advances it. That makes the check before this line certain rather than a matter of speed.
    clock.advance(std::chrono::milliseconds(600));
    // Waits for the request and for the page to be free again, so the command has ended before the
    // reader is popped below.
    ASSERT_TRUE(waitUntil([&] { return shares->requests.size() == 1 && !page->_fileBusy(); }));
    ASSERT_EQ(shares->requests[0].paths.size(), 1);
    QFile shared(shares->requests[0].paths[0]);
    ASSERT_TRUE(shared.open(QIODevice::ReadOnly));
    // A PDF file begins with these five characters, so this shows that the shared path leads to a
    // document and not to an empty file.
    EXPECT_TRUE(shared.read(5) == "%PDF-");
    // The reader goes before the scopes it uses, and the scopes go before the locals they refer
    // to.
    navigator->popUntilFirst();
    drainEvents();
    delete accountScope;
    delete languageScope;
}

TEST_F(ReaderPageTest, TheInitialToolStartsOnceTheDocumentIsShownAndOnlyOnce) {
    const LibraryDocument a = add("Alfa", 3);
    // Filled here and not through push, because that helper leaves out the initial tool.
    ReaderPage::Fields fields{a, ReaderTool::split, {}, {}, std::nullopt, {}};
    auto* workspace = new ReaderPage(*repository, std::move(fields));
    navigator->push(workspace, QStringLiteral("reader"));
    ReaderDialog* split = openDialog(QStringLiteral("reader-split-dialog"));
    ASSERT_NE(split, nullptr);
    // The dialog is already up at this point, so a loaded reader here shows that the tool waited
    // for the document.
    EXPECT_TRUE(workspace->selectedPage()->reader().isLoaded());
    split->reject();
    drainEvents();
    // A reloaded viewer (a staged draft) does not start it again.
    runTask(workspace->selectedPage()->_rotateCurrentPage());
    // Turning the page makes the viewer load the draft, so the loaded state comes a second time. A
    // tool tied to that state alone would open its dialog again.
    ASSERT_TRUE(waitUntil([&] { return workspace->selectedPage()->reader().isLoaded(); }));
    drainEvents();
    EXPECT_EQ(openDialogNow(), nullptr);
}

TEST_F(ReaderPageTest, AToolOnAFileThatFailsToLoadNeverStarts) {
    const QString broken = dir_.filePath(QStringLiteral("roto.pdf"));
    {
        QFile file(broken);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        // The first line looks like a PDF and the rest is not one, so the file gets as far as the
        // reader and fails there.
        file.write("%PDF-1.4\nnot really a document\n");
    }
    auto preview = runTask(stageMacOSPdfPreview(broken));
    // The workspace opens with a preview alone. The first field still needs a document, so a
    // placeholder is made from the preview.
    ReaderPage::Fields fields{previewPlaceholder(*preview), ReaderTool::split, {}, {preview}, std::nullopt, {}};
    auto* workspace = new ReaderPage(*repository, std::move(fields));
    navigator->push(workspace, QStringLiteral("reader"));
    ReaderDocumentPage* page = workspace->selectedPage();
    // Waits for the failure itself. Checking for a missing dialog before the load has ended would
    // prove nothing.
    ASSERT_TRUE(waitUntil([&] { return page->reader().loadFailed(); }));
    drainEvents();
    EXPECT_TRUE(page->loadErrorPanel()->isVisible());
    EXPECT_FALSE(page->pageBar()->isVisible());
    // Search is off as in the "failed" column of the table test, and the error panel takes the
    // place of the page bar.
    EXPECT_FALSE(page->searchField()->isEnabled());
    EXPECT_EQ(openDialogNow(), nullptr);
}

}  // namespace
}  // namespace quorvel
