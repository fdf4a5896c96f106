#pragma once
// The backend project this build talks to: its origin and publishable key, fixed
// when the program is built and checked whenever a configuration is made.

#include <QString>
#include <QUrl>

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
    // time); a build without them fails here like any invalid setting.
    static QuorvelAccountConfig fromEnvironment();
    // The build has backend settings at all.
    static bool hasBuildSettings();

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
