/*
 * Keeps two ordered id lists free of repeats and within a common bound, and converts them to and
 * from a versioned JSON record. Parsed ids go through the same add as new ones, so a loaded record
 * obeys the same rules. Writing replaces the whole file, or removes it once both lists are empty.
 */
#include "app/data/library_removal_intents.h"

#include <algorithm>

#include "app/core/date_time.h"
#include "app/core/errors.h"
#include "app/core/json.h"
#include "app/data/library_index.h"
#include "app/data/library_index_commit.h"

namespace quorvel {

namespace {

constexpr std::int64_t kVersion = 1;

// The set grows with the list, so an id repeated within `ids` is also added once; an id already
// present keeps its old position.
void addNew(QStringList& list, const QStringList& ids) {
    QSet<QString> present(list.cbegin(), list.cend());
    for (const QString& id : ids) {
        if (present.contains(id)) continue;
        present.insert(id);
        list.push_back(id);
    }
}

JsonArray idsJson(const QStringList& ids) {
    JsonArray array;
    array.reserve(static_cast<std::size_t>(ids.size()));
    for (const QString& id : ids) array.emplace_back(id);
    return array;
}

// One wrong element refuses the whole list, while an empty array is a valid empty list, distinct
// from none.
std::optional<QStringList> readIds(const JsonValue* value, bool (*valid)(QStringView)) {
    if (!value || !value->isArray()) return std::nullopt;
    QStringList ids;
    for (const JsonValue& id : value->asArray()) {
        if (!id.isString() || !valid(id.asString())) return std::nullopt;
        ids.push_back(id.asString());
    }
    return ids;
}

// Moves away whatever is at the name that is not a regular file, without following it.
void setAsideUnlessFile(FileSystem& fs, const QString& path) {
    const std::optional<FileStatus> standing = fs.entryStatus(path);
    if (standing && standing->kind != DirectoryEntry::Kind::file) {
        fs.rename(path, path + QStringLiteral(".corrupt-") + QString::number(DateTime::nowMicrosecondsSinceEpoch()));
    }
}

}  // namespace

void LibraryRemovalIntents::add(const QStringList& documentIds, const QStringList& folderIds) {
    addNew(documents, documentIds);
    addNew(folders, folderIds);
    // Bounded: a library whose removals no sync ever takes keeps its newest ones.
    const qsizetype excess = documents.size() + folders.size() - library_removal_intents::kMaxIds;
    if (excess <= 0) return;
    // The bound covers both lists together, and documents give way before folders. With 100
    // documents and 65600 folders the excess is 164: all 100 documents go, then the 64 oldest
    // folders.
    const qsizetype fromDocuments = std::min(excess, documents.size());
    documents.remove(0, fromDocuments);
    folders.remove(0, std::min(excess - fromDocuments, folders.size()));
}

void LibraryRemovalIntents::remove(const QSet<QString>& documentIds, const QSet<QString>& folderIds) {
    documents.removeIf([&documentIds](const QString& id) { return documentIds.contains(id); });
    folders.removeIf([&folderIds](const QString& id) { return folderIds.contains(id); });
}

namespace library_removal_intents {

QByteArray serialize(const LibraryRemovalIntents& intents) {
    JsonObject object;
    object.append(QStringLiteral("version"), kVersion);
    object.append(QStringLiteral("documents"), idsJson(intents.documents));
    object.append(QStringLiteral("folders"), idsJson(intents.folders));
    QByteArray text = writeJson(object);
    text.append('\n');
    return text;
}

std::optional<LibraryRemovalIntents> parse(QByteArrayView text) {
    try {
        const JsonValue parsed = parseJson(text);
        if (!parsed.isObject()) return std::nullopt;
        const JsonObject& object = parsed.asObject();
        const JsonValue* version = object.find(u"version");
        if (!version || !version->isInteger() || version->asInteger() != kVersion) return std::nullopt;
        std::optional<QStringList> documents = readIds(object.find(u"documents"), &library_index::isPdfId);
        std::optional<QStringList> folders = readIds(object.find(u"folders"), &library_index::isFolderId);
        if (!documents || !folders) return std::nullopt;
        LibraryRemovalIntents intents;
        intents.add(*documents, *folders);
        return intents;
    } catch (const AppError&) {
        // Malformed JSON ends like a wrong version, as none, so scanLibrary marks either as
        // foreign instead of failing to load.
        return std::nullopt;
    }
}

void write(FileSystem& fs, const LibraryPaths& paths, const LibraryRemovalIntents& intents) {
    const QString& file = paths.removalIntentsFile;
    // writeLibraryFileWhole checks only the ".next" name, so the record's own name is cleared
    // here, for the removal below as well.
    setAsideUnlessFile(fs, file);
    if (intents.isEmpty()) {
        // Only a regular file or nothing is expected here now; with nothing there, both the
        // removal and the flush are skipped.
        if (!fs.entryStatus(file)) return;
        fs.removeFile(file);
        // Without this flush a power cut could bring the removed record back, with entries already
        // settled.
        fs.flushDirectory(paths.root);
        return;
    }
    writeLibraryFileWhole(fs, paths, file, serialize(intents));
}

}  // namespace library_removal_intents

}  // namespace quorvel
