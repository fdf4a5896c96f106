#pragma once
// Devices of real accounts on the local backend for the account Vault tests: each
// device has its own client, account service and in-memory branch store (account
// and pairing branches the test can set).

#include <QHash>
#include <memory>

#include "app/account/account_branch_store.h"
#include "app/account/quorvel_account_errors.h"
#include "app/account/quorvel_account_service.h"
#include "app/backend/backend_client.h"
#include "app/vault_account/account_vault_directory.h"
#include "tests/app/account/account_test_doubles.h"
#include "tests/app/account/account_backend_fixture.h"

namespace quorvel::testing {

class VaultBranchStore final : public AccountBranchStore {
public:
    QHash<QString, QByteArray> secrets;
    // By user id + "." + Vault id.
    QHash<QString, QByteArray> pairing;
    int reads = 0;
    // Buffers handed out, each of which its taker must wipe.
    int handedOut = 0;
    QCoro::Task<std::optional<SecretBytes>> read(QString userId) override {
        ++reads;
        if (!secrets.contains(userId)) co_return std::nullopt;
        ++handedOut;
        co_return SecretBytes::copyOf(secrets.value(userId));
    }
    QCoro::Task<void> write(QString userId, SecretBytes secret) override {
        if (secret.size() != 32) throw QuorvelVaultBranchStoreException();
        secrets.insert(userId, secret.view().toByteArray());
        co_return;
    }
    QCoro::Task<void> remove(QString userId) override {
        secrets.remove(userId);
        co_return;
    }
    QCoro::Task<std::optional<SecretBytes>> readPairing(QString userId, QString vaultId) override {
        ++reads;
        const QString key = userId + QLatin1Char('.') + vaultId;
        if (!pairing.contains(key)) co_return std::nullopt;
        ++handedOut;
        co_return SecretBytes::copyOf(pairing.value(key));
    }
};

class VaultAccountBackendTest : public AccountBackendTest {
protected:
    static inline const QString kPassword = QStringLiteral("Contraseña12");

    struct Phone {
        std::shared_ptr<BackendClient> client;
        std::shared_ptr<VaultBranchStore> branches = std::make_shared<VaultBranchStore>();
        std::unique_ptr<QuorvelAccountService> service;
        std::unique_ptr<SupabaseAccountVaultDirectory> directory;
        QuorvelAccount account;
    };

    std::unique_ptr<Phone> phone() const {
        auto made = std::make_unique<Phone>();
        made->client = startedClient();
        QuorvelAccountServiceOptions serviceOptions;
        serviceOptions.branchStore = made->branches;
        made->service = accountService(made->client, std::make_shared<MemoryOwnerRecord>(), std::move(serviceOptions));
        made->directory = std::make_unique<SupabaseAccountVaultDirectory>(made->client, made->service.get());
        return made;
    }

    // A confirmed account, signed in on a new device.
    std::unique_ptr<Phone> signedUpPhone(const char* who) {
        auto made = phone();
        const QString email = uniqueEmail(who);
        runTask(made->service->signUp(QStringLiteral("Ana"), email, kPassword));
        confirmFromOutbox(email);
        made->account = runTask(made->service->signIn(email, kPassword));
        return made;
    }
};

}  // namespace quorvel::testing
