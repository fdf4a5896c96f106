/*
 * Checks, on the real file system, that working folders and files are created private and
 * exclusive, and that removing them never reaches outside their own tree. The fixture points
 * XDG_RUNTIME_DIR at a fresh folder before each test, so the application folder and the working
 * folders made inside it land there. The tests then look at modes, link targets and leftover names
 * directly instead of relying on return values alone.
 */
#include "app/platform/temporary_directory.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include "app/core/errors.h"
#include "tests/app/test_support.h"

namespace quorvel {
namespace {

// Points the runtime folder at a private temporary folder for the test's length.
class TemporaryDirectoryTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(root_.isValid());
        saved_ = qgetenv("XDG_RUNTIME_DIR");
        qputenv("XDG_RUNTIME_DIR", QFile::encodeName(root_.path()));
    }
    void TearDown() override { qputenv("XDG_RUNTIME_DIR", saved_); }

    // An ASSERT that fails here returns only from this helper; the calling test carries on with
    // the failure recorded. The single byte "x" matters to the hard-link test, which reads it
    // back.
    static void touch(const QString& path) {
        QFile file(path);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write("x");
    }

    // Its destructor deletes the whole tree, and runs only after TearDown has put the variable
    // back.
    QTemporaryDir root_;
    QByteArray saved_;
};

TEST_F(TemporaryDirectoryTest, IsAPrivateFolderUnderTheRuntimeFolder) {
    const QString folder = getAppTemporaryDirectory();
    EXPECT_EQ(folder, root_.path() + QStringLiteral("/pdf-quorvel"));
    struct stat info {};
    // lstat reports on the name itself, so a link to a directory would fail the S_ISDIR check,
    // where stat would let it pass.
    ASSERT_EQ(::lstat(QFile::encodeName(folder).constData(), &info), 0);
    EXPECT_TRUE(S_ISDIR(info.st_mode));
    // The mask drops the file type but keeps the setuid, setgid and sticky bits, so the mode must
    // be exactly 0700.
    EXPECT_EQ(info.st_mode & 07777, 0700u);

    // A folder left readable by others is closed again.
    ::chmod(QFile::encodeName(folder).constData(), 0755);
    // Called for its effect on a folder that already exists: the mode must go from 0755 back to
    // 0700.
    getAppTemporaryDirectory();
    ASSERT_EQ(::lstat(QFile::encodeName(folder).constData(), &info), 0);
    EXPECT_EQ(info.st_mode & 07777, 0700u);
}

TEST_F(TemporaryDirectoryTest, RefusesALinkInPlaceOfTheFolder) {
    QTemporaryDir elsewhere;
    // The link leads to a real, usable directory, so a check that followed links would accept it.
    ASSERT_TRUE(QFile::link(elsewhere.path(), root_.path() + QStringLiteral("/pdf-quorvel")));
    EXPECT_THROW(getAppTemporaryDirectory(), FileSystemError);
}

TEST_F(TemporaryDirectoryTest, WorkingFoldersAreNewPrivateAndKeepTheirPrefix) {
    const QString a = makeWorkingFolder(QStringLiteral("pdfquorvel-solo-ver-"));
    const QString b = makeWorkingFolder(QStringLiteral("pdfquorvel-solo-ver-"));
    EXPECT_NE(a, b);
    EXPECT_TRUE(QFileInfo(a).fileName().startsWith(QStringLiteral("pdfquorvel-solo-ver-")));
    EXPECT_EQ(QFileInfo(a).absolutePath(), getAppTemporaryDirectory());
    struct stat info {};
    ASSERT_EQ(::stat(QFile::encodeName(a).constData(), &info), 0);
    EXPECT_EQ(info.st_mode & 07777, 0700u);
}

TEST_F(TemporaryDirectoryTest, ExclusiveFilesRefuseAnythingAlreadyThereLinksIncluded) {
    const QString folder = makeWorkingFolder(QStringLiteral("calvenore-"));
    const QString path = folder + QStringLiteral("/draft.pdf");
    // The result is a raw descriptor that the caller has to close.
    const int fd = createExclusiveFile(path);
    ASSERT_GE(fd, 0);
    writeAll(fd, "%PDF-", 5, path);
    ::close(fd);
    struct stat info {};
    ASSERT_EQ(::stat(QFile::encodeName(path).constData(), &info), 0);
    EXPECT_EQ(info.st_mode & 07777, 0600u);

    // A try block instead of EXPECT_THROW, because the error must also carry EEXIST and not some
    // other cause such as a permission failure.
    try {
        createExclusiveFile(path);
        FAIL() << "an existing file was opened";
    } catch (const FileSystemError& error) {
        EXPECT_EQ(error.osError(), EEXIST);
    }
    // A dangling link must not be followed to create its target.
    const QString target = root_.path() + QStringLiteral("/planted-target");
    ASSERT_TRUE(QFile::link(target, folder + QStringLiteral("/link.pdf")));
    EXPECT_THROW(createExclusiveFile(folder + QStringLiteral("/link.pdf")), FileSystemError);
    EXPECT_FALSE(QFileInfo::exists(target));
}

