/*
 * Signs users in over HTTP, keeps the session and lends its token to other requests. A request
 * passes from send through sendOnce and start to dispatch; a token near expiry is refreshed first,
 * and one the service refuses is renewed for a single retry. The coroutines share session_ and
 * sessionGeneration_: a change of session raises the number, and a coroutine that waited compares
 * it to see whether its result still applies. refreshing_ orders the exchanges and persisting_ the
 * writes to the store; the second may be taken while the first is held, not the other way round.
 */
#include "app/backend/backend_client.h"

#include <QCryptographicHash>
#include <QDateTime>
#include <QHostAddress>
#include <QHttpMultiPart>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QRandomGenerator>
#include <QUrlQuery>
#include <algorithm>

#include "app/backend/backend_query.h"
#include "app/backend/backend_realtime.h"
#include "app/backend/backend_storage.h"
#include "app/backend/coroutine_waiter.h"
#include "app/backend/process_lock.h"
#include "app/backend/realtime_socket.h"

namespace quorvel {

namespace {

const QString kCodeVerifierKey = QStringLiteral("code-verifier");
// A coroutine can resume after the client was destroyed. The liveness token it took before waiting
// tells it so, and it throws this instead of reading members that are gone.
const QString kGone = QStringLiteral("El cliente del servidor ya no existe");
const QString kUnreachable = QStringLiteral("No se pudo conectar con el servidor");
const QString kMalformedAnswer = QStringLiteral("Respuesta del servidor no válida");
const QString kClosing = QStringLiteral("El programa se está cerrando");

bool isLoopbackHost(const QString& host) {
    if (host.compare(QLatin1String("localhost"), Qt::CaseInsensitive) == 0) return true;
    const QHostAddress address(host);
    return !address.isNull() && address.isLoopback();
}

void checkProjectUrl(const QUrl& url) {
    const bool secure = url.scheme() == QLatin1String("https");
    const bool localPlain = url.scheme() == QLatin1String("http") && isLoopbackHost(url.host());
    const bool plainOrigin = url.isValid() && !url.host().isEmpty() && url.userInfo().isEmpty() && !url.hasQuery() &&
                             !url.hasFragment() && (url.path().isEmpty() || url.path() == QLatin1String("/"));
    if (!(secure || localPlain) || !plainOrigin) {
        throw ArgumentError(QStringLiteral("projectUrl"), QStringLiteral("HTTPS required"), url.toString());
    }
}

qint64 nowSeconds() { return QDateTime::currentSecsSinceEpoch(); }

// A session the service has just handed over. Its life is measured on this device's
// clock from the lifetime the service gave: the service's own expiry time is on its
// clock, and a device a day behind would otherwise go on sending a lapsed token for a
// day, one a day ahead would refresh on every request.
BackendSession answeredSession(const JsonObject& object) {
    BackendSession session = BackendSession::fromJson(object, nowSeconds());
    // A lifetime of 3600 received at 1000 on this clock gives an expiry of 4600, whatever expiry
    // the answer named. Without a positive lifetime the value from fromJson stays.
    if (session.expiresIn > 0) session.expiresAt = nowSeconds() + session.expiresIn;
    return session;
}

QByteArray randomUrlToken(int bytes) {
    QByteArray raw(bytes, Qt::Uninitialized);
    // The buffer is filled in whole 32-bit words, so `bytes` has to be a multiple of 4 or the tail
    // would stay uninitialised. 64 bytes make 16 words and, unpadded, 86 characters, within the 43
    // to 128 PKCE allows for a verifier.
    QRandomGenerator::system()->generate(reinterpret_cast<quint32*>(raw.data()),
                                         reinterpret_cast<quint32*>(raw.data()) + bytes / 4);
    return raw.toBase64(QByteArray::Base64UrlEncoding | QByteArray::OmitTrailingEquals);
}

// The code and message of a refusal of the sign-in service.
BackendAuthError authErrorOf(int status, const QByteArray& body) {
    std::optional<QString> code;
    QString message = QStringLiteral("Error del servicio de autenticación (%1)").arg(status);
    try {
        const JsonValue parsed = parseJson(body);
        if (parsed.isObject()) {
            const JsonObject& object = parsed.asObject();
            // The first key with a non-empty text wins, so "error_code" goes before "code". A
            // numeric "code" is skipped and the search moves on to "error".
            for (const char16_t* key : {u"error_code", u"code", u"error"}) {
                const JsonValue* value = object.find(key);
                if (value && value->isString() && !value->asString().isEmpty()) {
                    code = value->asString();
                    break;
                }
            }
            for (const char16_t* key : {u"msg", u"message", u"error_description"}) {
                const JsonValue* value = object.find(key);
                if (value && value->isString() && !value->asString().isEmpty()) {
                    message = value->asString();
                    break;
                }
            }
        }
    } catch (const FormatError&) {
        // An answer that is no JSON leaves only the status to go by.
    }
    return BackendAuthError(code, status, message);
}

}  // namespace

BackendClient::BackendClient(BackendClientOptions options, QObject* parent)
    : QObject(parent), options_(std::move(options)), network_(new QNetworkAccessManager(this)) {
    checkProjectUrl(options_.projectUrl);
    // A lone "/" is dropped, since endpoint() puts its own slash between origin and path and would
    // double it.
    options_.projectUrl.setPath(QString());
    if (options_.publishableKey.trimmed().isEmpty()) {
        throw ArgumentError(QStringLiteral("publishableKey"), QStringLiteral("Falta la clave del proyecto"));
    }
    if (!options_.sessionStore) {
        throw ArgumentError(QStringLiteral("sessionStore"), QStringLiteral("Falta el almacén de la sesión"));
    }
    // Without the PKCE flow the store may be null, which is why dropSession and
    // exchangeCodeForSession test it before use.
    if (options_.pkceFlow && !options_.pkceStore) {
        throw ArgumentError(QStringLiteral("pkceStore"), QStringLiteral("Falta el almacén del flujo PKCE"));
    }
    // A redirect comes back as the 3xx answer itself instead of being followed, so the key and
    // token headers are not carried to another address.
    network_->setRedirectPolicy(QNetworkRequest::ManualRedirectPolicy);
}

BackendClient::~BackendClient() {
    // Callers share ownership of the channels and may keep them longer than the client, so they
    // are marked before its members go.
    for (const auto& channel : channels_) channel->markRemoved(false);
}

QUrl BackendClient::storageUrl() const { return endpoint(QStringLiteral("storage/v1")); }

QUrl BackendClient::endpoint(const QString& encodedPath, const QString& encodedQuery) const {
    // Path and query arrive percent-encoded and are joined as text. StrictMode below keeps the
    // parser from mending a malformed one, which gives an invalid URL instead.
    QString text = options_.projectUrl.toString(QUrl::FullyEncoded) + QLatin1Char('/') + encodedPath;
    if (!encodedQuery.isEmpty()) text += QLatin1Char('?') + encodedQuery;
    return QUrl(text, QUrl::StrictMode);
}

std::optional<BackendUser> BackendClient::currentUser() const {
    if (!session_) return std::nullopt;
    return session_->user;
}

bool BackendClient::isExpired(const BackendSession& session) const {
    // The margin makes a token count as expired early, so that it does not lapse on the way: with
    // a margin of 60 and an expiry at 1000, it is expired from 940 on.
    return nowSeconds() + options_.expiryMarginSeconds >= session.expiresAt;
}

qint64 BackendClient::refreshDueAt(const BackendSession& session) const {
    qint64 lead = options_.expiryMarginSeconds;
    // For short-lived tokens the lead is at most half the lifetime. With a margin of 60 and a
    // lifetime of 40 the lead is 20; the full margin would make a token due the moment it arrives.
    // An unknown lifetime keeps the margin, and a negative margin counts as 0.
    if (session.expiresIn > 0) lead = std::min(lead, session.expiresIn / 2);
    return session.expiresAt - std::max<qint64>(lead, 0);
}

bool BackendClient::refreshDue(const BackendSession& session) const { return nowSeconds() >= refreshDueAt(session); }

// ---- HTTP ------------------------------------------------------------------------

QNetworkReply* BackendClient::dispatch(const HttpRequest& request, const std::optional<QString>& bearer) {
    QNetworkRequest networkRequest(request.url);
    networkRequest.setRawHeader("apikey", options_.publishableKey.toUtf8());
    if (bearer) networkRequest.setRawHeader("Authorization", "Bearer " + bearer->toUtf8());
    networkRequest.setRawHeader("Accept", "application/json");
    // Set after the defaults, so a request that names one of those headers replaces it.
    for (const auto& [name, value] : request.headers) networkRequest.setRawHeader(name, value);
    // Multipart requests are left out because Qt writes their content type itself, with the
    // boundary that separates the parts.
    if (!request.multipart && !request.body.isEmpty() && !networkRequest.hasRawHeader("Content-Type")) {
        networkRequest.setRawHeader("Content-Type", "application/json");
    }
    networkRequest.setTransferTimeout(request.timeoutMs > 0 ? request.timeoutMs : options_.requestTimeoutMs);
    // Plain HTTP goes to a local stand-in only; no protocol upgrade is tried there.
    networkRequest.setAttribute(QNetworkRequest::Http2AllowedAttribute, options_.projectUrl.scheme() == QLatin1String("https"));
    QNetworkReply* reply = nullptr;
    if (request.multipart) {
        reply = network_->sendCustomRequest(networkRequest, request.method, request.multipart);
        // Qt reads the parts while sending, so they must live as long as the reply; as its child
        // they are deleted with it.
        request.multipart->setParent(reply);
    } else if (request.method == "HEAD") {
        reply = network_->head(networkRequest);
    } else if (request.method == "GET") {
        reply = network_->get(networkRequest);
    } else {
        reply = network_->sendCustomRequest(networkRequest, request.method, request.body);
    }
    // Finished and deleted replies are cleared at each dispatch, so the list does not grow with
    // every request and keeps what abortForExit still has to end.
    std::erase_if(replies_, [](const QPointer<QNetworkReply>& open) { return !open || open->isFinished(); });
    replies_.emplace_back(reply);
    return reply;
}

void BackendClient::abortForExit() {
    // Set before the aborts, because a coroutine woken by one of them may go on to its next
    // request, and start() then has to refuse it.
    closing_ = true;
    // A copy: an aborted reply finishes at once, and its reader may end it.
    const std::vector<QPointer<QNetworkReply>> open = std::exchange(replies_, {});
    for (const QPointer<QNetworkReply>& reply : open) {
        if (reply && !reply->isFinished()) reply->abort();
    }
}

QCoro::Task<std::optional<QString>> BackendClient::freshAccessToken() {
    const Liveness::Token alive = liveness_.token();
    if (!session_) co_return std::nullopt;
    if (isExpired(*session_)) {
        try {
            auto refreshing = refreshSession();
            co_await refreshing;
        } catch (const std::exception&) {
            // The request goes out with the token it has; the service answers for it.
        }
        if (!alive) throw StateError(kGone);
    }
    // Looked at again because a refused refresh drops the session; the request then goes out with
    // the project key alone.
    if (!session_) co_return std::nullopt;
    // A copy: the task type moves from any other lvalue given to co_return.
    const QString token = session_->accessToken;
    co_return token;
}

QCoro::Task<QNetworkReply*> BackendClient::start(HttpRequest request) {
    const Liveness::Token alive = liveness_.token();
    std::optional<QString> bearer = request.bearer;
    // A bearer already chosen by send or authRequest is used as it is, and an anonymous request
    // gets none. What is left here is mainly multipart, which send passes on without a token.
    if (!bearer && !request.anonymous) {
        auto token = freshAccessToken();
        bearer = co_await token;
        if (!alive) {
            // The multipart has no owner until dispatch makes it a child of the reply, so leaving
            // before that has to delete it; deleting null is harmless.
            delete request.multipart;
            throw StateError(kGone);
        }
    }
    // Tested after the wait, as closing may have begun during it. A reply opened now would miss
    // the abort that has already run.
    if (closing_) {
        delete request.multipart;
        throw ConnectionError(kClosing);
    }
    co_return dispatch(request, bearer);
}

// Tells a refusal of the token from a refusal of the request, which decides whether send renews
// and retries. A 400 or 403 can mean either, so its body must speak of the JWT or its "exp" claim:
// a 400 with "JWT expired" is true, a 403 with "permission denied" is false.
bool BackendClient::refusesToken(int status, const QByteArray& body) {
    if (status != 400 && status != 401 && status != 403) return false;
    const QString text = QString::fromUtf8(body).toLower();
    // A session the service ended, or a key this program does not hold: a new token
    // changes nothing, and the refresh would be refused too.
    if (text.contains(u"session not found") || text.contains(u"session_not_found") || text.contains(u"api key")) {
        return false;
    }
    // A 401 needs no further evidence, but it comes after the exclusions above because those
    // answers can carry the same status.
    if (status == 401) return true;
    return text.contains(u"jwt") || text.contains(u"\"exp\" claim");
}

QCoro::Task<bool> BackendClient::renewRefusedToken(QString refusedToken) {
    const Liveness::Token alive = liveness_.token();
    // Refreshes only while the refused token is still the current one. If another coroutine has
    // replaced it since, no exchange is spent and the answer is true at once.
    if (session_ && session_->accessToken == refusedToken) {
        try {
            auto refreshing = refreshSession();
            co_await refreshing;
        } catch (const BackendAuthError&) {
            // Unreachable, the refusal stands; refused, the session has ended.
        }
        if (!alive) throw StateError(kGone);
    }
    co_return session_.has_value() && session_->accessToken != refusedToken;
}

QCoro::Task<BackendClient::HttpResponse> BackendClient::send(HttpRequest request) {
    const Liveness::Token alive = liveness_.token();
    // The expiry this device keeps is read on its own clock, and the service may see a
    // token lapse first (a clock a day off, a session saved by another version): the
    // token is settled here so that a refusal of it is told from one of the request.
    std::optional<QString> sessionToken;
    std::optional<HttpRequest> again;
    // A multipart body is handed over to its reply and cannot be sent twice, so such a request
    // gets no retry.
    if (!request.bearer && !request.anonymous && !request.multipart) {
        auto token = freshAccessToken();
        sessionToken = co_await token;
        if (!alive) throw StateError(kGone);
        if (sessionToken) {
            request.bearer = sessionToken;
            // Copied before the request is moved away below. It stays empty for requests that
            // brought their own bearer, were anonymous or found no session, and these get the
            // first answer as it is.
            again = request;
        }
    }
    auto sending = sendOnce(std::move(request));
    HttpResponse response = co_await sending;
    if (!again || !refusesToken(response.status, response.body)) co_return response;
    auto renewing = renewRefusedToken(*sessionToken);
    const bool renewed = co_await renewing;
    if (!alive) throw StateError(kGone);
    if (!renewed) co_return response;
    // `renewed` stands for a session whose token differs from the refused one. The second answer
    // is returned whatever it says, so a request is repeated once at most.
    again->bearer = session_->accessToken;
    auto retrying = sendOnce(std::move(*again));
    co_return co_await retrying;
}

QCoro::Task<BackendClient::HttpResponse> BackendClient::sendOnce(HttpRequest request) {
    // A wait on a reply the closing program deletes would never end.
    const ExitDrain::Hold answering;
    const Liveness::Token alive = liveness_.token();
    // Read now, because the request is moved into start() on the next line.
    const qint64 cap = request.maxResponseBytes;
    auto starting = start(std::move(request));
    QNetworkReply* reply = co_await starting;
    // deleteLater rather than delete: this coroutine can be resumed from inside the reply's own
    // finished signal, and Qt still returns into the object afterwards.
    std::unique_ptr<QNetworkReply, void (*)(QNetworkReply*)> owned(reply, [](QNetworkReply* r) { r->deleteLater(); });
    bool tooLarge = false;
    QObject::connect(reply, &QNetworkReply::downloadProgress, reply, [reply, cap, &tooLarge](qint64 received, qint64) {
        if (received > cap && !tooLarge) {
            // Set before abort(), which signals finished at once and may resume the code below
            // that reads it. Checking while bytes arrive stops an oversized body before all of it
            // is in memory.
            tooLarge = true;
            reply->abort();
        }
    });
    // A reply that has already finished does not signal again, so waiting for it would never end.
    if (!reply->isFinished()) {
        CoroutineWaiter finished(reply);
        QObject::connect(reply, &QNetworkReply::finished, reply, [&finished] { finished.wake(); });
        co_await finished.wait();
    }
    if (!alive) throw StateError(kGone);
    // Comes before the status check, since an aborted reply may still hold the 200 of its headers
    // and the cut body would pass for a whole one.
    if (tooLarge) throw ConnectionError(QStringLiteral("Respuesta del servidor demasiado grande"));
    const QVariant status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute);
    // No status means that no HTTP answer arrived. Any answer that has one, a 404 or 500 included,
    // is returned for the caller to judge.
    if (!status.isValid()) throw ConnectionError(kUnreachable + QStringLiteral(": ") + reply->errorString());
    HttpResponse response;
    response.status = status.toInt();
    response.body = reply->readAll();
    co_return response;
}

