#pragma once
// The Vault's folder and document records, the ids and names it makes, and the
// insertion-ordered maps the manifest stores them in.
//
// Records are values with a revision history: every local change builds a successor
// with `changed` (new revision, the old one first among the ancestors). A deleted
// record stays as a tombstone so that other devices learn of the deletion; the
// public values (`VaultFolder`, `VaultDocument`) are made from live records only.

#include <QHash>
#include <QString>
#include <QStringList>
#include <QStringView>
#include <optional>
#include <vector>

#include "app/core/date_time.h"
#include "app/core/json.h"

namespace quorvel {

// A live folder as the screens see it.
struct VaultFolder {
    QString id;
    QString name;
    std::optional<QString> parentId;  // none: the Vault's root
    bool operator==(const VaultFolder&) const = default;
};

// A live document as the screens see it.
struct VaultDocument {
    QString id;
    QString name;
    DateTime createdAt;
    std::optional<QString> folderId;  // none: the Vault's root
    bool operator==(const VaultDocument&) const = default;
};

struct VaultFolderRecord {
    QString id;
    QString name;
    std::optional<QString> parentId;
    bool deleted = false;
    QString revision;
    QStringList ancestors;  // newest first, at most 256

    // What a local change sets; unset fields keep their values. The parent changes
    // only with `changeParent`, and then also to none (the root).
    struct Change {
        std::optional<QString> name;
        bool changeParent = false;
        std::optional<QString> parentId;
        std::optional<bool> deleted;

        static Change renaming(QString name) {
            Change change;
            change.name = std::move(name);
            return change;
        }
        static Change moving(std::optional<QString> parentId) {
            Change change;
            change.changeParent = true;
            change.parentId = std::move(parentId);
            return change;
        }
        static Change deleting() {
            Change change;
            change.deleted = true;
            return change;
        }
    };

    // A new live folder with fresh id and revision and no history.
    static VaultFolderRecord create(QString name, std::optional<QString> parentId);
    VaultFolderRecord changed(const Change& change) const;
    // The join of two diverged histories: this record's fields under a revision derived
    // from both revisions, both revisions and their ancestors as ancestors.
    VaultFolderRecord resolvedWith(const VaultFolderRecord& other) const;
    // Live again because live items still lie in it, under a derived revision.
    VaultFolderRecord resurrectedForReferences() const;
    // The strict reader of one manifest element: VaultCorruptException on any fault.
    static VaultFolderRecord fromJson(const JsonValue& value);
    JsonObject toJson() const;
    VaultFolder toFolder() const { return {id, name, parentId}; }
    bool operator==(const VaultFolderRecord&) const = default;
};

struct VaultDocumentRecord {
    QString id;
    QString name;
    std::optional<QString> folderId;
    DateTime createdAt;
    bool deleted = false;
    QString revision;
    QStringList ancestors;

    struct Change {
        std::optional<QString> name;
        bool changeFolder = false;
        std::optional<QString> folderId;
        std::optional<bool> deleted;

        static Change renaming(QString name) {
            Change change;
            change.name = std::move(name);
            return change;
        }
        static Change moving(std::optional<QString> folderId) {
            Change change;
            change.changeFolder = true;
            change.folderId = std::move(folderId);
            return change;
        }
        static Change deleting() {
            Change change;
            change.deleted = true;
            return change;
        }
    };

    static VaultDocumentRecord create(QString name, std::optional<QString> folderId, DateTime createdAt);
    VaultDocumentRecord changed(const Change& change) const;
    VaultDocumentRecord resolvedWith(const VaultDocumentRecord& other) const;
    static VaultDocumentRecord fromJson(const JsonValue& value);
    // "createdAt" in UTC with milliseconds, and microseconds when there are any.
    JsonObject toJson() const;
    VaultDocument toDocument() const { return {id, name, createdAt, folderId}; }
    bool operator==(const VaultDocumentRecord&) const = default;
};

// Records by id in insertion order: a record replaced by its successor keeps its
// place, so successive manifests list the records in a stable order.
template <typename Record>
class VaultRecordMap {
public:
    const Record* find(const QString& id) const {
        const auto found = index_.constFind(id);
        return found == index_.cend() ? nullptr : &records_[*found];
    }
    bool contains(const QString& id) const { return index_.contains(id); }
    // Replaces the record with the same id in place, or appends it.
    void put(Record record) {
        const auto found = index_.constFind(record.id);
        if (found != index_.cend()) {
            records_[*found] = std::move(record);
            return;
        }
        index_.insert(record.id, records_.size());
        records_.push_back(std::move(record));
    }
    std::size_t size() const { return records_.size(); }
    bool empty() const { return records_.empty(); }
    typename std::vector<Record>::const_iterator begin() const { return records_.begin(); }
    typename std::vector<Record>::const_iterator end() const { return records_.end(); }
    void clear() {
        records_.clear();
        index_.clear();
    }
    bool operator==(const VaultRecordMap& other) const { return records_ == other.records_; }

private:
    std::vector<Record> records_;
    QHash<QString, std::size_t> index_;
};

using VaultFolderRecords = VaultRecordMap<VaultFolderRecord>;
using VaultDocumentRecords = VaultRecordMap<VaultDocumentRecord>;

namespace vault {

// ^[a-f0-9]{32}$: ids, revisions and ancestors.
bool isId(QStringView text);
// True when the text holds "/", "\" or a control character (U+0000 to U+001F, U+007F):
// what no name, user id or path segment may hold.
bool hasPathOrControlCharacter(QStringView text);
// The name without white space at both ends; 1 to 120 UTF-16 code units, neither "."
// nor "..", without "/", "\" and control characters. Else a FormatError "Nombre no
// válido.".
QString safeName(const QString& name);
// True when `safeName` accepts the name unchanged (a stored name is already trimmed).
bool isValidName(const QString& name);
// A document name: `safeName`, then ".pdf" appended unless it ends so in any case;
// the result must pass `safeName` too.
QString documentName(const QString& name);

}  // namespace vault

}  // namespace quorvel
