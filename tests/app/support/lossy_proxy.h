#pragma once
// A loopback TCP proxy in front of the local backend that can lose one reply: the
// request reaches the backend (which does the work), and its answer never reaches
// the client. The client's connection is then cut, or held open without an answer
// until the proxy goes (for a client that is killed while it waits).
//
// The proxy runs on a thread of its own, so that a test waiting for a child process
// still gets that process's traffic through.
#include <QByteArray>
#include <QHostAddress>
#include <QMutex>
#include <QPointer>
#include <QTcpServer>
#include <QTcpSocket>
#include <QThread>
#include <atomic>
#include <memory>
#include <optional>
#include <vector>

namespace quorvel::testing {

class LossyProxy {
public:
    enum class Loss { cut, hold };

    explicit LossyProxy(quint16 upstreamPort) : upstreamPort_(upstreamPort) {
        thread_.start();
        server_ = new QTcpServer;
        server_->moveToThread(&thread_);
        QMetaObject::invokeMethod(
            server_,
            [this] {
                QObject::connect(server_, &QTcpServer::newConnection, server_, [this] {
                    while (QTcpSocket* client = server_->nextPendingConnection()) relay(client);
                });
                server_->listen(QHostAddress::LocalHost);
                port_ = server_->serverPort();
            },
            Qt::BlockingQueuedConnection);
    }

    ~LossyProxy() {
        QMetaObject::invokeMethod(server_, [this] { delete server_; }, Qt::BlockingQueuedConnection);
        thread_.quit();
        thread_.wait();
    }

    LossyProxy(const LossyProxy&) = delete;
    LossyProxy& operator=(const LossyProxy&) = delete;

    quint16 port() const { return port_; }
    QString url() const { return QStringLiteral("http://127.0.0.1:%1").arg(port_); }

    // The answer to the next request whose head holds `requestStart` (for example
    // "PATCH /rest/v1/library_documents") is lost.
    void loseNextReplyTo(QByteArray requestStart, Loss loss = Loss::cut) {
        QMutexLocker lock(&mutex_);
        armed_ = std::move(requestStart);
        loss_ = loss;
        persistent_ = false;
    }
    // Every answer to such requests is lost until `stopLosing`: the client's HTTP layer
    // sends a request again by itself when its connection is cut before the answer, so
    // a client that is to see the network fail must lose those answers too.
    void loseEveryReplyTo(QByteArray requestStart) {
        QMutexLocker lock(&mutex_);
        armed_ = std::move(requestStart);
        loss_ = Loss::cut;
        persistent_ = true;
    }
    void stopLosing() {
        QMutexLocker lock(&mutex_);
        armed_.clear();
        persistent_ = false;
    }
    int lostReplies() const { return lost_.load(); }

    // The next request whose head holds `requestStart` waits in the proxy, unsent, until
    // `resume`: its client waits for the answer as on a device put to sleep mid-way.
    void pauseNextRequestTo(QByteArray requestStart) {
        QMutexLocker lock(&mutex_);
        pauseArmed_ = std::move(requestStart);
    }
    int pausedRequests() const { return paused_.load(); }
    // Sends the paused requests on.
    void resume() {
        QMetaObject::invokeMethod(
            server_,
            [this] {
                for (const std::unique_ptr<Pair>& pair : pairs_) {
                    if (!pair->pausing) continue;
                    pair->pausing = false;
                    if (!pair->upstream) continue;
                    if (pair->upstream->state() == QAbstractSocket::ConnectedState) {
                        pair->upstream->write(pair->held);
                    } else {
                        pair->waiting += pair->held;
                    }
                    pair->held.clear();
                }
            },
            Qt::BlockingQueuedConnection);
    }

private:
    struct Pair {
        QPointer<QTcpSocket> client;
        QPointer<QTcpSocket> upstream;
        QByteArray waiting;  // client bytes before the upstream connection is up
        std::optional<Loss> loseReply;
        // A paused request's bytes, held until `resume`.
        bool pausing = false;
        QByteArray held;
        bool counted = false;
        bool ended = false;
    };

    void relay(QTcpSocket* client) {
        // Pairs live as long as the proxy; sockets go with deleteLater only, so that no
        // handler runs on a socket another handler has just deleted.
        pairs_.push_back(std::make_unique<Pair>());
        Pair* pair = pairs_.back().get();
        auto* upstream = new QTcpSocket(server_);
        pair->client = client;
        pair->upstream = upstream;
        QObject::connect(client, &QTcpSocket::readyRead, client, [this, pair] {
            const QByteArray bytes = pair->client->readAll();
            {
                QMutexLocker lock(&mutex_);
                if (!armed_.isEmpty() && bytes.contains(armed_)) {
                    pair->loseReply = loss_;
                    if (!persistent_) armed_.clear();
                }
                if (!pauseArmed_.isEmpty() && bytes.contains(pauseArmed_)) {
                    pair->pausing = true;
                    pauseArmed_.clear();
                    ++paused_;
                }
            }
            if (pair->pausing) {
                pair->held += bytes;
                return;
            }
            if (!pair->upstream) return;
            if (pair->upstream->state() == QAbstractSocket::ConnectedState) {
                pair->upstream->write(bytes);
            } else {
                pair->waiting += bytes;
            }
        });
        QObject::connect(upstream, &QTcpSocket::connected, upstream, [pair] {
            pair->upstream->write(pair->waiting);
            pair->waiting.clear();
        });
        QObject::connect(upstream, &QTcpSocket::readyRead, upstream, [this, pair] {
            const QByteArray bytes = pair->upstream->readAll();
            if (!pair->loseReply) {
                if (pair->client) pair->client->write(bytes);
                return;
            }
            if (!pair->counted) {
                pair->counted = true;
                ++lost_;
            }
            if (*pair->loseReply == Loss::cut) end(pair);
        });
        QObject::connect(upstream, &QTcpSocket::disconnected, upstream, [this, pair] { end(pair); });
        QObject::connect(upstream, &QTcpSocket::errorOccurred, upstream, [this, pair] { end(pair); });
        QObject::connect(client, &QTcpSocket::disconnected, client, [this, pair] { end(pair); });
        upstream->connectToHost(QHostAddress::LocalHost, upstreamPort_);
    }

    // Closes both sides of a pair, once, from the event loop.
    void end(Pair* pair) {
        if (pair->ended) return;
        pair->ended = true;
        QMetaObject::invokeMethod(
            server_,
            [pair] {
                for (QTcpSocket* socket : {pair->client.data(), pair->upstream.data()}) {
                    if (!socket) continue;
                    socket->disconnect();
                    socket->abort();
                    socket->deleteLater();
                }
            },
            Qt::QueuedConnection);
    }

    const quint16 upstreamPort_;
    QThread thread_;
    QTcpServer* server_ = nullptr;
    std::atomic<quint16> port_{0};
    mutable QMutex mutex_;
    QByteArray armed_;
    Loss loss_ = Loss::cut;
    bool persistent_ = false;
    std::atomic<int> lost_{0};
    QByteArray pauseArmed_;
    std::atomic<int> paused_{0};
    std::vector<std::unique_ptr<Pair>> pairs_;  // touched on the proxy's thread only
};

}  // namespace quorvel::testing
