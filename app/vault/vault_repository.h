#pragma once
// The Vault: one directory of sealed objects (a manifest listing every folder and
// document record, one sealed file per document) opened with a master key that a PIN
// unwraps through the device record in secure storage.
//
// Everything runs on the event loop. Every operation that changes the Vault's files,
// records or device record takes a turn of one serial queue and keeps it to its end,
// so two of them never interleave. `lock` acts at once: it wipes the key, empties
// the records and bumps the session counter, and an operation that was waiting sees
// the counter moved and installs nothing. The getters, `lock`, `readPdf` and the
// device-record queries are not queued.
//
// Keys and plaintext live in SecretBytes and are wiped on lock, on every error path
// and after use. Plaintext handed to the Vault (`importPdfBytes`, `replacePdfBytes`)
// is taken over and wiped; plaintext handed out (`readPdf`) belongs to the caller.

#include <QCoroTask>
#include <QHash>
#include <QList>
#include <QSet>
#include <QStringList>
#include <QString>
#include <QStringView>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

#include "app/core/date_time.h"
#include "app/core/file_system.h"
#include "app/core/secret_bytes.h"
#include "app/core/serial_queue.h"
#include "app/data/library_folder_transfer.h"
#include "app/vault/vault_crypto.h"
#include "app/vault/vault_device_record.h"
#include "app/vault/vault_device_record_lock.h"
#include "app/vault/vault_manifest.h"
#include "app/vault/vault_manifest_files.h"
#include "app/vault/quorvel_vault_binding.h"
#include "app/vault/vault_pin.h"
#include "app/vault/vault_records.h"
#include "app/vault/vault_secret_store.h"
#include "app/vault/vault_sync.h"

namespace quorvel {

struct VaultRepositoryOptions {
    // Every read and write of the Vault directory goes through it.
    std::shared_ptr<FileSystem> fileSystem = localFileSystem();
    // The store of the device record; the platform's secure storage when none.
    std::shared_ptr<VaultSecretBackend> secretBackend;
    // Local wall-clock time: new documents' createdAt and the PIN lock-out.
    std::function<DateTime()> now;
    // Turns a PIN into its key; PBKDF2-HMAC-SHA256 with 120 000 iterations when none.
    VaultKeyDerivation keyDerivation;
    // The lock file that serialises changes of the device record across processes;
    // the one in the user's private runtime folder when empty.
    QString deviceRecordLockFile;
    // How long an unlock or a PIN check waits for another process's hold on that lock
    // before it gives up (nothing counted).
    std::chrono::milliseconds deviceRecordLockWait{10000};
};

enum class VaultUnlockStatus { success, wrongPin, lockedUntil };

struct VaultUnlockResult {
    VaultUnlockStatus status = VaultUnlockStatus::success;
    // Set with `lockedUntil` only: no attempt is made before this instant (UTC).
    std::optional<DateTime> lockedUntil;
    bool operator==(const VaultUnlockResult&) const = default;
};

struct VaultDocumentRemovalResult {
    // The tombstone is committed, but the sealed file could not be deleted; it stays
    // on disk without a live record, which the Vault ignores.
    bool cleanupFailed = false;
};

class VaultRepository;

// A PIN change staged in secure storage between its two phases: the device record as
// it was when the change was prepared and the one for the new PIN.
struct VaultPreparedPinChange {
    const VaultRepository* repository = nullptr;
    std::int64_t session = 0;
    VaultDeviceRecord oldRecord;
    VaultDeviceRecord newRecord;
    // The staged entry exactly as written or read.
    QString stagedText;

    // What the account's envelopes carry for the new PIN, and for the old one.
    QString portableRecord() const { return VaultPortablePinRecord::fromDeviceRecord(newRecord).toJson(); }
    QString previousPortableRecord() const { return VaultPortablePinRecord::fromDeviceRecord(oldRecord).toJson(); }
};

// The receipt of a library folder tree imported into the Vault: what the import made,
// and the Vault session it made it in.
struct VaultLibraryFolderImport {
    QString rootFolderId;
    const VaultRepository* repository = nullptr;
    std::int64_t session = 0;
    QString vaultId;
    QString documentStore;
    // Every folder and document the import created, by new id.
    VaultFolderRecords folders;
    VaultDocumentRecords documents;
};

// A Vault document about to move to the library, as it was when the move began.
struct VaultDocumentTransferSnapshot {
    const VaultRepository* repository = nullptr;
    std::int64_t session = 0;
    QString vaultId;
    QString documentStore;
    VaultDocumentRecord record;
    VaultDocument document() const { return record.toDocument(); }
};

struct VaultDocumentTransferRemovalResult {
    // The document was removed, but its sealed file could not be deleted.
    bool fileLeft = false;
};

class VaultRepository {
public:
    using Listener = std::function<void()>;
    using Options = VaultRepositoryOptions;

