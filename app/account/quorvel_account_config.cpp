/*
 * Turns a project address and a key into a checked configuration, or throws with one fixed message
 * for each of the two. The constructor runs both validators in its initialisers, so no object
 * comes out of it with an unchecked value. Values built into the program win; the environment is
 * consulted only when the built-in URL is empty, and its URL must pass a loopback test before it
 * reaches the same constructor. The environment is captured once, so fromEnvironment and
 * hasBuildSettings judge the same values for the whole run.
 */
#include "app/account/quorvel_account_config.h"

#include <QJsonDocument>
#include <QJsonObject>

#include "app/account/quorvel_account_errors.h"

#ifndef QUORVEL_BACKEND_URL
#define QUORVEL_BACKEND_URL ""
#endif
#ifndef QUORVEL_BACKEND_KEY
#define QUORVEL_BACKEND_KEY ""
#endif
#ifndef QUORVEL_BACKEND_ALLOW_LOOPBACK
#define QUORVEL_BACKEND_ALLOW_LOOPBACK 0
#endif

namespace quorvel {
namespace {

const QString kUrlMessage = QStringLiteral("SUPABASE_URL must be the HTTPS project origin.");
const QString kKeyMessage = QStringLiteral("A Supabase publishable/anon key is required. Never use a secret key.");

// A three-part token whose payload says it acts as the service role.
bool isServiceRoleToken(const QString& key) {
    // Reads the claim without verifying the signature, since the question is only which role the
    // token names. Text that is no such token answers false and is left to the other key rules.
    const QStringList parts = key.split(QLatin1Char('.'));
    if (parts.size() != 3) return false;
    QByteArray payload = parts[1].toLatin1();
    // Only the URL-safe alphabet is base64url: anything else is not a token.
    for (char c : payload) {
        const bool ok = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' ||
                        c == '_' || c == '=';
        if (!ok) return false;
    }
    while (payload.size() % 4 != 0) payload.append('=');
    // With the padding restored (22 characters become 24), the abort option makes a malformed
    // payload an error; by default Qt skips characters it cannot decode.
    const auto decoded = QByteArray::fromBase64Encoding(payload, QByteArray::Base64UrlEncoding |
                                                                     QByteArray::AbortOnBase64DecodingErrors);
    if (!decoded) return false;
    QJsonParseError error{};
    const QJsonDocument json = QJsonDocument::fromJson(decoded.decoded, &error);
    if (error.error != QJsonParseError::NoError || !json.isObject()) return false;
    const QJsonValue role = json.object().value(QStringLiteral("role"));
    return role.isString() && role.toString() == QLatin1String("service_role");
}

}  // namespace

bool isLoopbackHost(const QString& host) {
    const QString lower = host.toLower();
    return lower == QLatin1String("127.0.0.1") || lower == QLatin1String("::1") || lower == QLatin1String("localhost");
}

QString QuorvelAccountConfig::validatedProjectUrl(const QString& text, bool allowLoopbackHttp) {
    const QUrl url(text.trimmed(), QUrl::StrictMode);
    if (!url.isValid()) throw QuorvelAccountConfigException(kUrlMessage);
    const bool https = url.scheme() == QLatin1String("https");
    // Plain http needs both the caller's permission and a loopback host; https is accepted for any
    // host here.
    const bool loopback = allowLoopbackHttp && url.scheme() == QLatin1String("http") && isLoopbackHost(url.host());
    if (!https && !loopback) throw QuorvelAccountConfigException(kUrlMessage);
    if (url.host().isEmpty() || !url.userInfo().isEmpty() || url.hasQuery() || url.hasFragment()) {
        throw QuorvelAccountConfigException(kUrlMessage);
    }
    const QString path = url.path(QUrl::FullyEncoded);
    // A lone "/" is accepted and removed below, so both spellings of an origin give the same text.
    if (!path.isEmpty() && path != QLatin1String("/")) throw QuorvelAccountConfigException(kUrlMessage);
    QUrl origin = url;
    origin.setPath(QString());
    return origin.toString(QUrl::FullyEncoded);
}

QString QuorvelAccountConfig::validatedPublishableKey(const QString& text) {
    const QString key = text.trimmed();
    if (key.isEmpty()) throw QuorvelAccountConfigException(kKeyMessage);
    // Trimming removed the outer spaces; this refuses a space or line break inside the key.
    for (const QChar c : key) {
        if (c.isSpace()) throw QuorvelAccountConfigException(kKeyMessage);
    }
    if (key.startsWith(kSecretKeyPrefix) || key.startsWith(kServiceRoleKeyPrefix)) {
        throw QuorvelAccountConfigException(kKeyMessage);
    }
    if (isServiceRoleToken(key)) throw QuorvelAccountConfigException(kKeyMessage);
    return key;
}

// Members are initialised in the order of their declaration, so with two bad values the URL's
// message is the one reported.
QuorvelAccountConfig::QuorvelAccountConfig(const QString& projectUrl, const QString& publishableKey,
                                           bool allowLoopbackHttp)
    : projectUrl_(validatedProjectUrl(projectUrl, allowLoopbackHttp)),
      publishableKey_(validatedPublishableKey(publishableKey)) {}

std::optional<QuorvelAccountConfig> QuorvelAccountConfig::fromStartEnvironment(const QString& url,
                                                                              const QString& key) {
    // Just one value set is not "nothing": a key without a URL goes on and is refused by the next
    // check.
    if (url.trimmed().isEmpty() && key.trimmed().isEmpty()) return std::nullopt;
    const QUrl parsed(url.trimmed(), QUrl::StrictMode);
    // The host must be loopback even for https, which the constructor alone would not demand.
    if (!parsed.isValid() || !isLoopbackHost(parsed.host())) throw QuorvelAccountConfigException(kUrlMessage);
    return QuorvelAccountConfig(url, key, true);
}

namespace {

// The URL alone decides; a built-in key without a URL does not count as naming a backend.
bool buildNamesBackend() { return !QStringLiteral(QUORVEL_BACKEND_URL).isEmpty(); }

// The environment's values, read once: a backend chosen at start stays for the run.
struct StartEnvironment {
    QString url = qEnvironmentVariable("QUORVEL_BACKEND_URL");
    QString key = qEnvironmentVariable("QUORVEL_BACKEND_KEY");
};

const StartEnvironment& startEnvironment() {
    // Read at the first call and kept; later changes of the process environment have no effect.
    static const StartEnvironment environment;
    return environment;
}

}  // namespace

QuorvelAccountConfig QuorvelAccountConfig::fromEnvironment() {
    if (!buildNamesBackend()) {
        const StartEnvironment& environment = startEnvironment();
        if (auto local = fromStartEnvironment(environment.url, environment.key)) return *std::move(local);
    }
    // Also reached when the environment gave nothing; the constructor then refuses the empty URL
    // by throwing.
    return QuorvelAccountConfig(QStringLiteral(QUORVEL_BACKEND_URL), QStringLiteral(QUORVEL_BACKEND_KEY),
                                QUORVEL_BACKEND_ALLOW_LOOPBACK != 0);
}

bool QuorvelAccountConfig::hasBuildSettings() {
    if (buildNamesBackend()) return true;
    const StartEnvironment& environment = startEnvironment();
    // One non-blank value is enough, so true does not promise that fromEnvironment succeeds: it
    // may still throw on a half-filled environment.
    return !environment.url.trimmed().isEmpty() || !environment.key.trimmed().isEmpty();
}

}  // namespace quorvel
