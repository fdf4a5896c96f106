// appprobe scan against SANE's "test" device: the PDF it writes has the pages asked
// for, each the size of the device's page at 150 pixels per inch (read back by
// poppler's pdfinfo), and a device that is not there is reported as no scanner.

#include <gtest/gtest.h>

#include <QDir>
#include <QFileInfo>
#include <QImage>
#include <QRegularExpression>
#include <QTemporaryDir>

#include "appprobe_runner.h"

namespace quorvel {
namespace {

TEST(AppProbeScan, WritesAPdfOfTheScannedPagesAtTheirSize) {
    QProcess reference;
    reference.start(QStringLiteral("scanimage"),
                    {QStringLiteral("--device-name=test"), QStringLiteral("--format=png")});
    ASSERT_TRUE(reference.waitForFinished(60000));
    const QSize page = QImage::fromData(reference.readAllStandardOutput(), "PNG").size();
    ASSERT_TRUE(page.isValid());

    QTemporaryDir folder;
    const QString out = QDir(folder.path()).filePath(QStringLiteral("scan.pdf"));
    const testing::ProgramRun run =
        testing::runAppProbe({QStringLiteral("scan"), out, QStringLiteral("--device"), QStringLiteral("test"),
                              QStringLiteral("--pages"), QStringLiteral("2")});
    ASSERT_EQ(run.exitCode, 0) << run.output.toStdString() << run.errors.toStdString();
    EXPECT_TRUE(run.output.contains(QStringLiteral("file: ") + out));

    const testing::ProgramRun info = testing::runProgram(QStringLiteral("pdfinfo"), {out});
    ASSERT_EQ(info.exitCode, 0) << info.errors.toStdString();
    EXPECT_TRUE(info.output.contains(QRegularExpression(QStringLiteral("Pages:\\s+2\\n"))))
        << info.output.toStdString();
    const QRegularExpressionMatch size =
        QRegularExpression(QStringLiteral("Page size:\\s+([0-9.]+) x ([0-9.]+) pts")).match(info.output);
    ASSERT_TRUE(size.hasMatch());
    EXPECT_NEAR(size.captured(1).toDouble(), page.width() * 72.0 / 150, 0.01);
    EXPECT_NEAR(size.captured(2).toDouble(), page.height() * 72.0 / 150, 0.01);

    // The file is not replaced by a second scan.
    const testing::ProgramRun again =
        testing::runAppProbe({QStringLiteral("scan"), out, QStringLiteral("--device"), QStringLiteral("test")});
    EXPECT_NE(again.exitCode, 0);
}

TEST(AppProbeScan, AMissingDeviceIsNoScanner) {
    QTemporaryDir folder;
    const QString out = QDir(folder.path()).filePath(QStringLiteral("scan.pdf"));
    const testing::ProgramRun run = testing::runAppProbe(
        {QStringLiteral("scan"), out, QStringLiteral("--device"), QStringLiteral("no-such-scanner")});
    EXPECT_EQ(run.exitCode, 1);
    EXPECT_TRUE(run.output.contains(QStringLiteral("error: scan_no_device"))) << run.output.toStdString();
    EXPECT_FALSE(QFileInfo::exists(out));
}

}  // namespace
}  // namespace quorvel
