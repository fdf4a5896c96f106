#include "app/backend/realtime_socket.h"

#include <QUrlQuery>

#include "app/backend/backend_client.h"
#include "app/backend/backend_realtime.h"

namespace quorvel {

namespace {
// Messages from the server above this size end the connection.
constexpr qint64 kMaxMessageBytes = 1024 * 1024;
constexpr int kReconnectDelaysMs[] = {1000, 2000, 5000, 10000};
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
    connect(&client, &BackendClient::authStateChanged, this, [this](BackendAuthEvent event) {
        if (event == BackendAuthEvent::tokenRefreshed || event == BackendAuthEvent::signedIn) sendTokenToChannels();
    });
}

RealtimeSocket::~RealtimeSocket() {
    socket_.disconnect(this);
    socket_.abort();
}

void RealtimeSocket::attach(RealtimeChannel& channel) {
    channels_.emplace_back(&channel);
    wanted_ = true;
    if (isOpen()) {
        channel.connectionOpened();
    } else if (socket_.state() == QAbstractSocket::UnconnectedState && !reconnectTimer_.isActive()) {
        open();
    }
}

void RealtimeSocket::leave(RealtimeChannel& channel) {
    if (isOpen() && channel.isSubscribed()) push(channel.fullTopic(), QStringLiteral("phx_leave"), {}, channel.joinRef_);
    std::erase_if(channels_, [&channel](const QPointer<RealtimeChannel>& held) { return !held || held == &channel; });
}

bool RealtimeSocket::hasChannels() const {
    for (const auto& channel : channels_) {
        if (channel) return true;
    }
    return false;
}

void RealtimeSocket::disconnectSocket() {
    wanted_ = false;
    reconnectTimer_.stop();
    heartbeatTimer_.stop();
    if (socket_.state() != QAbstractSocket::UnconnectedState) socket_.close();
}

void RealtimeSocket::open() {
    if (!wanted_ || socket_.state() != QAbstractSocket::UnconnectedState) return;
    QUrl url = client_.endpoint(QStringLiteral("realtime/v1/websocket"));
    url.setScheme(url.scheme() == QLatin1String("https") ? QStringLiteral("wss") : QStringLiteral("ws"));
    QUrlQuery query;
    query.addQueryItem(QStringLiteral("apikey"), QString::fromLatin1(QUrl::toPercentEncoding(client_.options().publishableKey)));
    query.addQueryItem(QStringLiteral("vsn"), QStringLiteral("1.0.0"));
    url.setQuery(query);
    socket_.open(url);
}

void RealtimeSocket::onConnected() {
    reconnectAttempt_ = 0;
    pendingHeartbeat_.clear();
    heartbeatTimer_.start();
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
    const int index = std::min<int>(reconnectAttempt_, int(std::size(kReconnectDelaysMs)) - 1);
    ++reconnectAttempt_;
    reconnectTimer_.start(kReconnectDelaysMs[index]);
}

QString RealtimeSocket::push(const QString& topic, const QString& event, const JsonObject& payload,
                             const QString& joinRef) {
    if (!isOpen()) return {};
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

void RealtimeSocket::onMessage(const QString& text) {
    JsonObject message;
    try {
        const JsonValue parsed = parseJson(text.toUtf8());
        if (!parsed.isObject()) throw FormatError();
        message = parsed.asObject();
    } catch (const AppError&) {
        socket_.abort();
        return;
    }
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
        if (event == QLatin1String("phx_reply") && ref == pendingHeartbeat_) pendingHeartbeat_.clear();
        return;
    }
    const auto channels = channels_;
    for (const auto& channel : channels) {
        if (channel && channel->fullTopic() == topic) channel->handleMessage(event, payload, ref);
    }
}

}  // namespace quorvel
