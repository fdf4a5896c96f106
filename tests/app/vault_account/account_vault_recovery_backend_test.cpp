// Recovery of the account's Vault against the local backend: opening envelopes last
// first, promotion of a paired Vault to password recovery, and the envelope added
// before a password change (through the account service's own password change).
#include <gtest/gtest.h>

#include "app/vault/vault_device_record.h"
#include "app/vault_account/account_vault_recovery.h"
#include "tests/app/vault/vault_test_support.h"
#include "tests/app/vault_account/vault_account_backend_fixture.h"

namespace quorvel {
namespace {

using testing::expectFailure;
using testing::runTask;

SecretBytes branchOf(char fill) { return SecretBytes::copyOf(QByteArray(32, fill)); }

// A real Vault's portable PIN record.
struct MadeVault {
    testing::VaultHarness harness;
    QString vaultId;
    QString record;
    MadeVault() {
        auto repository = harness.created();
        vaultId = repository->vaultId();
        record = VaultPortablePinRecord::fromDeviceRecord(
                     VaultDeviceRecord::fromJson(harness.backend->entries.begin()->second))
                     .toJson();
    }
};

class AccountVaultRecoveryBackendTest : public testing::VaultAccountBackendTest {
protected:
    AccountVaultEnvelopeCodec codec;
    QString secret = codec.generateRotationSecret();
    // Every branch buffer the coordinators let go of, as it was at that moment.
    int wiped = 0;
    int wipedWithData = 0;

    std::shared_ptr<AccountVaultRecoveryCoordinator> coordinatorFor(Phone& on) {
        AccountVaultRecoveryCoordinator::Options options;
        options.branchWiped = [this](QByteArrayView buffer) {
            ++wiped;
            if (buffer.size() != 32 || buffer.toByteArray() != QByteArray(32, '\0')) ++wipedWithData;
        };
        return std::make_shared<AccountVaultRecoveryCoordinator>(
            on.service.get(), std::shared_ptr<const SupabaseAccountVaultDirectory>(on.client, on.directory.get()),
            std::move(options));
    }

    JsonObject pairingEnvelope(const Phone& on, const MadeVault& vault, char branch) const {
        JsonObject envelope = codec.seal(on.account.id, vault.record, secret, branchOf(branch), vault.vaultId);
        envelope.append(QStringLiteral("recoveryMode"), QStringLiteral("device-pairing-v1"));
        return envelope;
    }

