#pragma once
// The sign-in service under /auth/v1: accounts with e-mail and password, sessions
// with signed access tokens and rotating refresh tokens, e-mailed one-time codes and
// links (written to the outbox file; a link confirms when opened in a browser), and
// the PKCE code exchange.

#include <QHash>
#include <QJsonObject>
#include <QList>

#include "context.h"
#include "sign_in_throttle.h"

namespace standin {

// Where the e-mailed link sends the browser: a page that tells whether the address
// is now confirmed.
inline constexpr char kLinkPage[] = "/auth/v1/verify/done";
// How long a used sign-up link still answers that the address is confirmed.
inline constexpr qint64 kSpentLinkSeconds = 7 * 24 * 3600;

class AuthService {
public:
    explicit AuthService(Context& context);
    Reply handle(Request& request);
    // The e-mailed link (GET verify) and the page it leads to: both opened in a
    // browser, without the publishable key.
    Reply verifyLink(const Request& request);
    Reply linkPage(const Request& request);

private:
    Reply signUp(const Request& request);
    Reply token(const Request& request);
    Reply passwordGrant(const QJsonObject& body, const QString& peer);
    Reply refreshGrant(const QJsonObject& body);
    Reply pkceGrant(const QJsonObject& body);
    Reply getUser(const Request& request);
    Reply updateUser(const Request& request);
    Reply logout(const Request& request);
    Reply resend(const Request& request);
    Reply recover(const Request& request);
    Reply verifyCode(const Request& request);

    // Creates a session for the user and answers with its tokens.
    Reply issueSession(const QString& userId, const char* method);
    Reply sessionAnswer(const QString& userId, const QString& sessionId, const QByteArray& refreshToken);
    QJsonObject userJson(const QString& userId);
    // Writes a new code of `type` for the user and "e-mails" it, unless the last one
    // went out too recently: then nothing is sent, and the caller answers as if it
    // had been, so that the answer tells nothing about the address.
    void sendCode(const QString& userId, const QString& email, const QString& type);
    void startFlow(const QString& userId, const QString& type, const QJsonObject& body);
    // Ends the user's live token of `type`; a sign-up link is remembered as spent for a
    // while (`kSpentLinkSeconds`).
    void spendLink(const QByteArray& userId, const QString& type);
    void requireSignedIn(const Request& request, TokenState state);

    QByteArray hashPassword(const QByteArray& password);
    bool verifyPassword(const QByteArray& encoded, const QByteArray& password);

    Context& context_;
    TokenState lastTokenState_ = TokenState::none;
    QByteArray dummyHash_;
    SignInThrottle signInThrottle_;
};

}  // namespace standin
