#pragma once
// The backend project this build talks to: its origin and publishable key, fixed
// when the program is built and checked whenever a configuration is made. A build that
// names no backend may be pointed at a local one (scripts/backend.sh) through its
// environment at start.

#include <QString>
#include <QUrl>
#include <optional>

namespace quorvel {

class QuorvelAccountConfig {
public:
    // Refusals of the publishable key: the vendor's prefixes of keys that must never
    // ship in a client.
    static inline const QString kSecretKeyPrefix = QStringLiteral("sb_secret_");
    static inline const QString kServiceRoleKeyPrefix = QStringLiteral("sb_service_role_");

    // Checks both values (the URL first); QuorvelAccountConfigException on a refusal.
    // `allowLoopbackHttp` lets plain http through for a loopback host only (the local
    // stand-in of the backend); release builds never set it.
    QuorvelAccountConfig(const QString& projectUrl, const QString& publishableKey, bool allowLoopbackHttp = false);

    // The build's settings (QUORVEL_BACKEND_URL, QUORVEL_BACKEND_KEY at configure
    // time); a build that names none takes the same two variables from the process
    // environment as it was at start (see fromStartEnvironment). Without either it
    // fails here like any invalid setting.
    static QuorvelAccountConfig fromEnvironment();
    // The build has backend settings at all: its own, or, when it names none, the
    // start environment's.
    static bool hasBuildSettings();

    // The local backend named by the environment: nothing when both values are empty;
    // otherwise the origin must be a loopback host (http allowed, as for the local
    // stand-in) and the key a publishable one, or QuorvelAccountConfigException. An
    // environment can never send the user's account to another machine.
    static std::optional<QuorvelAccountConfig> fromStartEnvironment(const QString& url, const QString& key);

    // "https://host[:port]", no path, no trailing slash.
    const QString& projectUrl() const { return projectUrl_; }
    const QString& publishableKey() const { return publishableKey_; }

    // The origin as text or throws with the URL message.
    static QString validatedProjectUrl(const QString& text, bool allowLoopbackHttp = false);
    static QString validatedPublishableKey(const QString& text);

private:
    QString projectUrl_;
    QString publishableKey_;
};

// Host is 127.0.0.1, ::1 or localhost.
bool isLoopbackHost(const QString& host);

}  // namespace quorvel
