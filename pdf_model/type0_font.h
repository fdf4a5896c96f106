#pragma once
// Composite (Type0) fonts and the ToUnicode character maps that give their text.

#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "pdf_model/font_embedder.h"
#include "pdf_objects/bytes.h"
#include "pdf_objects/objects.h"

namespace pdf {

class CosDocument;
class CosIncrementalUpdater;

// Character code to the text it shows (UTF-16; a character above U+FFFF is a
// surrogate pair). Codes are plain non-negative integers, not tied to a byte width.
using ToUnicodeMap = std::map<std::int64_t, std::u16string>;

// Reads the bfchar and bfrange sections of a ToUnicode CMap program; everything
// else in it is ignored, and malformed sections give no entries. A code that does
// not fit a signed 64-bit integer throws CosFormatException.
//
// Ranges expand only to codes that two-byte fonts can show (0 to 0xFFFF), and all
// ranges of one map share a budget (ToUnicodeLimits), so a small program cannot
// ask for millions of entries.
struct ToUnicodeLimits {
    // The highest code a range may assign.
    std::int64_t maxRangeCode = 0xFFFF;
    // UTF-16 units (at least one per code) that the ranges of one map may assign:
    // room for every two-byte code with a few units of text each.
    std::size_t rangeBudgetUnits = std::size_t{1} << 21;
};
ToUnicodeMap parseToUnicodeCmap(ByteView bytes, const ToUnicodeLimits& limits = {});

// The CMap program text that this system writes for its composite fonts: entries
// in ascending code order in bfchar blocks of at most 100; codes as lower-case hex
// of at least four digits, text as four hex digits per UTF-16 unit. Entries with
// an empty text are left out (a code without an entry shows no text either). A
// negative code is a caller error (std::invalid_argument).
Bytes writeToUnicodeCmap(const ToUnicodeMap& entries);
// The same program as an uncompressed stream whose dictionary holds only /Length.
CosStream toUnicodeCmapStream(const ToUnicodeMap& entries);

// What a font commit records in the incremental update: new objects
// (CosIncrementalUpdater::addObject) and changed ones (markChanged, given an object
// that the document knows by reference).
struct PdfFontUpdate {
    PdfAddObject addObject;
    std::function<void(const CosObject&)> markChanged;

    // Records through a document's incremental update. The updater must outlive
    // the result.
    static PdfFontUpdate through(CosIncrementalUpdater& updater);
};

struct CidWidthLimits {
    // The highest CID that two-byte codes can show.
    std::int64_t maxCid = 0xFFFF;
    // Widths that the ranges of one /W array may assign in all.
    std::size_t rangeBudget = std::size_t{1} << 20;
};

// The descendant's /W as CID to width. Ranges clip to the CIDs that can occur and
// share a budget, so a short array cannot ask for billions of entries.
std::map<std::int64_t, double> parseCidWidths(CosDocument& document, const CosDictionary& cidFont,
                                              const CidWidthLimits& limits = {});
// The descendant's /DW, 1000 when absent.
double cidDefaultWidth(CosDocument& document, const CosDictionary& cidFont);

// A composite font: two-byte codes that are CIDs, with text from /ToUnicode and
// widths from /W and /DW. An editable font (forEditing) also carries its embedded
// program and records the glyphs written with it, so that commitFontDict can bring
// /W and /ToUnicode up to date in the incremental update. The font reads through
// the document it came from, which must outlive it.
class Type0Font {
public:
    // Any composite font. Passes on every failure (a malformed ToUnicode code, a
    // stream that does not decode, a reference cycle).
    static Type0Font decode(CosDocument& document, const CosDictionary& fontDictionary);
    // A font whose codes, CIDs and glyph ids coincide (Identity-H over a TrueType
    // CIDFont with an identity glyph map, an embedded program and a ToUnicode map),
    // or none. indirectHolder is the nearest indirect object that holds the font
    // dictionary (its /Font dictionary, /Resources or page) when the font dictionary
    // is a direct object: a commit records the change through it.
    static std::optional<Type0Font> forEditing(CosDocument& document, const CosDictionary& fontDictionary,
                                               std::optional<CosObject> indirectHolder = std::nullopt);

    double widthOf(std::int64_t cid) const;
    // These need the embedded program (std::logic_error without one). A program
    // without a cmap maps a character through the font's ToUnicode map.
    std::uint16_t glyphForRune(char32_t codePoint) const;
    double advanceForGlyph(std::int64_t glyph) const;
    // Notes that the glyph now shows the character and returns the width to lay it
    // out with.
    double recordGlyph(std::uint16_t glyph, char32_t codePoint);
    bool isDirty() const { return !recorded_.empty(); }
    // Writes the recorded glyphs' widths into the descendant's /W, adds a new
    // ToUnicode stream and records the changed dictionaries. Recorded glyphs stay
    // recorded: a second commit writes the font again.
    void commitFontDict(const PdfFontUpdate& update);
    // The same, recorded in the document's incremental update.
    void commitFontDict(CosIncrementalUpdater& updater);
    // The system keeps no fallback font programs.
    static std::optional<PdfEmbeddedFont> pickFallback(const std::u32string& codePoints);

    const CosDictionary& fontDictionary() const { return font_; }
    const CosDictionary& descendant() const { return descendant_; }
    const ToUnicodeMap& toUnicode() const { return toUnicode_; }
    const std::map<std::int64_t, double>& widths() const { return widths_; }
    double defaultWidth() const { return defaultWidth_; }
    const std::optional<PdfEmbeddedFont>& program() const { return program_; }
    const std::map<std::uint16_t, char32_t>& recordedGlyphs() const { return recorded_; }

private:
    Type0Font(CosDocument& document, CosDictionary font) : document_(&document), font_(std::move(font)) {}
    const PdfEmbeddedFont& requireProgram() const;

    CosDocument* document_;
    CosDictionary font_;
    CosDictionary descendant_;
    ToUnicodeMap toUnicode_;
    std::map<std::int64_t, double> widths_;
    double defaultWidth_ = 1000;
    std::optional<PdfEmbeddedFont> program_;
    std::map<std::uint16_t, char32_t> recorded_;
    // For a program without a cmap: the glyph of each character its ToUnicode names.
    std::map<char32_t, std::uint16_t> glyphByRune_;
    std::optional<CosObject> holder_;
};

}  // namespace pdf
