/*
 * Runs appprobe as a separate process and checks its exit codes and printed lines, with no backend
 * needed. Usage errors are expected to exit with 2. The folder test points XDG_RUNTIME_DIR at a
 * temporary directory, so the clearing it asks for works on folders the test made itself.
 */
#include <QDir>
#include <QFileInfo>
#include <QTemporaryDir>
#include <gtest/gtest.h>

#include "tests/app/test_support.h"
#include "tests/tools/appprobe/appprobe_runner.h"

namespace quorvel {
namespace {

using testing::runAppProbe;

TEST(AppProbe, ListsItsCommandsAndRefusesUnknownOnes) {
    const auto help = runAppProbe({QStringLiteral("--help")});
    EXPECT_EQ(help.exitCode, 0);
    EXPECT_TRUE(help.output.contains(QStringLiteral("temp-dir")));

    const auto unknown = runAppProbe({QStringLiteral("no-such-command")});
    EXPECT_EQ(unknown.exitCode, 2);
    EXPECT_TRUE(unknown.errors.contains(QStringLiteral("unknown command")));
}

TEST(AppProbe, TempDirNamesThePrivateFolderAndClearsStaleWorkingFolders) {
    QTemporaryDir runtime;
    auto environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("XDG_RUNTIME_DIR"), runtime.path());
    const QString folder = runtime.path() + QStringLiteral("/pdf-quorvel");

    const auto shown = runAppProbe({QStringLiteral("temp-dir")}, environment);
    ASSERT_EQ(shown.exitCode, 0) << shown.errors.toStdString();
    EXPECT_EQ(shown.output.trimmed(), QStringLiteral("directory: ") + folder);

    // One folder matches the prefix given to --clear and one does not, so the count must be 1. The
    // inner folder makes the matching one non-empty, which a plain rmdir could not remove.
    ASSERT_TRUE(QDir(folder).mkpath(QStringLiteral("pdf-quorvel-scan-abc/inner")));
    ASSERT_TRUE(QDir(folder).mkpath(QStringLiteral("keep-me")));
    const auto cleared = runAppProbe({QStringLiteral("temp-dir"), QStringLiteral("--clear"), QStringLiteral("pdf-quorvel-scan-")}, environment);
    ASSERT_EQ(cleared.exitCode, 0) << cleared.errors.toStdString();
    EXPECT_EQ(cleared.output.trimmed(), QStringLiteral("removed: 1"));
    EXPECT_FALSE(QFileInfo::exists(folder + QStringLiteral("/pdf-quorvel-scan-abc")));
    EXPECT_TRUE(QFileInfo::exists(folder + QStringLiteral("/keep-me")));

    // --clear without its prefix must be refused as a usage error.
    const auto usage = runAppProbe({QStringLiteral("temp-dir"), QStringLiteral("--clear")}, environment);
    EXPECT_EQ(usage.exitCode, 2);
}

}  // namespace
}  // namespace quorvel