// ---- Sign-in service -------------------------------------------------------------

QCoro::Task<JsonValue> BackendClient::authRequest(QByteArray method, QString path, JsonObject body,
                                                  std::optional<QString> bearer, bool sendBody) {
    HttpRequest request;
    request.method = std::move(method);
    // endpoint() takes path and query apart: "token?grant_type=password" is split into "token" and
    // "grant_type=password".
    const qsizetype question = path.indexOf(QLatin1Char('?'));
    request.url = question < 0 ? endpoint(QStringLiteral("auth/v1/") + path)
                               : endpoint(QStringLiteral("auth/v1/") + path.left(question), path.mid(question + 1));
    if (sendBody) request.body = writeJson(body);
    request.bearer = std::move(bearer);
    // Anonymous requests make send() and start() skip the session token and its refresh.
    // refreshSession relies on this: its own request would otherwise ask for a refresh and wait
    // for the turn it is already holding.
    request.anonymous = !request.bearer.has_value();
    HttpResponse response;
    try {
        auto sending = send(std::move(request));
        response = co_await sending;
    } catch (const ConnectionError& error) {
        // Status 0 stands for no answer at all. Callers treat the retryable kind apart from a
        // refusal: refreshSession keeps the session on it and drops the session on the other.
        throw BackendAuthRetryableError(0, error.message());
    }
    // A gateway that answers for an unreachable service.
    if (response.status == 502 || response.status == 503 || response.status == 504) {
        throw BackendAuthRetryableError(response.status, kUnreachable);
    }
    if (response.status >= 400 || response.status < 200) throw authErrorOf(response.status, response.body);
    // A success without a body gives a default value; callers that need an object test for one
    // themselves.
    if (response.body.trimmed().isEmpty()) co_return JsonValue();
    try {
        co_return parseJson(response.body);
    } catch (const FormatError&) {
        throw BackendAuthError(std::nullopt, response.status, kMalformedAnswer);
    }
}

