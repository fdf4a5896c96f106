// docx-layout: the Word layout that PDF to DOCX would write for a PDF, as counts,
// or the extraction's own refusal (its message names the reason, where to-docx
// gives only the failure's code).

#include <QFile>

#include "app/conversion/pdf_to_docx_layout_converter.h"
#include "app/conversion/pdf_word_layout.h"
#include "app/conversion/zip_package.h"
#include "command.h"
#include "markup_probe.h"

namespace {

// Loads the whole PDF into memory, waits for the layout extraction and prints totals over its
// pages, then builds the DOCX from the same pages to measure its main part. The package stays in
// memory and no file is written. A failed extraction leaves through the wait, before any count is
// printed.
int run(const QStringList& args) {
    if (args.size() != 1) throw appprobe::UsageError("expected IN");
    QFile file(args[0]);
    if (!file.open(QIODevice::ReadOnly)) throw appprobe::UsageError("cannot read IN");
    const QByteArray bytes = file.readAll();
    // The extraction is asynchronous and takes the bytes through a shared pointer, so they are
    // copied out of the QByteArray into a buffer with shared ownership.
    auto source = std::make_shared<pdf::Bytes>(bytes.begin(), bytes.end());
    auto extracting = quorvel::PdfToDocxLayoutConverter().extract(source, {});
    const std::vector<quorvel::PdfWordLayoutPage> pages = appprobe::markup::wait(std::move(extracting));
    qint64 boxes = 0;
    qint64 runs = 0;
    for (const quorvel::PdfWordLayoutPage& page : pages) {
        // Sums over all pages: two pages with 2 and 3 text boxes give 5.
        boxes += static_cast<qint64>(page.texts.size());
        for (const quorvel::PdfWordLayoutText& text : page.texts) runs += static_cast<qint64>(text.runs.size());
    }
    appprobe::fact(QStringLiteral("pages"), QString::number(pages.size()));
    appprobe::fact(QStringLiteral("boxes"), QString::number(boxes));
    appprobe::fact(QStringLiteral("runs"), QString::number(runs));
    const QByteArray package = quorvel::buildPdfWordLayoutDocx(pages);
    const auto part = quorvel::ZipPackageReader(package).entrySize(QStringLiteral("word/document.xml"));
    // A package without that entry prints 0 and does not fail.
    appprobe::fact(QStringLiteral("document part bytes"), QString::number(part.value_or(0)));
    return 0;
}

const appprobe::Registration kDocxLayout{
    "docx-layout", "docx-layout IN   the Word layout of a PDF (pages, boxes, runs, document part size) or its refusal",
    run};

}  // namespace
