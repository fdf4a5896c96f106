/*
 * Reads and changes the account's row in the remote Vault table for the signed-in owner. Each
 * public call copies the context into a static coroutine, which verifies the owner before it sends
 * its request. Creation and replacement both end in loadBody(), so the entry they return is read
 * from the table after the write and checked like that of a plain load. Because the account can
 * change during a wait, the owner is checked again after the read. A replacement sends the entry's
 * version as the expected one, so callers go on from the entry last returned.
 */
#include "app/vault_account/account_vault_directory.h"

#include "app/account/quorvel_account_service.h"
#include "app/backend/backend_client.h"
#include "app/backend/backend_errors.h"
#include "app/backend/backend_query.h"
#include "app/core/errors.h"
#include "app/vault/quorvel_vault_binding.h"
#include "app/vault/vault_records.h"
#include "app/vault_account/account_vault_envelope.h"

namespace quorvel {

namespace {

const QString kAccountChanged = QStringLiteral("La cuenta de la Bóveda cambió.");
constexpr std::size_t kMaximumEnvelopes = 3;

[[noreturn]] void invalidDirectory() { throw FormatError(QStringLiteral("Invalid account Vault directory.")); }

}  // namespace

// ---- entry ---------------------------------------------------------------------------

AccountVaultDirectoryEntry AccountVaultDirectoryEntry::decode(const JsonObject& row) {
    // Presence, types and ranges of the four columns are checked before any is copied. The order
    // inside the condition matters: each pointer is tested before its type, and the type before
    // its value. Version 0 is rejected, and so is a list of no envelopes or of four.
    const JsonValue* owner = row.find(u"owner_id");
    const JsonValue* vaultId = row.find(u"vault_id");
    const JsonValue* version = row.find(u"version");
    const JsonValue* envelopes = row.find(u"envelopes");
    if (!owner || !owner->isString() || !vault::isAccountUserId(owner->asString()) || !vaultId ||
        !vaultId->isString() || !vault::isId(vaultId->asString()) || !version || !version->isInteger() ||
        version->asInteger() <= 0 || !envelopes || !envelopes->isArray() || envelopes->asArray().empty() ||
        envelopes->asArray().size() > kMaximumEnvelopes) {
        invalidDirectory();
    }
    AccountVaultDirectoryEntry entry;
    entry.ownerId_ = owner->asString();
    entry.vaultId_ = vaultId->asString();
    entry.version_ = version->asInteger();
    for (const JsonValue& element : envelopes->asArray()) {
        if (!element.isObject()) throw FormatError(QStringLiteral("Invalid account Vault envelope."));
        entry.envelopes_.push_back(element.asObject());
    }
    return entry;
}

// True when each envelope names the pairing mode; a single one with another mode, or with none,
// gives false. An empty list would give true, but decode() refuses one.
bool AccountVaultDirectoryEntry::requiresDevicePairing() const {
    const QString pairing = QString::fromLatin1(AccountVaultEnvelopeCodec::kDevicePairingMode);
    for (const JsonObject& envelope : envelopes_) {
        const JsonValue* mode = envelope.find(u"recoveryMode");
        if (!mode || !mode->isString() || mode->asString() != pairing) return false;
    }
    return true;
}

// Fields are looked up by key, so their order does not matter. Sizes are compared first because
// the loop visits the fields of `written` and would not notice an extra one in `stored`.
bool sameEnvelope(const JsonObject& stored, const JsonObject& written) {
    if (stored.size() != written.size()) return false;
    for (const auto& [key, value] : written) {
        const JsonValue* found = stored.find(key);
        if (!found || !(*found == value)) return false;
    }
    return true;
}

// ---- directory -------------------------------------------------------------------------

SupabaseAccountVaultDirectory::SupabaseAccountVaultDirectory(std::shared_ptr<BackendClient> client,
                                                             QuorvelAccountService* accounts)
    : context_{std::move(client), accounts} {}

// The account service and the backend session must both name this owner; a mismatch or absence in
// either gives the same StateError. Nothing waits in here, so the result holds for the moment of
// the call, and a wait afterwards calls for a new check.
void SupabaseAccountVaultDirectory::checkOwner(const Context& context, const QString& ownerUserId) {
    if (!context.accounts || !context.client) throw StateError(kAccountChanged);
    const std::optional<QuorvelAccount> account = context.accounts->currentAccount();
    const std::optional<BackendSession>& session = context.client->currentSession();
    if (!account || account->id != ownerUserId || !session || session->user.id != ownerUserId) {
        throw StateError(kAccountChanged);
    }
}

// Tasks are made in statements of their own and awaited by name (see background.h).
// The bodies hold copies of what they use, so a directory may go away during a call.

QCoro::Task<void> SupabaseAccountVaultDirectory::verifyOwner(Context context, QString ownerUserId) {
    checkOwner(context, ownerUserId);
    // The token itself is not used; an exception from the verification ends the call. The account
    // may switch during the wait, hence the same check on both sides of it.
    auto verifying = context.accounts->verifiedAccessToken();
    co_await verifying;
    checkOwner(context, ownerUserId);
}

QCoro::Task<std::optional<AccountVaultDirectoryEntry>> SupabaseAccountVaultDirectory::load(QString ownerUserId) const {
    return loadBody(context_, std::move(ownerUserId));
}

QCoro::Task<std::optional<AccountVaultDirectoryEntry>> SupabaseAccountVaultDirectory::loadBody(Context context,
                                                                                               QString ownerUserId) {
    auto before = verifyOwner(context, ownerUserId);
    co_await before;
    BackendQuery query = context.client->from(kTable);
    query.select(QStringLiteral("owner_id,vault_id,version,envelopes")).eq(QStringLiteral("owner_id"), ownerUserId);
    auto selecting = query.maybeSingle();
    const std::optional<JsonObject> row = co_await selecting;
    // Verified again before the row is looked at, so neither an entry nor its absence is reported
    // for an account that was left during the request.
    auto after = verifyOwner(context, ownerUserId);
    co_await after;
    if (!row) co_return std::nullopt;
    AccountVaultDirectoryEntry entry = AccountVaultDirectoryEntry::decode(*row);
    if (entry.ownerId() != ownerUserId) throw FormatError(QStringLiteral("Invalid account Vault owner."));
    co_return entry;
}

QCoro::Task<AccountVaultDirectoryEntry> SupabaseAccountVaultDirectory::createIfAbsent(JsonObject firstEnvelope,
                                                                                      QString ownerUserId,
                                                                                      QString rotationSecretHash,
                                                                                      QString vaultId) const {
    return createBody(context_, std::move(firstEnvelope), std::move(ownerUserId), std::move(rotationSecretHash),
                      std::move(vaultId));
}

QCoro::Task<AccountVaultDirectoryEntry> SupabaseAccountVaultDirectory::createBody(Context context,
                                                                                  JsonObject firstEnvelope,
                                                                                  QString ownerUserId,
                                                                                  QString rotationSecretHash,
                                                                                  QString vaultId) {
    // The insert needs no verification of its own afterwards, because loadBody() below starts with
    // one.
    auto before = verifyOwner(context, ownerUserId);
    co_await before;
    JsonObject row;
    row.append(QStringLiteral("owner_id"), ownerUserId);
    row.append(QStringLiteral("vault_id"), vaultId);
    row.append(QStringLiteral("envelopes"), JsonArray{JsonValue(std::move(firstEnvelope))});
    row.append(QStringLiteral("rotation_secret_hash"), rotationSecretHash);
    try {
        BackendQuery query = context.client->from(kTable);
        auto inserting = query.insert(row);
        co_await inserting;
    } catch (const BackendTableError& error) {
        // Another device of the account created the row first.
        if (error.code() != QStringLiteral("23505")) throw;
    }
    // Read back in both cases. After a lost race the entry can hold the other device's vault id
    // and envelopes, so the caller cannot assume that its own arguments were stored.
    auto loading = loadBody(context, ownerUserId);
    std::optional<AccountVaultDirectoryEntry> stored = co_await loading;
    if (!stored) throw StateError(QStringLiteral("No se pudo confirmar la Bóveda de la cuenta."));
    co_return std::move(*stored);
}

QCoro::Task<AccountVaultDirectoryEntry> SupabaseAccountVaultDirectory::rotate(AccountVaultDirectoryEntry entry,
                                                                              JsonArray envelopes,
                                                                              QString rotationSecret) const {
    return replaceBody(context_, QStringLiteral("rotate_account_vault_envelopes"), std::move(entry),
                       std::move(envelopes), std::move(rotationSecret));
}

QCoro::Task<AccountVaultDirectoryEntry> SupabaseAccountVaultDirectory::replacePinEnvelopes(
    AccountVaultDirectoryEntry entry, JsonArray envelopes, QString rotationSecret) const {
    return replaceBody(context_, QStringLiteral("replace_account_vault_pin_envelopes"), std::move(entry),
                       std::move(envelopes), std::move(rotationSecret));
}

QCoro::Task<AccountVaultDirectoryEntry> SupabaseAccountVaultDirectory::replaceBody(Context context, QString procedure,
                                                                                   AccountVaultDirectoryEntry entry,
                                                                                   JsonArray envelopes,
                                                                                   QString rotationSecret) {
    // The owner comes from the entry, so an entry of another account fails here before the
    // procedure is called.
    auto before = verifyOwner(context, entry.ownerId());
    co_await before;
    JsonObject parameters;
    parameters.append(QStringLiteral("p_vault_id"), entry.vaultId());
    // The version the caller's entry holds; this side sends it without comparing it to the table.
    parameters.append(QStringLiteral("p_expected_version"), entry.version());
    parameters.append(QStringLiteral("p_envelopes"), std::move(envelopes));
    parameters.append(QStringLiteral("p_rotation_secret"), rotationSecret);
    auto calling = context.client->rpc(procedure, std::move(parameters));
    co_await calling;
    // The procedure's reply is not used. Reading the row again gives the caller the current
    // version, which the next replacement has to send as its expected one.
    auto loading = loadBody(context, entry.ownerId());
    std::optional<AccountVaultDirectoryEntry> reloaded = co_await loading;
    // If the row is gone or carries another vault id, the caller gets an error instead of an entry
    // for a different Vault.
    if (!reloaded || reloaded->vaultId() != entry.vaultId()) {
        throw StateError(QStringLiteral("La identidad de la Bóveda cambió."));
    }
    co_return std::move(*reloaded);
}

QCoro::Task<bool> SupabaseAccountVaultDirectory::supportsPinChange() const { return supportsPinChangeBody(context_); }

QCoro::Task<bool> SupabaseAccountVaultDirectory::supportsPinChangeBody(Context context) {
    // With nobody signed in the answer is simply no, whereas the other calls raise an error in
    // that state.
    if (!context.accounts || !context.accounts->currentAccount()) co_return false;
    const QString owner = context.accounts->currentAccount()->id;
    auto before = verifyOwner(context, owner);
    co_await before;
    JsonValue answer;
    try {
        auto calling = context.client->rpc(QStringLiteral("account_vault_pin_change_available"), JsonObject());
        answer = co_await calling;
    } catch (const BackendTableError& error) {
        // Both codes mean that the function was not found: PGRST202 comes from PostgREST, 42883
        // from PostgreSQL. A server without the procedure therefore counts as not supporting the
        // change, while other errors still reach the caller.
        if (error.code() == QStringLiteral("PGRST202") || error.code() == QStringLiteral("42883")) co_return false;
        throw;
    }
    auto after = verifyOwner(context, owner);
    co_await after;
    // A reply that is not a boolean counts as no.
    co_return answer.isBool() && answer.asBool();
}

}  // namespace quorvel
