#pragma once
// What the Vault exchanges with its other devices: snapshots of sealed objects (the
// sealed manifest and one sealed file per live document, byte for byte as stored),
// the fingerprint of the records a state holds, and the rules that merge two
// devices' record histories the same way on every device.

#include <QByteArray>
#include <QString>
#include <utility>
#include <vector>

#include "app/vault/vault_exceptions.h"
#include "app/vault/vault_records.h"

namespace quorvel {

// Object name to sealed bytes: "manifest.v1.aead", and "documents/<id>.pdf.aead" for
// each document.
using VaultObjectMap = std::vector<std::pair<QString, QByteArray>>;

struct VaultEncryptedSyncCapture {
    // The sealed manifest first, then each live document in record order.
    VaultObjectMap objects;
    // The sync fingerprint of the records the manifest holds.
    QString fingerprint;
};

struct VaultMergeResult {
    // False when the snapshot held nothing new: nothing was written or committed.
    bool committed = false;
};

namespace vault {

QString manifestObjectName();
QString documentObjectName(const QString& documentId);

// 32 lower-case hex digits of SHA-256 over the merge label followed by `input`.
QString deterministicId(const QString& input);

// The name of a conflict copy: the name without ".pdf" (any case), cut to leave room
// for the suffix " (copia en conflicto <first 6 of revision>).pdf" within the 120
// code units of a name. The cut never splits a surrogate pair.
QString conflictName(const QString& name, const QString& revision);

// 64 lower-case hex digits of SHA-256 over the compact JSON of every record (tombstones
// included) sorted by id: equal exactly when the records and their histories are.
QString syncFingerprint(const VaultFolderRecords& folders, const VaultDocumentRecords& documents);

// Same number of records, and every record of `a` is in `b` with the same revision.
template <typename Record>
bool recordsEqual(const VaultRecordMap<Record>& a, const VaultRecordMap<Record>& b) {
    if (a.size() != b.size()) return false;
    for (const Record& record : a) {
        const Record* other = b.find(record.id);
        if (!other || other->revision != record.revision) return false;
    }
    return true;
}

// The record that holds after both sides' histories: the only one present, the same
// state (identical records), or the one whose history contains the other's revision.
// Identical revisions with different content, or diverged histories, are a
// VaultConflictException.
template <typename Record>
Record resolveRecord(const Record* local, const Record* remote) {
    if (!local) return *remote;
    if (!remote) return *local;
    if (local->revision == remote->revision) {
        if (writeJson(JsonValue(local->toJson())) != writeJson(JsonValue(remote->toJson()))) {
            throw VaultConflictException();
        }
        return *local;
    }
    if (remote->ancestors.contains(local->revision)) return *remote;
    if (local->ancestors.contains(remote->revision)) return *local;
    throw VaultConflictException();
}

// Brings back, in place, every deleted folder that a live folder or document still
// lies in (and its deleted parents). A referenced folder that does not exist at all is
// a VaultConflictException.
void preserveFoldersReferencedByLiveItems(VaultFolderRecords& folders, const VaultDocumentRecords& documents);

}  // namespace vault
}  // namespace quorvel
