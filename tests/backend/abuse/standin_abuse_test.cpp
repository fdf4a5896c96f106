// The stand-in against one abusive client: every case starts a stand-in of its own
// over the local backend's database, with the 1024 open files of a default account,
// attacks it as one client can, and checks that another account is still served
// meanwhile. Each attack prints how long another account's plain read took during it.

#include <gtest/gtest.h>
#include <sys/resource.h>
#include <QCoreApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFile>
#include <QHash>
#include <QHostAddress>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QRandomGenerator>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QTimer>
#include <algorithm>
#include <cstdio>
#include <functional>
#include <memory>
#include <optional>
#include <utility>
#include <vector>

namespace {

constexpr rlim_t kStandInFileLimit = 1024;
const QByteArray kPassword = "Correct-horse-1";

template <typename Predicate>
bool waitUntil(Predicate done, int timeoutMs) {
    QElapsedTimer elapsed;
    elapsed.start();
    for (;;) {
        if (done()) return true;
        if (elapsed.elapsed() >= timeoutMs) return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents | QEventLoop::WaitForMoreEvents, 20);
    }
}

// The local backend's database connection for the request role, from its env file.
std::optional<QString> backendDatabase() {
    QString path = qEnvironmentVariable("QUORVEL_BACKEND_ENV");
    if (path.isEmpty()) path = QStringLiteral(QUORVEL_BACKEND_ENV_DEFAULT);
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) return std::nullopt;
    for (const QByteArray& raw : file.readAll().split('\n')) {
        const QString line = QString::fromUtf8(raw).trimmed();
        if (!line.startsWith(QLatin1String("QUORVEL_BACKEND_DATABASE="))) continue;
        QString value = line.mid(line.indexOf(QLatin1Char('=')) + 1);
        if (value.size() >= 2 && value.startsWith(QLatin1Char('"')) && value.endsWith(QLatin1Char('"'))) {
            value = value.mid(1, value.size() - 2);
        }
        if (!value.isEmpty()) return value;
    }
    return std::nullopt;
}

