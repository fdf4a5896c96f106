#pragma once
// The record of removals about to be committed: written, whole, before the index
// stops listing what a removal takes, so that a program stopped between the index's
// commit and the cloud library's record of the removal still finds the removal made
// here. An entry whose item the loaded index still lists is void (the commit never
// happened); the others stay until sync holds the removal durably.

#include <QByteArray>
#include <QByteArrayView>
#include <QSet>
#include <QStringList>
#include <optional>

#include "app/core/file_system.h"
#include "app/data/library_paths.h"

namespace quorvel {

struct LibraryRemovalIntents {
    // In the order they were recorded, each once.
    QStringList documents;
    QStringList folders;

    bool isEmpty() const { return documents.isEmpty() && folders.isEmpty(); }
    // Adds the ids not recorded yet, at the end; the oldest go beyond the bound.
    void add(const QStringList& documentIds, const QStringList& folderIds);
    void remove(const QSet<QString>& documentIds, const QSet<QString>& folderIds);
};

namespace library_removal_intents {

// More ids than a record keeps: the oldest are dropped first.
inline constexpr qsizetype kMaxIds = 65536;
// Anything larger is not this program's record.
inline constexpr std::size_t kMaxBytes = 8 * 1024 * 1024;

QByteArray serialize(const LibraryRemovalIntents& intents);
// None when the text is not a record this program wrote (another version, an id that
// is not one of the library's).
std::optional<LibraryRemovalIntents> parse(QByteArrayView text);

// Through a ".next" file flushed and renamed over the record; an empty record removes
// the file. Whatever else stands at either name (a folder, a FIFO, a link) is moved
// aside as it is, never followed. Blocking.
void write(FileSystem& fs, const LibraryPaths& paths, const LibraryRemovalIntents& intents);

}  // namespace library_removal_intents

}  // namespace quorvel
