// View-only previews: a private locked copy of a real PDF, refused for anything else
// (a FIFO never hangs), removed on dispose, and the clean-ups that tell abandoned
// working folders from live ones.
#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QTemporaryDir>
#include <QThread>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include "app/core/errors.h"
#include "app/platform/macos_document_open.h"
#include "app/platform/temporary_directory.h"
#include "app/platform/working_folders.h"
#include "manual_clock.h"
#include "../test_support.h"

namespace quorvel {
namespace {

using testing::runTask;

// Points the private temporary directory at a folder of the test's own.
class PreviewTest : public ::testing::Test {
protected:
    // Must run before a test asks for the application's temporary directory; the earlier value is
    // kept for TearDown, as the environment is shared by the whole test process.
    void SetUp() override {
        saved_ = qgetenv("XDG_RUNTIME_DIR");
        qputenv("XDG_RUNTIME_DIR", runtime_.path().toLocal8Bit());
    }
    void TearDown() override { qputenv("XDG_RUNTIME_DIR", saved_); }

    // The file is closed, and with that written out, when the function returns. A second call with
    // the same name replaces the content, which the table of cases below uses.
    QString source(const QString& name, const QByteArray& bytes) {
        const QString path = files_.filePath(name);
        QFile file(path);
        EXPECT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(bytes);
        return path;
    }
    // Hidden is needed for names that start with a dot; AllEntries takes in both files and
    // folders.
    QStringList entries(const QString& prefix) const {
        return QDir(getAppTemporaryDirectory()).entryList({prefix + QLatin1Char('*')}, QDir::AllEntries | QDir::Hidden);
    }

