#pragma once
// Rewriting one run of text-showing operations (consecutive Tj and TJ drawn in
// one font and size): every occurrence of a text among the glyphs the run shows
// is replaced by the glyphs of a replacement, and the spacing right after each
// replacement is adjusted so that the glyphs that follow stay where they were.
//
// How codes read as text, how wide they are and how a replacement becomes glyphs
// or whole operations is the business of a RunCodec (run_codecs.h).

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "pdf_model/simple_font.h"
#include "pdf_objects/bytes.h"
#include "pdf_objects/content_parser.h"
#include "pdf_objects/objects.h"

namespace pdf {

using ContentRun = std::vector<ContentOperation>;

// One step of a run: a glyph code as stored in the string (one byte, or two bytes
// high byte first), or a TJ number in thousandths of a text space unit (positive
// moves the next glyph to the left).
struct Cell {
    bool isGlyph = true;
    std::int64_t glyph = 0;
    double kern = 0;

    static Cell ofGlyph(std::int64_t code) { return Cell{true, code, 0}; }
    static Cell ofKern(double number) { return Cell{false, 0, number}; }
};

// What a rewritten run is built from: cells, and whole operations that a codec
// made (a Tf or a Tj in another face).
struct CellEmit {
    Cell cell;
};
struct OpEmit {
    ContentOperation operation;
};
using Emit = std::variant<CellEmit, OpEmit>;

struct RunRewrite {
    ContentRun operations;
    std::int64_t count = 0;
};

class RunCodec {
public:
    virtual ~RunCodec() = default;

    // The text a glyph code stands for (may be empty).
    virtual std::u16string textFor(std::int64_t code) const = 0;
    // Thousandths of a text space unit.
    virtual double widthOf(std::int64_t code) const = 0;
    virtual bool twoByteCodes() const = 0;
    // Whether the codec can write the text (checked for every piece it is given
    // before anything is emitted).
    virtual bool canShow(std::u16string_view) const { return true; }
    // Whether the codec writes a space as a TJ gap (its font has no space glyph).
    virtual bool spacesAreGaps() const { return false; }
    // Whether the glyphs that a replacement shares with the text it replaces, at
    // either end, are kept as they stand (with their kerning) and only the span
    // between them is rewritten. A codec that draws the whole match in another
    // face rewrites it all.
    virtual bool keepsUnchangedGlyphs() const { return true; }
    // Whether the rewritten span starts where a word does, as it always ends where
    // one does: a codec that may draw it in another face keeps a word in one face.
    virtual bool widensToWords() const { return false; }
    // Appends the emits for one replacement and returns the TJ number that puts
    // what follows it back where it was (new width less oldWidth, the width of the
    // replaced cells, in the run's units). The rewriter places that number.
    virtual double emitReplacement(std::vector<Emit>& emits, std::u16string_view replacement, double oldWidth) = 0;
    // The final operations of the run.
    virtual ContentRun assemble(const ContentRun& run, const std::vector<Emit>& emits) const = 0;

    using MakeString = std::function<CosString(const Bytes&)>;
    using PutGlyph = std::function<void(std::int64_t code, Bytes& bytes)>;
    // Builds show operations from emits: glyphs gather into strings, kerns between
    // them into TJ numbers, and an OpEmit ends the show operation before it. A run
    // that was one Tj and stays one Tj keeps its operation and string form.
    static ContentRun coalesce(const ContentRun& run, const std::vector<Emit>& emits, const MakeString& makeString,
                               const PutGlyph& putGlyph);

    // The TJ number that a typed space becomes in a font without a space glyph:
    // the run's own word gap when it has one (set by the rewriter before any
    // replacement is emitted), else a third of the size, TeX's word space.
    void setWordGapKern(double thousandths) { wordGapKern_ = thousandths; }
    double wordGapKern() const { return wordGapKern_; }

protected:
    double wordGapKern_ = -333;
};

class TextRunRewriter {
public:
    // horizontalScale: the text state's (1 for 100 %), which decides whether a TJ
    // gap reads as a word space (word_gaps.h).
    // anchor end: the run ends where it did (a line aligned at its end): a
    // replacement at the end of the run that is wider or narrower moves the run's
    // start instead; centre: the start moves by half of that, so that the run's
    // middle stays.
    explicit TextRunRewriter(RunCodec& codec, double horizontalScale = 1, PdfTextAnchor anchor = PdfTextAnchor::start)
        : codec_(codec), horizontalScale_(horizontalScale), anchor_(anchor) {}

    // `find` must not be empty; it is sought in the run's text as the content
    // elements read it, word spaces from TJ gaps included. The run itself and 0
    // when nothing was replaced or the codec cannot show what it would write.
    RunRewrite rewrite(const ContentRun& run, std::u16string_view find, std::u16string_view replacement);

    // What the run's glyphs read as in place of their own text (ActualText), one
    // entry per glyph in order, none where a glyph reads as itself. A run read so
    // is rewritten whole wherever `find` occurs in it: its glyphs kept around a
    // change would read as their own text again.
    void readGlyphsAs(std::vector<std::optional<std::u16string>> texts) { glyphTexts_ = std::move(texts); }

private:
    RunCodec& codec_;
    std::vector<std::optional<std::u16string>> glyphTexts_;
    double horizontalScale_;
    PdfTextAnchor anchor_;
};

// The cells of a run in one-byte codes: strings give a cell per byte, TJ numbers
// give kern cells.
std::vector<Cell> simpleRunCells(const ContentRun& run);
// The same in two-byte codes; a trailing single byte gives nothing.
std::vector<Cell> type0RunCells(const ContentRun& run);
// True when some string the run shows has an odd number of bytes.
bool type0RunHasOddString(const ContentRun& run);

// A string written in hex form.
CosString _hexShowString(const Bytes& bytes);
// Appends a two-byte code, high byte first.
void _putType0Glyph(std::int64_t code, Bytes& bytes);

}  // namespace pdf