    QString openMessage(const std::function<void()>& work) const {
        return expectFailure<StateError>(work).message();
    }
};

TEST_F(AccountVaultRecoveryBackendTest, OpensTheFirstEnvelopeFromTheEndThatHoldsTheVaultsRecord) {
    auto ana = signedUpPhone("open");
    const MadeVault vault;
    const MadeVault other;
    auto coordinator = coordinatorFor(*ana);
    const QString owner = ana->account.id;
    auto entryOf = [&](JsonArray envelopes) {
        JsonObject row;
        row.append(QStringLiteral("owner_id"), owner);
        row.append(QStringLiteral("vault_id"), vault.vaultId);
        row.append(QStringLiteral("version"), 4);
        row.append(QStringLiteral("envelopes"), std::move(envelopes));
        return AccountVaultDirectoryEntry::decode(row);
    };
    const JsonObject first = codec.seal(owner, vault.record, secret, branchOf('a'), vault.vaultId);
    const JsonObject second = codec.seal(owner, vault.record, secret, branchOf('b'), vault.vaultId);
    // Sealed for this Vault, but carrying another Vault's record.
    const JsonObject foreign = codec.seal(owner, other.record, secret, branchOf('a'), vault.vaultId);
    const AccountVaultDirectoryEntry entry = entryOf({first, second, foreign});

    EXPECT_EQ(coordinator->openPortableRecord(entry, branchOf('a')), vault.record);
    EXPECT_EQ(coordinator->openPayload(entry, branchOf('b')).rotationSecret, secret);
    EXPECT_FALSE(coordinator->canOpen(entryOf({foreign}), branchOf('a')));
    // Two that open: the later one wins.
    const QString newer = codec.generateRotationSecret();
    const JsonObject later = codec.seal(owner, vault.record, newer, branchOf('a'), vault.vaultId);
    EXPECT_EQ(coordinator->openPayload(entryOf({first, later}), branchOf('a')).rotationSecret, newer);
    EXPECT_EQ(coordinator->openPayload(entryOf({later, first}), branchOf('a')).rotationSecret, secret);
    EXPECT_EQ(openMessage([&] { coordinator->openPayload(entry, branchOf('c')); }),
              QStringLiteral("No se pudo abrir la Bóveda con esta contraseña. Conservá el dispositivo original."));

    // Only for the entry's own account.
    runTask(ana->service->signOut());
    EXPECT_EQ(openMessage([&] { coordinator->openPayload(entry, branchOf('a')); }),
              QStringLiteral("La cuenta de la Bóveda cambió."));
}

TEST_F(AccountVaultRecoveryBackendTest, PromotesAPairedVaultThenKeepsItAcrossAPasswordChange) {
    auto ana = signedUpPhone("promote");
    const MadeVault vault;
    const QString owner = ana->account.id;
    auto coordinator = coordinatorFor(*ana);
    const QString noRoomMessage = QStringLiteral("La Bóveda ya tiene el máximo de claves cifradas. Conservá este dispositivo.");

    // Nothing to keep recoverable yet: no row, nothing written.
    runTask(coordinator->preparePasswordChange(branchOf('n')));
    EXPECT_FALSE(runTask(ana->directory->load(owner)));

    const AccountVaultDirectoryEntry paired = runTask(ana->directory->createIfAbsent(
        pairingEnvelope(*ana, vault, 'p'), owner, AccountVaultEnvelopeCodec::rotationSecretHash(secret), vault.vaultId));
    ASSERT_TRUE(paired.requiresDevicePairing());
    const QByteArray accountBranch = ana->branches->secrets.value(owner);
    ASSERT_EQ(accountBranch.size(), 32);
    EXPECT_FALSE(coordinator->canOpen(paired, SecretBytes::copyOf(accountBranch)));

    // Without a pairing branch on this device there is nothing to promote.
    EXPECT_EQ(runTask(coordinator->promotePairedVaultToPasswordRecovery(paired)).version(), 1);

    ana->branches->pairing.insert(owner + QLatin1Char('.') + vault.vaultId, QByteArray(32, 'p'));
    const AccountVaultDirectoryEntry promoted = runTask(coordinator->promotePairedVaultToPasswordRecovery(paired));
    EXPECT_EQ(promoted.version(), 2);
    ASSERT_EQ(promoted.envelopes().size(), 2u);
    EXPECT_FALSE(promoted.requiresDevicePairing());
    EXPECT_EQ(coordinator->openPortableRecord(promoted, SecretBytes::copyOf(accountBranch)), vault.record);
    // Once the password opens it, promotion sends nothing.
    EXPECT_EQ(runTask(coordinator->promotePairedVaultToPasswordRecovery(promoted)).version(), 2);

    // The account service's own password change runs the preparation first.
    const QString newPassword = QStringLiteral("Contraseña34");
    ChangePasswordOptions change;
    change.prepareVaultBranch = AccountVaultRecoveryCoordinator::preparation(coordinator);
    runTask(ana->service->changePassword(kPassword, newPassword, change));
    const AccountVaultDirectoryEntry changed = *runTask(ana->directory->load(owner));
    EXPECT_EQ(changed.version(), 3);
    ASSERT_EQ(changed.envelopes().size(), 3u);

    // Another device that knows only the new password recovers the Vault.
    auto tablet = phone();
    tablet->account = runTask(tablet->service->signIn(ana->account.email, newPassword));
    const std::optional<SecretBytes> tabletBranch = runTask(tablet->service->loadVaultBranchForCurrentAccount());
    ASSERT_TRUE(tabletBranch);
    auto onTablet = coordinatorFor(*tablet);
    EXPECT_EQ(onTablet->openPortableRecord(changed, *tabletBranch), vault.record);
    // The same new branch again: already in place, nothing written.
    runTask(onTablet->preparePasswordChange(tabletBranch->clone()));
    EXPECT_EQ(runTask(tablet->directory->load(owner))->version(), 3);
    // A further change finds no room and fails before loading any branch.
    const int readsBefore = tablet->branches->reads;
    EXPECT_EQ(openMessage([&] { runTask(onTablet->preparePasswordChange(branchOf('z'))); }),
              QStringLiteral("Hay cambios de contraseña pendientes de verificar en otro dispositivo."));
    EXPECT_EQ(tablet->branches->reads, readsBefore);
    // Promotion of a full entry that only the pairing branch opens finds no room.
    ana->branches->secrets.insert(owner, QByteArray(32, 'q'));
    EXPECT_EQ(openMessage([&] { runTask(coordinator->promotePairedVaultToPasswordRecovery(changed)); }), noRoomMessage);

    // Every branch buffer the coordinators loaded was handed back zero-filled (the
    // tablet's one direct load above is the test's own).
    EXPECT_EQ(wiped, ana->branches->handedOut + tablet->branches->handedOut - 1);
    EXPECT_EQ(wipedWithData, 0);
}

TEST_F(AccountVaultRecoveryBackendTest, APasswordChangeWithoutAnOpeningBranchIsRefusedAndKeepsThePassword) {
    auto ana = signedUpPhone("stuck");
    const MadeVault vault;
    const QString owner = ana->account.id;
    auto coordinator = coordinatorFor(*ana);
    // Only a pairing branch that this device does not hold opens the Vault.
    runTask(ana->directory->createIfAbsent(pairingEnvelope(*ana, vault, 'p'), owner,
                                           AccountVaultEnvelopeCodec::rotationSecretHash(secret), vault.vaultId));
    ChangePasswordOptions change;
    change.prepareVaultBranch = AccountVaultRecoveryCoordinator::preparation(coordinator);
    EXPECT_THROW(runTask(ana->service->changePassword(kPassword, QStringLiteral("Contraseña34"), change)), std::exception);
    EXPECT_EQ(runTask(ana->directory->load(owner))->version(), 1);
    // The old password still signs in.
    auto tablet = phone();
    EXPECT_EQ(runTask(tablet->service->signIn(ana->account.email, kPassword)).id, owner);
    EXPECT_EQ(wipedWithData, 0);
}

}  // namespace
}  // namespace quorvel
