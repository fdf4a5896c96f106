/*
 * Assembles font files in memory from a plain description whose defaults already give a small font
 * with three advances and the letters A to C mapped. The cmap helpers produce complete subtables,
 * which are wrapped into one cmap table; buildFont then serializes each table by itself and
 * finally lays them out behind a directory of offsets. Numbers go through one big-endian writer,
 * and fields that are not of interest are filled with zeros, checksums included. Offsets are
 * computed before the data is appended, so the loop that writes records and the loop that writes
 * data must visit their items in the same order.
 */
#pragma once
// Builds small sfnt font programs for tests: only the tables and fields that the
// font parser reads, each a few bytes long, so that a test shows the one value it
// is about.

#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "pdf_objects/bytes.h"

namespace pdf::test {

class ByteWriter {
public:
    // Keeps only the low eight bits; u16 depends on this when it passes the whole value for its
    // second byte.
    ByteWriter& u8(std::uint32_t v) {
        bytes.push_back(static_cast<std::uint8_t>(v));
        return *this;
    }
    ByteWriter& u16(std::uint32_t v) { return u8(v >> 8).u8(v); }
    // Masks to the two's complement pattern, so -0x40 is written as FF C0.
    ByteWriter& s16(std::int32_t v) { return u16(static_cast<std::uint32_t>(v) & 0xFFFF); }
    ByteWriter& u32(std::uint32_t v) { return u16(v >> 16).u16(v & 0xFFFF); }
    ByteWriter& zeros(std::size_t n) {
        bytes.insert(bytes.end(), n, 0);
        return *this;
    }
    ByteWriter& text(std::string_view s) {
        bytes.insert(bytes.end(), s.begin(), s.end());
        return *this;
    }
    // Writes v at position at (already written).
    void put16(std::size_t at, std::uint32_t v) {
        // The at() calls throw when the position has not been written yet, so patching cannot
        // extend the buffer.
        bytes.at(at) = static_cast<std::uint8_t>(v >> 8);
        bytes.at(at + 1) = static_cast<std::uint8_t>(v);
    }
    Bytes bytes;
};

// The data is a whole subtable including its own format and length header; cmapTable only adds the
// record that points to it.
struct CmapSubtable {
    std::uint16_t platform;
    std::uint16_t encoding;
    Bytes data;
};

// Format 4 with one segment per (start, end, delta) and the closing 0xFFFF segment.
struct Segment {
    // Both ends are inclusive. The glyph is code plus delta modulo 65536: with delta -0x40, code
    // 0x41 gives glyph 1.
    std::uint16_t start, end;
    std::int16_t delta;
};
// Segments are written in the order given, and the format expects them sorted by end code, so the
// caller has to pass them ascending and below 0xFFFF.
inline Bytes cmapFormat4(const std::vector<Segment>& segments) {
    std::vector<Segment> all = segments;
    // With delta 1 the code 0xFFFF wraps to glyph 0, the missing glyph.
    all.push_back({0xFFFF, 0xFFFF, 1});
    ByteWriter w;
    std::size_t n = all.size();
    // The length is 14 header bytes, 2 bytes of padding between the end and start arrays, and four
    // 2-byte values per segment: 32 for one segment plus the closing one. The format stores the
    // segment count doubled.
    w.u16(4).u16(static_cast<std::uint32_t>(16 + 8 * n)).u16(0).u16(static_cast<std::uint32_t>(2 * n));
    w.u16(0).u16(0).u16(0);
    for (const Segment& s : all) w.u16(s.end);
    w.u16(0);
    for (const Segment& s : all) w.u16(s.start);
    for (const Segment& s : all) w.s16(s.delta);
    // A zero range offset makes the delta apply directly, so no glyph array follows.
    for (std::size_t i = 0; i < n; ++i) w.u16(0);
    return w.bytes;
}

struct Group {
    std::uint32_t start, end, glyph;
};
inline Bytes cmapFormat12(const std::vector<Group>& groups) {
    ByteWriter w;
    // 16 header bytes and 12 per group, so one group gives a length of 28.
    w.u16(12).u16(0).u32(static_cast<std::uint32_t>(16 + 12 * groups.size())).u32(0);
    w.u32(static_cast<std::uint32_t>(groups.size()));
    for (const Group& g : groups) w.u32(g.start).u32(g.end).u32(g.glyph);
    return w.bytes;
}

inline Bytes cmapTable(const std::vector<CmapSubtable>& subtables) {
    ByteWriter w;
    w.u16(0).u16(static_cast<std::uint32_t>(subtables.size()));
    // Offsets count from the start of the cmap table and begin after its 4-byte header and 8-byte
    // records; with two subtables the first one lies at 20.
    std::uint32_t offset = static_cast<std::uint32_t>(4 + 8 * subtables.size());
    for (const CmapSubtable& s : subtables) {
        w.u16(s.platform).u16(s.encoding).u32(offset);
        offset += static_cast<std::uint32_t>(s.data.size());
    }
    for (const CmapSubtable& s : subtables) w.bytes.insert(w.bytes.end(), s.data.begin(), s.data.end());
    return w.bytes;
}

struct FontSpec {
    // The explicit length is needed because the literal starts with a zero byte, at which a plain
    // C string would end.
    std::string version = std::string("\x00\x01\x00\x00", 4);
    std::uint16_t unitsPerEm = 1000;
    std::int16_t bbox[4] = {-100, -200, 900, 800};
    std::int16_t hheaAscender = 750;
    std::int16_t hheaDescender = -250;
    std::vector<std::uint16_t> advances = {500, 600, 700};
    std::vector<CmapSubtable> cmaps = {{3, 1, cmapFormat4({{0x41, 0x43, -0x40}})}};  // A..C -> 1..3
    // OS/2: absent when osVersion < 0.
    int osVersion = 3;
    // The finished table is cut or zero-padded to this length. The cap height occupies bytes 88
    // and 89, so a length below 90 loses it.
    std::size_t osLength = 96;
    std::uint16_t weight = 400;
    std::uint16_t fsSelection = 0;
    std::int16_t typoAscender = 800;
    std::int16_t typoDescender = -200;
    std::int16_t capHeight = 700;
    // post: absent when postLength is 0.
    std::size_t postLength = 32;
    std::int32_t italicAngle = 0;  // 16.16
    std::uint32_t fixedPitch = 0;
    // name records: (platform, nameID, bytes)
    struct Name {
        std::uint16_t platform;
        std::uint16_t nameId;
        std::string bytes;
    };
    // UTF-16BE text, two bytes per character, hence 16 bytes for eight letters.
    std::vector<Name> names = {{3, 6, std::string("\0T\0e\0s\0t\0F\0o\0n\0t", 16)}};
    bool withMaxp = true;
    std::map<std::string, Bytes> extraTables;
};

inline Bytes buildFont(const FontSpec& spec) {
    // Extra tables go in first, so a table generated below replaces an extra one with the same
    // tag. To supply a custom cmap, for example, cmaps must be empty.
    std::map<std::string, Bytes> tables = spec.extraTables;
    {
        ByteWriter head;
        // Places unitsPerEm at offset 18 and the bounding box at offset 36; the table is 54 bytes
        // long.
        head.zeros(18).u16(spec.unitsPerEm).zeros(16);
        for (std::int16_t v : spec.bbox) head.s16(v);
        head.zeros(10);
        tables["head"] = head.bytes;
    }
    {
        ByteWriter hhea;
        hhea.u32(0x00010000).s16(spec.hheaAscender).s16(spec.hheaDescender).zeros(26);
        hhea.u16(static_cast<std::uint32_t>(spec.advances.size()));
        tables["hhea"] = hhea.bytes;
    }
    // The glyph count is fixed at 3 and does not follow the number of advances.
    if (spec.withMaxp) tables["maxp"] = ByteWriter().u32(0x00005000).u16(3).bytes;
    {
        ByteWriter hmtx;
        for (std::uint16_t a : spec.advances) hmtx.u16(a).u16(0);
        tables["hmtx"] = hmtx.bytes;
    }
    if (!spec.cmaps.empty()) tables["cmap"] = cmapTable(spec.cmaps);
    if (spec.osVersion >= 0) {
        ByteWriter os2;
        os2.u16(static_cast<std::uint32_t>(spec.osVersion)).zeros(2).u16(spec.weight);
        // Padding is computed from the bytes written so far, which puts each field at its absolute
        // offset: 62 here, then 68 and 88.
        os2.zeros(62 - os2.bytes.size()).u16(spec.fsSelection);
        os2.zeros(68 - os2.bytes.size()).s16(spec.typoAscender).s16(spec.typoDescender);
        os2.zeros(88 - os2.bytes.size()).s16(spec.capHeight);
        os2.bytes.resize(spec.osLength);
        tables["OS/2"] = os2.bytes;
    }
    if (spec.postLength > 0) {
        ByteWriter post;
        post.u32(0x00030000).u32(static_cast<std::uint32_t>(spec.italicAngle)).zeros(4).u32(spec.fixedPitch);
        post.bytes.resize(spec.postLength);
        tables["post"] = post.bytes;
    }
    if (!spec.names.empty()) {
        ByteWriter name;
        // The string storage starts after the 6-byte header and 12 bytes per record; the offsets
        // in the records count from there.
        name.u16(0).u16(static_cast<std::uint32_t>(spec.names.size()))
            .u16(static_cast<std::uint32_t>(6 + 12 * spec.names.size()));
        std::uint32_t offset = 0;
        for (const auto& n : spec.names) {
            name.u16(n.platform).u16(n.platform == 1 ? 0 : 1).u16(0).u16(n.nameId);
            name.u16(static_cast<std::uint32_t>(n.bytes.size())).u16(offset);
            offset += static_cast<std::uint32_t>(n.bytes.size());
        }
        for (const auto& n : spec.names) name.text(n.bytes);
        tables["name"] = name.bytes;
    }

    ByteWriter out;
    out.text(spec.version).u16(static_cast<std::uint32_t>(tables.size())).zeros(6);
    std::uint32_t offset = static_cast<std::uint32_t>(12 + 16 * tables.size());
    // The map iterates in tag order, which gives the sorted directory the format asks for and the
    // same order in both loops.
    for (const auto& [tag, data] : tables) {
        std::string padded = tag;
        padded.resize(4, ' ');
        // The directory holds the real length, while the offset advances by the length rounded up
        // to four: a 54-byte table takes 56.
        out.text(padded).u32(0).u32(offset).u32(static_cast<std::uint32_t>(data.size()));
        offset += static_cast<std::uint32_t>((data.size() + 3) & ~std::size_t{3});
    }
    for (const auto& [tag, data] : tables) {
        out.bytes.insert(out.bytes.end(), data.begin(), data.end());
        out.zeros(((data.size() + 3) & ~std::size_t{3}) - data.size());
    }
    return out.bytes;
}

}  // namespace pdf::test
