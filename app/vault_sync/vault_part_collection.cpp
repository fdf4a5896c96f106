#include "app/vault_sync/vault_part_collection.h"

#include <set>

#include "app/backend/backend_errors.h"
#include "app/core/errors.h"
#include "app/core/json.h"
#include "app/vault_sync/supabase_vault_sync_service.h"

namespace quorvel {

namespace {

using Known = std::map<QString, std::vector<QString>>;

bool isMissingObject(std::exception_ptr failure) {
    try {
        std::rethrow_exception(failure);
    } catch (const BackendStorageError& error) {
        return error.statusCode() == QLatin1String("404");
    } catch (...) {
        return false;
    }
}

// Descriptor bytes that are a JSON object whose "format" is not the one this version
// writes.
bool namesAnotherFormat(const QByteArray& bytes) {
    if (bytes.isEmpty()) return false;
    try {
        const JsonValue root = parseJson(bytes);
        if (!root.isObject()) return false;
        const JsonValue* format = root.asObject().find(u"format");
        return format && format->isString() && format->asString() != QLatin1String("PAVS2");
    } catch (const AppError&) {
        return false;
    }
}

// The latest of a storage time seen so far and another one.
void noteStorageTime(std::optional<std::int64_t>& latest, const std::optional<DateTime>& time) {
    if (!time) return;
    const std::int64_t at = time->microsecondsSinceEpoch();
    if (!latest || at > *latest) latest = at;
}

// Adds the parts of every listed descriptor to `named`, downloading the ones not
// known yet. A descriptor removed since the listing names nothing any more; one whose
// bytes can never be read names nothing either. The descriptors' storage times go to
// `storageNow`.
QCoro::Task<void> markListed(SupabaseVaultSnapshotStore store, QString vaultId, std::shared_ptr<Known> known,
                             std::shared_ptr<std::set<QString>> named,
                             std::shared_ptr<std::optional<std::int64_t>> storageNow) {
    auto listing = store.list(vaultId);
    const std::vector<VaultCloudSnapshot> listed = co_await listing;
    for (const VaultCloudSnapshot& snapshot : listed) {
        noteStorageTime(*storageNow, snapshot.createdAt);
        if (!snapshot.isV2) continue;
        auto found = known->find(snapshot.hash);
        if (found == known->end()) {
            std::vector<QString> parts;
            QByteArray bytes;
            std::exception_ptr failure;
            try {
                auto downloading = store.download(vaultId, snapshot);
                bytes = co_await downloading;
                const VaultSnapshotV2 descriptor = VaultSnapshotV2::decode(bytes);
                for (const VaultSnapshotV2Object& object : descriptor.objects()) {
                    for (const VaultSnapshotV2Part& part : object.parts) parts.push_back(part.hash);
                }
            } catch (...) {
                failure = std::current_exception();
            }
            if (failure && !isMissingObject(failure) && !isLastingSnapshotDamage(failure)) {
                std::rethrow_exception(failure);
            }
            // A snapshot of a format this version does not know may name parts it
            // cannot see: nothing is collected while one is stored.
            if (failure && namesAnotherFormat(bytes)) {
                throw FormatError(QStringLiteral("Versión de descriptor cifrado desconocida."));
            }
            found = known->emplace(snapshot.hash, std::move(parts)).first;
        }
        named->insert(found->second.begin(), found->second.end());
    }
}

QCoro::Task<VaultPartCollectionResult> collectFlow(SupabaseVaultSnapshotStore store, QString vaultId,
                                                   std::shared_ptr<Known> known,
                                                   std::shared_ptr<VaultPartCollectionRecord> record,
                                                   std::int64_t now, std::int64_t grace) {
    VaultPartCollectionResult result;
    auto named = std::make_shared<std::set<QString>>();
    // The latest time the storage is known to have reached, by its own clock.
    auto storageNow = std::make_shared<std::optional<std::int64_t>>();
    auto marking = markListed(store, vaultId, known, named, storageNow);
    co_await marking;
    auto listingParts = store.listParts(vaultId);
    const std::optional<std::vector<VaultCloudPart>> parts = co_await listingParts;
    if (!parts) co_return result;
    for (const VaultCloudPart& part : *parts) noteStorageTime(*storageNow, part.storedAt);
    // The storage's clock itself, asked after the listing: later than every time listed.
    auto timing = store.storageTime();
    const std::optional<DateTime> storageTime = co_await timing;
    noteStorageTime(*storageNow, storageTime);
    // Old enough by the storage's clock; a part of unknown age never is.
    auto oldEnough = [&](const VaultCloudPart& part) {
        return part.storedAt && *storageNow && **storageNow - part.storedAt->microsecondsSinceEpoch() >= grace;
    };

    std::set<QString> present;
    std::vector<VaultCloudPart> due;
    for (const VaultCloudPart& part : *parts) {
        present.insert(part.hash);
        if (named->count(part.hash)) {
            record->unnamedSince.erase(part.hash);
            continue;
        }
        auto since = record->unnamedSince.find(part.hash);
        if (since == record->unnamedSince.end()) {
            if (record->unnamedSince.size() < VaultPartCollection::kMaxRemembered) {
                record->unnamedSince.emplace(part.hash, now);
            }
            continue;
        }
        // A time ahead of now (the clock went back) starts the wait again.
        if (since->second > now) since->second = now;
        if (now - since->second >= grace && oldEnough(part)) due.push_back(part);
    }
    std::erase_if(record->unnamedSince, [&](const auto& entry) { return !present.count(entry.first); });

    for (std::size_t at = 0; at < due.size(); at += VaultPartCollection::kRemovalsPerListing) {
        // A snapshot stored since the last listing keeps what it names.
        auto remarking = markListed(store, vaultId, known, named, storageNow);
        co_await remarking;
        const std::size_t end = std::min(due.size(), at + VaultPartCollection::kRemovalsPerListing);
        for (std::size_t i = at; i < end; ++i) {
            const VaultCloudPart& part = due[i];
            if (named->count(part.hash)) {
                record->unnamedSince.erase(part.hash);
                continue;
            }
            auto removing = store.removePart(vaultId, part.hash);
            const bool removed = co_await removing;
            record->unnamedSince.erase(part.hash);
            if (!removed) continue;
            ++result.removedParts;
            result.removedBytes += part.size;
        }
    }
    record->collectedAt = now;
    co_return result;
}

}  // namespace

bool VaultPartCollection::due(const VaultPartCollectionRecord& record, std::int64_t now) {
    return !record.collectedAt || *record.collectedAt > now || now - *record.collectedAt >= kIntervalMicroseconds;
}

QCoro::Task<VaultPartCollectionResult> VaultPartCollection::collect(SupabaseVaultSnapshotStore store, QString vaultId,
                                                                     std::map<QString, std::vector<QString>> known,
                                                                     std::shared_ptr<VaultPartCollectionRecord> record,
                                                                     std::int64_t now, std::int64_t grace) {
    return collectFlow(std::move(store), std::move(vaultId), std::make_shared<Known>(std::move(known)),
                       std::move(record), now, grace);
}

}  // namespace quorvel
