#pragma once
// Publishes the account service (or why it could not be built) to a widget and
// everything below it, with the account generation flows compare after each wait.

#include <QObject>
#include <QPointer>
#include <exception>

#include "app/account/account_service.h"
#include "app/core/liveness.h"

class QWidget;

namespace quorvel {

class QuorvelAccountScope : public QObject {
    Q_OBJECT

public:
    // Becomes a child of the host. `service` may be none (no account stack); then
    // `setupError` says why.
    QuorvelAccountScope(AccountService* service, std::exception_ptr setupError, QWidget& host);

    // Always true in this program.
    bool accountsEnabled() const { return true; }
    AccountService* service() const { return service_; }
    const std::exception_ptr& setupError() const { return setupError_; }
    // Advances with every change of the current account (sign-in, sign-out, switch).
    const GenerationCounter& accountGeneration() const { return generation_; }

    // The nearest scope on the widget or above it; none when there is none.
    static QuorvelAccountScope* maybeOf(const QWidget* context);

private:
    QPointer<AccountService> service_;
    std::exception_ptr setupError_;
    GenerationCounter generation_;
};

// The guard of a screen's flow: holds while `screen` lives, the library's access
// generation and the account generation of the nearest scope stay as they are now.
class DocumentRepository;
ContinuationGuard screenGuard(const QWidget* screen, const DocumentRepository* repository);

}  // namespace quorvel
