// The per-account state file and journal, change folding, the start with its replay,
// and the push and run rules, against a gateway that keeps the remote rows in memory.
#include <QCoroTimer>
#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include "app/library_sync/library_account_sync.h"
#include "tests/app/library_sync/library_sync_fixture.h"

namespace quorvel {
namespace {

using testing::describe;
using testing::pdfBytes;
using testing::runTask;
using testing::SyncLibrary;

// Names the state file through its SHA-256 and stands inside it as ownerId; a state that carries
// another owner is refused.
const QString kOwner = QStringLiteral("8d0c1a9e-5f4b-4c1e-9a57-0d6f2b7e3c11");

// Remote rows in memory, with the revision rules of the backend.
class MemoryGateway final : public LibraryCloudGateway {
public:
    // The gateway keeps a reference, so the repository must outlive it. Publishing, updating and
    // restoring take the item's fields from there at the time of the call instead of receiving
    // them.
    explicit MemoryGateway(DocumentRepository& library) : library_(library) {}

    QCoro::Task<QList<CloudLibraryDocument>> listDocuments() override {
        // Counted before a chosen failure, so a failed attempt counts too. listFolders has no
        // counter, which leaves one count per listing of documents.
        ++listings;
        if (listingFailure) throw CloudLibraryException(*listingFailure);
        QList<CloudLibraryDocument> rows = documents.values();
        co_return rows;
    }
    QCoro::Task<QList<CloudLibraryFolder>> listFolders() override {
        QList<CloudLibraryFolder> rows = folders.values();
        co_return rows;
    }
    QCoro::Task<CloudLibraryDocument> publishSavedDocument(QString id) override {
        calls << QStringLiteral("publish ") + id.left(4);
        // The hook runs before the failure check and before the local document is read, so a
        // rename made in it is already in the row that gets published.
        if (duringPublish) duringPublish();
        failIfAsked(id);
        const LibraryDocument local = localDocument(id);
        CloudLibraryDocument row;
        row.id = id;
        row.contentHash = local.contentHash();
        row.name = local.name();
        row.folderId = local.folderId();
        row.sizeBytes = 10;
        // Revisions start at 1 and each later write adds 1, so a test can tell from the number how
        // many writes a row has seen: 3 means a publish and two more.
        row.revision = 1;
        documents.insert(id, row);
        co_return row;
    }
    QCoro::Task<CloudLibraryFolder> publishSavedFolder(QString id) override {
        calls << QStringLiteral("publish folder");
        failIfAsked(id);
        CloudLibraryFolder row;
        row.id = id;
        row.revision = 1;
        for (const LibraryFolder& folder : library_.folders()) {
            if (folder.id() != id) continue;
            row.name = folder.name();
            row.parentId = folder.parentId();
        }
        folders.insert(id, row);
        co_return row;
    }
    QCoro::Task<CloudLibraryDocument> updateSavedDocumentMetadata(QString id, qint64 revision) override {
        calls << QStringLiteral("update ") + id.left(4);
        failIfAsked(id);
        CloudLibraryDocument& row = documents[id];
        // The caller must name the revision it last saw. If another write came between, the
        // numbers differ and nothing is changed; a deleted row can't be updated either, only
        // restored.
        if (row.revision != revision || row.isDeleted()) throw CloudLibraryException(CloudLibraryIssue::conflict);
        const LibraryDocument local = localDocument(id);
        row.name = local.name();
        row.folderId = local.folderId();
        row.isFavorite = local.isFavorite();
        // Raised before the lost-answer check, so the caller gets a network failure although the
        // row has gone from, say, 1 to 2.
        ++row.revision;
        // Made, and its answer lost on the way back.
        if (answersLost.contains(id)) throw CloudLibraryException(CloudLibraryIssue::network);
        CloudLibraryDocument copy = row;  // co_return would move out of the map
        co_return copy;
    }
    QCoro::Task<CloudLibraryFolder> updateSavedFolderMetadata(QString id, qint64 revision) override {
        calls << QStringLiteral("update folder");
        CloudLibraryFolder& row = folders[id];
        if (row.revision != revision) throw CloudLibraryException(CloudLibraryIssue::conflict);
        const LibraryFolder local = localFolder(id);
        row.name = local.name();
        row.parentId = local.parentId();
        ++row.revision;
        CloudLibraryFolder copy = row;
        co_return copy;
    }
    QCoro::Task<CloudLibraryDocument> markDocumentDeleted(QString id, qint64 revision) override {
        calls << QStringLiteral("delete ") + id.left(4);
        failIfAsked(id);
        CloudLibraryDocument& row = documents[id];
        if (row.revision != revision) throw CloudLibraryException(CloudLibraryIssue::conflict);
        ++row.revision;
        // The row stays in the map as a tombstone with a higher revision, so later listings still
        // show the deletion.
        row.deletedAt = DateTime::now();
        CloudLibraryDocument copy = row;
        co_return copy;
    }
    QCoro::Task<CloudLibraryFolder> markEmptyFolderDeleted(QString id, qint64 revision) override {
        calls << QStringLiteral("delete folder");
        CloudLibraryFolder& row = folders[id];
        if (row.revision != revision) throw CloudLibraryException(CloudLibraryIssue::conflict);
        ++row.revision;
        row.deletedAt = DateTime::now();
        CloudLibraryFolder copy = row;
        co_return copy;
    }
    QCoro::Task<CloudLibraryDocument> restoreDeletedDocument(QString id, qint64 revision) override {
        calls << QStringLiteral("restore ") + id.left(4);
        CloudLibraryDocument& row = documents[id];
        // Restoring wants a deleted row, where an update refuses one. It takes the library's
        // present name, folder and favourite mark along, so no separate update is needed.
        if (row.revision != revision || !row.isDeleted()) throw CloudLibraryException(CloudLibraryIssue::conflict);
        const LibraryDocument local = localDocument(id);
        row.name = local.name();
        row.folderId = local.folderId();
        row.isFavorite = local.isFavorite();
        row.deletedAt.reset();
        ++row.revision;
        CloudLibraryDocument copy = row;
        co_return copy;
    }
    QCoro::Task<CloudLibraryFolder> restoreDeletedFolder(QString id, qint64 revision) override {
        calls << QStringLiteral("restore folder");
        CloudLibraryFolder& row = folders[id];
        if (row.revision != revision || !row.isDeleted()) throw CloudLibraryException(CloudLibraryIssue::conflict);
        const LibraryFolder local = localFolder(id);
        row.name = local.name();
        row.parentId = local.parentId();
        row.deletedAt.reset();
        ++row.revision;
        CloudLibraryFolder copy = row;
        co_return copy;
    }
    QCoro::Task<CloudLibraryDocument> downloadPdfToFile(QString, QString) override {
        // With no co_return the function is no coroutine, so this leaves the call itself, before
        // anything is awaited. There is no content to fetch, so tests insert document rows only
        // for documents the library already has.
        throw CloudLibraryException(CloudLibraryIssue::notFound);
    }

