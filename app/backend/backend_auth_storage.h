#pragma once
// Where the backend client keeps its session and the verifiers of its PKCE flows
// across restarts. The application passes its secure-storage store; tests and tools
// may keep them in memory.

#include <QCoroTask>
#include <QHash>
#include <QString>
#include <optional>

namespace quorvel {

// The session, as one opaque text the client writes and reads back.
class BackendSessionStore {
public:
    virtual ~BackendSessionStore() = default;
    virtual QCoro::Task<bool> hasAccessToken() = 0;
    // The stored session text, or none.
    virtual QCoro::Task<std::optional<QString>> accessToken() = 0;
    virtual QCoro::Task<void> persistSession(QString session) = 0;
    virtual QCoro::Task<void> removePersistedSession() = 0;
};

// Items of the PKCE flow (the code verifier), under keys the client chooses.
class BackendPkceStore {
public:
    virtual ~BackendPkceStore() = default;
    virtual QCoro::Task<std::optional<QString>> getItem(QString key) = 0;
    virtual QCoro::Task<void> setItem(QString key, QString value) = 0;
    virtual QCoro::Task<void> removeItem(QString key) = 0;
};

// Both stores in memory: nothing outlives the process.
class MemoryBackendAuthStorage : public BackendSessionStore, public BackendPkceStore {
public:
    QCoro::Task<bool> hasAccessToken() override;
    QCoro::Task<std::optional<QString>> accessToken() override;
    QCoro::Task<void> persistSession(QString session) override;
    QCoro::Task<void> removePersistedSession() override;
    QCoro::Task<std::optional<QString>> getItem(QString key) override;
    QCoro::Task<void> setItem(QString key, QString value) override;
    QCoro::Task<void> removeItem(QString key) override;

    // For tests: what is stored now.
    const std::optional<QString>& session() const { return session_; }
    const QHash<QString, QString>& items() const { return items_; }

private:
    std::optional<QString> session_;
    QHash<QString, QString> items_;
};

}  // namespace quorvel
