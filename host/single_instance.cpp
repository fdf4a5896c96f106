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

std::u16string_view utf16View(const QString& text) {
    return {QStringView(text).utf16(), static_cast<std::size_t>(text.size())};
}

std::vector<std::u16string> toUtf16(const QStringList& texts) {
    std::vector<std::u16string> out;
    out.reserve(texts.size());
    for (const QString& text : texts) out.push_back(text.toStdU16String());
    return out;
}

QStringList toQStrings(const std::vector<std::u16string>& texts) {
    QStringList out;
    out.reserve(static_cast<qsizetype>(texts.size()));
    for (const std::u16string& text : texts) out << QString::fromStdU16String(text);
    return out;
}

forwarding::Normalize normalizerIn(const QString& currentDirectory) {
    return [currentDirectory](std::u16string_view argument) {
        return normalizePdfPath(QString::fromUtf16(argument.data(), static_cast<qsizetype>(argument.size())), currentDirectory).toStdU16String();
    };
}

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

std::uint64_t instanceHash(const QString& imagePath) { return forwarding::instanceHash(utf16View(imagePath)); }

QString instanceName(const QString& imagePath) {
    return QString::fromStdU16String(forwarding::instanceName(utf16View(imagePath)));
}

QString normalizePdfPath(const QString& argument, const QString& currentDirectory) {
    if (!forwarding::isPdfPathArgument(utf16View(argument))) return {};
    const QString joined = QDir::isAbsolutePath(argument) ? argument : currentDirectory + QLatin1Char('/') + argument;
    const QString full = QDir::cleanPath(joined);
    if (full.isEmpty() || static_cast<std::size_t>(full.size()) > forwarding::kMaximumPathUnits) return {};
    struct stat info {};
    if (::stat(QFile::encodeName(full).constData(), &info) != 0 || S_ISDIR(info.st_mode)) return {};
    return full;
}

QStringList collectStartupPdfPaths(const QStringList& arguments, const QString& currentDirectory) {
    return toQStrings(forwarding::collectPdfPaths(toUtf16(arguments), normalizerIn(currentDirectory)));
}

QByteArray encodeForwardPayload(const QStringList& paths) {
    const std::vector<std::uint8_t> payload = forwarding::encodePayload(toUtf16(paths));
    return QByteArray(reinterpret_cast<const char*>(payload.data()), static_cast<qsizetype>(payload.size()));
}

std::optional<QStringList> parseForwardedPayload(const QByteArray& payload, const QString& currentDirectory) {
    const auto texts = forwarding::splitPayload(reinterpret_cast<const std::uint8_t*>(payload.constData()),
                                                static_cast<std::size_t>(payload.size()));
    if (!texts) return std::nullopt;
    const auto paths = forwarding::acceptForwardedTexts(*texts, normalizerIn(currentDirectory));
    if (!paths) return std::nullopt;
    return toQStrings(*paths);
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
