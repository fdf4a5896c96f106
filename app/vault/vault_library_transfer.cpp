/*
 * Each transfer runs in two halves: the target store makes and commits the copy, then the source
 * store removes its own. A snapshot of the source taken at the start ties the halves together, and
 * closures that test both repositories' lifetimes and the caller's check are handed to the stores
 * to run inside their own steps. An exception before the copy is committed reaches the caller,
 * while one after it is swallowed and gives a default result. Every co_await may let a repository
 * be destroyed, so its lifetime is tested again before it is next used.
 */
#include "app/vault/vault_library_transfer.h"

#include <QPointer>
#include <cstring>

#include "app/core/errors.h"
#include "app/core/secret_bytes.h"
#include "app/data/byte_source.h"
#include "app/vault/vault_exceptions.h"

namespace quorvel {

// Tasks are made in statements of their own and awaited by name (see background.h).

namespace {

// A decrypted document handed to the library in one piece, read from the buffer that
// the caller wipes: no second plaintext copy is made here.
class SecretByteSource final : public ByteSource {
public:
    explicit SecretByteSource(std::shared_ptr<const SecretBytes> bytes) : bytes_(std::move(bytes)) {}
    // Serves the buffer in order and returns 0 at its end: 10 bytes read with a capacity of 4 give
    // 4, 4, 2 and then 0. The offset never passes the size.
    qsizetype read(char* buffer, qsizetype capacity) override {
        const auto left = static_cast<qsizetype>(bytes_->size()) - offset_;
        const qsizetype count = std::min(left, capacity);
        if (count <= 0) return 0;
        std::memcpy(buffer, bytes_->data() + offset_, static_cast<std::size_t>(count));
        offset_ += count;
        return count;
    }

private:
    std::shared_ptr<const SecretBytes> bytes_;
    qsizetype offset_ = 0;
};

// The QPointer turns null when the repository is destroyed, so this must come before each
// dereference that follows a suspension or the caller's check.
void requireLibrary(const QPointer<DocumentRepository>& library) {
    if (!library) throw LibraryFolderTransferChangedException();
}

// The Vault is held as a raw pointer, which cannot tell that its object is gone. The token answers
// for it and must be tested before the pointer is used.
void requireVault(const Liveness::Token& vault) {
    if (!vault) throw StateError(vault_messages::lockedDuringTransfer());
}

}  // namespace

QCoro::Task<LibraryFolderVaultTransferResult> LibraryFolderVaultTransfer::transfer(
    std::function<void()> check, std::optional<QString> vaultTargetFolderId, DocumentRepository& libraryRef,
    QString libraryFolderId, VaultRepository& vaultRef) {
    const QPointer<DocumentRepository> library(&libraryRef);
    const Liveness::Token vaultAlive = vaultRef.livenessToken();
    VaultRepository* vault = &vaultRef;

    // Taken before the first suspension. The import and the removal both get this one snapshot, so
    // they speak of the same tree.
    const LibraryFolderTransferSnapshot snapshot = library->captureFolderTransfer(libraryFolderId);
    // The caller's check is foreign code that may itself change or destroy the library, so the
    // library is tested again after it. An empty check is skipped.
    const std::function<void()> libraryCheck = [library, snapshot, check] {
        requireLibrary(library);
        library->validateFolderTransfer(snapshot);
        if (check) check();
        requireLibrary(library);
        library->validateFolderTransfer(snapshot);
    };
    const std::function<QString(const LibraryDocument&)> documentPath = [library](const LibraryDocument& document) {
        requireLibrary(library);
        return library->documentPath(document);
    };
    // Outside the try on purpose: a failed import leaves this function as an exception, and the
    // removal is never reached.
    auto importing = vault->importLibraryFolder(snapshot, libraryCheck, vaultTargetFolderId, documentPath);
    const VaultLibraryFolderImport receipt = co_await importing;

    LibraryFolderVaultTransferResult result;
    try {
        // The import suspended, so both stores are tested anew. Inside the try, a store that has
        // gone gives `moved` false instead of an error.
        requireVault(vaultAlive);
        requireLibrary(library);
        const std::function<void()> vaultCheck = [vaultAlive, vault, receipt, check] {
            requireVault(vaultAlive);
            vault->requireFolderTransferSession(receipt);
            if (check) check();
            requireVault(vaultAlive);
            vault->requireFolderTransferSession(receipt);
        };
        auto removing = library->removeTransferredFolder(snapshot, vaultCheck);
        const LibraryFolderTransferRemovalResult removal = co_await removing;
        // Reached only when the removal returned. The two flags below report leftovers and do not
        // take `moved` back.
        result.moved = true;
        result.cleanupFailed = removal.cleanupFailed;
        result.syncPending = removal.journalFailed;
    } catch (...) {
        // The tree is committed in the Vault and still in the library.
        result = LibraryFolderVaultTransferResult();
    }
    co_return result;
}

QCoro::Task<VaultDocumentLibraryTransferResult> VaultDocumentLibraryTransfer::transfer(
    std::function<void()> check, std::optional<QString> libraryTargetFolderId, QString vaultDocumentId,
    DocumentRepository& libraryRef, VaultRepository& vaultRef) {
    const QPointer<DocumentRepository> library(&libraryRef);
    const Liveness::Token vaultAlive = vaultRef.livenessToken();
    VaultRepository* vault = &vaultRef;

    const VaultDocumentTransferSnapshot snapshot = vault->captureDocumentTransfer(vaultDocumentId);
    const LibraryDocumentTransferAccess access = library->captureDocumentTransferAccess();
    // Everything is captured by value because the stores run this later, during the import and the
    // removal. It covers the source document, the access to the library and the target folder in
    // one call.
    const std::function<void()> guard = [library, vaultAlive, vault, snapshot, access, libraryTargetFolderId, check] {
        requireVault(vaultAlive);
        vault->requireDocumentTransfer(snapshot);
        requireLibrary(library);
        library->requireDocumentTransferAccess(access, libraryTargetFolderId);
        if (check) check();
        requireVault(vaultAlive);
        vault->requireDocumentTransfer(snapshot);
        requireLibrary(library);
        library->requireDocumentTransferAccess(access, libraryTargetFolderId);
    };
    // Run once before the document is read, so a move that is already stale decrypts nothing.
    guard();

    auto reading = vault->readPdf(vaultDocumentId);
    SecretBytes read = co_await reading;
    // Shared with the byte source, which may outlive this frame on a worker thread;
    // wiped here whatever happens.
    auto plaintext = std::make_shared<SecretBytes>(std::move(read));
    std::optional<LibraryDocument> imported;
    std::exception_ptr failure;
    try {
        // Reading suspended, so what the first guard found may no longer hold.
        guard();
        LibraryImportOptions options;
        options.folderId = libraryTargetFolderId;
        options.createIndependentCopy = true;
        options.beforeCommit = guard;
        requireLibrary(library);
        auto importing =
            library->importStream(std::make_shared<SecretByteSource>(plaintext), snapshot.record.name, options);
        imported = co_await importing;
    } catch (...) {
        // Kept instead of passed on, so that success and failure both go through the wipe below
        // before the error is thrown again.
        failure = std::current_exception();
    }
    plaintext->wipe();
    if (failure) std::rethrow_exception(failure);

    VaultDocumentLibraryTransferResult result;
    try {
        guard();
        // `imported` has a value here, since any failure of the import was rethrown above.
        auto verifying = library->verifySavedDocumentTransfer(imported->id(), access, libraryTargetFolderId);
        const LibrarySavedDocumentTransfer saved = co_await verifying;
        guard();
        // Adds the saved copy to the guard, so the Vault document is removed only while the
        // library still vouches for that copy.
        const std::function<void()> removalCheck = [guard, library, saved] {
            guard();
            requireLibrary(library);
            library->requireSavedDocumentTransfer(saved);
        };
        auto removing = vault->removeTransferredDocument(snapshot, removalCheck);
        co_await removing;
        result.moved = true;
    } catch (...) {
        // The library holds the new copy and the Vault still holds the document.
        result = VaultDocumentLibraryTransferResult();
    }
    co_return result;
}

}  // namespace quorvel
