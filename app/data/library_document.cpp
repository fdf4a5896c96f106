/*
 * Holds one library entry as a value and converts it to and from JSON. The modifying methods leave
 * the object alone and return a changed copy, which the repository puts into its list in place of
 * the old entry. Writing and reading share one convention: a content hash equal to the id is left
 * out and restored from the id.
 */
#include "app/data/library_document.h"

#include "app/data/library_json_fields.h"

namespace quorvel {

using namespace library_fields;

LibraryDocument::LibraryDocument(QString id, QString contentHash, QString name, DateTime importedAt,
                                 DateTime lastOpenedAt, bool isFavorite, std::optional<QString> folderId,
                                 bool cloudEligible)
    : id_(std::move(id)),
      contentHash_(std::move(contentHash)),
      name_(std::move(name)),
      importedAt_(importedAt),
      lastOpenedAt_(lastOpenedAt),
      isFavorite_(isFavorite),
      folderId_(std::move(folderId)),
      cloudEligible_(cloudEligible) {}

// Unset fields keep their value. Id, content hash, import time, folder and cloud eligibility
// cannot be changed this way.
LibraryDocument LibraryDocument::copyWith(const LibraryDocumentChanges& changes) const {
    LibraryDocument copy = *this;
    if (changes.name) copy.name_ = *changes.name;
    if (changes.lastOpenedAt) copy.lastOpenedAt_ = *changes.lastOpenedAt;
    if (changes.isFavorite) copy.isFavorite_ = *changes.isFavorite;
    return copy;
}

// An empty folderId is a real value here, the top level, and does not mean "unchanged" as an unset
// field does in copyWith.
LibraryDocument LibraryDocument::withFolderId(std::optional<QString> folderId) const {
    LibraryDocument copy = *this;
    copy.folderId_ = std::move(folderId);
    return copy;
}

LibraryDocument LibraryDocument::withCloudEligibility(bool cloudEligible) const {
    LibraryDocument copy = *this;
    copy.cloudEligible_ = cloudEligible;
    return copy;
}

JsonObject LibraryDocument::toJson() const {
    JsonObject json;
    json.append(QStringLiteral("id"), id_);
    // An entry named by its hash stores only the id; an independent copy under a random id stores
    // both.
    if (contentHash_ != id_) json.append(QStringLiteral("contentHash"), contentHash_);
    json.append(QStringLiteral("name"), name_);
    json.append(QStringLiteral("importedAt"), importedAt_.toIso8601());
    json.append(QStringLiteral("lastOpenedAt"), lastOpenedAt_.toIso8601());
    json.append(QStringLiteral("isFavorite"), isFavorite_);
    json.append(QStringLiteral("folderId"), optionalTextValue(folderId_));
    json.append(QStringLiteral("cloudEligible"), cloudEligible_);
    return json;
}

LibraryDocument LibraryDocument::fromJson(const JsonObject& json) {
    QString id = requiredText(json, u"id");
    std::optional<QString> contentHash = optionalText(json, u"contentHash");
    QString name = requiredText(json, u"name");
    const DateTime importedAt = DateTime::parse(requiredText(json, u"importedAt"));
    const DateTime lastOpenedAt = DateTime::parse(requiredText(json, u"lastOpenedAt"));
    const bool isFavorite = optionalBool(json, u"isFavorite", false);
    std::optional<QString> folderId = optionalText(json, u"folderId");
    // An entry without this field counts as eligible, whereas a missing isFavorite reads as false.
    const bool cloudEligible = optionalBool(json, u"cloudEligible", true);
    // Must come before the id is moved into the constructor call below, since the fallback copies
    // it.
    QString hash = contentHash ? std::move(*contentHash) : id;
    return LibraryDocument(std::move(id), std::move(hash), std::move(name), importedAt, lastOpenedAt, isFavorite,
                           std::move(folderId), cloudEligible);
}

}  // namespace quorvel
