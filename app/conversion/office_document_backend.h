#pragma once
// What the Office conversions need of a word processor: export a DOCX to PDF, and
// open a DOCX for the user. Word through PowerShell on Windows
// (windows_word_automation.h); LibreOffice and the desktop's handler here
// (office_to_pdf.h). Failures are WindowsWordException with the same codes on
// every back end, so the screens say the same things.

#include <QCoroTask>
#include <QString>

namespace quorvel {

class OfficeDocumentBackend {
public:
    virtual ~OfficeDocumentBackend() = default;
    virtual QCoro::Task<QString> convertDocxToPdf(QString source, QString destination) = 0;
    virtual QCoro::Task<void> openDocx(QString path) = 0;
};

}  // namespace quorvel
