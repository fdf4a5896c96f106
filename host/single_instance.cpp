#include "host/single_instance.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QLocalSocket>
#include <QPointer>
#include <QThread>
#include <QTimer>
#include <QtEndian>
#include <cerrno>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include "app/platform/temporary_directory.h"

namespace quorvel::host {

namespace {

constexpr qsizetype kMaximumPathUnits = 32767;

char16_t lowerAscii(char16_t unit) { return unit >= u'A' && unit <= u'Z' ? unit + (u'a' - u'A') : unit; }

bool equalIgnoringAsciiCase(const QString& a, const QString& b) {
    if (a.size() != b.size()) return false;
    for (qsizetype i = 0; i < a.size(); ++i) {
        if (lowerAscii(a[i].unicode()) != lowerAscii(b[i].unicode())) return false;
    }
    return true;
}

// Appends normalised paths in order with the limits of one message: stops at 32 paths
// or when the payload would pass 65,536 bytes; skips duplicates. Returns how many
// inputs were taken (added or skipped as empty/duplicate) before a stop.
struct PathList {
    QStringList paths;
    qint64 units = 1;  // the final NUL

    enum class Outcome { added, skipped, stopped };
    Outcome offer(const QString& normalized) {
        if (normalized.isEmpty()) return Outcome::skipped;
        if (paths.size() >= kMaximumForwardedPaths) return Outcome::stopped;
        if (2 * (units + normalized.size()) + 2 > kMaximumPayloadBytes) return Outcome::stopped;
        for (const QString& existing : paths) {
            if (equalIgnoringAsciiCase(existing, normalized)) return Outcome::skipped;
        }
        paths << normalized;
        units += normalized.size() + 1;
        return Outcome::added;
    }
};

bool fileIdentity(const QByteArray& path, dev_t& device, ino_t& inode) {
    struct stat info {};
    if (::stat(path.constData(), &info) != 0) return false;
    device = info.st_dev;
    inode = info.st_ino;
    return true;
}

bool peerIsTrusted(const QLocalSocket& socket) {
    struct ucred credentials {};
    socklen_t size = sizeof credentials;
    const int fd = static_cast<int>(socket.socketDescriptor());
    if (fd < 0 || ::getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &credentials, &size) != 0) return false;
    return isSameUserAndExecutable(credentials.pid, credentials.uid);
}

void writeHeader(QByteArray& out, std::uint32_t value) {
    char bytes[4];
    qToLittleEndian(value, bytes);
    out.append(bytes, 4);
}

}  // namespace

std::uint64_t instanceHash(const QString& imagePath) {
    std::uint64_t hash = 14695981039346656037ull;
    for (const QChar unit : imagePath) {
        hash ^= lowerAscii(unit.unicode());
        hash *= 1099511628211ull;
    }
    return hash;
}

QString instanceName(const QString& imagePath) {
    return QStringLiteral("PDFQUORVEL.Reader.B68153E8.") + QString::number(instanceHash(imagePath));
}

QString normalizePdfPath(const QString& argument, const QString& currentDirectory) {
    if (argument.isEmpty() || argument.size() > kMaximumPathUnits || argument.contains(QChar(u'\0'))) return {};
    if (argument.size() < 4 || !equalIgnoringAsciiCase(argument.right(4), QStringLiteral(".pdf"))) return {};
    const QString joined = QDir::isAbsolutePath(argument) ? argument : currentDirectory + QLatin1Char('/') + argument;
    const QString full = QDir::cleanPath(joined);
    if (full.isEmpty() || full.size() > kMaximumPathUnits) return {};
    struct stat info {};
    if (::stat(QFile::encodeName(full).constData(), &info) != 0 || S_ISDIR(info.st_mode)) return {};
    return full;
}

QStringList collectStartupPdfPaths(const QStringList& arguments, const QString& currentDirectory) {
    PathList list;
    for (const QString& argument : arguments) {
        if (list.offer(normalizePdfPath(argument, currentDirectory)) == PathList::Outcome::stopped) break;
    }
    return list.paths;
}

QByteArray encodeForwardPayload(const QStringList& paths) {
    QByteArray payload;
    for (const QString& path : paths) {
        for (const QChar unit : path) {
            char bytes[2];
            qToLittleEndian(unit.unicode(), bytes);
            payload.append(bytes, 2);
        }
        payload.append(2, '\0');
    }
    payload.append(2, '\0');
    return payload;
}

std::optional<QStringList> parseForwardedPayload(const QByteArray& payload, const QString& currentDirectory) {
    const qsizetype size = payload.size();
    if (size < 2 || size > kMaximumPayloadBytes || size % 2 != 0) return std::nullopt;
    const qsizetype count = size / 2;
    auto unitAt = [&payload](qsizetype index) {
        return qFromLittleEndian<char16_t>(payload.constData() + 2 * index);
    };
    if (unitAt(count - 1) != 0) return std::nullopt;
    QStringList texts;
    qsizetype position = 0;
    while (count - position >= 2) {
        qsizetype end = position;
        while (end < count && unitAt(end) != 0) ++end;
        if (end == position) return std::nullopt;  // an empty text: two NULs before the end
        if (texts.size() == kMaximumForwardedPaths) return std::nullopt;
        QString text;
        text.reserve(end - position);
        for (qsizetype i = position; i < end; ++i) text.append(QChar(unitAt(i)));
        texts << text;
        position = end + 1;
    }
    if (position != count - 1) return std::nullopt;

    PathList list;
    for (const QString& text : texts) {
        if (list.offer(normalizePdfPath(text, currentDirectory)) != PathList::Outcome::added) return std::nullopt;
    }
    return list.paths;
}

