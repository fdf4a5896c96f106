// The Vault store's side of the account's PIN record: provisioning a device from the
// account, export and validation, adoption of the account's record by an open Vault
// and by a locked one, and the clearing of a staged PIN change it makes obsolete.
#include <gtest/gtest.h>

#include "app/core/errors.h"
#include "app/vault/quorvel_vault_binding.h"
#include "app/vault/vault_constants.h"
#include "app/vault/vault_exceptions.h"
#include "tests/app/vault/vault_test_support.h"

namespace quorvel {
namespace {

using testing::runTask;
using testing::VaultHarness;

// An https origin and an owner id that provisioning stores in the device record and that the
// locked refresh compares with its binding.
const QString kOrigin = QStringLiteral("https://project.example.com");
const QString kOwner = QStringLiteral("0f8e2d4c-1b3a-4c5d-8e9f-a0b1c2d3e4f5");
// The tests read and plant these backend entries directly, so they check what is really stored and
// not what the repository reports.
const QString kDeviceKey = QString::fromLatin1(vault::kDeviceRecordKey);
const QString kBackupKey = QString::fromLatin1(vault::kAccountPinBackupKey);
const QString kPendingKey = QString::fromLatin1(vault::kPendingPinChangeKey);

// Locking first makes the PIN really be tried against the stored record. It also ends the current
// session, so a PIN change prepared before this call can no longer be committed by the same
// repository. A success leaves the Vault open, a wrong PIN leaves it locked.
VaultUnlockStatus unlockWith(VaultRepository& repository, const QString& pin) {
    repository.lock();
    return runTask(repository.unlock(pin)).status;
}

// The portable record of the same Vault and key under another PIN, as another device
// of the account would hold after a PIN change.
QString recordWithPin(const VaultHarness& harness, VaultRepository& open, const QString& pin) {
    // The key must be this Vault's own: adoption refuses a record that has the right Vault id but
    // wraps another key.
    const SecretBytes key = open.exportMasterKeyForBiometricEnrollment();
    const VaultDeviceRecord record =
        runTask(vault::newDeviceRecord(pin, open.vaultId(), key, false, std::nullopt, std::nullopt,
                                       QStringLiteral("documents"), harness.derivation.function()));
    // Only text is returned and the harness's stored device record stays as it is, so a test can
    // build several of these before adopting one.
    return VaultPortablePinRecord::fromDeviceRecord(record).toJson();
}

// Builds the staged entry by hand. Both records go in as JSON text inside strings, not as nested
// objects; loading refuses an entry that holds an object there.
QString stagedChange(const QString& oldRecord, const QString& newRecord) {
    JsonObject change;
    change.append(QStringLiteral("version"), 1);
    change.append(QStringLiteral("oldRecord"), oldRecord);
    change.append(QStringLiteral("newRecord"), newRecord);
    return QString::fromUtf8(writeJson(change));
}

template <typename E>
QString messageOf(const std::function<void()>& work) {
    try {
        work();
    } catch (const E& error) {
        return error.message();
    }
    return QStringLiteral("<none>");
}

// Two harnesses stand for two devices with separate backends; only the portable record's text, the
// Vault id, the owner and the origin pass from the first to the second.
TEST(VaultAccountPinRecordTest, ProvisionsALockedVaultThatOpensWithTheAccountsPin) {
    VaultHarness account;
    auto source = account.created(QStringLiteral("246810"));
    const QString vaultId = source->vaultId();
    const QString record = runTask(source->exportPortablePinRecord());
    VaultRepository::validatePortablePinRecord(record, vaultId);
    // The 32 zeros have the form of a Vault id, so this fails on the comparison with the record.
    // The empty object below fails earlier, because it is no record at all.
    EXPECT_THROW(VaultRepository::validatePortablePinRecord(record, QString(32, u'0')), VaultAccountMismatchException);
    EXPECT_THROW(VaultRepository::validatePortablePinRecord(QStringLiteral("{}"), vaultId), VaultCorruptException);

    VaultHarness device;
    auto fresh = device.make();
    // An id in upper case is a format error; it is not folded to lower case and then accepted.
    EXPECT_EQ(messageOf<FormatError>([&] {
                  runTask(fresh->provisionFromAccountRecord(vaultId.toUpper(), kOwner, record, kOrigin));
              }),
              QStringLiteral("Identificador de Bóveda inválido."));
    EXPECT_THROW(runTask(fresh->provisionFromAccountRecord(QString(32, u'0'), kOwner, record, kOrigin)),
                 VaultAccountMismatchException);
    // Both refusals come before the first write, so a failed provisioning leaves no half-made
    // Vault that would block the next try.
    EXPECT_EQ(device.backend->writes, 0);

    runTask(fresh->provisionFromAccountRecord(vaultId, kOwner, record, kOrigin));
    // Provisioning stores the wrapped key but does not open it: the device still needs the
    // account's PIN.
    EXPECT_FALSE(fresh->isUnlocked());
    const QString stored = device.backend->entries.at(kDeviceKey);
    const VaultDeviceRecord provisioned = VaultDeviceRecord::fromJson(stored);
    EXPECT_TRUE(provisioned.joinedFromPairing);
    EXPECT_EQ(provisioned.pairedUserId, kOwner);
    EXPECT_EQ(provisioned.pairedInstanceUrl, kOrigin);
    EXPECT_EQ(provisioned.failures, 0);

    // A second provisioning is refused and changes nothing.
    EXPECT_EQ(messageOf<StateError>([&] { runTask(fresh->provisionFromAccountRecord(vaultId, kOwner, record, kOrigin)); }),
              QStringLiteral("Ya existe una Bóveda en este dispositivo."));
    // Compared as whole text, so even a rewritten counter or owner in the record would show.
    EXPECT_EQ(device.backend->entries.at(kDeviceKey), stored);

    EXPECT_EQ(runTask(fresh->unlock(QStringLiteral("246810"))).status, VaultUnlockStatus::success);
    EXPECT_EQ(fresh->vaultId(), vaultId);
    // The device now has the key but none of the Vault's documents, so a restore is still due
    // after the first unlock.
    EXPECT_TRUE(fresh->needsRestore());
    // The export equals the account's text exactly, although the device record also holds an owner
    // and an origin: those stay on the device and do not enter the portable form.
    EXPECT_EQ(runTask(fresh->exportPortablePinRecord()), record);
}

TEST(VaultAccountPinRecordTest, AdoptionSwitchesThePinKeepsTheFirstBackupAndClearsThisVaultsStagedChange) {
    VaultHarness harness;
    auto repository = harness.created(QStringLiteral("1234"));
    const QString original = harness.backend->entries.at(kDeviceKey);
    const QString own = runTask(repository->exportPortablePinRecord());
    const QString second = recordWithPin(harness, *repository, QStringLiteral("567890"));
    const QString third = recordWithPin(harness, *repository, QStringLiteral("Abc12345"));

    // A record of another Vault, or of this Vault id under another key, is refused.
    VaultHarness elsewhere;
    auto other = elsewhere.created();
    EXPECT_THROW(runTask(repository->adoptAccountPinRecord(runTask(other->exportPortablePinRecord()))),
                 VaultAccountMismatchException);
    {
        // Same Vault id, random key: the id check passes, so only a comparison with the open
        // Vault's key can refuse it. Adopting it would leave a record whose PIN opens a key that
        // does not fit this Vault's content.
        const SecretBytes strangerKey = vault::randomSecret(32);
        const VaultDeviceRecord stranger =
            runTask(vault::newDeviceRecord(QStringLiteral("1111"), repository->vaultId(), strangerKey, false,
                                           std::nullopt, std::nullopt, QStringLiteral("documents"),
                                           harness.derivation.function()));
        EXPECT_THROW(runTask(repository->adoptAccountPinRecord(VaultPortablePinRecord::fromDeviceRecord(stranger).toJson())),
                     VaultAccountMismatchException);
    }
    EXPECT_EQ(harness.backend->entries.at(kDeviceKey), original);

    // Its own record changes nothing but still clears a staged change of this Vault.
    harness.backend->entries[kPendingKey] = stagedChange(original, original);
    // Adopting the record already in force replaces nothing, so no backup is made, yet the staged
    // change is still cleared.
    runTask(repository->adoptAccountPinRecord(own));
    EXPECT_EQ(harness.backend->entries.at(kDeviceKey), original);
    EXPECT_FALSE(harness.backend->entries.contains(kPendingKey));
    EXPECT_FALSE(harness.backend->entries.contains(kBackupKey));

    // A staged change of another Vault stays.
    const QString foreignChange = stagedChange(elsewhere.backend->entries.at(kDeviceKey),
                                               elsewhere.backend->entries.at(kDeviceKey));
    harness.backend->entries[kPendingKey] = foreignChange;
    // The staged entry's records name another Vault, so adoption goes through and leaves that
    // entry alone. The backup takes the full device record that was replaced, not its portable
    // form.
    runTask(repository->adoptAccountPinRecord(second));
    EXPECT_EQ(harness.backend->entries.at(kPendingKey), foreignChange);
    EXPECT_EQ(harness.backend->entries.at(kBackupKey), original);
    EXPECT_EQ(unlockWith(*repository, QStringLiteral("1234")), VaultUnlockStatus::wrongPin);
    // The failure is counted in the newly adopted record, which shows that the old PIN was tried
    // against it.
    EXPECT_EQ(VaultDeviceRecord::fromJson(harness.backend->entries.at(kDeviceKey)).failures, 1);
    EXPECT_EQ(unlockWith(*repository, QStringLiteral("567890")), VaultUnlockStatus::success);

    // The unlock just above left the Vault open for this second adoption. The PIN has gone from
    // 1234 to 567890 to Abc12345, and the backup must still hold the record of 1234, not the one
    // in between.
    runTask(repository->adoptAccountPinRecord(third));
    EXPECT_EQ(harness.backend->entries.at(kBackupKey), original);
    EXPECT_EQ(unlockWith(*repository, QStringLiteral("Abc12345")), VaultUnlockStatus::success);
    EXPECT_EQ(runTask(repository->exportPortablePinRecord()), third);
}

TEST(VaultAccountPinRecordTest, LockedRefreshAdoptsForTheBoundVaultAndStopsWhenTheSessionMoves) {
    VaultHarness harness;
    auto repository = harness.created(QStringLiteral("1234"));
    const QString original = harness.backend->entries.at(kDeviceKey);
    const QString account = recordWithPin(harness, *repository, QStringLiteral("567890"));
    // The binding is made while the Vault is open, and the refresh later checks the given owner
    // and origin against it.
    const QuorvelVaultBinding binding({kOrigin, kOwner, repository->vaultId(), false, false});
    // Stands for a caller whose context still holds; the repository asks it again at several
    // points of an operation.
    const auto always = [] { return true; };
    const QString sessionChanged = QStringLiteral("The locked Vault session changed.");

    // While open nothing is touched.
    const int writes = harness.backend->writes;
    EXPECT_EQ(messageOf<StateError>([&] {
                  runTask(repository->refreshAccountPinRecordWhileLocked(binding, always, kOwner, account, kOrigin));
              }),
              sessionChanged);
    repository->lock();
    EXPECT_EQ(messageOf<StateError>([&] {
                  runTask(repository->refreshAccountPinRecordWhileLocked(binding, [] { return false; }, kOwner,
                                                                         account, kOrigin));
              }),
              sessionChanged);
    // Another owner or origin than the binding's.
    EXPECT_THROW(runTask(repository->refreshAccountPinRecordWhileLocked(
                     binding, always, QStringLiteral("0f8e2d4c-1b3a-4c5d-8e9f-a0b1c2d3e4f6"), account, kOrigin)),
                 VaultAccountMismatchException);
    EXPECT_THROW(runTask(repository->refreshAccountPinRecordWhileLocked(binding, always, kOwner, account,
                                                                        QStringLiteral("https://other.example.com"))),
                 VaultAccountMismatchException);
    // None of the four refused calls above wrote anything, so each check comes before the first
    // write.
    EXPECT_EQ(harness.backend->writes, writes);

    // The context goes away right after the write: the previous record comes back.
    int checks = 0;
    // The callback answers true four times and false on the fifth, which falls just after the
    // record is written. The 5 depends on how often the refresh asks: adding or removing a check
    // there moves the stopping point, and this number must move with it.
    EXPECT_EQ(messageOf<StateError>([&] {
                  runTask(repository->refreshAccountPinRecordWhileLocked(binding, [&] { return ++checks < 5; }, kOwner,
                                                                         account, kOrigin));
              }),
              sessionChanged);
    EXPECT_EQ(harness.backend->entries.at(kDeviceKey), original);

    int notified = 0;
    repository->addListener([&] { ++notified; });
    harness.backend->entries[kPendingKey] = stagedChange(original, original);
    runTask(repository->refreshAccountPinRecordWhileLocked(binding, always, kOwner, account, kOrigin));
    // Listeners hear of the refresh once, although it replaces the record and also removes the
    // staged entry.
    EXPECT_EQ(notified, 1);
    EXPECT_FALSE(harness.backend->entries.contains(kPendingKey));
    EXPECT_EQ(harness.backend->entries.at(kBackupKey), original);
    EXPECT_EQ(runTask(repository->unlock(QStringLiteral("567890"))).status, VaultUnlockStatus::success);
}

TEST(VaultAccountPinRecordTest, PinChangeStagesCommitsCancelsAndResumesAfterARestart) {
    VaultHarness harness;
    auto repository = harness.created(QStringLiteral("1234"));
    const auto always = [] { return true; };
    // The current PIN is right in these three calls, so each refusal comes from the new PIN or the
    // session and adds no failed attempt.
    EXPECT_EQ(messageOf<FormatError>([&] { runTask(repository->preparePinChange(QStringLiteral("1234"), always, QStringLiteral("12"))); }),
              QStringLiteral("Invalid new PIN."));
    EXPECT_EQ(messageOf<FormatError>([&] {
                  runTask(repository->preparePinChange(QStringLiteral("1234"), always, QStringLiteral("1234")));
              }),
              QStringLiteral("The new PIN must be different."));
    EXPECT_EQ(messageOf<StateError>([&] {
                  runTask(repository->preparePinChange(QStringLiteral("1234"), [] { return false; }, QStringLiteral("5678")));
              }),
              QStringLiteral("The Vault session changed."));

    VaultPreparedPinChange prepared =
        runTask(repository->preparePinChange(QStringLiteral("1234"), always, QStringLiteral("567890")));
    // Preparing only stages the change: the record in force is still the old one, and it is what
    // the prepared change names as its previous record.
    EXPECT_EQ(prepared.previousPortableRecord(), runTask(repository->exportPortablePinRecord()));
    EXPECT_THROW(runTask(repository->preparePinChange(QStringLiteral("1234"), always, QStringLiteral("5678"))),
                 VaultPinChangePendingException);
    // Until the commit the old PIN opens; a lock in between voids this session's change.
    EXPECT_EQ(unlockWith(*repository, QStringLiteral("567890")), VaultUnlockStatus::wrongPin);
    EXPECT_EQ(unlockWith(*repository, QStringLiteral("1234")), VaultUnlockStatus::success);
    // Both unlocks above locked the Vault first, so the prepared change belongs to a session that
    // is over. Its staged entry stays in the backend, where a later session can pick it up.
    EXPECT_EQ(messageOf<StateError>([&] { runTask(repository->commitPinChange(prepared, always)); }),
              QStringLiteral("The Vault session changed."));

    // After a restart the staged change is loaded and committed.
    auto restarted = harness.make();
    runTask(restarted->unlock(QStringLiteral("1234")));
    const std::optional<VaultPreparedPinChange> loaded = runTask(restarted->loadPendingPinChange());
    ASSERT_TRUE(loaded);
    EXPECT_EQ(loaded->portableRecord(), prepared.portableRecord());
    int notified = 0;
    restarted->addListener([&] { ++notified; });
    runTask(restarted->commitPinChange(*loaded, always));
    EXPECT_EQ(notified, 1);
    EXPECT_FALSE(harness.backend->entries.contains(kPendingKey));
    // The first commit removed the staged entry, so the same change cannot be committed twice.
    EXPECT_THROW(runTask(restarted->commitPinChange(*loaded, always)), VaultStorageException);
    EXPECT_EQ(unlockWith(*restarted, QStringLiteral("1234")), VaultUnlockStatus::wrongPin);
    EXPECT_EQ(unlockWith(*restarted, QStringLiteral("567890")), VaultUnlockStatus::success);

    // A cancelled change leaves the PIN as it was.
    const QString record = harness.backend->entries.at(kDeviceKey);
    const VaultPreparedPinChange cancelled =
        runTask(restarted->preparePinChange(QStringLiteral("567890"), always, QStringLiteral("Abc12345")));
    runTask(restarted->cancelPreparedPinChange(cancelled));
    EXPECT_FALSE(harness.backend->entries.contains(kPendingKey));
    EXPECT_EQ(harness.backend->entries.at(kDeviceKey), record);
    EXPECT_THROW(runTask(restarted->cancelPreparedPinChange(cancelled)), VaultStorageException);

    // Damaged staged entries.
    const QString oldText = harness.backend->entries.at(kDeviceKey);
    JsonObject padded;
    padded.append(QStringLiteral("version"), 1);
    padded.append(QStringLiteral("oldRecord"), oldText);
    padded.append(QStringLiteral("newRecord"), oldText);
    harness.backend->entries[kPendingKey] = QString::fromUtf8(writeJson(padded));
    EXPECT_TRUE(runTask(restarted->loadPendingPinChange()));
    // The 9 is the length of the text around the padding: a comma, "pad" in quotes, a colon and
    // two quotes. With an entry of 2000 characters the padding is 7991, and 2000 + 9 + 7991 gives
    // exactly 10000, the longest entry accepted.
    padded.append(QStringLiteral("pad"), QString(10000 - harness.backend->entries[kPendingKey].size() - 9, u'x'));
    harness.backend->entries[kPendingKey] = QString::fromUtf8(writeJson(padded));
    ASSERT_EQ(harness.backend->entries[kPendingKey].size(), 10000);
    EXPECT_TRUE(runTask(restarted->loadPendingPinChange()));
    // A space after the opening brace is still valid JSON, so only the length of 10001 can be the
    // reason for the refusal.
    harness.backend->entries[kPendingKey].insert(1, u' ');
    EXPECT_THROW(runTask(restarted->loadPendingPinChange()), VaultCorruptException);
    JsonObject objectRecord;
    objectRecord.append(QStringLiteral("version"), 1);
    objectRecord.append(QStringLiteral("oldRecord"), oldText);
    // The entry is well-formed and short enough; it is refused because a record must be a string.
    objectRecord.append(QStringLiteral("newRecord"), JsonObject());
    harness.backend->entries[kPendingKey] = QString::fromUtf8(writeJson(objectRecord));
    EXPECT_THROW(runTask(restarted->loadPendingPinChange()), VaultCorruptException);
}

TEST(VaultAccountPinRecordTest, WrongCurrentPinsDuringAPinChangeCountTowardTheLockOut) {
    VaultHarness harness;
    auto repository = harness.created(QStringLiteral("1234"));
    const auto always = [] { return true; };
    // Reads the stored record on every call, so it sees the count that would survive a restart.
    auto failures = [&] { return VaultDeviceRecord::fromJson(harness.backend->entries.at(kDeviceKey)).failures; };
    // A PIN of another format counts like any wrong one.
    EXPECT_THROW(runTask(repository->preparePinChange(QStringLiteral("123456"), always, QStringLiteral("5678"))),
                 VaultWrongPinException);
    EXPECT_EQ(failures(), 1);
    // Attempts 2 to 4 bring the count to 4 and still report a wrong PIN. The fifth is counted too,
    // but reports the lock-out instead.
    for (int attempt = 2; attempt <= 4; ++attempt) {
        EXPECT_THROW(runTask(repository->preparePinChange(QStringLiteral("9999"), always, QStringLiteral("5678"))),
                     VaultWrongPinException);
    }
    EXPECT_THROW(runTask(repository->preparePinChange(QStringLiteral("9999"), always, QStringLiteral("5678"))),
                 VaultPinLockedException);
    EXPECT_EQ(failures(), 5);
    // While the lock-out runs even the right PIN is not tried, and nothing is counted.
    EXPECT_THROW(runTask(repository->preparePinChange(QStringLiteral("1234"), always, QStringLiteral("5678"))),
                 VaultPinLockedException);
    EXPECT_EQ(failures(), 5);
    // The current PIN is checked before anything is staged, so none of these attempts left a
    // change behind.
    EXPECT_FALSE(harness.backend->entries.contains(kPendingKey));
}

}  // namespace
}  // namespace quorvel