QCoro::Task<void> BackendClient::installSession(BackendSession session, BackendAuthEvent event) {
    const Liveness::Token alive = liveness_.token();
    // The session is replaced in memory before the first wait, so requests started while the store
    // is still writing already use the new token.
    ++sessionGeneration_;
    session_ = session;
    const quint64 generation = sessionGeneration_;
    {
        // Store writes take turns, and the number is compared once the turn has come, so a session
        // replaced during the wait does not overwrite its successor.
        auto turn = co_await persisting_.acquire();
        if (!alive) throw StateError(kGone);
        // A later change already wrote its own state.
        if (generation == sessionGeneration_) {
            auto writing = options_.sessionStore->persistSession(QString::fromUtf8(writeJson(session.toJson())));
            co_await writing;
            if (!alive) throw StateError(kGone);
        }
    }
    // The turn has been given back by now, so a handler that changes the session finds the store
    // free. A session that was replaced while being written is not announced.
    if (generation == sessionGeneration_) emit authStateChanged(event);
}

QCoro::Task<void> BackendClient::dropSession() {
    const Liveness::Token alive = liveness_.token();
    ++sessionGeneration_;
    // Cleared before the waits below, so requests started during the removal already go out
    // without the token.
    session_.reset();
    const quint64 generation = sessionGeneration_;
    auto turn = co_await persisting_.acquire();
    if (!alive) throw StateError(kGone);
    auto removing = options_.sessionStore->removePersistedSession();
    co_await removing;
    if (options_.pkceStore) {
        // A verifier left by an unfinished PKCE flow belongs to the session state and goes with
        // it.
        auto removingVerifier = options_.pkceStore->removeItem(kCodeVerifierKey);
        co_await removingVerifier;
    }
    if (!alive) throw StateError(kGone);
    // Released by hand, since `turn` would otherwise be held during the signal and a handler that
    // signs in again would have to wait for it.
    turn.release();
    if (generation == sessionGeneration_) emit authStateChanged(BackendAuthEvent::signedOut);
}

