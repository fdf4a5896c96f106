// strip-text: takes every text object off a page and draws the changed page with
// Qt PDF, the viewer's engine, into a PNG.

#include <QBuffer>
#include <QImage>
#include <QPainter>
#include <QPdfDocument>

#include "app/pdf/qt_pdf_loading.h"
#include "command.h"
#include "page_text_input.h"
#include "pdf_editing/editor.h"
#include "pdf_editing/text/text_removal.h"
#include "pdf_model/page_text.h"

namespace {

// Removes the text objects of one page in memory, loads the resulting PDF into Qt PDF and saves
// the drawn page as a PNG. The source file is not written. Reading, choosing and removing share
// one PdfPageText, since the chosen objects are indices into it.
int run(const QStringList& args) {
    if (args.size() != 3 && !(args.size() == 5 && args[3] == QLatin1String("--dpi")))
        throw appprobe::UsageError("expected IN PAGE OUT.png [--dpi N]");
    const int dpi = args.size() == 5 ? static_cast<int>(appprobe::parseInteger(args[4], 1, 1200, "--dpi")) : 72;
    appprobe::PdfInput input = appprobe::openPdfInput(args[0], args[1], false);
    const std::int64_t index = input.pages.front();
    pdf::PdfPageTextReader reader(*input.document);
    const pdf::PdfPageText text = reader.read(index);
    const std::vector<std::int32_t> removed = pdf::allPdfTextObjects(text);
    pdf::PdfEditor editor(*input.document);
    pdf::removePdfTextObjects(editor, text, removed);
    // A page without text may leave the editor with nothing to save; the original bytes are drawn
    // then.
    const pdf::Bytes changed = editor.hasChanges() ? editor.save() : *input.document->cosDocument().bytes();

    // QBuffer works on this array and the document reads through the buffer. Declared in this
    // order, they are destroyed in reverse, so the document goes first.
    QByteArray data(reinterpret_cast<const char*>(changed.data()), static_cast<qsizetype>(changed.size()));
    QBuffer buffer(&data);
    buffer.open(QIODevice::ReadOnly);
    QPdfDocument document;
    quorvel::loadPdfAndWait(document, &buffer);
    // Loading does not throw for a bad file by itself here, so the status is tested, and the page
    // must still exist in the reloaded document.
    if (document.status() != QPdfDocument::Status::Ready || index >= document.pageCount())
        throw std::runtime_error("Qt PDF cannot open the changed page");
    const QSizeF points = document.pagePointSize(static_cast<int>(index));
    // Page sizes are in points, 72 to the inch: 595 by 842 points at 144 dpi become 1190 by 1684
    // pixels.
    const QSize pixels(qRound(points.width() * dpi / 72), qRound(points.height() * dpi / 72));
    const QImage drawn = document.render(static_cast<int>(index), pixels);
    QImage image(pixels, QImage::Format_RGB888);
    // A new QImage has undefined contents, and the drawn page can be transparent where nothing is
    // painted. White serves as the paper, as the RGB888 target has no alpha.
    image.fill(Qt::white);
    QPainter painter(&image);
    painter.drawImage(0, 0, drawn);
    // Ends painting before the image is saved.
    painter.end();
    if (!image.save(args[2], "PNG")) throw std::runtime_error("cannot write " + args[2].toStdString());
    appprobe::fact(QStringLiteral("removed"), QString::number(removed.size()));
    appprobe::fact(QStringLiteral("size"), QStringLiteral("%1x%2").arg(pixels.width()).arg(pixels.height()));
    return 0;
}

const appprobe::Registration kStripText{
    "strip-text", "strip-text IN PAGE OUT.png [--dpi N]   the page (from 1) drawn by Qt PDF without its text objects",
    run};

}  // namespace
