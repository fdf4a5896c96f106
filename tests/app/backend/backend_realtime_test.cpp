// Realtime broadcast through the client: two devices of one account on a private
// topic, acknowledged sends, the HTTP endpoint, rejoining after a lost connection,
// topics of other accounts refused, and channels kept joined across the lives of
// their access tokens.

#include <QDateTime>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QRandomGenerator>
#include <QTcpSocket>
#include <QWebSocket>
#include <functional>

#include "app/backend/backend_query.h"
#include "app/backend/backend_realtime.h"
#include "app/backend/backend_storage.h"
#include "tests/app/backend/backend_fixture.h"
#include "tests/app/backend/private_standin.h"

namespace quorvel::testing {
namespace {

const QString kPassword = QStringLiteral("Correct-horse-1");

struct Listener {
    std::vector<RealtimeChannelStatus> statuses;
    std::vector<QPair<QString, JsonObject>> received;

    void watch(RealtimeChannel& channel) {
        QObject::connect(&channel, &RealtimeChannel::statusChanged,
                         [this](RealtimeChannelStatus status, const QString&) { statuses.push_back(status); });
        QObject::connect(&channel, &RealtimeChannel::broadcastReceived,
                         [this](const QString& event, const JsonObject& payload) { received.push_back({event, payload}); });
    }
    bool has(RealtimeChannelStatus status) const {
        return std::find(statuses.begin(), statuses.end(), status) != statuses.end();
    }
};

RealtimeChannelOptions acknowledged() {
    RealtimeChannelOptions options;
    options.ack = true;
    return options;
}

class BackendRealtime : public BackendTest {
protected:
    void SetUp() override {
        BackendTest::SetUp();
        if (IsSkipped() || HasFatalFailure()) return;
        email_ = uniqueEmail("realtime");
        phone_ = device();
        owner_ = signUpConfirmed(*phone_.client, email_, kPassword).id;
        laptop_ = device();
        runTask(laptop_.client->signInWithPassword(email_, kPassword));
        topic_ = QStringLiteral("library-sync:") + owner_;
    }

