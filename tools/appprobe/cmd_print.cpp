// print: a PDF through the application's printing, with the printer writing a PDF
// file instead of a print queue: every page fitted onto A4 sheets (or, with
// --idcard, the card sheet printed as it is), then printed at 100 % on the full page.

#include <QPrinter>

#include "app/core/new_file_write.h"
#include "app/core/run_to_end.h"
#include "app/pdf/id_card_print_sheet.h"
#include "app/pdf/pdf_page_operations.h"
#include "app/pdf/pdf_printer.h"
#include "app/platform/printer.h"
#include "app/platform/temporary_directory.h"
#include "command.h"

namespace {

// Runs the application's printing with a printer callback that sends the output to a PDF file,
// then copies that file to the destination. Options are read first, then the destination is
// checked and the source loaded. The printing itself works in a temporary folder, which is removed
// on success as well as on failure. The job name is picked up inside the callback and reported at
// the end.
int run(const QStringList& args) {
    if (args.size() < 3 || args[1] != QLatin1String("--to-file"))
        throw appprobe::UsageError("expected IN --to-file OUT.pdf [--landscape] [--idcard] [--dpi N]");
    bool landscape = false;
    bool idCard = false;
    int dpi = 300;
    // The first three arguments are the input, --to-file and the output, so options start at index
    // 3.
    for (qsizetype i = 3; i < args.size(); ++i) {
        if (args[i] == QLatin1String("--landscape")) {
            landscape = true;
        } else if (args[i] == QLatin1String("--idcard")) {
            idCard = true;
        } else if (args[i] == QLatin1String("--dpi") && i + 1 < args.size()) {
            dpi = static_cast<int>(appprobe::parseInteger(args[++i], 36, 1200, "--dpi"));
        } else {
            throw appprobe::UsageError("unknown option");
        }
    }
    const QString destination = quorvel::PdfPageOperations::_destination(args[2]);
    // Done before the source is read, so that an unusable destination is reported before any
    // printing work.
    quorvel::PdfPageOperations::_ensureNewDestination(destination);
    const auto source = quorvel::PdfPageOperations::_readPdf(args[0]);

    // The printer writes into a private folder; the result then becomes the new file.
    const QString folder = quorvel::makeWorkingFolder(QStringLiteral("pdf-quorvel-print-"));
    const QString printed = folder + QStringLiteral("/printed.pdf");
    // Declared before the printer because the callback holds a reference to it and fills it during
    // print. The path and the resolution are captured by copy.
    QString jobName;
    auto printer = std::make_shared<quorvel::DesktopPrinter>(
        [printed, dpi, &jobName](QPrinter& target, QWidget*) -> QCoro::Task<bool> {
            target.setOutputFormat(QPrinter::PdfFormat);
            target.setOutputFileName(printed);
            target.setResolution(dpi);
            jobName = target.docName();
            co_return true;
        });
    try {
        const quorvel::PdfPrinter pdfPrinter(printer);
        bool done = false;
        if (idCard) {
            // The card sheet is laid out here, so print is told that its input is already A4. In
            // the other branch the source goes in as it is.
            const pdf::Bytes sheet = quorvel::runToEnd(quorvel::IdCardPrintSheet().build(*source, landscape));
            done = quorvel::runToEnd(pdfPrinter.print(nullptr, sheet, landscape, args[0], {.alreadyA4 = true}));
        } else {
            done = quorvel::runToEnd(pdfPrinter.print(nullptr, *source, landscape, args[0]));
        }
        // A false result carries no error of its own. Throwing here takes it through the same
        // cleanup as the other failures and keeps the copy below from running.
        if (!done) throw std::runtime_error("the print dialog was cancelled");
        // The copy takes its own message for an existing output, since the file may have appeared
        // after the check at the start.
        quorvel::copyAsNewFile(printed, destination, QStringLiteral("Output already exists; choose a new path"));
    } catch (...) {
        // Removes the folder before passing the exception on unchanged; the success path has its
        // own removal after the try block.
        quorvel::removeTreeNoFollow(folder);
        throw;
    }
    quorvel::removeTreeNoFollow(folder);
    appprobe::fact(QStringLiteral("output"), destination);
    appprobe::fact(QStringLiteral("job"), jobName);
    return 0;
}

const appprobe::Registration kPrint{
    "print", "print IN --to-file OUT.pdf [--landscape] [--idcard] [--dpi N]   printing, to a PDF file", run};

}  // namespace
