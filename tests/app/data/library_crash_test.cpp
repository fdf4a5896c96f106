// Crash consistency of the library: every operation that writes the library is run
// through the fault-injecting file system, the power is cut after each of its steps
// in turn, and a load afterwards must give either the library before the operation
// or the library after it, never a lost document file or an unreadable index.

#include <QTemporaryDir>
#include <gtest/gtest.h>

#include "app/core/errors.h"
#include "app/core/fault_injecting_file_system.h"
#include "app/data/document_repository.h"
#include "app/data/library_index_commit.h"
#include "tests/app/data/library_fixture.h"
#include "tests/app/test_support.h"

namespace quorvel {
namespace {

using testing::documentFor;
using testing::LibraryDisk;
using CrashLoss = FaultInjectingFileSystem::CrashLoss;

// The id is the hash of the bytes made from the label, so writing the document file for the same
// label produces the file this entry refers to.
const LibraryDocument kUno = documentFor(QStringLiteral("uno"), QStringLiteral("Uno.pdf"), 1);
const LibraryDocument kDos = documentFor(QStringLiteral("dos"), QStringLiteral("Dos.pdf"), 2);
const LibraryDocument kTres = documentFor(QStringLiteral("tres"), QStringLiteral("Tres.pdf"), 3);
// Folder ids are 32 digits long here, document ids 64.
const LibraryFolder kWork(testing::fakeId('c', 32), QStringLiteral("Trabajo"));
// An independent copy of "uno": its own random id, the same content.
const LibraryDocument kUnoCopy(testing::fakeId('9'), kUno.id(), QStringLiteral("Uno (copia).pdf"), testing::at(4),
                               testing::at(4), false, std::nullopt, true);

// The commit works with two siblings of this file: library.json.next, which receives the new
// index, and library.json.bak, which keeps the previous one.
const QString kIndex = QStringLiteral("library.json");

QCoro::Task<void> noValidation(QString) { co_return; }

// What a load makes of a library folder: the comparable part of the library.
struct LibraryState {
    QList<LibraryDocument> documents;  // by id
    // Compared in the order the repository returns them, unlike the documents, which are sorted.
    QList<LibraryFolder> folders;
    bool operator==(const LibraryState&) const = default;
};

// Used for failure messages only. It leaves out ids, times and favorites, so two states can print
// alike and still compare unequal.
std::ostream& operator<<(std::ostream& os, const LibraryState& state) {
    os << "{";
    for (const auto& document : state.documents) {
        os << document.name().toStdString() << (document.folderId() ? " (in folder)" : "") << "; ";
    }
    return os << state.folders.size() << " folders}";
}

// Loads through the default file system, so no fault is injected. A load may repair the folder, so
// calling this can change what is on disk. Sorting by id keeps the comparison independent of the
// order of documents().
LibraryState loadState(const QString& root) {
    DocumentRepository repository(root, noValidation);
    testing::runTask(repository.load());
    LibraryState state{repository.documents(), repository.folders()};
    std::sort(state.documents.begin(), state.documents.end(),
              [](const LibraryDocument& a, const LibraryDocument& b) { return a.id() < b.id(); });
    return state;
}

struct CrashOperation {
    // Becomes the first half of the test name, so only letters and digits will do.
    const char* name;
    // Builds the starting folder. It runs again for every crash point and must give the same
    // folder each time.
    std::function<void(LibraryDisk&)> prepare;
    // Has to do its writing through fs, as other writes would be neither counted as steps nor cut
    // off by the crash. It is called many times, so it must not use up what it captured.
    std::function<void(const QString& root, std::shared_ptr<FileSystem> fs)> run;
};

// A commit of the index with these lists, as every library operation ends.
std::function<void(const QString&, std::shared_ptr<FileSystem>)> commit(QList<LibraryDocument> documents,
                                                                        QList<LibraryFolder> folders = {}) {
    // The lists are captured by value, since the lambda is kept in a table and called long after
    // commit() has returned.
    return [documents, folders](const QString& root, std::shared_ptr<FileSystem> fs) {
        testing::runTask(
            commitLibraryIndex(std::move(fs), LibraryPaths(root), library_index::serialize(documents, folders), {}));
    };
}

// Has the signature of CrashOperation::run, so a plain load can stand in the table as an operation
// that writes.
void load(const QString& root, std::shared_ptr<FileSystem> fs) {
    DocumentRepository::Options options;
    options.fileSystem = std::move(fs);
    DocumentRepository repository(root, noValidation, options);
    testing::runTask(repository.load());
}

void files(LibraryDisk& d, std::initializer_list<const char*> labels) {
    for (const char* label : labels) d.writeDocumentFile(QString::fromLatin1(label));
}

// Ten starting points, each run with all three kinds of loss, which gives thirty tests. The first
// six commit an index, the last four load a folder that needs rewriting or repair.
const CrashOperation kOperations[] = {
    {"CommitAddingADocument",
     [](LibraryDisk& d) {
         d.writeIndex(kIndex, {kUno});
         files(d, {"uno", "dos"});  // the new document's file is in place before its commit
     },
     commit({kUno, kDos})},
    {"CommitOverAnIndexWithABackup",
     [](LibraryDisk& d) {
         // With a backup already there, the commit has to replace it before the current index can
         // become the new one.
         d.writeIndex(QStringLiteral("library.json.bak"), {kUno});
         d.writeIndex(kIndex, {kUno, kDos});
         files(d, {"uno", "dos"});
     },
     commit({kUno, kDos.copyWith({.name = QStringLiteral("Renombrado.pdf"), .lastOpenedAt = {}, .isFavorite = {}})})},
    {"CommitOverALeftoverNextFile",
     [](LibraryDisk& d) {
         d.writeIndex(kIndex, {kUno});
         // Cut off in the middle of the list, like a write that was interrupted. It must neither
         // be taken for an index nor hinder the next commit.
         d.write(QStringLiteral("library.json.next"), "{\"version\":3,\"documents\":[");
         files(d, {"uno"});
     },
     commit({kUno.withFolderId(kWork.id())}, {kWork})},
    {"CommitOfTheFirstIndependentCopy",
     [](LibraryDisk& d) {
         d.writeIndex(kIndex, {kUno, kDos});
         files(d, {"uno", "dos"});
         // The copy shares its content with uno but has an id of its own, so its file is written
         // by hand: writeDocumentFile would name it after the hash.
         d.write(QStringLiteral("documents/") + kUnoCopy.id() + QStringLiteral(".pdf"),
                 testing::documentBytes(QStringLiteral("uno")));
     },
     commit({kUno, kDos, kUnoCopy})},
    {"CommitRemovingADocumentAndAFolder",
     [](LibraryDisk& d) {
         d.writeIndex(kIndex, {kUno, kDos.withFolderId(kWork.id())}, {kWork});
         files(d, {"uno", "dos"});
     },
     commit({kUno})},
    {"FirstCommitOfANewLibrary", [](LibraryDisk& d) { files(d, {"uno"}); },
     commit({kUno.copyWith({.name = QStringLiteral("Contrato.pdf"), .lastOpenedAt = {}, .isFavorite = {}})})},
    {"LoadRewritingAVersion2Index",
     [](LibraryDisk& d) {
         QByteArray text = library_index::serialize({kUno.withFolderId(kWork.id()), kDos}, {kWork});
         // Relies on serialize() writing exactly this text. With other spacing nothing would be
         // replaced, and the load would meet a current index instead of an old one.
         text.replace("\"version\":3", "\"version\":2");
         d.write(kIndex, text);
         files(d, {"uno", "dos"});
     },
     load},
    {"LoadRecoveringFromADamagedIndex",
     [](LibraryDisk& d) {
         d.write(kIndex, "{\"version\":3,\"documents\":[{\"id\":");
         d.writeIndex(QStringLiteral("library.json.bak"), {kUno, kDos});
         // The file of tres is in neither the damaged index nor the backup, so the load also meets
         // a document file that no index lists.
         files(d, {"uno", "dos", "tres"});
     },
     load},
    {"LoadFinishingAnInterruptedCommit",
     [](LibraryDisk& d) {
         // There is no library.json: this is the folder between the two renames of a commit, with
         // the old index already moved to the backup and the new one still waiting as the next
         // file.
         d.writeIndex(QStringLiteral("library.json.bak"), {kUno});
         d.writeIndex(QStringLiteral("library.json.next"), {kUno, kDos});
         files(d, {"uno", "dos"});
     },
     load},
    {"LoadRestoringParkedFilesAndDroppingAMissingOne",
     [](LibraryDisk& d) {
         d.writeIndex(kIndex, {kUno, kDos, kTres});
         // The file of uno exists only under its parked name, dos has both a regular and a parked
         // file, and tres has none at all.
         d.writeDocumentFile(QStringLiteral("uno"), QStringLiteral(".delete-") + kUno.id() + QStringLiteral(".pdf"));
         d.writeDocumentFile(QStringLiteral("dos"));
         d.writeDocumentFile(QStringLiteral("dos"), QStringLiteral(".delete-") + kDos.id() + QStringLiteral(".pdf"));
     },
     load},
};

// Gives the second half of the test names. There is no default case, so a compiler can warn when a
// new kind of loss is not handled.
std::string lossName(CrashLoss loss) {
    switch (loss) {
        case CrashLoss::nothing: return "LosingNothing";
        case CrashLoss::unflushedData: return "LosingUnflushedData";
        case CrashLoss::unflushedDataAndEntries: return "LosingUnflushedDataAndEntries";
    }
    return "?";
}

class CrashConsistency : public ::testing::TestWithParam<std::tuple<CrashOperation, CrashLoss>> {
protected:
    // A fresh copy of the operation's starting folder.
    std::unique_ptr<QTemporaryDir> prepared() const {
        auto dir = std::make_unique<QTemporaryDir>();
        LibraryDisk disk(dir->path());
        std::get<0>(GetParam()).prepare(disk);
        return dir;
    }
};

// Two undisturbed runs first give the only two acceptable outcomes and the list of steps. The
// operation is then repeated in a fresh folder once per step, with the crash one step later each
// time.
TEST_P(CrashConsistency, LoadAfterACrashAtEveryStepGivesTheOldOrTheNewLibrary) {
    const auto& [operation, loss] = GetParam();

    const auto before = prepared();
    const LibraryState oldState = loadState(before->path());

    // A second folder is needed because loading the first one may already have repaired it.
    const auto after = prepared();
    auto recorder = std::make_shared<FaultInjectingFileSystem>(localFileSystem());
    operation.run(after->path(), recorder);
    const QStringList steps = recorder->steps();
    const LibraryState newState = loadState(after->path());
    // Without any recorded step the loop below would not run and the test would pass having
    // checked nothing.
    ASSERT_FALSE(steps.isEmpty());

    // Steps are counted from 1 while the list starts at 0, hence steps[k - 1]. The last round
    // crashes after everything has been written and still has to throw.
    for (int k = 1; k <= steps.size(); ++k) {
        SCOPED_TRACE("crash after step " + std::to_string(k) + ": " + steps[k - 1].toStdString());
        const auto dir = prepared();
        auto fs = std::make_shared<FaultInjectingFileSystem>(localFileSystem());
        fs->crashAfterStep(k, loss);
        EXPECT_THROW(operation.run(dir->path(), fs), SimulatedCrash);

        LibraryState recovered;
        ASSERT_NO_THROW(recovered = loadState(dir->path()));
        EXPECT_TRUE(recovered == oldState || recovered == newState)
            << "recovered " << recovered << "\nold " << oldState << "\nnew " << newState;

        // The recovery leaves a readable index (or none, for a library that never had one)
        // and nothing more to repair.
        LibraryDisk disk(dir->path());
        if (disk.exists(kIndex)) {
            EXPECT_NO_THROW(library_index::parse(disk.read(kIndex)));
        }
        // loadState() above has already done the repair, so a second load must find nothing to
        // report.
        DocumentRepository again(dir->path(), noValidation);
        testing::runTask(again.load());
        EXPECT_EQ(again.recoveryNotice(), std::nullopt);
    }
}

INSTANTIATE_TEST_SUITE_P(
    StepsByOperation, CrashConsistency,
    ::testing::Combine(::testing::ValuesIn(kOperations),
                       ::testing::Values(CrashLoss::nothing, CrashLoss::unflushedData,
                                         CrashLoss::unflushedDataAndEntries)),
    [](const ::testing::TestParamInfo<std::tuple<CrashOperation, CrashLoss>>& info) {
        // Joins both halves, for example CommitAddingADocumentLosingNothing.
        return std::string(std::get<0>(info.param).name) + lossName(std::get<1>(info.param));
    });

// A load that takes the backup copy rewrites the index from it, and that index looks
// healthy. Whatever step of the load a crash follows, every later load still knows
// that the library's values came from the backup, until they are settled.
class BackupLoadMark : public ::testing::TestWithParam<CrashLoss> {};

TEST_P(BackupLoadMark, OutlivesACrashAtEveryStepOfTheLoadUntilForgotten) {
    const auto prepare = [](const QString& root) {
        LibraryDisk d(root);
        // A truncated index beside a good backup, which forces the load to take the backup.
        d.write(kIndex, "{\"version\":3,\"documents\":[{\"id\":");
        d.writeIndex(QStringLiteral("library.json.bak"), {kUno, kDos});
        files(d, {"uno", "dos"});
    };
    QTemporaryDir recorded;
    prepare(recorded.path());
    auto recorder = std::make_shared<FaultInjectingFileSystem>(localFileSystem());
    load(recorded.path(), recorder);
    const QStringList steps = recorder->steps();
    ASSERT_FALSE(steps.isEmpty());

    for (int k = 1; k <= steps.size(); ++k) {
        SCOPED_TRACE("crash after step " + std::to_string(k) + ": " + steps[k - 1].toStdString());
        QTemporaryDir dir;
        prepare(dir.path());
        auto fs = std::make_shared<FaultInjectingFileSystem>(localFileSystem());
        fs->crashAfterStep(k, GetParam());
        EXPECT_THROW(load(dir.path(), fs), SimulatedCrash);

        // The first load leaves a healthy index behind, so the second one can know about the
        // backup only from a mark kept on disk. Only then is the mark forgotten.
        for (int run = 0; run < 2; ++run) {
            DocumentRepository again(dir.path(), noValidation);
            testing::runTask(again.load());
            EXPECT_TRUE(again.loadedFromBackup()) << "load " << run;
            EXPECT_EQ(again.documents().size(), 2);
            if (run == 1) {
                testing::runTask(again.forgetLoadedFromBackup());
                EXPECT_FALSE(again.loadedFromBackup());
            }
        }
        // A new repository shows that forgetting reached the disk and not just the memory of the
        // one before.
        DocumentRepository settled(dir.path(), noValidation);
        testing::runTask(settled.load());
        EXPECT_FALSE(settled.loadedFromBackup());
        EXPECT_EQ(settled.documents().size(), 2);
    }
}

INSTANTIATE_TEST_SUITE_P(Losses, BackupLoadMark,
                         ::testing::Values(CrashLoss::nothing, CrashLoss::unflushedData,
                                           CrashLoss::unflushedDataAndEntries),
                         [](const ::testing::TestParamInfo<CrashLoss>& info) { return lossName(info.param); });

// The same protocol without a crash but with a failing step: the failure reaches the
// caller and the previous index is still (or again) in place.
struct FailureCase {
    const char* name;
    FaultInjectingFileSystem::Step step;
    // Counts the calls of that one kind of step, starting from 1. For rename, 1 moves the index to
    // the backup and 2 moves the next file to the index.
    int call;
};

class CommitFailure : public ::testing::TestWithParam<FailureCase> {};

TEST_P(CommitFailure, LeavesThePreviousIndexInPlace) {
    QTemporaryDir dir;
    LibraryDisk disk(dir.path());
    disk.writeIndex(QStringLiteral("library.json.bak"), {kUno});
    disk.writeIndex(kIndex, {kUno, kDos});
    files(disk, {"uno", "dos", "tres"});
    // Kept as raw bytes, so even an index rewritten with equal content in another form would be
    // noticed.
    const QByteArray before = disk.read(kIndex);

    auto fs = std::make_shared<FaultInjectingFileSystem>(localFileSystem());
    fs->failNth(GetParam().step, GetParam().call, EIO);
    bool committed = false;
    IndexCommitHooks hooks;
    // Must not run when the commit fails, whichever step it was.
    hooks.onCommitted = [&committed] { committed = true; };
    EXPECT_THROW(testing::runTask(commitLibraryIndex(fs, LibraryPaths(dir.path()),
                                                     library_index::serialize({kUno, kDos, kTres}, {}), hooks)),
                 FileSystemError);
    EXPECT_FALSE(committed);
    // When the second rename fails, the index has already become the backup, so the commit has to
    // move it back for this to hold.
    EXPECT_EQ(disk.read(kIndex), before);
}

INSTANTIATE_TEST_SUITE_P(Cases, CommitFailure,
                         ::testing::Values(FailureCase{"WriteOfTheNextFile", FaultInjectingFileSystem::Step::writeFile, 1},
                                           FailureCase{"FlushOfTheNextFile", FaultInjectingFileSystem::Step::flushFile, 1},
                                           FailureCase{"RemovalOfTheBackup", FaultInjectingFileSystem::Step::removeFile, 1},
                                           FailureCase{"RenameOfTheIndexToTheBackup", FaultInjectingFileSystem::Step::rename, 1},
                                           FailureCase{"RenameOfTheNextFileToTheIndex", FaultInjectingFileSystem::Step::rename, 2}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(CommitGuard, AGuardThatThrowsAbortsTheWriteAtThatPointAndKeepsTheIndex) {
    // Each round lets one more guard call pass. Round 5 needs a fifth call to fail in, so the
    // commit has to call the guard at least five times, or nothing is thrown and the test fails.
    for (int failingGuard = 1; failingGuard <= 5; ++failingGuard) {
        SCOPED_TRACE("guard " + std::to_string(failingGuard));
        QTemporaryDir dir;
        LibraryDisk disk(dir.path());
        disk.writeIndex(kIndex, {kUno});
        files(disk, {"uno", "dos"});
        const QByteArray before = disk.read(kIndex);
        // Starts anew in every round. With failingGuard at 3, calls 1 and 2 return normally and
        // call 3 throws.
        int guards = 0;
        IndexCommitHooks hooks;
        hooks.beforeCommit = [&] {
            if (++guards == failingGuard) throw StateError(QStringLiteral("cambió"));
        };
        EXPECT_THROW(testing::runTask(commitLibraryIndex(localFileSystem(), LibraryPaths(dir.path()),
                                                         library_index::serialize({kUno, kDos}, {}), hooks)),
                     StateError);
        EXPECT_EQ(disk.read(kIndex), before);
    }
}

}  // namespace
}  // namespace quorvel
