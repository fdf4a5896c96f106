#pragma once
// Ties one LibraryAccountSync to the account that is current in the account
// service: builds the cloud library service, its gateway and the realtime signal,
// creates, starts and disposes the instance as the account changes (at most one at a
// time), restores a stored session when no account is bound yet, forwards the
// application's return to the foreground, and relays the instance's changes to the
// library page and its status view.
#include <QObject>
#include <QPointer>
#include <QTimer>
#include <memory>
#include <optional>
#include <vector>

#include "app/account/quorvel_account.h"
#include "app/library_sync/library_account_sync.h"

namespace quorvel {

class AccountService;
class DocumentRepository;
class QuorvelAccountService;
class QuorvelLibrarySyncService;

struct LibrarySyncBindingOptions {
    // The first restore attempt after `bind` found no account; then every twice that.
    int restoreRetryMs = 15000;
    LibrarySyncStateOptions sync;
};

class LibrarySyncBinding : public QObject {
    Q_OBJECT

public:
    explicit LibrarySyncBinding(DocumentRepository& repository, LibrarySyncBindingOptions options = {},
                                QObject* parent = nullptr);
    ~LibrarySyncBinding() override;

    // The service whose current account is followed; none (or a service without a
    // backend) drops the instance. The same service again changes nothing.
    void bind(AccountService* service);
    // Resumed (true) or any other state (false).
    void didChangeForeground(bool resumed);
    void dispose();

    LibraryAccountSync* activeSync() const { return activeSync_.get(); }
    const std::optional<QString>& boundAccountId() const { return boundAccountId_; }

signals:
    void changed();

private:
    void useAccount(const std::optional<QuorvelAccount>& account);
    void cancelAccountRetries();
    QCoro::Task<void> restoreIfNeeded();
    QCoro::Task<void> resume();
    void dropActive();

    DocumentRepository& repository_;
    LibrarySyncBindingOptions options_;
    QPointer<AccountService> accountService_;
    QMetaObject::Connection accountSubscription_;
    std::vector<std::unique_ptr<QTimer>> accountRetries_;
    std::shared_ptr<QuorvelLibrarySyncService> service_;
    std::shared_ptr<LibraryAccountSync> activeSync_;
    std::optional<QString> boundAccountId_;
    bool disposed_ = false;
    bool restoring_ = false;
    bool foreground_ = true;
};

}  // namespace quorvel
