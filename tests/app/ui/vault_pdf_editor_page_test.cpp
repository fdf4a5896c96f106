// The Vault PDF editor page driven offscreen in a route stack over a real Vault
// directory (one-round key derivation, in-memory secret store): the enabling table
// of its controls, the edit transaction (applied, refused, overtaken by a lock), text
// replacement and addition saved as a new Vault document, the rotation that first
// applies or refuses an open text draft, image and signature placements, the leave
// prompt and the lock that closes the page and wipes its buffers; print and share of
// the edited document through the real Vault actions, read back from what the
// printer and the share sheet were handed.
#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QAction>
#include <QApplication>
#include <QBuffer>
#include <QDir>
#include <QFileInfo>
#include <QMenu>
#include <QComboBox>
#include <QDialog>
#include <QImage>
#include <QLabel>
#include <QLineEdit>
#include <QPdfDocument>
#include <QPdfSelection>
#include <QPushButton>
#include <QStackedWidget>
#include <QTemporaryDir>

#include "app/core/errors.h"
#include "app/l10n/app_strings.h"
#include "app/l10n/language_controller.h"
#include "app/l10n/language_scope.h"
#include "app/platform/temporary_directory.h"
#include "app/ui/shell/navigator.h"
#include "app/ui/shell/pdf_conversion_action.h"
#include "app/ui/shell/pdf_print_layout_dialog.h"
#include "app/ui/shell/platform_scope.h"
#include "app/ui/shell/snack_bar.h"
#include "app/ui/vault/vault_pdf_editor_page.h"
#include "app/vault/pdf/vault_pdf_actions.h"
#include "app/vault/pdf/vault_pdf_editor.h"
#include "app/viewer/pdf_viewer_controller.h"
#include "recording_services.h"
#include "scripted_file_dialogs.h"
#include "vault_page_test_support.h"

namespace quorvel {
namespace {

using testing::drainEvents;
using testing::runTask;
using testing::VaultWorld;
using testing::waitUntil;
using Control = VaultEditorControl;

// A PDF of one page per line, each line in Helvetica 28 at (72, 700); `rotate`
// turns every page.
QByteArray pagesPdf(const QStringList& lines, int rotate = 0) {
    // The catalog, the page tree and the font take numbers 1 to 3. The page tree stays an empty
    // slot for now because its list of pages is known only after the loop, yet the pages already
    // refer to it as object 2.
    QList<QByteArray> objects{"<< /Type /Catalog /Pages 2 0 R >>", {}, "<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica >>"};
    QByteArray kids;
    for (const QString& line : lines) {
        // The text goes into a PDF string as it is, so a test line has to do without backslashes
        // and unpaired parentheses, and has to fit Latin-1.
        const QByteArray content = "BT /F1 28 Tf 72 700 Td (" + line.toLatin1() + ") Tj ET";
        // The number this page is about to get. The first line finds three objects, so its page is
        // 4 and its content 5; the second line gets 6 and 7. The page has to be appended before
        // its content, or the Contents reference would point at the wrong object.
        const int page = static_cast<int>(objects.size()) + 1;
        objects << "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] /Rotate " + QByteArray::number(rotate) +
                       " /Resources << /Font << /F1 3 0 R >> >> /Contents " + QByteArray::number(page + 1) +
                       " 0 R >>";
        objects << "<< /Length " + QByteArray::number(content.size()) + " >>\nstream\n" + content + "\nendstream";
        kids += QByteArray::number(page) + " 0 R ";
    }
    // For two lines the kids read "4 0 R 6 0 R " and the count is 2.
    objects[1] = "<< /Type /Pages /Kids [" + kids + "] /Count " + QByteArray::number(lines.size()) + " >>";
    return testing::pdfFromObjects(objects);
}

// A 40 x 20 PNG in plain red.
QByteArray redPng() {
    // The two-to-one shape matters: the stamp test measures width over height to tell an upright
    // picture from a turned one.
    QImage image(40, 20, QImage::Format_RGB32);
    image.fill(Qt::red);
    QByteArray png;
    QBuffer buffer(&png);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "PNG");
    return png;
}

// Gives an empty string where no text is found, so a miss shows up as a failed comparison. The
// page index counts from 0 and the point is in PDF points with the origin at the bottom left. Most
// callers use (80, 708), which is 8 points right of and above the start of the line that the PDF
// builder draws at (72, 700).
QString textAt(const SecretBytes& bytes, int pageIndex, double x, double y) {
    const std::optional<PdfInlineTextHit> hit = VaultPdfEditor::instance().findTextAt(bytes.view(), pageIndex, x, y);
    return hit ? hit->text : QString();
}

// Makes a deep copy, so a snapshot taken before an edit keeps its content when the page replaces
// or wipes its draft.
QByteArray bytesOf(const SecretBytes& bytes) {
    return QByteArray(reinterpret_cast<const char*>(bytes.data()), qsizetype(bytes.size()));
}

// A PDF opened by Qt PDF to read back what was made of it.
struct ReadBackPdf {
    // Opens the buffer before the document loads from it. An unreadable PDF is reported here with
    // EXPECT, since the ASSERT macros return from the function and cannot be used in a
    // constructor.
    explicit ReadBackPdf(QByteArray pdf) : bytes(std::move(pdf)) {
        buffer.open(QIODevice::ReadOnly);
        document.load(&buffer);
        EXPECT_EQ(document.status(), QPdfDocument::Status::Ready);
    }
    QString text(int page) { return document.getAllText(page).text(); }
    // The page rendered as shown, annotations included.
    QImage render(int page, QSize size) {
        QPdfDocumentRenderOptions options;
        options.setRenderFlags(QPdfDocumentRenderOptions::RenderFlag::Annotations);
        return document.render(page, size, options);
    }

