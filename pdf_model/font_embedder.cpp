/*
 * Turns TrueType and OpenType programs into PDF Type0 font resources, and text into the hex codes
 * shown with them. parseProgram reads metrics, flags, name and cmap once; encodeHex and
 * recordShaped then note the glyphs used, and buildResource writes widths and ToUnicode from those
 * notes, so it has to run after the last text is encoded. PdfUnicodeFont takes the same route
 * without a font program, its codes being code points. fromFontDict reads back a program already
 * embedded in a document, and sfntFaceOfCollection cuts one face out of a collection.
 */
#include "pdf_model/font_embedder.h"

#include <zlib.h>

#include <algorithm>
#include <cmath>
#include <set>
#include <stdexcept>
#include <unordered_map>

#include "pdf_model/type0_font.h"
#include "pdf_objects/document.h"
#include "pdf_objects/exceptions.h"

namespace pdf {
namespace {

// One entry of the font's table directory. The offset counts from the start of the program;
// neither number is checked until tableView applies them.
struct TableRecord {
    std::size_t offset;
    std::size_t length;
};

std::int16_t s16(ByteView v, std::size_t offset) {
    return static_cast<std::int16_t>(v.be16(offset));
}

// Halves go away from zero on both sides, so 2.5 gives 3 and -2.5 gives -3, and ascents and
// descents round symmetrically.
std::int64_t roundHalfAway(double v) {
    return static_cast<std::int64_t>(std::llround(v));
}

// The bytes of a table. A length that runs past the end of the program is cut to
// what is there; reads beyond it then fail as range errors.
ByteView tableView(ByteView data, const TableRecord& record) {
    // With a record of offset 100 and length 50 in a program of 120 bytes, the view holds the 20
    // bytes that exist.
    ByteView rest = data.sub(record.offset);
    return rest.sub(0, std::min(record.length, rest.size()));
}

// Throws a range error unless count items of itemSize bytes fit in the bytes from offset.
void requireRoom(ByteView table, std::size_t offset, std::size_t count, std::size_t itemSize) {
    (void)table.sub(offset, checkedMul(count, itemSize));
}

// Ranks a cmap subtable by its reach. Full Unicode encodings score 5 in format 12 and 3 otherwise,
// BMP encodings 4 and 2, so a format 12 table beats a format 4 one whichever of these encodings
// they have. The symbol encoding (3, 0) is a last resort at 1, and 0 marks an encoding that is not
// used.
int cmapScore(std::uint16_t platform, std::uint16_t encoding, bool format12) {
    if ((platform == 3 && encoding == 10) || (platform == 0 && encoding >= 4)) return format12 ? 5 : 3;
    if ((platform == 3 && encoding == 1) || (platform == 0 && encoding <= 3)) return format12 ? 4 : 2;
    if (platform == 3 && encoding == 0) return 1;
    return 0;
}

// Picks the best subtable and unpacks it for gidFor. The view data spans the whole program,
// because format 4 glyph lookups are later made by absolute position; cmapOffset says where the
// table lies in it. Throws when no record offers a usable subtable.
detail::EmbeddedCmap readCmap(ByteView data, ByteView cmap, std::size_t cmapOffset) {
    std::size_t count = cmap.be16(2);
    requireRoom(cmap, 4, count, 8);
    int bestScore = 0;
    std::size_t bestOffset = 0;
    std::uint16_t bestFormat = 0;
    for (std::size_t i = 0; i < count; ++i) {
        std::size_t record = 4 + 8 * i;
        std::uint16_t platform = cmap.be16(record);
        std::uint16_t encoding = cmap.be16(record + 2);
        std::size_t subtable = cmap.be32(record + 4);
        std::uint16_t format = cmap.be16(subtable);
        int score = cmapScore(platform, encoding, format == 12);
        // The strict comparison keeps the first of two subtables with equal scores. Formats other
        // than 4 and 12 are passed over whatever their encoding, since gidFor can search just
        // these two.
        if (score > bestScore && (format == 12 || format == 4)) {
            bestScore = score;
            bestOffset = subtable;
            bestFormat = format;
        }
    }
    if (bestScore == 0) throw std::invalid_argument("font has no supported cmap subtable (need format 4 or 12)");

    detail::EmbeddedCmap result;
    result.format = bestFormat;
    result.data = data;
    ByteView sub = cmap.sub(bestOffset);
    if (bestFormat == 12) {
        std::size_t groups = sub.be32(12);
        // The group count is a 32-bit number from the file; checking it against the bytes present
        // comes before reserve, so a damaged count fails as a range error instead of asking for
        // gigabytes.
        requireRoom(sub, 16, groups, 12);
        result.groups.reserve(groups);
        for (std::size_t g = 0; g < groups; ++g) {
            std::size_t at = 16 + 12 * g;
            result.groups.push_back({sub.be32(at), sub.be32(at + 4), sub.be32(at + 8)});
        }
    } else {
        // The header stores twice the segment count, which is also the byte length of each
        // parallel array. With 3 segments it is 6: end codes start at 14, start codes at 22 after
        // the 2-byte pad, deltas at 28 and range offsets at 34.
        std::size_t segCountX2 = sub.be16(6);
        std::size_t segCount = segCountX2 / 2;
        // endCode, reserved pad, startCode, idDelta, idRangeOffset.
        requireRoom(sub, 14, 4 * segCount + 1, 2);
        std::size_t starts = 16 + segCountX2;
        std::size_t deltas = starts + segCountX2;
        std::size_t rangeOffsets = deltas + segCountX2;
        result.endCodes.reserve(segCount);
        result.startCodes.reserve(segCount);
        result.deltas.reserve(segCount);
        result.rangeOffsets.reserve(segCount);
        for (std::size_t s = 0; s < segCount; ++s) {
            result.endCodes.push_back(sub.be16(14 + 2 * s));
            result.startCodes.push_back(sub.be16(starts + 2 * s));
            result.deltas.push_back(s16(sub, deltas + 2 * s));
            result.rangeOffsets.push_back(sub.be16(rangeOffsets + 2 * s));
        }
        // Kept as a position in the whole program, not in the subtable, because gidFor adds a
        // segment's range offset to the place where that offset itself is stored.
        result.rangeOffsetPosition = cmapOffset + bestOffset + rangeOffsets;
    }
    return result;
}

// Finds name ID 6, the PostScript name. The first readable record is taken from any platform, and
// later ones replace it only if they are from platform 3 (Windows). Falls back to "EmbeddedFont"
// when there is none or it is empty, so a font read from a name table gets a non-empty /BaseFont.
std::string postScriptNameOf(ByteView data, ByteView name, std::size_t nameOffset) {
    std::size_t count = name.be16(2);
    std::size_t storage = name.be16(4);
    requireRoom(name, 6, count, 12);
    std::optional<std::u16string> chosen;
    for (std::size_t i = 0; i < count; ++i) {
        std::size_t record = 6 + 12 * i;
        std::uint16_t platform = name.be16(record);
        if (name.be16(record + 6) != 6) continue;
        std::size_t length = name.be16(record + 8);
        std::size_t start = nameOffset + storage + name.be16(record + 10);
        // Written as a subtraction after the start is known to be inside, so the comparison cannot
        // wrap. A record pointing outside the program is skipped and does not fail the font.
        if (start > data.size() || length > data.size() - start) continue;
        if (chosen && platform != 3) continue;
        ByteView bytes = data.sub(start, length);
        std::u16string text;
        // Platform 1 (Macintosh) stores one byte per character, widened here as it is; the others
        // are read as big-endian UTF-16, and an odd last byte is dropped.
        if (platform == 1) {
            for (std::uint8_t b : bytes) text.push_back(b);
        } else {
            for (std::size_t k = 0; k + 1 < bytes.size(); k += 2) text.push_back(bytes.be16(k));
        }
        chosen = std::move(text);
    }
    if (!chosen || chosen->empty()) return "EmbeddedFont";
    return toUtf8(*chosen);
}

// Writes the low 16 bits as four digits, high digit first: 0x2A becomes "002a". The fixed width
// matters because Identity-H reads the shown string in two-byte codes.
void appendHex4(std::string& out, std::uint32_t value) {
    static constexpr char kDigits[] = "0123456789abcdef";
    for (int shift = 12; shift >= 0; shift -= 4) out.push_back(kDigits[(value >> shift) & 0xF]);
}

// Inverse of codePointsOf for one character. U+1F600 leaves 0xF600 after the subtraction, whose
// upper bits 0x3D and lower ten bits 0x200 give the pair D83D DE00.
std::u16string utf16Of(char32_t c) {
    if (c < 0x10000) return std::u16string(1, static_cast<char16_t>(c));
    char32_t v = c - 0x10000;
    return {static_cast<char16_t>(0xD800 + (v >> 10)), static_cast<char16_t>(0xDC00 + (v & 0x3FF))};
}

CosName name(std::string_view n) {
    return CosName(n);
}
CosArray arrayOf(std::initializer_list<CosObject> items) {
    return CosArray(std::vector<CosObject>(items));
}
CosString literal(std::string_view s) {
    return CosString(bytesOf(s));
}

// Adobe-Identity-0 declares that the CIDs belong to no standard character collection, which suits
// CIDs that are glyph ids or code points.
CosDictionary cidSystemInfo() {
    CosDictionary info;
    info.set("Registry", literal("Adobe"));
    info.set("Ordering", literal("Identity"));
    info.set("Supplement", CosInteger{0});
    return info;
}

// The outer font of both font classes. Identity-H makes each two-byte code its own CID, so the
// digits from encodeHex select entries of the descendant's /W directly; readers recover text
// through /ToUnicode alone.
CosDictionary type0Dictionary(std::string_view baseFont, const CosReference& descendant,
                              const CosReference& toUnicode) {
    CosDictionary font;
    font.set("Type", name("Font"));
    font.set("Subtype", name("Type0"));
    font.set("BaseFont", name(baseFont));
    font.set("Encoding", name("Identity-H"));
    font.set("DescendantFonts", arrayOf({CosObject(descendant)}));
    font.set("ToUnicode", CosObject(toUnicode));
    return font;
}

// size goes in as the capacity of the buffer and comes back as the bytes written, hence the resize
// at the end.
Bytes zlibCompress(const Bytes& input) {
    uLongf size = compressBound(static_cast<uLong>(input.size()));
    Bytes out(size);
    if (compress2(out.data(), &size, input.data(), static_cast<uLong>(input.size()), Z_DEFAULT_COMPRESSION) != Z_OK)
        throw std::runtime_error("zlib compression failed");
    out.resize(size);
    return out;
}

}  // namespace

// Joins surrogate pairs into code points; D83D DE00 becomes U+1F600. An unpaired surrogate is
// passed through as its own value, so no unit is lost and nothing throws.
std::u32string codePointsOf(std::u16string_view text) {
    std::u32string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        char16_t u = text[i];
        if (u >= 0xD800 && u <= 0xDBFF && i + 1 < text.size() && text[i + 1] >= 0xDC00 && text[i + 1] <= 0xDFFF) {
            out.push_back(0x10000 + ((static_cast<char32_t>(u) - 0xD800) << 10) + (text[i + 1] - 0xDC00));
            ++i;
        } else {
            out.push_back(u);
        }
    }
    return out;
}

