// View-only previews of files from elsewhere: staged on disk in the user's cache, not
// in the runtime folder (which lives in memory and is small), as private snapshots that
// a program rewriting the user's file leaves alone (a clone where the file system makes
// one, else a copy); the program's own working files are staged beside them, as a
// second name where that serves; stale preview folders go from both places.
#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <gtest/gtest.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include "app/platform/macos_document_open.h"
#include "app/platform/native_path.h"
#include "app/platform/temporary_directory.h"
#include "tests/app/test_support.h"

namespace quorvel {
namespace {

struct stat statOf(const QString& path) {
    struct stat info {};
    ::stat(encodeNativePath(path).constData(), &info);
    return info;
}

// The bytes the files under `folder` take on its file system.
qint64 bytesUsedUnder(const QString& folder) {
    qint64 used = 0;
    const QFileInfoList entries = QDir(folder).entryInfoList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden | QDir::System);
    for (const QFileInfo& entry : entries) {
        if (entry.isDir() && !entry.isSymLink()) {
            used += bytesUsedUnder(entry.filePath());
        } else {
            used += qint64(statOf(entry.filePath()).st_blocks) * 512;
        }
    }
    return used;
}

QByteArray pdfOfSize(qint64 size) {
    QByteArray bytes("%PDF-1.4\n");
    bytes += QByteArray(size - bytes.size(), 'p');
    return bytes;
}

void writeFile(const QString& path, const QByteArray& bytes) {
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    ASSERT_EQ(file.write(bytes), bytes.size());
}

// A private runtime, cache and source folder. As root the runtime folder is a 1 MiB
// memory file system, as on a desktop with little room there; otherwise the test
// measures what was written into it.
class PreviewStaging : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(dir_.isValid());
        for (const char* name : {"run", "cache", "files", "other-fs"}) QDir(dir_.path()).mkdir(QString::fromLatin1(name));
        runtime_ = dir_.filePath(QStringLiteral("run"));
        mountedRuntime_ = mountMemory(runtime_, "size=1m,mode=0700");
        savedRuntime_ = qgetenv("XDG_RUNTIME_DIR");
        savedCache_ = qgetenv("XDG_CACHE_HOME");
        qputenv("XDG_RUNTIME_DIR", QFile::encodeName(runtime_));
        qputenv("XDG_CACHE_HOME", QFile::encodeName(dir_.filePath(QStringLiteral("cache"))));
    }
    void TearDown() override {
        qputenv("XDG_RUNTIME_DIR", savedRuntime_);
        qputenv("XDG_CACHE_HOME", savedCache_);
        for (const QString& mounted : mounts_) ::umount2(QFile::encodeName(mounted).constData(), MNT_DETACH);
    }

    bool mountMemory(const QString& folder, const char* options) {
        if (::geteuid() != 0) return false;
        if (::mount("tmpfs", QFile::encodeName(folder).constData(), "tmpfs", 0, options) != 0) return false;
        mounts_ << folder;
        return true;
    }

    QTemporaryDir dir_;
    QString runtime_;
    bool mountedRuntime_ = false;
    QStringList mounts_;
    QByteArray savedRuntime_;
    QByteArray savedCache_;
};

TEST_F(PreviewStaging, LargeFilesFromElsewhereGoToTheCacheAsAPrivateSnapshot) {
    // A PDF four times the size of the memory-backed runtime folder.
    const qint64 size = 4 << 20;
    const QString source = dir_.filePath(QStringLiteral("files/Informe grande.pdf"));
    writeFile(source, pdfOfSize(size));
    const QString staging = getAppStagingDirectory();
    EXPECT_EQ(staging, dir_.filePath(QStringLiteral("cache/pdf-quorvel/staging")));
    EXPECT_EQ(statOf(staging).st_mode & 07777, 0700u);

    const auto preview = testing::runTask(stageMacOSPdfPreview(source));
    ASSERT_TRUE(preview);
    EXPECT_EQ(QFileInfo(preview->directory()).path(), staging);
    EXPECT_EQ(preview->displayName(), QStringLiteral("Informe grande.pdf"));
    QFile staged(preview->path());
    ASSERT_TRUE(staged.open(QIODevice::ReadOnly));
    EXPECT_EQ(staged.readAll(), pdfOfSize(size));
    EXPECT_LT(bytesUsedUnder(runtime_), 64 * 1024) << (mountedRuntime_ ? "memory file system" : "plain folder");
    // The cache lies on the source's file system: a clone where it makes them, never a
    // second name of the user's file.
    EXPECT_NE(statOf(preview->path()).st_ino, statOf(source).st_ino);
    EXPECT_EQ(statOf(source).st_nlink, 1u);

    testing::runTask(preview->dispose());
    EXPECT_FALSE(QFileInfo::exists(preview->directory()));
    EXPECT_TRUE(QFileInfo::exists(source)) << "only the preview's own name goes";
}

