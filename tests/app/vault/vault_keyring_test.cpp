// The Vault's secure-storage entries in a real Secret Service (the private keyring
// session of scripts/with-keyring.sh; CMake registers that run). Elsewhere they skip.

#include <gtest/gtest.h>

#include <QTemporaryDir>

#include "app/platform/secure_storage.h"
#include "app/vault/vault_exceptions.h"
#include "app/vault/vault_repository.h"
#include "app/vault/vault_secret_store.h"
#include "tests/app/vault/vault_test_support.h"

namespace quorvel {
namespace {

using testing::runTask;

// The order matters in one place: the first test reads kEntries[3] as the pending PIN change.
const QStringList kEntries = {QStringLiteral("pdf_quorvel.vault.device.v1"),
                              QStringLiteral("pdf_quorvel.vault.device.pre_account_pin.v1"),
                              QStringLiteral("pdf_quorvel.vault.device.pre_account_merge.v1"),
                              QStringLiteral("pdf_quorvel.vault.pending_pin_change.v1")};

class VaultKeyring : public ::testing::Test {
protected:
    // A skip in SetUp keeps the test body from running. Inside the session the entries are removed
    // first, so whatever an aborted run left cannot be taken for this test's data.
    void SetUp() override {
        if (qEnvironmentVariable("QUORVEL_KEYRING_SESSION") != QStringLiteral("inside")) {
            GTEST_SKIP() << "runs inside scripts/with-keyring.sh only";
        }
        forget();
    }
    // googletest calls TearDown even after a skip in SetUp, so the check is repeated here. Without
    // it a run outside the private session would remove the entries from the user's own keyring.
    void TearDown() override {
        if (qEnvironmentVariable("QUORVEL_KEYRING_SESSION") == QStringLiteral("inside")) forget();
    }
    static void forget() {
        for (const QString& key : kEntries) runTask(SecureStorage().remove(key));
    }
};

// Each entry gets a different text, so two of them sharing a key would show up as a wrong value.
TEST_F(VaultKeyring, KeepsTheFourEntriesApartUnderTheirFixedKeys) {
    const KeychainVaultSecretStore store(platformVaultSecretBackend());
    runTask(store.write(QStringLiteral("device")));
    runTask(store.writeAccountPinBackup(QStringLiteral("pin backup")));
    runTask(store.writeAccountMergeBackup(QStringLiteral("merge backup")));
    runTask(store.writePendingPinChange(QStringLiteral("pending")));
    EXPECT_EQ(runTask(store.read()), QStringLiteral("device"));
    EXPECT_EQ(runTask(store.readAccountPinBackup()), QStringLiteral("pin backup"));
    EXPECT_EQ(runTask(store.readAccountMergeBackup()), QStringLiteral("merge backup"));
    EXPECT_EQ(runTask(store.readPendingPinChange()), QStringLiteral("pending"));
    // The application's service and the keys named for other devices and versions.
    EXPECT_EQ(runTask(SecureStorage(QStringLiteral("pdf_quorvel")).read(kEntries[3])), QStringLiteral("pending"));

    runTask(store.deletePendingPinChange());
    runTask(store.remove());
    EXPECT_EQ(runTask(store.read()), std::nullopt);
    EXPECT_EQ(runTask(store.readPendingPinChange()), std::nullopt);
    // Removing the device entry and the pending change must leave the backups alone.
    EXPECT_EQ(runTask(store.readAccountPinBackup()), QStringLiteral("pin backup"));
}

// Only the directory is passed in, so the repository works with its own defaults and not with test
// doubles.
TEST_F(VaultKeyring, CreatesLocksAndUnlocksWithTheRealDerivation) {
    QTemporaryDir root;
    const QString directory = root.filePath(QStringLiteral("vault"));
    VaultRepository repository(directory);
    runTask(repository.createPin(QStringLiteral("Clave024")));
    const VaultDocument document =
        runTask(repository.importPdfBytes(testing::pdfBytes(2048), std::nullopt, QStringLiteral("a")));
    repository.lock();

    // A second object on the same directory stands for a restart: the PIN format, the key and the
    // document have to come from disk and the keyring, not from memory.
    VaultRepository restarted(directory);
    EXPECT_EQ(runTask(restarted.configuredPinFormat()), VaultPinFormat::alphanumeric8);
    // This PIN differs from the right one only in the case of its first letter, so case counts.
    // The success that follows also shows that one wrong try does not block the right PIN.
    EXPECT_EQ(runTask(restarted.unlock(QStringLiteral("clave024"))).status, VaultUnlockStatus::wrongPin);
    EXPECT_EQ(runTask(restarted.unlock(QStringLiteral("Clave024"))).status, VaultUnlockStatus::success);
    EXPECT_EQ(testing::toByteArray(runTask(restarted.readPdf(document.id))), testing::toByteArray(testing::pdfBytes(2048)));
}

}  // namespace
}  // namespace quorvel