// Maps a code point to a glyph id, with 0 (the missing glyph) for whatever the font does not
// cover. Both formats are searched by bisection, which relies on the segments or groups being
// sorted by code as the font format demands.
std::uint16_t detail::EmbeddedCmap::gidFor(char32_t u) const {
    if (format == 12) {
        std::size_t lo = 0, hi = groups.size();
        while (lo < hi) {
            std::size_t mid = lo + (hi - lo) / 2;
            const Group& g = groups[mid];
            if (u < g.startCode) {
                hi = mid;
            } else if (u > g.endCode) {
                lo = mid + 1;
            } else {
                std::uint64_t glyph = std::uint64_t{g.startGlyph} + (u - g.startCode);
                // Glyph ids are 16-bit: anything larger cannot name a glyph.
                return glyph > 0xFFFF ? 0 : static_cast<std::uint16_t>(glyph);
            }
        }
        return 0;
    }
    if (format != 4 || u >= 65536) return 0;
    // Finds the first segment whose end code is at or above u. The segment may still begin after
    // u, which means u lies in a gap, so the start code is tested next.
    auto it = std::lower_bound(endCodes.begin(), endCodes.end(), u,
                               [](std::uint16_t end, char32_t value) { return end < value; });
    if (it == endCodes.end()) return 0;
    std::size_t seg = static_cast<std::size_t>(it - endCodes.begin());
    if (u < startCodes[seg]) return 0;
    std::uint16_t delta = static_cast<std::uint16_t>(deltas[seg]);
    // Deltas work modulo 65536, and the cast does the wrapping: for u = 65 and a delta of -29,
    // stored as 65507, the sum 65572 wraps to glyph 36.
    if (rangeOffsets[seg] == 0) return static_cast<std::uint16_t>(u + delta);
    // The range offset counts bytes from its own slot, which lies 2 * seg past the start of that
    // array; the last term steps to the entry for u. The sum is made in 64 bits and tested against
    // the program's size before the read.
    std::uint64_t position =
        std::uint64_t{rangeOffsetPosition} + 2 * seg + rangeOffsets[seg] + 2 * (u - startCodes[seg]);
    if (position + 2 > data.size()) return 0;
    std::uint16_t v = data.be16(static_cast<std::size_t>(position));
    // A stored 0 means no glyph and must not have the delta added, or it would turn into some
    // unrelated glyph.
    if (v == 0) return 0;
    return static_cast<std::uint16_t>(v + delta);
}

