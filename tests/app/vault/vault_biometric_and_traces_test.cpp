// The biometric key store of a platform without one, and the clean-up of Face ID
// trace files at start-up.

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>

#include "app/core/errors.h"
#include "app/diagnostics/vault_face_id_trace.h"
#include "app/platform/vault_biometric_key_store.h"
#include "tests/app/test_support.h"

namespace quorvel {
namespace {

using testing::runTask;

// Checks a key store that answers its queries with a plain no but throws from enable, disable and
// read, and a clean-up that deletes two fixed file names from a folder. The key store's tasks go
// through runTask, so a refusal reaches the test as an exception. The clean-up runs three times on
// one temporary root, and the order matters: the second round can put a directory and a link under
// the two names only because the first round freed them.
TEST(VaultBiometrics, SayUnavailableAndRefuseEveryKeyOperation) {
    const VaultBiometricKeyStore store;
    EXPECT_EQ(store.languageCode(), QStringLiteral("es"));
    EXPECT_FALSE(runTask(store.isAvailable()));
    EXPECT_EQ(runTask(store.type()), std::nullopt);
    EXPECT_FALSE(runTask(store.isEnabled(QString(32, QLatin1Char('a')))));
    const SecretBytes key(32);
    const std::function<void()> refused[] = {
        [&] { runTask(store.enable(QString(32, QLatin1Char('a')), key)); },
        [&] { runTask(store.disable(QString(32, QLatin1Char('a')))); },
        [&] { runTask(store.read(QString(32, QLatin1Char('a')))); },
    };
    for (const auto& operation : refused) {
        // ADD_FAILURE doesn't throw, so one operation that goes through is reported and the rest
        // are still tried; an exception of another type leaves the loop and fails the test.
        try {
            operation();
            ADD_FAILURE() << "not refused";
        } catch (const UnsupportedError& error) {
            EXPECT_EQ(error.message(), QStringLiteral("La biometría de la Bóveda no está disponible."));
        }
    }
}

TEST(VaultTraces, StartUpRemovesBothTracesAndGoesOnPastOneItCannotRemove) {
    QTemporaryDir root;
    const auto touch = [&root](const QString& name) {
        QFile file(root.filePath(name));
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write("trace");
    };
    touch(QStringLiteral("vault-faceid-trace.log"));
    touch(QStringLiteral("vault-faceid-trace.previous.log"));
    // Shows that the clean-up goes by name and spares its neighbours, and later serves as the
    // link's target.
    touch(QStringLiteral("other.log"));
    VaultFaceIdTrace(root.path()).removeStoredTracesIfDisabled();
    EXPECT_FALSE(QFileInfo::exists(root.filePath(QStringLiteral("vault-faceid-trace.log"))));
    EXPECT_FALSE(QFileInfo::exists(root.filePath(QStringLiteral("vault-faceid-trace.previous.log"))));
    EXPECT_TRUE(QFileInfo::exists(root.filePath(QStringLiteral("other.log"))));

    // The first name cannot be removed (a directory stands there); the second still goes,
    // and a link goes as a link, never what it points to.
    ASSERT_TRUE(QDir(root.path()).mkdir(QStringLiteral("vault-faceid-trace.log")));
    ASSERT_TRUE(QFile::link(root.filePath(QStringLiteral("other.log")),
                            root.filePath(QStringLiteral("vault-faceid-trace.previous.log"))));
    VaultFaceIdTrace(root.path()).removeStoredTracesIfDisabled();
    EXPECT_TRUE(QFileInfo(root.filePath(QStringLiteral("vault-faceid-trace.log"))).isDir());
    // Asks about the link itself, since exists() follows a link and would also be false for one
    // left dangling.
    EXPECT_FALSE(QFileInfo(root.filePath(QStringLiteral("vault-faceid-trace.previous.log"))).isSymLink());
    EXPECT_TRUE(QFileInfo::exists(root.filePath(QStringLiteral("other.log"))));

    // With no folder to look in, the call only has to return without throwing.
    VaultFaceIdTrace(root.filePath(QStringLiteral("missing"))).removeStoredTracesIfDisabled();
}

}  // namespace
}  // namespace quorvel
