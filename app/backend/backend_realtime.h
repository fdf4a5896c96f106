#pragma once
// Realtime broadcast channels of the backend: private channels per topic over one
// WebSocket per client, and sending through the HTTP endpoint without joining.
//
// The client keeps the WebSocket alive (heartbeats), reconnects it after a break
// (after 1, 2, 5, then every 10 s) and joins every subscribed channel again; a
// channel reports `channelError` when the connection broke or a join was refused,
// `timedOut` when a join got no answer, `subscribed` once joined (again), and
// `closed` when it was removed or the server ended it. A channel the server ended
// (its token lapsed, its session ended) joins again until it is removed.
//
// Every join presents a fresh access token: a session due for refresh is exchanged
// first, and a refused join exchanges it before the next attempt (a few times in a
// row at most). Without a session a channel waits until one is there; a refused
// exchange drops the session, which is the client's sign-out.

#include <QCoroTask>
#include <QHash>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QTimer>

#include <memory>
#include <optional>

#include "app/backend/coroutine_waiter.h"
#include "app/core/json.h"

namespace quorvel {

class BackendClient;
class RealtimeSocket;

struct RealtimeChannelOptions {
    bool isPrivate = true;
    // The server acknowledges each broadcast sent on the channel.
    bool ack = false;
    // The sender receives its own broadcasts.
    bool self = false;
    bool presence = false;
};

enum class RealtimeChannelStatus { subscribed, channelError, timedOut, closed };
enum class RealtimeSendStatus { ok, timedOut, error };

class RealtimeChannel : public QObject {
    Q_OBJECT

public:
    RealtimeChannel(BackendClient& client, QString topic, RealtimeChannelOptions options);
    ~RealtimeChannel() override;

    const QString& topic() const { return topic_; }
    const RealtimeChannelOptions& options() const { return options_; }
    bool isSubscribed() const { return state_ == State::joined; }

    // Starts joining (and rejoining after failures) until the channel is removed.
    // StateError when it was subscribed or removed before.
    void subscribe();
    // Sends a broadcast on the joined channel: `ok` once the server acknowledged it
    // (or once written, without acknowledgement), `timedOut` without an answer in the
    // client's realtime time limit, `error` when refused or not joined.
    QCoro::Task<RealtimeSendStatus> send(QString event, JsonObject payload);
    // Sends through the HTTP endpoint, joined or not. BackendRealtimeError when the
    // service refuses, ConnectionError when unreachable, TimeoutError after
    // `timeoutMs`.
    QCoro::Task<void> httpSend(QString event, JsonObject payload, int timeoutMs);

signals:
    void statusChanged(quorvel::RealtimeChannelStatus status, const QString& detail);
    void broadcastReceived(const QString& event, const quorvel::JsonObject& payload);

private:
    enum class State { created, joining, joined, errored, closed, removed };
    struct PendingAck {
        explicit PendingAck(QObject* context) : waiter(context) {}
        std::optional<bool> ok;
        CoroutineWaiter waiter;
    };

    friend class RealtimeSocket;
    friend class BackendClient;

    // From the socket.
    void connectionOpened();
    void connectionLost();
    void handleMessage(const QString& event, const JsonObject& payload, const QString& ref);
    void sendJoin(bool justRefreshed = false);
    void scheduleRejoin();
    // A session is there (again): a channel waiting for one joins.
    void sessionArrived();
    QCoro::Task<void> refreshThenJoin();
    // `notify`: report `closed` (not while the client itself goes away).
    void markRemoved(bool notify);
    QString fullTopic() const { return QStringLiteral("realtime:") + topic_; }

    QPointer<BackendClient> client_;
    QString topic_;
    RealtimeChannelOptions options_;
    State state_ = State::created;
    QString joinRef_;
    QTimer joinTimer_;
    QTimer rejoinTimer_;
    int rejoinAttempt_ = 0;
    // The token the pending join presented.
    QString joinToken_;
    // A join was refused: the session is exchanged before the next one.
    bool refreshBeforeJoin_ = false;
    // Exchanges for refused joins since the last successful join.
    int refusedRefreshes_ = 0;
    bool awaitingToken_ = false;
    // Nobody is signed in: nothing to join with until a session comes.
    bool waitingForSession_ = false;
    // Sends waiting for the server's acknowledgement, by ref.
    QHash<QString, std::shared_ptr<PendingAck>> pendingAcks_;
};

}  // namespace quorvel
