#pragma once
// What the stand-in's services share: the database, the token signer, the key that
// clients present, the private folders and the settings.

#include <QByteArray>
#include <QJsonArray>
#include <QSet>
#include <QString>

#include "database.h"
#include "http_support.h"
#include "tokens.h"

namespace standin {

struct Settings {
    qint64 accessTokenSeconds = 3600;
    // The least time between two e-mails of one kind to one address.
    qint64 emailIntervalSeconds = 60;
    qint64 codeLifetimeSeconds = 3600;
    // New accounts are confirmed at once (no e-mail) when set.
    bool autoconfirm = false;
};

enum class TokenState { none, valid, invalid, revoked };

struct Context {
    Database& database;
    TokenSigner signer;
    QByteArray publishableKey;
    QString objectsDirectory;
    QString outboxPath;
    QString baseUrl;  // "http://127.0.0.1:PORT", once listening
    Settings settings;

    // Resolves the request's bearer token into its identity.
    TokenState identify(Request& request);
    // The claims of a valid access token, or none; `state` tells why not.
    std::optional<RequestIdentity> identityOfToken(QByteArrayView token, TokenState* state);
    // Whether the session still stands (not signed out on the server).
    bool sessionActive(const QString& userId, const QString& sessionId);
    // Of the sessions with these ids, those that still stand, as "session/user".
    QSet<QString> activeSessions(const QJsonArray& sessionIds);
};

qint64 nowSeconds();
// Moves the clock the service issues and checks its tokens by.
void setClockOffsetSeconds(qint64 seconds);

}  // namespace standin
