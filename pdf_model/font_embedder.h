#pragma once
// TrueType and OpenType font programs that the system measures with and embeds as
// composite fonts with two-byte codes, and the non-embedded Unicode font over a
// standard font.

#include <array>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include "pdf_model/simple_font.h"
#include "pdf_objects/bytes.h"
#include "pdf_objects/objects.h"

namespace pdf {

class CosDocument;

// Registers a new object in the update being written and returns its reference
// (CosIncrementalUpdater::addObject, or a document builder's equivalent).
using PdfAddObject = std::function<CosReference(const CosObject&)>;

namespace detail {
// The chosen cmap subtable (format 4 or 12), reading the program's bytes in place.
class EmbeddedCmap {
public:
    struct Group {
        std::uint32_t startCode;
        std::uint32_t endCode;
        std::uint32_t startGlyph;
    };

    std::int64_t format = 0;
    ByteView data;  // the whole program; owned by the font
    std::vector<std::uint16_t> endCodes;
    std::vector<std::uint16_t> startCodes;
    std::vector<std::int16_t> deltas;
    std::vector<std::uint16_t> rangeOffsets;
    std::size_t rangeOffsetPosition = 0;
    std::vector<Group> groups;

    // The glyph id of a code point, 0 when unmapped.
    std::uint16_t gidFor(char32_t codePoint) const;
};
}  // namespace detail

class PdfEmbeddedFont final : public PdfTextFont {
public:
    // Parses an sfnt program (TrueType, or OpenType with CFF outlines). An
    // unsupported or incomplete program throws std::invalid_argument with a message
    // that names the fault; a read past the end of a table throws CosRangeException.
    static PdfEmbeddedFont parse(Bytes program, std::string resourceName);
    // The program that a Type0 font dictionary embeds (/FontFile2, else /FontFile3
    // of its descendant's descriptor), or none on any failure. An embedded program
    // may lack a cmap (hasCmap false): it then maps no character by itself.
    static std::optional<PdfEmbeddedFont> fromFontDict(CosDocument& document, const CosDictionary& fontDictionary,
                                                       std::string resourceName);

    std::string resourceName() const override { return resourceName_; }
    std::int64_t ascent() const override { return ascent_; }
    // Sum of the glyph advances of the text's code points, times size / 1000;
    // unmapped characters count with glyph 0.
    double measure(std::u16string_view text, double size) const override;

    std::uint16_t glyphForRune(char32_t codePoint) const { return cmap_.gidFor(codePoint); }
    bool hasCmap() const { return cmap_.format != 0; }
    // Advance in thousandths; glyphs past the metric count take the last advance.
    std::int64_t advanceForGlyph(std::int64_t glyph) const;
    // The glyph ids of the text as four lower-case hex digits each, for a Tj
    // operand; records which glyph shows which character.
    std::string encodeHex(std::u16string_view text);
    // Records a glyph that shaped text was written with and the text of its
    // cluster (empty for the glyphs of a cluster after its first): that text is
    // what the font's ToUnicode map gives for it. An empty text never replaces a
    // recorded one; a weak text (a glyph of a cluster whose text is given whole
    // in the content) only stands until the glyph is recorded otherwise. The
    // first text a glyph is recorded with stays: a later, different one is
    // shown with the glyph (see shapedText).
    void recordShaped(std::uint16_t glyph, std::u16string text, bool weak = false);
    // The text the ToUnicode map gives a shaped glyph; empty when none.
    std::u16string_view shapedText(std::uint16_t glyph) const {
        const auto found = shaped_.find(glyph);
        return found == shaped_.end() ? std::u16string_view() : std::u16string_view(found->second);
    }
    void resetUsage() {
        usage_.clear();
        shaped_.clear();
        weakShaped_.clear();
    }
    // What buildResource embeds in place of the whole program.
    struct Embedding {
        // The program cut down to the glyphs written, glyph ids kept; its font
        // names take a subset tag ("ABCDEF+") made from the glyphs written.
        std::shared_ptr<const Bytes> subset;
    };
    // Adds the font file, descriptor, CIDFont, ToUnicode stream and the Type0
    // font dictionary through add and returns { resourceName: reference to the
    // Type0 font }. Write all text first: only the glyphs used so far get widths
    // and text. With `fontFile`, the font file already added for this program,
    // the program is neither compressed nor added again.
    CosDictionary buildResource(const PdfAddObject& add, std::optional<CosReference> fontFile = std::nullopt,
                                const Embedding& embedding = {}) const;
    // The glyphs recorded since the last reset, glyph 0 among them when it was.
    std::vector<std::uint16_t> usedGlyphs() const;

