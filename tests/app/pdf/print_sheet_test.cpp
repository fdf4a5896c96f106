/*
 * Checks where A4PrintSheet and IdCardPrintSheet place a page by measuring its ink. Source pages
 * are covered in black, sheetFile checks the built sheet's size and page count and writes it,
 * renderPage turns it into an image, and darkBounds finds the black rectangle to compare with one
 * worked out by hand. At 72 dpi a pixel is a point; at 144 dpi there are two, hence the factor 2
 * in the card tests. Other tests fix which sources are refused and with which message.
 */
#include <QTemporaryDir>
#include <gtest/gtest.h>

#include "app/core/errors.h"
#include "app/pdf/a4_print_sheet.h"
#include "app/pdf/id_card_print_sheet.h"
#include "pdf_model/document.h"
#include "tests/app/pdf/pdf_fixtures.h"
#include "tests/app/test_support.h"

namespace quorvel {
namespace {

using testing::darkBounds;
using testing::makePdf;
using testing::pdfWithPages;
using testing::renderPage;
using testing::runTask;

const QString kA4Failure = QStringLiteral("No se pudo preparar el PDF para imprimir en A4.");
// Also expected for bytes that are no PDF, not just for a wrong page count.
const QString kTwoPages = QStringLiteral("La impresión de tarjeta requiere un PDF de exactamente dos páginas.");

// Every page painted black over its whole media box.
const std::string kBlackLetter = "0 g 0 0 612 792 re f";

// Values are pixels from the top left of the image, with y growing downwards, unlike PDF
// coordinates. The tolerance absorbs partly covered edge pixels.
void expectBoundsNear(const QRect& found, double left, double top, double width, double height, double tolerance) {
    EXPECT_NEAR(found.left(), left, tolerance);
    EXPECT_NEAR(found.top(), top, tolerance);
    EXPECT_NEAR(found.width(), width, tolerance);
    EXPECT_NEAR(found.height(), height, tolerance);
}

class PrintSheetTest : public ::testing::Test {
protected:
    // The sheet written to a file, with its page count and the first page's size checked.
    QString sheetFile(const pdf::Bytes& sheet, const QString& name, std::int64_t pages, double width, double height) {
        const QString path = testing::writeFixture(folder_.filePath(name), sheet);
        auto document = pdf::PdfDocument::open(sheet);
        // The checks are non-fatal because ASSERT_ macros need a function returning void, and this
        // one returns the path.
        EXPECT_EQ(document->pageCount(), pages);
        EXPECT_NEAR(document->page(0)->mediaBox().width(), width, 1e-9);
        EXPECT_NEAR(document->page(0)->mediaBox().height(), height, 1e-9);
        return path;
    }