    // A locked repository over the Vault directory; reads nothing.
    explicit VaultRepository(QString directory, Options options = {});
    ~VaultRepository();
    VaultRepository(const VaultRepository&) = delete;
    VaultRepository& operator=(const VaultRepository&) = delete;

    // ---- change notification ----
    // Called after every change of state (unlock, lock, each committed change). A
    // listener that throws is skipped; it never fails the change.
    int addListener(Listener listener);
    void removeListener(int id);

    // ---- state ----
    // Immediate; never fails. Wipes the master key, forgets the records and the
    // binding, resets the flags and notifies the listeners, also when already locked.
    void lock();
    // A StateError "La Bóveda está bloqueada." unless the Vault is open.
    void _requireUnlocked() const;
    bool isUnlocked() const { return !_masterKey.empty(); }
    // The wall-clock time the repository goes by (lock-outs, new documents).
    DateTime currentTime() const { return _now(); }
    const QString& directory() const { return _paths.directory; }
    // Turns false when the repository is destroyed: for work that outlives a wait.
    Liveness::Token livenessToken() const { return _liveness.token(); }

    // Each getter requires the Vault open.
    // Live folders by name in code-unit order (capitals before small letters).
    QList<VaultFolder> folders() const;
    // Live documents, newest first.
    QList<VaultDocument> documents() const;
    // The Vault must first be restored from a cloud copy: local changes are refused.
    bool needsRestore() const;
    QString vaultId() const;
    bool joinedFromPairing() const;
    std::optional<QString> pairedUserId() const;
    std::optional<QString> pairedInstanceUrl() const;
    // Live documents whose sealed file is missing or damaged on this device: listed,
    // but `readPdf` refuses them (VaultDocumentUnavailableException, or
    // VaultRestoreRequiredException when the Vault is bound to an account, whose
    // copy can bring the file back). Known from the unlock and from every read.
    QSet<QString> unavailableDocuments() const;
    // The unlock opened from an older manifest but could not write it back over the
    // damaged current one (the disk full, say): the Vault is as it was read, and every
    // change is refused (the write's FileSystemError) until that repair can be written,
    // which each change tries first.
    bool manifestRepairPending() const;
    // The repair above waits for space on the disk.
    bool manifestRepairWaitsForSpace() const;

    // What was not a folder at the Vault folder's name (a link, a file), set aside
    // unopened by a creation, an unlock (whatever its PIN) or a change, by this program
    // or by one that ended before it told anyone; told once: the next call gives none
    // of them. Works while locked.
    QCoro::Task<QList<vault::SetAsideEntry>> takeSetAsideVaultFolders();

    // ---- device record (not queued; work while locked) ----
    // A damaged record is a VaultCorruptException; storage failures VaultStorageException.
    QCoro::Task<bool> isConfigured();
    QCoro::Task<std::optional<QString>> configuredVaultId();
    QCoro::Task<std::optional<VaultPinFormat>> configuredPinFormat();

    // ---- creation and unlock (queued) ----
    static bool isValidNewPin(QStringView pin);
    static void _validatePin(QStringView pin);
    // Creates this device's Vault and opens it. A StateError "Ya existe una Bóveda en
    // este dispositivo." when a device record, any file in the Vault directory or a
    // manifest exists.
    QCoro::Task<void> createPin(QString pin);
    // Opens the Vault, or counts a wrong PIN (with growing lock-outs from the fifth
    // one), or reports the running lock-out without trying. A no-op success when open.
    QCoro::Task<VaultUnlockResult> unlock(QString pin);
    // Opens the Vault with the master key itself (biometric unlock); ignores and
    // clears a lock-out. The key is wiped in every outcome.
    QCoro::Task<void> unlockWithBiometricKey(SecretBytes key);
    // A copy of the master key for a biometric enrolment; the caller wipes it.
    SecretBytes exportMasterKeyForBiometricEnrollment() const;
    // The name an unlock gives the `number`th (from 1) document it finds again: a
    // sealed file of this Vault that no manifest lists (an import cut short, a
    // manifest lost). Without one, such a document is named by its id.
    void setRecoveredDocumentName(std::function<QString(int number)> name);

