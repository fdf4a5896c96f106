// The locked Vault's PIN record refreshed from the account (local backend): the PIN
// changed on another device opens this device's locked Vault; nothing happens for
// another binding or an open Vault; an account event cancels; the pairing branch
// stands in for a password branch that opens nothing.
#include <gtest/gtest.h>

#include "app/vault/vault_constants.h"
#include "app/vault_account/account_vault_locked_pin_refresh.h"
#include "tests/app/vault/vault_test_support.h"
#include "tests/app/vault_account/vault_account_backend_fixture.h"

namespace quorvel {
namespace {

using testing::expectFailure;
using testing::runTask;
using testing::VaultHarness;

const QString kOrigin = QStringLiteral("https://project.example.com");

class AccountVaultLockedRefreshBackendTest : public testing::VaultAccountBackendTest {
protected:
    AccountVaultEnvelopeCodec codec;
    QString secret = codec.generateRotationSecret();
    VaultHarness harness;
    std::unique_ptr<VaultRepository> repository = harness.created(QStringLiteral("1234"));
    QString vaultId = repository->vaultId();
    // The account's record: the same Vault after a PIN change elsewhere.
    QString accountRecord = [this] {
        const SecretBytes key = repository->exportMasterKeyForBiometricEnrollment();
        const VaultDeviceRecord record =
            runTask(vault::newDeviceRecord(QStringLiteral("567890"), vaultId, key, false, std::nullopt, std::nullopt,
                                           QStringLiteral("documents"), harness.derivation.function()));
        return VaultPortablePinRecord::fromDeviceRecord(record).toJson();
    }();
    std::shared_ptr<KeychainQuorvelVaultBindingStore> bindings =
        std::make_shared<KeychainQuorvelVaultBindingStore>(harness.backend);
    int wiped = 0;
    int wipedWithData = 0;

    std::unique_ptr<AccountVaultLockedPinRefreshCoordinator> refresherFor(Phone& on, QString origin = kOrigin) {
        AccountVaultLockedPinRefreshCoordinator::Options options;
        options.branchWiped = [this](QByteArrayView buffer) {
            ++wiped;
            if (buffer.toByteArray() != QByteArray(32, '\0')) ++wipedWithData;
        };
        return std::make_unique<AccountVaultLockedPinRefreshCoordinator>(
            on.service.get(), bindings,
            std::shared_ptr<const SupabaseAccountVaultDirectory>(on.client, on.directory.get()), std::move(origin),
            std::move(options));
    }

    void publish(Phone& on, const JsonObject& envelope) {
        runTask(on.directory->createIfAbsent(envelope, on.account.id, AccountVaultEnvelopeCodec::rotationSecretHash(secret),
                                             vaultId));
    }
};

TEST_F(AccountVaultLockedRefreshBackendTest, TheAccountsPinOpensTheLockedVaultAfterARefresh) {
    auto ana = signedUpPhone("locked");
    const QString owner = ana->account.id;
    publish(*ana, codec.seal(owner, accountRecord, secret,
                             SecretBytes::copyOf(ana->branches->secrets.value(owner)), vaultId));
    runTask(bindings->bind(QuorvelVaultBinding({kOrigin, owner, vaultId, false, false})));
    auto refresher = refresherFor(*ana);
    const auto always = [] { return true; };

    // An open Vault, or a caller that is gone, is left alone.
    EXPECT_FALSE(runTask(refresher->refresh(always, repository.get())));
    repository->lock();
    EXPECT_FALSE(runTask(refresher->refresh([] { return false; }, repository.get())));
    // A binding of another project is not this account's Vault here.
    EXPECT_FALSE(runTask(refresherFor(*ana, QStringLiteral("https://other.example.com"))->refresh(always, repository.get())));
    EXPECT_EQ(runTask(repository->unlock(QStringLiteral("567890"))).status, VaultUnlockStatus::wrongPin);

    EXPECT_TRUE(runTask(refresher->refresh(always, repository.get())));
    EXPECT_EQ(runTask(repository->unlock(QStringLiteral("567890"))).status, VaultUnlockStatus::success);
    EXPECT_EQ(wiped, ana->branches->handedOut);
    EXPECT_EQ(wipedWithData, 0);
}

TEST_F(AccountVaultLockedRefreshBackendTest, AnAccountEventCancelsAndThePairingBranchStandsIn) {
    auto ana = signedUpPhone("pairing");
    const QString owner = ana->account.id;
    JsonObject pairingEnvelope = codec.seal(owner, accountRecord, secret, SecretBytes::copyOf(QByteArray(32, 'p')), vaultId);
    pairingEnvelope.append(QStringLiteral("recoveryMode"), QStringLiteral("device-pairing-v1"));
    publish(*ana, pairingEnvelope);
    runTask(bindings->bind(QuorvelVaultBinding({kOrigin, owner, vaultId, false, false})));
    repository->lock();
    auto refresher = refresherFor(*ana);

    // The password branch opens nothing and no pairing branch is kept: nothing to do.
    EXPECT_FALSE(runTask(refresher->refresh([] { return true; }, repository.get())));

    // The account published again while the refresh runs: cancelled, nothing written.
    const QString before = harness.backend->entries.at(QString::fromLatin1(vault::kDeviceRecordKey));
    ana->branches->pairing.insert(owner + QLatin1Char('.') + vaultId, QByteArray(32, 'p'));
    int calls = 0;
    // The third look is the first one after the refresh began to listen.
    const auto republishOnce = [&] {
        if (++calls == 3) emit ana->service->accountChanges(ana->service->currentAccount());
        return true;
    };
    EXPECT_EQ(expectFailure<StateError>([&] { runTask(refresher->refresh(republishOnce, repository.get())); }).message(),
              QStringLiteral("Vault PIN refresh was cancelled."));
    EXPECT_EQ(harness.backend->entries.at(QString::fromLatin1(vault::kDeviceRecordKey)), before);

    EXPECT_TRUE(runTask(refresher->refresh([] { return true; }, repository.get())));
    EXPECT_EQ(runTask(repository->unlock(QStringLiteral("567890"))).status, VaultUnlockStatus::success);
    EXPECT_EQ(wiped, ana->branches->handedOut);
    EXPECT_EQ(wipedWithData, 0);
}

}  // namespace
}  // namespace quorvel
