#include "app/data/library_scan.h"

#include <QHash>
#include <QSet>
#include <algorithm>
#include <cerrno>

#include "app/core/errors.h"
#include "app/data/content_hash.h"
#include "app/data/library_index.h"

namespace quorvel {

namespace {

const QString kPdfSuffix = QStringLiteral(".pdf");
const QString kParkedPrefix = QStringLiteral(".delete-");
// The mark holds a few bytes; anything larger is not this program's.
constexpr std::size_t kFromBackupMarkMaxBytes = 4096;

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

    // Its content does not matter (a write cut short still marks): only whether it is
    // there, read as the program's own files are, without following a link.
    try {
        fs.readStoredFile(paths.fromBackupMarkFile, kFromBackupMarkMaxBytes);
        scan.fromBackupMarked = true;
    } catch (const FileSystemError& error) {
        if (error.osError() != ENOENT) throw;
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
    return scan;
}

}  // namespace quorvel