    // ---- folders (queued) ----
    QCoro::Task<VaultFolder> createFolder(QString name, std::optional<QString> parentId = std::nullopt);
    QCoro::Task<void> renameFolder(QString folderId, QString name);
    // The folder becomes a tombstone; its sub-folders and documents move up one level.
    QCoro::Task<void> deleteFolder(QString folderId);

    // ---- documents (queued, but `readPdf`) ----
    // A regular file of 5 bytes to 30 MiB that starts "%PDF-".
    QCoro::Task<VaultDocument> importPdf(QString path, std::optional<QString> folderId, QString name);
    // Takes the bytes over; they are wiped whatever happens.
    QCoro::Task<VaultDocument> importPdfBytes(SecretBytes bytes, std::optional<QString> folderId, QString name);
    // The decrypted PDF, owned by the caller (who wipes it). Not queued.
    QCoro::Task<SecretBytes> readPdf(QString documentId);
    // Saves an edited version as a new document (new id, same name and folder) in the
    // old one's place; the old id is gone afterwards. The bytes are wiped.
    QCoro::Task<VaultDocument> replacePdfBytes(QString documentId, SecretBytes bytes);
    QCoro::Task<void> renameDocument(QString documentId, QString name);
    QCoro::Task<void> moveDocument(QString documentId, std::optional<QString> folderId);
    // Succeeds once the tombstone is committed; a sealed file left behind is reported.
    QCoro::Task<VaultDocumentRemovalResult> deleteDocument(QString documentId);

    // ---- transfers with the library ----
    // Copies a captured library folder tree into the Vault (new folders under
    // `targetFolderId`, each document read, checked against its content hash and
    // sealed) and commits it. `check` runs between the Vault's own session checks
    // before and after every step; nothing of a failed import stays. Queued.
    QCoro::Task<VaultLibraryFolderImport> importLibraryFolder(
        LibraryFolderTransferSnapshot snapshot, std::function<void()> check, std::optional<QString> targetFolderId,
        std::function<QString(const LibraryDocument&)> documentPath);
    // Throws unless the same Vault session is open and everything the import made is
    // there unchanged with nothing added into its folders. Not queued.
    void requireFolderTransferSession(const VaultLibraryFolderImport& receipt) const;
    // A live document as it is now; refused while a restore is pending. Not queued.
    VaultDocumentTransferSnapshot captureDocumentTransfer(const QString& documentId) const;
    // Throws unless the same session is open and the document is unchanged. Not queued.
    void requireDocumentTransfer(const VaultDocumentTransferSnapshot& snapshot) const;
    // Deletes the captured document (a tombstone, then its file) once the guards hold. Queued.
    QCoro::Task<VaultDocumentTransferRemovalResult> removeTransferredDocument(VaultDocumentTransferSnapshot snapshot,
                                                                              std::function<void()> check);

    // ---- the account's copy of the PIN record ----
    // A damaged portable record is a VaultCorruptException; one of another Vault a
    // VaultAccountMismatchException.
    static void validatePortablePinRecord(const QString& portableRecord, const QString& vaultId);
    // Unlocked, queued: the portable record of the stored device record, which must
    // be of the open Vault and its key (else VaultStorageException).
    QCoro::Task<QString> exportPortablePinRecord();
    // Unlocked, queued: the account's record (same Vault and master key, else
    // VaultAccountMismatchException) replaces the device record's PIN material; the
    // first adoption keeps the device record as the pre-account backup. A staged PIN
    // change of this Vault is cleared in every case. The account's PIN opens the
    // Vault afterwards.
    QCoro::Task<void> adoptAccountPinRecord(QString portableRecord);
    // Queued, works while locked: a device without a Vault receives the account's
    // record as its device record, bound to the account; the Vault stays locked.
    QCoro::Task<void> provisionFromAccountRecord(QString vaultId, QString userId, QString portableRecord,
                                                 QString instanceUrl);
    // Queued, only while locked: as `adoptAccountPinRecord`, for the binding's account
    // and Vault, so that the PIN pad accepts the account's current PIN. Stops with
    // StateError "The locked Vault session changed." when the Vault is unlocked or
    // locked again, or `isCurrent` turns false, before or after any storage step.
    QCoro::Task<void> refreshAccountPinRecordWhileLocked(QuorvelVaultBinding binding, std::function<bool()> isCurrent,
                                                         QString ownerUserId, QString portableRecord,
                                                         QString projectOrigin);

