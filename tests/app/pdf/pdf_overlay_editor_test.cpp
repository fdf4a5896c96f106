/*
 * Checks that text, typed signatures and images land on a PDF page where the user sees them,
 * however the page is turned, and that input the editor cannot take is refused without writing
 * anything. Tests build small PDFs and pictures in a temporary folder, run the editor's tasks
 * through the fixture's wrappers, and measure ink and colour on the rendered page. Positions start
 * out in displayed coordinates, with y counted up from the bottom, and PdfPageFrame::toPage turns
 * them into the page's own before the call. The refusal tests compare error types or messages and
 * then look at the output path.
 */
#include <gtest/gtest.h>
#include <zlib.h>
#include <QBuffer>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>

#include <functional>
#include <vector>

#include "app/core/errors.h"
#include "app/pdf/pdf_overlay_editor.h"
#include "app/pdf/pdf_page_frame.h"
#include "app/pdf/unicode_fonts.h"
#include "tests/app/pdf/markup_fixtures.h"
#include "tests/app/test_support.h"

namespace quorvel {
namespace {

using testing::runTask;

// An A4 page turned by each rotation, with nothing on it.
const int kRotations[] = {0, 90, 180, 270};

// The y of the QRectF holds the rectangle's bottom edge, so what Qt calls top() is the lower side
// on the page. The render helpers are given their rectangles in this form.
QRectF displayedRect(const PdfRect& r) {
    return QRectF(r.left, r.bottom, r.width(), r.height());
}

// Each test gets a fixture object of its own, and with it a fresh folder, so file names need to
// differ only within one test. The add wrappers run one task to its end and hand back the path it
// reports, or let its exception through to the test.
class OverlayEditorTest : public ::testing::Test {
protected:
    // The file name tells apart the rotation and whether there is a crop box, not which one, so
    // two different crops at one rotation within a test would share a path.
    QString blankPage(int rotation, const std::string& cropBox = {}) {
        const QString name = QStringLiteral("blank-%1%2.pdf").arg(rotation).arg(cropBox.empty() ? "" : "-crop");
        return markupfix::write(
            dir, name,
            markupfix::document(
                {markupfix::page().withMediaBox("0 0 595 842").withCropBox(cropBox).withRotate(rotation)}));
    }
    // Only builds a path. The file is not created, which the tests rely on when they check that a
    // refused call left nothing there.
    QString out(const QString& name) { return dir.filePath(name); }

    // The editor is a temporary that is gone once the first statement ends, so a task still
    // running in runTask must not depend on it. The same holds for the two wrappers below.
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

    // Opening with WriteOnly truncates, so a name can be used again for other bytes, as the
    // damaged-image loop does. The QFile closes when it goes out of scope, before the caller uses
    // the path.
    QString writeBytes(const QString& name, const QByteArray& bytes) {
        QFile file(dir.filePath(name));
        EXPECT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(bytes);
        return file.fileName();
    }

