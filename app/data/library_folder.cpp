/*
 * Builds folder records and converts them to and from JSON. A folder is changed by copying: both
 * copy methods return a new record with the same id, so references to that id still match.
 */
#include "app/data/library_folder.h"

#include "app/data/library_json_fields.h"

namespace quorvel {

using namespace library_fields;

LibraryFolder::LibraryFolder(QString id, QString name, std::optional<QString> parentId)
    : id_(std::move(id)), name_(std::move(name)), parentId_(std::move(parentId)) {}

LibraryFolder LibraryFolder::copyWith(QString name) const { return LibraryFolder(id_, std::move(name), parentId_); }

LibraryFolder LibraryFolder::withParentId(std::optional<QString> parentId) const {
    return LibraryFolder(id_, name_, std::move(parentId));
}

JsonObject LibraryFolder::toJson() const {
    JsonObject json;
    json.append(QStringLiteral("id"), id_);
    json.append(QStringLiteral("name"), name_);
    // The index writer's appendFolder must give the same bytes, so change keys or their order in
    // both.
    json.append(QStringLiteral("parentId"), optionalTextValue(parentId_));
    return json;
}

LibraryFolder LibraryFolder::fromJson(const JsonObject& json) {
    return LibraryFolder(requiredText(json, u"id"), requiredText(json, u"name"), optionalText(json, u"parentId"));
}

}  // namespace quorvel
