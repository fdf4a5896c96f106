/*
 * Two coroutine-based fakes that keep their state in public members, so a test can seed or inspect
 * it without going through the interface. Branch secrets are copied in and out by user id, and the
 * owner id is an optional that starts empty. None of the methods waits on anything.
 */
#pragma once
// In-memory stand-ins for the account service's secure stores: the per-account Vault
// branch secrets and the device library's owner record.
#include <QByteArray>
#include <QHash>
#include <QString>
#include <optional>

#include "app/account/account_branch_store.h"
#include "app/account/library_owner_guard.h"
#include "app/account/quorvel_account_errors.h"

namespace quorvel::testing {

class MemoryBranchStore final : public AccountBranchStore {
public:
    QHash<QString, QByteArray> secrets;
    bool failWrites = false;
    QCoro::Task<std::optional<SecretBytes>> read(QString userId) override {
        if (!secrets.contains(userId)) co_return std::nullopt;
        co_return SecretBytes::copyOf(secrets.value(userId));
    }
    QCoro::Task<void> write(QString userId, SecretBytes secret) override {
        // A secret that is not exactly 32 bytes fails the same way as a forced failure, and before
        // the map is touched, so the user's earlier secret stays.
        if (failWrites || secret.size() != 32) throw QuorvelVaultBranchStoreException();
        secrets.insert(userId, secret.view().toByteArray());
        co_return;
    }
    QCoro::Task<void> remove(QString userId) override {
        secrets.remove(userId);
        co_return;
    }
    QCoro::Task<std::optional<SecretBytes>> readPairing(QString, QString) override { co_return std::nullopt; }
};

class MemoryOwnerRecord final : public LibraryOwnerRecord {
public:
    std::optional<QString> stored;
    QCoro::Task<std::optional<QString>> readOwnerId() override {
        std::optional<QString> value = stored;
        co_return value;
    }
    QCoro::Task<void> writeOwnerId(QString id) override {
        stored = id;
        co_return;
    }
};

}  // namespace quorvel::testing
