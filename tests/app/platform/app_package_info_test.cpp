#include "app/platform/app_package_info.h"

#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <gtest/gtest.h>

#include "tests/app/test_support.h"

namespace quorvel {
namespace {

QString desktopValue(const QByteArray& entry, QByteArrayView key) {
    for (const QByteArray& line : entry.split('\n'))
        if (line.startsWith(key) && line.size() > key.size() && line[key.size()] == '=')
            return QString::fromUtf8(line.mid(key.size() + 1));
    return {};
}

// The version the information dialog shows is the project's, and the desktop entry
// the build installs carries the same version and build number. (The Windows version
// block is checked against the same values by the Windows host's tests.)
TEST(AppPackageInfo, TheDialogAndTheDesktopEntryShowTheProjectsVersion) {
    const auto information = testing::runTask(readAppPackageInfo());
    ASSERT_TRUE(information.has_value());
    EXPECT_EQ(information->version, QStringLiteral(QUORVEL_PROJECT_VERSION));
    EXPECT_FALSE(information->buildNumber.trimmed().isEmpty());

    QFile built(QStringLiteral(QUORVEL_DESKTOP_ENTRY));
    ASSERT_TRUE(built.open(QIODevice::ReadOnly)) << QUORVEL_DESKTOP_ENTRY;
    EXPECT_EQ(desktopValue(built.readAll(), "X-PDF-QUORVEL-Version"),
              information->version + u'+' + information->buildNumber);
}

// What scripts/install-desktop-file.sh installs is the build's entry, started through
// the program's path, version included.
TEST(AppPackageInfo, TheInstalledDesktopEntryKeepsTheVersion) {
    QTemporaryDir data;
    ASSERT_TRUE(data.isValid());
    QProcess install;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("XDG_DATA_HOME"), data.path());
    install.setProcessEnvironment(environment);
    install.start(QStringLiteral("bash"), {QStringLiteral(QUORVEL_SOURCE_DIR "/scripts/install-desktop-file.sh"),
                                           QStringLiteral(QUORVEL_PROGRAM)});
    ASSERT_TRUE(install.waitForFinished(60000));
    ASSERT_EQ(install.exitCode(), 0) << install.readAllStandardError().toStdString();
    QFile installed(data.filePath(QStringLiteral("applications/tovrin_pdf.desktop")));
    ASSERT_TRUE(installed.open(QIODevice::ReadOnly));
    const QByteArray entry = installed.readAll();
    const auto information = testing::runTask(readAppPackageInfo());
    ASSERT_TRUE(information.has_value());
    EXPECT_EQ(desktopValue(entry, "X-PDF-QUORVEL-Version"), information->version + u'+' + information->buildNumber);
    EXPECT_EQ(desktopValue(entry, "Exec"), QStringLiteral("\"" QUORVEL_PROGRAM "\" %F"));
    EXPECT_EQ(desktopValue(entry, "MimeType"), QStringLiteral("application/pdf;"));
}

}  // namespace
}  // namespace quorvel