QCoro::Task<BackendAuthResponse> BackendClient::acceptSessionAnswer(JsonValue answer, BackendAuthEvent event) {
    if (!answer.isObject()) throw BackendAuthError(std::nullopt, 200, kMalformedAnswer);
    const JsonObject& object = answer.asObject();
    BackendAuthResponse response;
    try {
        // The presence of "access_token" tells a session from a bare user record. Without it
        // response.session stays empty, nothing is installed and no event is sent.
        if (object.contains(u"access_token")) {
            response.session = answeredSession(object);
            response.user = response.session->user;
        } else {
            // A sign-up that waits for confirmation answers with the user alone.
            const JsonValue* user = object.find(u"user");
            // The user may sit under "user" or be the answer itself.
            response.user = BackendUser::fromJson(user && user->isObject() ? user->asObject() : object);
        }
    } catch (const FormatError&) {
        throw BackendAuthError(std::nullopt, 200, kMalformedAnswer);
    }
    if (response.session) {
        auto installing = installSession(*response.session, event);
        co_await installing;
    }
    co_return response;
}

QCoro::Task<void> BackendClient::initialize() {
    const Liveness::Token alive = liveness_.token();
    auto reading = options_.sessionStore->accessToken();
    const std::optional<QString> stored = co_await reading;
    if (!alive) throw StateError(kGone);
    if (stored) {
        // C++ allows no co_await inside a catch block, so the flag carries the failure out to the
        // removal below.
        bool damaged = false;
        try {
            const JsonValue parsed = parseJson(stored->toUtf8());
            if (!parsed.isObject()) throw FormatError();
            // The stored expiry is kept here, unlike in answeredSession: the token has aged since
            // it was saved, and counting its lifetime from now would make an old token look new.
            session_ = BackendSession::fromJson(parsed.asObject(), nowSeconds());
            ++sessionGeneration_;
        } catch (const AppError&) {
            damaged = true;
        }
        if (damaged) {
            // A damaged stored session is of no use to anyone.
            auto removing = options_.sessionStore->removePersistedSession();
            co_await removing;
            if (!alive) throw StateError(kGone);
        }
    }
    // Sent without a session too, so listeners learn that loading is over and not only that
    // someone is signed in.
    emit authStateChanged(BackendAuthEvent::initialSession);
}