QString ownExecutablePath() { return QFileInfo(QStringLiteral("/proc/self/exe")).canonicalFilePath(); }

bool isSameUserAndExecutable(pid_t pid, uid_t uid) {
    if (pid <= 0 || pid == ::getpid() || uid != ::getuid()) return false;
    dev_t ownDevice{}, otherDevice{};
    ino_t ownInode{}, otherInode{};
    if (!fileIdentity("/proc/self/exe", ownDevice, ownInode)) return false;
    if (!fileIdentity(QByteArray("/proc/") + QByteArray::number(pid) + "/exe", otherDevice, otherInode)) return false;
    return ownDevice == otherDevice && ownInode == otherInode;
}

InstanceEndpoint InstanceEndpoint::forExecutable(const QString& imagePath) {
    const QString folder = getAppTemporaryDirectory();
    const QString name = instanceName(imagePath);
    return InstanceEndpoint{folder + QLatin1Char('/') + name + QStringLiteral(".sock"),
                            folder + QLatin1Char('/') + name + QStringLiteral(".lock")};
}

bool forwardToRunningInstance(const InstanceEndpoint& endpoint, const QStringList& paths, int& lockFd) {
    lockFd = ::open(QFile::encodeName(endpoint.lockPath).constData(), O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (lockFd < 0) return false;
    if (::flock(lockFd, LOCK_EX | LOCK_NB) == 0) return false;  // the first instance: keep the lock
    if (errno != EWOULDBLOCK) return false;
    ::close(lockFd);
    lockFd = -1;

    QLocalSocket socket;
    bool connected = false;
    for (int attempt = 0; attempt < kConnectAttempts && !connected; ++attempt) {
        socket.connectToServer(endpoint.socketPath);
        connected = socket.waitForConnected(kConnectRetryMs);
        if (!connected) {
            socket.abort();
            QThread::msleep(kConnectRetryMs);
        }
    }
    if (!connected || !peerIsTrusted(socket)) return false;

    const QByteArray payload = encodeForwardPayload(paths);
    QByteArray message;
    writeHeader(message, kForwardTag);
    writeHeader(message, static_cast<std::uint32_t>(payload.size()));
    message += payload;
    socket.write(message);
    QElapsedTimer elapsed;
    elapsed.start();
    while (socket.bytesToWrite() > 0 && elapsed.elapsed() < kReplyTimeoutMs) {
        if (!socket.waitForBytesWritten(static_cast<int>(kReplyTimeoutMs - elapsed.elapsed()))) break;
    }
    while (socket.bytesAvailable() < 1 && elapsed.elapsed() < kReplyTimeoutMs) {
        if (!socket.waitForReadyRead(static_cast<int>(kReplyTimeoutMs - elapsed.elapsed()))) break;
    }
    if (socket.bytesAvailable() < 1) return false;
    char reply = 0;
    socket.read(&reply, 1);
    return reply == 1;
}

InstanceServer::InstanceServer(Accept accept, QObject* parent) : QObject(parent), accept_(std::move(accept)) {
    server_.setSocketOptions(QLocalServer::UserAccessOption);
    connect(&server_, &QLocalServer::newConnection, this, &InstanceServer::onConnection);
}

bool InstanceServer::listen(const QString& socketPath) {
    // Only the holder of the instance lock listens, so a socket left here is stale.
    QLocalServer::removeServer(socketPath);
    return server_.listen(socketPath);
}

void InstanceServer::onConnection() {
    while (QLocalSocket* socket = server_.nextPendingConnection()) {
        connect(socket, &QLocalSocket::disconnected, socket, &QObject::deleteLater);
        if (!peerIsTrusted(*socket)) {
            socket->abort();
            socket->deleteLater();
            continue;
        }
        // A sender that stops half-way is dropped, like one that never answers.
        QTimer::singleShot(kReplyTimeoutMs, socket, [socket] { socket->abort(); });
        connect(socket, &QLocalSocket::readyRead, this, [this, socket] {
            if (socket->property("answered").toBool()) return;
            if (socket->bytesAvailable() < 8) return;
            const QByteArray header = socket->peek(8);
            const auto tag = qFromLittleEndian<std::uint32_t>(header.constData());
            const auto length = qFromLittleEndian<std::uint32_t>(header.constData() + 4);
            bool accepted = false;
            if (tag == kForwardTag && length <= kMaximumPayloadBytes) {
                if (socket->bytesAvailable() < 8 + static_cast<qint64>(length)) return;
                socket->read(8);
                const QByteArray payload = socket->read(length);
                if (socket->bytesAvailable() == 0) {
                    if (auto paths = parseForwardedPayload(payload, QDir::currentPath())) accepted = accept_(*paths);
                }
            }
            socket->setProperty("answered", true);
            const char reply = accepted ? 1 : 0;
            socket->write(&reply, 1);
            socket->flush();
            socket->disconnectFromServer();
        });
    }
}

}  // namespace quorvel::host
