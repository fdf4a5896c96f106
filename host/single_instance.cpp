/*
 * Hands the PDF paths of a later start to the process holding the instance lock, and turns
 * command-line arguments into such paths. A start that gets the lock in forwardToRunningInstance
 * can go on to listen with InstanceServer; one that finds it held connects and sends. Paths from
 * the command line and from the socket both pass normalizePdfPath and the same limits. On the
 * receiving side each connection has its own HandOver state, while promised_ gathers the lists
 * that open connections were told have room, and accept_ runs only after the sender's last byte.
 */
#include "host/single_instance.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>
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

#include "app/platform/native_path.h"
#include "app/platform/temporary_directory.h"

namespace quorvel::host {

namespace {

// The view borrows the buffer of the string, which must stay alive and unchanged while the view is
// in use.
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

// The directory is captured by value, so the function stays usable after the caller's string is
// gone. It reports a refused argument as an empty text.
forwarding::Normalize normalizerIn(const QString& currentDirectory) {
    return [currentDirectory](std::u16string_view argument) {
        return normalizePdfPath(QString::fromUtf16(argument.data(), static_cast<qsizetype>(argument.size())),
                                currentDirectory)
            .toStdU16String();
    };
}

// readlink cuts a long target without an error and adds no NUL, so a result that fills the buffer
// counts as unreadable. The 64 bytes beyond PATH_MAX leave room for the kernel's " (deleted)"
// mark.
QByteArray linkText(const QByteArray& link) {
    QByteArray buffer(PATH_MAX + 64, Qt::Uninitialized);
    const ssize_t size = ::readlink(link.constData(), buffer.data(), static_cast<size_t>(buffer.size()));
    if (size <= 0 || size >= buffer.size()) return {};
    buffer.truncate(size);
    return buffer;
}

// How long the receiver waits for a whole message, and then for the hand-over byte.
constexpr int kReceiverWaitMs = kReplyTimeoutMs;
// Both waits run from the moment the connection is taken, not from the answer: 3000 ms for the
// message, 30000 ms for the hand-over byte.
constexpr int kHandOverWaitMs = 10 * kReplyTimeoutMs;
constexpr char kRefused = 0;
constexpr char kReady = 1;
constexpr char kHandOver = 1;

// The kernel records these credentials, so the peer cannot state its own. A closed socket or a
// failed query counts as a refusal.
bool peerIsTrusted(const QLocalSocket& socket) {
    struct ucred credentials {};
    socklen_t size = sizeof credentials;
    const int fd = static_cast<int>(socket.socketDescriptor());
    if (fd < 0 || ::getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &credentials, &size) != 0) return false;
    return isSameUserAndExecutable(credentials.pid, credentials.uid);
}

// Least significant byte first on every machine: 258 goes out as 02 01 00 00.
void writeHeader(QByteArray& out, std::uint32_t value) {
    char bytes[4];
    qToLittleEndian(value, bytes);
    out.append(bytes, 4);
}

}  // namespace

std::uint64_t instanceHash(const QString& imagePath) {
    return forwarding::instanceHash(utf16View(imagePath));
}

QString instanceName(const QString& imagePath) {
    return QString::fromStdU16String(forwarding::instanceName(utf16View(imagePath)));
}

QString normalizePdfPath(const QString& argument, const QString& currentDirectory) {
    if (!forwarding::isPathArgument(utf16View(argument))) return {};
    // cleanPath works on the text alone: "../b.pdf" in "/home/docs" becomes "/home/b.pdf", and
    // symbolic links stay as written. The length is checked after joining, because a short
    // relative argument can grow past the limit.
    const QString joined = QDir::isAbsolutePath(argument) ? argument : currentDirectory + QLatin1Char('/') + argument;
    const QString full = QDir::cleanPath(joined);
    if (full.isEmpty() || static_cast<std::size_t>(full.size()) > forwarding::kMaximumPathUnits) return {};
    // Whether the file exists and is a PDF, the running program finds out when it stages
    // the file, and says so on screen: a path dropped here would be refused unseen.
    return full;
}

// Uses the limits that parseForwardedPayload applies on the other side; change them together, or a
// list collected here may be refused there.
QStringList collectStartupPdfPaths(const QStringList& arguments, const QString& currentDirectory) {
    return toQStrings(forwarding::collectPdfPaths(toUtf16(arguments), normalizerIn(currentDirectory),
                                                  forwarding::NameCase::significant, forwarding::kSocketLimits));
}

