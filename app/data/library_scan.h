#pragma once
// The disk half of loading the library: choosing the index among the candidates,
// putting back or dropping parked files, dropping documents whose file is gone and
// adopting orphan files. Blocking; runs on a worker thread.

#include <QHash>
#include <QList>
#include <QStringList>
#include <optional>

#include "app/core/file_system.h"
#include "app/data/library_document.h"
#include "app/data/library_folder.h"
#include "app/data/library_paths.h"
#include "app/data/library_removal_intents.h"

namespace quorvel {

// What a load from the backup copy produced, item by item: a digest of each field sync
// shares, so that a field still as the backup had it is told from one the person
// changed since, field by field. A mark of an earlier version holds one digest of the
// whole item instead.
struct BackupValues {
    QHash<QString, QStringList> documents;
    QHash<QString, QStringList> folders;
    bool isEmpty() const { return documents.isEmpty() && folders.isEmpty(); }
};

// Name, folder, favourite.
QStringList backupDigests(const LibraryDocument& document);
// Name, parent folder.
QStringList backupDigests(const LibraryFolder& folder);
// For each field of `now`, whether it holds the value `recorded` gave it.
QList<bool> backupFieldsHeld(const QStringList& recorded, const QStringList& now, const QString& wholeDigest);
QString backupDigest(const LibraryDocument& document);
QString backupDigest(const LibraryFolder& folder);
QByteArray serializeBackupMark(const BackupValues& values);
// None when the text is not a mark this program wrote with its items.
std::optional<BackupValues> parseBackupMark(QByteArrayView text);

struct LibraryScan {
    enum class Source { none, index, next, backup };
    Source source = Source::none;
    int sourceVersion = 0;
    QList<LibraryDocument> documents;
    QList<LibraryFolder> folders;
    // Index files that failed to parse, to be set aside under a ".corrupt-" name.
    QStringList setAside;
    // Something had to be repaired: a notice is due.
    bool recovered = false;
    // The index must be written again.
    bool rewrite = false;
    // The values come from the backup copy, at this load or at an earlier one whose
    // mark is still on disk.
    bool fromBackup = false;
    // The mark of an earlier load from the backup is on disk.
    bool fromBackupMarked = false;
    // What that mark records; empty for a mark of an earlier version.
    BackupValues backupValues;
    // Something stands at the mark's name that is not this program's small regular
    // file (a link, a folder, a FIFO, too large): it is set aside, never followed.
    bool fromBackupMarkForeign = false;
    // The removals recorded before their commit whose items the index, as read, no
    // longer lists. An entry whose item is still listed never reached the index (killed
    // or refused) and is dropped. Read from the backup copy, from a next file beside a
    // damaged index, or from no index at all, none of them counts: nothing tells whether
    // their removal was committed.
    LibraryRemovalIntents removalIntents;
    // Entries were dropped: the record is to be written again.
    bool removalIntentsVoided = false;
    // Something stands at the record's name that is not this program's record (a link,
    // a folder, a FIFO, too large, not one): it is set aside, never followed.
    bool removalIntentsForeign = false;
};

// Creates "documents" when missing, then runs the load's steps up to the rewrite.
// An unsupported index version, a read failure (other than damaged content), or a
// failure to list, hash, move or delete ends it with that failure.
LibraryScan scanLibrary(FileSystem& fileSystem, const LibraryPaths& paths);

}  // namespace quorvel
