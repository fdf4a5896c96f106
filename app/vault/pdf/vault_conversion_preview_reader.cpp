// Reading what an export produced, for its preview: the page images of a ZIP and the
// cell text of a workbook. Bounded and synchronous; a damaged archive is a FormatError.
#include "app/vault/pdf/vault_conversion_preview_reader.h"

#include <QRegularExpression>
#include <QXmlStreamReader>
#include <algorithm>
#include <map>
#include <optional>

#include "app/conversion/zip_package.h"
#include "app/core/errors.h"

namespace quorvel {

namespace {

// Far beyond what a preview of an exported document needs; a bigger entry is refused.
constexpr qint64 kEntryLimit = qint64{256} << 20;

// Turns whatever std::exception the ZIP reader throws into one FormatError, so callers have a
// single failure to handle for a damaged archive.
ZipPackageReader openArchive(const QByteArray& bytes) {
    try {
        return ZipPackageReader(bytes);
    } catch (const std::exception&) {
        throw FormatError(QStringLiteral("El archivo ZIP está dañado"));
    }
}

// The limit is 256 << 20, or 268435456 bytes, and applies per entry, not to the archive as a
// whole. A failed read gives the same FormatError as an archive that does not open.
QByteArray readEntry(const ZipPackageReader& archive, const QString& name) {
    try {
        return archive.read(name, kEntryLimit);
    } catch (const std::exception&) {
        throw FormatError(QStringLiteral("El archivo ZIP está dañado"));
    }
}

// The letters of a cell reference ("B12" gives "B"); empty when it is none.
QString columnOf(QStringView reference) {
    // Scans capitals, then digits. For "B12" letters ends at 1 and digits at 3, giving "B". "AB"
    // has no digits and "12" no letters, so both give an empty string, as does lower-case "b12".
    int letters = 0;
    while (letters < reference.size() && reference[letters] >= QLatin1Char('A') && reference[letters] <= QLatin1Char('Z'))
        ++letters;
    int digits = letters;
    while (digits < reference.size() && reference[digits].isDigit()) ++digits;
    if (letters == 0 || digits == letters) return {};
    return reference.left(letters).toString();
}

// The text of the current element up to its end tag, entities decoded by the reader.
QString elementText(QXmlStreamReader& xml) {
    // Child elements are read through instead of raising an error. The reader is left on the
    // element's own end tag, so the caller's loop goes on with what follows it.
    return xml.readElementText(QXmlStreamReader::IncludeChildElements);
}

}  // namespace

QString decodePreviewXml(const QString& text) {
    QString result;
    // Enough for the whole result, since an entity of four or more characters shrinks to one.
    result.reserve(text.size());
    static const std::pair<QLatin1String, QChar> entities[] = {
        {QLatin1String("&lt;"), QLatin1Char('<')},   {QLatin1String("&gt;"), QLatin1Char('>')},
        {QLatin1String("&quot;"), QLatin1Char('"')}, {QLatin1String("&apos;"), QLatin1Char('\'')},
        {QLatin1String("&amp;"), QLatin1Char('&')},
    };
    for (qsizetype i = 0; i < text.size();) {
        bool matched = false;
        if (text[i] == QLatin1Char('&')) {
            // Decoded output is not scanned again. An ampersand that starts none of the five names
            // is copied as it stands: "R&D" and "&#65;" come out unchanged, and so does "&LT;", as
            // the match is case-sensitive.
            for (const auto& [entity, character] : entities) {
                if (QStringView(text).mid(i).startsWith(entity)) {
                    result += character;
                    i += entity.size();
                    matched = true;
                    break;
                }
            }
        }
        if (!matched) result += text[i++];
    }
    return result;
}

QList<QByteArray> vaultPreviewImages(const QByteArray& zip, VaultConversionFormat format) {
    const QString suffix = format == VaultConversionFormat::pdfToJpg ? QStringLiteral(".jpg") : QStringLiteral(".png");
    const ZipPackageReader archive = openArchive(zip);
    QStringList names;
    // The lower-cased comparison also accepts a name such as "P1.JPG"; the name itself is kept as
    // stored, because readEntry needs it exactly.
    for (const QString& name : archive.fileEntries())
        if (name.toLower().endsWith(suffix)) names << name;
    if (names.isEmpty()) throw FormatError(QStringLiteral("La conversión no contiene imágenes."));
    // Plain character order, not numeric: "p10.png" sorts before "p2.png", while "p02.png" sorts
    // before "p10.png". Page order therefore rests on zero-padded entry names.
    std::sort(names.begin(), names.end());
    QList<QByteArray> images;
    // One unreadable entry fails the whole call; no partial list is returned.
    for (const QString& name : names) images << readEntry(archive, name);
    return images;
}

QString vaultWorkbookPreviewText(const QByteArray& xlsx) {
    const ZipPackageReader archive = openArchive(xlsx);
    const QStringList entries = archive.fileEntries();
    // The sheets' names in workbook order.
    QStringList names;
    if (entries.contains(QStringLiteral("xl/workbook.xml"))) {
        QByteArray workbook = readEntry(archive, QStringLiteral("xl/workbook.xml"));
        QXmlStreamReader xml(workbook);
        // atEnd is also true after a parse error, so malformed XML ends the loop with the names
        // read so far instead of throwing.
        while (!xml.atEnd()) {
            if (xml.readNext() == QXmlStreamReader::StartElement && xml.name() == QLatin1String("sheet")) {
                const QString name = xml.attributes().value(QLatin1String("name")).toString();
                if (!name.isEmpty()) names << name;
            }
        }
        eraseBytes(workbook);
    }
    // The sheet entries by their number.
    static const QRegularExpression sheetEntry(QStringLiteral("^xl/worksheets/sheet(\\d+)\\.xml$"));
    // Keyed by the number, so sheet2 comes before sheet10, which text order would reverse. If two
    // entries give the same number, such as sheet1 and sheet01, emplace keeps the first.
    std::map<qulonglong, QString> sheets;
    for (const QString& name : entries) {
        const QRegularExpressionMatch match = sheetEntry.match(name);
        if (match.hasMatch()) sheets.emplace(match.captured(1).toULongLong(), name);
    }
    QStringList lines;
    int position = 0;
    for (const auto& [number, entry] : sheets) {
        // Titles go by position in the sorted map, not by the number in the entry name. With
        // sheet1, sheet3 and the single name "Ventas", the titles are "Ventas" and "Hoja 2".
        lines << (position < names.size() ? names[position] : QStringLiteral("Hoja %1").arg(position + 1));
        ++position;
        QByteArray sheet = readEntry(archive, entry);
        QXmlStreamReader xml(sheet);
        QStringList row;
        bool inRow = false;
        while (!xml.atEnd()) {
            const QXmlStreamReader::TokenType token = xml.readNext();
            if (token == QXmlStreamReader::StartElement && xml.name() == QLatin1String("row")) {
                inRow = true;
                row.clear();
            } else if (token == QXmlStreamReader::EndElement && xml.name() == QLatin1String("row")) {
                if (!row.isEmpty()) lines << row.join(QStringLiteral("    |    "));
                inRow = false;
            } else if (inRow && token == QXmlStreamReader::StartElement && xml.name() == QLatin1String("c")) {
                const QString column = columnOf(xml.attributes().value(QLatin1String("r")));
                // Optional, so that an element that is present but empty still counts: an empty v
                // in column A adds "A: ", while a cell with neither element adds nothing.
                std::optional<QString> inlineText;
                std::optional<QString> stored;
                // The cell's content: its first inline text, else its first stored value.
                while (!xml.atEnd()) {
                    const QXmlStreamReader::TokenType inner = xml.readNext();
                    // Stops at the cell's own end tag, which the outer loop then never sees. Start
                    // elements are examined at whatever depth they occur, so a t nested inside
                    // other elements of the cell is found too.
                    if (inner == QXmlStreamReader::EndElement && xml.name() == QLatin1String("c")) break;
                    if (inner != QXmlStreamReader::StartElement) continue;
                    if (xml.name() == QLatin1String("t") && !inlineText) {
                        inlineText = elementText(xml);
                    } else if (xml.name() == QLatin1String("v") && !stored) {
                        stored = elementText(xml);
                    }
                }
                const std::optional<QString> value = inlineText ? inlineText : stored;
                if (value) row << column + QStringLiteral(": ") + *value;
            }
        }
        eraseBytes(sheet);
        // Separates one sheet from the next; the trim at the end takes off the one after the last
        // sheet.
        lines << QString();
    }
    return lines.join(QLatin1Char('\n')).trimmed();
}

}  // namespace quorvel
