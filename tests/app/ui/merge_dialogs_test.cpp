// The two merge dialogs driven offscreen: choosing and ordering whole documents, and
// choosing pages by typed lists (with the texts of each typing mistake), page counts
// read from real files, and what each dialog answers.
#include <gtest/gtest.h>

#include <QCheckBox>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>
#include <QToolButton>

#include "../pdf/pdf_fixtures.h"
#include "../test_support.h"
#include "app/backend/coroutine_waiter.h"
#include "app/data/library_document.h"
#include "app/ui/library/merge_dialog.h"
#include "app/ui/library/page_merge_dialog.h"

namespace quorvel {
namespace {

using testing::drainEvents;
using testing::runTask;
using testing::waitUntil;

// Saves the dialog for people to look at when $QUORVEL_SCREENSHOT_DIR is set.
void screenshot(QWidget& dialog, const QString& name) {
    // The folder has to exist already, since it is not created here. If it does not, saving fails
    // and the calling test fails with it.
    const QString folder = qEnvironmentVariable("QUORVEL_SCREENSHOT_DIR");
    if (folder.isEmpty()) return;
    // Pending layout and repainting run first, so the picture shows the state the test has just
    // set.
    drainEvents();
    EXPECT_TRUE(dialog.grab().save(folder + QLatin1Char('/') + name + QStringLiteral(".png")));
}

// The id is passed for the first two arguments, and both dates are the same moment. The tests tell
// documents apart by id and shown name.
LibraryDocument document(const QString& id, const QString& name) {
    const DateTime now = DateTime::now();
    return LibraryDocument(id, id, name, now, now);
}

// Gives one entry for each document in the order of the list passed in, not in the order of
// choice. A document that is not chosen has no position label and gives an empty string.
QStringList positions(MergeDialog& dialog, const QList<LibraryDocument>& documents) {
    QStringList shown;
    for (const LibraryDocument& d : documents) {
        QWidget* row = dialog.findChild<QWidget*>(QStringLiteral("home.mergeCandidate.") + d.id());
        QLabel* position = row ? row->findChild<QLabel*>(QStringLiteral("home.mergePosition")) : nullptr;
        shown << (position ? position->text() : QString());
    }
    return shown;
}

QStringList ids(const QList<LibraryDocument>& documents) {
    QStringList result;
    for (const LibraryDocument& d : documents) result << d.id();
    return result;
}

void check(MergeDialog& dialog, const QString& id, bool on) {
    QWidget* row = dialog.findChild<QWidget*>(QStringLiteral("home.mergeCandidate.") + id);
    ASSERT_NE(row, nullptr);
    auto* box = row->findChild<QCheckBox*>();
    // The click toggles the box, so it must start in the opposite state; otherwise asking for "on"
    // would switch it off. The row is looked up again on each call, so no pointer from before an
    // update is used.
    ASSERT_EQ(box->isChecked(), !on);
    box->click();
    drainEvents();
}

TEST(MergeDialog, NumbersTheChosenDocumentsInChoiceOrderAndAnswersTheNameAsTyped) {
    QWidget host;
    host.resize(900, 700);
    const QList<LibraryDocument> documents{document("a", "Alfa.pdf"), document("b", "Beta.pdf"),
                                           document("c", "Gamma.pdf")};
    // The dialog opens while the answer is still pending. The task is kept in `asking` and read at
    // the end, once a button has closed the dialog.
    auto asking = askMergeRequest(&host, documents);
    drainEvents();
    auto* dialog = host.findChild<MergeDialog*>();
    ASSERT_NE(dialog, nullptr);
    EXPECT_EQ(dialog->nameField()->text(), QStringLiteral("PDF unido.pdf"));
    EXPECT_NE(dialog->findChild<QLabel*>(QStringLiteral("home.mergeNoneSelected")), nullptr);
    EXPECT_FALSE(dialog->submitButton()->isEnabled());

    // Gamma is chosen first on purpose, so that the order of choice differs from the order of the
    // list.
    check(*dialog, "c", true);
    EXPECT_FALSE(dialog->submitButton()->isEnabled()) << "two documents at least";
    check(*dialog, "a", true);
    EXPECT_TRUE(dialog->submitButton()->isEnabled());
    check(*dialog, "b", true);
    // The boxes were checked in the order c, a, b. Read in list order that makes Alfa second, Beta
    // third and Gamma first.
    EXPECT_EQ(positions(*dialog, documents),
              (QStringList{"Posición 2", "Posición 3", "Posición 1"}));
    EXPECT_EQ(dialog->findChild<QLabel*>(QStringLiteral("home.mergeOrder"))->text(),
              QStringLiteral("Orden de unión (3 seleccionados)"));
    // Unchecking the first chosen renumbers the others.
    check(*dialog, "c", false);
    EXPECT_EQ(positions(*dialog, documents), (QStringList{"Posición 1", "Posición 2", QString()}));

    // Moving: the first row cannot go up, the last cannot go down.
    QWidget* first = dialog->findChild<QWidget*>(QStringLiteral("home.mergeChosen.0"));
    ASSERT_NE(first, nullptr);
    EXPECT_FALSE(first->findChild<QToolButton*>(QStringLiteral("merge.up"))->isEnabled());
    EXPECT_EQ(first->findChild<QToolButton*>(QStringLiteral("merge.down"))->toolTip(), QStringLiteral("Bajar Alfa.pdf"));
    first->findChild<QToolButton*>(QStringLiteral("merge.down"))->click();
    drainEvents();
    EXPECT_EQ(ids(dialog->chosen()), (QStringList{"b", "a"}));
    // Both moves lie outside the two entries: index 1 has nothing below it and index -1 is no
    // entry. They are ignored and the order stays b, a.
    dialog->_move(1, 1);
    dialog->_move(-1, 1);
    EXPECT_EQ(ids(dialog->chosen()), (QStringList{"b", "a"}));

    // A blank name keeps the merge off, also from Enter.
    dialog->nameField()->setText(QStringLiteral("   "));
    EXPECT_FALSE(dialog->submitButton()->isEnabled());
    // Enter takes a different way in than the button, so a disabled button alone would not stop
    // it. The dialog must still be open afterwards.
    QTest::keyClick(dialog->nameField(), Qt::Key_Return);
    drainEvents();
    EXPECT_TRUE(dialog->isVisible());

    dialog->nameField()->setText(QStringLiteral("  Informe final  "));
    ASSERT_TRUE(dialog->submitButton()->isEnabled());
    screenshot(*dialog, QStringLiteral("merge-documents"));
    dialog->submitButton()->click();
    const std::optional<MergeRequest> request = runTask(std::move(asking));
    ASSERT_TRUE(request.has_value());
    EXPECT_EQ(ids(request->documents), (QStringList{"b", "a"}));
    // The spaces around the name are kept: this dialog answers the text as typed. The page merge
    // dialog trims it, as its own test shows.
    EXPECT_EQ(request->name, QStringLiteral("  Informe final  "));
}

TEST(MergeDialog, CancelAndAClosedParentAnswerNothing) {
    const QList<LibraryDocument> documents{document("a", "A.pdf"), document("b", "B.pdf")};
    {
        QWidget host;
        auto asking = askMergeRequest(&host, documents);
        drainEvents();
        auto* dialog = host.findChild<MergeDialog*>();
        // Two documents are chosen, so the dialog could have been submitted. Cancelling still
        // answers nothing.
        check(*dialog, "a", true);
        check(*dialog, "b", true);
        dialog->cancelButton()->click();
        EXPECT_EQ(runTask(std::move(asking)), std::nullopt);
    }
    auto host = std::make_unique<QWidget>();
    auto asking = askMergeRequest(host.get(), documents);
    drainEvents();
    // Deletes the dialog along with its parent, with no button pressed. The waiting task must
    // still finish, with no value, or its caller would wait for good.
    host.reset();
    EXPECT_EQ(runTask(std::move(asking)), std::nullopt);
}

// Provides real PDF files of 5 and 2 pages and one that cannot be read, together with the path of
// each by document id. The page counts the tests expect come from these files.
class PageMergeDialogTest : public ::testing::Test {
protected:
    void SetUp() override {
        fivePages = testing::writeFixture(dir.filePath("five.pdf"), testing::makePdf(testing::pdfWithPages(5)));
        twoPages = testing::writeFixture(dir.filePath("two.pdf"), testing::makePdf(testing::pdfWithPages(2)));
        QFile broken(dir.filePath("broken.pdf"));
        ASSERT_TRUE(broken.open(QIODevice::WriteOnly));
        // Begins like a PDF but has no content to parse. The file is closed, and its text written
        // out, when `broken` goes out of scope at the end of SetUp, before a dialog reads it.
        broken.write("%PDF-1.4 not really\n");
        paths = {{"five", fivePages}, {"two", twoPages}, {"broken", broken.fileName()}};
        host.resize(1000, 800);
    }
    // Looks the path up by document id; an unknown id gives an empty path. The lambda holds the
    // fixture itself, so it must not outlive the test.
    PageMergeDialog::DocumentPath documentPath() {
        return [this](const LibraryDocument& d) { return paths.value(d.id()); };
    }
    // Types a page list and presses Enter.
    void addPages(PageMergeDialog& dialog, const QString& text) {
        // A rejected list stays in the field, so it is cleared first. Otherwise the next text
        // would be added to the end of the old one.
        dialog.pagesField()->clear();
        QTest::keyClicks(dialog.pagesField(), text);
        QTest::keyClick(dialog.pagesField(), Qt::Key_Return);
        drainEvents();
    }
    QStringList chosenPages(const PageMergeDialog& dialog) {
        QStringList result;
        // Page indices start at 0 and typed pages at 1. Adding one makes the result read as it was
        // typed: index 0 of the first file is "five:1".
        for (const auto& page : dialog.chosen()) result << page.document.id() + ":" + QString::number(page.pageIndex + 1);
        return result;
    }

