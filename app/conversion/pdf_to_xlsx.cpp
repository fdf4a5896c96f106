#include "app/conversion/pdf_to_xlsx.h"

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cmath>
#include <cstring>
#include <functional>
#include <limits>
#include <optional>

#include "app/conversion/zip_package.h"
#include "app/conversion/zero_filled_on_exit.h"
#include "app/core/errors.h"
#include "app/core/file_system.h"
#include "app/core/new_file_write.h"
#include "app/pdf/pdf_utility_operations.h"
#include "app/pdf/pdf_worker.h"
#include "pdf_model/document.h"
#include "pdf_model/page_text.h"
#include "pdf_model/page_words.h"

namespace quorvel {

namespace {

const QString kPathsRequired = QStringLiteral("Se requieren rutas de origen y destino");
const QString kDestinationExists = QStringLiteral("El archivo de destino ya existe; elige otro nombre");
const QString kNoTables = QStringLiteral("No se detectaron tablas regulares con texto seleccionable");
const QString kNoText = QStringLiteral("El PDF no contiene texto seleccionable; necesita OCR");

// Beyond 15 significant digits a double no longer holds every decimal exactly, so
// a spreadsheet would show another number than the page.
constexpr int kMaxSignificantDigits = 15;

// Distances of the table walk, in points.
constexpr double kMaxColumnDistance = 25;
constexpr double kMaxContinuationGap = 17;

struct Word {
    QString text;
    double left = 0;
    double right = 0;
    double centerY = 0;
    double height = 0;
};

struct Row {
    double y = 0;
    std::vector<Word> words;
};

struct Cell {
    QString text;
    double left = 0;
    double right = 0;
};

struct CellRow {
    double y = 0;
    std::vector<Cell> cells;
};

std::vector<Word> wordsOf(const pdf::PdfPageWords& page) {
    std::vector<Word> words;
    for (const pdf::PdfTextFragment& fragment : page.fragments) {
        const QString text = QString::fromStdU16String(std::u16string(page.textOf(fragment))).trimmed();
        if (text.isEmpty()) continue;
        if (fragment.direction == pdf::PdfTextDirection::vertical) continue;
        const pdf::PdfRect& r = fragment.rect;
        // Written so that a NaN difference counts as no extent.
        if (!(r.right() - r.left() > 0) || !(r.top() - r.bottom() > 0)) continue;
        words.push_back(Word{text, r.left(), r.right(), (r.top() + r.bottom()) / 2, r.top() - r.bottom()});
    }
    return words;
}

std::vector<Row> rowsOf(std::vector<Word> words) {
    std::stable_sort(words.begin(), words.end(), [](const Word& a, const Word& b) {
        if (a.centerY != b.centerY) return a.centerY > b.centerY;
        return a.left < b.left;
    });
    std::vector<Row> rows;
    for (Word& word : words) {
        const double tolerance = std::max(4.0, 0.45 * word.height);
        // Only the last row is compared: a word never joins an earlier line.
        if (!rows.empty() && std::abs(rows.back().y - word.centerY) <= tolerance) {
            rows.back().words.push_back(std::move(word));
        } else {
            rows.push_back(Row{word.centerY, {std::move(word)}});
        }
    }
    return rows;
}

std::vector<Cell> cellsInLine(Row row) {
    std::stable_sort(row.words.begin(), row.words.end(), [](const Word& a, const Word& b) { return a.left < b.left; });
    std::vector<Cell> cells;
    for (const Word& word : row.words) {
        const double gap = cells.empty() ? std::numeric_limits<double>::infinity() : word.left - cells.back().right;
        const double tolerance = std::max(7.0, 1.2 * word.height);
        if (gap <= tolerance) {
            Cell& cell = cells.back();
            cell.text += QLatin1Char(' ') + word.text;
            cell.right = std::max(cell.right, word.right);
        } else {
            cells.push_back(Cell{word.text, word.left, word.right});
        }
    }
    return cells;
}

double distance(const Cell& column, const Cell& cell) {
    return std::min(std::abs(column.left - cell.left), std::abs(column.right - cell.right));
}

// The nearest column; of equal distances the leftmost.
std::size_t nearestAnchor(const std::vector<Cell>& columns, const Cell& cell) {
    std::size_t best = 0;
    for (std::size_t i = 1; i < columns.size(); ++i)
        if (distance(columns[i], cell) < distance(columns[best], cell)) best = i;
    return best;
}

bool isAsciiDigit(QChar c) { return c >= QLatin1Char('0') && c <= QLatin1Char('9'); }

// The shortest decimal digits of a finite non-zero magnitude and the power of ten
// of its first digit: 0.25 gives "25" and -1.
std::pair<std::string, int> shortestDigits(double magnitude) {
    char buffer[64];
    const auto written = std::to_chars(buffer, buffer + sizeof buffer, magnitude, std::chars_format::scientific);
    const std::string text(buffer, written.ptr);
    const std::size_t e = text.find('e');
    std::string digits;
    for (std::size_t i = 0; i < e; ++i)
        if (text[i] != '.') digits += text[i];
    return {digits, std::stoi(text.substr(e + 1))};
}

QString realText(double value) {
    if (value == 0) return std::signbit(value) ? QStringLiteral("-0.0") : QStringLiteral("0.0");
    const double magnitude = std::abs(value);
    const auto [digits, exponent] = shortestDigits(magnitude);
    std::string text = value < 0 ? "-" : "";
    if (magnitude < 1e-6 || magnitude >= 1e21) {
        text += digits.substr(0, 1);
        if (digits.size() > 1) text += "." + digits.substr(1);
        text += exponent < 0 ? "e-" : "e+";
        text += std::to_string(std::abs(exponent));
    } else if (exponent >= 0) {
        const std::size_t integerDigits = static_cast<std::size_t>(exponent) + 1;
        if (digits.size() <= integerDigits) {
            text += digits + std::string(integerDigits - digits.size(), '0') + ".0";
        } else {
            text += digits.substr(0, integerDigits) + "." + digits.substr(integerDigits);
        }
    } else {
        text += "0." + std::string(static_cast<std::size_t>(-exponent - 1), '0') + digits;
    }
    return QString::fromLatin1(text);
}

void appendEscaped(QByteArray& out, const QString& text) { out += PdfToXlsxConverter::_xml(text).toUtf8(); }

const char kXmlDeclaration[] = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>";
const char kMainNamespace[] = "http://schemas.openxmlformats.org/spreadsheetml/2006/main";
const char kRelationshipsNamespace[] = "http://schemas.openxmlformats.org/officeDocument/2006/relationships";

QByteArray contentTypes(std::size_t sheets) {
    QByteArray xml = kXmlDeclaration;
    xml += "<Types xmlns=\"http://schemas.openxmlformats.org/package/2006/content-types\">"
           "<Default Extension=\"rels\" ContentType=\"application/vnd.openxmlformats-package.relationships+xml\"/>"
           "<Default Extension=\"xml\" ContentType=\"application/xml\"/>"
           "<Override PartName=\"/xl/workbook.xml\" "
           "ContentType=\"application/vnd.openxmlformats-officedocument.spreadsheetml.sheet.main+xml\"/>";
    for (std::size_t n = 1; n <= sheets; ++n) {
        xml += "<Override PartName=\"/xl/worksheets/sheet" + QByteArray::number(qulonglong(n)) +
               ".xml\" ContentType=\"application/vnd.openxmlformats-officedocument.spreadsheetml.worksheet+xml\"/>";
    }
    xml += "<Override PartName=\"/xl/styles.xml\" "
           "ContentType=\"application/vnd.openxmlformats-officedocument.spreadsheetml.styles+xml\"/></Types>";
    return xml;
}

QByteArray packageRelationships() {
    QByteArray xml = kXmlDeclaration;
    xml += "<Relationships xmlns=\"http://schemas.openxmlformats.org/package/2006/relationships\">"
           "<Relationship Id=\"rId1\" "
           "Type=\"http://schemas.openxmlformats.org/officeDocument/2006/relationships/officeDocument\" "
           "Target=\"xl/workbook.xml\"/></Relationships>";
    return xml;
}

QByteArray workbook(const std::vector<PdfPageTable>& tables) {
    QByteArray xml = kXmlDeclaration;
    xml += QByteArray("<workbook xmlns=\"") + kMainNamespace + "\" xmlns:r=\"" + kRelationshipsNamespace + "\"><sheets>";
    for (std::size_t n = 1; n <= tables.size(); ++n) {
        xml += "<sheet name=\"";
        appendEscaped(xml, QStringLiteral("Página %1").arg(tables[n - 1].pageNumber));
        const QByteArray id = QByteArray::number(qulonglong(n));
        xml += "\" sheetId=\"" + id + "\" r:id=\"rId" + id + "\"/>";
    }
    xml += "</sheets></workbook>";
    return xml;
}

QByteArray workbookRelationships(std::size_t sheets) {
    QByteArray xml = kXmlDeclaration;
    xml += "<Relationships xmlns=\"http://schemas.openxmlformats.org/package/2006/relationships\">";
    for (std::size_t n = 1; n <= sheets; ++n) {
        const QByteArray id = QByteArray::number(qulonglong(n));
        xml += "<Relationship Id=\"rId" + id +
               "\" Type=\"http://schemas.openxmlformats.org/officeDocument/2006/relationships/worksheet\" "
               "Target=\"worksheets/sheet" + id + ".xml\"/>";
    }
    xml += "<Relationship Id=\"rId" + QByteArray::number(qulonglong(sheets + 1)) +
           "\" Type=\"http://schemas.openxmlformats.org/officeDocument/2006/relationships/styles\" "
           "Target=\"styles.xml\"/></Relationships>";
    return xml;
}

QByteArray styles() {
    QByteArray xml = kXmlDeclaration;
    xml += QByteArray("<styleSheet xmlns=\"") + kMainNamespace + "\">";
    xml += "<fonts count=\"2\"><font><sz val=\"11\"/><name val=\"Aptos\"/></font>"
           "<font><b/><sz val=\"11\"/><name val=\"Aptos\"/></font></fonts>"
           "<fills count=\"2\"><fill><patternFill patternType=\"none\"/></fill>"
           "<fill><patternFill patternType=\"gray125\"/></fill></fills>"
           "<borders count=\"1\"><border><left/><right/><top/><bottom/><diagonal/></border></borders>"
           "<cellStyleXfs count=\"1\"><xf numFmtId=\"0\" fontId=\"0\" fillId=\"0\" borderId=\"0\"/></cellStyleXfs>"
           "<cellXfs count=\"3\">"
           "<xf numFmtId=\"0\" fontId=\"0\" fillId=\"0\" borderId=\"0\" xfId=\"0\"/>"
           "<xf numFmtId=\"0\" fontId=\"1\" fillId=\"0\" borderId=\"0\" xfId=\"0\" applyFont=\"1\"/>"
           "<xf numFmtId=\"0\" fontId=\"0\" fillId=\"0\" borderId=\"0\" xfId=\"0\" applyAlignment=\"1\">"
           "<alignment wrapText=\"1\"/></xf></cellXfs>"
           "<cellStyles count=\"1\"><cellStyle name=\"Normal\" xfId=\"0\" builtinId=\"0\"/></cellStyles>"
           "</styleSheet>";
    return xml;
}

struct Detection {
    std::vector<PdfPageTable> tables;
    bool hasText = false;
};

Detection detectTables(const QString& sourcePath, const QString& outputPath, const ErasedObserver& erased) {
    if (!localFileSystem()->isFile(sourcePath))
        throw FileSystemError(QStringLiteral("No se encuentra el PDF"), sourcePath, ENOENT);
    // An existing destination is refused before the source is read.
    ensureNoEntryAt(outputPath, kDestinationExists);
    const std::shared_ptr<pdf::Bytes> bytes = PdfUtilityOperations::_read(sourcePath);
    // Declared before the document, so cleared after the document let go of it.
    const ZeroFilledOnExit sourceErased{
        [&bytes] { return QByteArrayView(bytes->data(), static_cast<qsizetype>(bytes->size())); }, erased};
    std::unique_ptr<pdf::PdfDocument> document = pdf::PdfDocument::open(bytes);
    pdf::PdfPageTextReader reader(*document);
    Detection detection;
    const std::int64_t pages = document->pageCount();
    for (std::int64_t index = 0; index < pages; ++index) {
        const pdf::PdfPageWords words = pdf::PdfPageWords::of(reader.read(index));
        for (const pdf::PdfTextFragment& fragment : words.fragments)
            if (!fragment.whiteSpace) detection.hasText = true;
        PdfDetectedTable table = PdfToXlsxConverter::_extractRegularTable(words);
        if (!table.empty()) detection.tables.push_back(PdfPageTable{static_cast<int>(index + 1), std::move(table)});
    }
    return detection;
}

}  // namespace

QString pdfTableEntryText(const PdfTableEntry& entry) {
    if (const auto* integer = std::get_if<std::int64_t>(&entry)) return QString::number(*integer);
    if (const auto* real = std::get_if<double>(&entry)) return realText(*real);
    if (const auto* text = std::get_if<QString>(&entry)) return *text;
    return QString();
}

PdfDetectedTable PdfToXlsxConverter::_extractRegularTable(const pdf::PdfPageWords& page) {
    std::vector<Word> words = wordsOf(page);
    if (words.empty()) return {};
    std::vector<CellRow> rows;
    std::size_t columnCount = 0;
    for (Row& row : rowsOf(std::move(words))) {
        const double y = row.y;
        rows.push_back(CellRow{y, cellsInLine(std::move(row))});
        columnCount = std::max(columnCount, rows.back().cells.size());
    }
    if (columnCount < 2) return {};
    std::size_t header = 0;
    while (rows[header].cells.size() != columnCount) ++header;
    const std::vector<Cell>& columns = rows[header].cells;

    PdfDetectedTable table;
    std::optional<double> previousY;
    for (std::size_t r = header; r < rows.size(); ++r) {
        const CellRow& row = rows[r];
        const std::optional<double> above = previousY;
        previousY = row.y;
        if (row.cells.size() == 1 && !table.empty() && above) {
            const Cell& cell = row.cells.front();
            const std::size_t column = nearestAnchor(columns, cell);
            if (*above - row.y <= kMaxContinuationGap && distance(columns[column], cell) <= kMaxColumnDistance) {
                PdfTableEntry& entry = table.back()[column];
                entry = pdfTableEntryText(entry) + QLatin1Char('\n') + cell.text;
                continue;
            }
        }
        if (row.cells.size() < 2) break;
        std::vector<PdfTableEntry> entries(columnCount);
        std::vector<bool> taken(columnCount, false);
        bool fits = true;
        for (const Cell& cell : row.cells) {
            const std::size_t column = nearestAnchor(columns, cell);
            if (distance(columns[column], cell) > kMaxColumnDistance || taken[column]) {
                fits = false;
                break;
            }
            taken[column] = true;
            entries[column] = _typedValue(cell.text);
        }
        if (!fits) break;
        table.push_back(std::move(entries));
    }
    if (table.size() < 2) return {};
    return table;
}

PdfTableEntry PdfToXlsxConverter::_typedValue(const QString& text) {
    const QString trimmed = text.trimmed();
    const qsizetype n = trimmed.size();
    qsizetype i = 0;
    const bool negative = n > 0 && trimmed[0] == QLatin1Char('-');
    if (negative) ++i;
    const qsizetype integerStart = i;
    while (i < n && isAsciiDigit(trimmed[i])) ++i;
    const qsizetype integerDigits = i - integerStart;
    if (integerDigits == 0 || (integerDigits > 1 && trimmed[integerStart] == QLatin1Char('0'))) return trimmed;
    qsizetype fractionStart = -1;
    if (i < n && (trimmed[i] == QLatin1Char('.') || trimmed[i] == QLatin1Char(','))) {
        fractionStart = ++i;
        while (i < n && isAsciiDigit(trimmed[i])) ++i;
        if (i == fractionStart) return trimmed;
    }
    if (i != n) return trimmed;

    std::string digits = trimmed.mid(integerStart, integerDigits).toStdString();
    if (fractionStart >= 0) digits += trimmed.mid(fractionStart).toStdString();
    const std::size_t firstSignificant = digits.find_first_not_of('0');
    const std::size_t significant = firstSignificant == std::string::npos ? 1 : digits.size() - firstSignificant;
    if (significant > kMaxSignificantDigits) return trimmed;

    std::string number = (negative ? "-" : "") + trimmed.mid(integerStart, integerDigits).toStdString();
    if (fractionStart < 0) {
        std::int64_t value = 0;
        std::from_chars(number.data(), number.data() + number.size(), value);
        return value;
    }
    number += "." + trimmed.mid(fractionStart).toStdString();
    double value = 0;
    std::from_chars(number.data(), number.data() + number.size(), value);
    return value;
}

QString PdfToXlsxConverter::_columnName(int index) {
    QString name;
    for (long long b = static_cast<long long>(index) + 1; b >= 1; b = (b - 1) / 26)
        name.prepend(QChar(char16_t(u'A' + (b - 1) % 26)));
    return name;
}

QString PdfToXlsxConverter::_xml(const QString& text) {
    QString kept;
    kept.reserve(text.size());
    for (qsizetype i = 0; i < text.size(); ++i) {
        const QChar c = text[i];
        if (c.isHighSurrogate()) {
            if (i + 1 < text.size() && text[i + 1].isLowSurrogate()) {
                kept += c;
                kept += text[++i];
            }
            continue;  // an unpaired surrogate falls out
        }
        const char16_t u = c.unicode();
        if (c.isLowSurrogate()) continue;
        if (u == 9 || u == 10 || u == 13 || (u >= 0x20 && u <= 0xD7FF) || (u >= 0xE000 && u <= 0xFFFD)) kept += c;
    }
    QString out;
    out.reserve(kept.size());
    for (const QChar c : kept) {
        switch (c.unicode()) {
        case u'&': out += QStringLiteral("&amp;"); break;
        case u'<': out += QStringLiteral("&lt;"); break;
        case u'>': out += QStringLiteral("&gt;"); break;
        case u'"': out += QStringLiteral("&quot;"); break;
        case u'\'': out += QStringLiteral("&apos;"); break;
        default: out += c;
        }
    }
    return out;
}

QByteArray PdfToXlsxConverter::_sheet(const PdfDetectedTable& table) {
    const std::size_t columns = table.front().size();
    QByteArray xml = kXmlDeclaration;
    xml += QByteArray("<worksheet xmlns=\"") + kMainNamespace + "\">";
    xml += "<dimension ref=\"A1:" + _columnName(int(columns) - 1).toLatin1() + QByteArray::number(qulonglong(table.size())) +
           "\"/>";
    xml += "<sheetViews><sheetView workbookViewId=\"0\"/></sheetViews><sheetFormatPr defaultRowHeight=\"17\"/>";
    xml += "<cols><col min=\"1\" max=\"1\" width=\"26\" customWidth=\"1\"/><col min=\"2\" max=\"" +
           QByteArray::number(qulonglong(columns)) + "\" width=\"15\" customWidth=\"1\"/></cols><sheetData>";
    for (std::size_t r = 0; r < table.size(); ++r) {
        const std::vector<PdfTableEntry>& row = table[r];
        const QByteArray rowNumber = QByteArray::number(qulonglong(r + 1));
        qsizetype lines = 1;
        for (const PdfTableEntry& entry : row)
            if (const auto* text = std::get_if<QString>(&entry)) lines = std::max(lines, text->count(QLatin1Char('\n')) + 1);
        xml += "<row r=\"" + rowNumber + "\"";
        if (lines > 1) xml += " ht=\"" + QByteArray::number(17 * lines) + "\" customHeight=\"1\"";
        xml += ">";
        const bool header = r == 0;
        for (std::size_t c = 0; c < row.size(); ++c) {
            const PdfTableEntry& entry = row[c];
            if (std::holds_alternative<std::monostate>(entry)) continue;
            xml += "<c r=\"" + _columnName(int(c)).toLatin1() + rowNumber + "\"";
            if (const auto* text = std::get_if<QString>(&entry)) {
                xml += " t=\"inlineStr\"";
                if (header) xml += " s=\"1\"";
                else if (text->contains(QLatin1Char('\n'))) xml += " s=\"2\"";
                xml += "><is><t xml:space=\"preserve\">";
                appendEscaped(xml, *text);
                xml += "</t></is></c>";
            } else {
                if (header) xml += " s=\"1\"";
                xml += "><v>" + pdfTableEntryText(entry).toLatin1() + "</v></c>";
            }
        }
        xml += "</row>";
    }
    xml += "</sheetData></worksheet>";
    return xml;
}

QByteArray PdfToXlsxConverter::_xlsx(const std::vector<PdfPageTable>& tables) {
    std::vector<QByteArray> sheets;
    // The sheets hold the cells' text: cleared once packed.
    struct SheetsErased {
        std::vector<QByteArray>& sheets;
        ~SheetsErased() {
            for (QByteArray& sheet : sheets) eraseBytes(sheet);
        }
    } sheetsErased{sheets};
    for (const PdfPageTable& table : tables) sheets.push_back(_sheet(table.table));
    const QByteArray types = contentTypes(tables.size());
    const QByteArray relationships = packageRelationships();
    const QByteArray book = workbook(tables);
    const QByteArray bookRelationships = workbookRelationships(tables.size());
    const QByteArray styleSheet = styles();

    ZipPackageWriter package;
    for (std::size_t n = 0; n < sheets.size(); ++n)
        package.add(QStringLiteral("xl/worksheets/sheet%1.xml").arg(n + 1), sheets[n], ZipPackageWriter::Compression::deflate);
    const auto add = [&](const char* name, const QByteArray& bytes) {
        package.add(QString::fromLatin1(name), bytes, ZipPackageWriter::Compression::deflate);
    };
    add("[Content_Types].xml", types);
    add("_rels/.rels", relationships);
    add("xl/workbook.xml", book);
    add("xl/_rels/workbook.xml.rels", bookRelationships);
    add("xl/styles.xml", styleSheet);
    return package.finish();
}

QCoro::Task<PdfToXlsxResult> PdfToXlsxConverter::convertWithPreview(Arguments arguments) const {
    if (arguments.sourcePath.trimmed().isEmpty() || arguments.outputPath.trimmed().isEmpty())
        throw ArgumentError(QString(), kPathsRequired);
    auto detecting = inPdfWorker(
        [arguments, erased = erased_] { return detectTables(arguments.sourcePath, arguments.outputPath, erased); });
    Detection detection = co_await detecting;
    if (detection.tables.empty()) throw FormatError(detection.hasText ? kNoTables : kNoText);
    auto writing = inBackground([tables = detection.tables, output = arguments.outputPath, erased = erased_] {
        QByteArray bytes;
        const ZeroFilledOnExit packageErased{[&bytes] { return QByteArrayView(bytes); }, erased};
        bytes = _xlsx(tables);
        writeNewFile(output, bytes, kDestinationExists);
        return output;
    });
    QString file = co_await writing;
    co_return PdfToXlsxResult{std::move(file), std::move(detection.tables)};
}

QCoro::Task<QString> PdfToXlsxConverter::convert(Arguments arguments) const {
    auto converting = convertWithPreview(std::move(arguments));
    PdfToXlsxResult result = co_await converting;
    co_return result.file;
}

}  // namespace quorvel
