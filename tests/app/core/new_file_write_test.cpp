/*
 * Exercises writing and copying files so that a finished file appears under its destination name
 * or not at all, against a real temporary folder. A write goes to a partial file beside the
 * destination, is flushed, and is then renamed without replacing anything. RacingFileSystem
 * forwards to the disk but runs a callback at one chosen step, which makes races repeatable, and
 * FaultInjectingFileSystem makes a chosen step fail. After each kind of failure the tests look at
 * the error code and at what is left on disk. Replacing a file the user chose is tested
 * separately, since there an existing destination is expected.
 */
#include "app/core/new_file_write.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <cerrno>
#include <functional>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include "app/core/errors.h"
#include "app/core/fault_injecting_file_system.h"

namespace quorvel {
namespace {

// A file that cannot be opened gives the same empty result as an empty file, so the tests compare
// against non-empty contents.
QByteArray readAll(const QString& path) {
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) return {};
    return file.readAll();
}

// Entries left in a directory, without "." and "..".
QStringList entriesOf(const QString& directory) {
    // Hidden and System widen the listing to dot files and broken links, so leftovers of those
    // kinds are counted too.
    return QDir(directory).entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot);
}

const QString kExists = QStringLiteral("Output already exists; choose a new path");

// The disk, with something another process does at one chosen moment of a write.
class RacingFileSystem final : public FileSystem {
public:
    // The three points of a write in order: before the partial file is made, once its bytes are
    // flushed, and just before it takes the destination name.
    enum class Moment { beforeCreate, afterFlush, beforeRename };
    // The callback gets the path of the step it interrupts: the partial file for beforeCreate, the
    // flushed path for afterFlush, and the destination for beforeRename.
    RacingFileSystem(Moment moment, std::function<void(const QString& path)> act) : moment_(moment), act_(std::move(act)) {}

    bool isFile(const QString& path) override { return disk_->isFile(path); }
    bool isDirectory(const QString& path) override { return disk_->isDirectory(path); }
    QByteArray readFile(const QString& path) override { return disk_->readFile(path); }
    void readFileChunks(const QString& path, const std::function<void(QByteArrayView)>& sink) override {
        disk_->readFileChunks(path, sink);
    }
    std::vector<DirectoryEntry> listDirectory(const QString& path) override { return disk_->listDirectory(path); }
    std::int64_t lastModifiedMicrosecondsSinceEpoch(const QString& path) override {
        return disk_->lastModifiedMicrosecondsSinceEpoch(path);
    }
    std::optional<FileStatus> status(const QString& path) override { return disk_->status(path); }
    void createDirectories(const QString& path) override { disk_->createDirectories(path); }
    void writeFile(const QString& path, QByteArrayView bytes) override { disk_->writeFile(path, bytes); }
    std::unique_ptr<FileWriter> createFile(const QString& path) override {
        if (moment_ == Moment::beforeCreate) act_(path);
        return disk_->createFile(path);
    }
    void flushFile(const QString& path) override {
        // The real flush comes first, so the callback runs when the written bytes are already on
        // disk but the destination has not been claimed.
        disk_->flushFile(path);
        if (moment_ == Moment::afterFlush) act_(path);
    }
    void flushDirectory(const QString& path) override { disk_->flushDirectory(path); }
    void rename(const QString& from, const QString& to) override { disk_->rename(from, to); }
    void renameNoReplace(const QString& from, const QString& to) override {
        // Acting here, after the writer's own checks are over, leaves the rename itself as the
        // last thing that can notice the new file.
        if (moment_ == Moment::beforeRename) act_(to);
        disk_->renameNoReplace(from, to);
    }
    void removeFile(const QString& path) override { disk_->removeFile(path); }

private:
    std::shared_ptr<FileSystem> disk_ = localFileSystem();
    Moment moment_;
    std::function<void(const QString&)> act_;
};

// Returns void because ASSERT_TRUE needs to return without a value. A failed open ends this helper
// only, not the calling test. The file is closed, and its data written out, when the local QFile
// is destroyed.
void writeText(const QString& path, const QByteArray& text) {
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly)) << path.toStdString();
    file.write(text);
}

