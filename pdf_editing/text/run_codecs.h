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
    // `replacement` is the replacement already encoded in the font.
    SimpleRunCodec(const SimpleFont& font, Bytes replacement) : font_(font), replacement_(std::move(replacement)) {}

    std::u16string textFor(std::int64_t code) const override { return font_.textFor(code); }
    double widthOf(std::int64_t code) const override { return font_.widthOf(code); }
    bool twoByteCodes() const override { return false; }
    void emitReplacement(std::vector<Emit>& emits, std::u16string_view replacement, bool hasFollowing,
                         double oldWidth) override;
    ContentRun assemble(const ContentRun& run, const std::vector<Emit>& emits) const override;

protected:
    const SimpleFont& font_;
    Bytes replacement_;
};

// The face a styled replacement is drawn with.
struct StyledFace {
    // Absent when the run had no font name and no other face was chosen.
    std::optional<std::string> name;
    CosString string{Bytes{}};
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
    StyledRunCodec(const SimpleFont& font, Bytes replacement, Setup setup)
        : SimpleRunCodec(font, std::move(replacement)), setup_(std::move(setup)) {}

    void emitReplacement(std::vector<Emit>& emits, std::u16string_view replacement, bool hasFollowing,
                         double oldWidth) override;

private:
    // Chosen at the first match of the run and kept for the others.
    const StyledFace& face();

    Setup setup_;
    std::optional<StyledFace> face_;
};

class Type0RunCodec : public RunCodec {
public:
    explicit Type0RunCodec(Type0Font& font) : font_(font) {}

    // The ToUnicode text, U+FFFF for a code without one.
    std::u16string textFor(std::int64_t code) const override;
    double widthOf(std::int64_t code) const override { return font_.widthOf(code); }
    bool twoByteCodes() const override { return true; }
    void emitReplacement(std::vector<Emit>& emits, std::u16string_view replacement, bool hasFollowing,
                         double oldWidth) override;
    ContentRun assemble(const ContentRun& run, const std::vector<Emit>& emits) const override;

private:
    Type0Font& font_;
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

    // The run unchanged with 0 when the embedded program lacks a glyph of the
    // replacement; no other font stands in.
    RunRewrite rewriteRun(const ContentRun& run, std::u16string_view find, std::u16string_view replacement);

    Type0Font& font() { return font_; }
    const std::optional<std::string>& fontName() const { return fontName_; }

private:
    Type0RunEditor(std::optional<std::string> fontName, Type0Font font)
        : fontName_(std::move(fontName)), font_(std::move(font)) {}

    std::optional<std::string> fontName_;
    Type0Font font_;
};

}  // namespace detail
}  // namespace pdf
