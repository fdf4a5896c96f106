// compress: an optimised copy, lossless (--light) or with images at 150 dpi (--strong).

#include "app/pdf/pdf_utility_operations.h"
#include "command.h"
#include "app/core/run_to_end.h"

namespace {

// Accepts exactly one of the two modes, runs the compression to its end and prints the size before
// and after, as the operation itself reports them.
int run(const QStringList& args) {
    if (args.size() != 3 || (args[2] != QLatin1String("--light") && args[2] != QLatin1String("--strong")))
        throw appprobe::UsageError("expected IN OUT --light|--strong");
    const quorvel::PdfUtilityOperations operations;
    // The check above lets only two words through, so a false reduceImages here always means
    // --light; a third mode would need more than this comparison.
    const quorvel::PdfCompressionCopy copy = quorvel::runToEnd(operations.compress(
        {.outputPath = args[1], .reduceImages = args[2] == QLatin1String("--strong"), .sourcePath = args[0]}));
    appprobe::fact(QStringLiteral("output"), args[1]);
    appprobe::fact(QStringLiteral("original bytes"), QString::number(copy.originalBytes));
    appprobe::fact(QStringLiteral("compressed bytes"), QString::number(copy.compressedBytes));
    return 0;
}

const appprobe::Registration kCompress{"compress", "compress IN OUT --light|--strong   an optimised copy", run};

}  // namespace
