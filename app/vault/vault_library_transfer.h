#pragma once
// Moves between the library and the Vault that never lose a document: the copy is
// made and committed on the target side and verified, and only then is the source
// removed; when the removal cannot be done the copy and the source both stay, and
// the result says so (`moved` false) rather than failing.
//
// The caller's check throws when the move must stop (the page that started it is no
// longer the active one); it runs, between both stores' own guards, before and after
// every step that writes. Both repositories must outlive the move; one destroyed
// meanwhile stops it at its next step.

#include <QCoroTask>
#include <QString>
#include <functional>
#include <optional>

#include "app/data/document_repository.h"
#include "app/vault/vault_repository.h"

namespace quorvel {

struct LibraryFolderVaultTransferResult {
    // The tree is in the Vault and no longer in the library.
    bool moved = false;
    // Some set-aside copies of the removed library files could not be deleted.
    bool cleanupFailed = false;
    // The library removal could not be recorded for the library synchronisation.
    bool syncPending = false;
};

struct VaultDocumentLibraryTransferResult {
    // The document is in the library and no longer in the Vault.
    bool moved = false;
};

class LibraryFolderVaultTransfer {
public:
    // Fails (with the Vault unchanged) when the import into the Vault fails; once the
    // tree is committed in the Vault, a failed library removal gives `moved` false.
    static QCoro::Task<LibraryFolderVaultTransferResult> transfer(std::function<void()> check,
                                                                  std::optional<QString> vaultTargetFolderId,
                                                                  DocumentRepository& library,
                                                                  QString libraryFolderId, VaultRepository& vault);
};

class VaultDocumentLibraryTransfer {
public:
    // Fails (with the library unchanged) when the copy cannot be saved in the library;
    // once it is saved and verified, a failed Vault removal gives `moved` false.
    static QCoro::Task<VaultDocumentLibraryTransferResult> transfer(std::function<void()> check,
                                                                    std::optional<QString> libraryTargetFolderId,
                                                                    QString vaultDocumentId,
                                                                    DocumentRepository& library,
                                                                    VaultRepository& vault);
};

}  // namespace quorvel
