#pragma once
// The account stack the program builds at start: the secure session storage (probed),
// the process-wide backend client with the PKCE flow, the library owner guard and the
// account service. Any failure leaves the program without accounts.

#include <QCoroTask>
#include <functional>
#include <memory>

#include "app/account/quorvel_account_service.h"
#include "app/platform/secure_storage.h"

namespace quorvel {

struct AccountStackOptions {
    // The credential store's namespace (tests use their own).
    SecureStorage storage = SecureStorage();
    // Locks a Vault held open across a route change (sign-out, revoked session).
    std::function<void()> clearVaultRouteGrace;
};

// Builds the stack for `config`; the client is also installed as the process-wide one.
QCoro::Task<std::unique_ptr<QuorvelAccountService>> buildAccountStack(QuorvelAccountConfig config,
                                                                      AccountStackOptions options = {});

// The process-wide backend client of the account stack; none before it is built, when
// it could not be, or once its account service is gone. The service owns the client, so
// its network state ends with the service, while the application still runs.
std::shared_ptr<BackendClient> processBackendClient();

}  // namespace quorvel
