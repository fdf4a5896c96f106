/*
 * Checks that new highlights, notes and ink signatures are written into a copy of a PDF at the
 * right place, and that bad input leaves no file behind. The tests build a source with the markup
 * fixtures, run the writer on it, and then read the copy back through the annotation manager, its
 * raw bytes or a rendered image. Mark coordinates count from the page's crop box when the last
 * create argument is true and from the page's own origin when it is false.
 */
#include <QDir>
#include <QFileInfo>
#include <QTemporaryDir>
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "app/core/errors.h"
#include "app/pdf/annotation_manager.h"
#include "app/pdf/annotation_writer.h"
#include "tests/app/pdf/markup_fixtures.h"
#include "tests/app/test_support.h"

namespace quorvel {
namespace {

using testing::runTask;

class AnnotationWriterTest : public ::testing::Test {
protected:
    QString create(PdfAnnotationWriter::CreateCopyArguments arguments) {
        auto task = PdfAnnotationWriter().createCopy(std::move(arguments));
        return runTask(std::move(task));
    }
    QList<PdfAnnotationInfo> marksOf(const QString& path) {
        auto task = PdfAnnotationManager().list(path);
        return runTask(std::move(task));
    }
    // The argument name of the failure, or its message for other kinds.
    QString refusalOf(PdfAnnotationWriter::CreateCopyArguments arguments) {
        // ArgumentError is an AppError too, so its handler has to come first; otherwise the
        // argument's name would never be returned.
        try {
            create(std::move(arguments));
        } catch (const ArgumentError& error) {
            return error.name();
        } catch (const AppError& error) {
            return error.message();
        }
        // Reached only when the copy was made. No expected refusal is empty, so an accepted bad
        // mark shows up as a mismatch.
        return {};
    }
    // Page 1's crop box starts at (50, 60), away from the page origin, so a missing or doubled
    // offset changes the coordinates there.
    QString twoPages() {
        return markupfix::write(dir, QStringLiteral("two.pdf"),
                                markupfix::document({markupfix::page(), markupfix::page().withCropBox("50 60 600 780")}));
    }

