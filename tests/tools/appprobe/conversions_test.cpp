// The conversions end to end through appprobe, checked by other programs: page
// images against pdftoppm's, PDFs made from images rendered by pdftoppm, and the
// Office round trips through a real LibreOffice (which writes the table PDF and the
// DOCX we start from, and reads back the workbook we write).

#include <gtest/gtest.h>
#include <QDir>
#include <QFile>
#include <QImage>
#include <QProcess>
#include <QRegularExpression>
#include <QTemporaryDir>

#include "app/l10n/app_strings.h"
#include "appprobe_runner.h"
#include "tests/pdf_objects/test_pdf.h"

namespace quorvel::testing {
namespace {

using namespace Qt::Literals::StringLiterals;

// The helpers below are this file's own: the application tests' PDF fixtures share
// a type name with the page-text fixtures of this test program.

// Twelve letter pages, each with a line of text and a coloured block.
pdf::Bytes twelvePages() {
    std::vector<testpdf::Object> objects;
    std::string kids;
    for (int i = 0; i < 12; ++i) kids += std::to_string(10 + 2 * i) + " 0 R ";
    objects.push_back({1, "<< /Type /Catalog /Pages 2 0 R >>"});
    objects.push_back({2, "<< /Type /Pages /Kids [" + kids + "] /Count 12 >>"});
    objects.push_back({3, "<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica /Encoding /WinAnsiEncoding >>"});
    for (int i = 0; i < 12; ++i) {
        const int page = 10 + 2 * i;
        objects.push_back(
            {page,
             "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] /Resources << /Font << /F1 3 0 R >> >> "
             "/Contents " +
                 std::to_string(page + 1) + " 0 R >>"});
        objects.push_back({page + 1, testpdf::stream("", "0.2 0.5 0.8 rg 72 " + std::to_string(400 - 20 * i) +
                                                             " 200 120 re f BT /F1 24 Tf 72 700 Td (Page " +
                                                             std::to_string(i + 1) + ") Tj ET")});
    }
    return testpdf::bytes(testpdf::classic(objects, "/Root 1 0 R").text);
}

QString writeFixture(const QString& path, const pdf::Bytes& bytes) {
    QFile file(path);
    EXPECT_TRUE(file.open(QIODevice::WriteOnly)) << path.toStdString();
    file.write(reinterpret_cast<const char*>(bytes.data()), static_cast<qint64>(bytes.size()));
    return path;
}

// Runs a tool to its end; its standard output, or a failure of the test.
QString toolOutput(const QString& program, const QStringList& arguments) {
    const ProgramRun run = runProgram(program, arguments);
    EXPECT_EQ(run.exitCode, 0) << program.toStdString() << ": " << run.errors.toStdString();
    return run.output;
}

// The text of each page as pdftotext reads it, trimmed.
QStringList pageTexts(const QString& path) {
    QStringList pages = toolOutput(u"pdftotext"_qs, {u"-q"_qs, path, u"-"_qs}).split(QLatin1Char('\f'));
    if (!pages.isEmpty() && pages.last().trimmed().isEmpty()) pages.removeLast();
    for (QString& page : pages) page = page.trimmed();
    return pages;
}

QStringList entriesOf(const QString& directory) {
    return QDir(directory).entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot);
}

// Runs LibreOffice headless with a profile of the test's own.
void libreOffice(const QTemporaryDir& dir, const QStringList& arguments) {
    const QStringList all = QStringList{u"-env:UserInstallation=file://"_qs + dir.filePath(u"lo-profile"_qs),
                                        u"--headless"_qs, u"--norestore"_qs, u"--nolockcheck"_qs} +
                            arguments;
    const ProgramRun run = runProgram(u"soffice"_qs, all, QProcessEnvironment::systemEnvironment(), {}, 300000);
    ASSERT_EQ(run.exitCode, 0) << run.errors.toStdString();
}

// Share of pixels whose channels differ by more than 64 (edge smoothing differs
// between renderers; a wrong drawing differs far more).
double differingShare(const QImage& a, const QImage& b) {
    const QImage x = a.convertToFormat(QImage::Format_RGB888);
    const QImage y = b.convertToFormat(QImage::Format_RGB888);
    qint64 differing = 0;
    for (int row = 0; row < x.height(); ++row)
        for (int col = 0; col < x.width(); ++col) {
            const QColor p = x.pixelColor(col, row);
            const QColor q = y.pixelColor(col, row);
            if (std::abs(p.red() - q.red()) > 64 || std::abs(p.green() - q.green()) > 64 ||
                std::abs(p.blue() - q.blue()) > 64)
                ++differing;
        }
    return double(differing) / double(x.width() * x.height());
}

void unzip(const QString& zip, const QString& folder) {
    const ProgramRun run = runProgram(
        u"python3"_qs,
        {u"-c"_qs, u"import sys, zipfile; zipfile.ZipFile(sys.argv[1]).extractall(sys.argv[2])"_qs, zip, folder});
    ASSERT_EQ(run.exitCode, 0) << run.errors.toStdString();
}

TEST(ConversionCommands, PageImagesMatchPdftoppm) {
    QTemporaryDir dir;
    const QString source = writeFixture(dir.filePath(u"doce.pdf"_qs), twelvePages());
    const QString zip = dir.filePath(u"doce.zip"_qs);
    const ProgramRun run = runAppProbe({u"to-images"_qs, source, zip, u"--format"_qs, u"png"_qs});
    ASSERT_EQ(run.exitCode, 0) << run.errors.toStdString();
    EXPECT_TRUE(run.output.contains(u"file: "_qs + zip));
    unzip(zip, dir.filePath(u"ours"_qs));
    QStringList expected;
    for (int i = 1; i <= 12; ++i) expected << u"pagina-%1.png"_qs.arg(i, 3, 10, QLatin1Char('0'));
    EXPECT_EQ(entriesOf(dir.filePath(u"ours"_qs)), expected);

    QDir().mkpath(dir.filePath(u"theirs"_qs));
    toolOutput(u"pdftoppm"_qs, {u"-r"_qs, u"144"_qs, u"-png"_qs, source, dir.filePath(u"theirs/p"_qs)});
    for (int i = 1; i <= 12; ++i) {
        const QImage ours(dir.filePath(u"ours/pagina-%1.png"_qs.arg(i, 3, 10, QLatin1Char('0'))));
        const QImage theirs(dir.filePath(u"theirs/p-%1.png"_qs.arg(i, 2, 10, QLatin1Char('0'))));
        ASSERT_FALSE(ours.isNull());
        ASSERT_EQ(ours.size(), theirs.size()) << i;
        EXPECT_LT(differingShare(ours, theirs), 0.002) << i;
    }
}

TEST(ConversionCommands, PdfFromImagesRendersLikeTheImages) {
    QTemporaryDir dir;
    auto convert = [&](const QStringList& arguments) {
        const ProgramRun run = runProgram(u"/usr/bin/convert"_qs, arguments);
        ASSERT_EQ(run.exitCode, 0) << run.errors.toStdString();
    };
    const QString jpeg = dir.filePath(u"foto.jpg"_qs);
    const QString png = dir.filePath(u"dibujo.png"_qs);
    const QString tiff = dir.filePath(u"tres.tif"_qs);
    convert({u"-size"_qs, u"300x200"_qs, u"gradient:red-blue"_qs, u"-quality"_qs, u"95"_qs, jpeg});
    convert({u"-size"_qs, u"150x120"_qs, u"xc:white"_qs, u"-fill"_qs, u"green"_qs, u"-draw"_qs,
             u"rectangle 10,10 80,60"_qs, png});
    convert({u"-size"_qs, u"90x60"_qs, u"xc:yellow"_qs, u"-size"_qs, u"60x90"_qs, u"xc:cyan"_qs, u"-size"_qs,
             u"75x75"_qs, u"xc:magenta"_qs, tiff});
    const QString pdf = dir.filePath(u"imagenes.pdf"_qs);
    const ProgramRun run = runAppProbe({u"images-to-pdf"_qs, pdf, jpeg, png, tiff});
    ASSERT_EQ(run.exitCode, 0) << run.errors.toStdString();

    // Pages of w·72/150 points, drawn at 150 dpi as big as the images.
    const QString info = toolOutput(u"pdfinfo"_qs, {u"-f"_qs, u"1"_qs, u"-l"_qs, u"5"_qs, pdf});
    EXPECT_TRUE(info.contains(u"Pages:           5"_qs)) << info.toStdString();
    EXPECT_TRUE(info.contains(u"Page    1 size:  144 x 96 pts"_qs)) << info.toStdString();
    EXPECT_TRUE(info.contains(u"Page    2 size:  72 x 57.6 pts"_qs)) << info.toStdString();
    EXPECT_TRUE(info.contains(u"Page    4 size:  28.8 x 43.2 pts"_qs)) << info.toStdString();
    toolOutput(u"pdftoppm"_qs, {u"-r"_qs, u"150"_qs, u"-png"_qs, pdf, dir.filePath(u"p"_qs)});
    auto filled = [](int width, int height, Qt::GlobalColor color) {
        QImage image(width, height, QImage::Format_RGB888);
        image.fill(color);
        return image;
    };
    const QImage sources[] = {QImage(jpeg), QImage(png), filled(90, 60, Qt::yellow), filled(60, 90, Qt::cyan),
                              filled(75, 75, Qt::magenta)};
    for (int i = 0; i < 5; ++i) {
        const QImage page(dir.filePath(u"p-%1.png"_qs.arg(i + 1)));
        ASSERT_EQ(page.size(), sources[i].size()) << i;
        EXPECT_LT(differingShare(page, sources[i]), 0.01) << i;
    }
}

// A spreadsheet with known cells, laid out as Calc prints it: every cell aligned
// left in columns 1.4 inches wide.
const char kSpreadsheet[] = R"(<?xml version="1.0" encoding="UTF-8"?>
<office:document xmlns:office="urn:oasis:names:tc:opendocument:xmlns:office:1.0"
 xmlns:style="urn:oasis:names:tc:opendocument:xmlns:style:1.0" xmlns:text="urn:oasis:names:tc:opendocument:xmlns:text:1.0"
 xmlns:table="urn:oasis:names:tc:opendocument:xmlns:table:1.0" xmlns:fo="urn:oasis:names:tc:opendocument:xmlns:xsl-fo-compatible:1.0"
 office:version="1.2" office:mimetype="application/vnd.oasis.opendocument.spreadsheet">
<office:automatic-styles>
 <style:style style:name="co1" style:family="table-column"><style:table-column-properties style:column-width="1.4in"/></style:style>
 <style:style style:name="ce1" style:family="table-cell"><style:table-cell-properties style:text-align-source="fix"/><style:paragraph-properties fo:text-align="start"/></style:style>
</office:automatic-styles>
<office:body><office:spreadsheet><table:table table:name="Datos">
<table:table-column table:style-name="co1" table:number-columns-repeated="4" table:default-cell-style-name="ce1"/>
%ROWS%
</table:table></office:spreadsheet></office:body></office:document>
)";

