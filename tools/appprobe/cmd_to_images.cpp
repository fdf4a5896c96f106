// to-images: every page of a PDF rendered by the viewer's engine at 144 pixels per
// inch (or --scale pixels per point) into a ZIP of PNG or JPEG images.

#include <QFileInfo>

#include "app/conversion/image_pdf_converter.h"
#include "command.h"
#include "markup_probe.h"

namespace {

// Options and paths are sorted in a single pass, so --format and --scale may stand before, between
// or after the two paths. The conversion runs to its end before the ZIP's name and size are
// printed; wrong words throw UsageError before it starts.
int run(const QStringList& args) {
    quorvel::ImagePdfConverter::PdfToImagesArguments arguments;
    QStringList paths;
    for (qsizetype i = 0; i < args.size(); ++i) {
        // The bounds check keeps ++i inside the list. An option that comes last has no value and
        // is counted as a path, so "IN OUT.zip --format" yields three paths and a usage error.
        if (args[i] == QLatin1String("--format") && i + 1 < args.size()) {
            const QString format = args[++i];
            if (format == QLatin1String("png")) arguments.format = quorvel::PdfRasterFormat::png;
            else if (format == QLatin1String("jpg")) arguments.format = quorvel::PdfRasterFormat::jpeg;
            else throw appprobe::UsageError("--format is png or jpg");
        } else if (args[i] == QLatin1String("--scale") && i + 1 < args.size()) {
            bool ok = false;
            arguments.scale = args[++i].toDouble(&ok);
            if (!ok) throw appprobe::UsageError("--scale must be a number");
        } else {
            paths << args[i];
        }
    }
    if (paths.size() != 2) throw appprobe::UsageError("expected IN OUT.zip [--format png|jpg] [--scale S]");
    arguments.sourcePath = paths[0];
    arguments.outputPath = paths[1];
    const quorvel::ImagePdfConverter converter;
    const QString file = appprobe::markup::wait(converter.pdfToImagesZip(arguments));
    appprobe::fact(QStringLiteral("file"), file);
    appprobe::fact(QStringLiteral("bytes"), QString::number(QFileInfo(file).size()));
    return 0;
}

const appprobe::Registration kToImages{
    "to-images", "to-images IN OUT.zip [--format png|jpg] [--scale S]   every page as an image (scale 2: 144 dpi) in a ZIP",
    run};

}  // namespace
