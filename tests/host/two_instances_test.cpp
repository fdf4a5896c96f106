// Real tovrin_pdf processes on an X server: a second start hands its PDF to the running
// instance and exits 0 within the forwarding window, and the running instance takes the
// path and stages it as a view-only preview; another copy of the program, which cannot
// forward to this one, does not open the same data root.
#include <gtest/gtest.h>

#include <QDir>
#include <QDirIterator>
#include <QElapsedTimer>
#include <QFile>
#include <QGuiApplication>
#include <QLocalSocket>
#include <QProcess>
#include <QTemporaryDir>

#include "../app/test_support.h"

namespace {

// A private home for the program: data, runtime and cache folders of its own.
struct Home {
    QTemporaryDir dir;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    Home() {
        for (const char* name : {"data", "run", "cache"}) QDir(dir.path()).mkdir(QString::fromLatin1(name));
        QFile::setPermissions(dir.filePath("run"), QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
        environment.insert("XDG_DATA_HOME", dir.filePath("data"));
        environment.insert("XDG_RUNTIME_DIR", dir.filePath("run"));
        environment.insert("XDG_CACHE_HOME", dir.filePath("cache"));
        environment.insert("QT_QPA_PLATFORM", "xcb");
        // Nobody reads the association in these runs; keep the first-run question away.
        QDir().mkpath(dir.filePath("data/pdf-quorvel"));
        QFile record(dir.filePath("data/pdf-quorvel/windows-default-pdf-prompt.json"));
        record.open(QIODevice::WriteOnly);
        record.write(R"({"handled":true})");
    }
    QString runtime() const { return dir.filePath("run/pdf-quorvel"); }
};

bool waitFor(const std::function<bool()>& done, int timeoutMs) {
    return quorvel::testing::waitUntil(done, timeoutMs);
}

bool socketExists(const Home& home) {
    return !QDir(home.runtime()).entryList({"*.sock"}, QDir::System).isEmpty();
}

// The running instance listens and its event loop runs: it hangs up on this test
// process (not the same executable) as soon as it sees the connection.
bool answersConnections(const Home& home) {
    if (!socketExists(home)) return false;
    QLocalSocket probe;
    probe.connectToServer(home.runtime() + QLatin1Char('/') +
                          QDir(home.runtime()).entryList({"*.sock"}, QDir::System).front());
    if (!probe.waitForConnected(1000)) return false;
    return probe.waitForDisconnected(1000);
}

// The staged copies of `name` under the runtime folder.
QStringList stagedCopies(const Home& home, const QString& name) {
    QStringList found;
    QDirIterator it(home.runtime(), {name}, QDir::Files, QDirIterator::Subdirectories);
    while (it.hasNext()) found << it.next();
    return found;
}

struct Running {
    QProcess process;
    ~Running() {
        if (process.state() != QProcess::NotRunning) {
            process.kill();
            process.waitForFinished(10000);
        }
    }
};

class TwoInstances : public ::testing::Test {
protected:
    void SetUp() override {
        if (QGuiApplication::platformName() != QLatin1String("xcb")) GTEST_SKIP() << "needs an X server";
    }
};

TEST_F(TwoInstances, SecondStartForwardsItsPdfAndExits) {
    Home home;
    const QString pdf = home.dir.filePath("Informe anual.pdf");
    {
        QFile file(pdf);
        file.open(QIODevice::WriteOnly);
        file.write("%PDF-1.4\n% forwarded\n");
    }
    Running first;
    first.process.setProcessEnvironment(home.environment);
    first.process.start(QStringLiteral(QUORVEL_TOVRIN_PDF), {});
    ASSERT_TRUE(first.process.waitForStarted());
    ASSERT_TRUE(waitFor([&] { return answersConnections(home); }, 60000)) << "the first instance runs";

    QProcess second;
    second.setProcessEnvironment(home.environment);
    second.setWorkingDirectory(home.dir.path());
    QElapsedTimer elapsed;
    elapsed.start();
    second.start(QStringLiteral(QUORVEL_TOVRIN_PDF), {QStringLiteral("Informe anual.pdf")});
    // The window: 50 connection attempts 100 ms apart and 3 s for the answer, plus the
    // start of a sanitizer build.
    const bool finished = second.waitForFinished(30000);
    if (!finished) second.kill();
    ASSERT_TRUE(finished) << second.readAllStandardError().toStdString();
    EXPECT_EQ(second.exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(second.exitCode(), 0) << second.readAllStandardError().toStdString();
    EXPECT_LT(elapsed.elapsed(), 30000);

    // The first instance took the path through its queue and staged a view-only copy.
    ASSERT_TRUE(waitFor([&] { return !stagedCopies(home, "Informe anual.pdf").isEmpty(); }, 20000));
    QFile copy(stagedCopies(home, "Informe anual.pdf").front());
    ASSERT_TRUE(copy.open(QIODevice::ReadOnly));
    EXPECT_EQ(copy.readAll(), QByteArray("%PDF-1.4\n% forwarded\n"));
    EXPECT_EQ(first.process.state(), QProcess::Running);
}

TEST_F(TwoInstances, AnotherCopyCannotOpenTheSameDataRoot) {
    Home home;
    Running first;
    first.process.setProcessEnvironment(home.environment);
    first.process.start(QStringLiteral(QUORVEL_TOVRIN_PDF), {});
    ASSERT_TRUE(first.process.waitForStarted());
    ASSERT_TRUE(waitFor([&] { return socketExists(home); }, 60000));

    // A second installed copy: another executable, so it neither forwards to the first
    // nor is accepted by it.
    const QString copyPath = home.dir.filePath("other/tovrin_pdf");
    QDir().mkpath(home.dir.filePath("other"));
    ASSERT_TRUE(QFile::copy(QStringLiteral(QUORVEL_TOVRIN_PDF), copyPath));
    Running second;
    second.process.setProcessEnvironment(home.environment);
    second.process.start(copyPath, {});
    ASSERT_TRUE(second.process.waitForStarted());
    QByteArray said;
    ASSERT_TRUE(waitFor(
        [&] {
            said += second.process.readAllStandardError();
            return said.contains("already") || said.contains("ya está") || second.process.state() == QProcess::NotRunning;
        },
        60000))
        << said.toStdString();
    EXPECT_TRUE(said.contains("PDF QUORVEL")) << said.toStdString();
    // It never became an instance: it listens nowhere and the first one runs on.
    EXPECT_EQ(QDir(home.runtime()).entryList({"*.sock"}, QDir::System).size(), 1);
    EXPECT_EQ(first.process.state(), QProcess::Running);
}

}  // namespace
