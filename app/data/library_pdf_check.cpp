#include "app/data/library_pdf_check.h"

#include <QPdfDocument>

#include "app/core/background.h"
#include "app/core/errors.h"

namespace quorvel {

namespace {
enum class Outcome { opened, unreadable, noPages };
}  // namespace

QCoro::Task<void> checkLibraryPdf(QString path) {
    // The document lives and dies on the worker thread; only the outcome comes back.
    auto checking = inBackground([path] {
        Outcome outcome = Outcome::unreadable;
        try {
            QPdfDocument document;
            // The load's own answer, not the status: a document without pages loads
            // without error but is left in the error status.
            if (document.load(path) == QPdfDocument::Error::None) {
                outcome = document.pageCount() > 0 ? Outcome::opened : Outcome::noPages;
            }
            document.close();
        } catch (...) {
            // A failure while reading the page list or closing counts as damage.
            outcome = Outcome::unreadable;
        }
        return outcome;
    });
    const Outcome outcome = co_await checking;
    if (outcome == Outcome::unreadable) {
        throw FormatError(QStringLiteral("El PDF está dañado o protegido con contraseña"));
    }
    if (outcome == Outcome::noPages) throw FormatError(QStringLiteral("El PDF no contiene páginas"));
}

}  // namespace quorvel
