#pragma once
// A folder of the library.

#include <QString>
#include <optional>

#include "app/core/json.h"

namespace quorvel {

class LibraryFolder {
public:
    LibraryFolder(QString id, QString name, std::optional<QString> parentId = std::nullopt);

    // 32 lower-case hex digits.
    const QString& id() const { return id_; }
    const QString& name() const { return name_; }
    // None: a folder at the top level.
    const std::optional<QString>& parentId() const { return parentId_; }

    LibraryFolder copyWith(QString name) const;
    LibraryFolder withParentId(std::optional<QString> parentId) const;

    JsonObject toJson() const;
    // "id" and "name" text; "parentId" text, null or missing. Other keys ignored.
    static LibraryFolder fromJson(const JsonObject& json);

    bool operator==(const LibraryFolder&) const = default;

private:
    QString id_;
    QString name_;
    std::optional<QString> parentId_;
};

}  // namespace quorvel
