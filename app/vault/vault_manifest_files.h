#pragma once
// The Vault directory's files, the crash-safe write of a new manifest and the load
// that picks the newest manifest that opens and whose documents are all present.
//
// A commit writes "manifest.v1.aead.next", flushes it, moves the current manifest to
// ".bak" and the next one into place; a crash at any moment leaves a manifest the
// load can use (the current one, or the next one when the current one was already
// moved aside).

#include <QByteArray>
#include <QCoroTask>
#include <QString>
#include <functional>
#include <memory>
#include <optional>

#include "app/core/file_system.h"
#include "app/core/secret_bytes.h"
#include "app/vault/vault_manifest.h"

namespace quorvel {

struct VaultPaths {
    explicit VaultPaths(QString directory);

    QString sourceManifest(const QString& vaultId) const;
    QString corruptManifest(std::int64_t microsecondsSinceEpoch) const;
    QString documentsDirectoryFor(const QString& store) const;
    QString documentFileInStore(const QString& store, const QString& documentId) const;

    QString directory;
    QString manifestFile;
    QString nextManifest;
    QString backupManifest;
};

namespace vault {

struct ManifestWriteHooks {
    // Called on the event loop before every step that touches a file; throwing
    // aborts the write with that exception.
    std::function<void()> beforeCommit;
    // Called once the new manifest is in place. It must not fail; a failure is
    // dropped, as the commit stands.
    std::function<void()> onCommitted;
};

// Writes an already sealed manifest: create the directory, write and flush the next
// file, delete an old backup, move the current manifest to the backup name, move the
// next file into place, then flush the directory. A failure from the move of the
// current manifest on puts the backup back when no current manifest is left. Once
// the final move is done nothing fails any more: the commit stands.
// File steps run on worker threads, the hooks on the event loop.
QCoro::Task<void> writeManifest(std::shared_ptr<FileSystem> fileSystem, VaultPaths paths, QByteArray sealed,
                                ManifestWriteHooks hooks);

// Loads the first of the current, next, backup and source manifests that opens with
// the key, parses and has every live document's file in `documentStore`; repairs the
// current file from it (setting a damaged current file aside). None when there is no
// manifest at all; VaultCorruptException when every manifest present is damaged.
// `key` must stay alive until the load completes.
QCoro::Task<std::optional<VaultManifest>> loadManifest(std::shared_ptr<FileSystem> fileSystem, VaultPaths paths,
                                                       QString vaultId, const SecretBytes& key,
                                                       QString documentStore);

// True when the directory holds a file or link at any depth (links are not followed;
// empty sub-directories do not count). Blocking.
bool hasLocalVaultFiles(const QString& directory);

// Reads a whole file into a buffer sized from the file's status, so a large sealed
// document is read without regrowing. Blocking.
QByteArray readWholeFile(FileSystem& fileSystem, const QString& path);

}  // namespace vault

}  // namespace quorvel
