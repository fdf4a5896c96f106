#include "request_guard.h"

#include <QElapsedTimer>
#include <QHostAddress>
#include <QTcpSocket>
#include <QTimer>
#include <algorithm>
#include <limits>
#include <optional>

namespace standin {

namespace {

bool headerNameIs(QByteArrayView line, QByteArrayView name) {
    if (line.size() <= name.size() || line[name.size()] != ':') return false;
    for (qsizetype i = 0; i < name.size(); ++i) {
        char c = line[i];
        if (c >= 'A' && c <= 'Z') c = char(c - 'A' + 'a');
        if (c != name[i]) return false;
    }
    return true;
}

QByteArrayView headerValue(QByteArrayView line, qsizetype nameLength) {
    return line.sliced(nameLength + 1).trimmed();
}

bool containsWord(QByteArrayView value, QByteArrayView word) {
    return value.toByteArray().toLower().contains(word.toByteArray());
}

}  // namespace

RequestSizeTracker::Verdict RequestSizeTracker::feed(QByteArrayView bytes) {
    while (!bytes.isEmpty() && verdict_ == Verdict::ok && !upgraded_) {
        if (inBody_) {
            const qint64 take = std::min<qint64>(bytes.size(), bodyRemaining_);
            bodyRemaining_ -= take;
            bytes = bytes.sliced(take);
            if (bodyRemaining_ == 0) inBody_ = false;
            continue;
        }
        // Header block: up to the first empty line, bounded.
        const qsizetype searchFrom = std::max<qsizetype>(0, header_.size() - 3);
        const qsizetype room = limits_.maxHeaderBytes - header_.size();
        const qsizetype take = std::min<qsizetype>(bytes.size(), room + 1);
        header_.append(bytes.first(take));
        const qsizetype end = header_.indexOf("\r\n\r\n", searchFrom);
        if (end < 0) {
            if (header_.size() > limits_.maxHeaderBytes) verdict_ = Verdict::headerTooLarge;
            bytes = bytes.sliced(take);
            continue;
        }
        // Give back what followed the header block.
        const qsizetype consumed = take - (header_.size() - (end + 4));
        header_.truncate(end + 4);
        bytes = bytes.sliced(consumed);
        verdict_ = finishHeader();
        header_.clear();
        ++headersDone_;
    }
    return verdict_;
}

bool RequestSizeTracker::headerBegun() const {
    // Empty lines between requests begin nothing.
    return !inBody_ && !upgraded_ &&
           std::any_of(header_.begin(), header_.end(), [](char c) { return c != '\r' && c != '\n'; });
}

RequestSizeTracker::Verdict RequestSizeTracker::finishHeader() {
    // Empty lines between requests are allowed before a request line.
    QByteArrayView block(header_);
    while (block.startsWith("\r\n")) block = block.sliced(2);
    if (block.isEmpty()) return Verdict::ok;

    std::optional<qint64> length;
    bool upgrade = false;
    bool first = true;
    for (QByteArrayView rest = block; !rest.isEmpty();) {
        const qsizetype lineEnd = rest.indexOf("\r\n");
        const QByteArrayView line = lineEnd < 0 ? rest : rest.first(lineEnd);
        rest = lineEnd < 0 ? QByteArrayView() : rest.sliced(lineEnd + 2);
        if (first) {
            first = false;
            continue;
        }
        if (line.isEmpty()) break;
        if (headerNameIs(line, "transfer-encoding")) return Verdict::lengthRequired;
        if (headerNameIs(line, "upgrade")) upgrade = true;
        if (headerNameIs(line, "content-length")) {
            const QByteArrayView value = headerValue(line, 14);
            if (value.isEmpty() || value.size() > 15) return Verdict::malformed;
            qint64 parsed = 0;
            for (char c : value) {
                if (c < '0' || c > '9') return Verdict::malformed;
                parsed = parsed * 10 + (c - '0');
            }
            if (length && *length != parsed) return Verdict::malformed;
            length = parsed;
        }
    }
    if (upgrade && containsWord(block, "websocket")) {
        upgraded_ = true;
        return Verdict::ok;
    }
    const qint64 body = length.value_or(0);
    if (body > limits_.maxBodyBytes) return Verdict::bodyTooLarge;
    bodyRemaining_ = body;
    bodyDeclared_ = body;
    inBody_ = body > 0;
    return Verdict::ok;
}

namespace {

// Watches one connection: `before` runs ahead of the HTTP server's reader, `after`
// behind it, so that `unread` counts the bytes the server left in the buffer and
// only new bytes are fed to the tracker.
class ConnectionWatcher : public QObject {
public:
    ConnectionWatcher(QTcpSocket* socket, const GuardedTcpServer::Limits& limits)
        : QObject(socket),
          socket_(socket),
          peer_(socket->peerAddress().toString()),
          tracker_(limits.sizes),
          limits_(limits) {
        deadline_.setSingleShot(true);
        deadline_.setInterval(limits.headerMilliseconds);
        connect(&deadline_, &QTimer::timeout, this, [this] { refuse("408 Request Timeout"); });
        // An answer written ends the wait for it.
        connect(socket, &QTcpSocket::bytesWritten, this, [this] {
            answered_ = tracker_.headersDone();
            quiet_.start();
        });
        quiet_.start();
        // The first header block is owed from the start.
        deadline_.start();
    }

