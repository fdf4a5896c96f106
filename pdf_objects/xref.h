#pragma once
// Cross-reference data: where each object of a file lies, and the reader that
// walks a file's chain of cross-reference sections.

#include <cstddef>
#include <cstdint>
#include <iterator>
#include <optional>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include "pdf_objects/bytes.h"
#include "pdf_objects/objects.h"

namespace pdf {

enum class CosXrefEntryType { free, inUse, compressed };
std::string toString(CosXrefEntryType type);

struct CosXrefEntry {
    CosXrefEntryType type = CosXrefEntryType::free;
    std::int64_t offset = 0;  // inUse: relative to the header offset
    std::int64_t generation = 0;
    std::int64_t streamNumber = 0;   // compressed
    std::int64_t indexInStream = 0;  // compressed
    friend bool operator==(const CosXrefEntry&, const CosXrefEntry&) = default;
};

// The highest object number a file may use; entries past it are damage.
inline constexpr std::int64_t kMaxObjectNumber = 8'388'607;

// One entry with its object number.
using CosXrefItem = std::pair<std::int64_t, CosXrefEntry>;

// Entries by object number, iterated in the order their numbers were first added.
// A file lists tens of thousands of entries and opening it touches each once, so
// they are held packed (8 bytes each, against 48 for the item they give back;
// the object number is the place while numbers come in sequence); values too
// large for the packed form are held whole beside it.
class CosXrefEntries {
public:
    // Items in the order of their numbers' first addition, made as they are read.
    class Iterator {
    public:
        using iterator_category = std::forward_iterator_tag;
        using value_type = CosXrefItem;
        using difference_type = std::ptrdiff_t;
        using pointer = void;
        using reference = CosXrefItem;
        Iterator() = default;
        Iterator(const CosXrefEntries* entries, std::size_t at) : entries_(entries), at_(at) {}
        CosXrefItem operator*() const { return entries_->item(at_); }
        Iterator& operator++() {
            ++at_;
            return *this;
        }
        Iterator operator++(int) {
            Iterator before = *this;
            ++at_;
            return before;
        }
        friend bool operator==(const Iterator& a, const Iterator& b) { return a.at_ == b.at_; }

    private:
        const CosXrefEntries* entries_ = nullptr;
        std::size_t at_ = 0;
    };
    class InOrder {
    public:
        explicit InOrder(const CosXrefEntries& entries) : entries_(&entries) {}
        Iterator begin() const { return {entries_, 0}; }
        Iterator end() const { return {entries_, entries_->size()}; }
        std::size_t size() const { return entries_->size(); }
        CosXrefItem operator[](std::size_t at) const { return entries_->item(at); }
        // A copy, for callers that add entries while they go through these.
        std::vector<CosXrefItem> toVector() const { return std::vector<CosXrefItem>(begin(), end()); }

    private:
        const CosXrefEntries* entries_;
    };

    std::optional<CosXrefEntry> find(std::int64_t objectNumber) const;
    // Adds the entry unless the number already has one; true when added.
    bool addIfAbsent(std::int64_t objectNumber, const CosXrefEntry& entry);
    // Adds or replaces, keeping the place of an existing number.
    void set(std::int64_t objectNumber, const CosXrefEntry& entry);
    // Room for `count` more entries, so that a table of known size is read
    // without regrowing.
    void reserve(std::size_t count);
    std::size_t size() const { return slots_.size(); }
    bool empty() const { return slots_.empty(); }
    InOrder inOrder() const { return InOrder(*this); }
    std::int64_t largestObjectNumber() const;

private:
    // An entry as held. `value` is the offset (free, inUse) or the stream number
    // (compressed); `small` holds the kind in its top two bits and the
    // generation or the index in the stream below them. Kind 3: the item is in
    // wide_ at `value`.
    struct Slot {
        std::uint32_t value;
        std::uint32_t small;
    };
    static constexpr std::uint32_t kWide = 3;
    CosXrefItem item(std::size_t at) const;
    Slot pack(std::int64_t objectNumber, const CosXrefEntry& entry, const Slot* replaced);
    // Where the number's entry lies in slots_.
    std::optional<std::size_t> locate(std::int64_t objectNumber) const;
    void index(std::int64_t objectNumber, std::size_t at);

    std::vector<Slot> slots_;
    std::vector<CosXrefItem> wide_;
    // While every number added was the count of entries before it (a table or
    // stream read from 0 up, as real files are), slot n holds number n and no
    // index is needed.
    bool sequential_ = true;
    // Otherwise: the number of each slot (of a wide one: unused).
    std::vector<std::uint32_t> numbers_;
    // Otherwise: where each number's entry lies in slots_, plus one (0: none).
    // Numbers of real files run from 1 upwards without large gaps, so most are
    // indexed directly; a number far past the others (damage) goes to sparse_
    // instead of growing the direct index to its size.
    std::vector<std::uint32_t> dense_;
    std::unordered_map<std::int64_t, std::size_t> sparse_;
};

struct CosXrefSection {
    CosXrefEntries entries;
    CosDictionary trailer;
};

struct CosXrefChain {
    CosXrefEntries entries;
    CosDictionary trailer;
    std::int64_t startxref = 0;
};

class CosKeywordPositions;

class CosXrefReader {
public:
    // `endstreams`, when given, are the positions of "endstream" in bytes, shared
    // with the document that reads the same buffer.
    CosXrefReader(SharedBytes bytes, std::int64_t headerOffset, CosKeywordPositions* endstreams = nullptr)
        : bytes_(std::move(bytes)), headerOffset_(headerOffset), endstreams_(endstreams) {}

    CosXrefChain read() const { return walkFrom(findStartXref()); }
    std::int64_t findStartXref() const;
    CosXrefChain walkFrom(std::int64_t startxref) const;
    // One section at an absolute buffer position.
    CosXrefSection parseSection(std::int64_t position) const;

    // What one walk may read before the file counts as damaged: entries (rows of
    // tables and streams, every section together) and bytes parsed. A real file
    // needs far more bytes per object than an entry takes, and reads each
    // section once; a small file claiming millions of entries, or sections
    // whose parse runs over the whole file again and again, is damage, which
    // recovery handles in one pass.
    struct Budget {
        std::size_t entries;
        std::size_t bytes;
    };
    Budget budget() const;

private:
    void parseSectionInto(std::int64_t position, CosXrefEntries& entries, CosDictionary& trailer,
                          Budget& budget) const;
    void parseTable(std::int64_t position, CosXrefEntries& entries, CosDictionary& trailer, Budget& budget) const;
    void parseStream(std::int64_t position, CosXrefEntries& entries, CosDictionary& trailer, Budget& budget) const;
    // An in-use entry whose offset lies outside the file describes nothing.
    bool inFile(std::int64_t offset) const;

    SharedBytes bytes_;
    std::int64_t headerOffset_;
    CosKeywordPositions* endstreams_;
};

}  // namespace pdf
