/*
 * Merges record histories and derives the names, ids and fingerprints that go with them, so that
 * devices working apart reach equal results. The code computes from its arguments, with no clock,
 * random value or shared state. Records and joined ancestors are sorted before use, and new
 * revisions are hashes of the old ones. Merged and revived records list the revisions they replace
 * as ancestors, which is what lets resolveRecord() pick them over the older ones later.
 */
#include "app/vault/vault_sync.h"

#include <QSet>
#include <algorithm>

#include "app/core/json.h"
#include "app/vault/vault_constants.h"
#include "app/vault/vault_crypto.h"

namespace quorvel {

namespace {

// The merged history: both contested revisions first, then the union of both
// ancestor lists in string order, at most 256 entries.
QStringList joinedAncestors(const QString& revA, const QString& revB, const QStringList& a, const QStringList& b) {
    QStringList rest;
    QSet<QString> seen{revA, revB};
    for (const QStringList* list : {&a, &b}) {
        for (const QString& ancestor : *list) {
            if (seen.contains(ancestor)) continue;
            seen.insert(ancestor);
            rest.append(ancestor);
        }
    }
    // Sorting before the cut makes each device drop the same entries, whichever list came first.
    // With a limit of 256, the two contested revisions leave room for 254 others.
    std::sort(rest.begin(), rest.end());
    QStringList result{revA, revB};
    for (const QString& ancestor : rest) {
        if (result.size() >= vault::kMaximumAncestors) break;
        result.append(ancestor);
    }
    return result;
}

// `base` under the revision derived from both contested revisions (`purpose` names
// the record kind), with both histories joined.
template <typename Record>
Record joined(const Record& base, const Record& other, const QString& purpose) {
    // Ordering the two revisions makes the derived id the same from both sides: for "3a" and "b1",
    // revA is "3a" whichever record is the base.
    const bool baseFirst = base.revision < other.revision;
    const QString& revA = baseFirst ? base.revision : other.revision;
    const QString& revB = baseFirst ? other.revision : base.revision;
    // The remaining content comes from `base`, so both devices must choose the same base.
    // Otherwise they would hold one revision with different content, which resolveRecord()
    // rejects.
    Record merged = base;
    merged.revision = vault::deterministicId(purpose + base.id + u':' + revA + u':' + revB);
    merged.ancestors = joinedAncestors(revA, revB, base.ancestors, other.ancestors);
    return merged;
}

template <typename Record>
JsonArray sortedRecords(const VaultRecordMap<Record>& records) {
    std::vector<const Record*> list;
    list.reserve(records.size());
    for (const Record& record : records) list.push_back(&record);
    std::sort(list.begin(), list.end(), [](const Record* a, const Record* b) { return a->id < b->id; });
    JsonArray array;
    for (const Record* record : list) array.push_back(JsonValue(record->toJson()));
    return array;
}

}  // namespace

VaultFolderRecord VaultFolderRecord::resolvedWith(const VaultFolderRecord& other) const {
    return joined(*this, other, QStringLiteral("merge-folder-revision:"));
}

// The new revision is a hash of the id and the deleted record's revision, so devices that revive
// the same tombstone agree. The tombstone's revision goes first in the history, so the cut cannot
// drop it; a full list of 256 other revisions loses its last one.
VaultFolderRecord VaultFolderRecord::resurrectedForReferences() const {
    VaultFolderRecord live = *this;
    live.deleted = false;
    live.revision = vault::deterministicId(QStringLiteral("resurrect-folder-for-contents:") + id + u':' + revision);
    QStringList history{revision};
    for (const QString& ancestor : ancestors) {
        if (history.size() >= vault::kMaximumAncestors) break;
        if (!history.contains(ancestor)) history.append(ancestor);
    }
    live.ancestors = history;
    return live;
}

VaultDocumentRecord VaultDocumentRecord::resolvedWith(const VaultDocumentRecord& other) const {
    return joined(*this, other, QStringLiteral("merge-revision:"));
}

namespace vault {

QString manifestObjectName() { return QString::fromLatin1(kManifestFileName); }

QString documentObjectName(const QString& documentId) {
    return QLatin1String(kDocumentObjectPrefix) + documentId + QLatin1String(kDocumentFileSuffix);
}

QString deterministicId(const QString& input) {
    const QByteArray bytes = QByteArray(kMergeLabel) + input.toUtf8();
    const Sha256Digest digest = sha256(bytes);
    return toHex(QByteArrayView(reinterpret_cast<const char*>(digest.data()), 16));
}

QString conflictName(const QString& name, const QString& revision) {
    QString base = name;
    if (base.endsWith(QStringLiteral(".pdf"), Qt::CaseInsensitive)) base.chop(4);
    const QString suffix = QStringLiteral(" (copia en conflicto ") + revision.left(6) + QStringLiteral(").pdf");
    // The suffix takes 32 code units with six characters of revision, so 88 of the 120 remain.
    // "informe.PDF" with revision "a1b2c3d4" becomes "informe (copia en conflicto a1b2c3).pdf".
    const qsizetype room = kMaximumNameLength - suffix.size();
    if (base.size() > room) {
        qsizetype cut = room;
        // Never keep half of a surrogate pair: every device cuts the same way.
        if (cut > 0 && base.at(cut - 1).isHighSurrogate()) --cut;
        base.truncate(cut);
    }
    QString result = base + suffix;
    // A name that was only ".pdf" leaves the suffix alone, which must not start with a
    // space to be a valid stored name.
    if (base.trimmed().isEmpty()) result = result.trimmed();
    return result;
}

QString syncFingerprint(const VaultFolderRecords& folders, const VaultDocumentRecords& documents) {
    JsonObject object;
    object.append(QStringLiteral("folders"), JsonValue(sortedRecords(folders)));
    object.append(QStringLiteral("documents"), JsonValue(sortedRecords(documents)));
    const QByteArray text = writeJson(JsonValue(std::move(object)));
    const Sha256Digest digest = sha256(text);
    return toHex(QByteArrayView(reinterpret_cast<const char*>(digest.data()), digest.size()));
}

void preserveFoldersReferencedByLiveItems(VaultFolderRecords& folders, const VaultDocumentRecords& documents) {
    // Starting points are the parents of live folders and the folders of live documents. From
    // there the walk climbs: a live document in deleted B, itself inside deleted A, revives B and
    // then A.
    std::vector<QString> stack;
    for (const VaultFolderRecord& folder : folders) {
        if (!folder.deleted && folder.parentId) stack.push_back(*folder.parentId);
    }
    for (const VaultDocumentRecord& document : documents) {
        if (!document.deleted && document.folderId) stack.push_back(*document.folderId);
    }
    QSet<QString> visited;
    while (!stack.empty()) {
        const QString id = std::move(stack.back());
        stack.pop_back();
        // Also ends the walk when parent links form a loop.
        if (visited.contains(id)) continue;
        visited.insert(id);
        const VaultFolderRecord* folder = folders.find(id);
        if (!folder) throw VaultConflictException();
        // Copied before put() changes the collection, so nothing is read through `folder`
        // afterwards.
        const std::optional<QString> parent = folder->parentId;
        if (folder->deleted) folders.put(folder->resurrectedForReferences());
        if (parent) stack.push_back(*parent);
    }
}

}  // namespace vault
}  // namespace quorvel
