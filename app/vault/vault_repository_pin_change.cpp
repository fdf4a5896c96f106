// The PIN change in two phases: the new device record is staged in secure storage,
// the caller stores the new portable record in the account's envelopes, then the
// staged record is committed (or the change is cancelled). After a crash the staged
// change is loaded again and finished or abandoned.
#include "app/core/errors.h"
#include "app/vault/vault_constants.h"
#include "app/vault/vault_device_record_lock.h"
#include "app/vault/vault_exceptions.h"
#include "app/vault/vault_repository.h"

namespace quorvel {

// Tasks are made in statements of their own and awaited by name (see background.h).

namespace {

// Counted in UTF-16 units of the QString, not bytes: a staged text of exactly 10000 is still
// parsed, one of 10001 is reported as corrupt before any parsing.
constexpr qsizetype kMaximumStagedLength = 10000;

const QString kSessionChanged = QStringLiteral("The Vault session changed.");
const QString kRecordChanged = QStringLiteral("The Vault PIN record changed.");

// Both records go in as JSON strings, not nested objects, so each comes back character for
// character. loadPendingPinChange accepts only integer version 1 and these three field names:
// change both places together.
QString stagedJson(const QString& oldRecord, const QString& newRecord) {
    JsonObject staged;
    staged.append(QStringLiteral("version"), 1);
    staged.append(QStringLiteral("oldRecord"), oldRecord);
    staged.append(QStringLiteral("newRecord"), newRecord);
    return QString::fromUtf8(writeJson(staged));
}

// A write counts only once the same text reads back; an empty read differs too and throws. The
// parameters are taken by value because the coroutine still needs them after it was suspended.
QCoro::Task<void> writeRecordAndReadBack(KeychainVaultSecretStore store, QString text) {
    auto writing = store.write(text);
    co_await writing;
    auto reading = store.read();
    if (co_await reading != text) throw VaultStorageException();
}

QCoro::Task<void> deleteStagedAndConfirm(KeychainVaultSecretStore store) {
    auto deleting = store.deletePendingPinChange();
    co_await deleting;
    auto reading = store.readPendingPinChange();
    if (co_await reading) throw VaultStorageException();
}

}  // namespace

// Ties a change to this repository object, this unlocked session and this Vault. An empty
// isCurrent counts as current, which cancelPreparedPinChange relies on. It reads members, so after
// a wait the caller must test its liveness token first.
void VaultRepository::_checkPinChange(const VaultPreparedPinChange& change,
                                      const std::function<bool()>& isCurrent) const {
    if (change.repository != this || change.session != _session || _masterKey.empty() || !_vaultId ||
        change.newRecord.vaultId != *_vaultId || (isCurrent && !isCurrent())) {
        throw StateError(kSessionChanged);
    }
}

// Proves the current PIN by unwrapping the master key with it, then wraps the key held in memory
// under the new PIN and stages the result. The active record keeps its PIN here; only a bounded
// lock-out or a counted failure is written to it.
QCoro::Task<VaultPreparedPinChange> VaultRepository::preparePinChange(QString currentPin,
                                                                      std::function<bool()> isCurrent,
                                                                      QString newPin) {
    auto waiting = _turn();
    auto turn = co_await waiting;
    _requireUnlocked();
    // Refused before the current PIN is tried, so a malformed new PIN costs no attempt.
    if (!isValidNewPin(newPin)) throw FormatError(QStringLiteral("Invalid new PIN."));
    const Liveness::Token alive = _liveness.token();
    const std::int64_t session = _session;
    const QString vaultId = *_vaultId;
    // A local copy, so that a failure can still be counted after the wait without reading members
    // of a repository that may be gone.
    const KeychainVaultSecretStore store = _secretStore;
    // Runs after the waits, since the Vault can lock or be destroyed during each. The token comes
    // first: the tests behind it read members.
    auto guard = [&] {
        if (!alive || _session != session || _masterKey.empty() || !_vaultId || *_vaultId != vaultId ||
            (isCurrent && !isCurrent())) {
            throw StateError(kSessionChanged);
        }
    };
    guard();

    auto readingStaged = store.readPendingPinChange();
    const std::optional<QString> staged = co_await readingStaged;
    guard();
    // A staged change must be committed or cancelled first; writing over it would lose its new
    // record.
    if (staged) throw VaultPinChangePendingException();

    // A wrong PIN here counts like one at the unlock: no other process may count in
    // between the read and the write.
    auto preparing = _prepareVaultFolder(true);
    co_await preparing;
    guard();
    auto locking = vault::DeviceRecordLock::acquire(_paths.directory, _deviceRecordLockFile, _deviceRecordLockWait);
    // Held until the coroutine ends, so it also covers the second read of the record and the
    // staging.
    const std::unique_ptr<vault::DeviceRecordLock> recordLock = co_await locking;
    guard();
    auto reading = _readDeviceRecord();
    std::optional<VaultDeviceRecord> record = co_await reading;
    guard();
    if (!record || record->vaultId != vaultId || record->masterKeyDigest != vault::masterKeyDigest(_masterKey)) {
        throw VaultStorageException();
    }
    const std::int64_t now = _nowMilliseconds();
    if (std::optional<VaultDeviceRecord> bounded = record->withLockoutBoundedAt(now)) {
        // A lock-out set while the clock ran ahead, as at the unlock.
        auto bounding = writeRecordAndReadBack(store, bounded->toJson());
        co_await bounding;
        record = std::move(bounded);
        guard();
    }
    // Taken after any bounding, so that it matches what is stored. The later read is compared with
    // this text, so toJson must reproduce a stored record exactly.
    const QString oldText = record->toJson();
    // With a lock-out until 5000, a try at 4999 is refused without being counted, and one at 5000
    // goes on.
    if (record->lockedUntilMilliseconds && now < *record->lockedUntilMilliseconds) throw VaultPinLockedException();

    std::optional<SecretBytes> opened;
    // A PIN the record's format cannot accept skips the key derivation, leaves opened empty and is
    // counted as a wrong PIN.
    if (vault::pinFormatAccepts(record->pinFormat, currentPin)) {
        auto unwrapping = vault::unwrapMasterKey(currentPin, *record, _keyDerivation);
        opened = co_await unwrapping;
    }
    if (!opened) {
        // Counted even when the Vault locked meanwhile: a failure must never be lost.
        const VaultDeviceRecord failed = record->withFailure(now);
        auto counting = writeRecordAndReadBack(store, failed.toJson());
        co_await counting;
        if (failed.lockedUntilMilliseconds) throw VaultPinLockedException();
        throw VaultWrongPinException();
    }
    guard();
    const bool sameKey = opened->constantTimeEquals(_masterKey.view());
    opened->wipe();
    if (!sameKey) throw VaultCorruptException();
    // Compared only once the current PIN has proved right: the same wrong PIN entered twice has
    // already been counted as a failure above.
    if (currentPin == newPin) throw FormatError(QStringLiteral("The new PIN must be different."));

    VaultDeviceRecord newRecord;
    {
        // A clone, because a lock during the wait may empty _masterKey; the block drops it as soon
        // as the record is made.
        const SecretBytes key = _masterKey.clone();
        auto making = _newDeviceRecord(newPin, vaultId, key, record->joinedFromPairing, record->pairedInstanceUrl,
                                       record->pairedUserId, record->documentStore);
        newRecord = co_await making;
    }
    guard();
    auto rereading = store.read();
    const std::optional<QString> unchanged = co_await rereading;
    guard();
    if (unchanged != oldText) throw StateError(kRecordChanged);

    const QString text = stagedJson(oldText, newRecord.toJson());
    auto staging = store.writePendingPinChange(text);
    co_await staging;
    auto confirming = store.readPendingPinChange();
    if (co_await confirming != text) throw VaultStorageException();
    guard();
    co_return VaultPreparedPinChange{this, session, *record, newRecord, text};
}

// Replaces the active record first and deletes the staged one last. A stop in between leaves the
// staged text in place, so the change can be loaded and committed again.
QCoro::Task<void> VaultRepository::commitPinChange(VaultPreparedPinChange change, std::function<bool()> isCurrent) {
    auto waiting = _turn();
    auto turn = co_await waiting;
    const Liveness::Token alive = _liveness.token();
    _checkPinChange(change, isCurrent);
    const KeychainVaultSecretStore store = _secretStore;
    auto check = [&] {
        if (!alive) throw StateError(kSessionChanged);
        _checkPinChange(change, isCurrent);
    };

    auto readingStaged = store.readPendingPinChange();
    const std::optional<QString> staged = co_await readingStaged;
    check();
    if (staged != change.stagedText) throw VaultStorageException();
    auto reading = store.read();
    const std::optional<QString> currentText = co_await reading;
    check();
    if (!currentText) throw VaultStorageException();
    const VaultDeviceRecord current = VaultDeviceRecord::fromJson(*currentText);
    // The old record is the usual case; the new one is found when an earlier commit wrote it but
    // did not get to delete the staged text.
    if (!sameRecoveryIdentity(current, change.oldRecord) && !sameRecoveryIdentity(current, change.newRecord)) {
        throw StateError(kRecordChanged);
    }

    // Kept for later because co_await is not allowed inside a catch handler, and putting the
    // record back has to wait.
    std::exception_ptr failure;
    try {
        auto writing = writeRecordAndReadBack(store, change.newRecord.toJson());
        co_await writing;
        check();
    } catch (...) {
        failure = std::current_exception();
    }
    if (failure) {
        bool restored = false;
        try {
            // Puts back the text read above, not change.oldRecord: in a repeated commit that may
            // already be the new record.
            auto restoring = writeRecordAndReadBack(store, *currentText);
            co_await restoring;
            restored = true;
        } catch (...) {
        }
        // What storage holds is now uncertain, so the Vault locks; the caller still gets the first
        // failure, not the one from restoring.
        if (!restored && alive) lock();
        std::rethrow_exception(failure);
    }
    auto deleting = deleteStagedAndConfirm(store);
    co_await deleting;
    check();
    _notify();
}

QCoro::Task<void> VaultRepository::cancelPreparedPinChange(VaultPreparedPinChange change) {
    auto waiting = _turn();
    auto turn = co_await waiting;
    _checkPinChange(change, nullptr);
    const KeychainVaultSecretStore store = _secretStore;
    auto readingStaged = store.readPendingPinChange();
    const std::optional<QString> staged = co_await readingStaged;
    // Only the very text this change staged may be deleted. No session check is needed after the
    // wait, as the rest uses only locals.
    if (staged != change.stagedText) throw VaultStorageException();
    auto deleting = deleteStagedAndConfirm(store);
    co_await deleting;
}

// Rebuilds the change under the current session number, so that commit or cancel accepts it after
// a restart. Nothing staged gives nullopt; this method writes nothing.
QCoro::Task<std::optional<VaultPreparedPinChange>> VaultRepository::loadPendingPinChange() {
    auto waiting = _turn();
    auto turn = co_await waiting;
    _requireUnlocked();
    const Liveness::Token alive = _liveness.token();
    const std::int64_t session = _session;
    const KeychainVaultSecretStore store = _secretStore;
    auto reading = store.readPendingPinChange();
    const std::optional<QString> staged = co_await reading;
    if (!staged) co_return std::nullopt;
    if (staged->size() > kMaximumStagedLength) throw VaultCorruptException();
    JsonObject object;
    try {
        const JsonValue parsed = parseJson(staged->toUtf8());
        if (!parsed.isObject()) throw VaultCorruptException();
        object = parsed.asObject();
    } catch (const FormatError&) {
        throw VaultCorruptException();
    }
    const JsonValue* version = object.find(u"version");
    const JsonValue* oldText = object.find(u"oldRecord");
    const JsonValue* newText = object.find(u"newRecord");
    if (!version || !version->isInteger() || version->asInteger() != 1 || !oldText || !oldText->isString() ||
        !newText || !newText->isString()) {
        throw VaultCorruptException();
    }
    const VaultDeviceRecord oldRecord = VaultDeviceRecord::fromJson(oldText->asString());
    const VaultDeviceRecord newRecord = VaultDeviceRecord::fromJson(newText->asString());
    // A PIN change wraps the same master key anew, so both digests must equal that of the key in
    // memory. A session that ended during the read is reported the same way.
    if (!alive || _session != session || _masterKey.empty() || oldRecord.vaultId != *_vaultId ||
        newRecord.vaultId != *_vaultId || oldRecord.masterKeyDigest != newRecord.masterKeyDigest ||
        oldRecord.masterKeyDigest != vault::masterKeyDigest(_masterKey)) {
        throw VaultAccountMismatchException();
    }
    // The text goes along as read, not serialised again, because commit and cancel compare it with
    // storage exactly.
    co_return VaultPreparedPinChange{this, session, oldRecord, newRecord, *staged};
}

}  // namespace quorvel
