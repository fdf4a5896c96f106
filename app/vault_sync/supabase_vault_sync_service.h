#pragma once
// One synchronisation of the unlocked Vault with the owner's folder in the account
// storage: pull every snapshot this device has not taken in yet and merge it, then
// capture the Vault's sealed state and, unless the storage already holds it, upload
// it as a content-addressed snapshot whose parts and descriptor are read back and
// verified, and announce it to the account's other devices.
//
// A small state file per owner and Vault ("supabase-vault-state-<owner>-<vault>.json"
// in the state directory) remembers the snapshots taken in, the snapshots this device
// uploaded, the local state known to be in the storage, the parts known to be stored
// correctly, and the damaged snapshots already reported. It is written after
// every snapshot taken in and at the end, so a failed run resumes where it stopped.
//
// A live document this device cannot read (its sealed file lost or damaged) is left
// out of the capture; the run then takes its object from a listed snapshot that holds
// it and puts the file back, and while that cannot be done the new snapshot carries
// the object over, so that the account never loses the last good copy.
//
// After a new snapshot is uploaded and verified, the listed snapshots this device had
// taken in (its own and other devices') are removed: the new one was captured after
// them, so it holds all they held, and a device that missed them converges from it.
// Each device keeps about one snapshot in the storage, far below the listing's limit.
// Before anything is superseded, every part the new snapshot names is found stored
// (sent again when it is not), the ones this run sent too: a collection on another
// device may have taken them while this run waited. A run whose state the listed
// snapshots already hold makes sure of the same for every part they name that it
// holds, so that a part gone since (a replacement of a damaged one cut off half-way)
// is put back by any device that holds it, whichever device wrote the snapshot. At
// most every few hours a run then collects the sealed parts that no snapshot names
// any more (VaultPartCollection): old versions of edited documents, deleted ones.
//
// A listed snapshot whose stored bytes do not decode or authenticate is left out and
// reported once (`damagedCount`); the others are taken in as usual. A document object
// of a snapshot whose parts are gone or damaged costs that document only. The
// listed snapshot a device relies on is read back again, at each collection interval
// for its own; one damaged is replaced from here: its own bytes stored again, or
// another device's superseded by a snapshot of this device stored first.
//
// Only sealed objects move: no key or plaintext passes through here. Every failure is
// a SupabaseVaultSyncException with a fixed Spanish text (shown by the Vault page),
// or the Vault store's own lock error.

#include <QCoroTask>
#include <QString>
#include <functional>
#include <memory>

#include "app/core/date_time.h"
#include "app/core/file_system.h"
#include "app/vault_sync/supabase_vault_snapshot_store.h"

namespace quorvel {

class VaultRepository;

struct SupabaseVaultSyncReport {
    // Snapshots downloaded and taken in by this run.
    int downloadedCount = 0;
    // A new descriptor was uploaded.
    bool uploaded = false;
    // The Vault's records changed while the run was going on.
    bool changedDuringSync = false;
    // Listed snapshots left out of this run, met for the first time, because their
    // stored bytes do not decode or do not open with this Vault's key. Later runs leave
    // them out without a word.
    int damagedCount = 0;
    // Parts no snapshot names any more, removed from the storage by this run, and
    // their bytes.
    int collectedParts = 0;
    qint64 collectedBytes = 0;
};

// Whether a failure to take a listed snapshot in is lasting damage of its stored
// bytes, which never change under their name: bytes that do not decode, that differ
// from their name's hash or their listed size, or sealed objects that do not open with
// the Vault's key. Connection, storage, account, lock and conflict failures are not:
// a snapshot that fails so is tried again by the next run.
bool isLastingSnapshotDamage(std::exception_ptr failure);

struct SupabaseVaultSyncOptions {
    // The Vault may synchronise although its device record names another cloud
    // account or backend project.
    bool allowLegacyMigration = false;
    // A Vault that joined from another device may upload before it pulled anything.
    bool allowFirstUploadFromPairedVault = false;
    // Look for other Vaults in the owner's folder before anything else.
    bool checkOtherVaults = false;
    // The user confirmed that this Vault is the original one.
    bool originalVaultConfirmed = false;
    // The disk of the state file.
    std::shared_ptr<FileSystem> fileSystem;
    // How many snapshots the storage may hold; lower only in tests. Never more than
    // the store's listing holds.
    int maxSnapshots = SupabaseVaultSnapshotStore::kMaxEntries;
    // The wall clock of the collection's waits (default: the system's).
    std::function<DateTime()> now;
    // How long a part must have been stored, and found named by no snapshot, before
    // the collection removes it; shorter only in tests.
    std::int64_t collectionGraceMicroseconds = 24LL * 3600 * 1000000;
};

class SupabaseVaultSyncService {
public:
    static constexpr qint64 kMaxStateFileSize = 1048576;
    static constexpr int kMaxSeen = 1024;
    static constexpr int kMaxVerifiedParts = 11000;
    static constexpr qint64 kMaxCachedPart = 4194304;
    static constexpr qint64 kMaxCacheBytes = 12582912;

    // The repository must outlive the run; the service may be dropped while it runs.
    SupabaseVaultSyncService(VaultRepository& repository, SupabaseVaultSnapshotStore snapshotStore,
                             QString stateDirectory, QString vaultId, QString ownerUserId,
                             SupabaseVaultSyncOptions options = {});

    QCoro::Task<SupabaseVaultSyncReport> sync();

    // Whether the unlocked Vault holds changes not known to be in the storage: its
    // records differ from the last state a run of this device confirmed there. False
    // while the Vault waits for a restore, and when no run has confirmed a state yet or
    // the state file cannot be read (nothing is known to wait then).
    static QCoro::Task<bool> hasUnsentChanges(VaultRepository& repository, QString stateDirectory,
                                              QString ownerUserId, QString vaultId,
                                              std::shared_ptr<FileSystem> fileSystem = nullptr);

    // The state file of an owner and Vault in a state directory.
    static QString stateFilePath(const QString& stateDirectory, const QString& ownerUserId, const QString& vaultId);

    struct Run;

private:
    std::shared_ptr<const Run> run_;
};

}  // namespace quorvel
