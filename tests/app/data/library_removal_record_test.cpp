// The record of removals about to be committed ("library.json.removing"): written
// before each journaled removal's commit, read back and settled by the load, left
// out of what sync is offered while the removal is committing, and never a reason
// for the library not to open.

#include <sys/stat.h>

#include <gtest/gtest.h>

#include <QDir>
#include <QFileInfo>

#include "app/data/library_removal_intents.h"
#include "tests/app/data/library_harness.h"

namespace quorvel {
namespace {

using testing::documentFor;
using testing::LibraryDisk;
using testing::LibraryHarness;
using testing::runTask;
using testing::Step;

const QString kIndex = QStringLiteral("library.json");
const QString kRecord = QStringLiteral("library.json.removing");
// The tree most cases share: Dentro lies inside Trabajo, Uno.pdf is at the top, Dos.pdf in Trabajo
// and Tres.pdf in Dentro. Taking Trabajo with its subtree thus takes both folders and two
// documents, and leaves Uno.pdf.
const LibraryFolder kWork(testing::fakeId('a', 32), QStringLiteral("Trabajo"));
const LibraryFolder kInner(testing::fakeId('b', 32), QStringLiteral("Dentro"), kWork.id());
const LibraryDocument kUno = documentFor(QStringLiteral("uno"), QStringLiteral("Uno.pdf"), 1);
const LibraryDocument kDos = documentFor(QStringLiteral("dos"), QStringLiteral("Dos.pdf"), 2, kWork.id());
const LibraryDocument kTres = documentFor(QStringLiteral("tres"), QStringLiteral("Tres.pdf"), 3, kInner.id());

// Goes through the same add and serialize the library uses, so the records written by hand follow
// its format and change with it.
QByteArray recordOf(const QStringList& documents, const QStringList& folders) {
    LibraryRemovalIntents intents;
    intents.add(documents, folders);
    return library_removal_intents::serialize(intents);
}

// Takes the list by value, so sorting never reorders the caller's.
QStringList sorted(QStringList list) {
    list.sort();
    return list;
}

// Sorted because the order the repository lists things in is not under test. An expected list of
// more than one id has to go through sorted() too.
QStringList idsOf(const QList<LibraryDocument>& documents) {
    QStringList ids;
    for (const LibraryDocument& d : documents) ids << d.id();
    return sorted(ids);
}

QStringList idsOf(const QList<LibraryFolder>& folders) {
    QStringList ids;
    for (const LibraryFolder& f : folders) ids << f.id();
    return sorted(ids);
}

// An empty result also means "at the top level", so a document that is not listed adds a test
// failure of its own instead of passing for one without a folder.
std::optional<QString> folderOf(const DocumentRepository& repository, const QString& id) {
    for (const LibraryDocument& d : repository.documents()) {
        if (d.id() == id) return d.folderId();
    }
    ADD_FAILURE() << "no document " << id.toStdString();
    return std::nullopt;
}

// ---- the load ---------------------------------------------------------------

TEST(LibraryRemovalRecordLoad, SettlesEachEntryByWhatTheLoadedIndexLists) {
    // One state of the disk, written by make, and what each of two loads in a row must give from
    // it.
    struct Case {
        const char* what;
        std::function<void(LibraryDisk&)> make;
        QStringList documents;                    // listed after the load
        QStringList folders;                      // listed after the load
        // Compared in order and unsorted, which works because no case expects more than one id of
        // a kind.
        LibraryRemovalIntents intents;            // offered to sync after the load
        std::optional<QString> dosFolder;         // where Dos.pdf is, when listed
        bool recordKept;                          // the record is still on disk
    };
    const auto intents = [](QStringList documents, QStringList folders) {
        LibraryRemovalIntents made;
        made.add(documents, folders);
        return made;
    };
    const auto writeFiles = [](LibraryDisk& d) {
        for (const char* label : {"uno", "dos", "tres"}) d.writeDocumentFile(QString::fromLatin1(label));
    };
    // The rule the cases spell out: an entry whose item the index lists is void, and one whose
    // item it lacks was committed and is kept for sync. That second conclusion needs an index that
    // can be read, or a next file with no index beside it. With a damaged index, or with none and
    // no next file, every entry is dropped.
    const std::vector<Case> cases = {
        {"entries whose items the index still lists: the commit never happened",
         [&](LibraryDisk& d) {
             // The record names Uno.pdf and Trabajo, and both are still listed here. Both entries
             // are void, so nothing is offered, nothing is removed and the record goes.
             d.writeIndex(kIndex, {kUno, kDos, kTres}, {kWork, kInner});
             writeFiles(d);
             d.write(kRecord, recordOf({kUno.id()}, {kWork.id()}));
         },
         sorted({kUno.id(), kDos.id(), kTres.id()}), sorted({kWork.id(), kInner.id()}), {}, kWork.id(), false},
        {"entries whose items the index no longer lists: committed, kept for sync",
         [&](LibraryDisk& d) {
             // Uno.pdf and Dentro are in the record and not in this index, so both removals took
             // effect and must still reach sync after a restart.
             d.writeIndex(kIndex, {kDos}, {kWork});
             d.writeDocumentFile(QStringLiteral("dos"));
             d.write(kRecord, recordOf({kUno.id()}, {kInner.id()}));
         },
         {kDos.id()}, {kWork.id()}, intents({kUno.id()}, {kInner.id()}), kWork.id(), true},
        {"one entry committed, one void",
         [&](LibraryDisk& d) {
             // The entries are settled one by one: Dos.pdf is listed and its entry is dropped,
             // Uno.pdf is not and its entry stays. The record on disk has to be rewritten with
             // Uno.pdf alone, which the check after the two loads reads back.
             d.writeIndex(kIndex, {kDos}, {kWork});
             d.writeDocumentFile(QStringLiteral("dos"));
             d.write(kRecord, recordOf({kUno.id(), kDos.id()}, {}));
         },
         {kDos.id()}, {kWork.id()}, intents({kUno.id()}, {}), kWork.id(), true},
        {"an entry whose document the index lists but whose file is gone: void, the loss is no removal",
         [&](LibraryDisk& d) {
             // No file is written for Uno.pdf, so the load leaves it out of the documents. Its
             // entry must be judged by what the index lists, not by the documents left after that,
             // or a lost file would be offered to sync as a removal.
             d.writeIndex(kIndex, {kUno, kDos}, {kWork});
             d.writeDocumentFile(QStringLiteral("dos"));
             d.write(kRecord, recordOf({kUno.id()}, {}));
         },
         {kDos.id()}, {kWork.id()}, {}, kWork.id(), false},
        // Nothing tells whether the newest index committed a removal or a refused one left
        // its entry: every entry goes, and what the backup lists stays (a parked file of a
        // listed document comes back), for the account to settle.
        {"damaged index, the backup lists what the record names: kept, the record dropped",
         [&](LibraryDisk& d) {
             // The JSON stops inside the documents array, so it cannot be parsed and the load has
             // to turn to the backup.
             d.write(kIndex, "{\"version\":3,\"documents\":[");
             d.writeIndex(QStringLiteral("library.json.bak"), {kUno, kDos, kTres}, {kWork, kInner});
             // Uno.pdf exists only under its parked name. As the backup lists it, the load has to
             // give it back its own name, which the loop below checks along with the parked name
             // being gone.
             d.writeDocumentFile(QStringLiteral("uno"), QStringLiteral(".delete-") + kUno.id() + QStringLiteral(".pdf"));
             d.writeDocumentFile(QStringLiteral("dos"));
             d.writeDocumentFile(QStringLiteral("tres"));
             d.write(kRecord, recordOf({kUno.id()}, {kWork.id()}));
         },
         sorted({kUno.id(), kDos.id(), kTres.id()}), sorted({kWork.id(), kInner.id()}), {}, kWork.id(), false},
        {"damaged index, the backup lacks what the record names: dropped all the same",
         [&](LibraryDisk& d) {
             // The listing and the record are those of the committed case above, but they come
             // from a backup beside a damaged index. An item absent from the backup proves no
             // removal, so nothing is offered.
             d.write(kIndex, "{\"version\":3,\"documents\":[");
             d.writeIndex(QStringLiteral("library.json.bak"), {kDos}, {kWork});
             d.writeDocumentFile(QStringLiteral("dos"));
             d.write(kRecord, recordOf({kUno.id()}, {kInner.id()}));
         },
         {kDos.id()}, {kWork.id()}, {}, kWork.id(), false},
        {"no index, a next file without what the record names: a commit stopped between its renames",
         [&](LibraryDisk& d) {
             // There is no library.json, so the next file is what the load reads, and here it
             // counts as the committed index: what it lacks was removed and is offered.
             d.writeIndex(QStringLiteral("library.json.next"), {kDos}, {kWork});
             d.writeDocumentFile(QStringLiteral("dos"));
             d.write(kRecord, recordOf({kUno.id()}, {kInner.id()}));
         },
         {kDos.id()}, {kWork.id()}, intents({kUno.id()}, {kInner.id()}), kWork.id(), true},
        {"damaged index, a next file a refused commit left without what the record names: dropped",
         [&](LibraryDisk& d) {
             // The same next file as in the case before, but with a damaged index still at its
             // name. Its listing is used, since Trabajo is there after the load, yet what it lacks
             // no longer counts as removed.
             d.write(kIndex, "{\"version\":3,\"documents\":[");
             d.writeIndex(QStringLiteral("library.json.next"), {kDos}, {kWork});
             d.writeDocumentFile(QStringLiteral("dos"));
             d.write(kRecord, recordOf({kUno.id()}, {kInner.id()}));
         },
         {kDos.id()}, {kWork.id()}, {}, kWork.id(), false},
        {"no index at all: nothing tells whether a removal was committed",
         [&](LibraryDisk& d) {
             // Only the file of Dos.pdf is left. The load lists it again from the file, at the top
             // level, because nothing on disk says which folder it was in.
             d.writeDocumentFile(QStringLiteral("dos"));
             d.write(kRecord, recordOf({kUno.id()}, {kWork.id()}));
         },
         {kDos.id()}, {}, {}, std::nullopt, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        QTemporaryDir dir;
        LibraryDisk disk(dir.path());
        c.make(disk);
        // The second load starts from what the first one left. It must come to the same result, so
        // settling neither drops an entry that was kept nor brings back one that was dropped.
        for (int run = 0; run < 2; ++run) {
            SCOPED_TRACE(run == 0 ? "first load" : "second load");
            DocumentRepository repository(dir.path(), [](QString) -> QCoro::Task<void> { co_return; });
            ASSERT_NO_THROW(runTask(repository.load()));
            EXPECT_EQ(idsOf(repository.documents()), c.documents);
            EXPECT_EQ(idsOf(repository.folders()), c.folders);
            const LibraryRemovalIntents offered = repository.removalIntents();
            EXPECT_EQ(offered.documents, c.intents.documents);
            EXPECT_EQ(offered.folders, c.intents.folders);
            if (c.documents.contains(kDos.id())) EXPECT_EQ(folderOf(repository, kDos.id()), c.dosFolder);
            EXPECT_EQ(disk.exists(kRecord), c.recordKept);
            // No parked file is left: put back when its document is listed, else deleted.
            for (const LibraryDocument& removed : {kUno, kTres}) {
                EXPECT_FALSE(disk.exists(QStringLiteral("documents/.delete-") + removed.id() + QStringLiteral(".pdf")));
            }
            // The file is there exactly when the document is listed: put back or left alone in the
            // cases that list Uno.pdf, absent in the others.
            EXPECT_EQ(disk.exists(QStringLiteral("documents/") + kUno.id() + QStringLiteral(".pdf")),
                      c.documents.contains(kUno.id()));
        }
        // Read after both loads, so this checks what was stored and not just what the repository
        // holds in memory: a void entry must be gone from the file as well.
        if (c.recordKept) {
            const std::optional<LibraryRemovalIntents> stored = library_removal_intents::parse(disk.read(kRecord));
            ASSERT_TRUE(stored);
            EXPECT_EQ(stored->documents, c.intents.documents);
            EXPECT_EQ(stored->folders, c.intents.folders);
        }
    }
}

// Whatever is at the record's name and is not a valid record is renamed away with a .corrupt-
// suffix. None of its content is offered to sync, and the load goes on.
TEST(LibraryRemovalRecordLoad, AnythingElseAtTheRecordsNameIsSetAsideAndTheLibraryOpens) {
    struct Kind {
        const char* what;
        std::function<void(LibraryDisk&)> make;
    };
    const QString elsewhere = QStringLiteral("elsewhere");
    const QByteArray valid = recordOf({kUno.id()}, {});
    // Each kind is wrong in one way. Opening a FIFO to read blocks until something writes to it,
    // so the load would hang if it opened one blindly. The huge record is valid JSON, as leading
    // spaces are allowed, and only its size can refuse it. An ASSERT in these lambdas leaves the
    // lambda, not the test.
    const std::vector<Kind> kinds = {
        {"FIFO", [&](LibraryDisk& d) { ASSERT_EQ(::mkfifo(d.path(kRecord).toLocal8Bit().constData(), 0600), 0); }},
        {"directory", [&](LibraryDisk& d) { ASSERT_TRUE(QDir().mkpath(d.path(kRecord))); }},
        {"symlink to a record",
         [&](LibraryDisk& d) {
             // The target is a valid record that names Uno.pdf, so a load that followed the link
             // would offer that removal and be caught.
             d.write(elsewhere, valid);
             ASSERT_TRUE(QFile::link(d.path(elsewhere), d.path(kRecord)));
         }},
        {"dangling symlink", [&](LibraryDisk& d) { ASSERT_TRUE(QFile::link(d.path(QStringLiteral("nowhere")), d.path(kRecord))); }},
        {"huge", [&](LibraryDisk& d) { d.write(kRecord, QByteArray(9 * 1024 * 1024, ' ') + valid); }},
        {"truncated", [&](LibraryDisk& d) { d.write(kRecord, valid.left(valid.size() / 2)); }},
        {"not JSON", [&](LibraryDisk& d) { d.write(kRecord, "\xff\xfe garbage"); }},
        {"another version", [&](LibraryDisk& d) { d.write(kRecord, QByteArray(valid).replace("\"version\":1", "\"version\":9")); }},
        {"an id that is not one", [&](LibraryDisk& d) { d.write(kRecord, "{\"version\":1,\"documents\":[\"../x\"],\"folders\":[]}"); }},
    };
    for (const Kind& kind : kinds) {
        SCOPED_TRACE(kind.what);
        QTemporaryDir dir;
        LibraryDisk disk(dir.path());
        // Uno was removed: a record followed or taken would offer it.
        disk.writeIndex(kIndex, {kDos}, {kWork});
        disk.writeDocumentFile(QStringLiteral("dos"));
        kind.make(disk);
        // Read before the loads and compared after them. It matters for the symlink to a record,
        // whose target must be neither changed nor moved when the link is set aside.
        const QByteArray linked = disk.read(elsewhere);
        for (int run = 0; run < 2; ++run) {
            DocumentRepository repository(dir.path(), [](QString) -> QCoro::Task<void> { co_return; });
            ASSERT_NO_THROW(runTask(repository.load())) << "load " << run;
            EXPECT_EQ(idsOf(repository.documents()), QStringList{kDos.id()});
            EXPECT_TRUE(repository.removalIntents().isEmpty());
        }
        // Qt's exists() follows links and is false for a dangling one, so isSymLink() is asked as
        // well. Otherwise a dangling link still in place would look like a free name.
        const QFileInfo now(disk.path(kRecord));
        EXPECT_FALSE(now.exists() || now.isSymLink()) << "still at the record's name";
        // Without QDir::System the listing leaves out FIFOs and broken links, and two of the kinds
        // would seem to have vanished.
        const QStringList entries =
            QDir(dir.path()).entryList(QDir::AllEntries | QDir::System | QDir::Hidden | QDir::NoDotAndDotDot);
        // Exactly one after two loads: the first sets the thing aside and the second finds nothing
        // at the name, so copies do not pile up with every start.
        EXPECT_EQ(entries.filter(kRecord + QStringLiteral(".corrupt-")).size(), 1)
            << "not set aside: " << entries.join(QStringLiteral(" ")).toStdString();
        EXPECT_EQ(disk.read(elsewhere), linked) << "followed the link";
    }
}

TEST(LibraryRemovalRecordLoad, AFullDiskLeavesTheRecordAsItIsAndTheLibraryOpens) {
    struct Case {
        const char* what;
        std::function<void(LibraryDisk&)> make;
    };
    // The two ways the load has to change the disk on account of the record: dropping entries that
    // turn out void, and moving away something that is not a file.
    const std::vector<Case> cases = {
        {"void entries to drop",
         [](LibraryDisk& d) { d.write(kRecord, recordOf({kUno.id()}, {kWork.id()})); }},
        {"a folder to set aside", [](LibraryDisk& d) { ASSERT_TRUE(QDir().mkpath(d.path(kRecord))); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        LibraryHarness h;
        // Lists both items the first case's record names, so its entries are void and the load
        // tries to drop them.
        h.disk.writeIndex(kIndex, {kUno}, {kWork});
        h.disk.writeDocumentFile(QStringLiteral("uno"));
        c.make(h.disk);
        // The load's first write, rename and removal fail: the record's.
        for (const Step step : {Step::writeFile, Step::rename, Step::removeFile}) h.fs->failNth(step, 1, ENOSPC);
        ASSERT_NO_THROW(h.open());
        EXPECT_TRUE(h.disk.exists(kRecord));
        EXPECT_EQ(h.repository->documents().size(), 1);
        EXPECT_EQ(h.repository->folders().size(), 1);
        // The void entries are still on disk but must not be offered: what sync gets depends on
        // how the entries were settled, not on whether the file could be updated.
        EXPECT_TRUE(h.repository->removalIntents().isEmpty());
    }
}

// ---- removals -----------------------------------------------------------------

// The steps of the removal, record first: renamed into place before the index.
qsizetype stepOf(const QStringList& steps, const QString& step) {
    // Gives -1 for a step never taken, which would compare as earlier than any other. Check for
    // that before comparing two positions.
    return steps.indexOf(step);
}

TEST(LibraryRemovalRecord, EachJournaledRemovalIsRecordedBeforeItsCommitAndOfferedOnceCommitted) {
    // The three calls that record a removal. They share the order of steps and differ in what they
    // take: one document, one folder without its contents, or a folder with its whole subtree.
    enum class Op { remove, deleteFolder, transfer };
    struct Case {
        const char* what;
        Op op;
        QStringList documents;
        QStringList folders;
    };
    const std::vector<Case> cases = {
        {"document removed", Op::remove, {kUno.id()}, {}},
        {"folder deleted: only the folder goes", Op::deleteFolder, {}, {kWork.id()}},
        {"folder moved into the Vault: its subtree goes", Op::transfer, {kDos.id(), kTres.id()},
         {kWork.id(), kInner.id()}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        LibraryHarness h;
        h.disk.writeIndex(kIndex, {kUno, kDos, kTres}, {kWork, kInner});
        for (const char* label : {"uno", "dos", "tres"}) h.disk.writeDocumentFile(QString::fromLatin1(label));
        h.open();
        // The load takes steps of its own. Skipping as many as there were before the removal
        // leaves only the removal's, so a rename made by the load is not taken for one of them.
        const QStringList before = h.fs->steps();
        LibraryRemovalIntents during;
        switch (c.op) {
            case Op::remove: {
                LibraryRemoveOptions options;
                options.beforeCommit = [&] { during = h.repository->removalIntents(); };
                runTask(h.repository->remove(kUno.id(), options));
                // Asked before the commit, the removal was not offered.
                EXPECT_TRUE(during.isEmpty());
                break;
            }
            case Op::deleteFolder: runTask(h.repository->deleteFolder(kWork.id())); break;
            case Op::transfer: {
                // The snapshot fixes what the folder holds before the removal. For Trabajo that is
                // Dos.pdf, Dentro and Tres.pdf, so four ids have to be in the record.
                const LibraryFolderTransferSnapshot snapshot = h.repository->captureFolderTransfer(kWork.id());
                runTask(h.repository->removeTransferredFolder(snapshot, [&] { during = h.repository->removalIntents(); }));
                EXPECT_TRUE(during.isEmpty());
                break;
            }
        }
        const QStringList steps = h.fs->steps().mid(before.size());
        // Both files are written under a .next name and renamed into place. If the process stops
        // between the two renames, the record names items the old index still lists, and the load
        // finds them void. In the other order, a stop there would leave a committed removal that
        // sync never hears of.
        const qsizetype recorded = stepOf(steps, QStringLiteral("rename library.json.removing.next library.json.removing"));
        const qsizetype committed = stepOf(steps, QStringLiteral("rename library.json.next library.json"));
        ASSERT_GE(recorded, 0) << steps.join(QStringLiteral("; ")).toStdString();
        ASSERT_GE(committed, 0);
        EXPECT_LT(recorded, committed);
        const std::optional<LibraryRemovalIntents> stored =
            library_removal_intents::parse(h.disk.read(kRecord));
        ASSERT_TRUE(stored);
        EXPECT_EQ(sorted(stored->documents), sorted(c.documents));
        EXPECT_EQ(sorted(stored->folders), sorted(c.folders));
        const LibraryRemovalIntents offered = h.repository->removalIntents();
        EXPECT_EQ(sorted(offered.documents), sorted(c.documents));
        EXPECT_EQ(sorted(offered.folders), sorted(c.folders));

        // Sync holds them: the record goes.
        runTask(h.repository->forgetRemovalIntents(offered));
        EXPECT_TRUE(h.repository->removalIntents().isEmpty());
        EXPECT_FALSE(h.disk.exists(kRecord));
    }
}

TEST(LibraryRemovalRecord, RemovalsTheJournalDoesNotRecordLeaveNoRecord) {
    LibraryHarness h;
    h.disk.writeIndex(kIndex, {kUno, kDos}, {kWork});
    h.disk.writeDocumentFile(QStringLiteral("uno"));
    h.disk.writeDocumentFile(QStringLiteral("dos"));
    h.open();
    // A removal the cloud library made, and one with no journal installed.
    LibraryRemoveOptions fromCloud;
    // The origin alone keeps this removal out of the record, as the journal hook is cleared only
    // after it.
    fromCloud.origin = LibraryChangeOrigin::quorvelCloud;
    runTask(h.repository->remove(kUno.id(), fromCloud));
    h.repository->journalHook = nullptr;
    runTask(h.repository->deleteFolder(kWork.id()));
    EXPECT_FALSE(h.disk.exists(kRecord));
    EXPECT_TRUE(h.repository->removalIntents().isEmpty());
}

TEST(LibraryRemovalRecord, ARecordThatCannotBeWrittenRefusesTheRemovalAndRemovesNothing) {
    enum class Op { remove, deleteFolder, transfer };
    for (const Op op : {Op::remove, Op::deleteFolder, Op::transfer}) {
        SCOPED_TRACE(int(op));
        LibraryHarness h;
        h.disk.writeIndex(kIndex, {kUno, kDos}, {kWork});
        h.disk.writeDocumentFile(QStringLiteral("uno"));
        h.disk.writeDocumentFile(QStringLiteral("dos"));
        h.open();
        // Taken after the load, so the comparisons below show only what the refused removal did.
        const QByteArray index = h.index();
        const QStringList files = h.documentFiles();
        // The first file written is the record's (full disk).
        h.failNext(Step::writeFile, 1, ENOSPC);
        // Kept as one callable because it runs twice, first refused and then allowed. The transfer
        // takes a new snapshot each time, so the second try does not lean on one from the failed
        // attempt.
        const auto removing = [&] {
            switch (op) {
                case Op::remove: runTask(h.repository->remove(kUno.id())); break;
                case Op::deleteFolder: runTask(h.repository->deleteFolder(kWork.id())); break;
                case Op::transfer:
                    runTask(h.repository->removeTransferredFolder(h.repository->captureFolderTransfer(kWork.id()),
                                                                  [] {}));
                    break;
            }
        };
        EXPECT_THROW(removing(), FileSystemError);
        // The record is written before anything else is touched, so a failure there has nothing to
        // undo: the index is the same byte for byte, no file is parked and nothing reaches the
        // journal.
        EXPECT_EQ(h.index(), index);
        EXPECT_EQ(h.documentFiles(), files);
        EXPECT_EQ(h.repository->documents().size(), 2);
        EXPECT_EQ(h.repository->folders().size(), 1);
        EXPECT_TRUE(h.journal.empty());
        EXPECT_TRUE(h.repository->removalIntents().isEmpty());
        // And the next attempt goes through.
        ASSERT_NO_THROW(removing());
        // The injected failure covers one write only, so the same call now succeeds and its
        // removal is offered. The refusal has left nothing in the repository that blocks a later
        // try.
        EXPECT_FALSE(h.repository->removalIntents().isEmpty());
    }
}

TEST(LibraryRemovalRecord, AFailedIndexWriteOffersNothingAndLeavesNoEntry) {
    LibraryHarness h;
    h.disk.writeIndex(kIndex, {kUno}, {});
    h.disk.writeDocumentFile(QStringLiteral("uno"));
    h.open();
    // After the record's rename and the parking of the file: the index's own renames.
    h.failNext(Step::rename, 3, ENOSPC);
    // By now the record is in place and the PDF is parked, so here the removal has to undo both
    // before it passes the error on.
    EXPECT_THROW(runTask(h.repository->remove(kUno.id())), FileSystemError);
    EXPECT_EQ(h.repository->documents().size(), 1);
    EXPECT_TRUE(h.repository->removalIntents().isEmpty());
    EXPECT_TRUE(h.journal.empty());
    // Taken off the disk at once: left there, it would turn a later loss of the file
    // into a removal everywhere.
    EXPECT_FALSE(h.disk.exists(kRecord));
    // Even a record the refusal could not rewrite names an item still listed: void.
    h.disk.write(kRecord, recordOf({kUno.id()}, {}));
    // A second repository on the same folder, so that the record just written by hand is settled
    // by a real load and not by what the first repository remembers.
    DocumentRepository reloaded(h.root(), [](QString) -> QCoro::Task<void> { co_return; });
    runTask(reloaded.load());
    EXPECT_EQ(reloaded.documents().size(), 1);
    EXPECT_TRUE(reloaded.removalIntents().isEmpty());
    EXPECT_FALSE(h.disk.exists(kRecord));
}

TEST(LibraryRemovalRecord, TheRecordKeepsItsNewestEntriesWithinItsBound) {
    LibraryRemovalIntents intents;
    QStringList documents;
    for (qsizetype i = 0; i < library_removal_intents::kMaxIds + 10; ++i) {
        // The counter in hexadecimal, padded with zeros to 64 digits: 10 becomes 63 zeros and an
        // "a". Every id is different, and the last one added is the newest.
        documents << QStringLiteral("%1").arg(i, 64, 16, QLatin1Char('0'));
    }
    intents.add(documents, {});
    intents.add({}, {testing::fakeId('c', 32)});
    // Documents and folders share one bound. The documents alone pass it by ten and are cut to
    // kMaxIds. The folder then needs a place too, so kMaxIds - 1 documents and one folder remain,
    // with the newest document among them.
    EXPECT_EQ(intents.documents.size() + intents.folders.size(), library_removal_intents::kMaxIds);
    EXPECT_EQ(intents.documents.back(), documents.back());
    EXPECT_EQ(intents.folders, QStringList{testing::fakeId('c', 32)});
    const std::optional<LibraryRemovalIntents> read =
        library_removal_intents::parse(library_removal_intents::serialize(intents));
    ASSERT_TRUE(read);
    EXPECT_EQ(read->documents, intents.documents);
    // The bound on ids and the bound on bytes have to agree: a record with as many ids as allowed
    // must still fit in kMaxBytes.
    EXPECT_LE(std::size_t(library_removal_intents::serialize(intents).size()), library_removal_intents::kMaxBytes);
}

}  // namespace
}  // namespace quorvel
