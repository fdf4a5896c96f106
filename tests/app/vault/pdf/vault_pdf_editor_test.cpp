/*
 * Checks the vault's PDF editor from the outside: builds small PDFs with known page boxes, or
 * takes an installed reference card, runs one editing operation and judges the bytes that come
 * back. Results are reopened with the PDF engine for exact annotation geometry, or written to a
 * temporary directory for qpdf, a page renderer, pdftotext and pdffonts. Two coordinate spaces
 * meet here: callers give positions relative to the crop box with y growing upwards, while written
 * annotations hold page-space rectangles. The editor counts pages from 0, the rendering and text
 * extraction helpers from 1. Failures are matched by exception type and, in nearly all cases, by
 * the exact Spanish message.
 */
#include <QFile>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <gtest/gtest.h>

#include <cmath>
#include <functional>

#include "app/core/errors.h"
#include "app/vault/pdf/vault_pdf_editor.h"
#include "pdf_model/annotation.h"
#include "pdf_model/document.h"
#include "pdf_model/page.h"
#include "tests/app/pdf/markup_fixtures.h"

namespace quorvel {
namespace {

const VaultPdfEditor& editor() { return VaultPdfEditor::instance(); }

// The view does not own its bytes, so the buffer must outlive it; the tests therefore keep each
// document in a named local before taking a view.
QByteArrayView viewOf(const pdf::Bytes& bytes) {
    return QByteArrayView(reinterpret_cast<const char*>(bytes.data()), static_cast<qsizetype>(bytes.size()));
}

// Makes a full copy in an ordinary buffer, so what the engine or a file writer does with it cannot
// touch the editor's result.
pdf::Bytes bytesOf(const SecretBytes& secret) { return pdf::Bytes(secret.data(), secret.data() + secret.size()); }

// A failed open is recorded but does not stop the caller, since a fatal assertion cannot be used
// in a function that returns a value; the test then goes on with an empty array.
QByteArray readFile(const QString& path) {
    QFile file(path);
    EXPECT_TRUE(file.open(QIODevice::ReadOnly)) << path.toStdString();
    return file.readAll();
}

// One annotation as the engine reads it back from the written file.
struct WrittenAnnotation {
    std::string subtype;
    // In page space, so a crop box corner has to be added to expected positions before comparing.
    pdf::PdfRect rect;
    QString appearance;  // /DA
};

// The entries are copies, so they stay usable after the parsed document is destroyed on return. An
// annotation without a /DA string gets an empty appearance, not an error. The page index counts
// from 0.
std::vector<WrittenAnnotation> annotationsOf(const SecretBytes& written, int pageIndex) {
    std::unique_ptr<pdf::PdfDocument> document = pdf::PdfDocument::open(bytesOf(written));
    std::vector<WrittenAnnotation> found;
    for (const auto& annotation : *document->page(pageIndex)->annotations()) {
        WrittenAnnotation entry{annotation->subtype(), annotation->rect(), QString()};
        if (const auto da = annotation->dictionary()["DA"]; da && da->asString())
            entry.appearance = QString::fromStdU16String(da->asString()->text());
        found.push_back(entry);
    }
    return found;
}

// Takes the first number followed by " Tf", so "/F1 14 Tf" gives 14. Without a match the result is
// -1, which no expected size equals, so a missing font operator fails the comparison.
double fontSizeOf(const QString& appearance) {
    const QRegularExpressionMatch match = QRegularExpression(QStringLiteral("([0-9.]+) Tf")).match(appearance);
    return match.hasMatch() ? match.captured(1).toDouble() : -1;
}

// Non-fatal checks let one run report every edge that is off. The 0.01 tolerance absorbs the
// rounding of numbers written as decimal text.
void expectRect(const pdf::PdfRect& rect, double left, double bottom, double right, double top) {
    EXPECT_NEAR(rect.left(), left, 0.01);
    EXPECT_NEAR(rect.bottom(), bottom, 0.01);
    EXPECT_NEAR(rect.right(), right, 0.01);
    EXPECT_NEAR(rect.top(), top, 0.01);
}

// A page whose crop box (600 x 800) starts at (50, 60) of its media box.
pdf::Bytes croppedPage(const std::string& content = {}) {
    // The corner differs from zero and between the axes, so ignoring the crop box or swapping its
    // offsets shifts a result by far more than the tolerances.
    return markupfix::document({markupfix::page(content).withMediaBox("0 0 700 900").withCropBox("50 60 650 860")});
}

pdf::Bytes signedDocument() {
    return markupfix::document({markupfix::page("BT /F1 12 Tf 72 700 Td (Firmado) Tj ET")},
                               markupfix::signedFieldObjects(), markupfix::kSignedForm);
}

// Passes only if the call throws Failure, or a type derived from it, with exactly this message.
// Any other exception type leaves the function and is reported by the test framework as a failure.
// The type must be named at the call, as it cannot be deduced.
template <typename Failure>
void expectFailure(const std::function<void()>& call, const QString& message) {
    try {
        call();
        ADD_FAILURE() << "no failure, expected " << message.toStdString();
    } catch (const Failure& failure) {
        EXPECT_EQ(failure.message(), message);
    }
}

// A fresh instance is built for each test, so every test has its own directory, deleted with its
// files when the instance goes away. File names need to be unique only within one test.
class VaultPdfEditorTest : public ::testing::Test {
protected:
    // Puts a result on disk and returns its path, because the external tools read files, not
    // memory.
    QString write(const QString& name, const SecretBytes& bytes) {
        return markupfix::write(dir, name, bytesOf(bytes));
    }
    QTemporaryDir dir;
};

// On documents of the kind users keep: every operation's output passes qpdf's
// check, starts with the unchanged input (or is the optimiser's copy) and shows
// the change where it was asked for.
TEST_F(VaultPdfEditorTest, EveryOperationOnRealDocumentsWritesACleanFileThatShowsTheChange) {
    const QString source = QStringLiteral("/usr/share/doc/octave/refcard-a4.pdf");
    // The skip returns from the whole test, so rotation and compression at its end are not
    // exercised either on a machine without this file.
    if (!QFile::exists(source)) GTEST_SKIP() << "no reference card installed";
    const QByteArray original = readFile(source);
    // Fatal, because the code below addresses page indices 1 and 2 and loops over three pages.
    ASSERT_EQ(editor().pageCount(original), 3);
    // Page 2 here is index 1 in the editor calls below.
    const QImage before = markupfix::render(source, 2);
    // The pixel size of the rendering is used as the page size in points, so everything below
    // relies on one pixel per point.
    const double width = before.width();
    const double height = before.height();

    struct Case {
        const char* name;
        std::function<SecretBytes()> run;
        // A rectangle of page 2 as displayed where the change must show.
        QRectF changed;
    };
    const QString red = markupfix::writePng(dir, QStringLiteral("red.png"), 40, 20, QColor(255, 0, 0));
    const QByteArray image = readFile(red);
    // The lambdas capture by reference and run later, so the original bytes, image and sizes must
    // stay alive until the loop ends. Rectangles have y upwards, with the second number as the
    // lower edge. Text and images are anchored at their top: the 40 x 20 image in an 80 x 80 box
    // at top 500 becomes 80 x 40 and covers 460 to 500. A signature box is given by its bottom
    // left corner.
    const std::vector<Case> cases = {
        {"text",
         [&] {
             PdfOverlayText text;
             text.text = QStringLiteral("Nota privada");
             text.size = 18;
             text.frame = true;
             return editor().addText(original, text, 1, width, height, 100, 300);
         },
         QRectF(100, 300 - 52.2, 0.52 * width, 52.2)},
        {"drawn signature",
         [&] {
             // Stroke points are page positions, not offsets into the box at (100, 100). They span
             // 120 to 240 across and 120 to 150 up; the expected area adds 5 on each side for the
             // line's thickness.
             return editor().addVisualSignature(original, 1, {{{120, 120}, {160, 150}, {200, 120}, {240, 150}}},
                                                std::nullopt, 100, 100, 160, 60);
         },
         QRectF(115, 115, 130, 40)},
        {"typed signature",
         [&] { return editor().addVisualSignature(original, 1, {}, QStringLiteral("Ana Torres"), 300, 80, 200, 50); },
         QRectF(300, 80, 200, 50)},
        {"image", [&] { return editor().addImageStamp(original, image, 1, 50, 500, 80, 80); }, QRectF(50, 460, 80, 40)},
        {"watermark", [&] { return editor().watermark(original, QStringLiteral("CONFIDENCIAL")); },
         QRectF(0.1 * width, (height - 120) / 2, 0.8 * width, 120)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const SecretBytes written = c.run();
        // Fatal, because taking the first original.size() bytes of a shorter result would be out
        // of range.
        ASSERT_GT(written.size(), static_cast<std::size_t>(original.size()));
        // An incremental update appends to the file, so the input must survive byte for byte as
        // the prefix of the output.
        EXPECT_EQ(written.view().first(original.size()), QByteArrayView(original)) << "not an incremental update";
        const QString path = write(QString::fromLatin1(c.name) + QStringLiteral(".pdf"), written);
        markupfix::expectQpdfClean(path);
        const QImage after = markupfix::render(path, 2);
        // The loops read both images at the same coordinates, so differing sizes must stop here.
        ASSERT_EQ(after.size(), before.size());
        int changedInside = 0;
        int changedOutside = 0;
        for (int y = 0; y < after.height(); ++y)
            for (int x = 0; x < after.width(); ++x) {
                if (after.pixel(x, y) == before.pixel(x, y)) continue;
                // Converts a pixel's centre to page coordinates by flipping y, as image rows count
                // from the top: on an 800-high page, pixel (0, 0) is the point (0.5, 799.5). The
                // 4-point margin below leaves room for smoothed edges.
                const QPointF shown(x + 0.5, height - (y + 0.5));
                (c.changed.adjusted(-4, -4, 4, 4).contains(shown) ? changedInside : changedOutside)++;
            }
        // A minimum above 30 keeps a few stray pixels from passing as a visible change.
        EXPECT_GT(changedInside, 30);
        // Even one differing pixel elsewhere on the page fails, so the edit must leave the
        // existing content exactly as drawn.
        EXPECT_EQ(changedOutside, 0);
    }

    // Turning page 3 a quarter: it shows in landscape, the others as they were.
    const SecretBytes turned = editor().rotate(original, 90, 2);
    const QString turnedPath = write(QStringLiteral("turned.pdf"), turned);
    markupfix::expectQpdfClean(turnedPath);
    const QImage third = markupfix::render(turnedPath, 3);
    // The height comes from page 2, so this comparison relies on the pages of the card sharing one
    // size.
    EXPECT_EQ(third.width(), static_cast<int>(height));
    EXPECT_EQ(markupfix::render(turnedPath, 1).width(), static_cast<int>(width));

    // Compression keeps every page's text and never grows the file.
    const SecretBytes compressed = editor().compress(original);
    EXPECT_LE(compressed.size(), static_cast<std::size_t>(original.size()));
    const QString compressedPath = write(QStringLiteral("compressed.pdf"), compressed);
    markupfix::expectQpdfClean(compressedPath);
    for (int page = 1; page <= 3; ++page) EXPECT_EQ(markupfix::pdftotext(compressedPath, page), markupfix::pdftotext(source, page));
}

TEST_F(VaultPdfEditorTest, FindsTheTextUnderAPointAndReplacesIt) {
    // Three runs on a cropped page: "Alfa" and "Beta" overlap, "Beta" drawn later;
    // "Gamma" stands alone. A path comes first, so text elements are not element 0.
    const pdf::Bytes document = croppedPage(
        "0 0 1 rg 60 70 10 10 re f "
        "BT /F1 20 Tf 150 700 Td (Alfa) Tj ET "
        "BT /F1 20 Tf 170 700 Td (Beta) Tj ET "
        "BT /F1 20 Tf 150 400 Td (Gamma) Tj ET");
    const QByteArrayView bytes = viewOf(document);

    // The content stream places Gamma at (150, 400) in page space, which is (100, 340) relative to
    // the crop box; the probe lies 20 to the right of that and 5 above the baseline.
    const std::optional<PdfInlineTextHit> gamma = editor().findTextAt(bytes, 0, 120, 345);
    ASSERT_TRUE(gamma);
    EXPECT_EQ(gamma->text, QStringLiteral("Gamma"));
    // Bounds relative to the crop box; the size of its placement.
    EXPECT_NEAR(gamma->x0, 100, 0.5);
    // The baseline is at 340, so the bounds must reach below it for descenders and above the
    // probed height of 345.
    EXPECT_LT(gamma->y0, 340);
    EXPECT_GT(gamma->y1, 345);
    ASSERT_TRUE(gamma->fontSize);
    EXPECT_EQ(*gamma->fontSize, 20);

    struct Probe {
        const char* what;
        double x, y;  // relative to the crop box
        std::optional<QString> expected;
    };
    // The pairs around Gamma pin the reach of a hit: 3.5 above still counts and 4.5 does not,
    // while sideways 2.5 counts and 3.5 does not. At x = 168 the point is within that sideways
    // reach of Beta, which starts at 170 and is drawn later, yet Alfa wins: a run that contains
    // the point goes before one that is merely near.
    const Probe probes[] = {
        {"inside both: the later one", 175 - 50, 705 - 60, QStringLiteral("Beta")},
        {"inside Alfa only, Beta 2 points away", 168 - 50, 705 - 60, QStringLiteral("Alfa")},
        {"3.5 points above Gamma", 110, gamma->y1 + 3.5, QStringLiteral("Gamma")},
        {"4.5 points above Gamma: none", 110, gamma->y1 + 4.5, std::nullopt},
        {"2.5 points left of Gamma", gamma->x0 - 2.5, 345, QStringLiteral("Gamma")},
        {"3.5 points left of Gamma: none", gamma->x0 - 3.5, 345, std::nullopt},
        {"far from everything", 500, 100, std::nullopt},
    };
    for (const Probe& probe : probes) {
        SCOPED_TRACE(probe.what);
        const std::optional<PdfInlineTextHit> hit = editor().findTextAt(bytes, 0, probe.x, probe.y);
        // Fatal, so that the expected text is dereferenced only when both sides have a value.
        ASSERT_EQ(hit.has_value(), probe.expected.has_value());
        if (hit) {
            EXPECT_EQ(hit->text, *probe.expected);
        }
    }

    // The index comes from the hit and the old text goes with it, so the editor can tell whether
    // that index still means the same element.
    const SecretBytes replaced = editor().replaceTextElement(bytes, 0, gamma->elementIndex, gamma->text,
                                                             QStringLiteral("Delta"));
    const QString path = write(QStringLiteral("replaced.pdf"), replaced);
    markupfix::expectQpdfClean(path);
    const QString text = markupfix::pdftotext(path);
    EXPECT_TRUE(text.contains(QStringLiteral("Delta")));
    EXPECT_FALSE(text.contains(QStringLiteral("Gamma")));

    // The same text with only a new size is a change.
    VaultPdfEditor::TextStyleChoice bigger;
    bigger.fontSize = 30;
    EXPECT_GT(editor().replaceTextElement(bytes, 0, gamma->elementIndex, gamma->text, gamma->text, bigger).size(),
              document.size());

    // Without a style choice, replacing a text by itself changes nothing and is refused; the call
    // just above passes with the same text because it asks for size 30.
    expectFailure<ArgumentError>([&] { editor().replaceTextElement(bytes, 0, gamma->elementIndex, gamma->text, gamma->text); },
                                 QStringLiteral("Escribí un texto nuevo diferente."));
    expectFailure<ArgumentError>([&] { editor().replaceTextElement(bytes, 0, gamma->elementIndex, gamma->text, QStringLiteral("  ")); },
                                 QStringLiteral("Escribí un texto nuevo diferente."));
    expectFailure<ArgumentError>([&] { editor().replaceTextElement(bytes, 0, gamma->elementIndex, gamma->text, QStringLiteral("a\nb")); },
                                 QStringLiteral("Editá una sola línea de texto a la vez."));
    // One below the lower limit of 6, with a text that does differ, so the size is the sole reason
    // for refusal.
    VaultPdfEditor::TextStyleChoice tiny;
    tiny.fontSize = 5;
    expectFailure<ArgumentError>([&] { editor().replaceTextElement(bytes, 0, gamma->elementIndex, gamma->text, QStringLiteral("x"), tiny); },
                                 QStringLiteral("El tamaño de letra debe estar entre 6 y 72."));
    // The index now points at the path, at another text, or past the page's elements.
    const QString changed = QStringLiteral("El texto cambió. Volvé a seleccionarlo en la página.");
    expectFailure<StateError>([&] { editor().replaceTextElement(bytes, 0, 0, gamma->text, QStringLiteral("x")); }, changed);
    // The index is valid here and the remembered text is wrong, so checking the index alone would
    // overwrite a run the user did not pick.
    expectFailure<StateError>([&] { editor().replaceTextElement(bytes, 0, gamma->elementIndex, QStringLiteral("Beta"), QStringLiteral("x")); }, changed);
    expectFailure<StateError>([&] { editor().replaceTextElement(bytes, 0, 999, gamma->text, QStringLiteral("x")); }, changed);
    expectFailure<ArgumentError>([&] { editor().findTextAt(bytes, 0, NAN, 10); },
                                 QStringLiteral("La posición del texto no es válida."));
    // The document has one page, so index 1 is just past the end and the message gives the allowed
    // range as 0..0.
    expectFailure<RangeError>([&] { editor().findTextAt(bytes, 1, 10, 10); }, QStringLiteral("Not in inclusive range 0..0"));
}

// Where added content goes, read back from the written file: page-space rectangles
// are the crop-box positions moved by the crop box's corner (50, 60).
TEST_F(VaultPdfEditorTest, PlacesAddedContentByTheGeometryOfTheCropBox) {
    const pdf::Bytes page = croppedPage();
    const QByteArrayView bytes = viewOf(page);
    PdfOverlayText text;
    text.text = QStringLiteral("  Hola  ");
    text.size = 14;

    // The box is sized from the page dimensions passed by the caller: all rows use the same
    // 600-wide page, yet a passed width of 100 gives a narrower box.
    struct TextCase {
        const char* what;
        double pageWidth, pageHeight, size, x, y;
        double left, bottom, right, top;  // relative to the crop box
    };
    // The expected width is 0.52 of the page, raised to 80 if smaller, then held to the page less
    // 12: 600 gives 312, 100 gives 80, 90 gives 78. The height is 2.9 times the size, at least 32:
    // 14 gives 40.6, while 6 would give 17.4 and becomes 32. A 6-point margin is kept, so x = 590
    // moves to 594 - 312 = 282, and y = 10 puts the bottom at 6 and the top at 46.6.
    const TextCase texts[] = {
        {"600 wide: 312 by 40.6", 600, 800, 14, 100, 700, 100, 700 - 40.6, 412, 700},
        {"size 6: the 32-point minimum", 600, 800, 6, 100, 700, 100, 668, 412, 700},
        {"100 wide: 80", 100, 800, 14, 6, 700, 6, 700 - 40.6, 86, 700},
        {"90 wide: 78", 90, 800, 14, 6, 700, 6, 700 - 40.6, 84, 700},
        {"too far right and too low: kept inside", 600, 800, 14, 590, 10, 282, 6, 594, 46.6},
        {"too high: top 6 below the edge", 600, 800, 14, 100, 900, 100, 794 - 40.6, 412, 794},
    };
    for (const TextCase& c : texts) {
        SCOPED_TRACE(c.what);
        text.size = c.size;
        const SecretBytes written = editor().addText(bytes, text, 0, c.pageWidth, c.pageHeight, c.x, c.y);
        const auto annotations = annotationsOf(written, 0);
        ASSERT_EQ(annotations.size(), 1u);
        EXPECT_EQ(annotations[0].subtype, "FreeText");
        expectRect(annotations[0].rect, c.left + 50, c.bottom + 60, c.right + 50, c.top + 60);
        EXPECT_EQ(fontSizeOf(annotations[0].appearance), c.size);
    }

    struct SignatureCase {
        const char* what;
        QString typed;
        double size;
    };
    // Three different limits decide the size in a 200 x 50 box. Forty characters give (200 - 12) /
    // (40 x 0.55) = 8.55. Sixty would give 5.7, so the minimum 8 applies, but that line is 60 x
    // 0.5 x 8 = 240 wide and is scaled to 194, about 6.47. For three characters the width would
    // allow over 100, so the height decides: 0.64 x 50 = 32.
    const SignatureCase signatures[] = {
        {"40 code points: 188 / 22", QString(40, QLatin1Char('a')), 188.0 / 22},
        // At the rule's minimum of 8 the line (60 × 500 thousandths of Times-Italic's
        // a) would be wider than the box inside its padding: smaller until it fits.
        {"60 code points: below the minimum 8, to fit", QString(60, QLatin1Char('a')), 8.0 * 194 / 240},
        {"short: 0.64 of the height", QStringLiteral("Ana"), 32},
    };
    for (const SignatureCase& c : signatures) {
        SCOPED_TRACE(c.what);
        const SecretBytes written = editor().addVisualSignature(bytes, 0, {}, c.typed, 20, 30, 200, 50);
        const auto annotations = annotationsOf(written, 0);
        ASSERT_EQ(annotations.size(), 1u);
        // The box at (20, 30) moves by the crop corner to (70, 90) and keeps its 200 x 50,
        // whatever the font size.
        expectRect(annotations[0].rect, 70, 90, 270, 140);
        EXPECT_NEAR(fontSizeOf(annotations[0].appearance), c.size, 0.01);
        EXPECT_TRUE(annotations[0].appearance.contains(QStringLiteral("0.122 0.216 0.376 rg")))
            << annotations[0].appearance.toStdString();
    }
    // Strokes become one ink annotation over the points, moved by the crop corner.
    const auto ink = annotationsOf(editor().addVisualSignature(bytes, 0, {{{10, 10}, {110, 60}}, {{30, 40}}},
                                                               QStringLiteral("   "), 0, 0, 200, 100),
                                   0);
    // The typed name is blank and so adds no second annotation beside the ink. A stroke of a
    // single point is accepted.
    ASSERT_EQ(ink.size(), 1u);
    EXPECT_EQ(ink[0].subtype, "Ink");
    // The points span 10 to 110 and 10 to 60, which the corner moves to 60 to 160 and 70 to 120.
    // Inequalities are used because the rectangle may be wider to hold the line's thickness.
    EXPECT_LE(ink[0].rect.left(), 60);
    EXPECT_GE(ink[0].rect.right(), 160);
    EXPECT_LE(ink[0].rect.bottom(), 70);
    EXPECT_GE(ink[0].rect.top(), 120);

    // A 200 x 100 image: grown into a box larger than the crop box, it is cut to it
    // and keeps 2:1; a small box far down-right keeps its place.
    const QString red = markupfix::writePng(dir, QStringLiteral("red.png"), 200, 100, QColor(255, 0, 0));
    const QByteArray image = readFile(red);
    struct ImageCase {
        const char* what;
        double left, top, width, height;
        double rLeft, rBottom, rRight, rTop;
    };
    // The position is the box's left and top edge. A 1000 x 1000 box is cut to 600 x 800, the 2:1
    // image fills 600 x 300 of it and hangs from the top, hence 500 to 800; at that width a left
    // of 580 can only become 0. In the last row the image is 100 x 50, and a top of 10 would put
    // its bottom at -40, so it is raised to 0.
    const ImageCase images[] = {
        {"larger than the crop box", 0, 800, 1000, 1000, 0, 500, 600, 800},
        {"beyond the right edge: moved back", 580, 800, 1000, 1000, 0, 500, 600, 800},
        {"small, low", 500, 100, 100, 50, 500, 50, 600, 100},
        {"below the bottom: raised", 100, 10, 100, 100, 100, 0, 200, 50},
    };
    for (const ImageCase& c : images) {
        SCOPED_TRACE(c.what);
        const auto annotations = annotationsOf(editor().addImageStamp(bytes, image, 0, c.left, c.top, c.width, c.height), 0);
        ASSERT_EQ(annotations.size(), 1u);
        EXPECT_EQ(annotations[0].subtype, "Stamp");
        expectRect(annotations[0].rect, c.rLeft + 50, c.rBottom + 60, c.rRight + 50, c.rTop + 60);
    }

    // The watermark: 0.8 of the crop width, at most 120 high, centred, on every page.
    const pdf::Bytes two = markupfix::document({markupfix::page().withMediaBox("0 0 700 900").withCropBox("50 60 650 860"),
                                                markupfix::page().withMediaBox("0 0 200 100")});
    const SecretBytes marked = editor().watermark(viewOf(two), QStringLiteral("  PRIVADO "));
    const auto first = annotationsOf(marked, 0);
    ASSERT_EQ(first.size(), 1u);
    // 0.8 x 600 is 480, centred from 60 to 540; the height is held at 120, centred in 800 from 340
    // to 460. The crop corner is then added.
    expectRect(first[0].rect, 50 + 60, 60 + 340, 50 + 540, 60 + 460);
    EXPECT_EQ(fontSizeOf(first[0].appearance), 42);
    const auto second = annotationsOf(marked, 1);
    ASSERT_EQ(second.size(), 1u);
    // The second page has no crop box and its corner is at zero, so nothing is added. The width is
    // 160 and the height 25, a quarter of the page, well under the limit of 120.
    expectRect(second[0].rect, 20, 37.5, 180, 62.5);
    // Seven is the length of the text once its outer spaces are removed; counting all ten
    // characters would give 24, not 34.3. The same formula on the first page would give about 103,
    // where the size stops at 42.
    EXPECT_NEAR(fontSizeOf(second[0].appearance), 160.0 / 7 * 1.5, 0.01);
}

// Text beyond Latin-1 in a Vault document is written as the reader writes it: in
// an installed Unicode font embedded in the file, so that every reader shows it.
TEST_F(VaultPdfEditorTest, TextBeyondLatin1IsWrittenInAnEmbeddedUnicodeFont) {
    const pdf::Bytes page = croppedPage();
    const QByteArrayView bytes = viewOf(page);
    PdfOverlayText text;
    text.text = QString::fromUtf16(u"\u041F\u0440\u0438\u0432\u0435\u0442 \u043C\u0438\u0440");
    text.size = 14;
    // Mixes letters inside and outside Latin-1, as one of the four would fit the simple encoding;
    // the word must still come back whole.
    const QString typed = QString::fromUtf16(u"\u017B\u00F3\u0142\u0107");
    struct Case {
        const char* what;
        std::function<SecretBytes()> write;
        QString shown;
    };
    const Case cases[] = {
        {"text box", [&] { return editor().addText(bytes, text, 0, 600, 800, 100, 700); }, text.text},
        {"typed signature", [&] { return editor().addVisualSignature(bytes, 0, {}, typed, 20, 30, 200, 50); }, typed},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const QString path = write(QString::fromLatin1(c.what) + QStringLiteral(".pdf"), c.write());
        markupfix::expectQpdfClean(path);
        const markupfix::ToolRun fonts = markupfix::runTool(QStringLiteral("pdffonts"), {path});
        // The pattern matches one row of the tool's table: font name, type, encoding and the "yes"
        // of the embedded column. It needs a DejaVu font installed on the machine running the
        // test.
        EXPECT_TRUE(fonts.output.contains(QRegularExpression(QStringLiteral("DejaVu\\S* +CID TrueType +Identity-H +yes"))))
            << fonts.output.toStdString();
        // Identity-H codes name glyphs, not characters, so getting the words back shows that the
        // file also carries a usable mapping to Unicode.
        const QString shown = markupfix::pdftotext(path);
        EXPECT_TRUE(shown.contains(c.shown)) << shown.toStdString();
    }
}

TEST_F(VaultPdfEditorTest, RefusesBadArgumentsAndSignedDocuments) {
    const pdf::Bytes page = croppedPage("BT /F1 12 Tf 100 700 Td (Texto) Tj ET");
    const QByteArrayView bytes = viewOf(page);
    const QString red = markupfix::writePng(dir, QStringLiteral("red.png"), 4, 4, QColor(255, 0, 0));
    const QByteArray image = readFile(red);
    PdfOverlayText text;
    text.text = QStringLiteral("Hola");
    text.size = 12;
    PdfOverlayText blank = text;
    blank.text = QStringLiteral(" \n ");
    PdfOverlayText large = text;
    large.size = 73;
    // Some fifteen lines of 72 points: more than the page's 800 points hold.
    PdfOverlayText tall = text;
    tall.text = QStringLiteral("Hola mundo ").repeated(15);
    tall.size = 72;

    const QString badWatermark = QStringLiteral("La marca de agua debe tener entre 1 y 40 caracteres.");
    const QString badImage = QStringLiteral("La imagen o su posición no son válidas.");
    const QString badSignature = QStringLiteral("La posición de la firma no es válida.");
    const QString noSignature = QStringLiteral("Dibujá o escribí una firma.");
    const QString badPosition = QStringLiteral("La posición del texto no es válida.");
    // Used for both tables below; the void function type drops the returned bytes, since these
    // calls are expected to throw.
    struct Refusal {
        const char* what;
        std::function<void()> call;
        QString message;
    };
    // Some rows sit right at a limit: size 73 against 72, 41 characters against 40, and a 12-wide
    // page, which leaves no width once 12 is taken off. NaN compares false with everything, so
    // range checks alone would let it through. One empty stroke spoils the drawing even beside a
    // valid one, and a typed name of spaces counts as none.
    const Refusal refusals[] = {
        {"blank text", [&] { editor().addText(bytes, blank, 0, 600, 800, 10, 10); }, QStringLiteral("Escribí el texto que querés agregar.")},
        {"size 73", [&] { editor().addText(bytes, large, 0, 600, 800, 10, 10); }, QStringLiteral("El tamaño de letra debe estar entre 6 y 72.")},
        {"page 12 wide", [&] { editor().addText(bytes, text, 0, 12, 800, 10, 10); }, badPosition},
        {"lines taller than the page", [&] { editor().addText(bytes, tall, 0, 600, 800, 10, 790); }, QStringLiteral("El texto no entra en la página con este tamaño de letra. Acortalo o elegí una letra más chica.")},
        {"x not finite", [&] { editor().addText(bytes, text, 0, 600, 800, INFINITY, 10); }, badPosition},
        {"signature 0 wide", [&] { editor().addVisualSignature(bytes, 0, {{{1, 1}}}, std::nullopt, 0, 0, 0, 10); }, badSignature},
        {"signature at NaN", [&] { editor().addVisualSignature(bytes, 0, {{{1, 1}}}, std::nullopt, NAN, 0, 10, 10); }, badSignature},
        {"no strokes, no text", [&] { editor().addVisualSignature(bytes, 0, {}, std::nullopt, 0, 0, 10, 10); }, noSignature},
        {"an empty stroke", [&] { editor().addVisualSignature(bytes, 0, {{{1, 1}}, {}}, QStringLiteral(" "), 0, 0, 10, 10); }, noSignature},
        {"a point at infinity", [&] { editor().addVisualSignature(bytes, 0, {{{1, INFINITY}}}, std::nullopt, 0, 0, 10, 10); }, noSignature},
        {"no image", [&] { editor().addImageStamp(bytes, QByteArrayView(), 0, 0, 10, 10, 10); }, badImage},
        {"image box -1 high", [&] { editor().addImageStamp(bytes, image, 0, 0, 10, 10, -1); }, badImage},
        {"41 code points", [&] { editor().watermark(bytes, QString(41, QLatin1Char('x'))); }, badWatermark},
        {"a line break", [&] { editor().watermark(bytes, QStringLiteral("a\rb")); }, badWatermark},
        {"blank watermark", [&] { editor().watermark(bytes, QStringLiteral("   ")); }, badWatermark},
    };
    for (const Refusal& refusal : refusals) {
        SCOPED_TRACE(refusal.what);
        expectFailure<ArgumentError>(refusal.call, refusal.message);
    }
    // 40 code points pass, an emoji counting as one.
    EXPECT_GT(editor().watermark(bytes, QString(39, QLatin1Char('x')) + QStringLiteral("\U0001F600")).size(), page.size());
    // Rotation is checked before the bytes are even opened.
    expectFailure<ArgumentError>([&] { editor().rotate(QByteArrayView("not a pdf"), 45, 0); },
                                 QStringLiteral("Elegí un giro de 90, 180 o 270 grados."));
    expectFailure<RangeError>([&] { editor().rotate(bytes, 90, 1); }, QStringLiteral("Not in inclusive range 0..0"));
    EXPECT_THROW(editor().addImageStamp(bytes, QByteArrayView("GIF89a...."), 0, 0, 10, 10, 10), ArgumentError);
    EXPECT_THROW(editor().pageCount(QByteArrayView("%PDF-1.7 nothing else")), FormatError);
    // A well-formed file whose page tree is empty: it opens, unlike the bare header above, and so
    // has to be refused by its page count with a message of its own.
    const pdf::Bytes noPages = testpdf::bytes(testpdf::classic({{1, "<< /Type /Catalog /Pages 2 0 R >>"},
                                                                {2, "<< /Type /Pages /Kids [] /Count 0 >>"}},
                                                               "/Root 1 0 R")
                                                  .text);
    expectFailure<FormatError>([&] { editor().pageCount(viewOf(noPages)); }, QStringLiteral("El PDF no contiene páginas."));
    expectFailure<FormatError>([&] { editor().compress(viewOf(noPages)); }, QStringLiteral("El PDF no contiene páginas."));

    // Signed: every edit is refused (after the page check), reading is not.
    const pdf::Bytes signedPdf = signedDocument();
    const QByteArrayView signedBytes = viewOf(signedPdf);
    EXPECT_EQ(editor().pageCount(signedBytes), 1);
    // The text starts at (72, 700), so this point is 8 to the right and 4 above the baseline.
    // Fatal, because it also shows that the replace row below aims at a page with text that can be
    // found.
    ASSERT_TRUE(editor().findTextAt(signedBytes, 0, 80, 704));
    const QString signedMessage = QStringLiteral("Este PDF tiene una firma digital. Editarlo podría invalidarla.");
    const Refusal edits[] = {
        {"replace", [&] { editor().replaceTextElement(signedBytes, 0, 0, QStringLiteral("Firmado"), QStringLiteral("Otro")); }, signedMessage},
        {"text", [&] { editor().addText(signedBytes, text, 0, 612, 792, 10, 10); }, signedMessage},
        {"signature", [&] { editor().addVisualSignature(signedBytes, 0, {}, QStringLiteral("Ana"), 0, 0, 100, 30); }, signedMessage},
        {"image", [&] { editor().addImageStamp(signedBytes, image, 0, 0, 100, 10, 10); }, signedMessage},
        {"watermark", [&] { editor().watermark(signedBytes, QStringLiteral("x")); }, signedMessage},
        {"rotate", [&] { editor().rotate(signedBytes, 180, 0); }, signedMessage},
        {"compress", [&] { editor().compress(signedBytes); }, signedMessage},
    };
    for (const Refusal& refusal : edits) {
        SCOPED_TRACE(refusal.what);
        expectFailure<UnsupportedError>(refusal.call, refusal.message);
    }
    // Both reasons to refuse apply here, and the range error must win, which fixes the order of
    // the two checks.
    expectFailure<RangeError>([&] { editor().rotate(signedBytes, 90, 3); }, QStringLiteral("Not in inclusive range 0..0"));
}

TEST_F(VaultPdfEditorTest, LeavesTheGivenBytesAsTheyWere) {
    const pdf::Bytes page = croppedPage("BT /F1 12 Tf 100 700 Td (Texto) Tj ET");
    const QByteArray given(reinterpret_cast<const char*>(page.data()), static_cast<qsizetype>(page.size()));
    // Copies through the raw pointer on purpose: QByteArray shares its buffer on plain assignment,
    // so a stray write into the input could change both arrays and the comparison would still
    // pass.
    const QByteArray kept = QByteArray(given.constData(), given.size());
    PdfOverlayText text;
    text.text = QStringLiteral("Hola");
    text.size = 12;
    editor().addText(given, text, 0, 600, 800, 10, 10);
    editor().rotate(given, 270, 0);
    editor().compress(given);
    // A call that fails must leave the input alone too, so it comes before the comparison.
    EXPECT_THROW(editor().addText(given, text, 3, 600, 800, 10, 10), RangeError);
    EXPECT_EQ(given, kept);
    // Two edits in a row: each result is the previous bytes plus one update.
    const SecretBytes once = editor().rotate(given, 90, 0);
    // The view points into the first result, which has to stay alive during the second edit and
    // the prefix check at the end.
    const SecretBytes twice = editor().rotate(once.view(), 90, 0);
    std::unique_ptr<pdf::PdfDocument> reopened = pdf::PdfDocument::open(bytesOf(twice));
    // Turns add to the rotation the page already has: 90 and 90 make 180. Setting an absolute
    // angle would leave 90.
    EXPECT_EQ(reopened->page(0)->rotation(), 180);
    EXPECT_EQ(twice.view().first(once.size()), once.view());
}

}  // namespace
}  // namespace quorvel
