#pragma once
// The first verified account that binds on a device owns its library for good (the
// program never removes the record); every other account is refused before it is
// bound. Checks run strictly one after another, so two accounts binding at nearly
// the same time cannot both become the owner.

#include <QCoroTask>
#include <QString>
#include <memory>

#include "app/account/secure_library_owner_store.h"
#include "app/core/errors.h"
#include "app/core/serial_queue.h"

namespace quorvel {

// Another account owns this device's library.
class LibraryOwnerMismatch : public AppError {
public:
    LibraryOwnerMismatch();
};

// The owner record cannot be read, written or trusted.
class LibraryOwnerUnavailable : public AppError {
public:
    LibraryOwnerUnavailable();
};

// Where the guard reads and writes the owner id; the secure-storage store in the
// program, others in tests.
class LibraryOwnerRecord {
public:
    virtual ~LibraryOwnerRecord() = default;
    virtual QCoro::Task<std::optional<QString>> readOwnerId() = 0;
    virtual QCoro::Task<void> writeOwnerId(QString ownerId) = 0;
};

// The record in the credential store.
class SecureLibraryOwnerRecord final : public LibraryOwnerRecord {
public:
    explicit SecureLibraryOwnerRecord(SecureLibraryOwnerStore store = SecureLibraryOwnerStore()) : store_(std::move(store)) {}
    QCoro::Task<std::optional<QString>> readOwnerId() override;
    QCoro::Task<void> writeOwnerId(QString ownerId) override;

private:
    SecureLibraryOwnerStore store_;
};

class LibraryOwnerGuard {
public:
    explicit LibraryOwnerGuard(std::shared_ptr<LibraryOwnerRecord> record);

    // Completes when `userId` may own the library (recording it when nobody does);
    // LibraryOwnerMismatch or LibraryOwnerUnavailable otherwise.
    QCoro::Task<void> allowVerifiedUser(QString userId);

private:
    std::shared_ptr<LibraryOwnerRecord> record_;
    std::shared_ptr<SerialQueue> checks_ = std::make_shared<SerialQueue>();
};

}  // namespace quorvel
