#pragma once
// What the Office conversions need of a word processor: export a DOCX to PDF, and
// open a DOCX for the user. Word through PowerShell on Windows
// (windows_word_automation.h); LibreOffice and the desktop's handler here
// (office_to_pdf.h). Failures are WindowsWordException with the same codes on
// every back end, each naming the program that failed.

#include <QCoroTask>
#include <QString>

namespace quorvel {

// Who took a DOCX opened for the user.
struct DocxOpened {
    // The desktop's opener took it, not Word itself.
    bool byDesktop = false;
    // The program the desktop opens such documents with, as its menus name it;
    // empty when the desktop names none.
    QString program;
};

class OfficeDocumentBackend {
public:
    virtual ~OfficeDocumentBackend() = default;
    virtual QCoro::Task<QString> convertDocxToPdf(QString source, QString destination) = 0;
    virtual QCoro::Task<DocxOpened> openDocx(QString path) = 0;
};

}  // namespace quorvel
