/*
 * Runs the PDF to DOCX conversion on small hand-written PDFs and checks it at three levels. The
 * fixture tests go through PdfToDocxConverter with real files in a temporary folder; the others
 * call the layout extraction on bytes in memory, or single steps such as package validation and
 * failure mapping. Page content operators become PDF bytes through docxfix, runTask yields the
 * result of a task, and failures arrive as exceptions that small helpers turn into values for
 * table rows. Tests that act at an exact check point first count the canContinue calls of one
 * successful run, then use that number in a second run.
 */
#include "app/conversion/pdf_to_docx.h"

#include <sys/stat.h>
#include <unistd.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QImage>
#include <QTemporaryDir>
#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string_view>

#include "app/conversion/pdf_to_docx_layout_converter.h"
#include "app/conversion/pdf_to_docx_steps.h"
#include "app/conversion/pdf_word_layout.h"
#include "app/conversion/zip_package.h"
#include "app/core/errors.h"
#include "tests/app/conversion/docx_fixtures.h"
#include "tests/app/test_support.h"

namespace quorvel {
namespace {

using testing::runTask;
namespace msg = docx_layout_messages;
using Code = PdfToDocxErrorCode;

// A heading in Times-Bold over a light blue band, and a line of Helvetica.
const std::string kHeadingPage = "0.8 0.9 1 rg 50 680 400 60 re f 0 g BT /F2 24 Tf 72 700 Td (Annual Heading) Tj ET\n" +
                                 docxfix::line("The first line of the body text", 72, 600);

// A failed extraction leaves here as an exception, so a caller that expects a refusal goes through
// extractionFailure instead.
std::vector<PdfWordLayoutPage> extract(const pdf::Bytes& bytes, std::function<bool()> canContinue = {}) {
    auto task = PdfToDocxLayoutConverter().extract(std::make_shared<const pdf::Bytes>(bytes), std::move(canContinue));
    return runTask(std::move(task));
}

// Turns a refusal into its message, and success into an empty string. That is why a table row with
// an empty message means the document is accepted. An exception that is not an AppError passes
// through and fails the test.
QString extractionFailure(const pdf::Bytes& bytes) {
    try {
        extract(bytes);
    } catch (const AppError& error) {
        return error.message();
    }
    return {};
}

// Googletest builds a new fixture object for each test, so every test starts with an empty folder
// of its own and file names may repeat between tests.
class PdfToDocxTest : public ::testing::Test {
protected:
    QString path(const QString& name) const { return dir.filePath(name); }
    // Writes the bytes under the given name and returns the full path. The check is an EXPECT
    // because an ASSERT returns without a value, which a function returning QString does not
    // allow. Loops that call this with the default name count on a second write replacing the
    // first.
    QString source(const pdf::Bytes& bytes, const QString& name = QStringLiteral("in.pdf")) const {
        EXPECT_TRUE(docxfix::writeFile(path(name), bytes));
        return path(name);
    }
    // Returns the path the converter reports and lets its exceptions through. The erased hook
    // stays unset here; the test that watches the buffers fills in its own arguments.
    QString convert(const QString& sourcePath, const QString& outputPath, std::function<bool()> canContinue = {}) {
        PdfToDocxConverter::ConvertArguments arguments;
        arguments.sourcePath = sourcePath;
        arguments.outputPath = outputPath;
        arguments.canContinue = std::move(canContinue);
        auto task = PdfToDocxConverter().convert(arguments);
        return runTask(std::move(task));
    }
    // The code of the failure, or none when the conversion succeeded.
    std::optional<Code> failure(const QString& sourcePath, const QString& outputPath,
                                std::function<bool()> canContinue = {}, PdfToDocxLimit* limit = nullptr) {
        try {
            convert(sourcePath, outputPath, std::move(canContinue));
        } catch (const PdfToDocxConversionException& error) {
            // The limit is written only on this path, so a caller must set it beforehand to a
            // value it can compare after a success.
            if (limit) *limit = error.limit();
            return error.code();
        }
        return std::nullopt;
    }

