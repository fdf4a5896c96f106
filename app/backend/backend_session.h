#pragma once
// The signed-in user and session as the backend's sign-in service describes them,
// and the text form in which a session is kept in the session store.

#include <QString>
#include <optional>

#include "app/core/json.h"

namespace quorvel {

struct BackendUser {
    QString id;
    std::optional<QString> email;
    // When the e-mail address was confirmed (ISO 8601), or none.
    std::optional<QString> emailConfirmedAt;
    bool isAnonymous = false;
    JsonObject userMetadata;
    JsonObject appMetadata;
    std::optional<QString> createdAt;
    std::optional<QString> lastSignInAt;

    // A user object of the service; a missing or empty "id", or a field of the wrong
    // type, is a FormatError.
    static BackendUser fromJson(const JsonObject& object);
    JsonObject toJson() const;
};

struct BackendSession {
    QString accessToken;
    QString refreshToken;
    QString tokenType = QStringLiteral("bearer");
    qint64 expiresIn = 0;
    // Seconds since the epoch.
    qint64 expiresAt = 0;
    BackendUser user;

    // A token answer of the service (also the stored text form); FormatError when
    // the tokens or the user are missing or malformed. `nowSeconds` fills
    // "expires_at" when only "expires_in" is given.
    static BackendSession fromJson(const JsonObject& object, qint64 nowSeconds);
    JsonObject toJson() const;
};

// What a sign-up, sign-in or verification answered: a user, and a session when the
// service started one.
struct BackendAuthResponse {
    std::optional<BackendUser> user;
    std::optional<BackendSession> session;
};

}  // namespace quorvel
