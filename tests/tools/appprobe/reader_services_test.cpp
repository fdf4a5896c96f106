// The reader's page tools, utility operations and print sheets as a reviewer runs
// them: every output is checked by other programs (qpdf, pdfinfo, pdftotext,
// pdftoppm).

#include <QFileInfo>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <gtest/gtest.h>

#include "tests/app/pdf/pdf_fixtures.h"
#include "tests/app/test_support.h"
#include "tests/tools/appprobe/appprobe_runner.h"

namespace quorvel {
namespace {

using testing::pageTexts;
using testing::pdfWithPages;
using testing::runAppProbe;
using testing::toolOutput;

// The zeros stay for a page whose lines are not found in pdfinfo's output, so a size check on it
// fails.
struct PageInfo {
    double width = 0, height = 0;
    int rotation = 0;
};

// The page count and each page's size and rotation as pdfinfo reads them.
std::vector<PageInfo> pdfinfoPages(const QString& path) {
    // A page range makes pdfinfo print a size and a rotation line for each page instead of one for
    // the file; the high last page covers documents of any length used here.
    const QString info = toolOutput(QStringLiteral("pdfinfo"), {QStringLiteral("-f"), QStringLiteral("1"), QStringLiteral("-l"),
                                                                 QStringLiteral("9999"), path});
    const auto pages = QRegularExpression(QStringLiteral("^Pages:\\s+(\\d+)$"), QRegularExpression::MultilineOption).match(info);
    // A function that returns a value cannot use ASSERT. Without a match the count reads as 0 and
    // the result is empty, which the callers' size checks catch.
    EXPECT_TRUE(pages.hasMatch()) << info.toStdString();
    std::vector<PageInfo> result(pages.captured(1).toUInt());
    // A line such as "Page    1 size: 612 x 792 pts (letter)" gives page 1, 612 and 792. The
    // multiline option lets ^ match at each line.
    QRegularExpression size(QStringLiteral("^Page\\s+(\\d+) size:\\s+([0-9.]+) x ([0-9.]+) pts"), QRegularExpression::MultilineOption);
    for (auto it = size.globalMatch(info); it.hasNext();) {
        const auto m = it.next();
        // pdfinfo counts pages from 1. A number above the announced count throws here instead of
        // writing outside the vector.
        PageInfo& page = result.at(m.captured(1).toUInt() - 1);
        page.width = m.captured(2).toDouble();
        page.height = m.captured(3).toDouble();
    }
    QRegularExpression rotation(QStringLiteral("^Page\\s+(\\d+) rot:\\s+(\\d+)"), QRegularExpression::MultilineOption);
    for (auto it = rotation.globalMatch(info); it.hasNext();) {
        const auto m = it.next();
        result.at(m.captured(1).toUInt() - 1).rotation = m.captured(2).toInt();
    }
    return result;
}

void expectQpdfClean(const QString& path) {
    QProcess qpdf;
    qpdf.start(QStringLiteral("qpdf"), {QStringLiteral("--check"), path});
    // False when qpdf cannot be started as well as when it takes over a minute. The assertion
    // leaves only this helper; the calling test goes on.
    ASSERT_TRUE(qpdf.waitForFinished(60000));
    const QString output = QString::fromUtf8(qpdf.readAllStandardOutput());
    // qpdf returns 3 when it has only warnings, so asking for 0 rejects those files too.
    EXPECT_EQ(qpdf.exitCode(), 0) << output.toStdString();
    EXPECT_TRUE(output.contains(QStringLiteral("No syntax or stream encoding errors found"))) << output.toStdString();
}

// GoogleTest makes a new fixture object for each test, so every test has its own folder and may
// reuse names such as card.pdf.
class ReaderServicesProbe : public ::testing::Test {
protected:
    QString path(const QString& name) const { return folder_.filePath(name); }

    // Runs appprobe; the run must succeed and name the output it wrote.
    void probe(const QStringList& arguments, const QString& output) {
        const auto run = runAppProbe(arguments);
        // A failed run skips the checks on its output, but the test that called probe() continues
        // with its next line.
        ASSERT_EQ(run.exitCode, 0) << run.errors.toStdString();
        EXPECT_TRUE(run.output.contains(QStringLiteral("output: ") + output)) << run.output.toStdString();
        expectQpdfClean(output);
    }

