// extract: chosen pages of a PDF as a new file, through the reader's page operations.

#include "app/pdf/page_range_parser.h"
#include "app/pdf/pdf_page_operations.h"
#include "command.h"
#include "app/core/run_to_end.h"

namespace {

// Asks the source for its page count, turns the page list into indices against that count, and
// writes those pages to the new file, each step finishing before the next begins.
int run(const QStringList& args) {
    if (args.size() != 3) throw appprobe::UsageError("expected IN PAGES OUT");
    const quorvel::PdfPageOperations operations;
    const int count = quorvel::runToEnd(operations.pageCount(args[0]));
    const QList<int> pages = quorvel::parsePageNumbers(args[1], count);
    const QString written = quorvel::runToEnd(operations.extract({.outputPath = args[2], .pageIndices = pages, .sourcePath = args[0]}));
    appprobe::fact(QStringLiteral("output"), written);
    // Counts the parsed selection, not the source's pages: "1,3-5" gives 4.
    appprobe::fact(QStringLiteral("pages"), QString::number(pages.size()));
    return 0;
}

const appprobe::Registration kExtract{"extract", "extract IN PAGES OUT   pages (\"1,3-5\", in that order) as a new PDF", run};

}  // namespace
