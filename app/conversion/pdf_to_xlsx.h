#pragma once
// PDF to XLSX: at most one regular table per page, found from the positions of the
// page's selectable words, written as a workbook with one worksheet per table.
//
// The page's words are read, and the straight rules it draws: no images, no
// recognition of scanned pages. Where rules cross into a grid, the grid is the
// table: every word inside it lands in the cell its middle falls in, each line of
// a cell on a line of its own, a cell that no rule parts from the next (a merged
// cell) whole in its first column, and the lines right above the grid (a caption,
// a header drawn without rules) each a row of its own before it; a column rule
// drawn a row at a time parts those rows. Elsewhere, of two readings the one that
// holds more words: from the white space that runs down between the words of a
// block of lines (the columns; a label aligned left over numbers aligned right is
// one column, a label centred over several columns sets none), every line a row;
// or from a header line, as follows. Words are grouped into lines (rows) and
// close words of a line into cells, never across a rule; the first line with the
// most cells is the header and fixes the columns; the line right above it, as
// close to it as it is to the line below and within the columns' span, comes
// before it with each cell in its nearest column (a header whose labels ran into
// each other stays a row); the lines below it join the table while each of their
// cells falls near one free column. A line of one cell just below a row continues that row's cell in its
// column.
//
// The workbook is minimal SpreadsheetML: inline strings, a bold header, wrapped
// multi-line cells, no shared strings, no properties, no theme. It is written by
// the new-file protocol (app/core/new_file_write.h), never over an existing file.

#include <QCoroTask>
#include <QByteArrayView>
#include <QString>
#include <cstdint>
#include <variant>
#include <functional>
#include <vector>

namespace pdf {
struct PdfPageWords;
class PdfDocument;
}  // namespace pdf

namespace quorvel {

// One entry of a detected table: empty, an integer, a real or a text (which may
// hold "\n" from continuation lines).
using PdfTableEntry = std::variant<std::monostate, std::int64_t, double, QString>;

// The entry as the worksheet and the preview show it: a number in its text form
// (integers in decimal digits; reals in the shortest form that reads back the same,
// always with a point, in exponent form below 1e-6 and from 1e21), a text as it is,
// an empty entry as "".
QString pdfTableEntryText(const PdfTableEntry& entry);

// Rows of equal length (the column count, at least 2); at least 2 rows.
using PdfDetectedTable = std::vector<std::vector<PdfTableEntry>>;

// A straight rule a page draws (a stroked line or a thin filled bar), page space.
struct PdfTableRule {
    bool vertical = false;
    // The x of a vertical rule, the y of a horizontal one.
    double at = 0;
    // Where it starts and ends along its length (from < to).
    double from = 0;
    double to = 0;
};

struct PdfPageTable {
    int pageNumber = 0;  // from 1
    PdfDetectedTable table;
};

struct PdfToXlsxResult {
    QString file;
    std::vector<PdfPageTable> tables;  // in page order; pages without a table are absent
    // Pages (from 1) where a line of words set apart in cells has words that no
    // table holds (a row the reading could not place, or a second table), where
    // a table read without rules holds two numbers side by side in a cell, and
    // pages without a table whose lines lie on the rows of the sheet's pages before
    // (its last columns, printed on pages of their own). Lines of one cell
    // (titles, page numbers, running text) are no table's.
    std::vector<int> pagesWithWordsLeftOut;
};

class PdfToXlsxConverter {
public:
    // `erased` is shown the source's bytes and the workbook's right after each was
    // zero-filled, on every path (on a worker thread); lets a test see them. May be
    // empty.
    explicit PdfToXlsxConverter(std::function<void(QByteArrayView)> erased = {}) : erased_(std::move(erased)) {}

    struct Arguments {
        QString sourcePath;
        QString outputPath;
    };

    // Detects the tables and writes the workbook. Failures: blank paths
    // (ArgumentError "Se requieren rutas de origen y destino"), no file at the source
    // (FileSystemError "No se encuentra el PDF"), anything at the output path, before
    // the source is read and again at publishing (FileSystemError "El archivo de
    // destino ya existe; elige otro nombre"), the engine's failures for a damaged or
    // locked PDF (FormatError), no table (FormatError "No se detectaron tablas
    // regulares con texto seleccionable", or "El PDF no contiene texto seleccionable;
    // necesita OCR" when no page has text). No output file exists after a failure.
    QCoro::Task<PdfToXlsxResult> convertWithPreview(Arguments arguments) const;
    // convertWithPreview, giving only the written file.
    QCoro::Task<QString> convert(Arguments arguments) const;

    // ---- the steps, pure, for tests and workers ----

    // The page's table, or none (an empty table) when the page has no regular table.
    static PdfDetectedTable _extractRegularTable(const pdf::PdfPageWords& page,
                                                 const std::vector<PdfTableRule>& rules = {});
    // The straight rules the page draws, at least 3 points long: each straight
    // side of a stroked path that runs across or down the page (a path may hold a
    // whole grid), each filled subpath no more than 2.5 points thick, on the page
    // and in the forms it draws, under their matrices. At most 5000 of them: none
    // on a page that draws more.
    static std::vector<PdfTableRule> _rulesOf(pdf::PdfDocument& document, std::int64_t pageIndex);
    // The entry a cell's text stands for: a number when the trimmed text matches
    // -?(0|[1-9][0-9]*)([.,][0-9]+)? with at most 15 significant digits (longer digit
    // strings, such as ids and account numbers, would be rounded by a spreadsheet),
    // else the trimmed text.
    static PdfTableEntry _typedValue(const QString& text);
    // Letters of a column counted from 0: A ... Z, AA ... ZZ, AAA ...
    static QString _columnName(int index);
    // Text fit for XML character data and attribute values: code points XML 1.0
    // forbids are dropped, then & < > " ' become entities.
    static QString _xml(const QString& text);
    // One worksheet's XML.
    static QByteArray _sheet(const PdfDetectedTable& table);
    // The whole package's bytes; `tables` is not empty.
    static QByteArray _xlsx(const std::vector<PdfPageTable>& tables);

private:
    std::function<void(QByteArrayView)> erased_;
};

}  // namespace quorvel
