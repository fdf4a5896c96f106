/*
 * Opens a Vault entry's envelopes with a branch secret and adds one envelope sealed for another
 * branch, without changing the record or rotation secret inside. Opening, the yes-or-no test and
 * both adding flows share one routine that tries envelopes from newest to oldest. Each adding flow
 * loads a branch that opens the entry, seals the payload again, sends the longer list to the
 * directory and checks the returned entry before reporting success. The coroutines work on their
 * own copy of the context, whose account service pointer becomes null if the service is destroyed.
 */
#include "app/vault_account/account_vault_recovery.h"

#include "app/core/errors.h"
#include "app/vault/vault_repository.h"

namespace quorvel {

namespace {

const QString kAccountChanged = QStringLiteral("La cuenta de la Bóveda cambió.");
constexpr std::size_t kMaximumEnvelopes = 3;

// An empty string stands for an id that is absent or not a string.
QString envelopeId(const JsonObject& envelope) {
    const JsonValue* id = envelope.find(u"id");
    return id && id->isString() ? id->asString() : QString();
}

// The new envelope must go last: opening starts from the end, and the checks after a rotation look
// for the added id in the last place.
JsonArray withAppended(const AccountVaultDirectoryEntry& entry, const JsonObject& envelope) {
    JsonArray list;
    for (const JsonObject& kept : entry.envelopes()) list.emplace_back(kept);
    list.emplace_back(envelope);
    return list;
}

}  // namespace

AccountVaultRecoveryCoordinator::AccountVaultRecoveryCoordinator(
    QuorvelAccountService* accounts, std::shared_ptr<const SupabaseAccountVaultDirectory> directory, Options options)
    : context_{accounts, std::move(directory),
               options.codec ? std::move(options.codec) : std::make_shared<const AccountVaultEnvelopeCodec>(),
               std::move(options.branchWiped)} {}

// The account check sits outside the loop, so a changed account ends the call with its own error
// instead of passing for an envelope that does not open.
AccountVaultEnvelopePayload AccountVaultRecoveryCoordinator::openWith(const Context& context,
                                                                      const AccountVaultDirectoryEntry& entry,
                                                                      const SecretBytes& branch) {
    const std::optional<QuorvelAccount> account =
        context.accounts ? context.accounts->currentAccount() : std::nullopt;
    if (!account || account->id != entry.ownerId()) throw StateError(kAccountChanged);
    const std::vector<JsonObject>& envelopes = entry.envelopes();
    for (auto envelope = envelopes.rbegin(); envelope != envelopes.rend(); ++envelope) {
        try {
            AccountVaultEnvelopePayload payload = context.codec->open(*envelope, entry.ownerId(), branch, entry.vaultId());
            // The result is not used: a record that does not fit this Vault is rejected by an
            // exception, which moves the loop on to the next older envelope.
            VaultRepository::validatePortablePinRecord(payload.record, entry.vaultId());
            return payload;
        } catch (const std::exception&) {
            // Any envelope that does not open, or holds another Vault's record, is passed over.
        }
    }
    throw StateError(QStringLiteral("No se pudo abrir la Bóveda con esta contraseña. Conservá el dispositivo original."));
}

// False covers every failure of `openWith`, including a signed-out or different account, so it
// does not prove that the branch is wrong.
bool AccountVaultRecoveryCoordinator::canOpenWith(const Context& context, const AccountVaultDirectoryEntry& entry,
                                                  const SecretBytes& branch) {
    try {
        openWith(context, entry, branch);
        return true;
    } catch (const std::exception&) {
        return false;
    }
}

AccountVaultEnvelopePayload AccountVaultRecoveryCoordinator::openPayload(const AccountVaultDirectoryEntry& entry,
                                                                         const SecretBytes& branch) const {
    return openWith(context_, entry, branch);
}

QString AccountVaultRecoveryCoordinator::openPortableRecord(const AccountVaultDirectoryEntry& entry,
                                                            const SecretBytes& branch) const {
    return openWith(context_, entry, branch).record;
}

bool AccountVaultRecoveryCoordinator::canOpen(const AccountVaultDirectoryEntry& entry, const SecretBytes& branch) const {
    return canOpenWith(context_, entry, branch);
}

// Tasks are made in statements of their own and awaited by name (see background.h).
// The bodies hold copies of what they use; a coordinator may go away during a call.

QCoro::Task<AccountVaultDirectoryEntry> AccountVaultRecoveryCoordinator::promotePairedVaultToPasswordRecovery(
    AccountVaultDirectoryEntry entry) {
    return promoteBody(context_, std::move(entry));
}

QCoro::Task<AccountVaultDirectoryEntry> AccountVaultRecoveryCoordinator::promoteBody(Context context,
                                                                                     AccountVaultDirectoryEntry entry) {
    // Called again after an await, because the user may sign out or switch accounts while the
    // coroutine is suspended. It also rejects a null service pointer before the next dereference.
    auto requireOwner = [&context, &entry] {
        const std::optional<QuorvelAccount> account =
            context.accounts ? context.accounts->currentAccount() : std::nullopt;
        if (!account || account->id != entry.ownerId()) throw StateError(kAccountChanged);
    };
    requireOwner();
    auto loadingAccountBranch = context.accounts->loadVaultBranchForCurrentAccount();
    OwnedVaultBranch accountBranch(co_await loadingAccountBranch, context.branchWiped);
    // Without a password branch there is nothing to seal with, and if that branch already opens
    // the entry, another envelope would only use up a place.
    if (!accountBranch || canOpenWith(context, entry, *accountBranch)) co_return entry;
    requireOwner();
    auto loadingPairing = context.accounts->loadPairingVaultBranchForCurrentAccount(entry.vaultId());
    OwnedVaultBranch pairingBranch(co_await loadingPairing, context.branchWiped);
    if (!pairingBranch) co_return entry;

    // Throws when the pairing branch opens no envelope, so nothing is written for an entry this
    // device cannot read.
    const AccountVaultEnvelopePayload payload = openWith(context, entry, *pairingBranch);
    // Wiped here rather than at the end of the coroutine, so the secret does not stay in memory
    // during the network calls below.
    pairingBranch.release();
    // With 2 envelopes the addition makes 3 and is allowed; with 3 it stops here, before anything
    // is sent. Existing envelopes are not dropped to make room.
    if (entry.envelopes().size() >= kMaximumEnvelopes) {
        throw StateError(QStringLiteral("La Bóveda ya tiene el máximo de claves cifradas. Conservá este dispositivo."));
    }
    // The record and rotation secret are sealed unchanged, so the old and new envelopes lead to
    // the same Vault contents.
    const JsonObject added =
        context.codec->seal(entry.ownerId(), payload.record, payload.rotationSecret, *accountBranch, entry.vaultId());

    // C++ does not allow `co_await` inside a catch handler, so the failure is stored and the
    // reload happens after the handler has ended.
    std::optional<AccountVaultDirectoryEntry> returned;
    std::exception_ptr rotateFailure;
    try {
        auto rotating = context.directory->rotate(entry, withAppended(entry, added), payload.rotationSecret);
        returned = co_await rotating;
    } catch (...) {
        rotateFailure = std::current_exception();
    }
    if (rotateFailure) {
        // Another device may have made the same addition meanwhile.
        std::optional<AccountVaultDirectoryEntry> reloaded;
        try {
            auto reloading = context.directory->load(entry.ownerId());
            reloaded = co_await reloading;
        } catch (...) {
        }
        // A reloaded entry counts as success only if it is the same Vault and the password branch
        // opens it. Otherwise the caller gets the original rotation error, even when the reload
        // failed too.
        if (reloaded && reloaded->vaultId() == entry.vaultId() && canOpenWith(context, *reloaded, *accountBranch)) {
            co_return std::move(*reloaded);
        }
        std::rethrow_exception(rotateFailure);
    }
    // The write must be exactly one step ahead: from version 4, only 5 is accepted. The last
    // envelope must carry the added id, and the password branch must open the returned entry.
    if (returned->vaultId() != entry.vaultId() || returned->version() != entry.version() + 1 ||
        returned->envelopes().empty() || envelopeId(returned->envelopes().back()) != envelopeId(added) ||
        !canOpenWith(context, *returned, *accountBranch)) {
        throw StateError(QStringLiteral("No se pudo verificar la clave de la Bóveda."));
    }
    co_return std::move(*returned);
}

QCoro::Task<void> AccountVaultRecoveryCoordinator::preparePasswordChange(SecretBytes newBranch) {
    return prepareBody(context_, std::move(newBranch));
}

QCoro::Task<void> AccountVaultRecoveryCoordinator::prepareBody(Context context, SecretBytes newBranch) {
    if (!context.accounts) throw StateError(QStringLiteral("Iniciá sesión para cambiar la contraseña."));
    auto loadingAccount = context.accounts->loadCurrentAccount();
    const std::optional<QuorvelAccount> account = co_await loadingAccount;
    if (!account || !account->emailConfirmed) throw StateError(QStringLiteral("Iniciá sesión para cambiar la contraseña."));
    auto loadingEntry = context.directory->load(account->id);
    const std::optional<AccountVaultDirectoryEntry> entry = co_await loadingEntry;
    // An account without a Vault has nothing to keep recoverable, so the password change may go
    // ahead.
    if (!entry) co_return;
    const QString vaultId = entry->vaultId();

    // A repeated attempt: the last envelope already opens with the new branch.
    try {
        // Only the last envelope is tried, not the older ones. This comes before the limit check,
        // so repeating an attempt that already stored the third envelope succeeds instead of
        // failing as full.
        const AccountVaultEnvelopePayload last =
            context.codec->open(entry->envelopes().back(), entry->ownerId(), newBranch, vaultId);
        VaultRepository::validatePortablePinRecord(last.record, vaultId);
        co_return;
    } catch (const std::exception&) {
    }
    if (entry->envelopes().size() >= kMaximumEnvelopes) {
        throw StateError(QStringLiteral("Hay cambios de contraseña pendientes de verificar en otro dispositivo."));
    }

    // The service may have been destroyed during the directory load, so the pointer is tested
    // again before use.
    if (!context.accounts) throw StateError(kAccountChanged);
    auto loadingAccountBranch = context.accounts->loadVaultBranchForCurrentAccount();
    OwnedVaultBranch opening(co_await loadingAccountBranch, context.branchWiped);
    // A password branch that does not open the entry is wiped and treated as missing, which leads
    // to the pairing branch below.
    if (opening && !canOpenWith(context, *entry, *opening)) opening.release();
    if (!opening) {
        if (!context.accounts) throw StateError(kAccountChanged);
        auto loadingPairing = context.accounts->loadPairingVaultBranchForCurrentAccount(vaultId);
        opening = OwnedVaultBranch(co_await loadingPairing, context.branchWiped);
    }
    if (!opening) {
        throw StateError(QStringLiteral(
            "Esta cuenta necesita completar la migración segura antes de cambiar la contraseña de la Bóveda."));
    }
    // The pairing branch has not been tried yet, so this can still throw; nothing has been written
    // by then.
    const AccountVaultEnvelopePayload payload = openWith(context, *entry, *opening);
    opening.release();
    const JsonObject added = context.codec->seal(entry->ownerId(), payload.record, payload.rotationSecret, newBranch, vaultId);
    // A failed rotation goes straight to the caller, with no reload as in promotion. A later
    // attempt finds the envelope through the check above if it was stored after all.
    auto rotating = context.directory->rotate(*entry, withAppended(*entry, added), payload.rotationSecret);
    const AccountVaultDirectoryEntry returned = co_await rotating;
    // From version 4 with 2 envelopes, the reply must be version 5 with 3, ending in the added
    // one.
    if (returned.version() != entry->version() + 1 || returned.envelopes().size() != entry->envelopes().size() + 1 ||
        envelopeId(returned.envelopes().back()) != envelopeId(added)) {
        throw StateError(QStringLiteral("No se pudo verificar la nueva clave de la Bóveda."));
    }
    // Opens the last envelope directly, since `openWith` could succeed through an older one and
    // hide that the new one is unusable.
    const AccountVaultEnvelopePayload stored =
        context.codec->open(returned.envelopes().back(), returned.ownerId(), newBranch, vaultId);
    VaultRepository::validatePortablePinRecord(stored.record, vaultId);
    // Later rotations take this secret from an opened envelope, so the stored copy must match the
    // one just used.
    if (stored.rotationSecret != payload.rotationSecret) {
        throw StateError(QStringLiteral("La clave de rotación de la Bóveda cambió."));
    }
}

VaultBranchPreparation AccountVaultRecoveryCoordinator::preparation(
    std::shared_ptr<AccountVaultRecoveryCoordinator> coordinator) {
    // The captured shared pointer keeps the coordinator alive as long as the returned function or
    // a copy of it exists.
    return [coordinator](SecretBytes newBranch) { return coordinator->preparePasswordChange(std::move(newBranch)); };
}

}  // namespace quorvel