const std::vector<std::vector<QString>> kCells = {
    {u"Producto"_qs, u"Código"_qs, u"Cantidad"_qs, u"Precio"_qs},
    {u"Tornillo"_qs, u"A-100"_qs, u"12"_qs, u"2.5"_qs},
    {u"Tuerca M6"_qs, u"B-7"_qs, u"150"_qs, u"0.75"_qs},
    {u"Arandela"_qs, u"C-33"_qs, u"-4"_qs, u"19.99"_qs},
    {u"Clavo"_qs, u"D-1"_qs, u"1000"_qs, u"3"_qs},
};

TEST(ConversionCommands, TablePdfFromLibreOfficeRoundTripsThroughXlsx) {
    QTemporaryDir dir;
    QString rows;
    for (const auto& row : kCells) {
        rows += u"<table:table-row>"_qs;
        for (const QString& cell : row) {
            bool number = false;
            cell.toDouble(&number);
            rows +=
                number
                    ? u"<table:table-cell office:value-type=\"float\" office:value=\"%1\"><text:p>%1</text:p></table:table-cell>"_qs
                          .arg(cell)
                    : u"<table:table-cell office:value-type=\"string\"><text:p>%1</text:p></table:table-cell>"_qs.arg(
                          cell);
        }
        rows += u"</table:table-row>"_qs;
    }
    QFile sheet(dir.filePath(u"tabla.fods"_qs));
    ASSERT_TRUE(sheet.open(QIODevice::WriteOnly));
    sheet.write(QString::fromUtf8(kSpreadsheet).replace(u"%ROWS%"_qs, rows).toUtf8());
    sheet.close();
    libreOffice(dir, {u"--convert-to"_qs, u"pdf"_qs, u"--outdir"_qs, dir.path(), sheet.fileName()});

    const QString xlsx = dir.filePath(u"back/tabla.xlsx"_qs);
    const ProgramRun run = runAppProbe({u"to-xlsx"_qs, dir.filePath(u"tabla.pdf"_qs), xlsx});
    ASSERT_EQ(run.exitCode, 0) << run.errors.toStdString();
    EXPECT_TRUE(run.output.contains(u"table page 1 rows 5 columns 4"_qs)) << run.output.toStdString();

    // Comma-separated, quoted by '"', in UTF-8 (76), whatever the locale.
    libreOffice(dir, {u"--convert-to"_qs, u"csv:Text - txt - csv (StarCalc):44,34,76"_qs, u"--outdir"_qs,
                      dir.filePath(u"csv"_qs), xlsx});
    QFile csv(dir.filePath(u"csv/tabla.csv"_qs));
    ASSERT_TRUE(csv.open(QIODevice::ReadOnly));
    QStringList lines = QString::fromUtf8(csv.readAll()).split(u'\n', Qt::SkipEmptyParts);
    for (QString& line : lines) line = line.trimmed();
    QStringList expected;
    for (const auto& row : kCells) expected << QStringList(row.begin(), row.end()).join(u',');
    EXPECT_EQ(lines, expected);
}

