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
#include <QSet>
#include <QString>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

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

// What an unlock found in the Vault directory.
struct ManifestLoad {
    VaultManifest manifest;
    // Live documents whose sealed file is missing, is not a regular file (it was set
    // aside) or has a size no sealed PDF has. The rest of the Vault works without them.
    QSet<QString> unavailableDocuments;
    // Every document id that some manifest which opened lists, live or deleted. A
    // sealed file of an id listed by none is no document the Vault knows: it is shown
    // again when it opens as one of this Vault's.
    QSet<QString> listedDocuments;
    // The ids listed live by the manifest in use, or by a next manifest that an
    // interrupted commit left (a newer state that may still be taken up).
    QSet<QString> liveDocuments;
    // The manifest in use is the current one, every other manifest present opened too
    // and none was ever set aside as damaged: nothing the Vault ever listed can be
    // missing from what was read.
    bool complete = false;
    // The manifest in use is an older one that could not be written over the current
    // name (a FileSystemError, the disk full say): its sealed bytes, for the repair to
    // be tried again before any change, and the error's number.
    std::optional<QByteArray> pendingRepair;
    std::optional<int> repairError;
};

// Anything but a real folder at the Vault folder's name (a link, a file) is set aside
// first, unfollowed, as a damaged manifest is; the Vault is then one without files.
// Loads the first of the current, next, backup and source manifests that opens with
// the key and parses, and repairs the current file from it. Anything at a manifest
// name that is not a regular file, or is larger than any manifest, is damage: it is
// set aside by a rename (the current name followed by ".corrupt-" and a timestamp)
// and never opened; so is a damaged current manifest when another one is used. A
// live document whose sealed file is missing or not a regular file (set aside the
// same way) is listed as unavailable rather than failing the load.
// An older manifest (next, backup, source) needs a restore from the cloud copy only
// with `cloudCopyMayExist` (a Vault bound to an account); without it, it is the
// Vault's state. None when there is no manifest at all and a cloud copy may exist;
// without one, an empty manifest is written and loaded, and the documents still on
// disk come back as recovered ones (see sweepDocumentStore).
// VaultCorruptException when every manifest present is damaged. `key` must stay
// alive until the load completes.
QCoro::Task<std::optional<ManifestLoad>> loadManifest(std::shared_ptr<FileSystem> fileSystem, VaultPaths paths,
                                                      QString vaultId, const SecretBytes& key, QString documentStore,
                                                      bool cloudCopyMayExist);

// Blocking: makes the current manifest a copy of `sealed` (an older manifest that
// opened). The copy is written and flushed under a name of its own first; only then is
// a damaged current manifest set aside (with `setAsideCurrent`) and the copy moved into
// place. A copy that cannot be written (the disk full) is removed again and the
// FileSystemError passed on with nothing else changed: no set-aside copy, no empty
// manifest, however often it is tried.
void repairCurrentManifest(FileSystem& fileSystem, const VaultPaths& paths, const QByteArray& sealed,
                           bool setAsideCurrent);

// Blocking: the ids of every document (live or deleted) that the manifests a load
// would use list, read through the Vault folder opened without following a link: the
// current manifest when it opens; without one, the next and backup manifests that
// open. None when a current manifest is there but cannot be read or opened with the
// key: what it lists is unknown.
std::optional<QSet<QString>> documentsListedOnDisk(FileSystem& fileSystem, const VaultPaths& paths,
                                                   const QString& vaultId, const SecretBytes& key);

// What the look through a document store found.
struct DocumentStoreSweep {
    // Sealed files that open as documents of this Vault under this key while no
    // manifest lists their id, with when each was last written, oldest first.
    std::vector<std::pair<QString, std::int64_t>> recoverable;
    // Sealed files of deleted documents removed.
    int removed = 0;
};

