/*
 * Runs broadcast channels over WebSockets, with an HTTP call that sends into the same channels. A
 * socket enters through accept; its text and binary frames are brought to one message form and
 * dispatched by handleMessage, and a permitted broadcast leaves through fanOut, which
 * httpBroadcast uses too. The list of open connections is the shared state: limits are counted
 * from it, and a timer sweeps it for lapsed sessions. Rights are asked of the database before a
 * channel is stored or a message is delivered. A closed connection leaves the list at once but is
 * freed later, because its own signal may still be running.
 */
#include "realtime_service.h"

#include <QDeadlineTimer>
#include <QJsonArray>
#include <QJsonDocument>
#include <QSet>
#include <QUrlQuery>
#include <algorithm>

namespace standin {

namespace {

constexpr qint64 kMaxMessageBytes = 64 * 1024;
// Joined connections in all, from one peer address and of one account.
constexpr int kMaxConnections = 256;
constexpr int kMaxConnectionsPerPeer = 128;
constexpr int kMaxConnectionsPerAccount = 10;
// Connections that have not joined yet: per peer address, and in all.
constexpr int kMaxWaitingPerPeer = 16;
constexpr int kMaxWaiting = 512;
constexpr int kJoinWithinMilliseconds = 5 * 1000;
constexpr int kMaxChannelsPerConnection = 100;
constexpr int kMaxHttpMessages = 100;
constexpr int kIdleMilliseconds = 90 * 1000;
// How often the channels of ended sessions and expired tokens are looked for.
constexpr int kSessionCheckMilliseconds = 5 * 1000;
// Messages a socket may send at once, and how many more it earns each second (a
// client sends a heartbeat every half minute and a broadcast for each change; the
// HTTP endpoint takes as many in one request).
constexpr double kMessageBurst = 100;
constexpr double kMessagesPerSecond = 10;
constexpr qsizetype kMaxTopicLength = 255;

const QString kTopicPrefix = QStringLiteral("realtime:");

// Takes the topic without its "realtime:" prefix: 1 to 255 characters of printable ASCII, with no
// space.
bool validTopic(const QString& topic) {
    if (topic.isEmpty() || topic.size() > kMaxTopicLength) return false;
    for (QChar c : topic) {
        if (c.unicode() < 0x21 || c.unicode() > 0x7e) return false;
    }
    return true;
}

// Limits the length alone; unlike a topic, an event name may hold spaces and characters beyond
// ASCII.
bool validEvent(const QString& event) { return !event.isEmpty() && event.size() <= kMaxTopicLength; }

Reply broadcastError(int status, const QString& message) {
    QJsonObject body;
    body.insert(QLatin1String("message"), message);
    return Reply::json(status, body);
}

}  // namespace

// The check runs for the whole life of the service; with no channels open it returns before it
// asks the database.
RealtimeService::RealtimeService(Context& context, QObject* parent) : QObject(parent), context_(context) {
    sessionCheck_.setInterval(kSessionCheckMilliseconds);
    connect(&sessionCheck_, &QTimer::timeout, this, &RealtimeService::endLapsedChannels);
    sessionCheck_.start();
}

RealtimeService::~RealtimeService() {
    for (auto& connection : connections_) {
        // Cut the signals first: a socket that reports its disconnection while being deleted would
        // otherwise call closeConnection, which erases from the list this loop is walking.
        connection->socket->disconnect(this);
        delete connection->socket;
    }
    // A queued freeClosed no longer runs once this object is gone, so whatever still waits is
    // freed here.
    freeClosed();
}

// A Connection holds its socket as a plain pointer, so the socket is deleted by hand; clearing the
// list then frees the connections with their timers.
void RealtimeService::freeClosed() {
    for (auto& connection : closed_) delete connection->socket;
    closed_.clear();
}

// Takes over the socket. A refused one is handed to deleteLater; an accepted one belongs to its
// Connection until freeClosed or the destructor deletes it.
void RealtimeService::accept(std::unique_ptr<QWebSocket> owned) {
    QWebSocket* socket = owned.release();
    const QUrl url = socket->requestUrl();
    const QString key = QUrlQuery(url).queryItemValue(QStringLiteral("apikey"), QUrl::FullyDecoded);
    const QString peer = socket->peerAddress().toString();
    // Waiting means open without a channel: 600 connections of which 100 joined leave 500 waiting,
    // still below the limit of 512.
    const int waiting = int(connections_.size()) - joinedConnections();
    if (url.path() != QLatin1String("/realtime/v1/websocket") || !equalSecrets(key.toUtf8(), context_.publishableKey) ||
        waiting >= kMaxWaiting) {
        socket->close(QWebSocketProtocol::CloseCodePolicyViolated);
        socket->deleteLater();
        return;
    }
    // The peer's oldest socket that still joined nothing makes room for this one: a
    // client joins at once, so only idle sockets are ever closed this way.
    Connection* oldest = nullptr;
    // With 16 already waiting from this peer the oldest goes, so the new one brings the count back
    // to 16 and not to 17.
    if (waitingConnectionsFrom(peer, &oldest) >= kMaxWaitingPerPeer && oldest) {
        closeConnection(oldest, QWebSocketProtocol::CloseCodePolicyViolated);
    }
    socket->setMaxAllowedIncomingMessageSize(quint64(kMaxMessageBytes));
    socket->setMaxAllowedIncomingFrameSize(quint64(kMaxMessageBytes));
    auto connection = std::make_unique<Connection>();
    // The handlers below capture this pointer. It stays good when the unique_ptr moves into the
    // list, or later into closed_, because the Connection itself does not move.
    Connection* raw = connection.get();
    raw->socket = socket;
    raw->peer = peer;
    // Any other version, or none, means messages as objects.
    raw->arrays = QUrlQuery(url).queryItemValue(QStringLiteral("vsn")) == QLatin1String("2.0.0");
    raw->budget = kMessageBurst;
    raw->budgetAt = QDeadlineTimer::current().deadline();
    // One timer serves two purposes: it is the deadline for the first join and, once a channel is
    // held, the limit on silence. join and channelsChanged switch its interval.
    raw->idle.setSingleShot(true);
    // Until its first join a socket has only a few seconds.
    raw->idle.setInterval(kJoinWithinMilliseconds);
    // Whether the socket has joined is asked when the timer fires, not now, so a silent member
    // gets a normal close and a socket without a channel a policy violation.
    connect(&raw->idle, &QTimer::timeout, this, [this, raw] {
        closeConnection(raw, raw->joined() ? QWebSocketProtocol::CloseCodeNormal : QWebSocketProtocol::CloseCodePolicyViolated);
    });
    connect(socket, &QWebSocket::textMessageReceived, this, [this, raw](const QString& text) { onMessage(raw, text); });
    connect(socket, &QWebSocket::binaryMessageReceived, this,
            [this, raw](const QByteArray& bytes) { onBinaryMessage(raw, bytes); });
    // Covers a disconnection that comes from the other side; closeConnection cuts this signal
    // before it closes a socket itself.
    connect(socket, &QWebSocket::disconnected, this, [this, raw] { closeConnection(raw); });
    raw->idle.start();
    connections_.push_back(std::move(connection));
}

// Counted afresh from the list on each call, so there is no counter to keep in step when channels
// come and go.
int RealtimeService::joinedConnections() const {
    return int(std::count_if(connections_.begin(), connections_.end(), [](const auto& c) { return c->joined(); }));
}

int RealtimeService::joinedConnectionsFrom(const QString& peer) const {
    return int(std::count_if(connections_.begin(), connections_.end(),
                             [&peer](const auto& c) { return c->joined() && c->peer == peer; }));
}

// Each join brings its own token, so one socket may hold channels of several accounts. It then
// counts once towards the limit of each of them, however many channels the account has there.
bool RealtimeService::holdsAccount(const Connection& connection, const QString& userId) {
    return std::any_of(connection.channels.begin(), connection.channels.end(),
                       [&userId](const Membership& membership) { return membership.identity.userId == userId; });
}

int RealtimeService::connectionsOfAccount(const QString& userId) const {
    return int(std::count_if(connections_.begin(), connections_.end(),
                             [&userId](const auto& c) { return holdsAccount(*c, userId); }));
}

// Sets `oldest` to null when the peer has no waiting connection; otherwise the first match is the
// one accepted earliest.
int RealtimeService::waitingConnectionsFrom(const QString& peer, Connection** oldest) const {
    int count = 0;
    *oldest = nullptr;
    // Connections are kept in the order they came.
    for (const auto& connection : connections_) {
        if (connection->joined() || connection->peer != peer) continue;
        if (!*oldest) *oldest = connection.get();
        ++count;
    }
    return count;
}

// Does nothing for a connection that has already left the list, so a second call does no harm. It
// erases from connections_, so it must not be called from inside a loop over that list. The
// pointer stays valid until the event loop runs freeClosed, but callers should return at once.
void RealtimeService::closeConnection(Connection* connection, QWebSocketProtocol::CloseCode code) {
    for (auto it = connections_.begin(); it != connections_.end(); ++it) {
        if (it->get() != connection) continue;
        std::unique_ptr<Connection> owned = std::move(*it);
        connections_.erase(it);
        owned->idle.stop();
        // Comes before the close, so that neither the resulting disconnected signal nor a late
        // message leads back here with a connection that has been removed.
        owned->socket->disconnect(this);
        if (owned->socket->state() == QAbstractSocket::ConnectedState) owned->socket->close(code);
        // This may run inside a signal of the connection's own timer or socket: it is
        // freed from the event loop, or with the service when the loop has ended.
        closed_.push_back(std::move(owned));
        // Just the first entry queues the call: three connections closed in one turn of the event
        // loop are freed together by a single run.
        if (closed_.size() == 1) QMetaObject::invokeMethod(this, &RealtimeService::freeClosed, Qt::QueuedConnection);
        return;
    }
}

// Leaves the join deadline alone: callers follow up with channelsChanged, once, after the last
// channel they end.
void RealtimeService::endChannel(Connection* connection, const QString& topic) {
    const auto member = connection->channels.find(topic);
    if (member == connection->channels.end()) return;
    // Copied because erasing the membership invalidates the iterator, while the close message
    // still has to carry the reference of the join.
    const QString joinRef = member->joinRef;
    connection->channels.erase(member);
    send(connection, kTopicPrefix + topic, QStringLiteral("phx_close"), {}, QJsonValue(), joinRef);
}

void RealtimeService::channelsChanged(Connection* connection) {
    if (connection->joined()) return;
    // The interval has to be set back, since join raised it to 90 seconds.
    connection->idle.setInterval(kJoinWithinMilliseconds);
    connection->idle.start();
}

// Works in two passes so that one query answers for all channels: first it gathers the session
// ids, then it compares each membership with the answer.
void RealtimeService::endLapsedChannels() {
    QJsonArray sessions;
    for (const auto& connection : connections_) {
        for (const Membership& membership : std::as_const(connection->channels)) {
            // Not made unique: a session with three channels is listed three times.
            sessions.append(membership.identity.sessionId);
        }
    }
    if (sessions.isEmpty()) return;
    QSet<QString> active;  // "session/user" of the sessions that still stand
    try {
        active = context_.activeSessions(sessions);
    } catch (const PgError& failure) {
        qWarning("realtime: %s", failure.what());
        // After a failed query nothing is ended; the channels stay as they are until the next
        // check five seconds later.
        context_.database.ensureConnected();
        return;
    }
    const qint64 now = nowSeconds();
    for (const auto& connection : connections_) {
        // Topics are collected first, because endChannel erases from the very hash being iterated.
        QStringList lapsed;
        for (auto it = connection->channels.cbegin(); it != connection->channels.cend(); ++it) {
            const RequestIdentity& identity = it->identity;
            // A token counts as expired in the second it names, not one later. The session must
            // also belong to the user of the membership, hence the joined key.
            if (identity.expiresAt <= now || !active.contains(identity.sessionId + QLatin1Char('/') + identity.userId)) {
                lapsed.append(it.key());
            }
        }
        for (const QString& topic : std::as_const(lapsed)) endChannel(connection.get(), topic);
        // Skipped when nothing lapsed, so that the sweep does not restart the deadline of a socket
        // that is still waiting to join.
        if (!lapsed.isEmpty()) channelsChanged(connection.get());
    }
}

// The budget refills by the time passed since the last call, up to 100. From 0, a pause of 250 ms
// earns 2.5: two messages pass, leaving 0.5, and a third in the same millisecond is refused.
bool RealtimeService::spend(Connection* connection) {
    const qint64 now = QDeadlineTimer::current().deadline();
    connection->budget = std::min(kMessageBurst, connection->budget + double(now - connection->budgetAt) *
                                                                          kMessagesPerSecond / 1000.0);
    // Moved on even when the message is refused, or the same stretch of time would be credited
    // twice. Fractions stay in the budget, so frequent calls lose nothing.
    connection->budgetAt = now;
    if (connection->budget < 1) return false;
    connection->budget -= 1;
    return true;
}

// Writes the form this client speaks, so callers need not know the protocol version. An empty
// QJsonValue goes out as null, which is how messages that answer no request carry their `ref`.
void RealtimeService::send(Connection* connection, const QString& topic, const QString& event, const QJsonObject& payload,
                           const QJsonValue& ref, const QJsonValue& joinRef) {
    QJsonDocument document;
    if (connection->arrays) {
        document = QJsonDocument(QJsonArray{joinRef, ref, topic, event, payload});
    } else {
        QJsonObject message;
        message.insert(QLatin1String("topic"), topic);
        message.insert(QLatin1String("event"), event);
        message.insert(QLatin1String("payload"), payload);
        message.insert(QLatin1String("ref"), ref);
        message.insert(QLatin1String("join_ref"), joinRef);
        document = QJsonDocument(message);
    }
    connection->socket->sendTextMessage(QString::fromUtf8(document.toJson(QJsonDocument::Compact)));
}

void RealtimeService::reply(Connection* connection, const QString& topic, bool ok, const QJsonObject& response,
                            const QJsonValue& ref, const QJsonValue& joinRef) {
    QJsonObject payload;
    payload.insert(QLatin1String("status"), ok ? QLatin1String("ok") : QLatin1String("error"));
    payload.insert(QLatin1String("response"), response);
    send(connection, topic, QStringLiteral("phx_reply"), payload, ref, joinRef);
}

void RealtimeService::onMessage(Connection* connection, const QString& text) {
    // Charged before parsing, so a malformed frame costs as much as a good one.
    if (!spend(connection)) {
        closeConnection(connection, QWebSocketProtocol::CloseCodePolicyViolated);
        return;
    }
    // Heartbeats keep a joined socket open; a socket without channels keeps its
    // deadline to join whatever it sends.
    if (connection->joined()) connection->idle.start();
    QJsonParseError error;
    const QJsonDocument document = QJsonDocument::fromJson(text.toUtf8(), &error);
    if (error.error != QJsonParseError::NoError) {
        closeConnection(connection);
        return;
    }
    if (connection->arrays) {
        const QJsonArray fields = document.array();
        if (!document.isArray() || fields.size() != 5) {
            closeConnection(connection);
            return;
        }
        // The five fields are given names here so that handleMessage deals with one form; send
        // turns answers back into arrays.
        QJsonObject message;
        message.insert(QLatin1String("join_ref"), fields[0]);
        message.insert(QLatin1String("ref"), fields[1]);
        message.insert(QLatin1String("topic"), fields[2]);
        message.insert(QLatin1String("event"), fields[3]);
        message.insert(QLatin1String("payload"), fields[4]);
        handleMessage(connection, message);
    } else if (document.isObject()) {
        handleMessage(connection, document.object());
    } else {
        closeConnection(connection);
    }
}

// Unpacks a binary broadcast and rebuilds the message a text frame would have carried, so both
// kinds pass through the same checks. With the lengths 1, 1, 10, 4 and 0 the texts take bytes 7 to
// 22 and the payload starts at byte 23.
void RealtimeService::onBinaryMessage(Connection* connection, const QByteArray& bytes) {
    if (!spend(connection)) {
        closeConnection(connection, QWebSocketProtocol::CloseCodePolicyViolated);
        return;
    }
    if (connection->joined()) connection->idle.start();
    constexpr int kUserBroadcastPush = 3;
    constexpr int kJsonEncoding = 1;
    constexpr qsizetype kHeader = 7;
    // Only a client's broadcast comes as bytes, and only in protocol 2.0.0.
    if (!connection->arrays || bytes.size() < kHeader || quint8(bytes[0]) != kUserBroadcastPush) {
        closeConnection(connection);
        return;
    }
    qsizetype lengths[5];
    qsizetype total = kHeader;
    for (int i = 0; i < 5; ++i) {
        // Read as unsigned: where char is signed, a length of 200 would otherwise become -56 and
        // pull the offsets backwards.
        lengths[i] = quint8(bytes[1 + i]);
        total += lengths[i];
    }
    // A total equal to the size passes. The payload is then empty, fails to parse, and gets an
    // error reply below instead of a close.
    if (total > bytes.size()) {
        closeConnection(connection);
        return;
    }
    QString texts[5];
    qsizetype at = kHeader;
    // The fifth text, the metadata, is read to move the offset past it and is not passed on.
    for (int i = 0; i < 5; ++i) {
        texts[i] = QString::fromUtf8(bytes.mid(at, lengths[i]));
        at += lengths[i];
    }
    // A length of zero stands for an absent reference, echoed as null and not as an empty string.
    const QJsonValue joinRef = lengths[0] ? QJsonValue(texts[0]) : QJsonValue();
    const QJsonValue ref = lengths[1] ? QJsonValue(texts[1]) : QJsonValue();
    QJsonParseError error;
    const QJsonDocument inner = QJsonDocument::fromJson(bytes.mid(at), &error);
    if (quint8(bytes[6]) != kJsonEncoding || error.error != QJsonParseError::NoError || !inner.isObject()) {
        // Binary payloads are not offered: every message passes the row rules as JSON.
        QJsonObject response;
        response.insert(QLatin1String("reason"), QLatin1String("invalid broadcast"));
        reply(connection, texts[2], false, response, ref, joinRef);
        return;
    }
    // Two payloads are nested: the outer one describes the broadcast, the inner one is the
    // client's own object. broadcastFrom expects exactly this shape.
    QJsonObject payload;
    payload.insert(QLatin1String("type"), QLatin1String("broadcast"));
    payload.insert(QLatin1String("event"), texts[3]);
    payload.insert(QLatin1String("payload"), inner.object());
    QJsonObject message;
    message.insert(QLatin1String("join_ref"), joinRef);
    message.insert(QLatin1String("ref"), ref);
    message.insert(QLatin1String("topic"), texts[2]);
    message.insert(QLatin1String("event"), QLatin1String("broadcast"));
    message.insert(QLatin1String("payload"), payload);
    handleMessage(connection, message);
}

void RealtimeService::handleMessage(Connection* connection, const QJsonObject& message) {
    // Missing fields and fields of the wrong type turn into empty strings or objects here, and the
    // checks further on refuse those that matter.
    const QString fullTopic = message.value(QLatin1String("topic")).toString();
    const QString event = message.value(QLatin1String("event")).toString();
    const QJsonObject payload = message.value(QLatin1String("payload")).toObject();
    const QJsonValue ref = message.value(QLatin1String("ref"));
    const QJsonValue joinRef = message.value(QLatin1String("join_ref"));
    // This topic belongs to the socket and not to a channel; events on it other than a heartbeat
    // get no answer.
    if (fullTopic == QLatin1String("phoenix")) {
        if (event == QLatin1String("heartbeat")) reply(connection, fullTopic, true, {}, ref, joinRef);
        return;
    }
    if (!fullTopic.startsWith(kTopicPrefix) || !validTopic(fullTopic.mid(kTopicPrefix.size()))) {
        QJsonObject response;
        response.insert(QLatin1String("reason"), QLatin1String("invalid topic"));
        reply(connection, fullTopic, false, response, ref, joinRef);
        return;
    }
    const QString topic = fullTopic.mid(kTopicPrefix.size());
    // Database errors that the handlers let through end here: the client gets an error reply and
    // its socket stays open. Events without a branch below are ignored.
    try {
        if (event == QLatin1String("phx_join")) {
            join(connection, topic, payload, ref, joinRef);
        } else if (event == QLatin1String("broadcast")) {
            broadcastFrom(connection, topic, payload, ref);
        } else if (event == QLatin1String("access_token")) {
            updateToken(connection, topic, payload, ref);
        } else if (event == QLatin1String("phx_leave")) {
            // Leaving a topic that is not held removes nothing and is still answered with ok.
            connection->channels.remove(topic);
            reply(connection, fullTopic, true, {}, ref, joinRef);
            channelsChanged(connection);
        }
    } catch (const PgError& failure) {
        qWarning("realtime: %s", failure.what());
        context_.database.ensureConnected();
        QJsonObject response;
        response.insert(QLatin1String("reason"), QLatin1String("server error"));
        reply(connection, fullTopic, false, response, ref, joinRef);
    }
}

// The checks that need no query come first, then the token, the row rules and the connection
// limits. The membership is stored after all of them, so a refusal or a database error leaves the
// channels as they were.
void RealtimeService::join(Connection* connection, const QString& topic, const QJsonObject& payload,
                           const QJsonValue& ref, const QJsonValue& joinRef) {
    const QString fullTopic = kTopicPrefix + topic;
    auto refuse = [&](const char* reason) {
        QJsonObject response;
        response.insert(QLatin1String("reason"), QLatin1String(reason));
        reply(connection, fullTopic, false, response, ref, joinRef);
    };
    const QJsonObject config = payload.value(QLatin1String("config")).toObject();
    // Only private channels are offered: every topic is someone's.
    if (!config.value(QLatin1String("private")).toBool()) return refuse("only private channels are offered");
    // Joining a held topic again is let through at the limit, since it replaces an entry and adds
    // none.
    if (!connection->channels.contains(topic) && connection->channels.size() >= kMaxChannelsPerConnection) {
        return refuse("too many channels");
    }
    TokenState state = TokenState::none;
    const QByteArray token = payload.value(QLatin1String("access_token")).toString().toUtf8();
    auto identity = context_.identityOfToken(token, &state);
    if (!identity) return refuse(state == TokenState::revoked ? "session not found" : "invalid access token");
    if (!mayJoin(*identity, topic)) return refuse("Unauthorized: you do not have permissions to read from this topic");
    // Taken before the membership is stored: afterwards the connection would count as joined and
    // this first join could no longer be told apart.
    const bool joined = connection->joined();
    // The overall and per-peer limits apply to a connection's first channel; with 255 joined
    // connections it gets in, with 256 it does not. A connection that already counts may add
    // channels freely here.
    const bool full = !joined && (joinedConnections() >= kMaxConnections ||
                                  joinedConnectionsFrom(connection->peer) >= kMaxConnectionsPerPeer);
    // The account limit is also tested on a joined socket when it brings an account it does not
    // hold yet.
    if (full || (!holdsAccount(*connection, identity->userId) &&
                 connectionsOfAccount(identity->userId) >= kMaxConnectionsPerAccount)) {
        refuse("too many connections");
        // The refusal is sent before the close so that the client learns the reason. A joined
        // socket loses just this request and keeps its other channels.
        if (!joined) closeConnection(connection, QWebSocketProtocol::CloseCodePolicyViolated);
        return;
    }
    if (!joined) {
        // The first channel turns the five-second deadline into the 90-second limit on silence,
        // which each further message restarts.
        connection->idle.setInterval(kIdleMilliseconds);
        connection->idle.start();
    }
    const QJsonObject broadcast = config.value(QLatin1String("broadcast")).toObject();
    Membership membership;
    // Kept for the life of the membership and sent with each message on the channel. A client that
    // gives no join_ref as a string is known by the `ref` of its join instead.
    membership.joinRef = joinRef.isString() ? joinRef.toString() : ref.toString();
    // Moves the identity away, so the account checks that read it have to stay above.
    membership.identity = std::move(*identity);
    membership.self = broadcast.value(QLatin1String("self")).toBool();
    membership.ack = broadcast.value(QLatin1String("ack")).toBool();
    // For a topic already held this replaces the token, the flags and the join reference together.
    connection->channels.insert(topic, std::move(membership));
    reply(connection, fullTopic, true, {}, ref, joinRef);
}

void RealtimeService::broadcastFrom(Connection* connection, const QString& topic, const QJsonObject& payload,
                                    const QJsonValue& ref) {
    const QString fullTopic = kTopicPrefix + topic;
    const auto member = connection->channels.find(topic);
    const QString event = payload.value(QLatin1String("event")).toString();
    const QJsonObject inner = payload.value(QLatin1String("payload")).toObject();
    // A refusal is sent whether or not the channel asked for acknowledgements; `ack` governs just
    // the positive reply.
    auto refuse = [&](const char* reason) {
        QJsonObject response;
        response.insert(QLatin1String("reason"), QLatin1String(reason));
        reply(connection, fullTopic, false, response, ref, member == connection->channels.end() ? QJsonValue() : QJsonValue(member->joinRef));
    };
    if (member == connection->channels.end()) return refuse("not joined");
    if (payload.value(QLatin1String("type")).toString() != QLatin1String("broadcast") || !validEvent(event)) {
        return refuse("invalid broadcast");
    }
    const Membership& sender = *member;
    // Rights are asked again for each message, not remembered from the join. The expiry costs no
    // query and so comes first; the trial insert comes last.
    if (sender.identity.expiresAt <= nowSeconds() ||
        !context_.sessionActive(sender.identity.userId, sender.identity.sessionId) ||
        !maySend(sender.identity, topic, event, inner)) {
        return refuse("Unauthorized: you do not have permissions to write to this topic");
    }
    // Copied because fanOut may end the sender's own channel, when it listens to itself and its
    // session has lapsed. `member` and `sender` would then refer to an erased entry.
    const QString joinRef = sender.joinRef;
    const bool ack = sender.ack;
    fanOut(topic, event, inner, connection);
    // Sent after the fan-out, so a sender that listens to itself gets its broadcast first and the
    // acknowledgement second.
    if (ack) reply(connection, fullTopic, true, {}, ref, joinRef);
}

void RealtimeService::updateToken(Connection* connection, const QString& topic, const QJsonObject& payload,
                                  const QJsonValue& ref) {
    const auto member = connection->channels.find(topic);
    // A token for a topic that is not held is dropped without an answer.
    if (member == connection->channels.end()) return;
    TokenState state = TokenState::none;
    const QByteArray token = payload.value(QLatin1String("access_token")).toString().toUtf8();
    auto identity = context_.identityOfToken(token, &state);
    const QString joinRef = member->joinRef;
    // The user has to stay the same, but the session may differ. Other channels on the socket keep
    // the tokens they have.
    if (!identity || identity->userId != member->identity.userId) {
        // A channel may not change hands; one whose token fails ends.
        endChannel(connection, topic);
        channelsChanged(connection);
        return;
    }
    member->identity = std::move(*identity);
    reply(connection, kTopicPrefix + topic, true, {}, ref, joinRef);
}

// Does not ask whether the sender may write: callers must have checked maySend first. A null
// `sender` matches no connection, so a broadcast over HTTP reaches members whatever their `self`
// flag says.
void RealtimeService::fanOut(const QString& topic, const QString& event, const QJsonObject& payload,
                             const Connection* sender) {
    QJsonObject message;
    message.insert(QLatin1String("type"), QLatin1String("broadcast"));
    message.insert(QLatin1String("event"), event);
    message.insert(QLatin1String("payload"), payload);
    const qint64 now = nowSeconds();
    for (auto& connection : connections_) {
        const auto member = connection->channels.find(topic);
        if (member == connection->channels.end()) continue;
        if (connection.get() == sender && !member->self) continue;
        // A listener whose session ended or whose token expired gets nothing more.
        if (member->identity.expiresAt <= now ||
            !context_.sessionActive(member->identity.userId, member->identity.sessionId)) {
            // Both calls work on this connection's own channels and timer and leave the list being
            // walked as it is.
            endChannel(connection.get(), topic);
            channelsChanged(connection.get());
            continue;
        }
        send(connection.get(), kTopicPrefix + topic, QStringLiteral("broadcast"), message, QJsonValue(), member->joinRef);
    }
}

// Tells whether the user can read on a topic by placing a row there and looking for it through the
// user's eyes. The order matters: the row is inserted under the service role, and only then does
// the transaction act as the user.
bool RealtimeService::mayJoin(const RequestIdentity& identity, const QString& topic) {
    Database& database = context_.database;
    Database::Transaction transaction(database);
    // A local role lasts until the transaction ends, so it does not stick to the shared database
    // connection.
    database.exec("set local role quorvel_realtime");
    const QByteArray probe =
        database
            .exec("insert into realtime.messages (topic, extension, event, private) values ($1, 'broadcast', "
                  "'phx_join', true) returning id::text",
                  {topic.toUtf8()})
            .value(0, 0);
    database.actAs(identity);
    // Makes the topic available to the row rules as a setting, again for this transaction alone.
    database.exec("select set_config('realtime.topic', $1, true)", {topic.toUtf8()});
    // Looked up by the id of the probe, so other rows on the topic cannot change the answer: one
    // row means the rules show it, none means they hide it.
    return database.exec("select 1 from realtime.messages where id = $1::bigint", {probe}).rows() == 1;
    // The transaction rolls back: the probe never stays.
}

// The reverse of mayJoin: here the insert itself runs as the user, and its success is the answer.
// There is no `returning`, because PostgreSQL would then ask for the right to read the row as
// well.
bool RealtimeService::maySend(const RequestIdentity& identity, const QString& topic, const QString& event,
                              const QJsonObject& payload) {
    Database& database = context_.database;
    Database::Transaction transaction(database);
    database.actAs(identity);
    database.exec("select set_config('realtime.topic', $1, true)", {topic.toUtf8()});
    try {
        database.exec("insert into realtime.messages (topic, extension, event, payload, private) "
                      "values ($1, 'broadcast', $2, $3::jsonb, true)",
                      {topic.toUtf8(), event.toUtf8(), QJsonDocument(payload).toJson(QJsonDocument::Compact)});
    } catch (const PgError& error) {
        // The SQLSTATE for insufficient privilege, which a row rule that rejects the insert also
        // raises. Other errors are passed on, so a database fault is not mistaken for a refusal.
        if (error.sqlState() == "42501") return false;
        throw;
    }
    return true;
}

// Goes over the messages three times: form, rights, delivery. If the last of 100 messages is
// malformed or forbidden, none of the 99 before it has gone out.
Reply RealtimeService::httpBroadcast(Request& request) {
    const TokenState state = context_.identify(request);
    if (state != TokenState::valid) return broadcastError(401, QStringLiteral("A signed-in user is required."));
    const QJsonObject body = parseObjectBody(request, broadcastError(400, QStringLiteral("The body is not a JSON object.")));
    // A missing or mistyped list becomes an empty one and is refused by the count below.
    const QJsonArray messages = body.value(QLatin1String("messages")).toArray();
    if (messages.isEmpty() || messages.size() > kMaxHttpMessages) {
        return broadcastError(400, QStringLiteral("Between 1 and 100 messages are required."));
    }
    for (const QJsonValue& value : messages) {
        const QJsonObject message = value.toObject();
        // An entry that is not an object turns into an empty one and fails on its topic. A payload
        // may be left out, but one of another type is refused, because toObject would silently
        // replace it with an empty object.
        if (!validTopic(message.value(QLatin1String("topic")).toString()) ||
            !validEvent(message.value(QLatin1String("event")).toString()) ||
            !message.value(QLatin1String("private")).toBool() ||
            (message.contains(QLatin1String("payload")) && !message.value(QLatin1String("payload")).isObject())) {
            return broadcastError(400, QStringLiteral("Each message needs a topic, an event, an object payload and private true."));
        }
    }
    try {
        for (const QJsonValue& value : messages) {
            const QJsonObject message = value.toObject();
            // Each call opens its own transaction, so the messages are judged one by one and do
            // not see each other's rows.
            if (!maySend(request.identity, message.value(QLatin1String("topic")).toString(),
                         message.value(QLatin1String("event")).toString(),
                         message.value(QLatin1String("payload")).toObject())) {
                return broadcastError(403, QStringLiteral("Unauthorized: you do not have permissions to write to this topic"));
            }
        }
    } catch (const PgError& error) {
        return broadcastError(500, error.message());
    }
    for (const QJsonValue& value : messages) {
        const QJsonObject message = value.toObject();
        // There is no sending connection to leave out here. The 202 that follows does not tell
        // whether anyone was listening.
        fanOut(message.value(QLatin1String("topic")).toString(), message.value(QLatin1String("event")).toString(),
               message.value(QLatin1String("payload")).toObject(), nullptr);
    }
    return Reply::empty(202);
}

}  // namespace standin
