// Free text annotations: text wrapped into a box, upright on rotated pages, in a
// standard font or, for text beyond Latin-1, in the embedded fonts the caller
// gives, ordered by the bidirectional algorithm and shaped.
#include <algorithm>
#include <limits>
#include <optional>
#include <string>
#include <vector>

#include "pdf_editing/annotations/annotation_authoring.h"
#include "pdf_editing/annotations/annotation_editing.h"
#include "pdf_editing/annotations/free_text.h"
#include "pdf_editing/text/written_fonts.h"
#include "pdf_model/font_embedder.h"
#include "pdf_objects/exceptions.h"

namespace pdf::PdfAnnotationEditing {

namespace {

// Looks at UTF-16 units, which is enough: both halves of a surrogate pair lie far above 255, so
// characters outside the basic plane count as beyond Latin-1 too.
bool beyondLatin1(std::u16string_view text) {
    for (char16_t unit : text)
        if (unit > 255) return true;
    return false;
}

// Appends four digits, highest first, keeping leading zeros: 0x00AD becomes 00ad. Glyph strings
// depend on the fixed width, as nothing separates one code from the next.
void appendHex4(std::string& out, std::uint16_t value) {
    static constexpr char kDigits[] = "0123456789abcdef";
    for (int shift = 12; shift >= 0; shift -= 4) out += kDigits[(value >> shift) & 0xF];
}

// A text string as UTF-16BE after its byte order mark, in hex digits.
std::string actualTextHex(std::u16string_view text) {
    // The mark feff tells a reader that the string is UTF-16BE and not the PDF's own single byte
    // encoding. "A" gives feff0041, and surrogate pairs go through unit by unit.
    std::string out = "feff";
    for (char16_t unit : text) appendHex4(out, unit);
    return out;
}

// The steps of a run as content: TJ arrays of glyph strings and numbers, a Ts
// between them where the rise changes.
void writeSteps(ContentWriter& writer, const std::vector<PdfShowStep>& steps, double size) {
    // Two buffers: glyphs is the hex string still being filled, items the TJ array around it.
    // Glyph 0x12, a kern of -20 and glyph 0x34 come out as [<0012> -20 <0034>] TJ.
    std::string items;
    std::string glyphs;
    const auto flushGlyphs = [&] {
        if (glyphs.empty()) return;
        if (!items.empty()) items += ' ';
        items += '<' + glyphs + '>';
        glyphs.clear();
    };
    // Closes the hex string before writing the array. With nothing pending it writes nothing, so
    // steps that follow each other directly leave no empty TJ behind.
    const auto flushShow = [&] {
        flushGlyphs();
        if (!items.empty()) writer.raw('[' + items + "] TJ");
        items.clear();
    };
    for (const PdfShowStep& step : steps) {
        switch (step.kind) {
            case PdfShowStep::Kind::glyph: appendHex4(glyphs, step.glyph); break;
            case PdfShowStep::Kind::kern:
                flushGlyphs();
                if (!items.empty()) items += ' ';
                items += ContentWriter::fmt(step.value);
                break;
            case PdfShowStep::Kind::rise:
                // Ts affects whatever is shown after it, so the pending glyphs must be written at
                // the old rise first. Steps give the rise in thousandths of the size, Ts wants
                // text units: 50 at size 12 becomes 0.6.
                flushShow();
                writer.op("Ts", {step.value * size / 1000.0});
                break;
            case PdfShowStep::Kind::beginText:
                // Writes earlier glyphs before the marked span opens; otherwise they would fall
                // inside it and be replaced by its ActualText when text is copied or searched.
                flushShow();
                writer.raw("/Span <</ActualText <" + actualTextHex(step.text) + ">>> BDC");
                break;
            case PdfShowStep::Kind::endText:
                // The glyphs of the span have to be written before EMC closes it.
                flushShow();
                writer.raw("EMC");
                break;
        }
    }
    // Writes what the last steps left pending.
    flushShow();
}

std::string fontName(std::size_t index) {
    return "F" + std::to_string(index + 1);
}

}  // namespace

// Decides once which of two modes the object works in. Latin-1 text uses the standard font, leaves
// the given programs unparsed and layout_ null, and the other methods branch on that null. Other
// text needs at least one program, and every character of it must be found in one of them, or the
// constructor throws.
PdfFreeTextFont::PdfFreeTextFont(std::u16string_view text, const PdfFreeTextOptions& options)
    : standard_(options.font) {
    if (!beyondLatin1(text)) return;
    // Null programs are skipped and the names count only the parsed ones, so null, A, B gives A
    // the name F1 and B the name F2.
    for (const std::shared_ptr<const Bytes>& program : options.unicodeFontPrograms)
        if (program)
            programs_.push_back(
                std::make_unique<PdfEmbeddedFont>(PdfEmbeddedFont::parse(*program, fontName(programs_.size()))));
    if (programs_.empty())
        throw CosArgumentError("text", toUtf8(text), "holds characters beyond Latin-1 and no font was given for them");
    std::vector<PdfLayoutFace> faces;
    // The faces point at fonts owned by programs_, which therefore must live as long as layout_.
    // They are in the same order, so a run's face number indexes programs_ directly.
    for (const std::unique_ptr<PdfEmbeddedFont>& program : programs_) faces.push_back({program.get(), {}, {}});
    layout_ = std::make_unique<PdfTextLayout>(std::move(faces), options.language);
    if (const std::optional<char32_t> missing = layout_->missingCharacter(text)) {
        std::u16string character;
        // A character beyond the basic plane is split into its surrogate pair for the message:
        // U+1F600 less 0x10000 is 0xF600, whose upper bits give D83D and lower ten bits DE00.
        if (*missing > 0xFFFF) {
            character += static_cast<char16_t>(0xD800 + ((*missing - 0x10000) >> 10));
            character += static_cast<char16_t>(0xDC00 + ((*missing - 0x10000) & 0x3FF));
        } else {
            character += static_cast<char16_t>(*missing);
        }
        throw CosArgumentError("text", toUtf8(character), "is a character that none of the fonts has");
    }
    // The first face's ascent is only a starting value. openWith replaces it, and sets the
    // resource name, once the opening line is known.
    layoutFont_.layout = layout_.get();
    layoutFont_.ascentValue = layout_->ascent(0);
}

// Returns a reference into this object, so a caller that holds it sees the name and ascent that a
// later openWith sets.
const PdfTextFont& PdfFreeTextFont::textFont() const {
    if (layout_) return layoutFont_;
    return standard_;
}

// Without a layout, the text is Latin-1 and reads left to right.
bool PdfFreeTextFont::isRightToLeft(std::u16string_view paragraph) const {
    return layout_ && PdfTextLayout::isRightToLeft(paragraph);
}

double PdfFreeTextFont::measure(std::u16string_view line, double size) const {
    return textFont().measure(line, size);
}

// Highest and lowest ink of the line, available only from the embedded fonts. For a standard font
// there is no answer, and freeTextSizeOnOneLine then skips its height limits.
std::optional<std::pair<double, double>> PdfFreeTextFont::inkExtent(std::u16string_view line, bool rightToLeft) const {
    if (!layout_) return std::nullopt;
    return layout_->inkExtent(line, rightToLeft);
}

// Makes the font of the line's first run the one the box opens with. Returns false when the line
// lays out to no runs, so that callers can try the next line; a standard font needs no choice and
// returns true at once.
bool PdfFreeTextFont::openWith(std::u16string_view line, bool rightToLeft) {
    if (!layout_) return true;
    const PdfLaidOutLine laid = layout_->layOut(line, rightToLeft);
    if (laid.runs.empty()) return false;
    layoutFont_.name = programs_[laid.runs.front().face]->resourceName();
    // The first line hangs from its letters' top, accents over capitals included.
    layoutFont_.ascentValue = layout_->ascent(laid.runs.front().face);
    return true;
}

// Shows one line at the current text position. With embedded fonts a line may mix several, so each
// run selects its own font before its glyphs.
void PdfFreeTextFont::show(ContentWriter& writer, std::u16string_view line, bool rightToLeft, double size) {
    if (!layout_) {
        writer.showText(line);
        return;
    }
    const PdfLaidOutLine laid = layout_->layOut(line, rightToLeft);
    for (const PdfLaidOutRun& run : laid.runs) {
        PdfEmbeddedFont& font = *programs_[run.face];
        // Recorded as it is drawn, so that buildResource can later tell which fonts the content
        // used and what they have to cover.
        pdfRecordShapedRun(run, font);
        writer.font(font.resourceName(), size);
        writeSteps(writer, pdfShowSteps(run, font), size);
    }
}

// Builds the Font resources for the content. It must run after the drawing, since the embedded
// fonts depend on what show recorded.
CosDictionary PdfFreeTextFont::buildResource(PdfEditor& editor) const {
    if (!layout_) {
        // An object of its own, as readers look fonts up, one for every annotation
        // of the session that uses it.
        const std::string key = std::string("standard\0", 9) + std::string(standard_.postScriptName());
        // The key's prefix ends in a NUL, so its length is spelled out: eight letters and the NUL
        // make 9. The plain literal would stop at the NUL and lose it.
        auto found = editor._writtenFonts.find(key);
        if (found == editor._writtenFonts.end()) {
            CosDictionary resource;
            for (const auto& [name, font] : _standardFont(standard_))
                resource.set(name.name(), editor.updater().addObject(font));
            found = editor._writtenFonts.emplace(key, resource).first;
        }
        return found->second;
    }
    const PdfAddObject add = [&editor](const CosObject& object) { return editor.updater().addObject(object); };
    CosDictionary resource;
    for (const std::unique_ptr<PdfEmbeddedFont>& font : programs_) {
        // The font the box opens with is named in its content even when it shows nothing.
        if (font->usedGlyphs().empty() && font->resourceName() != layoutFont_.name) continue;
        // Gets the session's font map as well, the one that also keeps the standard fonts.
        for (const auto& [name, value] : pdfEmbedWrittenFont(*font, add, &editor._writtenFonts))
            resource.set(name.name(), value);
    }
    return resource;
}

double _advanceWidth(const PdfTextFont& font, std::u16string_view text, double size) {
    return font.measure(text, size);
}

// The tolerance absorbs rounding. A size from freeTextSizeOnOneLine can make a line exactly as
// wide as the room, and without the slack a last digit too many would wrap it.
std::vector<std::u16string> _wrap(std::u16string_view text, const PdfTextFont& font, double size, double maxWidth) {
    return pdfWrapText(
        text, [&](std::u16string_view piece) { return _advanceWidth(font, piece, size); }, maxWidth,
        PdfWrapOptions{.tolerance = 0.000001});
}

_FreeTextLines _freeTextLines(std::u16string_view text, const PdfFreeTextFont& font, double fontSize, double width) {
    // Paragraph by paragraph: each reads in its own direction, and without an
    // alignment asked for, its lines align on the side it starts from.
    _FreeTextLines out;
    // After this a line feed is the only line break left, so the search below need not know other
    // forms.
    const std::u16string normalized = pdfNormalizeLineEndings(text);
    // Ends after the piece with no feed behind it, so text ending in a feed still yields a last,
    // empty paragraph, and empty text yields one paragraph.
    for (std::size_t from = 0;;) {
        const std::size_t feed = normalized.find(u'\n', from);
        const std::u16string_view paragraph =
            std::u16string_view(normalized)
                .substr(from, feed == std::u16string::npos ? std::u16string::npos : feed - from);
        const bool paragraphRtl = font.isRightToLeft(paragraph);
        // Leaves out the 3 points of padding on each side that _freeTextContent gives to
        // writePdfTextBox; the two must change together.
        for (std::u16string& line : _wrap(paragraph, font.textFont(), fontSize, width - 6)) {
            out.lines.push_back(std::move(line));
            // One entry per line, not per paragraph, so both vectors share an index.
            out.rightToLeft.push_back(paragraphRtl);
        }
        if (feed == std::u16string::npos) break;
        from = feed + 1;
    }
    return out;
}

// Counts with the same line breaking as the drawing, so boxWidth must be the width of the upright
// box, as _freeTextContent uses it on a turned page. It throws as the font's constructor does when
// the text cannot be written.
std::size_t freeTextLineCount(std::u16string_view text, double boxWidth, double fontSize,
                              const PdfFreeTextOptions& options) {
    const PdfFreeTextFont font(text, options);
    return _freeTextLines(text, font, fontSize, boxWidth).lines.size();
}

// Finds the size at which no paragraph has to wrap and the ink fits the box. It starts from
// fontSize and only ever shrinks it, first for the width, then for the height of the ink.
double freeTextSizeOnOneLine(std::u16string_view text, double boxWidth, double boxHeight, double fontSize,
                             const PdfFreeTextOptions& options) {
    PdfFreeTextFont font(text, options);
    const std::u16string normalized = pdfNormalizeLineEndings(text);
    double widest = 0;
    std::vector<std::u16string> lines;
    for (std::size_t from = 0;;) {
        const std::size_t feed = normalized.find(u'\n', from);
        const std::u16string_view paragraph =
            std::u16string_view(normalized)
                .substr(from, feed == std::u16string::npos ? std::u16string::npos : feed - from);
        // Each paragraph as one line, its blanks and controls as the wrapping leaves them.
        const auto nothing = [](std::u16string_view) { return 0.0; };
        // With every piece measured as 0 and endless room nothing wraps for width, yet the text
        // still goes through the same clean-up as wrapped text.
        for (std::u16string& line : pdfWrapText(paragraph, nothing, std::numeric_limits<double>::infinity())) {
            widest = std::max(widest, font.measure(line, fontSize));
            lines.push_back(std::move(line));
        }
        if (feed == std::u16string::npos) break;
        from = feed + 1;
    }
    // The lines' width grows with the size: the size in proportion to the room.
    const double room = boxWidth - 6;
    double size = fontSize;
    if (widest > room && widest > 0 && room > 0) size = fontSize * room / widest;

    // The lines hang from the opening font's ascent below the box's padding, 1.2
    // sizes apart: their ink (marks below and above included) stays inside the
    // padding too, or the box's clip cuts it off.
    std::size_t opening = 0;
    while (opening < lines.size() && !font.openWith(lines[opening], font.isRightToLeft(lines[opening]))) ++opening;
    // Read after the search above, because openWith changes the ascent to that of the opening
    // font.
    const auto ascent = static_cast<double>(font.textFont().ascent());
    double reach = 0;  // from the ascent line down to the lowest ink, in thousandths
    double above = 0;  // ink above the ascent line, in thousandths
    for (std::size_t i = 0; i < lines.size(); ++i) {
        const auto ink = font.inkExtent(lines[i], font.isRightToLeft(lines[i]));
        if (!ink) return size;
        // Line i has its baseline 1200 * i below the first, and ink below a baseline is negative.
        // With ascent 800, the second line's ink down to -250 reaches 800 + 1200 + 250 = 2250.
        reach = std::max(reach, ascent + 1200.0 * static_cast<double>(i) - ink->second);
        // Only the first line matters here, as the ascent line hangs from it.
        if (i == 0) above = ink->first - ascent;
    }
    const double tall = boxHeight - 6;
    // A reach of 2250 at size 12 takes 27 points; a box 26 high has 20 inside its padding, so the
    // size drops to 20 * 1000 / 2250, about 8.9.
    if (reach > 0 && tall > 0 && size * reach / 1000 > tall) size = tall * 1000 / reach;
    // Ink above the ascent line may use the 3 points of top padding and no more: 300 thousandths
    // at size 12 would need 3.6, so the size becomes 3000 / 300 = 10.
    if (above > 0 && size * above / 1000 > 3) size = 3000 / above;
    return size;
}

// Draws border and text in the upright box and returns the content. It also changes font: it picks
// the opening font and records the glyphs shown, both of which addFreeText relies on afterwards.
ContentWriter _freeTextContent(const PdfRect& rect, std::u16string_view text, std::optional<PdfTextAlign> align,
                               std::optional<std::uint32_t> borderColor, std::uint32_t textColor, PdfFreeTextFont& font,
                               double borderWidth, double fontSize, bool hasOpacityState, std::int64_t rotation,
                               bool underline) {
    ContentWriter writer;
    // Comes before everything else and outside any save, so the opacity covers the border as well
    // as the text.
    if (hasOpacityState) writer.extGState();
    const PdfRect box = _orientedVisualRect(rect, rotation);
    if (rotation != 0) {
        writer.save();
        _orientedCounterRotation(writer, rect, rotation);
    }
    if (borderColor && borderWidth > 0) {
        const double b = borderWidth;
        writer.strokeColor(*borderColor);
        writer.lineWidth(b);
        // A line is painted half on each side of its path, so the path moves in by half the width
        // to keep the outer edge on the box. A width of 2 in a box 100 wide gives a path from 1 to
        // 99.
        writer.rect(box.left() + b / 2, box.bottom() + b / 2, box.width() - b, box.height() - b);
        writer.stroke();
    }
    // Has to stay a reference: openWith runs further down, and writePdfTextBox needs the name and
    // ascent it sets.
    const PdfTextFont& textFont = font.textFont();
    _FreeTextLines laid = _freeTextLines(text, font, fontSize, box.width());
    // A soft hyphen shows only where a line breaks at it, and these lines break
    // elsewhere: a standard font would draw it as a hyphen inside the word.
    for (std::u16string& line : laid.lines) std::erase(line, u'\u00AD');
    const std::vector<std::u16string>& lines = laid.lines;
    const std::vector<bool>& rightToLeft = laid.rightToLeft;
    // Stops at the first line that has something to show, so leading blank lines do not decide the
    // font. It must come before writePdfTextBox, which opens the text with textFont.
    for (std::size_t i = 0; i < lines.size(); ++i)
        if (font.openWith(lines[i], rightToLeft[i])) break;

    writer.save();
    PdfTextBoxOptions boxOptions;
    boxOptions.clip = true;
    boxOptions.leading = true;
    boxOptions.vAlign = PdfTextBoxVAlign::top;
    if (underline) boxOptions.underlineColor = textColor;
    // Filled only when the caller asked for no alignment; then each line has its own entry, in the
    // order of lines.
    if (!align)
        for (bool rtl : rightToLeft)
            boxOptions.lineAlignments.push_back(rtl ? PdfTextAlign::right : PdfTextAlign::left);
    // The text box shows each line once, in order.
    std::size_t shown = 0;
    // The line distance of 1.2 sizes and the padding of 3 are also built into
    // freeTextSizeOnOneLine, as 1200 thousandths and as 6 off width and height. Changing them here
    // alone would make its sizes wrong.
    writePdfTextBox(
        writer, box, lines, align.value_or(PdfTextAlign::left),
        [&](ContentWriter& w, std::u16string_view line) { font.show(w, line, rightToLeft[shown++], fontSize); },
        textFont, fontSize, 1.2 * fontSize, 3,
        [&](std::u16string_view line) { return _advanceWidth(textFont, line, fontSize); },
        [&](ContentWriter& w) { w.fillColor(textColor); }, boxOptions);
    writer.restore();
    if (rotation != 0) writer.restore();
    return writer;
}

// Removes the key when underlining is off, so a dictionary that already had it does not keep a
// stale value.
void _writeFreeTextSpacing(CosDictionary& dictionary, bool underline) {
    if (underline) {
        dictionary.set("TextUnderline", CosBoolean{true});
    } else {
        dictionary.remove("TextUnderline");
    }
}

void addFreeText(PdfEditor& editor, std::int64_t pageIndex, const PdfRect& rect, std::u16string_view text,
                 std::uint32_t textColor, double borderWidth, double fontSize, const PdfFreeTextOptions& options) {
    editor._changing([&]() {
        _requireFinite("rect", rect);
        _requireFinite("borderWidth", borderWidth);
        _requireFinite("fontSize", fontSize);
        _requireFinite("opacity", options.opacity);

        const std::int64_t rotation = _appearancePageRotation(editor, pageIndex);
        // Built before anything is added to the document, so text that the fonts cannot write
        // fails here.
        PdfFreeTextFont font(text, options);
        // Whether there is a state decides both if the content selects one and if the resources
        // hold one; the content must not name a state that is missing.
        const std::optional<CosDictionary> state = _alphaState(options.opacity);
        const ContentWriter content =
            _freeTextContent(rect, text, options.align, options.borderColor, textColor, font, borderWidth, fontSize,
                             state.has_value(), rotation, options.underline);

        // Builds the default appearance string: text colour, border colour if any, then font and
        // size, in the form "r g b rg R G B RG /name size Tf".
        std::string da;
        auto components = [&da](std::uint32_t color, std::string_view op) {
            const auto rgb = ContentWriter::rgbComponents(color);
            da += ContentWriter::fmt(rgb[0]) + " " + ContentWriter::fmt(rgb[1]) + " " + ContentWriter::fmt(rgb[2]);
            da += op;
        };
        components(textColor, " rg ");
        if (options.borderColor) components(*options.borderColor, " RG ");
        // The name is right only after _freeTextContent has run, because for embedded fonts
        // openWith sets it there.
        da += "/" + font.textFont().resourceName() + " " + ContentWriter::fmt(fontSize) + " Tf";

        CosDictionary dict = _markupDict("FreeText", rect, textColor, std::u16string(text), options.author);
        dict.set("DA", CosString::fromText(std::u16string(da.begin(), da.end())));
        // Q is 0 for left, 1 for centred and 2 for right. It holds one value for the whole
        // annotation, whereas the drawn lines can align paragraph by paragraph.
        std::int64_t q = 0;
        if (options.align) {
            q = quadding(*options.align);
        } else if (font.isRightToLeft(text)) {
            q = 2;
        }
        dict.set("Q", CosInteger{q});
        _writeFreeTextSpacing(dict, options.underline);
        // The same condition under which _freeTextContent draws the border, so the dictionary and
        // the appearance agree.
        if (options.borderColor && borderWidth > 0) dict.set("BS", _borderStyle(borderWidth));

        // After the drawing: a Unicode font's widths cover what was shown.
        const CosDictionary fontResource = font.buildResource(editor);
        _addAnnotation(editor, pageIndex, dict, _form(rect, content, _resources(state, fontResource)));
    });
}

}  // namespace pdf::PdfAnnotationEditing
