// The reader on a real X server inside the program's own window: three documents
// opened in tabs, the middle one closed, a search stepped through (the highlights are
// looked for in the pixels), the current page rotated into a pending draft, a split
// into two new library documents, the toolbar at 559, 560 and 900 pixels, and closing
// the window with the pending draft (asked, cancelled, the program stays). Pictures go
// to $QUORVEL_SCREENSHOT_DIR (scripts/screenshots/reader.sh).
#include <gtest/gtest.h>

#include <QBuffer>
#include <QDeadlineTimer>
#include <QGuiApplication>
#include <QLabel>
#include <QLineEdit>
#include <QPainter>
#include <QPdfWriter>
#include <QPushButton>
#include <QScreen>
#include <QTest>
#include <QToolButton>

#include "app/data/byte_source.h"
#include "app/data/document_repository.h"
#include "app/pdf/pdf_page_operations.h"
#include "app/ui/library/library_page.h"
#include "app/ui/reader/reader_page.h"
#include "app/ui/shell/navigator.h"
#include "app/ui/shell/reader_dialogs.h"
#include "app/ui/shell/snack_bar.h"
#include "on_screen_capture.h"
#include "startup_harness.h"

namespace quorvel {
namespace {

using testing::runTask;
using testing::areaOf;
using testing::capture;
using testing::drawn;
using testing::StartupHarness;
using testing::waitUntil;

// Builds the PDF in memory. Line index 3 of the body holds the word "quorvel" and nothing else on
// the page does, so a document has one search hit per page: three pages give the counter "1/3"
// that the test waits for.
QByteArray pdfWithText(const QString& title, int pages) {
    QByteArray pdf;
    QBuffer buffer(&pdf);
    buffer.open(QIODevice::WriteOnly);
    QPdfWriter writer(&buffer);
    // At 72 dots per inch one painter unit is one point, so positions and pixel sizes read as
    // points. The twelve body lines run from y = 140 to 140 + 11 * 24 = 404.
    writer.setResolution(72);
    QPainter painter(&writer);
    QFont font = painter.font();
    font.setPixelSize(22);
    painter.setFont(font);
    for (int page = 1; page <= pages; ++page) {
        // The writer already stands on its first page when painting begins; calling newPage() for
        // page 1 too would leave a blank page in front and shift the page counts.
        if (page > 1) writer.newPage();
        painter.drawText(QPoint(60, 80), QStringLiteral("%1 — page %2").arg(title).arg(page));
        // The painter holds its own copy of the font, so a changed size counts only after
        // setFont(). The size goes back to 22 after the body, ready for the next page's heading.
        font.setPixelSize(14);
        painter.setFont(font);
        for (int line = 0; line < 12; ++line)
            painter.drawText(QPoint(60, 140 + line * 24), line == 3 ? QStringLiteral("The quorvel reader finds this word.")
                                                                  : QStringLiteral("Lorem ipsum dolor sit amet, line %1.").arg(line + 1));
        font.setPixelSize(22);
        painter.setFont(font);
    }
    // Ending the painter finishes the document and writes its closing part into the buffer; before
    // that `pdf` is incomplete.
    painter.end();
    return pdf;
}

// Search highlights (strong yellow to orange) in the widget's area.
int highlightPixels(QWidget& window, QWidget* widget, const QImage& image) {
    // Clipping to the picture keeps pixelColor() within range when the widget reaches past the
    // image edge.
    const QRect inside = areaOf(window, widget).intersected(image.rect());
    int count = 0;
    for (int y = inside.top(); y <= inside.bottom(); ++y)
        for (int x = inside.left(); x <= inside.right(); ++x) {
            const QColor colour = image.pixelColor(x, y).toHsv();
            // Greys have saturation 0 and drop out, as do pale tints: (255, 255, 200) has a
            // saturation of about 55. Pure yellow has hue 60, the upper limit, and still counts.
            if (colour.hsvSaturation() > 90 && colour.hsvHue() >= 15 && colour.hsvHue() <= 60 && colour.value() > 150)
                ++count;
        }
    return count;
}

// Starts the program on a library of three documents and gives the test ways to reach the selected
// reader page and the open dialogs. The test itself sets `workspace` once the reader is open.
class ReaderOnScreen : public ::testing::Test {
protected:
    void SetUp() override {
        if (QGuiApplication::platformName() != QLatin1String("xcb")) GTEST_SKIP() << "needs an X server";
        // Set before start() because the test compares Spanish names, such as the "-girado" and
        // "-parte-1" endings.
        h.environment.systemLocale = QLocale(QLocale::Spanish);
        h.writeData(QStringLiteral("windows-default-pdf-prompt.json"), R"({"handled":true})");
        h.start();
        ASSERT_NE(h.app(), nullptr);
        DocumentRepository& library = h.app()->repository();
        // The test relies on this order and these page counts: documents[1], with three pages, is
        // the one searched, split and rotated.
        for (const auto& [title, pages] : {std::pair{"Contrato de alquiler", 2}, std::pair{"Informe trimestral", 3},
                                           std::pair{"Manual de usuario", 1}}) {
            documents.push_back(runTask(library.importStream(ByteSource::bytes(pdfWithText(title, pages)),
                                                             QString::fromUtf8(title) + ".pdf")));
        }
        page = h.app()->findChild<LibraryPage*>();
        ASSERT_NE(page, nullptr);
    }
    void TearDown() override {
        // The screens (and their snack bars on the harness's clock) go before the clock.
        for (QWidget* widget : QApplication::topLevelWidgets())
            if (auto* dialog = qobject_cast<ReaderDialog*>(widget)) dialog->reject();
        // TearDown also runs after a skipped or failed SetUp, when there may be no app.
        if (h.app()) h.app()->navigator().popUntilFirst();
        testing::drainEvents();
    }
    // Null before the reader is opened and again once it is destroyed, as `workspace` is a
    // QPointer. The answer follows the selected tab, so ask again after a tab change rather than
    // keeping the pointer.
    ReaderDocumentPage* shown() const { return workspace ? workspace->selectedPage() : nullptr; }
    // Polls, since a dialog appears some time after the action that asks for it. Returns null when
    // the wait runs out, so callers must check the result before using it.
    ReaderDialog* dialogNamed(const QString& name) {
        ReaderDialog* found = nullptr;
        waitUntil([&] {
            for (QWidget* widget : QApplication::topLevelWidgets())
                if (auto* dialog = qobject_cast<ReaderDialog*>(widget);
                    dialog && dialog->isVisible() && dialog->objectName() == name)
                    found = dialog;
            return found != nullptr;
        });
        return found;
    }

