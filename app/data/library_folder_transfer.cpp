#include "app/data/library_folder_transfer.h"

namespace quorvel {

LibraryFolderTransferChangedException::LibraryFolderTransferChangedException()
    : AppError(QStringLiteral("La carpeta o la cuenta cambió durante el traslado. La Biblioteca se conserva."),
               "LibraryFolderTransferChangedException") {}

}  // namespace quorvel