    // ---- PIN change in two phases (unlocked, queued) ----
    // Checks the current PIN (a wrong one counts toward the lock-out) and stages the
    // new device record without touching the device record. The Vault locking, its
    // session moving or `isCurrent` turning false: StateError "The Vault session
    // changed.".
    QCoro::Task<VaultPreparedPinChange> preparePinChange(QString currentPin, std::function<bool()> isCurrent,
                                                         QString newPin);
    // Installs the staged record (the device record must hold the old or the new
    // identity) and removes the staged entry.
    QCoro::Task<void> commitPinChange(VaultPreparedPinChange change, std::function<bool()> isCurrent);
    // Removes the staged entry when it is still this change; the old PIN stays.
    QCoro::Task<void> cancelPreparedPinChange(VaultPreparedPinChange change);
    // The staged change of the open Vault, or none.
    QCoro::Task<std::optional<VaultPreparedPinChange>> loadPendingPinChange();

    // ---- synchronisation with the account's other devices (queued) ----
    // Brings another device's snapshot in: verifies every object with this Vault's key,
    // merges both sides' records by their histories (the same outcome on every
    // device), keeps a diverged document's other version as a conflict copy, and
    // commits as a restore from the cloud. Nothing is committed when the snapshot holds
    // nothing new and no restore is pending. A live document without its object in the
    // snapshot (its device lost the file) keeps the file it has here; one with no file
    // here takes the snapshot's object (a lost file comes back, also without a commit),
    // or stays listed as unavailable when neither side has it.
    QCoro::Task<VaultMergeResult> mergeEncryptedObjectsWithReport(VaultObjectMap objects);
    QCoro::Task<void> mergeEncryptedObjects(VaultObjectMap objects);
    // The sealed manifest and every live document's sealed file as stored, with the
    // fingerprint of the records they describe. Refused while a restore is pending.
    // An unavailable document has no object; its record is captured as it is.
    QCoro::Task<VaultEncryptedSyncCapture> captureEncryptedSyncState();
    QCoro::Task<QString> currentSyncStateFingerprint();
    // The fingerprint of the records of a sealed manifest of this Vault.
    QCoro::Task<QString> encryptedManifestFingerprint(QByteArray sealedManifest);
    // Whether every record of the sealed manifest is already here, at its revision or
    // a later one, with the live documents' files present.
    QCoro::Task<bool> containsEncryptedManifest(QByteArray sealedManifest);

    // ---- migration into the account's Vault (queued) ----
    // Moves this device's open local Vault into the account's Vault `accountVaultId`,
    // whose master key arrives sealed in `pairingCode` (wiped here): every live
    // document is sealed again for the account's Vault into a fresh document store,
    // the manifest is rewritten for it, and the device record switches to it, bound
    // to the account (`accountUrl`, `accountUserId`) and wrapped under `pin`. When
    // `verifyLocalPin` is set, `pin` must open the current device record; a wrong
    // PIN counts toward the lock-out like a failed unlock. The local Vault's manifest
    // and device record stay preserved beside it; a failure rolls everything back.
    // A live document whose sealed file is lost or damaged does not stop it: its
    // record moves, it has no file in the new store and stays unavailable. Returns
    // the ids of those documents, in record order.
    QCoro::Task<QStringList> _migrateLocalVaultFromPairing(bool verifyLocalPin, QString accountUrl, QString pin,
                                                    SecretBytes pairingCode, QString accountUserId,
                                                    QString accountVaultId);
    // The 32-byte master key in a pairing code of the Vault `vaultId`; any fault is
    // the FormatError "Código de emparejamiento no válido.".
    static SecretBytes _decodePairingSecret(QByteArrayView pairingCode, const QString& vaultId);
    // The migration above for the account's Vault as its directory entry describes
    // it: `portableRecord` (of `accountVaultId`, else VaultAccountMismatchException)
    // must open with `accountPin` (else VaultWrongPinException, nothing counted); its
    // master key is carried to the migration in a pairing code, and afterwards the
    // record's PIN material is adopted, so the account's PIN opens the Vault.
    // `localPin` must open this device's record; a wrong one counts toward the
    // lock-out. Unlocked only. Returns the ids of the documents that could not be
    // moved (see above).
    QCoro::Task<QStringList> migrateLocalVaultFromAccountRecord(QString localPin, QString accountVaultId, QString accountPin,
                                                         QString accountUserId, QString portableRecord,
                                                         QString accountUrl);
    // The same without the local PIN (a Vault opened without typing it).
    QCoro::Task<QStringList> migrateUnlockedLocalVaultFromAccountRecord(QString accountVaultId, QString accountPin,
                                                                 QString accountUserId, QString portableRecord,
                                                                 QString accountUrl);
    QCoro::Task<QStringList> _migrateLocalVaultFromAccountRecord(std::optional<QString> localPin, QString accountVaultId,
                                                          QString accountPin, QString accountUserId,
                                                          QString portableRecord, QString accountUrl);

private:
    struct ResolvedDocumentConflict {
        VaultDocumentRecord merged;
        std::optional<VaultDocumentRecord> copy;
        QByteArray copySealed;
    };
    using ObjectIndex = QHash<QString, QByteArray>;