PdfEmbeddedFont PdfEmbeddedFont::parse(Bytes programBytes, std::string resourceName) {
    return parseProgram(std::move(programBytes), std::move(resourceName), true);
}

// Reads a whole sfnt program, throwing invalid_argument for formats it does not take and range
// errors for damaged tables. requireCmap is false for programs taken out of existing PDFs, where a
// missing cmap is acceptable. Distances are converted from font units to the thousandths of an em
// that PDF descriptors use, except advances, which stay raw until advanceForGlyph.
PdfEmbeddedFont PdfEmbeddedFont::parseProgram(Bytes programBytes, std::string resourceName, bool requireCmap) {
    PdfEmbeddedFont font;
    font.resourceName_ = std::move(resourceName);
    // The bytes live behind a shared_ptr, so they stay at one address when the font is moved or
    // returned and the cmap's view of them remains valid.
    font.program_ = std::make_shared<const Bytes>(std::move(programBytes));
    ByteView data(*font.program_);

    if (data.size() < 12) throw std::invalid_argument("not a font (too short)");
    if (data.startsWith("OTTO")) {
        font.cff_ = true;
    } else if (data.startsWith(std::string_view("\x00\x01\x00\x00", 4)) || data.startsWith("true")) {
        font.cff_ = false;
    } else if (data.startsWith("wOFF") || data.startsWith("wOF2")) {
        throw std::invalid_argument("WOFF fonts are not supported; supply a TrueType (.ttf) or OpenType (.otf) file");
    } else if (data.startsWith("ttcf")) {
        throw std::invalid_argument("TrueType collections (.ttc) are not supported");
    } else {
        throw std::invalid_argument("unrecognized font format");
    }

    std::size_t numTables = data.be16(4);
    requireRoom(data, 12, numTables, 16);
    std::unordered_map<std::string, TableRecord> tables;
    for (std::size_t i = 0; i < numTables; ++i) {
        std::size_t record = 12 + 16 * i;
        std::string tag(data.sub(record, 4).asText());
        // A directory record is tag, checksum, offset and length, four bytes each. When a tag
        // occurs twice, the later record wins.
        tables[tag] = {data.be32(record + 8), data.be32(record + 12)};
    }
    // Gives the offset along with the view because the cmap and name readers need absolute
    // positions in the program.
    auto table = [&](const char* tag) -> std::optional<std::pair<ByteView, std::size_t>> {
        auto it = tables.find(tag);
        if (it == tables.end()) return std::nullopt;
        return std::make_pair(tableView(data, it->second), it->second.offset);
    };
    auto head = table("head"), hhea = table("hhea"), hmtx = table("hmtx");
    if (!head || !hhea || !table("maxp") || !hmtx) throw std::invalid_argument("font is missing required tables");
    auto cmap = table("cmap");
    if (!cmap && requireCmap) throw std::invalid_argument("font has no cmap (cannot map text to glyphs)");

    ByteView h = head->first;
    std::uint16_t upem = h.be16(18);
    // A zero units-per-em would divide by zero here and in advanceForGlyph; 1000 makes the scale 1
    // instead.
    font.unitsPerEm_ = upem == 0 ? 1000 : upem;
    const double scale = upem == 0 ? 1.0 : 1000.0 / upem;
    for (std::size_t k = 0; k < 4; ++k) font.bbox_[k] = roundHalfAway(s16(h, 36 + 2 * k) * scale);

    ByteView hh = hhea->first;
    std::int16_t hheaAscender = s16(hh, 4);
    std::int16_t hheaDescender = s16(hh, 6);
    std::size_t metricCount = hh.be16(34);
    // hhea gives the count of full four-byte entries in hmtx (advance, then side bearing). They
    // are checked before reserve, and glyphs past the last entry share its advance.
    requireRoom(hmtx->first, 0, metricCount, 4);
    font.advances_.reserve(metricCount);
    for (std::size_t i = 0; i < metricCount; ++i) font.advances_.push_back(hmtx->first.be16(4 * i));

    std::optional<ByteView> os2;
    // A table of 78 bytes covers the weight, selection and typographic ascender and descender
    // fields read below. A shorter one is treated as absent, leaving weight 400 and the hhea
    // metrics.
    if (auto t = table("OS/2"); t && t->first.size() >= 78) os2 = t->first;
    std::int64_t weight = 400;
    bool italic = false, bold = false;
    if (os2) {
        weight = os2->be16(4);
        std::uint16_t selection = os2->be16(62);
        italic = (selection & 1) != 0;
        bold = (selection & 32) != 0;
        font.ascent_ = roundHalfAway(s16(*os2, 68) * scale);
        font.descent_ = roundHalfAway(s16(*os2, 70) * scale);
    } else {
        font.ascent_ = roundHalfAway(hheaAscender * scale);
        font.descent_ = roundHalfAway(hheaDescender * scale);
    }
    // The capital height exists from OS/2 version 2 on, so version and length are both tested.
    // Otherwise it is estimated as 0.7 of the ascent: 900 gives 630.
    if (os2 && os2->be16(0) >= 2 && os2->size() >= 96)
        font.capHeight_ = roundHalfAway(s16(*os2, 88) * scale);
    else
        font.capHeight_ = roundHalfAway(0.7 * static_cast<double>(font.ascent_));
    // Fonts carry no stem width that is read here, so two fixed values stand for bold (weight 600
    // and up) and regular.
    font.stemV_ = weight >= 600 ? 120 : 80;

    bool fixedPitch = false;
    if (auto post = table("post"); post && post->first.size() >= 20) {
        auto angle = static_cast<std::int32_t>(post->first.be32(4));
        // The integer part of a 16.16 value, towards minus infinity.
        font.italicAngle_ = angle >> 16;
        fixedPitch = post->first.be32(12) != 0;
    }
    // A slanted font may leave the selection bit clear; a non-zero angle is enough to flag it as
    // italic.
    if (!italic && font.italicAngle_ != 0) italic = true;
    // Bits of the descriptor's /Flags: 32 nonsymbolic, 1 fixed pitch, 64 italic, 262144 force
    // bold. A proportional bold italic gives 262240.
    font.flags_ = 32 + (fixedPitch ? 1 : 0) + (italic ? 64 : 0) + (bold ? 262144 : 0);

    if (auto nameTable = table("name"))
        font.postScriptName_ = postScriptNameOf(data, nameTable->first, nameTable->second);
    if (cmap) font.cmap_ = readCmap(data, cmap->first, cmap->second);
    return font;
}

