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
    return "CosXrefEntryType.free";
}

const CosXrefEntry* CosXrefEntries::find(std::int64_t objectNumber) const {
    auto it = index_.find(objectNumber);
    return it == index_.end() ? nullptr : &order_[it->second].second;
}

bool CosXrefEntries::addIfAbsent(std::int64_t objectNumber, const CosXrefEntry& entry) {
    auto [it, added] = index_.emplace(objectNumber, order_.size());
    if (added) order_.emplace_back(objectNumber, entry);
    return added;
}

void CosXrefEntries::set(std::int64_t objectNumber, const CosXrefEntry& entry) {
    if (!addIfAbsent(objectNumber, entry)) order_[index_[objectNumber]].second = entry;
}

std::int64_t CosXrefEntries::largestObjectNumber() const {
    std::int64_t largest = 0;
    for (const auto& [number, entry] : order_) largest = std::max(largest, number);
    return largest;
}

namespace {
const CosXrefEntry kFree{};

// A subsection may not reach past the highest object number.
void checkSubsection(std::int64_t first, std::int64_t count) {
    if (first < 0 || count < 0 || first > kMaxObjectNumber || count > kMaxObjectNumber + 1 - first)
        throw CosParseException("cross-reference subsection out of range");
}
}  // namespace

std::int64_t CosXrefReader::findStartXref() const {
    ByteView view = bytes_.view();
    const std::size_t windowStart = view.size() > 2048 ? view.size() - 2048 : 0;
    std::size_t at = view.rfind("startxref", view.size());
    if (at == ByteView::npos || at < windowStart) throw CosParseException("missing startxref");
    CosParser parser(bytes_, CosParserOptions{static_cast<std::int64_t>(at + 9), {}, {}});
    return parser.expectInteger();
}

CosXrefChain CosXrefReader::walkFrom(std::int64_t startxref) const {
    CosXrefChain chain;
    chain.startxref = startxref;
    std::deque<std::int64_t> queue{startxref + headerOffset_};
    std::unordered_set<std::int64_t> seen;
    bool first = true;
    while (!queue.empty()) {
        std::int64_t position = queue.front();
        queue.pop_front();
        if (!seen.insert(position).second) continue;
        CosXrefSection section = parseSection(position);
        if (first) {
            // The newest section's entries all stand: take them over whole.
            chain.entries = std::move(section.entries);
            chain.trailer = section.trailer;
            first = false;
        } else {
            for (const auto& [number, entry] : section.entries.inOrder()) chain.entries.addIfAbsent(number, entry);
        }
        if (auto hidden = section.trailer["XRefStm"]; hidden && hidden->isInteger())
            queue.push_back(*hidden->asInteger() + headerOffset_);
        if (auto prev = section.trailer["Prev"]; prev && prev->isInteger())
            queue.push_back(*prev->asInteger() + headerOffset_);
    }
    return chain;
}

CosXrefSection CosXrefReader::parseSection(std::int64_t position) const {
    if (position < 0 || position >= static_cast<std::int64_t>(bytes_.size()))
        throw CosParseException("cross-reference offset out of range", position);
    CosParser parser(bytes_, CosParserOptions{position, {}, {}});
    if (parser.peekToken().isKeyword("xref")) return parseTable(position);
    return parseStream(position);
}

CosXrefSection CosXrefReader::parseTable(std::int64_t position) const {
    CosParser parser(bytes_, CosParserOptions{position, {}, {}});
    parser.expectKeyword("xref");
    CosXrefSection section;
    const auto total = static_cast<std::int64_t>(bytes_.size());
    while (parser.peekToken().type == CosTokenType::integer) {
        const std::int64_t first = parser.expectInteger();
        const std::int64_t count = parser.expectInteger();
        checkSubsection(first, count);
        // An entry takes at least six bytes ("0 0 n "), so a count the file cannot hold is damage.
        const std::int64_t remaining = total - parser.peekToken().offset;
        if (count > remaining / 6 + 1) throw CosParseException("cross-reference subsection longer than the file");
        for (std::int64_t i = 0; i < count; ++i) {
            const std::int64_t offset = parser.expectInteger();
            const std::int64_t generation = parser.expectInteger();
            CosToken kind = parser.nextToken();
            if (kind.isKeyword("n")) {
                section.entries.addIfAbsent(first + i, CosXrefEntry{CosXrefEntryType::inUse, offset, generation, 0, 0});
            } else if (kind.isKeyword("f")) {
                section.entries.addIfAbsent(first + i, kFree);
            } else {
                throw CosParseException("invalid xref entry type", kind.offset);
            }
        }
    }
    parser.expectKeyword("trailer");
    CosObject trailer = parser.parseObject();
    auto dict = trailer.asDictionary();
    if (!dict) throw CosParseException("trailer is not a dictionary");
    section.trailer = *dict;
    return section;
}

