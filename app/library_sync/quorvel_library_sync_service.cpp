/*
 * Carries out one account's cloud library operations against the backend's tables and its file
 * bucket. A public operation awaits its private body and hands failures to `rethrowTranslated`,
 * which turns backend, network and file errors into library issues. The bodies confirm the account
 * through `verifiedOwnerId` and test the owner again before further queries, because the account
 * can change during any await. Documents lie in two tables: one where the id is the content hash,
 * one for copies with an id of their own. Existing rows change only under the revision the caller
 * saw; inserts that meet a duplicate read the other row and compare it.
 */
#include "app/library_sync/quorvel_library_sync_service.h"

#include <QRandomGenerator>

#include "app/account/quorvel_account_errors.h"
#include "app/account/quorvel_account_service.h"
#include "app/backend/backend_client.h"
#include "app/backend/backend_errors.h"
#include "app/backend/backend_query.h"
#include "app/backend/backend_storage.h"
#include "app/core/file_system.h"
#include "app/data/content_hash.h"
#include "app/data/document_repository.h"

namespace quorvel {

namespace {

using Issue = CloudLibraryIssue;

// The noreturn mark lets a function such as `savedFolder` end in this call without a return value,
// and lets callers use an optional right after testing it.
[[noreturn]] void fail(Issue issue) {
    throw CloudLibraryException(issue);
}

// PostgreSQL reports an undefined table as 42P01, PostgREST a table absent from its schema cache
// as PGRST205. Readers of the copies table take both as "no copies"; other codes remain failures.
bool copiesNotEnabled(const BackendTableError& error) {
    return error.code() == QLatin1String("42P01") || error.code() == QLatin1String("PGRST205");
}

// Goes through the microseconds since the epoch, so the instant stays the same whatever zone the
// given time was in.
QString utcText(const DateTime& time) {
    return DateTime::fromMicrosecondsSinceEpoch(time.microsecondsSinceEpoch(), true).toIso8601();
}

QString nowText() {
    return utcText(DateTime::now());
}

// An absent value is still written, as the empty JSON value, instead of being left out. A document
// moved out of its folder therefore clears `folder_id` in its row.
JsonValue optionalText(const std::optional<QString>& text) {
    return text ? JsonValue(*text) : JsonValue();
}

// Must be given the same flag as `documentColumns`: the two tables are read with different column
// lists.
QString documentTable(bool independentCopy) {
    return independentCopy ? QStringLiteral("library_document_copies") : QStringLiteral("library_documents");
}

QString documentColumns(bool independentCopy) {
    return independentCopy ? QuorvelLibrarySyncService::kCopyColumns : QuorvelLibrarySyncService::kDocumentColumns;
}

// Reads the answer of an insert or a guarded update. No row means that the filters matched
// nothing, which is how a lost revision race shows itself, hence a conflict. More than one row, or
// one that is not an object, is bad data.
CloudLibraryDocument onlyDocument(const JsonArray& rows) {
    if (rows.empty()) fail(Issue::conflict);
    if (rows.size() != 1 || !rows.front().isObject()) fail(Issue::invalidRemoteData);
    return CloudLibraryDocument::fromRow(rows.front().asObject());
}

// The same reading for folder rows: an empty answer is a conflict, not a missing folder.
CloudLibraryFolder onlyFolder(const JsonArray& rows) {
    if (rows.empty()) fail(Issue::conflict);
    if (rows.size() != 1 || !rows.front().isObject()) fail(Issue::invalidRemoteData);
    return CloudLibraryFolder::fromRow(rows.front().asObject());
}

// Two folders without a parent compare equal here, as both parent ids are empty.
bool sameFolder(const CloudLibraryFolder& remote, const LibraryFolder& local) {
    return remote.name == local.name() && remote.parentId == local.parentId();
}

}  // namespace

// The owner is fixed for the life of the service. Another account needs another instance, since
// `assertOwner` refuses everything once the current account differs.
QuorvelLibrarySyncService::QuorvelLibrarySyncService(BackendClient& client, QuorvelAccountService& accounts,
                                                     DocumentRepository& library, QString ownerId)
    : client_(client), accounts_(accounts), library_(library), boundOwnerId_(std::move(ownerId)) {}

// Owner "u1" and document "d1" give "u1/d1.pdf". The name uses the document id, not the content
// hash, so an independent copy has an object of its own even when its bytes equal another
// document's.
QString QuorvelLibrarySyncService::objectPath(const QString& ownerId, const QString& documentId) {
    return ownerId + QLatin1Char('/') + documentId + QStringLiteral(".pdf");
}

// Throws the stored exception again in order to choose by its type. Library exceptions pass
// unchanged, and so does a type without a handler here. No path returns normally, which is why the
// callers have no result to give after it.
void QuorvelLibrarySyncService::rethrowTranslated(std::exception_ptr failure) {
    try {
        std::rethrow_exception(failure);
    } catch (const CloudLibraryException&) {
        throw;
    } catch (const LibraryUploadException&) {
        throw;
    } catch (const ConnectionError&) {
        fail(Issue::network);
    } catch (const BackendStorageError& error) {
        // These are HTTP statuses: 413 says that the file is too large for the server, 409 that
        // the object exists already. Other storage failures, a 404 included, count as an
        // unavailable backend unless a body has handled them before.
        if (error.statusCode() == QLatin1String("413")) fail(Issue::uploadLimit);
        if (error.statusCode() == QLatin1String("409")) fail(Issue::conflict);
        fail(Issue::remoteUnavailable);
    } catch (const BackendTableError& error) {
        const QString& code = error.code();
        // In PostgreSQL 23503 is a broken foreign key, 23505 a broken unique constraint and P0001
        // an exception raised by database code. All three mean that the write did not fit the rows
        // as they are now, so they are reported as a conflict and not as an outage.
        if (code == QLatin1String("23503") || code == QLatin1String("23505") || code == QLatin1String("P0001")) {
            fail(Issue::conflict);
        }
        fail(Issue::remoteUnavailable);
    } catch (const FileSystemError&) {
        fail(Issue::localFileUnavailable);
    }
}

// Compares without any request, so it is cheap enough to repeat after each await. Both the
// client's user and the account service's account must match; during a sign-out or a switch one of
// them may already be gone while the other still stands.
void QuorvelLibrarySyncService::assertOwner() const {
    const std::optional<BackendUser> user = client_.currentUser();
    const std::optional<QuorvelAccount> account = accounts_.currentAccount();
    if (!user || user->id != boundOwnerId_ || !account || account->id != boundOwnerId_) fail(Issue::accountChanged);
}

// Awaits the token only for the check it brings; the token itself is dropped. Every body that
// talks to the backend starts its remote work here.
QCoro::Task<QString> QuorvelLibrarySyncService::verifiedOwnerId() {
    try {
        auto verifying = accounts_.verifiedAccessToken();
        co_await verifying;
    } catch (const QuorvelAccountException& error) {
        // No case needs a break, because `fail` does not return. A missing sign-in and an
        // unverified address lead to the same issue.
        switch (error.code()) {
            case QuorvelAccountErrorCode::signedOut:
            case QuorvelAccountErrorCode::emailVerificationRequired: fail(Issue::signedOut);
            case QuorvelAccountErrorCode::network: fail(Issue::network);
            default: fail(Issue::remoteUnavailable);
        }
    }
    // The account may have changed while the token was being verified.
    assertOwner();
    const QString owner = boundOwnerId_;
    co_return owner;
}

QCoro::Task<JsonArray> QuorvelLibrarySyncService::listRows(QString table, QString columns, QString ownerId) {
    // Paged by key, not by offset: a row inserted between two pages neither repeats
    // nor pushes another row out of sight.
    JsonArray rows;
    // The smallest id read so far. The next page asks for ids below it: with pages of two, the ids
    // d, c, b arrive as d, c and then, below c, as b; that short page ends the loop.
    std::optional<QString> last;
    int live = 0;
    for (;;) {
        assertOwner();
        BackendQuery query = client_.from(table);
        query.select(columns).eq(QStringLiteral("owner_id"), ownerId);
        if (last) query.lt(QStringLiteral("id"), *last);
        query.order(QStringLiteral("id"), false, BackendNulls::last).limit(kPageSize);
        auto reading = query.get();
        const JsonArray page = co_await reading;
        for (const JsonValue& row : page) {
            if (!row.isObject()) fail(Issue::invalidRemoteData);
            const JsonValue* id = row.asObject().find(u"id");
            // Ids must fall strictly, within a page and from one page to the next. A repeated or
            // rising id would make the key useless for paging and could keep the loop going over
            // the same rows.
            if (!id || !id->isString() || (last && id->asString() >= *last)) fail(Issue::invalidRemoteData);
            last = id->asString();
            const JsonValue* deleted = row.asObject().find(u"deleted_at");
            // A row without the `deleted_at` field counts as live, the stricter reading for the
            // cap below.
            if (!deleted || deleted->isNull()) ++live;
            rows.push_back(row);
        }
        // Reaching either cap fails the whole listing. A shortened list would be worse than none,
        // since the caller could not tell a row left out from a row that does not exist.
        if (live >= kMaxLiveRows || std::ssize(rows) >= kMaxScannedRows) fail(Issue::remoteUnavailable);
        // A last page that happens to be full costs one more query, which returns no rows and ends
        // the loop.
        if (std::ssize(page) < kPageSize) break;
    }
    co_return rows;
}

// A backend without the copies table yields an empty list, so listing ordinary documents still
// works there. Any other table error goes on to the caller.
QCoro::Task<JsonArray> QuorvelLibrarySyncService::copyRows(QString ownerId) {
    try {
        auto listing = listRows(QStringLiteral("library_document_copies"), kCopyColumns, ownerId);
        JsonArray rows = co_await listing;
        co_return rows;
    } catch (const BackendTableError& error) {
        if (!copiesNotEnabled(error)) throw;
    }
    co_return JsonArray();
}

// One row is enough to answer, hence the limit of 1. Deleted copies do not count, and a missing
// copies table means that there is none.
QCoro::Task<bool> QuorvelLibrarySyncService::hasLiveCopyIn(QString ownerId, QString folderId) {
    try {
        assertOwner();
        BackendQuery query = client_.from(QStringLiteral("library_document_copies"));
        query.select(QStringLiteral("id"))
            .eq(QStringLiteral("owner_id"), ownerId)
            .eq(QStringLiteral("folder_id"), folderId)
            .isNull(QStringLiteral("deleted_at"))
            .limit(1);
        auto reading = query.get();
        const JsonArray rows = co_await reading;
        co_return !rows.empty();
    } catch (const BackendTableError& error) {
        if (!copiesNotEnabled(error)) throw;
    }
    co_return false;
}

QCoro::Task<std::optional<CloudLibraryDocument>> QuorvelLibrarySyncService::remoteDocument(QString ownerId,
                                                                                           QString documentId) {
    // Looks in the main table first and in the copies only when that has no row. Deleted rows are
    // returned too, so callers must test `isDeleted` where it matters; an empty result means that
    // neither table knows the id.
    assertOwner();
    BackendQuery documents = client_.from(QStringLiteral("library_documents"));
    documents.select(kDocumentColumns).eq(QStringLiteral("owner_id"), ownerId).eq(QStringLiteral("id"), documentId);
    auto reading = documents.maybeSingle();
    const std::optional<JsonObject> row = co_await reading;
    if (row) co_return CloudLibraryDocument::fromRow(*row);
    try {
        // The first query was an await, so the owner is tested again before the second.
        assertOwner();
        BackendQuery copies = client_.from(QStringLiteral("library_document_copies"));
        copies.select(kCopyColumns)
            .eq(QStringLiteral("owner_id"), ownerId)
            .eq(QStringLiteral("id"), documentId)
            .limit(1);
        auto readingCopy = copies.get();
        const JsonArray rows = co_await readingCopy;
        if (rows.empty()) co_return std::nullopt;
        if (!rows.front().isObject()) fail(Issue::invalidRemoteData);
        co_return CloudLibraryDocument::fromRow(rows.front().asObject());
    } catch (const BackendTableError& error) {
        if (!copiesNotEnabled(error)) throw;
    }
    co_return std::nullopt;
}

QCoro::Task<std::optional<CloudLibraryFolder>> QuorvelLibrarySyncService::remoteFolder(QString ownerId,
                                                                                       QString folderId) {
    // A deleted folder is returned like a live one; empty means that no row with this id exists
    // for the owner.
    assertOwner();
    BackendQuery query = client_.from(QStringLiteral("library_folders"));
    query.select(kFolderColumns).eq(QStringLiteral("owner_id"), ownerId).eq(QStringLiteral("id"), folderId);
    auto reading = query.maybeSingle();
    const std::optional<JsonObject> row = co_await reading;
    if (!row) co_return std::nullopt;
    co_return CloudLibraryFolder::fromRow(*row);
}

// Returns a copy, which stays valid in a coroutine while the library changes during its awaits. An
// unknown id throws the upload exception, which `rethrowTranslated` lets through as it is.
LibraryDocument QuorvelLibrarySyncService::savedDocument(const QString& id) const {
    for (const LibraryDocument& document : library_.documents()) {
        if (document.id() == id) return document;
    }
    throw LibraryUploadException(LibraryUploadIssue::notInLibrary);
}

// Also a copy, for the same reason, but an unknown folder is reported as `notFound`.
LibraryFolder QuorvelLibrarySyncService::savedFolder(const QString& id) const {
    for (const LibraryFolder& folder : library_.folders()) {
        if (folder.id() == id) return folder;
    }
    fail(Issue::notFound);
}

// ---- listings ----

QCoro::Task<QList<CloudLibraryFolder>> QuorvelLibrarySyncService::listFoldersBody() {
    auto owning = verifiedOwnerId();
    const QString owner = co_await owning;
    auto listing = listRows(QStringLiteral("library_folders"), kFolderColumns, owner);
    const JsonArray rows = co_await listing;
    QList<CloudLibraryFolder> folders;
    // `listRows` has refused anything that is not an object, so the rows can be read as objects
    // here.
    for (const JsonValue& row : rows) folders.append(CloudLibraryFolder::fromRow(row.asObject()));
    co_return folders;
}

QCoro::Task<QList<CloudLibraryDocument>> QuorvelLibrarySyncService::listDocumentsBody() {
    auto owning = verifiedOwnerId();
    const QString owner = co_await owning;
    auto listing = listRows(QStringLiteral("library_documents"), kDocumentColumns, owner);
    const JsonArray documentRows = co_await listing;
    auto listingCopies = copyRows(owner);
    const JsonArray copyRowsFound = co_await listingCopies;
    QList<CloudLibraryDocument> documents;
    QSet<QString> seen;
    int live = 0;
    // An id may occur in one of the two tables only. If both held it, `remoteDocument` would find
    // just the main row and the copy could not be reached, so the listing is refused.
    for (const JsonArray* rows : {&documentRows, &copyRowsFound}) {
        for (const JsonValue& row : *rows) {
            CloudLibraryDocument document = CloudLibraryDocument::fromRow(row.asObject());
            if (seen.contains(document.id)) fail(Issue::invalidRemoteData);
            seen.insert(document.id);
            // The cap applies to both tables together: each listing may stay below it while their
            // sum does not. Exactly `kMaxLiveRows` live documents still pass here.
            if (!document.isDeleted() && ++live > kMaxLiveRows) fail(Issue::remoteUnavailable);
            documents.append(std::move(document));
        }
    }
    co_return documents;
}

// ---- publishing ----

QCoro::Task<CloudLibraryFolder> QuorvelLibrarySyncService::publishFolderChain(QString ownerId, QString folderId,
                                                                              QSet<QString> visited, bool exact) {
    // Parents are published before the folder itself, by recursion, so a row never names a parent
    // that was not found or inserted first. The set of visited ids travels down the chain: if x
    // lies in y and y in x, the calls go x, y, x, and the third one fails instead of recursing
    // without end.
    if (visited.contains(folderId)) fail(Issue::invalidRemoteData);
    visited.insert(folderId);
    const LibraryFolder local = savedFolder(folderId);
    if (local.parentId()) {
        // Ancestors are passed as not exact: they need only exist and be live. A parent renamed on
        // another device therefore does not stop its child from being published.
        auto parent = publishFolderChain(ownerId, *local.parentId(), visited, false);
        co_await parent;
    }
    auto reading = remoteFolder(ownerId, folderId);
    const std::optional<CloudLibraryFolder> existing = co_await reading;
    if (existing) {
        // A deleted folder is not silently revived; that takes `restoreFolderBody` with the
        // revision of the deleted row.
        if (existing->isDeleted()) fail(Issue::deleted);
        if (exact && !sameFolder(*existing, local)) fail(Issue::conflict);
        co_return *existing;
    }
    // C++ allows no co_await inside a catch handler, so the handler only sets this flag and the
    // second read follows after the block.
    bool duplicate = false;
    try {
        assertOwner();
        JsonObject values;
        values.append(QStringLiteral("owner_id"), ownerId);
        values.append(QStringLiteral("id"), folderId);
        values.append(QStringLiteral("parent_id"), optionalText(local.parentId()));
        values.append(QStringLiteral("name"), local.name());
        BackendQuery query = client_.from(QStringLiteral("library_folders"));
        query.select(kFolderColumns);
        auto inserting = query.insert(values);
        const JsonArray rows = co_await inserting;
        co_return onlyFolder(rows);
    } catch (const BackendTableError& error) {
        // Only a broken unique constraint can mean that the row is already there; other errors go
        // on to be translated.
        if (error.code() != QLatin1String("23505")) throw;
        duplicate = true;
    }
    // Another device inserted it first: accept it when it is the same folder.
    Q_ASSERT(duplicate);
    auto again = remoteFolder(ownerId, folderId);
    const std::optional<CloudLibraryFolder> theirs = co_await again;
    if (theirs && !theirs->isDeleted() && (!exact || sameFolder(*theirs, local))) co_return *theirs;
    fail(Issue::conflict);
}

// Uploads the file or, when the object exists, proves that it holds the same bytes. This makes a
// broken-off publish repeatable: if the upload succeeded but the row was never written, the next
// run gets a 409, compares the content and goes on to the row.
QCoro::Task<void> QuorvelLibrarySyncService::uploadOrVerifyBlob(QString ownerId, LibraryUploadCandidate candidate) {
    const QString path = objectPath(ownerId, candidate.document.id());
    BackendBucket bucket = client_.storage(kBucket);
    bool exists = false;
    try {
        assertOwner();
        StorageUploadOptions options;
        options.contentType = QStringLiteral("application/pdf");
        options.cacheControl = QStringLiteral("3600");
        // Without overwriting, an existing object answers 409 instead of being replaced unseen.
        options.upsert = false;
        auto uploading = bucket.uploadFile(path, candidate.file, options);
        co_await uploading;
        co_return;
    } catch (const BackendStorageError& error) {
        if (error.statusCode() != QLatin1String("409")) throw;
        exists = true;
    }
    Q_ASSERT(exists);
    // The object is there already: accept it only when it holds these very bytes.
    assertOwner();
    auto opening = bucket.openDownload(path, StorageDownloadOptions());
    std::unique_ptr<StorageDownload> download = co_await opening;
    // Hashes chunk by chunk, so the remote file is not held in memory as a whole.
    ContentHasher hasher;
    qint64 count = 0;
    for (;;) {
        auto reading = download->next();
        const std::optional<QByteArray> chunk = co_await reading;
        if (!chunk) break;
        count += chunk->size();
        // Stops as soon as the object is too long. For a file of 1000 bytes and chunks of 600
        // each, the second chunk brings the count to 1200 and the rest is not fetched.
        if (count > candidate.sizeBytes) {
            download->cancel();
            fail(Issue::conflict);
        }
        hasher.add(*chunk);
    }
    // A shorter object fails on the count, one of equal length with other bytes on the hash.
    if (count != candidate.sizeBytes || hasher.finishHex() != candidate.document.contentHash()) fail(Issue::conflict);
}

// The order is folders, then file, then row. The row comes last because other devices learn of the
// document from it: if a step before it fails, no new document row points to a missing folder or
// file.
QCoro::Task<CloudLibraryDocument> QuorvelLibrarySyncService::publishDocumentBody(QString documentId) {
    auto preparing = LibraryUploadCandidate::prepare(library_, documentId);
    const LibraryUploadCandidate candidate = co_await preparing;
    auto owning = verifiedOwnerId();
    const QString owner = co_await owning;
    const LibraryDocument& local = candidate.document;
    // An ordinary document has its content hash as id. A differing id marks an independent copy,
    // which belongs in the other table.
    const bool independentCopy = local.id() != local.contentHash();
    auto reading = remoteDocument(owner, local.id());
    const std::optional<CloudLibraryDocument> existing = co_await reading;
    // Name, folder and favourite flag count as much as the content. A row that differs in any of
    // them is a conflict, because publishing does not overwrite metadata; that is left to
    // `updateDocumentBody`.
    const auto matches = [&](const CloudLibraryDocument& remote) {
        return remote.contentHash == local.contentHash() && remote.sizeBytes == candidate.sizeBytes &&
               remote.name == local.name() && remote.folderId == local.folderId() &&
               remote.isFavorite == local.isFavorite();
    };
    if (existing) {
        if (existing->isDeleted()) fail(Issue::deleted);
        if (!matches(*existing)) fail(Issue::conflict);
        // Carries the 404 out of the handler, where no co_await is allowed.
        bool missingObject = false;
        try {
            assertOwner();
            BackendBucket bucket = client_.storage(kBucket);
            auto asking = bucket.info(objectPath(owner, local.id()));
            const StorageObjectInfo info = co_await asking;
            // The size is compared only when the storage reports one; the bytes are not read again
            // here.
            if (info.size && *info.size != candidate.sizeBytes) fail(Issue::conflict);
            co_return *existing;
        } catch (const BackendStorageError& error) {
            // The row exists but its file does not: the file is uploaded again and the row stays
            // as it was.
            if (error.statusCode() != QLatin1String("404")) throw;
            missingObject = true;
        }
        Q_ASSERT(missingObject);
        auto uploading = uploadOrVerifyBlob(owner, candidate);
        co_await uploading;
        co_return *existing;
    }
    // The folder may be new on this device, and its row must exist before the document's row
    // refers to it.
    if (local.folderId()) {
        auto folders = publishFolderChain(owner, *local.folderId(), {}, false);
        co_await folders;
    }
    auto uploading = uploadOrVerifyBlob(owner, candidate);
    co_await uploading;
    bool duplicate = false;
    try {
        assertOwner();
        JsonObject values;
        values.append(QStringLiteral("owner_id"), owner);
        values.append(QStringLiteral("id"), local.id());
        // Only the copies table takes the hash as a column of its own; in the main table the id
        // already is the hash.
        if (independentCopy) values.append(QStringLiteral("content_hash"), local.contentHash());
        values.append(QStringLiteral("folder_id"), optionalText(local.folderId()));
        values.append(QStringLiteral("name"), local.name());
        values.append(QStringLiteral("size_bytes"), candidate.sizeBytes);
        values.append(QStringLiteral("imported_at"), utcText(local.importedAt()));
        values.append(QStringLiteral("last_opened_at"), utcText(local.lastOpenedAt()));
        values.append(QStringLiteral("is_favorite"), local.isFavorite());
        BackendQuery query = client_.from(documentTable(independentCopy));
        query.select(documentColumns(independentCopy));
        auto inserting = query.insert(values);
        const JsonArray rows = co_await inserting;
        co_return onlyDocument(rows);
    } catch (const BackendTableError& error) {
        // The row appeared between the first read and this insert. It is accepted below when it
        // matches in full, so two devices publishing the same document both succeed.
        if (error.code() != QLatin1String("23505")) throw;
        duplicate = true;
    }
    Q_ASSERT(duplicate);
    auto again = remoteDocument(owner, local.id());
    const std::optional<CloudLibraryDocument> theirs = co_await again;
    if (theirs && !theirs->isDeleted() && matches(*theirs)) co_return *theirs;
    fail(Issue::conflict);
}

// ---- metadata and deletions ----

QCoro::Task<JsonArray> QuorvelLibrarySyncService::updateLiveRow(QString table, QString columns, QString ownerId,
                                                                QString id, qint64 expectedRevision,
                                                                JsonObject values) {
    // Only the revision the caller saw, and only while the row lives: a lost race
    // changes nothing and returns no row.
    BackendQuery query = client_.from(table);
    // The filters and the change travel in one request, which is what makes this a
    // compare-and-set. If the caller saw revision 7 and the row has moved on to 8, nothing
    // matches, the answer is empty and `onlyDocument` or `onlyFolder` reports a conflict. The
    // owner is not tested here, so callers do that just before.
    query.select(columns)
        .eq(QStringLiteral("owner_id"), ownerId)
        .eq(QStringLiteral("id"), id)
        .eq(QStringLiteral("revision"), expectedRevision)
        .isNull(QStringLiteral("deleted_at"));
    auto updating = query.update(values);
    JsonArray rows = co_await updating;
    co_return rows;
}

// The counterpart for deleted rows, with the opposite condition on `deleted_at`. A row that
// another device has already brought back no longer matches, so its newer metadata is not
// overwritten.
QCoro::Task<JsonArray> QuorvelLibrarySyncService::updateDeletedRow(QString table, QString columns, QString ownerId,
                                                                   QString id, qint64 expectedRevision,
                                                                   JsonObject values) {
    BackendQuery query = client_.from(table);
    query.select(columns)
        .eq(QStringLiteral("owner_id"), ownerId)
        .eq(QStringLiteral("id"), id)
        .eq(QStringLiteral("revision"), expectedRevision)
        .notNull(QStringLiteral("deleted_at"));
    auto updating = query.update(values);
    JsonArray rows = co_await updating;
    co_return rows;
}

QCoro::Task<CloudLibraryDocument> QuorvelLibrarySyncService::updateDocumentBody(QString documentId,
                                                                                qint64 expectedRevision) {
    auto owning = verifiedOwnerId();
    const QString owner = co_await owning;
    const LibraryDocument local = savedDocument(documentId);
    const bool independentCopy = local.id() != local.contentHash();
    auto reading = remoteDocument(owner, documentId);
    const std::optional<CloudLibraryDocument> remote = co_await reading;
    // The content of a document does not change under its id, so another hash is a conflict. A
    // deleted row is not tested for here; the filter in `updateLiveRow` leaves it untouched, which
    // ends in a conflict as well.
    if (!remote || remote->contentHash != local.contentHash()) fail(Issue::conflict);
    // Publishes the target folder first, so a document can be moved into a folder that the backend
    // does not know yet.
    if (local.folderId()) {
        auto folders = publishFolderChain(owner, *local.folderId(), {}, false);
        co_await folders;
    }
    // The folder chain may have taken several requests, and the update itself does not test the
    // owner.
    assertOwner();
    // Only the fields a user can edit are sent; size, hash and import time stay as published.
    JsonObject values;
    values.append(QStringLiteral("name"), local.name());
    values.append(QStringLiteral("folder_id"), optionalText(local.folderId()));
    values.append(QStringLiteral("is_favorite"), local.isFavorite());
    auto updating = updateLiveRow(documentTable(independentCopy), documentColumns(independentCopy), owner, documentId,
                                  expectedRevision, values);
    const JsonArray rows = co_await updating;
    co_return onlyDocument(rows);
}

QCoro::Task<CloudLibraryDocument> QuorvelLibrarySyncService::restoreDocumentBody(QString documentId,
                                                                                 qint64 expectedRevision) {
    auto owning = verifiedOwnerId();
    const QString owner = co_await owning;
    const LibraryDocument local = savedDocument(documentId);
    const bool independentCopy = local.id() != local.contentHash();
    auto reading = remoteDocument(owner, documentId);
    const std::optional<CloudLibraryDocument> remote = co_await reading;
    // Guards against reviving a row whose stored file would not be the one held locally.
    if (!remote || remote->contentHash != local.contentHash()) fail(Issue::conflict);
    if (local.folderId()) {
        auto folders = publishFolderChain(owner, *local.folderId(), {}, false);
        co_await folders;
    }
    // The file stays in storage when a row is deleted: the row alone comes back.
    assertOwner();
    JsonObject values;
    values.append(QStringLiteral("name"), local.name());
    values.append(QStringLiteral("folder_id"), optionalText(local.folderId()));
    values.append(QStringLiteral("is_favorite"), local.isFavorite());
    // Clearing the deletion mark and setting the local values is one update, so no device sees the
    // document live under its old name or in its old folder.
    values.append(QStringLiteral("deleted_at"), JsonValue());
    auto updating = updateDeletedRow(documentTable(independentCopy), documentColumns(independentCopy), owner,
                                     documentId, expectedRevision, values);
    const JsonArray rows = co_await updating;
    co_return onlyDocument(rows);
}

QCoro::Task<CloudLibraryFolder> QuorvelLibrarySyncService::restoreFolderBody(QString folderId,
                                                                             qint64 expectedRevision) {
    // An id of the wrong form is refused before any request is made.
    if (!validCloudFolderId(folderId)) fail(Issue::invalidRemoteData);
    auto owning = verifiedOwnerId();
    const QString owner = co_await owning;
    const LibraryFolder local = savedFolder(folderId);
    // A parent that is still deleted makes the chain fail with `deleted`, so nested folders must
    // be restored from the outside in.
    if (local.parentId()) {
        auto parents = publishFolderChain(owner, *local.parentId(), {}, false);
        co_await parents;
    }
    assertOwner();
    JsonObject values;
    values.append(QStringLiteral("name"), local.name());
    values.append(QStringLiteral("parent_id"), optionalText(local.parentId()));
    values.append(QStringLiteral("deleted_at"), JsonValue());
    auto updating =
        updateDeletedRow(QStringLiteral("library_folders"), kFolderColumns, owner, folderId, expectedRevision, values);
    const JsonArray rows = co_await updating;
    co_return onlyFolder(rows);
}

QCoro::Task<CloudLibraryFolder> QuorvelLibrarySyncService::updateFolderBody(QString folderId, qint64 expectedRevision) {
    auto owning = verifiedOwnerId();
    const QString owner = co_await owning;
    const LibraryFolder local = savedFolder(folderId);
    // Only the ancestors are published. If the folder itself has no live row, the update matches
    // nothing and ends in a conflict.
    if (local.parentId()) {
        auto parents = publishFolderChain(owner, *local.parentId(), {}, false);
        co_await parents;
    }
    assertOwner();
    JsonObject values;
    values.append(QStringLiteral("name"), local.name());
    values.append(QStringLiteral("parent_id"), optionalText(local.parentId()));
    auto updating =
        updateLiveRow(QStringLiteral("library_folders"), kFolderColumns, owner, folderId, expectedRevision, values);
    const JsonArray rows = co_await updating;
    co_return onlyFolder(rows);
}

// Reads nothing from the local library, so it also works after the local document is gone. The
// deletion only marks the row: the stored file is left alone, which lets `restoreDocumentBody`
// bring the row back without an upload.
QCoro::Task<CloudLibraryDocument> QuorvelLibrarySyncService::deleteDocumentBody(QString documentId,
                                                                                qint64 expectedRevision) {
    if (!validCloudDocumentId(documentId)) fail(Issue::invalidRemoteData);
    auto owning = verifiedOwnerId();
    const QString owner = co_await owning;
    auto reading = remoteDocument(owner, documentId);
    const std::optional<CloudLibraryDocument> remote = co_await reading;
    if (!remote) fail(Issue::notFound);
    assertOwner();
    JsonObject values;
    values.append(QStringLiteral("deleted_at"), nowText());
    // The table follows from the remote row, as there may be no local document to compare id and
    // hash with.
    const bool independentCopy = remote->isIndependentCopy();
    auto updating = updateLiveRow(documentTable(independentCopy), documentColumns(independentCopy), owner, documentId,
                                  expectedRevision, values);
    const JsonArray rows = co_await updating;
    co_return onlyDocument(rows);
}

// Looks for live subfolders, documents and copies in turn and refuses the deletion if any is
// found, so that no live row is left pointing to a deleted folder. Entries already marked as
// deleted do not hold it up.
QCoro::Task<CloudLibraryFolder> QuorvelLibrarySyncService::deleteFolderBody(QString folderId, qint64 expectedRevision) {
    if (!validCloudFolderId(folderId)) fail(Issue::invalidRemoteData);
    auto owning = verifiedOwnerId();
    const QString owner = co_await owning;
    assertOwner();
    BackendQuery children = client_.from(QStringLiteral("library_folders"));
    children.select(QStringLiteral("id"))
        .eq(QStringLiteral("owner_id"), owner)
        .eq(QStringLiteral("parent_id"), folderId)
        .isNull(QStringLiteral("deleted_at"))
        .limit(1);
    auto readingChildren = children.get();
    const JsonArray childRows = co_await readingChildren;
    assertOwner();
    BackendQuery documents = client_.from(QStringLiteral("library_documents"));
    documents.select(QStringLiteral("id"))
        .eq(QStringLiteral("owner_id"), owner)
        .eq(QStringLiteral("folder_id"), folderId)
        .isNull(QStringLiteral("deleted_at"))
        .limit(1);
    auto readingDocuments = documents.get();
    const JsonArray documentRows = co_await readingDocuments;
    // Asked separately because the copies table may be absent, which counts as no copy.
    auto readingCopies = hasLiveCopyIn(owner, folderId);
    const bool liveCopy = co_await readingCopies;
    // Reported as a conflict: the folder is not empty as the caller took it to be.
    if (!childRows.empty() || !documentRows.empty() || liveCopy) fail(Issue::conflict);
    assertOwner();
    JsonObject values;
    values.append(QStringLiteral("deleted_at"), nowText());
    auto updating =
        updateLiveRow(QStringLiteral("library_folders"), kFolderColumns, owner, folderId, expectedRevision, values);
    const JsonArray rows = co_await updating;
    co_return onlyFolder(rows);
}

// ---- downloads ----

QCoro::Task<CloudLibraryDocument> QuorvelLibrarySyncService::downloadBody(QString documentId, QString destination) {
    // The file is written under a temporary name, checked, and only then given its final name.
    // Whoever finds the destination can therefore rely on a complete file.
    if (!validCloudDocumentId(documentId)) fail(Issue::invalidRemoteData);
    auto owning = verifiedOwnerId();
    const QString owner = co_await owning;
    auto reading = remoteDocument(owner, documentId);
    const std::optional<CloudLibraryDocument> found = co_await reading;
    if (!found) fail(Issue::notFound);
    const CloudLibraryDocument remote = *found;
    if (remote.isDeleted()) fail(Issue::deleted);
    // Judged by the size in the row, before the disk is touched or a byte is fetched.
    if (remote.sizeBytes > kLibraryUploadLimit) fail(Issue::uploadLimit);
    std::shared_ptr<FileSystem> disk = localFileSystem();
    // An early test that spares a useless download; it is repeated at the end, as the file may
    // appear meanwhile.
    if (disk->status(destination)) fail(Issue::localDestinationExists);
    disk->createDirectories(parentPath(destination));
    // The suffix is random hexadecimal, so two downloads of one document do not share a part file:
    // for 255, "a.pdf" becomes "a.pdf.part-ff". It lies beside the destination, so the final
    // rename stays within one directory.
    const QString part =
        destination + QStringLiteral(".part-") + QString::number(QRandomGenerator::system()->generate(), 16);
    std::unique_ptr<FileWriter> writer = disk->createFile(part);
    // Declared outside the try block so that the handler can still cancel it.
    std::unique_ptr<StorageDownload> download;
    try {
        assertOwner();
        BackendBucket bucket = client_.storage(kBucket);
        auto opening = bucket.openDownload(objectPath(owner, documentId), StorageDownloadOptions());
        download = co_await opening;
        ContentHasher hasher;
        qint64 count = 0;
        for (;;) {
            auto next = download->next();
            const std::optional<QByteArray> chunk = co_await next;
            if (!chunk) break;
            // Tested for each chunk: a long download stops soon after the account changes.
            assertOwner();
            count += chunk->size();
            // Comes before the write, so the part file does not outgrow the size in the row. With
            // 1000 bytes expected and chunks of 600 and 500, the count reaches 1100 and the second
            // chunk is not written.
            if (count > kLibraryUploadLimit || count > remote.sizeBytes) fail(Issue::invalidRemoteData);
            writer->write(*chunk);
            hasher.add(*chunk);
        }
        // The download is complete; released here, it is not cancelled by the handler when a later
        // check fails.
        download.reset();
        // Closed before the rename, so that a failure to finish writing shows up while the file
        // still has its temporary name.
        writer->close();
        writer.reset();
        // Catches a download that ended early as well as altered bytes.
        if (count != remote.sizeBytes || hasher.finishHex() != remote.contentHash) fail(Issue::invalidRemoteData);
        if (disk->status(destination)) fail(Issue::localDestinationExists);
        assertOwner();
        try {
            // The test above cannot exclude a file created in the moment after it; a rename that
            // does not replace settles this, and EEXIST gives the same issue as the test.
            disk->renameNoReplace(part, destination);
        } catch (const FileSystemError& error) {
            if (error.osError() == EEXIST) fail(Issue::localDestinationExists);
            throw;
        }
    } catch (...) {
        if (download) download->cancel();
        // The writer is given up before the file it wrote is removed.
        writer.reset();
        if (disk->status(part)) {
            // A part file that cannot be removed is left behind, so that the caller gets the
            // failure that ended the download and not the one from tidying up.
            try {
                disk->removeFile(part);
            } catch (const FileSystemError&) {
            }
        }
        throw;
    }
    co_return remote;
}

// ---- the public operations: each body with its failures translated ----

#define QUORVEL_TRANSLATED(Type, call)               \
    try {                                            \
        auto running = call;                         \
        Type result = co_await running;              \
        co_return result;                            \
    } catch (...) {                                  \
        rethrowTranslated(std::current_exception()); \
    }

// The formatter cannot see the bodies the macro stands for.
// clang-format off
QCoro::Task<QList<CloudLibraryDocument>> QuorvelLibrarySyncService::listDocuments() {
    // The body is awaited inside the macro's try block because a coroutine's failure surfaces at
    // the co_await. Handing the body's task straight to the caller would carry the failure past
    // the translation.
    QUORVEL_TRANSLATED(QList<CloudLibraryDocument>, listDocumentsBody())
}
QCoro::Task<QList<CloudLibraryFolder>> QuorvelLibrarySyncService::listFolders() {
    QUORVEL_TRANSLATED(QList<CloudLibraryFolder>, listFoldersBody())
}
QCoro::Task<CloudLibraryDocument> QuorvelLibrarySyncService::publishSavedDocument(QString documentId) {
    QUORVEL_TRANSLATED(CloudLibraryDocument, publishDocumentBody(documentId))
}

// clang-format on
QCoro::Task<CloudLibraryFolder> QuorvelLibrarySyncService::publishSavedFolder(QString folderId) {
    // Written out, as there is no single body to pass to the macro: the owner is verified first.
    // The last argument asks for an exact match, so a remote folder with another name or parent is
    // a conflict here, unlike for ancestors.
    try {
        auto owning = verifiedOwnerId();
        const QString owner = co_await owning;
        auto publishing = publishFolderChain(owner, folderId, {}, true);
        CloudLibraryFolder result = co_await publishing;
        co_return result;
    } catch (...) {
        rethrowTranslated(std::current_exception());
    }
}
// The formatter cannot see the bodies the macro stands for.
// clang-format off
QCoro::Task<CloudLibraryDocument> QuorvelLibrarySyncService::updateSavedDocumentMetadata(QString documentId,
                                                                                        qint64 expectedRevision) {
    QUORVEL_TRANSLATED(CloudLibraryDocument, updateDocumentBody(documentId, expectedRevision))
}
QCoro::Task<CloudLibraryFolder> QuorvelLibrarySyncService::updateSavedFolderMetadata(QString folderId,
                                                                                    qint64 expectedRevision) {
    QUORVEL_TRANSLATED(CloudLibraryFolder, updateFolderBody(folderId, expectedRevision))
}
QCoro::Task<CloudLibraryDocument> QuorvelLibrarySyncService::markDocumentDeleted(QString documentId,
                                                                                qint64 expectedRevision) {
    QUORVEL_TRANSLATED(CloudLibraryDocument, deleteDocumentBody(documentId, expectedRevision))
}
QCoro::Task<CloudLibraryFolder> QuorvelLibrarySyncService::markEmptyFolderDeleted(QString folderId,
                                                                                 qint64 expectedRevision) {
    QUORVEL_TRANSLATED(CloudLibraryFolder, deleteFolderBody(folderId, expectedRevision))
}
QCoro::Task<CloudLibraryDocument> QuorvelLibrarySyncService::restoreDeletedDocument(QString documentId,
                                                                                   qint64 expectedRevision) {
    QUORVEL_TRANSLATED(CloudLibraryDocument, restoreDocumentBody(documentId, expectedRevision))
}
QCoro::Task<CloudLibraryFolder> QuorvelLibrarySyncService::restoreDeletedFolder(QString folderId,
                                                                               qint64 expectedRevision) {
    QUORVEL_TRANSLATED(CloudLibraryFolder, restoreFolderBody(folderId, expectedRevision))
}
QCoro::Task<CloudLibraryDocument> QuorvelLibrarySyncService::downloadPdfToFile(QString documentId,
                                                                              QString destination) {
    // Local disk errors come out as `localFileUnavailable`, except for an existing destination,
    // which the body has already given its own issue.
    QUORVEL_TRANSLATED(CloudLibraryDocument, downloadBody(documentId, destination))
}

// clang-format on

#undef QUORVEL_TRANSLATED

}  // namespace quorvel