// A spreadsheet of five columns as Calc makes it by default: no column widths, no
// alignment (text to the left, numbers to the right), no rules. Style "g" shows a
// number with thousands separators, style "w" wraps a text onto several lines.
const char kPlainSpreadsheet[] = R"(<?xml version="1.0" encoding="UTF-8"?>
<office:document xmlns:office="urn:oasis:names:tc:opendocument:xmlns:office:1.0"
 xmlns:style="urn:oasis:names:tc:opendocument:xmlns:style:1.0" xmlns:text="urn:oasis:names:tc:opendocument:xmlns:text:1.0"
 xmlns:table="urn:oasis:names:tc:opendocument:xmlns:table:1.0" xmlns:fo="urn:oasis:names:tc:opendocument:xmlns:xsl-fo-compatible:1.0"
 xmlns:number="urn:oasis:names:tc:opendocument:xmlns:datastyle:1.0"
 office:version="1.2" office:mimetype="application/vnd.oasis.opendocument.spreadsheet">
<office:automatic-styles>
 <number:number-style style:name="N0"><number:number number:decimal-places="0" number:min-integer-digits="1" number:grouping="true"/></number:number-style>
 <style:style style:name="g" style:family="table-cell" style:parent-style-name="Default" style:data-style-name="N0"/>
 <style:style style:name="w" style:family="table-cell" style:parent-style-name="Default"><style:table-cell-properties fo:wrap-option="wrap"/></style:style>
</office:automatic-styles>
<office:body><office:spreadsheet><table:table table:name="Resumen">
<table:table-column table:number-columns-repeated="5"/>
%ROWS%
</table:table></office:spreadsheet></office:body></office:document>
)";

// A plain bordered table made in LibreOffice Writer: columns so narrow that the
// header's labels nearly touch (closer than the gap that joins the words of a cell),
// every border drawn. Every cell comes back as it was, the header in the first row.
const char kBorderedTable[] = R"(<?xml version="1.0" encoding="UTF-8"?>
<office:document xmlns:office="urn:oasis:names:tc:opendocument:xmlns:office:1.0"
 xmlns:style="urn:oasis:names:tc:opendocument:xmlns:style:1.0" xmlns:text="urn:oasis:names:tc:opendocument:xmlns:text:1.0"
 xmlns:table="urn:oasis:names:tc:opendocument:xmlns:table:1.0" xmlns:fo="urn:oasis:names:tc:opendocument:xmlns:xsl-fo-compatible:1.0"
 office:version="1.2" office:mimetype="application/vnd.oasis.opendocument.text">
<office:automatic-styles>
 <style:style style:name="T" style:family="table"><style:table-properties style:width="2.4in" table:align="left"/></style:style>
 <style:style style:name="C" style:family="table-column"><style:table-column-properties style:column-width="0.6in"/></style:style>
 <style:style style:name="X" style:family="table-cell"><style:table-cell-properties fo:padding="0.02in" fo:border="0.5pt solid #000000"/></style:style>
 <style:style style:name="P" style:family="paragraph"><style:text-properties fo:font-size="11pt" style:font-name="Liberation Sans"/></style:style>
</office:automatic-styles>
<office:body><office:text><table:table table:name="Tabla" table:style-name="T">
<table:table-column table:style-name="C" table:number-columns-repeated="4"/>
%ROWS%
</table:table></office:text></office:body></office:document>
)";

TEST(ConversionCommands, BorderedTableFromWriterKeepsEveryCell) {
    QTemporaryDir dir;
    const std::vector<std::vector<QString>> cells = {
        {u"Producto"_qs, u"Cantidad"_qs, u"Precio"_qs, u"Importe"_qs},
        {u"Tornillo"_qs, u"12"_qs, u"2.5"_qs, u"30"_qs},
        {u"Tuerca"_qs, u"150"_qs, u"0.75"_qs, u"112.5"_qs},
        {u"Clavo"_qs, u"4"_qs, u"19.99"_qs, u"79.96"_qs},
    };
    QString rows;
    for (const auto& row : cells) {
        rows += u"<table:table-row>"_qs;
        for (const QString& cell : row)
            rows +=
                u"<table:table-cell table:style-name=\"X\"><text:p text:style-name=\"P\">%1</text:p></table:table-cell>"_qs
                    .arg(QString(cell).replace(u'.', u','));
        rows += u"</table:table-row>"_qs;
    }
    QFile document(dir.filePath(u"tabla.fodt"_qs));
    ASSERT_TRUE(document.open(QIODevice::WriteOnly));
    document.write(QString::fromUtf8(kBorderedTable).replace(u"%ROWS%"_qs, rows).toUtf8());
    document.close();
    libreOffice(dir, {u"--convert-to"_qs, u"pdf"_qs, u"--outdir"_qs, dir.path(), document.fileName()});

    const QString xlsx = dir.filePath(u"back/tabla.xlsx"_qs);
    const ProgramRun run = runAppProbe({u"to-xlsx"_qs, dir.filePath(u"tabla.pdf"_qs), xlsx});
    ASSERT_EQ(run.exitCode, 0) << run.errors.toStdString();
    EXPECT_TRUE(run.output.contains(u"table page 1 rows 4 columns 4"_qs)) << run.output.toStdString();
    libreOffice(dir, {u"--convert-to"_qs, u"csv:Text - txt - csv (StarCalc):44,34,76"_qs, u"--outdir"_qs,
                      dir.filePath(u"csv"_qs), xlsx});
    QFile csv(dir.filePath(u"csv/tabla.csv"_qs));
    ASSERT_TRUE(csv.open(QIODevice::ReadOnly));
    QStringList lines = QString::fromUtf8(csv.readAll()).split(u'\n', Qt::SkipEmptyParts);
    for (QString& line : lines) line = line.trimmed();
    QStringList expected;
    for (const auto& row : cells) expected << QStringList(row.begin(), row.end()).join(u',');
    EXPECT_EQ(lines, expected);
}

// A table without borders in a Writer document, between two paragraphs with no
// blank line around it: labels to the left, amounts to the right.
const char kTableBetweenParagraphs[] = R"(<?xml version="1.0" encoding="UTF-8"?>
<office:document xmlns:office="urn:oasis:names:tc:opendocument:xmlns:office:1.0"
 xmlns:style="urn:oasis:names:tc:opendocument:xmlns:style:1.0" xmlns:text="urn:oasis:names:tc:opendocument:xmlns:text:1.0"
 xmlns:table="urn:oasis:names:tc:opendocument:xmlns:table:1.0" xmlns:fo="urn:oasis:names:tc:opendocument:xmlns:xsl-fo-compatible:1.0"
 office:version="1.2" office:mimetype="application/vnd.oasis.opendocument.text">
