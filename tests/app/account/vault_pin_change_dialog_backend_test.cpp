// The Vault PIN change dialog with the account's own coordinator against the local
// backend: the typed PINs go through the two-phase change, the account's entry then
// holds the new PIN's record, and the Vault opens with the new PIN only.
#include <gtest/gtest.h>

#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QWidget>

#include "app/ui/vault/vault_pin_change_dialog.h"
#include "app/vault/vault_repository.h"
#include "app/vault_account/account_vault_recovery.h"
#include "tests/app/vault/vault_test_support.h"
#include "tests/app/vault_account/vault_account_backend_fixture.h"

namespace quorvel {
namespace {

using testing::runTask;
using testing::waitUntil;

class VaultPinChangeDialogBackendTest : public testing::VaultAccountBackendTest {};

TEST_F(VaultPinChangeDialogBackendTest, TheTypedPinReachesTheAccountAndOpensTheVault) {
    auto ana = signedUpPhone("pin-dialog");
    const QString owner = ana->account.id;
    testing::VaultHarness harness;
    auto vault = std::shared_ptr<VaultRepository>(harness.created(QStringLiteral("1234")));
    AccountVaultEnvelopeCodec codec;
    const QString secret = codec.generateRotationSecret();
    runTask(ana->directory->createIfAbsent(
        codec.seal(owner, runTask(vault->exportPortablePinRecord()), secret,
                   SecretBytes::copyOf(ana->branches->secrets.value(owner)), vault->vaultId()),
        owner, AccountVaultEnvelopeCodec::rotationSecretHash(secret), vault->vaultId()));
    auto directory = std::shared_ptr<const SupabaseAccountVaultDirectory>(ana->client, ana->directory.get());
    auto coordinator = std::make_shared<AccountVaultPinChangeCoordinator>(ana->service.get(), directory);

    QWidget host;
    std::optional<bool> changed;
    auto asking = [](QWidget* parent, VaultPinChange change, std::shared_ptr<VaultRepository> repository,
                     std::optional<bool>* into) -> QCoro::Task<void> {
        auto showing = showVaultPinChangeDialog(parent, std::move(change), [] { return true; }, std::move(repository));
        *into = co_await showing;
    }(&host, vaultPinChangeOf(coordinator), vault, &changed);
    VaultPinChangeDialog* dialog = nullptr;
    ASSERT_TRUE(waitUntil([&] { return (dialog = host.findChild<VaultPinChangeDialog*>()) != nullptr; }));

    // A wrong current PIN first: said in the dialog, nothing changed.
    dialog->currentField()->setText(QStringLiteral("4321"));
    dialog->newField()->setText(QStringLiteral("246810"));
    dialog->repeatField()->setText(QStringLiteral("246810"));
    dialog->saveButton()->click();
    ASSERT_TRUE(waitUntil([&] { return !dialog->busy() && dialog->errorLabel()->isVisible(); }, 60000));
    EXPECT_FALSE(changed.has_value());

    dialog->currentField()->setText(QStringLiteral("1234"));
    dialog->saveButton()->click();
    ASSERT_TRUE(waitUntil([&] { return changed.has_value(); }, 60000));
    EXPECT_TRUE(*changed);

    // The account holds the new PIN's record, and only the new PIN opens the Vault.
    const std::optional<AccountVaultDirectoryEntry> entry = runTask(ana->directory->load(owner));
    ASSERT_TRUE(entry.has_value());
    AccountVaultRecoveryCoordinator recovery(ana->service.get(), directory);
    EXPECT_EQ(recovery.openPortableRecord(*entry, SecretBytes::copyOf(ana->branches->secrets.value(owner))),
              runTask(vault->exportPortablePinRecord()));
    vault->lock();
    EXPECT_EQ(runTask(vault->unlock(QStringLiteral("1234"))).status, VaultUnlockStatus::wrongPin);
    EXPECT_EQ(runTask(vault->unlock(QStringLiteral("246810"))).status, VaultUnlockStatus::success);
}

}  // namespace
}  // namespace quorvel
