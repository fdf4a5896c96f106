#pragma once
// The check every PDF passes before it enters the library: the rendering engine must
// open it and find at least one page.

#include <QCoroTask>
#include <QString>

namespace quorvel {

// Opens the file with Qt PDF on a worker thread. A file that does not open (damaged,
// or protected by a password) fails with the FormatError "El PDF está dañado o
// protegido con contraseña"; one without pages with "El PDF no contiene páginas".
// The document is closed before the check completes either way.
QCoro::Task<void> checkLibraryPdf(QString path);

}  // namespace quorvel
