// Creation of the Vault, unlock with a PIN or the key itself, and the lock-out.

#include <QSet>
#include <algorithm>
#include <cerrno>

#include "app/core/background.h"
#include "app/core/errors.h"
#include "app/vault/vault_constants.h"
#include "app/vault/vault_crypto.h"
#include "app/vault/vault_device_record_lock.h"
#include "app/vault/vault_exceptions.h"
#include "app/vault/vault_repository.h"

namespace quorvel {

// Tasks are made in statements of their own and awaited by name (see background.h).
// After a wait, a coroutine touches the repository only when its liveness token
// still holds; the file system, the secret store and the paths are copied into
// locals first, so clean-up works without it.

namespace {

// A stored lock-out as an instant; the record allows a few months past the range of
// calendar dates, which no lock-out this program writes comes near.
DateTime lockedUntilInstant(std::int64_t milliseconds) {
    constexpr std::int64_t kLast = 8'600'000'000'000'000;
    const std::int64_t clamped = std::clamp(milliseconds, -kLast, kLast);
    return DateTime::fromMicrosecondsSinceEpoch(clamped * 1000, true);
}

VaultUnlockResult lockedUntil(std::int64_t milliseconds) {
    return {VaultUnlockStatus::lockedUntil, lockedUntilInstant(milliseconds)};
}

}  // namespace

bool VaultRepository::isValidNewPin(QStringView pin) { return vault::isValidNewPin(pin); }

void VaultRepository::_validatePin(QStringView pin) { vault::validatePin(pin); }

// ---- device record --------------------------------------------------------------

QCoro::Task<std::optional<VaultDeviceRecord>> VaultRepository::_readDeviceRecord() {
    const KeychainVaultSecretStore store = _secretStore;
    auto reading = store.read();
    const std::optional<QString> text = co_await reading;
    if (!text) co_return std::nullopt;
    co_return VaultDeviceRecord::fromJson(*text);
}

QCoro::Task<bool> VaultRepository::isConfigured() {
    auto reading = _readDeviceRecord();
    const std::optional<VaultDeviceRecord> record = co_await reading;
    co_return record.has_value();
}

QCoro::Task<std::optional<QString>> VaultRepository::configuredVaultId() {
    auto reading = _readDeviceRecord();
    const std::optional<VaultDeviceRecord> record = co_await reading;
    if (!record) co_return std::nullopt;
    co_return record->vaultId;
}

QCoro::Task<std::optional<VaultPinFormat>> VaultRepository::configuredPinFormat() {
    auto reading = _readDeviceRecord();
    const std::optional<VaultDeviceRecord> record = co_await reading;
    if (!record) co_return std::nullopt;
    co_return record->pinFormat;
}

QCoro::Task<SecretBytes> VaultRepository::_derivePinKey(QString pin, VaultDeviceRecord record) {
    return vault::derivePinKey(std::move(pin), std::move(record), _keyDerivation);
}

QCoro::Task<VaultDeviceRecord> VaultRepository::_newDeviceRecord(QString pin, QString vaultId,
                                                                 const SecretBytes& masterKey, bool joinedFromPairing,
                                                                 std::optional<QString> instanceUrl,
                                                                 std::optional<QString> userId,
                                                                 QString documentStore) {
    return vault::newDeviceRecord(std::move(pin), std::move(vaultId), masterKey, joinedFromPairing,
                                  std::move(instanceUrl), std::move(userId), std::move(documentStore), _keyDerivation);
}

// ---- creation -------------------------------------------------------------------

QCoro::Task<void> VaultRepository::createPin(QString pin) {
    auto waiting = _turn();
    auto turn = co_await waiting;
    const Liveness::Token alive = _liveness.token();
    const std::int64_t session = _session;
    _validatePin(pin);

    const KeychainVaultSecretStore store = _secretStore;
    const std::shared_ptr<FileSystem> fileSystem = _fileSystem;
    FileSystem* fs = fileSystem.get();
    const VaultPaths paths = _paths;

    auto reading = _readDeviceRecord();
    const std::optional<VaultDeviceRecord> existing = co_await reading;
    if (existing) throw StateError(vault_messages::alreadyExists());
    // A link or a file left at the folder's name is no Vault: set aside, unfollowed,
    // so that it does not stand in the way of this one for ever.
    auto preparing = _prepareVaultFolder(false);
    co_await preparing;
    auto looking = inBackground(
        [fs, paths] { return vault::hasLocalVaultFiles(paths.directory) || fs->isFile(paths.manifestFile); });
    if (co_await looking) throw StateError(vault_messages::alreadyExists());
    if (!alive) throw StateError(vault_messages::locked());

    const QString vaultId = vault::randomHex();
    SecretBytes masterKey = vault::randomSecret(vault::kKeyBytes);
    auto making = _newDeviceRecord(pin, vaultId, masterKey, false, std::nullopt, std::nullopt,
                                   QString::fromLatin1(vault::kDefaultDocumentStore));
    const VaultDeviceRecord record = co_await making;

    const QString documents = paths.documentsDirectoryFor(QString::fromLatin1(vault::kDefaultDocumentStore));
    auto creating = inBackground([fs, paths, documents] {
        fs->createPrivateDirectories(documents);
        fs->flushDirectory(paths.directory);
        fs->flushDirectory(parentPath(paths.directory));
    });
    co_await creating;

    bool recordWritten = false;
    std::exception_ptr failure;
    try {
        auto writingRecord = store.write(record.toJson());
        co_await writingRecord;
        recordWritten = true;
        QByteArray sealed = vault::encodeManifest(vaultId, masterKey, {}, {});
        auto writingManifest = vault::writeManifest(fileSystem, paths, std::move(sealed), {});
        co_await writingManifest;
    } catch (...) {
        failure = std::current_exception();
    }
    if (failure) {
        // Undo what makes the device look configured. The directory was free of files
        // before, so a next manifest left behind is this creation's own; leaving it
        // would make every later creation refuse.
        if (recordWritten) {
            try {
                auto removing = store.remove();
                co_await removing;
            } catch (...) {
            }
        }
        try {
            auto deleting = inBackground([fs, paths] {
                for (const QString& file : {paths.manifestFile, paths.nextManifest}) {
                    if (fs->isFile(file)) fs->removeFile(file);
                }
            });
            co_await deleting;
        } catch (...) {
        }
        masterKey.wipe();
        std::rethrow_exception(failure);
    }
    // Locked meanwhile: the Vault exists and opens with `unlock` later.
    if (!alive || _session != session) co_return;
    _activate(vaultId, std::move(masterKey), {}, {}, false, false, std::nullopt, std::nullopt,
              QString::fromLatin1(vault::kDefaultDocumentStore));
}

// ---- unlock ---------------------------------------------------------------------

QCoro::Task<VaultUnlockResult> VaultRepository::unlock(QString pin) {
    auto waiting = _turn();
    auto turn = co_await waiting;
    const Liveness::Token alive = _liveness.token();
    const std::int64_t session = _session;
    _validatePin(pin);
    if (isUnlocked()) co_return VaultUnlockResult{};

    const KeychainVaultSecretStore store = _secretStore;
    // From the read of the record to the write of its new count, no other process
    // may count in between; the lock is the Vault folder's, which every program of
    // this Vault shares.
    auto preparing = _prepareVaultFolder(true);
    co_await preparing;
    if (!alive) throw StateError(vault_messages::lockedDuringAccess());
    auto locking = vault::DeviceRecordLock::acquire(_paths.directory, _deviceRecordLockFile, _deviceRecordLockWait);
    std::unique_ptr<vault::DeviceRecordLock> recordLock = co_await locking;
    if (!alive) throw StateError(vault_messages::lockedDuringAccess());
    auto reading = _readDeviceRecord();
    std::optional<VaultDeviceRecord> record = co_await reading;
    if (!record) throw StateError(vault_messages::notCreatedYet());
    if (!alive) throw StateError(vault_messages::lockedDuringAccess());

    const std::int64_t now = _nowMilliseconds();
    if (std::optional<VaultDeviceRecord> bounded = record->withLockoutBoundedAt(now)) {
        // Set while the clock ran ahead: no longer than the longest lock-out from now,
        // stored so that the time left counts down from here.
        auto bounding = store.write(bounded->toJson());
        co_await bounding;
        record = std::move(bounded);
    }
    if (record->lockedUntilMilliseconds && now < *record->lockedUntilMilliseconds) {
        co_return lockedUntil(*record->lockedUntilMilliseconds);
    }

    auto unwrapping = vault::unwrapMasterKey(pin, *record, _keyDerivation);
    std::optional<SecretBytes> key = co_await unwrapping;
    if (!key) {
        // Counted even when the repository went away meanwhile: a failure must never
        // be lost, or the lock-out could be dodged.
        const VaultDeviceRecord failed = record->withFailure(now);
        auto writing = store.write(failed.toJson());
        co_await writing;
        if (failed.lockedUntilMilliseconds) co_return lockedUntil(*failed.lockedUntilMilliseconds);
        co_return VaultUnlockResult{VaultUnlockStatus::wrongPin, std::nullopt};
    }
    if (!alive) throw StateError(vault_messages::lockedDuringAccess());
    auto opening = _openVault(*record, std::move(*key), session, std::move(recordLock));
    co_await opening;
    co_return VaultUnlockResult{};
}

QCoro::Task<void> VaultRepository::unlockWithBiometricKey(SecretBytes key) {
    SecretBytes candidate = std::move(key);
    auto waiting = _turn();
    auto turn = co_await waiting;
    const Liveness::Token alive = _liveness.token();
    const std::int64_t session = _session;
    if (isUnlocked()) co_return;
    if (candidate.size() != vault::kKeyBytes) throw VaultCorruptException();

    auto reading = _readDeviceRecord();
    const std::optional<VaultDeviceRecord> record = co_await reading;
    if (!record) throw StateError(vault_messages::notCreatedYet());
    if (!vault::matchesMasterKeyDigest(candidate.view(), record->masterKeyDigest)) throw VaultCorruptException();
    if (!alive) throw StateError(vault_messages::lockedDuringAccess());
    auto opening = _openVault(*record, std::move(candidate), session);
    co_await opening;
}

SecretBytes VaultRepository::exportMasterKeyForBiometricEnrollment() const {
    _requireUnlocked();
    return _masterKey.clone();
}

QCoro::Task<void> VaultRepository::_openVault(VaultDeviceRecord record, SecretBytes masterKey, std::int64_t session,
                                              std::unique_ptr<vault::DeviceRecordLock> recordLock) {
    const Liveness::Token alive = _liveness.token();
    const KeychainVaultSecretStore store = _secretStore;
    const std::shared_ptr<FileSystem> fileSystem = _fileSystem;
    const VaultPaths paths = _paths;
    // Without an account there is no cloud copy to wait for: the newest manifest found
    // is the Vault, and one that has none (its creation stopped before the first one,
    // or all were lost) starts again from an empty one instead of being stuck.
    const bool cloudCopyMayExist = record.pairedUserId.has_value();
    // A sealed file written after this is no leftover: work under way may own it.
    const std::int64_t started = DateTime::nowMicrosecondsSinceEpoch() * 1000;
    auto loading =
        vault::loadManifest(fileSystem, paths, record.vaultId, masterKey, record.documentStore, cloudCopyMayExist);
    // Kept whole: the look through the store after the activation reads it too.
    std::optional<vault::ManifestLoad> load = co_await loading;
    auto writing = store.write(record.withSuccessfulUnlock().toJson());
    co_await writing;
    // The record is written: the commit of what the store look finds takes the
    // folder's lock for itself.
    recordLock.reset();
    if (!alive || _session != session) throw StateError(vault_messages::lockedDuringAccess());
    const bool restoreRequired = load ? load->manifest.restoreRequired : true;
    VaultFolderRecords folders = load ? load->manifest.folders : VaultFolderRecords();
    VaultDocumentRecords documents = load ? load->manifest.documents : VaultDocumentRecords();
    _activate(record.vaultId, std::move(masterKey), std::move(folders), std::move(documents), record.joinedFromPairing,
              restoreRequired, record.pairedInstanceUrl, record.pairedUserId, record.documentStore);
    if (load && load->pendingRepair) {
        _pendingManifestRepair = load->pendingRepair;
        _pendingRepairWantsSpace = load->repairError == ENOSPC || load->repairError == EDQUOT;
        _notify();
    }
    if (load && !load->unavailableDocuments.isEmpty()) {
        _unavailableDocuments = load->unavailableDocuments;
        _notify();
    }
    if (load) {
        auto recovering = _recoverUnlistedDocuments(std::move(*load), started);
        co_await recovering;
    }
}

QCoro::Task<void> VaultRepository::_recoverUnlistedDocuments(vault::ManifestLoad load, std::int64_t startedNanoseconds) {
    // Changes wait for the cloud copy while a restore is pending: it may list them.
    if (!isUnlocked() || _restoreRequired) co_return;
    const Liveness::Token alive = _liveness.token();
    const std::int64_t session = _session;
    const std::shared_ptr<FileSystem> fileSystem = _fileSystem;
    const VaultPaths paths = _paths;
    const QString documentStore = _documentStore;
    const QString vaultId = *_vaultId;
    auto key = std::make_shared<const SecretBytes>(_masterKey.clone());
    auto shared = std::make_shared<const vault::ManifestLoad>(std::move(load));
    vault::DocumentStoreSweep sweep;
    try {
        // No commit of another program between the sweep's look at the manifest on
        // disk and its removals.
        auto locking = vault::FolderCommitLock::acquire(paths.directory, _deviceRecordLockWait);
        const std::unique_ptr<vault::FolderCommitLock> commitLock = co_await locking;
        auto sweeping = inBackground([fileSystem, paths, documentStore, vaultId, key, shared, startedNanoseconds] {
            return vault::sweepDocumentStore(*fileSystem, paths, documentStore, vaultId, *key, *shared,
                                             startedNanoseconds);
        });
        key.reset();
        sweep = co_await sweeping;
    } catch (...) {
        co_return;
    }
    if (!alive || _session != session || !isUnlocked() || sweep.recoverable.empty()) co_return;
    // Each comes back at the root under a name of its own; its id stays, as its file
    // is sealed under it.
    VaultDocumentRecords documents = _documents;
    // Numbered past the names the Vault already holds: documents found again at an
    // earlier unlock keep theirs, and two found ones are never named alike.
    QSet<QString> taken;
    for (const VaultDocument& document : this->documents()) taken.insert(document.name);
    int number = 0;
    for (const auto& [id, modified] : sweep.recoverable) {
        QString name = id;
        if (_recoveredDocumentName) {
            const auto stored = [](const QString& candidate) {
                try {
                    return vault::documentName(candidate);
                } catch (const FormatError&) {
                    return candidate;
                }
            };
            do {
                name = _recoveredDocumentName(++number);
            } while (taken.contains(stored(name)) && number < 1000000);
            taken.insert(stored(name));
        }
        VaultDocumentRecord record;
        try {
            record = VaultDocumentRecord::create(vault::documentName(name), std::nullopt, _now());
        } catch (const FormatError&) {
            record = VaultDocumentRecord::create(vault::documentName(id), std::nullopt, _now());
        }
        record.id = id;
        documents.put(record);
    }
    // Under the commit's lock, each file must still be there: a program whose import
    // of it was refused may have removed it since the look, and a record without its
    // file would be unavailable for ever.
    QStringList files;
    for (const auto& [id, modified] : sweep.recoverable) files.append(paths.documentFileInStore(documentStore, id));
    CommitOptions options;
    options.beforePersist = [fileSystem, files] {
        for (const QString& file : files) {
            if (!vault::holdsDocumentFile(*fileSystem, file)) throw StateError(vault_messages::deviceRecordBusy());
        }
    };
    try {
        auto committing = _commit(_folders, std::move(documents), std::move(options));
        co_await committing;
    } catch (...) {
        // Still unlisted, still on disk: the next unlock tries again.
    }
}

void VaultRepository::setRecoveredDocumentName(std::function<QString(int number)> name) {
    _recoveredDocumentName = std::move(name);
}

}  // namespace quorvel
