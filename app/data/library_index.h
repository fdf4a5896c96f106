#pragma once
// The index file "library.json": its parsing, validation and serialisation, and the
// identifier and folder-name rules. Used by DocumentRepository and its tests.

#include <QByteArray>
#include <QList>
#include <QString>
#include <QStringView>
#include <optional>

#include "app/data/library_document.h"
#include "app/data/library_folder.h"

namespace quorvel {

struct LibraryIndex {
    int version = 3;
    QList<LibraryDocument> documents;
    QList<LibraryFolder> folders;
};

namespace library_index {

// The position of the record with this id, or -1. Positions rather than iterators:
// the lists are implicitly shared with the copies kept for a rollback, and writing
// through an iterator taken before such a copy would change the copy too.
template <class Record>
qsizetype indexOfId(const QList<Record>& records, const QString& id) {
    for (qsizetype i = 0; i < records.size(); ++i) {
        if (records[i].id() == id) return i;
    }
    return -1;
}

inline constexpr int kNewestReadableVersion = 4;

// 64 lower-case hex digits: document ids and content hashes.
bool isPdfId(QStringView text);
// 32 lower-case hex digits.
bool isFolderId(QStringView text);

// Not empty, no surrounding white space, at most 120 characters, not "." or "..",
// no "/", "\" or control character U+0000..U+001F.
bool isValidFolderName(QStringView name);
// The trimmed name when it is valid; else an ArgumentError on "name".
QString normalizedFolderName(const QString& name);

// The text without surrounding Unicode white space (and U+FEFF).
QString trimWhiteSpace(const QString& text);

// The document-name rule: the trimmed name, followed by ".pdf" unless it already
// ends with it in any letter case. Refused (ArgumentError on "name" carrying the
// name as given): an empty name, "." and "..", ".pdf" itself, a name ending with
// ".", one holding / \ < > : " | ? * U+007F or a control character, and a result
// longer than 120 characters.
QString normalizedDocumentName(const QString& name);

// Parses and validates index text. Malformed JSON and broken rules are
// FormatErrors, values of the wrong type TypeErrors; a version above the newest
// readable one is an UnsupportedError.
LibraryIndex parse(QByteArrayView text);

// 4 when some document's id differs from its content hash, else 3.
int version(const QList<LibraryDocument>& documents);

// Compact UTF-8 text of the whole index, keys in their fixed order.
QByteArray serialize(const QList<LibraryDocument>& documents, const QList<LibraryFolder>& folders);

}  // namespace library_index
}  // namespace quorvel
