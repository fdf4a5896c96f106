#pragma once
// The run codecs: how the glyph codes of a font read as text, how wide they are,
// and how a replacement text becomes glyphs or operations.
//   SimpleRunCodec   single-byte fonts, the replacement in the same font;
//   StyledRunCodec   single-byte fonts with another size, family or weight asked
//                    for; the replacement may be drawn in a standard font added to
//                    the page's resources;
//   Type0RunCodec    Identity-H composite fonts with an embedded TrueType program,
//                    through Type0RunEditor, which records the glyphs it writes.

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "pdf_editing/text/run_rewriter.h"
#include "pdf_model/font_embedder.h"
#include "pdf_model/fonts/font_program_glyphs.h"
#include "pdf_model/text_layout.h"
#include "pdf_model/simple_font.h"
#include "pdf_model/type0_font.h"
#include "pdf_objects/bytes.h"
#include "pdf_objects/objects.h"

namespace pdf {

class PdfEditor;
class PdfPage;

namespace detail {

class SimpleRunCodec : public RunCodec {
public:
    explicit SimpleRunCodec(const SimpleFont& font) : font_(font) {}

    std::u16string textFor(std::int64_t code) const override { return font_.textFor(code); }
    double widthOf(std::int64_t code) const override { return font_.widthOf(code); }
    bool twoByteCodes() const override { return false; }
    bool canShow(std::u16string_view text) const override { return cellsFor(text).has_value(); }
    bool spacesAreGaps() const override { return !font_.encode(u" "); }
    double emitReplacement(std::vector<Emit>& emits, std::u16string_view replacement, double oldWidth) override;
    ContentRun assemble(const ContentRun& run, const std::vector<Emit>& emits) const override;

    // The cells that write the text in the font: its codes, and for each space
    // that the font has no glyph for (Computer Modern subsets have none), a gap of
    // the run's word width. None when some other character has no code.
    std::optional<std::vector<Cell>> cellsFor(std::u16string_view text) const;

protected:
    const SimpleFont& font_;
};

// The face a styled replacement is drawn with.
struct StyledFace {
    // Absent when the run had no font name and no other face was chosen.
    std::optional<std::string> name;
    // The replacement shown in that face: a Tj, or a TJ when typed spaces became gaps.
    ContentOperation show{"Tj", {}};
    // Thousandths of a text space unit.
    double width = 0;
};

class StyledRunCodec : public SimpleRunCodec {
public:
    struct Setup {
        PdfEditor& editor;
        PdfPage& page;
        std::optional<CosDictionary> fontDictionary;
        // The standard font to draw the replacement in; none keeps the run's font.
        std::optional<PdfStandardFont> variant;
        double newSize = 0;
        double oldSize = 0;
        std::optional<std::string> oldName;
    };
    StyledRunCodec(const SimpleFont& font, Setup setup) : SimpleRunCodec(font), setup_(std::move(setup)) {}

    // In a standard font: WinAnsiEncoding; else as the run's own font writes it.
    bool canShow(std::u16string_view text) const override;
    // The whole match is drawn in the face, so nothing of it is kept, and the
    // spacing after it keeps what follows in place.
    bool keepsUnchangedGlyphs() const override { return false; }
    bool spacesAreGaps() const override { return false; }
    double emitReplacement(std::vector<Emit>& emits, std::u16string_view replacement, double oldWidth) override;

private:
    // Chosen at the first match of the run and kept for the others.
    const StyledFace& face(std::u16string_view replacement);

    Setup setup_;
    std::optional<StyledFace> face_;
};

class Type0RunCodec : public RunCodec {
public:
    // glyphs: the font's program as FreeType reads it, to tell the glyphs a subset
    // emptied; none takes every mapped glyph as drawn.
    explicit Type0RunCodec(Type0Font& font, const PdfFontProgramGlyphs* glyphs = nullptr)
        : font_(font), glyphs_(glyphs) {}

