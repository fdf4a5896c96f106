#pragma once
// One running instance per installed copy of the program and user: a later start
// hands its PDF paths to the running instance over a local socket in the private
// runtime folder and exits. Both sides check everything again: the sender only talks
// to, and the receiver only listens to, a process of the same user running the same
// executable; every count and size has a fixed limit and a message is taken whole or
// refused whole.
//
// Wire format, one message per connection: the tag 0x50444651 and the payload length
// (two little-endian 32-bit words), then the payload: UTF-16LE text of every path
// followed by one NUL unit, and one more NUL unit. The receiver answers one byte, 1 when
// it queued the paths, 0 when it refused them.

#include <QByteArray>
#include <QLocalServer>
#include <QString>
#include <QStringList>
#include <cstdint>
#include <functional>
#include <optional>
#include <sys/types.h>

#include "host/forwarding/forward_protocol.h"

namespace quorvel::host {

inline constexpr std::uint32_t kForwardTag = forwarding::kForwardTag;
inline constexpr qint64 kMaximumPayloadBytes = forwarding::kMaximumPayloadBytes;
inline constexpr int kConnectAttempts = 50;
inline constexpr int kConnectRetryMs = 100;
inline constexpr int kReplyTimeoutMs = 3000;

// FNV-1a (64-bit) over the UTF-16 units of the path, each lower-cased (A-Z only).
std::uint64_t instanceHash(const QString& imagePath);
// "PDFQUORVEL.Reader.B68153E8." followed by the hash in decimal.
QString instanceName(const QString& imagePath);

// The absolute path of an existing non-directory file whose name ends in ".pdf" (any
// case), resolved against `currentDirectory`; empty when the argument is not one.
QString normalizePdfPath(const QString& argument, const QString& currentDirectory);

// The PDF paths of a command line (the arguments after the program): normalised,
// without case-insensitive duplicates, at most 32, and small enough for one message.
QStringList collectStartupPdfPaths(const QStringList& arguments, const QString& currentDirectory);

// The payload of `paths` (no tag or length).
QByteArray encodeForwardPayload(const QStringList& paths);
// The paths of a payload, normalised again; none when anything is wrong with it (the
// shape, a limit, a path that is not an existing PDF, a duplicate).
std::optional<QStringList> parseForwardedPayload(const QByteArray& payload, const QString& currentDirectory);

// True when `pid` runs as the current user the same executable as this process.
bool isSameUserAndExecutable(pid_t pid, uid_t uid);

// The real path of this process's executable.
QString ownExecutablePath();

// The socket and lock file of this program's instance in the private runtime folder.
struct InstanceEndpoint {
    QString socketPath;
    QString lockPath;
    static InstanceEndpoint forExecutable(const QString& imagePath);
};

// Sender side. Tries to take the instance lock: when it gets it this process is the
// first instance and keeps holding it (`lockFd`). Otherwise it connects to the running
// instance (up to 50 attempts, 100 ms apart), sends the paths and waits up to 3 s for
// its answer. True only when the running instance queued them.
bool forwardToRunningInstance(const InstanceEndpoint& endpoint, const QStringList& paths, int& lockFd);

// Receiver side: accepts messages from processes of the same user and executable and
// hands each valid list to `accept`, answering what it returns.
class InstanceServer : public QObject {
    Q_OBJECT

public:
    using Accept = std::function<bool(const QStringList& paths)>;

    explicit InstanceServer(Accept accept, QObject* parent = nullptr);
    // Removes a stale socket of an ended instance and listens (owner-only access).
    bool listen(const QString& socketPath);
    QString socketPath() const { return server_.fullServerName(); }

private:
    void onConnection();

    Accept accept_;
    QLocalServer server_;
};

}  // namespace quorvel::host
