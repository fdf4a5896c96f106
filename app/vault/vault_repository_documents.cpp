// Folder and document operations of the open Vault. Each change is one commit of
// the whole manifest; sealed files are written before the commit that lists them
// and deleted only after the commit that drops them, so a crash never leaves a live
// record without its file.

#include <cerrno>
#include <chrono>
#include <cstring>
#include <functional>

#include "app/core/background.h"
#include "app/core/errors.h"
#include "app/vault/vault_constants.h"
#include "app/vault/vault_crypto.h"
#include "app/vault/vault_device_record_lock.h"
#include "app/vault/vault_exceptions.h"
#include "app/vault/vault_repository.h"

namespace quorvel {

// Tasks are made in statements of their own and awaited by name (see background.h).

namespace {

void checkPdfBytes(QByteArrayView bytes) {
    if (bytes.size() > vault::kMaximumPdfBytes) throw FormatError(vault_messages::pdfTooLarge());
    if (bytes.size() < vault::kMinimumPdfBytes ||
        std::memcmp(bytes.data(), vault::kPdfSignature, 5) != 0) {
        throw FormatError(vault_messages::notAPdf());
    }
}

// Large enough that a part costs one system call among many megabytes, small enough
// that the disk starts early.
constexpr std::size_t kSealedWritePartBytes = std::size_t{2} << 20;

// Blocking: a new sealed document file, its bytes given by `write`, made as durable as
// the data before a manifest lists it (the file and its folder flushed; the folder made
// first when missing). It is written inside the store opened without following a link,
// never through one. A partial file is no use to anyone: any failure removes it and
// is rethrown.
void writeNewSealedFile(FileSystem& fs, const QString& file, const std::function<void(FileWriter&)>& write) {
    const vault::DocumentFile where = vault::DocumentFile::of(file);
    const std::unique_ptr<Directory> store = vault::openDocumentStore(fs, where.paths, where.store, true);
    try {
        std::unique_ptr<FileWriter> writer = store->createFile(where.name);
        write(*writer);
        writer->close();
        store->flushFile(where.name);
        store->flush();
    } catch (...) {
        try {
            const std::optional<FileStatus> entry = store->entryStatus(where.name);
            if (entry && entry->kind == DirectoryEntry::Kind::file) store->removeFile(where.name);
        } catch (...) {
        }
        throw;
    }
}

// The id of a sealed document file's path.
QString documentIdOf(const QString& file) {
    const QString name = file.section(QLatin1Char('/'), -1);
    return name.left(name.size() - static_cast<qsizetype>(std::strlen(vault::kDocumentFileSuffix)));
}

}  // namespace

// ---- folders ------------------------------------------------------------------

QCoro::Task<VaultFolder> VaultRepository::createFolder(QString name, std::optional<QString> parentId) {
    auto waiting = _turn();
    auto turn = co_await waiting;
    _requireUnlocked();
    const QString safe = vault::safeName(name);
    _requireFolder(parentId);
    const VaultFolderRecord record = VaultFolderRecord::create(safe, parentId);
    VaultFolderRecords folders = _folders;
    folders.put(record);
    auto committing = _commit(std::move(folders), _documents);
    co_await committing;
    co_return record.toFolder();
}

QCoro::Task<void> VaultRepository::renameFolder(QString folderId, QString name) {
    auto waiting = _turn();
    auto turn = co_await waiting;
    _requireUnlocked();
    const VaultFolderRecord& folder = _activeFolder(folderId);
    const QString safe = vault::safeName(name);
    if (safe == folder.name) co_return;
    VaultFolderRecords folders = _folders;
    folders.put(folder.changed(VaultFolderRecord::Change::renaming(safe)));
    auto committing = _commit(std::move(folders), _documents);
    co_await committing;
}

QCoro::Task<void> VaultRepository::deleteFolder(QString folderId) {
    auto waiting = _turn();
    auto turn = co_await waiting;
    _requireUnlocked();
    const VaultFolderRecord folder = _activeFolder(folderId);
    const std::optional<QString> parent = folder.parentId;
    VaultFolderRecords folders = _folders;
    folders.put(folder.changed(VaultFolderRecord::Change::deleting()));
    for (const VaultFolderRecord& child : _folders) {
        if (!child.deleted && child.parentId == folderId) {
            folders.put(child.changed(VaultFolderRecord::Change::moving(parent)));
        }
    }
    VaultDocumentRecords documents = _documents;
    for (const VaultDocumentRecord& document : _documents) {
        if (!document.deleted && document.folderId == folderId) {
            documents.put(document.changed(VaultDocumentRecord::Change::moving(parent)));
        }
    }
    auto committing = _commit(std::move(folders), std::move(documents));
    co_await committing;
}

// ---- imports ------------------------------------------------------------------

QCoro::Task<VaultDocument> VaultRepository::importPdf(QString path, std::optional<QString> folderId, QString name) {
    auto waiting = _turn();
    auto turn = co_await waiting;
    const Liveness::Token alive = _liveness.token();
    _requireUnlocked();
    if (_restoreRequired) throw VaultRestoreRequiredException();
    _requireFolder(folderId);
    const std::int64_t session = _session;
    const VaultDocumentRecord record = VaultDocumentRecord::create(vault::documentName(name), folderId, _now());
    const std::shared_ptr<FileSystem> fileSystem = _fileSystem;
    FileSystem* fs = fileSystem.get();
    const QString file = _paths.documentFileInStore(_documentStore, record.id);
    const QByteArray label = vault::documentAad(*_vaultId, record.id);
    // The job seals with its own copy of the key, which it wipes when it ends.
    auto key = std::make_shared<const SecretBytes>(_masterKey.clone());
    // The clean-up of a refused commit reads the manifests, also after a lock.
    const QString vaultId = *_vaultId;
    auto cleanupKey = key;

    // The file streams through a small buffer: each chunk is checked (the first for the
    // PDF signature), sealed and written while the next is read, so no buffer ever
    // holds the whole document, and its plaintext never sits in fresh memory the size
    // of the document. The sealed file is byte for byte what sealing it whole makes.
    auto importing = inBackground([fs, path, file, key, label] {
        const std::optional<FileStatus> status = fs->status(path);
        if (!status || status->kind != DirectoryEntry::Kind::file || status->size < vault::kMinimumPdfBytes ||
            status->size > vault::kMaximumPdfBytes) {
            throw FormatError(vault_messages::invalidOrTooLargePdf());
        }
        const auto expected = static_cast<std::size_t>(status->size);
        vault::StreamSealer sealer(*key, label);
        writeNewSealedFile(*fs, file, [&](FileWriter& writer) {
            writer.write(sealer.header());
            QByteArray sealed;
            std::size_t total = 0;
            std::size_t sinceWriteback = 0;
            fs->readFileChunks(path, [&](QByteArrayView chunk) {
                // A file that grew since it was looked at is no longer the file that was checked.
                if (total + static_cast<std::size_t>(chunk.size()) > expected) {
                    throw FormatError(vault_messages::invalidOrTooLargePdf());
                }
                if (total == 0) {
                    if (chunk.size() < vault::kMinimumPdfBytes ||
                        std::memcmp(chunk.data(), vault::kPdfSignature, 5) != 0) {
                        throw FormatError(vault_messages::notAPdf());
                    }
                }
                total += static_cast<std::size_t>(chunk.size());
                if (sealed.size() < chunk.size()) sealed.resize(chunk.size());
                const std::size_t length = sealer.seal(chunk, reinterpret_cast<std::uint8_t*>(sealed.data()));
                writer.write(QByteArrayView(sealed.constData(), static_cast<qsizetype>(length)));
                // The disk starts on what is written while the rest is sealed.
                sinceWriteback += length;
                if (sinceWriteback >= kSealedWritePartBytes) {
                    writer.startWriteback();
                    sinceWriteback = 0;
                }
            });
            // A file that shrank is no longer the file that was checked either.
            if (total != expected) throw FormatError(vault_messages::invalidOrTooLargePdf());
            writer.write(sealer.finish());
        });
    });
    key.reset();  // the job holds the only copy
    const VaultPaths paths = _paths;
    const std::chrono::milliseconds patience = _deviceRecordLockWait;
    co_await importing;
    // Sealed for the session that asked for it, and listed only in that one. Another
    // program may have listed the file meanwhile (its unlock found it): that copy stays.
    if (!alive || _session != session) {
        try {
            auto discarding = _discardUnlisted(fileSystem, paths, vaultId, std::move(cleanupKey), {file}, patience);
            co_await discarding;
        } catch (...) {
            // Still there, listed by nothing: the next unlock finds it again.
        }
        throw StateError(vault_messages::locked());
    }
    VaultDocumentRecords documents = _documents;
    documents.put(record);
    auto committing = _commitListing(std::move(documents), fileSystem, file, vaultId, std::move(cleanupKey));
    co_await committing;
    co_return record.toDocument();
}

QCoro::Task<VaultDocument> VaultRepository::importPdfBytes(SecretBytes bytes, std::optional<QString> folderId,
                                                           QString name) {
    // Parameters live as long as the task object; a local is wiped when the body ends.
    SecretBytes plaintext = std::move(bytes);
    auto waiting = _turn();
    auto turn = co_await waiting;
    _checkImport(folderId, plaintext.view());
    const VaultDocumentRecord record = VaultDocumentRecord::create(vault::documentName(name), folderId, _now());
    auto buffer = std::make_shared<vault::SealingBuffer>(plaintext.size());
    buffer->sealCopyOf(plaintext.view(), _masterKey, vault::documentAad(*_vaultId, record.id));
    plaintext.wipe();
    auto importing = _importSealed(record, std::move(buffer));
    co_return co_await importing;
}

void VaultRepository::_checkImport(const std::optional<QString>& folderId, QByteArrayView plaintext) const {
    _requireUnlocked();
    if (_restoreRequired) throw VaultRestoreRequiredException();
    _requireFolder(folderId);
    checkPdfBytes(plaintext);
}

QCoro::Task<VaultDocument> VaultRepository::_importSealed(VaultDocumentRecord record,
                                                          std::shared_ptr<vault::SealingBuffer> sealed) {
    const std::shared_ptr<FileSystem> fileSystem = _fileSystem;
    const QString file = _documentFile(record.id);
    // The clean-up of a refused commit reads the manifests, also after a lock.
    const QString vaultId = *_vaultId;
    auto cleanupKey = std::make_shared<const SecretBytes>(_masterKey.clone());
    auto writing = _writeSealedDocument(std::move(sealed), record.id);
    co_await writing;
    VaultDocumentRecords documents = _documents;
    documents.put(record);
    auto committing = _commitListing(std::move(documents), fileSystem, file, vaultId, std::move(cleanupKey));
    co_await committing;
    co_return record.toDocument();
}

QCoro::Task<void> VaultRepository::_writeSealedDocument(std::shared_ptr<vault::SealingBuffer> sealed,
                                                        QString documentId) {
    const Liveness::Token alive = _liveness.token();
    _requireUnlocked();
    const std::shared_ptr<FileSystem> fileSystem = _fileSystem;
    FileSystem* fs = fileSystem.get();
    const QString file = _paths.documentFileInStore(_documentStore, documentId);
    // A buffer still holding plaintext is sealed by the job as it is written, with a copy
    // of the key that the job wipes when it ends.
    std::shared_ptr<const SecretBytes> key;
    QByteArray label;
    if (!sealed->isSealed()) {
        key = std::make_shared<const SecretBytes>(_masterKey.clone());
        label = vault::documentAad(*_vaultId, documentId);
    }
    // The clean-up after a lock reads the manifests on disk, so it takes the Vault id
    // and a copy of the key now.
    const QString vaultId = *_vaultId;
    auto cleanupKey = std::make_shared<const SecretBytes>(_masterKey.clone());
    const VaultPaths paths = _paths;
    const std::chrono::milliseconds patience = _deviceRecordLockWait;
    auto writing = inBackground([fs, file, sealed = std::move(sealed), key, label] {
        writeNewSealedFile(*fs, file, [&](FileWriter& writer) {
            if (sealed->isSealed()) {
                writer.write(sealed->sealed());
                return;
            }
            // Each part goes to the disk while the next is sealed, so the flush that
            // follows finds most of the file written already.
            sealed->sealInParts(*key, label, kSealedWritePartBytes, [&writer](QByteArrayView part) {
                writer.write(part);
                writer.startWriteback();
            });
        });
    });
    key.reset();  // the job holds the only copy
    co_await writing;
    if (!alive) {
        // Locked before any commit listed the file: it goes, but not when another
        // program listed it meanwhile (its unlock found it, say), as after a refused
        // commit.
        try {
            auto discarding = _discardUnlisted(fileSystem, paths, vaultId, std::move(cleanupKey), {file}, patience);
            co_await discarding;
        } catch (...) {
            // Still there, listed by nothing: the next unlock finds it again.
        }
        throw StateError(vault_messages::locked());
    }
}

QCoro::Task<void> VaultRepository::_commitListing(VaultDocumentRecords documents, std::shared_ptr<FileSystem> fileSystem,
                                                  QString file, QString vaultId,
                                                  std::shared_ptr<const SecretBytes> key) {
    const VaultPaths paths = _paths;
    const std::chrono::milliseconds patience = _deviceRecordLockWait;
    std::exception_ptr failure;
    try {
        auto committing = _commit(_folders, std::move(documents));
        co_await committing;
    } catch (...) {
        failure = std::current_exception();
    }
    if (!failure) co_return;
    try {
        auto discarding =
            _discardUnlisted(std::move(fileSystem), paths, vaultId, std::move(key), QStringList{file}, patience);
        co_await discarding;
    } catch (...) {
    }
    std::rethrow_exception(failure);
}

QCoro::Task<void> VaultRepository::_discardUnlisted(std::shared_ptr<FileSystem> fileSystem, VaultPaths paths,
                                                    QString vaultId, std::shared_ptr<const SecretBytes> key,
                                                    QStringList files, std::chrono::milliseconds patience) {
    auto locking = vault::FolderCommitLock::acquire(paths.directory, patience);
    const std::unique_ptr<vault::FolderCommitLock> commitLock = co_await locking;
    FileSystem* fs = fileSystem.get();
    auto discarding = inBackground([fs, paths, vaultId, key, files] {
        const std::optional<QSet<QString>> listed = vault::documentsListedOnDisk(*fs, paths, vaultId, *key);
        if (!listed) return;
        for (const QString& file : files) {
            if (listed->contains(documentIdOf(file))) continue;
            try {
                vault::removeDocumentFile(*fs, file);
            } catch (const FileSystemError&) {
            }
        }
    });
    key.reset();
    co_await discarding;
}

QString VaultRepository::_documentFile(const QString& documentId) const {
    return _paths.documentFileInStore(_documentStore, documentId);
}

QCoro::Task<void> VaultRepository::_deleteFile(std::shared_ptr<FileSystem> fileSystem, QString file) {
    FileSystem* fs = fileSystem.get();
    auto deleting = inBackground([fs, file] { vault::removeDocumentFile(*fs, file); });
    co_await deleting;
}

// ---- reading ------------------------------------------------------------------

QCoro::Task<SecretBytes> VaultRepository::readPdf(QString documentId) {
    _requireUnlocked();
    const Liveness::Token alive = _liveness.token();
    const std::int64_t session = _session;
    _activeDocument(documentId);
    const std::shared_ptr<FileSystem> fileSystem = _fileSystem;
    FileSystem* fs = fileSystem.get();
    const QString file = _paths.documentFileInStore(_documentStore, documentId);
    const QByteArray label = vault::documentAad(*_vaultId, documentId);
    // The job opens with its own copy of the key, which it wipes when it ends.
    auto key = std::make_shared<const SecretBytes>(_masterKey.clone());

    // Read and opened in one job, off the event loop. None when the file is missing, is
    // not a regular file or is larger than any sealed PDF (none of that is ever opened
    // or read), or when it does not open as a PDF of this document. The sealed bytes
    // are read into ordinary memory (they are no secret, and the allocator hands back
    // pages it already has), the plaintext goes straight into the buffer handed out.
    // (Shared, as work results cross threads by copy.)
    auto reading = inBackground([fs, file, key, label]() -> std::shared_ptr<SecretBytes> {
        QByteArray sealed;
        try {
            sealed = vault::readDocumentFile(*fs, file, vault::kMaximumSealedDocumentBytes);
        } catch (const FileSystemError& failure) {
            if (failure.osError() == ENOENT || vault::isDamagedEntryError(failure.osError())) return nullptr;
            throw;
        }
        std::shared_ptr<SecretBytes> plaintext;
        try {
            plaintext = std::make_shared<SecretBytes>(vault::open(sealed, *key, label));
        } catch (const VaultCorruptException&) {
            return nullptr;
        }
        if (plaintext->size() < static_cast<std::size_t>(vault::kMinimumPdfBytes) ||
            std::memcmp(plaintext->data(), vault::kPdfSignature, 5) != 0) {
            return nullptr;
        }
        return plaintext;
    });
    key.reset();
    const std::shared_ptr<SecretBytes> plaintext = co_await reading;
    // Whatever was read belongs to the session that asked for it.
    if (!alive || _session != session) throw StateError(vault_messages::lockedDuringRead());
    if (!plaintext) {
        // This document only: the rest of the Vault stays usable.
        if (!_unavailableDocuments.contains(documentId)) {
            _unavailableDocuments.insert(documentId);
            _notify();
        }
        if (_pairedUserId) throw VaultRestoreRequiredException();
        throw VaultDocumentUnavailableException();
    }
    if (_unavailableDocuments.remove(documentId)) _notify();
    co_return std::move(*plaintext);
}

// ---- replacement, rename, move, delete -------------------------------------------

QCoro::Task<VaultDocument> VaultRepository::replacePdfBytes(QString documentId, SecretBytes bytes) {
    SecretBytes plaintext = std::move(bytes);
    auto waiting = _turn();
    auto turn = co_await waiting;
    _requireUnlocked();
    if (_restoreRequired) throw VaultRestoreRequiredException();
    const VaultDocumentRecord old = _activeDocument(documentId);
    checkPdfBytes(plaintext.view());
    const VaultDocumentRecord record = VaultDocumentRecord::create(old.name, old.folderId, _now());
    const std::shared_ptr<FileSystem> fileSystem = _fileSystem;
    const QString newFile = _documentFile(record.id);
    const QString oldFile = _documentFile(old.id);
    auto sealed = std::make_shared<vault::SealingBuffer>(plaintext.size());
    sealed->sealCopyOf(plaintext.view(), _masterKey, vault::documentAad(*_vaultId, record.id));
    plaintext.wipe();
    const QString vaultId = *_vaultId;
    auto cleanupKey = std::make_shared<const SecretBytes>(_masterKey.clone());

    auto writing = _writeSealedDocument(std::move(sealed), record.id);
    co_await writing;
    VaultDocumentRecords documents = _documents;
    documents.put(old.changed(VaultDocumentRecord::Change::deleting()));
    documents.put(record);
    auto committing = _commitListing(std::move(documents), fileSystem, newFile, vaultId, std::move(cleanupKey));
    co_await committing;
    // The old version's file is no longer listed; one that stays behind is ignored.
    try {
        auto deleting = _deleteFile(fileSystem, oldFile);
        co_await deleting;
    } catch (const FileSystemError&) {
    }
    co_return record.toDocument();
}

QCoro::Task<void> VaultRepository::renameDocument(QString documentId, QString name) {
    auto waiting = _turn();
    auto turn = co_await waiting;
    _requireUnlocked();
    const VaultDocumentRecord& document = _activeDocument(documentId);
    const QString newName = vault::documentName(name);
    if (newName == document.name) co_return;
    VaultDocumentRecords documents = _documents;
    documents.put(document.changed(VaultDocumentRecord::Change::renaming(newName)));
    auto committing = _commit(_folders, std::move(documents));
    co_await committing;
}

QCoro::Task<void> VaultRepository::moveDocument(QString documentId, std::optional<QString> folderId) {
    auto waiting = _turn();
    auto turn = co_await waiting;
    _requireUnlocked();
    const VaultDocumentRecord& document = _activeDocument(documentId);
    _requireFolder(folderId);
    if (document.folderId == folderId) co_return;
    VaultDocumentRecords documents = _documents;
    documents.put(document.changed(VaultDocumentRecord::Change::moving(folderId)));
    auto committing = _commit(_folders, std::move(documents));
    co_await committing;
}

QCoro::Task<VaultDocumentRemovalResult> VaultRepository::deleteDocument(QString documentId) {
    auto waiting = _turn();
    auto turn = co_await waiting;
    _requireUnlocked();
    const VaultDocumentRecord& document = _activeDocument(documentId);
    VaultDocumentRecords documents = _documents;
    documents.put(document.changed(VaultDocumentRecord::Change::deleting()));
    // The file's path is taken before the commit: a lock meanwhile resets the store.
    const std::shared_ptr<FileSystem> fileSystem = _fileSystem;
    const QString file = _documentFile(documentId);
    auto committing = _commit(_folders, std::move(documents));
    co_await committing;
    VaultDocumentRemovalResult result;
    try {
        auto deleting = _deleteFile(fileSystem, file);
        co_await deleting;
    } catch (const FileSystemError&) {
        result.cleanupFailed = true;
    }
    co_return result;
}

}  // namespace quorvel