    void before() {
        const qint64 available = socket_->bytesAvailable();
        if (refused_) {
            socket_->read(available);
            return;
        }
        const qint64 fresh = available - unread_;
        if (fresh <= 0) return;
        quiet_.start();
        const QByteArray buffered = socket_->peek(available);
        const auto verdict = tracker_.feed(QByteArrayView(buffered).sliced(buffered.size() - fresh));
        if (verdict == RequestSizeTracker::Verdict::ok) {
            keepDeadline();
            return;
        }
        QByteArray status = "400 Bad Request";
        if (verdict == RequestSizeTracker::Verdict::bodyTooLarge) status = "413 Payload Too Large";
        if (verdict == RequestSizeTracker::Verdict::headerTooLarge) status = "431 Request Header Fields Too Large";
        if (verdict == RequestSizeTracker::Verdict::lengthRequired) status = "411 Length Required";
        refuse(status);
    }

    void after() { unread_ = socket_->bytesAvailable(); }
    QTcpSocket* socket() const { return socket_; }
    const QString& peer() const { return peer_; }
    bool open() const { return socket_->state() != QAbstractSocket::UnconnectedState; }
    // Still owes its header block, sits answered and quiet between requests, or owes
    // a body it sends slower than its deadline allows: the connection may be closed
    // to make room. An upload keeping that pace is not (see `stalledBodyFor`).
    bool evictable() const {
        if (refused_) return false;
        if (tracker_.inBody()) return behindBodyPace();
        if (deadline_.isActive()) return true;
        return tracker_.awaitingHeader() && !tracker_.headerBegun() && tracker_.headersDone() > 0 &&
               answered_ == tracker_.headersDone() && socket_->bytesToWrite() == 0 &&
               quiet_.elapsed() >= limits_.idleMilliseconds;
    }
    // How long a body it owes has not come on, or none when it owes none.
    std::optional<qint64> stalledBodyFor() const {
        if (refused_ || !tracker_.inBody()) return std::nullopt;
        return quiet_.elapsed();
    }
    // A body trickled a few bytes at a time would otherwise hold its connection
    // until its deadline, minutes for a large declared length: past the grace of a
    // header block, it is owed at `bodyBytesPerSecond`.
    bool behindBodyPace() const {
        const qint64 late = bodyClock_.elapsed() - limits_.headerMilliseconds;
        if (late <= 0) return false;
        return tracker_.bodyReceived() < late * limits_.bodyBytesPerSecond / 1000;
    }
    void close() {
        refused_ = true;
        deadline_.stop();
        socket_->abort();
    }

private:
    // A header block is owed from its first byte (the first block: from the start),
    // and no longer once it is complete.
    void keepDeadline() {
        if (tracker_.inBody()) {
            // A body is owed from the end of its header block, for long enough to
            // arrive at a slow client's pace: a client that withholds it holds no
            // connection.
            if (bodyOf_ != tracker_.headersDone()) {
                bodyOf_ = tracker_.headersDone();
                bodyClock_.start();
                deadline_.start(int(std::min<qint64>(
                    limits_.headerMilliseconds + tracker_.declaredBody() * 1000 / limits_.bodyBytesPerSecond,
                    std::numeric_limits<int>::max())));
            }
            headersAtDeadline_ = tracker_.headersDone();
            return;
        }
        const bool owed = tracker_.headerBegun() || (tracker_.headersDone() == 0 && tracker_.awaitingHeader());
        if (!owed) {
            deadline_.stop();
        } else if (!deadline_.isActive() || tracker_.headersDone() != headersAtDeadline_) {
            deadline_.start(limits_.headerMilliseconds);
        }
        headersAtDeadline_ = tracker_.headersDone();
    }

