/*
 * Answers the account endpoints: sign-up, sign-in, token refresh, user changes, sign-out, mailed
 * codes and links, and the page a link ends on. handle() records the caller's token state, then
 * picks a handler by path and method; getUser, updateUser and logout depend on that recorded
 * state. Handlers check their input first and then work inside a database.asService block, where a
 * thrown ReplyFailure undoes the block's changes and a returned reply keeps them. Password, code
 * and PKCE sign-ins meet in issueSession, refreshes rotate the token, and both build their answer
 * in sessionAnswer. Sign-up and recovery mails come from sendCode, whose single row per user and
 * type is used up by either verifyCode or verifyLink.
 */
#include "auth_service.h"

#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QRegularExpression>
#include <algorithm>
#include <argon2.h>
#include <fcntl.h>
#include <unistd.h>

#include "mail_texts.h"

namespace standin {

namespace {

// Compared with the size of a QString, so it counts UTF-16 units, while the maximum below is
// compared with the UTF-8 byte count. A password of 600 "é" has 600 units but 1200 bytes and is
// over the limit.
constexpr int kMinPasswordLength = 8;
constexpr int kMaxPasswordLength = 1024;
// Wrong tries allowed for each mailed code. verifyCode selects a row only while failed_attempts is
// below this, so after five wrong codes even the right one is refused until sendCode stores a new
// code and resets the count.
constexpr int kMaxCodeAttempts = 5;
// Counts from the moment verifyLink hands out the authorization code, not from the start of the
// flow; pkceGrant no longer finds the flow once this time has passed.
constexpr qint64 kAuthCodeLifetimeSeconds = 300;

// Status 303 makes the browser fetch the target with GET. The target may carry an authorization
// code and the address being left holds the link token, so the answer must not be cached and
// neither address may be passed on as a referrer.
Reply seeOther(const QString& location) {
    Reply reply = Reply::empty(303);
    reply.headers = {{"Location", location.toUtf8()}, {"Cache-Control", "no-store"}, {"Referrer-Policy", "no-referrer"}};
    return reply;
}

// Builds the error without throwing. Inside an asService block, returning this reply commits what
// the block has written, whereas fail() rolls it back, so the choice between the two matters.
Reply authError(int status, const char* code, const QString& message) {
    QJsonObject body;
    body.insert(QLatin1String("error_code"), QLatin1String(code));
    body.insert(QLatin1String("msg"), message);
    return Reply::json(status, body);
}

// Leaves the handler by exception, which also undoes the statements of a surrounding asService
// block. Being noreturn, it lets functions such as typeOf end on it without a return value.
[[noreturn]] void fail(int status, const char* code, const QString& message) {
    throw ReplyFailure(authError(status, code, message));
}

// A NUL (which the database takes in no text) or a C1 control character: no
// password or name holds one.
bool holdsNulOrC1(const QString& text) {
    // Other control characters pass: a tab (0x09) is accepted, U+0085 is refused. "é" (0xe9) lies
    // above the range, and so do the surrogate halves of characters outside the basic plane, so
    // ordinary text is not caught by looking at single UTF-16 units.
    return std::any_of(text.begin(), text.end(),
                       [](QChar c) { return c.unicode() == 0 || (c.unicode() >= 0x80 && c.unicode() <= 0x9f); });
}

// Any string of the value, keys included, that holds a NUL or a C1 control character.
bool jsonHoldsNulOrC1(const QJsonValue& value) {
    // Walks the value depth first and stops at the first hit. Keys need the same check as values
    // because the whole object is stored as JSON in the database.
    if (value.isString()) return holdsNulOrC1(value.toString());
    if (value.isArray()) {
        const QJsonArray array = value.toArray();
        return std::any_of(array.begin(), array.end(), [](const QJsonValue& item) { return jsonHoldsNulOrC1(item); });
    }
    if (value.isObject()) {
        const QJsonObject object = value.toObject();
        for (auto it = object.begin(); it != object.end(); ++it) {
            if (holdsNulOrC1(it.key()) || jsonHoldsNulOrC1(it.value())) return true;
        }
    }
    // Numbers, booleans, null and undefined hold no text. Undefined landing here is what lets
    // callers pass a "data" member that is absent from the body.
    return false;
}

// User data (the name among it) as a JSON object without NUL or C1 characters.
void checkUserData(const QJsonValue& data) {
    if (jsonHoldsNulOrC1(data)) {
        fail(400, "validation_failed", QStringLiteral("User data may not hold control characters."));
    }
}

QString normalisedEmail(const QJsonValue& value) {
    static const QRegularExpression pattern(QStringLiteral("^[^\\s@]+@[^\\s@]+\\.[^\\s@]+$"));
    const QString email = value.toString().trimmed().toLower();
    // The database takes no NUL in text, and no address holds a control character.
    const bool control = std::any_of(email.begin(), email.end(), [](QChar c) {
        return c.unicode() < 0x20 || (c.unicode() >= 0x7f && c.unicode() <= 0x9f);
    });
    // A missing or non-string value has become an empty string by now and is refused by its
    // length, so callers need no type check of their own.
    if (email.size() < 3 || email.size() > 320 || control || !pattern.match(email).hasMatch()) {
        fail(400, "validation_failed", QStringLiteral("Unable to validate email address: invalid format"));
    }
    return email;
}

// Checks the type and the characters but not the length: an empty string passes. signUp and
// updateUser apply the length limits themselves, while for a sign-in a password of the wrong
// length simply fails to match.
QByteArray passwordOf(const QJsonValue& value) {
    if (!value.isString()) fail(400, "validation_failed", QStringLiteral("A password is required."));
    if (holdsNulOrC1(value.toString())) {
        fail(400, "validation_failed", QStringLiteral("A password may not hold control characters."));
    }
    return value.toString().toUtf8();
}

QJsonObject parseBody(const Request& request) {
    return parseObjectBody(request, authError(400, "bad_json", QStringLiteral("The request body is not a JSON object.")));
}

// Maps the client's type to the token_type stored by sendCode. "email" is another word for a
// sign-up confirmation, so both find the same row; any other value, or none, is a 400.
QString typeOf(const QJsonObject& body) {
    const QString type = body.value(QLatin1String("type")).toString();
    if (type == QLatin1String("signup") || type == QLatin1String("email")) return QStringLiteral("signup");
    if (type == QLatin1String("recovery")) return type;
    fail(400, "validation_failed", QStringLiteral("Unsupported verification type."));
}

// Appends one line to the outbox, a file only this service writes.
void appendToOutbox(const QString& path, const QJsonObject& mail) {
    // Compact JSON writes line breaks inside strings as escapes, so the newline added here is the
    // only one and each mail stays on a single line.
    const QByteArray line = QJsonDocument(mail).toJson(QJsonDocument::Compact) + '\n';
    // O_APPEND places the line at the end of the file whatever was written before, and O_NOFOLLOW
    // makes the open fail if the path itself is a symbolic link. Mode 0600 applies only when the
    // file is created; the lines hold live codes and links, so only the owner may read them.
    const int fd = ::open(QFile::encodeName(path).constData(), O_WRONLY | O_APPEND | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0) throw std::runtime_error("cannot open the outbox");
    const ssize_t written = ::write(fd, line.constData(), size_t(line.size()));
    ::close(fd);
    // A partial write counts as a failure too. The exception passes through sendCode and out of
    // the caller's asService block, so the code stored for this mail is not kept.
    if (written != line.size()) throw std::runtime_error("cannot write the outbox");
}

}  // namespace

// The hash is made by hashPassword itself, so checking against it costs the same Argon2 work as a
// real account's hash, even if the parameters are changed later.
AuthService::AuthService(Context& context) : context_(context) {
    // Sign-ins of unknown addresses still verify a password, so they take as long.
    dummyHash_ = hashPassword(randomToken(24));
}

// The result is the encoded Argon2id text, which carries the parameters and the salt along with
// the hash. Because verifyPassword reads them from there, changing the numbers below affects only
// new hashes and the stored ones still verify. A fresh salt each time means that hashing the same
// password twice gives different texts, so hashes must be compared through verifyPassword and not
// with each other.
QByteArray AuthService::hashPassword(const QByteArray& password) {
    const QByteArray salt = randomBytes(16);
    const uint32_t iterations = 2, memoryKiB = 19456, lanes = 1, hashLength = 32;
    QByteArray encoded(int(argon2_encodedlen(iterations, memoryKiB, lanes, uint32_t(salt.size()), hashLength, Argon2_id)),
                       '\0');
    const int status = argon2id_hash_encoded(iterations, memoryKiB, lanes, password.constData(), size_t(password.size()),
                                             salt.constData(), size_t(salt.size()), hashLength, encoded.data(),
                                             size_t(encoded.size()));
    if (status != ARGON2_OK) throw std::runtime_error(argon2_error_message(status));
    // The buffer was sized with room for the terminating NUL, which must not reach the text column
    // of the database. Cutting at the first NUL leaves just the encoded hash.
    encoded.truncate(int(qstrlen(encoded.constData())));
    return encoded;
}

// Every result other than a match, including an encoded hash that cannot be parsed, comes out as
// false.
bool AuthService::verifyPassword(const QByteArray& encoded, const QByteArray& password) {
    return argon2id_verify(encoded.constData(), password.constData(), size_t(password.size())) == ARGON2_OK;
}

// The token state has to be recorded before any handler runs, because requireSignedIn is given
// lastTokenState_ and not a state of its own. Endpoints that need no sign-in ignore it. A known
// path with the wrong method falls through to the same 404 as an unknown path; "verify" is matched
// here only as POST, the form that takes a code.
Reply AuthService::handle(Request& request) {
    lastTokenState_ = context_.identify(request);
    const QString route = request.path.join(QLatin1Char('/'));
    const QByteArray& method = request.method;
    if (route == QLatin1String("signup") && method == "POST") return signUp(request);
    if (route == QLatin1String("token") && method == "POST") return token(request);
    if (route == QLatin1String("user") && method == "GET") return getUser(request);
    if (route == QLatin1String("user") && method == "PUT") return updateUser(request);
    if (route == QLatin1String("logout") && method == "POST") return logout(request);
    if (route == QLatin1String("resend") && method == "POST") return resend(request);
    if (route == QLatin1String("recover") && method == "POST") return recover(request);
    if (route == QLatin1String("verify") && method == "POST") return verifyCode(request);
    return authError(404, "not_found", QStringLiteral("No such endpoint."));
}

// Separates three refusals. A revoked session gives 403 session_not_found, a request that brought
// no token at all gives 401, and a token that was brought but did not hold up gives 403 bad_jwt.
// An empty bearer with tokenRejected set belongs to the last group, hence the double condition.
void AuthService::requireSignedIn(const Request& request, TokenState state) {
    if (state == TokenState::valid) return;
    if (state == TokenState::revoked) fail(403, "session_not_found", QStringLiteral("Session not found"));
    if (request.bearer.isEmpty() && !request.tokenRejected) {
        fail(401, "no_authorization", QStringLiteral("This endpoint requires a bearer token."));
    }
    fail(403, "bad_jwt", QStringLiteral("Invalid or expired JWT."));
}

// The database builds the JSON, so timestamps and metadata arrive already in their JSON form.
// Comparing id::text instead of casting the parameter to uuid makes a malformed id match no row
// and end as a 404 rather than as a database error.
QJsonObject AuthService::userJson(const QString& userId) {
    const PgResult result = context_.database.exec(
        "select json_build_object("
        "'id', id, 'aud', 'authenticated', 'role', 'authenticated', 'email', email,"
        "'email_confirmed_at', email_confirmed_at, 'confirmed_at', email_confirmed_at,"
        "'last_sign_in_at', last_sign_in_at, 'app_metadata', raw_app_meta_data,"
        "'user_metadata', raw_user_meta_data, 'is_anonymous', is_anonymous,"
        "'created_at', created_at, 'updated_at', updated_at)::text "
        "from auth.users where id::text = $1",
        {userId.toUtf8()});
    if (result.rows() != 1) fail(404, "user_not_found", QStringLiteral("User not found"));
    return QJsonDocument::fromJson(result.value(0, 0)).object();
}

// Must run inside the caller's asService block, so that the session, its refresh token and the
// caller's own changes are kept or dropped together. The method is stored as signed_in_by and has
// effects later: it appears in the token's claims, and "recovery" lets updateUser set a password
// without the current one.
Reply AuthService::issueSession(const QString& userId, const char* method) {
    const QByteArray refreshToken = randomToken(32);
    const QString sessionId = context_.database
                                  .exec("insert into auth.sessions (user_id, signed_in_by) values ($1::uuid, $2) "
                                        "returning id::text",
                                        {userId.toUtf8(), QByteArray(method)})
                                  .text(0, 0);
    // Only the hash of the refresh token is stored; the token itself exists just in the answer,
    // and refreshGrant finds the row by hashing what the client sends.
    context_.database.exec("insert into auth.refresh_tokens (token_hash, session_id) values ($1, $2::uuid)",
                           {sha256Hex(refreshToken), sessionId.toUtf8()});
    return sessionAnswer(userId, sessionId, refreshToken);
}

// Only reads the database, so the session row must already exist: issueSession inserts it first,
// and refreshGrant passes an existing one. Throwing from here undoes the caller's work, so a
// failed refresh does not use up the client's token.
Reply AuthService::sessionAnswer(const QString& userId, const QString& sessionId, const QByteArray& refreshToken) {
    const QJsonObject user = userJson(userId);
    const PgResult session = context_.database.exec(
        "select signed_in_by, extract(epoch from created_at)::bigint from auth.sessions where id::text = $1",
        {sessionId.toUtf8()});
    if (session.rows() != 1) fail(403, "session_not_found", QStringLiteral("Session not found"));
    // How the session began, as the hosted service's tokens say it.
    QJsonObject method;
    method.insert(QLatin1String("method"), session.text(0, 0));
    // Taken from the session's creation and not from the present, so it stays the same through
    // every refresh while "iat" and "exp" move on. JSON numbers are doubles here, which hold
    // second counts exactly.
    method.insert(QLatin1String("timestamp"), double(session.text(0, 1).toLongLong()));
    const qint64 issuedAt = nowSeconds();
    const qint64 expiresAt = issuedAt + context_.settings.accessTokenSeconds;
    QJsonObject claims;
    claims.insert(QLatin1String("iss"), context_.baseUrl + QLatin1String("/auth/v1"));
    claims.insert(QLatin1String("sub"), userId);
    claims.insert(QLatin1String("aud"), QLatin1String("authenticated"));
    claims.insert(QLatin1String("role"), QLatin1String("authenticated"));
    claims.insert(QLatin1String("email"), user.value(QLatin1String("email")));
    claims.insert(QLatin1String("session_id"), sessionId);
    claims.insert(QLatin1String("aal"), QLatin1String("aal1"));
    claims.insert(QLatin1String("amr"), QJsonArray{method});
    claims.insert(QLatin1String("is_anonymous"), false);
    claims.insert(QLatin1String("iat"), double(issuedAt));
    claims.insert(QLatin1String("exp"), double(expiresAt));
    QJsonObject answer;
    answer.insert(QLatin1String("access_token"), QString::fromLatin1(context_.signer.sign(claims)));
    answer.insert(QLatin1String("token_type"), QLatin1String("bearer"));
    answer.insert(QLatin1String("expires_in"), double(context_.settings.accessTokenSeconds));
    answer.insert(QLatin1String("expires_at"), double(expiresAt));
    answer.insert(QLatin1String("refresh_token"), QString::fromLatin1(refreshToken));
    answer.insert(QLatin1String("user"), user);
    return Reply::json(200, answer);
}

// Stores a new code and link for the user and type, then writes the mail. It needs the caller's
// asService block, so that a mail that cannot be written leaves no stored code behind.
void AuthService::sendCode(const QString& userId, const QString& email, const QString& type) {
    const PgResult recent = context_.database.exec(
        "select 1 from auth.one_time_tokens where user_id::text = $1 and token_type = $2 "
        "and sent_at > now() - make_interval(secs => $3::double precision)",
        {userId.toUtf8(), type.toUtf8(), QByteArray::number(context_.settings.emailIntervalSeconds)});
    // Returns without a sign to the caller, so the client gets the usual answer although no new
    // mail was written, and the code and link sent before stay valid. With an interval of 60, a
    // second request after 20 seconds ends here. Once a code is used its row is gone and the
    // interval no longer holds anything back.
    if (recent.rows() > 0) return;
    const QByteArray code = randomCode();
    const QByteArray linkToken = randomToken(32);
    // There is one row per user and type, so a new mail overwrites the old hashes and makes the
    // previous code and link useless. Resetting failed_attempts gives the new code its full number
    // of tries. The plain code and link token go only into the mail.
    context_.database.exec(
        "insert into auth.one_time_tokens (user_id, token_type, code_hash, link_hash, expires_at) "
        "values ($1::uuid, $2, $3, $4, now() + make_interval(secs => $5::double precision)) "
        "on conflict (user_id, token_type) do update set code_hash = excluded.code_hash, "
        "link_hash = excluded.link_hash, failed_attempts = 0, sent_at = now(), expires_at = excluded.expires_at",
        {userId.toUtf8(), type.toUtf8(), sha256Hex(code), sha256Hex(linkToken),
         QByteArray::number(context_.settings.codeLifetimeSeconds)});
    const QString link = context_.baseUrl + QLatin1String("/auth/v1/verify?type=") + type + QLatin1String("&token=") +
                         QString::fromLatin1(linkToken);
    const MailTexts& texts = mailTexts();
    // Whole minutes, rounded down but at least one: 3600 seconds gives 60, 90 gives 1, and 30
    // would give 0 but is shown as 1.
    const QString minutes = QString::number(std::max<qint64>(1, context_.settings.codeLifetimeSeconds / 60));
    const bool signup = type == QLatin1String("signup");
    QJsonObject mail;
    mail.insert(QLatin1String("to"), email);
    mail.insert(QLatin1String("type"), type);
    mail.insert(QLatin1String("code"), QString::fromLatin1(code));
    mail.insert(QLatin1String("link"), link);
    mail.insert(QLatin1String("subject"), signup ? texts.signupSubject : texts.recoverySubject);
    // The form of arg() with several arguments fills all places in one pass, so a percent sign
    // inside the link is not taken for a place. The order must fit the texts: the sign-up body
    // takes link, code and minutes, the recovery body only code and minutes.
    mail.insert(QLatin1String("text"), signup ? texts.signupBody.arg(link, QString::fromLatin1(code), minutes)
                                              : texts.recoveryBody.arg(QString::fromLatin1(code), minutes));
    mail.insert(QLatin1String("sent_at"), double(nowSeconds()));
    appendToOutbox(context_.outboxPath, mail);
}

// Remembers the client's PKCE challenge, so that opening the mailed link can later lead to a
// session in that client. Without a challenge nothing is stored, and the link then only confirms
// the address.
void AuthService::startFlow(const QString& userId, const QString& type, const QJsonObject& body) {
    const QString challenge = body.value(QLatin1String("code_challenge")).toString();
    if (challenge.isEmpty()) return;
    const QString method = body.value(QLatin1String("code_challenge_method")).toString().toLower();
    // A SHA-256 digest has 32 bytes, which is 43 characters in base64url without padding. Any
    // other length or alphabet could never equal the value that pkceGrant computes from the
    // verifier.
    static const QRegularExpression form(QStringLiteral("^[A-Za-z0-9_-]{43}$"));
    if (method != QLatin1String("s256") || !form.match(challenge).hasMatch()) {
        fail(400, "validation_failed", QStringLiteral("Only S256 code challenges are supported."));
    }
    // Removes earlier flows of the same type first, so that the user has one current challenge and
    // an authorization code already issued for an older flow stops working.
    context_.database.exec("delete from auth.flow_state where user_id::text = $1 and flow_type = $2",
                           {userId.toUtf8(), type.toUtf8()});
    context_.database.exec("insert into auth.flow_state (user_id, flow_type, code_challenge) values ($1::uuid, $2, $3)",
                           {userId.toUtf8(), type.toUtf8(), challenge.toUtf8()});
}

Reply AuthService::signUp(const Request& request) {
    const QJsonObject body = parseBody(request);
    const QString email = normalisedEmail(body.value(QLatin1String("email")));
    const QByteArray password = passwordOf(body.value(QLatin1String("password")));
    if (QString::fromUtf8(password).size() < kMinPasswordLength || password.size() > kMaxPasswordLength) {
        fail(422, "weak_password", QStringLiteral("Password should be at least 8 characters."));
    }
    const QJsonValue data = body.value(QLatin1String("data"));
    // A missing or null "data" is accepted and becomes an empty object below, because toObject()
    // gives an empty object for either.
    if (!data.isUndefined() && !data.isNull() && !data.isObject()) {
        fail(400, "validation_failed", QStringLiteral("User data must be an object."));
    }
    checkUserData(data);
    const QByteArray metadata = QJsonDocument(data.toObject()).toJson(QJsonDocument::Compact);
    // Hashing is slow on purpose, so it is done before the block opens and no transaction has to
    // wait for it.
    const QByteArray hash = hashPassword(password);
    return context_.database.asService("quorvel_auth", [&] {
        if (context_.database.exec("select 1 from auth.users where email = $1", {email.toUtf8()}).rows() > 0) {
            fail(422, "user_already_exists", QStringLiteral("User already registered"));
        }
        // The parameter $4 decides whether the account starts out confirmed. Otherwise
        // email_confirmed_at stays null, and passwordGrant refuses the account until a code or
        // link has confirmed the address.
        const QString userId = context_.database
                                   .exec("insert into auth.users (email, encrypted_password, raw_user_meta_data, "
                                         "email_confirmed_at) values ($1, $2, $3::jsonb, "
                                         "case when $4 then now() end) returning id::text",
                                         {email.toUtf8(), hash, metadata,
                                          context_.settings.autoconfirm ? QByteArray("true") : QByteArray("false")})
                                   .text(0, 0);
        if (context_.settings.autoconfirm) return issueSession(userId, "password");
        // Without automatic confirmation the answer holds the user but no tokens. A bad challenge
        // or a failed mail throws, which also takes back the new user, so the same sign-up can be
        // tried again.
        startFlow(userId, QStringLiteral("signup"), body);
        sendCode(userId, email, QStringLiteral("signup"));
        return Reply::json(200, userJson(userId));
    });
}

// The grant type comes from the query string and the credentials from the body. The body is parsed
// first, so a request that is wrong in both gets the bad_json answer.
Reply AuthService::token(const Request& request) {
    const QJsonObject body = parseBody(request);
    const QString grant = request.queryValue(QStringLiteral("grant_type")).value_or(QString());
    if (grant == QLatin1String("password")) return passwordGrant(body, request.peer);
    if (grant == QLatin1String("refresh_token")) return refreshGrant(body);
    if (grant == QLatin1String("pkce")) return pkceGrant(body);
    return authError(400, "unsupported_grant_type", QStringLiteral("Unsupported grant type."));
}

Reply AuthService::passwordGrant(const QJsonObject& body, const QString& peer) {
    const QString email = normalisedEmail(body.value(QLatin1String("email")));
    const QByteArray password = passwordOf(body.value(QLatin1String("password")));
    // Asked before the database and the Argon2 check, so a throttled attempt costs neither. The
    // address is already normalised here, which keeps different spellings from counting as
    // different accounts.
    const qint64 wait = signInThrottle_.waitSeconds(email, peer, nowSeconds());
    if (wait > 0) {
        // Built by hand rather than with fail(), because this refusal needs a Retry-After header.
        Reply refusal = authError(429, "over_request_rate_limit", QStringLiteral("Too many sign-in attempts; try again later."));
        refusal.headers.append({"Retry-After", QByteArray::number(wait)});
        throw ReplyFailure(std::move(refusal));
    }
    return context_.database.asService("quorvel_auth", [&] {
        const PgResult user = context_.database.exec(
            "select id::text, encrypted_password, email_confirmed_at is not null from auth.users where email = $1",
            {email.toUtf8()});
        const bool known = user.rows() == 1;
        // The order of the operands matters: verifyPassword has to run even when the address is
        // unknown, and with "known" in front the && would skip it and answer sooner. The "known"
        // at the end makes sure that a match with the dummy hash can never sign anyone in.
        const bool matches = verifyPassword(known ? user.value(0, 1) : dummyHash_, password) && known;
        if (!matches) {
            signInThrottle_.noteFailure(email, peer, nowSeconds());
            fail(400, "invalid_credentials", QStringLiteral("Invalid login credentials"));
        }
        // Comes after the password check, so only someone who knows the password learns that the
        // address is unconfirmed. Such an attempt is noted neither as a failure nor as a success.
        if (user.value(0, 2) != "t") fail(400, "email_not_confirmed", QStringLiteral("Email not confirmed"));
        const QString userId = user.text(0, 0);
        signInThrottle_.noteSuccess(email, peer);
        context_.database.exec("update auth.users set last_sign_in_at = now() where id::text = $1", {userId.toUtf8()});
        return issueSession(userId, "password");
    });
}

// Exchanges a refresh token for a new one within the same session; each token works once. Suppose
// A was exchanged for B and A is sent again: the session is revoked along with B, and a later
// request with B gets session_not_found.
Reply AuthService::refreshGrant(const QJsonObject& body) {
    const QByteArray refreshToken = body.value(QLatin1String("refresh_token")).toString().toUtf8();
    if (refreshToken.isEmpty() || refreshToken.size() > 512) {
        fail(400, "refresh_token_not_found", QStringLiteral("Invalid Refresh Token: Refresh Token Not Found"));
    }
    // Replies of refusals that change state are returned, not thrown, so that the
    // change is committed.
    return context_.database.asService("quorvel_auth", [&] {
        // Locking both rows makes two requests with the same token take turns, so that they cannot
        // both find it unused and each receive a successor.
        const PgResult found = context_.database.exec(
            "select t.revoked, s.id::text, s.user_id::text, s.revoked_at is not null "
            "from auth.refresh_tokens t join auth.sessions s on s.id = t.session_id "
            "where t.token_hash = $1 for update of t, s",
            {sha256Hex(refreshToken)});
        if (found.rows() != 1) {
            return authError(400, "refresh_token_not_found", QStringLiteral("Invalid Refresh Token: Refresh Token Not Found"));
        }
        const QByteArray sessionId = found.value(0, 1);
        // Tested before the token's own flag, because ending a session revokes its tokens as well.
        // A client that was signed out is thus told that its session is gone, not that its token
        // was used twice.
        if (found.value(0, 3) == "t") return authError(403, "session_not_found", QStringLiteral("Session not found"));
        if (found.value(0, 0) == "t") {
            // A refresh token used twice may have been stolen: the whole session ends.
            context_.database.exec("update auth.sessions set revoked_at = now() where id::text = $1", {sessionId});
            context_.database.exec("update auth.refresh_tokens set revoked = true where session_id::text = $1",
                                   {sessionId});
            return authError(400, "refresh_token_already_used", QStringLiteral("Invalid Refresh Token: Already Used"));
        }
        context_.database.exec("update auth.refresh_tokens set revoked = true where token_hash = $1",
                               {sha256Hex(refreshToken)});
        context_.database.exec("update auth.sessions set refreshed_at = now() where id::text = $1", {sessionId});
        // The session keeps its id; a new refresh token replaces the used one.
        const QByteArray next = randomToken(32);
        context_.database.exec("insert into auth.refresh_tokens (token_hash, session_id) values ($1, $2::uuid)",
                               {sha256Hex(next), sessionId});
        return sessionAnswer(found.text(0, 2), QString::fromLatin1(sessionId), next);
    });
}

// The last step of a flow begun by startFlow: verifyLink handed out the authorization code, and
// the client proves with the verifier that it was the one that started the flow.
Reply AuthService::pkceGrant(const QJsonObject& body) {
    const QByteArray authCode = body.value(QLatin1String("auth_code")).toString().toUtf8();
    const QByteArray verifier = body.value(QLatin1String("code_verifier")).toString().toUtf8();
    // PKCE sets 43 to 128 characters for a verifier. Checking the sizes first also bounds what
    // gets hashed below.
    if (authCode.isEmpty() || authCode.size() > 512 || verifier.size() < 43 || verifier.size() > 128) {
        fail(400, "validation_failed", QStringLiteral("An authorization code and a code verifier are required."));
    }
    return context_.database.asService("quorvel_auth", [&] {
        // The lock makes a second exchange of the same code wait; once the first has deleted the
        // row, the second finds nothing and gets flow_state_not_found.
        const PgResult flow = context_.database.exec(
            "select id::text, user_id::text, code_challenge, flow_type from auth.flow_state where auth_code_hash = $1 "
            "and auth_code_issued_at > now() - make_interval(secs => $2::double precision) for update",
            {sha256Hex(authCode), QByteArray::number(kAuthCodeLifetimeSeconds)});
        if (flow.rows() != 1) return authError(404, "flow_state_not_found", QStringLiteral("Invalid flow state."));
        // One try per code: a wrong verifier ends the flow.
        context_.database.exec("delete from auth.flow_state where id::text = $1", {flow.value(0, 0)});
        if (!equalSecrets(sha256Base64Url(verifier), flow.value(0, 2))) {
            return authError(400, "bad_code_verifier", QStringLiteral("The code verifier does not match."));
        }
        const QString userId = flow.text(0, 1);
        context_.database.exec("update auth.users set last_sign_in_at = now() where id::text = $1", {userId.toUtf8()});
        // Passing "recovery" on is what lets someone who followed a recovery link choose a new
        // password in updateUser without the old one.
        return issueSession(userId, flow.value(0, 3) == "recovery" ? "recovery" : "otp");
    });
}

Reply AuthService::getUser(const Request& request) {
    requireSignedIn(request, lastTokenState_);
    return context_.database.asService("quorvel_auth", [&] { return Reply::json(200, userJson(request.identity.userId)); });
}

// Changes the password, the user data or both in one block, so a refused password change also
// leaves the data as it was. All checks on the form of the body come before the database is
// touched.
Reply AuthService::updateUser(const Request& request) {
    requireSignedIn(request, lastTokenState_);
    const QJsonObject body = parseBody(request);
    // An allow list: any key not named here, such as "email", turns the whole request down instead
    // of being ignored. The challenge fields are accepted as null or string and then have no
    // effect.
    for (auto it = body.begin(); it != body.end(); ++it) {
        // The hosted client sends its code challenge fields with every update (null
        // unless an address changes, which is not offered here).
        const bool challenge = it.key() == QLatin1String("code_challenge") ||
                               it.key() == QLatin1String("code_challenge_method");
        if (challenge && (it.value().isNull() || it.value().isString())) continue;
        if (it.key() != QLatin1String("password") && it.key() != QLatin1String("current_password") &&
            it.key() != QLatin1String("data")) {
            fail(400, "validation_failed", QStringLiteral("Only the password and the user data can change here."));
        }
    }
    const QJsonValue data = body.value(QLatin1String("data"));
    // Unlike at sign-up, an explicit null is refused here; only leaving the member out means that
    // the data stays unchanged.
    if (!data.isUndefined() && !data.isObject())
        fail(400, "validation_failed", QStringLiteral("User data must be an object."));
    checkUserData(data);
    // Called only for its checks. A malformed current_password is refused even if no new password
    // is given; a well-formed one without a new password has no effect.
    if (body.contains(QLatin1String("current_password"))) passwordOf(body.value(QLatin1String("current_password")));
    const bool changesPassword = body.contains(QLatin1String("password"));
    const QByteArray password = changesPassword ? passwordOf(body.value(QLatin1String("password"))) : QByteArray();
    if (changesPassword &&
        (QString::fromUtf8(password).size() < kMinPasswordLength || password.size() > kMaxPasswordLength)) {
        fail(422, "weak_password", QStringLiteral("Password should be at least 8 characters."));
    }
    const QString userId = request.identity.userId;
    const QString sessionId = request.identity.sessionId;
    return context_.database.asService("quorvel_auth", [&] {
        // The join with the caller's own session yields signed_in_by along with the stored hash.
        // Locking the user row makes two password changes of one account run in turn, so the
        // second is checked against the hash the first has set.
        const PgResult user = context_.database.exec(
            "select u.encrypted_password, s.signed_in_by from auth.users u join auth.sessions s on s.user_id = u.id "
            "where u.id::text = $1 and s.id::text = $2 for update of u",
            {userId.toUtf8(), sessionId.toUtf8()});
        if (user.rows() != 1) fail(404, "user_not_found", QStringLiteral("User not found"));
        if (changesPassword) {
            const QByteArray stored = user.value(0, 0);
            const bool hasCurrent = body.contains(QLatin1String("current_password"));
            // Only a session begun with an e-mailed recovery code may set a password
            // without knowing the current one: a stolen session may not.
            if (!hasCurrent && user.value(0, 1) != "recovery") {
                fail(400, "reauthentication_needed", QStringLiteral("Password update requires the current password."));
            }
            if (hasCurrent && !verifyPassword(stored, passwordOf(body.value(QLatin1String("current_password"))))) {
                fail(400, "invalid_credentials", QStringLiteral("The current password is wrong."));
            }
            // Salted hashes of equal passwords differ, so sameness can only be found by verifying
            // the new password against the stored hash.
            if (verifyPassword(stored, password)) {
                fail(422, "same_password", QStringLiteral("New password should be different from the old password."));
            }
            context_.database.exec("update auth.users set encrypted_password = $2, updated_at = now() where id::text = $1",
                                   {userId.toUtf8(), hashPassword(password)});
            // A new password ends every other session of the account.
            context_.database.exec("update auth.refresh_tokens set revoked = true where session_id in "
                                   "(select id from auth.sessions where user_id::text = $1 and id::text <> $2)",
                                   {userId.toUtf8(), sessionId.toUtf8()});
            context_.database.exec("update auth.sessions set revoked_at = now() where user_id::text = $1 "
                                   "and id::text <> $2 and revoked_at is null",
                                   {userId.toUtf8(), sessionId.toUtf8()});
        }
        // The || operator merges at the top level only: {"a":1,"b":{"x":1}} with {"b":{"y":2}}
        // gives {"a":1,"b":{"y":2}}. Keys that are not sent stay, and sending null stores a null
        // instead of removing the key.
        if (data.isObject()) {
            context_.database.exec(
                "update auth.users set raw_user_meta_data = raw_user_meta_data || $2::jsonb, updated_at = now() "
                "where id::text = $1",
                {userId.toUtf8(), QJsonDocument(data.toObject()).toJson(QJsonDocument::Compact)});
        }
        return Reply::json(200, userJson(userId));
    });
}

Reply AuthService::logout(const Request& request) {
    requireSignedIn(request, lastTokenState_);
    const QString scope = request.queryValue(QStringLiteral("scope")).value_or(QStringLiteral("local"));
    // Stays null for an unknown scope, which is then refused. The text joined into the SQL is
    // always one of these three constants; the scope from the request is only compared.
    const char* which = nullptr;
    if (scope == QLatin1String("local")) which = "id::text = $2::text";
    // Holds for every session of the user. It still names $2 because both statements below pass
    // two parameters whatever the scope.
    if (scope == QLatin1String("global")) which = "$2::text is not null";
    if (scope == QLatin1String("others")) which = "id::text <> $2::text";
    if (!which) fail(400, "validation_failed", QStringLiteral("Unknown sign-out scope."));
    context_.database.asService("quorvel_auth", [&] {
        const QByteArray condition = "user_id::text = $1 and revoked_at is null and " + QByteArray(which);
        // The tokens must be revoked before the sessions. The condition asks for sessions not yet
        // revoked, so after the other update this subquery would find none and the refresh tokens
        // would keep their old state.
        context_.database.exec("update auth.refresh_tokens set revoked = true where session_id in "
                               "(select id from auth.sessions where " + condition + ")",
                               {request.identity.userId.toUtf8(), request.identity.sessionId.toUtf8()});
        context_.database.exec("update auth.sessions set revoked_at = now() where " + condition,
                               {request.identity.userId.toUtf8(), request.identity.sessionId.toUtf8()});
    });
    return Reply::empty(204);
}

// Takes only the literal type "signup"; the "email" spelling that verifyCode accepts is refused
// here. The interval in sendCode applies as well, so a success answer does not mean that a mail
// was written.
Reply AuthService::resend(const Request& request) {
    const QJsonObject body = parseBody(request);
    if (body.value(QLatin1String("type")).toString() != QLatin1String("signup")) {
        fail(400, "validation_failed", QStringLiteral("Only sign-up confirmations can be sent again."));
    }
    const QString email = normalisedEmail(body.value(QLatin1String("email")));
    context_.database.asService("quorvel_auth", [&] {
        const PgResult user = context_.database.exec(
            "select id::text from auth.users where email = $1 and email_confirmed_at is null", {email.toUtf8()});
        // Unknown and confirmed addresses get the same answer, so that nobody learns
        // which addresses have accounts.
        if (user.rows() == 1) sendCode(user.text(0, 0), email, QStringLiteral("signup"));
    });
    return Reply::json(200, QJsonObject());
}

// An unknown address leaves the block early and gets the same empty object as a known one. Unlike
// resend, this also serves unconfirmed accounts, since using the recovery code or link confirms
// the address.
Reply AuthService::recover(const Request& request) {
    const QJsonObject body = parseBody(request);
    const QString email = normalisedEmail(body.value(QLatin1String("email")));
    context_.database.asService("quorvel_auth", [&] {
        const PgResult user = context_.database.exec("select id::text from auth.users where email = $1", {email.toUtf8()});
        if (user.rows() != 1) return;
        startFlow(user.text(0, 0), QStringLiteral("recovery"), body);
        sendCode(user.text(0, 0), email, QStringLiteral("recovery"));
    });
    return Reply::json(200, QJsonObject());
}

// Signs in with the code typed from a mail. The row is found by address and type and not by the
// code, which is what makes it possible to count wrong tries against it.
Reply AuthService::verifyCode(const Request& request) {
    const QJsonObject body = parseBody(request);
    const QString type = typeOf(body);
    const QString email = normalisedEmail(body.value(QLatin1String("email")));
    const QByteArray code = body.value(QLatin1String("token")).toString().toUtf8();
    // One reply for an unknown address, an expired code, too many tries and a wrong code, so the
    // answer does not tell which it was.
    static const Reply refused =
        authError(403, "otp_expired", QStringLiteral("Token has expired or is invalid"));
    return context_.database.asService("quorvel_auth", [&] {
        // The lock makes parallel guesses take turns, so each one sees the failures counted before
        // it and the limit cannot be overrun.
        const PgResult found = context_.database.exec(
            "select t.user_id::text, t.code_hash from auth.one_time_tokens t join auth.users u on u.id = t.user_id "
            "where u.email = $1 and t.token_type = $2 and t.expires_at > now() and t.failed_attempts < $3 "
            "for update of t",
            {email.toUtf8(), type.toUtf8(), QByteArray::number(kMaxCodeAttempts)});
        if (found.rows() != 1) return refused;
        const QByteArray userId = found.value(0, 0);
        // A code of another length is refused without hashing but still counts as a failed try.
        // The refusal below has to be returned and not thrown, or the raised counter would be
        // rolled back.
        if (code.size() != 8 || !equalSecrets(sha256Hex(code), found.value(0, 1))) {
            context_.database.exec("update auth.one_time_tokens set failed_attempts = failed_attempts + 1 "
                                   "where user_id::text = $1 and token_type = $2",
                                   {userId, type.toUtf8()});
            return refused;
        }
        // Deletes the row, which uses up the link from the same mail too. It also means a second
        // request with the same code gets the refusal.
        spendLink(userId, type);
        // Whoever holds a code sent to the address controls it: a recovery confirms too.
        context_.database.exec("update auth.users set email_confirmed_at = coalesce(email_confirmed_at, now()), "
                               "last_sign_in_at = now() where id::text = $1",
                               {userId});
        return issueSession(QString::fromLatin1(userId), type == QLatin1String("recovery") ? "recovery" : "otp");
    });
}

// Ends a mailed code and its link together. For sign-ups the link's hash is remembered for a
// while, so that verifyLink can tell a link that did its work from one that is invalid; recovery
// links get no such record. Callers run it in their asService block after locking the row.
void AuthService::spendLink(const QByteArray& userId, const QString& type) {
    if (type == QLatin1String("signup")) {
        // Old records are cleared at each sign-up confirmation, so the table needs no separate job
        // to keep it small.
        context_.database.exec(
            "delete from auth.spent_links where spent_at < now() - make_interval(secs => "
            "$1::double precision)",
            {QByteArray::number(kSpentLinkSeconds)});
        // Copies the hash out of the row that the last statement deletes, so it must come first. A
        // hash already recorded is left alone and keeps its first spent_at.
        context_.database.exec(
            "insert into auth.spent_links (link_hash, user_id) select link_hash, user_id "
            "from auth.one_time_tokens where user_id::text = $1 and token_type = $2 "
            "on conflict (link_hash) do nothing",
            {userId, type.toUtf8()});
    }
    context_.database.exec("delete from auth.one_time_tokens where user_id::text = $1 and token_type = $2",
                           {userId, type.toUtf8()});
}

// Confirms the address but creates no session itself. A client that sent a challenge receives an
// authorization code in the redirect and exchanges it through pkceGrant; without one the person
// just sees the page. Refusals are redirects as well, since a browser and not the client reads the
// answer.
Reply AuthService::verifyLink(const Request& request) {
    // Opened in a browser from the mail: the token alone decides, and the answer sends
    // the browser on to a page that tells how it went, as the hosted service sends it
    // on to the site.
    const QString type = request.queryValue(QStringLiteral("type")).value_or(QString());
    const QByteArray linkToken = request.queryValue(QStringLiteral("token")).value_or(QString()).toUtf8();
    const QString page = context_.baseUrl + QLatin1String(kLinkPage);
    if ((type != QLatin1String("signup") && type != QLatin1String("recovery")) || linkToken.isEmpty() ||
        linkToken.size() > 256) {
        return seeOther(page + QLatin1String("?error_code=otp_expired"));
    }
    return context_.database.asService("quorvel_auth", [&] {
        // Expiry is checked here, while a link that was already used has no row at all. Both come
        // back as no rows, and the branch below sorts out the used sign-up links.
        const PgResult found = context_.database.exec(
            "select user_id::text from auth.one_time_tokens where link_hash = $1 and token_type = $2 "
            "and expires_at > now() for update",
            {sha256Hex(linkToken), type.toUtf8()});
        if (found.rows() != 1) {
            // A sign-up link used before (opened twice, or after its code): the address
            // is confirmed, and the page says so.
            const bool spent = type == QLatin1String("signup") &&
                               context_.database
                                       .exec(
                                           "select 1 from auth.spent_links l join auth.users u on u.id = l.user_id "
                                           "where l.link_hash = $1 and u.email_confirmed_at is not null "
                                           "and l.spent_at > now() - make_interval(secs => $2::double precision)",
                                           {sha256Hex(linkToken), QByteArray::number(kSpentLinkSeconds)})
                                       .rows() == 1;
            return seeOther(
                page + (spent ? QLatin1String("?type=signup&already=1") : QLatin1String("?error_code=otp_expired")));
        }
        const QByteArray userId = found.value(0, 0);
        spendLink(userId, type);
        // The first confirmation time is kept if there is one. last_sign_in_at is left alone
        // because nobody is signed in yet; pkceGrant sets it when the code is exchanged.
        context_.database.exec(
            "update auth.users set email_confirmed_at = coalesce(email_confirmed_at, now()) "
            "where id::text = $1",
            {userId});
        QString target = page + QLatin1String("?type=") + type;
        // A flow started with a code challenge gets an authorization code that only
        // the holder of the verifier can exchange for a session.
        const PgResult flow = context_.database.exec(
            "select id::text from auth.flow_state where user_id::text = $1 and flow_type = $2 "
            "and auth_code_hash is null order by created_at desc limit 1",
            {userId, type.toUtf8()});
        if (flow.rows() == 1) {
            const QByteArray authCode = randomToken(24);
            // As with the other secrets, only the hash is stored, and the plain code travels in
            // the redirect. The issue time written here starts the 300 seconds that pkceGrant
            // allows.
            context_.database.exec("update auth.flow_state set auth_code_hash = $2, auth_code_issued_at = now() "
                                   "where id::text = $1",
                                   {flow.value(0, 0), sha256Hex(authCode)});
            target += QLatin1String("&code=") + QString::fromLatin1(authCode);
        }
        return seeOther(target);
    });
}

// Shows the result that verifyLink put into the query, without asking the database, so the page
// reports and changes nothing. Any error_code at all, or a type other than the two known ones,
// shows the refusal. A sign-up link opened again has its own heading but shares the detail text
// with the first confirmation.
Reply AuthService::linkPage(const Request& request) {
    const MailTexts& texts = mailTexts();
    const QString type = request.queryValue(QStringLiteral("type")).value_or(QString());
    const bool refused = request.query.hasQueryItem(QStringLiteral("error_code")) ||
                         (type != QLatin1String("signup") && type != QLatin1String("recovery"));
    const bool already =
        !refused && type == QLatin1String("signup") && request.query.hasQueryItem(QStringLiteral("already"));
    const QString heading = refused   ? texts.linkRefusedHeading
                            : already ? texts.alreadyConfirmedHeading
                                      : texts.confirmedHeading;
    const QString detail = refused                           ? texts.linkRefusedDetail
                           : type == QLatin1String("signup") ? texts.signupConfirmedDetail
                                                             : texts.recoveryConfirmedDetail;
    // Only the stand-in's own texts go into the page, never request text.
    const QString html = QStringLiteral(
                             "<!DOCTYPE html>\n<html lang=\"%1\"><head><meta charset=\"utf-8\"><title>%2</title></head>"
                             "<body><h1>%3</h1><p>%4</p></body></html>\n")
                             .arg(QLatin1String(texts.language), texts.pageTitle.toHtmlEscaped(),
                                  heading.toHtmlEscaped(), detail.toHtmlEscaped());
    Reply reply;
    reply.status = 200;
    reply.contentType = "text/html; charset=utf-8";
    reply.body = html.toUtf8();
    // The page's address may hold an authorization code, so it is neither cached nor sent on as a
    // referrer. The content policy forbids loading anything, which the page can afford because it
    // has no scripts, styles or images.
    reply.headers = {{"Cache-Control", "no-store"},
                     {"Content-Security-Policy", "default-src 'none'"},
                     {"Referrer-Policy", "no-referrer"}};
    return reply;
}

}  // namespace standin
