#pragma once
// One change of the library, as announced to the journal and the screens.

#include <QString>

namespace quorvel {

// The order is fixed; the cloud library's journal stores the names as text.
enum class LibraryChangeKind { documentSaved, documentChanged, documentRemoved, folderCreated, folderChanged, folderRemoved };

// Who made a change; decides whether it is journaled and whether an imported
// document may go to the cloud library.
enum class LibraryChangeOrigin { user, tool, nextcloud, quorvelCloud, accountSyncRepair };

// "documentSaved", ... as stored in the journal.
QString libraryChangeKindName(LibraryChangeKind kind);
QString libraryChangeOriginName(LibraryChangeOrigin origin);
// True for the origins whose changes go to the journal: `user` and `nextcloud`.
bool isJournaledOrigin(LibraryChangeOrigin origin);

class LibraryChange {
public:
    LibraryChange(LibraryChangeKind kind, QString id, LibraryChangeOrigin origin)
        : kind_(kind), id_(std::move(id)), origin_(origin) {}

    LibraryChangeKind kind() const { return kind_; }
    // The document or folder id concerned.
    const QString& id() const { return id_; }
    LibraryChangeOrigin origin() const { return origin_; }

    bool operator==(const LibraryChange&) const = default;

private:
    LibraryChangeKind kind_;
    QString id_;
    LibraryChangeOrigin origin_;
};

}  // namespace quorvel
