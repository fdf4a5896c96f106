/*
 * Carries out operations on one storage bucket as HTTP requests and turns the answers into values
 * or exceptions. Ordinary requests are sent through the BackendClient and come back as a whole
 * response, while a download keeps its live reply and is read chunk by chunk. Refusals end in
 * throwStorageError, except for the statuses that the existence check and the removal read as a
 * plain false. Uploads and downloads settle the session token themselves, because they must
 * recognise a refusal of that token and repeat the request once with a renewed one. In a download
 * stream, the reply's signals wake a single waiter with room for one coroutine, so its two waiting
 * calls must not overlap.
 */
#include "app/backend/backend_storage.h"

#include <QFile>
#include <QHttpMultiPart>
#include <QNetworkReply>
#include <QPointer>
#include <QRegularExpression>

#include "app/backend/backend_client.h"
#include "app/backend/backend_errors.h"

namespace quorvel {

namespace {

// Used both as the reply's read buffer size and as the upper bound of one chunk, so a full buffer
// can leave in a single read.
constexpr qint64 kChunkBytes = 1024 * 1024;
const QString kMalformedAnswer = QStringLiteral("Respuesta del servidor no válida");

// A missing key and a value of another type both give none, so a caller that requires the field
// has to raise its own error, as `list` does for "name".
std::optional<QString> optionalText(const JsonObject& object, const char16_t* key) {
    const JsonValue* value = object.find(key);
    if (!value || !value->isString()) return std::nullopt;
    return value->asString();
}

// Accepts a length written as an integer, a real or decimal text: 1536, 1536.0 and "1536" all give
// 1536, while "12kb" gives none. The bound on reals lies just under 2^53, up to which a double
// holds every whole number exactly, and it keeps the conversion to qint64 in range; NaN fails the
// comparisons and gives none.
std::optional<qint64> sizeOf(const JsonValue* value) {
    if (!value) return std::nullopt;
    if (value->isInteger()) return value->asInteger();
    if (value->isReal() && value->asReal() >= 0 && value->asReal() < 9e15) return qint64(value->asReal());
    if (value->isString()) {
        bool ok = false;
        const qint64 parsed = value->asString().toLongLong(&ok);
        if (ok) return parsed;
    }
    return std::nullopt;
}

// For calls where every status outside 200-299 is a failure; callers that read some refusals as an
// answer use `send` directly.
QCoro::Task<BackendClient::HttpResponse> sendChecked(BackendClient* client, BackendClient::HttpRequest request) {
    auto sending = client->send(std::move(request));
    BackendClient::HttpResponse response = co_await sending;
    if (response.status < 200 || response.status >= 300) throwStorageError(response.status, response.body);
    co_return response;
}

}  // namespace

// Starts from values derived from the HTTP status and lets the body replace each one it supplies.
// HTTP 400 with {"statusCode":"404"} is thrown as "404" with the default error and message, and a
// 502 whose body is not JSON is thrown as "502".
void throwStorageError(int httpStatus, const QByteArray& body) {
    QString statusCode = QString::number(httpStatus);
    QString error = QStringLiteral("error");
    QString message = QStringLiteral("Error del almacenamiento (%1)").arg(httpStatus);
    try {
        const JsonValue parsed = parseJson(body);
        if (parsed.isObject()) {
            const JsonObject& object = parsed.asObject();
            if (const JsonValue* code = object.find(u"statusCode")) {
                // The code is accepted as text or as a number and ends up as text either way, so
                // callers compare one form.
                if (code->isString()) statusCode = code->asString();
                if (code->isInteger()) statusCode = QString::number(code->asInteger());
            }
            error = optionalText(object, u"error").value_or(error);
            message = optionalText(object, u"message").value_or(message);
        }
    } catch (const FormatError&) {
        // The status alone tells what happened.
    }
    throw BackendStorageError(statusCode, error, message);
}

// ---- Downloads ---------------------------------------------------------------------

StorageDownload::StorageDownload(QNetworkReply* reply, StorageDownloadOptions options)
    : reply_(reply), options_(std::move(options)) {
    // The reply becomes a child of the stream and is deleted with it, so whoever passed it in must
    // not delete it.
    reply_->setParent(this);
    // Bytes wait in the socket rather than in memory until they are asked for.
    reply_->setReadBufferSize(kChunkBytes);
    idle_.setSingleShot(true);
    connect(&idle_, &QTimer::timeout, this, [this] {
        // The flag is set before the abort because aborting finishes the reply, which wakes a
        // waiting `next`; that call must find the reason, or it would report a broken connection
        // instead.
        timedOut_ = true;
        reply_->abort();
    });
    // Data, headers and the end all wake the same waiter. The waiting loops examine the whole
    // state again after each wake, so an early or merged wake does no harm.
    connect(reply_, &QNetworkReply::readyRead, this, [this] { progress_.wake(); });
    connect(reply_, &QNetworkReply::metaDataChanged, this, [this] { progress_.wake(); });
    connect(reply_, &QNetworkReply::finished, this, [this] { progress_.wake(); });
    if (options_.idleTimeoutMs) idle_.start(*options_.idleTimeoutMs);
}

StorageDownload::~StorageDownload() {
    // Disconnecting comes first: `abort` can emit `finished`, and the reply, as a child, outlives
    // the members that the handlers touch.
    reply_->disconnect(this);
    reply_->abort();
}

void StorageDownload::cancel() {
    cancelled_ = true;
    reply_->abort();
}

// Each turn checks cancellation, timeout, status, buffered bytes and the end, in that order, and
// waits when none of them settles the call. A wake that arrives between the checks and the wait is
// kept by the waiter, so it is not lost.
QCoro::Task<std::optional<QByteArray>> StorageDownload::next() {
    // The program's end aborts the reply (see BackendClient) and waits for this.
    const ExitDrain::Hold reading;
    for (;;) {
        if (cancelled_) throw StateError(QStringLiteral("Descarga cancelada"));
        if (timedOut_) throw TimeoutError(QStringLiteral("La descarga dejó de recibir datos"));
        const QVariant status = reply_->attribute(QNetworkRequest::HttpStatusCodeAttribute);
        // The status attribute stays invalid until the headers have arrived. It is checked once,
        // and no bytes are handed out before that, so an error body cannot pass for object
        // content.
        if (status.isValid() && !checkedStatus_) {
            const int code = status.toInt();
            if (code < 200 || code >= 300) {
                // A refusal: its small body says why.
                if (!reply_->isFinished()) {
                    co_await progress_.wait();
                    continue;
                }
                throwStorageError(code, reply_->read(64 * 1024));
            }
            checkedStatus_ = true;
        }
        // Buffered bytes are handed out before the end is looked at, since a finished reply may
        // still hold unread data.
        if (checkedStatus_ && reply_->bytesAvailable() > 0) {
            // Handing out a chunk starts the idle count afresh.
            if (options_.idleTimeoutMs) idle_.start(*options_.idleTimeoutMs);
            co_return reply_->read(std::min<qint64>(reply_->bytesAvailable(), kChunkBytes));
        }
        if (reply_->isFinished()) {
            // A reply that ended without a status or with a network error throws, so a truncated
            // download is not mistaken for a normal end.
            if (!status.isValid() || reply_->error() != QNetworkReply::NoError) {
                throw ConnectionError(QStringLiteral("La descarga se interrumpió: ") + reply_->errorString());
            }
            co_return std::nullopt;
        }
        co_await progress_.wait();
    }
}

// A success status answers as soon as the headers are in, without waiting for the body; a refusal
// waits for the end so that its body is there to examine.
QCoro::Task<std::optional<std::pair<int, QByteArray>>> StorageDownload::refusal() {
    const ExitDrain::Hold reading;
    for (;;) {
        if (cancelled_ || timedOut_) co_return std::nullopt;
        const QVariant status = reply_->attribute(QNetworkRequest::HttpStatusCodeAttribute);
        if (status.isValid()) {
            const int code = status.toInt();
            if (code >= 200 && code < 300) co_return std::nullopt;
            // `peek` leaves the body in the reply, so a later `next` can still read it and throw
            // the full refusal.
            if (reply_->isFinished()) co_return std::make_pair(code, reply_->peek(64 * 1024));
        } else if (reply_->isFinished()) {
            co_return std::nullopt;
        }
        co_await progress_.wait();
    }
}

// ---- Bucket ------------------------------------------------------------------------

BackendBucket::BackendBucket(BackendClient& client, QString bucket) : client_(&client), bucket_(std::move(bucket)) {
    // The name goes into URLs without encoding, so its form is restricted here: "fotos-2024"
    // passes, while "Fotos" and "-fotos" are refused.
    static const QRegularExpression pattern(QStringLiteral("^[a-z0-9][a-z0-9._-]{0,62}$"));
    if (!pattern.match(bucket_).hasMatch()) {
        throw ArgumentError(QStringLiteral("bucket"), QStringLiteral("Nombre de depósito no válido"), bucket_);
    }
}

// Splits before encoding so that the separators survive: "a b/c.txt" in bucket "docs" becomes
// "docs/a%20b/c.txt". The split keeps empty parts, so an empty path and a leading, trailing or
// doubled slash are all refused.
QString BackendBucket::encodedObjectPath(const QString& path) const {
    const QStringList segments = path.split(QLatin1Char('/'));
    QStringList encoded;
    for (const QString& segment : segments) {
        bool valid = !segment.isEmpty() && segment != QLatin1String(".") && segment != QLatin1String("..");
        for (QChar c : segment) valid = valid && c.unicode() >= 0x20 && c.unicode() != 0x7f && c != QLatin1Char('\\');
        if (!valid) throw ArgumentError(QStringLiteral("path"), QStringLiteral("Ruta de objeto no válida"), path);
        encoded.append(QString::fromLatin1(QUrl::toPercentEncoding(segment)));
    }
    return bucket_ + QLatin1Char('/') + encoded.join(QLatin1Char('/'));
}

// The prefix travels in the JSON body and does not pass through the path check. With a limit of
// 100, an offset of 100 asks for the second page.
QCoro::Task<std::vector<StorageEntry>> BackendBucket::list(QString prefix, StorageListOptions options) const {
    JsonObject sortBy;
    sortBy.append(QStringLiteral("column"), options.sortColumn);
    sortBy.append(QStringLiteral("order"), options.ascending ? QStringLiteral("asc") : QStringLiteral("desc"));
    JsonObject body;
    body.append(QStringLiteral("prefix"), prefix);
    body.append(QStringLiteral("limit"), options.limit);
    body.append(QStringLiteral("offset"), options.offset);
    body.append(QStringLiteral("sortBy"), sortBy);
    BackendClient::HttpRequest request;
    request.method = "POST";
    request.url = client_->endpoint(QStringLiteral("storage/v1/object/list/") + bucket_);
    request.body = writeJson(body);
    auto sending = sendChecked(client_, std::move(request));
    const BackendClient::HttpResponse response = co_await sending;
    std::vector<StorageEntry> entries;
    try {
        const JsonValue parsed = parseJson(response.body);
        if (!parsed.isArray()) throw FormatError();
        for (const JsonValue& item : parsed.asArray()) {
            if (!item.isObject()) throw FormatError();
            const JsonObject& object = item.asObject();
            StorageEntry entry;
            const auto name = optionalText(object, u"name");
            // One entry without a name fails the whole listing; the other fields may be absent,
            // and an absent id makes the entry count as a folder.
            if (!name) throw FormatError();
            entry.name = *name;
            entry.id = optionalText(object, u"id");
            entry.createdAt = optionalText(object, u"created_at");
            entry.updatedAt = optionalText(object, u"updated_at");
            if (const JsonValue* metadata = object.find(u"metadata"); metadata && metadata->isObject()) {
                entry.metadata = metadata->asObject();
            }
            entries.push_back(std::move(entry));
        }
    } catch (const FormatError&) {
        throw BackendStorageError(QString::number(response.status), QStringLiteral("invalid_response"), kMalformedAnswer);
    }
    co_return entries;
}

QCoro::Task<void> BackendBucket::upload(QString path, QByteArray bytes, StorageUploadOptions options) const {
    // The empty file path tells `sendUpload` to take the content from the bytes.
    return sendUpload(std::move(path), std::move(bytes), QString(), std::move(options));
}

QCoro::Task<void> BackendBucket::uploadFile(QString path, QString filePath, StorageUploadOptions options) const {
    return sendUpload(std::move(path), QByteArray(), std::move(filePath), std::move(options));
}

QCoro::Task<void> BackendBucket::sendUpload(QString path, QByteArray bytes, QString filePath,
                                            StorageUploadOptions options) const {
    // Whole seconds of one to ten digits: "3600" passes, "1h" does not. This also means the later
    // Latin-1 conversion loses nothing.
    static const QRegularExpression cacheForm(QStringLiteral("^[0-9]{1,10}$"));
    if (!cacheForm.match(options.cacheControl).hasMatch()) {
        throw ArgumentError(QStringLiteral("cacheControl"), QStringLiteral("Duración de caché no válida"), options.cacheControl);
    }
    // Takes a bare lower-case type such as "image/png"; a parameter, as in "text/plain;
    // charset=utf-8", is refused.
    static const QRegularExpression typeForm(QStringLiteral("^[a-z0-9.+-]+/[a-z0-9.+-]+$"));
    if (!typeForm.match(options.contentType).hasMatch()) {
        throw ArgumentError(QStringLiteral("contentType"), QStringLiteral("Tipo de contenido no válido"), options.contentType);
    }
    // Builds a complete request on each call and copies from the captured arguments instead of
    // moving them, because a second attempt needs them intact.
    const auto request = [&](std::optional<QString> bearer) {
        BackendClient::HttpRequest made;
        made.method = "POST";
        made.url = client_->endpoint(QStringLiteral("storage/v1/object/") + encodedObjectPath(path));
        made.headers.append({QByteArray("x-upsert"), QByteArray(options.upsert ? "true" : "false")});
        // Large files may take long on a slow line; the request still ends eventually.
        made.timeoutMs = 10 * 60 * 1000;
        made.bearer = std::move(bearer);

        // Held by the smart pointer until the request is complete, so a file that cannot be opened
        // releases the parts built so far.
        auto multipart = std::make_unique<QHttpMultiPart>(QHttpMultiPart::FormDataType);
        QHttpPart cache;
        cache.setHeader(QNetworkRequest::ContentDispositionHeader, QStringLiteral("form-data; name=\"cacheControl\""));
        cache.setBody(options.cacheControl.toLatin1());
        multipart->append(cache);
        QHttpPart file;
        file.setHeader(QNetworkRequest::ContentDispositionHeader,
                       QStringLiteral("form-data; name=\"file\"; filename=\"file\""));
        file.setHeader(QNetworkRequest::ContentTypeHeader, options.contentType);
        if (filePath.isEmpty()) {
            file.setBody(bytes);
        } else {
            // The part does not own its device; as a child of the multipart, the file stays open
            // as long as the body that reads from it. A second attempt opens it anew and so starts
            // at the first byte.
            auto* device = new QFile(filePath, multipart.get());
            if (!device->open(QIODevice::ReadOnly)) {
                throw FileSystemError(QStringLiteral("No se pudo leer el archivo"), filePath);
            }
            file.setBodyDevice(device);
        }
        multipart->append(file);
        made.multipart = multipart.release();
        return made;
    };
    // A body sent once cannot be sent again: the session's token is settled here, and
    // an upload refused for it is made and sent once more with a renewed one.
    auto settling = client_->freshAccessToken();
    const std::optional<QString> token = co_await settling;
    auto sending = client_->send(request(token));
    BackendClient::HttpResponse response = co_await sending;
    if (token && BackendClient::refusesToken(response.status, response.body)) {
        const QPointer<BackendClient> client(client_);
        auto renewing = client_->renewRefusedToken(*token);
        // The order of the operands matters: the pointer is tested after the wait, during which
        // the client may have been destroyed, and before its session is read.
        if (co_await renewing && client) {
            auto again = client_->send(request(client_->currentSession()->accessToken));
            response = co_await again;
        }
    }
    // Judges the last answer received, so a refusal of the second attempt is thrown and not tried
    // again.
    if (response.status < 200 || response.status >= 300) throwStorageError(response.status, response.body);
}

QCoro::Task<StorageObjectInfo> BackendBucket::info(QString path) const {
    BackendClient::HttpRequest request;
    request.url = client_->endpoint(QStringLiteral("storage/v1/object/info/") + encodedObjectPath(path));
    auto sending = sendChecked(client_, std::move(request));
    const BackendClient::HttpResponse response = co_await sending;
    try {
        const JsonValue parsed = parseJson(response.body);
        if (!parsed.isObject()) throw FormatError();
        const JsonObject& object = parsed.asObject();
        StorageObjectInfo info;
        // Fields that are absent or of the wrong type do not fail the call: the name falls back to
        // the requested path, and an unreadable size stays none.
        info.name = optionalText(object, u"name").value_or(path);
        info.size = sizeOf(object.find(u"size"));
        info.contentType = optionalText(object, u"content_type").value_or(QString());
        info.cacheControl = optionalText(object, u"cache_control").value_or(QString());
        info.createdAt = optionalText(object, u"created_at");
        info.updatedAt = optionalText(object, u"updated_at");
        co_return info;
    } catch (const FormatError&) {
        throw BackendStorageError(QString::number(response.status), QStringLiteral("invalid_response"), kMalformedAnswer);
    }
}

QCoro::Task<bool> BackendBucket::exists(QString path) const {
    BackendClient::HttpRequest request;
    request.method = "HEAD";
    request.url = client_->endpoint(QStringLiteral("storage/v1/object/") + encodedObjectPath(path));
    auto sending = client_->send(std::move(request));
    const BackendClient::HttpResponse response = co_await sending;
    if (response.status >= 200 && response.status < 300) co_return true;
    // Both 404 and 400 are read as "no such object". An answer to HEAD carries no body, so other
    // refusals are described by their HTTP status alone.
    if (response.status == 404 || response.status == 400) co_return false;
    throwStorageError(response.status, response.body);
}

QCoro::Task<bool> BackendBucket::remove(QString path) const {
    BackendClient::HttpRequest request;
    request.method = "DELETE";
    request.url = client_->endpoint(QStringLiteral("storage/v1/object/") + encodedObjectPath(path));
    auto sending = client_->send(std::move(request));
    const BackendClient::HttpResponse response = co_await sending;
    if (response.status >= 200 && response.status < 300) co_return true;
    // Narrower than `exists`: a 400 is thrown here.
    if (response.status == 404) co_return false;
    throwStorageError(response.status, response.body);
}

// With a token, this waits until the answer's status is known and may swap in a second download;
// without one, the stream is returned at once and `next` reports any refusal.
QCoro::Task<std::unique_ptr<StorageDownload>> BackendBucket::openDownload(QString path,
                                                                         StorageDownloadOptions options) const {
    QString query;
    // Encoded so that the value cannot add parameters of its own: "v=2&x" is sent as
    // "t=v%3D2%26x".
    if (options.cacheBuster) query = QStringLiteral("t=") + QString::fromLatin1(QUrl::toPercentEncoding(*options.cacheBuster));
    BackendClient::HttpRequest request;
    request.url = client_->endpoint(QStringLiteral("storage/v1/object/authenticated/") + encodedObjectPath(path), query);
    // The idle limit governs downloads; the transfer as a whole may take long.
    request.timeoutMs = 60 * 60 * 1000;
    // A download refused for the session's token starts once more with a renewed one.
    auto settling = client_->freshAccessToken();
    const std::optional<QString> token = co_await settling;
    request.bearer = token;
    // Copied before `start` takes the request, to serve as the pattern for a second attempt.
    const BackendClient::HttpRequest again = request;
    auto starting = client_->start(std::move(request));
    QNetworkReply* reply = co_await starting;
    auto stream = std::make_unique<StorageDownload>(reply, options);
    if (!token) co_return stream;
    const QPointer<BackendClient> client(client_);
    auto answering = stream->refusal();
    const std::optional<std::pair<int, QByteArray>> refused = co_await answering;
    // Whatever a renewed token would not cure goes back as the first stream, whose body was only
    // peeked at, so `next` still gives the data or the original error.
    if (!client || !refused || !BackendClient::refusesToken(refused->first, refused->second)) co_return stream;
    auto renewing = client->renewRefusedToken(*token);
    if (!co_await renewing) co_return stream;
    BackendClient::HttpRequest renewed = again;
    renewed.bearer = client->currentSession()->accessToken;
    auto restarting = client->start(std::move(renewed));
    QNetworkReply* second = co_await restarting;
    // The second stream is not examined here, so there is no third attempt; a refusal of it comes
    // out of `next`. Returning also destroys the first stream, which aborts its reply.
    co_return std::make_unique<StorageDownload>(second, std::move(options));
}

QCoro::Task<QByteArray> BackendBucket::download(QString path, StorageDownloadOptions options, qint64 maxBytes) const {
    auto opening = openDownload(std::move(path), std::move(options));
    std::unique_ptr<StorageDownload> stream = co_await opening;
    QByteArray bytes;
    for (;;) {
        auto reading = stream->next();
        const std::optional<QByteArray> chunk = co_await reading;
        if (!chunk) break;
        // Checked before appending, so the result never grows past the limit: with `maxBytes` 10
        // and 8 bytes held, a chunk of 2 is accepted and a chunk of 3 throws.
        if (bytes.size() + chunk->size() > maxBytes) {
            stream->cancel();
            throw FormatError(QStringLiteral("El objeto supera el tamaño permitido"));
        }
        bytes.append(*chunk);
    }
    co_return bytes;
}

}  // namespace quorvel
