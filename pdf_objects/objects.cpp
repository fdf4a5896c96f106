/*
 * Implements PDF values as small tagged handles, plus the text conversions they need. Scalars,
 * short names and ordinary references sit in the handle's own bytes; other values sit in a heap
 * node whose count the copy, move and destroy operations keep balanced. The typed handles add no
 * fields: they cast the shared node pointer to the node type their kind implies, so tag and node
 * type must agree. Edits to arrays, dictionaries and streams go straight to the shared node.
 * Rendering and text decoding rely on the number and UTF helpers at the end.
 */
#include "pdf_objects/objects.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstring>
#include <string>
#include <unordered_map>

#include "pdf_objects/exceptions.h"

namespace pdf {

namespace detail {
struct LongNameNode final : Node {
    std::string name;
};
// The bytes are set once by the CosString constructor, which lets copies share the node although
// strings compare by value.
struct StringNode final : Node {
    Bytes bytes;
};
struct ArrayNode final : Node {
    std::vector<CosObject> items;
};
// The entries vector holds the data in insertion order. The index only maps a key to a position in
// that vector, so a change that shifts positions has to update or drop it.
struct DictNode final : Node {
    std::vector<CosDictionary::Entry> entries;
    // Large dictionaries (resource maps with hundreds of fonts, /Dests) get a hash
    // index, built on the first lookup past the threshold and kept in step after.
    std::unique_ptr<std::unordered_map<std::string, std::size_t>> index;
    static constexpr std::size_t kIndexThreshold = 24;
};
// The dictionary member is itself a handle, so a stream shares the dictionary's node with any copy
// the caller kept, and edits through either are seen by both.
struct StreamNode final : Node {
    StreamNode(CosDictionary d, SharedBytes b) : dictionary(std::move(d)), data(std::move(b)) {}
    CosDictionary dictionary;
    SharedBytes data;
    std::optional<CosReference> reference;
};
// References whose generation does not fit 32 bits (only damaged files have them).
struct BigReferenceNode final : Node {
    CosReference reference;
};
}  // namespace detail

namespace {
// Stored in raw_.small of a reference to say that the payload is a node pointer. The meaning of
// raw_.small depends on the kind: names keep their length there and strings their hex flag.
constexpr std::uint8_t kBigReference = 1;

void retain(detail::Node* n) {
    if (n) ++n->refs;
}
// A node is born with a count of 1, owned by the handle that created it, so constructors do not
// call retain. The last release deletes through the virtual destructor, which in turn releases the
// handles held inside an array, dictionary or stream.
void release(detail::Node* n) {
    if (n && --n->refs == 0) delete n;
}

// Spreads high bits into the low ones. Node addresses are aligned and so have constant low bits,
// which would crowd a hash table that picks buckets by them. The shift by 33 needs a 64-bit
// size_t.
std::size_t mix(std::size_t h) {
    h ^= h >> 33;
    h *= 0xff51afd7ed558ccdULL;
    h ^= h >> 33;
    return h;
}
}  // namespace

// ---- CosObject ---------------------------------------------------------------

CosObject::CosObject(CosBoolean b) noexcept {
    raw_ = Raw{};
    raw_.kind = CosKind::Boolean;
    raw_.b = b.value;
}

CosObject::CosObject(CosInteger i) noexcept {
    raw_ = Raw{};
    raw_.kind = CosKind::Integer;
    raw_.i = i.value;
}

CosObject::CosObject(CosReal r) noexcept {
    raw_ = Raw{};
    raw_.kind = CosKind::Real;
    raw_.r = r.value;
}

CosObject::CosObject(CosReference r) {
    // Raw{} zeroes small, and asReference reads a zero there as the inline form.
    raw_ = Raw{};
    raw_.kind = CosKind::Reference;
    // The object number takes the 64-bit payload and leaves only the 32-bit aux for the
    // generation. Generation 65535 stays inline; 3000000000 is above INT32_MAX (2147483647), so
    // the whole reference moves to a node instead of being truncated.
    if (r.generation >= INT32_MIN && r.generation <= INT32_MAX) {
        raw_.i = r.objectNumber;
        raw_.aux = static_cast<std::int32_t>(r.generation);
    } else {
        auto* node = new detail::BigReferenceNode;
        node->reference = r;
        raw_.small = kBigReference;
        raw_.node = node;
    }
}

// Takes over the count of 1 that a new node starts with; it does not retain. A null node is
// allowed, and release ignores it.
CosObject::CosObject(CosKind kind, detail::Node* node) noexcept {
    raw_ = Raw{};
    raw_.kind = kind;
    raw_.node = node;
}

// Decides whether raw_.node may be read as a pointer. The same eight bytes hold the number of an
// integer or real, and characters 7 to 14 of an inline name, so a new kind or storage form that
// uses a node must be added here or its count will not be kept.
bool CosObject::hasNode() const {
    switch (kind()) {
        case CosKind::Name:
            return name_.length == kLongName;
        case CosKind::String:
        case CosKind::Array:
        case CosKind::Dictionary:
        case CosKind::Stream:
            return true;
        case CosKind::Reference:
            return raw_.small == kBigReference;
        default:
            return false;
    }
}

// Copies the 16 bytes whatever the kind, then adds a count if they contain a node pointer. Nothing
// is allocated, so copying cannot throw.
CosObject::CosObject(const CosObject& other) noexcept {
    std::memcpy(static_cast<void*>(this), &other, sizeof(CosObject));
    retain(node());
}

CosObject::CosObject(CosObject&& other) noexcept {
    std::memcpy(static_cast<void*>(this), &other, sizeof(CosObject));
    // The source gives up its count by becoming Null; otherwise both destructors would release the
    // same node. This also applies to typed handles: a moved-from CosArray has no node, so its
    // array methods must not be called until it is assigned again.
    other.raw_ = Raw{};
    other.raw_.kind = CosKind::Null;
}

CosObject& CosObject::operator=(const CosObject& other) noexcept {
    if (this != &other) {
        detail::Node* old = node();
        std::memcpy(static_cast<void*>(this), &other, sizeof(CosObject));
        // The new node is retained before the old one is released. If this handle owns an array
        // and is assigned one of that array's items, releasing first could destroy the item's
        // node, and the source handle with it, before it is counted.
        retain(node());
        release(old);
    }
    return *this;
}

CosObject& CosObject::operator=(CosObject&& other) noexcept {
    if (this != &other) {
        detail::Node* old = node();
        std::memcpy(static_cast<void*>(this), &other, sizeof(CosObject));
        other.raw_ = Raw{};
        other.raw_.kind = CosKind::Null;
        // Released last because the source may live inside the old node, as an item of the array
        // being replaced. By now its bytes are copied and it is Null, so destroying it does no
        // harm.
        release(old);
    }
    return *this;
}

CosObject::~CosObject() {
    release(node());
}

// The view points into this handle for an inline name and into the node for a long one, so it must
// not outlive the handle. Callers check the kind first; for other kinds these bytes mean something
// else.
std::string_view CosObject::nameView() const {
    if (name_.length == kLongName) return static_cast<const detail::LongNameNode*>(raw_.node)->name;
    return {name_.chars, name_.length};
}

bool CosObject::isName(std::string_view name) const {
    return isName() && nameView() == name;
}

std::optional<bool> CosObject::asBoolean() const {
    if (!isBoolean()) return std::nullopt;
    return raw_.b;
}

std::optional<std::int64_t> CosObject::asInteger() const {
    if (!isInteger()) return std::nullopt;
    return raw_.i;
}

std::optional<double> CosObject::asReal() const {
    if (!isReal()) return std::nullopt;
    return raw_.r;
}

// Integers beyond 2^53 in magnitude may be rounded here; asInteger keeps the exact value.
std::optional<double> CosObject::asNumber() const {
    if (isInteger()) return static_cast<double>(raw_.i);
    if (isReal()) return raw_.r;
    return std::nullopt;
}

// The typed constructors do not check the kind, so the test has to come first. The result is
// another counted handle, not a deep copy; asString, asArray, asDictionary and asStream work the
// same way.
std::optional<CosName> CosObject::asName() const {
    if (!isName()) return std::nullopt;
    return CosName(*this);
}

std::optional<CosString> CosObject::asString() const {
    if (!isString()) return std::nullopt;
    return CosString(*this);
}

std::optional<CosArray> CosObject::asArray() const {
    if (!isArray()) return std::nullopt;
    return CosArray(*this);
}

std::optional<CosDictionary> CosObject::asDictionary() const {
    if (!isDictionary()) return std::nullopt;
    return CosDictionary(*this);
}

std::optional<CosStream> CosObject::asStream() const {
    if (!isStream()) return std::nullopt;
    return CosStream(*this);
}

std::optional<CosReference> CosObject::asReference() const {
    if (!isReference()) return std::nullopt;
    if (raw_.small == kBigReference) return static_cast<const detail::BigReferenceNode*>(raw_.node)->reference;
    return CosReference{raw_.i, raw_.aux};
}

// Strings and long names also have nodes but return null here, because they compare by value and
// two equal ones may have different nodes.
const void* CosObject::identity() const {
    switch (kind()) {
        case CosKind::Array:
        case CosKind::Dictionary:
        case CosKind::Stream:
            return raw_.node;
        default:
            return nullptr;
    }
}

bool operator==(const CosObject& a, const CosObject& b) {
    // Kinds must match before payloads are compared, so integer 1 and real 1.0 differ. Past this
    // point both sides use the same storage layout.
    if (a.kind() != b.kind()) return false;
    switch (a.kind()) {
        case CosKind::Null:
            return true;
        case CosKind::Boolean:
            return a.raw_.b == b.raw_.b;
        case CosKind::Integer:
            return a.raw_.i == b.raw_.i;
        case CosKind::Real:
            // Plain double comparison: 0.0 equals -0.0, and a NaN is unequal even to itself.
            return a.raw_.r == b.raw_.r;
        case CosKind::Name:
            return a.nameView() == b.nameView();
        case CosKind::String:
            // Only the bytes count; a hex string equals a literal one with the same content. The
            // hash leaves out the flag for the same reason.
            return a.asString()->bytes() == b.asString()->bytes();
        case CosKind::Reference:
            return *a.asReference() == *b.asReference();
        case CosKind::Array:
        case CosKind::Dictionary:
        case CosKind::Stream:
            return a.raw_.node == b.raw_.node;
    }
    return false;
}

// Has to agree with operator==: values that compare equal must hash alike, so a change to one
// needs a matching change to the other. The kind is mixed in so that, for example, integer 1 and
// boolean true start from different seeds.
std::size_t CosObject::hash() const {
    const std::size_t k = static_cast<std::size_t>(kind()) * 0x9e3779b97f4a7c15ULL;
    switch (kind()) {
        case CosKind::Null:
            return k;
        case CosKind::Boolean:
            return k ^ (raw_.b ? 1 : 2);
        case CosKind::Integer:
            return k ^ mix(static_cast<std::size_t>(raw_.i));
        case CosKind::Real: {
            double v = raw_.r == 0.0 ? 0.0 : raw_.r;  // 0.0 and -0.0 are equal
            return k ^ std::hash<double>()(v);
        }
        case CosKind::Name:
            return k ^ std::hash<std::string_view>()(nameView());
        case CosKind::String: {
            // The temporary handle is gone after this statement, but the reference stays valid
            // because this object still holds a count on the same node.
            const Bytes& b = CosString(*this).bytes();
            return k ^ std::hash<std::string_view>()(
                           std::string_view(reinterpret_cast<const char*>(b.data()), b.size()));
        }
        case CosKind::Reference:
            return k ^ std::hash<CosReference>()(*asReference());
        case CosKind::Array:
        case CosKind::Dictionary:
        case CosKind::Stream:
            // Hashes the address, not the content, so an array used as a key keeps its hash while
            // its items are edited.
            return k ^ mix(reinterpret_cast<std::size_t>(raw_.node));
    }
    return k;
}

std::string CosReference::toString() const {
    return std::to_string(objectNumber) + " " + std::to_string(generation) + " R";
}

// Recurses into direct children. A reference prints as "12 0 R" and is not followed, so objects
// that point back to each other through references do not cause endless recursion.
std::string CosObject::toString() const {
    switch (kind()) {
        case CosKind::Null:
            return "null";
        case CosKind::Boolean:
            return raw_.b ? "true" : "false";
        case CosKind::Integer:
            return std::to_string(raw_.i);
        case CosKind::Real:
            return realToDiagnosticText(raw_.r);
        case CosKind::Name:
            return std::string("/").append(nameView());
        case CosKind::String:
            return std::string("(").append(toUtf8(asString()->text())).append(")");
        case CosKind::Reference:
            return asReference()->toString();
        case CosKind::Array: {
            std::string out = "[";
            bool first = true;
            // The temporary CosArray lives until the loop ends, since the range-for binds it to a
            // reference.
            for (const CosObject& item : CosArray(*this)) {
                if (!first) out += ' ';
                first = false;
                out += item.toString();
            }
            return out + "]";
        }
        case CosKind::Dictionary: {
            std::string out = "<< ";
            bool first = true;
            for (const auto& [key, value] : CosDictionary(*this)) {
                if (!first) out += ' ';
                first = false;
                out += '/';
                out += key.name();
                out += ' ';
                out += value.toString();
            }
            return out + " >>";
        }
        case CosKind::Stream: {
            CosStream s(*this);
            return "stream(" + std::to_string(s.data().size()) + " bytes) " + s.dictionary().toString();
        }
    }
    return {};
}

// ---- CosName -------------------------------------------------------------------

CosName::CosName(std::string_view name) {
    // Exactly 14 bytes still fit inline; 15 need a node. There is no terminator, so the length is
    // the only mark of where an inline name ends, and an empty name is simply length 0.
    if (name.size() <= kInlineNameMax) {
        name_ = RawName{};
        name_.kind = CosKind::Name;
        name_.length = static_cast<std::uint8_t>(name.size());
        if (!name.empty()) std::memcpy(name_.chars, name.data(), name.size());
    } else {
        auto* node = new detail::LongNameNode;
        node->name = std::string(name);
        raw_ = Raw{};
        raw_.kind = CosKind::Name;
        // The marker 0xFF cannot be mistaken for an inline length, which is at most 14.
        raw_.small = kLongName;
        raw_.node = node;
    }
}

// ---- CosString -----------------------------------------------------------------

CosString::CosString(Bytes bytes, bool isHex) : CosObject(CosKind::String, nullptr) {
    // The base was built with a null node, so if this allocation throws, the base destructor finds
    // nothing to release.
    auto* node = new detail::StringNode;
    node->bytes = std::move(bytes);
    raw_.node = node;
    raw_.small = isHex ? 1 : 0;
}

const Bytes& CosString::bytes() const {
    return static_cast<const detail::StringNode*>(raw_.node)->bytes;
}

namespace {
// PDFDocEncoding where it differs from Latin-1: 0x18-0x1F, 0x80-0x9E, 0xA0.
constexpr char16_t kPdfDoc18[8] = {0x02D8, 0x02C7, 0x02C6, 0x02D9, 0x02DD, 0x02DB, 0x02DA, 0x02DC};
constexpr char16_t kPdfDoc80[31] = {0x2022, 0x2020, 0x2021, 0x2026, 0x2014, 0x2013, 0x0192, 0x2044,
                                    0x2039, 0x203A, 0x2212, 0x2030, 0x201E, 0x201C, 0x201D, 0x2018,
                                    0x2019, 0x201A, 0x2122, 0xFB01, 0xFB02, 0x0141, 0x0152, 0x0160,
                                    0x0178, 0x017D, 0x0131, 0x0142, 0x0153, 0x0161, 0x017E};

// Bytes outside the two tables and 0xA0 map to the code unit of the same value. The tables are
// indexed from the start of their range, so 0x9E reads entry 30, the last of 31, and 0x9F passes
// through unchanged.
char16_t pdfDocToUnicode(std::uint8_t b) {
    if (b >= 0x18 && b <= 0x1F) return kPdfDoc18[b - 0x18];
    if (b >= 0x80 && b <= 0x9E) return kPdfDoc80[b - 0x80];
    if (b == 0xA0) return 0x20AC;
    return b;
}

// A code unit that one byte carries unchanged through PDFDocEncoding.
bool singleByteRoundTrips(char16_t u) {
    // Mirrors the exceptions in pdfDocToUnicode: the ranges rejected here must match those it
    // remaps, or fromText would write bytes that text reads as other characters.
    if (u > 0xFF) return false;
    if (u >= 0x18 && u <= 0x1F) return false;
    if (u >= 0x80 && u <= 0x9E) return false;
    return u != 0xA0;
}
}  // namespace

std::u16string CosString::text() const {
    const Bytes& b = bytes();
    std::u16string out;
    // The byte order mark is tested first and left out of the result. Bytes FE FF 00 41 give "A";
    // an odd last byte has no partner and is dropped by the loop condition.
    if (b.size() >= 2 && b[0] == 0xFE && b[1] == 0xFF) {
        out.reserve((b.size() - 2) / 2);
        for (std::size_t i = 2; i + 1 < b.size(); i += 2) out.push_back(static_cast<char16_t>((b[i] << 8) | b[i + 1]));
        return out;
    }
    if (b.size() >= 3 && b[0] == 0xEF && b[1] == 0xBB && b[2] == 0xBF) {
        return fromUtf8(std::string_view(reinterpret_cast<const char*>(b.data()) + 3, b.size() - 3));
    }
    out.reserve(b.size());
    for (std::uint8_t c : b) out.push_back(pdfDocToUnicode(c));
    return out;
}

CosString CosString::fromText(std::u16string_view text) {
    Bytes out;
    bool single = true;
    // One unit that does not fit switches the whole text to UTF-16BE, as the two forms cannot be
    // mixed. "A" followed by U+20AC becomes FE FF 00 41 20 AC. Empty text stays in the single-byte
    // form and yields no bytes, not even a mark.
    for (char16_t u : text) {
        if (!singleByteRoundTrips(u)) {
            single = false;
            break;
        }
    }
    if (single) {
        out.reserve(text.size());
        for (char16_t u : text) out.push_back(static_cast<std::uint8_t>(u));
    } else {
        out.reserve(2 + text.size() * 2);
        out.push_back(0xFE);
        out.push_back(0xFF);
        // Works on code units, so a surrogate pair is written as its two units, high byte first in
        // each.
        for (char16_t u : text) {
            out.push_back(static_cast<std::uint8_t>(u >> 8));
            out.push_back(static_cast<std::uint8_t>(u & 0xFF));
        }
    }
    return CosString(std::move(out), false);
}

// ---- CosArray ------------------------------------------------------------------

CosArray::CosArray() : CosObject(CosKind::Array, new detail::ArrayNode) {}

CosArray::CosArray(std::vector<CosObject> items) : CosArray() {
    arrayNode().items = std::move(items);
}

// A const handle still gives a mutable node: const protects which node the handle points to, not
// the shared content. The cast needs a handle of kind Array that has not been moved from.
detail::ArrayNode& CosArray::arrayNode() const {
    return *static_cast<detail::ArrayNode*>(raw_.node);
}

std::size_t CosArray::size() const {
    return arrayNode().items.size();
}

const CosObject& CosArray::operator[](std::size_t index) const {
    const auto& items = arrayNode().items;
    if (index >= items.size())
        throw CosRangeException("array index " + std::to_string(index) + " outside " + std::to_string(items.size()) +
                                " items");
    return items[index];
}

// The reference and the iterators taken from it belong to the shared node. Adding or removing
// items through any copy of the handle can invalidate them, even in the middle of a loop.
const std::vector<CosObject>& CosArray::items() const {
    return arrayNode().items;
}

std::vector<CosObject>& CosArray::mutableItems() {
    return arrayNode().items;
}

// Taking the item by value means it holds its own count before the vector grows, so pushing an
// element of this same array works even when the storage is reallocated.
void CosArray::push(CosObject item) {
    arrayNode().items.push_back(std::move(item));
}

void CosArray::set(std::size_t index, CosObject item) {
    auto& items = arrayNode().items;
    // The editing methods throw std::out_of_range for a bad index, while operator[] throws
    // CosRangeException.
    if (index >= items.size()) throw std::out_of_range("CosArray::set index");
    items[index] = std::move(item);
}

void CosArray::insert(std::size_t index, CosObject item) {
    auto& items = arrayNode().items;
    // An index equal to the size is accepted and appends.
    if (index > items.size()) throw std::out_of_range("CosArray::insert index");
    items.insert(items.begin() + static_cast<std::ptrdiff_t>(index), std::move(item));
}

void CosArray::erase(std::size_t index) {
    auto& items = arrayNode().items;
    if (index >= items.size()) throw std::out_of_range("CosArray::erase index");
    items.erase(items.begin() + static_cast<std::ptrdiff_t>(index));
}

void CosArray::clear() {
    arrayNode().items.clear();
}

// ---- CosDictionary -------------------------------------------------------------

CosDictionary::CosDictionary() : CosObject(CosKind::Dictionary, new detail::DictNode) {}

detail::DictNode& CosDictionary::dictNode() const {
    return *static_cast<detail::DictNode*>(raw_.node);
}

namespace {
// Returns the position of the key, or the entry count when it is absent; callers test for that
// value. Up to 23 entries are scanned in order. From 24 on the hash index is used, and it is built
// here if missing, so even a read-only lookup can modify the node.
std::size_t findKey(detail::DictNode& node, std::string_view key) {
    auto& entries = node.entries;
    if (entries.size() < detail::DictNode::kIndexThreshold) {
        for (std::size_t i = 0; i < entries.size(); ++i)
            if (entries[i].first.name() == key) return i;
        return entries.size();
    }
    if (!node.index) {
        node.index = std::make_unique<std::unordered_map<std::string, std::size_t>>();
        node.index->reserve(entries.size());
        for (std::size_t i = 0; i < entries.size(); ++i) node.index->emplace(std::string(entries[i].first.name()), i);
    }
    auto it = node.index->find(std::string(key));
    return it == node.index->end() ? entries.size() : it->second;
}
}  // namespace

std::size_t CosDictionary::size() const {
    return dictNode().entries.size();
}

// Returns a handle of its own, so the result stays usable after the entry is replaced or removed.
// If the value is an array, dictionary or stream, it still shares its node with the stored one.
std::optional<CosObject> CosDictionary::operator[](std::string_view key) const {
    auto& node = dictNode();
    std::size_t i = findKey(node, key);
    if (i == node.entries.size()) return std::nullopt;
    return node.entries[i].second;
}

bool CosDictionary::containsKey(std::string_view key) const {
    auto& node = dictNode();
    return findKey(node, key) != node.entries.size();
}

void CosDictionary::set(std::string_view key, CosObject value) {
    auto& node = dictNode();
    std::size_t i = findKey(node, key);
    if (i != node.entries.size()) {
        node.entries[i].second = std::move(value);
        return;
    }
    node.entries.emplace_back(CosName(key), std::move(value));
    // The new entry is last, so earlier positions still hold and the index needs just one
    // addition. When the 24th entry is added there is no index yet; the next lookup builds it.
    if (node.index) node.index->emplace(std::string(key), node.entries.size() - 1);
}

bool CosDictionary::remove(std::string_view key) {
    auto& node = dictNode();
    std::size_t i = findKey(node, key);
    if (i == node.entries.size()) return false;
    node.entries.erase(node.entries.begin() + static_cast<std::ptrdiff_t>(i));
    // Erasing moves each later entry down by one, which makes their indexed positions wrong. The
    // index is dropped and the next lookup rebuilds it if 24 or more entries remain.
    node.index.reset();
    return true;
}

std::optional<std::string> CosDictionary::typeName() const {
    auto type = (*this)["Type"];
    if (!type || !type->isName()) return std::nullopt;
    // Copied into a string because the view would dangle once the temporary name handle is
    // destroyed.
    return std::string(type->asName()->name());
}

const std::vector<CosDictionary::Entry>& CosDictionary::entries() const {
    return dictNode().entries;
}

// ---- CosStream -----------------------------------------------------------------

CosStream::CosStream(CosDictionary dictionary, SharedBytes data)
    : CosObject(CosKind::Stream, new detail::StreamNode(std::move(dictionary), std::move(data))) {}

detail::StreamNode& CosStream::streamNode() const {
    return *static_cast<detail::StreamNode*>(raw_.node);
}

// The reference is const, yet a copy of the returned handle can still edit the stream's
// dictionary, since they share a node.
const CosDictionary& CosStream::dictionary() const {
    return streamNode().dictionary;
}

const SharedBytes& CosStream::data() const {
    return streamNode().data;
}

// Replaces the payload for every handle to this stream. The dictionary is left as it is, so
// entries that describe the data are for the caller to update.
void CosStream::setData(SharedBytes data) {
    streamNode().data = std::move(data);
}

const std::optional<CosReference>& CosStream::reference() const {
    return streamNode().reference;
}

void CosStream::setReference(std::optional<CosReference> reference) {
    streamNode().reference = reference;
}

std::string CosIndirectObject::toString() const {
    return std::to_string(objectNumber) + " " + std::to_string(generation) + " obj " + object.toString();
}

// ---- text helpers --------------------------------------------------------------

std::string realToDiagnosticText(double value) {
    // NaN, the infinities and zero are settled first because the code below expects ordinary
    // digits and an exponent. Zero would otherwise count as below 1e-6 and come out in exponent
    // form.
    if (std::isnan(value)) return "NaN";
    if (std::isinf(value)) return value > 0 ? "Infinity" : "-Infinity";
    if (value == 0.0) return std::signbit(value) ? "-0.0" : "0.0";
    // Shortest round-trip digits and exponent, then laid out as the text form asks.
    char buf[64];
    // Without a precision argument to_chars gives the shortest digits that read back exactly. For
    // 123.5 it writes 1.235e+02, which is split below into digits "1235" and exponent 2.
    auto res = std::to_chars(buf, buf + sizeof buf, value, std::chars_format::scientific);
    std::string sci(buf, res.ptr);
    bool negative = sci[0] == '-';
    if (negative) sci.erase(0, 1);
    std::size_t e = sci.find('e');
    std::string digits = sci.substr(0, e);
    int exponent = std::stoi(sci.substr(e + 1));
    digits.erase(std::remove(digits.begin(), digits.end(), '.'), digits.end());
    double magnitude = std::fabs(value);
    std::string out;
    if (magnitude >= 1e21 || magnitude < 1e-6) {
        out = digits.substr(0, 1);
        if (digits.size() > 1) {
            out += '.';
            out.append(digits, 1);
        }
        out += exponent >= 0 ? "e+" : "e-";
        out += std::to_string(exponent >= 0 ? exponent : -exponent);
    } else if (exponent >= 0) {
        // The exponent plus one is the number of digits before the point. For 123.5 that is 3,
        // giving "123" and "5"; for 1500 the digits "15" are padded to 4 places and ".0" is added.
        std::size_t intLen = static_cast<std::size_t>(exponent) + 1;
        if (digits.size() <= intLen) {
            out = digits + std::string(intLen - digits.size(), '0') + ".0";
        } else {
            out = digits.substr(0, intLen) + "." + digits.substr(intLen);
        }
    } else {
        // For 0.00025 the digits are "25" and the exponent is -4, so three zeros follow the point.
        out = "0." + std::string(static_cast<std::size_t>(-exponent - 1), '0') + digits;
    }
    return negative ? "-" + out : out;
}

std::string toUtf8(std::u16string_view text) {
    std::string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        std::uint32_t cp = text[i];
        // A high surrogate joins only with a low one right after it: D83D DE00 gives 0x10000 +
        // (0x3D << 10) + 0x200 = 0x1F600, and the extra increment skips the second unit. A
        // surrogate without its partner falls to the next branch.
        if (cp >= 0xD800 && cp <= 0xDBFF && i + 1 < text.size() && text[i + 1] >= 0xDC00 && text[i + 1] <= 0xDFFF) {
            cp = 0x10000 + ((cp - 0xD800) << 10) + (text[i + 1] - 0xDC00);
            ++i;
        } else if (cp >= 0xD800 && cp <= 0xDFFF) {
            cp = 0xFFFD;
        }
        if (cp < 0x80) {
            out += static_cast<char>(cp);
        } else if (cp < 0x800) {
            out += static_cast<char>(0xC0 | (cp >> 6));
            out += static_cast<char>(0x80 | (cp & 0x3F));
        } else if (cp < 0x10000) {
            out += static_cast<char>(0xE0 | (cp >> 12));
            out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
            out += static_cast<char>(0x80 | (cp & 0x3F));
        } else {
            out += static_cast<char>(0xF0 | (cp >> 18));
            out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
            out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
            out += static_cast<char>(0x80 | (cp & 0x3F));
        }
    }
    return out;
}

