#include "app/pdf/qt_pdf_loading.h"

#include <QEventLoop>
#include <QPdfDocument>

namespace quorvel {

void loadPdfAndWait(QPdfDocument& document, QIODevice* device) {
    document.load(device);
    if (document.status() != QPdfDocument::Status::Loading) return;
    QEventLoop loop;
    QObject::connect(&document, &QPdfDocument::statusChanged, &loop, [&] {
        if (document.status() != QPdfDocument::Status::Loading) loop.quit();
    });
    // The load may have ended between the check and the connection.
    if (document.status() == QPdfDocument::Status::Loading) loop.exec();
}

}  // namespace quorvel
