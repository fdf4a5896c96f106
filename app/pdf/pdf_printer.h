#pragma once
// Printing a PDF on A4 paper through the system's print dialog (the Printer seam):
// the pages fitted onto A4 sheets first, unless the caller already made the sheets
// (an identity card sheet), then printed at 100 % on the full page, so the dialog's
// margins never shrink a prepared sheet a second time.
//
//     PdfPrinter printer(PlatformScope::of(this).printer);
//     auto printing = printer.print(this, bytes, options.landscape, documentName);
//     const bool printed = co_await printing;    // then check the flow's guard

#include <QCoroTask>
#include <QString>
#include <functional>
#include <memory>

#include "pdf_objects/bytes.h"

class QWidget;

namespace quorvel {

class Printer;

// The named flag of PdfPrinter::print.
struct PdfPrinterOptions {
    // The bytes are sheets made for A4 already: printed as they are.
    bool alreadyA4 = false;
};

class PdfPrinter {
public:
    // Bytes and the landscape flag in, the bytes of the A4 sheets out.
    using PrepareA4 = std::function<QCoro::Task<pdf::Bytes>(pdf::Bytes bytes, bool landscape)>;

    // `printer` must live until the task of a call ends; `prepareA4` is the step
    // every caller leaves as it is (A4PrintSheet).
    explicit PdfPrinter(std::shared_ptr<Printer> printer, PrepareA4 prepareA4 = &PdfPrinter::_prepareA4);

    using PrintOptions = PdfPrinterOptions;

    // True when the print dialog sent the job, false when the user cancelled. The
    // caller's buffer is never changed nor kept: the printer works on its own copy
    // and zero-fills it, the prepared sheets and their file on every path. Fails
    // with the sheets' FormatError "No se pudo preparar el PDF para imprimir en A4."
    // or the printer's failures. The job is named safePdfFilename(documentName).
    QCoro::Task<bool> print(QWidget* parent, const pdf::Bytes& bytes, bool landscape, QString documentName,
                            PrintOptions options = {}) const;

    // A4PrintSheet::build.
    static QCoro::Task<pdf::Bytes> _prepareA4(pdf::Bytes bytes, bool landscape);

    // The system print dialog on A4 paper for the sheets, given to the printer
    // through a private file that is zero-filled and removed when the dialog and
    // the job end.
    QCoro::Task<bool> _showSystemSheet(QWidget* parent, QString jobName, const pdf::Bytes& sheets, bool landscape) const;

private:
    std::shared_ptr<Printer> printer_;
    PrepareA4 prepareA4_;
};

}  // namespace quorvel
