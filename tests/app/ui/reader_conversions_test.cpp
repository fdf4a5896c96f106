// The conversions of a reader tab driven offscreen over real PDFs and the real
// converters: the Excel and page-image previews with their saves (wrong extension,
// cancel, replacing a chosen file), PDF to Word with its repeat rule and the pruning
// of old previews, Word and images to PDF opened as previews, the working folders
// removed, and the conversion tiles. The tab around them is a plain widget with
// recording hooks.
#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QComboBox>
#include <QStackedWidget>
#include <QDir>
#include <QGraphicsOpacityEffect>
#include <QImage>
#include <QLabel>
#include <QPushButton>
#include <QRegularExpression>
#include <QScrollArea>
#include <QScrollBar>
#include <QTemporaryDir>
#include <QPointer>
#include <QTest>
#include <QUrl>
#include <QToolButton>
#include <sys/stat.h>
#include <utime.h>

#include "../pdf/pdf_fixtures.h"
#include "../test_support.h"
#include "app/conversion/conversion_exceptions.h"
#include "app/conversion/office_document_backend.h"
#include "app/conversion/zip_file_reader.h"
#include "app/conversion/zip_package.h"
#include "app/data/byte_source.h"
#include "app/data/document_repository.h"
#include "app/l10n/app_strings.h"
#include "app/ui/library/library_actions.h"
#include "app/ui/library/library_page.h"
#include "app/ui/library/tools_hub.h"
#include "app/ui/reader/conversion_preview_dialogs.h"
#include "app/ui/reader/reader_conversion_commands.h"
#include "app/ui/reader/reader_conversions.h"
#include "app/ui/reader/reader_page.h"
#include "app/ui/shell/library_widgets.h"
#include "app/ui/shell/navigator.h"
#include "app/ui/shell/pdf_conversion_action.h"
#include "app/ui/shell/platform_scope.h"
#include "app/ui/shell/snack_bar.h"
#include "manual_clock.h"
#include "scripted_account_page_service.h"
#include "scripted_file_dialogs.h"

namespace quorvel {
namespace {

using testing::drainEvents;
using testing::runTask;
using testing::waitUntil;

// Pages of Helvetica text: each item is "x y text"; one page per list.
pdf::Bytes textPdf(const std::vector<std::vector<std::tuple<int, int, std::string>>>& pages) {
    // Object numbers are fixed here: 1 is the catalog, 2 the page tree and 3 the one font. The
    // tree is added after the loop, because its Kids list is complete only once all the pages have
    // been numbered.
    std::vector<testpdf::Object> objects = {
        {1, "<< /Type /Catalog /Pages 2 0 R >>"},
        {3, "<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica /Encoding /WinAnsiEncoding >>"}};
    std::string kids;
    for (std::size_t i = 0; i < pages.size(); ++i) {
        // Every page takes two numbers, its own and the next one for its content stream: the third
        // page (i = 2) is object 14 with its text in 15. Starting at 10 keeps clear of the fixed
        // objects 1 to 3.
        const int page = 10 + 2 * int(i);
        kids += std::to_string(page) + " 0 R ";
        // Each item sets the whole text matrix with Tm, so x and y count from the lower left
        // corner of the page and do not add up from item to item. The text is put between
        // parentheses as it is, so it must hold no backslash or unbalanced parenthesis.
        std::string content = "BT /F1 10 Tf ";
        for (const auto& [x, y, text] : pages[i])
            content += "1 0 0 1 " + std::to_string(x) + " " + std::to_string(y) + " Tm (" + text + ") Tj ";
        content += "ET";
        objects.push_back({page, "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] /Resources << /Font << /F1 3 0 R "
                                 ">> >> /Contents " + std::to_string(page + 1) + " 0 R >>"});
        objects.push_back({page + 1, testpdf::stream("", content)});
    }
    objects.push_back({2, "<< /Type /Pages /Kids [" + kids + "] /Count " + std::to_string(pages.size()) + " >>"});
    return testpdf::bytes(testpdf::classic(objects, "/Root 1 0 R").text);
}

// Saves the widget for people to look at when $QUORVEL_SCREENSHOT_DIR is set.
void screenshot(QWidget& widget, const QString& name) {
    // With the variable unset or empty nothing is drawn or written, so ordinary runs leave no
    // pictures behind. The folder has to exist already: QPixmap::save does not make it, and the
    // expectation below would fail.
    const QString folder = qEnvironmentVariable("QUORVEL_SCREENSHOT_DIR");
    if (folder.isEmpty()) return;
    // Pending layout and paint events run first, so that the picture shows the widget in its
    // settled state.
    drainEvents();
    EXPECT_TRUE(widget.grab().save(folder + QLatin1Char('/') + name + QStringLiteral(".png")));
}

// Three rows of two columns, 20 points apart, with the columns starting at x = 72 and x = 250.
// "12,5" has a decimal comma on purpose: the Excel test expects to see it in the preview as 12.5.
const std::vector<std::tuple<int, int, std::string>> kTable = {
    {72, 700, "Producto"}, {250, 700, "Total"}, {72, 680, "Pan"}, {250, 680, "12,5"}, {72, 660, "Leche"}, {250, 660, "3"}};
// Two lines that start at the same x, 14 points apart. With a single column they make no table, so
// a page of this text adds no entry to the table selector.
const std::vector<std::tuple<int, int, std::string>> kProse = {{72, 700, "Un parrafo de texto corrido"},
                                                               {72, 686, "que sigue aqui."}};

// Word: converts by writing a one-page PDF, opens by recording the path.
struct WordLog {
    // Paths in the order the documents were opened. A path is added when the open finishes, not
    // when it begins, so a held or failed open does not count.
    QStringList opened;
    bool failOpen = false;
    // Who takes the documents: Word itself unless a test says otherwise.
    DocxOpened openedBy;
    // What the page said as each document was handed over, when a test asks.
    std::function<std::optional<QString>()> status;
    std::vector<std::optional<QString>> saidWhileOpening;
    // When set, an open finishes only once the test opens the gate.
    std::shared_ptr<testing::Gate> openGate;
    // Set just before the wait on the gate, so a test can wait for the moment when the command is
    // really suspended inside the office program.
    bool openHeld = false;
};
// Each backend made by the hook shares the test's log, so what it recorded can still be read after
// the backend itself is gone.
class FakeWord final : public OfficeDocumentBackend {
public:
    explicit FakeWord(std::shared_ptr<WordLog> log) : log_(std::move(log)) {}
    QCoro::Task<QString> convertDocxToPdf(QString, QString destination) override {
        // The source is never read: any file with the right name will do, even an empty one, and
        // the result has one page whatever it holds.
        testing::writeFixture(destination, testing::makePdf(testing::pdfWithPages(1)));
        co_return destination;
    }
    QCoro::Task<DocxOpened> openDocx(QString path) override {
        // The failure comes before anything is recorded, so a failed open leaves both `opened` and
        // `saidWhileOpening` as they were.
        if (log_->failOpen) throw WindowsWordException(WindowsWordErrorCode::openFailed);
        // Asked before the gate and before the path is recorded, so the answer is what the page
        // says while the open is still under way.
        if (log_->status) log_->saidWhileOpening.push_back(log_->status());
        // The gate is copied into the coroutine, which keeps it alive through the wait even if the
        // test sets another gate or none in the meantime.
        if (const std::shared_ptr<testing::Gate> gate = log_->openGate) {
            log_->openHeld = true;
            auto waiting = gate->wait();
            co_await waiting;
        }
        log_->opened << path;
        co_return log_->openedBy;
    }

private:
    std::shared_ptr<WordLog> log_;
};

// Fixture for a tab without its reader. `host` carries the platform services (a clock moved by
// hand and scripted file dialogs), `page` stands for the tab, and the hooks write what the
// conversions report into the lists below. A test sets `source`, queues the answers of the
// dialogs, starts a command and then reads the lists and the files on disk.
class ReaderConversionsTest : public ::testing::Test {
protected:
    void SetUp() override {
        // The runtime directory is replaced for the length of a test, so that working folders land
        // in an empty directory of its own. This is what lets a test claim that nothing was left
        // behind. The old value is put back in TearDown.
        savedRuntime_ = qgetenv("XDG_RUNTIME_DIR");
        qputenv("XDG_RUNTIME_DIR", runtime_.path().toLocal8Bit());
        host = new QWidget;
        PlatformServices services = PlatformServices::desktop();
        services.clock = &clock;
        services.fileDialogs = dialogs;
        // The scope goes on `host` before the page is made, so that the page and the dialogs under
        // it find the manual clock and the scripted dialogs instead of the desktop's.
        new PlatformScope(services, *host);
        makeConversions();
        host->resize(1100, 800);
        host->show();
    }
    // A new tab page with its conversions.
    void makeConversions() {
        // Also called again by a test that has deleted the page: `page` and `conversions` then
        // point to the new pair, while the recording lists keep what they hold.
        page = new QWidget(host);
        page->show();
        ReaderConversionHooks hooks;
        // The hooks read the fixture's members when they are called, so a test may set `source`
        // after SetUp has already made the conversions.
        hooks.sourcePath = [this] { return source; };
        hooks.documentName = [this] { return documentName; };
        // Rethrowing is the way to reach the text of an exception_ptr. Exceptions derived from
        // std::exception are recorded by their what(); another type would leave the hook.
        hooks.showError = [this](std::exception_ptr error) {
            try {
                std::rethrow_exception(error);
            } catch (const std::exception& failure) {
                errors << QString::fromUtf8(failure.what());
            }
        };
        hooks.showMessage = [this](QString message) { messages << message; };
        hooks.openPreviews = [this](std::vector<std::shared_ptr<MacOSPdfPreview>> opened) -> QCoro::Task<void> {
            // With a gate set, the hook first notes what it was given and then waits, so the test
            // can act while the previews belong to no tab yet. Without one it takes them at once.
            if (const std::shared_ptr<testing::Gate> gate = openPreviewsGate) {
                heldPreviews = opened;
                auto waiting = gate->wait();
                co_await waiting;
                // The workspace that was to take them went with the tab.
                if (!tabAlive) throw std::logic_error("the reader tab is gone");
            }
            // Reached only when the tab is still there, so `previews` holds what was really taken
            // over; TearDown disposes of these.
            for (auto& preview : opened) previews.push_back(preview);
        };
        // The factory captures the log itself and not the fixture, so the backends it makes depend
        // on nothing but the shared log.
        auto log = word;
        hooks.officeBackend = [log] { return std::make_unique<FakeWord>(log); };
        // The conversions belong to the page and go with it, which is why the test that closes a
        // tab deletes `page` and then clears both pointers.
        conversions = new ReaderConversions(page, hooks);
        // One entry is added per change signal sent while a message is set, and none when the
        // overlay goes. A test that compares the whole list therefore also checks that the message
        // was announced once.
        QObject::connect(conversions, &ReaderConversions::changed, [this] {
            if (conversions->progressMessage()) progress << *conversions->progressMessage();
        });
    }
    void TearDown() override {
        // The previews are disposed of while the host and the clock still exist; then the host
        // takes the page, the conversions and open dialogs with it, and the events left over run
        // before the environment is restored.
        for (auto& preview : previews) runTask(preview->dispose(clock));
        delete host;
        drainEvents();
        qputenv("XDG_RUNTIME_DIR", savedRuntime_);
    }