QCoro::Task<JsonObject> BackendClient::withPkceChallenge(JsonObject body) {
    if (!options_.pkceFlow) co_return body;
    const Liveness::Token alive = liveness_.token();
    const QString verifier = QString::fromLatin1(randomUrlToken(64));
    // Stored before the request leaves, as the exchange needs the verifier later, perhaps after a
    // restart. The service is sent only its SHA-256 hash, 32 bytes that become 43 characters of
    // unpadded Base64.
    auto storing = options_.pkceStore->setItem(kCodeVerifierKey, verifier);
    co_await storing;
    if (!alive) throw StateError(kGone);
    body.append(QStringLiteral("code_challenge"),
                QString::fromLatin1(QCryptographicHash::hash(verifier.toLatin1(), QCryptographicHash::Sha256)
                                        .toBase64(QByteArray::Base64UrlEncoding | QByteArray::OmitTrailingEquals)));
    body.append(QStringLiteral("code_challenge_method"), QStringLiteral("s256"));
    co_return body;
}

QCoro::Task<BackendAuthResponse> BackendClient::signUp(QString email, QString password, JsonObject data) {
    const Liveness::Token alive = liveness_.token();
    JsonObject body;
    body.append(QStringLiteral("email"), email);
    body.append(QStringLiteral("password"), password);
    body.append(QStringLiteral("data"), data);
    auto challenging = withPkceChallenge(std::move(body));
    const JsonObject withChallenge = co_await challenging;
    if (!alive) throw StateError(kGone);
    auto request = authRequest("POST", QStringLiteral("signup"), withChallenge, std::nullopt, true);
    JsonValue answer = co_await request;
    if (!alive) throw StateError(kGone);
    // The response may lack a session when the address has yet to be confirmed; that is a valid
    // outcome here, unlike in signInWithPassword.
    auto accepting = acceptSessionAnswer(std::move(answer), BackendAuthEvent::signedIn);
    co_return co_await accepting;
}

