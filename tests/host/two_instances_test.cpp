// Real tovrin_pdf processes on an X server: a second start hands its PDF to the running
// instance and exits 0 within the forwarding window, and the running instance takes the
// path and stages it as a view-only preview, also after the program file was replaced,
// from a runtime folder too deep for a socket address and for a name that is not UTF-8;
// a hand-over the sender gave up on is never opened; another copy of the program, which
// cannot forward to this one, does not open the same data root, nor does any start
// while a retried start-up holds it.
#include <gtest/gtest.h>

#include <QDir>
#include <QDirIterator>
#include <QElapsedTimer>
#include <QFile>
#include <QGuiApplication>
#include <QLocalSocket>
#include <QProcess>
#include <QTemporaryDir>

#include <QLabel>
#include <QPushButton>
#include <csignal>
#include <fcntl.h>
#include <unistd.h>

#include "app/account/account_service.h"
#include "app/l10n/app_strings.h"

#include "app/main/app_startup.h"
#include "app/main/library_startup_error.h"
#include "app/main/tovrin_pdf_app.h"
#include "app/platform/data_root.h"
#include "host/main_window.h"
#include "host/single_instance.h"
#include "../app/test_support.h"

namespace {

// A private home for the program: data, runtime and cache folders of its own; the
// runtime folder at `runtimeName` under it.
struct Home {
    QTemporaryDir dir;
    QString runtimeFolder;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    explicit Home(const QString& runtimeName = QStringLiteral("run")) : runtimeFolder(dir.filePath(runtimeName)) {
        for (const char* name : {"data", "cache"}) QDir(dir.path()).mkdir(QString::fromLatin1(name));
        QDir().mkpath(runtimeFolder);
        QFile::setPermissions(runtimeFolder, QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
        environment.insert("XDG_DATA_HOME", dir.filePath("data"));
        environment.insert("XDG_RUNTIME_DIR", runtimeFolder);
        environment.insert("XDG_CACHE_HOME", dir.filePath("cache"));
        environment.insert("QT_QPA_PLATFORM", "xcb");
        // Nobody reads the association in these runs; keep the first-run question away.
        QDir().mkpath(dir.filePath("data/pdf-quorvel"));
        QFile record(dir.filePath("data/pdf-quorvel/windows-default-pdf-prompt.json"));
        record.open(QIODevice::WriteOnly);
        record.write(R"({"handled":true})");
    }
    QString runtime() const { return runtimeFolder + QStringLiteral("/pdf-quorvel"); }
    QString makePdf(const QString& name, const QByteArray& bytes) const {
        const QString path = dir.filePath(name);
        QFile file(path);
        file.open(QIODevice::WriteOnly);
        file.write(bytes);
        return path;
    }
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
    const quorvel::host::SocketAddress address(home.runtime() + QLatin1Char('/') +
                                               QDir(home.runtime()).entryList({"*.sock"}, QDir::System).front());
    QLocalSocket probe;
    probe.connectToServer(address.address());
    if (!probe.waitForConnected(1000)) return false;
    return probe.waitForDisconnected(1000);
}

// The staged copies of `name` under the runtime and the cache folder.
QStringList stagedCopies(const Home& home, const QString& name) {
    QStringList found;
    for (const QString& folder : {home.runtime(), home.dir.filePath("cache")}) {
        QDirIterator it(folder, {name}, QDir::Files, QDirIterator::Subdirectories);
        while (it.hasNext()) found << it.next();
    }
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

// A later start given 20 PDFs whose paths are 3,600 characters long, more than a
// Windows message carries: the socket takes them all, and every one is opened.
TEST_F(TwoInstances, ASecondStartHandsOverEveryLongPath) {
    Home home;
    QString folder = home.dir.path();
    const QString sample = QStringLiteral("largo-00.pdf");
    while (folder.size() + 1 + 250 + 1 + sample.size() <= 3600) folder += QLatin1Char('/') + QString(250, u'c');
    folder += QLatin1Char('/') + QString(3600 - folder.size() - 2 - sample.size(), u'd');
    ASSERT_TRUE(QDir().mkpath(folder));
    QStringList paths;
    QStringList names;
    for (int i = 1; i <= 20; ++i) {
        names << QStringLiteral("largo-%1.pdf").arg(i, 2, 10, QLatin1Char('0'));
        paths << folder + QLatin1Char('/') + names.last();
        ASSERT_EQ(paths.last().size(), 3600);
        QFile file(paths.last());
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write("%PDF-1.4\n% long path\n");
    }
    Running first;
    first.process.setProcessEnvironment(home.environment);
    first.process.start(QStringLiteral(QUORVEL_TOVRIN_PDF), {});
    ASSERT_TRUE(first.process.waitForStarted());
    ASSERT_TRUE(waitFor([&] { return answersConnections(home); }, 60000)) << "the first instance runs";

    QProcess second;
    second.setProcessEnvironment(home.environment);
    second.start(QStringLiteral(QUORVEL_TOVRIN_PDF), paths);
    const bool finished = second.waitForFinished(30000);
    if (!finished) second.kill();
    ASSERT_TRUE(finished) << second.readAllStandardError().toStdString();
    EXPECT_EQ(second.exitCode(), 0) << second.readAllStandardError().toStdString();
    const auto opened = [&] {
        QStringList found;
        for (const QString& name : names)
            if (!stagedCopies(home, name).isEmpty()) found << name;
        return found;
    };
    waitFor([&] { return opened().size() == names.size(); }, 60000);
    EXPECT_EQ(opened(), names);
    EXPECT_EQ(first.process.state(), QProcess::Running);
}

// The desktop hands over a downloaded PDF named "scan_0001" as it hands over any PDF:
// as the first start's argument and as a later start's. Both open it (a view-only copy
// named "scan_0001.pdf"); the later start exits at once.
TEST_F(TwoInstances, APdfWhoseNameLacksTheExtensionIsOpenedByBothStarts) {
    Home home;
    const QByteArray first = "%PDF-1.4\n% downloaded\n";
    const QByteArray second = "%PDF-1.7\n% attached to a mail\n";
    home.makePdf(QStringLiteral("scan_0001"), first);
    home.makePdf(QStringLiteral("adjunto"), second);
    Running running;
    running.process.setProcessEnvironment(home.environment);
    running.process.setWorkingDirectory(home.dir.path());
    running.process.start(QStringLiteral(QUORVEL_TOVRIN_PDF), {QStringLiteral("scan_0001")});
    ASSERT_TRUE(running.process.waitForStarted());
    ASSERT_TRUE(waitFor([&] { return !stagedCopies(home, "scan_0001.pdf").isEmpty(); }, 60000))
        << "the first start opens its argument";
    ASSERT_TRUE(waitFor([&] { return answersConnections(home); }, 60000));

    QProcess later;
    later.setProcessEnvironment(home.environment);
    later.setWorkingDirectory(home.dir.path());
    later.start(QStringLiteral(QUORVEL_TOVRIN_PDF), {QStringLiteral("adjunto")});
    const bool finished = later.waitForFinished(30000);
    if (!finished) later.kill();
    ASSERT_TRUE(finished);
    EXPECT_EQ(later.exitCode(), 0) << later.readAllStandardError().toStdString();
    ASSERT_TRUE(waitFor([&] { return !stagedCopies(home, "adjunto.pdf").isEmpty(); }, 20000))
        << "the running instance opens what a later start handed over";
    for (const auto& [name, bytes] : {std::pair{"scan_0001.pdf", first}, std::pair{"adjunto.pdf", second}}) {
        QFile copy(stagedCopies(home, QString::fromLatin1(name)).front());
        ASSERT_TRUE(copy.open(QIODevice::ReadOnly));
        EXPECT_EQ(copy.readAll(), bytes) << name;
    }
    EXPECT_EQ(running.process.state(), QProcess::Running);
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

// What a start said and how it ended: a start that is refused shows a dialog after its
// line on standard error, so it is ended once the line is there.
struct Outcome {
    bool finished = false;
    int exitCode = -1;
    QByteArray said;
};

Outcome runStart(const Home& home, const QString& program, const QStringList& arguments,
                 const QByteArray& refusal = {}, int timeoutMs = 60000) {
    QProcess process;
    process.setProcessEnvironment(home.environment);
    process.setWorkingDirectory(home.dir.path());
    process.start(program, arguments);
    Outcome outcome;
    if (!process.waitForStarted()) return outcome;
    waitFor(
        [&] {
            outcome.said += process.readAllStandardError();
            return process.state() == QProcess::NotRunning || (!refusal.isEmpty() && outcome.said.contains(refusal));
        },
        timeoutMs);
    outcome.said += process.readAllStandardError();
    outcome.finished = process.state() == QProcess::NotRunning;
    outcome.exitCode = outcome.finished && process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1;
    if (!outcome.finished) {
        process.kill();
        process.waitForFinished(10000);
    }
    return outcome;
}

void startFirst(Running& first, const Home& home, const QString& program = QStringLiteral(QUORVEL_TOVRIN_PDF)) {
    first.process.setProcessEnvironment(home.environment);
    first.process.start(program, {});
    ASSERT_TRUE(first.process.waitForStarted());
    ASSERT_TRUE(waitFor([&] { return answersConnections(home); }, 60000)) << "the first instance runs";
}

// The message of `key` in each language the program speaks.
QList<QByteArray> inEveryLanguage(const char* key) {
    QList<QByteArray> texts;
    for (QLocale::Language language : {QLocale::Spanish, QLocale::English, QLocale::Portuguese}) {
        texts << quorvel::AppStrings(QLocale(language)).t(key).toLocal8Bit();
    }
    return texts;
}

bool saysOneOf(const QByteArray& said, const QList<QByteArray>& texts) {
    for (const QByteArray& text : texts) {
        if (said.contains(text)) return true;
    }
    return false;
}

// A package update or a rebuild replaces the program file while an instance runs.
TEST_F(TwoInstances, AStartOfTheReplacedProgramStillForwards) {
    Home home;
    const QString program = home.dir.filePath("installed/tovrin_pdf");
    QDir().mkpath(home.dir.filePath("installed"));
    ASSERT_TRUE(QFile::copy(QStringLiteral(QUORVEL_TOVRIN_PDF), program));
    Running first;
    startFirst(first, home, program);

    ASSERT_TRUE(QFile::copy(QStringLiteral(QUORVEL_TOVRIN_PDF), program + ".new"));
    ASSERT_EQ(::rename(QFile::encodeName(program + ".new").constData(), QFile::encodeName(program).constData()), 0);
    home.makePdf("b.pdf", "%PDF-1.4\n% after the update\n");
    const Outcome second = runStart(home, program, {"b.pdf"});
    ASSERT_TRUE(second.finished) << second.said.toStdString();
    EXPECT_EQ(second.exitCode, 0) << second.said.toStdString();
    EXPECT_TRUE(waitFor([&] { return !stagedCopies(home, "b.pdf").isEmpty(); }, 20000));
    EXPECT_EQ(first.process.state(), QProcess::Running);
}

// Runtime folders deeper than a socket address can name (a long user or home name).
TEST_F(TwoInstances, ADeepRuntimeFolderStillForwards) {
    Home home(QStringLiteral("run-") + QString(64, QLatin1Char('x')));
    ASSERT_GT(home.runtimeFolder.size(), 60);
    Running first;
    startFirst(first, home);
    home.makePdf("deep.pdf", "%PDF-1.4\n% deep\n");
    const Outcome second = runStart(home, QStringLiteral(QUORVEL_TOVRIN_PDF), {"deep.pdf"});
    ASSERT_TRUE(second.finished) << second.said.toStdString();
    EXPECT_EQ(second.exitCode, 0) << second.said.toStdString();
    EXPECT_TRUE(waitFor([&] { return !stagedCopies(home, "deep.pdf").isEmpty(); }, 20000));
}

// The file name "café.pdf" written in Latin-1, as an old archive gives it.
TEST_F(TwoInstances, ANameThatIsNotUtf8IsForwardedByItsBytes) {
    Home home;
    const QByteArray name = QFile::encodeName(home.dir.path()) + "/caf\xe9.pdf";
    {
        QFile file;
        const int fd = ::open(name.constData(), O_WRONLY | O_CREAT | O_EXCL, 0600);
        ASSERT_GE(fd, 0);
        ASSERT_TRUE(file.open(fd, QIODevice::WriteOnly, QFileDevice::AutoCloseHandle));
        file.write("%PDF-1.4\n% latin-1\n");
    }
    Running first;
    startFirst(first, home);
    // The name's bytes reach the program through a shell: QProcess would pass UTF-8.
    const Outcome second = runStart(home, QStringLiteral("/bin/sh"),
                                    {"-c", "exec \"$0\" \"$(printf \"$1\")\"", QStringLiteral(QUORVEL_TOVRIN_PDF),
                                     "caf\\351.pdf"});
    ASSERT_TRUE(second.finished) << second.said.toStdString();
    EXPECT_EQ(second.exitCode, 0) << second.said.toStdString();
    ASSERT_TRUE(waitFor([&] { return !stagedCopies(home, "caf*.pdf").isEmpty(); }, 20000));
    QFile copy(stagedCopies(home, "caf*.pdf").front());
    ASSERT_TRUE(copy.open(QIODevice::ReadOnly));
    EXPECT_EQ(copy.readAll(), QByteArray("%PDF-1.4\n% latin-1\n"));
}

// The running instance is held up longer than a start waits: the start reports that it
// could not hand its file over, and the instance, once it runs again, does not open it.
TEST_F(TwoInstances, AHandOverItsSenderGaveUpOnIsNeverOpened) {
    Home home;
    Running first;
    startFirst(first, home);
    home.makePdf("late.pdf", "%PDF-1.4\n% late\n");
    const auto firstPid = static_cast<pid_t>(first.process.processId());
    ASSERT_EQ(::kill(firstPid, SIGSTOP), 0);
    Running second;
    second.process.setProcessEnvironment(home.environment);
    second.process.setWorkingDirectory(home.dir.path());
    second.process.start(QStringLiteral(QUORVEL_TOVRIN_PDF), {"late.pdf"});
    QByteArray said;
    const bool refused = waitFor(
        [&] {
            said += second.process.readAllStandardError();
            return saysOneOf(said, inEveryLanguage("startup.alreadyRunning")) ||
                   second.process.state() == QProcess::NotRunning;
        },
        60000);
    // The instance runs again while the refused start still shows why it ends.
    ::kill(firstPid, SIGCONT);
    ASSERT_TRUE(refused) << said.toStdString();
    EXPECT_TRUE(saysOneOf(said, inEveryLanguage("startup.alreadyRunning"))) << said.toStdString();

    // A later start is served: by then the instance has read everything sent before.
    home.makePdf("next.pdf", "%PDF-1.4\n% next\n");
    const Outcome third = runStart(home, QStringLiteral(QUORVEL_TOVRIN_PDF), {"next.pdf"});
    ASSERT_TRUE(third.finished) << third.said.toStdString();
    EXPECT_EQ(third.exitCode, 0) << third.said.toStdString();
    ASSERT_TRUE(waitFor([&] { return !stagedCopies(home, "next.pdf").isEmpty(); }, 20000));
    waitFor([] { return false; }, 1000);
    EXPECT_TRUE(stagedCopies(home, "late.pdf").isEmpty()) << "opened although its start said it was not";
}

// An instance that cannot receive later starts' files does not run as if it could.
TEST_F(TwoInstances, AnInstanceThatCannotListenEndsItsStart) {
    Home home;
    const QString program = QFileInfo(QStringLiteral(QUORVEL_TOVRIN_PDF)).canonicalFilePath();
    // A folder of this user where the socket goes: nothing can take its place.
    const QString socket = home.runtime() + QLatin1Char('/') + quorvel::host::instanceName(program) + ".sock";
    ASSERT_TRUE(QDir().mkpath(socket + "/in-the-way"));
    QFile::setPermissions(home.runtime(), QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
    const QList<QByteArray> failure = inEveryLanguage("startup.instanceFailed");
    const Outcome start = runStart(home, program, {}, "PDF QUORVEL");
    EXPECT_TRUE(saysOneOf(start.said, failure)) << start.said.toStdString();
}

// The data root could not be made at the first try; the retry opens it and holds it.
TEST_F(TwoInstances, ARetriedStartUpHoldsTheDataRoot) {
    Home home;
    const QString dataHome = home.dir.filePath("data");
    const QString root = dataHome + "/pdf-quorvel";
    QDir(root).removeRecursively();
    home.makePdf("data/pdf-quorvel", "a file where the folder goes");
    const QByteArray savedDataHome = qgetenv("XDG_DATA_HOME");
    qputenv("XDG_DATA_HOME", QFile::encodeName(dataHome));
    {
        quorvel::host::MainWindow window;
        quorvel::StartupEnvironment environment = quorvel::StartupEnvironment::desktop();
        environment.readLibraryOwnerId = []() -> QCoro::Task<std::optional<QString>> { co_return std::nullopt; };
        environment.buildAccountService = []() -> QCoro::Task<std::unique_ptr<quorvel::AccountService>> {
            throw quorvel::AccountsNotConfiguredError();
            co_return std::unique_ptr<quorvel::AccountService>();
        };
        quorvel::AppStartup startup(window, environment, nullptr, quorvel::PlatformServices::desktop());
        quorvel::testing::runTask(startup.openLibrary());
        auto* error = qobject_cast<quorvel::LibraryStartupError*>(window.rootScreen());
        ASSERT_NE(error, nullptr);
        EXPECT_FALSE(startup.holdsDataRootLock());

        // Fixed: the folder is there (with the first-run question settled), and Retry.
        ASSERT_TRUE(QFile::remove(root));
        QDir().mkpath(root);
        home.makePdf("data/pdf-quorvel/windows-default-pdf-prompt.json", R"({"handled":true})");
        error->retryButton()->click();
        ASSERT_TRUE(waitFor([&] { return qobject_cast<quorvel::TovrinPdfApp*>(window.rootScreen()) != nullptr; }, 60000));
        EXPECT_TRUE(startup.holdsDataRootLock());
        EXPECT_FALSE(quorvel::DataRootLock::tryAcquire(root).has_value());

        // Another start of the program, with no instance to forward to, stays out.
        const Outcome second = runStart(home, QStringLiteral(QUORVEL_TOVRIN_PDF), {}, "PDF QUORVEL");
        EXPECT_TRUE(saysOneOf(second.said, inEveryLanguage("startup.alreadyRunning"))) << second.said.toStdString();
        window.setRootScreen(new QWidget);
        quorvel::testing::drainEvents();
    }
    qputenv("XDG_DATA_HOME", savedDataHome);
}

}  // namespace
