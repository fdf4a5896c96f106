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
// followed by one NUL unit, and one more NUL unit. The receiver answers one byte: 0
// when it refuses the message, 1 when the paths are valid and its queue has room for
// them. After a 1 the sender answers one byte 1, and only that byte makes the receiver
// queue the paths. A sender that gave up waiting never sends it, so a message is queued
// exactly when its sender reports it handed over: a stopped or slow instance never
// opens files that their start also reported as not forwarded.
//
// The socket lies in the private runtime folder under a name of 52 characters. A
// socket address holds 107 bytes; when the folder's path makes it longer the socket is
// reached through a descriptor of the folder ("/proc/self/fd/N/<name>"), so both ends
// still meet in the private folder whatever its length.

#include <sys/types.h>
#include <QByteArray>
#include <QLocalServer>
#include <QString>
#include <QStringList>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>

#include "host/forwarding/forward_protocol.h"

namespace quorvel::host {

inline constexpr std::uint32_t kForwardTag = forwarding::kForwardTag;
// The socket carries what the waiting queue holds (forwarding::kSocketLimits).
inline constexpr qint64 kMaximumPayloadBytes = forwarding::kSocketLimits.payloadBytes;
inline constexpr int kConnectAttempts = 50;
inline constexpr int kConnectRetryMs = 100;
inline constexpr int kReplyTimeoutMs = 3000;

// FNV-1a (64-bit) over the UTF-16 units of the path, each lower-cased (A-Z only).
std::uint64_t instanceHash(const QString& imagePath);
// "PDFQUORVEL.Reader.B68153E8." followed by the hash in decimal.
QString instanceName(const QString& imagePath);

// The absolute path, resolved against `currentDirectory`, of a path argument; empty
// when the argument is no path (empty, too long, a NUL). The file is not looked at:
// the running program stages it (without blocking on a pipe) and says on screen why
// it does not open one that is missing, a folder, a pipe or no PDF.
QString normalizePdfPath(const QString& argument, const QString& currentDirectory);

// The PDF paths of a command line (the arguments after the program): normalised,
// without duplicates, at most 32, and small enough for one message on the socket
// (what the waiting queue holds).
QStringList collectStartupPdfPaths(const QStringList& arguments, const QString& currentDirectory);

// The regular files among the arguments that did not fit in that list (past 32 paths or
// past what one message holds), normalised, each once: the start names them on screen.
// The arguments that name no file are reported by `unopenedPdfArguments`.
QStringList leftOutStartupPdfPaths(const QStringList& arguments, const QString& currentDirectory);

// The arguments after the program as the system gave them, every byte of a file name
// kept (decodeNativePath), however the names are encoded.
QStringList nativeArguments(int argc, const char* const* argv);

// The arguments that name no regular file (missing, a folder, a pipe): the start names
// them on its terminal too.
QStringList unopenedPdfArguments(const QStringList& arguments, const QString& currentDirectory);

// The payload of `paths` (no tag or length).
QByteArray encodeForwardPayload(const QStringList& paths);
// The paths of a payload, normalised again; none when anything is wrong with it (the
// shape, a limit, a text that is no path, a duplicate).
std::optional<QStringList> parseForwardedPayload(const QByteArray& payload, const QString& currentDirectory);

// True when `pid` runs as the current user the program at this process's executable
// path. Paths are compared, not files: after an update or a rebuild replaced the
// program, the instance that still runs the old file ("<path> (deleted)" to the
// kernel) and a start of the new one are the same installed copy.
bool isSameUserAndExecutable(pid_t pid, uid_t uid);
// The canonical path of the program `pid` runs, as the kernel links it, without the
// " (deleted)" mark of a replaced file; empty when it cannot be read.
QByteArray executablePathOf(pid_t pid);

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

// The address to bind or connect for a socket at `socketPath`: the path itself when it
// fits a socket address, else the same file reached through a descriptor of its folder,
// which stays open while this object lives.
class SocketAddress {
public:
    explicit SocketAddress(const QString& socketPath);
    ~SocketAddress();
    SocketAddress(const SocketAddress&) = delete;
    SocketAddress& operator=(const SocketAddress&) = delete;
    // Empty when the folder cannot be opened.
    const QString& address() const { return address_; }

private:
    QString address_;
    int folderFd_ = -1;
};

// Receiver side: accepts messages from processes of the same user and executable. A
// valid list that `hasRoom` allows (on top of the lists already promised to other
// senders) is answered 1; the sender's 1 then hands it to `accept`.
class InstanceServer : public QObject {
    Q_OBJECT

public:
    using Accept = std::function<bool(const QStringList& paths)>;
    using HasRoom = std::function<bool(const QStringList& paths)>;

    // Without `hasRoom` every valid list has room.
    explicit InstanceServer(Accept accept, HasRoom hasRoom = {}, QObject* parent = nullptr);
    ~InstanceServer() override;
    // Removes a stale socket of an ended instance and listens (owner-only access). False
    // when it cannot: then no later start could reach this one.
    bool listen(const QString& socketPath);
    QString socketPath() const { return server_.fullServerName(); }

private:
    void onConnection();

    Accept accept_;
    HasRoom hasRoom_;
    // Lists answered 1 whose sender has not handed them over yet.
    QList<QStringList> promised_;
    std::unique_ptr<SocketAddress> address_;
    QLocalServer server_;
};

}  // namespace quorvel::host
