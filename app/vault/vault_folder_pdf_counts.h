#pragma once
// The number of documents in each Vault folder and its sub-folders, for the folder
// list.

#include <QList>
#include <QString>
#include <utility>
#include <vector>

#include "app/vault/vault_records.h"

namespace quorvel {

// Every folder of the list with its total, in the order of the list. Documents at the
// root or in folders that are not in the list are not counted; a folder whose parent
// is not in the list is a top folder; a folder met again inside its own count (a
// cycle) adds nothing.
std::vector<std::pair<QString, int>> vaultFolderPdfCounts(const QList<VaultFolder>& folders,
                                                          const QList<VaultDocument>& documents);

}  // namespace quorvel
