#pragma once
// Printing a PDF file through the system's print dialog (CUPS). Screens take the
// Printer of their PlatformScope (app/ui/shell/platform_scope.h).
//
// The PDF itself goes to the destination the dialog chose, with its vectors and text:
// "print to file" writes the chosen pages as a PDF, and a print queue gets the file as a
// PDF job (`lp`, with the copies, page ranges and sides chosen), which the print system
// rasterises for the printer. Only where neither serves are the pages rendered by Qt
// PDF, at most 300 dpi, fitted to the printable area with their proportions kept and
// centred (prepared sheets at their own size on the whole paper). The work runs on a
// worker thread, so the window stays responsive while a long document prints.
//
// Every destination takes the pages the dialog chose (a from–to range or a list such
// as "1,3", also for a file) in the order it chose ("reverse"); a queue also gets the
// copies collated or not as chosen.

#include <QCoroTask>
#include <QPageRanges>
#include <QString>
#include <cstddef>
#include <cstdint>
#include <functional>

class QPrinter;
class QWidget;

namespace quorvel {

// The sides a print job asks for; the printer's own setting when not chosen.
enum class PrintSides { printerDefault, oneSided, longEdge, shortEdge };

// What the dialog chose for a print queue's job.
struct PrintJobChoices {
    // Empty: the print system's default queue.
    QString printerName;
    int copies = 1;
    // Empty: every page.
    QPageRanges ranges;
    PrintSides sides = PrintSides::printerDefault;
    // Several copies come out as whole sets, one after the other.
    bool collate = true;
    // The last page first.
    bool reverse = false;
};

struct PrintRequest {
    // The PDF to print; it must stay in place until the call completes.
    QString pdfPath;
    // The job's name in the print queue (a file name).
    QString documentName;
    bool landscape = false;
    // The document's pages, offered to the dialog as the range to choose from; 0 when
    // not known.
    int pageCount = 0;
    // The pages are A4 sheets that already hold their margins (made by the print
    // sheets): the paper is A4, and each page is printed at 100 % on the full page,
    // never shrunk by the dialog's margins (only a smaller paper shrinks it, centred).
    // The sheet step made and opened the file, so it is not parsed again before it goes
    // to a queue or, whole, to a file.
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
    // When the document's pages are known, the printer's from–to holds all of them
    // (1 to the page count) as it comes in.
    using Configure = std::function<QCoro::Task<bool>(QPrinter& printer, QWidget* parent)>;
    // Told where a document printed to a file went (the screens say it); the parent
    // is the one the print call got, still alive.
    using Announce = std::function<void(QWidget* parent, const QString& writtenFile)>;

    // `submitProgram`: the print system's job command (`lp` on PATH when null; empty:
    // none, the pages are rendered instead).
    explicit DesktopPrinter(Configure configure = {}, QString submitProgram = QString(), Announce announce = {});

    QCoro::Task<bool> print(QWidget* parent, PrintRequest request) override;

    // The standard dialog, window-modal over `parent`, without a nested event loop.
    // Its page range goes from 1 to the printer's last page (its from–to) and its page
    // list is offered for every destination, a file included; a list that names no
    // page of the document is refused there, in the user's language.
    static QCoro::Task<bool> showPrintDialog(QPrinter& printer, QWidget* parent);

    // A print queue: the print system takes the PDF as it is and rasterises it on the
    // printer's side, with the choices of the dialog. Blocking; a refused or hanging
    // job is a PlatformCallError ("print_failed").
    static void _submitJob(const QString& program, const QString& path, const QString& title,
                           const PrintJobChoices& choices);

    // The queue's whole job: a file that is not a prepared sheet (which the print step
    // made and opened already) is opened first, so a damaged one fails before it is
    // sent; then `_submitJob`.
    static void _queueJob(const QString& program, const QString& path, const QString& title,
                          const PrintJobChoices& choices, bool preparedSheets);

    // Where no print system takes the PDF: every chosen page, in the chosen order,
    // rendered at the printer's resolution, at most 300 dpi, opaque, and painted.
    // Blocking.
    static void _renderPages(QPrinter* printer, const QString& path, bool actualSize);

    // Test seam: sees each copy of the document that printing to a file or a queue read
    // or made, after it is zero-filled and before its memory goes back. Empty: none.
    using CopyReleased = std::function<void(const std::uint8_t* data, std::size_t size)>;
    static void _setCopyReleased(CopyReleased observer);

private:
    Configure configure_;
    QString submitProgram_;
    Announce announce_;
};

}  // namespace quorvel