    // The order of these three members is a rule: the buffer reads from the bytes and the document
    // reads from the buffer. Destruction runs the other way round, so the document goes first
    // while its source still exists.
    QByteArray bytes;
    QBuffer buffer{&bytes};
    QPdfDocument document;
};

// The temporary reader lives until the end of this expression, long enough for the render; the
// image is returned by value and does not depend on it.
QImage renderFirstPage(const SecretBytes& draft, QSize size) { return ReadBackPdf(bytesOf(draft)).render(0, size); }

// The limits leave room for smoothed edges. White paper (255, 255, 255) fails on green and blue,
// black text (0, 0, 0) fails on red, so a hit can be put down to the stamp.
bool isRed(QColor pixel) { return pixel.red() > 200 && pixel.green() < 60 && pixel.blue() < 60; }

// The bounding box of the pixels that `match` accepts.
template <typename Match>
QRect areaOf(const QImage& image, Match match) {
    // Starts as a null rectangle, which a union ignores, and stays empty when nothing matches;
    // callers check for that before they measure. Matches at x 3 and x 7 of one row give a width
    // of 5, both ends counted.
    QRect area;
    for (int y = 0; y < image.height(); ++y)
        for (int x = 0; x < image.width(); ++x)
            if (match(image.pixelColor(x, y))) area |= QRect(x, y, 1, 1);
    return area;
}

// Looks once and does not wait, which makes it fit for checking that a dialog is absent. The
// visibility check is needed because a closed dialog can still exist as a hidden widget.
QDialog* visibleDialog(const QString& name) {
    for (QWidget* widget : QApplication::topLevelWidgets()) {
        auto* dialog = qobject_cast<QDialog*>(widget);
        if (dialog && dialog->isVisible() && dialog->objectName() == name) return dialog;
    }
    return nullptr;
}

// For dialogs opened by an action that is still running. Tests start the action and keep its task,
// find the dialog here, press a button and only then run the task to its end. Running the task
// first would wait for an answer that nobody gives.
QDialog* waitForDialog(const QString& name) {
    QDialog* found = nullptr;
    waitUntil([&] { return (found = visibleDialog(name)) != nullptr; });
    return found;
}

// Finds the button by its object name, not by its label, so the language does not matter. An
// ASSERT here ends just this helper: the test goes on after the failure is recorded.
void press(QDialog* dialog, const QString& button) {
    ASSERT_NE(dialog, nullptr);
    auto* found = dialog->findChild<QPushButton*>(button);
    ASSERT_NE(found, nullptr) << button.toStdString();
    found->click();
}

// Checks the enabling rules as a pure function of the flags, without a page. The states are built
// from one another: busy and placement are copies of dirty, so the rows that expect false for them
// show that the block wins over unsaved changes, while text starts from idle and has no changes of
// its own.
TEST(VaultEditorControlsTest, EnablingTable) {
    VaultEditorFlags idle;
    idle.pageCount = 3;
    // Pages count from 1 here, so with three pages this one has a next page but no previous one.
    idle.currentPage = 1;
    VaultEditorFlags dirty = idle;
    dirty.dirty = true;
    VaultEditorFlags busy = dirty;
    busy.busy = true;
    VaultEditorFlags placement = dirty;
    placement.placementPending = true;
    VaultEditorFlags text = idle;
    text.inlineTextMode = true;
    VaultEditorFlags unreadable = idle;
    unreadable.pageCount = 0;
    VaultEditorFlags lastPage = idle;
    lastPage.currentPage = 3;
    VaultEditorFlags locked = idle;
    locked.vaultUnlocked = false;
    // One expectation of the table; the description is printed when its row fails, since the loop
    // below has no other way to tell which row it was.
    struct Row {
        const char* what;
        Control control;
        VaultEditorFlags flags;
        bool enabled;
    };
    const Row rows[] = {
        {"menu save needs changes", Control::save, idle, false},
        {"menu save with changes", Control::save, dirty, true},
        {"menu save not in text mode alone", Control::save, text, false},
        {"bottom save in text mode alone", Control::bottomSave, text, true},
        {"bottom save without anything", Control::bottomSave, idle, false},
        {"bottom save blocked by a placement", Control::bottomSave, placement, false},
        {"print while busy", Control::print, busy, false},
        {"rotate page with a placement", Control::rotateCurrentPage, placement, false},
        {"sign on an unreadable draft", Control::sign, unreadable, false},
        {"save as in text mode", Control::saveAs, text, false},
        {"save as idle", Control::saveAs, idle, true},
        {"save as with the Vault locked", Control::saveAs, locked, false},
        {"mail with changes", Control::email, dirty, true},
        {"WhatsApp in text mode", Control::whatsApp, text, false},
        {"share with apps in text mode", Control::shareApps, text, true},
        {"move with a placement", Control::moveTo, placement, false},
        {"more menu while busy", Control::moreActions, busy, true},
        {"more menu on an unreadable draft", Control::moreActions, unreadable, true},
        {"search on an unreadable draft", Control::searchField, unreadable, false},
        {"search with a placement", Control::searchField, placement, true},
        {"compact tool while busy", Control::compactTool, busy, false},
        {"compact move in text mode", Control::compactMove, text, false},
        {"tab buttons while busy", Control::tabButtons, busy, false},
        {"cancel with changes", Control::cancel, dirty, true},
        {"previous page on page 1", Control::previousPage, idle, false},
        {"previous page on the last", Control::previousPage, lastPage, true},
        {"next page on the last", Control::nextPage, lastPage, false},
        {"next page on page 1", Control::nextPage, idle, true},
    };
    // EXPECT lets the loop go on after a failure, so one run reports all wrong rows.
    for (const Row& row : rows) EXPECT_EQ(vaultEditorControlEnabled(row.control, row.flags), row.enabled) << row.what;
    // Back navigation asks with unsaved work unless the page is going anyway.
    EXPECT_TRUE(idle.mayPopAtOnce());
    EXPECT_FALSE(dirty.mayPopAtOnce());
    EXPECT_FALSE(placement.mayPopAtOnce());
    // Starts from the dirty flags, so a true answer can come only from the closed Vault overriding
    // the unsaved changes.
    VaultEditorFlags closing = dirty;
    closing.vaultClosed = true;
    EXPECT_TRUE(closing.mayPopAtOnce());
}

// Gives the page tests a shown window of routes, an open Vault and an editor pushed onto the
// routes. A test calls open() once, drives the page, and may then ask routeResult() how the route
// ended. The callbacks handed to the page write into the fields below, so the fixture has to
// outlive the page.
class VaultPdfEditorPageTest : public ::testing::Test {
protected:
    void SetUp() override {
        stack = new QStackedWidget;
        home = new QWidget;
        // The window is 1100 wide so that the page starts in its wide layout; the first page test
        // narrows it to 600 to get the compact one.
        navigator = world.showRoutes(*stack, home, QSize(1100, 800), dialogs);
        vaultPage = world.unlockedPage();
    }
    void TearDown() override {
        // Deleting the window takes its pages with it while the Vault, the clock and the life
        // cycle they use still exist. The drained events then let work that was already queued
        // finish before the fixture's members go.
        delete stack;
        drainEvents();
    }

    // Imports the PDF into the Vault and opens the editor on its decrypted bytes.
    VaultPdfEditorPage* open(const QByteArray& pdf, const QString& name = QStringLiteral("contrato.pdf")) {
        // Both the import and the later read go through the real Vault, so the editor gets bytes
        // that were encrypted and decrypted, not the test's own array.
        runTask(vaultPage->importFile(world.writeFile(name, pdf), name));
        const QList<VaultDocument> documents = vaultPage->levelDocuments();
        EXPECT_FALSE(documents.isEmpty());
        // Takes the last document of the level, which is the imported one because the tests import
        // a single file into a fresh Vault.
        document = documents.last();
        VaultPdfEditorPage::Arguments arguments;
        arguments.vault = vaultPage->vaultShared();
        arguments.document = document;
        arguments.bytes = runTask(vaultPage->vault().readPdf(document.id));
        arguments.pdfActions = pdfActions;
        arguments.onChanged = [this] { ++changes; };
        arguments.onActivity = [this] { ++activity; };
        // Stands for the move dialog: it notes which record was to be moved and gives the answer
        // the test chose, where false means that the user cancelled.
        arguments.onMove = [this](VaultDocument moved) -> QCoro::Task<bool> {
            movedIds << moved.id;
            co_return moveAnswer;
        };
        auto* page = new VaultPdfEditorPage(std::move(arguments));
        // The push does not end until the page leaves the routes, so its task is kept rather than
        // run here; running it now would wait for a page that nobody closes.
        result = navigator->push(page);
        // Two waits, because the zoom is an optional that the tests read straight away: a ready
        // viewer alone does not promise that it has a value yet.
        waitUntil([&] { return page->viewerController() && page->viewerController()->isReady(); });
        waitUntil([&] { return page->zoomPercent().has_value(); });
        return page;
    }

    // Locks the Vault while `action` waits for the dialog that `shown` finds: the page
    // wipes its draft at once; `whileLocked` runs then; the action ends, the dialog
    // closes without an answer and the page goes.
    void lockWhileAsking(VaultPdfEditorPage* page, QCoro::Task<void> action, std::function<QDialog*()> shown,
                         std::function<void()> whileLocked = {}) {
        // The action comes in already running, since a QCoro task starts when its function is
        // called. The guard and the dialog are weak pointers because both objects are expected to
        // be destroyed in here.
        QPointer<VaultPdfEditorPage> guard(page);
        QPointer<QDialog> dialog;
        waitUntil([&] { return (dialog = shown()) != nullptr; });
        ASSERT_FALSE(dialog.isNull());
        vaultPage->lockVault();
        // Checked straight after the lock, before any events run, so the wipe has to happen within
        // the lock itself and not in some later step.
        EXPECT_TRUE(page->draft().empty());
        if (whileLocked) whileLocked();
        // The action has to end although nobody answered its dialog. Only afterwards does the
        // helper wait for the page to go; from there on the raw page pointer must not be used.
        runTask(std::move(action));
        waitUntil([&] { return guard.isNull(); });
        EXPECT_EQ(navigator->current(), home);
        EXPECT_TRUE(dialog.isNull() || !dialog->isVisible());
    }

