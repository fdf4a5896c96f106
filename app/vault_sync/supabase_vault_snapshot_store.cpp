/*
 * Stores, lists, fetches and removes encrypted Vault objects for one owner. The public methods
 * only forward to free coroutines, passing a shared constant Context, so a running operation never
 * depends on the store object itself. Key builders validate ids and hashes and turn them into
 * paths under the owner's id. The flows then go through three shared helpers: listAll for paged
 * listings, downloadVerified for bytes checked against a hash, and uploadImmutable for writes that
 * never replace. Control can leave a coroutine at each co_await, so the account check has to be
 * passed again before the weakly held client or account service is used.
 */
#include "app/vault_sync/supabase_vault_snapshot_store.h"

#include <QPointer>
#include <algorithm>

#include "app/account/quorvel_account_service.h"
#include "app/backend/backend_client.h"
#include "app/backend/backend_errors.h"
#include "app/backend/backend_storage.h"
#include "app/core/errors.h"
#include "app/data/content_hash.h"
#include "app/vault_sync/supabase_vault_realtime_signal.h"
#include "app/vault_sync/supabase_vault_sync_exception.h"
#include "app/vault_sync/vault_owner_check.h"

namespace quorvel {

// Constant once built and held by shared_ptr in each coroutine's frame. The QPointers become null
// when their objects are destroyed, so a flow dereferences them only after checkCurrentAccount,
// with no suspension in between.
struct SupabaseVaultSnapshotStore::Context {
    QPointer<BackendClient> client;
    QPointer<QuorvelAccountService> accounts;
    QString ownerUserId;
    QString projectOrigin;
    // The constructor keeps this within 1..kMaxEntries, so the casts to size_t and the maxEntries
    // + 1 request limit stay in range.
    int maxEntries = SupabaseVaultSnapshotStore::kMaxEntries;
};

namespace {

using Context = SupabaseVaultSnapshotStore::Context;
using ContextPtr = std::shared_ptr<const Context>;

// The texts hold accented letters, so they are decoded as UTF-8.
[[noreturn]] void fail(const char* message) { throw SupabaseVaultSyncException(QString::fromUtf8(message)); }

const char kSignIn[] = "Iniciá sesión con la cuenta PDF QUORVEL vinculada a esta Bóveda.";
const char kTooManyVersions[] = "Hay demasiadas versiones cifradas en la nube. Conservá la copia local.";
// The sync service has its own copies of this text and of kNotVerified and compares messages with
// them to recognise lasting damage. If the wording changed only here, a damaged snapshot would end
// the run instead of being set aside.
const char kTooLarge[] = "Una versión cifrada de la nube supera el tamaño permitido.";
const char kNotVerified[] = "Una versión cifrada de la nube no superó la verificación.";

// Reads both weak pointers afresh at each call. Its answer holds only until the next suspension,
// which is why the flows repeat it after waiting.
void checkCurrentAccount(const Context& context) {
    if (!isSignedInVaultOwner(context.accounts.data(), context.client.data(), context.ownerUserId)) fail(kSignIn);
}

// Runs before the id is joined into a path. A bad id raises FormatError rather than the sync
// exception.
void checkVaultId(const QString& vaultId) {
    if (!isVaultId(vaultId)) throw FormatError(QStringLiteral("Invalid encrypted vault ID."));
}

// Also guards names that come from a listing. The sync service counts a FormatError as lasting
// damage.
void checkHash(const QString& hash) {
    if (!VaultSnapshotV2::isHash(hash)) throw FormatError(QStringLiteral("Invalid encrypted snapshot hash."));
}

// Has no trailing slash because it doubles as a listing prefix; objectKey adds the separator.
QString directory(const Context& context, const QString& vaultId) {
    checkVaultId(vaultId);
    return context.ownerUserId + QLatin1Char('/') + vaultId + QStringLiteral("/snapshots");
}

// Descriptors have a folder of their own, so the folder an entry was listed from decides its
// expected extension and size limit.
QString v2Directory(const Context& context, const QString& vaultId) {
    checkVaultId(vaultId);
    return context.ownerUserId + QLatin1Char('/') + vaultId + QStringLiteral("/snapshots-v2");
}

QString objectKey(const Context& context, const QString& vaultId, const QString& hash) {
    checkVaultId(vaultId);
    checkHash(hash);
    return directory(context, vaultId) + QLatin1Char('/') + hash + QStringLiteral(".aead");
}

QString v2Key(const Context& context, const QString& vaultId, const QString& hash) {
    checkVaultId(vaultId);
    checkHash(hash);
    return v2Directory(context, vaultId) + QLatin1Char('/') + hash + QStringLiteral(".json");
}

// listPartsFlow spells out the same "/objects" folder and ".aead" ending by itself, so a change of
// layout has to be made in both places.
QString partKey(const Context& context, const QString& vaultId, const QString& hash) {
    checkVaultId(vaultId);
    checkHash(hash);
    return context.ownerUserId + QLatin1Char('/') + vaultId + QStringLiteral("/objects/") + hash +
           QStringLiteral(".aead");
}

// The bucket of a client that the guard has just found alive.
BackendBucket bucket(const Context& context) { return context.client->storage(SupabaseVaultSnapshotStore::kBucket); }

// A listed size: an integer, or decimal digits as text.
std::optional<qint64> listedSize(const std::optional<JsonObject>& metadata) {
    // None means the size is unknown: listedSnapshot refuses such an entry, while listPartsFlow
    // records it as 0.
    if (!metadata) return std::nullopt;
    const JsonValue* size = metadata->find(u"size");
    if (!size) return std::nullopt;
    if (size->isInteger()) return size->asInteger();
    if (!size->isString()) return std::nullopt;
    const QString& text = size->asString();
    // Eighteen digits give at most 999999999999999999, below the qint64 maximum of about 9.2e18,
    // so the loop below cannot overflow.
    if (text.isEmpty() || text.size() > 18) return std::nullopt;
    qint64 value = 0;
    for (QChar c : text) {
        // Only ASCII digits pass; a sign, a space or a decimal point makes the whole size unknown.
        if (c < u'0' || c > u'9') return std::nullopt;
        // "4096" builds up as 4, 40, 409, 4096.
        value = value * 10 + (c.unicode() - u'0');
    }
    return value;
}

// An absent or unreadable time gives none instead of an error, so one odd timestamp does not block
// a listing.
std::optional<DateTime> listedTime(const std::optional<QString>& text) {
    if (!text) return std::nullopt;
    try {
        return DateTime::parse(*text);
    } catch (const FormatError&) {
        return std::nullopt;
    }
}

// Parameters are taken by value because the coroutine frame outlives the caller's temporaries
// across each wait.
QCoro::Task<std::vector<StorageEntry>> listAll(ContextPtr context, QString prefix) {
    std::vector<StorageEntry> entries;
    while (true) {
        checkCurrentAccount(*context);
        StorageListOptions options;
        options.limit = SupabaseVaultSnapshotStore::kPageSize;
        // The entries gathered so far are the offset of the next page, so nothing may be filtered
        // out of the vector inside this loop.
        options.offset = static_cast<int>(entries.size());
        // Offsets mean the same thing from page to page only under a fixed order.
        options.sortColumn = QStringLiteral("name");
        options.ascending = true;
        auto listing = bucket(*context).list(prefix, options);
        std::vector<StorageEntry> page = co_await listing;
        checkCurrentAccount(*context);
        const std::size_t received = page.size();
        for (StorageEntry& entry : page) entries.push_back(std::move(entry));
        // Checked per page, so an oversized folder is not read to its end: with a limit of 1024,
        // ten full pages pass and an eleventh, making 1100, is refused.
        if (entries.size() > static_cast<std::size_t>(context->maxEntries)) fail(kTooManyVersions);
        // A short page is the last one. 230 entries come as 100, 100 and 30; exactly 200 need a
        // third, empty page to end the loop.
        if (received < static_cast<std::size_t>(SupabaseVaultSnapshotStore::kPageSize)) break;
    }
    co_return entries;
}

// One unexpected entry refuses the whole listing, unlike listPartsFlow, which skips what it does
// not recognise.
VaultCloudSnapshot listedSnapshot(const StorageEntry& entry, bool isV2) {
    const QLatin1String extension = isV2 ? QLatin1String(".json") : QLatin1String(".aead");
    if (!entry.name.endsWith(extension)) fail("La carpeta cifrada contiene un objeto inesperado.");
    VaultCloudSnapshot snapshot;
    // Cutting the extension leaves the bare hash, which must pass the check before it is used in a
    // key again.
    snapshot.hash = entry.name.chopped(extension.size());
    checkHash(snapshot.hash);
    const qint64 limit = isV2 ? SupabaseVaultSnapshotStore::kMaxDescriptorSize : SupabaseVaultSnapshotStore::kMaxBundleSize;
    const std::optional<qint64> size = listedSize(entry.metadata);
    // An unknown or zero size is refused with the same message as an excessive one, since
    // downloadVerified needs the exact size beforehand.
    if (!size || *size < 1 || *size > limit) {
        fail(isV2 ? "Un descriptor cifrado de la nube supera el tamaño permitido." : kTooLarge);
    }
    snapshot.size = *size;
    snapshot.isV2 = isV2;
    snapshot.createdAt = listedTime(entry.createdAt);
    return snapshot;
}

// The one way bytes leave the storage here: bundles, descriptors, parts and the comparison after a
// refused upload all pass through it. Callers get either bytes that match both size and hash, or
// an exception.
QCoro::Task<QByteArray> downloadVerified(ContextPtr context, QString key, QString hash, qint64 expectedSize,
                                         qint64 maxSize) {
    checkCurrentAccount(*context);
    StorageDownloadOptions options;
    options.idleTimeoutMs = SupabaseVaultSnapshotStore::kDownloadIdleTimeoutMs;
    auto opening = bucket(*context).openDownload(key, options);
    std::unique_ptr<StorageDownload> stream = co_await opening;
    QByteArray bytes;
    std::exception_ptr failure;
    try {
        while (true) {
            auto reading = stream->next();
            std::optional<QByteArray> chunk = co_await reading;
            checkCurrentAccount(*context);
            // An empty optional marks the end of the stream; whether it ended too early is found
            // by the size check after the loop.
            if (!chunk) break;
            const qint64 total = bytes.size() + chunk->size();
            // Tested before the append, so the buffer never grows past the expected size: with 100
            // expected and 60 held, a chunk of 50 makes 110 and is refused while only 60 are kept.
            if (total > expectedSize || total > maxSize) fail(kTooLarge);
            bytes.append(*chunk);
        }
    } catch (...) {
        failure = std::current_exception();
    }
    // The stream is cancelled first, then the same exception goes on with its type intact; the
    // sync service tells a 404 from damage by that type.
    if (failure) {
        stream->cancel();
        std::rethrow_exception(failure);
    }
    checkCurrentAccount(*context);
    // The size comparison comes first, so a truncated download is refused without computing its
    // digest.
    if (bytes.size() != expectedSize || VaultSnapshotV2::sha256Hex(bytes) != hash) fail(kNotVerified);
    co_return bytes;
}

// True means this call stored the object; false means the upload was refused but identical bytes
// were found under the key.
QCoro::Task<bool> uploadImmutable(ContextPtr context, QString key, QString hash, QByteArray bytes) {
    checkCurrentAccount(*context);
    StorageUploadOptions options;
    options.contentType = QStringLiteral("application/octet-stream");
    options.cacheControl = QStringLiteral("0");
    // Without this an upload could replace an object that snapshots already name; with it an
    // occupied key ends in the refusal handled below.
    options.upsert = false;
    // C++ does not allow co_await inside a catch handler, so the handler only records the refusal
    // and the comparison runs after it. Other exception types go straight to the caller.
    bool refused = false;
    try {
        auto uploading = bucket(*context).upload(key, bytes, options);
        co_await uploading;
    } catch (const BackendStorageError&) {
        refused = true;
    }
    if (!refused) {
        checkCurrentAccount(*context);
        co_return true;
    }
    // The key exists (or the storage refused otherwise): what is there must be
    // exactly these bytes.
    auto comparing = downloadVerified(context, key, hash, bytes.size(), bytes.size());
    // If the comparison throws, its exception reaches the caller in place of the original refusal,
    // which was dropped at the catch.
    co_await comparing;
    co_return false;
}

QCoro::Task<void> verifyAccountFlow(ContextPtr context) {
    checkCurrentAccount(*context);
    auto verifying = context->accounts->verifiedAccessToken();
    // The token is discarded; what counts is that obtaining it did not throw.
    co_await verifying;
    checkCurrentAccount(*context);
}

// The sync service depends on the order of the result: it takes the first descriptor in the list
// as the newest.
QCoro::Task<std::vector<VaultCloudSnapshot>> listFlow(ContextPtr context, QString vaultId) {
    // Both folder names are built before the first request, so a malformed vault id fails without
    // touching the storage.
    const QString legacyFolder = directory(*context, vaultId);
    const QString v2Folder = v2Directory(*context, vaultId);
    checkCurrentAccount(*context);
    auto listingLegacy = listAll(context, legacyFolder);
    const std::vector<StorageEntry> legacy = co_await listingLegacy;
    auto listingV2 = listAll(context, v2Folder);
    const std::vector<StorageEntry> v2 = co_await listingV2;
    checkCurrentAccount(*context);
    // listAll limits each folder alone. With a limit of 1024, two folders of 600 both pass there,
    // and only this sum of 1200 is refused.
    if (legacy.size() + v2.size() > static_cast<std::size_t>(context->maxEntries)) {
        fail(kTooManyVersions);
    }
    std::vector<VaultCloudSnapshot> snapshots;
    snapshots.reserve(legacy.size() + v2.size());
    for (const StorageEntry& entry : legacy) snapshots.push_back(listedSnapshot(entry, false));
    for (const StorageEntry& entry : v2) snapshots.push_back(listedSnapshot(entry, true));
    std::sort(snapshots.begin(), snapshots.end(), [](const VaultCloudSnapshot& a, const VaultCloudSnapshot& b) {
        if (a.isV2 != b.isV2) return a.isV2;
        if (a.createdAt && b.createdAt && *a.createdAt != *b.createdAt) return *a.createdAt > *b.createdAt;
        return a.hash < b.hash;
    });
    co_return snapshots;
}

// Lists the owner's top folder, where each entry is expected to be named by a vault id.
QCoro::Task<bool> hasOtherVaultsFlow(ContextPtr context, QString vaultId) {
    checkVaultId(vaultId);
    checkCurrentAccount(*context);
    StorageListOptions options;
    // Asking for one more than allowed shows an overflow in a single request: with a limit of
    // 1024, a 1025th entry means the listing cannot be trusted as complete.
    options.limit = context->maxEntries + 1;
    options.offset = 0;
    options.sortColumn = QStringLiteral("name");
    options.ascending = true;
    auto listing = bucket(*context).list(context->ownerUserId, options);
    const std::vector<StorageEntry> entries = co_await listing;
    checkCurrentAccount(*context);
    const char* unverifiable = "No se pudo verificar qué Bóvedas cifradas hay en la cuenta.";
    if (entries.size() > static_cast<std::size_t>(context->maxEntries)) fail(unverifiable);
    bool other = false;
    for (const StorageEntry& entry : entries) {
        // A foreign name is refused rather than ignored, because a plain "no other Vault" could
        // then be wrong.
        if (!isVaultId(entry.name)) fail(unverifiable);
        // The loop goes on after a match, so an unrecognised name further down still refuses the
        // answer.
        if (entry.name != vaultId) other = true;
    }
    co_return other;
}

QCoro::Task<QByteArray> downloadFlow(ContextPtr context, QString vaultId, VaultCloudSnapshot snapshot) {
    const QString key = snapshot.isV2 ? v2Key(*context, vaultId, snapshot.hash) : objectKey(*context, vaultId, snapshot.hash);
    const qint64 limit =
        snapshot.isV2 ? SupabaseVaultSnapshotStore::kMaxDescriptorSize : SupabaseVaultSnapshotStore::kMaxBundleSize;
    // The snapshot is the caller's value and need not come from a listing, so its size is checked
    // again before any request.
    if (snapshot.size < 1 || snapshot.size > limit) fail(kTooLarge);
    auto downloading = downloadVerified(context, key, snapshot.hash, snapshot.size, limit);
    QByteArray bytes = co_await downloading;
    co_return bytes;
}

QCoro::Task<QByteArray> downloadPartFlow(ContextPtr context, QString vaultId, VaultSnapshotV2Part part) {
    const QString key = partKey(*context, vaultId, part.hash);
    // The sync service matches this exact text too, so a part with an impossible size counts as
    // lasting damage.
    if (part.size < 1 || part.size > SupabaseVaultSnapshotStore::kMaxPartSize) fail("Fragmento cifrado inválido.");
    auto downloading = downloadVerified(context, key, part.hash, part.size, SupabaseVaultSnapshotStore::kMaxPartSize);
    QByteArray bytes = co_await downloading;
    co_return bytes;
}

QCoro::Task<bool> uploadPartFlow(ContextPtr context, QString vaultId, QString hash, QByteArray bytes) {
    const QString key = partKey(*context, vaultId, hash);
    // The digest is recomputed here so that bytes are never sent under a name that is not theirs.
    if (bytes.isEmpty() || bytes.size() > SupabaseVaultSnapshotStore::kMaxPartSize ||
        VaultSnapshotV2::sha256Hex(bytes) != hash) {
        fail("Fragmento cifrado inválido.");
    }
    checkCurrentAccount(*context);
    // Asking first spares sending up to 40 MiB for a part that is already there.
    auto testing = bucket(*context).exists(key);
    const bool present = co_await testing;
    checkCurrentAccount(*context);
    // Presence is judged by name alone and the stored bytes are not read; a caller that needs
    // certainty downloads the part afterwards.
    if (present) co_return false;
    // Another device may store the part after the test above. The upload is then refused, the
    // stored bytes are compared, and the result is false.
    auto uploading = uploadImmutable(context, key, hash, bytes);
    const bool uploaded = co_await uploading;
    co_return uploaded;
}

// Unlike a part, a descriptor is uploaded without asking first, so a copy already stored is always
// compared byte for byte. Decoding serves only as a check: its result is dropped, and a throw
// stops the upload.
QCoro::Task<bool> uploadV2Flow(ContextPtr context, QString vaultId, QString hash, QByteArray bytes) {
    const QString key = v2Key(*context, vaultId, hash);
    if (bytes.isEmpty() || bytes.size() > SupabaseVaultSnapshotStore::kMaxDescriptorSize ||
        VaultSnapshotV2::sha256Hex(bytes) != hash) {
        fail("Descriptor cifrado inválido.");
    }
    (void)VaultSnapshotV2::decode(bytes);
    auto uploading = uploadImmutable(context, key, hash, bytes);
    const bool uploaded = co_await uploading;
    co_return uploaded;
}

// Keeps its own paging loop instead of using listAll, because it has a far higher limit, skips
// unknown entries and reports an overflow as none rather than as a failure.
QCoro::Task<std::optional<std::vector<VaultCloudPart>>> listPartsFlow(ContextPtr context, QString vaultId) {
    checkVaultId(vaultId);
    const QString prefix = context->ownerUserId + QLatin1Char('/') + vaultId + QStringLiteral("/objects");
    std::vector<VaultCloudPart> parts;
    int offset = 0;
    while (true) {
        checkCurrentAccount(*context);
        StorageListOptions options;
        options.limit = SupabaseVaultSnapshotStore::kPageSize;
        options.offset = offset;
        options.sortColumn = QStringLiteral("name");
        options.ascending = true;
        auto listing = bucket(*context).list(prefix, options);
        const std::vector<StorageEntry> page = co_await listing;
        checkCurrentAccount(*context);
        // Counts skipped entries too: a page of 100 with 3 folders yields at most 97 parts but
        // must still advance the offset by 100, or the next page would overlap this one.
        offset += static_cast<int>(page.size());
        // The partial list is dropped, since parts beyond the cut would look missing. On none, the
        // sync service asks for each part singly.
        if (offset > SupabaseVaultSnapshotStore::kMaxListedParts) co_return std::nullopt;
        for (const StorageEntry& entry : page) {
            // Only what is plainly a part; anything else is never touched.
            if (entry.isFolder() || !entry.name.endsWith(QLatin1String(".aead"))) continue;
            // Five is the length of ".aead".
            const QString hash = entry.name.chopped(5);
            if (!VaultSnapshotV2::isHash(hash)) continue;
            // Without its creation time a part has no age to show.
            std::optional<DateTime> storedAt = listedTime(entry.createdAt);
            const std::optional<DateTime> updatedAt = listedTime(entry.updatedAt);
            // A part created at 10:00 and updated at 12:00 counts as stored at 12:00. An update
            // time without a creation time is not used.
            if (storedAt && updatedAt && *updatedAt > *storedAt) storedAt = updatedAt;
            // An unknown size becomes 0 so that the part still counts as present.
            parts.push_back(VaultCloudPart{hash, listedSize(entry.metadata).value_or(0), storedAt});
        }
        if (page.size() < static_cast<std::size_t>(SupabaseVaultSnapshotStore::kPageSize)) break;
    }
    co_return parts;
}

// Expects a key already built and validated by the caller. If the second check throws, the object
// may nevertheless have been removed.
QCoro::Task<bool> removeFlow(ContextPtr context, QString key) {
    checkCurrentAccount(*context);
    auto removing = bucket(*context).remove(key);
    const bool removed = co_await removing;
    checkCurrentAccount(*context);
    co_return removed;
}

// An answer that arrives after the account has changed is discarded by the second check.
QCoro::Task<bool> existsFlow(ContextPtr context, QString key) {
    checkCurrentAccount(*context);
    auto testing = bucket(*context).exists(key);
    const bool present = co_await testing;
    checkCurrentAccount(*context);
    co_return present;
}

QCoro::Task<std::optional<DateTime>> storageTimeFlow(ContextPtr context) {
    checkCurrentAccount(*context);
    JsonValue answer;
    try {
        auto calling = context->client->rpc(QStringLiteral("vault_storage_time"), JsonObject());
        answer = co_await calling;
    } catch (const BackendTableError& error) {
        // A backend without the procedure.
        if (error.code() == QStringLiteral("PGRST202") || error.code() == QStringLiteral("42883")) {
            co_return std::nullopt;
        }
        // Other refusals are passed on, so that none is not mistaken for a passing failure.
        throw;
    }
    checkCurrentAccount(*context);
    if (!answer.isString()) co_return std::nullopt;
    // Text that does not parse as a time also ends as none.
    co_return listedTime(answer.asString());
}

QCoro::Task<void> notifyFlow(ContextPtr context, QString vaultId) {
    checkVaultId(vaultId);
    checkCurrentAccount(*context);
    // Dereferences both weak pointers, which is valid only because nothing suspends between the
    // check and this line. The signal lives in the coroutine frame until publishing ends.
    auto signal = std::make_unique<SupabaseVaultRealtimeSignal>(*context->accounts, *context->client,
                                                                context->ownerUserId, vaultId);
    auto publishing = signal->publish();
    co_await publishing;
}

}  // namespace

SupabaseVaultSnapshotStore::SupabaseVaultSnapshotStore(BackendClient& client, QuorvelAccountService& accounts,
                                                       QString ownerUserId, QString projectOrigin, int maxEntries) {
    // The owner id becomes the first segment of each key, so it is validated before a Context
    // exists.
    if (!isVaultOwnerId(ownerUserId)) throw FormatError(QStringLiteral("Invalid PDF QUORVEL account ID."));
    // The limit is clamped, not refused: 0 becomes 1 and 5000 becomes 1024.
    context_ = std::make_shared<const Context>(
        Context{QPointer<BackendClient>(&client), QPointer<QuorvelAccountService>(&accounts), std::move(ownerUserId),
                std::move(projectOrigin), std::clamp(maxEntries, 1, kMaxEntries)});
}

// The reference points into the shared Context and is valid only while something still holds that
// Context.
const QString& SupabaseVaultSnapshotStore::ownerUserId() const { return context_->ownerUserId; }
const QString& SupabaseVaultSnapshotStore::projectOrigin() const { return context_->projectOrigin; }
int SupabaseVaultSnapshotStore::maxEntries() const {
    return context_->maxEntries;
}

// Here and below the coroutine receives a copy of the shared pointer and never `this`.
QCoro::Task<void> SupabaseVaultSnapshotStore::verifyAccount() const { return verifyAccountFlow(context_); }

QCoro::Task<std::vector<VaultCloudSnapshot>> SupabaseVaultSnapshotStore::list(QString vaultId) const {
    return listFlow(context_, std::move(vaultId));
}

QCoro::Task<bool> SupabaseVaultSnapshotStore::hasOtherVaultSnapshots(QString vaultId) const {
    return hasOtherVaultsFlow(context_, std::move(vaultId));
}

QCoro::Task<QByteArray> SupabaseVaultSnapshotStore::download(QString vaultId, VaultCloudSnapshot snapshot) const {
    return downloadFlow(context_, std::move(vaultId), std::move(snapshot));
}

QCoro::Task<QByteArray> SupabaseVaultSnapshotStore::downloadPart(QString vaultId, VaultSnapshotV2Part part) const {
    return downloadPartFlow(context_, std::move(vaultId), std::move(part));
}

QCoro::Task<bool> SupabaseVaultSnapshotStore::uploadPartIfMissing(QString vaultId, QString hash,
                                                                  QByteArray bytes) const {
    return uploadPartFlow(context_, std::move(vaultId), std::move(hash), std::move(bytes));
}

QCoro::Task<bool> SupabaseVaultSnapshotStore::uploadV2IfMissing(QString vaultId, QString hash, QByteArray bytes) const {
    return uploadV2Flow(context_, std::move(vaultId), std::move(hash), std::move(bytes));
}

// The key is built before the coroutine starts, so a malformed id or hash throws from the call
// itself and not when the task is awaited. The other methods that pass a ready key behave alike.
QCoro::Task<bool> SupabaseVaultSnapshotStore::hasV2(QString vaultId, QString hash) const {
    return existsFlow(context_, v2Key(*context_, vaultId, hash));
}

QCoro::Task<bool> SupabaseVaultSnapshotStore::removeV2(QString vaultId, QString hash) const {
    return removeFlow(context_, v2Key(*context_, vaultId, hash));
}

QCoro::Task<std::optional<std::vector<VaultCloudPart>>> SupabaseVaultSnapshotStore::listParts(QString vaultId) const {
    return listPartsFlow(context_, std::move(vaultId));
}

QCoro::Task<bool> SupabaseVaultSnapshotStore::hasPart(QString vaultId, QString hash) const {
    return existsFlow(context_, partKey(*context_, vaultId, hash));
}

// Since uploads never overwrite, removing a damaged part first is the only way to store correct
// bytes under its name.
QCoro::Task<bool> SupabaseVaultSnapshotStore::removePart(QString vaultId, QString hash) const {
    return removeFlow(context_, partKey(*context_, vaultId, hash));
}

QCoro::Task<std::optional<DateTime>> SupabaseVaultSnapshotStore::storageTime() const {
    return storageTimeFlow(context_);
}

QCoro::Task<void> SupabaseVaultSnapshotStore::notifyVerifiedUpload(QString vaultId) const {
    return notifyFlow(context_, std::move(vaultId));
}

// These expose the same builders the flows use, so a key obtained here is the one a transfer would
// address.
QString SupabaseVaultSnapshotStore::_directory(const QString& vaultId) const { return directory(*context_, vaultId); }
QString SupabaseVaultSnapshotStore::_v2Directory(const QString& vaultId) const { return v2Directory(*context_, vaultId); }
QString SupabaseVaultSnapshotStore::_objectKey(const QString& vaultId, const QString& hash) const {
    return objectKey(*context_, vaultId, hash);
}
QString SupabaseVaultSnapshotStore::_v2Key(const QString& vaultId, const QString& hash) const {
    return v2Key(*context_, vaultId, hash);
}
QString SupabaseVaultSnapshotStore::_partKey(const QString& vaultId, const QString& hash) const {
    return partKey(*context_, vaultId, hash);
}

}  // namespace quorvel