    QTemporaryDir dir;
};

// Quality 92 leaves a JPEG lossy, so its colours come back only nearly equal and the checks on
// them use tolerances. PNG stays lossless whatever the number.
QByteArray encoded(const QImage& image, const char* format) {
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, format, 92);
    return bytes;
}

// A picture that shows which way is up: red in the top left quarter, blue elsewhere.
QImage marked(int width, int height) {
    QImage image(width, height, QImage::Format_RGB888);
    image.fill(Qt::blue);
    // Halves are rounded down: at 200 x 100 the red covers x 0 to 99 and y 0 to 49, and the rest
    // keeps the blue fill.
    for (int y = 0; y < height / 2; ++y)
        for (int x = 0; x < width / 2; ++x) image.setPixelColor(x, y, Qt::red);
    return image;
}

// The JPEG with an EXIF segment holding only the orientation tag, right after SOI,
// as phone cameras write it.
QByteArray withOrientation(const QByteArray& jpeg, int orientation) {
    // The explicit length is needed because the literal holds zero bytes, at which a plain
    // QByteArray(const char*) would stop. MM declares big-endian numbers, so the fields that
    // follow are written high byte first.
    QByteArray tiff("MM\x00\x2A\x00\x00\x00\x08", 8);
    tiff += QByteArray("\x00\x01", 2);
    tiff += QByteArray("\x01\x12\x00\x03\x00\x00\x00\x01", 8);
    // The value takes two bytes, the high one zero, and two more fill up its four-byte slot. The
    // orientation must therefore fit into one byte.
    tiff += char(0) + QByteArray(1, char(orientation)) + QByteArray(2, 0);
    tiff += QByteArray(4, 0);
    const QByteArray segment = QByteArray("Exif\x00\x00", 6) + tiff;
    // A JPEG segment's length counts its own two bytes but not the marker before it. Here the TIFF
    // part is 8 + 2 + 8 + 4 + 4 = 26 bytes, the Exif prefix adds 6, and the length is 34, written
    // as 0x00 0x22.
    const int length = int(segment.size()) + 2;
    return jpeg.left(2) + QByteArray("\xFF\xE1", 2) + char(length >> 8) + char(length & 0xFF) + segment + jpeg.mid(2);
}

// Wide limits instead of Qt::blue itself, since the colours checked have been through JPEG and in
// places a page render.
bool isBlue(const QColor& c) {
    return c.blue() > 200 && c.red() < 60 && c.green() < 60;
}

TEST_F(OverlayEditorTest, TextBoxesStartAtTheTappedCornerAsDisplayedOnEveryTurn) {
    for (const int rotation : kRotations) {
        SCOPED_TRACE(rotation);
        const QString source = blankPage(rotation);
        // Must match the media box that blankPage writes, or the tap would be converted for a page
        // of another size. At 90 and 270 degrees the displayed size becomes 842 x 595.
        const PdfPageFrame frame(595, 842, rotation);
        const double shownWidth = frame.displayedWidth();
        const double shownHeight = frame.displayedHeight();
        // The user taps 60 points in from the displayed top-left corner.
        const PdfPoint tap = frame.toPage(PdfPoint{60, shownHeight - 60});
        PdfOverlayText text;
        text.text = QStringLiteral("MMMMMMMMMM");
        text.size = 24;
        text.frame = true;
        // The page size goes in as displayed while the tap goes in as page coordinates, so the two
        // share one orientation only at rotation 0.
        const QString written = addText(
            {source, out(QStringLiteral("text-%1.pdf").arg(rotation)), 0, text, shownWidth, shownHeight, tap.x, tap.y});
        markupfix::expectQpdfClean(written);

        const QImage shown = markupfix::render(written);
        // The coordinates below are read as pixels, so the render has to be one pixel to the
        // point. If it is not, the assertion leaves the test at once and the remaining rotations
        // are not tried.
        ASSERT_EQ(shown.width(), static_cast<int>(shownWidth));
        // About half the displayed page wide, two lines of 24 points high, its top
        // at the tap.
        const PdfRect box{60, shownHeight - 60 - 69.6,
                          60 + std::min(std::max(0.52 * shownWidth, 80.0), shownWidth - 12), shownHeight - 60};
        // The expected right edge follows the page: 0.52 x 595 = 309.4 lies between 80 and 583,
        // giving 369.4, and on an 842-wide display 437.84 gives 497.84. Ink close under the box's
        // top shows that the first line starts at the tap.
        EXPECT_GT(markupfix::inkIn(shown, displayedRect({box.left + 3, box.top - 30, box.left + 200, box.top - 3})),
                  0.05);
        // Two points of slack all round allow for strokes and smoothing at the edge of the box.
        // Text running in the wrong direction would leave the box and be counted here.
        EXPECT_LT(
            markupfix::inkOutside(shown, displayedRect({box.left - 2, box.bottom - 2, box.right + 2, box.top + 2})),
            20);
        // The letters stand upright: a line of capitals about 17 points high.
        EXPECT_NEAR(
            markupfix::inkHeightIn(shown, displayedRect({box.left + 3, box.top - 34, box.right - 3, box.top - 3})), 17,
            3);
    }
}

TEST_F(OverlayEditorTest, ImagesFitTheirBoxAsDisplayedOnEveryTurn) {
    const QString red = markupfix::writePng(dir, QStringLiteral("red.png"), 200, 100, QColor(255, 0, 0));
    for (const int rotation : kRotations) {
        SCOPED_TRACE(rotation);
        const QString source = blankPage(rotation, "20 30 575 812");
        // The crop box runs from 20 to 575 and from 30 to 812, so the shown page is 555 x 782. The
        // frame is not told the crop's origin, so the image ends up in the right place only if the
        // editor adds the 20 and 30 itself.
        const PdfPageFrame frame(555, 782, rotation);
        const double shownHeight = frame.displayedHeight();
        // A 150 x 150 box 100 points in from the displayed top-left corner, carried
        // into the viewer's frame as the image placement hands it over.
        const PdfRect requested = frame.toPage(PdfRect{100, shownHeight - 250, 250, shownHeight - 100});
        // After the page size come width, height, left and top. The signature call takes left,
        // bottom, width and height instead, so numbers cannot be carried from one to the other in
        // the same order.
        const QString written =
            addImage({source, out(QStringLiteral("image-%1.pdf").arg(rotation)), 0, red, frame.displayedWidth(),
                      shownHeight, requested.width(), requested.height(), requested.left, requested.top});
        markupfix::expectQpdfClean(written);
        const QImage shown = markupfix::render(written);
        // 2:1 in a square box: 150 wide, 75 high, hanging from the box's top-left.
        const PdfRect drawn{100, shownHeight - 175, 250, shownHeight - 100};
        // The centre of the drawn picture, then two opposite corners, each 3 points inside. The
        // scale is 150 / 200 = 0.75; a picture turned on its side would span only x 100 to 175 and
        // miss the point at 247.
        EXPECT_TRUE(markupfix::isRed(markupfix::colourAt(shown, 175, shownHeight - 137)));
        EXPECT_TRUE(markupfix::isRed(markupfix::colourAt(shown, 103, shownHeight - 103)));
        EXPECT_TRUE(markupfix::isRed(markupfix::colourAt(shown, 247, shownHeight - 172)));
        // Guards the other direction: a picture stretched to fill the square box would pass the
        // three probes but leave red below the drawn part.
        EXPECT_LT(markupfix::inkOutside(
                      shown, displayedRect({drawn.left - 1, drawn.bottom - 1, drawn.right + 1, drawn.top + 1})),
                  10);
    }
}

TEST_F(OverlayEditorTest, TypedSignaturesAreSizedForTheirBoxAsDisplayed) {
    for (const int rotation : kRotations) {
        SCOPED_TRACE(rotation);
        const QString source = blankPage(rotation);
        const PdfPageFrame frame(595, 842, rotation);
        // A box 300 wide and 60 high as the user sees it, 50 points up and in.
        const PdfRect placed = frame.toPage(PdfRect{50, 50, 350, 110});
        // At 90 and 270 degrees the placed box is 60 wide and 300 high in page coordinates, so the
        // letter size has to come from the displayed height. Taking 0.64 of placed.height() there
        // would give 192 points instead of 38.4.
        const QString written = addSignature({source, out(QStringLiteral("signature-%1.pdf").arg(rotation)), 0,
                                              QStringLiteral("  Ana Torres "), placed.left, placed.bottom,
                                              placed.width(), placed.height()});
        markupfix::expectQpdfClean(written);
        const QImage shown = markupfix::render(written);
        // Written at 38.4 points (0.64 of 60), upright: letters over 20 points tall.
        EXPECT_GT(markupfix::inkHeightIn(shown, QRectF(50, 50, 300, 60)), 20);
        // The box widened by 2 points on each side, so a name running past its 300 points would be
        // caught.
        EXPECT_LT(markupfix::inkOutside(shown, QRectF(48, 48, 304, 64)), 10);
    }
}

// All cases but the last aim at a file that already exists, so the message shows which check comes
// first: bad arguments are complained about as such, and only sound ones get as far as the taken
// destination.
TEST_F(OverlayEditorTest, RefusesBadArgumentsBeforeLookingAtTheOutput) {
    const QString source = blankPage(0);
    const QString existing = out(QStringLiteral("existing.pdf"));
    QFile file(existing);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write("keep me");
    file.close();

    // Gives an empty string when nothing is thrown, which matches none of the expected messages,
    // so a call that wrongly succeeds fails its case. Exceptions other than AppError pass through
    // and end the test.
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
    // Each variant copies the valid text and spoils a single field, so its refusal can be traced
    // to that field.
    PdfOverlayText blank = text;
    blank.text = QStringLiteral(" \n\t ");
    PdfOverlayText tooLarge = text;
    tooLarge.size = 72.5;
    PdfOverlayText notFinite = text;
    notFinite.size = std::numeric_limits<double>::infinity();

    // The calls are stored as closures and run later in the loop. They capture by reference, so
    // the locals they name have to stay unchanged until then.
    struct Case {
        const char* what;
        std::function<void()> run;
        QString message;
    };
    const Case cases[] = {
        {"blank text",
         [&] {
             addText({source, existing, 0, blank, 595, 842, 10, 10});
         },
         QStringLiteral("Escribí el texto que querés agregar.")},
        {"size above 72",
         [&] {
             addText({source, existing, 0, tooLarge, 595, 842, 10, 10});
         },
         QStringLiteral("El tamaño de letra debe estar entre 6 y 72.")},
        {"size not finite",
         [&] {
             addText({source, existing, 0, notFinite, 595, 842, 10, 10});
         },
         QStringLiteral("El tamaño de letra debe estar entre 6 y 72.")},
        {"existing output",
         [&] {
             addText({source, existing, 0, text, 595, 842, 10, 10});
         },
         QStringLiteral("El destino ya existe")},
        {"blank signature",
         [&] {
             addSignature({source, existing, 0, QStringLiteral("  "), 10, 10, 100, 30});
         },
         QStringLiteral("La firma escrita o su posición no son válidas.")},
        {"flat signature box",
         [&] {
             addSignature({source, existing, 0, QStringLiteral("Ana"), 10, 10, 100, 0});
         },
         QStringLiteral("La firma escrita o su posición no son válidas.")},
        {"signature box not finite",
         [&] {
             // NaN makes every ordering comparison false, so a check such as x < 0 alone would let
             // it through.
             addSignature({source, existing, 0, QStringLiteral("Ana"), std::nan(""), 10, 100, 30});
         },
         QStringLiteral("La firma escrita o su posición no son válidas.")},
        {"image box of no width",
         [&] {
             // The image path is not meant to exist, so this message can only appear if the box is
             // checked before the file is read.
             addImage({source, existing, 0, QStringLiteral("/no/image.png"), 595, 842, 0, 10, 10, 10});
         },
         QStringLiteral("El tamaño de la imagen debe ser mayor que cero.")},
        {"page outside the document",
         [&] {
             // A free path, so that a taken destination cannot be the reason. The document has one
             // page, which leaves index 0 as the only valid one.
             addText({source, out(QStringLiteral("page.pdf")), 1, text, 595, 842, 10, 10});
         },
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
        // The cases have already run, so changing the text they refer to no longer affects them.
        // Each size gets its own output, size-6.pdf and size-72.pdf, as a taken one would be
        // refused.
        text.size = size;
        EXPECT_NO_THROW(addText({source, out(QStringLiteral("size-%1.pdf").arg(size)), 0, text, 595, 842, 10, 10}));
    }
}

// 1e300 is finite, so a test for infinity or NaN does not stop it; these cases need a limit on
// distance.
TEST_F(OverlayEditorTest, PlacementsBeyondThePagesReachAreRefusedAndNothingIsWritten) {
    const QString source = blankPage(0);
    const QString png = writeBytes(QStringLiteral("stamp.png"), encoded(marked(40, 20), "PNG"));
    PdfOverlayText text;
    text.text = QStringLiteral("Hola");
    text.size = 12;
    const QString signature = QStringLiteral("La firma escrita o su posición no son válidas.");
    const QString reach = QStringLiteral("La posición queda fuera del alcance de la página.");
    // The A4 media box reaches 14,400 points beyond its right edge to x = 14995.
    struct Case {
        const char* what;
        // Takes the output path so that the loop decides where a case writes and can look there
        // afterwards.
        std::function<QString(const QString&)> run;
        QString message;
    };
    const Case cases[] = {
        {"signature at 1e300",
         [&](const QString& o) {
             return addSignature({source, o, 0, QStringLiteral("Ana"), 1e300, 100, 200, 60});
         },
         signature},
        {"signature just past the reach",
         [&](const QString& o) {
             // 14800 + 200 = 15000 passes the limit of 14995 by 5 points, while the accepted
             // signature further down ends at 14700 + 200 = 14900.
             return addSignature({source, o, 0, QStringLiteral("Ana"), 14800, 100, 200, 60});
         },
         signature},
        {"signature 1e300 wide",
         [&](const QString& o) {
             return addSignature({source, o, 0, QStringLiteral("Ana"), 10, 100, 1e300, 60});
         },
         signature},
        {"image at 1e300",
         [&](const QString& o) {
             return addImage({source, o, 0, png, 595, 842, 1e300, 100, 200, 60});
         },
         reach},
        {"image 1e300 high",
         [&](const QString& o) {
             return addImage({source, o, 0, png, 595, 842, 100, 700, 200, 1e300});
         },
         reach},
        {"text box on a page said to be 1e300 wide",
         [&](const QString& o) {
             // The text box takes its width from the page width it is told: 0.52 x 1e300 =
             // 5.2e299, far beyond the reach although the tap itself is at 10, 10.
             return addText({source, o, 0, text, 1e300, 842, 10, 10});
         },
         reach},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const QString output = out(QStringLiteral("reach.pdf"));
        try {
            c.run(output);
            // Reached only if the call did not throw. ADD_FAILURE records that and goes on, so the
            // remaining cases still run.
            ADD_FAILURE() << "written";
        } catch (const ArgumentError& error) {
            EXPECT_EQ(error.message(), c.message);
        }
        EXPECT_FALSE(QFileInfo::exists(output));
    }
    // Within the reach everything is still written.
    EXPECT_NO_THROW(
        addSignature({source, out(QStringLiteral("far.pdf")), 0, QStringLiteral("Ana"), 14700, 100, 200, 60}));
    EXPECT_NO_THROW(addImage({source, out(QStringLiteral("img.pdf")), 0, png, 595, 842, 100, 700, 200, 60}));
}

// A PNG of zero samples, compressed row by row so that the test never holds the
// decoded image.
QByteArray zeroPng(quint32 width, quint32 height, int depth, int colourType, int samples) {
    // Shifts take the bytes from the highest down, so the result is big-endian, as PNG wants it,
    // on any host.
    const auto be32 = [](quint32 v) {
        const char bytes[] = {char(v >> 24), char(v >> 16), char(v >> 8), char(v)};
        return QByteArray(bytes, 4);
    };
    // A PNG chunk's length counts the data alone, while its checksum covers the type and the data.
    // That is why body joins the two for crc32 but data.size() is written in front.
    const auto chunk = [&](const char* type, const QByteArray& data) {
        const QByteArray body = QByteArray(type, 4) + data;
        return be32(quint32(data.size())) + body +
               be32(quint32(crc32(0, reinterpret_cast<const Bytef*>(body.constData()), uInt(body.size()))));
    };
    // One filter byte, zero for none, and then the samples: 6000 x 4 x 16 / 8 = 48000, so 48001
    // bytes. Width times samples times depth has to come to whole bytes, since the division rounds
    // down.
    const QByteArray row(1 + qsizetype(width) * samples * depth / 8, '\0');
    QByteArray compressed;
    // The empty braces leave the allocator fields null, which makes zlib use its own allocator.
    // deflateInit reads these fields, so they must be set before it.
    z_stream stream{};
    EXPECT_EQ(deflateInit(&stream, 1), Z_OK);
    QByteArray buffer(1 << 16, '\0');
    for (quint32 y = 0; y < height; ++y) {
        // The same zero row is fed again for each line, so memory use stays at one row plus the
        // compressed output. The const_cast only suits the type of next_in; deflate does not write
        // to its input.
        stream.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(row.constData()));
        stream.avail_in = uInt(row.size());
        // Only the last row asks zlib to finish, which writes out what it has held back. The
        // height must be at least 1, or the stream is never closed.
        const int flush = y + 1 == height ? Z_FINISH : Z_NO_FLUSH;
        // A full output buffer means that more may be waiting, so deflate is called again; room
        // left over means that the row has been taken in completely.
        do {
            stream.next_out = reinterpret_cast<Bytef*>(buffer.data());
            stream.avail_out = uInt(buffer.size());
            deflate(&stream, flush);
            compressed += buffer.left(buffer.size() - qsizetype(stream.avail_out));
        } while (stream.avail_out == 0);
    }
    deflateEnd(&stream);
    const QByteArray header = be32(width) + be32(height) + char(depth) + char(colourType) + QByteArray(3, '\0');
    return QByteArray("\x89PNG\r\n\x1a\n", 8) + chunk("IHDR", header) + chunk("IDAT", compressed) + chunk("IEND", {});
}

// 6000 x 6000 pixels are within the pixel cap; in 16-bit RGBA they decode to 288 MB.
TEST_F(OverlayEditorTest, ImagesThatDecodeToTooManyBytesAreRefusedSayingSo) {
    const QString source = blankPage(0);
    const QString output = out(QStringLiteral("deep-out.pdf"));
    const QString deep = writeBytes(QStringLiteral("deep.png"), zeroPng(6000, 6000, 16, 6, 4));
    // 36,000,000 pixels must be within the pixel cap, or the refusal below could come from that
    // check and the byte limit would go untested.
    ASSERT_LE(6000 * 6000, PdfOverlayEditor::kMaxImagePixels);
    const QString message = QStringLiteral("La imagen ocupa demasiado al descomprimirla para insertarla.");
    try {
        addImage({source, output, 0, deep, 595, 842, 100, 700, 200, 100});
        ADD_FAILURE() << "a 288 MB image was placed";
    } catch (const ArgumentError& error) {
        EXPECT_EQ(error.message(), message);
    }
    EXPECT_FALSE(QFileInfo::exists(output));
    try {
        // Reading a stamp is a second way in for pictures and must apply the same limit with the
        // same message.
        PdfOverlayEditor::readStampImage(deep);
        ADD_FAILURE() << "a 288 MB stamp was read";
    } catch (const ArgumentError& error) {
        EXPECT_EQ(error.message(), message);
    }
    // The same pixels in 8-bit grey are 36 MB and go in.
    const QString grey = writeBytes(QStringLiteral("grey.png"), zeroPng(6000, 6000, 8, 0, 1));
    EXPECT_NO_THROW(addImage({source, out(QStringLiteral("grey-out.pdf")), 0, grey, 595, 842, 100, 700, 200, 100}));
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
    // Only the type is checked here; the message has been pinned down through addText.
    EXPECT_THROW(addSignature({signedPdf, output, 0, QStringLiteral("Ana"), 10, 10, 100, 30}), UnsupportedError);
    EXPECT_FALSE(QFileInfo::exists(output));

    const QString source = blankPage(0);
    // Not an image at all.
    QFile fake(dir.filePath(QStringLiteral("fake.png")));
    ASSERT_TRUE(fake.open(QIODevice::WriteOnly));
    // The name ends in .png, but the bytes do not begin as a PNG, so the name alone must not be
    // enough.
    fake.write("GIF89a not what it says");
    fake.close();
    EXPECT_THROW(addImage({source, output, 0, fake.fileName(), 595, 842, 100, 100, 10, 200}), ArgumentError);
    // A PNG whose header claims 20000 x 20000 pixels is refused before decoding.
    QByteArray bomb = QByteArray::fromHex("89504E470D0A1A0A0000000D49484452") +
                      QByteArray::fromHex("00004E2000004E20") + QByteArray::fromHex("0802000000") + QByteArray(4, '\0');
    // 0x4E20 is 20000, so the header claims 400,000,000 pixels. Four zero bytes stand in the
    // checksum's place and no image data follows, which leaves the header as the only thing the
    // refusal can rest on.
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

TEST_F(OverlayEditorTest, RefusesDamagedImagesWithTheDecodersFailure) {
    const QByteArray jpeg = encoded(marked(240, 160), "JPEG");
    const QByteArray png = encoded(marked(240, 160), "PNG");
    QByteArray flipped = png;
    // XOR with a non-zero value changes the byte whatever it was. Writing to flipped detaches it
    // from png, so the whole image stays available for the other cases.
    flipped[png.size() / 2] = char(flipped[png.size() / 2] ^ 0x5A);
    // The end chunk is 12 bytes: length, type and checksum, with no data. Cutting it off leaves
    // the pixel data whole, so a decoder that stops at the last row would not notice.
    const struct {
        const char* what;
        QByteArray bytes;
    } cases[] = {
        {"half a JPEG", jpeg.left(jpeg.size() / 2)},
        {"half a PNG", png.left(png.size() / 2)},
        {"a PNG with a damaged byte", flipped},
        {"a PNG without its end chunk", png.left(png.size() - 12)},
    };
    const QString source = blankPage(0);
    const QString output = out(QStringLiteral("damaged-out.pdf"));
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // Without a suffix the name says nothing of the format, so it has to be found from the
        // bytes. The path is rewritten for each case.
        const QString path = writeBytes(QStringLiteral("damaged"), c.bytes);
        // FormatError, in contrast to the ArgumentError for a file that is no image or is too
        // large, lets a caller tell damage from an unsuitable choice.
        EXPECT_THROW(addImage({source, output, 0, path, 595, 842, 100, 100, 10, 200}), FormatError);
        EXPECT_FALSE(QFileInfo::exists(output));
        // The stamp of the vault editor reads its image the same way.
        EXPECT_THROW(PdfOverlayEditor::readStampImage(path), FormatError);
    }
    // The whole files go in as before.
    for (const QByteArray& whole : {jpeg, png}) {
        const QString path = writeBytes(QStringLiteral("whole"), whole);
        // Rules out that the encoding or the missing suffix caused the failures above.
        EXPECT_NO_THROW(PdfOverlayEditor::readStampImage(path));
    }
}

TEST_F(OverlayEditorTest, PhonePhotosAreUprightInThePlacementAndTheStamp) {
    // Stored 200 x 100 with the camera's "turn 90 degrees clockwise": shown 100 x 200,
    // the stored top-left quarter (red) at the top right.
    const QString photo =
        writeBytes(QStringLiteral("photo.jpg"), withOrientation(encoded(marked(200, 100), "JPEG"), 6));
    // Loading as a task and reading directly must give the same bytes.
    auto loading = PdfOverlayEditor::loadStampImage(photo);
    const pdf::Bytes stamp = runTask(std::move(loading));
    EXPECT_EQ(PdfOverlayEditor::readStampImage(photo), stamp);
    // The view does not copy, so stamp has to live until fromData has decoded it, which happens
    // within this statement.
    const QImage upright = QImage::fromData(QByteArrayView(stamp.data(), static_cast<qsizetype>(stamp.size())));
    ASSERT_EQ(upright.size(), QSize(100, 200));
    // Turned clockwise, a stored point x, y moves to 99 - y, x, so the red lands at x 50 to 99 and
    // y 0 to 99, counted down from the top. 75, 40 lies inside it; the next two points lie to its
    // left and below.
    EXPECT_TRUE(markupfix::isRed(upright.pixelColor(75, 40)));
    EXPECT_TRUE(isBlue(upright.pixelColor(25, 40)));
    EXPECT_TRUE(isBlue(upright.pixelColor(75, 160)));

    const QString source = blankPage(0);
    const double top = 842;
    const QString written =
        addImage({source, out(QStringLiteral("photo.pdf")), 0, photo, 595, 842, 150, 150, 100, top - 100});
    markupfix::expectQpdfClean(written);
    const QImage shown = markupfix::render(written);
    // 1:2 in a square box: 75 wide, 150 high, hanging from the box's top-left.
    EXPECT_TRUE(markupfix::isRed(markupfix::colourAt(shown, 160, top - 120)));
    // The placed picture spans x 100 to 175 and y 592 to 742, now counted up from the bottom. Its
    // red quarter starts at x 137.5 and y 667, which takes in 160, 722 but neither 115, 722 nor
    // 160, 642.
    EXPECT_TRUE(isBlue(markupfix::colourAt(shown, 115, top - 120)));
    EXPECT_TRUE(isBlue(markupfix::colourAt(shown, 160, top - 200)));
    EXPECT_LT(markupfix::inkOutside(shown, QRectF(99, top - 251, 77, 152)), 10);
}

TEST_F(OverlayEditorTest, TextBeyondLatin1IsWrittenInAnEmbeddedUnicodeFont) {
    const QString source = blankPage(0);
    PdfOverlayText text;
    text.text = QStringLiteral("Línea uno €\nПривет мир");
    text.size = 14;
    const QString box = addText({source, out(QStringLiteral("cyrillic.pdf")), 0, text, 595, 842, 60, 700});
    const QString signature = addSignature(
        {source, out(QStringLiteral("signature-pl.pdf")), 0, QStringLiteral("Łukasz Żółć"), 60, 500, 240, 60});
    const struct {
        QString path;
        QStringList lines;
    } cases[] = {
        {box, {QStringLiteral("Línea uno €"), QStringLiteral("Привет мир")}},
        {signature, {QStringLiteral("Łukasz Żółć")}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.path.toStdString());
        markupfix::expectQpdfClean(c.path);
        // Getting the words back from the file shows that the glyphs are still tied to their
        // characters, which drawing alone would not prove.
        const QString shown = markupfix::pdftotext(c.path);
        for (const QString& line : c.lines) EXPECT_TRUE(shown.contains(line)) << shown.toStdString();
        // The font is in the file, cut down to the letters used.
        const markupfix::ToolRun fonts = markupfix::runTool(QStringLiteral("pdffonts"), {c.path});
        // To count, one line of the pdffonts listing has to hold both the DejaVu name and a yes
        // among its columns.
        bool embedded = false;
        for (const QString& line : fonts.output.split(QLatin1Char('\n')))
            if (line.contains(QStringLiteral("DejaVu")) && line.contains(QStringLiteral(" yes "))) embedded = true;
        EXPECT_TRUE(embedded) << fonts.output.toStdString();
        // The output starts from the blank source, so the difference is what the text and its font
        // add: it must stay under 122,880 bytes.
        EXPECT_LT(QFileInfo(c.path).size() - QFileInfo(source).size(), 120 * 1024);
        // And drawn: ink where the text is.
        const QImage page = markupfix::render(c.path);
        // The excluded rectangle is one point in the corner, so this takes in practically the
        // whole page.
        EXPECT_GT(markupfix::inkOutside(page, QRectF(0, 0, 1, 1)), 50);
    }
    // A character that no installed font has is refused and named, and nothing
    // is written: never a font that readers would have to make up.
    const QString missing = QString::fromUtf8("\U0010FFFD");
    PdfOverlayText refused;
    refused.text = QStringLiteral("Hola ") + missing;
    refused.size = 14;
    const QString noBox = out(QStringLiteral("no-box.pdf"));
    const QString noSignature = out(QStringLiteral("no-signature.pdf"));
    for (const std::function<void()>& attempt :
         std::vector<std::function<void()>>{[&] {
                                                addText({source, noBox, 0, refused, 595, 842, 60, 700});
                                            },
                                            [&] {
                                                addSignature({source, noSignature, 0, refused.text, 60, 500, 240, 60});
                                            }}) {
        try {
            attempt();
            ADD_FAILURE() << "written";
        } catch (const ArgumentError& error) {
            // The character lies beyond the 16-bit range and takes two UTF-16 units, so value()
            // must return both, not half of the pair.
            EXPECT_EQ(error.value(), missing);
            EXPECT_TRUE(error.message().contains(missing)) << error.message().toStdString();
        }
    }
    EXPECT_FALSE(QFileInfo::exists(noBox));
    EXPECT_FALSE(QFileInfo::exists(noSignature));

    // Thirty scripts, each in an installed font of its own: more fonts than one text
    // may use. The refusal says so, and claims no character is missing.
    QString scripts;
    // The space keeps the letters apart as separate words. The outcome rests on fonts for these
    // scripts being installed on the machine.
    for (const char32_t letter : {U'\u0915', U'\u0995', U'\u0B95', U'\u0E01', U'\u1780', U'\u1000', U'\u0D9A',
                                  U'\u1230', U'\u0A95', U'\u0C15', U'\u0C95', U'\u0D15', U'\u0A15', U'\u0B15',
                                  U'\u0F40', U'\u1820', U'\u13A0', U'\uA984', U'\u1B13', U'\uA000', U'\u1C5A',
                                  U'\uA500', U'\u0780', U'\u0710', U'\uA6A0', U'\u1900', U'\u1950', U'\u1A00',
                                  U'\uAA00', U'\uA800'})
        scripts += QString::fromUcs4(&letter, 1) + QLatin1Char(' ');
    PdfOverlayText many;
    many.text = scripts;
    many.size = 14;
    const QString tooMany = out(QStringLiteral("too-many-fonts.pdf"));
    try {
        addText({source, tooMany, 0, many, 595, 842, 60, 700});
        ADD_FAILURE() << "written";
    } catch (const ArgumentError& error) {
        // Compared with the function rather than a literal, so the wording can change without
        // touching the test; the next line makes sure that it is not the text about a missing
        // character.
        EXPECT_EQ(error.message(), markup::tooManyFontsMessage());
        EXPECT_FALSE(error.message().startsWith(QStringLiteral("Ninguna fuente"))) << error.message().toStdString();
    }
    EXPECT_FALSE(QFileInfo::exists(tooMany));
}

}  // namespace
}  // namespace quorvel
