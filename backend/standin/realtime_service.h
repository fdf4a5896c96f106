#pragma once
// Realtime broadcast: private channels over one WebSocket per client, and the HTTP
// endpoint that sends without joining.
//
// WebSocket /realtime/v1/websocket?apikey=KEY&vsn=VERSION, text frames of JSON
// objects {"topic": "realtime:TOPIC" | "phoenix", "event", "payload", "ref",
// "join_ref"} (vsn 1.0.0, the default), or with vsn 2.0.0 of JSON arrays
// [join_ref, ref, topic, event, payload] both ways, and a client's broadcast also as
// a binary frame: kind 3, then the byte lengths of join_ref, ref, topic, event and
// metadata, the payload encoding (1: JSON), those five texts and the payload.
// Client events: "phx_join" (payload {"config": {"broadcast": {"ack", "self"},
// "presence": {"enabled"}, "private": true}, "access_token"}), "broadcast" (payload
// {"type": "broadcast", "event", "payload"}), "access_token", "phx_leave",
// "heartbeat" (topic "phoenix"). The server answers "phx_reply" with
// {"status": "ok"|"error", "response"}, delivers "broadcast" and ends a channel with
// "phx_close".
//
// POST /realtime/v1/api/broadcast {"messages": [{"topic", "event", "payload", "private"}]}
//
// Whether a user may join or send on a topic is decided by the row rules of
// `realtime.messages`: a join places a probe row and looks for it as the user, a
// send inserts its message as the user; both are rolled back.
//
// Sockets cost nothing to open, so only joined ones (a valid access token holds a
// channel on them) count against the connection caps: in all, per peer address (on
// loopback every client is the same peer) and per account (a device needs a few).
// A socket that joins nothing within a few seconds is closed, and so is one whose
// channels are all gone (left, or ended with their session or token), whatever it
// sends; each peer address keeps only its newest few such sockets: an older one is
// closed to make room. Every few seconds the channels whose session ended or whose
// token expired are closed. Each socket has a budget of messages that refills over
// time; a socket that sends past it is closed.

#include <QHash>
#include <QJsonObject>
#include <QObject>
#include <QTimer>
#include <QWebSocket>
#include <memory>
#include <vector>

#include "context.h"

namespace standin {

class RealtimeService : public QObject {
    Q_OBJECT

public:
    RealtimeService(Context& context, QObject* parent = nullptr);
    ~RealtimeService() override;

    void accept(std::unique_ptr<QWebSocket> socket);
    Reply httpBroadcast(Request& request);

private:
    struct Membership {
        QString joinRef;
        RequestIdentity identity;
        bool self = false;
        bool ack = false;
    };
    struct Connection {
        QWebSocket* socket = nullptr;
        QString peer;
        bool arrays = false;  // protocol 2.0.0: messages are arrays
        QHash<QString, Membership> channels;  // by topic, without the "realtime:" prefix
        QTimer idle;
        // Messages the socket may still send, and when that was reckoned (ms, monotonic).
        double budget = 0;
        qint64 budgetAt = 0;

        // Holds a channel: counts against the caps, and its messages keep it open.
        bool joined() const { return !channels.isEmpty(); }
    };

    void onMessage(Connection* connection, const QString& text);
    void onBinaryMessage(Connection* connection, const QByteArray& bytes);
    void handleMessage(Connection* connection, const QJsonObject& message);
    void join(Connection* connection, const QString& topic, const QJsonObject& payload, const QJsonValue& ref,
              const QJsonValue& joinRef);
    void broadcastFrom(Connection* connection, const QString& topic, const QJsonObject& payload, const QJsonValue& ref);
    void updateToken(Connection* connection, const QString& topic, const QJsonObject& payload, const QJsonValue& ref);
    void fanOut(const QString& topic, const QString& event, const QJsonObject& payload, const Connection* sender);
    void closeConnection(Connection* connection, QWebSocketProtocol::CloseCode code = QWebSocketProtocol::CloseCodeNormal);
    // Ends one channel of the connection and tells the client so.
    void endChannel(Connection* connection, const QString& topic);
    // After channels went: a socket left without any has the time of a new one to
    // join again.
    void channelsChanged(Connection* connection);
    // Ends the channels whose session ended or whose token expired.
    void endLapsedChannels();
    // Takes one message from the connection's budget; false when it is spent.
    bool spend(Connection* connection);
    // Counts of the connections that joined, in all, from `peer` and for the account
    // `userId`, and the oldest of `peer`'s connections that did not.
    int joinedConnections() const;
    int joinedConnectionsFrom(const QString& peer) const;
    int connectionsOfAccount(const QString& userId) const;
    static bool holdsAccount(const Connection& connection, const QString& userId);
    int waitingConnectionsFrom(const QString& peer, Connection** oldest) const;

    bool mayJoin(const RequestIdentity& identity, const QString& topic);
    bool maySend(const RequestIdentity& identity, const QString& topic, const QString& event, const QJsonObject& payload);

    static void send(Connection* connection, const QString& topic, const QString& event, const QJsonObject& payload,
                     const QJsonValue& ref, const QJsonValue& joinRef);
    static void reply(Connection* connection, const QString& topic, bool ok, const QJsonObject& response,
                      const QJsonValue& ref, const QJsonValue& joinRef);

    void freeClosed();

    Context& context_;
    std::vector<std::unique_ptr<Connection>> connections_;
    // Closed connections, until the event loop frees them.
    std::vector<std::unique_ptr<Connection>> closed_;
    QTimer sessionCheck_;
};

}  // namespace standin
