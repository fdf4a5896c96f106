// images-to-pdf: one page per image (JPEG, PNG, each image of a TIFF), each page the
// image's size at 150 pixels per inch (or --dpi).

#include <QFileInfo>

#include "app/conversion/image_pdf_converter.h"
#include "command.h"
#include "markup_probe.h"

namespace {

// Splits the arguments into an optional --dpi value and a list of paths, then converts the images
// and reports the written file and its size. The first path is the output and the others are the
// images, in the order given.
int run(const QStringList& args) {
    quorvel::ImagePdfConverter::ImagesToPdfArguments arguments;
    QStringList paths;
    for (qsizetype i = 0; i < args.size(); ++i) {
        if (args[i] == QLatin1String("--dpi") && i + 1 < args.size()) {
            bool ok = false;
            // The increment steps over the value so that it is not collected as a path. Without
            // the option, dpi keeps the default of the arguments type.
            arguments.dpi = args[++i].toDouble(&ok);
            if (!ok) throw appprobe::UsageError("--dpi must be a number");
        } else {
            paths << args[i];
        }
    }
    // Two paths are the least that make sense: the output and one image.
    if (paths.size() < 2) throw appprobe::UsageError("expected OUT.pdf IN... [--dpi N]");
    arguments.outputPath = paths.takeFirst();
    arguments.imagePaths = paths;
    const quorvel::ImagePdfConverter converter;
    const QString file = appprobe::markup::wait(converter.imagesToPdf(arguments));
    appprobe::fact(QStringLiteral("file"), file);
    appprobe::fact(QStringLiteral("bytes"), QString::number(QFileInfo(file).size()));
    return 0;
}

const appprobe::Registration kImagesToPdf{
    "images-to-pdf", "images-to-pdf OUT.pdf IN... [--dpi N]   one page per image (JPEG, PNG, TIFF pages), 150 dpi", run};

}  // namespace