    void _checkPinChange(const VaultPreparedPinChange& change, const std::function<bool()>& isCurrent) const;

    // Removes a staged PIN change of the Vault `vaultId` that the adopted record makes
    // obsolete; one of another Vault stays.
    QCoro::Task<void> _clearConfirmedPendingPinChangeForVault(QString portableRecord, QString vaultId);
    // The pre-account backup of `current` unless one is kept already.
    QCoro::Task<void> _keepAccountPinBackup(VaultDeviceRecord current, bool allowOtherVaultWithMergeBackup);

    // Opens and parses a sealed manifest of the open Vault; VaultCorruptException on any fault.
    VaultManifest _openManifestObject(QByteArrayView sealed) const;
    // The sealed file of a document in the current store, or none; read on a worker thread.
    QCoro::Task<std::optional<QByteArray>> _readSealedDocument(QString documentId);
    // Fails with the locked StateError unless the same session is still open.
    void _requireSession(const Liveness::Token& alive, std::int64_t session, const QString& message) const;
    QCoro::Task<ResolvedDocumentConflict> _resolveDocumentConflict(VaultDocumentRecord local,
                                                                   VaultDocumentRecord remote,
                                                                   std::shared_ptr<const ObjectIndex> objects);
    QCoro::Task<VaultMergeResult> _merge(VaultObjectMap objects);

    struct CommitOptions {
        // Throws to abort; called before every step that touches a file.
        std::function<void()> beforePersist;
        bool fromCloudRestore = false;
        // Called once the new manifest is in place; must not fail.
        std::function<void()> onPersisted;
    };

    // Validates the complete new record maps, writes them as the new manifest and,
    // when the Vault was not locked meanwhile, installs them and notifies. Once the
    // new manifest is in place it does not fail.
    QCoro::Task<void> _commit(VaultFolderRecords folders, VaultDocumentRecords documents, CommitOptions options);
    QCoro::Task<void> _commit(VaultFolderRecords folders, VaultDocumentRecords documents) {
        return _commit(std::move(folders), std::move(documents), CommitOptions());
    }

    void _activate(QString vaultId, SecretBytes masterKey, VaultFolderRecords folders, VaultDocumentRecords documents,
                   bool joinedFromPairing, bool restoreRequired, std::optional<QString> pairedInstanceUrl,
                   std::optional<QString> pairedUserId, QString documentStore);
    void _notify();

    // A queued operation's turn; throws the locked StateError when the repository
    // went away while waiting.
    QCoro::Task<SerialQueue::Turn> _turn();
    // The device record, or none; a damaged one is a VaultCorruptException.
    QCoro::Task<std::optional<VaultDeviceRecord>> _readDeviceRecord();
    // A new device record with fresh salt and pepper wrapping `masterKey` under `pin`.
    QCoro::Task<VaultDeviceRecord> _newDeviceRecord(QString pin, QString vaultId, const SecretBytes& masterKey,
                                                    bool joinedFromPairing, std::optional<QString> instanceUrl,
                                                    std::optional<QString> userId, QString documentStore);
    // The PIN key of `pin` for the record's salt and pepper.
    QCoro::Task<SecretBytes> _derivePinKey(QString pin, VaultDeviceRecord record);
    // Opens the manifest for an unlock and activates the Vault (shared by the PIN and
    // the biometric unlock).
    // A device record lock held by the caller is let go once the record is written,
    // before the look through the store commits what it found.
    QCoro::Task<void> _openVault(VaultDeviceRecord record, SecretBytes masterKey, std::int64_t session,
                                 std::unique_ptr<vault::DeviceRecordLock> recordLock = nullptr);
    // Sets aside anything but a real folder at the Vault folder's name (noted for
    // `takeSetAsideVaultFolders`) and, with `create`, makes the folder when missing.
    QCoro::Task<void> _prepareVaultFolder(bool create);
    // Lists again the sealed files of the open Vault that no manifest lists; part of
    // the unlock. Best effort: a failure leaves the files where they are.
    QCoro::Task<void> _recoverUnlistedDocuments(vault::ManifestLoad load, std::int64_t startedNanoseconds);

