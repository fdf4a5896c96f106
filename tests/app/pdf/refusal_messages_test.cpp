// The page operations' refusals of a sound PDF reach the user with their reason: the
// localized message names what stands in the way (bookmarks, automatic actions, a
// signature), in the user's language, instead of "not available on this device".
#include <QFile>
#include <QTemporaryDir>
#include <functional>
#include <gtest/gtest.h>

#include "app/l10n/app_strings.h"
#include "app/l10n/localized_error.h"
#include "app/pdf/pdf_page_operations.h"
#include "app/pdf/pdf_utility_operations.h"
#include "tests/app/pdf/pdf_fixtures.h"
#include "tests/app/test_support.h"

namespace quorvel {
namespace {

using testing::makePdf;
using testing::pdfWithPages;
using testing::runTask;
using testing::writeFixture;

// A one-entry bookmark tree: First and Last both name object 101, which points back through
// Parent. It takes effect only when a catalog refers to object 100, as outline.pdf does below.
const std::vector<testpdf::Object> kOutline = {
    {100, "<< /Type /Outlines /First 101 0 R /Last 101 0 R /Count 1 >>"},
    {101, "<< /Title (Uno) /Parent 100 0 R /Dest [10 0 R /Fit] >>"},
};
// The field's V entry links it to signature dictionary 101, whose Contents is a single zero byte.
// The refusal expected for this file therefore has to come from the signature's presence, not from
// verifying it.
const testing::SmallPdf kSigned = pdfWithPages(1)
                                      .catalog("/AcroForm << /Fields [100 0 R] /SigFlags 3 >>")
                                      .objects({{100, "<< /FT /Sig /T (Firma) /V 101 0 R >>"},
                                                {101, "<< /Type /Sig /Filter /Adobe.PPKLite /Contents <00> >>"}});

// Turns a thrown failure into a value, so one failure can be localized several times after the
// handler has ended. A null result means the operation succeeded, which both tests treat as a
// failed assertion.
std::exception_ptr failureOf(const std::function<void()>& operation) {
    try {
        operation();
    } catch (...) {
        // Has to be called inside the handler, since outside one it returns null and a refusal
        // would look like success. The returned pointer keeps the exception alive.
        return std::current_exception();
    }
    return nullptr;
}

TEST(RefusalMessages, NameWhatStandsInTheWayInEachLanguage) {
    QTemporaryDir folder;
    ASSERT_TRUE(folder.isValid());
    const auto file = [&](const char* name) { return folder.filePath(QString::fromLatin1(name)); };
    const QString outlined = writeFixture(file("outline.pdf"), makePdf(pdfWithPages(2).catalog("/Outlines 100 0 R").objects(kOutline)));
    const QString plain = writeFixture(file("plain.pdf"), makePdf(pdfWithPages(1)));
    const QString opening = writeFixture(file("open-action.pdf"), makePdf(pdfWithPages(1).catalog("/OpenAction [10 0 R /Fit]")));
    const QString signedPdf = writeFixture(file("signed.pdf"), makePdf(kSigned));
    // The case lambdas capture these two objects, the paths and the file helper by reference, so
    // all of them must outlive the loop that runs the cases.
    const PdfPageOperations pages;
    const PdfUtilityOperations utilities;

    struct Case {
        const char* what;
        // Deferred until the loop calls it through failureOf; run while the table was being built,
        // its exception would end the test before any comparison.
        std::function<void()> operation;
        QString spanish;
        QString english;
    };
    // The merge lists the plain file first, so the refusal must come from its second source.
    // Rotating and compressing expect identical text, because the signature message does not
    // depend on the operation, while the bookmark and action messages do.
    const std::vector<Case> cases = {
        {"split a file with bookmarks",
         [&] { runTask(pages.extract({.outputPath = file("part.pdf"), .pageIndices = {0}, .sourcePath = outlined})); },
         QStringLiteral("No se pueden extraer páginas de este PDF porque contiene marcadores que no se conservarían en la copia."),
         QStringLiteral("Pages cannot be extracted from this PDF because it contains bookmarks that the copy would not keep.")},
        {"combine a file that opens with an action",
         [&] { runTask(pages.merge({.outputPath = file("merged.pdf"), .sourcePaths = {plain, opening}})); },
         QStringLiteral("No se puede unir este PDF porque contiene acciones automáticas del documento que no se conservarían en la copia."),
         QStringLiteral("This PDF cannot be combined because it contains automatic actions of the document that the copy would not keep.")},
        {"rotate a signed file",
         [&] { runTask(utilities.rotate({.degrees = 90, .outputPath = file("rotated.pdf"), .pageIndices = {0}, .sourcePath = signedPdf})); },
         QStringLiteral("Este PDF tiene una firma digital. Modificarlo podría invalidarla."),
         QStringLiteral("This PDF has a digital signature. Changing it could invalidate it.")},
        {"compress a signed file",
         [&] { runTask(utilities.compress({.outputPath = file("small.pdf"), .sourcePath = signedPdf})); },
         QStringLiteral("Este PDF tiene una firma digital. Modificarlo podría invalidarla."),
         QStringLiteral("This PDF has a digital signature. Changing it could invalidate it.")},
    };
    // Explicit locales keep the expected texts independent of the machine's language.
    const AppStrings spanish(QLocale{QLocale::Spanish});
    const AppStrings english(QLocale{QLocale::English});
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const std::exception_ptr failure = failureOf(c.operation);
        // Stops the whole test, so the remaining cases do not run once an operation wrongly
        // succeeds.
        ASSERT_TRUE(failure);
        EXPECT_EQ(localizedOperationError(spanish, failure), c.spanish);
        EXPECT_EQ(localizedOperationError(english, failure), c.english);
    }
}

// A real manual with bookmarks (and named destinations): the refusal lists both.
TEST(RefusalMessages, SplittingAManualWithBookmarksSaysSo) {
    const QString manual = QStringLiteral("/usr/share/doc/octave/octave.pdf");
    if (!QFile::exists(manual)) GTEST_SKIP() << "octave-doc is missing";
    QTemporaryDir folder;
    ASSERT_TRUE(folder.isValid());
    const std::exception_ptr failure = failureOf([&] {
        // The temporary PdfPageOperations lives until the full expression ends, so it is still
        // there while runTask runs the extraction.
        runTask(PdfPageOperations().extract(
            {.outputPath = folder.filePath(QStringLiteral("part.pdf")), .pageIndices = {0, 1}, .sourcePath = manual}));
    });
    ASSERT_TRUE(failure);
    const QString message = localizedOperationError(AppStrings(QLocale(QLocale::Spanish)), failure);
    // Only the start is compared, since the sentence goes on to name what else the manual
    // contains.
    EXPECT_TRUE(message.startsWith(QStringLiteral("No se pueden extraer páginas de este PDF porque contiene marcadores")))
        << message.toStdString();
    // A refused extraction must not leave an output file, not even a partial one.
    EXPECT_FALSE(QFile::exists(folder.filePath(QStringLiteral("part.pdf"))));
}

}  // namespace
}  // namespace quorvel
