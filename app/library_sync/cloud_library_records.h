#pragma once
// The values that travel between the library synchronisation and the backend: the
// remote document and folder rows (distrusted, parsed strictly), the id forms, the
// cloud name rule and the checked upload candidate of a local document.
#include <QCoroTask>
#include <QString>
#include <optional>

#include "app/core/date_time.h"
#include "app/core/errors.h"
#include "app/core/json.h"
#include "app/data/library_document.h"

namespace quorvel {

class DocumentRepository;

// The largest file the cloud library takes or hands out: 50 MiB.
inline constexpr qint64 kLibraryUploadLimit = 52428800;

enum class CloudLibraryIssue {
    accountChanged,
    signedOut,
    network,
    remoteUnavailable,
    conflict,
    deleted,
    notFound,
    invalidRemoteData,
    uploadLimit,
    localFileUnavailable,
    localDestinationExists,
};

enum class LibraryUploadIssue { notInLibrary, invalidName, missingOriginal, changedOriginal, tooLarge };

// "accountChanged", ...
QString cloudLibraryIssueName(CloudLibraryIssue issue);
QString libraryUploadIssueName(LibraryUploadIssue issue);

// A backend step of the synchronisation failed; the screens map the issue to a text.
class CloudLibraryException : public AppError {
public:
    explicit CloudLibraryException(CloudLibraryIssue issue);
    CloudLibraryIssue issue() const { return issue_; }
    // "CloudLibraryException(<issue name>)"
    QString text() const;

private:
    CloudLibraryIssue issue_;
};

// A local document cannot be uploaded as it is.
class LibraryUploadException : public AppError {
public:
    explicit LibraryUploadException(LibraryUploadIssue issue);
    LibraryUploadIssue issue() const { return issue_; }
    // "LibraryUploadException(<issue name>)"
    QString text() const;

private:
    LibraryUploadIssue issue_;
};

// 32 lower-case hex digits.
bool validCloudFolderId(const QString& id);
// 64 lower-case hex digits.
bool validCloudDocumentId(const QString& id);

// 5 to 120 UTF-16 units, no white space at the ends, ends in ".pdf" (any case), none
// of the characters the library refuses in names.
bool isValidCloudName(const QString& name);
// The name unchanged when valid; else with the punctuation of mail subjects and
// addresses (< > : " | ? *) replaced by "-" when that makes it valid; else none.
std::optional<QString> repairedCloudName(const QString& name);

// One row of `library_documents` or `library_document_copies`.
struct CloudLibraryDocument {
    QString id;
    // The row's `content_hash`, or `id` when it has none.
    QString contentHash;
    QString name;
    std::optional<QString> folderId;
    qint64 sizeBytes = 0;
    DateTime importedAt;
    bool isFavorite = false;
    qint64 revision = 0;
    std::optional<DateTime> deletedAt;

    bool isIndependentCopy() const { return contentHash != id; }
    bool isDeleted() const { return deletedAt.has_value(); }
    // CloudLibraryException(invalidRemoteData) for any row that breaks a rule.
    static CloudLibraryDocument fromRow(const JsonObject& row);
};

// One row of `library_folders`.
struct CloudLibraryFolder {
    QString id;
    QString name;
    std::optional<QString> parentId;
    qint64 revision = 0;
    std::optional<DateTime> deletedAt;

    bool isDeleted() const { return deletedAt.has_value(); }
    static CloudLibraryFolder fromRow(const JsonObject& row);
};

// A local document checked for upload: eligible, with a cloud name (repaired in the
// library when needed) and a stored file whose bytes still hash to its content hash.
struct LibraryUploadCandidate {
    LibraryDocument document;
    QString file;
    qint64 sizeBytes = 0;

    // LibraryUploadException for a document that cannot go; failures of the library
    // itself pass unchanged.
    static QCoro::Task<LibraryUploadCandidate> prepare(DocumentRepository& library, QString documentId);
};

}  // namespace quorvel
