/*
 * Turns a request's bearer token into an identity and asks the database whether sessions still
 * stand. identify() reads the header and passes the token to identityOfToken(), which checks
 * signature and claims first and the session row last, so a correctly signed token stops working
 * once its session is revoked. Both session queries open their own transaction on the shared
 * connection, so they must not be called from inside another asUser() or asService() block.
 */
#include "context.h"

#include <QDateTime>
#include <QJsonDocument>

namespace standin {

namespace {
// A service whose clock is not the devices': tests move it, never the devices' clocks.
qint64 clockOffsetSeconds = 0;
}  // namespace

void setClockOffsetSeconds(qint64 seconds) { clockOffsetSeconds = seconds; }

qint64 nowSeconds() { return QDateTime::currentSecsSinceEpoch() + clockOffsetSeconds; }

bool Context::sessionActive(const QString& userId, const QString& sessionId) {
    return database.asService("quorvel_auth", [&] {
        // The ids are compared as text, so a malformed id matches no row instead of failing a
        // cast.
        const PgResult result = database.exec(
            "select 1 from auth.sessions where id::text = $1 and user_id::text = $2 and revoked_at is null",
            {sessionId.toUtf8(), userId.toUtf8()});
        return result.rows() == 1;
    });
}

QSet<QString> Context::activeSessions(const QJsonArray& sessionIds) {
    return database.asService("quorvel_auth", [&] {
        // The ids travel as one JSON array parameter: an empty array gives an empty set, and a
        // repeated id gives one entry.
        const PgResult result = database.exec(
            "select id::text || '/' || user_id::text from auth.sessions "
            "where id::text in (select jsonb_array_elements_text($1::jsonb)) and revoked_at is null",
            {QJsonDocument(sessionIds).toJson(QJsonDocument::Compact)});
        QSet<QString> active;
        for (int row = 0; row < result.rows(); ++row) active.insert(result.text(row, 0));
        return active;
    });
}

std::optional<RequestIdentity> Context::identityOfToken(QByteArrayView token, TokenState* state) {
    const auto claims = signer.verify(token, nowSeconds());
    if (!claims || claims->value(QLatin1String("role")).toString() != QLatin1String("authenticated")) {
        *state = TokenState::invalid;
        return std::nullopt;
    }
    RequestIdentity identity;
    identity.role = "authenticated";
    identity.claimsJson = QJsonDocument(*claims).toJson(QJsonDocument::Compact);
    identity.userId = claims->value(QLatin1String("sub")).toString();
    identity.sessionId = claims->value(QLatin1String("session_id")).toString();
    identity.expiresAt = qint64(claims->value(QLatin1String("exp")).toDouble());
    // A token without a user or session id counts as revoked and never reaches the query.
    if (identity.userId.isEmpty() || identity.sessionId.isEmpty() || !sessionActive(identity.userId, identity.sessionId)) {
        *state = TokenState::revoked;
        return std::nullopt;
    }
    *state = TokenState::valid;
    return identity;
}

TokenState Context::identify(Request& request) {
    const QByteArray authorization = request.header("authorization");
    if (authorization.isEmpty()) return TokenState::none;
    if (!authorization.startsWith("Bearer ") && !authorization.startsWith("bearer ")) {
        request.tokenRejected = true;
        return TokenState::invalid;
    }
    // Skips the 7 characters of the scheme and its space: "Bearer abc" leaves "abc".
    request.bearer = authorization.mid(7).trimmed();
    // The publishable key as a bearer means "nobody signed in".
    if (equalSecrets(request.bearer, publishableKey)) {
        request.bearer.clear();
        return TokenState::none;
    }
    TokenState state = TokenState::none;
    auto identity = identityOfToken(request.bearer, &state);
    if (identity) {
        request.identity = std::move(*identity);
    } else {
        // The identity stays as it was, anon by default, so this flag is what tells a refused
        // token from no token.
        request.tokenRejected = true;
    }
    return state;
}

}  // namespace standin
