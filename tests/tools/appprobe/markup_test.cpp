// The markup subcommands end to end, judged by the peers a reviewer would use:
// qpdf for structure and /Annots, pdftotext for text, pdftoppm for where things
// are drawn.

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTemporaryDir>
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/app/test_support.h"
#include "tests/pdf_objects/test_pdf.h"
#include "tests/tools/appprobe/appprobe_runner.h"

namespace quorvel {
namespace {

using testing::ProgramRun;
using testing::runAppProbe;
using testing::runProgram;

const QString kRealDocument = QStringLiteral("/usr/share/R/doc/manual/R-FAQ.pdf");

// A one-page file: media box 0 0 595 842, a crop box, a turn and some text.
QString writePage(const QTemporaryDir& dir, const QString& name, int rotate, const std::string& cropBox = "",
                  const std::string& content = "", const std::string& annots = "",
                  const std::vector<testpdf::Object>& more = {}) {
    // Object numbers 1 to 4 are taken by the catalog, page tree, page and content stream, so
    // objects passed in more need other numbers; the tests here use 100. The cropBox and annots
    // strings go into the dictionary as they are: cropBox is four bare numbers, while annots
    // brings its own brackets, as in "[100 0 R]".
    std::string page = "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 595 842]";
    if (!cropBox.empty()) page += " /CropBox [" + cropBox + "]";
    // A rotation of 0 is left out because that is what PDF assumes when /Rotate is absent.
    if (rotate) page += " /Rotate " + std::to_string(rotate);
    if (!annots.empty()) page += " /Annots " + annots;
    // The font is defined inline, so content can select /F1 without the caller supplying a font
    // object.
    page += " /Resources << /Font << /F1 << /Type /Font /Subtype /Type1 /BaseFont /Helvetica "
            "/Encoding /WinAnsiEncoding >> >> >> /Contents 4 0 R >>";
    std::vector<testpdf::Object> objects = {{1, "<< /Type /Catalog /Pages 2 0 R >>"},
                                            {2, "<< /Type /Pages /Kids [3 0 R] /Count 1 >>"},
                                            {3, page},
                                            {4, testpdf::stream("", content)}};
    objects.insert(objects.end(), more.begin(), more.end());
    const std::string text = testpdf::classic(objects, "/Root 1 0 R").text;
    const QString path = dir.filePath(name);
    QFile file(path);
    EXPECT_TRUE(file.open(QIODevice::WriteOnly));
    // Written by explicit length, not as a C string. The QFile closes when the function returns,
    // which flushes the data before another program is given the path.
    file.write(text.data(), static_cast<qint64>(text.size()));
    return path;
}

// For commands that must succeed. The check is non-fatal, so a failure is recorded with its
// command line and error output, and the test goes on with whatever the run returned. A command
// that should be refused has to go through runAppProbe instead.
ProgramRun probe(const QStringList& arguments) {
    const ProgramRun run = runAppProbe(arguments);
    EXPECT_EQ(run.exitCode, 0) << arguments.join(QLatin1Char(' ')).toStdString() << "\n" << run.errors.toStdString();
    return run;
}

// qpdf --check also exits non-zero when it has only warnings, so a file that qpdf can read after
// repairing it still fails here.
void expectQpdfClean(const QString& path) {
    const ProgramRun check = runProgram(QStringLiteral("qpdf"), {QStringLiteral("--check"), path});
    EXPECT_EQ(check.exitCode, 0) << check.output.toStdString() << check.errors.toStdString();
}

// The dash sends the text to standard output, and with no page range given the whole document is
// extracted.
QString pdftotext(const QString& path) {
    return runProgram(QStringLiteral("pdftotext"), {QStringLiteral("-q"), path, QStringLiteral("-")}).output;
}

// The page's crop box drawn in grey at 72 dots per inch: a pixel per point, rows
// from the displayed top.
struct Grey {
    // render() fills these from the PGM header. The pixels are one byte each, row after row, so
    // the array must hold width x height bytes for the indexing below to work.
    int width = 0;
    int height = 0;
    QByteArray pixels;
    // The grey level at a displayed point (y upwards).
    int at(double x, double y) const {
        // Fractions are cut off, and the row is flipped because y runs upwards while rows run
        // down: on a page 770 high, y = 340 is row 769 - 340 = 429. The point must lie on the
        // page, x below width and y below height, since nothing here clamps it.
        const int column = static_cast<int>(x);
        const int row = height - 1 - static_cast<int>(y);
        // The cast matters where char is signed: white, 255, would otherwise read as -1 and pass
        // for darker than black.
        return static_cast<unsigned char>(pixels.at(row * width + column));
    }
    // Pixels darker than paper inside, or outside, a displayed rectangle.
    int inked(double left, double bottom, double right, double top, bool inside = true) const {
        int count = 0;
        for (int row = 0; row < height; ++row)
            for (int column = 0; column < width; ++column) {
                // Pixels are judged by their centres, so a pixel belongs to one side of a
                // whole-number edge: with left = 50, column 50 (centre 50.5) is inside and column
                // 49 (49.5) is outside.
                const double x = column + 0.5;
                const double y = height - row - 0.5;
                // Skips a pixel whose position differs from the side asked for, so one loop serves
                // both the inside and the outside count.
                if ((x >= left && x <= right && y >= bottom && y <= top) != inside) continue;
                // Paper is 255; the threshold of 200 leaves out the faintest grey of smoothed
                // edges.
                if (static_cast<unsigned char>(pixels.at(row * width + column)) < 200) ++count;
            }
        return count;
    }
    // The same scan with the test reversed, so inked() and inkOutside() for one rectangle add up
    // to the ink of the whole page.
    int inkOutside(double left, double bottom, double right, double top) const {
        return inked(left, bottom, right, top, false);
    }
};

Grey render(const QString& path) {
    const QString stem = path + QStringLiteral(".grey");
    // At 72 dots per inch with -cropbox, the 523 x 770 crop box becomes an image of 523 x 770
    // pixels, or 770 x 523 when the page is turned. With -singlefile the output name is the stem
    // plus .pgm, without a page number, which is the name opened below.
    const ProgramRun run = runProgram(QStringLiteral("pdftoppm"),
                                      {QStringLiteral("-gray"), QStringLiteral("-cropbox"), QStringLiteral("-r"),
                                       QStringLiteral("72"), QStringLiteral("-singlefile"), path, stem});
    EXPECT_EQ(run.exitCode, 0) << run.errors.toStdString();
    QFile file(stem + QStringLiteral(".pgm"));
    EXPECT_TRUE(file.open(QIODevice::ReadOnly));
    const QByteArray bytes = file.readAll();
    // "P5\nW H\n255\n" then one byte a pixel.
    const QList<QByteArray> header = bytes.left(64).split('\n');
    Grey grey;
    // value() yields an empty array for a missing line or field, so a short or unread file gives a
    // size of 0 x 0 instead of an out-of-range access.
    const QList<QByteArray> size = header.value(1).split(' ');
    grey.width = size.value(0).toInt();
    grey.height = size.value(1).toInt();
    // Three header lines and their three newlines. For a 523 x 770 page that is 2 + 7 + 3 + 3 =
    // 15, so the pixels start at byte 15. Bytes equal to a newline among the pixels do no harm, as
    // just the first three pieces of the split are used.
    const qsizetype start = header.value(0).size() + header.value(1).size() + header.value(2).size() + 3;
    grey.pixels = bytes.mid(start);
    EXPECT_EQ(grey.pixels.size(), qsizetype{grey.width} * grey.height);
    return grey;
}

// The /Annots of the first page as qpdf reads them: each annotation's /Subtype and /Rect.
QList<double> numbers(const QJsonArray& array) {
    // Gives a list of plain doubles, so that a rectangle can be compared by value with a literal
    // list.
    QList<double> values;
    for (const QJsonValue& v : array) values.append(v.toDouble());
    return values;
}

// Returns subtype and rectangle in /Annots order, and callers rely on that order to match the mark
// indexes printed by the probe. The subtype keeps its leading slash.
QList<QPair<QString, QJsonArray>> qpdfAnnotations(const QString& path) {
    const ProgramRun run = runProgram(QStringLiteral("qpdf"), {QStringLiteral("--json"), path});
    const QJsonObject root = QJsonDocument::fromJson(run.output.toUtf8()).object();
    // In this JSON layout the second element of "qpdf" maps keys such as "obj:3 0 R" to objects.
    // The page's reference from "pages" is turned into such a key, and then each annotation's
    // reference is too. The lookup therefore needs /Annots to be an array in the page itself, with
    // references as entries.
    const QJsonObject objects = root.value(QStringLiteral("qpdf")).toArray().at(1).toObject();
    const QString pageRef = root.value(QStringLiteral("pages")).toArray().at(0).toObject().value(QStringLiteral("object")).toString();
    const QJsonArray annots = objects.value(QStringLiteral("obj:") + pageRef).toObject().value(QStringLiteral("value"))
                                  .toObject().value(QStringLiteral("/Annots")).toArray();
    QList<QPair<QString, QJsonArray>> found;
    for (const QJsonValue& entry : annots) {
        const QJsonObject annotation =
            objects.value(QStringLiteral("obj:") + entry.toString()).toObject().value(QStringLiteral("value")).toObject();
        found.append({annotation.value(QStringLiteral("/Subtype")).toString(), annotation.value(QStringLiteral("/Rect")).toArray()});
    }
    return found;
}

// The line is first read with hit at a point, then rewritten with replace-text at the same point,
// so the edit is known to start from the expected text. pdftotext output before and after then
// shows what else moved.
TEST(AppProbeMarkup, FindsAndRewritesOneLineOfARealDocumentAndOfACompositeFont) {
    QTemporaryDir dir;
    // The R FAQ's subtitle: TeX keeps its words apart with gaps, not space glyphs,
    // and the line reads with its spaces.
    const ProgramRun hit = probe({QStringLiteral("hit"), kRealDocument, QStringLiteral("1"), QStringLiteral("420"),
                                 QStringLiteral("542"), QStringLiteral("--on-content")});
    EXPECT_TRUE(hit.output.contains(QStringLiteral("text: Frequently Asked Questions on R"))) << hit.output.toStdString();
    EXPECT_TRUE(hit.output.contains(QStringLiteral("font size: 10.9091"))) << hit.output.toStdString();

    // The date under it, set flush right: a new date keeps its space and its place.
    const ProgramRun date = probe({QStringLiteral("hit"), kRealDocument, QStringLiteral("1"), QStringLiteral("480"),
                                  QStringLiteral("529"), QStringLiteral("--on-content")});
    EXPECT_TRUE(date.output.contains(QStringLiteral("text: Version 2022-09-08"))) << date.output.toStdString();
    const QString edited = dir.filePath(QStringLiteral("faq.pdf"));
    probe({QStringLiteral("replace-text"), kRealDocument, QStringLiteral("1"), QStringLiteral("480"), QStringLiteral("529"),
           QStringLiteral("Version 2022-09-09"), edited});
    expectQpdfClean(edited);
    QStringList before = pdftotext(kRealDocument).split(QLatin1Char('\n'));
    const QStringList after = pdftotext(edited).split(QLatin1Char('\n'));
    // Fatal, because the index found in the old list is used on the new one below.
    ASSERT_EQ(before.size(), after.size());
    const qsizetype changed = before.indexOf(QStringLiteral("Version 2022-09-08"));
    // indexOf needs a whole line equal to the date and gives -1 if there is none; stopping here
    // keeps that from being used as an index.
    ASSERT_GE(changed, 0);
    EXPECT_EQ(after[changed], QStringLiteral("Version 2022-09-09"));
    // Patching the one expected difference into the old text lets a single comparison cover the
    // remaining lines of the document.
    before[changed] = after[changed];
    EXPECT_EQ(before, after);  // nothing else changed, on any page
    // Still flush right: the line ends where the subtitle above it ends.
    const auto rightOf = [&](const QString& path, const QString& word) {
        const ProgramRun boxes = runProgram(QStringLiteral("pdftotext"),
                                            {QStringLiteral("-bbox"), QStringLiteral("-f"), QStringLiteral("1"),
                                             QStringLiteral("-l"), QStringLiteral("1"), path, QStringLiteral("-")});
        // Keeps what comes before the word's closing text, which ends in that word's own
        // attributes. The last xMax in it is therefore the word's right edge: for xMax="300.5"
        // yMax="90">2022-09-08</word> the result is 300.5.
        const QString line = boxes.output.section(QStringLiteral(">") + word + QStringLiteral("</word>"), 0, 0);
        return line.section(QStringLiteral("xMax=\""), -1).section(QLatin1Char('"'), 0, 0).toDouble();
    };
    EXPECT_NEAR(rightOf(edited, QStringLiteral("2022-09-09")), rightOf(kRealDocument, QStringLiteral("2022-09-08")), 0.01);

    // Text in an embedded TrueType font shown through Identity-H.
    const QString composite = dir.filePath(QStringLiteral("composite.pdf"));
    // Fatal, since the rest of the test reads the file this command makes.
    ASSERT_EQ(runProgram(QStringLiteral(QUORVEL_PDFPROBE),
                         {QStringLiteral("embed-font"), QStringLiteral("/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf"),
                          QStringLiteral("Hello World\nSecond line"), composite})
                  .exitCode,
              0);
    const ProgramRun lines = runProgram(QStringLiteral("pdftotext"), {QStringLiteral("-bbox"), composite, QStringLiteral("-")});
    const QString out = dir.filePath(QStringLiteral("composite-out.pdf"));
    // pdftotext's first word gives a point on the first line (its y from the top).
    const QString first = lines.output.section(QStringLiteral("<word "), 1, 1);
    // Five points in from the left edge and, as y runs downwards in this output, three points
    // above the bottom edge, so that the tap falls within the word and not on its border.
    const double x = first.section(QStringLiteral("xMin=\""), 1, 1).section(QLatin1Char('"'), 0, 0).toDouble() + 5;
    const double yTop = first.section(QStringLiteral("yMax=\""), 1, 1).section(QLatin1Char('"'), 0, 0).toDouble() - 3;
    const double pageHeight = 842;  // the probe's page is A4
    // The tap is given with y upwards, hence the flip: a yMax of 60 gives yTop = 57 and a tap at y
    // = 785.
    probe({QStringLiteral("replace-text"), composite, QStringLiteral("1"), QString::number(x),
           QString::number(pageHeight - yTop), QStringLiteral("Jelly World"), out});
    expectQpdfClean(out);
    const QString text = pdftotext(out);
    EXPECT_TRUE(text.contains(QStringLiteral("Jelly World"))) << text.toStdString();
    EXPECT_TRUE(text.contains(QStringLiteral("Second line"))) << text.toStdString();
}

// Runs the same three placements on an upright and a turned page. Tap points go in as viewer
// coordinates, while the results are measured on the rendered page in displayed coordinates, so a
// mistake in handling the turn shows up as ink in the wrong place.
TEST(AppProbeMarkup, PlacesTextImagesAndSignaturesWhereAskedOnUprightAndTurnedPages) {
    QTemporaryDir dir;
    const QString red = dir.filePath(QStringLiteral("square.pgm"));
    {
        // A 40 x 40 black square as a PNG, written by the peers' own converter.
        QFile pgm(red);
        ASSERT_TRUE(pgm.open(QIODevice::WriteOnly));
        pgm.write("P5\n40 40\n255\n");
        // 1600 is 40 x 40 zero bytes, black in a PGM. The enclosing block closes the file before
        // convert reads it.
        pgm.write(QByteArray(1600, '\0'));
    }
    const QString png = dir.filePath(QStringLiteral("square.png"));
    ASSERT_EQ(runProgram(QStringLiteral("convert"), {red, png}).exitCode, 0);

    for (const int rotation : {0, 90}) {
        SCOPED_TRACE(rotation);
        const QString source = writePage(dir, QStringLiteral("page-%1.pdf").arg(rotation), rotation, "36 36 559 806");
        // The displayed page: 523 x 770 upright, 770 x 523 turned. Each probe asks
        // for a spot in viewer coordinates (the unrotated crop box's corner).
        const bool turned = rotation == 90;
        // A quarter turn swaps the sides, so the displayed height is the crop box's width.
        const double shownHeight = turned ? 523 : 770;
        // The viewer's tap map for a displayed point (u, v) on a page turned by 90:
        // x = 523 - v, y = u.
        const auto viewer = [&](double u, double v) {
            // For the text tap at displayed (50, shownHeight - 50), the upright page gets (50,
            // 720); the turned one has v = 473 and gets (523 - 473, 50) = (50, 50).
            return turned ? QStringList{QString::number(523 - v), QString::number(u)}
                          : QStringList{QString::number(u), QString::number(v)};
        };

        const QString text = dir.filePath(QStringLiteral("text-%1.pdf").arg(rotation));
        probe(QStringList{QStringLiteral("add-text"), source, QStringLiteral("1")} + viewer(50, shownHeight - 50) +
              QStringList{QStringLiteral("MMMMMMMM"), text, QStringLiteral("--size"), QStringLiteral("30")});
        expectQpdfClean(text);
        const Grey textShown = render(text);
        // Two lines of 30 points: 87 high, hanging from the tap.
        const double boxRight = 50 + 0.52 * (turned ? 770 : 523);
        // Needed beside the next check, which a blank page would pass. It looks at the top 40
        // points of the box, where the first line hangs.
        EXPECT_GT(textShown.inked(50, shownHeight - 50 - 40, 200, shownHeight - 50), 200);
        // The right edge is 50 + 0.52 x 523 = 321.96 upright and 50 + 0.52 x 770 = 450.4 turned.
        // Fewer than five stray pixels are tolerated.
        EXPECT_LT(textShown.inkOutside(50, shownHeight - 50 - 87, boxRight, shownHeight - 50), 5);

        const QString image = dir.filePath(QStringLiteral("image-%1.pdf").arg(rotation));
        // An 80 x 80 box from displayed (100, 300) up to (180, 380): in the viewer's
        // frame its top-left corner is the displayed top-left, or on the turned page
        // the displayed top-right (523 - 380, 180).
        const QStringList corner = turned ? QStringList{QStringLiteral("143"), QStringLiteral("180")} : viewer(100, 380);
        // On the turned page the box covers viewer x 143 to 223 and y 100 to 180. Through the tap
        // map that is v from 380 down to 300 and u from 100 to 180, the same displayed square as
        // on the upright page.
        probe(QStringList{QStringLiteral("add-image"), source, QStringLiteral("1"), png, image, QStringLiteral("--box")} +
              corner + QStringList{QStringLiteral("80"), QStringLiteral("80")});
        expectQpdfClean(image);
        const Grey imageShown = render(image);
        EXPECT_LT(imageShown.at(140, 340), 30);
        // Two points in from the displayed top-left corner, so an image drawn smaller than its box
        // is noticed even if its centre is dark.
        EXPECT_LT(imageShown.at(102, 378), 30);
        // The rectangle is one point wider on each side than the image, to allow for smoothed
        // edges.
        EXPECT_LT(imageShown.inkOutside(99, 299, 181, 381), 5);

        const QString signature = dir.filePath(QStringLiteral("signature-%1.pdf").arg(rotation));
        probe({QStringLiteral("add-signature"), source, QStringLiteral("1"), QStringLiteral("Ana Torres"), signature});
        expectQpdfClean(signature);
        // At the displayed bottom left: 30 in, 65 up, min(0.42 x width, 230) wide.
        const double width = std::min(0.42 * (turned ? 770 : 523), 230.0);
        // The width comes to 0.42 x 523 = 219.66 upright, while on the turned page 0.42 x 770 =
        // 323.4 is capped at 230. The height checked is a quarter of that, about 55 and 57.5
        // points.
        const Grey signatureShown = render(signature);
        EXPECT_LT(signatureShown.inkOutside(30, 65, 30 + width, 65 + width / 4), 5);
        EXPECT_GT(signatureShown.inked(30, 65, 30 + width, 65 + width / 4), 50);
    }
}

// Each step writes a new file that the next one reads: marked, moved, reworded, removed. Mark
// indexes are positions in /Annots counted from 0, pages are counted from 1, and the stamp already
// in the source holds index 0.
TEST(AppProbeMarkup, MarksListWhatQpdfShowsAndMovesLandOnTheTappedRectangle) {
    QTemporaryDir dir;
    const QString source = writePage(dir, QStringLiteral("cropped.pdf"), 0, "36 36 559 806",
                                     "BT /F1 12 Tf 100 700 Td (Mark me) Tj ET", "[100 0 R]",
                                     {{100, "<< /Type /Annot /Subtype /Stamp /Rect [300 300 340 340] /F 4 >>"}});
    const QString marked = dir.filePath(QStringLiteral("marked.pdf"));
    const ProgramRun annotated = probe({QStringLiteral("annotate"), source, marked, QStringLiteral("highlight"),
                                        QStringLiteral("1"), QStringLiteral("Mark me"), QStringLiteral("64,660,120,676"),
                                        QStringLiteral("note"), QStringLiteral("1"), QStringLiteral("200,200"),
                                        QStringLiteral("revisar"), QStringLiteral("ink"), QStringLiteral("1"),
                                        QStringLiteral("10,10;50,30"), QStringLiteral("60,10")});
    // Counts the marks added by this command; the stamp that was there before is not among them.
    EXPECT_TRUE(annotated.output.contains(QStringLiteral("marks: 3")));
    expectQpdfClean(marked);

    const ProgramRun listed = probe({QStringLiteral("marks"), marked});
    const QStringList marks = listed.output.split(QLatin1Char('\n')).filter(QStringLiteral("mark: "));
    const QList<QPair<QString, QJsonArray>> fromQpdf = qpdfAnnotations(marked);
    ASSERT_EQ(marks.size(), fromQpdf.size());
    // The stamp and the three new marks. Both size checks are fatal because the indexes below
    // depend on them.
    ASSERT_EQ(marks.size(), 4);
    for (qsizetype i = 0; i < marks.size(); ++i) {
        SCOPED_TRACE(marks[i].toStdString());
        const QJsonArray r = fromQpdf[i].second;
        // The 'g' format drops trailing zeros, so 300.0 is written as 300, the form the listing
        // uses.
        const QString rect = QStringLiteral("[%1 %2 %3 %4]")
                                 .arg(r[0].toDouble(), 0, 'g', 10)
                                 .arg(r[1].toDouble(), 0, 'g', 10)
                                 .arg(r[2].toDouble(), 0, 'g', 10)
                                 .arg(r[3].toDouble(), 0, 'g', 10);
        // mid(1) removes the slash from the subtype. For the stamp the expected start is "mark: 1
        // 0 Stamp [300 300 340 340]"; what follows the rectangle on the line is left open.
        EXPECT_TRUE(marks[i].startsWith(QStringLiteral("mark: 1 %1 %2 %3").arg(i).arg(fromQpdf[i].first.mid(1), rect)));
    }
    // The viewer's points moved by the crop box's corner (36, 36).
    EXPECT_TRUE(marks[1].contains(QStringLiteral("[100 696 156 712]")));
    // The tapped point is the note's top-left corner: (200, 200) becomes (236, 236), and the
    // 20-point box reaches down to 216 and right to 256.
    EXPECT_TRUE(marks[2].contains(QStringLiteral("[236 216 256 236]")));
    EXPECT_TRUE(marks[0].contains(QStringLiteral("unsupported")));

    // The note tapped to (100, 500) on the cropped page: its top-left corner lands at
    // (136, 536) in page space.
    const QString moved = dir.filePath(QStringLiteral("moved.pdf"));
    // Index 2 is the note, after the stamp and the highlight.
    probe({QStringLiteral("marks"), marked, QStringLiteral("move"), QStringLiteral("1"), QStringLiteral("2"),
           QStringLiteral("100"), QStringLiteral("500"), moved});
    expectQpdfClean(moved);
    // The note keeps its 20 x 20 size: from the corner (136, 536) it reaches right to 156 and down
    // to 516.
    EXPECT_EQ(numbers(qpdfAnnotations(moved)[2].second), (QList<double>{136, 516, 156, 536}));

    const QString reworded = dir.filePath(QStringLiteral("reworded.pdf"));
    // Moving left the note at index 2, so the same number addresses it in the moved file.
    probe({QStringLiteral("marks"), moved, QStringLiteral("note"), QStringLiteral("1"), QStringLiteral("2"),
           QStringLiteral("listo"), reworded});
    EXPECT_TRUE(probe({QStringLiteral("marks"), reworded}).output.contains(QStringLiteral("\"listo\"")));
    const QString removed = dir.filePath(QStringLiteral("removed.pdf"));
    // Index 3 is the ink mark, the last one in the array.
    probe({QStringLiteral("marks"), reworded, QStringLiteral("remove"), QStringLiteral("1"), QStringLiteral("3"), removed});
    expectQpdfClean(removed);
    EXPECT_EQ(qpdfAnnotations(removed).size(), 3);

    // A stamp is listed but not removed, and nothing is written then.
    const ProgramRun refused = runAppProbe({QStringLiteral("marks"), marked, QStringLiteral("remove"), QStringLiteral("1"),
                                            QStringLiteral("0"), dir.filePath(QStringLiteral("no.pdf"))});
    // Called through runAppProbe because probe() would record this intended exit code as a
    // failure.
    EXPECT_EQ(refused.exitCode, 1);
    EXPECT_TRUE(refused.errors.contains(QStringLiteral("Cannot remove Stamp annotations")));
    EXPECT_FALSE(QFileInfo::exists(dir.filePath(QStringLiteral("no.pdf"))));
}

// Runs three writing commands under a file size limit and checks that neither the output nor a
// partial file under another name remains.
TEST(AppProbeMarkup, AFailureWhileWritingLeavesNoFileBehind) {
    QTemporaryDir dir;
    // The long run of x follows a percent sign, so it is a PDF comment: it draws nothing and just
    // makes the file larger than the limit. The annotation is a /Text note because the removal
    // case needs a mark that can be removed; a stamp would be refused before the writing began.
    const QString source = writePage(dir, QStringLiteral("source.pdf"), 0, "",
                                     "BT /F1 12 Tf 100 700 Td (Hi) Tj ET\n%" + std::string(1200, 'x'), "[100 0 R]",
                                     {{100, "<< /Type /Annot /Subtype /Text /Rect [10 10 30 30] /Contents (n) >>"}});
    QFile sourceFile(source);
    ASSERT_GT(sourceFile.size(), 1024);
    // Files may grow to 1 KiB: every write stops part-way with EFBIG (the signal
    // that would end the process is ignored).
    const QString output = dir.filePath(QStringLiteral("out/note.pdf"));
    // bash takes the first argument after the command string as $0, here the probe, and the rest
    // as "$@". Both the ignored signal and the limit carry over through exec, and since the probe
    // replaces the shell, the exit code seen is its own.
    const QString command = QStringLiteral("trap '' XFSZ; ulimit -f 1; exec \"$0\" \"$@\"");
    // The commands share one output path, though annotate takes it right after the source and the
    // others take it last. A file left by one case would therefore also fail the cases after it.
    const QStringList cases[] = {
        {QStringLiteral("annotate"), source, output, QStringLiteral("note"), QStringLiteral("1"), QStringLiteral("50,50"),
         QStringLiteral("x")},
        {QStringLiteral("add-text"), source, QStringLiteral("1"), QStringLiteral("50"), QStringLiteral("50"),
         QStringLiteral("x"), output},
        {QStringLiteral("marks"), source, QStringLiteral("remove"), QStringLiteral("1"), QStringLiteral("0"), output},
    };
    for (const QStringList& arguments : cases) {
        SCOPED_TRACE(arguments.first().toStdString());
        const ProgramRun run = runProgram(QStringLiteral("bash"), QStringList{QStringLiteral("-c"), command,
                                                                              QStringLiteral(QUORVEL_APPPROBE)} + arguments);
        EXPECT_NE(run.exitCode, 0);
        EXPECT_FALSE(QFileInfo::exists(output));
        // Hidden files are listed too, to catch a temporary file beside the output. The test never
        // creates this directory itself, and a missing one also gives an empty list.
        EXPECT_TRUE(QDir(dir.filePath(QStringLiteral("out"))).entryList(QDir::Files | QDir::Hidden).isEmpty());
    }
}

}  // namespace
}  // namespace quorvel
