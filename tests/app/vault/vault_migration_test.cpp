// Moving this device's local Vault into the account's Vault with a pairing code:
// every live document sealed again for the account's Vault, the local copies kept,
// and a failure at any step leaving the local Vault as it was.
#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QSet>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>
#include <algorithm>
#include <chrono>
#include <exception>

#include "app/core/clock.h"
#include "app/core/errors.h"
#include "app/vault/vault_constants.h"
#include "app/vault/vault_crypto.h"
#include "app/vault/vault_device_record.h"
#include "app/vault/vault_exceptions.h"
#include "app/vault/vault_manifest.h"
#include "app/vault/vault_pairing_code.h"
#include "app/vault/vault_repository.h"
#include "tests/app/vault/vault_test_support.h"

namespace quorvel {
namespace {

using testing::pdfBytes;
using testing::runTask;
using testing::toByteArray;
using testing::VaultHarness;

// Creates a local Vault and an account Vault in separate harnesses, moves the first into the
// second and compares the stored secrets, the manifest bytes and the directory with copies taken
// beforehand. The fixture exports the account's master key, from which code() seals pairing codes,
// and migrate() passes them to the repository under test. Successful moves are checked again
// through a new repository on the same directory and secret store, where nothing kept in memory
// can help. Refusals are checked against the saved record and manifest, so those copies must be
// taken after the last change that a test makes on purpose.
const QString kLocalPin = QStringLiteral("1234");
const QString kAccountPin = QStringLiteral("987654");
const QString kUrl = QStringLiteral("https://cloud.example.test");
const QString kUser = QStringLiteral("0f0e0d0c-0b0a-4090-8070-605040302010");

// A secret store whose writes of one kind of text can be made to store other text.
class TamperingBackend final : public VaultSecretBackend {
public:
    // Shares the harness's memory store instead of owning one, so a test can still look at the
    // stored entries directly while the repository writes through this wrapper.
    explicit TamperingBackend(std::shared_ptr<testing::MemorySecretBackend> inner) : inner_(std::move(inner)) {}
    QCoro::Task<std::optional<QString>> read(QString key) override { return inner_->read(std::move(key)); }
    QCoro::Task<void> write(QString key, QString value) override {
        // Dropping the last character costs a JSON record its closing brace, so it no longer
        // parses. The emptiness check comes first because any text contains the empty text, and
        // without it an unset filter would damage all writes.
        if (!tamperWhenContains.isEmpty() && value.contains(tamperWhenContains)) value.chop(1);
        return inner_->write(std::move(key), std::move(value));
    }
    QCoro::Task<void> remove(QString key) override { return inner_->remove(std::move(key)); }
    QString tamperWhenContains;

private:
    std::shared_ptr<testing::MemorySecretBackend> inner_;
};

// Holds both Vaults and the state saved from the local one. Derived fixtures extend SetUp and rely
// on the account Vault already existing when their own part runs.
class VaultMigrationTest : public ::testing::Test {
protected:
    void SetUp() override {
        local_ = harness_.created(kLocalPin);
        const VaultFolder folder = runTask(local_->createFolder(QStringLiteral("Trabajo")));
        runTask(local_->importPdfBytes(pdfBytes(300, 1), folder.id, QStringLiteral("Informe.pdf")));
        runTask(local_->importPdfBytes(pdfBytes(400, 2), std::nullopt, QStringLiteral("Factura.pdf")));
        // A third document is imported and deleted, so the local Vault has two live documents out
        // of three imports. The count of files in the new store then shows whether a deleted one
        // was carried along.
        const VaultDocument gone = runTask(local_->importPdfBytes(pdfBytes(200, 3), std::nullopt, QStringLiteral("Borrado.pdf")));
        runTask(local_->deleteDocument(gone.id));
        localVaultId_ = local_->vaultId();

        account_ = accountHarness_.created(kAccountPin);
        accountVaultId_ = account_->vaultId();
        accountKey_ = account_->exportMasterKeyForBiometricEnrollment();
        // Taken last, because the imports and the deletion above change the manifest. An earlier
        // copy would make an untouched Vault look changed.
        oldRecord_ = harness_.backend->entries[QString::fromLatin1(vault::kDeviceRecordKey)];
        oldManifest_ = manifestBytes();
    }

