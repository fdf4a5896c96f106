#pragma once
// A document of the library: the record the rest of the system passes around.

#include <QString>
#include <optional>

#include "app/core/date_time.h"
#include "app/core/json.h"

namespace quorvel {

// The fields `LibraryDocument::copyWith` may change; unset fields stay as they were.
struct LibraryDocumentChanges {
    std::optional<QString> name;
    std::optional<DateTime> lastOpenedAt;
    std::optional<bool> isFavorite;
};

class LibraryDocument {
public:
    LibraryDocument(QString id, QString contentHash, QString name, DateTime importedAt, DateTime lastOpenedAt,
                    bool isFavorite = false, std::optional<QString> folderId = std::nullopt,
                    bool cloudEligible = true);

    // The document id: the stem of its file name; 64 lower-case hex digits.
    const QString& id() const { return id_; }
    // SHA-256 of the file; equals the id except for an independent copy.
    const QString& contentHash() const { return contentHash_; }
    const QString& name() const { return name_; }
    const DateTime& importedAt() const { return importedAt_; }
    const DateTime& lastOpenedAt() const { return lastOpenedAt_; }
    bool isFavorite() const { return isFavorite_; }
    // None: the top level of the library.
    const std::optional<QString>& folderId() const { return folderId_; }
    bool cloudEligible() const { return cloudEligible_; }

    LibraryDocument copyWith(const LibraryDocumentChanges& changes) const;
    LibraryDocument withFolderId(std::optional<QString> folderId) const;
    LibraryDocument withCloudEligibility(bool cloudEligible) const;

    // Keys in the stored order; "contentHash" only when it differs from "id".
    JsonObject toJson() const;
    // Lenient reading: unknown keys are ignored, optional keys take their defaults
    // ("cloudEligible" true). A value of the wrong type is a TypeError, an unreadable
    // date-time a FormatError.
    static LibraryDocument fromJson(const JsonObject& json);

    bool operator==(const LibraryDocument&) const = default;

private:
    QString id_;
    QString contentHash_;
    QString name_;
    DateTime importedAt_;
    DateTime lastOpenedAt_;
    bool isFavorite_;
    std::optional<QString> folderId_;
    bool cloudEligible_;
};

}  // namespace quorvel
