/*
 * Replaces text inside a run of PDF show operations, with a codec for each way a font can take the
 * new text: one-byte codes, a restyled face, two-byte glyphs of a Type0 font, or a line laid out
 * over several fonts. A rewrite builds a codec and hands it to TextRunRewriter. canShow says
 * whether the text can be written, and emitReplacement then appends cells or finished operations
 * and returns how much wider the text became. Widths and kerns are in thousandths of the font
 * size. The PdfEditor methods choose the face and give the page font resources of its own before a
 * name is added to them.
 */
#include "pdf_editing/text/run_codecs.h"

#include <cmath>
#include <functional>

#include "pdf_editing/editor.h"
#include "pdf_model/content_writer.h"
#include "pdf_model/document.h"
#include "pdf_model/font_embedder.h"
#include "pdf_model/fonts/encodings.h"
#include "pdf_model/page.h"
#include "pdf_objects/document.h"

namespace pdf {

namespace detail {

namespace {

CosString literalString(const Bytes& bytes) {
    return CosString(bytes, false);
}

// One byte per code: the mask keeps the low eight bits, so 0x141 would be written as 0x41.
void putByte(std::int64_t code, Bytes& bytes) {
    bytes.push_back(static_cast<std::uint8_t>(code & 0xFF));
}

}  // namespace

// Tries the whole text first and falls back to word-by-word encoding only when the space is what
// the font lacks; a gap is then a kern instead of a glyph. Gives nullopt when some other character
// has no code.
std::optional<std::vector<Cell>> SimpleRunCodec::cellsFor(std::u16string_view text) const {
    std::vector<Cell> cells;
    const auto append = [&cells](const Bytes& bytes) {
        for (std::uint8_t code : bytes) cells.push_back(Cell::ofGlyph(code));
    };
    if (std::optional<Bytes> bytes = font_.encode(text)) {
        append(*bytes);
        return cells;
    }
    // The font does encode a space, so another character made the whole text fail and splitting at
    // spaces would not help.
    if (font_.encode(u" ")) return std::nullopt;
    // "ab  c" gives a, b, kern, kern, c: an empty word between spaces adds no glyphs, but its
    // space still adds a kern. After a trailing space, from equals the text's length, which substr
    // accepts, and the loop ends on an empty word.
    for (std::size_t from = 0;;) {
        const std::size_t space = text.find(u' ', from);
        const std::u16string_view word =
            text.substr(from, space == std::u16string_view::npos ? std::u16string_view::npos : space - from);
        if (!word.empty()) {
            std::optional<Bytes> bytes = font_.encode(word);
            if (!bytes) return std::nullopt;
            append(*bytes);
        }
        if (space == std::u16string_view::npos) break;
        cells.push_back(Cell::ofKern(wordGapKern_));
        from = space + 1;
    }
    return cells;
}

// A kern counts negatively because a positive number in a TJ array moves the next glyph back: a
// kern of -250 widens the text by 250. Text that cellsFor rejects emits nothing and returns
// -oldWidth, so canShow has to be asked beforehand.
double SimpleRunCodec::emitReplacement(std::vector<Emit>& emits, std::u16string_view replacement, double oldWidth) {
    double newWidth = 0;
    for (const Cell& cell : cellsFor(replacement).value_or(std::vector<Cell>{})) {
        emits.push_back(CellEmit{cell});
        newWidth += cell.isGlyph ? font_.widthOf(cell.glyph) : -cell.kern;
    }
    return newWidth - oldWidth;
}

ContentRun SimpleRunCodec::assemble(const ContentRun& run, const std::vector<Emit>& emits) const {
    return coalesce(run, emits, literalString, putByte);
}

// With a variant the text is written in a standard face as WinAnsi codes, so what the run's
// present font can encode does not matter.
bool StyledRunCodec::canShow(std::u16string_view text) const {
    return setup_.variant ? PdfEditor::_tryWinAnsi(text).has_value() : SimpleRunCodec::canShow(text);
}

// Works out the font name, width and show operation on the first call and keeps them. Later calls
// return that result whatever text they pass, so a codec serves one replacement text. The first
// call may also add a font to the page.
const StyledFace& StyledRunCodec::face(std::u16string_view replacement) {
    if (face_) return *face_;
    StyledFace face;
    std::function<double(std::uint8_t)> width;
    std::vector<Cell> cells;
    if (!setup_.variant) {
        face.name = setup_.oldName;
        width = [this](std::uint8_t code) { return font_.widthOf(code); };
        cells = cellsFor(replacement).value_or(std::vector<Cell>{});
    } else {
        const PdfStandardFont variant = *setup_.variant;
        // When the run is already set in the wanted face, its resource name is reused and the
        // page's fonts stay untouched.
        const std::optional<PdfStandardFont> current = setup_.editor._fontStandard(setup_.fontDictionary);
        if (current && *current == variant && setup_.oldName) {
            face.name = setup_.oldName;
        } else {
            face.name = setup_.editor._standardFontResource(setup_.page, variant);
        }
        width = [variant](std::uint8_t code) { return static_cast<double>(variant.widthOfUnit(code)); };
        for (std::uint8_t code : PdfEditor::_tryWinAnsi(replacement).value_or(Bytes{}))
            cells.push_back(Cell::ofGlyph(code));
    }
    std::vector<Emit> emits;
    for (const Cell& cell : cells) {
        face.width += cell.isGlyph ? width(static_cast<std::uint8_t>(cell.glyph)) : -cell.kern;
        emits.push_back(CellEmit{cell});
    }
    ContentRun shows = coalesce({}, emits, literalString, putByte);
    // An empty replacement has no cells and so may yield no operation; an empty Tj stands in,
    // because emitReplacement puts out face.show unconditionally.
    face.show = shows.empty() ? ContentOperation("Tj", {literalString(Bytes{})}) : std::move(shows.front());
    face_ = std::move(face);
    return *face_;
}

// The show operation sits between a Tf for the new face and size and a Tf back to the old ones;
// both are left out when neither name nor size changes.
double StyledRunCodec::emitReplacement(std::vector<Emit>& emits, std::u16string_view replacement, double oldWidth) {
    const StyledFace& f = face(replacement);
    const bool changed = f.name != setup_.oldName || setup_.newSize != setup_.oldSize;
    if (changed && f.name) emits.push_back(OpEmit{PdfEditor::_tfOp(*f.name, setup_.newSize)});
    emits.push_back(OpEmit{f.show});
    // The rest of the run is drawn as before.
    if (changed && setup_.oldName) emits.push_back(OpEmit{PdfEditor::_tfOp(*setup_.oldName, setup_.oldSize)});
    // f.width is relative to the new size and oldWidth to the old one, so the new width is
    // converted first: 600 at size 12 in a run of size 10 counts as 720, and against an old width
    // of 500 the result is 220. An old size of 0 would divide by zero and gives 0.
    return setup_.oldSize != 0 ? f.width * setup_.newSize / setup_.oldSize - oldWidth : 0;
}

// A code without a ToUnicode entry reads as U+FFFF, a noncharacter, so it keeps a place in the
// run's text without matching ordinary search text.
std::u16string Type0RunCodec::textFor(std::int64_t code) const {
    const ToUnicodeMap& map = font_.toUnicode();
    if (auto it = map.find(code); it != map.end()) return it->second;
    return std::u16string(1, u'\uFFFF');
}

bool Type0RunCodec::canShow(std::u16string_view text) const {
    for (char32_t codePoint : codePointsOf(text)) {
        // A space passes even without a glyph, since emitReplacement can write it as a kern.
        if (codePoint == U' ') continue;
        const std::uint16_t glyph = font_.glyphForRune(codePoint);
        if (glyph == 0) return false;
        // A font program may map a character to a glyph that has no outline and would draw
        // nothing. Blank characters are exempt, as they have no outline by nature, and the test is
        // skipped when glyphs_ is null.
        if (glyphs_ && !pdfIsBlankCharacter(codePoint) && !glyphs_->hasOutline(glyph)) return false;
    }
    return true;
}

// Relies on canShow having accepted the text: a code point with glyph 0 is written as a word gap,
// which is right for a space alone. recordGlyph is called for each glyph written and supplies its
// width.
double Type0RunCodec::emitReplacement(std::vector<Emit>& emits, std::u16string_view replacement, double oldWidth) {
    double newWidth = 0;
    for (char32_t codePoint : codePointsOf(replacement)) {
        const std::uint16_t glyph = font_.glyphForRune(codePoint);
        if (glyph == 0) {
            // A space the font has no glyph for.
            emits.push_back(CellEmit{Cell::ofKern(wordGapKern_)});
            newWidth -= wordGapKern_;
            continue;
        }
        emits.push_back(CellEmit{Cell::ofGlyph(glyph)});
        newWidth += font_.recordGlyph(glyph, codePoint);
    }
    return newWidth - oldWidth;
}

ContentRun Type0RunCodec::assemble(const ContentRun& run, const std::vector<Emit>& emits) const {
    return coalesce(run, emits, _hexShowString, _putType0Glyph);
}

// The order of faces matters: the run's own font, if used, comes first with a null font pointer
// and is reached through callbacks on the reader, then the embedded fonts follow in setup order.
// emitReplacement turns face numbers back into fonts by that order. The reader must live as long
// as layout_, which keeps the callbacks.
LayoutRunCodec::LayoutRunCodec(Setup setup) : setup_(std::move(setup)) {
    std::vector<PdfLayoutFace> faces;
    if (setup_.ownFace) {
        RunCodec& reader = setup_.reader;
        faces.push_back({nullptr, [&reader](std::u16string_view text) { return reader.canShow(text); },
                         [&reader](std::u16string_view text) {
                             // Measured by writing it where nothing keeps it.
                             std::vector<Emit> scratch;
                             // With an old width of 0 the returned difference is the text's own
                             // width.
                             return reader.emitReplacement(scratch, text, 0);
                         }});
    }
    for (PdfEmbeddedFont* font : setup_.fonts) faces.push_back({font, {}, {}});
    layout_ = std::make_unique<PdfTextLayout>(std::move(faces), setup_.language);
}

// The old font name is required because emitReplacement dereferences it to switch back after a run
// in an embedded font.
bool LayoutRunCodec::canShow(std::u16string_view text) const {
    if (!setup_.oldName || layout_->faces().empty()) return false;
    return !layout_->missingCharacter(text);
}

// Runs in the own face are written by the reader at the old size, so their width is added as it
// is. Runs in an embedded font are drawn at the new size and scaled to the old: 500 at size 12 in
// a run of size 10 adds 600.
double LayoutRunCodec::emitReplacement(std::vector<Emit>& emits, std::u16string_view replacement, double oldWidth) {
    const PdfLaidOutLine line = layout_->layOut(replacement, setup_.rightToLeft);
    const std::size_t firstFont = setup_.ownFace ? 1 : 0;
    const double scale = setup_.oldSize != 0 ? setup_.newSize / setup_.oldSize : 0;
    double width = 0;
    for (const PdfLaidOutRun& run : line.runs) {
        if (run.face < firstFont) {
            width += setup_.reader.emitReplacement(emits, run.visual, 0);
            continue;
        }
        // With an own face in slot 0, face 1 is fonts[0]; without one, face 0 is.
        PdfEmbeddedFont& font = *setup_.fonts[run.face - firstFont];
        pdfRecordShapedRun(run, font);
        emits.push_back(OpEmit{PdfEditor::_tfOp(font.resourceName(), setup_.newSize)});
        std::vector<Emit> shows;
        for (const PdfShowStep& step : pdfShowSteps(run, font)) {
            switch (step.kind) {
                case PdfShowStep::Kind::glyph: shows.push_back(CellEmit{Cell::ofGlyph(step.glyph)}); break;
                case PdfShowStep::Kind::kern: shows.push_back(CellEmit{Cell::ofKern(step.value)}); break;
                // Ts sets an absolute rise, so the run's own rise is added in: an old rise of 2
                // and a step of 100 at size 12 give 3.2, and a step of 0 returns to 2.
                case PdfShowStep::Kind::rise:
                    shows.push_back(OpEmit{ContentOperation(
                        "Ts", {PdfEditor::_numberObject(setup_.oldRise + step.value * setup_.newSize / 1000.0)})});
                    break;
                // Marks the glyphs up to the matching EMC with the text they stand for, which text
                // extraction uses in place of their codes.
                case PdfShowStep::Kind::beginText: {
                    CosDictionary properties;
                    properties.set("ActualText", CosString::fromText(step.text));
                    shows.push_back(OpEmit{ContentOperation("BDC", {CosName("Span"), properties})});
                    break;
                }
                case PdfShowStep::Kind::endText: shows.push_back(OpEmit{ContentOperation("EMC", {})}); break;
            }
        }
        // Joined here with the Type0 writers and passed on as finished operations, so these glyphs
        // are not mixed with codes of the run's own font.
        for (ContentOperation& operation : coalesce({}, shows, _hexShowString, _putType0Glyph))
            emits.push_back(OpEmit{std::move(operation)});
        // Restored after each embedded run, because an own-face run or the remainder of the
        // original run may follow and sets no font itself.
        emits.push_back(OpEmit{PdfEditor::_tfOp(*setup_.oldName, setup_.oldSize)});
        width += run.width * scale;
    }
    return setup_.oldSize != 0 ? width - oldWidth : 0;
}

Type0RunEditor::Type0RunEditor(std::optional<std::string> fontName, Type0Font font)
    : fontName_(std::move(fontName)), font_(std::move(font)) {
    // Without an embedded program glyphs_ stays null, and the codec then judges a character by its
    // glyph number alone.
    if (font_.program()) glyphs_ = PdfFontProgramGlyphs::open(font_.program()->program());
}

// Gives null when the font cannot be opened for editing, so the result must be tested before use.
std::unique_ptr<Type0RunEditor> Type0RunEditor::tryCreate(PdfEditor& editor, std::optional<std::string> fontName,
                                                          const CosDictionary& fontDictionary,
                                                          std::optional<CosObject> indirectHolder) {
    std::optional<Type0Font> font =
        Type0Font::forEditing(editor.document().cosDocument(), fontDictionary, std::move(indirectHolder));
    if (!font) return nullptr;
    return std::unique_ptr<Type0RunEditor>(new Type0RunEditor(std::move(fontName), std::move(*font)));
}

RunRewrite Type0RunEditor::rewriteRun(const ContentRun& run, std::u16string_view find, std::u16string_view replacement,
                                      double horizontalScale, PdfTextAnchor anchor) {
    Type0RunCodec codec(font_, glyphs_.get());
    return TextRunRewriter(codec, horizontalScale, anchor).rewrite(run, find, replacement);
}

}  // namespace detail

RunRewrite PdfEditor::_rewriteTextRun(const std::vector<ContentOperation>& run,
                                      const std::optional<CosDictionary>& fontDictionary, std::u16string_view find,
                                      std::u16string_view replacement, const SimpleFont& simpleFont,
                                      double horizontalScale) {
    // This codec writes one-byte codes, which would be misread in a Type0 font, so such a run
    // comes back unchanged.
    if (_isType0(document_.cosDocument(), fontDictionary)) return {run, 0};
    detail::SimpleRunCodec codec(simpleFont);
    // Centre wins when both flags are set.
    const PdfTextAnchor anchor =
        _keepCentre ? PdfTextAnchor::centre : (_keepEnd ? PdfTextAnchor::end : PdfTextAnchor::start);
    return TextRunRewriter(codec, horizontalScale, anchor).rewrite(run, find, replacement);
}

RunRewrite PdfEditor::_rewriteStyledTextRun(PdfPage& page, const std::vector<ContentOperation>& run,
                                            const std::optional<CosDictionary>& fontDictionary,
                                            const std::optional<std::string>& fontName, std::u16string_view find,
                                            double size, std::u16string_view replacement, const PdfTextStyle& style,
                                            const SimpleFont& simpleFont, double horizontalScale) {
    if (_isType0(document_.cosDocument(), fontDictionary)) return {run, 0};
    // No variant means that the run keeps its font and at most its size changes.
    const std::optional<PdfStandardFont> variant = _styledVariant(fontDictionary, style);
    detail::StyledRunCodec codec(simpleFont, {.editor = *this,
                                              .page = page,
                                              .fontDictionary = fontDictionary,
                                              .variant = variant,
                                              .newSize = style.size.value_or(size),
                                              .oldSize = size,
                                              .oldName = fontName});
    // Checked before the run is read, so that a face is never added for text it cannot show.
    if (!codec.canShow(replacement)) return {run, 0};
    const PdfTextAnchor anchor =
        _keepCentre ? PdfTextAnchor::centre : (_keepEnd ? PdfTextAnchor::end : PdfTextAnchor::start);
    return TextRunRewriter(codec, horizontalScale, anchor).rewrite(run, find, replacement);
}

// What the style leaves open is taken from the current font if that is a standard one: bold asked
// for over an italic serif gives bold italic serif. Over an unrecognised font the same request
// gives bold upright sans. A bold of false is still a request and yields a variant; a style with
// only a size does not.
std::optional<PdfStandardFont> PdfEditor::_styledVariant(const std::optional<CosDictionary>& fontDictionary,
                                                         const PdfTextStyle& style) {
    if (!style.family && !style.bold) return std::nullopt;
    const std::optional<PdfStandardFont> current = _fontStandard(fontDictionary);
    const PdfStandardFontFamily family =
        style.family ? *style.family : (current ? current->family() : PdfStandardFontFamily::sans);
    const bool bold = style.bold ? *style.bold : (current ? current->bold() : false);
    const bool italic = current ? current->italic() : false;
    return PdfStandardFont::styled(family, bold, italic);
}

// Goes by the /BaseFont name alone, which may be held by reference; a missing dictionary or a name
// that is not a standard face gives nullopt.
std::optional<PdfStandardFont> PdfEditor::_fontStandard(const std::optional<CosDictionary>& fontDictionary) {
    if (!fontDictionary) return std::nullopt;
    const std::optional<CosName> baseFont = document_.cosDocument().resolve((*fontDictionary)["BaseFont"]).asName();
    if (!baseFont) return std::nullopt;
    return PdfStandardFont::tryFromName(baseFont->name());
}

// All or nothing: a single unit without a code rejects the text. Empty text gives empty bytes, not
// nullopt, so deleting text counts as showable.
std::optional<Bytes> PdfEditor::_tryWinAnsi(std::u16string_view text) {
    Bytes out;
    out.reserve(text.size());
    for (char16_t unit : text) {
        const std::optional<std::uint8_t> code = winAnsiCodeOf(unit);
        if (!code) return std::nullopt;
        out.push_back(*code);
    }
    return out;
}

// The returned dictionary is the very one the page holds, so names added to it land in the page.
// Adding to a shared dictionary instead would change other pages too.
CosDictionary PdfEditor::_ownResources(PdfPage& page) {
    CosDictionary pageDictionary = page.dictionary();
    const std::optional<CosObject> own = pageDictionary["Resources"];
    if (own && own->isDictionary()) return *own->asDictionary();
    // Referenced, inherited or missing: the page gets a copy of its own. Category
    // dictionaries held directly in the shared resources (/Font, /XObject) are
    // copied too, since names are added to them; the resources they name stay shared.
    const CosDictionary effective = page.resources();
    CosDictionary copy;
    for (const auto& [key, value] : effective) {
        // The value is not resolved here: a category held by reference is carried over as that
        // reference and is still shared. _ownFontResources makes the separate copy for /Font.
        if (std::optional<CosDictionary> category = value.asDictionary()) {
            CosDictionary own;
            for (const auto& [name, resource] : *category) own.set(name.name(), resource);
            copy.set(key.name(), own);
        } else {
            copy.set(key.name(), value);
        }
    }
    pageDictionary.set("Resources", copy);
    _recordPage(pageDictionary);
    return copy;
}

// A /Font held directly is returned as it is, one held by reference is copied, and a missing one
// becomes an empty dictionary. In each case the result is attached to the page's own resources, so
// callers can add to it.
CosDictionary PdfEditor::_ownFontResources(PdfPage& page) {
    CosDictionary resources = _ownResources(page);
    const std::optional<CosObject> entry = resources["Font"];
    if (entry && entry->isDictionary()) return *entry->asDictionary();
    CosDictionary copy;
    if (std::optional<CosDictionary> shared = document_.cosDocument().resolve(entry).asDictionary())
        for (const auto& [key, value] : *shared) copy.set(key.name(), value);
    resources.set("Font", copy);
    _recordPage(page.dictionary());
    return copy;
}

// Returns the name of a matching font on the page or adds one. The encoding has to match as well
// as the face, because the caller writes WinAnsi codes. /BaseFont and /Encoding match only when
// held directly in the font dictionary, /Subtype also through a reference.
std::string PdfEditor::_standardFontResource(PdfPage& page, PdfStandardFont standardFont) {
    CosDictionary fonts = _ownFontResources(page);
    CosDocument& cos = document_.cosDocument();
    for (const auto& [key, value] : fonts) {
        const std::optional<CosDictionary> font = cos.resolve(value).asDictionary();
        if (!font) continue;
        const std::optional<CosObject> baseFont = (*font)["BaseFont"];
        const std::optional<CosObject> encoding = (*font)["Encoding"];
        if (baseFont && baseFont->isName(standardFont.postScriptName()) && encoding &&
            encoding->isName("WinAnsiEncoding") && cos.resolve((*font)["Subtype"]).isName("Type1"))
            return std::string(key.name());
    }
    std::string name;
    // Takes the first free number: with StF1 and StF3 present the name is StF2.
    for (std::size_t n = 1;; ++n) {
        name = "StF" + std::to_string(n);
        if (!fonts.containsKey(name)) break;
    }
    CosDictionary font;
    font.set("Type", CosName("Font"));
    font.set("Subtype", CosName("Type1"));
    font.set("BaseFont", CosName(standardFont.postScriptName()));
    font.set("Encoding", CosName("WinAnsiEncoding"));
    // The font becomes an object of its own and the page's /Font keeps a reference to it; the page
    // is recorded afterwards, once its resources hold the new name.
    fonts.set(name, updater_.addObject(font));
    _recordPage(page.dictionary());
    return name;
}

}  // namespace pdf
