// to-docx: converts a PDF into a new DOCX file whose pages show the PDF's artwork as
// a picture behind the PDF's text, laid out again as editable text boxes.

#include <QFileInfo>

#include "app/conversion/pdf_to_docx.h"
#include "command.h"
#include "markup_probe.h"

namespace {

int run(const QStringList& args) {
    if (args.size() != 2) throw appprobe::UsageError("expected IN OUT.docx");
    quorvel::PdfToDocxConverter::ConvertArguments arguments;
    arguments.sourcePath = args[0];
    arguments.outputPath = args[1];
    auto converting = quorvel::PdfToDocxConverter().convert(arguments);
    const QString written = appprobe::markup::wait(std::move(converting));
    appprobe::fact(QStringLiteral("written"), written);
    appprobe::fact(QStringLiteral("bytes"), QString::number(QFileInfo(written).size()));
    return 0;
}

const appprobe::Registration kToDocx{
    "to-docx", "to-docx IN OUT.docx   the PDF as a new DOCX: the artwork as a picture, the text as editable text boxes",
    run};

}  // namespace
