#include "app/data/library_scan.h"

#include <QCryptographicHash>
#include <QSet>

#include "app/core/errors.h"
#include "app/data/library_index.h"

namespace quorvel {

namespace {

const QString kPdfSuffix = QStringLiteral(".pdf");
const QString kParkedPrefix = QStringLiteral(".delete-");

QString sha256Hex(FileSystem& fs, const QString& path) {
    QCryptographicHash hash(QCryptographicHash::Sha256);
    fs.readFileChunks(path, [&hash](QByteArrayView chunk) { hash.addData(chunk); });
    return QString::fromLatin1(hash.result().toHex());
}

}  // namespace

LibraryScan scanLibrary(FileSystem& fs, const LibraryPaths& paths) {
    fs.createDirectories(paths.documentDirectory);
    LibraryScan scan;

    // The index, or the next file of an interrupted commit, or the backup.
    const std::pair<LibraryScan::Source, const QString*> candidates[] = {
        {LibraryScan::Source::index, &paths.indexFile},
        {LibraryScan::Source::next, &paths.nextIndexFile},
        {LibraryScan::Source::backup, &paths.backupIndexFile},
    };
    for (const auto& [source, path] : candidates) {
        if (!fs.isFile(*path)) continue;
        const QByteArray text = fs.readFile(*path);
        try {
            LibraryIndex index = library_index::parse(text);
            scan.source = source;
            scan.sourceVersion = index.version;
            scan.documents = std::move(index.documents);
            scan.folders = std::move(index.folders);
            break;
        } catch (const FormatError&) {
            // Damaged (including text that is not UTF-8): set it aside and try the next.
            scan.setAside.push_back(*path);
        } catch (const TypeError&) {
            scan.setAside.push_back(*path);
        }
    }

    // File names in "documents", kept in step with the moves and removals below.
    QSet<QString> files;
    QStringList names;
    for (const DirectoryEntry& entry : fs.listDirectory(paths.documentDirectory)) {
        if (entry.kind != DirectoryEntry::Kind::file) continue;
        files.insert(entry.name);
        names.push_back(entry.name);
    }
    // Directory order is arbitrary; a fixed order keeps adoptions repeatable.
    names.sort();

    // Parked removals: put a file back when its document is still listed and its own
    // file is gone; a parked file of a removal that was committed is deleted.
    QSet<QString> listed;
    listed.reserve(scan.documents.size());
    for (const LibraryDocument& document : scan.documents) listed.insert(document.id());
    for (const QString& name : names) {
        if (!name.startsWith(kParkedPrefix) || !name.endsWith(kPdfSuffix)) continue;
        const QStringView id = QStringView(name).sliced(kParkedPrefix.size(),
                                                        name.size() - kParkedPrefix.size() - kPdfSuffix.size());
        if (!library_index::isPdfId(id)) continue;
        const QString parked = joinPath(paths.documentDirectory, name);
        const QString own = id.toString() + kPdfSuffix;
        if (listed.contains(id.toString()) && !files.contains(own)) {
            fs.rename(parked, joinPath(paths.documentDirectory, own));
            files.insert(own);
        } else {
            fs.removeFile(parked);
        }
        files.remove(name);
    }

    scan.recovered = scan.source == LibraryScan::Source::next || scan.source == LibraryScan::Source::backup ||
                     !scan.setAside.isEmpty();
    scan.rewrite = scan.recovered || (scan.source != LibraryScan::Source::none && scan.sourceVersion <= 2);

    // Documents whose file is gone are dropped.
    const qsizetype before = scan.documents.size();
    scan.documents.removeIf([&files](const LibraryDocument& document) {
        return !files.contains(document.id() + kPdfSuffix);
    });
    if (scan.documents.size() != before) scan.recovered = scan.rewrite = true;

    // Orphan files named by a document id are adopted.
    listed.clear();
    for (const LibraryDocument& document : scan.documents) listed.insert(document.id());
    for (const QString& name : names) {
        if (!name.endsWith(kPdfSuffix) || !files.contains(name)) continue;
        const QString id = name.chopped(kPdfSuffix.size());
        if (!library_index::isPdfId(id) || listed.contains(id)) continue;
        const QString path = joinPath(paths.documentDirectory, name);
        const DateTime modified = DateTime::fromMicrosecondsSinceEpoch(fs.lastModifiedMicrosecondsSinceEpoch(path));
        scan.documents.push_back(LibraryDocument(id, sha256Hex(fs, path),
                                                 QStringLiteral("Documento recuperado ") + id.left(8) + kPdfSuffix,
                                                 modified, modified, false, std::nullopt, false));
        listed.insert(id);
        scan.recovered = scan.rewrite = true;
    }
    return scan;
}

}  // namespace quorvel
