#pragma once
// Devices of one account against the local backend: each with its own backend
// client, account service, library and cloud library service.
#include <QHash>

#include "app/account/quorvel_account_service.h"
#include "app/library_sync/quorvel_library_sync_service.h"
#include "tests/app/backend/backend_fixture.h"
#include "tests/app/library_sync/library_sync_fixture.h"

namespace quorvel::testing {

class MemorySyncBranchStore final : public AccountBranchStore {
public:
    QCoro::Task<std::optional<SecretBytes>> read(QString userId) override {
        if (!secrets.contains(userId)) co_return std::nullopt;
        co_return SecretBytes::copyOf(secrets.value(userId));
    }
    QCoro::Task<void> write(QString userId, SecretBytes secret) override {
        secrets.insert(userId, secret.view().toByteArray());
        co_return;
    }
    QCoro::Task<void> remove(QString userId) override {
        secrets.remove(userId);
        co_return;
    }
    QCoro::Task<std::optional<SecretBytes>> readPairing(QString, QString) override { co_return std::nullopt; }
    QHash<QString, QByteArray> secrets;
};

class MemorySyncOwnerRecord final : public LibraryOwnerRecord {
public:
    QCoro::Task<std::optional<QString>> readOwnerId() override {
        std::optional<QString> value = stored;
        co_return value;
    }
    QCoro::Task<void> writeOwnerId(QString id) override {
        stored = id;
        co_return;
    }
    std::optional<QString> stored;
};

inline const QString kSyncPassword = QStringLiteral("Contraseña12");

struct SyncDevice {
    std::shared_ptr<BackendClient> client;
    std::unique_ptr<QuorvelAccountService> accounts;
    std::unique_ptr<SyncLibrary> library;
    std::unique_ptr<QuorvelLibrarySyncService> service;
    QString userId;
};

class LibrarySyncBackendTest : public BackendTest {
protected:
    // A device with a fresh library (or the one at `libraryRoot`), signed in as
    // `email` (signed up and confirmed first when `create`).
    std::unique_ptr<SyncDevice> signedInDevice(const QString& email, bool create, const QString& libraryRoot = {}) {
        auto made = std::make_unique<SyncDevice>();
        auto storage = std::make_shared<MemoryBackendAuthStorage>();
        BackendClientOptions options;
        options.projectUrl = QUrl(environment_.url);
        options.publishableKey = environment_.key;
        options.sessionStore = storage;
        options.pkceStore = storage;
        made->client = std::make_shared<BackendClient>(options);
        runTask(made->client->initialize());
        QuorvelAccountServiceOptions serviceOptions;
        serviceOptions.branchStore = std::make_shared<MemorySyncBranchStore>();
        made->accounts = std::make_unique<QuorvelAccountService>(
            made->client, QuorvelAccountConfig(environment_.url, environment_.key, true),
            std::make_shared<LibraryOwnerGuard>(std::make_shared<MemorySyncOwnerRecord>()), std::move(serviceOptions));
        if (create) {
            runTask(made->accounts->signUp(QStringLiteral("Ana"), email, kSyncPassword));
            Device other = device();
            runTask(other.client->verifyOtp(email, lastCode(email, QStringLiteral("signup")), BackendOtpType::signup));
            runTask(other.client->signOut());
        }
        const QuorvelAccount account = runTask(made->accounts->signIn(email, kSyncPassword));
        made->userId = account.id;
        made->library = libraryRoot.isEmpty() ? std::make_unique<SyncLibrary>() : std::make_unique<SyncLibrary>(libraryRoot);
        made->service = std::make_unique<QuorvelLibrarySyncService>(*made->client, *made->accounts,
                                                                     *made->library->repository, made->userId);
        return made;
    }
};

}  // namespace quorvel::testing