// Blocking. Removes the sealed files of documents that the manifest in use lists as
// deleted (a deletion or a replacement whose unlink failed) when the load is
// complete, and only then, and only while the current manifest on disk, read again,
// still lists them deleted (the load may be old: a run stopped in between while
// another program committed; the caller holds the Vault folder's commit lock so that
// none commits during the removals). Looks at every sealed file of the store that the load
// found listed by no manifest and last written before `startedNanoseconds` (a killed
// import, a manifest lost or fallen back from): one that opens as a PDF of this
// Vault is recoverable; any other (damaged, or not this Vault's) is left where it
// is: nothing is deleted on a guess. Best effort: a store that cannot be read gives
// nothing.
DocumentStoreSweep sweepDocumentStore(FileSystem& fileSystem, const VaultPaths& paths, const QString& documentStore,
                                      const QString& vaultId, const SecretBytes& key, const ManifestLoad& load,
                                      std::int64_t startedNanoseconds);

// ---- the document store, worked in through descriptors ----
// The document store `store` of the Vault folder, both opened without following a
// link, so that nothing read, written or removed inside lands anywhere else. Anything
// but a real folder at the store's name (a link, a file) is set aside, unopened, like
// a damaged manifest. None when the Vault folder or, without `create`, the store is
// not there; with `create` a missing store is made (0700) and its entry flushed.
// Blocking; failures are FileSystemErrors.
std::unique_ptr<Directory> openDocumentStore(FileSystem& fileSystem, const VaultPaths& paths, const QString& store,
                                             bool create);

// The parts of a document file's path (VaultPaths::documentFileInStore).
struct DocumentFile {
    VaultPaths paths;
    QString store;
    QString name;
    static DocumentFile of(const QString& path);
};

// Reads a sealed document file of at most `maxBytes` through its store, as
// readWholeFile does; ENOENT when the store is not there. Blocking.
QByteArray readDocumentFile(FileSystem& fileSystem, const QString& documentFile, std::int64_t maxBytes);
// Whether a regular file is at a document file's name. Blocking.
bool holdsDocumentFile(FileSystem& fileSystem, const QString& documentFile);
// Removes the regular file at a document file's name, when one is there. Blocking.
void removeDocumentFile(FileSystem& fileSystem, const QString& documentFile);

// True when the directory holds a file or link at any depth (links are not followed;
// empty sub-directories do not count). Blocking.
bool hasLocalVaultFiles(const QString& directory);

// Reads a whole Vault file of at most `maxBytes` (a link, a FIFO, anything but a
// regular file, and a larger file are FileSystemErrors, see readStoredFile). Blocking.
QByteArray readWholeFile(FileSystem& fileSystem, const QString& path, std::int64_t maxBytes);

// What stood at the Vault folder's name instead of a folder, now under `path`.
struct SetAsideEntry {
    QString path;
    bool link = false;
};

// Blocking: the Vault folder itself must be a real folder. A link (or a file) at its
// name would lead every read and write of the Vault somewhere else: it is set aside
// by a rename (the name followed by ".corrupt-" and a timestamp), never followed or
// removed, and the Vault goes on as one whose folder is missing. None when a folder
// or nothing is there.
// The user must learn where it went even when this program ends before it can say so
// (a wrong PIN, a quit): a small note is left beside it (the name followed by
// ".notice-" and the same timestamp) until `takeSetAsideNotes` reads it. A note that
// cannot be written is done without: the set-aside itself is what keeps the data.
std::optional<SetAsideEntry> setAsideUnlessFolder(FileSystem& fileSystem, const QString& directory);

// Blocking: what was set aside at the Vault folder's name and not told yet, oldest
// first, each note removed as it is read. Anything but a regular file at a note's name
// is left alone. Never fails: a note that cannot be read stays for the next time.
std::vector<SetAsideEntry> takeSetAsideNotes(FileSystem& fileSystem, const QString& directory);

// True when a FileSystemError of readWholeFile says the entry itself is wrong (a link,
// not a regular file, too large) rather than that the disk failed.
bool isDamagedEntryError(std::optional<int> osError);

}  // namespace vault

}  // namespace quorvel