    // The route's answer once the page has gone.
    std::optional<VaultEditorResult> routeResult() {
        // Consumes the stored task, so it can be called once for an opened page. It runs until the
        // route has ended. A page left without saving gives a variant that holds no editor result,
        // which comes back as nullopt.
        const QVariant answer = runTask(std::move(result));
        if (!answer.canConvert<VaultEditorResult>()) return std::nullopt;
        return answer.value<VaultEditorResult>();
    }

    // Declared first so that it is destroyed last: the Vault page controller below works on this
    // world's library and environment.
    VaultWorld world;
    // None unless a test takes documents out of the Vault.
    std::shared_ptr<const VaultPdfActions> pdfActions;
    // Shared by the window's platform services and, in the tests that hand documents out, by the
    // Vault actions, so a test scripts one object for both.
    std::shared_ptr<testing::ScriptedFileDialogs> dialogs = std::make_shared<testing::ScriptedFileDialogs>();
    QStackedWidget* stack = nullptr;
    Navigator* navigator = nullptr;
    QWidget* home = nullptr;
    std::unique_ptr<VaultPageController> vaultPage;
    VaultDocument document;
    // The answer of the pushed route, pending while the page is open and moved away by
    // routeResult().
    QCoro::Task<QVariant> result;
    int changes = 0;
    int activity = 0;
    QStringList movedIds;
    bool moveAnswer = true;
};

// Covers the state right after opening, then one page step, one zoom step and the switch between
// wide and narrow layout. The save button starts disabled because nothing has changed.
TEST_F(VaultPdfEditorPageTest, OpensAtOneHundredPercentAndStepsThroughThePages) {
    VaultPdfEditorPage* page = open(pagesPdf({"Uno", "Dos", "Tres"}));
    EXPECT_EQ(page->pageCount(), 3);
    EXPECT_EQ(page->currentPage(), 1);
    EXPECT_NEAR(*page->zoomPercent(), 100, 0.01);
    EXPECT_EQ(page->pageLabel()->text(), QStringLiteral("1 / 3"));
    EXPECT_FALSE(page->control(QStringLiteral("vault-editor-previous-page"))->isEnabled());
    EXPECT_FALSE(page->saveButton()->isEnabled());
    // The test waits for the new number instead of reading it right after the task, so it does not
    // rely on the viewer having settled by then.
    runTask(page->pageStep(1));
    waitUntil([&] { return page->currentPage() == 2; });
    EXPECT_TRUE(page->control(QStringLiteral("vault-editor-previous-page"))->isEnabled());
    // A step of 10 from 100 is expected at 110. The optional is tested before it is read, because
    // the wait may look while there is no zoom value.
    runTask(page->zoom(10));
    waitUntil([&] { return page->zoomPercent() && std::abs(*page->zoomPercent() - 110) < 0.01; });
    // Narrow: tool buttons instead of the toolbar, search and rail.
    stack->resize(600, 800);
    drainEvents();
    EXPECT_FALSE(page->toolbar()->isVisible());
    EXPECT_TRUE(page->compactTools()->isVisible());
    // Back to the starting width: the layout has to switch in both directions, not just once.
    stack->resize(1100, 800);
    drainEvents();
    EXPECT_TRUE(page->toolbar()->isVisible());
    EXPECT_FALSE(page->compactTools()->isVisible());
}

// Does not use open(), which waits for the viewer: the texts have to be right as soon as the page
// is pushed, so nothing may run between the push and the first checks.
TEST_F(VaultPdfEditorPageTest, SpeaksTheLanguageOfTheWindowItIsPlacedInAndFollowsAChange) {
    QTemporaryDir languageRoot;
    LanguageController language(languageRoot.path(), QLocale(QLocale::English));
    // The scope goes onto the window before the page exists, so that the page finds it when the
    // route places it there.
    new LanguageScope(language, *stack);
    runTask(vaultPage->importFile(world.writeFile(QStringLiteral("uno.pdf"), pagesPdf({"Uno"})), QStringLiteral("uno.pdf")));
    document = vaultPage->levelDocuments().first();
    VaultPdfEditorPage::Arguments arguments;
    arguments.vault = vaultPage->vaultShared();
    arguments.document = document;
    arguments.bytes = runTask(vaultPage->vault().readPdf(document.id));
    // Made outside any window, the page speaks the window's language as soon as the
    // route places it there, before anything else redraws it.
    auto* page = new VaultPdfEditorPage(std::move(arguments));
    result = navigator->push(page);
    const AppStrings english{QLocale(QLocale::English)};
    EXPECT_EQ(page->statusText()->text(), english.t("vault.editorOriginalSafe"));
    EXPECT_EQ(page->saveButton()->text(), english.t("vault.editorSaveCopy"));
    // The tile and the section label are looked up once and read again after the change of
    // language, so the page has to give new texts to the same widgets and not build new ones.
    const auto* tile = page->findChild<PdfConversionAction*>(QStringLiteral("vault-convert-pdfToPng"));
    ASSERT_NE(tile, nullptr);
    const auto* section = page->findChild<QLabel*>(QStringLiteral("vault-conversion-label"));
    ASSERT_NE(section, nullptr);
    EXPECT_EQ(tile->fields().label, english.t("reader.pdfToPng"));
    // Compared without regard to case, so the section label may show its text in capitals.
    EXPECT_EQ(section->text().toLower(), english.t("reader.convert").toLower());
    waitUntil([&] { return page->viewerController() && page->viewerController()->isReady(); });
    // The page stays open during the change and is not touched by the test, so the new texts below
    // can come only from the page following the window's language.
    runTask(language.setLocale(QLocale(QLocale::Portuguese)));
    const AppStrings portuguese{QLocale(QLocale::Portuguese)};
    EXPECT_EQ(page->statusText()->text(), portuguese.t("vault.editorOriginalSafe"));
    EXPECT_EQ(page->saveButton()->text(), portuguese.t("vault.editorSaveCopy"));
    EXPECT_EQ(tile->fields().label, portuguese.t("reader.pdfToPng"));
    EXPECT_EQ(section->text().toLower(), portuguese.t("reader.convert").toLower());
}

// An edit is a function from the current draft to new bytes. When it succeeds, the page takes the
// result as its draft and builds a new viewer for it; when it fails, apply() answers false, shows
// a message and keeps the old draft. The test runs both ways on one page, so the failure must also
// leave the page fit for the next edit.
TEST_F(VaultPdfEditorPageTest, AnEditReplacesDraftAndViewerAndAFailedOneChangesNothing) {
    VaultPdfEditorPage* page = open(pagesPdf({"Uno", "Dos"}));
    // A copy and not a reference, because the draft is to be compared with its earlier content
    // later on. The 45 degrees used below are refused, as a PDF page can be turned only by
    // multiples of 90.
    const QByteArray before = bytesOf(page->draft());
    PdfViewerController* firstController = page->viewerController();

    // A refused edit: the draft, the page count and the changed flag stay.
    const bool refused = runTask(page->apply([](QByteArrayView draft) {
        return VaultPdfEditor::instance().rotate(draft, 45, 0);
    }));
    EXPECT_FALSE(refused);
    EXPECT_FALSE(page->isDirty());
    EXPECT_FALSE(page->isBusy());
    // The generation counts how often the viewer was replaced: still 0 after the refusal, 1 after
    // the rotation below.
    EXPECT_EQ(page->viewerGeneration(), 0);
    EXPECT_FALSE(page->lastMessage().isEmpty());
    EXPECT_EQ(bytesOf(page->draft()), before);

    // Moves off page 1 before turning. On page 1 the test could not tell "the current page" from
    // "the first page", nor see that the new viewer returns to where the reader was.
    runTask(page->pageStep(1));
    waitUntil([&] { return page->currentPage() == 2; });
    runTask(page->rotateCurrentPage());
    EXPECT_TRUE(page->isDirty());
    EXPECT_EQ(page->viewerGeneration(), 1);
    EXPECT_NE(page->viewerController(), firstController);
    EXPECT_GT(page->draft().size(), std::size_t(before.size()));
    // The new viewer shows the same page; the turned page is the second.
    waitUntil([&] { return page->viewerController()->isReady() && page->zoomPercent().has_value(); });
    EXPECT_EQ(page->currentPage(), 2);
    EXPECT_EQ(page->viewerController()->page(2)->rotation(), 90);
    EXPECT_EQ(page->viewerController()->page(1)->rotation(), 0);
    EXPECT_EQ(page->statusText()->text(), quorvel::tr(page, "vault.editorCopyHint"));
    EXPECT_TRUE(page->saveButton()->isEnabled());
}

// A long failure stays on screen as long as the reader keeps its failures, not
// only the few seconds of a passing notice.
TEST_F(VaultPdfEditorPageTest, AFailureStaysOnScreenUntilItCanBeRead) {
    // Uses the world's manual clock, so the message's time passes only when the test advances it
    // and no real waiting is involved.
    VaultPdfEditorPage* page = open(pagesPdf({"Uno"}));
    const QString why = QStringLiteral(
        "No se pudo convertir el documento: LibreOffice no terminó la conversión a tiempo; probá de nuevo.");
    // An edit may also fail by throwing. apply() turns the exception into a false answer and shows
    // its text unchanged in the window's message bar.
    EXPECT_FALSE(runTask(page->apply([&](QByteArrayView) -> SecretBytes { throw FormatError(why); })));
    SnackBarHost& messages = SnackBarHost::of(page);
    EXPECT_EQ(messages.currentText(), why);
    const Milliseconds readable = SnackBarHost::readingTime(why);
    // A precondition of the test: if the text could be read within the default time, the two
    // advances below would not tell the two durations apart.
    ASSERT_GT(readable, SnackBarHost::kDefaultDuration);
    world.clock.advance(SnackBarHost::kDefaultDuration + Milliseconds(1));
    drainEvents();
    EXPECT_EQ(messages.currentText(), why);
    // Together the two advances come to the reading time plus 1 ms, just past the moment when the
    // message has to go.
    world.clock.advance(readable - SnackBarHost::kDefaultDuration);
    drainEvents();
    EXPECT_TRUE(messages.currentText().isEmpty());
}

// apply() marks the page busy at once but calls the edit function only later. The lock falls into
// that gap, and the page has to notice it before the function sees any bytes.
TEST_F(VaultPdfEditorPageTest, ALockWhileAnEditWaitsAppliesNothingClosesThePageAndWipesTheDraft) {
    VaultPdfEditorPage* page = open(pagesPdf({"Uno"}));
    QPointer<VaultPdfEditorPage> guard(page);
    // Makes sure that there is a draft at the start; otherwise finding it empty after the lock
    // would prove nothing.
    const std::uint8_t* draftBytes = page->draft().data();
    ASSERT_NE(draftBytes, nullptr);
    bool ran = false;
    auto applying = page->apply([&ran](QByteArrayView draft) {
        ran = true;
        return VaultPdfEditor::instance().compress(draft);
    });
    EXPECT_TRUE(page->isBusy());
    // The Vault locks during the transaction's wait.
    vaultPage->lockVault();
    // Cover and wipe are checked before events run again, so both have to happen during the lock.
    // The document is hidden even though the page itself closes only later.
    EXPECT_TRUE(page->coverShown());
    EXPECT_TRUE(page->draft().empty());
    EXPECT_FALSE(runTask(std::move(applying)));
    // The function was not called at all, so no result was computed and then thrown away.
    EXPECT_FALSE(ran);
    EXPECT_FALSE(routeResult().has_value());
    waitUntil([&] { return guard.isNull(); });
    EXPECT_EQ(navigator->current(), home);
}

TEST_F(VaultPdfEditorPageTest, ReplacesALineAddsTextAndSavesAsANewVaultDocument) {
    VaultPdfEditorPage* page = open(pagesPdf({"Confidencial"}));
    // Text mode enables the bottom save button but not the save entry of the menu, as in the
    // enabling table, because there are no changes yet.
    runTask(page->editText());
    EXPECT_TRUE(page->inlineTextMode());
    EXPECT_TRUE(page->saveButton()->isEnabled());  // text mode alone
    EXPECT_FALSE(page->controlEnabled(Control::save));
    // A tap on the line opens it for replacement.
    runTask(page->beginInlineTextAt(PdfPageTap{0, 80, 708, 612, 792, false}));
    ASSERT_TRUE(page->textDraft());
    ASSERT_TRUE(page->textDraft()->hit);
    EXPECT_EQ(page->textDraft()->text, QStringLiteral("Confidencial"));
    // Writing into the open draft stands for typing. Nothing reaches the document until the draft
    // is applied, which the next tap does.
    page->textDraft()->text = QStringLiteral("Aprobado");
    // A tap where no text lies applies the open draft, then opens one for new text.
    runTask(page->beginInlineTextAt(PdfPageTap{0, 100, 300, 612, 792, false}));
    EXPECT_TRUE(page->isDirty());
    EXPECT_EQ(textAt(page->draft(), 0, 80, 708), QStringLiteral("Aprobado"));
    ASSERT_TRUE(page->textDraft());
    EXPECT_FALSE(page->textDraft()->hit);
    page->textDraft()->text = QStringLiteral("Firmado hoy");

    // Kept before saving, since the save stores a new record and the old id must then be gone from
    // the level.
    const QString oldId = document.id;
    // The second text is still an open draft at this point. The save has to apply it first, which
    // the search for it in the stored bytes confirms at the end.
    runTask(page->save());
    const std::optional<VaultEditorResult> saved = routeResult();
    ASSERT_TRUE(saved);
    EXPECT_NE(saved->document.id, oldId);
    EXPECT_EQ(saved->document.name, QStringLiteral("contrato.pdf"));
    // One change is reported for the save, although two text edits went into it.
    EXPECT_EQ(changes, 1);
    QStringList ids;
    for (const VaultDocument& live : vaultPage->levelDocuments()) ids << live.id;
    EXPECT_FALSE(ids.contains(oldId));
    EXPECT_TRUE(ids.contains(saved->document.id));
    // The saved document holds both edits.
    const SecretBytes stored = runTask(vaultPage->vault().readPdf(saved->document.id));
    EXPECT_EQ(textAt(stored, 0, 80, 708), QStringLiteral("Aprobado"));
    // The added line is looked for in the raw bytes, so the test need not know where on the page
    // it was put. This relies on the text being stored as a plain, uncompressed string.
    const QByteArray raw = bytesOf(stored);
    EXPECT_TRUE(raw.contains("Firmado hoy"));
}

// A text draft belongs to the page as it is shown when the user types, so it has to be settled
// before the page turns. The test tries a draft that cannot be applied, then one that can.
TEST_F(VaultPdfEditorPageTest, RotationFirstAppliesOrRefusesTheOpenTextDraft) {
    VaultPdfEditorPage* page = open(pagesPdf({"Alfa", "Beta"}));
    runTask(page->editText());
    runTask(page->beginInlineTextAt(PdfPageTap{0, 80, 708, 612, 792, false}));
    ASSERT_TRUE(page->textDraft());
    // A changed draft with blank text cannot be finished: no rotation starts.
    page->textDraft()->text = QStringLiteral("  ");
    runTask(page->rotate());
    // rotate() has run to its end here, so one look without waiting is enough to show that it
    // asked nothing. The draft stays open, so the user can still correct it.
    EXPECT_EQ(visibleDialog(QStringLiteral("vault-editor-rotate-dialog")), nullptr);
    EXPECT_EQ(page->viewerGeneration(), 0);
    EXPECT_TRUE(page->textDraft());

    // With text, the draft lands on the page as it is now, then the page turns.
    page->textDraft()->text = QStringLiteral("Omega");
    auto rotating = page->rotate();
    QDialog* dialog = waitForDialog(QStringLiteral("vault-editor-rotate-dialog"));
    ASSERT_NE(dialog, nullptr);
    // Checked while the dialog is still open: the text is applied before the question, not
    // together with the rotation.
    EXPECT_FALSE(page->textDraft());
    EXPECT_EQ(textAt(page->draft(), 0, 80, 708), QStringLiteral("Omega"));
    auto* field = dialog->findChild<QLineEdit*>(QStringLiteral("vault-editor-rotate-page"));
    auto* angle = dialog->findChild<QComboBox*>(QStringLiteral("vault-editor-rotate-angle"));
    // A page outside the document keeps the dialog open.
    field->setText(QStringLiteral("3"));
    press(dialog, QStringLiteral("vault.editorApply"));
    // Gives a wrongly accepted dialog the chance to close; without it the visibility check could
    // pass too early. Page 3 is refused because the document has two.
    drainEvents();
    EXPECT_TRUE(dialog->isVisible());
    field->setText(QStringLiteral("1"));
    // The second entry of the list is the half turn, as the rotation of 180 below shows.
    angle->setCurrentIndex(1);
    press(dialog, QStringLiteral("vault.editorApply"));
    runTask(std::move(rotating));
    waitUntil([&] { return page->viewerController()->isReady(); });
    EXPECT_EQ(page->viewerController()->page(1)->rotation(), 180);
    // Two edits, two new viewers: one for the replaced text and one for the rotation.
    EXPECT_EQ(page->viewerGeneration(), 2);
    // The replaced text is still where the user put it on the unturned page.
    EXPECT_EQ(textAt(page->draft(), 0, 80, 708), QStringLiteral("Omega"));
}

TEST_F(VaultPdfEditorPageTest, ImagesAreCappedBeforeDecodingAndStampedOnATurnedPage) {
    VaultPdfEditorPage* page = open(pagesPdf({"Uno"}, 90));
    // A PNG whose header claims 20000 x 20000 pixels is refused before decoding.
    QByteArray bomb("\x89PNG\r\n\x1a\n\0\0\0\x0dIHDR", 16);
    const char size[] = {0, 0, 0x4E, 0x20, 0, 0, 0x4E, 0x20, 8, 6, 0, 0, 0};
    // The length is passed because the array begins with a zero byte: taken as a plain string it
    // would add nothing to the header.
    bomb += QByteArray(size, sizeof size);
    bomb += QByteArray(4, '\0');
    runTask(page->placeImage(world.writeFile(QStringLiteral("bomb.png"), bomb)));
    EXPECT_FALSE(page->imagePending());
    EXPECT_FALSE(page->lastMessage().isEmpty());
    // Half a picture is refused too, once decoded on the worker, before it is shown.
    const QByteArray whole = redPng();
    // Unlike the file before it, this one has a modest size in its header and passes the cap, so
    // the refusal has to come from the decoding.
    runTask(page->placeImage(world.writeFile(QStringLiteral("half.png"), whole.left(whole.size() / 2))));
    EXPECT_FALSE(page->imagePending());
    EXPECT_FALSE(page->lastMessage().isEmpty());

    runTask(page->placeImage(world.writeFile(QStringLiteral("sello.png"), redPng())));
    // A picture that is in order still opens after the two refusals, so those left no half-open
    // placement behind. While it is pending, signing and saving are blocked.
    ASSERT_TRUE(page->imagePending());
    EXPECT_FALSE(page->controlEnabled(Control::sign));
    EXPECT_FALSE(page->saveButton()->isEnabled());
    // The box is in points of the page as shown: 792 wide once turned.
    runTask(page->applyImage(QRectF(500, 100, 200, 100)));
    // Applying ends the placement and makes the document dirty in one go, which is why the save
    // button, blocked a moment ago, is enabled now. The box reached x 700, which exists only on
    // the turned page: unturned it is 612 wide.
    EXPECT_FALSE(page->imagePending());
    EXPECT_TRUE(page->isDirty());
    EXPECT_TRUE(page->saveButton()->isEnabled());

    // Rendered as shown, the stamp stays upright (wider than high) inside the box.
    const QImage shown = renderFirstPage(page->draft(), QSize(792, 612));
    // The render has one pixel for each point of the turned page, so the red area can be compared
    // with the box without scaling.
    const QRect red = areaOf(shown, isRed);
    ASSERT_FALSE(red.isEmpty());
    // The picture is 40 by 20, so upright gives 2.0, while one that had turned with the page would
    // give about 0.5. The tolerance allows for smoothed edges.
    EXPECT_NEAR(double(red.width()) / red.height(), 2.0, 0.15) << red.width() << "x" << red.height();
    // The box covers x 500 to 700 and y 100 to 200 from the top; the rectangle adds a few pixels
    // on every side for smoothing.
    EXPECT_TRUE(QRect(495, 95, 212, 112).contains(red)) << red.x() << "," << red.y();
}

// Runs three kinds of edit one after another on the same draft and follows the viewer generation
// from 1 to 3, so every step has to build on the result of the one before.
TEST_F(VaultPdfEditorPageTest, SignatureWatermarkAndCompressionAreEditsOfTheDraft) {
    VaultPdfEditorPage* page = open(pagesPdf({"Uno", "Dos"}));
    auto drawing = std::make_shared<SignatureDrawing>();
    drawing->canvasSize = QSizeF(300, 160);
    // The last point lies outside the 300 by 160 canvas, as when a finger slides off the edge; the
    // drawing still has to be accepted.
    drawing->strokes = {{QPointF(10, 10), QPointF(150, 80), QPointF(400, 200)}};
    page->placeSignature(drawing);
    ASSERT_TRUE(page->signaturePending());
    // A second placement cannot open while one is pending.
    runTask(page->placeImage(QStringLiteral("/nonexistent.png")));
    // The signature was already waiting, so the picture was turned away before its missing file
    // could matter.
    EXPECT_FALSE(page->imagePending());
    runTask(page->applySignature(QRectF(300, 600, 200, 100)));
    EXPECT_FALSE(page->signaturePending());
    EXPECT_EQ(page->viewerGeneration(), 1);

    auto marking = page->watermark();
    QDialog* dialog = waitForDialog(QStringLiteral("vault-editor-watermark-dialog"));
    auto* field = dialog->findChild<QLineEdit*>(QStringLiteral("vault-editor-watermark-text"));
    // Blank text counts as no text: Apply has to leave the dialog open and add no watermark.
    field->setText(QStringLiteral("   "));
    press(dialog, QStringLiteral("vault.editorApply"));
    drainEvents();
    EXPECT_TRUE(dialog->isVisible());
    // One character more than the field takes. The surplus is cut in the field itself, so a longer
    // text cannot get as far as the edit.
    field->setText(QString(41, QLatin1Char('x')));
    EXPECT_EQ(field->text().size(), 40);
    field->setText(QStringLiteral("BORRADOR"));
    press(dialog, QStringLiteral("vault.editorApply"));
    runTask(std::move(marking));
    EXPECT_EQ(page->viewerGeneration(), 2);
    const SecretBytes& draft = page->draft();
    // Index 1 is the second page. Its own line is still found in its place, so the watermark was
    // added to the page content and did not replace it.
    EXPECT_EQ(textAt(draft, 1, 80, 708), QStringLiteral("Dos"));

    runTask(page->compress());
    EXPECT_EQ(page->viewerGeneration(), 3);
    EXPECT_EQ(page->pageCount(), 2);
}

TEST_F(VaultPdfEditorPageTest, AWatermarkRunsAcrossATurnedPageAsShown) {
    // The page has an empty line, so whatever is visible in the render comes from the watermark.
    // It is turned by 90, which makes the shown page 792 wide and 612 high.
    VaultPdfEditorPage* page = open(pagesPdf({""}, 90));
    ASSERT_TRUE(runTask(page->apply([](QByteArrayView draft) {
        return VaultPdfEditor::instance().watermark(draft, QStringLiteral("CONFIDENCIAL"));
    })));
    const QImage shown = renderFirstPage(page->draft(), QSize(792, 612));
    // A loose match, since a watermark is faint: it leaves out nearly transparent and nearly white
    // pixels and takes the rest.
    const QRect mark =
        areaOf(shown, [](QColor pixel) { return pixel.alpha() > 40 && pixel.lightness() < 245; });
    ASSERT_FALSE(mark.isEmpty());
    // One line across the middle of the shown page, not cut to a narrow column.
    EXPECT_GT(mark.width(), shown.width() * 0.3) << mark.width() << " of " << shown.width();
    // Text running along the shown width is much wider than high. If it ignored the page's turn,
    // it would stand upright and fail here.
    EXPECT_GT(mark.width(), 3 * mark.height()) << mark.height();
    // With a width of 792 the middle is at 396, and the centre of the mark may be off by about 40
    // pixels.
    EXPECT_NEAR(mark.center().x(), shown.width() / 2, shown.width() * 0.05);
}

TEST_F(VaultPdfEditorPageTest, LeavingAsksOnlyWithUnsavedWork) {
    VaultPdfEditorPage* page = open(pagesPdf({"Uno"}));
    // Compression serves as a quick way to unsaved work; the leave question depends on the page
    // being dirty, not on the kind of edit.
    runTask(page->compress());
    ASSERT_TRUE(page->isDirty());
    auto leaving = page->leave();
    QDialog* ask = waitForDialog(QStringLiteral("library.confirmDialog"));
    press(ask, QStringLiteral("common.cancel"));
    // After the cancelled question the task ends with the page still in front and uncovered, so
    // the user can go on working.
    runTask(std::move(leaving));
    EXPECT_EQ(navigator->current(), page);
    EXPECT_FALSE(page->coverShown());

    auto again = page->leave();
    ask = waitForDialog(QStringLiteral("library.confirmDialog"));
    press(ask, QStringLiteral("vault.editorDiscard"));
    runTask(std::move(again));
    // Discarding ends the route without a result, so the caller cannot take it for a save.
    EXPECT_FALSE(routeResult().has_value());
    EXPECT_EQ(navigator->current(), home);
    // Nothing reached the Vault.
    EXPECT_EQ(vaultPage->levelDocuments().size(), 1);
    EXPECT_EQ(vaultPage->levelDocuments().first().id, document.id);
}

TEST_F(VaultPdfEditorPageTest, ALockWithADialogOpenClosesBothAndWipesTheDraftFirst) {
    VaultPdfEditorPage* page = open(pagesPdf({"Uno"}));
    // The call to watermark() opens the dialog as the argument is evaluated; the helper then finds
    // it, locks the Vault and checks the order of wiping and closing.
    lockWhileAsking(page, page->watermark(), [] { return visibleDialog(QStringLiteral("vault-editor-watermark-dialog")); });
}

TEST_F(VaultPdfEditorPageTest, MovingUnsavedWorkSavesFirstThenMovesTheNewRecord) {
    VaultPdfEditorPage* page = open(pagesPdf({"Uno"}));
    runTask(page->compress());
    // Makes the move itself fail after the save has succeeded, to show that the two are separate
    // steps.
    moveAnswer = false;
    auto moving = page->move();
    QDialog* ask = waitForDialog(QStringLiteral("library.confirmDialog"));
    press(ask, QStringLiteral("vault-editor-move-confirm"));
    runTask(std::move(moving));
    // The callback got the id of the record that the save created, and the page now treats that
    // record as its current document. A later save or move therefore starts from it and not from
    // the record that was replaced.
    ASSERT_EQ(movedIds.size(), 1);
    EXPECT_NE(movedIds.first(), document.id);
    EXPECT_EQ(page->currentDocument().id, movedIds.first());
    // The user cancelled the move: the page stays, the save stays done.
    EXPECT_EQ(navigator->current(), page);
    EXPECT_FALSE(page->isDirty());
    EXPECT_FALSE(page->isBusy());
}

// Print and share through the real VaultPdfActions: only the system's print dialog and
// share sheet are stand-ins, recording what reaches them. The private temporary
// directory is the test's own, so that the share folders can be looked at.
class VaultPdfEditorHandOutTest : public VaultPdfEditorPageTest {
protected:
    void SetUp() override {
        // The variable has to point at the test's own directory before the base class builds the
        // window and the Vault. The actions come last because they need that window, but still
        // before a test calls open(), which copies the pointer into the page's arguments.
        savedRuntime = qgetenv("XDG_RUNTIME_DIR");
        qputenv("XDG_RUNTIME_DIR", runtime.path().toLocal8Bit());
        VaultPdfEditorPageTest::SetUp();
        pdfActions = std::make_shared<VaultPdfActions>(
            VaultPdfActions::defaultCollaborators(stack, dialogs, shareSheet, printer));
    }
    void TearDown() override {
        // The page and its window go first, while the variable still names the test's directory,
        // so any clean-up they do happens there.
        VaultPdfEditorPageTest::TearDown();
        qputenv("XDG_RUNTIME_DIR", savedRuntime);
    }

