#pragma once
// The Vault store's own failures. Each is a constant without fields; its message is
// fixed (the screens choose their text by the type). The general kinds (StateError,
// FormatError, ArgumentError, FileSystemError) carry the Vault's fixed texts below.

#include <QString>

#include "app/core/errors.h"

namespace quorvel {

// A sealed object or record is invalid or fails authentication; a manifest cannot be
// loaded.
class VaultCorruptException : public AppError {
public:
    VaultCorruptException();

protected:
    VaultCorruptException(QString message, const char* kind);
};

// One document's sealed file is missing or damaged on this device; the rest of the
// Vault works. A kind of VaultCorruptException, so code that handles a damaged
// document handles this one too.
class VaultDocumentUnavailableException : public VaultCorruptException {
public:
    VaultDocumentUnavailableException();
};

// Records to be committed break the folder references, or a merge meets histories it
// cannot resolve.
class VaultConflictException : public AppError {
public:
    VaultConflictException();
};

// The secure credential storage failed or did not read back what was written.
class VaultStorageException : public AppError {
public:
    VaultStorageException();
};

// A local change while the Vault must first be restored from a cloud copy.
class VaultRestoreRequiredException : public AppError {
public:
    VaultRestoreRequiredException();
};

// A record or account belongs to another Vault or cloud account.
class VaultAccountMismatchException : public AppError {
public:
    VaultAccountMismatchException();
};

// A PIN did not open the wrapped key.
class VaultWrongPinException : public AppError {
public:
    VaultWrongPinException();
};

// Without text: the screens map these by type.
class VaultPinLockedException : public AppError {
public:
    VaultPinLockedException();
};

class VaultPinChangePendingException : public AppError {
public:
    VaultPinChangePendingException();
};

namespace vault_messages {
// StateErrors.
QString locked();                  // "La Bóveda está bloqueada."
QString lockedDuringRead();        // "La Bóveda se bloqueó durante la lectura."
QString lockedDuringTransfer();    // "La Bóveda se bloqueó durante el traslado."
QString lockedDuringExport();      // "La Bóveda se bloqueó durante la exportación."
QString lockedDuringAccess();      // "La Bóveda se bloqueó durante el acceso."
QString lockedDuringPairing();     // "La Bóveda se bloqueó durante la vinculación."
QString alreadyExists();           // "Ya existe una Bóveda en este dispositivo."
// Another program held the device record's lock past the wait.
QString deviceRecordBusy();        // "Otro programa está usando la Bóveda. Intentá de nuevo."
QString notCreatedYet();           // "Todavía no hay una Bóveda."
QString transferFolderChanged();   // "La carpeta cifrada cambió durante el traslado."
QString transferDocumentsChanged();  // "Un PDF cifrado cambió durante el traslado."
QString transferContentsChanged();   // "El contenido de la carpeta cifrada cambió durante el traslado."
QString transferDocumentChanged();   // "El PDF cifrado cambió durante el traslado."
// FormatErrors.
QString invalidName();             // "Nombre no válido."
QString invalidPin();              // "El PIN debe tener 4 o 6 dígitos, u 8 letras y números."
QString invalidOrTooLargePdf();    // "El PDF no es válido o es demasiado grande."
QString pdfTooLarge();             // "El PDF es demasiado grande."
QString notAPdf();                 // "El archivo seleccionado no es un PDF."
QString invalidUserId();           // "Cuenta de Nextcloud no válida."
QString invalidInstanceUrl();      // "Dirección de Nextcloud no válida."
QString originalPdfChanged();      // "El PDF original cambió o no es válido."
// ArgumentErrors.
QString folderNotFound();          // "Carpeta no encontrada."
QString documentNotFound();        // "PDF no encontrado."
}  // namespace vault_messages

}  // namespace quorvel
