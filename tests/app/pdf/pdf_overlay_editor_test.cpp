#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <gtest/gtest.h>

#include "app/core/errors.h"
#include "app/pdf/pdf_overlay_editor.h"
#include "app/pdf/pdf_page_frame.h"
#include "tests/app/pdf/markup_fixtures.h"
#include "tests/app/test_support.h"

namespace quorvel {
namespace {

using testing::runTask;

// An A4 page turned by each rotation, with nothing on it.
const int kRotations[] = {0, 90, 180, 270};

QRectF displayedRect(const PdfRect& r) { return QRectF(r.left, r.bottom, r.width(), r.height()); }

class OverlayEditorTest : public ::testing::Test {
protected:
    QString blankPage(int rotation, const std::string& cropBox = {}) {
        const QString name = QStringLiteral("blank-%1%2.pdf").arg(rotation).arg(cropBox.empty() ? "" : "-crop");
        return markupfix::write(dir, name,
                                markupfix::document({markupfix::page().withMediaBox("0 0 595 842").withCropBox(cropBox).withRotate(rotation)}));
    }
    QString out(const QString& name) { return dir.filePath(name); }

    QString addText(PdfOverlayEditor::AddTextArguments arguments) {
        auto task = PdfOverlayEditor().addText(std::move(arguments));
        return runTask(std::move(task));
    }
    QString addSignature(PdfOverlayEditor::AddTypedSignatureArguments arguments) {
        auto task = PdfOverlayEditor().addTypedSignature(std::move(arguments));
        return runTask(std::move(task));
    }
    QString addImage(PdfOverlayEditor::AddImageArguments arguments) {
        auto task = PdfOverlayEditor().addImage(std::move(arguments));
        return runTask(std::move(task));
    }