QByteArray randomLetters(int count) {
    static const char letters[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
    QByteArray text;
    for (int i = 0; i < count; ++i) text.append(letters[QRandomGenerator::global()->bounded(int(sizeof letters) - 1)]);
    return text;
}

// A stand-in process of the test's own: a private state folder, a key of its own,
// new accounts confirmed at once, and the file limit of a default account.
class StandIn {
public:
    ~StandIn() { stop(); }

    bool start(const QString& database) {
        if (!state_.isValid()) return false;
        key_ = "qv_publishable_" + randomLetters(31);
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        // The test's own shard must not reach the child.
        environment.remove(QStringLiteral("GTEST_TOTAL_SHARDS"));
        environment.remove(QStringLiteral("GTEST_SHARD_INDEX"));
        environment.insert(QStringLiteral("QUORVEL_STANDIN_DATABASE"), database);
        environment.insert(QStringLiteral("QUORVEL_STANDIN_KEY"), QString::fromLatin1(key_));
        process_.setProcessEnvironment(environment);
        process_.setProgram(QStringLiteral(QUORVEL_STANDIN_PROGRAM));
        process_.setArguments(
            {QStringLiteral("--state"), state_.filePath(QStringLiteral("standin")), QStringLiteral("--autoconfirm")});
        process_.setProcessChannelMode(QProcess::MergedChannels);
        process_.setStandardOutputFile(state_.filePath(QStringLiteral("standin.log")));
        process_.setChildProcessModifier([] {
            rlimit limit{};
            if (::getrlimit(RLIMIT_NOFILE, &limit) != 0) return;
            limit.rlim_cur = std::min(kStandInFileLimit, limit.rlim_max);
            ::setrlimit(RLIMIT_NOFILE, &limit);
        });
        process_.start();
        if (!process_.waitForStarted(10000)) return false;
        const QString portFile = state_.filePath(QStringLiteral("standin/port"));
        const bool listening =
            waitUntil([&] { return process_.state() != QProcess::Running || QFile(portFile).size() > 0; }, 30000);
        QFile file(portFile);
        if (!listening || !file.open(QIODevice::ReadOnly)) return false;
        port_ = quint16(file.readAll().trimmed().toUInt());
        return port_ != 0;
    }

    // Ends the stand-in; what it wrote (a sanitizer report among it).
    QString stop() {
        if (process_.state() != QProcess::NotRunning) {
            process_.terminate();
            if (!process_.waitForFinished(20000)) {
                process_.kill();
                process_.waitForFinished(5000);
            }
        }
        QFile log(state_.filePath(QStringLiteral("standin.log")));
        return log.open(QIODevice::ReadOnly) ? QString::fromUtf8(log.readAll()) : QString();
    }

    quint16 port() const { return port_; }
    const QByteArray& key() const { return key_; }
    QString log() const {
        QFile file(state_.filePath(QStringLiteral("standin.log")));
        return file.open(QIODevice::ReadOnly) ? QString::fromUtf8(file.readAll()) : QString();
    }

private:
    QTemporaryDir state_;
    QProcess process_;
    QByteArray key_;
    quint16 port_ = 0;
};

struct Answer {
    int status = 0;  // 0: no complete answer in time
    QByteArray body;
    qint64 milliseconds = 0;
};

using Headers = QList<QPair<QByteArray, QByteArray>>;

// One request on a connection of its own from `from`, as a plain client sends it.
Answer request(quint16 port, const QByteArray& method, const QByteArray& target, const Headers& headers,
               const QByteArray& body = {}, int timeoutMs = 15000, const QHostAddress& from = QHostAddress::LocalHost) {
    QByteArray text = method + ' ' + target + " HTTP/1.1\r\nHost: 127.0.0.1\r\n";
    for (const auto& [name, value] : headers) text += name + ": " + value + "\r\n";
    if (method != "GET") {
        text += "Content-Type: application/json\r\nContent-Length: " + QByteArray::number(body.size()) + "\r\n";
    }
    text += "\r\n" + body;
    QElapsedTimer clock;
    clock.start();
    QTcpSocket socket;
    socket.bind(from);
    QByteArray received;
    QObject::connect(&socket, &QTcpSocket::connected, [&] { socket.write(text); });
    QObject::connect(&socket, &QTcpSocket::readyRead, [&] { received += socket.readAll(); });
    socket.connectToHost(QHostAddress::LocalHost, port);
    Answer answer;
    auto complete = [&] {
        const qsizetype end = received.indexOf("\r\n\r\n");
        if (end < 0) return false;
        qsizetype length = 0;
        for (const QByteArray& line : received.first(end).split('\n')) {
            if (line.toLower().startsWith("content-length:")) length = line.mid(15).trimmed().toLongLong();
        }
        if (received.size() < end + 4 + length) return false;
        answer.status = received.mid(9, 3).toInt();
        answer.body = received.mid(end + 4, length);
        return true;
    };
    waitUntil([&] { return complete() || socket.state() == QAbstractSocket::UnconnectedState; }, timeoutMs);
    answer.milliseconds = clock.elapsed();
    return answer;
}

struct Account {
    QByteArray token;
    QString id;
};

class Client {
public:
    explicit Client(const StandIn& standIn) : port_(standIn.port()), key_(standIn.key()) {}

    // A new account, confirmed at once by this stand-in, and its session.
    std::optional<Account> signUp(const char* who) const {
        const QByteArray email = who + ('-' + randomLetters(12).toLower()) + "@example.test";
        const Answer answer = request(port_, "POST", "/auth/v1/signup", {{"apikey", key_}},
                                      "{\"email\":\"" + email + "\",\"password\":\"" + kPassword + "\"}");
        const QJsonObject session = QJsonDocument::fromJson(answer.body).object();
        if (answer.status != 200 || !session.contains(QLatin1String("access_token"))) return std::nullopt;
        return Account{session.value(QLatin1String("access_token")).toString().toLatin1(),
                       session.value(QLatin1String("user")).toObject().value(QLatin1String("id")).toString()};
    }

    // Ends every session of the account.
    int signOut(const Account& account) const {
        return request(port_, "POST", "/auth/v1/logout?scope=global",
                       {{"apikey", key_}, {"Authorization", "Bearer " + account.token}})
            .status;
    }

    // The account's plain read of a table, timed.
    Answer read(const Account& account, int timeoutMs = 15000) const {
        return request(port_, "GET", "/rest/v1/profiles?select=id",
                       {{"apikey", key_}, {"Authorization", "Bearer " + account.token}}, {}, timeoutMs);
    }

private:
    quint16 port_;
    QByteArray key_;
};

// A WebSocket client from a chosen loopback address, in a few lines of the protocol:
// the handshake, masked text frames out, and the server's frames in.
class RawWebSocket {
public:
    RawWebSocket(const StandIn& standIn, const QHostAddress& from) {
        const QByteArray handshake = "GET /realtime/v1/websocket?apikey=" + standIn.key() +
                                     "&vsn=1.0.0 HTTP/1.1\r\nHost: 127.0.0.1\r\nUpgrade: websocket\r\n"
                                     "Connection: Upgrade\r\nSec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\n"
                                     "Sec-WebSocket-Version: 13\r\n\r\n";
        socket_.bind(from);
        QObject::connect(&socket_, &QTcpSocket::connected, [this, handshake] { socket_.write(handshake); });
        QObject::connect(&socket_, &QTcpSocket::readyRead, [this] { onBytes(); });
        QObject::connect(&socket_, &QTcpSocket::disconnected, [this] { ended_ = true; });
        QObject::connect(&socket_, &QTcpSocket::errorOccurred, [this] { ended_ = true; });
        socket_.connectToHost(QHostAddress::LocalHost, standIn.port());
    }

    bool open() const { return open_ && !ended_; }
    bool ended() const { return ended_; }
    bool settled() const { return open_ || ended_; }

    static QByteArray frame(const QByteArray& text) {
        QByteArray bytes;
        bytes.append(char(0x81));  // final text frame
        if (text.size() < 126) {
            bytes.append(char(0x80 | text.size()));
        } else if (text.size() < 65536) {
            bytes.append(char(0x80 | 126));
            bytes.append(char(text.size() >> 8));
            bytes.append(char(text.size() & 0xff));
        } else {
            bytes.append(char(0x80 | 127));
            for (int shift = 56; shift >= 0; shift -= 8) bytes.append(char((quint64(text.size()) >> shift) & 0xff));
        }
        const char mask[4] = {0x12, 0x34, 0x56, 0x78};
        bytes.append(mask, 4);
        for (qsizetype i = 0; i < text.size(); ++i) bytes.append(char(text[i] ^ mask[i % 4]));
        return bytes;
    }

    // Sends at once, or as soon as the socket opens.
    void send(const QJsonObject& message) {
        const QByteArray bytes = frame(QJsonDocument(message).toJson(QJsonDocument::Compact));
        if (open()) {
            socket_.write(bytes);
        } else if (!ended_) {
            pending_ += bytes;
        }
    }
    void write(const QByteArray& frames) {
        if (open()) socket_.write(frames);
    }

    // The server's answer to the message with `ref`, once it came.
    std::optional<QJsonObject> reply(const QString& ref) const {
        for (const QJsonObject& message : received_) {
            if (message.value(QLatin1String("event")).toString() == QLatin1String("phx_reply") &&
                message.value(QLatin1String("ref")).toString() == ref) {
                return message;
            }
        }
        return std::nullopt;
    }
    bool heard(const QString& event) const {
        return std::any_of(received_.begin(), received_.end(), [&event](const QJsonObject& message) {
            return message.value(QLatin1String("event")).toString() == event;
        });
    }

private:
    void onBytes() {
        buffer_ += socket_.readAll();
        if (!open_) {
            const qsizetype end = buffer_.indexOf("\r\n\r\n");
            if (end < 0) return;
            open_ = buffer_.startsWith("HTTP/1.1 101");
            if (!open_) ended_ = true;
            buffer_.remove(0, end + 4);
            if (open_) socket_.write(std::exchange(pending_, QByteArray()));
        }
        for (;;) {
            if (buffer_.size() < 2) return;
            const int opcode = quint8(buffer_[0]) & 0x0f;
            qint64 length = quint8(buffer_[1]) & 0x7f;
            qsizetype at = 2;
            if (length == 126) {
                if (buffer_.size() < 4) return;
                length = (qint64(quint8(buffer_[2])) << 8) | quint8(buffer_[3]);
                at = 4;
            } else if (length == 127) {
                if (buffer_.size() < 10) return;
                length = 0;
                for (int i = 0; i < 8; ++i) length = (length << 8) | quint8(buffer_[2 + i]);
                at = 10;
            }
            if (buffer_.size() < at + length) return;
            const QByteArray payload = buffer_.mid(at, length);
            buffer_.remove(0, at + length);
            if (opcode == 0x1) received_.push_back(QJsonDocument::fromJson(payload).object());
        }
    }

    QTcpSocket socket_;
    QByteArray buffer_;
    QByteArray pending_;
    std::vector<QJsonObject> received_;
    bool open_ = false;
    bool ended_ = false;
};

QString topicOf(const Account& account) {
    return QStringLiteral("realtime:library-sync:") + account.id;
}

QJsonObject joinMessage(const Account& account, const QString& ref) {
    QJsonObject config;
    config.insert(QStringLiteral("private"), true);
    config.insert(QStringLiteral("broadcast"),
                  QJsonObject{{QStringLiteral("ack"), false}, {QStringLiteral("self"), false}});
    QJsonObject payload;
    payload.insert(QStringLiteral("config"), config);
    payload.insert(QStringLiteral("access_token"), QString::fromLatin1(account.token));
    return QJsonObject{{QStringLiteral("topic"), topicOf(account)},
                       {QStringLiteral("event"), QStringLiteral("phx_join")},
                       {QStringLiteral("payload"), payload},
                       {QStringLiteral("ref"), ref},
                       {QStringLiteral("join_ref"), ref}};
}

QJsonObject heartbeat(int ref) {
    return QJsonObject{{QStringLiteral("topic"), QStringLiteral("phoenix")},
                       {QStringLiteral("event"), QStringLiteral("heartbeat")},
                       {QStringLiteral("payload"), QJsonObject()},
                       {QStringLiteral("ref"), QString::number(ref)}};
}

QString statusOf(const std::optional<QJsonObject>& reply) {
    return reply ? reply->value(QLatin1String("payload")).toObject().value(QLatin1String("status")).toString()
                 : QString();
}

QString reasonOf(const std::optional<QJsonObject>& reply) {
    if (!reply) return {};
    const QJsonObject payload = reply->value(QLatin1String("payload")).toObject();
    return payload.value(QLatin1String("response")).toObject().value(QLatin1String("reason")).toString();
}

class StandInUnderAbuse : public ::testing::Test {
protected:
    void SetUp() override {
        const auto database = backendDatabase();
        if (!database) {
            if (qEnvironmentVariable("QUORVEL_REQUIRE_BACKEND") == QLatin1String("1")) {
                FAIL() << "the backend is not running (scripts/backend.sh start)";
            }
            GTEST_SKIP() << "the backend is not running (scripts/backend.sh start)";
        }
        // The attacks open more connections than a default account's file limit.
        rlimit limit{};
        if (::getrlimit(RLIMIT_NOFILE, &limit) == 0) {
            limit.rlim_cur = limit.rlim_max;
            ::setrlimit(RLIMIT_NOFILE, &limit);
        }
        ASSERT_TRUE(standIn_.start(*database)) << standIn_.log().toStdString();
    }

    void TearDown() override {
        const QString log = standIn_.stop();
        EXPECT_FALSE(log.contains(QLatin1String("Sanitizer")) || log.contains(QLatin1String("runtime error:")))
            << log.toStdString();
    }

    void report(const char* attack, const Answer& read) {
        RecordProperty(attack, std::to_string(read.milliseconds));
        std::printf("during %s, another account's read took %lld ms (status %d)\n", attack,
                    static_cast<long long>(read.milliseconds), read.status);
    }

    StandIn standIn_;
};

// Sends a heartbeat on every open socket, as a client keeps its connection alive.
void heartbeatAll(std::vector<std::unique_ptr<RawWebSocket>>& sockets, int ref) {
    for (auto& socket : sockets) socket->send(heartbeat(ref));
}

// Heartbeats every half second until every socket is closed or `timeoutMs` passes;
// says in the failure how many stayed and for how long. Returns the time taken.
qint64 heartbeatUntilAllClosed(std::vector<std::unique_ptr<RawWebSocket>>& sockets, int timeoutMs) {
    QElapsedTimer clock;
    clock.start();
    int ref = 10;
    const bool allClosed = waitUntil(
        [&] {
            if (clock.elapsed() / 500 + 10 > ref) heartbeatAll(sockets, ref++);
            return std::all_of(sockets.begin(), sockets.end(), [](auto& s) { return s->ended(); });
        },
        timeoutMs);
    EXPECT_TRUE(allClosed) << std::count_if(sockets.begin(), sockets.end(), [](auto& s) { return !s->ended(); })
                           << " of " << sockets.size() << " sockets still open after " << clock.elapsed() << " ms";
    return clock.elapsed();
}

TEST_F(StandInUnderAbuse, OneAccountDoesNotTakeEveryRealtimeSlot) {
    const Client client(standIn_);
    const auto attacker = client.signUp("attacker");
    const auto other = client.signUp("other");
    ASSERT_TRUE(attacker && other);

    // 128 sockets from each of two loopback addresses join the attacker's own topic,
    // each as soon as it opens.
    std::vector<std::unique_ptr<RawWebSocket>> sockets;
    for (int i = 0; i < 256; ++i) {
        const QHostAddress from(i < 128 ? QStringLiteral("127.0.0.1") : QStringLiteral("127.0.0.2"));
        sockets.push_back(std::make_unique<RawWebSocket>(standIn_, from));
        RawWebSocket& socket = *sockets.back();
        socket.send(joinMessage(*attacker, QStringLiteral("1")));
        ASSERT_TRUE(waitUntil([&] { return socket.ended() || socket.reply(QStringLiteral("1")); }, 10000));
    }
    const auto joined = std::count_if(sockets.begin(), sockets.end(),
                                      [](auto& s) { return statusOf(s->reply(QStringLiteral("1"))) == "ok"; });
    // A device needs a few sockets; one account does not get a peer's share.
    EXPECT_GE(joined, 4);
    EXPECT_LT(joined, 128);

    // The attacker signs out and keeps its sockets alive.
    EXPECT_EQ(client.signOut(*attacker), 204);
    heartbeatAll(sockets, 2);

    const Answer read = client.read(*other);
    EXPECT_EQ(read.status, 200);
    report("one account's 256 sockets", read);
    RawWebSocket device(standIn_, QHostAddress::LocalHost);
    ASSERT_TRUE(waitUntil([&] { return device.settled(); }, 10000));
    device.send(joinMessage(*other, QStringLiteral("1")));
    ASSERT_TRUE(waitUntil([&] { return device.ended() || device.reply(QStringLiteral("1")); }, 10000));
    EXPECT_EQ(statusOf(device.reply(QStringLiteral("1"))), QStringLiteral("ok"))
        << reasonOf(device.reply(QStringLiteral("1"))).toStdString();
}

// A socket whose channels are all gone counts as joined no longer: it has the few
// seconds of a new socket to join again, heartbeats or not.
TEST_F(StandInUnderAbuse, ASocketWithoutChannelsIsClosedThoughItSendsHeartbeats) {
    const Client client(standIn_);
    struct Case {
        const char* what;
        std::function<void(const Account&, std::vector<std::unique_ptr<RawWebSocket>>&)> endChannels;
        bool closedByServer;  // the server tells the channel it ended
    };
    const std::vector<Case> cases = {
        {"the channel left",
         [](const Account& account, std::vector<std::unique_ptr<RawWebSocket>>& sockets) {
             for (auto& socket : sockets) {
                 socket->send(QJsonObject{{QStringLiteral("topic"), topicOf(account)},
                                          {QStringLiteral("event"), QStringLiteral("phx_leave")},
                                          {QStringLiteral("payload"), QJsonObject()},
                                          {QStringLiteral("ref"), QStringLiteral("2")}});
             }
         },
         false},
        {"the session ended", [&client](const Account& account, auto&) { EXPECT_EQ(client.signOut(account), 204); },
         true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const auto account = client.signUp("channels");
        ASSERT_TRUE(account);
        std::vector<std::unique_ptr<RawWebSocket>> sockets;
        for (int i = 0; i < 3; ++i)
            sockets.push_back(std::make_unique<RawWebSocket>(standIn_, QHostAddress::LocalHost));
        ASSERT_TRUE(waitUntil(
            [&] { return std::all_of(sockets.begin(), sockets.end(), [](auto& s) { return s->open(); }); }, 10000));
        for (auto& socket : sockets) socket->send(joinMessage(*account, QStringLiteral("1")));
        ASSERT_TRUE(waitUntil(
            [&] {
                return std::all_of(sockets.begin(), sockets.end(),
                                   [](auto& s) { return statusOf(s->reply(QStringLiteral("1"))) == "ok"; });
            },
            10000));
        c.endChannels(*account, sockets);

        // Heartbeats every half second do not keep the sockets.
        heartbeatUntilAllClosed(sockets, 20000);
        if (c.closedByServer) {
            for (auto& socket : sockets) EXPECT_TRUE(socket->heard(QStringLiteral("phx_close")));
        }
    }
}

// A socket that never joins a channel is closed, however often it sends heartbeats.
TEST_F(StandInUnderAbuse, ASocketThatNeverJoinsIsClosedThoughItSendsHeartbeats) {
    std::vector<std::unique_ptr<RawWebSocket>> sockets;
    for (int i = 0; i < 3; ++i) sockets.push_back(std::make_unique<RawWebSocket>(standIn_, QHostAddress::LocalHost));
    ASSERT_TRUE(waitUntil(
        [&] { return std::all_of(sockets.begin(), sockets.end(), [](auto& s) { return s->open(); }); }, 10000));
    const qint64 taken = heartbeatUntilAllClosed(sockets, 30000);
    std::printf("sockets that never joined were closed %lld ms after they opened, heartbeats and all\n",
                static_cast<long long>(taken));
}

// Connections of the peer every local client is, past its cap: the ones that withhold
// a body they declared are let go within seconds, and at the cap the oldest one that
// withholds or sits idle between requests makes room for a new client's request.
TEST_F(StandInUnderAbuse, WithheldBodiesAndIdleConnectionsDoNotShutOutAnotherClient) {
    const Client client(standIn_);
    const auto other = client.signUp("other");
    ASSERT_TRUE(other);
    constexpr int kConnections = 400;
    struct Case {
        const char* what;
        QByteArray request;
        // The attack's connections end within seconds by themselves.
        bool endByThemselves;
    };
    const std::vector<Case> cases = {
        {"400 withheld request bodies",
         "POST /rest/v1/library_folders HTTP/1.1\r\nHost: 127.0.0.1\r\napikey: " + standIn_.key() +
             "\r\nContent-Type: application/json\r\nContent-Length: 100000\r\n\r\n{",
         true},
        {"400 idle kept-alive connections",
         "GET /rest/v1/profiles?select=id HTTP/1.1\r\nHost: 127.0.0.1\r\napikey: " + standIn_.key() + "\r\n\r\n",
         false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        std::vector<std::unique_ptr<QTcpSocket>> attack;
        int connected = 0;
        int answered = 0;
        for (int i = 0; i < kConnections; ++i) {
            auto socket = std::make_unique<QTcpSocket>();
            QTcpSocket* raw = socket.get();
            const QByteArray text = c.request;
            QObject::connect(raw, &QTcpSocket::connected, [raw, text, &connected] {
                ++connected;
                raw->write(text);
            });
            QObject::connect(raw, &QTcpSocket::readyRead, [raw, &answered] {
                if (raw->readAll().startsWith("HTTP/1.1 ")) ++answered;
            });
            raw->connectToHost(QHostAddress::LocalHost, standIn_.port());
            attack.push_back(std::move(socket));
            // Each connection settled before the next, as one client opens them.
            waitUntil(
                [&] {
                    return raw->state() != QAbstractSocket::ConnectingState &&
                           raw->state() != QAbstractSocket::HostLookupState;
                },
                2000);
        }
        waitUntil([&] { return connected >= kConnections; }, 10000);
        if (!c.endByThemselves) {
            waitUntil(
                [&] {
                    return answered +
                               std::count_if(attack.begin(), attack.end(),
                                             [](auto& s) { return s->state() == QAbstractSocket::UnconnectedState; }) >=
                           kConnections;
                },
                30000);
            waitUntil([] { return false; }, 1500);  // quiet since their answers
        } else {
            // A body that stopped coming a moment ago may be an upload between two
            // packets and keeps its connection; withheld, it is closed to make room
            // once quiet for a while. A loaded stand-in reads the attack's last bytes
            // late: the read comes when they have been quiet that long.
            waitUntil([] { return false; }, 600);
        }
        const auto open = std::count_if(attack.begin(), attack.end(),
                                        [](auto& s) { return s->state() == QAbstractSocket::ConnectedState; });
        const Answer read = client.read(*other, 20000);
        EXPECT_EQ(read.status, 200) << read.body.toStdString() << " with " << open << " attack connections open";
        report(c.what, read);
        if (c.endByThemselves) {
            QElapsedTimer clock;
            clock.start();
            EXPECT_TRUE(waitUntil(
                [&] {
                    return std::all_of(attack.begin(), attack.end(),
                                       [](auto& s) { return s->state() == QAbstractSocket::UnconnectedState; });
                },
                15000))
                << std::count_if(attack.begin(), attack.end(),
                                 [](auto& s) { return s->state() != QAbstractSocket::UnconnectedState; })
                << " connections still open after " << clock.elapsed() << " ms";
        }
        for (auto& socket : attack) socket->abort();
    }
}

// Connections of the peer every local client is, up to its cap, each declaring a
// large body and sending it a byte every 100 ms: never quiet, but far behind any
// upload's pace, so they make room for another client's request.
TEST_F(StandInUnderAbuse, TrickledBodiesDoNotShutOutAnotherClient) {
    const Client client(standIn_);
    const auto other = client.signUp("other");
    ASSERT_TRUE(other);
    constexpr int kConnections = 400;
    const QByteArray head =
        "POST /auth/v1/token?grant_type=password HTTP/1.1\r\nHost: 127.0.0.1\r\napikey: " + standIn_.key() +
        "\r\nContent-Type: application/json\r\nContent-Length: 53000000\r\n\r\n{";
    std::vector<std::unique_ptr<QTcpSocket>> attack;
    int connected = 0;
    for (int i = 0; i < kConnections; ++i) {
        auto socket = std::make_unique<QTcpSocket>();
        QTcpSocket* raw = socket.get();
        QObject::connect(raw, &QTcpSocket::connected, [raw, &head, &connected] {
            ++connected;
            raw->write(head);
        });
        raw->connectToHost(QHostAddress::LocalHost, standIn_.port());
        attack.push_back(std::move(socket));
    }
    waitUntil([&] { return connected >= kConnections; }, 10000);
    QTimer trickle;
    trickle.setInterval(100);
    QObject::connect(&trickle, &QTimer::timeout, [&] {
        for (auto& socket : attack) {
            if (socket->state() == QAbstractSocket::ConnectedState) socket->write(" ");
        }
    });
    trickle.start();
    // Longer than the grace any body has before it is owed at a pace.
    waitUntil([] { return false; }, 7000);
    const auto open = std::count_if(attack.begin(), attack.end(),
                                    [](auto& s) { return s->state() == QAbstractSocket::ConnectedState; });
    const Answer read = client.read(*other, 20000);
    EXPECT_EQ(read.status, 200) << read.body.toStdString() << " with " << open << " attack connections open";
    report("400 trickled request bodies", read);
    trickle.stop();
    for (auto& socket : attack) socket->abort();
}

// A client's upload that is still arriving is no room to make: at the peer's cap the
// half-sent headers opened meanwhile make room among themselves, and the upload gets
// its answer once its whole body is in.
TEST_F(StandInUnderAbuse, AnUploadInFlightOutlastsHalfSentHeadersAtThePeersCap) {
    constexpr qint64 kBody = 2 * 1024 * 1024;
    constexpr qint64 kChunk = 64 * 1024;
    constexpr int kConnections = 400;
    const QByteArray body = "{\"email\":\"a@b.cd\",\"password\":\"" + QByteArray(kBody - 32, 'x') + "\"}";
    ASSERT_EQ(body.size(), kBody);
    QTcpSocket upload;
    QByteArray answer;
    QObject::connect(&upload, &QTcpSocket::readyRead, [&] { answer += upload.readAll(); });
    upload.connectToHost(QHostAddress::LocalHost, standIn_.port());
    ASSERT_TRUE(waitUntil([&] { return upload.state() == QAbstractSocket::ConnectedState; }, 5000));
    upload.write("POST /auth/v1/token?grant_type=password HTTP/1.1\r\nHost: 127.0.0.1\r\napikey: " + standIn_.key() +
                 "\r\nContent-Type: application/json\r\nContent-Length: " + QByteArray::number(kBody) + "\r\n\r\n");

    const QByteArray half = "GET /auth/v1/health HTTP/1.1\r\nHost: 127.0.0.1\r\n";
    std::vector<std::unique_ptr<QTcpSocket>> attack;
    qint64 sent = 0;
    bool cut = false;
    while (sent < kBody) {
        upload.write(body.mid(sent, kChunk));
        sent += kChunk;
        // Meanwhile the same peer opens connections that never finish their header.
        for (int i = 0; i < 40 && attack.size() < kConnections; ++i) {
            auto socket = std::make_unique<QTcpSocket>();
            QTcpSocket* raw = socket.get();
            QObject::connect(raw, &QTcpSocket::connected, [raw, &half] { raw->write(half); });
            raw->connectToHost(QHostAddress::LocalHost, standIn_.port());
            attack.push_back(std::move(socket));
        }
        waitUntil([] { return false; }, 100);
        if (!answer.isEmpty() || upload.state() != QAbstractSocket::ConnectedState) {
            cut = true;
            break;
        }
    }
    EXPECT_FALSE(cut) << "the upload was answered or closed after " << sent << " of " << kBody
                      << " bytes: " << answer.left(80).toStdString();
    EXPECT_GE(attack.size(), size_t(kConnections));
    ASSERT_TRUE(waitUntil(
        [&] { return answer.contains("\r\n\r\n") || upload.state() != QAbstractSocket::ConnectedState; }, 15000));
    EXPECT_TRUE(answer.startsWith("HTTP/1.1 ")) << "no answer after the whole body";
    EXPECT_FALSE(answer.startsWith("HTTP/1.1 408")) << answer.left(80).toStdString();
    for (auto& socket : attack) socket->abort();
}

TEST_F(StandInUnderAbuse, HalfSentHeadersDoNotShutOutAnotherClient) {
    const Client client(standIn_);
    const auto other = client.signUp("other");
    ASSERT_TRUE(other);

    // More connections than the stand-in has files, each with half a header block,
    // from the address every local client shares.
    constexpr int kConnections = 1065;
    const QByteArray half =
        "GET /rest/v1/profiles?select=id HTTP/1.1\r\nHost: 127.0.0.1\r\napikey: " + standIn_.key().left(8);
    std::vector<std::unique_ptr<QTcpSocket>> attack;
    int connected = 0;
    int closed = 0;
    for (int i = 0; i < kConnections; ++i) {
        auto socket = std::make_unique<QTcpSocket>();
        QTcpSocket* raw = socket.get();
        QObject::connect(raw, &QTcpSocket::connected, [raw, &half, &connected] {
            ++connected;
            raw->write(half);
        });
        QObject::connect(raw, &QTcpSocket::disconnected, [&closed] { ++closed; });
        raw->connectToHost(QHostAddress::LocalHost, standIn_.port());
        attack.push_back(std::move(socket));
    }
    waitUntil([&] { return connected >= kConnections; }, 10000);

    const Answer read = client.read(*other, 20000);
    EXPECT_EQ(read.status, 200) << read.body.toStdString();
    report("1065 half-sent request headers", read);

    // And the half-sent requests are let go within seconds.
    QElapsedTimer clock;
    clock.start();
    EXPECT_TRUE(waitUntil(
        [&] {
            return std::all_of(attack.begin(), attack.end(),
                               [](auto& s) { return s->state() == QAbstractSocket::UnconnectedState; });
        },
        15000))
        << closed << " of " << connected << " connections closed after " << clock.elapsed() << " ms";
}

TEST_F(StandInUnderAbuse, ABroadcastFloodEndsTheSocketAndAnotherAccountStillReads) {
    const Client client(standIn_);
    const auto attacker = client.signUp("attacker");
    const auto other = client.signUp("other");
    ASSERT_TRUE(attacker && other);
    RawWebSocket socket(standIn_, QHostAddress::LocalHost);
    ASSERT_TRUE(waitUntil([&] { return socket.settled(); }, 10000));
    socket.send(joinMessage(*attacker, QStringLiteral("1")));
    ASSERT_TRUE(waitUntil([&] { return statusOf(socket.reply(QStringLiteral("1"))) == "ok"; }, 10000));

    // 24,599 broadcasts of 1 KiB each on the account's own topic, sent at once.
    QJsonObject payload;
    payload.insert(QStringLiteral("type"), QStringLiteral("broadcast"));
    payload.insert(QStringLiteral("event"), QStringLiteral("library_changed"));
    payload.insert(QStringLiteral("payload"), QJsonObject{{QStringLiteral("pad"), QString(1024, QLatin1Char('x'))}});
    const QJsonObject message{{QStringLiteral("topic"), topicOf(*attacker)},
                              {QStringLiteral("event"), QStringLiteral("broadcast")},
                              {QStringLiteral("payload"), payload},
                              {QStringLiteral("ref"), QStringLiteral("2")},
                              {QStringLiteral("join_ref"), QStringLiteral("1")}};
    const QByteArray one = RawWebSocket::frame(QJsonDocument(message).toJson(QJsonDocument::Compact));
    QByteArray flood;
    flood.reserve(one.size() * 24599);
    for (int i = 0; i < 24599; ++i) flood += one;
    socket.write(flood);
    waitUntil([] { return false; }, 200);  // the flood is under way

    const Answer read = client.read(*other, 30000);
    EXPECT_EQ(read.status, 200);
    report("a flood of 24,599 broadcasts", read);
    QElapsedTimer clock;
    clock.start();
    EXPECT_TRUE(waitUntil([&] { return socket.ended(); }, 5000))
        << "the flooding socket is still open " << clock.elapsed() << " ms after the read";
}

}  // namespace