TEST_F(TemporaryDirectoryTest, RemovalNeverFollowsLinks) {
    QTemporaryDir outside;
    touch(outside.path() + QStringLiteral("/keep.txt"));
    const QString folder = makeWorkingFolder(QStringLiteral("pdf-quorvel-word-"));
    // Two levels of folders make the removal recurse, and the links cover both kinds: one to a
    // directory, deep in the tree, and one to a file at its top.
    ASSERT_TRUE(QDir(folder).mkpath(QStringLiteral("a/b")));
    touch(folder + QStringLiteral("/a/b/file"));
    ASSERT_TRUE(QFile::link(outside.path(), folder + QStringLiteral("/a/to-outside")));
    ASSERT_TRUE(QFile::link(outside.path() + QStringLiteral("/keep.txt"), folder + QStringLiteral("/file-link")));

    EXPECT_TRUE(removeTreeNoFollow(folder));
    EXPECT_FALSE(QFileInfo::exists(folder));
    EXPECT_TRUE(QFileInfo::exists(outside.path() + QStringLiteral("/keep.txt")));
    EXPECT_TRUE(removeTreeNoFollow(folder));  // nothing there: not a failure
}

TEST_F(TemporaryDirectoryTest, WipingRemovalZeroFillsFilesButNothingBehindALink) {
    QTemporaryDir outside;
    QFile kept(outside.path() + QStringLiteral("/keep.txt"));
    ASSERT_TRUE(kept.open(QIODevice::WriteOnly));
    kept.write("outside");
    kept.close();
    const QString folder = makeWorkingFolder(QStringLiteral("pdf-quorvel-vault-conversion-"));
    ASSERT_TRUE(QDir(folder).mkpath(QStringLiteral("a")));
    QFile secret(folder + QStringLiteral("/a/plain.pdf"));
    ASSERT_TRUE(secret.open(QIODevice::WriteOnly));
    // 100000 bytes are 24 blocks of 4096 and 1696 bytes more, so a wipe that handled only whole
    // blocks would leave some of the S bytes behind.
    secret.write(QByteArray(100000, 'S'));
    // Closing flushes what QFile still buffers, so the bytes are in the file before the wipe
    // starts.
    secret.close();
    // A descriptor kept open shows what became of the file's bytes after its name went.
    QFile after(secret.fileName());
    ASSERT_TRUE(after.open(QIODevice::ReadOnly));
    ASSERT_TRUE(QFile::link(kept.fileName(), folder + QStringLiteral("/a/to-outside")));

    EXPECT_TRUE(wipeAndRemoveTreeNoFollow(folder));
    EXPECT_FALSE(QFileInfo::exists(folder));
    // The length counts as well as the zeros: a file merely truncated would read as empty, and one
    // merely unlinked would still give the S bytes.
    EXPECT_EQ(after.readAll(), QByteArray(100000, '\0'));
    ASSERT_TRUE(kept.open(QIODevice::ReadOnly));
    EXPECT_EQ(kept.readAll(), QByteArray("outside"));
    EXPECT_TRUE(wipeAndRemoveTreeNoFollow(folder));
}

// A preview may be a second name of a working file (or of the user's own file): wiping
// the working folder removes its name and leaves the bytes the other name still shows.
TEST_F(TemporaryDirectoryTest, WipingLeavesTheBytesOfAFileWithAnotherName) {
    const QString folder = makeWorkingFolder(QStringLiteral("pdfquorvel-scan-"));
    const QString scanned = folder + QStringLiteral("/scan.pdf");
    touch(scanned);
    const QString other = root_.path() + QStringLiteral("/pdf-quorvel/second-name.pdf");
    // A hard link, unlike the symbolic links QFile::link makes: both names share one inode, whose
    // link count becomes 2. The second name lies outside the working folder but on the same file
    // system, which hard links require.
    ASSERT_EQ(::link(QFile::encodeName(scanned).constData(), QFile::encodeName(other).constData()), 0);

    EXPECT_TRUE(wipeAndRemoveTreeNoFollow(folder));
    EXPECT_FALSE(QFileInfo::exists(folder));
    QFile kept(other);
    ASSERT_TRUE(kept.open(QIODevice::ReadOnly));
    // Zero-filling through the first name would show here as a single null byte instead of "x".
    EXPECT_EQ(kept.readAll(), QByteArray("x"));
}

TEST_F(TemporaryDirectoryTest, StaleClearingTakesOnlyGivenPrefixesThatNobodyHolds) {
    const QString stale = makeWorkingFolder(QStringLiteral("pdfquorvel-solo-ver-"));
    const QString held = makeWorkingFolder(QStringLiteral("pdfquorvel-solo-ver-"));
    const QString scan = makeWorkingFolder(QStringLiteral("pdf-quorvel-scan-"));
    const QString other = makeWorkingFolder(QStringLiteral("someone-else-"));
    touch(stale + QStringLiteral("/doc.pdf"));
    // A plain file directly in the application folder, so clearing has to handle files as well as
    // folders.
    touch(getAppTemporaryDirectory() + QStringLiteral("/calvenore-page-1.pdf"));

    // The callback gets the entry's full path and returns true to keep it. It spares the held
    // folder although its prefix is listed, while the "someone-else-" folder stays because no
    // listed prefix matches it.
    const int removed = clearStaleWorkingEntries(
        {QStringLiteral("pdfquorvel-solo-ver-"), QStringLiteral("pdf-quorvel-scan-"), QStringLiteral("calvenore-")},
        [&](const QString& path) { return path == held; });
    // The three are the stale preview folder, the scan folder and the loose page file. The doc.pdf
    // inside the stale folder goes with it and is not counted separately.
    EXPECT_EQ(removed, 3);
    EXPECT_FALSE(QFileInfo::exists(stale));
    EXPECT_FALSE(QFileInfo::exists(scan));
    EXPECT_TRUE(QFileInfo::exists(held));
    EXPECT_TRUE(QFileInfo::exists(other));
    EXPECT_FALSE(QFileInfo::exists(getAppTemporaryDirectory() + QStringLiteral("/calvenore-page-1.pdf")));
}

}  // namespace
}  // namespace quorvel
