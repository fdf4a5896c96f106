#pragma once
// Devices of one account on the local backend, each with a Vault page's world of its
// own (library, Vault store, credential storage, clock that stands still) and its own
// account client. The binding names an https project origin: bindings accept no
// other, and the local backend is served over plain http on the loopback address.

#include <QFile>
#include <memory>

#include "app/ui/vault/vault_page_controller.h"
#include "app/vault/quorvel_vault_binding.h"
#include "tests/app/ui/vault_page_test_support.h"
#include "tests/app/vault_account/vault_account_backend_fixture.h"

namespace quorvel::testing {

inline const QString kVaultPageOrigin = QStringLiteral("https://project.example.com");

class VaultPageAccountTest : public VaultAccountBackendTest {
protected:
    struct Handset {
        VaultWorld world;
        std::unique_ptr<Phone> phone;
        bool createNew = true;
        bool original = false;
        // The PIN each merge was started with (none: no PIN typed for the unlock).
        std::vector<std::optional<QString>> merges;

        VaultPageEnvironment environment() {
            VaultPageEnvironment environment = world.environment();
            // The page reads the signed-in user from the account client.
            environment.signedInAccountId = nullptr;
            environment.accountVaultConfigured = true;
            environment.accountService = phone ? phone->service.get() : nullptr;
            environment.projectOrigin = [] { return kVaultPageOrigin; };
            environment.bindingBackend = world.vault.backend;
            environment.remoteChanges = [](const QuorvelVaultBinding&) {
                return std::shared_ptr<VaultRemoteChangeSignal>();
            };
            environment.confirmCreateNewVault = [this]() -> QCoro::Task<bool> { co_return createNew; };
            environment.confirmOriginalVault = [this]() -> QCoro::Task<bool> { co_return original; };
            environment.mergeLocalVault = [this](VaultPageController&, std::optional<QString> pin) -> QCoro::Task<void> {
                merges.push_back(std::move(pin));
                co_return;
            };
            return environment;
        }

        // A page whose first configuration load has ended; the device keeps it until its
        // own end.
        VaultPageController* page(VaultPageArguments arguments = {}) {
            auto controller = std::make_unique<VaultPageController>(*world.library, std::move(arguments), environment());
            settle([&] { return controller->hasPin().has_value() || controller->loadFailed(); });
            pages.push_back(std::move(controller));
            return pages.back().get();
        }

        // The runs and links still going end before the pages do: a run cut off in the
        // middle of a request would outlive the test (and a loaded machine's stand-in
        // can take most of a minute to answer).
        ~Handset() {
            for (const auto& each : pages) {
                settle([&] { return !each->syncing() && !each->reconciling() &&
                                    each->autoSync().state() != VaultAutoSyncState::syncing; },
                       90000);
            }
            pages.clear();
        }

        std::vector<std::unique_ptr<VaultPageController>> pages;

        // Waits for `done`, letting the timers that are due now fire.
        template <typename Done>
        bool settle(Done done, int timeoutMs = 90000) {
            return waitUntil(
                [&] {
                    world.clock.advance(Milliseconds(0));
                    return done();
                },
                timeoutMs);
        }

        std::optional<QuorvelVaultBinding> storedBinding() const {
            KeychainQuorvelVaultBindingStore store(world.vault.backend);
            return runTask(store.load());
        }
    };

    // A second device signed in to the account of `first`.
    std::unique_ptr<Phone> sameAccount(const Phone& first) {
        auto made = phone();
        made->account = runTask(made->service->signIn(first.account.email, kPassword));
        return made;
    }

    static bool hasFolder(VaultPageController& page, const QString& name) {
        if (!page.isUnlocked()) return false;
        for (const VaultFolder& folder : page.vault().folders()) {
            if (folder.name == name) return true;
        }
        return false;
    }

    static bool statusIs(const VaultPageController& page, const char* key) {
        return page.status() && page.status()->isKey(QString::fromLatin1(key));
    }

    static bool syncedUpToDate(const VaultPageController& page) {
        return !page.syncing() && (statusIs(page, "vault.encryptedSyncDone") || statusIs(page, "vault.encryptedUpToDate"));
    }

    static void type(Handset& device, VaultPageController& page, const QString& pin) {
        for (const QChar digit : pin) page.digit(digit);
        device.settle([&] { return !page.busy(); });
    }

    // A Vault made on `device` before it was bound to the account, with a local-only
    // page: created with `pin`, holding `folder` when one is named.
    static void makeOwnVault(Handset& device, const QString& pin, const QString& folder = {}) {
        VaultPageController own(*device.world.library, {}, device.world.environment());
        device.settle([&] { return own.hasPin().has_value(); });
        type(device, own, pin);
        type(device, own, pin);
        ASSERT_TRUE(own.isUnlocked());
        if (!folder.isEmpty()) runTask(own.newFolder(folder));
    }
};

}  // namespace quorvel::testing
