// The Vault page's own merge and PIN change offer against the local backend, in real
// windows (run on a private X server with the other on-screen cases): a device
// with a Vault of its own meets the account's Vault, is asked for the account Vault's
// PIN, merges and then holds both Vaults' folders; a page opened for a PIN change
// offers the dialog once and holds reconciliation and synchronisation while it is open.
#include <gtest/gtest.h>

#include <QLineEdit>
#include <QPushButton>
#include <QWidget>

#include "app/ui/vault/vault_original_pin_dialog.h"
#include "app/ui/vault/vault_page_account_hooks.h"
#include "app/ui/vault/vault_pin_change_dialog.h"
#include "app/vault/vault_repository.h"
#include "tests/app/vault_screens/vault_page_account_fixture.h"

namespace quorvel::testing {
namespace {

class VaultPageAccountHooksOnScreen : public VaultPageAccountTest {
protected:
    // A page of `device` owned by `host` (its dialogs need a window), with the page's
    // own merge and offer.
    static VaultPageController* hostedPage(Handset& device, QWidget& host, VaultPageArguments arguments = {}) {
        VaultPageEnvironment environment = device.environment();
        environment.mergeLocalVault = mergeLocalVaultOnPage;
        environment.offerPinChange = offerPinChangeOnPage;
        auto* page = new VaultPageController(*device.world.library, std::move(arguments), std::move(environment), &host);
        host.show();
        device.settle([&] { return page->hasPin().has_value() || page->loadFailed(); });
        return page;
    }

    // A device of a new account whose page created the account's Vault (PIN 123456)
    // with the folder "Cuenta", linked and up to date. The window goes before the device.
    struct Creator {
        std::unique_ptr<Handset> device;
        std::unique_ptr<QWidget> host;
        VaultPageController* page = nullptr;
    };
    Creator accountVaultCreator(const char* who) {
        Creator made{std::make_unique<Handset>(), std::make_unique<QWidget>()};
        made.device->phone = signedUpPhone(who);
        Handset& device = *made.device;
        VaultPageController* page = made.page = hostedPage(device, *made.host);
        runTask(page->confirmCreateNewVault());
        type(device, *page, QStringLiteral("123456"));
        type(device, *page, QStringLiteral("123456"));
        EXPECT_TRUE(device.settle([&] { return page->accountLinked() && syncedUpToDate(*page); }));
        runTask(page->newFolder(QStringLiteral("Cuenta")));
        EXPECT_TRUE(device.settle([&] { return hasFolder(*page, QStringLiteral("Cuenta")) && syncedUpToDate(*page); }));
        return made;
    }
};

TEST_F(VaultPageAccountHooksOnScreen, OwnVaultIsMergedIntoTheAccountsVaultAfterTheOriginalPinQuestion) {
    Creator creator = accountVaultCreator("vault-merge-page");

    Handset local;
    local.phone = sameAccount(*creator.device->phone);
    // A Vault made on this device before it was bound, with another PIN.
    makeOwnVault(local, QStringLiteral("654321"), QStringLiteral("Propia"));

    QWidget host;
    VaultPageController* page = hostedPage(local, host);
    type(local, *page, QStringLiteral("654321"));
    ASSERT_TRUE(page->isUnlocked());

    // The local PIN does not open the account's record: one question for the account
    // Vault's PIN.
    VaultOriginalPinDialog* question = nullptr;
    ASSERT_TRUE(local.settle([&] {
        question = host.findChild<VaultOriginalPinDialog*>();
        return question && question->isVisible();
    }));
    EXPECT_TRUE(page->busy());
    question->field()->setText(QStringLiteral("123456"));
    question->continueButton()->click();

    ASSERT_TRUE(local.settle([&] { return page->accountLinked() && !page->busy(); }));
    EXPECT_FALSE(page->mergeCandidate());
    EXPECT_EQ(page->quorvelBinding()->vaultId(), page->vault().vaultId());
    // The next synchronisation brings the account's folder in beside the local one.
    ASSERT_TRUE(local.settle([&] { return hasFolder(*page, QStringLiteral("Cuenta")) && syncedUpToDate(*page); }));
    EXPECT_TRUE(hasFolder(*page, QStringLiteral("Propia")));
    EXPECT_EQ(local.storedBinding()->vaultId(), page->vault().vaultId());

    // The merged Vault now opens with the account's PIN.
    page->lockVault();
    type(local, *page, QStringLiteral("123456"));
    EXPECT_TRUE(page->isUnlocked());
    // Unlocking reconciles with the account's Vault and synchronises again: the test ends
    // once that is done, so that none of it is left waiting on the service at exit.
    EXPECT_TRUE(local.settle([&] { return !page->reconciling() && syncedUpToDate(*page); }));
}

TEST_F(VaultPageAccountHooksOnScreen, CancellingTheOriginalPinQuestionLeavesTheConflictWithoutARetry) {
    Creator creator = accountVaultCreator("vault-merge-cancel");
    Handset local;
    local.phone = sameAccount(*creator.device->phone);
    makeOwnVault(local, QStringLiteral("654321"));
    QWidget host;
    VaultPageController* page = hostedPage(local, host);
    type(local, *page, QStringLiteral("654321"));
    VaultOriginalPinDialog* question = nullptr;
    ASSERT_TRUE(local.settle([&] {
        question = host.findChild<VaultOriginalPinDialog*>();
        return question && question->isVisible();
    }));
    question->cancelButton()->click();
    ASSERT_TRUE(local.settle([&] { return !page->busy(); }));
    EXPECT_TRUE(statusIs(*page, "vault.accountVaultConflict"));
    EXPECT_FALSE(page->accountLinked());
    EXPECT_EQ(page->lastMergeSession(), page->sessionGeneration());
    EXPECT_FALSE(local.storedBinding().has_value());
}

TEST_F(VaultPageAccountHooksOnScreen, PageOpenedForAPinChangeOffersTheDialogOnceAndHoldsEverythingMeanwhile) {
    Creator creator = accountVaultCreator("vault-offer-page");
    Handset* device = creator.device.get();
    // The creating page goes: the page opened for the PIN change takes the Vault.
    delete creator.page;

    QWidget host;
    VaultPageArguments arguments;
    arguments.openPinChange = true;
    VaultPageController* page = hostedPage(*device, host, std::move(arguments));
    type(*device, *page, QStringLiteral("123456"));
    ASSERT_TRUE(device->settle([&] { return page->accountLinked() && syncedUpToDate(*page); }));

    page->maybeOfferInitialPinChange();
    VaultPinChangeDialog* dialog = nullptr;
    ASSERT_TRUE(device->settle([&] {
        dialog = host.findChild<VaultPinChangeDialog*>();
        return dialog && dialog->isVisible();
    }));
    EXPECT_TRUE(page->pinChangeOfferDone());
    EXPECT_TRUE(page->pinChangeOpen());
    EXPECT_FALSE(page->canSyncVault());
    EXPECT_FALSE(runTask(page->syncQuorvelVault()));

    dialog->cancelButton()->click();
    ASSERT_TRUE(device->settle([&] { return !page->pinChangeOpen(); }));
    EXPECT_TRUE(device->settle([&] { return page->canSyncVault(); }));

    // Once only.
    page->maybeOfferInitialPinChange();
    device->settle([] { return false; }, 500);
    for (VaultPinChangeDialog* shown : host.findChildren<VaultPinChangeDialog*>()) EXPECT_FALSE(shown->isVisible());
}

}  // namespace
}  // namespace quorvel::testing
