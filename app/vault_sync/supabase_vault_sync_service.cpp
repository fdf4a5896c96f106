#include "app/vault_sync/supabase_vault_sync_service.h"

#include <QHash>
#include <QRandomGenerator>
#include <algorithm>
#include <deque>
#include <set>

#include "app/backend/backend_errors.h"
#include "app/core/errors.h"
#include "app/core/json.h"
#include "app/vault/vault_exceptions.h"
#include "app/vault/vault_repository.h"
#include "app/vault_sync/supabase_vault_sync_exception.h"
#include "app/vault_sync/vault_owner_check.h"
#include "app/vault_sync/vault_part_collection.h"
#include "app/vault_sync/vault_snapshot_bundle.h"

namespace quorvel {

struct SupabaseVaultSyncService::Run {
    VaultRepository* repository;
    Liveness::Token repositoryAlive;
    SupabaseVaultSnapshotStore store;
    QString stateDirectory;
    QString vaultId;
    QString ownerUserId;
    SupabaseVaultSyncOptions options;
};

namespace {

using Run = SupabaseVaultSyncService::Run;
using RunPtr = std::shared_ptr<const Run>;

[[noreturn]] void fail(const char* message) { throw SupabaseVaultSyncException(QString::fromUtf8(message)); }

const char kDamagedState[] = "El estado local de la Bóveda está dañado.";
const char kCloudNotVerified[] = "Una versión cifrada de la nube no superó la verificación.";
const char kCloudTooLarge[] = "Una versión cifrada de la nube supera el tamaño permitido.";
const char kPartNotVerified[] = "Un fragmento cifrado no superó la verificación.";

// Runs that may find a listed snapshot with a part missing before it counts as
// damaged: enough for a run that sends its parts again over a slow link, bounded so
// that a snapshot whose parts never come is not fetched at every run for ever.
constexpr std::int64_t kMaxIncompleteTries = 48;

// Bytes of stored parts read back again at each collection interval, whatever earlier
// runs found.
constexpr qint64 kReadAgainBytes = 64LL * 1024 * 1024;

struct SyncState {
    QString vaultId;
    QString ownerUserId;
    QString projectOrigin;
    std::set<QString> seen;
    // Descriptors this device uploaded and has not removed yet.
    std::set<QString> uploaded;
    // Listed snapshots whose stored bytes do not decode or authenticate: reported once,
    // then left out without being fetched again.
    std::set<QString> damaged;
    // Listed snapshots found with a part missing, and how many runs found it so: the
    // run that stored one may still be sending its parts again. Tried at later runs,
    // and only after kMaxIncompleteTries recorded as damaged.
    std::map<QString, std::int64_t> incomplete;
    std::optional<QString> coveredFingerprint;
    std::set<QString> verifiedParts;
    // This device's collection of the parts no snapshot names.
    VaultPartCollectionRecord collection;
};

// Hashes of a state file's list: null when the list is absent or null (when
// allowed), refused when any entry is not a 64-hex text.
std::set<QString> readHashes(const JsonValue& value) {
    if (!value.isArray()) fail(kDamagedState);
    std::set<QString> hashes;
    for (const JsonValue& entry : value.asArray()) {
        if (!entry.isString() || !VaultSnapshotV2::isHash(entry.asString())) fail(kDamagedState);
        hashes.insert(entry.asString());
    }
    return hashes;
}

// The collection's record; absent in files written before parts were collected. What
// no writer makes is forgotten: at worst the parts are noted again and removed a day
// later.
VaultPartCollectionRecord readCollection(const JsonObject& object) {
    VaultPartCollectionRecord record;
    if (const JsonValue* at = object.find(u"collectedAt"); at && at->isInteger()) record.collectedAt = at->asInteger();
    const JsonValue* unnamed = object.find(u"unnamedParts");
    if (!unnamed || !unnamed->isObject() || unnamed->asObject().size() > VaultPartCollection::kMaxRemembered) {
        return record;
    }
    for (const auto& [hash, since] : unnamed->asObject()) {
        if (!VaultSnapshotV2::isHash(hash) || !since.isInteger()) {
            record.unnamedSince.clear();
            return record;
        }
        record.unnamedSince.emplace(hash, since.asInteger());
    }
    return record;
}

SyncState readState(const Run& run, FileSystem& fileSystem) {
    const QString path = SupabaseVaultSyncService::stateFilePath(run.stateDirectory, run.ownerUserId, run.vaultId);
    SyncState state{run.vaultId, run.ownerUserId, run.store.projectOrigin(), {}, {}, {}, {}, std::nullopt, {}, {}};
    const std::optional<FileStatus> status = fileSystem.status(path);
    if (!status) return state;
    if (status->size > SupabaseVaultSyncService::kMaxStateFileSize) fail(kDamagedState);
    JsonValue root;
    try {
        const QByteArray bytes = fileSystem.readFile(path);
        if (bytes.size() > SupabaseVaultSyncService::kMaxStateFileSize) fail(kDamagedState);
        root = parseJson(bytes);
    } catch (const AppError&) {
        fail(kDamagedState);
    }
    if (!root.isObject()) fail(kDamagedState);
    const JsonObject& object = root.asObject();
    const JsonValue* version = object.find(u"version");
    if (!version || !version->isInteger() || version->asInteger() != 1) fail(kDamagedState);
    const JsonValue* vaultId = object.find(u"vaultId");
    const JsonValue* ownerUserId = object.find(u"ownerUserId");
    const JsonValue* projectOrigin = object.find(u"projectOrigin");
    if (!vaultId || !vaultId->isString() || !ownerUserId || !ownerUserId->isString() || !projectOrigin ||
        !projectOrigin->isString()) {
        fail(kDamagedState);
    }
    const JsonValue* seen = object.find(u"seen");
    if (!seen) fail(kDamagedState);
    std::set<QString> seenHashes = readHashes(*seen);
    if (seen->asArray().size() > static_cast<std::size_t>(SupabaseVaultSyncService::kMaxSeen)) fail(kDamagedState);
    // Absent in files written before pruning existed.
    std::set<QString> uploadedHashes;
    if (const JsonValue* uploaded = object.find(u"uploaded"); uploaded && !uploaded->isNull()) {
        uploadedHashes = readHashes(*uploaded);
        if (uploaded->asArray().size() > static_cast<std::size_t>(SupabaseVaultSyncService::kMaxSeen)) {
            fail(kDamagedState);
        }
    }
    // Absent in files written before damaged snapshots were left out; a list no writer
    // makes is forgotten, which at worst reports those snapshots once more.
    std::set<QString> damagedHashes;
    if (const JsonValue* damaged = object.find(u"damaged"); damaged && damaged->isArray() &&
        damaged->asArray().size() <= static_cast<std::size_t>(SupabaseVaultSyncService::kMaxSeen)) {
        try {
            damagedHashes = readHashes(*damaged);
        } catch (const SupabaseVaultSyncException&) {
            damagedHashes.clear();
        }
    }
    // Absent in files written before incomplete snapshots were tried again; what no
    // writer makes is forgotten, which at worst tries those snapshots a while longer.
    std::map<QString, std::int64_t> incomplete;
    if (const JsonValue* tries = object.find(u"incomplete"); tries && tries->isObject() &&
        tries->asObject().size() <= static_cast<std::size_t>(SupabaseVaultSyncService::kMaxSeen)) {
        for (const auto& [hash, count] : tries->asObject()) {
            if (!VaultSnapshotV2::isHash(hash) || !count.isInteger() || count.asInteger() < 1) {
                incomplete.clear();
                break;
            }
            incomplete.emplace(hash, count.asInteger());
        }
    }
    const JsonValue* covered = object.find(u"coveredFingerprint");
    std::optional<QString> coveredFingerprint;
    if (covered && !covered->isNull()) {
        if (!covered->isString() || !VaultSnapshotV2::isHash(covered->asString())) fail(kDamagedState);
        coveredFingerprint = covered->asString();
    }
    std::set<QString> verifiedParts;
    const JsonValue* verified = object.find(u"verifiedParts");
    if (verified && !verified->isNull()) {
        verifiedParts = readHashes(*verified);
        // A list longer than any writer keeps is only a lost cache, not damage:
        // those parts are read back again.
        if (verified->asArray().size() > static_cast<std::size_t>(SupabaseVaultSyncService::kMaxVerifiedParts)) {
            verifiedParts.clear();
        }
    }
    if (vaultId->asString() != run.vaultId || ownerUserId->asString() != run.ownerUserId ||
        projectOrigin->asString() != run.store.projectOrigin()) {
        fail("Esta copia local pertenece a otra cuenta PDF QUORVEL.");
    }
    state.seen = std::move(seenHashes);
    state.uploaded = std::move(uploadedHashes);
    state.damaged = std::move(damagedHashes);
    state.incomplete = std::move(incomplete);
    state.collection = readCollection(object);
    state.coveredFingerprint = std::move(coveredFingerprint);
    state.verifiedParts = std::move(verifiedParts);
    return state;
}

void writeState(const Run& run, FileSystem& fileSystem, const SyncState& state) {
    JsonArray seen;
    for (const QString& hash : state.seen) seen.emplace_back(hash);
    JsonArray uploaded;
    for (const QString& hash : state.uploaded) uploaded.emplace_back(hash);
    JsonArray damaged;
    for (const QString& hash : state.damaged) damaged.emplace_back(hash);
    JsonArray verified;
    // Capped: the list is a cache of read-backs, and a longer one would not be read.
    for (const QString& hash : state.verifiedParts) {
        if (verified.size() >= static_cast<std::size_t>(SupabaseVaultSyncService::kMaxVerifiedParts)) break;
        verified.emplace_back(hash);
    }
    JsonObject object;
    object.append(QStringLiteral("version"), 1);
    object.append(QStringLiteral("vaultId"), state.vaultId);
    object.append(QStringLiteral("ownerUserId"), state.ownerUserId);
    object.append(QStringLiteral("projectOrigin"), state.projectOrigin);
    object.append(QStringLiteral("seen"), std::move(seen));
    object.append(QStringLiteral("uploaded"), std::move(uploaded));
    object.append(QStringLiteral("coveredFingerprint"),
                  state.coveredFingerprint ? JsonValue(*state.coveredFingerprint) : JsonValue(nullptr));
    object.append(QStringLiteral("verifiedParts"), std::move(verified));
    object.append(QStringLiteral("damaged"), std::move(damaged));
    JsonObject incomplete;
    for (const auto& [hash, tries] : state.incomplete) incomplete.append(hash, tries);
    object.append(QStringLiteral("incomplete"), std::move(incomplete));
    if (state.collection.collectedAt) object.append(QStringLiteral("collectedAt"), *state.collection.collectedAt);
    JsonObject unnamed;
    for (const auto& [hash, since] : state.collection.unnamedSince) unnamed.append(hash, since);
    JsonObject withUnnamed = object;
    withUnnamed.append(QStringLiteral("unnamedParts"), std::move(unnamed));
    QByteArray bytes = writeJson(JsonValue(std::move(withUnnamed)));
    // The parts noted as unnamed are only a cache of the collection: a file that would
    // pass the size a reader accepts goes without them.
    if (bytes.size() > SupabaseVaultSyncService::kMaxStateFileSize) bytes = writeJson(JsonValue(std::move(object)));
    const QString path = SupabaseVaultSyncService::stateFilePath(run.stateDirectory, run.ownerUserId, run.vaultId);
    const QString next = path + QStringLiteral(".next");
    fileSystem.writeFile(next, bytes);
    fileSystem.flushFile(next);
    fileSystem.rename(next, path);
}

// Parts fetched during one run, oldest evicted first.
struct PartCache {
    QHash<QString, QByteArray> parts;
    std::deque<QString> order;
    qint64 bytes = 0;