    QString file(const QString& name, const pdf::Bytes& bytes) { return testing::writeFixture(dir.filePath(name), bytes); }
    // Waits for a dialog of this type to show under `host` and returns it, or null when a minute
    // passes without one, so callers have to check the result. Looking for visible ones passes
    // over a dialog that was closed but not yet deleted, as when a test opens a second preview
    // after the first.
    template <typename Dialog>
    Dialog* openDialog() {
        Dialog* found = nullptr;
        waitUntil([&] {
            for (Dialog* dialog : host->findChildren<Dialog*>())
                if (dialog->isVisible()) found = dialog;
            return found != nullptr;
        }, 60000);  // a conversion under a loaded full test run can take longer than the usual wait
        return found;
    }
    // Entries of the private temporary directory whose names start with `prefix`.
    QStringList working(const QString& prefix) const {
        // A missing directory also gives an empty list, so a check against an empty list holds
        // both when the folder was removed and when none was ever made.
        return QDir(runtime_.filePath(QStringLiteral("pdf-quorvel"))).entryList({prefix + QLatin1Char('*')}, QDir::AllEntries);
    }
    // Kept apart from the working folders: documents handed to Word have to outlive the command
    // that wrote them.
    QString wordPreviews() const { return runtime_.filePath(QStringLiteral("pdf-quorvel/word-previews")); }

