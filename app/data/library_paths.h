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
    QString documentDirectory;
};

}  // namespace quorvel