<office:automatic-styles>
 <style:style style:name="T" style:family="table"><style:table-properties style:width="16cm" table:align="margins"/></style:style>
 <style:style style:name="C" style:family="table-cell"><style:table-cell-properties fo:padding="0.1cm" fo:border="none"/></style:style>
 <style:style style:name="R" style:family="paragraph"><style:paragraph-properties fo:text-align="end"/></style:style>
</office:automatic-styles>
<office:body><office:text>
<text:p>El siguiente cuadro resume los gastos por categoría y mes. Los importes están expresados en pesos y se redondearon al entero más cercano para facilitar la lectura del informe.</text:p>
<table:table table:name="Tabla1" table:style-name="T">
<table:table-column table:number-columns-repeated="%COLUMNS%"/>
%ROWS%
</table:table>
<text:p>Como se observa, los gastos de alquiler se mantuvieron estables mientras que los de transporte crecieron de manera sostenida durante todo el período analizado.</text:p>
</office:text></office:body></office:document>
)";

// A cell as LibreOffice writes it to CSV: quoted when it holds the separator.
QString csvField(const QString& cell) {
    return cell.contains(u',') ? u'"' + cell + u'"' : cell;
}

// The lines of a CSV file LibreOffice wrote, a line a row: a line break inside a
// cell is a blank, and a cell is quoted only when it holds the separator.
QStringList csvRows(const QString& text) {
    QStringList rows;
    QStringList fields;
    QString field;
    bool quoted = false;
    const auto endField = [&] {
        fields << csvField(field.trimmed());
        field.clear();
    };
    for (qsizetype i = 0; i < text.size(); ++i) {
        const QChar c = text[i];
        if (quoted) {
            if (c == u'"' && i + 1 < text.size() && text[i + 1] == u'"') {
                field += c;
                ++i;
            } else if (c == u'"') {
                quoted = false;
            } else {
                field += c == u'\n' ? QChar(u' ') : c;
            }
        } else if (c == u'"') {
            quoted = true;
        } else if (c == u',') {
            endField();
        } else if (c == u'\n') {
            endField();
            rows << fields.join(u',');
            fields.clear();
        } else if (c != u'\r') {
            field += c;
        }
    }
    if (!field.isEmpty() || !fields.isEmpty()) {
        endField();
        rows << fields.join(u',');
    }
    return rows;
}

