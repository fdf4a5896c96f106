/*
 * Stores named text records in the platform's credential storage and turns a failure there into
 * one exception type. A public call pairs a fixed entry key with the shared backend and hands both
 * to one of three static coroutines, which do the waiting and the error translation. The backend
 * is the platform one built here or another that the caller supplies. Nothing is cached, so each
 * read goes to the backend, and no lock orders calls that overlap on the same entry.
 */
#include "app/vault/vault_secret_store.h"

#include "app/platform/secure_storage.h"
#include "app/vault/vault_constants.h"
#include "app/vault/vault_exceptions.h"

namespace quorvel {

namespace {

// Keeps no state: each call builds its own SecureStorage for the one service name. That object is
// a local of the coroutine, so it stays alive until the awaited operation has finished.
class PlatformBackend final : public VaultSecretBackend {
public:
    QCoro::Task<std::optional<QString>> read(QString key) override {
        const SecureStorage storage(QString::fromLatin1(vault::kSecureStorageService));
        auto reading = storage.read(std::move(key));
        co_return co_await reading;
    }
    QCoro::Task<void> write(QString key, QString value) override {
        const SecureStorage storage(QString::fromLatin1(vault::kSecureStorageService));
        auto writing = storage.write(std::move(key), std::move(value));
        co_await writing;
    }
    QCoro::Task<void> remove(QString key) override {
        const SecureStorage storage(QString::fromLatin1(vault::kSecureStorageService));
        auto removing = storage.remove(std::move(key));
        co_await removing;
    }
};

QString key(const char* name) { return QString::fromLatin1(name); }

}  // namespace

std::shared_ptr<VaultSecretBackend> platformVaultSecretBackend() { return std::make_shared<PlatformBackend>(); }

KeychainVaultSecretStore::KeychainVaultSecretStore(std::shared_ptr<VaultSecretBackend> backend)
    : _backend(std::move(backend)) {}

// The platform's error is not passed on: it may name the entry or the storage's state.

QCoro::Task<std::optional<QString>> KeychainVaultSecretStore::readEntry(std::shared_ptr<VaultSecretBackend> backend,
                                                                        QString key) {
    // The try block covers both the backend call and the wait, so an error thrown at either point
    // is caught. A missing entry is no error: the empty optional is returned as it came.
    try {
        auto reading = backend->read(std::move(key));
        co_return co_await reading;
    } catch (...) {
    }
    throw VaultStorageException();
}

QCoro::Task<void> KeychainVaultSecretStore::writeEntry(std::shared_ptr<VaultSecretBackend> backend, QString key,
                                                       QString value) {
    try {
        auto writing = backend->write(std::move(key), std::move(value));
        co_await writing;
        // Success has to leave here; without this return the code would fall through to the throw
        // that reports failure.
        co_return;
    } catch (...) {
    }
    throw VaultStorageException();
}

QCoro::Task<void> KeychainVaultSecretStore::removeEntry(std::shared_ptr<VaultSecretBackend> backend, QString key) {
    try {
        auto removing = backend->remove(std::move(key));
        co_await removing;
        co_return;
    } catch (...) {
    }
    throw VaultStorageException();
}

// A plain function, not a coroutine: `_backend` is copied into the parameter of the static
// coroutine, so a pending read does not refer to this object. The other public methods follow the
// same pattern.
QCoro::Task<std::optional<QString>> KeychainVaultSecretStore::read() const {
    return readEntry(_backend, key(vault::kDeviceRecordKey));
}
QCoro::Task<void> KeychainVaultSecretStore::write(QString record) const {
    return writeEntry(_backend, key(vault::kDeviceRecordKey), std::move(record));
}
QCoro::Task<void> KeychainVaultSecretStore::remove() const { return removeEntry(_backend, key(vault::kDeviceRecordKey)); }

QCoro::Task<std::optional<QString>> KeychainVaultSecretStore::readAccountPinBackup() const {
    return readEntry(_backend, key(vault::kAccountPinBackupKey));
}
QCoro::Task<void> KeychainVaultSecretStore::writeAccountPinBackup(QString record) const {
    return writeEntry(_backend, key(vault::kAccountPinBackupKey), std::move(record));
}

QCoro::Task<std::optional<QString>> KeychainVaultSecretStore::readAccountMergeBackup() const {
    return readEntry(_backend, key(vault::kAccountMergeBackupKey));
}
QCoro::Task<void> KeychainVaultSecretStore::writeAccountMergeBackup(QString record) const {
    return writeEntry(_backend, key(vault::kAccountMergeBackupKey), std::move(record));
}

QCoro::Task<std::optional<QString>> KeychainVaultSecretStore::readPendingPinChange() const {
    return readEntry(_backend, key(vault::kPendingPinChangeKey));
}
QCoro::Task<void> KeychainVaultSecretStore::writePendingPinChange(QString change) const {
    return writeEntry(_backend, key(vault::kPendingPinChangeKey), std::move(change));
}
// Through this class, this entry and the device record can be removed; the others can just be
// written over.
QCoro::Task<void> KeychainVaultSecretStore::deletePendingPinChange() const {
    return removeEntry(_backend, key(vault::kPendingPinChangeKey));
}

QCoro::Task<std::optional<QString>> KeychainVaultSecretStore::readAccountBinding() const {
    return readEntry(_backend, key(vault::kAccountBindingKey));
}
QCoro::Task<void> KeychainVaultSecretStore::writeAccountBinding(QString binding) const {
    return writeEntry(_backend, key(vault::kAccountBindingKey), std::move(binding));
}

}  // namespace quorvel
