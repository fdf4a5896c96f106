// rotate: pages turned by a multiple of 90 degrees, as a new file.

#include "app/pdf/page_range_parser.h"
#include "app/pdf/pdf_page_operations.h"
#include "app/pdf/pdf_utility_operations.h"
#include "command.h"
#include "app/core/run_to_end.h"

namespace {

// Turns the listed pages, or the whole document when no list is given, and writes a new file. The
// page count is read first because both ways of choosing pages depend on it.
int run(const QStringList& args) {
    if (args.size() != 3 && !(args.size() == 5 && args[3] == QLatin1String("--pages")))
        throw appprobe::UsageError("expected IN DEG OUT [--pages LIST]");
    // Accepts up to ten full turns either way; the angle is passed on without being reduced.
    const int degrees = static_cast<int>(appprobe::parseInteger(args[1], -3600, 3600, "DEG"));
    const int count = quorvel::runToEnd(quorvel::PdfPageOperations().pageCount(args[0]));
    QList<int> pages;
    if (args.size() == 5) {
        pages = quorvel::parsePageNumbers(args[4], count);
    } else {
        // Page indices start at 0: a document of three pages gives 0, 1, 2.
        for (int i = 0; i < count; ++i) pages.append(i);
    }
    const quorvel::PdfUtilityOperations operations;
    const QString written = quorvel::runToEnd(
        operations.rotate({.degrees = degrees, .outputPath = args[2], .pageIndices = pages, .sourcePath = args[0]}));
    appprobe::fact(QStringLiteral("output"), written);
    appprobe::fact(QStringLiteral("pages turned"), QString::number(pages.size()));
    return 0;
}

const appprobe::Registration kRotate{"rotate", "rotate IN DEG OUT [--pages LIST]   pages (all by default) turned by DEG", run};

}  // namespace