    // The share folders in the private temporary directory.
    QStringList shareFolders() const {
        // Finds the folders by the prefix that the Vault actions give them, so other entries of
        // the temporary directory do not disturb the checks.
        const QString prefix = QString::fromLatin1(VaultPdfActions::kSharePrefix);
        return QDir(getAppTemporaryDirectory()).entryList({prefix + QLatin1Char('*')}, QDir::Dirs | QDir::NoDotAndDotDot);
    }

    // A red stamp on the page in view, applied as an edit.
    void stampRed(VaultPdfEditorPage* page, QRectF box) {
        runTask(page->placeImage(world.writeFile(QStringLiteral("sello.png"), redPng())));
        // As in the other helpers, a failed ASSERT ends just the helper. After it the draft has
        // one more edit and the viewer one more generation.
        ASSERT_TRUE(page->imagePending());
        runTask(page->applyImage(box));
        ASSERT_FALSE(page->imagePending()) << page->lastMessage().toStdString();
        ASSERT_TRUE(page->isDirty());
    }

    // Opens the first line for replacement and types `text` without applying it.
    void typeOverFirstLine(VaultPdfEditorPage* page, const QString& text) {
        // Leaves the draft open on purpose, so that print and share have to finish it themselves.
        // It taps the first page at the builder's line, so that page must not have been turned.
        runTask(page->editText());
        runTask(page->beginInlineTextAt(PdfPageTap{0, 80, 708, 612, 792, false}));
        ASSERT_TRUE(page->textDraft());
        ASSERT_TRUE(page->textDraft()->hit);
        page->textDraft()->text = text;
    }