// The advance in thousandths of an em. Glyphs past the metrics take the last entry, negative ids
// the first. 1229 units at 2048 per em come out as 600.
std::int64_t PdfEmbeddedFont::advanceForGlyph(std::int64_t glyph) const {
    if (advances_.empty()) return 0;
    std::size_t index = glyph < 0 ? 0 : std::min<std::size_t>(static_cast<std::size_t>(glyph), advances_.size() - 1);
    return roundHalfAway(static_cast<double>(advances_[index]) * 1000.0 / static_cast<double>(unitsPerEm_));
}

// Sums advances already rounded to thousandths, the same integers that buildResource writes to /W,
// so the measured width agrees with what a reader lays out. Unlike encodeHex it records no usage.
double PdfEmbeddedFont::measure(std::u16string_view text, double size) const {
    std::int64_t total = 0;
    for (char32_t c : codePointsOf(text)) total += advanceForGlyph(glyphForRune(c));
    return static_cast<double>(total) * size / 1000.0;
}

std::string PdfEmbeddedFont::encodeHex(std::u16string_view text) {
    std::string out;
    for (char32_t c : codePointsOf(text)) {
        std::uint16_t glyph = glyphForRune(c);
        // When two characters share a glyph, the later one is what ToUnicode will report for it.
        usage_[glyph] = c;
        appendHex4(out, glyph);
    }
    return out;
}

