#pragma once
// Embedded font programs made smaller for the optimiser's font pass: an sfnt
// container (TrueType outlines, or OpenType with a CFF table) or a bare CFF
// program, cut down to the glyphs that a document shows.
//
// Glyph ids never change: a glyph that is not kept becomes empty, so content and
// CIDToGIDMap streams stay valid without being rewritten. Refusals are
// CosFormatException with a fixed message; a read past the end of damaged data is
// CosRangeException. Either way the caller keeps the old program.

#include <array>
#include <cstdint>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "pdf_editing/optimizer/compressor_font_cff.h"
#include "pdf_objects/bytes.h"

namespace pdf {
namespace detail {

// An sfnt program as a list of tables that can be replaced and written again.
class Sfnt {
public:
    // Reads the table directory; each table is copied.
    explicit Sfnt(ByteView bytes);

    bool has(const std::string& tag) const { return find(tag) != nullptr; }
    // The bytes of a table; std::logic_error when absent (check has() first).
    const Bytes& table(const std::string& tag) const;
    // Replaces a table, or adds it at the end of the directory order.
    void setTable(const std::string& tag, Bytes bytes);
    const std::vector<std::pair<std::string, Bytes>>& tables() const { return tables_; }

    // New glyf and loca keeping the glyphs asked for, glyph 0 and the components
    // of kept composite glyphs, and ending after the last kept glyph (in short
    // offsets when they can hold it); none when that does not make glyf shorter.
    // Otherwise the tables are replaced, trimmed (trimForEmbedding) and written.
    std::optional<Bytes> subsetTrueType(const PdfGlyphSet& glyphs);

    // Shrinks what a PDF consumer of an embedded program never reads once only the
    // kept glyphs (kept[g] for glyph g; kept.size() is the new number of glyphs,
    // which maxp takes) can be shown: tables outside the set that
    // renderers use are dropped, the cmap maps only to kept glyphs, metrics of
    // other glyphs become zero, glyph names go (post format 3) and the name table
    // keeps its identifying records (ids 0 to 6). A table that does not read
    // cleanly is left as it is.
    void trimForEmbedding(const std::vector<bool>& kept);

    // The program from the current tables: no DSIG, tags in ascending order, each
    // table 4-byte aligned, checksums and head.checkSumAdjustment recomputed.
    Bytes build();

    // Sum of the bytes read as big-endian 32-bit words (the last one zero-padded).
    static std::uint32_t _checksum(ByteView bytes);

private:
    const Bytes* find(const std::string& tag) const;
    Bytes* find(const std::string& tag);

    std::array<std::uint8_t, 4> version_{};
    std::vector<std::pair<std::string, Bytes>> tables_;
};

}  // namespace detail

class PdfSubsetFontProgram {
public:
    // Reads the decoded data of a /FontFile2 or /FontFile3 stream. Refuses (with a
    // format error) what it will not subset: other formats, programs whose
    // embedding rights forbid subsetting, colour and variable fonts.
    static PdfSubsetFontProgram parse(ByteView bytes);

    // The program keeping the given glyphs, or none when that gains nothing. It
    // rebuilds the program's tables in place: call it once.
    std::optional<Bytes> subset(const PdfGlyphSet& glyphs);

    // True when every glyph asked for that the whole program draws (as FreeType
    // loads it) draws from the cut program alike. A cut that drops what a glyph is built from (a subroutine, its
    // Font DICT) parses and reports no error; only drawing the glyph shows it.
    static bool drawsAsWhole(const Bytes& whole, const Bytes& cut, const PdfGlyphSet& glyphs);

    bool hasCffOutlines() const { return cff_.has_value(); }
    bool isSfnt() const { return sfnt_.has_value(); }
    // The glyph a CID names in the CFF outlines (see detail::Cff::glyphForCid);
    // std::logic_error without CFF outlines.
    std::uint32_t cffGlyphForCid(std::uint32_t cid) const;

private:
    PdfSubsetFontProgram() = default;

    std::optional<detail::Sfnt> sfnt_;
    std::optional<detail::Cff> cff_;
};

}  // namespace pdf
