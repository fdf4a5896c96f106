// The account PIN change against the local backend: both envelopes replaced and
// verified before the local commit, an earlier interrupted change completed (and
// reported as that change), a PIN changed elsewhere adopted, and the refusals.
#include <gtest/gtest.h>

#include "app/vault_account/account_vault_pin_change.h"
#include "tests/app/vault/vault_test_support.h"
#include "tests/app/vault_account/vault_account_backend_fixture.h"

namespace quorvel {
namespace {

using testing::runTask;
using testing::VaultHarness;
using Failure = AccountVaultPinChangeFailure;
using Outcome = AccountVaultPinChangeOutcome;

// Runs the PIN change coordinator against a real repository and the backend's directory, with a
// fresh Vault opened under PIN 1234 for each test. The tests publish envelopes for the account,
// call the change, then compare three things: the outcome or failure, the account's entry, and
// which PIN opens the local Vault after a relock. State carries over within a test, so each step
// relies on the PIN, entry version and open repository left by the one before. Two counters follow
// the branch buffers that the coordinator gives back.
class AccountVaultPinChangeBackendTest : public testing::VaultAccountBackendTest {
protected:
    AccountVaultEnvelopeCodec codec;
    // Members are built in declaration order: this one needs codec, the repository needs the
    // harness, and vaultId needs the repository. Moving one above its source would use an object
    // that does not exist yet.
    QString secret = codec.generateRotationSecret();
    VaultHarness harness;
    std::unique_ptr<VaultRepository> repository = harness.created(QStringLiteral("1234"));
    QString vaultId = repository->vaultId();
    int wiped = 0;
    int wipedWithData = 0;
    const std::function<bool()> always = [] { return true; };

    std::unique_ptr<AccountVaultPinChangeCoordinator> changerFor(Phone& on) {
        AccountVaultPinChangeOptions options;
        // Runs as a buffer is let go. Any content other than 32 zero bytes counts as still holding
        // data, so a wrong length counts too.
        options.branchWiped = [this](QByteArrayView buffer) {
            ++wiped;
            if (buffer.toByteArray() != QByteArray(32, '\0')) ++wipedWithData;
        };
        // The shared pointer shares ownership of the client but points at the directory, so it
        // does not by itself keep the directory alive. The phone has to outlive the coordinator.
        return std::make_unique<AccountVaultPinChangeCoordinator>(
            on.service.get(), std::shared_ptr<const SupabaseAccountVaultDirectory>(on.client, on.directory.get()),
            std::move(options));
    }

    // Wraps this Vault's own master key and id under another PIN without touching the repository.
    // The result is what a second device holding the same Vault would publish after its own PIN
    // change.
    QString recordWithPin(const QString& pin) {
        const SecretBytes key = repository->exportMasterKeyForBiometricEnrollment();
        const VaultDeviceRecord record =
            runTask(vault::newDeviceRecord(pin, vaultId, key, false, std::nullopt, std::nullopt,
                                           QStringLiteral("documents"), harness.derivation.function()));
        return VaultPortablePinRecord::fromDeviceRecord(record).toJson();
    }

    // Seals under the branch currently stored for the account, so a test that swaps that branch
    // must do so after sealing.
    JsonObject accountEnvelope(const Phone& on, const QString& record) const {
        return codec.seal(on.account.id, record, secret, SecretBytes::copyOf(on.branches->secrets.value(on.account.id)),
                          vaultId);
    }

    // Locking first makes the result depend on the stored record and not on an already open Vault.
    // After a wrong PIN the repository stays locked, so tests end a series of calls with the PIN
    // that works.
    VaultUnlockStatus relock(const QString& pin) {
        repository->lock();
        return runTask(repository->unlock(pin)).status;
    }