    QTemporaryDir folder_;
};

TEST_F(ReaderServicesProbe, PageToolsWriteCleanFilesInTheAskedOrder) {
    const QString source = testing::writeFixture(path(QStringLiteral("four.pdf")), testing::makePdf(pdfWithPages(4)));
    // The page size differs from the source's 612 points, so the merged file shows which document
    // came first.
    const QString small = testing::writeFixture(path(QStringLiteral("small.pdf")),
                                                testing::makePdf(pdfWithPages(1).box("[0 0 300 400]")));

    // The order of the list counts, not the order in the source: 4 comes first, then the range
    // gives 2 and 3.
    probe({QStringLiteral("extract"), source, QStringLiteral("4,2-3"), path(QStringLiteral("extract.pdf"))}, path(QStringLiteral("extract.pdf")));
    EXPECT_EQ(pageTexts(path(QStringLiteral("extract.pdf"))),
              (QStringList{QStringLiteral("Page 4"), QStringLiteral("Page 2"), QStringLiteral("Page 3")}));

    // merge takes its output before the inputs, unlike the other page tools, whose output follows
    // the source and its options.
    probe({QStringLiteral("merge"), path(QStringLiteral("merge.pdf")), small, source}, path(QStringLiteral("merge.pdf")));
    // One small page and four from the source make five, with the small one at index 0 and the
    // source's last at index 4.
    const std::vector<PageInfo> merged = pdfinfoPages(path(QStringLiteral("merge.pdf")));
    ASSERT_EQ(merged.size(), 5u);
    EXPECT_EQ(merged[0].width, 300);
    EXPECT_EQ(merged[0].height, 400);
    EXPECT_EQ(merged[4].width, 612);
    // The first text belongs to the small document and is left out, so the rest must be the
    // source's pages in their order.
    EXPECT_EQ(pageTexts(path(QStringLiteral("merge.pdf"))).mid(1),
              (QStringList{QStringLiteral("Page 1"), QStringLiteral("Page 2"), QStringLiteral("Page 3"), QStringLiteral("Page 4")}));

    probe({QStringLiteral("reorder"), source, QStringLiteral("3,1,4,2"), path(QStringLiteral("reorder.pdf"))}, path(QStringLiteral("reorder.pdf")));
    EXPECT_EQ(pageTexts(path(QStringLiteral("reorder.pdf"))),
              (QStringList{QStringLiteral("Page 3"), QStringLiteral("Page 1"), QStringLiteral("Page 4"), QStringLiteral("Page 2")}));

    probe({QStringLiteral("rotate"), source, QStringLiteral("270"), path(QStringLiteral("rotate.pdf")), QStringLiteral("--pages"),
           QStringLiteral("2,4")},
          path(QStringLiteral("rotate.pdf")));
    const std::vector<PageInfo> rotated = pdfinfoPages(path(QStringLiteral("rotate.pdf")));
    ASSERT_EQ(rotated.size(), 4u);
    // Page 1 is not in the list given to --pages and must keep its rotation.
    EXPECT_EQ(rotated[0].rotation, 0);
    EXPECT_EQ(rotated[1].rotation, 270);
    EXPECT_EQ(rotated[3].rotation, 270);

    probe({QStringLiteral("watermark"), source, QStringLiteral("BORRADOR"), path(QStringLiteral("watermark.pdf"))},
          path(QStringLiteral("watermark.pdf")));
    // The mark must be found in the text of each page, so a watermark drawn as a picture would not
    // pass.
    for (const QString& page : pageTexts(path(QStringLiteral("watermark.pdf")))) EXPECT_TRUE(page.contains(QStringLiteral("BORRADOR"))) << page.toStdString();

    for (const char* level : {"--light", "--strong"}) {
        // The level is part of the name, giving compress--light.pdf and compress--strong.pdf: the
        // second run needs a path that does not exist yet.
        const QString output = path(QStringLiteral("compress%1.pdf").arg(QLatin1String(level)));
        const auto run = runAppProbe({QStringLiteral("compress"), source, output, QLatin1String(level)});
        ASSERT_EQ(run.exitCode, 0) << run.errors.toStdString();
        expectQpdfClean(output);
        // The number printed is compared with the size of the file on disk, so it must describe
        // the finished output.
        EXPECT_TRUE(run.output.contains(QStringLiteral("compressed bytes: %1").arg(QFileInfo(output).size()))) << run.output.toStdString();
        EXPECT_EQ(pageTexts(output).size(), 4);
    }
}

TEST_F(ReaderServicesProbe, RefusalsAreOneLineAndWriteNothing) {
    const QString source = testing::writeFixture(path(QStringLiteral("two.pdf")), testing::makePdf(pdfWithPages(2)));
    // A command line that must fail and the words its error output must contain.
    struct Case {
        QStringList arguments;
        QString words;
    };
    // In order: page 3 of a two-page file, a merge with a single input, a turn of 45 degrees, an
    // output that is the source itself, and a second input that does not exist.
    const Case cases[] = {
        {{QStringLiteral("extract"), source, QStringLiteral("3"), path(QStringLiteral("out.pdf"))}, QStringLiteral("Elige páginas entre 1 y 2")},
        {{QStringLiteral("merge"), path(QStringLiteral("out.pdf")), source}, QStringLiteral("usage")},
        {{QStringLiteral("rotate"), source, QStringLiteral("45"), path(QStringLiteral("out.pdf"))}, QStringLiteral("Elegí páginas y un giro")},
        {{QStringLiteral("extract"), source, QStringLiteral("1"), source}, QStringLiteral("Output already exists; choose a new path")},
        {{QStringLiteral("merge"), path(QStringLiteral("out.pdf")), source, path(QStringLiteral("missing.pdf"))}, QStringLiteral("PDF source not found")},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.arguments.join(QLatin1Char(' ')).toStdString());
        const auto run = runAppProbe(c.arguments);
        EXPECT_NE(run.exitCode, 0);
        EXPECT_TRUE(run.errors.contains(c.words)) << run.errors.toStdString();
    }
    // Four of the cases name this same path. It is checked once after the loop, so it covers a
    // file left by any of them, including the merge whose first input does exist.
    EXPECT_FALSE(QFileInfo::exists(path(QStringLiteral("out.pdf"))));
}

TEST_F(ReaderServicesProbe, PrintSheetsFitLetterOnA4AndPutBothCardFacesOnOneSheet) {
    // The page is painted black to its edges, so the dark area found in a rendering is the page's
    // own outline on the sheet.
    const QString letter = testing::writeFixture(path(QStringLiteral("letter.pdf")),
                                                 testing::makePdf(pdfWithPages(1).draw("0 g 0 0 612 792 re f")));
    const QString a4 = path(QStringLiteral("a4.pdf"));
    probe({QStringLiteral("print-sheet"), QStringLiteral("--a4"), letter, a4}, a4);
    const std::vector<PageInfo> sheet = pdfinfoPages(a4);
    ASSERT_EQ(sheet.size(), 1u);
    // pdfinfo prints two decimals, which read back as the same numbers as these literals, so an
    // exact comparison works.
    EXPECT_EQ(sheet[0].width, 595.28);
    EXPECT_EQ(sheet[0].height, 841.89);
    // Centred inside 10 mm (28.35 points) margins: 538.59 by 696.99 points at (28.35, 72.45).
    const QRect page = testing::darkBounds(testing::renderPage(a4, 1, 72));
    EXPECT_NEAR(page.left(), 28.35, 1.5);
    EXPECT_NEAR(page.top(), 72.45, 1.5);
    // QRect's right and bottom are the last pixels inside, one less than the edge, hence the + 1.
    EXPECT_NEAR(page.right() + 1, 28.35 + 538.59, 1.5);
    EXPECT_NEAR(page.bottom() + 1, 72.45 + 696.99, 1.5);

    const QString card = testing::writeFixture(path(QStringLiteral("card.pdf")),
                                               testing::makePdf(pdfWithPages(2).box("[0 0 242.65 153.01]").draw("0 g 0 0 242.65 153.01 re f")));
    const QString cardSheet = path(QStringLiteral("card-sheet.pdf"));
    probe({QStringLiteral("print-sheet"), QStringLiteral("--idcard"), card, cardSheet}, cardSheet);
    // The card's two pages must share one sheet.
    ASSERT_EQ(pdfinfoPages(cardSheet).size(), 1u);
    const QImage image = testing::renderPage(cardSheet, 1, 72);
    // The faces end near 407 and start again near 435, so the middle of the sheet, about 421,
    // falls in the gap and each half holds one whole face.
    const QRect front = testing::darkBounds(image, QRect(0, 0, image.width(), image.height() / 2));
    const QRect back = testing::darkBounds(image, QRect(0, image.height() / 2, image.width(), image.height() - image.height() / 2));
    // Each face fills its 242.65 by 153.01 slot; the slots are 28.35 apart, centred.
    for (const QRect& face : {front, back}) {
        // (595.28 - 242.65) / 2 puts the left edge at about 176.3.
        EXPECT_NEAR(face.left(), (595.28 - 242.65) / 2, 1.5);
        EXPECT_NEAR(face.width(), 242.65, 1.5);
        EXPECT_NEAR(face.height(), 153.01, 1.5);
    }
    // The stack is 153.01 + 28.35 + 153.01 = 334.37 points high, which leaves 253.76 above it. The
    // second face starts 181.36 below the first.
    EXPECT_NEAR(front.top(), (841.89 - 334.37) / 2, 1.5);
    EXPECT_NEAR(back.top() - front.top(), 153.01 + 28.35, 1.5);
}

// Printing to a file: the Letter page arrives on A4 paper inside the sheet's 10 mm
// margins, not shrunk again by the print dialog's; the card sheet prints as it is.
TEST_F(ReaderServicesProbe, PrintToFilePrintsTheSheetsAtTheirOwnSize) {
    // The colon in the name is there for the job name, where it must come out as an underscore.
    const QString letter = testing::writeFixture(path(QStringLiteral("Carta: mayo.pdf")),
                                                 testing::makePdf(pdfWithPages(1).draw("0 g 0 0 612 792 re f")));
    const QString printed = path(QStringLiteral("printed.pdf"));
    const auto run = runAppProbe({QStringLiteral("print"), letter, QStringLiteral("--to-file"), printed, QStringLiteral("--dpi"),
                                  QStringLiteral("72")});
    ASSERT_EQ(run.exitCode, 0) << run.errors.toStdString();
    EXPECT_TRUE(run.output.contains(QStringLiteral("job: Carta_ mayo.pdf"))) << run.output.toStdString();
    expectQpdfClean(printed);
    const std::vector<PageInfo> pages = pdfinfoPages(printed);
    ASSERT_EQ(pages.size(), 1u);
    // The paper size may be off by half a point here, while print-sheet above must give it
    // exactly.
    EXPECT_NEAR(pages[0].width, 595.28, 0.5);
    EXPECT_NEAR(pages[0].height, 841.89, 0.5);
    const QRect page = testing::darkBounds(testing::renderPage(printed, 1, 72));
    // Shrinking the sheet into the margins a second time would scale it by about 0.905: the left
    // edge would move to about 54 and the width drop to about 487, far outside these tolerances.
    EXPECT_NEAR(page.left(), 28.35, 2);
    EXPECT_NEAR(page.top(), 72.45, 2);
    EXPECT_NEAR(page.width(), 538.59, 2);
    EXPECT_NEAR(page.height(), 696.99, 2);

    const QString card = testing::writeFixture(path(QStringLiteral("card.pdf")),
                                               testing::makePdf(pdfWithPages(2).box("[0 0 242.65 153.01]").draw("0 g 0 0 242.65 153.01 re f")));
    const QString cardPrinted = path(QStringLiteral("card-printed.pdf"));
    const auto cardRun = runAppProbe({QStringLiteral("print"), card, QStringLiteral("--to-file"), cardPrinted, QStringLiteral("--idcard"),
                                      QStringLiteral("--dpi"), QStringLiteral("72")});
    ASSERT_EQ(cardRun.exitCode, 0) << cardRun.errors.toStdString();
    ASSERT_EQ(pdfinfoPages(cardPrinted).size(), 1u);
    const QImage image = testing::renderPage(cardPrinted, 1, 72);
    const QRect front = testing::darkBounds(image, QRect(0, 0, image.width(), image.height() / 2));
    // The same place as on the sheet from print-sheet: left 176.3 and top 253.76, with the card at
    // its full width.
    EXPECT_NEAR(front.left(), (595.28 - 242.65) / 2, 2);
    EXPECT_NEAR(front.width(), 242.65, 2);
    EXPECT_NEAR(front.top(), (841.89 - 334.37) / 2, 2);

    // An existing output is refused before anything is printed.
    const auto again = runAppProbe({QStringLiteral("print"), letter, QStringLiteral("--to-file"), printed});
    EXPECT_NE(again.exitCode, 0);
    EXPECT_TRUE(again.errors.contains(QStringLiteral("Output already exists"))) << again.errors.toStdString();
}

}  // namespace
}  // namespace quorvel