    // The ToUnicode text, U+FFFF for a code without one.
    std::u16string textFor(std::int64_t code) const override;
    double widthOf(std::int64_t code) const override { return font_.widthOf(code); }
    bool twoByteCodes() const override { return true; }
    // Every character has a glyph with an outline in the font (a blank needs
    // none), or is a space that becomes a gap.
    bool canShow(std::u16string_view text) const override;
    bool spacesAreGaps() const override { return font_.glyphForRune(U' ') == 0; }
    double emitReplacement(std::vector<Emit>& emits, std::u16string_view replacement, double oldWidth) override;
    ContentRun assemble(const ContentRun& run, const std::vector<Emit>& emits) const override;

private:
    Type0Font& font_;
    const PdfFontProgramGlyphs* glyphs_;
};

// Draws a replacement that the run's own font cannot write alone: laid out by
// the text layout (bidirectional order, shaping, a face per run), each word the
// run's own font draws as it stands written in that font through the codec that
// reads the run, every other run in an embedded Unicode font between a Tf to that
// font and a Tf back to the run's, so that the rest of the run is drawn as before.
class LayoutRunCodec : public RunCodec {
public:
    struct Setup {
        RunCodec& reader;
        // Whether the run's own font may draw words of the replacement (not when a
        // style asks for another face).
        bool ownFace = true;
        // The Unicode fonts to try after it, in order; their resource names are
        // the ones the page gets.
        std::vector<PdfEmbeddedFont*> fonts;
        std::string language;
        double newSize = 0;
        double oldSize = 0;
        std::optional<std::string> oldName;
        // The text rise in force where the run is drawn.
        double oldRise = 0;
        // Redraw the whole match: a style asks for it, and text whose order the
        // bidirectional algorithm changes cannot keep glyphs in place around it.
        bool wholeMatch = false;
        // The direction of the new line's paragraph.
        bool rightToLeft = false;
    };
    explicit LayoutRunCodec(Setup setup);

    std::u16string textFor(std::int64_t code) const override { return setup_.reader.textFor(code); }
    double widthOf(std::int64_t code) const override { return setup_.reader.widthOf(code); }
    bool twoByteCodes() const override { return setup_.reader.twoByteCodes(); }
    // Some face draws every character, and the run's font can be taken up again
    // after a Unicode font.
    bool canShow(std::u16string_view text) const override;
    bool spacesAreGaps() const override { return setup_.ownFace && setup_.reader.spacesAreGaps(); }
    bool keepsUnchangedGlyphs() const override { return !setup_.wholeMatch; }
    // A word is drawn in one face: the rewritten span takes whole words.
    bool widensToWords() const override { return true; }
    double emitReplacement(std::vector<Emit>& emits, std::u16string_view replacement, double oldWidth) override;
    ContentRun assemble(const ContentRun& run, const std::vector<Emit>& emits) const override {
        return setup_.reader.assemble(run, emits);
    }

private:
    Setup setup_;
    std::unique_ptr<PdfTextLayout> layout_;
};

// Edits the runs of one composite font resource during one text replacement.
class Type0RunEditor {
public:
    // None when the font is not editable: not Identity-H over a CIDFontType2 with
    // an identity glyph map, an embedded program and a non-empty ToUnicode map.
    // indirectHolder: the nearest indirect object holding a direct font dictionary.
    static std::unique_ptr<Type0RunEditor> tryCreate(PdfEditor& editor, std::optional<std::string> fontName,
                                                     const CosDictionary& fontDictionary,
                                                     std::optional<CosObject> indirectHolder = std::nullopt);

    // The run unchanged with 0 when the font lacks a glyph of what it would write;
    // no other font stands in.
    RunRewrite rewriteRun(const ContentRun& run, std::u16string_view find, std::u16string_view replacement,
                          double horizontalScale = 1, PdfTextAnchor anchor = PdfTextAnchor::start);

    Type0Font& font() { return font_; }
    const std::optional<std::string>& fontName() const { return fontName_; }
    // The font's program as FreeType reads it; null when it does not read.
    const PdfFontProgramGlyphs* glyphs() const { return glyphs_.get(); }

private:
    Type0RunEditor(std::optional<std::string> fontName, Type0Font font);

    std::optional<std::string> fontName_;
    Type0Font font_;
    std::unique_ptr<PdfFontProgramGlyphs> glyphs_;
};

}  // namespace detail
}  // namespace pdf
