#include "app/account/account_stack.h"

#include "app/account/quorvel_account_config.h"
#include "app/account/quorvel_secure_auth_storage.h"
#include "app/backend/process_lock.h"
#include "app/core/errors.h"
#include "app/platform/data_root.h"

namespace quorvel {
namespace {

std::weak_ptr<BackendClient>& processClient() {
    static std::weak_ptr<BackendClient> client;
    return client;
}

}  // namespace

std::shared_ptr<BackendClient> processBackendClient() { return processClient().lock(); }

QCoro::Task<std::unique_ptr<QuorvelAccountService>> buildAccountStack(QuorvelAccountConfig config,
                                                                      AccountStackOptions options) {
    const QUrl projectUrl(config.projectUrl());
    // A configuration that passed its checks with plain http is a loopback stand-in.
    const bool loopback = projectUrl.scheme() == QLatin1String("http");
    auto storage = std::make_shared<QuorvelSecureAuthStorage>(projectUrl, options.storage, loopback);
    // The program and the command-line tools of this user share one stored session
    // and, while they hold the lock, one probe entry.
    QString lockPath;
    try {
        lockPath = applicationDataRoot() + QStringLiteral("/backend-session.lock");
    } catch (const FileSystemError&) {
        // Without its data folder this process goes on as a lone one.
    }
    {
        // A bounded wait: a process that keeps the lock (a slow exchange, one suspended)
        // must not leave this one without a window. Without the lock the probe goes to
        // an entry of this process's own, so that it cannot remove another one's probe
        // value in the middle of its check.
        auto locking = takeProcessLock(lockPath, 10000);
        const ProcessLock lock = co_await locking;
        auto probing = storage->verifyAvailable(!lock.held());
        co_await probing;
    }

    BackendClientOptions clientOptions;
    clientOptions.projectUrl = projectUrl;
    clientOptions.publishableKey = config.publishableKey();
    clientOptions.sessionStore = storage;
    clientOptions.pkceStore = storage;
    clientOptions.pkceFlow = true;
    clientOptions.refreshLockPath = lockPath;
    auto client = std::make_shared<BackendClient>(clientOptions);
    auto initializing = client->initialize();
    co_await initializing;

    auto guard = std::make_shared<LibraryOwnerGuard>(
        std::make_shared<SecureLibraryOwnerRecord>(SecureLibraryOwnerStore(options.storage)));
    QuorvelAccountServiceOptions serviceOptions;
    serviceOptions.branchStore = std::make_shared<SecureAccountBranchStore>(
        QuorvelPasswordDerivation::normalizedOrigin(client->storageUrl().toString()), options.storage);
    serviceOptions.clearVaultRouteGrace = options.clearVaultRouteGrace;
    auto service = std::make_unique<QuorvelAccountService>(client, std::move(config), std::move(guard),
                                                           std::move(serviceOptions));
    processClient() = client;
    co_return service;
}

}  // namespace quorvel