// Pins all three parts of the error: the caller's message, the path and EEXIST. An exception of
// another type passes through and fails the test.
void expectExistsFailure(const std::function<void()>& call, const QString& message, const QString& path) {
    try {
        call();
        ADD_FAILURE() << "no failure";
    } catch (const FileSystemError& e) {
        EXPECT_EQ(e.message(), message);
        EXPECT_EQ(e.path(), path);
        EXPECT_EQ(e.osError(), EEXIST);
    }
}

class NewFileWriteTest : public ::testing::Test {
protected:
    // Names resolve inside a temporary folder made afresh for each test and deleted with the
    // fixture, so tests cannot see each other's files.
    QString path(const QString& name) const { return folder_.filePath(name); }
    QTemporaryDir folder_;
};

TEST_F(NewFileWriteTest, WritesAPrivateNewFileAndMakesMissingFolders) {
    const QString destination = path(QStringLiteral("a/b/out.pdf"));
    writeNewFile(destination, "%PDF-1.7 body", kExists);
    EXPECT_EQ(readAll(destination), QByteArray("%PDF-1.7 body"));
    // Exactly one entry shows that the partial file was renamed, not copied and left behind.
    EXPECT_EQ(entriesOf(path(QStringLiteral("a/b"))), QStringList{QStringLiteral("out.pdf")});
    struct stat info {};
    ASSERT_EQ(::stat(QFile::encodeName(destination).constData(), &info), 0);
    // The file type bits are masked off, leaving read and write for the owner and nothing for
    // group or others.
    EXPECT_EQ(info.st_mode & 0777, 0600u);
}

TEST_F(NewFileWriteTest, PartialNameLiesBesideTheDestination) {
    // Fixed numbers make the format exact: the full destination path, then both values in decimal.
    // The second is the largest unsigned 32-bit number, which takes the ten digits that the
    // pattern below allows.
    EXPECT_EQ(partialFileName(QStringLiteral("/d/out.pdf"), 1700000000123456, 4294967295u),
              QStringLiteral("/d/out.pdf.partial-1700000000123456-4294967295"));
    const QRegularExpression form(QStringLiteral("^/d/out\\.pdf\\.partial-[1-9][0-9]{15,}-(0|[1-9][0-9]{0,9})$"));
    EXPECT_TRUE(form.match(partialFileName(QStringLiteral("/d/out.pdf"))).hasMatch());
    // Two calls in quick succession for one destination must differ, or parallel writes would
    // compete for the same partial file.
    EXPECT_NE(partialFileName(QStringLiteral("/d/out.pdf")), partialFileName(QStringLiteral("/d/out.pdf")));
}

TEST_F(NewFileWriteTest, RefusesAnyEntryAtTheDestinationWithoutFollowingLinks) {
    const QString file = path(QStringLiteral("file.pdf"));
    const QString directory = path(QStringLiteral("directory"));
    const QString dangling = path(QStringLiteral("dangling.pdf"));
    const QString linked = path(QStringLiteral("linked.pdf"));
    writeText(file, "theirs");
    ASSERT_TRUE(QDir().mkdir(directory));
    // This link points at nothing. An existence check that follows links would call the path free,
    // so the entry itself has to be examined.
    ASSERT_TRUE(QFile::link(path(QStringLiteral("missing-target")), dangling));
    ASSERT_TRUE(QFile::link(file, linked));
    for (const QString& taken : {file, directory, dangling, linked}) {
        SCOPED_TRACE(taken.toStdString());
        EXPECT_TRUE(entryExistsAt(taken));
        // The early check and the full write must refuse in the same way, so a caller can test the
        // path before doing costly work and handle one kind of error.
        expectExistsFailure([&] { ensureNoEntryAt(taken, kExists); }, kExists, taken);
        expectExistsFailure([&] { writeNewFile(taken, "ours", kExists); }, kExists, taken);
    }
    EXPECT_EQ(readAll(file), QByteArray("theirs"));
    // Writing through the dangling link would have created its target, so the target's absence
    // shows that the link was not followed.
    EXPECT_FALSE(QFileInfo::exists(path(QStringLiteral("missing-target"))));
    EXPECT_TRUE(QFileInfo(dangling).isSymLink());
    // The four entries made above; a forgotten partial file would be a fifth.
    EXPECT_EQ(entriesOf(folder_.path()).size(), 4);
    EXPECT_FALSE(entryExistsAt(path(QStringLiteral("absent.pdf"))));
    // A path below a plain file cannot exist, and this counts as absent instead of raising an
    // error.
    EXPECT_FALSE(entryExistsAt(file + QStringLiteral("/below-a-file.pdf")));
}