    QTemporaryDir dir;
};

TEST_F(OverlayEditorTest, TextBoxesStartAtTheTappedCornerAsDisplayedOnEveryTurn) {
    for (const int rotation : kRotations) {
        SCOPED_TRACE(rotation);
        const QString source = blankPage(rotation);
        const PdfPageFrame frame(595, 842, rotation);
        const double shownWidth = frame.displayedWidth();
        const double shownHeight = frame.displayedHeight();
        // The user taps 60 points in from the displayed top-left corner.
        const PdfPoint tap = frame.toPage(PdfPoint{60, shownHeight - 60});
        PdfOverlayText text;
        text.text = QStringLiteral("MMMMMMMMMM");
        text.size = 24;
        text.frame = true;
        const QString written = addText({source, out(QStringLiteral("text-%1.pdf").arg(rotation)), 0, text, shownWidth,
                                         shownHeight, tap.x, tap.y});
        markupfix::expectQpdfClean(written);

        const QImage shown = markupfix::render(written);
        ASSERT_EQ(shown.width(), static_cast<int>(shownWidth));
        // About half the displayed page wide, two lines of 24 points high, its top
        // at the tap.
        const PdfRect box{60, shownHeight - 60 - 69.6, 60 + std::min(std::max(0.52 * shownWidth, 80.0), shownWidth - 12),
                          shownHeight - 60};
        EXPECT_GT(markupfix::inkIn(shown, displayedRect({box.left + 3, box.top - 30, box.left + 200, box.top - 3})), 0.05);
        EXPECT_LT(markupfix::inkOutside(shown, displayedRect({box.left - 2, box.bottom - 2, box.right + 2, box.top + 2})), 20);
        // The letters stand upright: a line of capitals about 17 points high.
        EXPECT_NEAR(markupfix::inkHeightIn(shown, displayedRect({box.left + 3, box.top - 34, box.right - 3, box.top - 3})),
                    17, 3);
    }
}

TEST_F(OverlayEditorTest, ImagesFitTheirBoxAsDisplayedOnEveryTurn) {
    const QString red = markupfix::writePng(dir, QStringLiteral("red.png"), 200, 100, QColor(255, 0, 0));
    for (const int rotation : kRotations) {
        SCOPED_TRACE(rotation);
        const QString source = blankPage(rotation, "20 30 575 812");
        const PdfPageFrame frame(555, 782, rotation);
        const double shownHeight = frame.displayedHeight();
        // A 150 x 150 box 100 points in from the displayed top-left corner, carried
        // into the viewer's frame as the image placement hands it over.
        const PdfRect requested = frame.toPage(PdfRect{100, shownHeight - 250, 250, shownHeight - 100});
        const QString written = addImage({source, out(QStringLiteral("image-%1.pdf").arg(rotation)), 0, red,
                                          frame.displayedWidth(), shownHeight, requested.width(), requested.height(),
                                          requested.left, requested.top});
        markupfix::expectQpdfClean(written);
        const QImage shown = markupfix::render(written);
        // 2:1 in a square box: 150 wide, 75 high, hanging from the box's top-left.
        const PdfRect drawn{100, shownHeight - 175, 250, shownHeight - 100};
        EXPECT_TRUE(markupfix::isRed(markupfix::colourAt(shown, 175, shownHeight - 137)));
        EXPECT_TRUE(markupfix::isRed(markupfix::colourAt(shown, 103, shownHeight - 103)));
        EXPECT_TRUE(markupfix::isRed(markupfix::colourAt(shown, 247, shownHeight - 172)));
        EXPECT_LT(markupfix::inkOutside(shown, displayedRect({drawn.left - 1, drawn.bottom - 1, drawn.right + 1, drawn.top + 1})), 10);
    }
}

TEST_F(OverlayEditorTest, TypedSignaturesAreSizedForTheirBoxAsDisplayed) {
    for (const int rotation : kRotations) {
        SCOPED_TRACE(rotation);
        const QString source = blankPage(rotation);
        const PdfPageFrame frame(595, 842, rotation);
        // A box 300 wide and 60 high as the user sees it, 50 points up and in.
        const PdfRect placed = frame.toPage(PdfRect{50, 50, 350, 110});
        const QString written = addSignature({source, out(QStringLiteral("signature-%1.pdf").arg(rotation)), 0,
                                              QStringLiteral("  Ana Torres "), placed.left, placed.bottom,
                                              placed.width(), placed.height()});
        markupfix::expectQpdfClean(written);
        const QImage shown = markupfix::render(written);
        // Written at 38.4 points (0.64 of 60), upright: letters over 20 points tall.
        EXPECT_GT(markupfix::inkHeightIn(shown, QRectF(50, 50, 300, 60)), 20);
        EXPECT_LT(markupfix::inkOutside(shown, QRectF(48, 48, 304, 64)), 10);
    }
}

TEST_F(OverlayEditorTest, RefusesBadArgumentsBeforeLookingAtTheOutput) {
    const QString source = blankPage(0);
    const QString existing = out(QStringLiteral("existing.pdf"));
    QFile file(existing);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write("keep me");
    file.close();

    const auto messageOf = [](const std::function<void()>& run) -> QString {
        try {
            run();
        } catch (const AppError& error) {
            return error.message();
        }
        return {};
    };
    PdfOverlayText text;
    text.text = QStringLiteral("Hola");
    text.size = 12;
    PdfOverlayText blank = text;
    blank.text = QStringLiteral(" \n\t ");
    PdfOverlayText tooLarge = text;
    tooLarge.size = 72.5;
    PdfOverlayText notFinite = text;
    notFinite.size = std::numeric_limits<double>::infinity();

    struct Case {
        const char* what;
        std::function<void()> run;
        QString message;
    };
    const Case cases[] = {
        {"blank text", [&] { addText({source, existing, 0, blank, 595, 842, 10, 10}); },
         QStringLiteral("Escribí el texto que querés agregar.")},
        {"size above 72", [&] { addText({source, existing, 0, tooLarge, 595, 842, 10, 10}); },
         QStringLiteral("El tamaño de letra debe estar entre 6 y 72.")},
        {"size not finite", [&] { addText({source, existing, 0, notFinite, 595, 842, 10, 10}); },
         QStringLiteral("El tamaño de letra debe estar entre 6 y 72.")},
        {"existing output", [&] { addText({source, existing, 0, text, 595, 842, 10, 10}); },
         QStringLiteral("El destino ya existe")},
        {"blank signature", [&] { addSignature({source, existing, 0, QStringLiteral("  "), 10, 10, 100, 30}); },
         QStringLiteral("La firma escrita o su posición no son válidas.")},
        {"flat signature box", [&] { addSignature({source, existing, 0, QStringLiteral("Ana"), 10, 10, 100, 0}); },
         QStringLiteral("La firma escrita o su posición no son válidas.")},
        {"signature box not finite",
         [&] { addSignature({source, existing, 0, QStringLiteral("Ana"), std::nan(""), 10, 100, 30}); },
         QStringLiteral("La firma escrita o su posición no son válidas.")},
        {"image box of no width",
         [&] { addImage({source, existing, 0, QStringLiteral("/no/image.png"), 595, 842, 0, 10, 10, 10}); },
         QStringLiteral("El tamaño de la imagen debe ser mayor que cero.")},
        {"page outside the document", [&] { addText({source, out(QStringLiteral("page.pdf")), 1, text, 595, 842, 10, 10}); },
         QStringLiteral("Not in inclusive range 0..0")},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(messageOf(c.run), c.message);
    }
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    EXPECT_EQ(file.readAll(), QByteArray("keep me"));
    EXPECT_FALSE(QFileInfo::exists(out(QStringLiteral("page.pdf"))));
    // Sizes 6 and 72 are accepted.
    for (const double size : {6.0, 72.0}) {
        text.size = size;
        EXPECT_NO_THROW(addText({source, out(QStringLiteral("size-%1.pdf").arg(size)), 0, text, 595, 842, 10, 10}));
    }
}

TEST_F(OverlayEditorTest, RefusesSignedDocumentsAndImagesItCannotTake) {
    const QString signedPdf = markupfix::write(
        dir, QStringLiteral("signed.pdf"),
        markupfix::document({markupfix::page()}, markupfix::signedFieldObjects(), markupfix::kSignedForm));
    PdfOverlayText text;
    text.text = QStringLiteral("Hola");
    text.size = 12;
    const QString output = out(QStringLiteral("signed-out.pdf"));
    try {
        addText({signedPdf, output, 0, text, 612, 792, 10, 10});
        ADD_FAILURE() << "a signed document was edited";
    } catch (const UnsupportedError& error) {
        EXPECT_EQ(error.message(), QStringLiteral("Este PDF tiene una firma digital. Editarlo podría invalidarla."));
    }
    EXPECT_THROW(addSignature({signedPdf, output, 0, QStringLiteral("Ana"), 10, 10, 100, 30}), UnsupportedError);
    EXPECT_FALSE(QFileInfo::exists(output));

    const QString source = blankPage(0);
    // Not an image at all.
    QFile fake(dir.filePath(QStringLiteral("fake.png")));
    ASSERT_TRUE(fake.open(QIODevice::WriteOnly));
    fake.write("GIF89a not what it says");
    fake.close();
    EXPECT_THROW(addImage({source, output, 0, fake.fileName(), 595, 842, 100, 100, 10, 200}), ArgumentError);
    // A PNG whose header claims 20000 x 20000 pixels is refused before decoding.
    QByteArray bomb = QByteArray::fromHex("89504E470D0A1A0A0000000D49484452") + QByteArray::fromHex("00004E2000004E20") +
                      QByteArray::fromHex("0802000000") + QByteArray(4, '\0');
    QFile huge(dir.filePath(QStringLiteral("huge.png")));
    ASSERT_TRUE(huge.open(QIODevice::WriteOnly));
    huge.write(bomb);
    huge.close();
    try {
        addImage({source, output, 0, huge.fileName(), 595, 842, 100, 100, 10, 200});
        ADD_FAILURE() << "a 400-megapixel image was taken";
    } catch (const ArgumentError& error) {
        EXPECT_EQ(error.message(), QStringLiteral("La imagen es demasiado grande para insertarla."));
    }
    EXPECT_FALSE(QFileInfo::exists(output));
}

}  // namespace
}  // namespace quorvel
