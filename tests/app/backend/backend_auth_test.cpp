// The sign-in service through the client: sign-up with confirmation, sign-in,
// recovery by code, PKCE links, session persistence, refresh and revoked sessions,
// and the service's own error codes.

#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QCoroNetworkReply>
#include <QHostAddress>
#include <QTcpServer>
#include <QTcpSocket>
#include <QUrlQuery>

#include "app/backend/backend_query.h"
#include "app/backend/backend_storage.h"
#include "tests/app/backend/backend_fixture.h"

namespace quorvel::testing {
namespace {

// Long and mixed enough for the service to accept; the tests that need a refusal or a change bring
// their own passwords.
const QString kPassword = QStringLiteral("Correct-horse-1");

class BackendAuth : public BackendTest {};

// The code stays optional, so an error that carries none differs from any expected text instead of
// turning into an empty string.
std::optional<QString> codeOf(const BackendAuthError& error) { return error.code(); }

TEST_F(BackendAuth, SignUpWaitsForTheEmailedCodeThenSignsIn) {
    Device phone = device();
    std::vector<BackendAuthEvent> events;
    QObject::connect(phone.client.get(), &BackendClient::authStateChanged,
                     [&events](BackendAuthEvent event) { events.push_back(event); });
    const QString email = uniqueEmail("signup");
    JsonObject metadata;
    metadata.append(QStringLiteral("display_name"), QStringLiteral("Ana"));
    const BackendAuthResponse created = runTask(phone.client->signUp(email, kPassword, metadata));
    ASSERT_TRUE(created.user);
    // Until the address is confirmed, sign-up answers with the user alone. The missing session
    // here and the missing current session below show that the client does not treat this answer
    // as a sign-in.
    EXPECT_FALSE(created.session);
    EXPECT_FALSE(created.user->emailConfirmedAt);
    EXPECT_EQ(created.user->email, email);
    EXPECT_FALSE(phone.client->currentSession());

    const auto unconfirmed = expectFailure<BackendAuthError>([&] { runTask(phone.client->signInWithPassword(email, kPassword)); });
    // The password is right, so the refusal must name the missing confirmation and not the
    // credentials.
    EXPECT_EQ(codeOf(unconfirmed), QStringLiteral("email_not_confirmed"));

    const QString code = lastCode(email, QStringLiteral("signup"));
    // ASSERT rather than EXPECT, since the rest of the test has nothing to work with unless a
    // whole code was mailed.
    ASSERT_EQ(code.size(), 8);
    const BackendAuthResponse verified = runTask(phone.client->verifyOtp(email, code, BackendOtpType::signup));
    ASSERT_TRUE(verified.session);
    EXPECT_TRUE(verified.user->emailConfirmedAt);
    // The name given at sign-up comes back with the confirmed user, so the metadata has to survive
    // the wait for the code.
    EXPECT_EQ(verified.user->userMetadata.find(u"display_name")->asString(), QStringLiteral("Ana"));
    EXPECT_EQ(phone.client->currentSession()->user.id, verified.user->id);
    // The session is kept in the store in the client's own text form.
    ASSERT_TRUE(phone.storage->session());
    // Looks for the refresh token inside the stored text instead of comparing the whole, so the
    // test does not depend on the order or set of fields.
    EXPECT_TRUE(phone.storage->session()->contains(verified.session->refreshToken));

    // A code is good once.
    const auto reused = expectFailure<BackendAuthError>(
        [&] { runTask(phone.client->verifyOtp(email, code, BackendOtpType::signup)); });
    // A used code gives the same answer as a wrong one, otp_expired, as the wrong recovery code in
    // RefusalsKeepTheServiceCodes shows.
    EXPECT_EQ(codeOf(reused), QStringLiteral("otp_expired"));

    const BackendUser fetched = runTask(phone.client->getUser());
    EXPECT_EQ(fetched.id, verified.user->id);
    // Neither the failed second use of the code nor getUser() may add an event after the sign-in.
    EXPECT_EQ(events.back(), BackendAuthEvent::signedIn);

    runTask(phone.client->signOut());
    EXPECT_FALSE(phone.client->currentSession());
    // Sign-out has to clear both the client's memory and the store. With only the first cleared, a
    // new client on the same store would restore the session.
    EXPECT_FALSE(phone.storage->session());
    EXPECT_EQ(events.back(), BackendAuthEvent::signedOut);

    // The upper-case address must lead to the same account, so addresses are matched without
    // regard to case.
    const BackendAuthResponse again = runTask(phone.client->signInWithPassword(email.toUpper(), kPassword));
    EXPECT_EQ(again.user->id, verified.user->id);
}

TEST_F(BackendAuth, RefusalsKeepTheServiceCodes) {
    Device phone = device();
    const QString email = uniqueEmail("codes");
    signUpConfirmed(*phone.client, email, kPassword);
    // The control character sits in front of an otherwise normal, unique address, so nothing but
    // that character can cause the refusal.
    const QString withNul = QStringLiteral("nul") + QChar(0) + uniqueEmail("byte");
    // U+0085, like U+009B and U+0090 below, lies in the C1 range U+0080 to U+009F. These are
    // encoded as two bytes in UTF-8, so a check for bytes under 0x20 alone would not catch them.
    const QString withC1 = QStringLiteral("c1") + QChar(0x85) + uniqueEmail("byte");
    const QString passwordWithNul = QStringLiteral("Clave") + QChar(0) + QStringLiteral("segura1");
    const QString passwordWithC1 = QStringLiteral("Clave") + QChar(0x9b) + QStringLiteral("segura1");
    const auto named = [](const QString& name) {
        JsonObject data;
        data.append(QStringLiteral("name"), name);
        return data;
    };
    const QString nameWithNul = QStringLiteral("Ana") + QChar(0);
    const QString nameWithC1 = QStringLiteral("Ana") + QChar(0x90);

    struct Case {
        const char* what;
        std::function<void()> call;
        const char* code;
        int status;
    };
    // The updateUser cases need the session that signUpConfirmed() leaves on `phone`, so the
    // refused calls in this list must not end it. The sign-ups and requests with a malformed
    // address run on a fresh device each.
    const std::vector<Case> cases = {
        {"wrong password", [&] { runTask(phone.client->signInWithPassword(email, QStringLiteral("Wrong-pass-1"))); },
         "invalid_credentials", 400},
        {"unknown address", [&] { runTask(phone.client->signInWithPassword(uniqueEmail("nobody"), kPassword)); },
         "invalid_credentials", 400},
        {"address taken", [&] { runTask(phone.client->signUp(email, kPassword, JsonObject())); }, "user_already_exists", 422},
        {"short password", [&] { runTask(phone.client->signUp(uniqueEmail("weak"), QStringLiteral("short"), JsonObject())); },
         "weak_password", 422},
        {"same password",
         [&] {
             BackendUserUpdate update;
             update.password = kPassword;
             // The current password is given correctly, so the check of who is asking passes and
             // the refusal is about the new password being the old one.
             update.currentPassword = kPassword;
             runTask(phone.client->updateUser(update));
         },
         "same_password", 422},
        {"new password without the current one",
         [&] {
             BackendUserUpdate update;
             update.password = QStringLiteral("Another-pass-2");
             runTask(phone.client->updateUser(update));
         },
         "reauthentication_needed", 400},
        {"wrong current password",
         [&] {
             BackendUserUpdate update;
             update.password = QStringLiteral("Another-pass-2");
             // The new password would be acceptable; only the proof of the current one is wrong.
             // The code is the same as for a failed sign-in.
             update.currentPassword = QStringLiteral("Not-the-one-3");
             runTask(phone.client->updateUser(update));
         },
         "invalid_credentials", 400},
        {"wrong recovery code",
         [&] { runTask(phone.client->verifyOtp(email, QStringLiteral("00000000"), BackendOtpType::recovery)); },
         "otp_expired", 403},
        // An address with a NUL byte is refused as input, never passed to the database.
        {"sign-up of an address with a NUL byte",
         [&] { runTask(device().client->signUp(withNul, kPassword, JsonObject())); }, "validation_failed", 400},
        {"sign-in of an address with a NUL byte",
         [&] { runTask(device().client->signInWithPassword(withNul, kPassword)); }, "validation_failed", 400},
        {"confirmation resent to an address with a NUL byte", [&] { runTask(device().client->resend(withNul)); },
         "validation_failed", 400},
        {"recovery of an address with a NUL byte", [&] { runTask(device().client->resetPasswordForEmail(withNul)); },
         "validation_failed", 400},
        {"code for an address with a NUL byte",
         [&] { runTask(device().client->verifyOtp(withNul, QStringLiteral("00000000"), BackendOtpType::signup)); },
         "validation_failed", 400},
        // So are C1 control characters, and both in passwords and names, wherever they go.
        {"sign-up of an address with a C1 character",
         [&] { runTask(device().client->signUp(withC1, kPassword, JsonObject())); }, "validation_failed", 400},
        {"sign-in of an address with a C1 character",
         [&] { runTask(device().client->signInWithPassword(withC1, kPassword)); }, "validation_failed", 400},
        {"recovery of an address with a C1 character", [&] { runTask(device().client->resetPasswordForEmail(withC1)); },
         "validation_failed", 400},
        {"sign-up with a NUL byte in the password",
         [&] { runTask(device().client->signUp(uniqueEmail("nulpass"), passwordWithNul, JsonObject())); },
         "validation_failed", 400},
        {"sign-up with a C1 character in the password",
         [&] { runTask(device().client->signUp(uniqueEmail("c1pass"), passwordWithC1, JsonObject())); },
         "validation_failed", 400},
        {"sign-in with a NUL byte in the password",
         [&] { runTask(device().client->signInWithPassword(email, passwordWithNul)); }, "validation_failed", 400},
        {"sign-up with a NUL byte in the name",
         [&] { runTask(device().client->signUp(uniqueEmail("nulname"), kPassword, named(nameWithNul))); },
         "validation_failed", 400},
        {"sign-up with a C1 character in the name",
         [&] { runTask(device().client->signUp(uniqueEmail("c1name"), kPassword, named(nameWithC1))); },
         "validation_failed", 400},
        {"new password with a NUL byte",
         [&] {
             BackendUserUpdate update;
             update.password = passwordWithNul;
             // The current password is right, so the answer can come only from the control
             // character in the new one.
             update.currentPassword = kPassword;
             runTask(phone.client->updateUser(update));
         },
         "validation_failed", 400},
        {"current password with a NUL byte",
         [&] {
             BackendUserUpdate update;
             update.password = QStringLiteral("Another-pass-2");
             // Expects validation_failed and not invalid_credentials: the input is checked for its
             // characters before it is compared with the stored password.
             update.currentPassword = passwordWithNul;
             runTask(phone.client->updateUser(update));
         },
         "validation_failed", 400},
        {"name changed to one with a NUL byte",
         [&] {
             BackendUserUpdate update;
             update.data = named(nameWithNul);
             runTask(phone.client->updateUser(update));
         },
         "validation_failed", 400},
        {"name changed to one with a C1 character",
         [&] {
             BackendUserUpdate update;
             update.data = named(nameWithC1);
             runTask(phone.client->updateUser(update));
         },
         "validation_failed", 400},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // The call has to throw exactly this kind of error. Code and status are compared
        // separately because several codes share the status 400.
        const auto error = expectFailure<BackendAuthError>(c.call);
        EXPECT_EQ(error.code(), QString::fromLatin1(c.code));
        EXPECT_EQ(error.status(), c.status);
    }

}

// How many mails of `type` went to `email`.
int mailCount(const QString& outbox, const QString& email, const QString& type) {
    QFile file(outbox);
    // -1 stands for an outbox that cannot be opened, so a wrong path is not mistaken for "no mail
    // was sent".
    if (!file.open(QIODevice::ReadOnly)) return -1;
    int count = 0;
    // The outbox holds one JSON object per line. The line break at the end of the file yields an
    // empty last piece, which is skipped below because it would not parse.
    for (const QByteArray& line : file.readAll().split('\n')) {
        if (line.trimmed().isEmpty()) continue;
        // `mail` refers into `parsed`, so the parsed value has to be kept in a variable of its own
        // for as long as the fields are read.
        const JsonValue parsed = parseJson(line);
        const JsonObject& mail = parsed.asObject();
        // Adds the result of the comparison, 1 when both the recipient and the type match and 0
        // otherwise.
        count += mail.find(u"to")->asString() == email && mail.find(u"type")->asString() == type;
    }
    return count;
}

TEST_F(BackendAuth, EmailRequestsAnswerAlikeWhetherOrNotTheAddressHasAnAccount) {
    Device phone = device();
    const QString confirmed = uniqueEmail("known");
    signUpConfirmed(*phone.client, confirmed, kPassword);
    const QString waiting = uniqueEmail("waiting");
    // Signed up but left unconfirmed on purpose. This call already mails the first confirmation,
    // which is why the resend case expects one mail and not two.
    runTask(phone.client->signUp(waiting, kPassword, JsonObject()));
    struct Case {
        const char* what;
        std::function<void()> ask;
        QString to;
        const char* type;
        int mails;  // after asking twice within the interval
    };
    // The confirmed address also expects one signup mail: the one from its own sign-up. Asking for
    // another answers without an error but sends nothing. Recovery starts from no mail, so its
    // first request sends one and the second none.
    const std::vector<Case> cases = {
        {"recovery, known address", [&] { runTask(phone.client->resetPasswordForEmail(confirmed)); }, confirmed, "recovery", 1},
        {"recovery, unknown address", [&] { runTask(phone.client->resetPasswordForEmail(uniqueEmail("nobody"))); }, {},
         "recovery", 0},
        // The sign-up itself sent the first confirmation.
        {"confirmation, unconfirmed address", [&] { runTask(phone.client->resend(waiting)); }, waiting, "signup", 1},
        {"confirmation, confirmed address", [&] { runTask(phone.client->resend(confirmed)); }, confirmed, "signup", 1},
        {"confirmation, unknown address", [&] { runTask(phone.client->resend(uniqueEmail("nobody"))); }, {}, "signup", 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Within the interval the second request is answered as the first: no 429
        // that would tell an account exists.
        EXPECT_NO_THROW(c.ask());
        EXPECT_NO_THROW(c.ask());
        // For unknown addresses the name is made up inside the call and not kept, so there is no
        // recipient to look up in the outbox.
        if (!c.to.isEmpty()) {
            EXPECT_EQ(mailCount(environment_.outbox, c.to, QString::fromLatin1(c.type)), c.mails);
        }
    }
}

// One HTTP exchange with the stand-in from the loopback address `from`: a second
// peer on one machine.
struct RawAnswer {
    // Stays 0 unless a complete answer was read, which lets the caller tell a failed connection
    // from a refusal by the service.
    int status = 0;
    QByteArray headers;
    QByteArray body;
};

// Writes the HTTP request by hand on a blocking socket, because the local address has to be chosen
// before connecting. A failed bind or connect, a closed connection or the time limit all return
// the answer with status 0.
RawAnswer exchangeFrom(const QString& from, const QUrl& base, const QByteArray& method, const QString& path,
                       const QByteArray& key, const QByteArray& body) {
    QTcpSocket socket;
    RawAnswer answer;
    // Binding first fixes the source address the service sees. It relies on the system accepting
    // other 127.x.x.x addresses as local, and where it does not, the answer stays empty.
    if (!socket.bind(QHostAddress(from))) return answer;
    socket.connectToHost(QHostAddress::LocalHost, quint16(base.port()));
    if (!socket.waitForConnected(5000)) return answer;
    // Content-Length counts the bytes of the encoded body, not its characters. "Connection: close"
    // asks the service not to keep the connection open for another request.
    const QByteArray request = method + ' ' + path.toUtf8() + " HTTP/1.1\r\nHost: 127.0.0.1\r\napikey: " + key +
                               "\r\nContent-Type: application/json\r\nContent-Length: " + QByteArray::number(body.size()) +
                               "\r\nConnection: close\r\n\r\n" + body;
    socket.write(request);
    QByteArray received;
    QElapsedTimer timer;
    timer.start();
    // Until the header block and the body its Content-Length announces are in.
    while (timer.elapsed() < 30000) {
        const qsizetype end = received.indexOf("\r\n\r\n");
        if (end >= 0) {
            const QByteArray headers = received.left(end);
            // The search runs on a lower-case copy because header names may be written in either
            // case. Lowering does not move any byte, so the position is valid in the original too.
            const qsizetype at = headers.toLower().indexOf("content-length:");
            // 15 is the length of "content-length:", so the text from there to the end of the line
            // is the number. Without that header the length counts as 0 and the answer is complete
            // as soon as the headers are.
            const qsizetype length = at < 0 ? 0 : headers.mid(at + 15, headers.indexOf('\r', at) - at - 15).trimmed().toLongLong();
            // The 4 is the blank line between headers and body. With the headers ending at 100 and
            // a length of 50, at least 154 bytes must have arrived.
            if (received.size() - end - 4 >= length) {
                answer.headers = headers;
                answer.body = received.mid(end + 4);
                // In "HTTP/1.1 429 ..." the status is the three characters from position 9.
                answer.status = headers.mid(9, 3).toInt();
                return answer;
            }
        }
        // Gives up only once the connection is closed and nothing is left to read. Checking the
        // state alone could discard an answer that arrived together with the close.
        if (socket.state() != QAbstractSocket::ConnectedState && !socket.bytesAvailable()) break;
        if (socket.waitForReadyRead(1000)) received += socket.readAll();
    }
    return answer;
}

TEST_F(BackendAuth, GuessingFromOnePeerSlowsThatPeerNotTheOwner) {
    Device phone = device();
    const QString email = uniqueEmail("guessed");
    signUpConfirmed(*phone.client, email, kPassword);
    runTask(phone.client->signOut());
    // 21 wrong passwords in quick succession from another peer: a loopback address
    // of its own for each run, as the stand-in remembers peers for a while.
    const QString peer = QStringLiteral("127.%1.%2.%3")
                             .arg(1 + QRandomGenerator::global()->bounded(250))
                             .arg(QRandomGenerator::global()->bounded(250))
                             .arg(2 + QRandomGenerator::global()->bounded(250));
    // The address is the real account's and only the password is wrong, so the tries count against
    // an existing account and show whether its owner is held back as well.
    const QByteArray wrong = QStringLiteral("{\"email\":\"%1\",\"password\":\"Wrong-pass-1\"}").arg(email).toUtf8();
    const QUrl base(environment_.url);
    std::vector<int> statuses;
    for (int i = 0; i < 21; ++i) {
        const RawAnswer answer = exchangeFrom(peer, base, "POST",
                                              QStringLiteral("/auth/v1/token?grant_type=password"),
                                              environment_.key.toUtf8(), wrong);
        // Status 0 means there was no exchange at all, for example because the address could not
        // be bound. Without this stop such runs would be counted among the answers below.
        ASSERT_NE(answer.status, 0) << "no answer to " << peer.toStdString();
        statuses.push_back(answer.status);
        if (answer.status == 429) {
            EXPECT_TRUE(answer.headers.toLower().contains("retry-after:"));
        }
    }
    // The guesser is slowed after ten tries (a wait that doubles, so a slow machine
    // may let one or two more through)...
    const auto tried = std::count(statuses.begin(), statuses.end(), 400);
    // A wrong password that is really checked answers 400 and one that is held back answers 429,
    // so counting the 400s gives the number of guesses that got through.
    EXPECT_GE(tried, 10);
    EXPECT_LE(tried, 13);
    // The two counts must add up to 21, so any other status fails here. With 10 tries let through,
    // for example, 11 answers have to be 429.
    EXPECT_EQ(std::count(statuses.begin(), statuses.end(), 429), 21 - tried);
    // ...while the owner, on another peer, signs in with the right password at once.
    Device laptop = device();
    // The same account signs in from the ordinary loopback address, so the delay has to be tied to
    // the peer and not to the account alone.
    EXPECT_TRUE(runTask(laptop.client->signInWithPassword(email, kPassword)).session);
}

TEST_F(BackendAuth, ANewPasswordEndsEveryOtherSession) {
    const QString email = uniqueEmail("stolen");
    Device phone = device();
    signUpConfirmed(*phone.client, email, kPassword);
    // The second device signs in with the correct password, so its session is valid and differs
    // from the phone's only in which sign-in created it.
    Device thief = device();
    runTask(thief.client->signInWithPassword(email, kPassword));

    // A session that does not know the password cannot set one.
    BackendUserUpdate takeover;
    // currentPassword is left out, as it would be by someone who holds the session but does not
    // know the password.
    takeover.password = QStringLiteral("Thiefs-pass-7");
    const auto refused = expectFailure<BackendAuthError>([&] { runTask(thief.client->updateUser(takeover)); });
    EXPECT_EQ(refused.code(), QStringLiteral("reauthentication_needed"));

    BackendUserUpdate change;
    change.password = QStringLiteral("Owners-pass-8");
    change.currentPassword = kPassword;
    runTask(phone.client->updateUser(change));
    // The session that made the change goes on working; only the others are ended.
    EXPECT_EQ(runTask(phone.client->getUser()).email, email);

    // The other session reads nothing, refreshes nothing and changes nothing more.
    const auto read = expectFailure<BackendAuthError>([&] { runTask(thief.client->getUser()); });
    EXPECT_EQ(read.code(), QStringLiteral("session_not_found"));
    const auto table = expectFailure<BackendTableError>(
        [&] { runTask(thief.client->from(QStringLiteral("profiles")).select(QStringLiteral("id")).get()); });
    // The table service reports the ended session as plain 401, while the sign-in service names it
    // session_not_found. Code that handles an ended session has to recognise both.
    EXPECT_EQ(table.status(), 401);
    // The refresh token must end together with the access token. Otherwise the second device could
    // simply exchange it for a new session after the password change.
    const auto refresh = expectFailure<BackendAuthError>([&] { runTask(thief.client->refreshSession()); });
    EXPECT_EQ(refresh.code(), QStringLiteral("session_not_found"));
}

TEST_F(BackendAuth, PasswordChangeAndMetadataUpdate) {
    Device phone = device();
    const QString email = uniqueEmail("change");
    signUpConfirmed(*phone.client, email, kPassword);
    BackendUserUpdate update;
    update.password = QStringLiteral("Brand-new-pass-9");
    update.currentPassword = kPassword;
    JsonObject marker;
    marker.append(QStringLiteral("scheme"), QStringLiteral("v1"));
    // Password and metadata travel in one update, so this also checks that neither displaces the
    // other.
    update.data = marker;
    const BackendUser user = runTask(phone.client->updateUser(update));
    EXPECT_EQ(user.userMetadata.find(u"scheme")->asString(), QStringLiteral("v1"));
    // The client has to update the user inside its own session too, not just return the new one.
    // Otherwise readers of currentSession() would see old metadata until the next refresh.
    EXPECT_EQ(phone.client->currentSession()->user.userMetadata.find(u"scheme")->asString(), QStringLiteral("v1"));

    Device laptop = device();
    const auto old = expectFailure<BackendAuthError>([&] { runTask(laptop.client->signInWithPassword(email, kPassword)); });
    // Tried on a fresh device, so no session from before the change can play a part in the answer.
    EXPECT_EQ(old.code(), QStringLiteral("invalid_credentials"));
    EXPECT_TRUE(runTask(laptop.client->signInWithPassword(email, QStringLiteral("Brand-new-pass-9"))).session);
}

TEST_F(BackendAuth, RecoveryCodeSignsInAndReportsTheRecovery) {
    Device phone = device();
    const QString email = uniqueEmail("recover");
    signUpConfirmed(*phone.client, email, kPassword);
    runTask(phone.client->signOut());

    // The recovery is asked for and completed on a device that has not signed in before, so its
    // session comes from the code alone.
    Device laptop = device();
    std::vector<BackendAuthEvent> events;
    QObject::connect(laptop.client.get(), &BackendClient::authStateChanged,
                     [&events](BackendAuthEvent event) { events.push_back(event); });
    runTask(laptop.client->resetPasswordForEmail(email));
    // Unknown addresses get the same answer.
    runTask(laptop.client->resetPasswordForEmail(uniqueEmail("unknown")));
    const QString code = lastCode(email, QStringLiteral("recovery"));
    ASSERT_EQ(code.size(), 8);
    const BackendAuthResponse recovered = runTask(laptop.client->verifyOtp(email, code, BackendOtpType::recovery));
    ASSERT_TRUE(recovered.session);
    // The last event has to be passwordRecovery and not signedIn. It is what lets a listener ask
    // for a new password instead of treating this as an ordinary sign-in.
    EXPECT_EQ(events.back(), BackendAuthEvent::passwordRecovery);
    BackendUserUpdate update;
    // No current password is given, and none is required after a recovery code. In an ordinary
    // session the same update is refused with reauthentication_needed.
    update.password = QStringLiteral("Recovered-pass-4");
    runTask(laptop.client->updateUser(update));
    // The temporary device lives until the end of the full expression, so its client outlasts the
    // request that runTask() waits for.
    EXPECT_TRUE(runTask(device().client->signInWithPassword(email, QStringLiteral("Recovered-pass-4"))).session);
}

TEST_F(BackendAuth, RecoveryCodesStopWorkingAfterFiveWrongTries) {
    Device phone = device();
    const QString email = uniqueEmail("guess");
    signUpConfirmed(*phone.client, email, kPassword);
    runTask(phone.client->resetPasswordForEmail(email));
    const QString code = lastCode(email, QStringLiteral("recovery"));
    // Tries 12345670 to 12345674: the right length, but wrong. The loop must make all five, since
    // the limit is what the next call depends on.
    for (int i = 0; i < 5; ++i) {
        expectFailure<BackendAuthError>(
            [&] { runTask(phone.client->verifyOtp(email, QStringLiteral("1234567%1").arg(i), BackendOtpType::recovery)); });
    }
    const auto locked = expectFailure<BackendAuthError>(
        [&] { runTask(phone.client->verifyOtp(email, code, BackendOtpType::recovery)); });
    // The code is the right one this time and still fails, with the same answer as a wrong guess,
    // so the reply does not reveal that it would have matched.
    EXPECT_EQ(locked.code(), QStringLiteral("otp_expired"));
}

// What a browser gets for a link: the status and page at the end of the redirects
// it follows, and where the first answer sent it.
struct BrowserVisit {
    // Remains 0 when the page does not finish in time, so a comparison with 200 or 303 fails
    // clearly.
    int status = 0;
    QByteArray contentType;
    QString page;
    QUrl redirectedTo;
};

// Opens `link` as a browser does: a plain GET without the publishable key, following
// redirects (or stopping at the first, to read where it leads).
BrowserVisit openInBrowser(const QString& link, bool follow = true) {
    // A new manager for each visit starts without cookies or connections from an earlier one, so
    // opening a link twice is two independent visits.
    QNetworkAccessManager browser;
    QNetworkRequest request{QUrl(link)};
    request.setRawHeader("Accept", "text/html,application/xhtml+xml,*/*;q=0.8");
    // When following, redirects are taken unless they lead from https to http. With the manual
    // policy the redirect answer itself is returned, and its target can be read below.
    request.setAttribute(QNetworkRequest::RedirectPolicyAttribute,
                         follow ? QNetworkRequest::NoLessSafeRedirectPolicy : QNetworkRequest::ManualRedirectPolicy);
    QNetworkReply* reply = browser.get(request);
    BrowserVisit visit;
    // On a timeout the reply is not deleted by hand: it is a child of `browser` and goes with it
    // when the function returns.
    if (!waitUntil([reply] { return reply->isFinished(); }, 10000)) return visit;
    visit.status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
    visit.contentType = reply->header(QNetworkRequest::ContentTypeHeader).toByteArray();
    visit.page = QString::fromUtf8(reply->readAll());
    visit.redirectedTo = reply->attribute(QNetworkRequest::RedirectionTargetAttribute).toUrl();
    delete reply;
    return visit;
}

TEST_F(BackendAuth, TheMailedLinkConfirmsTheAddressInABrowserOnce) {
    Device phone = device();
    const QString email = uniqueEmail("link");
    runTask(phone.client->signUp(email, kPassword, JsonObject()));
    const JsonObject mail = lastMail(email, QStringLiteral("signup"));
    const QString link = mail.find(u"link")->asString();
    ASSERT_TRUE(link.contains(QLatin1String("/auth/v1/verify?type=signup&token="))) << link.toStdString();
    // The mail and the page it leads to speak the same language, the program's default.
    const JsonValue* subject = mail.find(u"subject");
    const JsonValue* text = mail.find(u"text");
    // find() can give a null pointer, so the pointer is tested first; a mail without a subject
    // then fails the check instead of crashing the test.
    EXPECT_TRUE(subject && subject->asString().contains(QStringLiteral("Confirmá tu email")));
    EXPECT_TRUE(text && text->asString().contains(link));

    const BrowserVisit opened = openInBrowser(link);
    EXPECT_EQ(opened.status, 200) << opened.page.toStdString();
    EXPECT_TRUE(opened.contentType.startsWith("text/html")) << opened.contentType.toStdString();
    EXPECT_TRUE(opened.page.contains(QStringLiteral("<html lang=\"es\">"))) << opened.page.toStdString();
    EXPECT_TRUE(opened.page.contains(QStringLiteral("Tu email quedó confirmado."))) << opened.page.toStdString();
    EXPECT_TRUE(opened.page.contains(QStringLiteral("iniciá sesión"))) << opened.page.toStdString();
    // The address is confirmed: the account signs in.
    EXPECT_TRUE(runTask(phone.client->signInWithPassword(email, kPassword)).session);

    // The link confirms once, and the mail's code went with it; opened again (a person
    // who clicks twice) it says the address is already confirmed, in the mail's
    // language. A link nobody sent confirms nothing.
    const BrowserVisit again = openInBrowser(link);
    // The second visit is an ordinary page with status 200, not an error, since a repeated click
    // is harmless for the user.
    EXPECT_EQ(again.status, 200);
    EXPECT_TRUE(again.page.contains(QStringLiteral("<html lang=\"es\">"))) << again.page.toStdString();
    EXPECT_TRUE(again.page.contains(QStringLiteral("Tu email ya está confirmado."))) << again.page.toStdString();
    EXPECT_FALSE(again.page.contains(QStringLiteral("ya no sirve"))) << again.page.toStdString();
    const auto spentCode = expectFailure<BackendAuthError>(
        [&] { runTask(device().client->verifyOtp(email, mail.find(u"code")->asString(), BackendOtpType::signup)); });
    // The link and the code in one mail are a single permission. Using either uses up the other,
    // so the code is refused although nobody typed it before.
    EXPECT_EQ(spentCode.code(), QStringLiteral("otp_expired"));
    const QString otherEmail = uniqueEmail("forged");
    // A second account left unconfirmed, so that there is something a made-up link could wrongly
    // confirm.
    runTask(device().client->signUp(otherEmail, kPassword, JsonObject()));
    QString forged = link;
    // "token=" is six characters long, so the replacement starts at the token itself and
    // overwrites its first eight characters. The link keeps its shape and only the token no longer
    // matches.
    forged.replace(link.indexOf(QLatin1String("token=")) + 6, 8, QStringLiteral("AAAAAAAA"));
    EXPECT_TRUE(openInBrowser(forged).page.contains(QStringLiteral("Este enlace ya no sirve.")));
    const auto unconfirmed =
        expectFailure<BackendAuthError>([&] { runTask(device().client->signInWithPassword(otherEmail, kPassword)); });
    // The page text alone would not prove that nothing happened, so the other account is checked
    // directly and must still be unconfirmed.
    EXPECT_EQ(unconfirmed.code(), QStringLiteral("email_not_confirmed"));

    // Confirmed with the mail's code, the same mail's link says so too.
    const JsonObject otherMail = lastMail(otherEmail, QStringLiteral("signup"));
    runTask(device().client->verifyOtp(otherEmail, otherMail.find(u"code")->asString(), BackendOtpType::signup));
    // The reverse order of the case above: the code was used first and the link second. The page
    // must report the address as confirmed and not call the link invalid.
    const BrowserVisit afterCode = openInBrowser(otherMail.find(u"link")->asString());
    EXPECT_TRUE(afterCode.page.contains(QStringLiteral("Tu email ya está confirmado.")))
        << afterCode.page.toStdString();
}

TEST_F(BackendAuth, ConfirmationLinkGivesACodeOnlyTheVerifierHolderCanExchange) {
    Device phone = device();
    const QString email = uniqueEmail("pkce");
    runTask(phone.client->signUp(email, kPassword, JsonObject()));
    ASSERT_EQ(phone.storage->items().size(), 1);  // the code verifier

    // The user opens the e-mailed link in a browser, which is sent on with the
    // authorization code.
    const QString link = lastMail(email, QStringLiteral("signup")).find(u"link")->asString();
    // Does not follow the redirect, because the authorization code stands in the address it points
    // to. Following it would leave this 303 answer behind.
    const BrowserVisit opened = openInBrowser(link, false);
    EXPECT_EQ(opened.status, 303);
    const QString authCode = QUrlQuery(opened.redirectedTo).queryItemValue(QStringLiteral("code"));
    ASSERT_FALSE(authCode.isEmpty()) << opened.redirectedTo.toString().toStdString();

    // Another device has no verifier; a forged one is refused and ends the flow.
    Device other = device();
    // A made-up verifier is stored so that the exchange really reaches the service. With an empty
    // store this would test a device that has nothing to send.
    runTask(other.storage->setItem(QStringLiteral("code-verifier"), QString(60, QLatin1Char('x'))));
    const auto forged = expectFailure<BackendAuthError>([&] { runTask(other.client->exchangeCodeForSession(authCode)); });
    EXPECT_EQ(forged.code(), QStringLiteral("bad_code_verifier"));
    // The phone holds the right verifier and is refused all the same: the failed attempt used up
    // the code, so a verifier cannot be guessed by repeated tries.
    const auto spent = expectFailure<BackendAuthError>([&] { runTask(phone.client->exchangeCodeForSession(authCode)); });
    EXPECT_EQ(spent.code(), QStringLiteral("flow_state_not_found"));

    // A fresh link and the right verifier sign the device in.
    Device laptop = device();
    // The request has to come from the laptop itself, because the verifier is kept on the device
    // that starts the flow and the code is of use only together with it.
    runTask(laptop.client->resetPasswordForEmail(email));
    const QString recoveryLink = lastMail(email, QStringLiteral("recovery")).find(u"link")->asString();
    const BrowserVisit recovery = openInBrowser(recoveryLink, false);
    const QString recoveryCode = QUrlQuery(recovery.redirectedTo).queryItemValue(QStringLiteral("code"));
    const BackendAuthResponse exchanged = runTask(laptop.client->exchangeCodeForSession(recoveryCode));
    ASSERT_TRUE(exchanged.session);
    EXPECT_EQ(exchanged.user->email, email);
    // The verifier belongs to one exchange and must be gone from the store once that has
    // succeeded.
    EXPECT_TRUE(laptop.storage->items().isEmpty());
}

TEST_F(BackendAuth, StoredSessionIsRestoredByANewClient) {
    Device phone = device();
    const QString email = uniqueEmail("restore");
    const BackendUser user = signUpConfirmed(*phone.client, email, kPassword);

    // The copied options point to the same session store, so the second client starts from what
    // the first one saved, like a program that is closed and opened again.
    BackendClientOptions options = phone.client->options();
    BackendClient restarted(options);
    std::vector<BackendAuthEvent> events;
    QObject::connect(&restarted, &BackendClient::authStateChanged, [&events](BackendAuthEvent event) { events.push_back(event); });
    runTask(restarted.initialize());
    ASSERT_TRUE(restarted.currentSession());
    EXPECT_EQ(restarted.currentSession()->user.id, user.id);
    // The whole list is compared: a restore is announced once as initialSession and must not also
    // look like a new sign-in.
    EXPECT_EQ(events, std::vector<BackendAuthEvent>{BackendAuthEvent::initialSession});
    EXPECT_EQ(runTask(restarted.getUser()).id, user.id);

    // A damaged stored session is dropped.
    runTask(phone.storage->persistSession(QStringLiteral("{\"access_token\":")));
    // The stored text now is JSON that breaks off after a key. initialize() must get past it
    // without throwing, and it has to empty the store as well, or the next start would meet the
    // same text.
    BackendClient damaged(options);
    runTask(damaged.initialize());
    EXPECT_FALSE(damaged.currentSession());
    EXPECT_FALSE(phone.storage->session());
}

TEST_F(BackendAuth, RefreshRotatesTheTokensAndAReusedTokenEndsTheSession) {
    Device phone = device();
    signUpConfirmed(*phone.client, uniqueEmail("refresh"), kPassword);
    // A copy, not a reference, because the refresh replaces the client's session and the old
    // tokens are needed for the comparison and for the replay below.
    const BackendSession before = *phone.client->currentSession();
    std::vector<BackendAuthEvent> events;
    QObject::connect(phone.client.get(), &BackendClient::authStateChanged,
                     [&events](BackendAuthEvent event) { events.push_back(event); });

    const BackendSession after = runTask(phone.client->refreshSession());
    EXPECT_NE(after.refreshToken, before.refreshToken);
    EXPECT_EQ(after.user.id, before.user.id);
    EXPECT_EQ(events.back(), BackendAuthEvent::tokenRefreshed);
    EXPECT_EQ(runTask(phone.client->getUser()).id, before.user.id);

    // Someone replays the old refresh token: the whole session ends on the server.
    Device thief = device();
    // Hands the old session to another device in the client's own text form, so that initialize()
    // loads it just like a session saved there.
    runTask(thief.storage->persistSession(QString::fromUtf8(writeJson(before.toJson()))));
    runTask(thief.client->initialize());
    const auto replay = expectFailure<BackendAuthError>([&] { runTask(thief.client->refreshSession()); });
    EXPECT_EQ(replay.code(), QStringLiteral("refresh_token_already_used"));
    // The client that presented the used token must drop its session too, since no later refresh
    // with it could succeed.
    EXPECT_FALSE(thief.client->currentSession());

    // The phone holds the newer tokens and did nothing wrong, yet it is signed out as well. The
    // service cannot tell which holder is the rightful one, so it ends the whole session.
    const auto revoked = expectFailure<BackendAuthError>([&] { runTask(phone.client->getUser()); });
    EXPECT_EQ(revoked.code(), QStringLiteral("session_not_found"));
    EXPECT_EQ(revoked.status(), 403);
}

TEST_F(BackendAuth, ConcurrentRefreshesShareOneExchange) {
    Device phone = device();
    signUpConfirmed(*phone.client, uniqueEmail("shared"), kPassword);
    // Both refreshes start before either is awaited, so the second must join the one in progress.
    // Sent separately, both would present the same refresh token, and the later one would count as
    // a reuse.
    auto first = phone.client->refreshSession();
    auto second = phone.client->refreshSession();
    const BackendSession a = runTask(std::move(first));
    const BackendSession b = runTask(std::move(second));
    EXPECT_EQ(a.refreshToken, b.refreshToken);
    // Equal tokens alone would not show that the session survived. This request would fail if a
    // second exchange had ended it on the server.
    EXPECT_EQ(runTask(phone.client->getUser()).id, a.user.id);
}

TEST_F(BackendAuth, ExpiredSessionIsRefreshedBeforeARequest) {
    // A margin longer than the token's life makes every session count as expired.
    Device phone = device(7200);
    signUpConfirmed(*phone.client, uniqueEmail("expired"), kPassword);
    // Remembered before the request, because the new token is the only visible trace that a
    // refresh took place.
    const QString before = phone.client->currentSession()->refreshToken;
    EXPECT_TRUE(phone.client->isExpired(*phone.client->currentSession()));
    // An ordinary table query with no explicit refresh: the client has to notice the expiry and
    // renew the session first.
    runTask(phone.client->from(QStringLiteral("profiles")).select(QStringLiteral("id")).get());
    EXPECT_NE(phone.client->currentSession()->refreshToken, before);
}

TEST_F(BackendAuth, SignOutEverywhereRevokesTheOtherDevices) {
    const QString email = uniqueEmail("revoke");
    Device phone = device();
    signUpConfirmed(*phone.client, email, kPassword);
    Device laptop = device();
    runTask(laptop.client->signInWithPassword(email, kPassword));
    std::vector<BackendAuthEvent> events;
    QObject::connect(phone.client.get(), &BackendClient::authStateChanged,
                     [&events](BackendAuthEvent event) { events.push_back(event); });

    // Signed out from the laptop, while the phone is not told. It keeps its local session until
    // one of its own requests is refused.
    runTask(laptop.client->signOut(BackendSignOutScope::global));

    const auto fetch = expectFailure<BackendAuthError>([&] { runTask(phone.client->getUser()); });
    EXPECT_EQ(fetch.code(), QStringLiteral("session_not_found"));
    EXPECT_EQ(fetch.status(), 403);
    // Tables refuse the revoked token too.
    const auto table = expectFailure<BackendTableError>(
        [&] { runTask(phone.client->from(QStringLiteral("profiles")).select(QStringLiteral("id")).get()); });
    EXPECT_EQ(table.status(), 401);
    // The refresh is refused; the client drops the session and says so.
    const auto refresh = expectFailure<BackendAuthError>([&] { runTask(phone.client->refreshSession()); });
    EXPECT_EQ(refresh.code(), QStringLiteral("session_not_found"));
    EXPECT_FALSE(phone.client->currentSession());
    // The stored copy must go together with the one in memory, or the next start would restore a
    // session the service no longer knows.
    EXPECT_FALSE(phone.storage->session());
    // Checked first because back() on an empty vector is undefined behaviour.
    ASSERT_FALSE(events.empty());
    EXPECT_EQ(events.back(), BackendAuthEvent::signedOut);
}

TEST_F(BackendAuth, UnreachableServiceIsARetryableFailure) {
    BackendClientOptions options;
    // A port nothing listens on: the stand-in's own port plus nothing is not safe to
    // guess, so take a listening socket's port and close it again.
    QTcpServer probe;
    // No port is named, so the system picks a free one. It is read before the probe closes, and
    // after that a connection to it should be refused at once.
    ASSERT_TRUE(probe.listen(QHostAddress::LocalHost));
    const quint16 port = probe.serverPort();
    probe.close();
    options.projectUrl = QUrl(QStringLiteral("http://127.0.0.1:%1").arg(port));
    options.publishableKey = environment_.key;
    // One store object serves both the session and the PKCE verifier, which is enough for a client
    // that does not get as far as saving anything.
    auto storage = std::make_shared<MemoryBackendAuthStorage>();
    options.sessionStore = storage;
    options.pkceStore = storage;
    BackendClient client(options);
    const auto auth = expectFailure<BackendAuthRetryableError>(
        [&] { runTask(client.signInWithPassword(uniqueEmail("offline"), kPassword)); });
    // No answer came from the service, so there is no code to report. A caller can tell this
    // failure from a refusal by its type.
    EXPECT_FALSE(auth.code());
    // Table and file requests report the same outage as ConnectionError, while the sign-in call
    // uses its own retryable type, so a caller that handles being offline has to know both.
    expectFailure<ConnectionError>([&] { runTask(client.from(QStringLiteral("profiles")).get()); });
    expectFailure<ConnectionError>(
        [&] { runTask(client.storage(QStringLiteral("pdf-quorvel-avatars")).exists(QStringLiteral("a/b"))); });
}

}  // namespace
}  // namespace quorvel::testing
