// The default-reader offer's action on the Linux desktop: the program's desktop entry
// installed for the user, the association set with xdg-mime and read back, in private
// configuration and data folders.
#include "app/platform/desktop_entry.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include "app/core/errors.h"
#include "app/platform/host_bridge.h"
#include "app/platform/windows_default_pdf.h"
#include "tests/app/test_support.h"

namespace quorvel {
namespace {

class DesktopDefaultPdf : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(dir_.isValid());
        for (const char* name : {"XDG_CONFIG_HOME", "XDG_DATA_HOME", "PATH"}) saved_.append({name, qgetenv(name)});
        qputenv("XDG_CONFIG_HOME", QFile::encodeName(dir_.filePath(QStringLiteral("config"))));
        qputenv("XDG_DATA_HOME", QFile::encodeName(dir_.filePath(QStringLiteral("data"))));
    }
    void TearDown() override {
        for (const auto& [name, value] : saved_) qputenv(name, value);
    }
    QByteArray read(const QString& relative) const {
        QFile file(dir_.filePath(relative));
        return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
    }

    QTemporaryDir dir_;
    QList<std::pair<const char*, QByteArray>> saved_;
};

TEST_F(DesktopDefaultPdf, TheOffersActionSetsTheAssociationAndReadsItBack) {
    const QString program = dir_.filePath(QStringLiteral("opt/PDF \"Q\" $100%/tovrin_pdf"));
    HostBridge bridge;
    bridge.setDefaultPdfSetter([program] { return makeDefaultPdfApplication(program); });
    // Without the offer's time limit: xdg-mime reads every desktop entry of the system,
    // which takes seconds on a loaded machine.
    EXPECT_FALSE(testing::runTask(bridge.isDefaultPdfApp()));
    EXPECT_TRUE(testing::runTask(bridge.makeDefaultPdfApp()));
    EXPECT_TRUE(testing::runTask(bridge.isDefaultPdfApp()));
    const QByteArray entry = read(QStringLiteral("data/applications/tovrin_pdf.desktop"));
    EXPECT_TRUE(entry.startsWith("[Desktop Entry]\n")) << entry.toStdString();
    EXPECT_TRUE(entry.contains("\nMimeType=application/pdf;\n"));
    // Inside the quotes: \" \$ for the shell rules, %% for a field code, and each
    // backslash doubled once more by the value escapes.
    const QByteArray expectedExec = "\nExec=\"" + QFile::encodeName(dir_.filePath(QStringLiteral("opt/PDF "))) +
                                    "\\\\\"Q\\\\\" \\\\$100%%/tovrin_pdf\" %F\n";
    EXPECT_TRUE(entry.contains(expectedExec)) << entry.toStdString();
    struct stat info {};
    ASSERT_EQ(::stat(QFile::encodeName(dir_.filePath(QStringLiteral("data/applications/tovrin_pdf.desktop"))).constData(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0644u);
    EXPECT_TRUE(read(QStringLiteral("config/mimeapps.list")).contains("application/pdf=tovrin_pdf.desktop"));
}

TEST_F(DesktopDefaultPdf, WithoutXdgMimeTheActionFailsAndNothingIsSet) {
    QDir().mkpath(dir_.filePath(QStringLiteral("empty-bin")));
    qputenv("PATH", QFile::encodeName(dir_.filePath(QStringLiteral("empty-bin"))));
    HostBridge bridge;
    bridge.setDefaultPdfSetter([this] { return makeDefaultPdfApplication(dir_.filePath(QStringLiteral("tovrin_pdf"))); });
    EXPECT_THROW(testing::runTask(bridge.makeDefaultPdfApp()), PlatformCallError);
    EXPECT_FALSE(testing::runTask(WindowsDefaultPdf(&bridge).openSettings()));
    EXPECT_TRUE(read(QStringLiteral("config/mimeapps.list")).isEmpty());
}

}  // namespace
}  // namespace quorvel
