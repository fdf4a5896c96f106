#include "app/account/secure_library_owner_store.h"

#include "app/core/errors.h"

namespace quorvel {

SecureLibraryOwnerStore::SecureLibraryOwnerStore(SecureStorage storage) : storage_(std::move(storage)) {}

QCoro::Task<std::optional<QString>> SecureLibraryOwnerStore::readOwnerId() const {
    auto reading = storage_.read(kOwnerKey);
    co_return co_await reading;
}

QCoro::Task<void> SecureLibraryOwnerStore::claimOwnerId(QString ownerId) const {
    const std::optional<QString> current = co_await storage_.read(kOwnerKey);
    if (current == ownerId) co_return;
    if (current) throw StateError(QStringLiteral("La biblioteca de este dispositivo pertenece a otra cuenta"));
    co_await storage_.write(kOwnerKey, ownerId);
    const std::optional<QString> stored = co_await storage_.read(kOwnerKey);
    if (stored != ownerId) {
        throw StateError(QStringLiteral("No se pudo guardar el dueño de la biblioteca en el almacenamiento seguro"));
    }
}

}  // namespace quorvel