QStringList leftOutStartupPdfPaths(const QStringList& arguments, const QString& currentDirectory) {
    const auto collected =
        forwarding::collectPdfPathsAndLeftOut(toUtf16(arguments), normalizerIn(currentDirectory),
                                              forwarding::NameCase::significant, forwarding::kSocketLimits);
    QStringList leftOut;
    for (const QString& path : toQStrings(collected.leftOut)) {
        // stat follows symbolic links, so a link to a regular file is kept, while a missing file
        // or a folder is dropped here.
        struct stat info {};
        if (::stat(encodeNativePath(path).constData(), &info) == 0 && S_ISREG(info.st_mode)) leftOut << path;
    }
    return leftOut;
}

QStringList nativeArguments(int argc, const char* const* argv) {
    QStringList arguments;
    for (int i = 1; i < argc; ++i) arguments << decodeNativePath(QByteArrayView(argv[i]));
    return arguments;
}

// Returns the arguments as typed, not normalised. An argument that isPathArgument rejects is
// skipped, but one that only becomes too long once joined to the directory is reported.
QStringList unopenedPdfArguments(const QStringList& arguments, const QString& currentDirectory) {
    QStringList unopened;
    for (const QString& argument : arguments) {
        if (!forwarding::isPathArgument(utf16View(argument))) continue;
        const QString full = normalizePdfPath(argument, currentDirectory);
        struct stat info {};
        if (full.isEmpty() || ::stat(encodeNativePath(full).constData(), &info) != 0 || !S_ISREG(info.st_mode)) {
            unopened << argument;
        }
    }
    return unopened;
}

// No limit is applied here: a payload above kMaximumPayloadBytes is still encoded, and the
// receiver refuses it.
QByteArray encodeForwardPayload(const QStringList& paths) {
    const std::vector<std::uint8_t> payload = forwarding::encodePayload(toUtf16(paths));
    return QByteArray(reinterpret_cast<const char*>(payload.data()), static_cast<qsizetype>(payload.size()));
}

// The shape of the bytes is checked first, then the texts, and one failure discards the whole
// list. An absolute path does not depend on currentDirectory, so the receiver's own folder does
// not alter it.
std::optional<QStringList> parseForwardedPayload(const QByteArray& payload, const QString& currentDirectory) {
    const auto texts = forwarding::splitPayload(reinterpret_cast<const std::uint8_t*>(payload.constData()),
                                                static_cast<std::size_t>(payload.size()), forwarding::kSocketLimits);
    if (!texts) return std::nullopt;
    const auto paths = forwarding::acceptForwardedTexts(*texts, normalizerIn(currentDirectory),
                                                        forwarding::NameCase::significant, forwarding::kSocketLimits);
    if (!paths) return std::nullopt;
    return toQStrings(*paths);
}

QString ownExecutablePath() {
    return QFileInfo(QStringLiteral("/proc/self/exe")).canonicalFilePath();
}

QByteArray executablePathOf(pid_t pid) {
    QByteArray path = linkText(pid == ::getpid() ? QByteArray("/proc/self/exe")
                                                 : QByteArray("/proc/") + QByteArray::number(pid) + "/exe");
    static constexpr char kDeleted[] = " (deleted)";
    // sizeof counts the closing NUL, so 11 - 1 = 10 characters are cut.
    if (path.endsWith(kDeleted)) path.chop(qsizetype(sizeof kDeleted) - 1);
    if (!path.startsWith('/')) return {};
    return path;
}

// The process never accepts itself as a peer. The check for an empty own path matters: without it
// two unreadable links would compare as equal.
bool isSameUserAndExecutable(pid_t pid, uid_t uid) {
    if (pid <= 0 || pid == ::getpid() || uid != ::getuid()) return false;
    const QByteArray own = executablePathOf(::getpid());
    return !own.isEmpty() && own == executablePathOf(pid);
}

