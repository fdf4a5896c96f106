#pragma once
// PDF values.
//
// CosObject is a 16-byte tagged handle. Null, booleans, integers, reals,
// references and names of up to 14 bytes live inside the handle and never
// allocate; strings, long names, arrays, dictionaries and streams point to a
// shared node with a non-atomic reference count (a document and its values
// belong to one thread at a time). Arrays, dictionaries and streams have
// identity: copies of a handle share the node, and an edit through one copy is
// seen through all. The typed handles (CosName, CosString, CosArray,
// CosDictionary, CosStream) are CosObjects whose kind is known.

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "pdf_objects/bytes.h"

namespace pdf {

enum class CosKind : std::uint8_t { Null, Boolean, Integer, Real, Name, String, Array, Dictionary, Stream, Reference };

struct CosNull {};
struct CosBoolean {
    bool value;
};
struct CosInteger {
    std::int64_t value;
};
struct CosReal {
    double value;
};
struct CosReference {
    std::int64_t objectNumber = 0;
    std::int64_t generation = 0;
    friend bool operator==(const CosReference&, const CosReference&) = default;
    std::string toString() const;
};

class CosName;
class CosString;
class CosArray;
class CosDictionary;
class CosStream;

namespace detail {
struct Node {
    std::uint32_t refs = 1;
    virtual ~Node() = default;
};
struct LongNameNode;
struct StringNode;
struct ArrayNode;
struct DictNode;
struct StreamNode;
struct BigReferenceNode;
}  // namespace detail

class CosObject {
public:
    CosObject() noexcept { raw_.kind = CosKind::Null; }
    CosObject(CosNull) noexcept : CosObject() {}
    CosObject(CosBoolean b) noexcept;
    CosObject(CosInteger i) noexcept;
    CosObject(CosReal r) noexcept;
    CosObject(CosReference r);
    CosObject(const CosObject& other) noexcept;
    CosObject(CosObject&& other) noexcept;
    CosObject& operator=(const CosObject& other) noexcept;
    CosObject& operator=(CosObject&& other) noexcept;
    ~CosObject();

    CosKind kind() const { return raw_.kind; }
    bool isNull() const { return kind() == CosKind::Null; }
    bool isBoolean() const { return kind() == CosKind::Boolean; }
    bool isInteger() const { return kind() == CosKind::Integer; }
    bool isReal() const { return kind() == CosKind::Real; }
    bool isNumber() const { return isInteger() || isReal(); }
    bool isName() const { return kind() == CosKind::Name; }
    bool isName(std::string_view name) const;
    bool isString() const { return kind() == CosKind::String; }
    bool isArray() const { return kind() == CosKind::Array; }
    bool isDictionary() const { return kind() == CosKind::Dictionary; }
    bool isStream() const { return kind() == CosKind::Stream; }
    bool isReference() const { return kind() == CosKind::Reference; }

    std::optional<bool> asBoolean() const;
    std::optional<std::int64_t> asInteger() const;
    // The value of a real only.
    std::optional<double> asReal() const;
    // The value of an integer or a real.
    std::optional<double> asNumber() const;
    std::optional<CosName> asName() const;
    std::optional<CosString> asString() const;
    std::optional<CosArray> asArray() const;
    std::optional<CosDictionary> asDictionary() const;
    std::optional<CosStream> asStream() const;
    std::optional<CosReference> asReference() const;

    // The node of an array, dictionary or stream (their identity); null for other kinds.
    const void* identity() const;

    // Equality by value for numbers, names, strings and references; by identity for
    // arrays, dictionaries and streams. An integer never equals a real.
    friend bool operator==(const CosObject& a, const CosObject& b);
    std::size_t hash() const;

    // The diagnostic text form (UTF-8).
    std::string toString() const;

protected:
    // Layout shared by every kind. Names of up to 14 bytes use `chars`;
    // everything else uses the second form.
    struct Raw {
        CosKind kind;
        std::uint8_t small;  // name length (kInlineNameMax+1 marks a long name), string isHex, big reference
        std::uint16_t pad;
        std::int32_t aux;  // reference generation
        union {
            std::int64_t i;
            double r;
            bool b;
            detail::Node* node;
        };
    };
    struct RawName {
        CosKind kind;
        std::uint8_t length;
        char chars[14];
    };
    static constexpr std::uint8_t kInlineNameMax = 14;
    static constexpr std::uint8_t kLongName = 0xFF;
    union {
        Raw raw_;
        RawName name_;
    };

    explicit CosObject(CosKind kind, detail::Node* node) noexcept;
    detail::Node* node() const { return hasNode() ? raw_.node : nullptr; }
    bool hasNode() const;
    std::string_view nameView() const;

