// to-xlsx: the regular tables of a PDF's pages written as a workbook, one sheet per
// table, with the detected cells printed row by row.

#include "app/conversion/pdf_to_xlsx.h"
#include "command.h"
#include "markup_probe.h"
#include "page_text_input.h"

namespace {

// The conversion hands back the tables it detected together with the file it wrote, so the rows
// are printed from that result and the workbook is not read back. Output comes in a fixed order:
// the file, then each table's heading and rows, then the pages with words left out.
int run(const QStringList& args) {
    if (args.size() != 2) throw appprobe::UsageError("expected IN OUT.xlsx");
    const quorvel::PdfToXlsxConverter converter;
    const quorvel::PdfToXlsxResult result =
        appprobe::markup::wait(converter.convertWithPreview({.sourcePath = args[0], .outputPath = args[1]}));
    appprobe::fact(QStringLiteral("file"), result.file);
    for (const quorvel::PdfPageTable& table : result.tables) {
        // The column count is taken from the table's first row.
        appprobe::out(QStringLiteral("table page %1 rows %2 columns %3")
                          .arg(table.pageNumber)
                          .arg(table.table.size())
                          .arg(table.table.front().size()));
        for (const std::vector<quorvel::PdfTableEntry>& row : table.table) {
            QStringList cells;
            for (const quorvel::PdfTableEntry& entry : row)
                cells << appprobe::escaped(quorvel::pdfTableEntryText(entry).toStdU16String());
            // Three cells a, b and c give "row a", a tab, "b", a tab, "c".
            appprobe::out(QStringLiteral("row ") + cells.join(QLatin1Char('\t')));
        }
    }
    // Words left out are reported but do not change the exit status, which stays 0.
    for (const int page : result.pagesWithWordsLeftOut)
        appprobe::out(QStringLiteral("words left out page %1").arg(page));
    return 0;
}

const appprobe::Registration kToXlsx{
    "to-xlsx", "to-xlsx IN OUT.xlsx   regular tables of the pages as a workbook; prints each table's rows (cells tab-separated)",
    run};

}  // namespace
