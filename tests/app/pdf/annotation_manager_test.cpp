/*
 * Checks listing, moving, removing and re-wording PDF annotations by running the manager on a
 * small two-page document. The fixture writes that document into a temporary folder before each
 * test, and its helpers run one manager task to its result. Edits read the source and write to a
 * new path, so they all start from the same nine marks, and the outcome is read back through
 * list(). Edits address a mark by page and by position on that page, both from zero, while list()
 * returns one flat sequence in page order.
 */
#include <QFileInfo>
#include <QTemporaryDir>
#include <gtest/gtest.h>

#include <limits>

#include "app/core/errors.h"
#include "app/pdf/annotation_manager.h"
#include "tests/app/pdf/markup_fixtures.h"
#include "tests/app/test_support.h"

namespace quorvel {
namespace {

using testing::runTask;

// The rectangle is left, bottom, right, top in page space. The flags go out as the raw /F bit
// field: 0x40 is read-only, 0x80 locked and 0x200 locked contents, while 4 (print) restricts
// nothing here. The extra text lands inside the dictionary, so it must be valid key and value
// syntax.
std::string annotation(const std::string& subtype, const std::string& rect, int flags, const std::string& more = "") {
    return "<< /Type /Annot /Subtype /" + subtype + " /Rect [" + rect + "] /F " + std::to_string(flags) + " " + more +
           " >>";
}

// Page 0 holds one annotation of each case; page 1, cropped at (36, 36), a note
// and an ink mark with its point list.
pdf::Bytes markedDocument() {
    // Object 999 is listed but never defined, and 106 is an array, so neither takes an index. The
    // ink mark 107 is ninth in the /Annots array yet gets index 6, right after the stamp's 5.
    return markupfix::document(
        {markupfix::page().withAnnots("[100 0 R 101 0 R 102 0 R 103 0 R 104 0 R 105 0 R 106 0 R 999 0 R 107 0 R]"),
         markupfix::page().withCropBox("36 36 576 756").withAnnots("[110 0 R 111 0 R]")},
        {
            {100, annotation("Highlight", "100 700 200 712", 4,
                             "/QuadPoints [100 712 200 712 100 700 200 700] /Contents (hallado)")},
            {101, annotation("Highlight", "100 600 200 612", 0x80)},
            {102, annotation("Text", "300 500 320 520", 0x80, "/Contents (bloqueada)")},
            {103, annotation("Text", "300 400 320 420", 0x200, "/Contents (fija)")},
            {104, annotation("Text", "300 300 320 320", 0x40)},
            {105, annotation("Stamp", "10 10 50 50", 0)},
            {106, "[1 2 3]"},  // resolves to no dictionary: no position
            {107, annotation("Ink", "400 100 500 150", 4, "/InkList [[400 100 500 150]]")},
            {110, annotation("Text", "100 100 120 120", 0, "/Contents (nota)")},
            {111, annotation("Ink", "200 200 300 250", 0, "/InkList [[200 200 300 250]]")},
        });
}

class AnnotationManagerTest : public ::testing::Test {
protected:
    void SetUp() override { source = markupfix::write(dir, QStringLiteral("marked.pdf"), markedDocument()); }
    QList<PdfAnnotationInfo> list(const QString& path) {
        auto task = PdfAnnotationManager().list(path);
        return runTask(std::move(task));
    }
    // The coordinates are the new top-left corner of the mark's rectangle. With the offset they
    // count from the crop box's lower-left corner, without it from the page's own origin.
    QString move(int page, int index, double x, double y, const QString& output, bool offset = true) {
        auto task = PdfAnnotationManager().move({source, output, page, index, x, y, offset});
        return runTask(std::move(task));
    }
    // The index refers to the untouched source, not to the result of an earlier edit.
    QString remove(int page, int index, const QString& output) {
        auto task = PdfAnnotationManager().remove(source, output, page, index);
        return runTask(std::move(task));
    }
    QString updateNote(int page, int index, const QString& text, const QString& output) {
        auto task = PdfAnnotationManager().updateNote(source, output, page, index, text);
        return runTask(std::move(task));
    }
    // Names must differ within a test, because the manager refuses an output path that already
    // exists.
    QString out(const QString& name) { return dir.filePath(name); }

