/*
 * Holds the current account's photo in memory and follows the account service. An account change
 * drops a photo that no longer belongs and queues a download, whose result is kept only if nothing
 * it depended on has changed meanwhile. Two counters make that visible: one moves with every
 * account change, the other with every new download or dropped photo. Account loads are shared
 * between callers, and closing ends it all.
 */
#include "app/account/profile_photo_cache.h"

#include "app/core/errors.h"
#include "app/core/time_limit.h"

namespace quorvel {

// The path must lie under the account's own id: for id "ab12", "ab12/avatar.png" counts and
// "cd34/avatar.png" does not.
bool accountHasOwnPhoto(const std::optional<QuorvelAccount>& account) {
    return account && account->emailConfirmed && account->avatarPath &&
           account->avatarPath->startsWith(account->id + QStringLiteral("/avatar."));
}

// The cache is a child of the service, which makes it findable here and ties its life to the
// service. When one exists, the given clock is ignored.
ProfilePhotoCache* ProfilePhotoCache::forService(AccountService* service, Clock& clock) {
    if (auto* existing = service->findChild<ProfilePhotoCache*>(QString(), Qt::FindDirectChildrenOnly)) return existing;
    return new ProfilePhotoCache(service, clock);
}

ProfilePhotoCache::ProfilePhotoCache(AccountService* service, Clock& clock)
    : QObject(service), service_(service), clock_(clock) {
    connect(service, &AccountService::accountChanges, this,
            [this](const std::optional<QuorvelAccount>& account) { accountChanged(account, true); });
    // The service ends its stream by going away; the cache closes before it is deleted.
    connect(service, &QObject::destroyed, this, [this] { close(); });
    // Takes over the account already known without starting a download; a later accountChanges
    // signal does that.
    accountChanged(service->currentAccount(), false);
}

void ProfilePhotoCache::accountChanged(const std::optional<QuorvelAccount>& account, bool refresh) {
    if (closed_) return;
    const bool hasPhoto = accountHasOwnPhoto(account);
    const std::optional<QString> userId = hasPhoto ? std::optional<QString>(account->id) : std::nullopt;
    const std::optional<QString> avatarPath = hasPhoto ? account->avatarPath : std::nullopt;
    const bool identityChanged = userId != userId_ || avatarPath != avatarPath_;
    // Raised even when user and path are the same, so a download already running is discarded and
    // the pending refresh replaces it.
    ++accountGeneration_;
    userId_ = userId;
    avatarPath_ = avatarPath;
    if (identityChanged || !hasPhoto) {
        // Disowns a running download, so loading_ can be cleared and a new one started without
        // waiting for the old.
        ++photoGeneration_;
        loading_ = false;
        bytes_.reset();
        emit changed();
    }
    refreshPending_ = hasPhoto && refresh;
    if (refreshPending_) scheduleRefresh();
}

void ProfilePhotoCache::scheduleRefresh() {
    if (closed_ || loading_ || refreshScheduled_ || !refreshPending_) return;
    refreshScheduled_ = true;
    // One download for every change of this turn of the event loop.
    QMetaObject::invokeMethod(
        this,
        [this] {
            refreshScheduled_ = false;
            // Checked again, because the state may have changed between queueing and running.
            if (closed_ || loading_ || !refreshPending_) return;
            // A QCoro task starts at once and runs on after its Task object is gone.
            auto refreshing = refresh();
            Q_UNUSED(refreshing);
        },
        Qt::QueuedConnection);
}

bool ProfilePhotoCache::currentMatches(const std::optional<QString>& userId,
                                       const std::optional<QString>& avatarPath) const {
    if (!service_) return false;
    const std::optional<QuorvelAccount> current = service_->currentAccount();
    return current && current->emailConfirmed && userId && current->id == *userId && current->avatarPath == avatarPath;
}

QCoro::Task<void> ProfilePhotoCache::refresh() {
    // The cache may be deleted during the wait, so the token is tested before any member is
    // touched.
    const Liveness::Token alive = liveness_.token();
    refreshPending_ = false;
    loading_ = true;
    const quint64 photoGeneration = ++photoGeneration_;
    const quint64 accountGeneration = accountGeneration_;
    const std::optional<QString> userId = userId_;
    const std::optional<QString> avatarPath = avatarPath_;
    // The outer level is empty after a time-out or failure, the inner one when the account has no
    // photo.
    std::optional<std::optional<QByteArray>> downloaded;
    try {
        AccountService* service = service_.data();
        if (service) {
            // Loading the account afresh would publish it on accountChanges and so request yet
            // another refresh.
            auto loading = service->loadProfilePhoto(false);
            auto limited = withTimeLimit(std::move(loading), clock_, kTimeLimit);
            downloaded = co_await limited;
        }
    } catch (...) {
        // The photo stays as it was until the next account change.
    }
    if (!alive) co_return;
    const bool take = !closed_ && photoGeneration == photoGeneration_ && accountGeneration == accountGeneration_ &&
                      userId == userId_ && avatarPath == avatarPath_ && currentMatches(userId, avatarPath) &&
                      downloaded && *downloaded && !(*downloaded)->isEmpty();
    if (take) {
        bytes_ = **downloaded;
        emit changed();
        // A slot connected to changed() may have deleted the cache.
        if (!alive) co_return;
    }
    // An outdated download must not clear the flag of a newer one. The call below starts a refresh
    // requested while this one ran.
    if (photoGeneration == photoGeneration_) {
        loading_ = false;
        scheduleRefresh();
    }
}

std::optional<QByteArray> ProfilePhotoCache::bytes() const {
    // Asks the service each time, so an old photo is withheld even before the change signal
    // arrives.
    if (closed_ || !currentMatches(userId_, avatarPath_)) return std::nullopt;
    return bytes_;
}

QCoro::Task<std::optional<QuorvelAccount>> ProfilePhotoCache::loadAccount(bool refresh) {
    if (!refresh && accountLoaded_) {
        std::optional<QuorvelAccount> current = service_ ? service_->currentAccount() : std::nullopt;
        co_return current;
    }
    // A load still running is joined, even by a caller that asks for a refresh; a finished one is
    // replaced.
    if (!accountLoad_.valid() || accountLoad_.done()) {
        auto loading = loadAccountOnce();
        accountLoad_ = SharedOperation<std::optional<QuorvelAccount>>::start(std::move(loading));
    }
    const SharedOperation<std::optional<QuorvelAccount>> load = accountLoad_;
    auto waiting = load.result();
    std::optional<QuorvelAccount> account = co_await waiting;
    co_return account;
}

QCoro::Task<std::optional<QuorvelAccount>> ProfilePhotoCache::loadAccountOnce() {
    const Liveness::Token alive = liveness_.token();
    AccountService* service = service_.data();
    if (!service) co_return std::nullopt;
    auto loading = service->loadCurrentAccount();
    auto limited = withTimeLimit(std::move(loading), clock_, kTimeLimit);
    std::optional<std::optional<QuorvelAccount>> result = co_await limited;
    // Thrown before accountLoaded_ is set, so after a first load that timed out the next call
    // tries again.
    if (!result) throw TimeoutError();
    if (alive && !closed_) accountLoaded_ = true;
    std::optional<QuorvelAccount> account = *result;
    co_return account;
}

void ProfilePhotoCache::close() {
    if (closed_) return;
    closed_ = true;
    ++accountGeneration_;
    refreshPending_ = false;
    bytes_.reset();
    userId_.reset();
    avatarPath_.reset();
    // Emitted after the state is cleared, so a listener that asks for the photo gets none.
    emit changed();
    service_ = nullptr;
}

}  // namespace quorvel