    QString email_;
    QString owner_;
    QString topic_;
    Device phone_;
    Device laptop_;
};

TEST_F(BackendRealtime, BroadcastFromOneDeviceReachesTheOtherWithinASecond) {
    auto sender = phone_.client->channel(topic_, acknowledged());
    auto receiver = laptop_.client->channel(topic_, acknowledged());
    Listener sent;
    Listener heard;
    sent.watch(*sender);
    heard.watch(*receiver);
    sender->subscribe();
    receiver->subscribe();
    ASSERT_TRUE(waitUntil([&] { return sender->isSubscribed() && receiver->isSubscribed(); }, 10000));
    EXPECT_EQ(heard.statuses, std::vector<RealtimeChannelStatus>{RealtimeChannelStatus::subscribed});

    JsonObject payload;
    payload.append(QStringLiteral("n"), 1);
    QElapsedTimer clock;
    clock.start();
    EXPECT_EQ(runTask(sender->send(QStringLiteral("library_changed"), payload)), RealtimeSendStatus::ok);
    ASSERT_TRUE(waitUntil([&] { return !heard.received.empty(); }, 1000)) << "no broadcast within a second";
    EXPECT_LT(clock.elapsed(), 1000);
    EXPECT_EQ(heard.received[0].first, QStringLiteral("library_changed"));
    EXPECT_EQ(heard.received[0].second, payload);
    // The sender does not hear itself.
    EXPECT_TRUE(sent.received.empty());

    // Through the HTTP endpoint, without joining.
    auto unjoined = phone_.client->channel(topic_, RealtimeChannelOptions());
    runTask(unjoined->httpSend(QStringLiteral("encrypted_snapshot_ready"), JsonObject(), 3000));
    ASSERT_TRUE(waitUntil([&] { return heard.received.size() == 2; }, 5000));
    EXPECT_EQ(heard.received[1].first, QStringLiteral("encrypted_snapshot_ready"));
    runTask(phone_.client->removeChannel(unjoined));

    runTask(laptop_.client->removeChannel(receiver));
    EXPECT_TRUE(heard.has(RealtimeChannelStatus::closed));
    EXPECT_EQ(runTask(receiver->send(QStringLiteral("library_changed"), JsonObject())), RealtimeSendStatus::error);
}

TEST_F(BackendRealtime, SelfOptionEchoesAndVaultTopicsNeedTheVaultIdForm) {
    RealtimeChannelOptions echo;
    echo.self = true;
    auto channel = phone_.client->channel(QStringLiteral("vault-sync:") + owner_ + QStringLiteral(":0123456789abcdef0123456789abcdef"), echo);
    Listener listener;
    listener.watch(*channel);
    channel->subscribe();
    ASSERT_TRUE(waitUntil([&] { return channel->isSubscribed(); }, 10000));
    EXPECT_EQ(runTask(channel->send(QStringLiteral("encrypted_snapshot_ready"), JsonObject())), RealtimeSendStatus::ok);
    EXPECT_TRUE(waitUntil([&] { return !listener.received.empty(); }, 5000));

    auto malformed = phone_.client->channel(QStringLiteral("vault-sync:") + owner_ + QStringLiteral(":XYZ"), RealtimeChannelOptions());
    Listener refused;
    refused.watch(*malformed);
    malformed->subscribe();
    ASSERT_TRUE(waitUntil([&] { return refused.has(RealtimeChannelStatus::channelError); }, 10000));
    EXPECT_FALSE(malformed->isSubscribed());
}

TEST_F(BackendRealtime, ChannelsJoinAgainAfterTheConnectionBreaks) {
    auto receiver = laptop_.client->channel(topic_, RealtimeChannelOptions());
    Listener heard;
    heard.watch(*receiver);
    receiver->subscribe();
    ASSERT_TRUE(waitUntil([&] { return receiver->isSubscribed(); }, 10000));

    // The connection drops as on a network change.
    QWebSocket* socket = laptop_.client->findChild<QWebSocket*>();
    ASSERT_TRUE(socket);
    socket->abort();
    ASSERT_TRUE(waitUntil([&] { return heard.has(RealtimeChannelStatus::channelError); }, 5000));
    ASSERT_TRUE(waitUntil([&] { return heard.statuses.back() == RealtimeChannelStatus::subscribed; }, 15000));
    EXPECT_EQ(std::count(heard.statuses.begin(), heard.statuses.end(), RealtimeChannelStatus::subscribed), 2);

    auto sender = phone_.client->channel(topic_, RealtimeChannelOptions());
    runTask(sender->httpSend(QStringLiteral("library_changed"), JsonObject(), 3000));
    EXPECT_TRUE(waitUntil([&] { return !heard.received.empty(); }, 5000));
}

TEST_F(BackendRealtime, AListenerWhoseSessionEndsIsClosed) {
    auto receiver = laptop_.client->channel(topic_, RealtimeChannelOptions());
    Listener heard;
    heard.watch(*receiver);
    receiver->subscribe();
    ASSERT_TRUE(waitUntil([&] { return receiver->isSubscribed(); }, 10000));
    runTask(laptop_.client->signOut());
    auto sender = phone_.client->channel(topic_, RealtimeChannelOptions());
    runTask(sender->httpSend(QStringLiteral("library_changed"), JsonObject(), 3000));
    ASSERT_TRUE(waitUntil([&] { return heard.has(RealtimeChannelStatus::closed); }, 5000));
    EXPECT_TRUE(heard.received.empty());
}

TEST_F(BackendRealtime, IdleSocketsDoNotShutOutADevicesJoin) {
    // 256 WebSockets with only the publishable key, joining nothing, from another
    // peer (a loopback address of their own, so that the stand-in's closing of idle
    // sockets touches no other test's).
    const QHostAddress peer(QStringLiteral("127.%1.%2.%3")
                                .arg(1 + QRandomGenerator::global()->bounded(250))
                                .arg(QRandomGenerator::global()->bounded(250))
                                .arg(2 + QRandomGenerator::global()->bounded(250)));
    const QUrl base(environment_.url);
    const QByteArray handshake = "GET /realtime/v1/websocket?apikey=" + environment_.key.toUtf8() +
                                 "&vsn=1.0.0 HTTP/1.1\r\nHost: 127.0.0.1\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n"
                                 "Sec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\nSec-WebSocket-Version: 13\r\n\r\n";
    std::vector<std::unique_ptr<QTcpSocket>> idle;
    int opened = 0;
    int closed = 0;
    for (int i = 0; i < 256; ++i) {
        auto socket = std::make_unique<QTcpSocket>();
        QTcpSocket* raw = socket.get();
        ASSERT_TRUE(raw->bind(peer));
        QObject::connect(raw, &QTcpSocket::connected, [raw, &handshake] { raw->write(handshake); });
        QObject::connect(raw, &QTcpSocket::readyRead, [raw, &opened] {
            if (raw->property("upgraded").toBool()) return;
            if (raw->peek(12).startsWith("HTTP/1.1 101")) {
                raw->setProperty("upgraded", true);
                ++opened;
            }
        });
        QObject::connect(raw, &QTcpSocket::disconnected, [&closed] { ++closed; });
        raw->connectToHost(QHostAddress::LocalHost, quint16(base.port()));
        idle.push_back(std::move(socket));
    }
    ASSERT_TRUE(waitUntil([&] { return opened >= 256; }, 30000)) << opened << " opened, " << closed << " closed";

    // A device still joins at once.
    auto channel = phone_.client->channel(topic_, RealtimeChannelOptions());
    Listener listener;
    listener.watch(*channel);
    channel->subscribe();
    ASSERT_TRUE(waitUntil([&] { return channel->isSubscribed(); }, 10000));
    EXPECT_TRUE(listener.has(RealtimeChannelStatus::subscribed));

    // And the idle sockets are closed within seconds, the joined one stays.
    EXPECT_TRUE(waitUntil([&] { return closed == 256; }, 15000)) << closed << " of 256 closed";
    auto sender = laptop_.client->channel(topic_, acknowledged());
    sender->subscribe();
    ASSERT_TRUE(waitUntil([&] { return sender->isSubscribed(); }, 10000));
    EXPECT_EQ(runTask(sender->send(QStringLiteral("still_here"), JsonObject())), RealtimeSendStatus::ok);
    ASSERT_TRUE(waitUntil([&] { return !listener.received.empty(); }, 5000));
    EXPECT_EQ(listener.received.front().first, QStringLiteral("still_here"));
}

// The client protocol 2.0.0 of the hosted service: messages as arrays
// [join_ref, ref, topic, event, payload], and a client's broadcast as a binary frame.
QByteArray binaryBroadcast(const QByteArray& joinRef, const QByteArray& ref, const QByteArray& topic,
                           const QByteArray& event, const QByteArray& json) {
    QByteArray frame;
    frame.append(char(3));  // a client's broadcast
    for (const QByteArray* part : {&joinRef, &ref, &topic, &event}) frame.append(char(part->size()));
    frame.append(char(0));  // no metadata
    frame.append(char(1));  // the payload is JSON
    frame += joinRef + ref + topic + event + json;
    return frame;
}

TEST_F(BackendRealtime, ProtocolTwoSpeaksInArraysAndTakesBinaryBroadcasts) {
    const QUrl base(environment_.url);
    QUrl address;
    address.setScheme(QStringLiteral("ws"));
    address.setHost(base.host());
    address.setPort(base.port());
    address.setPath(QStringLiteral("/realtime/v1/websocket"));
    address.setQuery(QStringLiteral("apikey=") + environment_.key + QStringLiteral("&vsn=2.0.0"));
    const QString fullTopic = QStringLiteral("realtime:") + topic_;
    struct Peer {
        QWebSocket socket;
        std::vector<QJsonArray> received;
    };
    Peer speaker;
    Peer listener;
    for (Peer* peer : {&speaker, &listener}) {
        QObject::connect(&peer->socket, &QWebSocket::textMessageReceived, [peer](const QString& text) {
            peer->received.push_back(QJsonDocument::fromJson(text.toUtf8()).array());
        });
        peer->socket.open(address);
    }
    ASSERT_TRUE(waitUntil([&] {
        return speaker.socket.state() == QAbstractSocket::ConnectedState &&
               listener.socket.state() == QAbstractSocket::ConnectedState;
    }, 10000));
    auto join = [&](Peer& peer, const QString& token) {
        QJsonObject config;
        config.insert(QStringLiteral("private"), true);
        config.insert(QStringLiteral("broadcast"), QJsonObject{{QStringLiteral("ack"), true}, {QStringLiteral("self"), false}});
        QJsonObject payload;
        payload.insert(QStringLiteral("config"), config);
        payload.insert(QStringLiteral("access_token"), token);
        const QJsonArray message{QStringLiteral("1"), QStringLiteral("1"), fullTopic, QStringLiteral("phx_join"), payload};
        peer.socket.sendTextMessage(QString::fromUtf8(QJsonDocument(message).toJson(QJsonDocument::Compact)));
    };
    join(speaker, phone_.client->currentSession()->accessToken);
    join(listener, laptop_.client->currentSession()->accessToken);
    auto replied = [](const Peer& peer, const QString& ref) -> std::optional<QJsonArray> {
        for (const QJsonArray& message : peer.received) {
            if (message.size() == 5 && message[3].toString() == QLatin1String("phx_reply") && message[1].toString() == ref) {
                return message;
            }
        }
        return std::nullopt;
    };
    ASSERT_TRUE(waitUntil([&] { return replied(speaker, QStringLiteral("1")) && replied(listener, QStringLiteral("1")); }, 10000));
    const QJsonArray joined = *replied(listener, QStringLiteral("1"));
    EXPECT_EQ(joined[0].toString(), QStringLiteral("1"));
    EXPECT_EQ(joined[2].toString(), fullTopic);
    EXPECT_EQ(joined[4].toObject().value(QStringLiteral("status")).toString(), QStringLiteral("ok"));

    speaker.socket.sendBinaryMessage(binaryBroadcast("1", "2", fullTopic.toUtf8(), "library_changed", "{\"revision\":7}"));
    ASSERT_TRUE(waitUntil([&] { return replied(speaker, QStringLiteral("2")).has_value(); }, 5000));
    EXPECT_EQ(replied(speaker, QStringLiteral("2"))->at(4).toObject().value(QStringLiteral("status")).toString(), QStringLiteral("ok"));
    auto broadcastOf = [](const Peer& peer) -> std::optional<QJsonObject> {
        for (const QJsonArray& message : peer.received) {
            if (message.size() == 5 && message[3].toString() == QLatin1String("broadcast")) return message[4].toObject();
        }
        return std::nullopt;
    };
    ASSERT_TRUE(waitUntil([&] { return broadcastOf(listener).has_value(); }, 5000));
    const QJsonObject heard = *broadcastOf(listener);
    EXPECT_EQ(heard.value(QStringLiteral("event")).toString(), QStringLiteral("library_changed"));
    EXPECT_EQ(heard.value(QStringLiteral("payload")).toObject().value(QStringLiteral("revision")).toInt(), 7);
    EXPECT_FALSE(broadcastOf(speaker));

    // The row rules still decide: a binary broadcast on another account's topic is
    // refused, and a frame of another kind ends the connection.
    const QByteArray foreign = "realtime:library-sync:00000000-0000-0000-0000-000000000000";
    speaker.socket.sendBinaryMessage(binaryBroadcast("1", "3", foreign, "library_changed", "{}"));
    ASSERT_TRUE(waitUntil([&] { return replied(speaker, QStringLiteral("3")).has_value(); }, 5000));
    EXPECT_EQ(replied(speaker, QStringLiteral("3"))->at(4).toObject().value(QStringLiteral("status")).toString(),
              QStringLiteral("error"));
    speaker.socket.sendBinaryMessage(QByteArray("\x07garbage"));
    EXPECT_TRUE(waitUntil([&] { return speaker.socket.state() == QAbstractSocket::UnconnectedState; }, 5000));
}


// The access token behind a channel: the service ends a channel whose token lapsed
// and refuses a join with a lapsed, foreign or revoked token. These cases run a
// stand-in of their own where they need short-lived tokens or a restart.
class RealtimeTokens : public BackendTest {
protected:
    void SetUp() override {
        BackendTest::SetUp();
        if (IsSkipped() || HasFatalFailure()) return;
        email_ = uniqueEmail("tokens");
        Device maker = device();
        owner_ = signUpConfirmed(*maker.client, email_, kPassword).id;
        runTask(maker.client->signOut());
        topic_ = QStringLiteral("library-sync:") + owner_;
    }