// Tables printed by LibreOffice Calc as it prints a sheet by default, without
// rules: numbers aligned right under labels aligned left, columns no wider than
// their text, a title and headers merged over several columns. Every cell of the
// sheet comes back in its row and column of the workbook, read back by
// LibreOffice, and nothing is said to be left out.
TEST(ConversionCommands, TablesPrintedWithoutRulesKeepEveryCellInItsRowAndColumn) {
    QTemporaryDir dir;
    using Sheet = std::vector<std::vector<QString>>;
    struct Case {
        QString name;
        QString format;  // "csv", "fods" or "fodt"
        Sheet cells;     // as the workbook gives them back, row by row
    };
    const std::vector<Case> cases = {
        {u"clientes"_qs,
         u"csv"_qs,
         {{u"Cliente"_qs, u"Ciudad"_qs, u"Saldo"_qs, u"Alta"_qs},
          {u"Ana Pérez"_qs, u"Madrid"_qs, u"1234567.89"_qs, u"2024-01-15"_qs},
          {u"Luis Gómez"_qs, u"Lisboa"_qs, u"-250.5"_qs, u"2023-11-02"_qs},
          {u"María Souza"_qs, u"Porto"_qs, u"42"_qs, u"2022-06-30"_qs}}},
        {u"plano"_qs,
         u"csv"_qs,
         {{u"Zona"_qs, u"Ene"_qs, u"Feb"_qs, u"Mar"_qs, u"Abr"_qs},
          {u"Norte"_qs, u"1200"_qs, u"340"_qs, u"5"_qs, u"78912"_qs},
          {u"Sur"_qs, u"7"_qs, u"45678"_qs, u"123"_qs, u"9"_qs},
          {u"Este"_qs, u"88"_qs, u"1"_qs, u"99999"_qs, u"456"_qs},
          {u"Oeste"_qs, u"31415"_qs, u"2718"_qs, u"16"_qs, u"3"_qs}}},
        // Two columns, the label of the second as close to the first as a space.
        {u"dos"_qs,
         u"csv"_qs,
         {{u"Concepto"_qs, u"Importe"_qs},
          {u"Alquiler"_qs, u"1200"_qs},
          {u"Luz"_qs, u"85.5"_qs},
          {u"Agua"_qs, u"32"_qs}}},
        // A title over the five columns and two labels over two each, merged cells.
        {u"resumen"_qs,
         u"fods"_qs,
         {{u"Resumen anual 2024"_qs, u""_qs, u""_qs, u""_qs, u""_qs},
          {u""_qs, u"Primer semestre"_qs, u""_qs, u"Segundo semestre"_qs, u""_qs},
          {u"Región"_qs, u"Ventas"_qs, u"Costes"_qs, u"Ventas"_qs, u"Costes"_qs},
          {u"Norte"_qs, u"15200"_qs, u"9800"_qs, u"17350"_qs, u"10100"_qs},
          {u"Sur"_qs, u"8400"_qs, u"6100"_qs, u"9050"_qs, u"6600"_qs},
          {u"Total"_qs, u"23600"_qs, u"15900"_qs, u"26400"_qs, u"16700"_qs}}},
        // A number aligned right ends closer to the next cell's text than a space.
        {u"ids"_qs,
         u"csv"_qs,
         {{u"Id"_qs, u"Nombre"_qs, u"Email"_qs, u"Saldo"_qs, u"Estado"_qs},
          {u"1"_qs, u"Ana"_qs, u"ana@x.com"_qs, u"10.5"_qs, u"activo"_qs},
          {u"2"_qs, u"Luis"_qs, u"luis@x.com"_qs, u"-3"_qs, u"baja"_qs},
          {u"10"_qs, u"María"_qs, u"maria@x.com"_qs, u"1200"_qs, u"activo"_qs}}},
        // Telephones and codes of figures a space apart, one value each, in every
        // row at the same places: no columns of their own.
        {u"telefonos"_qs,
         u"csv"_qs,
         {{u"Nombre"_qs, u"Teléfono"_qs, u"Código"_qs, u"Importe"_qs},
          {u"Ana Pérez"_qs, u"600 123 456"_qs, u"10 20"_qs, u"120"_qs},
          {u"Luis Gómez"_qs, u"611 222 333"_qs, u"10 21"_qs, u"75"_qs},
          {u"Juan Ruiz"_qs, u"633 444 555"_qs, u"11 05"_qs, u"1500"_qs},
          {u"Sofía López"_qs, u"+54 9 261 555 0101"_qs, u"12 07"_qs, u"9"_qs}}},
        // Values of one cell that look like numbers a space apart: a pair of
        // coordinates, a telephone written with dots, thousands set apart by a space.
        {u"valores"_qs,
         u"csv"_qs,
         {{u"Lugar"_qs, u"Coordenadas"_qs, u"Teléfono"_qs, u"Importe"_qs},
          {u"Córdoba"_qs, u"-31.4201 -64.1888"_qs, u"+33 6.98.93.77.13"_qs, u"30 479.58"_qs},
          {u"Rosario"_qs, u"-32.9468 -60.6393"_qs, u"+33 6.12.45.78.90"_qs, u"1 250.00"_qs},
          {u"Salta"_qs, u"-24.7821 -65.4232"_qs, u"+33 7.01.02.03.04"_qs, u"812 000.75"_qs}}},
        // A date before its concept; debits and credits, never both in one row.
        {u"libro"_qs,
         u"csv"_qs,
         {{u"Fecha"_qs, u"Concepto"_qs, u"Debe"_qs, u"Haber"_qs},
          {u"2024-01-05"_qs, u"Alquiler"_qs, u"1200"_qs, u""_qs},
          {u"2024-01-10"_qs, u"Cobro cliente"_qs, u""_qs, u"3500"_qs},
          {u"2024-01-15"_qs, u"Luz"_qs, u"85.5"_qs, u""_qs},
          {u"2024-01-20"_qs, u"Venta"_qs, u""_qs, u"940"_qs}}},
        // Texts that fill their columns, up to the next one.
        {u"relleno"_qs,
         u"csv"_qs,
         {{u"Cuenta"_qs, u"Concepto"_qs, u"Total"_qs},
          {u"Transferencias"_qs, u"Pago a proveedores"_qs, u"100"_qs},
          {u"Depósitos"_qs, u"Cobros varios"_qs, u"2500"_qs},
          {u"Comisiones"_qs, u"Mantenimiento"_qs, u"12"_qs}}},
        // Hebrew and Arabic names, written right to left.
        {u"nombres"_qs,
         u"csv"_qs,
         {{u"Código"_qs, u"Ciudad"_qs, u"Nombre"_qs, u"Importe"_qs},
          {u"A1"_qs, u"Tel Aviv"_qs, u"שלום עולם"_qs, u"120"_qs},
          {u"B2"_qs, u"Cairo"_qs, u"مرحبا بالعالم"_qs, u"75"_qs},
          {u"C3"_qs, u"Lima"_qs, u"Hola mundo"_qs, u"9"_qs}}},
        // Numbers shown with thousands separators: which mark the page meant is not
        // known, so they come back as printed.
        {u"miles"_qs,
         u"fods"_qs,
         {{u"Producto"_qs, u"Unidades"_qs, u"Importe"_qs},
          {u"Tornillos"_qs, u"12,000"_qs, u"1,234"_qs},
          {u"Tuercas"_qs, u"950"_qs, u"2,500"_qs},
          {u"Clavos"_qs, u"4,750"_qs, u"18"_qs}}},
        // Descriptions too long for their column, wrapped onto several lines (their
        // line breaks come back as blanks).
        {u"ajuste"_qs,
         u"fods"_qs,
         {{u"Código"_qs, u"Descripción"_qs, u"Importe"_qs},
          {u"A-1"_qs, u"Servicio de limpieza preventiva del equipo de aire"_qs, u"1500"_qs},
          {u"A-2"_qs, u"Corto"_qs, u"200"_qs},
          {u"A-3"_qs, u"Reparación urgente de cañerías en el baño"_qs, u"3200.75"_qs},
          {u"A-4"_qs, u"Pintura"_qs, u"-50"_qs}}},
        // A Writer table between two paragraphs: the paragraphs are no rows of it.
        {u"informe"_qs,
         u"fodt"_qs,
         {{u"Categoría"_qs, u"Enero"_qs, u"Febrero"_qs, u"Marzo"_qs},
          {u"Alquiler"_qs, u"50000"_qs, u"50000"_qs, u"50000"_qs},
          {u"Transporte"_qs, u"1200"_qs, u"1850"_qs, u"2400"_qs},
          {u"Comida"_qs, u"8300"_qs, u"7900"_qs, u"9100"_qs},
          {u"Varios"_qs, u"-150"_qs, u"300"_qs, u"0"_qs}}},
    };
    QStringList csvSources, fodsSources;
    for (const Case& c : cases) {
        QString text;
        if (c.format == u"csv"_qs) {
            for (const auto& row : c.cells) text += QStringList(row.begin(), row.end()).join(u',') + u'\n';
        } else if (c.format == u"fodt"_qs) {
            QString rows;
            for (std::size_t r = 0; r < c.cells.size(); ++r) {
                rows += u"<table:table-row>"_qs;
                for (std::size_t col = 0; col < c.cells[r].size(); ++col)
                    rows += u"<table:table-cell table:style-name=\"C\"><text:p%1>%2</text:p></table:table-cell>"_qs.arg(
                        col > 0 ? u" text:style-name=\"R\""_qs : QString(), c.cells[r][col]);
                rows += u"</table:table-row>"_qs;
            }
            text = QString::fromUtf8(kTableBetweenParagraphs)
                       .replace(u"%COLUMNS%"_qs, QString::number(c.cells[0].size()))
                       .replace(u"%ROWS%"_qs, rows);
        } else {
            QString rows;
            for (std::size_t r = 0; r < c.cells.size(); ++r) {
                rows += u"<table:table-row>"_qs;
                for (std::size_t col = 0; col < c.cells[r].size(); ++col) {
                    const QString& cell = c.cells[r][col];
                    // The summary's title spans the row, each half-year label two columns.
                    const bool summary = c.name == u"resumen"_qs;
                    const int span = !summary ? 1 : r == 0 && col == 0 ? 5 : r == 1 && (col == 1 || col == 3) ? 2 : 1;
                    const bool covered = summary && ((r == 0 && col > 0) || (r == 1 && (col == 2 || col == 4)));
                    bool number = false;
                    cell.toDouble(&number);
                    static const QRegularExpression grouped(u"^[0-9]{1,3}(,[0-9]{3})+$"_qs);
                    if (covered)
                        rows += u"<table:covered-table-cell/>"_qs;
                    else if (cell.isEmpty())
                        rows += u"<table:table-cell/>"_qs;
                    else if (grouped.match(cell).hasMatch())
                        rows +=
                            u"<table:table-cell table:style-name=\"g\" office:value-type=\"float\" office:value=\"%1\"/>"_qs
                                .arg(QString(cell).remove(u','));
                    else if (number)
                        rows += u"<table:table-cell office:value-type=\"float\" office:value=\"%1\"/>"_qs.arg(cell);
                    else if (cell.count(u' ') >= 4)
                        rows +=
                            u"<table:table-cell table:style-name=\"w\" office:value-type=\"string\">"
                            u"<text:p>%1</text:p></table:table-cell>"_qs.arg(cell);
                    else
                        rows +=
                            u"<table:table-cell table:number-columns-spanned=\"%1\" office:value-type=\"string\">"
                            u"<text:p>%2</text:p></table:table-cell>"_qs.arg(span)
                                .arg(cell);
                }
                rows += u"</table:table-row>"_qs;
            }
            text = QString::fromUtf8(kPlainSpreadsheet).replace(u"%ROWS%"_qs, rows);
        }
        QFile file(dir.filePath(c.name + u'.' + c.format));
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(text.toUtf8());
        // Writer documents are printed along with the sheets.
        (c.format == u"csv"_qs ? csvSources : fodsSources) << file.fileName();
    }
    // The CSV files are read as UTF-8 with commas; each printed with Calc's defaults.
    libreOffice(dir,
                QStringList{u"--infilter=CSV:44,34,76"_qs, u"--convert-to"_qs, u"pdf"_qs, u"--outdir"_qs, dir.path()} +
                    csvSources);
    libreOffice(dir, QStringList{u"--convert-to"_qs, u"pdf"_qs, u"--outdir"_qs, dir.path()} + fodsSources);

    QStringList workbooks;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name.toStdString());
        const QString xlsx = dir.filePath(u"back/"_qs + c.name + u".xlsx"_qs);
        const ProgramRun run = runAppProbe({u"to-xlsx"_qs, dir.filePath(c.name + u".pdf"_qs), xlsx});
        // A case that fails goes on to the next, so that each says what it finds.
        EXPECT_EQ(run.exitCode, 0) << run.errors.toStdString();
        if (run.exitCode != 0) continue;
        EXPECT_TRUE(
            run.output.contains(u"table page 1 rows %1 columns %2"_qs.arg(c.cells.size()).arg(c.cells[0].size())))
            << run.output.toStdString();
        EXPECT_FALSE(run.output.contains(u"words left out"_qs)) << run.output.toStdString();
        workbooks << xlsx;
    }
    libreOffice(dir, QStringList{u"--convert-to"_qs, u"csv:Text - txt - csv (StarCalc):44,34,76"_qs, u"--outdir"_qs,
                                 dir.filePath(u"csv"_qs)} +
                         workbooks);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name.toStdString());
        QFile csv(dir.filePath(u"csv/"_qs + c.name + u".csv"_qs));
        EXPECT_TRUE(csv.open(QIODevice::ReadOnly));
        if (!csv.isOpen()) continue;
        const QStringList lines = csvRows(QString::fromUtf8(csv.readAll()));
        QStringList expected;
        for (const auto& row : c.cells) {
            QStringList fields;
            for (const QString& cell : row) fields << csvField(cell);
            expected << fields.join(u',');
        }
        EXPECT_EQ(lines, expected);
    }
}

