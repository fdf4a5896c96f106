/*
 * Compares the signed-in identity from two sources with a given owner id, and checks the form of
 * owner and Vault ids. The functions keep no state besides their compiled patterns.
 */
#include "app/vault_sync/vault_owner_check.h"

#include <QRegularExpression>

#include "app/account/quorvel_account_service.h"
#include "app/backend/backend_client.h"

namespace quorvel {

bool isSignedInVaultOwner(const QuorvelAccountService* accounts, const BackendClient* client,
                          const QString& ownerUserId) {
    if (!accounts || !client) return false;
    const std::optional<QuorvelAccount> account = accounts->currentAccount();
    const std::optional<BackendUser> user = client->currentUser();
    return account && account->emailConfirmed && account->id == ownerUserId && user && user->id == ownerUserId;
}

bool isVaultOwnerId(const QString& text) {
    static const QRegularExpression pattern(
        QStringLiteral("^[a-f0-9]{8}-[a-f0-9]{4}-[a-f0-9]{4}-[a-f0-9]{4}-[a-f0-9]{12}$"));
    // The length test matters because $ also matches before a final newline, so 36 valid
    // characters plus a newline would pass the pattern alone.
    return text.size() == 36 && pattern.match(text).hasMatch();
}

bool isVaultId(const QString& text) {
    static const QRegularExpression pattern(QStringLiteral("^[a-f0-9]{32}$"));
    return text.size() == 32 && pattern.match(text).hasMatch();
}

}  // namespace quorvel
