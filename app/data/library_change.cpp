/*
 * Maps change kinds and origins to fixed texts and decides from the origin alone whether a change
 * is journaled.
 */
#include "app/data/library_change.h"

namespace quorvel {

QString libraryChangeKindName(LibraryChangeKind kind) {
    switch (kind) {
        // These texts are stored, so renaming an enumerator must not change them.
        case LibraryChangeKind::documentSaved: return QStringLiteral("documentSaved");
        case LibraryChangeKind::documentChanged: return QStringLiteral("documentChanged");
        case LibraryChangeKind::documentRemoved: return QStringLiteral("documentRemoved");
        case LibraryChangeKind::folderCreated: return QStringLiteral("folderCreated");
        case LibraryChangeKind::folderChanged: return QStringLiteral("folderChanged");
        case LibraryChangeKind::folderRemoved: return QStringLiteral("folderRemoved");
    }
    // Reached only by a value outside the enumerators. Leaving out a default case lets compilers
    // warn when a new enumerator has no text.
    return {};
}

QString libraryChangeOriginName(LibraryChangeOrigin origin) {
    switch (origin) {
        case LibraryChangeOrigin::user: return QStringLiteral("user");
        case LibraryChangeOrigin::tool: return QStringLiteral("tool");
        case LibraryChangeOrigin::nextcloud: return QStringLiteral("nextcloud");
        case LibraryChangeOrigin::quorvelCloud: return QStringLiteral("quorvelCloud");
        case LibraryChangeOrigin::accountSyncRepair: return QStringLiteral("accountSyncRepair");
    }
    return {};
}

// Folder deletion asks this too, before recording a removal intent, so a deletion by `tool`
// records none.
bool isJournaledOrigin(LibraryChangeOrigin origin) {
    return origin == LibraryChangeOrigin::user || origin == LibraryChangeOrigin::nextcloud;
}

}  // namespace quorvel
