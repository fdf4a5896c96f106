#pragma once
// The one WebSocket of a backend client to the realtime service, shared by all of
// its channels (internal to the client).

#include <QHash>
#include <QObject>
#include <QPointer>
#include <QTimer>
#include <QWebSocket>
#include <vector>

#include "app/core/json.h"

namespace quorvel {

class BackendClient;
class RealtimeChannel;

class RealtimeSocket : public QObject {
    Q_OBJECT

public:
    explicit RealtimeSocket(BackendClient& client);
    ~RealtimeSocket() override;

    // Registers the channel and connects when needed; the channel joins once the
    // connection is open (at once when it is).
    void attach(RealtimeChannel& channel);
    void leave(RealtimeChannel& channel);
    bool hasChannels() const;
    bool isOpen() const { return socket_.state() == QAbstractSocket::ConnectedState; }
    void disconnectSocket();

    // Sends one message; returns its ref. Empty when the connection is not open.
    QString push(const QString& topic, const QString& event, const JsonObject& payload, const QString& joinRef);

private:
    void open();
    void onConnected();
    void onDisconnected();
    void onMessage(const QString& text);
    void heartbeat();
    void scheduleReconnect();
    void sendTokenToChannels();

    BackendClient& client_;
    QWebSocket socket_;
    std::vector<QPointer<RealtimeChannel>> channels_;
    QTimer heartbeatTimer_;
    QTimer reconnectTimer_;
    QString pendingHeartbeat_;
    int reconnectAttempt_ = 0;
    quint64 nextRef_ = 0;
    bool wanted_ = false;
};

}  // namespace quorvel
