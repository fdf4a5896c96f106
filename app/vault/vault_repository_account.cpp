// The account's copy of the Vault's PIN record: validation, export, adoption (open or
// locked), provisioning, and the clearing of a staged PIN change it makes obsolete.
#include "app/core/background.h"
#include "app/core/errors.h"
#include "app/vault/vault_constants.h"
#include "app/vault/vault_exceptions.h"
#include "app/vault/vault_repository.h"

namespace quorvel {

// Tasks are made in statements of their own and awaited by name (see background.h).
// After a wait, a coroutine touches the repository only when its liveness token
// still holds; the secret store is copied into a local first.

namespace {

// The device record with the PIN material of `portable`; everything else stays.
VaultDeviceRecord withPinMaterial(VaultDeviceRecord record, const VaultPortablePinRecord& portable) {
    // The vaultId and masterKeyDigest are not copied, so both callers compare them before they get
    // here; a record of another Vault would otherwise put a wrappedKey for a different key under
    // this Vault's id.
    record.pinFormat = portable.pinFormat;
    record.salt = portable.salt;
    record.pepper = portable.pepper;
    record.wrappedKey = portable.wrappedKey;
    return record;
}

// Goes through the portable form, so two device records that differ only in fields it leaves out
// give the same text.
QString portableText(const VaultDeviceRecord& record) {
    return VaultPortablePinRecord::fromDeviceRecord(record).toJson();
}

// A write counts only once the store gives back the same text. Both parameters are taken by value,
// so the task depends on no repository that may go away while it waits.
QCoro::Task<void> writeAndReadBack(KeychainVaultSecretStore store, QString text) {
    auto writing = store.write(text);
    co_await writing;
    auto reading = store.read();
    const std::optional<QString> stored = co_await reading;
    // An empty optional differs from any text, so a record missing after the write fails here as
    // well.
    if (stored != text) throw VaultStorageException();
}

}  // namespace

// Returns nothing and reports only by throwing: whatever fromJson raises for text it rejects, or
// the mismatch exception when the record parses but names another Vault.
void VaultRepository::validatePortablePinRecord(const QString& portableRecord, const QString& vaultId) {
    if (VaultPortablePinRecord::fromJson(portableRecord).vaultId != vaultId) throw VaultAccountMismatchException();
}

// Needs an unlocked Vault. The record is read afresh from the device and exported only when it
// belongs to the open Vault and to the master key held in memory.
QCoro::Task<QString> VaultRepository::exportPortablePinRecord() {
    auto waiting = _turn();
    auto turn = co_await waiting;
    _requireUnlocked();
    const Liveness::Token alive = _liveness.token();
    const std::int64_t session = _session;
    auto reading = _readDeviceRecord();
    const std::optional<VaultDeviceRecord> record = co_await reading;
    // The Vault may have been locked, or locked and opened again, during the read; _vaultId and
    // _masterKey are used only after this check.
    _requireSession(alive, session, vault_messages::lockedDuringExport());
    if (!record || record->vaultId != *_vaultId || record->masterKeyDigest != vault::masterKeyDigest(_masterKey)) {
        throw VaultStorageException();
    }
    co_return portableText(*record);
}

// Keeps the device record as it was before an account record replaces it. Members are touched only
// before the first wait, so no liveness token is needed here; callers check theirs afterwards.
QCoro::Task<void> VaultRepository::_keepAccountPinBackup(VaultDeviceRecord current,
                                                         bool allowOtherVaultWithMergeBackup) {
    const KeychainVaultSecretStore store = _secretStore;
    auto reading = store.readAccountPinBackup();
    const std::optional<QString> backup = co_await reading;
    // Only an empty slot is filled. If account records arrive twice, the backup still holds the
    // record from before the first one, not the one in between.
    if (!backup) {
        const QString text = current.toJson();
        auto writing = store.writeAccountPinBackup(text);
        co_await writing;
        auto rereading = store.readAccountPinBackup();
        if (co_await rereading != text) throw VaultStorageException();
        co_return;
    }
    // Without the flag, any backup already present is accepted as it is, whichever Vault it
    // belongs to.
    if (!allowOtherVaultWithMergeBackup) co_return;
    const VaultDeviceRecord kept = VaultDeviceRecord::fromJson(*backup);
    if (kept.vaultId == current.vaultId) co_return;
    // A backup of another Vault stays only when the local Vault that was merged away
    // is preserved as well.
    auto readingMerge = store.readAccountMergeBackup();
    const std::optional<QString> merge = co_await readingMerge;
    std::optional<VaultDeviceRecord> merged;
    if (merge) merged = VaultDeviceRecord::fromJson(*merge);
    // Say the backup is of Vault A and the current record of Vault B: this passes only if the
    // merge backup also holds A with the same masterKeyDigest. A missing merge backup, or one of a
    // third Vault, stops the adoption before anything is overwritten.
    if (!merged || merged->vaultId != kept.vaultId || merged->masterKeyDigest != kept.masterKeyDigest) {
        throw StateError(QStringLiteral("Ya existe otra Bóveda local preservada."));
    }
}

// Replaces the PIN material on this device with the account's while the Vault is open. The order
// matters: check identity, keep a backup, write and verify, and only then clear the staged change.
QCoro::Task<void> VaultRepository::adoptAccountPinRecord(QString portableRecord) {
    auto waiting = _turn();
    auto turn = co_await waiting;
    _requireUnlocked();
    const Liveness::Token alive = _liveness.token();
    const QString vaultId = *_vaultId;
    const QString heldDigest = vault::masterKeyDigest(_masterKey);
    const KeychainVaultSecretStore store = _secretStore;

    const VaultPortablePinRecord account = VaultPortablePinRecord::fromJson(portableRecord);
    auto reading = _readDeviceRecord();
    const std::optional<VaultDeviceRecord> current = co_await reading;
    if (!alive) throw StateError(vault_messages::locked());
    if (!current) throw VaultStorageException();
    // Three digests must agree: the account's, the device record's and that of the key in memory.
    // New PIN material is thus accepted only for the master key already in use.
    if (account.vaultId != vaultId || current->vaultId != vaultId || account.masterKeyDigest != current->masterKeyDigest ||
        heldDigest != current->masterKeyDigest) {
        throw VaultAccountMismatchException();
    }
    // The comparison is of exact text. When it already matches, backup and write are skipped, but
    // the staged change below is still cleared.
    if (portableText(*current) != portableRecord) {
        auto keeping = _keepAccountPinBackup(*current, true);
        co_await keeping;
        if (!alive) throw StateError(vault_messages::locked());
        const QString previous = current->toJson();
        // co_await is not allowed inside a catch handler, so the exception is carried out of it
        // and the old record is put back afterwards.
        std::exception_ptr failure;
        try {
            auto writing = writeAndReadBack(store, withPinMaterial(*current, account).toJson());
            co_await writing;
        } catch (...) {
            failure = std::current_exception();
        }
        if (failure) {
            try {
                // A failure to restore is swallowed, so that the caller gets the error of the
                // write that caused it.
                auto restoring = store.write(previous);
                co_await restoring;
            } catch (...) {
            }
            std::rethrow_exception(failure);
        }
    }
    // The write above may have outlasted the repository or its session, and the next call reads a
    // member.
    if (!alive) throw StateError(vault_messages::locked());
    auto clearing = _clearConfirmedPendingPinChangeForVault(portableRecord, vaultId);
    co_await clearing;
}

// Does nothing when no change is staged. The store is copied before the first wait and no member
// is used after it.
QCoro::Task<void> VaultRepository::_clearConfirmedPendingPinChangeForVault(QString portableRecord, QString vaultId) {
    const KeychainVaultSecretStore store = _secretStore;
    auto reading = store.readPendingPinChange();
    const std::optional<QString> staged = co_await reading;
    if (!staged) co_return;
    JsonObject change;
    try {
        const JsonValue parsed = parseJson(staged->toUtf8());
        if (!parsed.isObject()) throw VaultCorruptException();
        change = parsed.asObject();
    } catch (const FormatError&) {
        throw VaultCorruptException();
    }
    auto recordAt = [&change](const char16_t* key) {
        const JsonValue* value = change.find(key);
        if (!value || !value->isString()) throw VaultCorruptException();
        return VaultDeviceRecord::fromJson(value->asString());
    };
    // Both records are parsed before anything is decided, so a damaged staged change raises an
    // error and stays in the store instead of being deleted.
    const VaultDeviceRecord oldRecord = recordAt(u"oldRecord");
    const VaultDeviceRecord newRecord = recordAt(u"newRecord");
    const bool confirmed = (oldRecord.vaultId == vaultId && portableText(oldRecord) == portableRecord) ||
                           (newRecord.vaultId == vaultId && portableText(newRecord) == portableRecord) ||
                           oldRecord.vaultId == vaultId;
    if (!confirmed) co_return;
    auto deleting = store.deletePendingPinChange();
    co_await deleting;
    auto rereading = store.readPendingPinChange();
    // The deletion is confirmed by reading again: any value still there is a storage failure.
    if (co_await rereading) throw VaultStorageException();
}

// Sets up a device that has no Vault yet from the account's record. All arguments are checked
// before the store is read, and only the device record is written, no manifest.
QCoro::Task<void> VaultRepository::provisionFromAccountRecord(QString vaultId, QString userId, QString portableRecord,
                                                              QString instanceUrl) {
    auto waiting = _turn();
    auto turn = co_await waiting;
    const Liveness::Token alive = _liveness.token();
    if (!vault::isId(vaultId)) throw FormatError(QStringLiteral("Identificador de Bóveda inválido."));
    const VaultPortablePinRecord account = VaultPortablePinRecord::fromJson(portableRecord);
    if (account.vaultId != vaultId) throw VaultAccountMismatchException();
    const QString url = vault::checkedInstanceUrl(instanceUrl);
    const QString user = vault::checkedUserId(userId);

    const KeychainVaultSecretStore store = _secretStore;
    // Keeps the file system alive across the wait, since the background job receives only a raw
    // pointer.
    const std::shared_ptr<FileSystem> fileSystem = _fileSystem;
    FileSystem* fs = fileSystem.get();
    const VaultPaths paths = _paths;
    auto reading = _readDeviceRecord();
    const std::optional<VaultDeviceRecord> existing = co_await reading;
    if (existing) throw StateError(vault_messages::alreadyExists());
    // A single leftover is enough to refuse, even just the next or the backup manifest, so a new
    // record is never laid over existing Vault data.
    auto looking = inBackground([fs, paths] {
        return vault::hasLocalVaultFiles(paths.directory) || fs->isFile(paths.manifestFile) ||
               fs->isFile(paths.nextManifest) || fs->isFile(paths.backupManifest);
    });
    if (co_await looking) throw StateError(vault_messages::alreadyExists());
    if (!alive) throw StateError(vault_messages::locked());

    const QString text = account.toDeviceRecord(url, user).toJson();
    std::exception_ptr failure;
    try {
        auto writing = writeAndReadBack(store, text);
        co_await writing;
    } catch (...) {
        failure = std::current_exception();
    }
    if (failure) {
        // No record existed before, so undoing the write means removing it rather than restoring
        // an older text.
        try {
            auto removing = store.remove();
            co_await removing;
        } catch (...) {
        }
        throw VaultStorageException();
    }
}

// The counterpart of adoptAccountPinRecord for a locked Vault. With no master key in memory to
// compare, it relies on the binding, the digest in the device record and a guard repeated after
// the waits.
QCoro::Task<void> VaultRepository::refreshAccountPinRecordWhileLocked(QuorvelVaultBinding binding,
                                                                      std::function<bool()> isCurrent,
                                                                      QString ownerUserId, QString portableRecord,
                                                                      QString projectOrigin) {
    auto waiting = _turn();
    auto turn = co_await waiting;
    const Liveness::Token alive = _liveness.token();
    const std::int64_t session = _session;
    // The liveness token is tested first, so a repository that is gone is not touched. An unlock,
    // a new session, an empty isCurrent or one that returns false all end the refresh.
    auto guard = [this, &alive, session, &isCurrent] {
        if (!alive || isUnlocked() || _session != session || !isCurrent || !isCurrent()) {
            throw StateError(QStringLiteral("The locked Vault session changed."));
        }
    };
    guard();
    const KeychainVaultSecretStore store = _secretStore;

    const VaultPortablePinRecord account = VaultPortablePinRecord::fromJson(portableRecord);
    if (!binding.matches(ownerUserId, projectOrigin, account.vaultId)) throw VaultAccountMismatchException();
    auto reading = _readDeviceRecord();
    const std::optional<VaultDeviceRecord> current = co_await reading;
    guard();
    if (!current) throw VaultStorageException();
    if (current->vaultId != account.vaultId || current->masterKeyDigest != account.masterKeyDigest) {
        throw VaultAccountMismatchException();
    }
    if (portableText(*current) != portableRecord) {
        auto keeping = _keepAccountPinBackup(*current, false);
        co_await keeping;
        guard();
        const QString previous = current->toJson();
        auto rereading = store.read();
        const std::optional<QString> unchanged = co_await rereading;
        guard();
        // Keeping the backup took further waits, so the record is read again; one that changed
        // since the first read is not overwritten.
        if (unchanged != previous) throw StateError(QStringLiteral("The locked Vault PIN record changed."));

        std::exception_ptr failure;
        try {
            auto writing = writeAndReadBack(store, withPinMaterial(*current, account).toJson());
            co_await writing;
            // Inside the try on purpose: if the session changed during the write, the new record
            // is rolled back like a failed one.
            guard();
        } catch (...) {
            failure = std::current_exception();
        }
        if (failure) {
            bool restored = false;
            try {
                auto restoring = writeAndReadBack(store, previous);
                co_await restoring;
                restored = true;
            } catch (...) {
            }
            // With the restore unconfirmed, the stored record is unknown, so the repository is
            // locked while it still exists.
            if (!restored && alive) lock();
            std::rethrow_exception(failure);
        }
    }
    auto clearing = _clearConfirmedPendingPinChangeForVault(portableRecord, account.vaultId);
    co_await clearing;
    guard();
    // `current` is still the copy read before the write, so this differs exactly when the record
    // was replaced; an unchanged record notifies nobody.
    if (portableText(*current) != portableRecord) _notify();
}

}  // namespace quorvel