std::u16string fromUtf8(std::string_view text) {
    std::u16string out;
    out.reserve(text.size());
    const auto* s = reinterpret_cast<const std::uint8_t*>(text.data());
    std::size_t n = text.size();
    std::size_t i = 0;
    // Tests the bound before reading, so a sequence cut off at the end of the text counts as
    // malformed instead of being read past the end.
    auto cont = [&](std::size_t k) { return i + k < n && (s[i + k] & 0xC0) == 0x80; };
    while (i < n) {
        std::uint8_t c = s[i];
        std::uint32_t cp;
        std::size_t len;
        if (c < 0x80) {
            cp = c;
            // Leads C0 and C1 are left out because they could only encode values below 0x80, which
            // have a one-byte form.
            len = 1;
        } else if (c >= 0xC2 && c <= 0xDF && cont(1)) {
            cp = ((c & 0x1Fu) << 6) | (s[i + 1] & 0x3Fu);
            len = 2;
        } else if (c >= 0xE0 && c <= 0xEF && cont(1) && cont(2)) {
            cp = ((c & 0x0Fu) << 12) | ((s[i + 1] & 0x3Fu) << 6) | (s[i + 2] & 0x3Fu);
            len = 3;
            // Rejects well-shaped sequences with a forbidden value: overlong forms and encoded
            // surrogates. ED A0 80 decodes to D800 and becomes one U+FFFD for all three bytes.
            if (cp < 0x800 || (cp >= 0xD800 && cp <= 0xDFFF)) cp = 0xFFFD;
        } else if (c >= 0xF0 && c <= 0xF4 && cont(1) && cont(2) && cont(3)) {
            cp = ((c & 0x07u) << 18) | ((s[i + 1] & 0x3Fu) << 12) | ((s[i + 2] & 0x3Fu) << 6) | (s[i + 3] & 0x3Fu);
            len = 4;
            if (cp < 0x10000 || cp > 0x10FFFF) cp = 0xFFFD;
        } else {
            // One malformed sequence: the lead byte and the continuation bytes that follow it.
            cp = 0xFFFD;
            len = 1;
            // The lead byte sets how many bytes may be swallowed. E2 82 followed by "A" expects 3,
            // takes 2 and leaves the "A" to be decoded normally. A stray continuation byte expects
            // 1, so each gives its own U+FFFD, and the length is at least 1, so the loop moves on.
            std::size_t expected = c >= 0xF0 ? 4 : c >= 0xE0 ? 3 : c >= 0xC0 ? 2 : 1;
            while (len < expected && cont(len)) ++len;
        }
        i += len;
        if (cp >= 0x10000) {
            // Reverses the pairing in toUtf8: 1F600 less 0x10000 is F600, whose top bits give D83D
            // and whose low ten bits give DE00.
            cp -= 0x10000;
            out.push_back(static_cast<char16_t>(0xD800 + (cp >> 10)));
            out.push_back(static_cast<char16_t>(0xDC00 + (cp & 0x3FF)));
        } else {
            out.push_back(static_cast<char16_t>(cp));
        }
    }
    return out;
}

}  // namespace pdf
