#pragma once
// One shared view of the signed-in account's profile photo for every account menu,
// and one shared account load. There is one cache per account service (a child of
// it); it follows the service's account changes, downloads the photo after every
// change that names one, keeps the bytes in memory only and says when they change.
// Late downloads are dropped by generation counters.

#include <QByteArray>
#include <QCoroTask>
#include <QObject>
#include <QPointer>
#include <optional>

#include "app/account/account_service.h"
#include "app/account/shared_operation.h"
#include "app/core/clock.h"
#include "app/core/liveness.h"

namespace quorvel {

class ProfilePhotoCache : public QObject {
    Q_OBJECT

public:
    static constexpr Milliseconds kTimeLimit{15000};

    // The service's cache, made on first use.
    static ProfilePhotoCache* forService(AccountService* service, Clock& clock = systemClock());

    // The current account: loaded once and shared by concurrent callers; with
    // `refresh`, or before any load completed, a new shared load (15 s at most).
    QCoro::Task<std::optional<QuorvelAccount>> loadAccount(bool refresh);
    // The photo while it still belongs to the current account; none otherwise.
    std::optional<QByteArray> bytes() const;

signals:
    // The bytes or the photo's identity changed, or the cache closed.
    void changed();

private:
    ProfilePhotoCache(AccountService* service, Clock& clock);
    void accountChanged(const std::optional<QuorvelAccount>& account, bool refresh);
    void scheduleRefresh();
    QCoro::Task<void> refresh();
    QCoro::Task<std::optional<QuorvelAccount>> loadAccountOnce();
    void close();
    bool currentMatches(const std::optional<QString>& userId, const std::optional<QString>& avatarPath) const;

    QPointer<AccountService> service_;
    Clock& clock_;
    std::optional<QByteArray> bytes_;
    std::optional<QString> userId_;
    std::optional<QString> avatarPath_;
    quint64 accountGeneration_ = 0;
    quint64 photoGeneration_ = 0;
    bool loading_ = false;
    bool refreshPending_ = false;
    bool refreshScheduled_ = false;
    bool closed_ = false;
    bool accountLoaded_ = false;
    SharedOperation<std::optional<QuorvelAccount>> accountLoad_;
    Liveness liveness_;
};

// The photo's identity of an account: its id and photo path, when it has a photo of
// its own (confirmed, path "<id>/avatar.…").
bool accountHasOwnPhoto(const std::optional<QuorvelAccount>& account);

}  // namespace quorvel
