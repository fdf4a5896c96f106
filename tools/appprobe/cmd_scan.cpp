// scan: scans with a SANE device and writes the PDF of the scanned pages (one page per
// image at 150 pixels per inch); "cancelled" when the scan ended before its first page.

#include <QFile>

#include "app/core/new_file_write.h"
#include "app/pdf/wiped_buffer.h"
#include "app/scanning/windows_wia_scanner.h"
#include "command.h"
#include "markup_probe.h"

namespace {

// Builds a scan command from the options, runs it and writes the returned PDF bytes to a new file.
// There are three ways out: a scanner failure prints its code and message and returns 1, an empty
// result prints "cancelled" and returns 0, and a finished scan reports the file and its size.
int run(const QStringList& args) {
    quorvel::SaneScanOptions options;
    QStringList paths;
    for (qsizetype i = 0; i < args.size(); ++i) {
        if (args[i] == QLatin1String("--device") && i + 1 < args.size()) {
            options.device = args[++i];
        } else if (args[i] == QLatin1String("--pages") && i + 1 < args.size()) {
            options.pages = int(appprobe::parseInteger(args[++i], 1, quorvel::WindowsWiaScanner::kMaxPages, "--pages"));
        } else {
            paths << args[i];
        }
    }
    // Anything not recognised as an option lands in paths, so a misspelt option is also caught by
    // this count.
    if (paths.size() != 1) throw appprobe::UsageError("expected OUT.pdf [--device NAME] [--pages N]");
    const quorvel::WindowsWiaScanner scanner(quorvel::localScanProcessRunner(), quorvel::saneScanCommand(options));
    // Declared outside the try block because the bytes are needed after it.
    std::optional<QByteArray> pdf;
    try {
        pdf = appprobe::markup::wait(scanner.scanToPdfBytes(QStringLiteral("en")));
    } catch (const quorvel::WindowsWiaScanException& failure) {
        appprobe::fact(QStringLiteral("error"), failure.code());
        appprobe::fact(QStringLiteral("message"), failure.message());
        return 1;
    }
    if (!pdf) {
        appprobe::out(QStringLiteral("cancelled"));
        return 0;
    }
    // Set up before the write so that its destructor runs even when writeNewFile throws. It refers
    // to the bytes held in pdf, which was declared earlier and therefore outlives it.
    quorvel::WipeOnExit<QByteArray> wiping(*pdf);
    quorvel::writeNewFile(paths.first(), *pdf, QStringLiteral("El archivo de destino ya existe; elige otro nombre"));
    appprobe::fact(QStringLiteral("file"), paths.first());
    appprobe::fact(QStringLiteral("bytes"), QString::number(pdf->size()));
    return 0;
}

const appprobe::Registration kScan{"scan", "scan OUT.pdf [--device NAME] [--pages N]   scan into a PDF (SANE)", run};

}  // namespace