    const std::string& postScriptName() const { return postScriptName_; }
    const Bytes& program() const { return *program_; }
    std::int64_t unitsPerEm() const { return unitsPerEm_; }
    std::int64_t metricCount() const { return static_cast<std::int64_t>(advances_.size()); }
    bool isCff() const { return cff_; }
    const std::array<std::int64_t, 4>& boundingBox() const { return bbox_; }
    std::int64_t italicAngle() const { return italicAngle_; }
    std::int64_t descent() const { return descent_; }
    std::int64_t capHeight() const { return capHeight_; }
    std::int64_t stemWidth() const { return stemV_; }
    std::int64_t flags() const { return flags_; }
    std::int64_t cmapFormat() const { return cmap_.format; }
    // Glyph id to the character last written with it, since the last reset.
    const std::map<std::uint16_t, char32_t>& usage() const { return usage_; }
    // Glyph id to the text recorded for it from shaped text, since the last reset.
    const std::map<std::uint16_t, std::u16string>& shapedTexts() const { return shaped_; }

private:
    PdfEmbeddedFont() = default;
    static PdfEmbeddedFont parseProgram(Bytes program, std::string resourceName, bool requireCmap);

    std::string resourceName_;
    std::string postScriptName_ = "EmbeddedFont";
    std::shared_ptr<const Bytes> program_;
    std::int64_t unitsPerEm_ = 1000;
    std::vector<std::uint16_t> advances_;
    detail::EmbeddedCmap cmap_;
    bool cff_ = false;
    std::array<std::int64_t, 4> bbox_{};
    std::int64_t italicAngle_ = 0;
    std::int64_t ascent_ = 0;
    std::int64_t descent_ = 0;
    std::int64_t capHeight_ = 0;
    std::int64_t stemV_ = 80;
    std::int64_t flags_ = 32;
    std::map<std::uint16_t, char32_t> usage_;
    // Glyphs of shaped text and their clusters' text; they take precedence.
    std::map<std::uint16_t, std::u16string> shaped_;
    std::set<std::uint16_t> weakShaped_;
};

// The six capital letters that tag a subset of a font: the same glyphs of the
// same font always give the same tag.
std::string pdfSubsetTag(std::string_view postScriptName, const std::vector<std::uint16_t>& glyphs);

// A composite font without a program over a standard font, whose two-byte codes
// are the Unicode code points themselves. Characters above U+FFFF do not fit a
// two-byte code: they are written, measured and mapped as U+FFFD.
class PdfUnicodeFont final : public PdfTextFont {
public:
    explicit PdfUnicodeFont(PdfStandardFont base) : base_(base) {}

    std::string resourceName() const override { return "F1"; }
    std::int64_t ascent() const override { return base_.ascent(); }
    double measure(std::u16string_view text, double size) const override;
    // Each character as four lower-case hex digits; records its width.
    std::string encodeHex(std::u16string_view text);
    // Adds the descriptor, CIDFont and ToUnicode stream through add and returns
    // { "F1": Type0 font dictionary }.
    CosDictionary buildResource(const PdfAddObject& add) const;

    PdfStandardFont base() const { return base_; }
    // Code point to width, in the order first written.
    const std::vector<std::pair<char32_t, std::int64_t>>& widthRecord() const { return widths_; }

private:
    std::int64_t widthOf(char32_t codePoint) const;

    PdfStandardFont base_;
    std::vector<std::pair<char32_t, std::int64_t>> widths_;
    std::unordered_map<char32_t, std::size_t> widthIndex_;
};

// One face of a TrueType or OpenType collection ("ttcf") as a font program of its
// own (its tables copied after a table directory of its own); none when the bytes
// are not a collection, the index is out of range or a table lies outside them.
std::optional<Bytes> sfntFaceOfCollection(ByteView collection, int index);

// The code points of UTF-16 text: a high surrogate followed by a low one forms one
// code point; any other unit, an unpaired surrogate included, stands for itself.
std::u32string codePointsOf(std::u16string_view text);

}  // namespace pdf
