/*
 * Answers for having no backend: no photo, nothing to end, and a load that still publishes "no
 * account".
 */
#include "app/account/account_service.h"

namespace quorvel {

QCoro::Task<std::optional<QByteArray>> AccountService::loadProfilePhoto(bool) { co_return std::nullopt; }

QCoro::Task<void> AccountService::signOut() { co_return; }

QCoro::Task<std::optional<QuorvelAccount>> NoAccountService::loadCurrentAccount() {
    emit accountChanges(std::nullopt);
    co_return std::nullopt;
}

}  // namespace quorvel
