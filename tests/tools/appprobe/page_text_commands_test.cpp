// appprobe chars, objects and strip-text on generated pages: what they print, and
// the page that strip-text draws compared with pdftoppm's drawing of the same page
// made by hand without its text.

#include <QImage>
#include <QTemporaryDir>
#include <gtest/gtest.h>

#include "tests/tools/appprobe/appprobe_runner.h"
#include "tests/tools/appprobe/page_text_fixtures.h"

namespace quorvel {
namespace {

using testing::PdfFixture;
using testing::runAppProbe;
using testing::runProgram;

// A page of artwork (a filled rectangle, a stroked path, an image, a form with a
// bar) with text on the artwork, beside it and inside the form; without text when
// `withText` is false.
pdf::Bytes artworkPage(bool withText) {
    PdfFixture pdf;
    const std::string sans = testing::simpleTrueTypeFont(pdf, testing::kLiberationSans, "LiberationSans");
    const std::string pixels = "\xFF\x00\x00\x00\xFF\x00\x00\x00\xFF\xFF\xFF\x00";
    const int image = pdf.stream("/Type /XObject /Subtype /Image /Width 2 /Height 2 /ColorSpace /DeviceRGB /BitsPerComponent 8",
                                 pixels);
    // The form's bar is drawn with or without text, so the two versions of the page differ in
    // their text alone.
    const std::string formText = withText ? "BT 0 g /F1 14 Tf 10 30 Td (Inside the form) Tj ET " : "";
    const int form = pdf.stream("/Type /XObject /Subtype /Form /BBox [0 0 250 80] /Resources << /Font << /F1 " + sans + " >> >>",
                                "0.9 0.6 0.1 rg 0 0 250 20 re f " + formText);
    // Four show operators here and one in the form make the five objects that strip-text must
    // report as removed. At 24 points the TJ number -900 opens a gap of 0.9 * 24 = 21.6 points
    // between (ned) and (text), with no space character in the content.
    const std::string text = withText ? "BT 1 g /F1 28 Tf 90 640 Td (On the blue) Tj ET "
                                        "BT 0 g /F1 18 Tf 72 420 Td (Beside the picture) Tj 0 -24 Td (and a second line) Tj ET "
                                        "BT 0 g /F1 24 Tf 320 300 Td [(Ker) 200 (ned) -900 (text)] TJ ET "
                                      : "";
    // An image fills the unit square, so the matrix 200 0 0 150 340 380 spreads /Im over x 340 to
    // 540 and y 380 to 530. The form is only moved, by 72 and 150, which puts its 250 by 80 box at
    // 72 150 322 230. The objects test expects these very numbers, so a change here must be made
    // there too.
    return pdf.page("/Font << /F1 " + sans + " >> /XObject << /Im " + PdfFixture::ref(image) + " /Fm " + PdfFixture::ref(form) +
                        " >>",
                    "0.1 0.2 0.8 rg 60 600 400 120 re f 0 g 3 w 60 500 m 500 560 l S "
                    "q 200 0 0 150 340 380 cm /Im Do Q q 1 0 0 1 72 150 cm /Fm Do Q " +
                        text);
}

QImage render(const QString& pdf, const QString& stem) {
    // At 100 dots per inch the 612 by 792 point page becomes 850 by 1100 pixels. With -singlefile
    // pdftoppm adds no page number to the stem, so the picture is found at the stem plus .png.
    const auto run = runProgram(QStringLiteral("pdftoppm"), {QStringLiteral("-r"), QStringLiteral("100"), QStringLiteral("-png"),
                                                            QStringLiteral("-singlefile"), pdf, stem});
    EXPECT_EQ(run.exitCode, 0) << run.errors.toStdString();
    return QImage(stem + QStringLiteral(".png")).convertToFormat(QImage::Format_RGB888);
}

// Pixels whose channels differ by more than the anti-aliasing of two renderers.
int differingPixels(const QImage& a, const QImage& b) {
    EXPECT_EQ(a.size(), b.size());
    // Pictures of different sizes have no matching pixels, so the whole area of the first counts
    // as different.
    if (a.size() != b.size()) return a.width() * a.height();
    int differing = 0;
    for (int y = 0; y < a.height(); ++y)
        for (int x = 0; x < a.width(); ++x) {
            const QRgb p = a.pixel(x, y), q = b.pixel(x, y);
            // The channel that differs most decides: white text on the blue rectangle is about 229
            // away in red but only 51 in blue. A difference of exactly 64 does not count yet.
            const int d = std::max({std::abs(qRed(p) - qRed(q)), std::abs(qGreen(p) - qGreen(q)), std::abs(qBlue(p) - qBlue(q))});
            differing += d > 64;
        }
    return differing;
}

TEST(PageTextCommands, StripTextDrawsThePageWithoutItsText) {
    QTemporaryDir folder;
    const QString source = folder.filePath(QStringLiteral("with-text.pdf"));
    const QString handMade = folder.filePath(QStringLiteral("without-text.pdf"));
    testing::writeBytes(artworkPage(true), source);
    testing::writeBytes(artworkPage(false), handMade);

    const QString out = folder.filePath(QStringLiteral("stripped.png"));
    // The resolution must be the one render() uses, or the pictures would differ in size.
    const auto run = runAppProbe({QStringLiteral("strip-text"), source, QStringLiteral("1"), out, QStringLiteral("--dpi"),
                                  QStringLiteral("100")});
    ASSERT_EQ(run.exitCode, 0) << run.errors.toStdString();
    EXPECT_TRUE(run.output.contains(QStringLiteral("removed: 5"))) << run.output.toStdString();
    const QImage stripped = QImage(out).convertToFormat(QImage::Format_RGB888);
    const QImage expected = render(handMade, folder.filePath(QStringLiteral("expected")));
    const QImage original = render(source, folder.filePath(QStringLiteral("original")));
    // A null picture has no area, and differingPixels would return 0 for it and pass the upper
    // limit below.
    ASSERT_FALSE(stripped.isNull());
    // 850 * 1100 gives 935000 pixels, so the limit for the stripped page is 1870, well below the
    // 4000 that the text alone must exceed.
    const int pixels = expected.width() * expected.height();
    // The text covered thousands of pixels; after stripping, what differs is no more
    // than the edges the two renderers smooth differently.
    EXPECT_GT(differingPixels(original, expected), 4000);
    EXPECT_LT(differingPixels(stripped, expected), pixels / 500) << "of " << pixels;
}

TEST(PageTextCommands, CharsAndObjectsPrintTheirFacts) {
    QTemporaryDir folder;
    const QString file = folder.filePath(QStringLiteral("page.pdf"));
    testing::writeBytes(artworkPage(true), file);

    const auto chars = runAppProbe({QStringLiteral("chars"), file, QStringLiteral("1")});
    ASSERT_EQ(chars.exitCode, 0) << chars.errors.toStdString();
    // The flags are the /Flags 32 that simpleTrueTypeFont writes into the descriptor.
    EXPECT_TRUE(chars.output.contains(QStringLiteral("font 0 LiberationSans flags 32 weight 400"))) << chars.output.toStdString();
    EXPECT_TRUE(chars.output.contains(QStringLiteral("U+004f \"O\" object ")));
    // Only (On the blue) is filled with white, by its 1 g; the O looked for above is its first
    // letter.
    EXPECT_TRUE(chars.output.contains(QStringLiteral("fill #ffffffff mode 0")));
    // A generated space stands for a gap and comes from no text object, hence the index -1.
    EXPECT_TRUE(chars.output.contains(QStringLiteral("U+0020 \" \" generated object -1")));

    const auto objects = runAppProbe({QStringLiteral("objects"), file, QStringLiteral("1")});
    ASSERT_EQ(objects.exitCode, 0) << objects.errors.toStdString();
    EXPECT_TRUE(objects.output.contains(QStringLiteral("object 2 image /Im bounds 340 380 540 530")))
        << objects.output.toStdString();
    EXPECT_TRUE(objects.output.contains(QStringLiteral("object 3 form /Fm bounds 72 150 322 230 matrix 1 0 0 1 72 150")));
    // The bar is indented under its form and numbered after it. Its bounds are in the form's own
    // space, without the move by 72 and 150.
    EXPECT_TRUE(objects.output.contains(QStringLiteral("\n  object 4 path bounds 0 0 250 20")));

    // The two failures have separate exit codes: 2 for a page that the one-page file does not
    // have, 1 for a file that does not exist.
    EXPECT_EQ(runAppProbe({QStringLiteral("chars"), file, QStringLiteral("2")}).exitCode, 2);
    EXPECT_EQ(runAppProbe({QStringLiteral("words"), folder.filePath(QStringLiteral("missing.pdf")), QStringLiteral("1")}).exitCode, 1);
}

}  // namespace
}  // namespace quorvel
