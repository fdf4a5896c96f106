/*
 * Holds the session text and the PKCE items in two members, so each coroutine runs to its end
 * without suspending.
 */
#include "app/backend/backend_auth_storage.h"

namespace quorvel {

// Tells that a session text is stored, not that its token is still valid.
QCoro::Task<bool> MemoryBackendAuthStorage::hasAccessToken() { co_return session_.has_value(); }

QCoro::Task<std::optional<QString>> MemoryBackendAuthStorage::accessToken() {
    // A copy: the task type moves from any other lvalue given to co_return.
    const std::optional<QString> stored = session_;
    co_return stored;
}

QCoro::Task<void> MemoryBackendAuthStorage::persistSession(QString session) {
    session_ = std::move(session);
    co_return;
}

QCoro::Task<void> MemoryBackendAuthStorage::removePersistedSession() {
    session_.reset();
    co_return;
}

QCoro::Task<std::optional<QString>> MemoryBackendAuthStorage::getItem(QString key) {
    const auto it = items_.constFind(key);
    if (it == items_.constEnd()) co_return std::nullopt;
    co_return *it;
}

QCoro::Task<void> MemoryBackendAuthStorage::setItem(QString key, QString value) {
    // A key already present gets the new value in place of the old.
    items_.insert(std::move(key), std::move(value));
    co_return;
}

QCoro::Task<void> MemoryBackendAuthStorage::removeItem(QString key) {
    // Removing an absent key does nothing.
    items_.remove(key);
    co_return;
}

}  // namespace quorvel