// Notes the text a shaped glyph stands for. Strong text, once recorded, is kept against whatever
// follows; weak text gives way to strong text and to later weak text. weakShaped_ holds the glyphs
// whose current text is weak.
void PdfEmbeddedFont::recordShaped(std::uint16_t glyph, std::u16string text, bool weak) {
    // The lookup creates the entry even for empty text, so the glyph still counts in usedGlyphs
    // and gets its width; buildResource leaves it out of ToUnicode.
    std::u16string& recorded = shaped_[glyph];
    if (text.empty()) return;
    if (!weak) {
        if (!recorded.empty() && !weakShaped_.contains(glyph)) return;
        recorded = std::move(text);
        weakShaped_.erase(glyph);
    } else if (recorded.empty() || weakShaped_.contains(glyph)) {
        recorded = std::move(text);
        weakShaped_.insert(glyph);
    }
}

// Merges plainly encoded and shaped glyphs into one ascending list without duplicates. The fixed
// order makes both the /W array and the subset tag independent of the order of use.
std::vector<std::uint16_t> PdfEmbeddedFont::usedGlyphs() const {
    std::set<std::uint16_t> glyphs;
    for (const auto& entry : usage_) glyphs.insert(entry.first);
    for (const auto& entry : shaped_) glyphs.insert(entry.first);
    return {glyphs.begin(), glyphs.end()};
}

