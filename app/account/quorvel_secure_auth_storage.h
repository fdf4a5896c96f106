#pragma once
// The backend client's session and PKCE verifiers, kept in the operating system's
// credential store under "pdf_quorvel.auth.<host>." so that nothing of a session
// lands in an ordinary file.

#include <QUrl>

#include "app/backend/backend_auth_storage.h"
#include "app/platform/secure_storage.h"

namespace quorvel {

class QuorvelSecureAuthStorage : public BackendSessionStore, public BackendPkceStore {
public:
    // ArgumentError ("projectUrl", "HTTPS required") for another scheme or an empty
    // host; plain http passes only for a loopback host when `allowLoopbackHttp`.
    explicit QuorvelSecureAuthStorage(const QUrl& projectUrl, SecureStorage storage = SecureStorage(),
                                      bool allowLoopbackHttp = false);

    // Writes, reads back and removes a probe entry, the shared one or, with `ownEntry`,
    // one of this process's own (probeKey() + "." + process id) for a probe that does
    // not hold the processes' lock; QuorvelSecureStorageException when the value read
    // back differs, the platform's failure when a call fails.
    QCoro::Task<void> verifyAvailable(bool ownEntry = false);
    // Nothing to prepare.
    QCoro::Task<void> initialize() { co_return; }

    QCoro::Task<bool> hasAccessToken() override;
    QCoro::Task<std::optional<QString>> accessToken() override;
    QCoro::Task<void> persistSession(QString session) override;
    QCoro::Task<void> removePersistedSession() override;
    QCoro::Task<std::optional<QString>> getItem(QString key) override;
    QCoro::Task<void> setItem(QString key, QString value) override;
    QCoro::Task<void> removeItem(QString key) override;

    // "pdf_quorvel.auth.<host in lower case>."
    const QString& prefix() const { return prefix_; }
    QString sessionKey() const { return prefix_ + QStringLiteral("session.v1"); }
    QString itemKey(const QString& key) const { return prefix_ + QStringLiteral(".pkce.") + key; }
    QString probeKey() const { return prefix_ + QStringLiteral("probe"); }

private:
    SecureStorage storage_;
    QString prefix_;
};

}  // namespace quorvel
