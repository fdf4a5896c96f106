// The import engine: every document enters the library here.
//
// First half (imports overlap): stream the bytes into a staging file beside the
// documents while hashing them, refuse what is not a PDF, have the validator open it.
// Second half (one import at a time, in the operations' turn): decide the entry's id,
// move the staged file under it and commit the index.

#include <QRandomGenerator>
#include <QSet>
#include <algorithm>
#include <cerrno>

#include "app/core/background.h"
#include "app/core/date_time.h"
#include "app/core/errors.h"
#include "app/data/content_hash.h"
#include "app/data/document_repository.h"
#include "app/data/library_index.h"
#include "app/data/library_messages.h"

namespace quorvel {

namespace {

// Large enough that the per-call costs of reading, hashing and writing vanish; small
// enough that an import's memory stays flat whatever the document's size.
constexpr qsizetype kCopyChunk = qsizetype{1} << 20;
// Where "%PDF-" must begin: somewhere in the first 1024 bytes.
constexpr qsizetype kMarkerWindow = 1024;

struct StagedFile {
    QString contentHash;
    QByteArray head;  // the first kMarkerWindow bytes, or all of a shorter file
};

// Copies the stream into a new staging file and makes it durable. The bytes are
// hashed as they pass, so a document is read once: the digest is that of exactly the
// bytes written, and it is used only once the validator has accepted the file.
StagedFile stageStream(FileSystem& fs, const QString& staging, ByteSource& source) {
    auto writer = fs.createFile(staging);
    ContentHasher hasher;
    StagedFile staged;
    QByteArray buffer(kCopyChunk, Qt::Uninitialized);
    while (true) {
        const qsizetype count = source.read(buffer.data(), buffer.size());
        if (count <= 0) break;
        const QByteArrayView chunk(buffer.constData(), count);
        if (staged.head.size() < kMarkerWindow) {
            staged.head.append(chunk.first(std::min(count, kMarkerWindow - staged.head.size())));
        }
        hasher.add(chunk);
        writer->write(chunk);
    }
    writer->close();
    // The index will name this file; its bytes must be on the disk before that.
    fs.flushFile(staging);
    staged.contentHash = hasher.finishHex();
    return staged;
}

// The marker may start anywhere in the window as long as it ends inside it.
bool hasPdfMarker(const QByteArray& head) {
    return head.left(kMarkerWindow).contains("%PDF-");
}

// The last component of the display name read as a path (either separator), or the
// default name when it has none.
QString importedName(const QString& displayName) {
    qsizetype end = displayName.size();
    while (end > 0 && (displayName[end - 1] == u'/' || displayName[end - 1] == u'\\')) --end;
    qsizetype start = end;
    while (start > 0 && displayName[start - 1] != u'/' && displayName[start - 1] != u'\\') --start;
    const QString name = displayName.mid(start, end - start);
    return name.isEmpty() ? QStringLiteral("Documento PDF") : name;
}

bool cloudEligibleOrigin(LibraryChangeOrigin origin) {
    return origin == LibraryChangeOrigin::user || origin == LibraryChangeOrigin::nextcloud ||
           origin == LibraryChangeOrigin::quorvelCloud;
}

// A random id that is not the content hash, not a listed id and names no file.
QString drawFreeId(FileSystem& fs, const LibraryPaths& paths, const QSet<QString>& listed, const QString& hash,
                   const std::function<QString()>& random) {
    while (true) {
        QString id = random();
        if (id != hash && !listed.contains(id) && !fs.isFile(paths.documentFile(id))) return id;
    }
}

bool isAlreadyExists(const FileSystemError& error) {
    return error.osError() == EEXIST;
}

}  // namespace

QString DocumentRepository::_randomPdfId() {
    quint32 words[8];
    QRandomGenerator::system()->fillRange(words);
    static constexpr char kHex[] = "0123456789abcdef";
    QString id(64, Qt::Uninitialized);
    for (int i = 0; i < 64; ++i) id[i] = QLatin1Char(kHex[(words[i / 8] >> (4 * (i % 8))) & 0x0F]);
    return id;
}

QCoro::Task<LibraryDocument> DocumentRepository::importStream(std::shared_ptr<ByteSource> stream, QString displayName,
                                                              LibraryImportOptions options) {
    ImportRequest request;
    request.beforeCommit = std::move(options.beforeCommit);
    request.folderId = std::move(options.folderId);
    request.origin = options.origin;
    request.createIndependentCopy = options.createIndependentCopy;
    auto importing = _importStream(std::move(stream), std::move(displayName), std::move(request));
    co_return co_await importing;
}

QCoro::Task<LibraryDocument> DocumentRepository::importCloudStream(std::shared_ptr<ByteSource> stream,
                                                                   QString displayName,
                                                                   LibraryCloudImportOptions options) {
    if (!library_index::isPdfId(options.stableId) || !library_index::isPdfId(options.expectedContentHash)) {
        throw FormatError(library_messages::remoteDocumentInvalid());
    }
    ImportRequest request;
    request.beforeCommit = std::move(options.beforeCommit);
    request.folderId = std::move(options.folderId);
    request.origin = LibraryChangeOrigin::quorvelCloud;
    request.background = true;
    request.expectedContentHash = std::move(options.expectedContentHash);
    request.importedAt = options.importedAt;
    request.isFavorite = options.isFavorite;
    request.stableId = std::move(options.stableId);
    auto importing = _importStream(std::move(stream), std::move(displayName), std::move(request));
    co_return co_await importing;
}

QCoro::Task<LibraryDocument> DocumentRepository::_importStream(std::shared_ptr<ByteSource> stream, QString displayName,
                                                               ImportRequest request) {
    const Liveness::Token alive = _liveness.token();
    _requireFolder(request.folderId);
    const Token epoch = _accessEpoch;
    const JournalHook journal = journalHook;

    const bool guarded = request.beforeCommit || request.folderId || request.background ||
                         request.createIndependentCopy || request.stableId;
    const bool boundToEpoch = request.createIndependentCopy || request.stableId;
    // Run before each committing step and as the guard of the index write.
    const std::function<void()> check = [this, alive, guarded, boundToEpoch, epoch, folderId = request.folderId,
                                         beforeCommit = request.beforeCommit] {
        _requireAlive(alive);
        const auto ownChecks = [&] {
            if (guarded) _requireFolder(folderId);
            if (boundToEpoch && _accessEpoch != epoch) throw LibraryFolderTransferChangedException();
        };
        ownChecks();
        if (beforeCommit) beforeCommit();
        ownChecks();
    };

    const std::shared_ptr<FileSystem> fs = _fileSystem;
    const LibraryPaths paths = _paths;
    const QString staging = joinPath(
        paths.documentDirectory, QStringLiteral(".import-") + QString::number(DateTime::nowMicrosecondsSinceEpoch()) +
                                     QLatin1Char('-') + _randomPdfId() + QStringLiteral(".pdf"));

    // What the clean-up must undo.
    SerialQueue::Turn turn;
    QString movedTo;  // the target file, once the staged file is there
    bool committed = false;
    std::optional<LibraryDocument> result;
    std::exception_ptr failure;

    try {
        auto copying = inBackground([fs, paths, staging, stream] {
            fs->createDirectories(paths.documentDirectory);
            return stageStream(*fs, staging, *stream);
        });
        const StagedFile staged = co_await copying;
        _requireAlive(alive);
        if (!hasPdfMarker(staged.head)) throw FormatError(library_messages::notAPdf());

        // A copy: the validator may be a coroutine lambda whose captures must outlive
        // the wait even if the repository does not.
        const PdfValidator validate = _validatePdf;
        auto validating = validate(staging);
        co_await validating;
        _requireAlive(alive);

        const QString& hash = staged.contentHash;
        if (request.expectedContentHash && *request.expectedContentHash != hash) {
            throw FormatError(library_messages::remoteDocumentInvalid());
        }

        // ---- second half: one import at a time ----
        turn = co_await _operations.acquire();
        _requireAlive(alive);
        check();

        QSet<QString> listed;
        listed.reserve(_documents.size());
        for (const LibraryDocument& document : _documents) listed.insert(document.id());

        std::optional<LibraryDocument> existing;
        QString targetId;
        if (!request.stableId) {
            for (const LibraryDocument& document : _documents) {
                if (document.contentHash() != hash) continue;
                if (document.id() == hash) {
                    existing = document;
                    break;
                }
                if (!existing) existing = document;
            }
            targetId = existing ? existing->id() : hash;
        } else {
            targetId = *request.stableId;
            const auto found = std::find_if(_documents.cbegin(), _documents.cend(),
                                            [&](const LibraryDocument& d) { return d.id() == targetId; });
            if (found != _documents.cend()) existing = *found;
            if (existing && existing->contentHash() != hash) {
                throw FormatError(library_messages::remoteDocumentInvalid());
            }
        }

        const QString target = targetId;
        auto probing = inBackground([fs, paths, target] { return fs->isFile(paths.documentFile(target)); });
        const bool targetFileExists = co_await probing;
        _requireAlive(alive);

        if (existing && targetFileExists && !request.createIndependentCopy) {
            // ---- the content is already in the library ----
            if (request.stableId) {
                auto hashing =
                    inBackground([fs, paths, target] { return sha256OfFile(*fs, paths.documentFile(target)); });
                const QString existingHash = co_await hashing;
                _requireAlive(alive);
                if (existingHash != hash) throw FormatError(library_messages::remoteDocumentInvalid());
            }
            check();
            auto dropping = inBackground([fs, staging] { fs->removeFile(staging); });
            co_await dropping;
            _requireAlive(alive);
            check();

            const auto indexOfTarget = [this, &target] {
                for (qsizetype i = 0; i < _documents.size(); ++i) {
                    if (_documents[i].id() == target) return i;
                }
                throw LibraryFolderTransferChangedException();
            };
            const qsizetype at = indexOfTarget();
            if (isJournaledOrigin(request.origin) && !_documents[at].cloudEligible()) {
                const QList<LibraryDocument> documentsBefore = _documents;
                _documents[at] = documentsBefore[at].withCloudEligibility(true);
                auto writing = _writeOrRestore(documentsBefore, _folders, check);
                co_await writing;
                _requireAlive(alive);
            }
            if (!request.background) {
                auto opening = _markOpenedInTurn(target);
                co_await opening;
                _requireAlive(alive);
            }
            committed = true;
            auto handing = _announcementTurn(turn, request.origin, journal);
            SerialQueue::Turn announcementTurn = co_await handing;
            _requireAlive(alive);
            auto announcing = _changed(LibraryChangeKind::documentSaved, target, request.origin, journal, {});
            co_await announcing;
            _requireAlive(alive);
            result = _documents[indexOfTarget()];
        } else {
            // ---- a new entry ----
            // Never over a listed document's file or any file present: such content
            // becomes an independent copy under a random id. So does an independent
            // copy of content the library holds; the first copy of new content is
            // named by its hash.
            bool replacesExisting = existing.has_value();
            bool needsRandomId = false;
            if (!request.stableId) {
                const bool taken = listed.contains(targetId) || targetFileExists;
                needsRandomId = request.createIndependentCopy ? existing || taken : !existing && taken;
            }
            if (request.stableId && !existing && targetFileExists) {
                throw FormatError(library_messages::remoteDocumentInvalid());
            }
            if (needsRandomId) {
                replacesExisting = false;
                auto drawing = inBackground([fs, paths, listed, hash] {
                    return drawFreeId(*fs, paths, listed, hash, &DocumentRepository::_randomPdfId);
                });
                targetId = co_await drawing;
                _requireAlive(alive);
            }
            check();

            const bool mayRedraw = !request.stableId;
            const QString firstChoice = targetId;
            auto moving = inBackground([fs, paths, staging, firstChoice, listed, hash, mayRedraw] {
                QString id = firstChoice;
                while (true) {
                    try {
                        fs->renameNoReplace(staging, paths.documentFile(id));
                        return id;
                    } catch (const FileSystemError& error) {
                        // A file appeared under that name since it was checked.
                        if (!isAlreadyExists(error)) throw;
                        if (!mayRedraw) throw FormatError(library_messages::remoteDocumentInvalid());
                        id = drawFreeId(*fs, paths, listed, hash, &DocumentRepository::_randomPdfId);
                    }
                }
            });
            const QString movedId = co_await moving;
            movedTo = paths.documentFile(movedId);
            if (movedId != targetId) replacesExisting = false;
            targetId = movedId;
            // The moved name must be durable before the index names it.
            auto flushing = inBackground([fs, paths] { fs->flushDirectory(paths.documentDirectory); });
            co_await flushing;
            _requireAlive(alive);
            check();

            const DateTime now = DateTime::now();
            const LibraryDocument entry(targetId, hash, importedName(displayName), request.importedAt.value_or(now),
                                        now, request.isFavorite, request.folderId, cloudEligibleOrigin(request.origin));
            const QList<LibraryDocument> documentsBefore = _documents;
            if (replacesExisting) {
                _documents.removeIf([&](const LibraryDocument& d) { return d.id() == existing->id(); });
            }
            _documents.push_back(entry);
            auto writing = _writeOrRestore(documentsBefore, _folders, check);
            co_await writing;
            committed = true;
            _requireAlive(alive);
            auto handing = _announcementTurn(turn, request.origin, journal);
            SerialQueue::Turn announcementTurn = co_await handing;
            _requireAlive(alive);
            auto announcing = _changed(LibraryChangeKind::documentSaved, targetId, request.origin, journal, {});
            co_await announcing;
            result = entry;
        }
    } catch (...) {
        failure = std::current_exception();
    }

    if (failure) {
        // Files only: the lists were put back by the failed write, or never changed.
        // A failure while cleaning up is secondary; the caller sees the first one.
        const QString leftover = committed ? QString() : movedTo;
        try {
            auto cleaning = inBackground([fs, staging, leftover] {
                if (fs->isFile(staging)) fs->removeFile(staging);
                if (!leftover.isEmpty() && fs->isFile(leftover)) fs->removeFile(leftover);
            });
            co_await cleaning;
        } catch (...) {
        }
        std::rethrow_exception(failure);
    }
    co_return *result;
}

}  // namespace quorvel
