/*
 * Exercises replacing one line of text in a PDF from end to end. A page is built in memory and
 * written to a temporary folder, a tap on it finds the line, and the element index and text of
 * that hit go into the replace request. The tap has to come first, because a request whose index
 * or original text does not match the page is refused. Results are judged outside the editor,
 * through the qpdf, pdftotext and pdffonts helpers, through rendered pixels, or by tapping the
 * output again. Refusals are compared by their exact message, and no output file may be left
 * behind.
 */
#include <gtest/gtest.h>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <QTemporaryDir>

#include "app/core/errors.h"
#include "app/pdf/pdf_text_editor.h"
#include "app/pdf/pdf_text_hit_test.h"
#include "pdf_model/content_writer.h"
#include "pdf_model/font_embedder.h"
#include "tests/app/pdf/markup_fixtures.h"
#include "tests/app/test_support.h"
#include "tests/pdf_model/one_page_pdf.h"

namespace quorvel {
namespace {

using testing::runTask;

// Read from disk by type0Page and by the Hebrew case, so both need this font installed at exactly
// this path.
const char* const kDejaVu = "/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf";

// Two lines in Helvetica.
pdf::Bytes simplePage() {
    // Td moves relative to the start of the current line, so the second baseline is at 700 - 30 =
    // 670. That is far enough below 700 for a tap near y = 703 to mean the first line only.
    return markupfix::document(
        {markupfix::page("BT /F1 14 Tf 72 700 Td (Hello World) Tj 0 -30 Td (Second line) Tj ET\n")});
}

// The same two lines in an embedded TrueType font shown through Identity-H.
pdf::Bytes type0Page() {
    QFile file(QString::fromLatin1(kDejaVu));
    // EXPECT and not ASSERT, because ASSERT returns without a value and does not compile in a
    // function that returns one. If the file cannot be opened the failure is recorded and the code
    // goes on with an empty program.
    EXPECT_TRUE(file.open(QIODevice::ReadOnly));
    const QByteArray program = file.readAll();
    pdf::PdfEmbeddedFont font = pdf::PdfEmbeddedFont::parse(pdf::Bytes(program.begin(), program.end()), "F1");
    std::string content = "BT\n/F1 14 Tf\n72 700 Td\n<" + font.encodeHex(u"Hello World") + "> Tj\n0 -30 Td\n<" +
                          font.encodeHex(u"Second line") + "> Tj\nET\n";
    pdf::test::OnePagePdf pdf;
    // Goes before write, which needs the finished font dictionary. Objects the font needs are
    // handed to the callback, which adds them to the same document that is written on the next
    // line.
    const pdf::CosDictionary fonts = font.buildResource([&](const pdf::CosObject& o) { return pdf.add(o); });
    return pdf.write(fonts, content);
}

// The three style arguments stay unset unless a test passes them. An unset style is different from
// one equal to the current style: with none set, a request that repeats the old text is refused as
// no change.
PdfTextEditor::ReplaceArguments args(QString source, QString output, int page, int element, QString original,
                                     QString replacement, std::optional<PdfOverlayFont> font = std::nullopt,
                                     std::optional<double> size = std::nullopt,
                                     std::optional<bool> bold = std::nullopt) {
    PdfTextEditor::ReplaceArguments a;
    a.sourcePath = std::move(source);
    a.outputPath = std::move(output);
    a.pageIndex = page;
    a.elementIndex = element;
    a.originalText = std::move(original);
    a.newText = std::move(replacement);
    a.font = font;
    a.fontSize = size;
    a.bold = bold;
    return a;
}

class TextEditorTest : public ::testing::Test {
protected:
    // Taps page 0 with the wider on-content tolerance. A miss is recorded as a failure and an
    // empty hit is returned, so callers that depend on the line assert its text before they go on.
    PdfInlineTextHit hitAt(const QString& path, double x, double y) {
        // The PdfTextHitTest temporary is destroyed at the end of this statement, before runTask
        // receives the task, so the task must be able to finish without it.
        auto task = PdfTextHitTest().lookup(path, 0, x, y, true);
        const PdfTextHitLookup found = runTask(std::move(task));
        EXPECT_TRUE(found.hit);
        return found.hit.value_or(PdfInlineTextHit{});
    }
    // Gives back the path the editor reports. Errors are not caught here, so messageOf can read
    // them and EXPECT_NO_THROW can notice them.
    QString replace(PdfTextEditor::ReplaceArguments arguments) {
        auto task = PdfTextEditor().replaceTextElement(std::move(arguments));
        return runTask(std::move(task));
    }
    // Turns a refusal into its message. When nothing is thrown the result is an empty string, so
    // an edit that wrongly succeeds shows up as a mismatch with the expected message. Exceptions
    // other than AppError pass through and fail the test.
    QString messageOf(PdfTextEditor::ReplaceArguments arguments) {
        try {
            replace(std::move(arguments));
        } catch (const AppError& error) {
            return error.message();
        }
        return {};
    }

