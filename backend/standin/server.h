#pragma once
// The stand-in's HTTP and WebSocket server on 127.0.0.1: checks the publishable key
// of every request and hands it to the service its path names.

#include <QAbstractHttpServer>
#include <memory>

#include "auth_service.h"
#include "context.h"
#include "realtime_service.h"
#include "request_guard.h"
#include "rest_service.h"
#include "storage_service.h"

namespace standin {

class Server : public QAbstractHttpServer {
    Q_OBJECT

public:
    explicit Server(Context& context, QObject* parent = nullptr);
    // Listens on 127.0.0.1 (port 0: any free port); the port, or 0 on failure.
    quint16 start(quint16 port);

protected:
    bool handleRequest(const QHttpServerRequest& request, QTcpSocket* socket) override;
    void missingHandler(const QHttpServerRequest& request, QTcpSocket* socket) override;

private:
    Reply dispatch(const QHttpServerRequest& request);
    void write(const QHttpServerRequest& request, QTcpSocket* socket, const Reply& reply, bool headOnly);

    Context& context_;
    AuthService auth_;
    RestService rest_;
    StorageService storage_;
    RealtimeService realtime_;
    GuardedTcpServer* tcpServer_;
};

}  // namespace standin
