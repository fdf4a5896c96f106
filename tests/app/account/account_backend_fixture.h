#pragma once
// Devices signing in to the local backend: a started client over its own session
// stores, and an account service over it.

#include <memory>

#include "app/account/library_owner_guard.h"
#include "app/account/quorvel_account_service.h"
#include "tests/app/backend/backend_fixture.h"

namespace quorvel::testing {

class AccountBackendTest : public BackendTest {
protected:
    // A started client over `sessions` and `verifiers`; without them over one in-memory
    // store of its own.
    std::shared_ptr<BackendClient> startedClient(std::shared_ptr<BackendSessionStore> sessions = nullptr,
                                                 std::shared_ptr<BackendPkceStore> verifiers = nullptr) const {
        if (!sessions) {
            auto memory = std::make_shared<MemoryBackendAuthStorage>();
            sessions = memory;
            verifiers = memory;
        }
        BackendClientOptions options;
        options.projectUrl = QUrl(environment_.url);
        options.publishableKey = environment_.key;
        options.sessionStore = std::move(sessions);
        options.pkceStore = std::move(verifiers);
        auto client = std::make_shared<BackendClient>(options);
        runTask(client->initialize());
        return client;
    }

    // The account service of a device over `client`, its library owned through `owner`.
    std::unique_ptr<QuorvelAccountService> accountService(std::shared_ptr<BackendClient> client,
                                                          std::shared_ptr<LibraryOwnerRecord> owner,
                                                          QuorvelAccountServiceOptions options) const {
        return std::make_unique<QuorvelAccountService>(
            std::move(client), QuorvelAccountConfig(environment_.url, environment_.key, true),
            std::make_shared<LibraryOwnerGuard>(std::move(owner)), std::move(options));
    }

    // Confirms the address with the code the stand-in "mailed", on a device of its own.
    void confirmFromOutbox(const QString& email) {
        Device other = device();
        runTask(other.client->verifyOtp(email, lastCode(email, QStringLiteral("signup")), BackendOtpType::signup));
        runTask(other.client->signOut());
    }
};

}  // namespace quorvel::testing