// Derives the six capitals that precede "+" in a subset's name. The same name and glyph list give
// the same tag, so output is repeatable; glyph ids are mixed in high byte first.
std::string pdfSubsetTag(std::string_view postScriptName, const std::vector<std::uint16_t>& glyphs) {
    // FNV-1a over the name and the glyph ids.
    std::uint64_t hash = 14695981039346656037ull;
    const auto mix = [&hash](std::uint8_t byte) { hash = (hash ^ byte) * 1099511628211ull; };
    for (char c : postScriptName) mix(static_cast<std::uint8_t>(c));
    for (std::uint16_t glyph : glyphs) {
        mix(static_cast<std::uint8_t>(glyph >> 8));
        mix(static_cast<std::uint8_t>(glyph & 0xFF));
    }
    std::string tag;
    for (int i = 0; i < 6; ++i) {
        // Takes base-26 digits, lowest first: a hash of 27 would give "BBAAAA".
        tag += static_cast<char>('A' + hash % 26);
        hash /= 26;
    }
    return tag;
}

// Adds the font's objects from the inside out, since each holder needs the reference of what it
// holds: program, descriptor, CIDFont, ToUnicode, Type0 font. A fontFile passed in is reused and
// no program is written. Codes already in the content are glyph ids of the original program, so a
// subset has to keep that numbering.
CosDictionary PdfEmbeddedFont::buildResource(const PdfAddObject& add, std::optional<CosReference> fontFile,
                                             const Embedding& embedding) const {
    const std::vector<std::uint16_t> glyphs = usedGlyphs();
    const std::string fontName =
        embedding.subset ? pdfSubsetTag(postScriptName_, glyphs) + "+" + postScriptName_ : postScriptName_;
    if (!fontFile) {
        const Bytes& program = embedding.subset ? *embedding.subset : *program_;
        Bytes compressed = zlibCompress(program);
        CosDictionary fileDict;
        fileDict.set("Length", CosInteger{static_cast<std::int64_t>(compressed.size())});
        // /Length1 is the size before compression, /Length the size of the stored stream.
        fileDict.set("Length1", CosInteger{static_cast<std::int64_t>(program.size())});
        fileDict.set("Filter", name("FlateDecode"));
        if (cff_) fileDict.set("Subtype", name("OpenType"));
        fontFile = add(CosStream(fileDict, SharedBytes(std::move(compressed))));
    }

    CosDictionary descriptor;
    descriptor.set("Type", name("FontDescriptor"));
    descriptor.set("FontName", name(fontName));
    descriptor.set("Flags", CosInteger{flags_});
    descriptor.set("FontBBox",
                   arrayOf({CosInteger{bbox_[0]}, CosInteger{bbox_[1]}, CosInteger{bbox_[2]}, CosInteger{bbox_[3]}}));
    descriptor.set("ItalicAngle", CosInteger{italicAngle_});
    descriptor.set("Ascent", CosInteger{ascent_});
    descriptor.set("Descent", CosInteger{descent_});
    descriptor.set("CapHeight", CosInteger{capHeight_});
    descriptor.set("StemV", CosInteger{stemV_});
    descriptor.set(cff_ ? "FontFile3" : "FontFile2", CosObject(*fontFile));
    CosReference descriptorRef = add(descriptor);

    CosArray widths;
    for (std::uint16_t glyph : glyphs) {
        std::int64_t advance = advanceForGlyph(glyph);
        // 1000 is the /DW below, so such glyphs need no entry. Others are written as a glyph id
        // and a one-element array, for instance 36 [667]. Changing /DW means changing this test
        // too.
        if (advance == 1000) continue;
        widths.push(CosInteger{glyph});
        widths.push(arrayOf({CosInteger{advance}}));
    }
    CosDictionary cidFont;
    cidFont.set("Type", name("Font"));
    cidFont.set("Subtype", name(cff_ ? "CIDFontType0" : "CIDFontType2"));
    cidFont.set("BaseFont", name(fontName));
    cidFont.set("CIDSystemInfo", cidSystemInfo());
    cidFont.set("FontDescriptor", CosObject(descriptorRef));
    cidFont.set("DW", CosInteger{1000});
    cidFont.set("W", widths);
    // Applies to TrueType descendants only; it says that a CID is the glyph id itself.
    if (!cff_) cidFont.set("CIDToGIDMap", name("Identity"));
    CosReference cidFontRef = add(cidFont);

    ToUnicodeMap toUnicode;
    for (const auto& [glyph, codePoint] : usage_) toUnicode[glyph] = utf16Of(codePoint);
    // Runs after the plain characters so that shaped text, which may be several characters for a
    // ligature, replaces a single code point recorded for the same glyph.
    for (const auto& [glyph, text] : shaped_)
        if (!text.empty()) toUnicode[glyph] = text;
    CosReference toUnicodeRef = add(toUnicodeCmapStream(toUnicode));

    // Held by reference: readers look fonts up as objects of their own.
    CosDictionary resource;
    resource.set(resourceName_, add(type0Dictionary(fontName, cidFontRef, toUnicodeRef)));
    return resource;
}