QCoro::Task<BackendAuthResponse> BackendClient::signInWithPassword(QString email, QString password) {
    const Liveness::Token alive = liveness_.token();
    JsonObject body;
    body.append(QStringLiteral("email"), email);
    body.append(QStringLiteral("password"), password);
    auto request = authRequest("POST", QStringLiteral("token?grant_type=password"), body, std::nullopt, true);
    JsonValue answer = co_await request;
    if (!alive) throw StateError(kGone);
    auto accepting = acceptSessionAnswer(std::move(answer), BackendAuthEvent::signedIn);
    BackendAuthResponse response = co_await accepting;
    // acceptSessionAnswer lets a user without a session pass for the sake of sign-up, but a
    // password sign-in has to yield one.
    if (!response.session) throw BackendAuthError(std::nullopt, 200, kMalformedAnswer);
    co_return response;
}

QCoro::Task<BackendSession> BackendClient::refreshSession() {
    const Liveness::Token alive = liveness_.token();
    // Noted before queuing: a different number once the turn comes means that the session changed
    // during the wait.
    const quint64 askedAt = sessionGeneration_;
    // One exchange at a time within this process. The turn lasts to the end of the function, so
    // those waiting see the outcome already installed.
    auto turn = co_await refreshing_.acquire();
    if (!alive) throw StateError(kGone);
    // Someone else's exchange finished while this one waited for its turn. Judged by
    // the refresh rule, not the expiry margin: a token that lives shorter than the
    // margin would otherwise be exchanged again by every waiter.
    if (sessionGeneration_ != askedAt && session_ && !refreshDue(*session_)) {
        const BackendSession current = *session_;
        co_return current;
    }
    if (!session_) throw BackendAuthError(QStringLiteral("session_missing"), 0, QStringLiteral("Auth session missing!"));
    // Held until the new session is stored, so that the next process reads it.
    auto locking = takeProcessLock(options_.refreshLockPath, options_.requestTimeoutMs + 5000);
    const ProcessLock lock = co_await locking;
    if (!alive) throw StateError(kGone);
    // Without the lock the stored session is not consulted, and the exchange goes ahead with the
    // refresh token in memory.
    if (lock.held() && session_) {
        // Another process of this user may have exchanged the same refresh token
        // already; using it again would end the session everywhere. Its session, of
        // the same user, is taken over instead.
        auto reading = options_.sessionStore->accessToken();
        const std::optional<QString> stored = co_await reading;
        if (!alive) throw StateError(kGone);
        std::optional<BackendSession> rotated;
        try {
            if (stored) {
                const JsonValue parsed = parseJson(stored->toUtf8());
                if (parsed.isObject()) rotated = BackendSession::fromJson(parsed.asObject(), nowSeconds());
            }
        } catch (const AppError&) {
            // A stored text that cannot be read counts as no other session, and the one in memory
            // is exchanged.
            rotated.reset();
        }
        // The same user with a different refresh token shows that another process has made the
        // exchange. A session of another user is passed over, or a refresh would switch accounts.
        if (rotated && session_ && rotated->user.id == session_->user.id &&
            rotated->refreshToken != session_->refreshToken) {
            if (!refreshDue(*rotated)) {
                auto installing = installSession(*rotated, BackendAuthEvent::tokenRefreshed);
                co_await installing;
                const BackendSession current = *rotated;
                co_return current;
            }
            // The other process's token is due as well, so its refresh token is the one to
            // exchange below. It came from the store and is about to be replaced, hence no write
            // and no event.
            ++sessionGeneration_;
            session_ = *rotated;
        }
    }
    // Asked again, because a sign-out may have cleared the session while this waited for the lock
    // or the store.
    if (!session_) {
        throw BackendAuthError(QStringLiteral("session_missing"), 0, QStringLiteral("Auth session missing!"));
    }
    // Noted after the takeover above, which raises the number itself, so that it stands for the
    // session whose refresh token is sent.
    const quint64 startedWith = sessionGeneration_;
    JsonObject body;
    body.append(QStringLiteral("refresh_token"), session_->refreshToken);
    // Failures are carried out of the handlers, as dropping the session needs a co_await, which a
    // catch block cannot contain.
    std::exception_ptr failure;
    bool refused = false;
    JsonValue answer;
    try {
        auto request = authRequest("POST", QStringLiteral("token?grant_type=refresh_token"), body, std::nullopt, true);
        answer = co_await request;
    } catch (const BackendAuthRetryableError&) {
        failure = std::current_exception();
    } catch (const BackendAuthError&) {
        failure = std::current_exception();
        refused = true;
    }
    if (!alive) throw StateError(kGone);
    if (failure) {
        // The service refused this session; a newer one installed meanwhile stays.
        if (refused && startedWith == sessionGeneration_) {
            auto dropping = dropSession();
            co_await dropping;
        }
        std::rethrow_exception(failure);
    }
    // The session changed during the exchange, by a sign-out or a new sign-in. The answer belongs
    // to the old session and is discarded, since installing it would undo that change.
    if (startedWith != sessionGeneration_) {
        if (session_) {
            const BackendSession current = *session_;
            co_return current;
        }
        throw BackendAuthError(QStringLiteral("session_missing"), 0, QStringLiteral("Auth session missing!"));
    }
    BackendSession session;
    try {
        if (!answer.isObject()) throw FormatError();
        session = answeredSession(answer.asObject());
    } catch (const FormatError&) {
        throw BackendAuthError(std::nullopt, 200, kMalformedAnswer);
    }
    auto installing = installSession(session, BackendAuthEvent::tokenRefreshed);
    co_await installing;
    co_return session;
}