    QMap<QString, CloudLibraryDocument> documents;
    QMap<QString, CloudLibraryFolder> folders;
    // Writes in the order they were asked for, refused ones included; listings are not logged.
    // Document ids are cut to four characters.
    QStringList calls;
    // Stays in force for an id until the test clears it. Asked by publishing of both kinds, and by
    // updating and deleting a document.
    QHash<QString, CloudLibraryIssue> failures;
    // The write is carried out, unlike with failures, and only its answer is missing; used for
    // document updates.
    QSet<QString> answersLost;
    // Called synchronously inside every document publish, so the sync run is held up until it
    // returns.
    std::function<void()> duringPublish;
    std::optional<CloudLibraryIssue> listingFailure;
    int listings = 0;

private:
    void failIfAsked(const QString& id) {
        if (failures.contains(id)) throw CloudLibraryException(failures.value(id));
    }
    LibraryDocument localDocument(const QString& id) const {
        for (const LibraryDocument& document : library_.documents()) {
            if (document.id() == id) return document;
        }
        // The same failure that LibraryUploadCandidate::prepare gives for an id the library does
        // not know.
        throw LibraryUploadException(LibraryUploadIssue::notInLibrary);
    }
    LibraryFolder localFolder(const QString& id) const {
        for (const LibraryFolder& folder : library_.folders()) {
            if (folder.id() == id) return folder;
        }
        throw CloudLibraryException(CloudLibraryIssue::notFound);
    }
    DocumentRepository& library_;
};

// Counts the changes the sync announces, and lets a test play another device by calling onChanged,
// which is set from start to stop.
class CountingSignal final : public LibraryRemoteChangeSignal {
public:
    void start(std::function<void()> callback) override { onChanged = std::move(callback); }
    void stop() override { onChanged = nullptr; }
    QCoro::Task<void> publish() override {
        ++published;
        co_return;
    }
    std::function<void()> onChanged;
    int published = 0;
};

class LibraryAccountSyncTest : public ::testing::Test {
protected:
    // Each call makes a fresh sync over the same library, gateway and signal. Tests use a second
    // one as a restart of the application: what the first one knew comes back only from its files.
    std::shared_ptr<LibraryAccountSync> makeSync() {
        return std::make_shared<LibraryAccountSync>(
            gateway, kOwner, [] { return true; }, signal, *library.repository, LibrarySyncStateOptions{60000, 600000});
    }
    QByteArray read(const QString& path) const {
        QFile file(path);
        return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
    }
    void write(const QString& path, const QByteArray& bytes) const {
        QDir().mkpath(QFileInfo(path).path());
        QFile file(path);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
        file.write(bytes);
    }
    // Builds the keys without spaces, as the tests damage the text with replace(), which finds
    // only an exact match. One new document is the sole pending change.
    static QByteArray stateText(qint64 generation, const QString& newDocument, const QString& owner = kOwner) {
        return QStringLiteral(R"({"version":1,"ownerId":"%1","generation":%2,"replayedPendingHash":null,)"
                              R"("documentRevisions":{},"folderRevisions":{},"newDocuments":["%3"],)"
                              R"("changedDocuments":[],"deletedDocuments":[],"newFolders":[],"changedFolders":[],)"
                              R"("deletedFolders":[]})")
            .arg(owner)
            .arg(generation)
            .arg(newDocument)
            .toUtf8();
    }

