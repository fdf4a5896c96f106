/*
 * Keeps one owner id under a fixed key of secure storage. A claim reads the entry, writes only
 * when there is none and reads it back, while the plain write replaces whatever is there.
 */
#include "app/account/secure_library_owner_store.h"

#include "app/core/errors.h"

namespace quorvel {

SecureLibraryOwnerStore::SecureLibraryOwnerStore(SecureStorage storage) : storage_(std::move(storage)) {}

// The coroutines work on a copy of the storage handle, so a store that goes away
// while they wait leaves them nothing dangling.

QCoro::Task<std::optional<QString>> SecureLibraryOwnerStore::readOwnerId() const {
    const SecureStorage storage = storage_;
    auto reading = storage.read(kOwnerKey);
    co_return co_await reading;
}

QCoro::Task<void> SecureLibraryOwnerStore::claimOwnerId(QString ownerId) const {
    const SecureStorage storage = storage_;
    auto readingCurrent = storage.read(kOwnerKey);
    const std::optional<QString> current = co_await readingCurrent;
    // An empty optional equals no id, so a first claim passes this check and the next and reaches
    // the write.
    if (current == ownerId) co_return;
    if (current) throw StateError(QStringLiteral("La biblioteca de este dispositivo pertenece a otra cuenta"));
    auto writing = storage.write(kOwnerKey, ownerId);
    co_await writing;
    auto readingBack = storage.read(kOwnerKey);
    const std::optional<QString> stored = co_await readingBack;
    // An entry that reads back as none differs too and throws; the value just written is not taken
    // back.
    if (stored != ownerId) {
        throw StateError(QStringLiteral("No se pudo guardar el dueño de la biblioteca en el almacenamiento seguro"));
    }
}

QCoro::Task<void> SecureLibraryOwnerStore::writeOwnerId(QString ownerId) const {
    const SecureStorage storage = storage_;
    auto writing = storage.write(kOwnerKey, ownerId);
    co_await writing;
}

}  // namespace quorvel