    // The user's side: source files and the places chosen for saving. The application's own
    // temporary files go to `runtime_`, so leftovers on either side can be told apart.
    QTemporaryDir dir;
    QTemporaryDir runtime_;
    QByteArray savedRuntime_;
    // Moves only when a test advances it, so the ten-second rule and the time a message stays can
    // be checked without waiting.
    testing::ManualClock clock;
    std::shared_ptr<testing::ScriptedFileDialogs> dialogs = std::make_shared<testing::ScriptedFileDialogs>();
    std::shared_ptr<WordLog> word = std::make_shared<WordLog>();
    // Owns the widgets below it and is deleted in TearDown; `page` and `conversions` are plain
    // pointers into what it owns.
    QWidget* host = nullptr;
    QWidget* page = nullptr;
    ReaderConversions* conversions = nullptr;
    QString source;
    QString documentName = QStringLiteral("Contrato.pdf");
    QStringList errors, messages, progress;
    std::vector<std::shared_ptr<MacOSPdfPreview>> previews;
    // When set, opening previews as tabs waits for the test; what was handed over.
    std::shared_ptr<testing::Gate> openPreviewsGate;
    // Filled only while a gate is set, and before the wait, so its being non-empty tells a test
    // that the command has reached the workspace.
    std::vector<std::shared_ptr<MacOSPdfPreview>> heldPreviews;
    // Has to be set to false before the gate opens: the hook looks at it as soon as it resumes.
    bool tabAlive = true;
};

TEST_F(ReaderConversionsTest, ExcelPreviewKeepsItsDialogThroughAWrongNameAndACancelThenReplacesTheChosenFile) {
    source = file("tabla.pdf", textPdf({kProse, kTable}));
    // The upper-case ending is deliberate: the save has to accept it as .xlsx. The file already
    // exists with other contents, so the save must replace it.
    const QString chosen = dir.filePath("Cuentas.XLSX");
    {
        QFile old(chosen);
        ASSERT_TRUE(old.open(QIODevice::WriteOnly));
        old.write("old contents");
    }
    // One answer per press of Save, in this order: a name with the wrong ending, a cancel, and
    // then the existing file.
    dialogs->saveLocations = {dir.filePath("cuentas.csv"), std::nullopt, chosen};
    // The command runs up to its first wait as soon as it is called, so it already counts as
    // exporting here. The task stays unfinished while the preview is open and is completed further
    // down.
    auto exporting = conversions->_exportOffice();
    EXPECT_TRUE(conversions->exporting());
    auto* preview = openDialog<ExcelPreviewDialog>();
    ASSERT_NE(preview, nullptr) << errors.join(';').toStdString();
    EXPECT_EQ(progress.first(), QStringLiteral("Convirtiendo PDF a Excel…"));
    EXPECT_EQ(conversions->progressMessage(), std::nullopt) << "the overlay goes while the preview shows";
    // Two pages but a single entry: the page of prose gives no table. The entry counts pages from
    // 1, so the table on the second page is named "página 2".
    ASSERT_EQ(preview->tableSelector()->count(), 1);
    EXPECT_EQ(preview->tableSelector()->itemText(0), QStringLiteral("Tabla de la página 2"));
    // Two short columns need less than the minimum width, so the view is held at that minimum.
    EXPECT_EQ(preview->tableView()->width(), ExcelPreviewDialog::kMinimumTableWidth);
    QStringList cells;
    for (QLabel* cell : preview->tableView()->findChildren<QLabel*>()) cells << cell->text();
    EXPECT_TRUE(cells.contains("Producto") && cells.contains("12.5") && cells.contains("Leche")) << cells.join('|').toStdString();

    preview->saveButton()->click();
    // Both conditions are needed: `isSaving` can be false before the save has begun, and the
    // number of requests shows that the file dialog was really asked.
    ASSERT_TRUE(waitUntil([&] { return !preview->isSaving() && dialogs->saveRequests.size() == 1; }));
    screenshot(*preview, QStringLiteral("excel-preview"));
    // The suggested name is the document's name with its ending changed: Contrato.pdf becomes
    // Contrato.xlsx.
    EXPECT_EQ(dialogs->saveRequests[0].suggestedName, QStringLiteral("Contrato.xlsx"));
    EXPECT_EQ(dialogs->saveRequests[0].types[0].label, QStringLiteral("Excel"));
    EXPECT_EQ(preview->errorText(), QStringLiteral("Elegí un nombre terminado en .xlsx."));
    EXPECT_TRUE(preview->isVisible());
    preview->saveButton()->click();
    ASSERT_TRUE(waitUntil([&] { return !preview->isSaving() && dialogs->saveRequests.size() == 2; }));
    EXPECT_TRUE(preview->isVisible()) << "a cancelled save leaves the preview open";
    // The new attempt also cleared the message about the wrong ending, so an old error does not
    // stay beside a cancelled save.
    EXPECT_TRUE(preview->errorText().isEmpty());
    preview->saveButton()->click();
    // The third save succeeds and closes the preview, which lets the command end. The dialog may
    // be gone after this, so `preview` is not used again.
    runTask(std::move(exporting));
    // An .xlsx file is a ZIP package, and those start with the bytes PK. The old text did not.
    EXPECT_TRUE(testing::readAll(chosen).startsWith("PK")) << "the workbook replaced the chosen file";
    // No half-written file may stay beside the chosen one, neither from the two attempts that
    // failed nor from the one that replaced it.
    EXPECT_EQ(testing::entriesOf(dir.path()).filter(QStringLiteral("partial")), QStringList());
    EXPECT_EQ(messages, QStringList{"Se guardó el Excel editable."});
    EXPECT_FALSE(conversions->exporting());
    EXPECT_EQ(working(QStringLiteral("calvenore-convertir-")), QStringList());
}

// A page with a second table the workbook does not hold: saving says which page
// has rows left out instead of reporting the workbook as the whole document.
TEST_F(ReaderConversionsTest, ExcelSavedFromAPageWithRowsLeftOutSaysWhichPage) {
    // The second table stands 160 points below the first and starts at other columns (300 and 450
    // against 72 and 250), so the two do not line up as one.
    std::vector<std::tuple<int, int, std::string>> twoTables = kTable;
    for (const auto& cell : std::vector<std::tuple<int, int, std::string>>{{300, 500, "Mes"},
                                                                           {450, 500, "Lluvia"},
                                                                           {300, 480, "Enero"},
                                                                           {450, 480, "40"},
                                                                           {300, 460, "Febrero"},
                                                                           {450, 460, "35"}})
        twoTables.push_back(cell);
    source = file("dos.pdf", textPdf({kProse, twoTables}));
    dialogs->saveLocations = {dir.filePath("dos.xlsx")};
    auto exporting = conversions->_exportOffice();
    auto* preview = openDialog<ExcelPreviewDialog>();
    ASSERT_NE(preview, nullptr) << errors.join(';').toStdString();
    preview->saveButton()->click();
    runTask(std::move(exporting));
    EXPECT_TRUE(testing::readAll(dir.filePath("dos.xlsx")).startsWith("PK"));
    // Page 1 is prose and is not named: only the page that has a table together with rows outside
    // it is reported.
    EXPECT_EQ(messages, QStringList{"Se guardó el Excel editable, pero hay filas con palabras que no quedaron en "
                                    "ninguna tabla o que quedaron juntas en una celda (págs. 2). Revisalas en el PDF."});
    EXPECT_TRUE(errors.isEmpty()) << errors.join(';').toStdString();
}

// Many pages with rows left out: the message names them in a few runs and says how
// many more, so that it still fits the window.
TEST_F(ReaderConversionsTest, ExcelSavedWithRowsLeftOutOnManyPagesNamesThemBriefly) {
    // The same pair of tables as in the test before, this time repeated over many pages.
    std::vector<std::tuple<int, int, std::string>> twoTables = kTable;
    for (const auto& cell : std::vector<std::tuple<int, int, std::string>>{{300, 500, "Mes"},
                                                                           {450, 500, "Lluvia"},
                                                                           {300, 480, "Enero"},
                                                                           {450, 480, "40"},
                                                                           {300, 460, "Febrero"},
                                                                           {450, 460, "35"}})
        twoTables.push_back(cell);
    // Pages 2-4, 6, 8, 10, 12, 14 and 16 have a second table.
    std::vector<std::vector<std::tuple<int, int, std::string>>> pages = {kProse, twoTables, twoTables, twoTables};
    // The list already holds pages 1 to 4. The even pages that follow get the two tables and the
    // odd ones prose, which breaks the numbers into runs of a single page.
    for (int page = 5; page <= 16; ++page) pages.push_back(page % 2 == 0 ? twoTables : kProse);
    source = file("muchas.pdf", textPdf(pages));
    dialogs->saveLocations = {dir.filePath("muchas.xlsx")};
    auto exporting = conversions->_exportOffice();
    auto* preview = openDialog<ExcelPreviewDialog>();
    ASSERT_NE(preview, nullptr) << errors.join(';').toStdString();
    preview->saveButton()->click();
    runTask(std::move(exporting));
    // The nine pages make seven runs: 2–4, 6, 8, 10, 12, 14 and 16. Five are named and the last
    // two are counted as "2 más". Both of those are single pages, so this case reads the same
    // whether runs or pages are counted.
    EXPECT_EQ(messages, QStringList{"Se guardó el Excel editable, pero hay filas con palabras que no quedaron en "
                                    "ninguna tabla o que quedaron juntas en una celda (págs. 2–4, 6, 8, 10, 12 y 2 "
                                    "más). Revisalas en el PDF."});
    EXPECT_TRUE(errors.isEmpty()) << errors.join(';').toStdString();
}

// Runs the page-image export twice on one document: saved as JPG, then closed without saving as
// PNG. Both ways must leave no working folder.
TEST_F(ReaderConversionsTest, PageImagesPreviewPagesThroughAndSavesTheZip) {
    source = file("tres.pdf", testing::makePdf(testing::pdfWithPages(3)));
    dialogs->saveLocations = {dir.filePath("paginas.zip")};
    auto exporting = conversions->_exportImages(QStringLiteral("jpg"));
    auto* preview = openDialog<ImagePreviewDialog>();
    ASSERT_NE(preview, nullptr) << errors.join(';').toStdString();
    EXPECT_EQ(progress.first(), QStringLiteral("Convirtiendo PDF a JPG…"));
    EXPECT_EQ(preview->windowTitle(), QStringLiteral("Vista previa JPG"));
    EXPECT_EQ(preview->counter()->text(), QStringLiteral("1 / 3"));
    // On the first page there is nothing to go back to; further down, the last page disables the
    // other button. Paging stops at both ends and does not wrap around.
    EXPECT_FALSE(preview->previousButton()->isEnabled());
    EXPECT_FALSE(preview->image().isNull());
    preview->nextButton()->click();
    screenshot(*preview, QStringLiteral("image-preview"));
    preview->nextButton()->click();
    EXPECT_EQ(preview->counter()->text(), QStringLiteral("3 / 3"));
    EXPECT_FALSE(preview->nextButton()->isEnabled());
    EXPECT_TRUE(preview->previousButton()->isEnabled());
    // A 612-point page at 2 pixels per point is 1224 wide: decoded as it is.
    EXPECT_EQ(preview->image().width(), 1224);
    preview->saveButton()->click();
    runTask(std::move(exporting));
    // The format is part of the suggested name, so a JPG and a PNG export of the same document do
    // not propose the same file.
    EXPECT_EQ(dialogs->saveRequests[0].suggestedName, QStringLiteral("Contrato-jpg.zip"));
    EXPECT_EQ(dialogs->saveRequests[0].types[0].extensions, QStringList{"zip"});
    ZipPackageReader zip(testing::readAll(dir.filePath("paginas.zip")));
    // Entry numbers are padded to three digits, so sorting by name keeps page order: 002 comes
    // before 010, where 10 would come before 2.
    EXPECT_TRUE(zip.entrySize(QStringLiteral("pagina-003.jpg")).has_value());
    EXPECT_EQ(messages, QStringList{"Se guardaron las páginas como JPG en un ZIP."});
    EXPECT_EQ(working(QStringLiteral("calvenore-imagenes-")), QStringList());

    // Closing without saving: no message, nothing left.
    messages.clear();
    exporting = conversions->_exportImages(QStringLiteral("png"));
    preview = openDialog<ImagePreviewDialog>();
    ASSERT_NE(preview, nullptr);
    // Another conversion while this one runs does nothing.
    runTask(conversions->_exportOffice());
    // The Excel command returned although the image preview is still open, and being busy is not
    // reported as an error.
    EXPECT_TRUE(errors.isEmpty());
    preview->closeButton()->click();
    // Closing the preview is what ends the command, with the same clean-up as after a save.
    runTask(std::move(exporting));
    EXPECT_TRUE(messages.isEmpty());
    EXPECT_EQ(working(QStringLiteral("calvenore-imagenes-")), QStringList());
    EXPECT_FALSE(conversions->exporting());
}

TEST_F(ReaderConversionsTest, ImagesAndWordDocumentsOpenAsPreviewTabs) {
    QImage image(60, 40, QImage::Format_RGB32);
    image.fill(Qt::darkCyan);
    const QString foto = dir.filePath("foto.jpeg");
    ASSERT_TRUE(image.save(foto));
    const QString second = dir.filePath("otra.jpg");
    ASSERT_TRUE(image.save(second));
    // One pick in the file dialog and what must come of it: the message while it runs and the name
    // of the new tab.
    struct Case {
        QStringList extensions;
        QStringList picked;
        QString progress;
        QString name;
    };
    // A single picture gives its own name to the PDF, and several share a fixed one. The second
    // case picks the same photo twice: it counts each time, so three picks make three pages.
    const Case cases[] = {
        {{"jpg", "jpeg"}, {foto}, "Convirtiendo JPG a PDF…", "foto.pdf"},
        {{"jpg", "jpeg"}, {foto, second, foto}, "Convirtiendo JPG a PDF…", "Imágenes unidas.pdf"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name.toStdString());
        progress.clear();
        // The answer has to be queued before the command starts, because the picker opens during
        // the call.
        dialogs->files.push_back(c.picked);
        runTask(conversions->_convertImagesInput(c.extensions));
        ASSERT_TRUE(errors.isEmpty()) << errors.join(';').toStdString();
        // The whole list is compared, so the message appeared once and no other came with it.
        EXPECT_EQ(progress, QStringList{c.progress});
        EXPECT_EQ(previews.back()->displayName(), c.name);
        // pdfinfo reads the page count from the file itself, independently of the code that wrote
        // it: one page for each picture picked.
        EXPECT_TRUE(testing::toolOutput(QStringLiteral("pdfinfo"), {previews.back()->path()})
                        .contains(QRegularExpression(QStringLiteral("Pages:\\s+%1\\n").arg(c.picked.size()))));
        EXPECT_EQ(dialogs->openRequests.back().types[0].label, QStringLiteral("Imágenes"));
        EXPECT_TRUE(dialogs->openRequests.back().allowMultiple);
    }
    EXPECT_EQ(working(QStringLiteral("pdf-quorvel-imagen-a-pdf-")), QStringList());
    // TIFF names its source "TIFF"; a cancelled picker leaves the tab idle.
    progress.clear();
    // No answer is queued, which counts as a cancel. The command ends before it shows progress, so
    // `progress` stays empty.
    runTask(conversions->_convertImagesInput({"tif", "tiff"}));
    EXPECT_TRUE(progress.isEmpty());
    EXPECT_FALSE(conversions->exporting());
    EXPECT_EQ(working(QStringLiteral("pdf-quorvel-imagen-a-pdf-")), QStringList());

    const QString docx = dir.filePath("informe final.docx");
    // An empty file is enough, because the fake office program never reads its source.
    QFile(docx).open(QIODevice::WriteOnly);
    dialogs->files.push_back({docx});
    runTask(conversions->_convertOfficeInput(QStringLiteral("docx")));
    ASSERT_TRUE(errors.isEmpty()) << errors.join(';').toStdString();
    EXPECT_EQ(previews.back()->displayName(), QStringLiteral("informe final.pdf"));
    EXPECT_EQ(dialogs->openRequests.back().types[0].label, QStringLiteral("DOCX"));
    EXPECT_EQ(progress.last(), QStringLiteral("Convirtiendo Word a PDF…"));
    EXPECT_EQ(working(QStringLiteral("pdf-quorvel-office-a-pdf-")), QStringList());
    // The number of requests is noted first, since earlier cases already opened the picker; an
    // unsupported format must return before asking for a file.
    const std::size_t before = dialogs->openRequests.size();
    runTask(conversions->_convertOfficeInput(QStringLiteral("xlsx")));
    EXPECT_EQ(dialogs->openRequests.size(), before) << "only DOCX is converted";
}

// Walks through the ten-second rule with the manual clock: an open, a click inside the ten
// seconds, one after them, and a failed open followed at once by another try. The first open also
// prunes old previews.
TEST_F(ReaderConversionsTest, WordOpensOnceInTenSecondsAndOldPreviewsArePruned) {
    source = file("texto.pdf", textPdf({kProse}));
    // Previews left by earlier runs.
    ASSERT_TRUE(QDir().mkpath(wordPreviews() + "/preview-old"));
    ASSERT_TRUE(QDir().mkpath(wordPreviews() + "/preview-recent"));
    QFile(wordPreviews() + "/preview-file").open(QIODevice::WriteOnly);
    // Sets the modification time of an entry to so many days ago, counted from the system's time
    // and not from the manual clock. A failed assertion in here leaves only the lambda; the test
    // goes on.
    const auto age = [this](const char* name, int days) {
        const std::time_t when = std::time(nullptr) - std::time_t(days) * 86400;
        utimbuf times{when, when};
        ASSERT_EQ(::utime(QFile::encodeName(wordPreviews() + "/" + name).constData(), &times), 0);
    };
    // 31 and 29 days lie on either side of the limit, so one folder goes and the other stays. The
    // plain file is the oldest of the three and still stays: pruning takes folders only.
    age("preview-old", 31);
    age("preview-recent", 29);
    age("preview-file", 40);

    runTask(conversions->_openPdfInWord());
    ASSERT_TRUE(errors.isEmpty()) << errors.join(';').toStdString();
    ASSERT_EQ(word->opened.size(), 1);
    // The document keeps the tab's name inside its preview folder, and that is the name Word will
    // show.
    EXPECT_TRUE(word->opened[0].endsWith(QStringLiteral("/Contrato.docx")));
    EXPECT_TRUE(QFile::exists(word->opened[0])) << "the preview stays for Word";
    // The open has already finished, yet the status stays for the rest of the ten seconds, to tell
    // the user why another click does nothing.
    EXPECT_EQ(conversions->wordProgressMessage(), QStringLiteral("Word ya se está abriendo…"));
    QStringList folders = QDir(wordPreviews()).entryList(QDir::AllEntries | QDir::NoDotAndDotDot);
    EXPECT_FALSE(folders.contains("preview-old"));
    EXPECT_TRUE(folders.contains("preview-recent"));
    EXPECT_TRUE(folders.contains("preview-file"));

    clock.advance(Milliseconds(5000));
    drainEvents();
    runTask(conversions->_openPdfInWord());
    EXPECT_EQ(word->opened.size(), 1) << "a second click within 10 s opens nothing";
    // 5 s and 6 s make 11 s since the first open. The click at 5 s did not start the time again:
    // if it had, the status would last until 15 s and still be there now.
    clock.advance(Milliseconds(6000));
    drainEvents();
    EXPECT_EQ(conversions->wordProgressMessage(), std::nullopt) << "the status goes after 10 s";
    runTask(conversions->_openPdfInWord());
    ASSERT_EQ(word->opened.size(), 2);
    // With a folder for each open, the second document does not write over the first, which may
    // still be open in Word.
    EXPECT_NE(QFileInfo(word->opened[0]).path(), QFileInfo(word->opened[1]).path()) << "a new preview folder";

    // A failed open sets no time: the next click runs in full.
    clock.advance(Milliseconds(11000));
    drainEvents();
    // The previous ten seconds have run out, so this click really reaches the office program and
    // fails there instead of being ignored as a repeat.
    word->failOpen = true;
    runTask(conversions->_openPdfInWord());
    EXPECT_EQ(errors.size(), 1);
    EXPECT_EQ(conversions->wordProgressMessage(), std::nullopt);
    word->failOpen = false;
    // The clock has not moved since the failure. Had the failed open set a time, this click would
    // have been ignored and the count would stay at 2.
    runTask(conversions->_openPdfInWord());
    EXPECT_EQ(word->opened.size(), 3);
}

// A command whose outside step (the office program, the workspace taking the new tab)
// is still out when its tab closes ends without touching the tab or its conversions,
// and releases what no tab took.
TEST_F(ReaderConversionsTest, ACommandWhoseTabClosesWhileOutsideWorkRunsEndsWithoutIt) {
    source = file("texto.pdf", textPdf({kProse}));
    QImage image(60, 40, QImage::Format_RGB32);
    image.fill(Qt::darkCyan);
    const QString photo = dir.filePath("foto.png");
    ASSERT_TRUE(image.save(photo));
    const QString docx = dir.filePath("informe.docx");
    QFile(docx).open(QIODevice::WriteOnly);
    // `start` takes the conversions as an argument because each round works on a new object; a
    // captured pointer would still name the one deleted in the round before.
    struct Case {
        const char* what;
        std::function<QCoro::Task<void>(ReaderConversions&)> start;
        QStringList picked;
        bool heldInWord;  // else held while the workspace opens the new tab
    };
    const Case cases[] = {
        {"PDF to Word, the office program opening the document",
         [](ReaderConversions& c) { return c._openPdfInWord(); }, {}, true},
        {"images to PDF, the new tab opening", [](ReaderConversions& c) { return c._convertImagesInput({"png"}); },
         {photo}, false},
        {"Word to PDF, the new tab opening",
         [](ReaderConversions& c) { return c._convertOfficeInput(QStringLiteral("docx")); }, {docx}, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // One of the two gates is set per round: the one in the office program or the one in the
        // workspace. The command thus stops at a single known place, and the other step runs
        // straight through.
        auto gate = std::make_shared<testing::Gate>();
        word->openGate = c.heldInWord ? gate : nullptr;
        word->openHeld = false;
        openPreviewsGate = c.heldInWord ? nullptr : gate;
        heldPreviews.clear();
        tabAlive = true;
        errors.clear();
        messages.clear();
        // The log is kept between rounds, so the count before this round is the base for the check
        // below.
        const int opened = int(word->opened.size());
        if (!c.picked.isEmpty()) dialogs->files.push_back(c.picked);
        // The task is held here and not by the conversions, so it can still be run to its end
        // after they are gone.
        auto running = c.start(*conversions);
        // Waits until the command stands at its gate, with the conversion itself already done.
        // Deleting the page earlier would test another moment of its run.
        ASSERT_TRUE(waitUntil([&] { return word->openHeld || !heldPreviews.empty(); }, 60000))
            << errors.join(';').toStdString();

        // The tab closes while the command is suspended. `tabAlive` has to be false before the
        // gate opens, because the hook resumes with that check and then throws.
        delete page;
        page = nullptr;
        conversions = nullptr;
        tabAlive = false;
        gate->open();
        runTask(std::move(running));

        // The workspace threw once its tab was gone, but there is nobody left to show that to. The
        // recording hooks would still have caught a message here, so the empty lists prove that
        // none was sent.
        EXPECT_TRUE(errors.isEmpty()) << errors.join(';').toStdString();
        EXPECT_TRUE(messages.isEmpty()) << messages.join(';').toStdString();
        if (c.heldInWord) {
            // The document still reached the office program.
            ASSERT_EQ(word->opened.size(), opened + 1);
            EXPECT_TRUE(QFile::exists(word->opened.last()));
        } else {
            // No tab took the staged copy: it is gone.
            ASSERT_EQ(heldPreviews.size(), 1u);
            EXPECT_FALSE(QFileInfo::exists(heldPreviews[0]->path()));
        }
        EXPECT_EQ(working(QStringLiteral("pdf-quorvel-imagen-a-pdf-")), QStringList());
        EXPECT_EQ(working(QStringLiteral("pdf-quorvel-office-a-pdf-")), QStringList());
        // A new page for the next round, since this one deleted its own.
        makeConversions();
    }
}

// Handed to the desktop's opener, the document opens in a program of its own: for
// the ten seconds of the repeat rule the page says which, or that the desktop took
// it when the desktop names no program; a second click says it again.
TEST_F(ReaderConversionsTest, WordHandedToTheDesktopSaysWhereItWent) {
    source = file("texto.pdf", textPdf({kProse}));
    // The program the desktop names, which may be empty, and the sentence the page must then show.
    struct Case {
        QString program;
        QString said;
    };
    const Case cases[] = {
        {QStringLiteral("LibreOffice Writer"),
         QStringLiteral("El documento de Word se entregó a LibreOffice Writer: se abrirá en su propia ventana.")},
        {QString(), QStringLiteral("El documento de Word se entregó al escritorio para abrirlo: se abrirá en su propia "
                                   "ventana.")},
    };
    // Looks up `conversions` when the document is handed over, so it reads the page's text at that
    // very moment.
    word->status = [this] { return conversions->wordProgressMessage(); };
    for (const Case& c : cases) {
        // Makes the fake report that the desktop took the document and in which program; the
        // default value stands for Word opening it.
        word->openedBy = DocxOpened{true, c.program};
        word->saidWhileOpening.clear();
        runTask(conversions->_openPdfInWord());
        ASSERT_TRUE(errors.isEmpty()) << errors.join(';').toStdString();
        // While it is handed over the page says so, not that Word opens.
        EXPECT_EQ(word->saidWhileOpening, std::vector<std::optional<QString>>{QStringLiteral(
                                              "Entregando el documento de Word al escritorio para abrirlo…")});
        EXPECT_EQ(conversions->wordProgressMessage(), c.said);
        // The click at 5 s repeats the sentence but does not extend it: 6 s later, 11 s after the
        // open, it is gone. That also leaves the next round free of the ten-second rule.
        clock.advance(Milliseconds(5000));
        drainEvents();
        runTask(conversions->_openPdfInWord());
        EXPECT_EQ(conversions->wordProgressMessage(), c.said) << "a second click within 10 s";
        clock.advance(Milliseconds(6000));
        drainEvents();
        EXPECT_EQ(conversions->wordProgressMessage(), std::nullopt) << "the status goes after 10 s";
    }
}

// The commands on a real reader tab: its rail runs them and its state shows them.
TEST_F(ReaderConversionsTest, TheReaderTabsRailRunsTheConversionsOnItsDocument) {
    auto repository = std::make_unique<DocumentRepository>(dir.filePath("library"),
                                                           [](QString) -> QCoro::Task<void> { co_return; });
    runTask(repository->load());
    const LibraryDocument document = runTask(
        repository->importStream(ByteSource::file(file("ventas.pdf", textPdf({kTable}))), QStringLiteral("Ventas.pdf")));
    auto commands = std::make_shared<ReaderExternalCommands>();
    auto log = word;
    addConversionCommands(*commands, [log] { return std::make_unique<FakeWord>(log); });
    // This setting belongs to the class and not to one page, so it is made before the page is
    // built and taken back at the end; otherwise later tests would find these commands on their
    // own tabs.
    ReaderPage::setExternalCommands(commands);
    // The stack sits under `host`, so the reader uses the scripted dialogs and the manual clock
    // and its previews can be found by `openDialog`.
    auto* stack = new QStackedWidget(host);
    auto* navigator = new Navigator(stack);
    navigator->setHome(new QWidget);
    stack->resize(1100, 800);
    stack->show();
    auto* workspace = new ReaderPage(*repository, ReaderPage::Fields{document, std::nullopt, {}, {}, std::nullopt, {}});
    navigator->push(workspace, QStringLiteral("reader"));
    // There is no selected page at first, so that is checked before asking whether its reader has
    // loaded.
    ASSERT_TRUE(waitUntil([&] { return workspace->selectedPage() && workspace->selectedPage()->reader().isLoaded(); }));
    ReaderDocumentPage* tab = workspace->selectedPage();

    // The tiles follow the tab's state, which settles a moment after the load.
    auto* toExcel = qobject_cast<PdfConversionAction*>(tab->control(QStringLiteral("reader.pdfToExcel")));
    ASSERT_NE(toExcel, nullptr);
    ASSERT_TRUE(waitUntil([&] { return toExcel->isActive(); }));
    EXPECT_EQ(toExcel->fields().label, QStringLiteral("PDF a Excel"));
    QTest::mouseClick(toExcel, Qt::LeftButton, {}, toExcel->rect().center());
    auto* preview = openDialog<ExcelPreviewDialog>();
    ASSERT_NE(preview, nullptr);
    EXPECT_TRUE(tab->state().exporting) << "the tab is busy while the preview shows";
    EXPECT_TRUE(waitUntil([&] { return !toExcel->isActive(); })) << "no second conversion meanwhile";
    // Closing without saving ends the command, and only then is the tab free for the next tile.
    preview->closeButton()->click();
    ASSERT_TRUE(waitUntil([&] { return !tab->state().exporting; }));

    QImage image(30, 20, QImage::Format_RGB32);
    image.fill(Qt::red);
    ASSERT_TRUE(image.save(dir.filePath("foto.png")));
    dialogs->files.push_back({dir.filePath("foto.png")});
    auto* fromPng = qobject_cast<PdfConversionAction*>(tab->control(QStringLiteral("reader.pngToPdf")));
    ASSERT_NE(fromPng, nullptr);
    ASSERT_TRUE(waitUntil([&] { return fromPng->isActive(); }));
    // The keyboard has to start a conversion as the mouse does, so this tile is pressed with
    // Return.
    QTest::keyClick(fromPng, Qt::Key_Return);
    ASSERT_TRUE(waitUntil([&] { return workspace->tabIds().size() == 2; }));
    EXPECT_EQ(workspace->selectedPage()->tabName(), QStringLiteral("foto.pdf"));
    EXPECT_EQ(repository->documents().size(), 1) << "the converted PDF is a view-only tab";
    ReaderPage::setExternalCommands(nullptr);
    // The workspace works on a reference to the repository, so the widgets are deleted while that
    // local object still exists.
    delete stack;
    drainEvents();
}

// On a short window the rail scrolls: each tile keeps its caption under its badges,
// and a conversion started from a tile far down leaves the rail where it was.
TEST_F(ReaderConversionsTest, TheRailKeepsItsPlaceAndItsCaptionsUnderTheBadges) {
    auto repository = std::make_unique<DocumentRepository>(dir.filePath("library"),
                                                           [](QString) -> QCoro::Task<void> { co_return; });
    runTask(repository->load());
    const LibraryDocument document = runTask(
        repository->importStream(ByteSource::file(file("ventas.pdf", textPdf({kTable}))), QStringLiteral("Ventas.pdf")));
    auto commands = std::make_shared<ReaderExternalCommands>();
    // Captures the log by name and not the fixture, as the factory may be kept in the shared
    // commands.
    addConversionCommands(*commands, [log = word] { return std::make_unique<FakeWord>(log); });
    ReaderPage::setExternalCommands(commands);
    auto* stack = new QStackedWidget(host);
    auto* navigator = new Navigator(stack);
    navigator->setHome(new QWidget);
    // Low enough that the tiles do not all fit in the rail, which is the condition this test
    // needs.
    stack->resize(1100, 480);
    stack->show();
    auto* workspace = new ReaderPage(*repository, ReaderPage::Fields{document, std::nullopt, {}, {}, std::nullopt, {}});
    navigator->push(workspace, QStringLiteral("reader"));
    ASSERT_TRUE(waitUntil([&] { return workspace->selectedPage() && workspace->selectedPage()->reader().isLoaded(); }));
    ReaderDocumentPage* tab = workspace->selectedPage();
    auto* toPng = qobject_cast<PdfConversionAction*>(tab->control(QStringLiteral("reader.pdfToPng")));
    ASSERT_NE(toPng, nullptr);
    ASSERT_TRUE(waitUntil([&] { return toPng->isActive(); }));
    // Lets the layout settle, as the geometry read below would otherwise be that of an earlier
    // pass.
    drainEvents();

    for (PdfConversionAction* tile : tab->toolRail()->findChildren<PdfConversionAction*>()) {
        auto* caption = tile->findChild<ElidedLabel*>(QStringLiteral("pdfConversion.caption"));
        ASSERT_NE(caption, nullptr);
        // Takes the lower edge of the lowest badge, since a tile holds several and the caption has
        // to clear them all.
        int badgesBottom = 0;
        for (FormatPageBadge* badge : tile->findChildren<FormatPageBadge*>())
            badgesBottom = std::max(badgesBottom, badge->geometry().bottom());
        // QRect::bottom() is the last row inside the rectangle, so a top edge strictly greater
        // than it means that the two share no row.
        EXPECT_GT(caption->geometry().top(), badgesBottom) << tile->objectName().toStdString();
        EXPECT_GE(caption->height(), caption->fontMetrics().height()) << tile->objectName().toStdString();
        // Leaves at least three rows free at the foot of the tile: in one 70 high, whose rows are
        // 0 to 69, the caption may reach row 66 at most.
        EXPECT_LE(caption->geometry().bottom(), tile->height() - 4) << tile->objectName().toStdString();
    }

    // Three steps up from the tile: the content of the scroll area, its viewport and the area
    // itself. The tiles must therefore be direct children of the content; with another layer
    // between, the cast gives null.
    auto* scroll = qobject_cast<QScrollArea*>(toPng->parentWidget()->parentWidget()->parentWidget());
    ASSERT_NE(scroll, nullptr);
    ASSERT_GT(scroll->verticalScrollBar()->maximum(), 0) << "the rail scrolls on a short window";
    scroll->ensureWidgetVisible(toPng);
    drainEvents();
    const int scrolled = scroll->verticalScrollBar()->value();
    // The tile lies below the first screenful. At a value of 0, a rail that jumps back to the top
    // would look just like one that kept its place.
    ASSERT_GT(scrolled, 0);
    screenshot(*tab->toolRail(), QStringLiteral("reader-rail-scrolled"));
    QTest::mouseClick(toPng, Qt::LeftButton, {}, toPng->rect().center());
    auto* preview = openDialog<ImagePreviewDialog>();
    ASSERT_NE(preview, nullptr);
    // The position is read once the tile has turned inactive. When a focused widget is disabled,
    // Qt passes the focus on, and a scroll area can follow it, so this is the moment when the rail
    // could move.
    ASSERT_TRUE(waitUntil([&] { return !toPng->isActive(); }));
    EXPECT_EQ(scroll->verticalScrollBar()->value(), scrolled) << "while the preview shows";
    preview->closeButton()->click();
    ASSERT_TRUE(waitUntil([&] { return toPng->isActive(); }));
    drainEvents();
    EXPECT_EQ(scroll->verticalScrollBar()->value(), scrolled) << "after the conversion";
    // The same scroll value would not help if the content had changed its height, so the centre of
    // the tile is also looked up in the visible part of the rail.
    EXPECT_TRUE(scroll->viewport()->rect().contains(toPng->mapTo(scroll->viewport(), toPng->rect().center())));
    ReaderPage::setExternalCommands(nullptr);
    delete stack;
    drainEvents();
}

// Checks the badges and tiles by themselves, without a reader: their looks, the mouse and the
// keyboard, and the way a tile changes when it is disabled or gets new texts.
TEST(PdfConversionAction, BadgesAndTilesWithAndWithoutAction) {
    struct Badge {
        const char* text;
        QRgb colour;
        int size;
    };
    // A single letter is drawn at 15 pixels and the longer names at 10, so that all of them fill
    // the same 35-pixel badge. The colours are opaque ARGB values; TIF and JPG share one.
    for (const Badge& b : {Badge{"PDF", 0xFFB84643, 10}, Badge{"W", 0xFF3268B1, 15}, Badge{"X", 0xFF21805A, 15},
                           Badge{"PPT", 0xFFC6672F, 10}, Badge{"TIF", 0xFFB08A27, 10}, Badge{"JPG", 0xFFB08A27, 10}}) {
        FormatPageBadge badge(QString::fromLatin1(b.text), false);
        EXPECT_EQ(badge.colour().rgba(), b.colour) << b.text;
        EXPECT_EQ(badge.textPixelSize(), b.size) << b.text;
        EXPECT_EQ(badge.width(), 35);
    }
    // With the second argument true the badge is smaller: 31 wide instead of 35, with its text at
    // 9 instead of 10.
    EXPECT_EQ(FormatPageBadge(QStringLiteral("PDF"), true).textPixelSize(), 9);
    EXPECT_EQ(FormatPageBadge(QStringLiteral("PDF"), true).width(), 31);

    // Counts the runs of the action. The tile without an action is clicked too, so a total of 1
    // shows that its click did nothing.
    int pressed = 0;
    PdfConversionAction active({"PDF", "X", "Excel", "PDF a Excel", false, [&pressed] { ++pressed; }});
    PdfConversionAction inactive({"PPT", "PDF", "PowerPoint", "PowerPoint a PDF", false, {}});
    for (PdfConversionAction* tile : {&active, &inactive}) {
        tile->resize(90, 70);
        tile->show();
        QTest::mouseClick(tile, Qt::LeftButton, {}, tile->rect().center());
    }
    EXPECT_EQ(pressed, 1);
    EXPECT_EQ(active.cursor().shape(), Qt::PointingHandCursor);
    EXPECT_EQ(inactive.cursor().shape(), Qt::ArrowCursor);
    // The inactive look is an opacity effect on the whole tile; an active one has no effect at
    // all, which is how the checks below tell the two apart.
    auto* fade = qobject_cast<QGraphicsOpacityEffect*>(inactive.graphicsEffect());
    ASSERT_NE(fade, nullptr);
    EXPECT_DOUBLE_EQ(fade->opacity(), 0.42);
    EXPECT_EQ(inactive.toolTip(), QStringLiteral("PowerPoint a PDF"));
    EXPECT_EQ(active.graphicsEffect(), nullptr);
    EXPECT_GE(active.height(), 63);

    // A disabled tile with an action looks and behaves as one without; enabling it
    // brings it back. New texts reach the caption and the tooltip.
    active.setEnabled(false);
    QTest::mouseClick(&active, Qt::LeftButton, {}, active.rect().center());
    QTest::keyClick(&active, Qt::Key_Return);
    // Neither the click nor the key got through: the count is still the one from before the tile
    // was disabled.
    EXPECT_EQ(pressed, 1);
    EXPECT_NE(active.graphicsEffect(), nullptr);
    EXPECT_EQ(active.cursor().shape(), Qt::ArrowCursor);
    active.setEnabled(true);
    EXPECT_EQ(active.graphicsEffect(), nullptr);
    QTest::keyClick(&active, Qt::Key_Space);
    EXPECT_EQ(pressed, 2);
    // The first text goes to the caption and the second to the tooltip, so the two may differ.
    active.setTexts(QStringLiteral("PDF to Excel"), QStringLiteral("Export the tables"));
    EXPECT_EQ(active.toolTip(), QStringLiteral("Export the tables"));
    auto* caption = active.findChild<ElidedLabel*>(QStringLiteral("pdfConversion.caption"));
    ASSERT_NE(caption, nullptr);
    // Compares the full text, because what is drawn may be shortened to fit the width of the tile.
    EXPECT_EQ(caption->fullText(), QStringLiteral("PDF to Excel"));
}

// A manual longer than PDF to Word takes, on a real reader tab: the refusal names the
// page limit (not a damaged source) and stays on screen long enough to be read.
TEST_F(ReaderConversionsTest, ARefusedLongManualSaysWhyAndStaysToBeRead) {
    auto repository = std::make_unique<DocumentRepository>(dir.filePath("library"),
                                                           [](QString) -> QCoro::Task<void> { co_return; });
    runTask(repository->load());
    const LibraryDocument document = runTask(repository->importStream(
        ByteSource::file(file("manual.pdf", textPdf(std::vector<std::vector<std::tuple<int, int, std::string>>>(
                                                 129, kProse)))),
        QStringLiteral("Manual.pdf")));
    auto commands = std::make_shared<ReaderExternalCommands>();
    auto log = word;
    addConversionCommands(*commands, [log] { return std::make_unique<FakeWord>(log); });
    ReaderPage::setExternalCommands(commands);
    auto* stack = new QStackedWidget(host);
    auto* navigator = new Navigator(stack);
    navigator->setHome(new QWidget);
    stack->resize(1100, 800);
    stack->show();
    auto* workspace = new ReaderPage(*repository, ReaderPage::Fields{document, std::nullopt, {}, {}, std::nullopt, {}});
    navigator->push(workspace, QStringLiteral("reader"));
    ASSERT_TRUE(waitUntil([&] { return workspace->selectedPage() && workspace->selectedPage()->reader().isLoaded(); }));
    auto* toWord = qobject_cast<PdfConversionAction*>(workspace->selectedPage()->control(QStringLiteral("reader.pdfToWord")));
    ASSERT_NE(toWord, nullptr);
    ASSERT_TRUE(waitUntil([&] { return toWord->isActive(); }));
    QTest::keyClick(toWord, Qt::Key_Return);
    // Hides the fixture's list of the same name: on a real tab the messages go to the snack bar,
    // so the list stays out of this.
    SnackBarHost& messages = SnackBarHost::of(workspace);
    ASSERT_TRUE(waitUntil([&] { return messages.isShowing(); }));
    // Built in two steps, as on screen: the reason is translated first and then put into the
    // general sentence in place of its "message" argument.
    const QString expected = trArgs(workspace, "reader.cannotComplete",
                                    {{QStringLiteral("message"), quorvel::tr(workspace, "feedback.wordPageLimit")}});
    EXPECT_EQ(messages.currentText(), expected);
    // The document was refused before anything reached the office program.
    EXPECT_TRUE(word->opened.isEmpty());
    clock.advance(Milliseconds(8000));
    drainEvents();
    EXPECT_EQ(messages.currentText(), expected) << "still there after 8 s";
    // 8 s and 7 s make 15 s on the manual clock. The message is there at the first point and gone
    // at the second, so its time lies between the two.
    clock.advance(Milliseconds(7000));
    drainEvents();
    EXPECT_FALSE(messages.isShowing()) << "gone within 15 s";
    ReaderPage::setExternalCommands(nullptr);
    delete stack;
    drainEvents();
}

}  // namespace
}  // namespace quorvel

namespace quorvel {
namespace {

// Converts with the real LibreOffice; opening a Word file in the desktop's program is
// recorded instead (nobody would close it under Xvfb).
class LibreOfficeRecordingOpens final : public OfficeDocumentBackend {
public:
    explicit LibreOfficeRecordingOpens(std::shared_ptr<WordLog> log) : log_(std::move(log)) {}
    QCoro::Task<QString> convertDocxToPdf(QString source, QString destination) override {
        // The real conversion does the work, and an exception from it passes on to the caller
        // through the await.
        auto converting = real_->convertDocxToPdf(source, destination);
        const QString written = co_await converting;
        co_return written;
    }
    QCoro::Task<DocxOpened> openDocx(QString path) override {
        log_->opened << path;
        // The default answer is the one for Word itself, so the page shows its ordinary status and
        // not the sentence about the desktop.
        co_return DocxOpened{};
    }

private:
    std::shared_ptr<WordLog> log_;
    // Every instance has a real backend of its own, while the log is shared by all that the
    // factory makes.
    std::unique_ptr<OfficeDocumentBackend> real_ = platformOfficeBackend();
};

// A whole session on a real display: each conversion run from the tools screen and
// from the reader's rail, with real converters, the saved workbooks and Word files
// opened by LibreOffice (converted back to PDF, headless, and read).
class ConversionsOnScreen : public ReaderConversionsTest {
protected:
    void SetUp() override {
        // The base comes first: it makes the host with its services and moves the runtime
        // directory, and everything below is built on those.
        ReaderConversionsTest::SetUp();
        ASSERT_TRUE(profile_.isValid());
        auto log = word;
        // One factory for both ways in: the rail's commands and the tools screen record into the
        // same log, so opened Word files are counted over the whole session.
        office = [log] { return std::make_unique<LibreOfficeRecordingOpens>(log); };
        auto commands = std::make_shared<ReaderExternalCommands>();
        addConversionCommands(*commands, office);
        ReaderPage::setExternalCommands(commands);
        repository = std::make_unique<DocumentRepository>(dir.filePath("library"),
                                                          [](QString) -> QCoro::Task<void> { co_return; });
        runTask(repository->load());
        stack = new QStackedWidget(host);
        navigator = new Navigator(stack);
        LibraryActionsOptions options;
        options.dataRoot = dir.path();
        options.officeBackend = office;
        actions = std::make_shared<LibraryActions>(std::move(options));
        library = new LibraryPage(*repository, nullptr, actions->pageActions());
        navigator->setHome(library);
        stack->resize(1100, 800);
        stack->show();
        // Prose on the first page and the table on the second. The two pages are what the later
        // checks count: two PNG entries, and two pages in the PDF made from the Word file.
        tablePdf = file("ventas.pdf", textPdf({kProse, kTable}));
        for (const char* name : {"uno.jpg", "dos.jpg", "tres.jpg"}) {
            QImage image(60, 40, QImage::Format_RGB32);
            // The red part comes from the length of the file name: 7 letters give 140 for uno.jpg
            // and dos.jpg, and 8 give 160 for tres.jpg. It has to stay within 255, so a name may
            // have 12 letters at most.
            image.fill(QColor(QString::fromLatin1(name).size() * 20, 90, 160));
            ASSERT_TRUE(image.save(dir.filePath(QString::fromLatin1(name))));
            images << dir.filePath(QString::fromLatin1(name));
        }
    }
    void TearDown() override {
        ReaderPage::setExternalCommands(nullptr);
        // The stack goes before the base deletes its parent `host`, and while the repository, a
        // member of the fixture, is still there for the pages that refer to it.
        delete stack;
        drainEvents();
        ReaderConversionsTest::TearDown();
    }

