/*
 * Keeps one WebSocket open for the channels of a backend client and passes JSON messages both
 * ways. Attaching a channel opens the connection or joins the channel on the open one; a lost
 * connection is reported to the channels and opened again after a growing delay. Incoming text is
 * parsed and handed to the channels whose topic matches, while heartbeat replies are consumed
 * here. Alongside, a single-shot timer follows the session's expiry and starts a refresh, and the
 * client's auth events then send the new token to joined channels and let waiting ones join.
 */
#include "app/backend/realtime_socket.h"

#include <QDateTime>
#include <QUrlQuery>
#include <algorithm>

#include "app/backend/backend_client.h"
#include "app/backend/backend_errors.h"
#include "app/backend/backend_realtime.h"

namespace quorvel {

namespace {
// Messages from the server above this size end the connection.
constexpr qint64 kMaxMessageBytes = 1024 * 1024;
constexpr int kReconnectDelaysMs[] = {1000, 2000, 5000, 10000};
// The longest the socket waits before it looks at the session's expiry again (a
// timer stands still while the machine sleeps; the wall clock does not).
constexpr int kTokenCheckMs = 10000;
// After a refresh that could not reach the service.
constexpr int kTokenRetryDelaysMs[] = {2000, 5000, 10000};
// The least time between two refreshes, should the clocks disagree so much that a
// new session looks due at once.
constexpr int kTokenLeastIntervalMs = 5000;
}  // namespace

RealtimeSocket::RealtimeSocket(BackendClient& client)
    : QObject(&client), client_(client), socket_(QString(), QWebSocketProtocol::VersionLatest, this) {
    socket_.setMaxAllowedIncomingMessageSize(quint64(kMaxMessageBytes));
    socket_.setMaxAllowedIncomingFrameSize(quint64(kMaxMessageBytes));
    connect(&socket_, &QWebSocket::connected, this, &RealtimeSocket::onConnected);
    connect(&socket_, &QWebSocket::disconnected, this, &RealtimeSocket::onDisconnected);
    connect(&socket_, &QWebSocket::textMessageReceived, this, &RealtimeSocket::onMessage);
    heartbeatTimer_.setInterval(client.options().heartbeatIntervalMs);
    connect(&heartbeatTimer_, &QTimer::timeout, this, &RealtimeSocket::heartbeat);
    reconnectTimer_.setSingleShot(true);
    connect(&reconnectTimer_, &QTimer::timeout, this, &RealtimeSocket::open);
    tokenTimer_.setSingleShot(true);
    connect(&tokenTimer_, &QTimer::timeout, this, &RealtimeSocket::refreshTokenIfDue);
    // Any auth event arms the timer anew, so a sign-out, which leaves no session, stops it. Joined
    // channels get the new token before waiting ones join.
    connect(&client, &BackendClient::authStateChanged, this, [this](BackendAuthEvent event) {
        if (event == BackendAuthEvent::tokenRefreshed || event == BackendAuthEvent::signedIn ||
            event == BackendAuthEvent::passwordRecovery) {
            sendTokenToChannels();
            joinWaitingChannels();
        }
        armTokenRefresh();
    });
}

RealtimeSocket::~RealtimeSocket() {
    // The signals are cut first: the abort would otherwise call onDisconnected, which reaches into
    // channels and may start the reconnect timer while this object is being destroyed.
    socket_.disconnect(this);
    socket_.abort();
}

void RealtimeSocket::attach(RealtimeChannel& channel) {
    channels_.emplace_back(&channel);
    wanted_ = true;
    armTokenRefresh();
    // While a connection is being made or a reconnect is pending, nothing is done here:
    // onConnected reaches the new channel, as it is already in the list.
    if (isOpen()) {
        channel.connectionOpened();
    } else if (socket_.state() == QAbstractSocket::UnconnectedState && !reconnectTimer_.isActive()) {
        open();
    }
}

void RealtimeSocket::leave(RealtimeChannel& channel) {
    if (isOpen() && channel.isSubscribed()) push(channel.fullTopic(), QStringLiteral("phx_leave"), {}, channel.joinRef_);
    // Entries whose channel was destroyed without leaving are dropped in the same pass. The
    // connection itself stays open, even after the last channel left.
    std::erase_if(channels_, [&channel](const QPointer<RealtimeChannel>& held) { return !held || held == &channel; });
    if (!hasChannels()) tokenTimer_.stop();
}

bool RealtimeSocket::hasChannels() const {
    for (const auto& channel : channels_) {
        if (channel) return true;
    }
    return false;
}

void RealtimeSocket::disconnectSocket() {
    // Cleared before closing, so that the onDisconnected which follows schedules no reconnect. The
    // next attach sets it again.
    wanted_ = false;
    reconnectTimer_.stop();
    heartbeatTimer_.stop();
    tokenTimer_.stop();
    if (socket_.state() != QAbstractSocket::UnconnectedState) socket_.close();
}

void RealtimeSocket::open() {
    if (!wanted_ || socket_.state() != QAbstractSocket::UnconnectedState) return;
    QUrl url = client_.endpoint(QStringLiteral("realtime/v1/websocket"));
    url.setScheme(url.scheme() == QLatin1String("https") ? QStringLiteral("wss") : QStringLiteral("ws"));
    QUrlQuery query;
    // Encoded beforehand because QUrlQuery leaves a plus sign as it is, and a server may read that
    // as a space.
    query.addQueryItem(QStringLiteral("apikey"), QString::fromLatin1(QUrl::toPercentEncoding(client_.options().publishableKey)));
    query.addQueryItem(QStringLiteral("vsn"), QStringLiteral("1.0.0"));
    url.setQuery(query);
    socket_.open(url);
}

void RealtimeSocket::onConnected() {
    // A connection that succeeded starts the delays over: the next loss waits 1 s again.
    reconnectAttempt_ = 0;
    pendingHeartbeat_.clear();
    heartbeatTimer_.start();
    // A copy is walked because a channel may attach or leave from within the call, which would
    // invalidate iterators into channels_. The QPointers in the copy still turn null when a
    // channel is destroyed meanwhile.
    const auto channels = channels_;
    for (const auto& channel : channels) {
        if (channel) channel->connectionOpened();
    }
}

void RealtimeSocket::onDisconnected() {
    heartbeatTimer_.stop();
    pendingHeartbeat_.clear();
    const auto channels = channels_;
    for (const auto& channel : channels) {
        if (channel) channel->connectionLost();
    }
    scheduleReconnect();
}

void RealtimeSocket::scheduleReconnect() {
    if (!wanted_ || !hasChannels() || reconnectTimer_.isActive()) return;
    // The last delay repeats once the list is used up: attempts 0 to 3 wait 1, 2, 5 and 10 s, and
    // attempt 7 is cut to index 3, again 10 s.
    const int index = std::min<int>(reconnectAttempt_, int(std::size(kReconnectDelaysMs)) - 1);
    ++reconnectAttempt_;
    reconnectTimer_.start(kReconnectDelaysMs[index]);
}

QString RealtimeSocket::push(const QString& topic, const QString& event, const JsonObject& payload,
                             const QString& joinRef) {
    if (!isOpen()) return {};
    // Counts up across reconnects and starts at 1, so a ref is not reused within this object's
    // life, and an empty string can stand for "not sent".
    const QString ref = QString::number(++nextRef_);
    JsonObject message;
    message.append(QStringLiteral("topic"), topic);
    message.append(QStringLiteral("event"), event);
    message.append(QStringLiteral("payload"), payload);
    message.append(QStringLiteral("ref"), ref);
    message.append(QStringLiteral("join_ref"), joinRef.isEmpty() ? JsonValue() : JsonValue(joinRef));
    socket_.sendTextMessage(QString::fromUtf8(writeJson(message)));
    return ref;
}

void RealtimeSocket::heartbeat() {
    // The last heartbeat got no answer: the connection is dead without knowing it.
    if (!pendingHeartbeat_.isEmpty()) {
        socket_.abort();
        return;
    }
    // When the connection is not open, push returns an empty ref, so the next tick does not take
    // an unsent heartbeat for an unanswered one. A sent one has a full interval to be answered.
    pendingHeartbeat_ = push(QStringLiteral("phoenix"), QStringLiteral("heartbeat"), {}, {});
}

void RealtimeSocket::sendTokenToChannels() {
    const auto& session = client_.currentSession();
    if (!session || !isOpen()) return;
    JsonObject payload;
    payload.append(QStringLiteral("access_token"), session->accessToken);
    for (const auto& channel : channels_) {
        if (channel && channel->isSubscribed()) {
            push(channel->fullTopic(), QStringLiteral("access_token"), payload, channel->joinRef_);
        }
    }
}

void RealtimeSocket::joinWaitingChannels() {
    if (!isOpen()) return;
    const auto channels = channels_;
    for (const auto& channel : channels) {
        if (channel) channel->sessionArrived();
    }
}

void RealtimeSocket::armTokenRefresh(int leastDelayMs) {
    const auto& session = client_.currentSession();
    if (!session || !hasChannels()) {
        tokenTimer_.stop();
        return;
    }
    if (refreshingToken_) return;  // the refresh in flight arms it again
    const qint64 untilDue = client_.refreshDueAt(*session) - QDateTime::currentSecsSinceEpoch();
    // A session due in 3 s gives 3000 ms, one due in an hour is cut to 10000, and an overdue one
    // gives 0. The least delay is applied afterwards, so an overdue session after a refresh still
    // waits 5000 ms.
    const int delayMs = int(std::clamp<qint64>(untilDue * 1000, 0, kTokenCheckMs));
    tokenTimer_.start(std::max(delayMs, leastDelayMs));
}

void RealtimeSocket::refreshTokenIfDue() {
    const auto& session = client_.currentSession();
    if (!session || !hasChannels() || refreshingToken_) return;
    // The timer often fires merely because the 10 s check is up; then it is armed again without a
    // refresh.
    if (!client_.refreshDue(*session)) {
        armTokenRefresh();
        return;
    }
    // The coroutine is already running when the call returns, and QCoro lets it finish after its
    // task object is gone. Its failures are handled inside refreshSessionReached.
    auto refreshing = refreshToken();
    Q_UNUSED(refreshing);
}

QCoro::Task<bool> refreshSessionReached(BackendClient& client) {
    try {
        auto refreshing = client.refreshSession();
        co_await refreshing;
    } catch (const BackendAuthRetryableError&) {
        co_return false;
    } catch (const BackendAuthError&) {
        // Refused: nothing is tried again for the old session.
    } catch (const std::exception&) {
        // The new session could not be kept (its store failed), or the client goes
        // away: looked at again later.
        co_return false;
    }
    co_return true;
}

QCoro::Task<void> RealtimeSocket::refreshToken() {
    // The socket may be destroyed during the wait, so no member is touched afterwards until this
    // pointer has been checked.
    QPointer<RealtimeSocket> self(this);
    refreshingToken_ = true;
    auto refreshing = refreshSessionReached(client_);
    const bool reached = co_await refreshing;
    if (!self) co_return;
    refreshingToken_ = false;
    if (!reached) {
        // Failures in a row wait 2, 5 and then 10 s each; an answer from the service, even a
        // refusal, resets the count.
        const int index = std::min<int>(tokenRetry_, int(std::size(kTokenRetryDelaysMs)) - 1);
        ++tokenRetry_;
        armTokenRefresh(kTokenRetryDelaysMs[index]);
        co_return;
    }
    tokenRetry_ = 0;
    armTokenRefresh(kTokenLeastIntervalMs);
}

void RealtimeSocket::onMessage(const QString& text) {
    JsonObject message;
    try {
        const JsonValue parsed = parseJson(text.toUtf8());
        if (!parsed.isObject()) throw FormatError();
        message = parsed.asObject();
    } catch (const AppError&) {
        // Text that is not a JSON object ends the connection instead of being skipped; the
        // reconnect then joins the channels afresh.
        socket_.abort();
        return;
    }
    // A field that is missing or not a string reads as empty, so a message without a topic is not
    // an error here.
    auto textOf = [&message](const char16_t* key) {
        const JsonValue* value = message.find(key);
        return value && value->isString() ? value->asString() : QString();
    };
    const QString topic = textOf(u"topic");
    const QString event = textOf(u"event");
    const QString ref = textOf(u"ref");
    const JsonValue* payloadValue = message.find(u"payload");
    const JsonObject payload = payloadValue && payloadValue->isObject() ? payloadValue->asObject() : JsonObject();
    if (topic == QLatin1String("phoenix")) {
        // The ref must match, so a late reply to an earlier heartbeat does not count as an answer
        // to the current one.
        if (event == QLatin1String("phx_reply") && ref == pendingHeartbeat_) pendingHeartbeat_.clear();
        return;
    }
    const auto channels = channels_;
    for (const auto& channel : channels) {
        if (channel && channel->fullTopic() == topic) channel->handleMessage(event, payload, ref);
    }
}

}  // namespace quorvel
