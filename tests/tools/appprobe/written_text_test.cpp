// Text the markup commands write, in every script, judged by what poppler
// (pdftoppm) and MuPDF (mutool draw) draw of it: each word of the written line is
// compared with the same word as HarfBuzz's own hb-view draws it in the font the
// file embeds, in the order the words must stand from left to right. A letter
// that is not drawn, a word whose letters are not joined or stand mirrored, words
// in the wrong order: each changes the word shapes. qpdf and pdffonts must find
// every file clean, every font embedded.

#include <gtest/gtest.h>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QImage>
#include <QRegularExpression>
#include <QTemporaryDir>

#include <algorithm>
#include <cmath>
#include <memory>
#include <string>
#include <vector>

#include "pdf_model/font_embedder.h"
#include "tests/pdf_objects/test_pdf.h"
#include "tests/tools/appprobe/appprobe_runner.h"

namespace quorvel {
namespace {

using testing::ProgramRun;
using testing::runAppProbe;
using testing::runProgram;

constexpr int kDpi = 200;
const QString kOctaveManual = QStringLiteral("/usr/share/doc/octave/octave.pdf");

ProgramRun probe(const QStringList& arguments) {
    const ProgramRun run = runAppProbe(arguments);
    EXPECT_EQ(run.exitCode, 0) << arguments.join(QLatin1Char(' ')).toStdString() << "\n" << run.errors.toStdString();
    return run;
}

// A blank A4 page with a line of Helvetica at its top.
QString blankPage(const QTemporaryDir& dir) {
    const QString path = dir.filePath(QStringLiteral("one.pdf"));
    const std::vector<testpdf::Object> objects = {
        {1, "<< /Type /Catalog /Pages 2 0 R >>"},
        {2, "<< /Type /Pages /Kids [3 0 R] /Count 1 >>"},
        {3,
         "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 595 842] /Resources << /Font << /F1 5 0 R >> >> "
         "/Contents 4 0 R >>"},
        {4, testpdf::stream("", "BT /F1 12 Tf 72 780 Td (Test page) Tj ET\n")},
        {5, "<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica /Encoding /WinAnsiEncoding >>"}};
    const std::string text = testpdf::classic(objects, "/Root 1 0 R").text;
    QFile file(path);
    EXPECT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(text.data(), static_cast<qint64>(text.size()));
    return path;
}

// ---- what the peers draw ----

enum class Renderer { poppler, mupdf };

QImage render(const QString& pdf, int page, Renderer renderer) {
    const QString png = pdf + (renderer == Renderer::poppler ? QStringLiteral(".poppler") : QStringLiteral(".mupdf"));
    ProgramRun run;
    if (renderer == Renderer::poppler) {
        run = runProgram(QStringLiteral("pdftoppm"),
                         {QStringLiteral("-png"), QStringLiteral("-gray"), QStringLiteral("-cropbox"),
                          QStringLiteral("-r"), QString::number(kDpi), QStringLiteral("-f"), QString::number(page),
                          QStringLiteral("-l"), QString::number(page), QStringLiteral("-singlefile"), pdf, png});
    } else {
        run = runProgram(QStringLiteral("mutool"),
                         {QStringLiteral("draw"), QStringLiteral("-q"), QStringLiteral("-r"), QString::number(kDpi),
                          QStringLiteral("-o"), png + QStringLiteral(".png"), pdf, QString::number(page)});
    }
    EXPECT_EQ(run.exitCode, 0) << run.errors.toStdString();
    QImage image(png + QStringLiteral(".png"));
    QFile::remove(png + QStringLiteral(".png"));
    return image.convertToFormat(QImage::Format_Grayscale8);
}

// A rectangle of the page (points from the crop box's lower-left corner, y up) in
// the page's pixels.
QImage crop(const QImage& page, double left, double bottom, double right, double top) {
    const double k = kDpi / 72.0;
    return page.copy(
        QRect(static_cast<int>(std::floor(left * k)), static_cast<int>(std::floor(page.height() - top * k)),
              static_cast<int>(std::ceil((right - left) * k)), static_cast<int>(std::ceil((top - bottom) * k))));
}

bool inked(const QImage& image, int x, int y) {
    return qGray(image.pixel(x, y)) < 150;
}

int lastInkedColumn(const QImage& image);

// The ink of an image cut into words: runs of inked columns split where more
// than `gap` columns in a row hold no ink. Each word's rectangle is tight.
std::vector<QRect> wordsOf(const QImage& image, int gap) {
    std::vector<QRect> words;
    int start = -1;
    int last = -1;
    const auto close = [&] {
        if (start < 0) return;
        int top = image.height();
        int bottom = -1;
        for (int x = start; x <= last; ++x)
            for (int y = 0; y < image.height(); ++y)
                if (inked(image, x, y)) {
                    top = std::min(top, y);
                    bottom = std::max(bottom, y);
                }
        words.emplace_back(QPoint(start, top), QPoint(last, bottom));
        start = -1;
    };
    for (int x = 0; x < image.width(); ++x) {
        bool ink = false;
        for (int y = 0; y < image.height() && !ink; ++y) ink = inked(image, x, y);
        if (!ink) {
            if (start >= 0 && x - last > gap) close();
            continue;
        }
        if (start < 0) start = x;
        last = x;
    }
    close();
    return words;
}

double correlation(const std::vector<double>& a, const std::vector<double>& b) {
    const double n = static_cast<double>(a.size());
    double ma = 0, mb = 0;
    for (std::size_t i = 0; i < a.size(); ++i) {
        ma += a[i] / n;
        mb += b[i] / n;
    }
    double ab = 0, aa = 0, bb = 0;
    for (std::size_t i = 0; i < a.size(); ++i) {
        ab += (a[i] - ma) * (b[i] - mb);
        aa += (a[i] - ma) * (a[i] - ma);
        bb += (b[i] - mb) * (b[i] - mb);
    }
    return aa == 0 || bb == 0 ? 0 : ab / std::sqrt(aa * bb);
}

// How alike two words look: both drawn to the same small size, the correlation
// of their ink pixel by pixel (1 for the same shape).
double likeness(const QImage& a, const QRect& wordA, const QImage& b, const QRect& wordB) {
    const QSize size(48, 24);
    const QImage x = a.copy(wordA).scaled(size, Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
    const QImage y = b.copy(wordB).scaled(size, Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
    std::vector<double> inkX;
    std::vector<double> inkY;
    for (int row = 0; row < size.height(); ++row)
        for (int column = 0; column < size.width(); ++column) {
            inkX.push_back(255 - qGray(x.pixel(column, row)));
            inkY.push_back(255 - qGray(y.pixel(column, row)));
        }
    return correlation(inkX, inkY);
}

// ---- what HarfBuzz draws ----

struct FontFile {
    QString path;
    int index = 0;
    std::shared_ptr<pdf::PdfEmbeddedFont> font;
    // Thousandths of the size: hhea's ascender, or OS/2's typographic one when the
    // font asks for it (fsSelection bit 7), as shapers and Qt read it.
    std::int64_t ascender = 0;
};

std::int64_t ascenderOf(const pdf::Bytes& program) {
    const pdf::ByteView data(program);
    std::size_t head = 0, hhea = 0, os2 = 0;
    for (std::size_t i = 0; i < data.be16(4); ++i) {
        const std::size_t record = 12 + 16 * i;
        const std::string tag(reinterpret_cast<const char*>(program.data() + record), 4);
        const std::size_t offset = data.be32(record + 8);
        if (tag == "head") head = offset;
        if (tag == "hhea") hhea = offset;
        if (tag == "OS/2") os2 = offset;
    }
    const double upem = data.be16(head + 18);
    const bool typo = os2 != 0 && (data.be16(os2 + 62) & 0x80) != 0;
    const auto ascender = static_cast<std::int16_t>(typo ? data.be16(os2 + 68) : data.be16(hhea + 4));
    return std::llround(ascender * 1000.0 / upem);
}

// The installed fonts that the file embeds, in the order pdffonts lists them, found
// by their PostScript names (a subset's tag taken off).
std::vector<FontFile> embeddedFonts(const QString& pdf, int page) {
    const ProgramRun listed =
        runProgram(QStringLiteral("pdffonts"),
                   {QStringLiteral("-f"), QString::number(page), QStringLiteral("-l"), QString::number(page), pdf});
    std::vector<FontFile> fonts;
    for (const QString& line : listed.output.split(QLatin1Char('\n'))) {
        const QRegularExpressionMatch match =
            QRegularExpression(QStringLiteral("^(?:[A-Z]{6}\\+)?(\\S+)\\s+CID")).match(line);
        if (!match.hasMatch()) continue;
        const ProgramRun found =
            runProgram(QStringLiteral("fc-match"), {QStringLiteral("-f"), QStringLiteral("%{file}\n%{index}"),
                                                    QStringLiteral(":postscriptname=") + match.captured(1)});
        const QStringList parts = found.output.split(QLatin1Char('\n'));
        FontFile file{parts.value(0), parts.value(1).toInt(), nullptr};
        QFile bytes(file.path);
        if (!bytes.open(QIODevice::ReadOnly)) continue;
        const QByteArray data = bytes.readAll();
        pdf::Bytes program(data.begin(), data.end());
        if (file.index != 0 || data.startsWith("ttcf"))
            program = pdf::sfntFaceOfCollection(pdf::ByteView(program), file.index).value_or(pdf::Bytes{});
        try {
            file.font = std::make_shared<pdf::PdfEmbeddedFont>(pdf::PdfEmbeddedFont::parse(program, "F"));
            file.ascender = ascenderOf(program);
        } catch (const std::exception&) {
            continue;
        }
        fonts.push_back(file);
    }
    return fonts;
}

// The first of the fonts that has every letter of the word, as the writer chooses.
const FontFile* fontFor(const std::vector<FontFile>& fonts, const QString& word) {
    for (const FontFile& file : fonts) {
        bool all = true;
        for (char32_t c : word.toUcs4()) all = all && file.font->glyphForRune(c) != 0;
        if (all) return &file;
    }
    return nullptr;
}

// hb-view's drawing of the word at the size in points, at the test's resolution.
QImage reference(const FontFile& font, const QString& word, double size, const QTemporaryDir& dir) {
    const QString png = dir.filePath(QStringLiteral("reference.png"));
    const ProgramRun run =
        runProgram(QStringLiteral("hb-view"),
                   {QStringLiteral("--font-size=%1").arg(size * kDpi / 72.0),
                    QStringLiteral("--face-index=%1").arg(font.index), QStringLiteral("--margin=8"),
                    QStringLiteral("--output-format=png"), QStringLiteral("--output-file=") + png, font.path, word});
    EXPECT_EQ(run.exitCode, 0) << run.errors.toStdString();
    QImage image(png);
    QFile::remove(png);
    return image.convertToFormat(QImage::Format_Grayscale8);
}

struct Expected {
    // The words as they must stand from left to right, each in logical order.
    QStringList words;
    double size = 0;
    // How far above the baseline the line's ink may reach, in sizes: accents over
    // capitals reach past the size; the line above may reach down to it.
    double above = 1.15;
    // The narrowest gap between words, in blanks of the fonts drawn with: ideographs
    // stand further apart than the letters of a word.
    double gap = 0.8;
};

// Compares the words drawn on a line of the page (from `left` to `right`, about
// its baseline; points from the crop box's lower-left corner) with hb-view's
// drawings of the expected words, in both peers' renderings.
void expectWords(const QString& pdf, int page, double left, double right, double baseline, const Expected& expected,
                 const QTemporaryDir& dir) {
    const std::vector<FontFile> fonts = embeddedFonts(pdf, page);
    ASSERT_FALSE(fonts.empty()) << "no embedded CID font in " << pdf.toStdString();
    // A word gap: most of a blank of the fonts drawn with; the gaps inside words
    // are narrower (between two l, two thirds of a blank).
    double blank = 1000;
    for (const FontFile& font : fonts)
        if (const std::uint16_t glyph = font.font->glyphForRune(U' '))
            blank = std::min(blank, static_cast<double>(font.font->advanceForGlyph(glyph)));
    const int gap = static_cast<int>(expected.size * kDpi / 72.0 * expected.gap * blank / 1000);
    for (Renderer renderer : {Renderer::poppler, Renderer::mupdf}) {
        SCOPED_TRACE(renderer == Renderer::poppler ? "pdftoppm" : "mutool draw");
        const QImage shown = crop(render(pdf, page, renderer), left, baseline - 0.3 * expected.size, right,
                                  baseline + expected.above * expected.size);
        const std::vector<QRect> words = wordsOf(shown, gap);
        ASSERT_EQ(words.size(), static_cast<std::size_t>(expected.words.size()))
            << "words drawn, expected " << expected.words.join(QLatin1Char(' ')).toStdString();
        for (qsizetype i = 0; i < expected.words.size(); ++i) {
            SCOPED_TRACE(expected.words[i].toStdString());
            const FontFile* font = fontFor(fonts, expected.words[i]);
            ASSERT_TRUE(font) << "no embedded font has the word";
            const QImage drawn = reference(*font, expected.words[i], expected.size, dir);
            const std::vector<QRect> wanted = wordsOf(drawn, gap);
            ASSERT_EQ(wanted.size(), 1u);
            const QRect& mine = words[static_cast<std::size_t>(i)];
            EXPECT_NEAR(double(mine.width()) / wanted[0].width(), 1.0, 0.12) << "width";
            EXPECT_NEAR(double(mine.height()) / wanted[0].height(), 1.0, 0.15) << "height";
            EXPECT_GT(likeness(shown, mine, drawn, wanted[0]), 0.8) << "the word's shape";
        }
    }
}

void expectCleanFile(const QString& pdf) {
    const ProgramRun check = runProgram(QStringLiteral("qpdf"), {QStringLiteral("--check"), pdf});
    EXPECT_EQ(check.exitCode, 0) << check.output.toStdString() << check.errors.toStdString();
    const ProgramRun fonts = runProgram(QStringLiteral("pdffonts"), {pdf});
    EXPECT_EQ(fonts.exitCode, 0);
    EXPECT_TRUE(fonts.errors.isEmpty()) << fonts.errors.toStdString();
    // Every font the writer added is embedded, a tagged subset, with a ToUnicode map.
    for (const QString& line : fonts.output.split(QLatin1Char('\n'))) {
        if (!line.contains(QStringLiteral("Identity-H"))) continue;
        EXPECT_TRUE(
            QRegularExpression(QStringLiteral("^[A-Z]{6}\\+\\S+ .* yes +yes +yes +\\d+ +0")).match(line).hasMatch())
            << line.toStdString();
    }
}

// The rectangle of the one annotation on page 1, as `appprobe marks` lists it.
std::vector<double> markRectangle(const QString& pdf) {
    const ProgramRun marks = probe({QStringLiteral("marks"), pdf});
    const QRegularExpressionMatch match =
        QRegularExpression(QStringLiteral("mark: 1 0 FreeText \\[(\\S+) (\\S+) (\\S+) (\\S+)\\]")).match(marks.output);
    EXPECT_TRUE(match.hasMatch()) << marks.output.toStdString();
    return {match.captured(1).toDouble(), match.captured(2).toDouble(), match.captured(3).toDouble(),
            match.captured(4).toDouble()};
}

// The lines of the one text box on page 1: the first baseline lies the opening
// font's ascender (as HarfBuzz reads it: hhea's, or OS/2's typographic one when
// the font says to use it) below 3 points of padding, the next ones 1.2 × the
// size lower.
void expectBoxLines(const QString& pdf, double size, const std::vector<QStringList>& lines, const QTemporaryDir& dir,
                    const Expected& how = {}) {
    const std::vector<double> box = markRectangle(pdf);
    ASSERT_EQ(box.size(), 4u);
    const std::vector<FontFile> fonts = embeddedFonts(pdf, 1);
    ASSERT_FALSE(fonts.empty()) << "no embedded CID font";
    const double ascent = static_cast<double>(fonts.front().ascender) * size / 1000;
    for (std::size_t line = 0; line < lines.size(); ++line) {
        SCOPED_TRACE(line);
        const double baseline = box[3] - 3 - ascent - 1.2 * size * static_cast<double>(line);
        expectWords(pdf, 1, box[0], box[2], baseline, {lines[line], size, how.above, how.gap}, dir);
    }
}

// Nothing is drawn within a point of the box's right edge or of its foot, in either
// peer's drawing: every line fits inside the box's padding, and the box is tall
// enough for all of them, so its clip cuts off no letter.
void expectInkInsideBox(const QString& pdf, const std::vector<double>& box) {
    for (Renderer renderer : {Renderer::poppler, Renderer::mupdf}) {
        SCOPED_TRACE(renderer == Renderer::poppler ? "pdftoppm" : "mutool draw");
        const QImage page = render(pdf, 1, renderer);
        EXPECT_LT(lastInkedColumn(crop(page, box[2] - 1, box[1], box[2], box[3])), 0) << "ink at the right edge";
        EXPECT_LT(lastInkedColumn(crop(page, box[0], box[1], box[2], box[1] + 1)), 0) << "ink at the foot";
    }
}

// What pdftotext reads of page 1, the direction marks it adds around
// right-to-left text left out.
QString readText(const QString& pdf) {
    const ProgramRun read = runProgram(QStringLiteral("pdftotext"), {pdf, QStringLiteral("-")});
    EXPECT_EQ(read.exitCode, 0) << read.errors.toStdString();
    return QString(read.output).remove(QRegularExpression(QStringLiteral("[\\x{202A}-\\x{202E}]")));
}

// Whether the text read holds the lines as typed: readers may keep the joiners
// and variation selectors or leave them out, but never put one anywhere else.
bool readsAsTyped(const QString& read, const QString& typed) {
    const QString bare = QString(typed).remove(QRegularExpression(
        QStringLiteral("[\\x{200B}-\\x{200D}\\x{2060}\\x{FE00}-\\x{FE0F}\\x{E0100}-\\x{E01EF}]")));
    return read.contains(typed) || read.contains(bare);
}

TEST(WrittenText, AReplacedLineDrawsEveryLetterEvenWhereTheLinesSubsetLacksIt) {
    // The manual's index line is set in a TeX subset (CMR9) whose program has no Z,
    // though its widths and ToUnicode map list one.
    QTemporaryDir dir;
    const ProgramRun hit = probe({QStringLiteral("hit"), kOctaveManual, QStringLiteral("1158"), QStringLiteral("100"),
                                  QStringLiteral("676"), QStringLiteral("--on-content")});
    ASSERT_TRUE(hit.output.contains(QStringLiteral("text: uitable rowname"))) << hit.output.toStdString();
    const QStringList bounds =
        QRegularExpression(QStringLiteral("bounds: (.*)\\n")).match(hit.output).captured(1).split(QLatin1Char(' '));
    ASSERT_EQ(bounds.size(), 4);
    const double size =
        QRegularExpression(QStringLiteral("font size: (\\S+)")).match(hit.output).captured(1).toDouble();
    const QString output = dir.filePath(QStringLiteral("replaced.pdf"));
    probe({QStringLiteral("replace-text"), kOctaveManual, QStringLiteral("1158"), QStringLiteral("100"),
           QStringLiteral("676"), QStringLiteral("ZZ QUIZ"), output});
    expectCleanFile(output);
    // The words the serif line cannot draw go to the serif stand-in, not a sans.
    const ProgramRun fonts = runProgram(
        QStringLiteral("pdffonts"),
        {QStringLiteral("-f"), QStringLiteral("1158"), QStringLiteral("-l"), QStringLiteral("1158"), output});
    EXPECT_TRUE(fonts.output.contains(QStringLiteral("+DejaVuSerif "))) << fonts.output.toStdString();
    // The element's box reaches 0.2 of the size below the baseline.
    expectWords(output, 1158, bounds[0].toDouble(), bounds[2].toDouble(), bounds[1].toDouble() + 0.2 * size,
                {{QStringLiteral("ZZ"), QStringLiteral("QUIZ")}, size, 0.95}, dir);
}

TEST(WrittenText, TextBoxesAreShapedOrderedAndDrawnInEmbeddedFonts) {
    QTemporaryDir dir;
    const QString source = blankPage(dir);
    struct Case {
        const char* name;
        QString text;
        // Line by line, the words from left to right; none: not compared (text in a
        // standard font embeds nothing to compare with).
        std::vector<QStringList> lines;
        // Lines that pdftotext reads, in order, one after the other; empty: not read.
        QString read = {};
        // How the lines' ink is told apart (the words of `Expected` left empty).
        Expected how = {};
    };
    const QString hello = QStringLiteral("Hello");
    const QString world = QStringLiteral("World");
    const QString shalom = QString::fromUtf8("שלום");
    const QString poem = QString::fromUtf8("春眠不覚暁処処聞啼鳥夜来風雨声花落知多少");
    const QStringList thaiLines = {
        QString::fromUtf8("ภาษาไทยเป็นภาษาที่ไม่มีการเว้นวรรคระหว่างคำซึ่งทำให้"),
        QString::fromUtf8("การตัดบรรทัดต้องใช้พจนานุกรมเพื่อหาขอบเขตของคำ"),
        QString::fromUtf8("แต่ละคำ"),
    };
    const QString thai = thaiLines.join(QString());
    const QStringList elevenScriptLines = {
        QString::fromUtf8("Hello नमस्ते বাংলা தமிழ் สวัสดี ជំរាបសួរ မင်္ဂလာပါ"),
        QString::fromUtf8("ආයුබෝවන් ሰላም 你好 ગુજરાતી"),
    };
    const QString elevenScripts = elevenScriptLines.join(QLatin1Char(' '));
    const Case cases[] = {
        {"Cyrillic and a character beyond the basic plane",
         QString::fromUtf8("Привет 😀"),
         {{QString::fromUtf8("Привет"), QString::fromUtf8("😀")}}},
        {"Arabic, joined",
         QString::fromUtf8("مرحبا بالعالم"),
         {{QString::fromUtf8("بالعالم"), QString::fromUtf8("مرحبا")}}},
        {"Hebrew first, then Latin words", shalom + QStringLiteral(" Hello World"), {{hello, world, shalom}}},
        {"a Latin paragraph and a Hebrew one",
         QStringLiteral("Hello\n") + shalom + QString::fromUtf8(" עולם"),
         {{hello}, {QString::fromUtf8("עולם"), shalom}}},
        {"Devanagari, its conjuncts formed",
         QString::fromUtf8("नमस्ते दुनिया"),
         {{QString::fromUtf8("नमस्ते"), QString::fromUtf8("दुनिया")}}},
        {"Thai, its marks placed",
         QString::fromUtf8("สวัสดี ชาวโลก"),
         {{QString::fromUtf8("สวัสดี"), QString::fromUtf8("ชาวโลก")}}},
        {"Chinese", QString::fromUtf8("中文字体"), {{QString::fromUtf8("中文字体")}}},
        // Forty ideographs: the box breaks them between two lines, not at its edge.
        {"forty Chinese characters",
         poem + poem,
         {{poem + poem.left(1)}, {poem.mid(1)}},
         poem + poem.left(1) + QLatin1Char('\n') + poem.mid(1) + QLatin1Char('\n'),
         // Ideographs stand apart and reach no higher than the size: the line above
         // descends to where Latin accents would reach.
         {{}, 0, 1.0, 3}},
        // Thai writes no blanks between words: the lines break between them.
        // (Its lines are read back, not compared word by word: the tone marks over
        // one line reach down into the ink of the line above.)
        {"a long Thai sentence", thai, {}, thaiLines.join(QLatin1Char('\n')) + QLatin1Char('\n')},
        {"a tab between Cyrillic words",
         QString::fromUtf8("Привет\tмир"),
         {{QString::fromUtf8("Привет"), QString::fromUtf8("мир")}},
         QString::fromUtf8("Привет мир\n")},
        {"a tab in Latin-1 text", QString::fromUtf8("Hola\tmundo aquí"), {}, QString::fromUtf8("Hola mundo aquí\n")},
        {"Persian words with non-joiners",
         QString::fromUtf8("می\u200cخواهم نمی\u200cدانم"),
         {{QString::fromUtf8("نمی\u200cدانم"), QString::fromUtf8("می\u200cخواهم")}},
         QString::fromUtf8("می\u200cخواهم نمی\u200cدانم\n")},
        // The glyphs beside a non-joiner stand elsewhere without one: each reads
        // as typed there too.
        {"a Persian sentence with non-joiners",
         QString::fromUtf8("ما از زبان\u200cهای فارسی می\u200cخواهیم"),
         {},
         QString::fromUtf8("ما از زبان\u200cهای فارسی می\u200cخواهیم\n")},
        {"a soft hyphen inside a word", QString::fromUtf8("Ana\u00admaría"), {}, QString::fromUtf8("Anamaría\n")},
        // An ideograph's variant: the selector goes with its ideograph's font.
        {"an ideographic variation sequence",
         QString::fromUtf8("葛\U000E0100城市"),
         {},
         QString::fromUtf8("葛\U000E0100城市\n")},
        {"a joiner before a word space",
         QString::fromUtf8("Ана\u200d Мария"),
         {{QString::fromUtf8("Ана"), QString::fromUtf8("Мария")}},
         QString::fromUtf8("Ана\u200d Мария\n")},
        // Each script's words are compared with HarfBuzz's drawing in the rows above.
        {"eleven scripts in one line",
         elevenScripts,
         {},
         elevenScriptLines.join(QLatin1Char('\n')) + QLatin1Char('\n')},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const QString output = dir.filePath(QString::fromLatin1(c.name).replace(QLatin1Char(' '), QLatin1Char('-')) +
                                            QStringLiteral(".pdf"));
        probe({QStringLiteral("add-text"), source, QStringLiteral("1"), QStringLiteral("60"), QStringLiteral("700"),
               c.text, output});
        expectCleanFile(output);
        if (!c.lines.empty()) expectBoxLines(output, 14, c.lines, dir, c.how);
        expectInkInsideBox(output, markRectangle(output));
        if (!c.read.isEmpty()) {
            const QString read = readText(output);
            EXPECT_TRUE(readsAsTyped(read, QStringLiteral("Test page\n\n") + c.read)) << read.toStdString();
        }
    }
    // Chinese text gets the Chinese face of the CJK fonts, not the Japanese one.
    const ProgramRun fonts = runProgram(QStringLiteral("pdffonts"), {dir.filePath(QStringLiteral("Chinese.pdf"))});
    EXPECT_TRUE(fonts.output.contains(QStringLiteral("+NotoSansCJKsc-"))) << fonts.output.toStdString();
}

// A text box is as tall as its lines, but never taller than the page: text whose
// lines need more is not written at all, rather than written with its last lines
// cut off by the box. Text that fits reads back whole.
TEST(WrittenText, ATextBoxWhoseLinesNeedMoreThanThePageIsRefusedNeverCut) {
    QTemporaryDir dir;
    const QString source = blankPage(dir);
    const QString poem = QString::fromUtf8("春眠不覚暁処処聞啼鳥夜来風雨声花落知多少");
    const struct {
        const char* name;
        QString text;
        double size;
        bool refused;
    } cases[] = {
        {"four hundred ideographs at 24 points", poem.repeated(20), 24, true},
        {"fifteen hundred ideographs at 14 points", poem.repeated(75), 14, true},
        {"two hundred ideographs at 24 points", poem.repeated(10), 24, false},
        {"eight hundred ideographs at 14 points", poem.repeated(40), 14, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const QString output = dir.filePath(QString::fromLatin1(c.name).replace(QLatin1Char(' '), QLatin1Char('-')) +
                                            QStringLiteral(".pdf"));
        const QStringList arguments = {QStringLiteral("add-text"),
                                       source,
                                       QStringLiteral("1"),
                                       QStringLiteral("60"),
                                       QStringLiteral("780"),
                                       c.text,
                                       output,
                                       QStringLiteral("--size"),
                                       QString::number(c.size)};
        if (c.refused) {
            const ProgramRun run = runAppProbe(arguments);
            EXPECT_EQ(run.exitCode, 1) << run.output.toStdString();
            EXPECT_TRUE(run.errors.contains(QStringLiteral("no entra en la página"))) << run.errors.toStdString();
            EXPECT_FALSE(QFileInfo::exists(output));
            continue;
        }
        probe(arguments);
        expectCleanFile(output);
        const ProgramRun read = runProgram(QStringLiteral("pdftotext"), {output, QStringLiteral("-")});
        QString ideographs = read.output;
        ideographs.remove(QRegularExpression(QStringLiteral("[\\sA-Za-z]")));
        EXPECT_EQ(ideographs, c.text);
        expectInkInsideBox(output, markRectangle(output));
    }
}

// LibreOffice writes a line of Devanagari in pieces, each placed by a Tm of its
// own, its reordered clusters under ActualText. A tap finds the whole line, and
// its replacement covers all of it: the new words are drawn once, with nothing of
// the old line under them, and the line above stays.
TEST(WrittenText, ALineLibreOfficeWroteInPiecesIsReplacedWhole) {
    QTemporaryDir dir;
    const QString text = dir.filePath(QStringLiteral("lines.txt"));
    {
        QFile file(text);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(QString::fromUtf8("Hello world line one\nनमस्ते दुनिया हिंदी\n").toUtf8());
    }
    const ProgramRun converted = runProgram(
        QStringLiteral("soffice"),
        {QStringLiteral("-env:UserInstallation=file://") + dir.filePath(QStringLiteral("lo-profile")),
         QStringLiteral("--headless"), QStringLiteral("--norestore"), QStringLiteral("--nolockcheck"),
         QStringLiteral("--convert-to"), QStringLiteral("pdf"), QStringLiteral("--outdir"), dir.path(), text});
    ASSERT_EQ(converted.exitCode, 0) << converted.errors.toStdString();
    const QString source = dir.filePath(QStringLiteral("lines.pdf"));

    // Where poppler finds the line's first word, in points from the page's foot.
    const ProgramRun boxes =
        runProgram(QStringLiteral("pdftotext"), {QStringLiteral("-bbox"), source, QStringLiteral("-")});
    const double pageHeight = QRegularExpression(QStringLiteral("<page width=\"[0-9.]+\" height=\"([0-9.]+)\""))
                                  .match(boxes.output)
                                  .captured(1)
                                  .toDouble();
    const QRegularExpressionMatch word =
        QRegularExpression(QStringLiteral("<word xMin=\"([0-9.]+)\" yMin=\"([0-9.]+)\" xMax=\"[0-9.]+\" "
                                          "yMax=\"([0-9.]+)\">") +
                           QString::fromUtf8("नमस्ते"))
            .match(boxes.output);
    ASSERT_TRUE(word.hasMatch()) << boxes.output.toStdString();
    const QString x = QString::number(word.captured(1).toDouble() + 40);
    const QString y = QString::number(pageHeight - (word.captured(2).toDouble() + word.captured(3).toDouble()) / 2);

    const ProgramRun hit = probe({QStringLiteral("hit"), source, QStringLiteral("1"), x, y});
    ASSERT_TRUE(hit.output.contains(QString::fromUtf8("text: नमस्ते दुनिया हिंदी\n"))) << hit.output.toStdString();
    const QString output = dir.filePath(QStringLiteral("replaced.pdf"));
    probe({QStringLiteral("replace-text"), source, QStringLiteral("1"), x, y, QString::fromUtf8("नमस्ते दुनिया हिंदी भाषा"),
           output});
    expectCleanFile(output);
    const ProgramRun read = runProgram(QStringLiteral("pdftotext"), {output, QStringLiteral("-")});
    EXPECT_TRUE(read.output.contains(QString::fromUtf8("Hello world line one\nनमस्ते दुनिया हिंदी भाषा\n")))
        << read.output.toStdString();

    const ProgramRun again = probe({QStringLiteral("hit"), output, QStringLiteral("1"), x, y});
    ASSERT_TRUE(again.output.contains(QString::fromUtf8("text: नमस्ते दुनिया हिंदी भाषा\n"))) << again.output.toStdString();
    const QStringList bounds =
        QRegularExpression(QStringLiteral("bounds: (.*)\\n")).match(again.output).captured(1).split(QLatin1Char(' '));
    ASSERT_EQ(bounds.size(), 4);
    const double size =
        QRegularExpression(QStringLiteral("font size: (\\S+)")).match(again.output).captured(1).toDouble();
    expectWords(
        output, 1, bounds[0].toDouble() - 2, bounds[2].toDouble() + 40, bounds[1].toDouble() + 0.2 * size,
        {{QString::fromUtf8("नमस्ते"), QString::fromUtf8("दुनिया"), QString::fromUtf8("हिंदी"), QString::fromUtf8("भाषा")},
         size,
         0.95},
        dir);
}

// A document LibreOffice converts to PDF, written from its contents.
QString libreOfficePdf(const QTemporaryDir& dir, const QString& name, const QByteArray& contents) {
    const QString input = dir.filePath(name);
    {
        QFile file(input);
        EXPECT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(contents);
    }
    const ProgramRun converted = runProgram(
        QStringLiteral("soffice"),
        {QStringLiteral("-env:UserInstallation=file://") + dir.filePath(QStringLiteral("lo-profile")),
         QStringLiteral("--headless"), QStringLiteral("--norestore"), QStringLiteral("--nolockcheck"),
         QStringLiteral("--convert-to"), QStringLiteral("pdf"), QStringLiteral("--outdir"), dir.path(), input});
    EXPECT_EQ(converted.exitCode, 0) << converted.errors.toStdString();
    return dir.filePath(QFileInfo(name).completeBaseName() + QStringLiteral(".pdf"));
}

struct PopplerWord {
    QString text;
    // Points from the page's top-left corner, as pdftotext -bbox gives them.
    double left = 0, top = 0, right = 0, bottom = 0;
};

// The words of the file, or of one page of it (counted from 1).
std::vector<PopplerWord> popplerWords(const QString& pdf, double* pageHeight, int page = 0) {
    QStringList arguments = {QStringLiteral("-bbox")};
    if (page > 0)
        arguments << QStringLiteral("-f") << QString::number(page) << QStringLiteral("-l") << QString::number(page);
    const ProgramRun boxes = runProgram(QStringLiteral("pdftotext"), arguments << pdf << QStringLiteral("-"));
    *pageHeight = QRegularExpression(QStringLiteral("<page width=\"[0-9.]+\" height=\"([0-9.]+)\""))
                      .match(boxes.output)
                      .captured(1)
                      .toDouble();
    std::vector<PopplerWord> words;
    const QRegularExpression word(
        QStringLiteral("<word xMin=\"([0-9.]+)\" yMin=\"([0-9.]+)\" xMax=\"([0-9.]+)\" yMax=\"([0-9.]+)\">([^<]*)"));
    for (auto it = word.globalMatch(boxes.output); it.hasNext();) {
        const QRegularExpressionMatch m = it.next();
        words.push_back({m.captured(5), m.captured(1).toDouble(), m.captured(2).toDouble(), m.captured(3).toDouble(),
                         m.captured(4).toDouble()});
    }
    return words;
}

// The rightmost inked column of an image, -1 when it holds no ink.
int lastInkedColumn(const QImage& image) {
    for (int x = image.width() - 1; x >= 0; --x)
        for (int y = 0; y < image.height(); ++y)
            if (inked(image, x, y)) return x;
    return -1;
}

// LibreOffice writes a bold word, or a footnote mark set higher and smaller, in
// a text object of its own, placed where the paragraph's layout put it. A longer
// text for the words before it is drawn condensed: what follows is drawn exactly
// as before, with a gap before it, and the new line fills the room up to that gap.
TEST(WrittenText, ALongerLineEndsBeforeTheBoldWordsLibreOfficePlacedAfterIt) {
    const struct {
        const char* name;
        // The paragraph's words after "A line written with ", and the first and
        // last of them that must not change.
        QString after;
        QString first;
        QString last;
    } cases[] = {
        {"bold words", QStringLiteral(R"(<text:span text:style-name="B">bold words</text:span> after it.)"),
         QStringLiteral("bold"), QStringLiteral("words")},
        {"a raised mark", QStringLiteral(R"(<text:span text:style-name="S">1</text:span> after it.)"),
         QStringLiteral("1"), QStringLiteral("1")},
    };
    const auto check = [&](const auto& c) {
        SCOPED_TRACE(c.name);
        QTemporaryDir dir;
        const QByteArray document = QStringLiteral(
                                        R"(<?xml version="1.0" encoding="UTF-8"?>
<office:document xmlns:office="urn:oasis:names:tc:opendocument:xmlns:office:1.0" xmlns:style="urn:oasis:names:tc:opendocument:xmlns:style:1.0" xmlns:text="urn:oasis:names:tc:opendocument:xmlns:text:1.0" xmlns:fo="urn:oasis:names:tc:opendocument:xmlns:xsl-fo-compatible:1.0" xmlns:svg="urn:oasis:names:tc:opendocument:xmlns:svg-compatible:1.0" office:version="1.3" office:mimetype="application/vnd.oasis.opendocument.text">
<office:font-face-decls><style:font-face style:name="DejaVu Serif" svg:font-family="'DejaVu Serif'"/></office:font-face-decls>
<office:automatic-styles>
 <style:style style:name="P" style:family="paragraph"><style:text-properties style:font-name="DejaVu Serif" fo:font-size="12pt"/></style:style>
 <style:style style:name="B" style:family="text"><style:text-properties fo:font-weight="bold"/></style:style>
 <style:style style:name="S" style:family="text"><style:text-properties style:text-position="super 58%"/></style:style>
</office:automatic-styles>
<office:body><office:text><text:p text:style-name="P">A line written with %1</text:p></office:text></office:body>
</office:document>
)")
                                        .arg(c.after)
                                        .toUtf8();
        const QString source = libreOfficePdf(dir, QStringLiteral("next.fodt"), document);
        double pageHeight = 0;
        const std::vector<PopplerWord> words = popplerWords(source, &pageHeight);
        const auto find = [&](const std::vector<PopplerWord>& list, const QString& text) -> const PopplerWord* {
            for (const PopplerWord& w : list)
                if (w.text == text) return &w;
            return nullptr;
        };
        const PopplerWord* line = find(words, QStringLiteral("line"));
        const PopplerWord* bold = find(words, c.first);
        const PopplerWord* boldWords = find(words, c.last);
        ASSERT_TRUE(line && bold && boldWords);
        const double size = 12;
        const double baseline = pageHeight - line->bottom + 0.2 * size;
        const QString x = QString::number((line->left + line->right) / 2);
        const QString y = QString::number(pageHeight - (line->top + line->bottom) / 2);
        const ProgramRun hit = probe({QStringLiteral("hit"), source, QStringLiteral("1"), x, y});
        ASSERT_TRUE(hit.output.contains(QStringLiteral("text: A line written with \n"))) << hit.output.toStdString();

        const QString output = dir.filePath(QStringLiteral("longer.pdf"));
        probe({QStringLiteral("replace-text"), source, QStringLiteral("1"), x, y,
               QStringLiteral("A much longer line written with "), output});
        expectCleanFile(output);
        const ProgramRun read = runProgram(QStringLiteral("pdftotext"), {output, QStringLiteral("-")});
        EXPECT_TRUE(read.output.contains(QStringLiteral("A much longer line written with ") + c.first))
            << read.output.toStdString();

        const double k = kDpi / 72.0;
        for (Renderer renderer : {Renderer::poppler, Renderer::mupdf}) {
            SCOPED_TRACE(renderer == Renderer::poppler ? "pdftoppm" : "mutool draw");
            const QImage before = render(source, 1, renderer);
            const QImage after = render(output, 1, renderer);
            // What follows, drawn the same to the pixel: nothing of the line over it.
            const QImage boldBefore =
                crop(before, bold->left - 0.5, baseline - 0.3 * size, boldWords->right, baseline + 1.1 * size);
            const QImage boldAfter =
                crop(after, bold->left - 0.5, baseline - 0.3 * size, boldWords->right, baseline + 1.1 * size);
            ASSERT_EQ(boldBefore.size(), boldAfter.size());
            int differing = 0;
            for (int row = 0; row < boldBefore.height(); ++row)
                for (int column = 0; column < boldBefore.width(); ++column)
                    if (std::abs(qGray(boldBefore.pixel(column, row)) - qGray(boldAfter.pixel(column, row))) > 40)
                        ++differing;
            EXPECT_EQ(differing, 0) << "pixels of what follows changed";
            // The new line ends a space before it, and further right than the old one.
            const double lineStart = line->left - 40;
            const int oldEnd = lastInkedColumn(
                crop(before, lineStart, baseline - 0.3 * size, bold->left - 0.5, baseline + 1.1 * size));
            const int newEnd =
                lastInkedColumn(crop(after, lineStart, baseline - 0.3 * size, bold->left - 0.5, baseline + 1.1 * size));
            ASSERT_GE(oldEnd, 0);
            EXPECT_GE(newEnd, oldEnd);
            EXPECT_LE(newEnd, (bold->left - 0.5 - lineStart - 0.1 * size) * k) << "no gap before what follows";
        }
    };
    for (const auto& c : cases) check(c);
}

// A title set flush right over a body set flush left with a ragged right
// margin, a short paragraph and a centred heading between paragraphs, as
// LibreOffice lays them out on an A4 page.
QString rightTitlePdf(const QTemporaryDir& dir) {
    const QString style = QStringLiteral(
        R"(<style:style style:name="%1" style:family="paragraph"><style:paragraph-properties fo:text-align="%2" fo:margin-bottom="0.2cm"/><style:text-properties fo:font-size="%3pt" style:font-name="Liberation Serif" fo:font-family="Liberation Serif"/></style:style>)");
    const QString body = QStringLiteral(
        R"(<text:p text:style-name="Body">This paragraph is set flush left with a ragged right margin. It runs for a few lines so that there is a body of text below the title, as an ordinary letter or report would have it, and then it stops.</text:p>)");
    const QByteArray document =
        QStringLiteral(
            R"(<?xml version="1.0" encoding="UTF-8"?>
<office:document xmlns:office="urn:oasis:names:tc:opendocument:xmlns:office:1.0" xmlns:style="urn:oasis:names:tc:opendocument:xmlns:style:1.0" xmlns:text="urn:oasis:names:tc:opendocument:xmlns:text:1.0" xmlns:fo="urn:oasis:names:tc:opendocument:xmlns:xsl-fo-compatible:1.0" office:version="1.2" office:mimetype="application/vnd.oasis.opendocument.text">
<office:automatic-styles>%1%2%3</office:automatic-styles>
<office:body><office:text><text:p text:style-name="Title">Quarterly Field Report</text:p>
%4
<text:p text:style-name="Body">A second short paragraph.</text:p>
<text:p text:style-name="Heading">A Centred Heading</text:p>
%4
</office:text></office:body></office:document>
)")
            .arg(style.arg(QStringLiteral("Body"), QStringLiteral("start"), QStringLiteral("11")),
                 style.arg(QStringLiteral("Title"), QStringLiteral("end"), QStringLiteral("20")),
                 style.arg(QStringLiteral("Heading"), QStringLiteral("center"), QStringLiteral("16")), body)
            .toUtf8();
    return libreOfficePdf(dir, QStringLiteral("report.fodt"), document);
}

// Lines set flush right or centred keep their side through edits made one after
// the other on the file the last one wrote: a right end stays where it stood, a
// middle stays where it stood, and an edit back to the old words puts the line
// back where it was. The R FAQ's subtitle and date end together; R-admin's
// version line ends alone at the page's right text margin, under a rule; the
// LibreOffice report's title ends alone at the margin, its body ragged, and its
// heading is centred. Whatever the side, no word is written off the page: a line
// that grows past the page's edge is condensed to end before it, and one that
// cannot be is not written.
TEST(WrittenText, EditedLinesKeepTheSideTheTextBlockSetThemOnAndStayOnThePage) {
    QTemporaryDir dir;
    enum class Side { left, right, centre };
    struct Line {
        // Where pdftotext finds the line's top, and the side it is set on.
        double top;
        Side side;
    };
    struct Edit {
        double top;
        QString text;
        // Too long to stand on the page even condensed: refused.
        bool refused = false;
    };
    const struct {
        const char* name;
        QString source;
        std::vector<Line> lines;
        std::vector<Edit> edits;
    } cases[] = {
        {"the R FAQ's subtitle and date",
         QStringLiteral("/usr/share/R/doc/manual/R-FAQ.pdf"),
         {{245.35, Side::right}, {258.30, Side::right}},
         {{245.35, QStringLiteral("Frequently Asked Questions about R")},
          {258.30, QStringLiteral("Version 2024-01-15")},
          {258.30, QStringLiteral("Version 2024-01-15, revised")},
          {245.35, QStringLiteral("Frequently Asked Questions on R")}}},
        {"R-admin's version line",
         QStringLiteral("/usr/share/R/doc/manual/R-admin.pdf"),
         {{242.78, Side::right}, {215.88, Side::left}},
         {{242.78, QStringLiteral("Version 4.3.1 Patched (2023-06-16), revised")},
          {242.78, QStringLiteral("Version 4.3.2 (2023-10-31)")}}},
        {"a LibreOffice report",
         rightTitlePdf(dir),
         {{56.40, Side::right}, {134.40, Side::centre}, {116.15, Side::left}},
         {{56.40, QStringLiteral("Quarterly Field Report for the Northern Region")},
          {134.40, QStringLiteral("A Centred Heading That Is Much Longer")},
          {134.40, QStringLiteral("Short")},
          {134.40, QStringLiteral("A Centred Heading")},
          {56.40, QStringLiteral("Report")},
          {116.15,
           QStringLiteral("A second paragraph that is no longer short at all, for it goes on and on with words until "
                          "it reaches past the right edge of the page")},
          {116.15,
           QStringLiteral("A second paragraph that is no longer short at all, for it goes on and on with words "
                          "until it reaches past the right edge of the page, and then it goes on further "
                          "still, for twice as long again as any page could hold on one line")
               .repeated(2),
           true}}},
    };
    // A word drawn in a stand-in font has a box of that font's height: its top
    // stands a little lower than the line's.
    const auto lineOf = [](const std::vector<PopplerWord>& words, double top) {
        std::vector<PopplerWord> line;
        for (const PopplerWord& w : words)
            if (w.top > top - 1.5 && w.top < top + 5) line.push_back(w);
        return line;
    };
    const auto wordsOf = [](const std::vector<PopplerWord>& line) {
        QStringList words;
        for (const PopplerWord& w : line) words << w.text;
        return words.join(QLatin1Char(' '));
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        double pageHeight = 0;
        const std::vector<PopplerWord> before = popplerWords(c.source, &pageHeight, 1);
        const ProgramRun size = runProgram(QStringLiteral("pdfinfo"), {c.source});
        const double pageWidth =
            QRegularExpression(QStringLiteral("Page size: +([0-9.]+) x")).match(size.output).captured(1).toDouble();
        ASSERT_GT(pageWidth, 0);
        // Each line as the document set it: its words, its ends.
        struct Set {
            QString words;
            double left, right;
        };
        std::vector<Set> set;
        for (const Line& l : c.lines) {
            const std::vector<PopplerWord> line = lineOf(before, l.top);
            ASSERT_FALSE(line.empty()) << l.top;
            set.push_back({wordsOf(line), line.front().left, line.back().right});
        }
        QString source = c.source;
        for (std::size_t i = 0; i < c.edits.size(); ++i) {
            const Edit& edit = c.edits[i];
            SCOPED_TRACE(edit.text.toStdString());
            const QString output = dir.filePath(QStringLiteral("%1-edit-%2.pdf").arg(c.name).arg(i));
            // A point in the middle of the line's last word as it stands now.
            const std::vector<PopplerWord> line = lineOf(popplerWords(source, &pageHeight, 1), edit.top);
            ASSERT_FALSE(line.empty());
            const PopplerWord& last = line.back();
            const QStringList arguments = {QStringLiteral("replace-text"),
                                           source,
                                           QStringLiteral("1"),
                                           QString::number((last.left + last.right) / 2),
                                           QString::number(pageHeight - (last.top + last.bottom) / 2),
                                           edit.text,
                                           output};
            if (edit.refused) {
                const ProgramRun run = runAppProbe(arguments);
                EXPECT_EQ(run.exitCode, 1) << run.output.toStdString();
                EXPECT_TRUE(run.errors.contains(QStringLiteral("no cabe en la línea"))) << run.errors.toStdString();
                EXPECT_FALSE(QFileInfo::exists(output));
                continue;
            }
            probe(arguments);
            expectCleanFile(output);
            const std::vector<PopplerWord> after = popplerWords(output, &pageHeight, 1);
            for (const PopplerWord& w : after) {
                EXPECT_LE(w.right, pageWidth) << w.text.toStdString() << " is off the page";
                EXPECT_GE(w.left, 0) << w.text.toStdString() << " is off the page";
            }
            for (std::size_t k = 0; k < c.lines.size(); ++k) {
                const std::vector<PopplerWord> edited = lineOf(after, c.lines[k].top);
                ASSERT_FALSE(edited.empty());
                const double left = edited.front().left;
                const double right = edited.back().right;
                switch (c.lines[k].side) {
                    case Side::right: EXPECT_NEAR(right, set[k].right, 0.5) << "the line's right end moved"; break;
                    case Side::centre:
                        EXPECT_NEAR((left + right) / 2, (set[k].left + set[k].right) / 2, 0.5)
                            << "the line's middle moved";
                        break;
                    case Side::left: EXPECT_NEAR(left, set[k].left, 0.5) << "the line's start moved"; break;
                }
                if (c.lines[k].top != edit.top) continue;
                EXPECT_EQ(wordsOf(edited), edit.text);
                // Back to its first words, the line stands where the document set
                // it (a centred one may come back in a stand-in face of another
                // width: its middle is what stays).
                if (edit.text == set[k].words && c.lines[k].side != Side::centre) {
                    EXPECT_NEAR(left, set[k].left, 0.5);
                }
            }
            source = output;
        }
    }
}

// A page turned redraws its form fields: a value pasted from a table keeps a
// blank where each tab stood.
TEST(WrittenText, FormFieldsRedrawnByARotationKeepTheirWordsApart) {
    QTemporaryDir dir;
    const QString source = dir.filePath(QStringLiteral("form.pdf"));
    {
        const std::vector<testpdf::Object> objects = {
            {1,
             "<< /Type /Catalog /Pages 2 0 R /AcroForm << /Fields [4 0 R] /DA (/Helv 0 Tf 0 g) "
             "/DR << /Font << /Helv 5 0 R >> >> >> >>"},
            {2, "<< /Type /Pages /Kids [3 0 R] /Count 1 >>"},
            {3, "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 595 842] /Annots [4 0 R] >>"},
            {4,
             "<< /Type /Annot /Subtype /Widget /FT /Tx /T (row) /Rect [60 500 400 530] /DA (/Helv 12 Tf 0 g) "
             "/V (Producto\tCantidad\tPrecio) /P 3 0 R >>"},
            {5, "<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica /Encoding /WinAnsiEncoding >>"}};
        const std::string text = testpdf::classic(objects, "/Root 1 0 R").text;
        QFile file(source);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(text.data(), static_cast<qint64>(text.size()));
    }
    const QString output = dir.filePath(QStringLiteral("turned.pdf"));
    probe({QStringLiteral("rotate"), source, QStringLiteral("90"), output});
    expectCleanFile(output);
    const ProgramRun read = runProgram(QStringLiteral("pdftotext"), {output, QStringLiteral("-")});
    EXPECT_TRUE(read.output.contains(QStringLiteral("Producto Cantidad Precio"))) << read.output.toStdString();
}

TEST(WrittenText, TypedSignaturesReadAsTheirPreviewDoes) {
    QTemporaryDir dir;
    const QString source = blankPage(dir);
    const QString shalom = QString::fromUtf8("שלום");
    const struct {
        QString text;
        QStringList words;
        // The box asked for (left, bottom, width, height); none: the default one.
        QStringList box = {};
        // The line pdftotext reads; empty: not read.
        QString read = {};
        Expected how = {};
    } cases[] = {
        // A Hebrew name first: the paragraph reads right to left, the Latin words
        // stay in their order at its left.
        {shalom + QString::fromUtf8(" Ana Żółć"), {QStringLiteral("Ana"), QString::fromUtf8("Żółć"), shalom}},
        {QString::fromUtf8("Анна Ли"),
         {QString::fromUtf8("Анна"), QString::fromUtf8("Ли")},
         {},
         QString::fromUtf8("Анна Ли")},
        // Ideographs are wider than the size rule reckons: the name is made smaller
        // until it fits, not cut off.
        {QString::fromUtf8("佐々木小次郎"),
         {QString::fromUtf8("佐々木小次郎")},
         {QStringLiteral("100"), QStringLiteral("300"), QStringLiteral("150"), QStringLiteral("40")},
         QString::fromUtf8("佐々木小次郎"),
         {{}, 0, 1.0, 3}},
        // Khmer writes subscript consonants below the line: the name is made
        // smaller until their ink fits the box's height too. (Its size is not
        // the width rule's, so its words are not compared.)
        {QString::fromUtf8("ឈ្មោះខ្ញុំ"),
         {},
         {QStringLiteral("100"), QStringLiteral("300"), QStringLiteral("150"), QStringLiteral("40")},
         QString::fromUtf8("ឈ្មោះខ្ញុំ")},
        {QString::fromUtf8("شجریان\u200cزاده"), {}, {}, QString::fromUtf8("شجریان\u200cزاده")},
        {QString::fromUtf8("葛\U000E0100城"), {}, {}, QString::fromUtf8("葛\U000E0100城")},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text.toStdString());
        const QString output = dir.filePath(QStringLiteral("signature-%1.pdf").arg(&c - cases));
        QStringList arguments = {QStringLiteral("add-signature"), source, QStringLiteral("1"), c.text, output};
        if (!c.box.isEmpty()) arguments << QStringLiteral("--box") << c.box;
        probe(arguments);
        expectCleanFile(output);
        const std::vector<double> box = markRectangle(output);
        ASSERT_EQ(box.size(), 4u);
        // The size the signature box gives its text, smaller where the text, as the
        // font that draws it measures it, is wider than the box inside its padding.
        const double n = static_cast<double>(c.text.toUcs4().size());
        double size = std::max(8.0, std::min(0.64 * (box[3] - box[1]), (box[2] - box[0] - 12) / (n * 0.55)));
        const std::vector<FontFile> fonts = embeddedFonts(output, 1);
        if (const FontFile* font = fontFor(fonts, c.text)) {
            const double width = font->font->measure(c.text.toStdU16String(), size);
            if (width > box[2] - box[0] - 6) size *= (box[2] - box[0] - 6) / width;
        }
        if (!c.words.isEmpty()) expectBoxLines(output, size, {c.words}, dir, c.how);
        expectInkInsideBox(output, box);
        if (c.read.isEmpty()) continue;
        const QString read = readText(output);
        EXPECT_TRUE(readsAsTyped(read, QStringLiteral("Test page\n\n") + c.read + QLatin1Char('\n')))
            << read.toStdString();
    }
}

}  // namespace
}  // namespace quorvel