    StartupHarness h;
    LibraryPage* page = nullptr;
    QList<LibraryDocument> documents;
    QPointer<ReaderPage> workspace;
};

TEST_F(ReaderOnScreen, TabsSearchRotateSplitToolbarWidthsAndQuit) {
    DocumentRepository& library = h.app()->repository();
    Navigator& navigator = h.app()->navigator();
    h.window.resize(1280, 720);

    // Three documents in tabs: the first opens a workspace, the others join it.
    runTask(ReaderPage::open(page, library, documents[0]));
    ASSERT_TRUE(waitUntil([&] { return navigator.depth() == 2; }));
    workspace = qobject_cast<ReaderPage*>(navigator.current());
    ASSERT_NE(workspace, nullptr);
    ASSERT_TRUE(runTask(ReaderPage::openInActiveWorkspace(library, {documents[1], documents[2]})));
    ASSERT_EQ(workspace->tabIds().size(), 3);
    // shown() is asked anew on each poll, so the wait follows whichever tab is selected at that
    // moment.
    ASSERT_TRUE(waitUntil([&] { return shown()->reader().isLoaded(); }));
    capture(h.window, QStringLiteral("reader-three-tabs.png"), drawn(h.window, shown()->viewerWidget()));

    // The middle one closes; the third stays selected.
    runTask(workspace->_closeTab(documents[1].id()));
    ASSERT_EQ(workspace->tabIds(), (QStringList{documents[0].id(), documents[2].id()}));
    // Index 1 is now the third document's button, as the closed tab no longer takes a place.
    capture(h.window, QStringLiteral("reader-middle-closed.png"), drawn(h.window, workspace->tabButtons()[1]));

    // Search in the three-page report, reopened in its tab.
    ASSERT_TRUE(runTask(ReaderPage::openInActiveWorkspace(library, {documents[1]})));
    ASSERT_TRUE(waitUntil([&] { return shown()->reader().isLoaded(); }));
    shown()->searchField()->setText(QStringLiteral("quorvel"));
    ASSERT_TRUE(waitUntil([&] { return shown()->matchCounter()->text() == QStringLiteral("1/3"); }));
    const QImage first = capture(h.window, QStringLiteral("reader-search-first.png"), [&](const QImage& image) {
        return highlightPixels(h.window, shown()->viewerWidget(), image) > 200;
    });
    EXPECT_GT(highlightPixels(h.window, shown()->viewerWidget(), first), 200);
    shown()->findChild<QToolButton*>(QStringLiteral("reader.nextResult"))->click();
    ASSERT_TRUE(waitUntil([&] { return shown()->matchCounter()->text() == QStringLiteral("2/3"); }));
    // With one hit per page, the second hit lies on page 2, so stepping to it must also turn the
    // page.
    ASSERT_TRUE(waitUntil([&] { return shown()->reader().currentPageNumber() == 2; }));
    capture(h.window, QStringLiteral("reader-search-second.png"), [&](const QImage& image) {
        return highlightPixels(h.window, shown()->viewerWidget(), image) > 200;
    });
    shown()->clearSearch();

    // Split the report after page 1: two new library documents, neither opened.
    bool splitDone = false;
    // Started without waiting for its end, because the split needs an answer to the dialog that
    // the lines below give. The lambda takes parameters instead of captures: parameters are kept
    // in the coroutine's frame, while captures would die with the temporary lambda at the end of
    // this statement.
    [](ReaderDocumentPage* on, bool* done) -> QCoro::Task<void> {
        auto splitting = on->_splitPdf();
        co_await splitting;
        *done = true;
    }(shown(), &splitDone);
    ReaderDialog* split = dialogNamed(QStringLiteral("reader-split-dialog"));
    ASSERT_NE(split, nullptr);
    split->findChild<QLineEdit*>(QStringLiteral("reader-split-field"))->setText(QStringLiteral("1"));
    capture(h.window, QStringLiteral("reader-split-dialog.png"), drawn(h.window, shown()->toolbar()));
    split->findChild<QPushButton*>(QStringLiteral("reader.createTwoCopies"))->click();
    // A longer limit than the default, as the flag is set only after the whole split has finished.
    ASSERT_TRUE(waitUntil([&] { return splitDone; }, 60000));
    QStringList names;
    for (const LibraryDocument& document : library.documents()) names << document.name();
    // These two checks also guard the loop below, which compares page counts only for names it
    // finds and would pass silently if a part were absent. Three pages split after page 1 give 1
    // and 2.
    EXPECT_TRUE(names.contains(QStringLiteral("Informe trimestral-parte-1.pdf")));
    EXPECT_TRUE(names.contains(QStringLiteral("Informe trimestral-parte-2.pdf")));
    PdfPageOperations operations;
    for (const LibraryDocument& document : library.documents()) {
        if (document.name() == QStringLiteral("Informe trimestral-parte-1.pdf")) {
            EXPECT_EQ(runTask(operations.pageCount(library.documentPath(document))), 1);
        }
        if (document.name() == QStringLiteral("Informe trimestral-parte-2.pdf")) {
            EXPECT_EQ(runTask(operations.pageCount(library.documentPath(document))), 2);
        }
    }
    EXPECT_EQ(workspace->tabIds().size(), 3);

    // Rotate the current page: a pending draft, shown with its banner and name.
    runTask(shown()->_rotateCurrentPage());
    ASSERT_TRUE(shown()->state().pendingDraft);
    ASSERT_TRUE(waitUntil([&] { return shown()->reader().isLoaded(); }));
    capture(h.window, QStringLiteral("reader-rotated-draft.png"), drawn(h.window, shown()->unsavedBanner()));
    // The report's tab is the last one because it was closed and then reopened behind the other
    // two.
    EXPECT_EQ(workspace->tabButtons().last()->name(), QStringLiteral("Informe trimestral-girado.pdf"));

    // The toolbar and rail at the three widths.
    for (int width : {559, 560, 900}) {
        h.window.resize(width, 720);
        // An X server handles a resize asynchronously, so the layout is checked only once the page
        // has really reached the new width.
        ASSERT_TRUE(waitUntil([&] { return shown()->width() == width; }));
        EXPECT_EQ(!shown()->toolRail()->isHidden(), width >= 560);
        if (width >= 560) {
            EXPECT_EQ(shown()->toolRail()->width(), width >= 900 ? 144 : 116);
        }
        capture(h.window, QStringLiteral("reader-toolbar-%1.png").arg(width), drawn(h.window, shown()->toolbar()));
    }
    h.window.resize(1280, 720);

    // Closing the window asks about the draft; cancelling keeps the program open.
    const QString draft = *shown()->state().pendingDraft;
    // close() has to return while the question is still open, as the answer comes from the lines
    // below.
    h.window.close();
    ReaderDialog* question = dialogNamed(QStringLiteral("reader-pending-decision"));
    ASSERT_NE(question, nullptr);
    capture(h.window, QStringLiteral("reader-quit-question.png"), drawn(h.window, shown()->toolbar()));
    question->findChild<QPushButton*>(QStringLiteral("reader.cancel"))->click();
    testing::drainEvents();
    // That nothing happens cannot be awaited as a condition, so a fixed pause gives a late close
    // time to show itself before the checks.
    QTest::qWait(200);
    EXPECT_TRUE(h.window.isVisible());
    EXPECT_EQ(navigator.current(), workspace.data());
    EXPECT_TRUE(QFileInfo::exists(draft));

    // Discarding lets the program leave the reader (and the window close).
    h.window.close();
    question = dialogNamed(QStringLiteral("reader-pending-decision"));
    ASSERT_NE(question, nullptr);
    question->findChild<QPushButton*>(QStringLiteral("reader.discardChanges"))->click();
    ASSERT_TRUE(waitUntil([&] { return !h.window.isVisible(); }));
    // Waited for separately from the window, so the test does not depend on the file being removed
    // before the window hides.
    ASSERT_TRUE(waitUntil([&] { return !QFileInfo::exists(draft); }));
}

}  // namespace
}  // namespace quorvel