SocketAddress::SocketAddress(const QString& socketPath) {
    const QByteArray native = QFile::encodeName(socketPath);
    // The strict comparison keeps one byte for the closing NUL: with the 108 bytes of Linux, a
    // path of 107 is used as it is and one of 108 goes through the folder descriptor.
    if (static_cast<std::size_t>(native.size()) < sizeof(sockaddr_un::sun_path)) {
        address_ = socketPath;
        return;
    }
    const qsizetype slash = native.lastIndexOf('/');
    if (slash <= 0) return;
    // O_PATH is enough because the descriptor only names the folder, and O_NOFOLLOW refuses a
    // folder whose last part is a symbolic link. With descriptor 7 the address starts with
    // "/proc/self/fd/7/".
    folderFd_ = ::open(native.left(slash).constData(), O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (folderFd_ < 0) return;
    const QString shortPath =
        QStringLiteral("/proc/self/fd/%1/").arg(folderFd_) + QFile::decodeName(native.mid(slash + 1));
    if (static_cast<std::size_t>(QFile::encodeName(shortPath).size()) < sizeof(sockaddr_un::sun_path))
        address_ = shortPath;
}

// address_ may contain the number of this descriptor; once closed, the number may come to mean
// another file, so the object must outlive every use of the address.
SocketAddress::~SocketAddress() {
    if (folderFd_ >= 0) ::close(folderFd_);
}

InstanceEndpoint InstanceEndpoint::forExecutable(const QString& imagePath) {
    const QString folder = getAppTemporaryDirectory();
    const QString name = instanceName(imagePath);
    return InstanceEndpoint{folder + QLatin1Char('/') + name + QStringLiteral(".sock"),
                            folder + QLatin1Char('/') + name + QStringLiteral(".lock")};
}

bool forwardToRunningInstance(const InstanceEndpoint& endpoint, const QStringList& paths, int& lockFd) {
    // O_CLOEXEC keeps the lock out of programs started later: an inherited descriptor would hold
    // it after this process ended.
    lockFd = ::open(QFile::encodeName(endpoint.lockPath).constData(), O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (lockFd < 0) return false;
    // The kernel drops the lock when its holder ends, even by a crash, so a lock file left on disk
    // blocks nobody.
    if (::flock(lockFd, LOCK_EX | LOCK_NB) == 0) return false;  // the first instance: keep the lock
    if (errno != EWOULDBLOCK) return false;
    ::close(lockFd);
    lockFd = -1;

    const SocketAddress address(endpoint.socketPath);
    if (address.address().isEmpty()) return false;
    QLocalSocket socket;
    bool connected = false;
    // The holder of the lock may not be listening yet, hence the retries. When each attempt fails
    // at once they last about 5 s, and up to about 10 s when each also uses its full connection
    // wait.
    for (int attempt = 0; attempt < kConnectAttempts && !connected; ++attempt) {
        socket.connectToServer(address.address());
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
    // One clock covers both sending and waiting for the answer: if the message takes 1000 ms to
    // leave, 2000 ms remain for the reply.
    QElapsedTimer elapsed;
    elapsed.start();
    while (socket.bytesToWrite() > 0 && elapsed.elapsed() < kReplyTimeoutMs) {
        if (!socket.waitForBytesWritten(static_cast<int>(kReplyTimeoutMs - elapsed.elapsed()))) break;
    }
    while (socket.bytesAvailable() < 1 && elapsed.elapsed() < kReplyTimeoutMs) {
        if (!socket.waitForReadyRead(static_cast<int>(kReplyTimeoutMs - elapsed.elapsed()))) break;
    }
    if (socket.bytesAvailable() < 1) return false;
    char reply = kRefused;
    socket.read(&reply, 1);
    if (reply != kReady) return false;
    // The receiver queues the paths on this byte only: once it is on its way they are
    // handed over, however long the receiver then takes.
    if (socket.write(&kHandOver, 1) != 1) return false;
    // The byte must leave the socket's buffer before this returns, since the caller may exit next.
    // Each wait here has its own 3000 ms.
    while (socket.bytesToWrite() > 0) {
        if (!socket.waitForBytesWritten(kReplyTimeoutMs)) return false;
    }
    return true;
}

InstanceServer::InstanceServer(Accept accept, HasRoom hasRoom, QObject* parent)
    : QObject(parent), accept_(std::move(accept)), hasRoom_(std::move(hasRoom)) {
    // Has to be set before listen, which creates the socket file with these rights.
    server_.setSocketOptions(QLocalServer::UserAccessOption);
    connect(&server_, &QLocalServer::newConnection, this, &InstanceServer::onConnection);
}

// Connections still open are children of server_ and die with it. Their release then touches
// promised_, which must therefore stay declared before server_.
InstanceServer::~InstanceServer() {
    // The socket file goes while the folder descriptor of its address is still open.
    server_.close();
}

bool InstanceServer::listen(const QString& socketPath) {
    // Kept as a member because the descriptor behind a shortened address must stay open as long as
    // the server uses it.
    address_ = std::make_unique<SocketAddress>(socketPath);
    if (address_->address().isEmpty()) return false;
    // Only the holder of the instance lock listens, so a socket left here is stale.
    QLocalServer::removeServer(address_->address());
    return server_.listen(address_->address());
}

// One signal may stand for several waiting connections, hence the loop. Each connection moves from
// unanswered to refused or promised, and from promised to handed over or released.
void InstanceServer::onConnection() {
    while (QLocalSocket* socket = server_.nextPendingConnection()) {
        connect(socket, &QLocalSocket::disconnected, socket, &QObject::deleteLater);
        if (!peerIsTrusted(*socket)) {
            socket->abort();
            socket->deleteLater();
            continue;
        }
        // One hand-over: the paths answered 1 and waiting for the sender's byte.
        struct HandOver {
            bool answered = false;
            std::optional<QStringList> promised;
        };
        // Shared because the handlers and timers below use it long after this function returns.
        auto handOver = std::make_shared<HandOver>();
        // Can run repeatedly for one connection: the first call empties the promise and later ones
        // do nothing. Two senders with equal lists have two entries in promised_, and only one is
        // removed.
        const auto release = [this, handOver] {
            if (!handOver->promised) return;
            promised_.removeOne(*handOver->promised);
            handOver->promised.reset();
        };
        const auto onReadable = [this, socket, handOver, release] {
            if (handOver->promised) {
                if (socket->bytesAvailable() < 1) return;
                char byte = 0;
                socket->read(&byte, 1);
                const QStringList paths = *handOver->promised;
                // The paths are copied first because release clears them, and released before
                // accept_ so that they are not counted as both promised and queued.
                release();
                if (byte == kHandOver) accept_(paths);
                socket->disconnectFromServer();
                return;
            }
            if (handOver->answered) return;
            if (socket->bytesAvailable() < 8) return;
            // peek leaves the header in place, so when the payload is incomplete the next call
            // reads the same 8 bytes again. A payload of 14 bytes is taken once 22 have arrived.
            const QByteArray header = socket->peek(8);
            const auto tag = qFromLittleEndian<std::uint32_t>(header.constData());
            const auto length = qFromLittleEndian<std::uint32_t>(header.constData() + 4);
            std::optional<QStringList> paths;
            // A wrong tag or an excessive length is refused at once, without waiting for the
            // announced bytes.
            if (tag == kForwardTag && length <= kMaximumPayloadBytes) {
                if (socket->bytesAvailable() < 8 + static_cast<qint64>(length)) return;
                socket->read(8);
                const QByteArray payload = socket->read(length);
                // The sender writes nothing more until it is answered, so extra bytes mean a
                // malformed message.
                if (socket->bytesAvailable() == 0) paths = parseForwardedPayload(payload, QDir::currentPath());
            }
            handOver->answered = true;
            if (paths) {
                // Room is asked for everything promised so far plus this list: with 20 paths
                // promised and 15 arriving, hasRoom_ sees 35.
                QStringList all;
                for (const QStringList& list : std::as_const(promised_)) all += list;
                all += *paths;
                if (hasRoom_ && !hasRoom_(all)) paths.reset();
            }
            const char reply = paths ? kReady : kRefused;
            socket->write(&reply, 1);
            socket->flush();
            if (!paths) {
                socket->disconnectFromServer();
                return;
            }
            handOver->promised = *paths;
            promised_.append(*paths);
        };
        connect(socket, &QLocalSocket::readyRead, this, onReadable);
        // A sender that leaves without its hand-over byte takes its paths with it; one
        // that sent it and left is served from what arrived.
        connect(socket, &QLocalSocket::disconnected, this, [onReadable, release] {
            // The order matters: release first would clear the promise before an arrived hand-over
            // byte is read. Running it last also drops a promise made in this very call.
            onReadable();
            release();
        });
        connect(socket, &QObject::destroyed, this, release);
        // A sender that stops half-way is dropped, like one that never answers; one that
        // was answered 1 sends its byte at once and is given longer. A byte that arrived
        // while this instance was held up still counts.
        const auto expire = [socket, handOver, onReadable](bool promised) {
            if (handOver->promised.has_value() != promised) return;
            socket->waitForReadyRead(0);
            onReadable();
            if (!promised && handOver->promised) return;  // answered just now: its sender decides
            if (socket->state() != QLocalSocket::UnconnectedState) socket->abort();
        };
        // With the socket as context, neither timer fires after it is deleted.
        QTimer::singleShot(kReceiverWaitMs, socket, [expire] { expire(false); });
        QTimer::singleShot(kHandOverWaitMs, socket, [expire] { expire(true); });
    }
}

}  // namespace quorvel::host
