#pragma once
// Where the library keeps its files under its root directory.

#include <QString>

#include "app/core/file_system.h"

namespace quorvel {

struct LibraryPaths {
    explicit LibraryPaths(QString root)
        : root(std::move(root)),
          indexFile(joinPath(this->root, QStringLiteral("library.json"))),
          nextIndexFile(joinPath(this->root, QStringLiteral("library.json.next"))),
          backupIndexFile(joinPath(this->root, QStringLiteral("library.json.bak"))),
          fromBackupMarkFile(joinPath(this->root, QStringLiteral("library.json.from-backup"))),
          removalIntentsFile(joinPath(this->root, QStringLiteral("library.json.removing"))),
          documentDirectory(joinPath(this->root, QStringLiteral("documents"))) {}

    // The file of a document: its id and ".pdf" in "documents".
    QString documentFile(const QString& id) const { return joinPath(documentDirectory, id + QStringLiteral(".pdf")); }
    // Where a document being removed waits until its removal is committed.
    QString parkedFile(const QString& id) const {
        return joinPath(documentDirectory, QStringLiteral(".delete-") + id + QStringLiteral(".pdf"));
    }

    QString root;
    QString indexFile;
    QString nextIndexFile;
    QString backupIndexFile;
    // Present from a load that took the backup copy until sync has settled its values
    // against the account: the index rewritten from the backup looks healthy.
    QString fromBackupMarkFile;
    // The removals about to be committed, or committed and not yet held by sync.
    QString removalIntentsFile;
    QString documentDirectory;
};

}  // namespace quorvel
