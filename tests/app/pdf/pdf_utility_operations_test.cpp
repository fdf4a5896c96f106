/*
 * Runs rotate, watermark and compress of PdfUtilityOperations on small PDFs in a temporary folder,
 * then reopens the output from disk to check rotations, annotations, sizes and text. The refusal
 * tests fix the order of the checks: bad arguments are reported before the source is read, and a
 * missing source before an unusable output path. Refusals for bad arguments or a signature must
 * also leave no output file. makePdf builds the sources, and runTask hands back a call's result or
 * lets its exception through to the test.
 */
#include "app/pdf/pdf_utility_operations.h"

#include <QFileInfo>
#include <QTemporaryDir>
#include <cmath>
#include <gtest/gtest.h>

#include "app/core/errors.h"
#include "pdf_model/annotation.h"
#include "pdf_model/document.h"
#include "tests/app/pdf/pdf_fixtures.h"
#include "tests/app/test_support.h"

namespace quorvel {
namespace {

using testing::makePdf;
using testing::SmallPdf;
using testing::pdfWithPages;
using testing::runTask;
using testing::writeFixture;

const QString kSignedMessage = QStringLiteral("Este PDF tiene una firma digital. Modificarlo podría invalidarla.");

// A signature field with a signature value: what makes a document signed.
const SmallPdf kSigned = testing::pdfWithPages(1)
                               .catalog("/AcroForm << /Fields [100 0 R] /SigFlags 3 >>")
                               .objects({{100, "<< /FT /Sig /T (Firma) /V 101 0 R >>"},
                                         {101, "<< /Type /Sig /Filter /Adobe.PPKLite /Contents <00> >>"}});

// Parses the bytes found on disk, so the checks see what an operation wrote. The caller owns the
// document.
std::unique_ptr<pdf::PdfDocument> openFile(const QString& path) {
    const QByteArray bytes = testing::readAll(path);
    return pdf::PdfDocument::open(pdf::Bytes(bytes.begin(), bytes.end()));
}

// The font size of a free text's default appearance ("... /F 42 Tf").
double daFontSize(const pdf::PdfAnnotation& annotation) {
    const auto da = annotation.dictionary()["DA"]->asString();
    // No case expects -1, so a missing entry shows up as a failed comparison.
    if (!da) return -1;
    const std::string text(da->bytes().begin(), da->bytes().end());
    // Works back from the last font operator: in "/F 42 Tf" tf is 5, the space before the size is
    // at 2, and substr(3, 2) gives 42.
    const std::size_t tf = text.rfind(" Tf");
    const std::size_t space = text.rfind(' ', tf - 1);
    return std::stod(text.substr(space + 1, tf - space - 1));
}

// Each test runs on a new instance with an empty folder of its own, so names such as out.pdf can
// recur between tests.
class PdfUtilityOperationsTest : public ::testing::Test {
protected:
    QString path(const QString& name) const { return folder_.filePath(name); }
    QString fixture(const QString& name, const SmallPdf& spec) { return writeFixture(path(name), makePdf(spec)); }