    friend class CosName;
    friend class CosString;
    friend class CosArray;
    friend class CosDictionary;
    friend class CosStream;
};

static_assert(sizeof(CosObject) == 16, "the value handle must stay small");

class CosName : public CosObject {
public:
    explicit CosName(std::string_view name);
    // The name's bytes, one char per byte. Valid while this handle lives.
    std::string_view name() const { return nameView(); }
    bool operator==(std::string_view other) const { return name() == other; }

private:
    friend class CosObject;
    explicit CosName(const CosObject& object) : CosObject(object) {}
};

class CosString : public CosObject {
public:
    explicit CosString(Bytes bytes, bool isHex = false);
    const Bytes& bytes() const;
    bool isHex() const { return raw_.small != 0; }
    // Decodes the bytes as a PDF text string (UTF-16BE with BOM, UTF-8 with BOM,
    // or PDFDocEncoding).
    std::u16string text() const;
    // Encodes text as a PDF text string: one byte per code unit when every unit
    // reads back unchanged through PDFDocEncoding, else UTF-16BE with a BOM.
    static CosString fromText(std::u16string_view text);

private:
    friend class CosObject;
    explicit CosString(const CosObject& object) : CosObject(object) {}
};

class CosArray : public CosObject {
public:
    CosArray();
    explicit CosArray(std::vector<CosObject> items);

    std::size_t size() const;
    bool empty() const { return size() == 0; }
    // A position outside the list is a range failure (CosRangeException).
    const CosObject& operator[](std::size_t index) const;
    const std::vector<CosObject>& items() const;
    std::vector<CosObject>::const_iterator begin() const { return items().begin(); }
    std::vector<CosObject>::const_iterator end() const { return items().end(); }

    void push(CosObject item);
    void set(std::size_t index, CosObject item);
    void insert(std::size_t index, CosObject item);
    void erase(std::size_t index);
    void clear();
    std::vector<CosObject>& mutableItems();

private:
    friend class CosObject;
    explicit CosArray(const CosObject& object) : CosObject(object) {}
    detail::ArrayNode& arrayNode() const;
};

class CosDictionary : public CosObject {
public:
    using Entry = std::pair<CosName, CosObject>;

    CosDictionary();

    std::size_t size() const;
    bool empty() const { return size() == 0; }
    // The value under key, or no value when absent (a present PDF null gives CosNull).
    // References are not followed.
    std::optional<CosObject> operator[](std::string_view key) const;
    bool containsKey(std::string_view key) const;
    // Stores value under key, keeping the position of an existing entry.
    void set(std::string_view key, CosObject value);
    bool remove(std::string_view key);
    // The /Type entry's name when it is a direct name.
    std::optional<std::string> typeName() const;

    const std::vector<Entry>& entries() const;
    std::vector<Entry>::const_iterator begin() const { return entries().begin(); }
    std::vector<Entry>::const_iterator end() const { return entries().end(); }

private:
    friend class CosObject;
    friend class CosStream;
    explicit CosDictionary(const CosObject& object) : CosObject(object) {}
    detail::DictNode& dictNode() const;
};

class CosStream : public CosObject {
public:
    CosStream(CosDictionary dictionary, SharedBytes data);

    const CosDictionary& dictionary() const;
    // The payload as stored: still filtered and, in an encrypted file, encrypted.
    const SharedBytes& data() const;
    void setData(SharedBytes data);
    // The reference the stream was loaded under; none for streams built in memory.
    const std::optional<CosReference>& reference() const;
    void setReference(std::optional<CosReference> reference);

private:
    friend class CosObject;
    explicit CosStream(const CosObject& object) : CosObject(object) {}
    detail::StreamNode& streamNode() const;
};

// The result of parsing "N G obj ... endobj".
struct CosIndirectObject {
    std::int64_t objectNumber = 0;
    std::int64_t generation = 0;
    CosObject object;
    std::string toString() const;
};

// Follows references to a direct value (the document's resolve).
using CosResolveFunction = std::function<CosObject(const CosObject&)>;

// The shortest decimal text that reads back as the same double, in the text form
// of values: integral values keep ".0"; magnitudes from 1e21 up and below 1e-6
// use exponent notation ("1e+21", "1e-7").
std::string realToDiagnosticText(double value);

// UTF-8 of UTF-16 text (lone surrogates become U+FFFD).
std::string toUtf8(std::u16string_view text);
// UTF-16 of UTF-8 bytes, each malformed sequence becoming U+FFFD.
std::u16string fromUtf8(std::string_view text);

}  // namespace pdf

template <>
struct std::hash<pdf::CosObject> {
    std::size_t operator()(const pdf::CosObject& o) const { return o.hash(); }
};
template <>
struct std::hash<pdf::CosReference> {
    std::size_t operator()(const pdf::CosReference& r) const {
        return std::hash<std::int64_t>()(r.objectNumber) * 31u + std::hash<std::int64_t>()(r.generation);
    }
};