QCoro::Task<BackendUser> BackendClient::getUser() {
    const Liveness::Token alive = liveness_.token();
    if (!session_) throw BackendAuthError(QStringLiteral("session_missing"), 0, QStringLiteral("Auth session missing!"));
    // Kept so that renewRefusedToken can tell whether the refused token is still the current one.
    const QString token = session_->accessToken;
    JsonValue answer;
    std::exception_ptr refused;
    try {
        // With a bearer given, send() does no renewal of its own, so a lapsed token is dealt with
        // below.
        auto request = authRequest("GET", QStringLiteral("user"), {}, token, false);
        answer = co_await request;
    } catch (const BackendAuthRetryableError&) {
        throw;
    } catch (const BackendAuthError& error) {
        // The token lapsed by the service's clock: the session stands until its
        // refresh is refused.
        if (!(error.status() == 401 || error.status() == 403) ||
            (error.code().value_or(QString()) != QLatin1String("bad_jwt") &&
             !error.message().contains(u"JWT", Qt::CaseInsensitive))) {
            throw;
        }
        // Reached only by a 401 or 403 that blames the token, through the code "bad_jwt" or a
        // message naming JWT; other refusals were rethrown above.
        refused = std::current_exception();
    }
    if (refused) {
        auto renewing = renewRefusedToken(token);
        const bool renewed = co_await renewing;
        if (!alive) throw StateError(kGone);
        if (!session_)
            throw BackendAuthError(QStringLiteral("session_missing"), 0, QStringLiteral("Auth session missing!"));
        // With no new token to try, the caller gets the service's own refusal.
        if (!renewed) std::rethrow_exception(refused);
        const QString renewedToken = session_->accessToken;
        // Outside any handler for refusals, so a second one goes to the caller instead of starting
        // another round.
        auto request = authRequest("GET", QStringLiteral("user"), {}, renewedToken, false);
        answer = co_await request;
    }
    try {
        if (!answer.isObject()) throw FormatError();
        co_return BackendUser::fromJson(answer.asObject());
    } catch (const FormatError&) {
        throw BackendAuthError(std::nullopt, 200, kMalformedAnswer);
    }
}

QCoro::Task<BackendUser> BackendClient::updateUser(BackendUserUpdate update) {
    const Liveness::Token alive = liveness_.token();
    if (!session_) throw BackendAuthError(QStringLiteral("session_missing"), 0, QStringLiteral("Auth session missing!"));
    // Fetched here because authRequest without a bearer is anonymous, and send() would add no
    // token.
    auto tokenTask = freshAccessToken();
    const std::optional<QString> token = co_await tokenTask;
    if (!alive) throw StateError(kGone);
    if (!token) throw BackendAuthError(QStringLiteral("session_missing"), 0, QStringLiteral("Auth session missing!"));
    // Noted after freshAccessToken, whose refresh raises the number; noted earlier, a mere refresh
    // would make the session look like another one and the new record would not be kept.
    const quint64 generation = sessionGeneration_;
    JsonObject body;
    // Fields that are not set are left out of the body instead of being sent as null.
    if (update.password) body.append(QStringLiteral("password"), *update.password);
    if (update.currentPassword) body.append(QStringLiteral("current_password"), *update.currentPassword);
    if (update.data) body.append(QStringLiteral("data"), *update.data);
    auto request = authRequest("PUT", QStringLiteral("user"), body, token, true);
    const JsonValue answer = co_await request;
    if (!alive) throw StateError(kGone);
    BackendUser user;
    try {
        if (!answer.isObject()) throw FormatError();
        user = BackendUser::fromJson(answer.asObject());
    } catch (const FormatError&) {
        throw BackendAuthError(std::nullopt, 200, kMalformedAnswer);
    }
    // The session of this user keeps the new user record; another session is left.
    if (session_ && generation == sessionGeneration_ && session_->user.id == user.id) {
        // Tokens and expiry are copied unchanged, so only the user record differs in memory and in
        // the store.
        BackendSession updated = *session_;
        updated.user = user;
        auto installing = installSession(updated, BackendAuthEvent::userUpdated);
        co_await installing;
    }
    co_return user;
}

QCoro::Task<void> BackendClient::signOut(BackendSignOutScope scope) {
    const Liveness::Token alive = liveness_.token();
    // Taken first, because dropSession clears the session and the logout request still needs its
    // token.
    const std::optional<QString> token = session_ ? std::optional<QString>(session_->accessToken) : std::nullopt;
    // The local session goes before the service is asked, so this device is signed out even when
    // the service cannot be reached. `others` leaves it in place.
    if (scope != BackendSignOutScope::others) {
        auto dropping = dropSession();
        co_await dropping;
        if (!alive) throw StateError(kGone);
    }
    if (!token) co_return;
    const QString name = scope == BackendSignOutScope::global   ? QStringLiteral("global")
                         : scope == BackendSignOutScope::others ? QStringLiteral("others")
                                                                : QStringLiteral("local");
    try {
        // The token goes out even if it has expired, as there is no session left to refresh; the
        // 401 that may follow is accepted below.
        auto request = authRequest("POST", QStringLiteral("logout?scope=") + name, {}, token, false);
        co_await request;
    } catch (const BackendAuthRetryableError&) {
        throw;
    } catch (const BackendAuthError& error) {
        // A session the service no longer knows is signed out already.
        const int status = error.status();
        if (status != 401 && status != 403 && status != 404) throw;
    }
}