    const VaultFolderRecord& _activeFolder(const QString& id) const;
    void _requireFolder(const std::optional<QString>& id) const;
    const VaultDocumentRecord& _activeDocument(const QString& id) const;
    // What an import checks of the state and of the plaintext before it seals.
    void _checkImport(const std::optional<QString>& folderId, QByteArrayView plaintext) const;
    // Writes the sealed document and commits its record (see `_commitListing`).
    QCoro::Task<VaultDocument> _importSealed(VaultDocumentRecord record, std::shared_ptr<vault::SealingBuffer> sealed);
    // Writes and flushes the document file of a sealed buffer; returns once it is durable.
    // A buffer that still holds the plaintext is sealed under the document's label on the
    // worker, part by part as it is written (the file is byte for byte the same). Locked
    // before it returns: the file goes again unless a manifest on disk lists it
    // (`_discardUnlisted`), and the lock is the failure.
    QCoro::Task<void> _writeSealedDocument(std::shared_ptr<vault::SealingBuffer> sealed, QString documentId);
    // Commits the document records (the folders as they are) that list a sealed file
    // just written; when the commit fails the file is deleted again unless a manifest
    // on disk lists it (`_discardUnlisted`, with the Vault id and a copy of the key taken
    // before the file was written), and the failure passed on.
    QCoro::Task<void> _commitListing(VaultDocumentRecords documents, std::shared_ptr<FileSystem> fileSystem,
                                     QString file, QString vaultId, std::shared_ptr<const SecretBytes> key);
    // After a refused commit: removes the sealed files written for it, but never one
    // that a manifest on disk lists. While this program waited (stopped, say), another
    // one may have found such a file and listed it (an unlock lists an unlisted file it
    // can open), and then the file is that Vault's only copy of the document. Decided
    // and done under the Vault folder's commit lock, so that no commit lists a file
    // between the look and the removal; when the lock or the current manifest cannot be
    // had, every file stays (a file that no manifest lists is harmless: an unlock finds
    // it again). Uses nothing of the repository.
    static QCoro::Task<void> _discardUnlisted(std::shared_ptr<FileSystem> fileSystem, VaultPaths paths,
                                              QString vaultId, std::shared_ptr<const SecretBytes> key,
                                              QStringList files, std::chrono::milliseconds patience);
    // The document's sealed file in the current store.
    QString _documentFile(const QString& documentId) const;
    // Deletes the file when it exists; uses nothing of the repository, so clean-up
    // works after a lock or after the repository went away.
    static QCoro::Task<void> _deleteFile(std::shared_ptr<FileSystem> fileSystem, QString file);
    std::int64_t _nowMilliseconds() const;

    VaultPaths _paths;
    std::shared_ptr<FileSystem> _fileSystem;
    KeychainVaultSecretStore _secretStore;
    std::function<DateTime()> _now;
    VaultKeyDerivation _keyDerivation;
    QString _deviceRecordLockFile;
    std::chrono::milliseconds _deviceRecordLockWait;
    std::function<QString(int)> _recoveredDocumentName;

    VaultFolderRecords _folders;
    VaultDocumentRecords _documents;
    // The only place the master key is held in the clear; present exactly while open.
    SecretBytes _masterKey;
    std::optional<QString> _vaultId;
    bool _joinedFromPairing = false;
    bool _restoreRequired = false;
    QString _documentStore;
    std::optional<QString> _pairedInstanceUrl;
    std::optional<QString> _pairedUserId;
    QSet<QString> _unavailableDocuments;
    // The sealed manifest the unlock opened, while it could not be written over the
    // damaged current one; and whether that write failed for want of space.
    std::optional<QByteArray> _pendingManifestRepair;
    bool _pendingRepairWantsSpace = false;
    std::optional<vault::SetAsideEntry> _setAsideVaultFolder;
    std::int64_t _session = 0;

    std::vector<std::pair<int, Listener>> _listeners;
    int _nextListenerId = 1;

    SerialQueue _serial;
    // Declared last so it dies first: continuations see the repository gone before
    // any of its state is torn down.
    Liveness _liveness;
};

}  // namespace quorvel
