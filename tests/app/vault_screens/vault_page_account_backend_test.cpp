// The Vault page bound to the account against the local backend: the waiting screen and
// its reasons, the first device creating the account's Vault, a second device provisioned
// from it on the 15-second retry and restoring it, synchronisation both ways with the
// status line, a local Vault meeting the account's (conflict and the merge hand-over),
// a binding of another account, and the PIN change dialog holding everything still.
#include <gtest/gtest.h>

#include <QPushButton>
#include <QUrl>

#include "app/account/quorvel_account_service.h"
#include "app/l10n/app_strings.h"
#include "app/ui/vault/vault_page.h"
#include "app/vault/vault_repository.h"
#include "app/backend/backend_storage.h"
#include "app/core/file_system.h"
#include "app/vault_account/account_vault_directory.h"
#include "app/vault_sync/supabase_vault_snapshot_store.h"
#include "app/vault_sync/supabase_vault_sync_service.h"
#include "tests/app/vault_screens/vault_page_account_fixture.h"

namespace quorvel::testing {
namespace {

using Screen = VaultPageController::Screen;
using PinStage = VaultPageController::PinStage;
using namespace std::chrono_literals;

class VaultPageAccount : public VaultPageAccountTest {
protected:
    // A device of a new account that created the account's Vault (PIN 123456) and is
    // linked to it; its page stays open.
    struct Creator {
        std::unique_ptr<Handset> device;
        VaultPageController* page = nullptr;
    };
    Creator createAccountVault(const char* who) {
        Creator made{std::make_unique<Handset>(), nullptr};
        made.device->phone = signedUpPhone(who);
        made.page = made.device->page();
        EXPECT_EQ(made.page->accountStart(), VaultAccountStart::waitingSource);
        runTask(made.page->confirmCreateNewVault());
        type(*made.device, *made.page, QStringLiteral("123456"));
        type(*made.device, *made.page, QStringLiteral("123456"));
        EXPECT_TRUE(made.device->settle([&] { return made.page->accountLinked() && syncedUpToDate(*made.page); }));
        return made;
    }
};

TEST_F(VaultPageAccount, FirstDeviceWaitsForTheAccountThenCreatesUploadsAndLinksTheVault) {
    Handset device;
    device.phone = signedUpPhone("vault-first");
    auto page = device.page();
    // Signed in, no Vault anywhere: the waiting screen with Retry and Create, reloaded
    // every 15 seconds.
    EXPECT_EQ(page->hasPin(), false);
    EXPECT_EQ(page->accountStart(), VaultAccountStart::waitingSource);
    EXPECT_EQ(page->screen(), Screen::accountWaiting);
    EXPECT_TRUE(page->accountRetryArmed());

    // Declined: nothing changes.
    device.createNew = false;
    runTask(page->confirmCreateNewVault());
    EXPECT_EQ(page->screen(), Screen::accountWaiting);
    EXPECT_FALSE(page->createNewConfirmed());

    // Confirmed: the PIN pad for a new six-digit PIN.
    device.createNew = true;
    runTask(page->confirmCreateNewVault());
    EXPECT_TRUE(page->createNewConfirmed());
    EXPECT_EQ(page->screen(), Screen::pin);
    EXPECT_EQ(page->pinStage(), PinStage::create);
    EXPECT_EQ(page->pinFormat(), VaultPinFormat::digits6);

    type(device, *page, QStringLiteral("123456"));
    type(device, *page, QStringLiteral("123456"));
    ASSERT_TRUE(page->isUnlocked());
    ASSERT_TRUE(device.settle([&] { return page->accountLinked() && syncedUpToDate(*page); }));
    EXPECT_TRUE(page->accountRecoveryReady());
    EXPECT_FALSE(page->awaitingOriginal());
    EXPECT_FALSE(page->accountRetryArmed());

    // The entry names this Vault; the device is bound to it.
    const QString vaultId = page->vault().vaultId();
    const std::optional<AccountVaultDirectoryEntry> entry = runTask(device.phone->directory->load(device.phone->account.id));
    ASSERT_TRUE(entry.has_value());
    EXPECT_EQ(entry->vaultId(), vaultId);
    EXPECT_EQ(entry->envelopes().size(), 1u);
    const std::optional<QuorvelVaultBinding> binding = device.storedBinding();
    ASSERT_TRUE(binding.has_value());
    EXPECT_TRUE(binding->matches(device.phone->account.id, kVaultPageOrigin, vaultId));
    EXPECT_EQ(page->quorvelBinding(), binding);
    EXPECT_TRUE(page->quorvelAccountMatchesVault());

    // A write: shown at once as waiting to go up (the coordinator's pending state
    // follows the page's own "saved" line at once), uploaded after the pause.
    runTask(page->newFolder(QStringLiteral("Recibos")));
    EXPECT_TRUE(statusIs(*page, "vault.pendingChanges"));
    EXPECT_TRUE(page->pendingChanges());
    device.world.clock.advance(700ms);
    ASSERT_TRUE(device.settle([&] { return statusIs(*page, "vault.encryptedSyncDone"); }));
    EXPECT_FALSE(page->pendingChanges());

    // The PIN change dialog holds synchronisation and reconciliation still.
    page->setPinChangeOpen(true);
    EXPECT_FALSE(page->canSyncVault());
    EXPECT_FALSE(runTask(page->syncQuorvelVault()));
    runTask(page->reconcileAccountVault(page->sessionGeneration()));
    EXPECT_FALSE(page->reconciling());
    EXPECT_TRUE(statusIs(*page, "vault.encryptedSyncDone"));
    page->setPinChangeOpen(false);
    EXPECT_TRUE(page->canSyncVault());

    // A lock clears every link; the next unlock links again.
    page->lockVault();
    EXPECT_FALSE(page->accountLinked());
    EXPECT_FALSE(page->quorvelBinding().has_value());
    EXPECT_FALSE(page->status().has_value());
    type(device, *page, QStringLiteral("123456"));
    ASSERT_TRUE(device.settle([&] { return page->accountLinked() && syncedUpToDate(*page); }));
}

TEST_F(VaultPageAccount, SecondDeviceIsProvisionedOnTheRetryRestoresAndFollowsTheFirst) {
    auto secondPhoneOwner = std::make_unique<Handset>();
    Creator first{std::make_unique<Handset>(), nullptr};
    first.device->phone = signedUpPhone("vault-two");
    Handset& second = *secondPhoneOwner;
    second.phone = sameAccount(*first.device->phone);

    // The second device opens its page before the account holds a Vault.
    auto waiting = second.page();
    EXPECT_EQ(waiting->screen(), Screen::accountWaiting);
    EXPECT_EQ(waiting->accountStart(), VaultAccountStart::waitingSource);

    // The first device creates it and writes a folder.
    first.page = first.device->page();
    runTask(first.page->confirmCreateNewVault());
    type(*first.device, *first.page, QStringLiteral("123456"));
    type(*first.device, *first.page, QStringLiteral("123456"));
    ASSERT_TRUE(first.device->settle([&] { return first.page->accountLinked() && syncedUpToDate(*first.page); }));
    runTask(first.page->newFolder(QStringLiteral("Recibos")));
    first.device->world.clock.advance(700ms);
    ASSERT_TRUE(first.device->settle([&] { return statusIs(*first.page, "vault.encryptedSyncDone"); }));

    // 15 seconds later the waiting page asks again and provisions this device.
    second.world.clock.advance(15s);
    ASSERT_TRUE(second.settle([&] { return waiting->hasPin() == true; }));
    EXPECT_EQ(waiting->screen(), Screen::pin);
    EXPECT_EQ(waiting->pinStage(), PinStage::unlock);
    EXPECT_EQ(waiting->pinFormat(), VaultPinFormat::digits6);
    EXPECT_FALSE(waiting->accountStart().has_value());
    EXPECT_FALSE(waiting->accountRetryArmed());

    // The account's PIN opens it; the first run restores the folder and leaves the marker.
    type(second, *waiting, QStringLiteral("123456"));
    ASSERT_TRUE(waiting->isUnlocked());
    ASSERT_TRUE(second.settle([&] { return waiting->accountLinked() && hasFolder(*waiting, QStringLiteral("Recibos")); }));
    ASSERT_TRUE(second.settle([&] { return syncedUpToDate(*waiting) && !waiting->restorePending(); }));
    EXPECT_EQ(waiting->vault().vaultId(), first.page->vault().vaultId());
    const std::optional<QuorvelVaultBinding> binding = second.storedBinding();
    ASSERT_TRUE(binding.has_value());
    QFile marker(waiting->accountMarkerPath(*binding));
    ASSERT_TRUE(marker.open(QIODevice::ReadOnly));
    EXPECT_EQ(QString::fromUtf8(marker.readAll()), binding->encode());

    // A change on the first device reaches the second on its next pull.
    runTask(first.page->newFolder(QStringLiteral("Impuestos")));
    EXPECT_TRUE(statusIs(*first.page, "vault.pendingChanges"));
    first.device->world.clock.advance(700ms);
    ASSERT_TRUE(first.device->settle([&] { return statusIs(*first.page, "vault.encryptedSyncDone"); }));
    second.world.clock.advance(15s);
    ASSERT_TRUE(second.settle([&] { return hasFolder(*waiting, QStringLiteral("Impuestos")); }));
    ASSERT_TRUE(second.settle([&] { return statusIs(*waiting, "vault.encryptedSyncDone"); }));

    // And back: a folder of the second device reaches the first.
    runTask(waiting->newFolder(QStringLiteral("Salud")));
    second.world.clock.advance(700ms);
    ASSERT_TRUE(second.settle([&] { return statusIs(*waiting, "vault.encryptedSyncDone"); }));
    first.device->world.clock.advance(15s);
    ASSERT_TRUE(first.device->settle([&] { return hasFolder(*first.page, QStringLiteral("Salud")); }));
}

// A version in the account's storage that does not decode: the page's next run says so
// once, goes on sending the change, and the run after it is done without a word.
TEST_F(VaultPageAccount, ADamagedVersionInTheAccountIsSaidOnceAndTheChangesStillGoUp) {
    Creator made = createAccountVault("vault-damaged");
    Handset& device = *made.device;
    VaultPageController& page = *made.page;
    const QString owner = device.phone->account.id;
    SupabaseVaultSnapshotStore store(*device.phone->client, *device.phone->service, owner, kVaultPageOrigin);
    const QByteArray junk = QByteArray("{\"format\":\"PAVS2\",\"objects\":\"nada\"}").leftJustified(53, ' ');
    runTask(device.phone->client->storage(SupabaseVaultSnapshotStore::kBucket)
                .upload(store._v2Key(page.vault().vaultId(), VaultSnapshotV2::sha256Hex(junk)), junk, StorageUploadOptions()));

    runTask(page.newFolder(QStringLiteral("Recibos")));
    device.world.clock.advance(700ms);
    const QString damaged = QStringLiteral("Una versión cifrada está dañada o no pertenece a esta Bóveda.");
    ASSERT_TRUE(device.settle([&] { return !page.syncing() && page.status() && page.status()->value == damaged; }));
    EXPECT_EQ(page.status()->kind, VaultStatusLine::Kind::message);
    EXPECT_FALSE(page.pendingChanges());
    EXPECT_FALSE(runTask(SupabaseVaultSyncService::hasUnsentChanges(
        page.vault(), joinPath(device.world.library->rootDirectory(), "vault-sync"), owner, page.vault().vaultId())));

    runTask(page.newFolder(QStringLiteral("Salud")));
    device.world.clock.advance(700ms);
    ASSERT_TRUE(device.settle([&] { return statusIs(page, "vault.encryptedSyncDone"); }));
    EXPECT_FALSE(page.pendingChanges());
}

TEST_F(VaultPageAccount, WaitingReasonsWithoutAnAccountAndWithoutABranch) {
    // No account signed in.
    Handset nobody;
    nobody.phone = phone();
    auto signedOut = nobody.page();
    EXPECT_EQ(signedOut->accountStart(), VaultAccountStart::signIn);
    EXPECT_EQ(signedOut->screen(), Screen::accountWaiting);

    // No account service at all (the account set-up failed): the open-failed state,
    // asked again 15 seconds later.
    Handset broken;
    auto failed = broken.page();
    EXPECT_TRUE(failed->loadFailed());
    EXPECT_EQ(failed->screen(), Screen::openFailed);
    EXPECT_EQ(failed->pinErrorKey(), QStringLiteral("vault.openRetry"));
    EXPECT_TRUE(failed->accountRetryArmed());

    // The account holds a Vault that the device's credentials cannot open: the
    // account-password envelope needs the account branch, which this device lacks.
    Creator creator = createAccountVault("vault-reasons");
    Handset other;
    other.phone = sameAccount(*creator.device->phone);
    other.phone->branches->secrets.clear();
    auto upgrade = other.page();
    EXPECT_EQ(upgrade->accountStart(), VaultAccountStart::upgradePassword);
    EXPECT_EQ(upgrade->screen(), Screen::accountWaiting);
    EXPECT_EQ(upgrade->hasPin(), false);
    // Creating a new Vault needs the account's branch: without it the page reloads
    // and stays where it was.
    runTask(upgrade->confirmCreateNewVault());
    EXPECT_FALSE(upgrade->createNewConfirmed());
    ASSERT_TRUE(other.settle([&] { return upgrade->accountStart() == VaultAccountStart::upgradePassword; }));

    // A branch that should open the entry but does not fails the load (and retries).
    other.phone->branches->secrets.insert(other.phone->account.id, QByteArray(32, '\x07'));
    auto refused = other.page();
    EXPECT_TRUE(refused->loadFailed());
    EXPECT_EQ(refused->pinErrorKey(), QStringLiteral("vault.openRetry"));
    EXPECT_TRUE(refused->accountRetryArmed());
}

TEST_F(VaultPageAccount, SigningInOnTheAccountPageReloadsTheWaitingScreen) {
    auto owner = signedUpPhone("vault-sign-in");
    runTask(owner->service->signOut());
    Handset device;
    device.phone = phone();
    VaultPageEnvironment environment = device.environment();
    int accountPages = 0;
    // The account page: the user signs in there and closes it.
    environment.openAccountPage = [&]() -> QCoro::Task<void> {
        ++accountPages;
        auto signingIn = device.phone->service->signIn(owner->account.email, kPassword);
        co_await signingIn;
    };
    VaultPage page(*device.world.library, {}, std::move(environment));
    VaultPageController& controller = page.controller();
    ASSERT_TRUE(device.settle([&] { return controller.hasPin().has_value(); }));
    EXPECT_EQ(controller.screen(), Screen::accountWaiting);
    EXPECT_EQ(controller.accountStart(), VaultAccountStart::signIn);
    auto* primary = page.findChild<QPushButton*>(QStringLiteral("vault-account-waiting-primary"));
    auto* create = page.findChild<QPushButton*>(QStringLiteral("vault-account-waiting-create"));
    ASSERT_NE(primary, nullptr);
    ASSERT_NE(create, nullptr);
    EXPECT_EQ(primary->text(), AppStrings::of(&page).t("vault.openAccount"));
    EXPECT_TRUE(create->isHidden());

    primary->click();
    ASSERT_TRUE(device.settle([&] { return controller.accountStart() == VaultAccountStart::waitingSource; }));
    EXPECT_EQ(accountPages, 1);
    EXPECT_EQ(primary->text(), AppStrings::of(&page).t("common.retry"));
    EXPECT_FALSE(create->isHidden());
}

TEST_F(VaultPageAccount, LocalVaultMeetingTheAccountsVaultIsAConflictHandedToTheMerge) {
    Creator creator = createAccountVault("vault-conflict");
    Handset local;
    local.phone = sameAccount(*creator.device->phone);
    // A Vault made on this device before it was bound to the account.
    makeOwnVault(local, QStringLiteral("654321"));
    auto page = local.page();
    EXPECT_EQ(page->screen(), Screen::pin);
    EXPECT_EQ(page->pinStage(), PinStage::unlock);
    type(local, *page, QStringLiteral("654321"));
    ASSERT_TRUE(page->isUnlocked());
    ASSERT_TRUE(local.settle([&] { return !local.merges.empty(); }));
    EXPECT_TRUE(statusIs(*page, "vault.accountVaultConflict"));
    EXPECT_TRUE(page->mergeCandidate());
    EXPECT_FALSE(page->accountLinked());
    EXPECT_FALSE(page->canSyncVault());
    ASSERT_EQ(local.merges.size(), 1u);
    EXPECT_EQ(local.merges.front(), QStringLiteral("654321"));

    // Once the user was asked in this session, a later reconciliation only reports.
    page->setLastMergeSession(page->sessionGeneration());
    runTask(page->reconcileAccountVault(page->sessionGeneration()));
    ASSERT_TRUE(local.settle([&] { return !page->reconciling(); }));
    EXPECT_TRUE(statusIs(*page, "vault.accountVaultConflict"));
    EXPECT_EQ(local.merges.size(), 1u);
    EXPECT_TRUE(page->accountRetryArmed());
}

// A new Vault's PIN becomes the account's Vault only when the user agreed to make one
// and the account still has none; otherwise the typed PINs go with a text that says
// why, and no Vault is made on the device.
TEST_F(VaultPageAccount, ANewVaultsPinSaysWhyItWasNotTakenWhenTheAccountsVaultIsNotWhatTheUserAgreedTo) {
    Handset device;
    device.phone = signedUpPhone("vault-not-taken");
    Handset other;
    other.phone = sameAccount(*device.phone);
    auto page = device.page();
    ASSERT_EQ(page->screen(), Screen::accountWaiting);
    auto typeTwice = [&](const QString& pin) {
        type(device, *page, pin);
        type(device, *page, pin);
    };
    auto madeNoVault = [&] {
        EXPECT_FALSE(page->isUnlocked());
        EXPECT_FALSE(runTask(page->vault().isConfigured()));
        EXPECT_EQ(page->hasPin(), false);
    };

    // The waiting screen has no PIN pad: digits start nothing.
    typeTwice(QStringLiteral("123456"));
    EXPECT_EQ(page->pinLength(), 0);
    EXPECT_EQ(page->pinStage(), PinStage::create);
    EXPECT_TRUE(page->pinErrorKey().isEmpty());
    madeNoVault();
    // Nor does an eight-character PIN reach a new Vault before the user agreed.
    page->selectPinFormat(VaultPinFormat::alphanumeric8);
    page->setPinText(QStringLiteral("Abcdef12"));
    page->setPinText(QStringLiteral("Abcdef12"));
    ASSERT_TRUE(device.settle([&] { return !page->busy(); }));
    EXPECT_EQ(page->pinErrorKey(), QStringLiteral("vault.accountVaultNotVerified"));
    EXPECT_EQ(page->screen(), Screen::accountWaiting);
    madeNoVault();

    // Agreed: the PIN pad stays past the 15-second account retry while the user types.
    runTask(page->confirmCreateNewVault());
    ASSERT_TRUE(page->createNewConfirmed());
    EXPECT_FALSE(page->accountRetryArmed());
    device.world.clock.advance(15s);
    device.settle([&] { return true; });
    EXPECT_TRUE(page->createNewConfirmed());
    EXPECT_EQ(page->screen(), Screen::pin);

    // Meanwhile another device gave the account its Vault: the PINs go, the waiting
    // screen says the account's Vault changed, and the next retry finds that Vault.
    auto creator = other.page();
    runTask(creator->confirmCreateNewVault());
    type(other, *creator, QStringLiteral("654321"));
    type(other, *creator, QStringLiteral("654321"));
    ASSERT_TRUE(other.settle([&] { return creator->accountLinked() && syncedUpToDate(*creator); }));
    typeTwice(QStringLiteral("123456"));
    EXPECT_EQ(page->pinErrorKey(), QStringLiteral("vault.accountVaultChanged"));
    EXPECT_FALSE(page->createNewConfirmed());
    EXPECT_EQ(page->screen(), Screen::accountWaiting);
    EXPECT_EQ(page->pinLength(), 0);
    madeNoVault();
    EXPECT_TRUE(page->accountRetryArmed());
    device.world.clock.advance(15s);
    ASSERT_TRUE(device.settle([&] { return page->hasPin() == true; }));
    EXPECT_EQ(page->screen(), Screen::pin);
    EXPECT_EQ(page->pinStage(), PinStage::unlock);
    type(device, *page, QStringLiteral("654321"));
    EXPECT_TRUE(page->isUnlocked());
}

TEST_F(VaultPageAccount, ANewVaultsPinAfterASignOutSaysTheAccountsVaultChanged) {
    Handset device;
    device.phone = signedUpPhone("vault-gone");
    auto page = device.page();
    runTask(page->confirmCreateNewVault());
    ASSERT_EQ(page->screen(), Screen::pin);
    type(device, *page, QStringLiteral("123456"));
    runTask(device.phone->service->signOut());
    type(device, *page, QStringLiteral("123456"));
    EXPECT_EQ(page->pinErrorKey(), QStringLiteral("vault.accountVaultChanged"));
    EXPECT_FALSE(page->isUnlocked());
    EXPECT_FALSE(runTask(page->vault().isConfigured()));
}

// The local backend is served over plain http on the loopback address; bindings and
// device records take https origins only. The page names that project by the same host
// and port under https, so a Vault made against it links and synchronises.
TEST_F(VaultPageAccount, AProjectOnTheLoopbackAddressLinksUnderItsHttpsName) {
    const QUrl served(environment_.url);
    ASSERT_EQ(served.scheme(), QStringLiteral("http"));
    QUrl named = served;
    named.setScheme(QStringLiteral("https"));
    EXPECT_EQ(VaultPageController::vaultProjectOrigin(environment_.url), named.toString());
    EXPECT_EQ(VaultPageController::vaultProjectOrigin(QStringLiteral("https://project.example.com")),
              QStringLiteral("https://project.example.com"));
    EXPECT_EQ(VaultPageController::vaultProjectOrigin(QStringLiteral("http://project.example.com")),
              QStringLiteral("http://project.example.com"));

    Handset device;
    device.phone = signedUpPhone("vault-loopback");
    VaultPageEnvironment environment = device.environment();
    environment.projectOrigin = nullptr;  // the account service's own project
    device.pages.push_back(std::make_unique<VaultPageController>(*device.world.library, VaultPageArguments{},
                                                                 std::move(environment)));
    VaultPageController& page = *device.pages.back();
    ASSERT_TRUE(device.settle([&] { return page.hasPin().has_value(); }));
    EXPECT_EQ(page.projectOrigin(), named.toString());
    runTask(page.confirmCreateNewVault());
    type(device, page, QStringLiteral("123456"));
    type(device, page, QStringLiteral("123456"));
    ASSERT_TRUE(page.isUnlocked());
    ASSERT_TRUE(device.settle([&] { return page.accountLinked() && syncedUpToDate(page); }));
    const std::optional<QuorvelVaultBinding> binding = device.storedBinding();
    ASSERT_TRUE(binding.has_value());
    EXPECT_EQ(binding->projectOrigin(), named.toString());
}

TEST_F(VaultPageAccount, BindingOfAnotherAccountNeverLinks) {
    Creator creator = createAccountVault("vault-wrong");
    Handset device;
    device.phone = sameAccount(*creator.device->phone);
    {
        VaultPageController page(*device.world.library, {}, device.world.environment());
        device.settle([&] { return page.hasPin().has_value(); });
        type(device, page, QStringLiteral("111111"));
        type(device, page, QStringLiteral("111111"));
        ASSERT_TRUE(page.isUnlocked());
        KeychainQuorvelVaultBindingStore store(device.world.vault.backend);
        runTask(store.bind(QuorvelVaultBinding({kVaultPageOrigin, QStringLiteral("00000000-0000-4000-8000-000000000001"),
                                                page.vault().vaultId(), true, false})));
    }
    auto page = device.page();
    type(device, *page, QStringLiteral("111111"));
    ASSERT_TRUE(device.settle([&] { return statusIs(*page, "vault.quorvelWrongAccount") && !page->reconciling(); }));
    EXPECT_FALSE(page->accountLinked());
    EXPECT_FALSE(page->quorvelAccountMatchesVault());
    EXPECT_FALSE(runTask(page->syncQuorvelVault()));
    EXPECT_TRUE(page->accountRetryArmed());
    EXPECT_TRUE(device.merges.empty());
}

}  // namespace
}  // namespace quorvel::testing
