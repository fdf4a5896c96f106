// In-place replacement of text inside one text element of a page: the element's
// show operations are rewritten in their own font where possible, every other
// operation is kept, and the page content is written again as one stream.
#include <algorithm>
#include <charconv>
#include <cmath>
#include <functional>
#include <limits>
#include <map>
#include <memory>
#include <set>
#include <span>
#include <unordered_set>

#include "pdf_editing/editor.h"
#include "pdf_editing/text/run_codecs.h"
#include "pdf_editing/text/run_rewriter.h"
#include "pdf_editing/text/written_fonts.h"
#include "pdf_model/actual_text.h"
#include "pdf_model/content_elements.h"
#include "pdf_model/content_operands.h"
#include "pdf_model/content_writer.h"
#include "pdf_model/document.h"
#include "pdf_model/font_embedder.h"
#include "pdf_model/fonts/font_program_glyphs.h"
#include "pdf_model/page.h"
#include "pdf_model/text_layout.h"
#include "pdf_model/type0_font.h"
#include "pdf_model/word_gaps.h"
#include "pdf_objects/document.h"
#include "pdf_objects/exceptions.h"

namespace pdf {

namespace {

// The font part of the graphics state: q saves it and Q restores it.
struct FontState {
    std::optional<std::string> name;
    std::optional<CosDictionary> dictionary;
    double size = 0;
    // Tz: whether a TJ gap reads as a word space depends on it.
    double horizontalScale = 1;
    // The Tz in effect before the last Tz: a line condensed to fit is set back to it.
    double priorHorizontalScale = 1;
    // Ts: a Unicode font's glyphs are placed from it and it is put back after them.
    double rise = 0;
    // Tc and Tw, which a line folded into one TJ carries as numbers.
    double charSpacing = 0;
    double wordSpacing = 0;
};

bool beyondLatin1(std::u16string_view text) {
    return std::any_of(text.begin(), text.end(), [](char16_t unit) { return unit > 0xFF; });
}

// Text whose order the bidirectional algorithm changes.
bool reorders(std::u16string_view text) {
    return pdfVisualText(text, PdfTextDirection::auto_) != text;
}

bool isShow(const ContentOperation& operation) {
    const std::string& name = operation.operatorName();
    return name == "Tj" || name == "TJ";
}

double numberOperand(const ContentOperation& operation, std::size_t i) {
    const detail::Operands operands(operation);
    return i < operands.size() ? operands.number(i) : 0.0;
}

// A line as one TJ: the show operations of a text element with the character
// and word spacing and the moves along the baseline between them (Ghostscript
// writes a line with Td moves, LibreOffice with a Tm per piece and the font set
// again) turned into TJ numbers, so that the run rewriter reads and edits the
// line whole. Every glyph stays where it was drawn. `before` and `after` go
// around the run: spacing off for it, then the spacing, the line matrix and the
// text position that the operations left. Marked content opened and closed
// inside the line goes with the glyphs it marked; what closes or opens marked
// content beyond the line stays, closing before the run and opening after it.
struct FoldedLine {
    ContentRun before;
    ContentRun run;
    ContentRun after;
    double charSpacing = 0;
    double wordSpacing = 0;
    // Per glyph of the run, the text it reads as in place of its own
    // (ActualText); empty when no glyph has one.
    std::vector<std::optional<std::u16string>> glyphTexts;
    // Marked content the line began inside of and closes (its EMCs), and
    // marked content it opens and leaves open (its BMCs and BDCs), in order.
    std::size_t closesOpenedBefore = 0;
    ContentRun leavesOpen;
    // The font the line leaves set, when it is not the one it began in.
    std::optional<ContentOperation> fontAfter;
    // The number put after the glyphs for the difference of widths of the
    // glyphs of other fonts, in thousandths.
    double drift = 0;
};

// What the fold needs of the line's font.
struct FoldFont {
    bool twoByte = false;
    std::function<double(std::int64_t)> widthOf;
    // The text of a code: read for the glyphs of another font in the line.
    std::function<std::u16string(std::int64_t)> textOf;
};
// Another font a line our writer drew switches to, by resource name.
using OtherFonts = std::function<std::optional<FoldFont>(const std::string&)>;

// start: the text matrix at the line's first glyph, which its Tm pieces are
// placed from; actualText: the marked content open where the line begins (it may
// begin inside a cluster's span).
// otherFonts: the fonts a line our writer drew switches to for words its own
// font lacks; their glyphs stand in the run as glyphs of the line's font that
// read as their text and take their width, so that the whole line is drawn anew.
std::optional<FoldedLine> foldLine(std::span<const ContentOperation> range, const FontState& state,
                                   const FoldFont& font, const std::optional<PdfMatrix>& start,
                                   detail::ActualTextSpans actualText, const OtherFonts& otherFonts) {
    const double size = state.size;
    const double scale = state.horizontalScale;
    if (range.empty() || !(size > 0) || !(scale > 0)) return std::nullopt;
    std::size_t shows = 0;
    bool spaced = false;
    bool pieces = false;
    double charSpacing = state.charSpacing;
    double wordSpacing = state.wordSpacing;
    for (std::size_t k = 0; k < range.size(); ++k) {
        const std::string& name = range[k].operatorName();
        const detail::Operands operands(range[k]);
        if (name == "Tc") {
            charSpacing = numberOperand(range[k], 0);
        } else if (name == "Tw") {
            wordSpacing = numberOperand(range[k], 0);
        } else if (name == "Td") {
            if (numberOperand(range[k], 1) != 0) return std::nullopt;
        } else if (name == "Tm") {
            if (!start || operands.size() < 6 || !pdfBaselineOffset(*start, operands.matrix())) return std::nullopt;
            pieces = true;
        } else if (name == "Tf") {
            // The line's font set again, or one of ours for the words it lacks.
            if (operands.size() < 2 || !operands.name(0)) return std::nullopt;
            if (operands.name(0) == state.name) {
                if (operands.number(1) != size) return std::nullopt;
            } else {
                if (!(operands.number(1) > 0) || !otherFonts || !otherFonts(*operands.name(0))) return std::nullopt;
                pieces = true;
            }
        } else if (name == "BMC" || name == "BDC" || name == "EMC") {
            pieces = true;
        } else if (name == "\"" && k == 0) {
            // Sets the spacing it shows with.
            wordSpacing = numberOperand(range[k], 0);
            charSpacing = numberOperand(range[k], 1);
            ++shows;
            spaced = spaced || charSpacing != 0 || wordSpacing != 0;
        } else if (isShow(range[k]) || (name == "'" && k == 0)) {
            ++shows;
            spaced = spaced || charSpacing != 0 || wordSpacing != 0;
        } else {
            return std::nullopt;
        }
    }
    // A line that begins inside a cluster's span reads as its ActualText, which
    // the fold carries.
    if (actualText.open()) pieces = true;
    // One show operation without spacing is a run as it stands; so is one of a
    // composite font with spacing, which its own editor handles.
    if (shows == 0 || (shows == 1 && !pieces && (!spaced || font.twoByte))) return std::nullopt;

    FoldedLine folded;
    std::vector<CosObject> items;
    Bytes pending;
    double kern = 0;
    const auto flushString = [&] {
        if (pending.empty()) return;
        items.push_back(CosString(pending, font.twoByte));
        pending.clear();
    };
    const auto addKern = [&](double thousandths) {
        if (thousandths == 0) return;
        flushString();
        kern += thousandths;
    };
    bool anyActualText = false;
    const auto addGlyph = [&](std::int64_t code, std::optional<std::u16string> own) {
        if (std::abs(kern) >= 0.001) items.push_back(PdfEditor::_numberObject(kern));
        kern = 0;
        if (font.twoByte) pending.push_back(static_cast<std::uint8_t>((code >> 8) & 0xFF));
        pending.push_back(static_cast<std::uint8_t>(code & 0xFF));
        std::optional<std::u16string> given = actualText.glyphText();
        if (!given) given = std::move(own);
        anyActualText = anyActualText || given.has_value();
        folded.glyphTexts.push_back(std::move(given));
    };
    // The font of the glyphs shown now when it is not the line's, and its size.
    std::optional<FoldFont> other;
    double otherSize = 0;
    // How much further the glyphs of other fonts went than those standing in.
    double drift = 0;
    std::optional<ContentOperation> lastFont;
    // From the start of the line, in unscaled text space.
    double x = 0;
    double lineX = 0;
    // The moves themselves, put back after the run as they were written: the
    // line matrix then ends exactly where it did.
    ContentRun moves;
    // Marked content opened inside the line and not closed yet.
    ContentRun opened;
    charSpacing = state.charSpacing;
    wordSpacing = state.wordSpacing;
    const auto showString = [&](const CosString& string) {
        const Bytes& bytes = string.bytes();
        const FoldFont& shown = other ? *other : font;
        const std::size_t step = shown.twoByte ? 2 : 1;
        // A trailing odd byte of a two-byte string is ignored.
        for (std::size_t i = 0; i + step <= bytes.size(); i += step) {
            const std::int64_t code = shown.twoByte ? (std::int64_t{bytes[i]} << 8) | bytes[i + 1] : bytes[i];
            const double spacing = charSpacing + (!shown.twoByte && code == 32 ? wordSpacing : 0);
            if (other) {
                // Code 0 of the line's font stands in. The difference of widths
                // is made up after the run, not beside the glyph, where it would
                // read as a gap between words.
                addGlyph(0, shown.textOf ? shown.textOf(code) : std::u16string());
                const double advance = (shown.widthOf(code) / 1000 * otherSize + spacing) * scale;
                x += advance;
                drift += advance - font.widthOf(0) / 1000 * size * scale;
                continue;
            }
            addGlyph(code, std::nullopt);
            x += (font.widthOf(code) / 1000 * size + spacing) * scale;
            addKern(-spacing * 1000 / size);
        }
    };
    const auto moveTo = [&](double along, const ContentOperation& operation) {
        addKern(-(along - x) * 1000 / (size * scale));
        x = along;
        moves.push_back(operation);
    };
    for (const ContentOperation& operation : range) {
        const std::string& name = operation.operatorName();
        if (name == "Tc") {
            charSpacing = numberOperand(operation, 0);
        } else if (name == "Tw") {
            wordSpacing = numberOperand(operation, 0);
        } else if (name == "Td") {
            lineX += numberOperand(operation, 0);
            moveTo(lineX, operation);
        } else if (name == "Tm") {
            lineX = *pdfBaselineOffset(*start, detail::Operands(operation).matrix());
            moveTo(lineX, operation);
        } else if (name == "Tf") {
            const detail::Operands operands(operation);
            if (operands.name(0) == state.name) {
                other.reset();
                lastFont.reset();
            } else {
                other = otherFonts(*operands.name(0));
                otherSize = operands.number(1);
                lastFont = operation;
            }
            continue;
        } else if (name == "BMC" || name == "BDC") {
            std::optional<CosDictionary> properties;
            if (name == "BDC" && operation.operands().size() >= 2) properties = operation.operands()[1].asDictionary();
            actualText.begin(properties);
            opened.push_back(operation);
        } else if (name == "EMC") {
            actualText.end();
            if (opened.empty())
                ++folded.closesOpenedBefore;
            else
                opened.pop_back();
        } else {
            if (name == "'" || name == "\"") folded.before.emplace_back("T*", std::vector<CosObject>{});
            const std::vector<CosObject>& operands = operation.operands();
            if (name == "\"") {
                if (operands.size() < 3) return std::nullopt;
                wordSpacing = numberOperand(operation, 0);
                charSpacing = numberOperand(operation, 1);
                if (operands[2].isString()) showString(*operands[2].asString());
                continue;
            }
            if (operands.empty()) continue;
            if (name == "TJ" && operands[0].isArray()) {
                const CosArray array = *operands[0].asArray();
                for (const CosObject& item : array) {
                    if (item.isString()) {
                        showString(*item.asString());
                    } else if (auto number = item.asNumber()) {
                        // In thousandths of the size shown with.
                        const double shownSize = other ? otherSize : size;
                        addKern(*number * shownSize / size);
                        x -= *number / 1000 * shownSize * scale;
                    }
                }
            } else if (operands[0].isString()) {
                showString(*operands[0].asString());
            }
        }
    }
    folded.drift = -drift * 1000 / (size * scale);
    addKern(folded.drift);
    flushString();
    if (std::abs(kern) >= 0.001) items.push_back(PdfEditor::_numberObject(kern));
    if (!std::isfinite(x) || !std::isfinite(lineX) || !std::isfinite(drift)) return std::nullopt;
    folded.run.emplace_back("TJ", std::vector<CosObject>{CosArray(std::move(items))});
    if (!anyActualText) folded.glyphTexts.clear();

    if (state.charSpacing != 0) folded.before.emplace_back("Tc", std::vector<CosObject>{CosInteger{0}});
    if (state.wordSpacing != 0) folded.before.emplace_back("Tw", std::vector<CosObject>{CosInteger{0}});
    // Spacing set back as it was read, not rounded: the text after the line is
    // drawn with it.
    const auto unrounded = [](double value) {
        if (value == std::trunc(value) && std::abs(value) < 9.0e15)
            return CosObject(CosInteger{static_cast<std::int64_t>(value)});
        return CosObject(CosReal{value});
    };
    if (charSpacing != 0) folded.after.emplace_back("Tc", std::vector<CosObject>{unrounded(charSpacing)});
    if (wordSpacing != 0) folded.after.emplace_back("Tw", std::vector<CosObject>{unrounded(wordSpacing)});
    if (!moves.empty()) {
        // The line matrix where the last move left it, and the text position
        // past the last operation, whatever width the edited run has.
        folded.after.insert(folded.after.end(), moves.begin(), moves.end());
        const double rest = -(x - lineX) * 1000 / (size * scale);
        if (std::abs(rest) >= 0.001)
            folded.after.emplace_back(
                "TJ", std::vector<CosObject>{CosArray(std::vector<CosObject>{PdfEditor::_numberObject(rest)})});
    }
    folded.leavesOpen = std::move(opened);
    folded.fontAfter = std::move(lastFont);
    folded.charSpacing = charSpacing;
    folded.wordSpacing = wordSpacing;
    return folded;
}

// The number the fold put after a line's glyphs for the widths of the glyphs of
// other fonts it read: drawn anew in their own fonts, they need it no more, and
// left in place it would open a gap before what the line is edited to next. A
// line kept at its end starts by it instead, so that its end stays where it was
// drawn (a centred line by half of it, so that its middle stays). False when
// the rewritten run does not end with it.
bool takeOffDrift(ContentRun& run, double drift, PdfTextAnchor anchor) {
    std::optional<double> written = PdfEditor::_numberObject(drift).asNumber();
    if (!written || *written == 0) return false;
    const auto last = std::find_if(run.rbegin(), run.rend(), [](const ContentOperation& operation) {
        return operation.operatorName() == "TJ" || operation.operatorName() == "Tj";
    });
    if (last == run.rend() || last->operatorName() != "TJ" || last->operands().empty()) return false;
    std::optional<CosArray> items = last->operands()[0].asArray();
    if (!items) return false;
    std::vector<CosObject> kept(items->begin(), items->end());
    if (kept.empty() || !kept.back().isNumber()) return false;
    const double rest = *kept.back().asNumber() - *written;
    kept.pop_back();
    if (std::abs(rest) >= 0.001) kept.push_back(PdfEditor::_numberObject(rest));
    if (kept.empty())
        run.erase(std::next(last).base());
    else
        *last = ContentOperation("TJ", std::vector<CosObject>{CosArray(std::move(kept))});
    if (anchor == PdfTextAnchor::start) return true;
    if (anchor == PdfTextAnchor::centre) {
        written = PdfEditor::_numberObject(*written / 2).asNumber();
        if (!written || *written == 0) return true;
    }
    if (!run.empty() && run.front().operatorName() == "TJ" && !run.front().operands().empty()) {
        const std::optional<CosArray> head = run.front().operands()[0].asArray();
        std::vector<CosObject> moved;
        if (head) moved.assign(head->begin(), head->end());
        if (!moved.empty() && moved.front().isNumber()) {
            const double start = *moved.front().asNumber() + *written;
            moved.erase(moved.begin());
            if (std::abs(start) >= 0.001) moved.insert(moved.begin(), PdfEditor::_numberObject(start));
            if (moved.empty())
                run.erase(run.begin());
            else
                run.front() = ContentOperation("TJ", std::vector<CosObject>{CosArray(std::move(moved))});
            return true;
        }
    }
    run.insert(run.begin(),
               ContentOperation(
                   "TJ", std::vector<CosObject>{CosArray(std::vector<CosObject>{PdfEditor::_numberObject(*written)})}));
    return true;
}

// What a font gives a run's width: its code size and the width of each code.
FoldFont foldFontOf(CosDocument& cos, const CosDictionary& dictionary) {
    FoldFont fold;
    if (cos.resolve(dictionary["Subtype"]).isName("Type0")) {
        auto type0 = std::make_shared<const Type0Font>(Type0Font::decode(cos, dictionary));
        fold.twoByte = true;
        fold.widthOf = [type0](std::int64_t code) { return type0->widthOf(code); };
        fold.textOf = [type0](std::int64_t code) {
            const auto it = type0->toUnicode().find(code);
            return it == type0->toUnicode().end() ? std::u16string() : it->second;
        };
    } else {
        auto simple = std::make_shared<const SimpleFont>(SimpleFont::decode(cos, dictionary));
        fold.widthOf = [simple](std::int64_t code) { return simple->widthOf(code); };
        fold.textOf = [simple](std::int64_t code) { return simple->textFor(code); };
    }
    return fold;
}

// Where a run's glyphs stand along its baseline, in text space units with the
// horizontal scaling applied, from the position it starts at.
struct RunExtent {
    double firstGlyph = 0;
    // The position after the run.
    double end = 0;
};

// The extent of a run of show operations and the font, spacing and rise
// changes between them; none when it holds anything else or a font that does
// not read.
std::optional<RunExtent> measureRun(std::span<const ContentOperation> run, FontState state, const OtherFonts& fontOf) {
    std::optional<FoldFont> font;
    if (state.name) font = fontOf(*state.name);
    const double scale = state.horizontalScale;
    double x = 0;
    std::optional<double> first;
    const auto showString = [&](const CosString& string) {
        const Bytes& bytes = string.bytes();
        const std::size_t step = font->twoByte ? 2 : 1;
        for (std::size_t i = 0; i + step <= bytes.size(); i += step) {
            const std::int64_t code = font->twoByte ? (std::int64_t{bytes[i]} << 8) | bytes[i + 1] : bytes[i];
            if (!first) first = x;
            const double spacing = state.charSpacing + (!font->twoByte && code == 32 ? state.wordSpacing : 0);
            x += (font->widthOf(code) / 1000 * state.size + spacing) * scale;
        }
    };
    for (const ContentOperation& operation : run) {
        const std::string& name = operation.operatorName();
        const detail::Operands operands(operation);
        if (name == "Tf") {
            if (operands.size() < 2 || !operands.name(0)) return std::nullopt;
            font = fontOf(*operands.name(0));
            state.size = operands.number(1);
        } else if (name == "Tc") {
            state.charSpacing = numberOperand(operation, 0);
        } else if (name == "Tw") {
            state.wordSpacing = numberOperand(operation, 0);
        } else if (name == "Ts" || name == "BMC" || name == "BDC" || name == "EMC") {
            // Nothing along the baseline.
        } else if (isShow(operation)) {
            if (!font || !font->widthOf) return std::nullopt;
            const std::vector<CosObject>& items = operation.operands();
            if (items.empty()) continue;
            if (name == "TJ" && items[0].isArray()) {
                const CosArray array = *items[0].asArray();
                for (const CosObject& item : array) {
                    if (item.isString())
                        showString(*item.asString());
                    else if (auto number = item.asNumber())
                        x -= *number / 1000 * state.size * scale;
                }
            } else if (items[0].isString()) {
                showString(*items[0].asString());
            }
        } else {
            return std::nullopt;
        }
    }
    if (!first || !std::isfinite(x) || !std::isfinite(*first)) return std::nullopt;
    return RunExtent{*first, x};
}

bool isBlankText(std::u16string_view text) {
    return std::all_of(text.begin(), text.end(), [](char16_t c) { return isSpaceLike(c); });
}

// The rewritten line of an edit, in the operations written.
struct WrittenLine {
    std::size_t from = 0;
    std::size_t to = 0;
    // The text state it is drawn in, and the run it replaced.
    FontState state;
    ContentRun old;
    // A TJ number the fold put at the end of the run for the glyphs of other
    // fonts it read, in thousandths: drawn anew, the glyphs no longer need it.
    double staleKern = 0;
};

enum class Fitting : std::uint8_t { kept, condensed, refused };

// Horizontal scaling below this makes letters hard to read: a line that would
// need it is not written.
constexpr double kNarrowest = 0.5;

// The mark put before the Tz of a line condensed to fit, so that only that
// condensing is taken off again, never a document's own.
const ContentOperation& condensingMark() {
    static const ContentOperation mark("MP", std::vector<CosObject>{CosName("QuorvelCondensed")});
    return mark;
}

bool isCondensingMark(const ContentOperation& operation) {
    return operation.operatorName() == "MP" && operation.operands().size() == 1 &&
           operation.operands()[0].isName("QuorvelCondensed");
}

// The condensing an earlier edit drew the line with: the Tz just before it (past
// the spacing a folded line turns off), marked as ours, that narrows it, and the
// one just after it (past what the fold puts back) that sets the scaling back.
// Where the line was also moved to keep its end, by a number before the mark, the
// condensing stays unless the line keeps its end again.
struct EarlierCondensing {
    std::size_t narrows = 0;
    std::size_t setsBack = 0;
    // The scaling it set back to: the line's own.
    double scale = 1;
    bool moved = false;
    // The number it moved the line by, in thousandths.
    double move = 0;
    // The numbers between the narrowing and the line, in thousandths.
    double inside = 0;
};

std::optional<EarlierCondensing> earlierCondensing(const std::vector<ContentOperation>& out, const WrittenLine& line) {
    const auto tz = [](const ContentOperation& operation) -> std::optional<double> {
        if (operation.operatorName() != "Tz" || operation.operands().empty()) return std::nullopt;
        return operation.operands()[0].asNumber();
    };
    const auto numbersOnly = [](const ContentOperation& operation) {
        if (operation.operatorName() != "TJ" || operation.operands().empty()) return false;
        const std::optional<CosArray> array = operation.operands()[0].asArray();
        return array &&
               std::all_of(array->begin(), array->end(), [](const CosObject& item) { return item.isNumber(); });
    };
    const auto isSpacing = [](const ContentOperation& operation) {
        return operation.operatorName() == "Tc" || operation.operatorName() == "Tw";
    };
    // Between the narrowing and the line, the font set for it and the move the
    // rewriter put before a line kept at its end, drawn at the narrowed scaling.
    double inside = 0;
    std::size_t narrows = line.from;
    while (narrows > 0) {
        const ContentOperation& operation = out[narrows - 1];
        if (numbersOnly(operation)) {
            const CosArray numbers = *operation.operands()[0].asArray();
            for (const CosObject& item : numbers) inside += *item.asNumber();
        } else if (operation.operatorName() == "Tf") {
            if (std::abs(numberOperand(operation, 1) - line.state.size) > 0.001) return std::nullopt;
        } else if (!isSpacing(operation)) {
            break;
        }
        --narrows;
    }
    if (narrows == 0) return std::nullopt;
    --narrows;
    const std::optional<double> narrowed = tz(out[narrows]);
    const double own = line.state.priorHorizontalScale * 100;
    if (!narrowed || std::abs(*narrowed - line.state.horizontalScale * 100) > 0.001 || !(*narrowed < own) ||
        narrows == 0 || !isCondensingMark(out[narrows - 1]))
        return std::nullopt;
    std::size_t setsBack = line.to;
    while (setsBack < out.size() && !tz(out[setsBack])) {
        const std::string& name = out[setsBack].operatorName();
        if (!isSpacing(out[setsBack]) && name != "Td" && name != "Tm" && name != "Tf" && !numbersOnly(out[setsBack]))
            return std::nullopt;
        ++setsBack;
    }
    if (setsBack == out.size() || std::abs(*tz(out[setsBack]) - own) > 0.001) return std::nullopt;
    EarlierCondensing found{narrows, setsBack, line.state.priorHorizontalScale};
    found.inside = inside;
    if (narrows > 1 && numbersOnly(out[narrows - 2])) {
        found.moved = true;
        const CosArray numbers = *out[narrows - 2].operands()[0].asArray();
        for (const CosObject& item : numbers) found.move += *item.asNumber();
    }
    return found;
}

// Text drawn invisibly (render modes 3 and 7: the words of a scan's OCR layer):
// by the last operation of each element, whether the text it draws is.
std::vector<bool> invisibleTextAt(const std::vector<ContentOperation>& operations) {
    std::vector<bool> invisible(operations.size(), false);
    std::vector<std::int64_t> saved;
    std::int64_t mode = 0;
    for (std::size_t k = 0; k < operations.size(); ++k) {
        const std::string& name = operations[k].operatorName();
        if (name == "q") {
            saved.push_back(mode);
        } else if (name == "Q") {
            if (!saved.empty()) {
                mode = saved.back();
                saved.pop_back();
            }
        } else if (name == "Tr") {
            mode = static_cast<std::int64_t>(std::clamp(numberOperand(operations[k], 0), -1e9, 1e9));
        }
        invisible[k] = mode == 3 || mode == 7;
    }
    return invisible;
}

// A line that grew reaches into the nearest other visible text beside it, in
// the direction it grows (to the right from its start, or to the left from its
// end), only as far as a word space before it (or the gap the old line left,
// when narrower): it is drawn condensed by the horizontal scaling to fit, which
// is set back after it. The text it would run into keeps its place. Text is
// beside the line when its box reaches into the band the line's letters stand
// in, from the baseline to about their height: a word on the same baseline, a
// raised or smaller mark; the lines above and below only reach its margins.
// The condensing of an earlier edit of the line is not kept: the line is
// measured at its own scaling, and the narrowest allowed is half of that.
// The page's edge stops it as such text would: no letter is written off the
// page. A centred line grows both ways and is not condensed: one that would
// reach text beside it or the page's edge is not written.
Fitting fitBeforeNeighbour(std::vector<ContentOperation>& out, WrittenLine line, const PdfPageElements& elements,
                           std::pair<std::int64_t, std::int64_t> range, PdfTextAnchor anchor, const PdfRect& page,
                           const OtherFonts& fontOf) {
    const bool growsLeft = anchor == PdfTextAnchor::end;
    const PdfContentElement* edited = nullptr;
    for (const PdfContentElement& element : elements.elements())
        if (element.kind == PdfElementKind::text && element.firstOperation == range.first &&
            element.endOperation == range.second)
            edited = &element;
    if (!edited || !edited->bounds || !edited->placement) return Fitting::kept;
    const PdfRect bounds = *edited->bounds;
    // Points of the page per text space unit, and the size the page shows.
    const double unit = edited->placement->scale;
    const double em = edited->placement->fontSize * unit;
    // Along the line a text matrix may scale text otherwise than across it (a
    // word processor's narrowed or widened letters).
    const PdfMatrix& matrix = edited->placement->textMatrix;
    const double across = std::hypot(matrix.c(), matrix.d());
    const double along = across > 0 ? unit * std::hypot(matrix.a(), matrix.b()) / across : unit;
    // Only text laid along the page's width: its box is as tall as the size says.
    if (!(em > 0) || line.state.rise != 0 || std::abs(bounds.height() - 1.2 * em) > 0.01 * em) return Fitting::kept;
    const std::optional<RunExtent> before = measureRun(line.old, line.state, fontOf);
    const std::optional<EarlierCondensing> earlier = earlierCondensing(out, line);
    // A line kept at its end was moved to its start by an earlier edit: growing
    // to the left it goes with that condensing, which the line is placed anew
    // without; growing to the right it keeps it.
    const bool undo = earlier && (!earlier->moved || growsLeft);
    // The scaling the line's width is judged against.
    const double own = earlier ? earlier->scale : line.state.horizontalScale;
    const double scaledBefore = line.state.horizontalScale;
    if (undo) line.state.horizontalScale = earlier->scale;
    const std::optional<RunExtent> now =
        measureRun(std::span<const ContentOperation>(out.data() + line.from, line.to - line.from), line.state, fontOf);
    if (!before || !now) return Fitting::kept;
    // The old run spans the element's box, or it is not laid as read here.
    if (std::abs(before->end * along - bounds.width()) > 0.01 * em) return Fitting::kept;
    // Where the line's operations start drawing: its box starts there. Its first
    // letter may stand further on, after a move that kept its end.
    double start = bounds.left();
    const double firstLetter = bounds.left() + std::max(before->firstGlyph, 0.0) * along;
    // Points along the line per thousandth of a TJ number at the line's own scaling.
    const double perThousandth = line.state.size * line.state.horizontalScale * along / 1000;
    // A line kept at its end whose earlier condensing goes is moved, by a number
    // before it in thousandths, to end where it did.
    double lead = 0;
    if (undo && growsLeft) {
        if (earlier->moved) start += earlier->move * perThousandth;
        // The numbers after the narrowing move the line less once it goes.
        start -= earlier->inside * (perThousandth - perThousandth * scaledBefore / line.state.horizontalScale);
        if (perThousandth > 0) lead = (start + now->end * along - bounds.right()) / perThousandth;
        if (!std::isfinite(lead)) return Fitting::kept;
        start -= lead * perThousandth;
    }
    const double baseline = bounds.bottom() + 0.2 * em;

    const std::vector<bool> invisible = invisibleTextAt(elements.operations);
    std::optional<double> neighbour;
    // For a centred line: the nearest text beside it on its left, and on its right.
    std::optional<double> onLeft;
    std::optional<double> onRight;
    for (const PdfContentElement& other : elements.elements()) {
        if (&other == edited || other.kind != PdfElementKind::text || !other.bounds || !other.placement ||
            !other.text || isBlankText(*other.text) || !(other.bounds->width() > 0))
            continue;
        const auto last = static_cast<std::size_t>(other.endOperation - 1);
        if (last < invisible.size() && invisible[last]) continue;
        if (!(other.bounds->bottom() < baseline + 0.69 * em && other.bounds->top() > baseline + 0.01 * em)) continue;
        if (!growsLeft && other.bounds->left() >= bounds.right() - 0.1 * em)
            neighbour = std::min(neighbour.value_or(other.bounds->left()), other.bounds->left());
        if (growsLeft && other.bounds->right() <= firstLetter + 0.1 * em)
            neighbour = std::max(neighbour.value_or(other.bounds->right()), other.bounds->right());
        if (other.bounds->left() >= bounds.right() - 0.1 * em)
            onRight = std::min(onRight.value_or(other.bounds->left()), other.bounds->left());
        if (other.bounds->right() <= firstLetter + 0.1 * em)
            onLeft = std::max(onLeft.value_or(other.bounds->right()), other.bounds->right());
    }
    // The earlier condensing goes: the line is drawn at its own width unless it
    // has to be condensed again.
    const auto dropEarlier = [&] {
        if (!undo) return;
        out.erase(out.begin() + static_cast<std::ptrdiff_t>(earlier->setsBack));
        // The Tz and the mark before it, and the move before them.
        const std::size_t first = earlier->narrows - (earlier->moved && growsLeft ? 2 : 1);
        out.erase(out.begin() + static_cast<std::ptrdiff_t>(first),
                  out.begin() + static_cast<std::ptrdiff_t>(earlier->narrows + 1));
        line.from -= earlier->narrows + 1 - first;
        line.to -= earlier->narrows + 1 - first;
    };
    // The line moved to keep its end, when drawn at its own width.
    const auto keptAtItsEnd = [&] {
        dropEarlier();
        if (std::abs(lead) >= 0.001)
            out.insert(out.begin() + static_cast<std::ptrdiff_t>(line.from),
                       ContentOperation("TJ", std::vector<CosObject>{
                                                  CosArray(std::vector<CosObject>{PdfEditor::_numberObject(lead)})}));
        return Fitting::kept;
    };
    if (anchor == PdfTextAnchor::centre) {
        const double stale = -line.staleKern / 1000 * line.state.size * line.state.horizontalScale;
        const double left = start + now->firstGlyph * along;
        const double right = start + (now->end - stale) * along;
        const double leftLimit = std::max(onLeft.value_or(page.left()), page.left());
        const double rightLimit = std::min(onRight.value_or(page.right()), page.right());
        const bool grew = left < firstLetter - 0.001 || right > bounds.right() + 0.001;
        if (grew && (left < leftLimit || right > rightLimit)) return Fitting::refused;
        dropEarlier();
        return Fitting::kept;
    }
    // The page's edge, where no text is nearer.
    if (!growsLeft) neighbour = std::min(neighbour.value_or(page.right()), page.right());
    if (growsLeft) neighbour = std::max(neighbour.value_or(page.left()), page.left());

    double scale = 1;
    // How far the run's start moves right so that its end stays, in text space units.
    double shift = 0;
    if (!growsLeft) {
        const double limit = *neighbour - std::clamp(*neighbour - bounds.right(), 0.0, 0.25 * em);
        // Where it ends, without the move its old glyphs of other fonts needed.
        const double stale = -line.staleKern / 1000 * line.state.size * line.state.horizontalScale;
        const double length = now->end - stale;
        const double reach = start + length * along;
        if (reach <= limit + 0.001 || (!undo && reach <= bounds.right() + 0.001)) {
            dropEarlier();
            return Fitting::kept;
        }
        scale = (limit - start) / (length * along);
    } else {
        const double limit = *neighbour + std::clamp(firstLetter - *neighbour, 0.0, 0.25 * em);
        const double reach = start + now->firstGlyph * along;
        if (reach >= limit - 0.001 || (!undo && reach >= firstLetter - 0.001)) return keptAtItsEnd();
        scale = (start + now->end * along - limit) / ((now->end - now->firstGlyph) * along);
    }
    if (!(scale * line.state.horizontalScale >= kNarrowest * own)) return Fitting::refused;
    dropEarlier();
    // Rounded down, so that the run ends before the limit and not on it.
    const double horizontal = line.state.horizontalScale * 100;
    const double condensed = std::floor(scale * horizontal * 1000) / 1000;
    scale = condensed / horizontal;
    if (growsLeft) shift = (1 - scale) * now->end;

    std::vector<ContentOperation> around;
    if (line.state.size > 0) {
        const double move = lead - shift * 1000 / (line.state.size * line.state.horizontalScale);
        if (std::abs(move) >= 0.001)
            around.emplace_back(
                "TJ", std::vector<CosObject>{CosArray(std::vector<CosObject>{PdfEditor::_numberObject(move)})});
    }
    around.push_back(condensingMark());
    around.emplace_back("Tz", std::vector<CosObject>{PdfEditor::_numberObject(condensed)});
    out.insert(out.begin() + static_cast<std::ptrdiff_t>(line.to),
               ContentOperation("Tz", std::vector<CosObject>{PdfEditor::_numberObject(horizontal)}));
    out.insert(out.begin() + static_cast<std::ptrdiff_t>(line.from), around.begin(), around.end());
    return Fitting::condensed;
}

// Whether an operation opens a span that only gives a cluster its text.
using ClusterTest = std::function<bool(const ContentOperation&)>;

bool showsText(const ContentOperation& operation) {
    const std::string& name = operation.operatorName();
    return isShow(operation) || name == "'" || name == "\"" || name == "Do" || name == "BI" || name == "sh";
}

// Drops the span that the operations written so far leave open when nothing has
// been drawn in it: true when it was dropped (its EMC is then no longer due).
bool dropEmptiedSpanBefore(std::vector<ContentOperation>& out, const ClusterTest& isSpan) {
    std::size_t depth = 0;
    for (std::size_t j = out.size(); j-- > 0;) {
        const std::string& name = out[j].operatorName();
        if (showsText(out[j])) return false;
        if (name == "EMC") {
            ++depth;
        } else if (name == "BMC" || name == "BDC") {
            if (depth > 0) {
                --depth;
                continue;
            }
            if (!isSpan(out[j])) return false;
            out.erase(out.begin() + static_cast<std::ptrdiff_t>(j));
            return true;
        }
    }
    return false;
}

// The EMCs, from operation `from` on, that close the spans a line leaves open,
// when every one of them is a span and nothing is drawn or opened before they
// close; else none.
std::vector<std::int64_t> emptiedSpanEnds(const std::vector<ContentOperation>& operations, std::int64_t from,
                                          const ContentRun& open, const ClusterTest& isSpan) {
    if (open.empty() || !std::all_of(open.begin(), open.end(), isSpan)) return {};
    std::vector<std::int64_t> ends;
    for (auto j = static_cast<std::size_t>(from); j < operations.size() && ends.size() < open.size(); ++j) {
        const std::string& name = operations[j].operatorName();
        if (showsText(operations[j]) || name == "BMC" || name == "BDC") return {};
        if (name == "EMC") ends.push_back(static_cast<std::int64_t>(j));
    }
    if (ends.size() < open.size()) return {};
    return ends;
}

// The marked content that the operations written so far leave open innermost:
// its index, and whether anything has been drawn in it since.
std::optional<std::pair<std::size_t, bool>> innermostOpen(const std::vector<ContentOperation>& out) {
    std::size_t depth = 0;
    bool drawn = false;
    for (std::size_t j = out.size(); j-- > 0;) {
        const std::string& name = out[j].operatorName();
        if (showsText(out[j])) drawn = true;
        if (name == "EMC") {
            ++depth;
        } else if (name == "BMC" || name == "BDC") {
            if (depth == 0) return std::pair{j, drawn};
            --depth;
        }
    }
    return std::nullopt;
}

// The EMC, from operation `from` on, that closes the marked content open there,
// and whether anything is drawn before it.
std::optional<std::pair<std::int64_t, bool>> closingEnd(const std::vector<ContentOperation>& operations,
                                                        std::int64_t from) {
    std::size_t depth = 0;
    bool drawn = false;
    for (auto j = static_cast<std::size_t>(from); j < operations.size(); ++j) {
        const std::string& name = operations[j].operatorName();
        if (showsText(operations[j])) drawn = true;
        if (name == "BMC" || name == "BDC") {
            ++depth;
        } else if (name == "EMC") {
            if (depth == 0) return std::pair{static_cast<std::int64_t>(j), drawn};
            --depth;
        }
    }
    return std::nullopt;
}

// Looks for the caller's element in a snapshot taken now: the same index, kind,
// text and number of operations. Anything else may be other text.
const PdfContentElement* findAgain(const PdfPageElements& fresh, const PdfContentElement& element) {
    if (element.index < 0 || element.index >= static_cast<std::int64_t>(fresh.elements().size())) return nullptr;
    const PdfContentElement& candidate = fresh.elements()[static_cast<std::size_t>(element.index)];
    if (candidate.kind != element.kind || candidate.text != element.text ||
        candidate.endOperation - candidate.firstOperation != element.endOperation - element.firstOperation)
        return nullptr;
    return &candidate;
}

// The nearest indirect object that holds a direct font dictionary of the page:
// the /Font dictionary, the resources, or the page-tree node they belong to.
std::optional<CosObject> indirectHolder(CosDocument& cos, PdfPage& page,
                                        const std::optional<CosDictionary>& fontResources) {
    if (fontResources && cos.referenceTo(*fontResources)) return *fontResources;
    const CosDictionary resources = page.resources();
    if (cos.referenceTo(resources)) return resources;
    // Direct resources live in the page or in the ancestor that passes them down.
    std::unordered_set<const void*> visited;
    CosDictionary node = page.dictionary();
    for (;;) {
        if (!visited.insert(node.identity()).second) break;
        const std::optional<CosObject> own = node["Resources"];
        if (own && own->identity() == resources.identity()) return node;
        const std::optional<CosDictionary> parent = cos.resolve(node["Parent"]).asDictionary();
        if (!parent) break;
        node = *parent;
    }
    return page.dictionary();
}

}  // namespace

std::int64_t PdfEditor::replaceElementText(PdfPageElements& elements, const PdfContentElement& element,
                                           std::u16string_view find, std::u16string_view replacement,
                                           const std::optional<PdfTextStyle>& style,
                                           const UnicodeFontSource& unicodeFontPrograms, PdfTextAnchor anchor) {
    return _changing([&]() -> std::int64_t {
        _keepEnd = anchor == PdfTextAnchor::end;
        _keepCentre = anchor == PdfTextAnchor::centre;
        _textRefusal = TextRefusal::none;
        struct Reset {
            bool& end;
            bool& centre;
            ~Reset() { end = centre = false; }
        } reset{_keepEnd, _keepCentre};
        const std::vector<PdfContentElement>& list = elements.elements();
        if (element.kind != PdfElementKind::text || element.index < 0 ||
            element.index >= static_cast<std::int64_t>(list.size()) ||
            &list[static_cast<std::size_t>(element.index)] != &element)
            throw CosArgumentError("element", element.toString(), "is not a text element in this snapshot");
        if (find.empty()) throw CosArgumentError("find", toUtf8(find), "is empty");
        const auto textStart = [](const PdfContentElement& e) -> std::optional<PdfMatrix> {
            if (!e.placement) return std::nullopt;
            return e.placement->textMatrix;
        };

        const std::int64_t pageIndex = elements.pageIndex();
        // The session may have rewritten this page since the caller's snapshot was
        // taken, or moved pages so that another page stands at its index: its
        // operation ranges may then point at other text.
        if (_impact.content().contains(pageIndex) || _impact.structure()) {
            PdfPageElements fresh = PdfPageElements::of(document_, pageIndex);
            const PdfContentElement* again = findAgain(fresh, element);
            if (!again) return 0;
            const std::pair<std::int64_t, std::int64_t> range{again->firstOperation, again->endOperation};
            return _replaceText(pageIndex, find, replacement, range, fresh, style, unicodeFontPrograms,
                                textStart(*again));
        }
        return _replaceText(pageIndex, find, replacement, {element.firstOperation, element.endOperation}, elements,
                            style, unicodeFontPrograms, textStart(element));
    });
}

std::int64_t PdfEditor::_replaceText(std::int64_t pageIndex, std::u16string_view find, std::u16string_view replacement,
                                     std::pair<std::int64_t, std::int64_t> range, PdfPageElements& elements,
                                     const std::optional<PdfTextStyle>& style,
                                     const UnicodeFontSource& unicodeFontPrograms,
                                     const std::optional<PdfMatrix>& textStart) {
    if (find.empty()) throw CosArgumentError("find", toUtf8(find), "is empty");
    // Content that did not decode completely would lose what the missing streams
    // drew when written back: such a page cannot be edited.
    if (!elements.contentComplete()) return 0;

    const std::shared_ptr<PdfPage> page = document_.page(pageIndex);
    CosDocument& cos = document_.cosDocument();
    const std::optional<CosDictionary> fontResources = cos.resolve(page->resources()["Font"]).asDictionary();
    const bool styled = style && !style->isEmpty();

    const std::vector<ContentOperation>& operations = elements.operations;
    const auto total = static_cast<std::int64_t>(operations.size());
    const std::int64_t first = std::clamp<std::int64_t>(range.first, 0, total);
    const std::int64_t end = std::clamp<std::int64_t>(range.second, first, total);

    FontState current;
    std::vector<FontState> saved;
    std::map<std::optional<std::string>, SimpleFont> simpleFonts;
    std::map<std::optional<std::string>, std::unique_ptr<detail::Type0RunEditor>> type0Editors;
    std::vector<detail::Type0RunEditor*> type0Created;

    const auto simpleFont = [&]() -> const SimpleFont& {
        auto it = simpleFonts.find(current.name);
        if (it == simpleFonts.end()) {
            SimpleFont font = SimpleFont::decode(cos, current.dictionary);
            // Written only with the glyphs its program holds: a subset's widths and
            // ToUnicode map may list letters the subset left out.
            if (current.dictionary)
                if (const auto drawn = pdfSimpleFontDrawnCodes(cos, *current.dictionary, font))
                    font = font.restrictedTo(*drawn);
            it = simpleFonts.emplace(current.name, std::move(font)).first;
        }
        return it->second;
    };
    const auto type0Editor = [&]() -> detail::Type0RunEditor* {
        auto it = type0Editors.find(current.name);
        if (it == type0Editors.end()) {
            // A failed creation is remembered for the rest of the call.
            std::unique_ptr<detail::Type0RunEditor> created = detail::Type0RunEditor::tryCreate(
                *this, current.name, *current.dictionary, indirectHolder(cos, *page, fontResources));
            if (created) type0Created.push_back(created.get());
            it = type0Editors.emplace(current.name, std::move(created)).first;
        }
        return it->second.get();
    };

    // The Unicode fonts, read at the first run that needs them, under resource
    // names that the page does not use yet.
    std::vector<std::unique_ptr<PdfEmbeddedFont>> unicodeFonts;
    std::string language;
    bool unicodeFontsTried = false;
    const auto unicode = [&]() -> std::vector<PdfEmbeddedFont*> {
        if (!unicodeFontsTried && unicodeFontPrograms) {
            unicodeFontsTried = true;
            UnicodeFonts given = unicodeFontPrograms();
            language = std::move(given.language);
            std::size_t n = 0;
            for (const std::shared_ptr<const Bytes>& program : given.programs) {
                if (!program) continue;
                std::string name;
                do name = "UniF" + std::to_string(++n);
                while (fontResources && fontResources->containsKey(name));
                try {
                    unicodeFonts.push_back(std::make_unique<PdfEmbeddedFont>(PdfEmbeddedFont::parse(*program, name)));
                } catch (const std::exception&) {
                    // A program that does not read is no stand-in.
                }
            }
        }
        std::vector<PdfEmbeddedFont*> fonts;
        for (const std::unique_ptr<PdfEmbeddedFont>& font : unicodeFonts) fonts.push_back(font.get());
        return fonts;
    };
    // Text the run's font cannot write alone: laid out in it and the Unicode fonts.
    // Bidirectional text is redrawn whole, so that its order is the algorithm's.
    // A composite font's programs map scripts that must be shaped (a simple font's
    // one-byte codes hardly do): its text beyond Latin-1 goes to the layout, which
    // keeps the words in it that need no shaping.
    const bool mixed = reorders(find) || reorders(replacement);
    const bool complexForType0 = mixed || beyondLatin1(replacement);
    const PdfTextAnchor anchor =
        _keepCentre ? PdfTextAnchor::centre : (_keepEnd ? PdfTextAnchor::end : PdfTextAnchor::start);
    // glyphTexts: what the run's glyphs read as in place of their own; given
    // them, the whole run is drawn again.
    using GlyphTexts = std::vector<std::optional<std::u16string>>;
    const auto rewriteWithLayout = [&](const ContentRun& run, RunCodec& reader, bool ownFace, double newSize,
                                       const GlyphTexts& glyphTexts) -> RunRewrite {
        std::vector<PdfEmbeddedFont*> fonts = unicode();
        if (fonts.empty() && !ownFace) return {run, 0};
        detail::LayoutRunCodec codec({.reader = reader,
                                      .ownFace = ownFace,
                                      .fonts = std::move(fonts),
                                      .language = language,
                                      .newSize = newSize,
                                      .oldSize = current.size,
                                      .oldName = current.name,
                                      .oldRise = current.rise,
                                      .wholeMatch = styled || mixed || !glyphTexts.empty(),
                                      .rightToLeft = mixed && PdfTextLayout::isRightToLeft(replacement)});
        TextRunRewriter rewriter(codec, current.horizontalScale, anchor);
        if (!glyphTexts.empty()) rewriter.readGlyphsAs(glyphTexts);
        return rewriter.rewrite(run, find, replacement);
    };

    // One run of show operations in the current font, rewritten.
    const auto rewriteRun = [&](const ContentRun& run, const GlyphTexts& glyphTexts = {}) -> RunRewrite {
        RunRewrite rewrite{run, 0};
        // Glyphs that read as other text than their own (a cluster under
        // ActualText) cannot be kept around a change: without their marked
        // content they would read wrongly. The layout draws the line again.
        if (!glyphTexts.empty()) {
            if (_isType0(cos, current.dictionary)) {
                detail::Type0RunEditor* editor = styled ? nullptr : type0Editor();
                if (!editor) return rewrite;
                detail::Type0RunCodec reader(editor->font(), editor->glyphs());
                return rewriteWithLayout(run, reader, true, current.size, glyphTexts);
            }
            detail::SimpleRunCodec reader(simpleFont());
            return rewriteWithLayout(run, reader, !styled, styled ? style->size.value_or(current.size) : current.size,
                                     glyphTexts);
        }
        // Text that needs shaping, reordering or another font goes to the layout;
        // the rest is written by the run's own codec first.
        if (_isType0(cos, current.dictionary)) {
            // A composite font's runs take no style: a styled replacement is not
            // made at all rather than made without its style, so that nobody is
            // told of a change of font or size that never happened.
            detail::Type0RunEditor* editor = styled ? nullptr : type0Editor();
            if (editor && !complexForType0)
                rewrite = editor->rewriteRun(run, find, replacement, current.horizontalScale, anchor);
            if (editor && rewrite.count == 0) {
                detail::Type0RunCodec reader(editor->font(), editor->glyphs());
                rewrite = rewriteWithLayout(run, reader, true, current.size, {});
            }
        } else if (styled) {
            if (!mixed)
                rewrite = _rewriteStyledTextRun(*page, run, current.dictionary, current.name, find, current.size,
                                                replacement, *style, simpleFont(), current.horizontalScale);
            if (rewrite.count == 0) {
                detail::SimpleRunCodec reader(simpleFont());
                rewrite = rewriteWithLayout(run, reader, false, style->size.value_or(current.size), {});
            }
        } else {
            if (!mixed)
                rewrite =
                    _rewriteTextRun(run, current.dictionary, find, replacement, simpleFont(), current.horizontalScale);
            if (rewrite.count == 0) {
                detail::SimpleRunCodec reader(simpleFont());
                rewrite = rewriteWithLayout(run, reader, true, current.size, {});
            }
        }
        return rewrite;
    };

    const std::optional<CosDictionary> markResources = cos.resolve(page->resources()["Properties"]).asDictionary();
    const auto markProperties = [&](const ContentOperation& operation) -> std::optional<CosDictionary> {
        if (operation.operatorName() != "BDC" || operation.operands().size() < 2) return std::nullopt;
        const CosObject& given = operation.operands()[1];
        if (const auto named = given.asName()) {
            if (!markResources) return std::nullopt;
            return cos.resolve((*markResources)[std::string(named->name())]).asDictionary();
        }
        return cos.resolve(given).asDictionary();
    };
    const ClusterTest clusterSpan = [&](const ContentOperation& operation) {
        return operation.operatorName() == "BDC" && !operation.operands().empty() &&
               operation.operands()[0].isName("Span") && detail::isClusterSpan(markProperties(operation));
    };

    // The other fonts of a line our writer drew, read once each.
    std::map<std::string, std::optional<FoldFont>> otherRead;
    const OtherFonts otherFonts = [&](const std::string& name) -> std::optional<FoldFont> {
        if (!fontResources) return std::nullopt;
        const std::optional<CosDictionary> dictionary = cos.resolve((*fontResources)[name]).asDictionary();
        if (!dictionary) return std::nullopt;
        auto it = otherRead.find(name);
        if (it == otherRead.end()) {
            std::optional<FoldFont> fold;
            try {
                fold = foldFontOf(cos, *dictionary);
            } catch (const CosDataException&) {
                // A font that does not read stands in for nothing.
            }
            it = otherRead.emplace(name, std::move(fold)).first;
        }
        return it->second;
    };

    const auto setFont = [&](const ContentOperation& operation) {
        const std::vector<CosObject>& operands = operation.operands();
        current.name.reset();
        if (auto fontName = operands[0].asName()) current.name = std::string(fontName->name());
        current.dictionary.reset();
        if (current.name && fontResources)
            current.dictionary = cos.resolve((*fontResources)[*current.name]).asDictionary();
        if (operands.size() >= 2) current.size = operands[1].asNumber().value_or(0.0);
    };

    std::vector<ContentOperation> out;
    out.reserve(operations.size());
    std::int64_t count = 0;
    // Where the edited text was written anew, and whether some of it was
    // replaced in place, where its width is not known.
    std::vector<WrittenLine> written;
    bool unmeasured = false;
    // Operations dropped with the line they belonged to.
    std::set<std::int64_t> skipped;
    // The spans giving text open before the edited range, and whether they
    // showed glyphs already.
    detail::ActualTextSpans spansBefore;
    for (std::int64_t i = 0; i < total; ++i) {
        if (skipped.contains(i)) continue;
        const ContentOperation& operation = operations[static_cast<std::size_t>(i)];
        const std::string& name = operation.operatorName();
        if (i < first) {
            if (name == "BMC") {
                spansBefore.begin(std::nullopt);
            } else if (name == "BDC") {
                spansBefore.begin(markProperties(operation));
            } else if (name == "EMC") {
                spansBefore.end();
            } else if (isShow(operation) || name == "'" || name == "\"") {
                spansBefore.glyphText();
            }
        }
        const bool inRange = i >= first && i < end;
        if (name == "q") {
            saved.push_back(current);
        } else if (name == "Q") {
            if (!saved.empty()) {
                current = std::move(saved.back());
                saved.pop_back();
            }
        } else if (name == "Tf" && !operation.operands().empty()) {
            setFont(operation);
        } else if (name == "Tz" && !operation.operands().empty()) {
            current.priorHorizontalScale = current.horizontalScale;
            current.horizontalScale = operation.operands()[0].asNumber().value_or(0.0) / 100;
        } else if (name == "Ts" && !operation.operands().empty()) {
            current.rise = operation.operands()[0].asNumber().value_or(0.0);
        } else if (name == "Tc") {
            current.charSpacing = numberOperand(operation, 0);
        } else if (name == "Tw") {
            current.wordSpacing = numberOperand(operation, 0);
        }
        if (i == first && first < end) {
            const std::span<const ContentOperation> range(operations.data() + first,
                                                          static_cast<std::size_t>(end - first));
            FoldFont foldFont;
            std::optional<Type0Font> type0;
            if (_isType0(cos, current.dictionary)) {
                try {
                    type0.emplace(Type0Font::decode(cos, *current.dictionary));
                } catch (const CosDataException&) {
                    // A composite font that does not read is not folded.
                }
                foldFont.twoByte = true;
                if (type0) foldFont.widthOf = [&type0](std::int64_t code) { return type0->widthOf(code); };
            } else {
                foldFont.widthOf = [&simpleFont](std::int64_t code) { return simpleFont().widthOf(code); };
            }
            std::optional<FoldedLine> folded;
            if (foldFont.widthOf) folded = foldLine(range, current, foldFont, textStart, spansBefore, otherFonts);
            if (folded) {
                RunRewrite rewrite = rewriteRun(folded->run, folded->glyphTexts);
                bool driftKept = !folded->glyphTexts.empty();
                if (driftKept && rewrite.count > 0 && takeOffDrift(rewrite.operations, folded->drift, anchor))
                    driftKept = false;
                // A span the line began inside of marks nothing once the line is
                // drawn anew: it goes, lest its ActualText read on its own.
                for (std::size_t k = 0; k < folded->closesOpenedBefore; ++k)
                    if (!dropEmptiedSpanBefore(out, clusterSpan)) out.emplace_back("EMC", std::vector<CosObject>{});
                // A span around the whole line goes too; one that marks more
                // than the line closes before the new text, which would read as
                // the span's text otherwise.
                if (folded->closesOpenedBefore == 0 && folded->leavesOpen.empty()) {
                    const auto open = innermostOpen(out);
                    const auto closing = closingEnd(operations, end);
                    if (open && closing && clusterSpan(out[open->first])) {
                        if (!open->second && !closing->second)
                            out.erase(out.begin() + static_cast<std::ptrdiff_t>(open->first));
                        else
                            out.emplace_back("EMC", std::vector<CosObject>{});
                        skipped.insert(closing->first);
                    } else if (open && closing && !open->second && !closing->second) {
                        // Marked content tied to the structure stays, without
                        // the text it gave the old line.
                        ContentOperation& mark = out[open->first];
                        const std::optional<CosDictionary> given =
                            mark.operands().size() >= 2 ? mark.operands()[1].asDictionary() : std::nullopt;
                        if (given && given->containsKey("ActualText")) {
                            CosDictionary kept;
                            for (const auto& [key, value] : *given)
                                if (key.name() != "ActualText") kept.set(key.name(), value);
                            std::vector<CosObject> operands = mark.operands();
                            operands[1] = std::move(kept);
                            mark = ContentOperation(mark.operatorName(), std::move(operands));
                        }
                    }
                }
                out.insert(out.end(), folded->before.begin(), folded->before.end());
                if (rewrite.count > 0) {
                    // Drawn with the spacing off.
                    FontState drawn = current;
                    drawn.charSpacing = 0;
                    drawn.wordSpacing = 0;
                    // The glyphs of other fonts are drawn anew in theirs.
                    written.push_back({out.size(), out.size() + rewrite.operations.size(), drawn, folded->run,
                                       driftKept ? folded->drift : 0});
                }
                out.insert(out.end(), rewrite.operations.begin(), rewrite.operations.end());
                out.insert(out.end(), folded->after.begin(), folded->after.end());
                // So does a span the line ends inside of, when nothing is shown
                // before it closes.
                const std::vector<std::int64_t> closing =
                    emptiedSpanEnds(operations, end, folded->leavesOpen, clusterSpan);
                if (closing.empty())
                    out.insert(out.end(), folded->leavesOpen.begin(), folded->leavesOpen.end());
                else
                    skipped.insert(closing.begin(), closing.end());
                count += rewrite.count;
                current.charSpacing = folded->charSpacing;
                current.wordSpacing = folded->wordSpacing;
                // What follows the line is drawn in the font the line left set.
                if (folded->fontAfter) {
                    out.push_back(*folded->fontAfter);
                    setFont(*folded->fontAfter);
                }
                i = end - 1;
                continue;
            }
        }
        if (name == "\"" && operation.operands().size() >= 3) {
            current.wordSpacing = numberOperand(operation, 0);
            current.charSpacing = numberOperand(operation, 1);
        }
        if ((name == "'" || name == "\"") && inRange && !_isType0(cos, current.dictionary)) {
            // Bytes replaced inside the string: no width compensation, no style.
            const std::size_t at = name == "'" ? 0 : 2;
            const std::vector<CosObject>& operands = operation.operands();
            if (at < operands.size() && operands[at].isString()) {
                const SimpleFont& font = simpleFont();
                const std::optional<Bytes> encodedFind = font.encode(find);
                const std::optional<Bytes> encodedReplacement = font.encode(replacement);
                const CosString old = *operands[at].asString();
                std::optional<Bytes> replaced;
                if (encodedFind && encodedReplacement)
                    replaced = _replaceBytes(old.bytes(), *encodedFind, *encodedReplacement);
                if (replaced) {
                    std::vector<CosObject> changed = operands;
                    changed[at] = CosString(std::move(*replaced), old.isHex());
                    out.emplace_back(name, std::move(changed));
                    count += static_cast<std::int64_t>(_findAll(old.bytes(), *encodedFind).size());
                    unmeasured = true;
                    continue;
                }
            }
        } else if (isShow(operation) && inRange) {
            std::int64_t runEnd = i + 1;
            while (runEnd < end && isShow(operations[static_cast<std::size_t>(runEnd)])) ++runEnd;
            const std::vector<ContentOperation> run(operations.begin() + i, operations.begin() + runEnd);
            RunRewrite rewrite = rewriteRun(run);
            if (rewrite.count > 0)
                written.push_back({out.size(), out.size() + rewrite.operations.size(), current, run});
            out.insert(out.end(), std::make_move_iterator(rewrite.operations.begin()),
                       std::make_move_iterator(rewrite.operations.end()));
            count += rewrite.count;
            i = runEnd - 1;
            continue;
        }
        out.push_back(operation);
    }
    if (count == 0) return 0;
    if (written.size() == 1 && !unmeasured) {
        // The fonts as they will be written: the Unicode fonts and the glyphs
        // added to the line's composite font measure as their programs do.
        std::map<std::string, std::optional<FoldFont>> read;
        const OtherFonts fontsNow = [&](const std::string& name) -> std::optional<FoldFont> {
            auto it = read.find(name);
            if (it != read.end()) return it->second;
            std::optional<FoldFont> fold;
            for (const std::unique_ptr<PdfEmbeddedFont>& font : unicodeFonts) {
                if (font->resourceName() != name) continue;
                const PdfEmbeddedFont* program = font.get();
                fold = FoldFont{
                    .twoByte = true,
                    .widthOf =
                        [program](std::int64_t code) { return static_cast<double>(program->advanceForGlyph(code)); },
                    .textOf = {}};
            }
            const auto editor = type0Editors.find(name);
            if (!fold && editor != type0Editors.end() && editor->second) {
                const Type0Font* type0 = &editor->second->font();
                fold = FoldFont{.twoByte = true,
                                .widthOf =
                                    [type0](std::int64_t code) {
                                        if (code >= 0 && code <= 0xFFFF &&
                                            type0->recordedGlyphs().contains(static_cast<std::uint16_t>(code)))
                                            return type0->advanceForGlyph(code);
                                        return type0->widthOf(code);
                                    },
                                .textOf = {}};
            }
            if (!fold) {
                std::optional<CosDictionary> dictionary;
                if (fontResources) dictionary = cos.resolve((*fontResources)[name]).asDictionary();
                // A standard font a styled run added to the page.
                if (!dictionary)
                    if (const auto fonts = cos.resolve(page->resources()["Font"]).asDictionary())
                        dictionary = cos.resolve((*fonts)[name]).asDictionary();
                try {
                    if (dictionary) fold = foldFontOf(cos, *dictionary);
                } catch (const CosDataException&) {
                    // Not measured: the line is left as written.
                }
            }
            return read.emplace(name, std::move(fold)).first->second;
        };
        if (fitBeforeNeighbour(out, written.front(), elements, {first, end}, anchor, page->cropBox(), fontsNow) ==
            Fitting::refused) {
            _textRefusal = TextRefusal::doesNotFit;
            return 0;
        }
    }

    for (detail::Type0RunEditor* editor : type0Created)
        if (editor->font().isDirty()) editor->font().commitFontDict(updater_);
    for (const std::unique_ptr<PdfEmbeddedFont>& font : unicodeFonts) {
        if (font->usedGlyphs().empty()) continue;
        // Only the glyphs written get widths and text.
        const CosDictionary built =
            pdfEmbedWrittenFont(*font, [this](const CosObject& object) { return updater_.addObject(object); });
        CosDictionary fonts = _ownFontResources(*page);
        for (const auto& [name, reference] : built) fonts.set(name.name(), reference);
        _recordPage(page->dictionary());
    }
    elements.operations = std::move(out);
    _setContent(pageIndex, *page, elements.serialize());
    return count;
}

void PdfEditor::_setContent(std::int64_t pageIndex, PdfPage& page, const Bytes& bytes) {
    CosDictionary streamDictionary;
    streamDictionary.set("Length", CosInteger{static_cast<std::int64_t>(bytes.size())});
    const CosReference content = updater_.addObject(CosStream(streamDictionary, SharedBytes(bytes)));
    CosDictionary pageDictionary = page.dictionary();
    pageDictionary.set("Contents", content);
    _recordPage(pageDictionary);
    // Content appended later must bracket the new content again.
    _wrappedPages.erase(pageDictionary.identity());
    _markContent({pageIndex});
}

std::vector<std::pair<std::size_t, std::size_t>> PdfEditor::_findAll(ByteView bytes, ByteView pattern) {
    std::vector<std::pair<std::size_t, std::size_t>> found;
    if (pattern.empty()) return found;
    const std::string_view text = bytes.asText();
    const std::string_view needle = pattern.asText();
    for (std::size_t at = text.find(needle); at != std::string_view::npos; at = text.find(needle, at + needle.size()))
        found.emplace_back(at, at + needle.size());
    return found;
}

std::optional<Bytes> PdfEditor::_replaceBytes(ByteView bytes, ByteView pattern, ByteView replacement) {
    const auto found = _findAll(bytes, pattern);
    if (found.empty()) return std::nullopt;
    Bytes out;
    out.reserve(bytes.size());
    std::size_t from = 0;
    for (const auto& [start, stop] : found) {
        out.insert(out.end(), bytes.begin() + from, bytes.begin() + start);
        out.insert(out.end(), replacement.begin(), replacement.end());
        from = stop;
    }
    out.insert(out.end(), bytes.begin() + from, bytes.end());
    return out;
}

bool PdfEditor::_isType0(CosDocument& document, const std::optional<CosDictionary>& fontDictionary) {
    return fontDictionary && document.resolve((*fontDictionary)["Subtype"]).isName("Type0");
}

CosObject PdfEditor::_numberObject(double value) {
    // The house three-decimal form (ties away from zero), read back.
    const std::string text = ContentWriter::fmt(value);
    double rounded = 0;
    std::from_chars(text.data(), text.data() + text.size(), rounded);
    if (rounded == std::trunc(rounded) && std::abs(rounded) < 9.0e15)
        return CosInteger{static_cast<std::int64_t>(rounded)};
    return CosReal{rounded};
}

ContentOperation PdfEditor::_tfOp(std::string_view name, double size) {
    return ContentOperation("Tf", {CosName(name), _numberObject(size)});
}

}  // namespace pdf
