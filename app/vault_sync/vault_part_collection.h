#pragma once
// Collection of the sealed parts that no snapshot of a Vault names any more: old
// versions of edited documents, deleted documents, old manifests.
//
// Mark: every part named by any snapshot descriptor listed for the Vault, whichever
// device wrote it. Sweep: a part is removed only once this device has found it named
// by no snapshot in collections at least a grace period (a day) apart, and once the
// storage's own clock shows it stored for that long. A device's clock may be set
// wrong or jump, back or forward, between two collections; the storage's may not. So
// the age that counts is measured on the storage's clock alone: from the time it
// stored the part to the storage's time now (as the backend tells it; a backend that
// does not tell it gives the latest time it stored anything of the Vault, a time it
// has certainly reached). A part uploaded by a run still in flight is younger than the
// grace period there, and stays until that run names it. Right before each few
// removals the descriptors are listed again, so a snapshot stored meanwhile keeps its
// parts.
//
// Legacy bundles hold their objects themselves and name no part; they are left alone.

#include <QCoroTask>
#include <QString>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <vector>

#include "app/vault_sync/supabase_vault_snapshot_store.h"

namespace quorvel {

// What one device remembers between collections (times in microseconds since the
// epoch, by this device's clock).
struct VaultPartCollectionRecord {
    std::optional<std::int64_t> collectedAt;
    // Since when each part has been found named by no snapshot.
    std::map<QString, std::int64_t> unnamedSince;
};

struct VaultPartCollectionResult {
    int removedParts = 0;
    qint64 removedBytes = 0;
};

class VaultPartCollection {
public:
    static constexpr std::int64_t kGraceMicroseconds = 24LL * 3600 * 1000000;
    static constexpr std::int64_t kIntervalMicroseconds = 6LL * 3600 * 1000000;
    // Parts remembered as unnamed at most; more are noted by later collections.
    static constexpr std::size_t kMaxRemembered = 4000;
    // Removals between two listings of the descriptors.
    static constexpr std::size_t kRemovalsPerListing = 16;

    // Whether a collection is due at `now`: none yet, the last one an interval ago, or
    // the clock went back since.
    static bool due(const VaultPartCollectionRecord& record, std::int64_t now);

    // One collection at `now`. `known` holds the parts of descriptors already decoded
    // in this run, by descriptor hash; the others are downloaded. The record is
    // updated as the collection goes; a failure stops it where it is (nothing is
    // removed that was not found unnamed for the grace period), and sets no
    // `collectedAt`.
    // `grace` is the grace period (kGraceMicroseconds; shorter only in tests).
    static QCoro::Task<VaultPartCollectionResult> collect(SupabaseVaultSnapshotStore store, QString vaultId,
                                                          std::map<QString, std::vector<QString>> known,
                                                          std::shared_ptr<VaultPartCollectionRecord> record,
                                                          std::int64_t now, std::int64_t grace = kGraceMicroseconds);
};

}  // namespace quorvel
