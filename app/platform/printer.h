#pragma once
// Printing a PDF file through the system's print dialog (CUPS). Screens take the
// Printer of their PlatformScope (app/ui/shell/platform_scope.h).
//
// Each page is rendered by Qt PDF at the printer's resolution, fitted to the printable
// area with its proportions kept and centred, on a worker thread, so the window stays
// responsive while a long document prints. Prepared sheets are printed at their own
// size on the whole paper instead.

#include <QCoroTask>
#include <QString>
#include <functional>

class QPrinter;
class QWidget;

namespace quorvel {

struct PrintRequest {
    // The PDF to print; it must stay in place until the call completes.
    QString pdfPath;
    // The job's name in the print queue (a file name).
    QString documentName;
    bool landscape = false;
    // The pages are A4 sheets that already hold their margins (made by the print
    // sheets): the paper is A4, and each page is printed at 100 % on the full page,
    // never shrunk by the dialog's margins (only a smaller paper shrinks it, centred).
    bool preparedSheets = false;
};

class Printer {
public:
    virtual ~Printer() = default;
    // True when the pages went to the printer, false when the user cancelled. Fails
    // with a FormatError when the PDF cannot be opened and a PlatformCallError
    // ("print_failed") when the printer refuses the job.
    virtual QCoro::Task<bool> print(QWidget* parent, PrintRequest request) = 0;
};

class DesktopPrinter final : public Printer {
public:
    // Lets the user choose the printer and its settings; false cancels. The default
    // shows QPrintDialog over the parent; tests set the printer to write a PDF file.
    using Configure = std::function<QCoro::Task<bool>(QPrinter& printer, QWidget* parent)>;

    explicit DesktopPrinter(Configure configure = {});

    QCoro::Task<bool> print(QWidget* parent, PrintRequest request) override;

    // The standard dialog, window-modal over `parent`, without a nested event loop.
    static QCoro::Task<bool> showPrintDialog(QPrinter& printer, QWidget* parent);

private:
    Configure configure_;
};

}  // namespace quorvel
