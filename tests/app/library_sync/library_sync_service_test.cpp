// The cloud library service against the local backend (real PostgreSQL behind the
// stand-in): publishing is idempotent and never overwrites, changes go under a
// revision check, empty folders only are deleted, downloads land checked in new
// files, listings page by key, and every step is bound to its account.
#include <QDir>
#include <QFile>

#include "app/backend/backend_query.h"
#include "tests/app/library_sync/library_sync_backend_fixture.h"

namespace quorvel {
namespace {

using Issue = CloudLibraryIssue;
using testing::expectIssue;
using testing::pdfBytes;
using testing::runTask;

class LibrarySyncServiceTest : public testing::LibrarySyncBackendTest {};

// Follows the revisions from start to end. The document goes from 1 (published) to 2 (favourite)
// to 3 (deleted); the child folder goes from 1 to 2 by its rename, and the parent stays at 1 until
// it is deleted. The numbers passed to later calls depend on this order.
TEST_F(LibrarySyncServiceTest, PublishChangeDeleteAndDownloadAcrossTwoDevices) {
    const QString email = testing::uniqueEmail("sync");
    auto laptop = signedInDevice(email, true);
    DocumentRepository& library = *laptop->library->repository;
    QuorvelLibrarySyncService& service = *laptop->service;

    const LibraryFolder parent = runTask(library.createFolder(QStringLiteral("Trabajo")));
    const LibraryFolder child = runTask(library.createFolder(QStringLiteral("Facturas"), parent.id()));
    const QByteArray bytes = pdfBytes(QStringLiteral("factura"));
    // The colon in the name is there to be repaired: the published name has a hyphen in its place,
    // while the id stays the local one.
    const LibraryDocument saved = laptop->library->import(bytes, QStringLiteral("Factura: marzo.pdf"), child.id());

    // The document takes its folders along, parents first, and its name is repaired.
    const CloudLibraryDocument published = runTask(service.publishSavedDocument(saved.id()));
    EXPECT_EQ(published.id, saved.id());
    EXPECT_EQ(published.name, QStringLiteral("Factura- marzo.pdf"));
    EXPECT_EQ(published.folderId, child.id());
    EXPECT_EQ(published.sizeBytes, bytes.size());
    EXPECT_EQ(published.revision, 1);
    const QList<CloudLibraryFolder> folders = runTask(service.listFolders());
    ASSERT_EQ(folders.size(), 2);
    // Matches rows by id instead of position, so the check does not depend on listing order. The
    // child must name the parent, and the other row must have none.
    for (const CloudLibraryFolder& folder : folders) {
        EXPECT_EQ(folder.parentId, folder.id == child.id() ? std::optional<QString>(parent.id()) : std::nullopt);
    }

    // Publishing again returns the same row; a local difference is a conflict.
    EXPECT_EQ(runTask(service.publishSavedDocument(saved.id())).revision, 1);
    // Changes the local copy alone. The published row is still no favourite, so the next publish
    // finds a difference and must not settle it by overwriting.
    runTask(library.toggleFavorite(saved.id()));
    expectIssue<CloudLibraryException>(Issue::conflict, [&] { runTask(service.publishSavedDocument(saved.id())); });

    // Metadata under the revision check.
    expectIssue<CloudLibraryException>(Issue::conflict,
                                       [&] { runTask(service.updateSavedDocumentMetadata(saved.id(), 7)); });
    // Revision 1 still holds here, which also shows that the refused call with 7 changed nothing.
    const CloudLibraryDocument favourite = runTask(service.updateSavedDocumentMetadata(saved.id(), 1));
    EXPECT_TRUE(favourite.isFavorite);
    EXPECT_EQ(favourite.revision, 2);
    runTask(library.renameFolder(child.id(), QStringLiteral("Facturas 2026")));
    const CloudLibraryFolder renamed = runTask(service.updateSavedFolderMetadata(child.id(), 1));
    EXPECT_EQ(renamed.name, QStringLiteral("Facturas 2026"));
    EXPECT_EQ(renamed.revision, 2);

    // A second device downloads the file, checked, into a new file only.
    auto tablet = signedInDevice(email, false);
    // The "in" folder of the target path is not made by the test, so the download has to create
    // it.
    QTemporaryDir downloads;
    const QString target = downloads.path() + QStringLiteral("/in/") + saved.id() + QStringLiteral(".pdf");
    const CloudLibraryDocument fetched = runTask(tablet->service->downloadPdfToFile(saved.id(), target));
    EXPECT_EQ(fetched.revision, 2);
    QFile file(target);
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    EXPECT_EQ(file.readAll(), bytes);
    expectIssue<CloudLibraryException>(Issue::localDestinationExists,
                                       [&] { runTask(tablet->service->downloadPdfToFile(saved.id(), target)); });
    // Hidden files are counted too, so a temporary file left by the finished or the refused
    // download would make this more than one.
    EXPECT_EQ(QDir(downloads.path() + QStringLiteral("/in")).entryList(QDir::Files | QDir::Hidden).size(), 1);

    // A folder with a live document or sub-folder is not deleted; once empty it is.
    expectIssue<CloudLibraryException>(Issue::conflict,
                                       [&] { runTask(service.markEmptyFolderDeleted(child.id(), 2)); });
    // The parent has no document of its own; its live sub-folder alone is enough for the refusal.
    expectIssue<CloudLibraryException>(Issue::conflict,
                                       [&] { runTask(service.markEmptyFolderDeleted(parent.id(), 1)); });
    // The row is at 2 since the favourite was sent, so a caller that still holds 1 is refused.
    expectIssue<CloudLibraryException>(Issue::conflict, [&] { runTask(service.markDocumentDeleted(saved.id(), 1)); });
    // The document has to go first, then the child, then the parent, since each one keeps the next
    // from being empty.
    const CloudLibraryDocument tombstone = runTask(service.markDocumentDeleted(saved.id(), 2));
    EXPECT_TRUE(tombstone.isDeleted());
    EXPECT_EQ(tombstone.revision, 3);
    // The child is deleted under 2 because its rename raised it.
    EXPECT_TRUE(runTask(service.markEmptyFolderDeleted(child.id(), 2)).isDeleted());
    EXPECT_TRUE(runTask(service.markEmptyFolderDeleted(parent.id(), 1)).isDeleted());

    // Tombstones are listed; they cannot be published over or downloaded.
    const QList<CloudLibraryDocument> listed = runTask(tablet->service->listDocuments());
    // The tablet sees the deletion as a row in its listing, not as an absence.
    ASSERT_EQ(listed.size(), 1);
    EXPECT_TRUE(listed.front().isDeleted());
    expectIssue<CloudLibraryException>(Issue::deleted, [&] { runTask(service.publishSavedDocument(saved.id())); });
    // The target is a new path, so the refusal comes from the deleted row and not from an existing
    // local file.
    expectIssue<CloudLibraryException>(Issue::deleted, [&] {
        runTask(tablet->service->downloadPdfToFile(saved.id(), downloads.path() + QStringLiteral("/again.pdf")));
    });
}

// The row goes through revision 1 (published), 2 (deleted) and 3 (restored). Both refused restores
// in between pass revision 1, once while the row is live and once when it is out of date.
TEST_F(LibrarySyncServiceTest, ADeletedRowComesBackOnlyUnderItsRevision) {
    const QString email = testing::uniqueEmail("restore");
    auto laptop = signedInDevice(email, true);
    DocumentRepository& library = *laptop->library->repository;
    QuorvelLibrarySyncService& service = *laptop->service;
    const QByteArray bytes = pdfBytes(QStringLiteral("vuelve"));
    const LibraryDocument saved = laptop->library->import(bytes, QStringLiteral("vuelve.pdf"));
    ASSERT_EQ(runTask(service.publishSavedDocument(saved.id())).revision, 1);

    // A live row is not restored.
    expectIssue<CloudLibraryException>(Issue::conflict, [&] { runTask(service.restoreDeletedDocument(saved.id(), 1)); });
    ASSERT_EQ(runTask(service.markDocumentDeleted(saved.id(), 1)).revision, 2);
    // Renamed locally while the remote row is deleted, so the restored name shows that restoring
    // sends the current local metadata and not the name from before.
    runTask(library.renameDocument(saved.id(), QStringLiteral("vuelve firmado.pdf")));
    // Not under a revision the row no longer has.
    expectIssue<CloudLibraryException>(Issue::conflict, [&] { runTask(service.restoreDeletedDocument(saved.id(), 1)); });
    const CloudLibraryDocument restored = runTask(service.restoreDeletedDocument(saved.id(), 2));
    EXPECT_FALSE(restored.isDeleted());
    EXPECT_EQ(restored.name, QStringLiteral("vuelve firmado.pdf"));
    EXPECT_EQ(restored.revision, 3);

    // Its file is still there for another device.
    auto tablet = signedInDevice(email, false);
    QTemporaryDir downloads;
    const QString target = downloads.path() + QStringLiteral("/") + saved.id() + QStringLiteral(".pdf");
    // The bytes come back without another publish after the restore.
    EXPECT_EQ(runTask(tablet->service->downloadPdfToFile(saved.id(), target)).revision, 3);
    QFile file(target);
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    EXPECT_EQ(file.readAll(), bytes);
}

// Puts objects in the bucket directly, without a library row, to imitate what an interrupted
// publish leaves behind. Publishing must then accept an object with equal bytes and refuse one
// that differs.
TEST_F(LibrarySyncServiceTest, AnExistingObjectIsVerifiedNotOverwritten) {
    auto laptop = signedInDevice(testing::uniqueEmail("blob"), true);
    const QByteArray bytes = pdfBytes(QStringLiteral("same"));
    const LibraryDocument same = laptop->library->import(bytes, QStringLiteral("same.pdf"));
    const QByteArray otherBytes = pdfBytes(QStringLiteral("other"));
    const LibraryDocument other = laptop->library->import(otherBytes, QStringLiteral("other.pdf"));
    BackendBucket bucket = laptop->client->storage(QuorvelLibrarySyncService::kBucket);
    StorageUploadOptions options;
    options.contentType = QStringLiteral("application/pdf");
    // The same bytes already stored (an earlier attempt that stopped before its row).
    runTask(bucket.upload(QuorvelLibrarySyncService::objectPath(laptop->userId, same.id()), bytes, options));
    // Succeeds although the object name is already taken, because the stored bytes equal the local
    // ones.
    EXPECT_EQ(runTask(laptop->service->publishSavedDocument(same.id())).sizeBytes, bytes.size());
    // Other bytes under this document's name: a conflict, and no row is made.
    runTask(bucket.upload(QuorvelLibrarySyncService::objectPath(laptop->userId, other.id()),
                          otherBytes + QByteArray("tail"), options));
    expectIssue<CloudLibraryException>(Issue::conflict,
                                       [&] { runTask(laptop->service->publishSavedDocument(other.id())); });
    // The one row is the first document's; the refused publish added none.
    EXPECT_EQ(runTask(laptop->service->listDocuments()).size(), 1);
}

// Separates malformed ids, which are invalidRemoteData, from a well-formed id without a row, which
// is notFound. Then it checks the two ways an account can stop matching the service.
TEST_F(LibrarySyncServiceTest, BadIdsAreRefusedAndASignedOutServiceActsForNobody) {
    const QString email = testing::uniqueEmail("bound");
    auto laptop = signedInDevice(email, true);
    QuorvelLibrarySyncService& service = *laptop->service;
    // 31 characters is one short of the 32 that folder ids have in these tests.
    expectIssue<CloudLibraryException>(Issue::invalidRemoteData, [&] {
        runTask(service.markEmptyFolderDeleted(QString(31, QLatin1Char('a')), 1));
    });
    // The length of 64 is right but the letters are upper case. The same id in lower case gets as
    // far as notFound below.
    expectIssue<CloudLibraryException>(Issue::invalidRemoteData, [&] {
        runTask(service.markDocumentDeleted(QString(64, QLatin1Char('A')), 1));
    });
    // The target folder is not there either, yet the id is what must be reported, so it is checked
    // before the local path.
    expectIssue<CloudLibraryException>(Issue::invalidRemoteData, [&] {
        runTask(service.downloadPdfToFile(QString(64, QLatin1Char('A')), QStringLiteral("/nonexistent/x.pdf")));
    });
    expectIssue<CloudLibraryException>(Issue::notFound, [&] {
        runTask(service.markDocumentDeleted(QString(64, QLatin1Char('a')), 1));
    });

    // A service bound to another account refuses before any request.
    QuorvelLibrarySyncService stranger(*laptop->client, *laptop->accounts, *laptop->library->repository,
                                       QStringLiteral("00000000-0000-4000-8000-000000000000"));
    // The client is still signed in at this point, as the laptop's user, so the failure is
    // accountChanged and not signedOut.
    expectIssue<CloudLibraryException>(Issue::accountChanged, [&] { runTask(stranger.listFolders()); });

    runTask(laptop->accounts->signOut());
    // The same service object worked before; it has to look at the present session on a call, not
    // at the one it was created under.
    expectIssue<CloudLibraryException>(Issue::signedOut, [&] { runTask(service.listFolders()); });
}

TEST_F(LibrarySyncServiceTest, ListingsPageByKeyAndSeeEveryRowOnce) {
    auto laptop = signedInDevice(testing::uniqueEmail("pages"), true);
    // 450 folders in one request: three pages of 200, 200 and 50.
    JsonArray rows;
    QSet<QString> ids;
    for (int i = 0; i < 450; ++i) {
        // Fixed-width lower-case hex: i = 0 gives 13, which is 30 zeros and "0d", and i = 1 gives
        // 7932, which ends in "1efc". The step makes the ids distinct, and the equal width makes
        // text order the same as number order.
        const QString id = QStringLiteral("%1").arg(i * 7919 + 13, 32, 16, QLatin1Char('0'));
        ids.insert(id);
        JsonObject row;
        row.append(QStringLiteral("owner_id"), laptop->userId);
        row.append(QStringLiteral("id"), id);
        // No folder has a parent, so the rows can go in together without depending on one another.
        row.append(QStringLiteral("parent_id"), JsonValue());
        row.append(QStringLiteral("name"), QStringLiteral("Carpeta %1").arg(i));
        rows.push_back(JsonObject(row));
    }
    runTask(laptop->client->from(QStringLiteral("library_folders")).insert(JsonValue(rows)));
    const QList<CloudLibraryFolder> listed = runTask(laptop->service->listFolders());
    ASSERT_EQ(listed.size(), 450);
    QSet<QString> seen;
    for (int i = 0; i < listed.size(); ++i) {
        seen.insert(listed[i].id);
        if (i > 0) {
            // Strictly descending order. An id repeated where two pages meet would be equal to its
            // neighbour and fail here.
            EXPECT_GT(listed[i - 1].id, listed[i].id);
        }
    }
    // Together with the size of 450, equal sets mean that no row was lost or listed twice.
    EXPECT_EQ(seen, ids);
}

}  // namespace
}  // namespace quorvel
