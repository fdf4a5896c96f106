/*
 * Builds font programs byte by byte in memory and takes the sfnt ones apart again, so that a test
 * can compare tables and glyphs. For TrueType, a spec becomes a map from tag to table bytes, and
 * assembleSfnt puts the directory in front of it; readSfnt and glyphsOf go the other way. For CFF,
 * small encoders for numbers, operators and charstrings feed cffIndex and buildCffLayout. The
 * latter builds the font repeatedly, because its DICTs hold offsets of blocks that come after
 * them. The functions share no state, and malformed specs are not checked.
 */
#pragma once
// Small TrueType and CFF programs for the subsetting tests: every table and
// structure a few bytes long, laid out in the order a test asks for, so that a
// test shows the one thing it is about.

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "../pdf_model/sfnt_builder.h"
#include "pdf_editing/optimizer/compressor_font_program.h"

namespace pdf::test {

// ---- sfnt and TrueType ------------------------------------------------------------

inline Bytes assembleSfnt(const std::map<std::string, Bytes>& tables,
                          std::string version = std::string("\0\1\0\0", 4)) {
    // The default version begins with a zero byte, so its length is given explicitly; a plain
    // literal would end there and be empty. Iterating the map writes the directory in ascending
    // tag order.
    ByteWriter out;
    // The six zero bytes are the binary search fields of the header, which are left unset.
    out.text(version).u16(static_cast<std::uint32_t>(tables.size())).zeros(6);
    // The header takes 12 bytes and each directory record 16, so with three tables the first data
    // starts at 60.
    std::uint32_t offset = static_cast<std::uint32_t>(12 + 16 * tables.size());
    for (const auto& [tag, data] : tables) {
        // The checksum stays 0, and the recorded length is the real one, without padding.
        out.text(tag).u32(0).u32(offset).u32(static_cast<std::uint32_t>(data.size()));
        // Rounds up to a multiple of four, 10 to 12 for example. The padding loop below must use
        // the same rounding or later offsets would miss their tables.
        offset += static_cast<std::uint32_t>((data.size() + 3) & ~std::size_t{3});
    }
    for (const auto& [tag, data] : tables) {
        out.bytes.insert(out.bytes.end(), data.begin(), data.end());
        out.zeros(((data.size() + 3) & ~std::size_t{3}) - data.size());
    }
    return out.bytes;
}

// A simple glyph of the given length (at least 10): one contour and filler.
inline Bytes simpleGlyph(std::size_t length, std::uint8_t fill = 0x55) {
    // The contour count and the bounding box make up the ten header bytes; a shorter length would
    // cut into them. The filler is no real outline, but a different fill value tells glyphs apart.
    ByteWriter w;
    w.u16(1).s16(0).s16(0).s16(100).s16(100);
    w.bytes.resize(length, fill);
    return w.bytes;
}

struct Component {
    std::uint16_t glyph;
    std::uint16_t flags = 0;  // MORE_COMPONENTS is added for all but the last
};
// A composite glyph; each component's arguments and transform take the sizes its flags ask for.
inline Bytes compositeGlyph(const std::vector<Component>& components) {
    ByteWriter w;
    // A contour count of -1 marks the glyph as composite.
    w.s16(-1).s16(0).s16(0).s16(100).s16(100);
    for (std::size_t i = 0; i < components.size(); ++i) {
        std::uint16_t flags = components[i].flags;
        if (i + 1 < components.size()) flags |= 0x0020;
        w.u16(flags).u16(components[i].glyph);
        // Arguments are two words or two bytes. The transform that follows takes 2 bytes for one
        // scale, 4 for separate x and y scales and 8 for a full matrix. With flags 0x0009 a
        // component takes 4 + 4 + 2 = 10 bytes.
        w.zeros((flags & 0x0001) ? 4 : 2);
        if (flags & 0x0008) w.zeros(2);
        if (flags & 0x0040) w.zeros(4);
        if (flags & 0x0080) w.zeros(8);
    }
    return w.bytes;
}

// With longOffsets off, each glyph needs an even length because loca then stores halved offsets.
// Advances, when given, must cover every glyph. An extra table named like one of the built tables
// is overwritten.
struct TrueTypeSpec {
    std::vector<Bytes> glyphs;
    bool longOffsets = true;
    std::vector<std::uint16_t> advances;  // one per glyph when given, else 500 each
    std::map<std::string, Bytes> extraTables;
};

inline Bytes headTable(std::int16_t indexToLocFormat) {
    ByteWriter head;
    head.u32(0x00010000).u32(0x00010000).u32(0).u32(0x5F0F3CF5).u16(0).u16(1000);
    // Padding to 50 puts indexToLocFormat at the offset where glyphsOf reads it, whatever was
    // written before.
    head.zeros(50 - head.bytes.size()).s16(indexToLocFormat).s16(0);
    return head.bytes;
}

inline std::map<std::string, Bytes> trueTypeTables(const TrueTypeSpec& spec) {
    std::map<std::string, Bytes> tables = spec.extraTables;
    const auto count = static_cast<std::uint32_t>(spec.glyphs.size());
    tables["head"] = headTable(spec.longOffsets ? 1 : 0);
    // The short form of maxp, 6 bytes, which holds no more than the version and the glyph count.
    tables["maxp"] = ByteWriter().u32(0x00005000).u16(count).bytes;
    // The last field is the number of full entries in hmtx. It equals the glyph count, so each
    // glyph has its own advance.
    tables["hhea"] = ByteWriter().u32(0x00010000).zeros(30).u16(count).bytes;
    ByteWriter hmtx, glyf, loca;
    for (std::size_t g = 0; g < spec.glyphs.size(); ++g) {
        // The side bearing is the glyph's own index, which lets a test see which entry ended up
        // where.
        hmtx.u16(spec.advances.empty() ? 500 : spec.advances[g]).u16(static_cast<std::uint32_t>(g));
        // The offset is taken before the glyph is appended. In the short form an offset of 12 is
        // stored as 6.
        if (spec.longOffsets)
            loca.u32(static_cast<std::uint32_t>(glyf.bytes.size()));
        else
            loca.u16(static_cast<std::uint32_t>(glyf.bytes.size() / 2));
        glyf.bytes.insert(glyf.bytes.end(), spec.glyphs[g].begin(), spec.glyphs[g].end());
    }
    // One entry more than there are glyphs: the length of a glyph is the difference to the next
    // offset, and the last one needs it too.
    if (spec.longOffsets)
        loca.u32(static_cast<std::uint32_t>(glyf.bytes.size()));
    else
        loca.u16(static_cast<std::uint32_t>(glyf.bytes.size() / 2));
    tables["hmtx"] = hmtx.bytes;
    tables["glyf"] = glyf.bytes;
    tables["loca"] = loca.bytes;
    return tables;
}

inline Bytes buildTrueType(const TrueTypeSpec& spec) {
    return assembleSfnt(trueTypeTables(spec));
}

// The tables of an sfnt program by tag (read without the code under test).
inline std::map<std::string, Bytes> readSfnt(const Bytes& program) {
    ByteView v(program);
    std::map<std::string, Bytes> tables;
    for (std::size_t i = 0; i < v.be16(4); ++i) {
        std::size_t record = 12 + 16 * i;
        // Offset and length stand at 8 and 12 in the record, after the tag and the checksum. The
        // table is copied, so the map outlives the program.
        tables[std::string(v.sub(record, 4).asText())] = v.sub(v.be32(record + 8), v.be32(record + 12)).toBytes();
    }
    return tables;
}

// The glyph data of each glyph of a TrueType program, from its loca and glyf.
inline std::vector<Bytes> glyphsOf(const Bytes& program) {
    // The views below point into this map, so it has to stay alive until the glyphs are copied
    // out.
    auto tables = readSfnt(program);
    ByteView head(tables.at("head")), loca(tables.at("loca")), glyf(tables.at("glyf"));
    bool longOffsets = head.be16(50) == 1;
    std::size_t count = ByteView(tables.at("maxp")).be16(4);
    std::vector<Bytes> glyphs;
    for (std::size_t g = 0; g < count; ++g) {
        // Equal neighbouring offsets give an empty glyph, which keeps its place in the result so
        // that indexes still match glyph ids.
        std::size_t from = longOffsets ? loca.be32(4 * g) : 2u * loca.be16(2 * g);
        std::size_t to = longOffsets ? loca.be32(4 * g + 4) : 2u * loca.be16(2 * g + 2);
        glyphs.push_back(glyf.sub(from, to - from).toBytes());
    }
    return glyphs;
}

// ---- CFF ----------------------------------------------------------------------------

inline Bytes cffNumber29(std::int32_t v) {
    // Always five bytes, whatever the value. An offset written this way can change between passes
    // without moving anything behind it.
    return ByteWriter().u8(29).u32(static_cast<std::uint32_t>(v)).bytes;
}
inline Bytes cffNumber28(std::int32_t v) {
    // Three bytes, for values that fit in 16 signed bits.
    return ByteWriter().u8(28).s16(v).bytes;
}
inline Bytes cffNumber1(std::int32_t v) {
    // One byte, for -107 to 107; 0 is written as 139.
    return {static_cast<std::uint8_t>(v + 139)};
}
// The two-byte form, for 108 <= |v| <= 1131.
inline Bytes cffNumber2(std::int32_t v) {
    std::int32_t m = v < 0 ? -v : v;
    // 300 gives (192 / 256) + 247 = 247 and then 192. For -500 the base is 251, so 392 gives 252
    // and then 136.
    return {static_cast<std::uint8_t>((m - 108) / 256 + (v > 0 ? 247 : 251)),
            static_cast<std::uint8_t>((m - 108) % 256)};
}
inline Bytes cffOperator(int key) {
    // 3072 is 12 * 256, so a key carries the escape byte 12 in its upper part: 3072 + 30 is
    // written as 12, 30.
    if (key >= 3072) return {12, static_cast<std::uint8_t>(key - 3072)};
    return {static_cast<std::uint8_t>(key)};
}
inline Bytes cat(std::initializer_list<Bytes> parts) {
    Bytes out;
    for (const Bytes& p : parts) out.insert(out.end(), p.begin(), p.end());
    return out;
}

inline Bytes cffIndex(const std::vector<Bytes>& entries, int offSize = 0) {
    ByteWriter w;
    w.u16(static_cast<std::uint32_t>(entries.size()));
    // An empty INDEX is the two-byte count alone, with neither an offset size nor offsets.
    if (entries.empty()) return w.bytes;
    std::size_t total = 0;
    for (const Bytes& e : entries) total += e.size();
    // The largest offset is total + 1, so 254 bytes of data still fit one-byte offsets and 255
    // need two. A caller can force another size.
    if (offSize == 0) offSize = total + 1 < 256 ? 1 : 2;
    w.u8(static_cast<std::uint32_t>(offSize));
    // Offsets count from the byte before the data, so the first is 1. Entries of 3 and 2 bytes
    // give 1, 4, 6, where the last marks the end.
    std::size_t offset = 1;
    auto put = [&] {
        for (int k = offSize - 1; k >= 0; --k) w.u8(static_cast<std::uint32_t>((offset >> (8 * k)) & 0xFF));
    };
    put();
    for (const Bytes& e : entries) {
        offset += e.size();
        put();
    }
    for (const Bytes& e : entries) w.bytes.insert(w.bytes.end(), e.begin(), e.end());
    return w.bytes;
}

// Type 2 charstring pieces.
inline Bytes csNumber(std::int32_t v) {
    return cffNumber1(v);
}
inline const Bytes kEndchar{14};
inline Bytes callSubr(std::int32_t index) {
    // Type 2 charstrings add a bias to the operand, 107 when there are fewer than 1240
    // subroutines. Index 0 is therefore written as -107, and the one-byte number reaches up to
    // index 214.
    return cat({csNumber(index - 107), {10}});
}
inline Bytes callGsubr(std::int32_t index) {
    return cat({csNumber(index - 107), {29}});
}
// Line segments of about `length` bytes (dx dy rlineto each).
inline Bytes strokes(std::size_t length, std::uint8_t seed = 0) {
    Bytes out;
    // A step takes three bytes and is added only if it fits whole, so a length of 10 gives 9. The
    // seed changes dx from step to step, so different seeds give different bytes.
    while (out.size() + 3 <= length) {
        Bytes step = cat({csNumber(seed % 50), csNumber(10), {5}});
        out.insert(out.end(), step.begin(), step.end());
        ++seed;
    }
    return out;
}
// A whole charstring: strokes and endchar.
inline Bytes drawing(std::size_t length, std::uint8_t seed = 0) {
    // The length must be at least 1, since length - 1 is unsigned. The result can be up to two
    // bytes short: 12 gives 9 bytes of strokes plus endchar, 10 in all.
    return cat({strokes(length - 1, seed), kEndchar});
}

struct CffSpec {
    std::vector<Bytes> charStrings;
    std::vector<Bytes> globalSubrs;
    std::vector<Bytes> localSubrs;
    // Glyph 1 on: SIDs (or CIDs); none writes the predefined charset 0.
    std::optional<std::vector<std::uint16_t>> charset;
    int charsetFormat = 0;  // 0 or 2
    // The order must then name fdselect and fdarray as well, or they are not written and their
    // offsets stay 0. The strings given below are replaced by the two that the CID header refers
    // to.
    bool cidKeyed = false;
    // Block order after the Global Subr INDEX: "charset", "charstrings", "private",
    // "subrs" (the Local Subr INDEX; right after "private" unless named),
    // "fdselect", "fdarray".
    std::vector<std::string> order = {"charset", "charstrings", "private"};
    // How the Top DICT's Private offset is written: 29, 28, 2 (two bytes) or 1.
    int privateOffsetWidth = 29;
    std::vector<std::string> strings;  // SIDs from 391 on
    Bytes extraTop;                    // appended to the Top DICT
    Bytes extraPrivate;                // put first in the Private DICT
};

// Offsets count from the start of the font, by block name. A block that was not written has 0.
struct CffLayout {
    Bytes bytes;
    std::map<std::string, std::size_t> offsets;
};

inline CffLayout buildCffLayout(const CffSpec& spec) {
    std::vector<std::string> order = spec.order;
    bool subrsNamed = false;
    for (const auto& o : order) subrsNamed = subrsNamed || o == "subrs";
    std::map<std::string, std::size_t> at;
    for (const char* k : {"charset", "charstrings", "private", "subrs", "fdselect", "fdarray"}) at[k] = 0;
    Bytes out;
    // The first pass writes offsets of 0 and learns where the blocks fall. Each number keeps its
    // encoded size whatever its value, so the second pass writes the true offsets, finds the same
    // places again and ends the loop.
    for (int pass = 0; pass < 4; ++pass) {
        auto width = [&](std::int32_t v) {
            switch (spec.privateOffsetWidth) {
                case 28: return cffNumber28(v);
                case 2: return cffNumber2(v);
                case 1: return cffNumber1(v);
                default: return cffNumber29(v);
            }
        };
        Bytes privateDict = spec.extraPrivate;
        if (!spec.localSubrs.empty()) {
            // The Local Subr offset counts from the start of the Private DICT, not of the font.
            // With nothing else in the DICT and the subrs right behind it, it is 6: five bytes of
            // number and one operator.
            std::int32_t relative = static_cast<std::int32_t>(at["subrs"]) - static_cast<std::int32_t>(at["private"]);
            privateDict = cat({privateDict, cffNumber29(relative), cffOperator(19)});
        }
        Bytes top;
        std::vector<Bytes> strings;
        for (const std::string& text : spec.strings) strings.push_back(bytesOf(text));
        if (spec.cidKeyed) {
            // The standard strings take SIDs 0 to 390, so these two are 391 and 392, as the
            // operands below name them. The entry has to come first in the Top DICT of a CID-keyed
            // font.
            strings = {bytesOf("Adobe"), bytesOf("Identity")};
            top = cat({cffNumber29(391), cffNumber29(392), cffNumber29(0), cffOperator(3072 + 30)});
        }
        if (spec.charset) top = cat({top, cffNumber29(static_cast<std::int32_t>(at["charset"])), cffOperator(15)});
        top = cat({top, cffNumber29(static_cast<std::int32_t>(at["charstrings"])), cffOperator(17)});
        // Size first, then offset. The size covers the DICT alone, without the Local Subr INDEX
        // that may be appended to its block.
        Bytes privateEntry = cat({cffNumber29(static_cast<std::int32_t>(privateDict.size())),
                                  width(static_cast<std::int32_t>(at["private"])), cffOperator(18)});
        // A CID-keyed font keeps its Private entry in the font DICT inside fdarray. The Top DICT
        // points to that array and to the glyph selection instead.
        if (spec.cidKeyed) {
            top = cat({top, cffNumber29(static_cast<std::int32_t>(at["fdarray"])), cffOperator(3072 + 36),
                       cffNumber29(static_cast<std::int32_t>(at["fdselect"])), cffOperator(3072 + 37)});
        } else {
            top = cat({top, privateEntry});
        }
        top = cat({top, spec.extraTop});

        std::map<std::string, Bytes> blocks;
        if (spec.charset) {
            ByteWriter w;
            const auto& values = *spec.charset;
            if (spec.charsetFormat == 2) {
                w.u8(2);
                for (std::size_t i = 0; i < values.size();) {
                    // Consecutive values join into one range, stored as the first value and the
                    // number that follow it: 5, 6, 7, 10 becomes (5, 2) and (10, 0).
                    std::size_t j = i + 1;
                    while (j < values.size() && values[j] == values[j - 1] + 1) ++j;
                    w.u16(values[i]).u16(static_cast<std::uint32_t>(j - i - 1));
                    i = j;
                }
            } else {
                w.u8(0);
                for (std::uint16_t v : values) w.u16(v);
            }
            blocks["charset"] = w.bytes;
        }
        blocks["charstrings"] = cffIndex(spec.charStrings);
        blocks["private"] = privateDict;
        Bytes subrs = spec.localSubrs.empty() ? Bytes() : cffIndex(spec.localSubrs);
        if (!subrsNamed)
            blocks["private"] = cat({privateDict, subrs});
        else
            blocks["subrs"] = subrs;
        // Format 3 with one range: from glyph 0 on, font DICT 0 is used, and the glyph count
        // closes the range.
        blocks["fdselect"] =
            ByteWriter().u8(3).u16(1).u16(0).u8(0).u16(static_cast<std::uint32_t>(spec.charStrings.size())).bytes;
        blocks["fdarray"] = cffIndex({privateEntry});

        // The header and these four INDEXes have a fixed order in CFF. Only the blocks after them
        // can be arranged by the spec.
        Bytes head = cat({{1, 0, 4, 4},
                          cffIndex({bytesOf("Test")}),
                          cffIndex({top}),
                          cffIndex(strings),
                          cffIndex(spec.globalSubrs)});
        out = head;
        std::map<std::string, std::size_t> next = at;
        for (const std::string& name : order) {
            // A name without a block is passed over, such as charset when the spec gives none.
            if (!blocks.count(name)) continue;
            next[name] = out.size();
            const Bytes& b = blocks.at(name);
            out.insert(out.end(), b.begin(), b.end());
        }
        // The INDEX sits inside the private block here, so its offset comes from the length of the
        // DICT in front of it.
        if (!subrsNamed) next["subrs"] = next["private"] + privateDict.size();
        // Equal offsets mean that the bytes just built contain the offsets they were laid out
        // with, so out is consistent and can be returned.
        if (next == at) break;
        at = next;
    }
    return {out, at};
}

inline Bytes buildCff(const CffSpec& spec) {
    return buildCffLayout(spec).bytes;
}

}  // namespace pdf::test