    QTemporaryDir dir;
};

TEST_F(AnnotationWriterTest, WritesEveryMarkInOneUpdateAtTheRightPlace) {
    const QString source = twoPages();
    // Neither folder exists yet, so the writer has to create them both.
    const QString output = dir.filePath(QStringLiteral("nested/folder/marked.pdf"));
    const QList<PdfAnnotationMark> marks = {
        PdfHighlightMark{0, {PdfRect{100, 700, 200, 712}, PdfRect{100, 686, 150, 698}}, QStringLiteral("buscado")},
        PdfNoteMark{1, 10, 10, QStringLiteral("  nota con blancos ")},
        PdfVisualSignatureMark{1, {{PdfPoint{100, 100}}, {PdfPoint{120, 100}, PdfPoint{140, 110}}}},
    };
    EXPECT_EQ(create({source, output, marks, true}), output);
    markupfix::expectQpdfClean(output);
    // One incremental update on top of the source.
    const QByteArray bytes = markupfix::readAll(output);
    EXPECT_TRUE(bytes.startsWith(markupfix::readAll(source)));
    // One end marker belongs to the source and one to the appended update. A third would mean that
    // the marks were written in separate updates.
    EXPECT_EQ(bytes.count("%%EOF"), 2);

    const QList<PdfAnnotationInfo> found = marksOf(output);
    // Three marks come back for two highlight rectangles, a note and a two-stroke signature: the
    // rectangles share one annotation, and so do the strokes. The highlight's /Rect is the union
    // of its rectangles, from the lower bottom, 686, to the higher top, 712.
    ASSERT_EQ(found.size(), 3);
    EXPECT_EQ(found[0].subtype, QStringLiteral("Highlight"));
    EXPECT_EQ(found[0].contents, QStringLiteral("buscado"));
    // Page 0's crop box is its media box: offset or not, the rectangles stay.
    EXPECT_EQ(found[0].rect, (PdfRect{100, 686, 200, 712}));
    // The note's point (10, 10) from a crop box at (50, 60) is (60, 70) in page space.
    EXPECT_EQ(found[1].subtype, QStringLiteral("Text"));
    EXPECT_EQ(found[1].pageIndex, 1);
    // The icon is 20 by 20 with its top-left corner on the point, so (60, 70) gives 60 to 80
    // across and 50 to 70 up.
    EXPECT_EQ(found[1].rect, (PdfRect{60, 50, 80, 70}));
    EXPECT_EQ(found[1].contents, QStringLiteral("  nota con blancos "));
    EXPECT_EQ(found[2].subtype, QStringLiteral("Ink"));
    // The stroke points run from x 100 to 140, which the crop offset of 50 turns into 150 to 190.
    // The bounds are one-sided because the rectangle may be wider than the points.
    EXPECT_LE(found[2].rect.left, 150);
    EXPECT_GE(found[2].rect.right, 190);
}

TEST_F(AnnotationWriterTest, SearchHighlightsStayExactlyWhereTheirRectanglesSay) {
    const QString source = twoPages();
    const QString output = dir.filePath(QStringLiteral("highlight.pdf"));
    auto task = PdfAnnotationWriter().addHighlight(source, output, 1, {PdfRect{100, 700, 200, 712}}, QStringLiteral("x"));
    runTask(std::move(task));
    // The rectangle is already in page space. Adding the crop offset by mistake would give (150,
    // 760, 250, 772).
    EXPECT_EQ(marksOf(output).at(0).rect, (PdfRect{100, 700, 200, 712}));
    // A single-point stroke is a stroke.
    auto ink = PdfAnnotationWriter().addInk(source, dir.filePath(QStringLiteral("dot.pdf")), 0, {{PdfPoint{5, 5}}});
    EXPECT_NO_THROW(runTask(std::move(ink)));
}

TEST_F(AnnotationWriterTest, NotesHangDownAndRightOfTheirPointAsDisplayed) {
    for (const int rotation : {0, 90, 180, 270}) {
        SCOPED_TRACE(rotation);
        const QString source = markupfix::write(
            dir, QStringLiteral("turned-%1.pdf").arg(rotation),
            markupfix::document({markupfix::page().withMediaBox("0 0 595 842").withCropBox("36 36 559 806").withRotate(rotation)}));
        // The frame has the unrotated crop box size: 559 - 36 = 523 wide and 806 - 36 = 770 high.
        const PdfPageFrame frame(523, 770, rotation);
        // The user drops the note 200 points in from the displayed left, 300 up.
        const PdfPoint point = frame.toPage(PdfPoint{200, 300});
        const QString output = dir.filePath(QStringLiteral("note-%1.pdf").arg(rotation));
        auto task = PdfAnnotationWriter().addNote(source, output, 0, QStringLiteral("aquí"), point.x, point.y);
        runTask(std::move(task));
        markupfix::expectQpdfClean(output);
        const QImage shown = markupfix::renderInViewer(output);
        // The note should cover 200 to 220 across and 280 to 300 up from the bottom. This check
        // uses that square shrunk by 1 on each side and the next one uses it grown by 1, so the
        // edge itself decides neither.
        EXPECT_GT(markupfix::inkIn(shown, QRectF(201, 281, 18, 18)), 0.3);
        EXPECT_LT(markupfix::inkOutside(shown, QRectF(199, 279, 22, 22)), 5);
    }
}

TEST_F(AnnotationWriterTest, RefusesBadMarksAndWritesNothingThen) {
    const QString source = twoPages();
    const QString output = dir.filePath(QStringLiteral("out.pdf"));
    const double inf = std::numeric_limits<double>::infinity();
    // A valid mark for the cases where something else is wrong, so that the refusal can't come
    // from the mark.
    const PdfNoteMark good{0, 10, 10, QStringLiteral("ok")};
    struct Case {
        const char* what;
        PdfAnnotationWriter::CreateCopyArguments arguments;
        QString refusal;
    };
    // Mark errors are expected by argument name, file errors by message. Values such as 1e300,
    // -1e200 and 3e38 are finite, so a check for infinity and NaN alone would let them through; a
    // limit on size has to catch them.
    const Case cases[] = {
        {"no marks", {source, output, {}, true}, QStringLiteral("marks")},
        {"missing source", {dir.filePath(QStringLiteral("none.pdf")), output, {good}, true},
         QStringLiteral("PDF source not found")},
        {"a folder as source", {dir.path(), output, {good}, true}, QStringLiteral("PDF source not found")},
        {"existing output", {source, source, {good}, true}, QStringLiteral("Output already exists; choose a new path")},
        {"a folder as output", {source, dir.path(), {good}, true}, QStringLiteral("Output already exists; choose a new path")},
        {"page equal to the count", {source, output, {PdfNoteMark{2, 10, 10, QStringLiteral("ok")}}, true},
         QStringLiteral("pageIndex")},
        {"zero-width quad", {source, output, {PdfHighlightMark{0, {PdfRect{10, 10, 10, 20}}, {}}}, false},
         QStringLiteral("quads")},
        {"infinite quad", {source, output, {PdfHighlightMark{0, {PdfRect{10, 10, inf, 20}}, {}}}, false},
         QStringLiteral("quads")},
        // Finite numbers far off the page would be written as digits no reader takes back.
        {"huge quad", {source, output, {PdfHighlightMark{0, {PdfRect{0, 0, 1e300, 10}}, {}}}, false},
         QStringLiteral("quads")},
        {"quad a page width beyond reach", {source, output, {PdfHighlightMark{0, {PdfRect{-20000, 0, 10, 10}}, {}}}, false},
         QStringLiteral("quads")},
        {"no quads", {source, output, {PdfHighlightMark{0, {}, {}}}, false}, QStringLiteral("quads")},
        {"blank note", {source, output, {PdfNoteMark{0, 10, 10, QStringLiteral(" \t")}}, true}, QStringLiteral("note")},
        {"note not finite", {source, output, {PdfNoteMark{0, std::nan(""), 10, QStringLiteral("x")}}, true},
         QStringLiteral("note")},
        {"note far off the page", {source, output, {PdfNoteMark{0, 10, -1e200, QStringLiteral("x")}}, true},
         QStringLiteral("note")},
        {"no strokes", {source, output, {PdfVisualSignatureMark{0, {}}}, true}, QStringLiteral("signature")},
        {"an empty stroke", {source, output, {PdfVisualSignatureMark{0, {{PdfPoint{1, 1}}, {}}}}, true},
         QStringLiteral("signature")},
        {"a point not finite", {source, output, {PdfVisualSignatureMark{0, {{PdfPoint{1, inf}}}}}, true},
         QStringLiteral("signature")},
        {"a point far off the page", {source, output, {PdfVisualSignatureMark{0, {{PdfPoint{1, 1}, PdfPoint{3e38, 1}}}}}, true},
         QStringLiteral("signature")},
        // The first mark is fine; the second stops the whole copy.
        {"second mark bad", {source, output, {good, PdfNoteMark{1, 10, 10, QString()}}, true}, QStringLiteral("note")},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(refusalOf(c.arguments), c.refusal);
        // Checked after each case, because a file left by one would make the next fail with the
        // existing-output message instead of its own.
        EXPECT_FALSE(QFileInfo::exists(output));
    }
    // Nothing half-written is left beside the output either.
    EXPECT_EQ(QDir(dir.path()).entryList(QDir::Files).size(), 1);
}

TEST_F(AnnotationWriterTest, AnnotatesSignedDocumentsLikeAnyOther) {
    const QString signedPdf = markupfix::write(
        dir, QStringLiteral("signed.pdf"),
        markupfix::document({markupfix::page()}, markupfix::signedFieldObjects(), markupfix::kSignedForm));
    const QString output = dir.filePath(QStringLiteral("signed-note.pdf"));
    auto task = PdfAnnotationWriter().addNote(signedPdf, output, 0, QStringLiteral("visto"), 100, 100);
    runTask(std::move(task));
    // A signature covers the bytes of the file as signed, so the note must be appended after them;
    // rewriting any of them would break the signature.
    EXPECT_TRUE(markupfix::readAll(output).startsWith(markupfix::readAll(signedPdf)));
}

}  // namespace
}  // namespace quorvel
