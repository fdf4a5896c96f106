/*
 * Converts users and sessions between the server's JSON and typed values. Small readers treat a
 * missing key and a null alike and throw FormatError on a wrong type; the two fromJson methods add
 * the checks for what must be there. toJson writes the same keys that fromJson reads, so its
 * output can be read back, with absent texts written as null.
 */
#include "app/backend/backend_session.h"

#include "app/core/errors.h"

namespace quorvel {

namespace {

const QString kMalformedUser = QStringLiteral("Usuario del servidor no válido");
const QString kMalformedSession = QStringLiteral("Sesión del servidor no válida");

// An empty string counts as present, which is why the id and both tokens are checked for emptiness
// by their callers.
std::optional<QString> optionalString(const JsonObject& object, QStringView key, const QString& error) {
    const JsonValue* value = object.find(key);
    if (!value || value->isNull()) return std::nullopt;
    if (!value->isString()) throw FormatError(error);
    return value->asString();
}

JsonObject optionalObject(const JsonObject& object, QStringView key, const QString& error) {
    const JsonValue* value = object.find(key);
    if (!value || value->isNull()) return {};
    if (!value->isObject()) throw FormatError(error);
    return value->asObject();
}

// Gives 0 for a missing value, which the session reads as "no expiry time given". Numbers written
// as reals are accepted from 0 up to but not including 1e15 and lose their fraction (3599.9 gives
// 3599); the bounds keep the conversion to qint64 defined, and NaN fails them too.
qint64 optionalInteger(const JsonObject& object, QStringView key, const QString& error) {
    const JsonValue* value = object.find(key);
    if (!value || value->isNull()) return 0;
    if (value->isInteger()) return value->asInteger();
    if (value->isReal() && value->asReal() >= 0 && value->asReal() < 1e15) return qint64(value->asReal());
    throw FormatError(error);
}

void putOptional(JsonObject& object, const QString& key, const std::optional<QString>& value) {
    object.append(key, value ? JsonValue(*value) : JsonValue());
}

}  // namespace

BackendUser BackendUser::fromJson(const JsonObject& object) {
    BackendUser user;
    const auto id = optionalString(object, u"id", kMalformedUser);
    if (!id || id->isEmpty()) throw FormatError(kMalformedUser);
    user.id = *id;
    user.email = optionalString(object, u"email", kMalformedUser);
    user.emailConfirmedAt = optionalString(object, u"email_confirmed_at", kMalformedUser);
    // The second key is only a fallback. toJson writes the result under "email_confirmed_at", so
    // the distinction is lost after one round.
    if (!user.emailConfirmedAt) user.emailConfirmedAt = optionalString(object, u"confirmed_at", kMalformedUser);
    // When the key is missing or null, the field keeps its default.
    if (const JsonValue* anonymous = object.find(u"is_anonymous"); anonymous && !anonymous->isNull()) {
        if (!anonymous->isBool()) throw FormatError(kMalformedUser);
        user.isAnonymous = anonymous->asBool();
    }
    user.userMetadata = optionalObject(object, u"user_metadata", kMalformedUser);
    user.appMetadata = optionalObject(object, u"app_metadata", kMalformedUser);
    user.createdAt = optionalString(object, u"created_at", kMalformedUser);
    user.lastSignInAt = optionalString(object, u"last_sign_in_at", kMalformedUser);
    return user;
}

JsonObject BackendUser::toJson() const {
    JsonObject object;
    object.append(QStringLiteral("id"), id);
    putOptional(object, QStringLiteral("email"), email);
    putOptional(object, QStringLiteral("email_confirmed_at"), emailConfirmedAt);
    object.append(QStringLiteral("is_anonymous"), isAnonymous);
    object.append(QStringLiteral("user_metadata"), userMetadata);
    object.append(QStringLiteral("app_metadata"), appMetadata);
    putOptional(object, QStringLiteral("created_at"), createdAt);
    putOptional(object, QStringLiteral("last_sign_in_at"), lastSignInAt);
    return object;
}

BackendSession BackendSession::fromJson(const JsonObject& object, qint64 nowSeconds) {
    BackendSession session;
    const auto access = optionalString(object, u"access_token", kMalformedSession);
    const auto refresh = optionalString(object, u"refresh_token", kMalformedSession);
    if (!access || access->isEmpty() || !refresh || refresh->isEmpty()) throw FormatError(kMalformedSession);
    session.accessToken = *access;
    session.refreshToken = *refresh;
    session.tokenType = optionalString(object, u"token_type", kMalformedSession).value_or(QStringLiteral("bearer"));
    session.expiresIn = optionalInteger(object, u"expires_in", kMalformedSession);
    session.expiresAt = optionalInteger(object, u"expires_at", kMalformedSession);
    // Without an absolute time it is counted from the caller's clock: now 1000 and 3600 seconds to
    // live give 4600. If both are missing, the session expires at `nowSeconds`.
    if (session.expiresAt == 0) session.expiresAt = nowSeconds + session.expiresIn;
    const JsonValue* user = object.find(u"user");
    if (!user || !user->isObject()) throw FormatError(kMalformedSession);
    // A broken user inside a session raises the user's message, not the session's.
    session.user = BackendUser::fromJson(user->asObject());
    return session;
}

JsonObject BackendSession::toJson() const {
    JsonObject object;
    object.append(QStringLiteral("access_token"), accessToken);
    object.append(QStringLiteral("token_type"), tokenType);
    object.append(QStringLiteral("expires_in"), expiresIn);
    // Storing the absolute time matters: read back later, a nonzero value is taken as it is,
    // whereas "expires_in" alone would start the lifetime afresh.
    object.append(QStringLiteral("expires_at"), expiresAt);
    object.append(QStringLiteral("refresh_token"), refreshToken);
    object.append(QStringLiteral("user"), user.toJson());
    return object;
}

}  // namespace quorvel
