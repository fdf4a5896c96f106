#pragma once
// The application's one client of the hosted backend: the sign-in service (with the
// PKCE flow and a persisted session), tables and remote procedures, object storage
// and realtime broadcast, over QNetworkAccessManager and QWebSocket.
//
// Wire protocol (JSON over HTTP; every request carries the header "apikey" with the
// publishable key, and "Authorization: Bearer <access token>" while signed in):
//   /auth/v1/...       signup, token?grant_type=password|refresh_token|pkce, user,
//                      logout?scope=, resend, recover, verify
//   /rest/v1/TABLE     select with filters "col=op.value", "order", "limit",
//                      "offset"; insert (POST) and update (PATCH) with
//                      "Prefer: return=representation" and "select"
//   /rest/v1/rpc/NAME  named parameters as a JSON object
//   /storage/v1/object/...  upload, download, info, list
//   /realtime/v1/websocket, /realtime/v1/api/broadcast
// Failures keep the service's own codes (see backend_errors.h).
//
// Every call is a coroutine on the event loop. Call coroutines with named arguments
// and await the task by name (see app/core/background.h for why).

#include <QByteArray>
#include <QCoroTask>
#include <QList>
#include <QObject>
#include <QPair>
#include <QPointer>
#include <QString>
#include <QUrl>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

#include "app/backend/backend_auth_storage.h"
#include "app/backend/backend_errors.h"
#include "app/backend/backend_session.h"
#include "app/core/exit_drain.h"
#include "app/core/json.h"
#include "app/core/serial_queue.h"

class QHttpMultiPart;
class QNetworkAccessManager;
class QNetworkReply;

namespace quorvel {

class BackendBucket;
class BackendQuery;
class RealtimeChannel;
class RealtimeSocket;
struct RealtimeChannelOptions;

struct BackendClientOptions {
    // The project's origin: https with a host (and port); plain http only for a
    // loopback host (a local stand-in).
    QUrl projectUrl;
    QString publishableKey;
    std::shared_ptr<BackendSessionStore> sessionStore;
    // Needed when `pkceFlow` is set.
    std::shared_ptr<BackendPkceStore> pkceStore;
    // A file every process of this user that shares the stored session locks while it
    // exchanges the refresh token: the service ends the session everywhere when one
    // refresh token is used twice. Empty: no such lock (a store no other process reads).
    QString refreshLockPath;
    bool pkceFlow = true;
    // A session counts as expired this many seconds before its access token does.
    int expiryMarginSeconds = 30;
    int requestTimeoutMs = 30000;
    // Joins and acknowledged broadcasts wait this long.
    int realtimeTimeoutMs = 10000;
    int heartbeatIntervalMs = 25000;
};

enum class BackendAuthEvent { initialSession, signedIn, signedOut, tokenRefreshed, userUpdated, passwordRecovery };
enum class BackendOtpType { signup, recovery };
enum class BackendSignOutScope { local, global, others };

// What `updateUser` changes; unset members stay as they are.
struct BackendUserUpdate {
    std::optional<QString> password;
    // Checked by the service before it sets `password`.
    std::optional<QString> currentPassword;
    // Merged into the user metadata.
    std::optional<JsonObject> data;
};

class BackendClient : public QObject {
    Q_OBJECT

public:
    // ArgumentError ("projectUrl", "HTTPS required") for an unusable URL; ArgumentError
    // for a missing key or store.
    explicit BackendClient(BackendClientOptions options, QObject* parent = nullptr);
    ~BackendClient() override;

    const QUrl& projectUrl() const { return options_.projectUrl; }
    // The storage endpoint, "<project>/storage/v1".
    QUrl storageUrl() const;
    const BackendClientOptions& options() const { return options_; }

    // ---- Sign-in service ---------------------------------------------------------

    // Loads the persisted session (a damaged one is removed) and reports
    // `initialSession`. Call once, before anything else.
    QCoro::Task<void> initialize();
    const std::optional<BackendSession>& currentSession() const { return session_; }
    std::optional<BackendUser> currentUser() const;
    // True when the access token expires within the margin.
    bool isExpired(const BackendSession& session) const;
    // When a session is exchanged for a new one ahead of time (seconds since the
    // epoch): the margin before its access token lapses, but never before half of
    // the token's life, so that a short-lived token is not refreshed over and over.
    qint64 refreshDueAt(const BackendSession& session) const;
    bool refreshDue(const BackendSession& session) const;

    // No redirect address is sent. The answer holds a session only when the service
    // confirms the address at once; the client then keeps it.
    QCoro::Task<BackendAuthResponse> signUp(QString email, QString password, JsonObject data);
    QCoro::Task<BackendAuthResponse> signInWithPassword(QString email, QString password);
    // Exchanges the refresh token for a new session. Concurrent calls share one
    // exchange. A refusal (other than an unreachable service) drops the session,
    // unless a newer one was installed meanwhile.
    QCoro::Task<BackendSession> refreshSession();
    // The current session's user as the service knows it now. A token the service
    // refuses as lapsed is renewed once; a refused renewal signs out.
    QCoro::Task<BackendUser> getUser();
    QCoro::Task<BackendUser> updateUser(BackendUserUpdate update);
    // Drops the session and the PKCE verifier and reports `signedOut` first, then
    // tells the service. `others` keeps this device's session.
    QCoro::Task<void> signOut(BackendSignOutScope scope = BackendSignOutScope::local);
    // Sends the sign-up confirmation again.
    QCoro::Task<void> resend(QString email);
    // Asks the service to e-mail a recovery code.
    QCoro::Task<void> resetPasswordForEmail(QString email);
    QCoro::Task<BackendAuthResponse> verifyOtp(QString email, QString token, BackendOtpType type);
    // Exchanges the authorization code of a confirmed link for a session, with the
    // stored code verifier.
    QCoro::Task<BackendAuthResponse> exchangeCodeForSession(QString authCode);