CosXrefSection CosXrefReader::parseStream(std::int64_t position) const {
    CosParser parser(bytes_, CosParserOptions{position, {}, {}});
    CosIndirectObject object = parser.parseIndirectObject();
    auto stream = object.object.asStream();
    if (!stream) throw CosParseException("expected a cross-reference stream");
    const CosDictionary& dict = stream->dictionary();
    SharedBytes data = decodeStream(*stream);

    auto w = dict["W"];
    auto size = dict["Size"];
    if (!w || !w->isArray() || w->asArray()->size() < 3 || !size || !size->isInteger())
        throw CosParseException("invalid /W or /Size in cross-reference stream");
    CosArray widths = *w->asArray();
    std::int64_t field[3] = {0, 0, 0};
    std::size_t rowWidth = 0;
    for (std::size_t i = 0; i < widths.size(); ++i) {
        auto v = widths[i].asInteger();
        if (!v || *v < 0) throw CosParseException("invalid /W entry");
        // Widths past the data read no row at all; saturating keeps the sum from overflowing.
        const auto width = static_cast<std::size_t>(std::min<std::int64_t>(*v, std::int64_t(data.size()) + 1));
        if (i < 3) field[i] = static_cast<std::int64_t>(width);
        rowWidth = std::min(rowWidth + width, data.size() + 1);
    }
    // Rows of no width could never end; a real table has none.
    if (rowWidth == 0) throw CosParseException("invalid /W entry");

    std::vector<std::pair<std::int64_t, std::int64_t>> subsections;
    auto index = dict["Index"];
    if (index && index->isArray()) {
        CosArray items = *index->asArray();
        for (const CosObject& item : items)
            if (!item.isInteger()) throw CosParseException("invalid /Index entry");
        for (std::size_t i = 0; i + 1 < items.size(); i += 2)
            subsections.emplace_back(*items[i].asInteger(), *items[i + 1].asInteger());
    } else {
        subsections.emplace_back(0, *size->asInteger());
    }

    CosXrefSection section;
    section.trailer = dict;
    ByteView rows = data.view();
    std::size_t at = 0;
    auto readField = [&](std::int64_t width) {
        std::uint64_t value = 0;
        for (std::int64_t k = 0; k < width; ++k) value = (value << 8) | rows.at(at++);  // low 64 bits survive
        return static_cast<std::int64_t>(value);
    };
    for (const auto& [first, count] : subsections) {
        if (count <= 0) continue;
        checkSubsection(first, count);
        const std::size_t available = (rows.size() - at) / rowWidth;
        const std::int64_t readable = std::min<std::int64_t>(count, static_cast<std::int64_t>(available));
        for (std::int64_t k = 0; k < readable; ++k) {
            const std::size_t rowStart = at;
            const std::int64_t type = field[0] == 0 ? 1 : readField(field[0]);
            const std::int64_t second = readField(field[1]);
            const std::int64_t third = readField(field[2]);
            at = rowStart + rowWidth;  // fourth and later fields are skipped
            switch (type) {
                case 0:
                    section.entries.addIfAbsent(first + k, kFree);
                    break;
                case 1:
                    section.entries.addIfAbsent(first + k, CosXrefEntry{CosXrefEntryType::inUse, second, third, 0, 0});
                    break;
                case 2:
                    section.entries.addIfAbsent(first + k,
                                                CosXrefEntry{CosXrefEntryType::compressed, 0, 0, second, third});
                    break;
                default:
                    break;
            }
        }
        if (readable < count) break;  // the data ran out: later subsections stop too
    }
    return section;
}

}  // namespace pdf