// A ledger too long for one page and too wide for its paper, printed with Calc's
// defaults: its later pages of rows carry no header, and its last column (free
// notes) comes out on pages of its own after them. The rows' pages keep every
// value in its column; the notes' pages, which no table holds, are named.
TEST(ConversionCommands, ALedgerPrintedOverSeveralPagesKeepsItsColumnsAndNamesTheNotesPages) {
    QTemporaryDir dir;
    const QStringList notes = {u"Pago mensual del alquiler de la oficina central"_qs,
                               QString(),
                               u"Revisar con el banco la comisión cobrada dos veces"_qs,
                               u"Factura 2024-118"_qs,
                               QString(),
                               u"Adelanto a cuenta del proyecto de reforma del local comercial"_qs};
    QString csv = u"Fecha,Concepto,Importe,Saldo,Notas\n"_qs;
    int balance = 10000;
    constexpr int kRows = 70;
    for (int i = 1; i <= kRows; ++i) {
        const int amount = i % 3 == 1 ? -(300 + 7 * i) : 1000 + 13 * i;
        balance += amount;
        csv += u"2024-%1-%2,Movimiento %3,%4,%5,\"%6\"\n"_qs.arg((i - 1) / 28 + 1, 2, 10, QLatin1Char('0'))
                   .arg((i - 1) % 28 + 1, 2, 10, QLatin1Char('0'))
                   .arg(i)
                   .arg(amount)
                   .arg(balance)
                   .arg(notes[(i - 1) % notes.size()]);
    }
    QFile file(dir.filePath(u"libro.csv"_qs));
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(csv.toUtf8());
    file.close();
    libreOffice(dir, {u"--infilter=CSV:44,34,76"_qs, u"--convert-to"_qs, u"pdf"_qs, u"--outdir"_qs, dir.path(),
                      file.fileName()});
    const ProgramRun run = runAppProbe({u"to-xlsx"_qs, dir.filePath(u"libro.pdf"_qs), dir.filePath(u"libro.xlsx"_qs)});
    ASSERT_EQ(run.exitCode, 0) << run.errors.toStdString();

    // Each row as the tables give it, in page order; which pages hold tables, and
    // which are named.
    QStringList rows, tablePages, named;
    for (const QString& line : run.output.split(u'\n')) {
        if (line.startsWith(u"row "_qs)) rows << line.mid(4);
        if (line.startsWith(u"table page "_qs)) tablePages << line.section(u' ', 2, 2);
        if (line.startsWith(u"words left out page "_qs)) named << line.section(u' ', 4, 4);
    }
    ASSERT_GE(tablePages.size(), 2) << run.output.toStdString();
    ASSERT_EQ(rows.size(), kRows + 1) << run.output.toStdString();
    EXPECT_EQ(rows.front(), u"Fecha\tConcepto\tImporte\tSaldo"_qs);
    balance = 10000;
    for (int i = 1; i <= kRows; ++i) {
        const int amount = i % 3 == 1 ? -(300 + 7 * i) : 1000 + 13 * i;
        balance += amount;
        const QString expected = u"2024-%1-%2\tMovimiento %3\t%4\t%5"_qs.arg((i - 1) / 28 + 1, 2, 10, QLatin1Char('0'))
                                     .arg((i - 1) % 28 + 1, 2, 10, QLatin1Char('0'))
                                     .arg(i)
                                     .arg(amount)
                                     .arg(balance);
        EXPECT_EQ(rows[i], expected);
    }
    // The pages after the rows' pages hold the notes, and only they are named.
    const int rowPages = tablePages.size();
    QStringList notePages;
    const int pages = rowPages * 2;
    for (int page = rowPages + 1; page <= pages; ++page) notePages << QString::number(page);
    EXPECT_EQ(tablePages.last(), QString::number(rowPages)) << run.output.toStdString();
    EXPECT_EQ(named, notePages) << run.output.toStdString();
}