    // googletest builds a new fixture for each test, and the folder is deleted with it. File names
    // therefore need to be unique only within one test.
    QTemporaryDir dir;
};

TEST_F(TextEditorTest, RewritesOnlyTheTappedLineInSimpleAndCompositeFonts) {
    struct Case {
        const char* name;
        // A function pointer and not finished bytes, so that the page is built inside the loop,
        // after SCOPED_TRACE, and a failure while building it names its case.
        pdf::Bytes (*make)();
    };
    for (const Case& c : {Case{"simple", simplePage}, Case{"type0", type0Page}}) {
        SCOPED_TRACE(c.name);
        const QString source = markupfix::write(dir, QString::fromLatin1(c.name) + QStringLiteral(".pdf"), c.make());
        const QByteArray before = markupfix::readAll(source);
        // 8 points right of the line's start at 72 and 3 above its baseline at 700, which is
        // inside the first letter.
        const PdfInlineTextHit hit = hitAt(source, 80, 703);
        ASSERT_EQ(hit.text, QStringLiteral("Hello World"));
        const QString output = dir.filePath(QString::fromLatin1(c.name) + QStringLiteral("-out.pdf"));
        EXPECT_EQ(replace(args(source, output, 0, hit.elementIndex, hit.text, QStringLiteral("Hola Mundo"))), output);
        markupfix::expectQpdfClean(output);
        const QString text = markupfix::pdftotext(output);
        EXPECT_TRUE(text.contains(QStringLiteral("Hola Mundo"))) << text.toStdString();
        EXPECT_TRUE(text.contains(QStringLiteral("Second line"))) << text.toStdString();
        // Guards against an edit that only covers the old words: they would be invisible on the
        // page but still come out of the text extraction.
        EXPECT_FALSE(text.contains(QStringLiteral("Hello"))) << text.toStdString();
        // The source is untouched and the new file begins with its bytes.
        EXPECT_EQ(markupfix::readAll(source), before);
        EXPECT_TRUE(markupfix::readAll(output).startsWith(before));
    }
}

// Neither replacement can be written with what the line already uses: Helvetica's simple encoding
// has no Cyrillic, and the embedded font was built for the Latin letters of the two lines. The
// output has to carry a font with the new letters, keep them extractable and really draw them.
TEST_F(TextEditorTest, ReplacementsBeyondTheLinesFontAreWrittenInAnInstalledUnicodeFont) {
    struct Case {
        const char* name;
        pdf::Bytes (*make)();
        QString replacement;
    };
    const Case cases[] = {
        {"Cyrillic over Helvetica", simplePage, QString::fromUtf16(u"Hola \u041C\u0438\u0440")},
        {"Greek over a composite font", type0Page, QString::fromUtf16(u"Hello \u039A\u03CC\u03C3\u03BC\u03B5")},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const QString source = markupfix::write(dir, QString::fromLatin1(c.name) + QStringLiteral(".pdf"), c.make());
        const PdfInlineTextHit hit = hitAt(source, 80, 703);
        ASSERT_EQ(hit.text, QStringLiteral("Hello World"));
        const QString output = dir.filePath(QString::fromLatin1(c.name) + QStringLiteral("-out.pdf"));
        EXPECT_EQ(replace(args(source, output, 0, hit.elementIndex, hit.text, c.replacement)), output);
        markupfix::expectQpdfClean(output);
        const QString text = markupfix::pdftotext(output);
        EXPECT_TRUE(text.contains(c.replacement)) << text.toStdString();
        EXPECT_TRUE(text.contains(QStringLiteral("Second line"))) << text.toStdString();
        const markupfix::ToolRun fonts = markupfix::runTool(QStringLiteral("pdffonts"), {output});
        EXPECT_TRUE(fonts.output.contains(QStringLiteral("DejaVuSans"))) << fonts.output.toStdString();
        // In the pdffonts table the column after the encoding tells whether the font is embedded,
        // so the final yes is part of the check. The pattern is not anchored, which lets a subset
        // prefix such as ABCDEF+ stand before the name.
        EXPECT_TRUE(
            fonts.output.contains(QRegularExpression(QStringLiteral("DejaVuSans +CID TrueType +Identity-H +yes"))))
            << fonts.output.toStdString();
        // The new letters are drawn: ink along the line, right of where "Hello " ends.
        const QImage shown = markupfix::render(output);
        // Stops here on a failed render, since the pixel loop below needs a real image.
        ASSERT_FALSE(shown.isNull());
        int ink = 0;
        // Image rows count from the top and PDF points from the bottom. With a page 792 points
        // high this scans rows 76 to 95, which is the band from 716 down to 696 around the
        // baseline at 700. The area is 20 rows by 80 columns, 1600 pixels, of which more than 50
        // must be dark.
        for (int y = shown.height() - 716; y < shown.height() - 696; ++y)
            for (int x = 120; x < 200; ++x) ink += qGray(shown.pixel(x, y)) < 128 ? 1 : 0;
        EXPECT_GT(ink, 50);
    }
}

TEST_F(TextEditorTest, AStyleAloneIsAChangeAndTheNewStyleIsUsed) {
    const QString source = markupfix::write(dir, QStringLiteral("style.pdf"), simplePage());
    const PdfInlineTextHit hit = hitAt(source, 80, 703);
    const QString output = dir.filePath(QStringLiteral("bold.pdf"));
    // Old and new text are the same, so the font, size and weight are the only change. The same
    // request without them is refused in RefusesWhatItCannotDoWithTheRightMessage.
    replace(args(source, output, 0, hit.elementIndex, hit.text, hit.text, PdfOverlayFont::times, 20.0, true));
    const markupfix::ToolRun fonts = markupfix::runTool(QStringLiteral("pdffonts"), {output});
    EXPECT_TRUE(fonts.output.contains(QStringLiteral("Times-Bold"))) << fonts.output.toStdString();
    EXPECT_TRUE(markupfix::pdftotext(output).contains(QStringLiteral("Hello World")));
}

TEST_F(TextEditorTest, SizesAreTheOnesThePageShowsUnderScaledMatrices) {
    struct Case {
        const char* what;
        const char* content;
    };
    // Each content shows the text at 24 points starting from (72, 700), reached in another way: 1
    // x 24 by the text matrix, 12 x 2 by the current matrix, and 4 x 12 x 0.5 by both. The
    // positions scale too: 36 x 2 and 144 x 0.5 are both 72, 350 x 2 and 1400 x 0.5 are both 700.
    // One tap therefore serves all three.
    const Case cases[] = {
        {"text matrix", "BT /F1 1 Tf 24 0 0 24 72 700 Tm (Hello scaled) Tj ET\n"},
        {"current matrix", "q 2 0 0 2 0 0 cm BT /F1 12 Tf 36 350 Td (Hello scaled) Tj ET Q\n"},
        {"both", "q 0.5 0 0 0.5 0 0 cm BT /F1 4 Tf 12 0 0 12 144 1400 Tm (Hello scaled) Tj ET Q\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const QString source = markupfix::write(dir, QString::fromLatin1(c.what) + QStringLiteral(".pdf"),
                                                markupfix::document({markupfix::page(c.content)}));
        const PdfInlineTextHit hit = hitAt(source, 90, 705);
        ASSERT_EQ(hit.text, QStringLiteral("Hello scaled"));
        EXPECT_NEAR(hit.fontSize.value_or(0), 24, 1e-9);

        const QString output = dir.filePath(QString::fromLatin1(c.what) + QStringLiteral("-14.pdf"));
        // 14 is a size on the page, not an operand for Tf. With the text matrix case the rounded
        // factor gives 0.583 x 24 = 13.992, which is why the checks below allow 0.02 on the size
        // and 0.03 on the height.
        replace(args(source, output, 0, hit.elementIndex, hit.text, hit.text, std::nullopt, 14.0));
        markupfix::expectQpdfClean(output);
        const PdfInlineTextHit resized = hitAt(output, 90, 703);
        EXPECT_EQ(resized.text, QStringLiteral("Hello scaled"));
        // Sizes are written to three decimals: 14 / 24 as 0.583.
        EXPECT_NEAR(resized.fontSize.value_or(0), 14, 0.02);
        // From the descender to the top of the body: 1.2 em of 14 points.
        EXPECT_NEAR(resized.y1 - resized.y0, 1.2 * 14, 0.03);
    }
}

namespace {

// The leftmost and rightmost inked columns of a band of the page drawn at 72 dots
// per inch (points from the bottom), -1 when the band is blank.
std::pair<int, int> inkSpan(const QImage& page, double bottom, double top) {
    int first = -1;
    int last = -1;
    // Rows run from height - top up to, but not including, height - bottom. On a page 792 high the
    // band 695 to 712 is rows 80 to 96. The band must lie within the image, because pixels are
    // read without a bounds check.
    for (int x = 0; x < page.width(); ++x)
        for (int y = page.height() - static_cast<int>(top); y < page.height() - static_cast<int>(bottom); ++y)
            if (qGray(page.pixel(x, y)) < 128) {
                // Columns are visited from left to right, so the first dark one is kept and the
                // last one is overwritten until the scan ends.
                if (first < 0) first = x;
                last = x;
                // One dark pixel is enough to count the column.
                break;
            }
    return {first, last};
}

}  // namespace

TEST_F(TextEditorTest, AnEditedLineKeepsTheSideItIsAlignedOn) {
    // A letter: its body from the left margin, the sender's place, date and street
    // aligned on the right at 540, and a Hebrew line, which reads from the right.
    constexpr double kRight = 540;
    const auto rightAligned = [&](const char16_t* text, double y) {
        // Starting each line at 540 minus its own measured width makes lines of different widths
        // end at the same x. That shared right end is the visible sign of right alignment in a
        // PDF, which stores only the start of each line.
        const double x = kRight - pdf::measureHelvetica(text, 12);
        return "BT /F1 12 Tf " + std::to_string(x) + " " + std::to_string(y) + " Td (" +
               QString::fromUtf16(text).toStdString() + ") Tj ET\n";
    };
    std::string content = rightAligned(u"Buenos Aires", 740) + rightAligned(u"12 de marzo de 2024", 725) +
                          rightAligned(u"Calle Falsa 123", 710) +
                          "BT /F1 12 Tf 72 650 Td (Querida Ana, te escribo desde la oficina nueva.) Tj ET\n";
    const QString letter =
        markupfix::write(dir, QStringLiteral("letter.pdf"), markupfix::document({markupfix::page(content)}));
    struct Case {
        const char* what;
        double x, y;
        QString replacement;
        // The side that stays: the right end at 540, else the left at 72.
        bool right;
    };
    const Case cases[] = {
        {"a line aligned on the right", 500, 743, QString::fromUtf8("Córdoba"), true},
        {"a line of the body", 80, 653, QStringLiteral("Querida Ana:"), false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Each case edits the untouched letter and writes its own output, so one edit cannot shift
        // the lines seen by the next.
        const PdfInlineTextHit hit = hitAt(letter, c.x, c.y);
        const QString output = dir.filePath(QString::fromLatin1(c.what).replace(QLatin1Char(' '), QLatin1Char('-')) +
                                            QStringLiteral(".pdf"));
        replace(args(letter, output, 0, hit.elementIndex, hit.text, c.replacement));
        markupfix::expectQpdfClean(output);
        EXPECT_TRUE(markupfix::pdftotext(output).contains(c.replacement));
        // The tap is 3 points above the baseline, so the band reaches from 2 below the baseline to
        // 12 above it. For the tap at 743 that is 738 to 752, which leaves out the next line down,
        // with its baseline at 725. The 2.5 points of tolerance below allow for the blank space
        // beside a glyph and for whole pixels.
        const auto [left, right] = inkSpan(markupfix::render(output), c.y - 5, c.y + 9);
        if (c.right)
            EXPECT_NEAR(right, kRight, 2.5);
        else
            EXPECT_NEAR(left, 72, 2.5);
    }

    // A Hebrew line in an embedded composite font, its end at 540.
    QFile file(QString::fromLatin1(kDejaVu));
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    const QByteArray program = file.readAll();
    pdf::PdfEmbeddedFont font = pdf::PdfEmbeddedFont::parse(pdf::Bytes(program.begin(), program.end()), "F1");
    const std::u16string shalom = u"\u05DD\u05D5\u05DC\u05E9";  // shalom, drawn from the left
    // Measured with the font and size used to draw it, so the line ends at 540.
    const double x = kRight - font.measure(shalom, 14);
    std::string hebrew = "BT\n/F1 14 Tf\n" + std::to_string(x) + " 700 Td\n<" + font.encodeHex(shalom) + "> Tj\nET\n";
    pdf::test::OnePagePdf pdf;
    const pdf::CosDictionary fonts = font.buildResource([&](const pdf::CosObject& o) { return pdf.add(o); });
    const QString source = markupfix::write(dir, QStringLiteral("hebrew.pdf"), pdf.write(fonts, hebrew));
    const PdfInlineTextHit hit = hitAt(source, kRight - 10, 703);
    const QString output = dir.filePath(QStringLiteral("hebrew-out.pdf"));
    // The replacement is given in reading order, while the page above holds its letters from the
    // left. It adds a second word, so it is wider than the original line.
    replace(args(source, output, 0, hit.elementIndex, hit.text, QString::fromUtf8("שלום עולם")));
    markupfix::expectQpdfClean(output);
    const auto [left, right] = inkSpan(markupfix::render(output), 695, 712);
    EXPECT_NEAR(right, kRight, 2.5);
    // x is where the old line began. Had the edit kept the left end, the ink would start near x
    // and run past 540.
    EXPECT_LT(left, x - 20) << "the wider line grew to the left";
}

// The same kind of style request succeeds on the simple font above. Here it must fail as a whole:
// writing the text without the requested style would tell the user that a change was made which
// the page does not show.
TEST_F(TextEditorTest, AStyleOnACompositeFontIsRefusedNotReportedAsWritten) {
    const QString source = markupfix::write(dir, QStringLiteral("type0-style.pdf"), type0Page());
    const PdfInlineTextHit hit = hitAt(source, 80, 703);
    ASSERT_EQ(hit.text, QStringLiteral("Hello World"));
    const QString output = dir.filePath(QStringLiteral("type0-bold.pdf"));
    EXPECT_EQ(
        messageOf(args(source, output, 0, hit.elementIndex, hit.text, hit.text, PdfOverlayFont::times, 24.0, true)),
        QStringLiteral("No se pudo editar este texto en el PDF. Puede ser una imagen o usar una fuente que no admite "
                       "los caracteres nuevos."));
    EXPECT_FALSE(QFileInfo::exists(output));
}

TEST_F(TextEditorTest, RefusesWhatItCannotDoWithTheRightMessage) {
    const QString source = markupfix::write(dir, QStringLiteral("source.pdf"), simplePage());
    // Holds the same first line as the source, so the signature is what sets it apart. Its case
    // also passes element 99, which does not exist, to pin the order of the checks: the signature
    // is reported before the element is looked up.
    const QString signedPdf =
        markupfix::write(dir, QStringLiteral("signed.pdf"),
                         markupfix::document({markupfix::page("BT /F1 14 Tf 72 700 Td (Hello World) Tj ET")},
                                             markupfix::signedFieldObjects(), markupfix::kSignedForm));
    const QString existing = markupfix::write(dir, QStringLiteral("existing.pdf"), simplePage());
    // Another text object right after the line on its baseline.
    const QString crowded = markupfix::write(
        dir, QStringLiteral("crowded.pdf"),
        markupfix::document({markupfix::page("BT /F1 14 Tf 72 700 Td (Hello World) Tj ET BT /F1 14 Tf 160 700 Td "
                                             "(next) Tj ET\n")}));
    // Shared by the refused cases and never created by them. Only the existing output case points
    // elsewhere, at a file that is already there.
    const QString output = dir.filePath(QStringLiteral("out.pdf"));
    const PdfInlineTextHit hit = hitAt(source, 80, 703);
    const int element = hit.elementIndex;
    const QString same = QStringLiteral("Escribí un texto nuevo diferente.");
    const PdfInlineTextHit crowdedHit = hitAt(crowded, 80, 703);
    ASSERT_EQ(crowdedHit.text, QStringLiteral("Hello World"));

    struct Case {
        const char* what;
        PdfTextEditor::ReplaceArguments arguments;
        QString message;
    };
    // Each row breaks one rule and keeps the other arguments valid, except the signed one. The
    // sizes 5.9 and 72.1 lie just outside the accepted 6 to 72, and the trailing space in "Hello
    // World " shows that the old text is compared exactly, without trimming. In the crowded page
    // there are 160 - 72 = 88 points before the next text, while the long replacement takes about
    // 266 in Helvetica at 14 points, and still 133 at half width.
    const Case cases[] = {
        {"blank new text", args(source, output, 0, element, hit.text, QStringLiteral("   ")), same},
        {"blank old text", args(source, output, 0, element, QStringLiteral(" "), QStringLiteral("x")), same},
        {"unchanged without style", args(source, output, 0, element, hit.text, hit.text), same},
        {"a line feed", args(source, output, 0, element, hit.text, QStringLiteral("Hola\n")),
         QStringLiteral("Editá una sola línea de texto a la vez.")},
        {"size below 6", args(source, output, 0, element, hit.text, QStringLiteral("x"), std::nullopt, 5.9),
         QStringLiteral("El tamaño de letra debe estar entre 6 y 72.")},
        {"size above 72", args(source, output, 0, element, hit.text, QStringLiteral("x"), std::nullopt, 72.1),
         QStringLiteral("El tamaño de letra debe estar entre 6 y 72.")},
        {"existing output", args(source, existing, 0, element, hit.text, QStringLiteral("x")),
         QStringLiteral("El destino ya existe")},
        {"page outside the document", args(source, output, 1, element, hit.text, QStringLiteral("x")),
         QStringLiteral("Not in inclusive range 0..0")},
        {"signed, even with a wrong element", args(signedPdf, output, 0, 99, hit.text, QStringLiteral("x")),
         QStringLiteral("Este PDF tiene una firma digital. Editarlo podría invalidarla.")},
        {"element gone", args(source, output, 0, 99, hit.text, QStringLiteral("x")),
         QStringLiteral("El texto cambió. Volvé a seleccionarlo en la página.")},
        {"text changed meanwhile",
         args(source, output, 0, element, QStringLiteral("Hello World "), QStringLiteral("x")),
         QStringLiteral("El texto cambió. Volvé a seleccionarlo en la página.")},
        // Unassigned code points: no installed font has them (what a font lacks is
        // otherwise drawn in an installed one that has it).
        {"characters no installed font has",
         args(source, output, 0, element, hit.text, QString::fromUtf16(u"Hola \u0378\u0379")),
         QStringLiteral("No se pudo editar este texto en el PDF. Puede ser una imagen o usar una fuente que no "
                        "admite los caracteres nuevos.")},
        // Condensed to half its width it would still reach the next text.
        {"text the line holds only over the text after it",
         args(crowded, output, 0, crowdedHit.elementIndex, crowdedHit.text,
              QStringLiteral("Hello World, and a great many more words")),
         QStringLiteral("El texto nuevo no cabe en la línea sin tapar el texto de al lado. Acortalo.")},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // An edit that goes through gives an empty message and fails here.
        EXPECT_EQ(messageOf(c.arguments), c.message);
        EXPECT_FALSE(QFileInfo::exists(output));
    }
    // Sizes 6 and 72 are accepted.
    EXPECT_NO_THROW(replace(
        args(source, dir.filePath(QStringLiteral("six.pdf")), 0, element, hit.text, hit.text, std::nullopt, 6.0)));
    // Needs its own file name, because an output that exists is refused. The text is unchanged, so
    // the size alone makes this a valid request.
    EXPECT_NO_THROW(replace(
        args(source, dir.filePath(QStringLiteral("big.pdf")), 0, element, hit.text, hit.text, std::nullopt, 72.0)));
}

}  // namespace
}  // namespace quorvel
