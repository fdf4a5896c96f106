/*
 * Checks extracting, merging, choosing and reordering PDF pages, and the refusals that keep a copy
 * from silently losing document data. Source PDFs are built in memory with a text such as Page 1
 * on each page and written to a temporary folder; results are read back as a list of those texts,
 * which makes order and repeats visible. The refusal tests pin down the order in which the
 * operations look at things: arguments first, then the destination, then the source. Some tests
 * call the underscore-named static helpers directly, to check a single step without writing an
 * output.
 */
#include "app/pdf/pdf_page_operations.h"

#include <QFileInfo>
#include <QTemporaryDir>
#include <cerrno>
#include <functional>
#include <gtest/gtest.h>

#include "app/core/errors.h"
#include "pdf_model/document.h"
#include "tests/app/pdf/pdf_fixtures.h"
#include "tests/app/test_support.h"

namespace quorvel {
namespace {

using testing::entriesOf;
using testing::makePdf;
using testing::pageTexts;
using testing::SmallPdf;
using testing::pdfWithPages;
using testing::runTask;
using testing::writeFixture;

// Expects `call` to throw E whose message() is `message`; returns nothing useful
// beyond the checks `more` makes on the failure.
template <typename E>
void expectFailure(const std::function<void()>& call, const QString& message,
                   const std::function<void(const E&)>& more = {}) {
    // The catch for E comes first, so E and its subclasses get the message check, while other
    // standard exceptions are reported with their text. Either way the failure is recorded and the
    // test goes on. An empty more converts to false and is skipped.
    try {
        call();
        ADD_FAILURE() << "no failure, expected " << message.toStdString();
    } catch (const E& e) {
        EXPECT_EQ(e.message(), message);
        if (more) more(e);
    } catch (const std::exception& e) {
        ADD_FAILURE() << "unexpected failure " << e.what() << ", expected " << message.toStdString();
    }
}

// Adds the argument's name to the check, so a refusal with the right words about the wrong
// argument still fails.
void expectArgument(const std::function<void()>& call, const QString& name, const QString& message) {
    expectFailure<ArgumentError>(call, message, [&](const ArgumentError& e) { EXPECT_EQ(e.name(), name); });
}

// Objects for the document-level data the preflights look for.
const std::vector<testpdf::Object> kOutline = {
    {100, "<< /Type /Outlines /First 101 0 R /Last 101 0 R /Count 1 >>"},
    {101, "<< /Title (Uno) /Parent 100 0 R /Dest [10 0 R /Fit] >>"},
};
// The names tree leads from object 100 to the file entry 101 and on to the stream 102. The outline
// above starts at 100 as well, so a test PDF can take one of the two sets but not both.
const std::vector<testpdf::Object> kEmbeddedFile = {
    {100, "<< /EmbeddedFiles << /Names [(a.txt) 101 0 R] >> >>"},
    {101, "<< /Type /Filespec /F (a.txt) /EF << /F 102 0 R >> >>"},
    {102, testpdf::stream("/Type /EmbeddedFile", "attached")},
};

// gtest makes a new fixture for each test, so each starts with an empty folder, and a listing of
// it shows what the operations left behind.
class PdfPageOperationsTest : public ::testing::Test {
protected:
    QString path(const QString& name) const { return folder_.filePath(name); }
    // Writes a real file, in contrast to path(), which only names one; the tests use path() alone
    // for outputs and for sources meant to be missing.
    QString fixture(const QString& name, const SmallPdf& spec) { return writeFixture(path(name), makePdf(spec)); }

