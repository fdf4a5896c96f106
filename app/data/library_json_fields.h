/*
 * Reads single keys of a JsonObject with one shared type check, so a value of the wrong type
 * becomes a TypeError naming its key. The optional readers treat null like a missing key, while
 * the required one refuses both.
 */
#pragma once
// Typed reads of record fields, shared by the library records.

#include <QString>
#include <QStringView>
#include <optional>

#include "app/core/errors.h"
#include "app/core/json.h"

namespace quorvel::library_fields {

// The result refers to text held inside `json`, so it must not be used after that object is
// changed or destroyed.
inline const QString& requiredText(const JsonObject& json, QStringView key) {
    const JsonValue* value = json.find(key);
    if (!value || !value->isString()) {
        throw TypeError(QStringLiteral("El campo ") + key.toString() + QStringLiteral(" debe ser texto"));
    }
    return value->asString();
}

// Text, or none when null or missing.
inline std::optional<QString> optionalText(const JsonObject& json, QStringView key) {
    const JsonValue* value = json.find(key);
    if (!value || value->isNull()) return std::nullopt;
    if (!value->isString()) {
        throw TypeError(QStringLiteral("El campo ") + key.toString() + QStringLiteral(" debe ser texto"));
    }
    return value->asString();
}

inline bool optionalBool(const JsonObject& json, QStringView key, bool fallback) {
    const JsonValue* value = json.find(key);
    if (!value || value->isNull()) return fallback;
    if (!value->isBool()) {
        throw TypeError(QStringLiteral("El campo ") + key.toString() + QStringLiteral(" debe ser booleano"));
    }
    return value->asBool();
}

// None becomes an explicit null, which optionalText reads back as none.
inline JsonValue optionalTextValue(const std::optional<QString>& text) {
    return text ? JsonValue(*text) : JsonValue(nullptr);
}

}  // namespace quorvel::library_fields
