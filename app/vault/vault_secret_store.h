#pragma once
// The Vault's four entries in the secure credential storage: the device record, its
// two backups and a staged PIN change. `KeychainVaultSecretStore` is the only path to
// them; every failure of the storage beneath becomes a VaultStorageException.

#include <QCoroTask>
#include <QString>
#include <memory>
#include <optional>

namespace quorvel {

// Text entries by key: the platform's secure storage, or a stand-in in tests.
class VaultSecretBackend {
public:
    virtual ~VaultSecretBackend() = default;
    // None when there is no such entry.
    virtual QCoro::Task<std::optional<QString>> read(QString key) = 0;
    // Creates or replaces the entry.
    virtual QCoro::Task<void> write(QString key, QString value) = 0;
    // An absent entry is not a failure.
    virtual QCoro::Task<void> remove(QString key) = 0;
};

// The operating system's credential store under the application's service name.
std::shared_ptr<VaultSecretBackend> platformVaultSecretBackend();

// The store does not check what it wrote: callers read back and compare where their
// operation needs it.
class KeychainVaultSecretStore {
public:
    explicit KeychainVaultSecretStore(std::shared_ptr<VaultSecretBackend> backend);

    QCoro::Task<std::optional<QString>> read() const;
    QCoro::Task<void> write(QString record) const;
    QCoro::Task<void> remove() const;

    QCoro::Task<std::optional<QString>> readAccountPinBackup() const;
    QCoro::Task<void> writeAccountPinBackup(QString record) const;

    QCoro::Task<std::optional<QString>> readAccountMergeBackup() const;
    QCoro::Task<void> writeAccountMergeBackup(QString record) const;

    QCoro::Task<std::optional<QString>> readPendingPinChange() const;
    QCoro::Task<void> writePendingPinChange(QString change) const;
    QCoro::Task<void> deletePendingPinChange() const;

    QCoro::Task<std::optional<QString>> readAccountBinding() const;
    QCoro::Task<void> writeAccountBinding(QString binding) const;

private:
    // Each operation copies the backend pointer before it waits, so the store may go
    // away while the storage works.
    static QCoro::Task<std::optional<QString>> readEntry(std::shared_ptr<VaultSecretBackend> backend, QString key);
    static QCoro::Task<void> writeEntry(std::shared_ptr<VaultSecretBackend> backend, QString key, QString value);
    static QCoro::Task<void> removeEntry(std::shared_ptr<VaultSecretBackend> backend, QString key);

    std::shared_ptr<VaultSecretBackend> _backend;
};

}  // namespace quorvel
