// Migration of this device's local Vault into the account's Vault by a pairing code.

#include <QDir>
#include <QSet>
#include <QStringList>
#include <cerrno>
#include <algorithm>
#include <cstring>

#include "app/core/background.h"
#include "app/core/errors.h"
#include "app/platform/temporary_directory.h"
#include "app/vault/vault_constants.h"
#include "app/vault/vault_crypto.h"
#include "app/vault/vault_device_record.h"
#include "app/vault/vault_device_record_lock.h"
#include "app/vault/vault_exceptions.h"
#include "app/vault/vault_pairing_code.h"
#include "app/vault/vault_repository.h"

namespace quorvel {

// Tasks are made in statements of their own and awaited by name (see background.h).
// After a wait the repository is touched only when its liveness token still holds.

namespace {

const QString kInvalidCode = QStringLiteral("Código de emparejamiento no válido.");

bool isVaultIdText(const QString& text) {
    if (text.size() != 32) return false;
    return std::all_of(text.begin(), text.end(), [](QChar c) {
        return (c >= u'0' && c <= u'9') || (c >= u'a' && c <= u'f');
    });
}

// Whether a sealed manifest opens and parses under the key for the Vault.
bool manifestOpens(QByteArrayView sealed, const SecretBytes& key, const QString& vaultId) {
    try {
        (void)vault::parseManifest(vault::open(sealed, key, vault::manifestAad(vaultId)), vaultId);
        return true;
    } catch (const AppError&) {
        return false;
    }
}

void writeFlushed(FileSystem& fs, const QString& path, QByteArrayView bytes) {
    std::unique_ptr<FileWriter> writer = fs.createFile(path);
    writer->write(bytes);
    writer->close();
    fs.flushFile(path);
}

}  // namespace

SecretBytes VaultRepository::_decodePairingSecret(QByteArrayView pairingCode, const QString& vaultId) {
    return vault::decodePairingSecret(pairingCode, vaultId);
}

QCoro::Task<QStringList> VaultRepository::_migrateLocalVaultFromPairing(bool verifyLocalPin, QString accountUrl, QString pin,
                                                                 SecretBytes pairingCode, QString accountUserId,
                                                                 QString accountVaultId) {
    SecretBytes code = std::move(pairingCode);
    auto waiting = _turn();
    auto turn = co_await waiting;
    const Liveness::Token alive = _liveness.token();
    const std::int64_t session = _session;

    // 1. The open Vault, the PIN, the account's ids.
    _requireUnlocked();
    _validatePin(pin);
    if (!isVaultIdText(accountVaultId)) throw FormatError(kInvalidCode);
    const QString url = vault::checkedInstanceUrl(accountUrl);
    const QString userId = vault::checkedUserId(accountUserId);
    const QString localVaultId = *_vaultId;
    const QString localStore = _documentStore;
    const VaultFolderRecords folders = _folders;
    const VaultDocumentRecords documents = _documents;
    const auto localKey = std::make_shared<SecretBytes>(_masterKey.clone());
    const KeychainVaultSecretStore store = _secretStore;
    const std::shared_ptr<FileSystem> fileSystem = _fileSystem;
    FileSystem* fs = fileSystem.get();
    const VaultPaths paths = _paths;
    const QString lockedMessage = vault_messages::lockedDuringPairing();
    auto stillOpen = [this, alive, session, localVaultId] {
        return alive && _session == session && !_masterKey.empty() && _vaultId == localVaultId;
    };

    // 2. A Vault of its own, with its manifest, and not restore-required.
    auto lookingForManifest = inBackground([fs, paths] { return fs->isFile(paths.manifestFile); });
    const bool hasManifest = co_await lookingForManifest;
    if (!stillOpen()) throw StateError(lockedMessage);
    if (_restoreRequired || accountVaultId == localVaultId || !hasManifest) {
        throw StateError(QStringLiteral("Esta Bóveda ya está vinculada o necesita recuperarse."));
    }

    // A wrong local PIN counts like one at the unlock: from the read of the record to
    // the write of its count no other program may count in between, so this holds the
    // Vault folder's lock the unlock takes, and without it makes no attempt.
    std::unique_ptr<vault::DeviceRecordLock> recordLock;
    if (verifyLocalPin) {
        auto preparing = _prepareVaultFolder(true);
        co_await preparing;
        if (!stillOpen()) throw StateError(lockedMessage);
        auto locking = vault::DeviceRecordLock::acquire(paths.directory, _deviceRecordLockFile, _deviceRecordLockWait);
        recordLock = co_await locking;
        if (!stillOpen()) throw StateError(lockedMessage);
    }

    // 3. The device record of the open Vault.
    auto readingRecord = store.read();
    std::optional<QString> recordText = co_await readingRecord;
    if (!recordText) throw VaultStorageException();
    VaultDeviceRecord record = VaultDeviceRecord::fromJson(*recordText);
    if (record.vaultId != localVaultId || record.documentStore != localStore ||
        !vault::matchesMasterKeyDigest(localKey->view(), record.masterKeyDigest)) {
        throw VaultStorageException();
    }

    // 4. The local PIN, counted like an unlock: a wrong one here must not be a way
    // around the lock-out.
    if (verifyLocalPin) {
        const std::int64_t now = _nowMilliseconds();
        if (std::optional<VaultDeviceRecord> bounded = record.withLockoutBoundedAt(now)) {
            // A lock-out set while the clock ran ahead, as at the unlock.
            auto bounding = store.write(bounded->toJson());
            co_await bounding;
            record = std::move(*bounded);
            recordText = record.toJson();
            if (!stillOpen()) throw StateError(lockedMessage);
        }
        if (record.lockedUntilMilliseconds && now < *record.lockedUntilMilliseconds) throw VaultPinLockedException();
        auto unwrapping = vault::unwrapMasterKey(pin, record, _keyDerivation);
        std::optional<SecretBytes> opened = co_await unwrapping;
        if (!opened) {
            auto counting = store.write(record.withFailure(now).toJson());
            co_await counting;
            throw VaultWrongPinException();
        }
        const bool same = opened->size() == localKey->size() &&
                          std::memcmp(opened->data(), localKey->data(), localKey->size()) == 0;
        if (!same) throw VaultCorruptException();
        if (!stillOpen()) throw StateError(lockedMessage);
    }
    recordLock.reset();

    // 5. The manifest on disk holds exactly the records in memory.
    auto readingManifest = inBackground(
        [fs, paths] { return vault::readWholeFile(*fs, paths.manifestFile, vault::kMaximumSealedManifestBytes); });
    const QByteArray manifestBytes = co_await readingManifest;
    if (!stillOpen()) throw StateError(lockedMessage);
    const VaultManifest onDisk = _openManifestObject(manifestBytes);
    if (!vault::recordsEqual(onDisk.folders, folders) || !vault::recordsEqual(onDisk.documents, documents)) {
        throw VaultStorageException();
    }
    vault::validateReferences(folders, documents);

    // 6. A pre-merge backup must be of this Vault.
    auto readingBackup = store.readAccountMergeBackup();
    const std::optional<QString> backup = co_await readingBackup;
    if (backup && !sameRecoveryIdentity(VaultDeviceRecord::fromJson(*backup), record)) {
        throw StateError(QStringLiteral("Ya hay una copia de recuperación de otra Bóveda."));
    }

    // 7. The account's key.
    const auto accountKey = std::make_shared<SecretBytes>(_decodePairingSecret(code.view(), accountVaultId));
    code.wipe();

    // 8. A next manifest left behind: a pending local commit stops the migration; the
    // leftover of an interrupted migration is removed.
    auto checkingNext = inBackground([fs, paths, localKey, accountKey, localVaultId, accountVaultId]() -> bool {
        if (!fs->isFile(paths.nextManifest)) return false;
        const QByteArray next = vault::readWholeFile(*fs, paths.nextManifest, vault::kMaximumSealedManifestBytes);
        if (manifestOpens(next, *localKey, localVaultId)) return true;
        (void)vault::parseManifest(vault::open(next, *accountKey, vault::manifestAad(accountVaultId)), accountVaultId);
        fs->removeFile(paths.nextManifest);
        return false;
    });
    const bool pendingLocalCommit = co_await checkingNext;
    if (pendingLocalCommit) throw StateError(QStringLiteral("Hay un cambio local pendiente de recuperar."));

    // 9. A fresh document store.
    auto choosingStore = inBackground([fs, paths] {
        QString name;
        do {
            name = QLatin1String(vault::kMigratedDocumentStorePrefix) + vault::randomHex();
        } while (QDir(paths.documentsDirectoryFor(name)).exists());
        fs->createPrivateDirectories(paths.documentsDirectoryFor(name));
        return name;
    });
    const QString newStore = co_await choosingStore;
    const QString newStoreDirectory = paths.documentsDirectoryFor(newStore);

    bool nextWritten = false;
    std::exception_ptr failure;
    VaultDeviceRecord newRecord;
    QStringList notMoved;
    try {
        // 10. Every live document sealed again for the account's Vault.
        for (const VaultDocumentRecord& document : documents) {
            if (document.deleted) continue;
            if (!stillOpen()) throw StateError(lockedMessage);
            const QString from = paths.documentFileInStore(localStore, document.id);
            const QString to = paths.documentFileInStore(newStore, document.id);
            const QString id = document.id;
            // A document whose file is lost or damaged stays listed (so the account's copy
            // or the user can still deal with it) but has no file in the new store; the
            // others move on without it.
            auto resealing = inBackground([fs, from, to, id, localKey, accountKey, localVaultId, accountVaultId] {
                std::optional<QByteArray> sealed;
                try {
                    sealed = vault::readWholeFile(*fs, from, vault::kMaximumSealedDocumentBytes);
                } catch (const FileSystemError& failure) {
                    if (failure.osError() != ENOENT && !vault::isDamagedEntryError(failure.osError())) throw;
                    return false;
                }
                std::optional<SecretBytes> plaintext;
                try {
                    plaintext = vault::open(*sealed, *localKey, vault::documentAad(localVaultId, id));
                } catch (const VaultCorruptException&) {
                    return false;
                }
                if (plaintext->size() < static_cast<std::size_t>(vault::kMinimumPdfBytes) ||
                    plaintext->size() > static_cast<std::size_t>(vault::kMaximumPdfBytes) ||
                    std::memcmp(plaintext->data(), vault::kPdfSignature, 5) != 0) {
                    return false;
                }
                const QByteArray resealed =
                    vault::seal(plaintext->view(), *accountKey, vault::documentAad(accountVaultId, id));
                writeFlushed(*fs, to, resealed);
                return true;
            });
            const bool moved = co_await resealing;
            if (!moved) notMoved.append(id);
        }

        // 11, 12. The new device record and manifest.
        auto making = vault::newDeviceRecord(pin, accountVaultId, *accountKey, true, url, userId, newStore,
                                             _keyDerivation);
        newRecord = co_await making;
        const QByteArray newManifest = vault::encodeManifest(accountVaultId, *accountKey, folders, documents);

        // 13.
        if (!stillOpen()) throw StateError(lockedMessage);

        // 14. The local manifest preserved beside it, as read in step 5.
        const QString source = paths.sourceManifest(localVaultId);
        auto preserving = inBackground([fs, source, manifestBytes] {
            if (fs->isFile(source) &&
                vault::readWholeFile(*fs, source, vault::kMaximumSealedManifestBytes) == manifestBytes)
                return;
            const QString next = source + QLatin1String(vault::kNextSuffix);
            writeFlushed(*fs, next, manifestBytes);
            fs->rename(next, source);
        });
        co_await preserving;

        // 15. The local device record preserved in the pre-merge backup.
        if (backup != recordText) {
            auto backingUp = store.writeAccountMergeBackup(*recordText);
            co_await backingUp;
            auto readingBack = store.readAccountMergeBackup();
            const std::optional<QString> written = co_await readingBack;
            if (written != recordText) throw VaultStorageException();
        }

        // 16, 17. The new manifest beside the current one.
        auto writingNext = inBackground([fs, paths, newManifest] { writeFlushed(*fs, paths.nextManifest, newManifest); });
        co_await writingNext;
        nextWritten = true;
        if (!stillOpen()) throw StateError(lockedMessage);
    } catch (...) {
        failure = std::current_exception();
    }
    if (failure) {
        // Nothing of the migration stays but the preserved copies.
        auto cleaning = inBackground([fs, paths, newStoreDirectory, nextWritten] {
            removeTreeNoFollow(newStoreDirectory);
            if (nextWritten && fs->isFile(paths.nextManifest)) fs->removeFile(paths.nextManifest);
        });
        try {
            co_await cleaning;
        } catch (...) {
        }
        accountKey->wipe();
        std::rethrow_exception(failure);
    }

    // 18. Commit: the device record, read back before anything else moves, then the
    // manifest.
    try {
        const QString newText = newRecord.toJson();
        auto writingRecord = store.write(newText);
        co_await writingRecord;
        auto readingBack = store.read();
        const std::optional<QString> written = co_await readingBack;
        if (written != newText) throw VaultStorageException();
        auto committing = inBackground([fs, paths] {
            fs->rename(paths.nextManifest, paths.manifestFile);
            fs->flushDirectory(paths.directory);
        });
        co_await committing;
    } catch (...) {
        failure = std::current_exception();
    }
    if (failure) {
        bool restored = false;
        try {
            auto restoringRecord = store.write(*recordText);
            co_await restoringRecord;
            auto readingBack = store.read();
            const std::optional<QString> back = co_await readingBack;
            const QString source = paths.sourceManifest(localVaultId);
            auto restoringManifest = inBackground([fs, paths, source, localKey, localVaultId] {
                const QByteArray preserved = vault::readWholeFile(*fs, source, vault::kMaximumSealedManifestBytes);
                const QString next = paths.manifestFile + QStringLiteral(".restore");
                writeFlushed(*fs, next, preserved);
                fs->rename(next, paths.manifestFile);
                const QByteArray again =
                    vault::readWholeFile(*fs, paths.manifestFile, vault::kMaximumSealedManifestBytes);
                if (fs->isFile(paths.nextManifest)) fs->removeFile(paths.nextManifest);
                return again == preserved && manifestOpens(again, *localKey, localVaultId);
            });
            const bool manifestBack = co_await restoringManifest;
            restored = back == recordText && manifestBack;
        } catch (...) {
        }
        accountKey->wipe();
        if (!restored && alive) lock();
        std::rethrow_exception(failure);
    }

    // 19. Open on the account's Vault when nothing changed meanwhile; otherwise the
    // next unlock opens it.
    if (!stillOpen()) {
        accountKey->wipe();
        co_return notMoved;
    }
    _activate(accountVaultId, std::move(*accountKey), folders, documents, true, false, url, userId, newStore);
    if (!notMoved.isEmpty()) {
        _unavailableDocuments = QSet<QString>(notMoved.begin(), notMoved.end());
        _notify();
    }
    co_return notMoved;
}

}  // namespace quorvel

