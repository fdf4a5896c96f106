#pragma once
// The Vault manifest: the sealed JSON list of every folder and document record,
// its strict reader and the folder-reference rules every stored manifest satisfies.
//
// Plaintext: {"version":1,"vaultId":...,"folders":[...],"documents":[...]}, compact,
// records in map order, sealed under the manifest label of the Vault id.

#include <QByteArray>
#include <QString>

#include "app/core/secret_bytes.h"
#include "app/vault/vault_records.h"

namespace quorvel {

struct VaultManifest {
    VaultFolderRecords folders;
    VaultDocumentRecords documents;
    // Set by the load when the Vault may be behind its cloud copy.
    bool restoreRequired = false;
};

namespace vault {

// The associated-data labels of the two purposes stored in the Vault directory.
QByteArray manifestAad(const QString& vaultId);
QByteArray documentAad(const QString& vaultId, const QString& documentId);

// The manifest's JSON text (plaintext; the caller wipes it).
QByteArray manifestJson(const QString& vaultId, const VaultFolderRecords& folders,
                        const VaultDocumentRecords& documents);
// The sealed manifest. The plaintext it builds is wiped before it returns.
QByteArray encodeManifest(const QString& vaultId, const SecretBytes& key, const VaultFolderRecords& folders,
                          const VaultDocumentRecords& documents);
// Reads an opened manifest for the expected Vault id; any fault, broken references
// included, is a VaultCorruptException. The plaintext is wiped in every outcome.
VaultManifest parseManifest(SecretBytes plaintext, const QString& expectedVaultId);

// Live folders' parent chains must reach the root through live folders without a
// cycle, and live documents must lie in live folders; tombstones are exempt.
// A broken reference is a VaultConflictException.
void validateReferences(const VaultFolderRecords& folders, const VaultDocumentRecords& documents);

}  // namespace vault

}  // namespace quorvel
