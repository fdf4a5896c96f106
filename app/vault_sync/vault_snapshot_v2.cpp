/*
 * Turns a set of sealed objects into a JSON descriptor plus deduplicated parts, and turns a
 * descriptor plus fetched parts back into the objects. `create` sorts, cuts and hashes what it is
 * given and then writes the descriptor; `decode` checks stored descriptor bytes field by field and
 * leaves a snapshot without part bytes. Both reconstruct methods hand over to coroutines that own
 * copies of what they need, so the snapshot may go away while a fetch is pending. The limits on
 * counts and sizes are checked on both ways in, before the loops and buffers that depend on them.
 */
#include "app/vault_sync/vault_snapshot_v2.h"

#include <QSet>
#include <algorithm>
#include <cstring>

#include "app/core/errors.h"
#include "app/data/content_hash.h"

namespace quorvel {

namespace {

const QString kFormat = QStringLiteral("PAVS2");
// The array holds five bytes with its terminator; comparisons use the first four.
constexpr char kSealedMagic[] = "PAV1";

[[noreturn]] void refuse(const char* message) { throw FormatError(QString::fromUtf8(message)); }

// Upper-case digits are refused, so a hash or document name has a single spelling and plain string
// comparison is enough to match two of them.
bool isLowerHex(QStringView text, qsizetype length) {
    if (text.size() != length) return false;
    return std::all_of(text.begin(), text.end(), [](QChar c) {
        const char16_t u = c.unicode();
        return (u >= u'0' && u <= u'9') || (u >= u'a' && u <= u'f');
    });
}

bool startsSealed(QByteArrayView bytes) {
    return bytes.size() >= 4 && std::memcmp(bytes.data(), kSealedMagic, 4) == 0;
}

// An object with exactly the given keys, in any order.
bool hasExactlyKeys(const JsonObject& object, std::initializer_list<QStringView> keys) {
    // Equal counts plus the presence of each wanted key leave no room for an extra one. `decode`
    // relies on this when it dereferences the results of `find` without a null check.
    if (object.size() != keys.size()) return false;
    return std::all_of(keys.begin(), keys.end(), [&](QStringView key) { return object.contains(key); });
}

// The parameters are taken by value because a coroutine keeps its own copies across suspensions,
// while references could dangle once the caller returns. `known` is worked out by the caller
// beforehand; a false value surfaces as a FormatError through the task, not from the call that
// created it.
QCoro::Task<QByteArray> rebuildObject(VaultSnapshotV2Object object, bool known, VaultSnapshotV2::FetchPart fetchPart) {
    if (!known) refuse("Objeto cifrado desconocido.");
    // The buffer starts uninitialized, so it may be returned only once the parts have filled it
    // completely, which the final offset check ensures.
    QByteArray joined(object.size, Qt::Uninitialized);
    qint64 offset = 0;
    for (const VaultSnapshotV2Part& part : object.parts) {
        auto fetching = fetchPart(part);
        const QByteArray bytes = co_await fetching;
        // The cheap length comparison comes first and spares hashing a part of the wrong size.
        if (bytes.size() != part.size || VaultSnapshotV2::sha256Hex(bytes) != part.hash) {
            refuse("Fragmento cifrado dañado.");
        }
        // This must precede the memcpy: it keeps parts whose sizes add up to more than the object
        // from writing past the end of `joined`.
        if (offset + bytes.size() > object.size) refuse("Objeto cifrado dañado.");
        std::memcpy(joined.data() + offset, bytes.constData(), static_cast<size_t>(bytes.size()));
        offset += bytes.size();
    }
    // Matching parts alone do not show that the result is a sealed object, so the magic is checked
    // on the joined bytes too.
    if (offset != object.size || !startsSealed(joined)) refuse("Objeto cifrado dañado.");
    co_return joined;
}

// Passes `true` as `known` because the list is a copy of the snapshot's own objects. The next
// object is not started until the previous one is complete, and the first failure ends the whole
// task without a partial map.
QCoro::Task<VaultObjectMap> rebuildAll(std::vector<VaultSnapshotV2Object> objects,
                                       VaultSnapshotV2::FetchPart fetchPart) {
    VaultObjectMap rebuilt;
    rebuilt.reserve(objects.size());
    for (const VaultSnapshotV2Object& object : objects) {
        auto rebuilding = rebuildObject(object, true, fetchPart);
        QByteArray bytes = co_await rebuilding;
        rebuilt.emplace_back(object.path, std::move(bytes));
    }
    co_return rebuilt;
}

}  // namespace

// These keys must stay in step with the ones `decode` demands, which refuses a missing or
// additional key. Changing them also changes the descriptor's bytes and therefore its hash.
JsonObject VaultSnapshotV2Part::toJson() const {
    JsonObject json;
    json.append(QStringLiteral("hash"), hash);
    json.append(QStringLiteral("size"), size);
    return json;
}

JsonObject VaultSnapshotV2Object::toJson() const {
    JsonArray partEntries;
    partEntries.reserve(parts.size());
    for (const VaultSnapshotV2Part& part : parts) partEntries.emplace_back(part.toJson());
    JsonObject json;
    json.append(QStringLiteral("path"), path);
    json.append(QStringLiteral("size"), size);
    json.append(QStringLiteral("parts"), std::move(partEntries));
    return json;
}

bool VaultSnapshotV2::isObjectName(QStringView name) {
    if (name == vault::manifestObjectName()) return true;
    static constexpr QStringView prefix = u"documents/";
    static constexpr QStringView suffix = u".pdf.aead";
    // The exact length, 10 + 32 + 9 = 51 characters, is settled first, so the prefix and suffix
    // cannot overlap and the middle is exactly the 32 digits. As those must be hex, a name cannot
    // carry further slashes or dots there.
    if (name.size() != prefix.size() + 32 + suffix.size()) return false;
    if (!name.startsWith(prefix) || !name.endsWith(suffix)) return false;
    return isLowerHex(name.mid(prefix.size(), 32), 32);
}

bool VaultSnapshotV2::isHash(QStringView text) { return isLowerHex(text, 64); }

QString VaultSnapshotV2::sha256Hex(QByteArrayView bytes) {
    ContentHasher hasher;
    hasher.add(bytes);
    return hasher.finishHex();
}

// A linear search. The pointer refers into `objects_` and must not outlive the snapshot it came
// from.
const VaultSnapshotV2Object* VaultSnapshotV2::find(QStringView path) const {
    for (const VaultSnapshotV2Object& object : objects_) {
        if (object.path == path) return &object;
    }
    return nullptr;
}

VaultSnapshotV2 VaultSnapshotV2::create(const VaultObjectMap& objects) {
    if (objects.empty() || objects.size() > static_cast<size_t>(kMaxObjects)) refuse("Objetos cifrados inválidos.");
    // Pointers into the caller's map are sorted instead of the pairs themselves; they hold because
    // the map is not changed during the call.
    std::vector<const std::pair<QString, QByteArray>*> sorted;
    sorted.reserve(objects.size());
    bool hasManifest = false;
    for (const auto& entry : objects) {
        sorted.push_back(&entry);
        if (entry.first == vault::manifestObjectName()) hasManifest = true;
    }
    if (!hasManifest) refuse("Objetos cifrados inválidos.");
    // Sorting gives the same descriptor for the same set in whatever order it arrives, and brings
    // equal names next to each other for the duplicate check below.
    std::sort(sorted.begin(), sorted.end(), [](const auto* a, const auto* b) { return a->first < b->first; });
    // A set names each object once.
    for (size_t i = 1; i < sorted.size(); ++i) {
        if (sorted[i - 1]->first == sorted[i]->first) refuse("Objetos cifrados inválidos.");
    }

    VaultSnapshotV2 snapshot;
    snapshot.objects_.reserve(sorted.size());
    snapshot.sources_.reserve(sorted.size());
    QSet<QString> partHashes;
    qint64 total = 0;
    for (const auto* entry : sorted) {
        const QString& name = entry->first;
        const QByteArray& bytes = entry->second;
        if (!isObjectName(name)) refuse("Ruta de objeto cifrado inválida.");
        // The minimum size also means the cutting loop runs at least once, so no object ends up
        // with the empty part list that `decode` refuses.
        if (bytes.size() < kMinObjectSize || !startsSealed(bytes)) refuse("Objeto de la Bóveda sin cifrar.");
        total += bytes.size();
        if (total > kMaxTotalSize) refuse("Bóveda demasiado grande para este dispositivo.");
        // The snapshot's own QByteArray shares the buffer, and the slices are cut from that one:
        // `fromRawData` does not own its bytes, so something else has to hold them.
        snapshot.sources_.push_back(bytes);
        const QByteArray& source = snapshot.sources_.back();
        VaultSnapshotV2Object object{name, bytes.size(), {}};
        // A 100 MiB object gives parts of 40, 40 and 20 MiB at offsets 0, 40 and 80 MiB. The
        // largest total, 256 MiB, needs 7 parts in a single object, which is `kMaxPartsPerObject`.
        for (qint64 offset = 0; offset < source.size(); offset += kPartSize) {
            const qint64 length = std::min(kPartSize, source.size() - offset);
            // A whole-object part shares the buffer; a slice points into it.
            const QByteArray part = length == source.size()
                                        ? source
                                        : QByteArray::fromRawData(source.constData() + offset, length);
            QString hash = sha256Hex(part);
            // The bytes are listed once per hash, while the object records each occurrence. Two
            // identical 40 MiB slices give two entries in `object.parts` and one in `parts_`.
            if (!partHashes.contains(hash)) {
                partHashes.insert(hash);
                snapshot.parts_.emplace_back(hash, part);
            }
            object.parts.push_back(VaultSnapshotV2Part{std::move(hash), length});
        }
        snapshot.objects_.push_back(std::move(object));
    }

    JsonArray entries;
    entries.reserve(snapshot.objects_.size());
    for (const VaultSnapshotV2Object& object : snapshot.objects_) entries.emplace_back(object.toJson());
    JsonObject descriptor;
    descriptor.append(QStringLiteral("format"), kFormat);
    descriptor.append(QStringLiteral("objects"), std::move(entries));
    snapshot.bytes_ = writeJson(JsonValue(std::move(descriptor)));
    // The same limit that `decode` applies, so a descriptor too large to be read back is never
    // returned.
    if (snapshot.bytes_.size() > kMaxDescriptorSize) refuse("Demasiados objetos cifrados.");
    return snapshot;
}

VaultSnapshotV2 VaultSnapshotV2::decode(const QByteArray& bytes) {
    // The size is bounded before parsing, so an oversized input costs no parsing work.
    if (bytes.isEmpty() || bytes.size() > kMaxDescriptorSize) refuse("Descriptor cifrado inválido.");
    // Malformed UTF-8 or JSON surfaces as the parser's own FormatError.
    const JsonValue root = parseJson(bytes);
    if (!root.isObject()) refuse("Descriptor cifrado inválido.");
    const JsonObject& top = root.asObject();
    if (!hasExactlyKeys(top, {u"format", u"objects"})) refuse("Descriptor cifrado inválido.");
    const JsonValue* format = top.find(u"format");
    const JsonValue* objects = top.find(u"objects");
    if (!format->isString() || format->asString() != kFormat || !objects->isArray()) {
        refuse("Descriptor cifrado inválido.");
    }
    const JsonArray& entries = objects->asArray();
    if (entries.empty() || entries.size() > static_cast<size_t>(kMaxObjects)) {
        refuse("Cantidad de objetos cifrados inválida.");
    }

    VaultSnapshotV2 snapshot;
    // The input is kept as it is rather than written anew, so `hash()` matches the stored bytes
    // even if their spacing or key order differs from what `create` writes.
    snapshot.bytes_ = bytes;
    snapshot.objects_.reserve(entries.size());
    QSet<QString> paths;
    qint64 total = 0;
    for (const JsonValue& entry : entries) {
        if (!entry.isObject()) refuse("Descriptor cifrado inválido.");
        const JsonObject& fields = entry.asObject();
        if (!hasExactlyKeys(fields, {u"path", u"size", u"parts"})) refuse("Descriptor cifrado inválido.");
        const JsonValue* path = fields.find(u"path");
        const JsonValue* size = fields.find(u"size");
        const JsonValue* parts = fields.find(u"parts");
        if (!path->isString() || !size->isInteger() || !parts->isArray()) refuse("Descriptor cifrado inválido.");
        if (!isObjectName(path->asString())) refuse("Ruta de objeto cifrado inválida.");
        if (paths.contains(path->asString())) refuse("Objeto cifrado duplicado.");
        paths.insert(path->asString());
        const JsonArray& partEntries = parts->asArray();
        // The declared size has no upper bound here; the comparison with the sum of the parts and
        // the running total supply it.
        if (size->asInteger() < kMinObjectSize || partEntries.empty() ||
            partEntries.size() > static_cast<size_t>(kMaxPartsPerObject)) {
            refuse("Longitud de objeto cifrado inválida.");
        }
        VaultSnapshotV2Object object{path->asString(), size->asInteger(), {}};
        qint64 sum = 0;
        for (const JsonValue& partEntry : partEntries) {
            if (!partEntry.isObject()) refuse("Fragmento cifrado inválido.");
            const JsonObject& partFields = partEntry.asObject();
            if (!hasExactlyKeys(partFields, {u"hash", u"size"})) refuse("Fragmento cifrado inválido.");
            const JsonValue* hash = partFields.find(u"hash");
            const JsonValue* partSize = partFields.find(u"size");
            // Parts need not be cut the way `create` cuts them: a 50 MiB object may be listed as
            // 40 + 10 or as 25 + 25 MiB.
            if (!hash->isString() || !isHash(hash->asString()) || !partSize->isInteger() ||
                partSize->asInteger() < 1 || partSize->asInteger() > kPartSize) {
                refuse("Fragmento cifrado inválido.");
            }
            // At most 7 parts of at most 40 MiB: the sum cannot overflow.
            sum += partSize->asInteger();
            object.parts.push_back(VaultSnapshotV2Part{hash->asString(), partSize->asInteger()});
        }
        // Equality with the sum caps an object at 7 x 40 = 280 MiB, so adding it to a total of at
        // most 256 MiB cannot overflow either.
        if (sum != object.size) refuse("Longitud de objeto cifrado inválida.");
        total += object.size;
        if (total > kMaxTotalSize) refuse("Bóveda demasiado grande para este dispositivo.");
        snapshot.objects_.push_back(std::move(object));
    }
    // Can be decided only after the loop, since entries are accepted in any order.
    if (!paths.contains(vault::manifestObjectName())) refuse("Falta el manifiesto cifrado.");
    return snapshot;
}

// Not a coroutine itself: the lookup runs during the call, while the snapshot is certainly alive.
// The whole object is compared, parts included, so a known path with altered sizes or hashes is
// refused as unknown.
QCoro::Task<QByteArray> VaultSnapshotV2::reconstructObject(const VaultSnapshotV2Object& object,
                                                          FetchPart fetchPart) const {
    const VaultSnapshotV2Object* own = find(object.path);
    return rebuildObject(object, own && *own == object, std::move(fetchPart));
}

QCoro::Task<VaultObjectMap> VaultSnapshotV2::reconstruct(FetchPart fetchPart) const {
    return rebuildAll(objects_, std::move(fetchPart));
}

}  // namespace quorvel
