// reorder: the pages of a PDF in a new order, as a new file.

#include "app/pdf/page_range_parser.h"
#include "app/pdf/pdf_page_operations.h"
#include "command.h"
#include "app/core/run_to_end.h"

namespace {

// Counts the pages of the input, parses the order against that count and writes the reordered
// pages to a new file.
int run(const QStringList& args) {
    if (args.size() != 3) throw appprobe::UsageError("expected IN ORDER OUT");
    const quorvel::PdfPageOperations operations;
    const int count = quorvel::runToEnd(operations.pageCount(args[0]));
    // The count has to be read first, because the parser takes it together with the list. The
    // resulting numbers go to reorder unchanged.
    const QList<int> order = quorvel::parsePageNumbers(args[1], count);
    const QString written = quorvel::runToEnd(operations.reorder({.outputPath = args[2], .pageOrder = order, .sourcePath = args[0]}));
    appprobe::fact(QStringLiteral("output"), written);
    appprobe::fact(QStringLiteral("pages"), QString::number(order.size()));
    return 0;
}

const appprobe::Registration kReorder{"reorder",
                                      "reorder IN ORDER OUT   every page once, in the new order (\"3,1-2\"), as a new PDF", run};

}  // namespace