// Code points above U+FFFF do not fit the font's two-byte codes; they are shown
// as the replacement character everywhere (codes, widths, text), so what is
// measured is what is written.
namespace {
char32_t unicodeFontCode(char32_t c) {
    return c > 0xFFFF ? char32_t{0xFFFD} : c;
}
}  // namespace

// Printable ASCII takes the base font's widths; everything else counts as 500, the /DW that
// buildResource declares.
std::int64_t PdfUnicodeFont::widthOf(char32_t c) const {
    if (c >= 32 && c <= 126) return base_.widthOfUnit(static_cast<char16_t>(c));
    return 500;
}

double PdfUnicodeFont::measure(std::u16string_view text, double size) const {
    std::int64_t total = 0;
    for (char32_t c : codePointsOf(text)) total += widthOf(unicodeFontCode(c));
    return static_cast<double>(total) * size / 1000.0;
}

// Writes code points as codes, so "A" becomes "0041", and remembers the width of each one.
// widthIndex_ gives a character's place in widths_, which keeps first-use order and holds no
// character twice.
std::string PdfUnicodeFont::encodeHex(std::u16string_view text) {
    std::string out;
    for (char32_t original : codePointsOf(text)) {
        char32_t c = unicodeFontCode(original);
        std::int64_t width = widthOf(c);
        auto [it, inserted] = widthIndex_.try_emplace(c, widths_.size());
        if (inserted)
            widths_.emplace_back(c, width);
        else
            widths_[it->second].second = width;
        appendHex4(out, static_cast<std::uint32_t>(c));
    }
    return out;
}

// Describes the font by the base font's name and metrics, with no program in the descriptor, so a
// reader has to supply the glyphs itself. As with the embedded font, objects are added before
// those that refer to them, after the text has been encoded.
CosDictionary PdfUnicodeFont::buildResource(const PdfAddObject& add) const {
    std::string_view baseFont = base_.postScriptName();
    CosDictionary descriptor;
    descriptor.set("Type", name("FontDescriptor"));
    descriptor.set("FontName", name(baseFont));
    descriptor.set("Flags", CosInteger{32});
    descriptor.set("FontBBox", arrayOf({CosInteger{-166}, CosInteger{-225}, CosInteger{1000}, CosInteger{931}}));
    descriptor.set("ItalicAngle", CosInteger{0});
    descriptor.set("Ascent", CosInteger{base_.ascent()});
    descriptor.set("Descent", CosInteger{-225});
    descriptor.set("CapHeight", CosInteger{718});
    descriptor.set("StemV", CosInteger{80});
    CosReference descriptorRef = add(descriptor);

    CosArray widths;
    for (const auto& [codePoint, width] : widths_) {
        // Matches the /DW of 500 below; the two values have to change together.
        if (width == 500) continue;
        widths.push(CosInteger{static_cast<std::int64_t>(codePoint)});
        widths.push(arrayOf({CosInteger{width}}));
    }
    CosDictionary cidFont;
    cidFont.set("Type", name("Font"));
    cidFont.set("Subtype", name("CIDFontType2"));
    cidFont.set("BaseFont", name(baseFont));
    cidFont.set("CIDSystemInfo", cidSystemInfo());
    cidFont.set("FontDescriptor", CosObject(descriptorRef));
    cidFont.set("DW", CosInteger{500});
    cidFont.set("W", widths);
    CosReference cidFontRef = add(cidFont);

    ToUnicodeMap toUnicode;
    for (const auto& [codePoint, width] : widths_) toUnicode[codePoint] = utf16Of(codePoint);
    CosReference toUnicodeRef = add(toUnicodeCmapStream(toUnicode));

    CosDictionary resource;
    resource.set("F1", type0Dictionary(baseFont, cidFontRef, toUnicodeRef));
    return resource;
}

}  // namespace pdf

