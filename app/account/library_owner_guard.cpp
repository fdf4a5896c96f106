/*
 * Ties the device's library to one user id. A check takes its turn in a queue and reads the
 * record, then either claims an unowned library or compares the stored id with the given one. It
 * completes silently or throws one of two errors.
 */
#include "app/account/library_owner_guard.h"

namespace quorvel {

LibraryOwnerMismatch::LibraryOwnerMismatch()
    : AppError(QStringLiteral("Another account owns this device's library."), "LibraryOwnerMismatch") {}

LibraryOwnerUnavailable::LibraryOwnerUnavailable()
    : AppError(QStringLiteral("The device library's owner cannot be read or recorded."), "LibraryOwnerUnavailable") {}

QCoro::Task<std::optional<QString>> SecureLibraryOwnerRecord::readOwnerId() {
    const SecureLibraryOwnerStore store = store_;
    auto reading = store.readOwnerId();
    std::optional<QString> id = co_await reading;
    co_return id;
}

QCoro::Task<void> SecureLibraryOwnerRecord::writeOwnerId(QString ownerId) {
    const SecureLibraryOwnerStore store = store_;
    auto writing = store.writeOwnerId(ownerId);
    co_await writing;
}

LibraryOwnerGuard::LibraryOwnerGuard(std::shared_ptr<LibraryOwnerRecord> record) : record_(std::move(record)) {}

QCoro::Task<void> LibraryOwnerGuard::allowVerifiedUser(QString userId) {
    // Trimming serves only this test; the id is stored and compared as given.
    if (userId.trimmed().isEmpty()) throw LibraryOwnerUnavailable();
    // Copies: the guard may go away while a check waits.
    const std::shared_ptr<LibraryOwnerRecord> record = record_;
    const std::shared_ptr<SerialQueue> checks = checks_;
    // Held to the end of the function, so reading and claiming form one step: of two first users,
    // the second reads what the first wrote and is refused.
    SerialQueue::Turn turn = co_await checks->acquire();
    try {
        auto reading = record->readOwnerId();
        const std::optional<QString> stored = co_await reading;
        if (!stored) {
            auto writing = record->writeOwnerId(userId);
            co_await writing;
            auto readingBack = record->readOwnerId();
            const std::optional<QString> written = co_await readingBack;
            // A write that reports success but did not keep the id must not count as ownership.
            if (written != userId) throw LibraryOwnerUnavailable();
            co_return;
        }
        // An empty id is a damaged record, not a free library that the next account may claim.
        if (stored->isEmpty()) throw LibraryOwnerUnavailable();
        if (*stored == userId) co_return;
        throw LibraryOwnerMismatch();
    } catch (const LibraryOwnerMismatch&) {
        throw;
    } catch (const LibraryOwnerUnavailable&) {
        throw;
    } catch (...) {
        throw LibraryOwnerUnavailable();
    }
}

}  // namespace quorvel
