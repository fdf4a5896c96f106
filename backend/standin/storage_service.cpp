/*
 * Stores objects as files on disk and describes them in rows of storage.objects, which are read
 * and changed as the request's user. handle checks the token, reads bucket and name from the path
 * and calls one operation, which does its SQL inside asUser. The row is the authority: its version
 * is the name of the file with the bytes, so a new file is written before its row and an old one
 * is removed only after the row has changed. Failures leave the operations as exceptions, PgError
 * being translated in handle and ReplyFailure passing on to the server.
 */
#include "storage_service.h"

#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QRegularExpression>
#include <QUuid>
#include <fcntl.h>
#include <unistd.h>

#include "multipart.h"

namespace standin {

namespace {

// Counted in UTF-16 units of the whole joined name, not in bytes or per segment.
constexpr qsizetype kMaxNameLength = 1024;

// The status is repeated in the body as a string, beside the numeric HTTP status.
Reply storageError(int status, const char* error, const QString& message) {
    QJsonObject body;
    body.insert(QLatin1String("statusCode"), QString::number(status));
    body.insert(QLatin1String("error"), QLatin1String(error));
    body.insert(QLatin1String("message"), message);
    return Reply::json(status, body);
}

// Ends the request from inside an asUser callback, where a plain return of an error reply would
// look like success to the code around it.
[[noreturn]] void fail(int status, const char* error, const QString& message) {
    throw ReplyFailure(storageError(status, error, message));
}

bool validBucket(const QString& bucket) {
    static const QRegularExpression pattern(QStringLiteral("^[a-z0-9][a-z0-9._-]{0,62}$"));
    return pattern.match(bucket).hasMatch();
}

// Object names: segments joined by "/", none empty, "." or "..", no control
// character or backslash.
bool validSegment(const QString& segment) {
    if (segment.isEmpty() || segment == QLatin1String(".") || segment == QLatin1String("..")) return false;
    for (QChar c : segment) {
        if (c.unicode() < 0x20 || c.unicode() == 0x7f || c == QLatin1Char('\\')) return false;
    }
    return true;
}

// Joins the checked segments or throws a 400 reply, also for an empty list. list calls it only for
// the check.
QString objectName(const QStringList& segments) {
    if (segments.isEmpty()) fail(400, "invalid_key", QStringLiteral("Invalid object name"));
    for (const QString& segment : segments) {
        if (!validSegment(segment)) fail(400, "invalid_key", QStringLiteral("Invalid object name"));
    }
    const QString name = segments.join(QLatin1Char('/'));
    if (name.size() > kMaxNameLength) fail(400, "invalid_key", QStringLiteral("Invalid object name"));
    return name;
}

Reply fromDatabase(const PgError& error) {
    const QByteArray& state = error.sqlState();
    // A unique violation is tested before the general class 23 below, which would otherwise turn a
    // duplicate from 409 into 400.
    if (state == "23505") return storageError(409, "Duplicate", QStringLiteral("The resource already exists"));
    // PostgreSQL raises 42501 for missing privileges and also when a new row breaks a row security
    // policy, so a refused upload ends here.
    if (state == "42501") return storageError(403, "Unauthorized", error.message());
    if (state.startsWith("08")) return storageError(503, "DatabaseError", QStringLiteral("The database is unavailable"));
    // Classes 22 and 23 are bad data and broken constraints, which are answered as the caller's
    // error. Whatever is left counts as a server error.
    if (state.startsWith("22") || state.startsWith("23")) return storageError(400, "InvalidRequest", error.message());
    return storageError(500, "DatabaseError", error.message());
}

// A negative sizeLimit means no limit, and an empty mimeTypes list admits every type.
struct Bucket {
    qint64 sizeLimit = -1;
    QStringList mimeTypes;
};

// The query folds SQL nulls into -1 and an empty array, which are the "no restriction" values of
// Bucket. It runs inside the caller's asUser, so a bucket that this user cannot see is reported as
// not found.
Bucket bucketOf(Database& database, const QString& id) {
    const PgResult found = database.exec(
        "select coalesce(file_size_limit, -1), coalesce(array_to_json(allowed_mime_types), '[]'::json)::text "
        "from storage.buckets where id = $1",
        {id.toUtf8()});
    if (found.rows() != 1) fail(404, "not_found", QStringLiteral("Bucket not found"));
    Bucket bucket;
    bucket.sizeLimit = found.text(0, 0).toLongLong();
    for (const QJsonValue& type : QJsonDocument::fromJson(found.value(0, 1)).array()) bucket.mimeTypes.append(type.toString());
    return bucket;
}

// Writes a new file that nothing else can have made first.
void writeNewFile(const QString& path, QByteArrayView bytes) {
    // O_EXCL makes the call fail if the path exists, so bytes of another object are never
    // overwritten. O_NOFOLLOW refuses a symbolic link, and mode 0600 keeps the file to its owner.
    const int fd = ::open(QFile::encodeName(path).constData(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0) throw std::runtime_error("cannot create an object file");
    qsizetype done = 0;
    while (done < bytes.size()) {
        // One call may take fewer bytes than it was offered, so the loop continues from `done`. An
        // interrupted call is simply repeated, while any other error removes the partial file
        // before throwing.
        const ssize_t written = ::write(fd, bytes.data() + done, size_t(bytes.size() - done));
        if (written < 0) {
            if (errno == EINTR) continue;
            ::close(fd);
            ::unlink(QFile::encodeName(path).constData());
            throw std::runtime_error("cannot write an object file");
        }
        done += written;
    }
    ::close(fd);
}

}  // namespace

// Rejects bad tokens, then works out the operation from the path and the method. Other token
// states go on, since the database decides what that identity may do.
Reply StorageService::handle(Request& request) {
    const TokenState state = context_.identify(request);
    if (state == TokenState::invalid || state == TokenState::revoked) {
        return storageError(401, "InvalidJWT", state == TokenState::revoked ? QStringLiteral("Session not found")
                                                                             : QStringLiteral("Invalid or expired JWT"));
    }
    const QStringList& path = request.path;
    // The server has already cut off "/storage/v1/", so the path starts with "object".
    if (path.size() < 2 || path[0] != QLatin1String("object")) return storageError(404, "not_found", QStringLiteral("No such endpoint"));
    try {
        const QString& second = path[1];
        // "list" is an endpoint only for a POST with exactly one segment after it. In other
        // requests it is read as a bucket name.
        if (second == QLatin1String("list") && path.size() == 3 && request.method == "POST") {
            if (!validBucket(path[2])) return storageError(400, "invalid_bucket", QStringLiteral("Invalid bucket"));
            return list(request, path[2]);
        }
        const bool info = second == QLatin1String("info");
        const bool authenticated = second == QLatin1String("authenticated");
        // The bucket follows "info" or "authenticated" where one is present: "object/info/b/x" has
        // its bucket at 2, while "object/b/x/y" has it at 1 and names the object "x/y".
        const int bucketAt = (info || authenticated) ? 2 : 1;
        // At least one segment must follow the bucket, because every operation from here on works
        // on a single object.
        if (path.size() <= bucketAt + 1 || !validBucket(path[bucketAt])) {
            return storageError(400, "invalid_key", QStringLiteral("Invalid object name"));
        }
        const QString& bucket = path[bucketAt];
        const QString name = objectName(path.mid(bucketAt + 1));
        if (info && request.method == "GET") return this->info(request, bucket, name);
        // The "authenticated" form serves only GET and HEAD. Its other methods, like those of
        // "info" besides GET, end in the 405 below.
        if (!info && request.method == "GET") return download(request, bucket, name, false);
        if (!info && request.method == "HEAD") return download(request, bucket, name, true);
        if (!info && !authenticated && request.method == "POST") return upload(request, bucket, name, false);
        // PUT replaces an object (the row rules decide whether the caller may).
        if (!info && !authenticated && request.method == "PUT") return upload(request, bucket, name, true);
        if (!info && !authenticated && request.method == "DELETE") return remove(request, bucket, name);
        return storageError(405, "method_not_allowed", QStringLiteral("Unsupported method"));
    } catch (const PgError& error) {
        return fromDatabase(error);
    }
}

// Parses and checks the request before touching the database. Then, as the user, it checks the
// bucket's limits, writes the file and stores the row, and after that it removes the file which
// the row named before. The bytes are only viewed, not owned, so the request and the parsed parts
// have to stay alive until the file is written.
Reply StorageService::upload(const Request& request, const QString& bucketId, const QString& name, bool replace) {
    // The bytes come as the one file of a multipart/form-data body, or as the whole
    // body with their type in Content-Type and the cache time in Cache-Control.
    QByteArrayView bytes;
    QByteArray contentType;
    QString cacheControl = QStringLiteral("3600");
    std::optional<std::vector<MultipartPart>> parts;
    if (const auto boundary = multipartBoundary(request.header("content-type"))) {
        parts = parseMultipart(request.body, *boundary);
        if (!parts) return storageError(400, "invalid_request", QStringLiteral("Malformed multipart body"));
        const MultipartPart* file = nullptr;
        for (const MultipartPart& part : *parts) {
            // A part counts as the file if it has a file name, has no field name or is called
            // "file". A second such part is refused, and fields other than cacheControl are
            // ignored.
            if (!part.fileName.isEmpty() || part.name.isEmpty() || part.name == "file") {
                if (file) return storageError(400, "invalid_request", QStringLiteral("One file per upload"));
                file = &part;
            } else if (part.name == "cacheControl") {
                cacheControl = QString::fromUtf8(part.body.toByteArray()).trimmed();
            }
        }
        if (!file) return storageError(400, "invalid_request", QStringLiteral("No file in the upload"));
        bytes = file->body;
        contentType = file->contentType;
    } else {
        bytes = request.body;
        contentType = request.header("content-type");
        const QByteArray header = request.header("cache-control").trimmed();
        if (!header.isEmpty()) {
            cacheControl = QString::fromLatin1(header);
            // "max-age=60" becomes "60". A value such as "no-cache" stays as it is and fails the
            // digit check below.
            if (cacheControl.startsWith(QLatin1String("max-age="))) cacheControl = cacheControl.mid(8);
        }
    }
    // Only digits pass, since the value is stored behind "max-age=" and later sent as a response
    // header.
    static const QRegularExpression cacheForm(QStringLiteral("^[0-9]{1,10}$"));
    if (!cacheForm.match(cacheControl).hasMatch()) return storageError(400, "invalid_request", QStringLiteral("Invalid cache control"));
    // "Image/PNG; charset=x" becomes "image/png". Parameters and case have to go because the
    // bucket's list is compared by exact text.
    const QString mimeType = QString::fromUtf8(contentType).section(QLatin1Char(';'), 0, 0).trimmed().toLower();
    if (mimeType.isEmpty()) return storageError(400, "invalid_request", QStringLiteral("The object's content type is required"));
    // Either a PUT or the x-upsert header allows an existing object to be replaced.
    const bool upsert = replace || request.header("x-upsert").trimmed().toLower() == "true";

    Database& database = context_.database;
    // Filled inside the callback and read after asUser has returned, so that the old file outlives
    // a failed transaction.
    QByteArray previous;
    Reply reply = database.asUser(request.identity, [&] {
        // The limits are checked before anything is written, so a refused upload leaves no file
        // behind.
        const Bucket bucket = bucketOf(database, bucketId);
        if (bucket.sizeLimit >= 0 && bytes.size() > bucket.sizeLimit) {
            fail(413, "Payload too large", QStringLiteral("The object exceeded the maximum allowed size"));
        }
        if (!bucket.mimeTypes.isEmpty() && !bucket.mimeTypes.contains(mimeType)) {
            fail(415, "invalid_mime_type", QStringLiteral("mime type %1 is not supported").arg(mimeType));
        }
        QJsonObject metadata;
        // JSON numbers are doubles here, which hold whole sizes exactly up to 2^53 bytes.
        metadata.insert(QLatin1String("size"), double(bytes.size()));
        metadata.insert(QLatin1String("mimetype"), mimeType);
        metadata.insert(QLatin1String("cacheControl"), QStringLiteral("max-age=") + cacheControl);
        // The tag is the SHA-256 of the content, so equal bytes give equal tags.
        metadata.insert(QLatin1String("eTag"), QString::fromLatin1(sha256Hex(bytes)));
        const QByteArray metadataJson = QJsonDocument(metadata).toJson(QJsonDocument::Compact);

        // The bytes go to a fresh file first; the row that names it decides whether
        // the upload happened, and a failed row removes the file again.
        const QByteArray version = QUuid::createUuid().toByteArray(QUuid::WithoutBraces);
        // The file is named after a fresh UUID and never after the object, so names from the
        // request do not reach the file system and a replacement never writes over the bytes in
        // use.
        const QString filePath = context_.objectsDirectory + QLatin1Char('/') + QString::fromLatin1(version);
        writeNewFile(filePath, bytes);
        try {
            if (upsert) {
                // The lock holds the row until the transaction ends. Without it, another upload
                // could change the version after this read, and the wrong file would be removed
                // below. No row means there is nothing to clean up.
                const PgResult old = database.exec(
                    "select version::text from storage.objects where bucket_id = $1 and name = $2 for update",
                    {bucketId.toUtf8(), name.toUtf8()});
                if (old.rows() == 1) previous = old.value(0, 0);
            }
            // With upsert, a conflict on bucket and name switches the row to the new version.
            // Without it, the same conflict raises 23505, which fromDatabase answers with 409.
            const char* sql = upsert
                ? "insert into storage.objects (bucket_id, name, version, metadata) values ($1, $2, $3::uuid, $4::jsonb) "
                  "on conflict (bucket_id, name) do update set version = excluded.version, metadata = excluded.metadata, "
                  "updated_at = now() returning id::text"
                : "insert into storage.objects (bucket_id, name, version, metadata) values ($1, $2, $3::uuid, $4::jsonb) "
                  "returning id::text";
            const PgResult row = database.exec(sql, {bucketId.toUtf8(), name.toUtf8(), version, metadataJson});
            QJsonObject answer;
            answer.insert(QLatin1String("Key"), bucketId + QLatin1Char('/') + name);
            answer.insert(QLatin1String("Id"), row.text(0, 0));
            return Reply::json(200, answer);
        } catch (...) {
            ::unlink(QFile::encodeName(filePath).constData());
            throw;
        }
    });
    // The replaced bytes go once the new row is committed.
    if (!previous.isEmpty()) {
        ::unlink(QFile::encodeName(context_.objectsDirectory + QLatin1Char('/') + QString::fromLatin1(previous)).constData());
    }
    return reply;
}

// Looks the object up as the user and returns the path of its file, which the server then streams.
// A hidden row and an absent one give the same 404.
Reply StorageService::download(const Request& request, const QString& bucket, const QString& name, bool headOnly) {
    Database& database = context_.database;
    return database.asUser(request.identity, [&] {
        // Missing metadata falls back to a generic binary type and "no-cache".
        const PgResult found = database.exec(
            "select version::text, coalesce(metadata->>'mimetype', 'application/octet-stream'), "
            "coalesce(metadata->>'cacheControl', 'no-cache') "
            "from storage.objects where bucket_id = $1 and name = $2",
            {bucket.toUtf8(), name.toUtf8()});
        if (found.rows() != 1) fail(404, "not_found", QStringLiteral("Object not found"));
        const QString filePath = context_.objectsDirectory + QLatin1Char('/') + found.text(0, 0);
        QFile file(filePath);
        // Checked here so that a row without its file gives a JSON error, before the server tries
        // to open it.
        if (!file.exists()) fail(500, "internal", QStringLiteral("The object's bytes are missing"));
        Reply reply;
        reply.status = 200;
        reply.contentType = found.value(0, 1);
        reply.headers.append({"Cache-Control", found.value(0, 2)});
        // The size travels in its own header, because the server sends a Content-Length of 0 for
        // HEAD. filePath stays empty, as there is nothing to stream.
        if (headOnly) {
            reply.headers.append({"x-object-size", QByteArray::number(file.size())});
            return reply;
        }
        reply.filePath = filePath;
        reply.fileSize = file.size();
        return reply;
    });
}

// Deletes the row first and lets it hand back the version, which is the only link to the file. The
// version is carried out of the callback, so a failed deletion leaves the bytes in place.
Reply StorageService::remove(const Request& request, const QString& bucket, const QString& name) {
    Database& database = context_.database;
    QByteArray version;
    // The row rules decide: a row the caller may not delete is not found.
    Reply reply = database.asUser(request.identity, [&] {
        const PgResult removed = database.exec(
            "delete from storage.objects where bucket_id = $1 and name = $2 returning version::text",
            {bucket.toUtf8(), name.toUtf8()});
        if (removed.rows() != 1) fail(404, "not_found", QStringLiteral("Object not found"));
        version = removed.value(0, 0);
        QJsonObject answer;
        answer.insert(QLatin1String("message"), QStringLiteral("Successfully deleted"));
        return Reply::json(200, answer);
    });
    // The bytes go once the row's removal is committed.
    if (!version.isEmpty()) {
        ::unlink(QFile::encodeName(context_.objectsDirectory + QLatin1Char('/') + QString::fromLatin1(version)).constData());
    }
    return reply;
}

// Answers from the row alone without opening the file. The database builds the JSON, which is
// passed on unparsed; `->>` yields text, so the size is cast back to a number.
Reply StorageService::info(const Request& request, const QString& bucket, const QString& name) {
    Database& database = context_.database;
    return database.asUser(request.identity, [&] {
        const PgResult found = database.exec(
            "select json_build_object('id', id, 'name', name, 'bucket_id', bucket_id, "
            "'size', (metadata->>'size')::bigint, 'content_type', metadata->>'mimetype', "
            "'cache_control', metadata->>'cacheControl', 'etag', metadata->>'eTag', "
            "'created_at', created_at, 'updated_at', updated_at, 'metadata', metadata)::text "
            "from storage.objects where bucket_id = $1 and name = $2",
            {bucket.toUtf8(), name.toUtf8()});
        if (found.rows() != 1) fail(404, "not_found", QStringLiteral("Object not found"));
        return Reply::rawJson(200, found.value(0, 0));
    });
}

// Lists one level of a bucket as if names were paths. The options are checked first, then a single
// query groups, sorts and cuts the page.
Reply StorageService::list(const Request& request, const QString& bucket) {
    const QJsonObject body =
        parseObjectBody(request, storageError(400, "invalid_request", QStringLiteral("The body is not a JSON object")));
    // A missing or non-text prefix becomes empty and lists the top level. Otherwise it ends in
    // exactly one "/", so "a", "a/" and "a//" all become "a/", which does not match "ab/x".
    QString prefix = body.value(QLatin1String("prefix")).toString();
    while (prefix.endsWith(QLatin1Char('/'))) prefix.chop(1);
    if (!prefix.isEmpty()) {
        // Called only for its exception; the joined name is not needed.
        objectName(prefix.split(QLatin1Char('/')));
        prefix += QLatin1Char('/');
    }
    // A missing value, or one that is not a whole number, takes the default: 100 entries from
    // offset 0.
    const int limit = body.value(QLatin1String("limit")).toInt(100);
    const int offset = body.value(QLatin1String("offset")).toInt(0);
    if (limit < 1 || limit > 10000 || offset < 0) return storageError(400, "invalid_request", QStringLiteral("Invalid range"));
    const QJsonObject sortBy = body.value(QLatin1String("sortBy")).toObject();
    const QString column = sortBy.value(QLatin1String("column")).toString(QStringLiteral("name"));
    const QString order = sortBy.value(QLatin1String("order")).toString(QStringLiteral("asc")).toLower();
    // Column and direction are pasted into the SQL text, since they cannot be bound as parameters.
    // Each therefore comes from a fixed set of literals and never from the request's own text.
    QByteArray sortColumn;
    if (column == QLatin1String("name")) sortColumn = "name";
    if (column == QLatin1String("created_at")) sortColumn = "created_at";
    if (column == QLatin1String("updated_at")) sortColumn = "updated_at";
    if (sortColumn.isEmpty() || (order != QLatin1String("asc") && order != QLatin1String("desc"))) {
        return storageError(400, "invalid_request", QStringLiteral("Invalid sort order"));
    }
    const QByteArray direction = order == QLatin1String("asc") ? " asc" : " desc";
    // Entries are the names directly below the prefix: objects, and folders (the
    // first segment of deeper names), each once.
    const QByteArray sql =
        "with children as (select split_part(substr(o.name, char_length($2) + 1), '/', 1) as child, "
        "strpos(substr(o.name, char_length($2) + 1), '/') = 0 as is_file, o.id, o.created_at, o.updated_at, "
        "o.last_accessed_at, o.metadata from storage.objects o where o.bucket_id = $1 and starts_with(o.name, $2)), "
        "entries as (select distinct on (child) child as name, case when is_file then id end as id, "
        "case when is_file then created_at end as created_at, case when is_file then updated_at end as updated_at, "
        "case when is_file then last_accessed_at end as last_accessed_at, "
        "case when is_file then metadata end as metadata from children order by child, is_file desc), "
        "page as (select * from entries order by " + sortColumn + direction + " nulls last, name" +
        " limit $3 offset $4) "
        "select coalesce(json_agg(row_to_json(page) order by " + sortColumn + direction + " nulls last, name), '[]')::text "
        "from page";
    Database& database = context_.database;
    return database.asUser(request.identity, [&] {
        // Called only for its 404. Without it, an unknown bucket would look like an empty one.
        bucketOf(database, bucket);
        const PgResult found = database.exec(sql, {bucket.toUtf8(), prefix.toUtf8(), QByteArray::number(limit),
                                                   QByteArray::number(offset)});
        // The query has an aggregate without grouping, so one row always comes back, holding "[]"
        // for an empty page.
        return Reply::rawJson(200, found.value(0, 0));
    });
}

}  // namespace standin