// Another process creates the destination during the write: the file it made
// survives untouched, the write fails as "already exists" and leaves nothing behind,
// both when the file appears before the last check and when it appears between that
// check and the rename; for bytes and for a copy of a file alike.
TEST_F(NewFileWriteTest, AFileThatAppearsDuringTheWriteSurvivesUntouched) {
    const QString source = path(QStringLiteral("source.pdf"));
    writeText(source, "ours");
    using Writer = std::function<void(const QString& destination, FileSystem& disk)>;
    const std::pair<const char*, Writer> writers[] = {
        {"bytes", [](const QString& destination, FileSystem& disk) { writeNewFile(destination, "ours", kExists, disk); }},
        {"copy", [&](const QString& destination, FileSystem& disk) { copyAsNewFile(source, destination, kExists, disk); }},
    };
    // Grows by one name per race. Two writers at two moments give four files plus the source, and
    // a stray partial file would break the comparison at the end.
    QStringList expected{QStringLiteral("source.pdf")};
    for (const auto& [what, write] : writers) {
        for (auto moment : {RacingFileSystem::Moment::afterFlush, RacingFileSystem::Moment::beforeRename}) {
            const QString name = QStringLiteral("race-%1-%2.pdf").arg(QLatin1String(what)).arg(static_cast<int>(moment));
            const QString destination = path(name);
            // The callback's path is ignored because after a flush it is not the destination,
            // which is where the rival file must appear.
            RacingFileSystem racing(moment, [&](const QString&) { writeText(destination, "theirs"); });
            // The init-capture gives the structured binding an ordinary name, since capturing such
            // a binding directly is not accepted by every compiler.
            expectExistsFailure([&, &write = write] { write(destination, racing); }, kExists, destination);
            EXPECT_EQ(readAll(destination), QByteArray("theirs")) << name.toStdString();
            expected << name;
        }
    }
    QStringList left = entriesOf(folder_.path());
    // Both lists are sorted so that the comparison depends on the names and not on listing order.
    left.sort();
    expected.sort();
    EXPECT_EQ(left, expected);
}

