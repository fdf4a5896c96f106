// merge: whole PDF files, the later ones appended to the first, as a new file.

#include "app/pdf/pdf_page_operations.h"
#include "command.h"
#include "app/core/run_to_end.h"

namespace {

int run(const QStringList& args) {
    if (args.size() < 3) throw appprobe::UsageError("expected OUT and at least two IN files");
    const quorvel::PdfPageOperations operations;
    const QString written = quorvel::runToEnd(operations.merge({.outputPath = args[0], .sourcePaths = args.mid(1)}));
    appprobe::fact(QStringLiteral("output"), written);
    appprobe::fact(QStringLiteral("inputs"), QString::number(args.size() - 1));
    return 0;
}

const appprobe::Registration kMerge{"merge", "merge OUT IN...   the files appended to the first, as a new PDF", run};

}  // namespace
