// The stand-in's checks of untrusted request bytes: the connection's size caps,
// multipart bodies and signed tokens.

#include <QJsonObject>
#include <gtest/gtest.h>

#include "backend/standin/multipart.h"
#include "backend/standin/request_guard.h"
#include "backend/standin/sign_in_throttle.h"
#include "backend/standin/tokens.h"

namespace standin {
namespace {

using Verdict = RequestSizeTracker::Verdict;

// The first number caps a header block and the second a body, both in bytes. The tables below are
// built around them: bodies of 1000 and 1001 bytes sit on either side of the body cap, and a
// 300-byte header value passes the header cap by itself, so changing a limit means changing the
// cases.
constexpr RequestSizeTracker::Limits kLimits{256, 1000};

// The verdict is the one expected from the last feed() of the bytes, not from each feed on the
// way.
struct TrackerCase {
    const char* what;
    QByteArray bytes;
    Verdict verdict;
};

TEST(RequestSizeTracker, ChecksEveryRequestOfAConnection) {
    // The declared length must match "hello" exactly. With a wrong count, the cases that append a
    // second request would have its first bytes taken as body, or body bytes taken as a header.
    const QByteArray small = "POST /a HTTP/1.1\r\nContent-Length: 5\r\n\r\nhello";
    // A length that parses but passes the cap gives bodyTooLarge (99999), while one that does not
    // fit in 64 bits gives malformed (twenty nines). The WebSocket case sends 5000 bytes after its
    // handshake, more than either cap, and still expects ok, because those bytes are no longer
    // requests.
    const std::vector<TrackerCase> cases = {
        {"two requests in a row", small + small + "GET /b HTTP/1.1\r\n\r\n", Verdict::ok},
        {"a body at the cap", "POST /a HTTP/1.1\r\ncontent-length: 1000\r\n\r\n" + QByteArray(1000, 'x'), Verdict::ok},
        {"a body above the cap", "POST /a HTTP/1.1\r\nContent-Length: 1001\r\n\r\n", Verdict::bodyTooLarge},
        {"a later request above the cap", small + "POST /a HTTP/1.1\r\nContent-Length: 99999\r\n\r\n", Verdict::bodyTooLarge},
        {"a body with no declared length", "POST /a HTTP/1.1\r\nTransfer-Encoding: chunked\r\n\r\n", Verdict::lengthRequired},
        {"two different lengths", "POST /a HTTP/1.1\r\nContent-Length: 1\r\nContent-Length: 2\r\n\r\n", Verdict::malformed},
        {"a length that is no number", "POST /a HTTP/1.1\r\nContent-Length: 1e3\r\n\r\n", Verdict::malformed},
        {"a huge length", "POST /a HTTP/1.1\r\nContent-Length: 99999999999999999999\r\n\r\n", Verdict::malformed},
        {"a header block above the cap", "GET /a HTTP/1.1\r\nX: " + QByteArray(300, 'y') + "\r\n\r\n", Verdict::headerTooLarge},
        {"a header block that never ends", "GET /a HTTP/1.1\r\nX: " + QByteArray(300, 'y'), Verdict::headerTooLarge},
        {"a WebSocket after its handshake",
         "GET /ws HTTP/1.1\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n\r\n" + QByteArray(5000, '\x81'), Verdict::ok},
    };
    for (const TrackerCase& c : cases) {
        SCOPED_TRACE(c.what);
        // Whole, and in pieces of every small size: the verdict may not depend on
        // how the bytes arrive.
        for (int piece : {0, 1, 2, 3, 7, 64}) {
            // The tracker carries its position in the stream from one feed to the next, so each
            // piece size needs a new one.
            RequestSizeTracker tracker(kLimits);
            Verdict verdict = Verdict::ok;
            // Zero stands for a single feed of everything; as a step width it would keep the loop
            // below from advancing.
            if (piece == 0) {
                verdict = tracker.feed(c.bytes);
            } else {
                // The last piece may be shorter, hence the minimum. Only the last verdict is kept,
                // so a refusal has to persist: fed byte by byte, the 324-byte header block passes
                // the cap of 256 well before its end, and the feeds after that must still report
                // headerTooLarge.
                for (qsizetype at = 0; at < c.bytes.size(); at += piece) verdict = tracker.feed(QByteArrayView(c.bytes).sliced(at, std::min<qsizetype>(piece, c.bytes.size() - at)));
            }
            EXPECT_EQ(verdict, c.verdict) << "pieces of " << piece;
        }
    }
}

// Whether a connection owes a header block decides how long it may stay silent.
TEST(RequestSizeTracker, TellsWhetherAHeaderBlockIsOwed) {
    // The last three fields are the expected headerBegun(), awaitingHeader() and headersDone().
    // Begun means that part of a block has arrived, awaiting that the next bytes belong to a
    // header, and done counts the finished blocks.
    struct Case {
        const char* what;
        QByteArray bytes;
        bool begun;
        bool awaiting;
        qint64 done;
    };
    const QByteArray get = "GET /a HTTP/1.1\r\nHost: x\r\n\r\n";
    // With 3 of 10 body bytes received no header is awaited, but with 3 of 3 the connection is
    // back to waiting. Empty lines between requests do not begin a block, and a WebSocket does not
    // return to awaiting one.
    const std::vector<Case> cases = {
        {"nothing yet", "", false, true, 0},
        {"half a header block", "GET /a HTTP/1.1\r\nHost: x", true, true, 0},
        {"a whole request", get, false, true, 1},
        {"empty lines after a request", get + "\r\n", false, true, 1},
        {"a second request begun", get + "GET /b", true, true, 1},
        {"in a body", "POST /a HTTP/1.1\r\nContent-Length: 10\r\n\r\nabc", false, false, 1},
        {"after a body", "POST /a HTTP/1.1\r\nContent-Length: 3\r\n\r\nabc", false, true, 1},
        {"a WebSocket", "GET /ws HTTP/1.1\r\nUpgrade: websocket\r\n\r\nxyz", false, false, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        RequestSizeTracker tracker(kLimits);
        // Half a header block also gives ok, so this verdict says only that no limit was broken;
        // the three getters tell how far the request has come.
        EXPECT_EQ(tracker.feed(c.bytes), Verdict::ok);
        EXPECT_EQ(tracker.headerBegun(), c.begun);
        EXPECT_EQ(tracker.awaitingHeader(), c.awaiting);
        EXPECT_EQ(tracker.headersDone(), c.done);
    }
}

// Every connection may hold a second file (a download): the connections stay below
// half the open-file limit, and one peer leaves room for another.
TEST(GuardedTcpServer, ConnectionCapsStayBelowTheFileLimit) {
    // The smallest count is the tightest: 1024 files leave between 256 and 511 connections, and
    // the cap per peer must fit between 145 and one less than that total.
    for (const qint64 files : {1024, 4096, 20000, 1048576}) {
        SCOPED_TRACE(files);
        const auto limits = GuardedTcpServer::limitsForFiles(kLimits, files);
        EXPECT_LT(2 * qint64(limits.maxConnections), files);
        // A lower bound as well, so that the cap cannot satisfy the check above simply by being
        // tiny.
        EXPECT_GE(limits.maxConnections, files / 4);
        EXPECT_LT(limits.maxConnectionsPerPeer, limits.maxConnections);
        // Room for the realtime sockets one peer may hold (joined and waiting).
        EXPECT_GT(limits.maxConnectionsPerPeer, 128 + 16);
        EXPECT_GT(limits.maxConnectionsPerPeer, 0);
    }
}

TEST(Multipart, FindsTheBoundaryAndTheParts) {
    // The quotes are not part of the boundary. The next line shows that the media type matches in
    // any letter case and that no space is needed after the semicolon.
    EXPECT_EQ(multipartBoundary("multipart/form-data; boundary=\"boundary_.oOo._xyz\""), QByteArray("boundary_.oOo._xyz"));
    EXPECT_EQ(multipartBoundary("Multipart/Form-Data;boundary=abc"), QByteArray("abc"));
    EXPECT_FALSE(multipartBoundary("application/json"));
    EXPECT_FALSE(multipartBoundary("multipart/form-data"));
    // RFC 2046 allows a boundary of at most 70 characters, so 71 is the first length refused.
    EXPECT_FALSE(multipartBoundary("multipart/form-data; boundary=" + QByteArray(71, 'b')));

    // The second body contains a line starting with "--X", which looks like the start of the
    // delimiter "--XY" but is data and must come back unchanged. The line break just before a real
    // delimiter belongs to the delimiter, so the first body is "3600" without it.
    const QByteArray body =
        "--XY\r\nContent-Disposition: form-data; name=\"cacheControl\"\r\n\r\n3600\r\n"
        "--XY\r\nContent-Disposition: form-data; name=\"file\"; filename=\"file\"\r\nContent-Type: application/pdf\r\n\r\n"
        "%PDF\r\n--X not the end\r\n--XY--\r\n";
    const auto parts = parseMultipart(body, "XY");
    ASSERT_TRUE(parts);
    ASSERT_EQ(parts->size(), 2u);
    EXPECT_EQ((*parts)[0].name, "cacheControl");
    EXPECT_EQ((*parts)[0].body, "3600");
    EXPECT_EQ((*parts)[1].fileName, "file");
    EXPECT_EQ((*parts)[1].contentType, "application/pdf");
    EXPECT_EQ((*parts)[1].body, "%PDF\r\n--X not the end");
}

TEST(Multipart, RefusesMalformedBodies) {
    // Each body is refused as a whole: the one without a closing delimiter holds a complete header
    // block, yet its part is not returned.
    const std::vector<std::pair<const char*, QByteArray>> cases = {
        {"no delimiter", "hello"},
        {"no closing delimiter", "--XY\r\nContent-Disposition: form-data; name=\"a\"\r\n\r\nbody"},
        {"no header end", "--XY\r\nContent-Disposition: form-data; name=\"a\"\r\nbody\r\n--XY--"},
        {"a header without a colon", "--XY\r\nbroken\r\n\r\nx\r\n--XY--"},
        {"not form data", "--XY\r\nContent-Disposition: attachment\r\n\r\nx\r\n--XY--"},
        {"garbage after a delimiter", "--XY garbage\r\n\r\nx\r\n--XY--"},
    };
    for (const auto& [what, body] : cases) {
        SCOPED_TRACE(what);
        EXPECT_FALSE(parseMultipart(body, "XY"));
    }
    QByteArray many;
    // Nine parts that each keep to the delimiter and header rules, and with a closing delimiter,
    // are still refused.
    for (int i = 0; i < 9; ++i) many += "--XY\r\nContent-Disposition: form-data; name=\"p\"\r\n\r\nx\r\n";
    EXPECT_FALSE(parseMultipart(many + "--XY--", "XY"));
}

TEST(TokenSigner, AcceptsOnlyItsOwnUnexpiredTokens) {
    const TokenSigner signer(QByteArray(32, 's'));
    QJsonObject claims;
    claims.insert(QLatin1String("sub"), QLatin1String("user"));
    claims.insert(QLatin1String("exp"), 2000.0);
    const QByteArray token = signer.sign(claims);
    // The expiry is exclusive: with exp at 2000, second 1999 is the last one accepted. The
    // assertion also guards the dereference on the next line.
    ASSERT_TRUE(signer.verify(token, 1999));
    EXPECT_EQ(signer.verify(token, 1999)->value(QLatin1String("sub")).toString(), QLatin1String("user"));
    EXPECT_FALSE(signer.verify(token, 2000)) << "expired";
    // Checked at time 0, so that expiry cannot be the reason for the refusal.
    EXPECT_FALSE(TokenSigner(QByteArray(32, 't')).verify(token, 0)) << "another secret";

    const QList<QByteArray> parts = token.split('.');
    // Unpadded base64url, the encoding of the token's own parts, so that a forged part is not
    // refused merely for how it is encoded.
    auto encode = [](const char* json) {
        return QByteArray(json).toBase64(QByteArray::Base64UrlEncoding | QByteArray::OmitTrailingEquals);
    };
    // Each entry changes one aspect of a valid token: "another payload" keeps the original
    // signature, and "padding" adds characters that decode to the same bytes. They are verified at
    // time 0, long before any expiry they carry.
    const std::vector<std::pair<const char*, QByteArray>> forged = {
        {"no signature", parts[0] + '.' + parts[1] + '.'},
        {"algorithm none", encode(R"({"alg":"none"})") + '.' + parts[1] + '.'},
        {"another payload", parts[0] + '.' + encode(R"({"sub":"admin","exp":9999})") + '.' + parts[2]},
        {"padding", parts[0] + '.' + parts[1] + "==." + parts[2]},
        {"four parts", token + ".x"},
        {"empty", QByteArray()},
        {"oversized", QByteArray(9000, 'a')},
    };
    for (const auto& [what, bytes] : forged) {
        SCOPED_TRACE(what);
        EXPECT_FALSE(signer.verify(bytes, 0));
    }
    // Claims without a numeric expiry are refused even when signed.
    QJsonObject endless;
    endless.insert(QLatin1String("sub"), QLatin1String("user"));
    // Signed by the same signer, so the signature is right and the missing expiry is what remains
    // to refuse.
    EXPECT_FALSE(signer.verify(signer.sign(endless), 0));
}

TEST(Codes, AreEightUniformDigits) {
    // A code is text and keeps its leading zeros. Codes printed as plain numbers would come out
    // short about one time in ten, which 200 draws would almost surely show.
    for (int i = 0; i < 200; ++i) {
        const QByteArray code = randomCode();
        ASSERT_EQ(code.size(), 8);
        for (char c : code) ASSERT_TRUE(c >= '0' && c <= '9');
    }
}

TEST(SignInThrottle, WaitsDoubleForTheGuesserAndStayShortForTheAddress) {
    SignInThrottle throttle;
    const QString owner = QStringLiteral("owner@example.test");
    const QString guesser = QStringLiteral("10.0.0.9");
    const QString ownersPeer = QStringLiteral("10.0.0.1");
    const qint64 start = 1000000;
    // Ten free failures, then 1, 2, 4, 8 seconds from the guesser's peer.
    qint64 now = start;
    for (int i = 0; i < 10; ++i) throttle.noteFailure(owner, guesser, now);
    EXPECT_EQ(throttle.waitSeconds(owner, guesser, now), 0);
    // The eleventh failure brings 1 second and the fourteenth 8. Time moves on by exactly the
    // wait, so each new failure comes at the moment the previous wait has run out.
    for (qint64 expected : {1, 2, 4, 8}) {
        throttle.noteFailure(owner, guesser, now);
        EXPECT_EQ(throttle.waitSeconds(owner, guesser, now), expected);
        now += expected;
    }
    // The owner's own peer was never held back.
    EXPECT_EQ(throttle.waitSeconds(owner, ownersPeer, now), 0);
    // Past twenty failures the address waits too, everywhere, but seconds at most.
    for (int i = 0; i < 40; ++i) throttle.noteFailure(owner, QStringLiteral("10.1.0.%1").arg(i), now);
    EXPECT_GT(throttle.waitSeconds(owner, ownersPeer, now), 0);
    EXPECT_LE(throttle.waitSeconds(owner, ownersPeer, now), 4);
    EXPECT_EQ(throttle.waitSeconds(owner, ownersPeer, now + 4), 0);
    // A right password from a peer clears what that peer failed for the address.
    SignInThrottle fresh;
    // Eleven failures are one more than the free ten, the least that brings a wait.
    for (int i = 0; i < 11; ++i) fresh.noteFailure(owner, ownersPeer, start);
    EXPECT_GT(fresh.waitSeconds(owner, ownersPeer, start), 0);
    fresh.noteSuccess(owner, ownersPeer);
    EXPECT_EQ(fresh.waitSeconds(owner, ownersPeer, start), 0);
    // Failures of an earlier window no longer count.
    for (int i = 0; i < 10; ++i) fresh.noteFailure(owner, ownersPeer, start + 100);
    // The ten failures 1000 seconds earlier bring no wait by themselves; if they still counted,
    // this one would be the eleventh and bring one.
    fresh.noteFailure(owner, ownersPeer, start + 1100);
    EXPECT_EQ(fresh.waitSeconds(owner, ownersPeer, start + 1100), 0);
}

TEST(SignInThrottle, AFloodOfAddressesEvictsTheOldestEntriesOnly) {
    SignInThrottle::Limits limits;
    SignInThrottle throttle(limits);
    const QString owner = QStringLiteral("owner@example.test");
    const QString guesser = QStringLiteral("10.0.0.9");
    qint64 now = 1000000;
    // Eighteen stays below the twenty at which the address itself waits, so the wait measured here
    // comes from the guesser's peer. It must be long enough to be still running when the flood
    // ends 11 seconds later.
    for (int i = 0; i < 18; ++i) throttle.noteFailure(owner, guesser, now);
    const qint64 held = throttle.waitSeconds(owner, guesser, now);
    ASSERT_GT(held, 60);
    // One failure each for 10,001 made-up addresses, from as many peers, later on.
    for (int i = 0; i <= 10000; ++i) {
        // Dividing and taking the remainder by 250 gives each address a different peer, and the
        // time moves from now + 1 to now + 11.
        throttle.noteFailure(QStringLiteral("made-up-%1@example.test").arg(i), QStringLiteral("10.2.%1.%2").arg(i / 250).arg(i % 250),
                             now + 1 + i / 1000);
        EXPECT_LE(throttle.size(), limits.maxEntries);
    }
    // The guesser is still held back.
    EXPECT_EQ(throttle.waitSeconds(owner, guesser, now + 11), held - 11);
}

}  // namespace
}  // namespace standin
