#pragma once
// Size caps on the requests of a connection, checked as the bytes arrive and before
// the HTTP server buffers a body: a header block or a declared body above the caps,
// or a body whose length is not declared, ends the connection at once.

#include <QByteArray>
#include <QByteArrayView>
#include <QList>
#include <QPointer>
#include <QTcpServer>

class QTcpSocket;

namespace standin {

class RequestSizeTracker {
public:
    struct Limits {
        qsizetype maxHeaderBytes = 64 * 1024;
        qint64 maxBodyBytes = 0;
    };
    enum class Verdict { ok, headerTooLarge, bodyTooLarge, lengthRequired, malformed };

    explicit RequestSizeTracker(Limits limits) : limits_(limits) {}

    // Feeds the next bytes of the connection. Once a verdict other than `ok` was
    // given, every later call gives it again. After a request that upgrades the
    // connection (a WebSocket), nothing more is looked at.
    Verdict feed(QByteArrayView bytes);

private:
    Verdict finishHeader();

    Limits limits_;
    QByteArray header_;
    qint64 bodyRemaining_ = 0;
    bool inBody_ = false;
    bool upgraded_ = false;
    Verdict verdict_ = Verdict::ok;
};

// A TCP server for the HTTP server that accepts loopback peers only and watches
// every connection with a RequestSizeTracker.
class GuardedTcpServer : public QTcpServer {
    Q_OBJECT

public:
    GuardedTcpServer(RequestSizeTracker::Limits limits, QObject* parent = nullptr);
    // Call after the HTTP server was bound to this server, so that each connection's
    // second watcher runs after the HTTP server has read its bytes.
    void watchAfterServer();

protected:
    void incomingConnection(qintptr handle) override;

private:
    RequestSizeTracker::Limits limits_;
    // Watchers of connections whose second watcher is not connected yet.
    QList<QPointer<QObject>> awaitingSecondWatcher_;
};

}  // namespace standin