    QDialog* layoutDialog() {
        QDialog* found = nullptr;
        waitUntil([&] {
            // Searches below the window, and checks visibility because a search by name also finds
            // a dialog that is hidden.
            found = stack->findChild<QDialog*>(QString::fromLatin1(kPrintLayoutDialog));
            return found && found->isVisible();
        });
        return found;
    }
    void click(QDialog* dialog, const char* name) {
        ASSERT_NE(dialog, nullptr);
        // Looks for any kind of button, as the layout choices need not be push buttons like those
        // of the question dialogs.
        auto* button = dialog->findChild<QAbstractButton*>(QString::fromLatin1(name));
        ASSERT_NE(button, nullptr) << name;
        button->click();
    }
    bool anyDialogShown() {
        // Does not wait, so it is of use only after print() or share() has run to its end;
        // earlier, a dialog might still be on its way.
        const QDialog* layout = stack->findChild<QDialog*>(QString::fromLatin1(kPrintLayoutDialog));
        return (layout && layout->isVisible()) || visibleDialog(QStringLiteral("library.confirmDialog"));
    }

    QTemporaryDir runtime;
    QByteArray savedRuntime;
    std::shared_ptr<testing::RecordingPrinter> printer = std::make_shared<testing::RecordingPrinter>();
    std::shared_ptr<testing::RecordingShareSheet> shareSheet = std::make_shared<testing::RecordingShareSheet>();
};

TEST_F(VaultPdfEditorHandOutTest, TheMoveAndCopyQuestionsNameTheirButtons) {
    VaultPdfEditorPage* page = open(pagesPdf({"Uno"}));
    runTask(page->compress());
    // One question to check. The action is kept as a function so that it starts in its own round;
    // a task stored here would already be running and would have opened its dialog.
    struct Case {
        const char* what;
        std::function<QCoro::Task<void>()> start;
        const char* cancel;
        const char* confirm;
    };
    const Case cases[] = {
        {"move with unsaved work", [page] { return page->move(); }, "vault-editor-move-cancel",
         "vault-editor-move-confirm"},
        {"copy outside the Vault", [page] { return page->saveCopy(); }, "vault-editor-copy-cancel",
         "vault-editor-copy-confirm"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        auto running = c.start();
        QDialog* ask = waitForDialog(QStringLiteral("library.confirmDialog"));
        ASSERT_NE(ask, nullptr);
        // The confirming button is only looked up, not pressed: the round ends with Cancel, which
        // leaves the unsaved work in place for the next one.
        EXPECT_NE(ask->findChild<QPushButton*>(QLatin1String(c.confirm)), nullptr);
        press(ask, QLatin1String(c.cancel));
        runTask(std::move(running));
        // Cancelled: nothing moved, the work stays unsaved.
        EXPECT_TRUE(movedIds.isEmpty());
        EXPECT_TRUE(page->isDirty());
    }
}

TEST_F(VaultPdfEditorHandOutTest, PrintsTheEditedDocumentWithItsOpenTextFinishedFirst) {
    VaultPdfEditorPage* page = open(pagesPdf({"Borrador", "Anexo"}));
    // The stamp goes on page 1 and the text stays open, so the printout has to contain both an
    // applied edit and one that print() must apply first.
    stampRed(page, QRectF(300, 400, 200, 100));
    typeOverFirstLine(page, QStringLiteral("Aprobado"));

    auto printing = page->print();
    QDialog* dialog = layoutDialog();
    // The open text was applied before the layout was asked.
    EXPECT_FALSE(page->textDraft());
    EXPECT_EQ(textAt(page->draft(), 0, 80, 708), QStringLiteral("Aprobado"));
    click(dialog, kPrintLayoutContinue);
    runTask(std::move(printing));

    ASSERT_EQ(printer->requests.size(), 1u);
    const PrintRequest& request = printer->requests[0];
    EXPECT_EQ(request.documentName, QStringLiteral("contrato.pdf"));
    EXPECT_FALSE(request.landscape);
    EXPECT_TRUE(request.preparedSheets);
    // The printer's private file is gone once the job ended.
    EXPECT_FALSE(QFileInfo::exists(request.pdfPath));
    // Reads the bytes that the printer recorded during the job, because the file it was given has
    // been removed by now.
    ReadBackPdf printed(printer->printed[0]);
    ASSERT_EQ(printed.document.pageCount(), 2);
    // 595.3 by 841.9 points is A4. The document's own pages are 612 by 792, so the sheets were
    // laid out anew and not passed on as they were.
    EXPECT_NEAR(printed.document.pagePointSize(0).width(), 595.3, 1.0);
    EXPECT_NEAR(printed.document.pagePointSize(0).height(), 841.9, 1.0);
    EXPECT_TRUE(printed.text(0).contains(QStringLiteral("Aprobado"))) << printed.text(0).toStdString();
    EXPECT_FALSE(printed.text(0).contains(QStringLiteral("Borrador")));
    EXPECT_TRUE(printed.text(1).contains(QStringLiteral("Anexo")));
    // Rendered at about half of A4's size in points, which is enough to find a stamp. The second
    // page has to stay free of red, so the edit did not spread.
    EXPECT_FALSE(areaOf(printed.render(0, QSize(298, 421)), isRed).isEmpty()) << "the stamp is printed";
    EXPECT_TRUE(areaOf(printed.render(1, QSize(298, 421)), isRed).isEmpty());
    // Printing took nothing from the page: still changed, not saved, free again.
    EXPECT_TRUE(page->isDirty());
    EXPECT_FALSE(page->isBusy());
    EXPECT_TRUE(page->lastMessage().isEmpty()) << page->lastMessage().toStdString();
    // Still one document: the open text was applied to the draft but not stored in the Vault.
    EXPECT_EQ(vaultPage->levelDocuments().size(), 1);
}

TEST_F(VaultPdfEditorHandOutTest, PrintsTheEditedCardOnOneA4Sheet) {
    VaultPdfEditorPage* page = open(pagesPdf({"Frente", "Dorso"}));
    // The stamp goes on the page in view, so the test moves to page 2 first; that makes the back
    // of the card recognizable on the printed sheet.
    runTask(page->pageStep(1));
    waitUntil([&] { return page->currentPage() == 2; });
    stampRed(page, QRectF(100, 200, 400, 200));

    auto printing = page->print();
    QDialog* dialog = layoutDialog();
    // Picks the card layout before continuing. Two pages then have to come out as one sheet
    // instead of two.
    click(dialog, kPrintLayoutIdCard);
    click(dialog, kPrintLayoutContinue);
    runTask(std::move(printing));

    ASSERT_EQ(printer->requests.size(), 1u);
    EXPECT_TRUE(printer->requests[0].preparedSheets);
    EXPECT_FALSE(printer->requests[0].landscape);
    ReadBackPdf sheet(printer->printed[0]);
    ASSERT_EQ(sheet.document.pageCount(), 1);
    EXPECT_NEAR(sheet.document.pagePointSize(0).width(), 595.3, 1.0);
    EXPECT_NEAR(sheet.document.pagePointSize(0).height(), 841.9, 1.0);
    // The stamped back goes in the lower slot, the front stays clean.
    const QImage shown = sheet.render(0, QSize(298, 421));
    const QRect red = areaOf(shown, isRed);
    ASSERT_FALSE(red.isEmpty()) << "the edited back is on the sheet";
    // The image is 421 high, so the top of the red has to lie below 210, in the lower half.
    EXPECT_GT(red.top(), shown.height() / 2) << red.top();
    EXPECT_FALSE(page->isBusy());
    EXPECT_TRUE(page->lastMessage().isEmpty()) << page->lastMessage().toStdString();
}

TEST_F(VaultPdfEditorHandOutTest, ACancelledPrintPrintsAndChangesNothing) {
    VaultPdfEditorPage* page = open(pagesPdf({"Uno"}));
    // Makes the page dirty with one viewer replacement, so the checks at the end can show that
    // both the change and the generation of 1 survive two cancelled prints.
    runTask(page->rotateCurrentPage());
    const QByteArray before = bytesOf(page->draft());

    // Cancelled at the layout: the system's dialog never opens.
    auto printing = page->print();
    click(layoutDialog(), kPrintLayoutCancel);
    runTask(std::move(printing));
    EXPECT_TRUE(printer->requests.empty());

    // Cancelled in the system's dialog: no failure is reported.
    printer->answer = false;
    auto again = page->print();
    click(layoutDialog(), kPrintLayoutContinue);
    runTask(std::move(again));
    // This time the job got as far as the printer, which recorded the request and then answered
    // that it was cancelled; the one request is from the second attempt.
    EXPECT_EQ(printer->requests.size(), 1u);

    EXPECT_EQ(bytesOf(page->draft()), before);
    EXPECT_TRUE(page->isDirty());
    EXPECT_FALSE(page->isBusy());
    EXPECT_TRUE(page->lastMessage().isEmpty()) << page->lastMessage().toStdString();
    EXPECT_EQ(page->viewerGeneration(), 1);
}

// Follows three shares on one page, since the clean-up depends on how the previous one ended:
// handed over, dismissed, or failed to start.
TEST_F(VaultPdfEditorHandOutTest, SharesTheEditedBytesAfterTheWarningAndCleansUpAsItShould) {
    VaultPdfEditorPage* page = open(pagesPdf({"Borrador", "Anexo"}));
    typeOverFirstLine(page, QStringLiteral("Aprobado"));

    auto sharing = page->share();
    QDialog* warning = waitForDialog(QStringLiteral("library.confirmDialog"));
    EXPECT_FALSE(page->textDraft()) << "the open text is applied before the warning";
    press(warning, QStringLiteral("vault.share"));
    runTask(std::move(sharing));

    // One request with one file. The file keeps the document's name, and what makes its path
    // unique is the folder around it.
    ASSERT_EQ(shareSheet->requests.size(), 1u);
    ASSERT_EQ(shareSheet->requests[0].paths.size(), 1);
    const QFileInfo handed(shareSheet->requests[0].paths[0]);
    EXPECT_EQ(handed.fileName(), QStringLiteral("contrato.pdf"));
    EXPECT_EQ(handed.dir().dirName().left(int(qstrlen(VaultPdfActions::kSharePrefix))),
              QString::fromLatin1(VaultPdfActions::kSharePrefix));
    // The share folder lies directly in the app's temporary directory, where shareFolders() looks
    // for it below.
    EXPECT_EQ(QFileInfo(handed.dir().absolutePath()).dir().absolutePath(), QDir(getAppTemporaryDirectory()).absolutePath());
    // The shared file holds the draft with the applied text.
    EXPECT_EQ(shareSheet->shared[0], bytesOf(page->draft()));
    ReadBackPdf shared(shareSheet->shared[0]);
    EXPECT_TRUE(shared.text(0).contains(QStringLiteral("Aprobado")));
    EXPECT_FALSE(shared.text(0).contains(QStringLiteral("Borrador")));
    // Handed to another program, the file stays for it to read, out of the folders in use.
    EXPECT_TRUE(handed.exists());
    // The folder is no longer listed as in use, which is what allows the next share to remove it.
    EXPECT_FALSE(VaultPdfActions::_activeShareDirectories().contains(handed.dir().absolutePath()));
    EXPECT_FALSE(page->isBusy());
    EXPECT_TRUE(page->lastMessage().isEmpty()) << page->lastMessage().toStdString();

    // The next share clears it first; a sheet closed without a choice leaves nothing.
    shareSheet->answer = ShareResult::dismissed;
    auto second = page->share();
    press(waitForDialog(QStringLiteral("library.confirmDialog")), QStringLiteral("vault.share"));
    runTask(std::move(second));
    ASSERT_EQ(shareSheet->requests.size(), 2u);
    // The folder of the first share went when the second began, and the second removed its own
    // after the sheet was dismissed. So no folder is left at all.
    EXPECT_FALSE(QFileInfo::exists(handed.dir().absolutePath()));
    EXPECT_FALSE(QFileInfo::exists(shareSheet->requests[1].paths[0]));
    EXPECT_TRUE(shareFolders().isEmpty()) << shareFolders().join(QLatin1Char(' ')).toStdString();

    // A program that does not start: its failure shows, nothing stays behind.
    shareSheet->fail = true;
    auto third = page->share();
    press(waitForDialog(QStringLiteral("library.confirmDialog")), QStringLiteral("vault.share"));
    runTask(std::move(third));
    // The third request did reach the sheet, so the failure came from handing the file over and
    // not from preparing it.
    EXPECT_EQ(shareSheet->requests.size(), 3u);
    EXPECT_FALSE(page->lastMessage().isEmpty());
    EXPECT_TRUE(shareFolders().isEmpty());
    EXPECT_FALSE(page->isBusy());
}

TEST_F(VaultPdfEditorHandOutTest, EveryShareEntryWarnsFirstAndARefusalSharesNothing) {
    VaultPdfEditorPage* page = open(pagesPdf({"Uno"}));
    for (const char* entry : {"vault-editor-email", "vault-editor-whatsapp", "vault-editor-share-apps"}) {
        SCOPED_TRACE(entry);
        QAction* action = page->shareMenu()->findChild<QAction*>(QString::fromLatin1(entry));
        ASSERT_NE(action, nullptr);
        ASSERT_TRUE(action->isEnabled());
        // Triggering a menu action gives no task to run, so the test has to watch the dialog and
        // drain events to know that the refused share is over.
        action->trigger();
        press(waitForDialog(QStringLiteral("library.confirmDialog")), QStringLiteral("common.cancel"));
        waitUntil([&] { return !visibleDialog(QStringLiteral("library.confirmDialog")); });
        drainEvents();
        EXPECT_TRUE(shareSheet->requests.empty());
        EXPECT_TRUE(shareFolders().isEmpty());
        EXPECT_FALSE(page->isBusy());
    }
    // Accepted, the WhatsApp entry hands the document to the same sheet.
    page->shareMenu()->findChild<QAction*>(QStringLiteral("vault-editor-whatsapp"))->trigger();
    press(waitForDialog(QStringLiteral("library.confirmDialog")), QStringLiteral("vault.share"));
    // Waits for both the recorded bytes and the end of the busy state, since the sheet gets the
    // file while the page is still at work.
    waitUntil([&] { return !shareSheet->shared.empty() && !page->isBusy(); });
    ASSERT_EQ(shareSheet->shared.size(), 1u);
    EXPECT_EQ(shareSheet->shared[0], bytesOf(page->draft()));
}

TEST_F(VaultPdfEditorHandOutTest, NeitherStartsWhileAnEditRunsOrAPlacementWaits) {
    VaultPdfEditorPage* page = open(pagesPdf({"Uno"}));
    // The edit has started but not finished, so the page is busy when print and share are asked
    // for.
    auto applying = page->apply([](QByteArrayView draft) { return VaultPdfEditor::instance().compress(draft); });
    ASSERT_TRUE(page->isBusy());
    runTask(page->print());
    runTask(page->share());
    EXPECT_FALSE(anyDialogShown());
    // The edit still completes after the two refused calls, so they neither cancelled nor replaced
    // it.
    EXPECT_TRUE(runTask(std::move(applying)));
    waitUntil([&] { return page->viewerController()->isReady(); });

    runTask(page->placeImage(world.writeFile(QStringLiteral("sello.png"), redPng())));
    ASSERT_TRUE(page->imagePending());
    runTask(page->print());
    runTask(page->share());
    EXPECT_FALSE(anyDialogShown());
    EXPECT_TRUE(printer->requests.empty());
    EXPECT_TRUE(shareSheet->requests.empty());
    // The placement is still waiting: a refused print or share must not drop what the user has not
    // yet confirmed.
    EXPECT_TRUE(page->imagePending());
}

// A lock while the layout or the warning is open closes the dialog without an answer:
// nothing reaches the printer or the share sheet, and no plaintext reaches the disk.
TEST_F(VaultPdfEditorHandOutTest, ALockWhileThePrintLayoutIsOpenPrintsNothing) {
    VaultPdfEditorPage* page = open(pagesPdf({"Uno", "Dos"}));
    // The print starts as the argument is evaluated and stops at the layout question, before the
    // system's dialog. The lock has to end it there.
    lockWhileAsking(page, page->print(), [&] { return layoutDialog(); });
    EXPECT_TRUE(printer->requests.empty());
}

TEST_F(VaultPdfEditorHandOutTest, ALockWhileTheShareWarningIsOpenSharesNothing) {
    VaultPdfEditorPage* page = open(pagesPdf({"Uno"}));
    // Locked and wiped: a share asked now does not start either.
    lockWhileAsking(page, page->share(), [] { return visibleDialog(QStringLiteral("library.confirmDialog")); },
                    [&] { runTask(page->share()); });
    // Covers both shares: the one whose warning was open during the lock and the one asked for
    // afterwards, while the page was wiped but not yet gone.
    EXPECT_TRUE(shareSheet->requests.empty());
    EXPECT_TRUE(shareFolders().isEmpty());
}

}  // namespace
}  // namespace quorvel
