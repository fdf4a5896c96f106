/*
 * Gives the Vault's failure types their fixed Spanish texts and a kind string spelled like the
 * class, both handed to AppError when the exception is built. Throwing code passes nothing for
 * these types, and a handler tells them apart by type. The functions of vault_messages serve the
 * general error kinds instead: the caller wraps a text in a StateError, FormatError or
 * ArgumentError, as the lock's wait does with deviceRecordBusy.
 */
#include "app/vault/vault_exceptions.h"

namespace quorvel {

VaultCorruptException::VaultCorruptException()
    : AppError(QStringLiteral("No se pudo verificar la integridad de la Bóveda."), "VaultCorruptException") {}

// Lets a derived failure bring its own text and kind while a handler for VaultCorruptException
// still catches it. Where one try handles both types, the derived type's handler has to stand
// first, or the base handler takes the exception.
VaultCorruptException::VaultCorruptException(QString message, const char* kind) : AppError(std::move(message), kind) {}

VaultDocumentUnavailableException::VaultDocumentUnavailableException()
    : VaultCorruptException(
          QStringLiteral("Este PDF no está disponible en este dispositivo: falta su archivo cifrado o "
                         "está dañado."),
          "VaultDocumentUnavailableException") {}

// The text tells the user that no document was replaced, so it is true only when this is thrown
// before anything is overwritten.
VaultConflictException::VaultConflictException()
    : AppError(QStringLiteral("La Bóveda cambió en dos dispositivos. No se reemplazó ningún documento."),
               "VaultConflictException") {}

VaultStorageException::VaultStorageException()
    : AppError(QStringLiteral("No se pudo acceder a la Bóveda segura del dispositivo."), "VaultStorageException") {}

VaultRestoreRequiredException::VaultRestoreRequiredException()
    : AppError(QStringLiteral("Faltan los archivos locales de la Bóveda. Restaurá una copia cifrada de tu nube antes "
                              "de agregar documentos."),
               "VaultRestoreRequiredException") {}

VaultAccountMismatchException::VaultAccountMismatchException()
    : AppError(QStringLiteral("Esta Bóveda está vinculada a otra cuenta de Nextcloud. Conectá la cuenta original "
                              "para sincronizar."),
               "VaultAccountMismatchException") {}

VaultWrongPinException::VaultWrongPinException()
    : AppError(QStringLiteral("El PIN de esta Bóveda no es correcto."), "VaultWrongPinException") {}

VaultPinLockedException::VaultPinLockedException() : AppError(QString(), "VaultPinLockedException") {}

VaultPinChangePendingException::VaultPinChangePendingException()
    : AppError(QString(), "VaultPinChangePendingException") {}

namespace vault_messages {
QString locked() { return QStringLiteral("La Bóveda está bloqueada."); }
QString lockedDuringRead() { return QStringLiteral("La Bóveda se bloqueó durante la lectura."); }
QString lockedDuringTransfer() { return QStringLiteral("La Bóveda se bloqueó durante el traslado."); }
QString lockedDuringExport() { return QStringLiteral("La Bóveda se bloqueó durante la exportación."); }
QString lockedDuringAccess() { return QStringLiteral("La Bóveda se bloqueó durante el acceso."); }
QString lockedDuringPairing() { return QStringLiteral("La Bóveda se bloqueó durante la vinculación."); }
QString alreadyExists() { return QStringLiteral("Ya existe una Bóveda en este dispositivo."); }
QString notCreatedYet() { return QStringLiteral("Todavía no hay una Bóveda."); }
// waitForLock throws this in a StateError once its patience is used up, for the device record's
// lock and the commit lock alike. The lock has not been returned by then, so the caller has not
// begun the work it guards.
QString deviceRecordBusy() { return QStringLiteral("Otro programa está usando la Bóveda. Intentá de nuevo."); }
QString transferFolderChanged() { return QStringLiteral("La carpeta cifrada cambió durante el traslado."); }
// One letter apart from transferDocumentChanged: this text speaks of some PDF among several, the
// other of the one PDF concerned. Either name compiles in the other's place.
QString transferDocumentsChanged() { return QStringLiteral("Un PDF cifrado cambió durante el traslado."); }
QString transferContentsChanged() {
    return QStringLiteral("El contenido de la carpeta cifrada cambió durante el traslado.");
}
QString transferDocumentChanged() { return QStringLiteral("El PDF cifrado cambió durante el traslado."); }
QString originalPdfChanged() { return QStringLiteral("El PDF original cambió o no es válido."); }
QString invalidName() { return QStringLiteral("Nombre no válido."); }
// Names the lengths 4, 6 and 8, so a change to the accepted PIN formats needs a change here too.
QString invalidPin() { return QStringLiteral("El PIN debe tener 4 o 6 dígitos, u 8 letras y números."); }
QString invalidOrTooLargePdf() { return QStringLiteral("El PDF no es válido o es demasiado grande."); }
QString pdfTooLarge() { return QStringLiteral("El PDF es demasiado grande."); }
QString notAPdf() { return QStringLiteral("El archivo seleccionado no es un PDF."); }
QString invalidUserId() { return QStringLiteral("Cuenta de Nextcloud no válida."); }
QString invalidInstanceUrl() { return QStringLiteral("Dirección de Nextcloud no válida."); }
QString folderNotFound() { return QStringLiteral("Carpeta no encontrada."); }
QString documentNotFound() { return QStringLiteral("PDF no encontrado."); }
}  // namespace vault_messages

}  // namespace quorvel
