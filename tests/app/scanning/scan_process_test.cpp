// The scan process for real: SANE's "test" device through the scan script, the
// script's mapping of scanimage's statuses (a stand-in scanimage), and the runner's
// output cap and cancellation.

#include <gtest/gtest.h>

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QScopeGuard>
#include <QTemporaryDir>
#include <QTimer>

#include "app/platform/temporary_directory.h"
#include "app/scanning/windows_wia_scanner.h"
#include "scan_test_support.h"
#include "tests/app/test_support.h"

namespace quorvel {
namespace {

struct Scanned {
    std::optional<QByteArray> pdf;
    QString code;
};

Scanned scan(SaneScanOptions options, std::shared_ptr<ScanCancellation> cancellation = {}) {
    const WindowsWiaScanner scanner(localScanProcessRunner(), saneScanCommand(std::move(options)));
    Scanned result;
    try {
        result.pdf = testing::runTask(scanner.scanToPdfBytes(QStringLiteral("es"), std::move(cancellation)));
    } catch (const WindowsWiaScanException& failure) {
        result.code = failure.code();
    }
    return result;
}

// The size of one page of the test device, as scanimage itself delivers it.
QSize testDevicePage() {
    QProcess process;
    process.start(QStringLiteral("scanimage"), {QStringLiteral("--device-name=test"), QStringLiteral("--format=png")});
    if (!process.waitForFinished(30000)) return {};
    return QImage::fromData(process.readAllStandardOutput(), "PNG").size();
}

// A flatbed holds one sheet: each page is a scan of its own, and the question comes
// after each; a document feeder (the test device's empties after 10 sheets) scans its
// batch at once and the question comes after it.
TEST(ScanProcessTest, AFlatbedAsksBeforeEachNextPageAndAFeederScansItsBatch) {
    // A temporary folder of its own: other test programs scan beside this one.
    QTemporaryDir runtime;
    const QByteArray savedRuntime = qgetenv("XDG_RUNTIME_DIR");
    qputenv("XDG_RUNTIME_DIR", runtime.path().toLocal8Bit());
    const auto restore = qScopeGuard([&] { qputenv("XDG_RUNTIME_DIR", savedRuntime); });
    const QSize page = testDevicePage();
    ASSERT_TRUE(page.isValid());
    struct Case {
        const char* what;
        std::optional<QString> source;
        QList<bool> answers;       // to the question, in turn
        QList<int> askedAfter;     // the pages scanned when it was asked
        std::size_t pages;
    };
    const Case cases[] = {
        {"flatbed, two more pages, then No", QStringLiteral("Flatbed"), {true, true, false}, {1, 2, 3}, 3},
        {"the device's own source (its flatbed), then No", std::nullopt, {false}, {1}, 1},
        {"the document feeder, then No", QStringLiteral("Automatic Document Feeder"), {false}, {10}, 10},
        {"the feeder, again after it was refilled", QStringLiteral("Automatic Document Feeder"), {true, false},
         {10, 20}, 20},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        SaneScanOptions options{QStringLiteral("test"), 25, {}, c.source};
        WindowsWiaScanner scanner(localScanProcessRunner(), saneScanCommand(options));
        QList<int> askedAfter;
        QStringList questions;
        scanner.anotherPage = [&](QString question, int pages) -> QCoro::Task<bool> {
            questions << question;
            askedAfter << pages;
            co_return askedAfter.size() <= c.answers.size() && c.answers[askedAfter.size() - 1];
        };
        const std::optional<QByteArray> pdf = testing::runTask(scanner.scanToPdfBytes(QStringLiteral("es")));
        ASSERT_TRUE(pdf.has_value());
        const std::vector<QSizeF> sizes = testing::pdfPageSizes(*pdf);
        ASSERT_EQ(sizes.size(), c.pages);
        for (const QSizeF& size : sizes) {
            EXPECT_NEAR(size.width(), testing::pointsAt150(page).width(), 0.01);
            EXPECT_NEAR(size.height(), testing::pointsAt150(page).height(), 0.01);
        }
        EXPECT_EQ(askedAfter, c.askedAfter);
        for (const QString& question : questions) EXPECT_EQ(question, QStringLiteral("¿Escanear otra página para este PDF?"));
    }
    // The working folders of the scans are gone.
    const QStringList left = QDir(getAppTemporaryDirectory()).entryList({QStringLiteral("pdfquorvel-scan-*")});
    EXPECT_TRUE(left.isEmpty()) << left.join(u' ').toStdString();
}

// After 25 pages the scan ends without asking again, whatever the feeder still holds.
TEST(ScanProcessTest, TwentyFivePagesEndTheScanWithoutAQuestion) {
    QTemporaryDir runtime;
    const QByteArray savedRuntime = qgetenv("XDG_RUNTIME_DIR");
    qputenv("XDG_RUNTIME_DIR", runtime.path().toLocal8Bit());
    const auto restore = qScopeGuard([&] { qputenv("XDG_RUNTIME_DIR", savedRuntime); });
    WindowsWiaScanner scanner(localScanProcessRunner(),
                              saneScanCommand({QStringLiteral("test"), 25, {}, QStringLiteral("Automatic Document Feeder")}));
    QList<int> askedAfter;
    scanner.anotherPage = [&](QString, int pages) -> QCoro::Task<bool> {
        askedAfter << pages;
        co_return true;
    };
    const std::optional<QByteArray> pdf = testing::runTask(scanner.scanToPdfBytes(QStringLiteral("en")));
    ASSERT_TRUE(pdf.has_value());
    EXPECT_EQ(testing::pdfPageSizes(*pdf).size(), 25u);
    EXPECT_EQ(askedAfter, (QList<int>{10, 20})) << "the third round took the 5 pages left";
    EXPECT_EQ(WindowsWiaScanner::anotherPagePrompt(QStringLiteral("en")), QStringLiteral("Scan another page for this PDF?"));
    EXPECT_EQ(WindowsWiaScanner::anotherPagePrompt(QStringLiteral("pt")),
              QStringLiteral("Digitalizar outra página para este PDF?"));
}

TEST(ScanProcessTest, AnUnknownDeviceIsNoScanner) {
    EXPECT_EQ(scan({QStringLiteral("no-such-scanner"), 1, {}}).code, QStringLiteral("scan_no_device"));
}

// A stand-in scanimage: writes `pages` page files the way scanimage's batch mode
// names them, then exits with `status`.
QString standIn(const QTemporaryDir& folder, int status, int pages, const QByteArray& page) {
    const QString image = folder.filePath(QStringLiteral("page.png"));
    QFile imageFile(image);
    imageFile.open(QIODevice::WriteOnly);
    imageFile.write(page);
    imageFile.close();
    const QString path = folder.filePath(QStringLiteral("scanimage"));
    QFile script(path);
    script.open(QIODevice::WriteOnly);
    script.write(QStringLiteral("#!/bin/sh\n"
                                "for a; do case $a in --batch=*) pattern=${a#--batch=};; esac; done\n"
                                "i=1; while [ $i -le %1 ]; do cp '%2' \"$(printf \"$pattern\" $i)\"; i=$((i+1)); done\n"
                                "echo 'scanimage: open of device failed' >&2\n"
                                "exit %3\n")
                     .arg(pages)
                     .arg(image)
                     .arg(status)
                     .toUtf8());
    script.close();
    script.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
    return path;
}

TEST(ScanProcessTest, TheScriptMapsScanimageStatusesOntoTheScanOutcomes) {
    const QByteArray page = testing::encodedImage(40, 20, "PNG");
    struct Case {
        int status;
        int pages;
        const char* code;  // empty: a PDF of `pages` pages, or none when 0
    };
    const std::vector<Case> cases = {
        {0, 2, ""},
        {2, 0, ""},  // cancelled before the first page
        {2, 1, ""},  // cancelled later: the pages so far
        {0, 0, "scan_empty"},
        {1, 0, "scan_no_device"},  // the device could not be opened
        {3, 1, "scan_busy"},
        {4, 0, "scan_no_device"},
        {6, 1, "scan_paper_jam"},
        {7, 0, "scan_no_paper"},
        {7, 2, ""},  // the feeder ran out after two sheets: those two are the scan
        {9, 0, "scan_offline"},
        {11, 0, "scan_busy"},
        {8, 0, "scan_failed"},  // cover open: no scanner error of its own
    };
    for (const Case& item : cases) {
        SCOPED_TRACE(item.status * 100 + item.pages);
        QTemporaryDir folder;
        const Scanned scanned = scan({{}, 5, standIn(folder, item.status, item.pages, page)});
        EXPECT_EQ(scanned.code, QString::fromLatin1(item.code));
        if (*item.code == 0 && item.pages > 0) {
            ASSERT_TRUE(scanned.pdf.has_value());
            EXPECT_EQ(testing::pdfPageSizes(*scanned.pdf).size(), std::size_t(item.pages));
        } else {
            EXPECT_FALSE(scanned.pdf.has_value());
        }
    }
    // No scanimage at all: no scanner.
    EXPECT_EQ(scan({{}, 1, QStringLiteral("/nonexistent/scanimage")}).code, QStringLiteral("scan_no_device"));
}

TEST(ScanProcessTest, TheRunnerKillsAProcessPastTheOutputCapAndOnCancellation) {
    const std::shared_ptr<ScanProcessRunner> runner = localScanProcessRunner();
    // An endless writer: stopped one byte past the cap.
    const ScanProcessResult flooded =
        testing::runTask(runner->run(QStringLiteral("/usr/bin/yes"), {}, nullptr, 100000, 100));
    EXPECT_TRUE(flooded.outputOverflow);
    EXPECT_EQ(flooded.standardOutput.size(), 100001);
    EXPECT_EQ(flooded.exitCode, -1);

    // Standard error keeps its first bytes only.
    const ScanProcessResult noisy = testing::runTask(
        runner->run(QStringLiteral("/bin/sh"),
                    {QStringLiteral("-c"), QStringLiteral("head -c 5000 /dev/zero >&2; exit 11")}, nullptr, 100, 64));
    EXPECT_EQ(noisy.standardError.size(), 64);
    EXPECT_EQ(noisy.exitCode, 11);

    // A process that would wait a minute ends at once when cancelled, its child too.
    auto cancellation = std::make_shared<ScanCancellation>();
    QTimer::singleShot(100, cancellation.get(), [cancellation] { cancellation->request(); });
    QElapsedTimer clock;
    clock.start();
    const ScanProcessResult cancelled = testing::runTask(
        runner->run(QStringLiteral("/bin/sh"), {QStringLiteral("-c"), QStringLiteral("sleep 60; echo done")},
                    cancellation, 100, 64));
    EXPECT_TRUE(cancelled.cancelled);
    EXPECT_TRUE(cancelled.standardOutput.isEmpty());
    EXPECT_LT(clock.elapsed(), 30000);

    EXPECT_THROW(testing::runTask(runner->run(QStringLiteral("relative/program"), {}, nullptr, 1, 1)),
                 ScanProcessStartError);
}

}  // namespace
}  // namespace quorvel
