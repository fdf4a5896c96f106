#include "app/data/library_scan.h"

#include <QCryptographicHash>
#include <QHash>
#include <QSet>
#include <algorithm>
#include <cerrno>

#include "app/core/errors.h"
#include "app/core/json.h"
#include "app/data/content_hash.h"
#include "app/data/library_index.h"

namespace quorvel {

namespace {

const QString kPdfSuffix = QStringLiteral(".pdf");
const QString kParkedPrefix = QStringLiteral(".delete-");
// A digest per item of the library; anything larger is not this program's.
constexpr std::size_t kFromBackupMarkMaxBytes = 32 * 1024 * 1024;
constexpr std::int64_t kFromBackupMarkVersion = 3;
// Marks of this version hold one digest of each item's fields together.
constexpr std::int64_t kWholeItemMarkVersion = 2;

QString digestOf(const JsonValue& fields) {
    // Half a SHA-256 tells one item's values apart; the mark stays small.
    return QString::fromLatin1(
        QCryptographicHash::hash(writeJson(fields), QCryptographicHash::Sha256).left(16).toHex());
}

JsonValue optionalText(const std::optional<QString>& text) {
    return text ? JsonValue(*text) : JsonValue();
}

QString fieldDigest(const char* field, JsonValue value) {
    return digestOf(JsonArray{JsonValue(QString::fromLatin1(field)), std::move(value)});
}

JsonObject digestsJson(const QHash<QString, QStringList>& digests) {
    QStringList ids = digests.keys();
    ids.sort();
    JsonObject object;
    for (const QString& id : ids) {
        JsonArray fields;
        for (const QString& digest : digests.value(id)) fields.push_back(JsonValue(digest));
        object.append(id, JsonValue(std::move(fields)));
    }
    return object;
}

std::optional<QHash<QString, QStringList>> readDigests(const JsonValue* value, bool wholeItems, qsizetype fields) {
    if (!value || !value->isObject()) return std::nullopt;
    QHash<QString, QStringList> digests;
    for (const auto& [id, recorded] : value->asObject()) {
        if (wholeItems) {
            if (!recorded.isString()) return std::nullopt;
            digests.insert(id, QStringList{recorded.asString()});
            continue;
        }
        if (!recorded.isArray() || static_cast<qsizetype>(recorded.asArray().size()) != fields) return std::nullopt;
        QStringList list;
        for (const JsonValue& digest : recorded.asArray()) {
            if (!digest.isString()) return std::nullopt;
            list.push_back(digest.asString());
        }
        digests.insert(id, std::move(list));
    }
    return digests;
}

// An exact, case-sensitive suffix test on UTF-16 units (QString::endsWith goes through
// the general string comparison, which shows up when run on every file of a library).
bool hasSuffix(const QString& text, const QString& suffix) {
    const qsizetype n = suffix.size();
    return text.size() >= n && std::equal(suffix.utf16(), suffix.utf16() + n, text.utf16() + text.size() - n);
}

bool hasPrefix(const QString& text, const QString& prefix) {
    const qsizetype n = prefix.size();
    return text.size() >= n && std::equal(prefix.utf16(), prefix.utf16() + n, text.utf16());
}

}  // namespace

QString backupDigest(const LibraryDocument& document) {
    return digestOf(JsonArray{JsonValue(QStringLiteral("document")), JsonValue(document.name()),
                              optionalText(document.folderId()), JsonValue(document.isFavorite())});
}

QString backupDigest(const LibraryFolder& folder) {
    return digestOf(
        JsonArray{JsonValue(QStringLiteral("folder")), JsonValue(folder.name()), optionalText(folder.parentId())});
}

QStringList backupDigests(const LibraryDocument& document) {
    return {fieldDigest("name", JsonValue(document.name())), fieldDigest("folder", optionalText(document.folderId())),
            fieldDigest("favorite", JsonValue(document.isFavorite()))};
}

QStringList backupDigests(const LibraryFolder& folder) {
    return {fieldDigest("name", JsonValue(folder.name())), fieldDigest("parent", optionalText(folder.parentId()))};
}

QList<bool> backupFieldsHeld(const QStringList& recorded, const QStringList& now, const QString& wholeDigest) {
    QList<bool> held(now.size(), false);
    if (recorded.size() == now.size()) {
        for (qsizetype field = 0; field < now.size(); ++field) held[field] = recorded[field] == now[field];
    } else if (recorded.size() == 1 && recorded.front() == wholeDigest) {
        // An earlier mark tells only whether the item as a whole is untouched.
        held.fill(true);
    }
    return held;
}

QByteArray serializeBackupMark(const BackupValues& values) {
    JsonObject object;
    object.append(QStringLiteral("version"), kFromBackupMarkVersion);
    object.append(QStringLiteral("documents"), digestsJson(values.documents));
    object.append(QStringLiteral("folders"), digestsJson(values.folders));
    QByteArray text = writeJson(object);
    text.append('\n');
    return text;
}

std::optional<BackupValues> parseBackupMark(QByteArrayView text) {
    try {
        const JsonValue parsed = parseJson(text);
        if (!parsed.isObject()) return std::nullopt;
        const JsonObject& object = parsed.asObject();
        const JsonValue* version = object.find(u"version");
        if (!version || !version->isInteger()) return std::nullopt;
        const bool wholeItems = version->asInteger() == kWholeItemMarkVersion;
        if (!wholeItems && version->asInteger() != kFromBackupMarkVersion) return std::nullopt;
        std::optional<QHash<QString, QStringList>> documents = readDigests(object.find(u"documents"), wholeItems, 3);
        std::optional<QHash<QString, QStringList>> folders = readDigests(object.find(u"folders"), wholeItems, 2);
        if (!documents || !folders) return std::nullopt;
        return BackupValues{std::move(*documents), std::move(*folders)};
    } catch (const AppError&) {
        return std::nullopt;
    }
}

LibraryScan scanLibrary(FileSystem& fs, const LibraryPaths& paths) {
    fs.createDirectories(paths.documentDirectory);
    LibraryScan scan;

    // The index, or the next file of an interrupted commit, or the backup.
    const std::pair<LibraryScan::Source, const QString*> candidates[] = {
        {LibraryScan::Source::index, &paths.indexFile},
        {LibraryScan::Source::next, &paths.nextIndexFile},
        {LibraryScan::Source::backup, &paths.backupIndexFile},
    };
    // The items of the index exactly as read, before documents whose file is gone are
    // dropped: what settles the record of removals.
    QSet<QString> readDocuments;
    QSet<QString> readFolders;
    for (const auto& [source, path] : candidates) {
        if (!fs.isFile(*path)) continue;
        const QByteArray text = fs.readFile(*path);
        try {
            LibraryIndex index = library_index::parse(text);
            scan.source = source;
            scan.sourceVersion = index.version;
            scan.documents = std::move(index.documents);
            scan.folders = std::move(index.folders);
            for (const LibraryDocument& document : scan.documents) readDocuments.insert(document.id());
            for (const LibraryFolder& folder : scan.folders) readFolders.insert(folder.id());
            break;
        } catch (const FormatError&) {
            // Damaged (including text that is not UTF-8): set it aside and try the next.
            scan.setAside.push_back(*path);
        } catch (const TypeError&) {
            scan.setAside.push_back(*path);
        }
    }

    // The record of removals about to be committed, read without following a link.
    try {
        const QByteArray text =
            fs.readStoredFile(paths.removalIntentsFile, library_removal_intents::kMaxBytes);
        if (std::optional<LibraryRemovalIntents> intents = library_removal_intents::parse(text)) {
            scan.removalIntents = std::move(*intents);
        } else {
            scan.removalIntentsForeign = true;
        }
    } catch (const FileSystemError& error) {
        if (error.osError() != ENOENT) scan.removalIntentsForeign = true;
    }

    // "<stem>.pdf" files in "documents", by stem, each marked once a listed document
    // claims it; kept in step with the moves and removals of parked files below.
    QHash<QString, bool> pdfFiles;
    QStringList parkedNames;
    const std::vector<DirectoryEntry> entries = fs.listDirectory(paths.documentDirectory);
    pdfFiles.reserve(static_cast<qsizetype>(entries.size()));
    for (const DirectoryEntry& entry : entries) {
        if (entry.kind != DirectoryEntry::Kind::file || !hasSuffix(entry.name, kPdfSuffix)) continue;
        pdfFiles.insert(entry.name.chopped(kPdfSuffix.size()), false);
        if (hasPrefix(entry.name, kParkedPrefix)) parkedNames.push_back(entry.name);
    }

    // Parked removals: put a file back when its document is still listed and its own
    // file is gone; a parked file of a removal that was committed is deleted.
    if (!parkedNames.isEmpty()) {
        QSet<QString> listed;
        listed.reserve(scan.documents.size());
        for (const LibraryDocument& document : scan.documents) listed.insert(document.id());
        for (const QString& name : parkedNames) {
            const QString id = name.sliced(kParkedPrefix.size(),
                                           name.size() - kParkedPrefix.size() - kPdfSuffix.size());
            if (!library_index::isPdfId(id)) continue;
            const QString parked = joinPath(paths.documentDirectory, name);
            if (listed.contains(id) && !pdfFiles.contains(id)) {
                fs.rename(parked, paths.documentFile(id));
                pdfFiles.insert(id, false);
            } else {
                fs.removeFile(parked);
            }
            pdfFiles.remove(name.chopped(kPdfSuffix.size()));
        }
    }

    // Read as the program's own files are, without following a link. Whatever else
    // stands there never keeps the library closed: without its items it holds nothing
    // to take from the account, so every value here stays the person's.
    try {
        const QByteArray text = fs.readStoredFile(paths.fromBackupMarkFile, kFromBackupMarkMaxBytes);
        if (std::optional<BackupValues> values = parseBackupMark(text)) {
            scan.fromBackupMarked = true;
            scan.backupValues = std::move(*values);
        } else {
            scan.fromBackupMarkForeign = true;
        }
    } catch (const FileSystemError& error) {
        if (error.osError() != ENOENT) scan.fromBackupMarkForeign = true;
    }
    scan.fromBackup = scan.source == LibraryScan::Source::backup || scan.fromBackupMarked;

    scan.recovered = scan.source == LibraryScan::Source::next || scan.source == LibraryScan::Source::backup ||
                     !scan.setAside.isEmpty();
    scan.rewrite = scan.recovered || (scan.source != LibraryScan::Source::none && scan.sourceVersion <= 2);

    // Documents whose file is gone are dropped.
    const qsizetype before = scan.documents.size();
    scan.documents.removeIf([&pdfFiles](const LibraryDocument& document) {
        const auto file = pdfFiles.find(document.id());
        if (file == pdfFiles.end()) return true;
        file.value() = true;
        return false;
    });
    if (scan.documents.size() != before) scan.recovered = scan.rewrite = true;

    // Files named by a document id that no document claims are adopted, in name order
    // (directory order is arbitrary; a fixed order keeps adoptions repeatable).
    QStringList orphans;
    for (auto file = pdfFiles.cbegin(); file != pdfFiles.cend(); ++file) {
        if (!file.value() && library_index::isPdfId(file.key())) orphans.push_back(file.key());
    }
    orphans.sort();
    for (const QString& id : orphans) {
        const QString path = paths.documentFile(id);
        const DateTime modified = DateTime::fromMicrosecondsSinceEpoch(fs.lastModifiedMicrosecondsSinceEpoch(path));
        scan.documents.push_back(LibraryDocument(id, sha256OfFile(fs, path),
                                                 QStringLiteral("Documento recuperado ") + id.left(8) + kPdfSuffix,
                                                 modified, modified, false, std::nullopt, false));
        scan.recovered = scan.rewrite = true;
    }

    // What the index lists was never removed: a document dropped above for its lost file
    // still was, and its entry must not turn that loss into a removal everywhere. Without
    // the newest index (none, only its backup, or a next file beside a damaged index,
    // which may be one a refused commit left) nothing tells which removals were
    // committed, nor whether one was refused: every entry is dropped, and an item missing
    // here comes back from the account instead of being removed there. A next file with
    // no index beside it is a commit stopped between its renames: its own.
    if (!scan.removalIntents.isEmpty()) {
        QSet<QString> listedDocuments = std::move(readDocuments);
        QSet<QString> listedFolders = std::move(readFolders);
        const bool besideDamagedIndex =
            scan.source == LibraryScan::Source::next && scan.setAside.contains(paths.indexFile);
        if (scan.source == LibraryScan::Source::none || scan.source == LibraryScan::Source::backup ||
            besideDamagedIndex) {
            listedDocuments = QSet<QString>(scan.removalIntents.documents.cbegin(), scan.removalIntents.documents.cend());
            listedFolders = QSet<QString>(scan.removalIntents.folders.cbegin(), scan.removalIntents.folders.cend());
        }
        const qsizetype before = scan.removalIntents.documents.size() + scan.removalIntents.folders.size();
        scan.removalIntents.remove(listedDocuments, listedFolders);
        scan.removalIntentsVoided =
            scan.removalIntents.documents.size() + scan.removalIntents.folders.size() != before;
    }
    return scan;
}

}  // namespace quorvel
