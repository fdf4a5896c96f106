// The sign-in service through the client: sign-up with confirmation, sign-in,
// recovery by code, PKCE links, session persistence, refresh and revoked sessions,
// and the service's own error codes.

#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QCoroNetworkReply>
#include <QHostAddress>
#include <QTcpServer>

#include "app/backend/backend_query.h"
#include "app/backend/backend_storage.h"
#include "tests/app/backend/backend_fixture.h"

namespace quorvel::testing {
namespace {

const QString kPassword = QStringLiteral("Correct-horse-1");

class BackendAuth : public BackendTest {};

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
    EXPECT_FALSE(created.session);
    EXPECT_FALSE(created.user->emailConfirmedAt);
    EXPECT_EQ(created.user->email, email);
    EXPECT_FALSE(phone.client->currentSession());

    const auto unconfirmed = expectFailure<BackendAuthError>([&] { runTask(phone.client->signInWithPassword(email, kPassword)); });
    EXPECT_EQ(codeOf(unconfirmed), QStringLiteral("email_not_confirmed"));

    const QString code = lastCode(email, QStringLiteral("signup"));
    ASSERT_EQ(code.size(), 8);
    const BackendAuthResponse verified = runTask(phone.client->verifyOtp(email, code, BackendOtpType::signup));
    ASSERT_TRUE(verified.session);
    EXPECT_TRUE(verified.user->emailConfirmedAt);
    EXPECT_EQ(verified.user->userMetadata.find(u"display_name")->asString(), QStringLiteral("Ana"));
    EXPECT_EQ(phone.client->currentSession()->user.id, verified.user->id);
    // The session is kept in the store in the client's own text form.
    ASSERT_TRUE(phone.storage->session());
    EXPECT_TRUE(phone.storage->session()->contains(verified.session->refreshToken));

    // A code is good once.
    const auto reused = expectFailure<BackendAuthError>(
        [&] { runTask(phone.client->verifyOtp(email, code, BackendOtpType::signup)); });
    EXPECT_EQ(codeOf(reused), QStringLiteral("otp_expired"));

    const BackendUser fetched = runTask(phone.client->getUser());
    EXPECT_EQ(fetched.id, verified.user->id);
    EXPECT_EQ(events.back(), BackendAuthEvent::signedIn);

    runTask(phone.client->signOut());
    EXPECT_FALSE(phone.client->currentSession());
    EXPECT_FALSE(phone.storage->session());
    EXPECT_EQ(events.back(), BackendAuthEvent::signedOut);

    const BackendAuthResponse again = runTask(phone.client->signInWithPassword(email.toUpper(), kPassword));
    EXPECT_EQ(again.user->id, verified.user->id);
}

TEST_F(BackendAuth, RefusalsKeepTheServiceCodes) {
    Device phone = device();
    const QString email = uniqueEmail("codes");
    signUpConfirmed(*phone.client, email, kPassword);

    struct Case {
        const char* what;
        std::function<void()> call;
        const char* code;
        int status;
    };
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
             runTask(phone.client->updateUser(update));
         },
         "same_password", 422},
        {"wrong current password",
         [&] {
             BackendUserUpdate update;
             update.password = QStringLiteral("Another-pass-2");
             update.currentPassword = QStringLiteral("Not-the-one-3");
             runTask(phone.client->updateUser(update));
         },
         "invalid_credentials", 400},
        {"wrong recovery code",
         [&] { runTask(phone.client->verifyOtp(email, QStringLiteral("00000000"), BackendOtpType::recovery)); },
         "otp_expired", 403},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const auto error = expectFailure<BackendAuthError>(c.call);
        EXPECT_EQ(error.code(), QString::fromLatin1(c.code));
        EXPECT_EQ(error.status(), c.status);
    }

    // A second confirmation mail within the interval is throttled.
    const QString waiting = uniqueEmail("throttle");
    runTask(phone.client->signUp(waiting, kPassword, JsonObject()));
    const auto throttled = expectFailure<BackendAuthError>([&] { runTask(phone.client->resend(waiting)); });
    EXPECT_EQ(throttled.code(), QStringLiteral("over_email_send_rate_limit"));
    EXPECT_EQ(throttled.status(), 429);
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
    update.data = marker;
    const BackendUser user = runTask(phone.client->updateUser(update));
    EXPECT_EQ(user.userMetadata.find(u"scheme")->asString(), QStringLiteral("v1"));
    EXPECT_EQ(phone.client->currentSession()->user.userMetadata.find(u"scheme")->asString(), QStringLiteral("v1"));

    Device laptop = device();
    const auto old = expectFailure<BackendAuthError>([&] { runTask(laptop.client->signInWithPassword(email, kPassword)); });
    EXPECT_EQ(old.code(), QStringLiteral("invalid_credentials"));
    EXPECT_TRUE(runTask(laptop.client->signInWithPassword(email, QStringLiteral("Brand-new-pass-9"))).session);
}