    QTemporaryDir folder_;
};

// The margins leave 595.28 - 56.69 = 538.59 by 841.89 - 56.69 = 785.20 points. Width is the
// tighter limit, so the spare room goes above and below.
TEST_F(PrintSheetTest, FitsALetterPageCentredInsideTenMillimetreMargins) {
    const pdf::Bytes sheet = runTask(A4PrintSheet().build(makePdf(pdfWithPages(1).draw(kBlackLetter)), false));
    const QString path = sheetFile(sheet, QStringLiteral("letter.pdf"), 1, 595.28, 841.89);
    // k = min(538.59 / 612, 785.20 / 792) = 0.88004: 538.59 by 696.99 points, from
    // (28.35, 72.45) counted from the top left.
    expectBoundsNear(darkBounds(renderPage(path, 1, 72)), 28.35, 72.45, 538.59, 696.99, 1.5);
}

TEST_F(PrintSheetTest, NeverEnlargesAndShowsPagesAsDisplayed) {
    struct Case {
        const char* what;
        testing::SmallPdf source;
        bool landscape;
        double sheetWidth, sheetHeight;
        double width, height;  // of the page on the sheet, in points
    };
    // The fill reaches the page's edges or beyond, so the black area is the page as placed. Only
    // the last case is shrunk: k = min(785.20 / 612, 538.59 / 792) = 0.68004 gives 416.18 by
    // 538.59, still upright on the landscape sheet.
    const Case cases[] = {
        {"a label stays at its size", pdfWithPages(1).box("[0 0 100 100]").draw("0 g 0 0 100 100 re f"), false, 595.28, 841.89, 100, 100},
        {"a turned page stands upright", pdfWithPages(1).box("[0 0 200 100]").page("/Rotate 90").draw("0 g 0 0 200 100 re f"),
         false, 595.28, 841.89, 100, 200},
        {"the crop box bounds the page", pdfWithPages(1).box("[0 0 300 300]").page("/CropBox [100 100 200 150]").draw("0 g 0 0 300 300 re f"),
         false, 595.28, 841.89, 100, 50},
        {"a user unit enlarges the page", pdfWithPages(1).box("[0 0 100 100]").page("/UserUnit 2").draw("0 g 0 0 100 100 re f"),
         false, 595.28, 841.89, 200, 200},
        {"landscape sheets", pdfWithPages(1).draw(kBlackLetter), true, 841.89, 595.28, 416.18, 538.59},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const pdf::Bytes sheet = runTask(A4PrintSheet().build(makePdf(c.source), c.landscape));
        const QString path = sheetFile(sheet, QStringLiteral("sheet.pdf.%1").arg(&c - cases), 1, c.sheetWidth, c.sheetHeight);
        // Half of the free room goes on each side: the 100-point label starts at (595.28 - 100) /
        // 2 = 247.64 from the left.
        expectBoundsNear(darkBounds(renderPage(path, 1, 72)), (c.sheetWidth - c.width) / 2, (c.sheetHeight - c.height) / 2,
                         c.width, c.height, 1.5);
    }
}

TEST_F(PrintSheetTest, EveryFailureIsTheSameA4Message) {
    // A /UserUnit must be a number above 0 and at most 75000. The last two sources fail earlier,
    // having no pages or being no PDF.
    const std::vector<pdf::Bytes> refused = {
        makePdf(pdfWithPages(2).page("/UserUnit 0")),
        makePdf(pdfWithPages(1).page("/UserUnit -1")),
        makePdf(pdfWithPages(1).page("/UserUnit 75001")),
        makePdf(pdfWithPages(1).page("/UserUnit /Two")),
        testpdf::bytes(testpdf::classic({{1, "<< /Type /Catalog /Pages 2 0 R >>"}, {2, "<< /Type /Pages /Kids [] /Count 0 >>"}},
                                        "/Root 1 0 R")
                           .text),
        testpdf::bytes("not a PDF"),
    };
    for (const pdf::Bytes& bytes : refused) {
        try {
            runTask(A4PrintSheet().build(bytes, false));
            ADD_FAILURE() << "no failure";
        } catch (const FormatError& e) {
            EXPECT_EQ(e.message(), kA4Failure);
        }
    }
    // The largest accepted unit still builds, with one sheet for each page.
    const pdf::Bytes three = runTask(A4PrintSheet().build(makePdf(pdfWithPages(3).page("/UserUnit 75000")), false));
    EXPECT_EQ(pdf::PdfDocument::open(three)->pageCount(), 3);
}

TEST_F(PrintSheetTest, IdCardPutsTheFrontAboveTheBack) {
    // Page 1 is black 100 points wide from the left, page 2 200 points: the faces are
    // told apart by their width.
    const pdf::Bytes source = makePdf(pdfWithPages(2).box("[0 0 595.28 841.89]").draw("0 g 0 0 {page}00 841.89 re f"));
    const pdf::Bytes sheet = runTask(IdCardPrintSheet().build(source, false));
    const QString path = sheetFile(sheet, QStringLiteral("card.pdf"), 1, 595.28, 841.89);
    const QImage image = renderPage(path, 1, 144);
    // The front ends at 253.76 + 153.01 = 406.77 points and the back starts at 435.12, so the
    // middle, 420.945, falls in the gap and each half holds one whole face.
    const int middle = image.height() / 2;
    const QRect front = darkBounds(image, QRect(0, 0, image.width(), middle));
    // darkBounds returns whole-image coordinates, so the back's top is still counted from the top
    // of the sheet.
    const QRect back = darkBounds(image, QRect(0, middle, image.width(), image.height() - middle));
    // The face is 108.17 by 153.01 points (the height bounds it), centred in its slot;
    // the slots are 153.01 high, 28.35 apart, centred on the sheet. At 2 pixels a point:
    const double scale = 108.17 / 595.28;
    const double left = (595.28 - 108.17) / 2;
    // The bars shrink with the page: 100 points become 18.17, or 36.3 pixels, on the front and
    // twice that on the back. Swapped faces would fail on width.
    expectBoundsNear(front, 2 * left, 2 * 253.76, 2 * 100 * scale, 2 * 153.01, 2);
    expectBoundsNear(back, 2 * left, 2 * (253.76 + 153.01 + 28.35), 2 * 200 * scale, 2 * 153.01, 2);

    // For landscape only the page count and sheet size are checked, not the placing.
    const pdf::Bytes turned = runTask(IdCardPrintSheet().build(source, true));
    sheetFile(turned, QStringLiteral("card-landscape.pdf"), 1, 841.89, 595.28);
}

TEST_F(PrintSheetTest, IdCardFacesShowThePagesAnnotations) {
    // Stamps and signatures are annotations: a black one covering each page must
    // blacken each whole face, as the viewer shows it.
    const pdf::Bytes source = makePdf(
        pdfWithPages(2)
            .box("[0 0 595.28 841.89]")
            .page("/Annots [100 0 R]")
            .objects({{100, "<< /Type /Annot /Subtype /Square /F 4 /Rect [0 0 595.28 841.89] /AP << /N 101 0 R >> >>"},
                      {101, testpdf::stream("/Type /XObject /Subtype /Form /BBox [0 0 595.28 841.89]",
                                            "0 g 0 0 595.28 841.89 re f")}}));
    const pdf::Bytes sheet = runTask(IdCardPrintSheet().build(source, false));
    const QImage image = renderPage(sheetFile(sheet, QStringLiteral("annotated.pdf"), 1, 595.28, 841.89), 1, 144);
    const int middle = image.height() / 2;
    const double left = (595.28 - 108.17) / 2;
    expectBoundsNear(darkBounds(image, QRect(0, 0, image.width(), middle)), 2 * left, 2 * 253.76, 2 * 108.17,
                     2 * 153.01, 2);
    expectBoundsNear(darkBounds(image, QRect(0, middle, image.width(), image.height() - middle)), 2 * left,
                     2 * (253.76 + 153.01 + 28.35), 2 * 108.17, 2 * 153.01, 2);
}

TEST_F(PrintSheetTest, IdCardNeedsExactlyTwoPages) {
    for (const pdf::Bytes& bytes : {makePdf(pdfWithPages(1)), makePdf(pdfWithPages(3)), testpdf::bytes("not a PDF")}) {
        try {
            runTask(IdCardPrintSheet().build(bytes, false));
            ADD_FAILURE() << "no failure";
        } catch (const FormatError& e) {
            EXPECT_EQ(e.message(), kTwoPages);
        }
    }
}

}  // namespace
}  // namespace quorvel