namespace quorvel {

QCoro::Task<QStringList> VaultRepository::migrateLocalVaultFromAccountRecord(QString localPin, QString accountVaultId,
                                                                      QString accountPin, QString accountUserId,
                                                                      QString portableRecord, QString accountUrl) {
    auto migrating = _migrateLocalVaultFromAccountRecord(std::move(localPin), std::move(accountVaultId),
                                                         std::move(accountPin), std::move(accountUserId),
                                                         std::move(portableRecord), std::move(accountUrl));
    co_return co_await migrating;
}

QCoro::Task<QStringList> VaultRepository::migrateUnlockedLocalVaultFromAccountRecord(QString accountVaultId,
                                                                              QString accountPin,
                                                                              QString accountUserId,
                                                                              QString portableRecord,
                                                                              QString accountUrl) {
    auto migrating = _migrateLocalVaultFromAccountRecord(std::nullopt, std::move(accountVaultId), std::move(accountPin),
                                                         std::move(accountUserId), std::move(portableRecord),
                                                         std::move(accountUrl));
    co_return co_await migrating;
}

QCoro::Task<QStringList> VaultRepository::_migrateLocalVaultFromAccountRecord(std::optional<QString> localPin,
                                                                       QString accountVaultId, QString accountPin,
                                                                       QString accountUserId, QString portableRecord,
                                                                       QString accountUrl) {
    _requireUnlocked();
    if (localPin) _validatePin(*localPin);
    _validatePin(accountPin);
    const VaultPortablePinRecord account = VaultPortablePinRecord::fromJson(portableRecord);
    if (account.vaultId != accountVaultId) throw VaultAccountMismatchException();
    const QString url = vault::checkedInstanceUrl(accountUrl);
    const QString userId = vault::checkedUserId(accountUserId);
    const Liveness::Token alive = _liveness.token();

    // The account's master key, opened with the account's PIN, goes straight into a
    // pairing code; the opened key is wiped when this block ends.
    SecretBytes code;
    {
        auto unwrapping = vault::unwrapMasterKey(accountPin, account.toDeviceRecord(url, userId), _keyDerivation);
        std::optional<SecretBytes> accountKey = co_await unwrapping;
        if (!alive) throw StateError(vault_messages::lockedDuringPairing());
        if (!accountKey) throw VaultWrongPinException();
        code = vault::makePairingCode(*accountKey, accountVaultId);
    }
    // The new device record is wrapped under the PIN at hand; the adoption below
    // then gives it the account's PIN material.
    const QString pin = localPin ? *localPin : accountPin;
    auto migrating = _migrateLocalVaultFromPairing(localPin.has_value(), url, pin, std::move(code), userId, accountVaultId);
    const QStringList notMoved = co_await migrating;
    if (!alive) throw StateError(vault_messages::lockedDuringPairing());
    auto adopting = adoptAccountPinRecord(portableRecord);
    co_await adopting;
    co_return notMoved;
}

}  // namespace quorvel