    QTemporaryDir dir;
    QString source;
};

TEST_F(AnnotationManagerTest, ListsEveryAnnotationWithWhatMayBeDoneToIt) {
    const QList<PdfAnnotationInfo> marks = list(source);
    struct Expected {
        int page, index;
        const char* subtype;
        bool supported, canRemove, canEditNote;
    };
    // Locked bars removal but leaves a note's text editable; locked contents does the reverse;
    // read-only bars both. The stamp has no flags set, so its refusals come from the subtype
    // alone.
    const Expected expected[] = {
        {0, 0, "Highlight", true, true, false},  {0, 1, "Highlight", true, false, false},
        {0, 2, "Text", true, false, true},       {0, 3, "Text", true, true, false},
        {0, 4, "Text", true, false, false},      {0, 5, "Stamp", false, false, false},
        {0, 6, "Ink", true, true, false},        {1, 0, "Text", true, true, true},
        {1, 1, "Ink", true, true, false},
    };
    // Stops the test on a wrong count, since the loop below would otherwise index past the end of
    // the list.
    ASSERT_EQ(marks.size(), static_cast<qsizetype>(std::size(expected)));
    for (std::size_t i = 0; i < std::size(expected); ++i) {
        SCOPED_TRACE(i);
        const PdfAnnotationInfo& info = marks[static_cast<qsizetype>(i)];
        EXPECT_EQ(info.pageIndex, expected[i].page);
        EXPECT_EQ(info.annotationIndex, expected[i].index);
        EXPECT_EQ(info.subtype, QString::fromLatin1(expected[i].subtype));
        EXPECT_EQ(info.isSupported(), expected[i].supported);
        EXPECT_EQ(info.canRemove(), expected[i].canRemove);
        EXPECT_EQ(info.canEditNote(), expected[i].canEditNote);
    }
    EXPECT_EQ(marks[0].contents, QStringLiteral("hallado"));
    EXPECT_EQ(marks[0].rect, (PdfRect{100, 700, 200, 712}));
    // Object 101 has no /Contents entry, which shows as an absent value.
    EXPECT_FALSE(marks[1].contents);
    EXPECT_TRUE(marks[1].locked);
    EXPECT_TRUE(marks[3].lockedContents);
    EXPECT_TRUE(marks[4].readOnly);
}

TEST_F(AnnotationManagerTest, MovesMarksToATapOnACroppedPageWithTheirPoints) {
    // A tap-relative top-left corner (64, 164) on a page cropped at (36, 36) is
    // (100, 200) in page space.
    const QString moved = move(1, 1, 64, 164, out(QStringLiteral("moved.pdf")));
    markupfix::expectQpdfClean(moved);
    const QList<PdfAnnotationInfo> after = list(moved);
    EXPECT_EQ(after[8].rect, (PdfRect{100, 150, 200, 200}));
    // Everything else is where it was.
    QList<PdfAnnotationInfo> before = list(source);
    // Copying over the one rectangle that should differ lets a single comparison cover the other
    // marks as well as this mark's remaining fields.
    before[8].rect = after[8].rect;
    EXPECT_EQ(after, before);
    // The ink's points went along.
    const QJsonArray ink = markupfix::qpdfObject(moved, 111).value(QStringLiteral("/InkList")).toArray();
    // /InkList is a list of strokes, hence the nested array. The rectangle went from (200, 200) to
    // (100, 150) at its lower-left corner, so each x drops by 100 and each y by 50.
    QJsonArray expectedInk;
    expectedInk.append(QJsonArray{100, 150, 200, 200});
    EXPECT_EQ(ink, expectedInk);

    // Page space when asked.
    const QString pageSpace = move(1, 0, 100, 300, out(QStringLiteral("page-space.pdf")), false);
    // Page 0 fills positions 0 to 6, so the first mark of page 1 is at 7. The note is 20 high, so
    // a top of 300 puts its bottom at 280.
    EXPECT_EQ(list(pageSpace)[7].rect, (PdfRect{100, 280, 120, 300}));
}

TEST_F(AnnotationManagerTest, KeepsMovedMarksInsideTheCropBox) {
    // The ink on page 1 is 100 wide: its right edge may reach the crop box's right
    // edge (576, or 540 from its corner) but not go 0.01 beyond.
    EXPECT_NO_THROW(move(1, 1, 440, 500, out(QStringLiteral("edge.pdf"))));
    try {
        move(1, 1, 440.01, 500, out(QStringLiteral("beyond.pdf")));
        ADD_FAILURE() << "moved outside the crop box";
    } catch (const RangeError& error) {
        EXPECT_EQ(error.message(), QStringLiteral("Annotation must stay inside the page crop box"));
    }
    // -0.01 from the corner is 35.99 in page space, just left of the crop box's 36.
    EXPECT_THROW(move(1, 1, -0.01, 500, out(QStringLiteral("left.pdf"))), RangeError);
    // The given y is the top edge and the ink is 50 high: 49.99 + 36 - 50 = 35.99, just under the
    // crop box's bottom.
    EXPECT_THROW(move(1, 1, 10, 49.99, out(QStringLiteral("low.pdf"))), RangeError);
    EXPECT_FALSE(QFileInfo::exists(out(QStringLiteral("beyond.pdf"))));
    try {
        // A coordinate that isn't finite is an ArgumentError, a different kind of failure from a
        // finite one outside the box.
        move(1, 1, std::numeric_limits<double>::infinity(), 10, out(QStringLiteral("inf.pdf")));
        ADD_FAILURE() << "moved to infinity";
    } catch (const ArgumentError& error) {
        EXPECT_EQ(error.message(), QStringLiteral("x and y must be finite PDF coordinates"));
    }
}

TEST_F(AnnotationManagerTest, RemovesAndReWordsOnlyWhatItMay) {
    const QString removed = remove(0, 0, out(QStringLiteral("removed.pdf")));
    markupfix::expectQpdfClean(removed);
    const QList<PdfAnnotationInfo> left = list(removed);
    ASSERT_EQ(left.size(), 8);
    // With the first highlight gone, the mark that had index 1 moves up to 0, so indices taken
    // before a removal no longer fit the new file.
    EXPECT_EQ(left[0].rect, (PdfRect{100, 600, 200, 612}));

    const QString reworded = updateNote(1, 0, QStringLiteral("  nueva nota "), out(QStringLiteral("note.pdf")));
    // Blanks around the text are kept as typed; only a text made of nothing but blanks is refused.
    EXPECT_EQ(list(reworded)[7].contents, QStringLiteral("  nueva nota "));
    // A locked note may still be re-worded; one with locked contents may not.
    EXPECT_NO_THROW(updateNote(0, 2, QStringLiteral("otra"), out(QStringLiteral("locked-note.pdf"))));

    // An empty result means nothing was thrown. Each expected message below has text, so a case
    // that wrongly goes through fails the comparison.
    const auto refusal = [](const std::function<void()>& run) -> QString {
        try {
            run();
        } catch (const AppError& error) {
            return error.message();
        }
        return {};
    };
    const QString output = out(QStringLiteral("refused.pdf"));
    struct Case {
        const char* what;
        std::function<void()> run;
        QString message;
    };
    // Each case breaks one rule and is otherwise valid, so the message shows which check refused
    // it. Page 0 has seven marks, which makes 7 the first index beyond, and 2 is the first page
    // beyond.
    const Case cases[] = {
        {"locked highlight moved", [&] { move(0, 1, 100, 700, output, false); },
         QStringLiteral("This annotation is locked for move")},
        {"locked highlight removed", [&] { remove(0, 1, output); }, QStringLiteral("This annotation is locked for remove")},
        {"contents locked", [&] { updateNote(0, 3, QStringLiteral("x"), output); },
         QStringLiteral("This annotation is locked for edit contents")},
        {"read-only note removed", [&] { remove(0, 4, output); }, QStringLiteral("This annotation is locked for remove")},
        {"read-only note re-worded", [&] { updateNote(0, 4, QStringLiteral("x"), output); },
         QStringLiteral("This annotation is locked for edit contents")},
        {"stamp removed", [&] { remove(0, 5, output); }, QStringLiteral("Cannot remove Stamp annotations")},
        {"highlight re-worded", [&] { updateNote(0, 0, QStringLiteral("x"), output); },
         QStringLiteral("Only Text notes can change their contents")},
        {"blank note text", [&] { updateNote(0, 2, QStringLiteral("   "), output); }, QStringLiteral("must not be empty")},
        {"annotation index beyond", [&] { remove(0, 7, output); }, QStringLiteral("Not in inclusive range 0..6")},
        {"page index beyond", [&] { remove(2, 0, output); }, QStringLiteral("Not in inclusive range 0..1")},
        {"blank output", [&] { remove(0, 0, QStringLiteral("  ")); }, QStringLiteral("must not be empty")},
        {"existing output", [&] { remove(0, 0, source); }, QStringLiteral("Output already exists; choose a new path")},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(refusal(c.run), c.message);
        EXPECT_FALSE(QFileInfo::exists(output));
    }
    // A note text of blanks is refused before the source is read.
    auto blank = PdfAnnotationManager().updateNote(dir.filePath(QStringLiteral("missing.pdf")), output, 0, 0,
                                                   QStringLiteral(" "));
    EXPECT_THROW(runTask(std::move(blank)), ArgumentError);
}

}  // namespace
}  // namespace quorvel