// A page of a typeset manual without a table, followed by one with a table (so
// that there is a workbook): the first page's running head and the wide spaces
// after full stops in its justified text are no cells of a table.
TEST(ConversionCommands, AManualPageWithoutATableHasNoWordsLeftOut) {
    const QString manual = u"/usr/share/R/doc/manual/R-intro.pdf"_qs;
    if (!QFile::exists(manual)) GTEST_SKIP() << "the R manuals are missing";
    QTemporaryDir dir;
    const QString pages = dir.filePath(u"paginas.pdf"_qs);
    ASSERT_EQ(runProgram(u"qpdf"_qs, {u"--empty"_qs, u"--pages"_qs, manual, u"10,39"_qs, u"--"_qs, pages}).exitCode, 0);
    const ProgramRun run = runAppProbe({u"to-xlsx"_qs, pages, dir.filePath(u"paginas.xlsx"_qs)});
    ASSERT_EQ(run.exitCode, 0) << run.errors.toStdString();
    EXPECT_TRUE(run.output.contains(u"table page 2 "_qs)) << run.output.toStdString();
    EXPECT_FALSE(run.output.contains(u"table page 1 "_qs)) << run.output.toStdString();
    EXPECT_FALSE(run.output.contains(u"words left out page 1\n"_qs)) << run.output.toStdString();
}

// A page of a typeset manual with five tables whose column rules are drawn a row
// at a time and no rules between the rows: its first table keeps all nine rows
// under its header, and the other four, which the workbook does not hold, are
// said to be left out.
TEST(ConversionCommands, ATableWhoseColumnRulesAreDrawnRowByRowKeepsEveryRow) {
    const QString manual = u"/usr/share/doc/octave/octave.pdf"_qs;
    if (!QFile::exists(manual)) GTEST_SKIP() << "octave-doc is missing";
    QTemporaryDir dir;
    const QString page = dir.filePath(u"simbolos.pdf"_qs);
    ASSERT_EQ(runProgram(u"qpdf"_qs, {u"--empty"_qs, u"--pages"_qs, manual, u"423"_qs, u"--"_qs, page}).exitCode, 0);
    const ProgramRun run = runAppProbe({u"to-xlsx"_qs, page, dir.filePath(u"simbolos.xlsx"_qs)});
    ASSERT_EQ(run.exitCode, 0) << run.errors.toStdString();
    QStringList rows;
    for (const QString& line : run.output.split(u'\n'))
        if (line.startsWith(u"row "_qs)) rows << line.mid(4);
    const QStringList codes = {u"alpha beta gamma"_qs,   u"delta epsilon zeta"_qs, u"eta theta vartheta"_qs,
                               u"iota kappa lambda"_qs,  u"mu nu xi"_qs,           u"o pi varpi"_qs,
                               u"rho sigma varsigma"_qs, u"tau upsilon phi"_qs,    u"chi psi omega"_qs};
    const qsizetype header = rows.indexOf(u"Code\tSym\tCode\tSym\tCode\tSym"_qs);
    ASSERT_GE(header, 0) << run.output.toStdString();
    ASSERT_EQ(rows.size(), header + 1 + codes.size()) << run.output.toStdString();
    for (qsizetype r = 0; r < codes.size(); ++r) {
        const QStringList cells = rows[header + 1 + r].split(u'\t');
        const QStringList names = codes[r].split(u' ');
        ASSERT_EQ(cells.size(), 6) << rows[header + 1 + r].toStdString();
        for (qsizetype c = 0; c < 3; ++c) {
            // appprobe doubles a backslash.
            EXPECT_EQ(cells[2 * c], u"\\\\"_qs + names[c]);
            EXPECT_FALSE(cells[2 * c + 1].isEmpty()) << names[c].toStdString();
        }
    }
    EXPECT_TRUE(run.output.contains(u"words left out page 1"_qs)) << run.output.toStdString();
}

// Pages of typeset manuals with a program's output in a typewriter face, its
// columns of numbers a space apart: a summary keeps each value under its label,
// and a listing whose values the reading could not part says so when its
// workbook is written.
TEST(ConversionCommands, AProgramsOutputKeepsItsColumnsOrSaysTheyRunTogether) {
    const QString intro = u"/usr/share/R/doc/manual/R-intro.pdf"_qs;
    const QString data = u"/usr/share/R/doc/manual/R-data.pdf"_qs;
    if (!QFile::exists(intro) || !QFile::exists(data)) GTEST_SKIP() << "the R manuals are missing";
    QTemporaryDir dir;
    const QString summary = dir.filePath(u"resumen.pdf"_qs);
    ASSERT_EQ(runProgram(u"qpdf"_qs, {u"--empty"_qs, u"--pages"_qs, intro, u"72"_qs, u"--"_qs, summary}).exitCode, 0);
    ProgramRun run = runAppProbe({u"to-xlsx"_qs, summary, dir.filePath(u"resumen.xlsx"_qs)});
    ASSERT_EQ(run.exitCode, 0) << run.errors.toStdString();
    EXPECT_TRUE(run.output.contains(u"row \tEstimate\tStd. Error\tt value\tPr(>|t|)\n"_qs)) << run.output.toStdString();
    EXPECT_TRUE(run.output.contains(u"row Vm\t2.127e+02\t6.947e+00\t30.615\t3.24e-11\n"_qs))
        << run.output.toStdString();
    EXPECT_TRUE(run.output.contains(u"row K\t6.412e-02\t8.281e-03\t7.743\t1.57e-05\n"_qs)) << run.output.toStdString();
    EXPECT_FALSE(run.output.contains(u"words left out"_qs)) << run.output.toStdString();

    // Two samples listed right over a block the reading takes as the table, their
    // values a space apart: the samples are in no table, and the page is named.
    const QString samples = dir.filePath(u"muestras.pdf"_qs);
    ASSERT_EQ(runProgram(u"qpdf"_qs, {u"--empty"_qs, u"--pages"_qs, intro, u"46"_qs, u"--"_qs, samples}).exitCode, 0);
    run = runAppProbe({u"to-xlsx"_qs, samples, dir.filePath(u"muestras.xlsx"_qs)});
    ASSERT_EQ(run.exitCode, 0) << run.errors.toStdString();
    EXPECT_TRUE(run.output.contains(u"words left out page 1"_qs)) << run.output.toStdString();

    // A data frame printed inside a listing of commands: each of its values in a
    // cell of its own, or the page named as one to check.
    const QString listing = dir.filePath(u"listado.pdf"_qs);
    ASSERT_EQ(runProgram(u"qpdf"_qs, {u"--empty"_qs, u"--pages"_qs, data, u"26"_qs, u"--"_qs, listing}).exitCode, 0);
    run = runAppProbe({u"to-xlsx"_qs, listing, dir.filePath(u"listado.xlsx"_qs)});
    ASSERT_EQ(run.exitCode, 0) << run.errors.toStdString();
    EXPECT_TRUE(run.output.contains(u"\t13.2\t236\t58\t21.2\n"_qs) || run.output.contains(u"words left out page 1"_qs))
        << run.output.toStdString();
}

