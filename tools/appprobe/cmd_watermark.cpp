// watermark: a faint text over the middle of every page, as a new file.

#include "app/pdf/pdf_utility_operations.h"
#include "command.h"
#include "app/core/run_to_end.h"

namespace {

int run(const QStringList& args) {
    if (args.size() != 3) throw appprobe::UsageError("expected IN TEXT OUT");
    const quorvel::PdfUtilityOperations operations;
    const QString written = quorvel::runToEnd(operations.watermark({.outputPath = args[2], .sourcePath = args[0], .text = args[1]}));
    appprobe::fact(QStringLiteral("output"), written);
    return 0;
}

const appprobe::Registration kWatermark{"watermark", "watermark IN TEXT OUT   TEXT (1 to 40 characters) on every page", run};

}  // namespace