TEST_F(BackendAuth, RecoveryCodeSignsInAndReportsTheRecovery) {
    Device phone = device();
    const QString email = uniqueEmail("recover");
    signUpConfirmed(*phone.client, email, kPassword);
    runTask(phone.client->signOut());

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
    EXPECT_EQ(events.back(), BackendAuthEvent::passwordRecovery);
    BackendUserUpdate update;
    update.password = QStringLiteral("Recovered-pass-4");
    runTask(laptop.client->updateUser(update));
    EXPECT_TRUE(runTask(device().client->signInWithPassword(email, QStringLiteral("Recovered-pass-4"))).session);
}

TEST_F(BackendAuth, RecoveryCodesStopWorkingAfterFiveWrongTries) {
    Device phone = device();
    const QString email = uniqueEmail("guess");
    signUpConfirmed(*phone.client, email, kPassword);
    runTask(phone.client->resetPasswordForEmail(email));
    const QString code = lastCode(email, QStringLiteral("recovery"));
    for (int i = 0; i < 5; ++i) {
        expectFailure<BackendAuthError>(
            [&] { runTask(phone.client->verifyOtp(email, QStringLiteral("1234567%1").arg(i), BackendOtpType::recovery)); });
    }
    const auto locked = expectFailure<BackendAuthError>(
        [&] { runTask(phone.client->verifyOtp(email, code, BackendOtpType::recovery)); });
    EXPECT_EQ(locked.code(), QStringLiteral("otp_expired"));
}

TEST_F(BackendAuth, ConfirmationLinkGivesACodeOnlyTheVerifierHolderCanExchange) {
    Device phone = device();
    const QString email = uniqueEmail("pkce");
    runTask(phone.client->signUp(email, kPassword, JsonObject()));
    ASSERT_EQ(phone.storage->items().size(), 1);  // the code verifier

    // The user opens the e-mailed link in a browser.
    const QString link = lastMail(email, QStringLiteral("signup")).find(u"link")->asString();
    QNetworkAccessManager browser;
    QNetworkRequest request{QUrl(link)};
    request.setRawHeader("apikey", environment_.key.toUtf8());
    QNetworkReply* reply = browser.get(request);
    ASSERT_TRUE(waitUntil([reply] { return reply->isFinished(); }, 10000));
    const JsonValue answer = parseJson(reply->readAll());
    reply->deleteLater();
    const QString authCode = answer.asObject().find(u"code")->asString();
    ASSERT_FALSE(authCode.isEmpty());

    // Another device has no verifier; a forged one is refused and ends the flow.
    Device other = device();
    runTask(other.storage->setItem(QStringLiteral("code-verifier"), QString(60, QLatin1Char('x'))));
    const auto forged = expectFailure<BackendAuthError>([&] { runTask(other.client->exchangeCodeForSession(authCode)); });
    EXPECT_EQ(forged.code(), QStringLiteral("bad_code_verifier"));
    const auto spent = expectFailure<BackendAuthError>([&] { runTask(phone.client->exchangeCodeForSession(authCode)); });
    EXPECT_EQ(spent.code(), QStringLiteral("flow_state_not_found"));

    // A fresh link and the right verifier sign the device in.
    Device laptop = device();
    runTask(laptop.client->resetPasswordForEmail(email));
    const QString recoveryLink = lastMail(email, QStringLiteral("recovery")).find(u"link")->asString();
    QNetworkRequest second{QUrl(recoveryLink)};
    second.setRawHeader("apikey", environment_.key.toUtf8());
    QNetworkReply* secondReply = browser.get(second);
    ASSERT_TRUE(waitUntil([secondReply] { return secondReply->isFinished(); }, 10000));
    const QString recoveryCode = parseJson(secondReply->readAll()).asObject().find(u"code")->asString();
    secondReply->deleteLater();
    const BackendAuthResponse exchanged = runTask(laptop.client->exchangeCodeForSession(recoveryCode));
    ASSERT_TRUE(exchanged.session);
    EXPECT_EQ(exchanged.user->email, email);
    EXPECT_TRUE(laptop.storage->items().isEmpty());
}