    // ---- Tables and remote procedures -------------------------------------------

    BackendQuery from(const QString& table);
    // Calls `name` with named parameters; the procedure's JSON result.
    QCoro::Task<JsonValue> rpc(QString name, JsonObject parameters);

    // ---- Storage -----------------------------------------------------------------

    BackendBucket storage(const QString& bucket);

    // ---- Realtime ----------------------------------------------------------------

    // A new channel object for `topic`; nothing is sent until it subscribes.
    std::shared_ptr<RealtimeChannel> channel(const QString& topic, const RealtimeChannelOptions& options);
    // Leaves and forgets the channel; it reports `closed`.
    QCoro::Task<void> removeChannel(std::shared_ptr<RealtimeChannel> channel);

    // ---- For the request families of this client ---------------------------------

    struct HttpRequest {
        QByteArray method = "GET";
        QUrl url;
        QList<QPair<QByteArray, QByteArray>> headers;
        QByteArray body;
        // Sent in place of `body`; the reply takes it over.
        QHttpMultiPart* multipart = nullptr;
        // The access token to present; none means the current session's (refreshed
        // first when it has expired), and `anonymous` means none at all.
        std::optional<QString> bearer;
        bool anonymous = false;
        int timeoutMs = 0;
        qint64 maxResponseBytes = 16 * 1024 * 1024;
    };
    struct HttpResponse {
        int status = 0;
        QByteArray body;
    };
    // Sends and waits for the whole answer. A failed connection, a time-out or an
    // answer above the size cap is a ConnectionError; so is every request at the
    // program's end (see app/core/exit_drain.h), which ends those in flight. A request
    // with the current session's token (no `bearer`, no `multipart`) that the service
    // refuses for its token is sent once more after `renewRefusedToken`.
    QCoro::Task<HttpResponse> send(HttpRequest request);
    // Starts a request whose answer the caller reads as it arrives; the caller owns
    // the reply.
    QCoro::Task<QNetworkReply*> start(HttpRequest request);
    // "<project>/<path>" with `path` already percent-encoded.
    QUrl endpoint(const QString& encodedPath, const QString& encodedQuery = {}) const;
    // The access token to present now: the current session's, refreshed first when
    // it has expired (a failed refresh is ignored here); none without a session.
    QCoro::Task<std::optional<QString>> freshAccessToken();
    // Whether an answer refuses the access token it was sent with (lapsed by the
    // service's clock, or signed with a key the service no longer uses) rather than
    // the request: a session the service no longer knows is not such a refusal.
    static bool refusesToken(int status, const QByteArray& body);
    // After the service refused `refusedToken`: true when a session with another
    // token is in place, refreshed now or by another request meanwhile. A refused
    // refresh ends the session (signed out), as `refreshSession` does.
    QCoro::Task<bool> renewRefusedToken(QString refusedToken);

signals:
    void authStateChanged(quorvel::BackendAuthEvent event);

private:
    // One request and its whole answer, the token as the request says.
    QCoro::Task<HttpResponse> sendOnce(HttpRequest request);
    QCoro::Task<JsonValue> authRequest(QByteArray method, QString path, JsonObject body, std::optional<QString> bearer,
                                       bool sendBody);
    QCoro::Task<BackendAuthResponse> acceptSessionAnswer(JsonValue answer, BackendAuthEvent event);
    QCoro::Task<void> installSession(BackendSession session, BackendAuthEvent event);
    QCoro::Task<void> dropSession();
    // `body` with a new PKCE challenge (its verifier stored) when the flow is on.
    QCoro::Task<JsonObject> withPkceChallenge(JsonObject body);
    QNetworkReply* dispatch(const HttpRequest& request, const std::optional<QString>& bearer);
    RealtimeSocket& realtime();
    // The program ends: every request in flight ends now and no new one goes out.
    void abortForExit();

    BackendClientOptions options_;
    QNetworkAccessManager* network_;
    std::optional<BackendSession> session_;
    // Moves on with every change of the session, so that late answers can tell.
    quint64 sessionGeneration_ = 0;
    SerialQueue refreshing_;
    SerialQueue persisting_;
    std::unique_ptr<RealtimeSocket> realtime_;
    std::vector<std::shared_ptr<RealtimeChannel>> channels_;
    // Requests sent and not yet gone (a reader may have taken one over).
    std::vector<QPointer<QNetworkReply>> replies_;
    bool closing_ = false;
    ExitDrain::Canceller exitCanceller_{[this] { abortForExit(); }};
    Liveness liveness_;

    friend class RealtimeChannel;
};

}  // namespace quorvel
