/*
 * Lets flows that wait on something notice that the account changed meanwhile. The scope turns the
 * service's account publications into a generation number, maybeOf() finds the scope from a
 * widget, and screenGuard() ties that number and the repository's access generation to the screen.
 */
#include "app/ui/account/quorvel_account_scope.h"

#include <QWidget>
#include <memory>
#include <optional>

#include "app/account/account_service.h"
#include "app/data/document_repository.h"

namespace quorvel {

QuorvelAccountScope::QuorvelAccountScope(AccountService* service, std::exception_ptr setupError, QWidget& host)
    : QObject(&host), service_(service), setupError_(std::move(setupError)) {
    setObjectName(QStringLiteral("quorvel.accountScope"));
    if (service) {
        // Only a different account makes earlier flows stale, not a repeated publication.
        auto last = std::make_shared<std::optional<QString>>();
        // Seeded so that a repeat of the account already present does not count as a change.
        if (auto current = service->currentAccount()) *last = current->id;
        connect(service, &AccountService::accountChanges, this,
                [this, last](const std::optional<QuorvelAccount>& account) {
                    const std::optional<QString> id = account ? std::optional<QString>(account->id) : std::nullopt;
                    if (id == *last) return;
                    *last = id;
                    generation_.advance();
                });
    }
}

QuorvelAccountScope* QuorvelAccountScope::maybeOf(const QWidget* context) {
    for (const QWidget* widget = context; widget; widget = widget->parentWidget()) {
        // Scopes are found as direct children of their host, so they must stay parented to it.
        if (auto* scope = widget->findChild<QuorvelAccountScope*>(QString(), Qt::FindDirectChildrenOnly)) return scope;
    }
    return nullptr;
}

ContinuationGuard screenGuard(const QWidget* screen, const DocumentRepository* repository) {
    ContinuationGuard guard(screen);
    if (repository) guard.watch(repository, [repository] { return repository->accessGeneration(); });
    // Without a scope the guard holds without watching the account.
    if (QuorvelAccountScope* scope = QuorvelAccountScope::maybeOf(screen)) guard.watch(&scope->accountGeneration());
    return guard;
}

}  // namespace quorvel