    // Sources live apart from the working folders, so entries() counts only what was made in the
    // application's directory.
    QTemporaryDir runtime_;
    QTemporaryDir files_;
    QByteArray saved_;
};

TEST_F(PreviewTest, StagesAPrivateLockedCopyUnderASafeName) {
    const QByteArray bytes = "%PDF-1.7\nbody bytes\n%%EOF\n";
    const QString original = source(QStringLiteral("informe.pdf"), bytes);
    auto preview = runTask(stageMacOSPdfPreview(original, QStringLiteral("Informe: final?.PDF")));
    // The colon and the question mark each become an underscore, and the ending is written in
    // small letters.
    EXPECT_EQ(preview->displayName(), QStringLiteral("Informe_ final_.pdf"));
    EXPECT_EQ(QFileInfo(preview->path()).fileName(), preview->displayName());
    EXPECT_TRUE(QFileInfo(preview->directory()).fileName().startsWith(QStringLiteral("pdfquorvel-solo-ver-")));
    EXPECT_TRUE(preview->id().startsWith(QStringLiteral("preview-")));
    QFile copy(preview->path());
    ASSERT_TRUE(copy.open(QIODevice::ReadOnly));
    EXPECT_EQ(copy.readAll(), bytes);
    struct stat info {};
    ASSERT_EQ(::stat(QFile::encodeName(preview->directory()).constData(), &info), 0);
    // The mask drops the bits for the file type and leaves the permissions: everything for the
    // owner, nothing for group or others.
    EXPECT_EQ(info.st_mode & 0777, 0700u);
    EXPECT_TRUE(previewFolderIsHeld(preview->directory())) << "its owner holds the lock";

    // Without a name of its own the copy takes the source's. Staging the same source twice gives
    // two separate previews, each with its own id and folder.
    auto other = runTask(stageMacOSPdfPreview(original));
    EXPECT_EQ(other->displayName(), QStringLiteral("informe.pdf"));
    EXPECT_NE(other->id(), preview->id());

    testing::ManualClock clock;
    runTask(preview->dispose(clock));
    EXPECT_FALSE(QFileInfo::exists(preview->directory()));
    runTask(preview->dispose(clock));  // harmless
    // Disposing of one preview, even twice, leaves the folder of the other alone.
    EXPECT_TRUE(QFileInfo::exists(other->directory()));
}

TEST_F(PreviewTest, RefusesWhatIsNotAPdfAndLeavesNoFolder) {
    // The length sits at the edge of the search: after 1019 bytes the five of %PDF- end exactly at
    // byte 1024. With one more byte in front they end at 1025, and the file is refused.
    const QByteArray junk(1019, 'j');
    struct Case {
        const char* what;
        QByteArray bytes;
        bool accepted;
    };
    const std::vector<Case> cases = {
        {"marker at the start", "%PDF-1.4\n", true},
        {"marker after 1019 bytes of junk", junk + "%PDF-1.4\n", true},
        {"marker from offset 1020", junk + "j%PDF-1.4\n", false},
        {"no marker", "PK\x03\x04 a zip file", false},
        {"empty file", "", false},
    };
    for (const Case& c : cases) {
        const QString path = source(QStringLiteral("x.pdf"), c.bytes);
        if (c.accepted) {
            // The returned preview is dropped without dispose(), and its folder stays; the count
            // at the end relies on that.
            EXPECT_NO_THROW(runTask(stageMacOSPdfPreview(path))) << c.what;
        } else {
            // Caught by hand because the message is checked as well as the type. An exception of
            // another type passes this handler and fails the test.
            try {
                runTask(stageMacOSPdfPreview(path));
                ADD_FAILURE() << c.what << " was accepted";
            } catch (const FormatError& error) {
                EXPECT_EQ(error.message(), QStringLiteral("El archivo recibido no es un PDF válido")) << c.what;
            }
        }
    }
    // A FIFO without a writer and a folder are refused at once.
    const QString fifo = files_.filePath(QStringLiteral("pipe.pdf"));
    // Opening a FIFO for reading normally blocks until something opens it for writing, so a plain
    // open would hang here.
    ASSERT_EQ(::mkfifo(QFile::encodeName(fifo).constData(), 0600), 0);
    EXPECT_THROW(runTask(stageMacOSPdfPreview(fifo)), FormatError);
    QDir(files_.path()).mkdir(QStringLiteral("folder.pdf"));
    EXPECT_THROW(runTask(stageMacOSPdfPreview(files_.filePath(QStringLiteral("folder.pdf")))), FormatError);
    // A path with nothing behind it is a file system error, kept apart from a thing that exists
    // but is not a PDF.
    EXPECT_THROW(runTask(stageMacOSPdfPreview(files_.filePath(QStringLiteral("missing.pdf")))), FileSystemError);
    EXPECT_EQ(entries(QStringLiteral("pdfquorvel-solo-ver-")).size(), 2) << "only the two accepted copies stay";
}

// A process of its own holding an flock on a file until it is killed.
struct LockHolder {
    QProcess process;
    // Returns only once the lock is seen to be held, after up to 200 tries of 10 ms, about two
    // seconds. The probe itself takes the lock for a moment; the flock command waits for it then
    // and does not give up.
    explicit LockHolder(const QString& lockFile, bool shared = false) : file(lockFile) {
        // -o: the lock stays with flock itself, so killing it frees the lock even while
        // its sleeping child lives on.
        QStringList arguments{QStringLiteral("-o")};
        if (shared) arguments << QStringLiteral("-s");
        arguments << file << QStringLiteral("sleep") << QStringLiteral("60");
        process.start(QStringLiteral("flock"), arguments);
        EXPECT_TRUE(process.waitForStarted());
        // Held once the lock can no longer be taken here.
        for (int i = 0; i < 200; ++i) {
            if (!lockIsFree()) return;
            QThread::msleep(10);
        }
        ADD_FAILURE() << "the helper never took the lock";
    }
    ~LockHolder() {
        process.kill();
        process.waitForFinished();
        // flock's child shares the lock until it has closed its copy of the descriptor
        // before running its command; on a loaded machine it may not have run yet.
        for (int i = 0; i < 1000 && !lockIsFree(); ++i) QThread::msleep(10);
    }
    // Opens the file anew, since flock locks belong to the open file description and so conflict
    // even within one process. The exclusive request fails against a shared holder too, and
    // LOCK_NB makes it return at once. Closing the descriptor gives a lock just taken back. A file
    // that cannot be opened counts as not free.
    bool lockIsFree() const {
        const int fd = ::open(QFile::encodeName(file).constData(), O_RDONLY | O_CLOEXEC);
        const bool free = fd >= 0 && ::flock(fd, LOCK_EX | LOCK_NB) == 0;
        if (fd >= 0) ::close(fd);
        return free;
    }
    QString file;
};

TEST_F(PreviewTest, CleanUpKeepsLiveAndUnlockedFoldersAndRemovesAbandonedOnes) {
    const QString base = getAppTemporaryDirectory();
    auto makePreviewFolder = [&](const QString& suffix, bool withLock) {
        const QString folder = base + QStringLiteral("/pdfquorvel-solo-ver-") + suffix;
        QDir().mkpath(folder);
        // The temporary QFile creates an empty file and closes it at the end of the statement. The
        // lock file then exists with nobody holding it, which is the mark of an abandoned folder.
        if (withLock) QFile(folder + QStringLiteral("/.owner.lock")).open(QIODevice::WriteOnly);
        QFile(folder + QStringLiteral("/a.pdf")).open(QIODevice::WriteOnly);
        return folder;
    };
    const QString abandoned = makePreviewFolder(QStringLiteral("old"), true);
    // Without a lock file nothing tells whether an owner is still at work, so this folder is left
    // in place.
    const QString withoutLock = makePreviewFolder(QStringLiteral("nolock"), false);
    const QString live = makePreviewFolder(QStringLiteral("live"), true);
    LockHolder otherInstance(live + QStringLiteral("/.owner.lock"));

    // The count is of folders removed: only the one whose lock file exists and is free.
    EXPECT_EQ(runTask(cleanupStaleMacOSPdfPreviews()), 1);
    EXPECT_FALSE(QFileInfo::exists(abandoned));
    EXPECT_TRUE(QFileInfo::exists(withoutLock));
    EXPECT_TRUE(QFileInfo::exists(live)) << "held by a running process";
}

TEST_F(PreviewTest, StartUpClearsEveryKindOnlyWhenNoOtherInstanceRuns) {
    const QString base = getAppTemporaryDirectory();
    QDir().mkpath(base + QStringLiteral("/calvenore-unir-abc"));
    QDir().mkpath(base + QStringLiteral("/pdf-quorvel-vault-share-xyz"));
    // Its name has none of the application's prefixes, so even the full clean-up must leave it.
    QDir().mkpath(base + QStringLiteral("/someone-elses-folder"));
    {
        // Another instance runs: only previews whose owner is gone may go.
        QFile(base + QStringLiteral("/.instances.lock")).open(QIODevice::WriteOnly);
        // Held as shared, which is enough to keep anyone else from an exclusive lock. The block
        // ends the first claim and then this holder, whose destructor waits until the lock is
        // free, so the second claim finds no other instance.
        LockHolder otherInstance(base + QStringLiteral("/.instances.lock"), true);
        const WorkingFoldersClaim claim = WorkingFoldersClaim::startAndClearStale();
        EXPECT_FALSE(claim.clearedAll());
        EXPECT_EQ(entries(QStringLiteral("calvenore-unir-")).size(), 1);
    }
    const WorkingFoldersClaim claim = WorkingFoldersClaim::startAndClearStale();
    EXPECT_TRUE(claim.clearedAll());
    // The two are the calvenore-unir and the vault-share folder; the refused first claim had left
    // both in place.
    EXPECT_EQ(claim.removed(), 2);
    EXPECT_TRUE(entries(QStringLiteral("calvenore-unir-")).isEmpty());
    EXPECT_TRUE(entries(QStringLiteral("pdf-quorvel-vault-share-")).isEmpty());
    EXPECT_EQ(entries(QStringLiteral("someone-elses-")).size(), 1);
}

}  // namespace
}  // namespace quorvel
