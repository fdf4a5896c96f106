// appprobe to-docx read back by LibreOffice: the DOCX files it writes are opened by
// a real word processor (soffice, printing them to PDF in a private profile), their
// text comes back in order through pdftotext, and a render of the printed page
// shows the text over the page's picture where the PDF had it.

#include <gtest/gtest.h>
#include <QColor>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QImage>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QXmlStreamReader>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <map>
#include <string>
#include <tuple>
#include <vector>

#include "tests/app/conversion/docx_fixtures.h"
#include "tests/tools/appprobe/appprobe_runner.h"

namespace quorvel {
namespace {

using testing::runAppProbe;
using testing::runProgram;

// Real manuals made by TeX: they store no spaces, so every word is a text box of its
// own, in Computer Modern (the first), in URW's Nimbus faces (the second) and in TeX's
// typewriter face (the third's listings), fonts LibreOffice has only substitutes for.
const char* const kManual = "/usr/share/R/doc/manual/R-intro.pdf";
const char* const kMimeGuide = "/usr/share/doc/shared-mime-info/shared-mime-info-spec.pdf";
const char* const kListings = "/usr/share/doc/libtasn1-doc/libtasn1.pdf";

// Body text in stored words (the spaces are in the content), so each line is one
// text box.
const char* const kSentences[] = {
    "Quarterly figures for the northern region rose",   "while shipping costs fell across every warehouse",
    "The board approved seven projects in March",       "Customers asked for clearer invoices and receipts",
    "Maintenance of the river bridge starts next week", "Volunteers planted trees along the eastern avenue",
    "Library hours change during the summer holidays",  "Engineers measured the noise of older turbines",
};

// A heading in Times-Bold over a light blue band, then lines of Helvetica; later
// pages only body text.
pdf::Bytes reportPdf(int pageCount) {
    std::vector<docxfix::Page> pages;
    int sentence = 0;
    for (int p = 0; p < pageCount; ++p) {
        std::string content;
        double y = 700;
        if (p == 0) {
            content = "0.8 0.9 1 rg 50 680 400 60 re f 0 g BT /F2 24 Tf 72 700 Td (Annual Heading) Tj ET\n";
            y = 640;
        }
        for (; y > 80; y -= 24, ++sentence)
            content += docxfix::line(kSentences[sentence % std::size(kSentences)] + std::string(" ") +
                                         std::to_string(p + 1) + "." + std::to_string(sentence),
                                     72, y, 11);
        pages.emplace_back(content);
    }
    return docxfix::pages(pages);
}

QStringList pdfWords(const QString& file, int first = 0, int last = 0) {
    QStringList arguments{QStringLiteral("-enc"), QStringLiteral("UTF-8")};
    if (first > 0)
        arguments << QStringLiteral("-f") << QString::number(first) << QStringLiteral("-l") << QString::number(last);
    arguments << file << QStringLiteral("-");
    const auto run = runProgram(QStringLiteral("pdftotext"), arguments);
    EXPECT_EQ(run.exitCode, 0) << file.toStdString();
    return run.output.split(QRegularExpression(QStringLiteral("\\s+")), Qt::SkipEmptyParts);
}

// How many of `source`'s words appear in `copy` in the same order (longest common
// subsequence).
qsizetype wordsInOrder(const QStringList& source, const QStringList& copy) {
    std::vector<qsizetype> previous(static_cast<std::size_t>(copy.size()) + 1, 0), current(previous.size(), 0);
    for (const QString& word : source) {
        for (qsizetype j = 0; j < copy.size(); ++j) {
            const auto k = static_cast<std::size_t>(j);
            current[k + 1] = word == copy[j] ? previous[k] + 1 : std::max(previous[k + 1], current[k]);
        }
        std::swap(previous, current);
    }
    return previous.back();
}

int pageCount(const QString& file) {
    const auto run = runProgram(QStringLiteral("pdfinfo"), {file});
    const QRegularExpression pages(QStringLiteral("Pages:\\s+(\\d+)"));
    const auto match = pages.match(run.output);
    return match.hasMatch() ? match.captured(1).toInt() : -1;
}

// A word of pdftotext's -bbox output, in points from the top-left corner.
struct PlacedWord {
    QString text;
    double left = 0;
    double top = 0;
    double right = 0;
    double bottom = 0;
};

// The lines of one page as pdftotext finds them (-bbox-layout: each line within its
// block, so a column's lines stay apart from the next column's), each a list of
// words left to right.
std::vector<std::vector<PlacedWord>> pdfLines(const QString& file, int page) {
    const auto run = runProgram(QStringLiteral("pdftotext"),
                                {QStringLiteral("-bbox-layout"), QStringLiteral("-f"), QString::number(page),
                                 QStringLiteral("-l"), QString::number(page), file, QStringLiteral("-")});
    EXPECT_EQ(run.exitCode, 0) << file.toStdString();
    std::vector<std::vector<PlacedWord>> lines;
    QXmlStreamReader xml(run.output);
    while (!xml.atEnd()) {
        if (xml.readNext() != QXmlStreamReader::StartElement) continue;
        if (xml.name() == u"line") {
            lines.emplace_back();
        } else if (xml.name() == u"word" && !lines.empty()) {
            const auto number = [&](const char* name) {
                return xml.attributes().value(QLatin1String(name)).toDouble();
            };
            PlacedWord word{QString(), number("xMin"), number("yMin"), number("xMax"), number("yMax")};
            word.text = xml.readElementText();
            lines.back().push_back(word);
        }
    }
    EXPECT_FALSE(xml.hasError()) << xml.errorString().toStdString();
    return lines;
}

// Page 1 of a PDF drawn at 72 pixels per inch: one pixel per point.
QImage renderFirstPage(const QString& file, const QString& prefix) {
    const auto run =
        runProgram(QStringLiteral("pdftoppm"), {QStringLiteral("-r"), QStringLiteral("72"), QStringLiteral("-f"),
                                                QStringLiteral("1"), QStringLiteral("-l"), QStringLiteral("1"),
                                                QStringLiteral("-singlefile"), QStringLiteral("-png"), file, prefix});
    EXPECT_EQ(run.exitCode, 0);
    return QImage(prefix + QStringLiteral(".png"));
}

TEST(ToDocxLibreOfficeTest, LibreOfficeOpensTheDocumentsAndShowsTheirTextInPlace) {
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QString report = dir.filePath(QStringLiteral("report.pdf"));
    ASSERT_TRUE(docxfix::writeFile(report, reportPdf(3)));
    // The manual's title and copyright pages, the MIME database guide's first page, two
    // pages of listings.
    const QString manual = dir.filePath(QStringLiteral("manual.pdf"));
    const QString mimeGuide = dir.filePath(QStringLiteral("mime-guide.pdf"));
    const QString listings = dir.filePath(QStringLiteral("listings.pdf"));
    for (const auto& [source, pages, copy] :
         {std::tuple{kManual, "1-2", manual}, std::tuple{kMimeGuide, "1", mimeGuide},
          std::tuple{kListings, "5-6", listings}})
        ASSERT_EQ(runProgram(QStringLiteral("qpdf"),
                             {QStringLiteral("--empty"), QStringLiteral("--pages"), QString::fromLatin1(source),
                              QString::fromLatin1(pages), QStringLiteral("--"), copy})
                      .exitCode,
                  0)
            << source;

    QStringList written;
    for (const QString& name : {QStringLiteral("report"), QStringLiteral("manual"), QStringLiteral("mime-guide"),
                                QStringLiteral("listings")}) {
        const QString docx = dir.filePath(name + QStringLiteral(".docx"));
        const auto run = runAppProbe({QStringLiteral("to-docx"), dir.filePath(name + QStringLiteral(".pdf")), docx});
        ASSERT_EQ(run.exitCode, 0) << run.errors.toStdString();
        EXPECT_TRUE(run.output.contains(QStringLiteral("written: ") + docx)) << run.output.toStdString();
        written << docx;
    }

    // A profile of its own, so neither a running LibreOffice nor the user's settings
    // take part.
    const QString out = dir.filePath(QStringLiteral("printed"));
    QStringList arguments{QStringLiteral("-env:UserInstallation=file://") + dir.filePath(QStringLiteral("profile")),
                          QStringLiteral("--headless"),
                          QStringLiteral("--convert-to"),
                          QStringLiteral("pdf"),
                          QStringLiteral("--outdir"),
                          out};
    arguments << written;
    const auto office =
        runProgram(QStringLiteral("soffice"), arguments, QProcessEnvironment::systemEnvironment(), {}, 240000);
    ASSERT_EQ(office.exitCode, 0) << office.errors.toStdString();
    const QString printedReport = out + QStringLiteral("/report.pdf");
    const QString printedManual = out + QStringLiteral("/manual.pdf");
    const QString printedMimeGuide = out + QStringLiteral("/mime-guide.pdf");
    const QString printedListings = out + QStringLiteral("/listings.pdf");
    for (const QString& printed : {printedReport, printedManual, printedMimeGuide, printedListings})
        ASSERT_TRUE(QFileInfo::exists(printed))
            << printed.toStdString() << office.output.toStdString() << office.errors.toStdString();

    // Nearly every word of the source comes back, in order, on as many pages: the
    // substitute faces are narrow enough that no word runs into its neighbour or
    // wraps inside its box.
    struct Printed {
        QString source;
        QString printed;
        int pages;
        qsizetype leastWords;
    };
    for (const Printed& c :
         {Printed{report, printedReport, 3, 200}, Printed{manual, printedManual, 2, 120},
          Printed{mimeGuide, printedMimeGuide, 1, 200}, Printed{listings, printedListings, 2, 250}}) {
        EXPECT_EQ(pageCount(c.printed), c.pages) << c.source.toStdString();
        const QStringList sourceWords = pdfWords(c.source);
        const QStringList printedWords = pdfWords(c.printed);
        ASSERT_GT(sourceWords.size(), c.leastWords) << c.source.toStdString();
        EXPECT_GE(wordsInOrder(sourceWords, printedWords) * 100, sourceWords.size() * 95)
            << c.source.toStdString() << ": " << printedWords.join(QLatin1Char(' ')).toStdString();
    }

    // The band comes from the page's picture, the heading's letters from the text
    // box over it: dark ink inside the heading's place, none in the band elsewhere.
    const QImage page = renderFirstPage(printedReport, dir.filePath(QStringLiteral("report-page")));
    ASSERT_EQ(page.size(), QSize(612, 792));
    const auto at = [&](int x, int y) { return page.pixel(x, 792 - y); };
    const QRgb band = at(420, 730);
    EXPECT_NEAR(qRed(band), 204, 3);
    EXPECT_NEAR(qGreen(band), 230, 3);
    EXPECT_GE(qBlue(band), 250);
    const auto dark = [&](int x, int y) { return qGray(at(x, y)) < 100; };
    int inHeading = 0, besideHeading = 0;
    for (int x = 52; x < 448; ++x)
        for (int y = 682; y < 738; ++y) {
            const bool heading = x >= 70 && x <= 260 && y >= 694 && y <= 722;
            (heading ? inHeading : besideHeading) += dark(x, y);
        }
    EXPECT_GT(inHeading, 200);
    EXPECT_EQ(besideHeading, 0);

    // The manual's title page keeps its title and authors.
    const QStringList manualWords = pdfWords(printedManual, 1, 1);
    for (const char* word : {"Introduction", "Venables,", "Team"})
        EXPECT_TRUE(manualWords.contains(QLatin1String(word)))
            << word << ": " << manualWords.join(QLatin1Char(' ')).toStdString();
}

// Dense pages of installed manuals (justified text, program listings in a typewriter
// face beside roman text, a three-column reference card) read back through
// LibreOffice line by line: every line of the source page is looked for in the
// printed page at the same height, and its words must be there in order. A word
// lost (a frame pushed off the page, text flowing around another frame) or broken
// inside (a frame narrower than the substitute font's text) fails its line.
// The words of a PDF as pdftotext reads them, without the direction marks it puts
// around right-to-left runs.
QStringList readWords(const QString& file) {
    QStringList words;
    for (QString word : pdfWords(file)) {
        word.remove(QRegularExpression(QStringLiteral("[\u200E\u200F\u202A-\u202E\u2066-\u2069]")));
        if (!word.isEmpty()) words << word;
    }
    return words;
}

// soffice in a private profile under `dir`, converting `files` to PDF into `out`.
void printWithLibreOffice(const QTemporaryDir& dir, const QStringList& files, const QString& out,
                          const QStringList& filter = {}) {
    QStringList arguments{QStringLiteral("-env:UserInstallation=file://") + dir.filePath(QStringLiteral("profile")),
                          QStringLiteral("--headless")};
    arguments << filter << QStringLiteral("--convert-to") << QStringLiteral("pdf:writer_pdf_Export")
              << QStringLiteral("--outdir") << out << files;
    const auto office =
        runProgram(QStringLiteral("soffice"), arguments, QProcessEnvironment::systemEnvironment(), {}, 240000);
    ASSERT_EQ(office.exitCode, 0) << office.errors.toStdString();
}

// Hebrew and Arabic paragraphs printed by LibreOffice (which draws their letters
// left to right, last letter first), converted to Word and printed again by
// LibreOffice: every word comes back, spelled and ordered as in the source.
TEST(ToDocxLibreOfficeTest, RightToLeftTextReadsInOrderInLibreOffice) {
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QString html = dir.filePath(QStringLiteral("rtl.html"));
    QFile file(html);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(
        QStringLiteral(
            "<html><body>"
            "<p dir=\"rtl\" style=\"font-family:'DejaVu Sans'\">שלום עולם, זהו מסמך לבדיקה של כיוון הטקסט.</p>"
            "<p dir=\"rtl\" style=\"font-family:'DejaVu Sans'\">השורה השנייה כוללת מספר 2026 ומילה English בתוכה.</p>"
            "<p dir=\"rtl\" style=\"font-family:'DejaVu Sans'\">مرحبا بالعالم هذا نص عربي قصير.</p>"
            "<p>Plain English line after them.</p></body></html>")
            .toUtf8());
    file.close();
    const QString source = dir.filePath(QStringLiteral("source"));
    printWithLibreOffice(dir, {html}, source, {QStringLiteral("--infilter=HTML (StarWriter)")});
    const QString pdf = source + QStringLiteral("/rtl.pdf");
    const QString docx = dir.filePath(QStringLiteral("rtl.docx"));
    const auto run = runAppProbe({QStringLiteral("to-docx"), pdf, docx});
    ASSERT_EQ(run.exitCode, 0) << run.errors.toStdString();
    const QString out = dir.filePath(QStringLiteral("printed"));
    printWithLibreOffice(dir, {docx}, out);
    const QStringList sourceWords = readWords(pdf);
    const QStringList printedWords = readWords(out + QStringLiteral("/rtl.pdf"));
    ASSERT_GE(sourceWords.size(), 20);
    ASSERT_TRUE(sourceWords.contains(QStringLiteral("שלום"))) << sourceWords.join(QLatin1Char(' ')).toStdString();
    EXPECT_EQ(wordsInOrder(sourceWords, printedWords), sourceWords.size())
        << "source:  " << sourceWords.join(QLatin1Char(' ')).toStdString()
        << "\nprinted: " << printedWords.join(QLatin1Char(' ')).toStdString();
}

// Page 1 of a PDF in grey levels at 72 pixels per inch.
QImage renderGreyPage(const QString& file, const QString& prefix) {
    const auto run = runProgram(QStringLiteral("pdftoppm"),
                                {QStringLiteral("-r"), QStringLiteral("72"), QStringLiteral("-gray"), QStringLiteral("-f"),
                                 QStringLiteral("1"), QStringLiteral("-l"), QStringLiteral("1"),
                                 QStringLiteral("-singlefile"), QStringLiteral("-png"), file, prefix});
    EXPECT_EQ(run.exitCode, 0);
    return QImage(prefix + QStringLiteral(".png")).convertToFormat(QImage::Format_Grayscale8);
}

// A rule of a rendered page: a run of dark pixels along a row or a column, longer
// than any letter's stroke.
struct Rule {
    bool horizontal = true;
    // The row (or column) and the first and last pixel along it.
    int at = 0;
    int from = 0;
    int to = 0;
};

std::vector<Rule> rulesOf(const QImage& page) {
    const auto dark = [&](int x, int y) { return qGray(page.pixel(x, y)) < 200; };
    std::vector<Rule> rules;
    for (int y = 0; y < page.height(); ++y)
        for (int x = 0; x < page.width();) {
            int end = x;
            while (end < page.width() && dark(end, y)) ++end;
            if (end - x >= 30) rules.push_back(Rule{true, y, x, end - 1});
            x = std::max(end, x + 1);
        }
    for (int x = 0; x < page.width(); ++x)
        for (int y = 0; y < page.height();) {
            int end = y;
            while (end < page.height() && dark(x, end)) ++end;
            if (end - y >= 15) rules.push_back(Rule{false, x, y, end - 1});
            y = std::max(end, y + 1);
        }
    return rules;
}

// The pixels of `rule` along which `page` shows ink within two pixels of it (a
// rule drawn from a picture comes out lighter and may fall a row or two aside).
int inkAlong(const QImage& page, const Rule& rule) {
    int inked = 0;
    for (int along = rule.from; along <= rule.to; ++along) {
        bool ink = false;
        for (int dx = -2; dx <= 2 && !ink; ++dx)
            for (int dy = -2; dy <= 2 && !ink; ++dy) {
                const int x = (rule.horizontal ? along : rule.at) + dx;
                const int y = (rule.horizontal ? rule.at : along) + dy;
                ink = page.valid(x, y) && qGray(page.pixel(x, y)) < 235;
            }
        inked += ink;
    }
    return inked;
}

// A letter LibreOffice prints with a ruled table and a line with an emoji (which it
// sets in a fallback face after the rest of the line), through Word and back to
// LibreOffice's print: every rule of the table is still drawn along its whole
// length, and the words of the emoji's line stay where the letter had them.
TEST(ToDocxLibreOfficeTest, TableRulesAndAnEmojiStayAsTheLetterDrawsThem) {
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QString html = dir.filePath(QStringLiteral("carta.html"));
    QFile file(html);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(QStringLiteral(
                   "<html><body><p>Estimado cliente, le enviamos el resumen \U0001F600 de su cuenta.</p>"
                   "<table border=\"1\" cellspacing=\"0\" cellpadding=\"4\" style=\"border-collapse:collapse\">"
                   "<tr><td>Cliente</td><td>Ciudad</td><td>Saldo</td></tr>"
                   "<tr><td>Ana</td><td>Madrid</td><td>120.50</td></tr>"
                   "<tr><td>Luis</td><td>Lisboa</td><td>99.00</td></tr></table>"
                   "<p>Atentamente, la oficina.</p></body></html>")
                   .toUtf8());
    file.close();
    const QString source = dir.filePath(QStringLiteral("source"));
    printWithLibreOffice(dir, {html}, source, {QStringLiteral("--infilter=HTML (StarWriter)")});
    const QString pdf = source + QStringLiteral("/carta.pdf");
    const QString docx = dir.filePath(QStringLiteral("carta.docx"));
    const auto run = runAppProbe({QStringLiteral("to-docx"), pdf, docx});
    ASSERT_EQ(run.exitCode, 0) << run.errors.toStdString();
    const QString out = dir.filePath(QStringLiteral("printed"));
    printWithLibreOffice(dir, {docx}, out);
    const QString printed = out + QStringLiteral("/carta.pdf");

    const QImage sourcePage = renderGreyPage(pdf, dir.filePath(QStringLiteral("source-page")));
    const QImage printedPage = renderGreyPage(printed, dir.filePath(QStringLiteral("printed-page")));
    ASSERT_EQ(printedPage.size(), sourcePage.size());
    const std::vector<Rule> rules = rulesOf(sourcePage);
    // Four rules across the table and four down it, each drawn as a row or two.
    ASSERT_GE(rules.size(), 8u);
    for (const Rule& rule : rules) {
        const int length = rule.to - rule.from + 1;
        EXPECT_GE(inkAlong(printedPage, rule) * 10, length * 9)
            << (rule.horizontal ? "row " : "column ") << rule.at << " from " << rule.from << " to " << rule.to
            << ": " << inkAlong(printedPage, rule) << " of " << length << " pixels drawn";
    }

    // The emoji's line: each word at its place in the letter.
    const auto emojiLine = [](const QString& file) {
        for (const auto& line : pdfLines(file, 1))
            for (const PlacedWord& word : line)
                if (word.text == QLatin1String("resumen")) return line;
        return std::vector<PlacedWord>();
    };
    const std::vector<PlacedWord> sourceLine = emojiLine(pdf);
    std::vector<PlacedWord> printedWords;
    for (const auto& line : pdfLines(printed, 1)) printedWords.insert(printedWords.end(), line.begin(), line.end());
    ASSERT_GE(sourceLine.size(), 9u);
    for (const PlacedWord& word : sourceLine) {
        const auto same = std::find_if(printedWords.begin(), printedWords.end(), [&](const PlacedWord& other) {
            return other.text == word.text && std::abs(other.top - word.top) < 3;
        });
        ASSERT_NE(same, printedWords.end()) << word.text.toStdString();
        EXPECT_NEAR(same->left, word.left, 2.0) << word.text.toStdString();
    }
}

// Page 1 of a PDF in colour at `scale` pixels a point.
QImage renderColourPage(const QString& file, const QString& prefix, int scale) {
    const auto run = runProgram(QStringLiteral("pdftoppm"),
                                {QStringLiteral("-r"), QString::number(72 * scale), QStringLiteral("-f"),
                                 QStringLiteral("1"), QStringLiteral("-l"), QStringLiteral("1"),
                                 QStringLiteral("-singlefile"), QStringLiteral("-png"), file, prefix});
    EXPECT_EQ(run.exitCode, 0);
    return QImage(prefix + QStringLiteral(".png")).convertToFormat(QImage::Format_RGB32);
}

int colourDistance(QRgb a, QRgb b) {
    return std::max({std::abs(qRed(a) - qRed(b)), std::abs(qGreen(a) - qGreen(b)), std::abs(qBlue(a) - qBlue(b))});
}

// The colour of a word's letters: of the pixels inside its box, the one furthest
// from the commonest one (the band or cell behind the letters), so the letters'
// softened edges do not count. Only the rows of the small letters' middle, a point
// in from either end: the box may reach past a band into the paper.
QRgb inkOf(const QImage& page, const PlacedWord& word, int scale) {
    std::map<QRgb, int> uses;
    std::vector<QRgb> pixels;
    const double height = word.bottom - word.top;
    for (int y = static_cast<int>((word.top + 0.4 * height) * scale);
         y <= static_cast<int>((word.top + 0.65 * height) * scale); ++y)
        for (int x = static_cast<int>((word.left + 1) * scale); x <= static_cast<int>((word.right - 1) * scale); ++x)
            if (page.valid(x, y)) {
                pixels.push_back(page.pixel(x, y) | 0xFF000000u);
                ++uses[pixels.back()];
            }
    if (pixels.empty()) return 0;
    const QRgb behind =
        std::max_element(uses.begin(), uses.end(), [](const auto& a, const auto& b) { return a.second < b.second; })->first;
    return *std::max_element(pixels.begin(), pixels.end(), [&](QRgb a, QRgb b) {
        return colourDistance(a, behind) < colourDistance(b, behind);
    });
}

std::string colourName(QRgb colour) { return QColor(colour).name().toStdString(); }

// White words on a dark band, red and blue words in a shaded cell and in a ruled
// cell: lines LibreOffice reads as text boxes over the page's picture. In its print
// of the Word file every word is drawn in the colour the letter drew it in.
TEST(ToDocxLibreOfficeTest, WordsOverBandsAndInCellsKeepTheirColours) {
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QString html = dir.filePath(QStringLiteral("colores.html"));
    QFile file(html);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(QStringLiteral(
                   "<html><body><p style=\"background:#204080;color:#ffffff\">Blanco sobre azul</p>"
                   "<p>Texto normal del informe.</p>"
                   "<table border=\"1\" cellspacing=\"0\" cellpadding=\"4\" style=\"border-collapse:collapse\">"
                   "<tr><td style=\"background:#ffffd0\"><span style=\"color:#cc0000\">Rojo</span> "
                   "<span style=\"color:#0000cc\">Azul</span></td>"
                   "<td><span style=\"color:#cc0000\">Carmín</span> <span style=\"color:#0000cc\">Marino</span></td>"
                   "</tr></table><p>Fin.</p></body></html>")
                   .toUtf8());
    file.close();
    const QString source = dir.filePath(QStringLiteral("source"));
    printWithLibreOffice(dir, {html}, source, {QStringLiteral("--infilter=HTML (StarWriter)")});
    const QString pdf = source + QStringLiteral("/colores.pdf");
    const QString docx = dir.filePath(QStringLiteral("colores.docx"));
    const auto run = runAppProbe({QStringLiteral("to-docx"), pdf, docx});
    ASSERT_EQ(run.exitCode, 0) << run.errors.toStdString();
    const QString out = dir.filePath(QStringLiteral("printed"));
    printWithLibreOffice(dir, {docx}, out);
    const QString printed = out + QStringLiteral("/colores.pdf");

    constexpr int kScale = 2;
    const QImage sourcePage = renderColourPage(pdf, dir.filePath(QStringLiteral("source-page")), kScale);
    const QImage printedPage = renderColourPage(printed, dir.filePath(QStringLiteral("printed-page")), kScale);
    ASSERT_EQ(printedPage.size(), sourcePage.size());
    std::vector<PlacedWord> sourceWords, printedWords;
    for (const auto& line : pdfLines(pdf, 1)) sourceWords.insert(sourceWords.end(), line.begin(), line.end());
    for (const auto& line : pdfLines(printed, 1)) printedWords.insert(printedWords.end(), line.begin(), line.end());
    struct Expected {
        const char* word;
        QRgb colour;
    };
    // The letter's own colours, and a black word on paper besides.
    const Expected expected[] = {{"Blanco", 0xFFFFFFFF}, {"sobre", 0xFFFFFFFF}, {"azul", 0xFFFFFFFF},
                                 {"Rojo", 0xFFCC0000},   {"Azul", 0xFF0000CC},  {"Carmín", 0xFFCC0000},
                                 {"Marino", 0xFF0000CC}, {"Texto", 0xFF000000}};
    for (const Expected& e : expected) {
        const QString text = QString::fromUtf8(e.word);
        const auto inSource = std::find_if(sourceWords.begin(), sourceWords.end(),
                                           [&](const PlacedWord& word) { return word.text == text; });
        ASSERT_NE(inSource, sourceWords.end()) << e.word;
        const QRgb sourceInk = inkOf(sourcePage, *inSource, kScale);
        ASSERT_LE(colourDistance(sourceInk, e.colour), 40) << e.word << ": " << colourName(sourceInk);
        const auto inPrint = std::find_if(printedWords.begin(), printedWords.end(), [&](const PlacedWord& word) {
            return word.text == text && std::abs(word.top - inSource->top) < 3 && std::abs(word.left - inSource->left) < 3;
        });
        ASSERT_NE(inPrint, printedWords.end()) << e.word;
        const QRgb printedInk = inkOf(printedPage, *inPrint, kScale);
        EXPECT_LE(colourDistance(printedInk, sourceInk), 48)
            << e.word << ": " << colourName(printedInk) << " where the letter has " << colourName(sourceInk);
    }
}

// A one-page PDF drawing `content` in "Listado", a monospaced TrueType face LibreOffice
// does not have (known only by its FixedPitch flag), every glyph `width` thousandths
// of an em wide.
std::string listingPdf(const std::string& content, int width) {
    std::string widths;
    for (int c = 32; c <= 126; ++c) widths += std::to_string(width) + " ";
    const std::vector<std::string> objects = {
        "<< /Type /Catalog /Pages 2 0 R >>",
        "<< /Type /Pages /Kids [3 0 R] /Count 1 >>",
        "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] /Resources << /Font << /F1 5 0 R >> >> /Contents 4 0 R "
        ">>",
        "<< /Length " + std::to_string(content.size()) + " >>\nstream\n" + content + "\nendstream",
        "<< /Type /Font /Subtype /TrueType /BaseFont /Listado /FirstChar 32 /LastChar 126 /Widths [" + widths +
            "] /Encoding /WinAnsiEncoding /FontDescriptor 6 0 R >>",
        "<< /Type /FontDescriptor /FontName /Listado /Flags 33 /FontBBox [0 -200 " + std::to_string(width) +
            " 800] /ItalicAngle 0 /Ascent 800 /Descent -200 /CapHeight 700 /StemV 80 >>",
    };
    std::string text = "%PDF-1.4\n";
    std::vector<std::size_t> offsets;
    for (std::size_t i = 0; i < objects.size(); ++i) {
        offsets.push_back(text.size());
        text += std::to_string(i + 1) + " 0 obj\n" + objects[i] + "\nendobj\n";
    }
    const std::size_t xref = text.size();
    text += "xref\n0 " + std::to_string(objects.size() + 1) + "\n0000000000 65535 f \n";
    for (std::size_t offset : offsets) {
        char entry[32];
        std::snprintf(entry, sizeof entry, "%010zu 00000 n \n", offset);
        text += entry;
    }
    text += "trailer\n<< /Size " + std::to_string(objects.size() + 1) + " /Root 1 0 R >>\nstartxref\n" +
            std::to_string(xref) + "\n%%EOF\n";
    return text;
}

// A listing in a monospaced face LibreOffice does not have (known only by its
// FixedPitch flag) keeps its columns: the second column's words start at one x
// in LibreOffice's print as they do in the PDF.
TEST(ToDocxLibreOfficeTest, AListingInAMonospacedFaceKeepsItsColumns) {
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const char* const lines[] = {"int    count = 10;", "double ratio = 0.5;", "char   mark  = 'x';",
                                 "long   total = 1000;"};
    std::string content = "BT /F1 10 Tf 12 TL 72 700 Td ";
    for (const char* line : lines) content += std::string("(") + line + ") Tj T* ";
    content += "ET";
    const std::string text = listingPdf(content, 600);
    const QString pdf = dir.filePath(QStringLiteral("listado.pdf"));
    QFile file(pdf);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(text.data(), static_cast<qint64>(text.size()));
    file.close();
    const QString docx = dir.filePath(QStringLiteral("listado.docx"));
    const auto run = runAppProbe({QStringLiteral("to-docx"), pdf, docx});
    ASSERT_EQ(run.exitCode, 0) << run.errors.toStdString();
    const QString out = dir.filePath(QStringLiteral("printed"));
    printWithLibreOffice(dir, {docx}, out);
    // The printed words by their line on the page (pdftotext may cut a line at a
    // wide gap), each line left to right.
    std::map<long, std::vector<PlacedWord>> byLine;
    QStringList seen;
    for (const auto& line : pdfLines(out + QStringLiteral("/listado.pdf"), 1))
        for (const PlacedWord& word : line) {
            seen << word.text;
            byLine[std::lround(word.top)].push_back(word);
        }
    std::vector<double> second;
    for (auto& [top, words] : byLine) {
        std::sort(words.begin(), words.end(), [](const PlacedWord& a, const PlacedWord& b) { return a.left < b.left; });
        if (words.size() >= 2) second.push_back(words[1].left);
    }
    ASSERT_EQ(second.size(), std::size(lines)) << seen.join(QLatin1Char(' ')).toStdString();
    const auto [least, most] = std::minmax_element(second.begin(), second.end());
    EXPECT_LT(*most - *least, 1.0) << seen.join(QLatin1Char(' ')).toStdString();
}

// A listing in monospaced faces narrower than Courier New (Inconsolata's 0.5 em,
// Consolas' 0.55 em) and as wide, with a comment column at its own x one letter
// after the longest statement: in LibreOffice's print no word runs into the next
// word of its line, so no letter is hidden.
TEST(ToDocxLibreOfficeTest, ListingsInNarrowMonospacedFacesKeepEveryLetterInSight) {
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const std::pair<const char*, const char*> lines[] = {
        {"call(\"round\", A)", "# round(10.5)"},
        {"call(f, quote(A))", "# quoted"},
        {"g <- list(f, x)", "# a list"},
    };
    const int widths[] = {500, 550, 600};
    QStringList written;
    for (int width : widths) {
        const double letter = width / 100.0;
        const double comment = 72 + 18 * letter;
        std::string content = "BT /F1 10 Tf ";
        double y = 700;
        for (const auto& [code, note] : lines) {
            content += "1 0 0 1 72 " + std::to_string(y) + " Tm (" + code + ") Tj 1 0 0 1 " + std::to_string(comment) +
                       " " + std::to_string(y) + " Tm (" + note + ") Tj ";
            y -= 12;
        }
        content += "ET";
        const QString name = QStringLiteral("listado%1").arg(width);
        const QString pdf = dir.filePath(name + QStringLiteral(".pdf"));
        const std::string text = listingPdf(content, width);
        QFile file(pdf);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(text.data(), static_cast<qint64>(text.size()));
        file.close();
        const QString docx = dir.filePath(name + QStringLiteral(".docx"));
        const auto run = runAppProbe({QStringLiteral("to-docx"), pdf, docx});
        ASSERT_EQ(run.exitCode, 0) << run.errors.toStdString();
        written << docx;
    }
    const QString out = dir.filePath(QStringLiteral("printed"));
    printWithLibreOffice(dir, written, out);
    for (int width : widths) {
        const QString name = QStringLiteral("listado%1").arg(width);
        const QString printed = out + QLatin1Char('/') + name + QStringLiteral(".pdf");
        std::map<long, std::vector<PlacedWord>> byLine;
        QStringList seen;
        for (const auto& line : pdfLines(printed, 1))
            for (const PlacedWord& word : line) {
                seen << word.text;
                byLine[std::lround(word.top)].push_back(word);
            }
        ASSERT_EQ(byLine.size(), std::size(lines)) << width << ": " << seen.join(QLatin1Char(' ')).toStdString();
        for (auto& [top, words] : byLine) {
            std::sort(words.begin(), words.end(),
                      [](const PlacedWord& a, const PlacedWord& b) { return a.left < b.left; });
            for (std::size_t i = 1; i < words.size(); ++i)
                EXPECT_LE(words[i - 1].right, words[i].left + 0.2)
                    << width << ": \"" << words[i - 1].text.toStdString() << "\" ends at " << words[i - 1].right
                    << ", \"" << words[i].text.toStdString() << "\" starts at " << words[i].left;
        }
        EXPECT_EQ(wordsInOrder(readWords(dir.filePath(name + QStringLiteral(".pdf"))), seen),
                  readWords(dir.filePath(name + QStringLiteral(".pdf"))).size())
            << width << ": " << seen.join(QLatin1Char(' ')).toStdString();
    }
}

TEST(ToDocxLibreOfficeTest, DensePagesOfManualsComeBackLineByLine) {
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    struct Manual {
        const char* name;
        const char* source;
        const char* pages;
        int pageCount;
    };
    const Manual manuals[] = {
        {"r-faq", "/usr/share/R/doc/manual/R-FAQ.pdf", "20-22", 3},
        {"color-management", "/usr/share/doc/ghostscript/GS9_Color_Management.pdf", "5-6", 2},
        {"liboctave", "/usr/share/doc/octave/liboctave.pdf", "30-31", 2},
        {"libtasn1", "/usr/share/doc/libtasn1-doc/libtasn1.pdf", "20-21", 2},
        {"refcard", "/usr/share/doc/octave/refcard-a4.pdf", "1", 1},
        // Examples in Inconsolata, a monospaced face half an em wide.
        {"refman", "/usr/share/R/doc/manual/refman.pdf", "100-103", 4},
    };
    QStringList written;
    for (const Manual& m : manuals) {
        const QString pdf = dir.filePath(QLatin1String(m.name) + QStringLiteral(".pdf"));
        ASSERT_EQ(runProgram(QStringLiteral("qpdf"),
                             {QStringLiteral("--empty"), QStringLiteral("--pages"), QString::fromLatin1(m.source),
                              QString::fromLatin1(m.pages), QStringLiteral("--"), pdf})
                      .exitCode,
                  0)
            << m.source;
        const QString docx = dir.filePath(QLatin1String(m.name) + QStringLiteral(".docx"));
        const auto run = runAppProbe({QStringLiteral("to-docx"), pdf, docx});
        ASSERT_EQ(run.exitCode, 0) << m.source << ": " << run.errors.toStdString();
        written << docx;
    }
    const QString out = dir.filePath(QStringLiteral("printed"));
    QStringList arguments{QStringLiteral("-env:UserInstallation=file://") + dir.filePath(QStringLiteral("profile")),
                          QStringLiteral("--headless"),
                          QStringLiteral("--convert-to"),
                          QStringLiteral("pdf"),
                          QStringLiteral("--outdir"),
                          out};
    arguments << written;
    const auto office =
        runProgram(QStringLiteral("soffice"), arguments, QProcessEnvironment::systemEnvironment(), {}, 240000);
    ASSERT_EQ(office.exitCode, 0) << office.errors.toStdString();

    for (const Manual& m : manuals) {
        const QString source = dir.filePath(QLatin1String(m.name) + QStringLiteral(".pdf"));
        const QString printed = out + QLatin1Char('/') + QLatin1String(m.name) + QStringLiteral(".pdf");
        ASSERT_EQ(pageCount(printed), m.pageCount) << m.name;
        qsizetype words = 0, inOrder = 0, lines = 0, whole = 0;
        QStringList broken;
        for (int page = 1; page <= m.pageCount; ++page) {
            std::vector<PlacedWord> printedWords;
            for (const auto& line : pdfLines(printed, page))
                printedWords.insert(printedWords.end(), line.begin(), line.end());
            for (const auto& line : pdfLines(source, page)) {
                double top = line.front().top, bottom = line.front().bottom;
                QStringList sourceWords;
                for (const PlacedWord& word : line) {
                    top = std::min(top, word.top);
                    bottom = std::max(bottom, word.bottom);
                    sourceWords << word.text;
                }
                // The printed words whose middle lies within half a line of the
                // source line's band, left to right (other columns' words on the
                // same height come along; they cannot make a line match).
                const double slack = (bottom - top) / 2;
                std::vector<PlacedWord> band;
                for (const PlacedWord& word : printedWords) {
                    const double middle = (word.top + word.bottom) / 2;
                    if (middle >= top - slack && middle <= bottom + slack) band.push_back(word);
                }
                std::sort(band.begin(), band.end(),
                          [](const PlacedWord& a, const PlacedWord& b) { return a.left < b.left; });
                QStringList bandWords;
                for (const PlacedWord& word : band) bandWords << word.text;
                const qsizetype found = wordsInOrder(sourceWords, bandWords);
                words += sourceWords.size();
                inOrder += found;
                ++lines;
                if (found == sourceWords.size()) {
                    ++whole;
                } else {
                    broken << QStringLiteral("page %1: \"%2\" printed as \"%3\"")
                                  .arg(page)
                                  .arg(sourceWords.join(QLatin1Char(' ')), bandWords.join(QLatin1Char(' ')));
                }
            }
        }
        // A line in a typewriter face whose substitute is wider than the PDF's may
        // run into the next word of its line; nothing else may go wrong.
        ASSERT_GT(lines, 20 * m.pageCount) << m.name;
        EXPECT_GE(inOrder * 1000, words * 995) << m.name << ": " << inOrder << " of " << words << " words\n"
                                               << broken.join(QLatin1Char('\n')).toStdString();
        EXPECT_GE(whole * 100, lines * 98) << m.name << ": " << whole << " of " << lines << " lines\n"
                                           << broken.join(QLatin1Char('\n')).toStdString();
    }
}

}  // namespace
}  // namespace quorvel