    // An empty id stands for the account's Vault. With any other id the code still carries the
    // account's key, but sealed for a Vault that the migration is not asked to join.
    SecretBytes code(const QString& vaultId = {}) {
        return vault::makePairingCode(accountKey_, vaultId.isEmpty() ? accountVaultId_ : vaultId);
    }
    // Returns the ids of the documents that could not be moved, so an empty list means that all of
    // them arrived. With verify set, the PIN must be the local Vault's; without it, a different
    // PIN is accepted.
    QStringList migrate(VaultRepository& repository, bool verify, const QString& pin, SecretBytes pairing) {
        return runTask(
            repository._migrateLocalVaultFromPairing(verify, kUrl, pin, std::move(pairing), kUser, accountVaultId_));
    }
    // A manifest that cannot be opened reads as empty bytes, so a missing file shows up as a
    // difference from the saved manifest instead of ending the test.
    QByteArray manifestBytes() const {
        QFile file(harness_.path(QStringLiteral("manifest.v1.aead")));
        return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
    }
    QString deviceRecord() const { return harness_.backend->entries[QString::fromLatin1(vault::kDeviceRecordKey)]; }
    // The store that a new local Vault uses is named plain "documents" and does not match the
    // pattern, so only stores made by a migration are listed.
    QStringList migratedStores() const {
        return QDir(harness_.vaultDirectory()).entryList({QStringLiteral("documents-v2-*")}, QDir::Dirs);
    }
    // The local Vault exactly as before: record, manifest, no new store, still open on it.
    void expectUntouched() {
        // Suits only refusals that count no failure. A wrong local PIN raises the count inside the
        // record, and this comparison of the whole text would then fail, so such tests check
        // single fields instead.
        EXPECT_EQ(deviceRecord(), oldRecord_);
        EXPECT_EQ(manifestBytes(), oldManifest_);
        EXPECT_TRUE(migratedStores().isEmpty());
        // A next manifest left behind would count as a pending change and stop the following
        // attempt.
        EXPECT_FALSE(QFile::exists(harness_.path(QStringLiteral("manifest.v1.aead.next"))));
    }