    // The text LibreOffice finds in a saved file, read from the PDF it makes of it.
    QString openedByLibreOffice(const QString& path) {
        // One folder per file ending, such as libreoffice-xlsx. The PDF inside is named after the
        // file, so two files with the same ending need different base names; otherwise the PDF of
        // the first would pass for that of the second.
        const QString out = dir.filePath(QStringLiteral("libreoffice-") + QFileInfo(path).completeSuffix());
        QDir().mkpath(out);
        testing::toolOutput(QStringLiteral("soffice"),
                            {QStringLiteral("-env:UserInstallation=") + QUrl::fromLocalFile(profile_.path()).toString(),
                             QStringLiteral("--headless"), QStringLiteral("--convert-to"), QStringLiteral("pdf"),
                             QStringLiteral("--outdir"), out, path});
        const QString pdf = QDir(out).filePath(QFileInfo(path).completeBaseName() + QStringLiteral(".pdf"));
        EXPECT_TRUE(QFileInfo::exists(pdf)) << "LibreOffice did not open " << path.toStdString();
        // The dash makes pdftotext write to its standard output, which is what is returned.
        // Without a PDF the text is empty, so the callers' checks fail as well.
        return QFileInfo::exists(pdf) ? testing::toolOutput(QStringLiteral("pdftotext"), {pdf, QStringLiteral("-")})
                                      : QString();
    }
    // Null while another screen is on top, so callers check it before use.
    ReaderPage* workspace() const { return qobject_cast<ReaderPage*>(navigator->current()); }
    // Back to the tools screen (opened from the library the first time).
    ToolsHub* tools() {
        // The library may still be busy with the tool before this one; going back waits for that
        // to end.
        waitUntil([&] { return !library->isBusy(); });
        while (!qobject_cast<ToolsHub*>(navigator->current()) && navigator->current() != library) navigator->pop();
        drainEvents();
        // The way back stops at the tools screen if it is still in the stack, and otherwise ends
        // at the library, from where it is opened.
        if (navigator->current() == library) actions->_openTools(*library);
        return qobject_cast<ToolsHub*>(navigator->current());
    }
    void runTool(const char* card) {
        // The answer of the file dialog has to be queued before this is called, because the tool
        // asks for its file on the click.
        ToolsHub* hub = tools();
        ASSERT_NE(hub, nullptr);
        auto* tile = hub->findChild<ToolCard*>(QString::fromLatin1(card));
        ASSERT_NE(tile, nullptr) << card;
        QTest::mouseClick(tile, Qt::LeftButton, {}, tile->rect().center());
    }
    // The reader's tab once its document shows.
    ReaderDocumentPage* shownTab(const QString& name) {
        // Gives null after two minutes. The name is compared as well, since the tab of the
        // conversion before may still be selected and loaded while the new one is on its way.
        ReaderDocumentPage* found = nullptr;
        waitUntil([&] {
            ReaderPage* reader = workspace();
            ReaderDocumentPage* tab = reader ? reader->selectedPage() : nullptr;
            if (tab && tab->tabName() == name && tab->reader().isLoaded()) found = tab;
            return found != nullptr;
        }, 120000);
        return found;
    }
    void clickTile(ReaderDocumentPage* tab, const char* key) {
        auto* tile = qobject_cast<PdfConversionAction*>(tab->control(QString::fromLatin1(key)));
        ASSERT_NE(tile, nullptr) << key;
        // A tile is inactive while its tab converts, so this also waits for the command before it
        // to finish.
        ASSERT_TRUE(waitUntil([&] { return tile->isActive(); }, 60000)) << key;
        QTest::mouseClick(tile, Qt::LeftButton, {}, tile->rect().center());
    }
    // Saves the open Excel preview to `target`; the workbook opens in LibreOffice with
    // the table's cells.
    void saveExcelPreview(const QString& target, bool keepPicture) {
        // The dialog is deleted some time after a save. QPointer turns to null then, so the wait
        // below can test it without touching freed memory.
        QPointer<ExcelPreviewDialog> preview = openDialog<ExcelPreviewDialog>();
        ASSERT_NE(preview, nullptr);
        if (keepPicture) screenshot(*preview, QStringLiteral("session-excel-preview"));
        dialogs->saveLocations.push_back(target);
        preview->saveButton()->click();
        // Waits for the dialog to go as well as for the file, because the command is not over
        // while the preview shows. `target` must be a new name: a file already there would meet
        // half of this condition at once.
        ASSERT_TRUE(waitUntil([&] { return QFileInfo::exists(target) && (!preview || !preview->isVisible()); }, 60000));
        const QString text = openedByLibreOffice(target);
        for (const char* cell : {"Producto", "Total", "Pan", "Leche"}) EXPECT_TRUE(text.contains(cell)) << cell;
    }
    // Saves the open page-image preview to `target`; every entry is a PNG page.
    void savePngPreview(const QString& target, bool keepPicture) {
        QPointer<ImagePreviewDialog> preview = openDialog<ImagePreviewDialog>();
        ASSERT_NE(preview, nullptr);
        EXPECT_EQ(preview->windowTitle(), QStringLiteral("Vista previa PNG"));
        if (keepPicture) screenshot(*preview, QStringLiteral("session-image-preview"));
        dialogs->saveLocations.push_back(target);
        preview->saveButton()->click();
        ASSERT_TRUE(waitUntil([&] { return QFileInfo::exists(target) && (!preview || !preview->isVisible()); }, 60000));
        ZipFileReader zip(target);
        // One entry for each page of the two-page source.
        ASSERT_EQ(zip.fileEntries().size(), 2);
        for (const QString& entry : zip.fileEntries()) {
            EXPECT_TRUE(entry.endsWith(QStringLiteral(".png"))) << entry.toStdString();
            // Naming the format makes Qt use its PNG reader alone, so a JPEG stored under a .png
            // name would give a null image and fail here.
            EXPECT_FALSE(QImage::fromData(zip.read(entry, 64 << 20), "PNG").isNull()) << entry.toStdString();
        }
    }
    // The Word file just handed to the desktop; LibreOffice opens it with the text of
    // both pages.
    QString wordFileOpened(qsizetype count, const QString& keepAs) {
        // `count` is the total since the session began, not the number for this step: 1 for the
        // tools screen and 2 for the reader.
        EXPECT_TRUE(waitUntil([&] { return word->opened.size() == count; }, 120000));
        if (word->opened.size() != count) return {};
        const QString copy = dir.filePath(keepAs);
        // The copy gives the file a name of its own, which later becomes the name of the PDF made
        // from it. QFile::copy does not replace a file, so `keepAs` must be new.
        EXPECT_TRUE(QFile::copy(word->opened.last(), copy));
        const QString text = openedByLibreOffice(copy);
        // One word from each page: "parrafo" stands in the prose of the first and "Producto" in
        // the table of the second.
        EXPECT_TRUE(text.contains(QStringLiteral("Producto")) && text.contains(QStringLiteral("parrafo")))
            << text.toStdString();
        return copy;
    }
    // The view-only tab a conversion opened, with its page count read back.
    void expectPdfTab(const QString& name, int pages) {
        ReaderDocumentPage* tab = shownTab(name);
        ASSERT_NE(tab, nullptr) << name.toStdString() << " " << errors.join(';').toStdString();
        EXPECT_EQ(tab->reader().pageCount(), pages) << name.toStdString();
        // The reader's own count is checked above, and pdfinfo gives a second one taken from the
        // file behind the tab.
        EXPECT_TRUE(testing::toolOutput(QStringLiteral("pdfinfo"), {tab->_sourcePath()})
                        .contains(QRegularExpression(QStringLiteral("Pages:\\s+%1\\n").arg(pages))));
    }

