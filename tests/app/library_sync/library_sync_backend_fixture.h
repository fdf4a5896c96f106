/*
 * Builds simulated devices that sign in to one local backend account and sync their libraries
 * through it, so a test can compare the results. signedInDevice wires client, account service,
 * library and cloud service in dependency order and hands the bundle to the test. makeSync layers
 * a synchronisation object on that device, syncAndSettle drives it until idle, and librarySummary
 * turns the outcome into comparable text. Account secrets and the library owner id live in memory,
 * one store per device, so devices share state through the backend, or through a library root a
 * test reuses.
 */
#pragma once
// Devices of one account against the local backend: each with its own backend
// client, account service, library and cloud library service.
#include <QHash>

#include "app/account/quorvel_account_service.h"
#include "app/library_sync/quorvel_library_sync_service.h"
#include "tests/app/account/account_backend_fixture.h"
#include "tests/app/library_sync/library_sync_fixture.h"

namespace quorvel::testing {

// Parameters are taken by value because a coroutine's frame then holds its own copy if the task
// suspends. The secret is stored as plain bytes and wrapped anew on each read.
class MemorySyncBranchStore final : public AccountBranchStore {
public:
    QCoro::Task<std::optional<SecretBytes>> read(QString userId) override {
        // A missing entry yields nullopt, which stays distinct from a stored secret of zero bytes.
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
    // Empty until the first write, so a new device starts with no recorded owner even when it
    // opens an existing library root.
    std::optional<QString> stored;
};

// Used for both sign-up and sign-in, so an account reached with create false must have been made
// with this same password.
inline const QString kSyncPassword = QStringLiteral("Contraseña12");

// Members are destroyed in reverse order: the service goes first, before the library, accounts and
// client it was built from by reference. Keep that order when adding fields.
struct SyncDevice {
    std::shared_ptr<BackendClient> client;
    std::unique_ptr<QuorvelAccountService> accounts;
    std::unique_ptr<SyncLibrary> library;
    std::unique_ptr<QuorvelLibrarySyncService> service;
    QString userId;
};

class LibrarySyncBackendTest : public AccountBackendTest {
protected:
    // A device with a fresh library (or the one at `libraryRoot`), signed in as
    // `email` (signed up and confirmed first when `create`), reaching the backend at
    // `url` (default: directly), its library writing through `fileSystem` (default: the
    // disk).
    std::unique_ptr<SyncDevice> signedInDevice(const QString& email, bool create, const QString& libraryRoot = {},
                                               const QString& url = {},
                                               std::shared_ptr<FileSystem> fileSystem = nullptr) {
        auto made = std::make_unique<SyncDevice>();
        auto storage = std::make_shared<MemoryBackendAuthStorage>();
        BackendClientOptions options;
        options.projectUrl = QUrl(url.isEmpty() ? environment_.url : url);
        options.publishableKey = environment_.key;
        // One storage object serves both roles, and each device gets its own, so signing in on one
        // does not replace another's stored session.
        options.sessionStore = storage;
        options.pkceStore = storage;
        made->client = std::make_shared<BackendClient>(options);
        runTask(made->client->initialize());
        QuorvelAccountServiceOptions serviceOptions;
        serviceOptions.branchStore = std::make_shared<MemorySyncBranchStore>();
        made->accounts = std::make_unique<QuorvelAccountService>(
            made->client, QuorvelAccountConfig(url.isEmpty() ? environment_.url : url, environment_.key, true),
            std::make_shared<LibraryOwnerGuard>(std::make_shared<MemorySyncOwnerRecord>()), std::move(serviceOptions));
        if (create) {
            const QuorvelSignUpResult signedUp = runTask(made->accounts->signUp(QStringLiteral("Ana"), email, kSyncPassword));
            // A backend that confirms addresses at once mails no code.
            if (signedUp.status != QuorvelSignUpStatus::signedIn) confirmFromOutbox(email);
        }
        // Runs even when sign-up already signed the user in, so both paths take the account id
        // from the same call. Any confirmation has to come before it.
        const QuorvelAccount account = runTask(made->accounts->signIn(email, kSyncPassword));
        made->userId = account.id;
        // The fileSystem argument takes effect only together with a libraryRoot.
        made->library = libraryRoot.isEmpty() ? std::make_unique<SyncLibrary>()
                                              : std::make_unique<SyncLibrary>(libraryRoot, std::move(fileSystem));
        made->service = std::make_unique<QuorvelLibrarySyncService>(*made->client, *made->accounts,
                                                                     *made->library->repository, made->userId);
        return made;
    }
};

}  // namespace quorvel::testing

#include "app/library_sync/library_account_sync.h"

namespace quorvel::testing {

// The synchronisation of a device, with runs only when a test asks for them.
inline std::shared_ptr<LibraryAccountSync> makeSync(SyncDevice& device, std::shared_ptr<LibraryRemoteChangeSignal> signal = nullptr,
                                                    LibrarySyncStateOptions options = {60000, 600000}) {
    auto gateway = std::make_shared<QuorvelLibraryCloudGateway>(*device.service);
    // The callback keeps this bare pointer and the gateway is built on the device's service, so
    // the device must outlive the returned sync.
    SyncDevice* raw = &device;
    auto isCurrent = [raw] {
        const std::optional<QuorvelAccount> account = raw->accounts->currentAccount();
        const std::optional<BackendUser> user = raw->client->currentUser();
        // Both the account service and the client must report the device's user. Signing out, or
        // switching either one to another account, makes this false.
        return account && account->id == raw->userId && user && user->id == raw->userId;
    };
    return std::make_shared<LibraryAccountSync>(gateway, device.userId, isCurrent, std::move(signal),
                                                *device.library->repository, options);
}

// Runs until no run is going on and none is asked for.
inline void syncAndSettle(LibraryAccountSync& sync) {
    runTask(sync.syncNow());
    // A timeout here fails the test but returns only from this helper, so the caller's next
    // statements still run.
    ASSERT_TRUE(waitUntil([&] {
        // Events are drained on each poll so that queued work can advance and syncing() can turn
        // false.
        drainEvents();
        return !sync.syncing();
    }, 60000));
}

// What a library holds, in a form two devices can compare.
inline QStringList librarySummary(const DocumentRepository& library) {
    QStringList lines;
    QHash<QString, QString> folderNames;
    // All names are gathered first because a folder may be listed before its parent. A parent id
    // with no match prints as an empty name, while a top-level folder prints "-".
    for (const LibraryFolder& folder : library.folders()) folderNames.insert(folder.id(), folder.name());
    for (const LibraryFolder& folder : library.folders()) {
        lines << QStringLiteral("folder %1 in %2").arg(folder.name(), folder.parentId() ? folderNames.value(*folder.parentId()) : QStringLiteral("-"));
    }
    for (const LibraryDocument& document : library.documents()) {
        // A favourite with id "0123456789", named "Notes" in folder "Work", gives "document
        // 01234567 Notes in Work fav 1".
        lines << QStringLiteral("document %1 %2 in %3 fav %4")
                     .arg(document.id().left(8), document.name(),
                          document.folderId() ? folderNames.value(*document.folderId()) : QStringLiteral("-"))
                     .arg(document.isFavorite());
    }
    // Sorting removes listing order from the comparison, so two libraries holding the same items
    // in different order give equal lists.
    lines.sort();
    return lines;
}

}  // namespace quorvel::testing
