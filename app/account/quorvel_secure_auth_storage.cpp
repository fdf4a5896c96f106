/*
 * Keeps the login session and other authentication items as text entries in the secure storage of
 * the device. The constructor admits only an acceptable project URL and derives a key prefix from
 * its host. The session has one fixed key, while the general items are addressed by the caller's
 * key, mapped the same way for reading, writing and removing. A separate probe tests the storage
 * with a full round trip.
 */
#include "app/account/quorvel_secure_auth_storage.h"

#include <QCoreApplication>

#include "app/account/quorvel_account_config.h"
#include "app/account/quorvel_account_errors.h"

namespace quorvel {

QuorvelSecureAuthStorage::QuorvelSecureAuthStorage(const QUrl& projectUrl, SecureStorage storage,
                                                   bool allowLoopbackHttp)
    : storage_(std::move(storage)) {
    const bool https = projectUrl.scheme() == QLatin1String("https");
    // Plain http passes only when the caller allows it and the host is a loopback one; an empty
    // host is refused under either scheme.
    const bool loopback =
        allowLoopbackHttp && projectUrl.scheme() == QLatin1String("http") && isLoopbackHost(projectUrl.host());
    if ((!https && !loopback) || projectUrl.host().isEmpty()) {
        throw ArgumentError(QStringLiteral("projectUrl"), QStringLiteral("HTTPS required"));
    }
    prefix_ = QStringLiteral("pdf_quorvel.auth.") + projectUrl.host().toLower() + QLatin1Char('.');
}

// Each call copies the storage handle and key before its first wait.

QCoro::Task<void> QuorvelSecureAuthStorage::verifyAvailable(bool ownEntry) {
    const SecureStorage storage = storage_;
    // The process id gives each running process its own probe entry, so one cannot remove
    // another's between its write and read.
    const QString key =
        ownEntry ? probeKey() + QLatin1Char('.') + QString::number(QCoreApplication::applicationPid()) : probeKey();
    auto writing = storage.write(key, QStringLiteral("available"));
    co_await writing;
    // The failure is kept for later because co_await is not allowed inside a catch block, and the
    // probe entry should be removed first. If the removal throws, that error is the one the caller
    // sees.
    std::exception_ptr failure;
    try {
        auto reading = storage.read(key);
        const std::optional<QString> value = co_await reading;
        // An absent value also compares unequal, so a lost write counts as a failure.
        if (value != QLatin1String("available")) throw QuorvelSecureStorageException();
    } catch (...) {
        failure = std::current_exception();
    }
    auto removing = storage.remove(key);
    co_await removing;
    if (failure) std::rethrow_exception(failure);
}

QCoro::Task<bool> QuorvelSecureAuthStorage::hasAccessToken() {
    const SecureStorage storage = storage_;
    auto reading = storage.read(sessionKey());
    const std::optional<QString> value = co_await reading;
    // Tests only that the entry exists; its content is not parsed, nor its expiry examined.
    co_return value.has_value();
}

// Returns the stored session text whole, as persistSession wrote it, or none when there is no
// entry.
QCoro::Task<std::optional<QString>> QuorvelSecureAuthStorage::accessToken() {
    const SecureStorage storage = storage_;
    auto reading = storage.read(sessionKey());
    std::optional<QString> value = co_await reading;
    co_return value;
}

QCoro::Task<void> QuorvelSecureAuthStorage::persistSession(QString session) {
    const SecureStorage storage = storage_;
    auto writing = storage.write(sessionKey(), session);
    co_await writing;
}

QCoro::Task<void> QuorvelSecureAuthStorage::removePersistedSession() {
    const SecureStorage storage = storage_;
    auto removing = storage.remove(sessionKey());
    co_await removing;
}

QCoro::Task<std::optional<QString>> QuorvelSecureAuthStorage::getItem(QString key) {
    const SecureStorage storage = storage_;
    auto reading = storage.read(itemKey(key));
    std::optional<QString> value = co_await reading;
    co_return value;
}

QCoro::Task<void> QuorvelSecureAuthStorage::setItem(QString key, QString value) {
    const SecureStorage storage = storage_;
    auto writing = storage.write(itemKey(key), value);
    co_await writing;
}

QCoro::Task<void> QuorvelSecureAuthStorage::removeItem(QString key) {
    const SecureStorage storage = storage_;
    auto removing = storage.remove(itemKey(key));
    co_await removing;
}

}  // namespace quorvel
