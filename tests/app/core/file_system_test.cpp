/*
 * Runs the disk file system, its fault-injecting wrapper and opened directory handles against real
 * files in a temporary folder. The wrapper counts writes, flushes, renames and removals as steps,
 * so a test first chooses the step that fails or crashes and then makes its calls in a fixed
 * order. What a failed or crashed call left behind is read back through the plain disk object,
 * because the wrapper refuses calls after a crash. Failures are mostly told apart by their OS
 * error number, and links and FIFOs are made with direct POSIX calls.
 */
#include "app/core/file_system.h"

#include <QFileInfo>
#include <QTemporaryDir>
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>
#include <QFile>
#include <cerrno>

#include "app/core/errors.h"
#include "app/core/fault_injecting_file_system.h"

namespace quorvel {
namespace {

// GoogleTest builds a new fixture for each test, so every test starts with an empty folder, which
// QTemporaryDir removes when the fixture is destroyed. The disk object is shared because wrappers
// built in the tests hold it too.
class FileSystemTest : public ::testing::Test {
protected:
    QString path(const char* name) const { return joinPath(dir_.path(), QString::fromLatin1(name)); }
    QTemporaryDir dir_;
    std::shared_ptr<FileSystem> disk_ = localFileSystem();
};

TEST_F(FileSystemTest, WritesFlushesRenamesListsAndRemoves) {
    disk_->createDirectories(path("a/b"));
    disk_->createDirectories(path("a/b"));  // already there: fine
    disk_->writeFile(path("a/b/x.tmp"), "hello");
    // The order is that of a durable replacement: the bytes are flushed before the rename gives
    // them their final name, and the folder is flushed afterwards so that the rename itself lasts.
    disk_->flushFile(path("a/b/x.tmp"));
    disk_->rename(path("a/b/x.tmp"), path("a/b/x"));
    disk_->flushDirectory(path("a/b"));
    EXPECT_EQ(disk_->readFile(path("a/b/x")), QByteArray("hello"));
    EXPECT_TRUE(disk_->isFile(path("a/b/x")));
    EXPECT_FALSE(disk_->isFile(path("a/b")));
    EXPECT_TRUE(disk_->isDirectory(path("a/b")));
    const auto entries = disk_->listDirectory(path("a"));
    // The listing covers one level only: x lies inside b and must not be counted here.
    ASSERT_EQ(entries.size(), 1u);
    EXPECT_EQ(entries[0].name, QStringLiteral("b"));
    EXPECT_EQ(entries[0].kind, DirectoryEntry::Kind::directory);
    disk_->removeFile(path("a/b/x"));
    EXPECT_FALSE(disk_->isFile(path("a/b/x")));
}

// Straight into a buffer, by the local file system's own reads and by the fallback
// over chunks that other file systems get: a file that holds more says so.
TEST_F(FileSystemTest, ReadsIntoABufferAndTellsAFileThatHoldsMore) {
    disk_->writeFile(path("f"), "0123456789");
    FaultInjectingFileSystem forwarding(disk_);
    // Overrides the chunked read but not readFileInto, so the base class has to build that answer
    // from chunks. The changing calls are empty stubs because the test writes its file through the
    // disk object and only reads through this one.
    struct Chunked final : FileSystem {
        explicit Chunked(std::shared_ptr<FileSystem> d) : disk(std::move(d)) {}
        std::shared_ptr<FileSystem> disk;
        bool isFile(const QString& p) override { return disk->isFile(p); }
        bool isDirectory(const QString& p) override { return disk->isDirectory(p); }
        QByteArray readFile(const QString& p) override { return disk->readFile(p); }
        void readFileChunks(const QString& p, const std::function<void(QByteArrayView)>& sink) override {
            const QByteArray all = disk->readFile(p);
            // Ten bytes arrive as chunks of 3, 3, 3 and 1. With a buffer of 7 the third chunk
            // straddles the end, so the fallback has to copy just part of it.
            for (qsizetype at = 0; at < all.size(); at += 3) sink(QByteArrayView(all).sliced(at, std::min<qsizetype>(3, all.size() - at)));
        }
        std::vector<DirectoryEntry> listDirectory(const QString& p) override { return disk->listDirectory(p); }
        std::int64_t lastModifiedMicrosecondsSinceEpoch(const QString& p) override {
            return disk->lastModifiedMicrosecondsSinceEpoch(p);
        }
        std::optional<FileStatus> status(const QString& p) override { return disk->status(p); }
        void createDirectories(const QString&) override {}
        void writeFile(const QString&, QByteArrayView) override {}
        std::unique_ptr<FileWriter> createFile(const QString&) override { return nullptr; }
        void flushFile(const QString&) override {}
        void flushDirectory(const QString&) override {}
        void rename(const QString&, const QString&) override {}
        void renameNoReplace(const QString&, const QString&) override {}
        void removeFile(const QString&) override {}
    } chunked(disk_);
    for (FileSystem* fs : {static_cast<FileSystem*>(disk_.get()), static_cast<FileSystem*>(&forwarding),
                           static_cast<FileSystem*>(&chunked)}) {
        std::uint8_t buffer[16] = {};
        EXPECT_EQ(fs->readFileInto(path("f"), buffer, 16), 10u);
        EXPECT_EQ(QByteArrayView(buffer, 10), QByteArrayView("0123456789"));
        // An exact fit returns the size itself, so a result no larger than the capacity means the
        // whole file was read.
        EXPECT_EQ(fs->readFileInto(path("f"), buffer, 10), 10u);
        // A file that does not fit returns the capacity plus one, here 7 + 1 = 8, and not its real
        // size of 10. The buffer still holds the first 7 bytes.
        EXPECT_EQ(fs->readFileInto(path("f"), buffer, 7), 8u);  // more than fits
        EXPECT_EQ(QByteArrayView(buffer, 7), QByteArrayView("0123456"));
    }
    std::uint8_t buffer[4];
    // Missing files and folders throw, so a count of zero cannot be mistaken for a failure.
    EXPECT_THROW(disk_->readFileInto(path("missing"), buffer, 4), FileSystemError);
    EXPECT_THROW(disk_->readFileInto(dir_.path(), buffer, 4), FileSystemError);
}

TEST_F(FileSystemTest, FailuresCarryThePathAndTheOsErrorNumber) {
    try {
        disk_->readFile(path("missing"));
        // FAIL records the failure and returns from the test without throwing, so the catch below
        // cannot swallow it.
        FAIL();
    } catch (const FileSystemError& error) {
        EXPECT_EQ(error.osError(), ENOENT);
        EXPECT_EQ(error.path(), path("missing"));
    }
    disk_->createDirectories(path("d"));
    try {
        disk_->readFile(path("d"));
        FAIL();
    } catch (const FileSystemError& error) {
        // Reading a folder is an error with its own number, distinct from a missing path.
        EXPECT_EQ(error.osError(), EISDIR);
    }
}

TEST_F(FileSystemTest, InjectedFailureHitsOnlyTheChosenCallAndAFailedWriteIsTorn) {
    FaultInjectingFileSystem fs(disk_);
    // Counting starts at one, so the first write passes, the second fails and the third passes
    // again.
    fs.failNth(FaultInjectingFileSystem::Step::writeFile, 2, ENOSPC);
    fs.writeFile(path("one"), "0123456789");
    try {
        fs.writeFile(path("two"), "0123456789");
        FAIL();
    } catch (const FileSystemError& error) {
        EXPECT_EQ(error.osError(), ENOSPC);
    }
    fs.writeFile(path("three"), "x");
    // A failed write leaves the first half of its data behind, 5 of 10 bytes, so callers have to
    // cope with a torn file.
    EXPECT_EQ(disk_->readFile(path("two")), QByteArray("01234"));
    // Only completed steps are listed, each by its bare file name; the failed write does not
    // appear.
    EXPECT_EQ(fs.steps(), (QStringList{QStringLiteral("write one"), QStringLiteral("write three")}));
}

TEST_F(FileSystemTest, CrashKeepsDoneStepsAndStopsEveryLaterCall) {
    FaultInjectingFileSystem fs(disk_);
    fs.crashAfterStep(2, FaultInjectingFileSystem::CrashLoss::nothing);
    fs.writeFile(path("a"), "1");
    // The write is step 1 and the rename step 2. The rename takes effect on disk before the crash
    // is thrown, as the last check confirms.
    EXPECT_THROW(fs.rename(path("a"), path("b")), SimulatedCrash);
    EXPECT_TRUE(fs.crashed());
    EXPECT_THROW(fs.readFile(path("b")), SimulatedCrash);
    EXPECT_THROW(fs.removeFile(path("b")), SimulatedCrash);
    EXPECT_EQ(disk_->readFile(path("b")), QByteArray("1"));
}

TEST_F(FileSystemTest, CrashLosesUnflushedDataAndUnflushedDirectoryEntries) {
    disk_->writeFile(path("old"), "old bytes");
    disk_->writeFile(path("target"), "replaced");

    {
        FaultInjectingFileSystem fs(disk_);
        fs.crashAfterStep(2, FaultInjectingFileSystem::CrashLoss::unflushedData);
        fs.writeFile(path("new"), "abcdefgh");
        EXPECT_THROW(fs.writeFile(path("flushed"), "x"), SimulatedCrash);
        // The data of this file was never flushed, so the crash at the second write keeps just
        // half of it: 4 of 8 bytes.
        EXPECT_EQ(disk_->readFile(path("new")), QByteArray("abcd"));
    }
    {
        FaultInjectingFileSystem fs(disk_);
        // The steps are write, flush, remove, rename and write, so the crash comes with the fifth.
        // The folder is never flushed, so its entries return to their first state: flushing the
        // data of a new file does not preserve its name.
        fs.crashAfterStep(5, FaultInjectingFileSystem::CrashLoss::unflushedDataAndEntries);
        fs.writeFile(path("created"), "12");
        fs.flushFile(path("created"));
        fs.removeFile(path("old"));
        fs.rename(path("created"), path("target"));
        EXPECT_THROW(fs.writeFile(path("other"), "zz"), SimulatedCrash);
        EXPECT_FALSE(disk_->isFile(path("created")));
        EXPECT_FALSE(disk_->isFile(path("other")));
        // The removed file and the replaced rename target both come back with their former bytes,
        // so the wrapper has to keep enough to undo these steps.
        EXPECT_EQ(disk_->readFile(path("old")), QByteArray("old bytes"));
        EXPECT_EQ(disk_->readFile(path("target")), QByteArray("replaced"));
    }
    {
        FaultInjectingFileSystem fs(disk_);
        // The folder flush is step 3 and makes the new entry last. The removal in step 4 comes
        // after it and is undone, which needs the old file that the previous block got back.
        fs.crashAfterStep(4, FaultInjectingFileSystem::CrashLoss::unflushedDataAndEntries);
        fs.writeFile(path("kept"), "12");
        fs.flushFile(path("kept"));
        fs.flushDirectory(dir_.path());
        EXPECT_THROW(fs.removeFile(path("old")), SimulatedCrash);
        EXPECT_EQ(disk_->readFile(path("kept")), QByteArray("12"));
        EXPECT_EQ(disk_->readFile(path("old")), QByteArray("old bytes"));
    }
}

TEST_F(FileSystemTest, StreamsANewPrivateFileAndNeverReplacesOnARenameThatMustNot) {
    auto writer = disk_->createFile(path("streamed"));
    writer->write("abc");
    writer->write("def");
    writer->close();
    EXPECT_EQ(disk_->readFile(path("streamed")), QByteArray("abcdef"));
    const std::optional<FileStatus> status = disk_->status(path("streamed"));
    ASSERT_TRUE(status);
    EXPECT_EQ(status->kind, DirectoryEntry::Kind::file);
    EXPECT_EQ(status->size, 6);
    EXPECT_GT(status->modifiedNanoseconds, 0);
    EXPECT_GT(status->statusChangedNanoseconds, 0);
    EXPECT_EQ(QFileInfo(path("streamed")).permissions() & (QFile::ReadGroup | QFile::ReadOther), 0);
    // For status a missing file is an ordinary answer, an empty optional, whereas reading one
    // throws.
    EXPECT_EQ(disk_->status(path("missing")), std::nullopt);
    EXPECT_EQ(disk_->status(dir_.path())->kind, DirectoryEntry::Kind::directory);

    // Creating over an existing file fails and leaves it alone.
    try {
        disk_->createFile(path("streamed"));
        FAIL();
    } catch (const FileSystemError& error) {
        EXPECT_EQ(error.osError(), EEXIST);
    }
    disk_->writeFile(path("other"), "other");
    try {
        // A plain POSIX rename would silently replace the target. This one must refuse and leave
        // the source in place too, since the source is renamed again below.
        disk_->renameNoReplace(path("other"), path("streamed"));
        FAIL();
    } catch (const FileSystemError& error) {
        EXPECT_EQ(error.osError(), EEXIST);
    }
    EXPECT_EQ(disk_->readFile(path("streamed")), QByteArray("abcdef"));
    disk_->renameNoReplace(path("other"), path("moved"));
    EXPECT_EQ(disk_->readFile(path("moved")), QByteArray("other"));
    EXPECT_FALSE(disk_->isFile(path("other")));
}

TEST_F(FileSystemTest, AStreamedFileIsOneWriteStepThatEndsWhenItCloses) {
    FaultInjectingFileSystem fs(disk_);
    fs.failNth(FaultInjectingFileSystem::Step::writeFile, 2, ENOSPC);
    auto first = fs.createFile(path("first"));
    first->write("0123");
    // Writing to the stream does not complete a step; the step is recorded once close succeeds.
    EXPECT_TRUE(fs.steps().isEmpty());
    first->close();
    EXPECT_EQ(fs.steps(), QStringList{QStringLiteral("write first")});

    // The chosen write fails at its close and leaves its file behind.
    auto second = fs.createFile(path("second"));
    second->write("abcd");
    try {
        second->close();
        FAIL();
    } catch (const FileSystemError& error) {
        EXPECT_EQ(error.osError(), ENOSPC);
    }
    // An error from close does not mean that no file exists, so a caller that gives up has to
    // remove the leftover itself.
    EXPECT_TRUE(disk_->isFile(path("second")));
    fs.renameNoReplace(path("first"), path("renamed"));
    // The call count includes the failed attempt, while the list of steps leaves it out: two write
    // calls but one completed write.
    EXPECT_EQ(fs.calls(FaultInjectingFileSystem::Step::writeFile), 2);
    EXPECT_EQ(fs.steps(), (QStringList{QStringLiteral("write first"), QStringLiteral("rename first renamed")}));

    // A cut after an unflushed streamed write loses half of it.
    FaultInjectingFileSystem crashing(disk_);
    crashing.crashAfterStep(1, FaultInjectingFileSystem::CrashLoss::unflushedData);
    auto third = crashing.createFile(path("third"));
    third->write("abcdefgh");
    // The close is step 1 and therefore the point of the crash; 4 of the 8 unflushed bytes remain.
    EXPECT_THROW(third->close(), SimulatedCrash);
    EXPECT_EQ(disk_->readFile(path("third")), QByteArray("abcd"));
}

// The application's own stores are read as untrusted: a link is not followed, a FIFO
// is not waited on, a huge sparse file is refused before a byte of it is read.
TEST_F(FileSystemTest, StoredFilesAreReadOnlyWhenTheyAreRegularFilesOfABoundedSize) {
    disk_->writeFile(path("good"), "sealed");
    EXPECT_EQ(disk_->readStoredFile(path("good"), 6), QByteArray("sealed"));
    EXPECT_EQ(disk_->entryStatus(path("good"))->kind, DirectoryEntry::Kind::file);

    // Opening a FIFO for reading normally blocks until a writer appears. None ever does here, so a
    // reader that waited would hang the test.
    ASSERT_EQ(::mkfifo(QFile::encodeName(path("fifo")).constData(), 0600), 0);
    ASSERT_EQ(::symlink(QFile::encodeName(path("good")).constData(), QFile::encodeName(path("link")).constData()), 0);
    {
        QFile sparse(path("sparse"));
        ASSERT_TRUE(sparse.open(QIODevice::WriteOnly));
        // Resizing sets a length of 6 GiB without writing data. The cast comes before the shift
        // because 6 << 30 does not fit in a 32-bit int.
        ASSERT_TRUE(sparse.resize(qint64{6} << 30));
    }
    struct Case {
        const char* name;
        std::size_t limit;
        int error;
    };
    // Each row expects its own error number. The limit is inclusive: the 6 bytes of the good file
    // are read with a limit of 6 above and refused with 5 here.
    const Case cases[] = {{"fifo", 100, EINVAL},
                          {"link", 100, ELOOP},
                          {"sparse", std::size_t{64} << 20, EFBIG},
                          {"good", 5, EFBIG},
                          {"missing", 100, ENOENT}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        try {
            disk_->readStoredFile(path(c.name), c.limit);
            // Unlike FAIL, this does not return, so the remaining cases still run.
            ADD_FAILURE() << "read";
        } catch (const FileSystemError& error) {
            EXPECT_EQ(error.osError(), c.error);
        }
    }
    // What is at the name itself, not what a link points to.
    EXPECT_EQ(disk_->entryStatus(path("link"))->kind, DirectoryEntry::Kind::other);
    EXPECT_EQ(disk_->entryStatus(path("fifo"))->kind, DirectoryEntry::Kind::other);
    EXPECT_FALSE(disk_->entryStatus(path("missing")));
    // Plain reads do not hang on a FIFO either.
    EXPECT_THROW(disk_->readFile(path("fifo")), FileSystemError);
}

// A write never goes through a planted link nor into a FIFO.
TEST_F(FileSystemTest, WritesNeverGoThroughALinkOrIntoAFifo) {
    disk_->writeFile(path("victim"), "precious");
    ASSERT_EQ(::symlink(QFile::encodeName(path("victim")).constData(), QFile::encodeName(path("link")).constData()), 0);
    ASSERT_EQ(::mkfifo(QFile::encodeName(path("fifo")).constData(), 0600), 0);
    EXPECT_THROW(disk_->writeFile(path("link"), "sealed"), FileSystemError);
    // This FIFO has no reader, so an ordinary blocking open for writing would wait for ever
    // instead of failing.
    EXPECT_THROW(disk_->writeFile(path("fifo"), "sealed"), FileSystemError);
    EXPECT_THROW(disk_->createFile(path("link")), FileSystemError);
    EXPECT_EQ(disk_->readFile(path("victim")), QByteArray("precious"));
    // A dangling link is refused as well, and nothing appears at its target.
    ASSERT_EQ(
        ::symlink(QFile::encodeName(path("nowhere")).constData(), QFile::encodeName(path("dangling")).constData()), 0);
    // Creating through a dangling link could make a file at the place it points to, which the last
    // check rules out.
    EXPECT_THROW(disk_->createFile(path("dangling")), FileSystemError);
    EXPECT_THROW(disk_->writeFile(path("dangling"), "x"), FileSystemError);
    EXPECT_FALSE(disk_->entryStatus(path("nowhere")));
}

// A folder opened by its descriptor: a link at its name, or at a name inside it, is
// never followed, and what is done by name stays inside the folder that was opened
// even after its path comes to name another one. The fault-injecting file system
// works by paths and gives the same answers.
TEST_F(FileSystemTest, AnOpenedFolderKeepsEveryCallInsideItAndFollowsNoLink) {
    auto injecting = std::make_shared<FaultInjectingFileSystem>(disk_);
    for (const std::shared_ptr<FileSystem>& files : {disk_, std::static_pointer_cast<FileSystem>(injecting)}) {
        // Each pass gets its own folder because the disk pass moves the store and puts a link in
        // its place.
        QTemporaryDir scratch;
        const auto at = [&](const char* name) { return joinPath(scratch.path(), QString::fromLatin1(name)); };
        const auto encodedAt = [&](const char* name) { return QFile::encodeName(at(name)); };
        files->createPrivateDirectories(at("store"));
        files->createPrivateDirectories(at("elsewhere"));
        files->writeFile(at("elsewhere/victim"), "precious");
        ASSERT_EQ(::symlink(encodedAt("elsewhere").constData(), encodedAt("link").constData()), 0);
        // This link lies inside the store under a plain name, so it tests calls made on an opened
        // folder, while the other one tests opening the folder itself.
        ASSERT_EQ(::symlink(encodedAt("elsewhere/victim").constData(), encodedAt("store/victim").constData()), 0);

        for (const char* name : {"link", "elsewhere/victim", "missing"}) {
            try {
                files->openDirectory(at(name));
                ADD_FAILURE() << "opened " << name;
            } catch (const FileSystemError& failure) {
                // The error depends on what was found at the name and on how the folder was
                // opened, so one of three numbers is accepted for each case.
                EXPECT_TRUE(failure.osError() == ELOOP || failure.osError() == ENOTDIR ||
                            failure.osError() == ENOENT)
                    << name;
            }
        }
        std::unique_ptr<Directory> root = files->openDirectory(scratch.path());
        // Asking for creation must not turn a link at that name into an acceptable existing
        // folder.
        EXPECT_THROW(root->openDirectory(QStringLiteral("link"), true), FileSystemError);
        // A handle takes a single name, not a path. A separator is a caller's mistake, hence
        // invalid_argument rather than a file system error.
        EXPECT_THROW(root->entryStatus(QStringLiteral("store/victim")), std::invalid_argument);
        std::unique_ptr<Directory> store = root->openDirectory(QStringLiteral("store"), false);
        EXPECT_EQ(store->entryStatus(QStringLiteral("victim"))->kind, DirectoryEntry::Kind::other);
        const std::vector<DirectoryEntry> listed = store->list();
        ASSERT_EQ(listed.size(), 1u);
        EXPECT_EQ(listed[0].kind, DirectoryEntry::Kind::other);
        EXPECT_THROW(store->readStoredFile(QStringLiteral("victim"), 100), FileSystemError);
        EXPECT_THROW(store->createFile(QStringLiteral("victim")), FileSystemError);

        std::unique_ptr<Directory> made = store->openDirectory(QStringLiteral("made"), true);
        struct stat status {};
        // lstat reports the entry itself, so a link in place of the folder would not pass as one.
        // The mask 07777 also includes the set-id and sticky bits, so exactly 0700 is required.
        ASSERT_EQ(::lstat(encodedAt("store/made"), &status), 0);
        EXPECT_TRUE(S_ISDIR(status.st_mode));
        EXPECT_EQ(status.st_mode & 07777, 0700u);
        std::unique_ptr<FileWriter> writer = made->createFile(QStringLiteral("new"));
        writer->write("sealed");
        writer->close();
        made->flushFile(QStringLiteral("new"));
        made->flush();
        EXPECT_EQ(made->readStoredFile(QStringLiteral("new"), 100), QByteArray("sealed"));
        made->renameNoReplace(QStringLiteral("new"), QStringLiteral("kept"));
        EXPECT_FALSE(made->entryStatus(QStringLiteral("new")));
        made->removeFile(QStringLiteral("kept"));
        EXPECT_FALSE(made->entryStatus(QStringLiteral("kept")));

        // Only the disk object holds on to the opened folder; the wrapper resolves paths again, so
        // swapping the folder would change what it reaches.
        if (files == disk_) {
            // The store's path now names the other folder: the open store stays itself.
            ASSERT_EQ(::rename(encodedAt("store"), encodedAt("moved")), 0);
            ASSERT_EQ(::symlink(encodedAt("elsewhere").constData(), encodedAt("store").constData()), 0);
            store->createFile(QStringLiteral("after"))->close();
            // Removing by name deletes the link inside the moved store, not the file it points to,
            // whose content is checked next.
            store->removeFile(QStringLiteral("victim"));
            EXPECT_TRUE(QFileInfo::exists(at("moved/after")));
            EXPECT_FALSE(QFileInfo::exists(at("elsewhere/after")));
            EXPECT_EQ(disk_->readFile(at("elsewhere/victim")), QByteArray("precious"));
        } else {
            // Each call a numbered step, as by path.
            EXPECT_GE(injecting->calls(FaultInjectingFileSystem::Step::writeFile), 1);
            EXPECT_GE(injecting->calls(FaultInjectingFileSystem::Step::rename), 1);
        }
        EXPECT_EQ(disk_->readFile(at("elsewhere/victim")), QByteArray("precious"));
    }
}

// Private files and folders have their modes whatever the umask says.
TEST_F(FileSystemTest, PrivateFilesAndFoldersIgnoreAPermissiveUmask) {
    // With a mask of 0 no permission bit is filtered out, so a mode requested too widely would
    // show up. The mask belongs to the whole process and is put back right after the two calls.
    const mode_t previous = ::umask(0);
    disk_->createPrivateDirectories(path("a/b"));
    disk_->createFile(path("a/b/f"))->close();
    ::umask(previous);
    struct stat status {};
    // The intermediate folder is checked as well, because a private leaf below an open parent
    // would not meet the rule.
    for (const char* name : {"a", "a/b"}) {
        ASSERT_EQ(::stat(QFile::encodeName(path(name)).constData(), &status), 0);
        EXPECT_EQ(status.st_mode & 07777, 0700u) << name;
    }
    ASSERT_EQ(::stat(QFile::encodeName(path("a/b/f")).constData(), &status), 0);
    EXPECT_EQ(status.st_mode & 07777, 0600u);
}

}  // namespace
}  // namespace quorvel