    // The harnesses are declared before the repositories so that they are destroyed after them. A
    // repository therefore never outlives the harness whose directory it works in.
    VaultHarness harness_;
    VaultHarness accountHarness_;
    std::unique_ptr<VaultRepository> local_;
    std::unique_ptr<VaultRepository> account_;
    QString localVaultId_;
    QString accountVaultId_;
    SecretBytes accountKey_;
    // A test that unlocks through another repository has to take this copy again before comparing,
    // because an unlock rewrites the record.
    QString oldRecord_;
    QByteArray oldManifest_;
};

TEST_F(VaultMigrationTest, MovesTheLiveDocumentsIntoTheAccountsVaultAndKeepsTheLocalCopies) {
    // Taken before the move and compared whole afterwards, so ids, names and order have to survive
    // the change of Vault.
    const QList<VaultDocument> before = local_->documents();
    migrate(*local_, true, kLocalPin, code());

    EXPECT_EQ(local_->vaultId(), accountVaultId_);
    EXPECT_TRUE(local_->joinedFromPairing());
    EXPECT_EQ(local_->pairedUserId(), std::optional<QString>(kUser));
    EXPECT_EQ(local_->documents(), before);
    for (const VaultDocument& document : before) {
        // The sizes tell the two live documents apart: 400 bytes for Factura.pdf and 300 for
        // Informe.pdf. Reading them back proves that the new files open under the account's key.
        EXPECT_EQ(toByteArray(runTask(local_->readPdf(document.id))).size(), document.name == QStringLiteral("Factura.pdf") ? 400 : 300);
    }
    const VaultDeviceRecord record = VaultDeviceRecord::fromJson(deviceRecord());
    EXPECT_EQ(record.vaultId, accountVaultId_);
    // The record has to name the new store. With the old name, a restart would look for the
    // documents among files sealed for the local Vault.
    EXPECT_TRUE(record.documentStore.startsWith(QStringLiteral("documents-v2-")));
    EXPECT_EQ(record.pairedInstanceUrl, std::optional<QString>(kUrl));
    // Only the two live documents were sealed again.
    ASSERT_EQ(migratedStores().size(), 1);
    EXPECT_EQ(QDir(harness_.path(migratedStores().front())).entryList(QDir::Files).size(), 2);
    // The local Vault's manifest and device record are kept beside it.
    QFile source(harness_.path(QStringLiteral("manifest.v1.aead.source-") + localVaultId_));
    ASSERT_TRUE(source.open(QIODevice::ReadOnly));
    EXPECT_EQ(source.readAll(), oldManifest_);
    // The old record is kept under a key of its own, since the device record's key now holds the
    // account's. Together with the saved manifest it describes the local Vault as it was.
    EXPECT_EQ(harness_.backend->entries[QString::fromLatin1(vault::kAccountMergeBackupKey)], oldRecord_);

    // The migrated Vault is the account's: it opens again after a restart and takes
    // in the account device's snapshot.
    const VaultDocument accountDocument =
        runTask(account_->importPdfBytes(pdfBytes(500, 9), std::nullopt, QStringLiteral("Cuenta.pdf")));
    // The document is added to the account after the migration, so the merge further down is the
    // only way it can reach this device.
    const VaultEncryptedSyncCapture accountState = runTask(account_->captureEncryptedSyncState());
    local_.reset();
    auto restarted = harness_.make();
    // After a move by pairing code the local PIN still opens the Vault, although the key behind it
    // is now the account's. A move by account record behaves differently and takes over the
    // account's PIN.
    EXPECT_EQ(runTask(restarted->unlock(kLocalPin)).status, VaultUnlockStatus::success);
    runTask(restarted->mergeEncryptedObjects(accountState.objects));
    // Two documents moved from this device and one merged from the account make three.
    EXPECT_EQ(restarted->documents().size(), 3);
    EXPECT_EQ(toByteArray(runTask(restarted->readPdf(accountDocument.id))), toByteArray(pdfBytes(500, 9)));
}

// One document's sealed file broken in a way of its own.
class VaultMigrationLostFileTest : public VaultMigrationTest, public ::testing::WithParamInterface<const char*> {};

TEST_P(VaultMigrationLostFileTest, TheOtherDocumentsMoveAndTheLostOneIsNamedAndStaysListed) {
    const QList<VaultDocument> before = local_->documents();
    QString lostId;
    QString keptId;
    // The conditional picks which variable receives the id: Factura.pdf becomes the lost document,
    // and the only other live one, Informe.pdf, the kept one.
    for (const VaultDocument& document : before) {
        (document.name == QStringLiteral("Factura.pdf") ? lostId : keptId) = document.id;
    }
    const QString file = harness_.path(QStringLiteral("documents/") + lostId + QStringLiteral(".pdf.aead"));
    const std::string how = GetParam();
    if (how == "deleted") {
        ASSERT_TRUE(QFile::remove(file));
    } else if (how == "a flipped byte") {
        QFile sealed(file);
        ASSERT_TRUE(sealed.open(QIODevice::ReadWrite));
        QByteArray bytes = sealed.readAll();
        // Flipping the lowest bit of one byte leaves the file's length as it was, so a check of
        // presence or size alone would not notice the damage.
        bytes[40] = static_cast<char>(bytes[40] ^ 1);
        // Reading moved the position to the end of the file. Without going back, the write would
        // append a second copy and leave the first bytes intact.
        ASSERT_TRUE(sealed.seek(0));
        ASSERT_EQ(sealed.write(bytes), bytes.size());
    } else {
        ASSERT_TRUE(QFile::remove(file));
        // A plain open of a FIFO for reading waits until a writer appears, so a migration that
        // opened whatever stands at this path could hang here instead of reporting the document as
        // lost.
        ASSERT_EQ(::mkfifo(QFile::encodeName(file).constData(), 0600), 0);
    }

    // One unreadable document does not stop the move. Its id comes back to the caller, while the
    // document stays in the list and is marked unavailable.
    EXPECT_EQ(migrate(*local_, true, kLocalPin, code()), QStringList{lostId});
    EXPECT_EQ(local_->vaultId(), accountVaultId_);
    EXPECT_EQ(local_->documents(), before);
    EXPECT_EQ(local_->unavailableDocuments(), QSet<QString>{lostId});
    EXPECT_EQ(toByteArray(runTask(local_->readPdf(keptId))), toByteArray(pdfBytes(300, 1)));
    // Reading the lost document asks for a restore. It must neither return damaged bytes nor
    // behave as if the id were unknown.
    EXPECT_THROW(runTask(local_->readPdf(lostId)), VaultRestoreRequiredException);
    ASSERT_EQ(migratedStores().size(), 1);
    // QDir::System makes the listing include FIFOs and other special files, so one carried over
    // into the new store would be counted too. Only the kept document's file may be there.
    EXPECT_EQ(QDir(harness_.path(migratedStores().front())).entryList(QDir::Files | QDir::System).size(), 1);

    // The same after a restart: the account's Vault opens with the one document missing.
    local_.reset();
    auto restarted = harness_.make();
    ASSERT_EQ(runTask(restarted->unlock(kLocalPin)).status, VaultUnlockStatus::success);
    EXPECT_EQ(restarted->vaultId(), accountVaultId_);
    EXPECT_EQ(restarted->documents(), before);
    // The new repository starts with no memory of the migration, so it has to find the missing
    // document from what is on disk.
    EXPECT_EQ(restarted->unavailableDocuments(), QSet<QString>{lostId});
    EXPECT_EQ(toByteArray(runTask(restarted->readPdf(keptId))), toByteArray(pdfBytes(300, 1)));
}

// The test compares these names as text and handles anything but the first two as the FIFO case,
// so a new way of breaking the file needs a branch of its own.
INSTANTIATE_TEST_SUITE_P(Ways, VaultMigrationLostFileTest,
                         ::testing::Values("deleted", "a flipped byte", "a FIFO in its place"));

TEST_F(VaultMigrationTest, AWrongLocalPinCountsTowardTheLockOut) {
    EXPECT_THROW(migrate(*local_, true, QStringLiteral("4321"), code()), VaultWrongPinException);
    EXPECT_EQ(VaultDeviceRecord::fromJson(deviceRecord()).failures, 1);
    EXPECT_EQ(local_->vaultId(), localVaultId_);
    // Four more make a lock-out, which a migration respects like an unlock.
    for (int i = 0; i < 4; ++i) EXPECT_THROW(migrate(*local_, true, QStringLiteral("4321"), code()), VaultWrongPinException);
    EXPECT_TRUE(VaultDeviceRecord::fromJson(deviceRecord()).lockedUntilMilliseconds.has_value());
    // The PIN is right this time and still refused, which shows that the lock-out is checked
    // before a PIN can succeed.
    EXPECT_THROW(migrate(*local_, true, kLocalPin, code()), VaultPinLockedException);
    EXPECT_TRUE(migratedStores().isEmpty());
    EXPECT_EQ(manifestBytes(), oldManifest_);
}

// A key derivation that takes its time on the event loop, as the real one does on a
// worker: an attempt's read and write of the count are apart.
VaultKeyDerivation slowDerivation() {
    return [](SecretBytes password, QByteArray salt) -> QCoro::Task<SecretBytes> {
        auto waiting = systemClock().sleep(std::chrono::milliseconds(60));
        co_await waiting;
        // The result has to equal that of the harness's own derivation, because the record these
        // repositories open was made with that one. A different key would make the right PIN fail.
        co_return vault::pbkdf2Sha256(password.view(), salt, 1, 32);
    };
}

// The outcome has three states: empty while the attempt runs, a null pointer when it ended without
// an exception, and otherwise the exception. The repository and the outcome are used after the
// coroutine suspends, so both must outlive the task; the other arguments are its own copies.
QCoro::Task<void> migrateInto(VaultRepository& repository, SecretBytes code, QString pin, QString accountVaultId,
                              std::optional<std::exception_ptr>* outcome) {
    try {
        auto migrating =
            repository._migrateLocalVaultFromPairing(true, kUrl, std::move(pin), std::move(code), kUser, accountVaultId);
        co_await migrating;
        *outcome = nullptr;
    } catch (...) {
        *outcome = std::current_exception();
    }
}

bool isWrongPin(const std::exception_ptr& failure) {
    try {
        // Rethrowing a null exception pointer is undefined, so an attempt that succeeded skips the
        // throw and falls through to false, as does a failure of any other type.
        if (failure) std::rethrow_exception(failure);
    } catch (const VaultWrongPinException&) {
        return true;
    } catch (...) {
    }
    return false;
}

// Four programs of this Vault try a migration at once, each with a wrong local PIN: every
// one is counted, as each holds the Vault folder's lock from its read of the record to its
// write of the count, like an unlock. One that cannot have the lock makes no attempt.
TEST_F(VaultMigrationTest, WrongLocalPinsFromParallelProgramsAreAllCounted) {
    local_->lock();
    std::vector<std::unique_ptr<VaultRepository>> programs;
    for (int n = 0; n < 4; ++n) {
        VaultRepositoryOptions options;
        // All four programs share one secret store and one directory, so they compete for the same
        // count, as separate processes of one device would.
        options.secretBackend = harness_.backend;
        options.now = harness_.clock.function();
        options.keyDerivation = slowDerivation();
        programs.push_back(std::make_unique<VaultRepository>(harness_.vaultDirectory(), std::move(options)));
        ASSERT_EQ(runTask(programs.back()->unlock(kLocalPin)).status, VaultUnlockStatus::success);
    }
    // Sized in full before the first attempt starts. The attempts keep pointers into this vector,
    // and growing it later would leave them dangling.
    std::vector<std::optional<std::exception_ptr>> outcomes(programs.size());
    std::vector<QCoro::Task<void>> attempts;
    for (std::size_t n = 0; n < programs.size(); ++n) {
        // A task runs as soon as it is created, up to its first suspension, so all four attempts
        // are under way before the test waits for any of them.
        attempts.push_back(migrateInto(*programs[n], code(), QStringLiteral("4321"), accountVaultId_, &outcomes[n]));
    }
    ASSERT_TRUE(testing::waitUntil([&] {
        return std::all_of(outcomes.begin(), outcomes.end(), [](const auto& outcome) { return outcome.has_value(); });
    }));
    for (const auto& outcome : outcomes) EXPECT_TRUE(isWrongPin(*outcome));
    // Two attempts that both read 0 would both write 1 and lose a failure, so four proves that
    // they took turns. Four also stays below the fifth failure, where the lock-out would replace
    // the wrong-PIN error.
    EXPECT_EQ(VaultDeviceRecord::fromJson(deviceRecord()).failures, 4);
    EXPECT_TRUE(migratedStores().isEmpty());
    EXPECT_EQ(manifestBytes(), oldManifest_);

    // The Vault folder held by another process: refused as busy, nothing tried or counted.
    VaultRepositoryOptions options;
    options.secretBackend = harness_.backend;
    options.now = harness_.clock.function();
    options.keyDerivation = harness_.derivation.function();
    // A short limit on waiting for the folder's lock, so the refusal comes soon while the lock
    // below stays held.
    options.deviceRecordLockWait = std::chrono::milliseconds(200);
    VaultRepository patient(harness_.vaultDirectory(), std::move(options));
    // This unlock has to come before the test takes the folder's lock. Its success also clears the
    // four failures counted above, which is why zero is expected at the end.
    ASSERT_EQ(runTask(patient.unlock(kLocalPin)).status, VaultUnlockStatus::success);
    const int folder = ::open(QFile::encodeName(harness_.vaultDirectory()).constData(), O_RDONLY | O_DIRECTORY);
    ASSERT_GE(folder, 0);
    // A flock belongs to the opened descriptor and not to the process, so this separate open
    // blocks the repository just as another program would.
    ASSERT_EQ(::flock(folder, LOCK_EX), 0);
    const int derivations = *harness_.derivation.calls;
    EXPECT_THROW(migrate(patient, true, QStringLiteral("4321"), code()), StateError);
    ::close(folder);
    // An unchanged number of derivations shows that the PIN was never tried, so the refusal tells
    // the caller nothing about whether it was right.
    EXPECT_EQ(*harness_.derivation.calls, derivations);
    EXPECT_EQ(VaultDeviceRecord::fromJson(deviceRecord()).failures, 0);
}

TEST_F(VaultMigrationTest, RefusalsLeaveTheLocalVaultAsItWas) {
    // Another Vault's code.
    try {
        migrate(*local_, true, kLocalPin, code(QStringLiteral("00000000000000000000000000000000")));
        ADD_FAILURE() << "accepted";
    } catch (const FormatError& error) {
        EXPECT_EQ(error.message(), QStringLiteral("Código de emparejamiento no válido."));
    }
    expectUntouched();

    // A local commit waiting in the next manifest.
    QFile::copy(harness_.path(QStringLiteral("manifest.v1.aead")), harness_.path(QStringLiteral("manifest.v1.aead.next")));
    try {
        migrate(*local_, true, kLocalPin, code());
        ADD_FAILURE() << "accepted";
    } catch (const StateError& error) {
        EXPECT_EQ(error.message(), QStringLiteral("Hay un cambio local pendiente de recuperar."));
    }
    // Has to go before the check below, which expects that no next manifest exists.
    QFile::remove(harness_.path(QStringLiteral("manifest.v1.aead.next")));
    expectUntouched();

    // The account's own Vault cannot migrate into itself.
    try {
        // The PIN and the code both fit this Vault, so the refusal can only come from its already
        // being the one to join.
        runTask(account_->_migrateLocalVaultFromPairing(true, kUrl, kAccountPin, code(), kUser, accountVaultId_));
        ADD_FAILURE() << "accepted";
    } catch (const StateError& error) {
        EXPECT_EQ(error.message(), QStringLiteral("Esta Bóveda ya está vinculada o necesita recuperarse."));
    }
}

TEST_F(VaultMigrationTest, TheLeftoverOfAnInterruptedMigrationIsRemoved) {
    QFile next(harness_.path(QStringLiteral("manifest.v1.aead.next")));
    ASSERT_TRUE(next.open(QIODevice::WriteOnly));
    // This manifest is sealed with the account's key and names the account's Vault, so it can only
    // stem from a migration and holds no local change. That is what lets the migration discard it.
    next.write(vault::encodeManifest(accountVaultId_, accountKey_, {}, {}));
    next.close();
    // Without verification the account's PIN passes, although the local Vault was created with
    // another one.
    migrate(*local_, false, kAccountPin, code());
    EXPECT_EQ(local_->vaultId(), accountVaultId_);
    EXPECT_FALSE(QFile::exists(harness_.path(QStringLiteral("manifest.v1.aead.next"))));
}

TEST_F(VaultMigrationTest, LockingWhileDocumentsAreSealedAgainRollsBack) {
    auto fileSystem = std::make_shared<testing::HookedFileSystem>();
    auto vault = harness_.make(fileSystem);
    ASSERT_EQ(runTask(vault->unlock(kLocalPin)).status, VaultUnlockStatus::success);
    VaultRepository* raw = vault.get();
    // The hook fires when the migration is about to create a file, which places the lock in the
    // middle of the sealing. The lock itself runs on the event loop and not directly inside the
    // file operation.
    fileSystem->beforeCreate = [raw] { testing::onEventLoop([raw] { raw->lock(); }); };
    try {
        migrate(*vault, true, kLocalPin, code());
        ADD_FAILURE() << "accepted";
    } catch (const StateError& error) {
        EXPECT_EQ(error.message(), QStringLiteral("La Bóveda se bloqueó durante la vinculación."));
    }
    // Removed before the unlock below, so that a file created there does not lock the Vault again.
    fileSystem->beforeCreate = nullptr;
    // Only the id is compared, because the unlock at the start of this test already rewrote the
    // record and its text need not match the saved copy.
    EXPECT_EQ(VaultDeviceRecord::fromJson(deviceRecord()).vaultId, localVaultId_);
    EXPECT_EQ(manifestBytes(), oldManifest_);
    // The half-filled store has to be gone as well, or each interrupted attempt would leave sealed
    // copies behind.
    EXPECT_TRUE(migratedStores().isEmpty());
    EXPECT_EQ(runTask(vault->unlock(kLocalPin)).status, VaultUnlockStatus::success);
    EXPECT_EQ(vault->vaultId(), localVaultId_);
}

TEST_F(VaultMigrationTest, ADeviceRecordThatDoesNotReadBackRollsTheCommitBack) {
    auto tampering = std::make_shared<TamperingBackend>(harness_.backend);
    VaultRepositoryOptions options;
    options.secretBackend = tampering;
    options.now = harness_.clock.function();
    options.keyDerivation = harness_.derivation.function();
    local_.reset();
    auto vault = std::make_unique<VaultRepository>(harness_.vaultDirectory(), std::move(options));
    ASSERT_EQ(runTask(vault->unlock(kLocalPin)).status, VaultUnlockStatus::success);
    oldRecord_ = deviceRecord();  // the unlock rewrote it
    // The new record (of the account's Vault) is stored damaged.
    tampering->tamperWhenContains = accountVaultId_;
    EXPECT_THROW(migrate(*vault, true, kLocalPin, code()), VaultStorageException);
    EXPECT_EQ(deviceRecord(), oldRecord_);
    EXPECT_EQ(manifestBytes(), oldManifest_);
    EXPECT_FALSE(QFile::exists(harness_.path(QStringLiteral("manifest.v1.aead.next"))));
    // Restored and verified: the local Vault stays open.
    EXPECT_TRUE(vault->isUnlocked());
    EXPECT_EQ(vault->vaultId(), localVaultId_);
}

// The migration as the account's directory entry drives it: the account's portable
// record and the PIN of the account's Vault instead of a pairing code.
class VaultAccountRecordMigrationTest : public VaultMigrationTest {
protected:
    void SetUp() override {
        VaultMigrationTest::SetUp();
        record_ = runTask(account_->exportPortablePinRecord());
    }
    // With a local PIN the migration checks it first; without one it relies on the Vault being
    // unlocked already. One helper for both lets a test run the same refusal through either entry.
    void migrateWith(std::optional<QString> localPin, const QString& accountPin, const QString& record) {
        if (localPin) {
            runTask(local_->migrateLocalVaultFromAccountRecord(*localPin, accountVaultId_, accountPin, kUser, record, kUrl));
        } else {
            runTask(local_->migrateUnlockedLocalVaultFromAccountRecord(accountVaultId_, accountPin, kUser, record, kUrl));
        }
    }
    QString record_;
};

TEST_F(VaultAccountRecordMigrationTest, AfterwardsTheAccountsPinOpensTheMergedVault) {
    // With the local PIN (this fixture's Vault) and without it (a second device's Vault).
    VaultHarness otherDevice;
    std::unique_ptr<VaultRepository> other = otherDevice.created(kLocalPin);
    runTask(other->importPdfBytes(pdfBytes(350, 4), std::nullopt, QStringLiteral("Solo.pdf")));
    struct Round {
        const VaultHarness* harness;
        std::unique_ptr<VaultRepository>* repository;
        bool withLocalPin;
    };
    // Each round points to the owning pointer and not to the repository, so that the loop can
    // close the Vault and open it again from disk.
    for (const Round& round : {Round{&harness_, &local_, true}, Round{&otherDevice, &other, false}}) {
        SCOPED_TRACE(round.withLocalPin ? "with the local PIN" : "without the local PIN");
        VaultRepository& vault = **round.repository;
        const QList<VaultDocument> before = vault.documents();
        if (round.withLocalPin) {
            runTask(vault.migrateLocalVaultFromAccountRecord(kLocalPin, accountVaultId_, kAccountPin, kUser, record_, kUrl));
        } else {
            runTask(vault.migrateUnlockedLocalVaultFromAccountRecord(accountVaultId_, kAccountPin, kUser, record_, kUrl));
        }
        EXPECT_EQ(vault.vaultId(), accountVaultId_);
        EXPECT_EQ(vault.documents(), before);
        // The device record carries the account's PIN material, bound to the account.
        const VaultDeviceRecord stored = VaultDeviceRecord::fromJson(
            round.harness->backend->entries[QString::fromLatin1(vault::kDeviceRecordKey)]);
        // The texts must match exactly, so the account's PIN material was taken over as it is and
        // not derived anew for this device.
        EXPECT_EQ(VaultPortablePinRecord::fromDeviceRecord(stored).toJson(), record_);
        EXPECT_EQ(stored.pairedUserId, std::optional<QString>(kUser));

        round.repository->reset();
        auto restarted = round.harness->make();
        // The old PIN counts one failure here, far from a lock-out, so the account's PIN can be
        // tried straight after it.
        EXPECT_EQ(runTask(restarted->unlock(kLocalPin)).status, VaultUnlockStatus::wrongPin);
        EXPECT_EQ(runTask(restarted->unlock(kAccountPin)).status, VaultUnlockStatus::success);
        EXPECT_EQ(restarted->documents(), before);
        // The format follows the account's six-digit PIN, where the local Vault had four digits.
        EXPECT_EQ(runTask(restarted->configuredPinFormat()), std::optional<VaultPinFormat>(VaultPinFormat::digits6));
    }
}

TEST_F(VaultAccountRecordMigrationTest, RefusalsLeaveTheLocalVaultAsItWas) {
    // The account's PIN does not open its record: nothing counted, nothing changed.
    EXPECT_THROW(migrateWith(kLocalPin, QStringLiteral("111111"), record_), VaultWrongPinException);
    EXPECT_THROW(migrateWith(std::nullopt, QStringLiteral("111111"), record_), VaultWrongPinException);
    expectUntouched();
    // The count guards the local PIN. A wrong account PIN fails against the account's record and
    // leaves the count alone, through either entry.
    EXPECT_EQ(VaultDeviceRecord::fromJson(deviceRecord()).failures, 0);

    // A record of another Vault than the entry names.
    const QString otherRecord = runTask(local_->exportPortablePinRecord());
    EXPECT_THROW(migrateWith(kLocalPin, kAccountPin, otherRecord), VaultAccountMismatchException);
    expectUntouched();

    // A damaged record.
    EXPECT_THROW(migrateWith(kLocalPin, kAccountPin, record_.left(record_.size() - 2)), VaultCorruptException);
    expectUntouched();

    // A wrong local PIN counts like a failed unlock, even with the right account PIN.
    EXPECT_THROW(migrateWith(QStringLiteral("4321"), kAccountPin, record_), VaultWrongPinException);
    EXPECT_EQ(VaultDeviceRecord::fromJson(deviceRecord()).failures, 1);
    EXPECT_EQ(local_->vaultId(), localVaultId_);

    // A locked Vault migrates nothing.
    local_->lock();
    // Both PINs are right, so the locked state alone causes the refusal: a PIN handed to the
    // migration does not unlock the Vault by itself.
    EXPECT_THROW(migrateWith(kLocalPin, kAccountPin, record_), StateError);
    EXPECT_EQ(manifestBytes(), oldManifest_);
}

}  // namespace
}  // namespace quorvel