// A copy streams the source (larger than one read) into a private new file; a
// source that cannot be read fails the copy and leaves nothing behind.
TEST_F(NewFileWriteTest, CopiesAFileAndAnUnreadableSourceLeavesNothing) {
    const QString source = path(QStringLiteral("big.pdf"));
    QByteArray contents;
    // Counting numbers up to 3 MiB keep the contents from repeating, so a chunk that is lost,
    // doubled or out of order changes the result.
    for (int i = 0; contents.size() < (3 << 20); ++i) contents += QByteArray::number(i) + ' ';
    writeText(source, contents);
    const QString copy = path(QStringLiteral("out/copy.pdf"));
    copyAsNewFile(source, copy, kExists);
    EXPECT_EQ(readAll(copy), contents);
    struct stat info {};
    ASSERT_EQ(::stat(QFile::encodeName(copy).constData(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0600u);

    const QString missing = path(QStringLiteral("missing.pdf"));
    try {
        copyAsNewFile(missing, path(QStringLiteral("out/other.pdf")), kExists);
        ADD_FAILURE() << "no failure";
    } catch (const FileSystemError& e) {
        EXPECT_EQ(e.osError(), ENOENT);
    }
    // The folder holds just the earlier copy: neither other.pdf nor a partial file of the failed
    // attempt remains.
    EXPECT_EQ(entriesOf(path(QStringLiteral("out"))), QStringList{QStringLiteral("copy.pdf")});
}

// The partial name was taken by someone else: the write fails and their file stays.
TEST_F(NewFileWriteTest, AChosenFileKeepsItsModeAndALinkKeepsPointingAtTheNewCopy) {
    const QString source = path(QStringLiteral("source.pdf"));
    writeText(source, "nuevo");
    // A plain file shared with the group keeps that mode.
    const QString shared = path(QStringLiteral("shared.pdf"));
    writeText(shared, "viejo");
    // Set explicitly because the mode of a new file depends on the umask. 0640 also differs from
    // the private 0600 of a new file, so a lost mode shows up.
    ASSERT_EQ(::chmod(QFile::encodeName(shared).constData(), 0640), 0);
    copyReplacingChosenFile(source, shared);
    EXPECT_EQ(readAll(shared), "nuevo");
    struct stat info {};
    ASSERT_EQ(::stat(QFile::encodeName(shared).constData(), &info), 0);
    // The wider mask also covers the set-id and sticky bits, which must stay clear.
    EXPECT_EQ(info.st_mode & 07777, 0640u);

    // A link: the file it names gets the copy, and the link stays.
    QDir(folder_.path()).mkdir(QStringLiteral("real"));
    const QString named = path(QStringLiteral("real/named.pdf"));
    writeText(named, "viejo");
    const QString link = path(QStringLiteral("link.pdf"));
    ASSERT_TRUE(QFile::link(named, link));
    copyReplacingChosenFile(source, link);
    // Renaming over the link's own path would have turned it into a plain file and left the named
    // file with its old text.
    EXPECT_TRUE(QFileInfo(link).isSymLink());
    EXPECT_EQ(readAll(named), "nuevo");
    EXPECT_EQ(entriesOf(folder_.path()).filter(QStringLiteral("partial")), QStringList());

    // A loop of links names no file: nothing is written.
    const QString a = path(QStringLiteral("a.pdf")), b = path(QStringLiteral("b.pdf"));
    // Each link names the other, so resolving either one goes round without reaching a file.
    ASSERT_TRUE(QFile::link(b, a));
    ASSERT_TRUE(QFile::link(a, b));
    EXPECT_THROW(copyReplacingChosenFile(source, a), FileSystemError);
    EXPECT_TRUE(QFileInfo(a).isSymLink());
}

TEST_F(NewFileWriteTest, NeverRemovesAPartialFileItDidNotCreate) {
    const QString destination = path(QStringLiteral("out.pdf"));
    QString squatted;
    // The partial name is not known in advance, so the callback records it and creates the file at
    // that very path just before the writer tries to.
    RacingFileSystem racing(RacingFileSystem::Moment::beforeCreate, [&](const QString& partial) {
        squatted = partial;
        writeText(partial, "theirs");
    });
    try {
        writeNewFile(destination, "ours", kExists, racing);
        ADD_FAILURE() << "no failure";
    } catch (const FileSystemError& e) {
        // Creation must be exclusive: opening the existing file would have truncated or
        // overwritten the other process's data.
        EXPECT_EQ(e.osError(), EEXIST);
    }
    // Clean-up after the failure may delete a partial file only if this write created it.
    EXPECT_EQ(readAll(squatted), QByteArray("theirs"));
    EXPECT_FALSE(QFileInfo::exists(destination));
}

TEST_F(NewFileWriteTest, AFailedStepRemovesThePartialFileAndRaisesItsError) {
    const QString destination = path(QStringLiteral("out.pdf"));
    FaultInjectingFileSystem failing(localFileSystem());
    // The first flush fails as if the disk were full, at a point where the partial file already
    // exists and has to be removed.
    failing.failNth(FaultInjectingFileSystem::Step::flushFile, 1, ENOSPC);
    try {
        writeNewFile(destination, "ours", kExists, failing);
        ADD_FAILURE() << "no failure";
    } catch (const FileSystemError& e) {
        EXPECT_EQ(e.osError(), ENOSPC);
    }
    EXPECT_TRUE(entriesOf(folder_.path()).isEmpty());

    // When the partial file cannot be removed either, that failure is the one raised.
    FaultInjectingFileSystem stuck(localFileSystem());
    stuck.failNth(FaultInjectingFileSystem::Step::rename, 1, EIO);
    // Two failures in a row: the rename fails with EIO, then the clean-up it triggers fails with
    // EACCES, which replaces the first error.
    stuck.failNth(FaultInjectingFileSystem::Step::removeFile, 1, EACCES);
    try {
        writeNewFile(destination, "ours", kExists, stuck);
        ADD_FAILURE() << "no failure";
    } catch (const FileSystemError& e) {
        EXPECT_EQ(e.osError(), EACCES);
    }
    // Even with clean-up blocked, nothing may appear under the destination name.
    EXPECT_FALSE(QFileInfo::exists(destination));
}

}  // namespace
}  // namespace quorvel