TEST(ConversionCommands, DocxWrittenByLibreOfficeConvertsBackToItsText) {
    QTemporaryDir dir;
    QFile text(dir.filePath(u"carta.txt"_qs));
    ASSERT_TRUE(text.open(QIODevice::WriteOnly));
    text.write("Estimada clienta:\nLe enviamos el presupuesto pedido.\nSaludos cordiales\n");
    text.close();
    libreOffice(dir, {u"--convert-to"_qs, u"docx:MS Word 2007 XML"_qs, u"--outdir"_qs, dir.path(), text.fileName()});
    const QString pdf = dir.filePath(u"out/carta.pdf"_qs);
    const ProgramRun run = runAppProbe({u"docx-to-pdf"_qs, dir.filePath(u"carta.docx"_qs), pdf});
    ASSERT_EQ(run.exitCode, 0) << run.errors.toStdString();
    EXPECT_EQ(pageTexts(pdf),
              QStringList{u"Estimada clienta:\nLe enviamos el presupuesto pedido.\nSaludos cordiales"_qs});
    EXPECT_TRUE(entriesOf(dir.filePath(u"out"_qs)) == QStringList{u"carta.pdf"_qs});

    // Without LibreOffice the conversion says Word is missing, and writes nothing.
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(u"PATH"_qs, dir.filePath(u"empty"_qs));
    const ProgramRun missing =
        runAppProbe({u"docx-to-pdf"_qs, dir.filePath(u"carta.docx"_qs), dir.filePath(u"otra.pdf"_qs)}, environment);
    EXPECT_EQ(missing.exitCode, 1);
    EXPECT_TRUE(missing.errors.contains(u"WindowsWordException(word_missing)"_qs)) << missing.errors.toStdString();
    EXPECT_FALSE(QFile::exists(dir.filePath(u"otra.pdf"_qs)));
}

// A failed conversion ends with the sentence the program's windows show for it, in
// the system's language: a missing document is missing, and one that LibreOffice
// cannot load is LibreOffice's failure, not a missing file.
TEST(ConversionCommands, FailuresEndWithTheSentenceTheWindowShows) {
    QTemporaryDir dir;
    QFile damaged(dir.filePath(u"roto.docx"_qs));
    ASSERT_TRUE(damaged.open(QIODevice::WriteOnly));
    damaged.write("PK\x03\x04 a cut archive");
    damaged.close();
    QDir().mkpath(dir.filePath(u"carpeta.docx"_qs));
    // Sources that name their own reason, kept apart from the outputs' folder.
    QTemporaryDir sources;
    const QString plain = sources.filePath(u"plano.pdf"_qs), locked = sources.filePath(u"cerrado.pdf"_qs);
    ASSERT_EQ(runProgram(u"qpdf"_qs, {u"--empty"_qs, u"--pages"_qs, u"/usr/share/R/doc/manual/R-intro.pdf"_qs, u"1"_qs,
                                      u"--"_qs, plain})
                  .exitCode,
              0);
    ASSERT_EQ(runProgram(u"qpdf"_qs, {u"--encrypt"_qs, u"clave"_qs, u"dueño"_qs, u"256"_qs, u"--"_qs, plain, locked})
                  .exitCode,
              0);
    QFile notImage(sources.filePath(u"notas.png"_qs));
    ASSERT_TRUE(notImage.open(QIODevice::WriteOnly));
    notImage.write("these are notes, not a picture\n");
    notImage.close();
    QFile emptyImage(sources.filePath(u"vacia.png"_qs));
    ASSERT_TRUE(emptyImage.open(QIODevice::WriteOnly));
    emptyImage.close();
    struct Case {
        const char* what;
        QStringList arguments;
        QLocale locale;
        const char* key;
    };
    const QLocale spanish(QLocale::Spanish, QLocale::Spain);
    const QLocale english(QLocale::English, QLocale::UnitedStates);
    const QLocale portuguese(QLocale::Portuguese, QLocale::Brazil);
    const Case cases[] = {
        {"a missing document",
         {u"docx-to-pdf"_qs, dir.filePath(u"ninguno.docx"_qs), dir.filePath(u"a.pdf"_qs)},
         spanish,
         "feedback.fileMissing"},
        {"a missing document, in English",
         {u"docx-to-pdf"_qs, dir.filePath(u"ninguno.docx"_qs), dir.filePath(u"a.pdf"_qs)},
         english,
         "feedback.fileMissing"},
        {"a folder, not a document",
         {u"docx-to-pdf"_qs, dir.filePath(u"carpeta.docx"_qs), dir.filePath(u"b.pdf"_qs)},
         portuguese,
         "feedback.fileMissing"},
        {"a document LibreOffice cannot load",
         {u"docx-to-pdf"_qs, damaged.fileName(), dir.filePath(u"c.pdf"_qs)},
         spanish,
         "feedback.libreOfficeFailed"},
        {"a missing PDF for a workbook",
         {u"to-xlsx"_qs, dir.filePath(u"ninguno.pdf"_qs), dir.filePath(u"d.xlsx"_qs)},
         english,
         "feedback.fileMissing"},
        {"a PDF locked by a password, to Word",
         {u"to-docx"_qs, locked, dir.filePath(u"e.docx"_qs)},
         spanish,
         "feedback.lockedPdf"},
        {"a PDF locked by a password, to Word, in English",
         {u"to-docx"_qs, locked, dir.filePath(u"e.docx"_qs)},
         english,
         "feedback.lockedPdf"},
        {"a file that is no image",
         {u"images-to-pdf"_qs, dir.filePath(u"f.pdf"_qs), notImage.fileName()},
         spanish,
         "feedback.unsupportedImage"},
        {"an empty image file",
         {u"images-to-pdf"_qs, dir.filePath(u"g.pdf"_qs), emptyImage.fileName()},
         portuguese,
         "feedback.unsupportedImage"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.remove(u"LANGUAGE"_qs);
        environment.insert(u"LC_ALL"_qs, c.locale.name() + u".UTF-8"_qs);
        const ProgramRun run = runAppProbe(c.arguments, environment);
        EXPECT_EQ(run.exitCode, 1);
        // The failure's one line ends with the window's sentence.
        const QRegularExpression line(u"(^|\n)appprobe "_qs + QRegularExpression::escape(c.arguments.first()) +
                                      u": [^\n]*; message: "_qs +
                                      QRegularExpression::escape(AppStrings(c.locale).t(c.key)) + u"\n"_qs);
        EXPECT_TRUE(line.match(run.errors).hasMatch()) << run.errors.toStdString();
        EXPECT_EQ(entriesOf(dir.path()), (QStringList{u"carpeta.docx"_qs, u"roto.docx"_qs}));
    }
}

}  // namespace
}  // namespace quorvel::testing
