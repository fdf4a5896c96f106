#pragma once
// The one WebSocket of a backend client to the realtime service, shared by all of
// its channels (internal to the client).
//
// While it holds channels it keeps the session fresh: the service ends a channel
// whose access token lapsed, so the session is exchanged ahead of its expiry (the
// client's `refreshDueAt`) and the new token handed to every joined channel. It
// looks at least every 10 s, so that a machine waking from sleep refreshes soon.

#include <QCoroTask>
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
    // Channels waiting for a session join once one is there.
    void joinWaitingChannels();
    // Looks at the session when it is due, at least every 10 s, and not before
    // `leastDelayMs`.
    void armTokenRefresh(int leastDelayMs = 0);
    void refreshTokenIfDue();
    QCoro::Task<void> refreshToken();

    BackendClient& client_;
    QWebSocket socket_;
    std::vector<QPointer<RealtimeChannel>> channels_;
    QTimer heartbeatTimer_;
    QTimer reconnectTimer_;
    QTimer tokenTimer_;
    bool refreshingToken_ = false;
    int tokenRetry_ = 0;
    QString pendingHeartbeat_;
    int reconnectAttempt_ = 0;
    quint64 nextRef_ = 0;
    bool wanted_ = false;
};

// Refreshes the client's session for realtime channels. False when the service could
// not be reached or the new session not kept: to be tried again later. True when it
// answered, with a new session or a refusal (the client then dropped the old one and
// reported the sign-out, unless a newer session came meanwhile).
QCoro::Task<bool> refreshSessionReached(BackendClient& client);

}  // namespace quorvel
