/*
 * Reads and writes the library's JSON index and sets the rules for ids and names. parse accepts an
 * index only as a whole: the version decides which rules apply, then documents, folders and the
 * links between them are checked, and the first fault throws. serialize does no such checks, so
 * its callers must pass lists that parse would accept. The normalizing functions turn names into
 * the stored form or throw.
 */
#include "app/data/library_index.h"

#include <QHash>
#include <QSet>

#include "app/core/errors.h"

namespace quorvel::library_index {

namespace {

bool isLowerHex(QStringView text, qsizetype length) {
    // Checked first, because the loop reads exactly length units.
    if (text.size() != length) return false;
    const char16_t* units = text.utf16();
    bool valid = true;
    // No early exit: a branch-free loop over ids that are almost always valid.
    for (qsizetype i = 0; i < length; ++i) {
        const char16_t u = units[i];
        valid &= (u >= u'0' && u <= u'9') | (u >= u'a' && u <= u'f');
    }
    return valid;
}

[[noreturn]] void damaged() { throw FormatError(QStringLiteral("Índice de biblioteca dañado")); }

// What trimming removes: Unicode white space and the zero-width no-break space.
bool isWhiteSpace(QChar c) { return c.isSpace() || c.unicode() == 0xFEFF; }

}  // namespace

QString trimWhiteSpace(const QString& text) {
    // The two ends meet on text that is all white space, which gives an empty string.
    qsizetype start = 0, end = text.size();
    while (start < end && isWhiteSpace(text[start])) ++start;
    while (end > start && isWhiteSpace(text[end - 1])) --end;
    return text.mid(start, end - start);
}

bool isPdfId(QStringView text) { return isLowerHex(text, 64); }

bool isFolderId(QStringView text) { return isLowerHex(text, 32); }

// Tests a name as it stands and does not trim: " Tesis" is refused. The length counts UTF-16
// units, so a character outside the basic plane uses two of the 120.
bool isValidFolderName(QStringView name) {
    if (name.isEmpty() || name.size() > 120) return false;
    if (isWhiteSpace(name.front()) || isWhiteSpace(name.back())) return false;
    if (name == u"." || name == u"..") return false;
    for (const QChar c : name) {
        if (c == u'/' || c == u'\\' || c.unicode() < 0x20) return false;
    }
    return true;
}

// "  Tesis " becomes "Tesis"; a name of spaces alone trims to nothing and throws. The error
// carries the name as it was given.
QString normalizedFolderName(const QString& name) {
    QString trimmed = trimWhiteSpace(name);
    if (!isValidFolderName(trimmed)) {
        throw ArgumentError(QStringLiteral("name"), QStringLiteral("Nombre de carpeta no válido"), name);
    }
    return trimmed;
}

QString normalizedDocumentName(const QString& name) {
    static const QString kExtension = QStringLiteral(".pdf");
    const QString trimmed = trimWhiteSpace(name);
    const bool hasExtension = trimmed.endsWith(kExtension, Qt::CaseInsensitive);
    // "Informe" becomes "Informe.pdf", while "Informe.PDF" keeps its own extension. The limit
    // applies to the result: 116 units without an extension give 120 and pass, 117 give 121 and
    // fail.
    QString result = hasExtension ? trimmed : trimmed + kExtension;
    // The trimmed name is tested, not the result, so ".pdf" alone and "Informe." are refused
    // although adding the extension would hide the trailing dot.
    bool valid = !trimmed.isEmpty() && trimmed != u"." && trimmed != u".." &&
                 trimmed.compare(kExtension, Qt::CaseInsensitive) != 0 && !trimmed.endsWith(u'.') &&
                 result.size() <= 120;
    for (const QChar c : trimmed) {
        const char16_t u = c.unicode();
        if (u < 0x20 || u == 0x7F || u == u'/' || u == u'\\' || u == u'<' || u == u'>' || u == u':' ||
            u == u'"' || u == u'|' || u == u'?' || u == u'*') {
            valid = false;
        }
    }
    if (!valid) throw ArgumentError(QStringLiteral("name"), QStringLiteral("Nombre de PDF no válido"), name);
    return result;
}

LibraryIndex parse(QByteArrayView text) {
    // The index is read leniently: a key written twice keeps its last value.
    JsonReadOptions options;
    options.rejectDuplicateKeys = false;
    const JsonValue root = parseJson(text, options);
    const JsonObject& top = root.asObject();

    const JsonValue* versionValue = top.find(u"version");
    // Tested before the general check so that an index from a newer program is reported as
    // unsupported and not as damaged.
    if (versionValue && versionValue->isInteger() && versionValue->asInteger() > kNewestReadableVersion) {
        throw UnsupportedError(QStringLiteral("Versión de biblioteca desconocida"));
    }
    if (!versionValue || !versionValue->isInteger() || versionValue->asInteger() < 1) damaged();
    const int version = static_cast<int>(versionValue->asInteger());

    LibraryIndex index;
    index.version = version;
    const JsonValue* documents = top.find(u"documents");
    if (!documents) throw TypeError(QStringLiteral("El índice no tiene documentos"));
    const JsonArray& documentArray = documents->asArray();
    index.documents.reserve(static_cast<qsizetype>(documentArray.size()));
    QSet<QString> documentIds;
    documentIds.reserve(static_cast<qsizetype>(documentArray.size()));
    for (const JsonValue& value : documentArray) {
        LibraryDocument document = LibraryDocument::fromJson(value.asObject());
        if (!isPdfId(document.id()) || !isPdfId(document.contentHash())) damaged();
        // Only version 4 may hold independent copies, whose id differs from the content hash;
        // version() below picks 4 for the same reason.
        if (version != 4 && document.id() != document.contentHash()) damaged();
        if (documentIds.contains(document.id())) damaged();
        documentIds.insert(document.id());
        index.documents.push_back(std::move(document));
    }

    // Version 1 has no folders, so a document that names one is a fault and the folder list is not
    // looked for.
    if (version == 1) {
        for (const LibraryDocument& document : index.documents) {
            if (document.folderId()) damaged();
        }
        return index;
    }

    const JsonValue* folders = top.find(u"folders");
    if (!folders) throw TypeError(QStringLiteral("El índice no tiene carpetas"));
    const JsonArray& folderArray = folders->asArray();
    QHash<QString, qsizetype> folderAt;
    for (const JsonValue& value : folderArray) {
        LibraryFolder folder = LibraryFolder::fromJson(value.asObject());
        if (!isFolderId(folder.id()) || !isValidFolderName(folder.name())) damaged();
        if (folderAt.contains(folder.id())) damaged();
        // The size before the append is the position the folder is about to take. Positions stay
        // right when the list grows and moves its elements.
        folderAt.insert(folder.id(), index.folders.size());
        index.folders.push_back(std::move(folder));
    }

    // Every parent chain must end at the top level without a cycle. Folders already
    // known to reach the top end later walks early, so the check stays linear.
    QSet<QString> reachesTop;
    // Follows parents upwards from each folder. If A lies in B and B is at the top, the walk from
    // A marks both, and the walk from B stops at once. If B also lies in A, the walk meets A again
    // and the index is damaged.
    for (const LibraryFolder& start : index.folders) {
        QSet<QString> onWalk;
        std::vector<const QString*> walk;
        const LibraryFolder* folder = &start;
        while (true) {
            if (reachesTop.contains(folder->id())) break;
            if (onWalk.contains(folder->id())) damaged();
            onWalk.insert(folder->id());
            walk.push_back(&folder->id());
            if (!folder->parentId()) break;
            const auto parent = folderAt.constFind(*folder->parentId());
            // A parent id that no folder carries is a fault here, whereas the folder counts merely
            // ignore such a link.
            if (parent == folderAt.constEnd()) damaged();
            folder = &index.folders[*parent];
        }
        for (const QString* id : walk) reachesTop.insert(*id);
    }

    for (const LibraryDocument& document : index.documents) {
        // Possible only now that all folders are known, since documents are read first.
        if (document.folderId() && !folderAt.contains(*document.folderId())) damaged();
    }
    return index;
}

// Picks the version from the content, not from the index that was read: 3 unless some document is
// an independent copy, and 3 for an empty library.
int version(const QList<LibraryDocument>& documents) {
    for (const LibraryDocument& document : documents) {
        if (document.id() != document.contentHash()) return 4;
    }
    return 3;
}

namespace {

// The same bytes as LibraryDocument::toJson and LibraryFolder::toJson written by
// writeJson, without building the JSON values: a commit serialises the whole library.
void appendText(QByteArray& out, const char* key, QStringView text) {
    // The key is written as it stands, so it must bring its own quotes, colon and any leading
    // brace or comma.
    out += key;
    appendJsonString(out, text);
}

void appendOptionalText(QByteArray& out, const char* key, const std::optional<QString>& text) {
    out += key;
    if (text) {
        appendJsonString(out, *text);
    } else {
        out += "null";
    }
}

void appendDocument(QByteArray& out, const LibraryDocument& document) {
    appendText(out, "{\"id\":", document.id());
    // Left out when equal to the id, as in toJson; a change to one writer must be made in the
    // other.
    if (document.contentHash() != document.id()) appendText(out, ",\"contentHash\":", document.contentHash());
    appendText(out, ",\"name\":", document.name());
    out += ",\"importedAt\":\"";
    document.importedAt().appendIso8601(out);
    out += "\",\"lastOpenedAt\":\"";
    document.lastOpenedAt().appendIso8601(out);
    // The leading quote closes the lastOpenedAt value opened above, so these literals cannot be
    // reordered separately.
    out += document.isFavorite() ? "\",\"isFavorite\":true" : "\",\"isFavorite\":false";
    appendOptionalText(out, ",\"folderId\":", document.folderId());
    out += document.cloudEligible() ? ",\"cloudEligible\":true}" : ",\"cloudEligible\":false}";
}

void appendFolder(QByteArray& out, const LibraryFolder& folder) {
    appendText(out, "{\"id\":", folder.id());
    appendText(out, ",\"name\":", folder.name());
    appendOptionalText(out, ",\"parentId\":", folder.parentId());
    out += '}';
}

}  // namespace

QByteArray serialize(const QList<LibraryDocument>& documents, const QList<LibraryFolder>& folders) {
    QByteArray out;
    // A size estimate to save reallocations, not a limit: 100 documents and 10 folders reserve 64
    // + 36000 + 1200 = 37264 bytes, and longer names simply make the buffer grow.
    out.reserve(64 + documents.size() * 360 + folders.size() * 120);
    out += "{\"version\":";
    out += QByteArray::number(version(documents));
    out += ",\"documents\":[";
    for (qsizetype i = 0; i < documents.size(); ++i) {
        if (i) out += ',';
        appendDocument(out, documents[i]);
    }
    // Written even when there are no folders, because parse requires the key from version 2 on.
    out += "],\"folders\":[";
    for (qsizetype i = 0; i < folders.size(); ++i) {
        if (i) out += ',';
        appendFolder(out, folders[i]);
    }
    out += "]}";
    return out;
}

}  // namespace quorvel::library_index