    QTemporaryDir folder_;
    // Being const, it lets the tests call only const methods.
    const PdfPageOperations operations_{};
};

TEST_F(PdfPageOperationsTest, ExtractWritesTheChosenPagesInTheirOrder) {
    const QString source = fixture(QStringLiteral("three.pdf"), pdfWithPages(3));
    // The folder out does not exist yet, so extract has to create it before it can write.
    const QString output = path(QStringLiteral("out/extract.pdf"));
    // Indices count from 0 and their order is the order of the copy: 2, 0 gives Page 3 and then
    // Page 1. The designated initialisers must keep the order in which the argument struct
    // declares its members.
    EXPECT_EQ(runTask(operations_.extract({.outputPath = output, .pageIndices = {2, 0}, .sourcePath = source})), output);
    EXPECT_EQ(pageTexts(output), (QStringList{QStringLiteral("Page 3"), QStringLiteral("Page 1")}));
    EXPECT_EQ(runTask(operations_.pageCount(output)), 2);
}

TEST_F(PdfPageOperationsTest, CallingSideRefusalsComeBeforeAnyFile) {
    const QString missing = path(QStringLiteral("missing.pdf"));
    const QString output = path(QStringLiteral("out.pdf"));
    // Where these calls name a source, it does not exist, so an error about the argument shows
    // that the check ran before the file was looked for. A repeated index and an empty list get
    // the same message.
    expectArgument([&] { runTask(operations_.extract({.outputPath = output, .pageIndices = {0, 0}, .sourcePath = missing})); },
                   QStringLiteral("pageIndices"), QStringLiteral("select one or more distinct pages"));
    expectArgument([&] { runTask(operations_.extract({.outputPath = output, .pageIndices = {}, .sourcePath = missing})); },
                   QStringLiteral("pageIndices"), QStringLiteral("select one or more distinct pages"));
    expectArgument([&] { runTask(operations_.extract({.outputPath = QStringLiteral("  "), .pageIndices = {0}, .sourcePath = missing})); },
                   QStringLiteral("outputPath"), QStringLiteral("must not be empty"));
    expectArgument([&] { runTask(operations_.merge({.outputPath = output, .sourcePaths = {missing}})); },
                   QStringLiteral("sourcePaths"), QStringLiteral("select at least two PDFs"));
    expectArgument([&] { runTask(operations_.mergeSelectedPages({.outputPath = output, .pages = {}})); },
                   QStringLiteral("pages"), QStringLiteral("select at least one page"));
    expectArgument([&] { runTask(operations_.reorder({.outputPath = QString(), .pageOrder = {0}, .sourcePath = missing})); },
                   QStringLiteral("outputPath"), QStringLiteral("must not be empty"));
    // An empty folder at the end shows that no refused call left an output or a temporary file
    // there.
    EXPECT_TRUE(entriesOf(folder_.path()).isEmpty());
}

TEST_F(PdfPageOperationsTest, AnExistingDestinationIsRefusedBeforeTheSourceIsRead) {
    const QString taken = fixture(QStringLiteral("taken.pdf"), pdfWithPages(1));
    const QString missing = path(QStringLiteral("missing.pdf"));
    const QByteArray before = testing::readAll(taken);
    const QString exists = QStringLiteral("Output already exists; choose a new path");
    // Source and destination are both unusable here, so the error shows which is looked at first.
    // The merge below gets the missing path twice, since one alone would fall under the rule of at
    // least two PDFs.
    expectFailure<FileSystemError>([&] { runTask(operations_.extract({.outputPath = taken, .pageIndices = {0}, .sourcePath = missing})); },
                                   exists, [&](const FileSystemError& e) { EXPECT_EQ(e.path(), taken); });
    expectFailure<FileSystemError>([&] { runTask(operations_.merge({.outputPath = taken, .sourcePaths = {missing, missing}})); }, exists);
    expectFailure<FileSystemError>(
        [&] { runTask(operations_.mergeSelectedPages({.outputPath = taken, .pages = {{missing, 0}}})); }, exists);
    expectFailure<FileSystemError>([&] { runTask(operations_.reorder({.outputPath = taken, .pageOrder = {0}, .sourcePath = missing})); }, exists);
    // Contents are compared too, since a destination overwritten before the refusal could still
    // give the right error.
    EXPECT_EQ(testing::readAll(taken), before);
}

TEST_F(PdfPageOperationsTest, SourceChecks) {
    expectArgument([&] { PdfPageOperations::_readPdf(QStringLiteral("   ")); }, QStringLiteral("sourcePath"),
                   QStringLiteral("must not be empty"));
    const QString missing = path(QStringLiteral("missing.pdf"));
    expectFailure<FileSystemError>([&] { PdfPageOperations::_readPdf(missing); }, QStringLiteral("PDF source not found"),
                                   [&](const FileSystemError& e) { EXPECT_EQ(e.path(), missing); });
    // A folder exists but is no file, and is reported like a missing one.
    expectFailure<FileSystemError>([&] { PdfPageOperations::_readPdf(folder_.path()); }, QStringLiteral("PDF source not found"));

    // Just a catalogue and a page tree with a count of 0, so what is refused is the lack of pages,
    // not damage.
    const QString empty = writeFixture(path(QStringLiteral("empty.pdf")),
                                       testpdf::bytes(testpdf::classic({{1, "<< /Type /Catalog /Pages 2 0 R >>"},
                                                                        {2, "<< /Type /Pages /Kids [] /Count 0 >>"}},
                                                                       "/Root 1 0 R")
                                                          .text));
    expectFailure<FormatError>([&] { runTask(operations_.pageCount(empty)); }, QStringLiteral("PDF has no pages"));
    // A damaged file is a format failure, whatever the engine calls it.
    const QString damaged = writeFixture(path(QStringLiteral("damaged.pdf")), testpdf::bytes("%PDF-1.7\nnothing else"));
    // Only the type is compared, as the wording is left to the engine.
    EXPECT_THROW(runTask(operations_.pageCount(damaged)), FormatError);

    const auto twoPages = std::make_shared<const pdf::Bytes>(makePdf(pdfWithPages(2)));
    // A matching count returns quietly, and a throw here would end the test. The next call asks
    // for 3 pages from the same bytes and must name both numbers.
    PdfPageOperations::_checkPageCount(twoPages, 2);
    expectFailure<FormatError>([&] { PdfPageOperations::_checkPageCount(twoPages, 3); },
                               QStringLiteral("Saved PDF has 2 pages; expected 3"));
}

TEST_F(PdfPageOperationsTest, ExtractionPreflightNamesWhatTheCopyWouldLose) {
    // phrases is the middle of the message, between a fixed opening and ending. Several kinds are
    // joined by a comma and a space, the outline before the page labels.
    struct Case {
        const char* what;
        SmallPdf spec;
        QString phrases;  // empty: passes
    };
    const QString outline = QStringLiteral("marcadores");
    // The form is refused although its field list is empty, so the presence of the entry decides,
    // not what it holds.
    const std::vector<Case> cases = {
        {"plain", pdfWithPages(1), {}},
        {"outline only", pdfWithPages(1).catalog("/Outlines 100 0 R").objects(kOutline), outline},
        {"outline and page labels",
         pdfWithPages(1).catalog("/Outlines 100 0 R /PageLabels << /Nums [0 << /S /r >>] >>").objects(kOutline),
         outline + QStringLiteral(", etiquetas de página")},
        {"a form", pdfWithPages(1).catalog("/AcroForm << /Fields [] >>"), QStringLiteral("formularios")},
        {"named destinations", pdfWithPages(1).catalog("/Dests << /a [10 0 R /Fit] >>"),
         QStringLiteral("destinos, adjuntos u otros datos con nombre")},
        {"a name tree", pdfWithPages(1).catalog("/Names 100 0 R").objects(kEmbeddedFile),
         QStringLiteral("destinos, adjuntos u otros datos con nombre")},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Opened from memory, so the preflight is checked on its own, with neither a source file
        // nor an output.
        auto document = PdfPageOperations::_openWithPages(std::make_shared<const pdf::Bytes>(makePdf(c.spec)));
        if (c.phrases.isEmpty()) {
            EXPECT_NO_THROW(PdfPageOperations::_preflightExtraction(*document));
        } else {
            expectFailure<UnsupportedError>([&] { PdfPageOperations::_preflightExtraction(*document); },
                                            QStringLiteral("No se pueden extraer páginas de este PDF porque contiene ") +
                                                c.phrases + QStringLiteral(" que no se conservarían en la copia."));
        }
    }
}

TEST_F(PdfPageOperationsTest, MergePreflightNamesWhatTheMergeWouldLose) {
    struct Case {
        const char* what;
        SmallPdf spec;
        QString phrases;  // empty: passes
    };
    // Outline, form and named destinations pass here although extraction refuses each of them.
    // Embedded files are reported under two phrases, as attachments and as named data, and an
    // empty /AF or /AA is already enough for a refusal.
    const std::vector<Case> cases = {
        {"outline, form and named destinations are carried over",
         pdfWithPages(1).catalog("/Outlines 100 0 R /AcroForm << /Fields [] >> /Names << /Dests << /Names [(a) [10 0 R /Fit]] >> >>").objects(kOutline),
         {}},
        {"open action and embedded files", pdfWithPages(1).catalog("/Names 100 0 R /OpenAction [10 0 R /Fit]").objects(kEmbeddedFile),
         QStringLiteral("adjuntos del documento, datos con nombre o JavaScript del documento, acciones automáticas del documento")},
        {"document JavaScript", pdfWithPages(1).catalog("/Names << /JavaScript << /Names [] >> >>"),
         QStringLiteral("datos con nombre o JavaScript del documento")},
        {"associated files", pdfWithPages(1).catalog("/AF [] /AA << >>"),
         QStringLiteral("adjuntos del documento, acciones automáticas del documento")},
        {"an XFA form", pdfWithPages(1)
             .catalog("/AcroForm << /Fields [] /XFA [(template) 100 0 R] >>")
             .objects({{100, testpdf::stream("", "<xdp/>")}}),
         QStringLiteral("un formulario XFA")},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        auto document = PdfPageOperations::_openWithPages(std::make_shared<const pdf::Bytes>(makePdf(c.spec)));
        if (c.phrases.isEmpty()) {
            EXPECT_NO_THROW(PdfPageOperations::_preflightImportedDocument(*document));
        } else {
            expectFailure<UnsupportedError>([&] { PdfPageOperations::_preflightImportedDocument(*document); },
                                            QStringLiteral("No se puede unir este PDF porque contiene ") + c.phrases +
                                                QStringLiteral(" que no se conservarían en la copia."));
        }
    }
}

TEST_F(PdfPageOperationsTest, MergeAppendsWholeFilesAndChecksOnlyTheLaterOnes) {
    // The first file may hold anything; a later one with document JavaScript is refused.
    const QString first = fixture(QStringLiteral("first.pdf"),
                                  pdfWithPages(2).catalog("/Names << /JavaScript << /Names [] >> >> /OpenAction [10 0 R /Fit]"));
    const QString second = fixture(QStringLiteral("second.pdf"), pdfWithPages(1));
    const QString output = path(QStringLiteral("merged.pdf"));
    // A path given twice is taken twice, so 2 + 1 + 1 pages make four. The JavaScript and open
    // action of the first file do not stop the merge while it stands first.
    EXPECT_EQ(runTask(operations_.merge({.outputPath = output, .sourcePaths = {first, second, second}})), output);
    EXPECT_EQ(pageTexts(output),
              (QStringList{QStringLiteral("Page 1"), QStringLiteral("Page 2"), QStringLiteral("Page 1"), QStringLiteral("Page 1")}));

    const QString refused = path(QStringLiteral("refused.pdf"));
    // The same two files the other way round: the one with JavaScript is now a later one, so the
    // merge is refused and leaves nothing at the path.
    EXPECT_THROW(runTask(operations_.merge({.outputPath = refused, .sourcePaths = {second, first}})), UnsupportedError);
    EXPECT_FALSE(QFileInfo::exists(refused));
}

TEST_F(PdfPageOperationsTest, MergeSelectedPagesKeepsTheUsersOrderWithRepeats) {
    const QString a = fixture(QStringLiteral("a.pdf"), pdfWithPages(3));
    const QString b = writeFixture(path(QStringLiteral("b.pdf")), testing::makePdf(pdfWithPages(1)));
    const QString output = path(QStringLiteral("chosen.pdf"));
    // Each pair is a file and a page index from 0. Files may alternate and a page may return, so
    // taking each file once in turn would not give this result.
    runTask(operations_.mergeSelectedPages({.outputPath = output, .pages = {{a, 2}, {b, 0}, {a, 0}, {a, 2}}}));
    // b's only page reads "Page 1" too; the order shows it: A3, B1, A1, A3.
    EXPECT_EQ(pageTexts(output), (QStringList{QStringLiteral("Page 3"), QStringLiteral("Page 1"), QStringLiteral("Page 1"),
                                              QStringLiteral("Page 3")}));

    const QString single = path(QStringLiteral("single.pdf"));
    // One page is enough here, whereas merge wants at least two files.
    runTask(operations_.mergeSelectedPages({.outputPath = single, .pages = {{a, 1}}}));
    EXPECT_EQ(pageTexts(single), QStringList{QStringLiteral("Page 2")});

    const QString twice = path(QStringLiteral("twice.pdf"));
    // The repeat follows at once and from the same file, so both copies have to survive as pages
    // of their own.
    runTask(operations_.mergeSelectedPages({.outputPath = twice, .pages = {{a, 1}, {a, 1}}}));
    EXPECT_EQ(pageTexts(twice), (QStringList{QStringLiteral("Page 2"), QStringLiteral("Page 2")}));

    const QString beyond = path(QStringLiteral("beyond.pdf"));
    try {
        // Index 0 is valid and 3 is one past the last page of a. The good page before the bad one
        // must not lead to a partial file.
        runTask(operations_.mergeSelectedPages({.outputPath = beyond, .pages = {{a, 0}, {a, 3}}}));
        ADD_FAILURE() << "no failure";
    } catch (const RangeError& e) {
        EXPECT_EQ(e.name(), QStringLiteral("pageIndex"));
        EXPECT_EQ(e.value(), QStringLiteral("3"));
    }
    EXPECT_FALSE(QFileInfo::exists(beyond));
}

TEST_F(PdfPageOperationsTest, ReorderWritesANewFileEvenForTheSameOrder) {
    const QString source = fixture(QStringLiteral("three.pdf"), pdfWithPages(3));
    const QString reordered = path(QStringLiteral("reordered.pdf"));
    // Each entry names the old page that goes to that position: 2, 0, 1 puts the third page first
    // and moves the other two back by one.
    runTask(operations_.reorder({.outputPath = reordered, .pageOrder = {2, 0, 1}, .sourcePath = source}));
    EXPECT_EQ(pageTexts(reordered), (QStringList{QStringLiteral("Page 3"), QStringLiteral("Page 1"), QStringLiteral("Page 2")}));

    const QString same = path(QStringLiteral("same.pdf"));
    runTask(operations_.reorder({.outputPath = same, .pageOrder = {0, 1, 2}, .sourcePath = source}));
    EXPECT_EQ(pageTexts(same), (QStringList{QStringLiteral("Page 1"), QStringLiteral("Page 2"), QStringLiteral("Page 3")}));
    // The page texts alone could not tell this from a plain copy of the source, so the sizes are
    // compared.
    EXPECT_GT(QFileInfo(same).size(), QFileInfo(source).size());  // an update appended to the source

    const QString two = fixture(QStringLiteral("two.pdf"), pdfWithPages(2));
    // Four ways to break the rule for two pages: a repeat, a page left out, an index out of range
    // in a list of the right length, and one entry too many. One output path serves all four, as
    // none may create it.
    for (const QList<int>& order : {QList<int>{0, 0}, QList<int>{0}, QList<int>{1, 2}, QList<int>{0, 1, 1}}) {
        expectArgument([&] { runTask(operations_.reorder({.outputPath = path(QStringLiteral("bad.pdf")), .pageOrder = order, .sourcePath = two})); },
                       QStringLiteral("pageOrder"), QStringLiteral("must contain each page index from 0 to 1 once"));
    }
    EXPECT_FALSE(QFileInfo::exists(path(QStringLiteral("bad.pdf"))));
}

TEST_F(PdfPageOperationsTest, ExtractRefusesIndicesOutsideAndSourcesWithDocumentData) {
    const QString source = fixture(QStringLiteral("outlined.pdf"), pdfWithPages(2).catalog("/Outlines 100 0 R").objects(kOutline));
    const QString plain = fixture(QStringLiteral("plain.pdf"), pdfWithPages(2));
    const QString output = path(QStringLiteral("out.pdf"));
    try {
        // Two pages leave 0 and 1 as valid, so index 2 fails the whole call, valid index 1
        // included. The error names the list, pageIndices, where mergeSelectedPages reports
        // pageIndex.
        runTask(operations_.extract({.outputPath = output, .pageIndices = {1, 2}, .sourcePath = plain}));
        ADD_FAILURE() << "no failure";
    } catch (const RangeError& e) {
        EXPECT_EQ(e.name(), QStringLiteral("pageIndices"));
    }
    // Page 0 exists, so the outline alone causes this refusal. It shows that extract itself runs
    // the preflight, which the direct test of the helper cannot.
    EXPECT_THROW(runTask(operations_.extract({.outputPath = output, .pageIndices = {0}, .sourcePath = source})), UnsupportedError);
    EXPECT_FALSE(QFileInfo::exists(output));
}

}  // namespace
}  // namespace quorvel
