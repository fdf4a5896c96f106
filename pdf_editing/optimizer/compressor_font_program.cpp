/*
 * Cuts a font program down to the glyphs in use. PdfSubsetFontProgram::parse turns the bytes into
 * an Sfnt table list, a Cff, or both; subset sends TrueType outlines through Sfnt::subsetTrueType,
 * while CFF outlines are cut by Cff::subset and put back with setTable. Both sfnt routes end in
 * trimForEmbedding, which fits the side tables to the kept glyphs, and build, which writes the
 * directory and checksums. They share the kept vector: glyph ids never shift, and its size is the
 * new glyph count. subset changes the Sfnt in place; drawsAsWhole then compares the outlines of
 * both programs.
 */
#include "pdf_editing/optimizer/compressor_font_program.h"

#include <algorithm>
#include <map>
#include <stdexcept>
#include <string_view>

#include "pdf_model/fonts/font_program_glyphs.h"
#include "pdf_objects/exceptions.h"

namespace pdf {
namespace detail {
namespace {

[[noreturn]] void fail(const char* message) {
    throw CosFormatException(message);
}

// Overwrites two existing bytes, high byte first as sfnt data requires. Bits of v above the low 16
// are dropped silently.
void put16(Bytes& out, std::size_t at, std::uint32_t v) {
    out.at(at) = static_cast<std::uint8_t>(v >> 8);
    out.at(at + 1) = static_cast<std::uint8_t>(v);
}
void put32(Bytes& out, std::size_t at, std::uint32_t v) {
    put16(out, at, v >> 16);
    put16(out, at + 2, v & 0xFFFF);
}
void append16(Bytes& out, std::uint32_t v) {
    out.push_back(static_cast<std::uint8_t>(v >> 8));
    out.push_back(static_cast<std::uint8_t>(v));
}
void append32(Bytes& out, std::uint32_t v) {
    append16(out, v >> 16);
    append16(out, v & 0xFFFF);
}

// The tables that renderers read from a program embedded in a PDF file. Layout
// tables (GSUB, GPOS, kern, ...) and device tables only serve text shaping and
// hinting caches: the PDF content already places every glyph.
bool keptForEmbedding(const std::string& tag) {
    // Tags are compared as whole four-character strings, so the shorter ones need their padding
    // space: "cvt" without it would never match and the table would be dropped.
    static constexpr std::string_view kKept[] = {"head", "hhea", "maxp", "OS/2", "hmtx", "cmap",
                                                 "cvt ", "fpgm", "prep", "gasp", "glyf", "loca",
                                                 "name", "post", "vhea", "vmtx", "CFF ", "VORG"};
    return std::find(std::begin(kKept), std::end(kKept), tag) != std::end(kKept);
}

// ---- cmap -----------------------------------------------------------------------

int cmapScore(std::uint16_t platform, std::uint16_t encoding, std::uint16_t format) {
    // Format 12 adds two points to either Unicode rank, so a format 12 BMP subtable (4) beats a
    // format 4 one registered for the full range (3). trimCmap relies on two values: 1 means the
    // symbol subtable, 0 means unusable.
    bool full = format == 12;
    if (format != 4 && format != 12) return 0;
    if ((platform == 3 && encoding == 10) || (platform == 0 && encoding >= 4)) return full ? 5 : 3;
    if ((platform == 3 && encoding == 1) || (platform == 0 && encoding <= 3)) return full ? 4 : 2;
    if (platform == 3 && encoding == 0 && format == 4) return 1;
    return 0;
}

using CodeMap = std::vector<std::pair<std::uint32_t, std::uint16_t>>;  // ascending codes

// Calls add(code, glyph) for every code that a format 4 subtable maps, each code
// once and in ascending order.
template <typename Add>
void readFormat4(ByteView sub, Add&& add) {
    std::size_t segCount = sub.be16(6) / 2;
    // Four parallel arrays of 16-bit values follow the 14-byte header, with two padding bytes
    // after the end codes. With 3 segments they start at 14, 22, 28 and 34.
    std::size_t ends = 14, starts = 16 + 2 * segCount, deltas = starts + 2 * segCount, ranges = deltas + 2 * segCount;
    (void)sub.sub(ranges, 2 * segCount);
    // The lowest code not yet covered. Raising each segment's start to it keeps codes ascending
    // and unique even when segments overlap, and bounds the work to 65536 codes.
    std::uint32_t next = 0;
    for (std::size_t s = 0; s < segCount && next <= 0xFFFF; ++s) {
        std::uint32_t end = sub.be16(ends + 2 * s);
        std::uint32_t start = std::max<std::uint32_t>(sub.be16(starts + 2 * s), next);
        std::uint16_t delta = sub.be16(deltas + 2 * s);
        std::uint16_t rangeOffset = sub.be16(ranges + 2 * s);
        for (std::uint32_t c = start; c <= end; ++c) {
            std::uint16_t glyph;
            if (rangeOffset == 0) {
                // The sum wraps at 16 bits by design of the format: code 0x41 with delta 0xFFE0
                // gives glyph 0x21.
                glyph = static_cast<std::uint16_t>(c + delta);
            } else {
                // The offset counts from the position of its own range word. The index uses the
                // stored start code, not the raised one, or a clipped segment would read the wrong
                // glyphs. With the word at 40, offset 20, start 65 and code 67, the glyph is read
                // at 40 + 20 + 4 = 64.
                std::size_t at = checkedAdd(ranges + 2 * s + rangeOffset, 2 * (c - sub.be16(starts + 2 * s)));
                std::uint16_t v = sub.be16(at);
                // A zero in the glyph array means no glyph and must not have the delta added.
                glyph = v == 0 ? 0 : static_cast<std::uint16_t>(v + delta);
            }
            add(c, glyph);
        }
        // A segment that ends before it starts adds no codes, and max keeps next from moving back.
        // An end of 0xFFFF makes next 0x10000, which stops the outer loop.
        next = std::max(next, end + 1);
    }
}

// Calls add(code, glyph) for every code of a format 12 subtable. Groups must
// ascend without overlapping, which bounds the work by the code space.
template <typename Add>
void readFormat12(ByteView sub, Add&& add) {
    std::size_t groups = sub.be32(12);
    (void)sub.sub(16, checkedMul(groups, 12));
    std::uint64_t next = 0;
    for (std::size_t g = 0; g < groups; ++g) {
        std::size_t at = 16 + 12 * g;
        std::uint32_t start = sub.be32(at), end = sub.be32(at + 4), glyph = sub.be32(at + 8);
        if (start < next || end < start || end > 0x10FFFF) fail("invalid cmap group");
        for (std::uint32_t c = start; c <= end; ++c) {
            // Added in 64 bits so that a huge start glyph cannot wrap round to a small,
            // valid-looking id. Ids above 0xFFFF are skipped because sfnt glyph ids have 16 bits.
            std::uint64_t id = std::uint64_t{glyph} + (c - start);
            if (id <= 0xFFFF) add(c, static_cast<std::uint16_t>(id));
        }
        next = std::uint64_t{end} + 1;
    }
}

// Builds a format 4 subtable from the codes up to 0xFFFE, using deltas only and no glyph array.
// Returns empty bytes when the segments do not fit the 16-bit length field, which trimCmap answers
// with a format 12 subtable.
Bytes writeFormat4(const CodeMap& map) {
    struct Segment {
        std::uint32_t start, end;
        std::uint16_t delta;
    };
    std::vector<Segment> segments;
    for (const auto& [code, glyph] : map) {
        // Codes ascend, so nothing after this one fits either. 0xFFFF itself is left to the
        // closing segment.
        if (code > 0xFFFE) break;
        auto delta = static_cast<std::uint16_t>(glyph - code);
        // A run grows while codes are consecutive and the glyph keeps the same distance from the
        // code: 65 to 3 and 66 to 4 share a segment, but 67 to 9 opens a new one.
        if (!segments.empty() && segments.back().end + 1 == code && segments.back().delta == delta)
            segments.back().end = code;
        else
            segments.push_back({code, code, delta});
    }
    // The format requires a last segment ending at 0xFFFF. Delta 1 wraps that code to glyph 0, and
    // an empty map still yields a valid subtable.
    segments.push_back({0xFFFF, 0xFFFF, 1});
    std::size_t n = segments.size();
    // Fourteen header bytes, two of padding and eight per segment, so 8189 segments (65528 bytes)
    // are the most that fit.
    std::size_t length = 16 + 8 * n;
    if (length > 0xFFFF) return {};
    // Binary search hints for readers, from the largest power of two not above n. For n = 5: power
    // 4 and log 2, written as 8, 2 and 10 - 8 = 2.
    std::uint32_t power = 1, log = 0;
    while (power * 2 <= n) {
        power *= 2;
        ++log;
    }
    Bytes out;
    append16(out, 4);
    append16(out, static_cast<std::uint32_t>(length));
    append16(out, 0);
    append16(out, static_cast<std::uint32_t>(2 * n));
    append16(out, 2 * power);
    append16(out, log);
    append16(out, static_cast<std::uint32_t>(2 * n - 2 * power));
    for (const Segment& s : segments) append16(out, s.end);
    append16(out, 0);
    for (const Segment& s : segments) append16(out, s.start);
    for (const Segment& s : segments) append16(out, s.delta);
    // A zero range offset tells readers to use the delta alone.
    for (std::size_t i = 0; i < n; ++i) append16(out, 0);
    return out;
}

Bytes writeFormat12(const CodeMap& map) {
    std::vector<std::array<std::uint32_t, 3>> groups;
    for (const auto& [code, glyph] : map) {
        // A group holds first code, last code and first glyph, so the expected glyph is the first
        // one plus the distance from the first code.
        if (!groups.empty() && groups.back()[1] + 1 == code && groups.back()[2] + (code - groups.back()[0]) == glyph)
            groups.back()[1] = code;
        else
            groups.push_back({code, code, glyph});
    }
    Bytes out;
    append16(out, 12);
    append16(out, 0);
    append32(out, static_cast<std::uint32_t>(16 + 12 * groups.size()));
    append32(out, 0);
    append32(out, static_cast<std::uint32_t>(groups.size()));
    for (const auto& g : groups)
        for (std::uint32_t v : g) append32(out, v);
    return out;
}

// A cmap with only the mappings to kept glyphs, from the best Unicode (or symbol)
// subtable; none when there is no such subtable.
std::optional<Bytes> trimCmap(ByteView cmap, const std::vector<bool>& kept) {
    std::size_t count = cmap.be16(2);
    (void)cmap.sub(4, 8 * count);
    int best = 0;
    std::size_t bestOffset = 0;
    std::uint16_t bestFormat = 0;
    for (std::size_t i = 0; i < count; ++i) {
        std::size_t record = 4 + 8 * i;
        std::size_t offset = cmap.be32(record + 4);
        // A record pointing outside the table, or with no room for a format number, is passed over
        // so that the remaining subtables can still serve.
        if (offset > cmap.size() || cmap.size() - offset < 2) continue;
        std::uint16_t format = cmap.be16(offset);
        int score = cmapScore(cmap.be16(record), cmap.be16(record + 2), format);
        // The strict comparison lets the first of equally ranked subtables win.
        if (score > best) {
            best = score;
            bestOffset = offset;
            bestFormat = format;
        }
    }
    if (best == 0) return std::nullopt;

    CodeMap map;
    auto add = [&](std::uint32_t code, std::uint16_t glyph) {
        // Mappings to glyph 0 are left out because an unmapped code shows glyph 0 anyway. Ids at
        // or past kept.size() no longer exist in the cut program.
        if (glyph != 0 && glyph < kept.size() && kept[glyph]) map.emplace_back(code, glyph);
    };
    ByteView sub = cmap.sub(bestOffset);
    if (bestFormat == 12)
        readFormat12(sub, add);
    else
        readFormat4(sub, add);

    bool symbol = best == 1;
    // The map ascends, so its last entry has the highest code.
    bool wide = !map.empty() && map.back().first > 0xFFFF;
    Bytes bmp = writeFormat4(map);
    std::vector<std::pair<std::array<std::uint16_t, 2>, Bytes>> subtables;
    if (!bmp.empty()) subtables.push_back({{3, static_cast<std::uint16_t>(symbol ? 0 : 1)}, std::move(bmp)});
    // Format 12 carries the whole map, including the BMP codes. It comes after the format 4 entry
    // because encoding records must be sorted by platform and encoding.
    if (wide || subtables.empty()) subtables.push_back({{3, 10}, writeFormat12(map)});

    Bytes out;
    append16(out, 0);
    append16(out, static_cast<std::uint32_t>(subtables.size()));
    // Subtables start behind the 4-byte header and 8 bytes per record: at 12 with one subtable, at
    // 20 with two.
    std::size_t offset = 4 + 8 * subtables.size();
    for (const auto& [ids, data] : subtables) {
        append16(out, ids[0]);
        append16(out, ids[1]);
        append32(out, static_cast<std::uint32_t>(offset));
        offset += data.size();
    }
    for (const auto& entry : subtables) out.insert(out.end(), entry.second.begin(), entry.second.end());
    return out;
}

// ---- metrics, names, glyph names -------------------------------------------------

// Keeps the metrics of kept glyphs only (kept.size() is the new glyph count),
// zeroes the others and drops the long entries that only repeat the last
// advance. header is hhea or vhea (the long-entry count at offset 34), metrics is
// hmtx or vmtx.
void trimMetrics(Bytes& header, Bytes& metrics, const std::vector<bool>& kept) {
    ByteView h(header), m(metrics);
    const std::size_t oldLong = h.be16(34);
    // Without long entries, or with fewer bytes than the header promises, both tables stay
    // unchanged.
    if (oldLong == 0 || m.size() < 4 * oldLong) return;
    // Counts no more glyphs than the table holds. With 3 long entries in 20 bytes, 12 bytes are
    // long entries and the other 8 hold 4 side bearings, so 7 glyphs are covered.
    const std::size_t glyphs = std::min(kept.size(), oldLong + (m.size() - 4 * oldLong) / 2);
    const std::size_t longCount = std::min(oldLong, glyphs);
    std::vector<std::uint16_t> advance(longCount), side(glyphs);
    for (std::size_t g = 0; g < glyphs; ++g) {
        if (!kept[g]) continue;
        if (g < oldLong) {
            advance[g] = m.be16(4 * g);
            side[g] = m.be16(4 * g + 2);
        } else {
            side[g] = m.be16(4 * oldLong + 2 * (g - oldLong));
        }
    }
    // Readers give glyphs past the long entries the last stored advance. Advances 500, 600, 600
    // therefore need two long entries, and the third glyph stores its side bearing alone. At least
    // one long entry remains.
    std::size_t newLong = longCount;
    while (newLong > 1 && advance[newLong - 1] == advance[newLong - 2]) --newLong;

    Bytes out;
    for (std::size_t g = 0; g < glyphs; ++g) {
        if (g < newLong) append16(out, advance[g]);
        append16(out, side[g]);
    }
    metrics = std::move(out);
    put16(header, 34, static_cast<std::uint32_t>(std::max<std::size_t>(newLong, 1)));
}

// The name table with the records that identify the font (ids 0 to 6: copyright,
// family, style, unique id, full name, version, PostScript name).
Bytes trimNames(ByteView name) {
    std::uint16_t format = name.be16(0);
    std::size_t count = name.be16(2);
    std::size_t storage = name.be16(4);
    (void)name.sub(6, 12 * count);
    bool hasUnicode = false;
    for (std::size_t i = 0; i < count; ++i) {
        std::uint16_t platform = name.be16(6 + 12 * i);
        // Only ids that can survive count here; a Unicode record with a higher id must not cause
        // the Macintosh family name to be dropped.
        if ((platform == 0 || platform == 3) && name.be16(6 + 12 * i + 6) <= 6) hasUnicode = true;
    }
    Bytes records, strings;
    std::size_t kept = 0;
    for (std::size_t i = 0; i < count; ++i) {
        ByteView record = name.sub(6 + 12 * i, 12);
        // Language-tag records of format 1 point into a table that is not kept.
        if (record.be16(6) > 6 || (format != 0 && record.be16(4) >= 0x8000)) continue;
        // Macintosh records repeat the Unicode ones in an older form.
        if (record.be16(0) == 1 && hasUnicode) continue;
        ByteView text = name.sub(checkedAdd(storage, record.be16(10)), record.be16(8));
        // Platform, encoding, language and name id are copied as they are; length and offset are
        // written anew because the strings are repacked without gaps.
        records.insert(records.end(), record.begin(), record.begin() + 8);
        append16(records, static_cast<std::uint32_t>(text.size()));
        append16(records, static_cast<std::uint32_t>(strings.size()));
        strings.insert(strings.end(), text.begin(), text.end());
        // Checked after each string so that the next record's offset still fits its 16 bits.
        if (strings.size() > 0xFFFF) fail("name table too large");
        ++kept;
    }
    Bytes out;
    append16(out, 0);
    append16(out, static_cast<std::uint32_t>(kept));
    // Strings follow the 6-byte header and the 12-byte records directly: with 3 records they start
    // at 42.
    append16(out, static_cast<std::uint32_t>(6 + records.size()));
    out.insert(out.end(), records.begin(), records.end());
    out.insert(out.end(), strings.begin(), strings.end());
    return out;
}

// The exponent of the largest power of two not above n: 9 gives 3. Both 0 and 1 give 0.
std::uint32_t log2Floor(std::uint32_t n) {
    std::uint32_t log = 0;
    while ((std::uint32_t{2} << log) <= n) ++log;
    return log;
}

}  // namespace

// ---- Sfnt -------------------------------------------------------------------------

Sfnt::Sfnt(ByteView bytes) {
    std::size_t numTables = bytes.be16(4);
    // The directory size is checked first, so the record reads in the loop below stay inside the
    // data.
    if (numTables == 0 || numTables > 4096 || bytes.size() < 12 + 16 * numTables) fail("invalid sfnt directory");
    for (std::size_t i = 0; i < 4; ++i) version_[i] = bytes.at(i);
    const std::size_t directoryEnd = 12 + 16 * numTables;
    struct Range {
        std::size_t offset, length;
    };
    std::vector<Range> ranges;
    for (std::size_t i = 0; i < numTables; ++i) {
        std::size_t record = 12 + 16 * i;
        std::string tag(bytes.sub(record, 4).asText());
        std::size_t offset = bytes.be32(record + 8);
        std::size_t length = bytes.be32(record + 12);
        // The length is compared with the space left, not added to the offset, so no sum can
        // overflow. A repeated tag is refused because find would only ever see the first table.
        if (offset < directoryEnd || offset > bytes.size() || length > bytes.size() - offset || find(tag))
            fail("invalid sfnt table");
        tables_.emplace_back(tag, bytes.sub(offset, length).toBytes());
        if (length > 0) ranges.push_back({offset, length});
    }
    // Once sorted by offset, comparing neighbours is enough to find any overlap. Empty tables were
    // left out since they occupy no bytes.
    std::sort(ranges.begin(), ranges.end(), [](const Range& a, const Range& b) { return a.offset < b.offset; });
    for (std::size_t i = 1; i < ranges.size(); ++i)
        if (ranges[i].offset < ranges[i - 1].offset + ranges[i - 1].length) fail("overlapping sfnt tables");
}

const Bytes* Sfnt::find(const std::string& tag) const {
    for (const auto& [t, bytes] : tables_)
        if (t == tag) return &bytes;
    return nullptr;
}

Bytes* Sfnt::find(const std::string& tag) {
    for (auto& [t, bytes] : tables_)
        if (t == tag) return &bytes;
    return nullptr;
}

// For callers that already know the table exists: a missing one is a programming error, not a font
// format error.
const Bytes& Sfnt::table(const std::string& tag) const {
    const Bytes* bytes = find(tag);
    if (!bytes) throw std::logic_error("no sfnt table " + tag);
    return *bytes;
}

// Replacing a table leaves pointers from find usable, but adding one may move the list and
// invalidate them.
void Sfnt::setTable(const std::string& tag, Bytes bytes) {
    if (Bytes* existing = find(tag))
        *existing = std::move(bytes);
    else
        tables_.emplace_back(tag, std::move(bytes));
}

// Sums big-endian 32-bit words modulo 2^32, filling a partial last word with zeros on the right.
// Bytes 01 02 03 04 05 give 0x01020304 + 0x05000000 = 0x06020304.
std::uint32_t Sfnt::_checksum(ByteView bytes) {
    std::uint32_t sum = 0;
    std::size_t whole = bytes.size() / 4 * 4;
    for (std::size_t i = 0; i < whole; i += 4) sum += bytes.be32(i);
    if (whole < bytes.size()) {
        std::uint32_t last = 0;
        for (std::size_t i = whole; i < whole + 4; ++i) last = (last << 8) | (i < bytes.size() ? bytes.at(i) : 0u);
        sum += last;
    }
    return sum;
}

// Keeps the outlines of the given glyphs, of glyph 0 and of all components they use, then rebuilds
// glyf and loca and trims the rest. Returns none, with the tables untouched, when glyf would not
// shrink, and throws on damaged outlines.
std::optional<Bytes> Sfnt::subsetTrueType(const PdfGlyphSet& glyphs) {
    const Bytes* head = find("head");
    const Bytes* maxp = find("maxp");
    const Bytes* glyfTable = find("glyf");
    const Bytes* locaTable = find("loca");
    if (!head || head->size() < 54 || !maxp || maxp->size() < 6 || !glyfTable || !locaTable)
        fail("missing TrueType outline tables");
    auto format = static_cast<std::int16_t>(ByteView(*head).be16(50));
    if (format != 0 && format != 1) fail("invalid TrueType location format");
    const bool longOffsets = format == 1;
    const std::size_t numGlyphs = ByteView(*maxp).be16(4);
    const ByteView glyf(*glyfTable), loca(*locaTable);
    // loca has one entry more than there are glyphs, because each glyph ends where the next
    // begins.
    if (loca.size() < (numGlyphs + 1) * (longOffsets ? 4 : 2)) fail("short TrueType location table");
    std::vector<std::size_t> offsets(numGlyphs + 1);
    for (std::size_t i = 0; i <= numGlyphs; ++i) {
        // Short entries store half the byte offset. Requiring ascending offsets within glyf makes
        // every later subtraction and slice valid.
        offsets[i] = longOffsets ? loca.be32(4 * i) : 2 * std::size_t{loca.be16(2 * i)};
        if (offsets[i] > glyf.size() || (i > 0 && offsets[i] < offsets[i - 1])) fail("invalid TrueType glyph range");
    }

    std::vector<bool> kept(numGlyphs, false);
    std::vector<std::size_t> work;
    auto keep = [&](std::size_t g) {
        if (g < numGlyphs && !kept[g]) {
            kept[g] = true;
            work.push_back(g);
        }
    };
    keep(0);
    for (std::uint32_t g : glyphs) keep(g);
    // Each glyph enters the work list once, so the walk ends whatever the
    // components point at.
    while (!work.empty()) {
        std::size_t g = work.back();
        work.pop_back();
        if (offsets[g] == offsets[g + 1]) continue;
        ByteView glyph = glyf.sub(offsets[g], offsets[g + 1] - offsets[g]);
        if (glyph.size() < 10) fail("short TrueType glyph");
        // A contour count of zero or more marks a simple glyph, which refers to no others. A
        // negative one marks a composite, whose component records start after the 10-byte header.
        if (static_cast<std::int16_t>(glyph.be16(0)) >= 0) continue;
        std::size_t at = 10;
        while (true) {
            if (glyph.size() < at + 4) fail("short composite glyph");
            std::uint16_t flags = glyph.be16(at);
            std::size_t component = glyph.be16(at + 2);
            if (component >= numGlyphs) fail("invalid composite glyph dependency");
            keep(component);
            // A record has flags and glyph id (4 bytes), two arguments as words or bytes, and then
            // one scale, two scales or a 2x2 matrix. Word arguments with a single scale make 4 + 4
            // + 2 = 10 bytes. Flag 0x0020 says another record follows.
            std::size_t size = 4 + ((flags & 0x0001) ? 4 : 2);
            if (flags & 0x0008) size += 2;
            if (flags & 0x0040) size += 4;
            if (flags & 0x0080) size += 8;
            if (glyph.size() < at + size) fail("short composite glyph transform");
            at += size;
            if (!(flags & 0x0020)) break;
        }
    }

    // Glyphs after the last kept one are all empty: the program ends there.
    std::size_t newCount = numGlyphs;
    while (newCount > 1 && !kept[newCount - 1]) --newCount;
    kept.resize(newCount);

    Bytes newGlyf;
    std::vector<std::size_t> newOffsets;
    newOffsets.reserve(newCount + 1);
    for (std::size_t j = 0; j <= newCount; ++j) {
        // A dropped glyph adds no data, so its offset equals the next one, which is how loca marks
        // an empty glyph. The last pass only records the end offset.
        newOffsets.push_back(newGlyf.size());
        if (j < newCount && kept[j]) {
            // Copied unchanged: component ids inside composites stay right because glyph ids do
            // not shift.
            ByteView glyph = glyf.sub(offsets[j], offsets[j + 1] - offsets[j]);
            newGlyf.insert(newGlyf.end(), glyph.begin(), glyph.end());
            // Short loca entries can express even offsets only.
            if (newGlyf.size() % 2 != 0) newGlyf.push_back(0);
        }
    }
    if (newGlyf.size() >= glyf.size()) return std::nullopt;
    // Every offset is even, so short offsets serve whenever the glyphs fit them.
    const bool newLong = newGlyf.size() / 2 > 0xFFFF;
    Bytes newLoca;
    newLoca.reserve((newCount + 1) * (newLong ? 4 : 2));
    for (std::size_t offset : newOffsets) {
        if (newLong)
            append32(newLoca, static_cast<std::uint32_t>(offset));
        else
            append16(newLoca, static_cast<std::uint32_t>(offset / 2));
    }
    Bytes newHead = *head;
    // The flag in head must agree with the width loca was written in, or readers would misplace
    // every glyph.
    put16(newHead, 50, newLong ? 1 : 0);
    // The replacements begin only after all reading is done, since head, glyfTable and locaTable
    // point at the stored tables.
    setTable("head", std::move(newHead));
    setTable("glyf", std::move(newGlyf));
    setTable("loca", std::move(newLoca));
    trimForEmbedding(kept);
    return build();
}

void Sfnt::trimForEmbedding(const std::vector<bool>& kept) {
    // Erasing moves the remaining entries, so every find must come after it.
    std::erase_if(tables_, [](const auto& entry) { return !keptForEmbedding(entry.first); });
    if (Bytes* maxp = find("maxp"); maxp && maxp->size() >= 6) put16(*maxp, 4, static_cast<std::uint32_t>(kept.size()));
    // Each step reads damaged tables with checks; a table that fails one stays as
    // it was, which renders as before.
    auto attempt = [](auto&& step) {
        try {
            step();
        } catch (const CosDataException&) {
        }
    };
    if (Bytes* cmap = find("cmap"))
        attempt([&] {
            if (auto trimmed = trimCmap(ByteView(*cmap), kept)) *cmap = std::move(*trimmed);
        });
    // Horizontal and vertical metrics share one layout. A lone header or metrics table is left as
    // it is.
    for (auto [header, metrics] : {std::pair{"hhea", "hmtx"}, std::pair{"vhea", "vmtx"}}) {
        Bytes* h = find(header);
        Bytes* m = find(metrics);
        if (!h || !m) continue;
        attempt([&] {
            // Working on copies changes both tables or neither: the long-entry count in the header
            // must always match the metrics.
            Bytes newHeader = *h, newMetrics = *m;
            trimMetrics(newHeader, newMetrics, kept);
            *h = std::move(newHeader);
            *m = std::move(newMetrics);
        });
    }
    if (Bytes* name = find("name")) attempt([&] { *name = trimNames(ByteView(*name)); });
    // Version 3 of post is the 32-byte header without glyph names, so no name list remains that
    // would have to follow the new glyph count.
    if (Bytes* post = find("post"); post && post->size() >= 32 && ByteView(*post).be32(0) != 0x00030000) {
        post->resize(32);
        put32(*post, 0, 0x00030000);
    }
}

Bytes Sfnt::build() {
    // A digital signature covers the original bytes and cannot match a rebuilt file.
    std::erase_if(tables_, [](const auto& entry) { return entry.first == "DSIG"; });
    Bytes* head = find("head");
    // The adjustment field must be zero while the checksums are taken, both that of head and that
    // of the whole file.
    if (head && head->size() >= 12) put32(*head, 8, 0);
    // Readers may search the directory by halves, which needs tags in ascending byte order.
    std::sort(tables_.begin(), tables_.end(), [](const auto& a, const auto& b) {
        return std::lexicographical_compare(
            a.first.begin(), a.first.end(), b.first.begin(), b.first.end(),
            [](char x, char y) { return static_cast<unsigned char>(x) < static_cast<unsigned char>(y); });
    });
    const auto n = static_cast<std::uint32_t>(tables_.size());
    const std::uint32_t log = n == 0 ? 0 : log2Floor(n);
    // Search hints for the directory: 10 tables give log 3, a range of 128 and a remainder of 160
    // - 128 = 32.
    const std::uint32_t searchRange = 16 * (std::uint32_t{1} << log);

    Bytes out(version_.begin(), version_.end());
    append16(out, n);
    append16(out, searchRange);
    append16(out, log);
    append16(out, 16 * n - searchRange);
    // Table data starts behind the 12-byte header and 16 bytes per record, at 172 for 10 tables.
    std::size_t offset = 12 + 16 * std::size_t{n};
    std::size_t headOffset = 0;
    for (const auto& [tag, bytes] : tables_) {
        for (std::size_t i = 0; i < 4; ++i) out.push_back(i < tag.size() ? static_cast<std::uint8_t>(tag[i]) : ' ');
        append32(out, _checksum(ByteView(bytes)));
        append32(out, static_cast<std::uint32_t>(offset));
        append32(out, static_cast<std::uint32_t>(bytes.size()));
        if (tag == "head") headOffset = offset;
        // Advances by the padded size, in step with the padding written after each table below;
        // the directory itself records the unpadded length.
        offset += (bytes.size() + 3) / 4 * 4;
    }
    for (const auto& entry : tables_) {
        out.insert(out.end(), entry.second.begin(), entry.second.end());
        out.resize((out.size() + 3) / 4 * 4, 0);
    }
    if (head && head->size() >= 12) put32(out, headOffset + 8, 0xB1B0AFBAu - _checksum(ByteView(out)));
    return out;
}

}  // namespace detail

// ---- PdfSubsetFontProgram ---------------------------------------------------------------

PdfSubsetFontProgram PdfSubsetFontProgram::parse(ByteView bytes) {
    if (bytes.size() < 4) throw CosFormatException("short font program");
    PdfSubsetFontProgram program;
    if (bytes.startsWith(std::string_view("\x00\x01\x00\x00", 4)) || bytes.startsWith("true") ||
        bytes.startsWith("OTTO")) {
        detail::Sfnt sfnt(bytes);
        if (sfnt.has("OS/2")) {
            // Bit 0x0100 of the embedding flags at offset 8 forbids subsetting. A table too short
            // to hold them imposes no limit.
            ByteView os2(sfnt.table("OS/2"));
            if (os2.size() >= 10 && (os2.be16(8) & 0x0100) != 0)
                throw CosFormatException("font embedding rights prohibit subsetting");
        }
        // These tables hold outlines, layers or variations per glyph that the subsetter does not
        // follow, so such fonts are refused whole.
        for (const char* tag : {"CFF2", "COLR", "SVG ", "fvar", "gvar", "VARC"})
            if (sfnt.has(tag)) throw CosFormatException("color and variable fonts are not subset");
        if (sfnt.has("CFF ")) program.cff_.emplace(sfnt.table("CFF "));
        program.sfnt_ = std::move(sfnt);
    } else if (bytes.at(0) == 1) {
        // A bare CFF program starts with its major version, 1. An sfnt of version 1.0 starts with
        // a zero byte, so the two cannot be confused.
        program.cff_.emplace(bytes.toBytes());
    } else {
        throw CosFormatException("unsupported font format");
    }
    return program;
}

std::optional<Bytes> PdfSubsetFontProgram::subset(const PdfGlyphSet& glyphs) {
    // Without CFF outlines the program came from an sfnt, because parse sets at least one of the
    // two members.
    if (!cff_) return sfnt_->subsetTrueType(glyphs);
    std::optional<detail::CffSubset> result = cff_->subset(glyphs);
    if (!result) return std::nullopt;
    if (!sfnt_) return std::move(result->bytes);
    sfnt_->setTable("CFF ", std::move(result->bytes));
    // The kept vector comes from the CFF cut, since it also includes the parts of accented glyphs
    // and has the new glyph count as its size.
    sfnt_->trimForEmbedding(result->kept);
    return sfnt_->build();
}

bool PdfSubsetFontProgram::drawsAsWhole(const Bytes& whole, const Bytes& cut, const PdfGlyphSet& glyphs) {
    // What the whole program does not draw, no reader draws from it either: the
    // cut need not do better. A program FreeType does not read at all is judged
    // by the subsetter's own checks alone.
    const std::unique_ptr<PdfFontProgramGlyphs> before = PdfFontProgramGlyphs::open(whole);
    if (!before) return true;
    const std::unique_ptr<PdfFontProgramGlyphs> after = PdfFontProgramGlyphs::open(cut);
    // The original could be opened, so a cut that cannot is a failure.
    if (!after) return false;
    // FreeType names the glyphs of a bare CID-keyed CFF program by their CIDs; the
    // cut keeps the charset of every glyph it keeps.
    std::optional<detail::Cff> cidKeyed;
    if (!before->isSfnt()) {
        try {
            cidKeyed.emplace(whole);
        } catch (const CosDataException&) {
            // Not a bare CFF program: its glyphs go by their numbers.
        }
        if (cidKeyed && !cidKeyed->isCidKeyed()) cidKeyed.reset();
    }
    for (std::uint32_t glyph : glyphs) {
        if (cidKeyed) {
            // A glyph id beyond the charset does not exist in the whole program, so there is
            // nothing to compare. Otherwise the id is exchanged for its CID: if entry 7 is 120,
            // outline 120 is compared in both programs.
            if (glyph >= cidKeyed->charset().size()) continue;
            glyph = cidKeyed->charset()[glyph];
        }
        const std::optional<std::uint64_t> drawn = before->outlineDigest(glyph);
        // A glyph the original does not draw is passed over; one it draws must have the same
        // digest in the cut, and a missing outline counts as different.
        if (drawn && after->outlineDigest(glyph) != drawn) return false;
    }
    return true;
}

std::uint32_t PdfSubsetFontProgram::cffGlyphForCid(std::uint32_t cid) const {
    // Asking a program without CFF outlines is a caller's mistake, not a format error.
    if (!cff_) throw std::logic_error("the program has no CFF outlines");
    return cff_->glyphForCid(cid);
}

}  // namespace pdf
