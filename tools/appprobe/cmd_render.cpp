// render: one page drawn the way the viewer draws it (same engine thread code,
// flags and form handling), written as a PNG.

#include <QFile>

#include "app/conversion/png_encoder.h"
#include "app/viewer/pdf_render_session.h"
#include "command.h"

namespace {

// Opens a document in the viewer's render session, draws one page at the requested resolution and
// writes it as a PNG. The page number is checked against the session's page count before drawing,
// and an empty image counts as a failure. Facts about the document and the picture are printed
// once the file has been written.
constexpr long long kDefaultDpi = 72;

int run(const QStringList& args) {
    // Three arguments or five: --dpi and its value come as a pair, so four can never be right.
    if (args.size() != 3 && args.size() != 5) throw appprobe::UsageError("expected FILE PAGE OUT.png [--dpi N]");
    long long dpi = kDefaultDpi;
    if (args.size() == 5) {
        if (args[3] != QLatin1String("--dpi")) throw appprobe::UsageError("unknown option " + args[3].toStdString());
        dpi = appprobe::parseInteger(args[4], 1, 2400, "dpi");
    }
    const int page = static_cast<int>(appprobe::parseInteger(args[1], 1, 1000000, "PAGE"));

    quorvel::PdfViewInspectionOptions options;
    options.allPages = false;
    // The command line counts pages from 1, the session from 0. The same shift is made again for
    // render.
    options.page = page - 1;
    quorvel::PdfRenderSession session(quorvel::PdfDocumentSource::file(args[0]), options);
    // The upper limit can be tested only now, because the page count is known once the session is
    // open.
    if (page > session.pageCount()) {
        throw std::runtime_error("page " + std::to_string(page) + " is outside the document's " +
                                 std::to_string(session.pageCount()) + " pages");
    }
    // The scale is relative to 72 points per inch, so 144 dpi gives 2.0. The cast keeps the
    // fraction: 100 / 72 in integers would be 1.
    const QImage image = session.render(page - 1, static_cast<double>(dpi) / 72.0);
    if (image.isNull()) throw std::runtime_error("the page could not be drawn");
    // The conversions' PNG writer: libdeflate, several times faster than Qt's zlib one.
    const QByteArray png = quorvel::encodePng(image);
    QFile file(args[2]);
    // An existing file is replaced. A short write is caught by comparing the sizes, and flush
    // brings out errors that buffering would still hide.
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate) || file.write(png) != png.size() || !file.flush())
        throw std::runtime_error("cannot write " + args[2].toStdString() + ": " + file.errorString().toStdString());
    appprobe::fact(QStringLiteral("pages"), QString::number(session.pageCount()));
    appprobe::fact(QStringLiteral("size"), QStringLiteral("%1x%2").arg(image.width()).arg(image.height()));
    appprobe::fact(QStringLiteral("forms drawn"), session.showsDisplayCopy() ? QStringLiteral("yes") : QStringLiteral("no"));
    appprobe::fact(QStringLiteral("copy allowed"), session.allowsCopy() ? QStringLiteral("yes") : QStringLiteral("no"));
    return 0;
}

const appprobe::Registration kRender{"render",
                                     "render FILE PAGE OUT.png [--dpi N]   draws one page (1-based) as the viewer does",
                                     run, appprobe::Application::core};

}  // namespace
