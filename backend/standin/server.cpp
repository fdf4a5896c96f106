/*
 * Takes each HTTP request from Qt's server base class, turns it into the program's own Request and
 * sends back the Reply that a service returns. handleRequest wraps the whole path: dispatch
 * parses, checks the key and picks the service, exceptions become error replies, and write puts
 * the result on the socket. WebSocket upgrades bypass dispatch and reach the realtime service
 * through the signal connected in the constructor. The services share one Context, and with it one
 * database object, which is held by reference and must outlive the server.
 */
#include "server.h"

#include <QFile>
#include <QHttpServerRequest>
#include <QHttpServerResponder>
#include <QTcpSocket>
#include <sys/resource.h>

namespace standin {

namespace {

// The largest upload a bucket accepts (50 MiB) and room for its multipart framing.
constexpr qint64 kMaxRequestBody = 52428800 + 1024 * 1024;

// dispatch and the storage service compare the method with these upper-case names. "UNKNOWN"
// equals none of them, so such a request falls through to an error reply.
QByteArray methodName(QHttpServerRequest::Method method) {
    switch (method) {
    case QHttpServerRequest::Method::Get: return "GET";
    case QHttpServerRequest::Method::Put: return "PUT";
    case QHttpServerRequest::Method::Delete: return "DELETE";
    case QHttpServerRequest::Method::Post: return "POST";
    case QHttpServerRequest::Method::Head: return "HEAD";
    case QHttpServerRequest::Method::Options: return "OPTIONS";
    case QHttpServerRequest::Method::Patch: return "PATCH";
    default: return "UNKNOWN";
    }
}

// Reads the soft limit, the one the kernel enforces. When it is unlimited or cannot be read, 2^30
// stands in for it, so the caller can calculate with an ordinary number.
qint64 openFileLimit() {
    rlimit limit{};
    if (::getrlimit(RLIMIT_NOFILE, &limit) != 0 || limit.rlim_cur == RLIM_INFINITY) return qint64(1) << 30;
    return qint64(limit.rlim_cur);
}

Reply plainError(int status, const QString& message) {
    QJsonObject body;
    body.insert(QLatin1String("message"), message);
    return Reply::json(status, body);
}

// The segments of the path after `prefix` segments, each percent-decoded on its own
// so that an encoded "/" stays inside its segment.
std::optional<QStringList> segmentsAfter(const QUrl& url, int prefix) {
    // Splitting has to come before decoding: "/rest/v1/rpc/a%2Fb" with prefix 2 gives "rpc" and
    // "a/b", where the decoded path would give three segments.
    const QString encoded = url.path(QUrl::FullyEncoded);
    QStringList raw = encoded.split(QLatin1Char('/'));
    // An absolute path starts with "/", so the first piece of the split is empty and is dropped.
    // Anything else is refused.
    if (raw.isEmpty() || !raw.first().isEmpty()) return std::nullopt;
    raw.removeFirst();
    // A path of exactly `prefix` segments passes and yields an empty list. A trailing "/" adds an
    // empty last segment.
    if (raw.size() < prefix) return std::nullopt;
    QStringList decoded;
    for (int i = prefix; i < raw.size(); ++i) decoded.append(QUrl::fromPercentEncoding(raw[i].toLatin1()));
    return decoded;
}

}  // namespace

Server::Server(Context& context, QObject* parent)
    : QAbstractHttpServer(parent),
      context_(context),
      auth_(context),
      rest_(context),
      storage_(context),
      realtime_(context, this),
      tcpServer_(new GuardedTcpServer(GuardedTcpServer::limitsForFiles({64 * 1024, kMaxRequestBody}, openFileLimit()),
                                      this)) {
    // The loop drains the queue, so connections that are already pending together are all accepted
    // on one signal.
    connect(this, &QAbstractHttpServer::newWebSocketConnection, this, [this] {
        while (hasPendingWebSocketConnections()) realtime_.accept(nextPendingWebSocketConnection());
    });
}

quint16 Server::start(quint16 port) {
    // The order matters: bind expects a TCP server that already listens. With port 0 the system
    // picks the port, so the real one is read back at the end.
    if (!tcpServer_->listen(QHostAddress::LocalHost, port)) return 0;
    bind(tcpServer_);
    tcpServer_->watchAfterServer();
    return tcpServer_->serverPort();
}

void Server::missingHandler(const QHttpServerRequest& request, QTcpSocket* socket) {
    write(request, socket, plainError(404, QStringLiteral("Not found")), false);
}

bool Server::handleRequest(const QHttpServerRequest& request, QTcpSocket* socket) {
    // Returning true tells the base class that the request is dealt with, so missingHandler does
    // not run for the aborted socket.
    if (!socket->peerAddress().isLoopback()) {
        socket->abort();
        return true;
    }
    // A WebSocket handshake is answered by the HTTP server itself once this returns
    // (with nothing written); the realtime service checks the connection when it opens.
    if (request.value("upgrade").compare("websocket", Qt::CaseInsensitive) == 0) return true;
    Reply reply;
    try {
        reply = dispatch(request);
    } catch (const ReplyFailure& failure) {
        // This exception already carries its finished answer, which is how code deep inside a
        // service ends a request early.
        reply = failure.reply();
    } catch (const PgError& error) {
        qWarning("request failed: %s", error.what());
        context_.database.ensureConnected();
        // SQLSTATE class 08 means a connection failure: "08006" answers 503, while "42P01" answers
        // 500. The details go only to the log.
        reply = plainError(error.sqlState().startsWith("08") ? 503 : 500, QStringLiteral("The request failed."));
    } catch (const std::exception& error) {
        qWarning("request failed: %s", error.what());
        context_.database.ensureConnected();
        reply = plainError(500, QStringLiteral("The request failed."));
    }
    write(request, socket, reply, request.method() == QHttpServerRequest::Method::Head);
    return true;
}

Reply Server::dispatch(const QHttpServerRequest& request) {
    const QUrl url = request.url();
    const QString path = url.path();
    context_.database.ensureConnected();
    Request parsed;
    parsed.method = methodName(request.method());
    // Query strings are form-encoded, as the hosted service reads them: "+" is a
    // space (a plus sign comes as "%2B").
    parsed.query = QUrlQuery(url.query(QUrl::FullyEncoded).replace(QLatin1Char('+'), QLatin1String("%20")));
    parsed.headers = request.headers();
    parsed.body = request.body();
    parsed.peer = request.remoteAddress().toString();
    // The e-mailed link is opened in a browser, which has no key: its token alone is
    // the credential.
    if (parsed.method == "GET" && path == QLatin1String("/auth/v1/verify")) return auth_.verifyLink(parsed);
    if (parsed.method == "GET" && path == QLatin1String(kLinkPage)) return auth_.linkPage(parsed);
    // The key check comes after the two link pages, which must work without a key, and before
    // routing, so an unknown path without a key answers 401 and not 404.
    if (!equalSecrets(parsed.header("apikey"), context_.publishableKey)) {
        return plainError(401, QStringLiteral("Invalid API key"));
    }
    // On a match this also fills parsed.path with what follows the prefix, so
    // "/storage/v1/object/b/c" leaves "object", "b", "c" for the service.
    auto route = [&](const char* prefix, int segments) -> bool {
        if (!path.startsWith(QLatin1String(prefix))) return false;
        const auto rest = segmentsAfter(url, segments);
        if (!rest) return false;
        parsed.path = *rest;
        return true;
    };
    if (route("/auth/v1/", 2)) return auth_.handle(parsed);
    if (route("/rest/v1/", 2)) return rest_.handle(parsed);
    if (route("/storage/v1/", 2)) return storage_.handle(parsed);
    if (path == QLatin1String("/realtime/v1/api/broadcast") && parsed.method == "POST") {
        return realtime_.httpBroadcast(parsed);
    }
    return plainError(404, QStringLiteral("Not found"));
}

void Server::write(const QHttpServerRequest& request, QTcpSocket* socket, const Reply& reply, bool headOnly) {
    QHttpServerResponder responder = makeResponder(request, socket);
    const auto status = QHttpServerResponder::StatusCode(reply.status);
    // A reply that names a file is streamed from disk. A HEAD request takes the lower branch,
    // which opens no file.
    if (!reply.filePath.isEmpty() && !headOnly) {
        auto* file = new QFile(reply.filePath);
        if (!file->open(QIODevice::ReadOnly)) {
            // The responder has not taken the file over yet, so it is deleted here.
            delete file;
            responder.write(QHttpServerResponder::StatusCode::InternalServerError);
            return;
        }
        QByteArray cacheControl;
        for (const auto& [key, value] : reply.headers) {
            if (key == "Cache-Control") cacheControl = value;
        }
        // The responder owns the file and streams it.
        responder.write(file, {{"Content-Type", reply.contentType}, {"Cache-Control", cacheControl}}, status);
        return;
    }
    responder.writeStatusLine(status);
    if (!reply.contentType.isEmpty()) responder.writeHeader("Content-Type", reply.contentType);
    for (const auto& [key, value] : reply.headers) responder.writeHeader(key, value);
    // The length counts the bytes really written below, which is none for a HEAD request.
    responder.writeHeader("Content-Length", QByteArray::number(headOnly ? 0 : reply.body.size()));
    // The body call also ends the header block, so it is made even without a body.
    responder.writeBody(headOnly ? QByteArray() : reply.body);
}

}  // namespace standin