    // The LibreOffice profile shared by all the runs of a test and removed with the fixture.
    QTemporaryDir profile_;
    OfficeBackendFactory office;
    std::unique_ptr<DocumentRepository> repository;
    QStackedWidget* stack = nullptr;
    Navigator* navigator = nullptr;
    std::shared_ptr<LibraryActions> actions;
    LibraryPage* library = nullptr;
    QString tablePdf;
    QStringList images;
};

TEST_F(ConversionsOnScreen, EachConversionFromTheToolsScreenAndFromTheReader) {
    // ---- from the tools screen: each tool asks for its file, then the reader runs it ----
    dialogs->files.push_back({tablePdf});
    runTool("tools.pdfToExcel");
    saveExcelPreview(dir.filePath("desde-herramientas.xlsx"), true);

    dialogs->files.push_back({tablePdf});
    runTool("tools.pdfToWord");
    const QString docx = wordFileOpened(1, QStringLiteral("informe.docx"));
    // Later steps convert this very file back to PDF, so without it there is no point in going on.
    ASSERT_FALSE(docx.isEmpty());

    dialogs->files.push_back({tablePdf});
    runTool("tools.pdfToPng");
    savePngPreview(dir.filePath("desde-herramientas.zip"), true);

    dialogs->files.push_back({docx});
    runTool("tools.wordToPdf");
    // The Word file made from the two-page PDF goes back to PDF here, so a page lost or added on
    // the way would show. The tab takes the name of the copy, informe.docx.
    expectPdfTab(QStringLiteral("informe.pdf"), 2);

    dialogs->files.push_back(images);
    runTool("tools.jpgToPdf");
    expectPdfTab(QStringLiteral("Imágenes unidas.pdf"), 3);

    // ---- from the reader's rail, on a library document ----
    while (navigator->current() != library) navigator->pop();
    waitUntil([&] { return !library->isBusy(); });
    const LibraryDocument document =
        runTask(repository->importStream(ByteSource::file(tablePdf), QStringLiteral("Ventas.pdf")));
    // The task is kept in a variable and not run to its end: what the test needs is the tab, and
    // it waits for that directly.
    auto opening = actions->_open(*library, document);
    ReaderDocumentPage* tab = shownTab(QStringLiteral("Ventas.pdf"));
    ASSERT_NE(tab, nullptr);
    clickTile(tab, "reader.pdfToExcel");
    saveExcelPreview(dir.filePath("desde-lector.xlsx"), false);

    clickTile(tab, "reader.pdfToWord");
    // The second Word file of the session, opened from the rail this time; the first came from the
    // tools screen.
    ASSERT_FALSE(wordFileOpened(2, QStringLiteral("desde-lector.docx")).isEmpty());

    clickTile(tab, "reader.pdfToPng");
    savePngPreview(dir.filePath("desde-lector.zip"), false);

    dialogs->files.push_back({docx});
    clickTile(tab, "reader.wordToPdf");
    expectPdfTab(QStringLiteral("informe.pdf"), 2);

    // Back to the document's own tab, as a user would.
    QWidget* firstTab = workspace()->tabButtons().first();
    QTest::mouseClick(firstTab, Qt::LeftButton, {}, QPoint(20, firstTab->height() / 2));
    // The converted file had opened in a tab of its own and was the selected one, so the
    // document's tab is looked up again after the click before its tiles are used.
    tab = shownTab(QStringLiteral("Ventas.pdf"));
    ASSERT_NE(tab, nullptr);
    dialogs->files.push_back(images);
    clickTile(tab, "reader.jpgToPdf");
    expectPdfTab(QStringLiteral("Imágenes unidas.pdf"), 3);
    EXPECT_TRUE(errors.isEmpty()) << errors.join(';').toStdString();
    EXPECT_EQ(repository->documents().size(), 1) << "converted files are view-only tabs, not library documents";
}

}  // namespace
}  // namespace quorvel
