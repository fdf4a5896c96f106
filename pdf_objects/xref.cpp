/*
 * Reads a PDF's cross-reference sections, classic tables and streams alike, into one compact list
 * of entries by object number. The walk starts at the newest section and follows /XRefStm and
 * /Prev, and every section adds to the same list through addIfAbsent, so what is read first wins
 * and the reading order decides which entry an object gets. One budget of entries and bytes is
 * drawn down across the whole chain, which bounds the work a damaged file can cause. The list
 * packs each entry into a small slot and keeps entries that do not fit in a side list. Damage that
 * cannot be passed over is thrown as CosParseException and ends the walk.
 */
#include "pdf_objects/xref.h"

#include <algorithm>
#include <deque>
#include <unordered_set>

#include "pdf_objects/exceptions.h"
#include "pdf_objects/filters/filters.h"
#include "pdf_objects/parser.h"

namespace pdf {

std::string toString(CosXrefEntryType type) {
    switch (type) {
        case CosXrefEntryType::free: return "CosXrefEntryType.free";
        case CosXrefEntryType::inUse: return "CosXrefEntryType.inUse";
        case CosXrefEntryType::compressed: return "CosXrefEntryType.compressed";
    }
    // Reached only by a value the switch does not name.
    return "CosXrefEntryType.free";
}

namespace {
// A slot's small word holds the generation or the index within the stream in its low 30 bits, and
// the entry type, or kWide, in the two bits above. Entry types must therefore stay below kWide.
constexpr std::uint32_t kSmallBits = 30;
constexpr std::uint32_t kSmallMask = (std::uint32_t{1} << kSmallBits) - 1;

bool fitsSmall(std::int64_t value) {
    return value >= 0 && value <= static_cast<std::int64_t>(kSmallMask);
}

// Object numbers are kept in 32 bits in numbers_; an entry whose number does not fit goes to
// wide_, which stores the full number beside it.
bool fitsNumber(std::int64_t objectNumber) {
    return objectNumber >= 0 && objectNumber <= 0xFFFFFFFFLL;
}
}  // namespace

// Rebuilds the number and entry that pack() stored at this place. The two must change together.
CosXrefItem CosXrefEntries::item(std::size_t at) const {
    const Slot& slot = slots_[at];
    const std::uint32_t kind = slot.small >> kSmallBits;
    // For a wide slot, value is a position in wide_ and not an offset. The number comes from there
    // too, since numbers_ may hold only a placeholder.
    if (kind == kWide) return wide_[static_cast<std::size_t>(slot.value)];
    CosXrefItem item{static_cast<std::int64_t>(sequential_ ? at : numbers_[at]), CosXrefEntry{}};
    CosXrefEntry& entry = item.second;
    entry.type = static_cast<CosXrefEntryType>(kind);
    const auto value = static_cast<std::int64_t>(slot.value);
    const auto small = static_cast<std::int64_t>(slot.small & kSmallMask);
    if (entry.type == CosXrefEntryType::compressed) {
        entry.streamNumber = value;
        entry.indexInStream = small;
    } else {
        entry.offset = value;
        entry.generation = small;
    }
    return item;
}

// Turns an entry into a slot, moving it to wide_ when packing would lose anything. An in-use entry
// at offset 17, generation 0, packs as value 17 with a zero low part; one at offset 5000000000
// exceeds 32 bits and goes to wide_. Passing the slot being replaced lets a wide entry be
// overwritten in place.
CosXrefEntries::Slot CosXrefEntries::pack(std::int64_t objectNumber, const CosXrefEntry& entry,
                                          const Slot* replaced) {
    const bool compressed = entry.type == CosXrefEntryType::compressed;
    const std::int64_t value = compressed ? entry.streamNumber : entry.offset;
    const std::int64_t small = compressed ? entry.indexInStream : entry.generation;
    // A slot has room for two of the four numbers. The other two must be zero, as item() gives
    // them back as the entry's defaults.
    const bool unusedZero = compressed ? entry.offset == 0 && entry.generation == 0
                                       : entry.streamNumber == 0 && entry.indexInStream == 0;
    const bool fits = fitsNumber(objectNumber) && value >= 0 && value <= 0xFFFFFFFFLL && fitsSmall(small) &&
                      unusedZero;
    if (fits) {
        return Slot{static_cast<std::uint32_t>(value),
                    static_cast<std::uint32_t>(entry.type) << kSmallBits | static_cast<std::uint32_t>(small)};
    }
    // A replaced wide entry keeps its place in wide_.
    std::size_t at = wide_.size();
    if (replaced && replaced->small >> kSmallBits == kWide) {
        at = static_cast<std::size_t>(replaced->value);
        wide_[at] = {objectNumber, entry};
    } else {
        // Entries are bounded by the bytes of the file long before this.
        if (at > 0xFFFFFFFFu) throw CosFormatException("too many cross-reference entries");
        wide_.emplace_back(objectNumber, entry);
    }
    return Slot{static_cast<std::uint32_t>(at), kWide << kSmallBits};
}

// Finds the place of a number in slots_. While sequential_ holds, number and place are the same
// and no index exists; afterwards dense_ is tried first, then sparse_.
std::optional<std::size_t> CosXrefEntries::locate(std::int64_t objectNumber) const {
    if (sequential_) {
        if (objectNumber >= 0 && static_cast<std::uint64_t>(objectNumber) < slots_.size())
            return static_cast<std::size_t>(objectNumber);
        return std::nullopt;
    }
    if (objectNumber >= 0 && static_cast<std::uint64_t>(objectNumber) < dense_.size()) {
        // dense_ stores the place plus one, so that 0 can mean absent.
        if (const std::uint32_t at = dense_[static_cast<std::size_t>(objectNumber)]) return at - 1;
        // A number within dense_ may still be in sparse_, because dense_ can grow past it later.
        // If 5000 comes first it exceeds the limit of 4096 and goes to sparse_; once 2000 entries
        // are held, 6000 is below 4 * 2001 = 8004 and stretches dense_ over 5000.
        if (sparse_.empty()) return std::nullopt;
    }
    auto it = sparse_.find(objectNumber);
    if (it == sparse_.end()) return std::nullopt;
    return it->second;
}

std::optional<CosXrefEntry> CosXrefEntries::find(std::int64_t objectNumber) const {
    if (const std::optional<std::size_t> at = locate(objectNumber)) return item(*at).second;
    return std::nullopt;
}

void CosXrefEntries::index(std::int64_t objectNumber, std::size_t at) {
    // Indexed directly while the numbers stay within a few times the count (and
    // the index within 32 bits): the index then costs less than a hash table.
    const bool direct = objectNumber >= 0 && at < 0xFFFFFFFFu &&
                        static_cast<std::uint64_t>(objectNumber) < std::max<std::uint64_t>(4096, 4 * (at + 1));
    if (direct) {
        const auto n = static_cast<std::size_t>(objectNumber);
        // Grows by half at least, so that rising numbers do not resize the index each time. New
        // cells are 0, that is, absent.
        if (n >= dense_.size()) dense_.resize(std::max(n + 1, dense_.size() + dense_.size() / 2), 0);
        dense_[n] = static_cast<std::uint32_t>(at + 1);
    } else {
        sparse_.emplace(objectNumber, at);
    }
}

// Appends the entry unless the number is already listed, and tells whether it did. The readers
// rely on this to let newer sections override older ones.
bool CosXrefEntries::addIfAbsent(std::int64_t objectNumber, const CosXrefEntry& entry) {
    if (locate(objectNumber)) return false;
    const std::size_t at = slots_.size();
    // The first number out of step ends the sequential form, and nothing here restores it. A
    // negative number becomes huge in the cast and so ends it as well.
    if (sequential_ && static_cast<std::uint64_t>(objectNumber) != at) {
        // The numbers so far are 0 to at - 1, each at its own place.
        sequential_ = false;
        numbers_.reserve(slots_.capacity());
        for (std::size_t n = 0; n < at; ++n) {
            index(static_cast<std::int64_t>(n), n);
            numbers_.push_back(static_cast<std::uint32_t>(n));
        }
    }
    slots_.push_back(pack(objectNumber, entry, nullptr));
    if (!sequential_) {
        index(objectNumber, at);
        // numbers_ must grow in step with slots_. The 0 for a number that does not fit is a
        // placeholder: pack() has made that entry wide, so item() does not read it.
        numbers_.push_back(fitsNumber(objectNumber) ? static_cast<std::uint32_t>(objectNumber) : 0);
    }
    return true;
}

// Unlike addIfAbsent, this overwrites. A replaced entry keeps its place in slots_, so neither the
// index nor numbers_ needs touching.
void CosXrefEntries::set(std::int64_t objectNumber, const CosXrefEntry& entry) {
    if (const std::optional<std::size_t> at = locate(objectNumber)) {
        slots_[*at] = pack(objectNumber, entry, &slots_[*at]);
    } else {
        addIfAbsent(objectNumber, entry);
    }
}

void CosXrefEntries::reserve(std::size_t count) {
    // Grown by half at least, so that many small subsections do not each
    // reallocate the whole list.
    const std::size_t needed = slots_.size() + count;
    if (needed > slots_.capacity()) {
        slots_.reserve(std::max(needed, slots_.capacity() + slots_.capacity() / 2));
        if (!sequential_) numbers_.reserve(slots_.capacity());
    }
}

std::int64_t CosXrefEntries::largestObjectNumber() const {
    std::int64_t largest = 0;
    for (const auto& [number, entry] : inOrder()) largest = std::max(largest, number);
    return largest;
}

namespace {
// Stands for every free entry read: the numbers the file gives with it are dropped.
const CosXrefEntry kFree{};

// A subsection may not reach past the highest object number.
void checkSubsection(std::int64_t first, std::int64_t count) {
    // Tested by subtraction, as first + count could overflow. The earlier test on first keeps the
    // difference positive; a count of zero passes.
    if (first < 0 || count < 0 || first > kMaxObjectNumber || count > kMaxObjectNumber + 1 - first)
        throw CosParseException("cross-reference subsection out of range");
}

// A number the file gives as an offset, made a buffer position; one that
// overflows is out of range like any other.
std::int64_t absolute(std::int64_t offset, std::int64_t headerOffset) {
    std::int64_t position = 0;
    if (__builtin_add_overflow(offset, headerOffset, &position))
        throw CosParseException("cross-reference offset out of range");
    return position;
}

// Compares before subtracting, because an unsigned budget would wrap around to a huge one.
void spend(std::size_t& budget, std::size_t amount, const char* message) {
    if (amount > budget) throw CosParseException(message);
    budget -= amount;
}

constexpr const char* kTooManyEntries = "cross-reference sections list more entries than the file can hold";
constexpr const char* kTooMuchParsing = "cross-reference sections read more than the file holds";
}  // namespace

// Both limits grow with the file and leave small files some room: 100000 bytes allow 54096 entries
// and 265536 bytes of parsing.
CosXrefReader::Budget CosXrefReader::budget() const {
    const std::size_t size = bytes_.size();
    return Budget{size / 2 + 4096, 2 * size + 65536};
}

// Takes an offset as the file gives it, counted from the header. A sum that overflows counts as
// outside.
bool CosXrefReader::inFile(std::int64_t offset) const {
    std::int64_t position = 0;
    return offset >= 0 && !__builtin_add_overflow(offset, headerOffset_, &position) &&
           position < static_cast<std::int64_t>(bytes_.size());
}

// Takes the last "startxref" and accepts it only within the final 2048 bytes. The number after the
// nine-letter keyword is returned as written; walkFrom adds the header offset.
std::int64_t CosXrefReader::findStartXref() const {
    ByteView view = bytes_.view();
    const std::size_t windowStart = view.size() > 2048 ? view.size() - 2048 : 0;
    std::size_t at = view.rfind("startxref", view.size());
    if (at == ByteView::npos || at < windowStart) throw CosParseException("missing startxref");
    CosParser parser(bytes_, CosParserOptions{static_cast<std::int64_t>(at + 9), {}, {}});
    return parser.expectInteger();
}

// Gathers the whole chain, newest section first. A section that cannot be read throws out of here,
// so no partial chain is returned.
CosXrefChain CosXrefReader::walkFrom(std::int64_t startxref) const {
    CosXrefChain chain;
    chain.startxref = startxref;
    Budget left = budget();
    std::deque<std::int64_t> queue{absolute(startxref, headerOffset_)};
    std::unordered_set<std::int64_t> seen;
    bool first = true;
    while (!queue.empty()) {
        std::int64_t position = queue.front();
        queue.pop_front();
        // Positions already read are skipped, which ends /Prev loops.
        if (!seen.insert(position).second) continue;
        // Every section adds straight into the chain: the first entry read for a
        // number wins, within a section as between sections.
        CosDictionary trailer;
        parseSectionInto(position, chain.entries, trailer, left);
        // Only the first section's trailer is kept for the chain; the trailers of later ones serve
        // just to find further sections.
        if (first) {
            chain.trailer = trailer;
            first = false;
        }
        // Queued ahead of /Prev, so that the entries of the hidden stream win over those of older
        // sections.
        if (auto hidden = trailer["XRefStm"]; hidden && hidden->isInteger())
            queue.push_back(absolute(*hidden->asInteger(), headerOffset_));
        if (auto prev = trailer["Prev"]; prev && prev->isInteger())
            queue.push_back(absolute(*prev->asInteger(), headerOffset_));
    }
    return chain;
}

CosXrefSection CosXrefReader::parseSection(std::int64_t position) const {
    CosXrefSection section;
    Budget left = budget();
    parseSectionInto(position, section.entries, section.trailer, left);
    return section;
}

void CosXrefReader::parseSectionInto(std::int64_t position, CosXrefEntries& entries, CosDictionary& trailer,
                                     Budget& budget) const {
    // The header offset has been added by now, but a negative or oversized number from the file
    // can still get this far.
    if (position < 0 || position >= static_cast<std::int64_t>(bytes_.size()))
        throw CosParseException("cross-reference offset out of range", position);
    CosParser parser(bytes_, CosParserOptions{position, {}, {}});
    if (parser.peekToken().isKeyword("xref"))
        parseTable(position, entries, trailer, budget);
    else
        parseStream(position, entries, trailer, budget);
}

void CosXrefReader::parseTable(std::int64_t position, CosXrefEntries& entries, CosDictionary& trailer,
                               Budget& budget) const {
    CosParser parser(bytes_, CosParserOptions{position, {}, {}, static_cast<std::size_t>(-1), endstreams_});
    parser.expectKeyword("xref");
    const auto total = static_cast<std::int64_t>(bytes_.size());
    while (parser.peekToken().type == CosTokenType::integer) {
        const std::int64_t first = parser.expectInteger();
        const std::int64_t count = parser.expectInteger();
        checkSubsection(first, count);
        // An entry takes at least six bytes ("0 0 n "), so a count the file cannot hold is damage.
        const std::int64_t remaining = total - parser.peekToken().offset;
        // Checked before reserving, so that a damaged count allocates nothing. With 60 bytes left,
        // at most 11 entries pass.
        if (count > remaining / 6 + 1) throw CosParseException("cross-reference subsection longer than the file");
        spend(budget.entries, static_cast<std::size_t>(count), kTooManyEntries);
        entries.reserve(static_cast<std::size_t>(count));
        for (std::int64_t i = 0; i < count; ++i) {
            const std::int64_t offset = parser.expectInteger();
            const std::int64_t generation = parser.expectInteger();
            CosToken kind = parser.nextToken();
            if (kind.isKeyword("n")) {
                // An entry pointing outside the file is left out and its number stays open, so an
                // older section may still supply it.
                if (inFile(offset))
                    entries.addIfAbsent(first + i, CosXrefEntry{CosXrefEntryType::inUse, offset, generation, 0, 0});
            } else if (kind.isKeyword("f")) {
                // A free entry is recorded, not skipped: it hides any entry an older section has
                // for the number.
                entries.addIfAbsent(first + i, kFree);
            } else {
                throw CosParseException("invalid xref entry type", kind.offset);
            }
        }
    }
    parser.expectKeyword("trailer");
    CosObject value = parser.parseObject();
    // Sections at different positions may overlap, which the walk's check for repeated positions
    // does not notice. Charging the bytes parsed bounds such rereading.
    spend(budget.bytes, static_cast<std::size_t>(std::max<std::int64_t>(0, parser.position() - position)),
          kTooMuchParsing);
    auto dict = value.asDictionary();
    if (!dict) throw CosParseException("trailer is not a dictionary");
    trailer = *dict;
}

// Reads a section held as fixed-width binary rows. With /W [1 2 1] a row takes four bytes, and 01
// 01 F4 00 means type 1, offset 500, generation 0.
void CosXrefReader::parseStream(std::int64_t position, CosXrefEntries& entries, CosDictionary& trailer,
                                Budget& budget) const {
    CosParser parser(bytes_, CosParserOptions{position, {}, {}, static_cast<std::size_t>(-1), endstreams_});
    CosIndirectObject object = parser.parseIndirectObject();
    spend(budget.bytes, static_cast<std::size_t>(std::max<std::int64_t>(0, parser.position() - position)),
          kTooMuchParsing);
    auto stream = object.object.asStream();
    if (!stream) throw CosParseException("expected a cross-reference stream");
    const CosDictionary& dict = stream->dictionary();

    auto w = dict["W"];
    auto size = dict["Size"];
    if (!w || !w->isArray() || w->asArray()->size() < 3 || !size || !size->isInteger())
        throw CosParseException("invalid /W or /Size in cross-reference stream");
    CosArray widths = *w->asArray();
    // Widths saturate far past any data a stream may decode to: such rows are
    // never read, and the sum cannot overflow.
    constexpr std::size_t kWide = std::size_t{1} << 40;
    // Only the first three widths are read as fields, but rowWidth sums them all, so that extra
    // fields can be stepped over.
    std::int64_t field[3] = {0, 0, 0};
    std::size_t rowWidth = 0;
    for (std::size_t i = 0; i < widths.size(); ++i) {
        auto v = widths[i].asInteger();
        if (!v || *v < 0) throw CosParseException("invalid /W entry");
        const auto width = static_cast<std::size_t>(std::min<std::int64_t>(*v, static_cast<std::int64_t>(kWide)));
        if (i < 3) field[i] = static_cast<std::int64_t>(width);
        rowWidth = std::min(rowWidth + width, kWide);
    }
    // Rows of no width could never end; a real table has none.
    if (rowWidth == 0) throw CosParseException("invalid /W entry");

    std::vector<std::pair<std::int64_t, std::int64_t>> subsections;
    auto index = dict["Index"];
    if (index && index->isArray()) {
        CosArray items = *index->asArray();
        for (const CosObject& item : items)
            if (!item.isInteger()) throw CosParseException("invalid /Index entry");
        // Pairs of first number and count; an odd number left at the end is ignored, so [0 3 7]
        // gives only the pair 0, 3.
        for (std::size_t i = 0; i + 1 < items.size(); i += 2)
            subsections.emplace_back(*items[i].asInteger(), *items[i + 1].asInteger());
    } else {
        subsections.emplace_back(0, *size->asInteger());
    }

    // The data is decoded no further than the rows the budget still allows: a
    // small stream that inflates to millions of rows fails here, without the
    // rows ever being made.
    DecodeStreamOptions decoding;
    std::size_t rowsAllowed = 0;
    // One row beyond the budget, so that a table using it up exactly still fits: 4096 entries left
    // and rows of 4 bytes allow 16388 bytes. On overflow the decoder's own limit stands.
    if (__builtin_mul_overflow(budget.entries + 1, rowWidth, &rowsAllowed)) rowsAllowed = static_cast<std::size_t>(-1);
    decoding.limits.maxOutputBytes = std::min(decoding.limits.maxOutputBytes, rowsAllowed);
    // The rows the subsections declare: a table that holds them inflates once,
    // into a buffer of its size.
    std::size_t rowsDeclared = 0;
    for (const auto& [first, count] : subsections) {
        // A negative count is no error here. It only drops the size estimate, and the reading loop
        // passes over that subsection. Testing it first also keeps it out of the unsigned cast.
        if (count < 0 || __builtin_add_overflow(rowsDeclared, static_cast<std::size_t>(count), &rowsDeclared)) {
            rowsDeclared = 0;
            break;
        }
    }
    if (__builtin_mul_overflow(rowsDeclared, rowWidth, &decoding.limits.expectedOutputBytes))
        decoding.limits.expectedOutputBytes = 0;
    SharedBytes data = decodeStream(*stream, decoding);

    trailer = dict;
    ByteView rows = data.view();
    std::size_t at = 0;
    // Only whole rows are read (`available` below), so every field lies within the data.
    auto readField = [&](std::int64_t width) {
        // Big-endian: 01 F4 gives 500, and a width of zero gives 0. An eight-byte field with its
        // top bit set comes out negative, which inFile rejects for in-use entries.
        std::uint64_t value = 0;
        const std::uint8_t* field = rows.data() + at;
        for (std::int64_t k = 0; k < width; ++k) value = (value << 8) | field[k];  // low 64 bits survive
        at += static_cast<std::size_t>(width);
        return static_cast<std::int64_t>(value);
    };
    for (const auto& [first, count] : subsections) {
        if (count <= 0) continue;
        checkSubsection(first, count);
        // Subsections share one run of rows, so at carries over from the last. The division drops
        // a partial row: 10 bytes left at width 4 give two rows.
        const std::size_t available = (rows.size() - at) / rowWidth;
        const std::int64_t readable = std::min<std::int64_t>(count, static_cast<std::int64_t>(available));
        // Charges the rows present, not the count declared, so an overstated count costs nothing.
        spend(budget.entries, static_cast<std::size_t>(readable), kTooManyEntries);
        entries.reserve(static_cast<std::size_t>(readable));
        for (std::int64_t k = 0; k < readable; ++k) {
            const std::size_t rowStart = at;
            // Without a type field every row counts as type 1, in use.
            const std::int64_t type = field[0] == 0 ? 1 : readField(field[0]);
            const std::int64_t second = readField(field[1]);
            const std::int64_t third = readField(field[2]);
            at = rowStart + rowWidth;  // fourth and later fields are skipped
            switch (type) {
                case 0:
                    entries.addIfAbsent(first + k, kFree);
                    break;
                case 1:
                    if (inFile(second))
                        entries.addIfAbsent(first + k, CosXrefEntry{CosXrefEntryType::inUse, second, third, 0, 0});
                    break;
                case 2:
                    // For a compressed object the second field is the number of the object stream
                    // holding it and the third its index there, so inFile does not apply.
                    entries.addIfAbsent(first + k, CosXrefEntry{CosXrefEntryType::compressed, 0, 0, second, third});
                    break;
                // A row of unknown type leaves its number unclaimed, open to an older section.
                default:
                    break;
            }
        }
        if (readable < count) break;  // the data ran out: later subsections stop too
    }
}

}  // namespace pdf