TEST_F(BackendAuth, StoredSessionIsRestoredByANewClient) {
    Device phone = device();
    const QString email = uniqueEmail("restore");
    const BackendUser user = signUpConfirmed(*phone.client, email, kPassword);

    BackendClientOptions options = phone.client->options();
    BackendClient restarted(options);
    std::vector<BackendAuthEvent> events;
    QObject::connect(&restarted, &BackendClient::authStateChanged, [&events](BackendAuthEvent event) { events.push_back(event); });
    runTask(restarted.initialize());
    ASSERT_TRUE(restarted.currentSession());
    EXPECT_EQ(restarted.currentSession()->user.id, user.id);
    EXPECT_EQ(events, std::vector<BackendAuthEvent>{BackendAuthEvent::initialSession});
    EXPECT_EQ(runTask(restarted.getUser()).id, user.id);

    // A damaged stored session is dropped.
    runTask(phone.storage->persistSession(QStringLiteral("{\"access_token\":")));
    BackendClient damaged(options);
    runTask(damaged.initialize());
    EXPECT_FALSE(damaged.currentSession());
    EXPECT_FALSE(phone.storage->session());
}

TEST_F(BackendAuth, RefreshRotatesTheTokensAndAReusedTokenEndsTheSession) {
    Device phone = device();
    signUpConfirmed(*phone.client, uniqueEmail("refresh"), kPassword);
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
    runTask(thief.storage->persistSession(QString::fromUtf8(writeJson(before.toJson()))));
    runTask(thief.client->initialize());
    const auto replay = expectFailure<BackendAuthError>([&] { runTask(thief.client->refreshSession()); });
    EXPECT_EQ(replay.code(), QStringLiteral("refresh_token_already_used"));
    EXPECT_FALSE(thief.client->currentSession());

    const auto revoked = expectFailure<BackendAuthError>([&] { runTask(phone.client->getUser()); });
    EXPECT_EQ(revoked.code(), QStringLiteral("session_not_found"));
    EXPECT_EQ(revoked.status(), 403);
}

TEST_F(BackendAuth, ConcurrentRefreshesShareOneExchange) {
    Device phone = device();
    signUpConfirmed(*phone.client, uniqueEmail("shared"), kPassword);
    auto first = phone.client->refreshSession();
    auto second = phone.client->refreshSession();
    const BackendSession a = runTask(std::move(first));
    const BackendSession b = runTask(std::move(second));
    EXPECT_EQ(a.refreshToken, b.refreshToken);
    EXPECT_EQ(runTask(phone.client->getUser()).id, a.user.id);
}

TEST_F(BackendAuth, ExpiredSessionIsRefreshedBeforeARequest) {
    // A margin longer than the token's life makes every session count as expired.
    Device phone = device(7200);
    signUpConfirmed(*phone.client, uniqueEmail("expired"), kPassword);
    const QString before = phone.client->currentSession()->refreshToken;
    EXPECT_TRUE(phone.client->isExpired(*phone.client->currentSession()));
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
    EXPECT_FALSE(phone.storage->session());
    ASSERT_FALSE(events.empty());
    EXPECT_EQ(events.back(), BackendAuthEvent::signedOut);
}

TEST_F(BackendAuth, UnreachableServiceIsARetryableFailure) {
    BackendClientOptions options;
    // A port nothing listens on: the stand-in's own port plus nothing is not safe to
    // guess, so take a listening socket's port and close it again.
    QTcpServer probe;
    ASSERT_TRUE(probe.listen(QHostAddress::LocalHost));
    const quint16 port = probe.serverPort();
    probe.close();
    options.projectUrl = QUrl(QStringLiteral("http://127.0.0.1:%1").arg(port));
    options.publishableKey = environment_.key;
    auto storage = std::make_shared<MemoryBackendAuthStorage>();
    options.sessionStore = storage;
    options.pkceStore = storage;
    BackendClient client(options);
    const auto auth = expectFailure<BackendAuthRetryableError>(
        [&] { runTask(client.signInWithPassword(uniqueEmail("offline"), kPassword)); });
    EXPECT_FALSE(auth.code());
    expectFailure<ConnectionError>([&] { runTask(client.from(QStringLiteral("profiles")).get()); });
    expectFailure<ConnectionError>(
        [&] { runTask(client.storage(QStringLiteral("pdf-quorvel-avatars")).exists(QStringLiteral("a/b"))); });
}

}  // namespace
}  // namespace quorvel::testing