    Failure failureOf(const std::function<void()>& work) {
        try {
            work();
        } catch (const AccountVaultPinChangeException& error) {
            return error.failure();
        }
        ADD_FAILURE() << "no AccountVaultPinChangeException";
        // Only there to return a value. The failure recorded above fails the test even where
        // signedOut is the expected result.
        return Failure::signedOut;
    }
};

TEST_F(AccountVaultPinChangeBackendTest, ReplacesEveryEnvelopeThenCommitsAndFinishesAnEarlierChange) {
    auto ana = signedUpPhone("pin");
    const QString owner = ana->account.id;
    const QString own = runTask(repository->exportPortablePinRecord());
    JsonObject pairing = codec.seal(owner, own, secret, SecretBytes::copyOf(QByteArray(32, 'p')), vaultId);
    pairing.append(QStringLiteral("recoveryMode"), QStringLiteral("device-pairing-v1"));
    const AccountVaultDirectoryEntry first = runTask(ana->directory->createIfAbsent(
        pairing, owner, AccountVaultEnvelopeCodec::rotationSecretHash(secret), vaultId));
    // Leaves the entry at version 2 with two envelopes holding the same record, one under the
    // pairing branch and one under the account's branch.
    runTask(ana->directory->rotate(first, JsonArray{pairing, accountEnvelope(*ana, own)}, secret));
    // Keyed by account id, a dot and the Vault id. The pairing envelope is sealed under these
    // bytes, and the change has to replace that envelope as well.
    ana->branches->pairing.insert(owner + QLatin1Char('.') + vaultId, QByteArray(32, 'p'));
    auto changer = changerFor(*ana);

    EXPECT_EQ(runTask(changer->change(QStringLiteral("1234"), always, QStringLiteral("567890"), repository.get())),
              Outcome::changed);
    const AccountVaultDirectoryEntry changed = *runTask(ana->directory->load(owner));
    // Creation gave 1 and the rotation 2, so 3 means both envelopes were replaced in a single
    // write.
    EXPECT_EQ(changed.version(), 3);
    ASSERT_EQ(changed.envelopes().size(), 2u);
    // The order and the recovery mode survive the replacement: pairing envelope first, password
    // envelope second.
    EXPECT_TRUE(changed.envelopes()[0].contains(u"recoveryMode"));
    EXPECT_FALSE(changed.envelopes()[1].contains(u"recoveryMode"));
    const QString newRecord = runTask(repository->exportPortablePinRecord());
    // The account must hold exactly the record committed here, otherwise the two sides would open
    // with different PINs.
    EXPECT_EQ(codec.open(changed.envelopes()[0], owner, SecretBytes::copyOf(QByteArray(32, 'p')), vaultId).record,
              newRecord);
    EXPECT_EQ(relock(QStringLiteral("1234")), VaultUnlockStatus::wrongPin);
    EXPECT_EQ(relock(QStringLiteral("567890")), VaultUnlockStatus::success);

    // An interrupted change: staged here, stored in the account, never committed. The
    // next attempt completes it and says so, whatever PINs are typed now.
    const VaultPreparedPinChange staged =
        runTask(repository->preparePinChange(QStringLiteral("567890"), always, QStringLiteral("Abc12345")));
    runTask(ana->directory->replacePinEnvelopes(changed, JsonArray{accountEnvelope(*ana, staged.portableRecord())},
                                                secret));
    // Neither typed PIN is used: 0000 is not the current PIN and would be refused in a normal
    // change, and 222222 must not become the new one. The staged record found in the account
    // decides the result.
    EXPECT_EQ(runTask(changer->change(QStringLiteral("0000"), always, QStringLiteral("222222"), repository.get())),
              Outcome::earlierChangeCompleted);
    EXPECT_EQ(relock(QStringLiteral("222222")), VaultUnlockStatus::wrongPin);
    EXPECT_EQ(relock(QStringLiteral("Abc12345")), VaultUnlockStatus::success);

    // Another device changed the PIN meanwhile: its record is adopted here.
    const AccountVaultDirectoryEntry current = *runTask(ana->directory->load(owner));
    runTask(ana->directory->replacePinEnvelopes(current, JsonArray{accountEnvelope(*ana, recordWithPin(QStringLiteral("333333")))},
                                                secret));
    // The typed current PIN is right for this device, but the account's record matches neither the
    // local one nor a staged one. The change is reported as failed, 444444 is dropped, and 333333
    // opens the Vault from then on.
    EXPECT_EQ(failureOf([&] {
                  runTask(changer->change(QStringLiteral("Abc12345"), always, QStringLiteral("444444"), repository.get()));
              }),
              Failure::changedElsewhere);
    EXPECT_EQ(relock(QStringLiteral("333333")), VaultUnlockStatus::success);

    // Each branch handed out must come back exactly once, across the completed, resumed and
    // refused attempts alike.
    EXPECT_EQ(wiped, ana->branches->handedOut);
    EXPECT_EQ(wipedWithData, 0);
}

TEST_F(AccountVaultPinChangeBackendTest, RefusesWithoutAnEntryACredentialOrAnAccount) {
    auto ana = signedUpPhone("pinfail");
    const QString owner = ana->account.id;
    auto changer = changerFor(*ana);
    const auto attempt = [&] {
        runTask(changer->change(QStringLiteral("1234"), always, QStringLiteral("567890"), repository.get()));
    };
    // The account has no entry yet, which is reported in the same way as an entry for some other
    // Vault.
    EXPECT_EQ(failureOf(attempt), Failure::differentVault);

    runTask(ana->directory->createIfAbsent(accountEnvelope(*ana, runTask(repository->exportPortablePinRecord())), owner,
                                           AccountVaultEnvelopeCodec::rotationSecretHash(secret), vaultId));
    const QByteArray branch = ana->branches->secrets.value(owner);
    // The right length but the wrong bytes, so the branch loads and yet opens no envelope. The
    // real one is put back below so that the later refusals have their own cause.
    ana->branches->secrets.insert(owner, QByteArray(32, 'q'));
    EXPECT_EQ(failureOf(attempt), Failure::credentialUnavailable);
    ana->branches->secrets.insert(owner, branch);

    // A caller that goes away stops the change before anything is staged.
    EXPECT_EQ(failureOf([&] {
                  runTask(changer->change(QStringLiteral("1234"), [] { return false; }, QStringLiteral("567890"),
                                          repository.get()));
              }),
              Failure::signedOut);
    // A staged change left behind would matter later, because the next attempt would try to finish
    // it instead of starting its own.
    EXPECT_FALSE(runTask(repository->loadPendingPinChange()));

    runTask(ana->service->signOut());
    EXPECT_EQ(failureOf(attempt), Failure::signedOut);
    // After every refusal the original PIN still opens the Vault, so none of them reached the
    // local commit.
    EXPECT_EQ(relock(QStringLiteral("1234")), VaultUnlockStatus::success);
    EXPECT_EQ(wipedWithData, 0);
}

}  // namespace
}  // namespace quorvel
