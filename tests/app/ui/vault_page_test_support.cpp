/*
 * Puts a world's routes into a window and builds small PDFs byte by byte for the page tests. The
 * window's platform services borrow the world's clock and life cycle by pointer, so the world has
 * to outlive the window. The one-page builder just supplies objects; the general builder numbers
 * them in list order and records where they start, so references such as "4 0 R" depend on that
 * order.
 */
#include "vault_page_test_support.h"

#include <QStackedWidget>

#include "app/ui/shell/navigator.h"
#include "app/ui/shell/platform_scope.h"

namespace quorvel::testing {

Navigator* VaultWorld::showRoutes(QStackedWidget& window, QWidget* home, QSize size,
                                  std::shared_ptr<FileDialogs> dialogs) {
    PlatformServices services = PlatformServices::desktop();
    services.clock = &clock;
    services.lifecycle = &lifecycle;
    if (dialogs) services.fileDialogs = std::move(dialogs);
    new PlatformScope(services, window);
    auto* navigator = new Navigator(&window);
    navigator->setHome(home);
    window.resize(size);
    window.show();
    return navigator;
}

QByteArray onePagePdf(const QString& line) {
    const QByteArray content = "BT /F1 28 Tf 72 700 Td (" + line.toLatin1() + ") Tj ET";
    const QList<QByteArray> objects{
        "<< /Type /Catalog /Pages 2 0 R >>",
        "<< /Type /Pages /Kids [3 0 R] /Count 1 >>",
        "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] /Resources << /Font << /F1 4 0 R >> >> "
        "/Contents 5 0 R >>",
        "<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica >>",
        "<< /Length " + QByteArray::number(content.size()) + " >>\nstream\n" + content + "\nendstream",
    };
    return pdfFromObjects(objects);
}

QByteArray pdfFromObjects(const QList<QByteArray>& objects) {
    QByteArray pdf = "%PDF-1.4\n";
    QList<qsizetype> offsets;
    for (int i = 0; i < objects.size(); ++i) {
        offsets.append(pdf.size());
        pdf += QByteArray::number(i + 1) + " 0 obj\n" + objects[i] + "\nendobj\n";
    }
    const qsizetype xref = pdf.size();
    pdf += "xref\n0 " + QByteArray::number(objects.size() + 1) + "\n0000000000 65535 f \n";
    // Entries have a fixed width of 20 bytes: the first object, right after the 9-byte header,
    // becomes 0000000009, then the generation, the letter n, a space and the newline. Readers find
    // entries by that width.
    for (const qsizetype offset : offsets) pdf += QByteArray::number(offset).rightJustified(10, '0') + " 00000 n \n";
    pdf += "trailer\n<< /Size " + QByteArray::number(objects.size() + 1) + " /Root 1 0 R >>\nstartxref\n" +
           QByteArray::number(xref) + "\n%%EOF\n";
    return pdf;
}

}  // namespace quorvel::testing
