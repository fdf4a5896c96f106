/*
 * Account announcements, the account read in `bind` and restored sessions all meet in
 * `useAccount`, which drops the running instance before it builds the next. `boundAccountId_`
 * decides whether anything changes: the same id again is ignored. While no instance runs, timers
 * and returns to the foreground try to load the stored session; its account is taken up through
 * `accountChanges`, not from the result of the load. `dispose` is final: later calls find
 * `disposed_` set and do nothing.
 */
#include "app/library_sync/library_sync_binding.h"

#include <QGuiApplication>

#include "app/account/quorvel_account_service.h"
#include "app/backend/backend_client.h"
#include "app/library_sync/quorvel_library_sync_service.h"
#include "app/library_sync/supabase_library_realtime_signal.h"

namespace quorvel {

LibrarySyncBinding::LibrarySyncBinding(DocumentRepository& repository, LibrarySyncBindingOptions options,
                                       QObject* parent)
    : QObject(parent), repository_(repository), options_(options) {
    if (auto* application = qobject_cast<QGuiApplication*>(QCoreApplication::instance())) {
        connect(application, &QGuiApplication::applicationStateChanged, this,
                [this](Qt::ApplicationState state) { didChangeForeground(state == Qt::ApplicationActive); });
    }
}

LibrarySyncBinding::~LibrarySyncBinding() { dispose(); }

void LibrarySyncBinding::dropActive() {
    if (!activeSync_) return;
    // Disconnected first, so that a change reported during `dispose` no longer reaches this
    // object.
    QObject::disconnect(activeSync_.get(), nullptr, this, nullptr);
    activeSync_->dispose();
    activeSync_.reset();
    // Work in flight keeps the instance (and the service it calls) alive until it stops.
    service_.reset();
}

void LibrarySyncBinding::bind(AccountService* service) {
    if (disposed_ || service == accountService_.data()) return;
    QObject::disconnect(accountSubscription_);
    accountService_ = service;
    // Without this reset a new service with the same account id would look like no change to
    // `useAccount`, and the old instance would go on with the old service.
    useAccount(std::nullopt);
    cancelAccountRetries();
    if (!service) return;
    accountSubscription_ = connect(service, &AccountService::accountChanges, this,
                                   [this](const std::optional<QuorvelAccount>& account) { useAccount(account); });
    useAccount(service->currentAccount());
    if (!activeSync_) {
        // A stored session that cannot be restored now (no network at start) is tried
        // again until an account is bound: after 15 s, then every 30 s, so that the
        // library syncs once the network returns.
        for (int factor : {1, 2}) {
            // With the default of 15000 ms the single shot fires at 15 s and the repeating timer
            // at 30, 60, 90 s and so on.
            auto timer = std::make_unique<QTimer>();
            timer->setSingleShot(factor == 1);
            connect(timer.get(), &QTimer::timeout, this, [this] {
                auto restoring = restoreIfNeeded();
                Q_UNUSED(restoring);
            });
            timer->start(options_.restoreRetryMs * factor);
            accountRetries_.push_back(std::move(timer));
        }
    }
    // The first attempt does not wait for a timer; with an instance already running it returns at
    // once.
    auto restoring = restoreIfNeeded();
    Q_UNUSED(restoring);
}

void LibrarySyncBinding::cancelAccountRetries() {
    for (auto& timer : accountRetries_) timer->stop();
    accountRetries_.clear();
}

void LibrarySyncBinding::useAccount(const std::optional<QuorvelAccount>& account) {
    if (disposed_) return;
    const std::optional<QString> id = account ? std::optional<QString>(account->id) : std::nullopt;
    if (boundAccountId_ == id) return;
    dropActive();
    // Set before the instance is built, so an id refused below stays bound and announcing it again
    // does not repeat the attempt.
    boundAccountId_ = id;
    auto* quorvel = qobject_cast<QuorvelAccountService*>(accountService_.data());
    if (account && quorvel) {
        cancelAccountRetries();
        BackendClient& client = quorvel->client();
        auto service = std::make_shared<QuorvelLibrarySyncService>(client, *quorvel, repository_, account->id);
        std::shared_ptr<SupabaseLibraryRealtimeSignal> signal;
        try {
            signal = std::make_shared<SupabaseLibraryRealtimeSignal>(*quorvel, client, account->id);
        } catch (const FormatError&) {
            // An id the realtime channel refuses: no synchronisation for it.
            emit changed();
            return;
        }
        // The gateway shares the service's life, so an instance disposed mid-run
        // still reaches a live service at its next step (which then refuses).
        struct GatewayWithService {
            std::shared_ptr<QuorvelLibrarySyncService> service;
            QuorvelLibraryCloudGateway gateway;
        };
        auto held = std::make_shared<GatewayWithService>(GatewayWithService{service, QuorvelLibraryCloudGateway(*service)});
        // An aliasing pointer: it leads to the gateway member but counts on the whole pair, and so
        // keeps the service alive too.
        std::shared_ptr<LibraryCloudGateway> gateway(held, &held->gateway);
        QPointer<QuorvelAccountService> accounts(quorvel);
        const QString userId = account->id;
        // Holds a guarded pointer and not the binding: once the account service is destroyed the
        // answer is false. Account and backend user are read from different objects, so both must
        // carry the id.
        auto isCurrent = [accounts, userId] {
            if (!accounts) return false;
            const std::optional<QuorvelAccount> current = accounts->currentAccount();
            const std::optional<BackendUser> user = accounts->client().currentUser();
            return current && current->id == userId && user && user->id == userId;
        };
        service_ = service;
        activeSync_ = std::make_shared<LibraryAccountSync>(gateway, userId, isCurrent, signal, repository_,
                                                           options_.sync);
        connect(activeSync_.get(), &LibraryAccountSync::changed, this, [this] {
            if (!disposed_) emit changed();
        });
        auto starting = activeSync_->start();
        Q_UNUSED(starting);
    }
    emit changed();
}

QCoro::Task<void> LibrarySyncBinding::restoreIfNeeded() {
    if (disposed_ || !foreground_ || restoring_ || activeSync_ || !accountService_) co_return;
    auto* quorvel = qobject_cast<QuorvelAccountService*>(accountService_.data());
    if (!quorvel || !quorvel->client().currentSession()) co_return;
    QPointer<LibrarySyncBinding> self(this);
    QPointer<QuorvelAccountService> service(quorvel);
    // Keeps a timer and a return to the foreground from loading the session at the same time.
    restoring_ = true;
    try {
        auto loading = service->loadCurrentAccount();
        co_await loading;
    } catch (...) {
    }
    // The binding may be destroyed during the load; its flag must not be written then.
    if (self) restoring_ = false;
}

QCoro::Task<void> LibrarySyncBinding::resume() {
    QPointer<LibrarySyncBinding> self(this);
    auto restoring = restoreIfNeeded();
    co_await restoring;
    if (!self || disposed_ || !activeSync_) co_return;
    // An own reference, because the account may change during the await and `dropActive` would
    // then release the member.
    std::shared_ptr<LibraryAccountSync> sync = activeSync_;
    if (sync->started()) {
        auto resuming = sync->onResumed();
        co_await resuming;
    } else {
        auto starting = sync->start();
        co_await starting;
    }
}

void LibrarySyncBinding::didChangeForeground(bool resumed) {
    foreground_ = resumed;
    if (resumed) {
        auto resuming = resume();
        Q_UNUSED(resuming);
    } else if (activeSync_) {
        // In the background the instance stays bound and started; `resume` picks it up again
        // later.
        activeSync_->cancelFollowUps();
    }
}

void LibrarySyncBinding::dispose() {
    if (disposed_) return;
    disposed_ = true;
    cancelAccountRetries();
    QObject::disconnect(accountSubscription_);
    dropActive();
}

}  // namespace quorvel