    // A device of the account signed in at `url` (by default the local backend).
    Device signedIn(const QString& url = {}) {
        Device made = device(30, url);
        runTask(made.client->signInWithPassword(email_, kPassword));
        return made;
    }

    // Broadcasts from another device of the account until `listener` hears one.
    bool heardFromAnotherDevice(Device& other, const Listener& listener, int timeoutMs) {
        const size_t before = listener.received.size();
        auto sender = other.client->channel(topic_, RealtimeChannelOptions());
        runTask(sender->httpSend(QStringLiteral("library_changed"), JsonObject(), 3000));
        const bool heard = waitUntil([&] { return listener.received.size() > before; }, timeoutMs);
        runTask(other.client->removeChannel(sender));
        return heard;
    }

    QString email_;
    QString owner_;
    QString topic_;
};

// Waits `ms` with the event loop running: the program idles.
void idleFor(int ms) { waitUntil([] { return false; }, ms); }

TEST_F(RealtimeTokens, AJoinedChannelStillHearsAfterItsTokenWouldHaveLapsed) {
    PrivateStandIn standIn(environment_);
    ASSERT_TRUE(standIn.start({QStringLiteral("--access-token-seconds"), QStringLiteral("10")})) << standIn.log().toStdString();
    Device laptop = signedIn(standIn.url());
    Device phone = signedIn(standIn.url());
    auto receiver = laptop.client->channel(topic_, RealtimeChannelOptions());
    Listener heard;
    heard.watch(*receiver);
    receiver->subscribe();
    ASSERT_TRUE(waitUntil([&] { return receiver->isSubscribed(); }, 10000));
    const QString firstToken = laptop.client->currentSession()->accessToken;

    // Two of the token's lives and the service's look at lapsed channels after them,
    // without a single request of the laptop's own.
    idleFor(25000);
    ASSERT_TRUE(laptop.client->currentSession());
    // Compared, never printed: a token is a credential.
    EXPECT_TRUE(laptop.client->currentSession()->accessToken != firstToken) << "the session was not refreshed";
    EXPECT_TRUE(heardFromAnotherDevice(phone, heard, 3000)) << "the idle device no longer hears the other";
    // The channel was never ended on the way.
    EXPECT_EQ(heard.statuses, std::vector<RealtimeChannelStatus>{RealtimeChannelStatus::subscribed});
}

// A device whose clock is a day from the service's: it still refreshes its session
// before the service refuses the token, and a request after the token's life is
// answered. The service's expiry time is on its own clock; the device must not read it
// on its own.
TEST_F(RealtimeTokens, ADeviceADayOffTheServicesClockRefreshesItsSessionInTime) {
    for (const qint64 offset : {qint64(86400), qint64(-86400)}) {
        SCOPED_TRACE(offset > 0 ? "the device a day behind" : "the device a day ahead");
        PrivateStandIn standIn(environment_);
        ASSERT_TRUE(standIn.start({QStringLiteral("--access-token-seconds"), QStringLiteral("6"),
                                   QStringLiteral("--clock-offset-seconds"), QString::number(offset)}))
            << standIn.log().toStdString();
        Device laptop = signedIn(standIn.url());
        const QString firstToken = laptop.client->currentSession()->accessToken;
        idleFor(9000);
        // What every request of the program asks first, then a request with it.
        EXPECT_TRUE(runTask(laptop.client->freshAccessToken()));
        BackendUser user;
        EXPECT_NO_THROW(user = runTask(laptop.client->getUser())) << "a request after the token's life was refused";
        EXPECT_EQ(user.id, owner_);
        ASSERT_TRUE(laptop.client->currentSession());
        // Compared, never printed: a token is a credential.
        EXPECT_TRUE(laptop.client->currentSession()->accessToken != firstToken) << "the session was not refreshed";
    }
}

// A device a day behind the service starts again with its saved session, whose expiry
// reads a day late here (as one saved from the service's own expiry time reads) while
// the service already finds its token lapsed. Whatever the device sends first, the
// refusal renews the session once and the request is answered: it stays signed in.
TEST_F(RealtimeTokens, ADeviceStartedWithATokenTheServiceFindsLapsedRenewsItAndStaysSignedIn) {
    PrivateStandIn standIn(environment_);
    ASSERT_TRUE(standIn.start({QStringLiteral("--access-token-seconds"), QStringLiteral("6"),
                               QStringLiteral("--clock-offset-seconds"), QStringLiteral("86400")}))
        << standIn.log().toStdString();
    const QString bucket = QStringLiteral("pdf-quorvel-vault");
    const QString folder = owner_ + QStringLiteral("/0123456789abcdef0123456789abcdef/objects");
    const QByteArray stored("sealed bytes of a part");
    const QString storedKey = folder + QLatin1Char('/') + sha256Hex(stored) + QStringLiteral(".aead");
    struct Case {
        const char* what;
        std::function<void(BackendClient&)> request;
    };
    const std::vector<Case> cases = {
        {"the account's check of its user",
         [&](BackendClient& client) { EXPECT_EQ(runTask(client.getUser()).id, owner_); }},
        {"a table",
         [&](BackendClient& client) {
             runTask(client.from(QStringLiteral("library_folders")).select(QStringLiteral("id")).get());
         }},
        {"a listing of the storage",
         [&](BackendClient& client) {
             const std::vector<StorageEntry> entries =
                 runTask(client.storage(bucket).list(folder, StorageListOptions()));
             EXPECT_EQ(entries.size(), 1u);
         }},
        {"a download",
         [&](BackendClient& client) {
             EXPECT_EQ(runTask(client.storage(bucket).download(storedKey, {}, 1024)), stored);
         }},
        {"an upload",
         [&](BackendClient& client) {
             const QByteArray bytes("sealed bytes of another part");
             runTask(
                 client.storage(bucket).upload(folder + QLatin1Char('/') + sha256Hex(bytes) + QStringLiteral(".aead"),
                                               bytes, uploadAs("application/octet-stream")));
         }},
        {"a broadcast",
         [&](BackendClient& client) {
             auto channel = client.channel(topic_, RealtimeChannelOptions());
             runTask(channel->httpSend(QStringLiteral("library_changed"), JsonObject(), 3000));
             runTask(client.removeChannel(channel));
         }},
        {"a channel join",
         [&](BackendClient& client) {
             auto channel = client.channel(topic_, RealtimeChannelOptions());
             channel->subscribe();
             EXPECT_TRUE(waitUntil([&] { return channel->isSubscribed(); }, 15000));
             runTask(client.removeChannel(channel));
         }},
    };
    {
        Device maker = signedIn(standIn.url());
        runTask(maker.client->storage(bucket).upload(storedKey, stored, uploadAs("application/octet-stream")));
    }
    // Each case a device of its own, each signed in once; the program then ends.
    std::vector<Device> devices;
    std::vector<BackendSession> saved;
    for (std::size_t i = 0; i < cases.size(); ++i) {
        Device before = signedIn(standIn.url());
        BackendSession session = *before.client->currentSession();
        session.expiresAt += 86400;
        saved.push_back(session);
        devices.push_back(device(30, standIn.url()));
        runTask(devices.back().storage->persistSession(QString::fromUtf8(writeJson(session.toJson()))));
    }
    idleFor(8000);
    for (std::size_t i = 0; i < cases.size(); ++i) {
        SCOPED_TRACE(cases[i].what);
        BackendClient& client = *devices[i].client;
        int signedOut = 0;
        QObject::connect(&client, &BackendClient::authStateChanged, [&signedOut](BackendAuthEvent event) {
            if (event == BackendAuthEvent::signedOut) ++signedOut;
        });
        runTask(client.initialize());
        ASSERT_TRUE(client.currentSession());
        ASSERT_GT(client.currentSession()->expiresAt, QDateTime::currentSecsSinceEpoch() + 3600);
        EXPECT_NO_THROW(cases[i].request(client)) << "a request with the lapsed token was refused";
        EXPECT_EQ(signedOut, 0);
        ASSERT_TRUE(client.currentSession()) << "signed out";
        // Compared, never printed: a token is a credential.
        EXPECT_TRUE(client.currentSession()->accessToken != saved[i].accessToken) << "the session was not renewed";
    }
}

TEST_F(RealtimeTokens, AChannelJoinedAfterTheTokenLapsedJoinsWithAFreshOne) {
    PrivateStandIn standIn(environment_);
    ASSERT_TRUE(standIn.start({QStringLiteral("--access-token-seconds"), QStringLiteral("6")})) << standIn.log().toStdString();
    Device laptop = signedIn(standIn.url());
    Device phone = signedIn(standIn.url());
    // Idle with no channel (nothing refreshes then) until the token lapsed.
    idleFor(7000);
    ASSERT_LE(laptop.client->currentSession()->expiresAt, QDateTime::currentSecsSinceEpoch());
    // Two channels and a request want a fresh token at once. Refresh tokens are
    // single-use (a second exchange of one ends the session): one exchange serves all.
    auto receiver = laptop.client->channel(topic_, RealtimeChannelOptions());
    auto vault = laptop.client->channel(
        QStringLiteral("vault-sync:") + owner_ + QStringLiteral(":0123456789abcdef0123456789abcdef"), RealtimeChannelOptions());
    Listener heard;
    heard.watch(*receiver);
    receiver->subscribe();
    vault->subscribe();
    const BackendQuery folders = laptop.client->from(QStringLiteral("library_folders")).select(QStringLiteral("id"));
    EXPECT_NO_THROW(runTask(folders.get()));
    ASSERT_TRUE(waitUntil([&] { return receiver->isSubscribed() && vault->isSubscribed(); }, 10000))
        << "joined with the lapsed token";
    EXPECT_EQ(heard.statuses, std::vector<RealtimeChannelStatus>{RealtimeChannelStatus::subscribed});
    EXPECT_TRUE(heardFromAnotherDevice(phone, heard, 3000));
    // The session still stands.
    EXPECT_NO_THROW(runTask(laptop.client->getUser()));
}

TEST_F(RealtimeTokens, AJoinRefusedForItsTokenRefreshesTheSessionAndJoins) {
    PrivateStandIn standIn(environment_);
    ASSERT_TRUE(standIn.start()) << standIn.log().toStdString();
    Device laptop = signedIn(standIn.url());
    auto receiver = laptop.client->channel(topic_, RealtimeChannelOptions());
    Listener heard;
    heard.watch(*receiver);
    receiver->subscribe();
    ASSERT_TRUE(waitUntil([&] { return receiver->isSubscribed(); }, 10000));
    const QString firstToken = laptop.client->currentSession()->accessToken;

    // The service starts again with a new signing key: every access token it gave out
    // is refused, the sessions behind them (and their refresh tokens) stand.
    standIn.stop();
    ASSERT_TRUE(standIn.start()) << standIn.log().toStdString();
    ASSERT_TRUE(waitUntil([&] { return heard.has(RealtimeChannelStatus::channelError); }, 10000));
    ASSERT_TRUE(waitUntil([&] { return receiver->isSubscribed(); }, 20000)) << "the refused join was not retried with a fresh token";
    EXPECT_TRUE(laptop.client->currentSession()->accessToken != firstToken);
    Device phone = signedIn(standIn.url());
    EXPECT_TRUE(heardFromAnotherDevice(phone, heard, 3000));
}

TEST_F(RealtimeTokens, ARevokedSessionSignsTheDeviceOutInsteadOfJoiningForEver) {
    Device laptop = signedIn();
    Device phone = signedIn();
    auto receiver = laptop.client->channel(topic_, RealtimeChannelOptions());
    Listener heard;
    heard.watch(*receiver);
    int signedOut = 0;
    QObject::connect(laptop.client.get(), &BackendClient::authStateChanged, [&signedOut](BackendAuthEvent event) {
        if (event == BackendAuthEvent::signedOut) ++signedOut;
    });
    receiver->subscribe();
    ASSERT_TRUE(waitUntil([&] { return receiver->isSubscribed(); }, 10000));

    // The phone ends every other session of the account: the service ends the
    // laptop's channel, refuses its join and then its refresh.
    runTask(phone.client->signOut(BackendSignOutScope::others));
    ASSERT_TRUE(waitUntil([&] { return !laptop.client->currentSession().has_value(); }, 20000))
        << "the device keeps a revoked session";
    EXPECT_EQ(signedOut, 1);
    // Signed out, the channel waits for a session instead of trying again.
    const size_t settled = heard.statuses.size();
    idleFor(12000);
    EXPECT_EQ(heard.statuses.size(), settled);
    EXPECT_FALSE(receiver->isSubscribed());
}

}  // namespace
}  // namespace quorvel::testing
