#pragma once
// Cross-reference data: where each object of a file lies, and the reader that
// walks a file's chain of cross-reference sections.

#include <cstdint>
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

// Entries by object number, iterated in the order their numbers were first added.
class CosXrefEntries {
public:
    const CosXrefEntry* find(std::int64_t objectNumber) const;
    // Adds the entry unless the number already has one; true when added.
    bool addIfAbsent(std::int64_t objectNumber, const CosXrefEntry& entry);
    // Adds or replaces, keeping the place of an existing number.
    void set(std::int64_t objectNumber, const CosXrefEntry& entry);
    std::size_t size() const { return order_.size(); }
    bool empty() const { return order_.empty(); }
    const std::vector<std::pair<std::int64_t, CosXrefEntry>>& inOrder() const { return order_; }
    std::int64_t largestObjectNumber() const;

private:
    std::vector<std::pair<std::int64_t, CosXrefEntry>> order_;
    std::unordered_map<std::int64_t, std::size_t> index_;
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

class CosXrefReader {
public:
    CosXrefReader(SharedBytes bytes, std::int64_t headerOffset) : bytes_(std::move(bytes)), headerOffset_(headerOffset) {}

    CosXrefChain read() const { return walkFrom(findStartXref()); }
    std::int64_t findStartXref() const;
    CosXrefChain walkFrom(std::int64_t startxref) const;
    // One section at an absolute buffer position.
    CosXrefSection parseSection(std::int64_t position) const;

private:
    CosXrefSection parseTable(std::int64_t position) const;
    CosXrefSection parseStream(std::int64_t position) const;

    SharedBytes bytes_;
    std::int64_t headerOffset_;
};

}  // namespace pdf
