#pragma once
// The id of the account that owns this device's library, in secure storage.

#include <QCoroTask>
#include <QString>
#include <optional>

#include "app/platform/secure_storage.h"

namespace quorvel {

class SecureLibraryOwnerStore {
public:
    static inline const QString kOwnerKey = QStringLiteral("pdf_quorvel.device_library_owner.v1");

    explicit SecureLibraryOwnerStore(SecureStorage storage = SecureStorage());

    // The owner id, or none when no account has claimed the library; fails when the
    // secure storage fails.
    QCoro::Task<std::optional<QString>> readOwnerId() const;

    // Records `ownerId` as the owner and reads it back. Claiming for the account that
    // already owns the library is a no-op; a library owned by another account, or a
    // read-back that differs, is a StateError and changes nothing more.
    QCoro::Task<void> claimOwnerId(QString ownerId) const;

    // Writes `ownerId` as the owner (the guard reads it back itself).
    QCoro::Task<void> writeOwnerId(QString ownerId) const;

private:
    SecureStorage storage_;
};

}  // namespace quorvel