    QTemporaryDir dir;
    QString fivePages, twoPages;
    QHash<QString, QString> paths;
    QWidget host;
    const LibraryDocument five = document("five", "Cinco.pdf");
    const LibraryDocument two = document("two", "Dos.pdf");
    const LibraryDocument broken = document("broken", "Roto.pdf");
};

TEST_F(PageMergeDialogTest, ShowsTheTextOfEachTypingMistakeAndAddsPagesInTheOrderWritten) {
    // The dialog lives on the stack although it has a parent. It is destroyed before the fixture's
    // host and takes itself off it then, so it is not deleted twice.
    PageMergeDialog dialog({five, two}, documentPath(), &host);
    dialog.show();
    // A small file may be counted before the dialog shows; either way the field waits for the count.
    EXPECT_EQ(dialog.pagesField()->isEnabled(), dialog.sourcePageCount().has_value());
    EXPECT_EQ(dialog.addButton()->isEnabled(), dialog.sourcePageCount().has_value());
    ASSERT_TRUE(waitUntil([&] { return dialog.sourcePageCount().has_value(); }));
    EXPECT_EQ(*dialog.sourcePageCount(), 5);
    EXPECT_EQ(dialog.pageCountLabel()->text(), QStringLiteral("Este PDF tiene 5 páginas."));
    EXPECT_TRUE(dialog.pagesField()->isEnabled());

    struct Mistake {
        QString typed;
        QString shown;
    };
    // Each text is refused for a different reason, and the messages name the real limit, 5. "4-2"
    // and "6" share one message, as both leave the allowed range or its order.
    const Mistake mistakes[] = {
        {"2,2", "La página 2 aparece más de una vez."},
        {"4-2", "Elegí páginas entre 1 y 5, en orden ascendente dentro de cada rango."},
        {"1;3", "Usá números separados por comas, por ejemplo 1,3-5."},
        {"", "Escribí al menos un número de página."},
        {"6", "Elegí páginas entre 1 y 5, en orden ascendente dentro de cada rango."},
    };
    for (const Mistake& m : mistakes) {
        SCOPED_TRACE(m.typed.toStdString());
        addPages(dialog, m.typed);
        EXPECT_TRUE(dialog.pagesError()->isVisibleTo(&dialog));
        EXPECT_EQ(dialog.pagesError()->text(), m.shown);
        // A list is taken whole or not at all: "2,2" does not leave its first page 2 behind.
        EXPECT_TRUE(dialog.chosen().isEmpty());
    }
    // Typing removes the shown error.
    QTest::keyClicks(dialog.pagesField(), "1");
    EXPECT_FALSE(dialog.pagesError()->isVisibleTo(&dialog));

    // Adds pages 1, 2 and 3 in that order and empties the field, ready for the next list.
    addPages(dialog, "1-3");
    EXPECT_TRUE(dialog.pagesField()->text().isEmpty());
    // The spaces are ignored. Page 2 is already chosen and is still added again, because a
    // repeated page is refused inside one typed list but not between two lists.
    addPages(dialog, " 2 ");
    EXPECT_EQ(chosenPages(dialog), (QStringList{"five:1", "five:2", "five:3", "five:2"}));
    EXPECT_EQ(dialog.findChild<QLabel*>(QStringLiteral("merge.finalOrder"))->text(),
              QStringLiteral("Orden final · 4 páginas"));
    // Row 3 is the fourth and last entry. The tooltip counts places in the final order, so it says
    // 4 although the entry holds page 2 of the document.
    QWidget* last = dialog.findChild<QWidget*>(QStringLiteral("merge.chosen.3"));
    ASSERT_NE(last, nullptr);
    EXPECT_EQ(last->findChild<QToolButton*>(QStringLiteral("merge.remove"))->toolTip(), QStringLiteral("Quitar página 4"));
    EXPECT_FALSE(last->findChild<QToolButton*>(QStringLiteral("merge.down"))->isEnabled());
    // The second page 2 changes places with page 3, so 1, 2, 3, 2 becomes 1, 2, 2, 3.
    last->findChild<QToolButton*>(QStringLiteral("merge.up"))->click();
    drainEvents();
    EXPECT_EQ(chosenPages(dialog), (QStringList{"five:1", "five:2", "five:2", "five:3"}));
    dialog.findChild<QWidget*>(QStringLiteral("merge.chosen.0"))->findChild<QToolButton*>(QStringLiteral("merge.remove"))->click();
    drainEvents();
    EXPECT_EQ(chosenPages(dialog), (QStringList{"five:2", "five:2", "five:3"}));

    // Another source: the field and its error go, the chosen pages stay.
    addPages(dialog, "9");
    screenshot(dialog, QStringLiteral("merge-pages"));
    dialog._selectSource(two);
    EXPECT_TRUE(dialog.pagesField()->text().isEmpty());
    EXPECT_FALSE(dialog.pagesError()->isVisibleTo(&dialog));
    // An empty count is not equal to 2, and neither is the earlier 5, so this waits for the count
    // of the new document.
    ASSERT_TRUE(waitUntil([&] { return dialog.sourcePageCount() == 2; }));
    addPages(dialog, "2");
    EXPECT_EQ(chosenPages(dialog), (QStringList{"five:2", "five:2", "five:3", "two:2"}));
}

TEST_F(PageMergeDialogTest, AnswersTheFilesAndIndicesWithTheNameTrimmed) {
    auto asking = askPageMergeRequest(&host, {two, five}, documentPath());
    drainEvents();
    auto* dialog = host.findChild<PageMergeDialog*>();
    ASSERT_NE(dialog, nullptr);
    EXPECT_EQ(dialog->nameField()->text(), QStringLiteral("Páginas unidas.pdf"));
    EXPECT_FALSE(dialog->submitButton()->isEnabled()) << "no page chosen yet";
    // The first document of the list is the source at the start. Here that is the one with 2
    // pages, so no source has to be selected.
    ASSERT_TRUE(waitUntil([&] { return dialog->sourcePageCount() == 2; }));
    // Pages separated by commas may go backwards; only a range has to ascend. The order is kept,
    // so the indices in the answer are 1 and then 0.
    addPages(*dialog, "2,1");
    dialog->nameField()->setText(QStringLiteral("   "));
    EXPECT_FALSE(dialog->submitButton()->isEnabled());
    dialog->nameField()->setText(QStringLiteral("  Resumen.pdf "));
    dialog->submitButton()->click();
    const std::optional<PageMergeRequest> request = runTask(std::move(asking));
    ASSERT_TRUE(request.has_value());
    ASSERT_EQ(request->selections.size(), 2);
    EXPECT_EQ(request->selections[0].path, twoPages);
    EXPECT_EQ(request->selections[0].pageIndex, 1);
    EXPECT_EQ(request->selections[1].pageIndex, 0);
    EXPECT_EQ(request->name, QStringLiteral("Resumen.pdf"));
}

TEST_F(PageMergeDialogTest, AnUnreadableSourceSaysSoAndCountsAreReadOncePerDocument) {
    QStringList counted;
    // Counts as usual but notes the file name first, before the reading can fail. Failed readings
    // are therefore in the list too. `operations` stays alive in the coroutine until the count is
    // back.
    PageMergeDialog dialog({broken, two}, documentPath(), &host, [&counted](QString path) -> QCoro::Task<int> {
        counted << QFileInfo(path).fileName();
        PdfPageOperations operations;
        auto counting = operations.pageCount(path);
        const int count = co_await counting;
        co_return count;
    });
    dialog.show();
    // An unreadable file never gets a page count, so the end of loading is what can be waited for.
    ASSERT_TRUE(waitUntil([&] { return !dialog.isLoading(); }));
    EXPECT_TRUE(dialog.loadError()->isVisibleTo(&dialog));
    EXPECT_EQ(dialog.loadError()->text(), QStringLiteral("No se pudieron leer las páginas de este PDF."));
    EXPECT_FALSE(dialog.pagesField()->isEnabled());
    EXPECT_FALSE(dialog.addButton()->isEnabled());
    dialog._selectSource(two);
    EXPECT_FALSE(dialog.loadError()->isVisibleTo(&dialog));
    ASSERT_TRUE(waitUntil([&] { return dialog.sourcePageCount() == 2; }));
    EXPECT_EQ(dialog.pageCountLabel()->text(), QStringLiteral("Este PDF tiene 2 páginas."));
    dialog._selectSource(broken);
    ASSERT_TRUE(waitUntil([&] { return !dialog.isLoading(); }));
    dialog._selectSource(two);
    // Checked straight after the selection, without running any events. A new reading would still
    // be under way here and show as loading.
    EXPECT_FALSE(dialog.isLoading()) << "a known count is not read again";
    EXPECT_EQ(dialog.sourcePageCount(), 2);
    // The readable file was selected twice and read once. The broken one was read both times, so a
    // failure is not remembered and selecting the document again retries it.
    EXPECT_EQ(counted, (QStringList{"broken.pdf", "two.pdf", "broken.pdf"}));
}

TEST_F(PageMergeDialogTest, ACountArrivingAfterTheDialogClosedIsDropped) {
    QObject context;
    // Holds the count back until wake() is called, so the test decides that it arrives after the
    // dialog is gone.
    CoroutineWaiter gate(&context);
    bool counted = false;
    auto* dialog = new PageMergeDialog({five}, documentPath(), &host, [&](QString) -> QCoro::Task<int> {
        co_await gate.wait();
        counted = true;
        co_return 5;
    });
    EXPECT_TRUE(dialog->isLoading());
    EXPECT_FALSE(dialog->pagesField()->isEnabled()) << "not before the page count is known";
    EXPECT_FALSE(dialog->addButton()->isEnabled());
    delete dialog;
    // The dialog has already been deleted when the count goes on. Waiting for `counted` proves
    // that the coroutine really ran to its end, and draining the events afterwards gives a late
    // answer the chance to reach the missing dialog, which must do nothing.
    gate.wake();
    ASSERT_TRUE(waitUntil([&] { return counted; }));
    drainEvents();
}

}  // namespace
}  // namespace quorvel