    QTemporaryDir folder_;
    const PdfUtilityOperations operations_{};
};

TEST_F(PdfUtilityOperationsTest, RotateTurnsEachListedPageOnce) {
    const QString source = fixture(QStringLiteral("three.pdf"), pdfWithPages(3).page("/Rotate 90"));
    const QString output = path(QStringLiteral("rotated.pdf"));
    // 450 is a full turn plus 90, and it adds to the 90 the pages already have: 90 + 90 = 180. The
    // call returns the output path.
    EXPECT_EQ(runTask(operations_.rotate({.degrees = 450, .outputPath = output, .pageIndices = {1, 1, 2}, .sourcePath = source})),
              output);
    auto document = openFile(output);
    EXPECT_EQ(document->page(0)->rotation(), 90);
    EXPECT_EQ(document->page(1)->rotation(), 180);  // listed twice, turned once
    EXPECT_EQ(document->page(2)->rotation(), 180);

    const QString back = path(QStringLiteral("back.pdf"));
    // A negative turn goes the other way: 90 - 90 = 0.
    runTask(operations_.rotate({.degrees = -90, .outputPath = back, .pageIndices = {0}, .sourcePath = source}));
    EXPECT_EQ(openFile(back)->page(0)->rotation(), 0);
}

// The source does not exist in these calls. Getting the argument message, and not the one for a
// missing PDF, shows that the arguments are checked before the file is read.
TEST_F(PdfUtilityOperationsTest, CallingSideRefusals) {
    const QString missing = path(QStringLiteral("missing.pdf"));
    const QString output = path(QStringLiteral("out.pdf"));
    // 0, 360 and -720 are whole turns that change nothing, 45 is no quarter turn, and the last
    // pair has a good angle but no pages.
    const std::pair<int, QList<int>> rotations[] = {{0, {0}}, {360, {0}}, {-720, {0}}, {45, {0}}, {90, {}}};
    for (const auto& [degrees, pages] : rotations) {
        SCOPED_TRACE(degrees);
        try {
            runTask(operations_.rotate({.degrees = degrees, .outputPath = output, .pageIndices = pages, .sourcePath = missing}));
            ADD_FAILURE() << "no failure";
        } catch (const ArgumentError& e) {
            EXPECT_EQ(e.message(), QStringLiteral("Elegí páginas y un giro de 90, 180 o 270 grados."));
            EXPECT_TRUE(e.name().isEmpty());
        }
    }
    const QString fortyOne = QString(41, QLatin1Char('x'));
    // Covers both ends of the length range and the one-line rule: nothing, only blanks (empty once
    // trimmed), 41 characters, and a line feed or carriage return inside a short text.
    for (const QString& text : {QString(), QStringLiteral("   "), fortyOne, QStringLiteral("dos\nlíneas"), QStringLiteral("a\rb")}) {
        try {
            runTask(operations_.watermark({.outputPath = output, .sourcePath = missing, .text = text}));
            ADD_FAILURE() << "no failure for " << text.toStdString();
        } catch (const ArgumentError& e) {
            EXPECT_EQ(e.message(), QStringLiteral("La marca de agua debe tener entre 1 y 40 caracteres en una línea."));
        }
    }
    EXPECT_FALSE(QFileInfo::exists(output));
}

// The box spans the middle 80 % of the page width, on A4 from 59.528 to 535.752. Its height is a
// quarter of the page, held to 120 points on A4, where a quarter would be 210.5; centred on
// 420.945 that gives 360.945 to 480.945.
TEST_F(PdfUtilityOperationsTest, WatermarkPlacesOneFaintCentredBoxOnEveryPage) {
    const QString a4 = fixture(QStringLiteral("a4.pdf"), pdfWithPages(2).box("[0 0 595.28 841.89]"));
    // The crop box starts at (10, 20) and measures 400 by 200, so a mark placed by the media box
    // would miss the expected values: left 10 + 40 = 50, bottom 20 + 100 - 25 = 95.
    const QString low = fixture(QStringLiteral("low.pdf"), pdfWithPages(1).box("[0 0 612 792]").page("/CropBox [10 20 410 220]"));
    struct Case {
        QString source;
        QString text;
        double left, bottom, right, top, fontSize;
    };
    // Forty code points, two of them outside the basic plane, with spaces to trim.
    const QString forty = QStringLiteral("  ") + QString(38, QLatin1Char('w')) + QStringLiteral("\U0001F600\U0001F600  ");
    // The font size is box width / code points * 1.5, with a ceiling of 42. Borrador has 8
    // letters: 320 / 8 * 1.5 = 60, so 42. Counting UTF-16 units would make the trimmed forty 42
    // long and its size 17.008.
    const Case cases[] = {
        {a4, QStringLiteral("CONFIDENCIAL"), 59.528, 360.945, 535.752, 480.945, 42},   // 10 points: 71.4 clamped to 42
        {a4, forty, 59.528, 360.945, 535.752, 480.945, 17.858},                           // 476.224 / 40 * 1.5
        {low, QStringLiteral("Borrador"), 50, 95, 370, 145, 42},                          // 25 % of a 200-point crop box
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text.toStdString());
        // The source's name and the untrimmed text length keep the outputs apart, as each must be
        // a new file: stamped-a412, stamped-a446, stamped-low8.
        const QString output = path(QStringLiteral("stamped-%1%2.pdf").arg(QFileInfo(c.source).baseName()).arg(c.text.size()));
        runTask(operations_.watermark({.outputPath = output, .sourcePath = c.source, .text = c.text}));
        auto document = openFile(output);
        for (std::int64_t page = 0; page < document->pageCount(); ++page) {
            const auto annotations = document->page(page)->annotations();
            // Fatal, since front() below needs an element.
            ASSERT_EQ(annotations->size(), 1u);
            const pdf::PdfAnnotation& annotation = *annotations->front();
            EXPECT_EQ(annotation.subtype(), "FreeText");
            EXPECT_NEAR(annotation.rect().left(), c.left, 0.01);
            EXPECT_NEAR(annotation.rect().bottom(), c.bottom, 0.01);
            EXPECT_NEAR(annotation.rect().right(), c.right, 0.01);
            EXPECT_NEAR(annotation.rect().top(), c.top, 0.01);
            EXPECT_NEAR(daFontSize(annotation), c.fontSize, 0.01);
            const auto contents = annotation.dictionary()["Contents"]->asString();
            ASSERT_TRUE(contents);
            EXPECT_EQ(QString::fromStdU16String(contents->text()), c.text.trimmed());
            EXPECT_EQ(QString::fromStdU16String(annotation.dictionary()["T"]->asString()->text()), QStringLiteral("PDF QUORVEL"));
        }
    }
    // This is the output of the first case: a4 with the 12 letters of CONFIDENCIAL. at(1) is its
    // second page, and pdftotext finds the mark in what the page shows, not just in the
    // dictionary.
    EXPECT_TRUE(testing::pageTexts(path(QStringLiteral("stamped-a412.pdf"))).at(1).contains(QStringLiteral("CONFIDENCIAL")));
    // A character no installed font has is refused, named, before anything is written.
    const QString refused = path(QStringLiteral("refused.pdf"));
    try {
        runTask(operations_.watermark({.outputPath = refused, .sourcePath = a4, .text = QStringLiteral("Hola \U0010FFFD")}));
        ADD_FAILURE() << "written";
    } catch (const ArgumentError& e) {
        // The value holds just the refused character, not the whole text.
        EXPECT_EQ(e.value(), QStringLiteral("\U0010FFFD"));
        EXPECT_TRUE(e.message().contains(QStringLiteral("\U0010FFFD"))) << e.message().toStdString();
    }
    EXPECT_FALSE(QFileInfo::exists(refused));
}

TEST_F(PdfUtilityOperationsTest, SignedDocumentsAreRefusedBeforeAnythingIsWritten) {
    const QString source = fixture(QStringLiteral("signed.pdf"), kSigned);
    const QString output = path(QStringLiteral("out.pdf"));
    try {
        // Angle, page and output are all valid, so only the signature can cause the refusal.
        runTask(operations_.rotate({.degrees = 90, .outputPath = output, .pageIndices = {0}, .sourcePath = source}));
        ADD_FAILURE() << "no failure";
    } catch (const UnsupportedError& e) {
        EXPECT_EQ(e.message(), kSignedMessage);
    }
    try {
        runTask(operations_.watermark({.outputPath = output, .sourcePath = source, .text = QStringLiteral("x")}));
        ADD_FAILURE() << "no failure";
    } catch (const UnsupportedError& e) {
        EXPECT_EQ(e.message(), kSignedMessage);
    }
    // The optimiser refuses it itself.
    EXPECT_THROW(runTask(operations_.compress({.outputPath = output, .reduceImages = false, .sourcePath = source})), ArgumentError);
    EXPECT_FALSE(QFileInfo::exists(output));
}

TEST_F(PdfUtilityOperationsTest, SourceAndPageChecks) {
    try {
        // A path of blanks gives the same message as a file that does not exist.
        PdfUtilityOperations::_read(QStringLiteral("  "));
        ADD_FAILURE() << "no failure";
    } catch (const FileSystemError& e) {
        EXPECT_EQ(e.message(), QStringLiteral("No se encuentra el PDF"));
    }
    const QString source = fixture(QStringLiteral("two.pdf"), pdfWithPages(2));
    auto document = openFile(source);
    try {
        PdfUtilityOperations::_checkPages(*document, {});
        ADD_FAILURE() << "no failure";
    } catch (const ArgumentError& e) {
        EXPECT_EQ(e.message(), QStringLiteral("El PDF no contiene las páginas seleccionadas."));
    }
    try {
        // Two pages make 0 and 1 valid. The repeated 1 is accepted, 2 is reported, and the -1
        // after it is not.
        PdfUtilityOperations::_checkPages(*document, {1, 1, 2, -1});
        ADD_FAILURE() << "no failure";
    } catch (const RangeError& e) {
        EXPECT_EQ(e.name(), QStringLiteral("pageIndices"));
        EXPECT_EQ(e.value(), QStringLiteral("2"));  // the first one outside, in list order
    }
}

TEST_F(PdfUtilityOperationsTest, TheOutputIsTestedAfterTheWork) {
    const QString source = fixture(QStringLiteral("two.pdf"), pdfWithPages(2));
    const QString taken = fixture(QStringLiteral("taken.pdf"), pdfWithPages(1));
    // The output has to be a new file: a blank path and an existing file are refused alike.
    for (const QString& output : {QStringLiteral(" "), taken}) {
        try {
            runTask(operations_.rotate({.degrees = 90, .outputPath = output, .pageIndices = {0}, .sourcePath = source}));
            ADD_FAILURE() << "no failure";
        } catch (const FileSystemError& e) {
            EXPECT_EQ(e.message(), QStringLiteral("Elegí un archivo de destino nuevo"));
            // The path comes back as it was given, blanks included.
            EXPECT_EQ(e.path(), output);
        }
    }
    // A missing source is reported first, whatever the output.
    try {
        // Both paths are bad here, so the message shows which check comes first.
        runTask(operations_.compress({.outputPath = taken, .reduceImages = true, .sourcePath = path(QStringLiteral("none.pdf"))}));
        ADD_FAILURE() << "no failure";
    } catch (const FileSystemError& e) {
        EXPECT_EQ(e.message(), QStringLiteral("No se encuentra el PDF"));
    }
}

TEST_F(PdfUtilityOperationsTest, CompressionWritesTheCopyEvenWhenNothingIsGained) {
    const QString source = fixture(QStringLiteral("plain.pdf"), pdfWithPages(3));
    const QString first = path(QStringLiteral("first.pdf"));
    // Both counts must match the files on disk, and the copy may be as large as the source but not
    // larger.
    const PdfCompressionCopy once = runTask(operations_.compress({.outputPath = first, .reduceImages = false, .sourcePath = source}));
    EXPECT_EQ(once.originalBytes, QFileInfo(source).size());
    EXPECT_EQ(once.compressedBytes, QFileInfo(first).size());
    EXPECT_LE(once.compressedBytes, once.originalBytes);
    EXPECT_EQ(testing::pageTexts(first), (QStringList{QStringLiteral("Page 1"), QStringLiteral("Page 2"), QStringLiteral("Page 3")}));

    const QString second = path(QStringLiteral("second.pdf"));
    // Compressing the first output again gains nothing, even with reduceImages set, as the pages
    // hold only text.
    const PdfCompressionCopy again = runTask(operations_.compress({.outputPath = second, .reduceImages = true, .sourcePath = first}));
    EXPECT_EQ(again.originalBytes, again.compressedBytes);
    // Equal sizes could still hide rewritten content; equal bytes show that the input was passed
    // on unchanged.
    EXPECT_EQ(testing::readAll(second), testing::readAll(first));

    // Well formed but with an empty page tree, so the failure is about the page count and not
    // about damage.
    const QString empty = writeFixture(path(QStringLiteral("empty.pdf")),
                                       testpdf::bytes(testpdf::classic({{1, "<< /Type /Catalog /Pages 2 0 R >>"},
                                                                        {2, "<< /Type /Pages /Kids [] /Count 0 >>"}},
                                                                       "/Root 1 0 R")
                                                          .text));
    try {
        runTask(operations_.compress({.outputPath = path(QStringLiteral("e.pdf")), .reduceImages = false, .sourcePath = empty}));
        ADD_FAILURE() << "no failure";
    } catch (const FormatError& e) {
        EXPECT_EQ(e.message(), QStringLiteral("El PDF no contiene páginas."));
    }
}

}  // namespace
}  // namespace quorvel
