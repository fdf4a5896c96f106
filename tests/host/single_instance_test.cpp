// The single-instance rules: the instance name's hash, which command-line arguments
// are forwarded, the forwarding payload's shape and limits (all or nothing), and the
// socket that refuses anything but this user's same executable.
#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QLocalSocket>
#include <QTemporaryDir>
#include <QtEndian>

#include "../app/test_support.h"
#include "app/platform/native_path.h"
#include "host/single_instance.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <QProcess>

namespace quorvel::host {
namespace {

TEST(SingleInstanceTest, InstanceNameHashesThePathInAnyLetterCase) {
    for (const char* path : {"C:\\Apps\\Reader\\reader.exe", "c:\\apps\\reader\\READER.EXE"}) {
        EXPECT_EQ(instanceHash(QString::fromLatin1(path)), 4676148416211418888ull) << path;
    }
    EXPECT_EQ(instanceName(QStringLiteral("C:\\Apps\\Reader\\reader.exe")),
              QStringLiteral("PDFQUORVEL.Reader.B68153E8.4676148416211418888"));
    EXPECT_NE(instanceHash(QStringLiteral("/opt/a/tovrin_pdf")), instanceHash(QStringLiteral("/opt/b/tovrin_pdf")))
        << "two installed copies run their own instances";
}

struct Files {
    QTemporaryDir dir;
    QString make(const QString& name) {
        const QString path = dir.filePath(name);
        QFile file(path);
        file.open(QIODevice::WriteOnly);
        file.write("%PDF-1.4\n");
        return path;
    }
};

TEST(SingleInstanceTest, ForwardsEveryPathOnceEachUpToThirtyTwo) {
    Files files;
    const QString a = files.make(QStringLiteral("a.pdf"));
    const QString upper = files.make(QStringLiteral("B.PDF"));
    const QString lowerC = files.make(QStringLiteral("c.pdf"));
    const QString upperC = files.make(QStringLiteral("C.pdf"));
    QDir(files.dir.path()).mkdir(QStringLiteral("x.pdf"));
    QDir(files.dir.path()).mkdir(QStringLiteral("folder"));
    const QString scan = files.make(QStringLiteral("scan_0001"));
    const QString notes = files.make(QStringLiteral("notes.txt"));
    ASSERT_EQ(::mkfifo(QFile::encodeName(files.dir.filePath(QStringLiteral("pipe"))).constData(), 0600), 0);
    struct Case {
        const char* what;
        QStringList arguments;
        QStringList expected;
    };
    const std::vector<Case> cases = {
        {"relative and absolute, the same path once", {"a.pdf", a, "./a.pdf", "B.PDF"}, {a, upper}},
        // Names that differ only in letter case are two files here: both are opened.
        {"two files whose names differ only in case", {"c.pdf", "C.pdf", "c.pdf"}, {lowerC, upperC}},
        // The desktop hands files over by their contents: the running program opens the
        // PDF and says on screen that the other one is none.
        {"regular files whose names lack \".pdf\" are forwarded", {"scan_0001", "notes.txt"}, {scan, notes}},
        // Handed to the running program, which says on screen why it opens none of them:
        // dropped here, they would be refused unseen.
        {"folders, missing files and a pipe are forwarded to be refused on screen",
         {"x.pdf", "folder", "missing.pdf", "pipe", "a.pd"},
         {files.dir.filePath("x.pdf"), files.dir.filePath("folder"), files.dir.filePath("missing.pdf"),
          files.dir.filePath("pipe"), files.dir.filePath("a.pd")}},
        {"an empty argument is no path", {"", a}, {a}},
        {"dot segments are resolved", {"./sub/../a.pdf"}, {a}},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(collectStartupPdfPaths(c.arguments, files.dir.path()), c.expected) << c.what;
    }
    QStringList many;
    for (int i = 0; i < 33; ++i) many << files.make(QStringLiteral("f%1.pdf").arg(i));
    const QStringList forwarded = collectStartupPdfPaths(many, files.dir.path());
    EXPECT_EQ(forwarded, many.mid(0, 32)) << "the 33rd is ignored";
}

// The socket carries any length, unlike the Windows message's 65,536 bytes: every long
// path of a start is kept, up to what the waiting queue holds in all, and a message as
// large as that is taken whole; one past it is refused whole.
TEST(SingleInstanceTest, LongPathsAreKeptPastTheWindowsMessagesSize) {
    Files files;
    const auto longPaths = [&](int count, int length) {
        QStringList paths;
        for (int i = 0; i < count; ++i) {
            const QString name = QStringLiteral("/%1.pdf").arg(i, 2, 10, QLatin1Char('0'));
            paths << files.dir.path() + QLatin1Char('/') +
                         QString(length - files.dir.path().size() - 1 - name.size(), QLatin1Char('x')) + name;
        }
        return paths;
    };
    const QStringList twenty = longPaths(20, 3600);
    ASSERT_EQ(twenty.last().size(), 3600);
    ASSERT_GT(encodeForwardPayload(twenty).size(), 65536);
    // Compared by count first: a list of such paths is long to read.
    const QStringList collected = collectStartupPdfPaths(twenty, files.dir.path());
    EXPECT_EQ(collected.size(), 20) << "20 paths of 3,600 characters";
    EXPECT_TRUE(collected == twenty);
    const std::optional<QStringList> parsed = parseForwardedPayload(encodeForwardPayload(twenty), files.dir.path());
    EXPECT_EQ(parsed.value_or(QStringList()).size(), 20) << "a message of them all";
    EXPECT_TRUE(parsed == twenty);
    // 32 paths of 4,095 characters are more than the queue holds: the start keeps those
    // that fit it, and a message of them all is refused.
    const QStringList most = longPaths(32, 4095);
    const QStringList kept = collectStartupPdfPaths(most, files.dir.path());
    EXPECT_EQ(kept.size(), 31);
    EXPECT_TRUE(kept == most.mid(0, 31));
    EXPECT_LE(encodeForwardPayload(kept).size(), 262144);
    EXPECT_FALSE(parseForwardedPayload(encodeForwardPayload(most), files.dir.path()).has_value());
}

// The files that do not fit in a start's list are named, not dropped unseen: past 32
// paths, or past what one message holds. Arguments that name no file are not among them
// (they are reported as files that could not be opened).
TEST(SingleInstanceTest, FilesPastTheListAreLeftOutByName) {
    Files files;
    QStringList forty;
    for (int i = 0; i < 40; ++i) forty << files.make(QStringLiteral("doc-%1.pdf").arg(i + 1, 2, 10, QLatin1Char('0')));
    QDir(files.dir.path()).mkdir(QStringLiteral("x.pdf"));
    QStringList arguments = forty;
    arguments << QStringLiteral("missing.pdf") << QStringLiteral("x.pdf") << QStringLiteral("doc-01.pdf")
              << QStringLiteral("./doc-40.pdf");
    EXPECT_EQ(collectStartupPdfPaths(arguments, files.dir.path()), forty.mid(0, 32));
    EXPECT_EQ(leftOutStartupPdfPaths(arguments, files.dir.path()), forty.mid(32)) << "doc-33 to doc-40, once each";
    EXPECT_EQ(leftOutStartupPdfPaths(forty.mid(0, 32), files.dir.path()), QStringList()) << "32 fit";

    // 32 files whose paths are 4,095 characters long pass what one message holds.
    QString folder = files.dir.path();
    const qsizetype nameLength = QStringLiteral("/00.pdf").size();
    while (folder.size() + 1 + 250 + nameLength < 4095) folder += QLatin1Char('/') + QString(250, QLatin1Char('c'));
    folder += QLatin1Char('/') + QString(4095 - folder.size() - 1 - nameLength, QLatin1Char('d'));
    ASSERT_TRUE(QDir().mkpath(folder));
    QStringList deep;
    for (int i = 0; i < 32; ++i) {
        const QString path = folder + QStringLiteral("/%1.pdf").arg(i, 2, 10, QLatin1Char('0'));
        ASSERT_EQ(path.size(), 4095);
        const int fd = ::open(QFile::encodeName(path).constData(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
        ASSERT_GE(fd, 0) << "cannot create a file of 4,095 characters";
        ::close(fd);
        deep << path;
    }
    EXPECT_EQ(collectStartupPdfPaths(deep, files.dir.path()).size(), 31);
    EXPECT_TRUE(leftOutStartupPdfPaths(deep, files.dir.path()) == deep.mid(31)) << "the last one is left out";
}

TEST(SingleInstanceTest, ArgumentsKeepTheBytesOfNamesThatAreNotUtf8) {
    Files files;
    const QByteArray folder = QFile::encodeName(files.dir.path());
    const QByteArray latin1 = folder + "/caf\xe9.pdf";
    const int fd = ::open(latin1.constData(), O_WRONLY | O_CREAT | O_EXCL, 0600);
    ASSERT_GE(fd, 0);
    ::close(fd);
    const QString utf8 = files.make(QStringLiteral("año.pdf"));
    const QByteArray missing = folder + "/gone\xff.pdf";
    const char* argv[] = {"tovrin_pdf", latin1.constData(), "notes.txt", missing.constData(), "año.pdf"};
    const QStringList arguments = nativeArguments(5, argv);
    ASSERT_EQ(arguments.size(), 4);

    const QStringList paths = collectStartupPdfPaths(arguments, files.dir.path());
    ASSERT_EQ(paths.size(), 4);
    EXPECT_EQ(encodeNativePath(paths[0]), latin1);
    EXPECT_EQ(paths[1], files.dir.filePath(QStringLiteral("notes.txt")));
    EXPECT_EQ(encodeNativePath(paths[2]), missing) << "the running program says it is missing";
    EXPECT_EQ(paths[3], utf8);
    // The other side of a forwarding finds the same file by the same bytes.
    EXPECT_EQ(parseForwardedPayload(encodeForwardPayload(paths), files.dir.path()), std::optional<QStringList>(paths));
    // Every argument that cannot be opened is named, whatever its name ends in.
    EXPECT_EQ(unopenedPdfArguments(arguments, files.dir.path()),
              (QStringList{QStringLiteral("notes.txt"), decodeNativePath(missing)}));
}

// A program replaced while it runs (an update, a rebuild) is still the same installed
// copy: the kernel marks the running file "(deleted)", and the path counts.
TEST(SingleInstanceTest, ARunningProgramWhoseFileWasReplacedKeepsItsPath) {
    QTemporaryDir dir;
    const QString program = dir.filePath(QStringLiteral("sleeper"));
    ASSERT_TRUE(QFile::copy(QStringLiteral("/bin/sleep"), program));
    QProcess running;
    running.start(program, {QStringLiteral("30")});
    ASSERT_TRUE(running.waitForStarted());
    const auto pid = static_cast<pid_t>(running.processId());
    EXPECT_EQ(executablePathOf(pid), QFile::encodeName(program));

    ASSERT_TRUE(QFile::copy(QStringLiteral("/bin/sleep"), program + QStringLiteral(".new")));
    ASSERT_EQ(::rename(QFile::encodeName(program + QStringLiteral(".new")).constData(),
                       QFile::encodeName(program).constData()),
              0);
    char link[4096] = {};
    ASSERT_GT(::readlink(("/proc/" + std::to_string(pid) + "/exe").c_str(), link, sizeof link - 1), 0);
    EXPECT_TRUE(QByteArray(link).endsWith(" (deleted)")) << link;
    EXPECT_EQ(executablePathOf(pid), QFile::encodeName(program));
    EXPECT_FALSE(isSameUserAndExecutable(pid, ::getuid())) << "another program than this test";
    EXPECT_FALSE(isSameUserAndExecutable(::getpid(), ::getuid())) << "never this process itself";
    running.kill();
    running.waitForFinished();
}

// The socket's folder may be deeper than a socket address can name: both ends still
// meet there.
TEST(SingleInstanceTest, ASocketInADeepFolderIsReachedThroughItsFolder) {
    QTemporaryDir dir;
    const QString deep = dir.filePath(QString(70, QLatin1Char('r')) + QLatin1Char('/') + QString(40, QLatin1Char('u')));
    ASSERT_TRUE(QDir().mkpath(deep));
    const QString socketPath = deep + QStringLiteral("/PDFQUORVEL.Reader.B68153E8.4676148416211418888.sock");
    ASSERT_GT(QFile::encodeName(socketPath).size(), 108);
    InstanceServer server([](const QStringList&) { return true; });
    ASSERT_TRUE(server.listen(socketPath));
    EXPECT_TRUE(QFileInfo(socketPath).exists()) << "the socket lies in the deep folder";

    const SocketAddress address(socketPath);
    ASSERT_FALSE(address.address().isEmpty());
    EXPECT_LT(QFile::encodeName(address.address()).size(), 108);
    QLocalSocket socket;
    socket.connectToServer(address.address());
    EXPECT_TRUE(socket.waitForConnected(2000));
}

QByteArray utf16(const QString& text) {
    QByteArray bytes;
    for (QChar c : text) {
        char unit[2];
        qToLittleEndian(c.unicode(), unit);
        bytes.append(unit, 2);
    }
    return bytes;
}
const QByteArray kNul(2, '\0');

TEST(SingleInstanceTest, PayloadIsTakenWholeOrRefusedWhole) {
    Files files;
    const QString a = files.make(QStringLiteral("a.pdf"));
    const QString b = files.make(QStringLiteral("b.pdf"));
    const QString c = files.make(QStringLiteral("c.pdf"));
    const QString d = files.make(QStringLiteral("d.txt"));
    QDir(files.dir.path()).mkdir(QStringLiteral("e"));
    EXPECT_EQ(encodeForwardPayload({}), kNul);
    EXPECT_EQ(encodeForwardPayload({QStringLiteral("C:\\a.pdf"), QStringLiteral("D:\\b.pdf")}).size(), 38);

    struct Case {
        const char* what;
        QByteArray payload;
        std::optional<QStringList> expected;
    };
    QByteArray thirtyThree;
    for (int i = 0; i < 33; ++i) thirtyThree += utf16(files.make(QStringLiteral("m%1.pdf").arg(i))) + kNul;
    thirtyThree += kNul;
    const std::vector<Case> cases = {
        {"an empty list", kNul, QStringList{}},
        {"two paths", encodeForwardPayload({a, b}), QStringList{a, b}},
        {"no final NUL", utf16(a) + kNul, std::nullopt},
        {"two NULs before the end", utf16(a) + kNul + kNul + utf16(b) + kNul + kNul, std::nullopt},
        {"bytes after the final NUL", encodeForwardPayload({a}) + utf16("x"), std::nullopt},
        {"odd length", encodeForwardPayload({a}) + QByteArray(1, '\0'), std::nullopt},
        {"nothing", QByteArray(), std::nullopt},
        {"larger than the 262,144 bytes the queue holds", QByteArray(262146, '\0'), std::nullopt},
        {"a duplicate", encodeForwardPayload({a, a}), std::nullopt},
        {"names that differ only in case are two files", encodeForwardPayload({a, files.dir.filePath("A.pdf")}),
         QStringList{a, files.dir.filePath("A.pdf")}},
        {"33 paths", thirtyThree, std::nullopt},
        // The running program opens the two and says on screen that the third is gone.
        {"one of three is gone", encodeForwardPayload({a, files.dir.filePath("gone.pdf"), c}),
         QStringList{a, files.dir.filePath("gone.pdf"), c}},
        {"a regular file of any name", encodeForwardPayload({d}), QStringList{d}},
        {"a folder, refused on screen", encodeForwardPayload({files.dir.filePath("e")}),
         QStringList{files.dir.filePath("e")}},
        {"a relative text is read in the receiver's folder", encodeForwardPayload({QStringLiteral("a.pdf")}),
         QStringList{a}},
    };
    for (const Case& cs : cases) {
        EXPECT_EQ(parseForwardedPayload(cs.payload, files.dir.path()), cs.expected) << cs.what;
    }
}

TEST(SingleInstanceTest, ServerRefusesAPeerThatIsNotAnotherProcessOfThisProgram) {
    QTemporaryDir runtime;
    Files files;
    const QString a = files.make(QStringLiteral("a.pdf"));
    QStringList received;
    bool accept = true;
    InstanceServer server([&](const QStringList& paths) {
        received += paths;
        return accept;
    });
    const QString socketPath = runtime.filePath(QStringLiteral("i.sock"));
    ASSERT_TRUE(server.listen(socketPath));

    // Talks to the server from this process, which the server refuses as a peer: the
    // same executable, but a process never forwards to itself.
    QLocalSocket socket;
    socket.connectToServer(socketPath);
    ASSERT_TRUE(socket.waitForConnected(2000));
    QByteArray message(8, '\0');
    qToLittleEndian<quint32>(kForwardTag, message.data());
    const QByteArray payload = encodeForwardPayload({a});
    qToLittleEndian<quint32>(payload.size(), message.data() + 4);
    socket.write(message + payload);
    socket.flush();
    testing::waitUntil([&] { return socket.state() == QLocalSocket::UnconnectedState; }, 3000);
    EXPECT_EQ(socket.readAll(), QByteArray()) << "no answer for a refused peer";
    EXPECT_TRUE(received.isEmpty());
}

}  // namespace
}  // namespace quorvel::host