    // Deleted with its contents when the fixture is destroyed, which also clears files a failed
    // test leaves behind.
    QTemporaryDir dir;
};

TEST_F(PdfToDocxTest, ConvertsPagesIntoTextBoxesOverPicturesWithoutTheText) {
    const QString input = source(docxfix::pages({{kHeadingPage}, {docxfix::line("Second page", 72, 700)}}));
    // The current directory belongs to the whole process, so it is kept here and put back before
    // the checks begin.
    const QString previous = QDir::currentPath();
    QDir::setCurrent(dir.path());
    // Relative paths and endings in capitals are accepted; the result is absolute.
    const QString written = convert(QStringLiteral("in.pdf"), QStringLiteral("OUT.DOCX"));
    QDir::setCurrent(previous);
    EXPECT_EQ(written, path(QStringLiteral("OUT.DOCX")));
    QFile file(written);
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    const QByteArray package = file.readAll();
    EXPECT_NO_THROW(pdf_to_docx::validateDocx(package));
    const ZipPackageReader reader(package);
    const QByteArray document = reader.read(QStringLiteral("word/document.xml"), 1 << 24);
    // The angle brackets tie each match to the whole text of one XML element. A line split over
    // several elements would not be found.
    for (const char* word : {">Annual Heading<", ">The first line of the body text<", ">Second page<"})
        EXPECT_TRUE(document.contains(word)) << word;
    EXPECT_TRUE(reader.read(QStringLiteral("word/styles.xml"), 1 << 24).contains("w:ascii=\"Times New Roman\""));

    // The picture of page 1 keeps the band and loses the heading's letters.
    const QImage picture = QImage::fromData(reader.read(QStringLiteral("word/media/pdf-background-1.png"), 1 << 26), "PNG");
    // A page of 612 by 792 points is drawn at 10/3 pixels per point: 612 * 10 / 3 = 2040 and 792 *
    // 10 / 3 = 2640.
    ASSERT_EQ(picture.size(), QSize(2040, 2640));
    // PDF heights count up from the bottom edge and image rows count down from the top, hence 792
    // - y. The point (60, 735) becomes pixel (200, 190).
    const auto at = [&](double x, double y) { return picture.pixel(int(x * 10 / 3), int((792 - y) * 10 / 3)); };
    // This point is inside the band, which spans 50 to 450 across and 680 to 740 up, but left of
    // the heading that starts at 72. Its colour 0.8 0.9 1 scales to 204, 229.5 and 255, so green
    // needs room for rounding.
    const QRgb band = at(60, 735);
    EXPECT_NEAR(qRed(band), 204, 1);
    EXPECT_NEAR(qGreen(band), 230, 1);
    EXPECT_EQ(qBlue(band), 255);
    // Samples the area of the heading's letters, up from the baseline at 700. A step of 0.3 points
    // is one pixel at this resolution, and any difference from the band's exact colour counts, so
    // faint edges of letters left behind would show too.
    int inked = 0;
    for (double x = 72; x < 250; x += 0.3)
        for (double y = 700; y < 716; y += 0.3) inked += at(x, y) != band;
    EXPECT_EQ(inked, 0);
    // This point lies on the body line, whose baseline is at 600. Its letters are gone as well and
    // plain white paper remains.
    EXPECT_EQ(at(100, 604), qRgb(255, 255, 255));
}

TEST_F(PdfToDocxTest, RefusesPathsAndSourcesItCannotUse) {
    const QString good = source(docxfix::pages({{kHeadingPage}}));
    QFile(path("empty.pdf")).open(QIODevice::WriteOnly);
    QDir(dir.path()).mkdir(QStringLiteral("folder.pdf"));
    // Stays at zero bytes, so the size check after the loop shows whether a refused conversion
    // wrote into it.
    QFile(path("taken.docx")).open(QIODevice::WriteOnly);
    // An existence check that follows links finds nothing here, because the target is missing. The
    // converter has to notice the link itself to report destinationExists.
    ASSERT_EQ(::symlink("nowhere", QFile::encodeName(path("dangling.docx")).constData()), 0);
    // 64 MiB is 64 * 1024 * 1024 = 67108864 bytes, so this file is one byte over and the next is
    // exactly at the limit. Extending a file with truncate fills it with zeros without writing
    // them out.
    ASSERT_EQ(::truncate(QFile::encodeName(source({}, "huge.pdf")).constData(), 67108865), 0);
    ASSERT_EQ(::truncate(QFile::encodeName(source({}, "limit.pdf")).constData(), 67108864), 0);
    source(pdf::Bytes{'n', 'o', 't', ' ', 'a', ' ', 'P', 'D', 'F'}, QStringLiteral("junk.pdf"));
    const QString out = path("out.docx");
    struct Case {
        const char* what;
        QString source;
        QString output;
        Code code;
    };
    // Each row pairs one bad path or file with an otherwise usable partner, so the code can come
    // only from that one fault. The path with the NUL still ends in .pdf, which means the ending
    // alone cannot be what refuses it.
    const Case cases[] = {
        {"blank source", QStringLiteral("   "), out, Code::invalidSource},
        {"NUL in source", good + QChar(0) + QStringLiteral(".pdf"), out, Code::invalidSource},
        {"source not a PDF name", path("in.txt"), out, Code::invalidSource},
        {"blank after the ending", good + QStringLiteral(" "), out, Code::invalidSource},
        {"source is a folder", path("folder.pdf"), out, Code::invalidSource},
        {"source missing", path("missing.pdf"), out, Code::invalidSource},
        {"source empty", path("empty.pdf"), out, Code::invalidSource},
        {"output not a DOCX name", good, path("out.doc"), Code::invalidDestination},
        {"output folder missing", good, path("no/out.docx"), Code::invalidDestination},
        {"output exists", good, path("taken.docx"), Code::destinationExists},
        {"link to nothing at the output", good, path("dangling.docx"), Code::destinationExists},
        {"one byte over 64 MiB", path("huge.pdf"), out, Code::sourceTooLarge},
        // Read whole, then refused by the engine.
        {"exactly 64 MiB", path("limit.pdf"), out, Code::conversionFailed},
        {"not a PDF", path("junk.pdf"), out, Code::conversionFailed},
        {"output where nothing can be written", good, QStringLiteral("/proc/quorvel-test.docx"), Code::outputWriteFailed},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(failure(c.source, c.output), c.code) << c.what;
        // Most rows share this output path. It must be absent after each of them, or a later row
        // could meet destinationExists instead of its own failure.
        EXPECT_FALSE(QFileInfo::exists(out)) << c.what;
    }
    // A refused destination is left as it was: the existing file is still empty and the link is
    // still a link.
    EXPECT_EQ(QFileInfo(path("taken.docx")).size(), 0);
    EXPECT_TRUE(QFileInfo(path("dangling.docx")).isSymLink());

    // A file the process may not read (a write-only kernel attribute, refused even to
    // the superuser).
    const char* writeOnly = "/sys/bus/platform/drivers_probe";
    if (::access(writeOnly, F_OK) == 0) {
        // The link gives the attribute a name ending in .pdf, so the request gets past the name
        // check and fails on reading. That is reported as sourceUnavailable, not as invalidSource.
        ASSERT_EQ(::symlink(writeOnly, QFile::encodeName(path("unreadable.pdf")).constData()), 0);
        EXPECT_EQ(failure(path("unreadable.pdf"), out), Code::sourceUnavailable);
    }
}

TEST_F(PdfToDocxTest, RefusesDocumentsTheLayoutCannotCarry) {
    docxfix::Document curvedClip;
    curvedClip.form("Fm1", "BT /F1 12 Tf 100 100 Td (Hidden) Tj ET");
    struct Case {
        const char* what;
        pdf::Bytes pdf;
        Code code;
    };
    // The turned page comes second, after a good one, so the refusal has to hold for later pages
    // too. The curved clip is made by the c operator, which adds a Bézier segment to the path.
    const Case cases[] = {
        {"129 pages", docxfix::pages(std::vector<docxfix::Page>(129, docxfix::Page(docxfix::line("page", 72, 700)))), Code::invalidDocument},
        {"a turned page", docxfix::pages({{kHeadingPage}, {kHeadingPage, " /Rotate 90"}}), Code::unsupportedDocument},
        {"text under a curved clip",
         docxfix::pages({{"q 50 50 m 300 50 l 300 300 c 50 300 l h W n " + docxfix::line("clipped", 100, 100) + "Q"}}),
         Code::unsupportedDocument},
        {"only artwork", docxfix::pages({{"0 0 1 rg 10 10 100 100 re f"}}), Code::noEditableText},
        {"a page wider than 1584 points", docxfix::pages({{kHeadingPage, "", 1584.5, 792}}), Code::invalidDocument},
    };
    for (const Case& c : cases) {
        // Each row gets an output name of its own, so nothing from an earlier row can cause
        // destinationExists.
        const QString output = path(QString::fromLatin1(c.what) + QStringLiteral(".docx"));
        // Reset for each row, because failure() leaves it alone when the conversion succeeds.
        PdfToDocxLimit limit = PdfToDocxLimit::none;
        EXPECT_EQ(failure(source(c.pdf), output, {}, &limit), c.code) << c.what;
        // Only the page count names its limit, which the user can act on.
        EXPECT_EQ(limit, c.what == std::string_view("129 pages") ? PdfToDocxLimit::pageCount : PdfToDocxLimit::none)
            << c.what;
        EXPECT_FALSE(QFileInfo::exists(output)) << c.what;
    }
}

TEST_F(PdfToDocxTest, CancelsAtEveryCheckPointWithoutLeavingAFile) {
    const QString input = source(docxfix::pages({{kHeadingPage}}));
    int calls = 0;
    // The callback always answers true, so this run completes and only counts how often the
    // converter asks.
    convert(input, path("counted.docx"), [&] { return ++calls > 0; });
    // Without a lower bound, a converter that hardly ever asked would pass the loop below with
    // almost nothing tested.
    ASSERT_GE(calls, 9);
    for (int stop = 1; stop <= calls; ++stop) {
        int call = 0;
        const QString output = path(QStringLiteral("stop-%1.docx").arg(stop));
        // Only the call numbered stop answers false; later calls would answer true again. The
        // converter must therefore act on the first refusal and not ask a second time.
        EXPECT_EQ(failure(input, output, [&] { return ++call != stop; }), Code::cancelled) << stop;
        EXPECT_FALSE(QFileInfo::exists(output)) << stop;
    }
    // Catches leftovers under other names as well, such as a partly written file beside the
    // output.
    EXPECT_EQ(QDir(dir.path()).entryList(QDir::Files).size(), 2);  // in.pdf, counted.docx
}

TEST_F(PdfToDocxTest, RemovesItsOwnFileOnlyAfterAFailedCheck) {
    const QString input = source(docxfix::pages({{kHeadingPage}}));
    int calls = 0;
    convert(input, path("counted.docx"), [&] { return ++calls > 0; });
    // The last check point follows the write. A file that changed length there is
    // removed as invalid.
    const QString grown = path("grown.docx");
    // The same input asks the same number of times, so call reaches calls exactly at the check
    // point after the write.
    int call = 0;
    EXPECT_EQ(failure(input, grown,
                      [&] {
                          if (++call == calls) {
                              // The file grows by one byte while the callback still answers true.
                              // The failure therefore comes from the converter's own check of the
                              // file, not from a cancel.
                              QFile file(grown);
                              file.open(QIODevice::Append);
                              file.write("x");
                          }
                          return true;
                      }),
              Code::invalidOutput);
    EXPECT_FALSE(QFileInfo::exists(grown));
    // Something other than the written file at the path is left alone.
    const QString replaced = path("replaced.docx");
    // Must start again from zero. Left at its old value, the count would already be past calls and
    // the replacement would never happen.
    call = 0;
    EXPECT_EQ(failure(input, replaced,
                      [&] {
                          if (++call == calls) {
                              // Puts a folder where the written file was and then cancels. The
                              // converter cannot remove its own file any more, so it reports
                              // cleanupFailed instead of cancelled.
                              QFile::remove(replaced);
                              QDir(dir.path()).mkdir(QStringLiteral("replaced.docx"));
                          }
                          return call != calls;
                      }),
              Code::cleanupFailed);
    EXPECT_TRUE(QFileInfo(replaced).isDir());
}

TEST_F(PdfToDocxTest, LeavesEveryBufferZeroFilledAfterAFailure) {
    const QString input = source(docxfix::pages({{kHeadingPage}, {kHeadingPage}}));
    int calls = 0;
    // Has to come before the table, which uses both the count and the size of the file written
    // here.
    convert(input, path("counted.docx"), [&] { return ++calls > 0; });
    // A cancel after the write holds all of them: the source, the package, both
    // pictures. A turned second page ends the extraction, which clears its own
    // pictures: the source is left.
    struct Case {
        const char* what;
        QString source;
        // Receives the number of the call, counted from 1.
        std::function<bool(int)> canContinue;
        Code code;
        int buffers;
        // A lower bound for the bytes of all buffers together. For the first row it is the source
        // plus the package, and the two pictures come on top.
        qsizetype leastBytes;
    };
    const Case cases[] = {
        {"cancelled after the write", input, [&](int call) { return call != calls; }, Code::cancelled, 4,
         static_cast<qsizetype>(QFileInfo(input).size() + QFileInfo(path("counted.docx")).size())},
        {"a turned page", source(docxfix::pages({{kHeadingPage}, {kHeadingPage, " /Rotate 90"}}), QStringLiteral("turned.pdf")),
         [](int) { return true; }, Code::unsupportedDocument, 1, 100},
    };
    for (const Case& c : cases) {
        std::vector<QByteArray> seen;
        PdfToDocxConverter::ConvertArguments arguments;
        arguments.sourcePath = c.source;
        arguments.outputPath = path(QString::fromLatin1(c.what) + QStringLiteral(".docx"));
        int call = 0;
        arguments.canContinue = [&] { return c.canContinue(++call); };
        // The view points into memory the converter owns, so its contents are copied here to be
        // examined after the conversion has ended.
        arguments.erased = [&](QByteArrayView bytes) { seen.push_back(bytes.toByteArray()); };
        std::optional<Code> code;
        try {
            runTask(PdfToDocxConverter().convert(arguments));
        } catch (const PdfToDocxConversionException& error) {
            code = error.code();
        }
        EXPECT_EQ(code, c.code) << c.what;
        // The zero check below would pass on no buffers or on empty ones. This count and the byte
        // total make sure there was something to clear.
        EXPECT_EQ(static_cast<int>(seen.size()), c.buffers) << c.what;
        qsizetype bytes = 0;
        for (const QByteArray& buffer : seen) {
            bytes += buffer.size();
            EXPECT_EQ(buffer.count('\0'), buffer.size()) << c.what;
        }
        EXPECT_GE(bytes, c.leastBytes) << c.what;
        EXPECT_FALSE(QFileInfo::exists(arguments.outputPath)) << c.what;
    }
}

TEST(PdfToDocxLayoutTest, ChecksClipsAndTransformsOfTheTextItTakesOut) {
    // The two rows at the top edge of the page follow from the 7.18 point rise. A baseline at
    // 784.822 puts the top at 792.002 and is refused; 784.8205 gives 792.0005 and is accepted. The
    // tolerance therefore lies between 0.0005 and 0.002 points.
    struct Case {
        const char* what;
        std::function<pdf::Bytes()> make;
        const char* message;  // empty: accepted
    };
    // Helvetica rises 7.18 points over the baseline at size 10.
    const Case cases[] = {
        {"rectangular clip of four points",
         [] { return docxfix::pages({{"q 50 50 400 400 re W n " + docxfix::line("inside", 100, 100) + "Q"}}); }, ""},
        {"rectangular clip of five points",
         [] { return docxfix::pages({{"q 50 50 m 450 50 l 450 450 l 50 450 l 50 50 l h W n " + docxfix::line("inside", 100, 100) + "Q"}}); }, ""},
        {"text partly outside its clip",
         [] { return docxfix::pages({{"q 50 50 100 100 re W n " + docxfix::line("a long line of text", 100, 100) + "Q"}}); },
         msg::kOutsideClip},
        {"33 clip paths on text",
         [] {
             std::string clips;
             // Each clip covers the whole page and cuts nothing off, so it is their number alone
             // that gets the text refused.
             for (int i = 0; i < 33; ++i) clips += "0 0 612 792 re W n ";
             return docxfix::pages({{"q " + clips + docxfix::line("text", 100, 100) + "Q"}});
         },
         msg::kClipNotVerified},
        {"33 clip paths on artwork only",
         [] {
             std::string clips;
             for (int i = 0; i < 33; ++i) clips += "0 0 612 792 re W n ";
             // Q drops the clips before the text is drawn. The same 33 paths then bear only on the
             // rectangle, and the page is accepted.
             return docxfix::pages({{"q " + clips + "10 10 50 50 re f Q " + docxfix::line("text", 100, 100)}});
         },
         ""},
        {"text 0.002 points over the page",
         [] { return docxfix::pages({{"BT /F1 10 Tf 100 784.822 Td (top) Tj ET"}}); }, msg::kOutsideClip},
        {"text 0.0005 points over the page",
         [] { return docxfix::pages({{"BT /F1 10 Tf 100 784.8205 Td (top) Tj ET"}}); }, ""},
        {"invisible text outside its clip is taken out unchecked",
         [] { return docxfix::pages({{"q 0 0 10 10 re W n BT 3 Tr /F1 12 Tf 100 100 Td (ghost) Tj ET Q " + docxfix::line("seen", 72, 500)}}); },
         ""},
        {"text in a turned form",
         [] {
             docxfix::Document d;
             // The matrix is a quarter turn that takes (x, y) to (600 - y, x), so the text at
             // (100, 100) starts at (500, 100) and runs upwards.
             d.form("Fm1", docxfix::line("turned", 100, 100), "/BBox [0 0 612 792] /Matrix [0 1 -1 0 600 0]");
             return d.write({{"/Fm1 Do " + docxfix::line("plain", 72, 700)}});
         },
         msg::kTransformedText},
        // Flipped twice, the glyphs stand upright; the form's own flip still
        // stands between the text and the page.
        {"upright text in a flipped form",
         [] {
             docxfix::Document d;
             // The form takes y to 792 - y, which puts the baseline at 692. The two factors of -1
             // multiply to 1, so looking only at the final glyph direction would miss the flip.
             d.form("Fm1", "BT /F1 12 Tf 1 0 0 -1 100 100 Tm (flipped) Tj ET", "/BBox [0 0 612 792] /Matrix [1 0 0 -1 0 792]");
             return d.write({{"/Fm1 Do " + docxfix::line("plain", 72, 700)}});
         },
         msg::kClipTransform},
        {"artwork in a turned form",
         [] {
             docxfix::Document d;
             // The same quarter turn as above, but with artwork inside. Only text has to be placed
             // in the document; artwork stays in the picture, so its transform does not matter.
             d.form("Fm1", "0 0 1 rg 100 100 50 50 re f", "/BBox [0 0 612 792] /Matrix [0 1 -1 0 600 0]");
             return d.write({{"/Fm1 Do " + docxfix::line("plain", 72, 700)}});
         },
         ""},
        {"text in a scaled form under a clip of the page",
         [] {
             docxfix::Document d;
             // Halved and moved by 10, the text at (100, 100) lands at (60, 60), well inside the
             // 300 by 300 clip. Even scaling without a turn or flip is accepted.
             d.form("Fm1", docxfix::line("small", 100, 100), "/BBox [0 0 612 792] /Matrix [0.5 0 0 0.5 10 10]");
             return d.write({{"q 0 0 300 300 re W n /Fm1 Do Q " + docxfix::line("plain", 72, 700)}});
         },
         ""},
        {"a form that draws itself",
         [] {
             docxfix::Document d;
             // Following this form would never end, so it has to be refused. The plain line on the
             // page makes sure the refusal is not simply for lack of text.
             d.form("Fm1", "/Fm1 Do", "/BBox [0 0 612 792]", true);
             return d.write({{"/Fm1 Do " + docxfix::line("plain", 72, 700)}});
         },
         msg::kNotExtracted},
        {"a turned page", [] { return docxfix::pages({{kHeadingPage, " /Rotate 270"}}); }, msg::kRotatedPage},
        {"no text at all", [] { return docxfix::pages({{"10 10 50 50 re f"}, {""}}); }, msg::kNoEditableText},
    };
    for (const Case& c : cases) EXPECT_EQ(extractionFailure(c.make()), QString::fromLatin1(c.message)) << c.what;

    // Forms nested 24 deep are drawn; 25 deep are refused.
    for (int depth : {24, 25}) {
        docxfix::Document d;
        d.form("Fm0", docxfix::line("deep", 100, 100));
        // Fm0 holds the text and each further form draws the one before it. For depth 24 the page
        // draws Fm23, which leads through 24 forms down to Fm0.
        for (int level = 1; level < depth; ++level)
            d.form("Fm" + std::to_string(level), "/Fm" + std::to_string(level - 1) + " Do");
        const QString failure = extractionFailure(d.write({{"/Fm" + std::to_string(depth - 1) + " Do"}}));
        EXPECT_EQ(failure, depth == 24 ? QString() : QString::fromLatin1(msg::kNotExtracted)) << depth;
    }
}

TEST(PdfToDocxLayoutTest, RendersPagesAtTheirResolutionWithTextBoxesInPlace) {
    const std::vector<PdfWordLayoutPage> pages =
        extract(docxfix::pages({{"BT /F1 10 Tf 100 500 Td (Word) Tj ET", "", 595, 842}}));
    ASSERT_EQ(pages.size(), 1u);
    const QImage picture = QImage::fromData(pages[0].backgroundPng, "PNG");
    // At 10/3 pixels per point, 595 gives 1983.33 and 842 gives 2806.67. Both are cut down to
    // whole pixels, not rounded.
    EXPECT_EQ(picture.size(), QSize(1983, 2806));
    ASSERT_EQ(pages[0].texts.size(), 1u);
    const PdfWordLayoutText& text = pages[0].texts[0];
    EXPECT_EQ(text.lineX, 100);
    EXPECT_EQ(text.lineY, 500);
    // The baseline at 500 plus the 7.18 points Helvetica rises at size 10.
    EXPECT_NEAR(text.rect.upper, 507.18, 1e-9);
    EXPECT_EQ(text.runs.at(0).text, QStringLiteral("Word"));
    EXPECT_EQ(text.runs.at(0).fontSize, 10);
}

// The picture's drawing is mapped where it is, its text taken out is not: the
// heading over the band is written as a text box (LibreOffice would paint paper
// over the band behind a frame), the body line on blank paper as a frame.
TEST(PdfToDocxLayoutTest, MapsThePicturesDrawingAndWritesTheLinesOverItAsTextBoxes) {
    const std::vector<PdfWordLayoutPage> pages = extract(docxfix::pages({{kHeadingPage}}));
    ASSERT_EQ(pages.size(), 1u);
    const PdfWordLayoutInk& ink = pages[0].ink;
    // One cell covers 2 by 2 points: 612 / 2 = 306 columns and 792 / 2 = 396 rows.
    EXPECT_EQ(ink.columns, 306);
    EXPECT_EQ(ink.rows, 396);
    // The band: 50 to 450 across, 680 to 740 up.
    for (const PdfWordLayoutRect& inside : {PdfWordLayoutRect{51, 681, 52, 682}, PdfWordLayoutRect{448, 738, 449, 739},
                                            PdfWordLayoutRect{200, 700, 201, 701}})
        EXPECT_TRUE(ink.anyIn(inside, 792)) << inside.left << " " << inside.lower;
    // These areas stay 4 points, or two cells, away from the band's edges, so cells touched by the
    // edge do not count. The one below the band contains the body line, which shows that text
    // taken out leaves no ink.
    for (const PdfWordLayoutRect& outside : {PdfWordLayoutRect{0, 744, 612, 792}, PdfWordLayoutRect{0, 0, 612, 676},
                                             PdfWordLayoutRect{454, 0, 612, 792}, PdfWordLayoutRect{0, 0, 46, 792}})
        EXPECT_FALSE(ink.anyIn(outside, 792)) << outside.left << " " << outside.lower;

    const std::string document =
        ZipPackageReader(buildPdfWordLayoutDocx(pages)).read(QStringLiteral("word/document.xml"), 1 << 24).toStdString();
    const auto heading = document.find(">Annual Heading<");
    const auto body = document.find(">The first line of the body text<");
    ASSERT_NE(heading, std::string::npos);
    ASSERT_NE(body, std::string::npos);
    // Finds the last text box opened before the position and then the first closing tag after that
    // opening. If the box closes before the position, the position is outside it.
    const auto inTextBox = [&](std::size_t at) {
        const auto open = document.rfind("<w:txbxContent>", at);
        return open != std::string::npos && document.find("</w:txbxContent>", open) > at;
    };
    EXPECT_TRUE(inTextBox(heading));
    EXPECT_FALSE(inTextBox(body));
    // One frame: the body line's.
    EXPECT_LT(document.find("<w:framePr "), body);
    // The first and the last match being the same means there is exactly one. The line before
    // rules out none at all, since npos is not less than body.
    EXPECT_EQ(document.find("<w:framePr "), document.rfind("<w:framePr "));
}

TEST(PdfToDocxStepsTest, ChecksBuiltPackagesAndMapsFailures) {
    // Does for single steps what the fixture's failure() does for a whole conversion: the code, or
    // nothing when the step succeeds.
    const auto code = [](const std::function<void()>& step) -> std::optional<Code> {
        try {
            step();
        } catch (const PdfToDocxConversionException& error) {
            return error.code();
        }
        return std::nullopt;
    };
    // Builds a package of just the parts the validation looks at, so that a row can spoil one of
    // them and leave the rest valid.
    const auto package = [](const QByteArray& document, const QByteArray& types, bool relationships = true) {
        ZipPackageWriter writer;
        writer.add(QStringLiteral("word/document.xml"), document, ZipPackageWriter::Compression::deflate);
        writer.add(QStringLiteral("[Content_Types].xml"), types, ZipPackageWriter::Compression::deflate);
        if (relationships) writer.add(QStringLiteral("_rels/.rels"), "<r/>", ZipPackageWriter::Compression::stored);
        return writer.finish();
    };
    // The root element is never closed and the package still passes, so the validation is not a
    // full XML parse.
    const QByteArray document = "<w:document xmlns:w=\"http://schemas.openxmlformats.org/wordprocessingml/2006/main\"><w:body/>";
    const QByteArray types = "<Types>wordprocessingml.document.main+xml</Types>";
    EXPECT_EQ(code([&] { pdf_to_docx::validateDocx(package(document, types)); }), std::nullopt);
    // Each row has one fault: a signature cut short, no ZIP structure after it, no relationships
    // part, an empty document, no namespace, or no main content type. The last two add bytes that
    // are not valid UTF-8, an overlong form and an encoded surrogate.
    const QByteArray broken[] = {
        QByteArray("PK\x03"),
        QByteArray("PK\x03\x04 and then nothing of a ZIP"),
        package(document, types, false),
        package("", types),
        package("<w:document><w:body/>", types),
        package(document, "<Types/>"),
        package(document + "\xC0\xAF", types),
        package(document + "\xED\xA0\x80", types),
    };
    for (const QByteArray& bytes : broken)
        EXPECT_EQ(code([&] { pdf_to_docx::validateDocx(bytes); }), Code::invalidOutput) << bytes.left(40).toStdString();

    struct Mapping {
        std::exception_ptr failure;
        Code code;
        // Defaults to none, so a row that leaves it out also checks that no limit is reported.
        PdfToDocxLimit limit = PdfToDocxLimit::none;
    };
    // The exception type alone does not decide the code. Two UnsupportedErrors, and likewise two
    // StateErrors, map to different codes by their message, so these message constants are part of
    // the mapping. An unknown exception becomes conversionFailed, and one that already carries a
    // code keeps it.
    const Mapping mappings[] = {
        {std::make_exception_ptr(UnsupportedError(QString::fromLatin1(msg::kNoEditableText))), Code::noEditableText},
        {std::make_exception_ptr(UnsupportedError(QString::fromLatin1(msg::kRotatedPage))), Code::unsupportedDocument},
        {std::make_exception_ptr(StateError(QString::fromLatin1(msg::kCancelled))), Code::cancelled},
        {std::make_exception_ptr(StateError(QString::fromLatin1(msg::kEngineFailed))), Code::conversionFailed},
        {std::make_exception_ptr(FormatError(QString::fromLatin1(msg::kPageCount))), Code::invalidDocument,
         PdfToDocxLimit::pageCount},
        {std::make_exception_ptr(FormatError(QString::fromLatin1(msg::kTooMuchText))), Code::invalidDocument},
        // A document part over its limit says so, not that the document is invalid.
        {std::make_exception_ptr(FormatError(QString::fromLatin1(word_layout_messages::kDocumentPartSize))),
         Code::documentTooLarge},
        {std::make_exception_ptr(FileSystemError(QStringLiteral("x"), QStringLiteral("/x"), 5)), Code::sourceUnavailable},
        {std::make_exception_ptr(std::runtime_error("other")), Code::conversionFailed},
        {std::make_exception_ptr(PdfToDocxConversionException(Code::cleanupFailed)), Code::cleanupFailed},
    };
    for (const Mapping& m : mappings) {
        EXPECT_EQ(pdf_to_docx::safeFailure(m.failure).code(), m.code);
        EXPECT_EQ(pdf_to_docx::safeFailure(m.failure).limit(), m.limit);
    }
}

}  // namespace
}  // namespace quorvel
