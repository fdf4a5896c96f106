#pragma once
// Compact Font Format (version 1) outlines for the optimiser's font pass: a bare
// CFF program (/FontFile3) or the "CFF " table of an OpenType program.
//
// A subset keeps glyph ids, the dictionaries and the subroutine numbers.
// Charstrings of glyphs that are not kept become a lone endchar, glyphs after
// the last kept one go (with their charset and FDSelect entries), subroutines
// that no kept glyph calls become empty, strings that nothing kept names go,
// and every offset that points behind a rebuilt structure moves back by the
// bytes it saved.

#include <cstddef>
#include <cstdint>
#include <map>
#include <optional>
#include <set>
#include <unordered_map>
#include <utility>
#include <vector>

#include "pdf_objects/bytes.h"

namespace pdf {

// Glyph ids asked for by the font pass.
using PdfGlyphSet = std::set<std::uint32_t>;

namespace detail {

// A DICT operand: its value (reals read as kCffRealPlaceholder) and where its
// first byte lies in the CFF data.
struct CffOperand {
    std::int64_t value = 0;
    std::size_t position = 0;
};
inline constexpr std::int64_t kCffRealPlaceholder = -2147483647;

// Operator key to operands; a two-byte operator 12 x has the key 3072 + x.
using CffDict = std::map<int, std::vector<CffOperand>>;

struct CffIndex {
    std::size_t start = 0;
    // One past the last data byte.
    std::size_t end = 0;
    // [begin, end) of each entry.
    std::vector<std::pair<std::size_t, std::size_t>> entries;
};

struct CffSubset {
    Bytes bytes;
    // kept[g]: glyph g keeps its outline (the glyphs asked for, glyph 0, and the
    // glyphs that accented glyphs are built from); its size is the new number of
    // glyphs.
    std::vector<bool> kept;
};

class Cff {
public:
    // Reads the header, the one font's Top DICT, the charstrings and the charset.
    explicit Cff(Bytes bytes);

    // The program keeping the given glyphs, or none when nothing is saved.
    std::optional<CffSubset> subset(const PdfGlyphSet& glyphs) const;
    // In a CID-keyed font, the glyph whose charset entry is the CID (0 when none);
    // in other fonts the CID itself.
    std::uint32_t glyphForCid(std::uint32_t cid) const;

    std::size_t glyphCount() const { return charStrings_.entries.size(); }
    bool isCidKeyed() const { return cidKeyed_; }
    const Bytes& bytes() const { return bytes_; }
    // Glyph index to SID, or to CID in a CID-keyed font.
    const std::vector<std::uint32_t>& charset() const { return charset_; }
    const CffDict& topDict() const { return top_; }
    const CffIndex& strings() const { return strings_; }
    const CffIndex& globalSubrs() const { return globalSubrs_; }
    const CffIndex& charStrings() const { return charStrings_; }

    CffIndex _index(std::int64_t offset) const;
    CffDict _dict(std::size_t start, std::size_t end) const;
    static std::optional<std::int64_t> _value(const CffDict& dict, int key);
    // A custom charset's end goes to end when given.
    std::vector<std::uint32_t> _charset(std::int64_t offset, std::size_t glyphCount, std::size_t* end = nullptr) const;
    static Bytes _buildIndex(const std::vector<ByteView>& entries);
    // Writes value over the operand in the width the operand has.
    static void _patchNumber(Bytes& bytes, const CffOperand& operand, std::int64_t value);

private:
    struct Usage;
    // Which subroutines the kept glyphs call, adding the glyphs that accented
    // glyphs are built from to kept; none when some charstring cannot be followed.
    std::optional<Usage> _usage(std::vector<bool>& kept) const;
    std::optional<CffSubset> _subset(const std::vector<bool>& kept, const Usage* usage) const;

    Bytes bytes_;
    CffDict top_;
    CffIndex strings_;
    CffIndex globalSubrs_;
    CffIndex charStrings_;
    bool cidKeyed_ = false;
    std::vector<std::uint32_t> charset_;
    std::unordered_map<std::uint32_t, std::uint32_t> cidToGlyph_;
};

// The SID of the glyph name that StandardEncoding gives a code, or 0 when the
// code has none.
std::uint32_t cffStandardEncodingSid(std::uint32_t code);

}  // namespace detail
}  // namespace pdf