namespace pdf {

// Follows Type0 font, first descendant and descriptor to the embedded program, resolving
// references at each step. A missing link, a different font type or an unreadable program all end
// in nullopt, never in an exception derived from std::exception.
std::optional<PdfEmbeddedFont> PdfEmbeddedFont::fromFontDict(CosDocument& document, const CosDictionary& fontDictionary,
                                                             std::string resourceName) {
    try {
        if (!document.resolve(fontDictionary["Subtype"]).isName("Type0")) return std::nullopt;
        auto descendants = document.resolve(fontDictionary["DescendantFonts"]).asArray();
        if (!descendants || descendants->empty()) return std::nullopt;
        auto cidFont = document.resolve((*descendants)[0]).asDictionary();
        if (!cidFont) return std::nullopt;
        auto descriptor = document.resolve((*cidFont)["FontDescriptor"]).asDictionary();
        if (!descriptor) return std::nullopt;
        std::optional<CosStream> file = document.resolve((*descriptor)["FontFile2"]).asStream();
        // /FontFile3 may also hold a bare CFF program, which has no table directory; parseProgram
        // rejects that and the result is nullopt.
        if (!file) file = document.resolve((*descriptor)["FontFile3"]).asStream();
        if (!file) return std::nullopt;
        // Subsets written by some producers (Qt's among them) keep no cmap: their
        // glyphs are then known only through the font's ToUnicode map.
        return parseProgram(document.decodeStreamData(*file), std::move(resourceName), false);
    } catch (const std::exception&) {
        // A program that cannot be read leaves the font without one.
        return std::nullopt;
    }
}

// Builds a standalone font from one face of a TrueType collection, so that parse, which refuses
// collections, can read it. Tables the face shares with others are copied. A bad index or a table
// reaching outside the collection gives nullopt; tables are not shortened as in tableView.
std::optional<Bytes> sfntFaceOfCollection(ByteView collection, int index) {
    try {
        if (!collection.startsWith("ttcf") || index < 0 || collection.size() < 12) return std::nullopt;
        const std::size_t faces = collection.be32(8);
        if (static_cast<std::size_t>(index) >= faces) return std::nullopt;
        // Both this directory offset and the table offsets inside it count from the start of the
        // collection, which is why they cannot be copied into the new file as they are.
        const std::size_t directory = collection.be32(12 + 4 * static_cast<std::size_t>(index));
        const std::size_t tables = collection.be16(directory + 4);
        requireRoom(collection, directory + 12, tables, 16);
        Bytes out(collection.begin() + static_cast<std::ptrdiff_t>(directory),
                  collection.begin() + static_cast<std::ptrdiff_t>(directory + 12));
        // Reserves the directory's room first so that tables can be appended behind it while its
        // records are filled in. With two tables it ends at 44; a first table of 10 bytes ends at
        // 54, and padding puts the second at 56.
        out.resize(12 + 16 * tables, 0);
        for (std::size_t t = 0; t < tables; ++t) {
            const std::size_t record = directory + 12 + 16 * t;
            const std::size_t offset = collection.be32(record + 8);
            const std::size_t length = collection.be32(record + 12);
            const ByteView table = collection.sub(offset, length);
            while (out.size() % 4 != 0) out.push_back(0);
            const std::size_t placed = out.size();
            // Tag and checksum as they were; the offset where the table now lies.
            std::copy(collection.begin() + static_cast<std::ptrdiff_t>(record),
                      collection.begin() + static_cast<std::ptrdiff_t>(record + 16),
                      out.begin() + static_cast<std::ptrdiff_t>(12 + 16 * t));
            // Overwrites bytes 8 to 11 of the copied record, the offset field, in big-endian
            // order; the length after it stays valid.
            for (int k = 0; k < 4; ++k)
                out[12 + 16 * t + 8 + static_cast<std::size_t>(k)] = static_cast<std::uint8_t>(placed >> (24 - 8 * k));
            out.insert(out.end(), table.begin(), table.end());
        }
        return out;
    } catch (const std::exception&) {
        return std::nullopt;
    }
}

}  // namespace pdf