    void refuse(const QByteArray& status) {
        refused_ = true;
        deadline_.stop();
        // The HTTP server must not see the rest of this request.
        socket_->read(socket_->bytesAvailable());
        socket_->write("HTTP/1.1 " + status + "\r\nConnection: close\r\nContent-Length: 0\r\n\r\n");
        socket_->disconnectFromHost();
    }

    QTcpSocket* socket_;
    QString peer_;
    RequestSizeTracker tracker_;
    GuardedTcpServer::Limits limits_;
    QTimer deadline_;
    QElapsedTimer quiet_;
    // Since the owed body's header block was complete.
    QElapsedTimer bodyClock_;
    qint64 headersAtDeadline_ = 0;
    qint64 bodyOf_ = 0;
    qint64 answered_ = 0;
    qint64 unread_ = 0;
    bool refused_ = false;
};

}  // namespace

GuardedTcpServer::Limits GuardedTcpServer::limitsForFiles(RequestSizeTracker::Limits sizes, qint64 fileLimit) {
    constexpr qint64 kReservedFiles = 64;
    constexpr qint64 kMostConnections = 1 << 20;
    Limits limits;
    limits.sizes = sizes;
    limits.maxConnections = int(std::clamp<qint64>((fileLimit - kReservedFiles) / 2, 16, kMostConnections));
    // Room for another peer beside one that takes all it may.
    limits.maxConnectionsPerPeer = std::max(8, limits.maxConnections / 4 * 3);
    return limits;
}

GuardedTcpServer::GuardedTcpServer(Limits limits, QObject* parent) : QTcpServer(parent), limits_(limits) {}

bool GuardedTcpServer::closeOldestEvictable(const QString& peer) {
    // A body that stopped coming goes only when nothing else can: the one stalled
    // longest, never one whose bytes are still arriving.
    qsizetype stalled = -1;
    qint64 longest = limits_.stalledBodyMilliseconds;
    qsizetype chosen = -1;
    for (qsizetype i = 0; i < watchers_.size() && chosen < 0; ++i) {
        auto* watcher = static_cast<ConnectionWatcher*>(watchers_[i].data());
        if (!watcher || (!peer.isEmpty() && watcher->peer() != peer)) continue;
        if (watcher->evictable()) {
            chosen = i;
        } else if (const std::optional<qint64> quiet = watcher->stalledBodyFor(); quiet && *quiet >= longest) {
            longest = *quiet;
            stalled = i;
        }
    }
    if (chosen < 0) chosen = stalled;
    if (chosen < 0) return false;
    auto* watcher = static_cast<ConnectionWatcher*>(watchers_[chosen].data());
    watchers_.removeAt(chosen);
    watcher->close();
    return true;
}

void GuardedTcpServer::incomingConnection(qintptr handle) {
    auto* socket = new QTcpSocket(this);
    if (!socket->setSocketDescriptor(handle)) {
        delete socket;
        return;
    }
    if (!socket->peerAddress().isLoopback()) {
        socket->abort();
        socket->deleteLater();
        return;
    }
    // Room for the connection, within the caps that keep the process below its
    // open-file limit (past it nobody could connect).
    watchers_.removeIf([](const QPointer<QObject>& object) {
        return !object || !static_cast<ConnectionWatcher*>(object.data())->open();
    });
    const QString peer = socket->peerAddress().toString();
    const auto fromPeer = std::count_if(watchers_.begin(), watchers_.end(), [&peer](const QPointer<QObject>& object) {
        return static_cast<ConnectionWatcher*>(object.data())->peer() == peer;
    });
    bool room = true;
    if (fromPeer >= limits_.maxConnectionsPerPeer) {
        room = closeOldestEvictable(peer);
    } else if (watchers_.size() >= limits_.maxConnections) {
        room = closeOldestEvictable(QString());
    }
    if (!room) {
        socket->abort();
        socket->deleteLater();
        return;
    }
    auto* watcher = new ConnectionWatcher(socket, limits_);
    watchers_.append(watcher);
    connect(socket, &QTcpSocket::readyRead, watcher, [watcher] { watcher->before(); });
    awaitingSecondWatcher_.append(watcher);
    addPendingConnection(socket);
}

void GuardedTcpServer::watchAfterServer() {
    connect(this, &QTcpServer::newConnection, this, [this] {
        for (const auto& object : std::as_const(awaitingSecondWatcher_)) {
            if (!object) continue;
            auto* watcher = static_cast<ConnectionWatcher*>(object.data());
            connect(watcher->socket(), &QTcpSocket::readyRead, watcher, [watcher] { watcher->after(); });
        }
        awaitingSecondWatcher_.clear();
    });
}

}  // namespace standin
