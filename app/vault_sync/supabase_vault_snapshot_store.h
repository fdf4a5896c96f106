#pragma once
// The only code that touches the account storage's bucket of Vault snapshots
// ("pdf-quorvel-vault"). Under "<owner>/<vault id>/":
//
//   snapshots/<sha256>.aead       legacy bundles, read only
//   snapshots-v2/<sha256>.json    snapshot descriptors
//   objects/<sha256>.aead         parts of sealed objects
//
// Objects are content-addressed and immutable: each is named by the SHA-256 of its
// bytes, uploaded without overwriting and compared after a refused upload. A
// descriptor is removed only when the synchronisation prunes a superseded snapshot, a
// part only when the synchronisation collects it as named by no snapshot. Downloads are streamed and stop as soon as they pass the expected size,
// then are checked against size and hash.
//
// Before and after every storage request, and for every received chunk, the
// signed-in account must still be the owner; a change of account (sign-out, another
// user) turns into a sign-in failure instead of touching another account's folder.
// The store keeps no state between calls and may be dropped while an operation runs.

#include <QByteArray>
#include <QCoroTask>
#include <QString>
#include <memory>
#include <optional>
#include <vector>

#include "app/core/date_time.h"
#include "app/vault_sync/vault_snapshot_v2.h"

namespace quorvel {

class BackendClient;
class QuorvelAccountService;

struct VaultCloudSnapshot {
    // The name without its extension: the SHA-256 of the stored bytes.
    QString hash;
    qint64 size = 0;
    // A descriptor; otherwise a legacy bundle.
    bool isV2 = false;
    std::optional<DateTime> createdAt;

    bool operator==(const VaultCloudSnapshot&) const = default;
};

// One stored part of a Vault's sealed objects.
struct VaultCloudPart {
    QString hash;
    qint64 size = 0;
    // When the storage stored it, by the storage's own clock (the later of its
    // creation and update times); none when the listing does not say.
    std::optional<DateTime> storedAt;
};

class SupabaseVaultSnapshotStore {
public:
    static inline const QString kBucket = QStringLiteral("pdf-quorvel-vault");
    static constexpr qint64 kMaxBundleSize = 50331648;      // 48 MiB
    static constexpr qint64 kMaxDescriptorSize = 4194304;   // 4 MiB
    static constexpr qint64 kMaxPartSize = 41943040;        // 40 MiB
    static constexpr int kMaxEntries = 1024;
    static constexpr int kPageSize = 100;
    static constexpr int kDownloadIdleTimeoutMs = 45000;
    // Parts listed at most: every part of the largest snapshots of a few devices.
    static constexpr int kMaxListedParts = 100000;

    // FormatError "Invalid PDF QUORVEL account ID." unless `ownerUserId` is a
    // lower-case UUID. `projectOrigin` is the backend project's origin, kept for the
    // synchronisation run's state file. `maxEntries` is how many entries a listing may
    // hold, within 1..kMaxEntries; lower only in tests, so that passing it takes a few
    // dozen runs rather than a thousand.
    SupabaseVaultSnapshotStore(BackendClient& client, QuorvelAccountService& accounts, QString ownerUserId,
                               QString projectOrigin, int maxEntries = kMaxEntries);

    const QString& ownerUserId() const;
    const QString& projectOrigin() const;
    int maxEntries() const;

    // The identity check, a verified access token (refreshed when needed), the check again.
    QCoro::Task<void> verifyAccount() const;
    // Descriptors before bundles; within a kind the newer first, else by hash. Refused
    // when the two folders hold more than maxEntries() together.
    QCoro::Task<std::vector<VaultCloudSnapshot>> list(QString vaultId) const;
    // Whether the owner's folder holds a folder of any other Vault.
    QCoro::Task<bool> hasOtherVaultSnapshots(QString vaultId) const;
    QCoro::Task<QByteArray> download(QString vaultId, VaultCloudSnapshot snapshot) const;
    QCoro::Task<QByteArray> downloadPart(QString vaultId, VaultSnapshotV2Part part) const;
    // True when uploaded now; false when the part was present.
    QCoro::Task<bool> uploadPartIfMissing(QString vaultId, QString hash, QByteArray bytes) const;
    // True when uploaded now; false when the same bytes were present.
    QCoro::Task<bool> uploadV2IfMissing(QString vaultId, QString hash, QByteArray bytes) const;
    // Every stored part of the Vault, by name; entries that are no part are left out.
    // None when there are more than kMaxListedParts.
    QCoro::Task<std::optional<std::vector<VaultCloudPart>>> listParts(QString vaultId) const;
    QCoro::Task<bool> hasPart(QString vaultId, QString hash) const;
    // Removes a part; false when it was already gone.
    QCoro::Task<bool> removePart(QString vaultId, QString hash) const;
    // Whether a snapshot descriptor is stored.
    QCoro::Task<bool> hasV2(QString vaultId, QString hash) const;
    // Removes a snapshot descriptor; false when it was already gone.
    QCoro::Task<bool> removeV2(QString vaultId, QString hash) const;
    // The time now by the storage's own clock, the one that stamps stored objects;
    // none when the backend does not tell it.
    QCoro::Task<std::optional<DateTime>> storageTime() const;
    // Tells the account's other devices that a verified snapshot is ready.
    QCoro::Task<void> notifyVerifiedUpload(QString vaultId) const;

    // Object keys; each checks its vault id and hash first (FormatError).
    QString _directory(const QString& vaultId) const;
    QString _v2Directory(const QString& vaultId) const;
    QString _objectKey(const QString& vaultId, const QString& hash) const;
    QString _v2Key(const QString& vaultId, const QString& hash) const;
    QString _partKey(const QString& vaultId, const QString& hash) const;

    // What every operation shares; kept alive by the operations in flight.
    struct Context;

private:
    std::shared_ptr<const Context> context_;
};

}  // namespace quorvel