QCoro::Task<void> BackendClient::resend(QString email) {
    JsonObject body;
    body.append(QStringLiteral("type"), QStringLiteral("signup"));
    body.append(QStringLiteral("email"), email);
    // No member is touched after this wait, so no liveness check is needed here.
    auto request = authRequest("POST", QStringLiteral("resend"), body, std::nullopt, true);
    co_await request;
}

QCoro::Task<void> BackendClient::resetPasswordForEmail(QString email) {
    const Liveness::Token alive = liveness_.token();
    JsonObject body;
    body.append(QStringLiteral("email"), email);
    // signUp uses the same verifier key, so only the code of the flow started last can be
    // exchanged.
    auto challenging = withPkceChallenge(std::move(body));
    const JsonObject withChallenge = co_await challenging;
    if (!alive) throw StateError(kGone);
    auto request = authRequest("POST", QStringLiteral("recover"), withChallenge, std::nullopt, true);
    co_await request;
}

QCoro::Task<BackendAuthResponse> BackendClient::verifyOtp(QString email, QString token, BackendOtpType type) {
    const Liveness::Token alive = liveness_.token();
    JsonObject body;
    body.append(QStringLiteral("type"), type == BackendOtpType::recovery ? QStringLiteral("recovery") : QStringLiteral("signup"));
    body.append(QStringLiteral("email"), email);
    body.append(QStringLiteral("token"), token);
    auto request = authRequest("POST", QStringLiteral("verify"), body, std::nullopt, true);
    JsonValue answer = co_await request;
    if (!alive) throw StateError(kGone);
    // A recovery code also installs a session, but under an event of its own, so that listeners
    // can tell it from an ordinary sign-in.
    auto accepting = acceptSessionAnswer(std::move(answer), type == BackendOtpType::recovery
                                                                ? BackendAuthEvent::passwordRecovery
                                                                : BackendAuthEvent::signedIn);
    co_return co_await accepting;
}

QCoro::Task<BackendAuthResponse> BackendClient::exchangeCodeForSession(QString authCode) {
    const Liveness::Token alive = liveness_.token();
    if (!options_.pkceStore) throw StateError(QStringLiteral("El flujo PKCE no está activo"));
    auto reading = options_.pkceStore->getItem(kCodeVerifierKey);
    const std::optional<QString> verifier = co_await reading;
    if (!alive) throw StateError(kGone);
    if (!verifier) {
        throw BackendAuthError(QStringLiteral("pkce_verifier_missing"), 0, QStringLiteral("No code verifier is stored"));
    }
    JsonObject body;
    body.append(QStringLiteral("auth_code"), authCode);
    body.append(QStringLiteral("code_verifier"), *verifier);
    auto request = authRequest("POST", QStringLiteral("token?grant_type=pkce"), body, std::nullopt, true);
    JsonValue answer = co_await request;
    if (!alive) throw StateError(kGone);
    // Reached only when the service has accepted the code. A refused or failed exchange throws
    // before this and leaves the verifier for another try.
    auto removing = options_.pkceStore->removeItem(kCodeVerifierKey);
    co_await removing;
    if (!alive) throw StateError(kGone);
    auto accepting = acceptSessionAnswer(std::move(answer), BackendAuthEvent::signedIn);
    co_return co_await accepting;
}

// ---- Tables, storage, realtime ------------------------------------------------------

BackendQuery BackendClient::from(const QString& table) { return BackendQuery(*this, table); }

BackendBucket BackendClient::storage(const QString& bucket) { return BackendBucket(*this, bucket); }

RealtimeSocket& BackendClient::realtime() {
    // Made on first use, so a client without live channels has no socket object, and the members
    // below test for null.
    if (!realtime_) realtime_ = std::make_unique<RealtimeSocket>(*this);
    return *realtime_;
}

std::shared_ptr<RealtimeChannel> BackendClient::channel(const QString& topic, const RealtimeChannelOptions& options) {
    auto created = std::make_shared<RealtimeChannel>(*this, topic, options);
    // The list holds the channel until removeChannel or the client's end, even if the caller lets
    // go of the pointer. Topics are not compared, so two calls with one topic give two channels.
    channels_.push_back(created);
    return created;
}

QCoro::Task<void> BackendClient::removeChannel(std::shared_ptr<RealtimeChannel> channel) {
    if (!channel) co_return;
    // The parameter is a shared pointer of its own, so the channel outlives its removal from the
    // list and can still be used below.
    std::erase(channels_, channel);
    if (realtime_) realtime_->leave(*channel);
    channel->markRemoved(true);
    // Asked after leave(), so that this channel no longer counts. The last one out closes the
    // connection, while the socket object stays for the next call of realtime().
    if (realtime_ && !realtime_->hasChannels()) realtime_->disconnectSocket();
    co_return;
}

}  // namespace quorvel
