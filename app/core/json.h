#pragma once
// Order-keeping JSON for persisted records.
//
// Records whose bytes are compared, hashed or rewritten need the key order they
// were written with and must tell 3 from 3.0, which QJsonObject does neither of.
// Objects are small ordered lists of members; lookups are linear, which is the
// fastest choice for records of a dozen keys.

#include <QByteArray>
#include <QString>
#include <QStringView>
#include <concepts>
#include <cstdint>
#include <utility>
#include <variant>
#include <vector>

namespace quorvel {

class JsonValue;

// An object: members in the order they were read or inserted.
class JsonObject {
public:
    using Member = std::pair<QString, JsonValue>;

    JsonObject() = default;

    // The value of `key`, or null when the key is absent.
    const JsonValue* find(QStringView key) const;
    bool contains(QStringView key) const { return find(key) != nullptr; }
    // Appends a member, or replaces the value of an existing key in place.
    void insert(QString key, JsonValue value);
    // Appends without looking for an existing key; for writers that know their keys.
    void append(QString key, JsonValue value);

    // Defined below JsonValue, which they need complete.
    std::size_t size() const;
    bool empty() const;
    std::vector<Member>::const_iterator begin() const;
    std::vector<Member>::const_iterator end() const;
    bool operator==(const JsonObject& other) const;

private:
    std::vector<Member> members_;
};

using JsonArray = std::vector<JsonValue>;

class JsonValue {
public:
    enum class Type { null, boolean, integer, real, string, array, object };

    JsonValue() = default;
    JsonValue(std::nullptr_t) {}
    JsonValue(bool value) : value_(value) {}
    template <std::integral T>
        requires(!std::same_as<T, bool>)
    JsonValue(T value) : value_(static_cast<std::int64_t>(value)) {}
    JsonValue(double value) : value_(value) {}
    JsonValue(QString value) : value_(std::move(value)) {}
    JsonValue(const char*) = delete;  // say QStringLiteral: the encoding must be explicit
    JsonValue(JsonArray value) : value_(std::move(value)) {}
    JsonValue(JsonObject value) : value_(std::move(value)) {}

    Type type() const { return static_cast<Type>(value_.index()); }
    bool isNull() const { return type() == Type::null; }
    bool isBool() const { return type() == Type::boolean; }
    bool isInteger() const { return type() == Type::integer; }
    bool isReal() const { return type() == Type::real; }
    bool isString() const { return type() == Type::string; }
    bool isArray() const { return type() == Type::array; }
    bool isObject() const { return type() == Type::object; }

    // Typed access; a value of another type is a TypeError.
    bool asBool() const;
    std::int64_t asInteger() const;
    double asReal() const;  // an integer is accepted and converted
    const QString& asString() const;
    const JsonArray& asArray() const;
    const JsonObject& asObject() const;

    bool operator==(const JsonValue& other) const { return value_ == other.value_; }

private:
    std::variant<std::monostate, bool, std::int64_t, double, QString, JsonArray, JsonObject> value_;
};

inline std::size_t JsonObject::size() const { return members_.size(); }
inline bool JsonObject::empty() const { return members_.empty(); }
inline std::vector<JsonObject::Member>::const_iterator JsonObject::begin() const { return members_.begin(); }
inline std::vector<JsonObject::Member>::const_iterator JsonObject::end() const { return members_.end(); }

struct JsonReadOptions {
    // Strict records refuse an object that names a key twice; lenient ones keep the
    // last value, as most writers' readers do.
    bool rejectDuplicateKeys = true;
    // Nesting deeper than this is a format error rather than a stack overflow.
    int maxDepth = 512;
};

// Parses UTF-8 JSON text. Malformed JSON, bytes that are not UTF-8, nesting above
// the cap and numbers that overflow to infinity are FormatErrors with the byte offset.
// Integers that do not fit in 64 bits are read as reals.
JsonValue parseJson(QByteArrayView text, const JsonReadOptions& options = {});

// Compact text without white space, members in their stored order. Non-ASCII text is
// written as UTF-8; lone surrogates are escaped so the output stays valid UTF-8.
// A non-finite real is an ArgumentError.
QByteArray writeJson(const JsonValue& value);
void appendJson(QByteArray& out, const JsonValue& value);
// One string as writeJson writes it, quotes included; for writers of large records
// that skip building a JsonValue.
void appendJsonString(QByteArray& out, QStringView text);

}  // namespace quorvel
