/*
 * Changes a Vault's PIN in the account directory and in the local store so that both end with the
 * same record. It first proves that the device can open the stored entry, settles a change left
 * staged by an earlier attempt, and makes sure that local and account records agree. Then the
 * order is fixed: prepare locally, replace the envelopes in the backend, read them back, and
 * commit locally once they are proven to hold the new record. A change interrupted in between
 * stays for the next call to settle.
 */
#include "app/vault_account/account_vault_pin_change.h"

#include "app/vault/vault_repository.h"
#include "app/vault_account/account_vault_recovery.h"

namespace quorvel {

namespace {

using Failure = AccountVaultPinChangeFailure;

[[noreturn]] void fail(Failure failure) { throw AccountVaultPinChangeException(failure); }

// Signing out or switching to another account supersedes the change, while a repeated event for
// the same owner does not. The flag is never reset, so signing out and back in still cancels.
class AccountEventWatch {
public:
    AccountEventWatch(QuorvelAccountService* accounts, QString owner, std::shared_ptr<bool> superseded) {
        connection_ = QObject::connect(accounts, &AccountService::accountChanges, accounts,
                                       [owner, superseded](const std::optional<QuorvelAccount>& account) {
                                           if (!account || account->id != owner) *superseded = true;
                                       });
    }
    ~AccountEventWatch() { QObject::disconnect(connection_); }
    AccountEventWatch(const AccountEventWatch&) = delete;
    AccountEventWatch& operator=(const AccountEventWatch&) = delete;

private:
    QMetaObject::Connection connection_;
};

}  // namespace

AccountVaultPinChangeException::AccountVaultPinChangeException(AccountVaultPinChangeFailure failure)
    : AppError(QString(), "AccountVaultPinChangeException", QString::number(int(failure))), failure_(failure) {}

AccountVaultPinChangeCoordinator::AccountVaultPinChangeCoordinator(
    QuorvelAccountService* accounts, std::shared_ptr<const SupabaseAccountVaultDirectory> directory, Options options)
    : context_{accounts, std::move(directory),
               options.codec ? std::move(options.codec) : std::make_shared<const AccountVaultEnvelopeCodec>(),
               std::move(options.branchWiped)} {}

// Compares position by position: the same two envelopes in swapped order do not count as the same
// set. The length check comes first and keeps written[i] in range.
bool AccountVaultPinChangeCoordinator::sameEnvelopeSet(const std::vector<JsonObject>& stored,
                                                       const JsonArray& written) {
    if (stored.size() != written.size()) return false;
    for (std::size_t i = 0; i < stored.size(); ++i) {
        if (!written[i].isObject() || !sameEnvelope(stored[i], written[i].asObject())) return false;
    }
    return true;
}

QCoro::Task<AccountVaultPinChangeOutcome> AccountVaultPinChangeCoordinator::change(QString currentPin, std::function<bool()> isCurrent,
                                                           QString newPin, VaultRepository* repository) {
    return changeBody(context_, std::move(currentPin), std::move(isCurrent), std::move(newPin), repository);
}

// Tasks are made in statements of their own and awaited by name (see background.h).

QCoro::Task<AccountVaultPinChangeOutcome> AccountVaultPinChangeCoordinator::changeBody(Context context, QString currentPin,
                                                               std::function<bool()> isCurrent, QString newPin,
                                                               VaultRepository* repository) {
    if (!context.accounts) fail(Failure::signedOut);
    auto loadingAccount = context.accounts->loadCurrentAccount();
    const std::optional<QuorvelAccount> account = co_await loadingAccount;
    if (!context.accounts || !account || !account->emailConfirmed) fail(Failure::signedOut);
    const QString owner = account->id;
    repository->_requireUnlocked();
    const QString vaultId = repository->vaultId();
    const Liveness::Token repositoryAlive = repository->livenessToken();
    auto superseded = std::make_shared<bool>(false);
    const AccountEventWatch watch(context.accounts.data(), owner, superseded);

    // The token is tested before the repository is touched. An empty isCurrent sets no condition,
    // and the Vault id is compared as well because an unlocked store could by now hold another
    // Vault.
    const std::function<bool()> current = [=] {
        if (*superseded || !context.accounts || !repositoryAlive || !repository->isUnlocked() ||
            repository->vaultId() != vaultId || (isCurrent && !isCurrent())) {
            return false;
        }
        const std::optional<QuorvelAccount> now = context.accounts->currentAccount();
        return now && now->id == owner;
    };
    const auto check = [&current] {
        // signedOut is reported for every lost condition, including a locked Vault or a caller's
        // predicate that no longer holds.
        if (!current()) fail(Failure::signedOut);
    };
    check();

    // Asked before anything is staged, so a backend without the procedure leaves no prepared
    // change behind.
    auto asking = context.directory->supportsPinChange();
    const bool supported = co_await asking;
    if (!supported) fail(Failure::backendUnavailable);
    check();

    auto loadingEntry = context.directory->load(owner);
    const std::optional<AccountVaultDirectoryEntry> entry = co_await loadingEntry;
    check();
    if (!entry || entry->vaultId() != vaultId) fail(Failure::differentVault);

    auto loadingBranch = context.accounts->loadVaultBranchForCurrentAccount();
    OwnedVaultBranch accountBranch(co_await loadingBranch, context.branchWiped);
    check();
    // The password branch is required even where pairing works, since the new list always carries
    // an envelope sealed with it.
    if (!accountBranch) fail(Failure::credentialUnavailable);

    const AccountVaultRecoveryCoordinator recovery(context.accounts.data(), context.directory,
                                                   AccountVaultRecoveryCoordinator::Options{context.codec, {}});
    std::optional<AccountVaultEnvelopePayload> opened;
    try {
        opened = recovery.openPayload(*entry, *accountBranch);
    } catch (const std::exception&) {
        fail(Failure::credentialUnavailable);
    }
    const QString accountRecord = opened->record;
    const QString rotationSecret = opened->rotationSecret;
    check();

    auto loadingStaged = repository->loadPendingPinChange();
    const std::optional<VaultPreparedPinChange> staged = co_await loadingStaged;
    check();
    // Take a staged change from record A to record B. If the account holds B, the backend took it
    // and the local commit is made up for; if it holds A, the change never arrived and is
    // cancelled before the new one starts; if it holds some other record C, that one is adopted
    // and the call ends as changedElsewhere.
    if (staged) {
        if (accountRecord == staged->portableRecord()) {
            // The backend already holds an earlier attempt's new PIN: that change is
            // the one that completes (not the PIN typed now).
            auto committing = repository->commitPinChange(*staged, current);
            co_await committing;
            check();
            co_return AccountVaultPinChangeOutcome::earlierChangeCompleted;
        }
        if (accountRecord != staged->previousPortableRecord()) {
            auto adopting = repository->adoptAccountPinRecord(accountRecord);
            co_await adopting;
            fail(Failure::changedElsewhere);
        }
        auto cancelling = repository->cancelPreparedPinChange(*staged);
        co_await cancelling;
    }
    check();
    auto exporting = repository->exportPortablePinRecord();
    const QString localRecord = co_await exporting;
    check();
    // A new PIN is not built on a record the account no longer holds: the account's record is
    // adopted and the caller has to start again.
    if (localRecord != accountRecord) {
        auto adopting = repository->adoptAccountPinRecord(accountRecord);
        co_await adopting;
        fail(Failure::changedElsewhere);
    }

    auto loadingPairing = context.accounts->loadPairingVaultBranchForCurrentAccount(vaultId);
    OwnedVaultBranch pairingBranch(co_await loadingPairing, context.branchWiped);
    check();
    // The pairing branch gets a new envelope only if it opens the entry to the same record and
    // secret as the password branch. Failing to open is no error here; the list is then written
    // without a pairing envelope.
    bool pairingQualifies = false;
    if (pairingBranch) {
        try {
            const AccountVaultEnvelopePayload viaPairing = recovery.openPayload(*entry, *pairingBranch);
            pairingQualifies = viaPairing.record == accountRecord && viaPairing.rotationSecret == rotationSecret;
        } catch (const std::exception&) {
        }
    }

    check();
    auto preparing = repository->preparePinChange(currentPin, current, newPin);
    const VaultPreparedPinChange prepared = co_await preparing;
    check();

    const QString newRecord = prepared.portableRecord();
    JsonArray written;
    if (pairingQualifies) {
        JsonObject pairingEnvelope = context.codec->seal(owner, newRecord, rotationSecret, *pairingBranch, vaultId);
        // Added after sealing, so the marker is not covered by the encryption's authentication; it
        // serves to pick the branch when the envelope is read back.
        pairingEnvelope.append(QStringLiteral("recoveryMode"),
                               QString::fromLatin1(AccountVaultEnvelopeCodec::kDevicePairingMode));
        written.emplace_back(std::move(pairingEnvelope));
    }
    written.emplace_back(context.codec->seal(owner, newRecord, rotationSecret, *accountBranch, vaultId));

    // Last check before the backend is asked to change anything.
    check();
    bool replaceFailed = false;
    try {
        auto replacing = context.directory->replacePinEnvelopes(*entry, written, rotationSecret);
        co_await replacing;
    } catch (...) {
        // An error does not tell whether the backend applied the change, for instance when just
        // the reply was lost. The row read back below decides, and the flag matters only if the
        // new envelopes are not found there.
        replaceFailed = true;
    }
    check();
    std::optional<AccountVaultDirectoryEntry> reloaded;
    try {
        auto reloading = context.directory->load(owner);
        reloaded = co_await reloading;
    } catch (...) {
        // Runs first so that a lost account is reported as signedOut rather than as unconfirmed.
        // In either case the prepared change is neither committed nor cancelled here.
        check();
        fail(Failure::unconfirmed);
    }
    check();

    // Starting from version 7, the row must now be at version 8 with exactly the envelopes
    // written. This holds as success even if the call itself reported an error.
    if (reloaded && reloaded->vaultId() == vaultId && reloaded->version() == entry->version() + 1 &&
        sameEnvelopeSet(reloaded->envelopes(), written)) {
        const QString pairingMode = QString::fromLatin1(AccountVaultEnvelopeCodec::kDevicePairingMode);
        for (const JsonObject& envelope : reloaded->envelopes()) {
            const JsonValue* mode = envelope.find(u"recoveryMode");
            const bool isPairing = mode && mode->isString() && mode->asString() == pairingMode;
            // Also keeps the dereference of pairingBranch below valid.
            if (isPairing && !pairingBranch) fail(Failure::unconfirmed);
            const AccountVaultEnvelopePayload stored =
                context.codec->open(envelope, owner, isPairing ? *pairingBranch : *accountBranch, vaultId);
            check();
            if (stored.record != newRecord || stored.rotationSecret != rotationSecret) fail(Failure::unconfirmed);
        }
        // Committing earlier could leave this device on a PIN the account does not know if the
        // backend refused the envelopes.
        auto committing = repository->commitPinChange(prepared, current);
        co_await committing;
        check();
        co_return AccountVaultPinChangeOutcome::changed;
    }
    // Again from version 7: a failed call with the row still at 7 is unconfirmed, because nothing
    // else has visibly changed it. A missing row, or version 8 with other envelopes, counts as
    // changed elsewhere.
    if (replaceFailed && reloaded && reloaded->version() == entry->version()) fail(Failure::unconfirmed);
    fail(Failure::changedElsewhere);
}

}  // namespace quorvel