TEST_F(PreviewStaging, AcrossFileSystemsTheCopyIsStreamedIntoTheCache) {
    const QString cache = dir_.filePath(QStringLiteral("other-fs"));
    if (!mountMemory(cache, "size=16m,mode=0700")) GTEST_SKIP() << "needs root to mount a second file system";
    qputenv("XDG_CACHE_HOME", QFile::encodeName(cache));
    const QString source = dir_.filePath(QStringLiteral("files/a.pdf"));
    writeFile(source, pdfOfSize(3 << 20));

    const auto preview = testing::runTask(stageMacOSPdfPreview(source));
    ASSERT_TRUE(preview);
    EXPECT_TRUE(preview->path().startsWith(cache + QStringLiteral("/pdf-quorvel/staging/pdfquorvel-solo-ver-")));
    QFile staged(preview->path());
    ASSERT_TRUE(staged.open(QIODevice::ReadOnly));
    EXPECT_EQ(staged.readAll(), pdfOfSize(3 << 20));
    EXPECT_LT(bytesUsedUnder(runtime_), 64 * 1024);
    testing::runTask(preview->dispose());
}

// Another program rewrites the user's file in place while its preview is open (an
// editor saving over it, a download resumed, a truncation): the preview keeps the bytes
// it was staged with, so everything the tab does (saving into the library, printing,
// conversions) reads what the tab shows.
TEST_F(PreviewStaging, AFileRewrittenInPlaceLeavesItsPreviewAsStaged) {
    const QByteArray original = pdfOfSize(256 * 1024);
    struct Case {
        const char* what;
        QByteArray rewritten;
    };
    for (const Case& c : {Case{"rewritten with other bytes", pdfOfSize(300 * 1024).replace(10, 5, "OTHER")},
                          Case{"truncated to nothing", QByteArray()}}) {
        SCOPED_TRACE(c.what);
        const QString source = dir_.filePath(QStringLiteral("files/Contrato.pdf"));
        writeFile(source, original);
        const auto preview = testing::runTask(stageMacOSPdfPreview(source));
        ASSERT_TRUE(preview);
        // In place: the same file, opened for writing and cut short, as editors do.
        {
            const int fd = ::open(QFile::encodeName(source).constData(), O_WRONLY | O_TRUNC);
            ASSERT_GE(fd, 0);
            if (!c.rewritten.isEmpty()) {
                ASSERT_EQ(::write(fd, c.rewritten.constData(), size_t(c.rewritten.size())), c.rewritten.size());
            }
            ::close(fd);
        }
        QFile staged(preview->path());
        ASSERT_TRUE(staged.open(QIODevice::ReadOnly));
        EXPECT_EQ(staged.readAll(), original);
        testing::runTask(preview->dispose());
        QFile::remove(source);
    }
}

// A scan shown "view only": staged beside it, then its folder is wiped, as the scan
// flow does; the preview still shows the scan.
TEST_F(PreviewStaging, OwnWorkingFilesStayBesideThemAndOutliveTheirFolder) {
    const QString folder = makeWorkingFolder(QStringLiteral("pdfquorvel-scan-"));
    const QString scan = folder + QStringLiteral("/Escaneo 5-3-2026.pdf");
    writeFile(scan, pdfOfSize(4096));

    const auto preview = testing::runTask(stageMacOSPdfPreview(scan));
    ASSERT_TRUE(preview);
    EXPECT_EQ(QFileInfo(preview->directory()).path(), getAppTemporaryDirectory());
    wipeAndRemoveTreeNoFollow(folder);
    QFile staged(preview->path());
    ASSERT_TRUE(staged.open(QIODevice::ReadOnly));
    EXPECT_EQ(staged.readAll(), pdfOfSize(4096));
    testing::runTask(preview->dispose());
}

TEST_F(PreviewStaging, ANameThatIsNotUtf8IsOpenedByItsBytes) {
    const QByteArray name = QFile::encodeName(dir_.filePath(QStringLiteral("files/"))) + "caf\xe9.pdf";
    {
        const int fd = ::open(name.constData(), O_WRONLY | O_CREAT | O_EXCL, 0600);
        ASSERT_GE(fd, 0);
        const QByteArray bytes = pdfOfSize(100);
        ASSERT_EQ(::write(fd, bytes.constData(), size_t(bytes.size())), bytes.size());
        ::close(fd);
    }
    const auto preview = testing::runTask(stageMacOSPdfPreview(decodeNativePath(name)));
    ASSERT_TRUE(preview);
    EXPECT_EQ(preview->displayName(), QStringLiteral("caf\uFFFD.pdf"));
    QFile staged(preview->path());
    ASSERT_TRUE(staged.open(QIODevice::ReadOnly));
    EXPECT_EQ(staged.readAll(), pdfOfSize(100));
    testing::runTask(preview->dispose());
}

TEST_F(PreviewStaging, StaleClearingCoversTheStagingFolder) {
    const QString staging = getAppStagingDirectory();
    const QString stale = makeWorkingFolderIn(staging, QString::fromLatin1(kPreviewFolderPrefix));
    writeFile(stale + QStringLiteral("/.owner.lock"), {});
    writeFile(stale + QStringLiteral("/left.pdf"), pdfOfSize(64));
    const QString source = dir_.filePath(QStringLiteral("files/live.pdf"));
    writeFile(source, pdfOfSize(64));
    const auto live = testing::runTask(stageMacOSPdfPreview(source));
    ASSERT_TRUE(live);

    EXPECT_EQ(clearStalePreviewFolders(), 1);
    EXPECT_FALSE(QFileInfo::exists(stale));
    EXPECT_TRUE(QFileInfo::exists(live->path()));
    testing::runTask(live->dispose());
}

}  // namespace
}  // namespace quorvel
