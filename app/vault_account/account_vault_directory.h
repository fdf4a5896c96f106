#pragma once
// The account's Vault directory: the backend row `account_vaults` that names the one
// Vault of an account and holds the 1 to 3 envelopes from which its devices recover
// the Vault's PIN record.
//
// Every backend step is framed by identity checks: the account service's current
// account must be the owner and the backend client's session must belong to it,
// before the call, after the service re-verified the session, and again after the
// call returned; otherwise StateError "La cuenta de la Bóveda cambió.". Nothing is
// cached: every call reads the backend.

#include <QCoroTask>
#include <QPointer>
#include <QString>
#include <memory>
#include <optional>
#include <vector>

#include "app/core/json.h"

namespace quorvel {

class BackendClient;
class QuorvelAccountService;

class AccountVaultDirectoryEntry {
public:
    // From a row with "owner_id", "vault_id", "version" and "envelopes": a lower-case
    // UUID, 32 lower-case hex digits, an integer above 0 and a list of 1 to 3 objects
    // (FormatError "Invalid account Vault envelope." for an element that is not an
    // object; "Invalid account Vault directory." for anything else). The envelopes'
    // contents are checked only when they are opened.
    static AccountVaultDirectoryEntry decode(const JsonObject& row);

    const QString& ownerId() const { return ownerId_; }
    const QString& vaultId() const { return vaultId_; }
    std::int64_t version() const { return version_; }
    // In stored order.
    const std::vector<JsonObject>& envelopes() const { return envelopes_; }
    // Every envelope is marked as sealed with a device-pairing branch: no account
    // password opens the Vault, a new device can only join by pairing.
    bool requiresDevicePairing() const;

private:
    AccountVaultDirectoryEntry() = default;

    QString ownerId_;
    QString vaultId_;
    std::int64_t version_ = 0;
    std::vector<JsonObject> envelopes_;
};

// The backend keeps envelopes in its own key order: an envelope read back is the one
// written when it has as many keys and the same value for every key written.
bool sameEnvelope(const JsonObject& stored, const JsonObject& written);

class SupabaseAccountVaultDirectory {
public:
    static inline const QString kTable = QStringLiteral("account_vaults");

    // The account service must outlive the calls' first steps; a call that finds it
    // gone fails as an account change.
    SupabaseAccountVaultDirectory(std::shared_ptr<BackendClient> client, QuorvelAccountService* accounts);

    // The owner's entry, or none when the account has no row. A row of another owner:
    // FormatError "Invalid account Vault owner.".
    QCoro::Task<std::optional<AccountVaultDirectoryEntry>> load(QString ownerUserId) const;
    // Creates the owner's row with one envelope unless one exists (then that row,
    // which may name another Vault, is returned: the caller compares the Vault id).
    // No row afterwards: StateError "No se pudo confirmar la Bóveda de la cuenta.".
    QCoro::Task<AccountVaultDirectoryEntry> createIfAbsent(JsonObject firstEnvelope, QString ownerUserId,
                                                           QString rotationSecretHash, QString vaultId) const;
    // Appends envelopes: `envelopes` is the complete new list, which must begin with
    // the stored one. Backend refusals pass unchanged; afterwards the row is reloaded
    // and must still name the entry's Vault (StateError "La identidad de la Bóveda
    // cambió."). The caller verifies the reloaded entry.
    QCoro::Task<AccountVaultDirectoryEntry> rotate(AccountVaultDirectoryEntry entry, JsonArray envelopes,
                                                   QString rotationSecret) const;
    // Replaces every envelope (a PIN change); otherwise as `rotate`.
    QCoro::Task<AccountVaultDirectoryEntry> replacePinEnvelopes(AccountVaultDirectoryEntry entry, JsonArray envelopes,
                                                                QString rotationSecret) const;
    // Whether the backend offers the PIN change: false without an account (nothing
    // is sent) and for a backend without the procedure.
    QCoro::Task<bool> supportsPinChange() const;

private:
    struct Context {
        std::shared_ptr<BackendClient> client;
        QPointer<QuorvelAccountService> accounts;
    };
    static void checkOwner(const Context& context, const QString& ownerUserId);
    static QCoro::Task<void> verifyOwner(Context context, QString ownerUserId);
    static QCoro::Task<std::optional<AccountVaultDirectoryEntry>> loadBody(Context context, QString ownerUserId);
    static QCoro::Task<AccountVaultDirectoryEntry> createBody(Context context, JsonObject firstEnvelope,
                                                              QString ownerUserId, QString rotationSecretHash,
                                                              QString vaultId);
    static QCoro::Task<AccountVaultDirectoryEntry> replaceBody(Context context, QString procedure,
                                                               AccountVaultDirectoryEntry entry, JsonArray envelopes,
                                                               QString rotationSecret);
    static QCoro::Task<bool> supportsPinChangeBody(Context context);

    Context context_;
};

}  // namespace quorvel
