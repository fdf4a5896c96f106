/*
 * Builds, changes, reads and writes the folder and document records, and holds the rules for ids
 * and names that they share. A record starts in `create`, and each later edit goes through
 * `changed`, which returns a copy with a new revision and a longer history and leaves the original
 * alone. `toJson` and `fromJson` are a pair over the same keys. Reading is strict: small helpers
 * each check one member, and the first fault throws VaultCorruptException, so no half-read record
 * gets out.
 */
#include "app/vault/vault_records.h"

#include "app/core/errors.h"
#include "app/vault/vault_constants.h"
#include "app/vault/vault_crypto.h"
#include "app/vault/vault_exceptions.h"

namespace quorvel {

namespace vault {

// Capital hex digits are refused, so an id has a single spelling and plain string comparison is
// enough.
bool isId(QStringView text) {
    if (text.size() != 32) return false;
    for (const QChar c : text) {
        const char16_t u = c.unicode();
        if (!((u >= u'0' && u <= u'9') || (u >= u'a' && u <= u'f'))) return false;
    }
    return true;
}

bool hasPathOrControlCharacter(QStringView text) {
    for (const QChar c : text) {
        const char16_t u = c.unicode();
        if (u == u'/' || u == u'\\' || u < 0x20 || u == 0x7F) return true;
    }
    return false;
}

QString safeName(const QString& name) {
    // Trimming comes before the checks, so " .. " is refused like "..", and a name of spaces alone
    // counts as empty. A tab at the end is simply cut off, while one inside the name is refused
    // below.
    const QString trimmed = name.trimmed();
    if (trimmed.isEmpty() || trimmed.size() > kMaximumNameLength || trimmed == QStringLiteral(".") ||
        trimmed == QStringLiteral("..")) {
        throw FormatError(vault_messages::invalidName());
    }
    if (hasPathOrControlCharacter(trimmed)) throw FormatError(vault_messages::invalidName());
    return trimmed;
}

bool isValidName(const QString& name) {
    try {
        // A name that trimming would change is not valid, even though `safeName` accepts it: "a "
        // comes back as "a" and the comparison fails.
        return safeName(name) == name;
    } catch (const FormatError&) {
        return false;
    }
}

QString documentName(const QString& name) {
    // Checked before the suffix is added, since an empty name would otherwise turn into ".pdf" and
    // pass.
    QString result = safeName(name);
    if (!result.endsWith(QStringLiteral(".pdf"), Qt::CaseInsensitive)) result += QStringLiteral(".pdf");
    // The suffix counts towards the 120 units: a name of 116 without it still fits, one of 117
    // grows to 121 and is refused. "Report.PDF" stays as it is.
    return safeName(result);
}

}  // namespace vault

namespace {

[[noreturn]] void corrupt() {
    throw VaultCorruptException();
}

// A missing key reads as null.
const JsonValue& member(const JsonObject& object, QStringView key) {
    // Static, so the returned reference stays valid after the call. When the key is found, the
    // reference points into `object` and lives only as long as that does.
    static const JsonValue null;
    const JsonValue* value = object.find(key);
    return value ? *value : null;
}

QString idMember(const JsonObject& object, QStringView key) {
    const JsonValue& value = member(object, key);
    if (!value.isString() || !vault::isId(value.asString())) corrupt();
    return value.asString();
}

std::optional<QString> optionalIdMember(const JsonObject& object, QStringView key) {
    const JsonValue& value = member(object, key);
    // A missing key and an explicit null both mean the root. Any other value must be a proper id;
    // an empty string is corrupt, not "none".
    if (value.isNull()) return std::nullopt;
    return idMember(object, key);
}

QString nameMember(const JsonObject& object) {
    const JsonValue& value = member(object, u"name");
    if (!value.isString() || !vault::isValidName(value.asString())) corrupt();
    return value.asString();
}

bool deletedMember(const JsonObject& object) {
    const JsonValue& value = member(object, u"deleted");
    // Without the flag the record is corrupt; it is not assumed to be live, because that could
    // bring a deleted item back.
    if (!value.isBool()) corrupt();
    return value.asBool();
}

QStringList ancestorsMember(const JsonObject& object) {
    const JsonValue& value = member(object, u"ancestors");
    if (!value.isArray()) corrupt();
    const JsonArray& array = value.asArray();
    // Refused before space is reserved for the entries. A list of exactly kMaximumAncestors
    // entries is still accepted, which is the longest that `nextAncestors` makes.
    if (array.size() > static_cast<std::size_t>(vault::kMaximumAncestors)) corrupt();
    QStringList ancestors;
    ancestors.reserve(static_cast<qsizetype>(array.size()));
    for (const JsonValue& ancestor : array) {
        if (!ancestor.isString() || !vault::isId(ancestor.asString())) corrupt();
        ancestors.append(ancestor.asString());
    }
    return ancestors;
}

// Returns a reference into `value`, which must outlive its use.
const JsonObject& recordObject(const JsonValue& value) {
    if (!value.isObject()) corrupt();
    return value.asObject();
}

JsonValue optionalText(const std::optional<QString>& text) {
    // None is written as null, so the key is present even for items in the root.
    return text ? JsonValue(*text) : JsonValue();
}

JsonValue ancestorsJson(const QStringList& ancestors) {
    JsonArray array;
    array.reserve(static_cast<std::size_t>(ancestors.size()));
    for (const QString& ancestor : ancestors) array.emplace_back(ancestor);
    return array;
}

// The successor's history: the old revision first, the oldest entries cut.
QStringList nextAncestors(const QString& revision, const QStringList& ancestors) {
    QStringList result;
    result.reserve(vault::kMaximumAncestors);
    result.append(revision);
    // Revision r3 with ancestors r2, r1 gives r3, r2, r1. When the old list is already full at
    // 256, its first 255 entries follow the revision and the oldest one drops out, which keeps the
    // result within the limit `ancestorsMember` enforces.
    for (const QString& ancestor : ancestors) {
        if (result.size() >= vault::kMaximumAncestors) break;
        result.append(ancestor);
    }
    return result;
}

}  // namespace

// ---- folders ------------------------------------------------------------------

VaultFolderRecord VaultFolderRecord::create(QString name, std::optional<QString> parentId) {
    // The name is taken as given. `fromJson` refuses a name that `isValidName` rejects, so pass it
    // through `safeName` first, or the stored record cannot be read back.
    VaultFolderRecord record;
    record.id = vault::randomHex();
    record.name = std::move(name);
    record.parentId = std::move(parentId);
    record.revision = vault::randomHex();
    return record;
}

VaultFolderRecord VaultFolderRecord::changed(const Change& change) const {
    VaultFolderRecord next = *this;
    if (change.name) next.name = *change.name;
    // The separate flag is needed because an empty `parentId` is itself a meaningful target, the
    // root.
    if (change.changeParent) next.parentId = change.parentId;
    if (change.deleted) next.deleted = *change.deleted;
    // Even a change with no field set gets a new revision. The history on the next line is built
    // from this record's own revision, not the one just drawn, so the successor names its direct
    // predecessor first.
    next.revision = vault::randomHex();
    next.ancestors = nextAncestors(revision, ancestors);
    return next;
}

VaultFolderRecord VaultFolderRecord::fromJson(const JsonValue& value) {
    // Members under other keys are ignored, and so are lost when the record is written again.
    // `parentId` is checked for its form only, not for whether such a folder exists.
    const JsonObject& object = recordObject(value);
    VaultFolderRecord record;
    record.id = idMember(object, u"id");
    record.name = nameMember(object);
    record.parentId = optionalIdMember(object, u"parentId");
    record.deleted = deletedMember(object);
    record.revision = idMember(object, u"revision");
    record.ancestors = ancestorsMember(object);
    return record;
}

JsonObject VaultFolderRecord::toJson() const {
    JsonObject object;
    object.append(QStringLiteral("id"), id);
    object.append(QStringLiteral("name"), name);
    object.append(QStringLiteral("parentId"), optionalText(parentId));
    object.append(QStringLiteral("deleted"), deleted);
    object.append(QStringLiteral("revision"), revision);
    object.append(QStringLiteral("ancestors"), ancestorsJson(ancestors));
    return object;
}

// ---- documents ----------------------------------------------------------------

VaultDocumentRecord VaultDocumentRecord::create(QString name, std::optional<QString> folderId, DateTime createdAt) {
    VaultDocumentRecord record;
    record.id = vault::randomHex();
    record.name = std::move(name);
    record.folderId = std::move(folderId);
    // Held in UTC, as the manifest stores it and every later unlock reads it.
    record.createdAt = DateTime::fromMicrosecondsSinceEpoch(createdAt.microsecondsSinceEpoch(), true);
    record.revision = vault::randomHex();
    return record;
}

VaultDocumentRecord VaultDocumentRecord::changed(const Change& change) const {
    VaultDocumentRecord next = *this;
    if (change.name) next.name = *change.name;
    // As with folders, `changeFolder` tells a move to the root from no move at all. `createdAt` is
    // not part of a change and carries over with the copy.
    if (change.changeFolder) next.folderId = change.folderId;
    if (change.deleted) next.deleted = *change.deleted;
    next.revision = vault::randomHex();
    next.ancestors = nextAncestors(revision, ancestors);
    return next;
}

VaultDocumentRecord VaultDocumentRecord::fromJson(const JsonValue& value) {
    const JsonObject& object = recordObject(value);
    VaultDocumentRecord record;
    record.id = idMember(object, u"id");
    record.name = nameMember(object);
    record.folderId = optionalIdMember(object, u"folderId");
    const JsonValue& createdAt = member(object, u"createdAt");
    if (!createdAt.isString()) corrupt();
    // A date that cannot be parsed is reported as a corrupt Vault like any other bad member, not
    // as a parser error.
    try {
        record.createdAt = DateTime::parse(createdAt.asString());
    } catch (const AppError&) {
        corrupt();
    }
    record.deleted = deletedMember(object);
    record.revision = idMember(object, u"revision");
    record.ancestors = ancestorsMember(object);
    return record;
}

JsonObject VaultDocumentRecord::toJson() const {
    JsonObject object;
    object.append(QStringLiteral("id"), id);
    object.append(QStringLiteral("name"), name);
    object.append(QStringLiteral("folderId"), optionalText(folderId));
    // `createdAt` is a public field and may have been set with a local time, so it is converted
    // again here. The instant stays the same: 10:00 at +02:00 is written as 08:00 UTC.
    const DateTime utc = DateTime::fromMicrosecondsSinceEpoch(createdAt.microsecondsSinceEpoch(), true);
    object.append(QStringLiteral("createdAt"), utc.toIso8601());
    object.append(QStringLiteral("deleted"), deleted);
    object.append(QStringLiteral("revision"), revision);
    object.append(QStringLiteral("ancestors"), ancestorsJson(ancestors));
    return object;
}

}  // namespace quorvel
