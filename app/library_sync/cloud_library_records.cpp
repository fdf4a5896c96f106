/*
 * Checks the JSON rows of the cloud library and prepares local documents for upload. Each
 * `fromRow` reads its fields through small helpers that throw at the first missing or malformed
 * value, so a record that is returned has passed every check. `prepare` is a coroutine that looks
 * the document up, verifies its file in the background, looks it up again and renames it if its
 * name needs repair. The rules for names and ids are kept in one place and used by these steps.
 */
#include "app/library_sync/cloud_library_records.h"

#include "app/core/background.h"
#include "app/data/content_hash.h"
#include "app/data/document_repository.h"

namespace quorvel {

namespace {

// Upper-case digits are refused, so that an id has a single spelling and can be compared as plain
// text.
bool isLowerHex(const QString& text, qsizetype length) {
    if (text.size() != length) return false;
    for (const QChar c : text) {
        const char16_t u = c.unicode();
        if (!((u >= u'0' && u <= u'9') || (u >= u'a' && u <= u'f'))) return false;
    }
    return true;
}

// The same failure for every malformed field: it does not say which one. Being noreturn, it lets
// callers use the value right after their test.
[[noreturn]] void invalidRow() { throw CloudLibraryException(CloudLibraryIssue::invalidRemoteData); }

// The key must be present, but its value may still be JSON null. The reference points into `row`
// and is valid only as long as that is.
const JsonValue& member(const JsonObject& row, QStringView key) {
    const JsonValue* value = row.find(key);
    if (!value) invalidRow();
    return *value;
}

QString stringMember(const JsonObject& row, QStringView key) {
    const JsonValue& value = member(row, key);
    if (!value.isString()) invalidRow();
    return value.asString();
}

// Tells absent from null. With `folder_id` null the result is empty; with no `folder_id` at all
// the row is refused, unless `mayBeAbsent` is set. A value of another type is refused in both
// modes.
std::optional<QString> stringOrNull(const JsonObject& row, QStringView key, bool mayBeAbsent = false) {
    const JsonValue* value = row.find(key);
    if (!value) {
        if (mayBeAbsent) return std::nullopt;
        invalidRow();
    }
    if (value->isNull()) return std::nullopt;
    if (!value->isString()) invalidRow();
    return value->asString();
}

// Zero and negative numbers are refused along with values that are not integers.
qint64 positiveInteger(const JsonObject& row, QStringView key) {
    const JsonValue& value = member(row, key);
    if (!value.isInteger() || value.asInteger() < 1) invalidRow();
    return value.asInteger();
}

// An AppError from the parser becomes the common failure for rows, so callers meet one kind of
// exception for bad data.
DateTime parsedDate(const QString& text) {
    try {
        return DateTime::parse(text);
    } catch (const AppError&) {
        invalidRow();
    }
}

DateTime dateMember(const JsonObject& row, QStringView key) { return parsedDate(stringMember(row, key)); }

// Here null means no date, but the key itself must be there.
std::optional<DateTime> dateOrNull(const JsonObject& row, QStringView key) {
    const JsonValue& value = member(row, key);
    if (value.isNull()) return std::nullopt;
    if (!value.isString()) invalidRow();
    return parsedDate(value.asString());
}

// Refuses the control characters, the two path separators and the other characters that Windows
// forbids in file names.
bool isRefusedNameCharacter(char16_t u) {
    if (u <= 0x1f || u == 0x7f) return true;
    switch (u) {
    case u'/': case u'\\': case u'<': case u'>': case u':': case u'"': case u'|': case u'?': case u'*':
        return true;
    default:
        return false;
    }
}


}  // namespace

// The switch has no default, which lets a compiler warn when a new issue lacks its name. The
// return after it covers a value outside the enum.
QString cloudLibraryIssueName(CloudLibraryIssue issue) {
    switch (issue) {
    case CloudLibraryIssue::accountChanged: return QStringLiteral("accountChanged");
    case CloudLibraryIssue::signedOut: return QStringLiteral("signedOut");
    case CloudLibraryIssue::network: return QStringLiteral("network");
    case CloudLibraryIssue::remoteUnavailable: return QStringLiteral("remoteUnavailable");
    case CloudLibraryIssue::conflict: return QStringLiteral("conflict");
    case CloudLibraryIssue::deleted: return QStringLiteral("deleted");
    case CloudLibraryIssue::notFound: return QStringLiteral("notFound");
    case CloudLibraryIssue::invalidRemoteData: return QStringLiteral("invalidRemoteData");
    case CloudLibraryIssue::uploadLimit: return QStringLiteral("uploadLimit");
    case CloudLibraryIssue::localFileUnavailable: return QStringLiteral("localFileUnavailable");
    case CloudLibraryIssue::localDestinationExists: return QStringLiteral("localDestinationExists");
    }
    return {};
}

QString libraryUploadIssueName(LibraryUploadIssue issue) {
    switch (issue) {
    case LibraryUploadIssue::notInLibrary: return QStringLiteral("notInLibrary");
    case LibraryUploadIssue::invalidName: return QStringLiteral("invalidName");
    case LibraryUploadIssue::missingOriginal: return QStringLiteral("missingOriginal");
    case LibraryUploadIssue::changedOriginal: return QStringLiteral("changedOriginal");
    case LibraryUploadIssue::tooLarge: return QStringLiteral("tooLarge");
    }
    return {};
}

// The text joins the type and the issue, as in "CloudLibraryException(conflict)". Code that must
// react to the cause has the enum itself in `issue_`.
CloudLibraryException::CloudLibraryException(CloudLibraryIssue issue)
    : AppError(QStringLiteral("CloudLibraryException(") + cloudLibraryIssueName(issue) + QLatin1Char(')'),
               "CloudLibraryException"),
      issue_(issue) {}

QString CloudLibraryException::text() const { return message(); }

LibraryUploadException::LibraryUploadException(LibraryUploadIssue issue)
    : AppError(QStringLiteral("LibraryUploadException(") + libraryUploadIssueName(issue) + QLatin1Char(')'),
               "LibraryUploadException"),
      issue_(issue) {}

QString LibraryUploadException::text() const { return message(); }

bool validCloudFolderId(const QString& id) { return isLowerHex(id, 32); }
// 64 hexadecimal digits are the length of a SHA-256 hash, and content hashes are checked with this
// function too.
bool validCloudDocumentId(const QString& id) { return isLowerHex(id, 64); }

bool isValidCloudName(const QString& name) {
    // Five is one character plus ".pdf". The size counts UTF-16 units, so a character such as an
    // emoji takes two or more of the 120.
    if (name.size() < 5 || name.size() > 120) return false;
    if (name != name.trimmed()) return false;
    // Only the comparison is lowered, so "A.PDF" is valid and keeps its capitals.
    if (!name.toLower().endsWith(QStringLiteral(".pdf"))) return false;
    for (const QChar c : name) {
        if (isRefusedNameCharacter(c.unicode())) return false;
    }
    return true;
}

// Each replacement is one character for one, so the length does not change: "a:b?.pdf" becomes
// "a-b-.pdf". Slashes, control characters, outer spaces and a wrong length are not repaired, and
// such a name gives no value.
std::optional<QString> repairedCloudName(const QString& name) {
    if (isValidCloudName(name)) return name;
    QString repaired = name;
    for (QChar& c : repaired) {
        switch (c.unicode()) {
        case u'<': case u'>': case u':': case u'"': case u'|': case u'?': case u'*':
            c = QLatin1Char('-');
            break;
        default:
            break;
        }
    }
    if (repaired != name && isValidCloudName(repaired)) return repaired;
    return std::nullopt;
}

CloudLibraryDocument CloudLibraryDocument::fromRow(const JsonObject& row) {
    CloudLibraryDocument document;
    document.id = stringMember(row, u"id");
    // A row without a content hash, or with a null one, takes its id instead. This fits because
    // both must have the form of a 64-digit hash, as checked below.
    document.contentHash = stringOrNull(row, u"content_hash", true).value_or(document.id);
    document.name = stringMember(row, u"name");
    document.folderId = stringOrNull(row, u"folder_id");
    document.sizeBytes = positiveInteger(row, u"size_bytes");
    document.revision = positiveInteger(row, u"revision");
    if (!validCloudDocumentId(document.id) || !validCloudDocumentId(document.contentHash)) invalidRow();
    if (document.folderId && !validCloudFolderId(*document.folderId)) invalidRow();
    // Only the ending is required of a remote name. The stricter isValidCloudName is applied to
    // names going up, not to those read here.
    if (!document.name.toLower().endsWith(QStringLiteral(".pdf"))) invalidRow();
    document.importedAt = dateMember(row, u"imported_at");
    const JsonValue& favourite = member(row, u"is_favorite");
    if (!favourite.isBool()) invalidRow();
    document.isFavorite = favourite.asBool();
    // The result is dropped on purpose: the call only makes sure that the row has a readable date.
    dateMember(row, u"updated_at");
    document.deletedAt = dateOrNull(row, u"deleted_at");
    return document;
}

CloudLibraryFolder CloudLibraryFolder::fromRow(const JsonObject& row) {
    CloudLibraryFolder folder;
    folder.id = stringMember(row, u"id");
    if (!validCloudFolderId(folder.id)) invalidRow();
    folder.name = stringMember(row, u"name");
    if (folder.name.isEmpty()) invalidRow();
    folder.parentId = stringOrNull(row, u"parent_id");
    // A null parent is accepted. Otherwise only the form of the id is checked, not whether a
    // folder with it exists.
    if (folder.parentId && !validCloudFolderId(*folder.parentId)) invalidRow();
    folder.revision = positiveInteger(row, u"revision");
    dateMember(row, u"updated_at");
    folder.deletedAt = dateOrNull(row, u"deleted_at");
    return folder;
}

namespace {

// Returns a copy, so what `prepare` holds stays usable when the library changes while it waits.
std::optional<LibraryDocument> findDocument(const DocumentRepository& library, const QString& id) {
    for (const LibraryDocument& document : library.documents()) {
        if (document.id() == id) return document;
    }
    return std::nullopt;
}

}  // namespace

// The id is taken by value because the coroutine keeps its own copy across suspensions. `library`
// is only a reference and must outlive the task.
QCoro::Task<LibraryUploadCandidate> LibraryUploadCandidate::prepare(DocumentRepository& library, QString documentId) {
    std::optional<LibraryDocument> document = findDocument(library, documentId);
    if (!document || !document->cloudEligible()) throw LibraryUploadException(LibraryUploadIssue::notInLibrary);
    // A name beyond repair is refused here, before the cost of reading and hashing the file.
    if (!repairedCloudName(document->name())) throw LibraryUploadException(LibraryUploadIssue::invalidName);
    const QString file = library.documentPath(*document);
    const QString expectedHash = document->contentHash();

    struct FileCheck {
        bool exists = false;
        qint64 size = 0;
        QString hash;
    };
    // The work captures nothing but the path and opens its own file system, so it does not touch
    // the library while running in the background.
    auto checking = inBackground([file] {
        FileCheck check;
        std::shared_ptr<FileSystem> disk = localFileSystem();
        const std::optional<FileStatus> status = disk->status(file);
        if (!status || !disk->isFile(file)) return check;
        check.exists = true;
        check.size = status->size;
        // Leaves before hashing, so an empty or oversized file is not read. The caller finds the
        // same condition in `size` and throws.
        if (check.size < 1 || check.size > kLibraryUploadLimit) return check;
        check.hash = sha256OfFile(*disk, file);
        return check;
    });
    const FileCheck check = co_await checking;
    // The hash is compared last, since it is filled in only when the earlier tests pass. An empty
    // file counts as a changed original, and one of exactly the limit is accepted.
    if (!check.exists) throw LibraryUploadException(LibraryUploadIssue::missingOriginal);
    if (check.size < 1) throw LibraryUploadException(LibraryUploadIssue::changedOriginal);
    if (check.size > kLibraryUploadLimit) throw LibraryUploadException(LibraryUploadIssue::tooLarge);
    if (check.hash != expectedHash) throw LibraryUploadException(LibraryUploadIssue::changedOriginal);

    // The document may have been removed, renamed or made ineligible during the wait, so the first
    // checks are repeated on a new copy.
    document = findDocument(library, documentId);
    if (!document || !document->cloudEligible()) throw LibraryUploadException(LibraryUploadIssue::notInLibrary);
    const std::optional<QString> repaired = repairedCloudName(document->name());
    if (!repaired) throw LibraryUploadException(LibraryUploadIssue::invalidName);
    // A valid name comes back from the repair unchanged and causes no rename. Otherwise the local
    // document itself is renamed, with an origin that marks the change as a repair by the sync.
    if (*repaired != document->name()) {
        const QString newName = *repaired;
        auto renaming = library.renameDocument(documentId, newName, LibraryChangeOrigin::accountSyncRepair);
        co_await renaming;
    }
    // Read once more after the possible rename, so that the candidate carries the name the library
    // really holds. The strict test is used now, because no further repair follows.
    document = findDocument(library, documentId);
    if (!document || !isValidCloudName(document->name())) throw LibraryUploadException(LibraryUploadIssue::invalidName);
    LibraryUploadCandidate candidate{*document, file, check.size};
    co_return candidate;
}

}  // namespace quorvel
