#pragma once
// Size caps on the requests of a connection, checked as the bytes arrive and before
// the HTTP server buffers a body: a header block or a declared body above the caps,
// or a body whose length is not declared, ends the connection at once. Connections
// are capped per peer and in all, below the open-file limit, and each header block
// must be complete within seconds of the connection or of its first byte.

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

    // Whether the connection owes a header block it has begun (not between
    // requests, not in a body, not upgraded).
    bool headerBegun() const;
    // Whether the connection is between requests or amid a header block.
    bool awaitingHeader() const { return !inBody_ && !upgraded_; }
    // Whether it owes the rest of a body, and the length the body's header declared.
    bool inBody() const { return inBody_; }
    qint64 declaredBody() const { return bodyDeclared_; }
    // Bytes of the owed body received so far.
    qint64 bodyReceived() const { return inBody_ ? bodyDeclared_ - bodyRemaining_ : 0; }
    // Header blocks completed so far.
    qint64 headersDone() const { return headersDone_; }

private:
    Verdict finishHeader();

    Limits limits_;
    QByteArray header_;
    qint64 bodyRemaining_ = 0;
    qint64 bodyDeclared_ = 0;
    bool inBody_ = false;
    bool upgraded_ = false;
    qint64 headersDone_ = 0;
    Verdict verdict_ = Verdict::ok;
};

// A TCP server for the HTTP server that accepts loopback peers only and watches
// every connection with a RequestSizeTracker. A connection that still owes its
// header block after `headerMilliseconds` (from its start, or from the block's first
// byte), or its body after that time plus the body's declared length at
// `bodyBytesPerSecond`, is answered 408 and closed. At a connection cap, of the peer
// or in all, the oldest connection that owes its header block or sits answered and
// quiet between requests, or whose body is behind the pace its deadline allows, is
// closed to make room; failing that, the one whose owed body has not come on for
// longest, at least `stalledBodyMilliseconds` (an upload keeping that pace is never
// closed); when there is none, the new connection is.
class GuardedTcpServer : public QTcpServer {
    Q_OBJECT

public:
    struct Limits {
        RequestSizeTracker::Limits sizes;
        int headerMilliseconds = 5000;
        qint64 bodyBytesPerSecond = 256 * 1024;
        // Quiet for this long after its last answer, a kept-alive connection is idle.
        int idleMilliseconds = 1000;
        // Without a byte of the body it owes for this long, a connection may make room.
        int stalledBodyMilliseconds = 250;
        int maxConnections = 480;
        int maxConnectionsPerPeer = 360;
    };
    // The connection caps for a process that may open `fileLimit` files: every
    // connection may hold a second file (a download), and some are kept for the rest.
    static Limits limitsForFiles(RequestSizeTracker::Limits sizes, qint64 fileLimit);

    GuardedTcpServer(Limits limits, QObject* parent = nullptr);
    // Call after the HTTP server was bound to this server, so that each connection's
    // second watcher runs after the HTTP server has read its bytes.
    void watchAfterServer();

protected:
    void incomingConnection(qintptr handle) override;

private:
    // Closes the oldest connection (of `peer`, or of anyone when empty) that still
    // owes its header block or body, or sits idle; false when there is none.
    bool closeOldestEvictable(const QString& peer);

    Limits limits_;
    // Watchers of connections whose second watcher is not connected yet.
    QList<QPointer<QObject>> awaitingSecondWatcher_;
    // Every connection's watcher, oldest first.
    QList<QPointer<QObject>> watchers_;
};

}  // namespace standin
