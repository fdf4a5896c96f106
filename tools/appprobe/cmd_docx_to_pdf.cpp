// docx-to-pdf: a DOCX converted to PDF by the platform's word processor (LibreOffice
// here), with the conversion's error code on failure.

#include <QFileInfo>

#include "app/conversion/office_to_pdf.h"
#include "command.h"
#include "markup_probe.h"

namespace {

int run(const QStringList& args) {
    if (args.size() != 2) throw appprobe::UsageError("expected IN.docx OUT.pdf");
    const quorvel::OfficeToPdfConverter converter;
    const QString file = appprobe::markup::wait(converter.convert({args[0], args[1]}));
    appprobe::fact(QStringLiteral("file"), file);
    appprobe::fact(QStringLiteral("bytes"), QString::number(QFileInfo(file).size()));
    return 0;
}

const appprobe::Registration kDocxToPdf{"docx-to-pdf", "docx-to-pdf IN.docx OUT.pdf   a DOCX converted to PDF", run};

}  // namespace
