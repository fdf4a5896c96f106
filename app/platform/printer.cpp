#include "app/platform/printer.h"

#include <QPainter>
#include <QPdfDocument>
#include <QPointer>
#include <QPrintDialog>
#include <QPrinter>
#include <QPageRanges>
#include <cmath>
#include <memory>

#include "app/core/background.h"
#include "app/core/errors.h"
#include "app/platform/dialog_wait.h"

namespace quorvel {

DesktopPrinter::DesktopPrinter(Configure configure)
    : configure_(configure ? std::move(configure) : Configure(&DesktopPrinter::showPrintDialog)) {}

QCoro::Task<bool> DesktopPrinter::showPrintDialog(QPrinter& printer, QWidget* parent) {
    QPointer<QPrintDialog> dialog = new QPrintDialog(&printer, parent);
    dialog->setOption(QAbstractPrintDialog::PrintPageRange, true);
    auto asking = awaitDialog(dialog);
    const int answer = co_await asking;
    if (dialog) dialog->deleteLater();
    co_return answer == QDialog::Accepted;
}

namespace {

// Renders and paints every chosen page. Runs on a worker thread: QPainter may paint
// on a QPrinter outside the GUI thread, and each worker opens its own document.
void printPages(QPrinter* printer, const QString& path, bool actualSize) {
    QPdfDocument document;
    if (document.load(path) != QPdfDocument::Error::None || document.pageCount() < 1) {
        throw FormatError(QStringLiteral("El PDF está dañado o protegido con contraseña"));
    }
    const int pageCount = document.pageCount();
    const QPageRanges ranges = printer->pageRanges();
    QPainter painter;
    if (!painter.begin(printer)) {
        throw PlatformCallError(QStringLiteral("print_failed"), QStringLiteral("La impresora rechazó el trabajo"));
    }
    bool first = true;
    {
        for (int page = 0; page < pageCount; ++page) {
            if (!ranges.isEmpty() && !ranges.contains(page + 1)) continue;
            if (!first && !printer->newPage()) {
                painter.end();
                throw PlatformCallError(QStringLiteral("print_failed"), QStringLiteral("La impresora rechazó el trabajo"));
            }
            first = false;
            // With the full page the painter's origin is the paper's corner.
            const QRect area = actualSize ? printer->pageLayout().fullRectPixels(printer->resolution())
                                          : printer->pageLayout().paintRectPixels(printer->resolution());
            const QSizeF points = document.pagePointSize(page);
            if (points.isEmpty()) continue;
            // Fit the page into the area, keeping its proportions; a prepared sheet
            // keeps its own size where the paper allows.
            double scale = std::min(area.width() / points.width(), area.height() / points.height());
            if (actualSize) scale = std::min(scale, printer->resolution() / 72.0);
            const QSize pixels(std::max(1, int(std::floor(points.width() * scale))),
                               std::max(1, int(std::floor(points.height() * scale))));
            const QImage image = document.render(page, pixels);
            const QPoint origin((area.width() - pixels.width()) / 2, (area.height() - pixels.height()) / 2);
            painter.drawImage(origin, image);
        }
    }
    painter.end();
}

}  // namespace

QCoro::Task<bool> DesktopPrinter::print(QWidget* parent, PrintRequest request) {
    auto printer = std::make_shared<QPrinter>(QPrinter::HighResolution);
    printer->setDocName(request.documentName);
    if (request.preparedSheets) {
        // A4 with 20 mm margins for the dialog to show; the sheets hold their own.
        printer->setPageSize(QPageSize(QPageSize::A4));
        printer->setPageMargins(QMarginsF(20, 20, 20, 20), QPageLayout::Millimeter);
    }
    printer->setPageOrientation(request.landscape ? QPageLayout::Landscape : QPageLayout::Portrait);
    printer->setFullPage(request.preparedSheets);
    auto configuring = configure_(*printer, parent);
    const bool accepted = co_await configuring;
    if (!accepted) co_return false;
    const QString path = request.pdfPath;
    const bool actualSize = request.preparedSheets;
    // The dialog may have changed the margins' setting; prepared sheets keep the full page.
    if (actualSize) printer->setFullPage(true);
    auto printing = inBackground([printer, path, actualSize] { printPages(printer.get(), path, actualSize); });
    co_await printing;
    co_return true;
}

}  // namespace quorvel
