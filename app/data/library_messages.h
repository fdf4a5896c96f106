#pragma once
// Fixed failure texts of the library operations. The localized-error mapping picks
// its sentence by their words, so they stay exactly as they are.

#include <QString>

namespace quorvel::library_messages {

inline QString signInRequired() {
    return QStringLiteral("Iniciá sesión para acceder a esta Biblioteca");
}
inline QString transferFinishing() {
    return QStringLiteral("Se está terminando el traslado de una carpeta.");
}
inline QString notAPdf() {
    return QStringLiteral("El archivo seleccionado no es un PDF válido");
}
inline QString remoteDocumentInvalid() {
    return QStringLiteral("Documento remoto no válido");
}
inline QString remoteFolderInvalid() {
    return QStringLiteral("Carpeta remota no válida");
}
inline QString documentNotFound() {
    return QStringLiteral("Documento no encontrado");
}
inline QString folderNotFound() {
    return QStringLiteral("Carpeta no encontrada");
}
inline QString folderContainsItself() {
    return QStringLiteral("Una carpeta no puede contenerse a sí misma");
}
inline QString folderCycle() {
    return QStringLiteral("No se puede crear un ciclo de carpetas");
}
inline QString repositoryClosed() {
    return QStringLiteral("La biblioteca se cerró durante la operación");
}

}  // namespace quorvel::library_messages
