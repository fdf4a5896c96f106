// print-sheet: the sheets the printer is given, written as a PDF: every page fitted
// onto A4 (--a4), or the two pages of an identity card on one A4 sheet (--idcard).

#include "app/pdf/a4_print_sheet.h"
#include "app/pdf/id_card_print_sheet.h"
#include "app/pdf/pdf_page_operations.h"
#include "command.h"
#include "app/core/run_to_end.h"

namespace {

int run(const QStringList& args) {
    const bool landscape = args.size() == 4 && args[3] == QLatin1String("--landscape");
    if ((args.size() != 3 && !landscape) || (args[0] != QLatin1String("--a4") && args[0] != QLatin1String("--idcard")))
        throw appprobe::UsageError("expected --a4|--idcard IN OUT.pdf [--landscape]");
    const QString destination = quorvel::PdfPageOperations::_destination(args[2]);
    quorvel::PdfPageOperations::_ensureNewDestination(destination);
    const auto source = quorvel::PdfPageOperations::_readPdf(args[1]);
    const pdf::Bytes sheet = args[0] == QLatin1String("--a4")
                                 ? quorvel::runToEnd(quorvel::A4PrintSheet().build(*source, landscape))
                                 : quorvel::runToEnd(quorvel::IdCardPrintSheet().build(*source, landscape));
    appprobe::fact(QStringLiteral("output"), quorvel::PdfPageOperations::_saveNewFile(destination, sheet));
    appprobe::fact(QStringLiteral("bytes"), QString::number(sheet.size()));
    return 0;
}

const appprobe::Registration kPrintSheet{
    "print-sheet", "print-sheet --a4|--idcard IN OUT.pdf [--landscape]   the sheets printing sends, as a PDF", run};

}  // namespace