    void insert(const QString& hash, const QByteArray& part) {
        if (part.size() > SupabaseVaultSyncService::kMaxCachedPart || parts.contains(hash)) return;
        while (!order.empty() && bytes + part.size() > SupabaseVaultSyncService::kMaxCacheBytes) {
            bytes -= parts.take(order.front()).size();
            order.pop_front();
        }
        parts.insert(hash, part);
        order.push_back(hash);
        bytes += part.size();
    }
    void clear() {
        parts.clear();
        order.clear();
        bytes = 0;
    }
};

struct RunData {
    SyncState state;
    PartCache cache;
    // Manifest fingerprints of the snapshots pulled in this run.
    std::set<QString> pulledFingerprints;
    // The parts each descriptor decoded in this run names, by descriptor hash.
    std::map<QString, std::vector<QString>> descriptorParts;
    // The descriptors decoded in this run, by hash.
    std::map<QString, VaultSnapshotV2> descriptors;
    // Parts this run found gone from the storage.
    std::set<QString> missingParts;
    // Parts this run found stored with other bytes than their names say.
    std::set<QString> damagedParts;
    // Listed descriptors this run read back with other bytes than their names say.
    std::set<QString> damagedDescriptors;
};

std::vector<QString> partsOf(const VaultSnapshotV2& descriptor) {
    std::vector<QString> parts;
    for (const VaultSnapshotV2Object& object : descriptor.objects()) {
        for (const VaultSnapshotV2Part& part : object.parts) parts.push_back(part.hash);
    }
    return parts;
}

// A storage refusal for an object that is not there.
bool isMissing(std::exception_ptr failure) {
    try {
        std::rethrow_exception(failure);
    } catch (const BackendStorageError& error) {
        return error.statusCode() == QLatin1String("404");
    } catch (...) {
        return false;
    }
}

QCoro::Task<QByteArray> downloadCachedPart(RunPtr run, std::shared_ptr<RunData> data, VaultSnapshotV2Part part) {
    const auto found = data->cache.parts.constFind(part.hash);
    if (found != data->cache.parts.constEnd()) {
        if (found->size() != part.size) throw FormatError(QStringLiteral("Fragmento cifrado inconsistente."));
        const QByteArray cached = *found;
        co_return cached;
    }
    QByteArray bytes;
    std::exception_ptr failure;
    try {
        auto downloading = run->store.downloadPart(run->vaultId, part);
        bytes = co_await downloading;
    } catch (...) {
        failure = std::current_exception();
    }
    if (failure) {
        // Gone or stored wrong: no longer a part this device has read back, and one a
        // snapshot this device sends with it sends again.
        if (isMissing(failure)) data->missingParts.insert(part.hash);
        if (isLastingSnapshotDamage(failure)) data->damagedParts.insert(part.hash);
        if (isMissing(failure) || isLastingSnapshotDamage(failure)) data->state.verifiedParts.erase(part.hash);
        std::rethrow_exception(failure);
    }
    data->state.verifiedParts.insert(part.hash);
    data->cache.insert(part.hash, bytes);
    co_return bytes;
}

void requireRepository(const Run& run) {
    if (!run.repositoryAlive) throw StateError(QStringLiteral("La Bóveda está bloqueada."));
}

// Awaits a read-back through the store; bytes of another size or hash are reported
// as `message`, other failures pass unchanged.
QCoro::Task<void> readBack(QCoro::Task<QByteArray> reading, const char* message) {
    std::optional<SupabaseVaultSyncException> failure;
    try {
        co_await reading;
    } catch (const SupabaseVaultSyncException& error) {
        failure = error;
    }
    if (!failure) co_return;
    const QString text = failure->message();
    if (text == QString::fromUtf8(kCloudNotVerified) || text == QString::fromUtf8(kCloudTooLarge)) fail(message);
    throw *failure;
}

// Every object of a descriptor, one after the other. A document object whose parts
// are gone or damaged is left out, as if its sender had lost that file: it costs its
// own document only. Without its manifest the snapshot is refused.
QCoro::Task<VaultObjectMap> rebuildObjects(VaultSnapshotV2 descriptor, VaultSnapshotV2::FetchPart fetch) {
    VaultObjectMap objects;
    for (const VaultSnapshotV2Object& object : descriptor.objects()) {
        std::exception_ptr failure;
        try {
            auto rebuilding = descriptor.reconstructObject(object, fetch);
            QByteArray bytes = co_await rebuilding;
            objects.emplace_back(object.path, std::move(bytes));
        } catch (...) {
            failure = std::current_exception();
        }
        if (!failure) continue;
        if (object.path == vault::manifestObjectName() ||
            (!isMissing(failure) && !isLastingSnapshotDamage(failure))) {
            std::rethrow_exception(failure);
        }
    }
    co_return objects;
}

// Downloads a listed snapshot and merges it into the Vault, unless the Vault already
// holds all its manifest describes; the result is its manifest's fingerprint.
QCoro::Task<QString> takeIn(RunPtr run, std::shared_ptr<RunData> data, VaultCloudSnapshot snapshot) {
    const SupabaseVaultSnapshotStore& store = run->store;
    VaultRepository& repository = *run->repository;
    const VaultSnapshotV2::FetchPart fetch = [run, data](VaultSnapshotV2Part part) {
        return downloadCachedPart(run, data, std::move(part));
    };
    auto downloading = store.download(run->vaultId, snapshot);
    const QByteArray bytes = co_await downloading;
    if (bytes.size() != snapshot.size || VaultSnapshotV2::sha256Hex(bytes) != snapshot.hash) fail(kCloudNotVerified);
    if (snapshot.isV2) {
        const VaultSnapshotV2 descriptor = VaultSnapshotV2::decode(bytes);
        data->descriptorParts[snapshot.hash] = partsOf(descriptor);
        data->descriptors[snapshot.hash] = descriptor;
        const VaultSnapshotV2Object* manifestObject = descriptor.find(vault::manifestObjectName());
        auto rebuildingManifest = descriptor.reconstructObject(*manifestObject, fetch);
        const QByteArray manifest = co_await rebuildingManifest;
        requireRepository(*run);
        auto fingerprinting = repository.encryptedManifestFingerprint(manifest);
        const QString fingerprint = co_await fingerprinting;
        requireRepository(*run);
        auto containing = repository.containsEncryptedManifest(manifest);
        const bool contained = co_await containing;
        if (contained) co_return fingerprint;
        auto rebuilding = rebuildObjects(descriptor, fetch);
        VaultObjectMap objects = co_await rebuilding;
        requireRepository(*run);
        auto merging = repository.mergeEncryptedObjects(std::move(objects));
        co_await merging;
        co_return fingerprint;
    }
    const VaultSnapshotBundle bundle = VaultSnapshotBundle::decode(bytes);
    // Refuses names the Vault store would not write, and a bundle without its manifest,
    // before anything reaches the merge.
    const VaultObjectMap& objects = bundle.vaultObjects();
    QByteArray manifest;
    for (const auto& [path, object] : objects) {
        if (path == vault::manifestObjectName()) manifest = object;
    }
    requireRepository(*run);
    auto fingerprinting = repository.encryptedManifestFingerprint(manifest);
    const QString fingerprint = co_await fingerprinting;
    requireRepository(*run);
    auto merging = repository.mergeEncryptedObjects(objects);
    co_await merging;
    co_return fingerprint;
}

// A failure that says something of the stored bytes or of this device's file, not of
// the connection, the account or the Vault's lock.
bool isDamageOrConflict(std::exception_ptr failure) {
    if (isMissing(failure) || isLastingSnapshotDamage(failure)) return true;
    try {
        std::rethrow_exception(failure);
    } catch (const VaultConflictException&) {
        return true;
    } catch (...) {
        return false;
    }
}

// The live documents a capture left out: their sealed files are lost or damaged here.
std::set<QString> withheldDocuments(VaultRepository& repository, const VaultEncryptedSyncCapture& capture) {
    std::set<QString> captured;
    for (const auto& [name, bytes] : capture.objects) captured.insert(name);
    std::set<QString> ids;
    for (const VaultDocument& document : repository.documents()) {
        if (!captured.count(vault::documentObjectName(document.id))) ids.insert(document.id);
    }
    return ids;
}

// The sealed files of live documents this device cannot read, taken from the newest
// listed snapshot this device has taken in that holds each, and put back in place
// through a merge of that snapshot's manifest with them. Returns every object found,
// so that one that could not be put back is carried over into the next snapshot
// rather than lost with the snapshots it supersedes.
QCoro::Task<VaultObjectMap> restoreWithheld(RunPtr run, std::shared_ptr<RunData> data,
                                            std::vector<VaultCloudSnapshot> listed, std::set<QString> wanted) {
    const SupabaseVaultSnapshotStore& store = run->store;
    VaultRepository& repository = *run->repository;
    const VaultSnapshotV2::FetchPart fetch = [run, data](VaultSnapshotV2Part part) {
        return downloadCachedPart(run, data, std::move(part));
    };
    VaultObjectMap found;
    for (const VaultCloudSnapshot& snapshot : listed) {
        if (wanted.empty()) break;
        if (!snapshot.isV2 || !data->state.seen.count(snapshot.hash)) continue;
        auto known = data->descriptors.find(snapshot.hash);
        if (known == data->descriptors.end()) {
            std::exception_ptr failure;
            try {
                auto downloading = store.download(run->vaultId, snapshot);
                const QByteArray bytes = co_await downloading;
                known = data->descriptors.emplace(snapshot.hash, VaultSnapshotV2::decode(bytes)).first;
            } catch (...) {
                failure = std::current_exception();
            }
            if (failure) {
                if (!isDamageOrConflict(failure)) std::rethrow_exception(failure);
                continue;
            }
        }
        const VaultSnapshotV2 descriptor = known->second;
        VaultObjectMap objects;
        std::exception_ptr failure;
        try {
            for (const QString& id : wanted) {
                const VaultSnapshotV2Object* object = descriptor.find(vault::documentObjectName(id));
                if (!object) continue;
                std::exception_ptr lost;
                try {
                    auto rebuilding = descriptor.reconstructObject(*object, fetch);
                    QByteArray bytes = co_await rebuilding;
                    objects.emplace_back(object->path, std::move(bytes));
                } catch (...) {
                    lost = std::current_exception();
                }
                if (lost && !isDamageOrConflict(lost)) std::rethrow_exception(lost);
            }
            if (objects.empty()) continue;
            for (const auto& [name, bytes] : objects) {
                wanted.erase(name.mid(10, 32));
                found.emplace_back(name, bytes);
            }
            auto rebuildingManifest =
                descriptor.reconstructObject(*descriptor.find(vault::manifestObjectName()), fetch);
            const QByteArray manifest = co_await rebuildingManifest;
            objects.insert(objects.begin(), std::pair<QString, QByteArray>(vault::manifestObjectName(), manifest));
            requireRepository(*run);
            // This device has taken that snapshot in: its records change nothing here,
            // and the files it lacks are written from the objects.
            auto merging = repository.mergeEncryptedObjects(std::move(objects));
            co_await merging;
        } catch (...) {
            failure = std::current_exception();
        }
        if (failure && !isDamageOrConflict(failure)) std::rethrow_exception(failure);
    }
    co_return found;
}

// Awaits a read-back of a stored part: false when the stored bytes are not the ones
// its name says; other failures pass unchanged.
QCoro::Task<bool> readsBackRight(QCoro::Task<QByteArray> reading) {
    std::optional<SupabaseVaultSyncException> failure;
    try {
        co_await reading;
    } catch (const SupabaseVaultSyncException& error) {
        failure = error;
    }
    if (!failure) co_return true;
    const QString text = failure->message();
    if (text == QString::fromUtf8(kCloudNotVerified) || text == QString::fromUtf8(kCloudTooLarge)) co_return false;
    throw *failure;
}

// The descriptor of the newest listed snapshot: none when no snapshot is listed or
// its descriptor cannot be read; one stored damaged is noted in `damagedDescriptors`.
QCoro::Task<std::optional<VaultSnapshotV2>> newestDescriptor(RunPtr run, std::shared_ptr<RunData> data,
                                                             std::vector<VaultCloudSnapshot> listed) {
    const auto found =
        std::find_if(listed.begin(), listed.end(), [](const VaultCloudSnapshot& snapshot) { return snapshot.isV2; });
    if (found == listed.end()) co_return std::nullopt;
    const VaultCloudSnapshot snapshot = *found;
    auto known = data->descriptors.find(snapshot.hash);
    if (known == data->descriptors.end()) {
        std::exception_ptr failure;
        try {
            auto downloading = run->store.download(run->vaultId, snapshot);
            const QByteArray bytes = co_await downloading;
            if (bytes.size() != snapshot.size || VaultSnapshotV2::sha256Hex(bytes) != snapshot.hash) {
                fail(kCloudNotVerified);
            }
            known = data->descriptors.emplace(snapshot.hash, VaultSnapshotV2::decode(bytes)).first;
        } catch (...) {
            failure = std::current_exception();
        }
        if (failure) {
            if (!isDamageOrConflict(failure)) std::rethrow_exception(failure);
            if (isLastingSnapshotDamage(failure)) data->damagedDescriptors.insert(snapshot.hash);
            co_return std::nullopt;
        }
    }
    co_return known->second;
}

// Replaces a stored part that reads back with other bytes than its name says by
// `bytes`, which opened here. A part's name is the digest of its bytes, so every
// snapshot that names it names exactly these: the stored copy was of use to none, and
// bytes of another digest never take the name.
QCoro::Task<void> replaceDamagedPart(RunPtr run, std::shared_ptr<RunData> data, QString hash, QByteArray bytes) {
    const SupabaseVaultSnapshotStore& store = run->store;
    data->state.verifiedParts.erase(hash);
    if (VaultSnapshotV2::sha256Hex(bytes) != hash) fail(kPartNotVerified);
    auto removing = store.removePart(run->vaultId, hash);
    co_await removing;
    auto replacing = store.uploadPartIfMissing(run->vaultId, hash, bytes);
    co_await replacing;
    auto readingAgain =
        readBack(store.downloadPart(run->vaultId, VaultSnapshotV2Part{hash, bytes.size()}), kPartNotVerified);
    co_await readingAgain;
    data->damagedParts.erase(hash);
    data->state.verifiedParts.insert(hash);
}

// Reads this device's listed descriptor back again and, when the stored bytes are not
// the ones its name says, stores `descriptor`'s own bytes in their place: no device
// can read the damaged copy, so none loses anything by its removal. The state file
// forgets first that this device's state is in the storage, so that a run cut off
// between removal and upload leaves the next run to upload it again.
QCoro::Task<void> repairOwnDescriptor(RunPtr run, std::shared_ptr<RunData> data, VaultCloudSnapshot listed,
                                      VaultSnapshotV2 descriptor) {
    const SupabaseVaultSnapshotStore& store = run->store;
    std::exception_ptr failure;
    try {
        auto reading = store.download(run->vaultId, listed);
        co_await reading;
    } catch (...) {
        failure = std::current_exception();
    }
    // Gone since the listing: superseded by another device's snapshot.
    if (!failure || isMissing(failure)) co_return;
    if (!isLastingSnapshotDamage(failure)) std::rethrow_exception(failure);
    if (listed.hash != descriptor.hash()) fail(kCloudNotVerified);
    data->state.coveredFingerprint.reset();
    writeState(*run, *run->options.fileSystem, data->state);
    auto removing = store.removeV2(run->vaultId, listed.hash);
    co_await removing;
    auto uploading = store.uploadV2IfMissing(run->vaultId, listed.hash, descriptor.bytes());
    co_await uploading;
    listed.size = descriptor.bytes().size();
    auto readingBack =
        readBack(store.download(run->vaultId, listed), "La nueva versión cifrada no superó la verificación.");
    co_await readingBack;
}

// Stores one part of the snapshot this run uploads and reads it back; one found
// stored and read back in an earlier run is trusted unless `recheck`. One stored
// damaged is replaced.
QCoro::Task<void> storePart(RunPtr run, std::shared_ptr<RunData> data, QString hash, QByteArray bytes, bool recheck) {
    const SupabaseVaultSnapshotStore& store = run->store;
    SyncState& state = data->state;
    auto uploading = store.uploadPartIfMissing(run->vaultId, hash, bytes);
    const bool sent = co_await uploading;
    if (!sent && !recheck && state.verifiedParts.count(hash)) co_return;
    auto reading = readsBackRight(store.downloadPart(run->vaultId, VaultSnapshotV2Part{hash, bytes.size()}));
    const bool right = co_await reading;
    if (!right) {
        // Bytes just sent that read back wrong say the storage is at fault.
        if (sent) {
            state.verifiedParts.erase(hash);
            fail(kPartNotVerified);
        }
        auto replacing = replaceDamagedPart(run, data, hash, bytes);
        co_await replacing;
    }
    state.verifiedParts.insert(hash);
}

// Reads a stored part of a snapshot this device already holds back again, and
// replaces it when damaged. One not stored is sent again with the missing ones.
QCoro::Task<void> repairPart(RunPtr run, std::shared_ptr<RunData> data, QString hash, QByteArray bytes) {
    std::exception_ptr failure;
    bool right = true;
    try {
        auto reading = readsBackRight(run->store.downloadPart(run->vaultId, VaultSnapshotV2Part{hash, bytes.size()}));
        right = co_await reading;
    } catch (...) {
        failure = std::current_exception();
    }
    if (failure) {
        if (isMissing(failure)) co_return;
        std::rethrow_exception(failure);
    }
    if (right) {
        data->state.verifiedParts.insert(hash);
        co_return;
    }
    auto replacing = replaceDamagedPart(run, data, hash, bytes);
    co_await replacing;
}

// The parts of `descriptor` read back again at this run whatever earlier runs found,
// at most about `budget` bytes of them: a stored part damaged after it was read back
// would otherwise stay named, unread, for ever. The round starts at a drawn part, so
// that over the runs every part comes round.
std::set<QString> partsToReadAgain(const VaultSnapshotV2& descriptor, qint64 budget) {
    const auto& parts = descriptor.parts();
    std::set<QString> chosen;
    if (parts.empty()) return chosen;
    const std::size_t start = QRandomGenerator::global()->bounded(static_cast<quint32>(parts.size()));
    for (std::size_t i = 0; i < parts.size(); ++i) {
        const auto& [hash, bytes] = parts[(start + i) % parts.size()];
        if (!chosen.empty() && bytes.size() > budget) break;
        budget -= bytes.size();
        chosen.insert(hash);
    }
    return chosen;
}

// Every part `descriptor` names is stored: one gone (collected while this run slept,
// or an old one a collection on another device took as named by no snapshot) is sent
// again and read back. With `only`, the parts it holds are the ones looked at.
QCoro::Task<void> sendMissingParts(RunPtr run, std::shared_ptr<RunData> data, VaultSnapshotV2 descriptor,
                                   std::optional<std::set<QString>> only = std::nullopt) {
    const SupabaseVaultSnapshotStore& store = run->store;
    auto listingParts = store.listParts(run->vaultId);
    const std::optional<std::vector<VaultCloudPart>> storedParts = co_await listingParts;
    std::set<QString> present;
    if (storedParts) {
        for (const VaultCloudPart& part : *storedParts) present.insert(part.hash);
    }
    for (const auto& [hash, bytes] : descriptor.parts()) {
        if (present.count(hash) || (only && !only->count(hash))) continue;
        if (!storedParts) {
            auto testing = store.hasPart(run->vaultId, hash);
            if (co_await testing) continue;
        }
        auto uploading = store.uploadPartIfMissing(run->vaultId, hash, bytes);
        co_await uploading;
        auto readingAgain =
            readBack(store.downloadPart(run->vaultId, VaultSnapshotV2Part{hash, bytes.size()}), kPartNotVerified);
        co_await readingAgain;
        data->state.verifiedParts.insert(hash);
    }
}

QCoro::Task<SupabaseVaultSyncReport> runSteps(RunPtr run, std::shared_ptr<RunData> data) {
    const SupabaseVaultSnapshotStore& store = run->store;
    SyncState& state = data->state;
    VaultRepository& repository = *run->repository;
    SupabaseVaultSyncReport report;

    // Listing.
    auto verifying = store.verifyAccount();
    co_await verifying;
    bool otherVaults = false;
    if (run->options.checkOtherVaults) {
        auto checking = store.hasOtherVaultSnapshots(run->vaultId);
        otherVaults = co_await checking;
    }
    auto listing = store.list(run->vaultId);
    const std::vector<VaultCloudSnapshot> listed = co_await listing;
    const std::size_t maxSnapshots =
        static_cast<std::size_t>(std::clamp(run->options.maxSnapshots, 1, store.maxEntries()));
    if (listed.size() > maxSnapshots) {
        fail("Hay demasiadas versiones cifradas en la nube. Conservá la copia local.");
    }
    std::set<QString> listedHashes;
    bool anyDescriptor = false;
    for (const VaultCloudSnapshot& snapshot : listed) {
        if (!VaultSnapshotV2::isHash(snapshot.hash)) {
            throw FormatError(QStringLiteral("Invalid encrypted snapshot hash."));
        }
        const qint64 limit =
            snapshot.isV2 ? SupabaseVaultSnapshotStore::kMaxDescriptorSize : SupabaseVaultSnapshotStore::kMaxBundleSize;
        if (snapshot.size < 1 || snapshot.size > limit || !listedHashes.insert(snapshot.hash).second) {
            fail("La lista de versiones cifradas de la nube es inválida.");
        }
        anyDescriptor = anyDescriptor || snapshot.isV2;
    }
    if (otherVaults) {
        if (!run->options.originalVaultConfirmed || listed.empty()) {
            fail("La cuenta ya tiene una copia cifrada de otra Bóveda. Abrí primero la Bóveda original en ese "
                 "dispositivo.");
        }
        state.seen.erase(listed.front().hash);
    }
    requireRepository(*run);
    const bool mustPull = repository.needsRestore() ||
                          (repository.joinedFromPairing() && !run->options.allowFirstUploadFromPairedVault &&
                           state.seen.empty());
    if (mustPull && listed.empty()) fail("Todavía no hay una copia cifrada para recuperar esta Bóveda.");
    // Snapshots no longer listed were pruned; remembering them serves nothing and
    // would let the lists grow past what a state file may hold.
    std::erase_if(state.seen, [&](const QString& hash) { return !listedHashes.count(hash); });
    std::erase_if(state.uploaded, [&](const QString& hash) { return !listedHashes.count(hash); });

    // Pulling.
    FileSystem& fileSystem = *run->options.fileSystem;
    std::erase_if(state.damaged, [&](const QString& hash) { return !listedHashes.count(hash); });
    // A holder may store the same bytes again under the same name: once per collection
    // interval a snapshot found damaged is fetched and verified again.
    if (VaultPartCollection::due(state.collection, run->options.now().microsecondsSinceEpoch())) {
        state.damaged.clear();
    }
    std::erase_if(state.incomplete, [&](const auto& entry) { return !listedHashes.count(entry.first); });
    for (const VaultCloudSnapshot& snapshot : listed) {
        if (state.seen.count(snapshot.hash) || state.damaged.count(snapshot.hash)) continue;
        std::exception_ptr failure;
        try {
            auto taking = takeIn(run, data, snapshot);
            QString fingerprint = co_await taking;
            data->pulledFingerprints.insert(std::move(fingerprint));
        } catch (...) {
            failure = std::current_exception();
        }
        if (!failure) {
            state.seen.insert(snapshot.hash);
            state.incomplete.erase(snapshot.hash);
            writeState(*run, fileSystem, state);
            ++report.downloadedCount;
            continue;
        }
        if (isMissing(failure)) {
            // Removed since the listing (superseded, its own parts collected after
            // it): a newer snapshot holds what it held. Still stored with a part gone,
            // it can never be read.
            bool stillListed = false;
            if (snapshot.isV2) {
                auto checking = store.hasV2(run->vaultId, snapshot.hash);
                stillListed = co_await checking;
            }
            if (!stillListed) continue;
            // Its run may still be sending that part again: tried at later runs.
            if (std::int64_t& tries = state.incomplete[snapshot.hash]; ++tries < kMaxIncompleteTries) {
                writeState(*run, fileSystem, state);
                continue;
            }
            state.incomplete.erase(snapshot.hash);
        } else if (!isLastingSnapshotDamage(failure)) {
            std::rethrow_exception(failure);
        }
        state.damaged.insert(snapshot.hash);
        writeState(*run, fileSystem, state);
        ++report.damagedCount;
    }
    requireRepository(*run);
    if (repository.needsRestore()) fail("No se pudo recuperar la Bóveda desde la copia cifrada.");
    data->cache.clear();

    // Pushing.
    auto capturing = repository.captureEncryptedSyncState();
    VaultEncryptedSyncCapture capture = co_await capturing;
    requireRepository(*run);
    if (std::set<QString> withheld = withheldDocuments(repository, capture); !withheld.empty()) {
        auto restoring = restoreWithheld(run, data, listed, std::move(withheld));
        const VaultObjectMap found = co_await restoring;
        if (!found.empty()) {
            requireRepository(*run);
            auto recapturing = repository.captureEncryptedSyncState();
            capture = co_await recapturing;
            requireRepository(*run);
            // What still cannot be read here keeps the object the account holds.
            const std::set<QString> still = withheldDocuments(repository, capture);
            for (const auto& [name, bytes] : found) {
                if (still.count(name.mid(10, 32))) capture.objects.emplace_back(name, bytes);
            }
        }
        data->cache.clear();
    }
    VaultSnapshotV2 descriptor;
    try {
        descriptor = VaultSnapshotV2::create(capture.objects);
    } catch (const FormatError&) {
        fail("La Bóveda supera la capacidad de sincronización de esta versión. Los archivos locales siguen intactos.");
    }
    const QString descriptorHash = descriptor.hash();
    bool alreadyHeld =
        listedHashes.count(descriptorHash) ||
        (anyDescriptor && (data->pulledFingerprints.count(capture.fingerprint) || state.coveredFingerprint == capture.fingerprint));
    // Records alone do not tell what the account holds: a document whose file this
    // device holds intact and the newest snapshot lacks (its writer could not read
    // it, nor take it back from the account) is sent back, and its stored parts are
    // read back again, whatever an earlier run found; so is a part this run found gone.
    std::set<QString> recheck;
    // A stored part may be damaged after every device read it back: the parts this
    // run found damaged are read back again, and at each collection interval a
    // bounded share of the others. One that reads wrong is replaced from here.
    std::set<QString> readAgain;
    for (const auto& [hash, bytes] : descriptor.parts()) {
        if (data->damagedParts.count(hash)) readAgain.insert(hash);
    }
    const bool collectionDue = VaultPartCollection::due(state.collection, run->options.now().microsecondsSinceEpoch());
    if (collectionDue) readAgain.merge(partsToReadAgain(descriptor, kReadAgainBytes));
    std::optional<VaultSnapshotV2> newest;
    if (alreadyHeld && !listedHashes.count(descriptorHash)) {
        auto reading = newestDescriptor(run, data, listed);
        newest = co_await reading;
    }
    if (alreadyHeld) {
        if (!listedHashes.count(descriptorHash) && newest) {
            for (const VaultSnapshotV2Object& object : descriptor.objects()) {
                if (object.path == vault::manifestObjectName() || newest->find(object.path)) continue;
                for (const VaultSnapshotV2Part& part : object.parts) recheck.insert(part.hash);
            }
        }
        for (const auto& [hash, bytes] : descriptor.parts()) {
            if (data->missingParts.count(hash)) recheck.insert(hash);
        }
        if (!recheck.empty()) alreadyHeld = false;
        // The newest snapshot, the one this device relies on, reads wrong: no device
        // can take it in. This device's own, which holds the same, is stored before
        // that one is superseded.
        if (!data->damagedDescriptors.empty()) alreadyHeld = false;
    }
    if (!alreadyHeld) {
        if (listed.size() >= maxSnapshots && !listedHashes.count(descriptorHash)) {
            fail("Se alcanzó el límite de versiones cifradas. Conservá la copia local.");
        }
        for (const auto& [hash, bytes] : descriptor.parts()) {
            auto storing = storePart(run, data, hash, bytes, recheck.count(hash) > 0 || readAgain.count(hash) > 0);
            co_await storing;
        }
        // A part found stored may have gone since (a collection on another device, this
        // run asleep): every one is stored before the descriptor names them, so that no
        // device reads it with one missing...
        auto sending = sendMissingParts(run, data, descriptor);
        co_await sending;
        auto uploadingDescriptor = store.uploadV2IfMissing(run->vaultId, descriptorHash, descriptor.bytes());
        report.uploaded = co_await uploadingDescriptor;
        auto relisting = store.list(run->vaultId);
        const std::vector<VaultCloudSnapshot> after = co_await relisting;
        const VaultCloudSnapshot* stored = nullptr;
        int matches = 0;
        for (const VaultCloudSnapshot& snapshot : after) {
            if (snapshot.isV2 && snapshot.hash == descriptorHash) {
                ++matches;
                stored = &snapshot;
            }
        }
        if (matches != 1 || stored->size != descriptor.bytes().size()) {
            fail("La nueva versión cifrada no está disponible para recuperar.");
        }
        auto readingBack =
            readBack(store.download(run->vaultId, *stored), "La nueva versión cifrada no superó la verificación.");
        co_await readingBack;
        // ...and again once it does, before it supersedes anything: one may have gone
        // while the descriptor was stored (a device asleep for a day). Now that this
        // snapshot names them, no collection takes them any more; one that went
        // meanwhile is sent again.
        auto resending = sendMissingParts(run, data, descriptor);
        co_await resending;
    } else {
        // A stored descriptor may be damaged after every device read it back, like a
        // part: this device's own listed one is read back again at each collection
        // interval and replaced when it reads wrong.
        const auto own = std::find_if(listed.begin(), listed.end(), [&](const VaultCloudSnapshot& snapshot) {
            return snapshot.isV2 && snapshot.hash == descriptorHash;
        });
        if (collectionDue && own != listed.end() && !data->descriptors.count(descriptorHash)) {
            auto repairing = repairOwnDescriptor(run, data, *own, descriptor);
            co_await repairing;
        }
        for (const auto& [hash, bytes] : descriptor.parts()) {
            if (!readAgain.count(hash)) continue;
            auto repairing = repairPart(run, data, hash, bytes);
            co_await repairing;
        }
        // A part gone from the storage (a run cut off between removing a damaged part
        // and storing it again) leaves the listed snapshots naming a part the account
        // lacks, whichever device wrote them; no run that sends parts comes, and the
        // device that wrote them may be off for good. Every holder of that part's
        // bytes puts it back.
        std::set<QString> named;
        if (own != listed.end()) {
            for (const auto& [hash, bytes] : descriptor.parts()) named.insert(hash);
        }
        if (newest) {
            for (const QString& hash : partsOf(*newest)) named.insert(hash);
        }
        for (const auto& [hash, parts] : data->descriptorParts) {
            if (listedHashes.count(hash)) named.insert(parts.begin(), parts.end());
        }
        auto sending = sendMissingParts(run, data, descriptor, std::move(named));
        co_await sending;
    }
    data->descriptorParts[descriptorHash] = partsOf(descriptor);

    // Finishing.
    if (listedHashes.count(descriptorHash) || report.uploaded) state.seen.insert(descriptorHash);
    std::set<QString> kept;
    for (const auto& [hash, bytes] : descriptor.parts()) {
        if (state.verifiedParts.count(hash)) kept.insert(hash);
    }
    state.verifiedParts = std::move(kept);
    state.coveredFingerprint = capture.fingerprint;
    if (report.uploaded) state.uploaded.insert(descriptorHash);
    writeState(*run, fileSystem, state);
    if (report.uploaded) {
        // The new snapshot is verified and was captured after every listed snapshot
        // this device had taken in, whichever device wrote it: those are superseded,
        // and what only they named goes with the next collection. A failed removal is
        // tried again at the next upload.
        std::vector<QString> superseded;
        for (const VaultCloudSnapshot& snapshot : listed) {
            if (snapshot.isV2 && snapshot.hash != descriptorHash && state.seen.count(snapshot.hash)) {
                superseded.push_back(snapshot.hash);
            }
        }
        for (const QString& hash : superseded) {
            try {
                auto removing = store.removeV2(run->vaultId, hash);
                co_await removing;
            } catch (const BackendStorageError&) {
                continue;
            } catch (const ConnectionError&) {
                continue;
            } catch (const TimeoutError&) {
                continue;
            }
            state.uploaded.erase(hash);
            state.seen.erase(hash);
        }
        if (!superseded.empty()) writeState(*run, fileSystem, state);
        try {
            auto announcing = store.notifyVerifiedUpload(run->vaultId);
            co_await announcing;
        } catch (...) {
            // The snapshot is stored and verified; the other devices find it at their
            // next run.
        }
    }
    const std::int64_t now = run->options.now().microsecondsSinceEpoch();
    if (VaultPartCollection::due(state.collection, now)) {
        auto record = std::make_shared<VaultPartCollectionRecord>(state.collection);
        try {
            auto collecting = VaultPartCollection::collect(store, run->vaultId, data->descriptorParts, record, now,
                                                           run->options.collectionGraceMicroseconds);
            const VaultPartCollectionResult collected = co_await collecting;
            report.collectedParts = collected.removedParts;
            report.collectedBytes = collected.removedBytes;
        } catch (...) {
            // The synchronisation itself is done; the next due run collects.
        }
        state.collection = *record;
        writeState(*run, fileSystem, state);
    }
    requireRepository(*run);
    auto fingerprinting = repository.currentSyncStateFingerprint();
    const QString fingerprintNow = co_await fingerprinting;
    report.changedDuringSync = fingerprintNow != capture.fingerprint;
    co_return report;
}

QCoro::Task<SupabaseVaultSyncReport> syncFlow(RunPtr run) {
    VaultRepository& repository = *run->repository;
    if (!run->repositoryAlive || !repository.isUnlocked()) fail("Abrí la Bóveda para sincronizar.");
    if (repository.vaultId() != run->vaultId || run->ownerUserId != run->store.ownerUserId()) {
        fail("Esta Bóveda no está vinculada con la cuenta PDF QUORVEL actual.");
    }
    if (const std::optional<QString> paired = repository.pairedInstanceUrl()) {
        QString origin = *paired;
        if (origin.endsWith(QLatin1Char('/'))) origin.chop(1);
        const bool sameAccount =
            origin == run->store.projectOrigin() && repository.pairedUserId() == std::optional<QString>(run->ownerUserId);
        if (!sameAccount && !run->options.allowLegacyMigration) {
            fail("Confirmá la migración de esta Bóveda antes de sincronizar con PDF QUORVEL.");
        }
    }
    if (!isVaultId(run->vaultId)) throw FormatError(QStringLiteral("Invalid encrypted vault ID."));
    if (!isVaultOwnerId(run->ownerUserId)) throw FormatError(QStringLiteral("Invalid PDF QUORVEL account ID."));
    if (run->store.projectOrigin().isEmpty()) fail("La cuenta PDF QUORVEL no tiene un proyecto válido.");
    FileSystem& fileSystem = *run->options.fileSystem;
    fileSystem.createDirectories(run->stateDirectory);
    auto data = std::make_shared<RunData>();
    data->state = readState(*run, fileSystem);
    if (repository.needsRestore()) {
        data->state.seen.clear();
        data->state.damaged.clear();
        data->state.incomplete.clear();
        data->state.verifiedParts.clear();
        data->state.coveredFingerprint.reset();
    }

    std::exception_ptr failure;
    try {
        auto running = runSteps(run, data);
        const SupabaseVaultSyncReport report = co_await running;
        co_return report;
    } catch (const SupabaseVaultSyncException&) {
        failure = std::current_exception();
    } catch (const FormatError&) {
        fail("Una versión cifrada está dañada o no pertenece a esta Bóveda.");
    } catch (const VaultCorruptException&) {
        fail("Una versión cifrada está dañada o no pertenece a esta Bóveda.");
    } catch (const VaultConflictException&) {
        fail("La Bóveda cambió en dos dispositivos. No se reemplazó ningún documento.");
    } catch (const BackendStorageError&) {
        fail("No se pudo conectar con la Bóveda cifrada. Intentá de nuevo.");
    } catch (const ConnectionError&) {
        fail("No se pudo conectar con la Bóveda cifrada. Intentá de nuevo.");
    } catch (const TimeoutError&) {
        fail("La descarga de la Bóveda tardó demasiado. Intentá sincronizar de nuevo.");
    }
    std::rethrow_exception(failure);
}

}  // namespace

bool isLastingSnapshotDamage(std::exception_ptr failure) {
    try {
        std::rethrow_exception(failure);
    } catch (const FormatError&) {
        return true;
    } catch (const VaultDocumentUnavailableException&) {
        // A file of this device, not of the snapshot.
        return false;
    } catch (const VaultCorruptException&) {
        return true;
    } catch (const SupabaseVaultSyncException& error) {
        const QString& text = error.message();
        return text == QString::fromUtf8(kCloudNotVerified) || text == QString::fromUtf8(kCloudTooLarge) ||
               text == QStringLiteral("Fragmento cifrado inválido.");
    } catch (...) {
        return false;
    }
}

SupabaseVaultSyncService::SupabaseVaultSyncService(VaultRepository& repository, SupabaseVaultSnapshotStore snapshotStore,
                                                   QString stateDirectory, QString vaultId, QString ownerUserId,
                                                   SupabaseVaultSyncOptions options) {
    if (!options.fileSystem) options.fileSystem = localFileSystem();
    if (!options.now) options.now = [] { return DateTime::now(); };
    run_ = std::make_shared<const Run>(Run{&repository, repository.livenessToken(), std::move(snapshotStore),
                                           std::move(stateDirectory), std::move(vaultId), std::move(ownerUserId),
                                           std::move(options)});
}

QCoro::Task<SupabaseVaultSyncReport> SupabaseVaultSyncService::sync() { return syncFlow(run_); }

QCoro::Task<bool> SupabaseVaultSyncService::hasUnsentChanges(VaultRepository& repository, QString stateDirectory,
                                                              QString ownerUserId, QString vaultId,
                                                              std::shared_ptr<FileSystem> fileSystem) {
    if (!fileSystem) fileSystem = localFileSystem();
    if (!repository.isUnlocked() || repository.vaultId() != vaultId || repository.needsRestore()) co_return false;
    std::optional<QString> covered;
    try {
        const QString path = stateFilePath(stateDirectory, ownerUserId, vaultId);
        const std::optional<FileStatus> status = fileSystem->status(path);
        if (!status || status->size > kMaxStateFileSize) co_return false;
        const QByteArray bytes = fileSystem->readFile(path);
        if (bytes.size() > kMaxStateFileSize) co_return false;
        const JsonValue root = parseJson(bytes);
        if (!root.isObject()) co_return false;
        const JsonValue* fingerprint = root.asObject().find(u"coveredFingerprint");
        if (fingerprint && fingerprint->isString() && VaultSnapshotV2::isHash(fingerprint->asString())) {
            covered = fingerprint->asString();
        }
    } catch (const AppError&) {
        co_return false;
    }
    if (!covered) co_return false;
    auto fingerprinting = repository.currentSyncStateFingerprint();
    const QString present = co_await fingerprinting;
    co_return present != *covered;
}

QString SupabaseVaultSyncService::stateFilePath(const QString& stateDirectory, const QString& ownerUserId,
                                                const QString& vaultId) {
    return stateDirectory + QStringLiteral("/supabase-vault-state-") + ownerUserId + QLatin1Char('-') + vaultId +
           QStringLiteral(".json");
}

}  // namespace quorvel
