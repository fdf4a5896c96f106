#pragma once
// How many PDFs each folder holds, its subfolders included, for the folder browser.

#include <QHash>
#include <QList>
#include <QString>

#include "app/data/library_document.h"
#include "app/data/library_folder.h"

namespace quorvel {

// Every folder's id mapped to the number of documents in it and in all its
// descendants. Documents at the top level or in an unknown folder count nowhere; a
// folder met again while its own total is being computed counts 0, so a cycle ends.
QHash<QString, int> libraryFolderPdfCounts(const QList<LibraryFolder>& folders,
                                           const QList<LibraryDocument>& documents);

}  // namespace quorvel
