/*
 * Turns folder and document records into sealed manifest bytes and turns opened text back into
 * records. Writing goes from records to JSON to a sealed buffer; reading parses the JSON, checks
 * version and Vault id, rebuilds both record maps and then checks the references between them. The
 * Vault id is bound twice, in the associated data and in the text. Sealing does not check
 * references, so a caller must do that first: a broken set seals without error and is refused when
 * read.
 */
#include "app/vault/vault_manifest.h"

#include <QSet>

#include "app/core/errors.h"
#include "app/core/json.h"
#include "app/vault/vault_constants.h"
#include "app/vault/vault_crypto.h"
#include "app/vault/vault_exceptions.h"

namespace quorvel::vault {

QByteArray manifestAad(const QString& vaultId) { return QByteArray(kManifestLabel) + vaultId.toUtf8(); }

// Vault id "v1" and document id "d2" give the label followed by "v1:d2". Opening needs the same
// bytes, so a sealed file put under another document's id does not open. Changing this form would
// make the stored documents unreadable.
QByteArray documentAad(const QString& vaultId, const QString& documentId) {
    return QByteArray(kDocumentLabel) + vaultId.toUtf8() + ':' + documentId.toUtf8();
}

// Deleted records are written as well, since nothing is filtered here. The version number must
// stay the one the reader accepts.
QByteArray manifestJson(const QString& vaultId, const VaultFolderRecords& folders,
                        const VaultDocumentRecords& documents) {
    JsonArray folderArray;
    folderArray.reserve(folders.size());
    for (const VaultFolderRecord& folder : folders) folderArray.emplace_back(folder.toJson());
    JsonArray documentArray;
    documentArray.reserve(documents.size());
    for (const VaultDocumentRecord& document : documents) documentArray.emplace_back(document.toJson());
    JsonObject manifest;
    manifest.append(QStringLiteral("version"), 1);
    manifest.append(QStringLiteral("vaultId"), vaultId);
    manifest.append(QStringLiteral("folders"), std::move(folderArray));
    manifest.append(QStringLiteral("documents"), std::move(documentArray));
    return writeJson(manifest);
}

QByteArray encodeManifest(const QString& vaultId, const SecretBytes& key, const VaultFolderRecords& folders,
                          const VaultDocumentRecords& documents) {
    // Taken over by an owned buffer at once, so the text is wiped however sealing ends.
    const SecretBytes plaintext = [&] {
        // This array is the only owner of its bytes, so data() does not detach and the wipe
        // reaches the real text, not a copy.
        QByteArray text = manifestJson(vaultId, folders, documents);
        SecretBytes owned = SecretBytes::copyOf(text);
        wipeMemory(text.data(), static_cast<std::size_t>(text.size()));
        return owned;
    }();
    return seal(plaintext.view(), key, manifestAad(vaultId));
}

namespace {

template <typename Record>
VaultRecordMap<Record> readRecords(const JsonValue& value) {
    if (!value.isArray()) throw VaultCorruptException();
    VaultRecordMap<Record> records;
    for (const JsonValue& element : value.asArray()) {
        Record record = Record::fromJson(element);
        // A repeated id is damage, not an update: two records with id "a" fail at the second. The
        // test comes before the record is moved from.
        if (records.contains(record.id)) throw VaultCorruptException();
        records.put(std::move(record));
    }
    return records;
}

VaultManifest parseManifestText(QByteArrayView text, const QString& expectedVaultId) {
    JsonValue root;
    // Parser errors become corruption, which lets loadManifest go on to its next candidate.
    try {
        root = parseJson(text);
    } catch (const AppError&) {
        throw VaultCorruptException();
    }
    if (!root.isObject()) throw VaultCorruptException();
    const JsonObject& object = root.asObject();
    const JsonValue* version = object.find(u"version");
    const JsonValue* vaultId = object.find(u"vaultId");
    const JsonValue* folders = object.find(u"folders");
    const JsonValue* documents = object.find(u"documents");
    // A missing key, a wrong type and a wrong value all end the same way. The type is tested
    // before the value is read, and keys other than these four are ignored.
    if (!version || !version->isInteger() || version->asInteger() != 1) throw VaultCorruptException();
    if (!vaultId || !vaultId->isString() || vaultId->asString() != expectedVaultId) throw VaultCorruptException();
    if (!folders || !documents) throw VaultCorruptException();
    VaultManifest manifest;
    manifest.folders = readRecords<VaultFolderRecord>(*folders);
    manifest.documents = readRecords<VaultDocumentRecord>(*documents);
    // For stored data a broken reference is damage, so the conflict is translated.
    try {
        validateReferences(manifest.folders, manifest.documents);
    } catch (const VaultConflictException&) {
        throw VaultCorruptException();
    }
    return manifest;
}

}  // namespace

VaultManifest parseManifest(SecretBytes plaintext, const QString& expectedVaultId) {
    // `plaintext` is owned here and wiped when this returns or throws.
    return parseManifestText(plaintext.view(), expectedVaultId);
}

void validateReferences(const VaultFolderRecords& folders, const VaultDocumentRecords& documents) {
    // Folders whose chain is known to reach the root: a walk that meets one stops
    // there, so the check stays linear for deep trees.
    QSet<QString> reachRoot;
    for (const VaultFolderRecord& folder : folders) {
        if (folder.deleted) continue;
        // Starting with the folder's own id catches a folder that is its own parent. With c in b
        // and b in a, the walk from c collects c, b and a; a later walk from b stops at a. If x
        // and y are each other's parent, the walk from x meets x again and throws.
        QSet<QString> visited{folder.id};
        std::optional<QString> parent = folder.parentId;
        while (parent && !reachRoot.contains(*parent)) {
            const VaultFolderRecord* next = folders.find(*parent);
            if (!next || next->deleted || visited.contains(*parent)) throw VaultConflictException();
            visited.insert(*parent);
            parent = next->parentId;
        }
        // Reached only when the walk ended at the root or at a folder known to reach it, so every
        // id collected is live and sound.
        reachRoot.unite(visited);
    }
    for (const VaultDocumentRecord& document : documents) {
        // A document without a folder lies at the root. One lookup is enough for the others,
        // because the loop above has already proved the chain of each live folder.
        if (document.deleted || !document.folderId) continue;
        const VaultFolderRecord* folder = folders.find(*document.folderId);
        if (!folder || folder->deleted) throw VaultConflictException();
    }
}

}  // namespace quorvel::vault
