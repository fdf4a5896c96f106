/*
 * Stores, reads, replaces and removes secrets through the Secret Service, and checks that an
 * unreachable service gives an error and leaves no secret on disk. Each storage call returns a
 * task, which testing::runTask runs to its end before the next step. The fixture tests remove the
 * entries they wrote as their last steps, since there is no teardown to do it.
 */
#include "app/platform/secure_storage.h"

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QTemporaryDir>
#include <QUuid>
#include <gtest/gtest.h>

#include "app/core/errors.h"
#include "tests/app/test_support.h"

namespace quorvel {
namespace {

// Runs against the real Secret Service that scripts/with-keyring.sh starts; each
// test uses its own service name so runs never see each other's entries.
class SecureStorageTest : public ::testing::Test {
protected:
    // GoogleTest builds a new fixture object for each test, so the UUID, and with it the service
    // name, differs from test to test.
    SecureStorage storage_{QStringLiteral("pdf_quorvel.test.") + QUuid::createUuid().toString(QUuid::WithoutBraces)};
};

TEST_F(SecureStorageTest, WritesReadsReplacesAndRemovesEntries) {
    const QString key = QStringLiteral("pdf_quorvel.device_library_owner.v1");
    EXPECT_EQ(testing::runTask(storage_.read(key)), std::nullopt);

    // The ñ and the check mark show that text beyond ASCII comes back unchanged; a Latin-1
    // conversion would lose the check mark.
    testing::runTask(storage_.write(key, QStringLiteral("dueño-1 ✓")));
    EXPECT_EQ(testing::runTask(storage_.read(key)), QStringLiteral("dueño-1 ✓"));

    testing::runTask(storage_.write(key, QStringLiteral("owner-2")));
    EXPECT_EQ(testing::runTask(storage_.read(key)), QStringLiteral("owner-2"));

    testing::runTask(storage_.remove(key));
    EXPECT_EQ(testing::runTask(storage_.read(key)), std::nullopt);
    testing::runTask(storage_.remove(key));  // already gone: not a failure
}

TEST_F(SecureStorageTest, KeysAndServicesAreSeparateNamespaces) {
    // This service name begins with the whole of the first one, so a lookup that matched by prefix
    // would wrongly find "a" here.
    const SecureStorage other(storage_.service() + QStringLiteral(".other"));
    testing::runTask(storage_.write(QStringLiteral("a"), QStringLiteral("1")));
    testing::runTask(storage_.write(QStringLiteral("b"), QStringLiteral("2")));
    EXPECT_EQ(testing::runTask(storage_.read(QStringLiteral("a"))), QStringLiteral("1"));
    EXPECT_EQ(testing::runTask(other.read(QStringLiteral("a"))), std::nullopt);
    testing::runTask(storage_.remove(QStringLiteral("a")));
    EXPECT_EQ(testing::runTask(storage_.read(QStringLiteral("b"))), QStringLiteral("2"));
    testing::runTask(storage_.remove(QStringLiteral("b")));
}

// Registered separately with no D-Bus session at all (see the CMake file).
TEST(SecureStorageUnavailable, FailsInsteadOfFallingBackToAPlaintextFile) {
    if (qEnvironmentVariable("QUORVEL_EXPECT_NO_SECRET_SERVICE") != QStringLiteral("1")) {
        GTEST_SKIP() << "runs only where no Secret Service is reachable";
    }
    QTemporaryDir home;
    qputenv("HOME", home.path().toUtf8());
    qputenv("XDG_CONFIG_HOME", (home.path() + QStringLiteral("/config")).toUtf8());

    const SecureStorage storage(QStringLiteral("pdf_quorvel.test.unavailable"));
    const QString secret = QStringLiteral("secret-value-that-must-not-land-on-disk");
    // Reading must throw as well: returning nullopt would make an unreachable service look like an
    // entry that was never written.
    EXPECT_THROW(testing::runTask(storage.write(QStringLiteral("k"), secret)), PlatformCallError);
    EXPECT_THROW(testing::runTask(storage.read(QStringLiteral("k"))), PlatformCallError);

    // Hidden is needed because the iterator otherwise skips dot files, a likely place for a
    // fallback store.
    QDirIterator files(home.path(), QDir::Files | QDir::Hidden, QDirIterator::Subdirectories);
    while (files.hasNext()) {
        QFile file(files.next());
        ASSERT_TRUE(file.open(QIODevice::ReadOnly));
        EXPECT_FALSE(file.readAll().contains(secret.toUtf8())) << file.fileName().toStdString();
    }
}

}  // namespace
}  // namespace quorvel
