#pragma once
// Secrets in the operating system's credential store (Secret Service, Keychain,
// Credential Manager) through QtKeychain.
//
// There is no plaintext fallback: when no secure store is reachable every call
// fails with a PlatformCallError, and nothing is ever written to a settings file.

#include <QCoroTask>
#include <QString>
#include <optional>

namespace quorvel {

class SecureStorage {
public:
    // Entries live under `service`, the application's namespace in the store.
    explicit SecureStorage(QString service = QStringLiteral("pdf_quorvel"));

    // The value of `key`, or none when there is no such entry.
    QCoro::Task<std::optional<QString>> read(QString key) const;
    // Creates or replaces the entry.
    QCoro::Task<void> write(QString key, QString value) const;
    // Removes the entry; an entry that is already absent is not a failure.
    QCoro::Task<void> remove(QString key) const;

    const QString& service() const { return service_; }

private:
    QString service_;
};

}  // namespace quorvel