    // Declared first because the gateway's initializer reads library.repository; members are
    // destroyed in reverse, so it also outlives the fixture's hold on the gateway.
    SyncLibrary library;
    std::shared_ptr<MemoryGateway> gateway = std::make_shared<MemoryGateway>(*library.repository);
    std::shared_ptr<CountingSignal> signal = std::make_shared<CountingSignal>();
};

TEST_F(LibraryAccountSyncTest, TheStateFileIsPerOwnerAndItsFirstWriteIsGenerationOne) {
    auto sync = makeSync();
    // The owner id does not appear in the file name, only its hash, so two accounts on one library
    // keep separate states.
    EXPECT_EQ(sync->stateFile(), library.root() + QStringLiteral("/account-library-sync/") +
                                     testing::sha256HexOf(kOwner.toUtf8()) + QStringLiteral(".json"));
    runTask(sync->start());
    ASSERT_FALSE(sync->lastIssue()) << describe(sync->lastIssue());
    const JsonValue state = parseJson(read(sync->stateFile()));
    EXPECT_EQ(state.asObject().find(u"ownerId")->asString(), kOwner);
    EXPECT_GE(state.asObject().find(u"generation")->asInteger(), 1);
    EXPECT_TRUE(state.asObject().find(u"replayedPendingHash")->isNull());
    EXPECT_TRUE(sync->started());
}

TEST_F(LibraryAccountSyncTest, TheNewestValidCandidateWins) {
    const QString a = QString(64, QLatin1Char('a'));
    const QString b = QString(64, QLatin1Char('b'));
    struct Case {
        const char* label;
        QByteArray next;
        QByteArray state;
        QByteArray backup;
        std::optional<QString> expected;  // none: the start fails
    };
    // The first four rows hold at least one usable candidate among ".next", the state file and
    // ".bak", so damage in one must not stop the start. The last three have only a state file that
    // must be refused: another owner, a set that is absent, a revision of 0. With nothing to fall
    // back on, the start fails.
    const std::vector<Case> cases = {
        {"equal generations: next first", stateText(4, a), stateText(4, b), {}, a},
        {"state file newer", stateText(3, a), stateText(4, b), {}, b},
        {"damaged next, backup", "{broken", {}, stateText(2, b), b},
        {"missing generation reads 0", {}, QByteArray(stateText(1, a)).replace("\"generation\":1,", ""), {}, a},
        {"another owner only", {}, stateText(5, a, QStringLiteral("someone-else")), {}, std::nullopt},
        {"a missing set key",
         {},
         QByteArray(stateText(1, a)).replace("\"deletedFolders\":[]", "\"x\":[]"),
         {},
         std::nullopt},
        {"a revision below 1",
         {},
         QByteArray(stateText(1, a)).replace("\"documentRevisions\":{}", "\"documentRevisions\":{\"x\":0}"),
         {},
         std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        auto sync = makeSync();
        // All cases share one library and owner and so the same paths; files from the case before
        // would count as candidates.
        QDir(QFileInfo(sync->stateFile()).path()).removeRecursively();
        // Empty bytes stand for a candidate that does not exist, not for an empty file.
        if (!c.next.isEmpty()) write(sync->stateFile() + QStringLiteral(".next"), c.next);
        if (!c.state.isEmpty()) write(sync->stateFile(), c.state);
        if (!c.backup.isEmpty()) write(sync->stateFile() + QStringLiteral(".bak"), c.backup);
        runTask(sync->start());
        if (c.expected) {
            // The listed document is not in the library: the push drops it.
            EXPECT_FALSE(sync->lastIssue()) << describe(sync->lastIssue());
            EXPECT_TRUE(sync->started());
        } else {
            EXPECT_FALSE(sync->started());
            // The start refuses rather than beginning with an empty state, which would forget the
            // revisions and the pending changes.
            EXPECT_EQ(describe(sync->lastIssue()), "FormatError: Estado de sincronización no válido");
            // The files are left as they were.
            EXPECT_EQ(read(sync->stateFile()), c.state);
        }
        sync->dispose();
    }
}

TEST_F(LibraryAccountSyncTest, ChangesBeforeTheStartGoToTheJournalAndAreFoldedOnce) {
    auto sync = makeSync();
    const LibraryDocument first = library.import(pdfBytes(QStringLiteral("uno")), QStringLiteral("uno.pdf"));
    runTask(
        sync->recordDurably(LibraryChange(LibraryChangeKind::documentSaved, first.id(), LibraryChangeOrigin::user)));
    runTask(
        sync->recordDurably(LibraryChange(LibraryChangeKind::documentChanged, first.id(), LibraryChangeOrigin::user)));
    // Origins of tools and of the cloud itself are neither folded nor journaled.
    runTask(
        sync->recordDurably(LibraryChange(LibraryChangeKind::documentSaved, first.id(), LibraryChangeOrigin::tool)));
    runTask(sync->recordDurably(
        LibraryChange(LibraryChangeKind::documentSaved, first.id(), LibraryChangeOrigin::quorvelCloud)));
    const QList<QByteArray> lines = read(sync->pendingFile()).split('\n');
    // Two lines and the empty piece after the last newline. The tool and cloud records left none,
    // and neither did the import.
    ASSERT_EQ(lines.size(), 3);
    EXPECT_TRUE(lines[0].startsWith("{\"kind\":\"documentSaved\",\"id\":\"" + first.id().toUtf8() + "\",\"nonce\":"));
    EXPECT_TRUE(lines[2].isEmpty());

    // A line cut short by a crash is ignored, not fatal.
    {
        // Without a closing newline the line is taken as unfinished. A whole line that can't be
        // understood is treated otherwise, as ADamagedJournalLineStopsEveryStartUntilRemoved
        // shows.
        QFile journal(sync->pendingFile());
        ASSERT_TRUE(journal.open(QIODevice::Append));
        journal.write("{\"kind\":\"documentRem");
    }
    runTask(sync->start());
    ASSERT_FALSE(sync->lastIssue()) << describe(sync->lastIssue());
    EXPECT_FALSE(QFile::exists(sync->pendingFile()));
    // Saving and then changing a new document folds into one publish, which sends the document as
    // it is now.
    EXPECT_EQ(gateway->calls, QStringList{QStringLiteral("publish ") + first.id().left(4)});
    EXPECT_EQ(sync->documentRevisions().value(first.id()), 1);
}

TEST_F(LibraryAccountSyncTest, ADamagedJournalLineStopsEveryStartUntilRemoved) {
    auto sync = makeSync();
    // Both lines end in a newline, so neither passes for one cut short by a crash. The second
    // can't be understood, and it stops the start though the first is well formed.
    write(sync->pendingFile(),
          "{\"kind\":\"documentSaved\",\"id\":\"x\",\"nonce\":1}\n{\"kind\":\"unknown\",\"id\":\"y\"}\n");
    runTask(sync->start());
    EXPECT_FALSE(sync->started());
    EXPECT_EQ(describe(sync->lastIssue()), "FormatError: Estado de sincronización no válido");
    // Keeping the journal means that no recorded change is lost, and that the next start meets the
    // same line again.
    EXPECT_TRUE(QFile::exists(sync->pendingFile()));
    EXPECT_EQ(gateway->listings, 0);
}

TEST_F(LibraryAccountSyncTest, FoldingFollowsWhatIsKnownRemotely) {
    auto sync = makeSync();
    runTask(sync->start());
    const LibraryDocument doc = library.import(pdfBytes(QStringLiteral("doc")), QStringLiteral("doc.pdf"));
    EXPECT_TRUE(sync->newDocuments().contains(doc.id()));
    // Removed before it was ever published: nothing to do remotely.
    runTask(library.repository->remove(doc.id()));
    // New and then removed cancel out; a deletion left pending would name a row the account never
    // had.
    EXPECT_EQ(sync->pendingCount(), 0);
    const LibraryFolder folder = runTask(library.repository->createFolder(QStringLiteral("Temporal")));
    runTask(library.repository->deleteFolder(folder.id()));
    EXPECT_EQ(sync->pendingCount(), 0);

    const LibraryDocument kept = library.import(pdfBytes(QStringLiteral("kept")), QStringLiteral("kept.pdf"));
    testing::syncAndSettleOffline(*sync);
    // The pending entry gives way to a revision, which is what turns the next changes into an
    // update or a deletion.
    ASSERT_TRUE(sync->documentRevisions().contains(kept.id()));
    runTask(library.repository->renameDocument(kept.id(), QStringLiteral("renombrado.pdf")));
    EXPECT_TRUE(sync->changedDocuments().contains(kept.id()));
    runTask(library.repository->remove(kept.id()));
    EXPECT_FALSE(sync->changedDocuments().contains(kept.id()));
    EXPECT_TRUE(sync->deletedDocuments().contains(kept.id()));
    // Saved again (the same content imported back): the deletion becomes a change.
    runTask(sync->recordDurably(LibraryChange(LibraryChangeKind::documentSaved, kept.id(), LibraryChangeOrigin::user)));
    // A change, not a new document: the account still has the row, since the deletion was never
    // sent.
    EXPECT_FALSE(sync->deletedDocuments().contains(kept.id()));
    EXPECT_TRUE(sync->changedDocuments().contains(kept.id()));
    EXPECT_EQ(sync->pendingCount(), 1);
    // Only the publish of the kept document went out. The later steps fold changes into the state,
    // and no push has sent them yet.
    EXPECT_EQ(gateway->calls.size(), 1);
}

TEST_F(LibraryAccountSyncTest, ARenameDuringTheUploadIsSentByTheSamePush) {
    auto sync = makeSync();
    runTask(sync->start());
    const LibraryDocument doc = library.import(pdfBytes(QStringLiteral("subida")), QStringLiteral("subida.pdf"));
    const LibraryDocument broken = library.import(pdfBytes(QStringLiteral("mala")), QStringLiteral("mala.pdf"));
    const LibraryDocument also = library.import(pdfBytes(QStringLiteral("otra")), QStringLiteral("otra.pdf"));
    gateway->failures.insert(broken.id(), CloudLibraryIssue::conflict);
    gateway->failures.insert(also.id(), CloudLibraryIssue::uploadLimit);
    bool renamed = false;
    gateway->duringPublish = [&] {
        if (renamed) return;
        renamed = true;
        auto renaming = library.repository->renameDocument(doc.id(), QStringLiteral("nuevo nombre.pdf"));
        // Finishes the rename before the publish goes on, so the change is recorded while the
        // upload is under way.
        runTask(std::move(renaming));
    };
    signal->published = 0;
    testing::syncAndSettleOffline(*sync);
    EXPECT_TRUE(renamed);
    EXPECT_EQ(gateway->documents.value(doc.id()).name, QStringLiteral("nuevo nombre.pdf"));
    // 1 from the publish and 2 from the update with the new name.
    EXPECT_EQ(sync->documentRevisions().value(doc.id()), 2);
    EXPECT_FALSE(sync->changedDocuments().contains(doc.id()));
    // Two failing items: the first one met is named, both stay pending.
    ASSERT_TRUE(sync->lastIssue());
    EXPECT_EQ(sync->newDocuments().size(), 2);
    const QString firstFailing = sync->newDocuments().ids().front();
    EXPECT_EQ(sync->lastIssueItemName(), firstFailing == broken.id() ? broken.name() : also.name());
    // One announcement for the run, though it wrote twice.
    EXPECT_EQ(signal->published, 1);

    // A run that writes nothing remotely publishes nothing.
    gateway->failures.clear();
    // Both remaining items fail again, so this run has no write to announce.
    gateway->failures.insert(broken.id(), CloudLibraryIssue::conflict);
    gateway->failures.insert(also.id(), CloudLibraryIssue::conflict);
    testing::syncAndSettleOffline(*sync);
    EXPECT_EQ(signal->published, 1);
}

TEST_F(LibraryAccountSyncTest, RequestsDuringARunCauseExactlyOneMoreRun) {
    auto sync = makeSync();
    runTask(sync->start());
    const int before = gateway->listings;
    // Three requests arrive while the run is inside a publish: two calls and one signal from
    // another device. They collapse into one further run.
    gateway->duringPublish = [&] {
        auto a = sync->syncNow();
        auto b = sync->syncNow();
        // The publish cannot go on until this returns, so syncNow must come back during a run
        // without waiting for the run's end.
        runTask(std::move(a));
        runTask(std::move(b));
        if (signal->onChanged) signal->onChanged();
    };
    library.import(pdfBytes(QStringLiteral("tres")), QStringLiteral("tres.pdf"));
    testing::syncAndSettleOffline(*sync);
    // The run that publishes and the one that follows. The second has nothing to publish, so the
    // hook is not reached again.
    EXPECT_EQ(gateway->listings - before, 2);
}

TEST_F(LibraryAccountSyncTest, ARemoteRowTheLibraryRefusesIsAnItemIssue) {
    // The library refuses a slash in a name, so this row fails only when it is applied here.
    CloudLibraryFolder refused;
    refused.id = QString(32, QLatin1Char('e'));
    refused.name = QStringLiteral("con/barra");
    refused.revision = 1;
    CloudLibraryFolder good;
    good.id = QString(32, QLatin1Char('1'));
    good.name = QStringLiteral("Buena");
    good.revision = 1;
    CloudLibraryFolder loop;  // names itself as its parent
    loop.id = QString(32, QLatin1Char('2'));
    loop.name = QStringLiteral("Bucle");
    loop.parentId = loop.id;
    loop.revision = 1;
    // In place before the start, whose first run pulls them. The map lists them by id: the good
    // folder, the loop, then the refused name.
    gateway->folders.insert(refused.id, refused);
    gateway->folders.insert(good.id, good);
    gateway->folders.insert(loop.id, loop);
    auto sync = makeSync();
    runTask(sync->start());
    ASSERT_TRUE(sync->started());
    testing::expectIssue<CloudLibraryException>(CloudLibraryIssue::invalidRemoteData,
                                                [&] { std::rethrow_exception(sync->lastIssue()); });
    // Only one name is kept, and the test leaves open which of the two bad rows is met first.
    EXPECT_TRUE(sync->lastIssueItemName() == refused.name || sync->lastIssueItemName() == loop.name);
    // The other rows went on.
    EXPECT_TRUE(library.folder(good.id));
    EXPECT_FALSE(library.folder(refused.id));
    EXPECT_FALSE(library.folder(loop.id));
    EXPECT_EQ(sync->folderRevisions().value(good.id), 1);
}

TEST_F(LibraryAccountSyncTest, RightAfterTheFirstSignInTheRunWaitsForTheLibrarysClaimAndThenSyncs) {
    // The first account on this device claims the library; the claim is stored in the
    // keyring, which takes its time. A run meanwhile must not report the account gone.
    QTemporaryDir dir;
    bool claimStored = false;
    DocumentRepositoryOptions options;
    options.persistOwnerClaim = [&claimStored](QString) -> QCoro::Task<void> {
        while (!claimStored) co_await QCoro::sleepFor(std::chrono::milliseconds(2));
    };
    DocumentRepository repository(
        dir.path(), [](QString) -> QCoro::Task<void> { co_return; }, options);
    runTask(repository.load());
    repository.configureAccountAccess(true, std::nullopt, false);
    // QCoro tasks begin at the call, so the claim is already open here and stays so until
    // claimStored is set.
    auto claiming = repository.setActiveAccountId(kOwner);
    ASSERT_TRUE(repository.isClaimingFor(kOwner));

    auto remote = std::make_shared<MemoryGateway>(repository);
    CloudLibraryFolder folder;
    folder.id = QString(32, QLatin1Char('a'));
    folder.name = QStringLiteral("Desde la nube");
    folder.revision = 1;
    remote->folders.insert(folder.id, folder);
    auto sync = std::make_shared<LibraryAccountSync>(
        remote, kOwner, [] { return true; }, signal, repository, LibrarySyncStateOptions{60000, 600000});
    runTask(sync->start());
    ASSERT_TRUE(sync->started());
    EXPECT_FALSE(sync->lastIssue()) << describe(sync->lastIssue());
    // Waiting means that the account was not even asked, and that is no issue.
    EXPECT_EQ(remote->listings, 0);

    claimStored = true;
    runTask(std::move(claiming));
    ASSERT_TRUE(repository.canSyncFor(kOwner));
    // No further syncNow is made: the end of the claim has to set the waiting run going. It comes
    // later through the event loop, hence the wait.
    ASSERT_TRUE(testing::waitUntil([&] { return remote->listings > 0 && !sync->syncing(); }));
    EXPECT_FALSE(sync->lastIssue()) << describe(sync->lastIssue());
    const QList<LibraryFolder> folders = repository.folders();
    EXPECT_TRUE(
        std::any_of(folders.begin(), folders.end(), [&](const LibraryFolder& f) { return f.id() == folder.id; }));
    sync->dispose();
}

TEST_F(LibraryAccountSyncTest, AStateFileOfTheEarlierFormatStillLoads) {
    // Published at revision 3 and renamed since, as a version without the later keys
    // wrote it.
    const LibraryDocument doc = library.import(pdfBytes(QStringLiteral("previa")), QStringLiteral("previa final.pdf"));
    // The account still has the old name at revision 3, while the library already holds the new
    // one.
    CloudLibraryDocument row;
    row.id = doc.id();
    row.contentHash = doc.contentHash();
    row.name = QStringLiteral("previa.pdf");
    row.sizeBytes = 10;
    row.revision = 3;
    gateway->documents.insert(doc.id(), row);
    auto sync = makeSync();
    // Matches what the account has: revision 3, with the document listed as changed. The keys from
    // unconfirmedDocuments on are absent and must not make the state invalid, unlike the sets
    // checked in TheNewestValidCandidateWins.
    write(sync->stateFile(),
          QStringLiteral(R"({"version":1,"ownerId":"%1","generation":7,"replayedPendingHash":null,)"
                         R"("documentRevisions":{"%2":3},"folderRevisions":{},"newDocuments":[],)"
                         R"("changedDocuments":["%2"],"deletedDocuments":[],"newFolders":[],"changedFolders":[],)"
                         R"("deletedFolders":[]})")
              .arg(kOwner, doc.id())
              .toUtf8());
    runTask(sync->start());
    ASSERT_TRUE(sync->started());
    EXPECT_FALSE(sync->lastIssue()) << describe(sync->lastIssue());
    EXPECT_EQ(gateway->documents.value(doc.id()).name, QStringLiteral("previa final.pdf"));
    // One update, from 3 to 4; a publish would have started again at 1.
    EXPECT_EQ(sync->documentRevisions().value(doc.id()), 4);
    EXPECT_EQ(sync->pendingCount(), 0);

    // Written again with the earlier keys first, in their order, and the later ones after.
    const JsonValue state = parseJson(read(sync->stateFile()));
    QStringList keys;
    for (const auto& [key, value] : state.asObject()) keys << key;
    // The comparison covers order as well as names, so a key added to the state has to be added
    // here too.
    EXPECT_EQ(keys, (QStringList{"version", "ownerId", "generation", "replayedPendingHash", "documentRevisions",
                                 "folderRevisions", "newDocuments", "changedDocuments", "deletedDocuments",
                                 "newFolders", "changedFolders", "deletedFolders", "unconfirmedDocuments",
                                 "unconfirmedFolders", "documentBases", "folderBases", "documentUpdatesSent",
                                 "folderUpdatesSent", "folderRowBases", "documentsBeingApplied",
                                 "foldersBeingApplied", "takeFromAccount"}));
    // The generation has to rise when the state is written, as the candidate with the higher one
    // is taken at the next start.
    EXPECT_GT(state.asObject().find(u"generation")->asInteger(), 7);
    sync->dispose();
    auto again = makeSync();
    runTask(again->start());
    EXPECT_TRUE(again->started());
    EXPECT_FALSE(again->lastIssue()) << describe(again->lastIssue());
    EXPECT_EQ(again->documentRevisions().value(doc.id()), 4);
    again->dispose();
}

TEST_F(LibraryAccountSyncTest, AfterARestartBothDevicesChangesToOneDocumentAreKept) {
    const LibraryDocument doc = library.import(pdfBytes(QStringLiteral("base")), QStringLiteral("base.pdf"));
    auto sync = makeSync();
    runTask(sync->start());
    ASSERT_EQ(sync->documentRevisions().value(doc.id()), 1);
    runTask(library.repository->renameDocument(doc.id(), QStringLiteral("base nueva.pdf")));
    ASSERT_TRUE(sync->changedDocuments().contains(doc.id()));
    // What both devices started from is kept for the change waiting to go.
    const JsonValue state = parseJson(read(sync->stateFile()));
    // The base keeps the name before the rename. With it a later pull can tell which side changed
    // which field.
    const JsonValue* base = state.asObject().find(u"documentBases")->asObject().find(doc.id());
    ASSERT_TRUE(base);
    EXPECT_EQ(base->asObject().find(u"name")->asString(), QStringLiteral("base.pdf"));
    sync->dispose();
    sync.reset();

    // Meanwhile another device marked it as a favourite.
    CloudLibraryDocument& row = gateway->documents[doc.id()];
    // Written straight into the row, with the revision raised by hand as the backend would do for
    // another device's change.
    row.isFavorite = true;
    row.revision = 2;
    auto restarted = makeSync();
    runTask(restarted->start());
    EXPECT_FALSE(restarted->lastIssue()) << describe(restarted->lastIssue());
    ASSERT_TRUE(restarted->lastNotice());
    // Against the base, the name changed only here and the favourite mark only there, so neither
    // side has to give way.
    EXPECT_EQ(restarted->lastNotice()->kind, LibrarySyncNoticeKind::bothChangesKept);
    EXPECT_EQ(restarted->lastNotice()->itemName, QStringLiteral("base nueva.pdf"));
    EXPECT_EQ(gateway->documents.value(doc.id()).name, QStringLiteral("base nueva.pdf"));
    EXPECT_TRUE(gateway->documents.value(doc.id()).isFavorite);
    EXPECT_TRUE(library.document(doc.id())->isFavorite());
    EXPECT_EQ(library.document(doc.id())->name(), QStringLiteral("base nueva.pdf"));
    EXPECT_EQ(restarted->documentRevisions().value(doc.id()), 3);
    EXPECT_EQ(restarted->pendingCount(), 0);

    // The notice stays until the next change here.
    testing::syncAndSettleOffline(*restarted);
    EXPECT_TRUE(restarted->lastNotice());
    // A change made here ends the notice; the run before it, which changed nothing, did not.
    runTask(library.repository->toggleFavorite(doc.id()));
    EXPECT_FALSE(restarted->lastNotice());
    restarted->dispose();
}

TEST_F(LibraryAccountSyncTest, AnOwnChangeWhoseAnswerWasLostIsNoOtherDevicesChangeAfterARestart) {
    struct Case {
        const char* what;
        // first is the change whose answer gets lost, then the one made before the next start;
        // name and favorite are what both sides must hold at the end.
        std::function<void(const QString&)> first;
        std::function<void(const QString&)> then;
        QString name;
        bool favorite;
    };
    // In the second row the document ends as it began, while the account's row has the star.
    // Compared with the base alone, that star would look like another device's change and come
    // back.
    const std::vector<Case> cases = {
        {"renamed, renamed again",
         [&](const QString& id) { runTask(library.repository->renameDocument(id, QStringLiteral("Primero.pdf"))); },
         [&](const QString& id) { runTask(library.repository->renameDocument(id, QStringLiteral("Segundo.pdf"))); },
         QStringLiteral("Segundo.pdf"), false},
        {"starred, unstarred", [&](const QString& id) { runTask(library.repository->toggleFavorite(id)); },
         [&](const QString& id) { runTask(library.repository->toggleFavorite(id)); }, QStringLiteral("dos.pdf"), false},
    };
    const QString names[] = {QStringLiteral("uno.pdf"), QStringLiteral("dos.pdf")};
    for (size_t i = 0; i < cases.size(); ++i) {
        const Case& c = cases[i];
        SCOPED_TRACE(c.what);
        const LibraryDocument doc = library.import(pdfBytes(names[i]), names[i]);
        auto sync = makeSync();
        runTask(sync->start());
        ASSERT_EQ(sync->documentRevisions().value(doc.id()), 1);
        c.first(doc.id());
        gateway->answersLost.insert(doc.id());
        testing::syncAndSettleOffline(*sync);
        ASSERT_TRUE(sync->lastIssue());
        ASSERT_EQ(gateway->documents.value(doc.id()).revision, 2);
        gateway->answersLost.clear();
        sync->dispose();
        sync.reset();

        // Changed again before the next start: its own change in the row is no other
        // device's, and what changed since goes up.
        c.then(doc.id());
        auto restarted = makeSync();
        runTask(restarted->start());
        EXPECT_FALSE(restarted->lastIssue()) << describe(restarted->lastIssue());
        // A notice would mean that the sync took its own earlier change for somebody else's.
        EXPECT_FALSE(restarted->lastNotice());
        EXPECT_EQ(gateway->documents.value(doc.id()).name, c.name);
        EXPECT_EQ(gateway->documents.value(doc.id()).isFavorite, c.favorite);
        EXPECT_EQ(library.document(doc.id())->name(), c.name);
        EXPECT_EQ(library.document(doc.id())->isFavorite(), c.favorite);
        // 1 for the publish, 2 for the lost update, 3 for the second change.
        EXPECT_EQ(restarted->documentRevisions().value(doc.id()), 3);
        EXPECT_EQ(restarted->pendingCount(), 0);
        restarted->dispose();
    }
}

TEST_F(LibraryAccountSyncTest, AChangeMadeAfterARestartBeforeAnyPullIsComparedWithWhatItWasMadeOn) {
    const LibraryDocument doc = library.import(pdfBytes(QStringLiteral("tarde")), QStringLiteral("tarde.pdf"));
    auto sync = makeSync();
    runTask(sync->start());
    ASSERT_EQ(sync->documentRevisions().value(doc.id()), 1);
    sync->dispose();
    sync.reset();

    // Started again without a network: the change here is made before any pull.
    gateway->listingFailure = CloudLibraryIssue::network;
    auto restarted = makeSync();
    runTask(restarted->start());
    ASSERT_TRUE(restarted->lastIssue());
    runTask(library.repository->renameDocument(doc.id(), QStringLiteral("tarde firmada.pdf")));
    ASSERT_TRUE(restarted->changedDocuments().contains(doc.id()));
    // Meanwhile another device marked it as a favourite.
    CloudLibraryDocument& row = gateway->documents[doc.id()];
    row.isFavorite = true;
    row.revision = 2;
    gateway->listingFailure.reset();
    // The first pull to succeed since the restart, and it comes after the rename. The base must
    // therefore come from what the earlier sync stored.
    testing::syncAndSettleOffline(*restarted);
    EXPECT_FALSE(restarted->lastIssue()) << describe(restarted->lastIssue());
    ASSERT_TRUE(restarted->lastNotice());
    EXPECT_EQ(restarted->lastNotice()->kind, LibrarySyncNoticeKind::bothChangesKept);
    EXPECT_EQ(gateway->documents.value(doc.id()).name, QStringLiteral("tarde firmada.pdf"));
    EXPECT_TRUE(gateway->documents.value(doc.id()).isFavorite);
    EXPECT_TRUE(library.document(doc.id())->isFavorite());
    EXPECT_EQ(restarted->pendingCount(), 0);
    restarted->dispose();
}

TEST_F(LibraryAccountSyncTest, APublishThatNeverLandedLeavesNothingToSettle) {
    auto sync = makeSync();
    runTask(sync->start());
    const LibraryDocument doc = library.import(pdfBytes(QStringLiteral("sin red")), QStringLiteral("sin red.pdf"));
    // The gateway throws before it inserts the row, so the account has nothing. The sync can't
    // tell this from a lost answer and keeps the document as unconfirmed.
    gateway->failures.insert(doc.id(), CloudLibraryIssue::network);
    testing::syncAndSettleOffline(*sync);
    ASSERT_TRUE(sync->lastIssue());
    EXPECT_TRUE(sync->unconfirmedDocuments().contains(doc.id()));
    // A new document that was never sent would simply cancel out here. This one may have reached
    // the account, so the next listing has to decide.
    runTask(library.repository->remove(doc.id()));
    gateway->failures.clear();
    gateway->calls.clear();
    testing::syncAndSettleOffline(*sync);
    EXPECT_FALSE(sync->lastIssue()) << describe(sync->lastIssue());
    // No row was listed: nothing to remove in the account, and nothing kept.
    EXPECT_TRUE(gateway->calls.isEmpty()) << gateway->calls.join(QLatin1Char(',')).toStdString();
    EXPECT_EQ(sync->unconfirmedDocuments().size(), 0);
    EXPECT_EQ(sync->pendingCount(), 0);
    sync->dispose();
}

TEST_F(LibraryAccountSyncTest, AnIssueWithADocumentGoneHereNamesItsFileNotItsId) {
    const LibraryDocument doc = library.import(pdfBytes(QStringLiteral("hoja")), QStringLiteral("hoja.pdf"));
    auto sync = makeSync();
    runTask(sync->start());
    ASSERT_EQ(sync->documentRevisions().value(doc.id()), 1);
    runTask(library.repository->remove(doc.id()));
    // Met when the deletion is sent, by which time the library no longer has the document to ask
    // for its name.
    gateway->failures.insert(doc.id(), CloudLibraryIssue::conflict);
    testing::syncAndSettleOffline(*sync);
    ASSERT_TRUE(sync->lastIssue());
    testing::expectIssue<CloudLibraryException>(CloudLibraryIssue::conflict,
                                                [&] { std::rethrow_exception(sync->lastIssue()); });
    EXPECT_EQ(sync->lastIssueItemName(), QStringLiteral("hoja.pdf"));
    // The failed deletion stays pending, so a later run can try it again.
    EXPECT_TRUE(sync->deletedDocuments().contains(doc.id()));
    sync->dispose();
}

}  // namespace
}  // namespace quorvel
